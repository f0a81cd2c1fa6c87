// The error handler the toolbox's XML parser reports to: warnings go to the debug log, errors and fatal
// errors (a malformed file, a schema violation) end the parse with error -20.
#pragma once

#include <xercesc/sax/ErrorHandler.hpp>

namespace KovoToolbox {

class SchemaValidationErrorHandler : public xercesc::ErrorHandler {
public:
    ~SchemaValidationErrorHandler() override = default;
    void warning(const xercesc::SAXParseException& exception) override;
    void error(const xercesc::SAXParseException& exception) override;
    void fatalError(const xercesc::SAXParseException& exception) override;
    void resetErrors() override;
};

}  // namespace KovoToolbox
