// The mutation loop every fuzzing harness shares: mutate seed inputs for a set time and feed each to a target.
// Run by hand, under the sanitizers; not a test. The input being tried is saved first, so a crash leaves it: in
// the system's temporary folder, not the working folder, so that a run from a checkout leaves no stray file.
// Built with KOVO_LIBFUZZER (clang, -DKOVO_LIBFUZZER=ON), the same harness hands its target to libFuzzer instead:
// coverage guides the mutations, the seeds become the first inputs of a corpus folder, and libFuzzer's own flags
// ("-max_total_time=600", "-jobs=2", a crash file to replay) pass through.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef KOVO_LIBFUZZER
extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const std::uint8_t* data, std::size_t size));
#endif

namespace kovo_fuzz {

using Bytes = std::vector<std::uint8_t>;

struct LoopOptions {
    double seconds = 60;          // how long the loop runs
    std::uint32_t seed = 1;       // the random seed, printed so that a run can be repeated
    std::size_t max_size = 1 << 20;
    std::string crash_file;       // where the input being tried is kept, absolute; empty: DefaultCrashFile(name)
    std::vector<std::string> fuzzer_arguments;  // libFuzzer build: the command line handed on to libFuzzer
};

// The input being tried, unless the harness is told otherwise: "<temporary folder>/<name>-<process id>-current.bin",
// so that two runs of one harness on a shared machine keep their inputs apart.
inline std::string DefaultCrashFile(const std::string& name) {
    return (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + "-current.bin")).string();
}

// Reads "--seconds N", "--seed N" and "--crash-file PATH" from a harness's command line; "--help" prints the usage.
// A relative crash file is made absolute at once: several harnesses move into a machine of their own.
inline LoopOptions ParseLoopOptions(int argc, char** argv) {
    LoopOptions options;
#ifdef KOVO_LIBFUZZER
    // "--seconds" and "--seed" become libFuzzer's flags; other "--flag value" pairs belong to the harness.
    options.fuzzer_arguments.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::printf("Usage: %s [--seconds N] [--seed N] [libFuzzer flags] [corpus folder | input to replay]...\n"
                        "A libFuzzer build: without a folder, the corpus is %s (seeds are written into it);\n"
                        "\"-help=1\" lists libFuzzer's flags.\n",
                        argv[0], (std::filesystem::temp_directory_path() / "<harness>-corpus").c_str());
            std::exit(0);
        }
        if (argument.rfind("--", 0) == 0 && i + 1 < argc) {
            if (argument == "--seconds") options.fuzzer_arguments.push_back(std::string("-max_total_time=") + argv[i + 1]);
            else if (argument == "--seed") options.fuzzer_arguments.push_back(std::string("-seed=") + argv[i + 1]);
            ++i;
        } else if (!argument.empty() && argument[0] != '-') {
            // Made absolute at once, as the crash file is: several harnesses move into a machine of their own.
            options.fuzzer_arguments.push_back(std::filesystem::absolute(argument).string());
        } else if (const std::size_t equals = argument.find('=');
                   equals != std::string::npos && (argument.rfind("-artifact_prefix=", 0) == 0 ||
                                                   argument.rfind("-exact_artifact_path=", 0) == 0 ||
                                                   argument.rfind("-dict=", 0) == 0)) {
            options.fuzzer_arguments.push_back(argument.substr(0, equals + 1) +
                                               std::filesystem::absolute(argument.substr(equals + 1)).string());
        } else {
            options.fuzzer_arguments.push_back(argument);
        }
    }
    return options;
#endif
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--help" && std::string(argv[i]) != "-h") continue;
        const std::string name = std::filesystem::path(argv[0]).filename().string();
        std::printf("Usage: %s [--seconds N] [--seed N] [--crash-file PATH]\n"
                    "Mutates its seed inputs for N seconds (default 60) from the random seed N (default 1).\n"
                    "The input being tried is kept in PATH, by default %s\n(TMPDIR chooses the folder, the number is the process id),\n"
                    "and removed when the time is up; after a crash it is left there.\n",
                    name.c_str(), DefaultCrashFile(name).c_str());
        std::exit(0);
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--seconds") options.seconds = std::atof(argv[i + 1]);
        else if (flag == "--seed") options.seed = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (flag == "--crash-file") options.crash_file = std::filesystem::absolute(argv[i + 1]).string();
    }
    return options;
}

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Table rows from a fuzzed input: lines are rows, tabs split the fields (each byte one character).
inline std::vector<std::vector<std::wstring>> SplitTabRows(const Bytes& input) {
    std::vector<std::vector<std::wstring>> rows(1, std::vector<std::wstring>(1));
    for (auto byte : input) {
        if (byte == '\n')
            rows.emplace_back(1);
        else if (byte == '\t')
            rows.back().emplace_back();
        else
            rows.back().back() += static_cast<wchar_t>(byte);
    }
    return rows;
}

// One random change: flip a bit, set a byte to a boundary value, insert, erase, duplicate or splice a run.
inline void Mutate(Bytes& data, const std::vector<Bytes>& seeds, std::mt19937& rng, std::size_t max_size) {
    auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    static const std::uint8_t kBoundaries[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF, '[', ']', '(', ')', '{', '}', '\\', '%', '\n', '='};
    switch (pick(7)) {
    case 0:
        if (!data.empty()) data[pick(data.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
    case 1:
        if (!data.empty()) data[pick(data.size())] = kBoundaries[pick(sizeof kBoundaries)];
        break;
    case 2:
        if (data.size() < max_size) data.insert(data.begin() + static_cast<long>(pick(data.size() + 1)), static_cast<std::uint8_t>(rng()));
        break;
    case 3:
        if (!data.empty()) {
            const std::size_t at = pick(data.size());
            data.erase(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + 1 + pick(std::min<std::size_t>(16, data.size() - at))));
        }
        break;
    case 4:
        if (!data.empty() && data.size() < max_size) {
            const std::size_t at = pick(data.size());
            const std::size_t len = 1 + pick(std::min<std::size_t>(64, data.size() - at));
            const Bytes run(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + len));
            data.insert(data.begin() + static_cast<long>(pick(data.size() + 1)), run.begin(), run.end());
        }
        break;
    case 5:
        if (data.size() >= 4) {
            // A little-endian word set to a boundary: sizes, sector numbers and counts live in such words.
            static const std::uint32_t kWords[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFF, 0x10000};
            const std::uint32_t word = kWords[pick(8)];
            const std::size_t at = pick(data.size() - 3);
            for (int b = 0; b < 4; ++b) data[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
        }
        break;
    default: {
        const Bytes& other = seeds[pick(seeds.size())];
        if (!other.empty() && data.size() < max_size) {
            const std::size_t at = pick(other.size());
            const std::size_t len = 1 + pick(std::min<std::size_t>(256, other.size() - at));
            data.insert(data.begin() + static_cast<long>(pick(data.size() + 1)), other.begin() + static_cast<long>(at),
                        other.begin() + static_cast<long>(at + len));
        }
    }
    }
}

#ifdef KOVO_LIBFUZZER
inline const std::function<void(const Bytes&)>* g_fuzz_target = nullptr;

// Hands the target to libFuzzer, which runs until its time is up or a crash and then ends the process. The seeds
// are written into the first corpus folder named (or "<temporary folder>/<name>-corpus"), unless inputs are replayed.
inline std::uint64_t RunLibFuzzer(const std::string& name, const std::vector<Bytes>& seeds, const LoopOptions& options,
                                  const std::function<void(const Bytes&)>& target) {
    std::vector<std::string> arguments = options.fuzzer_arguments;
    bool replay = false;
    std::string corpus;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].empty() || arguments[i][0] == '-') continue;
        if (!std::filesystem::is_directory(arguments[i])) replay = true;
        else if (corpus.empty()) corpus = arguments[i];
    }
    if (!replay) {
        if (corpus.empty()) {
            corpus = (std::filesystem::temp_directory_path() / (name + "-corpus")).string();
            std::filesystem::create_directories(corpus);
            arguments.push_back(corpus);
        }
        std::size_t largest = 0;
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            WriteBytes((std::filesystem::path(corpus) / ("seed-" + std::to_string(i))).string(), seeds[i]);
            largest = std::max(largest, seeds[i].size());
        }
        // A harness that bounds its inputs bounds libFuzzer's too, though never below its own seeds.
        bool bounded = false;
        for (const std::string& argument : arguments) bounded = bounded || argument.rfind("-max_len=", 0) == 0;
        if (!bounded && options.max_size < LoopOptions{}.max_size)
            arguments.insert(arguments.begin() + 1, "-max_len=" + std::to_string(std::max(options.max_size, largest)));
        std::printf("%s: libFuzzer, corpus %s\n", name.c_str(), corpus.c_str());
        std::fflush(stdout);
    }
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    char** argv = pointers.data();
    g_fuzz_target = &target;
    return static_cast<std::uint64_t>(LLVMFuzzerRunDriver(&argc, &argv, [](const std::uint8_t* data, std::size_t size) {
        (*g_fuzz_target)(Bytes(data, data + size));
        return 0;
    }));
}
#endif

// Feeds mutated copies of the seeds to the target until the time is up; returns the number of inputs tried.
inline std::uint64_t RunMutationLoop(const std::string& name, const std::vector<Bytes>& seeds, const LoopOptions& options,
                                     const std::function<void(const Bytes&)>& target) {
    if (seeds.empty()) {
        std::fprintf(stderr, "%s: no seed inputs\n", name.c_str());
        std::exit(2);
    }
#ifdef KOVO_LIBFUZZER
    return RunLibFuzzer(name, seeds, options, target);
#endif
    const std::string crash_file = options.crash_file.empty() ? DefaultCrashFile(name) : options.crash_file;
    std::printf("%s: the input being tried is kept in %s\n", name.c_str(), crash_file.c_str());
    std::fflush(stdout);
    std::mt19937 rng(options.seed);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration<double>(options.seconds);
    std::uint64_t tried = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        Bytes input = seeds[tried % seeds.size()];
        const std::size_t rounds = 1 + rng() % 8;
        for (std::size_t r = 0; r < rounds; ++r) Mutate(input, seeds, rng, options.max_size);
        WriteBytes(crash_file, input);
        target(input);
        ++tried;
    }
    std::remove(crash_file.c_str());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %llu inputs in %.0f s (seed %u), no crash\n", name.c_str(), static_cast<unsigned long long>(tried), elapsed,
                options.seed);
    return tried;
}

}  // namespace kovo_fuzz
