/*
 * Updates string resources in small DLLs built for each test, then reads the files back from disk
 * to see what changed and what survived. The parameterised test runs one begin, update, end
 * sequence on both section layouts, then checks the strings, an export and the section headers.
 * The other test discards an update, reuses the finished handle, and opens files that cannot be
 * updated, checking the last error after each refusal.
 */
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/resource_update.h"
#include "platform/win32/string_tables.h"
#include "platform/win32/winerror.h"
#include "testing/msi_fixture.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Binary mode and stream buffer iterators keep whitespace and line ends, so two results compare
// byte for byte.
std::string FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Strings are stored in blocks of 16 per language: id 100 is slot 4 of block 7 (100 / 16 + 1). A
// language without that block gives "<missing>".
std::wstring ReadString(const std::wstring& path, UINT id, WORD language)
{
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(module, nullptr);
    std::wstring text = L"<missing>";
    if (HRSRC found = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language)) {
        const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
        std::vector<BYTE> block(bytes, bytes + SizeofResource(module, found));
        win32::ReadStringFromBlock(block, id % 16, text);
    }
    FreeLibrary(module);
    return text;
}

}  // namespace

// Without relocations the resource section is the file's last and is replaced in place; with them the
// linker puts .reloc after it and the update adds a new last section.
class ResourceUpdate : public ::testing::TestWithParam<bool> {};

TEST_P(ResourceUpdate, ReplacesOneBlockAndKeepsEverythingElse)
{
    kovo_testing::ScratchFolder folder("resource-update");
    // LANGUAGE 7, 1 is language id 1 * 1024 + 7 = 1031, and LANGUAGE 9, 1 is 1033.
    kovo_testing::BuildPeDll(folder.Path(), "lang.dll",
                             "LANGUAGE 7, 1\nSTRINGTABLE\nBEGIN\n 100 \"alt\"\n 101 \"bleibt\"\nEND\n"
                             "LANGUAGE 9, 1\nSTRINGTABLE\nBEGIN\n 100 \"old\"\nEND\n",
                             {"Keep"}, GetParam());
    const std::wstring path = folder.WindowsPath("lang.dll");

    // FALSE keeps the resources already there, so the 1033 block has to survive without being
    // written again.
    HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
    ASSERT_NE(update, nullptr) << GetLastError();
    // An update replaces a whole block, so the unchanged text of 101 must be supplied again or it
    // would be lost.
    std::vector<std::wstring> texts(16);
    texts[100 % 16] = L"neu – ändern";
    texts[101 % 16] = L"bleibt";
    std::vector<BYTE> block = win32::EncodeStringBlock(texts);
    ASSERT_TRUE(UpdateResourceW(update, RT_STRING, MAKEINTRESOURCEW(100 / 16 + 1), 1031, block.data(),
                                static_cast<DWORD>(block.size())));
    ASSERT_TRUE(EndUpdateResourceW(update, FALSE)) << GetLastError();

    EXPECT_EQ(ReadString(path, 100, 1031), L"neu – ändern");
    EXPECT_EQ(ReadString(path, 101, 1031), L"bleibt");
    EXPECT_EQ(ReadString(path, 100, 1033), L"old");
    // Unlike the data file load in ReadString, this maps the DLL as an image, so its headers and
    // export table must still be right.
    HMODULE image = LoadLibraryW(path.c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_NE(GetProcAddress(image, "Keep"), nullptr);
    FreeLibrary(image);
    // The rewritten file is still a PE file that the binutils read.
    EXPECT_EQ(kovo_testing::RunTool("i686-w64-mingw32-objdump -h '" + (folder.Path() / "lang.dll").string() +
                                    "' >/dev/null; echo $?"),
              "0\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, ResourceUpdate, ::testing::Bool());

TEST(ResourceUpdateErrors, DiscardLeavesTheFileAndBadInputIsRefused)
{
    kovo_testing::ScratchFolder folder("resource-discard");
    kovo_testing::BuildPeDll(folder.Path(), "d.dll", "STRINGTABLE\nBEGIN\n 1 \"one\"\nEND\n");
    const std::string before = FileBytes(folder.Path() / "d.dll");
    // TRUE asks for the existing resources to be dropped, yet discarding must still leave the file
    // byte for byte as it was.
    HANDLE update = BeginUpdateResourceW(folder.WindowsPath("d.dll").c_str(), TRUE);
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(EndUpdateResourceW(update, TRUE));
    EXPECT_EQ(FileBytes(folder.Path() / "d.dll"), before);
    // The first end call used up the handle, even though it discarded the changes.
    EXPECT_FALSE(EndUpdateResourceW(update, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    folder.Write("plain.dll", "not a program");
    EXPECT_EQ(BeginUpdateResourceW(folder.WindowsPath("plain.dll").c_str(), FALSE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    EXPECT_EQ(BeginUpdateResourceW(folder.WindowsPath("absent.dll").c_str(), FALSE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}
