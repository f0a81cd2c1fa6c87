// The tables of the built-in system libraries and the withheld-function switches.
#include "platform/win32/builtin_modules.h"

#include "platform/win32/clock.h"
#include "platform/win32/locale.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/module.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/sync.h"

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <set>

#define KOVO_FUNCTION(name) BuiltinFunction{#name, reinterpret_cast<void*>(&::name)}

namespace win32 {
namespace {

std::wstring Lower(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// "kernel32.dll" -> "kernel32", the spelling the machine's settings use.
std::string SettingsName(const wchar_t* fileName)
{
    std::string out;
    for (const wchar_t* p = fileName; *p && *p != L'.'; ++p)
        out += static_cast<char>(std::towlower(static_cast<wint_t>(*p)));
    return out;
}

std::mutex withheldMutex;
std::set<std::pair<std::wstring, std::string>>& Withheld()
{
    static std::set<std::pair<std::wstring, std::string>> withheld;
    return withheld;
}

std::wstring CanonicalModuleName(const std::wstring& name)
{
    std::wstring base = name;
    const size_t slash = base.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        base = base.substr(slash + 1);
    base = Lower(base);
    if (base.find(L'.') == std::wstring::npos)
        base += L".dll";
    return base;
}

}  // namespace

const std::vector<BuiltinModule>& BuiltinModules()
{
    static const std::vector<BuiltinModule> modules = {
        {L"kernel32.dll",
         {
             KOVO_FUNCTION(GetModuleHandleW),
             KOVO_FUNCTION(GetModuleHandleExW),
             KOVO_FUNCTION(GetModuleFileNameW),
             KOVO_FUNCTION(LoadLibraryW),
             KOVO_FUNCTION(LoadLibraryExW),
             KOVO_FUNCTION(FreeLibrary),
             KOVO_FUNCTION(GetProcAddress),
             BuiltinFunction{"K32EnumProcessModules", reinterpret_cast<void*>(&::EnumProcessModules)},
             KOVO_FUNCTION(VirtualQuery),
             KOVO_FUNCTION(FindResourceW),
             KOVO_FUNCTION(FindResourceExW),
             KOVO_FUNCTION(LoadResource),
             KOVO_FUNCTION(LockResource),
             KOVO_FUNCTION(SizeofResource),
             KOVO_FUNCTION(EnumResourceLanguagesW),
             KOVO_FUNCTION(GetUserDefaultLangID),
             KOVO_FUNCTION(GetSystemDefaultLangID),
             KOVO_FUNCTION(GetUserDefaultUILanguage),
             KOVO_FUNCTION(GetUserDefaultLCID),
             KOVO_FUNCTION(GetSystemDefaultLCID),
             KOVO_FUNCTION(GetThreadLocale),
             KOVO_FUNCTION(SetThreadLocale),
             KOVO_FUNCTION(GetLocaleInfoW),
             KOVO_FUNCTION(QueryPerformanceCounter),
             KOVO_FUNCTION(QueryPerformanceFrequency),
             KOVO_FUNCTION(GetTickCount),
             KOVO_FUNCTION(GetTickCount64),
             KOVO_FUNCTION(GetLocalTime),
             KOVO_FUNCTION(GetSystemTime),
             KOVO_FUNCTION(GetSystemTimeAsFileTime),
             KOVO_FUNCTION(InitializeCriticalSection),
             KOVO_FUNCTION(EnterCriticalSection),
             KOVO_FUNCTION(LeaveCriticalSection),
             KOVO_FUNCTION(DeleteCriticalSection),
             KOVO_FUNCTION(Sleep),
             KOVO_FUNCTION(GetCurrentThreadId),
             KOVO_FUNCTION(GetCurrentProcessId),
         }},
        {L"shlwapi.dll", {}},
        {L"psapi.dll", {KOVO_FUNCTION(EnumProcessModules)}},
        {L"version.dll", {}},
        {L"msi.dll", {}},
        {L"advapi32.dll", {}},
        {L"user32.dll", {KOVO_FUNCTION(LoadStringW)}},
        {L"shell32.dll", {}},
        {L"ole32.dll", {}},
    };
    return modules;
}

const BuiltinModule* FindBuiltinModule(const std::wstring& name)
{
    const std::wstring canonical = CanonicalModuleName(name);
    for (const auto& module : BuiltinModules())
        if (canonical == module.fileName)
            return &module;
    return nullptr;
}

bool IsFunctionWithheld(const BuiltinModule& module, const std::string& functionName)
{
    {
        std::lock_guard<std::mutex> guard(withheldMutex);
        if (Withheld().count({module.fileName, functionName}))
            return true;
    }
    return !MachineSettings::Current().HasFunction(SettingsName(module.fileName), functionName);
}

void* BuiltinFunctionAddress(const BuiltinModule& module, const char* name)
{
    for (const auto& function : module.functions)
        if (std::string(function.name) == name)
            return IsFunctionWithheld(module, name) ? nullptr : function.address;
    return nullptr;
}

void WithholdFunction(const std::wstring& moduleName, const std::string& functionName)
{
    std::lock_guard<std::mutex> guard(withheldMutex);
    Withheld().insert({CanonicalModuleName(moduleName), functionName});
}

void RestoreFunction(const std::wstring& moduleName, const std::string& functionName)
{
    std::lock_guard<std::mutex> guard(withheldMutex);
    Withheld().erase({CanonicalModuleName(moduleName), functionName});
}

void RestoreAllFunctions()
{
    std::lock_guard<std::mutex> guard(withheldMutex);
    Withheld().clear();
}

}  // namespace win32
