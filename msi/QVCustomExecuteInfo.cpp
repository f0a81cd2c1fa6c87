// One custom-execute entry.
#include "msi/QVCustomExecuteInfo.h"

#include "platform/win32/winerror.h"
#include "toolbox/KovoRegistry.h"

#include <cstring>

namespace {

// A number of at most four bytes, whatever its type, overwrites the leading bytes of the member; a longer
// value leaves the default.
void ReadNumber(HKEY key, const wchar_t* name, DWORD& member)
{
    BYTE bytes[sizeof(DWORD)] = {};
    DWORD size = sizeof(bytes);
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key, name, nullptr, &type, bytes, &size) == ERROR_SUCCESS && size <= sizeof(DWORD))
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
