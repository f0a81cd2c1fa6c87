// Translation of the XML library's exceptions into toolbox error reports.
#include "toolbox/XercesExceptionReporter.h"

#include "toolbox/ErrorContextMessage.h"
#include "toolbox/XmlInitialization.h"
#include "toolbox/XmlText.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/XMLException.hpp>

#include <string>

namespace KovoToolbox {
namespace {

const char* const domCodeNames[] = {
    "unrecognized error code", "INDEX_SIZE_ERR", "DOMSTRING_SIZE_ERR", "HIERARCHY_REQUEST_ERR",
    "WRONG_DOCUMENT_ERR", "INVALID_CHARACTER_ERR", "NO_DATA_ALLOWED_ERR", "NO_MODIFICATION_ALLOWED_ERR",
    "NOT_FOUND_ERR", "NOT_SUPPORTED_ERR", "INUSE_ATTRIBUTE_ERR", "INVALID_STATE_ERR", "SYNTAX_ERR",
    "INVALID_MODIFICATION_ERR", "NAMESPACE_ERR", "INVALID_ACCESS_ERR", "VALIDATION_ERR"};

}  // namespace

const char* DomExceptionCodeName(int code)
{
    if (code < 0 || code >= static_cast<int>(sizeof domCodeNames / sizeof domCodeNames[0]))
        return domCodeNames[0];
    return domCodeNames[code];
}

XercesExceptionReporter::XercesExceptionReporter() : ExceptionReporter(ReportXercesException)
{
    // A failed start-up unregisters again through the base's destructor.
    InitializeXml();
}

// The reference is dropped on every way out, an unwinding error included: the count stays right however many
// reporters an error leaves, and the library itself stays up until that error is handled.
XercesExceptionReporter::~XercesExceptionReporter()
{
    UninitializeXml();
}

void XercesExceptionReporter::ReportXercesException()
{
    const wchar_t* const where = L"KovoToolbox::XercesExceptionReporter::ReportXercesException";
    try {
        throw;
    } catch (const xercesc::XMLException& error) {
        const std::wstring message = FromXmlText(error.getMessage());
        ErrorContextMessage line(L"%s: Error at line %u:", where, static_cast<unsigned>(error.getSrcLine()));
        ErrorContextMessage text(L"%s", message.c_str());
        KovoOutput::RaiseError(ErrorToolOrLibrary);
    } catch (const xercesc::DOMException& error) {
        const std::wstring message = FromXmlText(error.getMessage());
        ErrorContextMessage line(L"%s: Xerces DomException code %d (%hs)", where, static_cast<int>(error.code),
                                 DomExceptionCodeName(error.code));
        if (!message.empty())
            KovoOutput::ReportError(ErrorToolOrLibrary, L"%s", message.c_str());
        KovoOutput::RaiseError(ErrorToolOrLibrary);
    }
}

}  // namespace KovoToolbox
