// The distribution's launch conditions over the part-model package: tables with and without a Type column, a
// condition the installer cannot read, warnings in silent and basic runs, the Windows Installer 4.5 case, and a
// failing condition reached by the costing walk of the initialisation.
#include "distribution_test_fixture.h"
#include "config/PageSettings.h"
#include "part_population_fixture.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"
#include "toolbox/TextUtilities.h"

#include <fstream>
#include <iterator>

namespace {

using part_population::PartPopulation;
using kovo_testing::TabTable;

// Checks what a distribution does with its launch-condition rows, depending on row type, UI mode
// and command line. A test builds a condition table, LoadWith loads it into a fresh application
// and distribution, and Check runs the conditions and turns the result or exception into one
// comparable string. Message boxes are caught by a handler the test installs, and warnings are
// read from the log or the install cache. The table built here has no Type column, and its
// condition text is the primary key.
kovo_testing::IdtTable UntypedConditions(const std::vector<std::string>& rows)
{
    return TabTable("QVDistributionLaunchCondition", "Condition\tDescription", "s255\tl255", "Condition", rows);
}

kovo_testing::IdtTable TypedConditions(const std::vector<std::string>& rows)
{
    return TabTable("QVDistributionLaunchCondition", "Condition\tDescription\tType", "s255\tl255\tI4", "Condition",
                    rows);
}

// The buffer starts zeroed, so an id that cannot be loaded gives an empty string.
std::wstring ProgramString(UINT id)
{
    wchar_t text[1024] = {};
    LoadStringW(AfxGetResourceHandle(), id, text, 1024);
    return text;
}

// What the check raised: "LaunchConditionFailed <condition> | <shown text>", "OperationAborted <operation> |
// <details>" or "none".
std::wstring Outcome(const std::function<void()>& check)
{
    // Only these two exception types become text; another type goes on to the test framework and
    // fails the test.
    try {
        check();
    } catch (const LaunchConditionFailed& error) {
        return L"LaunchConditionFailed " + error.GetArgument<1>().value + L" | " + error.GetArgument<2>().value;
    } catch (const OperationAborted& error) {
        return L"OperationAborted " + error.GetArgument<1>().value + L" | " + error.GetDetails();
    }
    return L"none";
}

class LaunchConditions : public PartPopulation {
protected:
    void LoadWith(const std::wstring& arguments, const std::vector<kovo_testing::IdtTable>& tables,
                  const std::string& sections = "")
    {
        // The old distribution goes before the application is replaced under it.
        distribution_.reset();
        UseCountingApp(arguments);
        Load(false, sections, "", {}, tables);
        // Stops here if the load has already failed, so that a later check is not blamed for it.
        ASSERT_FALSE(HasFailure());
        if (!app_->GetCmdLine().GetLogFile().empty())
            app_->OpenLog();
    }

    std::wstring Check()
    {
        return Outcome([this] { distribution_->CheckLaunchConditions(); });
    }

    std::string LogText(const std::wstring& path)
    {
        // The file is read only after the run's objects are gone. Checks on distribution_
        // therefore have to come before this call, and a new LoadWith after it.
        distribution_.reset();
        config_.reset();
        app_.reset();
        return kovo_testing::Utf16FileAsLatin1(Host(path));
    }
};

TEST_F(LaunchConditions, WithoutATypeColumnEveryRowMustHoldAndAnUnreadableConditionPasses)
{
    // The first row shows that MERGEDPROP is set in the package. The second cannot be parsed and
    // is only logged, the third is false and ends the check, and the fourth, false as well, is
    // never reported.
    LoadWith(L"/q /log C:\\launch.log",
             {UntypedConditions({"MERGEDPROP\tFine", "((MERGEDPROP\tUnreadable", "NOT MERGEDPROP\tIt's needed",
                                 "NOT MERGEDPROP OR 0\tLater"})});
    EXPECT_EQ(Check(), L"LaunchConditionFailed NOT MERGEDPROP | It's needed");
    EXPECT_FALSE(distribution_->IsAborted()) << "only the Windows Installer 4.5 case signals the abort";
    EXPECT_EQ(LogText(L"C:\\launch.log"),
              "KovoInstaller: Warning: the launch condition \"((MERGEDPROP\" cannot be evaluated; it does not stop "
              "the installation.\r\n");
}

TEST_F(LaunchConditions, TypedRowsOfOneAnd257OnlyWarn)
{
    // Four rows are true and stay silent whatever their type. Of the three false ones, types 1 and
    // 257 each log a warning, while type 2 neither warns nor stops the check.
    const std::vector<std::string> rows = {"NOT MERGEDPROP\tWarn one\t1", "NOT (MERGEDPROP)\tWarn two\t257",
                                           "MERGEDPROP\tHolds\t0",        "MERGEDPROP AND 1\tHolds too\t",
                                           "MERGEDPROP OR 0\tHolds at 256\t256", "NOT MERGEDPROP AND 1\tType 2\t2",
                                           "MERGEDPROP AND 2\tWarning that holds\t1"};
    LoadWith(L"/q /log C:\\launch.log", {TypedConditions(rows)});
    EXPECT_EQ(Check(), L"none");
    const std::string log = LogText(L"C:\\launch.log");
    EXPECT_EQ(log, "KovoInstaller: WARNING! Warn one\r\nKovoInstaller: WARNING! Warn two\r\n");

    // The added row is false and has an empty Type, which makes it stop the run as a row of an
    // untyped table does.
    std::vector<std::string> failing = rows;
    failing.push_back("NOT MERGEDPROP AND 2\tStops\t");
    LoadWith(L"/q", {TypedConditions(failing)});
    EXPECT_EQ(Check(), L"LaunchConditionFailed NOT MERGEDPROP AND 2 | Stops");
}

TEST_F(LaunchConditions, ARunWithAUserInterfaceShowsEachWarningAndACancelEndsTheLoad)
{
    const std::vector<std::string> rows = {"NOT MERGEDPROP\tWarn one\t1", "NOT (MERGEDPROP)\tWarn two\t257"};
    // OK goes on to the next warning, so both rows show a box. Cancel at the first box ends the
    // check: one box, one cancellation, and the second warning is not shown.
    const struct {
        int answer;
        std::wstring outcome;
        size_t boxes;
        int cancellations;
    } cases[] = {
        {IDOK, L"none", 2, 0},
        {IDCANCEL, L"OperationAborted User canceled after launch condition warning | Initialization aborted.", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        LoadWith(L"", {TypedConditions(rows)});
        std::vector<win32::MessageBoxRequest> boxes;
        win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& box) {
            boxes.push_back(box);
            return c.answer;
        });
        EXPECT_EQ(Check(), c.outcome);
        // Fatal on a mismatch, because the next lines index the first box.
        ASSERT_EQ(boxes.size(), c.boxes);
        EXPECT_EQ(boxes[0].text, L"Warn one");
        EXPECT_EQ(boxes[0].caption, ProgramString(192));
        EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OKCANCEL | MB_ICONEXCLAMATION));
        EXPECT_EQ(counting_->cancellations, c.cancellations);
        // The handler refers to this pass's local vector, so it is removed before the vector goes.
        win32::SetMessageBoxHandler({});
    }
    // A basic run has nobody to ask: each warning is logged and answered by its default, OK.
    LoadWith(L"/qb", {TypedConditions(rows)});
    size_t asked = 0;
    // The handler would answer Cancel, so a box shown by mistake would change the outcome as well
    // as the count.
    win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest&) { return ++asked, IDCANCEL; });
    EXPECT_EQ(Check(), L"none");
    EXPECT_EQ(asked, 0u);
    EXPECT_EQ(counting_->cancellations, 0);
    win32::SetMessageBoxHandler({});
}

TEST_F(LaunchConditions, WarningsTheSpecFileDisablesGoToTheInstallCacheInsteadOfABox)
{
    const std::vector<std::string> rows = {"NOT MERGEDPROP\tIt's a warning\t1"};
    // Both runs swallow the warning without a box; only with /cache:f does it become an install
    // cache element.
    const struct {
        const wchar_t* arguments;
        size_t elements;
    } cases[] = {{L"/qb /cache:f C:\\cache.xml", 1}, {L"/qb /cache:x C:\\cache.xml", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(distribution_tests::Narrow(c.arguments));
        LoadWith(c.arguments, {TypedConditions(rows)}, "[Installation Types]\nTypical\n[Typical]\nLevel=3\n");
        // The startup pages have to be populated before the welcome page can be fetched and
        // changed below.
        ASSERT_EQ(ProblemsOf([this] { config_->PopulateStartupInfo(); }), L"");
        CConfigInfo::DialogInfo* page = nullptr;
        ASSERT_TRUE(config_->GetDialogInfo(1, page));
        // Confirms the page's real type, which the static_cast below relies on.
        ASSERT_NE(dynamic_cast<CConfigInfo::WelcomeDialogInfo*>(page), nullptr);
        // What the spec file's [Settings] DisableLaunchWarnings=1 leaves on the welcome page.
        static_cast<CConfigInfo::WelcomeDialogInfo*>(page)->launchWarningsDisabled = true;
        size_t boxes = 0;
        win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest&) {
            ++boxes;
            return IDCANCEL;
        });
        EXPECT_EQ(Check(), L"none");
        win32::SetMessageBoxHandler({});
        EXPECT_EQ(boxes, 0u);
        const auto& elements = app_->GetInstallCacheElements();
        ASSERT_EQ(elements.size(), c.elements);
        // With no elements, begin() must not be dereferenced.
        if (c.elements == 0)
            continue;
        EXPECT_EQ(elements.begin()->first, L"featureInfo");
        // The element's text is kept under the empty name.
        const COrlaInstallerApp::AttributeMap expected = {{L"", L"It's a warning"},
                                                          {L"header", ProgramString(192)},
                                                          {L"source", L"QVDistributionLaunchCondition"}};
        EXPECT_EQ(elements.begin()->second, expected);
        EXPECT_TRUE(std::filesystem::exists(Host(L"C:\\cache.xml"))) << "the cache file is written at once";
    }
}

TEST_F(LaunchConditions, TheWindowsInstaller45RowNamesTheUpdateWhenTheDistributionCarriesIt)
{
    const std::vector<kovo_testing::IdtTable> tables = {
        UntypedConditions({"NOT MERGEDPROP\t[StringMSIEngine45Required]"})};
    std::wstring package;
    KovoToolbox::GetWindowsInstaller45PackageName(package);
    // Builds the expected text from program string 35 by putting the full package path where its
    // %s stands: the folder from setup.ini, a backslash, then the package name.
    const std::wstring shown = [&] {
        std::wstring text = ProgramString(35);
        const size_t at = text.find(L"%s");
        return text.replace(at, 2, L"C:\\dist\\Engine45\\" + package);
    }();

    // Without the folder in setup.ini the description itself is the failure.
    LoadWith(L"/q", tables);
    EXPECT_EQ(Check(), L"LaunchConditionFailed NOT MERGEDPROP | [StringMSIEngine45Required]");

    const std::string folder = "[MSIEngineDetection]\nMSIEngine45RootPath=C:\\dist\\Engine45\n";
    LoadWith(L"/q", tables, folder);
    // In a silent run the failure keeps the condition but carries the text naming the update in
    // place of the description.
    EXPECT_EQ(Check(), L"LaunchConditionFailed NOT MERGEDPROP | " + shown);
    EXPECT_TRUE(distribution_->IsAborted());

    // With a user interface the box names the update before the load is cancelled; a basic run logs it instead.
    LoadWith(L"/qb", tables, folder);
    win32::SetMessageBoxHandler([](const win32::MessageBoxRequest&) -> int {
        ADD_FAILURE() << "a basic run waited on a box";
        return IDOK;
    });
    // Both the operation and the details are empty here, which leaves two spaces before the bar.
    EXPECT_EQ(Check(), L"OperationAborted  | ");
    EXPECT_EQ(counting_->cancellations, 1);
    win32::SetMessageBoxHandler({});

    LoadWith(L"", tables, folder);
    std::vector<win32::MessageBoxRequest> boxes;
    win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& box) {
        boxes.push_back(box);
        return IDOK;
    });
    EXPECT_EQ(Check(), L"OperationAborted  | ");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, shown);
    // The box offers OK alone, and the load is cancelled even though the answer is OK.
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(counting_->cancellations, 1);
}

TEST_F(LaunchConditions, TheCostingWalkChecksThemWhereThePackageSequencesLaunchConditions)
{
    // The rows are listed out of order on purpose of the Sequence column: LaunchConditions at 100
    // runs before CostInitialize at 200, so the failure comes before a feature tree exists.
    LoadWith(L"/q",
             {UntypedConditions({"NOT MERGEDPROP\tIt's needed"}),
              TabTable("QVProductPartProduct", "ProductCode\tPartProductCode_", "s38\ts38",
                       "ProductCode\tPartProductCode_", {}),
              TabTable("InstallExecuteSequence", "Action\tCondition\tSequence", "s72\tS255\tI2", "Action",
                       {"CostInitialize\t\t200", "LaunchConditions\t\t100", "FileCost\t\t300", "CostFinalize\t\t400",
                        "InstallValidate\t\t500"})});
    EXPECT_EQ(Outcome([this] { distribution_->Initialize(nullptr, nullptr); }),
              L"LaunchConditionFailed NOT MERGEDPROP | It's needed");
    EXPECT_EQ(distribution_->GetFeatureTree(), nullptr) << "the walk ends before CostInitialize";

    // The same false condition that stopped the walk above is ignored with this switch.
    LoadWith(L"/q /generatespecfile C:\\out.spec", {UntypedConditions({"NOT MERGEDPROP\tIt's needed"})});
    EXPECT_EQ(Check(), L"none") << "spec-file generation checks nothing";
}

}  // namespace
