// A translation function registered with the logging channel for the lifetime of the object, so that the
// channel can turn exceptions of a library into toolbox error reports.
#pragma once

#include "toolbox/KovoOutput.h"

namespace KovoToolbox {

class ExceptionReporter {
public:
    explicit ExceptionReporter(ExceptionHandler function);
    virtual ~ExceptionReporter();
    ExceptionReporter(const ExceptionReporter&) = delete;
    ExceptionReporter& operator=(const ExceptionReporter&) = delete;

    bool IsRegistered() const { return registered_; }

private:
    ExceptionHandler function_;
    bool registered_;
};

}  // namespace KovoToolbox
