/*
 * Checks resource reading at three levels: a DLL built from a script and read through the Win32
 * resource calls, the program's own string tables and embedded image, and the object that holds a
 * resource's bytes. The DLL tests share a fixture that loads the file as data before each test and
 * frees it afterwards. Strings are reached by finding their block and then picking the entry
 * within it. The program's resources are compared with a parsed copy of the same image, and the
 * last test follows addresses to tell copied bytes from shared or moved ones.
 */
#include "platform/win32/last_error.h"
#include "platform/win32/locale.h"
#include "platform/win32/module.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/string_tables.h"
#include "platform/win32/winerror.h"
#include "resources/program_resources.h"
#include "testing/msi_fixture.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// LANGUAGE takes the primary language and the sublanguage, and the id is sublanguage * 1024 +
// primary: 7, 1 gives 1031, 17, 1 gives 1041 and 9, 1 gives 1033. A doubled quote in a string
// stands for one quote.
const char* const kScript = R"(LANGUAGE 7, 1
STRINGTABLE
BEGIN
  9305 "Fehler beim Zugriff auf die Datei ""%1""."
  9306 "Verzeichnis ""%1"""
END
LANGUAGE 17, 1
STRINGTABLE
BEGIN
  9305 "ファイル ""%1"" へのアクセス中にエラーが発生しました。"
END
LANGUAGE 9, 1
STRINGTABLE
BEGIN
  9305 "Error accessing file ""%1""."
  16 "first of block two"
END
LANGUAGE 9, 1
1 VERSIONINFO
FILEVERSION 1,2,3,4
BEGIN
END
LANGUAGE 9, 1
MYDATA RCDATA { "abc" }
)";

// Strings are stored in blocks of 16, numbered from 1. Id 9305 is 581 * 16 + 9, so it is entry 9
// of block 582. A missing block gives a marker text, which makes the caller's comparison fail with
// a readable message.
std::wstring StringFromBlock(HMODULE module, UINT id, WORD language)
{
    HRSRC found = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
    if (!found)
        return L"<not found>";
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    // The locked pointer carries no length, so the size has to come from SizeofResource.
    std::vector<BYTE> block(bytes, bytes + SizeofResource(module, found));
    std::wstring text;
    EXPECT_TRUE(win32::ReadStringFromBlock(block, id % 16, text));
    return text;
}

BOOL CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param)
{
    // The enumeration passes the parameter through untouched; it holds the address of the caller's
    // vector. Returning TRUE asks for the next language.
    reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
    return TRUE;
}

class PeResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        dll_ = kovo_testing::BuildPeDll(folder_.Path(), "strings.dll", kScript);
        // Loaded as data only: the tests need the resources, and no code of the DLL has to run.
        module_ = LoadLibraryExW(folder_.WindowsPath("strings.dll").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | DONT_RESOLVE_DLL_REFERENCES);
        ASSERT_NE(module_, nullptr) << GetLastError();
    }
    void TearDown() override { FreeLibrary(module_); }

    kovo_testing::ScratchFolder folder_{"pe-resources"};
    std::filesystem::path dll_;
    HMODULE module_ = nullptr;
};

}  // namespace

TEST_F(PeResources, StringBlocksReadInTheirLanguage)
{
    EXPECT_EQ(StringFromBlock(module_, 9305, 1031), L"Fehler beim Zugriff auf die Datei \"%1\".");
    EXPECT_EQ(StringFromBlock(module_, 9305, 1041), L"ファイル \"%1\" へのアクセス中にエラーが発生しました。");
    EXPECT_EQ(StringFromBlock(module_, 9305, 1033), L"Error accessing file \"%1\".");
    EXPECT_EQ(StringFromBlock(module_, 9306, 1031), L"Verzeichnis \"%1\"");
    EXPECT_EQ(StringFromBlock(module_, 9307, 1031), L"");  // same block, absent string
    // 16 / 16 + 1 is block 2 and 16 % 16 is entry 0, the edge where a new block starts.
    EXPECT_EQ(StringFromBlock(module_, 16, 1033), L"first of block two");

    // Block 582 holds ids 9296..9311 in the standard 16-entry layout.
    HRSRC block = FindResourceExW(module_, RT_STRING, MAKEINTRESOURCEW(582), 1031);
    ASSERT_NE(block, nullptr);
    // Each of the 16 entries is a 16-bit length followed by its text without a terminator, and an
    // absent string is just a zero length. Here 39 + 16 units of text and 16 lengths make 2 * 71 =
    // 142 bytes.
    const size_t germanUnits = wcslen(L"Fehler beim Zugriff auf die Datei \"%1\".") + wcslen(L"Verzeichnis \"%1\"");
    EXPECT_EQ(SizeofResource(module_, block), 2 * (germanUnits + 16));
}

// The lookup goes from type to name to language, and the error names the first level that has no
// match. Language 3079 is 3 * 1024 + 7: its neutral entry would be 7, which the script lacks, and
// the German entry 1031 has a sublanguage of its own and does not stand in.
TEST_F(PeResources, LookupsFailWithTheMissingLevel)
{
    struct Case { LPCWSTR type; LPCWSTR name; WORD language; DWORD error; };
    const Case cases[] = {
        {RT_STRING, MAKEINTRESOURCEW(582), 1036, ERROR_RESOURCE_LANG_NOT_FOUND},
        {RT_STRING, MAKEINTRESOURCEW(999), 1033, ERROR_RESOURCE_NAME_NOT_FOUND},
        {RT_MESSAGETABLE, MAKEINTRESOURCEW(1), 1033, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // Cleared so that a code left by the previous case cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(FindResourceExW(module_, c.type, c.name, c.language), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A sublanguage falls back to its primary language's neutral entry only; Austrian German finds nothing here.
    EXPECT_EQ(FindResourceExW(module_, RT_STRING, MAKEINTRESOURCEW(582), 3079), nullptr);
    // Named resources and the version resource are found like any other.
    HRSRC data = FindResourceExW(module_, RT_RCDATA, L"mydata", 1033);
    ASSERT_NE(data, nullptr);
    // The script writes the name as MYDATA and the lookup in small letters, so case must not
    // matter. The data has no terminator; its size bounds the string.
    EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(module_, data))), SizeofResource(module_, data)),
              "abc");
    EXPECT_NE(FindResourceExW(module_, RT_VERSION, MAKEINTRESOURCEW(1), 1033), nullptr);
}

TEST_F(PeResources, EnumeratesTheLanguagesOfABlock)
{
    std::vector<WORD> languages;
    ASSERT_TRUE(EnumResourceLanguagesW(module_, RT_STRING, MAKEINTRESOURCEW(582), CollectLanguage,
                                       reinterpret_cast<LONG_PTR>(&languages)));
    // The languages come in ascending order, not in the script's order of 1031, 1041, 1033.
    EXPECT_EQ(languages, (std::vector<WORD>{1031, 1033, 1041}));
}

// The messages below 10000 are translated; the installer errors' messages are English only (a language resource
// module of the distribution translates them), so other languages fall back to them.
TEST(ProgramStrings, EveryLanguageCarriesTheSameMessages)
{
    const auto& tables = win32::ProgramStringTables();
    ASSERT_EQ(tables.size(), 6u);
    // The first table is the reference for all the others, so it has to be the English one.
    ASSERT_EQ(tables[0].language, 1033);
    std::vector<win32::StringTableEntry> translated;
    for (size_t i = 0; i < tables[0].count; ++i)
        if (tables[0].entries[i].id < 10000)
            translated.push_back(tables[0].entries[i]);
    for (const auto& table : tables) {
        ASSERT_EQ(table.count, table.language == 1033 ? tables[0].count : translated.size()) << table.language;
        // Entries are matched by position, the English table included. Its messages below 10000
        // must therefore come first, in the same order as in the other tables.
        for (size_t i = 0; i < translated.size(); ++i) {
            EXPECT_EQ(table.entries[i].id, translated[i].id) << table.language;
            // Inserts survive translation: every %n and %s of the English text is in the translation.
            for (const std::wstring insert : {L"%1", L"%2", L"%3", L"%s"}) {
                // Both texts have the insert or neither has it, so one added by a translation
                // fails as well as one lost.
                EXPECT_EQ(std::wstring(table.entries[i].text).find(insert) == std::wstring::npos,
                          std::wstring(translated[i].text).find(insert) == std::wstring::npos)
                    << table.language << " " << table.entries[i].id;
            }
        }
    }
    kovo_testing::ScratchFolder folder("german-ui");
    win32::MachineSettings settings;
    settings.uiLanguage = 1031;
    // LoadStringW takes no language; it answers in the saved one, so the settings must be stored
    // before the calls below.
    settings.Save();
    wchar_t buffer[80];
    // The result counts characters without the terminator.
    EXPECT_EQ(LoadStringW(nullptr, 9002, buffer, 80), 27);
    EXPECT_STREQ(buffer, L"*** Ende des Fehlerberichts");
    // This id is above 10000 and has no German text, so the English one is returned.
    EXPECT_EQ(LoadStringW(nullptr, 12004, buffer, 80), 65);
    EXPECT_STREQ(buffer, L"You must have administrative privileges to run this installation.");
}

TEST(ProgramStrings, LoadStringReadsTheProgramsTables)
{
    kovo_testing::ScratchFolder folder("load-string");
    wchar_t buffer[64];
    EXPECT_EQ(LoadStringW(nullptr, 9002, buffer, 64), 20);
    EXPECT_STREQ(buffer, L"*** End Error Report");
    EXPECT_EQ(LoadStringW(nullptr, 9002, buffer, 8), 7);  // cut to the buffer, terminated
    EXPECT_STREQ(buffer, L"*** End");
    const wchar_t* direct = nullptr;
    // With a buffer size of 0 the call stores a pointer to the text itself instead of copying it.
    // That text need not be terminated, so the returned length of 20 must bound it.
    EXPECT_EQ(LoadStringW(nullptr, 9200, reinterpret_cast<LPWSTR>(&direct), 0), 20);
    EXPECT_EQ(std::wstring(direct, 20), L"*** Abort requested.");
    EXPECT_EQ(LoadStringW(nullptr, 9004, buffer, 64), 0);
    HRSRC german = FindResourceExW(nullptr, RT_STRING, MAKEINTRESOURCEW(9002 / 16 + 1), 1031);
    ASSERT_NE(german, nullptr);
    std::vector<WORD> languages;
    EnumResourceLanguagesW(nullptr, RT_STRING, MAKEINTRESOURCEW(9002 / 16 + 1), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, (std::vector<WORD>{1031, 1033, 1036, 1041, 1042, 2052}));
}

// The program's resources are read where the embedded image lies, yet answer as a copy of the file would.
TEST(ProgramResources, ReadInPlaceAnswerAsTheFileDoes)
{
    const auto image = kovo_resources::ProgramResourceImage();
    win32::PeImage file;
    DWORD error = 0;
    // Parsed from a copy of the image, so that the two trees hold their bytes at different
    // addresses.
    ASSERT_TRUE(file.Parse(std::vector<BYTE>(image.begin(), image.end()), error));
    const win32::ResourceTree& program = win32::ProgramResources();
    ASSERT_EQ(program.size(), file.Resources().size());
    size_t count = 0;
    for (const auto& [type, names] : file.Resources()) {
        for (const auto& [name, languages] : names) {
            for (const auto& [language, data] : languages) {
                // at() throws if the program lacks an entry of the file; the size comparisons
                // catch surplus types and languages.
                const win32::ResourceData& read = program.at(type).at(name).at(language);
                ASSERT_TRUE(std::ranges::equal(read.Bytes(), data.Bytes())) << type.id << " " << name.id;
                EXPECT_EQ(read.CodePage(), data.CodePage());
                EXPECT_NE(read.Bytes().data(), data.Bytes().data());
                ++count;
            }
            EXPECT_EQ(program.at(type).at(name).size(), languages.size());
        }
    }
    // An almost empty image would pass the loops without proving anything.
    EXPECT_GT(count, 100u);
    EXPECT_EQ(win32::SerializeResources(program, 0x3000), win32::SerializeResources(file.Resources(), 0x3000));

    HRSRC dialog = FindResourceW(nullptr, MAKEINTRESOURCEW(132), RT_DIALOG);
    ASSERT_NE(dialog, nullptr);
    const auto* locked = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, dialog)));
    // The locked pointer must lie within the embedded image itself. The end of the data may equal
    // the end of the image, as both point one past the last byte.
    EXPECT_GE(locked, image.data());
    EXPECT_LE(locked + SizeofResource(nullptr, dialog), image.data() + image.size());
}

// A copy of a resource owns a copy of owned bytes and shares a view of lasting ones; a move takes the bytes along.
TEST(ResourceData, CopiesAndMovesKeepTheirBytes)
{
    // Static because a lasting resource keeps only a view: these bytes must outlive each object
    // that refers to them.
    static const BYTE lasting[] = {7, 8, 9};
    auto owned = std::make_unique<win32::ResourceData>(std::vector<BYTE>{1, 2, 3}, 1252);
    // Kept only for comparing addresses. The copies are made while the original still holds this
    // buffer, so theirs must differ from it.
    const BYTE* ownedBytes = owned->Bytes().data();
    const win32::ResourceData view = win32::ResourceData::Lasting(lasting, 65001);

    win32::ResourceData copied(*owned);
    win32::ResourceData assigned;
    assigned = *owned;
    win32::ResourceTree tree;
    tree[win32::ResourceKey::Id(10)][win32::ResourceKey::Name(L"data")][1033] = *owned;
    const win32::ResourceTree treeCopy = tree;
    // The sources are destroyed before the copies are read, so a copy that merely viewed their
    // bytes would be caught.
    tree.clear();
    owned.reset();
    const std::vector<const win32::ResourceData*> copies = {&copied, &assigned,
                                                             &treeCopy.begin()->second.begin()->second.at(1033)};
    for (const win32::ResourceData* data : copies) {
        EXPECT_TRUE(std::ranges::equal(data->Bytes(), std::vector<BYTE>{1, 2, 3}));
        EXPECT_NE(data->Bytes().data(), ownedBytes);
        EXPECT_EQ(data->CodePage(), 1252u);
    }

    win32::ResourceData viewCopy(view);
    EXPECT_EQ(viewCopy.Bytes().data(), lasting);
    EXPECT_EQ(viewCopy.Bytes().size(), 3u);
    EXPECT_EQ(viewCopy.CodePage(), 65001u);

    // A move hands over the buffer itself, so the address must survive both the move construction
    // and the move assignment. The object moved from is not read afterwards.
    const BYTE* copiedBytes = copied.Bytes().data();
    win32::ResourceData moved(std::move(copied));
    EXPECT_EQ(moved.Bytes().data(), copiedBytes);
    win32::ResourceData moveAssigned;
    moveAssigned = std::move(moved);
    EXPECT_EQ(moveAssigned.Bytes().data(), copiedBytes);
    EXPECT_TRUE(std::ranges::equal(moveAssigned.Bytes(), std::vector<BYTE>{1, 2, 3}));
}
