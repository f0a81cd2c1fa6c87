// The Windows system libraries as built-in modules: each lists its functions by name with the address of
// our stand-in. A function can be withheld (by a test or by the machine's missingFunctions setting), so that
// GetProcAddress fails for it as on an older Windows and every caller's fallback path can run.
#pragma once

#include "platform/win32/pe_resources.h"
#include "platform/win32/windows_types.h"

#include <string>
#include <vector>

namespace win32 {

struct BuiltinFunction {
    const char* name;
    void* address;
};

struct BuiltinModule {
    const wchar_t* fileName;  // "kernel32.dll"
    std::vector<BuiltinFunction> functions;
    const ResourceTree* (*resources)() = nullptr;  // the module's resources, when it has any
    bool delayLoaded = false;  // the program binds it by delayed loading, so it can be unloaded at run time
};

// Every built-in module, in a fixed order.
const std::vector<BuiltinModule>& BuiltinModules();

// The built-in module a name stands for ("KERNEL32", "kernel32.dll", "C:\Windows\System32\kernel32.dll"), or null.
const BuiltinModule* FindBuiltinModule(const std::wstring& name);

// On the system's list of known libraries (Windows 7's KnownDLLs): a bare name of one is looked for in the system
// folder only, never in the program's or the current folder.
bool IsKnownSystemLibrary(const BuiltinModule& module);

// The address of a function of a built-in module, or null when it is unknown or withheld.
void* BuiltinFunctionAddress(const BuiltinModule& module, const char* name);

// Adds a function of a higher layer (msi.dll's stand-ins live in platform/installer) to a built-in module;
// false for a module that is not built in. A static initializer of the defining file can call it.
bool RegisterBuiltinFunction(const std::wstring& moduleName, const std::string& functionName, void* address);

// Withholding: for this process (tests), in addition to the machine's settings.
void WithholdFunction(const std::wstring& moduleName, const std::string& functionName);
void RestoreFunction(const std::wstring& moduleName, const std::string& functionName);
void RestoreAllFunctions();
bool IsFunctionWithheld(const BuiltinModule& module, const std::string& functionName);

}  // namespace win32
