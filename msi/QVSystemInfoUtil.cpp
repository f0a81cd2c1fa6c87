// Utilities of the installed-software records.
#include "msi/QVSystemInfoUtil.h"

#include "msi/QVKeyName.h"
#include "msi/QVRegistryReading.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/installer/pmsihandle.h"
#include "platform/win32/host_path.h"
#include "platform/win32/drive_place.h"
#include "platform/win32/path_api.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoOutput.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <malloc.h>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Wraps the installer, registry and folder operations that the installed-software records share.
// Text reads go through GrowingRead, which enlarges a malloc buffer owned by the caller;
// ReadIntoText wraps that buffer and returns a std::wstring. QVDeleteFolder passes a path through
// a series of refusals before it removes anything. Among the registry helpers, creating, setting
// and copying throw with the key's text, while deleting reports a bool.
constexpr const char* kUtilModule = "QVSystemInfoUtil";
constexpr size_t kMaxFolderPath = 258;

// Asks the allocator for the size, so the buffer must be null or come from malloc or realloc. The
// result counts characters, not bytes: 24 usable bytes are 6 characters where wchar_t has 4 bytes.
DWORD Capacity(const wchar_t* buffer)
{
    return buffer ? static_cast<DWORD>(malloc_usable_size(const_cast<wchar_t*>(buffer)) / sizeof(wchar_t)) : 0;
}

// Tries the buffer as it is, then grows it once to the length the first call reported and reads
// again. Any other error, or a second failure, is thrown.
template <typename Read>
void GrowingRead(wchar_t** buffer, Read read)
{
    DWORD capacity = Capacity(*buffer);
    UINT result = read(*buffer, &capacity);
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA)
        throw CKOVOUNIST_MSIERROR(kUtilModule, __LINE__, result);
    // A read without a buffer can succeed by reporting only the length, so success counts as
    // finished only when there is a buffer to hold the text.
    if (result == ERROR_SUCCESS && *buffer)
        return;
    // The installer reports the length without the terminator: a text of 10 characters needs room
    // for 11.
    ++capacity;
    auto* grown = static_cast<wchar_t*>(std::realloc(*buffer, capacity * sizeof(wchar_t)));
    // A failed realloc leaves the old block valid and still in *buffer, so the caller can free it.
    if (!grown)
        throw std::bad_alloc();
    *buffer = grown;
    result = read(*buffer, &capacity);
    if (result != ERROR_SUCCESS)
        throw CKOVOUNIST_MSIERROR(kUtilModule, __LINE__, result);
}

bool Refuse(const wchar_t* path, const wchar_t* why)
{
    KovoToolbox::KovoOutput::DebugPrint(L"QVDeleteFolder: not deleting '%s': %s", path ? path : L"", why);
    return false;
}

// Accepts a drive path with a backslash after the colon, or a path that starts with two
// backslashes. "C:\" arrives from QVDeleteFolder as "C:", its last backslash removed, and is
// refused.
bool IsAbsoluteWindowsPath(const std::wstring& path)
{
    return (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') || path.rfind(L"\\\\", 0) == 0;
}

// Compares whole components, so /a/bc is not within /a/b, as it would be in a plain prefix test. A
// path counts as within itself.
bool Within(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

// Why removing folder (the host form of a path on the drive or share whose folder is volume) would reach beyond
// the folder named, or null: it holds the machine or a whole drive folder, or links lead it out of its drive.
const wchar_t* UnsafeTarget(const std::filesystem::path& folder, const std::filesystem::path& volume)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // A link as the last component is removed as a link; links before it decide where the folder is.
    const fs::path target = fs::weakly_canonical(folder.parent_path(), ec) / folder.filename();
    const fs::path root = ec ? fs::path() : fs::weakly_canonical(win32::MachineRoot(), ec);
    if (ec || target == target.root_path())
        return L"holds the machine";
    // The question is whether the machine root lies in the target, not the reverse: with the root
    // at /srv/m, a target of /srv or /srv/m is refused.
    if (Within(root, target))
        return L"holds the machine";
    if (volume == volume.root_path())
        return nullptr;  // a drive that is the host itself: the host's links are its own business
    const fs::path driveFolder = fs::weakly_canonical(volume, ec);
    // Catches the drive folder itself as well as its parents; the test below would let the folder
    // itself pass, since a path is within itself.
    if (ec || Within(driveFolder, target))
        return L"holds a whole drive";
    // With a drive folder /m/c, a link along the way can make the target /m/d/x, which is refused
    // here.
    if (!Within(target, driveFolder))
        return L"leads out of its drive";
    return nullptr;
}

}  // namespace

void QVGetProductInfo(const wchar_t* productCode, const wchar_t* property, wchar_t** buffer)
{
    GrowingRead(buffer, [&](wchar_t* data, DWORD* capacity) {
        return MsiGetProductInfoW(productCode, property, data, capacity);
    });
}

void QVRecordGetString(MSIHANDLE record, UINT field, wchar_t** buffer)
{
    GrowingRead(buffer, [&](wchar_t* data, DWORD* capacity) { return MsiRecordGetStringW(record, field, data, capacity); });
}

namespace {

// The reader may have allocated before it throws, so the buffer is freed on that path too. A
// reader that leaves it null gives an empty text.
template <typename Read>
std::wstring ReadIntoText(Read read)
{
    wchar_t* buffer = nullptr;
    try {
        read(&buffer);
    } catch (...) {
        std::free(buffer);
        throw;
    }
    std::wstring text(buffer ? buffer : L"");
    std::free(buffer);
    return text;
}

}  // namespace

std::wstring QVProductInfoText(const wchar_t* productCode, const wchar_t* property)
{
    return ReadIntoText([&](wchar_t** buffer) { QVGetProductInfo(productCode, property, buffer); });
}

std::wstring QVRecordText(MSIHANDLE record, UINT field)
{
    return ReadIntoText([&](wchar_t** buffer) { QVRecordGetString(record, field, buffer); });
}

bool QVIsKnownToTheInstaller(const wchar_t* productCode)
{
    // Other states, such as INSTALLSTATE_UNKNOWN and INSTALLSTATE_ABSENT, answer false.
    const INSTALLSTATE state = MsiQueryProductStateW(productCode);
    return state == INSTALLSTATE_BROKEN || state == INSTALLSTATE_ADVERTISED || state == INSTALLSTATE_LOCAL ||
           state == INSTALLSTATE_SOURCE || state == INSTALLSTATE_DEFAULT;
}

bool QVTableExists(MSIHANDLE database, const wchar_t* tableName)
{
    // The table name is bound to the ? marker through this record and so needs no quoting in the
    // SQL. The PMSIHANDLE objects close their handles on every return.
    PMSIHANDLE parameters(MsiCreateRecord(1));
    if (!parameters || MsiRecordSetStringW(parameters, 1, tableName) != ERROR_SUCCESS)
        return false;
    PMSIHANDLE view;
    if (MsiDatabaseOpenViewW(database, L"SELECT Name FROM _Tables WHERE Name=?", &view) != ERROR_SUCCESS)
        return false;
    if (MsiViewExecute(view, parameters) != ERROR_SUCCESS)
        return false;
    PMSIHANDLE row;
    const bool found = MsiViewFetch(view, &row) == ERROR_SUCCESS;
    MsiViewClose(view);
    return found;
}

bool QVDeleteFolder(const wchar_t* folderPath)
{
    if (!folderPath || !*folderPath)
        return Refuse(folderPath, L"no folder named");
    std::wstring path(folderPath);
    // Measured on the path as given, before a trailing backslash is dropped: 258 characters pass,
    // 259 do not.
    if (path.size() > kMaxFolderPath)
        return Refuse(folderPath, L"path too long");
    if (path.size() > 1 && path.back() == L'\\')
        path.pop_back();
    for (wchar_t& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    if (!IsAbsoluteWindowsPath(path))
        return Refuse(folderPath, L"not a full path");
    // The drive or share is the one after any prefix; the folder itself is not followed when it is a link.
    const win32::HostMapping mapping =
        win32::MapToHost(path, win32::LastLink::Keep, win32::FolderUse::Reuse, win32::Access::Change);
    if (mapping.host.empty())
        return Refuse(folderPath, L"names no folder of this machine");
    const std::string& host = mapping.host;
    // Compares the mapped path as it stands; UnsafeTarget repeats the question once links are
    // resolved.
    if (std::filesystem::path(host) == mapping.volume)
        return Refuse(folderPath, L"a drive or share root");
    if (const wchar_t* why = UnsafeTarget(host, mapping.volume))
        return Refuse(folderPath, why);
    std::error_code ec;
    // symlink_status does not follow a link, so a link whose target is missing still counts as
    // existing and can be removed.
    const auto status = std::filesystem::symlink_status(host, ec);
    if (ec || !std::filesystem::exists(status))
        return false;
    // A plain file is left alone.
    if (!std::filesystem::is_directory(status) && !std::filesystem::is_symlink(status))
        return false;
    if (const int error = win32::RemoveTreeInDrive(mapping)) {
        KovoToolbox::KovoOutput::DebugPrint(L"QVDeleteFolder: deleting '%s' failed: %hs", folderPath, std::strerror(error));
        return false;
    }
    return true;
}

void QVRegCreateKey(const wchar_t* keyText, HKEY parent, const wchar_t* subKey, DWORD reserved, LPWSTR keyClass,
                    DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                    LPDWORD disposition)
{
    const LONG status = RegCreateKeyExW(parent, subKey, reserved, keyClass, options, access, security, result, disposition);
    if (status != ERROR_SUCCESS) {
        const std::wstring text = std::wstring(keyText ? keyText : L"") + (subKey ? subKey : L"");
        throw CKOVOUNIST_CANNOT_ACCESS_REGISTRY(kUtilModule, __LINE__, text.c_str(), status);
    }
}

void QVRegSetValue(const wchar_t* keyText, HKEY key, const wchar_t* valueName, DWORD reserved, DWORD type,
                   const BYTE* data, DWORD dataSize)
{
    // dataSize is in bytes; for text, QVRegStringSize gives it with the terminator included.
    const LONG status = RegSetValueExW(key, valueName, reserved, type, data, dataSize);
    if (status != ERROR_SUCCESS) {
        const std::wstring text = std::wstring(keyText ? keyText : L"") + (valueName ? valueName : L"");
        throw CKOVOUNIST_CANNOT_ACCESS_REGISTRY(kUtilModule, __LINE__, text.c_str(), status);
    }
}

bool QVRegDeleteTree(HKEY parent, const wchar_t* subKey)
{
    if (!parent || !subKey || !*subKey)
        return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, subKey, 0, KEY_ENUMERATE_SUB_KEYS | 0x10000u, &key) != ERROR_SUCCESS)
        return false;
    bool deleted = false;
    // Reads index 0 each time because deleting a child moves the next one into its place; counting
    // upwards would skip children. The loop ends when no child is left or one resists.
    for (;;) {
        wchar_t name[257] = {};
        // Set anew in each round, because RegEnumKeyExW overwrites it with the length of the name
        // it found.
        DWORD length = 257;
        const LONG status = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            // RegDeleteKeyW fails on a key with subkeys, so the key itself can go only after its
            // last child.
            deleted = RegDeleteKeyW(parent, subKey) == ERROR_SUCCESS;
            break;
        }
        // A child that cannot be listed or deleted keeps the tree: answer what really happened.
        if (status != ERROR_SUCCESS || !QVRegDeleteTree(key, name))
            break;
    }
    RegCloseKey(key);
    return deleted;
}

bool QVDeleteRecordKey(const std::wstring& keyPath, const std::wstring& name)
{
    // An empty name would make path the parent key itself and delete every record below it. A name
    // that cannot be a record key has nothing to delete, hence true.
    if (!QVIsSingleKeyName(name))
        return true;
    const std::wstring path = keyPath + name;
    return QVRegDeleteTree(HKEY_LOCAL_MACHINE, path.c_str()) || !QVCanRead(HKEY_LOCAL_MACHINE, path.c_str());
}

DWORD QVRegStringSize(const wchar_t* text)
{
    // Counts two bytes per character plus the terminator, whatever the size of wchar_t: "abc"
    // gives 8.
    return text ? static_cast<DWORD>((std::wcslen(text) + 1) * 2) : 0;
}

void QVCopyText(wchar_t** target, const wchar_t* source, size_t length)
{
    if (!source)
        source = L"";
    // Length 0 means the whole source. Any other length must lie within source, because that many
    // characters are read.
    if (length == 0)
        length = std::wcslen(source);
    auto* copy = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    if (!copy)
        throw std::bad_alloc();
    std::wmemcpy(copy, source, length);
    copy[length] = L'\0';
    // Freed only after the copy is made, so source may point into the old text. The old pointer
    // must be null or come from malloc.
    std::free(*target);
    *target = copy;
}

// Copies the values, then recurses into the subkeys. Names are appended directly to targetText, so
// it should end in a backslash for error messages to read correctly. An exception leaves what was
// already copied in target.
void QVRegCopyTree(HKEY source, HKEY target, const wchar_t* targetText)
{
    const std::wstring text = targetText ? targetText : L"";
    std::vector<std::wstring> names;
    QVForEachValue(source, 16384, [&](const std::wstring& name, const KovoToolbox::RegValue& value) {
        QVRegSetValue(text.c_str(), target, name.c_str(), 0, value.GetType(), value.GetData(), value.GetSize());
    });
    // Names are collected first, so this enumeration is over before the recursion starts.
    QVForEachSubkey(source, 256, [&](const std::wstring& name) { names.push_back(name); });
    for (const std::wstring& name : names) {
        QVReadKey from(source, name.c_str());
        if (!from.IsOpen())
            throw CKOVOUNIST_CANNOT_ACCESS_REGISTRY(kUtilModule, __LINE__, (text + name).c_str(), ERROR_ACCESS_DENIED);
        HKEY to = nullptr;
        QVRegCreateKey(text.c_str(), target, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &to, nullptr);
        try {
            QVRegCopyTree(from, to, (text + name + L"\\").c_str());
        } catch (...) {
            RegCloseKey(to);
            throw;
        }
        RegCloseKey(to);
    }
}
