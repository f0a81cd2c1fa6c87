// Which module holds the messages of the installer errors.
#include "app/ErrorMessageModule.h"

#include "app/OrlaInstallerApp.h"
#include "toolbox/ModuleSearch.h"

HMODULE GetErrorMessageModule(int)
{
    if (COrlaInstallerApp* app = GetOrlaApp())
        if (HMODULE languageModule = app->GetLanguageResourceModule())
            return languageModule;
    return KovoToolbox::GetThisModuleHandle();
}
