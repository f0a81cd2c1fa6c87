// The registry's size limits, text it cannot store, names that must stay apart, and a store it cannot write.
#include "platform/win32/registry.h"

#include "platform/win32/clock.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <sqlite3.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Adds nothing to its base. The tests below take root_, the directory that holds registry.db, from
// there.
class RegistryLimitsTest : public MachineRootTest {};

// A path of count components L0\L1\...; each component is short, so only the depth matters.
std::wstring LimitsPath(int first, int count)
{
    // LimitsPath(100, 3) gives L100\L101\L102. The separator goes only before later components, so
    // the path has no leading backslash, and callers can join two pieces with one of their own.
    std::wstring path;
    for (int i = first; i < first + count; ++i)
        path += (path.empty() ? L"L" : L"\\L") + std::to_wstring(i);
    return path;
}

// Success means created or already there, because the disposition is not asked for. The handle is
// closed unless the caller takes it through opened; on failure *opened is left untouched.
LONG LimitsCreate(HKEY parent, const std::wstring& path, HKEY* opened = nullptr)
{
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        if (opened)
            *opened = key;
        else
            RegCloseKey(key);
    }
    return status;
}

LONG LimitsOpen(HKEY parent, const std::wstring& path)
{
    HKEY key = nullptr;
    const LONG status = RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS)
        RegCloseKey(key);
    return status;
}

LONG LimitsSetText(HKEY key, const std::wstring& name, const std::wstring& text)
{
    // A wchar_t takes four bytes here, but the registry counts two per character as Windows does,
    // so the size is the length plus terminator times two: "x" is passed as 4.
    return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2));
}

std::wstring LimitsGetText(HKEY key, const std::wstring& name, LONG& status)
{
    // The buffer holds 64 characters, announced as 128 bytes in the two-byte count. It starts
    // zeroed, so the result is terminated whatever part of it the call fills.
    wchar_t buffer[64] = {};
    DWORD size = sizeof buffer / 2;
    status = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    // A failed read and an empty value both give an empty string, so a caller that must tell them
    // apart looks at status.
    return status == ERROR_SUCCESS ? std::wstring(buffer) : std::wstring();
}

DWORD LimitsValueCount(HKEY key)
{
    // The query's status is dropped. The zero start makes a failing query count as no values,
    // which the expected counts below would show up.
    DWORD values = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    return values;
}

TEST_F(RegistryLimitsTest, EachLimitIsKeptAndRefusedWithItsCode)
{
    HKEY base = nullptr;
    ASSERT_EQ(LimitsCreate(HKEY_CURRENT_USER, L"Software\\Limits", &base), ERROR_SUCCESS);
    // Stored in one wchar_t because wchar_t holds a whole code point here. Being above 0xFFFF, it
    // takes a surrogate pair in UTF-16, and the limits count those units.
    const std::wstring supplementary(1, static_cast<wchar_t>(0x1F600));  // two UTF-16 units
    // The calls are kept as functions and run in table order, because rows build on earlier ones:
    // the row with one existing level needs the L0 that the first row made, and the check for Deep
    // needs the refused call before it.
    struct Case {
        const char* what;
        std::function<LONG()> call;
        LONG expected;
    } cases[] = {
        {"32 new levels in one call", [&] { return LimitsCreate(base, LimitsPath(0, 32)); }, ERROR_SUCCESS},
        {"33 new levels in one call", [&] { return LimitsCreate(base, L"Deep\\" + LimitsPath(0, 32)); },
         ERROR_INVALID_PARAMETER},
        {"nothing of the refused call was made", [&] { return LimitsOpen(base, L"Deep"); }, ERROR_FILE_NOT_FOUND},
        {"33 levels of which one exists", [&] { return LimitsCreate(base, LimitsPath(0, 1) + L"\\" + LimitsPath(100, 32)); },
         ERROR_SUCCESS},
        {"key name of 255 units", [&] { return LimitsCreate(base, std::wstring(255, L'k')); }, ERROR_SUCCESS},
        {"key name of 256 units", [&] { return LimitsCreate(base, std::wstring(256, L'k')); }, ERROR_INVALID_PARAMETER},
        {"key name of 256 units opened", [&] { return LimitsOpen(base, std::wstring(256, L'k')); },
         ERROR_INVALID_PARAMETER},
        {"key name of 128 characters beyond the BMP (256 units)", [&] {
             // The string has a length of only 128, but 128 times two units is 256, one over the
             // limit of 255. A check on the string's length alone would let it through.
             std::wstring name;
             for (int i = 0; i < 128; ++i)
                 name += supplementary;
             return LimitsCreate(base, name);
         }, ERROR_INVALID_PARAMETER},
        {"value name of 16,383 units", [&] { return LimitsSetText(base, std::wstring(16383, L'v'), L"x"); },
         ERROR_SUCCESS},
        {"value name of 16,384 units", [&] { return LimitsSetText(base, std::wstring(16384, L'v'), L"x"); },
         ERROR_INVALID_PARAMETER},
        {"value name of 8,192 characters beyond the BMP", [&] {
             // 8,192 characters of two units each make 16,384 units, one over the limit of 16,383.
             std::wstring name;
             for (int i = 0; i < 8192; ++i)
                 name += supplementary;
             return LimitsSetText(base, name, L"x");
         }, ERROR_INVALID_PARAMETER},
        {"key name with a lone high surrogate", [&] { return LimitsCreate(base, L"a\xD800z"); }, ERROR_INVALID_PARAMETER},
        {"key name above U+10FFFF", [&] { return LimitsCreate(base, std::wstring(L"a") + wchar_t(0x110000)); },
         ERROR_INVALID_PARAMETER},
        {"key class with a lone low surrogate", [&] {
             // The class parameter takes a pointer to non-const text, so the class is a local
             // array and not a literal.
             HKEY key = nullptr;
             wchar_t keyClass[] = L"c\xDC00";
             return RegCreateKeyExW(base, L"Classy", 0, keyClass, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
         }, ERROR_INVALID_PARAMETER},
        {"value name with a lone low surrogate", [&] { return LimitsSetText(base, L"n\xDC00", L"x"); },
         ERROR_INVALID_PARAMETER},
        {"value name above U+10FFFF", [&] { return LimitsSetText(base, std::wstring(L"n") + wchar_t(0x7FFFFFFF), L"x"); },
         ERROR_INVALID_PARAMETER},
        {"string data with a lone surrogate", [&] { return LimitsSetText(base, L"data", L"d\xD83D"); },
         ERROR_INVALID_PARAMETER},
        {"expandable string data above U+10FFFF", [&] {
             // Three elements, so sizeof text / 2 passes 6 bytes. The bad character sits in the
             // data, which shows that expandable strings are checked like plain ones.
             const wchar_t text[] = {L'%', static_cast<wchar_t>(0x110000), 0};
             return RegSetValueExW(base, L"data", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text), sizeof text / 2);
         }, ERROR_INVALID_PARAMETER},
        {"a name with a surrogate is asked for", [&] {
             // Reading checks the name as well: the answer is an invalid parameter, not a missing
             // value.
             LONG status = 0;
             LimitsGetText(base, L"n\xDC00", status);
             return status;
         }, ERROR_INVALID_PARAMETER},
        {"binary data may hold any bytes", [&] {
             // Read as little-endian units these would be 0xD800 and 0xFFFF, a lone surrogate
             // first. Binary data is not checked as text, and its size is the real byte count, not
             // halved.
             const BYTE bytes[] = {0x00, 0xD8, 0xFF, 0xFF};
             return RegSetValueExW(base, L"raw", 0, REG_BINARY, bytes, sizeof bytes);
         }, ERROR_SUCCESS},
    };
    // EXPECT lets the remaining rows run after a mismatch, and c.what names the row that failed.
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.what;
    // The name "data" was refused for both of its string types, so it must not exist even as an
    // empty value.
    EXPECT_EQ(LimitsValueCount(base), 2u) << "only the 16,383-unit name and the binary value were stored";
    RegCloseKey(base);
}

TEST_F(RegistryLimitsTest, KeysNestFiveHundredTwelveLevelsBelowTheHive)
{
    // HKLM\L0\...\L511 is 512 levels, made 32 at a time; one more is refused, and so is reaching it from the top.
    HKEY key = HKEY_LOCAL_MACHINE;
    // One call may make at most 32 new levels, hence the step. The 16 rounds start at 0, 32 and so
    // on up to 480, and the last one makes L480 to L511.
    for (int first = 0; first < 512; first += 32) {
        HKEY next = nullptr;
        ASSERT_EQ(LimitsCreate(key, LimitsPath(first, 32), &next), ERROR_SUCCESS) << first;
        // In the first round key is the predefined root, which this loop did not open. From then
        // on the parent handle is closed as soon as the deeper one exists.
        if (key != HKEY_LOCAL_MACHINE)
            RegCloseKey(key);
        key = next;
    }
    // L512 would be level 513. A single new component cannot break the limit per call, so this
    // refusal comes from the depth.
    EXPECT_EQ(LimitsCreate(key, L"L512"), ERROR_INVALID_PARAMETER);
    // The depth limit is for keys only; the deepest key still takes values.
    EXPECT_EQ(LimitsSetText(key, L"deepest", L"here"), ERROR_SUCCESS);
    RegCloseKey(key);
    // The limit of 32 applies to levels made, not to levels walked, so one open may follow all 512
    // names.
    EXPECT_EQ(LimitsOpen(HKEY_LOCAL_MACHINE, LimitsPath(0, 512)), ERROR_SUCCESS);
    // 512 of the 513 levels exist, so only one would be new. It is again the total depth that is
    // refused.
    EXPECT_EQ(LimitsCreate(HKEY_LOCAL_MACHINE, LimitsPath(0, 513)), ERROR_INVALID_PARAMETER);
    // Opening does not report the depth as an error of its own: the last name simply is not there.
    EXPECT_EQ(LimitsOpen(HKEY_LOCAL_MACHINE, LimitsPath(0, 513)), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryLimitsTest, NamesThatDifferInCharactersWindowsHoldsStayApart)
{
    HKEY key = nullptr;
    ASSERT_EQ(LimitsCreate(HKEY_CURRENT_USER, L"Software\\Names", &key), ERROR_SUCCESS);
    // Windows upper-cases UTF-16 units one by one, so letters beyond the BMP keep their case apart; U+FFFD is a
    // character like any other, not where unstorable text ends up.
    const wchar_t deseretSmall[] = {L'n', static_cast<wchar_t>(0x10428), 0};
    const wchar_t deseretCapital[] = {L'n', static_cast<wchar_t>(0x10400), 0};
    // same tells whether both spellings name one value, so that the second write replaces the
    // first.
    struct Pair {
        std::wstring first, second;
        bool same;
    } pairs[] = {
        {deseretSmall, deseretCapital, false},
        {L"r\xFFFD", L"r\xFFFE", false},
        {L"\x00E4rger", L"\x00C4RGER", true},  // BMP letters fold as on Windows
    };
    for (const auto& pair : pairs) {
        const std::wstring label = pair.first + L" / " + pair.second;
        ASSERT_EQ(LimitsSetText(key, pair.first, L"first"), ERROR_SUCCESS);
        ASSERT_EQ(LimitsSetText(key, pair.second, L"second"), ERROR_SUCCESS);
        LONG status = 0;
        // Read only after both writes: for a folding pair the first name must now give "second",
        // for the others its own text must have survived.
        EXPECT_EQ(LimitsGetText(key, pair.first, status), pair.same ? L"second" : L"first") << label.size();
        EXPECT_EQ(LimitsGetText(key, pair.second, status), L"second");
    }
    // Two values for each of the two pairs that stay apart and one for the folding pair: 2 + 2 +
    // 1.
    EXPECT_EQ(LimitsValueCount(key), 5u);
    // Subkeys likewise, and the stored spelling comes back whole.
    ASSERT_EQ(LimitsCreate(key, deseretSmall), ERROR_SUCCESS);
    ASSERT_EQ(LimitsCreate(key, deseretCapital), ERROR_SUCCESS);
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    wchar_t name[8];
    DWORD cch = 8;
    ASSERT_EQ(RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // Subkeys enumerate sorted by name, not by age. The capital, U+10400, sorts before U+10428
    // although it was made second.
    EXPECT_EQ(std::wstring(name), deseretCapital);
    RegCloseKey(key);
}

// Runs body in a child process that cannot write the machine root (as an unprivileged user when the tests run as
// root, whom file modes do not stop) and returns what it printed.
std::string LimitsRunWithoutWriteAccess(const std::function<std::string()>& body)
{
    int fds[2];
    // Failures come back as text too, so the caller's comparison with the expected answers fails
    // and shows the reason.
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The group has to go first: once the user id is given up, the process may no longer
        // change its group. Exit code 2 marks that the rights could not be dropped.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        const std::string out = body();
        // A partial write counts as a failure and exits with 3, so cut-off answers are not taken
        // for the whole.
        const bool whole = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(whole ? 0 : 3);
    }
    ::close(fds[1]);
    std::string out;
    char chunk[4096];
    // The loop ends when read returns 0, which needs every writing end closed. That is why the
    // parent closes its own copy before it reads.
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that ended badly adds a mark to its output, for example "child exit 3"; one ended by
    // a signal gives -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "child exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return out;
}

TEST_F(RegistryLimitsTest, StoreThatCannotBeWrittenAnswersReadsAndRefusesWrites)
{
    {
        HKEY key = nullptr;
        ASSERT_EQ(LimitsCreate(HKEY_LOCAL_MACHINE, L"Software\\Quorvant\\Kept", &key), ERROR_SUCCESS);
        ASSERT_EQ(LimitsSetText(key, L"Version", L"1.2"), ERROR_SUCCESS);
        ASSERT_EQ(LimitsCreate(key, L"Sub"), ERROR_SUCCESS);
        RegCloseKey(key);
        ASSERT_EQ(LimitsCreate(HKEY_CURRENT_USER, L"Software\\Mine"), ERROR_SUCCESS);
    }
    // Another root's store makes this process let go of this one, so its log is folded in and removed.
    const auto elsewhere = root_ / "elsewhere";
    ::setenv("SETUP_MACHINE_ROOT", elsewhere.c_str(), 1);
    // This lookup is what makes the process switch stores; changing the variable alone does
    // nothing until the next registry call. The other root is new, so Software is not found there.
    ASSERT_EQ(LimitsOpen(HKEY_LOCAL_MACHINE, L"Software"), ERROR_FILE_NOT_FOUND);
    ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
    // The file and its directory both lose write permission, because SQLite also creates its log
    // and shared memory files beside the database.
    ASSERT_EQ(::chmod((root_ / "registry.db").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(root_.c_str(), 0555), 0);

    // No registry call may come between switching the root back and this fork. The child then
    // opens the store itself, after giving up its rights, and inherits no writable connection.
    const std::string answers = LimitsRunWithoutWriteAccess([] {
        std::string out;
        // Each answer becomes one line of label and status, such as "set 5", so the parent can
        // compare the whole run as one text.
        auto line = [&out](const char* what, LONG status) { out += std::string(what) + " " + std::to_string(status) + "\n"; };
        HKEY key = nullptr;
        line("open", RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvant\\Kept", 0, KEY_READ, &key));
        LONG status = 0;
        const std::wstring version = LimitsGetText(key, L"Version", status);
        line(version == L"1.2" ? "query 1.2" : "query other", status);
        wchar_t name[32];
        DWORD cch = 32;
        line("enum value", RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
        // The enumeration wrote the name's length into cch, so the buffer size is set again before
        // the next call.
        cch = 32;
        line("enum key", RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
        line("user key", LimitsOpen(HKEY_CURRENT_USER, L"Software\\Mine"));
        RegCloseKey(key);
        // Opening with full access succeeds on a read-only store. The refusal comes with each
        // later write, and the handle still reads.
        line("open for writing", RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvant\\Kept", 0, KEY_ALL_ACCESS, &key));
        line("set", LimitsSetText(key, L"Version", L"2.0"));
        line("create", LimitsCreate(key, L"New"));
        line("delete value", RegDeleteValueW(key, L"Version"));
        line("delete key", RegDeleteKeyW(key, L"Sub"));
        line("delete tree", RegDeleteTreeW(key, nullptr));
        LimitsGetText(key, L"Version", status);
        line("query after", status);
        RegCloseKey(key);
        return out;
    });
    ::chmod(root_.c_str(), 0755);
    // Status 5 is ERROR_ACCESS_DENIED. The last line shows that the refused deletes left the value
    // in place.
    EXPECT_EQ(answers,
              "open 0\n"
              "query 1.2 0\n"
              "enum value 0\n"
              "enum key 0\n"
              "user key 0\n"
              "open for writing 0\n"
              "set 5\n"
              "create 5\n"
              "delete value 5\n"
              "delete key 5\n"
              "delete tree 5\n"
              "query after 0\n");
}

TEST_F(RegistryLimitsTest, KeyTimeFollowsItsValuesAndAStoreWithoutValueTimesIsTakenUp)
{
    // FILETIME counts steps of 100 nanoseconds, so the values used below, 10,000,000 apart, move
    // the clock by one second each.
    auto clock = std::make_shared<win32::ManualClock>(133000000000000000LL);
    // The clock is shared by the process, so the former one is kept and put back before the second
    // half, which expects real time.
    const auto previous = win32::SetClock(clock);
    auto lastWrite = [](HKEY key) {
        FILETIME time{};
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &time);
        // The high half is widened before the shift, because shifting a 32-bit DWORD by 32 bits is
        // undefined.
        return static_cast<int64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    };
    HKEY key = nullptr;
    ASSERT_EQ(LimitsCreate(HKEY_CURRENT_USER, L"Software\\Timed", &key), ERROR_SUCCESS);
    EXPECT_EQ(lastWrite(key), 133000000000000000LL);
    clock->SetUtc(133000000010000000LL);
    ASSERT_EQ(LimitsSetText(key, L"a", L"1"), ERROR_SUCCESS);
    EXPECT_EQ(lastWrite(key), 133000000010000000LL);
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &software), ERROR_SUCCESS);
    wchar_t name[16];
    DWORD cch = 16;
    FILETIME enumerated{};
    // Timed is the only key under Software, so index 0 is it. Enumerating from the parent must
    // report the same time as asking the key itself.
    ASSERT_EQ(RegEnumKeyExW(software, 0, name, &cch, nullptr, nullptr, nullptr, &enumerated), ERROR_SUCCESS);
    EXPECT_EQ(static_cast<int64_t>(enumerated.dwHighDateTime) << 32 | enumerated.dwLowDateTime, 133000000010000000LL);
    RegCloseKey(software);
    clock->SetUtc(133000000020000000LL);
    ASSERT_EQ(RegDeleteValueW(key, L"a"), ERROR_SUCCESS);
    // The deleted value was the only one, so the new time cannot come from the remaining values;
    // the key itself must have recorded it.
    EXPECT_EQ(lastWrite(key), 133000000020000000LL);
    RegCloseKey(key);
    win32::SetClock(previous);

    // A store written before values kept their time: its values read, and it takes up the column on first open.
    const auto older = root_ / "older";
    std::filesystem::create_directories(older);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((older / "registry.db").c_str(), &db), SQLITE_OK);
    // The vals table has no column for a time, and key 3 carries the time 7. The blob is "OK" with
    // its terminator in two-byte characters, the form in which the value is read back below.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL;"
                           "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
                           " fold TEXT NOT NULL, class TEXT NOT NULL DEFAULT '', volatile INTEGER NOT NULL DEFAULT 0,"
                           " written INTEGER NOT NULL, UNIQUE(parent, fold));"
                           "CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL,"
                           " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
                           "INSERT INTO keys VALUES(1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE', '', 0, 5);"
                           "INSERT INTO keys VALUES(2, 0, 'HKEY_USERS', 'HKEY_USERS', '', 0, 5);"
                           "INSERT INTO keys VALUES(3, 1, 'Old', 'OLD', '', 0, 7);"
                           "INSERT INTO vals VALUES(1, 3, 'Kept', 'KEPT', 1, x'4F004B000000');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ::setenv("SETUP_MACHINE_ROOT", older.c_str(), 1);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Old", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    LONG status = 0;
    EXPECT_EQ(LimitsGetText(key, L"Kept", status), L"OK");
    // Kept has no time of its own, so the key's recorded 7 must come back unchanged by the opening
    // and the read.
    EXPECT_EQ(lastWrite(key), 7);
    EXPECT_EQ(LimitsSetText(key, L"New", L"value"), ERROR_SUCCESS);
    // The normal clock is back, so a write gives a present-day time, far above 7.
    EXPECT_GT(lastWrite(key), 7);
    EXPECT_EQ(LimitsValueCount(key), 2u);
    RegCloseKey(key);
}

} // namespace
