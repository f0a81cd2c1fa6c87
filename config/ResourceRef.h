// CResourceRef: a resource named by an ordinal (up to 0xFFFF) or by an owned copy of its name, handed on as the
// ordinal-or-name pointer the resource functions take.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

class CResourceRef {
public:
    CResourceRef() = default;
    explicit CResourceRef(WORD ordinal) { Set(ordinal); }
    explicit CResourceRef(const wchar_t* name) { Set(name); }

    void Set(WORD ordinal)
    {
        ordinal_ = ordinal;
        name_.clear();
        isName_ = false;
        empty_ = false;
    }
    void Set(const wchar_t* name)
    {
        name_ = name ? name : L"";
        ordinal_ = 0;
        isName_ = true;
        empty_ = false;
    }
    bool IsEmpty() const { return empty_; }
    bool IsName() const { return isName_; }
    WORD GetOrdinal() const { return ordinal_; }
    const std::wstring& GetName() const { return name_; }
    // The ordinal in the pointer's low word, or the name; null while empty.
    LPCWSTR Get() const
    {
        if (empty_)
            return nullptr;
        return isName_ ? name_.c_str() : reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(ordinal_));
    }
    bool operator==(const CResourceRef& other) const
    {
        return empty_ == other.empty_ && isName_ == other.isName_ && ordinal_ == other.ordinal_ && name_ == other.name_;
    }

private:
    bool empty_ = true;
    bool isName_ = false;
    WORD ordinal_ = 0;
    std::wstring name_;
};
