// The machine root and the drive map: where a Windows path of the program lives on this Linux host.
// C: is <root>/drive_c, Z: is the host's /, other letters come from <root>/drives (lines "D=/host/path"), read
// again whenever the file has changed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace win32 {

// The machine root: $SETUP_MACHINE_ROOT, else $XDG_DATA_HOME/setup-machine, else ~/.local/share/setup-machine.
// Read on every call, so a test can point it at a fresh folder with setenv; a relative root is made absolute
// against the host directory it was first seen in, so that changing the current directory never moves it.
std::filesystem::path MachineRoot();

// The host folder a drive letter stands for; empty when the letter is not mapped.
std::filesystem::path DriveHostFolder(wchar_t letter);
// Whether the machine's owner lets it change a drive whose folder lies outside the root: a line "X+=folder" in the
// table ("Z+=/" for the host itself).
bool DriveOwnerLetsChange(wchar_t letter);

// The host file of a Windows path by the one mapping of path_mapping.h; empty for text that names no file
// of this machine (an unmapped drive, a path that would leave its drive). C:\Windows\Sysnative is the system
// folder for a WOW64 process.
std::string ToHostPath(std::wstring_view windowsPath);
// The same for a path the caller will change (create, write, rename, delete): empty, with a machine-log line,
// on a drive the machine may only read (path_mapping.h).
std::string ToHostPathForChange(std::wstring_view windowsPath);

// The Windows path of a host path: under a mapped drive folder it gets that letter, anything else is on Z:.
std::wstring FromHostPath(const std::filesystem::path& hostPath);

// UTF-8 at the host boundary (file names, the registry store's names).
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// Names on the machine compare without regard to case, by the one rule of case_compare.h.
wchar_t FoldChar(wchar_t c);
std::wstring FoldName(std::wstring_view name);
bool SameNameNoCase(std::wstring_view a, std::wstring_view b);

// The well-known folders of the machine, with their usual names under C:.
enum class KnownFolder {
    Windows,            // C:\Windows
    System,             // C:\Windows\System32
    SystemWow64,        // C:\Windows\SysWOW64 (64-bit Windows only)
    WindowsTemp,        // C:\Windows\Temp
    ProgramFiles,       // C:\Program Files, or Program Files (x86) for a 32-bit process on 64-bit Windows
    ProgramFilesX86,    // C:\Program Files (x86) (64-bit Windows only)
    ProgramFiles64,     // C:\Program Files on 64-bit Windows
    CommonFiles,        // <ProgramFiles>\Common Files
    ProgramData,        // C:\ProgramData
    UserProfile,        // C:\Users\<user>
    RoamingAppData,     // C:\Users\<user>\AppData\Roaming
    LocalAppData,       // C:\Users\<user>\AppData\Local
    UserTemp,           // C:\Users\<user>\AppData\Local\Temp
    Public,             // C:\Users\Public
};

// The Windows path of a known folder, without a trailing backslash; empty for a folder this machine lacks.
std::wstring KnownFolderPath(KnownFolder folder);

// Creates the machine root, drive_c, the known folders and the shell folders every Windows has when they are missing.
void EnsureMachineLayout();

// Whether a Windows path is a drive's root, one of the folders EnsureMachineLayout makes, or a folder above one:
// a folder of the machine, never a product's.
bool IsStandardFolder(std::wstring_view windowsPath);

} // namespace win32
