// The "Insert Media" dialog: the engine's prompt for a volume or a linked distribution's medium, shown when the
// medium is missing. It checks the folder on every change, on Rescan, after a browse and when a volume arrives in
// the machine's drive table, and closes itself with IDOK as soon as the medium is there.
#pragma once

#include "engine/MediaPrompt.h"
#include "wizard/BaseDialog.h"
#include "wizard/Label.h"

#include <map>
#include <string>

#ifndef WM_DEVICECHANGE
#define WM_DEVICECHANGE 0x0219u
#endif
#ifndef DBT_DEVICEARRIVAL
#define DBT_DEVICEARRIVAL 0x8000u
#endif
#ifndef DBT_DEVTYP_VOLUME
#define DBT_DEVTYP_VOLUME 0x00000002u
#endif

struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};

struct DEV_BROADCAST_VOLUME {
    DWORD dbcv_size;
    DWORD dbcv_devicetype;
    DWORD dbcv_reserved;
    DWORD dbcv_unitmask;
    WORD dbcv_flags;
};

class CMediaPromptDlg : public CBaseDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    // The prompt is the engine's; it stays the caller's.
    CMediaPromptDlg(MediaPrompt& prompt, ui::Window* owner);
    ~CMediaPromptDlg() override;

    void SetPath(const std::wstring& folder) { prompt_.SetMediaPath(folder); }
    bool IsMediaPresent() const { return prompt_.IsMediaPresent(); }
    bool ValidateMedia(const std::wstring& folder) const { return prompt_.IsPresentAt(folder); }
    MediaPrompt& Prompt() const { return prompt_; }

    // How often the drive table is looked at while the dialog is open.
    static constexpr UINT kDriveWatchMilliseconds = 250;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    // Rescan: checks again, never closes by itself.
    void OnOK() override { CheckMedia(); }
    void OnCancel() override { EndDialog(IDCANCEL); }

private:
    void CheckMedia();
    void OnBrowse();
    void OnFolderChanged() { CheckMedia(); }
    LRESULT OnDeviceChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnTimer(WPARAM wParam, LPARAM lParam);
    LRESULT OnDestroy(WPARAM wParam, LPARAM lParam);
    void ReleaseAutoPlay();

    MediaPrompt& prompt_;
    CLabel errorLine_;
    std::map<wchar_t, std::wstring> drives_;
    bool autoPlaySuppressed_ = false;
    bool checking_ = false;
};

// The machine's drive letters with the folders they stand for: what a volume arrival changes.
std::map<wchar_t, std::wstring> ReadMachineDriveTable();
