// The rollback journal's records as bytes: escaped so that each stays one line, in UTF-8, the same whether a file is
// noted alone or among many; a rollback reads them back to the very paths that were noted.
#include "platform/installer/install_journal.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle_table.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string JournalBytes(const std::filesystem::path& machine)
{
    for (const auto& entry : std::filesystem::directory_iterator(machine / "drive_c" / "Config.Msi")) {
        std::ifstream in(entry.path() / "journal.txt", std::ios::binary);
        if (in)
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return {};
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(JournalRecords, NewFilesAreOneEscapedUtf8LineEachAndRollBackToTheirPaths)
{
    struct Case {
        std::wstring path;
        std::string record;
    };
    const Case cases[] = {
        {L"C:\\Plain\\a.txt", "F\tC:\\\\Plain\\\\a.txt\t\n"},
        {L"C:\\Caf\u00e9 \u65e5\u672c\\\U0001F600.txt", "F\tC:\\\\Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\\\\\xF0\x9F\x98\x80.txt\t\n"},
        {L"C:\\Plain\\tab\there", "F\tC:\\\\Plain\\\\tab\\there\t\n"},
        {L"C:\\Plain\\lines\r\nend\\", "F\tC:\\\\Plain\\\\lines\\r\\nend\\\\\t\n"},
        {L"C:\\Plain\\\u00e9", "F\tC:\\\\Plain\\\\\xC3\xA9\t\n"},
    };
    // The folders are noted first, as an install notes them, so that a rollback takes the files before them.
    std::string expected = "DC\tC:\\\\Plain\nDC\tC:\\\\Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\n";
    std::vector<std::wstring> paths;
    for (const Case& c : cases) {
        expected += c.record;
        paths.push_back(c.path);
    }
    // Noted alone and noted together, each record has the same bytes.
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "together" : "alone");
        kovo_testing::ScratchFolder folder("journal-records");
        std::filesystem::create_directories(folder.Path() / "machine" / "drive_c");
        auto journal = msi_service::InstallJournal::Begin();
        ASSERT_NE(journal, nullptr);
        ASSERT_TRUE(journal->CreateFolderPath(L"C:\\Plain"));
        ASSERT_TRUE(journal->CreateFolderPath(L"C:\\Caf\u00e9 \u65e5\u672c"));
        if (together) {
            journal->NoteNewFiles(paths);
        } else {
            for (const auto& path : paths)
                journal->NoteNewFile(path);
        }
        ASSERT_FALSE(journal->Failed());
        EXPECT_EQ(JournalBytes(folder.Path() / "machine"), expected);

        // The files Windows lets be made are made; the rollback takes them and the folders away again.
        for (const std::wstring& made : {cases[0].path, cases[1].path, cases[4].path}) {
            HANDLE file = CreateFileW(made.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE) << static_cast<const void*>(made.c_str());
            CloseHandle(file);
        }
        EXPECT_TRUE(journal->Rollback());
        for (const Case& c : cases)
            EXPECT_FALSE(Exists(c.path));
        EXPECT_FALSE(Exists(L"C:\\Plain"));
        EXPECT_FALSE(Exists(L"C:\\Caf\u00e9 \u65e5\u672c"));
    }
}

}  // namespace
