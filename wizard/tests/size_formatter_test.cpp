// Byte counts shown as the disk-usage dialog shows them.
#include "wizard/SizeFormatter.h"

#include "platform/win32/cstring.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

// The index is the power of 1024 that the unit stands for, so the units have to be set in rising
// order.
CSizeFormatter StartUpFormatter()
{
    CSizeFormatter formatter;
    formatter.SetAtGrow(0, L"Bytes");
    formatter.SetAtGrow(1, L"KB");
    formatter.SetAtGrow(2, L"MB");
    formatter.SetAtGrow(3, L"GB");
    formatter.SetSignificantDigits(3);
    return formatter;
}

}  // namespace

TEST(SizeFormatter, FormatsTheTableOfByteCounts)
{
    const CSizeFormatter formatter = StartUpFormatter();
    // Results keep three significant digits where decimals are needed: 1.50 KB but 121 KB. Past
    // the last unit the number just grows, as in 4096 GB. The sign does not affect the choice of
    // unit.
    const struct {
        int64_t bytes;
        const wchar_t* text;
    } cases[] = {
        {0, L"0.00 Bytes"},
        {5, L"5.00 Bytes"},
        {999, L"999 Bytes"},
        {1536, L"1.50 KB"},
        {123456, L"121 KB"},
        {1503238554, L"1.40 GB"},
        {4398046511104, L"4096 GB"},
        {-1536, L"-1.50 KB"},
        {1048576, L"1.00 MB"},
        {999999, L"977 KB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatter.FormatInt64(c.bytes), c.text) << c.bytes;
}

// The unit changes at a thousand but the divisor is 1024, so these counts appear as slightly less
// than one kilobyte: 1001 / 1024 gives 0.98, and 1023 / 1024 rounds to 1.00.
TEST(SizeFormatter, FromOneThousandAndOneToOneThousandAndTwentyThreeBytesShowKilobytesWithTwoDecimals)
{
    const CSizeFormatter formatter = StartUpFormatter();
    for (uint64_t bytes = 1001; bytes <= 1023; ++bytes) {
        const std::wstring text = formatter.FormatUInt64(bytes);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%.2f KB", static_cast<double>(bytes) / 1024.0);
        EXPECT_EQ(text, std::wstring(expected, expected + std::strlen(expected))) << bytes;
    }
    EXPECT_EQ(formatter.FormatUInt64(1001), L"0.98 KB");
    EXPECT_EQ(formatter.FormatUInt64(1023), L"1.00 KB");
}

TEST(SizeFormatter, UnsignedValuesWithTheTopBitSetStayPositiveInTheLargestUnit)
{
    const CSizeFormatter formatter = StartUpFormatter();
    // This is 2^63, and divided by 2^30 it gives 2^33, or 8589934592. Read as a signed number it
    // would come out negative.
    EXPECT_EQ(formatter.FormatUInt64(0x8000000000000000ull), L"8589934592 GB");
    EXPECT_EQ(formatter.FormatInt64(-4398046511104), L"-4096 GB");
}

TEST(SizeFormatter, BuildFormatPicksUnitAndDecimalsByDigitCount)
{
    const CSizeFormatter formatter = StartUpFormatter();
    // The digits value fits one less than the count of decimal digits: 999 goes with 2 and stays
    // in bytes, 1001 goes with 3 and moves to KB. Values beyond the last unit keep that unit
    // without decimals.
    const struct {
        int digits;
        const wchar_t* format;
        int unit;
    } cases[] = {{0, L"%.2f Bytes", 0}, {2, L"%.0f Bytes", 0}, {3, L"%.2f KB", 1}, {5, L"%.0f KB", 1},
                 {6, L"%.2f MB", 2}, {9, L"%.2f GB", 3}, {12, L"%.0f GB", 3}, {20, L"%.0f GB", 3}};
    for (const auto& c : cases) {
        std::wstring format;
        int unit = -1;
        formatter.BuildFormat(c.digits, format, unit);
        EXPECT_EQ(format, c.format) << c.digits;
        EXPECT_EQ(unit, c.unit) << c.digits;
    }
}

// A new formatter has no units, so formatting before any are set throws instead of returning a
// bare number.
TEST(SizeFormatter, AnEmptyUnitListRaisesTheInvalidArgumentError)
{
    CSizeFormatter formatter;
    EXPECT_THROW(formatter.FormatUInt64(5), win32::CInvalidArgException);
}

TEST(SizeFormatter, UnitsAreTakenFromWhatTheStartUpSet)
{
    CSizeFormatter formatter;
    formatter.SetAtGrow(0, L"octets");
    formatter.SetAtGrow(1, L"Ko");
    formatter.SetSignificantDigits(3);
    EXPECT_EQ(formatter.FormatUInt64(1536), L"1.50 Ko");
    // With just two units there is nothing above Ko, so 2000000 / 1024 is shown as 1953 of them.
    EXPECT_EQ(formatter.FormatUInt64(2000000), L"1953 Ko");
}
