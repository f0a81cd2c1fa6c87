// The application's path value: a wide text that is always absolute, because a relative text is made absolute
// against the current directory whenever it is assigned.
#pragma once

#include <stdexcept>
#include <string>

class CPath {
public:
    CPath() = default;
    CPath(const wchar_t* text);
    // A copy is made absolute again, against the current directory of that moment.
    CPath(const CPath& other);
    CPath& operator=(const CPath& other);
    CPath& operator=(const wchar_t* text);
    virtual ~CPath() = default;

    // A drive-letter path or one that starts with two backslashes; "\file.txt" counts as relative.
    static bool IsAbsolute(const wchar_t* text);

    void Assign(const wchar_t* text);
    void Append(const wchar_t* text);
    void SetToCurrentDirectory();

    const wchar_t* GetString() const { return text_.c_str(); }
    operator const wchar_t*() const { return text_.c_str(); }
    bool IsEmpty() const { return text_.empty(); }
    // The text before the last backslash.
    std::wstring GetDirectory() const;
    // The text after the last '.' anywhere in the path (so "C:\a.b\file" gives "b\file").
    std::wstring GetExtension() const;
    std::wstring GetFileName() const;
    // A null text is a programming error: std::invalid_argument.
    bool EqualsNoCase(const wchar_t* text) const;
    bool DiffersNoCase(const wchar_t* text) const { return !EqualsNoCase(text); }
    std::wstring GetText() const { return text_; }

private:
    std::wstring text_;
};
