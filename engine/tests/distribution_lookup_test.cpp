// The distribution's lookups, the install order of its parts, its abort and media-prompt events, conditions with
// feature references, its cached answers about the merged package, and the installer-service operations.
#include "config/PartInfo.h"
#include "config/PatchInfo.h"
#include "distribution_test_fixture.h"
#include "engine/Part.h"
#include "engine/Patch.h"
#include "feature/Feature.h"
#include "platform/win32/handle_table.h"
#include "msi/MsiInstallerError.h"
#include "platform/win32/machine_settings.h"
#include "toolbox/WindowsVersion.h"

#include <thread>

namespace {

using namespace distribution_tests;

// A part record with the volume a test gives it.
class OrderRecord : public CConfigInfo::PartInfo {
public:
    // The section serves as the part name that the sort compares. The volume is written straight
    // into the inherited field, so no ini text is needed.
    OrderRecord(CConfigInfo* config, const wchar_t* section, int volume) : PartInfo(config, section)
    {
        volume_ = volume;
    }
};

// Differs from OrderRecord only in its base class, so the kind of record alone is what marks a
// part as a baseline provider.
class OrderBaselineRecord : public CConfigInfo::ZebBaselinePartInfo {
public:
    OrderBaselineRecord(CConfigInfo* config, const wchar_t* section, int volume) : ZebBaselinePartInfo(config, section)
    {
        volume_ = volume;
    }
};

// Each key is tested with the earlier keys equal, so only that key can decide the order. The "all
// keys together" row shows their rank: index 0 goes last for category 3, index 1 before it for
// volume 2, index 2 before that as the baseline provider, and "A" comes ahead of "a" by code unit.
TEST(DistributionPartOrder, SortsByCategoryVolumeBaselineAndNameAndKeepsTheAddingOrderOfEqualParts)
{
    struct PartRow {
        const wchar_t* name;
        // Signed here but compared as unsigned by the sort: -1 becomes 4294967295 and so lands
        // after 6.
        int category;
        int volume;
        bool baseline;
    };
    const struct {
        const char* what;
        std::vector<PartRow> added;
        std::vector<size_t> expected;  // indexes into added, in install order
    } cases[] = {
        {"category before volume", {{L"A", 2, 1, false}, {L"B", 1, 2, false}}, {1, 0}},
        {"categories compare unsigned", {{L"A", -1, 1, false}, {L"B", 6, 1, false}}, {1, 0}},
        {"volume", {{L"A", 1, 2, false}, {L"B", 1, 1, false}}, {1, 0}},
        {"baseline provider last", {{L"A", 1, 1, true}, {L"B", 1, 1, false}}, {1, 0}},
        {"names by code unit", {{L"a", 1, 1, false}, {L"B", 1, 1, false}}, {1, 0}},
        {"equal parts keep their order", {{L"X", 1, 1, false}, {L"X", 1, 1, false}, {L"X", 1, 1, false}}, {0, 1, 2}},
        {"all keys together",
         {{L"c", 3, 1, false}, {L"Z", 1, 2, false}, {L"b", 1, 1, true}, {L"a", 1, 1, false}, {L"A", 1, 1, false}},
         {4, 3, 2, 1, 0}},
    };
    CConfigInfo config;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the parts, so the records are destroyed after them; each part keeps only
        // a plain pointer to its record.
        std::vector<std::unique_ptr<CConfigInfo::PartInfo>> records;
        std::vector<std::unique_ptr<CPart>> owned;
        std::vector<CPart*> parts;
        for (const PartRow& row : c.added) {
            if (row.baseline)
                records.push_back(std::make_unique<OrderBaselineRecord>(&config, row.name, row.volume));
            else
                records.push_back(std::make_unique<OrderRecord>(&config, row.name, row.volume));
            owned.push_back(std::make_unique<CPart>());
            owned.back()->configuration = records.back().get();
            owned.back()->orderCategory = row.category;
            parts.push_back(owned.back().get());
        }
        CDistribution::SortPartsForInstall(parts);
        // Translates the sorted pointers back into positions in the added list. Names would not
        // do, because the three equal "X" parts can be told apart only by address, and their order
        // is what shows that the sort is stable.
        std::vector<size_t> order;
        for (CPart* part : parts)
            for (size_t i = 0; i < owned.size(); ++i)
                if (owned[i].get() == part)
                    order.push_back(i);
        EXPECT_EQ(order, c.expected);
    }
}

using DistributionLookups = DistributionLoad;

TEST_F(DistributionLookups, MissingObjectsRaiseTheirErrorsWithTheirTexts)
{
    Configure();
    try {
        // Called before Load on purpose. The error names the operation that has to come first,
        // then the one that was called too early.
        distribution_->GetCurrentRootPath();
        FAIL() << "a root before the load";
    } catch (const PriorOperationRequired& error) {
        EXPECT_EQ(error.GetArgument<1>().value, L"CDistribution::PopulateFromIniFile");
        EXPECT_EQ(error.GetArgument<2>().value, L"CDistribution::GetCurrentRootPath");
    }
    Load();
    try {
        // The apostrophe in the code must neither break the lookup nor change on its way into the
        // error text.
        distribution_->FindPartByProductCode(L"{O'NEIL}");
        FAIL() << "a part for an unknown code";
    } catch (const ObjectNotFound& error) {
        EXPECT_STREQ(error.GetDetails(), L"CPart object lookup by ProductCode failed to find object {O'NEIL}");
    }
    // The patch's product id matches, its product code does not.
    try {
        distribution_->FindPatch(L"A", L"{D0000000-0000-0000-0000-0000000000A2}");
        FAIL() << "a patch for another product";
    } catch (const ObjectNotFound& error) {
        EXPECT_STREQ(error.GetDetails(),
                     L"CPatch object lookup by ProductId, ProductCode failed to find object A, "
                     L"{D0000000-0000-0000-0000-0000000000A2}");
    }
    EXPECT_THROW(distribution_->SetPartProperty(L"{O'NEIL}", L"P", L"1"), ObjectNotFound);
    EXPECT_EQ(distribution_->GetBrokenDependencyCount(), 0u);
    // Even index 0 is out of range while the list is empty, so callers have to go by the count.
    try {
        distribution_->GetBrokenDependency(0);
        FAIL() << "a broken dependency in an empty list";
    } catch (const ValueOutOfRange& error) {
        EXPECT_EQ(error.GetArgument<1>().value, L"BrokenDependency Index");
        EXPECT_EQ(error.GetArgument<2>().value, 0);
    }
    // Unlike the lookups above, this one reports that nothing was found with a null pointer, which
    // lets a caller loop until it gets one.
    EXPECT_EQ(distribution_->GetNextPartByUpgradeCode(L"{NONE}", 0), nullptr);
    try {
        // No feature tree root has been set yet, and the lookup answers that with the same error
        // type as a missing object.
        distribution_->FindFeature(L"Main");
        FAIL() << "a feature before the tree";
    } catch (const ObjectNotFound& error) {
        EXPECT_EQ(error.GetArgument<2>().value, L"Key");
        EXPECT_STREQ(error.GetDetails(), L"In call to CFeatureTree::FindFeature");
    }
}

TEST_F(DistributionLookups, AbortStaysSetAndTheMediaPromptEventResetsItself)
{
    Configure();
    EXPECT_FALSE(distribution_->IsAborted());
    // Joined before the check, so the signal is certain to have been given by the other thread.
    std::thread([this] { distribution_->SignalAbort(); }).join();
    EXPECT_TRUE(distribution_->IsAborted());
    EXPECT_TRUE(distribution_->IsAborted());

    const HANDLE media = distribution_->GetMediaPromptEvent();
    // A wait of 0 milliseconds only polls the event, but a successful poll still consumes the
    // signal of an event that resets itself.
    EXPECT_EQ(WaitForSingleObject(media, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    std::thread([this] { distribution_->SignalMediaPrompt(); }).join();
    EXPECT_EQ(WaitForSingleObject(media, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(media, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "one wait takes the signal";

    // The page signals while the install loop already waits.
    std::thread waiter([media] { EXPECT_EQ(WaitForSingleObject(media, 60000), static_cast<DWORD>(WAIT_OBJECT_0)); });
    // It does not matter whether the waiter is already waiting: the event keeps its signal until
    // one wait takes it. The limit of 60000 milliseconds turns a lost signal into a failed check
    // instead of a hang.
    distribution_->SignalMediaPrompt();
    waiter.join();
}

TEST_F(DistributionLookups, ConditionsSeeFeatureStatesInPlaceOfTheirReferences)
{
    Configure();
    CFeature root, child;
    root.name = L"Main";
    // An & reference gives the action state and a ! reference the installed state. The two numbers
    // differ within each feature and are swapped between parent and child, so mixing up either the
    // states or the features changes a result.
    root.actionState = 3;
    root.installedState = 2;
    // The key begins with the parent's key. A reference to it must be matched as a whole, or
    // &Main.Docs_1 would be cut short at &Main and give 3 instead of 2.
    child.name = L"Main.Docs_1";
    child.actionState = 2;
    child.installedState = 3;
    root.AddChildSorted(&child);
    distribution_->SetFeatureTreeRoot(&root);
    // Gives the property the literal text of a reference, which the quoted condition below must
    // equal without being replaced.
    distribution_->SetProperty(L"NOTE", L"&Main");
    const struct {
        const wchar_t* condition;
        // These are the installer's condition results: 0 for false, 1 for true and 2 when there is
        // no condition at all.
        int result;
    } cases[] = {
        {L"&Main=3 AND !Main=2", 1},
        {L"&Main.Docs_1=2 AND !Main.Docs_1=3", 1},
        {L"&Main=2", 0},
        {L"&Unknown=3", 0},                 // an unknown key stays as written: an empty property
        {L"NOTE=\"&Main\"", 1},             // a quoted reference is text
        {L"", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.condition));
        EXPECT_EQ(distribution_->EvaluateCondition(c.condition), c.result);
    }
    EXPECT_TRUE(distribution_->HasFeature(L"Main.Docs_1"));
    // Feature keys are compared with regard to case.
    EXPECT_FALSE(distribution_->HasFeature(L"main"));
    // The session's wrapper raises for a text that is no condition.
    EXPECT_THROW(distribution_->EvaluateCondition(L"&Main="), MsiInstallerError);
    // Both features are locals, while the distribution outlives the test body. The links between
    // them and the distribution's tree root are cleared so that nothing points at them once they
    // are gone.
    child.parent = nullptr;
    root.firstChild = nullptr;
    distribution_->SetFeatureTreeRoot(nullptr);
}

TEST_F(DistributionLookups, BuildAndSuiteAnswersAreReadOnceAndKept)
{
    Configure();
    distribution_->SetProperty(L"QVXKBBUILTDIST", L"1");
    distribution_->SetProperty(L"QVRUNNINGINKOVOSUITE", L"1");
    distribution_->SetProperty(L"QVKOVOSUITEVERSION", L"4.2");
    // These first calls read the properties and fix the answers, including the negative one for
    // the OEM build.
    EXPECT_TRUE(distribution_->IsXkbBuilt());
    EXPECT_FALSE(distribution_->IsOemBuilt());
    EXPECT_TRUE(distribution_->IsRunningInSuite());
    EXPECT_EQ(distribution_->GetSuiteVersion(), L"4.2");
    // Swaps the two build properties after the first read. The kept answers must not follow: XKB
    // stays true although its property is now empty, and OEM stays false although its property is
    // now 1.
    distribution_->SetProperty(L"QVXKBBUILTDIST", L"");
    distribution_->SetProperty(L"QVOEMBUILTDIST", L"1");
    EXPECT_TRUE(distribution_->IsXkbBuilt());
    EXPECT_FALSE(distribution_->IsOemBuilt());
    EXPECT_EQ(distribution_->GetSystemVolume(), L"C:\\");

    // Starts with text in the output string to show that an unknown dialog id empties it rather
    // than leaving the caller's old value.
    std::wstring condition = L"left over";
    distribution_->SetDialogCondition(7, L"NOT Installed");
    distribution_->GetDialogCondition(8, condition);
    EXPECT_EQ(condition, L"");
    distribution_->GetDialogCondition(7, condition);
    EXPECT_EQ(condition, L"NOT Installed");
}

// The program's spec file raises its problems through this hook.
class SpecFileProblemsDistribution : public CDistribution {
public:
    using CDistribution::CDistribution;
    bool problems = false;

protected:
    // WriteSpecFile calls this before it shows its closing box, so throwing here also keeps the
    // box from appearing.
    void RaiseSpecFileProblems() override
    {
        if (problems)
            throw OperationAborted(__FILE__, __LINE__, L"spec file");
    }
};

TEST_F(DistributionLookups, TheEndOfSpecFileGenerationShowsItsBoxOnlyWithoutProblems)
{
    Configure();
    EXPECT_TRUE(distribution_->HasProductNotification());
    std::vector<win32::MessageBoxRequest> boxes;
    win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& request) {
        boxes.push_back(request);
        return IDOK;
    });
    // A second distribution on the same configuration, used without a load: writing the spec file
    // needs only the configured state.
    SpecFileProblemsDistribution generating(*config_);
    generating.WriteSpecFile();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].text, L"Installation customization is complete.");
    EXPECT_EQ(boxes[0].caption, L"Kovo Suite");
    EXPECT_EQ(boxes[0].type, MB_OK);
    generating.problems = true;
    EXPECT_THROW(generating.WriteSpecFile(), OperationAborted);
    // Still the one box from the first call, which shows that the error left WriteSpecFile before
    // the box was reached.
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(DistributionLookups, InstallerServiceIsLeftAloneFromVistaOnAndRefusedBeforeWithoutAServiceManager)
{
    Configure();
    // Under the settings the test starts with, both calls must simply return; an exception would
    // fail the test.
    distribution_->StartMSIService();
    distribution_->StopMSIService();
    auto settings = win32::MachineSettings::Current();
    // Version 5.1 lies before Vista, which is 6.0, so the service calls now take the older path.
    settings.majorVersion = 5;
    settings.minorVersion = 1;
    settings.isAdmin = false;
    settings.Save();
    // The Windows version is remembered after its first use. Without this the calls below would
    // still go by the earlier version and the 5.1 settings would have no effect.
    KovoToolbox::ForgetWindowsVersion();
    // On the older system without administrator rights both calls return quietly; no error is
    // raised.
    distribution_->StartMSIService();
    distribution_->StopMSIService();
    settings.isAdmin = true;
    settings.Save();
    // With administrator rights the service manager is really asked for, and starting and stopping
    // fail with different error types. The version did not change in between, so it need not be
    // forgotten again here.
    EXPECT_THROW(distribution_->StartMSIService(), MSIServiceStartError);
    EXPECT_THROW(distribution_->StopMSIService(), ServiceControlError);
    // Drops the remembered 5.1 so that later tests look the version up afresh.
    KovoToolbox::ForgetWindowsVersion();
}

}  // namespace
