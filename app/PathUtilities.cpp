// File, folder and path helpers of the shell, over the machine's file system.
#include "app/PathUtilities.h"

#include "msi/WindowsError.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/code_page.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/path_api.h"
#include "platform/win32/volume.h"
#include "platform/win32/winerror.h"
#include "toolbox/CheckInstallDirectory.h"
#include "toolbox/WindowsVersion.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Asks for a first directory entry that matches, which is why wildcards work. Attributes are not
// looked at, so a matching folder counts too.
bool FileExists(const wchar_t* pathOrPattern)
{
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileW(pathOrPattern, &data);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

bool DirectoryExists(const wchar_t* path)
{
    if (!path || !*path)
        return false;
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring GetCurrentDirectoryString()
{
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
    // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
    // more means there is no usable text, and the result is empty.
    return length && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

std::wstring MakeAbsolutePath(const wchar_t* baseFolder, const wchar_t* path)
{
    const std::wstring base = baseFolder && *baseFolder ? win32::FullWindowsPath(baseFolder) : GetCurrentDirectoryString();
    return win32::FullWindowsPathFrom(base, path ? path : L"");
}

void RestoreCurrentDirectory(const wchar_t* savedFolder)
{
    // An empty text, which GetCurrentDirectoryString gives on failure, leaves the current
    // directory alone.
    if (savedFolder && *savedFolder)
        SetCurrentDirectoryW(savedFolder);
}

void AddTrailingBackslash(std::wstring& text)
{
    // An empty text stays empty; a lone backslash would turn "no path" into the root of the
    // current drive.
    if (!text.empty() && text.back() != L'\\')
        text += L'\\';
}

void RemoveTrailingBackslash(std::wstring& text)
{
    if (!text.empty() && text.back() == L'\\')
        text.pop_back();
}

void RemoveLeadingBackslash(std::wstring& text)
{
    if (!text.empty() && text.front() == L'\\')
        text.erase(0, 1);
}

namespace {

bool ReadEnvironmentVariable(const std::wstring& name, std::wstring& value)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // On success the length excludes the terminator, but for a short buffer it is the needed size
    // including it. A value of 300 characters first returns 301, then 300 into a buffer of 302.
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    // Zero covers an unset variable and an empty one alike, so a reference to either stays in the
    // text. A value that outgrew the buffer between the two calls is also treated as not found.
    if (length == 0 || length >= buffer.size())
        return false;
    value.assign(buffer.data(), length);
    return true;
}

}  // namespace

// Replaces a reference in place and scans again from the start of the inserted value, so nested
// references are found without recursion. With A set to "x%B%" and B to "y", "%A%" becomes "x%B%",
// then "xy". The expanding list acts as a stack of the values around the scan position, and a name
// found on it is not expanded again.
void ExpandEnvironmentStringsInPlace(std::wstring& text)
{
    constexpr size_t kLongestExpansion = 32767;
    // The variables whose values are being scanned, innermost last, each with where its value ends.
    struct Expanding {
        std::wstring name;
        size_t end;
    };
    std::vector<Expanding> expanding;
    size_t scan = 0;
    for (;;) {
        const size_t open = text.find(L'%', scan);
        if (open == std::wstring::npos)
            return;
        const size_t close = text.find(L'%', open + 1);
        if (close == std::wstring::npos)
            return;
        // A reference starting at or after the end of a value lies outside it, so that variable
        // may be expanded again from here on.
        while (!expanding.empty() && open >= expanding.back().end)
            expanding.pop_back();
        const std::wstring name = text.substr(open + 1, close - open - 1);
        bool inside = false;
        for (const auto& outer : expanding)
            inside = inside || win32::EqualsNoCase(outer.name, name);
        std::wstring value;
        const size_t referenceLength = close - open + 1;
        // Values that double each other would grow the text without end: it stops at the size of an
        // environment value.
        if (name.empty() || inside || !ReadEnvironmentVariable(name, value) ||
            text.size() - referenceLength + value.size() > kLongestExpansion) {
            // The scan resumes on the closing percent sign, not after it, because it may open the
            // next reference. In "50% of %TEMP%" the text " of " is tried as a name first, and its
            // closing sign then starts %TEMP%.
            scan = close;
            continue;
        }
        text.replace(open, referenceLength, value);
        // The ends are offsets into the text just changed, so each enclosing value grows or
        // shrinks with the replacement.
        for (auto& outer : expanding)
            outer.end = outer.end + value.size() - referenceLength;
        expanding.push_back(Expanding{name, open + value.size()});
        scan = open;
    }
}

bool GetVolumePath(const wchar_t* path, std::wstring& root)
{
    const std::wstring text = path ? path : L"";
    if (text.size() < 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    using VolumePathFunction = BOOL (*)(LPCWSTR, LPWSTR, DWORD);
    // Looked up at run time, so the program has no fixed import that an older kernel32 could fail
    // to supply. Without the function the root is cut from the text below.
    const auto volumePathName = reinterpret_cast<VolumePathFunction>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetVolumePathNameW"));
    if (KovoToolbox::IsNt5OrLater() && volumePathName) {
        const std::wstring full = win32::FullWindowsPath(text);
        // Two characters beyond the full path leave room for a final backslash and the terminator.
        std::vector<wchar_t> buffer(full.size() + 2);
        if (!volumePathName(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size())))
            return false;
        root = buffer.data();
        AddTrailingBackslash(root);
        return true;
    }
    if (text[1] == L':') {
        root = text.substr(0, 2) + L"\\";
        return true;
    }
    if (text[0] == L'\\') {
        if (text.size() < 3)
            return false;
        // The search starts behind the two leading backslashes. For "\\server\share\dir" it finds
        // positions 8 and 14, which gives "\\server\share\"; a server without a share has no root.
        const size_t serverEnd = text.find(L'\\', 2);
        if (serverEnd == std::wstring::npos)
            return false;
        const size_t shareEnd = text.find(L'\\', serverEnd + 1);
        root = shareEnd == std::wstring::npos ? text : text.substr(0, shareEnd);
        AddTrailingBackslash(root);
        return true;
    }
    return false;
}

bool IsValidPath(const wchar_t* path)
{
    if (!path || !*path)
        return false;
    std::wstring message;
    const DWORD error = KovoToolbox::CheckInstallDirectory(path, message);
    if (error != ERROR_SUCCESS)
        throw WindowsError(error, message.c_str());
    return true;
}

bool HasUnmappableCharacters(const wchar_t* text, UINT codePage)
{
    if (!text)
        return false;
    // The length -1 counts the terminator, so even an empty text gives 1. Zero means that the
    // conversion failed, for example for an unknown code page, and is answered with false.
    const int size = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return false;
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    // strlen takes off the terminator that size included, before the cut to 259 bytes.
    bytes.resize(std::min<size_t>(std::strlen(bytes.c_str()), MAX_PATH - 1));
    return bytes.find('?') != std::string::npos;
}
