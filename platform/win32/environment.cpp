/*
 * Keeps the process's Windows-style environment apart from the host's. The table is built on first
 * use from the host's environ, then overlaid with values for the emulated machine, and all later
 * reads and writes go to the table. One mutex guards it, and each function calls Ensure after
 * locking and before using the variables. The W functions add the Win32 conventions for lengths
 * and last-error codes on top.
 */
#include "platform/win32/environment.h"

#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/winerror.h"

#include <cwchar>
#include <map>
#include <mutex>

#include <unistd.h>  // environ

namespace win32 {
namespace {

// The methods take no lock themselves: the caller must hold lock. It is not recursive, so nothing
// called from Build may read the environment through the functions below.
struct Environment {
    std::mutex lock;
    bool built = false;
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> variables;  // folded name -> (name, value)

    // The folded name is the key, and the spelling last written is the one shown, so a second
    // spelling that folds alike replaces the entry instead of adding one.
    void Put(const std::wstring& name, const std::wstring& value) { variables[FoldName(name)] = {name, value}; }

    void Build()
    {
        variables.clear();
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::wstring text = FromUtf8(*entry);
            // Searching from index 1 lets a name begin with "=": "=C:=C:\\dir" splits into "=C:"
            // and "C:\\dir". An entry without a separator is skipped.
            const size_t eq = text.find(L'=', 1);
            if (eq != std::wstring::npos)
                Put(text.substr(0, eq), text.substr(eq + 1));
        }
        // From here on each Put overrides a host variable of the same folded name, so these lines
        // must follow the loop over environ.
        const MachineSettingsHold oneLook;
        const MachineSettings s = MachineSettings::Current();
        // Host paths mean nothing to Windows code; the machine's own folders replace them.
        Put(L"PATH", L"C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem");
        Put(L"SystemDrive", L"C:");
        Put(L"SystemRoot", KnownFolderPath(KnownFolder::Windows));
        Put(L"windir", KnownFolderPath(KnownFolder::Windows));
        Put(L"ProgramFiles", KnownFolderPath(KnownFolder::ProgramFiles));
        Put(L"CommonProgramFiles", KnownFolderPath(KnownFolder::CommonFiles));
        if (s.is64BitOs) {
            Put(L"ProgramFiles(x86)", KnownFolderPath(KnownFolder::ProgramFilesX86));
            Put(L"CommonProgramFiles(x86)", KnownFolderPath(KnownFolder::ProgramFilesX86) + L"\\Common Files");
            Put(L"ProgramW6432", KnownFolderPath(KnownFolder::ProgramFiles64));
            Put(L"CommonProgramW6432", KnownFolderPath(KnownFolder::ProgramFiles64) + L"\\Common Files");
        }
        Put(L"ProgramData", KnownFolderPath(KnownFolder::ProgramData));
        Put(L"ALLUSERSPROFILE", KnownFolderPath(KnownFolder::ProgramData));
        Put(L"PUBLIC", KnownFolderPath(KnownFolder::Public));
        Put(L"USERPROFILE", KnownFolderPath(KnownFolder::UserProfile));
        Put(L"HOMEDRIVE", L"C:");
        // Cuts off the two characters of the drive, which HOMEDRIVE supplies: "C:\\Users\\x"
        // becomes "\\Users\\x".
        Put(L"HOMEPATH", KnownFolderPath(KnownFolder::UserProfile).substr(2));
        Put(L"APPDATA", KnownFolderPath(KnownFolder::RoamingAppData));
        Put(L"LOCALAPPDATA", KnownFolderPath(KnownFolder::LocalAppData));
        Put(L"TEMP", KnownFolderPath(KnownFolder::UserTemp));
        Put(L"TMP", KnownFolderPath(KnownFolder::UserTemp));
        Put(L"USERNAME", s.userName);
        Put(L"COMPUTERNAME", s.computerName);
        Put(L"OS", L"Windows_NT");
        // A 32-bit process on a 64-bit system reads x86 here, though the system itself is 64-bit.
        Put(L"PROCESSOR_ARCHITECTURE", s.is64BitOs && !s.process32Bit ? L"AMD64" : L"x86");
        if (s.IsWow64())
            Put(L"PROCESSOR_ARCHITEW6432", L"AMD64");
        Put(L"PATHEXT", L".COM;.EXE;.BAT;.CMD");
        Put(L"ComSpec", L"C:\\Windows\\system32\\cmd.exe");
        built = true;
    }

    void Ensure()
    {
        if (!built)
            Build();
    }
};

Environment& TheEnvironment()
{
    // Allocated and not freed, so code running during static destruction can still read the
    // environment.
    static Environment* environment = new Environment;
    return *environment;
}

} // namespace

// An unset variable and one set to the empty text both give an empty string; a caller that must
// tell them apart has to look in the table.
std::wstring GetWindowsEnvironmentVariable(std::wstring_view name)
{
    Environment& env = TheEnvironment();
    std::lock_guard<std::mutex> guard(env.lock);
    env.Ensure();
    auto it = env.variables.find(FoldName(name));
    return it == env.variables.end() ? std::wstring() : it->second.second;
}

// Scans from left to right and does not expand percent signs inside inserted values. A percent
// sign without a partner is copied with all that follows it.
std::wstring ExpandWindowsEnvironment(std::wstring_view text)
{
    std::wstring out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find(L'%', pos);
        if (open == std::wstring_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        const size_t close = text.find(L'%', open + 1);
        if (close == std::wstring_view::npos) {
            out.append(text.substr(open));
            break;
        }
        const std::wstring_view name = text.substr(open + 1, close - open - 1);
        const std::wstring value = name.empty() ? std::wstring() : GetWindowsEnvironmentVariable(name);
        bool known = false;
        {
            // The value alone cannot show whether the name exists, since an empty variable must
            // vanish from the text and an unknown one must stay. The lookup above has released the
            // lock by now; calling it inside this block would lock the mutex twice.
            Environment& env = TheEnvironment();
            std::lock_guard<std::mutex> guard(env.lock);
            known = !name.empty() && env.variables.count(FoldName(name)) != 0;
        }
        if (known) {
            out += value;
            pos = close + 1;
        } else {
            // An unknown name stays as written; its closing % may open the next name.
            out.append(text.substr(open, close - open));
            // In "%NOPE%TEMP%" this copies "%NOPE" and resumes at the second percent sign, so TEMP
            // is still expanded. "%%" comes out unchanged in the same way.
            pos = close;
        }
    }
    return out;
}

std::vector<std::wstring> WindowsEnvironmentBlock()
{
    Environment& env = TheEnvironment();
    std::lock_guard<std::mutex> guard(env.lock);
    env.Ensure();
    std::vector<std::wstring> block;
    // The map yields its entries in order of folded name, so the block is sorted by that.
    for (const auto& [fold, entry] : env.variables)
        block.push_back(entry.first + L"=" + entry.second);
    return block;
}

void ResetWindowsEnvironment()
{
    Environment& env = TheEnvironment();
    std::lock_guard<std::mutex> guard(env.lock);
    // The next access rebuilds the table from scratch, which also discards everything set through
    // SetEnvironmentVariableW.
    env.built = false;
}

} // namespace win32

using namespace win32;

extern "C" {

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Environment& env = TheEnvironment();
    std::wstring value;
    {
        std::lock_guard<std::mutex> guard(env.lock);
        env.Ensure();
        auto it = env.variables.find(FoldName(name));
        if (it == env.variables.end()) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return 0;
        }
        value = it->second.second;
    }
    // For the value "abc" a size of 3 is too small: the result is 4, terminator included, and the
    // buffer stays untouched. With size 4 the text is copied and the result is 3.
    if (!buffer || size <= value.size())
        return static_cast<DWORD>(value.size() + 1);
    std::wmemcpy(buffer, value.c_str(), value.size() + 1);
    // An empty value also returns 0, so clearing the last error lets the caller tell it from a
    // missing variable.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(value.size());
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value)
{
    // The search starts behind the first character, so names such as "=C:" are allowed, as they
    // are in Build.
    if (!name || !*name || std::wcschr(name + 1, L'=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Environment& env = TheEnvironment();
    std::lock_guard<std::mutex> guard(env.lock);
    env.Ensure();
    // A null value deletes the variable, and deleting one that does not exist still succeeds. An
    // empty text keeps it with an empty value. The host's environ is not changed.
    if (value)
        env.Put(name, value);
    else
        env.variables.erase(FoldName(name));
    return TRUE;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size)
{
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::wstring expanded = ExpandWindowsEnvironment(source);
    if (destination && size > expanded.size())
        std::wmemcpy(destination, expanded.c_str(), expanded.size() + 1);
    // The count includes the terminator and is returned whether or not the text was copied: "%OS%"
    // gives 11 for "Windows_NT", and a smaller buffer is left as it was.
    return static_cast<DWORD>(expanded.size() + 1);
}

}  // extern "C"
