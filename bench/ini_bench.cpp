// Reads generated INI files of three sizes with our INI library and with inih, each read in a fresh process
// (a first read pays for mapping its memory, as a program starting up does). Peers: inih storing every
// section, key and value in a map (the target: our read time at most 1.0x its own), and inih counting items
// only. Sections, items and sampled values of ours and of the storing peer must agree; our peak memory must
// stay within 2x the file. Prints both sides, the ratios and the growth with size; exits 1 when a target or a
// comparison fails.
#include <ini.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "toolbox/IniText.h"

namespace {

constexpr double kTimeTarget = 1.0;    // our read time over the storing peer's
constexpr double kMemoryTarget = 2.0;  // our peak memory over the file's size
constexpr int kRuns = 5;               // fresh processes per side and size; the median counts
constexpr int kSampleStep = 997;       // every so many sections are compared value by value
const char* const kTags[] = {"Name", "Language", "Version", "Path", "Size", "Description", "Enabled"};

// Writes a file of `sections` sections of seven items, about 260 bytes each.
uintmax_t Generate(const std::filesystem::path& path, int sections) {
    std::ofstream out(path, std::ios::binary);
    std::string block;
    for (int s = 0; s < sections; ++s) {
        const std::string n = std::to_string(s);
        block.clear();
        block += "[Component" + n + "]\r\n";
        block += "Name = Runtime component number " + n + "\r\n";
        block += "Language = 1033\r\n";
        block += "Version = 3." + std::to_string(s % 17) + "." + std::to_string(s % 101) + "." + n + "\r\n";
        block += "Path = \"C:\\Program Files\\Kovo\\Component" + n + "\\bin\"\r\n";
        block += "Size = " + std::to_string(s * 37 % 1000003) + "\r\n";
        block += "Description = Installs the run-time files of component " + n + " for all users\r\n";
        block += "Enabled = True\r\n\r\n";
        out << block;
    }
    out.close();
    return std::filesystem::file_size(path);
}

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// What a reader found: counts and a hash over the sampled sections' values (FNV-1a).
struct Findings {
    long sections = 0;
    long items = 0;
    unsigned long long digest = 1469598103934665603ull;
    void Add(const std::string& text) {
        for (unsigned char c : text) {
            digest ^= c;
            digest *= 1099511628211ull;
        }
        digest ^= 0xFF;
        digest *= 1099511628211ull;
    }
};

// The value as ours reads it: one pair of enclosing double quotes removed.
std::string Unquoted(std::string value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// --- The measured sides, each run in a process of its own ---

struct Measure {
    double seconds = 0;
    long peakKb = 0;
    Findings found;
    double writeSeconds = 0;
};

void Print(const Measure& m) {
    std::printf("%.6f %ld %ld %ld %016llx %.6f\n", m.seconds, m.peakKb, m.found.sections, m.found.items, m.found.digest,
                m.writeSeconds);
}

int RunOurs(const std::string& file, int sections) {
    // The file lies on the machine's C: drive: the host drive is read-only, and the write-back needs a drive.
    const std::wstring path = L"C:\\" + std::filesystem::path(file).filename().wstring();
    Measure m;
    const long before = StatusKb("VmRSS");
    IniHandle* ini = Ini_New(0);
    const auto start = std::chrono::steady_clock::now();
    if (Ini_ReadFromFile(ini, path.c_str()) != 0) return 1;
    m.seconds = Seconds(start);
    m.peakKb = StatusKb("VmHWM") - before;
    m.found.sections = Ini_NumberOfSections(ini);
    for (int n = 1; n <= m.found.sections; ++n) {
        char* name = nullptr;
        Ini_NthSectionName(ini, n, &name);
        m.found.items += Ini_NumberOfItems(ini, name);
    }
    for (int s = 0; s < sections; s += kSampleStep) {
        const std::string section = "Component" + std::to_string(s);
        for (const char* tag : kTags) {
            char* value = nullptr;
            m.found.Add(Ini_GetPointerToRawString(ini, section.c_str(), tag, &value) == 1 ? value : "(missing)");
        }
    }
    const std::wstring copy = path + L".copy";
    const auto writeStart = std::chrono::steady_clock::now();
    if (Ini_WriteToFile(ini, copy.c_str()) != 0) return 1;
    m.writeSeconds = Seconds(writeStart);
    std::filesystem::remove(file + ".copy");
    Ini_Dispose(ini);
    Print(m);
    return 0;
}

using StoredIni = std::map<std::string, std::map<std::string, std::string>>;

int StoreItem(void* user, const char* section, const char* name, const char* value) {
    (*static_cast<StoredIni*>(user))[section][name] = value;
    return 1;
}

int RunStoringPeer(const std::string& file, int sections) {
    Measure m;
    const long before = StatusKb("VmRSS");
    StoredIni stored;
    const auto start = std::chrono::steady_clock::now();
    if (ini_parse(file.c_str(), StoreItem, &stored) != 0) return 1;
    m.seconds = Seconds(start);
    m.peakKb = StatusKb("VmHWM") - before;
    m.found.sections = static_cast<long>(stored.size());
    for (const auto& [name, items] : stored) m.found.items += static_cast<long>(items.size());
    for (int s = 0; s < sections; s += kSampleStep) {
        const auto section = stored.find("Component" + std::to_string(s));
        for (const char* tag : kTags) {
            if (section == stored.end() || !section->second.count(tag)) {
                m.found.Add("(missing)");
                continue;
            }
            m.found.Add(Unquoted(section->second.at(tag)));
        }
    }
    Print(m);
    return 0;
}

int CountItem(void* user, const char*, const char*, const char*) {
    ++static_cast<Findings*>(user)->items;
    return 1;
}

int RunCountingPeer(const std::string& file, int) {
    Measure m;
    const long before = StatusKb("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    if (ini_parse(file.c_str(), CountItem, &m.found) != 0) return 1;
    m.seconds = Seconds(start);
    m.peakKb = StatusKb("VmHWM") - before;
    Print(m);
    return 0;
}

// --- The driver ---

// Runs one side in a fresh process of this program; false when it fails.
bool RunChild(const char* side, const std::filesystem::path& file, int sections, Measure& m) {
    const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe --child " + side + " '" + file.string() +
                                "' " + std::to_string(sections);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    const int fields = std::fscanf(pipe, "%lf %ld %ld %ld %llx %lf", &m.seconds, &m.peakKb, &m.found.sections,
                                   &m.found.items, &m.found.digest, &m.writeSeconds);
    return ::pclose(pipe) == 0 && fields == 6;
}

// The median by read time of each side's kRuns fresh processes. The sides take turns, so that a change in the
// machine's load falls on all of them alike.
bool Medians(const std::filesystem::path& file, int sections, std::vector<Measure*> medians,
             const std::vector<const char*>& sides) {
    std::vector<std::vector<Measure>> runs(sides.size());
    for (int run = 0; run < kRuns; ++run)
        for (size_t side = 0; side < sides.size(); ++side) {
            Measure m;
            if (!RunChild(sides[side], file, sections, m)) return false;
            runs[side].push_back(m);
        }
    for (size_t side = 0; side < sides.size(); ++side) {
        std::sort(runs[side].begin(), runs[side].end(),
                  [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
        *medians[side] = runs[side][kRuns / 2];
    }
    return true;
}

struct SizeResult {
    double mb = 0;
    Measure ours, storing, counting;
};

}  // namespace

const char kHelp[] =
    "Reads generated INI files of three sizes with our INI library and with inih, each read in a fresh process (a\n"
    "first read pays for mapping its memory, as a program starting up does). Peers: inih storing every section, key\n"
    "and value in a map (the target: our read time at most 1.0x its own), and inih counting items only. Sections,\n"
    "items and sampled values of ours and of the storing peer must agree; our peak memory must stay within 2x the\n"
    "file. Prints both sides, the ratios and the growth with size; exits 1 when a target or a comparison fails.\n";

int main(int argc, char** argv) {
    if (bench::AnswersHelp(argc, argv, kHelp)) return 0;
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        const std::string side = argv[2];
        const int sections = std::atoi(argv[4]);
        if (side == "ours") return RunOurs(argv[3], sections);
        if (side == "storing") return RunStoringPeer(argv[3], sections);
        if (side == "counting") return RunCountingPeer(argv[3], sections);
        return 2;
    }
    const std::filesystem::path folder = argc > 1 ? std::filesystem::path(argv[1])
                                                  : std::filesystem::temp_directory_path() /
                                                        ("ini_bench_" + std::to_string(::getpid()));
    const std::filesystem::path drive = bench::FreshMachine(folder / "machine") / "drive_c";
    bench::UseMachine(folder / "machine");
    const int sizes[] = {20000, 63000, 200000};
    std::vector<SizeResult> results;
    bool ok = true;
    std::printf("%-10s %8s | %-22s | %-22s | %-13s | %6s %6s | %s\n", "sections", "MB", "ours read s / peak MB",
                "inih+map read s / MB", "inih count s", "time", "memory", "targets");
    for (int sections : sizes) {
        const std::filesystem::path file = std::filesystem::absolute(drive / ("bench" + std::to_string(sections) + ".ini"));
        SizeResult r;
        r.mb = static_cast<double>(Generate(file, sections)) / (1024.0 * 1024.0);
        if (!Medians(file, sections, {&r.ours, &r.storing, &r.counting}, {"ours", "storing", "counting"})) {
            std::fprintf(stderr, "ini_bench: a reader failed on %s\n", file.c_str());
            return 1;
        }
        std::filesystem::remove(file);
        const bool same = r.ours.found.sections == r.storing.found.sections &&
                          r.ours.found.items == r.storing.found.items && r.ours.found.digest == r.storing.found.digest &&
                          r.counting.found.items == r.ours.found.items && r.ours.found.sections == sections;
        const double timeRatio = r.ours.seconds / r.storing.seconds;
        const double memoryRatio = r.ours.peakKb / 1024.0 / r.mb;
        const bool met = same && timeRatio <= kTimeTarget && memoryRatio <= kMemoryTarget;
        ok = ok && met;
        std::printf("%-10d %8.1f | %8.3f / %8.1f (%.2fx) | %8.3f / %8.1f (%.2fx) | %8.3f      | %5.2fx %5.2fx | %s%s\n",
                    sections, r.mb, r.ours.seconds, r.ours.peakKb / 1024.0, memoryRatio, r.storing.seconds,
                    r.storing.peakKb / 1024.0, r.storing.peakKb / 1024.0 / r.mb, r.counting.seconds, timeRatio,
                    memoryRatio, met ? "met" : "MISSED", same ? "" : " (results differ)");
        std::printf("           %ld sections, %ld items, sampled values %016llx (ours) / %016llx (inih+map); "
                    "our write %.3f s\n",
                    r.ours.found.sections, r.ours.found.items, r.ours.found.digest, r.storing.found.digest,
                    r.ours.writeSeconds);
        results.push_back(r);
    }
    const SizeResult& small = results.front();
    const SizeResult& large = results.back();
    std::printf("growth from %.1f MB to %.1f MB (%.1fx the size): ours %.1fx the time, inih+map %.1fx, inih count %.1fx; "
                "ours %.1fx the memory, inih+map %.1fx\n",
                small.mb, large.mb, large.mb / small.mb, large.ours.seconds / small.ours.seconds,
                large.storing.seconds / small.storing.seconds, large.counting.seconds / small.counting.seconds,
                static_cast<double>(large.ours.peakKb) / small.ours.peakKb,
                static_cast<double>(large.storing.peakKb) / small.storing.peakKb);
    std::printf("targets: read time <= %.1fx inih+map, peak memory <= %.1fx the file: %s\n", kTimeTarget, kMemoryTarget,
                ok ? "met" : "MISSED");
    if (argc <= 1) std::filesystem::remove_all(folder);
    return ok ? 0 : 1;
}
