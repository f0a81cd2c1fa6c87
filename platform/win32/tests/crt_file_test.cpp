// The wide-path C runtime file functions against real files in a fresh machine root.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/win32/crt_file.h"

namespace {

// Points SETUP_MACHINE_ROOT at a temporary folder for each test, so that C:\Data in a Windows path
// and host() on the Linux side name the same place.
class CrtFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/crt-file-XXXXXX";
        root_ = ::mkdtemp(pattern);
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        // The folder is spelled "Data", while the tests also ask for C:\DATA and c:\data, which
        // must reach it regardless of case.
        std::filesystem::create_directories(root_ / "drive_c" / "Data");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::filesystem::path host(const char* name) const { return root_ / "drive_c" / "Data" / name; }
    std::filesystem::path root_;
};

TEST_F(CrtFile, OpenWriteReadThroughWindowsPaths) {
    FILE* f = _wfopen(L"C:\\DATA\\a.txt", L"wt");
    ASSERT_NE(nullptr, f);
    std::fputs("line\n", f);
    std::fclose(f);
    std::ifstream in(host("a.txt"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ("line\n", bytes);  // no text-mode translation
    FILE* r = nullptr;
    EXPECT_EQ(0, _wfopen_s(&r, L"c:\\data\\A.TXT", L"rb"));
    ASSERT_NE(nullptr, r);
    std::fclose(r);
    // r still holds the pointer of the closed stream, so the null check that follows shows that a
    // failed open clears it.
    EXPECT_EQ(ENOENT, _wfopen_s(&r, L"C:\\Data\\missing.txt", L"rb"));
    EXPECT_EQ(nullptr, r);
    // The file exists, so EINVAL comes from the mode text: an encoding request in one call, an
    // unknown letter in the next.
    EXPECT_EQ(EINVAL, _wfopen_s(&r, L"C:\\Data\\a.txt", L"r, ccs=UTF-16LE"));
    EXPECT_EQ(EINVAL, _wfopen_s(&r, L"C:\\Data\\a.txt", L"q"));
    EXPECT_EQ(EACCES, _wfopen_s(&r, L"C:\\Data", L"rb"));
}

TEST_F(CrtFile, RemoveRenameAccessStat) {
    std::ofstream(host("a.txt")) << "12345";
    std::ofstream(host("b.txt")) << "x";
    struct _stat64 st;
    ASSERT_EQ(0, _wstat64(L"C:\\Data\\A.txt", &st));
    EXPECT_EQ(5, st.st_size);
    EXPECT_EQ(_S_IFREG, st.st_mode & _S_IFMT);
    ASSERT_EQ(0, _wstat64(L"C:\\Data", &st));
    EXPECT_EQ(_S_IFDIR, st.st_mode & _S_IFMT);
    // Mode 6 asks for reading and writing, and 0 only for existence. Mode 1 is not among the
    // runtime's access modes, so it gives EINVAL even though the file is there.
    EXPECT_EQ(0, _waccess(L"C:\\Data\\a.txt", 6));
    EXPECT_EQ(-1, _waccess(L"C:\\Data\\none.txt", 0));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, _waccess(L"C:\\Data\\a.txt", 1));
    EXPECT_EQ(EINVAL, errno);
    // Renaming onto an existing file fails and changes nothing.
    EXPECT_EQ(-1, _wrename(L"C:\\Data\\a.txt", L"C:\\Data\\b.txt"));
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ(1u, std::filesystem::file_size(host("b.txt")));
    EXPECT_EQ(0, _wrename(L"C:\\Data\\a.txt", L"C:\\Data\\c.txt"));
    EXPECT_TRUE(std::filesystem::exists(host("c.txt")));
    // The upper-case spelling removes c.txt, which is why the next call finds nothing under the
    // lower-case one.
    EXPECT_EQ(0, _wremove(L"C:\\Data\\C.TXT"));
    EXPECT_EQ(-1, _wremove(L"C:\\Data\\c.txt"));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, _wremove(L"C:\\Data"));
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ(-1, _wstat64(L"", &st));
}

}  // namespace

namespace {

TEST_F(CrtFile, StatTimes) {
    std::ofstream(host("t.txt")) << "x";
    // utimensat takes the access time first and the modification time second. The two values
    // differ, so swapped fields would fail.
    const struct timespec times[2] = {{1600000000, 0}, {1700000000, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, host("t.txt").c_str(), times, 0));
    struct _stat64 st;
    ASSERT_EQ(0, _wstat64(L"C:\\Data\\t.txt", &st));
    EXPECT_EQ(1600000000, st.st_atime);
    EXPECT_EQ(1700000000, st.st_mtime);
}

}  // namespace
