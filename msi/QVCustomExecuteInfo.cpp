// One custom-execute entry.
#include "msi/QVCustomExecuteInfo.h"

#include "platform/win32/winerror.h"
#include "toolbox/KovoRegistry.h"

#include <cstring>

namespace {

// A number of at most four bytes, whatever its type, overwrites the leading bytes of the member; a longer
// value leaves the default. Text arrives as wchar_t here, so its UTF-16 bytes are put back together first.
void ReadNumber(HKEY key, const wchar_t* name, DWORD& member)
{
    wchar_t buffer[sizeof(DWORD)] = {};
    DWORD size = sizeof(DWORD);
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        size > sizeof(DWORD))
        return;
    BYTE bytes[sizeof(DWORD)] = {};
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        for (DWORD unit = 0; unit < size / 2; ++unit) {
            bytes[unit * 2] = static_cast<BYTE>(buffer[unit] & 0xFF);
            bytes[unit * 2 + 1] = static_cast<BYTE>((buffer[unit] >> 8) & 0xFF);
        }
    } else {
        std::memcpy(bytes, buffer, size);
    }
    std::memcpy(&member, bytes, size);
}

void ReadText(HKEY key, const wchar_t* name, std::wstring& member)
{
    KovoToolbox::KovoRegQueryString(key, name, member);
}

}  // namespace

QVCustomExecuteInfo::QVCustomExecuteInfo(HKEY key)
{
    ReadNumber(key, L"Attributes", attributes_);
    ReadText(key, L"CmdLine", cmdLine_);
    ReadText(key, L"Condition", condition_);
    ReadNumber(key, L"ConditionEval", conditionEval_);
    ReadNumber(key, L"CustomExecuteType", customExecuteType_);
    ReadText(key, L"Name", name_);
    ReadText(key, L"ProductCode", productCode_);
    ReadText(key, L"SpecialIdentifier", specialIdentifier_);
}
