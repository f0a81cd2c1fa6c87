/*
 * Runs the wizard page on which features are chosen. A selection change in the tree first passes a
 * check of the directory box for the feature being left, then refills description, action text,
 * directory box and action picture for the new one; state changes take the same display path.
 * Leaving by Back or Next clears the selection first, so that the directory check has its say. In
 * spec-file generation the choices and directories go into answers instead. checkingSelection_,
 * storedDirectory_ and shownFeature_ tie the selection handlers to the focus and browse handlers.
 */
#include "wizard/FeatureTreePage.h"

#include "app/OrlaInstallerApp.h"
#include "app/PathUtilities.h"
#include "config/ConfigInfo.h"
#include "config/LinkedDistributionInfo.h"
#include "engine/Distribution.h"
#include "engine/DistributionUtilities.h"
#include "engine/FeatureTree.h"
#include "engine/LinkedDistFakeFeature.h"
#include "engine/Part.h"
#include "engine/Patch.h"
#include "msi/MsiInstallerError.h"
#include "platform/installer/msi_service_api.h"
#include "platform/ui/user32.h"
#include "platform/win32/crt_mbcp.h"
#include "platform/win32/locale.h"
#include "toolbox/GeneralUtilities.h"
#include "wizard/BrowseForFolderDlg.h"
#include "wizard/DiskUsageDialog.h"
#include "wizard/PageAnswers.h"
#include "wizard/PageServices.h"
#include "wizard/TopDialog.h"
#include "wizard/TransBmp.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

#include <map>

namespace {

// Drops the line when there is no application object, so callers need no check of their own.
void TreePageLog(int level, const std::wstring& line)
{
    if (COrlaInstallerApp* app = GetOrlaApp()) app->GetLog(level, 0) << line << std::flush;
}

// Only the first %1 is replaced, and a text without one comes back unchanged.
std::wstring TreePageWithTitle(std::wstring text, const std::wstring& title)
{
    const size_t at = text.find(L"%1");
    if (at != std::wstring::npos) text.replace(at, 2, title);
    return text;
}

// The action pictures: 50x32 on a teal background that drawing leaves out.
const QColor kPictureBackground(0, 128, 128);
const QColor kPictureOutline(48, 48, 48);

// x and y give the top left corner of a body 32 wide and 16 high; the callers' (9, 8) centres it
// in the 50x32 picture, since (50 - 32) / 2 is 9 and (32 - 16) / 2 is 8.
void PaintDisk(QPainter& p, int x, int y)
{
    p.setPen(kPictureOutline);
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(x, y, 32, 12);
    p.setBrush(QColor(150, 150, 150));
    p.drawRect(x, y + 12, 32, 4);
    // The painter is left without a pen, so whatever is drawn after the disk has to set its own.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 200, 0));
    p.drawRect(x + 26, y + 8, 3, 2);
}

void PaintCross(QPainter& p, QRect box)
{
    p.setPen(QPen(QColor(220, 0, 0), 4));
    p.drawLine(box.topLeft(), box.bottomRight());
    p.drawLine(box.topRight(), box.bottomLeft());
}

// Only the horizontal place varies: 10 centres the 30 wide screen, while 2 moves it left to make
// room for the disc, which is drawn later and so covers its right edge.
void PaintComputer(QPainter& p, int x)
{
    p.setPen(kPictureOutline);
    p.setBrush(QColor(210, 210, 210));
    p.drawRect(x, 1, 30, 22);
    p.setBrush(QColor(0, 0, 160));
    p.drawRect(x + 3, 4, 24, 16);
    p.setBrush(QColor(210, 210, 210));
    p.drawRect(x + 10, 23, 10, 3);
    p.drawRect(x + 2, 26, 26, 4);
}

QImage PaintActionBitmap(int id)
{
    // This format has no alpha channel, so the teal fill alone marks the pixels to be left out,
    // and no shape may be painted in that colour.
    QImage image(50, 32, QImage::Format_RGB32);
    image.fill(kPictureBackground);
    QPainter p(&image);
    switch (id) {
    case 225:  // computer with a compact disc
        PaintComputer(p, 2);
        p.setPen(kPictureOutline);
        p.setBrush(QColor(190, 205, 235));
        p.drawEllipse(30, 12, 18, 18);
        p.setBrush(Qt::white);
        p.drawEllipse(37, 19, 4, 4);
        break;
    case 227: PaintDisk(p, 9, 8); break;
    case 228: PaintCross(p, QRect(14, 5, 22, 22)); break;
    case 229:
        PaintDisk(p, 9, 8);
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(19, 4, 19, 18);
        p.drawLine(16, 7, 19, 4);
        break;
    case 230:
        PaintDisk(p, 9, 8);
        PaintCross(p, QRect(15, 6, 20, 20));
        break;
    case 231:  // yellow arrow, short: the to-picture is drawn over the arrow's right half
        p.setPen(kPictureOutline);
        p.setBrush(QColor(255, 220, 0));
        p.drawPolygon(QPolygon({QPoint(1, 12), QPoint(12, 12), QPoint(12, 6), QPoint(24, 16), QPoint(12, 26),
                                QPoint(12, 20), QPoint(1, 20)}));
        break;
    case 232: PaintComputer(p, 10); break;
    case 257:
        PaintDisk(p, 9, 8);
        p.setPen(QPen(QColor(0, 170, 0), 4));
        p.drawLine(15, 16, 22, 24);
        p.drawLine(22, 24, 38, 4);
        break;
    default:  // 298, the grey square of a default state
        p.setPen(kPictureOutline);
        p.setBrush(QColor(170, 170, 170));
        p.drawRect(15, 6, 20, 20);
        break;
    }
    return image;
}

// Each picture drawn once for the process, as a loaded bitmap resource would be.
CTransBmp& ActionBitmap(int id)
{
    // The map is never deleted, so the references handed out stay valid for as long as the process
    // runs. The unique_ptr keeps each picture at its address.
    static auto* bitmaps = new std::map<int, std::unique_ptr<CTransBmp>>;
    auto& slot = (*bitmaps)[id];
    if (!slot) slot = std::make_unique<CTransBmp>(PaintActionBitmap(id));
    return *slot;
}

// The picture for an installed state (the from-picture) and an action state (the to-picture).
int FromPicture(int installed)
{
    // States 2 and -1 share the bare computer, and any state not listed, 3 among them, falls to
    // the disk.
    switch (installed) {
    case 1: return 229;
    case 2:
    case -1: return 232;
    case 4: return 225;
    default: return 227;
    }
}

int ToPicture(int action)
{
    // Differs from FromPicture in state 2, which is the red cross here. Installed 3 with action 2
    // therefore reads as disk, arrow, cross.
    switch (action) {
    case 1: return 229;
    case 2: return 228;
    case 4: return 225;
    default: return 227;
    }
}

// The Type of a linked distribution's selected alternative; -1 without choices.
int SelectedAlternativeType(const CFeature& feature)
{
    // The cast gives null both for a feature without choices and for one whose choices are of
    // another class, so both end as -1.
    auto* choices = dynamic_cast<LinkedDistFakeFeatureChoices*>(feature.fakeChoices);
    if (!choices) return -1;
    const int index = choices->GetSelectedIndex();
    // An index outside the list, negative included, counts as no selection.
    if (index < 0 || static_cast<size_t>(index) >= choices->GetCount()) return -1;
    return choices->GetChoiceType(static_cast<size_t>(index));
}

// Tells the page when the directory box loses the keyboard focus; the edit control sends nothing of it.
class DirectoryFocusWatch : public QObject {
public:
    // Keeps only a reference, so the filter has to be off the box before the page is gone; the
    // page's destructor sees to that.
    explicit DirectoryFocusWatch(COrlaInstallerDlg& page) : page_(page) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut) page_.OnDirectoryKillFocus();
        // The base returns false, so the box still receives the event and handles its own loss of
        // focus.
        return QObject::eventFilter(watched, event);
    }

private:
    COrlaInstallerDlg& page_;
};

// Switches the thread's multibyte code page for a scope and puts the previous one back.
class ThreadMultibyteCodePage {
public:
    // The old code page is read in the initialiser, before the body sets the new one; the other
    // way round the destructor would restore the wrong one.
    explicit ThreadMultibyteCodePage(int codePage) : previous_(_getmbcp()) { _setmbcp(codePage); }
    ~ThreadMultibyteCodePage() { _setmbcp(previous_); }
    // A copy would put the previous code page back twice, the second time possibly after another
    // switch.
    ThreadMultibyteCodePage(const ThreadMultibyteCodePage&) = delete;
    ThreadMultibyteCodePage& operator=(const ThreadMultibyteCodePage&) = delete;

private:
    int previous_;
};

const wchar_t* const kFeaturesSection = L"Features";
// Filled entry by entry as features are left during spec-file generation, whereas the features
// section is cleared and rewritten as a whole on Next.
const wchar_t* const kDirectoriesSection = L"Directories";

}  // namespace

// A state change has two ways in: the tree's FTN_STATECHANGED notification, and
// kFeatureStateChangedMessage, which the page sends to itself after restoring defaults.
UI_BEGIN_MESSAGE_MAP(COrlaInstallerDlg, CNestedInstallerDialog)
    ui::OnCommand<&ThisClass::OnBrowse>(COrlaInstallerDlg::kBrowseId),
    ui::OnCommand<&ThisClass::ShowFeatureDebugDialog>(CNestedInstallerDialog::kCommandDetails),
    ui::OnCommand<&ThisClass::ToggleHiddenFeatures>(CNestedInstallerDialog::kCommandAllItems),
    ui::OnCommand<&ThisClass::ShowDependentFeatures>(kShowDependentsCommand),
    ui::OnCommand<&ThisClass::ShowBrokenDependencies>(kShowBrokenDependenciesCommand),
    ui::OnNotify<&ThisClass::OnFeatureSelChanging>(COrlaInstallerDlg::kTreeId, FTN_SELCHANGING),
    ui::OnNotify<&ThisClass::OnFeatureSelChanged>(COrlaInstallerDlg::kTreeId, FTN_SELCHANGED),
    ui::OnNotify<&ThisClass::OnFeatureStateChanged>(COrlaInstallerDlg::kTreeId, FTN_STATECHANGED),
    ui::OnMessage<&ThisClass::OnFeatureStateChangedMessage>(COrlaInstallerDlg::kFeatureStateChangedMessage),
UI_END_MESSAGE_MAP()

COrlaInstallerDlg::COrlaInstallerDlg(eDialogState state, CTopDialog* frame) : CNestedInstallerDialog(kTemplate, state, frame)
{
}

COrlaInstallerDlg::~COrlaInstallerDlg()
{
    // The box is a member and outlives this body, so its filter is taken off here, while both
    // objects still exist.
    if (directoryBox_.Widget() && focusWatch_) directoryBox_.Widget()->removeEventFilter(focusWatch_.get());
    for (CBaseDialog* dialog : {static_cast<CBaseDialog*>(debug_.get()), static_cast<CBaseDialog*>(dependents_.get()),
                                static_cast<CBaseDialog*>(brokenDependencies_.get())})
        if (dialog && dialog->GetSafeHwnd()) dialog->DestroyWindow();
    // The dialogs were given references to the tree or a pointer to the page, so they are released
    // while both are still whole.
    debug_.reset();
    dependents_.reset();
    brokenDependencies_.reset();
    // The window goes while the controls it holds are still here.
    if (GetSafeHwnd()) DestroyWindow();
}

BOOL COrlaInstallerDlg::OnInitDialog()
{
    CNestedInstallerDialog::OnInitDialog();
    tree_.SubclassDlgItem(kTreeId, this);
    directoryBox_.SubclassDlgItem(kDirectoryBoxId, this);
    if (ui::Window* description = GetDlgItem(kDescriptionId)) description->SetWindowText(L"");
    if (ui::Window* action = GetDlgItem(kActionTextId)) action->SetWindowText(L"");
    directoryBox_.SetPath(L"");
    // No feature is shown yet. UpdateDirectoryBox enables the box with the first feature and
    // decides whether Browse may be used.
    EnableWindow(directoryBox_.GetSafeHwnd(), FALSE);
    EnableWindow(GetDlgItem(kBrowseId)->GetSafeHwnd(), FALSE);
    if (directoryBox_.Widget()) {
        focusWatch_ = std::make_unique<DirectoryFocusWatch>(*this);
        directoryBox_.Widget()->installEventFilter(focusWatch_.get());
    }
    CDistribution* distribution = PageDistribution();
    dependents_ = std::make_unique<CFeatureDependenciesDlg>(tree_, distribution);
    // A dialog whose window cannot be created is dropped; the commands that show it test for null
    // and then do nothing.
    if (!dependents_->Create()) dependents_.reset();
    brokenDependencies_ = std::make_unique<CFeatureBrokenDepDlg>(tree_);
    if (!brokenDependencies_->Create()) brokenDependencies_.reset();
    InitAbsentLocks();
    return TRUE;
}

LRESULT COrlaInstallerDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The base handles the message first, so the tree is filled only after its work for the
    // showing is done. The tree is filled again at every showing, and with null when there is no
    // distribution.
    const LRESULT result = CNestedInstallerDialog::WindowProc(message, wParam, lParam);
    if (message == WM_SHOWWINDOW && wParam) {
        CDistribution* distribution = PageDistribution();
        tree_.Populate(distribution ? distribution->GetFeatureTree() : nullptr);
        if (IsSpecFileGenerationMode()) ShowSpecFileHelp();
    }
    return result;
}

std::wstring COrlaInstallerDlg::FrameCaption() const { return GetTopDialog() ? GetTopDialog()->GetWindowText() : std::wstring(); }

void COrlaInstallerDlg::OnActivatePage()
{
    // If the first item is already selected the tree may send no notification, which is why the
    // feature and its path are also set directly below.
    if (CMenuTreeCtrlItem* first = tree_.GetFirstVisibleItem()) tree_.SelectItem(first);
    CFeatureTreeCtrlItem* selected = static_cast<CFeatureTreeCtrlItem*>(tree_.GetSelectedItem());
    shownFeature_ = selected ? selected->GetFeature() : nullptr;
    std::wstring path;
    if (shownFeature_) shownFeature_->GetDirectoryPath(path);
    directoryBox_.SetPath(path);
    // Every item is marked, not just the selected one, since states may have changed while another
    // page was up.
    tree_.RefreshItems(true);
    if (GetTopDialog()) GetTopDialog()->BringToAttention();
}

void COrlaInstallerDlg::ResetNavigationButtons()
{
    CNestedInstallerDialog::ResetNavigationButtons();
    CTopDialog* frame = GetTopDialog();
    if (!frame) return;
    // The ids kept here are what OnExtraButton compares against. 0 means the button is not
    // offered, as with disk cost in spec-file generation.
    diskCostButton_ = IsSpecFileGenerationMode() ? 0 : frame->AddExtraButton(PageString(150));
    restoreButton_ = frame->AddExtraButton(PageString(151));
}

void COrlaInstallerDlg::SetupSpecFileHelp()
{
    if (CSpecFileGenHelpDlg* help = GetSpecFileHelp()) help->SetText(PageString(5) + L"\r\n\r\n" + PageString(253));
}

bool COrlaInstallerDlg::OnBack()
{
    // Clearing the selection makes the tree ask OnFeatureSelChanging, so the directory of the
    // feature still shown is checked. A refusal keeps the user on this page.
    if (!tree_.SelectItem(nullptr)) return false;
    return CNestedInstallerDialog::OnBack();
}

bool COrlaInstallerDlg::OnNext()
{
    if (!tree_.SelectItem(nullptr)) return false;
    // Generation plans no install on this machine, so the answers are written and the disk space
    // check is passed over.
    if (IsSpecFileGenerationMode()) {
        WriteFeatureAnswers();
        return true;
    }
    CDistribution* distribution = PageDistribution();
    return !distribution || distribution->CheckDiskSpace(GetSafeHwnd());
}

// Translates a linked distribution's choice into the state numbers of ordinary features (5
// default, 3 local, 2 absent), so that WriteFeatureAnswers can treat both alike. Anything it
// cannot translate keeps the feature's own specFileOutputState.
int COrlaInstallerDlg::SpecFileAnswerState(CFeature& feature)
{
    if (!feature.IsFakeFeature(2)) return feature.specFileOutputState;
    // Asked before the selected index, because a choice left to its default still has an
    // alternative selected and would otherwise be written as if the user had picked it.
    if (CFeatureTreeCtrl::IsChoiceMarkedDefault(&feature)) return 5;
    auto* choices = dynamic_cast<LinkedDistFakeFeatureChoices*>(feature.fakeChoices);
    if (!choices || choices->GetCount() == 0) return feature.specFileOutputState;
    // The first alternative is the choice's local one; the last of Type 0 the one that installs nothing.
    if (choices->GetSelectedIndex() == 0) return 3;
    // Tested after index 0, so where the first alternative is also the one that installs nothing,
    // the answer is 3 and not 2.
    if (choices->GetSelectedIndex() == choices->GetTypeZeroIndex()) return 2;
    return feature.specFileOutputState;
}

void COrlaInstallerDlg::WriteFeatureAnswers()
{
    CPageAnswers* answers = GetPageAnswers();
    CDistribution* distribution = PageDistribution();
    CFeatureTree* tree = distribution ? distribution->GetFeatureTree() : nullptr;
    if (!answers || !tree) return;
    // Answers from an earlier Next would otherwise remain for features that are hidden by now.
    answers->ClearSection(kFeaturesSection);
    // Two walks over the same tree: the first writes features with a state of their own, the
    // second those left at their default, so the defaults stand together at the end of the
    // section.
    for (const bool defaults : {false, true}) {
        for (CFeature* f = tree->GetNext(nullptr); f; f = tree->GetNext(f)) {
            if (f->IsHidden(false)) continue;
            const int state = SpecFileAnswerState(*f);
            // State 3 is written in the first walk and skipped in the second; state 5 the other
            // way round. No feature is written twice.
            if ((state == 5) != defaults) continue;
            const wchar_t* value = L"";
            if (!defaults) {
                switch (state) {
                case -7: value = L"NoChange"; break;
                case 2: value = L"Absent"; break;
                case 3: value = L"Local"; break;
                default: break;
                }
            }
            answers->WriteValue(kFeaturesSection, f->name.c_str(), value);
        }
    }
}

// Returns true with show set to false when state 10, 11 or 16 would have nothing to do. In all
// other cases it returns false and leaves show untouched.
bool COrlaInstallerDlg::VetoState(eDialogState state, bool& show)
{
    if (state != 10 && state != 11 && state != 16) return false;
    COrlaInstallerApp* app = GetOrlaApp();
    // Once the user may have been back on this page the answers may have changed.
    const bool again = app && app->ShouldShowDialog(kPage, false, false);
    CDistribution* distribution = PageDistribution();
    // A negative flag means not worked out yet, 0 none found, 1 at least one. The scan stops at
    // the first hit, and the result is reused for later states, as these questions are asked
    // several times.
    if (partsChange_ < 0 || again) {
        partsChange_ = 0;
        for (size_t i = 0; distribution && i < distribution->GetPartCount(); ++i)
            if (distribution->GetPart(i)->HasPlannedAction()) {
                partsChange_ = 1;
                break;
            }
    }
    if (patchesApply_ < 0 || again) {
        patchesApply_ = 0;
        for (size_t i = 0; distribution && i < distribution->GetPatchCount(); ++i)
            if (distribution->GetPatch(i)->ShouldApply()) {
                patchesApply_ = 1;
                break;
            }
    }
    if (linkedInstall_ < 0 || again) {
        linkedInstall_ = 0;
        CConfigInfo* config = PageConfig();
        if (CConfigInfo::LinkedDistributionInfo* linked = config ? config->GetLinkedDistributionInfo() : nullptr)
            for (const auto& entry : linked->GetLinkedDistributions())
                if (entry.second.WillInstall()) {
                    linkedInstall_ = 1;
                    break;
                }
    }
    // State 11 does not count linked distributions. With no planned part, no patch and one linked
    // install, state 11 is skipped while 10 and 16 are not.
    if (partsChange_ == 0 && patchesApply_ == 0 && (linkedInstall_ == 0 || state == 11)) {
        show = false;
        return true;
    }
    return false;
}

void COrlaInstallerDlg::OnFeatureSelChanging(NMHDR* header, LRESULT* result)
{
    // A result of 1 refuses the change. Checking a path can put up a message and let further input
    // through, so a second change is turned away until the first is decided.
    if (checkingSelection_) {
        *result = 1;
        return;
    }
    const auto* nm = reinterpret_cast<const NMFEATURETREE*>(header);
    *result = LeaveFeature(nm->oldFeature) ? 0 : 1;
}

bool COrlaInstallerDlg::LeaveFeature(CFeature* old)
{
    // Has to be set before the page is disabled: that takes the focus from the directory box, and
    // OnDirectoryKillFocus would then check the same text a second time.
    checkingSelection_ = true;
    BeginWaitCursor();
    // Disabling the page takes the keyboard from the control that has it; it gets it back below.
    const HWND focus = GetFocus();
    EnableWindow(GetSafeHwnd(), FALSE);
    const std::wstring caption = FrameCaption();
    bool leave = true;
    if (old) {
        const bool generating = IsSpecFileGenerationMode();
        std::wstring path;
        // In generation the name of a directory property is enough, as nothing need be installed
        // or resolved; otherwise the feature has to yield an actual path.
        const bool hasDirectory = generating ? !old->directory.empty() : old->GetDirectoryPath(path);
        if (hasDirectory && !old->directoryBrowseDisabled) {
            const std::wstring text = directoryBox_.GetWindowText();
            if (!generating) {
                leave = directoryBox_.ValidatePath(old->directory.c_str(), storedDirectory_, caption, true, false);
                // What the box holds now (the text, or the path the user chose to put back) belongs to the feature
                // being left; the next feature's path replaces it in the box.
                if (leave) GiveDirectoryTo(old);
            } else {
                // Typed text is not validated in generation, as it is meant for another run. It is
                // kept on the feature, in specDirectories_ for when the feature is selected again,
                // and in the answers.
                old->directoryValue = text;
                specDirectories_[old] = text;
                if (CPageAnswers* answers = GetPageAnswers())
                    answers->WriteValue(kDirectoriesSection, old->name.c_str(), text.c_str());
            }
        }
    }
    EnableWindow(GetSafeHwnd(), TRUE);
    // The page is enabled first because a disabled window cannot take the focus. A control that is
    // itself disabled by now is passed over.
    if (focus && GetFocus() != focus && IsWindowEnabled(focus)) SetFocus(focus);
    EndWaitCursor();
    // Cleared only after the focus is back, so that focus events caused by this method do not
    // start another check.
    checkingSelection_ = false;
    return leave;
}

void COrlaInstallerDlg::GiveDirectoryTo(CFeature* feature)
{
    const std::wstring text = directoryBox_.GetWindowText();
    std::wstring current;
    feature->GetDirectoryPath(current);
    // An unchanged text ends here, which spares a call to the installer each time a feature is
    // merely looked at.
    if (text == current) return;
    try {
        feature->SetDirectory(text);
    } catch (const MsiInstallerError& error) {
        // The error stops at the log, so the selection change under way goes on.
        TreePageLog(2, L"Error: the directory " + text + L" was not given to the feature " + feature->name + L" (" +
                           std::to_wstring(error.GetCode()) + L").");
    }
}

void COrlaInstallerDlg::OnFeatureSelChanged(NMHDR* header, LRESULT* result)
{
    *result = 0;
    const auto* nm = reinterpret_cast<const NMFEATURETREE*>(header);
    const bool generating = IsSpecFileGenerationMode();
    CFeature* feature = nm->newFeature;
    // In generation LeaveFeature has already stored the text, so nothing is left to do when the
    // selection is cleared.
    if (generating && !feature) return;
    auto* selected = static_cast<CFeatureTreeCtrlItem*>(tree_.GetSelectedItem());
    // A state change may name a feature that is not selected. Selecting it can bring the tree's
    // own notification back into this method, but by then selection and feature agree, so it goes
    // no deeper.
    if (feature && (!selected || selected->GetFeature() != feature))
        if (CFeatureTreeCtrlItem* item = tree_.FindItem(feature)) tree_.SelectItem(item);
    if (!feature) {
        // Leaving the tree by Next or Back: the box's text goes to the feature it was shown for.
        if (nm->oldFeature && !nm->oldFeature->directory.empty() && !nm->oldFeature->directoryBrowseDisabled) {
            BeginWaitCursor();
            GiveDirectoryTo(nm->oldFeature);
            EndWaitCursor();
        }
        // The page's texts stay as they are, since the page is about to be left.
        return;
    }
    ShowFeature(feature);
}

void COrlaInstallerDlg::ShowFeature(CFeature* feature)
{
    debugFeature_ = feature;
    if (debug_) debug_->ShowFeature(feature);
    if (ui::Window* description = GetDlgItem(kDescriptionId)) description->SetWindowText(feature->description);
    UpdateActionText(feature);
    if (ui::Window* label = GetDlgItem(kDirectoryLabelId)) label->SetWindowText(TreePageWithTitle(PageString(279), feature->title));
    UpdateDirectoryBox(feature);
    auto* selected = static_cast<CFeatureTreeCtrlItem*>(tree_.GetSelectedItem());
    // Follows the tree's selection rather than the argument when there is one. The focus and
    // browse handlers validate against this feature, so it must match what the box shows.
    shownFeature_ = selected ? selected->GetFeature() : feature;
    // Has to come before the repaint, because OnPaintExtra only copies the finished picture.
    BuildActionPicture(feature);
    if (Widget()) {
        Widget()->update(GetActionPictureRect());
        // repaint draws at once, whereas update alone would wait for the event loop.
        Widget()->repaint(GetActionPictureRect());
    }
}

// Fills the box for the feature and decides whether its path may be edited. The path is editable
// if the feature has a directory, browsing is not disabled for it and, outside generation, its
// product is not installed yet or it is an absent fake feature of kind 1.
void COrlaInstallerDlg::UpdateDirectoryBox(CFeature* feature)
{
    const bool generating = IsSpecFileGenerationMode();
    std::wstring path;
    bool hasDirectory = feature->GetDirectoryPath(path);
    if (generating && !feature->directory.empty()) hasDirectory = true;
    // The answer typed for the feature earlier in this run, which asking the session for the path replaced.
    if (const auto typed = specDirectories_.find(feature); generating && typed != specDirectories_.end()) {
        path = typed->second;
        feature->directoryValue = path;
    }
    directoryBox_.SetPath(hasDirectory || generating ? path : std::wstring());
    EnableWindow(directoryBox_.GetSafeHwnd(), TRUE);
    bool editable = hasDirectory && !feature->directoryBrowseDisabled;
    if (editable && !generating) {
        // A feature without a part counts as state 5, which is neither -1 nor 1, so only the
        // fake-feature exception below can make its path editable.
        const INSTALLSTATE product = feature->part ? MsiQueryProductStateW(feature->part->productCode.c_str())
                                                   : static_cast<INSTALLSTATE>(5);
        const bool productOpen = product == -1 || product == 1;
        const bool fakeAbsent = feature->IsFakeFeature(1) && feature->GetInstalledState() == 2;
        editable = !feature->IsUnavailable() && (productOpen || fakeAbsent);
    }
    // A path that may not be changed is shown read-only rather than disabled, so it can still be
    // selected and copied.
    directoryBox_.SendMessage(EM_SETREADONLY, editable ? FALSE : TRUE, 0);
    EnableWindow(GetDlgItem(kBrowseId)->GetSafeHwnd(), editable ? TRUE : FALSE);
    // Read back from the box instead of taken from path, so that later comparisons are made with
    // the text as the box holds it.
    storedDirectory_ = directoryBox_.GetWindowText();
}

// Returns the string id of the sentence for the feature, or 0 for none. A linked distribution is
// asked first, by its selected alternative, so neither availability nor generation affects its
// text.
UINT COrlaInstallerDlg::ChooseActionText(CFeature& feature, bool generating)
{
    if (feature.IsFakeFeature(2)) {
        switch (SelectedAlternativeType(feature)) {
        case 0: return 260;
        case 1: return 263;
        case 2: return 262;
        case 3: return 261;
        default: return 0;
        }
    }
    if (feature.IsUnavailable()) return 226;
    if (generating) {
        switch (feature.specFileOutputState) {
        case 2: return 7;
        case 3: return 286;
        case -7: return 8;
        default: return 0;
        }
    }
    const int action = feature.GetActionState();
    // The table has four columns, so any other action, a negative one included, has to be stopped
    // before it is used as an index.
    if (action < 1 || action > 4) return 0;
    // Rows go by installed state, columns by action 1 to 4. Installed 3 with action 2 is row 1,
    // column 1, which gives 214; installed 2 with action 3 is row 0, column 2, which gives 203.
    static constexpr UINT kByInstalled[4][4] = {
        {201, 226, 203, 202},  // absent
        {215, 214, 217, 216},  // local
        {211, 210, 213, 212},  // source
        {206, 205, 208, 207},  // any other
    };
    int row = 3;
    switch (feature.GetInstalledState()) {
    case 2: row = 0; break;
    case 3: row = 1; break;
    case 4: row = 2; break;
    default: break;
    }
    return kByInstalled[row][action - 1];
}

void COrlaInstallerDlg::UpdateActionText(CFeature* feature)
{
    const UINT id = ChooseActionText(*feature, IsSpecFileGenerationMode());
    // An id of 0 empties the line; otherwise the sentence of the feature shown before would stay.
    if (ui::Window* action = GetDlgItem(kActionTextId)) action->SetWindowText(id ? PageString(id) : std::wstring());
}

// Fills either icon, or single, or the pair from and to, and leaves the rest at their defaults, so
// BuildActionPicture can test them one after the other. An alternative of unknown type leaves the
// picture blank.
COrlaInstallerDlg::ActionPicture COrlaInstallerDlg::ChooseActionPicture(CFeature& feature, bool generating)
{
    ActionPicture picture;
    if (feature.IsFakeFeature(2)) {
        switch (SelectedAlternativeType(feature)) {
        case 0: picture.single = 230; break;
        case 1: picture.icon = 236; break;
        case 2: picture.icon = 237; break;
        case 3: picture.icon = 503; break;
        default: break;
        }
        return picture;
    }
    if (generating) {
        switch (feature.specFileOutputState) {
        case 2: picture.single = 228; break;
        case 5: picture.single = 298; break;
        case -7: picture.single = 230; break;
        default: picture.single = 227; break;
        }
        return picture;
    }
    int reason = 0;
    if (feature.IsUnavailable(&reason)) {
        // Reason 1 shows the disk with the green tick, every other reason the disk with the red
        // cross.
        picture.single = reason == 1 ? 257 : 230;
        return picture;
    }
    const int installed = feature.GetInstalledState();
    const int action = feature.GetActionState();
    // Nothing will change, so one picture says it all: 3 and 3 gives the plain disk 227, while 2
    // and 2 gives the crossed disk 230.
    if (installed == action) {
        switch (action) {
        case 1: picture.single = 229; break;
        case 2:
        case -1: picture.single = 230; break;
        case 4: picture.single = 225; break;
        default: picture.single = 227; break;
        }
        return picture;
    }
    // A change is drawn as before, arrow, after: installed 3 with action 4 becomes 227, the arrow
    // and 225.
    picture.from = FromPicture(installed);
    picture.to = ToPicture(action);
    return picture;
}

void COrlaInstallerDlg::BuildActionPicture(CFeature* feature)
{
    picture_ = ui::Bitmap::Colour(kPictureWidth, kPictureHeight);
    ui::DC dc;
    dc.SelectBitmap(&picture_);
    const RECT all{0, 0, kPictureWidth, kPictureHeight};
    // Filled with the dialog's face colour, so the parts the pictures leave out blend with the
    // page. Without a feature this blank is the whole result.
    dc.FillSolidRect(all, ui::SysColor(COLOR_3DFACE));
    if (!feature) return;
    const ActionPicture picture = ChooseActionPicture(*feature, IsSpecFileGenerationMode());
    if (picture.icon) {
        if (auto* icon = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(picture.icon), IMAGE_ICON, 32, 32, 0))) {
            // 46 for the 32 wide icon and 37 for the 50 wide picture both put the middle at 62,
            // the centre of the 125 pixels a three-part picture takes (75 + 50).
            DrawIconEx(dc.GetSafeHdc(), 46, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
            // The icon was loaded without LR_SHARED, so it belongs to this method and would leak
            // at every selection.
            DestroyIcon(icon);
        }
    } else if (picture.single) {
        ActionBitmap(picture.single).DrawTransparent(dc, 37, 0);
    } else if (picture.from) {
        ActionBitmap(picture.from).DrawTransparent(dc, 0, 0);
        // The arrow's tip at 24 lands on 74, just short of 75, where the to-picture starts. That
        // one is drawn last and covers only the empty half of the arrow's picture.
        ActionBitmap(231).DrawTransparent(dc, 50, 0);
        ActionBitmap(picture.to).DrawTransparent(dc, 75, 0);
    }
}

// Centres the picture under the description and halfway down the gap to the action text. With the
// description ending at 100, the action text at 160 and a height of 32, the top is 100 + (160 -
// 100 - 32) / 2 = 114. Empty when either control is missing.
QRect COrlaInstallerDlg::GetActionPictureRect() const
{
    ui::Window* description = GetDlgItem(kDescriptionId);
    ui::Window* action = GetDlgItem(kActionTextId);
    if (!description || !action || !description->Widget() || !action->Widget()) return {};
    const QRect d = description->Widget()->geometry();
    const QRect a = action->Widget()->geometry();
    const int left = d.left() + (d.width() - kPictureWidth) / 2;
    const int bottom = d.top() + d.height();
    const int top = bottom + (a.top() - bottom - kPictureHeight) / 2;
    return QRect(left, top, kPictureWidth, kPictureHeight);
}

void COrlaInstallerDlg::OnPaintExtra(QPainter& dc)
{
    if (picture_.IsNull()) return;
    dc.drawImage(GetActionPictureRect().topLeft(), picture_.Image());
}

void COrlaInstallerDlg::OnFeatureStateChanged(NMHDR* header, LRESULT* result)
{
    // The sender's own structure is written to below, so it must not be constant or count on
    // newFeature staying null.
    auto* nm = reinterpret_cast<NMFEATURETREE*>(header);
    // The changed feature rides as the old one; it is shown as if it had just been selected.
    nm->newFeature = nm->oldFeature;
    OnFeatureSelChanged(header, result);
    if (CDistribution* distribution = PageDistribution()) distribution->SetSelectionChanged();
}

// Lets a state change arrive as a message: wParam is the notification, lParam a cell for the
// result, and either may be null. Both are pointers into the sender's memory, so the message has
// to be sent, not posted.
LRESULT COrlaInstallerDlg::OnFeatureStateChangedMessage(WPARAM wParam, LPARAM lParam)
{
    auto* nm = reinterpret_cast<NMFEATURETREE*>(wParam);
    auto* cell = reinterpret_cast<LRESULT*>(lParam);
    LRESULT result = 0;
    if (nm) OnFeatureStateChanged(&nm->hdr, &result);
    if (cell) *cell = result;
    return result;
}

void COrlaInstallerDlg::OnBrowse()
{
    std::wstring chosen;
    {
        // The inner block limits the code page switch to the folder dialog; the path handling
        // after it runs under the previous one again.
        ThreadMultibyteCodePage codePage(KovoToolbox::GetAnsiCodePageForLocale(GetUserDefaultLCID()));
        const std::wstring start = directoryBox_.GetWindowText();
        CBrowseForFolderDlg dialog(this);
        dialog.SetTexts(PageString(255), PageString(256), PageString(258), PageString(257));
        // Cancelling falls back to the text the box had, so the steps below work on a path either
        // way.
        if (!dialog.Browse(start, chosen)) chosen = start;
    }
    AddTrailingBackslash(chosen);
    directoryBox_.SetPath(chosen);
    // Nothing is validated when no feature is shown or the path has not changed.
    if (!tree_.GetSelectedItem() || !shownFeature_ || chosen == storedDirectory_) return;
    BeginWaitCursor();
    // The feature does not get the path yet; that happens when it is left. Only an accepted path
    // becomes the new storedDirectory_, so a refused one can still be compared with the last good
    // one.
    if (directoryBox_.ValidatePath(shownFeature_->directory.c_str(), storedDirectory_, FrameCaption(), false, false))
        storedDirectory_ = directoryBox_.GetWindowText();
    EndWaitCursor();
}

void COrlaInstallerDlg::OnDirectoryKillFocus()
{
    // An empty storedDirectory_ means there was no path to compare with, and during LeaveFeature
    // the text is already being checked there.
    if (storedDirectory_.empty() || !shownFeature_ || checkingSelection_) return;
    BeginWaitCursor();
    if (directoryBox_.ValidatePath(shownFeature_->directory.c_str(), storedDirectory_, FrameCaption(), false, false)) {
        const std::wstring text = directoryBox_.GetWindowText();
        if (text != storedDirectory_) storedDirectory_ = text;
    }
    EndWaitCursor();
}

void COrlaInstallerDlg::OnExtraButton(UINT commandId)
{
    // The test for 0 is needed because 0 stands for a button that was not added, and a command of
    // 0 would otherwise match it.
    if (commandId != 0 && commandId == diskCostButton_) {
        CDiskCostDlg dialog(this, kPage, PageDistribution(), false);
        dialog.DoModal();
        return;
    }
    if (commandId != 0 && commandId == restoreButton_) {
        RestoreFeatureDefaults();
        return;
    }
    CNestedInstallerDialog::OnExtraButton(commandId);
}

void COrlaInstallerDlg::RestoreFeatureDefaults()
{
    // Nothing between here and RestoreControls returns early, so the controls are given back on
    // every normal path.
    DisableControls();
    if (CDistribution* distribution = PageDistribution()) {
        // The install level handed over is the one already in force, so the level itself stays the
        // same.
        if (IsSpecFileGenerationMode())
            distribution->ResetSpecFileFeatureStates();
        else
            distribution->SetInstallLevel(distribution->GetInstallLevel(), false, false);
    }
    auto* selected = static_cast<CFeatureTreeCtrlItem*>(tree_.GetSelectedItem());
    auto* first = static_cast<CFeatureTreeCtrlItem*>(tree_.GetFirstVisibleItem());
    // The first visible item matters because OnActivatePage is going to select it below.
    if (selected && first && selected->GetFeature() == first->GetFeature()) {
        // The selection will not move, so nothing else would renew what the page shows of it.
        NMFEATURETREE nm{{tree_.GetSafeHwnd(), static_cast<UINT_PTR>(kTreeId), FTN_STATECHANGED}, first->GetFeature(), nullptr};
        LRESULT result = 0;
        SendMessage(kFeatureStateChangedMessage, reinterpret_cast<WPARAM>(&nm), reinterpret_cast<LPARAM>(&result));
    }
    OnActivatePage();
    RestoreControls();
}

// Remembers which buttons were enabled and then disables them. Calls have to alternate with
// RestoreControls: a second call in a row would record the disabled state and lose the real one.
void COrlaInstallerDlg::DisableControls()
{
    EnableNavigationButtons(false);
    CTopDialog* frame = GetTopDialog();
    savedDiskCost_ = frame && diskCostButton_ && frame->IsButtonEnabled(static_cast<int>(diskCostButton_));
    savedRestore_ = frame && restoreButton_ && frame->IsButtonEnabled(static_cast<int>(restoreButton_));
    savedBrowse_ = IsWindowEnabled(GetDlgItem(kBrowseId)->GetSafeHwnd()) != FALSE;
    if (frame && diskCostButton_) frame->EnableButton(static_cast<int>(diskCostButton_), false);
    if (frame && restoreButton_) frame->EnableButton(static_cast<int>(restoreButton_), false);
    EnableWindow(GetDlgItem(kBrowseId)->GetSafeHwnd(), FALSE);
}

void COrlaInstallerDlg::RestoreControls()
{
    // The navigation buttons come back enabled in any case; only the other three have a remembered
    // state.
    EnableNavigationButtons(true);
    CTopDialog* frame = GetTopDialog();
    if (frame && diskCostButton_) frame->EnableButton(static_cast<int>(diskCostButton_), savedDiskCost_);
    if (frame && restoreButton_) frame->EnableButton(static_cast<int>(restoreButton_), savedRestore_);
    EnableWindow(GetDlgItem(kBrowseId)->GetSafeHwnd(), savedBrowse_ ? TRUE : FALSE);
}

void COrlaInstallerDlg::ShowFeatureDebugDialog()
{
    // Created at the first request and then kept, with ShowFeature passing it each newly shown
    // feature. If creation fails, the half-made window and the object are removed, so the next
    // request starts afresh.
    if (!debug_) {
        debug_ = std::make_unique<CFeatureDebugDlg>(this, PageDistribution());
        if (!debug_->Create()) {
            if (debug_->GetSafeHwnd()) debug_->DestroyWindow();
            debug_.reset();
            return;
        }
    }
    if (shownFeature_) debug_->ShowFeature(shownFeature_);
    ShowWindow(debug_->GetSafeHwnd(), SW_SHOW);
}

void COrlaInstallerDlg::ToggleHiddenFeatures() { tree_.SetShowHidden(!tree_.GetShowHidden()); }

void COrlaInstallerDlg::ShowDependentFeatures()
{
    // Null when the window could not be created in OnInitDialog. With nothing selected the dialog
    // is given a null feature.
    if (!dependents_) return;
    auto* selected = static_cast<CFeatureTreeCtrlItem*>(tree_.GetSelectedItem());
    dependents_->ShowFeature(selected ? selected->GetFeature() : nullptr);
    ShowWindow(dependents_->GetSafeHwnd(), SW_SHOW);
}

void COrlaInstallerDlg::ShowBrokenDependencies()
{
    if (!brokenDependencies_) return;
    auto* selected = static_cast<CFeatureTreeCtrlItem*>(tree_.GetSelectedItem());
    brokenDependencies_->ShowFeature(selected ? selected->GetFeature() : nullptr);
    ShowWindow(brokenDependencies_->GetSafeHwnd(), SW_SHOW);
}

// Starts from every feature that may not be absent and lets LockAbsent carry the ban on to what
// those features need. Clearing the set first matters, as a feature still in it would be passed
// over.
void COrlaInstallerDlg::InitAbsentLocks()
{
    absentLocked_.clear();
    CDistribution* distribution = PageDistribution();
    CFeatureTree* tree = distribution ? distribution->GetFeatureTree() : nullptr;
    if (!tree) return;
    for (CFeature* f = tree->GetNext(nullptr); f; f = tree->GetNext(f))
        if (!f->IsAbsentAllowed()) LockAbsent(f);
}

void COrlaInstallerDlg::LockAbsent(CFeature* feature)
{
    // A worklist instead of recursion: dependency chains may be long and may loop.
    std::vector<CFeature*> pending{feature};
    while (!pending.empty()) {
        CFeature* f = pending.back();
        pending.pop_back();
        // The set doubles as the visited list. If A depends on B and B on A, then A is locked, B
        // is locked, and the second A is dropped here. The null parent of a top-level feature ends
        // here too.
        if (!f || !absentLocked_.insert(f).second) continue;
        f->DisallowAbsent();
        // A feature that has to be present needs its parent present as well, and so on up to the
        // top.
        pending.push_back(f->GetParent());
        // Fake features of kind 3 pass the lock to their parent but not to their dependencies.
        if (f->IsFakeFeature(3)) continue;
        for (auto it = f->SelectedDependenciesBegin(); it != f->SelectedDependenciesEnd(); ++it) pending.push_back(it->feature);
    }
}
