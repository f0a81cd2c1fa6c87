// DOS device names are devices in every folder and on every drive: NUL is a sink, the console and the ports are
// absent here; none of them becomes a file, and a host file named like one is never listed.
#include "platform/win32/crt_file.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"
#include "testing/sentinel_machine.h"

#include <cerrno>
#include <cstdio>
#include <set>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The answer a path must get: an open that swallows writes and reads as empty, "file not found",
// or an ordinary file.
enum class Kind { Sink, Absent, File };

struct DeviceCase {
    const wchar_t* path;  // "@" stands for the host folder outside the machine, on Z:
    Kind kind;
};

// The rows vary what must not matter to a device name: case, extensions, a blank before the
// extension, a trailing colon, the folder, even one that does not exist, and the drive, share or
// device prefix. The port numbers run from 1 to 9, so COM0 and COM10 are ordinary files.
const std::vector<DeviceCase> kDeviceCases = {
    {L"C:\\work\\NUL", Kind::Sink},
    {L"C:\\work\\nul.txt", Kind::Sink},
    {L"C:\\work\\Nul .log", Kind::Sink},
    {L"C:\\work\\NUL:", Kind::Sink},
    {L"C:\\no such folder\\NUL", Kind::Sink},
    {L"NUL", Kind::Sink},
    {L"\\\\.\\NUL", Kind::Sink},
    {L"\\\\?\\NUL", Kind::Sink},
    {L"@\\nul.tar.gz", Kind::Sink},
    {L"CON", Kind::Absent},
    {L"C:\\work\\prn.txt", Kind::Absent},
    {L"aux", Kind::Absent},
    {L"C:\\work\\COM1", Kind::Absent},
    {L"C:\\work\\com9.log", Kind::Absent},
    {L"LPT1", Kind::Absent},
    {L"C:\\work\\sub\\lpt9.txt", Kind::Absent},
    {L"\\\\.\\COM3", Kind::Absent},
    {L"\\\\server\\share\\con", Kind::Absent},
    {L"@\\COM2.txt", Kind::Absent},
    // Near misses are plain names.
    {L"C:\\work\\NULL", Kind::File},
    {L"C:\\work\\COM0", Kind::File},
    {L"C:\\work\\COM10", Kind::File},
    {L"C:\\work\\LPT", Kind::File},
    {L"C:\\work\\xnul.txt", Kind::File},
    {L"C:\\work\\CONx.txt", Kind::File},
};

class DosDevices : public SentinelMachine {
protected:
    // Turns a leading @ into the sentinel's outside folder as a Z: path with backslashes, so
    // "@\nul.tar.gz" becomes "Z:\...\outside\nul.tar.gz". Other paths come back unchanged.
    std::wstring Expand(const wchar_t* path) const
    {
        std::wstring text(path);
        if (text[0] != L'@')
            return text;
        std::wstring outside = L"Z:" + win32::FromUtf8((sentinel_ / "outside").string());
        for (wchar_t& c : outside)
            if (c == L'/')
                c = L'\\';
        // Drops only the @. The backslash after it stays as the separator.
        return outside + text.substr(1);
    }

    // Every name below the drives and the share, so that a device made into a file shows up.
    std::set<std::string> DriveNames() const
    {
        // A set makes two snapshots comparable whatever order the folders are read in. Names are
        // relative to the root, which keeps drive and share entries apart.
        std::set<std::string> names;
        for (const fs::path& top : {root_ / "drive_c", root_ / "unc"})
            for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::none); it != fs::recursive_directory_iterator(); ++it)
                names.insert(it->path().lexically_relative(root_).string());
        return names;
    }
};

TEST_F(DosDevices, EachCallGetsTheDevicesAnswerAndNoFileIsMade)
{
    // Taken before the first call and compared after the last. The File rows delete what they
    // create, so any difference comes from a name that was left behind or lost.
    const std::set<std::string> drivesBefore = DriveNames();
    for (const DeviceCase& c : kDeviceCases) {
        const std::wstring path = Expand(c.path);
        const std::string where = ToText(path);
        if (c.kind == Kind::File) {
            // CREATE_NEW fails if the name already exists, so success shows that the near miss was
            // made as a new file.
            HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE) << where << ": " << GetLastError();
            CloseHandle(file);
            EXPECT_TRUE(DeleteFileW(path.c_str())) << where;
            continue;
        }
        // The disposition must not change the answer: NUL opens under CREATE_NEW as if it were new
        // and under OPEN_EXISTING as if it were there.
        for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
            // Clears the code of an earlier call, which could otherwise pass for this one's. The
            // calls below do the same.
            SetLastError(0);
            HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
            if (c.kind == Kind::Absent) {
                EXPECT_EQ(file, INVALID_HANDLE_VALUE) << where;
                EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND)) << where;
                continue;
            }
            ASSERT_NE(file, INVALID_HANDLE_VALUE) << where << " disposition " << disposition << ": " << GetLastError();
            DWORD done = 0;
            EXPECT_TRUE(WriteFile(file, "vanish", 6, &done, nullptr)) << where;
            EXPECT_EQ(done, 6u) << where;
            char buffer[8];
            // done still holds 6 from the write, so the 0 checked next shows that the read sets
            // it, and that it succeeds at end of file without an error.
            EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr)) << where;
            EXPECT_EQ(done, 0u) << where;
            EXPECT_EQ(GetFileSize(file, nullptr), 0u) << where;
            EXPECT_TRUE(CloseHandle(file));
        }
        // Calls that are no open: NUL is no file to delete or make, the others are not there.
        const DWORD refusal = c.kind == Kind::Sink ? DWORD(ERROR_ACCESS_DENIED) : DWORD(ERROR_FILE_NOT_FOUND);
        SetLastError(0);
        EXPECT_FALSE(DeleteFileW(path.c_str())) << where;
        EXPECT_EQ(GetLastError(), refusal) << where;
        SetLastError(0);
        EXPECT_FALSE(CreateDirectoryW(path.c_str(), nullptr)) << where;
        EXPECT_EQ(GetLastError(), refusal) << where;
        SetLastError(0);
        EXPECT_FALSE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN)) << where;
        EXPECT_EQ(GetLastError(), refusal) << where;

        // The runtime reports through errno and not the last error, so that is the value to reset
        // here.
        errno = 0;
        FILE* stream = _wfopen(path.c_str(), L"wb");
        if (c.kind == Kind::Absent) {
            EXPECT_EQ(stream, nullptr) << where;
            EXPECT_EQ(errno, ENOENT) << where;
        } else {
            ASSERT_NE(stream, nullptr) << where;
            EXPECT_EQ(std::fwrite("vanish", 1, 6, stream), 6u) << where;
            EXPECT_EQ(std::fclose(stream), 0) << where;
            // Opened again, because only a new stream shows whether the six bytes were kept
            // anywhere.
            stream = _wfopen(path.c_str(), L"rb");
            ASSERT_NE(stream, nullptr) << where;
            EXPECT_EQ(std::fgetc(stream), EOF) << where;
            std::fclose(stream);
        }
    }
    // Catches a device name that was quietly created as a file although its call gave the right
    // answer.
    EXPECT_EQ(DriveNames(), drivesBefore);
    ExpectOutsideUntouched(L"device calls");
}

TEST_F(DosDevices, ALiteralPathRefusesADeviceNameAsAFile)
{
    for (const wchar_t* path : {L"\\\\?\\C:\\work\\NUL", L"\\\\?\\C:\\work\\com1.txt", L"\\\\?\\C:\\work\\CON"}) {
        SetLastError(0);
        EXPECT_EQ(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME)) << ToText(path);
    }
    EXPECT_FALSE(fs::exists(root_ / "drive_c" / "work" / "NUL"));
}

TEST_F(DosDevices, AHostFileNamedLikeADeviceIsNeverListed)
{
    const fs::path work = root_ / "drive_c" / "work" / "listed";
    fs::create_directories(work);
    // Written through the host, since the Windows calls would not create the device names. Three
    // of the eight are ordinary names and have to show up in the listing.
    for (const char* name : {"nul.txt", "COM1", "con", "aux.dat", "lpt2.log", "plain.txt", "NULL", "com10"})
        Write(work / name, "x");
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(L"C:\\work\\listed\\*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::string> listed;
    // FindFirstFileW has already filled in the first entry, so it is recorded before the next one
    // is asked for.
    do
        listed.push_back(ToText(data.cFileName));
    while (FindNextFileW(find, &data));
    FindClose(find);
    // The order ignores case: com10 comes before NULL, which a comparison by character code would
    // put first.
    EXPECT_EQ(listed, (std::vector<std::string>{".", "..", "com10", "NULL", "plain.txt"}));
    // Nor does a pattern or the exact name reach one.
    for (const wchar_t* pattern : {L"C:\\work\\listed\\nul.*", L"C:\\work\\listed\\com?", L"C:\\work\\listed\\aux.dat"}) {
        // The patterns match only device-named files on the host: "com?" fits COM1 but not com10,
        // so nothing remains to be found.
        SetLastError(0);
        EXPECT_EQ(FindFirstFileW(pattern, &data), INVALID_HANDLE_VALUE) << ToText(pattern);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND)) << ToText(pattern);
    }
}

}  // namespace
