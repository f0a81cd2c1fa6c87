// Forwarding to the notification client library's exports, and its process-wide object.
#include "toolbox/PhoneHomeNotificationsApi.h"

#include "toolbox/GeneralUtilities.h"
#include "toolbox/PhoneHomeApiSlot.h"

namespace KovoToolbox {

// Gives the notification library's exports typed methods and keeps one API object for the process.
// The constructor ties each member to its export by name, and the methods pass their arguments on
// and hand back the export's status. The two open methods set a code page first, and the methods
// that yield text go through CallForText. LoadPhoneHomeNotificationsApi comes before any use of
// the shared object; an open call then fills in the handle that the other methods take.
PhoneHomeNotificationsApi::PhoneHomeNotificationsApi(DynamicLib& library)
    : nbPhoneHomeOpen_(library, "NbPhoneHomeOpen"),
      nbPhoneHomeOpen2_(library, "NbPhoneHomeOpen2"),
      nbPhoneHomeClose_(library, "NbPhoneHomeClose"),
      pingServer_(library, "PingServer"),
      setInstallingProduct_(library, "SetInstallingProduct"),
      setInstallingDistribution_(library, "SetInstallingDistribution"),
      setInstallingSuite_(library, "SetInstallingSuite"),
      startGetNotifications_(library, "StartGetNotifications"),
      checkGetNotifications_(library, "CheckGetNotifications"),
      cancelGetNotifications_(library, "CancelGetNotifications"),
      getProductMessageCount_(library, "GetProductMessageCount"),
      getProductMessageId_(library, "GetProductMessageId"),
      getDistributionMessageCount_(library, "GetDistributionMessageCount"),
      getDistributionMessageId_(library, "GetDistributionMessageId"),
      getSuiteMessageCount_(library, "GetSuiteMessageCount"),
      getSuiteMessageId_(library, "GetSuiteMessageId"),
      getMessageTitle_(library, "GetMessageTitle"),
      getMessageBody_(library, "GetMessageBody"),
      getMessageUrl_(library, "GetMessageUrl"),
      getMessageSeverity_(library, "GetMessageSeverity")
{
}

PhoneHomeStatus PhoneHomeNotificationsApi::NbPhoneHomeOpen(const wchar_t* applicationId, const wchar_t* version,
                                                           const wchar_t* productName, const wchar_t* productVersion,
                                                           LANGID language, PhoneHomeHandle* handle)
{
    // The page follows the session's language and is set before the export runs. Nothing here puts
    // the old page back, not even when the open fails.
    SetPhoneHomeCodePage(static_cast<UINT>(GetAnsiCodePageForLangId(language)));
    return nbPhoneHomeOpen_(applicationId, version, productName, productVersion, language, handle);
}

// The second form of opening takes a configuration text, a number and options as well. It needs
// the same code-page step as NbPhoneHomeOpen, so a change to one belongs in the other.
PhoneHomeStatus PhoneHomeNotificationsApi::NbPhoneHomeOpen2(const wchar_t* applicationId, const wchar_t* version,
                                                            const wchar_t* configurationText, DWORD number,
                                                            const wchar_t* productName, const wchar_t* productVersion,
                                                            LANGID language, DWORD options, PhoneHomeHandle* handle)
{
    SetPhoneHomeCodePage(static_cast<UINT>(GetAnsiCodePageForLangId(language)));
    // The order differs from NbPhoneHomeOpen: the configuration text and the number stand between
    // the version and the product name. Several neighbours are wide strings, so a swapped pair
    // would still compile.
    return nbPhoneHomeOpen2_(applicationId, version, configurationText, number, productName, productVersion, language,
                             options, handle);
}

PhoneHomeStatus PhoneHomeNotificationsApi::NbPhoneHomeClose(PhoneHomeHandle handle)
{
    // The handle is passed by value, so the caller's copy keeps its old value after the close and
    // must not be used again.
    return nbPhoneHomeClose_(handle);
}

PhoneHomeStatus PhoneHomeNotificationsApi::PingServer(PhoneHomeHandle handle, DWORD timeout)
{
    // The timeout goes through unchanged; its unit and limits are those of the export.
    return pingServer_(handle, timeout);
}

PhoneHomeStatus PhoneHomeNotificationsApi::SetInstallingProduct(PhoneHomeHandle handle, const wchar_t* identifier,
                                                                const wchar_t* version)
{
    // A product is named by identifier and version alone, whereas distributions and suites also
    // carry their languages.
    return setInstallingProduct_(handle, identifier, version);
}

PhoneHomeStatus PhoneHomeNotificationsApi::SetInstallingDistribution(PhoneHomeHandle handle, const wchar_t* name,
                                                                     const wchar_t* version, const wchar_t* languages)
{
    // Name, version and languages have one type, so the compiler does not notice a changed order;
    // it must match the export's.
    return setInstallingDistribution_(handle, name, version, languages);
}

PhoneHomeStatus PhoneHomeNotificationsApi::SetInstallingSuite(PhoneHomeHandle handle, const wchar_t* name,
                                                              const wchar_t* version, const wchar_t* languages)
{
    // Takes the same arguments as SetInstallingDistribution but calls its own export, so the two
    // are easily mixed up when one is copied from the other.
    return setInstallingSuite_(handle, name, version, languages);
}

PhoneHomeStatus PhoneHomeNotificationsApi::StartGetNotifications(PhoneHomeHandle handle)
{
    // The status returned is that of the start call; this method neither waits nor repeats
    // anything. CheckGetNotifications and CancelGetNotifications take the same handle and no other
    // key.
    return startGetNotifications_(handle);
}

PhoneHomeStatus PhoneHomeNotificationsApi::CheckGetNotifications(PhoneHomeHandle handle)
{
    // Makes one call and returns its status as it is, so a caller that wants to wait has to do the
    // repeating itself.
    return checkGetNotifications_(handle);
}

PhoneHomeStatus PhoneHomeNotificationsApi::CancelGetNotifications(PhoneHomeHandle handle)
{
    return cancelGetNotifications_(handle);
}

PhoneHomeStatus PhoneHomeNotificationsApi::GetProductMessageCount(PhoneHomeHandle handle, const wchar_t* identifier,
                                                                  const wchar_t* version, DWORD* count)
{
    // The count is written by the export alone. Nothing is preset here, so the caller looks at the
    // status before trusting the number.
    return getProductMessageCount_(handle, identifier, version, count);
}

PhoneHomeStatus PhoneHomeNotificationsApi::GetProductMessageId(PhoneHomeHandle handle, const wchar_t* identifier,
                                                               const wchar_t* version, DWORD index,
                                                               std::wstring& messageId)
{
    // CallForText takes the string to fill ahead of the export's own arguments, which follow in
    // the export's order. The index is not checked against GetProductMessageCount here.
    return CallForText(getProductMessageId_, messageId, handle, identifier, version, index);
}

PhoneHomeStatus PhoneHomeNotificationsApi::GetDistributionMessageCount(PhoneHomeHandle handle, const wchar_t* name,
                                                                       const wchar_t* version,
                                                                       const wchar_t* languages, DWORD* count)
{
    // The languages are part of the key, so the count belongs to this exact name, version and
    // language text.
    return getDistributionMessageCount_(handle, name, version, languages, count);
}

PhoneHomeStatus PhoneHomeNotificationsApi::GetDistributionMessageId(PhoneHomeHandle handle, const wchar_t* name,
                                                                    const wchar_t* version, const wchar_t* languages,
                                                                    DWORD index, std::wstring& messageId)
{
    // Uses the same three key texts as GetDistributionMessageCount with the index added; an index
    // only makes sense with the key it was counted for.
    return CallForText(getDistributionMessageId_, messageId, handle, name, version, languages, index);
}

PhoneHomeStatus PhoneHomeNotificationsApi::GetSuiteMessageCount(PhoneHomeHandle handle, const wchar_t* name,
                                                                const wchar_t* version, const wchar_t* languages,
                                                                DWORD* count)
{
    return getSuiteMessageCount_(handle, name, version, languages, count);
}

PhoneHomeStatus PhoneHomeNotificationsApi::GetSuiteMessageId(PhoneHomeHandle handle, const wchar_t* name,
                                                             const wchar_t* version, const wchar_t* languages,
                                                             DWORD index, std::wstring& messageId)
{
    // Mirrors GetDistributionMessageId with the suite's export; the id it yields is what the
    // title, body, URL and severity calls expect.
    return CallForText(getSuiteMessageId_, messageId, handle, name, version, languages, index);
}

PhoneHomeStatus PhoneHomeNotificationsApi::GetMessageTitle(PhoneHomeHandle handle, const wchar_t* messageId,
                                                           std::wstring& title)
{
    // From here on a message is addressed by its id alone, without the product, distribution or
    // suite it was listed under.
    return CallForText(getMessageTitle_, title, handle, messageId);
}

PhoneHomeStatus PhoneHomeNotificationsApi::GetMessageBody(PhoneHomeHandle handle, const wchar_t* messageId,
                                                          std::wstring& body)
{
    return CallForText(getMessageBody_, body, handle, messageId);
}

PhoneHomeStatus PhoneHomeNotificationsApi::GetMessageUrl(PhoneHomeHandle handle, const wchar_t* messageId,
                                                         std::wstring& url)
{
    return CallForText(getMessageUrl_, url, handle, messageId);
}

PhoneHomeStatus PhoneHomeNotificationsApi::GetMessageSeverity(PhoneHomeHandle handle, const wchar_t* messageId,
                                                              DWORD* severity)
{
    // The severity is a number, so the export writes straight to the caller's variable and
    // CallForText is not needed.
    return getMessageSeverity_(handle, messageId, severity);
}

PhoneHomeNotificationsApi* LoadPhoneHomeNotificationsApi(const std::wstring& folder, bool& loaded)
{
    // The same folder, whatever its letter case, returns the object already there. Another folder
    // destroys that object first, so pointers from earlier calls become invalid even if the new
    // load fails. After a failed load that returns, the result is null and loaded is false.
    return PhoneHomeApiSlot<PhoneHomeNotificationsApi>::Process().Load(folder, loaded);
}

void UnloadPhoneHomeNotificationsApi()
{
    // Destroys the object that Load and Get hand out, so no pointer to it may be used afterwards.
    // Without a loaded object nothing happens, and a later Load starts afresh even for the same
    // folder.
    PhoneHomeApiSlot<PhoneHomeNotificationsApi>::Process().Unload();
}

PhoneHomeNotificationsApi* GetPhoneHomeNotificationsApi(bool& loaded)
{
    // Never loads anything: before a successful Load, or after an Unload, it returns null and sets
    // loaded to false.
    return PhoneHomeApiSlot<PhoneHomeNotificationsApi>::Process().Get(loaded);
}

}  // namespace KovoToolbox
