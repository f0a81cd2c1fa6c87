// Reads and writes a generated 50 MB INI file (200,000 sections) with our INI library and reads the same
// file with inih, printing MB/s of both and the peak memory of our read.
#include <ini.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "toolbox/IniText.h"

namespace {

constexpr int kSections = 200000;

// Writes the test file: 200,000 sections of seven items, about 260 bytes each.
uintmax_t Generate(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    std::string block;
    for (int s = 0; s < kSections; ++s) {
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

// Resets the high-water mark of the resident set so that VmHWM covers only what follows.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return static_cast<bool>(clear);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct InihCount {
    long items = 0;
    size_t bytes = 0;
};

int CountItem(void* user, const char* section, const char* name, const char* value) {
    auto* count = static_cast<InihCount*>(user);
    ++count->items;
    count->bytes += std::strlen(value);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path() / ("ini_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path source = std::filesystem::absolute(folder / "big.ini");
    const std::filesystem::path copy = std::filesystem::absolute(folder / "copy.ini");
    const double mb = static_cast<double>(Generate(source)) / (1024.0 * 1024.0);
    // Z: is the host's root for the wide build.
    const std::wstring sourceWin = L"Z:" + source.wstring();
    const std::wstring copyWin = L"Z:" + copy.wstring();
    std::printf("file: %.1f MB, %d sections\n", mb, kSections);

    const int runs = 3;
    double oursRead = 1e9, oursWrite = 1e9, inihRead = 1e9;
    long peakKb = -1;
    int sections = 0;
    for (int run = 0; run < runs; ++run) {
        const bool peakReset = ResetPeak();
        const long before = StatusKb("VmRSS");
        IniHandle* ini = Ini_New(0);
        auto start = std::chrono::steady_clock::now();
        const int status = Ini_ReadFromFile(ini, sourceWin.c_str());
        oursRead = std::min(oursRead, Seconds(start));
        if (status != 0) {
            std::fprintf(stderr, "read failed: %d\n", status);
            return 1;
        }
        if (peakReset) peakKb = std::max(peakKb, StatusKb("VmHWM") - before);
        sections = Ini_NumberOfSections(ini);
        start = std::chrono::steady_clock::now();
        const int written = Ini_WriteToFile(ini, copyWin.c_str());
        oursWrite = std::min(oursWrite, Seconds(start));
        if (written != 0) {
            std::fprintf(stderr, "write failed: %d\n", written);
            return 1;
        }
        Ini_Dispose(ini);

        InihCount count;
        start = std::chrono::steady_clock::now();
        if (ini_parse(source.c_str(), CountItem, &count) != 0) {
            std::fprintf(stderr, "inih failed\n");
            return 1;
        }
        inihRead = std::min(inihRead, Seconds(start));
    }
    std::printf("ours:  read %.0f MB/s (%.3f s, %d sections), write %.0f MB/s (%.3f s)\n", mb / oursRead, oursRead,
                sections, mb / oursWrite, oursWrite);
    std::printf("inih:  read %.0f MB/s (%.3f s, counting items only)\n", mb / inihRead, inihRead);
    std::printf("read time ours/inih: %.2f\n", oursRead / inihRead);
    if (peakKb >= 0)
        std::printf("peak memory of our read: %.1f MB (%.2f x the file)\n", peakKb / 1024.0, peakKb / 1024.0 / mb);
    else
        std::printf("peak memory of our read: not measurable here (no /proc/self/clear_refs)\n");
    if (argc <= 1) std::filesystem::remove_all(folder);
    return 0;
}
