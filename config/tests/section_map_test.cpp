// Whole sections of setup.ini as the configuration's readers get them: which entry of a key stays, in which
// order, for items and for bare names, on damaged and very long input; and the section map's own lookups.
#include "config_fixture.h"
#include "platform/win32/utf16_file.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

// Copies the map in the order its iterator walks it. The expected lists are vectors, which compare
// position by position, so a wrong order fails here even when the content is right.
Entries InOrder(const CConfigInfo::SectionMap& map)
{
    Entries entries;
    for (const auto& [key, value] : map)
        entries.emplace_back(key, value);
    return entries;
}

class SectionMapReading : public ConfigFixture {};

TEST_F(SectionMapReading, EachFileGivesTheSectionItsReadersExpect)
{
    // Both long texts exceed 65,535 characters, so a 16-bit length or a buffer of that size would
    // cut them.
    const std::string longValue(200'000, 'v');
    const std::string longName(100'000, 'n');
    struct Case {
        const char* what;
        std::string file;
        const wchar_t* section;
        bool keyOnlyFallback;
        // What ReadSection returns: the lines it took as entries, repeats included, so it can
        // exceed the size of the map. In the first case b=2, a=1, B=3, b=5, A=6 and a=7 count 6,
        // while the map keeps 4.
        int count;
        Entries entries;
    };
    // The files with a NUL byte are built with an explicit length, since a std::string made from
    // the bare literal would end at that byte. In the ANSI case z is 0x7A and the accented letters
    // are 0xC9 and 0xE9, so zed comes first. In [Mixed] the single item is enough to keep the bare
    // name out, even with the fallback on.
    const Case cases[] = {
        {"the first of a key written twice stays, under a repeated header too; keys differing in case are apart",
         "[S]\r\nb=2\r\na=1\r\nB=3\r\nb=5\r\n[Other]\r\nX=1\r\n[s]\r\nA=6\r\na=7\r\n", L"S", false, 6,
         {{L"A", L"6"}, {L"B", L"3"}, {L"a", L"1"}, {L"b", L"2"}}},
        {"comments, blank lines and lines without '=' are no items; quotes and blanks go",
         "; head\n[S]\n; note\n\n  Key  =  \"quoted value\"  \nbare line\nEmpty=\n", L"s", false, 2,
         {{L"Empty", L""}, {L"Key", L"quoted value"}}},
        {"bare names: trimmed, comments and blank lines skipped, the first of a name kept",
         "[Names]\n; comment\nZeta\n\n  Alpha  \nZeta\nalpha\n[Next]\nX=1\n", L"Names", true, 4,
         {{L"Alpha", L""}, {L"Zeta", L""}, {L"alpha", L""}}},
        {"bare names are not read without the fallback", "[Names]\nZeta\n", L"Names", false, 0, {}},
        {"a section with one item is read from its items only", "[Mixed]\nname\nkey=value\n", L"Mixed", true, 1,
         {{L"key", L"value"}}},
        {"a value of 200,000 characters", "[Big]\nKey=" + longValue + "\nSmall=1\n", L"Big", false, 2,
         {{L"Key", std::wstring(longValue.begin(), longValue.end())}, {L"Small", L"1"}}},
        {"a bare name of 100,000 characters", "[Bare]\n" + longName + "\nshort\n", L"Bare", true, 2,
         {{std::wstring(longName.begin(), longName.end()), L""}, {L"short", L""}}},
        {"ANSI bytes decode in the machine's code page and order by code unit",
         "[S]\n\xE9t\xE9=summer\nzed=last\n\xC9T\xC9=SUMMER\n", L"S", false, 3,
         {{L"zed", L"last"}, {L"\u00C9T\u00C9", L"SUMMER"}, {L"\u00E9t\u00E9", L"summer"}}},
        {"a NUL byte ends a line of items", std::string("[S]\nA=1\0B=2\nC=3\n", 16), L"S", false, 3,
         {{L"A", L"1"}, {L"B", L"2"}, {L"C", L"3"}}},
        {"a bare section: a NUL byte splits the name, '=value' has an empty name",
         std::string("[Bare]\nab\0cd\n=value\n", 21), L"Bare", true, 3,
         {{L"", L"value"}, {L"ab", L""}, {L"cd", L""}}},
        {"a header without its bracket, and a section that is missing",
         "[S\nA=1\n[T]\nB=2\n", L"S", true, 0, {}},
        {"a file that ends inside its last line", "[S]\nLast=no line end", L"S", false, 1, {{L"Last", L"no line end"}}},
    };
    for (const Case& c : cases) {
        WriteIni(c.file);
        StartApp(L"");
        Phase1();
        // The map starts with an entry that no file holds, so the comparison below passes only if
        // ReadSection drops what was there, also when the section is missing and the count is 0.
        CConfigInfo::SectionMap entries{{L"stale", L"entry"}};
        EXPECT_EQ(config_->ReadSection(c.section, entries, c.keyOnlyFallback), c.count) << c.what;
        EXPECT_EQ(InOrder(entries), c.entries) << c.what;
        EXPECT_EQ(entries.size(), c.entries.size()) << c.what;
    }
}

// One configuration reads many sections, long and short, items and bare names, one after another: each read
// gives what a read of that section alone gives, whatever the reads before it left behind.
TEST_F(SectionMapReading, ReadsOneAfterAnotherGiveWhatEachGivesAlone)
{
    std::string file = "[Long]\n";
    Entries longEntries;
    // 7 and 5000 share no factor, so n * 7 % 5000 gives 5,000 different keys in scrambled order: n
    // = 4999 writes Key4993, n = 4998 writes Key4986. No key repeats, so no line may be lost.
    for (int n = 4999; n >= 0; --n) {
        file += "Key" + std::to_string(n * 7 % 5000) + "=" + std::to_string(n) + "\n";
        longEntries.emplace_back(L"Key" + std::to_wstring(n * 7 % 5000), std::to_wstring(n));
    }
    // Pairs sort by key first, code unit by code unit, which is the order the map has to give:
    // Key10 stands before Key2.
    std::sort(longEntries.begin(), longEntries.end());
    file += "[Short]\nb=1\na=2\nb=3\n[Names]\nZeta\nAlpha\nZeta\n";
    WriteIni(file);
    Phase1();
    struct Read {
        const wchar_t* section;
        bool keyOnlyFallback;
        Entries entries;
    };
    // The long section is read before the short ones and again after them, so remains of a longer
    // read would show up in a shorter one.
    const Read reads[] = {
        {L"Long", false, longEntries},
        {L"Short", false, {{L"a", L"2"}, {L"b", L"1"}}},
        {L"Names", true, {{L"Alpha", L""}, {L"Zeta", L""}}},
        {L"Long", false, longEntries},
        {L"Names", true, {{L"Alpha", L""}, {L"Zeta", L""}}},
    };
    for (const Read& read : reads) {
        // Each read gets a new map, so a leftover could only come from the configuration itself.
        CConfigInfo::SectionMap entries;
        config_->ReadSection(read.section, entries, read.keyOnlyFallback);
        EXPECT_EQ(InOrder(entries), read.entries) << read.section;
    }
}

// A setup.ini written in UTF-16 is no document for the configuration: it finds no section in it.
TEST_F(SectionMapReading, AUtf16FileHasNoSections)
{
    // FF FE is the little-endian byte order mark. Each character after it takes two bytes, the
    // second one zero here, so the header [S] is stored as 5B 00 53 00 5D 00.
    WriteIni("\xFF\xFE" + win32::ToUtf16LeBytes(L"[S]\r\nA=1\r\n[Names]\r\nZeta\r\n"));
    Phase1();
    CConfigInfo::SectionMap entries;
    EXPECT_EQ(config_->ReadSection(L"S", entries, false), 0);
    // Asked with the fallback as well: the text must not pass for bare names either.
    EXPECT_EQ(config_->ReadSection(L"Names", entries, true), 0);
    EXPECT_TRUE(entries.empty());
}

// Lookups match keys exactly, code unit by code unit, and what a reader holds stays while it holds it.
TEST(SectionMap, LookupsMatchWholeKeysExactly)
{
    // The list is unsorted and holds b twice; the first value, 2, has to win over the later one,
    // as it does for a section read from a file.
    const CConfigInfo::SectionMap map{{L"b", L"2"}, {L"a", L"1"}, {L"B", L"3"}, {L"b", L"later"}, {L"", L"empty"},
                                      {L"ab", L"4"}};
    struct Case {
        const wchar_t* key;
        const wchar_t* value;  // null: missing
    };
    // The misses fall at different places in the order: 0 between the empty key and B, z after the
    // last key, while abc runs on past the stored ab and the last blank in "a " has to count.
    const Case cases[] = {{L"a", L"1"}, {L"b", L"2"}, {L"B", L"3"}, {L"A", nullptr}, {L"", L"empty"},
                          {L"ab", L"4"}, {L"abc", nullptr}, {L"a ", nullptr}, {L"0", nullptr}, {L"z", nullptr}};
    for (const Case& c : cases) {
        const auto found = map.find(c.key);
        EXPECT_EQ(map.count(c.key), c.value ? 1u : 0u) << c.key;
        if (c.value) {
            // An ASSERT, because the lines after it dereference the iterator.
            ASSERT_NE(found, map.end()) << c.key;
            EXPECT_EQ(found->first, c.key);
            EXPECT_EQ(found->second, c.value);
        } else {
            EXPECT_EQ(found, map.end()) << c.key;
        }
    }
    // The empty key comes first, capitals before small letters, and a before the longer ab.
    EXPECT_EQ(InOrder(map), (Entries{{L"", L"empty"}, {L"B", L"3"}, {L"a", L"1"}, {L"ab", L"4"}, {L"b", L"2"}}));

    Entries backwards;
    for (auto it = map.rbegin(); it != map.rend(); ++it)
        backwards.emplace_back(it->first, it->second);
    EXPECT_EQ(backwards, (Entries{{L"b", L"2"}, {L"ab", L"4"}, {L"a", L"1"}, {L"B", L"3"}, {L"", L"empty"}}));

    auto it = map.begin();
    const std::wstring& key = it->first;
    const std::wstring& value = (*it).second;
    // Both ways of dereferencing have to reach the same stored string, not a copy of it.
    EXPECT_EQ(&key, &(*it).first);
    EXPECT_EQ(key + value, L"empty");
    ++it;
    EXPECT_EQ(it->first, L"B");

    // Equality does not depend on the order in which the entries were given.
    EXPECT_EQ(map, (CConfigInfo::SectionMap{{L"a", L"1"}, {L"b", L"2"}, {L"B", L"3"}, {L"ab", L"4"}, {L"", L"empty"}}));
    EXPECT_FALSE(map == (CConfigInfo::SectionMap{{L"a", L"1"}}));
    // Same size and same keys, but the empty key has another value, so comparing keys alone would
    // not be enough.
    EXPECT_FALSE(map == (CConfigInfo::SectionMap{{L"a", L"1"}, {L"b", L"2"}, {L"B", L"3"}, {L"ab", L"4"}, {L"", L"x"}}));
    CConfigInfo::SectionMap cleared = map;
    cleared.clear();
    EXPECT_TRUE(cleared.empty());
    EXPECT_EQ(cleared.begin(), cleared.end());
    EXPECT_EQ(cleared.find(L"a"), cleared.end());
}

}  // namespace
