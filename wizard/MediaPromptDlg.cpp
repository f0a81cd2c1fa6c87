/*
 * Tests one shared MediaPrompt again whenever something may have brought the medium in. Edits, OK,
 * a browse and a new drive all end in the private CheckMedia, which pulls the controls into
 * prompt_, asks the engine's check and then either ends the dialog or shows the error line. New
 * drives are found by polling: the timer compares drive tables and sends the dialog a
 * WM_DEVICECHANGE of its own making, so real and found arrivals share one handler.
 */
#include "wizard/MediaPromptDlg.h"

#include "engine/MediaPromptCheck.h"
#include "platform/ui/user32.h"
#include "platform/win32/host_path.h"
#include "platform/win32/volume.h"
#include "toolbox/KovoAutoPlay.h"
#include "wizard/BrowseForFolderDlg.h"
#include "wizard/PageServices.h"

#include <QLineEdit>

namespace {

constexpr UINT kMediaPromptTemplate = 238;
constexpr int kPromptText = 1072;
constexpr int kFolderEdit = 1073;
constexpr int kBrowseButton = 1074;
constexpr int kErrorLine = 1076;
constexpr UINT kDriveWatchTimer = 1;
constexpr UINT kEditChanged = 0x0300;  // EN_CHANGE

}  // namespace

std::map<wchar_t, std::wstring> ReadMachineDriveTable()
{
    std::map<wchar_t, std::wstring> table;
    const DWORD mask = GetLogicalDrives();
    // Bit 0 of the mask is drive A, so a mask of 0xC gives entries for C and D and no others.
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter)
        if (mask & (1u << (letter - L'A')))
            table[letter] = win32::DriveHostFolder(letter).wstring();
    return table;
}

UI_BEGIN_MESSAGE_MAP(CMediaPromptDlg, CBaseDialog)
    ui::OnCommand<&ThisClass::OnBrowse>(kBrowseButton),
    ui::OnCommand<&ThisClass::OnFolderChanged>(kFolderEdit, kEditChanged),
    ui::OnMessage<&ThisClass::OnDeviceChange>(WM_DEVICECHANGE),
    ui::OnMessage<&ThisClass::OnTimer>(WM_TIMER),
    ui::OnMessage<&ThisClass::OnDestroy>(WM_DESTROY),
UI_END_MESSAGE_MAP()

CMediaPromptDlg::CMediaPromptDlg(MediaPrompt& prompt, ui::Window* owner)
    : CBaseDialog(kMediaPromptTemplate, owner), prompt_(prompt)
{
    // An inserted disc must reach this dialog, not the system's AutoPlay window.
    KovoToolbox::SuppressAutoPlay();
    autoPlaySuppressed_ = true;
}

CMediaPromptDlg::~CMediaPromptDlg() { ReleaseAutoPlay(); }

// Called from both WM_DESTROY and the destructor; the flag lets the first call restore AutoPlay
// and turns the second into a no-op.
void CMediaPromptDlg::ReleaseAutoPlay()
{
    if (!autoPlaySuppressed_) return;
    autoPlaySuppressed_ = false;
    KovoToolbox::RestoreAutoPlay();
}

BOOL CMediaPromptDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    if (!prompt_.title.empty()) SetWindowText(prompt_.title);
    if (!prompt_.leftButtonText.empty()) SetDlgItemTextW(GetSafeHwnd(), IDOK, prompt_.leftButtonText.c_str());
    if (!prompt_.rightButtonText.empty()) SetDlgItemTextW(GetSafeHwnd(), IDCANCEL, prompt_.rightButtonText.c_str());
    errorLine_.SubclassDlgItem(kErrorLine, this);
    errorLine_.SetTextColor(RGB(255, 0, 0));
    UpdateData(false);
    // Every edit of the folder is a check, as the user types.
    if (ui::Window* edit = GetDlgItem(kFolderEdit)) {
        if (auto* line = qobject_cast<QLineEdit*>(edit->Widget())) {
            const HWND self = GetSafeHwnd();
            // textEdited is raised by the user's typing and not by setText, so filling the field
            // from code starts no check through here. The line edit is also the context object,
            // which ends the connection with it.
            QObject::connect(line, &QLineEdit::textEdited, line, [self] {
                SendMessageW(self, WM_COMMAND, MAKEWPARAM(kFolderEdit, kEditChanged), 0);
            });
        }
    }
    // The starting table must be there before the first tick, or every drive already present would
    // count as an arrival.
    drives_ = ReadMachineDriveTable();
    SetTimer(GetSafeHwnd(), kDriveWatchTimer, kDriveWatchMilliseconds, nullptr);
    CheckMedia();
    return TRUE;
}

void CMediaPromptDlg::DoDataExchange(ui::DataExchange& dx)
{
    ui::DDX_Text(dx, kPromptText, prompt_.text);
    ui::DDX_Text(dx, kFolderEdit, prompt_.folder);
}

void CMediaPromptDlg::CheckMedia()
{
    // Closing from inside a check would check again on the way out.
    if (checking_ || Ended()) return;
    checking_ = true;
    // The engine's check sees only prompt_, so the typed folder has to be copied into it first.
    UpdateData(true);
    switch (::CheckMedia(prompt_)) {
    case MediaCheckResult::Found:
        ShowWindow(errorLine_.GetSafeHwnd(), SW_HIDE);
        EndDialog(IDOK);
        break;
    case MediaCheckResult::Incomplete:
    case MediaCheckResult::Wrong:
        errorLine_.SetWindowText(prompt_.errorText);
        ShowWindow(errorLine_.GetSafeHwnd(), SW_SHOW);
        break;
    }
    checking_ = false;
}

void CMediaPromptDlg::OnBrowse()
{
    UpdateData(true);
    const std::wstring start = FindBrowseStartFolder(prompt_.folder);
    CBrowseForFolderDlg browser(this);
    browser.SetTexts(GetWindowText(), PageString(256), PageString(258), PageString(257));
    browser.SetPathMustExist(true);
    std::wstring chosen;
    if (browser.Browse(start, chosen)) {
        prompt_.folder = chosen;
        UpdateData(false);
    }
    // Runs after a cancelled browse too, then with the folder as it was typed.
    CheckMedia();
}

LRESULT CMediaPromptDlg::OnDeviceChange(WPARAM wParam, LPARAM lParam)
{
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (wParam == DBT_DEVICEARRIVAL && header && header->dbch_devicetype == DBT_DEVTYP_VOLUME) CheckMedia();
    return TRUE;
}

LRESULT CMediaPromptDlg::OnTimer(WPARAM wParam, LPARAM)
{
    if (wParam != kDriveWatchTimer) return 0;
    auto now = ReadMachineDriveTable();
    // A letter counts as arrived when it is new or its folder has changed; a vanished one is
    // ignored. A new D alone gives 1 << 3, or 0x8.
    DWORD arrived = 0;
    for (const auto& [letter, folder] : now) {
        auto before = drives_.find(letter);
        if (before == drives_.end() || before->second != folder) arrived |= 1u << (letter - L'A');
    }
    // Stored before the message goes out, so each change is reported once.
    drives_ = std::move(now);
    if (arrived) {
        DEV_BROADCAST_VOLUME volume{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0, arrived, 0};
        SendMessageW(GetSafeHwnd(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
    }
    return 0;
}

LRESULT CMediaPromptDlg::OnDestroy(WPARAM wParam, LPARAM lParam)
{
    KillTimer(GetSafeHwnd(), kDriveWatchTimer);
    ReleaseAutoPlay();
    return CBaseDialog::DefWindowProc(WM_DESTROY, wParam, lParam);
}
