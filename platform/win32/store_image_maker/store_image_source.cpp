/*
 * Runs a store's build twice in a temporary folder, under two clock times, and compares the
 * resulting bytes to learn where the time is written. WriteStoreImageSource drives this: BuildAt
 * sets the clock, makes the store and reads both its files into memory, then FindStamps walks each
 * pair of files in step and either collects offsets or refuses. Only when both pairs pass is the
 * C++ text put together, from the first build's bytes, and written out.
 */
#include "platform/win32/store_image_maker/store_image_source.h"

#include "platform/win32/clock.h"
#include "platform/win32/new_store_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace win32 {

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

// Two times far apart whose every byte differs, each stored by SQLite in 8 bytes as a run's clock is.
constexpr int64_t kFirstTime = 0x0123456789ABCDEFLL;
constexpr int64_t kSecondTime = 0x1032547698BADCFELL;

struct Built {
    Bytes file;
    Bytes log;
};

Bytes Read(const fs::path& path)
{
    // A file that cannot be opened gives empty Bytes, which BuildAt counts as a failed build.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool BuildAt(const std::function<bool(sqlite3*)>& build, int64_t time, const fs::path& folder, Built& built)
{
    SetClock(std::make_shared<ManualClock>(time));
    // The time in the name keeps the two builds apart, as both use the same folder.
    const fs::path store = folder / ("store-" + std::to_string(time) + ".db");
    if (!MakeNewStoreFile(store.string(), build))
        return false;
    built.file = Read(store);
    built.log = Read(store.string() + "-wal");
    // A log's header takes 32 bytes, so a log no longer than that holds no frames. This also keeps
    // the later reads of log[8] to log[11] in bounds.
    return !built.file.empty() && built.log.size() > 32;
}

bool TimeAt(const Bytes& bytes, size_t at, int64_t time)
{
    // Compares the most significant byte first: for kFirstTime, i = 0 shifts by 56 and gives 0x01,
    // i = 7 shifts by 0 and gives 0xEF. The caller makes sure that 8 bytes are there.
    for (int i = 0; i < 8; ++i)
        if (bytes[at + i] != static_cast<unsigned char>(static_cast<uint64_t>(time) >> (56 - 8 * i)))
            return false;
    return true;
}

// Where the first build wrote its time and the second its own; false when anything else differs, except the
// bytes `changing` allows, or a stamp crosses a page.
bool FindStamps(const Bytes& first, const Bytes& second, size_t page, size_t pageStart, size_t pageStride,
                const std::function<bool(size_t)>& changing, std::vector<uint32_t>& stamps, const char* what)
{
    // Equal sizes let one offset, checked against `first` alone, serve both.
    if (first.size() != second.size()) {
        std::fprintf(stderr, "%s: the builds differ in size (%zu, %zu)\n", what, first.size(), second.size());
        return false;
    }
    for (size_t at = 0; at < first.size();) {
        // Both times must stand at the same offset. A time found in one build only falls through
        // to the byte comparison below.
        if (at + 8 <= first.size() && TimeAt(first, at, kFirstTime) && TimeAt(second, at, kSecondTime)) {
            // With pages of 4096 in the log (pageStart 56, stride 4120), a stamp at 4144 lies 4088
            // into its page and just fits; at 4145 it would end at 4097 and is refused. Testing
            // `at < pageStart` first keeps the subtraction from wrapping.
            if (at < pageStart || (at - pageStart) % pageStride + 8 > page) {
                std::fprintf(stderr, "%s: a time at %zu crosses a page\n", what, at);
                return false;
            }
            stamps.push_back(static_cast<uint32_t>(at));
            at += 8;
            continue;
        }
        if (first[at] != second[at] && !changing(at)) {
            std::fprintf(stderr, "%s: byte %zu differs between two builds\n", what, at);
            return false;
        }
        ++at;
    }
    return true;
}

void Emit(std::ostream& out, const char* name, const Bytes& bytes)
{
    out << "const unsigned char " << name << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i)
        out << (i % 24 == 0 ? "\n" : "") << static_cast<int>(bytes[i]) << ",";
    out << "\n};\n";
}

// What stands for the stamps in the image: an array's name, or none.
std::string Emit(std::ostream& out, const char* name, const std::vector<uint32_t>& stamps)
{
    // C++ has no arrays of zero length, so an empty list is written as an empty span instead.
    if (stamps.empty())
        return "{}";
    out << "const uint32_t " << name << "[] = {";
    for (const uint32_t at : stamps)
        out << at << ",";
    out << "};\n";
    return name;
}

} // namespace

int WriteStoreImageSource(const std::function<bool(sqlite3*)>& build, const std::string& header,
                          const std::string& name, const std::string& output)
{
    // mkdtemp writes the folder's name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/store-image-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    Built first, second;
    const bool built = BuildAt(build, kFirstTime, folder, first) && BuildAt(build, kSecondTime, folder, second);
    // Both builds are already in memory, so the folder can go whether they succeeded or not.
    fs::remove_all(folder);
    if (!built) {
        std::fprintf(stderr, "%s: the store's build failed\n", name.c_str());
        return 1;
    }
    // The log's header holds the page size big-endian in bytes 8 to 11: 00 00 10 00 gives 4096.
    const size_t page =
        static_cast<size_t>(first.log[8]) << 24 | first.log[9] << 16 | first.log[10] << 8 | first.log[11];
    const size_t frame = 24 + page;
    std::vector<uint32_t> fileStamps, logStamps;
    // The log's salts and checksums: its header's last 16 bytes and each frame header's.
    const auto logHeaders = [&](size_t at) {
        // With pages of 4096, the first frame's header covers bytes 32 to 55, and 40 to 55 may
        // differ.
        return at < 32 ? at >= 16 : (at - 32) % frame >= 8 && (at - 32) % frame < 24;
    };
    // The test for 512 comes first because it also rules out a page size of 0 before the remainder
    // is taken.
    if (page < 512 || first.file.size() % page != 0 || (first.log.size() - 32) % frame != 0 ||
        !FindStamps(first.file, second.file, page, 0, page, [](size_t) { return false; }, fileStamps, "file") ||
        !FindStamps(first.log, second.log, page, 32 + 24, frame, logHeaders, logStamps, "log"))
        return 1;

    std::ostringstream out;
    out << "// The bytes of a new store as its build makes them, taken from that build by the program's build.\n"
        << "#include \"" << header << "\"\n#include \"platform/win32/store_image.h\"\n\n#include <cstdint>\n\n"
        << "namespace {\n";
    Emit(out, "kFile", first.file);
    Emit(out, "kLog", first.log);
    const std::string fileStampsName = Emit(out, "kFileStamps", fileStamps);
    const std::string logStampsName = Emit(out, "kLogStamps", logStamps);
    out << "} // namespace\n\nconst win32::StoreImage " << name << " = {kFile, kLog, " << fileStampsName << ", "
        << logStampsName << "};\n";
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << out.str();
    // Closing flushes what is still buffered, so a write that fails late is seen by the test
    // below.
    file.close();
    if (!file) {
        std::fprintf(stderr, "%s: cannot write\n", output.c_str());
        return 1;
    }
    return 0;
}

} // namespace win32
