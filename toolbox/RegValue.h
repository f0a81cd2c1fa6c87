// One registry value of any type read into an owned buffer, with typed getters; a failed read leaves a
// usable empty value (status tells what happened).
#pragma once

#include "platform/win32/registry.h"
#include "platform/win32/windows_types.h"

namespace KovoToolbox {

class RegValue {
public:
    RegValue(HKEY key, const wchar_t* valueName);
    ~RegValue();
    RegValue(const RegValue&) = delete;
    RegValue& operator=(const RegValue&) = delete;

    LONG GetStatus() const { return status_; }
    DWORD GetType() const { return type_; }
    // Bytes of data as Windows counts them (UTF-16 bytes for text), with the terminator after a string read.
    DWORD GetSize() const { return size_; }
    const BYTE* GetData() const { return data_; }

    // The text of a REG_SZ value; empty for every other type and for a failed read.
    const wchar_t* GetString() const;
    DWORD GetStringLength() const;
    // The number of a REG_DWORD value; 0 otherwise.
    DWORD GetDword() const;

private:
    void Read(HKEY key, const wchar_t* valueName);
    bool Reserve(DWORD windowsBytes);

    LONG status_ = 0;
    DWORD type_ = REG_NONE;
    BYTE* data_ = nullptr;
    DWORD size_ = 0;
    size_t capacity_ = 0;  // host bytes allocated
};

}  // namespace KovoToolbox
