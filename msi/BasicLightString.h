// A counted, shared, immutable wide text: copies share one heap representation, the last one frees it.
// The count is plain: a light string and its copies belong to one thread at a time.
#pragma once

#include "msi/RefCount.h"

#include <string>

template <typename Char>
class BasicLightStringBase : public RefCount {
public:
    explicit BasicLightStringBase(const Char* text) : characters_(text ? text : std::basic_string<Char>()) {}
    const Char* GetCharacters() const { return characters_.c_str(); }

private:
    std::basic_string<Char> characters_;
};

template <typename Char>
class BasicLightString {
public:
    explicit BasicLightString(const Char* text) : rep_(new BasicLightStringBase<Char>(text)) { rep_->AddRef(); }
    BasicLightString(const BasicLightString& other) : rep_(other.rep_) { rep_->AddRef(); }
    BasicLightString& operator=(const BasicLightString& other)
    {
        other.rep_->AddRef();
        rep_->Release();
        rep_ = other.rep_;
        return *this;
    }
    virtual ~BasicLightString() { rep_->Release(); }

    const Char* Get() const { return rep_->GetCharacters(); }
    operator const Char*() const { return Get(); }
    int GetShareCount() const { return rep_->GetRefCount(); }

private:
    BasicLightStringBase<Char>* rep_;
};
