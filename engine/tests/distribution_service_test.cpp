// The installer-service operations on a machine set to Windows XP, against a scripted service manager whose
// service moves through its states as it is asked; waits run on a test clock that the waits themselves move.
#include "app/InstallerErrors.h"
#include "engine/ServiceControl.h"
#include "engine/tests/xp_service_machine.h"
#include "platform/win32/machine_settings.h"
#include "toolbox/WindowsVersion.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

// Answers the engine's service calls from prepared queues and writes down each call as text, so
// that a test can check the sequence as well as the outcome. The fixture gives the object to
// distribution_ and keeps a plain pointer to it. A test fills starts, queries and controls, runs
// StartMSIService or StopMSIService, then looks at calls and at the time slept. A call without a
// prepared answer fails the test.
class ScriptedService : public ServiceControl {
public:
    struct Answer {
        bool ok;
        DWORD error;
        Status status;
    };
    std::deque<Answer> starts, queries, controls;
    // Any value but 0 makes OpenManager fail with that error. It stays in force until it is
    // changed, unlike the queued answers, which are used up.
    DWORD openManagerError = 0;
    std::vector<std::string> calls;

    bool OpenManager(DWORD access, DWORD& error) override
    {
        calls.push_back("OpenManager " + std::to_string(access));
        error = openManagerError;
        return openManagerError == 0;
    }
    // Opening the service succeeds in every case, so error is left untouched. The name is narrowed
    // character by character, which is enough for an ASCII service name.
    bool OpenService(const wchar_t* name, DWORD access, DWORD&) override
    {
        calls.push_back("OpenService " + std::string(name, name + std::wcslen(name)) + " " + std::to_string(access));
        return true;
    }
    bool Start(DWORD& error) override { return Take(starts, "Start", error, nullptr); }
    bool Query(Status& status, DWORD& error) override { return Take(queries, "Query", error, &status); }
    bool Control(DWORD control, Status& status, DWORD& error) override
    {
        return Take(controls, "Control " + std::to_string(control), error, &status);
    }
    void CloseService() override { calls.push_back("CloseService"); }
    void CloseManager() override { calls.push_back("CloseManager"); }

private:
    // The call is recorded before the queue is looked at, so an unscripted call appears in the
    // list as well. It then gets a refusal with error 1, which gives a waiting or retrying caller
    // a reason to stop.
    bool Take(std::deque<Answer>& answers, const std::string& call, DWORD& error, Status* status)
    {
        calls.push_back(call);
        if (answers.empty()) {
            ADD_FAILURE() << "unscripted " << call;
            error = 1;
            return false;
        }
        // Copied, not referenced: pop_front destroys the element.
        const Answer answer = answers.front();
        answers.pop_front();
        error = answer.error;
        // Start passes null because it has no status to report. For the others the status is
        // filled in even when the call fails, since StopMSIService decides by the state that comes
        // with error 1061.
        if (status)
            *status = answer.status;
        return answer.ok;
    }
};

constexpr DWORD kPending = ServiceControl::kStartPending, kRunning = ServiceControl::kRunning;

class DistributionService : public XpServiceMachine {
protected:
    DistributionService() : XpServiceMachine("distribution-service") {}
    void SetUp() override
    {
        XpServiceMachine::SetUp();
        auto scripted = std::make_unique<ScriptedService>();
        // Taken before the move empties the unique_ptr. distribution_ owns the object from then
        // on, so the pointer holds as long as distribution_ keeps this control.
        service_ = scripted.get();
        distribution_.SetServiceControl(std::move(scripted));
    }

    ScriptedService* service_ = nullptr;
};

TEST_F(DistributionService, ARunningServiceStartsWithoutWaiting)
{
    // Error 1056 says the service is already running. It must not raise; one query confirms the
    // state and no wait follows.
    service_->starts = {{false, 1056, {}}};
    service_->queries = {{true, 0, {kRunning, 0, 0}}};
    distribution_.StartMSIService();
    EXPECT_EQ(service_->calls, (std::vector<std::string>{"OpenManager 1", "OpenService MSIServer 20", "Start", "Query",
                                                         "CloseService", "CloseManager"}));
    EXPECT_EQ(Slept(), 0);
}

TEST_F(DistributionService, StartWaitsATenthOfTheHintWhileTheCheckPointMoves)
{
    service_->starts = {{true, 0, {}}};
    service_->queries = {{true, 0, {kPending, 1, 30000}},
                         {true, 0, {kPending, 2, 30000}},
                         {true, 0, {kPending, 2, 5000}},
                         {true, 0, {kRunning, 0, 0}}};
    distribution_.StartMSIService();
    // 3000 ms (a tenth of 30000), 3000 ms, then the floor of 1000 ms for a hint of 5000.
    EXPECT_EQ(Slept(), 7000);
    EXPECT_TRUE(service_->queries.empty());
}

TEST_F(DistributionService, AStartThatStopsMakingProgressFails)
{
    service_->starts = {{true, 0, {}}};
    // The check point stays at 4: after more than the hint's 2000 ms the wait ends with the service not running.
    service_->queries = {{true, 0, {kPending, 4, 2000}},
                         {true, 0, {kPending, 4, 2000}},
                         {true, 0, {kPending, 4, 2000}},
                         {true, 0, {kPending, 4, 2000}}};
    EXPECT_THROW(distribution_.StartMSIService(), MSIServiceStartError);
    // A tenth of 2000 is 200, raised to the floor of 1000 ms. After 1000 and 2000 ms the hint is
    // not yet exceeded; at 3000 it is, so four queries and three waits take place.
    EXPECT_EQ(Slept(), 3000);
    EXPECT_EQ(service_->calls.back(), "CloseManager");
}

TEST_F(DistributionService, StartErrorsCloseWhatWasOpened)
{
    service_->starts = {{false, 5, {}}};
    EXPECT_THROW(distribution_.StartMSIService(), MSIServiceStartError);
    // No query follows a refused start, and the handles are closed in reverse order of opening
    // although the call raises.
    EXPECT_EQ(service_->calls, (std::vector<std::string>{"OpenManager 1", "OpenService MSIServer 20", "Start",
                                                         "CloseService", "CloseManager"}));
    service_->calls.clear();
    service_->openManagerError = 5;
    try {
        distribution_.StopMSIService();
        FAIL() << "no error";
    } catch (const ServiceControlError& error) {
        EXPECT_EQ(error.GetArgument<1>().value, L"MSIServer");
        EXPECT_EQ(error.GetArgument<2>().value, L"OpenSCManager");
        EXPECT_EQ(error.GetArgument<3>().value, 5u);
        EXPECT_EQ(error.GetArgument<4>().value, L"Access is denied.\r\n");
    }
    // With no manager handle there is nothing to close, so neither close call may appear.
    EXPECT_EQ(service_->calls, (std::vector<std::string>{"OpenManager 1"}));
}

TEST_F(DistributionService, StopRetriesByTheRefusalItGets)
{
    // requests counts the first request too. A service that is starting or pausing is asked again
    // until it accepts. After 1062, 1053 or a stop under way there is exactly one more request,
    // and its refusal does not raise. 1061 from a stopped service and other errors raise at once.
    const struct {
        const char* what;
        std::vector<ScriptedService::Answer> controls;
        size_t requests;
        bool raises;
    } cases[] = {
        {"accepted", {{true, 0, {}}}, 1, false},
        {"still starting, then accepted",
         {{false, 1061, {kPending}}, {false, 1061, {ServiceControl::kPausePending}}, {true, 0, {}}}, 3, false},
        {"not running: one more request", {{false, 1062, {}}, {false, 1062, {}}}, 2, false},
        {"timed out: one more request", {{false, 1053, {}}, {false, 1053, {}}}, 2, false},
        {"stopping already: one more request", {{false, 1061, {ServiceControl::kStopPending}}, {true, 0, {}}}, 2, false},
        {"refused while stopped", {{false, 1061, {ServiceControl::kStopped}}}, 1, true},
        {"any other error", {{false, 5, {}}}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service_->calls.clear();
        service_->controls.assign(c.controls.begin(), c.controls.end());
        // The test clock keeps adding up over the cases, so each one is measured from its own
        // start.
        const int64_t before = Slept();
        if (c.raises)
            EXPECT_THROW(distribution_.StopMSIService(), ServiceControlError);
        else
            distribution_.StopMSIService();
        EXPECT_EQ(std::count(service_->calls.begin(), service_->calls.end(), "Control 1"),
                  static_cast<long>(c.requests));
        // 10 ms lie between two requests: three requests have two pauses, 20 ms. The raising cases
        // end after the first request without a pause.
        EXPECT_EQ(Slept() - before, static_cast<int64_t>(c.raises ? 0 : 10 * (c.requests - 1)));
        EXPECT_EQ(service_->calls[1], "OpenService MSIServer 32");
        EXPECT_EQ(service_->calls.back(), "CloseManager");
    }
}

TEST_F(DistributionService, FromVistaOnAndForOrdinaryUsersNothingIsAsked)
{
    // Each pair fails one condition and meets the other: an administrator on version 6, and an
    // ordinary user on version 5. Either one must be enough to skip the work.
    for (const auto& [major, admin] : {std::pair{6u, true}, std::pair{5u, false}}) {
        auto settings = win32::MachineSettings::Current();
        settings.majorVersion = major;
        settings.isAdmin = admin;
        settings.Save();
        // The toolbox remembers the version it read, so the saved settings would otherwise not be
        // noticed.
        KovoToolbox::ForgetWindowsVersion();
        distribution_.StartMSIService();
        distribution_.StopMSIService();
    }
    EXPECT_EQ(service_->calls, std::vector<std::string>{});
}

}  // namespace
