// The menu tree as a user and its owner meet it: real clicks on a row's label or icon, the menu keys, arrows
// and Enter in the popup; every item object destroyed exactly once; commands reach OnMenuCommand only through
// the ids a menu registered.
#include "platform/ui/tests/ui_fixture.h"

#include "wizard/MenuTreeCtrl.h"

#include <QTest>

#include <map>
#include <set>
#include <vector>

namespace {

class MenuTreeParent : public ui::Window {};

// An item whose answers follow from its value, so a test can predict its images and recognise it
// once it is destroyed. A new item starts marked for refresh.
class PlainItem : public CMenuTreeCtrlItem {
public:
    PlainItem(CMenuTreeCtrl* tree, int value, int menuKind) : CMenuTreeCtrlItem(tree), value(value), menuKind(menuKind) {}
    bool NeedsRefresh() override { return refresh; }
    void ClearRefresh() override { refresh = false; }
    bool GetImages(int& image, int& selected) override
    {
        // Both images are written before the answer is known. Value 5 gives image 1 and true;
        // value 3 also writes 1 but returns false, so the tree must ignore what was written.
        image = selected = value % 2;
        return value % 3 != 0;  // every third keeps what its node has
    }
    CMenuTreeCtrlMenu* CreateMenu(CMenuTreeCtrl* tree) override;

    int value;
    int menuKind;  // 0 a menu with three commands, 1 no menu, 2 a menu whose Build fails
    bool refresh = true;
};

class PlainMenu : public CMenuTreeCtrlMenu {
public:
    PlainMenu(CMenuTreeCtrl* tree, bool builds) : CMenuTreeCtrlMenu(tree), builds_(builds)
    {
        // The ids are registered when the menu object is made, not in Build, so even a menu whose
        // Build fails leaves 701 to 703 registered with the tree.
        for (UINT id : {701u, 702u, 703u}) tree->RegisterMenuCommand(id);
    }
    bool Build() override
    {
        // A menu told to fail stops before CreatePopupMenu, so it never has a popup handle; a
        // failed CreatePopupMenu ends the same way.
        if (!builds_ || !CreatePopupMenu()) return false;
        AppendMenu(MF_STRING, 701, L"First");
        // The separator stands between 701 and 702 so that the arrow keys have something to skip.
        AppendMenu(MF_SEPARATOR, 0, nullptr);
        AppendMenu(MF_STRING, 702, L"Second");
        AppendMenu(MF_STRING, 703, L"Third");
        return true;
    }

private:
    bool builds_;
};

// Defined down here because it creates a PlainMenu, which must be a complete type by then. Each
// call makes a new menu, and null means the item has none.
CMenuTreeCtrlMenu* PlainItem::CreateMenu(CMenuTreeCtrl* tree)
{
    if (menuKind == 1) return nullptr;
    return new PlainMenu(tree, menuKind == 0);
}

// Records what reaches it: destroyed items by value, menu commands with their item's value.
class RecordingMenuTree : public CMenuTreeCtrl {
public:
    // Deleting the items must happen in this destructor: once the base destructor runs, virtual
    // calls no longer reach this DestroyItem, and the destroyed set is already gone.
    ~RecordingMenuTree() override { DeleteAllItems(); }
    CMenuTreeCtrlItem* CreateItem(void* payload) override
    {
        // The payload is a number carried in a pointer and is never dereferenced. Its hundreds
        // pick the menu kind: 7 gives kind 0, 100 gives 1 (no menu), 200 gives 2 (Build fails).
        const auto value = static_cast<int>(reinterpret_cast<intptr_t>(payload));
        return new PlainItem(this, value, value >= 100 ? value / 100 : 0);
    }
    void DestroyItem(CMenuTreeCtrlItem* item) override
    {
        // The value is read before the delete. The cast holds because CreateItem makes nothing but
        // PlainItem objects.
        destroyed.insert(static_cast<PlainItem*>(item)->value);
        delete item;
    }
    LRESULT OnMenuCommand(UINT id, CMenuTreeCtrlItem* item) override
    {
        // A command that arrives without an item is recorded with -1, a value no test gives to an
        // item.
        commands.emplace_back(id, item ? static_cast<PlainItem*>(item)->value : -1);
        return 1;
    }
    // A multiset, so an item destroyed twice shows up as a repeated value instead of vanishing as
    // a duplicate.
    std::multiset<int> destroyed;
    std::vector<std::pair<UINT, int>> commands;
};

class MenuTreeCtrlTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        auto* widget = new QWidget;
        widget->resize(320, 240);
        parent_.Attach(widget, nullptr, 0, 0, L"parent");
        ASSERT_TRUE(tree_.Create(WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT,
                                 QRect(8, 8, 300, 220), &parent_, 1001));
        widget->show();
        // The hook plays the user inside a popup: it counts the popup, then types the scripted
        // keys into it. With popupKeys_ empty, the popup is just counted and closed.
        ui::SetPopupShownHook([this](QWidget* popup) {
            ++popups_;
            for (Qt::Key key : popupKeys_) QTest::keyClick(popup, key);
            // Keys that choose a command close the popup themselves; one still open gets Escape,
            // so no test carries on with an open menu.
            if (popup->isVisible()) QTest::keyClick(popup, Qt::Key_Escape);
        });
    }
    void TearDown() override
    {
        // The hook captures this fixture, so it is removed before anything is torn down. The
        // tree's window then goes before its parent's.
        ui::SetPopupShownHook(nullptr);
        tree_.DestroyWindow();
        parent_.DestroyWindow();
        UiTest::TearDown();
    }
    CMenuTreeCtrlItem* Add(int value, CMenuTreeCtrlItem* parent = MTVI_ROOT)
    {
        // Text and payload carry the same value, and MTVI_LAST keeps siblings in the order they
        // were added.
        return tree_.InsertItem(L"Item " + std::to_wstring(value), 0, 0, 0, 0, reinterpret_cast<void*>(intptr_t{value}), parent, MTVI_LAST);
    }
    QRect TextRect(CMenuTreeCtrlItem* item)
    {
        RECT r{};
        // TRUE asks for the label's rectangle instead of the whole row, so a point to the left of
        // it falls on the icon side.
        tree_.GetItemRect(item, &r, TRUE);
        return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    QWidget* Face() { return tree_.Widget(); }

    MenuTreeParent parent_;
    RecordingMenuTree tree_;
    int popups_ = 0;
    std::vector<Qt::Key> popupKeys_;
};

TEST_F(MenuTreeCtrlTest, DeletingAllNodesDestroysEveryItemObjectOnceAndTheWindowTakesTheRest)
{
    // The tree is 1 with children 2 and 4, 3 below 2, and 5 as a second root. Deleting 2 must
    // therefore take 3 with it and leave the others.
    CMenuTreeCtrlItem* a = Add(1);
    CMenuTreeCtrlItem* b = Add(2, a);
    Add(3, b);
    Add(4, a);
    Add(5);
    EXPECT_EQ(tree_.GetCount(), 5u);
    EXPECT_EQ(tree_.GetChildItem(a), b);
    EXPECT_EQ(tree_.GetParentItem(b), a);
    EXPECT_EQ(tree_.GetItemText(b), L"Item 2");
    EXPECT_TRUE(tree_.DeleteItem(b));
    EXPECT_EQ(tree_.destroyed, (std::multiset<int>{2, 3}));
    EXPECT_TRUE(tree_.DeleteAllItems());
    // The record is cumulative: 2 and 3 come from the earlier delete, and appearing once here
    // shows they were not destroyed again.
    EXPECT_EQ(tree_.destroyed, (std::multiset<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(tree_.GetRootItem(), nullptr);

    // The emptied tree takes items again. This time no delete call is made, so destroying the
    // window has to destroy 6 and its child 7.
    Add(6);
    Add(7, tree_.GetRootItem());
    tree_.DestroyWindow();
    EXPECT_EQ(tree_.destroyed, (std::multiset<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(MenuTreeCtrlTest, OnlyRegisteredIdsReachOnMenuCommandAndApplyToTheSelectedItem)
{
    CMenuTreeCtrlItem* a = Add(1);
    EXPECT_EQ(tree_.RegisterMenuCommand(701), 1u);
    // 0x10000 + 701 has 701 in its low 16 bits, so this names the id registered one line above and
    // adds no second entry.
    EXPECT_EQ(tree_.RegisterMenuCommand(0x10000 + 701), 1u) << "ids are 16-bit";
    tree_.SelectItem(a);
    // 702 is unknown here because no menu has been created in this test; a PlainMenu would have
    // registered it and spoiled the check.
    SendMessageW(tree_.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(702, 0), 0);
    tree_.ExecuteMenuCommand(a, 702);
    EXPECT_TRUE(tree_.commands.empty());
    // WM_COMMAND names no item, so the tree supplies the selected one; ExecuteMenuCommand is given
    // its item. Both must record 701 with value 1.
    SendMessageW(tree_.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(701, 0), 0);
    tree_.ExecuteMenuCommand(a, 701);
    EXPECT_EQ(tree_.commands, (std::vector<std::pair<UINT, int>>{{701, 1}, {701, 1}}));
    EXPECT_TRUE(tree_.UnregisterMenuCommand(701));
    // Although 701 was registered twice, one removal is enough, so the second finds nothing.
    EXPECT_FALSE(tree_.UnregisterMenuCommand(701));
    SendMessageW(tree_.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(701, 0), 0);
    EXPECT_EQ(tree_.commands.size(), 2u);
}

TEST_F(MenuTreeCtrlTest, ALabelClickSelectsAnIconClickOpensTheMenuAndTheMenuKeysOpenItOnTheSelection)
{
    CMenuTreeCtrlItem* a = Add(1);
    CMenuTreeCtrlItem* b = Add(2);
    QTest::mouseClick(Face(), Qt::LeftButton, {}, TextRect(b).center());
    EXPECT_EQ(tree_.GetSelectedItem(), b);
    EXPECT_EQ(popups_, 0) << "a label click opens no menu";

    popupKeys_ = {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return};
    // The point is 25 pixels left of the label at its mid-height, which hits the icon. The first
    // Down highlights 701, the second passes the separator to 702, and Return runs it.
    QTest::mouseClick(Face(), Qt::LeftButton, {}, QPoint(TextRect(a).left() - 35 + 10, TextRect(a).center().y()));
    EXPECT_EQ(tree_.GetSelectedItem(), a);
    EXPECT_EQ(popups_, 1);
    EXPECT_EQ(tree_.commands, (std::vector<std::pair<UINT, int>>{{702, 1}})) << "arrows skip the separator";

    // One way to open the menu, the keys typed into the popup, and the command expected from them;
    // command 0 means none may arrive.
    struct Gesture {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<Qt::Key> keys;
        UINT command;
    };
    // The popup opens with nothing highlighted: one Down reaches the first command, 701, while one
    // Up goes straight to the last, 703.
    const Gesture gestures[] = {
        {Qt::Key_Space, Qt::NoModifier, {Qt::Key_Down, Qt::Key_Return}, 701},
        {Qt::Key_Down, Qt::AltModifier, {Qt::Key_Up, Qt::Key_Return}, 703},
        {Qt::Key_Down, Qt::ControlModifier, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, 703},
        {Qt::Key_Space, Qt::NoModifier, {Qt::Key_Down, Qt::Key_Escape}, 0},
    };
    Face()->setFocus();
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(static_cast<int>(g.key));
        tree_.commands.clear();
        popups_ = 0;
        popupKeys_ = g.keys;
        QTest::keyClick(Face(), g.key, g.modifiers);
        EXPECT_EQ(popups_, 1);
        EXPECT_EQ(tree_.GetSelectedItem(), a) << "the menu keys do not move the selection";
        if (g.command) EXPECT_EQ(tree_.commands, (std::vector<std::pair<UINT, int>>{{g.command, 1}}));
        else EXPECT_TRUE(tree_.commands.empty());
    }

    // Without a selection the menu keys open nothing; a plain Down still walks the tree.
    ASSERT_TRUE(tree_.SelectItem(nullptr));
    popups_ = 0;
    QTest::keyClick(Face(), Qt::Key_Space);
    QTest::keyClick(Face(), Qt::Key_Down, Qt::AltModifier);
    QTest::keyClick(Face(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(popups_, 0);
    QTest::keyClick(Face(), Qt::Key_Down);
    // With nothing selected, a plain Down starts at the first item.
    EXPECT_EQ(tree_.GetSelectedItem(), a);
}

TEST_F(MenuTreeCtrlTest, AnItemWithoutMenuOrWhoseMenuFailsToBuildOpensNothing)
{
    // The hundreds choose the menu kind in CreateItem: 100 gets no menu object at all, 200 gets
    // one whose Build returns false.
    CMenuTreeCtrlItem* none = Add(100);
    CMenuTreeCtrlItem* failing = Add(200);
    for (CMenuTreeCtrlItem* item : {none, failing}) {
        // The icon click still selects the row even though no menu follows, which is what gives
        // the Space key below an item to act on.
        QTest::mouseClick(Face(), Qt::LeftButton, {}, QPoint(TextRect(item).left() - 20, TextRect(item).center().y()));
        EXPECT_EQ(tree_.GetSelectedItem(), item);
        QTest::keyClick(Face(), Qt::Key_Space);
    }
    EXPECT_EQ(popups_, 0);
}

TEST_F(MenuTreeCtrlTest, RefreshAsksEveryMarkedItemInPreOrderAndKeepsTheImagesOfThoseWithoutAnswer)
{
    // Values 1..6 in a tree two deep; an item whose value divides by 3 answers no images.
    CMenuTreeCtrlItem* top = Add(1);
    CMenuTreeCtrlItem* mid = Add(2, top);
    CMenuTreeCtrlItem* leaf = Add(3, mid);
    CMenuTreeCtrlItem* last = Add(5);
    // Value 3 declines to answer, so these images must survive the refresh, and its mark stays set
    // because no images were taken from it.
    tree_.SetItemImage(leaf, 7, 7);
    tree_.RefreshItems(false);
    int image = -1;
    int selected = -1;
    for (auto [item, expected] : std::vector<std::pair<CMenuTreeCtrlItem*, int>>{{top, 1}, {mid, 0}, {leaf, 7}, {last, 1}}) {
        tree_.GetItemImage(item, image, selected);
        EXPECT_EQ(image, expected);
        EXPECT_EQ(static_cast<PlainItem*>(item)->refresh, item == leaf) << "SetImages clears the mark";
    }
    // Value 5 would give image 1 instead of 0, but the first refresh cleared this item's mark.
    // RefreshItems(false) passes it by, and RefreshItems(true) asks it regardless.
    static_cast<PlainItem*>(mid)->value = 5;
    tree_.RefreshItems(false);
    tree_.GetItemImage(mid, image, selected);
    EXPECT_EQ(image, 0) << "not marked: not asked";
    tree_.RefreshItems(true);
    tree_.GetItemImage(mid, image, selected);
    EXPECT_EQ(image, 1);
}

}  // namespace
