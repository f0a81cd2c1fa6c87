// A machine without a registry store: reads answer as a new empty store does and make no file; the first write
// makes the store, and keys named before it (handles, the predefined keys) go on naming the same keys.
#include "platform/win32/registry.h"

#include "platform/win32/machine_settings.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Collects relative names of files and folders at every depth, so two calls can be compared to
// show that nothing was added or removed. Changed contents would not show.
std::set<std::string> FirstWriteRootFiles(const fs::path& root)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        names.insert(fs::relative(entry.path(), root).string());
    return names;
}

// Turns each wide character into one char, which keeps ASCII text intact and nothing beyond it.
std::string FirstWriteNarrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Every read a program makes of a registry it finds empty, with what it answered, one line each.
std::string FirstWriteReadTranscript()
{
    std::string out;
    // A line is the label, the status and, if there is one, the detail: status 2 for "HKLM query"
    // gives "HKLM query 2". Failures are recorded like successes, so the comparison covers error
    // codes too.
    auto line = [&out](const std::string& what, LONG status, const std::string& detail = {}) {
        out += what + " " + std::to_string(status) + (detail.empty() ? "" : " " + detail) + "\n";
    };
    // The order of the roots is part of what is compared, because using one root can make keys
    // appear under another. Both runs have to walk them in the same order.
    struct Root {
        const char* name;
        HKEY key;
    } roots[] = {{"HKLM", HKEY_LOCAL_MACHINE}, {"HKCU", HKEY_CURRENT_USER}, {"HKCR", HKEY_CLASSES_ROOT},
                 {"HKU", HKEY_USERS}};
    for (const Root& root : roots) {
        const std::string r = root.name;
        HKEY key = nullptr;
        line(r + " open Software\\Missing", RegOpenKeyExW(root.key, L"Software\\Missing", 0, KEY_READ, &key));
        line(r + " open A\\B\\C", RegOpenKeyExW(root.key, L"A\\B\\C", 0, KEY_READ, &key));
        line(r + " open bad path", RegOpenKeyExW(root.key, L"\\Lead", 0, KEY_READ, &key));
        DWORD type = 0, size = 0;
        line(r + " query", RegQueryValueExW(root.key, L"Value", nullptr, &type, nullptr, &size));
        line(r + " query default A", RegQueryValueExA(root.key, nullptr, nullptr, &type, nullptr, &size));
        wchar_t name[64];
        DWORD cch = 64;
        // The name is read only on success, when cch has been changed from the buffer's capacity
        // to the length of the name. That is also why cch is set to 64 again before the next call.
        LONG status = RegEnumKeyExW(root.key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
        line(r + " enum key", status, status == ERROR_SUCCESS ? FirstWriteNarrow(std::wstring(name, cch)) : "");
        cch = 64;
        line(r + " enum value", RegEnumValueW(root.key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
        // Preset to 99 so that an output the call leaves alone shows up in the transcript instead
        // of passing for a zero.
        DWORD subKeys = 99, maxSub = 99, values = 99, maxName = 99, maxValue = 99;
        status = RegQueryInfoKeyW(root.key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName,
                                  &maxValue, nullptr, nullptr);
        line(r + " info", status,
             std::to_string(subKeys) + "/" + std::to_string(maxSub) + "/" + std::to_string(values) + "/" +
                 std::to_string(maxName) + "/" + std::to_string(maxValue));
        // A null sub key asks for a second handle to the root key itself, which the calls below
        // use in place of the predefined one.
        line(r + " open itself", RegOpenKeyExW(root.key, nullptr, 0, KEY_READ, &key));
        if (key) {
            line(r + " enum value through a handle",
                 RegEnumValueW(key, 0, name, &(cch = 64), nullptr, nullptr, nullptr, nullptr));
            line(r + " close", RegCloseKey(key));
            key = nullptr;
        }
    }
    // The classes and the user's hive appear on first use, as they do in a store: HKLM\Software now holds Classes.
    HKEY software = nullptr;
    line("HKLM open Software", RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &software));
    if (software) {
        wchar_t name[64];
        DWORD cch = 64;
        const LONG status = RegEnumKeyExW(software, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
        // On failure the length is taken as 0, so the uninitialised buffer is not read.
        line("HKLM\\Software enum key", status, FirstWriteNarrow(std::wstring(name, status ? 0 : cch)));
        RegCloseKey(software);
    }
    HKEY user = nullptr;
    line("current user", RegOpenCurrentUser(KEY_READ, &user));
    if (user) {
        DWORD subKeys = 99;
        const LONG status = RegQueryInfoKeyW(user, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr);
        line("current user info", status, std::to_string(subKeys));
        RegCloseKey(user);
    }
    // Deletes that find nothing count as reads here: they have to answer with a status and still
    // leave no store file behind.
    line("HKLM delete missing", RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Missing"));
    line("HKCU delete missing value", RegDeleteValueW(HKEY_CURRENT_USER, L"Missing"));
    line("HKCU delete missing tree", RegDeleteTreeW(HKEY_CURRENT_USER, L"Missing\\Deeper"));
    return out;
}

// Runs `body` in a child process of its own; its exit code (99 when it died).
int FirstWriteInChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    // _exit ends the child on the spot, without returning into the test runner or running exit
    // handlers and flushing buffers copied from the parent.
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// What `transcript` reads on a store made empty (a key made and deleted), in a child process on the root
// `other`, which is then removed; empty when the child failed.
std::string TranscriptOfAnEmptyStore(const fs::path& other, std::string (*transcript)())
{
    // The child has its own memory, so its text comes back through a pipe; its exit code tells
    // only whether it worked.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    // The variable is set in the child alone, so the parent keeps its own root. FirstWriteInChild
    // waits for the child to end before anything is read here, so the transcript has to fit in the
    // pipe's buffer; a longer one would block the child's write.
    const int child = FirstWriteInChild([&] {
        ::setenv("SETUP_MACHINE_ROOT", other.c_str(), 1);
        HKEY made = nullptr;
        // Making and deleting a key forces the store file into being while leaving no key of the
        // test in it. Any step that fails, or a missing registry.db, ends the child with 1.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Made", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr) !=
                ERROR_SUCCESS ||
            RegCloseKey(made) != ERROR_SUCCESS || RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Made") != ERROR_SUCCESS ||
            !fs::exists(other / "registry.db"))
            return 1;
        const std::string text = transcript();
        // A partial write counts as failure, so a shortened transcript is never compared.
        return ::write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    });
    ::close(pipeEnds[1]);
    // The parent's own write end had to be closed first: read reports the end of the data only
    // when no process holds a write end open.
    std::string fromStore;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        fromStore.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    // Removed before returning because callers place this root inside their own, whose files they
    // go on to list or check.
    fs::remove_all(other);
    return child == 0 ? fromStore : std::string();
}

// The size is in bytes at two a character and includes the terminator: L"user" passes (4 + 1) * 2
// = 10.
LONG FirstWriteSetText(HKEY key, const wchar_t* name, const std::wstring& text)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2));
}

// Opens the sub key, reads one text value and closes the key again. A null sub key means `key`
// itself and a null name its default value. Failure and an empty value both return empty text, so
// callers that must tell them apart look at `status`.
std::wstring FirstWriteText(HKEY key, const wchar_t* subKey, const wchar_t* name, LONG& status)
{
    wchar_t buffer[128] = {};
    // Sizes count two bytes a character, as in FirstWriteSetText: where wchar_t takes four bytes,
    // the 128 characters occupy 512 bytes and 256 is passed. The buffer starts zeroed.
    DWORD size = sizeof buffer / 2;
    HKEY opened = nullptr;
    status = RegOpenKeyExW(key, subKey, 0, KEY_READ, &opened);
    if (status != ERROR_SUCCESS)
        return {};
    status = RegQueryValueExW(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(opened);
    return status == ERROR_SUCCESS ? std::wstring(buffer) : std::wstring();
}

class RegistryFirstWriteTest : public MachineRootTest {
protected:
    fs::path Store() const { return root_ / "registry.db"; }
};

TEST_F(RegistryFirstWriteTest, ReadsWithoutAStoreAnswerAsAnEmptyStoreAndMakeNoFile)
{
    // What a store made empty answers, read in a process of its own on another root.
    const std::string fromStore = TranscriptOfAnEmptyStore(root_ / "other", FirstWriteReadTranscript);
    // An empty text means the child failed, and comparing with it would say nothing about the
    // registry.
    ASSERT_FALSE(fromStore.empty());

    // Taken after the other root is gone and before this process makes its first registry call, so
    // any file the reads made would show as a difference.
    const std::set<std::string> before = FirstWriteRootFiles(root_);
    EXPECT_EQ(FirstWriteReadTranscript(), fromStore);
    EXPECT_EQ(FirstWriteRootFiles(root_), before);
    EXPECT_FALSE(fs::exists(Store()));
}

TEST_F(RegistryFirstWriteTest, FirstWriteMakesTheStoreAndHandlesOpenedBeforeKeepTheirKeys)
{
    HKEY machine = nullptr, user = nullptr, classes = nullptr, software = nullptr;
    // Four handles are opened while there is no store, each by another route. They ask for full
    // access, which by itself must not count as a write; the check for the file below proves it.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_ALL_ACCESS, &machine), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenCurrentUser(KEY_ALL_ACCESS, &user), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"", 0, KEY_ALL_ACCESS, &classes), ERROR_SUCCESS);
    // Software\Classes comes into being with the first use of HKEY_CLASSES_ROOT, so that root is
    // opened before Software.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS, &software), ERROR_SUCCESS);
    ASSERT_FALSE(fs::exists(Store()));

    // This write makes the store, through a handle older than the file. The writes after it go
    // through the other old handles, which then have to lead to the matching keys in the new
    // store.
    ASSERT_EQ(FirstWriteSetText(user, L"Name", L"user"), ERROR_SUCCESS);
    EXPECT_TRUE(fs::exists(Store()));
    ASSERT_EQ(FirstWriteSetText(machine, L"Name", L"machine"), ERROR_SUCCESS);
    HKEY made = nullptr;
    ASSERT_EQ(RegCreateKeyExW(classes, L".kovo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(FirstWriteSetText(made, nullptr, L"class"), ERROR_SUCCESS);
    RegCloseKey(made);
    ASSERT_EQ(FirstWriteSetText(software, L"Name", L"software"), ERROR_SUCCESS);

    // The values are read back through predefined keys, not through the handles that wrote them,
    // so a handle tied to the wrong key is noticed. The class appears twice because
    // HKEY_CLASSES_ROOT and HKLM\Software\Classes have to lead to the same key.
    struct Case {
        HKEY root;
        const wchar_t* subKey;
        const wchar_t* name;
        const wchar_t* expected;
    } cases[] = {
        {HKEY_CURRENT_USER, nullptr, L"Name", L"user"},
        {HKEY_LOCAL_MACHINE, nullptr, L"Name", L"machine"},
        {HKEY_CLASSES_ROOT, L".kovo", nullptr, L"class"},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\.kovo", nullptr, L"class"},
        {HKEY_LOCAL_MACHINE, L"Software", L"Name", L"software"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FirstWriteNarrow(c.subKey ? c.subKey : L"(itself)"));
        // In this process and in another one, which reads the file.
        LONG status = 0;
        EXPECT_EQ(FirstWriteText(c.root, c.subKey, c.name, status), c.expected);
        EXPECT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(FirstWriteInChild([&] {
                      LONG read = 0;
                      return FirstWriteText(c.root, c.subKey, c.name, read) == c.expected ? 0 : 1;
                  }),
                  0);
    }
    // The handles opened before the store must still be valid to close after the change to a real
    // file.
    for (HKEY key : {machine, user, classes, software})
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// The store is made in one piece beside its place and linked in: it must come out as a write-ahead-log store that
// other processes share, with nothing of its making left behind.
TEST_F(RegistryFirstWriteTest, StoreMadeInOnePieceIsASharedLogStoreWithNothingLeftBeside)
{
    HKEY user = nullptr;
    ASSERT_EQ(RegOpenCurrentUser(KEY_ALL_ACCESS, &user), ERROR_SUCCESS);
    ASSERT_EQ(FirstWriteSetText(user, L"Name", L"user"), ERROR_SUCCESS);
    RegCloseKey(user);
    std::ifstream file(Store(), std::ios::binary);
    char header[20] = {};
    ASSERT_TRUE(file.read(header, sizeof header));
    // The length is given because SQLite's signature is 15 characters and a closing zero byte,
    // which a plain C string comparison would drop.
    EXPECT_EQ(std::string(header, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(header[18], 2);  // written and read through the write-ahead log
    EXPECT_EQ(header[19], 2);
    // SQLite keeps the -wal and -shm files beside such a database while a connection is open, so
    // these two belong there. Any other name starting with registry.db would be a leftover of the
    // making.
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(root_))
        if (entry.path().filename().string().rfind("registry.db", 0) == 0)
            beside.insert(entry.path().filename().string());
    EXPECT_EQ(beside, (std::set<std::string>{"registry.db", "registry.db-shm", "registry.db-wal"}));
}

// What a run that crashed while making the store can leave beside its place: the first write still makes a store
// that every process reads, and nothing of the dead run is taken for a key.
TEST_F(RegistryFirstWriteTest, FirstWriteAfterACrashedMakingOfTheStore)
{
    // The file contents are plain repeated bytes, not a real database or log, so nothing in them
    // can rightly turn up as a key or value.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> beside;
    } cases[] = {
        {"a side file and its log", {{"registry.db.new-99999-0", std::string(24576, '\0')},
                                     {"registry.db.new-99999-0-wal", std::string(4152, '\x11')}}},
        {"an empty log", {{"registry.db-wal", ""}}},
        {"a log of noise and a stale shared memory file",
         {{"registry.db-wal", std::string(8272, '\x5a')}, {"registry.db-shm", std::string(32768, '\x7f')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first write runs in a child, so each case begins with a process that has not touched
        // the registry in an earlier case. The leftovers are written before its first registry
        // call.
        ASSERT_EQ(FirstWriteInChild([&] {
                      for (const auto& [name, bytes] : c.beside)
                          std::ofstream(root_ / name, std::ios::binary) << bytes;
                      HKEY user = nullptr;
                      return RegOpenCurrentUser(KEY_ALL_ACCESS, &user) == ERROR_SUCCESS &&
                                     FirstWriteSetText(user, L"Name", L"after") == ERROR_SUCCESS
                                 ? 0
                                 : 1;
                  }),
                  0);
        // A second child shares nothing with the writer but the files. It must find the value and
        // get "not found" for a key nobody made, which shows that the store can be read and that
        // the old bytes added nothing.
        EXPECT_EQ(FirstWriteInChild([] {
                      LONG read = 0, missing = 0;
                      const bool written = FirstWriteText(HKEY_CURRENT_USER, nullptr, L"Name", read) == L"after";
                      FirstWriteText(HKEY_LOCAL_MACHINE, L"Software\\Missing", L"Name", missing);
                      return written && read == ERROR_SUCCESS && missing == ERROR_FILE_NOT_FOUND ? 0 : 1;
                  }),
                  0);
        // Clears the store and its side files by prefix, so the next case again starts without a
        // store.
        for (const auto& entry : fs::directory_iterator(root_))
            if (entry.path().filename().string().rfind("registry.db", 0) == 0)
                fs::remove(entry.path());
    }
}

// A process that read while there was no store sees, from its next call on, the store another made, and its
// handles name their own keys there even where that store numbered its keys otherwise.
TEST_F(RegistryFirstWriteTest, ReaderSeesTheStoreAnotherProcessMade)
{
    HKEY user = nullptr, machine = nullptr;
    ASSERT_EQ(RegOpenCurrentUser(KEY_ALL_ACCESS, &user), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_ALL_ACCESS, &machine), ERROR_SUCCESS);
    LONG status = 0;
    // A lookup that fails while there is no store; the same lookup has to succeed later, so this
    // process may not hold on to the first answer.
    FirstWriteText(HKEY_LOCAL_MACHINE, L"Software\\Other", L"Marker", status);
    ASSERT_EQ(status, ERROR_FILE_NOT_FOUND);

    // The other process begins with Software\Other, not with the user's key, so its keys are made
    // in another order than this process met them.
    ASSERT_EQ(FirstWriteInChild([] {
                  HKEY key = nullptr;
                  return RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Other", 0, nullptr, 0, KEY_ALL_ACCESS,
                                         nullptr, &key, nullptr) == ERROR_SUCCESS &&
                                 FirstWriteSetText(key, L"Marker", L"other") == ERROR_SUCCESS
                             ? 0
                             : 1;
              }),
              0);
    ASSERT_TRUE(fs::exists(Store()));

    EXPECT_EQ(FirstWriteText(HKEY_LOCAL_MACHINE, L"Software\\Other", L"Marker", status), L"other");
    // The same value through the handle opened before the store: both routes have to move over to
    // the file.
    EXPECT_EQ(FirstWriteText(machine, L"Software\\Other", L"Marker", status), L"other");
    // The user's key is not the first key the other process made.
    DWORD values = 99, subKeys = 99;
    // The old user handle must show an empty key. If it had been tied to Software by mistake, the
    // sub key Other would be counted here.
    ASSERT_EQ(RegQueryInfoKeyW(user, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);
    ASSERT_EQ(FirstWriteSetText(user, L"Mine", L"user"), ERROR_SUCCESS);
    EXPECT_EQ(FirstWriteText(HKEY_CURRENT_USER, nullptr, L"Mine", status), L"user");
    // The counterpart of the check above: the value written through the user handle must not have
    // landed in Software.
    FirstWriteText(HKEY_LOCAL_MACHINE, L"Software", L"Mine", status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FirstWriteInChild([] {
                  LONG read = 0;
                  return FirstWriteText(HKEY_CURRENT_USER, nullptr, L"Mine", read) == L"user" ? 0 : 1;
              }),
              0);
    RegCloseKey(user);
    RegCloseKey(machine);
}

// Processes that each read with no store, then all write at once through handles opened before: one store, every
// write in it.
TEST_F(RegistryFirstWriteTest, ProcessesThatReadFirstThenRaceToMakeTheStoreShareOne)
{
    // The pipe is a starting gate and carries no data; the writers wait for it to close.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> writers;
    for (int i = 0; i < 6; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            HKEY user = nullptr, classes = nullptr;
            // The opens are reads made before the gate, so each writer holds handles from a time
            // without a store. A true comparison adds 1 to the failure count.
            int failures = RegOpenCurrentUser(KEY_ALL_ACCESS, &user) != ERROR_SUCCESS;
            failures += RegOpenKeyExW(HKEY_CLASSES_ROOT, nullptr, 0, KEY_ALL_ACCESS, &classes) != ERROR_SUCCESS;
            char byte = 0;
            // Each child has to close its inherited write end, or the gate would never open. The
            // read then blocks until the parent and all children have closed theirs and returns 0,
            // so only a negative result is an error.
            if (::close(gate[1]) != 0 || ::read(gate[0], &byte, 1) < 0)
                ::_exit(2);
            HKEY shared = nullptr;
            // All six ask for the same key; whoever comes first makes it and the others open it.
            failures += RegCreateKeyExW(user, L"Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &shared,
                                        nullptr) != ERROR_SUCCESS;
            for (int n = 0; n < 20 && !failures; ++n) {
                // Process and round make the name unique, for instance p3_7, so no write can hide
                // the loss of another by taking its place.
                const std::wstring name = L"p" + std::to_wstring(i) + L"_" + std::to_wstring(n);
                failures += FirstWriteSetText(shared, name.c_str(), name) != ERROR_SUCCESS;
                failures += FirstWriteSetText(classes, name.c_str(), name) != ERROR_SUCCESS;
            }
            ::_exit(failures ? 1 : 0);
        }
        writers.push_back(pid);
    }
    ::close(gate[1]);
    ::close(gate[0]);
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // What was written through HKEY_CLASSES_ROOT is counted through HKLM\Software\Classes, the
    // same key by its full path.
    for (const auto& [root, subKey] : {std::pair{HKEY_CURRENT_USER, L"Software\\Shared"},
                                       std::pair{HKEY_LOCAL_MACHINE, L"Software\\Classes"}}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(root, subKey, 0, KEY_READ, &key), ERROR_SUCCESS);
        DWORD values = 0;
        ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                   nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        // 6 processes with 20 values each make 120; a second store or a lost write would leave
        // fewer.
        EXPECT_EQ(values, 120u);
        RegCloseKey(key);
    }
    // A writer that lost the race must also have cleared away the store it was preparing.
    for (const auto& entry : fs::directory_iterator(root_))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
}

} // namespace

namespace {

// What a registry found empty answers where the transcript above does not reach: the keys the system makes on first
// use, before and after it, the 32-bit view, other spellings, short buffers, keys opened through a handle.
std::string FirstWriteKeysTranscript()
{
    // The user's hive stands under HKEY_USERS by this identifier, which lets the cases reach it by
    // name as well as through HKEY_CURRENT_USER.
    const std::wstring sid = win32::MachineSettings::Shared()->userSid;
    // The order of the rows matters: those marked "before" have to run ahead of the row that first
    // uses the classes or the user's hive, and those marked "after" behind it. Moving a row
    // changes what it tests.
    struct Case {
        const char* what;
        HKEY root;
        std::wstring subKey;
        REGSAM access;
    } cases[] = {
        {"HKLM before the classes", HKEY_LOCAL_MACHINE, L"", KEY_READ},
        {"Software before the classes", HKEY_LOCAL_MACHINE, L"Software", KEY_READ},
        {"HKU before the user's hive", HKEY_USERS, L"", KEY_READ},
        {"the user's hive by name before its use", HKEY_USERS, sid, KEY_READ},
        {"HKCR in the 32-bit view", HKEY_CLASSES_ROOT, L"", KEY_READ | KEY_WOW64_32KEY},
        {"a class in the 32-bit view", HKEY_CLASSES_ROOT, L".txt", KEY_READ | KEY_WOW64_32KEY},
        {"HKLM after the classes", HKEY_LOCAL_MACHINE, L"", KEY_READ},
        {"the classes spelt otherwise", HKEY_LOCAL_MACHINE, L"sOFTWARE\\classes\\", KEY_READ},
        {"the classes in the 32-bit view", HKEY_LOCAL_MACHINE, L"Software\\Classes", KEY_READ | KEY_WOW64_32KEY},
        {"Software in the 32-bit view", HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_ALL_ACCESS | KEY_WOW64_32KEY},
        {"the 32-bit node", HKEY_LOCAL_MACHINE, L"Software\\WOW6432Node", KEY_READ},
        {"below the classes", HKEY_LOCAL_MACHINE, L"Software\\Classes\\Missing\\Deeper", KEY_READ},
        {"an empty name inside", HKEY_LOCAL_MACHINE, L"Software\\\\Classes", KEY_READ},
        {"HKCU", HKEY_CURRENT_USER, L"", KEY_ALL_ACCESS},
        {"HKU after the user's hive", HKEY_USERS, L"", KEY_READ},
        {"the user's hive by name", HKEY_USERS, sid, KEY_READ},
        {"below the user's hive", HKEY_USERS, sid + L"\\Software", KEY_READ},
    };
    std::string out;
    auto line = [&out](const std::string& what, LONG status, const std::string& detail = {}) {
        out += what + " " + std::to_string(status) + (detail.empty() ? "" : " " + detail) + "\n";
    };
    for (const Case& c : cases) {
        const std::string what = c.what;
        HKEY key = nullptr;
        line(what + ": open", RegOpenKeyExW(c.root, c.subKey.c_str(), 0, c.access, &key));
        // A failed open leaves the handle null; its status is already in the transcript and there
        // is nothing more to ask.
        if (!key)
            continue;
        std::string names;
        wchar_t name[128];
        DWORD cch = 0;
        // Walks the sub keys until a call returns anything but success. The capacity is set anew
        // inside the call because each success overwrites it with the length of the name.
        for (DWORD i = 0; RegEnumKeyExW(key, i, name, &(cch = 128), nullptr, nullptr, nullptr, nullptr) == 0; ++i)
            names += FirstWriteNarrow(std::wstring(name, cch)) + ";";
        line(what + ": subkeys", ERROR_SUCCESS, names);
        // Room for 2 characters including the terminator holds a name of one letter; Classes would
        // need 8. The status then shows how a name that does not fit is answered.
        line(what + ": short name buffer", RegEnumKeyExW(key, 0, name, &(cch = 2), nullptr, nullptr, nullptr, nullptr));
        DWORD subKeys = 99, maxSub = 99, maxClass = 99, values = 99, maxName = 99, maxValue = 99;
        // Starts at zero, and just whether the high half was filled goes into the transcript. The
        // time itself would differ between the two runs.
        FILETIME written{};
        const LONG info = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, &maxClass, &values,
                                           &maxName, &maxValue, nullptr, &written);
        line(what + ": info", info,
             std::to_string(subKeys) + "/" + std::to_string(maxSub) + "/" + std::to_string(maxClass) + "/" +
                 std::to_string(values) + "/" + std::to_string(maxName) + "/" + std::to_string(maxValue) +
                 (written.dwHighDateTime ? " written" : " never written"));
        DWORD size = 0;
        line(what + ": default value", RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size));
        line(what + ": value A", RegQueryValueExA(key, "Value", nullptr, nullptr, nullptr, &size));
        // The wide buffer is reused as a char buffer; its 128 wide characters have room for the 64
        // chars announced.
        line(what + ": value by index A", RegEnumValueA(key, 0, reinterpret_cast<char*>(name), &(cch = 64), nullptr,
                                                        nullptr, nullptr, nullptr));
        // For rows opened with KEY_READ this is also a change asked of a handle without write
        // access. Whatever status comes back is recorded for comparison.
        line(what + ": delete a missing value", RegDeleteValueW(key, L"Missing"));
        HKEY below = nullptr;
        // A relative open through the handle, which depends on the row: Software has a Classes
        // key, other keys need not.
        line(what + ": open Classes through it", RegOpenKeyExW(key, L"Classes", 0, KEY_READ, &below));
        if (below)
            RegCloseKey(below);
        line(what + ": close", RegCloseKey(key));
    }
    return out;
}

} // namespace

TEST_F(RegistryFirstWriteTest, KeysTheSystemMakesOnFirstUseAnswerAsInANewStore)
{
    // The whole sequence runs in the other process too, so the keys that come into being along the
    // way do so at the same rows on both sides.
    const std::string fromStore = TranscriptOfAnEmptyStore(root_ / "other", FirstWriteKeysTranscript);
    ASSERT_FALSE(fromStore.empty());

    EXPECT_EQ(FirstWriteKeysTranscript(), fromStore);
    EXPECT_FALSE(fs::exists(Store()));
}

// A handle opened before the store names, once the store exists, one key: after that key is deleted it answers
// ERROR_KEY_DELETED, also when a key of the same name is made again.
TEST_F(RegistryFirstWriteTest, HandleOpenedBeforeTheStoreNeverNamesAKeyMadeLater)
{
    HKEY user = nullptr;
    ASSERT_EQ(RegOpenCurrentUser(KEY_ALL_ACCESS, &user), ERROR_SUCCESS);
    // The store is made by a write elsewhere, not through `user`, so that handle has to find its
    // key in a store it did not bring about.
    ASSERT_EQ(FirstWriteSetText(HKEY_LOCAL_MACHINE, L"Made", L"store"), ERROR_SUCCESS);
    ASSERT_TRUE(fs::exists(Store()));
    // Shows that the handle works before the delete; the later errors are then due to the delete
    // alone.
    ASSERT_EQ(FirstWriteSetText(user, L"Mine", L"user"), ERROR_SUCCESS);

    const std::wstring sid = win32::MachineSettings::Shared()->userSid;
    // Deletes the user's key by its name under HKEY_USERS, the same key that `user` holds open by
    // another route.
    ASSERT_EQ(RegDeleteTreeW(HKEY_USERS, sid.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(FirstWriteSetText(user, L"Mine", L"again"), ERROR_KEY_DELETED);
    HKEY remade = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, sid.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &remade, nullptr),
              ERROR_SUCCESS);
    // The new key gets a value of the same name, so a handle that was looked up again by name
    // would find it and answer success instead of ERROR_KEY_DELETED.
    ASSERT_EQ(FirstWriteSetText(remade, L"Mine", L"remade"), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(user, L"Mine", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(FirstWriteSetText(user, L"Mine", L"again"), ERROR_KEY_DELETED);
    LONG status = 0;
    // The predefined key, unlike the old handle, does lead to the key made again. The text also
    // proves that neither refused write of "again" reached it.
    EXPECT_EQ(FirstWriteText(HKEY_CURRENT_USER, nullptr, L"Mine", status), L"remade");
    RegCloseKey(remade);
    // A handle whose key is deleted still has to close normally.
    EXPECT_EQ(RegCloseKey(user), ERROR_SUCCESS);
}
