// A section read whole into views (ReadProfileSectionEntries) and through the section call's buffer: both give the
// same entries under every line rule, in ANSI and UTF-16, with either line end; long sections that span many
// decoded blocks are cut at the caller's buffer as short ones are; a file changed on disk is read afresh.
#include "machine_root.h"
#include "platform/win32/code_page.h"
#include "platform/win32/profile.h"
#include "platform/win32/utf16_file.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

class ProfileSectionRead : public MachineRootTest {
protected:
    static constexpr const wchar_t* kPath = L"C:\\ProgramData\\section.ini";

    void Write(const std::string& bytes) { std::ofstream(Host(kPath), std::ios::binary | std::ios::trunc) << bytes; }

    // The section call's whole list (a buffer far larger than it).
    static std::wstring SectionList(const wchar_t* section)
    {
        std::vector<wchar_t> buffer(1 << 20, L'#');
        const DWORD n = GetPrivateProfileSectionW(section, buffer.data(), static_cast<DWORD>(buffer.size()), kPath);
        return std::wstring(buffer.data(), n);
    }

    static Entries Read(const wchar_t* section, bool* found = nullptr)
    {
        win32::ProfileSectionEntries read;
        const bool was = win32::ReadProfileSectionEntries(section, kPath, read);
        if (found) *found = was;
        Entries entries;
        for (const auto& [key, value] : read.entries) entries.emplace_back(key, value);
        return entries;
    }
};

// A double-null list (without its last null) split as its readers split it: the key before the first '='.
Entries Split(const std::wstring& list)
{
    Entries entries;
    for (size_t start = 0; start < list.size();) {
        const size_t end = list.find(L'\0', start);
        const std::wstring entry = list.substr(start, end - start);
        const size_t equals = entry.find(L'=');
        entries.emplace_back(entry.substr(0, equals), equals == std::wstring::npos ? L"" : entry.substr(equals + 1));
        start = end + 1;
    }
    return entries;
}

std::string Ansi(const std::wstring& text)
{
    std::string bytes;
    for (wchar_t c : text) bytes += static_cast<char>(c);
    return bytes;
}

std::wstring WithLineEnd(const std::wstring& text, const std::wstring& end)
{
    std::wstring out;
    for (wchar_t c : text) out += c == L'\n' ? end : std::wstring(1, c);
    return out;
}

TEST_F(ProfileSectionRead, EveryLineRuleReadsAlikeThroughBothPaths)
{
    struct Case {
        const char* what;
        const wchar_t* text;
        const wchar_t* section;
        std::wstring list;  // the section call's list without its last null
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"comments and blank lines", L"[S]\n; c=1\n\n  \t\n  ;x=1\nk=v\n", L"S", L"k=v\0"s},
        {"blanks around names and values", L"[S]\n  Name  =  v a l  \n\tTab\t=\tx\t\n", L"S", L"Name=v a l\0Tab=x\0"s},
        {"lines without '='", L"[S]\nPart1\n  Part 2  \n", L"S", L"Part1\0Part 2\0"s},
        {"empty keys and values", L"[S]\n=v\nk=\n = \n", L"S", L"=v\0k=\0=\0"s},
        {"duplicate keys and sections", L"[S]\nk=1\nK=2\n[T]\nx=1\n[s]\nk=4\n", L"s", L"k=1\0K=2\0"s},
        {"quotes kept, '=' in values", L"[S]\nq=\"a b\"\nr='c'\nk=a=b\n", L"S", L"q=\"a b\"\0r='c'\0k=a=b\0"s},
        {"spaced header, last section", L"[A]\nx=1\n  [ Sec ]  \nk=v", L"SEC", L"k=v\0"s},
        {"a carriage return inside a line", L"[S]\nk=a\rb\n", L"S", L"k=a\rb\0"s},
        {"an empty section", L"[S]\n[T]\nk=v\n", L"S", L""},
        {"a missing section", L"[A]\nk=v\n", L"S", L""},
        {"entries before any header", L"k=v\n[S]\nj=w\n", L"S", L"j=w\0"s},
    };
    for (const Case& c : cases) {
        for (const wchar_t* end : {L"\n", L"\r\n"}) {
            const std::wstring text = WithLineEnd(c.text, end);
            for (const bool utf16 : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (utf16 ? ", UTF-16" : ", ANSI") + (end[0] == L'\r' ? ", CRLF" : ", LF"));
                Write(utf16 ? "\xFF\xFE" + win32::ToUtf16LeBytes(text) : Ansi(text));
                EXPECT_EQ(SectionList(c.section), c.list);
                bool found = false;
                EXPECT_EQ(Read(c.section, &found), Split(c.list));
                EXPECT_EQ(found, std::string(c.what) != "a missing section");
            }
        }
    }
}

// A section of many blocks: both paths list every entry, and a short buffer is cut as a short section is.
TEST_F(ProfileSectionRead, ALongSectionIsWholeAndCutAtTheBuffer)
{
    std::string text = "[Head]\r\nx=1\r\n[Long]\r\n";
    std::wstring list;
    for (int i = 0; i < 20000; ++i) {
        const std::string n = std::to_string(i);
        if (i % 7 == 0) text += "; comment " + n + "\r\n";
        if (i % 3 == 0) {
            text += "  Part" + n + "  \r\n";
            list += win32::FromUtf8("Part" + n) + L'\0';
        } else {
            text += "Key" + n + " = Value number " + n + "\r\n";
            list += win32::FromUtf8("Key" + n + "=Value number " + n) + L'\0';
        }
    }
    text += "[Tail]\r\ny=2\r\n";
    ASSERT_GT(text.size(), size_t(4) << 16);
    for (const bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16" : "ANSI");
        Write(utf16 ? "\xFF\xFE" + win32::ToUtf16LeBytes(win32::FromUtf8(text)) : text);
        EXPECT_EQ(SectionList(L"Long"), list);
        EXPECT_EQ(Read(L"Long"), Split(list));
        const size_t whole = list.size();
        for (const size_t size : {size_t(1), size_t(2), size_t(3), size_t(4097), whole / 3, whole - 1, whole, whole + 1}) {
            SCOPED_TRACE(size);
            std::vector<wchar_t> buffer(size + 1, L'#');
            const DWORD n = GetPrivateProfileSectionW(L"Long", buffer.data(), static_cast<DWORD>(size), kPath);
            if (whole + 1 <= size) {
                EXPECT_EQ(n, whole);
                EXPECT_EQ(std::wstring(buffer.data(), whole + 1), list + L'\0');
            } else if (size <= 2) {
                EXPECT_EQ(n, 0u);
                EXPECT_EQ(std::wstring(buffer.data(), size), std::wstring(size, L'\0'));
            } else {
                EXPECT_EQ(n, size - 2);
                EXPECT_EQ(std::wstring(buffer.data(), size), list.substr(0, size - 2) + std::wstring(2, L'\0'));
            }
            EXPECT_EQ(buffer[size], L'#');
        }
    }
}

TEST_F(ProfileSectionRead, AFileChangedOnDiskIsReadAfresh)
{
    Write("[S]\r\nPartA\r\nk=one\r\n");
    EXPECT_EQ(Read(L"S"), (Entries{{L"PartA", L""}, {L"k", L"one"}}));
    // Settled, so the first read's image is kept; then changed in place with the same size by another writer.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Read(L"S"), (Entries{{L"PartA", L""}, {L"k", L"one"}}));
    {
        std::fstream file(Host(kPath), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(5);
        file << "PartB";
    }
    EXPECT_EQ(Read(L"S"), (Entries{{L"PartB", L""}, {L"k", L"one"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Write("[S]\r\nPartB\r\nPartC\r\n");
    EXPECT_EQ(Read(L"S"), (Entries{{L"PartB", L""}, {L"PartC", L""}}));
    std::filesystem::remove(Host(kPath));
    bool found = true;
    EXPECT_TRUE(Read(L"S", &found).empty());
    EXPECT_FALSE(found);
}

// A double-byte lead byte just before a line feed: the line is read as a lookup of its key reads it, and the
// next line stays a line of its own.
TEST_F(ProfileSectionRead, ALeadByteBeforeALineFeedEndsOnlyItsLine)
{
    ASSERT_TRUE(win32::SetAnsiCodePage(932));
    Write("[S]\r\nk=ab\x82\nx=1\r\ny\n");
    wchar_t value[64];
    GetPrivateProfileStringW(L"S", L"k", L"", value, 64, kPath);
    const Entries expected{{L"k", value}, {L"x", L"1"}, {L"y", L""}};
    EXPECT_EQ(Read(L"S"), expected);
    EXPECT_EQ(Split(SectionList(L"S")), expected);
    win32::SetAnsiCodePage(1252);
}

}  // namespace
