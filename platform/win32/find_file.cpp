#include "platform/win32/find_file.h"

#include "platform/win32/file_attributes.h"
#include "platform/win32/file_system.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_api.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace win32 {
namespace {

// The pattern language Windows matches against after turning the Win32 pattern into its native form.
const wchar_t kDosStar = 0xE000;  // '*' before a dot: any run up to the name's last dot
const wchar_t kDosQm = 0xE001;    // '?': one character, or nothing at a dot or the end
const wchar_t kDosDot = 0xE002;   // '.' before a wildcard or at the end: a dot, or nothing at the end

std::wstring NativePattern(std::wstring_view pattern)
{
    if (pattern == L"*.*")
        return L"*";
    std::wstring out(pattern);
    for (size_t i = 0; i < out.size(); ++i) {
        const wchar_t next = i + 1 < out.size() ? out[i + 1] : L'\0';
        if (out[i] == L'?')
            out[i] = kDosQm;
        else if (out[i] == L'.' && (next == L'?' || next == L'*' || next == L'\0'))
            out[i] = kDosDot;
        else if (out[i] == L'*' && next == L'.')
            out[i] = kDosStar;
    }
    return out;
}

// Matches p[pi..] against n[ni..]; lastDot is the index of the name's last dot (npos without one).
bool Match(std::wstring_view p, size_t pi, std::wstring_view n, size_t ni, size_t lastDot)
{
    if (pi == p.size())
        return ni == n.size();
    const wchar_t c = p[pi];
    if (c == L'*') {
        for (size_t k = ni; k <= n.size(); ++k)
            if (Match(p, pi + 1, n, k, lastDot))
                return true;
        return false;
    }
    if (c == kDosStar) {
        for (size_t k = ni;; ++k) {
            if (Match(p, pi + 1, n, k, lastDot))
                return true;
            if (k == n.size() || (lastDot != std::wstring_view::npos && k >= lastDot))
                return false;
        }
    }
    if (c == kDosQm) {
        if (ni == n.size() || n[ni] == L'.') {
            size_t pj = pi;
            while (pj < p.size() && p[pj] == kDosQm)
                ++pj;
            return Match(p, pj, n, ni, lastDot);
        }
        return Match(p, pi + 1, n, ni + 1, lastDot);
    }
    if (c == kDosDot) {
        if (ni == n.size())
            return Match(p, pi + 1, n, ni, lastDot);
        return n[ni] == L'.' && Match(p, pi + 1, n, ni + 1, lastDot);
    }
    if (ni == n.size())
        return false;
    if (c != L'?' && FoldChar(n[ni]) != FoldChar(c))
        return false;
    return Match(p, pi + 1, n, ni + 1, lastDot);
}

struct FoundEntry {
    std::wstring name;
    std::string host;
};

class FindObject : public HandleObject {
public:
    std::vector<FoundEntry> entries;
    size_t next = 0;
};

bool Fill(const FoundEntry& entry, LPWIN32_FIND_DATAW data)
{
    struct stat st {};
    if (::lstat(entry.host.c_str(), &st) != 0)
        return false;  // gone since the search began
    const bool link = S_ISLNK(st.st_mode);
    // A link shows what it points to, marked as a reparse point; a dangling one is a bare reparse point.
    const bool dangling = link && ::stat(entry.host.c_str(), &st) != 0;
    *data = WIN32_FIND_DATAW{};
    data->dwFileAttributes = dangling ? FILE_ATTRIBUTE_ARCHIVE : ReadDosAttributes(entry.host, st);
    if (link)
        data->dwFileAttributes = (data->dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_REPARSE_POINT;
    data->ftCreationTime = ToFileTime(CreationTicks(entry.host, st));
    data->ftLastAccessTime = ToFileTime(FileTimeFromTimespec(st.st_atim));
    data->ftLastWriteTime = ToFileTime(FileTimeFromTimespec(st.st_mtim));
    const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    std::copy(entry.name.begin(), entry.name.end(), data->cFileName);
    data->cFileName[entry.name.size()] = 0;
    return true;
}

bool IsDriveRoot(std::wstring_view directory)
{
    return (directory.size() == 2 || (directory.size() == 3 && (directory[2] == L'\\' || directory[2] == L'/'))) &&
           directory[1] == L':';
}

} // namespace

bool MatchesWindowsPattern(std::wstring_view pattern, std::wstring_view name)
{
    const std::wstring native = NativePattern(pattern);
    return Match(native, 0, name, 0, name.rfind(L'.'));
}

} // namespace win32

using namespace win32;

extern "C" {

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData)
{
    if (!fileName || !findData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::wstring_view full(fileName);
    const size_t cut = full.find_last_of(L"\\/");
    std::wstring directory = cut == std::wstring_view::npos ? std::wstring() : std::wstring(full.substr(0, cut + 1));
    std::wstring pattern(cut == std::wstring_view::npos ? full : full.substr(cut + 1));
    if (cut == std::wstring_view::npos && full.size() >= 2 && full[1] == L':') {
        directory = std::wstring(full.substr(0, 2));
        pattern = std::wstring(full.substr(2));
    }
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The whole text must name a place of this machine, with the wildcards standing for any name.
    std::wstring probeAll = directory + pattern;
    for (size_t i = directory.size(); i < probeAll.size(); ++i)
        if (probeAll[i] == L'*' || probeAll[i] == L'?')
            probeAll[i] = L'a';
    // A pattern that reads as a device name may still match files; a device's exact name finds no file.
    const bool wildcards = pattern.find_first_of(L"*?") != std::wstring::npos;
    if (const HostMapping whole = MapToHost(probeAll, LastLink::Keep); whole.host.empty() && !(whole.device != DosDevice::None && wildcards)) {
        SetLastError(whole.device != DosDevice::None ? DWORD(ERROR_FILE_NOT_FOUND) : whole.error);
        return INVALID_HANDLE_VALUE;
    }
    // A bare pattern searches the process's current directory, as the mapping sees it.
    const std::wstring probe = directory.empty() ? CurrentWindowsDirectory()
                               : directory.size() > 3 ? directory.substr(0, directory.size() - 1)
                                                      : directory;
    DWORD mapError = 0;
    const std::string hostDirectory = ResolveFilePath(probe.c_str(), &mapError);
    if (hostDirectory.empty()) {
        SetLastError(mapError == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : mapError);
        return INVALID_HANDLE_VALUE;
    }
    DIR* dir = ::opendir(hostDirectory.c_str());
    if (!dir) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>();
    std::vector<FoundEntry> dots, names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::wstring name = FromUtf8(entry->d_name);
        // A host file named like a DOS device is out of reach of every path, so it is not shown either.
        if (name.size() >= MAX_PATH || !MatchesWindowsPattern(pattern, name) || DosDeviceOfName(name) != DosDevice::None)
            continue;
        FoundEntry e{name, hostDirectory + "/" + entry->d_name};
        if (name == L"." || name == L"..") {
            if (!IsDriveRoot(directory))
                dots.push_back(std::move(e));
        } else {
            names.push_back(std::move(e));
        }
    }
    ::closedir(dir);
    std::sort(dots.begin(), dots.end(), [](const FoundEntry& a, const FoundEntry& b) { return a.name.size() < b.name.size(); });
    std::sort(names.begin(), names.end(), [](const FoundEntry& a, const FoundEntry& b) {
        const std::wstring fa = FoldName(a.name), fb = FoldName(b.name);
        return fa != fb ? fa < fb : a.name < b.name;
    });
    find->entries = std::move(dots);
    find->entries.insert(find->entries.end(), names.begin(), names.end());
    while (find->next < find->entries.size()) {
        if (Fill(find->entries[find->next++], findData)) {
            SetLastError(ERROR_SUCCESS);
            return AddHandle(find);
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW findData)
{
    auto find = LookupHandleAs<FindObject>(handle);
    if (!find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    while (find->next < find->entries.size())
        if (Fill(find->entries[find->next++], findData))
            return TRUE;
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
}

BOOL FindClose(HANDLE handle)
{
    if (!LookupHandleAs<FindObject>(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    RemoveHandle(handle);
    return TRUE;
}

}  // extern "C"
