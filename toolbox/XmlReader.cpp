// The parser set-up and the load of a file into a document. Files are opened here by their host path, so
// the library never has to make sense of a Windows path.
#include "toolbox/XmlReader.h"

#include "platform/win32/host_path.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/SchemaValidationErrorHandler.h"
#include "toolbox/TextUtilities.h"
#include "toolbox/XmlBoundedParser.h"
#include "toolbox/XercesExceptionReporter.h"
#include "toolbox/XmlFile.h"
#include "toolbox/XmlInitialization.h"
#include "toolbox/XmlText.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstdio>
#include <cwchar>

namespace KovoToolbox {
namespace {

class HostFileStream : public xercesc::BinInputStream {
public:
    explicit HostFileStream(std::FILE* file) : file_(file) {}
    ~HostFileStream() override { std::fclose(file_); }
    XMLFilePos curPos() const override { return position_; }
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override
    {
        const size_t count = std::fread(toFill, 1, maxToRead, file_);
        position_ += count;
        return count;
    }
    const XMLCh* getContentType() const override { return nullptr; }

private:
    std::FILE* file_;
    XMLFilePos position_ = 0;
};

// A file of the machine, named to the library by its Windows path.
class MachineFileSource : public xercesc::InputSource {
public:
    MachineFileSource(const std::wstring& path)
        : xercesc::InputSource(ToXmlText(path).c_str()), hostPath_(win32::ToHostPath(path))
    {
    }
    xercesc::BinInputStream* makeStream() const override
    {
        std::FILE* file = std::fopen(hostPath_.c_str(), "rb");
        return file ? new HostFileStream(file) : nullptr;
    }

private:
    std::string hostPath_;
};

// Only the configured schema is read from outside a document. External DTDs and entities, and other schemas a
// document names, could point at any file of the machine or at the network: they resolve to nothing.
class OwnSchemaOnly : public xercesc::XMLEntityResolver {
public:
    explicit OwnSchemaOnly(std::u16string schemaLocation) : schemaLocation_(std::move(schemaLocation)) {}
    xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier* resource) override
    {
        const XMLCh* systemId = resource->getSystemId();
        if (resource->getResourceIdentifierType() == xercesc::XMLResourceIdentifier::SchemaGrammar &&
            !schemaLocation_.empty() && systemId && schemaLocation_ == systemId)
            return nullptr;
        static const XMLByte nothing[1] = {0};
        return new xercesc::MemBufInputSource(nothing, 0, systemId ? systemId : u"", false);
    }

private:
    std::u16string schemaLocation_;
};

const XMLCh* const kSchemaNamespace = u"ReZezuvadori ";
const size_t kLocationBuffer = 1040;

// The schema's location: a file URL of its host path, escaped for a URL.
std::u16string SchemaLocation(const std::wstring& schemaPath)
{
    std::u16string hostPath = ToXmlText(win32::FromUtf8(win32::ToHostPath(schemaPath)));
    XMLCh* fixed = new XMLCh[hostPath.size() + 16];
    xercesc::XMLString::fixURI(hostPath.c_str(), fixed);
    const std::wstring uri = FromXmlText(fixed);
    delete[] fixed;
    std::wstring location(kLocationBuffer, L'\0');
    std::wcsncpy(location.data(), uri.c_str(), kLocationBuffer - 1);
    EscapePathForUrl(location.data());
    location.resize(std::wcslen(location.c_str()));
    return ToXmlText(location);
}

bool IsLayoutText(const xercesc::DOMNode* node)
{
    if (node->getNodeType() != xercesc::DOMNode::TEXT_NODE)
        return false;
    for (const XMLCh* c = node->getNodeValue(); c && *c; ++c)
        if (*c != u' ' && *c != u'\t' && *c != u'\r' && *c != u'\n')
            return false;
    return true;
}

bool HasChildElements(const xercesc::DOMNode* element)
{
    for (const xercesc::DOMNode* node = element->getFirstChild(); node; node = node->getNextSibling())
        if (node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE)
            return true;
    return false;
}

// Blank text between child elements is the layout of a pretty-printed file. The writer lays the document out
// afresh, so keeping it would add another layer of blank lines on every load and save of the same file.
// The walk is iterative: a deeply nested file must not exhaust the stack.
void DropLayoutText(xercesc::DOMElement* root)
{
    xercesc::DOMNode* element = root;
    while (element) {
        if (HasChildElements(element)) {
            for (xercesc::DOMNode* node = element->getFirstChild(); node;) {
                xercesc::DOMNode* next = node->getNextSibling();
                if (IsLayoutText(node))
                    element->removeChild(node)->release();
                node = next;
            }
        }
        // Next element in document order below the root.
        xercesc::DOMNode* next = nullptr;
        for (xercesc::DOMNode* child = element->getFirstChild(); child && !next; child = child->getNextSibling())
            if (child->getNodeType() == xercesc::DOMNode::ELEMENT_NODE)
                next = child;
        for (xercesc::DOMNode* up = element; !next && up && up != root; up = up->getParentNode())
            for (xercesc::DOMNode* sibling = up->getNextSibling(); sibling && !next; sibling = sibling->getNextSibling())
                if (sibling->getNodeType() == xercesc::DOMNode::ELEMENT_NODE)
                    next = sibling;
        element = next;
    }
}

}  // namespace

XmlReader::XmlReader(const wchar_t* schemaPath, bool useNamespace)
{
    InitializeXml();
    try {
        parser_ = new XmlBoundedParser;
        if (schemaPath)
            schemaPath_ = schemaPath;
        Configure(useNamespace);
    } catch (...) {
        delete parser_;
        parser_ = nullptr;
        delete errorHandler_;
        errorHandler_ = nullptr;
        delete resolver_;
        resolver_ = nullptr;
        UninitializeXml();
        throw;
    }
}

XmlReader::~XmlReader()
{
    try {
        delete parser_;
        parser_ = nullptr;
        delete errorHandler_;
        errorHandler_ = nullptr;
        delete resolver_;
        resolver_ = nullptr;
        UninitializeXml();
    } catch (...) {
        if (KovoOutput::HandleCurrentException() == ErrorAbortRequested)
            KovoOutput::RequestAbort();
    }
}

void XmlReader::Configure(bool useNamespace)
{
    if (!schemaPath_.empty()) {
        parser_->setValidationScheme(xercesc::XercesDOMParser::Val_Always);
        parser_->setDoSchema(true);
        parser_->setDoNamespaces(true);
        parser_->setValidationSchemaFullChecking(false);
        const std::u16string location = SchemaLocation(schemaPath_);
        resolver_ = new OwnSchemaOnly(location);
        if (useNamespace)
            parser_->setExternalSchemaLocation((std::u16string(kSchemaNamespace) + location).c_str());
        else
            parser_->setExternalNoNamespaceSchemaLocation(location.c_str());
    } else {
        parser_->setValidationScheme(xercesc::XercesDOMParser::Val_Never);
        parser_->setDoSchema(false);
        parser_->setDoNamespaces(false);
        parser_->setValidationSchemaFullChecking(false);
        resolver_ = new OwnSchemaOnly(u"");
    }
    parser_->setXMLEntityResolver(resolver_);
    parser_->setLoadExternalDTD(false);
    parser_->setCreateEntityReferenceNodes(false);
    parser_->setIncludeIgnorableWhitespace(false);
    parser_->setCreateCommentNodes(false);
    errorHandler_ = new SchemaValidationErrorHandler;
    parser_->setErrorHandler(errorHandler_);
}

void XmlReader::Load(XmlFile& file, const wchar_t* path)
{
    const std::wstring pathText = path ? path : L"";
    ErrorContextMessage userContext(9310u, pathText.c_str());
    ErrorContextMessage context(L"%s failed. SchemaPath='%s'", L"KovoToolbox::XmlReader::Load", schemaPath_.c_str());
    XercesExceptionReporter reporter;
    MachineFileSource source(pathText);
    parser_->ParseBounded(source);
    xercesc::DOMDocument* document = parser_->adoptDocument();
    if (!document)
        KovoOutput::ReportError(ErrorInternal, L"             XmlParser::adoptDocument failed");
    file.SetDocument(document);
    xercesc::DOMElement* rootElement = document->getDocumentElement();
    if (!rootElement)
        KovoOutput::ReportError(ErrorInternal, L"             XmlDocumentPtr::getDocumentElement failed");
    DropLayoutText(rootElement);
    file.root.SetElement(rootElement);
}

}  // namespace KovoToolbox
