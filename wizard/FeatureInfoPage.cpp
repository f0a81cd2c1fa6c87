/*
 * Shows the extra information attached to features on an early or a late wizard page, and on the
 * late page also the notification opt-in. FillRows() fetches the rows and puts them in tree order,
 * and CollectRows() keeps only the fatal ones if there are any. OnActivatePage() writes whatever
 * rows_ holds at that moment and then marks it as displayed in the merged database, so
 * ShouldShow() or PrepareToShow() must have filled rows_ before. The fatal flag steers the
 * subtitle and the Next button. When a spec file is generated, the page records answers for that
 * file instead of showing rows.
 */
#include "wizard/FeatureInfoPage.h"

#include "app/OrlaInstallerApp.h"
#include "config/ConfigLog.h"
#include "config/PartInfo.h"
#include "config/PhoneHomeInfo.h"
#include "engine/Distribution.h"
#include "feature/Feature.h"
#include "msi/InstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/ui/rich_edit.h"
#include "platform/ui/rich_edit_window.h"
#include "platform/ui/shell.h"
#include "platform/ui/user32.h"
#include "platform/win32/gdi_fonts.h"
#include "platform/win32/locale.h"
#include "platform/win32/registry.h"
#include "toolbox/GeneralUtilities.h"
#include "wizard/PageAnswers.h"
#include "wizard/PageServices.h"
#include "wizard/RichTextWriter.h"
#include "wizard/TopDialog.h"

#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <map>
#include <ostream>

namespace {

// WM_CLEAR: deletes the selection.
constexpr UINT kInfoClear = 0x0303;
constexpr int kInfoPixelsDownForPrivacy = 5;
constexpr int kInfoPixelsForHiddenText = 130;

// Text that does not start with a number, and empty text, counts as 0 and so as false, while "2"
// and "-1" count as true.
bool InfoNonZeroNumber(const std::wstring& text) { return std::wcstol(text.c_str(), nullptr, 10) != 0; }

// Only web and mail addresses leave the installer; anything else a package or server wrote is refused.
bool InfoLinkMayOpen(const std::wstring& link)
{
    // The scheme is what stands before the first colon, compared in lower case: "HTTP:" passes,
    // "file:" does not, and text without a colon is refused.
    const size_t colon = link.find(L':');
    if (colon == std::wstring::npos) return false;
    std::wstring scheme = link.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](wchar_t c) { return std::towlower(c); });
    return scheme == L"http" || scheme == L"https" || scheme == L"mailto";
}

}  // namespace

void OpenRichEditLink(HWND owner, const std::wstring& link)
{
    if (link.empty()) return;
    // ShellExecuteW starts whatever is registered for the text it gets, so the scheme check has to
    // come before it.
    if (!InfoLinkMayOpen(link)) {
        ConfigLog(16) << L"Link not opened, only web and mail addresses are: " << link << std::flush;
        return;
    }
    ShellExecuteW(owner, L"open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::wstring RichEditRangeText(ui::Window& richEdit, const CHARRANGE& range)
{
    // This also turns away a cpMax of -1, which rich edit controls use for "to the end"; callers
    // must pass real positions.
    if (range.cpMax <= range.cpMin) return {};
    // One character more than the range, because the control also writes a terminating null. The
    // range 10 to 14 needs a buffer of 5.
    std::wstring buffer(static_cast<size_t>(range.cpMax - range.cpMin) + 1, L'\0');
    TEXTRANGEW request{range, buffer.data()};
    const LRESULT length = richEdit.SendMessage(EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&request));
    // Cuts the string to the characters really copied, which drops the null. A negative result is
    // taken as empty.
    buffer.resize(static_cast<size_t>(std::max<LRESULT>(length, 0)));
    return buffer;
}

UI_BEGIN_MESSAGE_MAP(CFeatureInfoDialog, CNestedInstallerDialog)
    ui::OnNotify<&ThisClass::OnLink>(CFeatureInfoDialog::kRichEdit, EN_LINK),
UI_END_MESSAGE_MAP()

CFeatureInfoDialog::CFeatureInfoDialog(eDialogState state, CTopDialog* frame)
    : CNestedInstallerDialog(kTemplate, state, frame)
{
    CConfigInfo* config = PageConfig();
    CConfigInfo::PartInfo* merged = config ? config->GetMergedPartInfo() : nullptr;
    if (!merged) return;
    try {
        // MarkRowsDisplayed() writes to this column. TEMPORARY keeps it out of the stored
        // database, and HOLD keeps it alive in memory after the statement ends.
        merged->GetDatabase()->ExecuteQuery(L"ALTER TABLE QVExtraFeatureInfo ADD DisplayComplete SHORT TEMPORARY HOLD");
    } catch (const InstallerError&) {
        // No table, or the other page's object added the column already.
    }
}

CFeatureInfoDialog::~CFeatureInfoDialog()
{
    // The window goes while the labels it holds are still here.
    if (GetSafeHwnd()) DestroyWindow();
}

UINT CFeatureInfoDialog::GetSubtitleId()
{
    if (GetDialogState() == kEarlyPage) return 119;
    // The fatal subtitle depends on the number of rows: one row gives 122, three rows give 123.
    // CollectRows() has then already removed the rows that are not fatal.
    if (isFatal_) return rows_.size() > 1 ? 123 : 122;
    return 120;
}

bool CFeatureInfoDialog::GetTextItem(CConfigInfo::DialogInfo* info, size_t index, const LOGFONTW& defaultFont,
                                     std::wstring& text, RECT& rect, LOGFONTW& font, UINT& format, COLORREF& colour)
{
    // The base call supplies rectangle, font, format and colour for each index; only the text of
    // the first two items is replaced afterwards.
    const bool result = CNestedInstallerDialog::GetTextItem(info, index, defaultFont, text, rect, font, format, colour);
    // The title line follows the fatal state.
    if (index == 0) text = LoadPageString(GetTitleId());
    if (index == 1) text = LoadPageString(GetSubtitleId());
    return result;
}

bool CFeatureInfoDialog::GeneratingSpecFile() const
{
    COrlaInstallerApp* app = GetOrlaApp();
    return app && app->GetCmdLine().GenerateSpecFile();
}

ui::RichEditControl* CFeatureInfoDialog::Edit() const
{
    // The cast gives null for another kind of window and also before OnInitDialog() has set
    // richEdit_, so callers must check the result.
    auto* window = dynamic_cast<ui::RichEditWindow*>(richEdit_);
    return window ? window->Edit() : nullptr;
}

void CFeatureInfoDialog::FillRows()
{
    // Starting from empty makes repeated calls harmless, and it brings back rows that
    // CollectRows() removed. Without a distribution the list stays empty.
    rows_.clear();
    CDistribution* distribution = PageDistribution();
    if (!distribution) return;
    std::map<CFeature*, ExtraFeatureInfoItem> items;
    distribution->CheckExtraFeatureInfo(GetDialogState(), &items);
    // The rows follow their features through the tree.
    std::map<const CFeature*, size_t> order;
    size_t position = 0;
    for (CFeature* feature = distribution->GetFeatureTreeRoot(); feature; feature = feature->GetNextInTree())
        order.emplace(feature, position++);
    for (auto& [feature, item] : items)
        rows_.push_back({feature, item.attributes, item.condition, item.header, item.info});
    // Features that the tree walk did not reach rank behind all others: with three features at 0,
    // 1 and 2, an unknown one gets 3.
    auto rank = [&](const CFeature* feature) {
        const auto found = order.find(feature);
        return found == order.end() ? order.size() : found->second;
    };
    // The map is sorted by pointer value, an order that can change from run to run, so the rows
    // need this sort to appear the same each time.
    std::stable_sort(rows_.begin(), rows_.end(),
                     [&](const ExtraFeatureInfoRow& a, const ExtraFeatureInfoRow& b) { return rank(a.feature) < rank(b.feature); });
}

void CFeatureInfoDialog::CollectRows()
{
    // Reset first, because the early page returns at once and never treats a row as fatal.
    isFatal_ = false;
    if (GetDialogState() == kEarlyPage) return;
    // Bit 1 marks a fatal row and bit 4 one written in RTF, so attributes of 5 mean both. A single
    // fatal row is enough to remove all the others below.
    isFatal_ = std::any_of(rows_.begin(), rows_.end(), [](const ExtraFeatureInfoRow& row) { return row.attributes & 1; });
    if (isFatal_)
        rows_.erase(std::remove_if(rows_.begin(), rows_.end(),
                                   [](const ExtraFeatureInfoRow& row) { return !(row.attributes & 1); }),
                    rows_.end());
}

bool CFeatureInfoDialog::ShouldShow()
{
    FillRows();
    CollectRows();
    CConfigInfo* config = PageConfig();
    const CConfigInfo::PhoneHomeInfo* phoneHome = config ? config->GetPhoneHomeInfo() : nullptr;
    const CPageAnswers* answers = GetPageAnswers();
    // A non-empty answer overrides the configuration in both directions: "0" hides the opt-in even
    // if the configuration shows it.
    const bool optInVisible = answers && !answers->phoneHomeVisible.empty()
                                  ? InfoNonZeroNumber(answers->phoneHomeVisible)
                                  : phoneHome && phoneHome->IsPageVisible();
    // In a normal run the late page can appear for the opt-in alone, without any rows. For a spec
    // file the rows do not matter, only whether a library folder is configured.
    if (!GeneratingSpecFile()) return !rows_.empty() || (optInVisible && GetDialogState() == kLatePage);
    return phoneHome && !phoneHome->GetLibraryFolder().empty();
}

void CFeatureInfoDialog::PrepareToShow()
{
    if (GeneratingSpecFile()) return;
    FillRows();
    COrlaInstallerApp* app = GetOrlaApp();
    // Without the cache option the rows are left as FillRows() delivered them, and isFatal_ keeps
    // its earlier value.
    if (!app || !app->GetCmdLine().CacheExtraFeatureInfo()) return;
    CollectRows();
    // Removes what an earlier pass stored for this section, so the elements are not doubled.
    app->RemoveInstallCacheElements(L"featureInfo", L"source", Section());
    for (const ExtraFeatureInfoRow& row : rows_) {
        const bool rtf = (row.attributes & 4) != 0;
        COrlaInstallerApp::AttributeMap attributes;
        if (rtf) attributes[L"isRtf"] = L"true";
        attributes[L"header"] = rtf ? ExpandRtf(row.header) : FormatText(row.header);
        if (row.attributes & 1) attributes[L"isFatal"] = L"true";
        attributes[L"source"] = Section();
        const std::wstring text = rtf ? ExpandRtf(row.info) : FormatText(row.info);
        app->AddInstallCacheElement(L"featureInfo", attributes, text.c_str());
    }
    app->WriteInstallCacheFile();
    // Writing the rows to the cache counts as displaying them.
    MarkRowsDisplayed();
    // If this page will not be shown, nobody can be stopped by its disabled Next button, so a
    // fatal row ends the wizard here with 1603, the Windows Installer code for a failed
    // installation.
    if (isFatal_ && !app->ShouldShowDialog(GetDialogState(), false, false) && GetTopDialog())
        GetTopDialog()->FinishWizard(1603);
}

BOOL CFeatureInfoDialog::OnInitDialog()
{
    richEdit_ = GetDlgItem(kRichEdit);
    optIn_ = GetDlgItem(kOptIn);
    if (richEdit_) {
        richEdit_->SendMessage(EM_AUTOURLDETECT, TRUE);
        const LRESULT mask = richEdit_->SendMessage(EM_GETEVENTMASK);
        // The link flag is added to the mask already set, because replacing the mask would switch
        // off other notifications. Without ENM_LINK the control sends no EN_LINK and OnLink() is
        // not called.
        richEdit_->SendMessage(EM_SETEVENTMASK, 0, mask | ENM_LINK);
    }
    CNestedInstallerDialog::OnInitDialog();
    // This runs DoDataExchange(), which binds note_ and privacy_ to their controls. WindowProc()
    // and the layout code use both later.
    UpdateData(false);
    if (GetDialogState() == kLatePage) {
        // A new window has its template layout again, so the one-time shrinking in
        // LayoutNotificationControls() must be allowed to run once more.
        layoutDone_ = false;
        optInShown_ = false;
        InitNotificationCheckbox();
    }
    return TRUE;
}

void CFeatureInfoDialog::DoDataExchange(ui::DataExchange& dx)
{
    ui::DDX_Control(dx, kNote, note_);
    ui::DDX_Control(dx, kPrivacy, privacy_);
}

LRESULT CFeatureInfoDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CNestedInstallerDialog::WindowProc(message, wParam, lParam);
    // The labels take their looks after the base gave every control the dialog font.
    if (message == WM_INITDIALOG && GetSafeHwnd() && GetDialogState() == kLatePage) {
        note_.SetFontBold(true);
        privacy_.SetLink(true, kPrivacyAddress);
    }
    return result;
}

void CFeatureInfoDialog::InitNotificationCheckbox()
{
    CConfigInfo* config = PageConfig();
    const CConfigInfo::PhoneHomeInfo* phoneHome = config ? config->GetPhoneHomeInfo() : nullptr;
    // Without a library folder optInShown_ stays false, and OnActivatePage() then leaves the
    // opt-in controls alone.
    if (!phoneHome || phoneHome->GetLibraryFolder().empty() || !optIn_) return;
    const CPageAnswers* answers = GetPageAnswers();
    optInShown_ = phoneHome->IsPageVisible();
    // Answers take precedence over the configuration, here for visibility and below for the
    // initial check mark, but only when they are not empty.
    if (answers && !answers->phoneHomeVisible.empty()) optInShown_ = InfoNonZeroNumber(answers->phoneHomeVisible);
    bool checked = phoneHome->GetDefaultState();
    if (answers && !answers->phoneHomeDefaultState.empty()) checked = InfoNonZeroNumber(answers->phoneHomeDefaultState);
    optIn_->SendMessage(BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED);
}

void CFeatureInfoDialog::OnActivatePage()
{
    // The text is rebuilt on each activation, since rows_ may have been filled anew in the
    // meantime.
    WriteRows();
    MarkRowsDisplayed();
    if (GetDialogState() != kLatePage) return;
    if (optInShown_) LayoutNotificationControls();
    if (GeneratingSpecFile()) ShowSpecFileHelp();
}

int CFeatureInfoDialog::NotificationMargin(DWORD appliedDpi)
{
    // At 96 dpi the margin is 155, at 144 dpi it is 48 * 1.1 + 155 = 207.8, cut to 207. At 192 dpi
    // the formula gives 260, which is limited to 240, and values below 96 end at 155.
    const int margin = static_cast<int>((static_cast<double>(appliedDpi) - 96.0) * 1.1 + 155.0);
    return std::clamp(margin, 155, 240);
}

DWORD CFeatureInfoDialog::GetAppliedDpi()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop\\WindowMetrics", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 96;
    DWORD value = 0, type = 0, size = sizeof value;
    // The value counts only if it is a DWORD of full size. A missing key, another type or a failed
    // read all fall back to 96.
    const bool read = RegQueryValueExW(key, L"AppliedDPI", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
                          ERROR_SUCCESS &&
                      type == REG_DWORD && size == sizeof value;
    RegCloseKey(key);
    return read ? value : 96;
}

void CFeatureInfoDialog::MoveOptInControls(int dy)
{
    // The three controls move together so that their distances stay the same; a positive dy moves
    // them down.
    for (ui::Window* control : {optIn_, static_cast<ui::Window*>(&privacy_), static_cast<ui::Window*>(&note_)}) {
        if (!control || !control->Widget()) continue;
        QWidget* widget = control->Widget();
        widget->move(widget->x(), widget->y() + dy);
    }
}

void CFeatureInfoDialog::LayoutNotificationControls()
{
    if (!optIn_ || !richEdit_) return;
    optIn_->SetWindowText(PageString(302));
    privacy_.SetWindowText(PageString(303));
    note_.SetWindowText(PageString(26));
    for (ui::Window* control : {optIn_, static_cast<ui::Window*>(&privacy_), static_cast<ui::Window*>(&note_)})
        ShowWindow(control->GetSafeHwnd(), SW_SHOW);
    // The margin is taken off the current height, so a second run would shrink the text again and
    // push the privacy link down another 5 pixels.
    if (!layoutDone_) {
        QWidget* text = richEdit_->Widget();
        const int margin = NotificationMargin(GetAppliedDpi());
        text->setGeometry(text->x(), text->y(), text->width(), std::max(0, text->height() - margin));
        privacy_.Widget()->move(privacy_.Widget()->x(), privacy_.Widget()->y() + kInfoPixelsDownForPrivacy);
        layoutDone_ = true;
    }
    const bool wantText = !rows_.empty() && !GeneratingSpecFile();
    // isHidden() tells the control's own state, whereas isVisible() would also be false while the
    // page around it is not on screen.
    const bool textShown = !richEdit_->Widget()->isHidden();
    // The controls move only when the text really changes between shown and hidden: up by 130 when
    // it disappears, down by 130 when it returns. Moving them on each activation would make them
    // drift.
    if (!textShown && wantText) {
        ShowWindow(richEdit_->GetSafeHwnd(), SW_SHOW);
        MoveOptInControls(kInfoPixelsForHiddenText);
    } else if (textShown && !wantText) {
        ShowWindow(richEdit_->GetSafeHwnd(), SW_HIDE);
        MoveOptInControls(-kInfoPixelsForHiddenText);
    }
}

std::wstring CFeatureInfoDialog::FormatText(const std::wstring& text) const
{
    CConfigInfo* config = PageConfig();
    CConfigInfo::PartInfo* merged = config ? config->GetMergedPartInfo() : nullptr;
    try {
        // The merged part's session is preferred and the distribution's is the fallback. With
        // neither, or after an installer error, the text comes back unformatted.
        if (merged) return merged->GetSession()->FormatText(text.c_str()).GetString();
        if (CDistribution* distribution = PageDistribution())
            return distribution->GetSession()->FormatText(text.c_str()).GetString();
    } catch (const InstallerError& error) {
        MfcPylonString described;
        error.Describe(described);
        ConfigLog(0x1002) << L"Extra feature information could not be formatted: " << described.GetString()
                          << std::flush;
    }
    return text;
}

std::wstring CFeatureInfoDialog::EscapeRtf(std::wstring text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        // These three characters are RTF syntax, so a value such as C:\Temp must become C:\\Temp
        // to show as text.
        if (c == L'\\' || c == L'{' || c == L'}') {
            out += L'\\';
            out += c;
        } else if (c == L'\t') {
            // The space ends the control word and is swallowed by the reader; without it the
            // following letters would become part of the word.
            out += L"\\tab ";
        } else {
            out += c;
        }
    }
    return out;
}

void CFeatureInfoDialog::ExpandRtfReferences(std::wstring& text,
                                             const std::function<std::wstring(const std::wstring&)>& format)
{
    size_t from = 0;
    for (;;) {
        const size_t open = text.find(L'[', from);
        if (open == std::wstring::npos) return;
        // An escaped bracket is text, not a reference.
        if (open > 0 && text[open - 1] == L'\\') {
            from = open + 1;
            continue;
        }
        // Counting the depth finds the bracket that closes the outer reference, so "[A[B]]" is
        // passed to the formatter in one piece.
        int depth = 0;
        size_t close = std::wstring::npos;
        for (size_t i = open; i < text.size(); ++i) {
            const bool escaped = i > 0 && text[i - 1] == L'\\';
            if (escaped) continue;
            if (text[i] == L'[') ++depth;
            if (text[i] == L']' && --depth == 0) {
                close = i;
                break;
            }
        }
        // An unbalanced bracket ends the whole expansion, and the rest of the text stays as it is.
        if (close == std::wstring::npos) return;
        // The piece keeps its brackets, which the formatter needs to recognise a reference. The
        // value is escaped because it lands in the middle of RTF: "a{b" is inserted as "a\{b".
        const std::wstring value = EscapeRtf(format(text.substr(open, close - open + 1)));
        text.replace(open, close - open + 1, value);
        // Continues behind the inserted value, so brackets inside it are not expanded again and
        // the loop cannot go round on its own output.
        from = open + value.size();
    }
}

std::wstring CFeatureInfoDialog::ExpandRtf(std::wstring text) const
{
    // Only the bracketed pieces go to the session. Braces have a meaning of their own in Windows
    // Installer formatted text, so passing the whole RTF could damage its groups.
    ExpandRtfReferences(text, [this](const std::wstring& piece) { return FormatText(piece); });
    return text;
}

void CFeatureInfoDialog::WrapRowInRtf(std::wstring& header, std::wstring& info) const
{
    LOGFONTW font{};
    GetObjectW(ApplicationDialogFont(), sizeof font, &font);
    int points = 11;
    // A positive height is used as points directly, and 0 keeps the default of 11. A negative one
    // is a character height in pixels: -12 at 96 dpi gives 12 * 72 / 96 = 9 points.
    if (font.lfHeight > 0) {
        points = font.lfHeight;
    } else if (font.lfHeight < 0) {
        const HDC dc = GetDC(GetSafeHwnd());
        points = -MulDiv(font.lfHeight, 72, GetDeviceCaps(dc, LOGPIXELSY));
        ReleaseDC(GetSafeHwnd(), dc);
    }
    COrlaInstallerApp* app = GetOrlaApp();
    const LCID locale = app ? app->GetAppThreadLocale() : GetThreadLocale();
    wchar_t head[512] = {};
    std::swprintf(head, 512, L"{\\rtf1\\ansi\\ansicpg%d\\uc1 \\deff0\\deflang%d {\\fonttbl{\\f0\\fcharset%d\\fprq0 %ls;}}",
                  KovoToolbox::GetAnsiCodePageForLocale(locale), static_cast<int>(LANGIDFROMLCID(locale)),
                  static_cast<int>(font.lfCharSet), font.lfFaceName);
    wchar_t headerFormat[128] = {};
    // \fs counts half points and \sa twentieths of a point, so 9 points give \fs18 and a gap of
    // 45, a quarter of the font size.
    std::swprintf(headerFormat, 128, L"\\pard\\plain \\b\\fs%d\\sb0\\sa%d\\li144\\ri144 {", points * 2, points * 5);
    wchar_t infoFormat[128] = {};
    std::swprintf(infoFormat, 128, L"\\pard\\plain \\fs%d\\sb0\\sa0\\li144\\ri144 {", points * 2);
    // Each text becomes a complete RTF document of its own. The two closing braces end the group
    // opened by the paragraph format and the one opened by the head.
    header = std::wstring(head) + headerFormat + header + L"\\par }}";
    info = std::wstring(head) + infoFormat + info + L"\\par }}";
}

void CFeatureInfoDialog::WriteRows()
{
    ui::RichEditControl* edit = Edit();
    if (!edit) return;
    // A read-only rich edit ignores the clear command, so the state is lifted for the deletion and
    // set again right after it.
    edit->HandleMessage(EM_SETREADONLY, FALSE, 0);
    edit->HandleMessage(EM_SETSEL, 0, -1);
    edit->HandleMessage(kInfoClear, 0, 0);
    edit->HandleMessage(EM_SETREADONLY, TRUE, 0);
    FontEffectModifier<CFE_BOLD> bold(true);
    // The list is given the address of bold, so bold has to live as long as the list is in use.
    FormatModifierList boldList;
    boldList.Add(&bold);
    const FormatModifierList plainList;
    bool first = true;
    for (const ExtraFeatureInfoRow& row : rows_) {
        const bool rtf = (row.attributes & 4) != 0;
        std::wstring header, info;
        if (rtf) {
            // Expansion comes before wrapping, so that only the row's own text is searched for
            // brackets and not the added RTF head.
            header = ExpandRtf(row.header);
            info = ExpandRtf(row.info);
            WrapRowInRtf(header, info);
        } else {
            header = FormatText(row.header);
            info = FormatText(row.info);
        }
        header += L"\r";
        // The blank lines go in front of each row except the first, so three rows get two
        // separators and no space follows the last.
        if (!first) AppendFormattedText(*edit, L"\r\r", boldList, false);
        first = false;
        AppendFormattedText(*edit, header, boldList, rtf);
        AppendFormattedText(*edit, info, plainList, rtf);
    }
}

void CFeatureInfoDialog::MarkRowsDisplayed()
{
    CConfigInfo* config = PageConfig();
    CConfigInfo::PartInfo* merged = config ? config->GetMergedPartInfo() : nullptr;
    if (!merged) return;
    try {
        MsiSmartPtr<MsiDatabase> database = merged->GetDatabase();
        // The page state is a number and goes into the statement directly. The other values are
        // passed as parameters, so quotes in a header or condition cannot break the query.
        const std::wstring query = L"UPDATE QVExtraFeatureInfo SET DisplayComplete=" + std::to_wstring(GetDialogState()) +
                                   L" WHERE Feature_=? AND Condition=? AND Header=?";
        for (const ExtraFeatureInfoRow& row : rows_) {
            MsiSmartPtr<MsiRecord> record = MsiRecord::Create(3);
            record->SetString(1, row.feature ? row.feature->name.c_str() : L"");
            record->SetString(2, row.condition.c_str());
            // The header must be the raw one from the table; the expanded text shown on the page
            // would not match the stored row.
            record->SetString(3, row.header.c_str());
            database->ExecuteQuery(query.c_str(), record);
        }
    } catch (const InstallerError&) {
        // A row left unmarked shows again on the other page; nothing else depends on it.
    }
}

void CFeatureInfoDialog::ResetNavigationButtons()
{
    // 0 stands for "no extra button", and OnExtraButton() relies on that.
    extraButton_ = 0;
    const bool generating = GeneratingSpecFile();
    if (!rows_.empty() && !generating && GetTopDialog()) extraButton_ = GetTopDialog()->AddExtraButton(PageString(164));
    // Fatal rows block the way forward, except while a spec file is generated.
    if (isFatal_ && !generating)
        EnableNext(false);
    else
        EnableNext(true, true);
}

void CFeatureInfoDialog::OnExtraButton(UINT commandId)
{
    if (commandId == extraButton_ && extraButton_ != 0 && richEdit_) SaveRichTextToFile(*richEdit_);
}

void CFeatureInfoDialog::SetupSpecFileHelp()
{
    if (CSpecFileGenHelpDlg* help = GetSpecFileHelp()) {
        help->SetCheckboxText(PageString(313));
        // The box starts checked, and OnNext() stores its state as the Visible answer.
        if (ui::Window* box = help->GetDlgItem(CSpecFileGenHelpDlg::kCheckboxId)) box->SendMessage(BM_SETCHECK, BST_CHECKED);
    }
}

bool CFeatureInfoDialog::OnNext()
{
    UpdateData(true);
    if (GetDialogState() != kLatePage) return true;
    // A missing checkbox counts as not checked.
    const bool checked = optIn_ && optIn_->SendMessage(BM_GETCHECK) == BST_CHECKED;
    if (GeneratingSpecFile()) {
        if (CPageAnswers* answers = GetPageAnswers()) {
            // The section is emptied first, so no older entries remain beside the two written
            // here.
            answers->ClearSection(L"PhoneHome");
            answers->WriteValue(L"PhoneHome", L"DefaultState", checked ? L"1" : L"0");
            const bool visible = GetSpecFileHelp() && GetSpecFileHelp()->IsChecked();
            answers->WriteValue(L"PhoneHome", L"Visible", visible ? L"1" : L"0");
        }
        return true;
    }
    // Only a normal run hands the choice to the distribution, together with the mark that a choice
    // was made. While generating, it went into the answers alone.
    if (CDistribution* distribution = PageDistribution()) {
        distribution->SetCheckForNotifications(checked);
        distribution->SetNotificationChoiceMade();
    }
    return true;
}

void CFeatureInfoDialog::OnLink(NMHDR* header, LRESULT* result)
{
    *result = 0;
    // The notification header is the first member of ENLINK, so the pointer can be read as the
    // larger structure for EN_LINK.
    const auto* link = reinterpret_cast<const ENLINK*>(header);
    // The control reports other mouse messages over a link as well, and only the release of the
    // left button opens it.
    if (link->msg != WM_LBUTTONUP || link->chrg.cpMax <= link->chrg.cpMin || !richEdit_) return;
    OpenRichEditLink(GetSafeHwnd(), RichEditRangeText(*richEdit_, link->chrg));
}
