// CSizeFormatter: byte counts as short texts with about three significant digits and a unit that grows in steps
// of 1024 ("1.50 KB", "121 KB"). One process-wide instance, filled by the start-up before any page exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSizeFormatter {
public:
    // The unit names, smallest first; each unit is 1024 times the one before.
    void SetAtGrow(int index, const std::wstring& unit);
    int GetSize() const { return static_cast<int>(units_.size()); }
    const std::wstring& GetAt(int index) const;
    void SetSignificantDigits(int digits) { significantDigits_ = digits; }
    int GetSignificantDigits() const { return significantDigits_; }

    std::wstring FormatDouble(double value) const;
    std::wstring FormatUInt64(uint64_t value) const;
    std::wstring FormatInt64(int64_t value) const;

    // The unit for a number of decimal digits (less one) and the format text with its decimals and unit name.
    // An empty unit list raises win32::CInvalidArgException.
    void BuildFormat(int digitCount, std::wstring& format, int& unitIndex) const;

private:
    std::vector<std::wstring> units_;
    int significantDigits_ = 3;
};

// The process's one size formatter.
CSizeFormatter& GetSizeFormatter();
