// Names outside ASCII through the compressor and back: the cabinet carries them in UTF-8 with the flag that says
// so, gcab reads them, and extraction restores every file under its name, or fails and says so for a name it
// must not or cannot write.
#include "app/CabCompressor.h"
#include "app/CabDecompressor.h"
#include "platform/win32/code_page.h"
#include "platform/win32/winerror.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;

std::string ExtractedBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CabNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* sub : {"in", "out", "tmp"})
            fs::create_directories(folder_.Path() / sub);
        std::ofstream(folder_.Path() / "in" / "source", std::ios::binary) << "payload";
    }
    void TearDown() override { win32::SetAnsiCodePage(1252); }

    // A cabinet of one file named `name` (in the ANSI code page), or after `source` (a wide file name in "in").
    void Compress(const char* name, const std::wstring& source = L"source")
    {
        if (source != L"source")
            fs::copy_file(folder_.Path() / "in" / "source",
                          folder_.Path() / "in" / win32::WideToMultiByte(CP_UTF8, source));
        CabCompressor compressor;
        ASSERT_TRUE(compressor.SetCabinetFolder(folder_.WindowsPath("").c_str()));
        ASSERT_TRUE(compressor.SetTempFolder(folder_.WindowsPath("tmp").c_str()));
        ASSERT_TRUE(compressor.Create());
        ASSERT_TRUE(compressor.AddFile((folder_.WindowsPath("in") + L"\\" + source).c_str(), name, false,
                                       tcompTYPE_MSZIP));
        ASSERT_TRUE(compressor.FlushCabinet());
        ASSERT_TRUE(compressor.Destroy());
    }
    // Each file's name and attributes as gcab lists them, in the cabinet's order or sorted.
    std::string Listed(const char* cabinet = "m1.cab", bool sorted = false)
    {
        return kovo_testing::RunTool("TZ=UTC gcab -l " + kovo_testing::ShellQuote((folder_.Path() / cabinet).string()) +
                                     " | cut -d' ' -f1,5" + (sorted ? " | LC_ALL=C sort" : ""));
    }
    std::vector<std::string> Out()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder_.Path() / "out"))
            names.push_back(fs::relative(entry.path(), folder_.Path() / "out").string());
        std::sort(names.begin(), names.end());
        return names;
    }

    kovo_testing::ScratchFolder folder_{"cabnames"};
};

TEST_F(CabNames, NamesOfTheAnsiCodePageComeBackWhole)
{
    struct Case {
        const char* what;
        UINT codePage;
        const char* name;  // null: the source's name
        std::wstring source;
        std::string stored;  // in the cabinet and on the host, UTF-8
    };
    const Case cases[] = {
        {"plain", 1252, "plain.txt", L"source", "plain.txt"},
        {"named by the caller", 1252, "Gr\xfc\xdf" "e.txt", L"source", "Grüße.txt"},
        {"named after the source", 1252, nullptr, L"caf\u00e9.txt", "café.txt"},
        {"Japanese machine", 932, nullptr, L"\u6587\u66f8.txt", "文書.txt"},
        {"Cyrillic machine", 1251, "\xcf\xf0\xe8\xe2\xe5\xf2.txt", L"source", "Привет.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_.Path() / "out");
        fs::create_directories(folder_.Path() / "out");
        ASSERT_TRUE(win32::SetAnsiCodePage(c.codePage));
        Compress(c.name, c.source);
        const bool ascii = std::all_of(c.stored.begin(), c.stored.end(), [](char ch) { return (ch & 0x80) == 0; });
        EXPECT_EQ(Listed(), c.stored + (ascii ? " 0x20\n" : " 0xA0\n"));
        EXPECT_TRUE(DecompressCabinet(folder_.WindowsPath("m1.cab").c_str(), folder_.WindowsPath("out").c_str()));
        EXPECT_EQ(Out(), std::vector<std::string>{c.stored});
        EXPECT_EQ(ExtractedBytes(folder_.Path() / "out" / c.stored), "payload");
    }
}

// A cabinet unpacked straight into a compressor hands each name on in its own encoding: one flagged as UTF-8 stays
// UTF-8 whatever the ANSI code page, and a name the caller maps it to is the caller's ANSI text.
TEST_F(CabNames, NamesOutsideAsciiSurvivePassingIntoACompressor)
{
    const std::vector<std::string> own{"plain.txt", "café.txt", "文書.txt", "Привет.txt"};
    fs::create_directories(folder_.Path() / "gcab");
    std::string files;
    for (const std::string& name : own) {
        std::ofstream(folder_.Path() / "gcab" / name, std::ios::binary) << "bytes of " << name;
        files += " " + kovo_testing::ShellQuote(name);
    }
    std::ofstream(folder_.Path() / "gcab" / "map-me.txt", std::ios::binary) << "bytes of map-me.txt";
    // gcab flags every name outside ASCII as UTF-8.
    ASSERT_EQ(std::system(("cd " + kovo_testing::ShellQuote((folder_.Path() / "gcab").string()) + " && gcab -cz ../g.cab" +
                           files + " map-me.txt")
                              .c_str()),
              0);
    // A listing, sorted as the tool's bytes sort, of the names with the attributes gcab shows for them.
    auto listing = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string& name : names)
            text += name + (std::all_of(name.begin(), name.end(), [](char ch) { return (ch & 0x80) == 0; })
                                ? " 0x20\n"
                                : " 0xA0\n");
        return text;
    };
    std::vector<std::string> inCabinet = own;
    inCabinet.push_back("map-me.txt");
    ASSERT_EQ(Listed("g.cab", true), listing(inCabinet));

    struct Case {
        const char* what;
        UINT codePage;
        const char* mappedTo;  // in that code page
        std::string stored;    // UTF-8
    };
    const Case cases[] = {
        {"western machine", 1252, "Gr\xfc\xdf" "e.txt", "Grüße.txt"},
        {"Japanese machine", 932, "\x83\x65\x83\x58\x83\x67.txt", "テスト.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(win32::SetAnsiCodePage(c.codePage));
        fs::remove(folder_.Path() / "passed1.cab");
        fs::remove_all(folder_.Path() / "out");
        fs::create_directories(folder_.Path() / "out");
        CabCompressor compressor;
        ASSERT_TRUE(compressor.SetCabinetFolder(folder_.WindowsPath("").c_str()));
        ASSERT_TRUE(compressor.SetTempFolder(folder_.WindowsPath("tmp").c_str()));
        ASSERT_TRUE(compressor.SetCabinetNameTemplate(L"passed%d.cab"));
        const std::map<std::string, std::string> names{{"map-me.txt", c.mappedTo}};
        CMsiDecompressor decompressor(&compressor, &names);
        ASSERT_TRUE(decompressor.IsPassingOn());
        ASSERT_TRUE(compressor.Create());
        ASSERT_TRUE(decompressor.Create());
        EXPECT_TRUE(decompressor.ExtractAll(folder_.WindowsPath("g.cab").c_str(), folder_.WindowsPath("mem").c_str()));
        decompressor.Destroy();
        ASSERT_TRUE(compressor.FlushCabinet());
        compressor.Destroy();

        std::vector<std::string> expected = own;
        expected.push_back(c.stored);
        EXPECT_EQ(Listed("passed1.cab", true), listing(expected));
        EXPECT_TRUE(DecompressCabinet(folder_.WindowsPath("passed1.cab").c_str(), folder_.WindowsPath("out").c_str()));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Out(), expected);
        for (const std::string& name : own)
            EXPECT_EQ(ExtractedBytes(folder_.Path() / "out" / name), "bytes of " + name);
        EXPECT_EQ(ExtractedBytes(folder_.Path() / "out" / c.stored), "bytes of map-me.txt");
    }
}

TEST_F(CabNames, NamesThatMustOrCannotBeWrittenFailTheExtraction)
{
    struct Case {
        const char* name;
        DWORD error;
    };
    const Case cases[] = {
        {"..\\caf\xe9.txt", ERROR_INVALID_NAME},
        {"\\caf\xe9.txt", ERROR_INVALID_NAME},
        {"C:\\caf\xe9.txt", ERROR_INVALID_NAME},
        {"d\xe9j\xe0\\..\\..\\caf\xe9.txt", ERROR_INVALID_NAME},
        {"no-such-folder\\caf\xe9.txt", ERROR_PATH_NOT_FOUND},
        {"taken\xe9", ERROR_ACCESS_DENIED},  // a folder of that name is there already
    };
    fs::create_directories(folder_.Path() / "out" / "taken\xc3\xa9");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Compress(c.name);
        CMsiDecompressor decompressor;
        ASSERT_TRUE(decompressor.Create());
        EXPECT_FALSE(decompressor.ExtractAll(folder_.WindowsPath("m1.cab").c_str(), folder_.WindowsPath("out").c_str()));
        EXPECT_EQ(decompressor.GetFirstError(), c.error);
        EXPECT_TRUE(decompressor.Destroy());
        EXPECT_FALSE(DecompressCabinet(folder_.WindowsPath("m1.cab").c_str(), folder_.WindowsPath("out").c_str()));
        EXPECT_EQ(Out(), std::vector<std::string>{"taken\xc3\xa9"});
        EXPECT_FALSE(fs::exists(folder_.Path() / "café.txt"));
        EXPECT_FALSE(fs::exists(folder_.Path().parent_path() / "café.txt"));
    }
}

}  // namespace
