// A scripted notification client library: the exports of the maker's notification DLL, answering from the
// script named by FAKE_NUDGEL_SCRIPT. Built without GetSuiteMessageCount when FAKE_WITHOUT_SUITE_COUNT is set.
#include "fake_script.h"

using namespace fake_script;

using WText = const wchar_t*;

#pragma GCC visibility push(default)
extern "C" {

// The arguments are rendered before OpenCall stores the handle, so the transcript tells only
// whether the caller passed a place for it. The handle is stored whatever status is scripted, even
// for a failing open.
int NbPhoneHomeOpen(WText application, WText version, WText product, WText productVersion, uint16_t language, void** handle)
{
    return OpenCall("NbPhoneHomeOpen", Join({Quote(application), Quote(version),
                                         Quote(product), Quote(productVersion),
                                         Number(language), OutPointer(handle)}),
                handle);
}

// Replies are looked up by the full export name, so lines scripted for NbPhoneHomeOpen do not
// serve this call. A script has to name the variant its caller uses.
int NbPhoneHomeOpen2(WText application, WText version, WText configuration, uint32_t number, WText product,
                     WText productVersion, uint16_t language, uint32_t options, void** handle)
{
    return OpenCall("NbPhoneHomeOpen2",
                Join({Quote(application), Quote(version), Quote(configuration),
                      Number(number), Quote(product), Quote(productVersion),
                      Number(language), Number(options), OutPointer(handle)}),
                handle);
}

// Releases nothing, as the handle is the address of a static variable. Closing twice or with a
// foreign handle is merely recorded.
int NbPhoneHomeClose(void* handle) { return HandleCall("NbPhoneHomeClose", handle); }

// The timeout is recorded but not waited for. The bootstrapper fake exports the same name, and the
// library tag at the start of each transcript line tells the two apart.
int PingServer(void* handle, uint32_t timeout)
{
    return StatusCall("PingServer", Join({HandleText(handle), Number(timeout)}));
}

// Stores nothing: the later message queries answer from the script, whatever product was set here.
int SetInstallingProduct(void* handle, WText identifier, WText version)
{
    return StatusCall("SetInstallingProduct", Join({HandleText(handle), Quote(identifier), Quote(version)}));
}

// The languages arrive as one text and are quoted whole, so commas inside them cannot be mistaken
// for separators between arguments.
int SetInstallingDistribution(void* handle, WText name, WText version, WText languages)
{
    return StatusCall("SetInstallingDistribution", Join({HandleText(handle), Quote(name), Quote(version),
                        Quote(languages)}));
}

int SetInstallingSuite(void* handle, WText name, WText version, WText languages)
{
    return StatusCall("SetInstallingSuite", Join({HandleText(handle), Quote(name), Quote(version),
                        Quote(languages)}));
}

int StartGetNotifications(void* handle) { return HandleCall("StartGetNotifications", handle); }
// Polling is scripted with several lines: with "CheckGetNotifications 1" followed by
// "CheckGetNotifications 0", the first call returns 1 and each later one 0.
int CheckGetNotifications(void* handle) { return HandleCall("CheckGetNotifications", handle); }
int CancelGetNotifications(void* handle) { return HandleCall("CancelGetNotifications", handle); }

// A script line "GetProductMessageCount 0 3" returns 0 and writes 3 to count. With no line
// scripted the call returns 0 and leaves count untouched, so callers see their own starting value.
int GetProductMessageCount(void* handle, WText identifier, WText version, uint32_t* count)
{
    return NumberCall("GetProductMessageCount",
                        Join({HandleText(handle), Quote(identifier), Quote(version),
                              OutPointer(count)}),
                        count);
}

// The index is recorded but does not choose the reply. Successive calls take successive script
// lines, so the script must list the identifiers in the order they are asked for.
int GetProductMessageId(void* handle, WText identifier, WText version, uint32_t index, VARIANT* value)
{
    return TextCall("GetProductMessageId",
                      Join({HandleText(handle), Quote(identifier), Quote(version),
                            Number(index), VariantState(value)}),
                      value);
}

int GetDistributionMessageCount(void* handle, WText name, WText version, WText languages, uint32_t* count)
{
    return NumberCall("GetDistributionMessageCount",
                        Join({HandleText(handle), Quote(name), Quote(version),
                              Quote(languages), OutPointer(count)}),
                        count);
}

// The state of the VARIANT is rendered before TextCall fills it, so the transcript shows what the
// caller passed in.
int GetDistributionMessageId(void* handle, WText name, WText version, WText languages, uint32_t index, VARIANT* value)
{
    return TextCall("GetDistributionMessageId",
                      Join({HandleText(handle), Quote(name), Quote(version),
                            Quote(languages), Number(index), VariantState(value)}),
                      value);
}

#ifndef FAKE_WITHOUT_SUITE_COUNT
// Without this export a lookup by name fails, which lets a test exercise a caller against a
// library that lacks it. The other suite exports remain in both builds.
int GetSuiteMessageCount(void* handle, WText name, WText version, WText languages, uint32_t* count)
{
    return NumberCall("GetSuiteMessageCount",
                        Join({HandleText(handle), Quote(name), Quote(version),
                              Quote(languages), OutPointer(count)}),
                        count);
}
#endif

int GetSuiteMessageId(void* handle, WText name, WText version, WText languages, uint32_t index, VARIANT* value)
{
    return TextCall("GetSuiteMessageId",
                      Join({HandleText(handle), Quote(name), Quote(version),
                            Quote(languages), Number(index), VariantState(value)}),
                      value);
}

int GetMessageTitle(void* handle, WText message, VARIANT* value)
{
    return TextCall("GetMessageTitle", Join({HandleText(handle), Quote(message), VariantState(value)}),
                      value);
}

// The script is read line by line and knows no escapes, so a scripted body is a single line taken
// literally.
int GetMessageBody(void* handle, WText message, VARIANT* value)
{
    return TextCall("GetMessageBody", Join({HandleText(handle), Quote(message), VariantState(value)}),
                      value);
}

int GetMessageUrl(void* handle, WText message, VARIANT* value)
{
    return TextCall("GetMessageUrl", Join({HandleText(handle), Quote(message), VariantState(value)}),
                      value);
}

// The severity comes back through a plain number, so only a bare number in the script reaches it;
// a quoted text or an i4 reply leaves it unchanged.
int GetMessageSeverity(void* handle, WText message, uint32_t* severity)
{
    return NumberCall("GetMessageSeverity",
                        Join({HandleText(handle), Quote(message), OutPointer(severity)}), severity);
}

}  // extern "C"
#pragma GCC visibility pop
