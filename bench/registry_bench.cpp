// The machine's registry against bare SQLite on the same schema: N values written (one transaction each, as the
// registry commits every write) and read back by name, at three sizes; both must read back the same texts before
// their times are compared. Each round is a fresh process holding both sides, each with its own store file: they
// write in turns (which goes first changes every round) and read in alternating passes, so that both meet the same
// moment of a shared machine; a ratio is the median of the rounds' (writes) or the passes' (reads) ratios. Peak
// memory comes from one more fresh process per side. Targets: writes at most 1.2x, reads at most 1.3x the peer's
// at every size.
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

// Kept in ascending order: main divides the last size's medians by the first's to print the growth
// and takes 100000 / 10000 = 10 as linear. The number of sizes is derived from this array, so
// adding one needs no other change.
constexpr int kSizes[] = {10000, 30000, 100000};
constexpr int kRounds = 7;
// Also sizes the arrays in Round. With 7 rounds a size gets 7 * 5 = 35 paired read ratios, against
// 7 for writes.
constexpr int kReadPasses = 5;  // per side and round, alternating with the other side's
constexpr double kReadTarget = 1.3;
constexpr double kWriteTarget = 1.2;

// What one child reports. A side that does not run leaves its figures at 0.
struct Round {
    // A Round crosses the pipe in InChild as raw bytes, so its members must stay plain values: a
    // string, vector or pointer here would arrive meaningless in the parent.
    double oursWrite = 0, peerWrite = 0;
    double oursRead[kReadPasses] = {}, peerRead[kReadPasses] = {};
    unsigned long long digest = 0;  // of every text read back, in order: the same for both sides and every pass
    // Left at 0 by the child; the parent fills it in from wait4 once the child has ended.
    long peakKb = 0;
    // Starts false, so a round whose pipe could not be made counts as failed without further
    // handling.
    bool ok = false;
};

// Both sides write this text. Value 7 gives 15 characters and the longest at the built-in sizes,
// value 99999, gives 19, well within the 64-character buffer that Ours::Read uses.
std::wstring ValueText(int i) { return L"data of value " + std::to_wstring(i); }

// "value<i>" into out without allocating, so that neither side's read loop times the harness's heap.
template <class Char>
const Char* NameOf(int i, Char (&out)[24])
{
    // Ten digits are enough for a 32-bit int. With the five letters and the terminator, the
    // longest name takes 16 of the 24 places in out.
    Char digits[12];
    int n = 0;
    // The test comes last so that 0 still yields a digit. Digits come out lowest first, 305 as 5,
    // 0, 3, and the loop further down copies them backwards. i must not be negative, or the
    // remainders would not map to digits.
    do {
        digits[n++] = static_cast<Char>('0' + i % 10);
        i /= 10;
    } while (i > 0);
    int at = 0;
    for (const char c : {'v', 'a', 'l', 'u', 'e'})
        out[at++] = static_cast<Char>(c);
    while (n > 0)
        out[at++] = digits[--n];
    out[at] = 0;
    return out;
}

// The multiplication after the XOR makes the result depend on the order of the units as well as
// their values. Overflow simply wraps, as the type is unsigned.
void Mix(unsigned long long& digest, unsigned unit) { digest = (digest ^ unit) * 1099511628211ull; }

// The registry: the values through RegSetValueExW and RegQueryValueExW on one open key.
class Ours {
public:
    bool Open()
    {
        return RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Quorvant\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                               &key_, nullptr) == ERROR_SUCCESS;
    }
    ~Ours()
    {
        if (key_)
            RegCloseKey(key_);
    }
    // Building the name and the text is inside the timed span, as it is in Peer::Write, so that
    // cost falls on both sides. On a failure seconds keeps its old value.
    bool Write(int count, double& seconds)
    {
        const double start = bench::CpuSeconds();
        for (int i = 0; i < count; ++i) {
            const std::wstring name = L"value" + std::to_wstring(i);
            const std::wstring data = ValueText(i);
            // The size counts two bytes per character and includes the terminator: 15 characters
            // give 32, the same length Utf16Le produces for the peer.
            if (RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                               static_cast<DWORD>((data.size() + 1) * 2)) != ERROR_SUCCESS)
                return false;
        }
        seconds = bench::CpuSeconds() - start;
        return true;
    }
    bool Read(int count, double& seconds, unsigned long long& digest)
    {
        wchar_t buffer[64];
        wchar_t name[24];
        // Reset for each pass, so that RunRound can compare the digest of one pass with that of
        // the next.
        digest = 0;
        const double start = bench::CpuSeconds();
        for (int i = 0; i < count; ++i) {
            // The size is both input and output: the call replaces the capacity with the length of
            // the value read, so it has to be set again for each value.
            DWORD size = sizeof buffer / 2, type = 0;
            if (RegQueryValueExW(key_, NameOf(i, name), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
                ERROR_SUCCESS)
                return false;
            // Leaves out the terminator: a size of 32 is 16 units, of which 15 are mixed. Written
            // as u + 1 so that a size of 0 cannot wrap around below zero. Peer::Read skips the
            // same unit, or the digests would differ.
            for (DWORD u = 0; u + 1 < size / 2; ++u)
                Mix(digest, static_cast<unsigned>(buffer[u]));
        }
        seconds = bench::CpuSeconds() - start;
        return true;
    }

private:
    HKEY key_ = nullptr;
};

// Writes each character as one unit, low byte first, which holds for characters up to 0xFFFF; the
// texts here are ASCII. The two zero bytes at the end are the terminator, stored because the
// registry side passes its own along too.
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

std::string Folded(std::string name)
{
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char can hold. "value7" becomes "VALUE7", the form that Read looks up.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name;
}

// Bare SQLite: the same rows (stored and folded name, type, UTF-16 data, time) into the same tables, one
// transaction per insert, then one prepared SELECT per name, folded as the registry folds it.
class Peer {
public:
    bool Open(const std::filesystem::path& file)
    {
        // The order matters: the schema must exist before the key row goes in, and before the
        // statements further down can be prepared. A failure at any step leaves the closing of the
        // handle to the destructor.
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK ||
            sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) !=
                SQLITE_OK ||
            sqlite3_exec(db_, win32::kRegistrySchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(db_, "INSERT INTO keys(parent, name, fold, written) VALUES(0, 'Bench', 'BENCH', 0)", nullptr,
                         nullptr, nullptr) != SQLITE_OK)
            return false;
        // Must directly follow the insert of the key row, since a later insert on this connection
        // would change the answer. Both statements bind this id as the values' key.
        key_ = sqlite3_last_insert_rowid(db_);
        // The type is a literal 1, which is REG_SZ, so the five parameters are key, name, fold,
        // data and written, in that order.
        return sqlite3_prepare_v2(db_, "INSERT INTO vals(key, name, fold, type, data, written) VALUES(?, ?, ?, 1, ?, ?)",
                                  -1, &insert_, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db_, "SELECT type, data FROM vals WHERE key = ? AND fold = ?", -1, &select_,
                                  nullptr) == SQLITE_OK;
    }
    ~Peer()
    {
        // Statements go before the connection, as sqlite3_close refuses to close one that still
        // has statements. Finalizing or closing a null handle does nothing, so this also works for
        // a Peer that was never opened.
        sqlite3_finalize(select_);
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    bool Write(int count, double& seconds)
    {
        const double start = bench::CpuSeconds();
        for (int i = 0; i < count; ++i) {
            const std::string name = "value" + std::to_string(i);
            const std::string fold = Folded(name);
            const std::string data = Utf16Le(ValueText(i));
            // The result is not tested here: without an open transaction the COMMIT at the end of
            // the turn fails, and that ends the write.
            sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            sqlite3_bind_int64(insert_, 1, key_);
            // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so name, fold and
            // data must live until the step is done. They last for the whole turn, and the next
            // turn binds all five parameters again before stepping.
            sqlite3_bind_text(insert_, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert_, 3, fold.data(), static_cast<int>(fold.size()), SQLITE_STATIC);
            sqlite3_bind_blob(insert_, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert_, 5, std::chrono::system_clock::now().time_since_epoch().count());
            if (sqlite3_step(insert_) != SQLITE_DONE)
                return false;
            // A statement that has been stepped takes no new bindings until it is reset.
            sqlite3_reset(insert_);
            if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
                return false;
        }
        seconds = bench::CpuSeconds() - start;
        return true;
    }
    bool Read(int count, double& seconds, unsigned long long& digest)
    {
        char name[24];
        digest = 0;
        const double start = bench::CpuSeconds();
        for (int i = 0; i < count; ++i) {
            NameOf(i, name);
            // Folds in place in the stack buffer; calling Folded here would bring string handling
            // into the timed read loop.
            for (char* c = name; *c; ++c)
                *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
            sqlite3_bind_int64(select_, 1, key_);
            sqlite3_bind_text(select_, 2, name, -1, SQLITE_STATIC);
            if (sqlite3_step(select_) != SQLITE_ROW)
                return false;
            // The blob belongs to SQLite and is valid only until the statement is stepped or
            // reset, so it is digested before the reset below.
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(select_, 1));
            const int size = sqlite3_column_bytes(select_, 1);
            // Stops before the terminator: with 32 bytes the last b is 28, which makes 15 units,
            // as in Ours::Read. The low byte comes first, matching Utf16Le.
            for (int b = 0; b + 3 < size; b += 2)
                Mix(digest, bytes[b] | bytes[b + 1] << 8);
            sqlite3_reset(select_);
        }
        seconds = bench::CpuSeconds() - start;
        return true;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_int64 key_ = 0;
};

enum class Sides { Both, OursOnly, PeerOnly };

// Writes, then reads in alternating passes; `oursFirst` says which side starts each turn of the round.
bool RunRound(const std::filesystem::path& root, Sides sides, int count, bool oursFirst, Round& round)
{
    // Both objects exist whichever sides run; one that is not opened holds null handles and its
    // destructor has no effect. They close their stores on return from here, which matters because
    // the child leaves by _exit.
    Ours ours;
    Peer peer;
    const bool withOurs = sides != Sides::PeerOnly, withPeer = sides != Sides::OursOnly;
    if ((withOurs && !ours.Open()) || (withPeer && !peer.Open(root / "peer.db")))
        return false;
    auto write = [&](bool mine) { return mine ? ours.Write(count, round.oursWrite) : peer.Write(count, round.peerWrite); };
    // True means ours. With one side alone oursFirst has no say: OursOnly always gives true and
    // PeerOnly always false.
    const bool first = withOurs && (oursFirst || !withPeer);
    if (!write(first) || (withOurs && withPeer && !write(!first)))
        return false;
    for (int pass = 0; pass < kReadPasses; ++pass) {
        unsigned long long oursDigest = 0, peerDigest = 0;
        auto read = [&](bool mine) {
            return mine ? ours.Read(count, round.oursRead[pass], oursDigest)
                        : peer.Read(count, round.peerRead[pass], peerDigest);
        };
        // With oursFirst set, ours starts passes 0, 2 and 4 and the peer 1 and 3; without it the
        // other way round.
        const bool starter = withOurs && ((oursFirst == (pass % 2 == 0)) || !withPeer);
        if (!read(starter) || (withOurs && withPeer && !read(!starter)))
            return false;
        const unsigned long long digest = withOurs ? oursDigest : peerDigest;
        // Pass 0 has no earlier digest to match. From then on each pass must equal the one before,
        // so the digest kept in the round is that of all passes.
        if ((withOurs && withPeer && oursDigest != peerDigest) || (pass > 0 && digest != round.digest))
            return false;
        round.digest = digest;
    }
    return true;
}

// Runs a round in a fresh process with its own machine root; the figures come back through a pipe.
Round InChild(const std::filesystem::path& root, Sides sides, int count, bool oursFirst)
{
    // main uses the same path for round after round, so whatever an interrupted run or an earlier
    // round left must go first.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    int fds[2];
    Round result;
    if (::pipe(fds) != 0)
        return result;
    // The child gets a copy of the stdio buffer; emptying it first keeps pending table text from
    // being printed twice.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::setenv("SETUP_MACHINE_ROOT", root.c_str(), 1);
        Round child;
        child.ok = RunRound(root, sides, count, oursFirst, child);
        // A Round is small enough for the pipe to take in one piece, so the child can finish
        // before the parent reads.
        const ssize_t written = ::write(fds[1], &child, sizeof child);
        _exit(written == static_cast<ssize_t>(sizeof child) ? 0 : 1);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now, so if the child dies without writing, this
    // read returns 0 instead of waiting forever.
    const ssize_t got = ::read(fds[0], &result, sizeof result);
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    // The child's own verdict counts only if the whole struct arrived and the process ended
    // normally with 0, so a crash after the figures were sent still fails the round.
    result.ok = result.ok && got == static_cast<ssize_t>(sizeof result) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // wait4 reports this one child, in KiB on Linux; getrusage for children would give the largest
    // of all children so far.
    result.peakKb = usage.ru_maxrss;
    std::filesystem::remove_all(root);
    return result;
}

// One measure: each side's median, and the median and range of the paired ratios.
struct Measure {
    // Entries at the same index come from the same turn.
    std::vector<double> ours, peer, ratios;
    void Add(double mine, double theirs)
    {
        ours.push_back(mine);
        peer.push_back(theirs);
        ratios.push_back(mine / theirs);
    }
    // Not the ratio of the medians: for ours 1, 2, 9 and peer 1, 4, 3 the ratios are 1, 0.5 and 3,
    // so this gives 1, while the medians 2 and 3 would give 0.67.
    double Ratio() const { return bench::Median(ratios); }
};

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

void PrintMeasure(int values, const char* op, const Measure& m, double target)
{
    const double n = values;
    const double ours = bench::Median(m.ours), peer = bench::Median(m.peer);
    // The two "us" columns are microseconds per value: 0.5 s for 10000 values prints as 50.
    std::printf("%8d  %-6s %10.3f %10.3f %9.2f %9.2f %9.2fx %5.2f..%-5.2f %6.1fx %8s\n", values, op, ours, peer,
                ours / n * 1e6, peer / n * 1e6, m.Ratio(), bench::Least(m.ratios), bench::Most(m.ratios), target,
                Verdict(m.Ratio() <= target));
}

} // namespace

const char kHelp[] =
    "The machine's registry against bare SQLite on the same schema: N values written (one transaction each, as the\n"
    "registry commits every write) and read back by name, at three sizes; both must read back the same texts. Each\n"
    "round is a fresh process holding both sides, each with its own store file: they write in turns (which goes\n"
    "first changes every round) and read in alternating passes. A ratio is the median of the rounds' (writes) or\n"
    "the passes' (reads) ratios. Peak memory comes from one more fresh process per side. Targets: writes at most\n"
    "1.2x, reads at most 1.3x the peer's at every size.\n"
    "  --only ours|peer N   one side alone at N values, for a profiler\n";

int main(int argc, char** argv)
{
    if (bench::AnswersHelp(argc, argv, kHelp)) return 0;
    // The process id keeps two runs at the same time out of each other's folders.
    const auto base = std::filesystem::temp_directory_path() / ("registry_bench_" + std::to_string(::getpid()));
    if (argc == 4 && std::string(argv[1]) == "--only") {
        // Any word other than "ours" selects the peer.
        const bool mine = std::string(argv[2]) == "ours";
        const Round one = InChild(base / "one", mine ? Sides::OursOnly : Sides::PeerOnly, std::atoi(argv[3]), mine);
        const double* reads = mine ? one.oursRead : one.peerRead;
        std::printf("%s %s values: write %.3f s, read %.3f s (median of %d passes)\n", argv[2], argv[3],
                    mine ? one.oursWrite : one.peerWrite, bench::Median({reads, reads + kReadPasses}), kReadPasses);
        std::filesystem::remove_all(base);
        return one.ok ? 0 : 1;
    }
    constexpr int kCount = sizeof kSizes / sizeof kSizes[0];
    Measure writes[kCount], reads[kCount];
    bool allMet = true;
    std::printf("registry_bench: values written one transaction each, then read by name; CPU seconds of %d rounds,\n"
                "each a fresh process with both sides taking turns (%d read passes each); medians, and the range of\n"
                "the paired ratios\n",
                kRounds, kReadPasses);
    std::printf("%8s  %-6s %10s %10s %9s %9s %10s %11s %7s %8s\n", "values", "op", "ours s", "peer s", "ours us",
                "peer us", "ratio", "range", "target", "");
    for (int s = 0; s < kCount; ++s) {
        for (int r = 0; r < kRounds; ++r) {
            const Round round = InChild(base / "round", Sides::Both, kSizes[s], r % 2 == 0);
            if (!round.ok) {
                std::fprintf(stderr, "registry_bench: a round at %d values failed, or the sides read back different "
                             "texts\n", kSizes[s]);
                return 1;
            }
            writes[s].Add(round.oursWrite, round.peerWrite);
            for (int pass = 0; pass < kReadPasses; ++pass)
                reads[s].Add(round.oursRead[pass], round.peerRead[pass]);
        }
        // Peak memory needs processes of its own, because in a shared one the figure would cover
        // both sides.
        const Round oursAlone = InChild(base / "ours", Sides::OursOnly, kSizes[s], true);
        const Round peerAlone = InChild(base / "peer", Sides::PeerOnly, kSizes[s], false);
        // The two sides ran in separate processes here, so RunRound could not compare them and
        // their digests are checked now.
        if (!oursAlone.ok || !peerAlone.ok || oursAlone.digest != peerAlone.digest) {
            std::fprintf(stderr, "registry_bench: a side alone at %d values failed\n", kSizes[s]);
            return 1;
        }
        // One miss at any size keeps this false to the end. Peak memory and growth are printed but
        // do not count.
        allMet = allMet && writes[s].Ratio() <= kWriteTarget && reads[s].Ratio() <= kReadTarget;
        PrintMeasure(kSizes[s], "write", writes[s], kWriteTarget);
        PrintMeasure(kSizes[s], "read", reads[s], kReadTarget);
        std::printf("%8d  %-6s %6ld KiB %6ld KiB %29.2fx\n", kSizes[s], "peak", oursAlone.peakKb, peerAlone.peakKb,
                    static_cast<double>(oursAlone.peakKb) / static_cast<double>(peerAlone.peakKb));
    }
    const double sizeGrowth = static_cast<double>(kSizes[kCount - 1]) / kSizes[0];
    // Compares the median seconds of a whole run, not of one value: 0.2 s growing to 2.6 s is 13x,
    // worse than the linear 10x.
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
    // A missed target exits with 1, the same status as a failed round.
    return allMet ? 0 : 1;
}
