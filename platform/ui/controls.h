// The controls a dialog template names, made by class name from one table: buttons (push, default, check,
// radio, group box), statics (text, icon, etched line), edits, drop-down lists, progress bars, the rich edit, the
// list view and the tree view. Other classes
// register their maker here; a class nobody registered becomes a bare window that still answers to its id.
#pragma once

#include "platform/ui/window.h"

#include <QIcon>
#include <memory>
#include <string>

class QWidget;

namespace ui {

// Progress-bar messages.
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;
inline constexpr UINT PBM_GETPOS = WM_USER + 8;

// Drop-down list (combo box) messages and its selection-change notification.
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr WORD CBN_SELCHANGE = 1;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;

struct ControlCreate {
    Window* parent;
    QWidget* parentWidget;
    std::wstring className;
    std::wstring text;
    WORD iconId;       // the title's resource id (icons)
    DWORD style;
    DWORD exStyle;
    int id;
    QRect rect;        // pixels in the parent's client area
};

using ControlMaker = std::unique_ptr<Window> (*)(const ControlCreate& create);

// Makes the class's control with the maker registered for it (the name compared without case).
void RegisterControlClass(const std::wstring& className, ControlMaker maker);
std::unique_ptr<Window> CreateControl(const ControlCreate& create);

// Text with "&x" mnemonics: the letter marked, or 0; "&&" is a literal ampersand.
wchar_t MnemonicOf(const std::wstring& text);
// The text as Qt shows it (a lone "&" marks, "&&" stays one ampersand).
QString DisplayText(const std::wstring& text, bool prefix);

// A static control; an icon static shows the icon it was given.
class StaticControl : public Window {
public:
    void SetIcon(const QIcon& icon);
    QIcon Icon() const { return icon_; }

protected:
    void ApplyText() override;
    QIcon icon_;
};

class ButtonControl : public Window {
public:
    DWORD ButtonType() const { return Style() & BS_TYPEMASK; }

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void ApplyText() override;
};

class EditControl : public Window {
protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void ApplyText() override;
};

// A drop-down list: the user's choice (mouse or keys) notifies the parent with CBN_SELCHANGE; a choice made by
// message does not.
class ComboBoxControl : public Window {
protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// A progress bar with a 32-bit range; a step past the end wraps to the start.
class ProgressControl : public Window {
public:
    int Low() const { return low_; }
    int High() const { return high_; }
    int Position() const { return position_; }

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Show();
    int low_ = 0;
    int high_ = 100;
    int position_ = 0;
    int step_ = 10;
};

}  // namespace ui
