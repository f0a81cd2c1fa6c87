// What an install run records in the summary log: every feature whose state changes, named by the state table,
// and none of the linked distributions' or local-only fake features.
#include "engine/FeatureTree.h"
#include "feature/Feature.h"
#include "part_population_fixture.h"

#include <gtest/gtest.h>

namespace {

// Checks which feature changes a distribution reports to the application's summary log. Prepare
// puts a FeatureChangeApp in place as the application and loads four features; a test then writes
// states straight into them, calls RecordFeatureChanges and compares the collected entries.
// Prepare has to run first, because recorder_ is null until then. The helper here narrows each
// wide character of a load error to a char, so it suits ASCII text.
std::string DescribeRecordsError(const QVInstallerError::IInstallerError& error)
{
    const std::wstring text = std::wstring(error.GetMessage()) + L" / " + error.GetDetails();
    return std::string(text.begin(), text.end());
}


class FeatureChangeApp : public COrlaInstallerApp {
public:
    void AddSystemWideLogFeatureState(const wchar_t* key, const wchar_t* name, const wchar_t* oldState,
                                      const wchar_t* newState) override
    {
        // The expected strings show that the title arrives first and the feature's key second:
        // "Core Files|Core|absent|local".
        entries.push_back(std::wstring(key) + L"|" + name + L"|" + oldState + L"|" + newState);
    }
    std::vector<std::wstring> entries;
};

class InstallRecords : public part_population::PartPopulation {
protected:
    void Prepare()
    {
        config_.reset();
        app_.reset();
        win32::SetProcessCommandLine(L"setup.exe");
        auto app = std::make_unique<FeatureChangeApp>();
        // Taken before the move: app_ owns the object, so this pointer is good only until app_ is
        // replaced.
        recorder_ = app.get();
        app_ = std::move(app);
        app_->ParseCommandLine(app_->GetCmdLine());
        config_ = std::make_unique<CConfigInfo>();
        namespace pm = part_population::pm;
        const std::string a = pm::kCodeA, b = pm::kCodeB, c = pm::kCodeC;
        Load(true, "", "", {},
             {kovo_testing::TabTable(
                  "Feature", "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                  "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature",
                  {"Core\t\tCore Files\t\t2\t1\t\t0", "Docs\tCore\tDocumentation\t\t4\t1\t\t0",
                   "Extra\t\tExtras\t\t6\t1\t\t0", "Same\t\tUnchanged\t\t8\t1\t\t0"}),
              kovo_testing::TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "Feature_",
                                     {"Core\t" + a, "Docs\t" + a, "Extra\t" + b, "Same\t" + c})});
        // FAIL compiles only in a function returning void, so Prepare has to stay one.
        try {
            distribution_->FeatureTreePopulate();
        } catch (const QVInstallerError::IInstallerError& error) {
            FAIL() << DescribeRecordsError(error);
        }
    }
    CFeature& Feature(const wchar_t* key) { return *distribution_->FindFeature(key); }

    FeatureChangeApp* recorder_ = nullptr;
};

TEST_F(InstallRecords, EveryChangedFeatureIsRecordedWithItsStatesNamed)
{
    Prepare();
    // State 2 is named absent, 3 local and 4 source; 7 has no name and leaves its field empty.
    // Same stays at 3, so it gives no entry.
    const struct {
        const wchar_t* key;
        int installed;
        int action;
    } states[] = {{L"Core", 2, 3}, {L"Docs", 3, 4}, {L"Extra", 4, 7}, {L"Same", 3, 3}};
    for (const auto& s : states) {
        Feature(s.key).installedState = s.installed;
        Feature(s.key).actionState = s.action;
    }
    distribution_->RecordFeatureChanges();
    // Sorted so that the test does not depend on the order of recording.
    std::vector<std::wstring> sorted = recorder_->entries;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::wstring>{L"Core Files|Core|absent|local", L"Documentation|Docs|local|source",
                                         L"Extras|Extra|source|"}),
              sorted);
}

TEST_F(InstallRecords, FakeFeaturesOfLinkedDistributionsAndLocalOnlyOnesAreLeftOut)
{
    Prepare();
    // All four get the same change, so only fakeType can decide which are recorded.
    for (const wchar_t* key : {L"Core", L"Docs", L"Extra", L"Same"}) {
        Feature(key).installedState = 2;
        Feature(key).actionState = 3;
    }
    // Types 2 and 3 are dropped, while type 4 is still recorded.
    Feature(L"Docs").fakeType = 2;
    Feature(L"Extra").fakeType = 3;
    Feature(L"Same").fakeType = 4;
    distribution_->RecordFeatureChanges();
    std::vector<std::wstring> sorted = recorder_->entries;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::wstring>{L"Core Files|Core|absent|local", L"Unchanged|Same|absent|local"}), sorted)
        << "another maker's installer's feature counts";
}

}  // namespace
