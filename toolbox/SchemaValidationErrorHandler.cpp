// Parse problems reported by the XML library, turned into debug-log lines or toolbox errors.
#include "toolbox/SchemaValidationErrorHandler.h"

#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/XmlText.h"

#include <xercesc/sax/SAXParseException.hpp>

#include <string>

namespace KovoToolbox {
namespace {

[[noreturn]] void RaiseParseError(const wchar_t* where, const xercesc::SAXParseException& exception)
{
    const std::wstring message = FromXmlText(exception.getMessage());
    // Both context objects are named locals, so they are still alive when the error is raised;
    // message is declared before them and outlives the pointer given to text.
    ErrorContextMessage line(L"%s: Error at line %u:", where, static_cast<unsigned>(exception.getLineNumber()));
    ErrorContextMessage text(L"%s", message.c_str());
    KovoOutput::RaiseError(ErrorToolOrLibrary);
    // A raise returns only when a report was under way already; the parse must still end.
    throw KovoOutput::PrivateException();
}

}  // namespace

void SchemaValidationErrorHandler::warning(const xercesc::SAXParseException& exception)
{
    KovoOutput::DebugPrint(L"%s", L"**************");
    KovoOutput::DebugPrint(L"%s", L"*** Warning:");
    KovoOutput::DebugPrint(L"%s: Warning at line %u:", L"KovoToolbox::SchemaValidationErrorHandler::warning",
                           static_cast<unsigned>(exception.getLineNumber()));
    // The parser's text is passed as an argument, not as the format, so a percent sign in it is
    // printed as it stands.
    KovoOutput::DebugPrint(L"%s", FromXmlText(exception.getMessage()).c_str());
    KovoOutput::DebugPrint(L"%s", L"*** End Warning");
    KovoOutput::DebugPrint(L"%s", L"**************");
}

// Xerces treats a validation error as recoverable and would parse on if this returned; leaving by
// exception makes the first one final.
void SchemaValidationErrorHandler::error(const xercesc::SAXParseException& exception)
{
    RaiseParseError(L"KovoToolbox::SchemaValidationErrorHandler::error", exception);
}

void SchemaValidationErrorHandler::fatalError(const xercesc::SAXParseException& exception)
{
    RaiseParseError(L"KovoToolbox::SchemaValidationErrorHandler::fatalError", exception);
}

// The handler keeps no count or flag between parses, so nothing needs clearing; the base class
// declares this pure virtual.
void SchemaValidationErrorHandler::resetErrors()
{
}

}  // namespace KovoToolbox
