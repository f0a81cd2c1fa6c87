// Picks a command in an open popup menu as a user does: Down to it, past the separators, then Enter.
#pragma once

#include "platform/ui/popup_menu.h"

#include <QTest>
#include <QWidget>

#include <vector>

namespace ui_test {

// The ids the menu offered (0 for a separator); a menu still open afterwards is closed with Escape.
inline std::vector<UINT> ChooseWithKeys(QWidget* popup, UINT command)
{
    std::vector<UINT> offered;
    for (const auto& entry : ui::PopupEntries(popup)) offered.push_back(entry.id);
    for (UINT id : offered) {
        if (id == 0) continue;
        QTest::keyClick(popup, Qt::Key_Down);
        if (id == command) break;
    }
    QTest::keyClick(popup, Qt::Key_Return);
    if (popup->isVisible()) QTest::keyClick(popup, Qt::Key_Escape);
    return offered;
}

}  // namespace ui_test
