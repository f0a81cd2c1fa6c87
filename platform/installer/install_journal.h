// The rollback journal of an install: every change to the machine's files, folders, registry and product
// store is noted (with the old bytes set aside) before it is made, in C:\Config.Msi\<id>, so that a cancel,
// a failing action or the next install after a killed one puts the machine back as it was.
#pragma once

#include "platform/win32/windows_types.h"
#include "platform/win32/registry.h"

#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace msi_service {

class InstallJournal {
public:
    // A fresh journal; null (with a log line) when its folder cannot be made. It is held by this process (a lock
    // on its file) until it is committed or rolled back, so that no other start takes it for abandoned.
    static std::unique_ptr<InstallJournal> Begin();
    // Rolls back the journals of installs whose process has gone, under the store's lock. False (with a log
    // line naming the record) when one of them cannot be put back: it is kept, to be tried again.
    static bool RecoverAbandoned();
    // Whether this thread is putting abandoned journals back.
    static bool Recovering();
    ~InstallJournal();

    // Files and folders. SetFileAside moves an existing file into the journal (or notes that it was
    // absent) before the caller writes or removes it; false when the file cannot be moved.
    bool SetFileAside(const std::wstring& path);
    // The same for a file whose attributes the caller has just read (INVALID_FILE_ATTRIBUTES when absent).
    bool SetFileAside(const std::wstring& path, DWORD attributes);
    // Notes a file the caller knows to be absent, before creating it.
    void NoteNewFile(const std::wstring& path);
    // Notes many such files in one write, before the first of them is created: a rollback deletes those
    // that were made and passes over the others.
    void NoteNewFiles(const std::vector<std::wstring>& paths);
    // The same with the paths made one at a time, by their place.
    void NoteNewFiles(size_t count, const std::function<std::wstring(size_t)>& pathAt);
    // Creates a folder and its missing parents, noting each one made.
    bool CreateFolderPath(const std::wstring& path);
    // Removes an empty folder, noting it; false when it is not empty or absent.
    bool RemoveEmptyFolder(const std::wstring& path);
    // The folders this journal has made and removed so far, without a trailing backslash.
    const std::vector<std::wstring>& MadeFolders() const { return madeFolders_; }
    const std::vector<std::wstring>& RemovedFolders() const { return removedFolders_; }

    // Registry: the value's old type and bytes before it is set or deleted; keys made; a key's whole
    // tree before it is deleted.
    void SaveRegistryValue(HKEY hive, REGSAM view, const std::wstring& key, const std::wstring& name);
    // The same, read through the key the caller holds open (with read access).
    void SaveRegistryValue(HKEY opened, HKEY hive, REGSAM view, const std::wstring& key, const std::wstring& name);
    // Opens the key for writing, creating it and its missing parents; null when it cannot.
    HKEY CreateRegistryKey(HKEY hive, REGSAM view, const std::wstring& key);
    void SaveRegistryTree(HKEY hive, REGSAM view, const std::wstring& key);
    // Deletes a key that has no values and no subkeys, noting it; false otherwise.
    bool DeleteEmptyRegistryKey(HKEY hive, REGSAM view, const std::wstring& key);

    // A service of the service manager: its table entry and its registry key, before each change to it.
    void SaveService(const std::wstring& name);

    // The product store's rows of one product, once per journal.
    void SaveProduct(const std::wstring& productCode);

    // While held, records are kept in memory and written in one go by WriteHeldRecords, which the caller runs
    // before any change they note can last: for changes inside one registry transaction, before it commits.
    void HoldRecords();
    // False when the held records could not be written: the changes they note must not last.
    bool WriteHeldRecords();

    // A record could not be written (the disk is full): the change it notes must not be made, and the run fails.
    // Every later record fails too, so that the journal never holds a record cut short.
    bool Failed() const { return failed_ != 0; }
    DWORD FailureError() const { return failed_; }

    // The install went through: the set-aside bytes are dropped.
    void Commit();
    // Puts everything back, newest change first, and drops the journal. False when a record could not be put
    // back: the journal is kept for the next start (the log names the record).
    bool Rollback();

private:
    explicit InstallJournal(std::wstring folder);
    bool Append(const std::vector<std::wstring>& fields);
    bool WriteRecords(const std::string& bytes);
    static std::string RecordLine(const std::vector<std::wstring>& fields);
    // Puts back what the journal's file records; false when a record could not be put back.
    static bool UndoFolder(const std::wstring& folder);
    static void Drop(const std::wstring& folder);

    std::wstring folder_;
    HANDLE file_ = nullptr;
    int backups_ = 0;
    std::wstring backupFolder_;  // the current subfolder of set-aside files: folders stay small to search
    std::set<std::wstring> savedProducts_;
    std::map<std::wstring, bool> knownFolders_;  // folded: made (true) or found by CreateFolderPath, not removed since
    // Registry keys that CreateRegistryKey opened, found or made: a key's parents are looked for only up to the
    // nearest one known. Forgotten whenever the journal notes a key's deletion.
    std::set<std::string> knownKeys_;
    std::vector<std::wstring> madeFolders_;
    std::vector<std::wstring> removedFolders_;
    bool finished_ = false;
    bool holding_ = false;
    std::string held_;
    DWORD failed_ = 0;  // the error of the first record that could not be written
};

// The registry hive a journal or table names by number: 0 HKCR, 1 HKCU, 2 HKLM, 3 HKU.
HKEY HiveFromNumber(int number);
int HiveNumber(HKEY hive);

} // namespace msi_service
