// Record texts that become registry key names: a name must be one key, never a path into other keys.
#pragma once

#include <string>

inline bool QVIsSingleKeyName(const std::wstring& name)
{
    return !name.empty() && name.find(L'\\') == std::wstring::npos;
}
