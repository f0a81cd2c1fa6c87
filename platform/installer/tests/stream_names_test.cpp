// Stream cells whose stream name (table, '.', the row's keys joined by '.') is longer than libmsi can
// take: only a damaged or hostile package holds them, and libmsi overflows its stack building them.
// Reading, exporting or storing such a cell is refused with an error, never a crash; the longest name
// libmsi takes still reads whole. Each call that crashed before runs in a child process, so a crash
// shows as a failed case instead of taking the test run down.
#include "platform/installer/compound_file.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/stream_name_limit.h"
#include "platform/installer/transform_format.h"
#include "testing/msi_fixture.h"
#include "msi_test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

using kovo_testing::ScratchFolder;
using msi_test::Handle;

namespace {

// The length is given because the text holds a zero byte: built from the literal alone, the string
// would end after the 7 letters of "payload". 7 letters, 3 escaped bytes and 6 more characters
// make 16.
const std::string kPayload("payload\x00\x01\xff bytes", 16);

// What `body` answered in a child process, or how the child died.
std::string InChild(const std::function<std::string()>& body)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return "<no pipe>";
    pid_t child = fork();
    if (child == 0) {
        // Child side. It shares the parent's memory image only as a copy, so the pipe is its one
        // way to report: a failed EXPECT inside `body` would not reach the parent's test result.
        close(pipeEnds[0]);
        std::string answer = body();
        // write may take fewer bytes than offered, so the loop goes on from where the last call
        // stopped.
        for (size_t at = 0; at < answer.size();) {
            ssize_t n = write(pipeEnds[1], answer.data() + at, answer.size() - at);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        // _exit, not exit or return: the child must not go on running the parent's remaining
        // tests, nor run its exit handlers or flush its buffered output a second time.
        _exit(0);
    }
    // The parent's copy of the write end must go before the read loop, which otherwise would never
    // see end of file. If fork failed, this also makes the first read return 0.
    close(pipeEnds[1]);
    std::string answer;
    char chunk[4096];
    // The pipe is drained before waitpid. The other way round, a child with more to say than the
    // pipe holds would block in write while the parent waited for its exit.
    for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        answer.append(chunk, static_cast<size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    // The sign test comes first, since waitpid(-1) would wait for just any child.
    if (child < 0 || waitpid(child, &status, 0) != child)
        return "<no child>";
    // A death by signal replaces whatever part of the answer had arrived. The exit status itself
    // is not looked at.
    if (!WIFEXITED(status))
        return "<died of signal " + std::to_string(WTERMSIG(status)) + ">";
    return answer;
}

// The machine-log lines `call` wrote to standard error, without their process prefix, then its answer.
std::string LoggedAndAnswered(const std::function<std::string()>& call)
{
    // The capture ends at GetCapturedStderr, and GoogleTest allows one capture at a time, so
    // `call` must not start another.
    testing::internal::CaptureStderr();
    std::string answer = call();
    std::string logged = testing::internal::GetCapturedStderr();
    std::string lines;
    for (size_t at = 0; at < logged.size();) {
        size_t end = logged.find('\n', at);
        // A last line without a newline is kept too: `end` is npos then, and the rest of the text
        // is taken.
        std::string line = logged.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Lines that do not begin with the mark are dropped. From "[machine 7] installer: x" there
        // remains "installer: x" and a newline, so the answer always starts on a line of its own.
        if (line.rfind("[machine ", 0) == 0)
            lines += line.substr(line.find("] ") + 2) + "\n";
        at = end == std::string::npos ? logged.size() : end + 1;
    }
    return lines + answer;
}

// Error number and inserts of the last error record.
std::string LastError()
{
    // The record tells of the latest failure, so callers ask for it right after the failing call,
    // before another call can replace it.
    Handle record(MsiGetLastErrorRecord());
    if (!record)
        return "no record";
    std::string text = std::to_string(MsiRecordGetInteger(record, 1));
    // Field 1 is the number, so the inserts start at 2. Error 2203 with two inserts comes out as
    // "2203 [first] [second]".
    for (UINT i = 2; i <= MsiRecordGetFieldCount(record); ++i) {
        std::wstring field = msi_test::FieldText(record, i);
        text += " [" + std::string(field.begin(), field.end()) + "]";
    }
    return text;
}

// Gives each test a scratch folder with a freshly built package and a payload file. Tests derive
// their damaged packages from it through Copy and read them back through FetchFirst. The static
// helpers have no `this`, so they reach the running test's folder through `current`.
class StreamNameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        package = kovo_testing::BuildPackage(folder, "names.msi");
        // A fatal failure here keeps the test body from running on a package that was not built.
        ASSERT_FALSE(package.empty());
        folder.Write("payload.bin", kPayload);
    }

    // A copy of the package named `name`, changed by `change` on a transacted handle, then committed.
    std::wstring Copy(const std::string& name, const std::function<void(MSIHANDLE)>& change)
    {
        std::filesystem::copy_file(package, folder.Path() / name);
        std::wstring path = folder.WindowsPath(name);
        Handle db;
        // EXPECT, because ASSERT needs a function returning void. For the same reason an ASSERT
        // inside `change` leaves only that callback, and the commit below still runs.
        EXPECT_EQ(MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
        change(db);
        EXPECT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
        return path;
    }

    // A row of Binary keyed `key`; with `stream` it holds the payload (a long key then cannot be stored).
    static void AddBinary(MSIHANDLE db, const std::string& key, bool stream)
    {
        // The second field stays null without `stream`, and the shorter INSERT below has one
        // marker only. The row then has no stream to store, which is how a key too long for a
        // stream name gets into the table.
        Handle record(MsiCreateRecord(2));
        MsiRecordSetStringW(record, 1, std::wstring(key.begin(), key.end()).c_str());
        if (stream)
            MsiRecordSetStreamW(record, 2, ScratchPayload().c_str());
        EXPECT_EQ(msi_test::Run(db, stream ? L"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)" : L"INSERT INTO `Binary` (`Name`) VALUES (?)", record),
                  ERROR_SUCCESS);
    }

    static std::wstring ScratchPayload() { return current->folder.WindowsPath("payload.bin"); }

    // In a child: the first row `query` fetches from the package at `path`, or the refusal.
    static std::string FetchFirst(const std::wstring& path, const wchar_t* query)
    {
        // The package is opened inside the child, so no handle is shared with the parent, and the
        // log is captured there as well. The result is the log lines, if any, followed by the
        // answer.
        return InChild([&] {
            return LoggedAndAnswered([&] {
                Handle db, view, row;
                if (UINT r = MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, db.out()); r != ERROR_SUCCESS)
                    return "open " + std::to_string(r);
                // The std::string is spelled out because all returns of a lambda without a stated
                // return type must deduce the same type.
                if (MsiDatabaseOpenViewW(db, query, view.out()) != ERROR_SUCCESS || MsiViewExecute(view, 0) != ERROR_SUCCESS)
                    return std::string("no view");
                if (UINT r = MsiViewFetch(view, row.out()); r != ERROR_SUCCESS)
                    return "fetch " + std::to_string(r) + ", " + LastError();
                std::wstring key = msi_test::FieldText(row, 1);
                // 64 bytes leave room beyond the 16 of the payload, so extra bytes would show up
                // as a mismatch. `length` goes in as the room and comes back as the bytes read; a
                // null cell is expected to give 0.
                std::string bytes(64, '\0');
                DWORD length = static_cast<DWORD>(bytes.size());
                if (MsiRecordReadStream(row, 2, bytes.data(), &length) != ERROR_SUCCESS)
                    return std::string("no stream");
                bytes.resize(length);
                return std::to_string(key.size()) + "-character key, " + (bytes == kPayload ? "payload whole" : "payload \"" + bytes + "\"");
            });
        });
    }

    void TearDown() override { current = nullptr; }

public:
    // Set in the constructor, ahead of SetUp, and cleared in TearDown while `folder` still exists.
    // One pointer is enough as long as the tests of a process run one after another.
    StreamNameTest() { current = this; }
    static inline StreamNameTest* current = nullptr;
    ScratchFolder folder{"streamnames"};
    std::filesystem::path package;
};

// Brackets the limit of 61 bytes: "Binary." takes 7, so a key of 54 makes 61 and is read, while 55
// makes 62 and 66 makes 73, both refused.
TEST_F(StreamNameTest, TheLongestNameReadsWholeALongerOneIsRefused)
{
    // The log line names the package by its host path, the error record by the Windows path, so
    // the expected text below needs both forms.
    const std::string root = folder.Path().string();
    // "Binary." and 54 characters: the longest name libmsi takes.
    std::wstring longest = Copy("longest.msi", [](MSIHANDLE db) { AddBinary(db, std::string(54, 'k'), true); });
    EXPECT_EQ(FetchFirst(longest, L"SELECT `Name`, `Data` FROM `Binary` WHERE `Name` <> ''"), "54-character key, payload whole");

    struct Case {
        size_t keyLength;
        std::string name;
    };
    // One past the limit, and the first length that smashed libmsi's stack.
    for (const Case& c : {Case{55, "longer.msi"}, Case{66, "smashing.msi"}}) {
        std::wstring path = Copy(c.name, [&](MSIHANDLE db) { AddBinary(db, std::string(c.keyLength, 'k'), false); });
        std::string shown = "Binary." + std::string(c.keyLength, 'k');
        if (shown.size() > 80)
            shown = shown.substr(0, 80) + "...";
        EXPECT_EQ(FetchFirst(path, L"SELECT `Name`, `Data` FROM `Binary`"),
                  "installer: refused to read " + root + "/" + c.name + ": stream name " + shown +
                      " is longer than 61 bytes (a damaged package)\n"
                      "fetch 1620, 2203 [" + std::string(path.begin(), path.end()) + "] [1620]")
            << c.keyLength;
        // A view without the stream column reads the row: only the stream's name is out of libmsi's reach.
        EXPECT_EQ(InChild([&] {
                      Handle db;
                      MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, db.out());
                      auto rows = msi_test::Rows(db, L"SELECT `Name` FROM `Binary`");
                      // Checks the key's length as well as the row count, so a shortened key would
                      // be noticed. The empty test guards front().
                      return std::to_string(rows.size()) + " rows, " + std::to_string(rows.empty() ? 0 : rows.front().size());
                  }),
                  "1 rows, " + std::to_string(c.keyLength))
            << c.keyLength;
    }
}

TEST_F(StreamNameTest, NumberKeysCountAsPrinted)
{
    // Table "Long", a text key and a number key: "Long.<text>.-3" takes the text's length plus 8.
    auto withRow = [&](const std::string& file, size_t textLength) {
        // "Long." is 5, the dot before the number 1 and "-3" 2, sign included: a text of 53 gives
        // 61 and fits, 54 gives 62 and does not.
        return Copy(file, [&](MSIHANDLE db) {
            ASSERT_EQ(msi_test::Run(db, L"CREATE TABLE `Long` (`Name` CHAR(0) NOT NULL, `Slot` SHORT NOT NULL, `Data` OBJECT "
                                        L"PRIMARY KEY `Name`, `Slot`)"),
                      ERROR_SUCCESS);
            Handle record(MsiCreateRecord(1));
            std::string text(textLength, 'n');
            MsiRecordSetStringW(record, 1, std::wstring(text.begin(), text.end()).c_str());
            ASSERT_EQ(msi_test::Run(db, L"INSERT INTO `Long` (`Name`, `Slot`) VALUES (?, -3)", record), ERROR_SUCCESS);
        });
    };
    std::wstring fits = withRow("fits.msi", 53), over = withRow("over.msi", 54);
    // `Data` was never set, so the fitting row reads as an empty stream. The other row is just as
    // empty and still refused: the length of the name decides, not whether bytes are stored.
    EXPECT_EQ(FetchFirst(fits, L"SELECT `Name`, `Data` FROM `Long`"), "53-character key, payload \"\"");
    std::string answer = FetchFirst(over, L"SELECT `Name`, `Data` FROM `Long`");
    // Cuts off the first line, which is the log. Without a newline, npos + 1 wraps to 0 and the
    // whole answer is compared.
    EXPECT_EQ(answer.substr(answer.find('\n') + 1), "fetch 1620, 2203 [" + std::string(over.begin(), over.end()) + "] [1620]");
}

TEST_F(StreamNameTest, ExportOfSuchATableIsRefusedAndWritesNothing)
{
    std::wstring path = Copy("export.msi", [](MSIHANDLE db) { AddBinary(db, std::string(70, 'k'), false); });
    std::filesystem::create_directories(folder.Path() / "out");
    std::wstring out = folder.WindowsPath("out");
    EXPECT_EQ(InChild([&] {
                  Handle db;
                  MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, db.out());
                  UINT r = MsiDatabaseExportW(db, L"Binary", out.c_str(), L"Binary.idt");
                  return std::to_string(r) + ", " + LastError();
              }),
              "1620, 2203 [" + std::string(path.begin(), path.end()) + "] [1620]");
    // Looked at from the parent, since what the child writes to disk outlives it. Neither the
    // table file nor a folder for its streams may be left behind.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path() / "out"));
}

TEST_F(StreamNameTest, AStreamUnderATooLongNameIsNotStored)
{
    std::filesystem::copy_file(package, folder.Path() / "store.msi");
    std::wstring path = folder.WindowsPath("store.msi");
    EXPECT_EQ(InChild([&] {
                  Handle db;
                  MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_TRANSACT, db.out());
                  Handle record(MsiCreateRecord(2));
                  MsiRecordSetStringW(record, 1, std::wstring(66, L'k').c_str());
                  MsiRecordSetStreamW(record, 2, ScratchPayload().c_str());
                  UINT r = msi_test::Run(db, L"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)", record);
                  // Taken before the second insert, which uses the same handle and record.
                  std::string answer = std::to_string(r) + ", " + LastError();
                  // The longest name is stored.
                  MsiRecordSetStringW(record, 1, std::wstring(54, L'k').c_str());
                  // Only the key was changed; field 2 still holds the stream from the refused
                  // insert. This shows that a refusal spoils neither the record nor the database,
                  // which then commits.
                  answer += "; " + std::to_string(msi_test::Run(db, L"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)", record));
                  return answer + "; commit " + std::to_string(MsiDatabaseCommit(db));
              }),
              "1627, 2259 [" + std::string(path.begin(), path.end()) + "] [Binary]; 0; commit 0");
    EXPECT_EQ(FetchFirst(path, L"SELECT `Name`, `Data` FROM `Binary` WHERE `Name` <> ''"), "54-character key, payload whole");
}

TEST_F(StreamNameTest, NoStreamIsSetInATableWithSuchAName)
{
    // The row exists with a null `Data`, so the UPDATE below does find a row to change and must
    // fail on the 73-byte stream name.
    std::wstring path = Copy("update.msi", [](MSIHANDLE db) { AddBinary(db, std::string(66, 'k'), false); });
    const std::string failedUpdate = "1627, 2259 [" + std::string(path.begin(), path.end()) + "] [Binary]";
    EXPECT_EQ(InChild([&] {
                  Handle db;
                  MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_TRANSACT, db.out());
                  Handle record(MsiCreateRecord(2));
                  // Fields follow the order of the markers, so here the stream is field 1 and the
                  // key field 2, the reverse of the INSERT statements.
                  MsiRecordSetStreamW(record, 1, ScratchPayload().c_str());
                  MsiRecordSetStringW(record, 2, std::wstring(66, L'k').c_str());
                  UINT r = msi_test::Run(db, L"UPDATE `Binary` SET `Data` = ? WHERE `Name` = ?", record);
                  std::string answer = "update " + std::to_string(r) + ", " + LastError();
                  // A row put in through a view, as the caller's record has it.
                  Handle view, row(MsiCreateRecord(2));
                  MsiDatabaseOpenViewW(db, L"SELECT `Name`, `Data` FROM `Binary`", view.out());
                  // A different key from the stored row's, so no duplicate is involved: 7 and 60
                  // make 67 bytes, too long by itself.
                  MsiRecordSetStringW(row, 1, std::wstring(60, L'm').c_str());
                  MsiRecordSetStreamW(row, 2, ScratchPayload().c_str());
                  r = MsiViewModify(view, MSIMODIFY_INSERT, row);
                  return answer + "; modify " + std::to_string(r) + ", " + LastError();
              }),
              "update " + failedUpdate + "; modify " + failedUpdate);
}

TEST_F(StreamNameTest, AnArchiveThatWouldStoreSuchAStreamIsNotImported)
{
    std::filesystem::copy_file(package, folder.Path() / "import.msi");
    std::wstring path = folder.WindowsPath("import.msi");
    const std::string longKey(66, 'k'), longest(54, 'l');
    std::filesystem::create_directories(folder.Path() / "in" / "Binary");
    // A table archive holds file names in its stream column, and the files lie in a folder named
    // after the table. Both files exist, so the refusal cannot come from a missing one.
    folder.Write("in/Binary/Binary." + longKey, kPayload);
    folder.Write("in/Binary/Binary." + longest, kPayload);
    // Column names, column types, then the table with its key. s72 admits the 66-character key, so
    // only the 73-byte stream name is at fault.
    const std::string header = "Name\tData\r\ns72\tv0\r\nBinary\tName\r\n";
    folder.Write("in/over.idt", header + longKey + "\tBinary." + longKey + "\r\n");
    folder.Write("in/fits.idt", header + longest + "\tBinary." + longest + "\r\n");
    std::wstring in = folder.WindowsPath("in");
    EXPECT_EQ(InChild([&] {
                  Handle db;
                  MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_TRANSACT, db.out());
                  // Only the refused import is captured; the second one adds just its result code
                  // to the answer.
                  std::string answer = LoggedAndAnswered([&] {
                      UINT r = MsiDatabaseImportW(db, in.c_str(), L"over.idt");
                      return std::to_string(r) + ", " + LastError();
                  });
                  answer += "; " + std::to_string(MsiDatabaseImportW(db, in.c_str(), L"fits.idt"));
                  return answer + "; commit " + std::to_string(MsiDatabaseCommit(db));
              }),
              "installer: import of " + (folder.Path() / "in" / "over.idt").string() +
                  " refused: a stream name longer than 61 bytes\n1627, 2259 [" + std::string(path.begin(), path.end()) +
                  "] [over.idt]; 0; commit 0");
    EXPECT_EQ(FetchFirst(path, L"SELECT `Name`, `Data` FROM `Binary` WHERE `Name` <> ''"), "54-character key, payload whole");
}

TEST_F(StreamNameTest, APackageWhoseStreamNameIsTooLongForLibmsiDoesNotOpen)
{
    // 31 compound-file characters, each two name characters: 62, one past what libmsi decodes.
    auto file = msi_service::ReadCompoundFile(package.string());
    ASSERT_TRUE(file);
    file->streams[msi_service::transform_format::EncodeStreamName(std::string(62, 'x'))] = "bytes";
    ASSERT_TRUE(msi_service::WriteCompoundFile((folder.Path() / "names62.msi").string(), *file));
    // The 62-character name goes out first, so that the second file differs from the original
    // package by the 61-character one alone.
    file->streams.erase(msi_service::transform_format::EncodeStreamName(std::string(62, 'x')));
    // 61 characters pack into 30 pairs and a lone one, again 31 stored characters. The stored
    // length cannot tell the two names apart; only the decoded length can.
    file->streams[msi_service::transform_format::EncodeStreamName(std::string(61, 'x'))] = "bytes";
    ASSERT_TRUE(msi_service::WriteCompoundFile((folder.Path() / "names61.msi").string(), *file));

    Handle db;
    EXPECT_EQ(MsiOpenDatabaseW(folder.WindowsPath("names62.msi").c_str(), MSIDBOPEN_READONLY, db.out()), UINT{ERROR_INSTALL_PACKAGE_INVALID});
    // ASSERT, since the query below needs an open database.
    ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("names61.msi").c_str(), MSIDBOPEN_READONLY, db.out()), UINT{ERROR_SUCCESS});
    EXPECT_EQ(msi_test::Rows(db, (L"SELECT `Name` FROM `_Streams` WHERE `Name` = '" + std::wstring(61, L'x') + L"'").c_str()),
              std::vector<std::wstring>{std::wstring(61, L'x')});
}

TEST(StreamNameLength, DecodedAsLibmsiDecodes)
{
    using msi_service::DecodedStreamNameLength;
    using msi_service::transform_format::EncodeStreamName;
    using msi_service::transform_format::EncodeTableStreamName;
    struct Case {
        std::string stored;
        size_t length;
    };
    // Lengths are in bytes of the decoded name: "caf", two bytes for the accented letter and "-x"
    // make 7; the \x05 mark and the 18 letters after it make 19.
    const Case cases[] = {
        {EncodeStreamName("Binary.banner"), 13},        // two characters to a stored one
        {EncodeStreamName("Binary.odd"), 10},            // and a lone last one
        {EncodeStreamName(std::string(62, 'x')), 62},
        {EncodeTableStreamName("Property"), 8},          // the table mark does not count
        {"\x05SummaryInformation", 19},                  // outside the packed alphabet: copied
        {EncodeStreamName("caf\xc3\xa9-x"), 7},          // UTF-8 copied byte for byte
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodedStreamNameLength(c.stored), c.length) << c.stored;
}

} // namespace
