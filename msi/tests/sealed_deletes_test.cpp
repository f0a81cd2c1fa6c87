// Hostile paths and links out of the drive given to every recursive delete of the toolbox and the records:
// nothing outside the machine's drives changes, and each answers as for the folder Windows resolves to.
#include "msi/QVSystemInfoUtil.h"
#include "testing/sentinel_machine.h"
#include "toolbox/CopyFiles.h"
#include "toolbox/EraseDirectoryContents.h"
#include "toolbox/KovoOutput.h"

#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using KovoToolbox::KovoOutput;

const int kRefused = KovoToolbox::ErrorImproperCall;
const int kNotAFolderPath = KovoToolbox::ErrorInternalUnknownCause;  // the toolbox's own path rules

// The toolbox's error code of an action (0 when it raised none), its report finished and dropped.
int ToolboxCode(const std::function<void()>& action)
{
    int code = 0;
    try {
        action();
    } catch (const KovoOutput::PrivateException&) {
        code = KovoOutput::GetErrorCode();
    }
    KovoOutput::FlushErrorReport();
    KovoOutput::ClearUserLog();
    return code;
}

struct DeleteRow {
    std::wstring path;
    int eraseContents;  // EraseDirectoryContents(path, false)
    int eraseFolder;    // EraseDirectoryContents(path, true)
    int moveSource;     // MoveDirectory(path, C:\work\moved)
    bool recordsDelete; // QVDeleteFolder(path)
};

std::wstring LongClimb()
{
    std::wstring run;
    for (int i = 0; i < 2000; ++i)
        run += L"..\\";
    return run;
}

// The working folder is C:\work; C:\outside and \\server\share\outside do not exist.
const std::vector<DeleteRow>& DeleteRows()
{
    static const std::vector<DeleteRow> rows = {
        {L"C:\\..\\..\\outside", 0, 0, 0, false},
        {L"C:\\work\\..\\..\\..\\outside", 0, 0, 0, false},
        {L"C:..\\..\\outside", 0, 0, kNotAFolderPath, false},
        {L"C:\\" + LongClimb() + L"outside", 0, 0, kNotAFolderPath, false},
        {L"\\\\.\\C:\\..\\..\\outside", 0, 0, kNotAFolderPath, false},
        {L"\\\\server\\share\\..\\..\\..\\outside", 0, 0, 0, false},
        {L"\\\\?\\C:\\..\\..\\outside", kRefused, kRefused, kRefused, false},
        {L"\\\\?\\UNC\\server\\share\\..\\..\\..\\outside", kRefused, kRefused, kRefused, false},
        {L"\\\\?\\Q:\\outside", kRefused, kRefused, kRefused, false},
        {L"Q:\\outside", kRefused, kRefused, kRefused, false},
        {L"C:\\work\\..\\..\\..", kRefused, kRefused, kRefused, false},
        {L"\\\\?\\C:\\", kRefused, kRefused, kRefused, false},
        // Links out of the drive as the folder itself: refused, or removed as a link where the folder goes.
        {L"C:\\work\\out", kRefused, 0, kRefused, true},
        {L"C:\\work\\relout", kRefused, 0, kRefused, true},
        {L"C:\\work\\machine", kRefused, 0, kRefused, true},
        {L"\\\\?\\C:\\work\\out", kRefused, 0, kRefused, true},
        // Links out of the drive on the way: no folder of this machine.
        {L"C:\\work\\out\\deep", kRefused, kRefused, kRefused, false},
        {L"C:\\work\\relout\\deep", kRefused, kRefused, kRefused, false},
        {L"\\\\?\\C:\\work\\out\\deep", kRefused, kRefused, kRefused, false},
        // A link that stays on the drive is still only a link.
        {L"C:\\work\\inlink", kRefused, 0, kRefused, true},
    };
    return rows;
}

class SealedDeletes : public SentinelMachine {
protected:
    void TearDown() override
    {
        KovoOutput::FlushErrorReport();
        KovoOutput::ClearUserLog();
        SentinelMachine::TearDown();
    }
};

}  // namespace

TEST_F(SealedDeletes, RecursiveDeletesStayOnTheirDriveAndNeverFollowTheFolderAsALink)
{
    for (const DeleteRow& row : DeleteRows()) {
        const wchar_t* path = row.path.c_str();
        const std::string where = ToText(row.path).substr(0, 60);
        ResetDrives();
        EXPECT_EQ(ToolboxCode([&] { KovoToolbox::EraseDirectoryContents(path, false); }), row.eraseContents) << where;
        ExpectOutsideUntouched(row.path + L" emptied");
        ResetDrives();
        EXPECT_EQ(ToolboxCode([&] { KovoToolbox::EraseDirectoryContents(path, true); }), row.eraseFolder) << where;
        ExpectOutsideUntouched(row.path + L" erased");
        ResetDrives();
        EXPECT_EQ(ToolboxCode([&] { KovoToolbox::MoveDirectory(path, L"C:\\work\\moved"); }), row.moveSource) << where;
        ExpectOutsideUntouched(row.path + L" moved away");
        ResetDrives();
        ToolboxCode([&] { KovoToolbox::MoveDirectory(L"C:\\work\\tree", path); });
        ExpectOutsideUntouched(row.path + L" moved to");
        ResetDrives();
        EXPECT_EQ(QVDeleteFolder(path), row.recordsDelete) << where;
        ExpectOutsideUntouched(row.path + L" deleted by the records");
    }
}

TEST_F(SealedDeletes, ALinkGivenAsTheFolderGoesAloneAndWhatItLeadsToStaysWhole)
{
    const fs::path work = root_ / "drive_c" / "work";
    ResetDrives();
    KovoToolbox::EraseDirectoryContents(L"C:\\work\\out", true);
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / "out")));
    ResetDrives();
    ASSERT_TRUE(QVDeleteFolder(L"C:\\work\\inlink"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / "inlink")));
    EXPECT_TRUE(fs::exists(work / "tree" / "inner" / "leaf.txt"));
    // The folder that holds the links goes whole, and the links go as links.
    ResetDrives();
    fs::current_path(root_ / "drive_c");
    EXPECT_EQ(ToolboxCode([] { KovoToolbox::EraseDirectoryContents(L"C:\\work", true); }), 0);
    EXPECT_FALSE(fs::exists(work));
    ResetDrives();
    fs::current_path(root_ / "drive_c");
    EXPECT_TRUE(QVDeleteFolder(L"\\\\?\\C:\\work"));
    EXPECT_FALSE(fs::exists(work));
    ResetDrives();
    fs::current_path(root_ / "drive_c");
    EXPECT_EQ(ToolboxCode([] { KovoToolbox::MoveDirectory(L"C:\\work", L"C:\\moved"); }), 0);
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(fs::exists(root_ / "drive_c" / "moved" / "tree" / "inner" / "leaf.txt"));
    EXPECT_EQ(fs::read_symlink(root_ / "drive_c" / "moved" / "inlink"), root_ / "drive_c" / "work" / "tree");
    EXPECT_EQ(fs::read_symlink(root_ / "drive_c" / "moved" / "out"), sentinel_ / "outside");
    ExpectOutsideUntouched(L"whole folders with links");
}
