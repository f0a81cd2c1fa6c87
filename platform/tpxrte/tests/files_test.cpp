// Engine files: binary and text mode, sizes, path splitting, directories and replacing files.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace tpx::testing {
namespace {

// Runs the engine's file calls on real files and checks the outcome through the standard library,
// so a fault in writing cannot be hidden by the same fault in reading. The fixture gives each of
// its tests an empty directory, named after the process, and removes it afterwards. Path turns a
// short name into one the engine can open, and Contents fetches the raw bytes. Splitting a path
// needs no disk, so that test does without the fixture.
struct FilesTest : ::testing::Test {
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("tpx-files-" + std::to_string(::getpid()));
        // A run that was killed leaves its directory behind, and process numbers come round again.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Path(const char* name) { return (dir / name).string(); }
    std::string Contents(const char* name) {
        // Read without any translation, so CR LF and zero bytes compare as they lie on disk; a
        // missing file reads as an empty string.
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::filesystem::path dir;
};

TEST_F(FilesTest, BinaryWritesBytesUnchangedAndTruncates) {
    // The temporary stream closes at the end of the statement. Its 25 bytes outnumber the 5
    // written next, so a missing truncation would show as a tail.
    std::ofstream(Path("rec.txt")) << "old contents that must go";
    int f = TPX_OpenFile(Path("rec.txt").c_str(), VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_BINARY);
    ASSERT_GE(f, 0);
    // The zero byte counts: A, 0, B, CR, LF are 5 bytes. The expected string needs its length too,
    // or it would end after the A.
    EXPECT_EQ(TPX_WriteFile(f, "A\0B\r\n", 5), 5);
    EXPECT_EQ(TPX_CloseFile(f), 0);
    EXPECT_EQ(Contents("rec.txt"), std::string("A\0B\r\n", 5));
    EXPECT_EQ(TPX_CloseFile(f), -1);
    f = TPX_OpenFile(Path("rec.txt").c_str(), VAL_WRITE_ONLY, VAL_APPEND, VAL_BINARY);
    TPX_WriteFile(f, "+", 1);
    TPX_CloseFile(f);
    EXPECT_EQ(Contents("rec.txt"), std::string("A\0B\r\n+", 6));
    long size = 0;
    EXPECT_EQ(TPX_GetFileSize(Path("rec.txt").c_str(), &size), 0);
    EXPECT_EQ(size, 6);
    EXPECT_LT(TPX_GetFileSize(Path("none").c_str(), &size), 0);
}

TEST_F(FilesTest, TextModeWritesCrLfAndReadsItBackAsLf) {
    int f = TPX_OpenFile(Path("t.txt").c_str(), VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_ASCII);
    // The result counts the bytes handed in, 6, although 8 reach the disk: each LF gains a CR, the
    // lone CR stays single.
    EXPECT_EQ(TPX_WriteFile(f, "a\nb\rc\n", 6), 6);
    TPX_CloseFile(f);
    EXPECT_EQ(Contents("t.txt"), "a\r\nb\rc\r\n");
    f = TPX_OpenFile(Path("t.txt").c_str(), VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_ASCII);
    char buf[16];
    std::string got;
    int n;
    while ((n = TPX_ReadFile(f, buf, 2)) > 0) got.append(buf, static_cast<size_t>(n));   // CR LF split across reads
    TPX_CloseFile(f);
    EXPECT_EQ(got, "a\nb\rc\n");
}

TEST_F(FilesTest, OpeningFailsCleanly) {
    EXPECT_EQ(TPX_OpenFile(Path("missing/x").c_str(), VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_BINARY), -1);
    EXPECT_EQ(TPX_OpenFile(Path("none").c_str(), VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_BINARY), -1);
    EXPECT_EQ(TPX_OpenFile(Path("x").c_str(), 7, VAL_TRUNCATE, VAL_BINARY), -1);
    EXPECT_EQ(TPX_WriteFile(12345, "x", 1), -1);
    // The null buffer goes with an unknown handle, so the call has to fail before it stores
    // anything.
    EXPECT_EQ(TPX_ReadFile(12345, nullptr, 1), -1);
}

TEST(SplitPath, DriveFolderAndName) {
    struct Case {
        const char *path, *drive, *dir, *file;
    };
    // Drive, folder and name joined give the path again. The folder keeps its closing separator,
    // and a colon ends the drive even when no separator follows.
    const Case cases[] = {
        {"C:\\Daten\\fw\\image.hex", "C:", "\\Daten\\fw\\", "image.hex"},
        {"/home/user/fw.hex", "", "/home/user/", "fw.hex"},
        {"image.hex", "", "", "image.hex"},
        {"D:image.hex", "D:", "", "image.hex"},
        {"C:\\Daten\\", "C:", "\\Daten\\", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        char drive[8], dir[64], file[64];
        SplitPath(c.path, drive, dir, file);
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(file, c.file) << c.path;
    }
}

TEST_F(FilesTest, MakeDirAndDeleteAndRename) {
    EXPECT_EQ(MakeDir(Path("sub").c_str()), 0);
    // An existing folder has its own code, -9, so a caller can tell it from a missing parent, -1.
    EXPECT_EQ(MakeDir(Path("sub").c_str()), -9);
    EXPECT_EQ(MakeDir(Path("no/such/parent").c_str()), -1);
    std::ofstream(Path("tmp_file.tmp")) << "new";
    std::ofstream(Path("target.txt")) << "old";
    EXPECT_EQ(DeleteAndRename(Path("tmp_file.tmp").c_str(), Path("target.txt").c_str()), 0);
    EXPECT_EQ(Contents("target.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(Path("tmp_file.tmp")));
    // A missing source leaves the destination alone.
    EXPECT_LT(DeleteAndRename(Path("tmp_file.tmp").c_str(), Path("target.txt").c_str()), 0);
    EXPECT_EQ(Contents("target.txt"), "new");
}

}  // namespace
}  // namespace tpx::testing
