// The class library's wide string: copies share one counted block of characters (counted
// thread-safely) until one of them is written; GetBuffer/ReleaseBuffer give direct access.
#pragma once

#include "platform/win32/windows_types.h"

#include <stdexcept>

namespace win32 {

// The class library's invalid-argument error, thrown by value.
class CInvalidArgException : public std::invalid_argument {
public:
    CInvalidArgException();
    HRESULT GetErrorCode() const { return E_INVALIDARG; }
};

}  // namespace win32

class CString {
public:
    CString() noexcept = default;
    CString(const wchar_t* text);  // null is the empty text
    CString(const wchar_t* text, int length);
    CString(const CString& other) noexcept;
    CString(CString&& other) noexcept;
    ~CString();

    CString& operator=(const CString& other) noexcept;
    CString& operator=(CString&& other) noexcept;
    CString& operator=(const wchar_t* text);
    CString& operator+=(const wchar_t* text);

    int GetLength() const noexcept;
    bool IsEmpty() const noexcept { return GetLength() == 0; }
    const wchar_t* GetString() const noexcept;
    operator const wchar_t*() const noexcept { return GetString(); }

    // Characters the current block can take without its terminator; 0 without a block.
    int GetAllocLength() const noexcept;

    // Unshared block with room for at least minBufferLength characters and a terminator,
    // holding the current text. A negative length raises CInvalidArgException.
    wchar_t* GetBuffer(int minBufferLength);
    wchar_t* GetBuffer() { return GetBuffer(0); }
    // Ends a write through GetBuffer: -1 measures up to the first null within the block;
    // a length below 0 or beyond the block raises CInvalidArgException.
    void ReleaseBuffer(int newLength = -1);
    // Unshared block with room for at least length characters.
    void Preallocate(int length);
    void Empty() noexcept;

    bool operator==(const wchar_t* text) const noexcept;
    bool operator==(const CString& other) const noexcept { return *this == other.GetString(); }

private:
    struct Data;
    void Assign(const wchar_t* text, size_t length);
    void PrepareWrite(int minAlloc);
    // Moves to a block of its own, keeping the first keepChars characters.
    void Fork(int allocLength, int keepChars);
    static Data* Allocate(int allocLength);
    static void Unref(Data* data) noexcept;

    Data* data_ = nullptr;  // null: the empty text without a block
};
