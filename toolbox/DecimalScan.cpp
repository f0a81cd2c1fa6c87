// Decimal fields of the runtime's formatted scan.
#include "toolbox/DecimalScan.h"

#include <cwctype>

namespace KovoToolbox {

// The other two readers build on ScanUnsignedField, which works on a copy of the position and
// hands back cursor and value only once a digit was seen, so a failed read leaves both as they
// were.
bool ScanUnsignedField(const wchar_t*& cursor, ULONGLONG& value, int width)
{
    if (!cursor)
        return false;
    const wchar_t* p = cursor;
    while (*p && std::iswspace(static_cast<wint_t>(*p)))
        ++p;
    // -1 means no limit: only a positive count is decremented, so it never reaches 0. A sign uses
    // up width: width 3 reads "-123" as -12.
    int left = width > 0 ? width : -1;
    bool negative = false;
    if ((*p == L'+' || *p == L'-') && left != 0) {
        negative = *p == L'-';
        ++p;
        if (left > 0)
            --left;
    }
    ULONGLONG number = 0;
    bool digits = false;
    while (left != 0 && *p >= L'0' && *p <= L'9') {
        number = number * 10u + static_cast<ULONGLONG>(*p - L'0');
        digits = true;
        ++p;
        if (left > 0)
            --left;
    }
    if (!digits)
        return false;
    value = negative ? 0u - number : number;
    cursor = p;
    return true;
}

bool ScanIntField(const wchar_t*& cursor, int& value)
{
    ULONGLONG raw = 0;
    if (!ScanUnsignedField(cursor, raw))
        return false;
    // "-1" arrives as 2^64 - 1; its low 32 bits, 0xFFFFFFFF, become -1 again.
    value = static_cast<int>(static_cast<DWORD>(raw));
    return true;
}

int ScanSeparatedFields(const wchar_t* text, wchar_t separator, DWORD* fields, int count)
{
    for (int i = 0; i < count; ++i)
        fields[i] = 0;
    const wchar_t* cursor = text;
    int read = 0;
    while (read < count) {
        if (read > 0) {
            // "10.0.x" stores 10 and 0, steps over the second dot, fails on x and returns 2.
            if (*cursor != separator)
                break;
            ++cursor;
        }
        ULONGLONG value = 0;
        if (!ScanUnsignedField(cursor, value))
            break;
        fields[read++] = static_cast<DWORD>(value);
    }
    return read;
}

}  // namespace KovoToolbox
