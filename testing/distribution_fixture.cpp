// Builds the realistic distribution with wixl, gcab, the mingw binutils and the installer stand-in's transforms.
#include "testing/distribution_fixture.h"

#include "platform/installer/msi_api.h"
#include "platform/installer/msi_defs.h"
#include "platform/installer/product_store.h"
#include "platform/win32/host_path.h"
#include "testing/patch_builder.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <tuple>

namespace kovo_testing {

namespace {

void WriteDistributionFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Utf16Text(const std::u16string& text)
{
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// Packs one file under the name it should have inside the cabinet.
void PackFile(const std::filesystem::path& file, const std::string& nameInside, const std::filesystem::path& cabinet)
{
    const auto work = cabinet.parent_path() / (cabinet.filename().string() + ".work");
    std::filesystem::create_directories(work);
    std::filesystem::copy_file(file, work / nameInside, std::filesystem::copy_options::overwrite_existing);
    int status = 0;
    const std::string log = RunTool("cd " + ShellQuote(work.string()) + " && gcab -c " + ShellQuote(cabinet.string()) +
                                        " " + ShellQuote(nameInside) + " 2>&1",
                                    &status);
    EXPECT_EQ(status, 0) << log;
    std::filesystem::remove_all(work);
}

PackageSpec Package(const std::string& productCode, const std::string& name,
                    std::map<std::string, std::string> properties)
{
    PackageSpec spec;
    spec.productCode = productCode;
    spec.name = name;
    spec.properties = std::move(properties);
    return spec;
}

// The merged package's patch rows: the patch of part A is its own core patch.
const char* kSummaryPatchTable =
    "ProductId\tProductCode\tProductName\tCoreProductCode\tPatchVersion\tBaseProductVersion\tCondition\t"
    "VisibleInSummary\n"
    "s38\ts38\tL255\ts38\ts32\ts32\tS255\tS1\n"
    "QVSummaryPatch\tProductId\tProductCode\n"
    "A\t{D0000000-0000-0000-0000-0000000000A1}\tPart A Fix 1\t{D0000000-0000-0000-0000-0000000000A1}\t1.0.1.0\t"
    "1.0.0.0\t\t1\n";

// The parts' summary rows (part C also under its German product code); parts B and C share an upgrade code.
// setup.ini names a notification library, so the parts read their update columns too.
const char* kSummaryProductTable =
    "ProductCode\tPackageCode\tProductLanguage\tProductVersion\tProductName\tUpgradeCode\tUniquifier\tMSISize\t"
    "QVUpdateProductCode\tQVUpdateProductVersion\n"
    "s38\ts38\tS255\ts32\tL255\tS38\tS32\tI4\tS38\tS32\n"
    "QVSummaryProduct\tProductCode\n"
    "{D0000000-0000-0000-0000-0000000000A1}\t{D0000000-0000-0000-0000-0000000000F1}\tIntel;1033\t1.0.0.0\tPart A\t"
    "{D0000000-0000-0000-0000-0000000000D1}\t1\t40000\t\t\n"
    "{D0000000-0000-0000-0000-0000000000A2}\t{D0000000-0000-0000-0000-0000000000F2}\tIntel;1033\t2.0.0.0\tPart B\t"
    "{D0000000-0000-0000-0000-0000000000D2}\t1\t20000\t\t\n"
    "{D0000000-0000-0000-0000-0000000000A3}\t{D0000000-0000-0000-0000-0000000000F3}\tIntel;1033,1031\t3.0.0.0\tPart C\t"
    "{D0000000-0000-0000-0000-0000000000D2}\t1\t30000\t\t\n"
    "{D0000000-0000-0000-0000-0000000000B3}\t{D0000000-0000-0000-0000-0000000000F4}\tIntel;1031\t3.0.0.0\tTeil C\t"
    "{D0000000-0000-0000-0000-0000000000D2}\t1\t30000\t\t\n";

// The volume labels of the parts' packages.
const char* kMediaProductTable =
    "ProductCode\tVolumeLabel\n"
    "s38\ts32\n"
    "QVMediaProduct\tProductCode\tVolumeLabel\n"
    "{D0000000-0000-0000-0000-0000000000A1}\tPARTA_CD\n"
    "{D0000000-0000-0000-0000-0000000000A2}\tPARTB_CD\n";

// The parts' upgrade rows: none.
const char* kUpgradeProductTable =
    "ProductCode\tUpgradeCode_\tVersionMin_\tVersionMax_\tLanguage_\tAttributes_\tActionProperty\tRemove\t"
    "PreventsInstall\n"
    "s38\ts38\tS20\tS20\tS255\tI4\tS72\tS255\tI2\n"
    "QVUpgradeProduct\tProductCode\tUpgradeCode_\n";

const char* kIdFile = "[Volume Id]\r\nDistributionGUID={D0000000-0000-0000-0000-000000000001}\r\n"
                      "DistributionVersion=2.5.0.17\r\nVolume=1\r\nDistributionType=Suite\r\n";

const char* kSetupIni = R"([Localization]
Languages=1033,1031
CustomRes1033=custom.dll
CustomRes1031=custom.dll
StandardRes1031=std1031.cab
StandardLangXfm1031=merged_de.mst
[Distribution]
Title=1000
GUID={D0000000-0000-0000-0000-000000000001}
PackageGUID={D0000000-0000-0000-0000-000000000002}
Version=2.5.0.17
IDPath=qvdist.id
Has64bitPart=1
[Settings]
Reboot=Suppress
IsOEM=1
DisableLicenseRequiredByText=1
WelcomeAutoAdvance=1
[Disk Labels]
Prompt=1003
1=1001
2=Suite Disk Two
[Volume Labels]
1=SUITE_CD1
2=SUITE_CD2
[InstallLevels]
Default=100
[Utilities]
UpgradeManagerPostProcessor=tools\post.exe
[OS]
VersionNTMin=6,1,7601,1,0
AllowWindowsStarter=1
[MergedProperties]
ALLUSERS=1
REBOOT=ReallySuppress
[Deduping]
CommonProductsDir=C:\Program Files\Common Files\Kovo
[MSIEngineDetection]
MSIEngine45RootPath=engine
[Debug]
Logging=l*v C:\logs\suite.log
CostLog=1
[DotNetPreinstall]
DotNet35Preinstall=1
DotNet40Preinstall=1
DotNet40Version=4.0.30319
DotNet40ProductCode={8E34682C-8118-31F1-BC4C-98CD9675E1C2}
DotNet40Path=dotnet\dotNetFx40.exe
[Linked Distributions]
Tools
Docs
[Tools]
Title=1002
GUID={D0000000-0000-0000-0000-000000000010}
CDPrompt=1003
IDFile=tools.id
VersionMin=1.0
VersionMax=3.0
VolumeLabel=\CD2\
SpecFile=tools.spec
Properties=TOOLS=1
[Docs]
Title=1011
GUID={D0000000-0000-0000-0000-000000000011}
Path=..\docs
[PhoneHome]
LibPath=nudge
Visible=1
DefaultState=0
[Dialogs]
QVCertificate=0
[Graphics]
CabPath=gfx.cab
FullScreen=banner.bmp
TopBar=banner.bmp
[Strings]
WelcomeTitle=1000
WelcomeText=1004;60,120,320,200
[InitProgress]
left=60
top=230
right=320
bottom=240
red=0
green=0
blue=128
[UserInfoDialog]
RegCompanyProp=ORGANIZATION
User=Test User
[SingleDirectoryDialog]
Dir1=INSTALLDIR
Dir1EditLabel=Install to:
Dir2=DATADIR
DirText1=1004
[WinFastStartupDialog]
CheckboxDefaultState=0
[Installation Types]
Typical
Custom
[Typical]
Label=1005
Text=1006
Icon=Typical
Level=3
Tools=1
[Custom]
Label=1007
Text=1006
Icon=Custom
Level=3
Custom=1
[Files]
LicenseTextFile1033=Licence;license_en.txt
LicenseTextFile1031=Lizenz;license_de.txt
License2TextFile1033=third_en.txt
[LicenseTypes]
LicenseType1=SuiteEULA
LicenseType2=ThirdParty
[LicenseType1]
IsThirdParty=0
[LicenseType2]
IsDisplayedAlone=1
[EndDialog]
Readme=readme.txt;7,43,377,100
EndExecute=tools\after.exe
CheckboxText=1008;LaunchExe,tools\launch.exe
CheckboxDefaultState=1
CheckboxStateProp=LAUNCHAPP
ErrorExit=1009
[EndDialogButtons]
Web=1010;LaunchURL,http://www.example.com
[Merged]
Path=merged.msi
LangXfm1031=merged_de.mst
ProductCode={D0000000-0000-0000-0000-0000000000A0}
[Parts]
PartA=1
PartB=1
PartC=1
[PartA]
Path=parta.cab
ProductCode={D0000000-0000-0000-0000-0000000000A1}
ProductId=A
Properties=PartAProperties
[PartAProperties]
PARTA_MODE=full
[PartB]
Path=partb.msi
Path64=x64\partb.msi
ProductCode={D0000000-0000-0000-0000-0000000000A2}
Volume=2
[PartC]
Path=partc.msi
LangXfm1031=partc_de.mst
ProductCode={D0000000-0000-0000-0000-0000000000A3}
ProductCode1031={D0000000-0000-0000-0000-0000000000B3}
[UpgradeCodes]
ZEBCORE={D0000000-0000-0000-0000-0000000000C0}
[ZebBaseProviders]
Core
[Core]
Path=core.msi
UpgradeCode={D0000000-0000-0000-0000-0000000000C1}
ProductVersion=9.0.0.0
VersionMin=8.0
DriverProperty=CORE_VERSION
[Patches]
Fix1=1
[Fix1]
ProductCode={D0000000-0000-0000-0000-0000000000A1}
PatchCode={D0000000-0000-0000-0000-0000000000E1}
Path=patches\fix1.msp
Type=QFE
Required=1
PatchTargets=Fix1Targets
[Fix1Targets]
{D0000000-0000-0000-0000-0000000000A1}=1
)";

}  // namespace

void ImportTable(const std::filesystem::path& package, const std::string& table, const std::string& idtText)
{
    const auto idt = package.parent_path() / (table + ".idt");
    WriteDistributionFile(idt, idtText);
    int status = 0;
    const std::string log =
        RunTool("msibuild " + ShellQuote(package.string()) + " -i " + ShellQuote(idt.string()) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << log;
    std::filesystem::remove(idt);
}

BuiltDistribution BuildRealisticDistribution(const ScratchFolder& scratch, const std::wstring& windowsFolder)
{
    namespace fs = std::filesystem;
    BuiltDistribution built;
    built.folder = win32::ToHostPath(windowsFolder);
    built.setupIni = kSetupIni;
    const fs::path& dist = built.folder;
    fs::create_directories(dist);

    // Packages: built in the scratch folder, then placed.
    const auto merged = BuildPackage(scratch, "merged.msi",
                                     Package("{D0000000-0000-0000-0000-0000000000A0}", "Suite",
                                             {{"SUITE_LANGUAGE", "English"}, {"OrlaBuilderVersion", "5.0"}}));
    const auto mergedDe = BuildPackage(scratch, "merged_de.msi",
                                       Package("{D0000000-0000-0000-0000-0000000000A0}", "Suite",
                                               {{"SUITE_LANGUAGE", "Deutsch"}, {"OrlaBuilderVersion", "5.0"}}));
    const auto partA = BuildPackage(scratch, "parta.msi",
                                    Package("{D0000000-0000-0000-0000-0000000000A1}", "Part A", {{"PARTA_PACKED", "yes"}}));
    const auto partB = BuildPackage(scratch, "partb.msi", Package("{D0000000-0000-0000-0000-0000000000A2}", "Part B", {}));
    const auto partC = BuildPackage(scratch, "partc.msi",
                                    Package("{D0000000-0000-0000-0000-0000000000A3}", "Part C", {{"PARTC_TEXT", "Hello"}}));
    const auto partCDe = BuildPackage(scratch, "partc_de.msi",
                                      Package("{D0000000-0000-0000-0000-0000000000A3}", "Part C", {{"PARTC_TEXT", "Hallo"}}));
    const auto core = BuildPackage(scratch, "core.msi", Package("{D0000000-0000-0000-0000-0000000000C9}", "Core", {}));
    if (merged.empty() || mergedDe.empty() || partA.empty() || partB.empty() || partC.empty() || partCDe.empty() || core.empty())
        return built;
    // Both language forms carry the engine's tables, so that the German transform leaves them alone.
    for (const auto& package : {merged, mergedDe})
        for (const auto& [table, text] : {std::pair{"QVSummaryPatch", kSummaryPatchTable},
                                          std::pair{"QVSummaryProduct", kSummaryProductTable},
                                          std::pair{"QVMediaProduct", kMediaProductTable},
                                          std::pair{"QVUpgradeProduct", kUpgradeProductTable}})
            ImportTable(package, table, text);
    fs::copy_file(merged, dist / "merged.msi", fs::copy_options::overwrite_existing);
    PackFile(partA, "merged.bin", dist / "parta.cab");
    fs::copy_file(partB, dist / "partb.msi", fs::copy_options::overwrite_existing);
    fs::create_directories(dist / "x64");
    fs::copy_file(partB, dist / "x64" / "partb.msi", fs::copy_options::overwrite_existing);
    fs::copy_file(partC, dist / "partc.msi", fs::copy_options::overwrite_existing);
    fs::copy_file(core, dist / "core.msi", fs::copy_options::overwrite_existing);
    for (const auto& [changed, reference, transform] :
         {std::tuple{mergedDe, merged, dist / "merged_de.mst"}, std::tuple{partCDe, partC, dist / "partc_de.mst"}}) {
        MSIHANDLE changedHandle = 0, referenceHandle = 0;
        const std::wstring changedPath = win32::FromHostPath(changed), referencePath = win32::FromHostPath(reference),
                           transformPath = win32::FromHostPath(transform);
        EXPECT_EQ(MsiOpenDatabaseW(changedPath.c_str(), MSIDBOPEN_READONLY, &changedHandle), 0u);
        EXPECT_EQ(MsiOpenDatabaseW(referencePath.c_str(), MSIDBOPEN_READONLY, &referenceHandle), 0u);
        EXPECT_EQ(MsiDatabaseGenerateTransformW(changedHandle, referenceHandle, transformPath.c_str(), 0, 0), 0u);
        EXPECT_EQ(MsiCreateTransformSummaryInfoW(changedHandle, referenceHandle, transformPath.c_str(), 0, 0), 0u);
        MsiCloseHandle(changedHandle);
        MsiCloseHandle(referenceHandle);
    }
    WriteDistributionFile(dist / "patches" / "fix1.msp", "patch");

    // Resource DLLs: the custom texts, and German program texts packed in a cabinet.
    BuildPeDll(dist, "custom.dll",
               "STRINGTABLE\nBEGIN\n 1000 \"Kovo Suite\"\n 1001 \"Suite Disk One\"\n 1002 \"Kovo Tools\"\n"
               " 1003 \"Insert [DiskLabel] for [Title].\"\n 1004 \"Welcome to the Kovo Suite.\"\n"
               " 1005 \"Typical\"\n 1006 \"The usual features.\"\n 1007 \"Custom\"\n 1008 \"Launch the suite\"\n"
               " 1009 \"The suite was not installed.\"\n 1010 \"Visit us\"\n 1011 \"Kovo Docs\"\nEND\n");
    const fs::path german = BuildPeDll(scratch.Path(), "std1031.dll",
                                       "LANGUAGE 7, 1\nSTRINGTABLE\nBEGIN\n 264 \"Bitte legen Sie [DiskLabel] ein.\"\n"
                                       " 265 \"[Title] Datentr\xC3\xA4ger [DiskNumber]\"\n"
                                       " 269 \"Die Installation ist fehlgeschlagen.\"\n 270 \"Die Installation wurde abgebrochen.\"\n"
                                       " 280 \"Zielordner\"\n 323 \"Diese Installation erfordert %1 oder neuer.\"\nEND\n");
    PackFile(german, "std1031.dll", dist / "std1031.cab");

    // Graphics, licences, read-me, tools and notification libraries.
    const fs::path graphics = scratch.Path() / "graphics";
    WriteDistributionFile(graphics / "banner.bmp", "BM banner");
    PackFile(graphics / "banner.bmp", "banner.bmp", dist / "gfx.cab");
    WriteDistributionFile(dist / "license_en.txt", "Licence \xA9 Kovo");
    WriteDistributionFile(dist / "license_de.txt", Utf16Text(u"Lizenzvertrag \u00A9 Kovo"));
    WriteDistributionFile(dist / "third_en.txt", "Third-party terms");
    WriteDistributionFile(dist / "readme.txt", Utf16Text(u"Read me \u2014 Kovo"));
    WriteDistributionFile(dist / "tools" / "post.exe", "post");
    WriteDistributionFile(dist / "tools.spec", "<spec/>");
    for (const char* library : {"nudgel.dll", "nudgelupdates.dll", "RVKSystemUtility.dll"})
        WriteDistributionFile(dist / "nudge" / library, "library");
    WriteDistributionFile(dist / "qvdist.id", kIdFile);
    WriteDistributionFile(dist / "setup.ini", built.setupIni);

    // Two installed products of the baseline provider's family.
    for (const auto& [code, version] : {std::pair<const wchar_t*, const wchar_t*>{L"{D0000000-0000-0000-0000-0000000000C2}", L"8.0.0.0"},
                                        {L"{D0000000-0000-0000-0000-0000000000C3}", L"9.1.2.3"}}) {
        msi_service::ProductEntry product;
        product.productCode = code;
        product.upgradeCode = L"{D0000000-0000-0000-0000-0000000000C1}";
        product.version = version;
        product.name = L"Kovo Core";
        msi_service::ProductStore::PutProduct(product);
    }
    return built;
}

namespace {

std::vector<std::string> SplitAtTabs(const std::string& line)
{
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

}  // namespace

IdtTable TabTable(std::string name, const std::string& columns, const std::string& types, const std::string& keys,
                  const std::vector<std::string>& rows)
{
    IdtTable table{std::move(name), SplitAtTabs(columns), SplitAtTabs(types), SplitAtTabs(keys), {}};
    for (const std::string& row : rows)
        table.rows.push_back(SplitAtTabs(row));
    return table;
}

std::filesystem::path BuildFeatureModelPackage(const ScratchFolder& scratch, const std::string& name,
                                               bool thirdPartyExtended)
{
    PackageSpec spec;
    spec.properties = {{"HASC3", "1"}, {"DEEPLEVEL", "1"}};
    const std::filesystem::path package = BuildPackage(scratch, name, spec);
    if (package.empty())
        return package;
    const std::string a = "{FA000000-0000-0000-0000-00000000000A}";
    const std::string b = "{FA000000-0000-0000-0000-00000000000B}";
    const std::string c = "{FA000000-0000-0000-0000-00000000000C}";
    std::vector<IdtTable> tables = {
        TabTable("Feature", "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
         "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature",
         {"Container\t\tContainer\t\t2\t1\t\t0", "A\t\tPart A\tThe first part\t10\t1\tINSTALLDIR\t0",
          "B\t\tPart B\t\t10\t3\t\t0", "C3\t\tOwn installer\t\t20\t1\t\t0", "Main\t\tMain\t\t30\t1\tINSTALLDIR\t0",
          "A_Off\tA\tOff\t\t6\t0\t\t0", "A_Tools\tA\tTools\t\t4\t1\t\t0", "A_Docs\tA\tDocs\t\t4\t1\t\t0",
          "A_Deep\tA_Docs\tDeep\t\t1\t4\t\t0", "B'Quote\tB\tQuote\t\t1\t1\t\t0"}),
        TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "Feature_",
         {"A\t" + a, "A_Off\t" + a, "A_Tools\t" + a, "A_Docs\t" + a, "A_Deep\t" + a, "Main\t" + a, "B\t" + b,
          "B'Quote\t" + b, "C3\t" + c}),
        TabTable("Condition", "Feature_\tLevel\tCondition", "s38\ti2\tS255", "Feature_\tLevel",
         {"A_Tools\t0\t1", "A_Tools\t5\t1", "A_Docs\t5\t1", "A_Docs\t0\t1", "A_Deep\t7\tDEEPLEVEL",
          "A_Deep\t9\tNOT DEEPLEVEL"}),
        TabTable("QVFeatureDisplay", "Feature_\tCondition\tDisplay\tAttributes", "s38\ts255\ti2\tI4", "Feature_\tCondition",
         {"A_Docs\t1\t0\t", "A_Tools\t1\t9\t1", "B\t((bad\t0\t0", "B\tDEEPLEVEL\t12\t0"}),
        TabTable("QVDisableDirectoryBrowse", "Feature_\tCondition", "s38\tS255", "Feature_", {"A\t1", "B\t0", "Main\t(("}),
        TabTable("QVFakeFeature", "Feature_\tType\tReference_", "s38\ti2\ts72", "Feature_", {"C3\t4\tR3", "Linked\t2\tRL", "Orphan\t2\tRO", "Empty\t2\tRE"}),
        TabTable("QVFakeFeatureLinkDist", "Reference\tMenu_\tLinkedDistribution", "s72\ts72\ts72", "Reference",
         {"RL\tM1\tSecond", "RO\tM1\tNowhere", "RE\tM2\tSecond"}),
        TabTable("QVFakeFeatureMenu", "Menu\tDefaultMenuItem_", "s72\tS72", "Menu", {"M1\tI1", "M2\t"}),
        TabTable("QVFakeFeatureMenuMenuItem", "Menu_\tMenuItem_", "s72\ts72", "Menu_\tMenuItem_", {"M1\tI1", "M1\tI2"}),
        TabTable("QVFakeFeatureMenuItem", "MenuItem\tTitle\tType\tLevel\tOrder", "s72\tL64\ti2\ti4\ti2", "MenuItem",
         {"I2\tSkip\t0\t-1\t2", "I1\tInstall\t1\t100\t1"}),
        TabTable("QVFeatureTransitive", "Feature_\tAttributes\tCondition", "s38\tI4\tS255", "Feature_", {"A_Tools\t2\tDEEPLEVEL"}),
        TabTable("QVFeatureTransitiveAttributes", "Feature_\tAttributes", "s38\tI4", "Feature_", {"A_Tools\t6", "B\t8"}),
        TabTable("QV3rdPartyInstallCostMap", "Reference_\tInstallCost_", "s72\ts72", "Reference_\tInstallCost_",
         {"R3\tI1", "R3\tI2"}),
        TabTable("QV3rdPartyInstallCost", "InstallCost\tDirectory_\tCostLocal\tCostSource", "s72\ts72\tI4\tI4", "InstallCost",
         {"I1\tINSTALLDIR\t4097\t100", "I2\tINSTALLDIR\t0\t0"}),
    };
    if (thirdPartyExtended) {
        tables.push_back(TabTable("QV3rdPartyInstallFakeFeature",
                          "Reference\tLocalCondition\tSourceCondition\tAdvertiseCondition\tLocalCmd\tSourceCmd\t"
                          "AdvertiseCmd\tRemoveCmd\tCurrentLocalCondition\tCurrentSourceCondition\t"
                          "CurrentAdvertisedCondition\tTitle\tPackage\tOrder",
                          "s72\tS255\tS255\tS255\tS255\tS255\tS255\tS255\tS255\tS255\tS255\tS64\tS255\tI2", "Reference",
                          {"R3\tHASC3\tHASC3\t\tsetup.exe /i\t\t\tsetup.exe /x\tHASC3\tHASC3\t\tTool\ttool.msi\t0"}));
    } else {
        tables.push_back(TabTable("QV3rdPartyInstallFakeFeature",
                          "Reference\tLocalCondition\tSourceCondition\tAdvertiseCondition\tLocalCmd\tSourceCmd\t"
                          "AdvertiseCmd\tRemoveCmd",
                          "s72\tS255\tS255\tS255\tS255\tS255\tS255\tS255", "Reference",
                          {"R3\tNOT HASC3\tHASC3\t1\tsetup.exe /i\t\t\tsetup.exe /x"}));
        tables.push_back(TabTable("QVComponentCost", "Component_\tFileCostsIn4KB\tNumFiles\tRegCosts", "s72\tI4\tI4\tI4",
                          "Component_", {"C_F1\t1\t1\t0"}));
    }
    ImportTables(package, tables);
    return package;
}

// ---- The part-model distribution ----

namespace {

std::string IdtLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i == 0 ? "" : "\t") + fields[i];
    return line + "\r\n";
}

IdtTable PartModelTable(std::string name, std::vector<std::string> columns, std::vector<std::string> types,
                        std::vector<std::string> keys, std::vector<std::vector<std::string>> rows)
{
    return IdtTable{std::move(name), std::move(columns), std::move(types), std::move(keys), std::move(rows)};
}

}  // namespace

std::string Utf16FileAsLatin1(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += bytes[i + 1] == 0 ? bytes[i] : '?';
    return text;
}

std::string EngineLogLines(const std::string& text)
{
    std::string lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 15, "KovoInstaller: ") == 0)
            lines += text.substr(start, next - start);
        start = next;
    }
    return lines;
}

void ImportTables(const std::filesystem::path& package, const std::vector<IdtTable>& tables)
{
    for (const IdtTable& table : tables) {
        std::vector<std::string> keyLine{table.name};
        keyLine.insert(keyLine.end(), table.keys.begin(), table.keys.end());
        std::string text = IdtLine(table.columns) + IdtLine(table.types) + IdtLine(keyLine);
        for (const auto& row : table.rows)
            text += IdtLine(row);
        ImportTable(package, table.name, text);
    }
}

void AddProperties(const std::filesystem::path& package, const std::map<std::string, std::string>& properties)
{
    IdtTable table{"Property", {"Property", "Value"}, {"s72", "l0"}, {"Property"}, {}};
    const std::string exported = ExportWithMsiinfo(package, "Property");
    size_t position = 0;
    for (int line = 0; position < exported.size(); ++line) {
        size_t end = exported.find('\n', position);
        if (end == std::string::npos)
            end = exported.size();
        std::string text = exported.substr(position, end - position);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        position = end + 1;
        const size_t tab = text.find('\t');
        if (line < 3 || tab == std::string::npos || properties.count(text.substr(0, tab)) != 0)
            continue;
        table.rows.push_back({text.substr(0, tab), text.substr(tab + 1)});
    }
    for (const auto& [name, value] : properties)
        table.rows.push_back({name, value});
    ImportTables(package, {table});
}

PartModelDistribution BuildPartModelDistribution(const ScratchFolder& scratch, const std::filesystem::path& folder,
                                                 bool withComponentCost)
{
    using namespace part_model;
    PartModelDistribution built;
    built.folder = folder;
    std::filesystem::create_directories(built.folder);
    for (const auto& [file, code, upgrade, name] :
         {std::tuple<const char*, const char*, const char*, const char*>{"parta.msi", kCodeA, kUpgradeA, "Part A"},
          {"partb.msi", kCodeB, kUpgradeB, "Part B"},
          {"partc.msi", kCodeC, kUpgradeC, "Part C"}}) {
        PackageSpec spec = Package(code, name, {});
        spec.upgradeCode = upgrade;
        const auto package = BuildPackage(scratch, file, spec);
        std::filesystem::copy_file(package, built.folder / file, std::filesystem::copy_options::overwrite_existing);
    }
    const auto merged = BuildPackage(scratch, "partmerged.msi",
                                     Package("{D0000000-0000-4000-8000-0000000000D0}", "Merged", {{"MERGEDPROP", "1"}}));
    built.merged = built.folder / "merged.msi";
    std::filesystem::copy_file(merged, built.merged, std::filesystem::copy_options::overwrite_existing);

    AddProperties(built.merged, {{"OrlaBuilderVersion", "5.2.0"},
                                 {"QVARPVISIBLE", "1"},
                                 {"QVARPVISIBLE.7", "0"},
                                 {"QV3rdPartyInstaller.7", "1"},
                                 {"QVSkip271DepCode.7", "1"},
                                 {"QVARPVISIBLE.c'3", "3"}});
    std::vector<IdtTable> tables = {
        PartModelTable("QVSummaryProduct",
                       {"ProductCode", "PackageCode", "ProductLanguage", "ProductVersion", "ProductName", "UpgradeCode",
                        "Uniquifier", "MSISize", "RollBackCostIn4KB", "NumberFiles", "QVUpdateProductCode",
                        "QVUpdateProductVersion"},
                       {"s38", "s38", "s255", "s72", "s255", "s38", "S72", "i4", "I4", "I4", "S38", "S72"},
                       {"ProductCode"},
                       {{kCodeA, "{A0000000-0000-4000-8000-00000000A0A0}", "Intel;1033,1031", "2.0.0.0", "Part A", kUpgradeA,
                         "1", "4096", "12", "34", "{A0000000-0000-4000-8000-0000000000F1}", "2.0.1.0"},
                        {kCodeB, "{B0000000-0000-4000-8000-00000000B0B0}", "Intel;1031", "1.5.0.0", "Part B", kUpgradeB, "7",
                         "2048", "", "", "", ""},
                        {kCodeC, "{C0000000-0000-4000-8000-00000000C0C0}", "Intel;0", "3.0.0.0", "Part C", kUpgradeC,
                         "c'3", "1024", "5", "6", "", ""}}),
        PartModelTable("QVMediaProduct", {"ProductCode", "VolumeLabel"}, {"s38", "s72"}, {"ProductCode", "VolumeLabel"},
                       {{kCodeB, "DISK2"}, {kCodeB, "DISK3"}, {kCodeA, "DISK1"}}),
        // The key columns lead: msibuild takes the first columns as the key, whatever the key line names.
        PartModelTable("QVUpgradeProduct",
                       {"ProductCode", "ActionProperty", "UpgradeCode_", "VersionMin_", "VersionMax_", "Language_",
                        "Attributes_", "Remove", "PreventsInstall"},
                       {"s38", "s72", "s38", "S20", "S20", "S255", "i4", "S255", "S10"}, {"ProductCode", "ActionProperty"},
                       {{kCodeA, "OLDA", kUpgradeA, "1.0.0.0", "2.0.0.0", "", "256", "", ""},
                        {kCodeA, "REMOVEDE", kUpgradeRemoved, "", "", "1033", "512", "ALL", ""},
                        {kCodeA, "DETECTONLY", kUpgradeRemoved, "", "", "", "2", "", ""},
                        {kCodeA, "SOMEFEATURES", kUpgradeRemoved, "", "", "", "0", "Main,Help", ""}}),
        PartModelTable("QVProductPartProduct", {"ProductCode", "PartProductCode_"}, {"s38", "s38"},
                       {"ProductCode", "PartProductCode_"},
                       {{kCodeA, kCodeB}, {kCodeA, "{00000000-0000-4000-8000-000000000000}"}, {kCodeC, kCodeB}}),
        PartModelTable("QVPartCacheInfo", {"ProductId", "ProductCacheName", "CorePartRelativePath", "Attributes"},
                       {"s72", "s255", "S255", "i4"}, {"ProductId"},
                       {{"PartA", "Cache\\PartA", "Core\\Sub\\Dir", "3"}, {"Part'C", "Cache\\PartC", "", "4"}}),
        PartModelTable("QVZebBaselineSummaryProduct",
                       {"ProductCode", "UpgradeCode", "ProductName", "ProductVersion", "QVArpVisible", "PackageCode",
                        "Template", "VolumeLabel"},
                       {"s38", "s38", "s255", "s72", "I2", "s38", "s255", "S72"}, {"ProductCode"},
                       {{"{F0000000-0000-4000-8000-0000000000F8}", kUpgradeBaseline, "Baseline 8", "8.0.0.0", "1",
                         "{F0000000-0000-4000-8000-00000000F8F8}", "Intel;1031,9", "BASE8"},
                        {"{F0000000-0000-4000-8000-0000000000F9}", kUpgradeBaseline, "Baseline 9", "9.0.0.0", "0",
                         "{F0000000-0000-4000-8000-00000000F9F9}", "Intel;1041", "BASE9"}})};
    if (withComponentCost) {
        tables.push_back(PartModelTable("QVComponentCost", {"Component_", "Cost"}, {"s72", "i4"}, {"Component_"},
                                        {{"C_F1", "8"}}));
        tables.push_back(PartModelTable("QVPartFile", {"ProductId", "FilePath", "FileSize", "Attributes", "Sequence"},
                                        {"s72", "s255", "i4", "I4", "i2"}, {"ProductId", "FilePath"},
                                        {{"PartA", "bin\\a.exe", "100", "1", "1"},
                                         {"Part'C", "c.dat", "7", "0", "2"},
                                         {"PartA", "doc\\a.txt", "20", "", "3"}}));
    } else {
        tables.push_back(PartModelTable("QVPartFile", {"ProductId", "FilePath", "FileSize", "Attributes"},
                                        {"s72", "s255", "i4", "I4"}, {"ProductId", "FilePath"},
                                        {{"PartA", "bin\\a.exe", "100", "1"}, {"PartA", "doc\\a.txt", "20", "5"}}));
    }
    ImportTables(built.merged, tables);

    built.setupIni = std::string("[Merged]\r\nPath=merged.msi\r\n") +
                     "[ZebBaseProviders]\r\nBaseline\r\nBaseline Quote\r\nBaseline Percent\r\n" + "[Parts]\r\nPart A=1\r\nPart B=1\r\nPart C=1\r\n" +
                     "[Part A]\r\nPath=parta.msi\r\nProductCode=" + kCodeA + "\r\nProductId=PartA\r\n" +
                     "[Part B]\r\nPath=partb.msi\r\nProductCode=" + kCodeB + "\r\nProductId=PartB\r\n" +
                     "[Part C]\r\nPath=partc.msi\r\nProductCode=" + kCodeC + "\r\nProductId=Part'C\r\n" +
                     "[Baseline]\r\nPath=parta.msi\r\nUpgradeCode=" + kUpgradeBaseline +
                     "\r\nProductVersion=8.0\r\n" + "[Baseline Quote]\r\nPath=parta.msi\r\nUpgradeCode={F' OR '1'='1}" +
                     "\r\nProductVersion=8.0\r\n" + "[Baseline Percent]\r\nPath=parta.msi\r\nUpgradeCode={F%1%0}" +
                     "\r\nProductVersion=8.0\r\n";
    return built;
}

void SeedPartModelProducts()
{
    using namespace part_model;
    auto put = [](const char* code, const char* upgrade, const wchar_t* version, int language, int state,
                  const wchar_t* package, const wchar_t* name, bool versionString) {
        msi_service::ProductEntry product;
        product.productCode = std::wstring(code, code + std::strlen(code));
        product.upgradeCode = std::wstring(upgrade, upgrade + std::strlen(upgrade));
        product.version = version;
        product.language = language;
        product.state = state;
        product.packageCode = package;
        product.name = name;
        product.versionStringRegistered = versionString;
        msi_service::ProductStore::PutProduct(product);
    };
    put(kCodeA, kUpgradeA, L"1.0.0.0", 1033, 5, L"{A0000000-0000-4000-8000-00000000A010}", L"Part A 1.0", true);
    put("{A0000000-0000-4000-8000-0000000000A2}", kUpgradeA, L"2.0.0.0", 1041, 5,
        L"{A0000000-0000-4000-8000-00000000A020}", L"Part A Japanese", true);
    put("{E0000000-0000-4000-8000-0000000000E1}", kUpgradeRemoved, L"4.0", 1033, 5,
        L"{E0000000-0000-4000-8000-00000000E010}", L"Removed product", true);
    put("{E0000000-0000-4000-8000-0000000000E2}", kUpgradeRemoved, L"4.0", 1031, 5,
        L"{E0000000-0000-4000-8000-00000000E020}", L"Removed product, German", true);
    put("{A0000000-0000-4000-8000-0000000000A3}", kUpgradeA, L"1.5.0.0", 1033, 1,
        L"{A0000000-0000-4000-8000-00000000A030}", L"Part A advertised", true);
    put("{A0000000-0000-4000-8000-0000000000A4}", kUpgradeA, L"1.2.3", 1033, 5,
        L"{A0000000-0000-4000-8000-00000000A040}", L"Part A old registration", false);
}

}  // namespace kovo_testing

namespace kovo_testing {

InstallDistribution BuildInstallDistribution(const ScratchFolder& scratch, const std::wstring& windowsFolder)
{
    namespace fs = std::filesystem;
    using namespace install_distribution;
    InstallDistribution built;
    built.folder = win32::ToHostPath(windowsFolder);
    fs::create_directories(built.folder);
    const fs::path secondVolume = built.folder.parent_path() / "INSTALL_CD2";
    fs::create_directories(secondVolume);

    const std::string featureColumns = "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes";
    const std::string featureTypes = "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2";
    struct InstallPart {
        const char* file;
        const char* code;
        const char* upgrade;
        const char* name;
        const char* feature;
        fs::path folder;
        int componentGuid;
    };
    const InstallPart parts[] = {
        {"parta.msi", kCodeA, "{1A000000-0000-4000-8000-00000000AAAA}", "Install A", "FA", built.folder, 0x1A0},
        {"partb.msi", kCodeB, "{1B000000-0000-4000-8000-00000000BBBB}", "Install B", "FB", built.folder, 0x1B0},
        {"partc.msi", kCodeC, "{1C000000-0000-4000-8000-00000000CCCC}", "Install C", "FC", secondVolume, 0x1C0},
    };
    std::vector<std::string> summaryRows, featureProductRows;
    // One part's package; `version` and `contents` differ for the patch's updated package.
    const auto buildPart = [&](const InstallPart& part, const std::string& name, const std::string& version,
                               const std::string& contents) {
        PackageSpec spec = Package(part.code, part.name, {});
        spec.upgradeCode = part.upgrade;
        spec.version = version;
        spec.firstComponentGuid = part.componentGuid;
        spec.files = {{part.feature, std::string(part.feature) + ".txt", contents}};
        const auto package = BuildPackage(scratch, name, spec);
        if (!package.empty())
            ImportTables(package, {TabTable("Feature", featureColumns, featureTypes, "Feature",
                                            {std::string(part.feature) + "\t\t" + part.name + "\t\t2\t1\t\t0"}),
                                   TabTable("FeatureComponents", "Feature_\tComponent_", "s38\ts72", "Feature_\tComponent_",
                                            {std::string(part.feature) + "\tC_" + part.feature})});
        return package;
    };
    for (const InstallPart& part : parts) {
        const auto package = buildPart(part, std::string("install-") + part.file, "1.0.0", std::string(part.name) + "\n");
        if (package.empty())
            return built;
        fs::copy_file(package, part.folder / part.file, fs::copy_options::overwrite_existing);
        summaryRows.push_back(std::string(part.code) + "\t{" + std::string(part.code).substr(1, 35) + "F}\tIntel;1033\t1.0.0\t" +
                              part.name + "\t" + part.upgrade + "\t\t4096\t\t1\t\t");
        featureProductRows.push_back(std::string(part.feature) + "\t" + part.code);
    }

    // Part C's patch on the second volume: FC.txt with new bytes from the patch's own cabinet.
    const auto updated = buildPart(parts[2], "install-partc-updated.msi", "1.0.1", kPatchedFileC);
    if (updated.empty())
        return built;
    int status = 0;
    const std::string patchRows = RunTool(
        "msibuild " + ShellQuote(updated.string()) + " -q " +
            ShellQuote("INSERT INTO `Media` (`DiskId`, `LastSequence`, `Cabinet`) VALUES (2, 100, '#patch.cab')") + " -q " +
            ShellQuote("UPDATE `File` SET `Sequence`=100, `Attributes`=16896 WHERE `File`='FC'") + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << patchRows;
    // The patch's work files lie on the host beside the scratch folder's machine, which its owner lets change
    // them: the patch is built there, whichever machine the fixture goes into.
    const char* fixtureMachine = std::getenv("SETUP_MACHINE_ROOT");
    const std::string fixtureRoot = fixtureMachine ? fixtureMachine : "";
    ::setenv("SETUP_MACHINE_ROOT", (scratch.Path() / "machine").c_str(), 1);
    const std::string problem = patch_builder::BuildPatchPackage(
        scratch.Path() / "install-fix.parts", secondVolume / "fix.msp", secondVolume / "partc.msi", updated, kPatchCodeC,
        kCodeC, {{"FC", scratch.Write("install-patched-FC.txt", kPatchedFileC)}});
    if (fixtureMachine)
        ::setenv("SETUP_MACHINE_ROOT", fixtureRoot.c_str(), 1);
    EXPECT_EQ(problem, "");
    if (!problem.empty())
        return built;

    // Part A is the core part of the product that part B belongs to: their two packages are its product installer.
    std::vector<std::string> partFileRows;
    for (const InstallPart& part : {parts[0], parts[1]})
        partFileRows.push_back(std::string("InstallA\t") + part.file + "\t" +
                               std::to_string(fs::file_size(part.folder / part.file)) + "\t0");

    const auto merged = BuildPackage(scratch, "install-merged.msi",
                                     Package("{1D000000-0000-4000-8000-0000000000D0}", "Install Suite",
                                             {{"OrlaBuilderVersion", "5.2.0"}}));
    if (merged.empty())
        return built;
    ImportTables(
        merged,
        {TabTable("Feature", featureColumns, featureTypes, "Feature",
                  {"Suite\t\tSuite\t\t2\t1\t\t0", "FA\tSuite\tInstall A\t\t4\t1\t\t0", "FB\tSuite\tInstall B\t\t6\t1\t\t0",
                   "FC\t\tInstall C\t\t8\t1\t\t0"}),
         TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "Feature_", featureProductRows),
         TabTable("QVSummaryProduct",
                  "ProductCode\tPackageCode\tProductLanguage\tProductVersion\tProductName\tUpgradeCode\tUniquifier\t"
                  "MSISize\tRollBackCostIn4KB\tNumberFiles\tQVUpdateProductCode\tQVUpdateProductVersion",
                  "s38\ts38\ts255\ts72\ts255\ts38\tS72\ti4\tI4\tI4\tS38\tS72", "ProductCode", summaryRows),
         TabTable("QVMediaProduct", "ProductCode\tVolumeLabel", "s38\ts72", "ProductCode\tVolumeLabel",
                  {std::string(kCodeC) + "\tINSTALL_CD2"}),
         TabTable("QVComponentCost", "Component_\tFileCostsIn4KB\tRegCosts\tNumFiles", "s72\tI4\tI4\tI4", "Component_", {}),
         // No part upgrades another product.
         TabTable("QVUpgradeProduct",
                  "ProductCode\tActionProperty\tUpgradeCode_\tVersionMin_\tVersionMax_\tLanguage_\tAttributes_\tRemove\t"
                  "PreventsInstall",
                  "s38\ts72\ts38\tS20\tS20\tS255\ti4\tS255\tS10", "ProductCode\tActionProperty", {}),
         TabTable("QVCustomExecute",
                  "Name\tCmdLineFormatted\tCondition\tSpecialIdentifier\tAttributes\tQVExecutable\tCustomExecuteType",
                  "s72\tS255\tS255\tS72\tI4\ts72\tI2", "Name",
                  {"Pre\tC:\\tools\\note.exe pre\t\t\t6\tPreKey\t2", "End\tC:\\tools\\note.exe end\t\t\t2\tEndKey\t2"}),
         TabTable("QVSummaryPatch",
                  "ProductId\tProductCode\tProductName\tCoreProductCode\tPatchVersion\tBaseProductVersion\tCondition\t"
                  "VisibleInSummary",
                  "s38\ts38\tL255\ts38\ts32\ts32\tS255\tS1", "ProductId\tProductCode",
                  {std::string("InstallC\t") + kCodeC + "\tInstall C Fix\t" + kCodeC + "\t1.0.1.0\t1.0.0.0\t\t1"}),
         TabTable("QVProductPartProduct", "ProductCode\tPartProductCode_", "s38\ts38", "ProductCode\tPartProductCode_",
                  {std::string(kCodeA) + "\t" + kCodeB}),
         TabTable("QVPartCacheInfo", "ProductId\tProductCacheName\tCorePartRelativePath\tAttributes", "s72\ts255\tS255\ti4",
                  "ProductId", {"InstallA\tFixture Suite\t\t0"}),
         TabTable("QVPartFile", "ProductId\tFilePath\tFileSize\tAttributes", "s72\ts255\ti4\tI4", "ProductId\tFilePath",
                  partFileRows)});
    // The public application-data folder, where the machine keeps the installer's settings, is a directory of the
    // merged package that costing resolves.
    const std::string directories = RunTool(
        "msibuild " + ShellQuote(merged.string()) + " -q " +
            ShellQuote("INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES "
                       "('CommonAppDataFolder', 'TARGETDIR', '.')") + " -q " +
            ShellQuote("INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES "
                       "('QVPUBAPPDATADIR', 'CommonAppDataFolder', '.')") + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << directories;
    fs::copy_file(merged, built.folder / "merged.msi", fs::copy_options::overwrite_existing);

    WriteDistributionFile(secondVolume / "qvdist.id",
                          "[Volume Id]\r\nDistributionGUID={11111111-2222-3333-4444-555555555555}\r\n"
                          "DistributionVersion=1.2.3.4\r\nVolume=2\r\n");
    const fs::path tools = win32::ToHostPath(L"C:\\tools");
    fs::create_directories(tools);
    WriteDistributionFile(tools / "note.exe", "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/../executes.txt\"\n");
    fs::permissions(tools / "note.exe", fs::perms(0755));

    built.setupIni = std::string("[Volume Labels]\r\n1=INSTALL_CD1\r\n2=INSTALL_CD2\r\n[Merged]\r\nPath=merged.msi\r\n") +
                     "[Parts]\r\nPart A=1\r\nPart B=1\r\nPart C=1\r\n" + "[Part A]\r\nPath=parta.msi\r\nProductCode=" +
                     kCodeA + "\r\nProductId=InstallA\r\n" + "[Part B]\r\nPath=partb.msi\r\nProductCode=" + kCodeB +
                     "\r\nProductId=InstallB\r\n" + "[Part C]\r\nPath=partc.msi\r\nVolume=2\r\nProductCode=" + kCodeC +
                     "\r\nProductId=InstallC\r\n" + "[Patches]\r\nFix C=1\r\n[Fix C]\r\nProductId=InstallC\r\nProductCode=" +
                     kCodeC + "\r\nPatchCode=" + kPatchCodeC + "\r\nPath=fix.msp\r\nVolume=2\r\nType=smallUpdate\r\n" +
                     "PatchTargets=Fix C Targets\r\n[Fix C Targets]\r\n" + kCodeC + "=1\r\n";
    return built;
}

}  // namespace kovo_testing
