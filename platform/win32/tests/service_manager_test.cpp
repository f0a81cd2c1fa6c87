// The service manager stand-in: a service table in the machine root, driven through the Windows calls.
#include "platform/win32/service_manager.h"
#include "machine_root.h"

#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/winerror.h"

#include <fstream>
#include <functional>

namespace {

constexpr DWORD kServiceDisabled = 1058;

class ServiceManagerTest : public MachineRootTest {
protected:
    void SetUp() override
    {
        MachineRootTest::SetUp();
        win32::ServiceTable table;
        table[L"MSIServer"].startPending = {{30000, 1}, {30000, 2}};
        table[L"Spooler"].state = SERVICE_RUNNING;
        table[L"Spooler"].stopRefusals = {{ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_START_PENDING}};
        table[L"Broken"].startError = kServiceDisabled;
        win32::SaveServiceTable(table);
        handlesBefore_ = win32::OpenHandleCount();
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override
    {
        EXPECT_TRUE(CloseServiceHandle(manager_));
        EXPECT_EQ(win32::OpenHandleCount(), handlesBefore_);
        MachineRootTest::TearDown();
    }
    SC_HANDLE Open(const wchar_t* name, DWORD access) { return OpenServiceW(manager_, name, access); }

    size_t handlesBefore_ = 0;
    SC_HANDLE manager_ = nullptr;
};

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

std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "{" << s.ok << ", " << s.error << ", state " << s.state << ", cp " << s.checkPoint << ", hint "
               << s.waitHint << "}";
}

Seen Query(SC_HANDLE service)
{
    SERVICE_STATUS status{};
    const BOOL ok = QueryServiceStatus(service, &status);
    return {ok, GetLastError(), status.dwCurrentState, status.dwCheckPoint, status.dwWaitHint};
}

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
    EXPECT_EQ(Query(service), (Seen{TRUE, 0, SERVICE_STOPPED, 0, 0}));
    EXPECT_TRUE(StartServiceW(service, 0, nullptr));
    // A stop while it starts is refused with the pending state, and leaves the start alone.
    EXPECT_EQ(Control(service, SERVICE_CONTROL_STOP),
              (Seen{FALSE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_START_PENDING, 0, 30000}));
    EXPECT_EQ(Query(service), (Seen{TRUE, 0, SERVICE_START_PENDING, 1, 30000}));
    EXPECT_EQ(Query(service), (Seen{TRUE, 0, SERVICE_START_PENDING, 2, 30000}));
    EXPECT_EQ(Query(service), (Seen{TRUE, 0, SERVICE_RUNNING, 0, 0}));
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    // Another handle (another program) sees the running service.
    SC_HANDLE other = Open(L"msiserver", SERVICE_QUERY_STATUS);
    EXPECT_EQ(Query(other), (Seen{TRUE, 0, SERVICE_RUNNING, 0, 0}));
    EXPECT_EQ(win32::LoadServiceTable().at(L"MSIServer").state, SERVICE_RUNNING);

    EXPECT_EQ(Control(service, SERVICE_CONTROL_STOP), (Seen{TRUE, 0, SERVICE_STOPPED, 0, 0}));
    EXPECT_EQ(Control(service, SERVICE_CONTROL_STOP), (Seen{FALSE, ERROR_SERVICE_NOT_ACTIVE, SERVICE_STOPPED, 0, 0}));
    EXPECT_TRUE(CloseServiceHandle(other));
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_FALSE(CloseServiceHandle(service));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ServiceManagerTest, ScriptedStopRefusalsComeFirstThenTheStopIsAccepted)
{
    SC_HANDLE service = Open(L"Spooler", SERVICE_STOP | SERVICE_INTERROGATE);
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
    SC_HANDLE queryOnly = Open(L"Spooler", SERVICE_QUERY_STATUS);
    SC_HANDLE spooler = Open(L"Spooler", SERVICE_ALL_ACCESS);
    SC_HANDLE broken = Open(L"Broken", SERVICE_START);
    SC_HANDLE missing = nullptr;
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
        SetLastError(0);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(missing, nullptr);
    // Nothing was changed by the failures.
    EXPECT_EQ(win32::LoadServiceTable().at(L"Broken").state, SERVICE_STOPPED);
    EXPECT_EQ(win32::LoadServiceTable().at(L"Spooler").state, SERVICE_RUNNING);
    for (SC_HANDLE h : {queryOnly, spooler, broken})
        EXPECT_TRUE(CloseServiceHandle(h));
}

TEST_F(ServiceManagerTest, OnlyAnElevatedAdministratorMayStartOrStop)
{
    for (const auto& [admin, elevated] : {std::pair{false, true}, std::pair{true, false}}) {
        SCOPED_TRACE(admin ? "unelevated administrator" : "ordinary user");
        auto settings = win32::MachineSettings::Current();
        settings.isAdmin = admin;
        settings.elevated = elevated;
        settings.Save();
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
    ASSERT_EQ(table.size(), 2u);
    const auto& audio = table.at(L"Audio");
    EXPECT_EQ(audio.state, SERVICE_RUNNING);
    EXPECT_TRUE(audio.startPending.empty());  // a bad item spoils its line
    ASSERT_EQ(audio.stopRefusals.size(), 2u);
    EXPECT_EQ(audio.stopRefusals[0].error, 1061u);
    EXPECT_EQ(audio.stopRefusals[0].state, SERVICE_STOP_PENDING);
    EXPECT_EQ(audio.stopRefusals[1].error, 1053u);
    EXPECT_EQ(audio.stopRefusals[1].state, SERVICE_RUNNING);
    EXPECT_EQ(table.at(L"Long.Name.With.Dots").state, SERVICE_START_PENDING);

    // What is saved comes back whole.
    win32::SaveServiceTable(table);
    const win32::ServiceTable again = win32::LoadServiceTable();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again.at(L"Audio").stopRefusals.size(), 2u);
    EXPECT_EQ(again.at(L"Audio").stopRefusals[1].state, SERVICE_RUNNING);
}

}  // namespace
