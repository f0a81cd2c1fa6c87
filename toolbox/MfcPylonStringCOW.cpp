// Copy-on-write storage over the class library's CString.
#include "toolbox/MfcPylonStringCOW.h"

#include <memory>

// Holds one heap CString behind the copy-on-write storage interface and counts its holders. A new
// object starts at a count of zero, so a holder calls AddRef first; the Release that takes the
// count below one deletes the object, and its CString with it when owned. The type id is one value
// for the whole class.
std::atomic<int32_t> MfcPylonStringCOW::s_typeId{0};

MfcPylonStringCOW::MfcPylonStringCOW() : string_(new CString) {}

MfcPylonStringCOW::~MfcPylonStringCOW()
{
    if (owns_ != 0)
        delete string_;
}

IPylonStringCOW<wchar_t>* MfcPylonStringCOW::Create() const
{
    return new MfcPylonStringCOW;
}

IPylonStringCOW<wchar_t>* MfcPylonStringCOW::Clone() const
{
    // The unique_ptr frees the clone if the assignment throws. The clone leaves with its own count
    // of zero, not the count of its source.
    auto clone = std::make_unique<MfcPylonStringCOW>();
    *clone->string_ = *string_;
    return clone.release();
}

int MfcPylonStringCOW::Reserve(int n)
{
    string_->Preallocate(n);
    return n;
}

void* MfcPylonStringCOW::GetStorage()
{
    return string_;
}

const void* MfcPylonStringCOW::GetConstStorage() const
{
    return string_;
}

int MfcPylonStringCOW::AddRef()
{
    return refCount_.fetch_add(1, std::memory_order_relaxed) + 1;
}

void MfcPylonStringCOW::Release()
{
    // fetch_sub returns the count before the subtraction, so the last holder sees 1, and 1 - 1 is
    // below 1. The ordering lets the deleting thread see what the other holders wrote.
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1 < 1)
        delete this;
}

int MfcPylonStringCOW::GetRefCount() const
{
    return refCount_.load(std::memory_order_acquire);
}

bool MfcPylonStringCOW::IsBorrowed() const
{
    return owns_ == 0;
}

wchar_t* MfcPylonStringCOW::GetBuffer(int n)
{
    return string_->GetBuffer(n);
}

const wchar_t* MfcPylonStringCOW::GetString() const
{
    return string_->GetString();
}

void MfcPylonStringCOW::ReleaseBuffer(int length)
{
    string_->ReleaseBuffer(length);
}

int MfcPylonStringCOW::GetTypeId() const
{
    return s_typeId.load(std::memory_order_acquire);
}

void MfcPylonStringCOW::SetTypeId(int id)
{
    s_typeId.store(id, std::memory_order_release);
}
