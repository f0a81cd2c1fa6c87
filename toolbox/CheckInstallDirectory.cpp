// The install-directory check: length, root, volume, each component's name, the system code page, existence.
#include "toolbox/CheckInstallDirectory.h"

#include "platform/win32/format_message.h"
#include "platform/win32/last_error.h"
#include "platform/win32/locale.h"
#include "platform/win32/path_api.h"
#include "platform/win32/volume.h"
#include "platform/win32/winerror.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/ModuleSearch.h"
#include "toolbox/PathTexts.h"
#include "toolbox/ResourceStrings.h"

#include <cwchar>
#include <cwctype>

namespace KovoToolbox {

namespace {

// Tests a proposed directory step by step, stops at the first failure and returns a Windows error
// code along with a formatted text. Length and root come first, then the volume, then each
// component from the last one back towards the root, then the code page and finally the existence
// of the directory. This order decides which reason the user sees when several apply. A null or
// empty path is the one failure that leaves the message as it was.
constexpr UINT kPathTooLong = 9503;
constexpr UINT kPathNotValid = 9504;
constexpr UINT kReservedWord = 9505;
constexpr UINT kInvalidCharacter = 9506;
constexpr UINT kNotInSystemCodePage = 9507;

// Both inserts are supplied in each call, the second as an empty text by default, so a pattern may
// use %2 without reading past the array. If formatting fails, the raw pattern is returned.
std::wstring Message(UINT id, const std::wstring& first, const std::wstring& second = L"")
{
    std::wstring pattern;
    LoadStringFromResource(GetThisModuleHandle(), id, pattern, KovoOutput::GetLanguage(), false, nullptr);
    DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(first.c_str()), reinterpret_cast<DWORD_PTR>(second.c_str())};
    wchar_t* text = nullptr;
    // With the argument-array flag the va_list parameter is read as a plain array of pointer-sized
    // values, hence the cast. The allocate flag makes the function write a buffer address into
    // text, which LocalFree must release after the copy.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING |
                                            FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                        pattern.c_str(), 0, 0, reinterpret_cast<LPWSTR>(&text), 0,
                                        reinterpret_cast<va_list*>(inserts));
    std::wstring result = length && text ? std::wstring(text, length) : pattern;
    if (text)
        LocalFree(text);
    return result;
}

// "C:\" for a drive path, "\\server\share\" for a UNC path, empty for anything else.
std::wstring RootOf(const std::wstring& path)
{
    std::wstring root;
    if (path.size() >= 2 && path[1] == L':') {
        // "C:\Apps" gives "C:\"; a bare "C:" stays "C:" here and gets its backslash below.
        root = path.substr(0, 3);
    } else if (const size_t rootEnd = win32::UncRootEnd(path)) {
        root = rootEnd == path.size() ? path : path.substr(0, rootEnd + 1);
    }
    if (!root.empty() && root.back() != L'\\')
        root += L'\\';
    return root;
}

// Compares the name without its last extension and in upper case, so "con" and "nul.txt" are both
// caught; "COM1" to "COM9" match, while "COM0" and "COM10" do not.
bool IsReservedDeviceName(const std::wstring& component)
{
    const size_t dot = component.rfind(L'.');
    std::wstring stem = component.substr(0, dot);
    for (wchar_t& c : stem)
        c = static_cast<wchar_t>(std::towupper(c));
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"CLOCK$" || stem == L"NUL")
        return true;
    return stem.size() == 4 && (stem.rfind(L"COM", 0) == 0 || stem.rfind(L"LPT", 0) == 0) && stem[3] >= L'1' &&
           stem[3] <= L'9';
}

bool HasInvalidCharacter(const std::wstring& component)
{
    for (wchar_t c : component)
        if (c < 0x20 || std::wcschr(L"/:*?\"<>|", c))
            return true;
    return false;
}

}  // namespace

DWORD CheckInstallDirectory(const wchar_t* path, std::wstring& message)
{
    if (!path || !*path)
        return ERROR_INVALID_DATA;
    const std::wstring full(path);
    // The path must fit a MAX_PATH buffer with its terminator.
    if (full.size() >= MAX_PATH) {
        message = Message(kPathTooLong, full);
        return ERROR_DIRECTORY;
    }
    const std::wstring root = RootOf(full);
    if (root.empty()) {
        message = Message(kPathNotValid, full);
        return ERROR_INVALID_NAME;
    }
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        // Read at once, before Message makes further system calls that could replace it.
        DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_DATA)
            error = ERROR_INVALID_DRIVE;
        message = Message(kPathNotValid, root);
        return error;
    }

    // A trailing backslash has to go, or the first component examined would be empty.
    std::wstring partial = full;
    if (partial.size() > 1 && partial.back() == L'\\')
        partial.pop_back();
    // Works from the full path upwards and stops before the root. For "C:\a\b" the passes see "b"
    // and then "a"; the next cut leaves "C:", shorter than the three characters of "C:\", so the
    // drive's colon does not reach the invalid-character test.
    while (partial.size() >= root.size()) {
        const size_t cut = partial.rfind(L'\\');
        const std::wstring component = partial.substr(cut == std::wstring::npos ? 0 : cut + 1);
        if (IsReservedDeviceName(component)) {
            message = Message(kReservedWord, component);
            return ERROR_DIRECTORY;
        }
        // An existing file at any level means that no directory can exist in its place or below
        // it.
        if (IsFile(partial.c_str())) {
            message = Message(kPathNotValid, partial);
            return ERROR_DIRECTORY;
        }
        if (HasInvalidCharacter(component)) {
            message = Message(kInvalidCharacter, component);
            return ERROR_DIRECTORY;
        }
        if (cut == std::wstring::npos)
            break;
        partial.resize(cut);
    }

    // Refuses a path with characters that the ANSI code page of the system locale cannot hold,
    // even if the directory exists.
    if (IsLossyInCodePage(full.c_str(), GetAnsiCodePageForLocale(GetSystemDefaultLCID()))) {
        std::wstring language;
        GetLanguageName(PRIMARYLANGID(LANGIDFROMLCID(GetUserDefaultLCID())), language);
        message = Message(kNotInSystemCodePage, full, language);
        return ERROR_DIRECTORY;
    }
    if (!IsDirectory(full.c_str())) {
        message = Message(kPathNotValid, full);
        return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

}  // namespace KovoToolbox
