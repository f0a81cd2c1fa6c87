// The wide string of the installer engine: IPylonString implements every text operation once over
// the copy-on-write storage; PylonString binds it to a storage kind; MfcPylonString is the
// string that crosses the subsystems. A copy may be handed to another thread and written there;
// one string object is used by one thread at a time.
#pragma once

#include "platform/win32/cstring.h"
#include "toolbox/BasicCharPtrPylonStringCOW.h"
#include "toolbox/MfcPylonStringCOW.h"
#include "toolbox/PylonStringCOW.h"
#include "toolbox/PylonStringErrors.h"

#include <cstdarg>
#include <cstdint>
#include <locale>
#include <string>
#include <type_traits>

template <class CharT, class Base = std::char_traits<CharT>>
struct pylon_char_traits : Base {};

// Positions and counts are in characters; a count of -1 means the rest of the text, and other
// negative values compare as very large. A null text reads as the empty text.
class IPylonString {
public:
    using char_type = wchar_t;
    using traits_type = pylon_char_traits<wchar_t>;

    virtual ~IPylonString();
    virtual IPylonString* NewRepeated(wchar_t ch, int count) const = 0;
    virtual IPylonString* NewFromText(const wchar_t* text, int position = 0, int count = -1) const = 0;
    virtual IPylonString* NewFromString(const IPylonString& other, int position = 0, int count = -1) const = 0;
    virtual IPylonString* NewEmpty() const = 0;
    virtual void DeleteThis() = 0;
    virtual const PylonCOWPtr& GetCOW() const = 0;
    virtual PylonCOWPtr& GetCOWForWrite() = 0;

    const wchar_t* GetString() const;
    int GetLength() const;  // measured on every call
    bool IsEmpty() const;
    wchar_t* GetBuffer(int n);
    void ReleaseBuffer(int length = -1);
    void Empty();
    void* GetStorage();  // detaches first
    const std::locale& GetLocale() const { return locale_; }

    // Copies count characters from position; PylonOutOfRange (string unchanged) outside the text.
    int Assign(const wchar_t* text, int position = 0, int count = -1);
    // The whole of another string of the same storage kind is shared, not copied.
    int Assign(const IPylonString& other, int position, int count = -1);
    IPylonString& Assign(const IPylonString& other);
    IPylonString& operator=(const wchar_t* text);
    IPylonString& operator=(const IPylonString& other);
    void AssignRepeated(wchar_t ch, int count);

    int Append(const wchar_t* text, int position = 0, int count = -1);
    int Append(const IPylonString& other, int position = 0, int count = -1);
    void AppendRepeated(wchar_t ch, int count);

    // Microsoft C runtime format dialect. A format that cannot be formatted gives -1: FormatV
    // leaves the string empty, AppendFormatV leaves it unchanged.
    int Format(const wchar_t* format, ...);
    int FormatV(const wchar_t* format, va_list args);
    int AppendFormat(const wchar_t* format, ...);
    int AppendFormatV(const wchar_t* format, va_list args);

    int Find(const wchar_t* text, int start = 0) const;
    int Find(wchar_t ch, int start = 0) const;
    int ReverseFind(const wchar_t* text, int skip = 0) const;
    int ReverseFind(wchar_t ch, int skip = 0) const;

    // Ranges reaching beyond the text are cut at its end.
    int Replace(const wchar_t* text, int position, int count);
    int ReplaceAll(const wchar_t* from, const wchar_t* to, int start = 0, int count = -1);
    void Mid(int position, int count = -1);
    void TrimLeft();

    wchar_t GetAt(int index) const;
    void SetAt(int index, wchar_t ch);

    // Ordinal and case-sensitive, on unsigned character values: -1, 0 or 1.
    int Compare(const wchar_t* text, int n = -1) const;
    int Compare(const IPylonString& other, int n = -1) const;
    bool IsEqual(const wchar_t* text) const;
    bool operator<(const IPylonString& other) const;
    bool operator==(const IPylonString& other) const { return Compare(other) == 0; }
    bool operator==(const wchar_t* text) const { return IsEqual(text); }

protected:
    IPylonString();
    IPylonString(const IPylonString& source);  // takes the source's format step and locale

    // Whether (position, count) takes the whole of source and its storage may be shared.
    static bool TakesWholeShareable(const IPylonString& source, int position, int count);

private:
    IPylonStringCOW<wchar_t>* Writable();
    bool PointsIntoText(const wchar_t* text) const;
    int AssignChars(const wchar_t* chars, size_t count);
    int AppendChars(const wchar_t* chars, size_t count);

    int32_t formatStep_ = 64;
    std::locale locale_;
};

struct PylonStringLess {
    bool operator()(const IPylonString& a, const IPylonString& b) const { return a < b; }
};

// The storage kind that goes with each native string.
template <class Native>
struct PylonNativeCOW;
template <>
struct PylonNativeCOW<CString> {
    using type = MfcPylonStringCOW;
};
template <>
struct PylonNativeCOW<wchar_t*> {
    using type = BasicCharPtrPylonStringCOW<wchar_t>;
};

template <class Native, class CharT = wchar_t, class COW = typename PylonNativeCOW<Native>::type,
          class Traits = pylon_char_traits<CharT>>
class PylonString : public IPylonString {
    static_assert(std::is_same_v<CharT, wchar_t>, "the strings are wide");

public:
    PylonString() : cow_(new COW) {}
    PylonString(wchar_t ch, int count) : cow_(new COW) { AssignRepeated(ch, count); }
    PylonString(const wchar_t* text, int position = 0, int count = -1) : cow_(new COW)
    {
        IPylonString::Assign(text, position, count);
    }
    explicit PylonString(const IPylonString& source, int position = 0, int count = -1)
        : IPylonString(source), cow_(new COW)
    {
        IPylonString::Assign(source, position, count);
    }
    PylonString(const PylonString& source, int position = 0, int count = -1) : IPylonString(source)
    {
        if (TakesWholeShareable(source, position, count)) {
            cow_ = source.cow_;
        } else {
            cow_ = PylonCOWPtr(new COW);
            IPylonString::Assign(source.GetString(), position, count);
        }
    }
    ~PylonString() override = default;

    PylonString& operator=(const PylonString& other)
    {
        IPylonString::Assign(other);
        return *this;
    }
    PylonString& operator=(const IPylonString& other)
    {
        IPylonString::Assign(other);
        return *this;
    }
    PylonString& operator=(const wchar_t* text)
    {
        IPylonString::Assign(text);
        return *this;
    }

    IPylonString* NewRepeated(wchar_t ch, int count) const override { return new PylonString(ch, count); }
    IPylonString* NewFromText(const wchar_t* text, int position, int count) const override
    {
        return new PylonString(text, position, count);
    }
    IPylonString* NewFromString(const IPylonString& other, int position, int count) const override
    {
        return new PylonString(other, position, count);
    }
    IPylonString* NewEmpty() const override { return new PylonString; }
    void DeleteThis() override { delete this; }
    const PylonCOWPtr& GetCOW() const override { return cow_; }
    PylonCOWPtr& GetCOWForWrite() override { return cow_; }

    // The native storage (the CString itself, or the buffer pointer), after detaching.
    typename COW::native_type& GetStorage()
    {
        return *static_cast<typename COW::native_type*>(IPylonString::GetStorage());
    }

private:
    PylonCOWPtr cow_;
};

// The string of records, results, messages and members across the installer engine.
class MfcPylonString : public PylonString<CString> {
public:
    MfcPylonString() = default;
    MfcPylonString(const wchar_t* text, int position = 0, int count = -1) : PylonString(text, position, count) {}
    MfcPylonString(wchar_t ch, int count) : PylonString(ch, count) {}
    MfcPylonString(const MfcPylonString& source, int position = 0, int count = -1)
        : PylonString(source, position, count)
    {
    }
    explicit MfcPylonString(const IPylonString& source, int position = 0, int count = -1)
        : PylonString(source, position, count)
    {
    }
    ~MfcPylonString() override;

    MfcPylonString& operator=(const MfcPylonString& other)
    {
        IPylonString::Assign(other);
        return *this;
    }
    MfcPylonString& operator=(const IPylonString& other)
    {
        IPylonString::Assign(other);
        return *this;
    }
    MfcPylonString& operator=(const wchar_t* text)
    {
        IPylonString::Assign(text);
        return *this;
    }
};
