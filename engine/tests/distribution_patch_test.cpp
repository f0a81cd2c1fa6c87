// Patches added by the load: their summary rows found by product id and code (quotes and all), and the sections
// the merged package refuses, each with its box, its log line and no entry left behind.
#include "config/PartInfo.h"
#include "distribution_test_fixture.h"
#include "engine/Patch.h"
#include "msi/QVDistributionInfo.h"

namespace {

using namespace distribution_tests;

// Loads a distribution whose setup.ini has a single patch section and checks the CPatch made from
// it, or the refusal of the section. ConfigurePatch puts the section into setup.ini and the rows
// of SummaryPatchRows into the merged package, and the load joins the two by ProductId and
// ProductCode. A refusal must show one box, raise OperationAborted with the same text and leave
// the patch counts of the distribution and its record at zero. The last test skips the load and
// hands a part record straight to AddPart.
const char kQuotedId[] = "O'Brien";
// An apostrophe ends a string literal in Windows Installer SQL, so a code pasted into the query
// text would break the query. Both key values carry one to cover that.
const char kQuotedCode[] = "{0'000000-0000-0000-0000-00000000000Q}";

// Rows for a core patch with the quoted id and code, and a member patch of it.
std::string SummaryPatchRows()
{
    // The first three lines give the column names, the column types, and the table name with its
    // keys. The key is the id and code together, so both rows may share an id. Both also name the
    // quoted code as their core, which makes the first row a member of itself.
    return std::string("ProductId\tProductCode\tProductName\tCoreProductCode\tPatchVersion\tBaseProductVersion\t"
                       "Condition\tVisibleInSummary\n"
                       "s38\ts38\tL255\ts38\ts32\ts32\tS255\tS1\n"
                       "QVSummaryPatch\tProductId\tProductCode\n") +
           kQuotedId + "\t" + kQuotedCode + "\tIt's Fixed\t" + kQuotedCode + "\t2.0.1.0\t2.0.0.0\tNOT Installed\t0\n" +
           kQuotedId + "\t{M0000000-0000-0000-0000-000000000001}\tMember\t" + kQuotedCode + "\t2.0.1.0\t2.0.0.0\t\t1\n";
}

class DistributionPatches : public DistributionLoad {
protected:
    // A distribution with one part and the given patch section [Q].
    void ConfigurePatch(const std::string& patchSection)
    {
        // Both files exist whichever one the section names, so a refusal comes from the keys and
        // not from a missing file. Plain text is enough, as the accepted patch loads with it.
        WriteFile(L"q.msp", "patch");
        WriteFile(L"q.msi", "package");
        // The section text must end in a line break, because PatchTargets is appended directly to
        // it.
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n[Patches]\nQ=1\n[Q]\n" +
                           patchSection + "PatchTargets=QT\n[QT]\n{T0000000-0000-0000-0000-000000000001}=1\n",
                       {{"QVSummaryPatch", SummaryPatchRows()}});
    }
};

TEST_F(DistributionPatches, QuotesInProductIdsAndCodesReachTheirRows)
{
    ConfigurePatch(std::string("ProductId=") + kQuotedId + "\nProductCode=" + kQuotedCode +
                   "\nPatchCode={P0000000-0000-0000-0000-000000000001}\nPath=q.msp\nType=smallUpdate\n");
    Load();
    ASSERT_EQ(distribution_->GetPatchCount(), 1u);
    const CPatch* patch = distribution_->GetPatch(0);
    EXPECT_EQ(patch->productName, L"It's Fixed");
    // The type smallUpdate is stored as 0.
    EXPECT_EQ(patch->type, 0);
    EXPECT_EQ(patch->patchVersion, L"2.0.1.0");
    EXPECT_EQ(patch->baseProductVersion, L"2.0.0.0");
    EXPECT_EQ(patch->condition, L"NOT Installed");
    EXPECT_FALSE(patch->visibleInSummary);
    EXPECT_TRUE(patch->isPatchPackage);
    ASSERT_TRUE(patch->memberProductCodes);
    // The array size includes the closing zero, so one is subtracted; without that the wide string
    // would hold an extra character and match no code.
    const std::wstring code(kQuotedCode, kQuotedCode + sizeof kQuotedCode - 1);
    // The core patch's own code is in the list, ahead of the member's.
    EXPECT_EQ(*patch->memberProductCodes,
              (std::vector<std::wstring>{code, L"{M0000000-0000-0000-0000-000000000001}"}));
    EXPECT_EQ(distribution_->FindPatch(L"O'Brien", code), patch);
    EXPECT_EQ(distribution_->GetDistributionRecord()->GetPatch(0)->GetProductId(), std::wstring(L"O'Brien"));
}

TEST_F(DistributionPatches, SectionsThePackageRefusesShowTheirBoxAndEndTheLoad)
{
    const std::string quoted = std::string("ProductId=") + kQuotedId + "\nProductCode=" + kQuotedCode + "\n";
    // The sections with Minor and MAJOR draw the PatchCode messages and not the Type one, so
    // letter case is not what refuses them. The last two cases are opposites: an MSP needs a
    // PatchCode and an MSI must not have one.
    const struct {
        std::string section;
        std::wstring box;
    } cases[] = {
        {quoted + "Path=q.msi\nType=hotfix\n",
         L"Initialization aborted. Patch section [Q] in setup.ini file contains an invalid Type value (=hotfix)."},
        {"ProductId=Other\nProductCode=" + std::string(kQuotedCode) + "\nPath=q.msi\nType=major\n",
         L"Initialization aborted. Patch section [Q] in setup.ini file contains an invalid ProductId key value "
         L"(=Other) or invalid ProductCode key value (={0'000000-0000-0000-0000-00000000000Q})."},
        {quoted + "Path=q.msp\nType=Minor\n",
         L"Initialization aborted. Patch section [Q] in setup.ini file specifies an MSP but does not contain a "
         L"PatchCode item."},
        {quoted + "PatchCode={P0000000-0000-0000-0000-000000000001}\nPath=q.msi\nType=MAJOR\n",
         L"Initialization aborted. Patch section [Q] in setup.ini file specifies an MSI but also contains a PatchCode "
         L"item, which should only be set for MSPs."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        // With a user interface: a silent run logs the box instead.
        StartApp(L"/log C:\\setup.log");
        app_->OpenLog();
        std::vector<win32::MessageBoxRequest> boxes;
        // Answering with the default button lets the load carry on without a user while the
        // request is kept for the checks.
        win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& request) {
            boxes.push_back(request);
            return win32::DefaultMessageBoxAnswer(request.type);
        });
        ConfigurePatch(c.section);
        try {
            distribution_->PopulateFromIniInfo(*config_, nullptr, nullptr);
            ADD_FAILURE() << "the patch was taken";
        } catch (const OperationAborted& error) {
            EXPECT_EQ(error.GetArgument<1>().value, c.box);
            EXPECT_STREQ(error.GetDetails(), L"CPatch::Populate");
        }
        // An ASSERT, since the next lines read the first box.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, L"Distribution Error");
        EXPECT_EQ(boxes[0].text, c.box);
        EXPECT_EQ(distribution_->GetPatchCount(), 0u);
        EXPECT_EQ(distribution_->GetDistributionRecord()->GetPatchCount(), 0);
        const std::string log = LogText();
        // Cuts the log at its last entry, so the progress lines before it do not matter. The error
        // entry ends with the product code and carries no time.
        EXPECT_EQ(log.substr(log.rfind("KovoInstaller: ")),
                  "KovoInstaller: Error: Exception in function CDistribution::AddPatch. "
                  "ProductCode={0'000000-0000-0000-0000-00000000000Q}\r\n");
        // The cases share one log path, so the file is removed to keep these lines out of the next
        // case.
        std::filesystem::remove(Host(L"C:\\setup.log"));
    }
}

// A record whose product code the test gives.
class CodedRecord : public CConfigInfo::PartInfo {
public:
    // The code is assigned after the PartInfo constructor has run, so it is the value the record
    // ends up with.
    CodedRecord(CConfigInfo* config, const wchar_t* code) : PartInfo(config, L"Coded") { productCode_ = code; }
};

TEST_F(DistributionPatches, APartThatRaisesIsLoggedWithItsProductCodeAndTheErrorPassesOn)
{
    StartApp(L"/log C:\\setup.log");
    app_->OpenLog();
    // Without a merged package there is no session to read the part from.
    distribution_ = std::make_unique<CDistribution>(*config_);
    CodedRecord record(config_.get(), L"{O'BRIEN}");
    // AddPart logs the failure and lets the original error type through, so the caller sees
    // UninitializedObject and not a general load error.
    EXPECT_THROW(distribution_->AddPart(&record, false), UninitializedObject);
    EXPECT_EQ(distribution_->GetPartCount(), 0u);
    // No load ran before, so the error entry is the whole log.
    EXPECT_EQ(LogText(), "KovoInstaller: Error: Exception in function CDistribution::AddPart. ProductCode={O'BRIEN}\r\n");
}

}  // namespace
