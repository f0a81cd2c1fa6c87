// Holds a reference on the XML library and keeps the translation of its exceptions (XMLException,
// DOMException) into error -20 registered with the logging channel for the scope of an XML operation.
#pragma once

#include "toolbox/ExceptionReporter.h"

namespace KovoToolbox {

class XercesExceptionReporter : public ExceptionReporter {
public:
    XercesExceptionReporter();
    ~XercesExceptionReporter() override;

    // Called by the logging channel inside its handling of an exception of unknown type: rethrows the current
    // exception and raises error -20 for the library's kinds; any other kind leaves unchanged.
    static void ReportXercesException();
};

// The name of a DOM exception code ("unrecognized error code" outside 0-16).
const char* DomExceptionCodeName(int code);

}  // namespace KovoToolbox
