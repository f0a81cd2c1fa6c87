/*
 * Exercises the registry calls from the outside, on a store kept in registry.db under the
 * fixture's root_. Keys are held by a small owning wrapper, and helpers write and read values in
 * the byte counts Windows uses. Tests that need a second writer or reader fork a child, which
 * reports through its exit code or a pipe, and the parent waits for it before judging the result.
 * Some tests go beneath the calls: they open the database with SQLite directly, or change the
 * machine's settings or root directory, which later calls then follow.
 */
#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"

#include "platform/win32/machine_settings.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"
#include "testing/sqlite_answers.h"

#include <sqlite3.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Opens or creates a key and closes it when the test is done with it.
class Key {
public:
    // Nothing is asserted here: a refused key is often the point of a test, so callers look at
    // status. With create false a missing key stays missing, and disposition keeps its 0.
    Key(HKEY parent, const wchar_t* path, REGSAM access = KEY_ALL_ACCESS, bool create = true)
    {
        status = create ? RegCreateKeyExW(parent, path, 0, nullptr, 0, access, nullptr, &key, &disposition)
                        : RegOpenKeyExW(parent, path, 0, access, &key);
    }
    // Closes only what was really opened; after a refusal there is no handle to give back.
    // Deleting the key in the store does not end this ownership.
    ~Key()
    {
        if (status == ERROR_SUCCESS)
            RegCloseKey(key);
    }
    // Lets a Key stand wherever a call takes an HKEY. The handle still belongs to the Key and must
    // not be closed by the caller.
    operator HKEY() const { return key; }
    HKEY key = nullptr;
    // Has no initial value because both branches of the constructor assign it.
    LONG status;
    DWORD disposition = 0;
};

LONG SetString(HKEY key, const wchar_t* name, const std::wstring& text)
{
    // Two bytes per character with the terminator, although wchar_t is wider here: "ab" is passed
    // as 6.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2));
}

LONG SetDword(HKEY key, const wchar_t* name, DWORD value)
{
    // Numbers are passed with their real size; the halving applies to text only.
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

// Fits values of up to 512 characters with the terminator. A longer one gives an empty string and
// ERROR_MORE_DATA in status, so tests with large values query for themselves.
std::wstring GetString(HKEY key, const wchar_t* name, LONG* status = nullptr)
{
    wchar_t buffer[512] = {};
    // The 512 characters are announced as 1,024 bytes, two for each.
    DWORD size = sizeof buffer / 2;
    const LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    if (status)
        *status = rc;
    return rc == ERROR_SUCCESS ? std::wstring(buffer) : std::wstring();
}

DWORD CountValues(HKEY key)
{
    DWORD values = 0;
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and cannot stand in
    // a function that returns a count.
    EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    return values;
}

class RegistryTest : public MachineRootTest {};

TEST_F(RegistryTest, ValuesKeepTheirTypeAndWindowsByteCounts)
{
    Key key(HKEY_CURRENT_USER, L"Software\\Quorvant\\Types");
    ASSERT_EQ(key.status, ERROR_SUCCESS);
    const DWORD dword = 0x12345678;
    const uint64_t qword = 0x1122334455667788ull;
    const BYTE binary[] = {0, 1, 2, 0xFF};
    // Nine elements: "one", "two", a terminator after each, and the one the literal adds, which
    // ends the list. In the Windows count that is 18 bytes.
    const wchar_t multi[] = L"one\0two\0";
    struct Case {
        const wchar_t* name;
        DWORD type;
        const void* data;
        DWORD size;          // as the caller passes it
        DWORD storedSize;    // as Windows reports it back
    } cases[] = {
        {L"sz", REG_SZ, L"ab", 6, 6},
        {L"expand", REG_EXPAND_SZ, L"%TEMP%\\x", 18, 18},
        {L"multi", REG_MULTI_SZ, multi, sizeof multi / 2, sizeof multi / 2},
        {L"noTerminator", REG_SZ, L"abc", 6, 6},
        {L"beyondBmp", REG_SZ, L"a\U0001F600b", 8, 10},  // one character, two UTF-16 units
        {L"dword", REG_DWORD, &dword, 4, 4},
        {L"qword", REG_QWORD, &qword, 8, 8},
        {L"binary", REG_BINARY, binary, 4, 4},
        {L"empty", REG_BINARY, nullptr, 0, 0},
        {L"", REG_SZ, L"default", 16, 16},
    };
    // The whole table is written before anything is read, so a value that landed on another one's
    // name would show up.
    for (const auto& c : cases)
        ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, static_cast<const BYTE*>(c.data), c.size), ERROR_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        DWORD type = 0, size = 0;
        ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);  // the size probe
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.storedSize);
        // Text comes back in wide characters of four bytes, twice the counted size, so the buffer
        // is doubled. The 8 spare bytes keep the 0xEE mark: "ab" counts 6, gets 20 bytes and fills
        // 12.
        std::vector<uint8_t> buffer(size * 2 + 8, 0xEE);
        ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, buffer.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(size, c.storedSize);
        const bool text = c.type == REG_SZ || c.type == REG_EXPAND_SZ || c.type == REG_MULTI_SZ;
        // The real length in memory, worked out from the caller's size. For beyondBmp that is 8 /
        // 2 * 4 = 16 bytes; the stored size of 10 would give 20, because it counts the surrogate
        // pair as two.
        const size_t callerBytes = text ? c.size / 2 * sizeof(wchar_t) : c.size;
        // The empty value has a null data pointer, which must not be given to memcmp even for zero
        // bytes.
        if (callerBytes) {
            EXPECT_EQ(std::memcmp(buffer.data(), c.data, callerBytes), 0);
        }
        EXPECT_EQ(buffer[callerBytes], 0xEE) << "nothing is written past the value";
    }
}

TEST_F(RegistryTest, ShortBufferGetsMoreDataAndTheNeededSize)
{
    Key key(HKEY_CURRENT_USER, L"Software\\Quorvant");
    // 100 characters and the terminator make (100 + 1) * 2 = 202 bytes, the size expected below.
    const std::wstring text(100, L'x');
    ASSERT_EQ(SetString(key, L"Long", text), ERROR_SUCCESS);

    wchar_t small[64];
    DWORD size = 128;  // 64 characters as Windows counts bytes
    DWORD type = 0;
    // A buffer that is too short still gets the type and the full size, so the caller can allocate
    // and ask again.
    EXPECT_EQ(RegQueryValueExW(key, L"Long", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 202u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    // 202 bytes are 101 characters, terminator included. size keeps its 202 and so also states the
    // capacity for the second call.
    std::vector<wchar_t> enough(size / 2);
    EXPECT_EQ(RegQueryValueExW(key, L"Long", nullptr, &type, reinterpret_cast<BYTE*>(enough.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(enough.data()), text);

    BYTE byte;
    // A buffer without a size cannot be bounded, so the call is refused before anything is copied.
    EXPECT_EQ(RegQueryValueExW(key, L"Long", nullptr, nullptr, &byte, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, L"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // Without buffer and size the call only asks whether the value exists.
    EXPECT_EQ(RegQueryValueExW(key, L"Long", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

// The first spelling of a name is what enumeration returns, while lookups and later writes match
// it in any case.
TEST_F(RegistryTest, KeysAndValueNamesMatchWithoutCaseAndKeepTheirSpelling)
{
    {
        Key created(HKEY_LOCAL_MACHINE, L"Software\\Quorvant\\MixedCase");
        ASSERT_EQ(created.status, ERROR_SUCCESS);
        EXPECT_EQ(created.disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
        ASSERT_EQ(SetString(created, L"InstallDir", L"C:\\Q"), ERROR_SUCCESS);
        ASSERT_EQ(SetString(created, L"INSTALLDIR", L"C:\\R"), ERROR_SUCCESS);  // the same value
    }
    Key again(HKEY_LOCAL_MACHINE, L"SOFTWARE\\quorvant\\MIXEDCASE");
    // The path differs only in case, so creating it must find the key that was made above.
    EXPECT_EQ(again.disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(GetString(again, L"installdir"), L"C:\\R");
    EXPECT_EQ(CountValues(again), 1u);

    wchar_t name[64];
    DWORD cch = 64;
    ASSERT_EQ(RegEnumValueW(again, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // The second write replaced the data but not the name, so the spelling of the first write
    // comes back.
    EXPECT_EQ(std::wstring(name), L"InstallDir");

    Key parent(HKEY_LOCAL_MACHINE, L"software\\QUORVANT", KEY_READ, false);
    // cch came back holding the length of the value name, so it has to state the full buffer
    // again.
    cch = 64;
    ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(name), L"MixedCase");
    // The returned length leaves out the terminator: "MixedCase" has 9 characters.
    EXPECT_EQ(cch, 9u);
}

TEST_F(RegistryTest, ThirtyTwoBitViewLivesUnderWow6432Node)
{
    {
        // With the 32-bit flag a path below HKLM\Software goes to Software\WOW6432Node, so this
        // key and the 64-bit one of the same name are two keys, each with its own value.
        Key view32(HKEY_LOCAL_MACHINE, L"Software\\Quorvant\\Common", KEY_ALL_ACCESS | KEY_WOW64_32KEY);
        ASSERT_EQ(SetString(view32, L"Where", L"32"), ERROR_SUCCESS);
        Key view64(HKEY_LOCAL_MACHINE, L"Software\\Quorvant\\Common", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
        ASSERT_EQ(SetString(view64, L"Where", L"64"), ERROR_SUCCESS);
        // HKEY_CLASSES_ROOT reaches the machine's Software\Classes here, and for CLSID the 32-bit
        // branch lies below that: Classes\WOW6432Node\CLSID. The last row of the table looks
        // there.
        Key clsid32(HKEY_CLASSES_ROOT, L"CLSID\\{X}", KEY_ALL_ACCESS | KEY_WOW64_32KEY);
        ASSERT_EQ(SetString(clsid32, L"Where", L"classes32"), ERROR_SUCCESS);
    }
    // The rows that spell out WOW6432Node use the 64-bit view to show where the 32-bit writes
    // really went.
    struct Case { const wchar_t* path; REGSAM view; const wchar_t* expected; } cases[] = {
        {L"Software\\WOW6432Node\\Quorvant\\Common", KEY_WOW64_64KEY, L"32"},
        {L"Software\\Quorvant\\Common", KEY_WOW64_64KEY, L"64"},
        {L"Software\\Quorvant\\Common", KEY_WOW64_32KEY, L"32"},
        {L"Software\\Quorvant\\Common", 0, L"64"},  // a 64-bit process on 64-bit Windows
        {L"Software\\Classes\\WOW6432Node\\CLSID\\{X}", KEY_WOW64_64KEY, L"classes32"},
    };
    for (const auto& c : cases) {
        // Opened without creating, so a wrongly mapped path fails with its status and does not
        // leave an empty key behind.
        Key key(HKEY_LOCAL_MACHINE, c.path, KEY_READ | c.view, false);
        ASSERT_EQ(key.status, ERROR_SUCCESS);
        EXPECT_EQ(GetString(key, L"Where"), c.expected);
    }
    // The key was made in the 32-bit view only, so the 64-bit view of the same name must not find
    // it.
    Key missing(HKEY_CLASSES_ROOT, L"CLSID\\{X}", KEY_READ | KEY_WOW64_64KEY, false);
    EXPECT_EQ(missing.status, ERROR_FILE_NOT_FOUND);

    // Once the saved settings declare a 32-bit process, an open without a view flag lands in the
    // 32-bit branch. The same open gave "64" in the table above.
    win32::MachineSettings wow64;
    wow64.process32Bit = true;
    wow64.Save();
    Key defaultView(HKEY_LOCAL_MACHINE, L"Software\\Quorvant\\Common", KEY_READ, false);
    EXPECT_EQ(GetString(defaultView, L"Where"), L"32");
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreEnforced)
{
    Key writable(HKEY_CURRENT_USER, L"Software\\Quorvant\\Rights");
    ASSERT_EQ(SetDword(writable, L"v", 1), ERROR_SUCCESS);

    // Rights belong to the handle, not to the key: the same key is writable through the first
    // handle and refuses writes through this one.
    Key readOnly(HKEY_CURRENT_USER, L"Software\\Quorvant\\Rights", KEY_READ, false);
    ASSERT_EQ(readOnly.status, ERROR_SUCCESS);
    HKEY sub = nullptr;
    EXPECT_EQ(SetDword(readOnly, L"v", 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(readOnly, L"v"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExW(readOnly, L"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);

    // The reverse case: the right to set values does not include the right to read them.
    Key writeOnly(HKEY_CURRENT_USER, L"Software\\Quorvant\\Rights", KEY_SET_VALUE, false);
    DWORD size = 4;
    DWORD value = 0;
    EXPECT_EQ(RegQueryValueExW(writeOnly, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_ACCESS_DENIED);

    // Without elevation, writing below HKEY_LOCAL_MACHINE is refused, both when a key is asked for
    // with write access and when the predefined root is used directly. The user's own hive stays
    // writable.
    win32::MachineSettings limited;
    limited.elevated = false;
    limited.Save();
    Key machineWrite(HKEY_LOCAL_MACHINE, L"Software\\Quorvant", KEY_WRITE);
    EXPECT_EQ(machineWrite.status, ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, L"x", 1), ERROR_ACCESS_DENIED);
    Key userWrite(HKEY_CURRENT_USER, L"Software\\Quorvant\\Mine", KEY_WRITE);
    EXPECT_EQ(userWrite.status, ERROR_SUCCESS);
    // This number was not handed out by any open, so closing it must be reported and not ignored.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x7777))), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, EnumerationOrderAndBufferProtocol)
{
    Key key(HKEY_CURRENT_USER, L"Software\\Order");
    // The temporary Key closes its handle at the end of the statement; only the created subkey is
    // wanted.
    for (const wchar_t* name : {L"b", L"A", L"c", L"a long subkey name of more than sixteen characters"})
        ASSERT_EQ(Key(key, name).status, ERROR_SUCCESS);
    // Written in reverse alphabetical order, so that sorting would be told apart from the order of
    // writing.
    for (const wchar_t* name : {L"z", L"y", L"x"})
        ASSERT_EQ(SetDword(key, name, 7), ERROR_SUCCESS);

    std::vector<std::wstring> keys, values;
    wchar_t name[128];
    // The loop has no bound of its own. ERROR_NO_MORE_ITEMS ends it, and any other failure leaves
    // the test through ASSERT, so it cannot run on.
    for (DWORD i = 0;; ++i) {
        // Set anew in each round, since the call replaces it with the length of the name it
        // returned.
        DWORD cch = 128;
        const LONG rc = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        keys.emplace_back(name);
    }
    for (DWORD i = 0;; ++i) {
        DWORD cch = 128;
        const LONG rc = RegEnumValueW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        values.emplace_back(name);
    }
    // Subkeys are sorted without regard to case: "A" comes before the long name it begins, and
    // both come before "b". Values, checked next, keep the order in which they were written.
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"A", L"a long subkey name of more than sixteen characters", L"b", L"c"}));
    EXPECT_EQ(values, (std::vector<std::wstring>{L"z", L"y", L"x"}));

    // Index 1 is the long name with 50 characters, which 16 cannot hold.
    DWORD cch = 16;
    EXPECT_EQ(RegEnumKeyExW(key, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // Room for the terminator alone: even the one-character name "z" needs 2.
    cch = 1;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    DWORD subKeys = 0, maxSubKey = 0, valueCount = 0, maxValueName = 0, maxValue = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &valueCount,
                               &maxValueName, &maxValue, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 4u);
    // The greatest lengths are given in characters without the terminator, so a caller must add
    // one before allocating. The longest value is measured in bytes, 4 for a DWORD.
    EXPECT_EQ(maxSubKey, 50u);
    EXPECT_EQ(valueCount, 3u);
    EXPECT_EQ(maxValueName, 1u);
    EXPECT_EQ(maxValue, 4u);
}

TEST_F(RegistryTest, DeletingKeysLikeWindows)
{
    // One create call makes every missing level of the path, which gives the tree to be deleted.
    Key key(HKEY_CURRENT_USER, L"Software\\Tree\\Branch\\Leaf");
    ASSERT_EQ(SetDword(key, L"v", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tree\\Branch"), ERROR_ACCESS_DENIED);  // has a subkey
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tree\\Nothing"), ERROR_FILE_NOT_FOUND);
    // Given a path, the call removes Tree itself along with all that lies below it, where the
    // plain delete above stopped at a subkey.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tree"), ERROR_SUCCESS);
    EXPECT_EQ(Key(HKEY_CURRENT_USER, L"Software\\Tree", KEY_READ, false).status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SetDword(key, L"v", 2), ERROR_KEY_DELETED);  // the open handle outlived its key

    Key other(HKEY_CURRENT_USER, L"Software\\Other\\Child");
    Key otherParent(HKEY_CURRENT_USER, L"Software\\Other");
    ASSERT_EQ(SetDword(otherParent, L"kept?", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(otherParent, nullptr), ERROR_SUCCESS);  // contents only
    EXPECT_EQ(CountValues(otherParent), 0u);
    // With a null path the key the handle names survives, while its values and subkeys go.
    EXPECT_EQ(Key(HKEY_CURRENT_USER, L"Software\\Other", KEY_READ, false).status, ERROR_SUCCESS);
    // The plain delete works now because Child went with the tree delete. That otherParent still
    // holds the key open does not prevent it.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Other"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, NarrowCallsUseTheAnsiCodePage)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Dorvex", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The literal is split because a hex escape takes every hex digit that follows: "\xDFe" would
    // be read as one number. With the terminator the text has 6 bytes.
    const char text[] = "Gr\xFC\xDF" "e";  // "Grüße" in code page 1252
    ASSERT_EQ(RegSetValueExA(key, "Port", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
    // Stored through the narrow call and read through the wide one, so the conversion has to
    // happen on the way in.
    EXPECT_EQ(GetString(key, L"Port"), L"Gr\u00FC\u00DFe");

    char buffer[16] = {};
    // Narrow sizes count code page bytes. 3 is too small, and the size reported must be the 6
    // bytes of the narrow text, not the 12 of its stored form.
    DWORD size = 3;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "port", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExA(key, "port", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer), std::string(text));
    char name[16];
    DWORD cch = sizeof name;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "Port");
    RegCloseKey(key);
}

// Writes count values named <prefix><i> in a child process and exits with 0 only when every write succeeded. With a
// `gate` (a pipe), the child first waits for the parent to close its writing end, so that several children start
// together.
pid_t WriteInChild(const std::wstring& prefix, int count, const int* gate = nullptr)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        char byte = 0;
        // The child must close its inherited copy of the writing end first, or its own read would
        // wait on itself for ever. read then returns 0 when the last copy closes; only a negative
        // result is a failure.
        if (gate && (::close(gate[1]) != 0 || ::read(gate[0], &byte, 1) < 0))
            ::_exit(2);
        HKEY key = nullptr;
        // The comparison gives 0 or 1, so a key that cannot be opened counts as the first failure
        // and the loop below is skipped.
        int failures = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                       &key, nullptr) != ERROR_SUCCESS;
        for (int i = 0; i < count && !failures; ++i)
            failures += SetString(key, (prefix + std::to_wstring(i)).c_str(), prefix + L"=" + std::to_wstring(i)) !=
                        ERROR_SUCCESS;
        ::_exit(failures ? 1 : 0);
    }
    // Returned without waiting, so that several writers can overlap. The caller has to collect
    // each child with waitpid.
    return pid;
}

// Walks the indexes until the call stops giving names, and returns them in that order. An ending
// other than ERROR_NO_MORE_ITEMS fails the test but still returns the names found so far.
std::vector<std::wstring> ValueNames(HKEY key)
{
    std::vector<std::wstring> names;
    wchar_t name[128];
    for (DWORD i = 0;; ++i) {
        DWORD cch = 128;
        const LONG rc = RegEnumValueW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.emplace_back(name);
    }
}

// Values enumerate in the order they were made, whatever their names: a rewrite keeps its place, a value deleted
// and made again goes last, and what another process writes between two enumerations is in the second.
TEST_F(RegistryTest, ValuesEnumerateInTheOrderTheyWereMade)
{
    Key shared(HKEY_CURRENT_USER, L"Software\\Shared");
    std::vector<std::wstring> expected;
    // Made from v40 down to v1, an order that sorting by name would not produce.
    for (int i = 40; i > 0; --i) {
        expected.push_back(L"v" + std::to_wstring(i));
        ASSERT_EQ(SetDword(shared, expected.back().c_str(), static_cast<DWORD>(i)), ERROR_SUCCESS);
    }
    EXPECT_EQ(ValueNames(shared), expected);

    // V20 is v20 in another case: place and spelling both stay, so expected is not changed for it.
    ASSERT_EQ(SetString(shared, L"V20", L"rewritten"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(shared, L"v35"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(shared, L"v35", 35), ERROR_SUCCESS);
    // v40 is at index 0, so v35 is at index 5. Having been deleted and made again, it moves to the
    // end.
    expected.erase(expected.begin() + 5);
    expected.push_back(L"v35");
    EXPECT_EQ(ValueNames(shared), expected);

    const pid_t child = WriteInChild(L"child", 3);
    int status = 0;
    // The child has to be finished before the next enumeration, which must show its three values
    // last.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const wchar_t* name : {L"child0", L"child1", L"child2"})
        expected.push_back(name);
    EXPECT_EQ(ValueNames(shared), expected);

    wchar_t name[128];
    DWORD cch = 128;
    // 40 values and the child's 3 take the indexes 0 to 42, so 43 is the first one past the end.
    EXPECT_EQ(RegEnumValueW(shared, 43, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // Values do not stand in the way of a plain delete, only subkeys do. The handle stays open,
    // and enumerating through it reports the deletion, not an empty key.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Shared"), ERROR_SUCCESS);
    cch = 128;
    EXPECT_EQ(RegEnumValueW(shared, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
}

// A read answers for the key and the value as they are at that moment, whoever changed them last: this process or
// another one.
TEST_F(RegistryTest, ReadsAnswerForTheKeyAndValueAsTheyAreNow)
{
    Key key(HKEY_CURRENT_USER, L"Software\\Reads");
    ASSERT_EQ(key.status, ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, L"Kept", L"first"), ERROR_SUCCESS);
    // Wraps a change so that it runs in a new child each time the result is called. It takes a
    // plain function pointer, so the lambdas passed in cannot capture, and the pointer is copied
    // because the parameter is gone by then.
    const auto inChild = [](LONG (*change)(HKEY)) {
        return [change] {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // The child opens a handle of its own and leaves the parent's alone, as a separate
                // program would.
                HKEY own = nullptr;
                LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Reads", 0, KEY_ALL_ACCESS, &own);
                if (status == ERROR_SUCCESS)
                    status = change(own);
                ::_exit(status == ERROR_SUCCESS ? 0 : 1);
            }
            int status = 0;
            // An exit code cannot carry every status, so any failure in the child comes back as
            // ERROR_GEN_FAILURE.
            return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0
                       ? ERROR_SUCCESS
                       : ERROR_GEN_FAILURE;
        };
    };
    // The rows run in order on one key, each starting from what the earlier ones left. A null
    // change means that the row only reads.
    struct Case {
        const char* what;
        std::function<LONG()> change;
        const wchar_t* name;
        LONG expected;
        const wchar_t* text;
    } cases[] = {
        {"as written", nullptr, L"Kept", ERROR_SUCCESS, L"first"},
        {"named in another case", nullptr, L"KEPT", ERROR_SUCCESS, L"first"},
        {"never written", nullptr, L"Missing", ERROR_FILE_NOT_FOUND, L""},
        {"rewritten by another process", inChild([](HKEY own) { return SetString(own, L"Kept", L"second"); }), L"Kept",
         ERROR_SUCCESS, L"second"},
        {"deleted by another process", inChild([](HKEY own) { return RegDeleteValueW(own, L"kept"); }), L"Kept",
         ERROR_FILE_NOT_FOUND, L""},
        {"written again here", [&] { return SetString(key, L"Kept", L"third"); }, L"Kept", ERROR_SUCCESS, L"third"},
        {"its key deleted by another process", inChild([](HKEY) {
             return RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Reads");
         }), L"Kept", ERROR_KEY_DELETED, L""},
        {"a name the deleted key never had", nullptr, L"Missing", ERROR_KEY_DELETED, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty std::function must not be called, so rows without a change go straight to the
        // reads.
        if (c.change) {
            ASSERT_EQ(c.change(), ERROR_SUCCESS);
        }
        for (int again = 0; again < 2; ++again) {  // a second read answers as the first
            LONG status = 0;
            // The parent uses the handle it opened at the start throughout, so an answer
            // remembered from an earlier row would show up here.
            EXPECT_EQ(GetString(key, c.name, &status), c.text);
            EXPECT_EQ(status, c.expected);
        }
    }
}

// A handle to a deleted key answers ERROR_KEY_DELETED even after keys are made again, also when the deleted key was
// the last one made (whose number a new key would otherwise take), in this process and in another.
TEST_F(RegistryTest, HandleToADeletedKeyNeverNamesAKeyMadeLater)
{
    // Each row deletes by a different way: the key alone, the tree above it, and from another
    // process.
    struct Case {
        const char* how;
        const wchar_t* opened;   // the handle's key, made last
        std::function<LONG()> remove;
    } cases[] = {
        {"delete", L"Software\\Reuse\\One", [] { return RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Reuse\\One"); }},
        {"tree", L"Software\\Reuse\\Two\\Deep", [] { return RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Reuse\\Two"); }},
        {"other process", L"Software\\Reuse\\Three", [] {
             const pid_t pid = ::fork();
             if (pid == 0)
                 ::_exit(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Reuse\\Three") == ERROR_SUCCESS ? 0 : 1);
             int status = 0;
             ::waitpid(pid, &status, 0);
             return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Made last before the removal, so it holds the highest number at the moment it is
        // deleted.
        Key doomed(HKEY_CURRENT_USER, c.opened);
        ASSERT_EQ(doomed.status, ERROR_SUCCESS);
        ASSERT_EQ(SetString(doomed, L"Kept", L"old"), ERROR_SUCCESS);
        ASSERT_EQ(c.remove(), ERROR_SUCCESS);
        // Created first after the removal, so this is the key that would take the freed number.
        // For the tree row it also brings the parent Two back.
        Key later(HKEY_CURRENT_USER, (std::wstring(c.opened) + L"Later").c_str());
        ASSERT_EQ(later.status, ERROR_SUCCESS);
        // The same path again. The disposition proves that it is a new key, so the old handle has
        // no claim to it even though the names match.
        Key again(HKEY_CURRENT_USER, c.opened);
        ASSERT_EQ(again.disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
        ASSERT_EQ(SetString(again, L"Kept", L"new"), ERROR_SUCCESS);

        LONG status = 0;
        GetString(doomed, L"Kept", &status);
        EXPECT_EQ(status, ERROR_KEY_DELETED);
        // A write through the old handle has to fail as well, or it would end up in a key that
        // merely took its place.
        EXPECT_EQ(SetString(doomed, L"Other", L"x"), ERROR_KEY_DELETED);
        wchar_t name[32];
        DWORD cch = 32;
        EXPECT_EQ(RegEnumValueW(doomed, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
        // Nothing done through the old handle reached the new key.
        EXPECT_EQ(GetString(again, L"Kept"), L"new");
    }
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    Key shared(HKEY_CURRENT_USER, L"Software\\Shared");  // the store exists before the writers start
    // Both children are started before either is waited for, so their writes can overlap.
    // Different prefixes keep the names apart, so each lost write lowers the count.
    const pid_t first = WriteInChild(L"first", 1000);
    const pid_t second = WriteInChild(L"second", 1000);
    for (pid_t pid : {first, second}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 1,000 values from each of the two writers.
    EXPECT_EQ(CountValues(shared), 2000u);
    // Samples every 37th value, from 0 to 999, to check that the text belongs to the name and not
    // just that the number of values is right.
    for (const wchar_t* prefix : {L"first", L"second"})
        for (int i = 0; i < 1000; i += 37)
            EXPECT_EQ(GetString(shared, (prefix + std::to_wstring(i)).c_str()), prefix + (L"=" + std::to_wstring(i)));
}

// A store is made in one piece the first time it is used: processes that all find none at once end up writing into
// the same one, and nothing of the building is left beside it.
TEST_F(RegistryTest, ProcessesMakingTheStoreAtOnceShareOne)
{
    // The parent must not make a registry call before the children run, because that would already
    // build the store.
    ASSERT_FALSE(std::filesystem::exists(root_ / "registry.db"));
    // The parent holds the writing end until all six children exist; closing it is the starting
    // signal.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> writers;
    for (int i = 0; i < 6; ++i)
        writers.push_back(WriteInChild(L"p" + std::to_wstring(i) + L"_", 40, gate));
    ::close(gate[1]);  // every child reads the end of the pipe at once
    ::close(gate[0]);
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Key shared(HKEY_CURRENT_USER, L"Software\\Shared");
    // Six writers with 40 values each. A child that had built a store of its own would be missing
    // here.
    EXPECT_EQ(CountValues(shared), 240u);
    for (const auto& entry : std::filesystem::directory_iterator(root_))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
}

TEST_F(RegistryTest, ProcessKilledMidWriteLeavesOldOrNewValue)
{
    Key key(HKEY_CURRENT_USER, L"Software\\Crash");
    // Each text repeats a single letter, so a value mixed from two writes would equal neither.
    const std::wstring oldText(20000, L'o');
    const std::wstring newText(20000, L'n');
    ASSERT_EQ(SetString(key, L"Big", oldText), ERROR_SUCCESS);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        HKEY child = nullptr;
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Crash", 0, KEY_ALL_ACCESS, &child);
        // Runs until it is killed. Even rounds write the new text and odd rounds the old one, and
        // i % 500 reuses the names so the number of values stays bounded.
        for (int i = 0;; ++i) {
            SetString(child, L"Big", i % 2 ? oldText : newText);
            SetDword(child, (L"n" + std::to_wstring(i % 500)).c_str(), static_cast<DWORD>(i));
            // The signal comes after 51 rounds, so the kill falls among running writes and not
            // before the first.
            if (i == 50)
                (void)!::write(ready[1], "x", 1);
        }
    }
    char byte;
    // Blocks until the child is well into its loop; only then is it killed.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    LONG rc = 0;
    const std::wstring after = GetString(key, L"Big", &rc);
    ASSERT_EQ(rc, ERROR_MORE_DATA);  // 40 KB does not fit the helper's buffer: read it properly
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExW(key, L"Big", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // 20,000 characters and the terminator make 40,002 bytes. Both texts have the same length, so
    // the size is fixed whichever write came last.
    EXPECT_EQ(size, 40002u);
    std::vector<wchar_t> text(size / 2);
    ASSERT_EQ(RegQueryValueExW(key, L"Big", nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size),
              ERROR_SUCCESS);
    const std::wstring value(text.data());
    // Which of the two survives depends on the moment of the kill, so both are accepted, but only
    // whole.
    EXPECT_TRUE(value == oldText || value == newText);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root_ / "registry.db").c_str(), &db), SQLITE_OK);
    // Asks SQLite itself about the file's structure, which the registry calls above would show
    // only for the parts they touched.
    const std::string verdict = testing_support::Answers(db, "PRAGMA integrity_check");
    sqlite3_close(db);
    EXPECT_EQ(verdict, "ok\n");
}

// In a child process (its own connection to the store): 0 when the value reads as expected.
int ReadInChild(const wchar_t* path, const wchar_t* name, const std::wstring& expected)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        HKEY key = nullptr;
        LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key);
        // GetString overwrites status with the result of the read, so the exit code below covers
        // the open, the read and the comparison.
        std::wstring text = status == ERROR_SUCCESS ? GetString(key, name, &status) : std::wstring();
        ::_exit(status == ERROR_SUCCESS && text == expected ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 1 means that the child did not read the expected text, 99 that it did not exit by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(RegistryTest, BatchIsOneTransactionThatAFailingCallInsideDoesNotBreak)
{
    // The registry calls of this process go through this store, so those made between BeginBatch
    // and EndBatch become part of the batch without being told.
    auto& store = win32::RegistryStore::Current();
    Key key(HKEY_CURRENT_USER, L"Software\\Batch");
    ASSERT_EQ(SetString(key, L"before", L"1"), ERROR_SUCCESS);

    ASSERT_EQ(store.BeginBatch(), ERROR_SUCCESS);
    // The refused second call must leave the first batch open; the writes that follow still belong
    // to it.
    EXPECT_EQ(store.BeginBatch(), ERROR_INVALID_FUNCTION);  // no nesting
    ASSERT_EQ(SetString(key, L"kept", L"2"), ERROR_SUCCESS);
    Key sub(HKEY_CURRENT_USER, L"Software\\Batch\\Sub");
    ASSERT_EQ(SetString(sub, L"inner", L"3"), ERROR_SUCCESS);
    // A call that fails after opening its own part of the transaction takes back only that part.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Batch"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetString(key, L"kept"), L"2");  // this process reads its own writes
    ASSERT_EQ(store.EndBatch(true), ERROR_SUCCESS);
    // The child sees only what has been committed, so these two reads prove that the batch was
    // written, the key made inside it included.
    EXPECT_EQ(ReadInChild(L"Software\\Batch", L"kept", L"2"), 0);
    EXPECT_EQ(ReadInChild(L"Software\\Batch\\Sub", L"inner", L"3"), 0);

    // The second batch both adds and deletes, to show that giving it up takes back either kind of
    // change.
    ASSERT_EQ(store.BeginBatch(), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, L"dropped", L"4"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key, L"kept"), ERROR_SUCCESS);
    // false drops the batch, and dropping it as asked is itself a success.
    ASSERT_EQ(store.EndBatch(false), ERROR_SUCCESS);
    LONG status = 0;
    GetString(key, L"dropped", &status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    // The deletion was undone with the batch, so the value from the first one is back.
    EXPECT_EQ(GetString(key, L"kept"), L"2");
    EXPECT_EQ(store.EndBatch(true), ERROR_INVALID_FUNCTION);  // none open
}

// Several names are followed as one read: a miss at any depth, or a key deleted under an open handle, answers
// as it should, and inside a batch such a lookup leaves the batch's writes around it whole.
TEST_F(RegistryTest, LookupsOfSeveralNamesAnswerAlikeInAndOutOfABatch)
{
    auto& store = win32::RegistryStore::Current();
    Key deep(HKEY_CURRENT_USER, L"Software\\Walk\\One\\Two\\Three");
    ASSERT_EQ(deep.status, ERROR_SUCCESS);
    Key alone(HKEY_CURRENT_USER, L"Software\\Walk\\Alone");
    Key batched(HKEY_CURRENT_USER, L"Software\\Walk\\Batched");
    // The handle stays open after its key is deleted and serves below as the parent of a lookup.
    Key doomed(HKEY_CURRENT_USER, L"Software\\Walk\\Doomed");
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Walk\\Doomed"), ERROR_SUCCESS);
    struct Case {
        HKEY parent;
        const wchar_t* path;
        LONG expected;
    };
    // Names are missing near the start, in the middle and at the end of a path. The row with the
    // deleted parent must report that deletion and not a missing name.
    const Case cases[] = {
        {HKEY_CURRENT_USER, L"Software\\Walk\\One\\Two\\Three", ERROR_SUCCESS},
        {HKEY_CURRENT_USER, L"software\\WALK\\one\\TWO", ERROR_SUCCESS},
        {HKEY_CURRENT_USER, L"Software\\Missing\\One\\Two\\Three", ERROR_FILE_NOT_FOUND},
        {HKEY_CURRENT_USER, L"Software\\Walk\\One\\Missing\\Three", ERROR_FILE_NOT_FOUND},
        {HKEY_CURRENT_USER, L"Software\\Walk\\One\\Two\\Three\\Missing", ERROR_FILE_NOT_FOUND},
        {doomed, L"Inner\\Deeper", ERROR_KEY_DELETED},
    };
    for (const bool inBatch : {false, true}) {
        SCOPED_TRACE(inBatch ? "in a batch" : "on its own");
        // Each round writes to its own key, so values left by the first round cannot stand in for
        // those of the batch.
        const Key& written = inBatch ? batched : alone;
        if (inBatch) {
            ASSERT_EQ(store.BeginBatch(), ERROR_SUCCESS);
        }
        // One write goes before the lookups and one after, so a lookup that ended or undid the
        // batch would lose one of them.
        ASSERT_EQ(SetString(written, L"first", L"1"), ERROR_SUCCESS);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::string(c.path, c.path + std::wcslen(c.path)));
            HKEY opened = nullptr;
            EXPECT_EQ(RegOpenKeyExW(c.parent, c.path, 0, KEY_READ, &opened), c.expected);
            // opened stays null when the lookup fails, so only the handles of the successful rows
            // are closed.
            if (opened)
                RegCloseKey(opened);
        }
        ASSERT_EQ(SetString(written, L"second", L"2"), ERROR_SUCCESS);
        if (inBatch) {
            ASSERT_EQ(store.EndBatch(true), ERROR_SUCCESS);
        }
        const wchar_t* path = inBatch ? L"Software\\Walk\\Batched" : L"Software\\Walk\\Alone";
        // Read from a child after the batch has ended, so both writes must really have been
        // committed. The path has to name the same key as written.
        EXPECT_EQ(ReadInChild(path, L"first", L"1"), 0);
        EXPECT_EQ(ReadInChild(path, L"second", L"2"), 0);
    }
}

TEST_F(RegistryTest, ProcessKilledInsideABatchLeavesNoneOfItsWrites)
{
    Key key(HKEY_CURRENT_USER, L"Software\\BatchCrash");
    ASSERT_EQ(SetString(key, L"old", L"1"), ERROR_SUCCESS);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        HKEY child = nullptr;
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\BatchCrash", 0, KEY_ALL_ACCESS, &child);
        // The batch is begun in the child and not ended there: the child reports, then pauses with
        // it open until it is killed.
        win32::RegistryStore::Current().BeginBatch();
        for (int i = 0; i < 200; ++i)
            SetDword(child, (L"n" + std::to_wstring(i)).c_str(), static_cast<DWORD>(i));
        // Deleting the old value inside the batch lets the parent check that deletions are undone
        // too, not only additions.
        RegDeleteValueW(child, L"old");
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte;
    // The byte is sent after the last write, so at the kill all 201 changes have been made and
    // none is committed.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Only "old" remains: none of the 200 new values, and not its deletion either.
    EXPECT_EQ(CountValues(key), 1u);
    EXPECT_EQ(GetString(key, L"old"), L"1");
    EXPECT_EQ(SetString(key, L"after", L"2"), ERROR_SUCCESS);  // the killed writer's lock is gone
}

TEST_F(RegistryTest, CorruptStoreAnswersRegistryCorruptToEveryCall)
{
    // The first damage hits the start of the file, where SQLite keeps its header. The second
    // leaves the header whole, so the store looks right until its pages are read.
    struct Damage { const char* what; long offset; } damages[] = {
        {"header", 0},
        {"pages", 8192},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        // Each damage gets a machine root of its own, and with it an intact store to begin from
        // and a separate log.
        const auto machine = root_ / damage.what;
        std::filesystem::create_directories(machine);
        ::setenv("SETUP_MACHINE_ROOT", machine.c_str(), 1);
        {
            Key key(HKEY_CURRENT_USER, L"Software\\Before");
            // 300 values of 402 bytes are about 120,000 bytes. The garbage at offset 8192 ends at
            // 73,728, so the file reaches past it and the damage falls on pages in use.
            for (int i = 0; i < 300; ++i)
                ASSERT_EQ(SetString(key, (L"v" + std::to_wstring(i)).c_str(), std::wstring(200, L'x')), ERROR_SUCCESS);
        }
        // Move the write-ahead log into the file, then overwrite part of the file.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((machine / "registry.db").c_str(), &db), SQLITE_OK);
        // While pages are still in the log, SQLite reads them from there and not from the file, so
        // the damage would stay hidden.
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        {
            // Opened for reading as well, because opening for output alone would empty the file
            // and not overwrite a part of it.
            std::fstream file(machine / "registry.db", std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(damage.offset);
            const std::string garbage(64 * 1024, '\x5A');
            file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        }

        HKEY key = nullptr;
        DWORD size = 0;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Before", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
        // Uses the predefined root, since the failed open above left no handle to use.
        EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, L"v1", nullptr, nullptr, nullptr, &size), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\After", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(SetDword(HKEY_CURRENT_USER, L"x", 1), ERROR_REGISTRY_CORRUPT);

        std::ifstream log(machine / "machine.log");
        std::string line;
        int reports = 0;
        while (std::getline(log, line))
            reports += line.find("registry store ") != std::string::npos;
        // Four calls failed on this store before the log was read.
        EXPECT_EQ(reports, 1) << "the damage is logged once, not once per call";
    }
}

} // namespace
