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
    std::string Listed()
    {
        return kovo_testing::RunTool("TZ=UTC gcab -l " + kovo_testing::ShellQuote((folder_.Path() / "m1.cab").string()) +
                                     " | cut -d' ' -f1,5");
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
