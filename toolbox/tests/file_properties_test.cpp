/*
 * Checks the size, attribute and time helpers that take a Windows path, and the conversions
 * between bytes and megabytes. Tests put files on the fixture's C: drive, call a helper and
 * compare its result. Where a failure is expected, the call goes through Run, which returns the
 * error code together with the drained user log, and most tests compare that log whole with the
 * frame built by Report or WindowsReport. An extra, missing or reordered line therefore fails the
 * test.
 */
#include "files_fixture.h"

#include "platform/win32/file_api.h"
#include "platform/win32/handle_table.h"
#include "toolbox/FileProperties.h"

using kovo_toolbox_testing::FilesTest;
using namespace KovoToolbox;

namespace {

class FileProperties : public FilesTest {};

}  // namespace

TEST_F(FileProperties, SizesUpToTheLimitAndTheLimitWithAWarningBeyond)
{
    Write(L"C:\\data\\ten.bin", std::string(10, 'x'));
    const auto log = OpenFreshDebugLog();
    struct Case {
        ULONGLONG limit, size;
    };
    // A limit equal to the size is not exceeded, so 100 and 10 both give 10. Limits 9 and 0 are
    // returned in place of the size, which shows that zero is a real limit and does not mean
    // "unlimited".
    for (const Case& c : {Case{100, 10}, Case{10, 10}, Case{9, 9}, Case{0, 0}})
        EXPECT_EQ(GetFileSize(L"C:\\data\\ten.bin", c.limit), c.size) << c.limit;
    KovoOutput::OpenDebugLog(false);
    // The whole log is compared, so this also proves that limits 100 and 10 left no warning.
    EXPECT_EQ(FileBytes(log),
              DebugLogBytes(L"WARNING: KovoToolbox: KovoToolbox::GetFileSize returning incorrect file size because size "
                            L"exceeds specified limit. File: C:\\data\\ten.bin Size: 10, Limit: 9\r\n"
                            L"WARNING: KovoToolbox: KovoToolbox::GetFileSize returning incorrect file size because size "
                            L"exceeds specified limit. File: C:\\data\\ten.bin Size: 10, Limit: 0\r\n"));
}

TEST_F(FileProperties, SizeOfAMissingFileIsAWindowsErrorWithBothContexts)
{
    const auto outcome = Run([] { GetFileSize(L"C:\\missing.bin", 5); });
    EXPECT_EQ(outcome.code, ErrorWindowsFunction);
    // The details run from the helper's own context, with its arguments, to the Windows function
    // that failed and its code.
    EXPECT_EQ(outcome.userLog,
              WindowsReport(L"Error accessing file \"C:\\missing.bin\".", L"The system cannot find the file specified.",
                            {L"KovoToolbox: KovoToolbox::GetFileSize failed. File: C:\\missing.bin Size limit: 5",
                            L"Windows function GetFileAttributes returned an error. Error code: 2"}));
}

TEST_F(FileProperties, MegabyteConversions)
{
    struct Case {
        ULONGLONG bytes;
        bool rounding;
        ULONG megabytes;
    };
    // 1572864 bytes are exactly 1.5 MB: rounding gives 2, cutting off gives 1, and one byte less
    // rounds down to 1. The last case adds 0x7FFFF bytes, one short of half a megabyte, to the
    // largest result, so rounding still stays within 32 bits.
    for (const Case& c : {Case{1572864, true, 2}, Case{1572864, false, 1}, Case{1572863, true, 1},
                          Case{1048575, false, 0}, Case{0, true, 0}, Case{0xFFFFFFFFull << 20, false, 0xFFFFFFFFu},
                          Case{(0xFFFFFFFFull << 20) + 0x7FFFF, true, 0xFFFFFFFFu}})
        EXPECT_EQ(ConvertFileSizeBytesToMB(c.bytes, c.rounding), c.megabytes) << c.bytes << " " << c.rounding;
    EXPECT_EQ(ConvertFileSizeMBToBytes(3), 3145728u);
    // The result needs 52 bits, so the shift or product must be done in 64 bits.
    EXPECT_EQ(ConvertFileSizeMBToBytes(0xFFFFFFFFu), 0xFFFFFFFFull << 20);
}

TEST_F(FileProperties, MegabytesBeyond32BitsAreAnInternalError)
{
    // 2^32 whole megabytes are one more than a ULONG holds, so the rounding mode makes no
    // difference here.
    for (const bool rounding : {true, false}) {
        const auto outcome = Run([&] { ConvertFileSizeBytesToMB(0x100000000ull << 20, rounding); });
        EXPECT_EQ(outcome.code, ErrorInternal);
        EXPECT_EQ(outcome.userLog,
                  Report(L"*** Error: Internal error. (Error code -40)", L"",
                         {L"KovoToolbox: KovoToolbox::ConvertFileSizeBytesToMB failed. FileSizeInBytes: "
                          L"4503599627370496",
                          L"     File size exceeds ULONG_MAX (4096 terabytes)."}));
    }
    // Rounding carries the last half megabyte below the limit over it.
    EXPECT_EQ(Run([] { ConvertFileSizeBytesToMB((0xFFFFFFFFull << 20) + 0x80000, true); }).code, ErrorInternal);
}

TEST_F(FileProperties, RemovingAttributesTouchesOnlyThoseSet)
{
    Write(L"C:\\a.txt", "a");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\a.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // The read-only bit is set and the system bit is not. Removing both from read-only plus hidden
    // must leave hidden alone, without toggling the system bit on.
    RemoveFileAttributes(L"C:\\a.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
    EXPECT_EQ(Attributes(L"C:\\a.txt"), DWORD(FILE_ATTRIBUTE_HIDDEN));
    // Now writable again through the stand-in's read-only rule.
    EXPECT_TRUE(DeleteFileW(L"C:\\a.txt"));

    const auto outcome = Run([] { RemoveFileAttributes(L"C:\\gone.txt", FILE_ATTRIBUTE_READONLY); });
    EXPECT_EQ(outcome.code, ErrorWindowsFunction);
    EXPECT_EQ(outcome.userLog,
              WindowsReport(L"Error accessing file \"C:\\gone.txt\".", L"The system cannot find the file specified.",
                            {L"KovoToolbox: KovoToolbox::RemoveFileAttributes failed. File: C:\\gone.txt Attributes:1",
                            L"Windows function GetFileAttributes returned an error. Error code: 2"}));
}

TEST_F(FileProperties, FileTimesRoundTripAlsoOnAReadOnlyFile)
{
    Write(L"C:\\t.txt", "t");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\t.txt", FILE_ATTRIBUTE_READONLY));
    // Three different values, so that times stored or returned in the wrong slot would be noticed.
    const FILETIME creation{0x11111100u, 0x01D00000u}, access{0x22222200u, 0x01D10000u},
        write{0x33333300u, 0x01D20000u};
    // Passing a path selects the toolbox function; the Windows function of the same name takes a
    // handle.
    SetFileTime(L"C:\\t.txt", &creation, &access, &write);
    FILETIME c{}, a{}, w{};
    GetFileTime(L"C:\\t.txt", &c, &a, &w);
    EXPECT_EQ(CompareFileTime(&c, &creation), 0);
    EXPECT_EQ(CompareFileTime(&a, &access), 0);
    EXPECT_EQ(CompareFileTime(&w, &write), 0);
    // Only the last-write time changes when the others are left out.
    const FILETIME later{0x44444400u, 0x01D30000u};
    SetFileTime(L"C:\\t.txt", nullptr, nullptr, &later);
    // A null pointer skips that time when reading, just as it does when setting.
    GetFileTime(L"C:\\t.txt", &c, nullptr, &w);
    EXPECT_EQ(CompareFileTime(&c, &creation), 0);
    EXPECT_EQ(CompareFileTime(&w, &later), 0);
}

TEST_F(FileProperties, FileTimesNeedTheFileToThemselves)
{
    Write(L"C:\\busy.txt", "b");
    // This handle shares both reading and writing, yet GetFileTime still fails with sharing
    // violation 32, because its own way of opening the file conflicts with a handle that is
    // already open.
    const HANDLE other = CreateFileW(L"C:\\busy.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    FILETIME w{};
    const auto outcome = Run([&] { GetFileTime(L"C:\\busy.txt", nullptr, nullptr, &w); });
    // Run catches the raised report, so this line is reached and the handle is closed before the
    // results are checked.
    CloseHandle(other);
    EXPECT_EQ(outcome.code, ErrorWindowsFunction);
    EXPECT_EQ(outcome.userLog,
              WindowsReport(L"", L"The process cannot access the file because it is being used by another process.",
                            {L"KovoToolbox::GetFileTime failed. File='C:\\busy.txt'",
                            L"Windows function CreateFile returned an error. Error code: 32"}));
    EXPECT_EQ(Run([&] { SetFileTime(L"C:\\nothere.txt", nullptr, nullptr, &w); }).code, ErrorWindowsFunction);
}

TEST_F(FileProperties, SizesPast32BitsComeWhole)
{
    // The file has to exist first, because Host resolves only existing paths.
    Write(L"C:\\huge.bin", "");
    // A sparse file: five gigabytes on paper, nothing on disk.
    std::filesystem::resize_file(Host(L"C:\\huge.bin"), (5ull << 30) + 7);
    EXPECT_EQ(GetFileSize(L"C:\\huge.bin", ~0ull), (5ull << 30) + 7);
    // The low 32 bits of this limit are all zero, so a comparison or result cut to 32 bits would
    // show up as 0.
    EXPECT_EQ(GetFileSize(L"C:\\huge.bin", 4ull << 30), 4ull << 30);
    // 5 GB are 5 * 1024 = 5120 MB; the 7 extra bytes are cut off.
    EXPECT_EQ(ConvertFileSizeBytesToMB(GetFileSize(L"C:\\huge.bin", ~0ull), false), 5120u);
}
