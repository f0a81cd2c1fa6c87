// The feature model on a merged package of 5,000 features in 40 parts: the tree read, the install level applied
// and one propagating request, against the installer service stand-in opening the same package and running its
// costing actions, which settle the same feature states; both sides open the package on their clocks, each round in
// fresh processes. The local features of both must agree before the CPU times are compared; the target is that
// ours takes no longer than the stand-in (medians). The peer is our own stand-in: a guard against regressions, no
// proof against an outside peer.
#include "bench/bench_support.h"
#include "bench/distribution_bench_support.h"
#include "engine/Distribution.h"
#include "engine/FeatureTree.h"
#include "engine/Part.h"
#include "msi/MsiSession.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/host_path.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kParts = 40;
constexpr int kFeaturesPerPart = 125;  // a part root, 8 groups under it, 15 leaves under each group
// Seven is odd, so the median is the figure of a real middle round, not a mean of two.
constexpr int kRounds = 7;
constexpr int kInstallLevel = 3;
constexpr double kTarget = 1.0;

using bench::CpuSeconds;

// Both the package's QVFeatureProduct rows and the parts made in RunOurs take their codes from
// here, so the two match by construction. Part 7 gives {FB000000-0000-0000-0000-000000000007}: 38
// characters and the terminator, which fit the buffer of 40.
std::string PartCode(int part)
{
    char code[40];
    std::snprintf(code, sizeof code, "{FB000000-0000-0000-0000-%012d}", part);
    return code;
}

// Leaves above the install level or at level 0 only, so that both sides agree on every parent.
int LeafLevel(int index) { return index % 17 == 0 ? 0 : index % 13 == 0 ? 200 : 1 + index % 3; }

// Works in two steps: wixl makes a small valid package with one feature, then the big Feature
// table and the feature-to-product table are written as text and imported into it. Returns false
// when either step fails.
bool BuildPackage(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir / "src");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before wixl packs it. The same holds for bench.wxs below.
    std::ofstream(dir / "src" / "seed.txt") << "seed\n";
    std::ofstream(dir / "bench.wxs") <<
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
        " <Product Id=\"{FB000000-0000-0000-0000-100000000000}\" Name=\"TreeBench\" Language=\"1033\" Version=\"1.0.0\""
        " Manufacturer=\"Kovo\" UpgradeCode=\"{FB000000-0000-0000-0000-200000000000}\">\n"
        "  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
        "  <Media Id=\"1\" Cabinet=\"b.cab\" EmbedCab=\"yes\"/>\n"
        "  <Property Id=\"INSTALLLEVEL\" Value=\"3\"/>\n"
        "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\"><Directory Id=\"INSTALLDIR\" Name=\"Bench\">\n"
        "   <Component Id=\"Seed\" Guid=\"{FB000000-0000-0000-0000-300000000000}\"><File Id=\"seed\" Name=\"seed.txt\" Source=\"src/seed.txt\"/></Component>\n"
        "  </Directory></Directory></Directory>\n"
        "  <Feature Id=\"Main\" Level=\"1\"><ComponentRef Id=\"Seed\"/></Feature>\n"
        " </Product>\n</Wix>\n";
    if (!bench::BuildWithWixl(dir, "bench"))
        return false;
    // Binary mode keeps the written \r\n line ends as they are on any host.
    std::ofstream features(dir / "Feature.idt", std::ios::binary);
    // An .idt file opens with three lines: column names, column types, then the table's name with
    // its key column. Rows follow with tab-separated fields in that column order, an empty field
    // standing for null. Main is listed again because the Seed component in the package still
    // belongs to it.
    features << "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\r\n"
                "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\r\nFeature\tFeature\r\nMain\t\tMain\t\t1\t1\t\t0\r\n";
    std::ofstream products(dir / "QVFeatureProduct.idt", std::ios::binary);
    products << "Feature_\tProductCode\r\ns38\ts38\r\nQVFeatureProduct\tFeature_\r\nMain\t" << PartCode(0) << "\r\n";
    char line[256];
    // Runs on across groups and parts and is not reset, so the special levels fall on different
    // leaves from group to group: leaf 13 (p0g0l13) gets 200, leaf 17 (p0g1l2) gets 0. Leaf 221
    // divides by both 17 and 13 and gets 0, as 17 is tested first.
    int leaf = 0;
    for (int p = 0; p < kParts; ++p) {
        const std::string root = "p" + std::to_string(p);
        // Main holds display number 1, so the part roots start at 2.
        std::snprintf(line, sizeof line, "%s\t\tPart %d\t\t%d\t1\t\t0\r\n", root.c_str(), p, 2 + p);
        features << line;
        products << root << "\t" << PartCode(p) << "\r\n";
        for (int g = 0; g < 8; ++g) {
            const std::string group = root + "g" + std::to_string(g);
            // The display numbers fall from 8 to 1 while the rows are written upwards, so the
            // order by display differs from the order of the rows.
            std::snprintf(line, sizeof line, "%s\t%s\tGroup\t\t%d\t1\t\t0\r\n", group.c_str(), root.c_str(), 8 - g);
            features << line;
            products << group << "\t" << PartCode(p) << "\r\n";
            for (int l = 0; l < 15; ++l, ++leaf) {
                const std::string key = group + "l" + std::to_string(l);
                // The display number cycles through 0 to 3, so siblings share numbers and reading
                // the tree has to cope with ties.
                std::snprintf(line, sizeof line, "%s\t%s\tLeaf\t\t%d\t%d\t\t0\r\n", key.c_str(), group.c_str(), l % 4,
                              LeafLevel(leaf));
                features << line;
                products << key << "\t" << PartCode(p) << "\r\n";
            }
        }
    }
    features.close();
    products.close();
    return bench::ImportTables(dir, "bench.msi", {"Feature.idt", "QVFeatureProduct.idt"});
}

// The defaults describe a failed run: a negative local count is what main and RunOneSide test for,
// and the huge time can't pass for a fast one. RunOurs also uses -2, for a request that did not
// reach its leaf.
struct Figures {
    double seconds = 1e30;
    int local = -1;
    int features = 0;
};

// Kept out of line so that a profiler can switch its collecting on and off by this function's
// name, as the help text shows. The parts are made before the clock starts, so only the package's
// open, the tree and the request are timed.
[[gnu::noinline]] Figures RunOurs(const std::wstring& package)
{
    CConfigInfo config;
    CDistribution distribution(config);
    for (int p = 0; p < kParts; ++p) {
        auto* part = new CPart();
        const std::string code = PartCode(p);
        // Widens character by character, which is right only because the code is plain ASCII.
        part->productCode.assign(code.begin(), code.end());
        part->upgradeCode = L"{FB000000-0000-0000-0000-400000000000}";
        distribution.AdoptPart(part);
    }
    std::vector<CQvDependencyRow> rows;
    Figures figures;
    // The package's open is on the clock, as it is on the stand-in's.
    const double start = CpuSeconds();
    MsiSmartPtr<MsiSession> session = MsiSession::OpenPackage(package.c_str());
    CFeatureTree tree(distribution, rows);
    tree.Populate(session);
    const double read = CpuSeconds();
    tree.GetRoot()->ApplyInstallLevel(kInstallLevel);
    // The print comes before the levelled reading, so its own cost is part of the measured time
    // when the variable is set.
    if (std::getenv("FEATURE_TREE_BENCH_PHASES"))
        std::fprintf(stderr, "read %.4f level %.4f\n", read - start, CpuSeconds() - read);
    // The counting between this reading and the next is subtracted from the total. With start 0,
    // levelled 0.30, counted 0.32 and the end at 0.33, the result is 0.31.
    const double levelled = CpuSeconds();
    figures.local = 0;
    for (CFeature* f = tree.GetRoot(); f != nullptr; f = f->GetNextInTree()) {
        // 3 is the value of INSTALLSTATE_LOCAL, which RunStandIn counts by name; the comparison
        // adds 0 or 1.
        figures.local += f->GetActionState() == 3;
        ++figures.features;
    }
    const double counted = CpuSeconds();
    tree.FindFeature(L"p7")->SetState(2, false, nullptr, nullptr);
    figures.seconds = CpuSeconds() - start - (counted - levelled);
    // Checks, off the clock, that the request went down two levels. This is leaf 7*120 + 3*15 + 2
    // = 887, with level 1 + 887 % 3 = 3, so the install level alone would not have switched it
    // off.
    if (tree.FindFeature(L"p7g3l2")->GetActionState() != 2)
        figures.local = -2;
    return figures;
}

// The stand-in's timed part on its own, so that a profile of it can leave the counting out; 0 on a failure.
[[gnu::noinline]] MSIHANDLE OpenAndCostStandIn(const std::wstring& package)
{
    MSIHANDLE session = 0;
    if (MsiOpenPackageW(package.c_str(), &session) != ERROR_SUCCESS)
        return 0;
    // The order is fixed: CostFinalize settles the feature states from what the two actions before
    // it set up, and the states can't be asked for until it has run.
    for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"})
        if (MsiDoActionW(session, action) != ERROR_SUCCESS)
            return 0;
    return session;
}

Figures RunStandIn(const std::wstring& package)
{
    Figures figures;
    const double start = CpuSeconds();
    const MSIHANDLE session = OpenAndCostStandIn(package);
    if (session == 0)
        return figures;
    figures.seconds = CpuSeconds() - start;
    figures.local = 0;
    // Every feature's action, asked outside the timing.
    wchar_t name[64];
    MSIHANDLE database = MsiGetActiveDatabase(session);
    MSIHANDLE view = 0;
    if (MsiDatabaseOpenViewW(database, L"SELECT `Feature` FROM `Feature`", &view) != ERROR_SUCCESS ||
        MsiViewExecute(view, 0) != ERROR_SUCCESS)
        return figures;
    // The row handle is closed in the loop's step, once per fetched row; the fetch that finds no
    // more rows ends the loop.
    for (MSIHANDLE row = 0; MsiViewFetch(view, &row) == ERROR_SUCCESS; MsiCloseHandle(row)) {
        // Set anew for each row, because the call reads it as the buffer's size and overwrites it
        // with the length of the name. Left alone, it would shrink to the previous name's length.
        DWORD length = 64;
        MsiRecordGetStringW(row, 1, name, &length);
        INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
        if (MsiGetFeatureStateW(session, name, &installed, &action) == ERROR_SUCCESS && action == INSTALLSTATE_LOCAL)
            ++figures.local;
        ++figures.features;
    }
    MsiCloseHandle(view);
    MsiCloseHandle(database);
    MsiCloseHandle(session);
    return figures;
}

const char kHelp[] =
    "feature_tree_bench: the feature model on a merged package of 5,000 features in 40 parts.\n"
    "  ours: open the package, read the tree, apply install level 3 and one propagating request;\n"
    "  peer: the installer service stand-in opening the same package and running CostInitialize, FileCost and\n"
    "        CostFinalize, which settle the same feature states;\n"
    "  each side in a fresh process per round, 7 rounds alternating; the local features must agree.\n"
    "  target: the median CPU time of ours at most the peer's (1.0x); exits 1 on a miss.\n"
    "  the peer is our own stand-in (platform/installer), not the Windows Installer service: this benchmark guards\n"
    "  against regressions between our two layers and proves nothing against an outside peer.\n"
    "feature_tree_bench --ours-only | --stand-in-only: one side once, in this process, for a profiler\n"
    "  (callgrind --toggle-collect='*RunOurs*' or '*OpenAndCostStandIn*' leaves the package's making out).\n";

// A fresh scratch folder with its own machine and the package built in it; the package's Windows name, or an
// empty one (said on standard error) when it could not be built.
std::wstring PreparePackage(std::filesystem::path& dir)
{
    // Handed back through the parameter because the callers delete the folder when they are done.
    dir = bench::FreshScratchFolder("feature-tree-bench");
    bench::UseMachine(bench::FreshMachine(dir / "machine"));
    if (!BuildPackage(dir)) {
        std::fprintf(stderr, "feature_tree_bench: could not build the package\n");
        return {};
    }
    return win32::FromHostPath((dir / "bench.msi").string());
}

// One side once, without the other or a child process: what a profile of that side wants.
int RunOneSide(bool ours)
{
    std::filesystem::path dir;
    const std::wstring package = PreparePackage(dir);
    if (package.empty())
        return 1;
    // Nothing is compared here; only a negative local count makes the exit code 1.
    const Figures figures = ours ? RunOurs(package) : RunStandIn(package);
    std::printf("%s: %d of %d features local, %.4f s CPU\n", ours ? "ours" : "stand-in", figures.local,
                figures.features, figures.seconds);
    std::filesystem::remove_all(dir);
    return figures.local < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Needs exactly one argument. A side's option followed by anything else falls through to the
    // help text on standard error and exit code 2.
    if (argc == 2 && (std::string(argv[1]) == "--ours-only" || std::string(argv[1]) == "--stand-in-only"))
        return RunOneSide(std::string(argv[1]) == "--ours-only");
    if (argc > 1) {
        std::fputs(kHelp, std::string(argv[1]) == "--help" ? stdout : stderr);
        return std::string(argv[1]) == "--help" ? 0 : 2;
    }
    std::filesystem::path dir;
    const std::wstring package = PreparePackage(dir);
    if (package.empty())
        return 1;
    Figures ours;
    std::vector<double> ourSeconds, peerSeconds;
    for (int round = 0; round < kRounds; ++round) {
        Figures mine, theirs;
        // The sides take turns at going first, ours in rounds 0, 2, 4 and 6, so that a drift in
        // the machine's state does not always favour the same side.
        if (round % 2 == 0) {
            mine = bench::InFreshProcess<Figures>([&] { return RunOurs(package); });
            theirs = bench::InFreshProcess<Figures>([&] { return RunStandIn(package); });
        } else {
            theirs = bench::InFreshProcess<Figures>([&] { return RunStandIn(package); });
            mine = bench::InFreshProcess<Figures>([&] { return RunOurs(package); });
        }
        if (mine.local < 0 || mine.local != theirs.local || mine.features != theirs.features) {
            std::fprintf(stderr, "feature_tree_bench: local features differ: ours %d of %d, stand-in %d of %d\n",
                         mine.local, mine.features, theirs.local, theirs.features);
            return 1;
        }
        ourSeconds.push_back(mine.seconds);
        peerSeconds.push_back(theirs.seconds);
        ours.local = mine.local;
        ours.features = mine.features;
    }
    std::printf("feature_tree_bench: %d features in %d parts, install level %d, %d of them local on both sides; "
                "%d rounds, each side a fresh process\n",
                ours.features, kParts, kInstallLevel, ours.local, kRounds);
    // "First" is round 0, shown apart from the median because it may run before the system's
    // caches are warm.
    std::printf("%-58s median %.4f  best %.4f  first %.4f s CPU\n", "ours (open, tree read, install level, one request):",
                bench::Median(ourSeconds), bench::Least(ourSeconds), ourSeconds.front());
    std::printf("%-58s median %.4f  best %.4f  first %.4f s CPU\n", "stand-in (open, CostInitialize, FileCost, CostFinalize):",
                bench::Median(peerSeconds), bench::Least(peerSeconds), peerSeconds.front());
    std::filesystem::remove_all(dir);
    // Ours divided by the peer's, so lower is better: 0.30 s against 0.40 s gives 0.75 and meets
    // the target, 0.44 s gives 1.1 and misses it.
    return bench::ReportRatio(bench::Median(ourSeconds) / bench::Median(peerSeconds), kTarget, "medians; ");
}
