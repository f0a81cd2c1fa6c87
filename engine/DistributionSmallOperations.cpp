// The distribution's small answers: what the merged session says about how the distribution was built and run,
// the system volume, and the end of spec-file generation.
#include "engine/Distribution.h"

#include "app/PathUtilities.h"
#include "config/DistributionInfo.h"
#include "config/PhoneHomeInfo.h"
#include "engine/EngineMessageBox.h"
#include "platform/win32/message_box.h"
#include "platform/win32/os_version.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"

namespace {

// Reads the property once; the answer is whether it has a value.
bool CachedPropertyTest(CDistribution& distribution, const wchar_t* name, int& cached, std::wstring* value = nullptr)
{
    // The cache holds -1 before the first read, then 1 or 0. A property that changes after that
    // read is not noticed.
    if (cached == -1) {
        std::wstring text;
        cached = distribution.GetProperty(name, text) ? 1 : 0;
        if (value)
            *value = text;
    }
    return cached == 1;
}

}  // namespace

bool CDistribution::IsXkbBuilt()
{
    return CachedPropertyTest(*this, L"QVXKBBUILTDIST", xkbBuilt_);
}

bool CDistribution::IsOemBuilt()
{
    return CachedPropertyTest(*this, L"QVOEMBUILTDIST", oemBuilt_);
}

bool CDistribution::IsRunningInSuite()
{
    // This has to come before the test below, which moves runningInSuite_ away from -1. The suite
    // version is thus read once, together with the flag.
    if (runningInSuite_ == -1)
        GetProperty(L"QVKOVOSUITEVERSION", suiteVersion_);
    return CachedPropertyTest(*this, L"QVRUNNINGINKOVOSUITE", runningInSuite_);
}

const std::wstring& CDistribution::GetSystemVolume()
{
    // An empty text means not known yet, so a failed attempt is repeated on the next call.
    if (systemVolume_.empty()) {
        wchar_t windows[MAX_PATH + 1] = {};
        const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
        // A length of 0 is a failure, and one above MAX_PATH is the size Windows would have
        // needed; in both cases the buffer holds no usable path. A failed GetVolumePath leaves the
        // member empty too.
        if (length > 0 && length <= MAX_PATH && !GetVolumePath(windows, systemVolume_))
            systemVolume_.clear();
    }
    return systemVolume_;
}

void CDistribution::WriteSpecFile()
{
    RaiseSpecFileProblems();
    wchar_t text[1024] = {};
    LoadStringW(AfxGetResourceHandle(), 5004, text, 1024);
    const CConfigInfo::DistributionInfo* info = config_.GetDistributionInfo();
    ShowEngineMessageBox(text, info ? info->GetTitle().c_str() : L"", MB_OK);
}

void CDistribution::RaiseSpecFileProblems() {}

// A configured library with an empty path counts as no notification.
bool CDistribution::HasProductNotification() const
{
    const CConfigInfo::PhoneHomeInfo* phoneHome = config_.GetPhoneHomeInfo();
    return phoneHome != nullptr && !phoneHome->GetLibraryPath().empty();
}
