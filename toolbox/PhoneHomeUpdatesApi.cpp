// Forwarding to the update bootstrapper library's exports, and its process-wide object.
#include "toolbox/PhoneHomeUpdatesApi.h"

#include "toolbox/GeneralUtilities.h"
#include "toolbox/PhoneHomeApiSlot.h"

namespace KovoToolbox {

// Forwards each call to an export of the update library through function objects that hold only a
// name until their first call, so building the object looks up no export. An open sets the code
// page and hands out a handle, which the other calls pass back first. Text results arrive through
// CallForText. The three free functions at the end share one process-wide slot that loads, returns
// and frees the object.
PhoneHomeUpdatesApi::PhoneHomeUpdatesApi(DynamicLib& library)
    : nbOpen_(library, "NbOpen"),
      nbOpen2_(library, "NbOpen2"),
      nbClose_(library, "NbClose"),
      pingServer_(library, "PingServer"),
      nbGetPathToDll_(library, "NbGetPathToDll"),
      nbGetErrorMessage_(library, "NbGetErrorMessage"),
      nbStartPhoneHomeUpdate_(library, "NbStartPhoneHomeUpdate"),
      nbCheckPhoneHomeUpdate_(library, "NbCheckPhoneHomeUpdate"),
      nbCancelPhoneHomeUpdate_(library, "NbCancelPhoneHomeUpdate")
{
}

PhoneHomeStatus PhoneHomeUpdatesApi::NbOpen(const wchar_t* applicationId, const wchar_t* version,
                                            const wchar_t* productName, const wchar_t* productVersion,
                                            LANGID language, PhoneHomeHandle* handle)
{
    // Set before the export runs, and left in place whatever status the open returns.
    SetPhoneHomeCodePage(static_cast<UINT>(GetAnsiCodePageForLangId(language)));
    return nbOpen_(applicationId, version, productName, productVersion, language, handle);
}

PhoneHomeStatus PhoneHomeUpdatesApi::NbOpen2(const wchar_t* applicationId, const wchar_t* version,
                                             const wchar_t* productName, const wchar_t* productVersion,
                                             LANGID language, DWORD options, PhoneHomeHandle* handle)
{
    SetPhoneHomeCodePage(static_cast<UINT>(GetAnsiCodePageForLangId(language)));
    // The export's signature is deduced from these argument types, so language must stay a LANGID
    // and options a DWORD. There are seven arguments; the call operator refuses eight at compile
    // time.
    return nbOpen2_(applicationId, version, productName, productVersion, language, options, handle);
}

PhoneHomeStatus PhoneHomeUpdatesApi::NbClose(PhoneHomeHandle handle)
{
    return nbClose_(handle);
}

PhoneHomeStatus PhoneHomeUpdatesApi::PingServer(PhoneHomeHandle handle, DWORD timeout)
{
    return pingServer_(handle, timeout);
}

PhoneHomeStatus PhoneHomeUpdatesApi::NbGetPathToDll(PhoneHomeHandle handle, std::wstring& folder)
{
    // CallForText puts its VARIANT after the listed arguments, so the export receives (handle,
    // &value). The folder is overwritten even when the status reports a failure.
    return CallForText(nbGetPathToDll_, folder, handle);
}

PhoneHomeStatus PhoneHomeUpdatesApi::NbGetErrorMessage(PhoneHomeHandle handle, LANGID language, std::wstring& message)
{
    return CallForText(nbGetErrorMessage_, message, handle, language);
}

PhoneHomeStatus PhoneHomeUpdatesApi::NbStartPhoneHomeUpdate(PhoneHomeHandle handle)
{
    return nbStartPhoneHomeUpdate_(handle);
}

PhoneHomeStatus PhoneHomeUpdatesApi::NbCheckPhoneHomeUpdate(PhoneHomeHandle handle)
{
    return nbCheckPhoneHomeUpdate_(handle);
}

PhoneHomeStatus PhoneHomeUpdatesApi::NbCancelPhoneHomeUpdate(PhoneHomeHandle handle)
{
    return nbCancelPhoneHomeUpdate_(handle);
}

PhoneHomeUpdatesApi* LoadPhoneHomeUpdatesApi(const std::wstring& folder, bool& loaded)
{
    // Load, Unload and Get must name the same slot type, or they would work on different objects.
    return PhoneHomeApiSlot<PhoneHomeUpdatesApi>::Process().Load(folder, loaded);
}

void UnloadPhoneHomeUpdatesApi()
{
    PhoneHomeApiSlot<PhoneHomeUpdatesApi>::Process().Unload();
}

PhoneHomeUpdatesApi* GetPhoneHomeUpdatesApi(bool& loaded)
{
    return PhoneHomeApiSlot<PhoneHomeUpdatesApi>::Process().Get(loaded);
}

}  // namespace KovoToolbox
