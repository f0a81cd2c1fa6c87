/*
 * Builds small DLLs in a scratch folder and checks how their version data is sized, copied and
 * queried. The calls depend on each other in order: the size call gives a byte count, the read
 * call fills a buffer of that size, and the query call hands back pointers into that buffer, so
 * the buffer must outlive them. The fixture writes its files before each test. Beyond the normal
 * path, the tests use files without a version resource, buffers that are too short and damaged
 * records, and check the error codes and lengths that come back.
 */
#include "platform/win32/builtin_modules.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/version_info.h"
#include "platform/win32/winerror.h"
#include "testing/msi_fixture.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The table name 040904b0 is language 0x0409 followed by code page 0x04b0, which is 1200, so it
// agrees with the Translation pair. The numeric FILEVERSION and the FileVersion text are separate
// entries and are tested separately. The description holds characters inside and outside the
// 16-bit range, and Comments covers the empty text.
const char* const kVersionScript = R"(1 VERSIONINFO
FILEVERSION 9,1,0,262
PRODUCTVERSION 9,1,0,0
FILEFLAGSMASK 0x3f
FILEFLAGS 0
FILEOS 0x40004
FILETYPE 2
FILESUBTYPE 0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "CompanyName", "Quorvant"
      VALUE "FileVersion", "9.1.0.262"
      VALUE "FileDescription", "Grüße 日本 😀"
      VALUE "Comments", ""
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
)";

class VersionInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        kovo_testing::BuildPeDll(folder_.Path(), "versioned.dll", kVersionScript);
        // This DLL does have a resource, a string table, so looking for version data in it fails
        // on the resource type and not because resources are absent altogether.
        kovo_testing::BuildPeDll(folder_.Path(), "plain.dll", "STRINGTABLE\nBEGIN\n 1 \"one\"\nEND\n");
        folder_.Write("notes.txt", "not a program");
    }

    // The whole block of a file, read the way callers do: size first, then the block.
    std::vector<BYTE> Block(const std::wstring& file)
    {
        // Starts nonzero so that the check for 0 below proves that the size call wrote to it.
        DWORD handle = 7;
        const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
        EXPECT_NE(size, 0u) << GetLastError();
        EXPECT_EQ(handle, 0u);
        std::vector<BYTE> block(size);
        EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), handle, size, block.data())) << GetLastError();
        return block;
    }

    kovo_testing::ScratchFolder folder_{"version_info"};
};

TEST_F(VersionInfo, FixedRecordAndTranslation)
{
    std::vector<BYTE> block = Block(folder_.WindowsPath("versioned.dll"));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    // Each DWORD packs two of the four version numbers, the first in the high word: 9,1 gives
    // 0x00090001, and 0,262 gives 0x00000106 in the low half of the version.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00090001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000106u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00090001u);
    EXPECT_EQ(fixed->dwFileOS, 0x40004u);
    EXPECT_EQ(fixed->dwFileType, 2u);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation),
                               &length));
    // Four bytes make one pair of 16-bit words, language first and code page second. Length counts
    // bytes for this binary value, whereas for texts it counts characters.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);
}

TEST_F(VersionInfo, StringValuesComeBackAsWideTexts)
{
    std::vector<BYTE> block = Block(folder_.WindowsPath("versioned.dll"));
    struct Case {
        const wchar_t* query;
        const wchar_t* text;
    };
    // The second query spells its block, table and value names in a different case from the
    // script, so it passes only if names are matched without regard to case.
    const Case cases[] = {
        {L"\\StringFileInfo\\040904b0\\CompanyName", L"Quorvant"},
        {L"\\stringfileinfo\\040904B0\\FILEVERSION", L"9.1.0.262"},
        {L"\\StringFileInfo\\040904b0\\FileDescription", L"Gr\u00FC\u00DFe \u65E5\u672C \U0001F600"},
        {L"\\StringFileInfo\\040904b0\\Comments", L""},
    };
    for (const auto& c : cases) {
        wchar_t* text = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), c.query, reinterpret_cast<LPVOID*>(&text), &length)) << c.query;
        const std::wstring expected = c.text;
        EXPECT_EQ(std::wstring(text), expected) << c.query;
        // The count includes the terminating null: the 8 characters of Quorvant give 9, and the
        // empty text gives 1, not 0.
        EXPECT_EQ(length, expected.size() + 1) << c.query;
    }
    // Each text keeps its own place: the first pointer is still good after later queries.
    wchar_t* company = nullptr;
    wchar_t* version = nullptr;
    UINT length = 0;
    VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\CompanyName", reinterpret_cast<LPVOID*>(&company), &length);
    VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\FileVersion", reinterpret_cast<LPVOID*>(&version), &length);
    EXPECT_STREQ(company, L"Quorvant");
    EXPECT_STREQ(version, L"9.1.0.262");

    void* nothing = nullptr;
    // The three paths fail at different depths: a value absent from an existing table, a table for
    // another language, and a top-level block that does not exist.
    for (const wchar_t* missing : {L"\\StringFileInfo\\040904b0\\ProductName", L"\\StringFileInfo\\040704b0\\CompanyName",
                                   L"\\NoSuchBlock"})
        EXPECT_FALSE(VerQueryValueW(block.data(), missing, &nothing, &length)) << missing;
}

TEST_F(VersionInfo, FilesWithoutVersionResourceAndShortBlocks)
{
    struct Case {
        std::wstring file;
        DWORD error;
    };
    // Each file fails at a different stage: it cannot be found, it is a DLL without the resource
    // type, it is not a DLL at all, or its name is empty. The size call and the read call must
    // report the same code for it.
    const Case cases[] = {
        {folder_.WindowsPath("missing.dll"), ERROR_FILE_NOT_FOUND},
        {folder_.WindowsPath("plain.dll"), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {folder_.WindowsPath("notes.txt"), ERROR_BAD_EXE_FORMAT},
        {L"", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        DWORD handle = 0;
        // Cleared first so that the code checked next comes from this size call and not from the
        // previous case.
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(c.file.c_str(), &handle), 0u);
        EXPECT_EQ(GetLastError(), c.error) << c.file;
        BYTE block[64];
        EXPECT_FALSE(GetFileVersionInfoW(c.file.c_str(), 0, sizeof block, block));
        EXPECT_EQ(GetLastError(), c.error) << c.file;
    }
    const std::wstring versioned = folder_.WindowsPath("versioned.dll");
    BYTE tiny[16];
    EXPECT_FALSE(GetFileVersionInfoW(versioned.c_str(), 0, sizeof tiny, tiny));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // Room for the resource but none for the widened texts: the fixed record still reads, texts do not.
    const DWORD size = GetFileVersionInfoSizeW(versioned.c_str(), nullptr);
    std::vector<BYTE> block(size);
    // This undoes a size of three times the resource plus 12 bytes, then adds 8 for the marker.
    // With a resource of 600 bytes the size is 1812, (1812 - 12) / 3 is 600 again, and the result
    // is 608. If the layout of the block changes, this formula must change with it.
    const DWORD resourceAndMarker = (size - 12) / 3 + 8;
    // One byte less must fail and the exact count must succeed, which pins the limit from both
    // sides. The vector has the full size, so only the size argument limits the call.
    EXPECT_FALSE(GetFileVersionInfoW(versioned.c_str(), 0, resourceAndMarker - 1, block.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(GetFileVersionInfoW(versioned.c_str(), 0, resourceAndMarker, block.data()));
    void* value = nullptr;
    UINT length = 0;
    EXPECT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
    EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
}

// Damaged version resources: a root record whose own length is under 6 is refused (it once left the block starting
// with the marker, whose bytes a query took for a root of 22,091 bytes), and a value longer than its record is cut
// to the record.
TEST_F(VersionInfo, DamagedResourcesNeverLeadAQueryPastTheBlock)
{
    const struct {
        const char* name;
        const char* words;  // the resource's 16-bit words
        bool read;
    } cases[] = {
        {"root0.dll", "0x0000, 0x0000, 0x0041, 0x0000", false},
        {"root4.dll", "0x0004, 0x0000, 0x0000, 0x0041, 0x0000", false},
        {"root5.dll", "0x0005, 0xFFFF, 0x0000, 0x0041, 0x0000, 0x0000", false},
        {"value.dll", "0x0010, 0xFFFF, 0x0000, 0x0041, 0x0000, 0x0000, 0x0102, 0x0304", true},
    };
    for (const auto& c : cases) {
        // Resource type 16 is RT_VERSION. Giving the data as raw words lets the record lengths be
        // wrong in ways that a VERSIONINFO script could not express.
        kovo_testing::BuildPeDll(folder_.Path(), c.name, std::string("1 16\nBEGIN\n ") + c.words + "\nEND\n");
        const std::wstring file = folder_.WindowsPath(c.name);
        const DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
        // A refused root record must fail in both calls: the size call gives 0, and the read call
        // fails even with a buffer larger than the resource.
        if (!c.read) {
            EXPECT_EQ(size, 0u) << c.name;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND)) << c.name;
            BYTE block[64];
            EXPECT_FALSE(GetFileVersionInfoW(file.c_str(), 0, sizeof block, block)) << c.name;
            continue;
        }
        std::vector<BYTE> block(size);
        ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data())) << c.name;
        void* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length)) << c.name;
        // The header takes 6 bytes and the key "A" with its null takes 4, which makes 10, padded
        // to 12. The record is 16 bytes long, so 4 bytes of value remain, although the record
        // claims 0xFFFF.
        EXPECT_EQ(static_cast<BYTE*>(value) - block.data(), 12) << c.name;
        EXPECT_EQ(length, 4u) << c.name;
    }
}

TEST_F(VersionInfo, LoadedModulesAreReadByTheirFileName)
{
    // The file name is taken back from the loaded module and passed to Block, so the name that the
    // module calls report must be one that the version calls can open.
    HMODULE module = LoadLibraryW(folder_.WindowsPath("versioned.dll").c_str());
    ASSERT_NE(module, nullptr);
    wchar_t name[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(module, name, MAX_PATH), 0u);
    std::vector<BYTE> block = Block(name);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000106u);
    FreeLibrary(module);

    // The program itself has no version resource: it is looked up, never parsed as a PE file.
    ASSERT_NE(GetModuleFileNameW(nullptr, name, MAX_PATH), 0u);
    EXPECT_EQ(GetFileVersionInfoSizeW(name, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

}  // namespace
