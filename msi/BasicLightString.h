// A counted, shared, immutable wide text: copies share one heap representation, the last one frees it.
// The count is plain: a light string and its copies belong to one thread at a time.
#pragma once

#include <string>

template <typename Char>
class BasicLightStringBase {
public:
    explicit BasicLightStringBase(const Char* text) : characters_(text ? text : std::basic_string<Char>()) {}
    virtual ~BasicLightStringBase() = default;

    void AddRef() { ++count_; }
    // Answers true when this was the last reference.
    bool Release() { return --count_ == 0; }
    const Char* GetCharacters() const { return characters_.c_str(); }

private:
    int count_ = 0;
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
        Drop();
        rep_ = other.rep_;
        return *this;
    }
    virtual ~BasicLightString() { Drop(); }

    const Char* Get() const { return rep_->GetCharacters(); }
    operator const Char*() const { return Get(); }

private:
    void Drop()
    {
        if (rep_->Release())
            delete rep_;
    }

    BasicLightStringBase<Char>* rep_;
};
