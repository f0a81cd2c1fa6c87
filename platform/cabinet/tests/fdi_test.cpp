/*
 * Unpacks cabinets through the FDI calls and compares the notifications, the written files and the
 * error codes with what each cabinet should give. Cabinets come from the gcab command, from a
 * builder that writes one byte by byte, or from good ones with bytes changed. The fixture resets
 * the global callback state and points the global listener at its own before it creates the
 * context. A copy then runs through the file callbacks and TestNotify, which log what they see. At
 * the end the fixture destroys the context and requires that no handle is still open.
 */
#include "platform/cabinet/fdi.h"

#include "platform/cabinet/cabinet_header.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

// Host-file callbacks for the library, counting what they open and close; FDI passes no context, so they keep
// their state here.
struct HostFiles {
    // Handles opened and not yet closed; TearDown expects none.
    std::set<INT_PTR> open;
    // Counts successful opens only, so it equals the number of closes once each handle has been
    // given back.
    int opened = 0;
    int closed = 0;
    int failWritesAfter = -1;  // bytes the write callback takes before it fails; -1 never
    long written = 0;
    std::vector<std::pair<long, long>> reads;  // where each read began and how many bytes it brought
};
HostFiles hostFiles;

void* TestAlloc(ULONG cb) { return std::malloc(cb); }
// Stands in for exhausted memory when a context is created.
void* RefusingAlloc(ULONG) { return nullptr; }
void TestFree(void* pv) { std::free(pv); }

// Translates the Windows open flags to POSIX ones. The low two bits choose the access, and
// anything other than write-only or read-write becomes read-only. For example, _O_CREAT | _O_RDWR
// | _O_TRUNC turns into O_CREAT | O_RDWR | O_TRUNC. _O_BINARY is dropped, as POSIX has no text
// mode.
INT_PTR TestOpen(char* path, int oflag, int)
{
    int flags = (oflag & 3) == _O_WRONLY ? O_WRONLY : (oflag & 3) == _O_RDWR ? O_RDWR : O_RDONLY;
    if (oflag & _O_CREAT) flags |= O_CREAT;
    if (oflag & _O_TRUNC) flags |= O_TRUNC;
    const int fd = ::open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    hostFiles.open.insert(fd);
    ++hostFiles.opened;
    return fd;
}
UINT TestRead(INT_PTR hf, void* pv, UINT cb)
{
    // Seeking by 0 from the current place tells the position without moving it. It has to come
    // before the read, which moves on.
    const long at = static_cast<long>(::lseek(static_cast<int>(hf), 0, SEEK_CUR));
    const ssize_t got = ::read(static_cast<int>(hf), pv, cb);
    // Reads at the end of the file and failed reads bring no bytes and aren't logged.
    if (got > 0) hostFiles.reads.emplace_back(at, static_cast<long>(got));
    return got < 0 ? static_cast<UINT>(-1) : static_cast<UINT>(got);
}
UINT TestWrite(INT_PTR hf, void* pv, UINT cb)
{
    // The limit refuses a whole call and never writes part of it: with a limit of 1000 and 600
    // bytes written, a call for 500 returns 0 and leaves the file as it was. Zero is a short
    // write, unlike the -1 of a real failure.
    if (hostFiles.failWritesAfter >= 0 && hostFiles.written + cb > hostFiles.failWritesAfter) return 0;
    const ssize_t put = ::write(static_cast<int>(hf), pv, cb);
    if (put > 0) hostFiles.written += put;
    return put < 0 ? static_cast<UINT>(-1) : static_cast<UINT>(put);
}
int TestClose(INT_PTR hf)
{
    hostFiles.open.erase(hf);
    ++hostFiles.closed;
    return ::close(static_cast<int>(hf));
}
LONG TestSeek(INT_PTR hf, LONG dist, int type) { return static_cast<LONG>(::lseek(static_cast<int>(hf), dist, type)); }

// What the notification callback saw, one line per notification, and how it answers.
struct Listener {
    std::vector<std::string> seen;
    std::string folder;            // extracted files go here
    std::set<std::string> skip;    // names answered with 0
    std::string abortAt;           // a name answered with -1
    INT_PTR closeAnswer = TRUE;    // the answer to fdintCLOSE_FILE_INFO
};
Listener* listener = nullptr;

// Logs the notification first and answers afterwards, so a file that is skipped or aborted still
// leaves its copy line. For a file, 0 skips it, -1 stops the whole copy, and another value is the
// handle to write to.
INT_PTR TestNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION n)
{
    EXPECT_EQ(n->pv, listener);
    char line[512];
    switch (type) {
    case fdintCABINET_INFO:
        snprintf(line, sizeof line, "cabinet next='%s' disk='%s' set=%u index=%u", n->psz1, n->psz2, n->setID,
                 n->iCabinet);
        listener->seen.push_back(line);
        return 0;
    case fdintCOPY_FILE: {
        snprintf(line, sizeof line, "copy %s size=%d date=%u time=%u attribs=0x%02X folder=%u", n->psz1, n->cb,
                 n->date, n->time, n->attribs, n->iFolder);
        listener->seen.push_back(line);
        if (n->psz1 == listener->abortAt) return -1;
        if (listener->skip.count(n->psz1)) return 0;
        // Opened through the counting callback, so the handle shows in the totals. If the open
        // fails, its -1 also stops the copy.
        return TestOpen(const_cast<char*>((listener->folder + "/" + n->psz1).c_str()),
                        _O_BINARY | _O_CREAT | _O_RDWR | _O_TRUNC, 0);
    }
    case fdintCLOSE_FILE_INFO:
        // In a close notice, cb carries the flag for running the file after extraction, not a
        // size.
        snprintf(line, sizeof line, "close %s date=%u time=%u attribs=0x%02X run=%d", n->psz1, n->date, n->time,
                 n->attribs, n->cb);
        listener->seen.push_back(line);
        // Once the close notice arrives the handle belongs to this callback. It is closed before
        // the answer is given, so a FALSE answer leaves nothing open.
        TestClose(n->hf);
        return listener->closeAnswer;
    default:
        snprintf(line, sizeof line, "notification %d", static_cast<int>(type));
        listener->seen.push_back(line);
        return 0;
    }
}

// Reads two digits a byte, so "4d53" gives 0x4D 0x53. A single digit left at the end is ignored.
std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

class FdiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name together give each test its own folder, even when tests run at
        // the same time.
        dir_ = fs::temp_directory_path() /
               ("fdi_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "out");
        // The callback state is global and outlives a test, so counts and limits from the one
        // before must be cleared before the library opens anything.
        hostFiles = HostFiles{};
        listener_.folder = (dir_ / "out").string();
        listener = &listener_;
        context_ = FDICreate(TestAlloc, TestFree, TestOpen, TestRead, TestWrite, TestClose, TestSeek, cpu80386, &erf_);
        ASSERT_NE(context_, nullptr);
    }
    void TearDown() override
    {
        // The context goes first; the open-handle check after it then covers whatever the library
        // itself was still holding.
        EXPECT_TRUE(FDIDestroy(context_));
        EXPECT_TRUE(hostFiles.open.empty()) << "handles left open";
        fs::remove_all(dir_);
    }

    // Four files, in this order, with one fixed time, packed by gcab (MSZIP with `zip`).
    std::string MakeCabinet(bool zip)
    {
        std::string big;
        uint32_t state = 12345;  // hardly compressible, so that the cabinet's data is long
        for (int i = 0; i < 40000; ++i) {
            // Takes the top byte of a linear congruential generator, whose high bits vary best.
            // The fixed seed gives the same bytes in each run.
            state = state * 1103515245u + 12345u;
            big += static_cast<char>(state >> 24);
        }
        // The names are not in alphabetical order, so a test can tell cabinet order from sorted
        // order. The last file has no bytes and still needs its own entry and notices.
        contents_ = {{"z.txt", "zeta-content"}, {"big.bin", big}, {"a.txt", "alpha"}, {"empty.txt", ""}};
        for (const auto& [name, bytes] : contents_) {
            WriteWhole(dir_ / "in" / name, bytes);
            // 2020-02-03 04:05:06 UTC
            const auto time = fs::file_time_type::clock::from_sys(std::chrono::sys_days{std::chrono::year{2020} /
                                                                                          2 / 3} +
                                                                   std::chrono::hours{4} + std::chrono::minutes{5} +
                                                                   std::chrono::seconds{6});
            // Set after the file is written, as writing would change it. It becomes the date and
            // time in the expected lines: 40 * 512 + 2 * 32 + 3 = 20547 and 4 * 2048 + 5 * 32 + 3
            // = 8355, with the 6 seconds stored as 3.
            fs::last_write_time(dir_ / "in" / name, time);
        }
        const std::string cab = (dir_ / "t.cab").string();
        // UTC keeps the host's time zone out of the stored times. The files are named one by one
        // to fix their order in the cabinet.
        const std::string command = "cd '" + (dir_ / "in").string() + "' && TZ=UTC gcab -c " + (zip ? "-z " : "") +
                                    "'" + cab + "' z.txt big.bin a.txt empty.txt";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return ReadWhole(cab);
    }

    // FDICopy takes writable strings, hence the local copies. The folder ends in a slash so that
    // the cabinet's name can follow it directly. The listener passed last is what TestNotify
    // compares with n->pv.
    BOOL Copy(const std::string& name = "t.cab")
    {
        std::string folder = dir_.string() + "/";
        std::string cabinet = name;
        return FDICopy(context_, cabinet.data(), folder.data(), 0, TestNotify, nullptr, &listener_);
    }

    fs::path dir_;
    // Names and bytes in cabinet order, filled by MakeCabinet; entry 1 is big.bin.
    std::vector<std::pair<std::string, std::string>> contents_;
    Listener listener_;
    // The context keeps writing its errors here, so a test that provokes several failures clears
    // it between them.
    ERF erf_{};
    HFDI context_ = nullptr;
};

TEST_F(FdiTest, NotifiesInCabinetOrderAndWritesTheChosenFiles)
{
    for (bool zip : {false, true}) {
        MakeCabinet(zip);
        listener_.seen.clear();
        // A skipped file gets a copy line and no close line, since no handle was given for it.
        listener_.skip = {"a.txt"};
        ASSERT_TRUE(Copy()) << "zip " << zip << " error " << erf_.erfOper;
        const std::vector<std::string> expected{
            "cabinet next='' disk='' set=0 index=0",
            "copy z.txt size=12 date=20547 time=8355 attribs=0x20 folder=0",
            "close z.txt date=20547 time=8355 attribs=0x20 run=0",
            "copy big.bin size=40000 date=20547 time=8355 attribs=0x20 folder=0",
            "close big.bin date=20547 time=8355 attribs=0x20 run=0",
            "copy a.txt size=5 date=20547 time=8355 attribs=0x20 folder=0",
            "copy empty.txt size=0 date=20547 time=8355 attribs=0x20 folder=0",
            "close empty.txt date=20547 time=8355 attribs=0x20 run=0",
        };
        EXPECT_EQ(listener_.seen, expected) << "zip " << zip;
        for (const auto& [name, bytes] : contents_) {
            if (name == "a.txt") {
                EXPECT_FALSE(fs::exists(dir_ / "out" / name));
            } else {
                EXPECT_EQ(ReadWhole(dir_ / "out" / name), bytes) << name;
            }
        }
        // Emptied so that files from the stored pass can't pass for output of the MSZIP one.
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
    }
}

// Files listed out of their data's order: the stored copy offers them in the decompressor's order, by where their
// data begins, with the same bytes. A file listed inside another's data comes out of the stored copy too (libgcab
// would read the folder again for it, losing its inflate state: not asked of it here).
TEST_F(FdiTest, FilesListedOutOfDataOrderComeOutInDataOrder)
{
    struct Case {
        bool zip;
        bool inside;  // empty.txt names 30 bytes from the middle of big.bin's data
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.zip ? "MSZIP" : "stored") + (c.inside ? ", a file inside another" : ""));
        std::string bytes = MakeCabinet(c.zip);
        // Bytes 16 and 17 are the low half of the file table's offset, lowest byte first; in a
        // cabinet with so small a directory the upper half is zero.
        const size_t filesOffset = static_cast<unsigned char>(bytes[16]) | static_cast<unsigned char>(bytes[17]) << 8;
        // The entries of z.txt (first) and a.txt (third) have names of one length: swap them.
        const size_t first = filesOffset, third = filesOffset + (16 + 6) + (16 + 8);
        ASSERT_EQ(bytes.substr(first + 16, 6), std::string("z.txt\0", 6));
        ASSERT_EQ(bytes.substr(third + 16, 6), std::string("a.txt\0", 6));
        const std::string zEntry = bytes.substr(first, 22);
        // Only the listing changes. Each entry takes its data offset along, so z.txt still begins
        // at 0 and a.txt at 12 + 40000 = 40012.
        bytes.replace(first, 22, bytes.substr(third, 22));
        bytes.replace(third, 22, zEntry);
        if (c.inside) {
            const size_t fourth = third + 22;
            // z.txt fills the first 12 bytes of the folder, so offset 1012 is byte 1000 of
            // big.bin.
            const uint32_t inside = 12 + 1000;
            for (int i = 0; i < 4; ++i) {
                // The size takes the entry's first four bytes and the offset the next four, lowest
                // byte first: 30 becomes 1E 00 00 00 and 1012 becomes F4 03 00 00.
                bytes[fourth + i] = static_cast<char>(i == 0 ? 30 : 0);
                bytes[fourth + 4 + i] = static_cast<char>(inside >> (8 * i));
            }
        }
        WriteWhole(dir_ / "odd.cab", bytes);
        listener_.seen.clear();
        ASSERT_TRUE(Copy("odd.cab")) << "error " << erf_.erfOper;
        std::vector<std::string> expected{
            "cabinet next='' disk='' set=0 index=0",
            "copy z.txt size=12 date=20547 time=8355 attribs=0x20 folder=0",
            "close z.txt date=20547 time=8355 attribs=0x20 run=0",
            "copy big.bin size=40000 date=20547 time=8355 attribs=0x20 folder=0",
            "close big.bin date=20547 time=8355 attribs=0x20 run=0",
            "copy a.txt size=5 date=20547 time=8355 attribs=0x20 folder=0",
            "close a.txt date=20547 time=8355 attribs=0x20 run=0",
            "copy empty.txt size=0 date=20547 time=8355 attribs=0x20 folder=0",
            "close empty.txt date=20547 time=8355 attribs=0x20 run=0",
        };
        if (c.inside) {
            // Offset 1012 lies between big.bin's 12 and a.txt's 40012, so empty.txt now comes
            // before a.txt.
            expected[5] = "copy empty.txt size=30 date=20547 time=8355 attribs=0x20 folder=0";
            expected[6] = "close empty.txt date=20547 time=8355 attribs=0x20 run=0";
            expected[7] = "copy a.txt size=5 date=20547 time=8355 attribs=0x20 folder=0";
            expected[8] = "close a.txt date=20547 time=8355 attribs=0x20 run=0";
        }
        EXPECT_EQ(listener_.seen, expected);
        EXPECT_EQ(ReadWhole(dir_ / "out" / "z.txt"), "zeta-content");
        EXPECT_EQ(ReadWhole(dir_ / "out" / "a.txt"), "alpha");
        EXPECT_EQ(ReadWhole(dir_ / "out" / "big.bin"), contents_[1].second);
        EXPECT_EQ(ReadWhole(dir_ / "out" / "empty.txt"), c.inside ? contents_[1].second.substr(1000, 30) : "");
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
    }
}

// One MSZIP folder whose blocks are packed, as other packers do, against the block before them (gcab packs each
// block alone): head.bin repeats 20,000 random bytes, so each block after the first is mostly references into the
// one before it; again.bin names 100 bytes inside head.bin's second block; tail.bin begins in the third block.
std::string CabinetWithHistory(std::vector<std::pair<std::string, std::string>>& files)
{
    std::string random;
    uint32_t state = 777;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        random += static_cast<char>(state >> 24);
    }
    std::string head, tail;
    while (head.size() < 70000) head += random;
    // The loop adds whole runs of 20,000, reaching 80,000 before this cut. A repeat therefore lies
    // 20,000 bytes back, within deflate's window of 32,768.
    head.resize(70000);
    while (tail.size() < 30000) tail += random;
    tail.resize(30000);
    const std::string folder = head + tail;
    files = {{"head.bin", head}, {"again.bin", head.substr(40000, 100)}, {"tail.bin", tail}};
    // Where each file begins in the unpacked folder. The second range lies inside the first, so
    // two files share those bytes.
    const uint32_t offsets[] = {0, 40000, 70000};

    // Writes the low byte first: 0x5043 goes out as 43 50. The value has to fit in 16 bits.
    auto u16 = [](std::string& out, unsigned v) { out += static_cast<char>(v & 0xFF), out += static_cast<char>(v >> 8); };
    auto u32 = [&](std::string& out, uint32_t v) { u16(out, v & 0xFFFF), u16(out, v >> 16); };
    std::string blocks;
    unsigned blockCount = 0;
    z_stream deflater{};
    // Negative window bits give raw deflate data without zlib's header and trailer, the form an
    // MSZIP block holds after its "CK".
    EXPECT_EQ(deflateInit2(&deflater, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The folder's 100,000 bytes make four blocks: three of 32,768 and a last one of 1,696.
    for (size_t at = 0; at < folder.size(); at += 32768, ++blockCount) {
        const std::string plain = folder.substr(at, 32768);
        // Each block is a finished deflate stream of its own, so the state starts afresh. A reset
        // also forgets the dictionary, which is why the dictionary is set after it.
        EXPECT_EQ(deflateReset(&deflater), Z_OK);
        if (at > 0) {
            const std::string before = folder.substr(at - 32768, 32768);
            deflateSetDictionary(&deflater, reinterpret_cast<const Bytef*>(before.data()), static_cast<uInt>(before.size()));
        }
        // Larger than a block of incompressible bytes can grow to, so one call with Z_FINISH
        // reaches the end of the stream.
        std::string packed(40000, '\0');
        deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        deflater.avail_in = static_cast<uInt>(plain.size());
        deflater.next_out = reinterpret_cast<Bytef*>(packed.data());
        deflater.avail_out = static_cast<uInt>(packed.size());
        EXPECT_EQ(deflate(&deflater, Z_FINISH), Z_STREAM_END);
        // avail_out is the room left over, so the difference is what deflate wrote. The two
        // signature bytes count towards the packed size stored below.
        packed = "CK" + packed.substr(0, packed.size() - deflater.avail_out);
        if (at > 0) {
            // Without the block before it, a full block would have to carry 20,000 random bytes
            // itself, far above this limit.
            EXPECT_LT(packed.size(), 2000u) << "block " << blockCount << " refers to the one before it";
        }
        std::string sizes;
        u16(sizes, static_cast<unsigned>(packed.size()));
        u16(sizes, static_cast<unsigned>(plain.size()));
        // The inner call sums the packed bytes from 0, and its result seeds the sum over the four
        // size bytes. The checksum thus covers both, though the sizes stand before the data in the
        // file.
        const uint32_t sum = cabinet::CabinetChecksum(reinterpret_cast<const uint8_t*>(sizes.data()), 4,
                                                      cabinet::CabinetChecksum(reinterpret_cast<const uint8_t*>(packed.data()),
                                                                               static_cast<uint32_t>(packed.size()), 0));
        u32(blocks, sum);
        blocks += sizes + packed;
    }
    deflateEnd(&deflater);

    std::string entries;
    for (size_t i = 0; i < files.size(); ++i) {
        u32(entries, static_cast<uint32_t>(files[i].second.size()));
        u32(entries, offsets[i]);
        // Folder 0, then the same date, time and attributes as the files of MakeCabinet: 0x5043 is
        // 20547 and 0x20A3 is 8355.
        u16(entries, 0), u16(entries, 0x5043), u16(entries, 0x20A3), u16(entries, 0x20);
        entries += files[i].first + '\0';
    }
    // The header takes 36 bytes and the single folder entry 8. The three file entries take 25, 26
    // and 25 bytes, so the data begins at 44 + 76 = 120.
    const uint32_t filesAt = 36 + 8, dataAt = filesAt + static_cast<uint32_t>(entries.size());
    std::string cab = "MSCF";
    u32(cab, 0), u32(cab, dataAt + static_cast<uint32_t>(blocks.size())), u32(cab, 0), u32(cab, filesAt), u32(cab, 0);
    // The minor version comes before the major one, so these two bytes say 1.3.
    cab += '\x03', cab += '\x01';
    u16(cab, 1), u16(cab, static_cast<unsigned>(files.size())), u16(cab, 0), u16(cab, 0), u16(cab, 0);
    // The folder entry: where its data begins, how many blocks it has, and 1 for MSZIP.
    u32(cab, dataAt), u16(cab, blockCount), u16(cab, 1);
    return cab + entries + blocks;
}

TEST_F(FdiTest, MszipBlocksUnpackAgainstTheBlockBeforeThemWhicheverFilesAreTaken)
{
    std::vector<std::pair<std::string, std::string>> files;
    WriteWhole(dir_ / "history.cab", CabinetWithHistory(files));
    // Leaving out head.bin is the hard case: its blocks must still be unpacked, as again.bin lies
    // in one of them and tail.bin's blocks refer back to them.
    const std::set<std::string> skips[] = {{}, {"head.bin"}, {"head.bin", "again.bin"}, {"again.bin", "tail.bin"}};
    for (const auto& skip : skips) {
        SCOPED_TRACE("skipped: " + std::to_string(skip.size()) + (skip.count("head.bin") ? " with head.bin" : ""));
        listener_.seen.clear();
        listener_.skip = skip;
        ASSERT_TRUE(Copy("history.cab")) << "error " << erf_.erfOper;
        for (const auto& [name, bytes] : files)
            EXPECT_TRUE(skip.count(name) || ReadWhole(dir_ / "out" / name) == bytes) << name;
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
    }
}

// A cabinet several times the reader's window, with a file skipped between the ones taken: each byte of it is read
// at most once, by reads that never overlap, and every taken file comes out whole.
TEST_F(FdiTest, EachByteOfTheCabinetIsReadOnce)
{
    // A xorshift generator, which needs a seed other than 0, as 0 would stay 0 for ever. Its bytes
    // hardly compress, so the MSZIP cabinet stays as large as the stored one.
    auto noise = [](uint32_t seed, size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            c = static_cast<char>(seed);
        }
        return bytes;
    };
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "alpha"}, {"big1.bin", noise(1, 700000)}, {"skip.bin", noise(2, 300000)},
        {"b.txt", std::string(5000, 'b')}, {"big2.bin", noise(3, 400000)}};
    std::string names;
    for (const auto& [name, bytes] : files) {
        WriteWhole(dir_ / "in" / name, bytes);
        names += " " + name;
    }
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "MSZIP" : "stored");
        const std::string command = "cd '" + (dir_ / "in").string() + "' && gcab -c " + (zip ? "-z " : "") + "'" +
                                    (dir_ / "large.cab").string() + "'" + names;
        ASSERT_EQ(std::system(command.c_str()), 0);
        const long size = static_cast<long>(fs::file_size(dir_ / "large.cab"));
        ASSERT_GT(size, 1400000);
        // Only the reads of the coming copy are to be judged, not those of the pass before.
        hostFiles.reads.clear();
        listener_.skip = {"skip.bin"};
        ASSERT_TRUE(Copy("large.cab")) << "error " << erf_.erfOper;
        auto reads = hostFiles.reads;
        // Sorted by where they begin, the reads need comparing only with their neighbours: one
        // that starts at 0 and brings 1000 bytes allows the next to start at 1000 or later.
        std::sort(reads.begin(), reads.end());
        long total = 0;
        for (size_t i = 0; i < reads.size(); ++i) {
            total += reads[i].second;
            if (i > 0) {
                EXPECT_LE(reads[i - 1].first + reads[i - 1].second, reads[i].first) << "read " << i << " overlaps";
            }
        }
        EXPECT_LE(total, size);
        // The two big files taken hold 1,100,000 bytes that don't compress, so fewer than 40 reads
        // means over 28,000 bytes each on average.
        EXPECT_LT(reads.size(), 40u) << "reads of a window's size";
        for (const auto& [name, bytes] : files)
            EXPECT_TRUE(name == "skip.bin" ? !fs::exists(dir_ / "out" / name) : ReadWhole(dir_ / "out" / name) == bytes)
                << name;
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");

        // A byte of big2.bin's last blocks changed: checked as the copy reaches it, the block is still refused, and
        // the file being written is closed without its close notice.
        std::string damaged = ReadWhole(dir_ / "large.cab");
        // XOR with a value other than 0 is certain to change the byte, whatever it was.
        damaged[damaged.size() - 1000] ^= 0x5A;
        WriteWhole(dir_ / "large.cab", damaged);
        listener_.seen.clear();
        erf_ = ERF{};
        EXPECT_FALSE(Copy("large.cab"));
        EXPECT_EQ(erf_.erfOper, FDIERROR_CORRUPT_CABINET);
        // The totals run over the good copies as well, and they can match only if the library
        // closed the half-written big2.bin itself.
        EXPECT_EQ(hostFiles.opened, hostFiles.closed);
        ASSERT_FALSE(listener_.seen.empty());
        EXPECT_EQ(listener_.seen.back().substr(0, 26), "copy big2.bin size=400000 ") << "the last notice";
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
    }
}

TEST_F(FdiTest, CallerStopsOrFailsAFile)
{
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "MSZIP" : "stored");
        MakeCabinet(zip);
        // Assigned in place, so the global pointer still points at it; the output folder is lost
        // and must be set again.
        listener_ = Listener{};
        listener_.folder = (dir_ / "out").string();
        // The MSZIP pass would otherwise inherit the write limit set at the end of the stored one.
        hostFiles.failWritesAfter = -1;
        listener_.abortAt = "big.bin";
        EXPECT_FALSE(Copy());
        EXPECT_EQ(erf_.erfOper, FDIERROR_USER_ABORT);
        EXPECT_TRUE(erf_.fError);
        EXPECT_EQ(ReadWhole(dir_ / "out" / "z.txt"), "zeta-content");  // finished before the stop
        // The cabinet line, copy and close for z.txt, and the copy line of big.bin that was
        // answered with -1.
        EXPECT_EQ(listener_.seen.size(), 4u);

        listener_ = Listener{};
        listener_.folder = (dir_ / "out").string();
        listener_.closeAnswer = FALSE;
        EXPECT_FALSE(Copy());
        EXPECT_EQ(erf_.erfOper, FDIERROR_TARGET_FILE);
        EXPECT_EQ(listener_.seen.size(), 3u);  // stopped at the first close

        // A destination that takes only part of the data: FDI closes it itself.
        listener_ = Listener{};
        listener_.folder = (dir_ / "out").string();
        // Earlier copies have added to this count. From 0, z.txt's 12 bytes fit under the limit of
        // 1000 and big.bin's 40,000 don't.
        hostFiles.written = 0;
        hostFiles.failWritesAfter = 1000;
        EXPECT_FALSE(Copy());
        EXPECT_EQ(erf_.erfOper, FDIERROR_TARGET_FILE);
        EXPECT_EQ(hostFiles.opened, hostFiles.closed);
    }
}

TEST_F(FdiTest, DamagedCabinetsAreRefusedWithTheirError)
{
    const std::string good = MakeCabinet(true);
    // Overwrites t.cab, which does no harm, as both cabinets are kept as bytes in memory.
    const std::string stored = MakeCabinet(false);
    ASSERT_GT(good.size(), 30000u);
    // Changes bytes in a copy and keeps the length, so everything behind the patch stays where it
    // was.
    auto patched = [](std::string bytes, size_t at, std::string with) {
        bytes.replace(at, with.size(), with);
        return bytes;
    };
    auto u16 = [](unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
    const size_t filesOffset = static_cast<unsigned char>(good[16]) | static_cast<unsigned char>(good[17]) << 8;
    struct Case {
        const char* what;
        std::string bytes;
        FDIERROR error;
    };
    // Keeps the directory up to the first file's name and then runs to the end of the data without
    // a closing zero.
    std::string nameRun = good.substr(0, filesOffset + 16) + std::string(300, 'n');
    std::string dataBroken = good;
    for (size_t i = good.size() - 2000; i < good.size() - 1000; ++i) dataBroken[i] = static_cast<char>(0xFF);
    // The same damage where the blocks carry no checksums: the decompressor itself must notice.
    std::string uncheckedBroken = dataBroken;
    const uint32_t dataOffset = static_cast<unsigned char>(good[36]) | static_cast<unsigned char>(good[37]) << 8 |
                                static_cast<unsigned char>(good[38]) << 16;
    const unsigned blocks = static_cast<unsigned char>(good[40]) | static_cast<unsigned char>(good[41]) << 8;
    // Walks from block to block: the header is 8 bytes with the packed size at offset 4, so a
    // packed size of 1000 puts the next block 1008 bytes on. A stored checksum of 0 means that the
    // block has none.
    for (size_t at = dataOffset, b = 0; b < blocks; ++b) {
        uncheckedBroken.replace(at, 4, std::string(4, '\0'));
        at += 8 + (static_cast<unsigned char>(good[at + 4]) | static_cast<unsigned char>(good[at + 5]) << 8);
    }
    // The patched places are the signature at 0, the file table's offset at 16, the major version
    // at 25, the number of files at 28 and the folder's method at 42. In the first file entry, 8
    // is the folder's index; 22 bytes on is the size of big.bin. There A4 9C reads as 40100, so
    // the file would end at 12 + 40100 = 40112 in a folder of 40017 bytes.
    const Case cases[] = {
        {"empty file", "", FDIERROR_NOT_A_CABINET},
        {"another signature", patched(good, 0, "MSCG"), FDIERROR_NOT_A_CABINET},
        {"text", "this is not a cabinet at all, only some text that is long enough", FDIERROR_NOT_A_CABINET},
        {"version 2", patched(good, 25, "\x02"), FDIERROR_UNKNOWN_CABINET_VERSION},
        {"cut in the directory", good.substr(0, 50), FDIERROR_CORRUPT_CABINET},
        {"file table past the end", patched(good, 16, "\xFF\xFF\x00\x00"), FDIERROR_CORRUPT_CABINET},
        {"folder out of range", patched(good, filesOffset + 8, u16(5)), FDIERROR_CORRUPT_CABINET},
        {"65535 files", patched(good, 28, u16(0xFFFF)), FDIERROR_CORRUPT_CABINET},
        {"unterminated long name", nameRun, FDIERROR_CORRUPT_CABINET},
        {"Quantum folder", patched(good, 36 + 6, u16(2)), FDIERROR_BAD_COMPR_TYPE},
        {"unknown method", patched(good, 36 + 6, u16(9)), FDIERROR_BAD_COMPR_TYPE},
        {"data cut short", good.substr(0, good.size() - 3000), FDIERROR_CORRUPT_CABINET},
        {"data overwritten", dataBroken, FDIERROR_CORRUPT_CABINET},
        {"data overwritten, no checksums", uncheckedBroken, FDIERROR_CORRUPT_CABINET},
        {"stored data cut short", stored.substr(0, stored.size() - 100), FDIERROR_CORRUPT_CABINET},
        // The stored blocks carry checksums too: a byte changed in the middle of big.bin's data is found.
        {"stored data overwritten", patched(stored, stored.size() - 20000, "\x5A"), FDIERROR_CORRUPT_CABINET},
        // big.bin's entry says it goes on 100 bytes past the folder's data.
        {"a file past its folder's end", patched(good, filesOffset + 22, "\xA4\x9C"), FDIERROR_CORRUPT_CABINET},
        // A first block that claims no bytes and no checksum: the blocks after it are read from the wrong place.
        {"empty first data block", patched(good, dataOffset, std::string(4, '\0') + u16(0)), FDIERROR_CORRUPT_CABINET},
        // 168 bytes whose header claims a cabinet of 4 GB, with a file continued from an earlier cabinet: the whole
        // size was once set aside before a byte was read.
        {"cabinet size of 4 GB", FromHex("4d5343460000000008f7fffd000000002c000000000001040301010002000000000000000000000000000000000000000000"
                                          "000000000000000000000058000000010001ffffffffffffff00000000000000000000000000000000000000000000000058000000010001ffffffff"
                                          "ffffffdfdfdfdfdfdfdfdfdf236800028b2ff80bfec022b0082c029bc026b009dc046e0bd77d1a74c2605eac61a8825ef9b1170afefe97fffc17"),
         FDIERROR_CORRUPT_CABINET},
    };
    for (const Case& c : cases) {
        WriteWhole(dir_ / "bad.cab", c.bytes);
        listener_.seen.clear();
        // Cleared so that a code left by the case before can't pass for this one's.
        erf_ = ERF{};
        EXPECT_FALSE(Copy("bad.cab")) << c.what;
        EXPECT_EQ(erf_.erfOper, c.error) << c.what;
        EXPECT_TRUE(erf_.fError) << c.what;
        // Both counts add up over all cases, so one handle left open would show in each case after
        // it.
        EXPECT_EQ(hostFiles.opened, hostFiles.closed) << c.what;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports the peak in kilobytes, so the bound is 1 GB. The peak never falls again, so
    // one check after the loop covers each case in it.
    EXPECT_LT(usage.ru_maxrss, 1L << 20) << "kB at the peak";
    erf_ = ERF{};
    EXPECT_FALSE(Copy("missing.cab"));
    EXPECT_EQ(erf_.erfOper, FDIERROR_CABINET_NOT_FOUND);
}

TEST_F(FdiTest, IsCabinetTellsTheHeader)
{
    MakeCabinet(true);
    std::string path = (dir_ / "t.cab").string();
    // Opened and closed by the test itself: FDIIsCabinet gets a handle that stays the caller's.
    const INT_PTR hf = TestOpen(path.data(), _O_RDONLY, 0);
    FDICABINETINFO info{};
    ASSERT_TRUE(FDIIsCabinet(context_, hf, &info));
    EXPECT_EQ(info.cbCabinet, static_cast<LONG>(fs::file_size(path)));
    EXPECT_EQ(info.cFolders, 1);
    EXPECT_EQ(info.cFiles, 4);
    EXPECT_FALSE(info.hasprev);
    EXPECT_FALSE(info.hasnext);
    TestClose(hf);

    std::string text = (dir_ / "in" / "z.txt").string();
    // Its 12 bytes are shorter than the 36 of a cabinet header.
    const INT_PTR other = TestOpen(text.data(), _O_RDONLY, 0);
    EXPECT_FALSE(FDIIsCabinet(context_, other, &info));
    EXPECT_EQ(erf_.erfOper, FDIERROR_NOT_A_CABINET);
    TestClose(other);
}

TEST(Fdi, CreateNeedsMemoryAndEveryCallback)
{
    ERF erf{};
    EXPECT_EQ(FDICreate(RefusingAlloc, TestFree, TestOpen, TestRead, TestWrite, TestClose, TestSeek, cpuUNKNOWN, &erf),
              nullptr);
    EXPECT_EQ(erf.erfOper, FDIERROR_ALLOC_FAIL);
    EXPECT_TRUE(erf.fError);
    // The second failure gives the same code as the first, so the record is cleared to show that
    // it was set anew.
    erf = ERF{};
    EXPECT_EQ(FDICreate(TestAlloc, TestFree, nullptr, TestRead, TestWrite, TestClose, TestSeek, cpuUNKNOWN, &erf),
              nullptr);
    EXPECT_EQ(erf.erfOper, FDIERROR_ALLOC_FAIL);
    // Destroying a null context is answered with FALSE.
    EXPECT_FALSE(FDIDestroy(nullptr));
}
