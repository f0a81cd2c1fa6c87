// Byte counts as texts in the largest fitting unit of 1024 steps.
#include "wizard/SizeFormatter.h"

#include "platform/win32/crt_format.h"
#include "platform/win32/cstring.h"

#include <cmath>

void CSizeFormatter::SetAtGrow(int index, const std::wstring& unit)
{
    if (index < 0)
        throw win32::CInvalidArgException();
    if (static_cast<size_t>(index) >= units_.size())
        units_.resize(static_cast<size_t>(index) + 1);
    units_[static_cast<size_t>(index)] = unit;
}

const std::wstring& CSizeFormatter::GetAt(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= units_.size())
        throw win32::CInvalidArgException();
    return units_[static_cast<size_t>(index)];
}

void CSizeFormatter::BuildFormat(int digitCount, std::wstring& format, int& unitIndex) const
{
    int unit = digitCount / 3;
    int decimals = 0;
    if (unit < GetSize()) {
        decimals = significantDigits_ - digitCount % 3 - 1;
        if (decimals < 0)
            decimals = 0;
    } else {
        // Figures beyond the largest unit are shown whole, however many digits they have.
        unit = GetSize() - 1;
    }
    format = win32::FormatW(L"%%.%df %s", decimals, GetAt(unit).c_str());
    unitIndex = unit;
}

std::wstring CSizeFormatter::FormatDouble(double value) const
{
    const double magnitude = std::fabs(value);
    // Below 1 (not a byte count) the logarithm would be negative: such values count as one digit.
    const int digits = magnitude >= 1.0 ? static_cast<int>(std::log10(magnitude)) : 0;
    std::wstring format;
    int unit = 0;
    BuildFormat(digits, format, unit);
    for (int i = 0; i < unit; ++i)
        value *= 1.0 / 1024.0;
    return win32::FormatW(format.c_str(), value);
}

std::wstring CSizeFormatter::FormatUInt64(uint64_t value) const
{
    return FormatDouble(static_cast<double>(value));
}

std::wstring CSizeFormatter::FormatInt64(int64_t value) const
{
    return FormatDouble(static_cast<double>(value));
}

CSizeFormatter& GetSizeFormatter()
{
    static CSizeFormatter formatter;
    return formatter;
}
