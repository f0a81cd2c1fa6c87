/*
 * Checks message objects that add context to an error report when their scope is left by an
 * exception. A helper runs an action, keeps the resulting report open and empties its queues into
 * a list; the tests compare that list with the expected texts and their order.
 */
#include "channel_fixture.h"

#include "toolbox/ErrorContextMessage.h"

using KovoToolbox::ErrorContextMessage;
using KovoToolbox::KovoOutput;
using kovo_toolbox_testing::ChannelTest;

namespace {

class ErrorContexts : public ChannelTest {};

// Runs `action` inside a report kept open, so the queued details can be read before the flush.
std::vector<std::wstring> DetailsAfter(const std::function<void()>& action)
{
    try {
        action();
    } catch (const KovoOutput::PrivateException&) {
        // Marks the report as kept so that its details are still queued when they are read below.
        KovoOutput::KeepCurrentException();
    }
    std::vector<std::wstring> details;
    KovoOutput* data = KovoOutput::GetData();
    // Reading removes each detail, front first. Debug details are taken before user details, so
    // the "user: " entries stand at the end whenever they were added.
    while (!data->IsDebugDetailEmpty()) {
        details.emplace_back(data->FrontDebugDetail());
        data->PopDebugDetail();
    }
    while (!data->IsUserDetailEmpty()) {
        details.emplace_back(L"user: " + std::wstring(data->FrontUserDetail()));
        data->PopUserDetail();
    }
    // The keep mark is lifted before the flush, so the report is closed and does not carry over
    // into the next test.
    data->SetErrorKept(false);
    KovoOutput::FlushErrorReport();
    return details;
}

}  // namespace

TEST_F(ErrorContexts, NormalReturnWritesNothingAndEarlyReleaseWritesOnce)
{
    {
        ErrorContextMessage context(L"never %s", L"written");
    }
    EXPECT_TRUE(KovoOutput::GetData()->IsDebugDetailEmpty());

    const auto details = DetailsAfter([] {
        // The exception thrown and caught inside the scope does not make the context write: its
        // scope is not left by it.
        ErrorContextMessage context(L"once %u", 1u);
        try {
            throw 7;
        } catch (int) {
        }
        context.Release();  // normal path: nothing, and the destructor then has nothing left
        // The error is raised after the release, so the unwinding finds nothing to write and the
        // list stays empty.
        KovoOutput::RaiseError(KovoToolbox::ErrorInternal);
    });
    EXPECT_TRUE(details.empty());
}

TEST_F(ErrorContexts, ArgumentShapesAndInnermostFirst)
{
    const auto details = DetailsAfter([] {
        ErrorContextMessage outer(L"%s %hs %lu", L"wide", "narrow", 12ul);
        // The form with a number takes its text from a message with three inserts and goes to the
        // user details, so it comes last in the expected list despite being the second context.
        ErrorContextMessage user(9312u, L"a", L"b", L"c");
        // 1 shifted left by 40 is 1099511627776, too large for 32 bits, so a size cut short on the
        // way would show.
        ErrorContextMessage middle(L"%s size %I64u limit %ld", L"f.txt", 1ull << 40, -3l);
        ErrorContextMessage inner(L"%lu: %s; %u", 5ul, L"t", 6u);
        KovoOutput::ReportError(KovoToolbox::ErrorNotFound, L"raised");
    });
    // Listed from the front of the queue: the outermost context comes first, and the text of the
    // error itself comes last among the debug details.
    const std::vector<std::wstring> expected = {
        L"wide narrow 12", L"f.txt size 1099511627776 limit -3", L"5: t; 6", L"raised",
        L"user: Could not copy files (source = \"a\"; destination = \"b\"; new name = \"c\")"};
    EXPECT_EQ(details, expected);
}
