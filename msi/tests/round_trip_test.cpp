// Every record kind written through the records (or, where nothing here writes them, as other installers do)
// and read back by a fresh process, compared field by field.
#include "msi/QVCustomExecuteList.h"
#include "msi/QVDependentList.h"
#include "msi/QVDistCacheList.h"
#include "msi/QVPartList.h"
#include "msi/QVProductList.h"
#include "msi/QVSuiteList.h"
#include "msi/tests/records_fixture.h"
#include "platform/win32/host_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using records_testing::kInstaller;
using records_testing::RecordsTest;

// Stores one set of installer records, partly through the record classes and partly as bare keys
// and values, then starts this same test program again to read them. The child runs only the Dump
// test, which prints the six record lists as text into the file that an environment variable
// names; the parent reads that file and compares it with one expected string. The child starts
// with nothing in memory, so a field matches only if it was really stored and loaded again. All
// records must be in place before the child is started.
constexpr const char* kDumpVariable = "KOVO_RECORDS_DUMP";

// Prints the lists in one fixed order, a line per record, with nested lines indented by one or two
// spaces. An empty field keeps its label, so a lost value shows as a bare name= in the comparison.
// Changing a label or the order here means changing the expected string of the round trip too.
std::wstring Dump()
{
    std::wostringstream out;
    const QVDistCacheList* caches = QVDistCacheList::Instance();
    for (int i = 0; i < caches->GetCount(); ++i) {
        const QVDistCacheInfo* c = caches->GetAt(i);
        out << L"cache " << c->GetDistributionId() << L" path=" << c->GetFullPath() << L" delete="
            << c->GetDeleteOnUninstall() << L"\n";
    }
    const QVPartList* parts = QVPartList::Instance();
    for (int i = 0; i < parts->GetCount(); ++i) {
        const QVPartInfo* p = parts->GetAt(i);
        out << L"part " << p->GetProductCode() << L" package=" << p->GetPackageCode() << L" language="
            << p->GetProductLanguage() << L" name=" << p->GetProductName() << L" version=" << p->GetProductVersion()
            << L" upgrade=" << p->GetUpgradeCode() << L"\n";
    }
    const QVProductList* products = QVProductList::Instance();
    for (int i = 0; i < products->GetCount(); ++i) {
        const QVProductInfo* p = products->GetAt(i);
        out << L"product " << p->GetProductCode() << L" kind=" << p->GetKind() << L" name=" << p->GetName()
            << L" version=" << p->GetVersion() << L" visible=" << p->GetVisible() << L" update="
            << p->GetUpdateProductCode() << L"/" << p->GetUpdateProductVersion() << L" company=" << p->GetCompany()
            << L" category=" << p->GetOrderCategory() << L" parts=";
        // The comma goes before each part but the first, so a product without parts ends in a bare
        // parts= with nothing after it.
        for (int k = 0; k < p->GetPartCount(); ++k)
            out << (k ? L"," : L"") << p->GetPartCode(k);
        out << L"\n";
    }
    const QVDependentList* dependents = QVDependentList::Instance();
    for (int i = 0; i < dependents->GetCount(); ++i) {
        const QVDependentInfo* d = dependents->GetAt(i);
        out << L"dependent " << d->GetProductCode() << L" upgrade=" << d->GetUpgradeCode() << L" version="
            << d->GetVersion() << L" language=" << d->GetProductLanguage() << L"\n";
        for (int j = 0; j < d->GetTargetCount(); ++j) {
            const QVDependencyTargetInfo* t = d->GetTarget(j);
            out << L" target " << t->GetKeyName() << L" attributes=" << t->GetAttributes() << L" eval="
                << t->GetConditionEval() << L" condition=" << t->GetCondition() << L" feature=" << t->GetFeature()
                << L" languages=" << t->GetLanguages() << L" [";
            // The parsed languages are printed beside the raw text, so a wrong split shows:
            // 1033,1031 must come back as [1033,1031], and an empty text as [].
            for (int k = 0; k < t->GetLanguageCount(); ++k)
                out << (k ? L"," : L"") << t->GetLanguage(k);
            out << L"] subset=" << t->GetFeatureSubset() << L" upgrade=" << t->GetUpgradeCode() << L" min="
                << t->GetVersionMin() << L" max=" << t->GetVersionMax() << L" name=" << t->GetName()
                << L" info=" << t->GetInfocode() << L" product=" << t->GetDepTargetProdCode() << L"\n";
        }
    }
    const QVSuiteList* suites = QVSuiteList::Instance();
    for (int i = 0; i < suites->GetCount(); ++i) {
        const QVSuiteInfo* s = suites->GetAt(i);
        out << L"suite " << s->GetSuitePackageGUID() << L" guid=" << s->GetSuiteGUID() << L" version="
            << s->GetSuiteVersion() << L"\n";
        // Suite volumes are numbered from 1 and gaps are printed too: with only volumes 1 and 3
        // set the count is 3, and volume 2 appears with index=0 and empty fields.
        for (int n = 1; n <= s->GetVolumeCount(); ++n) {
            const QVSuiteVolumeInfo& v = s->GetVolume(n);
            out << L" volume " << n << L" index=" << v.GetIndex() << L" path=" << v.GetPath() << L" guid="
                << v.GetGUID() << L" label=" << v.GetLabel() << L" prompt=" << v.GetDiskPrompt() << L" type="
                << v.GetType() << L"\n";
        }
        for (int j = 0; j < s->GetDistributionCount(); ++j) {
            const QVSuiteDistributionInfo& d = s->GetDistribution(j);
            out << L" distribution " << d.GetKey() << L" guid=" << d.GetGUID() << L" package=" << d.GetPackageGUID()
                << L" language=" << d.GetLanguage() << L" version=" << d.GetVersion() << L"\n";
            // Position k of both vectors belongs to distribution volume k + 1. If there are fewer
            // suite volumes than paths, 0 is printed instead of reading past the end.
            for (size_t k = 0; k < d.GetRelPaths().size(); ++k)
                out << L"  volume " << k + 1 << L" suite="
                    << (k < d.GetSuiteVolumes().size() ? d.GetSuiteVolumes()[k] : 0) << L" path="
                    << d.GetRelPaths()[k] << L"\n";
        }
    }
    const QVCustomExecuteList* executes = QVCustomExecuteList::Instance();
    for (int i = 0; i < executes->GetCount(); ++i) {
        const QVCustomExecuteInfo& e = executes->GetAt(i);
        out << L"execute " << e.GetName() << L" attributes=" << e.GetAttributes() << L" command=" << e.GetCmdLine()
            << L" condition=" << e.GetCondition() << L" eval=" << e.GetConditionEval() << L" type="
            << e.GetCustomExecuteType() << L" product=" << e.GetProductCode() << L" special="
            << e.GetSpecialIdentifier() << L"\n";
    }
    return out.str();
}

// Runs only as the fresh process of the round trip, named by its variable.
TEST(RecordsFreshProcess, Dump)
{
    // An ordinary run of the whole program has no such variable, so the null result must be caught
    // before it is used as a file name.
    const char* target = std::getenv(kDumpVariable);
    if (!target)
        GTEST_SKIP() << "only run by RecordRoundTrip";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the process ends and the parent reads it.
    std::ofstream(target, std::ios::binary) << win32::ToUtf8(Dump());
}

class RecordRoundTrip : public RecordsTest {
protected:
    // Returns the dump of a second run of this program. If the child wrote no file the result is
    // an empty text, which then fails the comparison in the caller.
    std::wstring DumpInFreshProcess()
    {
        const auto file = root_ / "dump.txt";
        ::setenv(kDumpVariable, file.c_str(), 1);
        // The link is resolved here because inside the command line /proc/self would mean the
        // process of the shell, not this test program.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        // The call waits for the child to end, so the file is complete when it is read. The quotes
        // keep a path with spaces in one piece, and the child's own test report is dropped so that
        // it does not mix with this one.
        const int status = std::system(("'" + self + "' --gtest_filter=RecordsFreshProcess.Dump > /dev/null 2>&1").c_str());
        ::unsetenv(kDumpVariable);
        // A skipped test also exits with 0, so this catches a child that failed or crashed, not
        // one that wrote nothing. EXPECT is needed because the ASSERT macros only work in
        // functions that return void.
        EXPECT_EQ(status, 0);
        std::ifstream in(file, std::ios::binary);
        return win32::FromUtf8(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
};

TEST_F(RecordRoundTrip, EveryKindReadsBackInAFreshProcess)
{
    // No later call here saves the cache list, so these entries reach the child only if
    // AddOrReplace stores them itself.
    QVDistCacheList::Instance()->AddOrReplace(QVDistCacheInfo(L"{CACHE-A}", L"C:\\ProgramData\\Cache\\A", 1));
    // The null path must come back as an empty text, printed as a bare path=.
    QVDistCacheList::Instance()->AddOrReplace(QVDistCacheInfo(L"{CACHE-B}", nullptr, 0));

    // Parts and products are recorded by the installers of the parts.
    const std::wstring part = kInstaller + L"Parts\\{PART-1}";
    SetText(part, L"PackageCode", L"{PKG-1}");
    SetText(part, L"ProductLanguage", L"1031");
    SetText(part, L"ProductName", L"Runtime");
    SetText(part, L"ProductVersion", L"3.1.4");
    SetText(part, L"UpgradeCode", L"{UP-T}");
    // A part key without any values is still a part and reads back with all its fields empty.
    CreateKey(kInstaller + L"Parts\\{PART-2}");
    const std::wstring product = kInstaller + L"Products\\{PRODUCT-1}";
    SetText(product, L"Name", L"Studio");
    SetText(product, L"Version", L"7.2");
    // The value 2 differs from the 1 that a product without a Visible value reads as, so a stored
    // number that was ignored would show.
    SetNumber(product, L"Visible", 2);
    SetText(product, L"QVUpdateProductCode", L"{UPDATE}");
    SetText(product, L"QVUpdateProductVersion", L"7.3");
    SetText(product, L"CompanyEnum", L"Quorvant");
    SetText(product, L"ProductOrderCategory", L"Tools");
    // The parts of a product are the names of its subkeys, not values; these two print as
    // parts={PART-1},{PART-2}.
    CreateKey(product + L"\\{PART-1}");
    CreateKey(product + L"\\{PART-2}");
    CreateKey(kInstaller + L"Products\\{PRODUCT-2}");

    // Dependents are declared by the installers of the dependent products; the engine writes the resolution.
    const std::wstring d1 = kInstaller + L"Dependencies\\{D1}";
    SetText(d1, L"UpgradeCode", L"{UP-D1}");
    SetText(d1, L"Version", L"4.0.1");
    SetText(d1, L"ProductLanguage", L"1031");
    SetText(d1 + L"\\Full", L"UpgradeCode", L"{UP-T}");
    SetText(d1 + L"\\Full", L"VersionMin", L"1.0");
    SetText(d1 + L"\\Full", L"VersionMax", L"3.0");
    SetText(d1 + L"\\Full", L"Languages", L"1033,1031");
    SetText(d1 + L"\\Full", L"Feature_", L"Core");
    SetText(d1 + L"\\Full", L"QVFeatureSubset", L"Base");
    SetText(d1 + L"\\Full", L"Condition", L"VersionNT");
    // Stored as 0 because a target without this value, such as Minimal, reads as 1.
    SetNumber(d1 + L"\\Full", L"ConditionEval", 0);
    // Printed in decimal: 0x500 is 5 * 256 = 1280.
    SetNumber(d1 + L"\\Full", L"Attributes", 0x500);
    SetText(d1 + L"\\Minimal", L"UpgradeCode", L"{UP-M}");
    CreateKey(kInstaller + L"Dependencies\\{D2}");
    // The list is used only after the keys of both dependents exist, because the indexes below
    // count on them: dependent 0 is {D1}, and its target 1 is Minimal, which comes after Full.
    QVDependentList* dependents = QVDependentList::Instance();
    dependents->GetAt(0)->GetTarget(1)->SetResolvedTarget(L"Minimal Runtime", L"MR-1", L"{PROD-M}");
    // The arguments are the dependent and then the target. Full is not resolved, so its name, info
    // and product stay empty in the expected text while those of Minimal are filled.
    ASSERT_TRUE(dependents->RegisterTarget(0, 1));

    QVSuiteInfo suite;
    suite.SetSuitePackageGUID(L"{SUITE-1}");
    suite.SetSuiteGUID(L"{SG}");
    suite.SetSuiteVersion(L"5.2");
    suite.SetVolume(1, QVSuiteVolumeInfo(1, L"D:\\", L"{V1}", L"SUITE_1", L"Insert disk 1", 1));
    // Volume 2 is left out on purpose of the gap: the suite must still count three volumes and
    // read back a blank second one.
    suite.SetVolume(3, QVSuiteVolumeInfo(3, L"D:\\", L"{V3}", L"SUITE_3", L"Insert disk 3", 1));
    QVSuiteDistributionInfo spread;
    spread.SetKey(L"Spread");
    spread.SetGUID(L"{DG1}");
    spread.SetPackageGUID(L"{DP1}");
    spread.SetLanguage(L"1033");
    spread.SetVersion(L"1.0");
    spread.SetSuiteVolume(1, 1);
    spread.SetRelPath(1, L"spread\\vol1");
    // The first number is the volume of the distribution, the second the suite volume that carries
    // it, so this pair prints as volume 2 suite=3.
    spread.SetSuiteVolume(2, 3);
    spread.SetRelPath(2, L"spread\\vol2");
    suite.AddDistribution(spread);
    QVSuiteDistributionInfo single;
    // Only the key is set, so no volume lines follow it. It is read back before Spread although it
    // was added later: the order of adding is not kept.
    single.SetKey(L"Single");
    suite.AddDistribution(single);
    QVSuiteList::Instance()->Add(suite);
    QVSuiteInfo bare;
    bare.SetSuitePackageGUID(L"{SUITE-2}");
    QVSuiteList::Instance()->Add(bare);
    QVSuiteList::Instance()->WriteAll();

    // The printed name comes from the Name value, not from the key: E1 prints as Configure, and
    // E2, which has no values, prints with an empty name, type 0 and eval 1.
    const std::wstring entry = kInstaller + L"KUCustomExecute\\E1";
    SetText(entry, L"Name", L"Configure");
    SetText(entry, L"CmdLine", L"cfg.exe /s");
    SetNumber(entry, L"CustomExecuteType", 2);
    CreateKey(kInstaller + L"KUCustomExecute\\E2");

    EXPECT_EQ(DumpInFreshProcess(),
              L"cache {CACHE-A} path=C:\\ProgramData\\Cache\\A delete=1\n"
              L"cache {CACHE-B} path= delete=0\n"
              L"part {PART-1} package={PKG-1} language=1031 name=Runtime version=3.1.4 upgrade={UP-T}\n"
              L"part {PART-2} package= language= name= version= upgrade=\n"
              L"product {PRODUCT-1} kind=0 name=Studio version=7.2 visible=2 update={UPDATE}/7.3 company=Quorvant"
              L" category=Tools parts={PART-1},{PART-2}\n"
              L"product {PRODUCT-2} kind=0 name= version= visible=1 update=/ company= category= parts=\n"
              L"dependent {D1} upgrade={UP-D1} version=4.0.1 language=1031\n"
              L" target Full attributes=1280 eval=0 condition=VersionNT feature=Core languages=1033,1031 [1033,1031]"
              L" subset=Base upgrade={UP-T} min=1.0 max=3.0 name= info= product=\n"
              L" target Minimal attributes=8 eval=1 condition= feature= languages= [] subset= upgrade={UP-M} min= max="
              L" name=Minimal Runtime info=MR-1 product={PROD-M}\n"
              L"dependent {D2} upgrade= version= language=\n"
              L"suite {SUITE-1} guid={SG} version=5.2\n"
              L" volume 1 index=1 path=D:\\ guid={V1} label=SUITE_1 prompt=Insert disk 1 type=1\n"
              L" volume 2 index=0 path= guid= label= prompt= type=0\n"
              L" volume 3 index=3 path=D:\\ guid={V3} label=SUITE_3 prompt=Insert disk 3 type=1\n"
              L" distribution Single guid= package= language= version=\n"
              L" distribution Spread guid={DG1} package={DP1} language=1033 version=1.0\n"
              L"  volume 1 suite=1 path=spread\\vol1\n"
              L"  volume 2 suite=3 path=spread\\vol2\n"
              L"suite {SUITE-2} guid= version=\n"
              L"execute Configure attributes=0 command=cfg.exe /s condition= eval=1 type=2 product= special=\n"
              L"execute  attributes=0 command= condition= eval=1 type=0 product= special=\n");
}

}  // namespace
