// Reading every row and field (as text) of a package's File and Component tables, at three sizes: the installer
// stand-in against libmsi called directly (the layer it sits on; the target), with the database wrappers and
// `msiinfo export` as further lines. Each side runs as a fresh child process so that its time and peak memory are
// its own, and each reports a digest of every text it read, which must agree before times are compared. Times are
// CPU seconds (user and system) of the process, so that other work on a shared machine does not move them.
#include "msi/InstallerError.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/installer/msi_api.h"
#include "platform/win32/host_path.h"

#include "child_run.h"

#include <libmsi.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Both tables get this many rows, so 20000 here means 40000 rows read. The closing growth figures
// divide the last entry by the first, so the sizes must stay in ascending order.
constexpr int kSizes[] = {20000, 60000, 200000};
constexpr int kRounds = 5;  // msiinfo, a slow second line, runs in the first round only
constexpr double kTarget = 1.1;
// The order counts: the digest runs on from one table into the next, so the queries spelled out in
// ReadWithStandIn and ReadWithWrappers must name the tables in this same order.
const char* const kTables[] = {"File", "Component"};

// Only exit status 0 counts as success; a command that could not be started gives a different
// value and so also reads as false.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The clock counts from the start of the process, so callers take a reading first and subtract it.
double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Every side folds the texts it read, field by field and row by row, into one number.
struct Digest {
    unsigned long long value = 1469598103934665603ull;
    long rows = 0;
    // Takes a whole character at a time, not a byte, so a wide character and a narrow one with the
    // same code fold alike. Because the multiplication follows the xor, the same characters in
    // another order give another value; overflow simply wraps, as unsigned arithmetic does.
    void Unit(unsigned u) { value = (value ^ u) * 1099511628211ull; }
    // The end marks keep field borders in the digest: "ab","c" folds as a b 1F c 1F and "a","bc"
    // as a 1F b c 1F. An empty field still leaves its 1F, so a side that drops one is found out.
    void EndField() { Unit(0x1F); }
    void EndRow() { Unit(0x1E); ++rows; }
};

// A wixl package with one file, then rows File and Component rows imported with msibuild.
bool BuildPackage(const std::filesystem::path& dir, int rows)
{
    // Creating src also creates dir itself, which the files written below need.
    std::filesystem::create_directories(dir / "src");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before wixl reads it. The same holds for bench.wxs below.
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
    // The cd is needed because the wxs names its source as the relative path src/seed.txt, and
    // bench.msi is to land in this folder as well.
    if (!Shell("cd '" + dir.string() + "' && wixl -o bench.msi bench.wxs"))
        return false;
    // An .idt table starts with three lines: column names, column types, then the table name with
    // its key columns. In a type, i is an integer and s or l a string, and a capital letter allows
    // null. Binary mode keeps the written line ends as they are.
    std::ofstream files(dir / "File.idt", std::ios::binary);
    files << "File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence\r\n"
             "s72\ts72\tl255\ti4\tS72\tS20\tI2\ti4\r\nFile\tFile\r\n";
    std::ofstream components(dir / "Component.idt", std::ios::binary);
    components << "Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath\r\n"
                  "s72\tS38\ts72\ti2\tS255\tS72\r\nComponent\tComponent\r\n";
    char line[512];
    // The import has to leave exactly these rows in each table, without the seed's own, because
    // main insists on 2 * rows in total.
    for (int i = 0; i < rows; ++i) {
        // For i = 5 the fields are file000005, comp000005, FILE000005.DAT|data file number
        // 000005.dat, 1005, two empty ones for Version and Language, 512 and 7. The empty pair
        // makes the readers deal with nulls on each File row.
        std::snprintf(line, sizeof line, "file%06d\tcomp%06d\tFILE%06d.DAT|data file number %06d.dat\t%d\t\t\t512\t%d\r\n", i, i, i, i, 1000 + i, i + 2);
        files << line;
        // Padding the number to 12 digits fills the last group of the GUID, so each component gets
        // a well-formed id of its own. INSTALLDIR is the directory declared in bench.wxs, and the
        // last field points back to the File row with the same i.
        std::snprintf(line, sizeof line, "comp%06d\t{3C1D2E4F-0A1B-4C2D-8E3F-%012d}\tINSTALLDIR\t0\t\tfile%06d\r\n", i, i, i);
        components << line;
    }
    // Both streams must be closed before msibuild starts, or the tail of the rows could still sit
    // in their buffers.
    files.close();
    components.close();
    return Shell("cd '" + dir.string() + "' && msibuild bench.msi -i File.idt && msibuild bench.msi -i Component.idt");
}

// What a child writes for the parent: rows, digest, and the seconds of its phases.
bool WriteFigures(const char* out, const Digest& digest, double openSeconds, double readSeconds)
{
    FILE* f = std::fopen(out, "w");
    if (!f)
        return false;
    // RunReader extracts these four values by position, so a change of order or number here must
    // be made there too.
    std::fprintf(f, "%ld %llu %.6f %.6f\n", digest.rows, digest.value, openSeconds, readSeconds);
    // Buffered text may reach the disk only at the close, so the result of fclose decides whether
    // the figures were written.
    return std::fclose(f) == 0;
}

// The stand-in: every row and field of both tables through the Msi* calls.
int ReadWithStandIn(const std::string& hostPackage, const char* out)
{
    Digest digest;
    const double start = CpuSeconds();
    // The path conversion lies after the first clock reading and therefore counts as part of
    // opening.
    const std::wstring path = win32::FromHostPath(hostPackage);
    MSIHANDLE db = 0;
    if (MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, &db) != ERROR_SUCCESS)
        return 2;
    const double opened = CpuSeconds() - start;
    // One buffer serves all fields and only ever grows, so a long text costs a second call once
    // and not again for later texts of that length.
    std::vector<wchar_t> buffer(64);
    for (const wchar_t* query : {L"SELECT * FROM `File`", L"SELECT * FROM `Component`"}) {
        MSIHANDLE view = 0;
        if (MsiDatabaseOpenViewW(db, query, &view) != ERROR_SUCCESS || MsiViewExecute(view, 0) != ERROR_SUCCESS)
            return 3;
        MSIHANDLE row = 0;
        // The loop ends on any answer but success, so a reading that stops early shows up in main
        // as a wrong row count.
        while (MsiViewFetch(view, &row) == ERROR_SUCCESS) {
            const UINT fields = MsiRecordGetFieldCount(row);
            for (UINT f = 1; f <= fields; ++f) {
                // The call takes the buffer's capacity here and hands back the text's length
                // without its terminator, so length must be set anew for each field.
                DWORD length = static_cast<DWORD>(buffer.size());
                UINT answer = MsiRecordGetStringW(row, f, buffer.data(), &length);
                if (answer == ERROR_MORE_DATA) {
                    // For a text of 70 characters the first call reports 70, the buffer grows to
                    // 71 to hold the terminator as well, and the second call is told 71.
                    buffer.resize(length + 1);
                    length = static_cast<DWORD>(buffer.size());
                    answer = MsiRecordGetStringW(row, f, buffer.data(), &length);
                }
                if (answer != ERROR_SUCCESS)
                    return 4;
                for (DWORD c = 0; c < length; ++c)
                    digest.Unit(static_cast<unsigned>(buffer[c]));
                digest.EndField();
            }
            digest.EndRow();
            // Rows are closed as they are read; otherwise up to 400000 open records would pile up
            // and count towards this side's peak memory.
            MsiCloseHandle(row);
        }
        MsiCloseHandle(view);
    }
    MsiCloseHandle(db);
    // The read phase is what remains after opening, so it includes closing the views and the
    // database.
    return WriteFigures(out, digest, opened, CpuSeconds() - start - opened) ? 0 : 5;
}

// The same reading through the wrappers: a counted record per row, texts through the growing buffer.
int ReadWithWrappers(const std::string& hostPackage, const char* out)
{
    Digest digest;
    const double start = CpuSeconds();
    double opened = 0;
    try {
        MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(win32::FromHostPath(hostPackage).c_str());
        opened = CpuSeconds() - start;
        // Declared outside the loops so that its storage can be reused from field to field, like
        // the buffer in ReadWithStandIn.
        PylonString<wchar_t*> text;
        for (const wchar_t* query : {L"SELECT * FROM `File`", L"SELECT * FROM `Component`"}) {
            MsiSmartPtr<MsiView> view = database->ExecuteQuery(query);
            while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
                const UINT fields = row->GetFieldCount();
                for (UINT f = 1; f <= fields; ++f) {
                    row->GetString(text, f);
                    const wchar_t* chars = text.GetString();
                    for (int c = 0; c < text.GetLength(); ++c)
                        digest.Unit(static_cast<unsigned>(chars[c]));
                    digest.EndField();
                }
                digest.EndRow();
            }
        }
    } catch (const InstallerError& error) {
        // The text above belongs to the try block and is gone here, so the message needs one of
        // its own.
        PylonString<wchar_t*> text;
        std::fprintf(stderr, "wrappers failed: %ls\n", error.Describe(text).GetString());
        return 5;
    }
    return WriteFigures(out, digest, opened, CpuSeconds() - start - opened) ? 0 : 5;
}

// libmsi called directly: the same rows, each field read as the stand-in reads it (integers as numbers, other
// columns as strings), turned into text.
int ReadWithLibmsi(const std::string& hostPackage, const char* out)
{
    Digest digest;
    const double start = CpuSeconds();
    GError* error = nullptr;
    // libmsi takes the host path as it is, so this side has no path conversion in its opening
    // time.
    LibmsiDatabase* db = libmsi_database_new(hostPackage.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    if (!db)
        return 2;
    const double opened = CpuSeconds() - start;
    for (const char* table : kTables) {
        const std::string sql = std::string("SELECT * FROM `") + table + "`";
        LibmsiQuery* query = libmsi_query_new(db, sql.c_str(), &error);
        if (!query || !libmsi_query_execute(query, nullptr, &error))
            return 3;
        // The type of a column starts with its letter, as in i2 or S72. Lowering the case makes
        // nullable and required columns look alike, so I2 and i4 both become i.
        LibmsiRecord* types = libmsi_query_get_column_info(query, LIBMSI_COL_INFO_TYPES, &error);
        std::string letters;
        // Without type information the list stays empty, and the bounds check in the row loop then
        // sends the fields down the string path.
        for (guint f = 1; types && f <= libmsi_record_get_field_count(types); ++f) {
            gchar* type = libmsi_record_get_string(types, f);
            letters.push_back(type && *type ? static_cast<char>(g_ascii_tolower(*type)) : 's');
            g_free(type);
        }
        if (types)
            g_object_unref(types);
        // The longest int, -2147483648, takes 11 characters and a terminator, so 16 are enough.
        char number[16];
        // A null row means either the end of the rows or a failure; the check of error after the
        // loop tells the two apart.
        while (LibmsiRecord* row = libmsi_query_fetch(query, &error)) {
            const guint fields = libmsi_record_get_field_count(row);
            for (guint f = 1; f <= fields; ++f) {
                // A null field adds no characters but still gets its end mark below, which makes
                // it equal to the empty text the other sides read. Without this test a null
                // integer would be turned into digits.
                if (!libmsi_record_is_null(row, f)) {
                    // Record fields count from 1 and the letters from 0, hence f - 1.
                    if (f - 1 < letters.size() && letters[f - 1] == 'i') {
                        const int length = std::snprintf(number, sizeof number, "%d", libmsi_record_get_int(row, f));
                        for (int c = 0; c < length; ++c)
                            digest.Unit(static_cast<unsigned char>(number[c]));
                    } else {
                        gchar* text = libmsi_record_get_string(row, f);
                        for (const char* c = text; c && *c; ++c)
                            digest.Unit(static_cast<unsigned char>(*c));  // the package's texts are ASCII
                        g_free(text);
                    }
                }
                digest.EndField();
            }
            digest.EndRow();
            g_object_unref(row);
        }
        if (error) {
            g_error_free(error);
            return 4;
        }
        libmsi_query_close(query, nullptr);
        g_object_unref(query);
    }
    g_object_unref(db);
    // The database is released before the last clock reading, as in ReadWithStandIn, so both sides
    // pay for closing within the read phase.
    return WriteFigures(out, digest, opened, CpuSeconds() - start - opened) ? 0 : 5;
}

// The digest of `msiinfo export` output: after the three header lines, tab-separated fields, one row a line.
void DigestExport(const std::string& file, Digest& digest)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    // The body is empty because the condition itself reads and drops the header lines.
    for (int header = 0; header < 3 && std::getline(in, line); ++header) {
    }
    while (std::getline(in, line)) {
        // getline removes only the line feed; a carriage return left behind would be folded into
        // the last field and spoil the digest.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        for (const char c : line) {
            if (c == '\t')
                digest.EndField();
            else
                digest.Unit(static_cast<unsigned char>(c));
        }
        // Tabs stand between fields, so the last field of a line has none and is ended here. A
        // line of a, tab, tab, b folds as a 1F 1F b 1F 1E, the same as three fields read through a
        // record.
        digest.EndField();
        digest.EndRow();
    }
}

// The huge starting times let the first run win each minimum in KeepBest, and the zero peak lets
// it win the maximum.
struct Figures {
    double seconds = 1e30;  // the whole child, start to exit
    double openSeconds = 1e30;
    double readSeconds = 1e30;
    double Work() const { return openSeconds + readSeconds; }  // what the comparison is made on
    long peakKb = 0;
    long rows = 0;
    unsigned long long digest = 0;
    bool ok = true;
};

// Fills in only what can be measured from outside the process. Rows, digest and the two phases
// keep their defaults until the caller supplies them.
Figures Run(const std::vector<std::string>& argv, const std::string& output)
{
    const ChildCost cost = RunChild(argv, output);
    Figures figures;
    figures.seconds = cost.cpuSeconds;
    figures.peakKb = cost.peakKb;
    figures.ok = cost.ok;
    return figures;
}

// One of this program's own readers, in a fresh process.
Figures RunReader(const char* self, const char* mode, const std::string& package, const std::filesystem::path& dir)
{
    // Skipping two characters drops the dashes, so --ours writes to ours.figures and each mode has
    // a file of its own.
    const std::string figuresFile = (dir / (std::string(mode + 2) + ".figures")).string();
    // These four arguments are what main recognises as a reader's call. The results travel through
    // the file, so the child's output can be thrown away.
    Figures figures = Run({self, mode, package, figuresFile}, "/dev/null");
    std::ifstream in(figuresFile);
    // A missing file or fewer than four readable values marks the run as failed, whatever the
    // child's exit said.
    if (!(in >> figures.rows >> figures.digest >> figures.openSeconds >> figures.readSeconds))
        figures.ok = false;
    return figures;
}

// msiinfo export of both tables, one process each; its output is digested afterwards, outside the time.
Figures RunMsiinfo(const std::string& package, const std::filesystem::path& dir)
{
    Figures total;
    // The default of 1e30 would swamp the sum, so it starts from zero here. openSeconds and
    // readSeconds keep their defaults, since an export has no separate phases, and Work() is
    // therefore of no use on this result.
    total.seconds = 0;
    Digest digest;
    for (const char* table : kTables) {
        const std::string output = (dir / (std::string(table) + ".export")).string();
        const Figures one = Run({"msiinfo", "export", package, table}, output);
        total.seconds += one.seconds;
        // The two exports run one after the other, so the larger peak counts and not their sum,
        // while their times add up.
        total.peakKb = std::max(total.peakKb, one.peakKb);
        total.ok = total.ok && one.ok;
        // One digest runs through both files in the order of kTables, which is what makes it
        // comparable with the readers' single value.
        DigestExport(output, digest);
    }
    total.rows = digest.rows;
    total.digest = digest.value;
    return total;
}

// Each figure's best over the rounds on its own: on a busy machine the noise of one phase should not hide the other.
void KeepBest(Figures& best, const Figures& run)
{
    // With open and read at 0.10 and 0.50 in one round and 0.12 and 0.40 in another, the best are
    // 0.10 and 0.40. Work() then gives 0.50, less than either round's own 0.60 or 0.52.
    best.seconds = std::min(best.seconds, run.seconds);
    best.openSeconds = std::min(best.openSeconds, run.openSeconds);
    best.readSeconds = std::min(best.readSeconds, run.readSeconds);
    // Memory goes the other way from the times: the highest peak of the rounds is kept.
    best.peakKb = std::max(best.peakKb, run.peakKb);
    // Overwriting loses nothing, because main has already compared this run's rows and digest with
    // the other sides'. ok is not carried over, since main stops at a failed run before it gets
    // here.
    best.rows = run.rows;
    best.digest = run.digest;
}

// The sizes, rounds and target are repeated here as plain text, so a change to kSizes, kRounds or
// kTarget must be made here too.
const char kHelp[] =
    "msi_bench: reading every row and field of a package's File and Component tables as text.\n"
    "  ours: the installer stand-in (MsiOpenDatabaseW, views, MsiRecordGetStringW), in a fresh process;\n"
    "  peer: libmsi called directly, in a fresh process; the database wrappers and `msiinfo export` are shown too;\n"
    "  work: packages of 20,000, 60,000 and 200,000 rows; every side's digest of the texts must agree;\n"
    "  target: the stand-in's open and read, best CPU time of 5 rounds, at most 1.1x libmsi's at every size;\n"
    "          exits 1 on a miss.\n";

} // namespace

// The program plays two parts: called with a mode, a package and a figures file it is one reader
// and returns that reader's code; otherwise it is the driver that builds the packages, starts the
// readers and judges them.
int main(int argc, char** argv)
{
    // Any single argument prints the help, but only --help counts as success; anything else goes
    // to stderr with code 2.
    if (argc == 2) {
        const bool asked = std::string(argv[1]) == "--help";
        std::fputs(kHelp, asked ? stdout : stderr);
        return asked ? 0 : 2;
    }
    if (argc == 4 && std::string(argv[1]) == "--ours")
        return ReadWithStandIn(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--wrappers")
        return ReadWithWrappers(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--libmsi")
        return ReadWithLibmsi(argv[2], argv[3]);

    // The process id keeps two benches running at once out of each other's folders, and the
    // removal below clears what an earlier process with the same id left behind.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("msi-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    // Must be set before the first child starts, since a child takes its environment from its
    // parent at that moment.
    setenv("SETUP_MACHINE_ROOT", (dir / "machine").c_str(), 1);
    std::filesystem::create_directories(dir / "machine" / "drive_c");

    constexpr int kCount = sizeof kSizes / sizeof kSizes[0];
    Figures ours[kCount], libmsi[kCount], wrappers[kCount], msiinfo[kCount];
    bool met = true;
    std::printf("msi_bench: every row and field of File and Component as text; CPU seconds, best of %d fresh processes\n", kRounds);
    std::printf("%7s  %-28s %9s %9s %9s %9s %11s %12s\n", "rows", "side", "process s", "open s", "read s", "work s",
                "peak KiB", "ours / side");
    for (int s = 0; s < kCount; ++s) {
        const auto sizeDir = dir / std::to_string(kSizes[s]);
        // Each package is built once per size and shared by all sides and rounds, outside their
        // measured times.
        if (!BuildPackage(sizeDir, kSizes[s])) {
            std::fprintf(stderr, "msi_bench: could not build the %d-row package\n", kSizes[s]);
            return 1;
        }
        const std::string package = (sizeDir / "bench.msi").string();
        // The sides take turns within a round, so a slow spell of the machine does not fall on
        // just one of them.
        for (int round = 0; round < kRounds; ++round) {
            const Figures mine = RunReader(argv[0], "--ours", package, sizeDir);
            const Figures direct = RunReader(argv[0], "--libmsi", package, sizeDir);
            const Figures wrapped = RunReader(argv[0], "--wrappers", package, sizeDir);
            // After the first round the stored figures stand in for a new run. They already hold
            // that round's rows and digest, so the checks below still pass and KeepBest changes
            // nothing.
            const Figures exported = round == 0 ? RunMsiinfo(package, sizeDir) : msiinfo[s];
            if (!mine.ok || !direct.ok || !wrapped.ok || !exported.ok) {
                std::fprintf(stderr, "msi_bench: a run failed (stand-in %d, libmsi %d, wrappers %d, msiinfo %d); "
                                     "package kept in %s\n", mine.ok, direct.ok, wrapped.ok, exported.ok, sizeDir.c_str());
                // Leaving here skips the clean-up at the end, which is why the message can name
                // the folder.
                return 1;
            }
            for (const Figures* other : {&direct, &wrapped, &exported}) {
                if (other->rows != 2L * kSizes[s] || other->rows != mine.rows || other->digest != mine.digest) {
                    std::fprintf(stderr, "msi_bench: the sides read different rows or texts at %d rows (%ld, %ld)\n",
                                 kSizes[s], mine.rows, other->rows);
                    return 1;
                }
            }
            KeepBest(ours[s], mine);
            KeepBest(libmsi[s], direct);
            KeepBest(wrappers[s], wrapped);
            KeepBest(msiinfo[s], exported);
        }
        const double ratio = ours[s].Work() / libmsi[s].Work();
        met = met && ratio <= kTarget;
        auto line = [&](const char* side, const Figures& f) {
            std::printf("%7d  %-28s %9.3f %9.3f %9.3f %9.3f %11ld %11.2fx\n", kSizes[s], side, f.seconds,
                        f.openSeconds, f.readSeconds, f.Work(), f.peakKb, ours[s].Work() / f.Work());
        };
        line("stand-in (ours)", ours[s]);
        line("libmsi direct (peer)", libmsi[s]);
        line("wrappers over the stand-in", wrappers[s]);
        // The export has no phases of its own, so its ratio compares whole processes on both
        // sides, unlike the lines above, which compare work.
        std::printf("%7d  %-28s %9.3f %9s %9s %9s %11ld %11.2fx\n", kSizes[s], "msiinfo export x2 (process)",
                    msiinfo[s].seconds, "-", "-", "-", msiinfo[s].peakKb, ours[s].seconds / msiinfo[s].seconds);
        std::printf("%7d  stand-in / libmsi %.2fx (open and read), target <= %.1fx: %s\n", kSizes[s], ratio, kTarget,
                    ratio <= kTarget ? "met" : "MISSED");
    }

    // Growth per row from the smallest to the largest package; the sides' own phases say where it comes from.
    const double rowsGrowth = static_cast<double>(kSizes[kCount - 1]) / kSizes[0];
    // Divides the figure at the largest size by that at the smallest. The phase is passed as a
    // pointer to a data member, so Work(), a function, has its growth computed separately below.
    auto growth = [&](const Figures* f, double Figures::*phase) { return f[kCount - 1].*phase / (f[0].*phase); };
    std::printf("growth from %d to %d rows (%.0fx the rows):\n", kSizes[0], kSizes[kCount - 1], rowsGrowth);
    const double oursGrowth = ours[kCount - 1].Work() / ours[0].Work();
    const double libmsiGrowth = libmsi[kCount - 1].Work() / libmsi[0].Work();
    std::printf("  work   ours %.1fx  libmsi %.1fx  (msiinfo process %.1fx)\n", oursGrowth, libmsiGrowth,
                growth(msiinfo, &Figures::seconds));
    std::printf("  open   ours %.1fx  libmsi %.1fx\n", growth(ours, &Figures::openSeconds),
                growth(libmsi, &Figures::openSeconds));
    std::printf("  read   ours %.1fx  libmsi %.1fx\n", growth(ours, &Figures::readSeconds),
                growth(libmsi, &Figures::readSeconds));
    // 1.0 means exactly linear. The rows grow tenfold from 20000 to 200000, so work that grows 13
    // times gives 1.3.
    const double oursExcess = oursGrowth / rowsGrowth;
    const double libmsiExcess = libmsiGrowth / rowsGrowth;
    // Opening is named as the source only when it grows over 20 percent faster than reading, so
    // that noise does not decide the wording.
    const bool openGrows = growth(libmsi, &Figures::openSeconds) > growth(libmsi, &Figures::readSeconds) * 1.2;
    // Up to 1.1 passes as linear. Beyond that libmsi is named as the cause when its own excess
    // comes within a factor of 1.1 of ours: at 1.3 for ours, libmsi needs about 1.18. These limits
    // shape only the printed text; the exit code rests on met alone.
    if (oursExcess <= 1.1)
        std::printf("  ours grows linearly (%.2fx of linear)\n", oursExcess);
    else if (libmsiExcess >= oursExcess / 1.1)
        std::printf("  the growth beyond linear is libmsi's (libmsi alone %.2fx of linear, ours %.2fx), %s\n",
                    libmsiExcess, oursExcess,
                    openGrows ? "in opening the package (libmsi_database_new); reading the rows grows linearly"
                              : "in reading the rows");
    else
        std::printf("  the growth beyond linear is ours: %.2fx of linear against libmsi's %.2fx\n", oursExcess,
                    libmsiExcess);
    std::printf("target: stand-in <= %.1fx libmsi at every size: %s\n", kTarget, met ? "met" : "MISSED");
    // Setting the variable is enough, even to an empty value, to keep the packages and figures.
    if (!getenv("MSI_BENCH_KEEP"))
        std::filesystem::remove_all(dir);
    return met ? 0 : 1;
}
