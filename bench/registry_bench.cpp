// The machine's registry against bare SQLite on the same schema: N values written (one transaction each, as the
// registry commits every write) and read back by name, at three sizes. Each side runs in a fresh child process so
// that its time and peak memory are its own; both must read back the same texts before their times are compared.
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
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kSizes[] = {10000, 30000, 100000};
constexpr int kRounds = 5;
constexpr int kReadPasses = 3;  // reads are short: the best of three passes over the same names
constexpr double kReadTarget = 1.3;
constexpr double kWriteTarget = 1.2;

struct Result {
    double writeSeconds = 0;
    double readSeconds = 0;
    unsigned long long digest = 0;  // of every text read back, in order
    long peakKb = 0;
    bool ok = false;
};

// CPU seconds (user and system) of this process, so that other work on a shared machine does not move them.
double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::wstring ValueText(int i) { return L"data of value " + std::to_wstring(i); }

void Mix(unsigned long long& digest, unsigned unit) { digest = (digest ^ unit) * 1099511628211ull; }

bool Ours(int count, Result& result)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Quorvant\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    double start = CpuSeconds();
    for (int i = 0; i < count; ++i) {
        const std::wstring name = L"value" + std::to_wstring(i);
        const std::wstring data = ValueText(i);
        if (RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * 2)) != ERROR_SUCCESS)
            return false;
    }
    result.writeSeconds = CpuSeconds() - start;
    wchar_t buffer[64];
    result.readSeconds = 1e30;
    for (int pass = 0; pass < kReadPasses; ++pass) {
        result.digest = 0;
        start = CpuSeconds();
        for (int i = 0; i < count; ++i) {
            const std::wstring name = L"value" + std::to_wstring(i);
            DWORD size = sizeof buffer / 2, type = 0;
            if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
                ERROR_SUCCESS)
                return false;
            for (DWORD u = 0; u + 1 < size / 2; ++u)
                Mix(result.digest, static_cast<unsigned>(buffer[u]));
        }
        result.readSeconds = std::min(result.readSeconds, CpuSeconds() - start);
    }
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
    double start = CpuSeconds();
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
    result.writeSeconds = CpuSeconds() - start;
    result.readSeconds = 1e30;
    for (int pass = 0; pass < kReadPasses; ++pass) {
        result.digest = 0;
        start = CpuSeconds();
        for (int i = 0; i < count; ++i) {
            std::string fold = "VALUE" + std::to_string(i);
            sqlite3_bind_int64(select, 1, key);
            sqlite3_bind_text(select, 2, fold.data(), static_cast<int>(fold.size()), SQLITE_STATIC);
            if (sqlite3_step(select) != SQLITE_ROW)
                return false;
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(select, 1));
            const int size = sqlite3_column_bytes(select, 1);
            for (int b = 0; b + 3 < size; b += 2)
                Mix(result.digest, bytes[b] | bytes[b + 1] << 8);
            sqlite3_reset(select);
        }
        result.readSeconds = std::min(result.readSeconds, CpuSeconds() - start);
    }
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

void KeepBest(Result& best, const Result& run)
{
    best.writeSeconds = std::min(best.writeSeconds, run.writeSeconds);
    best.readSeconds = std::min(best.readSeconds, run.readSeconds);
    best.peakKb = std::max(best.peakKb, run.peakKb);
    best.digest = run.digest;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

} // namespace

const char kHelp[] =
    "The machine's registry against bare SQLite on the same schema: N values written (one transaction each, as the\n"
    "registry commits every write) and read back by name, at three sizes. Each side runs in a fresh child process\n"
    "so that its time and peak memory are its own; both must read back the same texts before their times are\n"
    "compared. Targets: writes at most 1.2x, reads at most 1.3x the peer's at every size.\n";

int main(int argc, char** argv)
{
    if (bench::AnswersHelp(argc, argv, kHelp)) return 0;
    const auto base = std::filesystem::temp_directory_path() / ("registry_bench_" + std::to_string(::getpid()));
    constexpr int kCount = sizeof kSizes / sizeof kSizes[0];
    Result ours[kCount], peer[kCount];
    bool allMet = true;
    std::printf("registry_bench: values written one transaction each, then read by name (best of %d passes);\n"
                "CPU seconds, best of %d fresh processes\n", kReadPasses, kRounds);
    std::printf("%8s  %-6s %10s %10s %9s %9s %10s %8s %8s\n", "values", "op", "ours s", "peer s", "ours us", "peer us",
                "ratio", "target", "");
    for (int s = 0; s < kCount; ++s) {
        ours[s].writeSeconds = ours[s].readSeconds = peer[s].writeSeconds = peer[s].readSeconds = 1e30;
        for (int round = 0; round < kRounds; ++round) {
            const Result mine = InChild(base / "ours", true, kSizes[s]);
            const Result theirs = InChild(base / "peer", false, kSizes[s]);
            if (!mine.ok || !theirs.ok) {
                std::fprintf(stderr, "registry_bench: a run failed (ours %d, peer %d)\n", mine.ok, theirs.ok);
                return 1;
            }
            if (mine.digest != theirs.digest) {
                std::fprintf(stderr, "registry_bench: the two sides read back different texts at %d values\n",
                             kSizes[s]);
                return 1;
            }
            KeepBest(ours[s], mine);
            KeepBest(peer[s], theirs);
        }
        const double n = kSizes[s];
        const double writeRatio = ours[s].writeSeconds / peer[s].writeSeconds;
        const double readRatio = ours[s].readSeconds / peer[s].readSeconds;
        allMet = allMet && writeRatio <= kWriteTarget && readRatio <= kReadTarget;
        std::printf("%8d  %-6s %10.3f %10.3f %9.2f %9.2f %9.2fx %7.1fx %8s\n", kSizes[s], "write", ours[s].writeSeconds,
                    peer[s].writeSeconds, ours[s].writeSeconds / n * 1e6, peer[s].writeSeconds / n * 1e6, writeRatio,
                    kWriteTarget, Verdict(writeRatio <= kWriteTarget));
        std::printf("%8d  %-6s %10.3f %10.3f %9.2f %9.2f %9.2fx %7.1fx %8s\n", kSizes[s], "read", ours[s].readSeconds,
                    peer[s].readSeconds, ours[s].readSeconds / n * 1e6, peer[s].readSeconds / n * 1e6, readRatio,
                    kReadTarget, Verdict(readRatio <= kReadTarget));
        std::printf("%8d  %-6s %6ld KiB %6ld KiB %29.2fx\n", kSizes[s], "peak", ours[s].peakKb, peer[s].peakKb,
                    static_cast<double>(ours[s].peakKb) / static_cast<double>(peer[s].peakKb));
    }
    const double sizeGrowth = static_cast<double>(kSizes[kCount - 1]) / kSizes[0];
    std::printf("growth from %d to %d values (%.0fx the values; %.0fx is linear): write ours %.1fx peer %.1fx, "
                "read ours %.1fx peer %.1fx\n",
                kSizes[0], kSizes[kCount - 1], sizeGrowth, sizeGrowth,
                ours[kCount - 1].writeSeconds / ours[0].writeSeconds, peer[kCount - 1].writeSeconds / peer[0].writeSeconds,
                ours[kCount - 1].readSeconds / ours[0].readSeconds, peer[kCount - 1].readSeconds / peer[0].readSeconds);
    std::printf("targets: writes <= %.1fx, reads <= %.1fx at every size: %s\n", kWriteTarget, kReadTarget,
                Verdict(allMet));
    std::filesystem::remove_all(base);
    return allMet ? 0 : 1;
}
