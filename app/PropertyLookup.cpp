// Property values of the command line and of setup.ini's merged properties.
#include "app/PropertyLookup.h"

#include "app/OrlaInstallerApp.h"

bool GetPropertyValue(const wchar_t* name, std::wstring& value)
{
    value.clear();
    COrlaInstallerApp* app = GetOrlaApp();
    if (!name || !*name || !app)
        return false;
    const auto& properties = app->GetCmdLine().GetProperties();
    const auto found = properties.find(name);
    if (found != properties.end()) {
        value = found->second;
        return true;
    }
    return app->GetMergedPropertyValue(name, value);
}
