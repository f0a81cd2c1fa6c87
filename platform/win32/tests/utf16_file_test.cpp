// UTF-16LE and UTF-8 at the byte boundary, and whole UTF-16 files on disk.
#include "platform/win32/utf16_file.h"

#include "platform/win32/winerror.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Built byte by byte because the expected data contains zeros, at which a string made from a plain
// literal would end. Values above 127 are narrowed to char.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

TEST(Utf16Bytes, EncodesAndDecodesBmpAndSurrogatePairs) {
    const std::wstring text = L"A\u00e4\u20ac\U0001F600z";
    const std::string bytes = win32::ToUtf16LeBytes(text);
    // Low byte first. U+1F600 becomes a pair: minus 0x10000 it is 0xF600, whose upper ten bits
    // 0x3D give D83D and lower ten bits 0x200 give DE00.
    EXPECT_EQ(bytes, Bytes({0x41, 0, 0xE4, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, 0x7A, 0}));
    // Starts as true, so the check below proves that a clean conversion writes false. The tests of
    // bad input start from false for the same reason.
    bool invalid = true;
    EXPECT_EQ(win32::FromUtf16LeBytes(bytes.data(), bytes.size(), &invalid), text);
    EXPECT_FALSE(invalid);
    // Counts UTF-16 units, not characters: four characters of one unit each and one pair make 6.
    EXPECT_EQ(win32::Utf16Length(text), 6u);
}

TEST(Utf16Bytes, InvalidInputBecomesReplacementAndIsReported) {
    struct Case {
        std::string bytes;
        std::wstring text;
    };
    const Case cases[] = {
        {Bytes({0x3D, 0xD8, 0x41, 0x00}), L"\uFFFDA"},        // high surrogate, then no low one
        {Bytes({0x00, 0xDE, 0x41, 0x00}), L"\uFFFDA"},        // low surrogate alone
        {Bytes({0x41, 0x00, 0x3D, 0xD8}), L"A\uFFFD"},        // high surrogate at the end
        {Bytes({0x41, 0x00, 0x42}), L"A\uFFFD"},              // odd trailing byte
    };
    for (const auto& c : cases) {
        bool invalid = false;
        EXPECT_EQ(win32::FromUtf16LeBytes(c.bytes.data(), c.bytes.size(), &invalid), c.text);
        EXPECT_TRUE(invalid);
    }
    bool invalid = false;
    // A wchar_t of four bytes can hold values that UTF-16 cannot: a lone surrogate and a number
    // above U+10FFFF. Each becomes U+FFFD, stored as FD FF, and the "x" between them survives.
    const std::wstring unpaired{static_cast<wchar_t>(0xD800), L'x', static_cast<wchar_t>(0x110000)};
    EXPECT_EQ(win32::ToUtf16LeBytes(unpaired, &invalid), Bytes({0xFD, 0xFF, 0x78, 0x00, 0xFD, 0xFF}));
    EXPECT_TRUE(invalid);
}

TEST(Utf8, RoundTripsEveryEncodedLength) {
    // One plain letter and values at or near the edges of each length: one byte, two, three at
    // U+0800 and U+FFFF, four at U+10000 and U+10FFFF.
    const std::wstring text = L"a\u00df\u0800\uFFFF\U00010000\U0010FFFF";
    bool invalid = true;
    const std::string bytes = win32::ToUtf8(text, &invalid);
    EXPECT_FALSE(invalid);
    EXPECT_EQ(bytes, "a\xC3\x9F\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
    EXPECT_EQ(win32::FromUtf8(bytes, &invalid), text);
    EXPECT_FALSE(invalid);
}

TEST(Utf8, PlainRunsKeepTheirPlaceAroundOtherCharacters) {
    struct Case {
        std::wstring text;
        std::string bytes;
    };
    // Plain ASCII stretches stand before, between and after wider characters, so a converter that
    // copies them in runs must not lose or move any. The last row has U+007F, the last one-byte
    // value, and U+0080, the first that takes two.
    const Case cases[] = {
        {L"", ""},
        {L"C:\\Program Files (x86)\\Bench\\P0\\d9\\f3806.txt", "C:\\Program Files (x86)\\Bench\\P0\\d9\\f3806.txt"},
        {L"\u00e9", "\xC3\xA9"},
        {L"caf\u00e9 au lait", "caf\xC3\xA9 au lait"},
        {L"\u00e9t\u00e9", "\xC3\xA9t\xC3\xA9"},
        {L"\U0001F600 a long plain run after the wide one", "\xF0\x9F\x98\x80 a long plain run after the wide one"},
        {L"x\u4e2d\u6587y\u007fz\u0080", "x\xE4\xB8\xAD\xE6\x96\x87y\x7Fz\xC2\x80"},
    };
    for (const auto& c : cases) {
        bool invalid = true;
        EXPECT_EQ(win32::ToUtf8(c.text, &invalid), c.bytes) << c.bytes;
        EXPECT_FALSE(invalid);
    }
    bool invalid = false;
    const std::wstring unpaired{L'a', L'b', static_cast<wchar_t>(0xD800), L'c', L'd'};
    // The literal is split because a hex escape takes every hex digit that follows, and "c" and
    // "d" would be read as part of it.
    EXPECT_EQ(win32::ToUtf8(unpaired, &invalid), "ab\xEF\xBF\xBD" "cd");
    EXPECT_TRUE(invalid);
}

TEST(Utf8, IllFormedSequencesAreReplacedOnePerMaximalPart) {
    struct Case {
        const char* bytes;
        std::wstring text;
    };
    // A prefix that could still have become valid is replaced once, as with E2 82. A byte that
    // cannot follow its lead ends the part at once: 80 is not allowed after E0, so E0 and both 80
    // bytes each give a replacement, three in all.
    const Case cases[] = {
        {"\x80z", L"\uFFFDz"},                 // stray continuation byte
        {"\xC0\xAFz", L"\uFFFD\uFFFDz"},       // overlong lead byte
        {"\xE0\x80\x80", L"\uFFFD\uFFFD\uFFFD"},  // overlong three-byte form
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82z", L"\uFFFDz"},             // truncated sequence: one replacement
        {"\xF0\x9F\x98", L"\uFFFD"},           // truncated at the end
        {"\xFFz", L"\uFFFDz"},
    };
    for (const auto& c : cases) {
        bool invalid = false;
        EXPECT_EQ(win32::FromUtf8(c.bytes, &invalid), c.text) << c.bytes;
        EXPECT_TRUE(invalid);
    }
    bool invalid = false;
    // The other direction: a lone low surrogate cannot be encoded, so the three bytes of U+FFFD
    // are written instead.
    EXPECT_EQ(win32::ToUtf8(std::wstring(1, static_cast<wchar_t>(0xDC00)), &invalid), "\xEF\xBF\xBD");
    EXPECT_TRUE(invalid);
}

// Gives each test an empty directory of its own, which also lets a test count the entries to find
// leftover temporary files.
class Utf16Files : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into this array, so it has to be writable and not a
        // pointer to a literal.
        char pattern[] = "/tmp/utf16_file_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const char* name) const { return (dir / name).string(); }
    // Reads raw bytes in binary mode, independent of the reader under test. The stream iterator
    // skips neither white space nor zeros.
    std::string Contents(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void Put(const std::string& path, const std::string& bytes) const {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    fs::path dir;
};

TEST_F(Utf16Files, WritesMarkAndReadsBack) {
    const std::string path = Path("spec.ini");
    const std::wstring text = L"[Settings]\r\nName=\u00c4rger \U0001F600\r\n";
    ASSERT_EQ(win32::WriteUtf16File(path, text, true), static_cast<DWORD>(ERROR_SUCCESS));
    const std::string bytes = Contents(path);
    EXPECT_EQ(bytes.substr(0, 6), Bytes({0xFF, 0xFE, '[', 0, 'S', 0}));
    // Two bytes for the mark, then two for each UTF-16 unit; the emoji counts as two units.
    EXPECT_EQ(bytes.size(), 2 + 2 * win32::Utf16Length(text));
    DWORD error = 1;
    bool invalid = true;
    EXPECT_EQ(win32::ReadUtf16File(path, &error, &invalid), text);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(invalid);

    // Without a mark the file holds only the text, and the reader takes it as little endian.
    ASSERT_EQ(win32::WriteUtf16File(path, L"ab", false), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Contents(path), Bytes({'a', 0, 'b', 0}));
    EXPECT_EQ(win32::ReadUtf16File(path), L"ab");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no leftovers
}

TEST_F(Utf16Files, WritingThroughALinkKeepsTheLink) {
    const std::string target = Path("target.ini");
    const std::string link = Path("link.ini");
    ASSERT_EQ(win32::WriteUtf16File(target, L"old", true), static_cast<DWORD>(ERROR_SUCCESS));
    fs::create_symlink(target, link);
    // The new text must land in the target. Simply renaming a finished file over the given path
    // would put a regular file where the link was.
    ASSERT_EQ(win32::WriteUtf16File(link, L"new", true), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(win32::ReadUtf16File(target), L"new");
}

TEST_F(Utf16Files, ReadsBigEndianMarkAndReportsBadContent) {
    const std::string path = Path("be.txt");
    // The mark FE FF switches the reader to high byte first, for the letter and for both halves of
    // the pair D83D DE00.
    Put(path, Bytes({0xFE, 0xFF, 0x00, 'h', 0xD8, 0x3D, 0xDE, 0x00}));
    EXPECT_EQ(win32::ReadUtf16File(path), L"h\U0001F600");

    // Two faults in one file: DC00 is a low surrogate without a partner, and the final "y" is half
    // a unit. Each gives one replacement, and the read still succeeds.
    Put(path, Bytes({0xFF, 0xFE, 'x', 0, 0x00, 0xDC, 'y'}));
    bool invalid = false;
    EXPECT_EQ(win32::ReadUtf16File(path, nullptr, &invalid), L"x\uFFFD\uFFFD");
    EXPECT_TRUE(invalid);

    Put(path, "");
    // An empty file is a success with empty text, which differs from the nullopt of a failed read.
    EXPECT_EQ(win32::ReadUtf16File(path), L"");
}

TEST_F(Utf16Files, FailuresCarryWindowsErrorsAndKeepTheOldFile) {
    DWORD error = 0;
    EXPECT_EQ(win32::ReadUtf16File(Path("missing.txt"), &error), std::nullopt);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(win32::ReadUtf16File(Path("no/such/file.txt"), &error), std::nullopt);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // A directory can be opened on the host but not read as a file; it is reported as access
    // denied, as Windows does.
    EXPECT_EQ(win32::ReadUtf16File(dir.string(), &error), std::nullopt);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(win32::WriteUtf16File(Path("no/such/file.txt"), L"x", true), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // A write that fails half way (here: the file size limit) leaves the old file whole and no
    // temporary file behind.
    const std::string path = Path("kept.txt");
    ASSERT_EQ(win32::WriteUtf16File(path, L"old", true), static_cast<DWORD>(ERROR_SUCCESS));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the limit raises SIGXFSZ, which would end the process by default. When it is
    // ignored, the write returns an error that the code can handle.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The new text needs 2 + 2 * 100 = 202 bytes, far above 16, so the write breaks off part way.
    // Only the soft limit is lowered, which lets the process raise it again.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const DWORD result = win32::WriteUtf16File(path, std::wstring(100, L'n'), true);
    // The limit is lifted before any expectation runs, so output from the test itself is not cut
    // off.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(result, static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(win32::ReadUtf16File(path), L"old");
    // One entry, the kept file: the temporary one must be removed on failure too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
