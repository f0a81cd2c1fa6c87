// The tree view, image lists, icons and owner-drawn popup menus as a user and their owner meet them: real clicks
// and keys at the rows' rectangles, the notifications the parent gets (a refused selection change, one
// TVN_DELETEITEM per node), the program's own icons from its resources, and damaged or hostile input.
#include "ui_fixture.h"

#include "platform/ui/controls.h"
#include "platform/ui/image_list.h"
#include "platform/ui/layout_check.h"
#include "platform/ui/popup_menu.h"
#include "platform/ui/tree_view.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"
#include "platform/win32/pe_resources.h"

#include <QPainter>
#include <QTest>

#include <map>
#include <set>
#include <vector>

namespace {

// An item record with the fields a test sets; the rest zero.
TVITEMW TreeItem(UINT mask, HTREEITEM handle, UINT state = 0, UINT stateMask = 0)
{
    TVITEMW item{};
    item.mask = mask;
    item.hItem = handle;
    item.state = state;
    item.stateMask = stateMask;
    return item;
}

// A parent that records the tree's notifications and may refuse the next selection change.
class TreeParent : public ui::Window {
    UI_DECLARE_MESSAGE_MAP()

public:
    std::vector<UINT> codes;
    // A multiset, so that a node reported twice counts twice and does not vanish as a duplicate.
    std::multiset<LPARAM> deleted;
    std::vector<std::pair<LPARAM, LPARAM>> changes;  // (old, new) item data of TVN_SELCHANGED
    // Applies to each selection change until the test clears it.
    bool refuse = false;

    // Receives WM_NOTIFY whole, without a map entry per code. The return value matters for
    // TVN_SELCHANGING, where non-zero refuses the change.
    LRESULT OnNotifyMessage(WPARAM, LPARAM lParam)
    {
        // Other notifications may carry no more than the common header, so the item fields are
        // read only after the code has shown that this is a tree record.
        const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lParam);
        codes.push_back(nm->hdr.code);
        if (nm->hdr.code == TVN_DELETEITEMW) deleted.insert(nm->itemOld.lParam);
        if (nm->hdr.code == TVN_SELCHANGEDW) changes.emplace_back(nm->itemOld.lParam, nm->itemNew.lParam);
        if (nm->hdr.code == TVN_SELCHANGINGW) return refuse ? 1 : 0;
        return 0;
    }
};

UI_BEGIN_MESSAGE_MAP(TreeParent, ui::Window)
    ui::OnMessage<&ThisClass::OnNotifyMessage>(WM_NOTIFY),
UI_END_MESSAGE_MAP()

class TreeViewTest : public UiTest {
protected:
    // Builds a bare parent window, a tree control created from its class name, and an image list
    // of two pictures. The images are set before the window is shown.
    void SetUp() override
    {
        UiTest::SetUp();
        parentWidget_ = new QWidget;
        parentWidget_->resize(320, 240);
        parent_.Attach(parentWidget_, nullptr, 0, 0, L"parent");
        ui::ControlCreate c{&parent_, parentWidget_, L"SysTreeView32", L"", 0,
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                            0, 1001, QRect(8, 8, 300, 220)};
        control_ = ui::CreateControl(c);
        tree_ = dynamic_cast<ui::TreeViewControl*>(control_.get());
        // Stops the setup if the class name gave another kind of control; the tests use tree_
        // without checking it.
        ASSERT_NE(tree_, nullptr);
        images_ = ImageList_Create(32, 16, ILC_COLOR32, 10, 1);
        // Two pictures of 32 x 16 side by side, a blue square in the first and a red one in the
        // second. The ground of (1, 1, 1) is the colour masked out below.
        ui::Bitmap strip = ui::Bitmap::Colour(64, 16);
        strip.Image().fill(QColor(1, 1, 1));
        // The painter is a temporary that ends with the statement, so it has let go of the image
        // before the next one begins.
        QPainter(&strip.Image()).fillRect(2, 2, 12, 12, Qt::blue);
        QPainter(&strip.Image()).fillRect(34, 2, 12, 12, Qt::red);
        // The return value is the index of the first picture added, 0 in an empty list.
        ASSERT_EQ(ImageList_AddMasked(images_, &strip, RGB(1, 1, 1)), 0);
        Send(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images_));
        parentWidget_->show();
    }
    // The control goes first, then its parent, and the image list last, because the tree refers to
    // the list for as long as it exists.
    void TearDown() override
    {
        control_.reset();
        parent_.DestroyWindow();
        ImageList_Destroy(images_);
        UiTest::TearDown();
    }
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) { return SendMessageW(tree_->GetSafeHwnd(), message, wParam, lParam); }
    // Appends an item as the last child of the parent and returns its handle, or null when the
    // parent is refused. The data value also chooses the icon: even values get the blue picture,
    // odd ones the red.
    HTREEITEM Insert(const wchar_t* text, LPARAM data, HTREEITEM parent = TVI_ROOT, UINT state = 0)
    {
        TVINSERTSTRUCTW insert{};
        insert.hParent = parent;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
        insert.item.pszText = const_cast<LPWSTR>(text);
        insert.item.lParam = data;
        insert.item.iImage = insert.item.iSelectedImage = static_cast<int>(data % 2);
        insert.item.state = state;
        // The mask lets through the plain state bits and the state image index above them, so
        // callers can pass TVIS_BOLD or INDEXTOSTATEIMAGEMASK as the state.
        insert.item.stateMask = 0xFFFF;
        return reinterpret_cast<HTREEITEM>(Send(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
    }
    // Gives the rectangle of the label or of the whole row. An item hidden in a collapsed branch
    // has none and yields a null QRect.
    QRect Rect(HTREEITEM item, bool textOnly)
    {
        RECT r{};
        // The message reads the item's handle from the start of the same RECT that it then fills
        // with the answer. Copying the bytes avoids writing a pointer through a RECT pointer.
        std::memcpy(&r, &item, sizeof item);
        if (!Send(TVM_GETITEMRECT, textOnly, reinterpret_cast<LPARAM>(&r))) return {};
        return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    // The icon sits the 35 pixels left of the text that the menus count on.
    QPoint IconCentre(HTREEITEM item) { const QRect t = Rect(item, true); return QPoint(t.left() - 35 + 16, t.center().y()); }
    HTREEITEM Caret() { return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_CARET, 0)); }

    QWidget* parentWidget_ = nullptr;
    TreeParent parent_;
    // Owns the control. tree_ below points to the same object and must not be used once this is
    // reset.
    std::unique_ptr<ui::Window> control_;
    ui::TreeViewControl* tree_ = nullptr;
    HIMAGELIST images_ = nullptr;
};

// Builds a tree of mixed width and depth, deletes it through its root and compares the reported
// data values with the full list, so a missing or repeated report shows.
TEST_F(TreeViewTest, DeletingEveryNodeTellsTheParentOnceForEachAndForgetsTheHandles)
{
    std::vector<HTREEITEM> items;
    HTREEITEM top = Insert(L"Top", 1);
    items.push_back(top);
    HTREEITEM deep = top;
    // Multiples of 3 hang directly on Top; the others lengthen one chain. So 2 goes under Top, 3
    // under Top, 4 under 2, 5 under 4 and 6 under Top again.
    for (int i = 2; i <= 40; ++i) {
        HTREEITEM child = Insert(L"Child", i, i % 3 == 0 ? top : deep);
        items.push_back(child);
        if (i % 3) deep = child;
    }
    items.push_back(Insert(L"Second", 41));
    // Top, its 39 descendants and Second.
    EXPECT_EQ(Send(TVM_GETCOUNT, 0, 0), 41);
    Send(TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(top));
    // items[5] carries the data 6 and is a direct child of Top. Selecting it means that the
    // deletion also has to deal with the caret's own node.
    ASSERT_TRUE(Send(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(items[5])));

    parent_.deleted.clear();
    EXPECT_TRUE(Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)));
    std::multiset<LPARAM> expected;
    // The order of the reports is left open; what counts is that each value from 1 to 41 comes
    // exactly once.
    for (LPARAM i = 1; i <= 41; ++i) expected.insert(i);
    EXPECT_EQ(parent_.deleted, expected);
    EXPECT_EQ(Send(TVM_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(Caret(), nullptr);
    // A handle of a deleted node is no longer taken.
    TVITEMW item = TreeItem(TVIF_PARAM, items[3]);
    EXPECT_FALSE(Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    EXPECT_FALSE(Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(items[3])));
    // The refused second deletion must not send another notification either.
    EXPECT_EQ(parent_.deleted.size(), 41u);
}

// Tries the change by mouse, by key and by message while the parent refuses, then repeats the key
// and the message with the refusal lifted, to show that the refusal was what held them back.
TEST_F(TreeViewTest, ARefusedSelectionChangeKeepsTheOldSelectionForClicksKeysAndMessages)
{
    HTREEITEM a = Insert(L"Alpha", 1);
    HTREEITEM b = Insert(L"Beta", 2);
    QTest::mouseClick(tree_->Widget(), Qt::LeftButton, {}, Rect(a, true).center());
    ASSERT_EQ(Caret(), a);
    // Nothing was selected before, so the old item's data is 0.
    ASSERT_EQ(parent_.changes.back(), std::make_pair(LPARAM(0), LPARAM(1)));

    parent_.refuse = true;
    const size_t changes = parent_.changes.size();
    QTest::mouseClick(tree_->Widget(), Qt::LeftButton, {}, Rect(b, true).center());
    EXPECT_EQ(Caret(), a);
    QTest::keyClick(tree_->Widget(), Qt::Key_Down);
    EXPECT_EQ(Caret(), a);
    // Clearing the selection is a change like any other, so the parent can refuse that too.
    EXPECT_FALSE(Send(TVM_SELECTITEM, TVGN_CARET, 0));
    EXPECT_EQ(Caret(), a);
    // After a refusal the parent must not be told of a change that did not happen.
    EXPECT_EQ(parent_.changes.size(), changes);

    parent_.refuse = false;
    QTest::keyClick(tree_->Widget(), Qt::Key_Down);
    EXPECT_EQ(Caret(), b);
    EXPECT_TRUE(Send(TVM_SELECTITEM, TVGN_CARET, 0));
    EXPECT_EQ(Caret(), nullptr);
    EXPECT_EQ(parent_.changes.back(), std::make_pair(LPARAM(2), LPARAM(0)));
}

TEST_F(TreeViewTest, TheKeyboardWalksExpandsAndCollapsesAsATreeViewDoes)
{
    HTREEITEM a = Insert(L"Alpha", 1);
    HTREEITEM a1 = Insert(L"Alpha one", 2, a);
    HTREEITEM a2 = Insert(L"Alpha two", 3, a);
    HTREEITEM b = Insert(L"Beta", 4);
    Send(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a));
    tree_->Widget()->setFocus();
    // A key, the item the caret should be on afterwards, and whether Alpha should then be open.
    struct Step {
        Qt::Key key;
        HTREEITEM caret;
        bool expanded;
    };
    // Each step starts where the one before ended, so their order matters. Down from the closed
    // Alpha passes over its children to Beta. The first Right opens Alpha and the second enters
    // it; Left climbs from the child to Alpha and then closes it.
    const Step steps[] = {
        {Qt::Key_Down, b, false},  {Qt::Key_Up, a, false},   {Qt::Key_Right, a, true},  {Qt::Key_Right, a1, true},
        {Qt::Key_Down, a2, true},  {Qt::Key_Left, a, true},  {Qt::Key_Left, a, false},  {Qt::Key_End, b, false},
        {Qt::Key_Home, a, false},  {Qt::Key_Plus, a, true},  {Qt::Key_Minus, a, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(static_cast<int>(s.key));
        QTest::keyClick(tree_->Widget(), s.key);
        EXPECT_EQ(Caret(), s.caret);
        // The state is read from Alpha whichever item holds the caret, since Alpha is the one
        // branch in this tree.
        TVITEMW item = TreeItem(TVIF_STATE, a, 0, TVIS_EXPANDED);
        Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        EXPECT_EQ((item.state & TVIS_EXPANDED) != 0, s.expanded);
    }
    // Collapsing the branch that holds the caret moves it up to the branch.
    Send(TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
    // The caret is put on a child first, so that the collapse below would otherwise leave it on a
    // hidden row.
    Send(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a2));
    Send(TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(a));
    EXPECT_EQ(Caret(), a);
}

// Probes one row from the button to the space on its right, then points outside the rows, and at
// last clicks the button to see that the hit test and the mouse agree on where it is.
TEST_F(TreeViewTest, HitTestNamesThePartOfTheRowAndTheButtonTogglesTheBranch)
{
    HTREEITEM a = Insert(L"Alpha", 1, TVI_ROOT, TVIS_BOLD);
    HTREEITEM a1 = Insert(L"Alpha one", 2, a);
    const QRect text = Rect(a, true);
    const QRect row = Rect(a, false);
    struct Probe {
        QPoint at;
        UINT flags;
        HTREEITEM item;
    };
    // Positions are counted from the label: the icon starts 35 pixels to its left, and the
    // button's centre lies half an indent further left. The last two points fall outside the
    // control, which is 300 x 220, and report the side they missed it on.
    const Probe probes[] = {
        {IconCentre(a), TVHT_ONITEMICON, a},
        {text.center(), TVHT_ONITEMLABEL, a},
        {QPoint(text.right() + 5, text.center().y()), TVHT_ONITEMRIGHT, a},
        {QPoint(text.left() - 35 - tree_->Indent() / 2, text.center().y()), TVHT_ONITEMBUTTON, a},
        {QPoint(row.left() + 10, row.bottom() + 40), TVHT_NOWHERE, nullptr},
        {QPoint(-3, 5), TVHT_TOLEFT, nullptr},
        {QPoint(5, 500), TVHT_BELOW, nullptr},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.flags);
        TVHITTESTINFO info{{p.at.x(), p.at.y()}, 0, nullptr};
        EXPECT_EQ(reinterpret_cast<HTREEITEM>(Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info))), p.item);
        // The flags are compared as a whole, so a second flag set beside the right one fails as
        // well.
        EXPECT_EQ(info.flags, p.flags);
    }
    // A bold label is measured in bold: its box is wider than the same text plain.
    HTREEITEM plain = Insert(L"Alpha", 3);
    EXPECT_GT(Rect(a, true).width(), Rect(plain, true).width());

    EXPECT_TRUE(Rect(a1, true).isNull()) << "hidden in a collapsed branch";
    // The label rectangle taken before is still good here: Alpha is the first row, and nothing
    // above it has changed.
    QTest::mouseClick(tree_->Widget(), Qt::LeftButton, {}, QPoint(text.left() - 35 - tree_->Indent() / 2, text.center().y()));
    EXPECT_FALSE(Rect(a1, true).isNull());
    EXPECT_EQ(Caret(), nullptr) << "the button expands without selecting";
    UiTest::Grab(parentWidget_, "tree_view");
    EXPECT_TRUE(ui::CheckLayout(parent_).empty());
}

// Compares an item that has a state image index with one that has none, before and after the tree
// is given a list of state images.
TEST_F(TreeViewTest, AStateImageStandsBeforeTheImageAndIsHitOnItsOwn)
{
    HTREEITEM plain = Insert(L"Plain", 1);
    HTREEITEM marked = Insert(L"Plain", 2, TVI_ROOT, INDEXTOSTATEIMAGEMASK(1));
    EXPECT_EQ(Rect(plain, true).left(), Rect(marked, true).left()) << "without a state image list no room is kept";
    HIMAGELIST states = ImageList_Create(16, 16, ILC_COLOR32, 2, 1);
    // Both pictures are the same green, so the pixel check further down shows that a state image
    // is drawn and where, not which of the two it is.
    ui::Bitmap two = ui::Bitmap::Colour(32, 16);
    two.Image().fill(Qt::green);
    ImageList_AddMasked(states, &two, CLR_NONE);
    Send(TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(states));
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(Send(TVM_GETIMAGELIST, TVSIL_STATE, 0)), states);
    const QRect text = Rect(marked, true);
    // The label moves right by the width of one state image, and only for the item that has one.
    EXPECT_EQ(text.left(), Rect(plain, true).left() + 16);
    // The state image fills the 16 pixels to the left of the icon, so its centre is 35 + 8 pixels
    // left of the label.
    TVHITTESTINFO info{{text.left() - 35 - 8, text.center().y()}, 0, nullptr};
    EXPECT_EQ(reinterpret_cast<HTREEITEM>(Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info))), marked);
    EXPECT_EQ(info.flags, static_cast<UINT>(TVHT_ONITEMSTATEICON));
    TVITEMW item = TreeItem(TVIF_STATE, marked, 0, TVIS_STATEIMAGEMASK);
    Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // With the state image bits in the mask, the index comes back in the same shifted form in
    // which it was inserted.
    EXPECT_EQ(item.state, INDEXTOSTATEIMAGEMASK(1));
    tree_->Widget()->repaint();
    const QImage shown = tree_->Widget()->grab().toImage();
    EXPECT_EQ(shown.pixel(text.left() - 35 - 8, text.center().y()), qRgb(0, 255, 0));
    // The list is taken from the tree before it is destroyed, because the tree lives on until
    // TearDown and could still draw from it.
    Send(TVM_SETIMAGELIST, TVSIL_STATE, 0);
    ImageList_Destroy(states);
}

TEST_F(TreeViewTest, HostileHandlesAndDeepNestingAreRefusedOrServedWithoutHarm)
{
    HTREEITEM a = Insert(L"Alpha", 1);
    // A number that is no address, the address of a live object that is not a node, and a constant
    // that has a meaning only as an insert position. Telling these from nodes takes a look-up,
    // because reading through the first would crash.
    const HTREEITEM bogus[] = {reinterpret_cast<HTREEITEM>(0x1234), reinterpret_cast<HTREEITEM>(&parent_), TVI_FIRST};
    for (HTREEITEM h : bogus) {
        TVITEMW item = TreeItem(TVIF_TEXT, h);
        wchar_t buffer[8];
        item.pszText = buffer;
        item.cchTextMax = 8;
        EXPECT_FALSE(Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        EXPECT_FALSE(Send(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(h)));
        // A new item under an unknown parent is turned down with a null handle and does not land
        // at the root.
        EXPECT_EQ(Insert(L"x", 9, h), nullptr);
        EXPECT_FALSE(Send(TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(h)));
    }
    // A text longer than the caller's buffer is cut and ended.
    TVITEMW item = TreeItem(TVIF_TEXT, a);
    // Room for two letters and the closing null, so "Alpha" comes back as "Al".
    wchar_t small[3];
    item.pszText = small;
    item.cchTextMax = 3;
    ASSERT_TRUE(Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(std::wstring(small), L"Al");

    // Nodes nested far deeper than any stack would allow recursion: shown, walked and deleted.
    HTREEITEM at = a;
    // Each new node goes under the last one, and its parent is expanded once it has that child.
    // The chain therefore stays visible down to the deepest node.
    for (int i = 0; i < 20000; ++i) {
        at = Insert(L"deep", 100 + i, at);
        Send(TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(Send(TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(at))));
    }
    EXPECT_TRUE(Send(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(at)));
    // The deepest node is also the last visible row, which holds only if all the expansions above
    // took effect.
    EXPECT_EQ(reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_LASTVISIBLE, 0)), at);
    tree_->Widget()->repaint();
    parent_.deleted.clear();
    EXPECT_TRUE(Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(a)));
    // Alpha itself and the 20000 nodes under it.
    EXPECT_EQ(parent_.deleted.size(), 20001u);
}

// Puts a second window object in front of the control and destroys the window through it, while
// the object that created the control still exists.
TEST_F(TreeViewTest, ASubclassedControlDestroyedAloneLeavesItsParentsListWhole)
{
    ui::Window front;
    ASSERT_TRUE(front.SubclassWindow(tree_->GetSafeHwnd()));
    // The parent's look-up by id must find the object now in front, not the control behind it.
    EXPECT_EQ(parent_.ChildById(1001), &front);
    front.DestroyWindow();
    EXPECT_TRUE(parent_.Children().empty()) << "neither the control nor the object in front of it stays listed";
    // TearDown makes these two calls again, so destroying a control and a parent that are already
    // gone must have no effect.
    control_.reset();
    parent_.DestroyWindow();
}

TEST(ImageList, TheMaskColourBecomesTransparentAndAWideBitmapGivesOnePicturePerWidth)
{
    HIMAGELIST list = ImageList_Create(32, 16, ILC_COLOR32, 10, 1);
    ui::Bitmap strip = ui::Bitmap::Colour(96, 16);
    strip.Image().fill(QColor(1, 1, 1));
    // x = 40 falls in the second picture, at 40 - 32 = 8, which is where it is looked for below.
    strip.Image().setPixel(40, 3, qRgb(0, 255, 0));
    EXPECT_EQ(ImageList_AddMasked(list, &strip, RGB(1, 1, 1)), 0);
    // 96 / 32 gives three pictures from a single call, the first of them at index 0.
    EXPECT_EQ(ImageList_GetImageCount(list), 3);
    const QImage* second = ui::ImageList::FromHandle(list)->Image(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(qAlpha(second->pixel(0, 0)), 0);
    EXPECT_EQ(second->pixel(8, 3), qRgba(0, 255, 0, 255));
    // One pixel short of a whole picture: the call fails with -1 and the list keeps its three.
    ui::Bitmap narrow = ui::Bitmap::Colour(31, 16);
    EXPECT_EQ(ImageList_AddMasked(list, &narrow, RGB(1, 1, 1)), -1);
    EXPECT_EQ(ImageList_GetImageCount(list), 3);
    EXPECT_TRUE(ImageList_Destroy(list));
    // The second call passes a handle that no longer exists, and so does the count after it. Both
    // must answer without reading the freed list.
    EXPECT_FALSE(ImageList_Destroy(list));
    EXPECT_EQ(ImageList_GetImageCount(list), 0);
    EXPECT_EQ(ImageList_Create(0, 16, ILC_COLOR32, 1, 1), nullptr);
}

// Adds nothing to the fixture; it gives the icon test a group name of its own.
class ProgramIcons : public UiTest {};

// Goes through the program's icon ids at the size the tree uses, repeats three of them at 32 x 32,
// and ends with an id that does not exist and a size out of bounds.
TEST_F(ProgramIcons, EveryIconOfTheFeatureTreeLoadsAt32By16AndTheChoicePicturesAt32By32)
{
    std::vector<int> ids;
    for (int id = 153; id <= 172; ++id) ids.push_back(id);
    for (int id : {236, 237, 248, 249, 287, 288}) ids.push_back(id);
    for (int id = 500; id <= 508; ++id) ids.push_back(id);
    for (int id : ids) {
        SCOPED_TRACE(id);
        auto* icon = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(id), IMAGE_ICON, 32, 16, LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->image.size(), QSize(32, 16));
        // Every icon shows something and leaves something transparent for the ones drawn over or under it.
        int shown = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) shown += qAlpha(icon->image.pixel(x, y)) > 0;
        // The lower bound catches a picture that came out blank or nearly so, the upper one a
        // picture whose mask was lost and that fills all 512 pixels.
        EXPECT_GT(shown, 6);
        EXPECT_LT(shown, 32 * 16);
        // The icon was loaded without sharing, so the caller has to destroy it.
        DestroyIcon(icon);
    }
    for (int id : {236, 237, 503}) {
        auto* icon = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(id), IMAGE_ICON, 32, 32, 0));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->image.size(), QSize(32, 32));
        DestroyIcon(icon);
    }
    // Cleared first, so that the code read below can only stem from this failing load.
    SetLastError(0);
    EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(9999), IMAGE_ICON, 32, 16, 0), nullptr);
    EXPECT_EQ(GetLastError(), 1814u);
    // Icon 153 exists, as the loop above showed, so it is the width of 100000 that is refused.
    EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(153), IMAGE_ICON, 100000, 16, 0), nullptr);
}

// A 32-bit icon DIB of w x h: colour rows bottom up, then the AND mask.
std::vector<BYTE> IconDib(int w, int h, bool alpha)
{
    // Starts with the 40 zero bytes of a bitmap header; fields not set below, such as the
    // compression, stay 0.
    std::vector<BYTE> bytes(40, 0);
    // Stores a number lowest byte first, as the header wants it: 40 becomes 28 00 00 00 in hex.
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<BYTE>(v >> (8 * i)); };
    put32(0, 40);
    put32(4, static_cast<uint32_t>(w));
    // An icon's header counts the colour rows and the mask rows together, so a picture 2 high says
    // 4.
    put32(8, static_cast<uint32_t>(2 * h));
    bytes[12] = 1;
    bytes[14] = 32;
    // Red carries the column number, so a decoded pixel tells which column it came from.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bytes.push_back(0x10);                  // blue
            bytes.push_back(0x20);                  // green
            bytes.push_back(static_cast<BYTE>(x));  // red
            bytes.push_back(alpha ? 0x80 : 0);
        }
    // The mask has one bit per pixel, with rows padded to 4 bytes: a width of 4 gives (35 / 32) *
    // 4 = 4, a width of 33 gives 8.
    const int maskStride = ((w + 31) / 32) * 4;
    // Rows run bottom up, so the last one written is the top row of the picture, and the high bit
    // of its first byte is the leftmost pixel.
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < maskStride; ++i) bytes.push_back(y == h - 1 && i == 0 ? 0x80 : 0);  // top-left masked
    return bytes;
}

// Decodes a small picture with and without alpha, then applies one kind of damage at a time and
// expects a null image for each.
TEST(IconImages, ADibDecodesWithItsMaskAndDamagedPicturesGiveNothing)
{
    const auto plain = IconDib(4, 2, false);
    const QImage image = ui::DecodeIconImage(plain.data(), plain.size());
    ASSERT_EQ(image.size(), QSize(4, 2));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    // Column 3 gives red 3. The alpha bytes are all 0 in this picture, so opacity comes from the
    // mask, and this pixel's bit is clear.
    EXPECT_EQ(image.pixel(3, 1), qRgba(3, 0x20, 0x10, 255));
    const auto alpha = IconDib(4, 2, true);
    EXPECT_EQ(qAlpha(ui::DecodeIconImage(alpha.data(), alpha.size()).pixel(0, 0)), 0x80) << "alpha overrides the mask";

    struct Damage {
        const char* what;
        std::function<void(std::vector<BYTE>&)> apply;
    };
    // The undamaged picture is 80 bytes long. The edits hit single header fields: bytes 4 to 7
    // make the width 0x7FFFFFFF, byte 11 sets the sign of the height, byte 8 makes the doubled
    // height an odd 3, and bytes 0 and 1 claim a header of 65535 bytes.
    const Damage damages[] = {
        {"cut short", [](std::vector<BYTE>& b) { b.resize(b.size() - 1); }},
        {"header only", [](std::vector<BYTE>& b) { b.resize(40); }},
        {"huge width", [](std::vector<BYTE>& b) { b[4] = 0xFF; b[5] = 0xFF; b[6] = 0xFF; b[7] = 0x7F; }},
        {"negative height", [](std::vector<BYTE>& b) { b[11] = 0xFF; }},
        {"odd height", [](std::vector<BYTE>& b) { b[8] = 3; }},
        {"16-bit colour", [](std::vector<BYTE>& b) { b[14] = 16; }},
        {"compressed", [](std::vector<BYTE>& b) { b[16] = 1; }},
        {"header size past the end", [](std::vector<BYTE>& b) { b[0] = 0xFF; b[1] = 0xFF; }},
        {"PNG claiming a huge picture",
         [](std::vector<BYTE>& b) {
             // A PNG signature and the start of its header, with a width of 0x7FFFFFFF and a
             // height of 16. The claim must be turned down without reserving memory for such a
             // picture.
             b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 16};
         }},
        {"PNG header alone", [](std::vector<BYTE>& b) { b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Each case damages a fresh copy, so one kind of damage cannot hide another.
        auto bytes = IconDib(4, 2, false);
        d.apply(bytes);
        EXPECT_TRUE(ui::DecodeIconImage(bytes.data(), bytes.size()).isNull());
    }
    EXPECT_TRUE(ui::DecodeIconImage(nullptr, 100).isNull());
}

TEST(IconImages, AGroupDirectoryGivesTheClosestPictureAndADamagedOneNone)
{
    // Three pictures: 16x16 (id 1), 32x16 (id 2, 8-bit), 32x16 (id 3, 32-bit), 256x256 (id 4, width byte 0).
    const std::vector<BYTE> group = {0, 0, 1, 0, 4, 0,  //
                                     16, 16, 0, 0, 1, 0, 32, 0, 0, 1, 0, 0, 1, 0,  //
                                     32, 16, 0, 0, 1, 0, 8, 0, 0, 1, 0, 0, 2, 0,   //
                                     32, 16, 0, 0, 1, 0, 32, 0, 0, 1, 0, 0, 3, 0,  //
                                     0, 0, 0, 0, 1, 0, 32, 0, 0, 1, 0, 0, 4, 0};
    EXPECT_EQ(ui::ChooseIconInGroup(group.data(), group.size(), 32, 16), 3) << "the deeper colours among equals";
    // An exact match wins, although larger pictures with the same colour depth are on offer.
    EXPECT_EQ(ui::ChooseIconInGroup(group.data(), group.size(), 16, 16), 1);
    // There is no 200 x 200 picture. The 256 x 256 one is closest, provided that its width byte of
    // 0 is read as 256.
    EXPECT_EQ(ui::ChooseIconInGroup(group.data(), group.size(), 200, 200), 4);
    // The byte missing belongs to the last entry, and yet no intact entry is returned: the
    // directory is refused as a whole.
    EXPECT_EQ(ui::ChooseIconInGroup(group.data(), group.size() - 1, 32, 16), -1) << "an entry cut short";
    auto noEntries = group;
    noEntries[4] = 0;
    EXPECT_EQ(ui::ChooseIconInGroup(noEntries.data(), noEntries.size(), 32, 16), -1);
    auto cursorGroup = group;
    // The type field says 2, a cursor group, where 1 is an icon group.
    cursorGroup[2] = 2;
    EXPECT_EQ(ui::ChooseIconInGroup(cursorGroup.data(), cursorGroup.size(), 32, 16), -1);
    auto manyClaimed = group;
    // The high byte of the count turns 4 into 0xFF04, or 65284 entries, far more than the bytes
    // given can hold.
    manyClaimed[5] = 0xFF;
    EXPECT_EQ(ui::ChooseIconInGroup(manyClaimed.data(), manyClaimed.size(), 32, 16), -1);
    EXPECT_EQ(ui::ChooseIconInGroup(nullptr, 100, 32, 16), -1);
}

TEST(NonClientMetrics, TheMenuFontAndHeightFollowTheScreenAndOnlyTheKnownSizesAreServed)
{
    NONCLIENTMETRICSW metrics{};
    // The record comes in two sizes, with and without its last field. The short one is asked for
    // while the structure has room for both, so a write past the stated size would show in the
    // zeroed field.
    metrics.cbSize = kNonClientMetricsShortSize;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0));
    EXPECT_EQ(metrics.iPaddedBorderWidth, 0) << "the short record leaves the last field alone";
    EXPECT_GT(metrics.iMenuHeight, 0);
    // A negative height gives the size of the characters, a positive one that of the whole line.
    EXPECT_LT(metrics.lfMenuFont.lfHeight, 0);
    EXPECT_NE(metrics.lfMenuFont.lfFaceName[0], L'\0');
    // A size that belongs to neither form of the record, which must be refused with an error code
    // and not filled in part.
    metrics.cbSize = 100;
    SetLastError(0);
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 100, &metrics, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 0, nullptr, 0));
}

// An owner of owner-drawn entries: measures each as 120 x 20 and paints it, remembering what it was asked.
class MenuOwner : public ui::Window {
    UI_DECLARE_MESSAGE_MAP()

public:
    // The item data of the entries in the order they were measured; repeated requests would show
    // as repeated values.
    std::vector<ULONG_PTR> measured;
    std::map<UINT, UINT> lastState;  // id -> itemState of the last WM_DRAWITEM
    std::vector<UINT> commands;

    // Records the entry's data and answers with a fixed size, so the popup's geometry can be
    // foretold in the tests.
    LRESULT OnMeasure(WPARAM, LPARAM lParam)
    {
        auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        measured.push_back(m->itemData);
        m->itemWidth = 120;
        m->itemHeight = 20;
        return TRUE;
    }
    LRESULT OnDraw(WPARAM, LPARAM lParam)
    {
        auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        // Overwritten at each drawing, so a test sees the state an entry had when it was last
        // painted.
        lastState[d->itemID] = d->itemState;
        ui::DC* dc = ui::DC::FromHandle(d->hDC);
        if (!dc) return FALSE;
        // A grayed entry under the selection keeps the plain menu colours, although its state
        // carries both flags.
        const bool lit = (d->itemState & ODS_SELECTED) && !(d->itemState & ODS_GRAYED);
        dc->FillSolidRect(d->rcItem, ui::SysColor(lit ? COLOR_HIGHLIGHT : COLOR_MENU));
        dc->SetTextColor(ui::SysColor(lit ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
        RECT text = d->rcItem;
        // Leaves room at the left of the text, as an entry with an icon would.
        text.left += 34;
        dc->DrawText(L"Entry " + std::to_wstring(d->itemID), text, DT_SINGLELINE | DT_VCENTER, (d->itemState & ODS_GRAYED) != 0);
        return TRUE;
    }
    void OnCommandId(UINT id) { commands.push_back(id); }
};

UI_BEGIN_MESSAGE_MAP(MenuOwner, ui::Window)
    ui::OnMessage<&ThisClass::OnMeasure>(WM_MEASUREITEM),
    ui::OnMessage<&ThisClass::OnDraw>(WM_DRAWITEM),
    ui::OnCommandRange<&ThisClass::OnCommandId>(1, 0xFFFF),
UI_END_MESSAGE_MAP()

class PopupMenuTest : public UiTest {
protected:
    // Makes the owner window and a menu of four owner-drawn entries: 101, a separator, a grayed
    // 102, and 103.
    void SetUp() override
    {
        UiTest::SetUp();
        auto* widget = new QWidget;
        widget->resize(200, 100);
        owner_.Attach(widget, nullptr, 0, 0, L"owner");
        widget->show();
        menu_ = CreatePopupMenu();
        // For an owner-drawn entry the text argument carries the owner's data instead of a string.
        // The values 11 to 14 come back in WM_MEASUREITEM and identify the entries, including the
        // separator, whose id is 0.
        AppendMenuW(menu_, MF_OWNERDRAW, 101, reinterpret_cast<LPCWSTR>(ULONG_PTR{11}));
        AppendMenuW(menu_, MF_OWNERDRAW | MF_SEPARATOR, 0, reinterpret_cast<LPCWSTR>(ULONG_PTR{12}));
        AppendMenuW(menu_, MF_OWNERDRAW | MF_GRAYED, 102, reinterpret_cast<LPCWSTR>(ULONG_PTR{13}));
        AppendMenuW(menu_, MF_OWNERDRAW, 103, reinterpret_cast<LPCWSTR>(ULONG_PTR{14}));
    }
    void TearDown() override
    {
        // The hook holds a pointer to this fixture, so it is removed before the fixture goes away.
        ui::SetPopupShownHook(nullptr);
        DestroyMenu(menu_);
        owner_.DestroyWindow();
        UiTest::TearDown();
    }
    // Tracks the menu with the keys pressed on the popup once it shows.
    BOOL Track(std::vector<Qt::Key> keys, UINT flags = TPM_LEFTALIGN)
    {
        // TrackPopupMenu does not return until the popup has closed, so the keys must be sent from
        // inside, by a hook that runs once the popup shows. The hook keeps its own copy of the
        // keys.
        ui::SetPopupShownHook([this, keys](QWidget* popup) {
            entries_ = ui::PopupEntries(popup);
            for (Qt::Key key : keys) {
                // The Print key is not sent to the popup. It marks the point in the sequence at
                // which a picture is taken.
                if (key == Qt::Key_Print) grabbed_ = UiTest::Grab(popup, "popup_menu_owner_drawn");
                else QTest::keyClick(popup, key);
            }
            // A popup the keys left open is closed, so that a wrong key fails the test instead of hanging it.
            if (popup->isVisible()) {
                stillOpen_ = true;
                QTest::keyClick(popup, Qt::Key_Escape);
            }
        });
        // Gives success or failure, or the id of the chosen entry when the flags hold
        // TPM_RETURNCMD.
        return TrackPopupMenu(menu_, flags, 40, 40, 0, owner_.GetSafeHwnd(), nullptr);
    }

    MenuOwner owner_;
    HMENU menu_ = nullptr;
    std::vector<ui::PopupEntryGeometry> entries_;
    std::string grabbed_;
    // Set when the keys did not close the popup. Track does not clear it, so a test that tracks
    // more than once has to.
    bool stillOpen_ = false;
};

TEST_F(PopupMenuTest, ArrowsStepOverSeparatorsAGrayedEntryIsLitButNotChosenAndEnterSendsTheCommand)
{
    struct Case {
        std::vector<Qt::Key> keys;
        std::vector<UINT> commands;
    };
    // Down passes over the separator: once reaches 101, twice the grayed 102, three times 103. Up
    // with nothing selected starts at the end, on 103. Return on the grayed entry leaves the popup
    // open, so that case needs its own Escape.
    const Case cases[] = {
        {{Qt::Key_Down, Qt::Key_Return}, {101}},
        {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, {103}},
        {{Qt::Key_Up, Qt::Key_Return}, {103}},
        {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Return, Qt::Key_Escape}, {}},
        {{Qt::Key_Down, Qt::Key_Escape}, {}},
    };
    for (const Case& c : cases) {
        owner_.commands.clear();
        stillOpen_ = false;
        // Closing the menu without a choice still counts as success; whether something was chosen
        // shows in the commands.
        EXPECT_TRUE(Track(c.keys));
        EXPECT_EQ(owner_.commands, c.commands);
        EXPECT_FALSE(stillOpen_);
    }
    // The grayed entry was drawn lit and grayed on its way.
    EXPECT_EQ(owner_.lastState[102] & ODS_GRAYED, static_cast<UINT>(ODS_GRAYED));
    // With TPM_RETURNCMD the chosen id is the return value.
    EXPECT_EQ(Track({Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, TPM_RETURNCMD), 103);
}

TEST_F(PopupMenuTest, TheOwnerMeasuresAndDrawsEachEntryWhereTheMouseChoosesIt)
{
    owner_.measured.clear();
    EXPECT_TRUE(Track({Qt::Key_Down, Qt::Key_Print, Qt::Key_Escape}));
    // One request per entry in menu order, with the separator and the grayed entry among them.
    EXPECT_EQ(owner_.measured, (std::vector<ULONG_PTR>{11, 12, 13, 14}));
    ASSERT_EQ(entries_.size(), 4u);
    for (const auto& e : entries_) {
        EXPECT_EQ(e.rect.height(), 20);
        // The popup adds the width of a check mark to the 120 the owner asked for, on the
        // separator as well.
        EXPECT_EQ(e.rect.width(), 120 + ui::MenuCheckMarkWidth());
    }
    EXPECT_FALSE(grabbed_.empty());

    owner_.commands.clear();
    // Replaces the hook that Track left behind. The click goes to the rectangle the popup itself
    // reports for its last entry, which ties the drawn position to the one the mouse hits.
    ui::SetPopupShownHook([](QWidget* popup) {
        const auto entries = ui::PopupEntries(popup);
        QTest::mouseMove(popup, entries[3].rect.center());
        QTest::mouseClick(popup, Qt::LeftButton, {}, entries[3].rect.center());
    });
    EXPECT_TRUE(TrackPopupMenu(menu_, 0, 10, 10, 0, owner_.GetSafeHwnd(), nullptr));
    EXPECT_EQ(owner_.commands, (std::vector<UINT>{103}));
    // The address of a live object that is not a menu has to be turned down before a popup is
    // shown.
    EXPECT_FALSE(TrackPopupMenu(reinterpret_cast<HMENU>(&owner_), 0, 10, 10, 0, owner_.GetSafeHwnd(), nullptr));
}

}  // namespace
