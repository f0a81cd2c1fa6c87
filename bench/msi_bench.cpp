// Reading a package with 20,000 File and Component rows: every row fetched and every field read as
// text through the installer stand-in and through the database wrappers, against `msiinfo export` of
// the same two tables. Each side runs as a child process so that its time and peak memory are its own.
#include "msi/InstallerError.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/installer/msi_api.h"
#include "platform/win32/host_path.h"
#include "bench/child_measure.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 20000;

bool Shell(const std::string& command)
{
    int rc = std::system(command.c_str());
    return rc == 0;
}

// A wixl package with one file, then 20,000 File and Component rows imported with msibuild.
bool BuildPackage(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir / "src");
    std::ofstream(dir / "src" / "seed.txt") << "seed\n";
    std::ofstream(dir / "bench.wxs") <<
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
        " <Product Id=\"{3C1D2E4F-0A1B-4C2D-8E3F-405162738495}\" Name=\"Bench\" Language=\"1033\" Version=\"1.0.0\""
        " Manufacturer=\"Kovo\" UpgradeCode=\"{3C1D2E4F-0A1B-4C2D-8E3F-405162738496}\">\n"
        "  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
        "  <Media Id=\"1\" Cabinet=\"b.cab\" EmbedCab=\"yes\"/>\n"
        "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"INSTALLDIR\" Name=\"Bench\">\n"
        "   <Component Id=\"Seed\" Guid=\"{3C1D2E4F-0A1B-4C2D-8E3F-405162738497}\"><File Id=\"seed\" Name=\"seed.txt\" Source=\"src/seed.txt\"/></Component>\n"
        "  </Directory></Directory>\n"
        "  <Feature Id=\"Main\" Level=\"1\"><ComponentRef Id=\"Seed\"/></Feature>\n"
        " </Product>\n</Wix>\n";
    if (!Shell("cd '" + dir.string() + "' && wixl -o bench.msi bench.wxs"))
        return false;
    std::ofstream files(dir / "File.idt", std::ios::binary);
    files << "File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence\r\n"
             "s72\ts72\tl255\ti4\tS72\tS20\tI2\ti4\r\nFile\tFile\r\n";
    std::ofstream components(dir / "Component.idt", std::ios::binary);
    components << "Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath\r\n"
                  "s72\tS38\ts72\ti2\tS255\tS72\r\nComponent\tComponent\r\n";
    char line[512];
    for (int i = 0; i < kRows; ++i) {
        std::snprintf(line, sizeof line, "file%05d\tcomp%05d\tFILE%05d.DAT|data file number %05d.dat\t%d\t\t\t512\t%d\r\n", i, i, i, i, 1000 + i, i + 2);
        files << line;
        std::snprintf(line, sizeof line, "comp%05d\t{3C1D2E4F-0A1B-4C2D-8E3F-%012d}\tINSTALLDIR\t0\t\tfile%05d\r\n", i, i, i);
        components << line;
    }
    files.close();
    components.close();
    return Shell("cd '" + dir.string() + "' && msibuild bench.msi -i File.idt && msibuild bench.msi -i Component.idt");
}

// The child's side: every row and field of both tables through the stand-in.
int ReadWithStandIn(const std::string& hostPackage)
{
    std::wstring path = win32::FromHostPath(hostPackage);
    MSIHANDLE db = 0;
    if (MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, &db) != ERROR_SUCCESS)
        return 2;
    long rows = 0, chars = 0;
    std::vector<wchar_t> buffer(64);
    for (const wchar_t* query : {L"SELECT * FROM `File`", L"SELECT * FROM `Component`"}) {
        MSIHANDLE view = 0;
        if (MsiDatabaseOpenViewW(db, query, &view) != ERROR_SUCCESS || MsiViewExecute(view, 0) != ERROR_SUCCESS)
            return 3;
        MSIHANDLE row = 0;
        while (MsiViewFetch(view, &row) == ERROR_SUCCESS) {
            UINT fields = MsiRecordGetFieldCount(row);
            for (UINT f = 1; f <= fields; ++f) {
                DWORD length = static_cast<DWORD>(buffer.size());
                UINT answer = MsiRecordGetStringW(row, f, buffer.data(), &length);
                if (answer == ERROR_MORE_DATA) {
                    buffer.resize(length + 1);
                    length = static_cast<DWORD>(buffer.size());
                    answer = MsiRecordGetStringW(row, f, buffer.data(), &length);
                }
                chars += length;
            }
            MsiCloseHandle(row);
            ++rows;
        }
        MsiCloseHandle(view);
    }
    MsiCloseHandle(db);
    std::printf("  stand-in read %ld rows, %ld characters\n", rows, chars);
    return rows == 2 * kRows ? 0 : 4;  // the import replaces the seed rows
}

// The same reading through the wrappers: a counted record per row, texts through the growing buffer.
int ReadWithWrappers(const std::string& hostPackage)
{
    std::wstring path = win32::FromHostPath(hostPackage);
    long rows = 0, chars = 0;
    try {
        MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(path.c_str());
        PylonString<wchar_t*> text;
        for (const wchar_t* query : {L"SELECT * FROM `File`", L"SELECT * FROM `Component`"}) {
            MsiSmartPtr<MsiView> view = database->ExecuteQuery(query);
            while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
                const UINT fields = row->GetFieldCount();
                for (UINT f = 1; f <= fields; ++f)
                    chars += row->GetString(text, f).GetLength();
                ++rows;
            }
        }
    } catch (const InstallerError& error) {
        PylonString<wchar_t*> text;
        std::fprintf(stderr, "wrappers failed: %ls\n", error.Describe(text).GetString());
        return 5;
    }
    std::printf("  wrappers read %ld rows, %ld characters\n", rows, chars);
    return rows == 2 * kRows ? 0 : 4;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--read")
        return ReadWithStandIn(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--wrappers")
        return ReadWithWrappers(argv[2]);

    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("msi-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    setenv("SETUP_MACHINE_ROOT", (dir / "machine").c_str(), 1);
    std::filesystem::create_directories(dir / "machine" / "drive_c");
    if (!BuildPackage(dir)) {
        std::fprintf(stderr, "could not build the benchmark package\n");
        return 1;
    }
    std::string package = (dir / "bench.msi").string();
    std::printf("package: %d File rows, %d Component rows (%ju bytes)\n", kRows, kRows,
                static_cast<uintmax_t>(std::filesystem::file_size(package)));

    const int runs = 5;
    kovo_bench::ChildFigures oursBest{1e9, 0, true}, peerBest{1e9, 0, true}, wrappersBest{1e9, 0, true};
    for (int run = 0; run < runs; ++run) {
        kovo_bench::ChildFigures ours = kovo_bench::MeasureChild({argv[0], "--read", package});
        kovo_bench::ChildFigures wrappers = kovo_bench::MeasureChild({argv[0], "--wrappers", package});
        kovo_bench::ChildFigures peerFile = kovo_bench::MeasureChild({"msiinfo", "export", package, "File"});
        kovo_bench::ChildFigures peerComponent = kovo_bench::MeasureChild({"msiinfo", "export", package, "Component"});
        kovo_bench::ChildFigures peer{peerFile.seconds + peerComponent.seconds, std::max(peerFile.peakKb, peerComponent.peakKb), peerFile.ok && peerComponent.ok};
        if (!ours.ok || !peer.ok || !wrappers.ok) {
            std::fprintf(stderr, "a run failed (stand-in %d, wrappers %d, msiinfo %d); package kept in %s\n", ours.ok, wrappers.ok,
                         peer.ok, dir.c_str());
            return 1;
        }
        wrappersBest.seconds = std::min(wrappersBest.seconds, wrappers.seconds);
        wrappersBest.peakKb = std::max(wrappersBest.peakKb, wrappers.peakKb);
        oursBest.seconds = std::min(oursBest.seconds, ours.seconds);
        oursBest.peakKb = std::max(oursBest.peakKb, ours.peakKb);
        peerBest.seconds = std::min(peerBest.seconds, peer.seconds);
        peerBest.peakKb = std::max(peerBest.peakKb, peer.peakKb);
    }
    std::printf("best of %d runs      time (s)   peak memory (KiB)\n", runs);
    std::printf("stand-in (fetch all) %8.3f   %8ld\n", oursBest.seconds, oursBest.peakKb);
    std::printf("wrappers (fetch all) %8.3f   %8ld\n", wrappersBest.seconds, wrappersBest.peakKb);
    std::printf("msiinfo export x2    %8.3f   %8ld\n", peerBest.seconds, peerBest.peakKb);
    std::printf("ratio                %8.2f   %8.2f\n", oursBest.seconds / peerBest.seconds,
                static_cast<double>(oursBest.peakKb) / static_cast<double>(peerBest.peakKb));
    if (!getenv("MSI_BENCH_KEEP"))
        std::filesystem::remove_all(dir);
    return 0;
}
