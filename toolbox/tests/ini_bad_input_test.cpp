// Hostile input to the INI reader: binary files, a 10 MB line, invalid UTF-8 and UTF-16, NUL bytes.
// Each read ends with a status, leaves the folder as it was and gives a model that writes back stably.
#include <malloc.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "platform/win32/code_page.h"
#include "toolbox/IniDocument.h"
#include "toolbox/IniText.h"
#include "toolbox/tests/ini_test_support.h"

namespace {

using ini_test::WriteBytes;

class IniBadInput : public ini_test::MachineFixture {
protected:
    void SetUp() override {
        MachineFixture::SetUp();
        h_ = Ini_New(0);
        Ini_SetInputOptions(h_, 0x1F);
        Ini_SetOutputOptions(h_, -1, 0, 0x1E);
    }
    void TearDown() override {
        Ini_Dispose(h_);
        MachineFixture::TearDown();
    }
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(host())) names.insert(e.path().filename().string());
        return names;
    }
    int ReadFile(const std::string& bytes) {
        WriteBytes(host("in.ini"), bytes);
        const int status = Ini_ReadFromFile(h_, win("in.ini").c_str());
        EXPECT_EQ((std::set<std::string>{"in.ini"}), Files());  // reading writes nothing
        return status;
    }
    std::string StreamBytes(IniHandle* h) {
        FILE* f = std::tmpfile();
        EXPECT_EQ(0, Ini_WriteToStream(h, f));
        std::string bytes(static_cast<size_t>(std::ftell(f)), '\0');
        std::rewind(f);
        EXPECT_EQ(bytes.size(), std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
        return bytes;
    }
    // Written, read back and written again, the text is the same.
    void ExpectStableWrite() {
        const std::string first = StreamBytes(h_);
        IniHandle* again = Ini_New(0);
        Ini_SetInputOptions(again, 0x1F);
        Ini_SetOutputOptions(again, -1, 0, 0x1E);
        WriteBytes(host("again.ini"), first);
        ASSERT_EQ(0, Ini_ReadFromFile(again, win("again.ini").c_str()));
        EXPECT_EQ(first, StreamBytes(again));
        Ini_Dispose(again);
        std::filesystem::remove(host("again.ini"));
    }
    IniHandle* h_ = nullptr;
};

TEST_F(IniBadInput, BinaryFiles) {
    std::mt19937 random(20261214);
    const std::string alphabet("[]=;:\"' \t\r\n\0\x01\x7f\xff\xef\xbb\xbf" "aZ09\\", 23);
    for (int round = 0; round < 4; ++round) {
        std::string bytes(256 * 1024, '\0');
        for (char& c : bytes)
            c = round % 2 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
        if (bytes.compare(0, 2, "\xFF\xFE") == 0) bytes[0] = 'x';
        SCOPED_TRACE(round);
        EXPECT_EQ(0, ReadFile(bytes));
        ExpectStableWrite();
    }
}

TEST_F(IniBadInput, TenMegabyteLine) {
    const std::string value(10 * 1024 * 1024, 'x');
    ASSERT_EQ(0, ReadFile("[S]\r\nk=" + value + "\r\nnext=1"));
    char* got = nullptr;
    ASSERT_EQ(1, Ini_GetPointerToRawString(h_, "S", "k", &got));
    EXPECT_EQ(value.size(), std::strlen(got));
    EXPECT_EQ(3, Ini_LineOfItem(h_, "S", "next"));
    ASSERT_EQ(0, ReadFile("[" + value));  // one unparsed line, no end
    EXPECT_EQ(1, Ini_LineOfFirstUnparsed(h_));
    EXPECT_EQ(0, Ini_NumberOfSections(h_));
}

TEST_F(IniBadInput, InvalidUtf8IsKeptByteForByte) {
    const std::string bad = "\xC3\x28 \xC0\xAF \xFF \xED\xA0\x80 \xF4\x90\x80\x80";
    ASSERT_EQ(0, ReadFile("\xEF\xBB\xBF[Sect\xC3]\nk=" + bad + "\n"));
    char* got = nullptr;
    ASSERT_EQ(1, Ini_GetPointerToRawString(h_, "Sect\xC3", "k", &got));
    EXPECT_EQ(bad, std::string(got));
    // The document turns what the code page cannot decode into U+FFFD instead of failing.
    ASSERT_TRUE(win32::SetAnsiCodePage(65001));
    KovoToolbox::IniDocument doc(win("in.ini").c_str());
    win32::SetAnsiCodePage(1252);
    ASSERT_TRUE(doc.IsLoaded());
    EXPECT_EQ(L"Sect\uFFFD", doc.GetSections().at(0).name);
    ExpectStableWrite();
}

TEST_F(IniBadInput, Utf16Files) {
    // With a byte-order mark: refused before anything is read, even when the UTF-16 is broken.
    EXPECT_EQ(-3, ReadFile(std::string("\xFF\xFE[\0S\0]\0\n\0k\0=\0\x00\xD8", 16)));
    EXPECT_EQ(-3, ReadFile(std::string("\xFE\xFF\xD8\x00", 4)));
    EXPECT_EQ(0, Ini_NumberOfSections(h_));
    // Without one the NUL bytes end lines: a status, and nothing that looks like a section.
    EXPECT_EQ(0, ReadFile(std::string("[\0S\0]\0\r\0\n\0k\0=\0v\0", 16)));
    EXPECT_EQ(0, Ini_NumberOfSections(h_));
    EXPECT_EQ(1, Ini_LineOfFirstUnparsed(h_));
}

TEST_F(IniBadInput, NulBytesEndLines) {
    ASSERT_EQ(0, ReadFile(std::string("[S]\nkey=ab\0cd=ef\0\0x=1", 21)));
    char* got = nullptr;
    ASSERT_EQ(1, Ini_GetPointerToRawString(h_, "S", "key", &got));
    EXPECT_STREQ("ab", got);
    ASSERT_EQ(1, Ini_GetPointerToRawString(h_, "S", "cd", &got));
    EXPECT_STREQ("ef", got);
    EXPECT_EQ(3, Ini_LineOfItem(h_, "S", "cd"));
    // Two NUL bytes in a row give an empty line 4.
    EXPECT_EQ(5, Ini_LineOfItem(h_, "S", "x"));
    EXPECT_EQ(4, Ini_LineOfFirstUnparsed(h_));
}

}  // namespace

namespace {

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// Runs in a child whose address space is capped just above what it uses now, so that allocations really fail.
void WithCappedMemory(const std::function<bool()>& body) {
    // Free heap kept by earlier tests of the same process would count as room under the cap.
    ::malloc_trim(0);
    std::ifstream status("/proc/self/status");
    std::string line;
    long vmKb = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) vmKb = std::stol(line.substr(7));
    const rlim_t cap = static_cast<rlim_t>(vmKb + 64 * 1024) * 1024;
    struct rlimit limit {cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    std::_Exit(body() ? 0 : 1);
}

TEST(IniOutOfMemory, EndlessLineAndHugePut) {
    if (UnderAddressSanitizer()) GTEST_SKIP() << "the sanitizer needs more address space than the cap leaves";
    struct Endless {
        static int Deliver(void*, char* buffer, int capacity, int*, int*, int* lineNumber) {
            std::memset(buffer, 'x', static_cast<size_t>(capacity));
            buffer[capacity] = '\0';
            *lineNumber = 1;
            return 0;
        }
    };
    EXPECT_EXIT(WithCappedMemory([] {
                    IniHandle* h = Ini_New(0);
                    Ini_PutInt(h, "Kept", "k", 1);
                    const int read = Ini_ReadGeneric(h, Endless::Deliver, nullptr);
                    Ini_Dispose(h);
                    return read == -12;
                }),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(WithCappedMemory([] {
                    IniHandle* h = Ini_New(0);
                    Ini_PutInt(h, "S", "k", 1);
                    const std::string big(40u * 1024 * 1024, 'v');
                    const int put = Ini_PutString(h, "S", "k", big.c_str());  // needs a second and third copy
                    int v = 0;
                    const bool kept = Ini_GetInt(h, "S", "k", &v) == 1 && v == 1;
                    Ini_Dispose(h);
                    return put == -12 && kept;
                }),
                testing::ExitedWithCode(0), "");
}

}  // namespace
