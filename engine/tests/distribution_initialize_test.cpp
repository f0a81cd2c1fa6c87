// The whole initialisation over the part-model distribution: the thirteen steps with their log lines and progress
// calls, a cancel after each step, and what the steps leave behind (dependency rows, the report of dependencies that
// nothing satisfies, broken dependents, launch conditions, licence keys).
#include "app/InstallerErrors.h"
#include "engine/BrokenDependency.h"
#include "engine/DependencyRows.h"
#include "engine/FeatureTree.h"
#include "distribution_test_fixture.h"
#include "feature/Feature.h"
#include "msi/QVDependentList.h"
#include "platform/installer/product_store.h"
#include "part_population_fixture.h"
#include "platform/win32/clock.h"

#include <fstream>
#include <iterator>

namespace {

using part_population::PartPopulation;
using kovo_testing::TabTable;
namespace pm = kovo_testing::part_model;

// Every call of the progress function, and an abort signalled at the given count of finished steps.
struct ProgressRecord {
    // A complete load gives 4 once at the start, 1 after each of the thirteen steps and 3 at the
    // end. An aborted load never reaches the 3.
    std::vector<int> kinds;
    // Not owned. It must be set before the load starts whenever abortAfterStep is set, because
    // Callback uses it without a check.
    CDistribution* distribution = nullptr;
    // 0 never aborts, since stepsDone is already 1 when it is first compared.
    int abortAfterStep = 0;
    int stepsDone = 0;

    // Static, so that it fits a plain function pointer; the record travels as the context argument
    // and must outlive the load.
    static void Callback(void* context, int kind)
    {
        auto* record = static_cast<ProgressRecord*>(context);
        record->kinds.push_back(kind);
        // The window thread's cancel arrives while the step runs: the step itself completes.
        if (kind == 1 && ++record->stepsDone == record->abortAfterStep)
            record->distribution->SignalAbort();
    }
};

// Turns a code into a std::string so that + can join it with the text around it.
std::string Code(const char* code)
{
    return code;
}

// Tables that let every step of the part-model distribution pass: only part A claims B as its core part, Main
// belongs to part A and needs part B in version [1.0, 2.0), and part C declares a soft dependency on a product the
// machine does not have.
std::vector<kovo_testing::IdtTable> PassingLoadTables()
{
    // The places in this list matter: DependencyTables replaces the entries 1 to 3 by index. NeedB
    // links the QVDependency row of Main to the version range in QVPartDependency, where 256 is
    // 0x100, the inclusive minimum.
    return {
        TabTable("QVProductPartProduct", "ProductCode\tPartProductCode_", "s38\ts38", "ProductCode\tPartProductCode_",
                 {Code(pm::kCodeA) + "\t" + pm::kCodeB}),
        TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "Feature_", {"Main\t" + Code(pm::kCodeA)}),
        TabTable("QVDependency", "Dependency_\tFeature_\tCondition", "s72\ts38\tS255", "Dependency_\tFeature_",
                 {"NeedB\tMain\t"}),
        TabTable("QVPartDependency", "Dependency\tUpgradeCode\tQVFeatureSubset\tVersionMin\tVersionMax\tLanguages\tAttributes",
                 "s72\ts38\tS72\tS20\tS20\tS255\tI4", "Dependency",
                 {"NeedB\t" + Code(pm::kUpgradeB) + "\t\t1.0.0.0\t2.0.0.0\t\t256"}),
        TabTable("QVMissingSoftDependency",
                 "ProductCode\tDependencyUpgradeCode\tDependencyProductCode\tDependencyName\tDependencyVersionMin\t"
                 "DependencyversionMax\tInfocode\tAttributes",
                 "s38\ts38\tS38\tS255\tS20\tS20\tS255\tI4", "ProductCode\tDependencyUpgradeCode",
                 {Code(pm::kCodeC) + "\t{90000000-0000-4000-8000-000000000009}\t\tViewer\t1.0\t\tSee the manual\t4"}),
    };
}

// Adds to the part-model fixture a fixed clock, a run of the whole initialisation that gives
// errors as text, and a reload over packages already built, for tests that need several loads of
// the same tables.
class DistributionInitialize : public PartPopulation {
protected:
    // The clock serves the whole process, so the real one is put back before the base fixture
    // ends.
    void TearDown() override
    {
        win32::SetClock(nullptr);
        PartPopulation::TearDown();
    }

    // The part-model distribution with the engine's cost table and the given tables, on a fixed clock.
    void LoadForInitialize(const std::wstring& arguments, std::vector<kovo_testing::IdtTable> tables = {},
                           const std::string& sections = "")
    {
        // The application with its arguments comes first. The clock is set before the load and
        // before the log is opened, so each stamp that is written later reads as kStamp.
        UseCountingApp(arguments);
        // An empty cost table that does have its cost columns, so LoadTable finds what it reads
        // and the expected log can hold its lines.
        tables.push_back(TabTable("QVComponentCost", "Component_\tFileCostsIn4KB\tRegCosts\tNumFiles",
                                  "s72\tI4\tI4\tI4", "Component_", {}));
        auto clock = std::make_shared<win32::ManualClock>();
        SYSTEMTIME local{};
        local.wYear = 2026;
        local.wMonth = 3;
        local.wDay = 5;
        local.wHour = 9;
        local.wMinute = 3;
        local.wSecond = 7;
        clock->SetLocal(local);
        win32::SetClock(clock);
        Load(false, sections, "", {}, tables);
        // A fatal assertion ends only this helper, not the test that called it, which is why
        // callers check HasFailure again or rely on what follows.
        ASSERT_FALSE(HasFailure());
        // Many tests name no log file, and for them the log stays closed.
        if (!app_->GetCmdLine().GetLogFile().empty())
            app_->OpenLog();
    }

    // Runs the initialisation; the error text when it raises.
    std::string Initialize(ProgressRecord* progress = nullptr)
    {
        // Returns an empty string on success, so a test can compare with "" and a failed
        // comparison shows the error's text.
        try {
            if (progress) {
                // Set here because the callback needs the distribution to signal an abort.
                progress->distribution = distribution_.get();
                distribution_->Initialize(&ProgressRecord::Callback, progress);
            } else {
                // The callback is optional: a load without one passes null for both the function
                // and its context.
                distribution_->Initialize(nullptr, nullptr);
            }
        } catch (const std::exception& error) {
            return distribution_tests::Described(error);
        }
        return "";
    }

    // A fresh application, configuration and distribution over the packages the last load built.
    void Reload(const std::wstring& arguments)
    {
        // The distribution is built on a reference to the configuration, so it goes first, before
        // the application and configuration are replaced.
        distribution_.reset();
        UseCountingApp(arguments);
        try {
            // The order is fixed by what each call needs: the early phases, then the
            // configuration's contents, then a distribution built on them and attached, and last
            // its own population from the same configuration.
            EarlyPhases();
            config_->Populate();
            distribution_ = std::make_unique<CDistribution>(*config_);
            config_->AttachDistribution(distribution_.get());
            distribution_->PopulateFromIniInfo(*config_, nullptr, nullptr);
        } catch (const std::exception& error) {
            FAIL() << distribution_tests::Described(error);
        }
        app_->OpenLog();
    }

    std::string LogText(const std::wstring& path)
    {
        distribution_.reset();
        config_.reset();
        app_.reset();
        return kovo_testing::Utf16FileAsLatin1(Host(path));
    }
};

// The setup log (UTF-16, ASCII texts) and the installer's own lines (8-bit) that share one file, told apart byte by
// byte: a UTF-16 character of these logs is a byte followed by a zero, which the 8-bit text never holds.
struct SharedLogFile {
    // What the engine writes through its own log, with the UTF-16 characters reduced to single
    // bytes.
    std::string setupLog;
    // What the installer writes about the actions it runs.
    std::string installerLog;
};

// Skips the two-byte mark at the start. The bytes 'K', 0, 'A', 'c' give K to the setup log and
// move on by two; then A, followed by a byte that is not zero, goes to the installer's text and
// moves on by one. The last byte of the file has no follower and counts as the installer's.
SharedLogFile ReadSharedLogFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SharedLogFile log;
    for (size_t i = 2; i < bytes.size();) {
        if (i + 1 < bytes.size() && bytes[i] != 0 && bytes[i + 1] == 0) {
            log.setupLog += bytes[i];
            i += 2;
        } else {
            log.installerLog += bytes[i];
            i += 1;
        }
    }
    return log;
}

// The time that LoadForInitialize sets on its manual clock, in the log's form. The two have to
// change together.
const char kStamp[] = "Thu Mar 05 09:03:07 2026";

// A progress line as the log holds it: the words, a full stop, the stamp and a line break.
std::string ProgressLine(const std::string& words)
{
    return "KovoInstaller: ***Progress Info*** " + words + ". " + kStamp + "\r\n";
}

// The pair of lines around one step, with the lines that the step itself writes between them.
std::string StepLines(const std::string& step, const std::string& inside = "")
{
    return ProgressLine("Start: Calling method " + step) + inside + ProgressLine("End: Calling method " + step);
}

// The setup log of a whole silent load of PassingLoadTables with /log.
std::string ExpectedSilentLoadLog()
{
    // What RunCostingActions logs between its own two lines. The feature tree is populated after
    // ValidateProductID and before CostInitialize, and the cost table is loaded between
    // CostInitialize and FileCost.
    const std::string costing =
        ProgressLine("Start: Calling action ValidateProductID") + ProgressLine("End: Calling action ValidateProductID") +
        ProgressLine("At the beginning of the CDistribution::FeatureTreePopulate") +
        ProgressLine("Entering CFeatureTree::Populate") + ProgressLine("Entering CFeature::Populate for Main") +
        ProgressLine("Exiting CFeature::Populate for Main") +
        ProgressLine("Entering CFeatureTree::AddInstalledPartFeatures") +
        ProgressLine("Exiting CFeatureTree::AddInstalledPartFeatures") + ProgressLine("Exiting CFeatureTree::Populate") +
        ProgressLine("End: CDistribution::FeatureTreePopulate") + ProgressLine("Start: Calling action CostInitialize") +
        ProgressLine("End: Calling action CostInitialize") +
        ProgressLine("Start: CDistribution::QVComponentCostTable::LoadTable") +
        ProgressLine("End: CDistribution::QVComponentCostTable::LoadTable") +
        ProgressLine("Start: Calling action FileCost") + ProgressLine("End: Calling action FileCost") +
        ProgressLine("Start: Calling action CostFinalize") + ProgressLine("End: Calling action CostFinalize");
    // Built by hand because these headings have no full stop before the stamp, so ProgressLine
    // does not fit. Main is absent now and no action has been requested for it.
    const std::string featureStates = std::string("KovoInstaller: ***Start: Feature States***") + kStamp + "\r\n" +
                        "KovoInstaller: Main\r\n"
                        "KovoInstaller: \t\t\tCurrent State: Absent\r\n"
                        "KovoInstaller: \t\t\tAction State: Absent\r\n"
                        "KovoInstaller: ***End: Feature States***" + kStamp + "\r\n";
    // RunCostingActions is framed by Entering and Exiting lines where the other twelve steps have
    // Start and End. The feature states are written inside the last step.
    return ProgressLine("Entering CDistribution::Initialize") + StepLines("StartMSIService") +
           StepLines("SetPropertyValues") + StepLines("UpdateSystemWideLoggingInInitialization") +
           StepLines("ResolveCoreParts") + ProgressLine("Entering method RunCostingActions") + costing +
           ProgressLine("Exiting method RunCostingActions") + StepLines("ValidateQVPathDirAndSysFolderProps") +
           StepLines("ValidateFeatureTree") + StepLines("PopulateQvDependencyInfo") +
           StepLines("PopulateQvMissingSoftDependencyInfo") + StepLines("SetInitialInstallLevel") +
           StepLines("ResolveDependencies") + StepLines("FindBrokenDependencies") +
           StepLines("ProcessMiscellaneousTasks", featureStates) +
           ProgressLine("Exiting CDistribution::Initialize");
}

TEST_F(DistributionInitialize, SilentLoadRunsTheThirteenStepsWithTheirLogLines)
{
    LoadForInitialize(L"/q /log C:\\init.log", PassingLoadTables());
    ProgressRecord progress;
    EXPECT_EQ(Initialize(&progress), "");
    // 4 at the start, one 1 for each of the thirteen steps, then 3: fifteen calls in all.
    std::vector<int> expected = {4};
    expected.insert(expected.end(), 13, 1);
    expected.push_back(3);
    EXPECT_EQ(progress.kinds, expected);

    // The log has to be closed before it is read, so its users are ended here, the distribution
    // first.
    distribution_.reset();
    config_.reset();
    app_.reset();
    const SharedLogFile log = ReadSharedLogFile(Host(L"C:\\init.log"));
    EXPECT_EQ(log.setupLog, ExpectedSilentLoadLog());
    // Only the four costing actions run through the installer, so they alone leave lines of its
    // own. Each reports a return value of 0.
    EXPECT_EQ(log.installerLog, "Action start: ValidateProductID.\r\n"
                                "Action ended: ValidateProductID. Return value 0.\r\n"
                                "Action start: CostInitialize.\r\n"
                                "Action ended: CostInitialize. Return value 0.\r\n"
                                "Action start: FileCost.\r\n"
                                "Action ended: FileCost. Return value 0.\r\n"
                                "Action start: CostFinalize.\r\n"
                                "Action ended: CostFinalize. Return value 0.\r\n");
}

TEST_F(DistributionInitialize, ACancelWhileAStepRunsEndsTheLoadAfterThatStepWithoutItsEndLine)
{
    // In the order of the run, so entry k - 1 is the step after which pass k aborts.
    const char* const steps[] = {"StartMSIService",
                                 "SetPropertyValues",
                                 "UpdateSystemWideLoggingInInitialization",
                                 "ResolveCoreParts",
                                 "RunCostingActions",
                                 "ValidateQVPathDirAndSysFolderProps",
                                 "ValidateFeatureTree",
                                 "PopulateQvDependencyInfo",
                                 "PopulateQvMissingSoftDependencyInfo",
                                 "SetInitialInstallLevel",
                                 "ResolveDependencies",
                                 "FindBrokenDependencies",
                                 "ProcessMiscellaneousTasks"};
    // The complete log, of which the log of each aborted load has to be an exact beginning.
    const std::string whole = ExpectedSilentLoadLog();
    // Builds the packages once; each pass below only reloads them.
    LoadForInitialize(L"/q", PassingLoadTables());
    ASSERT_FALSE(HasFailure());
    for (int k = 1; k <= 13; ++k) {
        const std::string step = steps[k - 1];
        SCOPED_TRACE(step);
        // A log file for each pass, so that no pass reads the lines of an earlier one.
        const std::wstring logFile = L"C:\\cancel" + std::to_wstring(k) + L".log";
        Reload(L"/q /log " + logFile);
        ASSERT_FALSE(HasFailure());
        ProgressRecord progress;
        progress.abortAfterStep = k;
        // Set by hand because this test calls the distribution directly: the Initialize helper
        // would turn the exception into text, and its type and arguments are what is checked here.
        progress.distribution = distribution_.get();
        try {
            distribution_->Initialize(&ProgressRecord::Callback, &progress);
            // Not fatal, so the remaining steps are still tried when one pass fails to abort.
            ADD_FAILURE() << "no abort";
        } catch (const OperationAborted& error) {
            EXPECT_EQ(error.GetArgument<1>().value, L"CDistribution::Initialize");
            EXPECT_STREQ(error.GetDetails(), L"Initialization aborted.");
        }
        // The step that was running when the abort came still reports itself as finished, so k
        // calls of kind 1 are expected, and no closing 3.
        std::vector<int> kinds = {4};
        kinds.insert(kinds.end(), k, 1);
        EXPECT_EQ(progress.kinds, kinds);
        distribution_.reset();
        config_.reset();
        app_.reset();
        // RunCostingActions closes with an Exiting line, the other steps with an End line.
        const std::string endLine =
            ProgressLine((step == "RunCostingActions" ? "Exiting method " : "End: Calling method ") + step);
        const size_t end = whole.find(endLine);
        ASSERT_NE(end, std::string::npos);
        // Keeps everything before the end line of step k. For k = 1 that is the Entering line of
        // Initialize and the Start line of StartMSIService; for later steps it includes the lines
        // written inside the step.
        EXPECT_EQ(ReadSharedLogFile(Host(logFile)).setupLog, whole.substr(0, end));
    }
}

// The dependency tables of PassingLoadTables with the given QVDependency rows ("Dependency_\tFeature_\tCondition"),
// a part dependency on a product the distribution does not carry, one on a subset part B does not define, and the
// features Main and Ghost (not in the Feature table) of part A.
std::vector<kovo_testing::IdtTable> DependencyTables(const std::vector<std::string>& dependencies)
{
    // Entries 1, 2 and 3 are QVFeatureProduct, QVDependency and QVPartDependency. The core part
    // claim in entry 0 and the soft dependency in entry 4 stay as they are, so a change of order
    // in PassingLoadTables would replace the wrong table here.
    std::vector<kovo_testing::IdtTable> tables = PassingLoadTables();
    tables[1] = TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "Feature_",
                         {"Main\t" + Code(pm::kCodeA), "Ghost\t" + Code(pm::kCodeA)});
    tables[2] = TabTable("QVDependency", "Dependency_\tFeature_\tCondition", "s72\ts38\tS255", "Dependency_\tFeature_",
                         dependencies);
    tables[3] = TabTable(
        "QVPartDependency", "Dependency\tUpgradeCode\tQVFeatureSubset\tVersionMin\tVersionMax\tLanguages\tAttributes",
        "s72\ts38\tS72\tS20\tS20\tS255\tI4", "Dependency",
        {"NeedB\t" + Code(pm::kUpgradeB) + "\t\t1.0.0.0\t2.0.0.0\t\t256",
         "NeedX\t{90000000-0000-4000-8000-00000000000A}\t\t1.0.0.0\t2.0.0.0\t1033\t1280",
         "Need'Q\t{90000000-0000-4000-8000-00000000000B}\t\t\t\t\t0",
         "NeedBSub\t" + Code(pm::kUpgradeB) + "\tExtras\t1.0.0.0\t\t1031,1033\t256"});
    return tables;
}

// Runs the load and returns the report that the error carries as its argument. Another error or a
// success comes back as a different text, so a comparison fails with a readable reason.
std::wstring InvalidDependenciesReport(CDistribution& distribution)
{
    try {
        distribution.Initialize(nullptr, nullptr);
    } catch (const InvalidDependencies& error) {
        return error.GetArgument<1>().value;
    } catch (const std::exception& error) {
        return L"unexpected: " + part_population::Wide(distribution_tests::Described(error).c_str());
    }
    return L"no error";
}

TEST_F(DistributionInitialize, EveryDependencyNothingSatisfiesIsReportedOnceNumbered)
{
    // NeedB of Main is satisfied by part B. MERGEDPROP is set, so NeedX counts and Need'Q does
    // not. Ghost's row is at fault for its feature, although its dependency is the same NeedB that
    // Main has satisfied.
    const std::vector<std::string> rows = {"NeedB\tMain\t", "NeedX\tMain\tMERGEDPROP", "NeedB\tGhost\t",
                                           "NeedBSub\tMain\t", "Need'Q\tMain\tNOT MERGEDPROP"};
    const std::wstring codeA = part_population::Wide(pm::kCodeA);
    const std::wstring codeB = part_population::Wide(pm::kCodeB);
    // Each expected entry begins with its full stop, because its number depends on the case: Ghost
    // is third in the first report and second in the other.
    const std::wstring ghost = L". Feature Ghost listed in QVDependency table,\n    but not in Feature table of Part A\n(" +
                               codeA + L")\n\n";
    const std::wstring subset = L". FeatureSubset Extras in Part B (" + codeB + L")\n    requested by Part A (" + codeA +
                                L") but is not defined.\n\n";
    const std::wstring missing = L". Product Part A (" + codeA +
                                 L") depends on\n    product with upgrade code {90000000-0000-4000-8000-00000000000A},\n"
                                 L"    version [1.0.0.0,2.0.0.0), language not in {1033}\n    which is not in the "
                                 L"distribution.\n\n";
    // The report does not follow the list above: the missing product and the missing subset come
    // before Ghost, although Ghost's row stands ahead of NeedBSub. When a spec file is generated,
    // NeedX and Need'Q drop out because both have a condition, and the numbering closes up.
    const struct {
        const wchar_t* arguments;
        std::wstring report;
    } cases[] = {
        {L"/q", L"1" + missing + L"2" + subset + L"3" + ghost},
        // Spec-file generation judges only the rows without a condition.
        {L"/q /generatespecfile C:\\out.spec", L"1" + subset + L"2" + ghost},
    };
    LoadForInitialize(L"/q", DependencyTables(rows));
    ASSERT_FALSE(HasFailure());
    for (const auto& c : cases) {
        SCOPED_TRACE(distribution_tests::Narrow(c.arguments));
        // The cases differ only in their arguments, so each gets a new application and
        // distribution over the same packages.
        Reload(c.arguments);
        ASSERT_NE(distribution_, nullptr);
        EXPECT_EQ(InvalidDependenciesReport(*distribution_), c.report);
    }
}

TEST_F(DistributionInitialize, AnUndefinedSubsetMemberStopsTheDistributionBeforeAnyRow)
{
    // NeedX alone would already be a fault, as its product is not in the distribution. The report
    // expected below does not mention it, which shows that the subsets are checked first and end
    // the load.
    std::vector<kovo_testing::IdtTable> tables = DependencyTables({"NeedX\tMain\t"});
    tables.push_back(TabTable("QVFeatureSubsetProduct", "FeatureSubset\tSubsetName\tProductCode", "s72\ts72\ts38",
                              "FeatureSubset", {"ToolsA\tTools\t" + Code(pm::kCodeA)}));
    // ToolsA is the key that joins the two subset tables, while the report uses the subset's name,
    // Tools. Its member Main exists and is not reported; No'where does not exist.
    tables.push_back(TabTable("QVFeatureSubsetFeature", "FeatureSubset_\tFeature_", "s72\ts38",
                              "FeatureSubset_\tFeature_", {"ToolsA\tMain", "ToolsA\tNo'where"}));
    LoadForInitialize(L"/q", tables);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(InvalidDependenciesReport(*distribution_),
              L"1. In product \"Part A\" feature \"No'where\" is referenced in subset \"Tools\"\n    but is not defined "
              L"in the feature table.\n\n");
}

TEST_F(DistributionInitialize, ResolvedRowsReachTheirFeatureAndThePartsSubset)
{
    LoadForInitialize(L"/q /level 4", PassingLoadTables());
    ASSERT_EQ(Initialize(), "");
    ASSERT_EQ(distribution_->GetDependencyRows().size(), 1u);
    const CQvDependencyRow& row = distribution_->GetDependencyRows()[0];
    EXPECT_EQ(row.feature, L"Main");
    // The row's part is the one that owns the feature and has the need, part A, and not part B,
    // which satisfies it.
    EXPECT_EQ(row.part, &Part(pm::kCodeA));
    // Nothing on the machine provides Viewer, so its row is kept in the list of missing soft
    // dependencies.
    ASSERT_EQ(distribution_->GetMissingSoftDependencies().size(), 1u);
    EXPECT_EQ(distribution_->GetMissingSoftDependencies()[0].dependencyName, L"Viewer");
    EXPECT_EQ(distribution_->GetBrokenDependencyCount(), 0u);
    std::wstring level;
    distribution_->GetProperty(L"INSTALLLEVEL", level);
    // The level from the command line survives the costing and resolution steps.
    EXPECT_EQ(level, L"4");
    EXPECT_TRUE(distribution_->IsInstallLevelApplied()) << "resolution applies the level again";
}

// Installed products that depend on part A's installed version 1.0: D1 up to 2.0 (broken by part A 2.0), D2 up to
// 3.0 (met by the whole part), D3 like D1 with its feature only advertised, and Part A Japanese, which part A
// replaces itself.
const wchar_t kD1[] = L"{DD000000-0000-4000-8000-0000000000D1}";
const wchar_t kD2[] = L"{DD000000-0000-4000-8000-0000000000D2}";
const wchar_t kD3[] = L"{DD000000-0000-4000-8000-0000000000D3}";
const wchar_t kJapanese[] = L"{A0000000-0000-4000-8000-0000000000A2}";
// Shared by the installed version 1.0 of part A, by the Japanese product and by the targets of the
// dependents.
const wchar_t kUpgradeA[] = L"{A0000000-0000-4000-8000-00000000AAAA}";
const QVDependencyCatalogueTarget kUpTo2 = {kUpgradeA, L"1.0.0.0", L"2.0.0.0", L"", L"Needs'A", L"", 0x100, L"1"};
const QVDependencyCatalogueTarget kUpTo3 = {kUpgradeA, L"1.0.0.0", L"3.0.0.0", L"", L"Needs'A", L"", 0x100, L"1"};
// The lists of targets, like the list of rows below, have no count and end with a null pointer.
const QVDependencyCatalogueTarget* const kUpTo2Targets[] = {&kUpTo2, nullptr};
const QVDependencyCatalogueTarget* const kUpTo3Targets[] = {&kUpTo3, nullptr};
const QVDependencyCatalogueRow kRowD1 = {kD1, L"{DD000000-0000-4000-8000-00000000D1D1}", L"1.0", L"1033", kUpTo2Targets};
const QVDependencyCatalogueRow kRowD2 = {kD2, L"{DD000000-0000-4000-8000-00000000D2D2}", L"1.0", L"1033", kUpTo3Targets};
const QVDependencyCatalogueRow kRowD3 = {kD3, L"{DD000000-0000-4000-8000-00000000D3D3}", L"1.0", L"1033", kUpTo2Targets};
// It carries part A's own upgrade code with another language, 1041. Its need is as broken as that
// of D1, and only its replacement by part A keeps it out of the result.
const QVDependencyCatalogueRow kRowJapanese = {kJapanese, kUpgradeA, L"2.0.0.0", L"1041", kUpTo2Targets};
const QVDependencyCatalogueRow* const kInstalledDependents[] = {&kRowD1, &kRowD2, &kRowD3, &kRowJapanese, nullptr};

// Puts products on the machine that need part A, together with a catalogue that says what they
// need.
class BrokenDependents : public DistributionInitialize {
protected:
    void TearDown() override
    {
        // The catalogue and the list serve the whole process. Both are dropped here, so that the
        // next test does not find these dependents.
        QVDependentList::SetCatalogue(nullptr);
        delete QVDependentList::Instance();
        DistributionInitialize::TearDown();
    }

    // The feature has the name that the catalogue's targets give, Needs'A. Its state decides
    // whether the product's dependency counts, so the caller chooses it.
    static void Installed(const wchar_t* code, const wchar_t* name, int featureState)
    {
        msi_service::ProductEntry product;
        product.productCode = code;
        product.upgradeCode = std::wstring(code).substr(0, 30) + L"D0D0}";
        product.version = L"1.0";
        product.language = 1033;
        product.state = 5;
        product.name = name;
        msi_service::ProductStore::PutProduct(product);
        msi_service::ProductStore::PutFeature(code, {L"Needs'A", L"", featureState});
    }
};

TEST_F(BrokenDependents, OnlyAnInstalledDependentThePartNoLongerSatisfiesIsBroken)
{
    LoadForInitialize(L"/q", PassingLoadTables());
    ASSERT_FALSE(HasFailure());
    Installed(kD1, L"Dependent One", INSTALLSTATE_LOCAL);
    Installed(kD2, L"Dependent Two", INSTALLSTATE_LOCAL);
    Installed(kD3, L"Dependent Three", INSTALLSTATE_ADVERTISED);
    msi_service::ProductStore::PutFeature(kJapanese, {L"Needs'A", L"", INSTALLSTATE_LOCAL});
    QVPartList::Instance()->AddFromValues(part_population::Wide(pm::kCodeA).c_str(), L"", L"1033", L"Part A 1.0",
                                          L"1.0.0.0", kUpgradeA);
    // The catalogue is set first and the old list deleted after it, so the list made next reads
    // the new rows. Both have to happen before Initialize, whose twelfth step looks for broken
    // dependents.
    QVDependentList::SetCatalogue(kInstalledDependents);
    delete QVDependentList::Instance();
    ASSERT_EQ(Initialize(), "");

    // Of the four candidates only D1 is left: D2 accepts version 2.0, D3 has its feature only
    // advertised, and the Japanese product goes away with the replacement.
    ASSERT_EQ(distribution_->GetBrokenDependencyCount(), 1u);
    CBrokenDependency* broken = distribution_->GetBrokenDependency(0);
    // The record belongs to the part that breaks the dependency, and its targets are the products
    // that suffer from it.
    EXPECT_EQ(broken->GetPart(), &Part(pm::kCodeA));
    ASSERT_EQ(broken->GetTargetCount(), 1u);
    EXPECT_STREQ(broken->GetTarget(0)->GetProductCode(), kD1);
    EXPECT_EQ(broken->GetTargetPartCount(0), 0u) << "no part of the distribution replaces Dependent One";
    CFeature* main = distribution_->FindFeature(L"Main");
    ASSERT_EQ(main->GetBrokenDependencyCount(), 1u);
    // The feature points at the distribution's own record and not at a copy.
    EXPECT_EQ(main->brokenDependencies[0], broken);
    // The distribution's lookup is its tree's.
    try {
        // An unknown name raises an error instead of giving null, so the result of a successful
        // lookup, like main above, needs no check.
        distribution_->FindFeature(L"NoSuchFeature");
        FAIL() << "an unknown key";
    } catch (const ObjectNotFound& error) {
        EXPECT_EQ(error.GetArgument<2>().value, L"Key");
        EXPECT_STREQ(error.GetDetails(), L"In call to CFeatureTree::FindFeature");
    }
}

// Records what the initialisation tells the application at its end, and answers whether page 14 would show.
class RecordingApp : public part_population::CountingApp {
public:
    // Writes the question down as text, for example "14 any" for page 14 with only the first flag
    // set. The answer is the same for whatever page is asked.
    bool ShouldShowDialog(int page, bool anyMode, bool ignoreSpecFile) override
    {
        pageQuestions.push_back(std::to_wstring(page) + (anyMode ? L" any" : L"") + (ignoreSpecFile ? L" ignore" : L""));
        return showFastStartup;
    }
    // Keeps the end time that the initialisation hands over.
    void SetSystemWideLogInitializationEnd(const wchar_t* stamp) override { initializationEnd = stamp; }

    bool showFastStartup = true;
    std::vector<std::wstring> pageQuestions;
    std::wstring initializationEnd;
};

TEST_F(DistributionInitialize, TheEndConfiguresFastStartupFromThePageAndStampsTheSummaryLog)
{
    // The page decides whether the dialog is enabled, and the configuration decides the default of
    // its check box. Without a section the box is checked, and the last case shows that a hidden
    // page does not change the configured default.
    const struct {
        bool pageShown;
        const char* section;
        bool defaultChecked;
    } cases[] = {
        {true, "", true},
        {true, "[WinFastStartupDialog]\nCheckboxDefaultState=0\n", false},
        {false, "[WinFastStartupDialog]\nCheckboxDefaultState=1\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        // This first load serves to build the packages and the configuration file; its
        // application, configuration and distribution are replaced below.
        LoadForInitialize(L"/q", PassingLoadTables(),
                          std::string("[Installation Types]\nTypical\n[Typical]\nLevel=3\n") + c.section);
        // A fresh application of the recording kind over the same configuration and distribution.
        distribution_.reset();
        // The configuration and application are exchanged together, after the distribution that
        // uses them is gone.
        config_.reset();
        app_.reset();
        win32::SetProcessCommandLine(L"setup.exe /q");
        auto app = std::make_unique<RecordingApp>();
        // Taken before the move, since app is empty afterwards. app_ keeps the object alive until
        // the next pass.
        RecordingApp* recording = app.get();
        recording->showFastStartup = c.pageShown;
        app_ = std::move(app);
        app_->ParseCommandLine(app_->GetCmdLine());
        config_ = std::make_unique<CConfigInfo>();
        // An empty text means that no phase reported a problem. The distribution is built only
        // after that.
        ASSERT_EQ(ProblemsOf([this] {
                      EarlyPhases();
                      config_->PopulateStartupInfo();
                      config_->Populate();
                  }),
                  L"");
        distribution_ = std::make_unique<CDistribution>(*config_);
        config_->AttachDistribution(distribution_.get());
        distribution_->PopulateFromIniInfo(*config_, nullptr, nullptr);

        ASSERT_EQ(Initialize(), "");
        const KovoToolbox::KovoWinFastStartup& fastStartup = distribution_->GetWinFastStartup();
        EXPECT_TRUE(fastStartup.IsConfigured());
        EXPECT_EQ(fastStartup.IsDialogEnabled(), c.pageShown);
        EXPECT_EQ(fastStartup.GetDefaultChecked(), c.defaultChecked);
        EXPECT_FALSE(fastStartup.IsRunningInSuite());
        ASSERT_FALSE(recording->pageQuestions.empty());
        // Other pages may be asked about earlier, so only the last question is checked. It has no
        // " ignore" at its end.
        EXPECT_EQ(recording->pageQuestions.back(), L"14 any") << "the spec file counts";
        // The stamp is handed over although this command line names no log file.
        EXPECT_EQ(recording->initializationEnd, part_population::Wide(kStamp));
    }
}

TEST_F(DistributionInitialize, SpecFileGenerationRecordsTheFeatureDefaultsAtStepTen)
{
    // Both cases use the same level, so the difference in the recorded state can only come from
    // /generatespecfile.
    const struct {
        const wchar_t* arguments;
        const wchar_t* level;
        int recorded;
    } cases[] = {
        {L"/q /level 9", L"9", 0},
        {L"/q /level 9 /generatespecfile C:\\out.spec", L"9", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(distribution_tests::Narrow(c.arguments));
        LoadForInitialize(c.arguments, PassingLoadTables());
        ASSERT_EQ(Initialize(), "");
        std::wstring level;
        distribution_->GetProperty(L"INSTALLLEVEL", level);
        EXPECT_EQ(level, c.level) << "costing leaves the command line's level";
        // Without spec-file generation the state stays at 0. With it, the tenth step,
        // SetInitialInstallLevel, leaves the feature's default here.
        EXPECT_EQ(distribution_->FindFeature(L"Main")->specFileOutputState, c.recorded);
    }
}

}  // namespace
