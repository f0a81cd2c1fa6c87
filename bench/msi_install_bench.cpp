// Installing a wixl package of 2,000 files (10 MB in one MSZIP cabinet) with MsiInstallProductW, then removing it,
// against `msiextract` of the same package into a folder. Ours includes what an install does beyond unpacking:
// registration of 2,000 components, 200 registry values, 100 INI values, 50 environment strings, 20 shortcuts,
// 50 file associations (extension, verb, ProgId) and the rollback journal. Each side is a whole process, timed from
// start to exit: ours is this program started again as a small driver that installs the package through our
// installer and exits; the sides take turns at going first, and both must leave the same files with the same
// bytes. The removal runs as a process of its own after the comparison, timed without a target.
// Target: the median install takes at most 1.5 times as long as msiextract; the first run is reported beside it.
#include "platform/installer/msi_install_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/host_path.h"
#include "bench/bench_support.h"
#include "bench/child_run.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One component is made per file, and the registry, INI, environment, shortcut and association
// rows all hang on components c0 upwards, so none of those counts may exceed this one. Otherwise
// rows would name components that do not exist, or the loop over the files would stop before
// writing them all.
constexpr int kFiles = 2000;
constexpr int kFileBytes = 5 * 1024;
constexpr int kRegistryValues = 200;
constexpr int kIniValues = 100;
constexpr int kEnvironmentStrings = 50;
constexpr int kAssociations = 50;
constexpr int kShortcuts = 20;
constexpr double kTarget = 1.5;

// Works in two stages: wixl turns the generated source into bench.msi, then one msibuild command
// adds the remaining tables to that same file. The second stage needs the first one's output, so a
// failed wixl run returns at once. False means that one of the two tools failed.
bool BuildPackage(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir / "src");
    std::ofstream wxs(dir / "bench.wxs");
    wxs << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
           " <Product Id=\"{6D2E3F40-1B2C-4D3E-8F40-516273849501}\" Name=\"Install Bench\" Language=\"1033\" Version=\"1.0.0\""
           " Manufacturer=\"Kovo\" UpgradeCode=\"{6D2E3F40-1B2C-4D3E-8F40-516273849502}\">\n"
           "  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
           "  <Media Id=\"1\" Cabinet=\"bench.cab\" EmbedCab=\"yes\"/>\n"
           "  <Property Id=\"ALLUSERS\" Value=\"1\"/>\n"
           "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\"><Directory Id=\"INSTALLDIR\" Name=\"Bench\">\n";
    // Low-numbered components carry the extras: c5 has its file, a shortcut and a registry value,
    // c150 a file and a registry value, c1500 only its file.
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.txt", i);
        // The first argument differs per file and is the same in each run of the program: 7919 for
        // f0001.txt, 15830081 for f1999.txt. The unnamed stream closes at the end of the
        // statement, so the file is complete before wixl reads it.
        std::ofstream(dir / "src" / name, std::ios::binary)
            << bench::ProgramFileText(static_cast<uint32_t>(i * 7919), kFileBytes);
        // Adding i to 10000000 keeps the number at eight digits, so the last GUID group has the
        // required twelve: 516210000000 for c0, 516210001999 for c1999.
        wxs << "   <Component Id=\"c" << i << "\" Guid=\"{6D2E3F40-1B2C-4D3E-8F40-5162" << 10000000 + i << "}\">"
            << "<File Id=\"f" << i << "\" Name=\"" << name << "\" Source=\"src/" << name << "\" KeyPath=\"yes\"/>";
        if (i < kShortcuts)
            wxs << "<Shortcut Id=\"s" << i << "\" Directory=\"ProgramMenuFolder\" Name=\"Bench " << i << "\" Target=\"[INSTALLDIR]" << name
                << "\"/>";
        if (i < kRegistryValues)
            wxs << "<RegistryValue Root=\"HKLM\" Key=\"Software\\Kovo\\Bench\" Name=\"v" << i << "\" Value=\"[INSTALLDIR]" << name
                << "\" Type=\"string\"/>";
        wxs << "</Component>\n";
    }
    // The first two closing tags end INSTALLDIR and ProgramFilesFolder. ProgramMenuFolder, which
    // the shortcuts above refer to by Id, is therefore declared directly under TARGETDIR.
    wxs << "  </Directory></Directory><Directory Id=\"ProgramMenuFolder\"/></Directory>\n  <Feature Id=\"Main\" Level=\"1\">\n";
    // A component is installed only through a feature, so each one has to be listed under Main.
    for (int i = 0; i < kFiles; ++i)
        wxs << "   <ComponentRef Id=\"c" << i << "\"/>\n";
    wxs << "  </Feature>\n </Product>\n</Wix>\n";
    // Closing writes out the buffered text; wixl would otherwise read a cut-off source.
    wxs.close();
    if (!bench::BuildWithWixl(dir, "bench"))
        return false;
    // INI values, environment strings and file associations: tables wixl does not write.
    std::ofstream sql(dir / "rows.sh");
    // The script is a single msibuild command with one `-q` argument per SQL statement. The CREATE
    // statements contain no quoted values, so they sit in single quotes, where the shell leaves
    // backticks alone.
    sql << "msibuild bench.msi"
           " -q 'CREATE TABLE `IniFile` (`IniFile` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT NULL, `DirProperty` CHAR(72), "
           "`Section` CHAR(96) NOT NULL, `Key` CHAR(128) NOT NULL, `Value` CHAR(255) NOT NULL, `Action` SHORT NOT NULL, "
           "`Component_` CHAR(72) NOT NULL PRIMARY KEY `IniFile`)'"
           " -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL, `Value` CHAR(255), "
           "`Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)'"
           " -q 'CREATE TABLE `ProgId` (`ProgId` CHAR(255) NOT NULL, `ProgId_Parent` CHAR(255), `Class_` CHAR(38), "
           "`Description` CHAR(255), `Icon_` CHAR(72), `IconIndex` INT PRIMARY KEY `ProgId`)'"
           " -q 'CREATE TABLE `Extension` (`Extension` CHAR(255) NOT NULL, `Component_` CHAR(72) NOT NULL, `ProgId_` CHAR(255), "
           "`MIME_` CHAR(64), `Feature_` CHAR(38) NOT NULL PRIMARY KEY `Extension`, `Component_`)'"
           " -q 'CREATE TABLE `Verb` (`Extension_` CHAR(255) NOT NULL, `Verb` CHAR(32) NOT NULL, `Sequence` INT, "
           "`Command` CHAR(255), `Argument` CHAR(255) PRIMARY KEY `Extension_`, `Verb`)'";
    // Each string finishes a quoted name and adds its sequence number, giving for example VALUES
    // ('WriteIniValues', 5100). Without these rows the tables would be present but no action would
    // process them. The removing actions (2800 to 3400) come before the writing ones (4700 to
    // 5200). The SQL values need single quotes, so the shell argument is in double quotes and each
    // backtick needs a backslash.
    for (const char* action : {"RemoveEnvironmentStrings', 3300", "RemoveIniValues', 3400", "WriteIniValues', 5100",
                               "WriteEnvironmentStrings', 5200", "UnregisterExtensionInfo', 2800", "UnregisterProgIdInfo', 2900",
                               "RegisterExtensionInfo', 4700", "RegisterProgIdInfo', 4800"})
        sql << " -q \"INSERT INTO \\`InstallExecuteSequence\\` (\\`Action\\`, \\`Sequence\\`) VALUES ('" << action << ")\"";
    // Spreads the rows over ten files and three sections: row 57 writes key k57 in section S0 of
    // bench7.ini and belongs to component c57. WindowsFolder puts the files in C:\Windows, where
    // Drive looks for bench0.ini after a removal.
    for (int i = 0; i < kIniValues; ++i)
        sql << " -q \"INSERT INTO \\`IniFile\\` (\\`IniFile\\`, \\`FileName\\`, \\`DirProperty\\`, \\`Section\\`, \\`Key\\`, "
               "\\`Value\\`, \\`Action\\`, \\`Component_\\`) VALUES ('i" << i << "', 'bench" << i % 10 << ".ini', 'WindowsFolder', 'S"
            << i % 3 << "', 'k" << i << "', '[INSTALLDIR]f" << i << "', 0, 'c" << i << "')\"";
    // The prefix of the name is Windows Installer notation: `=` sets the variable at install, `-`
    // removes it with the component, and `*` makes it a machine variable instead of a user one.
    for (int i = 0; i < kEnvironmentStrings; ++i)
        sql << " -q \"INSERT INTO \\`Environment\\` (\\`Environment\\`, \\`Name\\`, \\`Value\\`, \\`Component_\\`) VALUES ('e" << i
            << "', '=-*BENCH" << i << "', '[INSTALLDIR]', 'c" << i << "')\"";
    // Three linked rows per association: extension bd7 belongs to component c7 and feature Main,
    // points to ProgId Bench.Doc7, and has the verb open with the document's path as argument. The
    // Feature_ value must match the feature Id in the wixl source.
    for (int i = 0; i < kAssociations; ++i)
        sql << " -q \"INSERT INTO \\`ProgId\\` (\\`ProgId\\`, \\`Description\\`) VALUES ('Bench.Doc" << i << "', 'Bench document')\""
            << " -q \"INSERT INTO \\`Extension\\` (\\`Extension\\`, \\`Component_\\`, \\`ProgId_\\`, \\`Feature_\\`) VALUES ('bd" << i
            << "', 'c" << i << "', 'Bench.Doc" << i << "', 'Main')\""
            << " -q \"INSERT INTO \\`Verb\\` (\\`Extension_\\`, \\`Verb\\`, \\`Sequence\\`, \\`Argument\\`) VALUES ('bd" << i
            << "', 'open', 1, '%1')\"";
    sql << " >/dev/null\n";
    sql.close();
    // The shell passes on msibuild's exit status, so a rejected statement that makes msibuild fail
    // also fails the build.
    return bench::Shell("cd '" + dir.string() + "' && sh rows.sh");
}

// The driver's side: one install, or one removal that must leave nothing of the package behind.
int Drive(const std::string& hostPackage, bool remove)
{
    const std::wstring package = win32::FromHostPath(hostPackage);
    // No user interface, so the driver can run unattended and draws no dialogs within the measured
    // time.
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    const UINT result = MsiInstallProductW(package.c_str(), remove ? L"REMOVE=ALL" : L"");
    // Anything but ERROR_SUCCESS counts as failure, including the success codes that ask for a
    // restart. The nonzero exit status is how the parent process learns of it.
    if (result != ERROR_SUCCESS) {
        std::fprintf(stderr, "%s failed: %u\n", remove ? "removal" : "install", result);
        return 2;
    }
    // The 32-bit ProgramFilesFolder lands in `Program Files (x86)`. Besides that folder, one of
    // the INI files is checked, since it lies outside the folder and is removed by a different
    // action.
    if (remove && (std::filesystem::exists(win32::ToHostPath(L"C:\\Program Files (x86)\\Bench")) ||
                   std::filesystem::exists(win32::ToHostPath(L"C:\\Windows\\bench0.ini")))) {
        std::fprintf(stderr, "the removal left files behind\n");
        return 3;
    }
    return 0;
}

// Expects the values in the order of the runs and at least one of them, because the first element
// is printed as the first run.
void PrintRuns(const char* name, const std::vector<double>& values)
{
    std::printf("%-28s first %8.3f   median %8.3f   range %8.3f .. %8.3f\n", name, values.front(),
                bench::Median(values), bench::Least(values), bench::Most(values));
}

} // namespace

// The figures in this text are typed in, not taken from the constants, so a changed constant needs
// a change here as well.
const char kHelp[] =
    "Installing a wixl package of 2,000 files (10 MB in one MSZIP cabinet) with MsiInstallProductW, then removing\n"
    "it, against `msiextract` of the same package into a folder. Ours includes what an install does beyond\n"
    "unpacking: registration of 2,000 components, 200 registry values, 100 INI values, 50 environment strings, 20\n"
    "shortcuts, 50 file associations (extension, verb, ProgId) and the rollback journal. Each side runs as a child\n"
    "process timed from start to exit (ours: this program as a driver, `--install PACKAGE`), the sides taking turns\n"
    "at going first; both must leave the same files with the same bytes. The removal (`--remove PACKAGE`) is a\n"
    "process of its own, timed without a target. Each figure is printed as the first run, median and range.\n"
    "Target: the median install takes at most 1.5 times as long as msiextract.\n";

int main(int argc, char** argv)
{
    if (bench::AnswersHelp(argc, argv, kHelp)) return 0;
    // The driver: `--install PACKAGE` or `--remove PACKAGE` in the machine SETUP_MACHINE_ROOT names (the install
    // alone is also what a profiler runs).
    if (argc == 3 && (std::string(argv[1]) == "--install" || std::string(argv[1]) == "--remove"))
        return Drive(argv[2], std::string(argv[1]) == "--remove");

    std::filesystem::path dir = bench::FreshScratchFolder("msi-install-bench");
    // Built once and before any timing, so all runs install the same package and its making is in
    // no figure.
    if (!BuildPackage(dir)) {
        std::fprintf(stderr, "could not build the benchmark package\n");
        return 1;
    }
    std::string package = (dir / "bench.msi").string();
    std::printf("package: %d files of %d bytes, %d registry values, %d INI values, %d environment strings, %d shortcuts, %d file associations (%ju bytes)\n",
                kFiles, kFileBytes, kRegistryValues, kIniValues, kEnvironmentStrings, kShortcuts, kAssociations,
                static_cast<uintmax_t>(std::filesystem::file_size(package)));

    const int runs = 3;
    std::vector<double> installWall, installCpu, removeWall, peerWall, peerCpu, ratios, installPeakMb, peerPeakMb;
    for (int run = 0; run < runs; ++run) {
        // A new machine folder for each run keeps one install from meeting the registrations of
        // another. It has to be selected before the children start, because the driver works in
        // the machine named by the environment.
        const std::filesystem::path machine = bench::FreshMachine(dir / ("machine" + std::to_string(run)));
        bench::UseMachine(machine);
        const std::filesystem::path extracted = dir / ("extracted" + std::to_string(run));
        // A forked child starts with the parent's resident pages and the host counts them in its peak: the heap
        // freed since the last run goes back first, so that each side's peak is its own.
        const auto runOurs = [&] {
            malloc_trim(0);
            return RunChild({argv[0], "--install", package}, "/dev/null");
        };
        const auto runPeer = [&] {
            malloc_trim(0);
            return RunChild({"msiextract", "-C", extracted.string(), package}, "/dev/null");
        };
        ChildCost ours, peer;
        // Runs 0 and 2 start with ours, run 1 with msiextract, so neither side always profits from
        // a package already in the file cache.
        if (run % 2 == 0) {
            ours = runOurs();
            peer = runPeer();
        } else {
            peer = runPeer();
            ours = runOurs();
        }
        if (!ours.ok || !peer.ok) {
            std::fprintf(stderr, "a run failed (ours %d, msiextract %d); files kept in %s\n", ours.ok, peer.ok, dir.c_str());
            return 1;
        }
        // The two sides use different names for the program files folder, so the comparison starts
        // at the Bench folder below it.
        const auto ourFiles = bench::FilesUnder(machine / "drive_c" / "Program Files (x86)" / "Bench");
        const auto peerFiles = bench::FilesUnder(extracted / "Program Files" / "Bench");
        // The count is checked as well because two empty results would be equal to each other.
        if (ourFiles.size() != static_cast<size_t>(kFiles) || ourFiles != peerFiles) {
            std::fprintf(stderr, "the installed files differ from msiextract's (%zu against %zu); files kept in %s\n", ourFiles.size(),
                         peerFiles.size(), dir.c_str());
            return 1;
        }
        // The removal needs the machine as the install left it and deletes the files just
        // compared, so it can only come here.
        malloc_trim(0);
        const ChildCost removal = RunChild({argv[0], "--remove", package}, "/dev/null");
        if (!removal.ok) {
            std::fprintf(stderr, "the removal failed; files kept in %s\n", dir.c_str());
            return 1;
        }
        installWall.push_back(ours.wallSeconds);
        installCpu.push_back(ours.cpuSeconds);
        installPeakMb.push_back(ours.peakKb / 1024.0);
        removeWall.push_back(removal.wallSeconds);
        peerWall.push_back(peer.wallSeconds);
        peerCpu.push_back(peer.cpuSeconds);
        peerPeakMb.push_back(peer.peakKb / 1024.0);
        // The ratio is taken within a run and the median over these ratios. Installs of 3, 4 and 5
        // s against 2, 4 and 2 s give 1.5, 1 and 2.5, so 1.5, while the ratio of the medians would
        // be 2. The lower bound avoids a division by zero.
        ratios.push_back(ours.wallSeconds / std::max(peer.wallSeconds, 1e-6));
        std::filesystem::remove_all(extracted);
        std::filesystem::remove_all(machine);
    }
    std::printf("%d runs, whole processes (seconds, MB)\n", runs);
    PrintRuns("install (driver), wall", installWall);
    PrintRuns("msiextract, wall", peerWall);
    PrintRuns("install (driver), cpu", installCpu);
    PrintRuns("msiextract, cpu", peerCpu);
    PrintRuns("install, peak memory", installPeakMb);
    PrintRuns("msiextract, peak memory", peerPeakMb);
    PrintRuns("removal (driver), wall", removeWall);
    PrintRuns("install / msiextract, wall", ratios);
    const double ratio = bench::Median(ratios);
    // Setting the variable to any value, even an empty one, keeps the folder. Failed runs return
    // earlier and keep it too.
    if (!getenv("MSI_BENCH_KEEP"))
        std::filesystem::remove_all(dir);
    return bench::ReportRatio(ratio, kTarget, "median of wall ratios; ");
}
