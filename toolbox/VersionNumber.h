// Versions of four 16-bit fields (major, minor, build, step) packed into 64 bits, most significant first:
// packing, parsing and formatting, the three-digit short form, and the version value with its text.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

namespace KovoToolbox {

// Range flags of VersionNumber::IsInRange.
enum VersionRangeFlags : unsigned {
    kVersionLowerInclusive = 0x100,
    kVersionUpperInclusive = 0x200,
};

// Fields above 65535 are not refused: the bits of minor and step above bit 15 spill into major and build,
// and the bits of major and build above bit 15 are lost.
ULONGLONG MakeVersion(DWORD major, DWORD minor, DWORD build, DWORD step);
void SplitVersion(DWORD low, DWORD high, DWORD& major, DWORD& minor, DWORD& build, DWORD& step);
// "%u.%u.%u.%u"; fields after the first that does not read are 0; a null or empty text gives 0.
ULONGLONG ParseVersion64(const wchar_t* text);
// "%u,%u,%u,%u", the form of resource scripts.
ULONGLONG ParseCommaVersion(const wchar_t* text);
// Three fields when asked and the step is 0, else four; the number of characters written.
int FormatVersion(DWORD low, DWORD high, std::wstring& text, bool threeFields);

int MakeShortVersion(unsigned major, unsigned minor, unsigned fix);
WORD ScaleToDigits(WORD number, int digits);
double IntegerPower(double x, int n);

class VersionNumber {
public:
    VersionNumber() { Clear(); }
    explicit VersionNumber(const wchar_t* text) { Parse(text); }

    VersionNumber& Clear();
    void Parse(const wchar_t* text);
    // False when the file has no readable version; the value is then 0.
    bool ReadFromFile(const wchar_t* path);

    // 0 when either value is 0 (an unset version compares equal to everything), else the sign of the order.
    int CompareTo(const VersionNumber& other) const;
    int Compare(const wchar_t* text) const;
    bool IsAtLeast(const VersionNumber& other) const;
    bool IsAtMost(const VersionNumber& other) const;
    bool IsLessThan(const VersionNumber& other) const;
    bool IsGreaterThan(const VersionNumber& other) const;
    bool Equals(const VersionNumber& other) const;
    bool IsNotEqual(const VersionNumber& other) const;
    bool IsBetween(const wchar_t* lowerText, const wchar_t* upperText) const;
    // Upper 0 means no upper limit (both 0: no limits); kVersionLowerInclusive / kVersionUpperInclusive.
    bool IsInRange(const wchar_t* lowerText, const wchar_t* upperText, unsigned flags) const;
    bool IsInRange(ULONGLONG lower, ULONGLONG upper, unsigned flags) const;

    // "%u.%02u%02u" of major, minor and build; ParseShort reads it back (step 0).
    void FormatShort(std::wstring& text) const;
    void ParseShort(const wchar_t* text);

    // Adds one to the step (or to the build when buildStep), carrying into the fields above; false (nothing
    // changed, carried set) when the top field would overflow, false (carried untouched) for an unset version.
    bool Increment(bool buildStep, bool& carried);

    const wchar_t* GetText() const { return text_; }
    ULONGLONG GetValue() const { return (static_cast<ULONGLONG>(high_) << 32) | low_; }
    DWORD GetLow() const { return low_; }
    DWORD GetHigh() const { return high_; }

private:
    static constexpr size_t kTextCapacity = 50;
    void SetValue(ULONGLONG value);
    void SetText(const std::wstring& text);

    wchar_t text_[kTextCapacity];
    DWORD low_;
    DWORD high_;
};

}  // namespace KovoToolbox
