// The one mapping from a Windows path to the host file it names: the text resolved as Windows resolves it,
// then checked, links and all, to stay inside the folder of its drive or share.
#pragma once

#include "platform/win32/windows_types.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace win32 {

// Whether a link as the last component is itself what the call acts on (deleting, renaming or removing it,
// reading its attributes) or leads on to what it names (opening, creating, listing, changing attributes).
enum class LastLink { Follow, Keep };

class OpenHostFolder;

// How the mapping uses the folders it keeps open: only one it already keeps, also opening and keeping the path's
// folder (a call that creates or opens files there), as Keep for a call that first tries to make a new name with
// OpenHostFolder::CreateAtPlace (a new name in a kept folder then comes without asking where the folder lies now,
// since that create cannot land anywhere else), or none (the whole path walked).
enum class FolderUse { Reuse, Keep, Create, Bypass };

// Whether the call only reads what the path names or changes it: creates, writes, truncates, renames, deletes,
// sets attributes or times, makes or removes a folder. A drive whose folder lies outside the machine root (Z:,
// the host itself, and any letter mapped to a host folder elsewhere) is read-only to the whole machine.
enum class Access { Read, Change };

// What a DOS device name stands for: as the last name of a path in any folder, with or without an extension
// ("NUL.txt", "com1 .log", "CON:"), the name is the device, never a file. NUL is the null device; the others
// (CON, PRN, AUX, COM1-COM9, LPT1-LPT9) are a console and ports this machine does not have.
enum class DosDevice { None, Null, Absent };
DosDevice DosDeviceOfName(std::wstring_view name);

struct HostMapping {
    std::string host;              // the host path, links left in place; empty when refused
    std::filesystem::path volume;  // the host folder of the path's drive or share
    DWORD error = 0;               // the Windows error of a refusal
    // When set: the open folder `host` lies in, proved inside the drive, and the last name in it. A call that acts
    // on the name through the folder (openat, O_NOFOLLOW) cannot be led elsewhere by a link swapped in since.
    std::shared_ptr<const OpenHostFolder> folder;
    std::string leaf;
    // False only for FolderUse::Create's new name: the folder was not asked where it lies, so nothing but
    // CreateAtPlace may act through it; any other use maps the path again.
    bool placeChecked = true;
    // The path lies on a drive the machine may only read (see Access).
    bool readOnly = false;
    // The path names a DOS device (host empty): ERROR_FILE_NOT_FOUND for an absent one, as for a device name with
    // no device behind it; ERROR_ACCESS_DENIED for NUL to any call that is no open, since it is not a file.
    DosDevice device = DosDevice::None;
    // When the mapping looked and met no entry of the path in any case: ERROR_FILE_NOT_FOUND when only its last name
    // is missing, ERROR_PATH_NOT_FOUND when a folder on the way is; 0 when the path was there or not looked for. What
    // a call that only asks whether the path exists answers without looking again.
    DWORD absent = 0;
    // The mapping saw every name of the path, the last one included, as an entry that is no link.
    bool noLinkSeen = false;
    // When the walk met links: the names below the drive's folder with each of them resolved (the last one only
    // when followed), which a call reaches from the drive's root however the links change meanwhile.
    bool linksResolved = false;
    std::string belowDrive;
};

// "." and ".." are resolved on the text, ".." stopping at the drive root and at \\server\share; "\\?\" takes
// the rest literally (a "." or ".." component, or a DOS device name, which as a file no other path could reach,
// is refused with 123; "\\?\UNC\server\share" is a share); "\\.\X:" is drive X, "\\.\NUL" and the other
// DOS devices are those devices, any other device is refused; relative paths and "X:name" resolve against the
// process's current directory. A DOS device name as the last name is that device (HostMapping::device).
// Each existing component is matched without regard to case. The result, with every link
// on the way resolved, must lie under its drive's or share's folder (Z: is the host's /): anything else is
// refused with 5, never clamped. A change on a read-only drive is refused with 5 and a machine-log line.
HostMapping MapToHost(std::wstring_view windowsPath, LastLink last = LastLink::Follow, FolderUse use = FolderUse::Reuse,
                      Access access = Access::Read);

// Refuses a change of `windowsPath` on a read-only drive: logs it and gives 5 (access denied). For a call that
// learns only after mapping that it would change something (a create of a name that is not there yet).
DWORD RefuseReadOnlyChange(std::wstring_view windowsPath);

} // namespace win32
