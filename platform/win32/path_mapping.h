// The one mapping from a Windows path to the host file it names: the text resolved as Windows resolves it,
// then checked, links and all, to stay inside the folder of its drive or share.
#pragma once

#include "platform/win32/windows_types.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace win32 {

// Whether a link as the last component is itself what the call acts on (deleting, renaming or removing it,
// reading its attributes) or leads on to what it names (opening, creating, listing, changing attributes).
enum class LastLink { Follow, Keep };

struct HostMapping {
    std::string host;              // the host path, links left in place; empty when refused
    std::filesystem::path volume;  // the host folder of the path's drive or share
    DWORD error = 0;               // the Windows error of a refusal
};

// "." and ".." are resolved on the text, ".." stopping at the drive root and at \\server\share; "\\?\" takes
// the rest literally (a "." or ".." component is refused with 123, "\\?\UNC\server\share" is a share);
// "\\.\X:" is drive X, any other device is refused; relative paths and "X:name" resolve against the process's
// current directory. Each existing component is matched without regard to case. The result, with every link
// on the way resolved, must lie under its drive's or share's folder (Z: is the host's /): anything else is
// refused with 5, never clamped.
HostMapping MapToHost(std::wstring_view windowsPath, LastLink last = LastLink::Follow);

} // namespace win32
