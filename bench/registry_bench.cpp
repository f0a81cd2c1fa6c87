// The machine's registry against bare SQLite on the same schema: N values written (one transaction each, as the
// registry commits every write) and read back by name, at three sizes. Each side runs in a fresh child process so
// that its time and peak memory are its own; both must read back the same texts before their times are compared.
// The two sides alternate, which one goes first changing every round, and each ratio is the median of the rounds'
// ratios, so that a busy spell of a shared machine falls on one pair and moves no verdict.
// Targets: writes at most 1.2x, reads at most 1.3x the peer's at every size.
#include "bench/bench_support.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/winerror.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kSizes[] = {10000, 30000, 100000};
constexpr int kRounds = 7;
constexpr int kReadPasses = 5;  // reads are short: the median of five passes over the same names
constexpr double kReadTarget = 1.3;
constexpr double kWriteTarget = 1.2;

struct Result {
    double writeSeconds = 0;
    double readSeconds = 0;
    unsigned long long digest = 0;  // of every text read back, in order (the same in every pass)
    long peakKb = 0;
    bool ok = false;
};

std::wstring ValueText(int i) { return L"data of value " + std::to_wstring(i); }

void Mix(unsigned long long& digest, unsigned unit) { digest = (digest ^ unit) * 1099511628211ull; }

bool Ours(int count, Result& result)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Quorvant\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    double start = bench::CpuSeconds();
    for (int i = 0; i < count; ++i) {
        const std::wstring name = L"value" + std::to_wstring(i);
        const std::wstring data = ValueText(i);
        if (RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * 2)) != ERROR_SUCCESS)
            return false;
    }
    result.writeSeconds = bench::CpuSeconds() - start;
    wchar_t buffer[64];
    std::vector<std::wstring> names;  // made before the clock starts, as the peer's are
    for (int i = 0; i < count; ++i)
        names.push_back(L"value" + std::to_wstring(i));
    std::vector<double> passes;
    for (int pass = 0; pass < kReadPasses; ++pass) {
        unsigned long long digest = 0;
        start = bench::CpuSeconds();
        for (const std::wstring& name : names) {
            DWORD size = sizeof buffer / 2, type = 0;
            if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
                ERROR_SUCCESS)
                return false;
            for (DWORD u = 0; u + 1 < size / 2; ++u)
                Mix(digest, static_cast<unsigned>(buffer[u]));
        }
        passes.push_back(bench::CpuSeconds() - start);
        if (pass > 0 && digest != result.digest)
            return false;
        result.digest = digest;
    }
    result.readSeconds = bench::Median(passes);
    RegCloseKey(key);
    return true;
}

std::string Utf16Le(const std::wstring& text)
{
    std::string bytes;
    for (const wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    bytes.append(2, '\0');
    return bytes;
}

// Bare SQLite: the same rows (stored and folded name, type, UTF-16 data, time) into the same tables, one
// transaction per insert, then one prepared SELECT per name.
bool Peer(const std::filesystem::path& file, int count, Result& result)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, win32::kRegistrySchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "INSERT INTO keys(parent, name, fold, written) VALUES(0, 'Bench', 'BENCH', 0)", nullptr,
                     nullptr, nullptr) != SQLITE_OK)
        return false;
    const sqlite3_int64 key = sqlite3_last_insert_rowid(db);
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO vals(key, name, fold, type, data, written) VALUES(?, ?, ?, 1, ?, ?)", -1,
                       &insert, nullptr);
    sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key = ? AND fold = ?", -1, &select, nullptr);
    double start = bench::CpuSeconds();
    for (int i = 0; i < count; ++i) {
        const std::string name = "value" + std::to_string(i);
        std::string fold = name;
        std::transform(fold.begin(), fold.end(), fold.begin(), [](unsigned char c) { return std::toupper(c); });
        const std::string data = Utf16Le(ValueText(i));
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(insert, 1, key);
        sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, fold.data(), static_cast<int>(fold.size()), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 5, std::chrono::system_clock::now().time_since_epoch().count());
        if (sqlite3_step(insert) != SQLITE_DONE)
            return false;
        sqlite3_reset(insert);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
    }
    result.writeSeconds = bench::CpuSeconds() - start;
    // Folded here as the registry folds a name at each read; made before the clock starts, as ours are.
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("value" + std::to_string(i));
    std::vector<double> passes;
    for (int pass = 0; pass < kReadPasses; ++pass) {
        unsigned long long digest = 0;
        start = bench::CpuSeconds();
        for (const std::string& name : names) {
            std::string fold = name;
            std::transform(fold.begin(), fold.end(), fold.begin(), [](unsigned char c) { return std::toupper(c); });
            sqlite3_bind_int64(select, 1, key);
            sqlite3_bind_text(select, 2, fold.data(), static_cast<int>(fold.size()), SQLITE_STATIC);
            if (sqlite3_step(select) != SQLITE_ROW)
                return false;
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(select, 1));
            const int size = sqlite3_column_bytes(select, 1);
            for (int b = 0; b + 3 < size; b += 2)
                Mix(digest, bytes[b] | bytes[b + 1] << 8);
            sqlite3_reset(select);
        }
        passes.push_back(bench::CpuSeconds() - start);
        if (pass > 0 && digest != result.digest)
            return false;
        result.digest = digest;
    }
    result.readSeconds = bench::Median(passes);
    sqlite3_finalize(select);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return true;
}

// Runs one side in a fresh process with its own machine root; the figures come back through a pipe.
Result InChild(const std::filesystem::path& root, bool ours, int count)
{
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    int fds[2];
    Result result;
    if (::pipe(fds) != 0)
        return result;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::setenv("SETUP_MACHINE_ROOT", root.c_str(), 1);
        Result child;
        child.ok = ours ? Ours(count, child) : Peer(root / "peer.db", count, child);
        const ssize_t written = ::write(fds[1], &child, sizeof child);
        _exit(written == static_cast<ssize_t>(sizeof child) ? 0 : 1);
    }
    ::close(fds[1]);
    const ssize_t got = ::read(fds[0], &result, sizeof result);
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    result.ok = result.ok && got == static_cast<ssize_t>(sizeof result) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.peakKb = usage.ru_maxrss;
    std::filesystem::remove_all(root);
    return result;
}

// One measure over the rounds: each side's median, and the median and range of the rounds' ratios.
struct Measure {
    std::vector<double> ours, peer, ratios;
    void Add(double mine, double theirs)
    {
        ours.push_back(mine);
        peer.push_back(theirs);
        ratios.push_back(mine / theirs);
    }
    double Ratio() const { return bench::Median(ratios); }
};

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

void PrintMeasure(int values, const char* op, const Measure& m, double target)
{
    const double n = values;
    const double ours = bench::Median(m.ours), peer = bench::Median(m.peer);
    std::printf("%8d  %-6s %10.3f %10.3f %9.2f %9.2f %9.2fx %5.2f..%-5.2f %6.1fx %8s\n", values, op, ours, peer,
                ours / n * 1e6, peer / n * 1e6, m.Ratio(), bench::Least(m.ratios), bench::Most(m.ratios), target,
                Verdict(m.Ratio() <= target));
}

} // namespace

const char kHelp[] =
    "The machine's registry against bare SQLite on the same schema: N values written (one transaction each, as the\n"
    "registry commits every write) and read back by name, at three sizes. Each side runs in a fresh child process\n"
    "so that its time and peak memory are its own; both must read back the same texts before their times are\n"
    "compared. The sides alternate (which goes first changes every round); a ratio is the median of the rounds'\n"
    "ratios. Targets: writes at most 1.2x, reads at most 1.3x the peer's at every size.\n"
    "  --only ours|peer N   one side at N values, for a profiler\n";

int main(int argc, char** argv)
{
    if (bench::AnswersHelp(argc, argv, kHelp)) return 0;
    const auto base = std::filesystem::temp_directory_path() / ("registry_bench_" + std::to_string(::getpid()));
    if (argc == 4 && std::string(argv[1]) == "--only") {
        const bool mine = std::string(argv[2]) == "ours";
        const Result one = InChild(base / argv[2], mine, std::atoi(argv[3]));
        std::printf("%s %s values: write %.3f s, read %.3f s (median of %d passes)\n", argv[2], argv[3],
                    one.writeSeconds, one.readSeconds, kReadPasses);
        std::filesystem::remove_all(base);
        return one.ok ? 0 : 1;
    }
    constexpr int kCount = sizeof kSizes / sizeof kSizes[0];
    Measure writes[kCount], reads[kCount];
    bool allMet = true;
    std::printf("registry_bench: values written one transaction each, then read by name (median of %d passes);\n"
                "CPU seconds, medians of %d rounds of a fresh process per side; ratio: median (range) of the rounds'\n",
                kReadPasses, kRounds);
    std::printf("%8s  %-6s %10s %10s %9s %9s %10s %11s %7s %8s\n", "values", "op", "ours s", "peer s", "ours us",
                "peer us", "ratio", "range", "target", "");
    for (int s = 0; s < kCount; ++s) {
        std::vector<double> oursKb, peerKb;
        for (int round = 0; round < kRounds; ++round) {
            Result mine, theirs;
            if (round % 2 == 0) {
                mine = InChild(base / "ours", true, kSizes[s]);
                theirs = InChild(base / "peer", false, kSizes[s]);
            } else {
                theirs = InChild(base / "peer", false, kSizes[s]);
                mine = InChild(base / "ours", true, kSizes[s]);
            }
            if (!mine.ok || !theirs.ok) {
                std::fprintf(stderr, "registry_bench: a run failed (ours %d, peer %d)\n", mine.ok, theirs.ok);
                return 1;
            }
            if (mine.digest != theirs.digest) {
                std::fprintf(stderr, "registry_bench: the two sides read back different texts at %d values\n",
                             kSizes[s]);
                return 1;
            }
            writes[s].Add(mine.writeSeconds, theirs.writeSeconds);
            reads[s].Add(mine.readSeconds, theirs.readSeconds);
            oursKb.push_back(static_cast<double>(mine.peakKb));
            peerKb.push_back(static_cast<double>(theirs.peakKb));
        }
        allMet = allMet && writes[s].Ratio() <= kWriteTarget && reads[s].Ratio() <= kReadTarget;
        PrintMeasure(kSizes[s], "write", writes[s], kWriteTarget);
        PrintMeasure(kSizes[s], "read", reads[s], kReadTarget);
        std::printf("%8d  %-6s %6.0f KiB %6.0f KiB %29.2fx\n", kSizes[s], "peak", bench::Most(oursKb),
                    bench::Most(peerKb), bench::Most(oursKb) / bench::Most(peerKb));
    }
    const double sizeGrowth = static_cast<double>(kSizes[kCount - 1]) / kSizes[0];
    auto growth = [&](const std::vector<double>& last, const std::vector<double>& first) {
        return bench::Median(last) / bench::Median(first);
    };
    std::printf("growth from %d to %d values (%.0fx the values; %.0fx is linear): write ours %.1fx peer %.1fx, "
                "read ours %.1fx peer %.1fx\n",
                kSizes[0], kSizes[kCount - 1], sizeGrowth, sizeGrowth,
                growth(writes[kCount - 1].ours, writes[0].ours), growth(writes[kCount - 1].peer, writes[0].peer),
                growth(reads[kCount - 1].ours, reads[0].ours), growth(reads[kCount - 1].peer, reads[0].peer));
    std::printf("targets: writes <= %.1fx, reads <= %.1fx at every size: %s\n", kWriteTarget, kReadTarget,
                Verdict(allMet));
    std::filesystem::remove_all(base);
    return allMet ? 0 : 1;
}
