// Absolute paths made from any text against the current directory.
#include "app/Path.h"

#include "app/PathUtilities.h"
#include "platform/win32/case_compare.h"

CPath::CPath(const wchar_t* text) { Assign(text); }

CPath::CPath(const CPath& other) { Assign(other.GetString()); }

CPath& CPath::operator=(const CPath& other)
{
    if (this != &other)
        Assign(other.GetString());
    return *this;
}

CPath& CPath::operator=(const wchar_t* text)
{
    Assign(text);
    return *this;
}

bool CPath::IsAbsolute(const wchar_t* text)
{
    // The test of text[0] comes first so that text[1] is read only within the terminated text.
    return text && text[0] && (text[1] == L':' || (text[0] == L'\\' && text[1] == L'\\'));
}

void CPath::Assign(const wchar_t* text)
{
    if (IsAbsolute(text)) {
        text_ = text;
        return;
    }
    SetToCurrentDirectory();
    Append(text);
}

void CPath::Append(const wchar_t* text)
{
    // An absolute text replaces the path instead of extending it. Assign calls back here only with
    // relative text, so the two cannot recurse without end.
    if (IsAbsolute(text)) {
        Assign(text);
        return;
    }
    if (text_.empty())
        SetToCurrentDirectory();
    AddTrailingBackslash(text_);
    // One leading backslash is dropped because the path already ends with one.
    if (text && *text)
        text_ += text[0] == L'\\' ? text + 1 : text;
}

void CPath::SetToCurrentDirectory() { text_ = GetCurrentDirectoryString(); }

std::wstring CPath::GetDirectory() const
{
    const size_t slash = text_.rfind(L'\\');
    // The backslash itself is left out, so "C:\a.txt" gives "C:".
    return slash == std::wstring::npos ? std::wstring() : text_.substr(0, slash);
}

std::wstring CPath::GetExtension() const
{
    const size_t dot = text_.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : text_.substr(dot + 1);
}

std::wstring CPath::GetFileName() const
{
    const size_t slash = text_.rfind(L'\\');
    // Without a backslash the result is empty, not the whole text: "C:a.txt" gives nothing.
    return slash == std::wstring::npos ? std::wstring() : text_.substr(slash + 1);
}

bool CPath::EqualsNoCase(const wchar_t* text) const
{
    if (!text)
        throw std::invalid_argument("CPath compared with no text");
    return win32::EqualsNoCase(text_, text);
}
