// Builds the realistic distribution with wixl, gcab, the mingw binutils and the installer stand-in's transforms.
#include "testing/distribution_fixture.h"

#include "platform/installer/msi_api.h"
#include "platform/installer/msi_defs.h"
#include "platform/installer/product_store.h"
#include "platform/win32/host_path.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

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
const char* kSummaryProductTable =
    "ProductCode\tPackageCode\tProductLanguage\tProductVersion\tProductName\tUpgradeCode\tUniquifier\tMSISize\n"
    "s38\ts38\tS255\ts32\tL255\tS38\tS32\tI4\n"
    "QVSummaryProduct\tProductCode\n"
    "{D0000000-0000-0000-0000-0000000000A1}\t{D0000000-0000-0000-0000-0000000000F1}\tIntel;1033\t1.0.0.0\tPart A\t"
    "{D0000000-0000-0000-0000-0000000000D1}\t1\t40000\n"
    "{D0000000-0000-0000-0000-0000000000A2}\t{D0000000-0000-0000-0000-0000000000F2}\tIntel;1033\t2.0.0.0\tPart B\t"
    "{D0000000-0000-0000-0000-0000000000D2}\t1\t20000\n"
    "{D0000000-0000-0000-0000-0000000000A3}\t{D0000000-0000-0000-0000-0000000000F3}\tIntel;1033,1031\t3.0.0.0\tPart C\t"
    "{D0000000-0000-0000-0000-0000000000D2}\t1\t30000\n"
    "{D0000000-0000-0000-0000-0000000000B3}\t{D0000000-0000-0000-0000-0000000000F4}\tIntel;1031\t3.0.0.0\tTeil C\t"
    "{D0000000-0000-0000-0000-0000000000D2}\t1\t30000\n";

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

}  // namespace kovo_testing
