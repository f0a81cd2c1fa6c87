// Feature nodes: the configurable directory, read from and set in the session, with each change recorded in
// the installation summary log.
#include "feature/Feature.h"

#include "app/OrlaInstallerApp.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiSession.h"
#include "platform/win32/winerror.h"

bool CFeature::GetDirectoryPath(std::wstring& path)
{
    if (!directory.empty() && msiSession != nullptr) {
        try {
            directoryValue = msiSession->GetTargetPathString(directory.c_str()).GetString();
        } catch (const MsiInstallerError& error) {
            if (error.GetCode() != ERROR_DIRECTORY)
                throw;
            directoryValue.clear();
        }
    }
    path = directoryValue;
    return !directoryValue.empty();
}

void CFeature::SetDirectory(const std::wstring& path)
{
    if (directory.empty())
        return;
    // The session first: a path it refuses is neither kept nor recorded.
    if (msiSession != nullptr)
        msiSession->SetTargetPath(directory.c_str(), path.c_str());
    if (path != directoryValue) {
        if (COrlaInstallerApp* app = GetOrlaApp())
            app->AddSystemWideLogFeatureDirectory(name.c_str(), directory.c_str(), path.c_str());
    }
    directoryValue = path;
}
