// Dialogs made from templates: modal (DoModal, a nested loop that keeps serving the thread's messages) or
// modeless (Create); data exchange; the dialog manager's keyboard (tab order, mnemonics, Enter, Escape) and its
// messages (DM_GETDEFID, DM_SETDEFID, WM_NEXTDLGCTL); dialog units mapped by the measured font.
#pragma once

#include "platform/ui/dialog_font.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/window.h"

#include <memory>
#include <optional>
#include <vector>

class QEventLoop;

namespace ui {

class Dialog;

// One exchange between members and controls (UpdateData).
class DataExchange {
public:
    DataExchange(Dialog& dialog, bool save) : dialog_(dialog), save_(save) {}
    bool Saving() const { return save_; }
    Dialog& GetDialog() const { return dialog_; }

private:
    Dialog& dialog_;
    bool save_;
};

void DDX_Text(DataExchange& dx, int id, std::wstring& value);
void DDX_Check(DataExchange& dx, int id, int& value);
// Binds the object to the control the first time (it subclasses the control).
void DDX_Control(DataExchange& dx, int id, Window& control);

class Dialog : public Window {
    UI_DECLARE_MESSAGE_MAP()

public:
    Dialog() = default;
    Dialog(UINT templateId, Window* parent) : templateId_(templateId), parentWindow_(parent) {}
    ~Dialog() override;

    // The module templates come from (null: the program's own resources).
    static void SetResourceModule(HMODULE module);
    static HMODULE ResourceModule();

    INT_PTR DoModal();
    // Modal from a template made in code.
    INT_PTR DoModalIndirect(const DialogTemplate& dialogTemplate, Window* parent);
    // Modeless, from the template with this id (0: the dialog's own).
    bool Create(UINT templateId, Window* parent);
    bool CreateIndirect(const DialogTemplate& dialogTemplate, Window* parent);
    void EndDialog(INT_PTR result);
    bool Ended() const { return ended_; }

    bool UpdateData(bool save);
    Window* GetDlgItem(int id) const { return ChildById(id); }
    UINT TemplateId() const { return templateId_; }
    const DialogTemplate* Template() const { return template_ ? &*template_ : nullptr; }

    // The base units of the dialog's font, and dialog units to pixels by them.
    BaseUnits DialogBaseUnits() const { return units_; }
    void MapDialogRect(RECT& rect) const;
    RECT MapDialogRect(int x, int y, int cx, int cy) const;

    // Tab, Enter, Escape and mnemonics for the dialog's controls; TRUE when the message was used.
    BOOL IsDialogMessage(MSG* message);
    BOOL PreTranslateMessage(MSG* message) override;

    // The controls with a tab stop that the user can reach, in template order (child dialogs' controls too).
    std::vector<Window*> TabOrder() const;

protected:
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(DataExchange&) {}
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void HandleOk() { OnOK(); }
    void HandleCancel() { OnCancel(); }
    bool Build(const DialogTemplate& dialogTemplate, Window* parent, bool modal);
    LRESULT NextControl(WPARAM wParam, LPARAM lParam);
    void ClickControl(int id);
    bool RunMnemonic(wchar_t letter);

    UINT templateId_ = 0;
    Window* parentWindow_ = nullptr;
    std::optional<DialogTemplate> template_;
    std::vector<std::unique_ptr<Window>> controls_;
    BaseUnits units_;
    int defaultId_ = 0;
    bool ended_ = false;
    INT_PTR result_ = 0;
    QEventLoop* loop_ = nullptr;
};

}  // namespace ui
