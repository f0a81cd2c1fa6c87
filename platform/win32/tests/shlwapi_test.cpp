/*
 * Checks the path and URL helpers through tables of inputs and expected results, then the library
 * that exports them. The backslash functions edit the caller's buffer and return a pointer into
 * it, so their tests compare both the text and the pointer's offset. UrlEscapeW writes to a
 * separate buffer and uses one size variable for the capacity going in and the length coming out.
 * Tests that load the library or need files on disk run on the MachineRootTest fixture, the others
 * on plain strings.
 */
#include "platform/win32/builtin_modules.h"
#include "platform/win32/module.h"
#include "platform/win32/shlwapi.h"
#include "machine_root.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <fstream>
#include <string>

namespace {

struct BackslashCase {
    std::wstring in;
    std::wstring out;
    long endOffset;  // offset of the result pointer, -1 for null
};

TEST(Shlwapi, PathAddBackslashKeepsWithinMaxPath)
{
    // MAX_PATH is 260 with the terminator. 258 characters and a backslash make 259 and still fit;
    // 259 characters leave no room, so the call returns null and the text stays as it was.
    const std::wstring fits(258, L'a');
    const std::wstring full(259, L'a');
    const BackslashCase cases[] = {
        {L"C:\\dir", L"C:\\dir\\", 7},
        {L"C:\\dir\\", L"C:\\dir\\", 7},
        {L"", L"", 0},
        {fits, fits + L"\\", 259},
        {full, full, -1},
    };
    for (const auto& c : cases) {
        wchar_t buffer[MAX_PATH] = {};
        std::wcscpy(buffer, c.in.c_str());
        // On success the pointer is at the terminator: "C:\dir" has 6 characters, 7 with the
        // backslash, so the offset is 7 whether or not one had to be added.
        const wchar_t* end = PathAddBackslashW(buffer);
        EXPECT_EQ(std::wstring(buffer), c.out) << c.in.size();
        EXPECT_EQ(end ? end - buffer : -1, c.endOffset) << c.in.size();
    }
}

TEST(Shlwapi, PathRemoveBackslashLeavesRootsAlone)
{
    // The offset is that of the last character of the input, removed or not: 4 for "C:\a\", where
    // the terminator now stands, and 3 for "C:\a", its final letter. A drive root, a lone
    // backslash and a share root keep their backslash.
    const BackslashCase cases[] = {
        {L"C:\\a\\", L"C:\\a", 4},
        {L"C:\\a", L"C:\\a", 3},
        {L"C:\\", L"C:\\", 2},
        {L"\\", L"\\", 0},
        {L"\\\\srv\\share\\", L"\\\\srv\\share\\", 11},
        {L"\\\\srv\\share\\x\\", L"\\\\srv\\share\\x", 13},
        {L"a\\", L"a", 1},
        {L"", L"", 0},
    };
    for (const auto& c : cases) {
        wchar_t buffer[MAX_PATH] = {};
        std::wcscpy(buffer, c.in.c_str());
        const wchar_t* end = PathRemoveBackslashW(buffer);
        EXPECT_EQ(std::wstring(buffer), c.out) << c.in;
        EXPECT_EQ(end - buffer, c.endOffset) << c.in;
    }
    EXPECT_EQ(PathRemoveBackslashW(nullptr), nullptr);
    EXPECT_EQ(PathAddBackslashW(nullptr), nullptr);
}

TEST(Shlwapi, RelativeAndUncTests)
{
    struct Case {
        const wchar_t* path;
        BOOL relative;
        BOOL unc;
    };
    const Case cases[] = {
        {L"a\\b", TRUE, FALSE},          {L"C:\\x", FALSE, FALSE},         {L"C:x", FALSE, FALSE},
        {L"\\x", FALSE, FALSE},          {L"\\\\srv\\share", FALSE, TRUE}, {L"\\\\srv", FALSE, TRUE},
        {L"\\\\?\\UNC\\srv\\s", FALSE, TRUE}, {L"\\\\?\\unc\\srv\\s", FALSE, TRUE},
        {L"\\\\?\\C:\\x", FALSE, FALSE}, {L"", TRUE, FALSE},               {nullptr, TRUE, FALSE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathIsRelativeW(c.path), c.relative) << (c.path ? c.path : L"(null)");
        EXPECT_EQ(PathIsUNCW(c.path), c.unc) << (c.path ? c.path : L"(null)");
    }
}

TEST(Shlwapi, CharacterClasses)
{
    struct Case {
        wchar_t c;
        UINT type;
    };
    // The result is a set of bits: a letter or a dot may stand in long and short names and carries
    // both flags, while a space or a semicolon carries only the long one.
    const Case cases[] = {
        {L'\x01', GCT_INVALID},   {L'"', GCT_INVALID},           {L'<', GCT_INVALID},
        {L'>', GCT_INVALID},      {L'|', GCT_INVALID},           {L'*', GCT_WILD},
        {L'?', GCT_WILD},         {L'\\', GCT_SEPARATOR},        {L'/', GCT_SEPARATOR},
        {L':', GCT_SEPARATOR},    {L' ', GCT_LFNCHAR},           {L';', GCT_LFNCHAR},
        {L',', GCT_LFNCHAR},      {L'+', GCT_LFNCHAR},           {L'[', GCT_LFNCHAR},
        {L'a', GCT_LFNCHAR | GCT_SHORTCHAR}, {L'.', GCT_LFNCHAR | GCT_SHORTCHAR},
        {L'\u00E9', GCT_LFNCHAR | GCT_SHORTCHAR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathGetCharTypeW(c.c), c.type) << static_cast<unsigned>(c.c);
}

TEST(Shlwapi, UrlEscapeByFlags)
{
    struct Case {
        const wchar_t* in;
        DWORD flags;
        const wchar_t* out;
    };
    // Without flags a backslash stays in a drive path but becomes %5C in "/a\b", a percent sign is
    // kept, and the http address is left alone from the question mark on. Spaces-only escaping
    // does reach past the question mark unless URL_DONT_ESCAPE_EXTRA_INFO is added. With the UTF-8
    // flag one character gives an escape per byte, so U+00E9 becomes %C3%A9.
    const Case cases[] = {
        {L"C:\\My Files\\a.txt", 0, L"C:\\My%20Files\\a.txt"},
        {L"file:///C:/x y/s.xsd", 0, L"file:///C:/x%20y/s.xsd"},
        {L"http://h/a b?c d#e", 0, L"http://h/a%20b?c d#e"},
        {L"/a\\b<c>%\"{}", 0, L"/a%5Cb%3Cc%3E%%22%7B%7D"},
        {L"a\tb\x7f", 0, L"a%09b%7F"},
        {L"/a%b", URL_ESCAPE_PERCENT, L"/a%25b"},
        {L"a/b?c#d", URL_ESCAPE_SEGMENT_ONLY, L"a%2Fb%3Fc%23d"},
        {L"a b<?c d", URL_ESCAPE_SPACES_ONLY, L"a%20b<?c%20d"},
        {L"a b?c d", URL_ESCAPE_SPACES_ONLY | URL_DONT_ESCAPE_EXTRA_INFO, L"a%20b?c d"},
        {L"\u00E9\u65E5", URL_ESCAPE_AS_UTF8, L"%C3%A9%E6%97%A5"},
        {L"\u00E9", 0, L"\u00E9"},
        {L"", 0, L""},
    };
    for (const auto& c : cases) {
        wchar_t out[64] = {};
        // Set again for each row, since the call replaces the capacity with the length written,
        // terminator not counted.
        DWORD size = 64;
        ASSERT_EQ(UrlEscapeW(c.in, out, &size, c.flags), S_OK) << c.in;
        EXPECT_EQ(std::wstring(out), c.out) << c.in;
        EXPECT_EQ(size, std::wcslen(c.out)) << c.in;
    }
}

TEST(Shlwapi, UrlEscapeBufferProtocolAndBadArguments)
{
    wchar_t out[8] = L"keep";
    // The result "a%20b" has 5 characters and needs 6 with its terminator, so 5 is one too few.
    // The failed call leaves the buffer alone and stores 6, which the next call passes back as its
    // capacity.
    DWORD size = 5;
    EXPECT_EQ(UrlEscapeW(L"a b", out, &size, 0), E_POINTER);
    EXPECT_EQ(size, 6u);  // the room needed, terminator included
    EXPECT_STREQ(out, L"keep");
    EXPECT_EQ(UrlEscapeW(L"a b", out, &size, 0), S_OK);
    EXPECT_STREQ(out, L"a%20b");
    EXPECT_EQ(size, 5u);

    // A null buffer with no capacity asks for the size only: two characters and the terminator.
    size = 0;
    EXPECT_EQ(UrlEscapeW(L"ab", nullptr, &size, 0), E_POINTER);
    EXPECT_EQ(size, 3u);
    size = 8;
    EXPECT_EQ(UrlEscapeW(nullptr, out, &size, 0), E_INVALIDARG);
    EXPECT_EQ(UrlEscapeW(L"a", out, nullptr, 0), E_INVALIDARG);
    // Spaces-only cannot be combined with a flag that escapes further characters.
    EXPECT_EQ(UrlEscapeW(L"a", out, &size, URL_ESCAPE_SPACES_ONLY | URL_ESCAPE_PERCENT), E_INVALIDARG);
    EXPECT_EQ(UrlEscapeW(L"a", out, &size, URL_ESCAPE_SPACES_ONLY | URL_ESCAPE_SEGMENT_ONLY), E_INVALIDARG);
}

class ShlwapiModule : public MachineRootTest {};

TEST_F(ShlwapiModule, ExportedByTheBuiltinLibraryUnlessWithheld)
{
    HMODULE shlwapi = LoadLibraryW(L"shlwapi.dll");
    ASSERT_NE(shlwapi, nullptr);
    for (const char* name :
         {"PathAddBackslashW", "PathRemoveBackslashW", "PathIsRelativeW", "PathIsUNCW", "PathGetCharTypeW", "UrlEscapeW"})
        EXPECT_NE(GetProcAddress(shlwapi, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(shlwapi, "PathIsUNC"), nullptr);  // only the Unicode form
    // Takes effect on a library that is already loaded, and finds it by a name in other letter
    // case and without the extension.
    win32::WithholdFunction(L"SHLWAPI", "PathIsUNCW");
    EXPECT_EQ(GetProcAddress(shlwapi, "PathIsUNCW"), nullptr);
    win32::RestoreAllFunctions();
    // The export must be the very function this test is linked with, not merely some non-null
    // address.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(shlwapi, "PathIsUNCW")), reinterpret_cast<void*>(&PathIsUNCW));
    FreeLibrary(shlwapi);
}

TEST_F(ShlwapiModule, PathFileExistsForFilesAndDirectories)
{
    std::filesystem::create_directories(Host(L"C:\\Data"));
    std::ofstream(Host(L"C:\\Data") / "a.txt") << "x";
    struct Case {
        const wchar_t* path;
        BOOL exists;
    };
    // The second row differs in case from the names created above, so the lookup has to ignore
    // case even where the host's file system does not.
    const Case cases[] = {{L"C:\\Data", TRUE},      {L"c:\\data\\A.TXT", TRUE}, {L"C:\\Data\\b.txt", FALSE},
                          {L"C:\\Nowhere\\b", FALSE}, {L"", FALSE},               {nullptr, FALSE}};
    for (const auto& c : cases)
        EXPECT_EQ(PathFileExistsW(c.path), c.exists) << (c.path ? c.path : L"(null)");
}

}  // namespace
