// Resources of real resource DLLs (compiled with windmc and windres): message tables by language and id, with
// the buffer protocol, damaged tables that must answer "not found" without reading past their end, and dialogs.
#include "app/MessageTableReader.h"
#include "app/ResourceUtilities.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"
#include "platform/win32/module.h"
#include "platform/win32/winerror.h"
#include "testing/msi_fixture.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// A DLL whose message table holds ids 100, 101 and 300 in English and 100 in German.
std::filesystem::path BuildMessageDll(const kovo_testing::ScratchFolder& folder)
{
    const auto work = folder.Path() / "mc";
    std::filesystem::create_directories(work);
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before windmc reads it. Ids 100 and 101 are adjacent and 300 stands apart, so a lookup must
    // deal with a gap in the ids.
    std::ofstream(work / "messages.mc") << "LanguageNames=(English=0x409:MSG00409 German=0x407:MSG00407)\n"
                                           "MessageId=100\nLanguage=English\nThe file %1 is missing.\n.\n"
                                           "Language=German\nDie Datei %1 fehlt.\n.\n"
                                           "MessageId=101\nLanguage=English\nSecond.\n.\n"
                                           "Language=German\nZweite.\n.\n"
                                           "MessageId=300\nLanguage=English\nFar away.\n.\n"
                                           "Language=German\nWeit weg.\n.\n";
    // With -U windmc stores the texts as UTF-16, so these tables cover the Unicode entries, while
    // SmallTable below covers the ANSI ones.
    const std::string command = "cd " + kovo_testing::ShellQuote(work.string()) +
                                " && i686-w64-mingw32-windmc -U messages.mc 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Both tables have the resource id 1 and differ only in language. LANGUAGE 9, 1 is 1 * 1024 +
    // 9 = 1033, and 7, 1 is 1031, the numbers that the readers are given.
    return kovo_testing::BuildPeDll(folder.Path(), "messages.dll",
                                    "LANGUAGE 9, 1\n1 MESSAGETABLE \"" + (work / "MSG00409.bin").string() +
                                        "\"\nLANGUAGE 7, 1\n1 MESSAGETABLE \"" + (work / "MSG00407.bin").string() + "\"\n");
}

TEST(MessageTables, ReadsTextsOfARealResourceDll)
{
    kovo_testing::ScratchFolder folder("message-tables");
    const auto dll = BuildMessageDll(folder);
    const HMODULE module = LoadLibraryW(folder.WindowsPath("messages.dll").c_str());
    ASSERT_NE(module, nullptr);
    // Id 99 lies before the first id and 102 in the gap between 101 and 300, so both must be
    // refused rather than answered with a neighbour's text.
    const struct {
        WORD language;
        DWORD id;
        DWORD answer;
        const wchar_t* text;
    } cases[] = {
        {1033, 100, 0, L"The file %1 is missing.\n"},
        {1033, 101, 0, L"Second.\n"},
        {1033, 300, 0, L"Far away.\n"},
        {1031, 100, 0, L"Die Datei %1 fehlt.\n"},
        {1033, 102, ERROR_RESOURCE_NAME_NOT_FOUND, L""},
        {1033, 99, ERROR_RESOURCE_NAME_NOT_FOUND, L""},
    };
    for (const auto& c : cases) {
        CMessageTableReader reader(module, c.language);
        wchar_t buffer[64] = {};
        // The size goes in as the capacity of the buffer in characters, and the call can change
        // it, so it is set anew for each case.
        DWORD size = 64;
        EXPECT_EQ(reader.GetMessage(c.id, buffer, &size), c.answer) << c.id;
        // The buffer starts zeroed, so the empty text expected for a missing id also shows that a
        // failed lookup leaves no text behind.
        EXPECT_STREQ(buffer, c.text) << c.id;
    }
    CMessageTableReader english(module, 1033);
    wchar_t small[4] = {};
    DWORD size = 4;
    EXPECT_EQ(english.GetMessage(100, small, &size), static_cast<DWORD>(ERROR_MORE_DATA));
    // The text has 23 characters, its line feed makes 24 and the terminating zero 25: the size
    // reported is the one a second call needs.
    EXPECT_EQ(size, 25u);
    // The program's own module has no message table.
    DWORD none = 64;
    // A module without any message table gets a different answer from a table that lacks the id,
    // so callers can tell the two apart.
    EXPECT_EQ(CMessageTableReader(nullptr, 1033).GetMessage(100, small, &none),
              static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    FreeLibrary(module);
}

// A table of one block, ids 1..2, ANSI entries "ab" and "cd".
std::vector<unsigned char> SmallTable()
{
    // Numbers are little-endian. The block gives its first id, last id and the offset of its
    // entries; an entry starts with its length of 8, which includes the four header bytes, and
    // then flags of 0 for ANSI. Id 2 is reached by stepping over id 1: 16 + 8 = 24.
    return {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 16, 0, 0, 0,  // one block, 1..2, entries at 16
            8, 0, 0, 0, 'a', 'b', 0, 0,                          // id 1
            8, 0, 0, 0, 'c', 'd', 0, 0};                         // id 2
}

TEST(MessageTables, DamagedTablesFindNothing)
{
    std::wstring text;
    auto table = SmallTable();
    // The undamaged table must give its text first; otherwise the failures below would prove
    // nothing.
    ASSERT_EQ(CMessageTableReader::FindMessage(table.data(), table.size(), 2, text), 0u);
    EXPECT_EQ(text, L"cd");
    // The lookups ask for id 2, so damage to the entry of id 1 tests the step over it. A cut at 28
    // leaves the second entry its header but no text. The huge count must be refused although the
    // first block is intact, and the offset 0xFFFFFFF0 plus 16 would wrap to 0 in 32 bits, so a
    // check must not add first and compare afterwards.
    const struct {
        const char* name;
        size_t at;
        std::vector<unsigned char> bytes;  // written at `at`; empty: the table is cut there instead
    } damages[] = {
        {"cut inside the block list", 10, {}},
        {"cut inside the entries", 28, {}},
        {"huge block count", 0, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"entries beyond the end", 12, {0xF0, 0xFF, 0xFF, 0xFF}},
        {"entry shorter than its header", 16, {2, 0}},
        {"entry longer than the table", 16, {0xFF, 0xFF}},
    };
    for (const auto& d : damages) {
        // Each damage starts from a new copy, so the faults do not add up.
        auto damaged = SmallTable();
        if (d.bytes.empty())
            damaged.resize(d.at);
        else
            std::copy(d.bytes.begin(), d.bytes.end(), damaged.begin() + static_cast<long>(d.at));
        EXPECT_EQ(CMessageTableReader::FindMessage(damaged.data(), damaged.size(), 2, text),
                  static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND))
            << d.name;
    }
    EXPECT_EQ(CMessageTableReader::FindMessage(nullptr, 0, 1, text), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST(DialogResources, FoundByNameOrIdInTheModuleAndTheCurrentResourceModule)
{
    kovo_testing::ScratchFolder folder("dialog-resources");
    kovo_testing::BuildPeDll(folder.Path(), "lang.dll",
                             "LANGUAGE 9, 1\n3233 DIALOGEX 0, 0, 100, 50\nFONT 9, \"Tahoma\"\nBEGIN\nEND\n"
                             "NAMED DIALOGEX 0, 0, 10, 10\nBEGIN\nEND\n");
    const HMODULE module = LoadLibraryW(folder.WindowsPath("lang.dll").c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_NE(LoadResourceData(module, 3233), nullptr);
    // The script defines the dialog as NAMED, so finding it under "named" shows that case does not
    // count in resource names.
    EXPECT_NE(LoadDialogResource(module, L"named"), nullptr);
    EXPECT_EQ(LoadResourceData(module, 234), nullptr);
    EXPECT_EQ(LoadAppResourceById(3233), nullptr);  // the program's own module has no such dialog
    // The resource module is shared state. The old handle is kept and put back before FreeLibrary,
    // or later lookups would go to an unloaded module.
    const HINSTANCE before = AfxGetResourceHandle();
    AfxSetResourceHandle(module);
    // Comparing pointers shows that the lookup without a module argument ends at the very same
    // resource data.
    EXPECT_EQ(LoadAppResourceById(3233), LoadResourceData(module, 3233));
    EXPECT_NE(LoadAppResource(L"NAMED"), nullptr);
    AfxSetResourceHandle(before);
    FreeLibrary(module);
}

}  // namespace
