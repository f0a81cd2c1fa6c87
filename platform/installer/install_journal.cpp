// The rollback journal: one text record per change (tab-separated, escaped fields), appended before the
// change is made, so that a journal cut short by a killed process still undoes everything that was done.
#include "platform/installer/install_journal.h"

#include "platform/installer/install_run.h"
#include "platform/installer/machine_file.h"
#include "platform/installer/msi_service_defs.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/product_store.h"
#include "platform/installer/session_object.h"
#include "platform/win32/copy_move.h"
#include "platform/win32/error_text.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/file_lock.h"
#include "platform/win32/find_file.h"
#include "platform/win32/folder_removal.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/service_manager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace msi_service {
namespace {

const wchar_t* const kJournalRoot = L"C:\\Config.Msi";

// A field as a record holds it, in UTF-8: backslash, tab and line ends escaped so that a record is one line.
// Plain runs go in whole: a path is mostly plain, and a character at a time costs a check of the room each.
void AppendEscapedJournalField(std::string& out, const std::wstring& text)
{
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        size_t run = i;
        while (run < n && static_cast<uint32_t>(text[run]) < 0x80 && text[run] != L'\\' && text[run] != L'\t' &&
               text[run] != L'\n' && text[run] != L'\r')
            ++run;
        if (run > i) {
            const size_t at = out.size();
            out.resize(at + (run - i));
            std::copy(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(run),
                      out.begin() + static_cast<std::ptrdiff_t>(at));
            i = run;
            continue;
        }
        switch (text[i]) {
        case L'\\': out.append("\\\\", 2); break;
        case L'\t': out.append("\\t", 2); break;
        case L'\n': out.append("\\n", 2); break;
        case L'\r': out.append("\\r", 2); break;
        default: out += ToUtf8(std::wstring_view(text).substr(i, 1));
        }
        ++i;
    }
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
    auto qualified = ProductStore::QualifiedComponents(productCode);
    record.push_back(std::to_wstring(qualified.size()));
    for (const auto& q : qualified)
        record.insert(record.end(), {q.category, q.qualifier, q.componentCode, q.appData, q.feature});
    auto user = ProductStore::UserInfo(productCode);
    record.push_back(user ? L"1" : L"0");
    if (user)
        record.insert(record.end(), {user->userName, user->company, user->productId});
    // "-" for a product whose store keeps no list of made folders (a journal written before the list has no field).
    auto made = ProductStore::MadeFolders(productCode);
    record.push_back(made ? std::to_wstring(made->size()) : L"-");
    if (made)
        record.insert(record.end(), made->begin(), made->end());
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
    take(5, [&](const std::wstring* q) { ProductStore::PutQualifiedComponent(code, {q[0], q[1], q[2], q[3], q[4]}); });
    take(3, [&](const std::wstring* u) { ProductStore::PutUserInfo(code, {u[0], u[1], u[2]}); });
    if (i < r.size() && r[i] != L"-") {
        std::vector<std::wstring> made;
        take(1, [&](const std::wstring* folder) { made.push_back(folder[0]); });
        ProductStore::SetMadeFolders(code, made);
    }
}

thread_local bool t_recovering = false;

// Test hooks, read at each use so that a forked child can set them: the process ends as a kill would right after
// its Nth journal record is written (KOVO_JOURNAL_KILL_AFTER_RECORD) or its Nth record is put back
// (KOVO_JOURNAL_KILL_AFTER_UNDO).
void KillAfter(const char* variable, std::atomic<long>& count, long step)
{
    const char* limit = std::getenv(variable);
    if (limit != nullptr && (count += step) >= std::atol(limit) && std::atol(limit) > 0)
        ::raise(SIGKILL);
}

std::atomic<long> g_recordsWritten{0};
std::atomic<long> g_recordsUndone{0};

// The journal's owner holds this byte of its file for as long as the journal is open; the kernel lets it go when the
// owner dies, however it dies.
bool HoldJournalFile(HANDLE file)
{
    OVERLAPPED at{};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != FALSE;
}

bool FileGone(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool PathExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether the machine can never have made or changed anything at `path` as its name stands: a name no file can
// have (wildcards, too long), a drive the machine may only read, a link that leads out of its drive. The undo of
// a change there is done: the change was refused when it was tried.
bool NeverChangeable(const std::wstring& path, DWORD error)
{
    if (FileGone(error) || error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_BAD_PATHNAME)
        return true;
    if (error != ERROR_ACCESS_DENIED)
        return false;
    const win32::HostMapping mapping = win32::MapToHost(path, win32::LastLink::Keep, win32::FolderUse::Bypass, win32::Access::Read);
    return mapping.host.empty() || mapping.readOnly;
}

// Puts back one change. Each is safe to repeat, and safe when the change it notes was never made (a record is
// written before its change): a retried rollback runs the whole journal again. ERROR_SUCCESS, or why not.
DWORD UndoRecord(const std::vector<std::wstring>& f)
{
    const std::wstring& kind = f[0];
    if (kind == L"F" && f.size() >= 3) {
        const std::wstring& path = f[1];
        const std::wstring& backup = f[2];
        if (!backup.empty() && !PathExists(backup))
            return ERROR_SUCCESS;  // never set aside: what is at the path is the original
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(path.c_str())) {
            const DWORD error = GetLastError();
            // A file set aside was there, so its name was one the machine could change.
            if (!backup.empty() ? !FileGone(error) : !NeverChangeable(path, error))
                return error;
        }
        if (backup.empty())
            return ERROR_SUCCESS;
        if (!MoveFileExW(backup.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
            return GetLastError();
        if (f.size() >= 4)
            SetFileAttributesW(path.c_str(), static_cast<DWORD>(JournalNumber(f[3])));
        return ERROR_SUCCESS;
    }
    if (kind == L"DC" && f.size() >= 2) {
        if (RemoveDirectoryW(f[1].c_str()))
            return ERROR_SUCCESS;
        const DWORD error = GetLastError();
        return NeverChangeable(f[1], error) || error == ERROR_DIR_NOT_EMPTY ? ERROR_SUCCESS : error;  // a folder someone else filled stays
    }
    if (kind == L"DR" && f.size() >= 2)
        return CreateDirectoryW(f[1].c_str(), nullptr) || FolderExists(f[1]) ? ERROR_SUCCESS : GetLastError();
    if ((kind == L"KC" || kind == L"KD") && f.size() >= 4) {
        HKEY hive = HiveFromNumber(JournalNumber(f[1]));
        REGSAM view = static_cast<REGSAM>(JournalNumber(f[2]));
        if (kind == L"KC") {
            // A key that others gave subkeys meanwhile stays (5): it is theirs too.
            const LSTATUS status = RegDeleteKeyExW(hive, f[3].c_str(), view, 0);
            return status == ERROR_FILE_NOT_FOUND || status == ERROR_ACCESS_DENIED ? ERROR_SUCCESS : static_cast<DWORD>(status);
        }
        HKEY made = nullptr;
        const LSTATUS status = RegCreateKeyExW(hive, f[3].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &made, nullptr);
        if (status == ERROR_SUCCESS)
            RegCloseKey(made);
        return static_cast<DWORD>(status);
    }
    if (kind == L"V" && f.size() >= 6) {
        HKEY hive = HiveFromNumber(JournalNumber(f[1]));
        REGSAM view = static_cast<REGSAM>(JournalNumber(f[2]));
        HKEY key = nullptr;
        LSTATUS status = ERROR_SUCCESS;
        if (f[5] == L"1" && f.size() >= 9) {
            status = RegCreateKeyExW(hive, f[3].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr);
            if (status == ERROR_SUCCESS) {
                std::vector<BYTE> bytes = BytesOfHex(f[8]);
                // A damaged record may state more bytes than it holds: never more than it holds are read (a text's
                // length counts UTF-16 bytes, two for each wchar_t the record holds).
                const DWORD type = static_cast<DWORD>(JournalNumber(f[6]));
                const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
                const size_t held = text ? bytes.size() / sizeof(wchar_t) * 2 : bytes.size();
                status = RegSetValueExW(key, f[4].c_str(), 0, type, bytes.data(),
                                        static_cast<DWORD>(std::min<size_t>(static_cast<unsigned>(JournalNumber(f[7])), held)));
            }
        } else if (RegOpenKeyExW(hive, f[3].c_str(), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
            status = RegDeleteValueW(key, f[4].c_str());
            if (status == ERROR_FILE_NOT_FOUND)
                status = ERROR_SUCCESS;
        }
        if (key)
            RegCloseKey(key);
        return static_cast<DWORD>(status);
    }
    if (kind == L"S" && f.size() >= 3) {
        // The key as the run left it goes; the records before this one put back the key that was there.
        const std::wstring key = win32::ServiceRegistryKey(f[1]);
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &opened) == ERROR_SUCCESS) {
            RegDeleteTreeW(opened, nullptr);
            RegCloseKey(opened);
            const LSTATUS status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
                return static_cast<DWORD>(status);
        }
        std::optional<std::string> saved;
        if (f[2] == L"1" && f.size() >= 4)
            saved = ToUtf8(f[3]);
        return win32::RestoreServiceEntry(f[1], saved) ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_INSTALL_FAILURE);
    }
    if (kind == L"P" && f.size() >= 3) {
        try {
            RestoreProduct(f);
        } catch (const StoreError& error) {
            return error.error;
        } catch (const std::exception&) {
            return static_cast<DWORD>(ERROR_INSTALL_FAILURE);
        }
        return ERROR_SUCCESS;
    }
    return ERROR_SUCCESS;  // a record of a later version, or cut short: nothing of it to put back
}

std::vector<std::vector<std::wstring>> ReadJournalRecords(const std::wstring& path)
{
    std::vector<std::vector<std::wstring>> records;
    std::string text;
    ReadMachineFile(path, text);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        records.push_back(SplitJournalLine(FromUtf8(text.substr(start, end - start))));
    return records;  // a last line without its end was cut short by a kill before its change was made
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
    // Made under the store's lock: a recovery never sees a journal folder whose file is not held yet.
    StoreLock lock;
    if (!FolderExists(kJournalRoot) && !CreateDirectoryW(kJournalRoot, nullptr)) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, std::wstring(L"Rollback journal folder ") + kJournalRoot + L" cannot be made: " +
                                                   DiskErrorWords(GetLastError()));
        return nullptr;
    }
    std::wstring folder;
    for (;;) {
        folder = std::wstring(kJournalRoot) + L"\\" + std::to_wstring(::getpid()) + L"-" + std::to_wstring(counter++);
        if (CreateDirectoryW(folder.c_str(), nullptr))
            break;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {  // a kept journal of an earlier process of this number stays
            RemoveDirectoryW(kJournalRoot);   // only when no other journal is there
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"Rollback journal folder " + folder + L" cannot be made: " + DiskErrorWords(error));
            return nullptr;
        }
    }
    std::unique_ptr<InstallJournal> journal(new InstallJournal(folder));
    std::wstring path = folder + L"\\journal.txt";
    journal->file_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, 0, nullptr);
    DWORD error = journal->file_ == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (error == ERROR_SUCCESS && !HoldJournalFile(journal->file_))
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        if (journal->file_ != INVALID_HANDLE_VALUE)
            CloseHandle(journal->file_);
        journal->file_ = nullptr;
        journal->finished_ = true;
        DeleteFileW(path.c_str());
        Drop(folder);
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Rollback journal " + path + L" cannot be made: " + DiskErrorWords(error));
        return nullptr;
    }
    return journal;
}

std::string InstallJournal::RecordLine(const std::vector<std::wstring>& fields)
{
    std::string bytes;
    size_t length = fields.size();
    for (const auto& field : fields)
        length += field.size() + field.size() / 8;
    bytes.reserve(length);
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            bytes += '\t';
        AppendEscapedJournalField(bytes, fields[i]);
    }
    bytes += '\n';
    return bytes;
}

bool InstallJournal::Append(const std::vector<std::wstring>& fields)
{
    std::string bytes = RecordLine(fields);
    if (holding_) {
        held_ += bytes;
        return !Failed();
    }
    return WriteRecords(bytes);
}

bool InstallJournal::WriteRecords(const std::string& bytes)
{
    if (Failed())
        return false;
    if (bytes.empty())
        return true;
    DWORD written = 0;
    if (file_ == nullptr || !WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        failed_ = file_ == nullptr ? ERROR_INVALID_HANDLE : GetLastError();
        if (failed_ == ERROR_SUCCESS)
            failed_ = ERROR_WRITE_FAULT;
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"The rollback journal " + folder_ + L" cannot be written: " + DiskErrorWords(failed_));
        return false;
    }
    KillAfter("KOVO_JOURNAL_KILL_AFTER_RECORD", g_recordsWritten, static_cast<long>(std::count(bytes.begin(), bytes.end(), '\n')));
    return true;
}

void InstallJournal::HoldRecords() { holding_ = true; }

bool InstallJournal::WriteHeldRecords()
{
    holding_ = false;
    std::string bytes;
    bytes.swap(held_);
    return WriteRecords(bytes);
}

bool InstallJournal::SetFileAside(const std::wstring& path)
{
    return SetFileAside(path, GetFileAttributesW(path.c_str()));
}

bool InstallJournal::SetFileAside(const std::wstring& path, DWORD attributes)
{
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Append({L"F", path, L""});
    constexpr int kBackupsPerFolder = 256;
    if (backups_ % kBackupsPerFolder == 0) {
        backupFolder_ = folder_ + L"\\" + std::to_wstring(backups_ / kBackupsPerFolder);
        if (!CreateDirectoryW(backupFolder_.c_str(), nullptr) && !FolderExists(backupFolder_))
            return false;
    }
    std::wstring backup = backupFolder_ + L"\\" + std::to_wstring(++backups_) + L".rbf";
    if (!Append({L"F", path, backup, std::to_wstring(attributes)}))
        return false;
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
    NoteNewFiles(paths.size(), [&paths](size_t place) { return paths[place]; });
}

void InstallJournal::NoteNewFiles(size_t count, const std::function<std::wstring(size_t)>& pathAt)
{
    // Each line as RecordLine({L"F", path, L""}) makes it, all in one buffer.
    std::string bytes;
    for (size_t place = 0; place < count; ++place) {
        bytes += "F\t";
        AppendEscapedJournalField(bytes, pathAt(place));
        bytes += "\t\n";
    }
    WriteRecords(bytes);
}

bool InstallJournal::CreateFolderPath(const std::wstring& path)
{
    std::wstring folder = path;
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    if (folder.empty())
        return true;
    // Every file of a folder asks for it again; only the journal removes folders while the install runs.
    std::wstring known = win32::FoldName(folder);
    if (knownFolders_.count(known))
        return true;
    // A folder in one this install has made was not there before it: it needs no look, and a make that finds it
    // there after all is still taken as finding it.
    std::wstring parent = ParentFolder(folder);
    const auto parentKnown = parent.empty() ? knownFolders_.end() : knownFolders_.find(win32::FoldName(parent));
    const bool inMadeFolder = parentKnown != knownFolders_.end() && parentKnown->second;
    if (!inMadeFolder && FolderExists(folder)) {
        knownFolders_.emplace(std::move(known), false);
        return true;
    }
    if (!inMadeFolder && !parent.empty() && !CreateFolderPath(parent))
        return false;
    if (!Append({L"DC", folder}))
        return false;
    bool made = true;
    if (CreateDirectoryW(folder.c_str(), nullptr) == FALSE) {
        if (!FolderExists(folder))
            return false;
        made = false;
    } else {
        madeFolders_.push_back(folder);
    }
    knownFolders_.emplace(std::move(known), made);
    return true;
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
    knownFolders_.erase(win32::FoldName(folder));
    if (!Append({L"DR", folder}) || RemoveDirectoryW(folder.c_str()) == FALSE)
        return false;
    removedFolders_.push_back(folder);
    return true;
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

// The name knownKeys_ holds a key under: hive, view and the key folded as the registry matches names; empty when
// the key cannot be held there (not under a predefined hive, or a name the registry cannot store).
static std::string KnownKeyName(HKEY hive, REGSAM view, const std::wstring& key)
{
    const int number = HiveNumber(hive);
    std::string utf8, fold;
    if (number < 0 || !win32::EncodeRegName(key, utf8, fold))
        return std::string();
    return std::to_string(number) + ":" + std::to_string(view & (KEY_WOW64_32KEY | KEY_WOW64_64KEY)) + ":" + fold;
}

HKEY InstallJournal::CreateRegistryKey(HKEY hive, REGSAM view, const std::wstring& key)
{
    // A key that opens has all its parents, so nothing is missing; otherwise the deepest parent that exists is
    // looked for (keys are mostly made under one that exists), each missing key below it is noted, and one create
    // makes them all.
    const std::string known = KnownKeyName(hive, view, key);
    HKEY existing = nullptr;
    if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_ALL_ACCESS | view, &existing) == ERROR_SUCCESS) {
        if (!known.empty())
            knownKeys_.insert(known);
        return existing;
    }
    std::vector<size_t> ends;  // where each prefix of the key ends, shortest first
    for (size_t slash = key.find(L'\\'); slash != std::wstring::npos; slash = key.find(L'\\', slash + 1))
        ends.push_back(slash);
    ends.push_back(key.size());
    // The folded name splits at the same backslashes: UTF-8 never carries one inside another character.
    std::vector<size_t> knownEnds;
    if (!known.empty()) {
        const size_t start = known.find(':', known.find(':') + 1) + 1;
        for (size_t slash = known.find('\\', start); slash != std::string::npos; slash = known.find('\\', slash + 1))
            knownEnds.push_back(slash);
        knownEnds.push_back(known.size());
    }
    const bool canRemember = knownEnds.size() == ends.size();
    auto knownPrefix = [&](size_t n) { return canRemember && knownKeys_.count(known.substr(0, knownEnds[n])) != 0; };
    auto probe = [&](size_t n) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(hive, key.substr(0, ends[n]).c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS)
            return false;
        RegCloseKey(opened);
        if (canRemember)
            knownKeys_.insert(known.substr(0, knownEnds[n]));
        return true;
    };
    size_t nearest = ends.size() - 1;  // the deepest parent known to exist, or ends.size() - 1 for none
    for (size_t n = ends.size() - 1; n-- > 0;)
        if (knownPrefix(n)) {
            nearest = n;
            break;
        }
    size_t missing = ends.size() - 1;  // the index of the shortest missing prefix
    if (nearest + 1 < ends.size()) {
        // Below a known parent the first missing key is searched downwards: a new chain under it costs one look.
        missing = nearest + 1;
        while (missing + 1 < ends.size() && (knownPrefix(missing) || probe(missing)))
            ++missing;
    } else {
        while (missing > 0 && !probe(missing - 1))
            --missing;
    }
    for (size_t n = missing; n < ends.size(); ++n)
        if (!Append({L"KC", std::to_wstring(HiveNumber(hive)), std::to_wstring(view), key.substr(0, ends[n])}))
            return nullptr;
    // One create adds only so many levels: a deeper chain is made in steps.
    constexpr size_t kLevelsPerCreate = 16;
    for (size_t n = missing;; n += kLevelsPerCreate) {
        const size_t last = std::min(n + kLevelsPerCreate, ends.size()) - 1;
        HKEY made = nullptr;
        if (RegCreateKeyExW(hive, key.substr(0, ends[last]).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &made, nullptr) != ERROR_SUCCESS)
            return nullptr;
        if (canRemember)
            for (size_t m = n; m <= last; ++m)
                knownKeys_.insert(known.substr(0, knownEnds[m]));
        if (last + 1 == ends.size())
            return made;
        RegCloseKey(made);
    }
}

void InstallJournal::SaveRegistryTree(HKEY hive, REGSAM view, const std::wstring& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS)
        return;
    knownKeys_.clear();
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
    knownKeys_.clear();
    if (!Append({L"KD", std::to_wstring(HiveNumber(hive)), std::to_wstring(view), key}))
        return false;
    return RegDeleteKeyExW(hive, key.c_str(), view, 0) == ERROR_SUCCESS;
}

void InstallJournal::SaveService(const std::wstring& name)
{
    // The parent first: on a machine without it, the rollback takes the key it made away again.
    if (HKEY parent = CreateRegistryKey(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"SYSTEM\\CurrentControlSet\\Services"))
        RegCloseKey(parent);
    SaveRegistryTree(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, win32::ServiceRegistryKey(name));
    const auto saved = win32::SavedServiceEntry(name);
    Append({L"S", name, saved ? L"1" : L"0", saved ? FromUtf8(*saved) : std::wstring()});
}

void InstallJournal::SaveProduct(const std::wstring& productCode)
{
    if (!savedProducts_.insert(win32::FoldName(productCode)).second)
        return;
    Append(ProductRecord(productCode));
}

bool InstallJournal::UndoFolder(const std::wstring& folder)
{
    const auto records = ReadJournalRecords(folder + L"\\journal.txt");
    // Every record is tried, newest first; those that fail get a second turn once the others are back (the rollback
    // of a full disk's install frees room as it deletes the new files).
    std::vector<size_t> failed;
    for (size_t n = records.size(); n-- > 0;) {
        if (UndoRecord(records[n]) != ERROR_SUCCESS)
            failed.push_back(n);
        KillAfter("KOVO_JOURNAL_KILL_AFTER_UNDO", g_recordsUndone, 1);
    }
    for (size_t n : failed) {
        const DWORD error = UndoRecord(records[n]);
        if (error != ERROR_SUCCESS) {
            std::wstring shown;
            for (const auto& field : records[n])
                shown += (shown.empty() ? L"" : L" ") + field.substr(0, 260);
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"Rollback failed at record " + std::to_wstring(n + 1) + L" of " + folder +
                                                       L" (" + shown + L"): " + DiskErrorWords(error) +
                                                       L". The journal is kept and is rolled back at the next start. Until then "
                                                       L"nothing is installed; if it cannot be put back, put back by hand what "
                                                       L"the record names and delete " + folder +
                                                       L"\\journal.txt to let installs run again.");
            return false;
        }
    }
    return true;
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
    holding_ = false;
    held_.clear();
    finished_ = true;
    CloseHandle(file_);
    file_ = nullptr;
    // The journal goes first: a kill while the set-aside files are dropped must not roll back.
    DeleteFileW((folder_ + L"\\journal.txt").c_str());
    // No journal begins meanwhile: the folders stay empty or not as they are seen.
    StoreLock lock;
    // A journal that set nothing aside leaves its folder empty: it goes without a look inside.
    if (backups_ != 0 || (!win32::RemoveEmptyFolderSoon(folder_) && !RemoveDirectoryW(folder_.c_str())))
        DropJournalFiles(folder_, 0);
    if (!win32::RemoveEmptyFolderSoon(kJournalRoot))
        RemoveDirectoryW(kJournalRoot);  // only when no other journal is open
}

bool InstallJournal::Rollback()
{
    if (finished_)
        return true;
    // Held records belong to a registry batch that never committed: nothing of theirs lasted.
    holding_ = false;
    held_.clear();
    knownFolders_.clear();
    finished_ = true;
    // The file stays held until the rollback is through: a start meanwhile must not take the journal for abandoned.
    const bool undone = UndoFolder(folder_);
    if (undone)
        DeleteFileW((folder_ + L"\\journal.txt").c_str());
    CloseHandle(file_);
    file_ = nullptr;
    if (undone)
        Drop(folder_);
    return undone;
}

bool InstallJournal::Recovering() { return t_recovering; }

bool InstallJournal::RecoverAbandoned()
{
    struct RecoveringFlag {
        bool outer = !t_recovering;
        RecoveringFlag() { t_recovering = true; }
        ~RecoveringFlag() { t_recovering = !outer; }
    } flag;
    StoreLock lock;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((std::wstring(kJournalRoot) + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return true;
    std::vector<std::wstring> folders;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L".." && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            folders.push_back(std::wstring(kJournalRoot) + L"\\" + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    bool recovered = true;
    for (const auto& folder : folders) {
        const std::wstring path = folder + L"\\journal.txt";
        // Opened for writing: only a handle that may write can take the owner's lock.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // No journal: a commit that was dropping its set-aside files, or a journal whose file was never made.
            if (FileGone(GetLastError()))
                Drop(folder);
            continue;
        }
        if (!HoldJournalFile(file)) {
            CloseHandle(file);  // its install is running
            continue;
        }
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Rolling back the install left unfinished in " + folder);
        const bool undone = UndoFolder(folder);
        if (undone)
            DeleteFileW(path.c_str());
        CloseHandle(file);
        if (undone)
            Drop(folder);
        recovered = recovered && undone;
    }
    RemoveDirectoryW(kJournalRoot);  // only when no journal is left
    return recovered;
}

} // namespace msi_service
