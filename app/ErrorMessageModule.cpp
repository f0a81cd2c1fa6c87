// Which module holds the messages of the installer errors.
#include "app/ErrorMessageModule.h"

#include "toolbox/ModuleSearch.h"

HMODULE GetErrorMessageModule(int)
{
    return KovoToolbox::GetThisModuleHandle();
}
