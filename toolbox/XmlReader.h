// Parses an XML file into a document for an XmlFile, optionally validating it against a schema file.
#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class ErrorHandler;
class XMLEntityResolver;
XERCES_CPP_NAMESPACE_END

namespace KovoToolbox {

class XmlBoundedParser;
class XmlFile;

class XmlReader {
public:
    // With a schema, every load validates against it; with useNamespace the schema is the one of the
    // namespace "ReZezuvadori", without it the one for elements in no namespace.
    XmlReader(const wchar_t* schemaPath, bool useNamespace);
    ~XmlReader();
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    // Parses the file at path and gives the document to file; on failure file keeps its document. A document
    // nested too deeply or expanding its entities too far is refused as a bad document (error -20).
    void Load(XmlFile& file, const wchar_t* path);

private:
    void Configure(bool useNamespace);

    XmlBoundedParser* parser_ = nullptr;
    xercesc::ErrorHandler* errorHandler_ = nullptr;
    xercesc::XMLEntityResolver* resolver_ = nullptr;
    std::wstring schemaPath_;
};

}  // namespace KovoToolbox
