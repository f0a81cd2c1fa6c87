// The typed reads of setup.ini: strings with defaults and string ids, integers, whole sections (also the raw
// read of bare names), language keys and list splitting.
#include "app/InstallerErrors.h"
#include "config/LangIdMap.h"
#include "config/SplitList.h"
#include "config_fixture.h"
#include "toolbox/IniText.h"

#include <fstream>

namespace {

// Gives each test a way to write its own setup.ini and have it loaded by phase 1 alone; the later
// phases, which need more sections, do not run.
class ConfigReading : public ConfigFixture {
protected:
    void Load(const std::string& ini)
    {
        WriteIni(ini);
        Phase1();
    }
};

TEST_F(ConfigReading, ReadStringAndReadIntFollowTheirDefaults)
{
    // The key Text stands in two sections with different values, so a read from the wrong section
    // would show as "other".
    Load("[S]\nEmpty=\nText=hello\nAbc=abc\nMixed=12abc\nNegative= -7\n[Other]\nText=other\n");
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* defaultText;
        bool result;
        const wchar_t* value;
    };
    // The default replaces only an absent key or section. "Empty=" is present, so it gives false
    // and an empty text even with the default "d". Section and key names match in any case.
    const Case strings[] = {
        {L"S", L"Text", L"d", true, L"hello"},   {L"s", L"TEXT", nullptr, true, L"hello"},
        {L"S", L"Empty", L"d", false, L""},      {L"S", L"Missing", L"d", true, L"d"},
        {L"S", L"Missing", nullptr, false, L""}, {L"Nowhere", L"Text", L"d", true, L"d"},
    };
    for (const auto& c : strings) {
        // A value that no row expects, so a failed read that left the variable untouched would be
        // noticed.
        std::wstring value = L"stale";
        EXPECT_EQ(config_->ReadString(c.section, c.key, value, c.defaultText, nullptr), c.result) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    struct IntCase {
        const wchar_t* key;
        bool result;
        int value;
    };
    // Only the absent key takes the default 10. "12abc" is read up to its first letter, while
    // "abc" and the empty value give false and 0 instead of the default.
    const IntCase integers[] = {
        {L"Missing", true, 10}, {L"Abc", false, 0}, {L"Mixed", true, 12}, {L"Empty", false, 0}, {L"Negative", true, -7},
    };
    for (const auto& c : integers) {
        int value = 99;
        EXPECT_EQ(config_->ReadInt(L"S", c.key, value, 10, nullptr), c.result) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
}

// With a module given, the value is a string id, and the text comes from that module's string
// table.
TEST_F(ConfigReading, ReadStringWithAModuleLoadsTheStringItsValueNames)
{
    WriteCustomDll();
    // The blanks around 1001 must not matter, and 1234 is an id that the DLL does not have.
    Load("[Distribution]\nTitle=1000\nSpaced= 1001 \nMissing=1234\n");
    HMODULE module = LoadLibraryW(L"C:\\dist\\custom.dll");
    ASSERT_NE(module, nullptr);
    std::wstring value;
    EXPECT_TRUE(config_->ReadString(L"Distribution", L"Title", value, nullptr, module));
    EXPECT_EQ(value, L"Suite");
    EXPECT_TRUE(config_->ReadString(L"Distribution", L"Spaced", value, nullptr, module));
    EXPECT_EQ(value, L"Disk One");
    try {
        config_->ReadString(L"Distribution", L"Missing", value, nullptr, module);
        // Reached only when the missing string raised no exception.
        FAIL() << "loaded";
    } catch (const ResourceNotFound& error) {
        std::wstring details = error.GetDetails();
        // Compares everything from ". From" to the end, so the section and key must close the
        // message; the text before it is left open.
        EXPECT_EQ(details.substr(details.find(L". From")), L". From [Distribution] Missing");
        EXPECT_EQ(error.GetArgument<3>().ordinal, 1234);
    }
    FreeLibrary(module);
}

TEST_F(ConfigReading, ReadSectionOrdersKeysByCodeUnitAndListsFileOrder)
{
    // b and B are different keys here, and b is written twice, so [S] has five lines but four
    // distinct keys.
    Load("[S]\nb=2\na=1\nB=3\nC=4\nb=5\n[Bare]\nfirst\nsecond=2\n[Names]\nZeta\nAlpha\n");
    CConfigInfo::SectionMap entries;
    std::vector<std::wstring> keys, values;
    // Every line counts and the lists hold them all; the map keeps the first value of each exact key.
    EXPECT_EQ(config_->ReadSection(L"S", entries, false, &keys, &values), 5);
    // Capital letters have lower code units than small ones, hence B and C before a and b. The
    // second b, with 5, does not replace the 2.
    EXPECT_EQ(entries, (CConfigInfo::SectionMap{{L"B", L"3"}, {L"C", L"4"}, {L"a", L"1"}, {L"b", L"2"}}));
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"b", L"a", L"B", L"C", L"b"}));
    EXPECT_EQ(values, (std::vector<std::wstring>{L"2", L"1", L"3", L"4", L"5"}));
    // entries still holds the four keys of [S] here, so this also shows that a read without a
    // result empties the map.
    EXPECT_EQ(config_->ReadSection(L"Missing", entries, true), 0);
    EXPECT_TRUE(entries.empty());

    // Bare names: the document holds no items for them, the raw read does.
    EXPECT_EQ(config_->ReadSection(L"Names", entries, false), 0);
    EXPECT_EQ(config_->ReadSection(L"Names", entries, true), 2);
    EXPECT_EQ(entries, (CConfigInfo::SectionMap{{L"Alpha", L""}, {L"Zeta", L""}}));
    // A section that has items is read from memory only.
    EXPECT_EQ(config_->ReadSection(L"Bare", entries, true), 1);
    EXPECT_EQ(entries, (CConfigInfo::SectionMap{{L"second", L"2"}}));
}

// A key written twice in a section (in any case, under a repeated header too): the configuration reads the first,
// as the profile functions do; the INI library keeps both lines, so that a file written back from it keeps them.
TEST_F(ConfigReading, AKeyWrittenTwiceReadsItsFirstValue)
{
    // Title appears three times: twice below the first header in different case, and once below a
    // second header that differs from the first only in case.
    const std::string text = "[Distribution]\nTitle=First\nVersion=1.0.0.0\ntitle=Second\n[Other]\nX=1\n"
                             "[distribution]\nTITLE=Third\nVersion=2.0.0.0\n";
    Load(text);
    std::wstring value;
    EXPECT_TRUE(config_->ReadString(L"Distribution", L"Title", value, nullptr, nullptr));
    EXPECT_EQ(value, L"First");
    EXPECT_TRUE(config_->ReadString(L"DISTRIBUTION", L"version", value, nullptr, nullptr));
    EXPECT_EQ(value, L"1.0.0.0");

    IniHandle* ini = Ini_New(0);
    ASSERT_NE(ini, nullptr);
    // INI_READ_KEEP_REPEATED_TAGS is what keeps the repeated lines; the second half of the test
    // reads the same file without it.
    Ini_SetInputOptions(ini, INI_READ_EMPTY_VALUES | INI_READ_UNQUOTE_DOUBLE | INI_READ_KEEP_REPEATED_TAGS);
    ASSERT_EQ(Ini_ReadFromFile(ini, L"C:\\dist\\setup.ini"), INI_OK);
    char* first = nullptr;
    EXPECT_EQ(Ini_GetPointerToRawString(ini, "Distribution", "Title", &first), INI_FOUND);
    EXPECT_STREQ(first, "First");
    ASSERT_EQ(Ini_WriteToFile(ini, L"C:\\dist\\written.ini"), INI_OK);
    Ini_Dispose(ini);
    std::ifstream in(Host(L"C:\\dist\\written.ini"), std::ios::binary);
    // Both [Distribution] blocks come out as one section, placed where the first one stood, with
    // all five lines in their order and each key in its own spelling.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "[Distribution]\r\nTitle = First\r\nVersion = 1.0.0.0\r\ntitle = Second\r\nTITLE = Third\r\n"
              "Version = 2.0.0.0\r\n\r\n[Other]\r\nX = 1\r\n\r\n");

    // The library's own default for its other callers: the later value replaces the earlier.
    ini = Ini_New(0);
    ASSERT_EQ(Ini_ReadFromFile(ini, L"C:\\dist\\setup.ini"), INI_OK);
    char* last = nullptr;
    EXPECT_EQ(Ini_GetPointerToRawString(ini, "Distribution", "Title", &last), INI_FOUND);
    EXPECT_STREQ(last, "Third");
    // Five lines shrink to two items, Title and Version, because each repeated key replaced the
    // one before.
    EXPECT_EQ(Ini_NumberOfItems(ini, "Distribution"), 2);
    Ini_Dispose(ini);
}

TEST_F(ConfigReading, TheRawReadGrowsItsBufferForALongSectionOfNames)
{
    std::string ini = "[Linked]\n";
    // Each name has 28 characters, so the 400 names with one separator each take 11600 characters.
    // The numbers run from 1000 to 1399, all of four digits, so the map's text order is also the
    // number order and its two ends are the first and last lines.
    for (int i = 0; i < 400; ++i)
        ini += "LinkedDistributionNumber" + std::to_string(1000 + i) + "\n";
    Load(ini);
    CConfigInfo::SectionMap entries;
    EXPECT_EQ(config_->ReadSection(L"Linked", entries, true), 400);
    EXPECT_EQ(entries.begin()->first, L"LinkedDistributionNumber1000");
    EXPECT_EQ(entries.rbegin()->first, L"LinkedDistributionNumber1399");
}

TEST_F(ConfigReading, TheRawReadOfAnUnloadedDocumentIsNoIniFile)
{
    // No setup.ini was written before this phase, so the raw read has no file to go to and must
    // answer 0 instead of failing.
    Phase1();
    CConfigInfo::SectionMap entries;
    EXPECT_EQ(config_->ReadSection(L"Names", entries, true), 0);
}

TEST(SplitListTable, EmptyPiecesStayButNotAfterTheLastSeparator)
{
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> pieces;
    };
    // A lone separator gives one empty piece, the one before it, while an empty text gives none.
    const Case cases[] = {
        {L"a,,b", {L"a", L"", L"b"}}, {L"a,", {L"a"}}, {L",a", {L"", L"a"}},
        {L"", {}},                    {L",", {L""}},   {L"one", {L"one"}},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> pieces;
        SplitList(c.text, L',', pieces);
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

TEST(LanguageKeys, APrefixIgnoringCaseGivesTheLanguageAndTheFirstEntryStays)
{
    LangIdMap<std::wstring> map;
    // The result tells that the key was recognised, not that it was stored: the second call also
    // answers true, yet de.mst stays.
    EXPECT_TRUE(CConfigInfo::ReadLanguageKey(L"LangXfm", L"langxfm1031", L"de.mst", map));
    // Leading zeros do not make the number octal: 01031 is language 1031, and 0009 below is 9.
    EXPECT_TRUE(CConfigInfo::ReadLanguageKey(L"LangXfm", L"LANGXFM01031", L"other.mst", map));
    EXPECT_TRUE(CConfigInfo::ReadLanguageKey(L"LangXfm", L"LangXfm0009", L"en.mst", map));
    // The prefix has to be complete; this key lacks the "m".
    EXPECT_FALSE(CConfigInfo::ReadLanguageKey(L"LangXfm", L"LangXf1031", L"x", map));
    EXPECT_EQ(*map.Find(1031), L"de.mst");
    EXPECT_EQ(*map.Find(9), L"en.mst");
    // Three keys were accepted, but two of them name language 1031, so two entries remain.
    EXPECT_EQ(map.GetCount(), 2u);
}

}  // namespace
