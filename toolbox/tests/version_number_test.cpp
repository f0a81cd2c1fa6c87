/*
 * Checks the version arithmetic of the toolbox, from text parsing to reading a version out of a
 * module. A file version is one 64-bit number with 16 bits each for major, minor, build and step,
 * and VersionNumber keeps it together with its text. The free functions are tested first, then the
 * class built on the same number, then the separate comma form of system versions and their
 * display names. The last tests build real modules with a resource script and read them back, also
 * with a version function taken away.
 */
#include "channel_fixture.h"

#include "platform/win32/builtin_modules.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"
#include "testing/pe_fixture.h"
#include "toolbox/FileVersion.h"
#include "toolbox/OsVersionText.h"
#include "toolbox/SystemLibraries.h"
#include "toolbox/VersionNumber.h"

#include <climits>
#include <fstream>

using KovoToolbox::VersionNumber;
using kovo_toolbox_testing::ChannelTest;

namespace {

struct Fields {
    DWORD major, minor, build, step;
    bool operator==(const Fields&) const = default;
};

// SplitVersion takes the low half first. The high half holds major and minor, the low half build
// and step: 0x0008000500010000 gives 8, 5, 1 and 0.
Fields FieldsOf(ULONGLONG value)
{
    Fields f{};
    KovoToolbox::SplitVersion(static_cast<DWORD>(value), static_cast<DWORD>(value >> 32), f.major, f.minor, f.build,
                              f.step);
    return f;
}

void PrintTo(const Fields& f, std::ostream* os) { *os << f.major << '.' << f.minor << '.' << f.build << '.' << f.step; }

}  // namespace

TEST(VersionTexts, ParseReadsFieldsUpToTheFirstMisfit)
{
    struct Case {
        const wchar_t* text;
        Fields expected;
    } cases[] = {
        {L"8.5.1.123", {8, 5, 1, 123}},
        {L"8.5", {8, 5, 0, 0}},
        {L"8,5", {8, 0, 0, 0}},
        {L"", {0, 0, 0, 0}},
        {nullptr, {0, 0, 0, 0}},
        {L"v8.5", {0, 0, 0, 0}},
        {L"1.2.3.4.5", {1, 2, 3, 4}},
        {L" 3. 4.5", {3, 4, 5, 0}},      // the scan skips white space before a number
        {L"3 .4", {3, 0, 0, 0}},         // but not before a separator
        {L"+7.2", {7, 2, 0, 0}},
        // Oversize fields: bit 16 of the step spills into the build, the upper bits of major are lost,
        // and a minus sign wraps the field to all ones, which fills major and minor.
        {L"1.2.4.65537", {1, 2, 5, 1}},
        {L"70000.1", {70000 & 0xFFFF, 1, 0, 0}},
        {L"7.-1", {0xFFFF, 0xFFFF, 0, 0}},
    };
    // The fields are joined by OR, not by addition. For 7.-1 the high half is 0x00070000 combined
    // with 0xFFFFFFFF, which gives 65535 twice; a sum would wrap to 0x0006FFFF and leave major 6.
    // For 70000 the part above 16 bits is lost and 4464 remains.
    for (const auto& c : cases)
        EXPECT_EQ(FieldsOf(KovoToolbox::ParseVersion64(c.text)), c.expected) << (c.text ? c.text : L"(null)");

    // Here the comma separates and the dot is the misfit, so 8.5 yields just the 8.
    EXPECT_EQ(FieldsOf(KovoToolbox::ParseCommaVersion(L"8,5,1,123")), (Fields{8, 5, 1, 123}));
    EXPECT_EQ(FieldsOf(KovoToolbox::ParseCommaVersion(L"8.5")), (Fields{8, 0, 0, 0}));
    EXPECT_EQ(KovoToolbox::ParseCommaVersion(nullptr), 0u);
}

TEST(VersionTexts, FormatPackAndShortForms)
{
    const ULONGLONG v = KovoToolbox::MakeVersion(8, 5, 1, 0);
    EXPECT_EQ(v, 0x0008000500010000ull);
    std::wstring text;
    // The result is the length of the text, 5 for 8.5.1. The last argument drops the step when it
    // is zero; a step of 123 is still written, as the third call shows.
    EXPECT_EQ(KovoToolbox::FormatVersion(static_cast<DWORD>(v), static_cast<DWORD>(v >> 32), text, true), 5);
    EXPECT_EQ(text, L"8.5.1");
    KovoToolbox::FormatVersion(static_cast<DWORD>(v), static_cast<DWORD>(v >> 32), text, false);
    EXPECT_EQ(text, L"8.5.1.0");
    // The low half comes first: 0xFFFF007B is build 65535 and step 0x7B, which is 123.
    KovoToolbox::FormatVersion(0xFFFF007B, 0xFFFFFFFF, text, true);
    EXPECT_EQ(text, L"65535.65535.65535.123");

    // The short number is major times 100 plus one digit each for minor and fix, and both stop at
    // 9: 8.12.0 gives 800 + 90 + 0 = 890, and 8.5.12 gives 859.
    struct ShortCase {
        unsigned major, minor, fix;
        int expected;
    } shorts[] = {{8, 5, 3, 853}, {2, 0, 1, 201}, {8, 12, 0, 890}, {8, 5, 12, 859}, {0, 0, 0, 0}};
    for (const auto& c : shorts)
        EXPECT_EQ(KovoToolbox::MakeShortVersion(c.major, c.minor, c.fix), c.expected) << c.major << c.minor << c.fix;

    // A number is brought to the wanted count of digits by factors of ten: 5 becomes 50 for two
    // digits and 123 becomes 12. Surplus digits are cut without rounding, so 65535 gives 6 and not
    // 7. Zero stays zero, since no factor can lengthen it.
    struct ScaleCase {
        WORD number;
        int digits;
        WORD expected;
    } scales[] = {{5, 2, 50}, {123, 2, 12}, {42, 2, 42}, {0, 3, 0}, {7, 1, 7}, {65535, 1, 6}, {1000, 4, 1000}};
    for (const auto& c : scales)
        EXPECT_EQ(KovoToolbox::ScaleToDigits(c.number, c.digits), c.expected) << c.number << "/" << c.digits;

    EXPECT_DOUBLE_EQ(KovoToolbox::IntegerPower(2.0, 10), 1024.0);
    EXPECT_DOUBLE_EQ(KovoToolbox::IntegerPower(2.0, -2), 0.25);
    EXPECT_DOUBLE_EQ(KovoToolbox::IntegerPower(-2.0, 3), -8.0);
    EXPECT_DOUBLE_EQ(KovoToolbox::IntegerPower(3.0, 0), 1.0);
    // INT_MIN has no positive counterpart in an int, so an exponent that is simply negated would
    // overflow. Base 1 keeps the expected result exact.
    EXPECT_DOUBLE_EQ(KovoToolbox::IntegerPower(1.0, INT_MIN), 1.0);
}

TEST(VersionNumbers, ParseKeepsFortyNineCharactersButReadsTheWholeText)
{
    const std::wstring longText = std::wstring(47, L'0') + L"1.2.3";
    VersionNumber v(longText.c_str());
    EXPECT_EQ(std::wstring(v.GetText()), longText.substr(0, 49));
    EXPECT_EQ(FieldsOf(v.GetValue()), (Fields{1, 2, 3, 0}));

    v.Parse(L"");
    EXPECT_EQ(std::wstring(v.GetText()), L"");
    EXPECT_EQ(v.GetValue(), 0u);
    v.Parse(L"4.3.2.1");
    EXPECT_EQ(v.Clear().GetValue(), 0u);
}

TEST(VersionNumbers, ComparisonsTreatAnUnsetVersionAsMatchingEverything)
{
    struct Case {
        const wchar_t* mine;
        const wchar_t* other;
        int compare;
        bool atLeast, atMost, less, greater, equals;
    } cases[] = {
        {L"1.2", L"1.3", -1, false, true, true, false, false},
        {L"1.3", L"1.2", 1, true, false, false, true, false},
        {L"1.2", L"1.2.0.0", 0, true, true, false, false, true},
        {L"40000.0", L"1.0", 1, true, false, false, true, false},  // unsigned: bit 63 set is the larger
        {L"", L"1.2", 0, true, true, true, true, false},
        {L"2.0", L"", 0, true, true, true, true, false},
        {L"", L"", 0, true, true, true, true, true},
    };
    for (const auto& c : cases) {
        const VersionNumber mine(c.mine), other(c.other);
        SCOPED_TRACE(std::wstring(c.mine) + L" vs " + c.other);
        EXPECT_EQ(mine.CompareTo(other), c.compare);
        EXPECT_EQ(mine.Compare(c.other), c.compare);
        EXPECT_EQ(mine.IsAtLeast(other), c.atLeast);
        EXPECT_EQ(mine.IsAtMost(other), c.atMost);
        EXPECT_EQ(mine.IsLessThan(other), c.less);
        EXPECT_EQ(mine.IsGreaterThan(other), c.greater);
        EXPECT_EQ(mine.Equals(other), c.equals);
        // IsNotEqual is the plain opposite of Equals, also where a side is unset.
        EXPECT_EQ(mine.IsNotEqual(other), !c.equals);
    }
}

TEST(VersionNumbers, BetweenAndRangeTests)
{
    // Both limits belong to the interval here, and an unset value or unset limits make the test
    // pass.
    struct Between {
        const wchar_t *value, *lower, *upper;
        bool expected;
    } betweens[] = {
        {L"2.5", L"2.0", L"3.0", true}, {L"3.0", L"2.0", L"3.0", true}, {L"3.1", L"2.0", L"3.0", false},
        {L"1.9", L"2.0", L"3.0", false}, {L"", L"2.0", L"3.0", true},   {L"2.5", L"", L"", true},
    };
    for (const auto& c : betweens)
        EXPECT_EQ(VersionNumber(c.value).IsBetween(c.lower, c.upper), c.expected)
            << c.value << " in " << c.lower << ".." << c.upper;

    // Flag 0x100 takes the lower limit into the range and 0x200 the upper one; without them the
    // limits are excluded. 3.0 in 2.0..3.0 thus fails with 0x100 and passes with 0x300. An unset
    // value is compared as plain zero, unlike in IsBetween.
    struct Range {
        const wchar_t *value, *lower, *upper;
        unsigned flags;
        bool expected;
    } ranges[] = {
        {L"2.0", L"2.0", L"", 0x100, true},   // upper 0: no upper limit
        {L"9.9", L"2.0", L"", 0x100, true},
        {L"2.0", L"2.0", L"", 0, false},      // exclusive lower
        {L"1.0", L"", L"", 0, true},          // no limits at all
        {L"", L"", L"", 0, true},
        {L"", L"2.0", L"3.0", 0x300, false},  // an unset value is not special here
        {L"3.0", L"2.0", L"3.0", 0x100, false},
        {L"3.0", L"2.0", L"3.0", 0x300, true},
        {L"2.0", L"2.0", L"3.0", 0x200, false},
        {L"0.5", L"", L"1.0", 0x100, true},   // lower 0 with an upper limit
    };
    for (const auto& c : ranges)
        EXPECT_EQ(VersionNumber(c.value).IsInRange(c.lower, c.upper, c.flags), c.expected)
            << c.value << " in " << c.lower << ".." << c.upper << " flags " << c.flags;
    // The overload for packed numbers follows the same rule: an upper limit of 0 means none.
    EXPECT_TRUE(VersionNumber(L"2.0").IsInRange(KovoToolbox::MakeVersion(2, 0, 0, 0), 0ull, 0x100));
    EXPECT_FALSE(VersionNumber(L"2.0").IsInRange(KovoToolbox::MakeVersion(2, 0, 0, 0), 0ull, 0));
}

TEST(VersionNumbers, ShortFormRoundTrip)
{
    std::wstring text;
    // Minor and build take two digits each behind the dot, so 8.5.3 becomes 8.0503. The step has
    // no place in this form and comes back as 0.
    VersionNumber(L"8.5.3").FormatShort(text);
    EXPECT_EQ(text, L"8.0503");

    struct Case {
        const wchar_t* text;
        const wchar_t* expectedText;
        Fields expected;
    } cases[] = {
        {L"8.0503", L"8.5.3", {8, 5, 3, 0}},
        {L"10.1299", L"10.12.99", {10, 12, 99, 0}},
        {L"8.5", L"", {0, 0, 0, 0}},  // the build is missing: nothing is kept
        {L"x", L"", {0, 0, 0, 0}},
        {nullptr, L"", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Starting from a set version shows that a text that cannot be read clears the old value
        // and text instead of leaving them.
        VersionNumber v(L"1.1.1.1");
        v.ParseShort(c.text);
        EXPECT_EQ(std::wstring(v.GetText()), c.expectedText);
        EXPECT_EQ(FieldsOf(v.GetValue()), c.expected);
    }
}

TEST(VersionNumbers, IncrementCarriesAndRefusesOverflow)
{
    struct Case {
        const wchar_t* text;
        bool buildStep;
        bool result, carried;
        const wchar_t* expectedText;
    } cases[] = {
        {L"8.5.1.123", false, true, false, L"8.5.1.124"},
        {L"8.5.1.65535", false, true, true, L"8.5.2.0"},
        {L"8.65535.65535.65535", false, true, true, L"9.0.0.0"},
        {L"65535.65535.65535.65535", false, false, true, L"65535.65535.65535.65535"},
        {L"8.5.1.0", true, true, false, L"8.5.2"},
        {L"8.5.1.7", true, true, false, L"8.5.2.7"},
        {L"8.5.65535.0", true, true, true, L"8.6.0"},
        {L"8.255.65535", true, true, true, L"9.0.0"},
        {L"8.300.1", true, true, true, L"9.0.2"},  // a minor above 255 carries even without a carry into it
        {L"255.255.65535", true, false, true, L"255.255.65535"},
        {L"300.0.1", true, false, true, L"300.0.1"},
    };
    for (const auto& c : cases) {
        VersionNumber v(c.text);
        const ULONGLONG before = v.GetValue();
        // Starting from the opposite of the expected answer proves that Increment sets the flag,
        // on refusal as well.
        bool carried = !c.carried;
        SCOPED_TRACE(c.text);
        EXPECT_EQ(v.Increment(c.buildStep, carried), c.result);
        EXPECT_EQ(carried, c.carried);
        EXPECT_EQ(std::wstring(v.GetText()), c.expectedText);
        // The value must agree with the text after a success, and must be untouched after a
        // refusal.
        if (c.result)
            EXPECT_EQ(v.GetValue(), KovoToolbox::ParseVersion64(c.expectedText));
        else
            EXPECT_EQ(v.GetValue(), before);
    }
    // An unset version is refused without writing the flag; trying both start values shows that it
    // is left alone.
    for (bool initial : {false, true}) {
        VersionNumber unset;
        bool carried = initial;
        EXPECT_FALSE(unset.Increment(false, carried));
        EXPECT_EQ(carried, initial);
    }
}

TEST(OsVersions, FieldsAndWords)
{
    struct Case {
        const wchar_t* text;
        DWORD major, minor, build;
        WORD spMajor, spMinor;
    } cases[] = {
        {L"6,1,7601,1,0", 6, 1, 7601, 1, 0},
        {L" 5 , 1 ,2600,\t3\r\n", 5, 1, 2600, 3, 0},
        {L"6,1", 6, 1, 0, 0, 0},
        {L"6,,7601,", 6, 0, 7601, 0, 0},
        {L"6,1,7601,1,2,99", 6, 1, 7601, 1, 2},
        {L"", 0, 0, 0, 0, 0},
        {nullptr, 0, 0, 0, 0, 0},
        {L"-1,99999999999", 0xFFFFFFFF, 0x7FFFFFFF, 0, 0, 0},  // 32-bit conversions saturate
        {L"6,1,7601,70000", 6, 1, 7601, 70000 & 0xFFFF, 0},
    };
    for (const auto& c : cases) {
        // The nines show that missing fields are set to 0 and not just skipped.
        DWORD major = 9, minor = 9, build = 9;
        WORD spMajor = 9, spMinor = 9;
        KovoToolbox::SplitOsVersionFields(c.text, major, minor, build, spMajor, spMinor);
        SCOPED_TRACE(c.text ? c.text : L"(null)");
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(build, c.build);
        EXPECT_EQ(spMajor, c.spMajor);
        EXPECT_EQ(spMinor, c.spMinor);
    }

    ULONGLONG first = 0, second = 0;
    // The first word holds major above minor. The second holds the build in its upper half, 7601
    // being 0x1DB1, and below it the service pack's major and minor with 16 bits each.
    KovoToolbox::ParseVersionWords(L"6,1,7601,1,2", first, second);
    EXPECT_EQ(first, 0x0000000600000001ull);
    EXPECT_EQ(second, 0x00001DB100010002ull);
    // A service-pack major with bit 15 set stays in its field; the build is kept.
    KovoToolbox::MakeVersionWords(6, 1, 7601, 0x8001, 0, first, second);
    // Widening 0x80010000 as a signed number would fill the upper half with ones and wipe out the
    // build.
    EXPECT_EQ(second, 0x00001DB180010000ull);

    std::wstring text = L" \t\r\nWindows ";
    // A null set stands for white space. A given set is a list of single characters, so "xy" also
    // removes "xxyx"; the right end is left as it is.
    KovoToolbox::TrimLeft(text, nullptr);
    EXPECT_EQ(text, L"Windows ");
    text = L"xxyxWin";
    KovoToolbox::TrimLeft(text, L"xy");
    EXPECT_EQ(text, L"Win");
    text = L"xxx";
    KovoToolbox::TrimLeft(text, L"x");
    EXPECT_EQ(text, L"");
}

using OsDisplayNames = ChannelTest;

TEST_F(OsDisplayNames, ComeFromTheStringTableInTheLanguageOrEnglish)
{
    struct Case {
        const wchar_t* text;
        WORD language;
        const wchar_t* expected;
    } cases[] = {
        {L"6,1,7601,1,0", 9, L"Windows 7 Service Pack 1"},
        {L"6,1,7600,0,0", 9, L"Windows 7"},
        {L"6,0,6002,2,0", 1033, L"Windows Vista Service Pack 2"},
        {L"5,0,2195,4,0", 9, L"Windows 2000 Service Pack 4"},
        {L"5,1,2600,3,0", 1042, L"Windows XP \uC11C\uBE44\uC2A4 \uD329 3"},
        {L"5,1,2600,3,0", 1049, L"Windows XP Service Pack 3"},  // no Russian table: English
        {L"6,2,9200,0,0", 9, L""},
        {L"4,0", 9, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KovoToolbox::GetOsDisplayName(c.text, c.language), c.expected) << c.text << " " << c.language;
}

namespace {

class FileVersions : public ChannelTest {
protected:
    void TearDown() override
    {
        // The functions come back before the bindings are forgotten, so the next lookup finds the
        // full set; a remembered gap would otherwise reach later tests.
        win32::RestoreAllFunctions();
        KovoToolbox::ForgetSystemBindings();
        ChannelTest::TearDown();
    }

    std::wstring BuildDll(const std::string& name, const std::string& script)
    {
        return win32::FromHostPath(kovo_testing::BuildPeDll(folder_, name, script));
    }
};

const char* const kVersionedModule = R"(1 VERSIONINFO
FILEVERSION 8,5,1,123
PRODUCTVERSION 8,5,0,0
FILEOS 0x40004
FILETYPE 2
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileVersion", "8.5.1.123"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
)";

}  // namespace

TEST_F(FileVersions, ReadFromAPeModuleWithAVersionResource)
{
    const std::wstring dll = BuildDll("versioned.dll", kVersionedModule);
    // Starting at 1 shows that both halves are written. The step 123 appears as 0x7B in the low
    // half.
    DWORD high = 1, low = 1;
    ASSERT_TRUE(KovoToolbox::GetFileVersion(dll.c_str(), high, low));
    EXPECT_EQ(high, 0x00080005u);
    EXPECT_EQ(low, 0x0001007Bu);

    VersionNumber v;
    EXPECT_TRUE(v.ReadFromFile(dll.c_str()));
    EXPECT_EQ(std::wstring(v.GetText()), L"8.5.1.123");
    EXPECT_TRUE(v.IsGreaterThan(VersionNumber(L"8.5.1.122")));

    ULONGLONG value = 0;
    EXPECT_TRUE(KovoToolbox::GetFileVersion64(dll.c_str(), value));
    EXPECT_EQ(value, KovoToolbox::MakeVersion(8, 5, 1, 123));
}

TEST_F(FileVersions, FailuresLeaveZeroAndTheirErrorCode)
{
    // This is a valid module with a resource but without a version, so its error differs from that
    // of a missing file.
    const std::wstring bare = BuildDll("bare.dll", "1 RCDATA\nBEGIN\n  \"data\"\nEND\n");
    std::ofstream(folder_ / "text.dll") << "not an image";
    const std::wstring text = win32::FromHostPath(folder_ / "text.dll");
    const std::wstring missing = win32::FromHostPath(folder_ / "missing.dll");

    struct Case {
        const std::wstring* path;
        DWORD error;
    } cases[] = {{&missing, ERROR_FILE_NOT_FOUND}, {&bare, ERROR_RESOURCE_TYPE_NOT_FOUND}};
    for (const auto& c : cases) {
        DWORD high = 1, low = 1;
        // Cleared first, so that the code checked below must come from this call.
        SetLastError(0);
        EXPECT_FALSE(KovoToolbox::GetFileVersion(c.path->c_str(), high, low)) << *c.path;
        EXPECT_EQ(GetLastError(), c.error) << *c.path;
        EXPECT_EQ(high, 0u);
        EXPECT_EQ(low, 0u);
    }
    DWORD high = 1, low = 1;
    EXPECT_FALSE(KovoToolbox::GetFileVersion(text.c_str(), high, low));
    EXPECT_NE(GetLastError(), 0u);

    VersionNumber v(L"1.0");
    EXPECT_FALSE(v.ReadFromFile(missing.c_str()));
    EXPECT_EQ(v.GetValue(), 0u);
    EXPECT_EQ(std::wstring(v.GetText()), L"0.0.0.0");
}

TEST_F(FileVersions, WithoutTheVersionFunctionsTheReadFailsQuietly)
{
    const std::wstring dll = BuildDll("versioned.dll", kVersionedModule);
    win32::WithholdFunction(L"version.dll", "VerQueryValueW");
    // A binding made by an earlier test would still reach the withheld function, so it has to be
    // looked up again. The module itself is sound, which leaves the missing function as the cause
    // of the failure.
    KovoToolbox::ForgetSystemBindings();
    DWORD high = 1, low = 1;
    EXPECT_FALSE(KovoToolbox::GetFileVersion(dll.c_str(), high, low));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(KovoToolbox::KovoOutput::GetNextUserErrorReport(), nullptr);  // nothing raised
}
