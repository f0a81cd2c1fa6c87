// Item basics, child items and lookup through the child cache; typed values are in XmlFileItemValues.cpp.
#include "toolbox/XmlFileItem.h"

#include "platform/win32/case_compare.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/XercesExceptionReporter.h"
#include "toolbox/XmlFile.h"
#include "toolbox/XmlText.h"
#include "toolbox/XmlTreeWalk.h"

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMComment.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLChar.hpp>

namespace KovoToolbox {
namespace {

// Gives access to one element of the tree through items, light handles that point at an element
// and its file and own neither. Methods that change the tree first make sure the item has an
// element, drop its child cache and raise the file's change count, then call the DOM. Lookups go
// through GetItems, which uses a cache of the element's children by tag name and rebuilds it when
// the file's count has moved on. GetItems also remembers where the last run of equal names began
// and ended, so children read in document order are found without a search. An
// XercesExceptionReporter in scope translates the library's exceptions.
xercesc::DOMElement* NextSiblingElement(xercesc::DOMNode* node)
{
    for (xercesc::DOMNode* next = node->getNextSibling(); next; next = next->getNextSibling())
        if (next->getNodeType() == xercesc::DOMNode::ELEMENT_NODE)
            return static_cast<xercesc::DOMElement*>(next);
    return nullptr;
}

// The comparison is exact, case included, and covers the whole tag name with any prefix.
bool HasTagName(const xercesc::DOMElement* element, const std::u16string& name)
{
    const XMLCh* tag = element->getTagName();
    return tag && name == tag;
}

}  // namespace

XmlFileItem::XmlFileItem() = default;

// Only the two pointers are copied: both items then stand for the same element, and the copy
// builds its own child cache when it first needs one.
XmlFileItem::XmlFileItem(const XmlFileItem& other) : element_(other.element_), file_(other.file_) {}

XmlFileItem& XmlFileItem::operator=(const XmlFileItem& other)
{
    if (this != &other) {
        // The cache describes the children of the old element, so it goes before the pointers
        // change.
        Release();
        element_ = other.element_;
        file_ = other.file_;
    }
    return *this;
}

XmlFileItem::~XmlFileItem()
{
    Release();
}

XmlFileItem::XmlFileItem(XmlFileItem& parent, const wchar_t* name, unsigned flags)
{
    MakeChild(parent, name, nullptr, nullptr, flags);
}

XmlFileItem::XmlFileItem(XmlFileItem& parent, const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue,
                         unsigned flags)
{
    MakeChild(parent, name, attrName, attrValue, flags);
}

// Shared by both constructors; a null attrName means that the name alone decides a match. With
// both flags set, ReuseExisting wins whenever a match exists. With either flag the lookup reports
// an error if the parent has no element, while a plain add gives the parent one.
void XmlFileItem::MakeChild(XmlFileItem& parent, const wchar_t* name, const wchar_t* attrName,
                            const wchar_t* attrValue, unsigned flags)
{
    const wchar_t* const where = L"KovoToolbox::XmlFileItem::XmlFileItem";
    file_ = parent.file_;
    auto findExisting = [&](XmlFileItem& found) {
        return attrName ? parent.FindItemWithAttribute(name, attrName, attrValue, found) : parent.FindItem(name, found);
    };
    if (flags & ReuseExisting) {
        XmlFileItem found;
        if (findExisting(found)) {
            // The item now stands for the element already in the tree; nothing is created or
            // added.
            element_ = found.element_;
            return;
        }
    }
    if (!file_ || !file_->GetDocument())
        KovoOutput::ReportError(ErrorInternal, L"%s failed because item does not have an XML document", where);
    {
        XercesExceptionReporter reporter;
        element_ = file_->GetDocument()->createElement(ToXmlText(name ? name : L"").c_str());
    }
    if (!element_)
        KovoOutput::ReportError(ErrorInternal, L"%s: XmlDocumentPtr::createElement failed on input '%ws'", where, name);
    // The attribute is set before the element is attached, so the child enters the tree complete.
    if (attrName)
        SetAttribute(attrName, attrValue);
    // The new element is not yet in the tree, so this search can find only an older child and not
    // the new one.
    XmlFileItem existing;
    if ((flags & ReplaceExisting) && findExisting(existing))
        parent.ReplaceItem(existing, *this);
    else
        parent.AddItem(*this);
}

XmlFile* XmlFileItem::GetFile() const
{
    if (!file_)
        KovoOutput::ReportError(ErrorInternal, L"%s failed because item does not have a file",
                                L"KovoToolbox::XmlFileItem::GetFile");
    return file_;
}

// Points the item at another element, or at none for null. The file pointer is left alone, so
// callers that move an item to another file set it themselves. The previous element stays in its
// document.
void XmlFileItem::SetElement(xercesc::DOMElement* element)
{
    Release();
    element_ = element;
}

// Drops the cached children and the two positions among them, but keeps the element and file
// pointers. It is called from the destructor, so errors are handled here and an abort is requested
// again rather than thrown.
void XmlFileItem::Release()
{
    try {
        cache_.reset();
    } catch (...) {
        if (KovoOutput::HandleCurrentException() == ErrorAbortRequested)
            KovoOutput::RequestAbort();
    }
    runStart_ = nullptr;
    nextElement_ = nullptr;
}

// Used before a change to the tree: the two positions may point at an element that is about to be
// removed. Unlike Release it lets an error pass to the caller.
void XmlFileItem::DropCache()
{
    cache_.reset();
    runStart_ = nullptr;
    nextElement_ = nullptr;
}

// Gives an item without an element a new one named XmlFileItem, so that a default-constructed item
// can be filled before it is added. The element belongs to the document but stays outside the tree
// until AddItem or a similar call attaches it. The item needs its file first.
void XmlFileItem::InitializeXmlElement()
{
    if (element_)
        return;
    const wchar_t* const where = L"KovoToolbox::XmlFileItem::InitializeXmlElement";
    xercesc::DOMDocument* document = file_ ? file_->GetDocument() : nullptr;
    if (!document)
        KovoOutput::ReportError(ErrorInternal, L"%s failed because item does not have an XML document", where);
    {
        XercesExceptionReporter reporter;
        element_ = document->createElement(u"XmlFileItem");
    }
    if (!element_)
        KovoOutput::ReportError(ErrorInternal, L"%s: XmlDocumentPtr::createElement failed on input '%ws'", where,
                                L"XmlFileItem");
}

// The element is tested first because the full name in the second message is built from it. A
// missing file is reported by GetFile.
void XmlFileItem::CheckItem(const wchar_t* where) const
{
    if (!element_)
        KovoOutput::ReportError(ErrorInternal, L"%s failed because item does not have an XML element. Item='%s'", where,
                                L"");
    if (!GetFile()->GetDocument())
        KovoOutput::ReportError(ErrorInternal, L"%s failed because item does not have an XML document. Item='%s'",
                                where, FullNameForMessage().c_str());
}

std::wstring XmlFileItem::FullNameForMessage() const
{
    std::wstring name;
    if (element_)
        GetFullName(name);
    return name;
}

// Walks up from the element and puts each parent's name in front, stopping at the document node.
// For an element b inside a under the root XmlFile, the text grows from "b" to "a.b" to
// "XmlFile.a.b". It does not call CheckItem, which itself uses this name in its message.
void XmlFileItem::GetFullName(std::wstring& out) const
{
    XercesExceptionReporter reporter;
    out.clear();
    for (const xercesc::DOMNode* node = element_; node && node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE;
         node = node->getParentNode()) {
        const std::wstring own = FromXmlText(static_cast<const xercesc::DOMElement*>(node)->getTagName());
        out = out.empty() ? own : own + L"." + out;
    }
}

void XmlFileItem::GetName(std::wstring& out) const
{
    CheckItem(L"KovoToolbox::XmlFileItem::GetName");
    XercesExceptionReporter reporter;
    out = FromXmlText(element_->getTagName());
}

bool XmlFileItem::HasThisName(const wchar_t* name) const
{
    CheckItem(L"KovoToolbox::XmlFileItem::HasThisName");
    XercesExceptionReporter reporter;
    return HasTagName(element_, ToXmlText(name ? name : L""));
}

std::wstring XmlFileItem::GetRawValue() const
{
    CheckItem(L"KovoToolbox::XmlFileItem::GetRawValue");
    XercesExceptionReporter reporter;
    // The library's own text content recurses once per level.
    return FromXmlText(XmlTextContent(element_).c_str());
}

// Null means that the attribute is absent, which callers can tell from an empty value. The text
// belongs to the document, so it must not be freed, and has to be copied if it is needed after the
// attribute changes.
const XMLCh* XmlFileItem::GetAttributeStringPtr(const wchar_t* name) const
{
    CheckItem(L"KovoToolbox::XmlFileItem::GetAttributeStringPtr");
    XercesExceptionReporter reporter;
    const xercesc::DOMAttr* attribute = element_->getAttributeNode(ToXmlText(name ? name : L"").c_str());
    return attribute ? attribute->getValue() : nullptr;
}

// An item without an element gets one first, so naming a new item is enough to create it. A name
// such as "1a" is refused, since an XML name cannot start with a digit, and the element then keeps
// its old name.
void XmlFileItem::SetName(const wchar_t* name)
{
    InitializeXmlElement();
    CheckItem(L"KovoToolbox::XmlFileItem::SetName");
    XercesExceptionReporter reporter;
    DropCache();
    const std::u16string newName = ToXmlText(name ? name : L"");
    // The library renames without checking the name, and a bad one would make the saved file unreadable.
    if (!xercesc::XMLChar1_0::isValidName(newName.c_str()))
        throw xercesc::DOMException(xercesc::DOMException::INVALID_CHARACTER_ERR, 0,
                                    xercesc::XMLPlatformUtils::fgMemoryManager);
    // Parents cache their children by tag name, so a rename makes their caches stale just as an
    // added child does.
    file_->NoteStructureChange();
    xercesc::DOMNode* renamed = file_->GetDocument()->renameNode(element_, nullptr, newName.c_str());
    // The library may answer a rename with a different node, so the item has to follow the
    // returned one.
    element_ = static_cast<xercesc::DOMElement*>(renamed);
}

// Appends the child after the existing ones. An element that already has a place in the tree is
// moved, not copied, as the DOM does for each insertion.
void XmlFileItem::AddItem(XmlFileItem& child)
{
    const wchar_t* const where = L"KovoToolbox::XmlFileItem::AddItem";
    InitializeXmlElement();
    CheckItem(where);
    XercesExceptionReporter reporter;
    DropCache();
    // Comes before InitializeXmlElement, so that an empty child gets its element from this file's
    // document; the DOM refuses an element made by another one.
    child.file_ = file_;
    child.InitializeXmlElement();
    child.CheckItem(where);
    // Counted before the DOM call: if that call fails, the only cost is that caches are rebuilt
    // once.
    file_->NoteStructureChange();
    element_->appendChild(child.element_);
}

void XmlFileItem::AddBeforeExistingItem(const XmlFileItem& existing, XmlFileItem& child)
{
    const wchar_t* const where = L"KovoToolbox::XmlFileItem::AddBeforeExistingItem";
    InitializeXmlElement();
    CheckItem(where);
    existing.CheckItem(where);
    XercesExceptionReporter reporter;
    DropCache();
    child.file_ = file_;
    child.InitializeXmlElement();
    child.CheckItem(where);
    file_->NoteStructureChange();
    // The existing item must be a direct child of this element; otherwise the DOM throws and the
    // reporter turns that into an error.
    element_->insertBefore(child.element_, existing.element_);
}

// Puts the replacement in the place of old and frees old's element. The old item is const and
// keeps its pointer, so the caller must not use it afterwards unless it is pointed at another
// element.
void XmlFileItem::ReplaceItem(const XmlFileItem& old, XmlFileItem& replacement)
{
    const wchar_t* const where = L"KovoToolbox::XmlFileItem::ReplaceItem";
    InitializeXmlElement();
    CheckItem(where);
    old.CheckItem(where);
    XercesExceptionReporter reporter;
    DropCache();
    replacement.file_ = file_;
    replacement.InitializeXmlElement();
    replacement.CheckItem(where);
    // Both items may stand for the same element, as when SetItem is given an item that is already
    // a child. Going on would release the element that is meant to stay.
    if (replacement.element_ == old.element_)
        return;
    file_->NoteStructureChange();
    element_->replaceChild(replacement.element_, old.element_)->release();
}

void XmlFileItem::RemoveItem(XmlFileItem& item)
{
    const wchar_t* const where = L"KovoToolbox::XmlFileItem::RemoveItem";
    InitializeXmlElement();
    CheckItem(where);
    item.CheckItem(where);
    DropCache();
    file_->NoteStructureChange();
    // removeChild only detaches the element and hands it back; release then frees it and
    // everything below it.
    element_->removeChild(item.element_)->release();
    // Clears the pointer to the freed element, so later use of this item is caught by CheckItem.
    // Copies of the item are not cleared.
    item.SetElement(nullptr);
}

// A missing name is not an error and changes nothing. Two adjacent children of that name are
// reported by FindItem, and neither is removed.
void XmlFileItem::RemoveItem(const wchar_t* name)
{
    XmlFileItem found;
    if (FindItem(name, found))
        RemoveItem(found);
}

void XmlFileItem::AddComment(const wchar_t* text, const XmlFileItem* before)
{
    const wchar_t* const where = L"KovoToolbox::XmlFileItem::AddComment";
    InitializeXmlElement();
    CheckItem(where);
    if (before)
        before->CheckItem(where);
    XercesExceptionReporter reporter;
    DropCache();
    xercesc::DOMComment* comment = file_->GetDocument()->createComment(ToXmlText(text ? text : L"").c_str());
    // A null reference node makes insertBefore append at the end. The change count stays as it is,
    // because the caches hold elements only and a comment does not alter them.
    element_->insertBefore(comment, before ? before->element_ : nullptr);
}

void XmlFileItem::CacheElements()
{
    CheckItem(L"KovoToolbox::XmlFileItem::CacheElements");
    // A change made through another item on the same element leaves this cache stale; the stamp notices it.
    if (cache_ && cacheStamp_ == file_->StructureChanges())
        return;
    // The non-throwing form of new returns null on failure, which the test below depends on.
    cache_.reset(new (std::nothrow) ChildCache);
    if (!cache_)
        KovoOutput::ReportError(ErrorRuntimeLibrary, L"%s failed because operator new returned NULL",
                                L"KovoToolbox::XmlFileItem::CacheElements");
    // If the stamp is 5 and another item then adds a child, the file's count becomes 6 and the
    // next call rebuilds this cache.
    cacheStamp_ = file_->StructureChanges();
    runStart_ = nullptr;
    nextElement_ = nullptr;
    XercesExceptionReporter reporter;
    for (xercesc::DOMNode* node = element_->getFirstChild(); node; node = node->getNextSibling()) {
        if (node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE)
            continue;
        auto* element = static_cast<xercesc::DOMElement*>(node);
        // The first child element becomes the expected next one, so reading from the start needs
        // no lookup.
        if (!nextElement_)
            nextElement_ = element;
        const XMLCh* tag = element->getTagName();
        cache_->emplace(std::u16string(tag ? tag : u""), element);
    }
}

// Collects one run: child elements of the wanted name that follow each other, with text and
// comments between them ignored. For children a, a, b, asking for "a" gives two items and leaves
// nextElement_ at b, so asking for "b" next starts there directly. A limit of 0 or less is not
// checked. The previous content of out is discarded, and the number found is returned.
int XmlFileItem::GetItems(const wchar_t* name, std::vector<XmlFileItem>& out, int atLeast, int atMost)
{
    const wchar_t* const where = L"KovoToolbox::XmlFileItem::GetItems";
    CheckItem(where);
    XercesExceptionReporter reporter;
    out.clear();
    CacheElements();
    const std::u16string wanted = ToXmlText(name ? name : L"");
    // The element after the last run is tried first, then the start of that run, so that asking
    // twice for the same name gives the same items; the cache is searched last. With no match,
    // start stays null and the loop is skipped.
    xercesc::DOMElement* start = nullptr;
    if (nextElement_ && HasTagName(nextElement_, wanted))
        start = nextElement_;
    else if (runStart_ && HasTagName(runStart_, wanted))
        start = runStart_;
    else if (auto it = cache_->find(wanted); it != cache_->end())
        start = it->second;
    runStart_ = start;
    auto reportCount = [&]() {
        const std::wstring fullName = FullNameForMessage();
        ErrorContextMessage context(L"%s failed because wrong number of items found. Element='%s' ItemName='%ws'",
                                    where, fullName.c_str(), name);
        KovoOutput::ReportError(ErrorInternal, L"          NumItems=%d MinSize=%d MaxSize=%d",
                                static_cast<int>(out.size()), atLeast, atMost);
    };
    for (xercesc::DOMElement* element = start; element;) {
        XmlFileItem item;
        item.element_ = element;
        item.file_ = file_;
        out.push_back(item);
        // Tested as items are added, so an overlong run ends at the first excess item: with atMost
        // 1 and five matches, the message says NumItems=2.
        if (atMost > 0 && static_cast<int>(out.size()) > atMost)
            reportCount();
        // After the last match this holds the element that ended the run, or null at the end of
        // the children.
        nextElement_ = NextSiblingElement(element);
        element = nextElement_ && HasTagName(nextElement_, wanted) ? nextElement_ : nullptr;
    }
    // The lower limit can be judged only once the run is complete.
    if (atLeast > 0 && static_cast<int>(out.size()) < atLeast)
        reportCount();
    return static_cast<int>(out.size());
}

void XmlFileItem::GetItem(const wchar_t* name, XmlFileItem& out)
{
    std::vector<XmlFileItem> items;
    // Limits of 1 and 1 make both a missing and a second adjacent item an error, so front below
    // has an element to return.
    GetItems(name, items, 1, 1);
    out = items.front();
}

// Absence is a normal result and leaves out unchanged, but a second adjacent item of the same name
// is reported as an error.
bool XmlFileItem::FindItem(const wchar_t* name, XmlFileItem& out)
{
    std::vector<XmlFileItem> items;
    if (GetItems(name, items, 0, 1) == 0)
        return false;
    out = items.front();
    return true;
}

bool XmlFileItem::FindItemWithAttribute(const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue,
                                        XmlFileItem& out)
{
    std::vector<XmlFileItem> items;
    // No limits apply here, since several items of one name are expected and the attribute tells
    // them apart.
    GetItems(name, items, 0, -1);
    for (const XmlFileItem& item : items) {
        const XMLCh* value = item.GetAttributeStringPtr(attrName);
        // The value is compared without regard to case, so "Debug" finds "DEBUG"; the first match
        // wins. A null attrValue matches an attribute that is present but empty, while an item
        // lacking the attribute does not match.
        if (value && _wcsicmp(FromXmlText(value).c_str(), attrValue ? attrValue : L"") == 0) {
            out.SetElement(item.element_);
            // SetElement leaves the file pointer as it was, so it is set here as well.
            out.file_ = file_;
            return true;
        }
    }
    return false;
}

// The strict form of FindItemWithAttribute: finding nothing is an error here instead of a false
// result.
void XmlFileItem::GetItem(const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue, XmlFileItem& out)
{
    if (!FindItemWithAttribute(name, attrName, attrValue, out))
        KovoOutput::ReportError(ErrorInternal,
                                L"%s failed because the item/attribute combo could not be found. Element='%s' "
                                L"ItemName='%ws' Attribute='%ws' AttributeVal='%s'",
                                L"KovoToolbox::XmlFileItem::GetItem", FullNameForMessage().c_str(), name, attrName,
                                attrValue);
}

void XmlFileItem::SetItem(const wchar_t* name, XmlFileItem& item)
{
    // SetName may have to create the item's element, and it takes the document from this file.
    item.file_ = file_;
    item.SetName(name);
    XmlFileItem found;
    // The search comes after the rename, so an item that is already a child can find itself;
    // ReplaceItem then leaves the tree as it is.
    if (FindItem(name, found))
        ReplaceItem(found, item);
    else
        AddItem(item);
}

// Like SetItem, but the name and the attribute value together pick the child to replace, so
// siblings of the same name with other values stay. The item is given both before the search and
// so carries them whether it is added or replaces another.
void XmlFileItem::AddOrReplaceItem(const wchar_t* name, const wchar_t* attrName, const wchar_t* attrValue,
                                   XmlFileItem& item)
{
    item.file_ = file_;
    item.SetName(name);
    item.SetAttribute(attrName, attrValue);
    XmlFileItem found;
    if (FindItemWithAttribute(name, attrName, attrValue, found))
        ReplaceItem(found, item);
    else
        AddItem(item);
}

}  // namespace KovoToolbox
