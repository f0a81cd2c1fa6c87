// Case matching of names through the per-folder tables: our own changes and changes made behind our back both
// show, and a table never lets a path past the containment check.
#include "platform/win32/copy_move.h"
#include "platform/win32/file_api.h"
#include "platform/win32/folder_names.h"
#include "platform/win32/folder_times.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <chrono>
#include <cwchar>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class FolderNamesTest : public MachineRootTest {
protected:
    void SetUp() override
    {
        MachineRootTest::SetUp();
        folder_ = root_ / "drive_c" / "Data";
        fs::create_directories(folder_);
    }
    // The host name a Windows name in C:\Data maps to, relative to the folder; empty when refused.
    std::string Mapped(const std::wstring& name) const
    {
        const std::string host = win32::ToHostPath(L"C:\\Data\\" + name);
        return host.empty() ? std::string() : fs::path(host).lexically_relative(folder_).string();
    }
    static void Create(const std::wstring& windowsPath)
    {
        HANDLE file = CreateFileW(windowsPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    // Changes made on the host are a clock tick apart from ours, as another program's would be.
    static void LaterOnTheHost() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

    fs::path folder_;
};

TEST_F(FolderNamesTest, OurChangesAndTheHostsBothShowInTheMatch)
{
    // The folder is read while it holds many names, then filled through our own calls.
    for (int i = 0; i < 300; ++i)
        std::ofstream(folder_ / ("old" + std::to_string(i) + ".txt"));
    EXPECT_EQ(Mapped(L"OLD7.TXT"), "old7.txt");
    Create(L"C:\\Data\\Report.txt");
    EXPECT_EQ(Mapped(L"REPORT.TXT"), "Report.txt");

    ASSERT_TRUE(MoveFileExW(L"C:\\Data\\report.TXT", L"C:\\Data\\Summary.Txt", 0));
    EXPECT_EQ(Mapped(L"summary.txt"), "Summary.Txt");
    EXPECT_EQ(Mapped(L"report.txt"), "report.txt");

    LaterOnTheHost();
    fs::rename(folder_ / "Summary.Txt", folder_ / "sUMMARY.txt");
    fs::remove(folder_ / "old7.txt");
    std::ofstream(folder_ / "Notes.MD");
    EXPECT_EQ(Mapped(L"Summary.txt"), "sUMMARY.txt");
    EXPECT_EQ(Mapped(L"OLD7.TXT"), "OLD7.TXT");
    EXPECT_EQ(Mapped(L"notes.md"), "Notes.MD");

    ASSERT_TRUE(DeleteFileW(L"C:\\Data\\NOTES.md"));
    EXPECT_EQ(Mapped(L"notes.md"), "notes.md");
    ASSERT_TRUE(CreateDirectoryW(L"C:\\Data\\Sub", nullptr));
    EXPECT_EQ(Mapped(L"SUB\\x.txt"), "Sub/x.txt");
    ASSERT_TRUE(RemoveDirectoryW(L"C:\\data\\sub"));
    EXPECT_EQ(Mapped(L"SUB\\x.txt"), "SUB/x.txt");
}

TEST_F(FolderNamesTest, AFolderReplacedByALinkBehindOurBackIsStillRefused)
{
    const fs::path outside = root_.parent_path() / (root_.filename().string() + "_outside");
    fs::create_directories(outside);
    fs::create_directories(folder_ / "Plugins");
    EXPECT_EQ(Mapped(L"plugins\\new.dll"), "Plugins/new.dll");  // the table of C:\Data is read

    LaterOnTheHost();
    fs::remove(folder_ / "Plugins");
    fs::create_directory_symlink(outside, folder_ / "Plugins");
    for (const wchar_t* path : {L"C:\\Data\\plugins\\new.dll", L"C:\\Data\\Plugins\\new.dll", L"C:\\DATA\\PLUGINS"}) {
        const win32::HostMapping mapping = win32::MapToHost(path);
        EXPECT_TRUE(mapping.host.empty()) << mapping.host;
        EXPECT_EQ(mapping.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    HANDLE file = CreateFileW(L"C:\\Data\\plugins\\new.dll", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(fs::exists(outside / "new.dll"));
    fs::remove_all(outside);
}

// Between our own creates in a kept folder the host changes names too: each of our creates is followed by the
// host's change a tick later, and the next call must meet the folder as the host left it, not as our table had it.
TEST_F(FolderNamesTest, AHostChangeAfterOurOwnCreateStillShows)
{
    struct Case {
        const char* what;
        const char* hostBefore;  // made on the host before the round ("" for none)
        const char* hostAdds;    // made on the host after our create ("" for none)
        const char* hostRenames; // the host renames hostBefore to this after our create ("" for none)
        const wchar_t* ourName;  // the name our next call opens
        DWORD disposition;
        DWORD lastError;         // what the call leaves, INVALID_HANDLE_VALUE when it is not ERROR_SUCCESS
        bool opens;
        const char* entryLeft;   // the one entry folding to ourName afterwards
    };
    const Case cases[] = {
        {"a name added", "", "Added.txt", "", L"ADDED.TXT", OPEN_ALWAYS, ERROR_ALREADY_EXISTS, true, "Added.txt"},
        {"a name added, made new", "", "Fresh.txt", "", L"fresh.TXT", CREATE_NEW, ERROR_FILE_EXISTS, false, "Fresh.txt"},
        {"a name renamed in case", "Keep.txt", "", "kEEP.txt", L"KEEP.TXT", OPEN_EXISTING, ERROR_SUCCESS, true, "kEEP.txt"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.hostBefore)
            std::ofstream(folder_ / c.hostBefore);
        // Two creates, so that the folder is kept open and the second goes through it and its table.
        for (int i = 0; i < 2; ++i)
            Create(L"C:\\Data\\ours" + std::to_wstring(round) + L"_" + std::to_wstring(i) + L".txt");
        LaterOnTheHost();
        if (*c.hostAdds)
            std::ofstream(folder_ / c.hostAdds);
        if (*c.hostRenames)
            fs::rename(folder_ / c.hostBefore, folder_ / c.hostRenames);
        HANDLE file = CreateFileW((L"C:\\Data\\" + std::wstring(c.ourName)).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, c.disposition, 0, nullptr);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(GetLastError(), c.lastError);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        int entries = 0;
        for (const auto& entry : fs::directory_iterator(folder_))
            entries += win32::SameNameNoCase(entry.path().filename().wstring(), c.ourName);
        EXPECT_EQ(entries, 1);
        EXPECT_TRUE(fs::exists(folder_ / c.entryLeft));
        ++round;
    }
}

// A change of ours noted long after the folder's last look must not vouch for the folder: its new times hide what the
// host changed in between.
TEST_F(FolderNamesTest, AHostChangeBeforeOurLateNotedChangeStillShows)
{
    const std::string folder = folder_.string();
    EXPECT_EQ(win32::MatchNameNoCase(folder, "none.txt"), "");  // the table is read

    LaterOnTheHost();
    std::ofstream(folder_ / "Foreign.txt");
    std::ofstream(folder_ / "ours.txt");
    win32::NoteHostNameAdded(folder + "/ours.txt");
    EXPECT_EQ(win32::MatchNameNoCase(folder, "FOREIGN.TXT"), "Foreign.txt");
    EXPECT_EQ(win32::MatchNameNoCase(folder, "OURS.TXT"), "ours.txt");

    LaterOnTheHost();
    std::ofstream(folder_ / "Other.txt");
    fs::remove(folder_ / "ours.txt");
    win32::NoteHostNameRemoved(folder + "/ours.txt");
    EXPECT_EQ(win32::MatchNameNoCase(folder, "other.TXT"), "Other.txt");
    EXPECT_EQ(win32::MatchNameNoCase(folder, "OURS.TXT"), "");
}

// A listing read just now is trusted only where the file system proves that every later change moves the folder's
// times: a name the host adds in another case right after our lookup, within the same clock tick, must show at the
// next lookup, round after round.
TEST_F(FolderNamesTest, AHostChangeRightAfterALookupShowsAtTheNext)
{
    for (int i = 0; i < 200; ++i) {
        const std::wstring name = L"FILE" + std::to_wstring(i) + L".TXT";
        const std::string hostName = "file" + std::to_string(i) + ".txt";
        ASSERT_EQ(Mapped(name), std::string(name.begin(), name.end())) << "no entry yet";
        std::ofstream(folder_ / hostName);
        ASSERT_EQ(Mapped(name), hostName) << "round " << i;
        fs::remove(folder_ / hostName);
        ASSERT_EQ(Mapped(name), std::string(name.begin(), name.end())) << "round " << i << ", removed";
    }
}

// What the proof claims, seen directly: on a device it holds for, a change right after a look at a folder's times
// always moves them; for a device other than the machine root's it claims nothing.
TEST_F(FolderNamesTest, FolderTimesMoveAfterEachLookOnlyWhereProven)
{
    struct stat st {};
    ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
    if (win32::ChangeTimesMoveAfterEachLook(st.st_dev)) {
        for (int i = 0; i < 500; ++i) {
            struct stat before {}, after {};
            ASSERT_EQ(::stat(folder_.c_str(), &before), 0);
            const fs::path entry = folder_ / ("e" + std::to_string(i));
            const int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
            ASSERT_EQ(::stat(folder_.c_str(), &after), 0);
            ASSERT_FALSE(before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec)
                << "a create right after a look left the folder's change time as it was, round " << i;
        }
    } else {
        std::cout << "this file system's change times may stay within a tick: listings follow the 50 ms rule\n";
    }
    struct stat proc {};
    ASSERT_EQ(::stat("/proc/self", &proc), 0);
    EXPECT_FALSE(win32::ChangeTimesMoveAfterEachLook(proc.st_dev)) << "no proof made for a device other than the root's";
}

// A path below a folder that is not there maps as written without looking further; once the host makes the folders,
// in other cases or as a link that leaves the machine, the next mapping meets what it made.
TEST_F(FolderNamesTest, APathBelowAMissingFolderMeetsWhatTheHostMakesNext)
{
    EXPECT_EQ(Mapped(L"Missing\\Sub\\x.txt"), "Missing/Sub/x.txt");
    fs::create_directories(folder_ / "mISSING" / "sUB");
    std::ofstream(folder_ / "mISSING" / "sUB" / "X.TXT");
    EXPECT_EQ(Mapped(L"Missing\\Sub\\x.txt"), "mISSING/sUB/X.TXT");

    EXPECT_EQ(Mapped(L"Gone\\Deeper\\y.txt"), "Gone/Deeper/y.txt");
    const fs::path outside = root_.parent_path() / (root_.filename().string() + "_elsewhere");
    fs::create_directories(outside / "Deeper");
    fs::create_directory_symlink(outside, folder_ / "gone");
    const win32::HostMapping mapping = win32::MapToHost(L"C:\\Data\\Gone\\Deeper\\y.txt");
    EXPECT_TRUE(mapping.host.empty()) << mapping.host;
    EXPECT_EQ(mapping.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    fs::remove_all(outside);
}

// A mapping that met no entry answers an attribute query without another look, with the error Windows gives for
// what is missing; whatever the host makes next, in another case, shows at the next query. The folder is kept open
// after our creates, so the short way through it is taken as well as the long one.
TEST_F(FolderNamesTest, AMissingPathAnswersAtOnceAndTheHostsNewFileShowsNext)
{
    std::ofstream(folder_ / "plain.txt");
    for (int i = 0; i < 2; ++i)
        Create(L"C:\\Data\\ours" + std::to_wstring(i) + L".txt");
    struct Case {
        const wchar_t* path;
        DWORD missing;       // the error while nothing is there
        const char* hostMakes;  // below C:\Data, folders included
    };
    const Case cases[] = {
        {L"C:\\Data\\NEW.TXT", ERROR_FILE_NOT_FOUND, "new.txt"},
        {L"C:\\Data\\Sub\\Deep\\f.txt", ERROR_PATH_NOT_FOUND, "sUB/dEEP/F.TXT"},
        {L"C:\\Data\\Sub2\\f.txt", ERROR_PATH_NOT_FOUND, "SUB2/f.txt"},
        {L"C:\\Data\\plain.txt\\f.txt", ERROR_PATH_NOT_FOUND, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + std::wcslen(c.path)));
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), c.missing);
        WIN32_FILE_ATTRIBUTE_DATA data {};
        EXPECT_FALSE(GetFileAttributesExW(c.path, GetFileExInfoStandard, &data));
        EXPECT_EQ(GetLastError(), c.missing);
        if (!*c.hostMakes)
            continue;
        const fs::path made = folder_ / c.hostMakes;
        fs::create_directories(made.parent_path());
        std::ofstream(made) << "x";
        EXPECT_NE(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(GetFileAttributesExW(c.path, GetFileExInfoStandard, &data));
        EXPECT_EQ(data.nFileSizeLow, 1u);
    }
}

// What a mapping saw of links holds for its own call only: a file the host replaces by a link to another file of the
// machine reads as a link at the next query, and as a plain file again once put back.
TEST_F(FolderNamesTest, AFileReplacedByALinkReadsAsALinkAtTheNextQuery)
{
    std::ofstream(folder_ / "target.txt") << "t";
    std::ofstream(folder_ / "entry.txt") << "e";
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(GetFileAttributesW(L"C:\\Data\\entry.txt") & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << round;
        fs::remove(folder_ / "entry.txt");
        fs::create_symlink(folder_ / "target.txt", folder_ / "entry.txt");
        EXPECT_NE(GetFileAttributesW(L"C:\\Data\\entry.txt") & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << round;
        fs::remove(folder_ / "entry.txt");
        std::ofstream(folder_ / "entry.txt") << "e";
    }
}

} // namespace
