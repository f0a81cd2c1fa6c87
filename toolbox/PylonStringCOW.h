// The counted storage behind the copy-on-write strings: the storage interface every kind
// implements, and the counted pointer that shares storages and detaches them before a write.
#pragma once

#include "toolbox/PylonStringErrors.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// Process-wide numbering of storage classes: 1 for the first class asked, then 2, ...
namespace PylonTypeIds {
int Next();
// Serialises the first numbering of a class so that two threads cannot give it two ids.
std::mutex& Mutex();
}  // namespace PylonTypeIds

template <class CharT>
class IPylonStringCOW {
public:
    IPylonStringCOW() = default;
    IPylonStringCOW(const IPylonStringCOW&) = delete;
    IPylonStringCOW& operator=(const IPylonStringCOW&) = delete;

    virtual ~IPylonStringCOW() = default;
    // A new empty storage of the same kind, count 0.
    virtual IPylonStringCOW* Create() const = 0;
    // A new storage of the same kind holding a copy of the text, count 0.
    virtual IPylonStringCOW* Clone() const = 0;
    virtual int Reserve(int n) = 0;
    // The kind's native storage, for code that hands it to the class library or a platform call.
    virtual void* GetStorage() = 0;
    virtual const void* GetConstStorage() const = 0;
    virtual int AddRef() = 0;
    // Deletes the storage when the count drops below 1.
    virtual void Release() = 0;
    virtual int GetRefCount() const = 0;
    virtual bool IsBorrowed() const = 0;
    // Room for n characters and a terminator.
    virtual CharT* GetBuffer(int n) = 0;
    // Never null.
    virtual const CharT* GetString() const = 0;
    // Ends a write through GetBuffer; -1 measures the text.
    virtual void ReleaseBuffer(int length) = 0;
    virtual int GetTypeId() const = 0;
    virtual void SetTypeId(int id) = 0;

    // The class's type id, numbered on first request; equal ids mean the same storage class.
    int GetUniqueTypeId()
    {
        int id = GetTypeId();
        if (id != 0)
            return id;
        std::lock_guard<std::mutex> lock(PylonTypeIds::Mutex());
        id = GetTypeId();
        if (id == 0) {
            id = PylonTypeIds::Next();
            SetTypeId(id);
        }
        return id;
    }
};

// The only owner of storage references. Copies share; GetForWrite clones a shared storage first.
class PylonCOWPtr {
public:
    using Storage = IPylonStringCOW<wchar_t>;

    PylonCOWPtr() noexcept = default;
    explicit PylonCOWPtr(Storage* storage) noexcept : storage_(storage)
    {
        if (storage_ != nullptr)
            storage_->AddRef();
    }
    PylonCOWPtr(const PylonCOWPtr& other) noexcept : PylonCOWPtr(other.storage_) {}
    ~PylonCOWPtr()
    {
        if (storage_ != nullptr)
            storage_->Release();
    }

    // Shares the other's storage; PylonMismatchedCOWs (and no change) when both hold storages
    // of different classes.
    PylonCOWPtr& operator=(const PylonCOWPtr& other)
    {
        if (storage_ != nullptr && other.storage_ != nullptr) {
            const int otherId = other.storage_->GetUniqueTypeId();
            if (otherId != storage_->GetUniqueTypeId())
                throw PylonMismatchedCOWs();
        }
        // New reference first: assigning a pointer to itself keeps the storage alive.
        if (other.storage_ != nullptr)
            other.storage_->AddRef();
        if (storage_ != nullptr)
            storage_->Release();
        storage_ = other.storage_;
        return *this;
    }

    const Storage* Get() const noexcept { return storage_; }

    Storage* GetForWrite()
    {
        if (storage_ == nullptr)
            return nullptr;
        if (static_cast<unsigned>(storage_->GetRefCount()) > 1u) {
            Storage* clone = storage_->Clone();
            if (clone == nullptr)
                throw std::bad_alloc();
            storage_->Release();
            clone->AddRef();
            storage_ = clone;
        }
        return storage_;
    }

private:
    Storage* storage_ = nullptr;
};
