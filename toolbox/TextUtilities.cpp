// Conversions, path-name cutting, URL escaping, GUID recognition and message formatting.
#include "toolbox/TextUtilities.h"

#include "platform/win32/case_compare.h"
#include "platform/win32/code_page.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/format_message.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/os_version.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"
#include "toolbox/StrictPath.h"
#include "toolbox/SystemLibraries.h"
#include "toolbox/WindowsVersion.h"

#include <cwchar>
#include <cwctype>

namespace KovoToolbox {
namespace {

// Converts and rewrites text for the toolbox: code pages, path names, URL forms, GUID checks and
// message templates, plus two lookups for the installer. The path functions work in place on the
// caller's buffer, while the others fill a standard string that the caller passes in. URL escaping
// uses the shlwapi functions when they are bound and its own character loop otherwise. The
// framework search climbs from a program path with ClimbTo, first to an RVK directory and then to
// a src directory.
typedef BOOL (*PathIsUNCFn)(LPCWSTR);
typedef HRESULT (*UrlEscapeFn)(LPCWSTR, LPWSTR, DWORD*, DWORD);

// EscapePathForUrl copies this many characters back whatever the length of the text, so a caller's
// buffer must really have this capacity.
constexpr size_t kPathBuffer = 260;

// Climbs from the program's path until a directory of that name; false (out at a root or empty) without one.
bool ClimbTo(const wchar_t* programPath, const wchar_t* name, StrictPath& out)
{
    out.Assign(programPath, kStrictPathDirectory);
    // Each step removes one name, so a path of MAX_PATH characters cannot need more steps than this.
    for (int step = 0; step < MAX_PATH / 2; ++step) {
        // The parent is taken before the comparison, so the program's own file name is never
        // tested, only the directories above it.
        out.GetParentDirectory();
        std::wstring last;
        out.RemoveTrailingBackslash(last);
        const size_t slash = last.find_last_of(L'\\');
        // At a drive root such as "C:" no backslash is left, the name becomes empty and the climb
        // ends without a match.
        last = slash == std::wstring::npos ? std::wstring() : last.substr(slash + 1);
        if (last.empty())
            return false;
        if (_wcsicmp(last.c_str(), name) == 0)
            return true;
    }
    return false;
}

bool LooksLikeUnc(const wchar_t* path)
{
    // A separator after the server name is required: "\\server\share" passes, "\\server" does not.
    // The tests run left to right and stop at the terminator, so a short text is not read past its
    // end.
    return path[0] == L'\\' && path[1] == L'\\' && std::wcschr(path + 2, L'\\') != nullptr;
}

}  // namespace

void NarrowToWide(const char* text, std::wstring& wide, UINT codePage)
{
    wide.clear();
    if (!text)
        return;
    // With a length of -1 the count includes the terminator: "abc" in a single-byte code page
    // gives 4, and the string finally gets 3 characters.
    const int count = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (count == 0) {
        KovoOutput::ReportWindowsError(L"MultiByteToWideChar");
        return;
    }
    wide.resize(static_cast<size_t>(count - 1));
    std::wstring buffer(static_cast<size_t>(count), L'\0');
    if (MultiByteToWideChar(codePage, 0, text, -1, buffer.data(), count) == 0) {
        wide.clear();
        KovoOutput::ReportWindowsError(L"MultiByteToWideChar");
        return;
    }
    wide.assign(buffer.c_str(), static_cast<size_t>(count - 1));
}

// The conversion runs into a local buffer that is assigned only after success, so null input and a
// failed conversion both leave narrow empty.
void WideToNarrow(const wchar_t* text, std::string& narrow, UINT codePage)
{
    narrow.clear();
    if (!text)
        return;
    const int count = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (count == 0) {
        KovoOutput::ReportWindowsError(L"WideCharToMultiByte");
        return;
    }
    std::string buffer(static_cast<size_t>(count), '\0');
    if (WideCharToMultiByte(codePage, 0, text, -1, buffer.data(), count, nullptr, nullptr) == 0) {
        KovoOutput::ReportWindowsError(L"WideCharToMultiByte");
        return;
    }
    narrow.assign(buffer.c_str(), static_cast<size_t>(count - 1));
}

// Cuts after the last backslash or, without one, after the last colon: "C:\a\b.txt" and "C:b.txt"
// both become "b.txt". A path that ends in a backslash becomes empty, and a bare name stays as it
// is.
void KeepFileName(wchar_t* path)
{
    if (!path || !*path)
        return;
    const wchar_t* cut = std::wcsrchr(path, L'\\');
    if (!cut)
        cut = std::wcsrchr(path, L':');
    if (!cut)
        return;
    // Source and target overlap in the same buffer, which wmemmove permits; the extra 1 moves the
    // terminator too.
    std::wmemmove(path, cut + 1, std::wcslen(cut + 1) + 1);
}

// The extension comes without its dot, so "a.tar.gz" becomes "gz". A text without a dot becomes
// empty, whereas KeepFileName leaves a text without separators alone.
void KeepFileExtension(wchar_t* path)
{
    if (!path || !*path)
        return;
    const wchar_t* dot = std::wcsrchr(path, L'.');
    if (!dot) {
        path[0] = 0;
        return;
    }
    std::wmemmove(path, dot + 1, std::wcslen(dot + 1) + 1);
}

void EscapePathForUrl(wchar_t* path)
{
    bool unc = false;
    if (PathIsUNCFunc().IsAvailable())
        unc = PathIsUNCFunc().As<PathIsUNCFn>()(path) != FALSE;
    else
        unc = LooksLikeUnc(path);
    // Network paths go through the loop below even when UrlEscape is available; other paths reach
    // it only when the function is missing.
    if (!unc && UrlEscapeFunc().IsAvailable()) {
        wchar_t escaped[kPathBuffer] = {};
        DWORD size = kPathBuffer;
        const HRESULT result = UrlEscapeFunc().As<UrlEscapeFn>()(path, escaped, &size, 0);
        if (FAILED(result)) {
            KovoOutput::ReportWindowsError(L"UrlEscapeFunc", static_cast<DWORD>(result));
            return;
        }
        std::wmemcpy(path, escaped, kPathBuffer);
        return;
    }
    std::wstring out;
    for (size_t i = 0; path[i]; ++i) {
        const wchar_t c = path[i];
        // The two leading backslashes of a network path are kept while later ones turn into
        // slashes: "\\srv\a b" becomes "\\srv/a%20b".
        if (unc && i < 2) {
            out += c;
        } else if (c == L'\\') {
            out += L'/';
        } else if (std::iswalnum(static_cast<wint_t>(c)) || c == L':' || c == L'/' || c == L'.' || c == L'_') {
            out += c;
        } else if (unc && !std::iswspace(static_cast<wint_t>(c))) {
            // In a network path only white space is escaped; other punctuation passes unchanged.
            out += c;
        } else {
            // "%2hx" of the character's number, of which the first two characters are kept.
            const std::wstring hex = win32::FormatW(L"%2hx", static_cast<unsigned>(c));
            out += L'%';
            out += hex.substr(0, 2);
        }
    }
    // The result is built apart from the buffer and checked first, so a text that is too long
    // leaves the path as it was. One of the 260 places belongs to the terminator.
    if (out.size() > kPathBuffer - 1) {
        KovoOutput::ReportError(ErrorImproperCall, L"KovoToolbox: The escaped path does not fit %u characters: %s",
                                static_cast<unsigned>(kPathBuffer - 1), path);
        return;
    }
    std::wmemcpy(path, out.c_str(), out.size() + 1);
}

// Accepts only the registry form in upper case: 32 digits, 4 hyphens and 2 braces make the 38
// characters. Lower-case digits are refused because the text must equal its upper-case copy.
bool IsGuidText(const wchar_t* text)
{
    if (!text || std::wcslen(text) != 38 || text[0] != L'{' || text[37] != L'}')
        return false;
    std::wstring upper = text;
    for (auto& c : upper)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    if (upper != text)
        return false;
    // 8-4-4-4-12 hexadecimal digits between the braces.
    static const int groups[] = {8, 4, 4, 4, 12};
    size_t at = 1;
    for (int g = 0; g < 5; ++g) {
        for (int k = 0; k < groups[g]; ++k, ++at)
            if (!std::iswxdigit(static_cast<wint_t>(upper[at])))
                return false;
        // The index steps over a hyphen after each of the first four groups, so it ends at 1 + 32
        // + 4 = 37, the closing brace.
        if (g < 4 && upper[at++] != L'-')
            return false;
    }
    return at == 37;
}

// Retries with 128 more characters until the text fits: a result of 300 characters fails at 128
// and 256 and succeeds at 384. Other errors end the loop and come back negated, with out empty.
int FormatMessageText(std::wstring& out, const wchar_t* templateText, va_list* args)
{
    size_t room = 128;
    while (true) {
        out.assign(room, L'\0');
        va_list copy;
        // A call may use up the argument list, so each attempt works on a fresh copy and the
        // caller's list stays at its start.
        va_copy(copy, *args);
        const DWORD count =
            FormatMessageW(FORMAT_MESSAGE_FROM_STRING, templateText, 0, 0, out.data(), static_cast<DWORD>(room), &copy);
        va_end(copy);
        if (count) {
            out.resize(count);
            return static_cast<int>(count);
        }
        out.clear();
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER)
            return -static_cast<int>(error);
        room += 128;
    }
}

int FormatMessageTextArgs(std::wstring& out, const wchar_t* templateText, ...)
{
    va_list args;
    va_start(args, templateText);
    const int result = FormatMessageText(out, templateText, &args);
    va_end(args);
    return result;
}

void UpperCaseText(std::wstring& text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

void FindFrameworkDirectoryFrom(const wchar_t* programPath, StrictPath& out)
{
    try {
        if (ClimbTo(programPath, L"RVK", out))
            return;
        if (!ClimbTo(programPath, L"src", out)) {
            out.Empty();
            return;
        }
        // Here out stands at the src directory, so for "C:\dev\src\tools\x.exe" the candidate is
        // "C:\dev\export\daily\RVK". Unlike a directory found by climbing, it is a guess and must
        // be checked for existence.
        out.GetParentDirectory();
        out.Append(L"export\\daily\\RVK", kStrictPathDirectory);
        if (!IsDirectory(out.GetString()))
            out.Empty();
    } catch (const KovoOutput::PrivateException&) {
        // Reported by the channel already; the search only answers found or not.
        out.Empty();
    }
}

void FindFrameworkDirectory(StrictPath& out)
{
    wchar_t program[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    // A truncated path is reported as a length equal to the buffer size, so MAX_PATH counts as a
    // failure as well.
    if (length == 0 || length >= MAX_PATH) {
        out.Empty();
        return;
    }
    FindFrameworkDirectoryFrom(program, out);
}

void GetWindowsInstaller45PackageName(std::wstring& name)
{
    OSVERSIONINFOW version{};
    // GetVersionExW fails unless the structure's size is filled in beforehand.
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version))
        return;
    if (version.dwMajorVersion == 5) {
        name = version.dwMinorVersion == 1 ? L"WindowsXP-KB942288-v3-x86.exe" : L"WindowsServer2003-KB942288-v4-x86.exe";
    } else if (version.dwMajorVersion == 6) {
        name = IsWow64() ? L"Windows6.0-KB942288-v2-x64.msu" : L"Windows6.0-KB942288-v2-x86.msu";
    }
}

}  // namespace KovoToolbox
