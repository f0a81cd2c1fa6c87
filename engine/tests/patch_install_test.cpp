// Patches after loading: whether one is needed against the parts' plans and the installer's store, the command
// lines of patch and full packages, a real patch applied to part C's installed product, and the boxes of a
// missing file and a refused section, shown or logged.
#include "part_install_fixture.h"

#include "app/InstallerErrors.h"
#include "config/PatchInfo.h"
#include "engine/Patch.h"
#include "platform/installer/product_store.h"
#include "testing/patch_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

using namespace part_install;

// The store entry, the patch section and the built patch package all use this one code; the check
// for an already applied patch works only while they agree.
const wchar_t kPatchCode[] = L"{0DDBA11C-0000-4000-8000-0000000000C1}";

// Cuts each character down to one byte, which is right for ASCII only. Use it for codes,
// conditions and section names, not for arbitrary text.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Fixture for patches on a loaded distribution. It steers what part C plans, what the installer's
// store knows of its product, and which setup.ini section a patch is configured from.
class PatchInstall : public PartInstallFixture {
protected:
    // Part C's planned action: 1 removal, 2 nothing, 3 install.
    void PlanPartC(int action)
    {
        // The two numbers are the installed and the action state, 2 for absent and 3 for local.
        // Removal is 3 to 2, install is 2 to 3, and doing nothing is 2 to 2. B and C stay
        // unchanged, so A alone decides the plan.
        SetStates(L"A", action == 1 ? 3 : 2, action == 3 ? 3 : 2);
        SetStates(L"B", 2, 2);
        SetStates(L"C", 2, 2);
    }

    // The store holds part C's product in the given version (none for nullptr), and the patch when registered.
    static void StorePartC(const wchar_t* version, bool patchRegistered)
    {
        // Removing the product first makes the helper repeatable: nothing from the case before
        // survives, and a null version simply leaves the product not installed. The patch flag has
        // no effect in that case.
        msi_service::ProductStore::RemoveProduct(Wide(pm::kCodeC));
        if (version == nullptr)
            return;
        msi_service::ProductEntry product;
        product.productCode = Wide(pm::kCodeC);
        product.upgradeCode = Wide(pm::kUpgradeC);
        product.packageCode = L"{C0000000-0000-4000-8000-00000000C0C0}";
        product.version = version;
        product.name = L"Part C";
        msi_service::ProductStore::PutProduct(product);
        // The patch is filed under the product's code, so the product entry is put in place before
        // it.
        if (patchRegistered)
            msi_service::ProductStore::PutPatch(Wide(pm::kCodeC), {kPatchCode, L"", L"C:\\Windows\\Installer\\fix.msp"});
    }

    // A patch section of setup.ini read on its own.
    std::unique_ptr<CConfigInfo::PatchInfo> Section(const wchar_t* name)
    {
        // The config has to be loaded already, since the section is read from its setup.ini. Read
        // problems are collected and then dropped. A patch takes the result as a bare pointer, so
        // the caller must keep the returned object alive for as long as the patch uses it.
        auto section = std::make_unique<CConfigInfo::PatchInfo>(config_.get(), name);
        IniFileErrors::List problems;
        section->Read(problems);
        return section;
    }
};

TEST_F(PatchInstall, NeedFollowsTheStoreAndThePartsPlan)
{
    StartInstallApp();
    LoadForInstall();
    struct Case {
        const char* name;
        const char* productCode;
        const wchar_t* base;
        int plan;  // part C's planned action
        const wchar_t* installed;
        bool registered;
        bool needed;
    };
    // Part C carries version 3.0.0.0.
    const Case cases[] = {
        {"applied already, whatever the part does", pm::kCodeC, L"2.0.0.0", 3, L"2.5.0", true, false},
        {"the part installs at or above the base", pm::kCodeC, L"3.0.0.0", 3, nullptr, false, true},
        {"the part is removed", pm::kCodeC, L"2.0.0.0", 1, L"2.5.0", false, false},
        {"the part installs below the base", pm::kCodeC, L"4.0.0.0", 3, L"4.1.0", false, false},
        {"the part is removed below the base", pm::kCodeC, L"4.0.0.0", 1, L"4.1.0", false, false},
        {"nothing to do, installed at the base", pm::kCodeC, L"2.5.0.0", 2, L"2.5.0", false, true},
        {"nothing to do, installed below the base", pm::kCodeC, L"2.5.0.0", 2, L"2.0.0", false, false},
        {"part below the base does nothing, installed above", pm::kCodeC, L"4.0.0.0", 2, L"4.1.0", false, true},
        {"no part, not installed", "{99999999-0000-4000-8000-000000000099}", L"1.0.0.0", 2, nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store and the plan must be set before the first IsNeeded call, because that call
        // fixes the answer.
        StorePartC(c.installed, c.registered);
        PlanPartC(c.plan);
        // Each case takes a new patch, as the object remembers its first answer.
        CPatch patch;
        patch.distribution = distribution_.get();
        patch.productCode = Wide(c.productCode);
        patch.patchCode = kPatchCode;
        patch.baseProductVersion = c.base;
        EXPECT_EQ(c.needed, patch.IsNeeded());
        // The first answer stays, whatever the part plans afterwards.
        PlanPartC(c.plan == 1 ? 3 : 1);
        // The plan was switched in between, from install or nothing to removal and from removal to
        // install. An answer worked out afresh could now differ, for example where the patch was
        // needed for an install.
        EXPECT_EQ(c.needed, patch.IsNeeded());
    }
}

// An empty condition is met. "MERGEDPROP =" lacks its right side and cannot be evaluated, which
// counts as not met instead of raising an error.
TEST_F(PatchInstall, ConditionsAreEvaluatedOnceInTheMergedSession)
{
    StartInstallApp();
    LoadForInstall();
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"", true}, {L"MERGEDPROP = 1", true}, {L"MERGEDPROP = 2", false}, {L"MERGEDPROP =", false}};
    for (const auto& [condition, met] : cases) {
        SCOPED_TRACE(Narrow(condition));
        CPatch patch;
        patch.distribution = distribution_.get();
        patch.condition = condition;
        EXPECT_EQ(met, patch.IsConditionMet());
        // Changes the property so that evaluating again would give the other answer: "MERGEDPROP =
        // 1" now sees 0, and "MERGEDPROP = 2" now sees 2. The second check passes only if the
        // first result was kept.
        distribution_->SetProperty(L"MERGEDPROP", met ? L"0" : L"2");
        EXPECT_EQ(met, patch.IsConditionMet());
        // Puts back the value the merged session started with, since the next case shares the
        // distribution.
        distribution_->SetProperty(L"MERGEDPROP", L"1");
    }
}

// The type decides about REINSTALL and the kind of package about the rest. A major update installs
// anew and gets no REINSTALL; types 0 and 1 reinstall everything. A full package adds "v" to the
// mode, so that the installer takes the new package in place of its cached one, and carries the
// language transforms.
TEST_F(PatchInstall, CommandLinesByTypeAndKind)
{
    StartInstallApp();
    Additions additions;
    additions.localization = "StandardLangXfm1033=std.mst\n";
    // The transform file is written before the load, so that the path named in the localization
    // entry exists by then.
    additions.beforeLoad = [this] { WriteFile(L"std.mst", "transform"); };
    additions.sections = "[Major]\r\nPath=m.msp\r\nType=major\r\n"
                         "[Minor]\r\nPath=n.msp\r\nType=Minor\r\n"
                         "[Full]\r\nPath=f.msi\r\nType=minor\r\nLangXfm1033=\\xfm\\f.mst\r\n"
                         "[FullMajor]\r\nPath=g.msi\r\nType=major\r\nLangXfm1033=D:\\abs.mst\r\n";
    LoadForInstall(additions);
    struct Case {
        const wchar_t* section;
        int type;
        bool patchPackage;
        const wchar_t* line;
    };
    // The patch's own transform comes before the standard one. "\xfm\f.mst" is resolved under
    // C:\dist, while "D:\abs.mst" has a drive and stays as it is. Each line ends in a blank, so
    // more properties can be appended.
    const Case cases[] = {
        {L"Major", 2, true, L"REBOOT=Suppress "},
        {L"Minor", 1, true, L"REINSTALL=ALL REINSTALLMODE=omus REBOOT=Suppress "},
        {L"Minor", 0, true, L"REINSTALL=ALL REINSTALLMODE=omus REBOOT=Suppress "},
        {L"Full", 1, false,
         L"REINSTALL=ALL REINSTALLMODE=vomus REBOOT=Suppress TRANSFORMS=\"C:\\dist\\xfm\\f.mst;C:\\dist\\std.mst\" "},
        {L"FullMajor", 2, false, L"REBOOT=Suppress TRANSFORMS=\"D:\\abs.mst;C:\\dist\\std.mst\" "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.section));
        auto section = Section(c.section);
        CPatch patch;
        patch.distribution = distribution_.get();
        patch.configuration = section.get();
        // Type and kind are set by hand and do not come from the section; that is how the Minor
        // section serves for type 0 as well.
        patch.type = c.type;
        patch.isPatchPackage = c.patchPackage;
        EXPECT_EQ(c.line, patch.BuildCommandLine());
    }
}

// Goes the whole way with a real patch: build it, load it, install the base product, apply the
// patch and ask again. The apostrophes in the product id and name also pass through the lookups on
// the way.
TEST_F(PatchInstall, APatchIsAppliedAndThenNoLongerNeeded)
{
    StartInstallApp();
    const std::string c = pm::kCodeC;
    Additions additions;
    additions.sections = "[Patches]\r\nFix=1\r\n[Fix]\r\nProductId=Part'C\r\nProductCode=" + c +
                         "\r\nPatchCode=" + Narrow(kPatchCode) +
                         "\r\nPath=fix.msp\r\nType=smallUpdate\r\nPatchTargets=FixTargets\r\n[FixTargets]\r\n" + c +
                         "=1\r\n";
    // The summary row is matched to the setup.ini section by ProductId and ProductCode.
    // CoreProductCode is the patch's own product, which makes it its own core patch.
    additions.tables = {kovo_testing::TabTable(
        "QVSummaryPatch",
        "ProductId\tProductCode\tProductName\tCoreProductCode\tPatchVersion\tBaseProductVersion\tCondition\t"
        "VisibleInSummary",
        "s38\ts38\tL255\ts38\ts32\ts32\tS255\tS1", "ProductId\tProductCode",
        {"Part'C\t" + c + "\tPart C's Fix\t" + c + "\t1.0.1.0\t1.0.0.0\t\t1"})};
    additions.beforeLoad = [this] {
        // The updated package brings a.txt in the patch's own cabinet.
        const auto updated = BuildPartCPackage("updated.msi", "1.0.1", "Part C");
        int status = 0;
        // The new disk 2 covers sequences up to 100, and file FA is moved to 100 so that it is
        // taken from that disk's cabinet. The leading # marks a cabinet stored inside the package.
        // Attributes 16896 is 16384 (compressed) plus 512 (vital); without the compressed bit the
        // installer would look for a loose file.
        kovo_testing::RunTool(
            "msibuild " + kovo_testing::ShellQuote(updated.string()) + " -q " +
                kovo_testing::ShellQuote("INSERT INTO `Media` (`DiskId`, `LastSequence`, `Cabinet`) VALUES (2, 100, '#patch.cab')") +
                " -q " + kovo_testing::ShellQuote("UPDATE `File` SET `Sequence`=100, `Attributes`=16896 WHERE `File`='FA'"),
            &status);
        // An ASSERT inside a lambda leaves the lambda only, so after a failure here the load below
        // still goes ahead, without the patch file.
        ASSERT_EQ(0, status);
        const auto patched = folder_.Write("patched-a.txt", "a, patched\n");
        // The builder returns an empty string on success and otherwise the error, which then shows
        // in the test output.
        EXPECT_EQ("", patch_builder::BuildPatchPackage(folder_.Path() / "fix.parts", Host(L"C:\\dist\\fix.msp"),
                                                       Host(L"C:\\dist\\partc.msi"), updated, Narrow(kPatchCode),
                                                       pm::kCodeC, {{"FA", patched}}));
    };
    LoadForInstall(additions);
    ASSERT_EQ(1u, distribution_->GetPatchCount());
    CPatch& patch = *distribution_->GetPatch(0);
    std::vector<std::wstring> claims;
    // The core code equals the patch's own code, so it resolves to itself and adds no conflict to
    // the claims.
    patch.ResolveCorePatch(distribution_.get(), claims);
    EXPECT_EQ(&patch, patch.corePatch);
    EXPECT_TRUE(claims.empty());

    // Installs the base version for real, because the patch has to find its product and the file
    // it replaces.
    ASSERT_EQ(0u, MsiInstallProductW(L"C:\\dist\\partc.msi", L"ADDLOCAL=ALL"));
    PlanPartC(2);
    EXPECT_TRUE(patch.ShouldApply()) << "part C does nothing and the installed product is at the base";
    EXPECT_EQ(L"REINSTALL=ALL REINSTALLMODE=omus REBOOT=Suppress ", patch.BuildCommandLine());
    ASSERT_EQ(0, patch.Install(distribution_.get()));
    std::ifstream a(Host(L"C:\\Program Files (x86)\\Fixture\\a.txt"));
    EXPECT_EQ("a, patched\n", std::string(std::istreambuf_iterator<char>(a), {}));
    // -1 stands for not yet decided. Without this reset IsNeeded would repeat the earlier yes and
    // never look at the store again.
    patch.needed = -1;
    EXPECT_FALSE(patch.IsNeeded()) << "the installer knows the patch now";
}

// Patch Three names One's product as its core, but Two lists it as well because all three share
// the product id. Two claims on one patch are a conflict, reported as MultipleCoreParts.
TEST_F(PatchInstall, TwoCorePatchesOfOneProductClaimingItsPatchesStopTheLoad)
{
    StartInstallApp();
    // One product id, two core patches (each its own core) and a member: with the ProductId column each core
    // lists every patch of the product.
    const std::string codes[] = {pm::kCodeA, pm::kCodeB, pm::kCodeC};
    const char* names[] = {"One", "Two", "Three"};
    Additions additions;
    additions.sections = "[Patches]\r\nOne=1\r\nTwo=1\r\nThree=1\r\n";
    std::vector<std::string> rows;
    for (int i = 0; i < 3; ++i) {
        additions.sections += std::string("[") + names[i] + "]\r\nProductId=Suite\r\nProductCode=" + codes[i] +
                              "\r\nPatchCode={0DDBA11C-0000-4000-8000-0000000000E" + std::to_string(i) +
                              "}\r\nPath=" + names[i] + ".msp\r\nType=smallUpdate\r\nPatchTargets=" + names[i] +
                              "Targets\r\n[" + names[i] + "Targets]\r\n" + codes[i] + "=1\r\n";
        // The fourth column is the core code: One and Two get their own codes, and Three, with i =
        // 2, falls back to codes[0], which is One's.
        rows.push_back(std::string("Suite\t") + codes[i] + "\tFix " + names[i] + "\t" + codes[i < 2 ? i : 0] +
                       "\t1.0.1.0\t1.0.0.0\t\t1");
    }
    additions.tables = {kovo_testing::TabTable(
        "QVSummaryPatch",
        "ProductId\tProductCode\tProductName\tCoreProductCode\tPatchVersion\tBaseProductVersion\tCondition\t"
        "VisibleInSummary",
        "s38\ts38\tL255\ts38\ts32\ts32\tS255\tS1", "ProductId\tProductCode", rows)};
    LoadForInstall(additions);
    ASSERT_EQ(3u, distribution_->GetPatchCount());
    // Patches are looked up by name so that the test does not depend on the order in which the
    // distribution keeps them.
    std::map<std::wstring, CPatch*> byName;
    for (size_t i = 0; i < distribution_->GetPatchCount(); ++i)
        byName[distribution_->GetPatch(i)->productName] = distribution_->GetPatch(i);
    CPatch* one = byName[L"Fix One"];
    CPatch* two = byName[L"Fix Two"];
    // Indexing a map with an unknown name yields a null pointer, so both are checked before they
    // are used.
    ASSERT_TRUE(one && two);
    try {
        distribution_->ResolveCoreParts();
        FAIL() << "no error";
    } catch (const MultipleCoreParts& error) {
        const std::vector<std::wstring>& claims = error.GetArgument<1>().value;
        // The fixture's parts already claim part B twice; the patches' claims follow theirs.
        ASSERT_EQ(claims.size(), 4u);
        EXPECT_EQ(claims[0].substr(0, claims[0].find(L'\n')), L"Part B " + Wide(pm::kCodeB));
        std::wstring claimants;
        // The claimants are listed in the order of their addresses, which can change from run to
        // run, so the expected text is put together here. std::less is used because a plain < on
        // pointers to unrelated objects has no guaranteed order.
        for (CPatch* claimant : std::less<CPatch*>()(one, two) ? std::vector{one, two} : std::vector{two, one})
            claimants += L"   " + claimant->productName + L" " + claimant->productCode + L"\n";
        EXPECT_EQ(claims[3], L"Fix Three " + Wide(pm::kCodeC) + L"\nis claimed by the following core parts:\n" +
                                 claimants);
    }
    // The conflict is reported, but the link made first is kept and not overwritten by the second
    // claim.
    EXPECT_EQ(byName[L"Fix Three"]->corePatch, one) << "the first claim holds";
}

// A missing patch file is found before the installer is called: one box names the full path, and
// the result is 2, the system's code for a file not found.
TEST_F(PatchInstall, MissingFilesShowTheirBoxAndRunNothing)
{
    StartInstallApp();
    Additions additions;
    additions.sections = "[Gone]\r\nPath=gone.msp\r\nType=minor\r\n";
    LoadForInstall(additions);
    std::vector<std::wstring>& boxes = CaptureBoxes();
    auto section = Section(L"Gone");
    // The patch itself is given no distribution; Install receives it as an argument, and the
    // relative path is resolved under C:\dist.
    CPatch patch;
    patch.configuration = section.get();
    patch.isPatchPackage = true;
    EXPECT_EQ(2, patch.Install(distribution_.get()));
    EXPECT_EQ(std::vector<std::wstring>{L"Suite: Error: Missing installation files:\n\nC:\\dist\\gone.msp"}, boxes);
}

// Under /q the same message goes to the log and no box appears. The first half repeats the missing
// file, the second has a patch section refused during the load.
TEST_F(PatchInstall, ASilentRunLogsTheBoxesInstead)
{
    StartInstallApp(L"/q");
    std::vector<std::wstring>& boxes = CaptureBoxes();
    Additions additions;
    additions.sections = "[Gone]\r\nPath=gone.msp\r\nType=minor\r\n";
    LoadForInstall(additions);
    auto section = Section(L"Gone");
    CPatch patch;
    patch.configuration = section.get();
    patch.isPatchPackage = true;
    EXPECT_EQ(2, patch.Install(distribution_.get()));
    EXPECT_TRUE(boxes.empty());
    // The message has line breaks, and each of its lines gets its own prefix in the log, including
    // the empty one in the middle.
    EXPECT_EQ("KovoInstaller: Error: Suite: Error: Missing installation files:\r\nKovoInstaller: \r\n"
              "KovoInstaller: C:\\dist\\gone.msp\r\n",
              LogFrom("KovoInstaller: Error: Suite"));

    StartInstallApp(L"/q");
    // The merged package has no patch rows at all.
    additions.sections = "[Patches]\r\nBad=1\r\n[Bad]\r\nPath=gone.msp\r\nPatchCode={0DDBA11C-0000-4000-8000-0000000000C2}\r\n"
                         "ProductId=It's\r\nProductCode=" + std::string(pm::kCodeC) + "\r\nType=minor\r\nPatchTargets=BadTargets\r\n"
                         "[BadTargets]\r\n" + std::string(pm::kCodeC) + "=1\r\n";
    // The section's ProductId and ProductCode match no summary row, so the load gives up with an
    // exception. The apostrophe in the id must come through to the message unchanged.
    EXPECT_THROW(LoadForInstall(additions), OperationAborted);
    EXPECT_TRUE(boxes.empty());
    // The refused load counts as exactly one cancellation, on the app started just before it.
    EXPECT_EQ(1, installApp_->cancellations);
    EXPECT_EQ("KovoInstaller: Error: Distribution Error: Initialization aborted. Patch section [Bad] in setup.ini file "
              "contains an invalid ProductId key value (=It's) or invalid ProductCode key value (=" + std::string(pm::kCodeC) +
                  ").\r\n"
                  "KovoInstaller: Error: Exception in function CDistribution::AddPatch. ProductCode=" + std::string(pm::kCodeC) +
                  "\r\n",
              LogFrom("KovoInstaller: Error: Distribution Error"));
}

}  // namespace
