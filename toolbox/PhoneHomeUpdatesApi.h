// The maker's update bootstrapper library "nudgelupdates.dll", which updates the notification client and tells
// where it lies: one forwarding method per export, and the process-wide object loaded from a named folder.
#pragma once

#include "platform/win32/windows_types.h"
#include "toolbox/PhoneHomeStatus.h"

#include <string>

namespace KovoToolbox {

class PhoneHomeUpdatesApi {
public:
    static constexpr const wchar_t* kLibraryName = L"nudgelupdates.dll";

    explicit PhoneHomeUpdatesApi(DynamicLib& library);

    // The opens first set the narrow-text code page to the ANSI code page of their language.
    PhoneHomeStatus NbOpen(const wchar_t* applicationId, const wchar_t* version, const wchar_t* productName,
                           const wchar_t* productVersion, LANGID language, PhoneHomeHandle* handle);
    PhoneHomeStatus NbOpen2(const wchar_t* applicationId, const wchar_t* version, const wchar_t* productName,
                            const wchar_t* productVersion, LANGID language, DWORD options, PhoneHomeHandle* handle);
    PhoneHomeStatus NbClose(PhoneHomeHandle handle);
    PhoneHomeStatus PingServer(PhoneHomeHandle handle, DWORD timeout);
    // The folder of the notification library; empty when the export gives no text.
    PhoneHomeStatus NbGetPathToDll(PhoneHomeHandle handle, std::wstring& folder);
    PhoneHomeStatus NbGetErrorMessage(PhoneHomeHandle handle, LANGID language, std::wstring& message);
    PhoneHomeStatus NbStartPhoneHomeUpdate(PhoneHomeHandle handle);
    PhoneHomeStatus NbCheckPhoneHomeUpdate(PhoneHomeHandle handle);
    PhoneHomeStatus NbCancelPhoneHomeUpdate(PhoneHomeHandle handle);

private:
    DynamicFunc<PhoneHomeStatus> nbOpen_;
    DynamicFunc<PhoneHomeStatus> nbOpen2_;
    DynamicFunc<PhoneHomeStatus> nbClose_;
    DynamicFunc<PhoneHomeStatus> pingServer_;
    DynamicFunc<PhoneHomeStatus> nbGetPathToDll_;
    DynamicFunc<PhoneHomeStatus> nbGetErrorMessage_;
    DynamicFunc<PhoneHomeStatus> nbStartPhoneHomeUpdate_;
    DynamicFunc<PhoneHomeStatus> nbCheckPhoneHomeUpdate_;
    DynamicFunc<PhoneHomeStatus> nbCancelPhoneHomeUpdate_;
};

// As the notification library's loaders, for "nudgelupdates.dll".
PhoneHomeUpdatesApi* LoadPhoneHomeUpdatesApi(const std::wstring& folder, bool& loaded);
void UnloadPhoneHomeUpdatesApi();
PhoneHomeUpdatesApi* GetPhoneHomeUpdatesApi(bool& loaded);

}  // namespace KovoToolbox
