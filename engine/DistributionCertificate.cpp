// The certificate a distribution may include: which company's it is, the property and registry names that
// follow from that, the page texts, and the machine's "always trust" answer for the company.
#include "engine/Distribution.h"

#include "config/ConfigLog.h"
#include "platform/win32/registry.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"

namespace {

// Finds out whether a certificate is offered with the distribution, derives the names and texts
// that go with it, and reads or writes the machine's stored answer for it. ReadCertificateTexts
// does the deriving and keeps the result in certificate_; the text id and string getters call it
// first. AccessAlwaysTrustSetting does not, and takes the registry value's name from certificate_
// as it stands, so one of the others must have succeeded before it is used.
const wchar_t kInstallerKey[] = L"SOFTWARE\\Quorvant\\Common\\Installer";

std::wstring CertificateString(UINT id, const std::wstring& company)
{
    // The zeroed buffer leaves an empty text if the string cannot be loaded.
    wchar_t text[1024] = {};
    LoadStringW(AfxGetResourceHandle(), id, text, 1024);
    return win32::FormatW(text, company.c_str());
}

}  // namespace

bool CDistribution::ReadCertificateTexts()
{
    // A filled value name marks the texts as read. A failed read leaves it empty, so the next call
    // looks at the properties again.
    if (!certificate_.alwaysTrustValue.empty())
        return true;
    std::wstring prefix;
    std::wstring included;
    if (GetProperty(L"QVCERTIFICATEINCLUDED", included)) {
        prefix = L"QV";
        certificate_.includedProperty = L"QVCERTIFICATEINCLUDED";
    } else {
        GetProperty(L"OEMCERTIFICATEINCLUDED", prefix);
        certificate_.includedProperty = L"OEMCERTIFICATEINCLUDED";
    }
    // The reset also takes back the includedProperty set just above, so a failed read leaves no
    // half-filled names.
    if (prefix.empty()) {
        certificate_ = CertificateTexts();
        return false;
    }
    // The prefix QV gives QVAlwaysTrust.
    certificate_.alwaysTrustValue = prefix + L"AlwaysTrust";
    // checkboxText stays empty on this path, so kind 3 of GetCertificateString then succeeds with
    // an empty text.
    if (prefix == L"QV") {
        certificate_.installProperty = L"QVINSTALLCERTIFICATE";
        certificate_.pageText = CertificateString(199, L"");
        certificate_.textId = 198;
        return true;
    }
    certificate_.installProperty = L"OEMINSTALLCERTIFICATE";
    certificate_.textId = 5014;
    std::wstring company;
    // Without a company name the prefix itself stands in for it in both texts.
    if (!GetProperty(L"OEMCOMPANYNAME", company))
        company = prefix;
    certificate_.checkboxText = CertificateString(5017, company);
    certificate_.pageText = CertificateString(5016, company);
    return true;
}

int CDistribution::GetCertificateTextId()
{
    return ReadCertificateTexts() ? certificate_.textId : 0;
}

bool CDistribution::GetCertificateString(int kind, std::wstring& text)
{
    // On failure, here or for an unknown kind, the caller's text is left as it was.
    if (!ReadCertificateTexts())
        return false;
    switch (kind) {
    case 0: text = certificate_.alwaysTrustValue; break;
    case 1: text = certificate_.installProperty; break;
    case 2: text = certificate_.includedProperty; break;
    case 3: text = certificate_.checkboxText; break;
    case 4: text = certificate_.pageText; break;
    default: return false;
    }
    return true;
}

void CDistribution::AccessAlwaysTrustSetting(bool read, std::wstring& text)
{
    const std::wstring name = certificate_.alwaysTrustValue;
    HKEY key = nullptr;
    if (read) {
        text.clear();
        LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallerKey, 0, KEY_READ, &key);
        if (status == ERROR_SUCCESS) {
            // At most 2048 bytes of UTF-16 text, and room for a terminator the value may lack.
            wchar_t value[1025] = {};
            DWORD size = 2048;
            DWORD type = 0;
            status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
            if (status == ERROR_SUCCESS)
                text = value;
            RegCloseKey(key);
        }
        // A missing key or value just means that no answer is stored: text stays empty and nothing
        // is logged.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            ConfigLog(2) << L"Error: the value " << name << L" of HKLM\\" << kInstallerKey
                         << L" cannot be read (error " << status << L")." << std::flush;
        return;
    }
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInstallerKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                     nullptr);
    if (status == ERROR_SUCCESS) {
        // An empty text removes the value, and a value that is already gone counts as success.
        if (text.empty()) {
            status = RegDeleteValueW(key, name.c_str());
            if (status == ERROR_FILE_NOT_FOUND)
                status = ERROR_SUCCESS;
        } else {
            // The size is in bytes and includes the terminator: a one-character text is written as
            // 4 bytes.
            status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                    static_cast<DWORD>((text.size() + 1) * 2));
        }
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS)
        ConfigLog(2) << L"Error: the value " << name << L" of HKLM\\" << kInstallerKey
                     << L" cannot be written (error " << status << L")." << std::flush;
}
