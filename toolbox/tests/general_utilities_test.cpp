/*
 * Checks the toolbox's small helpers: time stamps, language and code page lookups, splitting, text
 * conversion, product tables and the critical section lock. Most tests run a table of inputs and
 * expected results; the language tests also change saved machine settings or the channel's
 * language, which later lookups then follow. The last test reads the toolbox's own source files
 * and compares them with the string tables.
 */
#include "channel_fixture.h"

#include "platform/win32/machine_settings.h"
#include "platform/win32/string_tables.h"
#include "toolbox/CriticalSection.h"
#include "toolbox/GeneralUtilities.h"

#include <thread>

using KovoToolbox::KovoOutput;
using kovo_toolbox_testing::ChannelTest;

namespace {
class GeneralUtilities : public ChannelTest {};
}  // namespace

TEST_F(GeneralUtilities, TimeStampIsTheLocalTimeWithoutLineBreak)
{
    clock_->SetLocalOffset(3600);
    // The fields follow SYSTEMTIME, with the weekday before the day: weekday 1, day 5 gives "Mon
    // Jan 05".
    clock_->SetLocal({2026, 1, 1, 5, 9, 3, 7, 0});
    EXPECT_STREQ(KovoToolbox::GetTimeStampText(), L"Mon Jan 05 09:03:07 2026");
    // 999 milliseconds are dropped, not rounded up into the next year.
    clock_->SetLocal({2026, 12, 4, 31, 23, 59, 59, 999});
    EXPECT_STREQ(KovoToolbox::GetTimeStampText(), L"Thu Dec 31 23:59:59 2026");
}

TEST_F(GeneralUtilities, LanguageTables)
{
    struct Case { LANGID in; LANGID full; LANGID sublanguage; };
    // A bare primary number is completed, while an id that already has a sublanguage stays as it
    // is. The two functions differ for 10: the table gives 3082 (0x0C0A), but the default
    // sublanguage gives 0x0400 + 10 = 0x040A.
    const Case cases[] = {{9, 1033, 0x0409}, {7, 1031, 0x0407}, {10, 3082, 0x040A}, {2052, 2052, 2052}, {0x0809, 0x0809, 0x0809}};
    for (const auto& c : cases) {
        EXPECT_EQ(KovoToolbox::GetFullLangIdForPrimaryLanguage(c.in), c.full) << c.in;
        EXPECT_EQ(KovoToolbox::MakeDefaultSublanguage(c.in), c.sublanguage) << c.in;
    }
    win32::MachineSettings settings;
    settings.userLocale = 0x0404;
    // The lookup reads the saved settings, so each change must be saved before the call.
    settings.Save();
    // 0x0404 is mapped to 0x0409, whereas 0x0804 below is kept.
    EXPECT_EQ(KovoToolbox::GetUserDefaultLangIdMapped(), 0x0409);
    settings.userLocale = 0x0804;
    settings.Save();
    EXPECT_EQ(KovoToolbox::GetUserDefaultLangIdMapped(), 0x0804);

    EXPECT_EQ(KovoToolbox::GetAnsiCodePageForLangId(1041), 932);
    EXPECT_EQ(KovoToolbox::GetAnsiCodePageForLocale(0x0C0A0), 0);
    EXPECT_EQ(KovoToolbox::GetCodePageForLanguage(1049), 1251u);
    try {
        KovoToolbox::GetCodePageForLanguage(0x2C0A);  // no locale: no code page text
        FAIL() << "no error for a language without a code page";
    } catch (const KovoOutput::PrivateException&) {
    }
    const auto lines = DrainUserLog();
    EXPECT_EQ(lines[2], L"*** Error: Runtime library error. (Error code -13)");
    EXPECT_EQ(lines[5], L"KovoToolbox: KovoToolbox::GetCodePageForLanguage could not convert locale string '' to code page value.");

    // Filled with x, so that a missing terminator after the single character would be noticed.
    wchar_t punctuation[2] = {L'x', L'x'};
    KovoToolbox::GetLanguageText(2052, punctuation);
    EXPECT_STREQ(punctuation, L"\u3002");
    KovoToolbox::GetLanguageText(1033, punctuation);
    EXPECT_STREQ(punctuation, L"");
}

TEST_F(GeneralUtilities, LanguageNamesComeFromTheStringTableInTheChannelsLanguage)
{
    std::wstring name = L"stale";
    KovoToolbox::GetLanguageName(7, name);
    EXPECT_EQ(name, L"German");
    // The name still holds "German" from the call before, so an unknown id must clear it.
    KovoToolbox::GetLanguageName(1031, name);  // German is known only by its primary number
    EXPECT_EQ(name, L"");
    // The channel's language decides the language of the answer, not which language is named: 17
    // is Japanese, given here in German.
    KovoOutput::SetLanguage(7);
    KovoToolbox::GetLanguageName(17, name);
    EXPECT_EQ(name, L"Japanisch");
    KovoOutput::SetLanguage(17);
    KovoToolbox::GetLanguageName(1053, name);
    EXPECT_EQ(name, L"スウェーデン語");
}

TEST_F(GeneralUtilities, SplittingAndSizes)
{
    struct Case { const wchar_t* text; std::vector<std::wstring> pieces; };
    // Blank pieces between separators are kept, but nothing is added for a blank rest after the
    // last one. So "a,,b" gives three pieces, "a, b ," gives two and "," gives one empty piece.
    const Case cases[] = {
        {L"a, b ,", {L"a", L"b"}},
        {L"a,,b", {L"a", L"", L"b"}},
        {L" a \t\r\n", {L"a"}},
        {L"", {}},
        {L",", {L""}},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> pieces;
        EXPECT_EQ(KovoToolbox::SplitAndTrim(c.text, L',', pieces), c.pieces.size()) << c.text;
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
    std::wstring before, after;
    KovoToolbox::SplitAtLastBar(L"a|b|c", before, after);
    EXPECT_EQ(before, L"a|b");
    EXPECT_EQ(after, L"c");
    // Without a bar both parts receive the whole text; a null text empties both.
    KovoToolbox::SplitAtLastBar(L"abc", before, after);
    EXPECT_EQ(before, L"abc");
    EXPECT_EQ(after, L"abc");
    KovoToolbox::SplitAtLastBar(nullptr, before, after);
    EXPECT_TRUE(before.empty() && after.empty());

    // Two characters and the terminator, at two bytes each. A null text counts 0, without a
    // terminator.
    EXPECT_EQ(KovoToolbox::GetWideTextByteSize(L"ab"), 6u);
    EXPECT_EQ(KovoToolbox::GetWideTextByteSize(nullptr), 0u);
    const WORD values[] = {3, 4, 0, 5};
    EXPECT_EQ(KovoToolbox::FindFirstZero(values, 4), 2u);
    // No zero lies within the first two values, so the count itself comes back; above, 2 was the
    // index of the zero.
    EXPECT_EQ(KovoToolbox::FindFirstZero(values, 2), 2u);

    std::string narrow(8, 'x');
    narrow[3] = '\0';
    // -1 cuts the string at its first NUL, here at index 3. A length beyond the string's size, as
    // with 9 below, leaves it unchanged.
    KovoToolbox::SetNarrowStringLength(narrow, -1);
    EXPECT_EQ(narrow, "xxx");
    std::string full(4, 'y');
    KovoToolbox::SetNarrowStringLength(full, 9);
    EXPECT_EQ(full, "yyyy");
}

TEST_F(GeneralUtilities, ConversionsThroughCodePages)
{
    char* narrow = nullptr;
    KovoToolbox::WideToNarrowAlloc(L"Gr\u00FC\u00DFe", narrow, 1252);
    ASSERT_NE(narrow, nullptr);
    // The literal is split because "e" is a hex digit and would otherwise be read as part of \xDF.
    EXPECT_EQ(std::string(narrow), "Gr\xFC\xDF" "e");
    KovoToolbox::WideTextFromNarrow wide(narrow, 1252);
    EXPECT_STREQ(wide.Get(), L"Gr\u00FC\u00DFe");
    // The caller owns the converted text and must free it with delete[].
    delete[] narrow;
    // The pointer still holds the freed address, so a null source must actively set it to null.
    KovoToolbox::WideToNarrowAlloc(nullptr, narrow, 1252);
    EXPECT_EQ(narrow, nullptr);
    EXPECT_FALSE(KovoToolbox::IsLossyInCodePage(L"Gr\u00FC\u00DFe", 1252));
    EXPECT_TRUE(KovoToolbox::IsLossyInCodePage(L"\u65E5\u672C", 1252));
}

TEST_F(GeneralUtilities, PartTables)
{
    struct Case { const wchar_t* name; int index; };
    // Case is ignored, and an unknown, empty or null name falls back to 6, the default index
    // checked below.
    const Case categories[] = {{L"patch", 8}, {L"PATCH", 8}, {L"QVARP", 0}, {L"unknown", 6}, {L"", 6}, {nullptr, 6}};
    for (const auto& c : categories)
        EXPECT_EQ(KovoToolbox::GetProductOrderCategoryIndex(c.name), c.index) << (c.name ? c.name : L"(null)");
    EXPECT_EQ(KovoToolbox::GetDefaultProductOrderCategoryIndex(), 6);
    EXPECT_EQ(KovoToolbox::GetProductTypeValue(L"run-time"), 6000);
    EXPECT_EQ(KovoToolbox::GetProductTypeValue(L"XKB"), 12000);
    // 0 stands for an unknown product type.
    EXPECT_EQ(KovoToolbox::GetProductTypeValue(L"Game"), 0);
    EXPECT_FALSE(KovoToolbox::IsKnownProductType(L"Game"));
}

TEST(CriticalSectionLock, LeavesTheSectionWhenAnExceptionPasses)
{
    KovoToolbox::CriticalSection section;
    try {
        KovoToolbox::CriticalSectionLock lock(&section);
        throw 1;
    } catch (int) {
    }
    bool entered = false;
    // A second thread is needed because a critical section lets its owner enter again, so a lock
    // left held would go unnoticed on this thread. If the section were still held, join would
    // never return.
    std::thread other([&] {
        KovoToolbox::CriticalSectionLock lock(&section);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
    // A null section is accepted, and the lock then has nothing to enter or leave.
    KovoToolbox::CriticalSectionLock none(nullptr);
}

// Messages the toolbox loads by number exist only in the string tables: no source file repeats their text.
TEST(StringTableTexts, NoToolboxSourceSpellsOutALoadedMessage)
{
    std::vector<std::wstring> texts;
    for (const auto& table : win32::ProgramStringTables())
        if (table.language == 1033)
            for (size_t i = 0; i < table.count; ++i)
                if (std::wstring(table.entries[i].text).find_first_not_of(L"* ") != std::wstring::npos &&
                    wcslen(table.entries[i].text) >= 12)
                    texts.emplace_back(table.entries[i].text);
    // Without this, an empty table or too strict a filter would let the test pass without checking
    // anything.
    ASSERT_GT(texts.size(), 50u);
    // Only the folder itself is listed, so sources in subfolders such as tests, which quote
    // messages on purpose, are not searched.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(KOVO_SOURCE_DIR) / "toolbox")) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".h")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::wstring wide = win32::FromUtf8(source, nullptr);
        for (const auto& text : texts) {
            // As written in a C++ literal: quotes and backslashes escaped.
            std::wstring literal;
            for (wchar_t c : text)
                literal += (c == L'"' || c == L'\\') ? std::wstring(L"\\") + c : std::wstring(1, c);
            EXPECT_EQ(wide.find(literal), std::wstring::npos) << entry.path() << " spells out a string-table message";
        }
    }
}
