// Copy-on-write storage over a plain heap block sized exactly to what was asked: every
// GetBuffer reallocates to n + 1 characters, ReleaseBuffer gives memory back below half use.
#pragma once

#include "toolbox/PylonStringCOW.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

template <class CharT>
class BasicCharPtrPylonStringCOW : public IPylonStringCOW<CharT> {
public:
    using native_type = CharT*;
    using Base = IPylonStringCOW<CharT>;

    BasicCharPtrPylonStringCOW() = default;
    ~BasicCharPtrPylonStringCOW() override
    {
        if (owns_ != 0 && buffer_ != nullptr)
            std::free(buffer_);
    }

    Base* Create() const override { return new BasicCharPtrPylonStringCOW; }

    Base* Clone() const override
    {
        auto clone = std::make_unique<BasicCharPtrPylonStringCOW>();
        if (buffer_ != nullptr) {
            CharT* block = static_cast<CharT*>(std::malloc(blockChars_ * sizeof(CharT)));
            if (block == nullptr)
                throw PylonBadAlloc();
            std::memcpy(block, buffer_, blockChars_ * sizeof(CharT));
            clone->buffer_ = block;
            clone->blockChars_ = blockChars_;
        }
        return clone.release();
    }

    int Reserve(int n) override
    {
        const size_t capacity = Capacity();
        if (static_cast<size_t>(static_cast<unsigned>(n)) <= capacity)
            return static_cast<int>(capacity);
        Resize(static_cast<size_t>(static_cast<unsigned>(n)) + 1);
        return n;
    }

    void* GetStorage() override { return &buffer_; }  // CharT**
    const void* GetConstStorage() const override { return &buffer_; }

    int AddRef() override { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
    void Release() override
    {
        if (refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1 < 1)
            delete this;
    }
    int GetRefCount() const override { return refCount_.load(std::memory_order_acquire); }
    bool IsBorrowed() const override { return owns_ == 0; }

    CharT* GetBuffer(int n) override
    {
        Resize(static_cast<size_t>(static_cast<unsigned>(n)) + 1);
        return buffer_;
    }

    const CharT* GetString() const override
    {
        static const CharT empty[1] = {};
        return buffer_ != nullptr ? buffer_ : empty;
    }

    // Unlike a bare length update, this always terminates the text at its new length, so that
    // a caller that forgot the terminator never leaves a text running off the block.
    void ReleaseBuffer(int length) override
    {
        if (buffer_ == nullptr) {
            if (length != -1 && length != 0)
                throw PylonOutOfRange();
            return;
        }
        const size_t capacity = Capacity();
        size_t newLength;
        if (length == -1) {
            newLength = 0;
            while (newLength < capacity && buffer_[newLength] != CharT())
                ++newLength;
        } else if (static_cast<size_t>(static_cast<unsigned>(length)) > capacity) {
            throw PylonOutOfRange();
        } else {
            newLength = static_cast<size_t>(length);
        }
        buffer_[newLength] = CharT();
        if (2 * newLength < blockChars_)
            TryShrink(newLength + 1);
    }

    int GetTypeId() const override { return s_typeId.load(std::memory_order_acquire); }
    void SetTypeId(int id) override { s_typeId.store(id, std::memory_order_release); }

    // Characters the current block holds, terminator included; 0 without a block.
    size_t GetBlockCharacters() const noexcept { return blockChars_; }

private:
    size_t Capacity() const noexcept { return blockChars_ != 0 ? blockChars_ - 1 : 0; }

    // Reallocates to exactly `chars` characters. The block always holds a terminator: a new
    // block starts empty, a shrunk one is cut at its last character.
    void Resize(size_t chars)
    {
        if (chars > static_cast<size_t>(INT_MAX))
            throw PylonBadAlloc();
        void* block = std::realloc(buffer_, chars * sizeof(CharT));
        if (block == nullptr)
            throw PylonBadAlloc();
        const bool fresh = buffer_ == nullptr;
        const size_t oldChars = blockChars_;
        buffer_ = static_cast<CharT*>(block);
        blockChars_ = chars;
        if (fresh)
            buffer_[0] = CharT();
        else if (chars < oldChars)
            buffer_[chars - 1] = CharT();
    }

    // Giving memory back is optional: a failed shrink keeps the larger block.
    void TryShrink(size_t chars) noexcept
    {
        void* block = std::realloc(buffer_, chars * sizeof(CharT));
        if (block != nullptr) {
            buffer_ = static_cast<CharT*>(block);
            blockChars_ = chars;
        }
    }

    CharT* buffer_ = nullptr;
    std::atomic<int32_t> refCount_{0};
    int32_t owns_ = 1;
    size_t blockChars_ = 0;  // the exact block size; the heap's own figure is not exact here

    static inline std::atomic<int32_t> s_typeId{0};
};
