// AppSearch: each AppSearch row's signature is looked for on the machine through the locator tables
// (CompLocator, RegLocator, IniLocator, DrLocator, in that order), a file signature checked against the
// Signature table's name, versions and sizes; the first hit sets the row's property.
#include "platform/installer/install_run.h"

#include "platform/installer/file_version.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/product_store.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/profile.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <optional>

namespace msi_service {
namespace {

// Locator rows keep the kind of search in the low two bits of Type, so callers test type & 3. The
// 0x10 bit is a separate flag that only SearchRegistry reads: type 0x12 is a raw value taken from
// the 64-bit view.
constexpr int kLocatorDirectory = 0;
constexpr int kLocatorFileName = 1;
constexpr int kLocatorRaw = 2;
constexpr int kLocator64Bit = 0x10;
// Bounds two recursions: how many folder levels a DrLocator row may descend, and how many
// DrLocator parents may be followed from one signature.
constexpr int kMaxSearchDepth = 32;

// A bound left empty is not checked, so a signature with only a name matches any file of that
// name.
struct FileSignature {
    std::wstring name;
    std::optional<uint64_t> minVersion, maxVersion;
    std::optional<int64_t> minSize, maxSize;
};

// Empty when the signature has no Signature row. Callers take that to mean the search is for a
// folder or a plain path instead of a described file.
std::optional<FileSignature> FindFileSignature(SessionObject& session, const std::wstring& signature)
{
    auto rows = session.Rows("Signature", "SELECT `FileName`, `MinVersion`, `MaxVersion`, `MinSize`, `MaxSize` FROM `Signature` WHERE `Signature`=?",
                             {RecordField::Str(signature)});
    if (rows.empty())
        return std::nullopt;
    FileSignature file;
    // Record columns count from 1 in the order of the SELECT, here and in the other queries.
    std::wstring name = rows[0][1].AsText();
    // An installer file name may be written as short|long, and the long half is kept:
    // APPLIC~1.EXE|Application.exe gives Application.exe.
    size_t bar = name.find(L'|');
    file.name = bar == std::wstring::npos ? name : name.substr(bar + 1);
    file.minVersion = ParseVersionText(rows[0][2].AsText());
    file.maxVersion = ParseVersionText(rows[0][3].AsText());
    // A null column and the MSI_NULL_INTEGER value both leave the size unbounded. Storing the
    // number as it stands would make it a real limit.
    for (auto [column, target] : {std::pair{4, &file.minSize}, std::pair{5, &file.maxSize}})
        if (rows[0][column].kind != RecordField::Kind::Null && rows[0][column].AsInteger() != MSI_NULL_INTEGER)
            *target = rows[0][column].AsInteger();
    return file;
}

// Whether the file at `path` is the one a signature describes (its name is checked by the caller).
bool MatchesSignature(const std::wstring& path, const FileSignature& signature)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // One call gives both attributes and size. A folder that bears the file's name is no match.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // The high half is widened before the shift, since a 32-bit shift would lose it: high 1 and
    // low 0 give 4294967296 bytes.
    int64_t size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // Both limits are inclusive: a file of exactly the minimum or maximum size passes.
    if ((signature.minSize && size < *signature.minSize) || (signature.maxSize && size > *signature.maxSize))
        return false;
    // The version is read from the file only when a bound asks for it, after the cheaper checks
    // have passed. Once there is a bound, a file without a version cannot match.
    if (signature.minVersion || signature.maxVersion) {
        auto version = InstalledFileVersion(path);
        if (!version || (signature.minVersion && *version < *signature.minVersion) ||
            (signature.maxVersion && *version > *signature.maxVersion))
            return false;
    }
    return true;
}

bool SearchedFolderExists(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring WithSlash(std::wstring path)
{
    // An empty path stays empty. Adding a backslash to it would turn "nothing" into the root of
    // the current drive.
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    return path;
}

// A signature's file in `folder` or its subfolders down to `depth`.
std::optional<std::wstring> FindFileBelow(const std::wstring& folder, const FileSignature& signature, int depth)
{
    // The folder itself is tried before its subfolders, so depth 0 looks here only and depth 1
    // adds the direct children.
    std::wstring candidate = WithSlash(folder) + signature.name;
    if (MatchesSignature(candidate, signature))
        return candidate;
    if (depth <= 0)
        return std::nullopt;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((WithSlash(folder) + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return std::nullopt;
    // Subfolders are gathered first and the find handle is closed before descending, so a deep
    // tree does not hold one open handle per level.
    std::vector<std::wstring> subfolders;
    do {
        std::wstring name = data.cFileName;
        // The entries for the folder itself and its parent are left out, as following them would
        // search the same folders again until the depth ran out.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..")
            subfolders.push_back(WithSlash(folder) + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    // Each subfolder is searched to its full depth before the next one, so a deep match in an
    // earlier subfolder wins over a shallow one in a later subfolder.
    for (const auto& subfolder : subfolders)
        if (auto found = FindFileBelow(subfolder, signature, depth - 1))
            return found;
    return std::nullopt;
}

// What a locator found becomes the property: a folder (with its backslash), or a signature's file.
std::optional<std::wstring> ResolveFound(SessionObject& session, const std::wstring& signature, const std::wstring& path, int type)
{
    // SearchComponents can pass an empty path when a key path holds no backslash, and that counts
    // as not found.
    if (path.empty())
        return std::nullopt;
    auto file = FindFileSignature(session, signature);
    // The file branch serves type 1, and any type but 0 that has a Signature row. Type 0 always
    // ends below with a folder or nothing.
    if (type == kLocatorFileName || (file && type != kLocatorDirectory)) {
        if (file) {
            // The path names the file itself, or the folder that holds it.
            if (SearchedFolderExists(path))
                return FindFileBelow(path, *file, 0);
            return MatchesSignature(path, *file) ? std::optional(path) : std::nullopt;
        }
        // With no Signature row there is nothing to compare, so it is enough that the path exists
        // and is not a folder.
        DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? std::optional(path) : std::nullopt;
    }
    // A folder search that has a signature needs the file directly inside the folder, yet the
    // answer is the folder and not the file.
    if (file && SearchedFolderExists(path))
        return FindFileBelow(path, *file, 0).has_value() ? std::optional(WithSlash(path)) : std::nullopt;
    return SearchedFolderExists(path) ? std::optional(WithSlash(path)) : std::nullopt;
}

std::optional<std::wstring> SearchComponents(SessionObject& session, const std::wstring& signature)
{
    auto rows = session.Rows("CompLocator", "SELECT `ComponentId`, `Type` FROM `CompLocator` WHERE `Signature_`=?", {RecordField::Str(signature)});
    for (auto& row : rows) {
        // A null Type means a file search, the same default as in the registry and ini tables.
        int type = row[2].kind == RecordField::Kind::Null ? kLocatorFileName : row[2].AsInteger();
        // The component may belong to several products. Their key paths are tried in turn until
        // one resolves.
        for (const auto& [client, entry] : ProductStore::ComponentClients(row[1].AsText())) {
            (void)client;
            std::wstring path = entry.keyPath;
            // A key path is usually a file, so a folder search cuts it after the last backslash:
            // C:\App\a.exe becomes C:\App\. Without a backslash, find_last_of gives npos, npos + 1
            // is 0, and the path becomes empty.
            if (type == kLocatorDirectory && !SearchedFolderExists(path))
                path = path.substr(0, path.find_last_of(L'\\') + 1);
            if (auto found = ResolveFound(session, signature, path, type & 3))
                return found;
        }
    }
    return std::nullopt;
}

// A registry value in the property's text form: #n for numbers, #x for bytes, [~] between list items.
std::optional<std::wstring> RawRegistryValue(HKEY key, const std::wstring& name)
{
    DWORD type = 0, size = 0;
    // The first query only asks for type and size, and the second fetches the data. A value that
    // has outgrown the buffer by then fails the second query and counts as not found.
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
    // Registry text may be stored without its ending null. The buffer is zero-filled and has room
    // for one more character, so 10 bytes of text get 12 and wcslen below stops inside it.
    std::vector<BYTE> bytes(text ? (size / 2 + 1) * sizeof(wchar_t) : size + 1);
    DWORD cb = size;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, bytes.data(), &cb) != ERROR_SUCCESS)
        return std::nullopt;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::wstring value(reinterpret_cast<const wchar_t*>(bytes.data()), cb / 2);
        // Cuts the text at its first null, dropping the stored terminator and anything behind it.
        value.resize(std::wcslen(value.c_str()));
        return type == REG_EXPAND_SZ ? L"#%" + value : value;
    }
    if (type == REG_MULTI_SZ) {
        std::wstring joined;
        const wchar_t* item = reinterpret_cast<const wchar_t*>(bytes.data());
        size_t units = cb / 2;
        // An empty item ends the list: the characters a, null, b, null, null give a[~]b.
        for (size_t used = 0; used < units && *item; ) {
            size_t length = std::wcslen(item);
            joined += (joined.empty() ? L"" : L"[~]") + std::wstring(item, length);
            used += length + 1;
            item += length + 1;
        }
        return joined;
    }
    // The number is signed, so 0xFFFFFFFF becomes #-1.
    if (type == REG_DWORD && cb == 4) {
        int32_t number;
        std::memcpy(&number, bytes.data(), 4);
        return L"#" + std::to_wstring(number);
    }
    static const wchar_t digits[] = L"0123456789ABCDEF";
    // All other types come out as bytes in stored order, two digits each: 0A FF gives #x0AFF, and
    // an empty value gives just #x.
    std::wstring hex = L"#x";
    for (DWORD i = 0; i < cb; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0xF];
    }
    return hex;
}

std::optional<std::wstring> SearchRegistry(SessionObject& session, const std::wstring& signature)
{
    auto rows = session.Rows("RegLocator", "SELECT `Root`, `Key`, `Name`, `Type` FROM `RegLocator` WHERE `Signature_`=?", {RecordField::Str(signature)});
    for (auto& row : rows) {
        HKEY hive = HiveFromNumber(row[1].AsInteger());
        int type = row[4].kind == RecordField::Kind::Null ? kLocatorFileName : row[4].AsInteger();
        if (hive == nullptr)
            continue;
        // On a 64-bit system the view is always named, so the result does not depend on whether
        // this process is 32-bit or 64-bit.
        REGSAM view = 0;
        if (win32::MachineSettings::Current().is64BitOs)
            view = (type & kLocator64Bit) ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
        HKEY key = nullptr;
        if (RegOpenKeyExW(hive, FormatSessionText(session, row[2].AsText()).c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
            continue;
        auto value = RawRegistryValue(key, FormatSessionText(session, row[3].AsText()));
        // Closed before the value is judged, so none of the exits below has to release it.
        RegCloseKey(key);
        if (!value)
            continue;
        // A raw search returns the value with its type prefix and skips every check on disk.
        if ((type & 3) == kLocatorRaw)
            return value;
        std::wstring path = *value;
        // Takes off the prefix that RawRegistryValue puts on REG_EXPAND_SZ text, which is no part
        // of the path.
        if (path.compare(0, 2, L"#%") == 0)
            path = path.substr(2);
        // Paths are often stored in quotes. The length check keeps a lone quote from counting as
        // both the opening and the closing one.
        if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
            path = path.substr(1, path.size() - 2);
        if (auto found = ResolveFound(session, signature, path, type & 3))
            return found;
    }
    return std::nullopt;
}

std::optional<std::wstring> SearchIniFiles(SessionObject& session, const std::wstring& signature)
{
    auto rows = session.Rows("IniLocator", "SELECT `FileName`, `Section`, `Key`, `Field`, `Type` FROM `IniLocator` WHERE `Signature_`=?",
                             {RecordField::Str(signature)});
    for (auto& row : rows) {
        std::wstring file = row[1].AsText();
        size_t bar = file.find(L'|');
        if (bar != std::wstring::npos)
            file = file.substr(bar + 1);
        // A bare file name lives in the Windows folder.
        if (file.find(L'\\') == std::wstring::npos)
            file = WithSlash(session.Property(L"WindowsFolder")) + file;
        wchar_t buffer[4096] = {};
        // A missing file, section or key gives the empty default, and the row is then passed over.
        GetPrivateProfileStringW(row[2].AsText().c_str(), row[3].AsText().c_str(), L"", buffer, 4096, file.c_str());
        std::wstring value = buffer;
        if (value.empty())
            continue;
        // Fields count from 1, and 0 or null takes the whole value.
        int field = row[4].kind == RecordField::Kind::Null ? 0 : row[4].AsInteger();
        if (field > 0) {
            size_t start = 0;
            // Steps past field - 1 commas. For a,b,c and field 2, start moves from 0 to 2 and the
            // cut below gives b. Field 4 runs out of commas and the row is skipped.
            for (int n = 1; n < field && start != std::wstring::npos; ++n) {
                start = value.find(L',', start);
                if (start != std::wstring::npos)
                    ++start;
            }
            if (start == std::wstring::npos)
                continue;
            // For the last field find gives npos, and the huge count that results makes substr run
            // to the end of the text.
            value = value.substr(start, value.find(L',', start) - start);
        }
        int type = row[5].kind == RecordField::Kind::Null ? kLocatorFileName : row[5].AsInteger();
        if ((type & 3) == kLocatorRaw)
            return value;
        if (auto found = ResolveFound(session, signature, value, type & 3))
            return found;
    }
    return std::nullopt;
}

// Declared early because DrLocatorFolder and SearchSignature call each other through
// SearchFolders.
std::optional<std::wstring> SearchSignature(SessionObject& session, const std::wstring& signature, int nesting);

// Where a DrLocator row looks: its path under its parent's result, or on the machine's drive.
std::optional<std::wstring> DrLocatorFolder(SessionObject& session, const std::wstring& parent, const std::wstring& path, int nesting)
{
    std::wstring base;
    if (!parent.empty()) {
        // The parent goes through all locator tables again, one level deeper. A parent that is not
        // found drops the row, even when its own path is absolute.
        auto found = SearchSignature(session, parent, nesting + 1);
        if (!found)
            return std::nullopt;
        base = *found;
        // A parent that found a file searches the file's folder.
        if (!SearchedFolderExists(base))
            base = base.substr(0, base.find_last_of(L'\\') + 1);
    }
    // Absolute means a drive letter or a network path, such as D:\Data or \\server\share. Such a
    // path is used alone, without the parent's folder.
    bool absolute = path.size() >= 2 && (path[1] == L':' || (path[0] == L'\\' && path[1] == L'\\'));
    // Without a parent folder the search starts on drive C: App becomes C:\App, and an empty path
    // becomes C:\.
    if (absolute || base.empty())
        return absolute ? path : (path.empty() ? std::wstring(L"C:\\") : L"C:\\" + path);
    return WithSlash(base) + path;
}

std::optional<std::wstring> SearchFolders(SessionObject& session, const std::wstring& signature, int nesting)
{
    auto rows = session.Rows("DrLocator", "SELECT `Parent`, `Path`, `Depth` FROM `DrLocator` WHERE `Signature_`=?", {RecordField::Str(signature)});
    for (auto& row : rows) {
        auto folder = DrLocatorFolder(session, row[1].AsText(), FormatSessionText(session, row[2].AsText()), nesting);
        if (!folder)
            continue;
        // The clamp turns negative depths into 0 and caps large ones, which limits the recursion
        // in FindFileBelow.
        int depth = row[3].kind == RecordField::Kind::Null ? 0 : std::clamp(row[3].AsInteger(), 0, kMaxSearchDepth);
        // With a Signature row only the file counts: a folder that exists without it moves on to
        // the next row, and a hit returns the file's full path.
        if (auto file = FindFileSignature(session, signature)) {
            if (SearchedFolderExists(*folder))
                if (auto found = FindFileBelow(*folder, *file, depth))
                    return found;
            continue;
        }
        if (SearchedFolderExists(*folder))
            return WithSlash(*folder);
    }
    return std::nullopt;
}

// A signature through every locator table; a DrLocator parent is any signature.
std::optional<std::wstring> SearchSignature(SessionObject& session, const std::wstring& signature, int nesting)
{
    if (nesting > kMaxSearchDepth)
        return std::nullopt;  // a parent chain that loops
    // The order decides which hit wins, and a later table is asked only when the earlier ones
    // found nothing. Only the folder search needs the nesting count, as it alone follows parents.
    std::optional<std::wstring> found = SearchComponents(session, signature);
    if (!found)
        found = SearchRegistry(session, signature);
    if (!found)
        found = SearchIniFiles(session, signature);
    if (!found)
        found = SearchFolders(session, signature, nesting);
    return found;
}

} // namespace

UINT AppSearchAction(SessionObject& session)
{
    for (auto& row : session.Rows("AppSearch", "SELECT `Property`, `Signature_` FROM `AppSearch`")) {
        std::wstring property = row[1].AsText(), signature = row[2].AsText();
        std::optional<std::wstring> found = SearchSignature(session, signature, 0);
        // A property whose signature is not found keeps the value it had. A failed search is no
        // error, so the action succeeds either way.
        if (found) {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"AppSearch: Property: " + property + L", Signature: " + signature + L", Value: " + *found);
            session.SetProperty(property, *found);
        }
    }
    return ERROR_SUCCESS;
}

} // namespace msi_service
