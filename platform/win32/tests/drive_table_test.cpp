// The drive table is kept between calls while its file stays the same: every change made to it between two calls
// (a letter added, removed, let change or made read-only again, the file replaced, rewritten at the same size in
// the same second or with its old times put back) is seen by the next call, and hostile paths on its letters are
// refused as before.
#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/winerror.h"
#include "testing/sentinel_machine.h"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

class DriveTable : public SentinelMachine {
protected:
    void SetUp() override
    {
        SentinelMachine::SetUp();
        inside_ = root_ / "drive_d";
        outside_ = sentinel_ / "outside";
        fs::create_directories(inside_);
        Write(inside_ / "victim.txt", "inside victim");
        // A link in each drive folder that leads out of it.
        fs::create_directory_symlink(sentinel_, inside_ / "up");
        fs::create_directory_symlink("..", outside_ / "up");
        beyond_ = BeyondTheRoot();
    }

    // What lies outside the machine root: the canaries and the outside folder, names, kinds, sizes and times.
    std::map<std::string, Entry> BeyondTheRoot() const
    {
        auto tree = OutsideTree();
        std::erase_if(tree, [](const auto& entry) { return entry.first.rfind("box/machine", 0) == 0; });
        return tree;
    }

    void WriteTable(const std::string& text) const { Write(root_ / "drives", text); }

    // Rewrites the table in place, then puts its modification time back: only its change time tells.
    void WriteTableKeepingTime(const std::string& text) const
    {
        struct stat st {};
        ASSERT_EQ(::stat((root_ / "drives").c_str(), &st), 0);
        WriteTable(text);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "drives").c_str(), times, 0), 0);
    }

    static std::wstring OnHost(const fs::path& host)
    {
        std::wstring text = L"Z:" + win32::FromUtf8(host.string());
        for (wchar_t& c : text)
            if (c == L'/')
                c = L'\\';
        return text;
    }

    fs::path inside_, outside_;
    std::map<std::string, Entry> beyond_;
};

struct TableStep {
    const char* name;
    std::function<void()> change;
    std::string d;      // D:'s folder, empty when unmapped
    bool dChangeable;   // whether the machine may change D:
    std::string e;      // E:'s folder
    bool zChangeable;   // whether the machine may change the host itself
};

}  // namespace

TEST_F(DriveTable, EveryChangeBetweenTwoCallsIsSeen)
{
    const std::string in = inside_.string(), out = outside_.string();
    // "D=<out>" and "E=<out>" have the same size, as have "D=<in>" and "E=<in>".
    const std::vector<TableStep> steps = {
        {"no table", [&] { fs::remove(root_ / "drives"); }, "", false, "", false},
        {"a letter added", [&] { WriteTable("D=" + out + "\n"); }, out, false, "", false},
        {"the owner lets it change", [&] { WriteTable("D+=" + out + "\n"); }, out, true, "", false},
        {"made read-only again", [&] { WriteTable("D=" + out + "\n"); }, out, false, "", false},
        {"another letter at the same size", [&] { WriteTable("E=" + out + "\n"); }, "", false, out, false},
        {"rewritten at once at the same size with its old times", [&] {
             // Within one tick of the file system's clock, when the host is quick: only the content differs.
             WriteTable("D=" + out + "\n");
             EXPECT_EQ(win32::DriveHostFolder(L'D'), fs::path(out));
             WriteTableKeepingTime("E=" + out + "\n");
         }, "", false, out, false},
        {"replaced by a new file", [&] {
             Write(root_ / "drives.new", "D=" + in + "\n");
             fs::rename(root_ / "drives.new", root_ / "drives");
         }, in, true, "", false},
        {"settled, then rewritten at the same size with its old times", [&] {
             // Old enough to be kept, and looked at once so that it is.
             std::this_thread::sleep_for(std::chrono::milliseconds(1100));
             EXPECT_EQ(win32::DriveHostFolder(L'D'), fs::path(in));
             WriteTableKeepingTime("E=" + in + "\n");
         }, "", false, in, false},
        {"the host let change", [&] { WriteTable("Z+=/\nD=" + out + "\n"); }, out, false, "", true},
        {"removed", [&] { fs::remove(root_ / "drives"); }, "", false, "", false},
    };
    for (const TableStep& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // Asked twice: the second answer may come from what the first kept.
        for (int call = 0; call < 2; ++call) {
            EXPECT_EQ(win32::DriveHostFolder(L'd'), fs::path(step.d));
            EXPECT_EQ(win32::DriveHostFolder(L'E'), fs::path(step.e));
            const std::string dVictim = step.d.empty() ? "" : step.d + "/victim.txt";
            EXPECT_EQ(win32::ToHostPath(L"D:\\victim.txt"), dVictim);
            EXPECT_EQ(win32::ToHostPathForChange(L"D:\\victim.txt"), step.dChangeable ? dVictim : "");
            EXPECT_EQ(win32::ToHostPathForChange(L"Z:\\tmp\\x.txt").empty(), !step.zChangeable);
            EXPECT_EQ(win32::FromHostPath(outside_ / "victim.txt"),
                      step.d == out ? L"D:\\victim.txt" : step.e == out ? L"E:\\victim.txt" : OnHost(outside_ / "victim.txt"));

            // Hostile paths on the letters: a link out of the drive, climbs past its root, a name in another case
            // with a trailing blank, a device name.
            for (const wchar_t* letter : {L"D:", L"E:"}) {
                const std::string folder = letter[0] == L'D' ? step.d : step.e;
                const std::wstring drive(letter);
                const win32::HostMapping viaLink = win32::MapToHost(drive + L"\\up\\x.txt");
                EXPECT_EQ(viaLink.host, "") << ToText(drive);
                EXPECT_EQ(viaLink.error, DWORD(folder.empty() ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED)) << ToText(drive);
                EXPECT_EQ(win32::ToHostPath(drive + L"\\..\\..\\..\\..\\victim.txt"), folder.empty() ? "" : folder + "/victim.txt");
                EXPECT_EQ(win32::ToHostPath(drive + L"\\VICTIM.TXT. "), folder.empty() ? "" : folder + "/victim.txt");
                EXPECT_EQ(win32::MapToHost(drive + L"\\nul.txt").device, win32::DosDevice::Null) << ToText(drive);
            }
        }
    }
    EXPECT_TRUE(BeyondTheRoot() == beyond_) << "a file outside the machine root changed";
}

TEST_F(DriveTable, EachMachineRootHasItsOwnTable)
{
    const fs::path other = box_ / "other";
    fs::create_directories(other / "drive_c");
    WriteTable("D=" + outside_.string() + "\n");
    Write(other / "drives", "D+=" + inside_.string() + "\n");
    for (int round = 0; round < 2; ++round) {
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        EXPECT_EQ(win32::ToHostPath(L"D:\\victim.txt"), (outside_ / "victim.txt").string());
        EXPECT_EQ(win32::ToHostPathForChange(L"D:\\victim.txt"), "");
        ::setenv("SETUP_MACHINE_ROOT", other.c_str(), 1);
        EXPECT_EQ(win32::ToHostPath(L"D:\\victim.txt"), (inside_ / "victim.txt").string());
        EXPECT_EQ(win32::ToHostPathForChange(L"D:\\victim.txt"), (inside_ / "victim.txt").string());
        EXPECT_EQ(win32::FromHostPath(other / "drive_c" / "x"), L"C:\\x");
    }
    ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
}

// One call looks at the table once: within a hold of the machine's settings a change waits for the next call, a
// machine root named anew inside it still has its own table, and the next call sees the change.
TEST_F(DriveTable, OneCallLooksOnceAndTheNextCallSeesTheChange)
{
    const std::string in = inside_.string(), out = outside_.string();
    WriteTable("D=" + out + "\n");
    const fs::path other = box_ / "other";
    fs::create_directories(other / "drive_c");
    Write(other / "drives", "D+=" + in + "\n");
    {
        const win32::MachineSettingsHold oneCall;
        EXPECT_EQ(win32::DriveHostFolder(L'D'), fs::path(out));
        WriteTable("D+=" + in + "\n");
        EXPECT_EQ(win32::DriveHostFolder(L'D'), fs::path(out)) << "one look per call";
        EXPECT_EQ(win32::ToHostPathForChange(L"D:\\victim.txt"), "") << "still read-only as first seen";
        ::setenv("SETUP_MACHINE_ROOT", other.c_str(), 1);
        EXPECT_EQ(win32::ToHostPathForChange(L"D:\\victim.txt"), (inside_ / "victim.txt").string());
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
    }
    EXPECT_EQ(win32::DriveHostFolder(L'D'), fs::path(in));
    EXPECT_EQ(win32::ToHostPathForChange(L"D:\\victim.txt"), (inside_ / "victim.txt").string());
}
