/*
 * Turns Windows paths into their full form and serves the Win32 and C runtime calls that depend on
 * it. FullWindowsPathFrom works on the text alone; FullWindowsPath feeds it the current directory
 * when the input needs one. No directory is stored here: SetCurrentDirectoryW ends in the host's
 * chdir and CurrentWindowsDirectory reads it back, so a change affects the whole process. Win32
 * calls that take a buffer length answer through Deliver, while the C runtime forms check the size
 * themselves and report through errno.
 */
#include "platform/win32/path_api.h"

#include "platform/win32/clock.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/file_system.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/winerror.h"

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace win32 {
namespace {

bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Copies text with the Win32 protocol: returns the length, or the size needed when it does not fit.
DWORD Deliver(const std::wstring& text, DWORD bufferLength, LPWSTR buffer)
{
    // The terminator must fit too: "C:\Temp" has 7 characters, so a length of 7 returns 8 and
    // copies nothing, while a length of 8 copies and returns 7.
    if (!buffer || bufferLength <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

} // namespace

std::wstring CurrentWindowsDirectory()
{
    std::error_code ec;
    const std::filesystem::path host = std::filesystem::current_path(ec);
    if (ec || host.empty()) {
        LogMachineEvent("current directory unknown (" + ec.message() + "); using C:\\");
        return L"C:\\";
    }
    std::wstring path = FromHostPath(host);
    // A drive root such as "C:\" is exactly 3 characters and keeps its backslash, since "C:" alone
    // means a place relative to that drive.
    if (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    return path;
}

size_t UncRootEnd(const std::wstring& path)
{
    // Only backslashes count, so callers convert forward slashes first. In "\\srv\share\dir" the
    // server ends at 5 and the share at 11, which is returned; "\\srv" has no share and gives its
    // whole length, 5.
    if (path.size() < 2 || path[0] != L'\\' || path[1] != L'\\')
        return 0;
    const size_t serverEnd = path.find(L'\\', 2);
    const size_t shareEnd = serverEnd == std::wstring::npos ? std::wstring::npos : path.find(L'\\', serverEnd + 1);
    return shareEnd == std::wstring::npos ? path.size() : shareEnd;
}

std::wstring FullWindowsPath(std::wstring_view input)
{
    // A fully qualified path needs no current directory, and finding it costs a walk of the drive map.
    const bool qualified = (input.size() >= 3 && input[1] == L':' && IsPathSeparator(input[2])) ||
                           (input.size() >= 2 && IsPathSeparator(input[0]) && IsPathSeparator(input[1]));
    // For a qualified path "C:\" is a mere placeholder: the root and the names both come from the
    // input.
    return FullWindowsPathFrom(qualified ? std::wstring(L"C:\\") : CurrentWindowsDirectory(), input);
}

std::wstring FullWindowsPathFrom(const std::wstring& cwd, std::wstring_view input)
{
    // Only "\\?\" written with backslashes is literal; with forward slashes it is a device path like "\\.\".
    if (input.substr(0, 4) == L"\\\\?\\")
        return std::wstring(input);
    std::wstring path(input);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    // The directory's root (a drive or \\server\share) and what follows it, each name ending in a backslash.
    const size_t cwdRootEnd = UncRootEnd(cwd);
    // The root is held without its closing backslash: "C:\Work\Sub" splits into "C:" and
    // "Work\Sub\", and "C:\" leaves an empty tail.
    const std::wstring cwdRoot = cwdRootEnd ? cwd.substr(0, cwdRootEnd) : cwd.substr(0, 2);
    std::wstring cwdTail = cwd.size() > cwdRoot.size() + 1 ? cwd.substr(cwdRoot.size() + 1) : L"";
    if (!cwdTail.empty() && cwdTail.back() != L'\\')
        cwdTail += L'\\';
    std::wstring root, rest;
    // The UNC test must precede the single-backslash case, which would otherwise take
    // "\\srv\share" for a path below the current root.
    if (const size_t uncEnd = UncRootEnd(path)) {
        root = path.substr(0, uncEnd);
        rest = uncEnd < path.size() ? path.substr(uncEnd + 1) : L"";
    } else if (path.size() >= 2 && path[1] == L':') {
        root = path.substr(0, 2);
        if (path.size() >= 3 && path[2] == L'\\') {
            rest = path.substr(3);
        } else {
            // C:name is relative to the current directory when it is on that drive.
            const bool sameDrive = cwdRoot.size() == 2 && std::towupper(cwdRoot[0]) == std::towupper(path[0]);
            // With C:\Work current, "C:a.txt" becomes C:\Work\a.txt, but "D:a.txt" becomes
            // D:\a.txt because no directory is remembered per drive.
            rest = (sameDrive ? cwdTail : L"") + path.substr(2);
        }
    } else if (!path.empty() && path[0] == L'\\') {
        // A path with one leading backslash keeps the current drive or share: from
        // \\srv\share\dir, "\x" becomes \\srv\share\x.
        root = cwdRoot;
        rest = path.substr(1);
    } else {
        root = cwdRoot;
        rest = cwdTail + path;
    }
    // Noted before splitting, because the loop drops the empty part that a closing backslash
    // leaves.
    const bool trailing = !rest.empty() && rest.back() == L'\\';
    std::vector<std::wstring> parts;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t end = rest.find(L'\\', pos);
        if (end == std::wstring::npos)
            end = rest.size();
        std::wstring part = rest.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == L".")
            continue;
        if (part == L"..") {
            // Climbing stops at the root: "C:\a\..\..\b" gives "C:\b".
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        // Runs after the tests for "." and "..", so those keep their meaning; a name made only of
        // dots and blanks, such as "...", shrinks to nothing and is dropped.
        while (!part.empty() && (part.back() == L'.' || part.back() == L' '))
            part.pop_back();
        if (!part.empty())
            parts.push_back(part);
    }
    std::wstring full = root + L"\\";
    for (size_t i = 0; i < parts.size(); ++i)
        full += parts[i] + (i + 1 < parts.size() || trailing ? L"\\" : L"");
    return full;
}

} // namespace win32

using namespace win32;

extern "C" {

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer)
{
    return Deliver(CurrentWindowsDirectory(), bufferLength, buffer);
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName)
{
    if (!pathName || !*pathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::wstring full = FullWindowsPath(pathName);
    DWORD error = 0;
    const std::string host = ResolveFilePath(full.c_str(), &error);
    if (host.empty()) {
        SetLastError(error);
        return FALSE;
    }
    struct stat st {};
    // Checked ahead of chdir so that a missing entry and one that is no folder get different
    // errors. A link to a folder passes, as stat follows links.
    if (::stat(host.c_str(), &st) != 0) {
        SetLastError(MissingFileError(host));
        return FALSE;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (::chdir(host.c_str()) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const std::wstring full = FullWindowsPath(fileName);
    const DWORD result = Deliver(full, bufferLength, buffer);
    // The result equals the length only when the text was copied; otherwise filePart is left
    // untouched. For "C:\a\b.txt" the last backslash is at 4 and filePart points at index 5; a
    // path ending in a backslash gives null.
    if (filePart && result == full.size()) {
        const size_t slash = full.rfind(L'\\');
        *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
    }
    return result;
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer)
{
    std::wstring temp;
    // The first variable that is set and not empty wins; whether its folder exists is not checked.
    for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
        temp = GetWindowsEnvironmentVariable(FromUtf8(name));
        if (!temp.empty())
            break;
    }
    if (temp.empty())
        temp = L"C:\\Windows";
    temp = FullWindowsPath(temp);
    if (temp.back() != L'\\')
        temp += L'\\';
    return Deliver(temp, bufferLength, buffer);
}

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName)
{
    if (!pathName || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring folder(pathName);
    DWORD error = 0;
    const std::string host = ResolveFilePath(folder.c_str(), &error);
    struct stat st {};
    // A path that cannot be mapped, a missing entry and a plain file all report ERROR_DIRECTORY.
    if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    if (!folder.empty() && !IsPathSeparator(folder.back()))
        folder += L'\\';
    const std::wstring prefix = std::wstring(prefixString ? prefixString : L"").substr(0, 3);
    auto nameFor = [&](UINT number) {
        std::wstring hex;
        // Writes the low 16 bits without leading zeros, and the empty test makes 0 yield one
        // digit. Prefix "setup" with number 0x2F gives "set2F.TMP".
        for (UINT n = number & 0xFFFF; n || hex.empty(); n >>= 4)
            hex.insert(hex.begin(), L"0123456789ABCDEF"[n & 0xF]);
        return folder + prefix + hex + L".TMP";
    };
    auto deliver = [&](const std::wstring& name) {
        // No length is passed in, so the caller's buffer must hold MAX_PATH characters, terminator
        // included.
        const size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
        std::wmemcpy(tempFileName, name.c_str(), n);
        tempFileName[n] = 0;
    };
    // A number chosen by the caller only forms a name: no file is created or looked for. 0x12345
    // uses and returns 0x2345.
    if (unique != 0) {
        deliver(nameFor(unique));
        return unique & 0xFFFF;
    }
    UINT number = GetTickCount() & 0xFFFF;
    // Zero is skipped because a return of 0 means failure.
    if (number == 0)
        number = 1;
    // The step wraps from 0xFFFF to 1, so the 0xFFFF attempts try each nonzero number once.
    for (int attempt = 0; attempt < 0xFFFF; ++attempt, number = (number % 0xFFFF) + 1) {
        const std::wstring name = nameFor(number);
        // CREATE_NEW tests and creates in one step, so two callers cannot win the same name. The
        // empty file stays behind to reserve it.
        HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            deliver(name);
            SetLastError(ERROR_SUCCESS);
            return number;
        }
        // Only a name already taken is worth another number; for other failures CreateFileW's
        // error is left for the caller.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return 0;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

wchar_t* _wgetcwd(wchar_t* buffer, int maxLength)
{
    const std::wstring cwd = CurrentWindowsDirectory();
    if (!buffer) {
        // A negative length counts as 0 before the cast, which would otherwise turn it into a huge
        // size. The block is at least as large as asked and belongs to the caller, to be released
        // with free.
        const size_t size = std::max<size_t>(static_cast<size_t>(maxLength > 0 ? maxLength : 0), cwd.size() + 1);
        buffer = static_cast<wchar_t*>(std::malloc(size * sizeof(wchar_t)));
        if (!buffer) {
            errno = ENOMEM;
            return nullptr;
        }
    } else if (maxLength <= 0 || static_cast<size_t>(maxLength) <= cwd.size()) {
        errno = ERANGE;
        return nullptr;
    }
    std::wmemcpy(buffer, cwd.c_str(), cwd.size() + 1);
    return buffer;
}

int _wchdir(const wchar_t* dirName)
{
    // Each failure becomes ENOENT; the more exact cause remains in the Win32 last error.
    if (!SetCurrentDirectoryW(dirName)) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

wchar_t* _wfullpath(wchar_t* absPath, const wchar_t* relPath, size_t maxLength)
{
    // A null or empty path yields the current directory instead of an error.
    const std::wstring full = relPath && *relPath ? FullWindowsPath(relPath) : CurrentWindowsDirectory();
    if (!absPath) {
        absPath = static_cast<wchar_t*>(std::malloc((std::max(full.size() + 1, maxLength)) * sizeof(wchar_t)));
        if (!absPath) {
            errno = ENOMEM;
            return nullptr;
        }
    } else if (maxLength <= full.size()) {
        errno = ERANGE;
        return nullptr;
    }
    std::wmemcpy(absPath, full.c_str(), full.size() + 1);
    return absPath;
}

}  // extern "C"
