// A light handle on one element of an XmlFile's document: names, text values, attributes, typed reads and
// writes, and child items found by name (optionally by one attribute's value), created, replaced or removed.
#pragma once

#include "platform/win32/windows_types.h"

#include <xercesc/util/XercesDefs.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace KovoToolbox {

class XmlFile;

class XmlFileItem {
public:
    // Flags of the child-making constructors.
    enum : unsigned {
        ReplaceExisting = 1,  // an existing child of that name (and attribute) is replaced by the new one
        ReuseExisting = 2,    // an existing child of that name (and attribute) becomes the item
    };

    XmlFileItem();
    XmlFileItem(const XmlFileItem& other);
    XmlFileItem& operator=(const XmlFileItem& other);
    ~XmlFileItem();

    // A child of parent named name: reused, replacing or appended by the flags.
    XmlFileItem(XmlFileItem& parent, const wchar_t* name, unsigned flags);
    XmlFileItem(XmlFileItem& parent, const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue,
                unsigned flags);

    // --- Basics ---
    XmlFile* GetFile() const;
    void SetFile(XmlFile* file) { file_ = file; }
    void SetElement(xercesc::DOMElement* element);
    xercesc::DOMElement* GetElement() const { return element_; }
    void Release();
    void InitializeXmlElement();

    void GetFullName(std::wstring& out) const;
    void GetName(std::wstring& out) const;
    bool HasThisName(const wchar_t* name) const;
    std::wstring GetRawValue() const;
    // The attribute's value, or null when absent; valid until the attribute changes.
    const XMLCh* GetAttributeStringPtr(const wchar_t* name) const;

    // --- Typed reads of the element's text ---
    void GetValue(std::wstring& out) const;
    void GetValue(DWORD& out) const;
    void GetValue(DWORD& out, DWORD defaultValue) const;
    void GetValue(bool& out) const;
    void GetValue(ULONGLONG& out) const;

    // --- Attributes ---
    bool HasAttribute(const wchar_t* name) const;
    bool HasAttribute(const wchar_t* name, std::wstring& out) const;
    bool HasAttribute(const wchar_t* name, DWORD& out) const;
    bool HasAttribute(const wchar_t* name, bool& out) const;
    bool HasAttribute(const wchar_t* name, ULONGLONG& out) const;
    void GetAttribute(const wchar_t* name, std::wstring& out) const;
    void GetAttribute(const wchar_t* name, DWORD& out) const;
    void GetAttribute(const wchar_t* name, bool& out) const;
    void GetAttribute(const wchar_t* name, ULONGLONG& out) const;

    // --- Writes ---
    void SetName(const wchar_t* name);
    void SetValue(const wchar_t* text);
    void SetValue(DWORD value);
    void SetValue(ULONGLONG value);
    void SetValue(bool value);
    void SetAttribute(const wchar_t* name, const wchar_t* text);
    void SetAttribute(const wchar_t* name, DWORD value);
    void SetAttribute(const wchar_t* name, ULONGLONG value);
    void SetAttribute(const wchar_t* name, bool value);

    // --- Child items ---
    void AddItem(XmlFileItem& child);
    void AddBeforeExistingItem(const XmlFileItem& existing, XmlFileItem& child);
    void ReplaceItem(const XmlFileItem& old, XmlFileItem& replacement);
    void RemoveItem(XmlFileItem& item);
    void RemoveItem(const wchar_t* name);
    void AddComment(const wchar_t* text, const XmlFileItem* before);

    // --- Lookup ---
    void CacheElements();
    // One run of consecutive same-named children; atMost <= 0 means no upper bound.
    int GetItems(const wchar_t* name, std::vector<XmlFileItem>& out, int atLeast, int atMost);
    void GetItem(const wchar_t* name, XmlFileItem& out);
    bool FindItem(const wchar_t* name, XmlFileItem& out);
    bool FindItemWithAttribute(const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue,
                               XmlFileItem& out);
    void GetItem(const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue, XmlFileItem& out);

    void GetItemValue(const wchar_t* name, std::wstring& out);
    void GetItemValue(const wchar_t* name, DWORD& out);
    void GetItemValue(const wchar_t* name, DWORD& out, DWORD defaultValue);
    void GetItemValue(const wchar_t* name, bool& out);
    void GetItemValue(const wchar_t* name, ULONGLONG& out);
    void GetItemValue(const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue, std::wstring& out);
    void GetItemValue(const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue, DWORD& out);
    void GetItemValue(const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue, bool& out);

    // --- Creating or replacing children ---
    void SetItem(const wchar_t* name, XmlFileItem& item);
    void AddOrReplaceItem(const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue, XmlFileItem& item);
    void SetItemValue(const wchar_t* name, const wchar_t* value);
    void SetItemValue(const wchar_t* name, DWORD value);
    void SetItemValue(const wchar_t* name, bool value);
    void SetItemValue(const wchar_t* name, ULONGLONG value);

private:
    // Element names compared code unit by code unit.
    using ChildCache = std::map<std::u16string, xercesc::DOMElement*>;

    // Reports error -40 for an item without element, document or file; `where` names the operation.
    void CheckItem(const wchar_t* where) const;
    std::wstring FullNameForMessage() const;
    void DropCache();
    template <typename T>
    void SetItemValueOf(const wchar_t* name, T value);
    void MakeChild(XmlFileItem& parent, const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue,
                   unsigned flags);

    xercesc::DOMElement* element_ = nullptr;
    std::unique_ptr<ChildCache> cache_;
    unsigned long cacheStamp_ = 0;
    xercesc::DOMElement* runStart_ = nullptr;
    xercesc::DOMElement* nextElement_ = nullptr;
    XmlFile* file_ = nullptr;
};

}  // namespace KovoToolbox
