// Typed reads and writes of an item's text and attributes: text, unsigned 32-bit and 64-bit numbers, booleans.
#include "toolbox/XmlFileItem.h"

#include "platform/win32/case_compare.h"
#include "platform/win32/crt_format.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/XercesExceptionReporter.h"
#include "toolbox/XmlFile.h"
#include "toolbox/XmlText.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMText.hpp>

#include <cerrno>
#include <cstdint>
#include <cwctype>
#include <limits>

namespace KovoToolbox {
namespace {

// Converts between the text held in an XML element or attribute and strings, unsigned numbers and
// booleans. Reads fetch the raw text, then pass it through one shared scanner for numbers or one
// word test for booleans, and report text that does not fit the type. Writes turn the value into
// text first and end in the string overload of SetValue or SetAttribute, which alone touch the DOM
// here. The calls on named children first locate or build a child item and then use these same
// reads and writes on it.
enum class Scan { Converted, NoConversion, EndOfInput, OutOfRange };

// Vertical tab and form feed count here but not in Trimmed, so a form feed before 7 still scans as
// 7, while one before "true" keeps it from being a boolean word.
bool IsScanBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f';
}

// The runtime's "%lu" / "%I64u" read: blanks skipped, an optional sign, decimal digits up to the first other
// character. A value beyond the target's range is refused instead of wrapping.
Scan ScanUnsigned(const std::wstring& text, uint64_t maximum, uint64_t& out)
{
    size_t i = 0;
    while (i < text.size() && IsScanBlank(text[i]))
        ++i;
    // Tested before the sign, so that empty or all-blank text stays distinct from text without
    // digits: "  " ends here, while "-" or "abc" goes on to NoConversion. The read with a default
    // value depends on this difference.
    if (i == text.size())
        return Scan::EndOfInput;
    bool negative = false;
    // One sign at most is taken. With a 32-bit maximum, "-1" gives 4294967295 and "-0" gives 0.
    if (text[i] == L'+' || text[i] == L'-') {
        negative = text[i] == L'-';
        ++i;
    }
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i, ++digits) {
        const unsigned digit = static_cast<unsigned>(text[i] - L'0');
        // The test runs before the multiplication, so value itself can't overflow even when
        // maximum is the full 64-bit range. For maximum 4294967295 and value 429496729, a next
        // digit 5 gives the limit 429496729 and passes, while 6 gives 429496728 and is refused.
        if (value > (maximum - digit) / 10)
            return Scan::OutOfRange;
        value = value * 10 + digit;
    }
    // Characters after the digits are ignored, so "12abc" is converted to 12, but at least one
    // digit is required.
    if (digits == 0)
        return Scan::NoConversion;
    // A negated number wraps in the target's width, as the runtime's unsigned conversions do.
    out = negative ? (maximum - value + 1) & maximum : value;
    return Scan::Converted;
}

// T must be an unsigned type, since its largest value serves both as the range limit and as the
// wrap mask in ScanUnsigned.
template <typename T>
void ScanOrReport(const std::wstring& text, T& out)
{
    // ScanUnsigned writes value only when it converts, so the 0 set here is what out would receive
    // if the error report returned.
    uint64_t value = 0;
    const Scan result = ScanUnsigned(text, std::numeric_limits<T>::max(), value);
    if (result != Scan::Converted)
        KovoOutput::ReportRuntimeError(L"swscanf", result == Scan::OutOfRange ? ERANGE : EINVAL);
    out = static_cast<T>(value);
}

// Strips both ends and keeps inner blanks. For "  ab " first is 2 and the last kept index is 3, so
// two characters are copied. Once a first non-blank exists, the search from the end can't fail.
std::wstring Trimmed(const std::wstring& text)
{
    const wchar_t* const blanks = L" \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos)
        return std::wstring();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// 1 true, 0 false, -1 not a boolean word.
int BooleanWord(const std::wstring& text)
{
    // Only the words ignore case; the digits must match exactly, so "TRUE" is true but "01" is no
    // boolean.
    if (win32::EqualsNoCase(text, L"true") || text == L"1")
        return 1;
    if (win32::EqualsNoCase(text, L"false") || text == L"0")
        return 0;
    return -1;
}

// There is one overload for each width because the variadic call can't check its argument: "%lu"
// must be paired with a DWORD and "%I64u" with a ULONGLONG.
std::wstring FormatNumber(const wchar_t* format, DWORD value)
{
    wchar_t buffer[32];
    if (swprintf_s(buffer, 32, format, value) < 0)
        KovoOutput::ReportRuntimeError(L"_stprintf", EINVAL);
    return buffer;
}

std::wstring FormatNumber(const wchar_t* format, ULONGLONG value)
{
    // The largest 64-bit value has 20 digits, so 32 characters leave room for it and the
    // terminator.
    wchar_t buffer[32];
    if (swprintf_s(buffer, 32, format, value) < 0)
        KovoOutput::ReportRuntimeError(L"_stprintf", EINVAL);
    return buffer;
}

// An absent attribute returns false and leaves out unchanged. A present attribute with empty or
// non-numeric text is not treated as absent: ScanOrReport reports it.
template <typename T>
bool HasNumberAttribute(const XmlFileItem& item, const wchar_t* name, T& out)
{
    ErrorContextMessage context(L"%s failed. AttributeName='%ws'", L"KovoToolbox::XmlFileItem::HasAttribute", name);
    const XMLCh* value = item.GetAttributeStringPtr(name);
    if (!value)
        return false;
    ScanOrReport(FromXmlText(value), out);
    return true;
}

}  // namespace

// --- Reads of the element's text ---

void XmlFileItem::GetValue(std::wstring& out) const
{
    GetFile();
    out = Trimmed(GetRawValue());
}

void XmlFileItem::GetValue(DWORD& out) const
{
    ErrorContextMessage context(L"%s failed.", L"KovoToolbox::XmlFileItem::GetValue");
    ScanOrReport(GetRawValue(), out);
}

// The default stands in for empty or blank text only. "" yields defaultValue and "0" yields 0,
// while "abc" or a number above 4294967295 is reported and out is not written here.
void XmlFileItem::GetValue(DWORD& out, DWORD defaultValue) const
{
    ErrorContextMessage context(L"%s failed.", L"KovoToolbox::XmlFileItem::GetValue");
    const std::wstring text = GetRawValue();
    uint64_t value = 0;
    switch (ScanUnsigned(text, std::numeric_limits<DWORD>::max(), value)) {
    case Scan::Converted: out = static_cast<DWORD>(value); return;
    case Scan::EndOfInput: out = defaultValue; return;
    case Scan::NoConversion: KovoOutput::ReportRuntimeError(L"swscanf", EINVAL); return;
    case Scan::OutOfRange: KovoOutput::ReportRuntimeError(L"swscanf", ERANGE); return;
    }
}

void XmlFileItem::GetValue(bool& out) const
{
    ErrorContextMessage context(L"%s failed.", L"KovoToolbox::XmlFileItem::GetValue");
    // Trimmed first because BooleanWord compares the whole text, so an element laid out with line
    // breaks around "true" still reads as true.
    const std::wstring text = Trimmed(GetRawValue());
    const int word = BooleanWord(text);
    if (word < 0)
        KovoOutput::ReportError(ErrorBadInputData, L"          The string '%s' is not a boolean value.", text.c_str());
    out = word == 1;
}

void XmlFileItem::GetValue(ULONGLONG& out) const
{
    ErrorContextMessage context(L"%s failed.", L"KovoToolbox::XmlFileItem::GetValue");
    ScanOrReport(GetRawValue(), out);
}

// --- Attributes ---

bool XmlFileItem::HasAttribute(const wchar_t* name) const
{
    return GetAttributeStringPtr(name) != nullptr;
}

bool XmlFileItem::HasAttribute(const wchar_t* name, std::wstring& out) const
{
    ErrorContextMessage context(L"%s failed. AttributeName='%ws'", L"KovoToolbox::XmlFileItem::HasAttribute", name);
    GetFile();
    const XMLCh* value = GetAttributeStringPtr(name);
    if (!value)
        return false;
    // The attribute text is copied as it stands, whereas the string read of an element's text
    // trims it. An empty attribute returns true with an empty string.
    out = FromXmlText(value);
    return true;
}

bool XmlFileItem::HasAttribute(const wchar_t* name, DWORD& out) const
{
    return HasNumberAttribute(*this, name, out);
}

bool XmlFileItem::HasAttribute(const wchar_t* name, bool& out) const
{
    ErrorContextMessage context(L"%s failed. AttributeName='%ws'", L"KovoToolbox::XmlFileItem::HasAttribute", name);
    const XMLCh* value = GetAttributeStringPtr(name);
    if (!value)
        return false;
    // No trimming takes place here, so an attribute value of " true" is reported as not boolean
    // although the same element text would be accepted.
    const std::wstring text = FromXmlText(value);
    const int word = BooleanWord(text);
    if (word < 0)
        KovoOutput::ReportError(ErrorBadInputData, L"         The string '%ws' is not a boolean value.", text.c_str());
    out = word == 1;
    return true;
}

bool XmlFileItem::HasAttribute(const wchar_t* name, ULONGLONG& out) const
{
    return HasNumberAttribute(*this, name, out);
}

namespace {

// The type of out selects the HasAttribute overload. Only absence is reported here; a value that
// is present but malformed has already been reported inside that overload.
template <typename T>
void GetAttributeOrReport(const XmlFileItem& item, const wchar_t* name, T& out)
{
    if (item.HasAttribute(name, out))
        return;
    std::wstring fullName;
    item.GetFullName(fullName);
    KovoOutput::ReportError(ErrorInternal,
                            L"%s failed because the attribute could not be found. Element='%s' Attribute='%ws'",
                            L"KovoToolbox::XmlFileItem::GetAttribute", fullName.c_str(), name);
}

}  // namespace

void XmlFileItem::GetAttribute(const wchar_t* name, std::wstring& out) const { GetAttributeOrReport(*this, name, out); }
void XmlFileItem::GetAttribute(const wchar_t* name, DWORD& out) const { GetAttributeOrReport(*this, name, out); }
void XmlFileItem::GetAttribute(const wchar_t* name, bool& out) const { GetAttributeOrReport(*this, name, out); }
void XmlFileItem::GetAttribute(const wchar_t* name, ULONGLONG& out) const { GetAttributeOrReport(*this, name, out); }

// --- Writes ---

void XmlFileItem::SetValue(const wchar_t* text)
{
    // Initialization and the check come before the first use of element_ and file_, which are
    // dereferenced below without a further test.
    InitializeXmlElement();
    CheckItem(L"KovoToolbox::XmlFileItem::SetValue");
    XercesExceptionReporter reporter;
    GetFile();
    DropCache();
    // Only direct text children are removed; child elements and comments stay, and the new text
    // goes after them. Setting "z" on <a>x<b/>y</a> gives <a><b/>z</a>.
    for (xercesc::DOMNode* node = element_->getFirstChild(); node;) {
        // The sibling is fetched first, because a removed node has lost its link to the list and
        // its memory is released.
        xercesc::DOMNode* next = node->getNextSibling();
        if (node->getNodeType() == xercesc::DOMNode::TEXT_NODE)
            element_->removeChild(node)->release();
        node = next;
    }
    // The text node has to come from the document that owns the element, as the DOM refuses nodes
    // of another document. Null text is written as an empty text node.
    element_->appendChild(file_->GetDocument()->createTextNode(ToXmlText(text ? text : L"").c_str()));
}

void XmlFileItem::SetValue(DWORD value)
{
    ErrorContextMessage context(L"%s failed.", L"KovoToolbox::XmlFileItem::SetValue");
    SetValue(FormatNumber(L"%lu", value).c_str());
}

void XmlFileItem::SetValue(ULONGLONG value)
{
    ErrorContextMessage context(L"%s failed.", L"KovoToolbox::XmlFileItem::SetValue");
    SetValue(FormatNumber(L"%I64u", value).c_str());
}

void XmlFileItem::SetValue(bool value)
{
    ErrorContextMessage context(L"%s failed.", L"KovoToolbox::XmlFileItem::SetValue");
    // Both literals decay to const wchar_t*, which selects the text overload rather than calling
    // this one again.
    SetValue(value ? L"true" : L"false");
}

void XmlFileItem::SetAttribute(const wchar_t* name, const wchar_t* text)
{
    InitializeXmlElement();
    CheckItem(L"KovoToolbox::XmlFileItem::SetAttribute");
    XercesExceptionReporter reporter;
    GetFile();
    // An existing attribute of that name is overwritten. Null text stores an empty value instead
    // of removing the attribute, so a later HasAttribute still finds it.
    element_->setAttribute(ToXmlText(name ? name : L"").c_str(), ToXmlText(text ? text : L"").c_str());
}

void XmlFileItem::SetAttribute(const wchar_t* name, DWORD value)
{
    ErrorContextMessage context(L"%s failed. AttributeName='%ws'", L"KovoToolbox::XmlFileItem::SetAttribute", name);
    SetAttribute(name, FormatNumber(L"%lu", value).c_str());
}

void XmlFileItem::SetAttribute(const wchar_t* name, ULONGLONG value)
{
    ErrorContextMessage context(L"%s failed. AttributeName='%ws'", L"KovoToolbox::XmlFileItem::SetAttribute", name);
    SetAttribute(name, FormatNumber(L"%I64u", value).c_str());
}

void XmlFileItem::SetAttribute(const wchar_t* name, bool value)
{
    SetAttribute(name, value ? L"true" : L"false");
}

// --- Values of named children ---

void XmlFileItem::GetItemValue(const wchar_t* name, std::wstring& out)
{
    XmlFileItem item;
    GetItem(name, item);
    item.GetValue(out);
}

void XmlFileItem::GetItemValue(const wchar_t* name, DWORD& out)
{
    XmlFileItem item;
    GetItem(name, item);
    item.GetValue(out);
}

// The default is not handed to GetItem; it applies only after the child has been obtained and its
// text proves blank.
void XmlFileItem::GetItemValue(const wchar_t* name, DWORD& out, DWORD defaultValue)
{
    XmlFileItem item;
    GetItem(name, item);
    item.GetValue(out, defaultValue);
}

void XmlFileItem::GetItemValue(const wchar_t* name, bool& out)
{
    XmlFileItem item;
    GetItem(name, item);
    item.GetValue(out);
}

void XmlFileItem::GetItemValue(const wchar_t* name, ULONGLONG& out)
{
    XmlFileItem item;
    GetItem(name, item);
    item.GetValue(out);
}

// The attribute only selects which child is read; the result comes from that child's text.
void XmlFileItem::GetItemValue(const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue,
                               std::wstring& out)
{
    XmlFileItem item;
    GetItem(name, attrName, attrValue, item);
    item.GetValue(out);
}

void XmlFileItem::GetItemValue(const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue, DWORD& out)
{
    XmlFileItem item;
    GetItem(name, attrName, attrValue, item);
    item.GetValue(out);
}

void XmlFileItem::GetItemValue(const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue, bool& out)
{
    XmlFileItem item;
    GetItem(name, attrName, attrValue, item);
    item.GetValue(out);
}

// An existing child is changed in place, so its attributes and child elements survive. Otherwise a
// new item is filled first and then attached under name by SetItem.
template <typename T>
void XmlFileItem::SetItemValueOf(const wchar_t* name, T value)
{
    XmlFileItem found;
    if (FindItem(name, found)) {
        found.SetValue(value);
        return;
    }
    XmlFileItem item;
    // The file must be set before the value, because SetValue creates its text node through file_.
    item.SetFile(file_);
    item.SetValue(value);
    SetItem(name, item);
}

// Callers need an argument of exactly one of these types: a plain int converts equally well to
// DWORD, bool and ULONGLONG, so the call would be ambiguous.
void XmlFileItem::SetItemValue(const wchar_t* name, const wchar_t* value) { SetItemValueOf(name, value); }
void XmlFileItem::SetItemValue(const wchar_t* name, DWORD value) { SetItemValueOf(name, value); }
void XmlFileItem::SetItemValue(const wchar_t* name, bool value) { SetItemValueOf(name, value); }
void XmlFileItem::SetItemValue(const wchar_t* name, ULONGLONG value) { SetItemValueOf(name, value); }

}  // namespace KovoToolbox
