// One product cache and where the caches and their shared INI file live.
#include "msi/QVProductCacheInfo.h"

#include "msi/KovoUnistErrors.h"
#include "msi/QVKeyName.h"
#include "msi/QVRecordWriter.h"
#include "msi/QVRegistryReading.h"
#include "msi/QVSystemInfoUtil.h"
#include "msi/QVText.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/profile.h"
#include "platform/win32/winerror.h"
#include "toolbox/CreateDirectoryRecurse.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"
#include "toolbox/RegValue.h"

namespace {

// Records a product cache in two places, a registry subkey and a section of an INI file shared by
// the caches, and removes both along with the cached folder. Folder locations come from the XKB
// registry key, with a default below the common application data folder for writing and for the
// cache root. Both write methods run CheckKey first, because the key serves as registry subkey,
// INI entry and section name. RemoveIfUnused ties the delete methods together and takes the
// registry record last, so an earlier failure leaves that record in place.
constexpr const char* kProductCacheModule = "QVProductCacheInfo";
const std::wstring kProductCacheKeyPath = std::wstring(kQVInstallerKeyPath) + L"ProductCache\\";
const std::wstring kXkbKeyPath = std::wstring(kQVInstallerKeyPath) + L"XKB\\";
constexpr const wchar_t* kIniName = L"XKBProductCache.ini";
constexpr const wchar_t* kListSection = L"ProductCache";

// A REG_SZ value of the XKB key; false when the key or the value cannot be read.
bool ReadXkbFolder(const wchar_t* valueName, std::wstring& value)
{
    QVReadKey key(HKEY_LOCAL_MACHINE, kXkbKeyPath.c_str());
    if (!key.IsOpen())
        return false;
    KovoToolbox::RegValue read(key, valueName);
    // Only a plain REG_SZ is accepted; a REG_EXPAND_SZ, for one, counts as not set. The output
    // text stays unchanged on every false answer.
    if (read.GetStatus() != ERROR_SUCCESS || read.GetType() != REG_SZ)
        return false;
    value = read.GetString();
    return true;
}

// The folder named by the XKB value, else the default below the common application data folder.
int ChooseFolder(const wchar_t* valueName, const wchar_t* lastStep, KovoToolbox::StrictPath& folder)
{
    // Answers 0 for the registry folder, 1 for the default and -1 when Windows gives no common
    // application data folder. An exception while the registry folder is read or built is logged
    // and leads on to the default.
    try {
        std::wstring value;
        if (ReadXkbFolder(valueName, value)) {
            KovoToolbox::StrictPath fromRegistry(value.c_str(), KovoToolbox::kStrictPathDirectory);
            folder = fromRegistry;
            return 0;
        }
    } catch (...) {
        KovoToolbox::KovoOutput::DebugPrint(L"The folder in %s is unusable; the default folder is taken", valueName);
    }
    wchar_t common[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common)))
        return -1;
    // Built in a local and assigned last, so folder is unchanged if a step raises. With
    // C:\ProgramData as the common folder and "Bin" as lastStep, the result is
    // C:\ProgramData\Quorvant\XKB\Bin.
    KovoToolbox::StrictPath chosen(common, KovoToolbox::kStrictPathDirectory);
    chosen.Append(L"Quorvant\\XKB", KovoToolbox::kStrictPathDirectory);
    chosen.Append(lastStep, KovoToolbox::kStrictPathDirectory);
    folder = chosen;
    return 1;
}

// Texts written as INI lines must stay on their line; keys also name a registry key and a section.
bool FitsIniLine(const std::wstring& text) { return text.find_first_of(L"\r\n") == std::wstring::npos; }
// Brackets delimit a section header and "=" ends an entry name, so a key holding one of them might
// not read back as the same name.
bool FitsIniName(const std::wstring& text) { return FitsIniLine(text) && text.find_first_of(L"[]=") == std::wstring::npos; }

bool FolderExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

const wchar_t* QVProductCacheInfo::KeyPath() { return kProductCacheKeyPath.c_str(); }

QVProductCacheInfo::QVProductCacheInfo(const wchar_t* key, const wchar_t* productCode, const wchar_t* fullProductPath,
                                       const wchar_t* userProductRoot, int deleteOnUninstall)
    : key_(QVTextOf(key)), productCode_(QVTextOf(productCode)), fullProductPath_(QVTextOf(fullProductPath)),
      userProductRoot_(QVTextOf(userProductRoot)), deleteOnUninstall_(deleteOnUninstall)
{
}

QVProductCacheInfo::QVProductCacheInfo(HKEY parent, const wchar_t* key) : key_(QVTextOf(key))
{
    QVReadKey subkey(parent, key_.c_str());
    if (subkey.IsOpen()) {
        QVForEachValue(subkey, 400, [this](const std::wstring& name, const KovoToolbox::RegValue& value) {
            if (value.GetType() == REG_SZ) {
                if (name == L"ProductCode")
                    productCode_ = value.GetString();
                else if (name == L"FullProductPath")
                    fullProductPath_ = value.GetString();
                else if (name == L"UserProductRoot")
                    userProductRoot_ = value.GetString();
            } else if (value.GetType() == REG_DWORD && name == L"DeleteOnUninstall") {
                deleteOnUninstall_ = static_cast<int>(value.GetDword());
            }
        });
    }
    // A record without a product code is taken to be named by it.
    if (productCode_.empty())
        productCode_ = key_;
}

void QVProductCacheInfo::CheckKey() const
{
    if (!QVIsSingleKeyName(key_) || !FitsIniName(key_))
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kProductCacheModule, __LINE__);
}

int QVProductCacheInfo::GetCacheRootFolder(KovoToolbox::StrictPath& folder)
{
    return ChooseFolder(L"CommonAppDataProductCache", L"ProductCache", folder);
}

int QVProductCacheInfo::GetCacheIniPath(KovoToolbox::StrictPath& folder, KovoToolbox::StrictPath& file)
{
    KovoToolbox::StrictPath chosen(KovoToolbox::kStrictPathDirectory);
    const int result = ChooseFolder(L"CommonAppDataBin", L"Bin", chosen);
    // A negative result leaves both output paths untouched; 0 and 1 are passed on so that the
    // caller can tell the registry folder from the default.
    if (result < 0)
        return result;
    KovoToolbox::StrictPath iniFile(chosen);
    iniFile.Append(kIniName, KovoToolbox::kStrictPathFileName);
    folder = chosen;
    file = iniFile;
    return result;
}

std::wstring QVProductCacheInfo::ReadIniPath()
{
    std::wstring folder;
    if (!ReadXkbFolder(L"CommonAppDataBin", folder))
        return {};
    return folder + kIniName;  // the value is expected to end in a backslash
}

void QVProductCacheInfo::WriteToRegistry() const
{
    CheckKey();
    QVRecordBatch batch;
    // The key name is passed without the trailing backslash that the path constant carries.
    QVRecordWriter base(kQVMachineKeyText, HKEY_LOCAL_MACHINE, kProductCacheKeyPath.substr(0, kProductCacheKeyPath.size() - 1));
    QVRecordWriter key(base.KeyText(), base, key_);
    key.Text(L"ProductCode", productCode_);
    key.Text(L"FullProductPath", fullProductPath_);
    key.Text(L"UserProductRoot", userProductRoot_);
    key.Number(L"DeleteOnUninstall", static_cast<DWORD>(deleteOnUninstall_));
    // Reached only when the values above were written without an exception.
    batch.Keep(key.KeyText());
}

void QVProductCacheInfo::WriteToIniFile() const
{
    CheckKey();
    // A line break inside a value would end its INI line, and the rest would be read as a further
    // entry or section.
    if (!FitsIniLine(productCode_) || !FitsIniLine(fullProductPath_) || !FitsIniLine(userProductRoot_))
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kProductCacheModule, __LINE__);
    KovoToolbox::StrictPath folder(KovoToolbox::kStrictPathDirectory);
    KovoToolbox::StrictPath file(KovoToolbox::kStrictPathFile);
    if (GetCacheIniPath(folder, file) < 0) {
        KovoToolbox::KovoOutput::DebugPrint(L"Product cache %s not written: no folder for its INI file", key_.c_str());
        return;
    }
    // WritePrivateProfileStringW creates a missing file as narrow text and writes Unicode only to
    // a file that is already marked as UTF-16. The file is therefore created here with nothing but
    // the byte order mark before the first entry.
    if (!KovoToolbox::IsFile(file.GetString())) {
        if (!KovoToolbox::IsDirectory(folder.GetString()))
            KovoToolbox::CreateDirectoryRecurse(folder.GetString(), nullptr, nullptr);
        HANDLE handle = CreateFileW(file.GetString(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            KovoToolbox::KovoOutput::DebugPrint(L"Product cache %s not written: %s cannot be created", key_.c_str(),
                                                file.GetString());
            return;
        }
        const BYTE mark[2] = {0xFF, 0xFE};
        DWORD written = 0;
        const bool marked = WriteFile(handle, mark, 2, &written, nullptr) && written == 2;
        // Closed before the delete and the profile calls below, as the handle was opened without
        // sharing and would block both.
        CloseHandle(handle);
        if (!marked) {
            DeleteFileW(file.GetString());  // an unmarked file would be read as narrow text
            KovoToolbox::KovoOutput::DebugPrint(L"Product cache %s not written: %s cannot be written", key_.c_str(),
                                                file.GetString());
            return;
        }
    }
    const std::wstring number = std::to_wstring(deleteOnUninstall_);
    // The empty value makes an entry "K=" in the shared list; the section [K] then holds the
    // values of cache K.
    WritePrivateProfileStringW(kListSection, key_.c_str(), L"", file.GetString());
    WritePrivateProfileStringW(key_.c_str(), L"ProductCode", productCode_.c_str(), file.GetString());
    WritePrivateProfileStringW(key_.c_str(), L"FullProductPath", fullProductPath_.c_str(), file.GetString());
    WritePrivateProfileStringW(key_.c_str(), L"UserProductRoot", userProductRoot_.c_str(), file.GetString());
    WritePrivateProfileStringW(key_.c_str(), L"DeleteOnUninstall", number.c_str(), file.GetString());
}

bool QVProductCacheInfo::DeleteFromRegistry() const
{
    if (key_.empty())
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kProductCacheModule, __LINE__);
    return QVDeleteRecordKey(kProductCacheKeyPath, key_);
}

void QVProductCacheInfo::DeleteFromIniFile() const
{
    if (key_.empty())
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kProductCacheModule, __LINE__);
    if (!FitsIniName(key_))
        return;  // the INI file cannot hold such a name, so there is no entry to delete
    const std::wstring file = ReadIniPath();
    if (file.empty() || !KovoToolbox::IsFile(file.c_str()))
        return;
    // A null value removes the entry from the shared list; a null entry name removes the whole
    // section of this cache.
    WritePrivateProfileStringW(kListSection, key_.c_str(), nullptr, file.c_str());
    WritePrivateProfileStringW(key_.c_str(), nullptr, nullptr, file.c_str());
}

bool QVProductCacheInfo::DeleteCachedFiles() const
{
    // An empty path names no folder, so it is refused rather than handed to the delete.
    if (fullProductPath_.empty())
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kProductCacheModule, __LINE__);
    // A folder that is already gone counts as deleted, so a removal can still finish when the
    // files were deleted earlier.
    return QVDeleteFolder(fullProductPath_.c_str()) || !FolderExists(fullProductPath_);
}

bool QVProductCacheInfo::RemoveIfUnused() const
{
    // INSTALLSTATE_DEFAULT means that the product is installed, so its cache stays; a zero flag
    // keeps the cache whatever the product's state.
    if (deleteOnUninstall_ == 0 || MsiQueryProductStateW(productCode_.c_str()) == INSTALLSTATE_DEFAULT)
        return false;
    // The files go first: if they cannot be deleted, the INI entry and the registry key stay and
    // still tell where the folder is.
    if (!DeleteCachedFiles()) {
        KovoToolbox::KovoOutput::DebugPrint(L"Product cache %s kept: its folder %s could not be deleted", key_.c_str(),
                                            fullProductPath_.c_str());
        return false;
    }
    DeleteFromIniFile();
    if (!DeleteFromRegistry()) {
        KovoToolbox::KovoOutput::DebugPrint(L"Product cache %s kept: its registry key could not be deleted",
                                            key_.c_str());
        return false;
    }
    return true;
}
