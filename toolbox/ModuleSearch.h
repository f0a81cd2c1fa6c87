// Finding an exported function in whichever module of the process provides it, and the program's own module.
#pragma once

#include "toolbox/DynamicLib.h"

namespace KovoToolbox {

// A DynamicLib over the process's modules: FindProcedure moves its handle to the next module (in handle
// order) that exports a name. It never loads or frees a module.
class ModuleSearch : public DynamicLib {
public:
    ModuleSearch();
    ~ModuleSearch() override;

    // Builds the process-wide module set when there is none; returns null.
    HMODULE Load(const wchar_t* directory) override;
    bool FindProcedure(const char* name);
};

// The handle of the module this code is linked into; 0 when it cannot be found.
HMODULE GetThisModuleHandle();

}  // namespace KovoToolbox
