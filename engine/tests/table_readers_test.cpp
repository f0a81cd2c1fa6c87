// Readers of the distribution's own tables and properties: the hidden pages of QVHideDialog and what the summary
// log is told about the distribution.
#include "distribution_test_fixture.h"

namespace {

using namespace distribution_tests;

// Keeps what the summary log is told.
class SummaryApp : public COrlaInstallerApp {
public:
    void SetSystemWideLogPath() override { told.push_back(L"path"); }
    void SetSystemWideLogDistributionType(const wchar_t* text) override { told.push_back(L"type " + std::wstring(text)); }
    void SetSystemWideLogLaunchedBy(const wchar_t* text) override { told.push_back(L"by " + std::wstring(text)); }
    // Entries stay in call order, each prefixed by the setter that made it, so one comparison
    // checks both the values and the sequence.
    std::vector<std::wstring> told;
};

// Laid out as a Windows Installer text archive: column names, column types, then the table name
// with its key, then the rows. The lowercase license and the two unknown names are there to probe
// the name matching.
const char* const kHideDialog =
    "Dialog\tCondition\ns72\tS255\nQVHideDialog\tDialog\n"
    "FeatureTree\tNOT SHOWTREE\nLicense2\t1\nlicense\tlower\nUnknownDialog\tfirst\nOtherDialog\tsecond\n";

class TableReaders : public DistributionLoad {
protected:
    // Replaces the fixture's app with a SummaryApp. The old config goes before the old app, and
    // the new config is made only after the new app has parsed its command line. summary_ merely
    // points at the object app_ owns, so it is valid until app_ is replaced.
    void StartSummaryApp(const std::wstring& arguments)
    {
        config_.reset();
        app_.reset();
        win32::SetProcessCommandLine(L"setup.exe " + arguments);
        auto app = std::make_unique<SummaryApp>();
        summary_ = app.get();
        app_ = std::move(app);
        app_->ParseCommandLine(app_->GetCmdLine());
        config_ = std::make_unique<CConfigInfo>();
    }
    void ConfigureHidden()
    {
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n", {{"QVHideDialog", kHideDialog}});
    }
    std::wstring Condition(int page)
    {
        // The marker shows whether GetDialogCondition wrote anything: an expected empty string
        // passes only if the marker was overwritten.
        std::wstring condition = L"untouched";
        distribution_->GetDialogCondition(page, condition);
        return condition;
    }
    SummaryApp* summary_ = nullptr;
};

TEST_F(TableReaders, HiddenDialogsMapToTheirPagesOnlyWithAWizard)
{
    ConfigureHidden();
    ASSERT_FALSE(HasFailure());
    distribution_->ReadHiddenDialogs();
    EXPECT_EQ(Condition(7), L"NOT SHOWTREE");
    EXPECT_EQ(Condition(11), L"1");
    EXPECT_EQ(Condition(10), L"") << "names are matched exactly";
    // Two rows end up on page 0, so the test asks only that some condition is there, not which
    // one.
    EXPECT_NE(Condition(0), L"") << "unknown names share page 0";

    for (const wchar_t* silent : {L"/q", L"/qb", L"/qf"}) {
        // The fixture is rebuilt by hand because one test body runs several command lines; the
        // same table must now leave page 7 empty.
        TearDown();
        SetUp();
        StartApp(silent);
        ConfigureHidden();
        ASSERT_FALSE(HasFailure());
        distribution_->ReadHiddenDialogs();
        EXPECT_EQ(Condition(7), L"") << Narrow(silent);
    }
}

TEST_F(TableReaders, SummaryLogIsToldTheDistributionTypeAndWhoLaunchedIt)
{
    struct Case {
        std::vector<std::pair<const wchar_t*, const wchar_t*>> properties;
        std::vector<std::wstring> told;
    };
    // With no property set the log is told QV and User. The last case sets all four to show which
    // wins: XKB over OEM, and the maintenance mode over the suite.
    const Case cases[] = {
        {{}, {L"path", L"type QV", L"by User"}},
        {{{L"QVOEMBUILTDIST", L"1"}, {L"QVRUNNINGINKOVOSUITE", L"1"}}, {L"path", L"type OEM", L"by KovoSuite"}},
        {{{L"QVOEMBUILTDIST", L"1"}, {L"QVXKBBUILTDIST", L"1"}, {L"QVRUNNINGINKOVOSUITE", L"1"},
          {L"QVRUNNINGINMAINTENANCEMODE", L"1"}},
         {L"path", L"type XKB", L"by KovoUninstaller"}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        StartSummaryApp(L"/q");
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n");
        ASSERT_FALSE(HasFailure());
        for (const auto& [name, value] : c.properties)
            distribution_->SetProperty(name, value);
        distribution_->UpdateSystemWideLoggingInInitialization();
        EXPECT_EQ(summary_->told, c.told);
    }
}

}  // namespace
