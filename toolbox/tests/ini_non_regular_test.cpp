// Files that are no regular files (a FIFO, /dev/zero, a character device) named to the INI library: the
// file readers refuse them at once as files they cannot open, the writer as files it may not write, and a stream of endless lines stops at the
// line counter's limit as a failed read instead of counting past it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "testing/non_regular_inputs.h"
#include "toolbox/IniDocument.h"
#include "toolbox/IniTextLines.h"
#include "toolbox/IniTextNarrow.h"

namespace {

using namespace std::chrono_literals;

class IniNonRegular : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ini-non-regular-XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

struct NonRegularReads {
    int narrow;
    int written;
    bool lineFileOpened;
    bool documentLoaded;
    bool documentEmpty;
};

TEST_F(IniNonRegular, FileReadersRefuseThemAsUnopenable) {
    const std::filesystem::path path = dir_ / "dorvex.ini";
    for (const auto& c : kovo_testing::kNonRegularCases) {
        SCOPED_TRACE(c.name);
        kovo_testing::MakeNonRegular(c.kind, path);
        const NonRegularReads reads = kovo_testing::FinishesWithin(1000ms, path, [&] {
            NonRegularReads r{};
            IniHandle* ini = Ini_New(1);
            r.narrow = Ini_ReadFromFile(ini, path.c_str());
            Ini_PutInt(ini, "INTERFACE", "baud", 9600);
            r.written = Ini_WriteToFile(ini, path.c_str());
            Ini_SetOutputOptions(ini, 80, ' ', 0);  // straight into the file, no temporary
            r.written = r.written == Ini_WriteToFile(ini, path.c_str()) ? r.written : 0;
            Ini_Dispose(ini);
            LineFile* lines = LineFile_New(path.c_str());
            r.lineFileOpened = lines != nullptr;
            if (lines) LineFile_Dispose(lines);
            // setup's build, as setup.ini and qvdist.id are read: a Z: path on this host.
            KovoToolbox::IniDocument document;
            r.documentLoaded = document.Load((L"Z:" + path.wstring()).c_str());
            r.documentEmpty = document.GetSections().empty();
            return r;
        });
        EXPECT_EQ(reads.narrow, INI_ERR_OPEN_FOR_READING);
        EXPECT_EQ(reads.written, INI_ERR_NOT_WRITABLE_NARROW);
        EXPECT_FALSE(std::filesystem::is_regular_file(path));
        EXPECT_FALSE(reads.lineFileOpened);
        EXPECT_FALSE(reads.documentLoaded);
        EXPECT_TRUE(reads.documentEmpty);
    }
    // The same names read as a regular file.
    std::filesystem::remove(path);
    { std::FILE* f = std::fopen(path.c_str(), "wb"); std::fputs("[Volume Id]\nVolume=1\n", f); std::fclose(f); }
    IniHandle* ini = Ini_New(1);
    EXPECT_EQ(Ini_ReadFromFile(ini, path.c_str()), 0);
    Ini_Dispose(ini);
    LineFile* lines = LineFile_New(path.c_str());
    EXPECT_NE(lines, nullptr);
    if (lines) LineFile_Dispose(lines);
    KovoToolbox::IniDocument document;
    EXPECT_TRUE(document.Load((L"Z:" + path.wstring()).c_str()));
    EXPECT_EQ(document.FindSection(L"Volume Id").FindItem(L"Volume"), L"1");
}

// /dev/zero read as a stream is one empty line per byte, without end.
TEST_F(IniNonRegular, EndlessLinesStopAtTheLineLimitAsAFailedRead) {
    FILE* zero = std::fopen("/dev/zero", "rb");
    ASSERT_NE(zero, nullptr);
    KovoToolbox::Ini::LineSplitter lines(zero, 100000);
    std::string_view line;
    int count = 0;
    while (lines.Next(line)) {
        EXPECT_TRUE(line.empty());
        ++count;
    }
    std::fclose(zero);
    EXPECT_EQ(count, 100000);
    EXPECT_EQ(lines.LineNumber(), 100000);
    EXPECT_TRUE(lines.Failed());

    // Lines of text up to the limit are whole; the limit itself is no failure.
    const std::filesystem::path text = dir_ / "three.ini";
    { std::FILE* f = std::fopen(text.c_str(), "wb"); std::fputs("a\nb\r\nc", f); std::fclose(f); }
    FILE* in = std::fopen(text.c_str(), "rb");
    KovoToolbox::Ini::LineSplitter three(in, 3);
    std::string got;
    while (three.Next(line)) got += std::string(line) + "|";
    std::fclose(in);
    EXPECT_EQ(got, "a|b|c|");
    EXPECT_FALSE(three.Failed());
}

}  // namespace
