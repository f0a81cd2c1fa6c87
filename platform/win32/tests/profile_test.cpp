/*
 * Tests reading and writing of INI files through the private profile functions. A test puts exact
 * bytes in one answer file or leaves it missing, calls the functions, and compares what they
 * return or the raw bytes they leave. Some tests repeat the same text as ANSI and as UTF-16 with a
 * byte order mark and expect the same results. The list helper grows its buffer until the result
 * fits, which depends on the count returned for a cut list.
 */
#include "platform/win32/profile.h"
#include "platform/win32/last_error.h"
#include "platform/win32/utf16_file.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class ProfileTest : public MachineRootTest {
protected:
    static constexpr const wchar_t* kPath = L"C:\\ProgramData\\answers.ini";

    // Binary mode keeps line ends and UTF-16 bytes as given, and opening for output drops the old
    // content, so loops can write the file again for another case.
    void WriteBytes(const std::string& bytes)
    {
        std::ofstream(Host(kPath), std::ios::binary) << bytes;
    }
    std::string ReadBytes() const
    {
        std::ifstream in(Host(kPath), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The default "-" tells a missing key from one with an empty value. The returned count must
    // leave out the terminator.
    std::wstring Value(const wchar_t* section, const wchar_t* key, const wchar_t* def = L"-")
    {
        wchar_t buffer[256];
        DWORD n = GetPrivateProfileStringW(section, key, def, buffer, 256, kPath);
        EXPECT_EQ(n, std::wcslen(buffer));
        return buffer;
    }
    // Reads a double-null list through a growing buffer, as callers do, and splits it.
    std::vector<std::wstring> List(const wchar_t* section, DWORD size = 16, int* rounds = nullptr)
    {
        std::vector<wchar_t> buffer;
        DWORD n = 0;
        int count = 0;
        for (;; size *= 2, ++count) {
            buffer.assign(size, L'#');
            n = GetPrivateProfileStringW(section, nullptr, L"", buffer.data(), size, kPath);
            // A cut list returns size - 2 and ends in two nulls, and anything smaller means it is
            // whole. The sample's section names take 18 characters: a buffer of 16 returns 14, the
            // next of 32 returns 18 and ends the loop, with one enlargement counted.
            if (n < size - 2) break;
            EXPECT_EQ(n, size - 2);
            EXPECT_EQ(buffer[size - 2], L'\0');
            EXPECT_EQ(buffer[size - 1], L'\0');
        }
        if (rounds) *rounds = count;
        std::vector<std::wstring> names;
        for (const wchar_t* p = buffer.data(); *p; p += std::wcslen(p) + 1) names.emplace_back(p);
        EXPECT_EQ(buffer[n], L'\0');
        return names;
    }
};

const std::wstring kSample =
    L"; answer file\r\n"
    L"[UserInfo]\r\n"
    L"Name =  \"Jane Doe\"  \r\n"
    L"Company='Quorvant'\r\n"
    L"Empty=\r\n"
    L"\r\n"
    L"[Features]\r\n"
    L"  Core\t= Local\r\n"
    L"Docs=Absent\r\n";

// Narrows by a plain cast, so it suits only characters whose ANSI byte equals their code, as with
// the ASCII texts used here.
std::string AnsiBytes(const std::wstring& text)
{
    std::string bytes;
    for (wchar_t c : text) bytes += static_cast<char>(c);
    return bytes;
}

std::string Utf16Bytes(const std::wstring& text) { return "\xFF\xFE" + win32::ToUtf16LeBytes(text); }

TEST_F(ProfileTest, TheSameFileReadsAlikeAsAnsiAndAsUtf16)
{
    for (bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16" : "ANSI");
        WriteBytes(utf16 ? Utf16Bytes(kSample) : AnsiBytes(kSample));
        EXPECT_EQ(Value(L"userinfo", L"NAME"), L"Jane Doe");
        EXPECT_EQ(Value(L"UserInfo", L"Company"), L"Quorvant");
        EXPECT_EQ(Value(L"UserInfo", L"Empty"), L"");
        EXPECT_EQ(Value(L"FEATURES", L"core"), L"Local");
        EXPECT_EQ(Value(L"Features", L"Missing", L"fallback  "), L"fallback");
        EXPECT_EQ(Value(L"Nowhere", L"Name", nullptr), L"");
        EXPECT_EQ(List(nullptr), (std::vector<std::wstring>{L"UserInfo", L"Features"}));
        EXPECT_EQ(List(L"userinfo"), (std::vector<std::wstring>{L"Name", L"Company", L"Empty"}));
        EXPECT_EQ(GetPrivateProfileIntW(L"Features", L"Missing", 42, kPath), 42u);

        wchar_t section[64];
        DWORD n = GetPrivateProfileSectionW(L"features", section, 64, kPath);
        // The length must be given because the literal has nulls inside: 11 characters for
        // Core=Local and its null, 12 for Docs=Absent and its own.
        EXPECT_EQ(std::wstring(section, n), std::wstring(L"Core=Local\0Docs=Absent\0", 23));
        wchar_t names[64];
        EXPECT_EQ(GetPrivateProfileSectionNamesW(names, 64, kPath), 18u);  // each name with its terminator, not the list's last one
    }
}

TEST_F(ProfileTest, MissingFileGivesDefaultsAndEmptyLists)
{
    EXPECT_EQ(Value(L"UserInfo", L"Name", L"none"), L"none");
    wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, L"", buffer, 4, kPath), 0u);
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(GetPrivateProfileIntW(L"a", L"b", -3, kPath), static_cast<UINT>(-3));
}

TEST_F(ProfileTest, LongListsAndValuesCutAtTheBufferAndGrowWhole)
{
    std::wstring text;
    std::vector<std::wstring> expected;
    for (int i = 0; i < 120; ++i) {
        expected.push_back(L"Section_number_" + std::to_wstring(i));
        text += L"[" + expected.back() + L"]\r\nKey=1\r\n";
    }
    const std::wstring longValue(300, L'v');
    text += L"[Long]\r\nValue=" + longValue + L"\r\n";
    expected.push_back(L"Long");
    WriteBytes(Utf16Bytes(text));

    int rounds = 0;
    EXPECT_EQ(List(nullptr, 2048, &rounds), expected);  // the names take more than 2,046 characters
    EXPECT_EQ(rounds, 1);

    std::wstring value;
    for (DWORD size = 256;; size *= 2) {
        value.assign(size, L'#');
        DWORD n = GetPrivateProfileStringW(L"Long", L"Value", L"", value.data(), size, kPath);
        value.resize(std::wcslen(value.c_str()));
        EXPECT_EQ(n, value.size());
        // A cut value returns size - 1, not the size - 2 of a cut list. The 300 characters are cut
        // to 255 in the first round and fit in the second, at 512.
        if (n != size - 1) break;
        EXPECT_EQ(size, 256u);
    }
    EXPECT_EQ(value, longValue);

    wchar_t tiny[2] = {L'#', L'#'};
    EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, L"", tiny, 2, kPath), 0u);
    EXPECT_EQ(tiny[0], L'\0');
}

TEST_F(ProfileTest, WritesChangeOnlyTheirLinesAndKeepTheEncoding)
{
    // [Other] ends its lines with a bare line feed to show that untouched lines keep their ends
    // while an added line gets \r\n.
    const std::wstring before =
        L"; keep me\r\n[UserInfo]\r\nName=Old\r\n; comment inside\r\nCompany=X\r\n\r\n[Other]\nA=1\n";
    // A null value deletes the key, a null key the whole section with its comments and blank line.
    // A new key goes after the section's last entry, ahead of the blank line, and a replaced one
    // keeps the file's spelling of its name. Deleting from an absent section succeeds and changes
    // nothing.
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* value;
        std::wstring after;
    } cases[] = {
        {L"userinfo", L"NAME", L"New value", L"; keep me\r\n[UserInfo]\r\nName=New value\r\n; comment inside\r\nCompany=X\r\n\r\n[Other]\nA=1\n"},
        {L"UserInfo", L"Serial", L"123", L"; keep me\r\n[UserInfo]\r\nName=Old\r\n; comment inside\r\nCompany=X\r\nSerial=123\r\n\r\n[Other]\nA=1\n"},
        {L"Other", L"B", L"2", L"; keep me\r\n[UserInfo]\r\nName=Old\r\n; comment inside\r\nCompany=X\r\n\r\n[Other]\nA=1\nB=2\r\n"},
        {L"UserInfo", L"Company", nullptr, L"; keep me\r\n[UserInfo]\r\nName=Old\r\n; comment inside\r\n\r\n[Other]\nA=1\n"},
        {L"USERINFO", nullptr, nullptr, L"; keep me\r\n[Other]\nA=1\n"},
        {L"New", L"K", L"v", before + L"[New]\r\nK=v\r\n"},
        {L"Absent", L"K", nullptr, before},
    };
    for (bool utf16 : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(utf16 ? "UTF-16 " : "ANSI ") + win32::ToUtf8(c.after));
            WriteBytes(utf16 ? Utf16Bytes(before) : AnsiBytes(before));
            EXPECT_TRUE(WritePrivateProfileStringW(c.section, c.key, c.value, kPath));
            EXPECT_EQ(ReadBytes(), utf16 ? Utf16Bytes(c.after) : AnsiBytes(c.after));
        }
    }
}

TEST_F(ProfileTest, AnsiBytesOutsideTheChangedLineSurviveUnchanged)
{
    // Bytes that have no character in code page 1252 must not be rewritten.
    const std::string before = "[A]\r\nx=\x81\x8D\x90\r\ny=1\r\n";
    WriteBytes(before);
    EXPECT_TRUE(WritePrivateProfileStringW(L"A", L"y", L"2", kPath));
    EXPECT_EQ(ReadBytes(), "[A]\r\nx=\x81\x8D\x90\r\ny=2\r\n");
}

TEST_F(ProfileTest, MissingFileIsCreatedAsAnsiAndAMissingFolderFails)
{
    EXPECT_TRUE(WritePrivateProfileStringW(L"Settings", L"Mode", L"\u00e9t\u00e9", kPath));
    EXPECT_EQ(ReadBytes(), "[Settings]\r\nMode=\xE9t\xE9\r\n");
    EXPECT_EQ(Value(L"settings", L"mode"), L"\u00e9t\u00e9");

    EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"K", L"V", L"C:\\No\\Such\\Folder\\x.ini"));
    EXPECT_FALSE(WritePrivateProfileStringW(nullptr, L"K", L"V", kPath));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Nothing but the file and the machine's own start-menu folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Host(L"C:\\ProgramData")))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before the comparison. A temporary
    // file left by a write would show up here.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Microsoft", "answers.ini"}));
}

TEST_F(ProfileTest, SectionsAreReplacedAsAWholeAndNumbersParsed)
{
    WriteBytes(AnsiBytes(L"[S]\r\n; note\r\na=1\r\nb=2\r\n[T]\r\nn=0x1F\r\nm=-5\r\nw=12abc\r\nz=abc\r\n"));
    // The literal's own terminator supplies the second null that ends the list. The old entries
    // go, while the comment stays and ends up after the new ones.
    EXPECT_TRUE(WritePrivateProfileSectionW(L"s", L"c=3\0d=4\0", kPath));
    EXPECT_EQ(ReadBytes(), "[S]\r\nc=3\r\nd=4\r\n; note\r\n[T]\r\nn=0x1F\r\nm=-5\r\nw=12abc\r\nz=abc\r\n");
    EXPECT_EQ(GetPrivateProfileIntW(L"T", L"n", 7, kPath), 31u);
    EXPECT_EQ(GetPrivateProfileIntW(L"T", L"m", 7, kPath), static_cast<UINT>(-5));
    EXPECT_EQ(GetPrivateProfileIntW(L"T", L"w", 7, kPath), 12u);
    // Key z exists, so text with no number gives 0 and not the default 7, while 12abc above is
    // read up to its first letter.
    EXPECT_EQ(GetPrivateProfileIntW(L"T", L"z", 7, kPath), 0u);
    EXPECT_TRUE(WritePrivateProfileSectionW(L"T", nullptr, kPath));
    EXPECT_EQ(ReadBytes(), "[S]\r\nc=3\r\nd=4\r\n; note\r\n");
}

}  // namespace
