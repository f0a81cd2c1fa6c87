// A step of the run holds its thread's summary-log changes and gives them back as one change when its outermost
// level ends; another thread's changes are not held, and a change that must not wait takes the held ones first.
#include "setup/SummaryLogSteps.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// A change that notes its name; the log it is given is left as it is.
SummaryLogSteps::Change Noting(std::string& made, const char* name)
{
    return [&made, name](KovoToolbox::InstallationSummaryLog&) { made += name; };
}

void Make(const SummaryLogSteps::Change& change, std::string& made)
{
    KovoToolbox::InstallationSummaryLog unopened;
    ASSERT_TRUE(change) << made;
    change(unopened);
}

}  // namespace

TEST(SummaryLogSteps, ChangesOutsideAStepAreNotHeld)
{
    std::string made;
    SummaryLogSteps::Change change = Noting(made, "a");
    EXPECT_FALSE(SummaryLogSteps::Hold(change));
    ASSERT_TRUE(change);  // left to the caller
    EXPECT_FALSE(SummaryLogSteps::End());
    EXPECT_FALSE(SummaryLogSteps::TakeHeld());
}

TEST(SummaryLogSteps, NestedStepsGiveTheirChangesBackInOrderWhenTheOutermostEnds)
{
    std::string made;
    SummaryLogSteps::Begin();
    for (const char* name : {"a", "b"}) {
        SummaryLogSteps::Change change = Noting(made, name);
        EXPECT_TRUE(SummaryLogSteps::Hold(change));
    }
    SummaryLogSteps::Begin();
    SummaryLogSteps::Change inner = Noting(made, "c");
    EXPECT_TRUE(SummaryLogSteps::Hold(inner));
    EXPECT_FALSE(SummaryLogSteps::End());  // the inner level ends: nothing yet
    const SummaryLogSteps::Change all = SummaryLogSteps::End();
    EXPECT_EQ(made, "");
    Make(all, made);
    EXPECT_EQ(made, "abc");
    // The step is over: the next change is the caller's again.
    SummaryLogSteps::Change after = Noting(made, "d");
    EXPECT_FALSE(SummaryLogSteps::Hold(after));
}

TEST(SummaryLogSteps, AnotherThreadsChangesAreNotHeldByThisThreadsStep)
{
    std::string made;
    SummaryLogSteps::Begin();
    bool heldThere = true;
    std::thread([&] {
        SummaryLogSteps::Change change = Noting(made, "x");
        heldThere = SummaryLogSteps::Hold(change);
    }).join();
    EXPECT_FALSE(heldThere);
    EXPECT_FALSE(SummaryLogSteps::End());  // held nothing
}

TEST(SummaryLogSteps, TakingTheHeldChangesLeavesTheStepOpen)
{
    std::string made;
    SummaryLogSteps::Begin();
    SummaryLogSteps::Change first = Noting(made, "a");
    ASSERT_TRUE(SummaryLogSteps::Hold(first));
    Make(SummaryLogSteps::TakeHeld(), made);
    SummaryLogSteps::Change second = Noting(made, "b");
    EXPECT_TRUE(SummaryLogSteps::Hold(second));
    Make(SummaryLogSteps::End(), made);
    EXPECT_EQ(made, "ab");
}
