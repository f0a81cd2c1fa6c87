// The toolbox's XML file: one DOM document held in memory, loaded from and saved to a file as a whole; all
// reading and writing goes through its root item.
#pragma once

#include "toolbox/XmlFileItem.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMImplementation;
XERCES_CPP_NAMESPACE_END

namespace KovoToolbox {

class XmlFile {
public:
    // An empty document whose root element is "XmlFile". Holds a reference on the XML library until Close.
    XmlFile();
    ~XmlFile();
    XmlFile(const XmlFile&) = delete;
    XmlFile& operator=(const XmlFile&) = delete;

    void InitializeXmlMembers();
    // Replaces the document by the file's; on failure the current document stays.
    void Load(const wchar_t* path, const wchar_t* schemaPath = nullptr, bool useNamespace = true);
    // The whole document as UTF-16 (or `encoding`) with a byte-order mark, pretty printed, CR LF line ends.
    // The file is replaced whole: a failed save leaves the previous file as it was and no scratch file. A
    // document nested deeper than a load accepts is refused.
    void Save(const wchar_t* path, const wchar_t* encoding = L"UTF-16");
    void SetDocument(xercesc::DOMDocument* document);
    xercesc::DOMDocument* GetDocument() const { return document_; }
    // What destruction does; never passes an error on. Afterwards the object holds nothing.
    void Close();

    // Counts changes of the element tree made through any item, so that child caches can tell they are stale.
    void NoteStructureChange() { ++structureChanges_; }
    unsigned long StructureChanges() const { return structureChanges_; }

    XmlFileItem root;

private:
    xercesc::DOMDocument* document_ = nullptr;
    xercesc::DOMImplementation* implementation_ = nullptr;
    bool holdsLibrary_ = false;
    unsigned long structureChanges_ = 0;
};

}  // namespace KovoToolbox
