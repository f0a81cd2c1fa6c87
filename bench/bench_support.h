// What the benchmarks share around their measurements: a scratch folder with fresh machine roots, the clocks,
// packages built with wixl and msibuild, the figures of several rounds and the verdict against the target.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace bench {

// `--help` prints what the benchmark measures, against which peer and target, and the program stops there.
inline bool AnswersHelp(int argc, char** argv, const char* help)
{
    if (argc < 2 || std::string(argv[1]) != "--help") return false;
    std::fputs(help, stdout);
    return true;
}

// An empty folder for one run, named after the benchmark and this process, under the host's temporary folder.
inline std::filesystem::path FreshScratchFolder(const std::string& name)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// An empty machine with an empty C: drive at `root`.
inline std::filesystem::path FreshMachine(const std::filesystem::path& root)
{
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "drive_c");
    return root;
}

// The machine this process, and every child it starts from now on, works in.
inline void UseMachine(const std::filesystem::path& root) { ::setenv("SETUP_MACHINE_ROOT", root.c_str(), 1); }

inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// `<name>.wxs` in `dir` built into `<name>.msi` beside it.
inline bool BuildWithWixl(const std::filesystem::path& dir, const std::string& name)
{
    return Shell("cd '" + dir.string() + "' && wixl -o '" + name + ".msi' '" + name + ".wxs' >/dev/null");
}

// The .idt archives in `dir` imported into the package there, replacing the tables of the same names.
inline bool ImportTables(const std::filesystem::path& dir, const std::string& package,
                         const std::vector<std::string>& archives)
{
    std::string command = "cd '" + dir.string() + "' && msibuild '" + package + "'";
    for (const std::string& archive : archives)
        command += " -i '" + archive + "'";
    return Shell(command);
}

// CPU time of this process so far (user and system, all threads): other work on a shared machine moves it little.
inline double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double Least(const std::vector<double>& rounds) { return *std::min_element(rounds.begin(), rounds.end()); }

inline double Most(const std::vector<double>& rounds) { return *std::max_element(rounds.begin(), rounds.end()); }

inline double Median(std::vector<double> rounds)
{
    std::sort(rounds.begin(), rounds.end());
    const size_t n = rounds.size();
    return n % 2 ? rounds[n / 2] : (rounds[n / 2 - 1] + rounds[n / 2]) / 2;
}

// Text of `bytes` bytes, words and numbers drawn from `seed`, that compresses about as program files do.
inline std::string ProgramFileText(uint32_t seed, size_t bytes)
{
    static const char* const words[] = {"install", "kovo", "setup", "feature", "component", "registry", "value", "path",
                                        "folder", "cabinet", "file", "version", "product", "package", "state", "table"};
    std::string text;
    uint32_t x = 2463534242u ^ seed;
    while (text.size() < bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        text += words[x % 16];
        text += (x & 0x100) ? ' ' : '\n';
        if ((x & 0x3000) == 0)
            text += std::to_string(x % 100000) + " ";
    }
    text.resize(bytes);
    return text;
}

// The files under a folder: relative name to bytes; none when the folder is missing.
inline std::map<std::string, std::string> FilesUnder(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(folder))
        return files;
    for (auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[std::filesystem::relative(entry.path(), folder).string()] =
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
}

// The exit code of a benchmark: 1 when ours took more than `target` times the peer.
inline int Verdict(double ratio, double target) { return ratio <= target ? 0 : 1; }

// Prints "ratio R.RRx (<basis>target: at most Tx)" and gives the exit code.
inline int ReportRatio(double ratio, double target, const char* basis = "")
{
    std::printf("ratio %.2fx (%starget: at most %gx)\n", ratio, basis, target);
    return Verdict(ratio, target);
}

}  // namespace bench
