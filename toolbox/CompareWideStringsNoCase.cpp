// Case-insensitive wide string comparison over the runtime's _wcsicmp.
#include "toolbox/CompareWideStringsNoCase.h"

#include "platform/win32/case_compare.h"

int CompareWideStringsNoCase(const std::wstring& self, const std::wstring& other) {
    return _wcsicmp(self.c_str(), other.c_str());
}
