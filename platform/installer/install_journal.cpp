// The rollback journal: one text record per change (tab-separated, escaped fields), appended before the
// change is made, so that a journal cut short by a killed process still undoes everything that was done.
#include "platform/installer/install_journal.h"

#include "platform/installer/machine_file.h"
#include "platform/installer/msi_service_defs.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/product_store.h"
#include "platform/installer/session_object.h"
#include "platform/win32/copy_move.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace msi_service {
namespace {

const wchar_t* const kJournalRoot = L"C:\\Config.Msi";

std::wstring EscapeJournalField(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
        case L'\\': out += L"\\\\"; break;
        case L'\t': out += L"\\t"; break;
        case L'\n': out += L"\\n"; break;
        case L'\r': out += L"\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::vector<std::wstring> SplitJournalLine(const std::wstring& line)
{
    std::vector<std::wstring> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        wchar_t c = line[i];
        if (c == L'\t') {
            fields.emplace_back();
        } else if (c == L'\\' && i + 1 < line.size()) {
            wchar_t next = line[++i];
            fields.back() += next == L't' ? L'\t' : next == L'n' ? L'\n' : next == L'r' ? L'\r' : next;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::wstring HexOf(const std::vector<BYTE>& bytes)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring out;
    for (BYTE b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::vector<BYTE> BytesOfHex(const std::wstring& hex)
{
    auto value = [](wchar_t c) { return c <= L'9' ? c - L'0' : c - L'a' + 10; };
    std::vector<BYTE> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<BYTE>(value(hex[i]) * 16 + value(hex[i + 1])));
    return out;
}

int JournalNumber(const std::wstring& text)
{
    try {
        return std::stoi(text);
    } catch (...) {
        return 0;
    }
}

std::wstring ParentFolder(const std::wstring& path)
{
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos || slash < 3 ? std::wstring() : path.substr(0, slash);
}

bool FolderExists(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> ProductRecord(const std::wstring& productCode)
{
    std::vector<std::wstring> record{L"P", productCode};
    auto product = ProductStore::FindProduct(productCode);
    if (!product) {
        record.push_back(L"0");
        return record;
    }
    const ProductEntry& p = *product;
    record.insert(record.end(), {L"1", p.upgradeCode, p.packageCode, p.version, std::to_wstring(p.language), p.name,
                                 p.localPackage, p.publisher, p.installLocation, p.installSource, p.installDate,
                                 std::to_wstring(p.context), std::to_wstring(p.state)});
    auto features = ProductStore::Features(productCode);
    record.push_back(std::to_wstring(features.size()));
    for (const auto& f : features)
        record.insert(record.end(), {f.feature, f.parent, std::to_wstring(f.state)});
    auto components = ProductStore::Components(productCode);
    record.push_back(std::to_wstring(components.size()));
    for (const auto& c : components)
        record.insert(record.end(), {c.componentCode, c.keyPath, std::to_wstring(c.state)});
    auto patches = ProductStore::Patches(productCode);
    record.push_back(std::to_wstring(patches.size()));
    for (const auto& e : patches)
        record.insert(record.end(), {e.patchCode, e.transforms, e.localPackage, std::to_wstring(e.state)});
    return record;
}

void RestoreProduct(const std::vector<std::wstring>& r)
{
    const std::wstring& code = r[1];
    ProductStore::RemoveProduct(code);
    if (r.size() < 3 || r[2] != L"1" || r.size() < 16)
        return;
    ProductEntry p;
    p.productCode = code;
    p.upgradeCode = r[3];
    p.packageCode = r[4];
    p.version = r[5];
    p.language = JournalNumber(r[6]);
    p.name = r[7];
    p.localPackage = r[8];
    p.publisher = r[9];
    p.installLocation = r[10];
    p.installSource = r[11];
    p.installDate = r[12];
    p.context = JournalNumber(r[13]);
    p.state = JournalNumber(r[14]);
    ProductStore::PutProduct(p);
    size_t i = 15;
    auto take = [&](size_t width, auto put) {
        if (i >= r.size())
            return;
        size_t count = static_cast<size_t>(JournalNumber(r[i++]));
        for (size_t n = 0; n < count && i + width <= r.size(); ++n, i += width)
            put(&r[i]);
    };
    take(3, [&](const std::wstring* f) { ProductStore::PutFeature(code, {f[0], f[1], JournalNumber(f[2])}); });
    take(3, [&](const std::wstring* c) { ProductStore::PutComponent(code, {c[0], c[1], JournalNumber(c[2])}); });
    take(4, [&](const std::wstring* e) { ProductStore::PutPatch(code, {e[0], e[1], e[2], JournalNumber(e[3])}); });
}

bool ProcessAlive(int pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

HKEY HiveFromNumber(int number)
{
    switch (number) {
    case 0: return HKEY_CLASSES_ROOT;
    case 1: return HKEY_CURRENT_USER;
    case 2: return HKEY_LOCAL_MACHINE;
    case 3: return HKEY_USERS;
    default: return nullptr;
    }
}

int HiveNumber(HKEY hive)
{
    for (int n = 0; n < 4; ++n)
        if (HiveFromNumber(n) == hive)
            return n;
    return -1;
}

InstallJournal::InstallJournal(std::wstring folder) : folder_(std::move(folder)) {}

InstallJournal::~InstallJournal()
{
    if (!finished_)
        Rollback();
}

std::unique_ptr<InstallJournal> InstallJournal::Begin()
{
    static std::atomic<int> counter{0};
    CreateDirectoryW(kJournalRoot, nullptr);
    std::wstring folder = std::wstring(kJournalRoot) + L"\\" + std::to_wstring(::getpid()) + L"-" + std::to_wstring(counter++);
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Rollback journal folder " + folder + L" cannot be made");
        return nullptr;
    }
    std::unique_ptr<InstallJournal> journal(new InstallJournal(folder));
    std::wstring path = folder + L"\\journal.txt";
    journal->file_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
    if (journal->file_ == INVALID_HANDLE_VALUE) {
        journal->file_ = nullptr;
        journal->finished_ = true;
        Drop(folder);
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Rollback journal " + path + L" cannot be made");
        return nullptr;
    }
    return journal;
}

std::string InstallJournal::RecordLine(const std::vector<std::wstring>& fields)
{
    std::wstring line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? L"\t" : L"") + EscapeJournalField(fields[i]);
    return ToUtf8(line) + "\n";
}

void InstallJournal::Append(const std::vector<std::wstring>& fields)
{
    std::string bytes = RecordLine(fields);
    if (holding_) {
        held_ += bytes;
        return;
    }
    DWORD written = 0;
    WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void InstallJournal::HoldRecords() { holding_ = true; }

void InstallJournal::WriteHeldRecords()
{
    holding_ = false;
    DWORD written = 0;
    if (!held_.empty() && file_)
        WriteFile(file_, held_.data(), static_cast<DWORD>(held_.size()), &written, nullptr);
    held_.clear();
}

bool InstallJournal::SetFileAside(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        Append({L"F", path, L""});
        return true;
    }
    constexpr int kBackupsPerFolder = 256;
    if (backups_ % kBackupsPerFolder == 0) {
        backupFolder_ = folder_ + L"\\" + std::to_wstring(backups_ / kBackupsPerFolder);
        CreateDirectoryW(backupFolder_.c_str(), nullptr);
    }
    std::wstring backup = backupFolder_ + L"\\" + std::to_wstring(++backups_) + L".rbf";
    Append({L"F", path, backup});
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return MoveFileExW(path.c_str(), backup.c_str(), MOVEFILE_COPY_ALLOWED) != FALSE;
}

void InstallJournal::NoteNewFile(const std::wstring& path)
{
    Append({L"F", path, L""});
}

void InstallJournal::NoteNewFiles(const std::vector<std::wstring>& paths)
{
    std::string bytes;
    for (const auto& path : paths)
        bytes += RecordLine({L"F", path, L""});
    DWORD written = 0;
    if (!bytes.empty())
        WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

bool InstallJournal::CreateFolderPath(const std::wstring& path)
{
    std::wstring folder = path;
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    if (folder.empty() || FolderExists(folder))
        return true;
    std::wstring parent = ParentFolder(folder);
    if (!parent.empty() && !CreateFolderPath(parent))
        return false;
    Append({L"DC", folder});
    return CreateDirectoryW(folder.c_str(), nullptr) != FALSE || FolderExists(folder);
}

bool InstallJournal::RemoveEmptyFolder(const std::wstring& path)
{
    std::wstring folder = path;
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    if (!FolderExists(folder))
        return false;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        bool empty = true;
        do {
            std::wstring name = data.cFileName;
            if (name != L"." && name != L"..")
                empty = false;
        } while (empty && FindNextFileW(find, &data));
        FindClose(find);
        if (!empty)
            return false;
    }
    Append({L"DR", folder});
    return RemoveDirectoryW(folder.c_str()) != FALSE;
}

void InstallJournal::SaveRegistryValue(HKEY hive, REGSAM view, const std::wstring& key, const std::wstring& name)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS)
        opened = nullptr;
    SaveRegistryValue(opened, hive, view, key, name);
    if (opened)
        RegCloseKey(opened);
}

void InstallJournal::SaveRegistryValue(HKEY opened, HKEY hive, REGSAM view, const std::wstring& key, const std::wstring& name)
{
    std::vector<std::wstring> record{L"V", std::to_wstring(HiveNumber(hive)), std::to_wstring(view), key, name};
    DWORD type = 0, size = 0;
    if (opened && RegQueryValueExW(opened, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        // String sizes count UTF-16 bytes, but the buffer holds wchar_t.
        bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
        std::vector<BYTE> bytes(text ? (size / 2 + 1) * sizeof(wchar_t) : size + 1);
        DWORD cb = size;
        RegQueryValueExW(opened, name.c_str(), nullptr, &type, bytes.data(), &cb);
        bytes.resize(text ? cb / 2 * sizeof(wchar_t) : cb);
        record.insert(record.end(), {L"1", std::to_wstring(type), std::to_wstring(cb), HexOf(bytes)});
    } else {
        record.push_back(L"0");
    }
    Append(record);
}

HKEY InstallJournal::CreateRegistryKey(HKEY hive, REGSAM view, const std::wstring& key)
{
    // A key that opens has all its parents, so nothing is missing; otherwise each missing key on the way down is
    // noted before it is made.
    HKEY existing = nullptr;
    if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_ALL_ACCESS | view, &existing) == ERROR_SUCCESS)
        return existing;
    size_t position = 0;
    for (;;) {
        size_t slash = key.find(L'\\', position);
        std::wstring prefix = key.substr(0, slash);
        HKEY probe = nullptr;
        if (RegOpenKeyExW(hive, prefix.c_str(), 0, KEY_READ | view, &probe) == ERROR_SUCCESS) {
            RegCloseKey(probe);
        } else {
            Append({L"KC", std::to_wstring(HiveNumber(hive)), std::to_wstring(view), prefix});
            HKEY made = nullptr;
            if (RegCreateKeyExW(hive, prefix.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &made, nullptr) != ERROR_SUCCESS)
                return nullptr;
            RegCloseKey(made);
        }
        if (slash == std::wstring::npos)
            break;
        position = slash + 1;
    }
    HKEY opened = nullptr;
    return RegOpenKeyExW(hive, key.c_str(), 0, KEY_ALL_ACCESS | view, &opened) == ERROR_SUCCESS ? opened : nullptr;
}

void InstallJournal::SaveRegistryTree(HKEY hive, REGSAM view, const std::wstring& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS)
        return;
    Append({L"KD", std::to_wstring(HiveNumber(hive)), std::to_wstring(view), key});
    std::vector<std::wstring> values, subkeys;
    wchar_t name[16384];
    for (DWORD i = 0;; ++i) {
        DWORD length = 16384;
        if (RegEnumValueW(opened, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        values.emplace_back(name, length);
    }
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(opened, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name, length);
    }
    RegCloseKey(opened);
    for (const auto& value : values)
        SaveRegistryValue(hive, view, key, value);
    for (const auto& subkey : subkeys)
        SaveRegistryTree(hive, view, key + L"\\" + subkey);
}

bool InstallJournal::DeleteEmptyRegistryKey(HKEY hive, REGSAM view, const std::wstring& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS)
        return false;
    DWORD subkeys = 0, values = 0;
    LSTATUS status = RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                      nullptr, nullptr, nullptr);
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS || subkeys != 0 || values != 0)
        return false;
    Append({L"KD", std::to_wstring(HiveNumber(hive)), std::to_wstring(view), key});
    return RegDeleteKeyExW(hive, key.c_str(), view, 0) == ERROR_SUCCESS;
}

void InstallJournal::SaveProduct(const std::wstring& productCode)
{
    if (!savedProducts_.insert(win32::FoldName(productCode)).second)
        return;
    Append(ProductRecord(productCode));
}

void InstallJournal::Undo(const std::vector<std::vector<std::wstring>>& records)
{
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
        const auto& f = *r;
        const std::wstring& kind = f[0];
        try {
            if (kind == L"F" && f.size() >= 3) {
                SetFileAttributesW(f[1].c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(f[1].c_str());
                if (!f[2].empty())
                    MoveFileExW(f[2].c_str(), f[1].c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
            } else if (kind == L"DC" && f.size() >= 2) {
                RemoveDirectoryW(f[1].c_str());
            } else if (kind == L"DR" && f.size() >= 2) {
                CreateDirectoryW(f[1].c_str(), nullptr);
            } else if ((kind == L"KC" || kind == L"KD") && f.size() >= 4) {
                HKEY hive = HiveFromNumber(JournalNumber(f[1]));
                REGSAM view = static_cast<REGSAM>(JournalNumber(f[2]));
                if (kind == L"KC") {
                    RegDeleteKeyExW(hive, f[3].c_str(), view, 0);
                } else {
                    HKEY made = nullptr;
                    if (RegCreateKeyExW(hive, f[3].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &made, nullptr) == ERROR_SUCCESS)
                        RegCloseKey(made);
                }
            } else if (kind == L"V" && f.size() >= 6) {
                HKEY hive = HiveFromNumber(JournalNumber(f[1]));
                REGSAM view = static_cast<REGSAM>(JournalNumber(f[2]));
                HKEY key = nullptr;
                if (f[5] == L"1" && f.size() >= 9) {
                    if (RegCreateKeyExW(hive, f[3].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr) == ERROR_SUCCESS) {
                        std::vector<BYTE> bytes = BytesOfHex(f[8]);
                        RegSetValueExW(key, f[4].c_str(), 0, static_cast<DWORD>(JournalNumber(f[6])), bytes.data(),
                                       static_cast<DWORD>(JournalNumber(f[7])));
                    }
                } else if (RegOpenKeyExW(hive, f[3].c_str(), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
                    RegDeleteValueW(key, f[4].c_str());
                }
                if (key)
                    RegCloseKey(key);
            } else if (kind == L"P" && f.size() >= 3) {
                RestoreProduct(f);
            }
        } catch (const std::exception& error) {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"Rollback of a " + kind + L" record failed: " + FromUtf8(error.what()));
        }
    }
}

// Deletes the files of a journal folder and its subfolders of set-aside files.
static void DropJournalFiles(const std::wstring& folder, int depth)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        std::vector<std::pair<std::wstring, bool>> entries;
        do {
            std::wstring name = data.cFileName;
            if (name != L"." && name != L"..")
                entries.emplace_back(name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        } while (FindNextFileW(find, &data));
        FindClose(find);
        for (const auto& [name, isFolder] : entries) {
            if (isFolder && depth == 0)
                DropJournalFiles(folder + L"\\" + name, depth + 1);
            else if (!isFolder)
                DeleteFileW((folder + L"\\" + name).c_str());
        }
    }
    RemoveDirectoryW(folder.c_str());
}

void InstallJournal::Drop(const std::wstring& folder)
{
    DropJournalFiles(folder, 0);
    RemoveDirectoryW(kJournalRoot);  // only when no other journal is open
}

void InstallJournal::Commit()
{
    if (finished_)
        return;
    WriteHeldRecords();
    finished_ = true;
    CloseHandle(file_);
    file_ = nullptr;
    // The journal goes first: a kill while the set-aside files are dropped must not roll back.
    DeleteFileW((folder_ + L"\\journal.txt").c_str());
    Drop(folder_);
}

void InstallJournal::Rollback()
{
    if (finished_)
        return;
    WriteHeldRecords();
    finished_ = true;
    CloseHandle(file_);
    file_ = nullptr;
    std::vector<std::vector<std::wstring>> records;
    std::string text;
    ReadMachineFile(folder_ + L"\\journal.txt", text);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        records.push_back(SplitJournalLine(FromUtf8(text.substr(start, end - start))));
    Undo(records);
    DeleteFileW((folder_ + L"\\journal.txt").c_str());
    Drop(folder_);
}

void InstallJournal::RecoverAbandoned()
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((std::wstring(kJournalRoot) + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::wstring> abandoned;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L".." || !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        int pid = JournalNumber(name.substr(0, name.find(L'-')));
        if (pid != ::getpid() && !ProcessAlive(pid))
            abandoned.push_back(std::wstring(kJournalRoot) + L"\\" + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    for (const auto& folder : abandoned) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Rolling back the install left unfinished in " + folder);
        std::unique_ptr<InstallJournal> journal(new InstallJournal(folder));
        journal->Rollback();
    }
}

} // namespace msi_service
