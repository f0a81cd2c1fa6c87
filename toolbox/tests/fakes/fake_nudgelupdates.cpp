// A scripted update bootstrapper library: the exports of the maker's bootstrapper DLL, answering from the
// script named by FAKE_NUDGELUPDATES_SCRIPT.
#include "fake_script.h"

using namespace fake_script;
using WText = const wchar_t*;

#pragma GCC visibility push(default)
extern "C" {

// As with the other fake library, the shared handle is stored even when the scripted status
// reports a failure.
int NbOpen(WText application, WText version, WText product, WText productVersion, uint16_t language, void** handle)
{
    return OpenCall("NbOpen",
                    Join({Quote(application), Quote(version), Quote(product),
                          Quote(productVersion), Number(language), OutPointer(handle)}),
                    handle);
}

// The options stand between the language and the handle in the transcript, and replies for NbOpen
// are not used here.
int NbOpen2(WText application, WText version, WText product, WText productVersion, uint16_t language, uint32_t options,
            void** handle)
{
    return OpenCall("NbOpen2",
                    Join({Quote(application), Quote(version), Quote(product),
                          Quote(productVersion), Number(language), Number(options), OutPointer(handle)}),
                    handle);
}

int NbClose(void* handle) { return HandleCall("NbClose", handle); }

int PingServer(void* handle, uint32_t timeout)
{
    return StatusCall("PingServer", Join({HandleText(handle), Number(timeout)}));
}

// A quoted reply arrives as a newly allocated BSTR. The reply null gives a VARIANT of type VT_BSTR
// with a null pointer, and empty leaves the VARIANT as it was.
int NbGetPathToDll(void* handle, VARIANT* value)
{
    return TextCall("NbGetPathToDll", Join({HandleText(handle), VariantState(value)}), value);
}

// The language is recorded but does not select the text; the next scripted line does.
int NbGetErrorMessage(void* handle, uint16_t language, VARIANT* value)
{
    return TextCall("NbGetErrorMessage", Join({HandleText(handle), Number(language), VariantState(value)}), value);
}

int NbStartPhoneHomeUpdate(void* handle) { return HandleCall("NbStartPhoneHomeUpdate", handle); }
// Returns one scripted status per poll and repeats the last, so a script should end with the
// status that stops the caller's loop.
int NbCheckPhoneHomeUpdate(void* handle) { return HandleCall("NbCheckPhoneHomeUpdate", handle); }
int NbCancelPhoneHomeUpdate(void* handle) { return HandleCall("NbCancelPhoneHomeUpdate", handle); }

}  // extern "C"
#pragma GCC visibility pop
