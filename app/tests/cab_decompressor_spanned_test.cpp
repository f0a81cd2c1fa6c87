// Cabinets of a spanned set: files held whole come out, a file that begins in the previous cabinet is passed
// over, and one that goes on into the next cabinet, which a decompressor never opens, fails with
// CABINET_NOT_FOUND and leaves nothing of itself behind.
#include "app/CabDecompressor.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

// Reads the whole file unchanged, zero bytes included, which Patched needs since it edits a binary
// cabinet held in a string.
std::string ReadSpannedBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The user pointer is the vector given to EnumerateFiles. Returning true asks for the next file,
// so the listing runs to the end.
bool ListSpanned(const wchar_t* name, const FILETIME*, DWORD, void* user)
{
    static_cast<std::vector<std::wstring>*>(user)->push_back(name);
    return true;
}

class SpannedCabinet : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path in = folder_.Path() / "in";
        fs::create_directories(in);
        for (const auto& [file, bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.exe", "#!/bin/sh\n"}})
            std::ofstream(in / file, std::ios::binary) << bytes;
        // gcab stores the files in the order given here, and the expected listings rely on that
        // order.
        ASSERT_EQ(std::system(("cd " + kovo_testing::ShellQuote(in.string()) + " && gcab -c -z " +
                               kovo_testing::ShellQuote((folder_.Path() / "t.cab").string()) + " a.txt b.txt c.exe")
                                  .c_str()),
                  0);
        ASSERT_TRUE(decompressor_.Create());
    }
    // Also runs when an ASSERT in SetUp has failed, possibly before Create, so the result of
    // Destroy isn't checked.
    void TearDown() override { decompressor_.Destroy(); }

    // The cabinet with the folder numbers of the named files replaced.
    std::wstring Patched(const std::vector<std::pair<std::string, uint16_t>>& folders)
    {
        // Starts from the untouched t.cab each time, so patches from separate calls don't add up.
        std::string bytes = ReadSpannedBytes(folder_.Path() / "t.cab");
        for (const auto& [name, folder] : folders) {
            // In a cabinet the name follows the 16 fixed bytes of its file entry: size 4, offset
            // 4, folder number 2, date 2, time 2, attributes 2. Stepping back 16 from the name
            // finds the entry, and the folder number is at 8. The added zero matches the
            // terminator, so a longer name that merely begins alike isn't taken.
            const size_t entry = bytes.find(name + '\0') - 16;
            // Low byte first, as cabinets store numbers: 0xFFFE becomes FE FF. Checksums in a
            // cabinet belong to its data blocks, so this change needs no new one.
            bytes[entry + 8] = static_cast<char>(folder & 0xFF);
            bytes[entry + 9] = static_cast<char>(folder >> 8);
        }
        std::ofstream(folder_.Path() / "set.cab", std::ios::binary) << bytes;
        return folder_.WindowsPath("set.cab");
    }
    // Joins name and content and sorts, since a directory is listed in no fixed order. One
    // comparison then finds a wrong name, wrong bytes and a leftover file.
    std::vector<std::string> Extracted(const std::string& sub)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.Path() / sub))
            names.push_back(entry.path().filename().string() + "=" + ReadSpannedBytes(entry.path()));
        std::sort(names.begin(), names.end());
        return names;
    }

    kovo_testing::ScratchFolder folder_{"spanned"};
    CabDecompressor decompressor_;
};

TEST_F(SpannedCabinet, AFileGoingOnIntoTheNextCabinetFailsWithCabinetNotFound)
{
    // 0xFFFE is the folder number the format reserves for a file continued in the next cabinet.
    const std::wstring cabinet = Patched({{"c.exe", 0xFFFE}});
    std::vector<std::wstring> names;
    // Listing needs the entries and no file data, so c.exe is named like the others and the call
    // succeeds.
    EXPECT_TRUE(decompressor_.EnumerateFiles(cabinet.c_str(), ListSpanned, &names));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a.txt", L"b.txt", L"c.exe"}));

    fs::create_directories(folder_.Path() / "all");
    EXPECT_FALSE(decompressor_.ExtractAll(cabinet.c_str(), folder_.WindowsPath("all").c_str()));
    EXPECT_EQ(decompressor_.GetErrorRecord().erfOper, FDIERROR_CABINET_NOT_FOUND);
    // The files before c.exe were complete when the call failed and they stay; of c.exe not even
    // an empty file may remain.
    EXPECT_EQ(Extracted("all"), (std::vector<std::string>{"a.txt=alpha", "b.txt=beta"}));

    fs::create_directories(folder_.Path() / "one");
    // The same cabinet serves a request for a file it holds whole: the continued file is an error
    // just for a call that wants it.
    EXPECT_TRUE(decompressor_.ExtractFile(cabinet.c_str(), folder_.WindowsPath("one").c_str(), "b.txt", nullptr));
    EXPECT_EQ(Extracted("one"), (std::vector<std::string>{"b.txt=beta"}));
}

TEST_F(SpannedCabinet, AFileBegunInThePreviousCabinetIsPassedOver)
{
    // 0xFFFD is the number reserved for a file continued from the previous cabinet.
    const std::wstring cabinet = Patched({{"a.txt", 0xFFFD}});
    fs::create_directories(folder_.Path() / "all");
    EXPECT_TRUE(decompressor_.ExtractAll(cabinet.c_str(), folder_.WindowsPath("all").c_str()));
    // Right contents matter here: the data still begins with the 5 bytes of a.txt, so b.txt has to
    // be taken from offset 5 and c.exe from 9.
    EXPECT_EQ(Extracted("all"), (std::vector<std::string>{"b.txt=beta", "c.exe=#!/bin/sh\n"}));
}

}  // namespace
