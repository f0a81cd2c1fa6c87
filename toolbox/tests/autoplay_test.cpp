/*
 * Drives the AutoPlay suppression against a fake COM server that records its calls instead of
 * changing the system. The fixture registers the server and empties the shared log before each
 * test, then shuts the suppression down and expects no server object to be left alive. Requests
 * are posted to a separate thread, so the tests read the recorded calls only after
 * ShutdownAutoPlaySuppression has let that thread finish. Swapping the registered factory makes
 * the server's start fail or succeed.
 */
#include "channel_fixture.h"

#include "platform/win32/com.h"
#include "platform/win32/sync.h"
#include "toolbox/KovoAutoPlay.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace KovoToolbox;
using kovo_toolbox_testing::ChannelTest;

namespace {

// What the suppressing server saw: the order of its calls and the threads that made them.
struct ServerLog {
    // Guards the two vectors; the counters are atomic and need no lock.
    std::mutex lock;
    std::vector<char> calls;  // 'B' begin, 'E' end
    std::vector<DWORD> threads;
    // Counts runs of the factory, including those that return no object, while live counts only
    // objects not yet destroyed.
    std::atomic<int> created{0};
    std::atomic<int> live{0};

    void Add(char call)
    {
        // One lock covers both appends, so the same index in calls and threads describes the same
        // call.
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
        threads.push_back(GetCurrentThreadId());
    }
    std::string Calls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::string(calls.begin(), calls.end());
    }
};

ServerLog serverLog;

// Stands in for the system's AutoPlay server.
class TestSuppressor final : public IKovoAutoPlaySuppressor {
public:
    TestSuppressor() { ++serverLog.live; }
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IKovoAutoPlaySuppressor)) {
            *object = static_cast<IKovoAutoPlaySuppressor*>(this);
            // The caller receives a reference of its own and must release it.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        // Kept in a local because the object may already be deleted when the count is returned.
        const ULONG left = --references_;
        if (left == 0) {
            --serverLog.live;
            delete this;
        }
        return left;
    }
    HRESULT Reserved1() override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT BeginSuppression() override
    {
        serverLog.Add('B');
        return S_OK;
    }
    HRESULT EndSuppression() override
    {
        serverLog.Add('E');
        return S_OK;
    }

private:
    // Starts at one: the factory hands its creator the first reference, without a call to AddRef.
    std::atomic<ULONG> references_{1};
};

class AutoPlay : public ChannelTest {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        {
            // The log outlives each test, so the calls of the previous one are dropped here. The
            // live count is not reset, as TearDown expects it back at zero.
            std::lock_guard<std::mutex> guard(serverLog.lock);
            serverLog.calls.clear();
            serverLog.threads.clear();
        }
        serverLog.created = 0;
        Serve(true);
    }

    void TearDown() override
    {
        // Comes first, so that the suppression has let go of its server before the live count is
        // checked.
        ShutdownAutoPlaySuppression();
        win32::RegisterComClass(CLSID_KovoAutoPlaySuppressor, nullptr);
        EXPECT_EQ(serverLog.live.load(), 0);
        ChannelTest::TearDown();
    }

    // Registers the server as a local server; a refusing one makes no object.
    static void Serve(bool works)
    {
        // Registering again replaces the factory, which lets a test switch between a refusing and
        // a working server midway. The flag is captured by value because the factory runs after
        // Serve has returned.
        win32::RegisterComClass(
            CLSID_KovoAutoPlaySuppressor,
            [works]() -> IUnknown* {
                ++serverLog.created;
                return works ? new TestSuppressor : nullptr;
            },
            CLSCTX_LOCAL_SERVER);
    }

    std::wstring DebugText(const std::filesystem::path& log)
    {
        const std::string bytes = FileBytes(log);
        // Skips the two bytes FF FE that open the log; a file shorter than that gives an empty
        // text.
        return bytes.size() < 2 ? std::wstring() : win32::FromUtf16LeBytes(bytes.data() + 2, bytes.size() - 2);
    }
};

}  // namespace

// The count goes 1, 2, 1, 0 and stays at 0 on the extra restore. Only the steps from 0 to 1 and
// from 1 to 0 reach the server, so the two rounds give BE and BE.
TEST_F(AutoPlay, NestedRequestsBeginOnceAndEndOnceOnTheSuppressorThread)
{
    const auto log = OpenFreshDebugLog();
    SuppressAutoPlay();
    SuppressAutoPlay();
    EXPECT_EQ(GetAutoPlayStatus().count, 2);
    EXPECT_EQ(GetAutoPlayStatus().state, AutoPlayRunning);
    RestoreAutoPlay();
    RestoreAutoPlay();
    RestoreAutoPlay();  // one too many: nothing to end
    EXPECT_EQ(GetAutoPlayStatus().count, 0);
    SuppressAutoPlay();  // a new first request begins again
    RestoreAutoPlay();
    ShutdownAutoPlaySuppression();  // the thread has handled everything posted before it ends

    EXPECT_EQ(serverLog.Calls(), "BEBE");
    EXPECT_EQ(serverLog.created.load(), 1);
    for (DWORD thread : serverLog.threads) {
        EXPECT_EQ(thread, serverLog.threads[0]);
        EXPECT_NE(thread, GetCurrentThreadId());
    }
    EXPECT_FALSE(GetAutoPlayStatus().exists);
    // Three requests leave two begin messages: the nested one only raises the count.
    EXPECT_EQ(DebugText(log),
              L"Initializing KovoAutoPlay instance\r\n"
              L"Creating Autoplay thread...\r\n"
              L"Sending message to begin AutoPlay supression!\r\n"
              L"Sending message to begin AutoPlay supression!\r\n");
}

TEST_F(AutoPlay, WithoutAnInstanceRestoreAndShutdownDoNothing)
{
    RestoreAutoPlay();
    ShutdownAutoPlaySuppression();
    EXPECT_FALSE(GetAutoPlayStatus().exists);
    // The factory never ran, so neither call started a server just to end it.
    EXPECT_EQ(serverLog.created.load(), 0);
}

TEST_F(AutoPlay, ServerFailureIgnoresRequestsUntilAStartSucceeds)
{
    Serve(false);
    SuppressAutoPlay();  // the first start fails and is tried once more at once
    EXPECT_EQ(serverLog.created.load(), 2);
    AutoPlayStatus status = GetAutoPlayStatus();
    EXPECT_TRUE(status.exists);
    EXPECT_EQ(status.state, AutoPlayError);
    EXPECT_EQ(status.count, 0);
    RestoreAutoPlay();
    // A restore while in error must not take the count below zero, or a later request would not
    // count as the first.
    EXPECT_EQ(GetAutoPlayStatus().count, 0);

    SuppressAutoPlay();  // an instance in error: one more start
    EXPECT_EQ(serverLog.created.load(), 3);
    Serve(true);
    SuppressAutoPlay();
    // The factory has now run four times: twice for the first request, then once for each of the
    // two that found the instance in error.
    EXPECT_EQ(serverLog.created.load(), 4);
    status = GetAutoPlayStatus();
    EXPECT_EQ(status.state, AutoPlayRunning);
    EXPECT_EQ(status.count, 1);
    RestoreAutoPlay();
    ShutdownAutoPlaySuppression();
    // The refused starts left no trace here: the single pair belongs to the request that
    // succeeded.
    EXPECT_EQ(serverLog.Calls(), "BE");

    // A class served only in-process is not the local server the suppressor asks for.
    win32::RegisterComClass(CLSID_KovoAutoPlaySuppressor, [] { ++serverLog.created; return new TestSuppressor; },
                            CLSCTX_INPROC_SERVER);
    SuppressAutoPlay();
    EXPECT_EQ(GetAutoPlayStatus().state, AutoPlayError);
    // Still four, because the in-process factory was never called.
    EXPECT_EQ(serverLog.created.load(), 4);
}

// Eight threads make 200 pairs each, 1600 in all. How many reach the server depends on how they
// overlap, so the test checks the order of the calls and not their number.
TEST_F(AutoPlay, ConcurrentRequestsFromManyThreadsStayBalanced)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                SuppressAutoPlay();
                RestoreAutoPlay();
            }
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(GetAutoPlayStatus().count, 0);
    // The log is complete only once the suppressor thread has handled what was posted, so it is
    // read after this.
    ShutdownAutoPlaySuppression();

    // Begins and ends alternate, starting with a begin and ending with an end; one server for the whole run.
    const std::string calls = serverLog.Calls();
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(calls.size() % 2, 0u);
    for (size_t i = 0; i < calls.size(); ++i)
        ASSERT_EQ(calls[i], i % 2 == 0 ? 'B' : 'E') << i;
    EXPECT_EQ(serverLog.created.load(), 1);
}
