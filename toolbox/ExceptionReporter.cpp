// Registration of a translation function with the logging channel.
#include "toolbox/ExceptionReporter.h"

namespace KovoToolbox {

ExceptionReporter::ExceptionReporter(ExceptionHandler function)
    : function_(function), registered_(KovoOutput::RegisterHandler(function))
{
}

ExceptionReporter::~ExceptionReporter()
{
    // The channel keeps the entry while an exception propagates, so it can still translate that exception.
    if (registered_)
        KovoOutput::UnregisterHandler(function_);
}

}  // namespace KovoToolbox
