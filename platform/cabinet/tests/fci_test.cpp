/*
 * Runs cabinets through the FCI calls and checks what reaches the disk, mostly by asking the gcab
 * command to list or unpack the result. The fixture opens a context on a private folder; a test
 * writes a source file, adds it, flushes, and then looks at the folder, the error record and the
 * names the library reported. The callbacks reach the fixture's record through the context pointer
 * given to FCICreate, so the record has to outlive the context. Nothing appears as out.cab before
 * a flush.
 */
#include "platform/cabinet/fci.h"
#include "host_file_callbacks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Host files for the library; the context value is the test's record of what the library asked for.
struct FciRecord {
    fs::path dir;
    std::vector<std::string> opened;
    std::vector<std::string> placed;
    // Numbers the temporary names from 0, which is why the tests look for tmp0 once a cabinet is
    // done.
    int tempCount = 0;
};

// Notes the name before opening, so a failed open is on record too. The handle and the error come
// straight from the shared host callback.
INT_PTR FciTestOpen(char* name, int oflag, int mode, int* err, void* pv)
{
    static_cast<FciRecord*>(pv)->opened.push_back(name);
    return host_file_callbacks::Open(name, oflag, mode, err, pv);
}
// Only makes up a name and creates nothing. The name lies in the test's folder, so TearDown clears
// away whatever the library leaves there.
BOOL FciTestTempFile(char* buffer, int size, void* pv)
{
    auto* record = static_cast<FciRecord*>(pv);
    std::snprintf(buffer, size, "%s/tmp%d", record->dir.c_str(), record->tempCount++);
    return TRUE;
}
int FciTestPlaced(PCCAB, char* name, LONG, BOOL, void* pv)
{
    static_cast<FciRecord*>(pv)->placed.push_back(name);
    return 0;
}
// Gives each source the same date and time, whatever the real file says, so that gcab's listing
// can be compared as fixed text. The year counts from 1980 (44 is 2024) and seconds are kept in
// steps of two (10 is 20 seconds).
INT_PTR FciTestOpenInfo(char* name, USHORT* date, USHORT* time, USHORT* attributes, int* err, void* pv)
{
    *date = (44 << 9) | (3 << 5) | 7;  // 2024-03-07
    *time = (13 << 11) | (45 << 5) | 10;  // 13:45:20
    *attributes = 0;
    return FciTestOpen(name, _O_RDONLY, 0, err, pv);
}

class FciTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel runs apart; a folder left by an earlier process with the
        // same id is emptied first.
        record_.dir = fs::path(::testing::TempDir()) / ("fci_" + std::to_string(::getpid()));
        fs::remove_all(record_.dir);
        fs::create_directories(record_.dir);
        CCAB parameters{};
        // Both limits are at their largest, so size never splits a cabinet or folder here; only
        // the explicit flush calls do.
        parameters.cb = 0xFFFFFFFF;
        parameters.cbFolderThresh = 0xFFFFFFFF;
        // The first cabinet is number 1, so the one after it is named next2.cab by FciNextCabinet.
        parameters.iCab = 1;
        std::snprintf(parameters.szCabPath, sizeof parameters.szCabPath, "%s/", record_.dir.c_str());
        std::snprintf(parameters.szCab, sizeof parameters.szCab, "out.cab");
        hfci_ = FCICreate(&erf_, FciTestPlaced, host_file_callbacks::Alloc, host_file_callbacks::Free, FciTestOpen, host_file_callbacks::Read, host_file_callbacks::Write,
                          host_file_callbacks::Close, host_file_callbacks::Seek, host_file_callbacks::Delete, FciTestTempFile, &parameters, &record_);
        ASSERT_NE(hfci_, nullptr);
    }
    void TearDown() override
    {
        // Null when a test has already destroyed the context itself.
        if (hfci_) FCIDestroy(hfci_);
        fs::remove_all(record_.dir);
    }
    std::string Source(const std::string& name, const std::string& bytes)
    {
        const fs::path path = record_.dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    // Takes the strings by value because FCIAddFile wants writable char pointers; the copies live
    // until the call returns.
    BOOL Add(std::string source, std::string name, TCOMP type)
    {
        return FCIAddFile(hfci_, source.data(), name.data(), FALSE, nullptr, nullptr, FciTestOpenInfo, type);
    }
    // Returns what the command prints to standard output. The exit status is dropped, so a failing
    // command shows up only as output or files that don't match.
    std::string Run(const std::string& command)
    {
        std::string out;
        FILE* pipe = ::popen(("cd '" + record_.dir.string() + "' && TZ=UTC " + command).c_str(), "r");
        char buffer[256];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        if (pipe) ::pclose(pipe);
        return out;
    }
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    FciRecord record_;
    ERF erf_{};
    HFCI hfci_ = nullptr;
};

TEST_F(FciTest, WritesACabinetThatGcabListsAndRestores)
{
    const std::string big(200000, 'x');
    ASSERT_TRUE(Add(Source("a.txt", "alpha\n"), "a.txt", tcompTYPE_MSZIP));
    // The backslash separates folders in the stored name; gcab restores the file as sub/b.bin.
    ASSERT_TRUE(Add(Source("b.bin", big), "sub\\b.bin", tcompTYPE_MSZIP));
    ASSERT_TRUE(FCIFlushCabinet(hfci_, FALSE, nullptr, nullptr)) << erf_.erfOper;

    EXPECT_EQ(record_.placed, (std::vector<std::string>{"a.txt", "sub\\b.bin"}));
    EXPECT_EQ(Run("gcab -l out.cab"), "a.txt 6 2024-03-07 13:45:20 0x0\n"
                                       "sub\\b.bin 200000 2024-03-07 13:45:20 0x0\n");
    fs::create_directories(record_.dir / "x");
    Run("gcab -x -C x out.cab");
    EXPECT_EQ(Read(record_.dir / "x" / "a.txt"), "alpha\n");
    EXPECT_EQ(Read(record_.dir / "x" / "sub" / "b.bin"), big);
    EXPECT_FALSE(fs::exists(record_.dir / "tmp0"));  // the temporary file is gone
    EXPECT_LT(fs::file_size(record_.dir / "out.cab"), 20000u);  // MSZIP did compress
}

// A source is taken as it was when added: changed or deleted later, the cabinet still holds the added bytes. The
// bytes wait in a private folder of the temporary folder, which is gone once the context is destroyed.
TEST_F(FciTest, AddedSourcesAreSpooledUntilFlushAndTheSpoolIsRemoved)
{
    const fs::path tmp = record_.dir / "tmp";
    fs::create_directories(tmp);
    const char* previous = std::getenv("TMPDIR");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    auto spoolEntries = [&] {
        size_t count = 0;
        // Counts regular files at any depth, so the private folder itself adds nothing to the
        // count.
        for (const auto& entry : fs::recursive_directory_iterator(tmp)) count += entry.is_regular_file() ? 1 : 0;
        return count;
    };
    const std::string source = Source("c.txt", "as added\n");
    ASSERT_TRUE(Add(source, "c.txt", tcompTYPE_MSZIP));
    ASSERT_TRUE(Add(Source("d.txt", std::string(70000, 'd')), "d.txt", tcompTYPE_MSZIP));
    EXPECT_EQ(spoolEntries(), 2u);
    std::ofstream(source, std::ios::binary) << "changed afterwards";
    fs::remove(record_.dir / "d.txt");
    // The result is checked only after TMPDIR is restored, since a failing ASSERT leaves the test
    // at once.
    const BOOL flushed = FCIFlushCabinet(hfci_, FALSE, nullptr, nullptr);
    EXPECT_EQ(spoolEntries(), 0u);  // the flushed files and the packed cabinet are not kept
    FCIDestroy(hfci_);
    // Keeps TearDown from destroying the context a second time.
    hfci_ = nullptr;
    const bool spoolLeft = !fs::is_empty(tmp);
    if (previous) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
    ASSERT_TRUE(flushed) << erf_.erfOper;
    EXPECT_FALSE(spoolLeft);
    fs::create_directories(record_.dir / "x");
    Run("gcab -x -C x out.cab");
    EXPECT_EQ(Read(record_.dir / "x" / "c.txt"), "as added\n");
    EXPECT_EQ(Read(record_.dir / "x" / "d.txt"), std::string(70000, 'd'));
}

TEST_F(FciTest, LzxAndQuantumAreRefusedAndAddNothing)
{
    const std::string source = Source("a.txt", "alpha");
    for (TCOMP type : {TCOMP(tcompTYPE_LZX), TCOMP(tcompTYPE_QUANTUM), TCOMP(7)}) {
        erf_ = {};
        EXPECT_FALSE(Add(source, "a.txt", type)) << type;
        EXPECT_EQ(erf_.erfOper, FCIERR_BAD_COMPR_TYPE) << type;
        EXPECT_TRUE(erf_.fError);
    }
    // With nothing added, a flush succeeds and creates no cabinet.
    EXPECT_TRUE(FCIFlushCabinet(hfci_, FALSE, nullptr, nullptr));
    EXPECT_FALSE(fs::exists(record_.dir / "out.cab"));
    EXPECT_TRUE(record_.placed.empty());
}

TEST_F(FciTest, MissingSourceAndUnwritableCabinetFailWithTheirError)
{
    EXPECT_FALSE(Add((record_.dir / "none").string(), "none", tcompTYPE_NONE));
    EXPECT_EQ(erf_.erfOper, FCIERR_OPEN_SRC);

    ASSERT_TRUE(Add(Source("a.txt", "alpha"), "a.txt", tcompTYPE_NONE));
    // A directory of that name can't be opened for writing, so the flush fails at the cabinet and
    // not at a source.
    fs::create_directories(record_.dir / "out.cab");  // a folder where the cabinet should go
    EXPECT_FALSE(FCIFlushCabinet(hfci_, FALSE, nullptr, nullptr));
    EXPECT_EQ(erf_.erfOper, FCIERR_CAB_FILE);
    EXPECT_FALSE(fs::exists(record_.dir / "tmp0"));
}

// Names the following cabinet from the number the library has put in iCab.
BOOL FciNextCabinet(PCCAB pccab, ULONG, void*)
{
    std::snprintf(pccab->szCab, sizeof pccab->szCab, "next%d.cab", pccab->iCab);
    return TRUE;
}

TEST_F(FciTest, FlushWithNextCabinetGoesOnInTheNamedCabinet)
{
    ASSERT_TRUE(Add(Source("a.txt", "alpha"), "a.txt", tcompTYPE_NONE));
    ASSERT_TRUE(FCIFlushCabinet(hfci_, TRUE, FciNextCabinet, nullptr));
    ASSERT_TRUE(Add(Source("b.txt", "beta"), "b.txt", tcompTYPE_MSZIP));
    // b.txt has already opened an MSZIP folder, so a stored file can't join it. The refusal leaves
    // the folder usable: both flushes below succeed and next2.cab lists b.txt alone.
    EXPECT_FALSE(Add(Source("c.txt", "gamma"), "c.txt", tcompTYPE_NONE));  // one folder, one compression
    EXPECT_EQ(erf_.erfOper, FCIERR_BAD_COMPR_TYPE);
    ASSERT_TRUE(FCIFlushFolder(hfci_, nullptr, nullptr));
    ASSERT_TRUE(FCIFlushCabinet(hfci_, FALSE, nullptr, nullptr));
    EXPECT_EQ(Run("gcab -t out.cab"), "a.txt\n");
    EXPECT_EQ(Run("gcab -t next2.cab"), "b.txt\n");
}

TEST(Fci, CreateNeedsEveryCallback)
{
    ERF erf{};
    CCAB parameters{};
    // The temporary-name callback is the null one here, and it is reported as an allocation
    // failure.
    EXPECT_EQ(FCICreate(&erf, FciTestPlaced, host_file_callbacks::Alloc, host_file_callbacks::Free, FciTestOpen, host_file_callbacks::Read, host_file_callbacks::Write,
                        host_file_callbacks::Close, host_file_callbacks::Seek, host_file_callbacks::Delete, nullptr, &parameters, nullptr),
              nullptr);
    EXPECT_EQ(erf.erfOper, FCIERR_ALLOC_FAIL);
}

}  // namespace
