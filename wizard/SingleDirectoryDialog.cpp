/*
 * Lets the user set the installation directories, with the session as the source of truth.
 * OnInitDialog lays out the rows once; each time the page is shown, RefreshRows reads the paths
 * again from the session, and OnNext validates the rows in order and stops at the first one that
 * fails. While a spec file is generated the session is not asked: the rows start empty and OnNext
 * writes their texts as answers. The unknown flag of a row, set by ReadTargetPath, takes it out of
 * both the refresh and the validation.
 */
#include "wizard/SingleDirectoryDialog.h"

#include "app/OrlaInstallerApp.h"
#include "app/PathUtilities.h"
#include "engine/Distribution.h"
#include "engine/DistributionUtilities.h"
#include "msi/InstallerError.h"
#include "platform/ui/controls.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/message_box.h"
#include "wizard/BrowseForFolderDlg.h"
#include "wizard/PageAnswers.h"
#include "wizard/PageServices.h"
#include "wizard/TopDialog.h"

#include <QWidget>

#include <algorithm>

namespace {

constexpr DWORD kGroupBoxStyle = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;
constexpr DWORD kPathBoxStyle = 0x50830180;
constexpr DWORD kBrowseStyle = WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP;

void DirectoryPageLog(int level, const std::wstring& line)
{
    if (COrlaInstallerApp* app = GetOrlaApp()) app->GetLog(level, 0) << line << std::flush;
}

}  // namespace


// The height is split into one share more than there are rows, so zero rows do not divide by zero.
// Texts ending at 100 on a page of 300 with three rows give 200 / 4 = 50.
int DirectoryRowSpacing(int textBottom, int pageBottom, size_t rows)
{
    return (pageBottom - textBottom) / static_cast<int>(rows + 1);
}

// With the same numbers the first row starts at 100 + 50 - 24 = 126, and the next ones at 176 and
// 226.
int FirstDirectoryRowTop(int textBottom, int pageBottom, size_t rows)
{
    return textBottom + DirectoryRowSpacing(textBottom, pageBottom, rows) - 24;
}

// The rows then fill the page's lower part, overlapping one another where they must.
void KeepDirectoryRowsOnPage(int pageBottom, size_t rows, int& top, int& spacing)
{
    constexpr int kRowHeight = 49;
    if (rows == 0) return;
    const int count = static_cast<int>(rows);
    // Rows that already fit keep their even spacing: 226 + 49 = 275 is within a page of 300.
    if (top >= 0 && spacing >= 0 && top + (count - 1) * spacing + kRowHeight <= pageBottom) return;
    // Texts ending at 280 on a page of 300 give three rows a top of 261 and a spacing of 5, which
    // would end at 320. The spacing becomes min(251 / 2, 49) = 49 and the top 300 - 49 - 98 = 153.
    // The clamp to 0 covers a page lower than one row.
    spacing = count > 1 ? std::clamp((pageBottom - kRowHeight) / (count - 1), 0, kRowHeight) : 0;
    top = std::max(0, pageBottom - kRowHeight - spacing * (count - 1));
}

UI_BEGIN_MESSAGE_MAP(CSingleDirectoryDialog, CNestedInstallerDialog)
    ui::OnCommandRange<&ThisClass::OnBrowse>(CSingleDirectoryDialog::kFirstBrowse, CSingleDirectoryDialog::kLastBrowse),
UI_END_MESSAGE_MAP()

CSingleDirectoryDialog::~CSingleDirectoryDialog()
{
    // The window goes while the rows that own its controls are still here.
    if (GetSafeHwnd()) DestroyWindow();
}

// The path is cleared first, so a false result leaves it empty. A directory the session rejected
// is marked in the row and not asked for again, which keeps the log to one line per row; a missing
// distribution does not mark the row.
bool CSingleDirectoryDialog::ReadTargetPath(DirectoryRow& row, std::wstring& path)
{
    path.clear();
    CDistribution* distribution = PageDistribution();
    if (!distribution || row.unknown) return false;
    try {
        distribution->GetTargetPath(row.property.c_str(), path);
        return true;
    } catch (const MsiInstallerError&) {
        row.unknown = true;
        DirectoryPageLog(2, L"Error: the directory property " + row.property +
                                L" is not in the Directory table; its row stays empty.");
        return false;
    }
}

BOOL CSingleDirectoryDialog::OnInitDialog()
{
    CNestedInstallerDialog::OnInitDialog();
    auto* record = dynamic_cast<CConfigInfo::SingleDirectoryDialogInfo*>(GetDialogInfo());
    if (!record) return TRUE;
    const bool generating = IsSpecFileGenerationMode();
    // Done before the rows are counted, since the count decides the layout. A generating run keeps
    // all configured directories.
    if (!generating) record->RemoveUnavailableDirectories();
    const size_t count = record->directories.size();
    RECT texts = record->directoryTextRect;
    if (texts.bottom > 0) MapDialogRectScaled(texts);
    // The rows are laid out once, so in the area the page will have in the frame.
    if (GetTopDialog()) FitToFrame();
    // Read after FitToFrame, because the height of the page changes with it.
    const int pageBottom = Widget()->height();
    int spacing = DirectoryRowSpacing(texts.bottom, pageBottom, count);
    int y = FirstDirectoryRowTop(texts.bottom, pageBottom, count);
    KeepDirectoryRowsOnPage(pageBottom, count, y, spacing);
    for (size_t i = 0; i < count; ++i) {
        std::wstring property, label;
        record->GetDirectory(i, property, label);
        std::wstring value;
        // This row only carries the property into ReadTargetPath and the unknown flag out of it;
        // the row that is kept comes from CreateRow and gets the flag copied.
        auto row = std::make_unique<DirectoryRow>();
        row->property = property;
        if (!generating && !ReadTargetPath(*row, value)) {
            wchar_t text[600] = {};
            _snwprintf(text, 599,
                       L"Developer Error on ini file [SingleDirectoryDialog] section. Property %s is undefined in the "
                       L"Directory table.",
                       property.c_str());
            MessageBoxW(GetSafeHwnd(), text, PageString(5002).c_str(), MB_OK);
        }
        auto made = CreateRow(property, value, label, y);
        made->unknown = row->unknown;
        // CreateRow takes the Browse id from the size of rows_, so each row must be stored before
        // the next one is made.
        rows_.push_back(std::move(made));
        y += spacing;
    }
    return TRUE;
}

std::unique_ptr<DirectoryRow> CSingleDirectoryDialog::CreateRow(const std::wstring& property, const std::wstring& value,
                                                                const std::wstring& label, int top)
{
    auto row = std::make_unique<DirectoryRow>();
    row->property = property;
    // The id encodes the row index, which OnBrowse recovers by subtraction: the third row has
    // 5002.
    const UINT browseId = kFirstBrowse + static_cast<UINT>(rows_.size());
    ui::Window* frame = GetTopDialog();
    ui::Window* cancel = frame ? frame->ChildById(2) : nullptr;
    HFONT pageFont = GetFont() ? GetFont() : ApplicationDialogFont();
    HFONT buttonFont = cancel && cancel->GetFont() ? cancel->GetFont() : pageFont;

    // The widths are written as right edge minus left edge, so the frame ends at 536. Its height
    // of 49 must agree with kRowHeight in KeepDirectoryRowsOnPage.
    row->groupBox = ui::CreateControl({this, Widget(), L"Button", label, 0, kGroupBoxStyle, 0, 0xFFFF,
                                       QRect(60, top, 536 - 60, 49)});
    row->pathControl = ui::CreateControl({this, Widget(), L"Edit", L"", 0, kPathBoxStyle, 0, 0xFFFF,
                                          QRect(69, top + 18, 440 - 69, 23)});
    // pathBox works on the window that pathControl owns; both must stay in the row together.
    row->pathBox.SubclassWindow(row->pathControl->GetSafeHwnd());
    row->browseButton = ui::CreateControl({this, Widget(), L"Button", PageString(134), 0, kBrowseStyle, 0,
                                           static_cast<int>(browseId), QRect(447, top + 18, 522 - 447, 23)});
    const std::pair<ui::Window*, HFONT> fonts[] = {
        {row->groupBox.get(), pageFont}, {&row->pathBox, pageFont}, {row->browseButton.get(), buttonFont}};
    for (const auto& [control, font] : fonts) {
        MarkWindowScaled(control->GetSafeHwnd());
        control->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    row->pathBox.SetPath(value);
    return row;
}

// Replaces what the boxes hold, including typed text that was not applied. Unknown rows become
// empty.
void CSingleDirectoryDialog::RefreshRows()
{
    for (auto& row : rows_) {
        std::wstring path;
        ReadTargetPath(*row, path);
        row->pathBox.SetPath(path);
    }
}

LRESULT CSingleDirectoryDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The base class handles the message first, so the rows are refreshed after its own show
    // handling.
    const LRESULT result = CNestedInstallerDialog::WindowProc(message, wParam, lParam);
    if (message == WM_SHOWWINDOW && wParam) {
        if (IsSpecFileGenerationMode())
            ShowSpecFileHelp();
        else
            RefreshRows();
    }
    return result;
}

void CSingleDirectoryDialog::OnBrowse(UINT id)
{
    const size_t index = id - kFirstBrowse;
    // The message map covers the whole id range, which may be wider than the rows there are.
    if (index >= rows_.size()) return;
    CPathEdit& box = rows_[index]->pathBox;
    const std::wstring before = box.GetWindowText();
    CBrowseForFolderDlg dialog(this);
    dialog.SetTexts(PageString(255), PageString(256), PageString(258), PageString(257));
    std::wstring chosen;
    if (dialog.Browse(before, chosen)) {
        AddTrailingBackslash(chosen);
        box.SetPath(chosen);
    } else {
        box.SetPath(before);
    }
}

// Returns false as soon as one row fails validation, which keeps the wizard on this page; the rows
// after it are not looked at.
bool CSingleDirectoryDialog::OnNext()
{
    bool result = true;
    bool changed = false;
    const bool generating = IsSpecFileGenerationMode();
    CDistribution* distribution = PageDistribution();
    COrlaInstallerApp* app = GetOrlaApp();
    BeginWaitCursor();
    int number = 0;
    for (auto& row : rows_) {
        // Counted for each row before anything is skipped, so the keys follow the row order:
        // <RootDirectory1>, <RootDirectory2> and so on.
        ++number;
        const std::wstring text = row->pathBox.GetWindowText();
        if (generating) {
            wchar_t key[64] = {};
            _snwprintf(key, 63, L"<%s%d>", L"RootDirectory", number);
            if (CPageAnswers* answers = GetPageAnswers()) answers->WriteValue(L"Directories", key, text.c_str());
            continue;
        }
        if (!result) break;
        std::wstring previous;
        // A row without a known directory is passed over and does not block Next.
        if (!ReadTargetPath(*row, previous)) continue;
        const std::wstring caption = GetTopDialog() ? GetTopDialog()->GetWindowText() : std::wstring();
        result = row->pathBox.ValidatePath(row->property.c_str(), previous, caption, true, true);
        if (!result) break;
        // What the row holds now: the typed text, or the previous path the user chose to put back.
        const std::wstring applied = row->pathBox.GetWindowText();
        if (applied != text)
            DirectoryPageLog(16, L"Directory " + row->property + L" was reset to its previous path " + applied + L".");
        // Compared with the path the session had before validation, so confirming an unchanged
        // page causes no further work.
        if (applied != previous) {
            changed = true;
            if (app) app->AddSystemWideLogDirectory(row->property.c_str(), applied.c_str());
        }
    }
    // The level is set to the value it already has, once after the loop, and only when a path
    // changed and all rows passed.
    if (result && changed && distribution)
        distribution->SetInstallLevel(distribution->GetInstallLevel(), false, false);
    EndWaitCursor();
    return result;
}

void CSingleDirectoryDialog::SetupSpecFileHelp()
{
    if (CSpecFileGenHelpDlg* help = GetSpecFileHelp()) help->SetText(PageString(194));
}
