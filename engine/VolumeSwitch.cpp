// Moving the install to another volume of a distribution spread over several media: the folders where the
// volume may already be, and the prompt through the progress page when it is in none of them.
#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/PathUtilities.h"
#include "engine/InstallPageMessages.h"
#include "engine/MediaPrompt.h"
#include "msi/QVDistributionInfo.h"

void DistributionVolume::GetCandidateFolders(std::wstring& first, std::wstring& second, std::wstring& third,
                                             std::wstring& promptFolder) const
{
    // The distribution's folder is the one that holds its identification file, which IDPath may put below the root.
    std::wstring base;
    if (info)
        info->GetIdFileFolder(base);
    AddTrailingBackslash(base);
    std::wstring given;
    COrlaInstallerApp* app = GetOrlaApp();
    if (app && app->GetCmdLine().GetVolumePath(static_cast<int>(number), given)) {
        first = MakeAbsolutePath(base.c_str(), given.c_str());
        second.clear();
        third.clear();
        return;
    }
    promptFolder = app ? app->GetCmdLine().GetDiskPromptDir() : L"";
    first = MakeAbsolutePath(base.c_str(), (L"..\\" + label).c_str());
    second = MakeAbsolutePath(base.c_str(), label.c_str());
    third = base;
}

int CDistribution::SwitchToVolume(int volume, bool& abort, HWND window)
{
    if (volume < 1 || static_cast<size_t>(volume) > volumes_.size())
        throw ValueOutOfRange(__FILE__, __LINE__, L"Volume Number", volume);
    const DistributionVolume& record = volumes_[volume - 1];
    std::wstring first, second, third, promptFolder;
    record.GetCandidateFolders(first, second, third, promptFolder);

    SpannedVolumePrompt prompt;
    prompt.SetVolume(config_.GetDistributionInfo(), volume, first);
    bool present = prompt.IsMediaPresent();
    for (const std::wstring* candidate : {&second, &third, &promptFolder}) {
        if (present || candidate->empty())
            continue;
        prompt.SetMediaPath(*candidate);
        present = prompt.IsMediaPresent();
    }
    if (!present) {
        if (!window) {
            if (COrlaInstallerApp* app = GetOrlaApp())
                app->GetLog(2, 0) << L"Volume " << volume << L" (" << record.label
                                  << L") was not found and there is no window to ask for it." << std::flush;
            abort = true;
            return 1603;
        }
        if (AskForMedium(window, prompt, mediaPromptEvent_) == 2)
            return 1602;
    }

    SetCurrentVolume(volume, prompt.folder);
    if (record_) {
        record_->SetVolumeRoot(volume, rootPath_.c_str());
        record_->WriteToRegistry();
    }
    return 0;
}
