// The document's life (creation, load, close) and its save through the library's serializer.
#include "toolbox/XmlFile.h"

#include "platform/win32/host_path.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/ReplacedFilesHeld.h"
#include "toolbox/XercesExceptionReporter.h"
#include "toolbox/XmlInitialization.h"
#include "toolbox/XmlReader.h"
#include "toolbox/XmlText.h"
#include "toolbox/XmlTreeWalk.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/framework/LocalFileFormatTarget.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace KovoToolbox {
namespace {

// Releases a serializer or output object of the library on every way out.
template <typename T>
struct Released {
    // May be null when the library could not create the object; the destructor then does nothing.
    T* object;
    ~Released()
    {
        if (object)
            object->release();
    }
};

}  // namespace

// The root learns its file first, because its items reach the document through that pointer. The
// library reference is recorded as held only once InitializeXml has succeeded, so Close gives back
// exactly what was taken.
XmlFile::XmlFile()
{
    root.SetFile(this);
    InitializeXml();
    holdsLibrary_ = true;
    try {
        InitializeXmlMembers();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the document and the library
        // reference are given back here.
        Close();
        throw;
    }
}

XmlFile::~XmlFile()
{
    Close();
}

// Builds the empty document that a new file starts with. Calling it on a file that already has a
// document replaces that document through SetDocument.
void XmlFile::InitializeXmlMembers()
{
    const wchar_t* const where = L"KovoToolbox::XmlFile::InitializeXmlMembers";
    XercesExceptionReporter reporter;
    // Save casts this implementation to its load/save interface, so it has to be one that offers
    // the "LS" feature.
    implementation_ = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    if (!implementation_)
        KovoOutput::ReportError(ErrorInternal, L"%s: DOMImplementationRegistry::getDOMImplementation failed on input '%ws'",
                                where, L"LS");
    // Without a root name the library makes a document with no root element, which is why one is
    // created and appended below.
    xercesc::DOMDocument* document =
        implementation_->createDocument(nullptr, nullptr, nullptr, xercesc::XMLPlatformUtils::fgMemoryManager);
    if (!document)
        KovoOutput::ReportError(ErrorInternal, L"%s: XmlImplementationPtr::createDocument failed", where);
    // Handing the document over before the next steps makes this object its owner, so a failure
    // below still lets Close release it.
    SetDocument(document);
    xercesc::DOMElement* element = document->createElement(u"XmlFile");
    if (!element)
        KovoOutput::ReportError(ErrorInternal, L"%s: XmlDocumentPtr::createElement failed on element name '%ws'.", where,
                                L"XmlFile");
    document->appendChild(element);
    root.SetElement(element);
}

void XmlFile::Load(const wchar_t* path, const wchar_t* schemaPath, bool useNamespace)
{
    XmlReader reader(schemaPath, useNamespace);
    reader.Load(*this, path);
}

// Takes ownership of the document and releases the previous one; passing the current document
// changes nothing, and null leaves the file without one. The root item is only detached here, so
// the caller sets it to the new root element afterwards, as InitializeXmlMembers does.
void XmlFile::SetDocument(xercesc::DOMDocument* document)
{
    if (document_ && document_ != document) {
        // Items on the old document's elements are left dangling; the root follows the new document's.
        root.SetElement(nullptr);
        // Releasing a document frees its elements, so the root had to let go of its element and
        // child cache first.
        document_->release();
    }
    document_ = document;
}

// Checks the document, serializes it into a temporary file and renames that over the target. Until
// the rename the target is untouched, and each failure before it removes the temporary file. A
// null or empty encoding means UTF-16.
void XmlFile::Save(const wchar_t* path, const wchar_t* encoding)
{
    const std::wstring pathText = path ? path : L"";
    ErrorContextMessage userContext(9311u, pathText.c_str());
    ErrorContextMessage context(L"%s failed.", L"KovoToolbox::XmlFile::Save");
    const std::u16string encodingText = ToXmlText(encoding && *encoding ? encoding : L"UTF-16");
    XercesExceptionReporter reporter;
    // Both pointers are null after Close, so saving a closed file ends here.
    if (!implementation_ || !document_)
        KovoOutput::ReportError(ErrorInternal, L"%s failed because item does not have an XML document",
                                L"KovoToolbox::XmlFile::Save");
    // The library's writer descends the tree by recursion: a document deeper than a load accepts is refused
    // before anything is written.
    if (XmlElementDepth(document_->getDocumentElement()) > kXmlMaxDepth)
        KovoOutput::ReportError(ErrorToolOrLibrary, L"             elements are nested deeper than %u levels",
                                static_cast<unsigned>(kXmlMaxDepth));
    Released<xercesc::DOMLSSerializer> writer{
        static_cast<xercesc::DOMImplementationLS*>(implementation_)->createLSSerializer(
            xercesc::XMLPlatformUtils::fgMemoryManager)};
    if (!writer.object)
        KovoOutput::ReportError(ErrorInternal, L"             XmlImplementationPtr::createDOMWriter failed");
    xercesc::DOMConfiguration* config = writer.object->getDomConfig();
    config->setParameter(xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, true);
    config->setParameter(xercesc::XMLUni::fgDOMWRTBOM, true);
    writer.object->setNewLine(u"\r\n");
    Released<xercesc::DOMLSOutput> output{
        static_cast<xercesc::DOMImplementationLS*>(implementation_)->createLSOutput(
            xercesc::XMLPlatformUtils::fgMemoryManager)};
    output.object->setEncoding(encodingText.c_str());

    // The document goes to a temporary file beside the target, which then takes the target's place whole.
    const std::string hostPath = win32::ToHostPathForChange(pathText);
    // For a target a.xml and process 1234 this gives a.xml.~1234. Being in the same directory
    // keeps the rename within one file system, and the process number keeps two processes from
    // sharing a scratch file.
    const std::string temporary = hostPath + ".~" + std::to_string(::getpid());
    bool written = false;
    try {
        // Declared inside the try block so that its destructor flushes and closes the file before
        // the rename, and before the removal in the handler.
        xercesc::LocalFileFormatTarget target(temporary.c_str());
        output.object->setByteStream(&target);
        written = writer.object->write(document_, output.object);
        // The output object outlives the target, so it must not keep pointing at it.
        output.object->setByteStream(nullptr);
    } catch (...) {
        std::remove(temporary.c_str());
        throw;
    }
    // A serializer that gave up half way (an encoding it cannot write) must not replace the previous file.
    if (!written) {
        std::remove(temporary.c_str());
        KovoOutput::ReportError(ErrorToolOrLibrary, L"             DOMLSSerializer::write failed");
    }
    // The returned value has to go to LetGoOfReplacedFile on both the failing and the successful
    // path.
    const int replaced = HoldFileToReplace(hostPath.c_str());
    if (std::rename(temporary.c_str(), hostPath.c_str()) != 0) {
        // Saved at once, because the clean-up calls that follow may change errno.
        const int error = errno;
        LetGoOfReplacedFile(replaced);
        std::remove(temporary.c_str());
        KovoOutput::ReportRuntimeError(L"rename", error);
    }
    LetGoOfReplacedFile(replaced);
}

// Can be called again, as the destructor does after an explicit Close. The members are cleared
// before the document is released, so no second call can release it twice. The library reference
// goes last, since releasing the document still needs the library.
void XmlFile::Close()
{
    try {
        if (document_) {
            xercesc::DOMDocument* document = document_;
            document_ = nullptr;
            implementation_ = nullptr;
            root.SetElement(nullptr);
            document->release();
        }
        if (holdsLibrary_) {
            holdsLibrary_ = false;
            UninitializeXml();
        }
    } catch (...) {
        // The error stops here because the destructor must not throw; an abort is requested anew
        // so that it is not lost with it.
        if (KovoOutput::HandleCurrentException() == ErrorAbortRequested)
            KovoOutput::RequestAbort();
    }
    root.Release();
}

}  // namespace KovoToolbox
