// The base of every dialog of setup: templates from the application's resource module, the guarded window
// procedure, and one look whatever font a template names: after initialisation each control gets the
// application's dialog font and is rescaled from the dialog's own base units to those of the reference font.
#pragma once

#include "platform/ui/dialog.h"
#include "wizard/OrlaWnd.h"

class CBaseDialog : public TOrlaWnd<ui::Dialog> {
public:
    CBaseDialog() = default;
    CBaseDialog(UINT templateId, ui::Window* parent) : TOrlaWnd<ui::Dialog>(templateId, parent) {}

    // Dialog units to pixels by the dialog's own mapping, then to the reference scale.
    void MapDialogRectScaled(RECT& rect) const;
    // Pixels to dialog units of the window, then from the reference scale back to the dialog's.
    void PixelsToDialogUnitsScaled(RECT& rect) const;
    // Gives a direct child not yet processed the font and the scaling now; false when it is no direct child.
    bool ScaleChild(ui::Window& child);
    // Leaves the window as it is at the automatic step (a control the page placed itself).
    static void MarkWindowScaled(HWND window);
    static bool IsWindowScaled(HWND window);
    // Centres the dialog on its owner's window, or on the screen without one.
    void CenterOnParent();

    ui::BaseUnits ReferenceUnits() const { return reference_; }
    ui::BaseUnits ActualUnits() const { return actual_; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void ScaleWindow(ui::Window& window, bool font);

    ui::BaseUnits reference_;
    ui::BaseUnits actual_;
};

// The reference font's base units: the font of template 233 when it names one, else "MS Sans Serif" 8.
ui::BaseUnits ReferenceBaseUnits();
// The application's dialog font, or the default dialog font without an application.
HFONT ApplicationDialogFont();
