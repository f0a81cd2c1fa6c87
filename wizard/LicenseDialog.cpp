/*
 * Decides which licence texts apply, shows them and lets Next through only once they are accepted.
 * ShouldShow has to run before the page appears: it fills current_ and keeps the former list in
 * previous_, and WindowProc compares the two on WM_SHOWWINDOW to decide on a Rebuild. The radio
 * buttons and the tabs then work on choice_ and currentTab_, where a tab's index is also the
 * licence's index in current_. On leaving, OnNext may store the checksums of the listed texts in
 * the distribution.
 */
#include "wizard/LicenseDialog.h"

#include "app/OrlaInstallerApp.h"
#include "config/DistributionInfo.h"
#include "config/LinkedDistributionInfo.h"
#include "engine/Distribution.h"
#include "engine/Part.h"
#include "engine/Patch.h"
#include "platform/ui/controls.h"
#include "platform/ui/rich_edit_types.h"
#include "platform/ui/tab_control.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_box.h"
#include "platform/win32/profile.h"
#include "platform/win32/regular_file.h"
#include "toolbox/KovoChecksum.h"
#include "wizard/PageServices.h"
#include "wizard/TopDialog.h"

#include <QWidget>

#include <algorithm>

namespace {

constexpr int kLicenseTextLimit = 300000;
// Retry answers to "Cannot open file" before the page gives up on the text.
constexpr int kLicenseOpenBoxes = 10;

// Writes nothing when there is no application object.
void LicenceLog(const std::wstring& line)
{
    if (COrlaInstallerApp* app = GetOrlaApp()) app->GetLog(2, 0) << line << std::flush;
}

// The callback of EM_STREAMIN, with the open file handle as its cookie. The control calls it again
// and again until it reports 0 bytes, which is the end of the file, or returns a value other than
// 0, which stops the streaming as an error.
DWORD ReadLicenseBlock(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* read)
{
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(cookie), buffer, static_cast<DWORD>(size), &got, nullptr)) {
        *read = 0;
        return GetLastError();
    }
    *read = static_cast<LONG>(got);
    return 0;
}

bool NamesLicense(const std::vector<std::wstring>& names, const std::wstring& key)
{
    return std::find(names.begin(), names.end(), key) != names.end();
}

// Replaces the first %1 only: with the title "A", "%1 and %1" becomes "A and %1". A text without
// the mark comes back unchanged.
std::wstring WithTitle(std::wstring text, const std::wstring& title)
{
    const size_t at = text.find(L"%1");
    if (at != std::wstring::npos) text.replace(at, 2, title);
    return text;
}

}  // namespace

UI_BEGIN_MESSAGE_MAP(CLicenseDialog, CNestedInstallerDialog)
    ui::OnCommand<&ThisClass::OnAccept>(CLicenseDialog::kAccept),
    ui::OnCommand<&ThisClass::OnDecline>(CLicenseDialog::kDecline),
    ui::OnNotify<&ThisClass::OnTabChanged>(CLicenseDialog::kTabs, ui::TCN_SELCHANGE),
UI_END_MESSAGE_MAP()

CLicenseDialog::~CLicenseDialog()
{
    // The window goes while the tab control it holds is still here.
    if (GetSafeHwnd()) DestroyWindow();
}

// Null when the page has no record or one of another type, so callers must check the result.
CConfigInfo::LicenseDialogInfo* CLicenseDialog::Record() const
{
    return dynamic_cast<CConfigInfo::LicenseDialogInfo*>(GetDialogInfo());
}

// When this is true, ShouldShow takes each candidate without asking parts or patches, and
// WindowProc rebuilds the page at each showing but leaves the user's choice alone. Without a
// distribution it is false.
bool CLicenseDialog::AllLicensesApply() const
{
    CDistribution* distribution = PageDistribution();
    return distribution && distribution->HasNoLicenseAgreementTable();
}

// The old list is put aside before the new one is built, even if the page then stays hidden. The
// page is skipped when there is no record, no distribution or no licence that applies.
bool CLicenseDialog::ShouldShow()
{
    previous_ = current_;
    current_.clear();
    CConfigInfo::LicenseDialogInfo* record = Record();
    CDistribution* distribution = PageDistribution();
    if (!record || !distribution) return false;
    const auto& candidates = GetDialogState() == 12 ? record->GetSeparateLicenses() : record->GetSharedLicenses();
    const bool all = AllLicensesApply();
    // A licence applies as soon as one part that will install, or one patch that should apply,
    // lists its name. With candidates A and B, and only B named by such a part, current_ becomes
    // {B}. The candidates' order is kept and becomes the order of the tabs.
    for (CConfigInfo::LicenseInfo* licence : candidates) {
        if (all) {
            current_.push_back(licence);
            continue;
        }
        const std::wstring& key = licence->GetName();
        bool required = false;
        for (size_t i = 0; i < distribution->GetPartCount() && !required; ++i) {
            CPart* part = distribution->GetPart(i);
            required = NamesLicense(part->eulas, key) && part->WillInstall();
        }
        for (size_t i = 0; i < distribution->GetPatchCount() && !required; ++i) {
            CPatch* patch = distribution->GetPatch(i);
            required = NamesLicense(patch->eulas, key) && patch->ShouldApply();
        }
        if (required) current_.push_back(licence);
    }
    return !current_.empty();
}

BOOL CLicenseDialog::OnInitDialog()
{
    // Rebuild and LoadLicenseText use text_ without a check, so it must be set before the page is
    // first shown.
    text_ = GetDlgItem(kText);
    CNestedInstallerDialog::OnInitDialog();
    if (ui::Window* decline = GetDlgItem(kDecline))
        SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(decline->GetSafeHwnd()), TRUE);
    if (ui::Window* note = GetDlgItem(kBetaNote)) {
        QPalette palette = note->Widget()->palette();
        palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
        note->Widget()->setPalette(palette);
    }
    // FALSE tells the dialog manager that the focus has been set here and must not be moved to the
    // first control.
    return FALSE;
}

// Anything but a checked accept button is saved as 1, decline, so a group with no answer never
// counts as acceptance. If either button is missing, choice_ stays as it was.
void CLicenseDialog::DoDataExchange(ui::DataExchange& dx)
{
    ui::Window* accept = GetDlgItem(kAccept);
    ui::Window* decline = GetDlgItem(kDecline);
    if (!accept || !decline) return;
    if (dx.Saving()) {
        choice_ = accept->SendMessage(BM_GETCHECK) == BST_CHECKED ? 0 : 1;
    } else {
        accept->SendMessage(BM_SETCHECK, choice_ == 0 ? BST_CHECKED : 0);
        decline->SendMessage(BM_SETCHECK, choice_ == 1 ? BST_CHECKED : 0);
    }
}

// Next follows the stored choice, so coming back to a page that was accepted finds it enabled.
void CLicenseDialog::ResetNavigationButtons() { EnableNext(choice_ == 0); }

LRESULT CLicenseDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_SHOWWINDOW || !wParam) return CNestedInstallerDialog::WindowProc(message, wParam, lParam);
    const LRESULT result = CNestedInstallerDialog::WindowProc(message, wParam, lParam);
    const bool all = AllLicensesApply();
    // An unchanged list keeps the text, the tab and the answer when the user returns to the page.
    // If the list grows from {A} to {A, B}, the earlier answer did not cover B, so the page is
    // rebuilt and set back to decline. At the first showing previous_ is empty, and any licence
    // counts as a change.
    if (all || current_ != previous_) {
        Rebuild();
        if (!all) {
            choice_ = 1;
            GetDlgItem(kAccept)->SendMessage(BM_SETCHECK, 0);
            GetDlgItem(kDecline)->SendMessage(BM_SETCHECK, BST_CHECKED);
            ResetNavigationButtons();
        }
    }
    // The focus goes to the button that matches the choice, so that the keyboard starts on the
    // current answer.
    ui::Window* focus = GetDlgItem(choice_ == 1 ? kDecline : kAccept);
    if (focus) SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focus->GetSafeHwnd()), TRUE);
    return result;
}

// Brings the controls in line with current_: the first licence's text is loaded, then the page
// takes its plain form for fewer than two licences or its tabbed form for more. It can run many
// times, so each form also undoes what the other left behind.
void CLicenseDialog::Rebuild()
{
    if (!current_.empty()) {
        UpdateRequiredByText(current_.front()->IsThirdParty());
        LoadLicenseText(current_.front()->GetTextFile());
        currentTab_ = 0;
    }
    CConfigInfo* config = PageConfig();
    if (config && config->GetDistributionInfo() && config->GetDistributionInfo()->IsBeta()) {
        ui::Window* note = GetDlgItem(kBetaNote);
        ShowWindow(note->GetSafeHwnd(), SW_SHOW);
        QFont bold = note->Widget()->font();
        bold.setBold(true);
        note->Widget()->setFont(bold);
    }
    if (current_.size() < 2) {
        GetDlgItem(kAccept)->SetWindowText(PageString(287));
        GetDlgItem(kDecline)->SetWindowText(PageString(294));
        // The text gets back the place it had before the tabs shrank it. Without earlier tabs
        // savedRect_ holds nothing useful, hence the test.
        if (tabsPlaced_) {
            text_->Widget()->setGeometry(savedRect_);
            ShowWindow(text_->GetSafeHwnd(), SW_SHOW);
        }
        // The window is destroyed before the object that wraps it is released.
        if (tabs_) tabs_->DestroyWindow();
        tabs_.reset();
        tabsPlaced_ = false;
        return;
    }
    GetDlgItem(kAccept)->SetWindowText(PageStringFormatted(153, static_cast<int>(current_.size())));
    GetDlgItem(kDecline)->SetWindowText(PageString(154));
    // Measured only while the text has its full size. With tabs in place its geometry is already
    // the smaller display area, and saving that would shrink the text a little more at each
    // rebuild.
    if (!tabsPlaced_) savedRect_ = text_->Widget()->geometry();
    if (tabs_) tabs_->DestroyWindow();
    tabs_ = ui::CreateControl({this, Widget(), L"SysTabControl32", L"", 0, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, kTabs,
                               savedRect_});
    MarkWindowScaled(tabs_->GetSafeHwnd());
    tabs_->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(ApplicationDialogFont()), TRUE);
    // Tab i stands for current_[i], and OnTabChanged relies on that. The caption is a local copy
    // because the item takes a writable pointer.
    for (size_t i = 0; i < current_.size(); ++i) {
        std::wstring caption = current_[i]->GetText();
        ui::TCITEMW item{ui::TCIF_TEXT, 0, 0, caption.data(), 0, 0, 0};
        tabs_->SendMessage(ui::TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    // The text lies on the tabs' display area, above the tab control.
    RECT area{savedRect_.left(), savedRect_.top(), savedRect_.left() + savedRect_.width(),
              savedRect_.top() + savedRect_.height()};
    // FALSE asks for the display area that belongs to a tab control of the given rectangle. The
    // rectangle was built from left plus width because QRect::right() is one less: left 10 and
    // width 100 give 110, not 109.
    tabs_->SendMessage(ui::TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    text_->Widget()->setGeometry(area.left, area.top, area.right - area.left, area.bottom - area.top);
    text_->Widget()->raise();
    ShowWindow(text_->GetSafeHwnd(), SW_SHOW);
    tabsPlaced_ = true;
}

// Tries to open the file until it succeeds, the user confirms the cancel or the number of boxes
// runs out. The last two ways end the wizard.
void CLicenseDialog::LoadLicenseText(const std::wstring& file)
{
    for (int box = 1;; ++box) {
        // A FIFO or a device would block the open or never end the read: only a regular file is a licence text.
        HANDLE handle = win32::IsRegularFile(file.c_str())
                            ? CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr)
                            : INVALID_HANDLE_VALUE;
        if (handle != INVALID_HANDLE_VALUE) {
            // The control reads no more of the file than the limit can show.
            text_->SendMessage(EM_EXLIMITTEXT, 0, kLicenseTextLimit);
            EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(handle), 0, &ReadLicenseBlock};
            text_->SendMessage(EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
            CloseHandle(handle);
            // The caret at the end of a long text would pull the view there again as the text is laid out.
            text_->SendMessage(EM_SETSEL, 0, 0);
            const LRESULT first = text_->SendMessage(EM_GETFIRSTVISIBLELINE);
            text_->SendMessage(EM_LINESCROLL, 0, -first);
            return;
        }
        const std::wstring message = WithTitle(PageString(505), file);
        const int answer = MessageBoxW(GetSafeHwnd(), message.c_str(), PageString(5002).c_str(),
                                       MB_RETRYCANCEL | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
        // An answer other than Retry still needs confirming. If the user takes the cancel back,
        // the loop goes on as if Retry had been chosen, and the box counts towards the limit.
        if (answer != IDRETRY && ConfirmCancel()) {
            if (GetTopDialog()) GetTopDialog()->FinishWizard(1602);
            return;
        }
        if (box >= kLicenseOpenBoxes) {
            // Nobody answers these boxes (a run without a window gives each its default, Retry): the text cannot
            // be shown, so it cannot be accepted either.
            LicenceLog(L"Error: the licence text " + file + L" could not be opened after " +
                       std::to_wstring(kLicenseOpenBoxes) + L" tries; the installation ends.");
            if (GetTopDialog()) GetTopDialog()->FinishWizard(1602);
            return;
        }
    }
}

// The line is emptied for the section "License", when the record switches the text off, or without
// a record. Otherwise the third-party flag picks the wording and the distribution's title fills
// its mark, as an empty string if there is none.
void CLicenseDialog::UpdateRequiredByText(bool thirdParty)
{
    CConfigInfo::LicenseDialogInfo* record = Record();
    ui::Window* line = GetDlgItem(kRequiredBy);
    if (!line) return;
    if (!record || record->GetSectionName() == L"License" || record->IsTextRequiredDisabled()) {
        line->SetWindowText(L"");
        return;
    }
    CConfigInfo* config = PageConfig();
    const std::wstring title =
        config && config->GetDistributionInfo() ? config->GetDistributionInfo()->GetTitle() : std::wstring();
    line->SetWindowText(WithTitle(PageString(thirdParty ? 51806 : 51805), title));
}

void CLicenseDialog::OnAccept()
{
    // A click notice that arrives while the page is not visible changes neither the choice nor the
    // Next button; OnDecline has the same guard.
    if (!Widget() || !Widget()->isVisible()) return;
    choice_ = 0;
    EnableNext(true);
}

void CLicenseDialog::OnDecline()
{
    if (!Widget() || !Widget()->isVisible()) return;
    choice_ = 1;
    EnableNext(false);
}

void CLicenseDialog::OnTabChanged(NMHDR*, LRESULT*)
{
    const int selected = static_cast<int>(tabs_ ? tabs_->SendMessage(ui::TCM_GETCURSEL) : -1);
    // Choosing the current tab again does not reload the text, so the reader keeps the place in
    // it. The value is -1 without a tab control or a selection and must be ruled out before the
    // cast to size_t.
    if (selected != currentTab_ && selected >= 0 && static_cast<size_t>(selected) < current_.size()) {
        currentTab_ = selected;
        LoadLicenseText(current_[static_cast<size_t>(selected)]->GetTextFile());
        UpdateRequiredByText(current_[static_cast<size_t>(selected)]->IsThirdParty());
    }
    if (Widget()) Widget()->update();
}

// The page is never held back here. Checksums are recorded only if at least one linked
// distribution will install.
bool CLicenseDialog::OnNext()
{
    CConfigInfo* config = PageConfig();
    CConfigInfo::LinkedDistributionInfo* linked = config ? config->GetLinkedDistributionInfo() : nullptr;
    bool anyLinked = false;
    if (linked)
        for (const auto& [section, record] : linked->GetLinkedDistributions()) anyLinked = anyLinked || record.WillInstall();
    if (anyLinked) RecordChecksums();
    return true;
}

// Looks up the checksums already stored in the file that the identification file names; the
// licence texts themselves are not hashed here. Without such a name nothing is recorded.
void CLicenseDialog::RecordChecksums()
{
    CConfigInfo* config = PageConfig();
    CDistribution* distribution = PageDistribution();
    if (!config || !config->GetDistributionInfo() || !distribution) return;
    std::wstring idFile;
    config->GetDistributionInfo()->GetIdFileFullPath(idFile);
    wchar_t name[MAX_PATH + 1] = {};
    GetPrivateProfileStringW(L"Volume Id", L"MD5ChecksumFile", L"", name, MAX_PATH, idFile.c_str());
    if (name[0] == L'\0') return;
    try {
        // The checksum file lies beside the identification file: the last component is taken off
        // and the configured name is put in its place.
        KovoToolbox::StrictPath checksumFile(idFile.c_str(), KovoToolbox::kStrictPathFile);
        checksumFile.GetParentDirectory();
        checksumFile.Append(name, KovoToolbox::kStrictPathFile);
        KovoToolbox::KovoChecksum checksums;
        checksums.LoadChecksumFile(checksumFile);
        auto& map = distribution->GetAcceptedLicensesForLinked();
        // State 11 starts the list afresh, while the other states add to what is there.
        if (GetDialogState() == 11) map.clear();
        const KovoToolbox::StrictPath root(config->GetRootPath().GetString(), KovoToolbox::kStrictPathDirectory);
        for (CConfigInfo::LicenseInfo* licence : current_) {
            const std::wstring file = licence->GetTextFile();
            if (file.empty()) continue;
            KovoToolbox::StrictPath relative;
            // Stored checksums are looked up by the path relative to the distribution's root, so
            // the full path has to be shortened first. A text without a stored checksum gets no
            // entry.
            KovoToolbox::StrictPath(file.c_str(), KovoToolbox::kStrictPathFile).GetRelativePath(root, relative);
            std::wstring md5;
            if (checksums.GetStoredChecksum(relative, md5)) map.emplace(licence->GetName(), md5);
        }
    } catch (const std::exception&) {
        // An identification or checksum file that cannot be read records nothing.
    }
}
