// Propagation of one request through hand-built trees: every feature's (installed, action, requested,
// strength) compared whole after each call, for user choices, install levels and dependency alternatives.
#include "feature/Feature.h"

#include "engine/Part.h"
#include "feature/tests/feature_nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds small feature trees in memory and drives them through SetState, SetStateWithPropagation
// and ApplyInstallLevel. Top, Child and Node create features and tie them to a part, Depend adds
// alternatives between them, and States() turns the whole forest into text, so a test sees
// unintended changes as well as intended ones. last_ links the top-level features and is also
// where States() starts, so a test makes a top-level feature first. Calls within a test build on
// each other: later expectations include what earlier calls left behind.
class Propagation : public ::testing::Test {
protected:
    // Each new top-level feature is inserted after last_, so the order of the calls is both the
    // sibling order and the order of the lines in States().
    CFeature* Top(const std::wstring& name, int level = 1, CPart* owner = nullptr)
    {
        CFeature* feature = Node(name, level, owner);
        if (last_ != nullptr)
            last_->InsertAfter(feature);
        last_ = feature;
        return feature;
    }
    CFeature* Child(CFeature* parent, const std::wstring& name, int level = 1, CPart* owner = nullptr)
    {
        CFeature* feature = Node(name, level, owner);
        parent->AddChildSorted(feature);
        return feature;
    }
    CFeature* Node(const std::wstring& name, int level, CPart* owner)
    {
        CFeature* feature = nodes.Make(name, 1, level);
        // Without an owner the feature joins the fixture's part. The link is made both ways, so a
        // test that changes one side has to change the other too.
        feature->part = owner != nullptr ? owner : &part;
        feature->part->features.push_back(feature);
        return feature;
    }
    // The outer list holds the alternatives, the inner list the features one alternative names:
    // {{first}, {second}} gives two choices of one feature each. At least one alternative is
    // required, since choices[0] is read.
    static void Depend(CFeature* dependent, std::vector<std::vector<CFeature*>> alternatives, uint32_t attributes = 0)
    {
        std::vector<CFeatureSubsetDependency> choices;
        for (const auto& features : alternatives) {
            CFeatureSubsetDependency choice;
            choice.attributes = attributes;
            for (CFeature* feature : features)
                choice.features.emplace(feature, 0);
            choices.push_back(choice);
        }
        CFeatureSubsetOr group(choices[0]);
        // The constructor took only the first choice; assigning the full list replaces it, so the
        // first is not counted twice.
        group.alternatives = choices;
        dependent->AddDependencyGroup(group);
    }
    // "name installed/action/requested/strength" for every feature in pre-order.
    std::wstring States() const
    {
        std::wstring text;
        for (const CFeature* node = last_->GetFirstTopLevel(); node != nullptr; node = node->GetNextInTree())
            text += node->name + L" " + std::to_wstring(node->installedState) + L"/" + std::to_wstring(node->actionState) +
                    L"/" + std::to_wstring(node->requestedState) + L"/" + std::to_wstring(node->requestStrength) + L"\n";
        return text;
    }

    FeatureNodes nodes;
    CPart part;
    CFeature* last_ = nullptr;
};

TEST_F(Propagation, ChildPullsItsParentsInOverTwoSteps)
{
    CFeature* grand = Top(L"G");
    CFeature* parent = Child(grand, L"P");
    CFeature* child = Child(parent, L"C");
    Child(grand, L"Q");
    std::vector<std::wstring> called;
    // The lambda captures nothing; the list reaches it as SetState's last argument.
    auto record = [](CFeature* feature, void* data) {
        static_cast<std::vector<std::wstring>*>(data)->push_back(feature->name + L"=" + std::to_wstring(feature->GetSeenState()));
    };
    EXPECT_EQ(3, child->SetState(3, false, record, &called));
    // Q is off the path from C to the root and gets no request at all: its requested state stays
    // -1, not 2.
    EXPECT_EQ(L"G 2/3/3/0\nP 2/3/3/0\nC 2/3/3/0\nQ 2/2/-1/0\n", States());
    EXPECT_EQ((std::vector<std::wstring>{L"G=3", L"P=3", L"C=3"}), called) << "before each change, the new state seen";
    EXPECT_EQ(3, grand->lastUserRequest);
}

TEST_F(Propagation, ContainerWithoutPartCollapsesWithItsLastChild)
{
    CFeature* container = Top(L"K");
    container->part = nullptr;
    container->fakeType = 1;
    // Top had already entered K in the part's list. K's part pointer is now null, so the list is
    // emptied to match; X and Y enter it afterwards.
    part.features.clear();
    CFeature* x = Child(container, L"X");
    CFeature* y = Child(container, L"Y");
    x->SetState(3, false, nullptr, nullptr);
    y->SetState(3, false, nullptr, nullptr);
    // K is already at 3 when Y is set, so it is not among the changed features and keeps strength
    // 4 from the second call.
    EXPECT_EQ(L"K 2/3/3/4\nX 2/3/-1/0\nY 2/3/3/0\n", States()) << "a commit clears the strength of changed features only";
    x->SetState(2, false, nullptr, nullptr);
    EXPECT_EQ(L"K 2/3/-1/0\nX 2/2/2/0\nY 2/3/-1/0\n", States()) << "Y keeps the container";
    y->SetState(2, false, nullptr, nullptr);
    // X is already at 2, so once Y goes no child is left at 3 and K drops to 2 in the same call.
    EXPECT_EQ(L"K 2/2/2/0\nX 2/2/-1/0\nY 2/2/2/0\n", States());
}

TEST_F(Propagation, SecondAlternativeAfterBacktracking)
{
    CFeature* feature = Top(L"F");
    CFeature* first = Top(L"A1", 0);
    CFeature* second = Top(L"A2");
    Depend(feature, {{first}, {second}});
    feature->SetState(3, false, nullptr, nullptr);
    EXPECT_EQ(L"F 2/3/3/0\nA1 2/2/2/4\nA2 2/3/3/0\n", States())
        << "A1 cannot be installed at level 0 and drops F; its request stays after the backtrack";
    ASSERT_EQ(1u, feature->selectedDependencies.size());
    EXPECT_EQ(second, feature->selectedDependencies.begin()->feature);
}

TEST_F(Propagation, EveryAlternativeConflictingCommitsNothing)
{
    CFeature* feature = Top(L"F");
    CFeature* first = Top(L"A1", 0);
    Depend(feature, {{first}});
    // The propagation answers with a success flag, SetState with the action state. The same
    // refusal shows as false here and as 2, not the requested 3, below.
    EXPECT_FALSE(feature->SetStateWithPropagation(3, false, nullptr, nullptr));
    EXPECT_EQ(2, feature->actionState);
    EXPECT_EQ(2, feature->SetState(3, false, nullptr, nullptr)) << "the unchanged action state";
}

TEST_F(Propagation, InstallLevels)
{
    CFeature* a = Top(L"A", 3);
    Child(a, L"A_Low", 5);
    CFeature* zero = Top(L"Z", 0);
    CFeature* spread = Top(L"D1", 1);
    CFeature* kept = Top(L"D2", 1);
    Depend(spread, {{zero}});
    // D1 and D2 differ only in this link attribute, so any difference in their outcome comes from
    // it.
    Depend(kept, {{zero}}, 8);
    a->ApplyInstallLevel(1);
    EXPECT_EQ(L"A 2/2/2/1\nA_Low 2/2/2/1\nZ 2/2/2/4\nD1 2/2/2/1\nD2 2/3/3/0\n", States())
        << "a level below A's leaves it absent; Z passes level 0 to D1 but not through the link with bit 8";
    EXPECT_EQ(0, spread->level);
    EXPECT_EQ(1, kept->level);
    // The second level meets what the first one left. A (3) now fits and A_Low (5) does not, while
    // D1 stays absent because its own level has been lowered from 1 to 0.
    a->ApplyInstallLevel(3);
    EXPECT_EQ(L"A 2/3/3/0\nA_Low 2/2/2/1\nZ 2/2/2/4\nD1 2/2/2/1\nD2 2/3/3/0\n", States())
        << "D2 asks for Z with strength 4 and is refused nothing: Z cannot leave level 0";
    EXPECT_EQ(5, a->lastUserRequest);
}

TEST_F(Propagation, DependencyAcrossParts)
{
    CPart other;
    CFeature* feature = Top(L"F");
    CFeature* needed = Top(L"N", 1, &other);
    Child(needed, L"N_Sub", 1, &other);
    Depend(feature, {{needed}});
    // N is pulled in from the other part, but N_Sub gets no request: the dependency asks for the
    // named feature, not its subtree.
    feature->SetState(3, false, nullptr, nullptr);
    EXPECT_EQ(L"F 2/3/3/0\nN 2/3/3/0\nN_Sub 2/2/-1/0\n", States());
    needed->SetState(2, false, nullptr, nullptr);
    EXPECT_EQ(L"F 2/2/2/0\nN 2/2/2/0\nN_Sub 2/2/-1/0\n", States()) << "removing the needed feature drops its dependent";
    other.status.upgradeMode = 5;
    feature->SetState(3, false, nullptr, nullptr);
    EXPECT_EQ(2, feature->actionState) << "a dependency on a part that cannot install makes the feature unavailable";
}

}  // namespace

#include "app/OrlaInstallerApp.h"
#include "platform/win32/command_line.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"

#include <memory>

namespace {

TEST_F(Propagation, SpecFileGenerationRecordsSourceWithoutPropagating)
{
    SetEnvironmentVariableW(L"TMP", L"C:\\Temp");
    CreateDirectoryW(L"C:\\Temp", nullptr);
    win32::SetProcessCommandLine(L"setup.exe /generatespecfile C:\\Temp\\out.spec");
    auto app = std::make_unique<COrlaInstallerApp>();
    app->ParseCommandLine(app->GetCmdLine());
    CFeature* parent = Top(L"P");
    CFeature* child = Child(parent, L"C");
    Top(L"Q");
    std::vector<std::wstring> called;
    auto record = [](CFeature* feature, void* data) { static_cast<std::vector<std::wstring>*>(data)->push_back(feature->name); };
    // The result is the requested 4 although the action state stays 2; the request is kept in the
    // chosen feature's specFileOutputState.
    EXPECT_EQ(4, child->SetState(4, true, record, &called));
    EXPECT_EQ(L"P 2/2/-1/0\nC 2/2/-1/0\nQ 2/2/-1/0\n", States()) << "nothing propagates, nothing changes";
    EXPECT_EQ(4, child->specFileOutputState);
    EXPECT_EQ(0, parent->specFileOutputState);
    EXPECT_EQ((std::vector<std::wstring>{L"P", L"C", L"Q"}), called) << "the callback sees every feature";
    // The command line and TMP are process-wide, so they are put back once the app is gone; later
    // tests would otherwise start with these values.
    app.reset();
    win32::SetProcessCommandLine(L"setup.exe");
    SetEnvironmentVariableW(L"TMP", nullptr);
}

}  // namespace

namespace {

// After an install level, an installed product the catalogue shows keeps its features' installed states as
// the user's choices.
TEST_F(Propagation, InstalledCatalogueProductKeepsItsChoices)
{
    part.installedState = 5;
    CFeature* top = Top(L"T", 1);
    CFeature* kept = Child(top, L"K", 9);
    CFeature* absent = Child(top, L"N", 1);
    top->installedState = 3;
    kept->installedState = 3;
    absent->installedState = 2;
    part.partOfVisibleProduct = true;
    top->ApplyInstallLevel(3);
    // K has level 9 and N level 1, so install level 3 alone would decide the opposite for both.
    // The installed states 3, 3, 2 win.
    EXPECT_EQ((std::vector<int>{3, 3, 2}), (std::vector<int>{top->lastUserRequest, kept->lastUserRequest, absent->lastUserRequest}));
    part.partOfVisibleProduct = false;
    top->ApplyInstallLevel(3);
    // With the flag off, levels 1, 9, 1 against install level 3 give 5, 2, 5: 5 within the level,
    // 2 above it.
    EXPECT_EQ((std::vector<int>{5, 2, 5}), (std::vector<int>{top->lastUserRequest, kept->lastUserRequest, absent->lastUserRequest}))
        << "the level's defaults";
}

}  // namespace
