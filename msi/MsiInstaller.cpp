// The installer service object over the product queries of the installer, and the GUID and short
// name helpers of the wrapper layer.
#include "msi/MsiInstaller.h"

#include "msi/GuidText.h"
#include "msi/MsiInstallerError.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/com.h"
#include "platform/win32/crt_file.h"
#include "platform/win32/file_api.h"
#include "platform/win32/path_api.h"
#include "platform/win32/winerror.h"

#include <new>

namespace {

// Holds a reference of its own, so the object outlives the pointers handed to callers.
SmartPtr<MsiInstaller> theInstaller;

constexpr DWORD kProductInfoBuffer = 260;
// A braced GUID has 38 characters: 32 digits, 4 hyphens and 2 braces. The last place is for the
// terminator.
constexpr DWORD kRelatedProductBuffer = 39;
constexpr DWORD kPatchCodeBuffer = 100;
constexpr DWORD kFirstTransformsBuffer = 256;

// This machine keeps no 8.3 names: a file's short path is its path.
void ShortPathOf(const IPylonString& path, IPylonString& shortPath) { shortPath = path; }

} // namespace

SmartPtr<MsiInstaller> MsiInstaller::GetInstance()
{
    if (!theInstaller.IsValid())
        theInstaller = new MsiInstaller;
    return theInstaller;
}

IPylonString& MsiInstaller::Describe(IPylonString& text)
{
    text = L"Global MsiInstaller Object";
    return text;
}

// Only the invalid-argument state raises. Other states, including the one for an unknown product,
// are ordinary answers for the caller to examine.
INSTALLSTATE MsiInstaller::QueryProductState(const wchar_t* productCode)
{
    INSTALLSTATE state = MsiQueryProductStateW(productCode);
    if (state == INSTALLSTATE_INVALIDARG)
        MsiInstallerError(ERROR_INVALID_PARAMETER).Raise();
    return state;
}

// Reads straight into the caller's string and retries with a larger buffer until the value fits.
// On failure the previous content of the string is already lost.
IPylonString& MsiInstaller::GetProductInfo(IPylonString& out, const wchar_t* productCode, const wchar_t* property)
{
    DWORD size = kProductInfoBuffer;
    UINT answer;
    for (;;) {
        DWORD offered = size;
        answer = MsiGetProductInfoW(productCode, property, out.GetBuffer(static_cast<int>(offered)), &size);
        out.ReleaseBuffer();
        if (answer != ERROR_MORE_DATA)
            break;
        // The size reported with ERROR_MORE_DATA leaves out the terminator: a value of 300
        // characters reports 300, and the next round offers 301.
        ++size;
    }
    CheckInstallerAnswer(answer);
    return out;
}

MfcPylonString MsiInstaller::GetProductInfoString(const wchar_t* productCode, const wchar_t* property)
{
    MfcPylonString value;
    GetProductInfo(value, productCode, property);
    return value;
}

bool MsiInstaller::EnumRelatedProducts(const wchar_t* upgradeCode, DWORD index, IPylonString& out)
{
    wchar_t* buffer = out.GetBuffer(static_cast<int>(kRelatedProductBuffer));
    // Ending the buffer at once gives ReleaseBuffer an empty text to measure when the call writes
    // nothing, so the string is empty after the last product.
    buffer[0] = L'\0';
    UINT answer = MsiEnumRelatedProductsW(upgradeCode, 0, index, buffer);
    out.ReleaseBuffer();
    if (answer == ERROR_NO_MORE_ITEMS)
        return false;
    CheckInstallerAnswer(answer);
    return true;
}

// Callers count the index up from 0 until the answer is false. The installer also returns the
// patch's transform list, which has to be given room but is dropped on return.
bool MsiInstaller::EnumPatches(const wchar_t* productCode, DWORD index, IPylonString& out)
{
    out.Empty();
    MfcPylonString transforms;
    DWORD transformsSize = kFirstTransformsBuffer;
    UINT answer;
    for (;;) {
        wchar_t* patch = out.GetBuffer(static_cast<int>(kPatchCodeBuffer));
        patch[0] = L'\0';
        // The call overwrites its size argument, so it gets a copy and transformsSize keeps the
        // capacity that was really allocated.
        DWORD size = transformsSize;
        answer = MsiEnumPatchesW(productCode, index, patch, transforms.GetBuffer(static_cast<int>(transformsSize)), &size);
        out.ReleaseBuffer();
        transforms.ReleaseBuffer();
        if (answer != ERROR_MORE_DATA)
            break;
        // Doubling leaves room for the terminator, which the reported length does not count: 300
        // reported gives a buffer of 600.
        transformsSize = size * 2;
        out.Empty();
    }
    if (answer == ERROR_NO_MORE_ITEMS || answer == ERROR_UNKNOWN_PRODUCT)
        return false;
    CheckInstallerAnswer(answer);
    return true;
}

UINT MsiInstaller::ConfigureProduct(const wchar_t* productCode, int installLevel, INSTALLSTATE installState,
                                    const wchar_t* commandLine)
{
    // A null command line selects the plain call; an empty one still goes through the extended
    // call.
    UINT result = commandLine != nullptr ? MsiConfigureProductExW(productCode, installLevel, installState, commandLine)
                                         : MsiConfigureProductW(productCode, installLevel, installState);
    // Ordinary installer codes are positive, so 1603 or 3010 is returned to the caller. A value
    // with the top bit set, such as 0x80070005, is negative as an int and raises.
    if (static_cast<int>(result) < 0)
        MsiInstallerError(static_cast<int>(result)).Raise();
    return result;
}

void GenerateGuidString(IPylonString& text)
{
    GUID guid{};
    // A failure here surfaces as std::bad_alloc, so a handler for MsiInstallerError does not see
    // it.
    if (CoCreateGuid(&guid) < 0)
        throw std::bad_alloc();
    BracedGuidText(guid, text);
}

void GuidStringToIdentifier(IPylonString& text)
{
    BracedGuidToIdentifier(text);
}

void GuidStringToBracedIdentifier(IPylonString& text)
{
    text.ReplaceAll(L"-", L"_");
    // Format writes into text, so its argument must come from a separate copy. "A-B" becomes "A_B"
    // and then "{A_B}".
    MfcPylonString inner(text);
    text.Format(L"{%s}", inner.GetString());
}

void GenerateGuidIdentifier(IPylonString& text)
{
    GenerateGuidString(text);
    GuidStringToIdentifier(text);
}

void GetShortFileName(IPylonString& text)
{
    // The two dot names stand for folders and cannot be created as files.
    if (text.IsEmpty() || text.IsEqual(L".") || text.IsEqual(L".."))
        return;
    wchar_t temporary[260] = {};
    DWORD length = GetTempPathW(260, temporary);
    // With a buffer that is too small, GetTempPathW returns the length it needs and supplies no
    // usable path, hence the upper check.
    if (length == 0 || length >= 260)
        return;
    MfcPylonString identifier;
    GenerateGuidIdentifier(identifier);
    MfcPylonString folder(temporary);
    // The temporary path already ends in a backslash, so the identifier follows directly. A fresh
    // GUID as folder name keeps the probe file away from existing files.
    folder.Append(identifier);
    if (!CreateDirectoryW(folder.GetString(), nullptr))
        return;
    MfcPylonString path;
    path.Format(L"%s\\%s", folder.GetString(), text.GetString());
    if (FILE* file = _wfopen(path.GetString(), L"wt")) {
        std::fclose(file);
        MfcPylonString shortPath;
        ShortPathOf(path, shortPath);
        int slash = shortPath.ReverseFind(L'\\');
        if (slash >= 0) {
            shortPath.Mid(slash + 1);
            text = shortPath;
        }
        // The file has to go first, because RemoveDirectoryW removes only an empty folder.
        DeleteFileW(path.GetString());
    }
    RemoveDirectoryW(folder.GetString());
}
