// The class library's wide string: shared counted character blocks, copied on the first write.
#include "platform/win32/cstring.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <cwchar>
#include <functional>
#include <new>

namespace win32 {

CInvalidArgException::CInvalidArgException() : std::invalid_argument("The parameter is incorrect.") {}

}  // namespace win32

// One block: header, then allocLength + 1 characters.
struct CString::Data {
    // Number of CString objects that hold this block. Characters may be written only while it is
    // 1; the holder that takes it from 1 to 0 frees the memory.
    std::atomic<int> refs;
    int length;
    // Characters that fit before the terminator, whose extra place is not counted here; length
    // stays at or below this.
    int allocLength;
    wchar_t* Chars() noexcept { return reinterpret_cast<wchar_t*>(this + 1); }
};

// The block comes back holding the empty text and one reference, which belongs to the caller.
CString::Data* CString::Allocate(int allocLength)
{
    if (allocLength < 0 || allocLength >= INT_MAX)
        throw std::bad_alloc();
    void* raw = ::operator new(sizeof(Data) + (static_cast<size_t>(allocLength) + 1) * sizeof(wchar_t));
    Data* data = new (raw) Data;
    data->refs.store(1, std::memory_order_relaxed);
    data->length = 0;
    data->allocLength = allocLength;
    data->Chars()[0] = L'\0';
    return data;
}

void CString::Unref(Data* data) noexcept
{
    // The release half publishes this holder's accesses and the acquire half lets the last holder
    // see them all before it frees the block.
    if (data != nullptr && data->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        data->~Data();
        ::operator delete(data);
    }
}

CString::CString(const wchar_t* text)
{
    if (text != nullptr)
        Assign(text, std::wcslen(text));
}

CString::CString(const wchar_t* text, int length)
{
    if (length < 0)
        throw win32::CInvalidArgException();
    // Null is accepted together with length 0: Assign then ends in Empty and does not read the
    // pointer.
    if (length > 0 && text == nullptr)
        throw win32::CInvalidArgException();
    Assign(text, static_cast<size_t>(length));
}

CString::CString(const CString& other) noexcept : data_(other.data_)
{
    // Relaxed order is enough to add a reference: other holds one already, so the count cannot
    // fall to zero meanwhile.
    if (data_ != nullptr)
        data_->refs.fetch_add(1, std::memory_order_relaxed);
}

CString::CString(CString&& other) noexcept : data_(other.data_)
{
    other.data_ = nullptr;
}

CString::~CString()
{
    Unref(data_);
}

CString& CString::operator=(const CString& other) noexcept
{
    // Count the new block before dropping the old one: self-assignment keeps it alive.
    if (other.data_ != nullptr)
        other.data_->refs.fetch_add(1, std::memory_order_relaxed);
    Unref(data_);
    data_ = other.data_;
    return *this;
}

CString& CString::operator=(CString&& other) noexcept
{
    // Without this test a self-move would drop the block and then null the pointer to it, losing
    // the text.
    if (this != &other) {
        Unref(data_);
        data_ = other.data_;
        other.data_ = nullptr;
    }
    return *this;
}

CString& CString::operator=(const wchar_t* text)
{
    Assign(text, text != nullptr ? std::wcslen(text) : 0);
    return *this;
}

CString& CString::operator+=(const wchar_t* text)
{
    if (text == nullptr || *text == L'\0')
        return *this;
    const size_t add = std::wcslen(text);
    const int oldLength = GetLength();
    // Keeps the sum below INT_MAX, the first size Allocate refuses. With 10 characters present,
    // INT_MAX - 11 more still pass and INT_MAX - 10 do not.
    if (add >= static_cast<size_t>(INT_MAX - oldLength))
        throw std::bad_alloc();
    // Our own characters may move when the block grows: keep the old block alive meanwhile.
    const wchar_t* own = GetString();
    // std::less_equal orders pointers into unrelated arrays too, which a plain <= does not
    // promise. The upper bound includes the terminator's place.
    const bool ownText = std::less_equal<const wchar_t*>()(own, text) &&
                         std::less_equal<const wchar_t*>()(text, own + GetAllocLength());
    CString keep;
    // The second reference makes the block count as shared, so GetBuffer forks rather than writing
    // in place. Appending "abc" to itself thus reads from the old block while a new one of 6
    // characters is filled.
    if (ownText)
        keep = *this;
    wchar_t* chars = GetBuffer(oldLength + static_cast<int>(add));
    std::wmemcpy(chars + oldLength, text, add);
    ReleaseBuffer(oldLength + static_cast<int>(add));
    return *this;
}

void CString::Assign(const wchar_t* text, size_t length)
{
    if (length >= static_cast<size_t>(INT_MAX))
        throw std::bad_alloc();
    if (length == 0) {
        Empty();
        return;
    }
    // The new block is filled before the old one is dropped, so text may point into this string's
    // own characters, and a failed allocation leaves the old text in place.
    Data* fresh = Allocate(static_cast<int>(length));
    std::wmemcpy(fresh->Chars(), text, length);
    fresh->Chars()[length] = L'\0';
    fresh->length = static_cast<int>(length);
    Unref(data_);
    data_ = fresh;
}

int CString::GetLength() const noexcept
{
    return data_ != nullptr ? data_->length : 0;
}

const wchar_t* CString::GetString() const noexcept
{
    return data_ != nullptr ? data_->Chars() : L"";
}

int CString::GetAllocLength() const noexcept
{
    return data_ != nullptr ? data_->allocLength : 0;
}

// Afterwards data_ is a block that no other string shares. Even a request for 0 characters on a
// string without a block allocates one, which lets GetBuffer use data_ unchecked.
void CString::PrepareWrite(int minAlloc)
{
    if (minAlloc < 0)
        throw win32::CInvalidArgException();
    const bool shared = data_ != nullptr && data_->refs.load(std::memory_order_acquire) > 1;
    if (data_ != nullptr && !shared && data_->allocLength >= minAlloc)
        return;
    // Taking the larger size keeps the text whole: GetBuffer(0) on a shared "hello" copies into a
    // block of 5, not 0.
    Fork(std::max(minAlloc, GetLength()), GetLength());
}

void CString::Fork(int allocLength, int keepChars)
{
    Data* fresh = Allocate(allocLength);
    std::wmemcpy(fresh->Chars(), GetString(), static_cast<size_t>(keepChars));
    fresh->Chars()[keepChars] = L'\0';
    fresh->length = keepChars;
    Unref(data_);
    data_ = fresh;
}

wchar_t* CString::GetBuffer(int minBufferLength)
{
    PrepareWrite(minBufferLength);
    return data_->Chars();
}

void CString::Preallocate(int length)
{
    PrepareWrite(length);
}

void CString::ReleaseBuffer(int newLength)
{
    if (data_ == nullptr) {
        // Without a block both 0 and -1 describe the empty text it already holds.
        if (newLength != -1 && newLength != 0)
            throw win32::CInvalidArgException();
        return;
    }
    const int allocLength = data_->allocLength;
    // The search stops at allocLength, so a block filled without any null counts as full instead
    // of being read past its end.
    if (newLength == -1)
        newLength = static_cast<int>(wcsnlen(data_->Chars(), static_cast<size_t>(allocLength)));
    if (newLength < 0 || newLength > allocLength)
        throw win32::CInvalidArgException();
    // Writing the terminator must not reach characters that another string still shares.
    if (data_->refs.load(std::memory_order_acquire) > 1)
        Fork(allocLength, newLength);
    data_->length = newLength;
    data_->Chars()[newLength] = L'\0';
}

void CString::Empty() noexcept
{
    Unref(data_);
    data_ = nullptr;
}

// Null compares equal to the empty text. wcscmp stops at the first null, so characters stored
// behind an embedded null play no part.
bool CString::operator==(const wchar_t* text) const noexcept
{
    if (text == nullptr)
        text = L"";
    return std::wcscmp(GetString(), text) == 0;
}
