// The machine root and the drive map: where a Windows path of the program lives on this Linux host.
// C: is <root>/drive_c, Z: is the host's /, other letters come from <root>/drives (lines "D=/host/path").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace win32 {

// The machine root: $SETUP_MACHINE_ROOT, else $XDG_DATA_HOME/setup-machine, else ~/.local/share/setup-machine.
// Read on every call, so a test can point it at a fresh folder with setenv.
std::filesystem::path MachineRoot();

// The host folder a drive letter stands for; empty when the letter is not mapped.
std::filesystem::path DriveHostFolder(wchar_t letter);

// Maps a Windows path to the host file it names. Forward and back slashes both separate; "\\?\" is dropped;
// UNC paths \\server\share\... live under <root>/unc/server/share. Each existing component is matched without
// regard to case, so C:\PROGRAM FILES finds drive_c/Program Files. Relative paths stay relative to the host's
// current directory. Returns an empty string for text that cannot name a file (an empty path, an unmapped drive).
std::string ToHostPath(std::wstring_view windowsPath);

// The Windows path of a host path: under a mapped drive folder it gets that letter, anything else is on Z:.
std::wstring FromHostPath(const std::filesystem::path& hostPath);

} // namespace win32
