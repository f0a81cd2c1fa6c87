// Path routines on plain wide buffers.
#include "toolbox/PathTexts.h"

#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "toolbox/KovoOutput.h"

#include <cwchar>

namespace KovoToolbox {

namespace {
// Edits paths in place in the caller's buffer and probes what a path names. GetParentDirectoryText
// relies on RemoveLastSlash, so a directory written with or without its final backslash gives the
// same parent. The two probes hold an ErrorModeGuard while they ask for the attributes, and the
// UNC tests look at the characters alone.
constexpr const wchar_t* kNullText = L"             KovoToolbox: Passed NULL string to %s";
}

// SetErrorMode hands back the mode it replaces, which the destructor needs, so nested guards
// unwind in reverse order.
ErrorModeGuard::ErrorModeGuard() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
ErrorModeGuard::~ErrorModeGuard() { SetErrorMode(previous_); }

void AppendLastSlash(wchar_t* text)
{
    if (!text) {
        KovoOutput::ReportError(ErrorInternal, kNullText, L"KovoToolbox::AppendLastSlash");
        return;
    }
    const size_t length = std::wcslen(text);
    if (length == 0 || text[length - 1] == L'\\')
        return;
    // The backslash overwrites the old terminator, so the buffer needs room for one unit more than
    // the text and its terminator.
    text[length] = L'\\';
    text[length + 1] = L'\0';
}

int RemoveLastSlash(wchar_t* text)
{
    if (!text) {
        KovoOutput::ReportError(ErrorInternal, kNullText, L"KovoToolbox::RemoveLastSlash");
        return -1;
    }
    size_t length = std::wcslen(text);
    if (length > 0 && text[length - 1] == L'\\')
        text[--length] = L'\0';
    return static_cast<int>(length);
}

void GetParentDirectoryText(wchar_t* buffer, size_t capacity)
{
    if (!buffer || capacity == 0)
        return;
    RemoveLastSlash(buffer);
    size_t length = std::wcslen(buffer);
    if (length == 0) {
        // wcsncpy writes no terminator when the text fills the count, so the next line sets one.
        std::wcsncpy(buffer, L"..\\", capacity - 1);
        buffer[capacity - 1] = L'\0';
        return;
    }
    if (length >= 2 && buffer[length - 2] == L'.' && buffer[length - 1] == L'.') {
        // The parent of a climb is one more climb.
        const wchar_t* more = L"\\..\\";
        // One unit is kept free for the terminator, and a full buffer cuts the addition short.
        // With room enough, ".." becomes "..\..\".
        for (size_t i = 0; more[i] && length + 1 < capacity; ++i)
            buffer[length++] = more[i];
        buffer[length] = L'\0';
        return;
    }
    size_t searchFrom = 0;
    if (length >= 2 && buffer[0] == L'\\' && buffer[1] == L'\\') {
        const wchar_t* serverEnd = std::wcschr(buffer + 2, L'\\');
        if (!serverEnd) {
            buffer[0] = L'\0';
            return;
        }
        // The search starts behind the server name, so that the separators before it never count
        // as a parent. "\\server\share\dir" becomes "\\server\share\", while "\\server\share" has
        // no parent and becomes empty.
        searchFrom = static_cast<size_t>(serverEnd - buffer) + 1;
    }
    const wchar_t* last = std::wcsrchr(buffer + searchFrom, L'\\');
    if (!last) {
        buffer[0] = L'\0';
        return;
    }
    // The cut falls just after the backslash: "C:\a\b" becomes "C:\a\". "C:\" has already lost its
    // backslash by now and ends up empty above.
    buffer[last - buffer + 1] = L'\0';
}

bool IsDirectory(const wchar_t* path)
{
    if (!path || !*path)
        return false;
    ErrorModeGuard guard;
    const DWORD attributes = GetFileAttributesW(path);
    // The failure value has all bits set, the directory bit among them, so it must be ruled out
    // first. A missing path is neither a directory nor a file.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const wchar_t* path)
{
    if (!path || !*path)
        return false;
    ErrorModeGuard guard;
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsServerOnlyUncPath(const wchar_t* text)
{
    // "\\server" passes; "\\server\" does not, as any further backslash ends the match.
    return text && text[0] == L'\\' && text[1] == L'\\' && !std::wcschr(text + 2, L'\\');
}

bool IsForwardSlashUncPath(const wchar_t* text)
{
    // "//server/share" passes, while "///x" and "//./x" do not. The tests run left to right and
    // stop at a terminator, so a short text is not read past its end.
    return text && text[0] == L'/' && text[1] == L'/' && text[2] != L'\0' && text[2] != L'/' && text[2] != L'.';
}

}  // namespace KovoToolbox
