// Reads an answer file whose [Features] section has 10,000, 100,000 and 1,000,000 lines (UTF-16, as setup
// writes them) through CSpecFileProcessor, and a setup.ini of as many lines (half items, half a key-only
// section) through CConfigInfo's document and its key-only section read. Peer: a bare reader that reads
// the same file's bytes, splits its lines and picks the same entries. Both must find the same entries; the
// targets are linear growth: ours at 10x the lines within 12x the time, at 100x within 150x. Prints both
// sides, their ratio and the growth; exits 1 when a target or a comparison fails.
#include "bench/bench_support.h"
#include "config/ConfigInfo.h"
#include "platform/win32/host_path.h"
#include "platform/win32/utf16_file.h"
#include "setup/SpecFileProcessor.h"
#include "setup/SpecFileTargets.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSizes[] = {10'000, 100'000, 1'000'000};
constexpr double kGrowthTargets[] = {1.0, 12.0, 150.0};  // time over the smallest size's
constexpr int kRounds = 3;                              // each round reads fresh files; the least time counts
constexpr int kSampleStep = 997;                        // every so many entries go into the digest

// What a reader found: the entries and a hash over the sampled ones (FNV-1a).
struct Findings {
    long entries = 0;
    long second = 0;  // setup.ini: the key-only section's lines
    unsigned long long digest = 1469598103934665603ull;
    void Add(const std::wstring& text)
    {
        for (wchar_t c : text) {
            digest ^= static_cast<unsigned long long>(c);
            digest *= 1099511628211ull;
        }
        digest ^= 0xFF;
        digest *= 1099511628211ull;
    }
    bool operator==(const Findings&) const = default;
};

std::wstring FeatureName(int n) { return L"Feature" + std::to_wstring(n); }
const wchar_t* FeatureState(int n) { return n % 3 == 0 ? L"Absent" : L"Local"; }

void WriteAnswerFile(const fs::path& path, int lines)
{
    std::wstring text = L"; answers\r\n[Settings]\r\nWelcomeAutoAdvance=1\r\n[Features]\r\n";
    for (int n = 0; n < lines; ++n)
        text += FeatureName(n) + L"=" + FeatureState(n) + L"\r\n";
    text += L"[UserInfo]\r\nName=Jane\r\n";
    std::ofstream(path, std::ios::binary) << "\xFF\xFE" << win32::ToUtf16LeBytes(text);
}

void WriteSetupIni(const fs::path& path, int lines)
{
    std::string text = "[Distribution]\r\nTitle=1000\r\n[Strings]\r\n";
    for (int n = 0; n < lines / 2; ++n)
        text += "String" + std::to_string(n) + "=Text number " + std::to_string(n) + "\r\n";
    text += "[Parts]\r\n";
    for (int n = 0; n < lines / 2; ++n)
        text += "Part" + std::to_string(n) + "\r\n";
    std::ofstream(path, std::ios::binary) << text;
}

class NoPages : public SpecFilePages {
public:
    void SetWelcomeAutoAdvance(bool) override {}
    void SetLaunchWarningsDisabled(bool) override {}
    void SetEndCheckboxState(bool) override {}
    bool SelectInstallType(const std::wstring&) override { return true; }
    void HideInstallTypePage() override {}
    std::wstring GetRootDirectoryProperty(unsigned) override { return L""; }
};

// CPU time of this process since `start` (bench::CpuSeconds): other work on the shared machine moves it little.
// The page faults taken meanwhile go to `lastFaults`: a fresh page costs far more than reading it, so they
// tell a reader that touches too much memory from one that computes too much.
long lastFaults = 0;
long startFaults = 0;

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double Start()
{
    startFaults = MinorFaults();
    return bench::CpuSeconds();
}

double Since(double start)
{
    const double seconds = bench::CpuSeconds() - start;
    lastFaults = MinorFaults() - startFaults;
    return seconds;
}

// --- ours ---

Findings OurAnswers(const fs::path& file, int lines, double& seconds)
{
    CSpecFileProcessor processor;
    NoPages pages;
    const double start = Start();
    processor.LoadSpecFileInfo(win32::FromHostPath(file), pages);
    seconds = Since(start);
    Findings found;
    for (int n = 0; n < lines; ++n) {
        int state = -1;
        bool disallowAbsent = false;
        processor.GetFeatureSettings(FeatureName(n), state, disallowAbsent);
        if (state != -1)
            ++found.entries;
        if (n % kSampleStep == 0)
            found.Add(FeatureName(n) + L"=" + std::to_wstring(state));
    }
    return found;
}

Findings OurSetupIni(const fs::path& file, int lines, double& seconds)
{
    CConfigInfo config;
    CConfigInfo::SectionMap strings, parts;
    const std::wstring folder = win32::FromHostPath(file.parent_path());
    const std::wstring name = file.filename().wstring();
    const double start = Start();
    config.PrePopulateInfo(folder.c_str(), name.c_str());
    config.ReadSection(L"Strings", strings, true);
    config.ReadSection(L"Parts", parts, true);
    seconds = Since(start);
    Findings found;
    found.entries = static_cast<long>(strings.size());
    found.second = static_cast<long>(parts.size());
    for (int n = 0; n < lines / 2; n += kSampleStep) {
        const auto value = strings.find(L"String" + std::to_wstring(n));
        found.Add(value == strings.end() ? L"(missing)" : value->second);
        found.Add(parts.count(L"Part" + std::to_wstring(n)) ? L"part" : L"(missing)");
    }
    return found;
}

// --- the bare reader ---

std::vector<std::wstring> BareLines(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool utf16 = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    const std::wstring text =
        utf16 ? win32::FromUtf16LeBytes(bytes.data() + 2, bytes.size() - 2) : std::wstring(bytes.begin(), bytes.end());
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start - (end > start && text[end - 1] == L'\r' ? 1 : 0)));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// The lines of the named section.
std::vector<std::wstring> BareSection(const std::vector<std::wstring>& lines, const std::wstring& name)
{
    std::vector<std::wstring> section;
    bool in = false;
    for (const std::wstring& line : lines) {
        if (!line.empty() && line[0] == L'[') {
            in = line == L"[" + name + L"]";
            continue;
        }
        if (in)
            section.push_back(line);
    }
    return section;
}

Findings BareAnswers(const fs::path& file, double& seconds)
{
    const double start = Start();
    const std::vector<std::wstring> features = BareSection(BareLines(file), L"Features");
    seconds = Since(start);
    Findings found;
    for (size_t n = 0; n < features.size(); ++n) {
        const size_t equals = features[n].find(L'=');
        const std::wstring value = features[n].substr(equals + 1);
        ++found.entries;
        if (n % kSampleStep == 0)
            found.Add(features[n].substr(0, equals) + L"=" +
                      std::to_wstring(CSpecFileProcessor::ParseFeatureState(value)));
    }
    return found;
}

Findings BareSetupIni(const fs::path& file, double& seconds)
{
    const double start = Start();
    const std::vector<std::wstring> lines = BareLines(file);
    const std::vector<std::wstring> strings = BareSection(lines, L"Strings"), parts = BareSection(lines, L"Parts");
    seconds = Since(start);
    Findings found;
    found.entries = static_cast<long>(strings.size());
    found.second = static_cast<long>(parts.size());
    for (size_t n = 0; n < strings.size(); n += kSampleStep) {
        found.Add(strings[n].substr(strings[n].find(L'=') + 1));
        found.Add(n < parts.size() ? L"part" : L"(missing)");
    }
    return found;
}

struct Side {
    const char* name;
    void (*write)(const fs::path&, int);
    Findings (*ours)(const fs::path&, int, double&);
    Findings (*bare)(const fs::path&, double&);
};

}  // namespace

// With "--lines N" only that size is read (for a profiler), without targets.
const char kHelp[] =
    "Reads an answer file whose [Features] section has 10,000, 100,000 and 1,000,000 lines (UTF-16, as setup writes\n"
    "them) through CSpecFileProcessor, and a setup.ini of as many lines (half items, half a key-only section)\n"
    "through CConfigInfo's document and its key-only section read. Peer: a bare reader that reads the same file's\n"
    "bytes, splits its lines and picks the same entries. Both must find the same entries; the targets are linear\n"
    "growth: ours at 10x the lines within 12x the time, at 100x within 150x. Prints both sides, their ratio and the\n"
    "growth; exits 1 when a target or a comparison fails.\n";

int main(int argc, char** argv)
{
    if (bench::AnswersHelp(argc, argv, kHelp)) return 0;
    const int only = argc == 3 && std::string(argv[1]) == "--lines" ? std::atoi(argv[2]) : 0;
    const fs::path scratch = bench::FreshScratchFolder("answer_file_bench");
    bench::UseMachine(bench::FreshMachine(scratch / "machine"));
    win32::EnsureMachineLayout();
    const Side sides[] = {
        {"answer file", WriteAnswerFile, OurAnswers, BareAnswers},
        {"setup.ini", WriteSetupIni, OurSetupIni, BareSetupIni},
    };
    int verdict = 0;
    for (const Side& side : sides) {
        std::printf("%s: lines, ours (CPU s), bare reader (CPU s), ours/bare, ours' growth (target), page faults of "
                    "the last round (ours, bare)\n",
                    side.name);
        double smallest = 0;
        for (size_t s = 0; s < std::size(kSizes); ++s) {
            const int lines = only ? only : kSizes[s];
            if (only && s > 0)
                break;
            // Every round reads files of its own, written before any is read: nothing kept from a former read
            // serves a round, and no file is read in the clock tick it was written in.
            std::vector<fs::path> files;
            for (int round = 0; round < kRounds; ++round) {
                const fs::path folder = scratch / (std::to_string(lines) + "-" + std::to_string(round));
                fs::create_directories(folder);
                files.push_back(folder / "input.ini");
                side.write(files.back(), lines);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::vector<double> ours, bare;
            long oursFaults = 0, bareFaults = 0;
            bool same = true;
            for (const fs::path& file : files) {
                double oursSeconds = 0, bareSeconds = 0;
                const Findings a = side.ours(file, lines, oursSeconds);
                oursFaults = lastFaults;
                const Findings b = side.bare(file, bareSeconds);
                bareFaults = lastFaults;
                ours.push_back(oursSeconds);
                bare.push_back(bareSeconds);
                if (!(a == b)) {
                    std::printf("  %d lines: ours found %ld/%ld entries (digest %016llx), the bare reader %ld/%ld (%016llx)\n",
                                lines, a.entries, a.second, a.digest, b.entries, b.second, b.digest);
                    same = false;
                }
                fs::remove_all(file.parent_path());
            }
            const double least = bench::Least(ours), bareLeast = bench::Least(bare);
            if (s == 0)
                smallest = least;
            const double growth = least / smallest;
            std::printf("  %8d  %9.4f  %9.4f  %6.2fx  %7.1fx (at most %gx)  %8ld  %8ld%s\n", lines, least, bareLeast,
                        least / bareLeast, growth, kGrowthTargets[s], oursFaults, bareFaults,
                        same ? "" : "  RESULTS DIFFER");
            if (!same || (!only && growth > kGrowthTargets[s]))
                verdict = 1;
        }
    }
    fs::remove_all(scratch);
    std::printf("%s\n", verdict ? "target missed" : "targets met");
    return verdict;
}
