// Costing packages of 2,000 to 20,000 components: a session opened on the package and the costing actions run
// through the installer service stand-in, then the whole feature tree's cost and the product's cost asked for;
// against the same two costs summed from the package's Feature, FeatureComponents and File tables read with libmsi
// directly. Each side runs as a fresh child process; the costs must agree before the times are compared.
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/host_path.h"
#include "platform/win32/volume.h"

#include "child_run.h"

#include <libmsi.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Keep these in ascending order, as the growth line at the end compares the first with the last.
// Each must be at least 10, or there would be no generated feature to spread the components over.
constexpr int kSizes[] = {2000, 6000, 20000};  // components; a tenth as many features
constexpr int kFolders = 100;
constexpr int kRounds = 5;
constexpr double kTarget = 1.5;  // ours against the libmsi sum, median CPU at every size

// True only for exit status 0; a shell that could not be started gives -1 and so counts as failure
// too.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// CPU seconds (user and system) of this process, so that other work on a shared machine does not move them.
double CpuSeconds()
{
    timespec now{};
    // This clock covers all threads of the process but not its children, so each side has to do
    // its work inside its own process.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A wixl package, then its Directory, Feature, Component, FeatureComponents and File tables replaced by
// generated ones with msibuild: features nested two deep, components spread over 100 folders.
bool BuildPackage(const std::filesystem::path& dir, int componentCount)
{
    // Returns false when wixl or msibuild fails. The wixl package supplies the tables that are not
    // replaced and a valid database to import into.
    const int featureCount = componentCount / 10;
    std::filesystem::create_directories(dir / "src");
    // These five bytes are the file size that the File row for seed states below.
    std::ofstream(dir / "src" / "seed.txt") << "seed\n";
    std::ofstream(dir / "bench.wxs") <<
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
        " <Product Id=\"{5D1D2E4F-0A1B-4C2D-8E3F-405162738495}\" Name=\"SessionBench\" Language=\"1033\" Version=\"1.0.0\""
        " Manufacturer=\"Kovo\" UpgradeCode=\"{5D1D2E4F-0A1B-4C2D-8E3F-405162738496}\">\n"
        "  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
        "  <Media Id=\"1\" Cabinet=\"b.cab\" EmbedCab=\"yes\"/>\n"
        "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\"><Directory Id=\"INSTALLDIR\" Name=\"Bench\">\n"
        "   <Component Id=\"Seed\" Guid=\"{5D1D2E4F-0A1B-4C2D-8E3F-405162738497}\"><File Id=\"seed\" Name=\"seed.txt\" Source=\"src/seed.txt\"/></Component>\n"
        "  </Directory></Directory></Directory>\n"
        "  <Feature Id=\"Main\" Level=\"1\"><ComponentRef Id=\"Seed\"/></Feature>\n"
        " </Product>\n</Wix>\n";
    if (!Shell("cd '" + dir.string() + "' && wixl -o bench.msi bench.wxs"))
        return false;
    // An .idt file starts with three lines: column names, column types, and the table name
    // followed by its key columns. In the types a lower-case letter forbids null and an upper-case
    // one allows it. Fields are separated by tabs and lines end in \r\n, so an empty field still
    // needs its tab.
    std::ofstream directories(dir / "Directory.idt", std::ios::binary);
    directories << "Directory\tDirectory_Parent\tDefaultDir\r\ns72\tS72\tl255\r\nDirectory\tDirectory\r\n"
                   "TARGETDIR\t\tSourceDir\r\nProgramFilesFolder\tTARGETDIR\t.\r\nINSTALLDIR\tProgramFilesFolder\tBench\r\n";
    std::ofstream features(dir / "Feature.idt", std::ios::binary);
    features << "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\r\n"
                "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\r\nFeature\tFeature\r\nMain\t\tMain\t\t1\t1\t\t0\r\n";
    // Importing replaces the whole table, so the Seed component from the wixl source has to be
    // written again, with the same GUID. The same goes for the Main feature, its link and the seed
    // file.
    std::ofstream components(dir / "Component.idt", std::ios::binary);
    components << "Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath\r\n"
                  "s72\tS38\ts72\ti2\tS255\tS72\r\nComponent\tComponent\r\n"
                  "Seed\t{5D1D2E4F-0A1B-4C2D-8E3F-405162738497}\tINSTALLDIR\t0\t\tseed\r\n";
    std::ofstream links(dir / "FeatureComponents.idt", std::ios::binary);
    links << "Feature_\tComponent_\r\ns38\ts72\r\nFeatureComponents\tFeature_\tComponent_\r\nMain\tSeed\r\n";
    std::ofstream files(dir / "File.idt", std::ios::binary);
    files << "File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence\r\n"
             "s72\ts72\tl255\ti4\tS72\tS20\tI2\ti4\r\nFile\tFile\r\nseed\tSeed\tseed.txt\t5\t\t\t512\t1\r\n";
    char line[512];
    for (int i = 0; i < kFolders; ++i) {
        std::snprintf(line, sizeof line, "dir%03d\tINSTALLDIR\tsub%03d\r\n", i, i);
        directories << line;
    }
    for (int i = 0; i < featureCount; ++i) {
        // The first 100 hang under Main, the rest under one of them; every tenth sits above the install level.
        const std::string parent = i < 100 ? "Main" : "feat" + std::to_string(10000 + i % 100).substr(1);
        // Feature 123 hangs under feat0023 and gets level 1. Feature 250 hangs under feat0050, and
        // both end in 0, so both get level 200. A feature and its parent share the last digit, so
        // whole branches are left out of the install. Display starts at 2 because Main has 1.
        std::snprintf(line, sizeof line, "feat%04d\t%s\tFeature %d\t\t%d\t%d\t\t0\r\n", i, parent.c_str(), i, i + 2,
                      i % 10 == 0 ? 200 : 1);
        features << line;
    }
    for (int i = 0; i < componentCount; ++i) {
        // The running number fills the last GUID group to twelve digits, which keeps the component
        // ids distinct. Component 250 goes to folder dir050 and has file00250 as its key path.
        std::snprintf(line, sizeof line, "comp%05d\t{5D1D2E4F-0A1B-4C2D-8E3F-%012d}\tdir%03d\t0\t\tfile%05d\r\n", i, i,
                      i % kFolders, i);
        components << line;
        // Deals the components out in turn, ten to each feature: with 200 features, comp00250
        // belongs to feat0050. None of them is shared between features.
        std::snprintf(line, sizeof line, "feat%04d\tcomp%05d\r\n", i % featureCount, i);
        links << line;
        // Sizes from 0 bytes to well over a cluster, so that rounding to clusters shows.
        std::snprintf(line, sizeof line, "file%05d\tcomp%05d\tFILE%05d.DAT|data file number %05d.dat\t%d\t\t\t512\t%d\r\n",
                      i, i, i, i, (i * 7919) % 20000, i + 2);
        // File 3 gets 23757 % 20000 = 3757 bytes and file 0 none. The sequence numbers start at 2,
        // after the seed file's 1.
        files << line;
    }
    // msibuild reads these files by name, so their buffers must be on disk before it starts.
    directories.close();
    features.close();
    components.close();
    links.close();
    files.close();
    return Shell("cd '" + dir.string() + "' && msibuild bench.msi -i Directory.idt -i Feature.idt -i Component.idt"
                 " -i FeatureComponents.idt -i File.idt");
}

// What each side answers: the Main feature tree's cost if installed locally and the product's cost, in units of
// 512 bytes, and the seconds from start to answer.
struct Costs {
    // The starting values cannot pass for a result: no cost is negative and no run takes this
    // long. Use the numbers only when ok is true.
    long long mainTree = -1;
    long long product = -1;
    double seconds = 1e30;
    long peakKb = 0;
    bool ok = false;
};

// Writes one line in the order in which RunSide reads it back, replacing what the previous side
// left in the file. The result of fclose counts because a buffered write may fail only there.
bool WriteCosts(const char* out, long long mainTree, long long product, double seconds)
{
    FILE* f = std::fopen(out, "w");
    if (!f)
        return false;
    std::fprintf(f, "%lld %lld %.6f\n", mainTree, product, seconds);
    return std::fclose(f) == 0;
}

// Runs in the child started with --ours. Each step that can fail has its own exit status, 2 to 6,
// which tells where it stopped.
int CostWithStandIn(const std::string& hostPackage, const char* out)
{
    // Taken here so that starting and loading the program is not counted; the peer begins its
    // measurement at the same point.
    const double start = CpuSeconds();
    const std::wstring package = win32::FromHostPath(hostPackage);
    MSIHANDLE session = 0;
    if (MsiOpenPackageW(package.c_str(), &session) != ERROR_SUCCESS)
        return 2;
    // The order is fixed by Windows Installer: FileCost adds to what CostInitialize set up, and
    // CostFinalize completes the costs before InstallValidate checks them against the disk space.
    for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize", L"InstallValidate"})
        if (MsiDoActionW(session, action) != ERROR_SUCCESS)
            return 3;
    // With no component named, the whole install's disk use comes back as the temporary cost.
    int mainTree = 0, product = 0, cost = 0;
    wchar_t drive[16];
    DWORD length = 16;
    // Asks for Main and its descendants as if installed locally, whatever their levels, which is
    // why the peer's tree sum ignores levels as well. The drive name is checked so that the cost
    // is known to be that of C:.
    if (MsiGetFeatureCostW(session, L"Main", MSICOSTTREE_CHILDREN, INSTALLSTATE_LOCAL, &mainTree) != ERROR_SUCCESS ||
        MsiEnumComponentCostsW(session, L"", 0, INSTALLSTATE_UNKNOWN, drive, &length, &cost, &product) !=
            ERROR_SUCCESS ||
        std::wstring(drive) != L"C:")
        return 4;
    // The clock stops before the check below, which is not part of the compared work.
    const double seconds = CpuSeconds() - start;
    // One drive only: a second entry would be costs the peer does not sum.
    int more = 0, temporary = 0;
    // The call before stored the length of the drive name here, so the full buffer size has to be
    // set again.
    length = 16;
    if (MsiEnumComponentCostsW(session, L"", 1, INSTALLSTATE_UNKNOWN, drive, &length, &more, &temporary) !=
        ERROR_NO_MORE_ITEMS)
        return 5;
    MsiCloseHandle(session);
    return WriteCosts(out, mainTree, product, seconds) ? 0 : 6;
}

// Rows of a query with libmsi, every field as text (integers formatted).
bool LibmsiRows(LibmsiDatabase* db, const char* sql, std::vector<std::vector<std::string>>& rows)
{
    GError* error = nullptr;
    LibmsiQuery* query = libmsi_query_new(db, sql, &error);
    // A failure can come from creating the query or from running it, so the query may or may not
    // exist when it is released.
    if (!query || !libmsi_query_execute(query, nullptr, &error)) {
        if (error)
            g_error_free(error);
        if (query)
            g_object_unref(query);
        return false;
    }
    // A null row means either the end or an error, and only the error variable tells which. On an
    // error the rows read so far stay in the vector, so callers must not use them after a false
    // result.
    while (LibmsiRecord* row = libmsi_query_fetch(query, &error)) {
        std::vector<std::string> fields;
        // Fields are numbered from 1. A null field becomes an empty string, which is how Main
        // comes out with an empty parent name.
        for (guint f = 1; f <= libmsi_record_get_field_count(row); ++f) {
            gchar* text = libmsi_record_get_string(row, f);
            fields.emplace_back(text ? text : "");
            g_free(text);
        }
        rows.push_back(std::move(fields));
        g_object_unref(row);
    }
    const bool whole = error == nullptr;
    if (error)
        g_error_free(error);
    libmsi_query_close(query, nullptr);
    g_object_unref(query);
    return whole;
}

// Rounds up to units of 512 bytes, as the installer reports costs: 0 gives 0, 1 and 512 give 1,
// 513 gives 2.
long long Units(long long bytes) { return (bytes + 511) / 512; }

// The peer: the same two costs from the tables. A feature is installed when its level lies in 1..INSTALLLEVEL and
// its parent is installed; a component when one of its features is; a file takes its size rounded up to clusters.
int CostWithLibmsi(const std::string& hostPackage, long long cluster, const char* out)
{
    const double start = CpuSeconds();
    GError* error = nullptr;
    LibmsiDatabase* db = libmsi_database_new(hostPackage.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    if (!db)
        return 2;
    std::vector<std::vector<std::string>> featureRows, linkRows, fileRows, levelRows;
    if (!LibmsiRows(db, "SELECT `Feature`, `Feature_Parent`, `Level` FROM `Feature`", featureRows) ||
        !LibmsiRows(db, "SELECT `Feature_`, `Component_` FROM `FeatureComponents`", linkRows) ||
        !LibmsiRows(db, "SELECT `Component_`, `FileSize` FROM `File`", fileRows) ||
        !LibmsiRows(db, "SELECT `Value` FROM `Property` WHERE `Property` = 'INSTALLLEVEL'", levelRows))
        return 3;
    g_object_unref(db);
    // Without a row for it, INSTALLLEVEL has the Windows Installer default of 1, so the features
    // of level 200 are not installed.
    const long installLevel = levelRows.empty() ? 1 : std::atol(levelRows[0][0].c_str());
    std::map<std::string, std::pair<std::string, long>> features;  // parent, level
    std::map<std::string, std::vector<std::string>> children;
    for (const auto& row : featureRows) {
        features[row[0]] = {row[1], std::atol(row[2].c_str())};
        children[row[1]].push_back(row[0]);
    }
    std::map<std::string, bool> installed;
    // Climbs from the feature until it meets the root or an ancestor already decided, then decides
    // the collected names from the top down, so each parent is known before its child. For
    // feat0250 the chain is feat0250, feat0050, Main: Main is installed, feat0050 fails on level
    // 200, and feat0250 fails with it. Results are kept, so each feature is worked out once.
    auto isInstalled = [&](const std::string& feature) {
        std::vector<std::string> chain;
        // A name missing from the Feature table gets an empty parent and level 0 here, so it ends
        // the climb and counts as not installed.
        for (std::string f = feature; !f.empty() && !installed.count(f); f = features[f].first)
            chain.push_back(f);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const auto& [parent, level] = features[*it];
            installed[*it] = level >= 1 && level <= installLevel && (parent.empty() || installed[parent]);
        }
        return installed[feature];
    };
    std::map<std::string, long long> componentBytes;
    // Rounding is done per file, before adding: with clusters of 4096 bytes, files of 3757 and 0
    // bytes take 4096 and 0. Rounding only the sum would give a smaller cost.
    for (const auto& row : fileRows) {
        const long long size = std::max(0LL, std::atoll(row[1].c_str()));
        componentBytes[row[0]] += (size + cluster - 1) / cluster * cluster;
    }
    std::set<std::string> tree;
    // Collects Main and all its descendants with a stack instead of recursion. It ends because the
    // parents form a tree; a cycle in Feature_Parent would keep it going.
    for (std::vector<std::string> pending{"Main"}; !pending.empty();) {
        // Copied, since pop_back destroys the element and the name is still needed.
        const std::string feature = pending.back();
        pending.pop_back();
        tree.insert(feature);
        for (const auto& child : children[feature])
            pending.push_back(child);
    }
    // Sets, so that a component linked to several features is counted once. In these packages the
    // tree takes in all components, while the product lacks each one whose number ends in 0: of
    // 2,000 generated ones it has 1,800, plus Seed.
    std::set<std::string> treeComponents, productComponents;
    for (const auto& row : linkRows) {
        if (tree.count(row[0]))
            treeComponents.insert(row[1]);
        if (isInstalled(row[0]))
            productComponents.insert(row[1]);
    }
    long long treeBytes = 0, productBytes = 0;
    for (const auto& component : treeComponents)
        treeBytes += componentBytes[component];
    for (const auto& component : productComponents)
        productBytes += componentBytes[component];
    return WriteCosts(out, Units(treeBytes), Units(productBytes), CpuSeconds() - start) ? 0 : 6;
}

// The figures path must be the one also passed to the child in argv, which needs at least two
// entries for the error message.
Costs RunSide(const std::vector<std::string>& argv, const std::string& figures)
{
    const ChildCost cost = RunChild(argv, "/dev/null");
    Costs costs;
    costs.peakKb = cost.peakKb;
    std::ifstream in(figures);
    // The exit status is tested first because both sides write to the same file: after a failed
    // child it may still hold the other side's answer. A file with fewer than three numbers fails
    // as well.
    costs.ok = cost.ok && static_cast<bool>(in >> costs.mainTree >> costs.product >> costs.seconds);
    if (!costs.ok)
        std::fprintf(stderr, "msi_session_bench: %s %s failed\n", argv[0].c_str(), argv[1].c_str());
    return costs;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; of five
// values, index 2 is the middle one.
double MedianSeconds(std::vector<double> seconds)
{
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

const char kHelp[] =
    "msi_session_bench: costing a package through the installer service stand-in.\n"
    "  ours: open a session, CostInitialize, FileCost, CostFinalize, InstallValidate, then the Main tree's and the\n"
    "        product's cost, in a fresh process;\n"
    "  peer: the same two costs summed from the Feature, FeatureComponents and File tables read with libmsi\n"
    "        directly, in a fresh process;\n"
    "  work: packages of 2,000, 6,000 and 20,000 components; the costs must agree;\n"
    "  target: the median CPU time of 5 rounds at most 1.5x the peer's at every size; exits 1 on a miss.\n";

} // namespace

int main(int argc, char** argv)
{
    // The parent starts this same program in one of these two modes; they must come before the
    // usage check, which ends on any other argument.
    if (argc == 4 && std::string(argv[1]) == "--ours")
        return CostWithStandIn(argv[2], argv[3]);
    if (argc == 5 && std::string(argv[1]) == "--libmsi")
        return CostWithLibmsi(argv[2], std::atoll(argv[3]), argv[4]);
    if (argc > 1) {
        std::fputs(kHelp, std::string(argv[1]) == "--help" ? stdout : stderr);
        return std::string(argv[1]) == "--help" ? 0 : 2;
    }

    // The process id keeps benchmarks running at the same time apart; a folder left by an earlier
    // process with the same id is cleared first.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("msi-session-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    // The drive folder and the variable must be in place before the disk is queried below, and the
    // children inherit the variable.
    std::filesystem::create_directories(dir / "machine" / "drive_c");
    ::setenv("SETUP_MACHINE_ROOT", (dir / "machine").c_str(), 1);
    // The peer rounds file sizes to the clusters of the machine's C: drive, as costing does.
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    // For example 8 sectors of 512 bytes give 4096. The fallback also covers a size of zero, by
    // which the peer would otherwise divide.
    const long long cluster =
        GetDiskFreeSpaceW(L"C:\\", &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters) &&
                sectorsPerCluster * bytesPerSector > 0
            ? static_cast<long long>(sectorsPerCluster) * bytesPerSector
            : 4096;
    // The resolved path of the running program, so the children start the same binary whatever
    // argv[0] says.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    constexpr int kCount = sizeof kSizes / sizeof kSizes[0];
    Costs ours[kCount], peer[kCount];
    std::printf("msi_session_bench: open, CostInitialize, FileCost, CostFinalize, InstallValidate, then the Main tree's "
                "and the product's cost,\nagainst the same costs summed from the tables with libmsi; clusters of %lld "
                "bytes; CPU seconds, median of %d fresh processes\n", cluster, kRounds);
    std::printf("%10s %8s %10s %10s %8s %11s %11s %13s %13s\n", "components", "features", "ours s", "peer s", "ratio",
                "ours KiB", "peer KiB", "Main tree", "product");
    double worst = 0;
    for (int s = 0; s < kCount; ++s) {
        const auto sizeDir = dir / std::to_string(kSizes[s]);
        if (!BuildPackage(sizeDir, kSizes[s])) {
            std::fprintf(stderr, "msi_session_bench: could not build the package of %d components\n", kSizes[s]);
            return 1;
        }
        const std::string package = (sizeDir / "bench.msi").string();
        const std::string figures = (sizeDir / "costs").string();
        std::vector<double> mySeconds, theirSeconds;
        for (int round = 0; round < kRounds; ++round) {
            const Costs mine = RunSide({self, "--ours", package, figures}, figures);
            const Costs theirs = RunSide({self, "--libmsi", package, std::to_string(cluster), figures}, figures);
            if (!mine.ok || !theirs.ok)
                return 1;
            // Checked in each round before its times are kept: a ratio means nothing unless both
            // sides computed the same costs.
            if (mine.mainTree != theirs.mainTree || mine.product != theirs.product) {
                std::fprintf(stderr, "msi_session_bench: costs differ at %d components: Main tree %lld against %lld, "
                                     "product %lld against %lld\n", kSizes[s], mine.mainTree, theirs.mainTree,
                             mine.product, theirs.product);
                return 1;
            }
            // Overwritten each round, so the peak memory printed is that of the last one; only the
            // seconds are replaced by the median afterwards.
            ours[s] = mine;
            peer[s] = theirs;
            mySeconds.push_back(mine.seconds);
            theirSeconds.push_back(theirs.seconds);
        }
        ours[s].seconds = MedianSeconds(mySeconds);
        peer[s].seconds = MedianSeconds(theirSeconds);
        worst = std::max(worst, ours[s].seconds / peer[s].seconds);
        // One more than generated in both counts, for the Seed component and the Main feature.
        std::printf("%10d %8d %10.3f %10.3f %7.2fx %11ld %11ld %13lld %13lld\n", kSizes[s] + 1, kSizes[s] / 10 + 1,
                    ours[s].seconds, peer[s].seconds, ours[s].seconds / peer[s].seconds, ours[s].peakKb,
                    peer[s].peakKb, ours[s].mainTree, ours[s].product);
    }
    // With 10 times the components, a time that grows by clearly more than 10 shows worse than
    // linear cost.
    const double sizeGrowth = static_cast<double>(kSizes[kCount - 1]) / kSizes[0];
    std::printf("growth from %d to %d components (%.0fx): ours %.1fx, peer %.1fx\n", kSizes[0], kSizes[kCount - 1],
                sizeGrowth, ours[kCount - 1].seconds / ours[0].seconds, peer[kCount - 1].seconds / peer[0].seconds);
    std::printf("costs agree at every size; largest ratio %.2fx (target: at most %gx at every size)\n", worst, kTarget);
    if (std::getenv("INSTALL_BENCH_KEEP"))
        std::printf("packages kept in %s\n", dir.c_str());
    else
        std::filesystem::remove_all(dir);
    // Compares the unrounded ratio, so 1.503 is printed as 1.50x and still misses the target.
    return worst <= kTarget ? 0 : 1;
}
