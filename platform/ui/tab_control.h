// The tab control ("SysTabControl32"): a row of tabs over a framed display area. It keeps its items, answers
// the TCM_ messages by index, tells its parent of a tab the user chose (TCN_SELCHANGE), and gives the display
// area a sibling window is placed on (TCM_ADJUSTRECT).
#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/notify_header.h"

#include <string>
#include <vector>

class QTabBar;

namespace ui {

inline constexpr UINT TCM_FIRST = 0x1300;
inline constexpr UINT TCM_GETITEMCOUNT = TCM_FIRST + 4;
inline constexpr UINT TCM_DELETEALLITEMS = TCM_FIRST + 9;
inline constexpr UINT TCM_GETITEMRECT = TCM_FIRST + 10;
inline constexpr UINT TCM_GETCURSEL = TCM_FIRST + 11;
inline constexpr UINT TCM_SETCURSEL = TCM_FIRST + 12;
inline constexpr UINT TCM_ADJUSTRECT = TCM_FIRST + 40;
inline constexpr UINT TCM_GETITEMW = TCM_FIRST + 60;
inline constexpr UINT TCM_INSERTITEMW = TCM_FIRST + 62;
inline constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);
inline constexpr UINT TCN_SELCHANGING = static_cast<UINT>(-552);
inline constexpr UINT TCIF_TEXT = 0x0001;

struct TCITEMW {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};

class TabControl : public Window {
public:
    static std::unique_ptr<Window> Make(const ControlCreate& create);
    QTabBar* Tabs() const { return tabs_; }

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void ApplyFont() override;

private:
    // The user chose a tab: the parent may refuse it (TCN_SELCHANGING) and hears of it (TCN_SELCHANGE).
    void UserChose(int index);
    bool Notify(UINT code);
    int BarHeight() const;

    QTabBar* tabs_ = nullptr;
    std::vector<LPARAM> data_;
    // The items' texts as given (the bar shows them in Qt's mnemonic form).
    std::vector<std::wstring> texts_;
    int current_ = -1;
    bool setting_ = false;
};

}  // namespace ui
