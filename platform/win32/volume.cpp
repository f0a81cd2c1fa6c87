/*
 * Answers volume questions from two sources: MachineSettings gives a drive's type, label, serial
 * number and media state, and the host's file system gives existence and free space. The root
 * functions count a letter as a drive only if its host folder is a directory, while a share is
 * recognised by its two leading backslashes. GetDiskFreeSpaceW converts the byte counts of
 * GetDiskFreeSpaceExW into clusters. Failures of the BOOL calls set the last error; GetDriveTypeW
 * and GetLogicalDrives report by their result.
 */
#include "platform/win32/volume.h"

#include "platform/win32/file_system.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/path_api.h"
#include "platform/win32/winerror.h"

#include <cwchar>
#include <cwctype>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace win32 {
namespace {

// Fixed figures that make a 4096-byte cluster, whatever block size the host uses.
const DWORD kBytesPerSector = 512;
const DWORD kSectorsPerCluster = 8;

BOOL FailVolumeCall(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// A null buffer means the caller does not want the text and counts as success. The size includes
// the terminator: "DATA" needs 5, and with 4 nothing is written.
bool CopyText(const std::wstring& text, LPWSTR buffer, DWORD size)
{
    if (!buffer)
        return true;
    if (size <= text.size())
        return false;
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// The root of a full path: "C:\" or "\\server\share\"; empty when there is none.
std::wstring RootOf(const std::wstring& full)
{
    if (full.size() >= 2 && full[1] == L':')
        return full.substr(0, 2) + L"\\";
    if (full.rfind(L"\\\\", 0) == 0) {
        const size_t server = full.find(L'\\', 2);
        if (server == std::wstring::npos)
            return {};
        // "\\srv\share\dir" is cut after the share, giving "\\srv\share\"; without a further
        // backslash one is added.
        const size_t share = full.find(L'\\', server + 1);
        return share == std::wstring::npos ? full + L"\\" : full.substr(0, share + 1);
    }
    return {};
}

// A drive letter of an existing drive root written "C:" or "C:\"; 0 for anything else.
wchar_t RootLetter(LPCWSTR root)
{
    // The tests run left to right so that none reads past the terminator: root[3] is looked at
    // only after root[2] proved to be a backslash. "C:\dir" gives 0.
    if (!root || !std::iswalpha(root[0]) || root[1] != L':' || (root[2] != 0 && !(root[2] == L'\\' && root[3] == 0)))
        return 0;
    return static_cast<wchar_t>(std::towupper(root[0]));
}

bool Mapped(wchar_t letter)
{
    // With the error code, a folder that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    const auto folder = DriveHostFolder(letter);
    return !folder.empty() && std::filesystem::is_directory(folder, ec);
}

} // namespace
} // namespace win32

using namespace win32;

extern "C" {

BOOL GetVolumePathNameW(LPCWSTR fileName, LPWSTR volumePathName, DWORD bufferLength)
{
    if (!fileName || !*fileName || !volumePathName)
        return FailVolumeCall(ERROR_INVALID_PARAMETER);
    const std::wstring root = RootOf(FullWindowsPath(fileName));
    if (root.empty())
        return FailVolumeCall(ERROR_INVALID_NAME);
    if (!CopyText(root, volumePathName, bufferLength))
        return FailVolumeCall(ERROR_FILENAME_EXCED_RANGE);
    return TRUE;
}

BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                           LPDWORD maximumComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize)
{
    // Null means the current directory's drive: the first three characters of "C:\work" are "C:\".
    std::wstring root = rootPathName ? rootPathName : CurrentWindowsDirectory().substr(0, 3);
    if (root.size() == 2 && root[1] == L':')
        root += L'\\';
    if (root.empty() || root.back() != L'\\')
        return FailVolumeCall(ERROR_INVALID_NAME);
    // A share keeps these defaults for its label and file system, since settings are looked up by
    // letter.
    DriveSettings drive;
    if (root.size() == 3 && root[1] == L':') {
        const wchar_t letter = static_cast<wchar_t>(std::towupper(root[0]));
        if (!Mapped(letter))
            return FailVolumeCall(ERROR_PATH_NOT_FOUND);
        drive = MachineSettings::Current().Drive(letter);
        if (!drive.mediaPresent)
            return FailVolumeCall(ERROR_NOT_READY);
    } else if (RootOf(root) == root && root.rfind(L"\\\\", 0) == 0) {
        std::error_code ec;
        if (!std::filesystem::is_directory(ToHostPath(root), ec))
            return FailVolumeCall(ERROR_BAD_NETPATH);
        drive.type = DRIVE_REMOTE;
        drive.serialNumber = 0x5EA7C0DEu;
    } else {
        return FailVolumeCall(ERROR_INVALID_NAME);  // not the root of a volume
    }
    // Texts are copied before any number is stored. If the second text does not fit, the first has
    // already been written.
    if (!CopyText(drive.label, volumeName, volumeNameSize) || !CopyText(drive.fileSystem, fileSystemName, fileSystemNameSize))
        return FailVolumeCall(ERROR_BAD_LENGTH);
    if (serialNumber)
        *serialNumber = drive.serialNumber;
    if (maximumComponentLength)
        *maximumComponentLength = 255;
    if (fileSystemFlags)
        *fileSystemFlags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | FILE_PERSISTENT_ACLS;
    return TRUE;
}

UINT GetDriveTypeW(LPCWSTR rootPathName)
{
    std::wstring root = rootPathName ? rootPathName : CurrentWindowsDirectory().substr(0, 3);
    // A share is judged by its text alone, with or without the last backslash; "\\srv\share\dir"
    // is no root.
    if (root.rfind(L"\\\\", 0) == 0)
        return RootOf(root) == root || RootOf(root) == root + L"\\" ? DRIVE_REMOTE : DRIVE_NO_ROOT_DIR;
    const wchar_t letter = RootLetter(root.c_str());
    if (!letter || !Mapped(letter))
        return DRIVE_NO_ROOT_DIR;
    return MachineSettings::Current().Drive(letter).type;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalNumberOfBytes, ULARGE_INTEGER* totalNumberOfFreeBytes)
{
    const std::wstring full = FullWindowsPath(directoryName ? directoryName : L".");
    DWORD error = 0;
    const std::string host = ResolveFilePath(full.c_str(), &error);
    if (host.empty())
        return FailVolumeCall(error);
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0)
        return FailVolumeCall(ERROR_PATH_NOT_FOUND);
    if (!S_ISDIR(st.st_mode))
        return FailVolumeCall(ERROR_DIRECTORY);
    DriveSettings drive;
    if (full.size() >= 2 && full[1] == L':') {
        drive = MachineSettings::Current().Drive(full[0]);
        if (!drive.mediaPresent)
            return FailVolumeCall(ERROR_NOT_READY);
    }
    struct statvfs vfs {};
    if (::statvfs(host.c_str(), &vfs) != 0)
        return FailVolumeCall(ErrorFromErrno(errno));
    // statvfs counts blocks in units of f_frsize. f_bavail leaves out the blocks kept for
    // privileged users, which f_bfree includes.
    uint64_t total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    uint64_t available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    uint64_t free = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
    // A negative override means none, and 0 reports a full disk. The total is raised where needed
    // so that free space does not exceed it: an override of 500 GB on a 100 GB disk reports 500 GB
    // for both.
    if (drive.freeBytesOverride >= 0) {
        available = free = static_cast<uint64_t>(drive.freeBytesOverride);
        total = std::max(total, free);
    }
    if (freeBytesAvailableToCaller)
        freeBytesAvailableToCaller->QuadPart = available;
    if (totalNumberOfBytes)
        totalNumberOfBytes->QuadPart = total;
    if (totalNumberOfFreeBytes)
        totalNumberOfFreeBytes->QuadPart = free;
    return TRUE;
}

BOOL GetDiskFreeSpaceW(LPCWSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters)
{
    std::wstring root = rootPathName ? rootPathName : CurrentWindowsDirectory().substr(0, 3);
    if (root.empty() || root.back() != L'\\')
        return FailVolumeCall(ERROR_INVALID_NAME);  // a root with its backslash, as Windows wants it
    ULARGE_INTEGER available, total, free;
    if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free))
        return FALSE;
    const uint64_t cluster = static_cast<uint64_t>(kBytesPerSector) * kSectorsPerCluster;
    // Counts above 32 bits are held at the maximum, reached near 16 TiB with these clusters,
    // instead of wrapping to a small number.
    auto clamp = [](uint64_t v) { return static_cast<DWORD>(std::min<uint64_t>(v, 0xFFFFFFFFu)); };
    if (sectorsPerCluster)
        *sectorsPerCluster = kSectorsPerCluster;
    if (bytesPerSector)
        *bytesPerSector = kBytesPerSector;
    if (numberOfFreeClusters)
        *numberOfFreeClusters = clamp(available.QuadPart / cluster);
    if (totalNumberOfClusters)
        *totalNumberOfClusters = clamp(total.QuadPart / cluster);
    return TRUE;
}

// Bit 0 stands for A, so C and D alone give 4 + 8 = 12. A drive without media still counts, as
// only its folder is tested.
DWORD GetLogicalDrives(void)
{
    DWORD mask = 0;
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter)
        if (Mapped(letter))
            mask |= 1u << (letter - L'A');
    return mask;
}

}  // extern "C"
