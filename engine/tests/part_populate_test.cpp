// Parts populated by the distribution from a merged package that msibuild filled with the QV tables, against a
// product store seeded around them: every field compared whole, with and without QVComponentCost and the
// notification library; core-part claims; the baseline provider; and the errors that end the load.
#include "part_population_fixture.h"

#include "app/InstallerErrors.h"
#include "feature/Feature.h"
#include "feature/FeatureSubset.h"
#include "platform/win32/machine_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace {

using namespace part_population;

// Shared tail of Part A's description, from its related products to its cache line, in the order
// DescribePart writes them. Component costs do not change these lines, so the runs with and
// without costs both use it. The file lines stay out because their attributes differ between the
// two runs. A new line or field in DescribePart has to be added here as well.
const std::wstring kRelatedOfA =
    L"related Part A 1.0 {A0000000-0000-4000-8000-0000000000A1} 1.0.0.0 1033 {A0000000-0000-4000-8000-00000000A010} exclusive\n"
    L"related Part A Japanese {A0000000-0000-4000-8000-0000000000A2} 2.0.0.0 1041 {A0000000-0000-4000-8000-00000000A020}\n"
    L"related Part A old registration {A0000000-0000-4000-8000-0000000000A4} 1.2.3.0 1033 "
    L"{A0000000-0000-4000-8000-00000000A040} exclusive\n"
    L"removing {E0000000-0000-4000-8000-00000000E010}\n"
    L"installed=-1 older=5 status=2330 recorded=2\n"
    L"lists {B0000000-0000-4000-8000-0000000000B1} {00000000-0000-4000-8000-000000000000}\n"
    L"cache=Cache\\PartA climb=..\\..\\.. attributes=110\n";

// Loads with the cost table and compares the whole description of each of the three parts, so a
// field that picks up a wrong value shows up even if nobody thought to check it by name.
TEST_F(PartPopulation, EveryPartWithComponentCosts)
{
    Load(true);
    // An assertion rather than an expectation, because Part() dereferences whatever the lookup
    // returns and the comparisons below need all three parts.
    ASSERT_EQ(3u, distribution_->GetPartCount());
    // Having QVComponentCost in the package switches the distribution away from the installer's
    // own costing.
    EXPECT_FALSE(distribution_->IsUsingInstallerCosting());
    // Rollback cost 12 and file count 34 come from the cost columns of the summary row; without
    // the cost table both read 0. The update fields stay empty here because the ini has no
    // PhoneHome section.
    EXPECT_EQ(L"Part A code={A0000000-0000-4000-8000-0000000000A1} id=PartA upgrade={A0000000-0000-4000-8000-00000000AAAA} "
              L"package={A0000000-0000-4000-8000-00000000A0A0} size=4096 rollback=12 files=34 version=2.0.0.0 "
              L"language=1033 update=,\n"
              L"visible=1 ownInstaller=0 skipDependency=0 volumes=DISK1;\n" +
                  kRelatedOfA +
                  L"file bin\\a.exe 100 1\n"
                  L"file doc\\a.txt 20 0\n",
              DescribePart(Part(pm::kCodeA)));
    // Part B has no related products, list, cache name or files, so the optional lines drop out
    // and the cache line shows empty values. Its two volume labels show the separator after each
    // label.
    EXPECT_EQ(L"Part B code={B0000000-0000-4000-8000-0000000000B1} id=PartB upgrade={B0000000-0000-4000-8000-00000000BBBB} "
              L"package={B0000000-0000-4000-8000-00000000B0B0} size=2048 rollback=0 files=0 version=1.5.0.0 "
              L"language=1031 update=,\n"
              L"visible=0 ownInstaller=1 skipDependency=1 volumes=DISK2;DISK3;\n"
              L"installed=-1 older=-1 status=0000 recorded=0\n"
              L"cache= climb= attributes=000\n",
              DescribePart(Part(pm::kCodeB)));
    // The apostrophe in the id Part'C has to survive the lookups keyed by product id: the cache
    // name and attributes below are found through it. Part C lists Part B just as Part A does,
    // which sets up the double claim tested further down.
    EXPECT_EQ(L"Part C code={C0000000-0000-4000-8000-0000000000C1} id=Part'C upgrade={C0000000-0000-4000-8000-00000000CCCC} "
              L"package={C0000000-0000-4000-8000-00000000C0C0} size=1024 rollback=5 files=6 version=3.0.0.0 "
              L"language=0 update=,\n"
              L"visible=1 ownInstaller=0 skipDependency=0 volumes=\n"
              L"installed=-1 older=-1 status=0000 recorded=0\n"
              L"lists {B0000000-0000-4000-8000-0000000000B1}\n"
              L"cache=Cache\\PartC climb= attributes=001\n",
              DescribePart(Part(pm::kCodeC)))
        << "cache attribute bit 2: no part files, although QVPartFile has a row for Part'C";
}

TEST_F(PartPopulation, WithoutComponentCostsTheUpdateColumnsAreSelectedButLeftEmpty)
{
    // The PhoneHome section asks for the update values, but the package is built without the cost
    // table. The update fields are still expected to be empty, so the section alone does not fill
    // them.
    Load(false, "[PhoneHome]\r\nLibPath=nudge\r\n");
    EXPECT_TRUE(distribution_->IsUsingInstallerCosting());
    // Compared with the run that has costs, rollback and files drop from 12 and 34 to 0, and
    // bin\a.exe shows attributes 0 instead of 1. Everything else, including the related products,
    // is the same.
    EXPECT_EQ(L"Part A code={A0000000-0000-4000-8000-0000000000A1} id=PartA upgrade={A0000000-0000-4000-8000-00000000AAAA} "
              L"package={A0000000-0000-4000-8000-00000000A0A0} size=4096 rollback=0 files=0 version=2.0.0.0 "
              L"language=1033 update=,\n"
              L"visible=1 ownInstaller=0 skipDependency=0 volumes=DISK1;\n" +
                  kRelatedOfA +
                  L"file bin\\a.exe 100 0\n"
                  L"file doc\\a.txt 20 0\n",
              DescribePart(Part(pm::kCodeA)))
        << "four QVPartFile columns: the files are read without their attributes";
}

// The update code and version are filled when both conditions hold, the cost table in the package
// and the PhoneHome section in the ini. The two tests above each leave one of them out.
TEST_F(PartPopulation, CostsAndUpdateColumnsTogether)
{
    Load(true, "[PhoneHome]\r\nLibPath=nudge\r\n");
    const CPart& a = Part(pm::kCodeA);
    // The costs are checked again because the same summary row now also supplies the update
    // columns; a shift in column positions would put wrong values here.
    EXPECT_EQ(12, a.rollbackCost);
    EXPECT_EQ(34, a.fileCount);
    EXPECT_EQ(Wide("{A0000000-0000-4000-8000-0000000000F1}"), a.updateProductCode);
    EXPECT_EQ(L"2.0.1.0", a.updateProductVersion);
}

// Parts A and C both list B's product code. Resolution has to give B one owner and still report
// that two parts wanted it.
TEST_F(PartPopulation, CorePartsClaimTheirPartsAndReportTwoClaimants)
{
    Load(true);
    CPart& a = Part(pm::kCodeA);
    CPart& b = Part(pm::kCodeB);
    CPart& c = Part(pm::kCodeC);
    std::vector<std::wstring> claims;
    // Each part resolves itself against the whole distribution, in distribution order, and all of
    // them append to the same list of claims. The order matters because the first claimant becomes
    // the owner.
    for (size_t i = 0; i < distribution_->GetPartCount(); ++i)
        distribution_->GetPart(i)->ResolveCorePart(distribution_.get(), claims);

    // A part that lists others is its own core part. A also lists a code that none of the three
    // parts has; the single entry expected in claims shows that such a code is passed over without
    // a message.
    EXPECT_EQ(&a, a.corePart);
    EXPECT_EQ(&a, b.corePart) << "the first claim wins";
    // C lost its claim on B but is still its own core part, with nothing owned.
    EXPECT_EQ(&c, c.corePart);
    EXPECT_EQ(std::vector<CPart*>{&b}, a.ownedParts);
    EXPECT_TRUE(c.ownedParts.empty());
    EXPECT_EQ(nullptr, a.partProductCodes) << "the list is dropped after resolution";
    // The claimants are reported in the order of their addresses, which depends on where the parts
    // were allocated. The expected text is therefore built for whichever order applies; std::less
    // gives a defined order for unrelated pointers, which a plain comparison does not promise.
    const bool aFirst = std::less<CPart*>()(&a, &c);
    const std::wstring lineA = L"   Part A " + Wide(pm::kCodeA) + L"\n";
    const std::wstring lineC = L"   Part C " + Wide(pm::kCodeC) + L"\n";
    // One text for the claimed part, with a line for each claimant below it. Both claimants are
    // named, including A, whose claim was accepted.
    EXPECT_EQ(std::vector<std::wstring>{L"Part B " + Wide(pm::kCodeB) + L"\nis claimed by the following core parts:\n" +
                                        (aFirst ? lineA + lineC : lineC + lineA)},
              claims);
}

TEST_F(PartPopulation, BaselineProviderReadsTheRowOfItsVersion)
{
    Load(true);
    // The baseline part is populated on its own and is not one of the distribution's three parts.
    CPart baseline;
    auto* entry = Provider(L"Baseline");
    ASSERT_NE(nullptr, entry);
    // The rows come from the merged database that the distribution's session already has open.
    MsiSmartPtr<MsiDatabase> merged = distribution_->GetSession()->GetActiveDatabase();
    ASSERT_TRUE(baseline.PopulateZebBaseProviderPart(*merged, distribution_.get(), entry));
    // A baseline part gets its name, codes, version, language and volume label, while id, sizes,
    // costs and cache settings keep their empty values. The related-product lines are absent too.
    EXPECT_EQ(L"Baseline 8 code={F0000000-0000-4000-8000-0000000000F8} id= upgrade={F0000000-0000-4000-8000-00000000FFFF} "
              L"package={F0000000-0000-4000-8000-00000000F8F8} size=0 rollback=0 files=0 version=8.0.0.0 language=9 "
              L"update=,\n"
              L"visible=1 ownInstaller=0 skipDependency=0 volumes=BASE8;\n"
              L"installed=-1 older=-1 status=0000 recorded=0\n"
              L"cache= climb= attributes=000\n",
              DescribePart(baseline));
}

// Each case makes population fail in its own way and checks the same four effects: one message
// box, one cancellation, and an exception that carries both the text and the name of the
// operation.
TEST_F(PartPopulation, ErrorsThatEndTheLoad)
{
    // This has to come before Load: it replaces the application and creates a new, empty
    // configuration, which Load then populates.
    UseCountingApp(L"");
    Load(true);
    CaptureBoxes();
    MsiSmartPtr<MsiDatabase> merged = distribution_->GetSession()->GetActiveDatabase();
    // A bare package without a builder version property or any QV tables. It serves two cases, as
    // the product of an old build tool and as a package without the baseline table.
    const auto old = kovo_testing::BuildPackage(folder_, "old.msi");
    MsiSmartPtr<MsiDatabase> oldPackage = MsiDatabase::Open(folder_.WindowsPath("old.msi").c_str());
    // The expected box includes its caption, as CaptureBoxes records it. The operation is the name
    // the exception reports, which need not be the method the case calls.
    struct Case {
        const char* what;
        std::function<void(CDistribution&)> populate;
        std::wstring box;
        std::wstring operation;
    };
    // The lambdas capture the test's locals by reference, which holds because they run in the loop
    // below while those locals are alive.
    const Case cases[] = {
        {"old build tool",
         [&](CDistribution& distribution) {
             CPart part;
             part.Populate(*oldPackage, &distribution, config_->GetPartInfo(0));
         },
         L"Distribution Error: Initialization aborted. The distribution was created with an old QVUniquifier version, "
         L"and is not compatible with this version of KovoInstaller.",
         L"CPart::Populate"},
        {"no baseline table",
         [&](CDistribution& distribution) {
             // The failure is reported under CDistribution::PopulateProductInstallInfo, although
             // the case calls PopulateZebBaseProviderPart. The expected operation has to keep that
             // name.
             CPart part;
             part.PopulateZebBaseProviderPart(*oldPackage, &distribution, Provider(L"Baseline"));
         },
         L"Distribution Error: Installation aborted. This distribution was built with an old version of KovoBuilder, "
         L"and it is not compatible with this version of the KovoInstaller (missing Zeb Baseline Summary table).",
         L"CDistribution::PopulateProductInstallInfo"},
        {"baseline code with quotes finds no row",
         [&](CDistribution& distribution) {
             // Uses the merged package, which does have the baseline table, so the lookup itself
             // is what fails. Pasted into the query text, the quotes in this code would turn the
             // condition into one that is true for every row; the expected error shows that the
             // code is compared as a plain value.
             CPart part;
             part.PopulateZebBaseProviderPart(*merged, &distribution, Provider(L"Baseline Quote"));
         },
         L"Distribution Error: Installation aborted. Baseline provider section in setup.ini file contains incorrect "
         L"information about provider with UpgradeCode {F' OR '1'='1}",
         L"CPart::PopulateZebBaseProviderPart"},
        {"baseline code with percent signs kept in the details",
         [&](CDistribution& distribution) {
             // In FormatMessage syntax %1 is an insert and %0 ends the text. The code must appear
             // in the details exactly as it stands, so it must not be taken as part of a format.
             CPart part;
             part.PopulateZebBaseProviderPart(*merged, &distribution, Provider(L"Baseline Percent"));
         },
         L"Distribution Error: Installation aborted. Baseline provider section in setup.ini file contains incorrect "
         L"information about provider with UpgradeCode {F%1%0}",
         L"CPart::PopulateZebBaseProviderPart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Boxes from the previous case would otherwise be compared with this case's single
        // expected box.
        boxes_.clear();
        // The counter runs on through all cases, so each case compares with the value before it
        // instead of resetting it.
        const int cancelled = counting_->cancellations;
        // A new distribution for each case, so that a failed population leaves nothing behind for
        // the next one.
        CDistribution fresh(*config_);
        try {
            c.populate(fresh);
            // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
            ADD_FAILURE() << "no error";
        } catch (const OperationAborted& error) {
            // The message is the same for every case; what went wrong is in the details, which
            // repeat the box text without its caption.
            EXPECT_EQ(L"Fatal Error. Operation aborted.", std::wstring(error.GetMessage()));
            EXPECT_EQ(c.box.substr(std::wstring(L"Distribution Error: ").size()), std::wstring(error.GetDetails()));
            // Argument 1 of the exception carries the operation name.
            EXPECT_EQ(c.operation, error.GetArgument<1>().value);
        }
        // Comparing the whole vector also proves that there was just one box, not a second one
        // from a caller further up.
        EXPECT_EQ(std::vector<std::wstring>{c.box}, boxes_);
        EXPECT_EQ(cancelled + 1, counting_->cancellations);
    }
}

// The same old package as in the test above, in a silent run: the load still ends and still
// cancels, but shows no box. The text that goes to the log is checked in
// PopulationSilentBoxAndForcedFeaturesAreLogged.
TEST_F(PartPopulation, SilentRunLogsTheBoxInstead)
{
    UseCountingApp(L"/q");
    Load(true);
    // The handler is installed even though no box is expected, so that a box shown by mistake is
    // recorded and fails the check below.
    CaptureBoxes();
    CPart part;
    const auto old = kovo_testing::BuildPackage(folder_, "old.msi");
    MsiSmartPtr<MsiDatabase> oldPackage = MsiDatabase::Open(folder_.WindowsPath("old.msi").c_str());
    CDistribution fresh(*config_);
    EXPECT_THROW(part.Populate(*oldPackage, &fresh, config_->GetPartInfo(0)), OperationAborted);
    EXPECT_TRUE(boxes_.empty()) << "nobody would answer a box";
    // An absolute count works here, because the counting application is new in this test and the
    // successful load must not have cancelled anything either.
    EXPECT_EQ(1, counting_->cancellations);
}

TEST_F(PartPopulation, UnreadableSummaryRowNamesTheCostTable)
{
    Load(true);
    const auto broken = kovo_testing::BuildPackage(folder_, "broken.msi");
    // The bare old.msi has neither this property nor the tables below and is turned away as an old
    // build. With them, Populate gets as far as querying the summary row.
    kovo_testing::AddProperties(broken, {{"OrlaBuilderVersion", "5.2.0"}});
    // QVComponentCost is there, but the summary table lacks its cost columns.
    kovo_testing::ImportTables(
        broken, {{"QVComponentCost", {"Component_"}, {"s72"}, {"Component_"}, {{"C_F1"}}},
                 {"QVSummaryProduct",
                  {"ProductCode", "PackageCode", "ProductLanguage", "ProductVersion", "ProductName", "UpgradeCode",
                   "Uniquifier", "MSISize"},
                  {"s38", "s38", "s255", "s72", "s255", "s38", "S72", "i4"},
                  {"ProductCode"},
                  {{pm::kCodeA, "{0}", "Intel;1033", "1.0", "A", pm::kUpgradeA, "", "1"}}}});
    MsiSmartPtr<MsiDatabase> package = MsiDatabase::Open(folder_.WindowsPath("broken.msi").c_str());
    CDistribution fresh(*config_);
    CPart part;
    try {
        part.Populate(*package, &fresh, config_->GetPartInfo(0));
        // There is a single case here, so FAIL may leave the test. An exception of another type is
        // not caught and fails the test as well.
        FAIL() << "no error";
    } catch (const QVSystemInfoFailure& error) {
        EXPECT_EQ(L"Fatal Error. A failure has occurred in QVSystemInfo.", std::wstring(error.GetMessage()));
        // The details name the product code and the cost table, although the columns that are
        // absent belong to QVSummaryProduct. The presence of QVComponentCost is what makes the
        // query ask for them.
        EXPECT_EQ(L"ProductCode = \"" + Wide(pm::kCodeA) +
                      L"\": Unexpected error while accessing the QVComponentCost Table.\nTry deleting the "
                      L"QVComponentCost Table from merged.bin",
                  std::wstring(error.GetDetails()));
    }
}

TEST_F(PartPopulation, PartWithoutSummaryRowIsDropped)
{
    // Adds a fourth part: its section goes at the end of the ini and its entry under [Parts]. Its
    // code would match every row if it were pasted into a query.
    Load(true, "[Part Quote]\r\nPath=parta.msi\r\nProductCode={A' OR '1'='1}\r\n", "Part Quote=1\r\n");
    // The fourth part disappears without ending the load, and the three real parts stay.
    EXPECT_EQ(3u, distribution_->GetPartCount()) << "a code with quotes matches no row";
}

} // namespace

namespace {

using namespace part_population;

// Adds access to the log file, so that a test can note the log's length, run one step and compare
// just what that step wrote.
class PartPopulationLog : public PartPopulation {
protected:
    // The log file's text from the given length on, as narrow text, time stamps replaced by "<time>".
    std::string LogFrom(size_t start)
    {
        // The start comes from LogLength, which measures the same decoded text, so it is a
        // position in characters and not a byte offset in the UTF-16 file.
        const std::string text = RawLog();
        // The start is capped at the text's length because substr throws when it lies beyond the
        // end. In the pattern the day of the month may begin with a space, since single-digit days
        // are padded that way.
        return std::regex_replace(text.substr(std::min(start, text.size())),
                                  std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}"), "<time>");
    }
    size_t LogLength() { return RawLog().size(); }
    std::string RawLog() { return kovo_testing::Utf16FileAsLatin1(Host(L"C:\\setup.log")); }
};

// The summary row cannot be read: the error keeps its text about the cost table, and the log line before it names
// what is missing, the whole table or the columns the query reads.
TEST_F(PartPopulationLog, AnUnreadableSummaryTableIsNamedInTheLog)
{
    // Silent and with a log, so that what the run reports can be read back from the file. The log
    // is opened once the command line with its path has been parsed.
    UseCountingApp(L"/q /log C:\\setup.log");
    app_->OpenLog();
    Load(true);
    const std::vector<kovo_testing::IdtTable> costs = {{"QVComponentCost", {"Component_"}, {"s72"}, {"Component_"}, {{"C_F1"}}}};
    // Reuses the cost table, so the query still asks for the cost columns, but the summary table
    // offers just two of the columns the query reads.
    const std::vector<kovo_testing::IdtTable> narrowSummary = {
        costs[0],
        {"QVSummaryProduct", {"ProductCode", "ProductName"}, {"s38", "s255"}, {"ProductCode"}, {{pm::kCodeA, "A"}}}};
    // The expected line is the complete log output of the failing call. In the second case it
    // quotes the query with its parameter still a question mark, so the product code does not
    // appear in it.
    const struct {
        const char* name;
        std::vector<kovo_testing::IdtTable> tables;
        std::string line;
    } cases[] = {
        {"nosummary.msi", costs, "KovoInstaller: Error: The merged package has no QVSummaryProduct table.\r\n"},
        {"narrow.msi", narrowSummary,
         "KovoInstaller: Error: The QVSummaryProduct table of the merged package cannot be read as \"SELECT "
         "PackageCode, ProductLanguage, ProductVersion, ProductName, UpgradeCode, Uniquifier, MSISize , "
         "RollBackCostIn4KB, NumberFiles FROM QVSummaryProduct WHERE ProductCode = ?\".\r\n"},
    };
    for (const auto& c : cases) {
        const auto package = kovo_testing::BuildPackage(folder_, c.name);
        // As in the test above, the builder version lets Populate go on to the summary table.
        kovo_testing::AddProperties(package, {{"OrlaBuilderVersion", "5.2.0"}});
        kovo_testing::ImportTables(package, c.tables);
        MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(folder_.WindowsPath(c.name).c_str());
        // Taken right before the call, so the lines written by Load do not count.
        const size_t start = LogLength();
        CDistribution fresh(*config_);
        CPart part;
        EXPECT_THROW(part.Populate(*database, &fresh, config_->GetPartInfo(0)), QVSystemInfoFailure) << c.name;
        // The whole text is compared, so a Populate that fails here writes this one line and no
        // Entering or Exiting progress lines.
        EXPECT_EQ(LogFrom(start), c.line) << c.name;
    }
}

// Three steps that write to the log, each compared from its own starting length: a successful
// population, an error in a silent run, and features forced to stay enabled.
TEST_F(PartPopulationLog, PopulationSilentBoxAndForcedFeaturesAreLogged)
{
    UseCountingApp(L"/q /log C:\\setup.log");
    app_->OpenLog();
    Load(true);
    CaptureBoxes();

    size_t start = LogLength();
    {
        CDistribution fresh(*config_);
        CPart part;
        MsiSmartPtr<MsiDatabase> merged = distribution_->GetSession()->GetActiveDatabase();
        // Entry 1 is Part B, as the names in the expected progress lines show.
        ASSERT_TRUE(part.Populate(*merged, &fresh, config_->GetPartInfo(1)));
    }
    // A successful population is framed by two progress lines, which carry a time stamp. The error
    // line expected further down has none.
    EXPECT_EQ("KovoInstaller: ***Progress Info*** Entering CPart::Populate for Part B. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Exiting CPart::Populate for Part B. <time>\r\n",
              LogFrom(start));

    start = LogLength();
    const auto old = kovo_testing::BuildPackage(folder_, "old.msi");
    MsiSmartPtr<MsiDatabase> oldPackage = MsiDatabase::Open(folder_.WindowsPath("old.msi").c_str());
    {
        CDistribution fresh(*config_);
        CPart part;
        EXPECT_THROW(part.Populate(*oldPackage, &fresh, config_->GetPartInfo(0)), OperationAborted);
    }
    EXPECT_TRUE(boxes_.empty());
    // The logged line is the box's caption and text, with an error prefix in front.
    EXPECT_EQ("KovoInstaller: Error: Distribution Error: Initialization aborted. The distribution was created with an "
              "old QVUniquifier version, and is not compatible with this version of KovoInstaller.\r\n",
              LogFrom(start));

    start = LogLength();
    CPart& b = Part(kovo_testing::part_model::kCodeB);
    // The feature and its subset are built by hand on the stack, because the step below needs no
    // more than a name, a state and the link between the two.
    CFeature tools;
    tools.name = L"Tools";
    tools.actionState = 2;
    CFeatureSubset subset;
    subset.subsetName = L"Runtime";
    subset.resolvedFeatures = std::make_unique<CFeatureSubset::ResolvedFeatures>();
    subset.resolvedFeatures->emplace(&tools, 0);
    // The part receives a pointer to the local subset and finds it by name in the next call. The
    // pointer has to be taken out again before the test ends.
    b.AddSubset(&subset);
    b.ForceSubsetFeaturesLocal(L"Runtime", L"Kovo Viewer 2.0");
    // Part B belongs to the distribution and lives until TearDown, longer than the local subset.
    // Without this line it would keep a pointer to a destroyed object.
    b.subsets.clear();
    EXPECT_EQ("KovoInstaller: Enabling feature Tools in order not to break dependencies from installed Kovo Viewer 2.0. "
              "This feature cannot be disabled via drop-down menu.<time>\r\n",
              LogFrom(start));
}

} // namespace

namespace {

using namespace part_population;

// Runs Part A with two user languages that share the primary language German but differ in the
// sublanguage, and shows what a changed language does to the related products.
TEST_F(PartPopulation, TheUsersLanguageComesFromTheMachineSettings)
{
    auto settings = win32::MachineSettings::Current();
    settings.userLocale = 0x0C07;  // German (Austria): part A lists 1033 and 1031, part B only 1031
    // Saved before Load, because the part's language is chosen during population and later changes
    // do not reach a part that is already populated.
    settings.Save();
    Load(true);
    // 0x0C07 and 0x0407 share the primary language 0x07, yet 1031, which is 0x0407, is not taken
    // as a match. The part falls back to 1033, the first language it lists.
    EXPECT_EQ(1033, Part(kovo_testing::part_model::kCodeA).language) << "no primary German without sublanguage";
    settings.userLocale = 0x0407;
    settings.Save();
    // Part A is populated again from the same package and ini entry, so the saved user language is
    // the one thing that differs from the first load.
    CDistribution fresh(*config_);
    CPart part;
    MsiSmartPtr<MsiDatabase> merged = distribution_->GetSession()->GetActiveDatabase();
    ASSERT_TRUE(part.Populate(*merged, &fresh, config_->GetPartInfo(0)));
    EXPECT_EQ(1031, part.language);
    const std::wstring description = DescribePart(part);
    // Cuts out the one line of the description that starts with "installed=", up to its line
    // break, as the rest is covered by the tests above.
    const size_t line = description.find(L"installed=");
    // With language 1033 the same store gives older=5, status 2330 and two recorded products; with
    // 1031 the older state is gone, the status is 3310 and three products are recorded.
    EXPECT_EQ(L"installed=-1 older=-1 status=3310 recorded=3",
              description.substr(line, description.find(L'\n', line) - line))
        << "A 1.0 in 1033 is another language now, exclusive: no older installed state, and no install";
    EXPECT_FALSE(part.status.CanInstall());
}

} // namespace
