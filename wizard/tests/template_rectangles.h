// Where the controls of a dialog from one of the program's templates must land: each control's rectangle is its
// template's dialog units by the reference font at the machine's resolution. Shared by the pages' tests.
#pragma once

#include "platform/ui/dialog_template.h"
#include "platform/win32/pe_resources.h"
#include "wizard/BaseDialog.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <set>
#include <vector>

namespace page_tests {

// Controls in ownHeight keep the template's place and width; their height is the page's own.
inline void ExpectTemplateRectangles(const CBaseDialog& dialog, UINT templateId, const std::set<int>& ownHeight = {})
{
    const auto t = ui::LoadDialogTemplate(nullptr, MAKEINTRESOURCEW(templateId));
    ASSERT_TRUE(t);
    const ui::BaseUnits u = ReferenceBaseUnits();
    // The template's controls are the dialog's first children, in template order.
    const auto& children = dialog.Children();
    ASSERT_GE(children.size(), t->items.size());
    for (size_t i = 0; i < t->items.size(); ++i) {
        const ui::DialogItemTemplate& item = t->items[i];
        SCOPED_TRACE(static_cast<int>(item.id));
        const QRect g = children[i]->Widget()->geometry();
        EXPECT_EQ(g.left(), MulDiv(item.x, u.x, 4));
        EXPECT_EQ(g.top(), MulDiv(item.y, u.y, 8));
        EXPECT_EQ(g.left() + g.width(), MulDiv(item.x + item.cx, u.x, 4));
        if (!ownHeight.count(static_cast<int>(item.id))) {
            EXPECT_EQ(g.top() + g.height(), MulDiv(item.y + item.cy, u.y, 8));
        }
    }
}

// The control ids in the order Tab reaches them.
inline std::vector<int> TabOrderIds(const ui::Dialog& dialog)
{
    std::vector<int> ids;
    for (ui::Window* w : dialog.TabOrder()) ids.push_back(w->GetDlgCtrlID());
    return ids;
}

}  // namespace page_tests
