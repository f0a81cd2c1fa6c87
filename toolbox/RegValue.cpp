// One registry value read into an owned buffer.
#include "toolbox/RegValue.h"

#include "platform/win32/winerror.h"

#include <cstdlib>
#include <cstring>

namespace KovoToolbox {

namespace {

constexpr DWORD kInitialBytes = 128;

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Wide text counts two bytes a character in the registry's sizes but is wchar_t here; a buffer sized for
// text also holds any raw value of the same byte count.
size_t HostBytes(DWORD windowsBytes) { return (static_cast<size_t>(windowsBytes) / 2 + 1) * sizeof(wchar_t); }

}  // namespace

RegValue::RegValue(HKEY key, const wchar_t* valueName) { Read(key, valueName); }

RegValue::~RegValue() { std::free(data_); }

bool RegValue::Reserve(DWORD windowsBytes)
{
    // Room for the data and one more wide terminator, zeroed so that short values read as zero-padded.
    const size_t needed = HostBytes(windowsBytes) + sizeof(wchar_t);
    if (needed <= capacity_)
        return true;
    void* grown = std::realloc(data_, needed);
    if (!grown)
        return false;
    data_ = static_cast<BYTE*>(grown);
    std::memset(data_ + capacity_, 0, needed - capacity_);
    capacity_ = needed;
    return true;
}

void RegValue::Read(HKEY key, const wchar_t* valueName)
{
    if (!Reserve(kInitialBytes)) {
        status_ = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }
    size_ = kInitialBytes;
    status_ = RegQueryValueExW(key, valueName, nullptr, &type_, data_, &size_);
    if (status_ == ERROR_MORE_DATA) {
        DWORD reported = size_;
        if (!Reserve(reported + (IsStringType(type_) ? 2 : 0))) {
            status_ = ERROR_NOT_ENOUGH_MEMORY;
        } else {
            size_ = reported;
            status_ = RegQueryValueExW(key, valueName, nullptr, &type_, data_, &size_);
        }
    }
    if (status_ != ERROR_SUCCESS) {
        if (data_)
            std::memset(data_, 0, capacity_);
        size_ = 0;
        return;
    }
    if (IsStringType(type_)) {
        size_ += size_ % 2;  // a stray odd byte counts as part of a character
        const size_t characters = size_ / 2;
        const auto* text = reinterpret_cast<const wchar_t*>(data_);
        if (characters == 0 || text[characters - 1] != L'\0') {
            if (!Reserve(size_ + 2)) {
                status_ = ERROR_NOT_ENOUGH_MEMORY;
                std::memset(data_, 0, capacity_);
                size_ = 0;
                return;
            }
            reinterpret_cast<wchar_t*>(data_)[characters] = L'\0';
            size_ += 2;
        }
    }
}

const wchar_t* RegValue::GetString() const
{
    if (status_ != ERROR_SUCCESS || type_ != REG_SZ)
        return L"";
    return reinterpret_cast<const wchar_t*>(data_);
}

DWORD RegValue::GetStringLength() const
{
    if (status_ != ERROR_SUCCESS || type_ != REG_SZ || size_ < 2)
        return 0;
    return size_ / 2 - 1;
}

DWORD RegValue::GetDword() const
{
    if (status_ != ERROR_SUCCESS || type_ != REG_DWORD)
        return 0;
    DWORD value = 0;
    std::memcpy(&value, data_, sizeof(value));
    return value;
}

}  // namespace KovoToolbox
