// The distribution's load on 10 parts with 2,000 features and 20,000 components: the parts read from the
// configuration and the thirteen initialisation steps (costing walk with tree and component cost table, feature
// check, dependencies, install level and the rest), against the installer service stand-in opening the same merged
// package and running its own costing actions. Each side's round is a fresh process, so that neither finds the
// other's libraries bound and its heap warm. Both must see the same features and components before the CPU times
// are compared; the target is 2x (medians). The peer is our own stand-in: a guard against regressions, no proof
// against an outside peer.
#include "app/OrlaInstallerApp.h"
#include "bench/bench_support.h"
#include "bench/distribution_bench_support.h"
#include "config/ConfigInfo.h"
#include "engine/DiskCost.h"
#include "engine/Distribution.h"
#include "engine/FeatureTree.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/command_line.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The sizes multiply to 10 x 200 = 2,000 features and 2,000 x 10 = 20,000 components. The tables
// written for the merged package hold one further row of each for Seed, the feature and component
// the wixl package starts with.
constexpr int kParts = 10;
constexpr int kFeaturesPerPart = 200;    // a part root and 199 features under it
constexpr int kComponentsPerFeature = 10;
constexpr int kRounds = 7;
constexpr double kTarget = 2.0;

// Makes a code in GUID form from two decimal numbers. The kind keeps the families apart: 1 part
// products, 2 package codes, 3 upgrade codes, 4 components, 7 the merged product, 8 the seed
// component, 9 the wixl upgrade code. LoadBenchCode(4, 37) gives
// {FC000004-0000-4000-8000-000000000037}. The same arguments give the same code, which is how the
// packages, the tables and the ini agree on a part.
std::string LoadBenchCode(int kind, int number)
{
    // The text is 38 characters and its terminator makes 39, as long as kind stays within six
    // digits and number within twelve; snprintf would cut anything longer.
    char code[40];
    std::snprintf(code, sizeof code, "{FC%06d-0000-4000-8000-%012d}", kind, number);
    return code;
}

// One wixl package with one file, as every part and the merged package start.
bool BuildWixlPackage(const std::filesystem::path& dir, const std::string& name, const std::string& productCode)
{
    std::filesystem::create_directories(dir / "src");
    std::ofstream(dir / "src" / "seed.txt") << "seed\n";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before wixl reads it.
    std::ofstream(dir / (name + ".wxs")) <<
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
        " <Product Id=\"" << productCode << "\" Name=\"" << name << "\" Language=\"1033\" Version=\"1.0.0\""
        " Manufacturer=\"Kovo\" UpgradeCode=\"" << LoadBenchCode(9, 0) << "\">\n"
        "  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
        "  <Media Id=\"1\" Cabinet=\"b.cab\" EmbedCab=\"yes\"/>\n"
        "  <Property Id=\"OrlaBuilderVersion\" Value=\"5.2.0\"/>\n"
        "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\"><Directory Id=\"INSTALLDIR\" Name=\"Bench\">\n"
        "   <Component Id=\"Seed\" Guid=\"" << LoadBenchCode(8, 0) << "\"><File Id=\"seed\" Name=\"seed.txt\" Source=\"src/seed.txt\"/></Component>\n"
        "  </Directory></Directory></Directory>\n"
        "  <Feature Id=\"Seed\" Level=\"1\"><ComponentRef Id=\"Seed\"/></Feature>\n"
        " </Product>\n</Wix>\n";
    return bench::BuildWithWixl(dir, name);
}

// The merged package: every part's features under its root, ten components each, all with engine costs.
bool BuildMergedPackage(const std::filesystem::path& dir)
{
    // wixl supplies a complete package with its standard tables; the rows below are then imported
    // over it. The Seed rows are written out again in the tables so that the wixl file still has
    // its component and feature.
    if (!BuildWixlPackage(dir, "merged", LoadBenchCode(7, 0)))
        return false;
    // Binary mode keeps the line ends exactly as written, since the rows carry their own CR LF.
    std::ofstream features(dir / "Feature.idt", std::ios::binary);
    std::ofstream products(dir / "QVFeatureProduct.idt", std::ios::binary);
    std::ofstream components(dir / "Component.idt", std::ios::binary);
    std::ofstream links(dir / "FeatureComponents.idt", std::ios::binary);
    std::ofstream costs(dir / "QVComponentCost.idt", std::ios::binary);
    std::ofstream summary(dir / "QVSummaryProduct.idt", std::ios::binary);
    std::ofstream media(dir / "QVMediaProduct.idt", std::ios::binary);
    // An .idt table opens with three lines: column names, column types, then the table name with
    // its key columns. A capital type letter allows an empty value, which Feature_Parent (S38)
    // needs for the part roots.
    media << "ProductCode\tVolumeLabel\r\ns38\ts72\r\nQVMediaProduct\tProductCode\tVolumeLabel\r\n";
    features << "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\r\n"
                "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\r\nFeature\tFeature\r\nSeed\t\tSeed\t\t1\t1\t\t0\r\n";
    // Seed gets no row here, because it belongs to none of the parts.
    products << "Feature_\tProductCode\r\ns38\ts38\r\nQVFeatureProduct\tFeature_\r\n";
    components << "Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath\r\n"
                  "s72\tS38\ts72\ti2\tS255\tS72\r\nComponent\tComponent\r\n"
               << "Seed\t" << LoadBenchCode(8, 0) << "\tINSTALLDIR\t0\t\tseed\r\n";
    links << "Feature_\tComponent_\r\ns38\ts72\r\nFeatureComponents\tFeature_\tComponent_\r\nSeed\tSeed\r\n";
    costs << "Component_\tFileCostsIn4KB\tRegCosts\tNumFiles\r\ns72\tI4\tI4\tI4\r\nQVComponentCost\tComponent_\r\n"
          << "Seed\t1\t0\t1\r\n";
    summary << "ProductCode\tPackageCode\tProductLanguage\tProductVersion\tProductName\tUpgradeCode\tUniquifier\t"
               "MSISize\tRollBackCostIn4KB\tNumberFiles\r\n"
               "s38\ts38\tS255\ts32\tL255\tS38\tS32\tI4\tI4\tI4\r\nQVSummaryProduct\tProductCode\r\n";
    // Counts on across all parts and is not reset per feature, so the names c0 to c19999 stay
    // unique; Component is the key of two of these tables.
    int component = 0;
    for (int p = 0; p < kParts; ++p) {
        const std::string code = LoadBenchCode(1, p);
        // The product code is the one the part's own package and its ini entry carry, so the
        // merged tables can be matched to the parts.
        summary << code << "\t" << LoadBenchCode(2, p) << "\tIntel;1033\t1.0.0\tPart " << p << "\t" << LoadBenchCode(3, p)
                << "\t" << p << "\t4096\t10\t10\r\n";
        media << code << "\tDISK1\r\n";
        const std::string root = "p" + std::to_string(p);
        for (int f = 0; f < kFeaturesPerPart; ++f) {
            // Feature 0 is the part's root, such as p3; the others hang directly under it as p3f1
            // to p3f199, so each part's tree is two levels deep.
            const std::string key = f == 0 ? root : root + "f" + std::to_string(f);
            // Display runs from 1 to 50 and repeats among siblings, and the level runs from 1 to
            // 4. Feature 199 gets display 199 % 50 + 1 = 50 and level 1 + 199 % 4 = 4, so the
            // install level step meets features on different levels.
            features << key << "\t" << (f == 0 ? "" : root) << "\tFeature " << f << "\t\t" << (f % 50) + 1 << "\t"
                     << 1 + f % 4 << "\t\t0\r\n";
            products << key << "\t" << code << "\r\n";
            for (int c = 0; c < kComponentsPerFeature; ++c, ++component) {
                const std::string name = "c" + std::to_string(component);
                // Condition and KeyPath stay empty. These components have no file rows; their
                // sizes stand in QVComponentCost alone.
                components << name << "\t" << LoadBenchCode(4, component) << "\tINSTALLDIR\t0\t\t\r\n";
                links << key << "\t" << name << "\r\n";
                // The costs vary in cycles of 7, 3 and 2, so that sums are not a plain multiple of
                // one value. Component 5 gets 1 + 5 % 7 = 6 blocks of 4 KB, 5 % 3 * 100 = 200
                // registry cost and 1 + 5 % 2 = 2 files.
                costs << name << "\t" << 1 + component % 7 << "\t" << component % 3 * 100 << "\t" << 1 + component % 2
                      << "\r\n";
            }
        }
    }
    // Closing writes out what is still buffered; without it the import could read tables with
    // their last rows missing.
    for (auto* stream : {&features, &products, &components, &links, &costs, &summary, &media})
        stream->close();
    return bench::ImportTables(dir, "merged.msi",
                               {"Feature.idt", "QVFeatureProduct.idt", "Component.idt", "FeatureComponents.idt",
                                "QVComponentCost.idt", "QVSummaryProduct.idt", "QVMediaProduct.idt"});
}

// Builds the packages in the work folder and copies just the finished .msi files and the ini to
// the distribution folder. copy_file throws when its target exists, so dist must not hold packages
// of an earlier run.
bool BuildDistribution(const std::filesystem::path& dist, const std::filesystem::path& work)
{
    std::filesystem::create_directories(dist);
    for (int p = 0; p < kParts; ++p) {
        const std::string name = "part" + std::to_string(p);
        if (!BuildWixlPackage(work, name, LoadBenchCode(1, p)))
            return false;
        std::filesystem::copy_file(work / (name + ".msi"), dist / (name + ".msi"));
    }
    if (!BuildMergedPackage(work))
        return false;
    std::filesystem::copy_file(work / "merged.msi", dist / "merged.msi");
    // The three lines for part p. Path is relative to the distribution folder, and ProductCode
    // must equal the code the part was built with above.
    const std::string ini = bench::DistributionIni(kParts, "", [](int p) {
        return "Path=part" + std::to_string(p) + ".msi\nProductCode=" + LoadBenchCode(1, p) + "\nProductId=Part" +
               std::to_string(p) + "\n";
    });
    return bench::WriteDistributionFiles(dist, "distribution_load_bench", "Load Bench", ini);
}

// One side's result for one round. The defaults mark a failure: a count of -1 makes main stop, and
// the huge time could not pass for a good one. It holds plain numbers and no pointers, so it keeps
// its meaning when handed from one process to another.
struct LoadFigures {
    double seconds = 1e30;
    long features = -1;
    long components = -1;
};

// Runs our side once, in the process main starts for it. Reading the configuration and
// constructing the distribution come before the clock starts; the timed stretch is
// PopulateFromIniInfo, which must come first, and Initialize.
LoadFigures RunOurLoad()
{
    LoadFigures figures;
    win32::SetProcessCommandLine(L"setup.exe /q");
    COrlaInstallerApp app;
    app.ParseCommandLine(app.GetCmdLine());
    CConfigInfo config;
    try {
        bench::ReadConfiguration(config);
        CDistribution distribution(config);
        config.AttachDistribution(&distribution);
        const double start = bench::CpuSeconds();
        distribution.PopulateFromIniInfo(config, nullptr, nullptr);
        distribution.Initialize(nullptr, nullptr);
        figures.seconds = bench::CpuSeconds() - start;
        // A load that misses parts or leaves the costing to the installer is not the work to be
        // measured, so it returns the failure defaults instead of a time.
        if (distribution.GetPartCount() != kParts || distribution.IsUsingInstallerCosting())
            return LoadFigures{};
        figures.features = static_cast<long>(distribution.GetFeatureTree()->GetFeatureCount());
        figures.components = static_cast<long>(distribution.GetComponentCostTable().GetCount());
        // The distribution ends with this block while config lives on, so config gives up its
        // pointer first.
        config.AttachDistribution(nullptr);
    } catch (...) {
        bench::PrintCaughtError("distribution_load_bench: our load failed");
    }
    config.FreeResourceModules();
    return figures;
}

// Counts by fetching the rows one after another until a fetch no longer succeeds. Returns -1 when
// the query cannot be opened or run, which main then sees as a mismatch with our count.
long CountRows(MSIHANDLE database, const wchar_t* query)
{
    MSIHANDLE view = 0;
    if (MsiDatabaseOpenViewW(database, query, &view) != ERROR_SUCCESS || MsiViewExecute(view, 0) != ERROR_SUCCESS)
        return -1;
    long rows = 0;
    // The fetched record is closed in the loop's step, after it is counted; otherwise a count of
    // the components would leave some 20,000 handles open.
    for (MSIHANDLE row = 0; MsiViewFetch(view, &row) == ERROR_SUCCESS; MsiCloseHandle(row))
        ++rows;
    MsiCloseHandle(view);
    return rows;
}

// The peer's round: opening the package and the three costing actions are timed. Any failure
// returns with the counts still at -1.
LoadFigures RunStandInCosting(const std::wstring& package)
{
    LoadFigures figures;
    const double start = bench::CpuSeconds();
    MSIHANDLE session = 0;
    if (MsiOpenPackageW(package.c_str(), &session) != ERROR_SUCCESS)
        return figures;
    // The order is fixed by Windows Installer: CostInitialize prepares the costing, FileCost adds
    // the files, CostFinalize closes it.
    for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"}) {
        if (MsiDoActionW(session, action) != ERROR_SUCCESS) {
            MsiCloseHandle(session);
            return figures;
        }
    }
    // The clock stops before the counts, because these queries serve the comparison and are no
    // part of the costing.
    figures.seconds = bench::CpuSeconds() - start;
    MSIHANDLE database = MsiGetActiveDatabase(session);
    figures.features = CountRows(database, L"SELECT `Feature` FROM `Feature`");
    figures.components = CountRows(database, L"SELECT `Component` FROM `Component`");
    MsiCloseHandle(database);
    MsiCloseHandle(session);
    return figures;
}

}  // namespace

const char kHelp[] =
    "The distribution's load on 10 parts with 2,000 features and 20,000 components: the parts read from the\n"
    "configuration and the thirteen initialisation steps (costing walk with tree and component cost table, feature\n"
    "check, dependencies, install level and the rest), against the installer service stand-in opening the same\n"
    "merged package and running its own costing actions; each side in a fresh process per round, 7 rounds\n"
    "alternating. Both must see the same features and components before the CPU times are compared; the target is\n"
    "the median CPU time of ours at most twice the peer's (2x); exits 1 on a miss.\n"
    "  the peer is our own stand-in (platform/installer), not the Windows Installer service: this benchmark guards\n"
    "  against regressions between our two layers and proves nothing against an outside peer.\n";

int main(int argc, char** argv)
{
    if (bench::AnswersHelp(argc, argv, kHelp)) return 0;
    const std::filesystem::path dir = bench::FreshScratchFolder("distribution-load-bench");
    bench::UseMachine(bench::FreshMachine(dir / "machine"));
    // The folder drive_c under the machine is its drive C:, so what is built here is the
    // C:\dist\merged.msi that the peer opens below.
    if (!BuildDistribution(dir / "machine" / "drive_c" / "dist", dir / "work")) {
        std::fprintf(stderr, "distribution_load_bench: could not build the distribution\n");
        return 1;
    }
    std::vector<double> ourSeconds, peerSeconds;
    const auto ours = [] { return RunOurLoad(); };
    const auto theirs = [] { return RunStandInCosting(L"C:\\dist\\merged.msi"); };
    LoadFigures total;
    for (int round = 0; round < kRounds; ++round) {
        LoadFigures mine, peer;
        // Ours goes first in rounds 0, 2, 4 and 6, the peer in 1, 3 and 5, so that a machine
        // growing slower or faster during the run does not favour one side.
        if (round % 2 == 0) {
            mine = bench::InFreshProcess<LoadFigures>(ours);
            peer = bench::InFreshProcess<LoadFigures>(theirs);
        } else {
            peer = bench::InFreshProcess<LoadFigures>(theirs);
            mine = bench::InFreshProcess<LoadFigures>(ours);
        }
        // The test for a negative count comes first because two failed sides would both report -1
        // and so agree.
        if (mine.features < 0 || mine.features != peer.features || mine.components != peer.components) {
            std::fprintf(stderr,
                         "distribution_load_bench: results differ: ours %ld features, %ld components; stand-in %ld "
                         "features, %ld components\n",
                         mine.features, mine.components, peer.features, peer.components);
            return 1;
        }
        ourSeconds.push_back(mine.seconds);
        peerSeconds.push_back(peer.seconds);
        total = mine;
    }
    std::printf("distribution_load_bench: %d parts, %ld features, %ld components with engine costs; %d rounds, each "
                "side a fresh process\n",
                kParts, total.features, total.components, kRounds);
    std::printf("%-72s median %.4f  best %.4f  first %.4f s CPU\n",
                "ours (parts from the configuration, the thirteen initialisation steps):", bench::Median(ourSeconds),
                bench::Least(ourSeconds), ourSeconds.front());
    std::printf("%-72s median %.4f  best %.4f  first %.4f s CPU\n",
                "stand-in (open, CostInitialize, FileCost, CostFinalize):", bench::Median(peerSeconds),
                bench::Least(peerSeconds), peerSeconds.front());
    // The error returns above do not come here, so the packages of a failed run stay in the
    // scratch folder.
    std::filesystem::remove_all(dir);
    // Ours over the peer's, so lower is better: medians of 0.9 s and 0.6 s give 1.5, which is
    // within the target of 2.
    return bench::ReportRatio(bench::Median(ourSeconds) / bench::Median(peerSeconds), kTarget, "medians; ");
}
