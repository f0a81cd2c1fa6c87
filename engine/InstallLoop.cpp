// The part loop and the patch loop of an install run: one package after another, a volume switch where the
// package lies on another volume, and what the code of each package means for the run.
#include "engine/InstallLoop.h"

#include "app/OrlaInstallerApp.h"
#include "config/PartInfo.h"
#include "config/PatchInfo.h"
#include "engine/Distribution.h"
#include "engine/InstallPageMessages.h"
#include "engine/InstallResultMerge.h"
#include "engine/Part.h"
#include "engine/Patch.h"

namespace {

enum class PackageOutcome { Next, Again, Stop };

// What the run does after a package returned code: merges it (unless the same package is tried again), asks
// the page where it must, and sets abort when the user stops.
PackageOutcome ActOnPackageCode(int code, const std::wstring& name, bool ownReturnCode, HWND page, int& merged,
                                bool& abort, InstallLoopServices& services)
{
    if (code == 0) {
        MergeInstallResult(merged, code);
        return PackageOutcome::Next;
    }
    if (code == 3010 || code == 1641) {
        if (COrlaInstallerApp* app = GetOrlaApp())
            app->SetRebootPending(true);
        MergeInstallResult(merged, code);
        return PackageOutcome::Next;
    }
    if (code == 1602) {
        // Without a window the run stops too: nobody is there to say otherwise.
        MergeInstallResult(merged, code);
        if (TellPackageCancelled(page, name) == 0)
            return PackageOutcome::Next;
        abort = true;
        services.ClearEndCustomExecutes();
        return PackageOutcome::Stop;
    }
    const int answer = AskAfterPackageFailure(page, code, name, ownReturnCode);
    if (answer == kAnswerRetry)
        return PackageOutcome::Again;
    MergeInstallResult(merged, code);
    if (answer == kAnswerOk || answer == kAnswerYes)
        return PackageOutcome::Next;
    abort = true;
    return PackageOutcome::Stop;
}

}  // namespace

int CDistribution::InstallParts(const std::vector<CPart*>& list, bool& abort, int mode,
                                const InstallUiContext& context, InstallLoopServices& services,
                                const std::wstring& cacheRoot)
{
    int merged = 0;
    partsDone_ = 1;
    abort = false;
    currentVolume_ = 1;
    size_t index = 0;
    while (index < list.size() && !abort) {
        CPart& part = *list[index];
        int code = 0;
        const int volume = part.configuration ? part.configuration->GetVolume() : currentVolume_;
        if (volume != currentVolume_) {
            code = SwitchToVolume(volume, abort, context.page);
            MergeInstallResult(merged, code);
            if (code == 1603)
                break;
        }
        bool ownReturnCode = false;
        if (code == 0) {
            RunTarrowTool(true, part);
            currentPart_ = &part;
            InstallUiScope scope(mode, context);
            code = services.InstallPart(part, mode, context, ownReturnCode);
        }
        if (code == 0 || code == 3010 || code == 1641)
            services.CachePartInstaller(part, cacheRoot);
        else
            services.RemovePartCustomExecutes(part.productCode);

        if (ActOnPackageCode(code, part.productName, ownReturnCode, context.page, merged, abort, services) ==
            PackageOutcome::Next) {
            ++index;
            ++partsDone_;
        }
        if (!abort)
            RunTarrowTool(false, part);
    }
    return merged;
}

int CDistribution::InstallPatches(bool& abort, int mode, const InstallUiContext& context,
                                  InstallLoopServices& services)
{
    int merged = 0;
    partsDone_ = 1;
    size_t index = 0;
    while (index < patches_.size() && !abort) {
        CPatch& patch = *patches_[index];
        currentPatch_ = &patch;
        if (!services.ShouldApplyPatch(patch)) {
            ++index;
            continue;
        }
        const int volume = patch.configuration ? patch.configuration->GetVolume() : currentVolume_;
        if (volume != currentVolume_) {
            MergeInstallResult(merged, SwitchToVolume(volume, abort, context.page));
            // A volume missing without a window ends the run; any other outcome still tries the patch.
            if (abort)
                break;
        }
        PackageOutcome outcome;
        {
            InstallUiScope scope(mode, context);
            const int code = services.InstallPatch(patch, mode, context);
            outcome = ActOnPackageCode(code, patch.productName, false, context.page, merged, abort, services);
        }
        if (outcome == PackageOutcome::Next) {
            ++index;
            ++partsDone_;
        }
    }
    currentPatch_ = nullptr;
    return merged;
}
