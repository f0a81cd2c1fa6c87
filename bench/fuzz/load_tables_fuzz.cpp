// Fuzzing harness for the load's readers of the merged package: mutated bytes become the rows of the dependency,
// subset, missing-soft-dependency and launch-condition tables of a real package (one line a row, fields split at
// tabs), which a distribution over that package then reads, resolves and checks as the thirteen-step load does:
// dependency rows, subsets, the dependency report, broken dependencies, launch conditions and soft dependencies.
// Run by hand under the sanitizers: load_tables_fuzz [--seconds N] [--seed N].
#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "bench/fuzz/table_rows_fuzz.h"
#include "config/ConfigInfo.h"
#include "engine/Distribution.h"
#include "engine/FeatureTree.h"
#include "engine/Part.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "msi/QVInstallerError.h"
#include "platform/win32/command_line.h"
#include "platform/win32/host_path.h"
#include "testing/pe_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds one small package with empty dependency tables, then for each input inserts the rows it
// spells and runs the load steps over them. BuildFuzzPackage runs once and leaves the package,
// setup.ini and resource DLL in the dist folder, which all inputs share. FuzzOnce makes a new
// configuration and distribution each time, with two parts whose codes the rows can name through
// Expand. Refusals thrown by the load steps are expected outcomes, while a configuration that
// cannot be read aborts the run. The machine root must be set before anything opens C:\dist.
const wchar_t kPartA[] = L"{FD000000-0000-0000-0000-00000000000A}";
const wchar_t kPartB[] = L"{FD000000-0000-0000-0000-00000000000B}";
const wchar_t kUpgradeA[] = L"{FD000000-0000-0000-0000-0000000000A0}";
const wchar_t kUpgradeB[] = L"{FD000000-0000-0000-0000-0000000000B0}";

// The tables a row may go to, by its first field.
const std::vector<kovo_fuzz::FuzzTable> kTables = {
    {L"d", L"INSERT INTO `QVDependency` (`Dependency_`, `Feature_`, `Condition`) VALUES (?, ?, ?)", 3, {}},
    {L"p",
     L"INSERT INTO `QVPartDependency` (`Dependency`, `UpgradeCode`, `QVFeatureSubset`, `VersionMin`, `VersionMax`, "
     L"`Languages`, `Attributes`) VALUES (?, ?, ?, ?, ?, ?, ?)",
     7, {7}},
    {L"f", L"INSERT INTO `QVFeatureProduct` (`Feature_`, `ProductCode`) VALUES (?, ?)", 2, {}},
    {L"s", L"INSERT INTO `QVFeatureSubsetProduct` (`FeatureSubset`, `SubsetName`, `ProductCode`) VALUES (?, ?, ?)", 3, {}},
    {L"m", L"INSERT INTO `QVFeatureSubsetFeature` (`FeatureSubset_`, `Feature_`) VALUES (?, ?)", 2, {}},
    {L"l", L"INSERT INTO `QVDistributionLaunchCondition` (`Condition`, `Description`, `Type`) VALUES (?, ?, ?)", 3, {3}},
    {L"x",
     L"INSERT INTO `QVMissingSoftDependency` (`ProductCode`, `DependencyUpgradeCode`, `DependencyProductCode`, "
     L"`DependencyName`, `DependencyVersionMin`, `DependencyversionMax`, `Infocode`, `Attributes`) VALUES "
     L"(?, ?, ?, ?, ?, ?, ?, ?)",
     8, {8}},
};

// "A" and "B" in a field stand for the two parts' product codes, "UA" and "UB" for their upgrade codes.
std::wstring Expand(const std::wstring& field)
{
    // Only a whole field is replaced: "UA" becomes the first part's upgrade code, while a mutated
    // "UAx" falls through and reaches the table as it is.
    if (field == L"A")
        return kPartA;
    if (field == L"B")
        return kPartB;
    if (field == L"UA")
        return kUpgradeA;
    if (field == L"UB")
        return kUpgradeB;
    return field;
}

void Write(const std::filesystem::path& path, const std::string& text)
{
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the build tools read it. The folder must already exist.
    std::ofstream(path, std::ios::binary) << text;
}

// Returns false when the resource DLL cannot be built or the command line fails. The WiX source
// gives the standard tables and two features, Main at level 1 and Sub at level 3; the QV tables
// are added afterwards from .idt files.
bool BuildFuzzPackage(const std::filesystem::path& dist)
{
    std::filesystem::create_directories(dist / "src");
    Write(dist / "src" / "seed.txt", "seed\n");
    Write(dist / "fuzz.wxs",
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
          " <Product Id=\"{FD000000-0000-0000-0000-100000000000}\" Name=\"LoadFuzz\" Language=\"1033\" Version=\"1.0.0\""
          " Manufacturer=\"Kovo\" UpgradeCode=\"{FD000000-0000-0000-0000-200000000000}\">\n"
          "  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
          "  <Media Id=\"1\" Cabinet=\"f.cab\" EmbedCab=\"yes\"/>\n"
          "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"INSTALLDIR\" Name=\"Fuzz\">\n"
          "   <Component Id=\"Seed\" Guid=\"{FD000000-0000-0000-0000-300000000000}\"><File Id=\"seed\" Name=\"seed.txt\""
          " Source=\"src/seed.txt\"/></Component>\n"
          "  </Directory></Directory>\n"
          "  <Feature Id=\"Main\" Level=\"1\"><ComponentRef Id=\"Seed\"/>\n"
          "   <Feature Id=\"Sub\" Level=\"3\"/></Feature>\n"
          "  <Property Id=\"MERGEDPROP\" Value=\"1\"/>\n"
          " </Product>\n</Wix>\n");
    // Each .idt text has three lines: column names, column types, then the table name with its key
    // columns. A lower-case type letter forbids null and a capital allows it, so s38 must be
    // filled and S20 may be empty. No data lines follow, so the tables start empty and their rows
    // come from the inputs. A column changed here must also change in the INSERT statements of
    // kTables.
    const char* const tables[][2] = {
        {"QVDependency", "Dependency_\tFeature_\tCondition\r\ns72\ts38\tS255\r\nQVDependency\tDependency_\tFeature_\r\n"},
        {"QVPartDependency",
         "Dependency\tUpgradeCode\tQVFeatureSubset\tVersionMin\tVersionMax\tLanguages\tAttributes\r\n"
         "s72\ts38\tS72\tS20\tS20\tS255\tI4\r\nQVPartDependency\tDependency\r\n"},
        {"QVFeatureProduct", "Feature_\tProductCode\r\ns38\ts38\r\nQVFeatureProduct\tFeature_\r\n"},
        {"QVFeatureSubsetProduct",
         "FeatureSubset\tSubsetName\tProductCode\r\ns72\ts72\ts38\r\nQVFeatureSubsetProduct\tFeatureSubset\r\n"},
        {"QVFeatureSubsetFeature",
         "FeatureSubset_\tFeature_\r\ns72\ts38\r\nQVFeatureSubsetFeature\tFeatureSubset_\tFeature_\r\n"},
        {"QVDistributionLaunchCondition",
         "Condition\tDescription\tType\r\ns255\tS255\tI4\r\nQVDistributionLaunchCondition\tCondition\r\n"},
        {"QVMissingSoftDependency",
         "ProductCode\tDependencyUpgradeCode\tDependencyProductCode\tDependencyName\tDependencyVersionMin\t"
         "DependencyversionMax\tInfocode\tAttributes\r\ns38\ts38\tS38\tS255\tS20\tS20\tS255\tI4\r\n"
         "QVMissingSoftDependency\tProductCode\tDependencyUpgradeCode\r\n"},
    };
    std::string imports;
    for (const auto& [name, text] : tables) {
        Write(dist / (std::string(name) + ".idt"), text);
        // Gives " -i QVDependency.idt -i QVPartDependency.idt" and so on; the bare file names work
        // because the command first changes to the dist folder.
        imports += std::string(" -i ") + name + ".idt";
    }
    // Title=1000 is the string id that custom.dll defines below, so the two must change together.
    // Both package paths name work.msi, not the fuzz.msi built here.
    Write(dist / "setup.ini", "[Distribution]\nTitle=1000\nGUID={FD000000-2222-3333-4444-555555555555}\n"
                              "Version=1.0.0.0\n[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n"
                              "[Utilities]\nUpgradeManagerPostProcessor=post.exe\n[Merged]\nPath=work.msi\n"
                              "[Parts]\nOnly=1\n[Only]\nPath=work.msi\n");
    Write(dist / "post.exe", "x");
    // Three parents up from dir/machine/drive_c/dist is dir itself, so the DLL is built outside
    // the machine root and then copied in.
    const std::filesystem::path dll =
        kovo_testing::BuildPeDll(dist.parent_path().parent_path().parent_path(), "custom.dll",
                                 "STRINGTABLE\nBEGIN\n 1000 \"Suite\"\nEND\n");
    if (dll.empty())
        return false;
    std::filesystem::copy_file(dll, dist / "custom.dll", std::filesystem::copy_options::overwrite_existing);
    // The && chain stops at the first failure, so msibuild never imports into a package that wixl
    // did not write.
    return std::system(("cd '" + dist.string() + "' && wixl -o fuzz.msi fuzz.wxs && msibuild fuzz.msi" + imports)
                           .c_str()) == 0;
}

// Makes a part from its codes alone, with no package behind it. The caller gets a raw pointer and
// hands it straight to AdoptPart.
CPart* NewPart(const wchar_t* code, const wchar_t* upgrade, const wchar_t* version)
{
    auto* part = new CPart();
    part->productCode = code;
    part->productName = code;
    part->upgradeCode = upgrade;
    part->productVersion = version;
    part->language = 1033;
    // Comes after the assignments because UpgradeTable is handed the part itself.
    part->ReadRelatedParts(CPart::UpgradeTable(*part, {}));
    return part;
}

void FuzzOnce(const std::filesystem::path& dist, const kovo_fuzz::Bytes& input)
{
    // The rows must be in place before the configuration and the distribution are made, since
    // those work from the files in dist.
    kovo_fuzz::InsertFuzzRows(dist, input, kTables, Expand);

    CConfigInfo config;
    try {
        config.PrePopulateInfo(L"C:\\dist", L"setup.ini");
        config.PopulateDebugInfo();
        config.LoadLanguageResource();
        config.PopulateDotNetInfo();
        config.Populate();
    } catch (const QVInstallerError::IInstallerError& error) {
        // setup.ini is the same for every input, so an installer error here means a broken harness
        // and not a refused row.
        std::fprintf(stderr, "load_tables_fuzz: the configuration cannot be read: %ls / %ls\n", error.GetMessage(),
                     error.GetDetails());
        std::abort();
    }
    CDistribution distribution(config);
    distribution.AdoptPart(NewPart(kPartA, kUpgradeA, L"2.0.0.0"));
    distribution.AdoptPart(NewPart(kPartB, kUpgradeB, L"1.5.0.0"));
    bool requiredMissing = false;
    // The order matters: the dependency rows are read before they are resolved, and broken ones
    // are sought after that. The list needs one common member type, so
    // CheckMissingSoftDependencies, which takes an argument, is called separately below.
    const auto steps = {&CDistribution::FeatureTreePopulate, &CDistribution::PopulateQvDependencyInfo,
                        &CDistribution::PopulateQvMissingSoftDependencyInfo, &CDistribution::ResolveDependencies,
                        &CDistribution::FindBrokenDependencies, &CDistribution::CheckLaunchConditions};
    for (auto step : steps) {
        // The try is inside the loop so that one refused step does not skip the rest. An exception
        // of another type leaves FuzzOnce and is not counted as a refusal.
        try {
            (distribution.*step)();
        } catch (const QVInstallerError::IInstallerError&) {
            // Unknown products, reports of what nothing satisfies, failing launch conditions: refused, as they
            // should be; the later steps still read what there is.
        } catch (const MsiInstallerError&) {
        }
    }
    // The tree or its root can be missing when the first step was refused. Level 3 is the lowest
    // that takes in both Main (1) and Sub (3), and it is applied before the soft dependencies are
    // checked.
    if (distribution.GetFeatureTree() != nullptr) {
        if (CFeature* root = distribution.GetFeatureTree()->GetRoot())
            root->ApplyInstallLevel(3);
        distribution.CheckMissingSoftDependencies(requiredMissing);
    }
    config.FreeResourceModules();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("load-tables-fuzz-" + std::to_string(::getpid()));
    // This is C:\dist as seen through the machine root, the path FuzzOnce gives to
    // PrePopulateInfo; the two must stay in step.
    const std::filesystem::path dist = dir / "machine" / "drive_c" / "dist";
    std::filesystem::create_directories(dist);
    ::setenv("SETUP_MACHINE_ROOT", (dir / "machine").c_str(), 1);
    if (!BuildFuzzPackage(dist)) {
        std::fprintf(stderr, "load_tables_fuzz: could not build the package\n");
        return 1;
    }
    // Set before the application object is made, because its command line is read and parsed right
    // after.
    win32::SetProcessCommandLine(L"setup.exe /q");
    COrlaInstallerApp app;
    app.ParseCommandLine(app.GetCmdLine());
    std::vector<kovo_fuzz::Bytes> seeds;
    // The first seed holds ordinary rows. The second puts apostrophes in names and lists two
    // languages. The third names a feature the package lacks, and adds printf signs, unclosed
    // brackets and 0x700, the hexadecimal form of the second seed's 1792, in a numeric field.
    for (const std::string& seed :
         {std::string("f\tMain\tA\nf\tSub\tA\nd\tNeedB\tMain\t\np\tNeedB\tUB\t\t1.0\t2.0\t1033\t256\n"
                      "x\tA\t{X}\t\tViewer\t1.0\t\tSee it\t4\nl\tNOT MERGEDPROP\tWarn\t1"),
          std::string("f\tMain\tA\ns\tT\tTools\tA\nm\tT\tMain\nm\tT\tNo'where\nd\tD'1\tMain\tMERGEDPROP\n"
                      "p\tD'1\tUB\tTools\t\t\t1031,1033\t1792"),
          std::string("f\tGhost\tB\nd\tX\tGhost\t\np\tX\tUA\tExtras\t%s%s\t%n\t\t0x700\nl\t((\t%s\t0\nl\t0\t%1\t")})
        seeds.emplace_back(seed.begin(), seed.end());
    kovo_fuzz::RunMutationLoop("load_tables_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [&](const kovo_fuzz::Bytes& input) { FuzzOnce(dist, input); });
    std::filesystem::remove_all(dir);
    return 0;
}
