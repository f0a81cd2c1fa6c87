/*
 * Has the application object copy the file and stores the copy's path only once that call has
 * returned.
 */
#include "config/LinkedDistribution.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"

void CLinkedDistribution::MakeTempCopy(const wchar_t* path)
{
    COrlaInstallerApp* app = GetOrlaApp();
    if (!app)
        throw TempCopyCreationFailed(__FILE__, __LINE__, path, L"", WindowsError(0, nullptr));
    std::wstring copy;
    app->CopyToTempFile(path, copy);
    specFileCopy_ = copy;
}
