// The service manager stand-in: a service table in the machine root, driven through the Windows calls.
#include "platform/win32/service_manager.h"
#include "machine_root.h"

#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"

#include <fstream>
#include <functional>
#include <iterator>

namespace {

// Serves both as the start error scripted for Broken and as the error the tests expect back, so
// they show that a scripted number reaches the caller unchanged.
constexpr DWORD kServiceDisabled = 1058;

// Each test begins with three known services: MSIServer is stopped and takes two queries to start,
// Spooler is running and refuses its first stop, and Broken fails to start. The shared manager
// handle is opened only to connect, so tests that create services must open a manager of their own
// with more rights.
class ServiceManagerTest : public MachineRootTest {
protected:
    void SetUp() override
    {
        // The base class goes first because the service table saved below lives in the machine
        // root.
        MachineRootTest::SetUp();
        win32::ServiceTable table;
        // Each pair is a wait hint and a check point. A query of the starting service uses up one
        // pair, so this start shows check point 1, then 2, and the third query finds the service
        // running.
        table[L"MSIServer"].startPending = {{30000, 1}, {30000, 2}};
        table[L"Spooler"].state = SERVICE_RUNNING;
        // The pair holds the error of a refused stop and the state reported with it. That state is
        // only what the caller is told; the stored one stays SERVICE_RUNNING.
        table[L"Spooler"].stopRefusals = {{ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_START_PENDING}};
        table[L"Broken"].startError = kServiceDisabled;
        win32::SaveServiceTable(table);
        // Counted before the manager is opened, so that TearDown can close the manager and expect
        // exactly this number again.
        handlesBefore_ = win32::OpenHandleCount();
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override
    {
        // The manager must be closed before the count is compared. A service handle that a test
        // forgets to close makes the next check fail, so each test closes what it opened.
        EXPECT_TRUE(CloseServiceHandle(manager_));
        EXPECT_EQ(win32::OpenHandleCount(), handlesBefore_);
        MachineRootTest::TearDown();
    }
    SC_HANDLE Open(const wchar_t* name, DWORD access) { return OpenServiceW(manager_, name, access); }

    size_t handlesBefore_ = 0;
    SC_HANDLE manager_ = nullptr;
};

// Gathers the outcome of one call, its last error and the status it filled in, so that a single
// comparison checks them all. A successful call is expected to leave error 0, even straight after
// a failed one.
struct Seen {
    BOOL ok;
    DWORD error;
    DWORD state;
    DWORD checkPoint;
    DWORD waitHint;
    bool operator==(const Seen& o) const
    {
        return ok == o.ok && error == o.error && state == o.state && checkPoint == o.checkPoint &&
               waitHint == o.waitHint;
    }
};

// Lets GoogleTest print both sides of a failed comparison as readable values instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "{" << s.ok << ", " << s.error << ", state " << s.state << ", cp " << s.checkPoint << ", hint "
               << s.waitHint << "}";
}

Seen Query(SC_HANDLE service)
{
    // Zeroed so that a call that fails without filling it in shows as state 0, which the query of
    // a deleted service relies on.
    SERVICE_STATUS status{};
    const BOOL ok = QueryServiceStatus(service, &status);
    return {ok, GetLastError(), status.dwCurrentState, status.dwCheckPoint, status.dwWaitHint};
}

// The status is returned for a refused control too, since a refusal such as
// ERROR_SERVICE_NOT_ACTIVE is expected to report the service's current state with the error.
Seen Control(SC_HANDLE service, DWORD control)
{
    SERVICE_STATUS status{};
    const BOOL ok = ControlService(service, control, &status);
    return {ok, GetLastError(), status.dwCurrentState, status.dwCheckPoint, status.dwWaitHint};
}

TEST_F(ServiceManagerTest, AStartRunsThroughItsPendingQueriesAndIsKeptInTheTable)
{
    SC_HANDLE service = Open(L"MSIServer", SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP);
    ASSERT_NE(service, nullptr);
    // Querying the stopped service uses up none of the scripted pending steps; both are still
    // there after the start.
    EXPECT_EQ(Query(service), (Seen{TRUE, 0, SERVICE_STOPPED, 0, 0}));
    EXPECT_TRUE(StartServiceW(service, 0, nullptr));
    // A stop while it starts is refused with the pending state, and leaves the start alone.
    EXPECT_EQ(Control(service, SERVICE_CONTROL_STOP),
              (Seen{FALSE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_START_PENDING, 0, 30000}));
    // Still check point 1: the refused stop reported the wait hint of 30000 but took no step from
    // the script.
    EXPECT_EQ(Query(service), (Seen{TRUE, 0, SERVICE_START_PENDING, 1, 30000}));
    EXPECT_EQ(Query(service), (Seen{TRUE, 0, SERVICE_START_PENDING, 2, 30000}));
    EXPECT_EQ(Query(service), (Seen{TRUE, 0, SERVICE_RUNNING, 0, 0}));
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    // Another handle (another program) sees the running service.
    SC_HANDLE other = Open(L"msiserver", SERVICE_QUERY_STATUS);
    EXPECT_EQ(Query(other), (Seen{TRUE, 0, SERVICE_RUNNING, 0, 0}));
    // The table is loaded afresh, which shows that the running state was saved and not merely kept
    // with the handles. The entry keeps the spelling it was made with, although the second handle
    // was opened in lower case.
    EXPECT_EQ(win32::LoadServiceTable().at(L"MSIServer").state, SERVICE_RUNNING);

    EXPECT_EQ(Control(service, SERVICE_CONTROL_STOP), (Seen{TRUE, 0, SERVICE_STOPPED, 0, 0}));
    EXPECT_EQ(Control(service, SERVICE_CONTROL_STOP), (Seen{FALSE, ERROR_SERVICE_NOT_ACTIVE, SERVICE_STOPPED, 0, 0}));
    EXPECT_TRUE(CloseServiceHandle(other));
    EXPECT_TRUE(CloseServiceHandle(service));
    // Closing a handle twice must fail, not succeed silently.
    EXPECT_FALSE(CloseServiceHandle(service));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ServiceManagerTest, ScriptedStopRefusalsComeFirstThenTheStopIsAccepted)
{
    SC_HANDLE service = Open(L"Spooler", SERVICE_STOP | SERVICE_INTERROGATE);
    // Interrogating does not use up the scripted refusal, which still meets the first stop below.
    EXPECT_EQ(Control(service, SERVICE_CONTROL_INTERROGATE), (Seen{TRUE, 0, SERVICE_RUNNING, 0, 0}));
    EXPECT_EQ(Control(service, SERVICE_CONTROL_STOP),
              (Seen{FALSE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_START_PENDING, 0, 0}));
    EXPECT_EQ(Control(service, SERVICE_CONTROL_STOP), (Seen{TRUE, 0, SERVICE_STOPPED, 0, 0}));
    EXPECT_EQ(Control(service, SERVICE_CONTROL_INTERROGATE),
              (Seen{FALSE, ERROR_SERVICE_NOT_ACTIVE, SERVICE_STOPPED, 0, 0}));
    EXPECT_TRUE(CloseServiceHandle(service));
}

TEST_F(ServiceManagerTest, FailuresCarryTheErrorsWindowsGives)
{
    // Rights belong to the handle: this one was opened only to query, so starting or stopping
    // through it is denied although the user may do both.
    SC_HANDLE queryOnly = Open(L"Spooler", SERVICE_QUERY_STATUS);
    SC_HANDLE spooler = Open(L"Spooler", SERVICE_ALL_ACCESS);
    SC_HANDLE broken = Open(L"Broken", SERVICE_START);
    SC_HANDLE missing = nullptr;
    // Each call returns true if it succeeded, so false is the expected result throughout. Control
    // code 200 lies in the range Windows leaves to services (128 to 255), so it is a valid code
    // this service does not take, while 77 is no control code at all; hence the two different
    // errors.
    const struct {
        const char* what;
        std::function<bool()> call;
        DWORD error;
    } cases[] = {
        {"missing service", [&] { return (missing = Open(L"NoSuchService", SERVICE_QUERY_STATUS)) != nullptr; },
         ERROR_SERVICE_DOES_NOT_EXIST},
        {"empty name", [&] { return Open(L"", SERVICE_QUERY_STATUS) != nullptr; }, ERROR_INVALID_NAME},
        {"a service handle as manager",
         [&] { return OpenServiceW(queryOnly, L"Spooler", SERVICE_QUERY_STATUS) != nullptr; }, ERROR_INVALID_HANDLE},
        {"another machine",
         [&] { return OpenSCManagerW(L"\\\\FILESERVER", nullptr, SC_MANAGER_CONNECT) != nullptr; },
         RPC_S_SERVER_UNAVAILABLE},
        {"start without the right", [&] { return StartServiceW(queryOnly, 0, nullptr) != FALSE; }, ERROR_ACCESS_DENIED},
        {"stop without the right", [&] { return Control(queryOnly, SERVICE_CONTROL_STOP).ok != FALSE; },
         ERROR_ACCESS_DENIED},
        {"a service that will not start", [&] { return StartServiceW(broken, 0, nullptr) != FALSE; }, kServiceDisabled},
        {"pause", [&] { return Control(spooler, SERVICE_CONTROL_PAUSE).ok != FALSE; }, ERROR_INVALID_SERVICE_CONTROL},
        {"own control code", [&] { return Control(spooler, 200).ok != FALSE; }, ERROR_INVALID_SERVICE_CONTROL},
        {"no such control", [&] { return Control(spooler, 77).ok != FALSE; }, ERROR_INVALID_PARAMETER},
        {"query into nothing", [&] { return QueryServiceStatus(spooler, nullptr) != FALSE; }, ERROR_INVALID_PARAMETER},
        {"query on the manager", [&] { return Query(manager_).ok != FALSE; }, ERROR_INVALID_HANDLE},
        {"start on the manager", [&] { return StartServiceW(manager_, 0, nullptr) != FALSE; }, ERROR_INVALID_HANDLE},
        {"a null handle", [&] { return Control(nullptr, SERVICE_CONTROL_STOP).ok != FALSE; }, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that an error left by the case before cannot pass for this one's;
        // neighbouring cases often expect the same number.
        SetLastError(0);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The first case stored its result here, so this checks that the failed open really gave a
    // null handle.
    EXPECT_EQ(missing, nullptr);
    // Nothing was changed by the failures.
    EXPECT_EQ(win32::LoadServiceTable().at(L"Broken").state, SERVICE_STOPPED);
    EXPECT_EQ(win32::LoadServiceTable().at(L"Spooler").state, SERVICE_RUNNING);
    for (SC_HANDLE h : {queryOnly, spooler, broken})
        EXPECT_TRUE(CloseServiceHandle(h));
}

TEST_F(ServiceManagerTest, OnlyAnElevatedAdministratorMayStartOrStop)
{
    // The pairs are an ordinary user who counts as elevated and an administrator who is not, so
    // neither flag is enough without the other.
    for (const auto& [admin, elevated] : {std::pair{false, true}, std::pair{true, false}}) {
        SCOPED_TRACE(admin ? "unelevated administrator" : "ordinary user");
        // The manager handle dates from SetUp, before this change, so the refusals below show that
        // rights are checked when the service is opened and not taken over from the manager.
        auto settings = win32::MachineSettings::Current();
        settings.isAdmin = admin;
        settings.elevated = elevated;
        settings.Save();
        // The last combination mixes an allowed right with a forbidden one: the whole request is
        // refused, not cut down to what is allowed.
        for (DWORD access : {SERVICE_START, SERVICE_STOP, SERVICE_QUERY_STATUS | SERVICE_START}) {
            EXPECT_EQ(Open(L"MSIServer", access), nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        }
        EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        // Looking is allowed.
        SC_HANDLE service = Open(L"Spooler", SERVICE_QUERY_STATUS | SERVICE_INTERROGATE);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(Query(service), (Seen{TRUE, 0, SERVICE_RUNNING, 0, 0}));
        EXPECT_TRUE(CloseServiceHandle(service));
    }
}

TEST_F(ServiceManagerTest, ADamagedTableKeepsItsGoodLines)
{
    // Truncating drops the three services of SetUp. The lines cover a Windows line ending, a
    // missing equals sign, a number too large, a bad list item, an unknown field, an empty name
    // and a foreign prefix; none of them may stop the lines after it from being read.
    std::ofstream(root_ / "machine-services", std::ios::trunc)
        << "# hand-edited\r\n"
        << "service.Audio.state=4\r\n"
        << "no equals sign\n"
        << "service.Audio.state=99999999999999999999999\n"
        << "service.Audio.startPending=1000:1,x:2,3000\n"
        << "service.Audio.stopRefusals=1061:3,1053\n"
        << "service.Audio.colour=blue\n"
        << "service..state=4\n"
        << "printer.state=1\n"
        << "service.Long.Name.With.Dots.state=2\n";
    const win32::ServiceTable table = win32::LoadServiceTable();
    // Only Audio and Long.Name.With.Dots remain; the empty name and the printer line make no
    // entry.
    ASSERT_EQ(table.size(), 2u);
    const auto& audio = table.at(L"Audio");
    // The state of 4 is read despite the carriage return after it, and the later line with the
    // oversized number does not replace it.
    EXPECT_EQ(audio.state, SERVICE_RUNNING);
    EXPECT_TRUE(audio.startPending.empty());  // a bad item spoils its line
    ASSERT_EQ(audio.stopRefusals.size(), 2u);
    // The item 1061:3 gives error 1061 with state 3, SERVICE_STOP_PENDING. The item 1053 has no
    // state and is expected to read as SERVICE_RUNNING.
    EXPECT_EQ(audio.stopRefusals[0].error, 1061u);
    EXPECT_EQ(audio.stopRefusals[0].state, SERVICE_STOP_PENDING);
    EXPECT_EQ(audio.stopRefusals[1].error, 1053u);
    EXPECT_EQ(audio.stopRefusals[1].state, SERVICE_RUNNING);
    // The field name starts after the last dot, so the dots before it belong to the service's
    // name.
    EXPECT_EQ(table.at(L"Long.Name.With.Dots").state, SERVICE_START_PENDING);

    // What is saved comes back whole.
    win32::SaveServiceTable(table);
    const win32::ServiceTable again = win32::LoadServiceTable();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again.at(L"Audio").stopRefusals.size(), 2u);
    EXPECT_EQ(again.at(L"Audio").stopRefusals[1].state, SERVICE_RUNNING);
}

}  // namespace

namespace {

// A service's registry values as "name=value" lines, in the order the key lists them.
std::string ServiceValues(const wchar_t* name)
{
    HKEY key = nullptr;
    // A key that cannot be opened gives a marker text, which keeps a deleted service apart from
    // one whose key is there but empty.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, win32::ServiceRegistryKey(name).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != 0)
        return "<no key>";
    std::string lines;
    for (DWORD i = 0;; ++i) {
        wchar_t value[256];
        wchar_t data[512];
        // Set anew on every turn, because the call replaces the buffer sizes with the lengths it
        // found. A short value would otherwise leave too little room for the next one.
        DWORD length = 256, type = 0, size = sizeof data;
        if (RegEnumValueW(key, i, value, &length, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != 0)
            break;
        // A list shows one bar for each item and one more for its end, so a list holding only
        // Tcpip reads "Tcpip||" while a plain text ends in a single bar.
        std::string shown;
        if (type == REG_DWORD) {
            DWORD number = 0;
            std::memcpy(&number, data, sizeof number);
            shown = std::to_string(number);
        } else {
            // Sizes count UTF-16 bytes; the nulls that end the text and its items show as '|'.
            for (DWORD at = 0; at < size / 2; ++at)
                shown += data[at] ? static_cast<char>(data[at]) : '|';
        }
        lines += win32::ToUtf8(std::wstring(value, length)) + "=" + shown + "\n";
    }
    RegCloseKey(key);
    return lines;
}

// The defaults make a valid service, so a test of a refusal changes just the argument it is about.
// In the dependency list a plus sign marks a group, and the literal's own final null supplies the
// second null that ends the list.
SC_HANDLE CreateKovo(SC_HANDLE manager, const wchar_t* name, DWORD type = SERVICE_WIN32_OWN_PROCESS, DWORD start = SERVICE_AUTO_START,
                     DWORD errorControl = SERVICE_ERROR_NORMAL, const wchar_t* image = L"\"C:\\Kovo\\kovod.exe\" -x")
{
    return CreateServiceW(manager, name, L"Kovo Daemon", SERVICE_ALL_ACCESS, type, start, errorControl, image, L"", nullptr,
                          L"Tcpip\0+NetworkProvider\0", nullptr, L"secret");
}

TEST_F(ServiceManagerTest, AServiceIsCreatedChangedAndDeletedWithItsRegistryKey)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = CreateKovo(manager, L"KovoDaemon");
    ASSERT_NE(service, nullptr);
    // The plus sign is gone, and the group has a value of its own apart from the service. The null
    // account became LocalSystem, and the empty load order group left no value.
    EXPECT_EQ(ServiceValues(L"KovoDaemon"),
              "Type=16\nStart=2\nErrorControl=1\nImagePath=\"C:\\Kovo\\kovod.exe\" -x|\nDisplayName=Kovo Daemon|\n"
              "ObjectName=LocalSystem|\nDependOnService=Tcpip||\nDependOnGroup=NetworkProvider||\n");
    EXPECT_EQ(Query(service), (Seen{TRUE, 0, SERVICE_STOPPED, 0, 0}));

    // A second one of that name, in any case, is refused.
    EXPECT_EQ(CreateKovo(manager, L"kovodaemon"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));

    // SERVICE_NO_CHANGE and null leave a setting as it was, while an empty list clears it: below,
    // Type and ImagePath are unchanged, Start goes from 2 to 3 and both dependency values are
    // gone.
    ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                                     L"\0", L".\\kovo", L"pw", L"Kovo Daemon 2"));
    SERVICE_DESCRIPTIONW description{const_cast<LPWSTR>(L"Keeps the devices")};
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description));
    // A type the call does not accept; the listing that follows shows that the refused change
    // wrote no value.
    SERVICE_SID_INFO badSid{2};
    EXPECT_FALSE(ChangeServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, &badSid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ServiceValues(L"KovoDaemon"),
              "Type=16\nStart=3\nErrorControl=1\nImagePath=\"C:\\Kovo\\kovod.exe\" -x|\nDisplayName=Kovo Daemon 2|\n"
              "ObjectName=.\\kovo|\nDescription=Keeps the devices|\n");

    // Deleted while it runs, it is marked and goes when it stops; no new one of that name meanwhile.
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    // With no pending steps scripted, the start above has already reached the running state, so
    // the deletion meets a running service and can only mark it.
    ASSERT_TRUE(DeleteServiceW(service));
    EXPECT_FALSE(DeleteServiceW(service));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(CreateKovo(manager, L"KovoDaemon"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    // The key outlives the deletion call and goes only with the stop below, which also removes the
    // table entry.
    EXPECT_NE(ServiceValues(L"KovoDaemon"), "<no key>");
    EXPECT_EQ(Control(service, SERVICE_CONTROL_STOP), (Seen{TRUE, 0, SERVICE_STOPPED, 0, 0}));
    EXPECT_EQ(ServiceValues(L"KovoDaemon"), "<no key>");
    EXPECT_EQ(win32::LoadServiceTable().count(L"KovoDaemon"), 0u);
    // The handle outlives the service: queries through it fail with an empty status, yet it can
    // still be closed, and must be.
    EXPECT_EQ(Query(service), (Seen{FALSE, ERROR_SERVICE_DOES_NOT_EXIST, 0, 0, 0}));
    // The password went nowhere: not into the table file.
    std::ifstream in(root_ / "machine-services");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(table.find("secret"), std::string::npos);
    EXPECT_EQ(table.find("pw"), std::string::npos);
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
}

TEST_F(ServiceManagerTest, CreationRefusesWhatWindowsRefuses)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE connectOnly = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE spooler = Open(L"Spooler", SERVICE_QUERY_STATUS);
    // One character more than the 256 that Windows allows in a service name.
    const std::wstring tooLong(257, L'k');
    // The name with a line break matters because the table holds one setting per line: written as
    // it is, such a name would put a second line, state=4, into the file.
    const struct {
        const char* what;
        std::function<SC_HANDLE()> call;
        DWORD error;
    } cases[] = {
        {"a manager opened only to connect", [&] { return CreateKovo(connectOnly, L"Kovo"); }, ERROR_ACCESS_DENIED},
        {"a name with a backslash", [&] { return CreateKovo(manager, L"Kovo\\Daemon"); }, ERROR_INVALID_NAME},
        {"a name with a line break", [&] { return CreateKovo(manager, L"Kovo\nstate=4"); }, ERROR_INVALID_NAME},
        {"a name too long", [&] { return CreateKovo(manager, tooLong.c_str()); }, ERROR_INVALID_NAME},
        {"no name", [&] { return CreateKovo(manager, L""); }, ERROR_INVALID_NAME},
        {"an unknown type", [&] { return CreateKovo(manager, L"Kovo", 0x4000); }, ERROR_INVALID_PARAMETER},
        {"an unknown start", [&] { return CreateKovo(manager, L"Kovo", SERVICE_WIN32_OWN_PROCESS, 5); }, ERROR_INVALID_PARAMETER},
        {"an unknown error control",
         [&] { return CreateKovo(manager, L"Kovo", SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, 4); }, ERROR_INVALID_PARAMETER},
        {"no program",
         [&] { return CreateKovo(manager, L"Kovo", SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, L""); },
         ERROR_INVALID_PARAMETER},
        {"a service handle as manager", [&] { return CreateKovo(spooler, L"Kovo"); }, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(c.call(), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Still the three services of SetUp, so no refused creation left an entry behind.
    EXPECT_EQ(win32::LoadServiceTable().size(), 3u);
    EXPECT_TRUE(CloseServiceHandle(spooler));
    EXPECT_TRUE(CloseServiceHandle(connectOnly));
    EXPECT_TRUE(CloseServiceHandle(manager));
}

TEST_F(ServiceManagerTest, AScriptWaitsForItsServiceAndAnEntryComesBackAsSaved)
{
    auto table = win32::LoadServiceTable();
    // An entry that is not installed holds only a script for a service yet to be created. Opening
    // it fails as if it did not exist, but the script can already be saved and restored.
    table[L"KovoDaemon"].installed = false;
    table[L"KovoDaemon"].startError = kServiceDisabled;
    win32::SaveServiceTable(table);
    EXPECT_EQ(Open(L"KovoDaemon", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    const auto waiting = win32::SavedServiceEntry(L"KovoDaemon");
    ASSERT_TRUE(waiting.has_value());

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = CreateKovo(manager, L"KovoDaemon");
    ASSERT_NE(service, nullptr);
    // Creating the service took over the waiting entry with its scripted start error instead of
    // replacing it with a fresh one.
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), kServiceDisabled);

    // Puts back the entry as it was before the creation; the next line compares the two saved
    // forms.
    EXPECT_TRUE(win32::RestoreServiceEntry(L"KovoDaemon", waiting));
    EXPECT_EQ(win32::SavedServiceEntry(L"KovoDaemon"), waiting);
    // Restoring nothing removes the entry, which undoes a creation where there was no entry
    // before.
    EXPECT_TRUE(win32::RestoreServiceEntry(L"KovoDaemon", std::nullopt));
    EXPECT_FALSE(win32::SavedServiceEntry(L"KovoDaemon").has_value());
    // A text that does not parse is refused: x is not a number, and the second item has no value.
    EXPECT_FALSE(win32::RestoreServiceEntry(L"KovoDaemon", std::string("state=x;startError")));
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
}

} // namespace
