// What the tests of the feature-tree page's pop-up dialogs share: each control against its template's dialog
// units, clicks at a control's place, and the focus walk of the Tab key.
#pragma once

#include "platform/ui/tests/ui_fixture.h"

#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/list_view.h"
#include "platform/win32/pe_resources.h"

#include <QApplication>
#include <QTest>

#include <string>
#include <vector>

namespace feature_dialogs {

// One line per control whose rectangle differs from its template's dialog units mapped by the dialog's units
// (controls marked -1 are matched by their place in the template; hidden ones are passed over).
inline std::vector<std::string> TemplateRectFaults(const ui::Dialog& dialog, UINT templateId)
{
    std::vector<std::string> faults;
    const auto t = ui::LoadDialogTemplate(nullptr, MAKEINTRESOURCEW(templateId));
    if (!t) return {"no template " + std::to_string(templateId)};
    const ui::BaseUnits u = dialog.DialogBaseUnits();
    const auto& children = dialog.Children();
    for (size_t i = 0; i < t->items.size(); ++i) {
        const ui::DialogItemTemplate& item = t->items[i];
        const int id = static_cast<short>(item.id);
        ui::Window* control = id != -1 ? dialog.GetDlgItem(id) : (i < children.size() ? children[i] : nullptr);
        if (!control || !control->Widget()) {
            faults.push_back(std::to_string(i) + ": no control " + std::to_string(id));
            continue;
        }
        if (control->Widget()->isHidden()) continue;
        const QRect g = control->Widget()->geometry();
        const QRect expected(MulDiv(item.x, u.x, 4), MulDiv(item.y, u.y, 8),
                             MulDiv(item.x + item.cx, u.x, 4) - MulDiv(item.x, u.x, 4),
                             MulDiv(item.y + item.cy, u.y, 8) - MulDiv(item.y, u.y, 8));
        if (g != expected)
            faults.push_back(std::to_string(id) + ": at " + std::to_string(g.x()) + "," + std::to_string(g.y()) + " " +
                             std::to_string(g.width()) + "x" + std::to_string(g.height()) + ", template " +
                             std::to_string(expected.x()) + "," + std::to_string(expected.y()) + " " +
                             std::to_string(expected.width()) + "x" + std::to_string(expected.height()));
    }
    if (dialog.Widget()->width() != MulDiv(t->cx, u.x, 4) || dialog.Widget()->height() != MulDiv(t->cy, u.y, 8))
        faults.push_back("dialog size differs from the template");
    return faults;
}

inline void ClickControl(const ui::Dialog& dialog, int id)
{
    QWidget* widget = dialog.GetDlgItem(id)->Widget();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

inline void ClickRow(ui::ListViewControl& list, int row)
{
    QTest::mouseClick(list.Viewport(), Qt::LeftButton, {}, list.CellRect(row, 0).center());
}

// The ids the focus visits on Tab presses from a control, one per press.
inline std::vector<int> TabWalk(const ui::Dialog& dialog, int fromId, size_t presses)
{
    std::vector<int> ids;
    dialog.Widget()->activateWindow();
    QApplication::setActiveWindow(dialog.Widget());
    dialog.GetDlgItem(fromId)->Widget()->setFocus(Qt::TabFocusReason);
    for (size_t i = 0; i < presses; ++i) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused) break;
        QTest::keyClick(focused, Qt::Key_Tab);
        ui::Window* now = ui::Window::FromWidget(QApplication::focusWidget());
        ids.push_back(now && now != &dialog ? now->GetDlgCtrlID() : 0);
    }
    return ids;
}

// Each row's cells of a report list, tab-separated.
inline std::vector<std::wstring> ListRows(const ui::ListViewControl& list)
{
    std::vector<std::wstring> rows;
    for (int row = 0; row < list.RowCount(); ++row) {
        std::wstring line;
        for (int column = 0; column < list.ColumnCount(); ++column)
            line += (column ? L"\t" : L"") + list.CellText(row, column);
        rows.push_back(line);
    }
    return rows;
}

}  // namespace feature_dialogs
