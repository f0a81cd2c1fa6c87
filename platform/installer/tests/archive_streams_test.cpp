// Table archives with stream cells, on a real wixl package inside a sentinel machine: the archive and its
// stream files land in the export folder only, an import reads them back from there, and a key or cell that
// would name a path elsewhere is refused before anything is written.
#include "platform/installer/msi_api.h"
#include "testing/msi_fixture.h"
#include "testing/sentinel_machine.h"
#include "msi_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using msi_test::Handle;
using msi_test::Rows;
using Lines = std::vector<std::wstring>;
using Tree = std::map<std::string, std::string>;

// The length is given because the text starts with a zero byte: built from the pointer alone, the
// string would end there and be empty. The literal is split after \x01 so that the "ba" of
// "banner" is not read as more hex digits. 1 + 1 + 6 + 1 bytes make 9.
const std::string kBanner("\x00\x01" "banner\xff", 9);
const std::string kIcon = "ICON bytes";
// Ends in the same CR LF that separates archive rows, so newline translation on the way out or in
// would show up as a changed stream.
const std::string kSlot = "slot bytes\r\n";

// Column names, column types, then the table name with its key columns; rows follow. A stream cell
// holds a file name made of the table name and the key, joined by a dot, so the key icon.ico gives
// Binary.icon.ico.
const std::string kBinaryArchive = "Name\tData\r\ns72\tv0\r\nBinary\tName\r\nbanner\tBinary.banner\r\nicon.ico\tBinary.icon.ico\r\n";
// With two key columns both values go into the file name: k and -3 give Slots.k.-3. Row n has no
// stream, so its last cell is empty and no file belongs to it.
const std::string kSlotsArchive = "Name\tSlot\tData\r\ns20\ti2\tV0\r\nSlots\tName\tSlot\r\nk\t-3\tSlots.k.-3\r\nn\t6\t\r\n";

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same to the caller.
std::string ReadWhole(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next call looks at it. The parent folder must exist already; a failed write is not reported
// here.
void WriteWhole(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Every entry under `top`: files with their bytes, folders as "<folder>", links as "<link>".
Tree TreeOf(const fs::path& top)
{
    Tree tree;
    std::error_code ec;
    // With an error code in place of exceptions, a missing `top` gives an empty tree, and an error
    // on the way ends the walk with what was collected so far.
    for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Computed from the path text alone, so a link in the path is not resolved and keeps its
        // own name.
        std::string name = it->path().lexically_relative(top).string();
        // Links are tested first because is_directory() follows them: a link to a folder would
        // otherwise be listed as a folder. The iterator does not descend into linked folders by
        // default, so nothing behind a link appears.
        if (it->is_symlink())
            tree[name] = "<link>";
        else if (it->is_directory())
            tree[name] = "<folder>";
        else
            tree[name] = ReadWhole(it->path());
    }
    return tree;
}

// The whole stream of field 1 of the one row `query` answers.
std::string StreamOf(MSIHANDLE db, const wchar_t* query)
{
    Handle view, row;
    if (MsiDatabaseOpenViewW(db, query, view.out()) != ERROR_SUCCESS || MsiViewExecute(view, 0) != ERROR_SUCCESS ||
        MsiViewFetch(view, row.out()) != ERROR_SUCCESS)
        return "<no row>";
    std::string bytes(4096, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes read, which is what
    // the string is then cut to.
    DWORD length = static_cast<DWORD>(bytes.size());
    if (MsiRecordReadStream(row, 1, bytes.data(), &length) != ERROR_SUCCESS)
        return "<no stream>";
    bytes.resize(length);
    return bytes;
}

// Works on two copies of one package: streams.msi, open in db_ with stream rows added, and
// other.msi, left as built to import into. The snapshots taken at the end of SetUp are what
// ExpectNothingWrittenAside compares with.
class ArchiveStreamsTest : public SentinelMachine {
protected:
    void SetUp() override
    {
        SentinelMachine::SetUp();  // the working folder is now C:\work
        package_ = kovo_testing::BuildPackage(scratch_, "base.msi");
        ASSERT_FALSE(package_.empty());
        drive_ = root_ / "drive_c";
        fs::copy_file(package_, drive_ / "streams.msi");
        fs::copy_file(package_, drive_ / "other.msi");
        fs::create_directories(drive_ / "export");
        fs::create_directories(drive_ / "sources");
        WriteWhole(drive_ / "sources" / "banner.bin", kBanner);
        WriteWhole(drive_ / "sources" / "icon.bin", kIcon);
        WriteWhole(drive_ / "sources" / "slot.bin", kSlot);
        // Changes made through this handle reach the file only with MsiDatabaseCommit. Tests that
        // copy streams.msi or hand it to msiinfo must therefore commit first.
        ASSERT_EQ(MsiOpenDatabaseW(L"C:\\streams.msi", MSIDBOPEN_TRANSACT, db_.out()), ERROR_SUCCESS);
        // `Data` may be null, which the second row needs, and the key spans two columns so that
        // stream file names get more than one key part.
        ASSERT_EQ(msi_test::Run(db_, L"CREATE TABLE `Slots` (`Name` CHAR(20) NOT NULL, `Slot` SHORT NOT NULL, `Data` OBJECT "
                                     L"PRIMARY KEY `Name`, `Slot`)"),
                  ERROR_SUCCESS);
        ASSERT_EQ(InsertBinary(L"banner", L"C:\\sources\\banner.bin"), ERROR_SUCCESS);
        ASSERT_EQ(InsertBinary(L"icon.ico", L"C:\\sources\\icon.bin"), ERROR_SUCCESS);
        // The record has a field for each question mark, not for each column: -3 stands in the
        // statement itself, so the stream for the third column is field 2.
        Handle slot(MsiCreateRecord(2));
        MsiRecordSetStringW(slot, 1, L"k");
        ASSERT_EQ(MsiRecordSetStreamW(slot, 2, L"C:\\sources\\slot.bin"), ERROR_SUCCESS);
        ASSERT_EQ(msi_test::Run(db_, L"INSERT INTO `Slots` (`Name`, `Slot`, `Data`) VALUES (?, -3, ?)", slot), ERROR_SUCCESS);
        ASSERT_EQ(msi_test::Run(db_, L"INSERT INTO `Slots` (`Name`, `Slot`) VALUES ('n', 6)"), ERROR_SUCCESS);
        // Taken after all preparations in the working folder, so that any later difference comes
        // from the test's own calls.
        work_ = TreeOf(drive_ / "work");
        // The machine log is expected to grow; everything else outside the drives is not.
        WriteWhole(root_ / "machine.log", "");
        before_ = OutsideTree();
        before_.erase("box/machine/machine.log");
    }

    // Adds a row to `Binary` with the bytes of the file at `source`. The name is bound as a
    // parameter, so keys with slashes, backslashes or dots go in unchanged without quoting. The
    // first error is returned.
    UINT InsertBinary(const std::wstring& name, const wchar_t* source)
    {
        Handle record(MsiCreateRecord(2));
        MsiRecordSetStringW(record, 1, name.c_str());
        if (UINT r = MsiRecordSetStreamW(record, 2, source); r != ERROR_SUCCESS)
            return r;
        return msi_test::Run(db_, L"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)", record);
    }

    // The machine-log lines `call` wrote, without their time and process prefix.
    template <class Call>
    std::string LogOf(Call call)
    {
        // The new lines are found by length: what the log held before the call is skipped by its
        // size. This relies on the log only being appended to.
        std::string before = ReadWhole(root_ / "machine.log");
        call();
        std::string added = ReadWhole(root_ / "machine.log").substr(before.size());
        std::string lines;
        for (size_t at = 0; at < added.size();) {
            size_t end = added.find('\n', at);
            // For a last line without a newline, `end` is npos and the substring runs to the end
            // of the text; `at` is then set to the full size, which ends the loop.
            std::string line = added.substr(at, end - at);
            size_t text = line.find("] ");
            // Everything up to and including the first "] " is dropped, since time and process
            // differ between runs. A line without that mark is kept whole.
            lines += (text == std::string::npos ? line : line.substr(text + 2)) + "\n";
            at = end == std::string::npos ? added.size() : end + 1;
        }
        return lines;
    }

    // Neither the process's working folder (C:\work) nor anything outside the drives took a write.
    void ExpectNothingWrittenAside(const std::string& what)
    {
        EXPECT_EQ(fs::current_path(), drive_ / "work") << what;
        EXPECT_EQ(TreeOf(drive_ / "work"), work_) << what;
        auto now = OutsideTree();
        now.erase("box/machine/machine.log");
        // The first pass finds entries that changed or vanished, the second those that are new.
        // Going entry by entry names the path concerned in the failure message.
        for (const auto& [name, entry] : before_) {
            auto found = now.find(name);
            EXPECT_TRUE(found != now.end() && found->second == entry) << name << " changed or went: " << what;
        }
        for (const auto& [name, entry] : now)
            EXPECT_TRUE(before_.count(name)) << name << " appeared: " << what;
    }

    kovo_testing::ScratchFolder scratch_{"archive-streams"};
    fs::path package_, drive_;
    Handle db_;
    // The expected contents of C:\work. A test that puts files there itself must take this
    // snapshot again, or ExpectNothingWrittenAside reports its own files.
    Tree work_;
};

TEST_F(ArchiveStreamsTest, ExportWritesTheStreamFilesIntoTheExportFolderAsLibmsiNamesThem)
{
    ASSERT_EQ(MsiDatabaseExportW(db_, L"Binary", L"C:\\export", L"Binary.idt"), ERROR_SUCCESS);
    // The same folder, here with a trailing backslash: both spellings must lead to the same place.
    ASSERT_EQ(MsiDatabaseExportW(db_, L"Slots", L"C:\\export\\", L"Slots.idt"), ERROR_SUCCESS);
    // The whole folder is compared, not just the expected names, so a leftover temporary file
    // would fail the test too.
    const Tree expected{{"Binary.idt", kBinaryArchive},
                        {"Binary", "<folder>"},
                        {"Binary/Binary.banner", kBanner},
                        {"Binary/Binary.icon.ico", kIcon},
                        {"Slots.idt", kSlotsArchive},
                        {"Slots", "<folder>"},
                        {"Slots/Slots.k.-3", kSlot}};
    EXPECT_EQ(TreeOf(drive_ / "export"), expected);
    ExpectNothingWrittenAside("export");

    // libmsi's own export, run in a folder of its own, writes the same archives and files.
    ASSERT_EQ(MsiDatabaseCommit(db_), ERROR_SUCCESS);
    fs::path own = scratch_.Path() / "libmsi";
    fs::create_directories(own);
    int status = -1;
    // Only the archive text goes to standard output; the stream files are written relative to the
    // current folder, hence the cd. The commands are chained with &&, so a failure in any of them
    // shows in the status.
    kovo_testing::RunTool("cd " + kovo_testing::ShellQuote(own.string()) + " && msiinfo export " +
                              kovo_testing::ShellQuote((drive_ / "streams.msi").string()) + " Binary > Binary.idt && msiinfo export " +
                              kovo_testing::ShellQuote((drive_ / "streams.msi").string()) + " Slots > Slots.idt 2>/dev/null",
                          &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(TreeOf(own), expected);
}

// `Binary` is already in other.msi while `Slots` is not, so the two imports cover filling an
// existing table and creating a new one.
TEST_F(ArchiveStreamsTest, ImportReadsTheStreamFilesBackFromTheArchiveFolder)
{
    ASSERT_EQ(MsiDatabaseExportW(db_, L"Binary", L"C:\\export", L"Binary.idt"), ERROR_SUCCESS);
    ASSERT_EQ(MsiDatabaseExportW(db_, L"Slots", L"C:\\export", L"Slots.idt"), ERROR_SUCCESS);
    // What an import reading beside the process's working folder would take instead.
    fs::create_directories(drive_ / "work" / "Binary");
    // Has the same relative name as the real stream file. If the import resolved cells against the
    // working folder, the banner stream would come back as "decoy".
    WriteWhole(drive_ / "work" / "Binary" / "Binary.banner", "decoy");
    work_ = TreeOf(drive_ / "work");

    Handle other;
    ASSERT_EQ(MsiOpenDatabaseW(L"C:\\other.msi", MSIDBOPEN_TRANSACT, other.out()), ERROR_SUCCESS);
    ASSERT_EQ(MsiDatabaseImportW(other, L"C:\\export", L"Binary.idt"), ERROR_SUCCESS);
    ASSERT_EQ(MsiDatabaseImportW(other, L"C:\\export\\", L"Slots.idt"), ERROR_SUCCESS);
    EXPECT_EQ(Rows(other, L"SELECT `Name` FROM `Binary`"), (Lines{L"banner", L"icon.ico"}));
    EXPECT_EQ(StreamOf(other, L"SELECT `Data` FROM `Binary` WHERE `Name`='banner'"), kBanner);
    EXPECT_EQ(StreamOf(other, L"SELECT `Data` FROM `Binary` WHERE `Name`='icon.ico'"), kIcon);
    EXPECT_EQ(StreamOf(other, L"SELECT `Data` FROM `Slots` WHERE `Name`='k'"), kSlot);
    // The empty cell of row n must come back as null, not as a stream of no bytes.
    EXPECT_EQ(Rows(other, L"SELECT `Name`, `Slot` FROM `Slots` WHERE `Data` IS NULL"), Lines{L"n\t6"});

    // Exported again, the imported tables give the same archives and files.
    fs::create_directories(drive_ / "again");
    ASSERT_EQ(MsiDatabaseExportW(other, L"Binary", L"C:\\again", L"Binary.idt"), ERROR_SUCCESS);
    ASSERT_EQ(MsiDatabaseExportW(other, L"Slots", L"C:\\again", L"Slots.idt"), ERROR_SUCCESS);
    // Comparing the two exports covers what the queries above do not ask for, such as column types
    // and key columns.
    EXPECT_EQ(TreeOf(drive_ / "again"), TreeOf(drive_ / "export"));
    ExpectNothingWrittenAside("import");
}

TEST_F(ArchiveStreamsTest, ExportsOnSeveralThreadsLeaveTheProcessWorkingFolderAlone)
{
    // The copies below are made from the file on disk, which holds the stream rows only after a
    // commit.
    ASSERT_EQ(MsiDatabaseCommit(db_), ERROR_SUCCESS);
    constexpr int kThreads = 3;
    constexpr int kRounds = 10;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread gets a database and an export folder of its own, so the process-wide working
        // folder is what they could still disturb for one another. Thread 1, for example, reads
        // C:\copy1.msi and writes to C:\out1.
        fs::copy_file(drive_ / "streams.msi", drive_ / ("copy" + std::to_string(t) + ".msi"));
        fs::create_directories(drive_ / ("out" + std::to_string(t)));
    }
    std::atomic<int> running{kThreads};
    // Each thread writes only its own element and the results are read after the joins, so no lock
    // is needed.
    std::vector<UINT> answers(kThreads, ERROR_SUCCESS);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Handle db;
            std::wstring n = std::to_wstring(t);
            answers[t] = MsiOpenDatabaseW((L"C:\\copy" + n + L".msi").c_str(), MSIDBOPEN_READONLY, db.out());
            // Stops at the first failure, so the answer checked later is that error and not the
            // result of a later round. Every round after the first writes over the files of the
            // one before.
            for (int round = 0; round < kRounds && answers[t] == ERROR_SUCCESS; ++round)
                answers[t] = MsiDatabaseExportW(db, L"Binary", (L"C:\\out" + n).c_str(), L"Binary.idt");
            --running;
        });
    }
    // Relative paths of this thread keep resolving against its own working folder meanwhile.
    int reads = 0;
    // x.txt lies in C:\work. If an export changed the working folder even briefly, this read could
    // look elsewhere and come back empty. The body runs at least once, even when the threads
    // finish first.
    do {
        EXPECT_EQ(ReadWhole("x.txt"), "[Section]\nKey=work file\n");
        ++reads;
    } while (running > 0);
    for (auto& thread : threads)
        thread.join();
    EXPECT_GT(reads, 0);
    const Tree expected{{"Binary.idt", kBinaryArchive},
                        {"Binary", "<folder>"},
                        {"Binary/Binary.banner", kBanner},
                        {"Binary/Binary.icon.ico", kIcon}};
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(answers[t], ERROR_SUCCESS) << t;
        EXPECT_EQ(TreeOf(drive_ / ("out" + std::to_string(t))), expected) << t;
    }
    ExpectNothingWrittenAside("exports on several threads");
}

TEST_F(ArchiveStreamsTest, KeysThatNameAPathRefuseTheExportBeforeAnythingIsWritten)
{
    // An archive is already in place, so a refused export that had opened its target for writing
    // would show as a lost or changed file.
    WriteWhole(drive_ / "export" / "Binary.idt", "an earlier archive");
    const Tree earlier = TreeOf(drive_ / "export");
    struct Case {
        std::wstring key;
        std::string log;
    };
    // The check applies to the finished file name, so the messages quote the key with "Binary."
    // before it: ..\..\escaped becomes Binary...\..\escaped. A backslash counts as a separator
    // just as a slash does.
    const Case cases[] = {
        {L"a/b", "installer: export of Binary refused: stream file name \"Binary.a/b\" is not a plain file name\n"},
        {L"x/../../../../../escaped",
         "installer: export of Binary refused: stream file name \"Binary.x/../../../../../escaped\" is not a plain file name\n"},
        {L"..\\..\\escaped", "installer: export of Binary refused: stream file name \"Binary...\\..\\escaped\" is not a plain file name\n"},
    };
    for (const auto& c : cases) {
        const std::string what = win32::ToUtf8(c.key);
        ASSERT_EQ(InsertBinary(c.key, L"C:\\sources\\banner.bin"), ERROR_SUCCESS) << what;
        UINT answer = 0;
        EXPECT_EQ(LogOf([&] { answer = MsiDatabaseExportW(db_, L"Binary", L"C:\\export", L"Binary.idt"); }), c.log) << what;
        EXPECT_EQ(answer, ERROR_FUNCTION_FAILED) << what;
        // The rows banner and icon.ico have usable names, yet no file of theirs may appear either:
        // all names are checked before the first file is written.
        EXPECT_EQ(TreeOf(drive_ / "export"), earlier) << what;
        ExpectNothingWrittenAside(what);
        Handle key(MsiCreateRecord(1));
        MsiRecordSetStringW(key, 1, c.key.c_str());
        // The row is removed again so that the next case meets only its own bad key.
        ASSERT_EQ(msi_test::Run(db_, L"DELETE FROM `Binary` WHERE `Name` = ?", key), ERROR_SUCCESS);
    }

    // A key like that names no file when its row has no stream.
    ASSERT_EQ(msi_test::Run(db_, L"INSERT INTO `Slots` (`Name`, `Slot`) VALUES ('../up/', 1)"), ERROR_SUCCESS);
    ASSERT_EQ(MsiDatabaseExportW(db_, L"Slots", L"C:\\export", L"Slots.idt"), ERROR_SUCCESS);
    EXPECT_EQ(ReadWhole(drive_ / "export" / "Slots.idt"),
              kSlotsArchive + "../up/\t1\t\r\n");
    ExpectNothingWrittenAside("a key with a path on a row without a stream");
}

TEST_F(ArchiveStreamsTest, AnExportThatCannotPlaceItsStreamFilesLeavesNoArchive)
{
    const fs::path tableFolder = drive_ / "export" / "Binary";
    // Following this link would put the stream files into a folder outside the drive.
    fs::create_directory_symlink(sentinel_ / "outside", tableFolder);
    UINT answer = 0;
    EXPECT_EQ(LogOf([&] { answer = MsiDatabaseExportW(db_, L"Binary", L"C:\\export", L"Binary.idt"); }),
              "installer: export of Binary refused: " + tableFolder.string() + " is a link\n");
    EXPECT_EQ(answer, ERROR_FUNCTION_FAILED);
    EXPECT_EQ(TreeOf(drive_ / "export"), (Tree{{"Binary", "<link>"}}));
    ExpectNothingWrittenAside("a link in the table folder's place");

    // Removes the link itself, not the folder it points to.
    fs::remove(tableFolder);
    WriteWhole(tableFolder, "a file");
    EXPECT_EQ(LogOf([&] { answer = MsiDatabaseExportW(db_, L"Binary", L"C:\\export", L"Binary.idt"); }),
              "installer: export of Binary refused: " + tableFolder.string() + " is not a folder\n");
    EXPECT_EQ(answer, ERROR_FUNCTION_FAILED);
    EXPECT_EQ(TreeOf(drive_ / "export"), (Tree{{"Binary", "a file"}}));
    ExpectNothingWrittenAside("a file in the table folder's place");

    fs::remove(tableFolder);
    // Here the table folder is usable and the obstacle is one level deeper, where the first stream
    // file belongs. Neither the archive nor Binary.icon.ico may be left behind.
    fs::create_directories(tableFolder / "Binary.banner");
    EXPECT_EQ(LogOf([&] { answer = MsiDatabaseExportW(db_, L"Binary", L"C:\\export", L"Binary.idt"); }),
              "installer: export of Binary refused: " + (tableFolder / "Binary.banner").string() + " is a folder\n");
    EXPECT_EQ(answer, ERROR_FUNCTION_FAILED);
    EXPECT_EQ(TreeOf(drive_ / "export"), (Tree{{"Binary", "<folder>"}, {"Binary/Binary.banner", "<folder>"}}));
    ExpectNothingWrittenAside("a folder in the stream file's place");
}

TEST_F(ArchiveStreamsTest, ArchivesWhoseStreamCellsNameAPathOrALinkAreRefused)
{
    // Gives the folder real stream files, so that a case naming Binary.banner fails for the reason
    // it tests and not for a missing file.
    ASSERT_EQ(MsiDatabaseExportW(db_, L"Binary", L"C:\\export", L"Binary.idt"), ERROR_SUCCESS);
    fs::create_symlink(sentinel_ / "outside" / "victim.txt", drive_ / "export" / "Binary" / "Binary.link");
    // Reached through a table name: an archive for table `Up` would look for its stream files
    // behind this link.
    fs::create_directory_symlink(sentinel_ / "outside", drive_ / "export" / "Up");
    // The folder a cell names in place of a file.
    fs::create_directories(drive_ / "export" / "Binary" / "Binary.dir");
    const std::string header = "Name\tData\r\ns72\tv0\r\nBinary\tName\r\n";
    // Import messages name the archive by its host path, whereas export messages name the table.
    const std::string archiveHost = (drive_ / "export" / "hostile.idt").string();
    struct Case {
        std::string archive;
        std::string problem;
    };
    // Names are judged as written: sub/../Binary.banner is refused although it would lead to an
    // existing file. In the case with rows x and y only the second is bad, and still nothing is
    // imported. A bare line feed ends a row, so "line two" counts as a row with one cell where two
    // are needed. The column name of 81 characters is one over the limit and is quoted by its
    // first 16.
    const Case cases[] = {
        {header + "x\t../../../../outside/victim.txt\r\n", "stream file name \"../../../../outside/victim.txt\" is not a plain file name"},
        {header + "x\tsub/../Binary.banner\r\n", "stream file name \"sub/../Binary.banner\" is not a plain file name"},
        {header + "x\t..\r\n", "stream file name \"..\" is not a plain file name"},
        {header + "x\t.\r\n", "stream file name \".\" is not a plain file name"},
        {header + "x\tBinary.banner\r\ny\tx\\y\r\n", "stream file name \"x\\y\" is not a plain file name"},
        {"Name\tData\r\ns72\tv0\r\n../Binary\tName\r\nx\tBinary.banner\r\n", "table name \"../Binary\" is not a plain folder name"},
        {"Name\tData\r\ns72\tv0\r\nUp\tName\r\nx\tvictim.txt\r\n", (drive_ / "export" / "Up").string() + " is a link"},
        {header + "x\tBinary.link\r\n", (drive_ / "export" / "Binary" / "Binary.link").string() + " is a link"},
        {header + "x\tBinary.none\r\n", (drive_ / "export" / "Binary" / "Binary.none").string() + " is missing"},
        {header + "x\tBinary.dir\r\n", (drive_ / "export" / "Binary" / "Binary.dir").string() + " is a folder"},
        // What libmsi cannot read without reading past its buffers.
        {"", "the archive is empty"},
        {std::string(3, '\0'), "the archive is empty"},
        {header + "x\r\n", "a row has fewer cells than the archive has columns"},
        {"Name\tData\r\ns72\tv0\r\nBinary\r\nx\tBinary.banner\r\n", "the archive names no key column"},
        {"Id\tText\r\ni2\tl25pertyId\r\nNew\tId\r\n", "column type \"l25pertyId\" is not a type letter and a width"},
        {"Id\tText\r\ni2\tS123456\r\nNew\tId\r\n", "column type \"S123456\" is not a type letter and a width"},
        {"Id\tText\r\ni2\tx0\r\nNew\tId\r\n", "column type \"x0\" is not a type letter and a width"},
        {"Id\t" + std::string(81, 'c') + "\r\ni2\tS20\r\nNew\tId\r\n",
         "column name \"cccccccccccccccc...\" is longer than 80 characters"},
        {"Name\tText\r\ns72\tS20\r\nNotes\tName\r\nx\tline one\nline two\r\n", "a row has fewer cells than the archive has columns"},
    };
    const Lines rows = Rows(db_, L"SELECT `Name` FROM `Binary`");
    for (const auto& c : cases) {
        WriteWhole(drive_ / "export" / "hostile.idt", c.archive);
        UINT answer = 0;
        EXPECT_EQ(LogOf([&] { answer = MsiDatabaseImportW(db_, L"C:\\export", L"hostile.idt"); }),
                  "installer: import of " + archiveHost + " refused: " + c.problem + "\n")
            << c.archive;
        EXPECT_EQ(answer, ERROR_FUNCTION_FAILED) << c.archive;
        // The last error number is the same for every refusal; only the log tells the reasons
        // apart.
        EXPECT_EQ(msi_test::LastErrorNumber(), 2259) << c.archive;
        // The table must keep its rows and the banner its bytes, since a refused archive may not
        // be applied in part.
        EXPECT_EQ(Rows(db_, L"SELECT `Name` FROM `Binary`"), rows) << c.archive;
        EXPECT_EQ(StreamOf(db_, L"SELECT `Data` FROM `Binary` WHERE `Name`='banner'"), kBanner) << c.archive;
    }
    ExpectNothingWrittenAside("hostile archives");

    // The same folder with a plain cell imports.
    WriteWhole(drive_ / "export" / "hostile.idt", header + "copy\tBinary.icon.ico\r\n");
    // The file name in a cell need not match the row's key: `copy` takes its bytes from
    // Binary.icon.ico. The links still lying in the folder do not matter, as no cell names them.
    ASSERT_EQ(MsiDatabaseImportW(db_, L"C:\\export", L"hostile.idt"), ERROR_SUCCESS);
    EXPECT_EQ(StreamOf(db_, L"SELECT `Data` FROM `Binary` WHERE `Name`='copy'"), kIcon);
}

} // namespace
