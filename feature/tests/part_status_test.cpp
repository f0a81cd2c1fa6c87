// The part status modes, version ranges, packed product codes and install-state names.
#include "feature/PartStatus.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Pins down the plain value logic around part status with tables of inputs and expected results.
// The mode tests cover raising and naming, the range test covers comparison at and around both
// bounds, and the remaining tests cover packed product codes and state names. No database or
// fixture is involved, so the tests share no state and can run in any order.
TEST(PartStatusModes, EachModeOnlyRises)
{
    struct Case { int from; int value; int expected; };
    // The result is the larger of the two numbers: 3 raised with 1 stays 3, 3 raised with 5
    // becomes 5, and equal values change nothing.
    const Case cases[] = {{3, 1, 3}, {3, 5, 5}, {0, 0, 0}, {2, 2, 2}, {0, 4, 4}};
    for (const Case& c : cases) {
        PartStatus status;
        status.languageMode = status.versionMode = status.upgradeMode = status.fourthMode = c.from;
        status.RaiseLanguageMode(c.value);
        status.RaiseVersionMode(c.value);
        status.RaiseUpgradeMode(c.value);
        status.RaiseFourthMode(c.value);
        EXPECT_EQ(c.expected, status.languageMode) << c.from << " raised with " << c.value;
        EXPECT_EQ(c.expected, status.versionMode) << c.from << " raised with " << c.value;
        EXPECT_EQ(c.expected, status.upgradeMode) << c.from << " raised with " << c.value;
        EXPECT_EQ(c.expected, status.fourthMode) << c.from << " raised with " << c.value;
    }
}

TEST(PartStatusModes, NamesOfEveryValueAndBeyond)
{
    using Namer = const wchar_t* (*)(int);
    // Holding the naming function in the row lets one loop check three functions with different
    // ranges: language names end at 3, the other two at 5.
    struct Case { Namer namer; int mode; const wchar_t* name; };
    const Case cases[] = {
        {PartStatus::LanguageModeName, 0, L"No other language"},
        {PartStatus::LanguageModeName, 1, L"Same language installed"},
        {PartStatus::LanguageModeName, 2, L"Other language(s) installed (non-exclusive)"},
        {PartStatus::LanguageModeName, 3, L"Other language(s) installed (exclusive)"},
        {PartStatus::LanguageModeName, 4, L"<Invalid Variable>"},
        {PartStatus::LanguageModeName, -1, L"<Invalid Variable>"},
        {PartStatus::VersionModeName, 0, L"No other verison"},
        {PartStatus::VersionModeName, 1, L"Lower version installed (non-exclusive)"},
        {PartStatus::VersionModeName, 2, L"Lower version installed (exclusive)"},
        {PartStatus::VersionModeName, 3, L"Same version installed"},
        {PartStatus::VersionModeName, 4, L"Higher version installed (non-exclusive)"},
        {PartStatus::VersionModeName, 5, L"Higher version installed (exclusive)"},
        {PartStatus::VersionModeName, 6, L"<Invalid Variable>"},
        {PartStatus::UpgradeModeName, 0, L"Fresh Install"},
        {PartStatus::UpgradeModeName, 1, L"Major Upgrade"},
        {PartStatus::UpgradeModeName, 2, L"Reinstall"},
        {PartStatus::UpgradeModeName, 3, L"Minor Upgrade"},
        {PartStatus::UpgradeModeName, 4, L"XKB Dev Part Upgrade"},
        {PartStatus::UpgradeModeName, 5, L"Differing parts have identical package codes!"},
        {PartStatus::UpgradeModeName, 6, L"<Invalid Variable>"},
        {PartStatus::UpgradeModeName, 0x7FFFFFFF, L"<Invalid Variable>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.name), c.namer(c.mode)) << c.mode;
}

TEST(PartVersionRange, BoundsFollowTheirInclusiveFlags)
{
    const uint64_t one = uint64_t{1} << 48;
    const uint64_t two = uint64_t{2} << 48;
    struct Case { bool minInclusive; bool maxInclusive; const wchar_t* version; bool contained; };
    // Each bound is tried with its flag on and off. Short texts count as having zeros at the end,
    // so "1" equals the inclusive lower bound and is contained.
    const Case cases[] = {
        {false, true, L"1.0.0.0", false},  {false, true, L"2.0.0.0", true},    {false, true, L"1.0.0.1", true},
        {false, true, L"2.0.0.1", false},  {true, false, L"1.0.0.0", true},    {true, false, L"2.0.0.0", false},
        {true, false, L"1.99.65535.65535", true}, {false, false, L"0.9", false}, {true, true, L"1", true},
        {true, true, L"3", false},
    };
    for (const Case& c : cases) {
        const VersionRange range{one, two, c.minInclusive, c.maxInclusive};
        EXPECT_EQ(c.contained, range.Contains(c.version))
            << "min incl " << c.minInclusive << " max incl " << c.maxInclusive;
    }
}

TEST(PackedProductCode, GroupsReversedAndPairsSwapped)
{
    // Room for 32 digits and the terminator; braces and hyphens are dropped.
    wchar_t packed[33];
    GuidToPackedCode(L"{01234567-89AB-CDEF-0123-456789ABCDEF}", packed);
    // The first three groups are reversed whole, 01234567 to 76543210. The last two swap the
    // digits within each pair, 0123 to 1032.
    EXPECT_EQ(std::wstring(L"76543210BA98FEDC1032547698BADCFE"), packed);

    GuidToPackedCode(L"{a1b2c3d4-e5f6-0718-293a-4b5c6d7e8f90}", packed);
    EXPECT_EQ(std::wstring(L"4d3c2b1a6f5e817092a3b4c5d6e7f809"), packed) << "letters keep their case";
}

TEST(PackedProductCode, TextOfTheWrongLengthGivesNothing)
{
    // The middle text is one digit short, 37 characters instead of 38, so nearly right is refused
    // as well.
    for (const wchar_t* text : {L"", L"{01234567-89AB-CDEF-0123-456789ABCDE}", L"{short}"}) {
        // The old content shows that a refused text clears the buffer and does not merely leave it
        // alone.
        wchar_t packed[33] = L"stale";
        GuidToPackedCode(text, packed);
        EXPECT_EQ(std::wstring(), packed) << text;
    }
}

TEST(InstallStateNames, EveryStateAndTheInvalidOnes)
{
    std::wostringstream stream;
    // The range reaches one step past the named states on both sides, -8 and 6, and both give the
    // invalid name. Absent appears twice, for -4 and for 2.
    for (int state = -8; state <= 6; ++state)
        WriteInstallStateName(stream, state) << L'|';
    EXPECT_EQ(L"Invalid State|Not Used|Bad Configuration|Incomplete|Absent|Buffer Overflow|Invalid Argument|"
              L"Unknown|Broken|Advertised Feature or Removed Component|Absent|Local|Source|Default|Invalid State|",
              stream.str());
}

} // namespace
