// Packed versions, their texts, and the version value the installer compares.
#include "toolbox/VersionNumber.h"

#include "platform/win32/crt_format.h"
#include "toolbox/DecimalScan.h"
#include "toolbox/FileVersion.h"

#include <algorithm>

namespace KovoToolbox {

namespace {

// Packs major, minor, build and step into one 64-bit number, 16 bits each with major on top, so
// that comparing integers orders versions field by field. Text reaches that number through
// ParseFields and MakeVersion and returns through SplitVersion and FormatVersion. VersionNumber
// holds the number as two halves beside a text; SetValue and SetText each change only their own
// part, so a method that uses one must keep the other in step. In CompareTo and Increment a value
// of zero counts as no version.
constexpr ULONGLONG kFieldLimit = 0xFFFF;

ULONGLONG ParseFields(const wchar_t* text, wchar_t separator)
{
    if (!text || !*text)
        return 0;
    // The array is not initialised, so the scan has to write all four fields even when the text
    // holds fewer.
    DWORD fields[4];
    ScanSeparatedFields(text, separator, fields, 4);
    return MakeVersion(fields[0], fields[1], fields[2], fields[3]);
}

int CountDigits(unsigned number)
{
    int digits = 0;
    for (; number > 0; number /= 10)
        ++digits;
    return digits;
}

}  // namespace

ULONGLONG MakeVersion(DWORD major, DWORD minor, DWORD build, DWORD step)
{
    const DWORD high = (major << 16) | minor;
    const DWORD low = (build << 16) | step;
    return (static_cast<ULONGLONG>(high) << 32) | low;
}

void SplitVersion(DWORD low, DWORD high, DWORD& major, DWORD& minor, DWORD& build, DWORD& step)
{
    major = high >> 16;
    minor = high & 0xFFFF;
    build = low >> 16;
    step = low & 0xFFFF;
}

ULONGLONG ParseVersion64(const wchar_t* text) { return ParseFields(text, L'.'); }

ULONGLONG ParseCommaVersion(const wchar_t* text) { return ParseFields(text, L','); }

int FormatVersion(DWORD low, DWORD high, std::wstring& text, bool threeFields)
{
    DWORD major, minor, build, step;
    SplitVersion(low, high, major, minor, build, step);
    if (threeFields && step == 0)
        text = win32::FormatW(L"%u.%u.%u", major, minor, build);
    else
        text = win32::FormatW(L"%u.%u.%u.%u", major, minor, build, step);
    return static_cast<int>(text.size());
}

// Pads with zeros or cuts from the right to reach the digit count: 5 to two digits is 50, 1234 to
// two digits is 12. Zero has no digits to count and returns early.
WORD ScaleToDigits(WORD number, int digits)
{
    if (number == 0)
        return 0;
    const int present = CountDigits(number);
    unsigned scaled = number;
    // Sixteen-bit arithmetic: a scale beyond the field wraps, as it always did.
    for (int i = present; i < digits; ++i)
        scaled = (scaled * 10u) & 0xFFFFu;
    for (int i = digits; i < present; ++i)
        scaled /= 10u;
    return static_cast<WORD>(scaled);
}

// Minor and fix are capped at 9 so that each keeps to its own decimal place: 4, 5, 1 gives 400 +
// 50 + 1 = 451, and 4, 12, 3 gives 493.
int MakeShortVersion(unsigned major, unsigned minor, unsigned fix)
{
    const WORD cappedMinor = static_cast<WORD>(std::min(minor, 9u));
    const WORD cappedFix = static_cast<WORD>(std::min(fix, 9u));
    return static_cast<int>(major * 100u + ScaleToDigits(cappedMinor, 2) + ScaleToDigits(cappedFix, 1));
}

// Squares the base once per bit of the exponent and multiplies it in where the bit is set. For 3
// to the 5th, binary 101, the factors are 3 and 81, giving 243. A negative exponent takes the
// reciprocal at the end.
double IntegerPower(double x, int n)
{
    // The magnitude as unsigned, so that the most negative exponent has one too.
    unsigned long long exponent = n < 0 ? 0ull - static_cast<unsigned long long>(static_cast<long long>(n))
                                        : static_cast<unsigned long long>(n);
    double result = 1.0;
    double base = x;
    while (exponent > 0) {
        if (exponent & 1u)
            result *= base;
        base *= base;
        exponent >>= 1;
    }
    return n < 0 ? 1.0 / result : result;
}

VersionNumber& VersionNumber::Clear()
{
    text_[0] = L'\0';
    low_ = 0;
    high_ = 0;
    return *this;
}

void VersionNumber::SetValue(ULONGLONG value)
{
    low_ = static_cast<DWORD>(value);
    high_ = static_cast<DWORD>(value >> 32);
}

void VersionNumber::SetText(const std::wstring& text)
{
    // Text beyond the buffer is cut and one place is kept for the terminator. Parse still computes
    // the value from the full text.
    const size_t length = std::min(text.size(), kTextCapacity - 1);
    std::copy_n(text.begin(), length, text_);
    text_[length] = L'\0';
}

void VersionNumber::Parse(const wchar_t* text)
{
    Clear();
    if (!text || !*text)
        return;
    SetText(text);
    SetValue(ParseVersion64(text));
}

// Value and text are replaced even when the read fails, so the earlier version is gone and the
// result must be checked.
bool VersionNumber::ReadFromFile(const wchar_t* path)
{
    ULONGLONG value = 0;
    const bool read = GetFileVersion64(path, value);
    SetValue(value);
    std::wstring text;
    FormatVersion(low_, high_, text, false);
    SetText(text);
    return read;
}

int VersionNumber::CompareTo(const VersionNumber& other) const
{
    const ULONGLONG mine = GetValue();
    const ULONGLONG theirs = other.GetValue();
    // With a zero on either side the result is 0, so IsAtLeast and IsAtMost both hold for an
    // unknown version.
    if (mine == 0 || theirs == 0)
        return 0;
    return mine < theirs ? -1 : (mine > theirs ? 1 : 0);
}

int VersionNumber::Compare(const wchar_t* text) const
{
    VersionNumber other;
    other.SetValue(ParseVersion64(text));
    return CompareTo(other);
}

bool VersionNumber::IsAtLeast(const VersionNumber& other) const { return CompareTo(other) >= 0; }

bool VersionNumber::IsAtMost(const VersionNumber& other) const { return CompareTo(other) <= 0; }

// A zero on either side also answers true here and in IsGreaterThan, so for an unknown version all
// four ordering tests hold at once.
bool VersionNumber::IsLessThan(const VersionNumber& other) const
{
    return CompareTo(other) < 0 || GetValue() == 0 || other.GetValue() == 0;
}

bool VersionNumber::IsGreaterThan(const VersionNumber& other) const
{
    return CompareTo(other) > 0 || GetValue() == 0 || other.GetValue() == 0;
}

// Compares the raw values, so zero and 1.0 are not equal here although CompareTo returns 0 for
// them.
bool VersionNumber::Equals(const VersionNumber& other) const { return GetValue() == other.GetValue(); }

bool VersionNumber::IsNotEqual(const VersionNumber& other) const { return GetValue() != other.GetValue(); }

bool VersionNumber::IsBetween(const wchar_t* lowerText, const wchar_t* upperText) const
{
    // Both ends are inclusive, and a bound that parses to zero leaves its side open because
    // Compare then returns 0.
    return Compare(lowerText) != -1 && Compare(upperText) != 1;
}

bool VersionNumber::IsInRange(const wchar_t* lowerText, const wchar_t* upperText, unsigned flags) const
{
    return IsInRange(ParseVersion64(lowerText), ParseVersion64(upperText), flags);
}

bool VersionNumber::IsInRange(ULONGLONG lower, ULONGLONG upper, unsigned flags) const
{
    // An upper bound of zero means no upper limit, and two zero bounds accept every value. The
    // object's own zero gets no special treatment here: with a lower bound of 1.0 it is out of
    // range.
    if (upper == 0) {
        if (lower == 0)
            return true;
        upper = ~0ull;
    }
    const ULONGLONG value = GetValue();
    const bool aboveLower = (flags & kVersionLowerInclusive) ? value >= lower : value > lower;
    const bool belowUpper = (flags & kVersionUpperInclusive) ? value <= upper : value < upper;
    return aboveLower && belowUpper;
}

// Version 1.2.3 gives "1.0203" and the step is dropped. Two digits are a minimum width, so only
// minor and build up to 99 fit the form that ParseShort reads.
void VersionNumber::FormatShort(std::wstring& text) const
{
    DWORD major, minor, build, step;
    SplitVersion(low_, high_, major, minor, build, step);
    text = win32::FormatW(L"%u.%02u%02u", major, minor, build);
}

void VersionNumber::ParseShort(const wchar_t* text)
{
    // Clearing comes first, so a text that does not scan leaves an empty version rather than the
    // earlier one.
    Clear();
    const wchar_t* cursor = text;
    ULONGLONG major = 0, minor = 0, build = 0;
    if (!ScanUnsignedField(cursor, major) || *cursor != L'.')
        return;
    ++cursor;
    if (!ScanUnsignedField(cursor, minor, 2) || !ScanUnsignedField(cursor, build, 2))
        return;
    const DWORD fields[3] = {static_cast<DWORD>(major), static_cast<DWORD>(minor), static_cast<DWORD>(build)};
    SetText(win32::FormatW(L"%u.%u.%u", fields[0], fields[1], fields[2]));
    SetValue(MakeVersion(fields[0], fields[1], fields[2], 0));
}

// Needs both a value and a text; without them it returns false and leaves carried untouched. With
// buildStep the build rises and the step stays, otherwise the step rises.
bool VersionNumber::Increment(bool buildStep, bool& carried)
{
    if (GetValue() == 0 || text_[0] == L'\0')
        return false;
    DWORD fields[4];
    SplitVersion(low_, high_, fields[0], fields[1], fields[2], fields[3]);
    ULONGLONG major = fields[0], minor = fields[1], build = fields[2], step = fields[3];
    bool anyCarry = false;
    auto carry = [&anyCarry](ULONGLONG& field, ULONGLONG& above, ULONGLONG limit) {
        if (field > limit) {
            field = 0;
            ++above;
            anyCarry = true;
        }
    };
    ULONGLONG majorLimit = kFieldLimit;
    if (buildStep) {
        ++build;
        // Carries run from the lowest field up, since each may push the next over its limit:
        // 1.255.65535 becomes 2.0.0.
        carry(build, minor, kFieldLimit);
        // Product versions allow 255 for major and minor.
        carry(minor, major, 0xFF);
        majorLimit = 0xFF;
    } else {
        ++step;
        carry(step, build, kFieldLimit);
        carry(build, minor, kFieldLimit);
        carry(minor, major, kFieldLimit);
    }
    // A major past its limit returns false before anything is stored, so the object keeps its old
    // version while carried is set to true.
    if (major > majorLimit) {
        carried = true;
        return false;
    }
    carried = anyCarry;
    SetValue(MakeVersion(static_cast<DWORD>(major), static_cast<DWORD>(minor), static_cast<DWORD>(build),
                         static_cast<DWORD>(step)));
    if (buildStep && step == 0)
        SetText(win32::FormatW(L"%I64u.%I64u.%I64u", major, minor, build));
    else
        SetText(win32::FormatW(L"%I64u.%I64u.%I64u.%I64u", major, minor, build, step));
    return true;
}

}  // namespace KovoToolbox
