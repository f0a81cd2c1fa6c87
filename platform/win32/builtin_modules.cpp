// The tables of the built-in system libraries and the withheld-function switches.
#include "platform/win32/builtin_modules.h"

#include "platform/win32/clock.h"
#include "platform/win32/code_page.h"
#include "platform/win32/com.h"
#include "platform/win32/copy_move.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/format_message.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/imagehlp.h"
#include "platform/win32/last_error.h"
#include "platform/win32/locale.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/module.h"
#include "platform/win32/msi_registration.h"
#include "platform/win32/ntdll.h"
#include "platform/win32/os_version.h"
#include "platform/win32/path_api.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/process.h"
#include "platform/win32/psapi.h"
#include "platform/win32/registry.h"
#include "platform/win32/shlwapi.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_editions.h"
#include "platform/win32/tool_help.h"
#include "platform/win32/version_info.h"
#include "platform/win32/virtual_memory.h"
#include "platform/win32/volume.h"
#include "platform/win32/wow64_redirection.h"

#include <algorithm>
#include <map>
#include <cwctype>
#include <cwchar>
#include <mutex>
#include <set>

// Keeps one table of built-in system libraries and answers lookups of a function's address by
// module and name. A module name is first reduced to the lower-case file name the table uses, then
// the function is sought in the module's own list and after that among the addresses registered at
// run time. A found address is handed out only if neither this process's withheld set nor the
// machine's settings hide the function. The withheld set and the registered map are shared by all
// threads, each behind its own mutex, and no code here holds both mutexes at once.
#define KOVO_FUNCTION(name) BuiltinFunction{#name, reinterpret_cast<void*>(&::name)}

// msi.dll's costing export is the installer stand-in's, a layer above: bound weakly, so that a program without
// the installer stand-in sees msi.dll without it, as on a Windows whose msi.dll lacks the function.
extern "C" UINT MsiEnumComponentCostsW(MSIHANDLE session, LPCWSTR component, DWORD index, int state, LPWSTR drive,
                                       LPDWORD driveLength, int* cost, int* temporaryCost) __attribute__((weak));

namespace win32 {
namespace {

// Works on its own copy, so the caller's text stays as it was, and maps one character to one
// character, so the length does not change.
std::wstring LowerName(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// "kernel32.dll" -> "kernel32", the spelling the machine's settings use.
std::string SettingsName(const wchar_t* fileName)
{
    // The loop stops at the first dot or at the terminator, so a name without an extension is
    // taken whole. Narrowing each character to char keeps the name intact because the file names
    // in the table are plain ASCII.
    std::string out;
    for (const wchar_t* p = fileName; *p && *p != L'.'; ++p)
        out += static_cast<char>(std::towlower(static_cast<wint_t>(*p)));
    return out;
}

// Guards every use of the set below. std::mutex has a constant initializer, so the lock is ready
// even for a call made from another file's static initializer.
std::mutex withheldMutex;
// Pairs of canonical module name and function name. The module part must have the spelling of
// BuiltinModule::fileName, or the lookup in IsFunctionWithheld would miss it; the function part is
// kept exactly as given, so its case counts. Callers hold withheldMutex for as long as they use
// the reference.
std::set<std::pair<std::wstring, std::string>>& Withheld()
{
    static std::set<std::pair<std::wstring, std::string>> withheld;
    return withheld;
}

// Reduces the spellings of a module name to the one in the table: "C:\Windows\System32\KERNEL32"
// loses its folder, becomes "kernel32" and ends as "kernel32.dll". The folder is dropped without
// being looked at, so a path into another folder gives the same result as the bare name.
std::wstring CanonicalModuleName(const std::wstring& name)
{
    std::wstring base = name;
    const size_t slash = base.find_last_of(L"\\/");
    // Without a separator find_last_of returns npos and the whole name is already the base name.
    if (slash != std::wstring::npos)
        base = base.substr(slash + 1);
    base = LowerName(base);
    // The dot is sought only after the folder is gone, so a dot in a folder's name cannot stop the
    // extension from being added. A name that has a dot keeps its ending: "kernel32.drv" stays so
    // and matches no module.
    if (base.find(L'.') == std::wstring::npos)
        base += L".dll";
    return base;
}

}  // namespace

// The file names must be written in lower case with their extension, because lookups compare them
// exactly with the canonical form. The entries are positional: msi.dll gives nullptr for its
// resources only to reach delayLoaded. Shell32.dll has an empty list, yet is found as a module and
// can be given functions by RegisterBuiltinFunction. Ntdll.dll passes a function for its
// resources, so they are not fetched while the table is built.
const std::vector<BuiltinModule>& BuiltinModules()
{
    // Built on the first call and never changed or destroyed before program exit, so pointers to
    // its elements stay valid while the program runs. Being local to the function, it can also be
    // used from static initializers, whatever their order.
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
             KOVO_FUNCTION(VirtualAlloc),
             KOVO_FUNCTION(VirtualFree),
             KOVO_FUNCTION(VirtualProtect),
             KOVO_FUNCTION(GetSystemInfo),
             KOVO_FUNCTION(CreateToolhelp32Snapshot),
             KOVO_FUNCTION(Module32First),
             KOVO_FUNCTION(Module32Next),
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
             KOVO_FUNCTION(GetThreadUILanguage),
             KOVO_FUNCTION(SetThreadUILanguage),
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
             KOVO_FUNCTION(GetLastError),
             KOVO_FUNCTION(SetLastError),
             KOVO_FUNCTION(CopyFileW),
             KOVO_FUNCTION(CopyFileExW),
             KOVO_FUNCTION(MoveFileExW),
             KOVO_FUNCTION(MoveFileWithProgressW),
             KOVO_FUNCTION(CreateFileW),
             KOVO_FUNCTION(DeleteFileW),
             KOVO_FUNCTION(CloseHandle),
             KOVO_FUNCTION(GetFileAttributesW),
             KOVO_FUNCTION(SetFileAttributesW),
             KOVO_FUNCTION(FindFirstFileW),
             KOVO_FUNCTION(SetErrorMode),
             KOVO_FUNCTION(GetTempPathW),
             KOVO_FUNCTION(GetFullPathNameW),
             KOVO_FUNCTION(GetVolumePathNameW),
             KOVO_FUNCTION(GetDiskFreeSpaceExW),
             KOVO_FUNCTION(GetDriveTypeW),
             KOVO_FUNCTION(GetVersionExW),
             KOVO_FUNCTION(GetProductInfo),
             KOVO_FUNCTION(IsWow64Process),
             KOVO_FUNCTION(Wow64DisableWow64FsRedirection),
             KOVO_FUNCTION(Wow64RevertWow64FsRedirection),
             KOVO_FUNCTION(GetSystemDirectoryW),
             KOVO_FUNCTION(GetWindowsDirectoryW),
             KOVO_FUNCTION(ExpandEnvironmentStringsW),
             KOVO_FUNCTION(GetEnvironmentVariableW),
             KOVO_FUNCTION(CreateProcessW),
             KOVO_FUNCTION(WaitForSingleObject),
             KOVO_FUNCTION(FormatMessageW),
             KOVO_FUNCTION(LocalFree),
             KOVO_FUNCTION(MultiByteToWideChar),
             KOVO_FUNCTION(WideCharToMultiByte),
             KOVO_FUNCTION(GetACP),
         }},
        {L"shlwapi.dll",
         {
             KOVO_FUNCTION(PathAddBackslashW),
             KOVO_FUNCTION(PathRemoveBackslashW),
             KOVO_FUNCTION(PathIsRelativeW),
             KOVO_FUNCTION(PathIsUNCW),
             KOVO_FUNCTION(PathGetCharTypeW),
             KOVO_FUNCTION(PathFileExistsW),
             KOVO_FUNCTION(UrlEscapeW),
         }},
        {L"psapi.dll",
         {KOVO_FUNCTION(EnumProcessModules), KOVO_FUNCTION(GetModuleFileNameExA), KOVO_FUNCTION(GetModuleBaseNameA),
          KOVO_FUNCTION(GetModuleInformation)}},
        {L"version.dll",
         {
             KOVO_FUNCTION(GetFileVersionInfoSizeW),
             KOVO_FUNCTION(GetFileVersionInfoW),
             KOVO_FUNCTION(VerQueryValueW),
         }},
        {L"msi.dll",
         {BuiltinFunction{"DllRegisterServer", reinterpret_cast<void*>(&MsiDllRegisterServer)},
          BuiltinFunction{"MsiEnumComponentCostsW", reinterpret_cast<void*>(&::MsiEnumComponentCostsW)}},
         nullptr,
         true},
        {L"oleacc.dll", {KOVO_FUNCTION(CreateStdAccessibleObject)}},
        {L"comctl32.dll", {KOVO_FUNCTION(InitCommonControlsEx)}},
        {L"advapi32.dll",
         {
             KOVO_FUNCTION(RegOpenKeyExW),
             KOVO_FUNCTION(RegCreateKeyExW),
             KOVO_FUNCTION(RegQueryValueExW),
             KOVO_FUNCTION(RegSetValueExW),
             KOVO_FUNCTION(RegEnumKeyExW),
             KOVO_FUNCTION(RegEnumValueW),
             KOVO_FUNCTION(RegQueryInfoKeyW),
             KOVO_FUNCTION(RegDeleteValueW),
             KOVO_FUNCTION(RegDeleteKeyW),
             KOVO_FUNCTION(RegDeleteKeyExW),
             KOVO_FUNCTION(RegDeleteTreeW),
             KOVO_FUNCTION(RegCloseKey),
             KOVO_FUNCTION(RegOpenCurrentUser),
         }},
        {L"user32.dll", {KOVO_FUNCTION(LoadStringW), KOVO_FUNCTION(GetSystemMetrics), KOVO_FUNCTION(SetTimer), KOVO_FUNCTION(KillTimer)}},
        {L"shell32.dll", {}},
        {L"ole32.dll", {KOVO_FUNCTION(CoInitializeEx), KOVO_FUNCTION(CoInitialize), KOVO_FUNCTION(CoUninitialize)}},
        {L"ntdll.dll", {}, [] { return &NtdllResources(); }},
        {L"imagehlp.dll",
         {
             KOVO_FUNCTION(SymInitialize),
             KOVO_FUNCTION(SymCleanup),
             KOVO_FUNCTION(StackWalk),
             KOVO_FUNCTION(SymFunctionTableAccess),
             KOVO_FUNCTION(SymGetModuleBase),
             KOVO_FUNCTION(SymGetSymFromAddr),
             KOVO_FUNCTION(SymLoadModule),
             KOVO_FUNCTION(SymSetOptions),
             KOVO_FUNCTION(SymGetOptions),
             KOVO_FUNCTION(UnDecorateSymbolName),
         }},
    };
    return modules;
}

// Returns a pointer into the static table, which the caller must not free. An empty name becomes
// ".dll" and so finds nothing.
const BuiltinModule* FindBuiltinModule(const std::wstring& name)
{
    const std::wstring canonical = CanonicalModuleName(name);
    for (const auto& module : BuiltinModules())
        if (canonical == module.fileName)
            return &module;
    return nullptr;
}

// Compares exactly, which works because both the table and this list are in lower case.
// Version.dll, msi.dll, oleacc.dll and comctl32.dll are built in but not listed, so they give
// false. A module added to the table gives false too until it is named here.
bool IsKnownSystemLibrary(const BuiltinModule& module)
{
    static const wchar_t* const known[] = {L"advapi32.dll", L"imagehlp.dll", L"kernel32.dll", L"ntdll.dll",
                                           L"ole32.dll",    L"psapi.dll",    L"shell32.dll",  L"shlwapi.dll",
                                           L"user32.dll"};
    for (const wchar_t* name : known)
        if (std::wcscmp(module.fileName, name) == 0)
            return true;
    return false;
}

// Two sources can hide a function: the set of this process and the machine's settings. Either is
// enough, and the set is asked first.
bool IsFunctionWithheld(const BuiltinModule& module, const std::string& functionName)
{
    {
        // The inner block ends the lock before the settings are consulted, so their code never
        // runs under withheldMutex.
        std::lock_guard<std::mutex> guard(withheldMutex);
        if (Withheld().count({module.fileName, functionName}))
            return true;
    }
    // The settings take the module without its extension, unlike the withheld set: "kernel32"
    // here, "kernel32.dll" there.
    return !MachineSettings::Shared()->HasFunction(SettingsName(module.fileName), functionName);
}

namespace {

// Separate from withheldMutex, and likewise ready before any static initializer runs, which
// RegisterBuiltinFunction relies on.
std::mutex registeredMutex;
// Addresses added at run time, keyed by the table's file name and the exact function name. Created
// on first use, so a registration from a static initializer finds the map already built. Callers
// hold registeredMutex while they use it.
std::map<std::pair<std::wstring, std::string>, void*>& Registered()
{
    static std::map<std::pair<std::wstring, std::string>, void*> registered;
    return registered;
}

}  // namespace

// The function name is compared with case, unlike the module name. The module's own list comes
// before the registered addresses, so registering a name that the list already binds does not
// replace it.
void* BuiltinFunctionAddress(const BuiltinModule& module, const char* name)
{
    void* address = nullptr;
    for (const auto& function : module.functions)
        if (std::string(function.name) == name)
            address = function.address;
    // Null means either that the list lacks the name or that its entry is a weak symbol nobody
    // defined, as MsiEnumComponentCostsW can be. In both cases a registered address can still
    // supply the function.
    if (!address) {
        // Released at the end of this block, before IsFunctionWithheld takes its own lock.
        std::lock_guard<std::mutex> guard(registeredMutex);
        auto it = Registered().find({module.fileName, name});
        if (it != Registered().end())
            address = it->second;
    }
    // Withholding is checked on each lookup, so a change takes effect from the next call; an
    // address handed out earlier still works for whoever kept it.
    if (!address || IsFunctionWithheld(module, name))
        return nullptr;
    return address;
}

// Registering the same function again replaces the earlier address. True says that the address was
// stored, not that a lookup will return it: the function may be withheld or already bound in the
// module's list.
bool RegisterBuiltinFunction(const std::wstring& moduleName, const std::string& functionName, void* address)
{
    const BuiltinModule* module = FindBuiltinModule(moduleName);
    // A null address is refused, since a lookup could not tell it from an unknown function.
    if (!module || !address)
        return false;
    std::lock_guard<std::mutex> guard(registeredMutex);
    // Keyed by the table's own file name rather than the caller's spelling, so "MSI" and "msi.dll"
    // fill the same entry.
    Registered()[{module->fileName, functionName}] = address;
    return true;
}

// Neither the module nor the function has to exist, and withholding twice is the same as once.
// Names are hidden per module: withholding EnumProcessModules in psapi.dll leaves
// K32EnumProcessModules in kernel32.dll available, though both have the same address.
void WithholdFunction(const std::wstring& moduleName, const std::string& functionName)
{
    std::lock_guard<std::mutex> guard(withheldMutex);
    Withheld().insert({CanonicalModuleName(moduleName), functionName});
}

// Undoes WithholdFunction only. A function that the machine's settings hide stays hidden, and a
// name that was not withheld is ignored.
void RestoreFunction(const std::wstring& moduleName, const std::string& functionName)
{
    std::lock_guard<std::mutex> guard(withheldMutex);
    Withheld().erase({CanonicalModuleName(moduleName), functionName});
}

// Empties this process's set in one step, whoever filled it; registered addresses and the
// machine's settings are not touched.
void RestoreAllFunctions()
{
    std::lock_guard<std::mutex> guard(withheldMutex);
    Withheld().clear();
}

}  // namespace win32
