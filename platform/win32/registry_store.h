// The registry's store: keys and typed values in SQLite at <root>/registry.db. Every write is one transaction,
// several processes share the file (WAL, busy timeout), a process that dies mid-write leaves the old state,
// and a damaged file answers ERROR_REGISTRY_CORRUPT to every call (with one log line) instead of crashing.
// A machine without the file is answered as a new empty store would answer; its first write makes the file.
#pragma once

#include "platform/win32/windows_types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace win32 {

struct StoreImage;

using RegKeyId = int64_t;

// The store's tables (for tools that compare against the store on its own schema).
extern const char kRegistrySchema[];

// False when the text holds a value UTF-16 cannot carry (a surrogate code point, or one above U+10FFFF): the
// registry refuses such text rather than store something else. Otherwise utf8 is the stored spelling and fold the
// form names are matched by (each BMP character upper-cased, as Windows matches registry names).
bool EncodeRegName(std::wstring_view name, std::string& utf8, std::string& fold);
bool IsStorableRegText(std::wstring_view text);

struct RegStoredValue {
    std::wstring name;  // filled by EnumValue only
    DWORD type = 0;
    std::vector<uint8_t> bytes;  // as Windows keeps them: strings are UTF-16LE
};

struct RegKeyInfo {
    std::wstring keyClass;
    DWORD subKeys = 0;
    DWORD maxSubKeyLen = 0;      // in UTF-16 units, without terminator
    DWORD values = 0;
    DWORD maxValueNameLen = 0;   // in UTF-16 units, without terminator
    DWORD maxValueLen = 0;       // bytes
    int64_t lastWrite = 0;       // FILETIME ticks
};

// The store of the current machine root, opened on first use in this process (and again after a fork or a
// change of root). All calls return a Win32 error code; names that cannot be stored give ERROR_INVALID_PARAMETER.
// A store this process cannot write answers reads and refuses every write with ERROR_ACCESS_DENIED.
class RegistryStore {
public:
    static RegistryStore& Current();

    // One write transaction across many calls of this process (an install's registry action): until EndBatch, each
    // write is a savepoint of it, and nothing is seen by other processes. EndBatch commits them all, or with keep
    // false drops them all; it fails when the batch could not be kept whole. Batches do not nest.
    LONG BeginBatch();
    LONG EndBatch(bool keep);
    // The top key of a hive ("HKEY_LOCAL_MACHINE", "HKEY_USERS"), created with the store.
    LONG HiveRoot(const std::wstring& hive, RegKeyId& id);
    // Follows the components from parent; ERROR_FILE_NOT_FOUND when one is missing. `held`, when not 0, is a key
    // that must still exist (ERROR_KEY_DELETED), checked in the same read.
    LONG FindKey(RegKeyId parent, const std::vector<std::wstring>& path, RegKeyId& id, RegKeyId held = 0);
    // A key the system keeps (the user's hive, the classes): found, or made when missing; a machine without a
    // store yet holds it with its hive tops, and makes it in the store when it is first used there.
    LONG SystemKey(RegKeyId parent, const std::vector<std::wstring>& path, RegKeyId& id);
    // Opens or creates every component in one transaction; created tells whether the last one is new.
    // ERROR_INVALID_PARAMETER, with nothing created, when more than maxNewLevels keys would be new.
    LONG CreateKey(RegKeyId parent, const std::vector<std::wstring>& path, const std::wstring& keyClass,
                   bool isVolatile, RegKeyId& id, bool& created, size_t maxNewLevels = SIZE_MAX);
    LONG KeyExists(RegKeyId id);  // ERROR_KEY_DELETED when it is gone

    LONG SetValue(RegKeyId key, std::wstring_view name, DWORD type, const std::vector<uint8_t>& bytes);
    LONG GetValue(RegKeyId key, std::wstring_view name, RegStoredValue& value);
    LONG DeleteValue(RegKeyId key, std::wstring_view name);

    LONG EnumKey(RegKeyId key, DWORD index, std::wstring& name, std::wstring& keyClass, int64_t& lastWrite);
    LONG EnumValue(RegKeyId key, DWORD index, RegStoredValue& value);
    LONG QueryInfo(RegKeyId key, RegKeyInfo& info);

    // Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some, like Windows).
    LONG DeleteKey(RegKeyId key);
    // Deletes every subkey and value of key, and key itself when withSelf.
    LONG DeleteTree(RegKeyId key, bool withSelf);

    // Opens this process's connection now, as the first write would, making the store when there is none; nothing
    // when a call is under way (it opens the connection).
    void OpenAheadOfUse();
    // Opens the connection for writing now, making the store when there is none: ERROR_DISK_FULL when there is no
    // room for it, ERROR_ACCESS_DENIED when it can only be read.
    LONG OpenForWriting();

    struct Impl;
    ~RegistryStore();

private:
    RegistryStore();
    Impl* impl_;
};

// Opens this process's connection to the current machine root's store on a thread of its own, after making the
// store there when the root has none (MakeNewStoreFileAhead); the first call waits for it when it is still under
// way. For a program that writes the registry at once: the store is made even when nothing is written after all.
void OpenRegistryStoreAhead();

// Fills a new store's connection as the first writable open of an existing store prepares it (MakeNewStoreFile).
bool BuildRegistryStore(sqlite3* building);
// A new store's bytes as BuildRegistryStore makes them, taken from it when the program is built.
extern const StoreImage kRegistryStoreImage;

} // namespace win32
