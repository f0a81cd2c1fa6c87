// The maker's notification client library "nudgel.dll": one forwarding method per export, bound by name on
// first use, and the process-wide object loaded from a named folder.
#pragma once

#include "platform/win32/windows_types.h"
#include "toolbox/PhoneHomeStatus.h"

#include <string>

namespace KovoToolbox {

class PhoneHomeNotificationsApi {
public:
    static constexpr const wchar_t* kLibraryName = L"nudgel.dll";

    explicit PhoneHomeNotificationsApi(DynamicLib& library);

    // The opens first set the narrow-text code page to the ANSI code page of their language.
    PhoneHomeStatus NbPhoneHomeOpen(const wchar_t* applicationId, const wchar_t* version, const wchar_t* productName,
                                    const wchar_t* productVersion, LANGID language, PhoneHomeHandle* handle);
    PhoneHomeStatus NbPhoneHomeOpen2(const wchar_t* applicationId, const wchar_t* version,
                                     const wchar_t* configurationText, DWORD number, const wchar_t* productName,
                                     const wchar_t* productVersion, LANGID language, DWORD options,
                                     PhoneHomeHandle* handle);
    PhoneHomeStatus NbPhoneHomeClose(PhoneHomeHandle handle);
    PhoneHomeStatus PingServer(PhoneHomeHandle handle, DWORD timeout);
    PhoneHomeStatus SetInstallingProduct(PhoneHomeHandle handle, const wchar_t* identifier, const wchar_t* version);
    PhoneHomeStatus SetInstallingDistribution(PhoneHomeHandle handle, const wchar_t* name, const wchar_t* version,
                                              const wchar_t* languages);
    PhoneHomeStatus SetInstallingSuite(PhoneHomeHandle handle, const wchar_t* name, const wchar_t* version,
                                       const wchar_t* languages);
    PhoneHomeStatus StartGetNotifications(PhoneHomeHandle handle);
    PhoneHomeStatus CheckGetNotifications(PhoneHomeHandle handle);
    PhoneHomeStatus CancelGetNotifications(PhoneHomeHandle handle);
    PhoneHomeStatus GetProductMessageCount(PhoneHomeHandle handle, const wchar_t* identifier, const wchar_t* version,
                                           DWORD* count);
    PhoneHomeStatus GetProductMessageId(PhoneHomeHandle handle, const wchar_t* identifier, const wchar_t* version,
                                        DWORD index, std::wstring& messageId);
    PhoneHomeStatus GetDistributionMessageCount(PhoneHomeHandle handle, const wchar_t* name, const wchar_t* version,
                                                const wchar_t* languages, DWORD* count);
    PhoneHomeStatus GetDistributionMessageId(PhoneHomeHandle handle, const wchar_t* name, const wchar_t* version,
                                             const wchar_t* languages, DWORD index, std::wstring& messageId);
    PhoneHomeStatus GetSuiteMessageCount(PhoneHomeHandle handle, const wchar_t* name, const wchar_t* version,
                                         const wchar_t* languages, DWORD* count);
    PhoneHomeStatus GetSuiteMessageId(PhoneHomeHandle handle, const wchar_t* name, const wchar_t* version,
                                      const wchar_t* languages, DWORD index, std::wstring& messageId);
    // Text results: the export's text when it gives a non-null BSTR, else empty; the status is the export's.
    PhoneHomeStatus GetMessageTitle(PhoneHomeHandle handle, const wchar_t* messageId, std::wstring& title);
    PhoneHomeStatus GetMessageBody(PhoneHomeHandle handle, const wchar_t* messageId, std::wstring& body);
    PhoneHomeStatus GetMessageUrl(PhoneHomeHandle handle, const wchar_t* messageId, std::wstring& url);
    PhoneHomeStatus GetMessageSeverity(PhoneHomeHandle handle, const wchar_t* messageId, DWORD* severity);

private:
    DynamicFunc<PhoneHomeStatus> nbPhoneHomeOpen_;
    DynamicFunc<PhoneHomeStatus> nbPhoneHomeOpen2_;
    DynamicFunc<PhoneHomeStatus> nbPhoneHomeClose_;
    DynamicFunc<PhoneHomeStatus> pingServer_;
    DynamicFunc<PhoneHomeStatus> setInstallingProduct_;
    DynamicFunc<PhoneHomeStatus> setInstallingDistribution_;
    DynamicFunc<PhoneHomeStatus> setInstallingSuite_;
    DynamicFunc<PhoneHomeStatus> startGetNotifications_;
    DynamicFunc<PhoneHomeStatus> checkGetNotifications_;
    DynamicFunc<PhoneHomeStatus> cancelGetNotifications_;
    DynamicFunc<PhoneHomeStatus> getProductMessageCount_;
    DynamicFunc<PhoneHomeStatus> getProductMessageId_;
    DynamicFunc<PhoneHomeStatus> getDistributionMessageCount_;
    DynamicFunc<PhoneHomeStatus> getDistributionMessageId_;
    DynamicFunc<PhoneHomeStatus> getSuiteMessageCount_;
    DynamicFunc<PhoneHomeStatus> getSuiteMessageId_;
    DynamicFunc<PhoneHomeStatus> getMessageTitle_;
    DynamicFunc<PhoneHomeStatus> getMessageBody_;
    DynamicFunc<PhoneHomeStatus> getMessageUrl_;
    DynamicFunc<PhoneHomeStatus> getMessageSeverity_;
};

// Loads "nudgel.dll" from the folder (a full path) and gives the API object; the same folder, in any letter
// case, gives the object already loaded. Any failure: loaded = false and null (the caller turns the check off).
PhoneHomeNotificationsApi* LoadPhoneHomeNotificationsApi(const std::wstring& folder, bool& loaded);
// Frees the library and the object; nothing when none is loaded.
void UnloadPhoneHomeNotificationsApi();
PhoneHomeNotificationsApi* GetPhoneHomeNotificationsApi(bool& loaded);

}  // namespace KovoToolbox
