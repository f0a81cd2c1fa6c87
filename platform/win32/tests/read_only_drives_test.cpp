// Drives outside the machine root are read-only to it: every call that would change a file or folder on Z: or on
// a letter mapped to a host folder outside the root fails with 5 and a machine-log line, reads stay; a letter
// mapped inside the root, or one its owner lets the machine change, takes the same calls.
#include "platform/win32/copy_move.h"
#include "platform/win32/crt_file.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/profile.h"
#include "platform/win32/winerror.h"
#include "testing/sentinel_machine.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One row of the table that both tests walk. `run` makes a single change in the folder it is given
// and returns whether it went through, so the same rows serve where refusal is expected and where
// success is.
struct DriveChange {
    const char* name;
    std::function<bool(const std::wstring& folder)> run;  // the folder holds victim.txt and deep\file.txt
    bool runtimeErrors = false;                           // answers with errno (EACCES) rather than the last error
};

// Opens the file and closes it at once without writing, so the only effect is what the access and
// disposition bring about by themselves. A refusal therefore has to come from CreateFileW, not
// from a later write.
bool OpenWith(const std::wstring& path, DWORD access, DWORD disposition)
{
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
    // Leaves before any other call, so the last error is still the one CreateFileW set when the
    // test reads it.
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

const std::vector<DriveChange>& DriveChanges()
{
    // Rows share file names: "create new" and "open always a new name" both use new.txt, and
    // several use up victim.txt. A caller that lets the changes through has to put the folder back
    // in order before the next row.
    static const std::vector<DriveChange> changes = {
        {"create new", [](const std::wstring& f) { return OpenWith(f + L"\\new.txt", GENERIC_WRITE, CREATE_NEW); }},
        {"replace", [](const std::wstring& f) { return OpenWith(f + L"\\victim.txt", GENERIC_WRITE, CREATE_ALWAYS); }},
        {"open for writing", [](const std::wstring& f) { return OpenWith(f + L"\\victim.txt", GENERIC_WRITE, OPEN_EXISTING); }},
        {"truncate", [](const std::wstring& f) { return OpenWith(f + L"\\victim.txt", GENERIC_WRITE, TRUNCATE_EXISTING); }},
        {"open always a new name", [](const std::wstring& f) { return OpenWith(f + L"\\new.txt", GENERIC_READ, OPEN_ALWAYS); }},
        {"open to set times", [](const std::wstring& f) { return OpenWith(f + L"\\victim.txt", FILE_WRITE_ATTRIBUTES, OPEN_EXISTING); }},
        {"delete", [](const std::wstring& f) { return DeleteFileW((f + L"\\victim.txt").c_str()) != FALSE; }},
        {"create folder", [](const std::wstring& f) { return CreateDirectoryW((f + L"\\made").c_str(), nullptr) != FALSE; }},
        {"remove folder", [](const std::wstring& f) { return RemoveDirectoryW((f + L"\\empty").c_str()) != FALSE; }},
        {"set attributes",
         [](const std::wstring& f) { return SetFileAttributesW((f + L"\\victim.txt").c_str(), FILE_ATTRIBUTE_READONLY) != FALSE; }},
        {"copy onto", [](const std::wstring& f) { return CopyFileW(L"C:\\x.txt", (f + L"\\victim.txt").c_str(), FALSE) != FALSE; }},
        {"move within", [](const std::wstring& f) {
             return MoveFileExW((f + L"\\victim.txt").c_str(), (f + L"\\moved.txt").c_str(), 0) != FALSE;
         }},
        {"move out", [](const std::wstring& f) {
             // The target is on C:, yet this changes the folder as well, because a move takes the
             // source away. MOVEFILE_COPY_ALLOWED lets a move between volumes be done as a copy
             // followed by a delete.
             return MoveFileExW((f + L"\\victim.txt").c_str(), L"C:\\moved.txt", MOVEFILE_COPY_ALLOWED) != FALSE;
         }},
        {"move in", [](const std::wstring& f) {
             return MoveFileExW(L"C:\\x.txt", (f + L"\\moved.txt").c_str(), MOVEFILE_COPY_ALLOWED) != FALSE;
         }},
        {"profile write", [](const std::wstring& f) {
             return WritePrivateProfileStringW(L"Section", L"Key", L"written", (f + L"\\victim.txt").c_str()) != FALSE;
         }},
        {"runtime open for writing", [](const std::wstring& f) {
             // Append mode opens for writing without truncating, so a successful open leaves the
             // old text in place.
             FILE* file = _wfopen((f + L"\\victim.txt").c_str(), L"ab");
             if (file)
                 std::fclose(file);
             return file != nullptr;
         }, true},
        {"runtime remove", [](const std::wstring& f) { return _wremove((f + L"\\victim.txt").c_str()) == 0; }, true},
        {"runtime rename", [](const std::wstring& f) {
             return _wrename((f + L"\\victim.txt").c_str(), (f + L"\\renamed.txt").c_str()) == 0;
         }, true},
    };
    return changes;
}

class ReadOnlyDrives : public SentinelMachine {
protected:
    // Builds on the base fixture's folders: D: gets a folder outside the root, E: one inside it
    // with the same layout. The reads in the first test also need a victim.txt in the outside
    // folder, which this method does not write itself.
    void SetUp() override
    {
        SentinelMachine::SetUp();
        fs::create_directories(sentinel_ / "outside" / "empty");
        fs::create_directories(root_ / "drive_e" / "deep");
        fs::create_directories(root_ / "drive_e" / "empty");
        std::ofstream(root_ / "drive_e" / "victim.txt") << "victim";
        // One drive a line, as letter, equals sign and host folder. The temporary stream closes at
        // the end of the statement, so the file is complete before a drive is used.
        std::ofstream(root_ / "drives") << "D=" << (sentinel_ / "outside").string() << "\nE=" << (root_ / "drive_e").string()
                                        << "\n";
        // Taken last, so the empty folder just made outside belongs to the starting state.
        before_ = OutsideTree();
    }
    // The outside folder the drives name: names, kinds, sizes and times.
    std::map<std::string, Entry> OutsideFolder() const
    {
        std::map<std::string, Entry> folder;
        // rfind from position 0 is a prefix test, so "outside" itself and what lies below it are
        // kept and other names in the tree are dropped.
        for (const auto& [name, entry] : OutsideTree())
            if (name.rfind("outside", 0) == 0)
                folder[name] = entry;
        return folder;
    }
    // The lines of the machine log from `from` on, without their time and process.
    std::vector<std::string> MachineLogLines(size_t from) const
    {
        std::ifstream in(root_ / "machine.log");
        std::vector<std::string> lines;
        std::string line;
        // Lines count from 0, so `from` is the number of lines already seen: with 3 seen, the
        // fourth line is the first one returned. A log that cannot be opened gives an empty list.
        for (size_t n = 0; std::getline(in, line); ++n)
            if (n >= from)
                lines.push_back(line.substr(line.find("] ") + 2));
        return lines;
    }
};

}  // namespace

TEST_F(ReadOnlyDrives, ChangesOutsideTheRootAreRefusedAndLogged)
{
    const std::wstring outside = win32::FromUtf8((sentinel_ / "outside").string());
    // Z: shows the host's own root, so the host path follows the letter directly, with its slashes
    // turned: /tmp/a/outside becomes Z:\tmp\a\outside.
    std::wstring onHost = L"Z:" + outside;
    for (wchar_t& c : onHost)
        if (c == L'/')
            c = L'\\';
    const auto untouched = OutsideFolder();
    // Counts the log lines consumed so far, so that a refusal is matched with lines of its own and
    // not with those of the row before.
    size_t logged = 0;
    for (const std::wstring& folder : {onHost, std::wstring(L"D:")}) {
        for (const DriveChange& change : DriveChanges()) {
            const std::string where = change.name + std::string(" on ") + win32::ToUtf8(folder);
            // Both error places are cleared before the call, otherwise the value left by the
            // previous row could pass for this one's answer.
            SetLastError(0);
            errno = 0;
            EXPECT_FALSE(change.run(folder)) << where;
            if (change.runtimeErrors)
                EXPECT_EQ(errno, EACCES) << where;
            else
                EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << where;
            const std::vector<std::string> lines = MachineLogLines(logged);
            logged += lines.size();
            // Has to stop the test here, since front() on an empty vector is undefined.
            ASSERT_FALSE(lines.empty()) << where;
            // The logged path is spelt with the drive the program used, Z: or D:, not with the
            // host folder. Just the first new line is checked; a call may log more.
            EXPECT_EQ(lines.front().rfind("change refused on a read-only host drive: " + win32::ToUtf8(folder) + "\\", 0), 0u)
                << where << ": " << lines.front();
            EXPECT_TRUE(OutsideFolder() == untouched) << where;
        }
        // Reads stay.
        EXPECT_TRUE(OpenWith(folder + L"\\victim.txt", GENERIC_READ, OPEN_EXISTING));
        // OPEN_ALWAYS on a file that exists creates nothing, so with read access it is a plain
        // read, unlike the table row that names a new file.
        EXPECT_TRUE(OpenWith(folder + L"\\victim.txt", GENERIC_READ, OPEN_ALWAYS));
        EXPECT_NE(GetFileAttributesW((folder + L"\\victim.txt").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(CopyFileW((folder + L"\\victim.txt").c_str(), L"C:\\copied.txt", FALSE));
    }
    EXPECT_TRUE(OutsideFolder() == untouched) << "the reads";
}

TEST_F(ReadOnlyDrives, ADriveInsideTheRootOrLetByItsOwnerTakesEveryChange)
{
    // Appended, so D: and E: stay. F: names the same host folder as D:, and the plus sign before
    // the equals sign is what lets the machine change it.
    std::ofstream(root_ / "drives", std::ios::app) << "F+=" << (sentinel_ / "outside").string() << "\n";
    for (const DriveChange& change : DriveChanges()) {
        for (const fs::path& host : {root_ / "drive_e", sentinel_ / "outside"}) {
            // Puts back the folder that "remove folder" deletes; where it still exists the call
            // does nothing.
            fs::create_directories(host / "empty");
            fs::remove(host / "victim.txt");  // the read-only attribute an earlier change set goes with it
            std::ofstream(host / "victim.txt") << "victim";
            // CREATE_NEW fails on an existing name, and so does a move without
            // MOVEFILE_REPLACE_EXISTING. Leftovers of earlier rows are therefore removed here, and
            // on C: for "move out".
            fs::remove(host / "new.txt");
            fs::remove(host / "moved.txt");
            fs::remove(root_ / "drive_c" / "moved.txt");
            // Written anew for each run because "move in" takes the file away from C:.
            std::ofstream(root_ / "drive_c" / "x.txt") << "[Section]\nKey=drive root file\n";
            const std::wstring folder = host == root_ / "drive_e" ? L"E:" : L"F:";
            EXPECT_TRUE(change.run(folder)) << change.name << " on " << win32::ToUtf8(folder) << ": " << GetLastError();
        }
    }
    for (const std::string& line : MachineLogLines(0))
        EXPECT_EQ(line.find("change refused"), std::string::npos) << line;
}
