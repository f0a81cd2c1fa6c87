/*
 * Tests the output channel that writes the debug log and queues messages for the user. Most tests
 * open a fresh log, send lines through the static KovoOutput calls and compare the file byte for
 * byte, often while the log is still open. User messages are also echoed into the debug log behind
 * a "> " mark, and they leave the queue in the order they came. The channel keeps its state
 * between calls, so tests reset it to act as a new process. The last tests let two threads, then
 * two processes, write to one log.
 */
#include "channel_fixture.h"

#include "platform/win32/crt_format.h"
#include "toolbox/KovoOutput.h"

#include <functional>
#include <map>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using KovoToolbox::KovoOutput;
using kovo_toolbox_testing::ChannelTest;

namespace {

class DebugLog : public ChannelTest {};

// Runs the action with standard output sent to a temporary file and returns what was printed. It
// swaps the descriptor itself, so the output is caught however it is written.
std::wstring CaptureStdout(const std::function<void()>& action)
{
    // Empties the buffer first, or text printed earlier would land in the captured file.
    fflush(stdout);
    // A writable array, because mkstemp replaces the X characters with the name it picked.
    char path[] = "/tmp/kovo-stdout-XXXXXX";
    const int file = mkstemp(path);
    const int saved = dup(STDOUT_FILENO);
    dup2(file, STDOUT_FILENO);
    action();
    // Flushes before the descriptor is restored; text still in the buffer would otherwise go to
    // the real output and be missing from the result.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(file);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    return win32::FromUtf8(bytes, nullptr);
}

}  // namespace

TEST_F(DebugLog, LineEndsBecomeCrLf)
{
    const auto log = OpenFreshDebugLog();
    struct Case { const wchar_t* text; const wchar_t* written; };
    // A missing line end is added, and a lone line feed or carriage return at the end becomes the
    // pair. The exception is a text that is just a line feed, which is written unchanged.
    const Case cases[] = {
        {L"abc", L"abc\r\n"}, {L"abc\n", L"abc\r\n"}, {L"abc\r", L"abc\r\n"},
        {L"abc\r\n", L"abc\r\n"}, {L"", L"\r\n"},     {L"\n", L"\n"},
    };
    std::wstring expected;
    for (const auto& c : cases) {
        KovoOutput::DebugPrint(L"%s", c.text);
        expected += c.written;
    }
    // The log is still open, so each line must have reached the file by the time DebugPrint
    // returns.
    EXPECT_EQ(FileBytes(log), DebugLogBytes(expected));
}

TEST_F(DebugLog, FileIsEmptiedOnceAndKeptInAppendMode)
{
    const auto log = OpenFreshDebugLog();
    KovoOutput::DebugPrint(L"first");
    KovoOutput::OpenDebugLog(false);
    // The file is emptied at the first opening only; emptying it here again would lose the first
    // line.
    KovoOutput::OpenDebugLog(true);  // the same process reopens: appends
    KovoOutput::DebugPrint(L"second");
    KovoOutput::OpenDebugLog(false);
    EXPECT_EQ(FileBytes(log), DebugLogBytes(L"first\r\nsecond\r\n"));

    // A new process (a new channel object) in append mode keeps the file and writes no second mark.
    ResetChannel();
    // The true asks for append mode, which keeps the lines of the earlier process.
    KovoOutput::SetDebugLogFile(win32::FromHostPath(log).c_str(), true);
    KovoOutput::OpenDebugLog(true);
    KovoOutput::DebugPrint(L"third");
    KovoOutput::OpenDebugLog(false);
    EXPECT_EQ(FileBytes(log), DebugLogBytes(L"first\r\nsecond\r\nthird\r\n"));

    // Without append mode it starts over.
    ResetChannel();
    OpenFreshDebugLog();
    KovoOutput::DebugPrint(L"fourth");
    EXPECT_EQ(FileBytes(log), DebugLogBytes(L"fourth\r\n"));
}

TEST_F(DebugLog, TheFileNameCannotChangeWhileTheLogIsOpen)
{
    const auto log = OpenFreshDebugLog();
    const std::wstring name = KovoOutput::GetDebugLogFileName();
    // The refused call must leave the old name and the open log as they were.
    EXPECT_THROW(KovoOutput::SetDebugLogFile(L"C:\\other.log", false), KovoOutput::PrivateException);
    EXPECT_EQ(KovoOutput::GetDebugLogFileName(), name);
    EXPECT_TRUE(KovoOutput::IsDebugLogOpen());
}

TEST_F(DebugLog, AnUnwritableLogIsReportedWithItsContext)
{
    // The parent folder does not exist, so the file cannot be created.
    const std::wstring path = win32::FromHostPath(folder_ / "no-such-folder" / "debug.log");
    KovoOutput::SetDebugLogFile(path.c_str(), false);
    EXPECT_THROW(KovoOutput::OpenDebugLog(true), KovoOutput::PrivateException);
    const auto lines = DrainUserLog();
    ASSERT_GE(lines.size(), 5u);
    // The report starts with a blank line and a row of asterisks, so its text begins at index 2.
    EXPECT_EQ(lines[2], L"*** Error: Windows SDK function returned an error. (Error code -12)");
    EXPECT_EQ(lines[3], L"There was an error creating the debug log: " + path);
    EXPECT_EQ(lines[4], L"The system cannot find the path specified.\r\n");
    EXPECT_FALSE(KovoOutput::IsDebugLogOpen());
}

TEST_F(DebugLog, TimeStampsAndUserEchoesAreMarked)
{
    const auto log = OpenFreshDebugLog();
    clock_->Advance(1500000000);  // 1.5 s after the channel object was built... plus earlier tests' time
    // Works out the expected stamp as seconds since the channel's start counter. The manual clock
    // stands still from here on, so the stamps below all show this value.
    const double base = [&] {
        KovoOutput* data = KovoOutput::GetData();
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        return static_cast<double>(now.QuadPart - data->GetStartCounter()) / static_cast<double>(data->GetCounterFrequency());
    }();
    KovoOutput::DebugPrint(L"d1");
    // The stamp lands on the empty line that comes before the user echoes, since that is the next
    // line written, and not on u1 itself.
    KovoOutput::TimeStampNextLine();
    KovoOutput::AddMessageToUserLog(0, L"u1");
    KovoOutput::AddMessageToUserLog(0, L"u2");
    KovoOutput::DebugPrint(L"d2");
    const std::wstring stamp = win32::FormatW(L"[%f] ", base);
    // One empty line introduces the whole run of echoes: u2 follows u1 directly, and d2 follows
    // without another gap.
    EXPECT_EQ(FileBytes(log), DebugLogBytes(L"d1\r\n" + stamp + L"\r\n> u1\r\n> u2\r\nd2\r\n"));

    KovoOutput::SetTimeStampAllLines(true);
    KovoOutput::DebugPrint(L"d3");
    KovoOutput::DebugPrint(L"d4");
    KovoOutput::SetTimeStampAllLines(false);
    EXPECT_EQ(FileBytes(log), DebugLogBytes(L"d1\r\n" + stamp + L"\r\n> u1\r\n> u2\r\nd2\r\n" + stamp + L"d3\r\n" + stamp +
                                             L"d4\r\n"));
    // The queue holds the bare texts, without the echo mark or the stamp.
    EXPECT_EQ(DrainUserLog(), (std::vector<std::wstring>{L"u1", L"u2"}));
}

TEST_F(DebugLog, LoggingModesRouteLinesToStandardOutput)
{
    const auto log = OpenFreshDebugLog();
    // In this mode debug lines go to standard output instead of the file, while user messages are
    // still queued as well as echoed.
    KovoOutput::SetLoggingMode(KovoToolbox::OutputDebugLogMessages);
    const std::wstring printed = CaptureStdout([] {
        KovoOutput::DebugPrint(L"to console %d", 1);
        KovoOutput::DebugPrint(L"ends itself\n");
        KovoOutput::AddMessageToUserLog(0, L"user");
    });
    // The empty line that separates user echoes prints nothing on the console.
    EXPECT_EQ(printed, L"to console 1\nends itself\n> user\n");
    EXPECT_EQ(FileBytes(log), DebugLogBytes(L""));
    EXPECT_EQ(DrainUserLog(), (std::vector<std::wstring>{L"user"}));

    KovoOutput::SetLoggingMode(KovoToolbox::OutputUserLogMessages);
    const std::wstring userPrinted = CaptureStdout([] { KovoOutput::AddMessageToUserLog(0, L"shown"); });
    EXPECT_EQ(userPrinted, L"shown\n");
    // In this mode nothing is queued for the caller to fetch, so asking for the next message is
    // refused.
    EXPECT_THROW(KovoOutput::GetNextUserLogMessage(), KovoOutput::PrivateException);
    // Queueing has to be switched on again before the drain, which would otherwise be refused in
    // the same way.
    KovoOutput::SetLoggingMode(KovoToolbox::QueueUserLogMessages);
    const auto lines = DrainUserLog();
    // Outside a report the message was only printed; the report's own lines are queued.
    EXPECT_EQ(lines[2], L"*** Error: Improper function call or command line argument. (Error code -30)");
    EXPECT_EQ(lines[5], L"Call to GetNextUserLogMessage not allowed when LoggingMode is set to OutputUserLogMessages.");
}

TEST_F(DebugLog, MessagesByNumberAndMissingNumbers)
{
    const auto log = OpenFreshDebugLog();
    KovoOutput::AddMessageToUserLog(0, L"x");
    // Number 0 uses the given text as it is; another number picks a text from the table and fills
    // in the arguments.
    KovoOutput::AddMessageToUserLog(9305, L"C:\\a.txt");
    EXPECT_EQ(DrainUserLog(), (std::vector<std::wstring>{L"x", L"Error accessing file \"C:\\a.txt\"."}));
    // Null marks an empty queue.
    EXPECT_EQ(KovoOutput::GetNextUserLogMessage(), nullptr);

    KovoOutput::SetLanguage(7);
    KovoOutput::AddMessageToUserLog(9305, L"C:\\a.txt");
    EXPECT_EQ(DrainUserLog(), (std::vector<std::wstring>{L"Fehler beim Zugriff auf die Datei \"C:\\a.txt\"."}));
    // Back to English, which the report checked below is expected in.
    KovoOutput::SetLanguage(9);

    // 9004 is not in the table: the caller gets the failure, the debug log names the number.
    EXPECT_THROW(KovoOutput::AddMessageToUserLog(9004), KovoOutput::PrivateException);
    const std::string bytes = FileBytes(log);
    // Skips the two-byte mark at the start of the file; the rest is UTF-16 with the low byte
    // first.
    const std::wstring text = win32::FromUtf16LeBytes(bytes.data() + 2, bytes.size() - 2);
    const std::wstring lineBefore = L"Resource id not valid: 9004\r\n\r\n>  \r\n> **************\r\n";
    EXPECT_NE(text.find(L"\r\n" + lineBefore), std::wstring::npos) << "the debug line precedes the report";
    EXPECT_EQ(DrainUserLog()[2], L"*** Error: A file, directory, or other piece of data could not be found. (Error code -32)");

    KovoOutput::ClearUserLog();
    KovoOutput::AddMessageToUserLog(0, L"a");
    KovoOutput::AddMessageToUserLog(0, L"b");
    KovoOutput::AddMessageToUserLog(0, L"c");
    EXPECT_EQ(DrainUserLog(), (std::vector<std::wstring>{L"a", L"b", L"c"}));
    KovoOutput::ClearUserLog();
    EXPECT_EQ(KovoOutput::GetNextUserLogMessage(), nullptr);
}

TEST_F(DebugLog, BlocksAndProgressMessages)
{
    const auto log = OpenFreshDebugLog();
    // The fields are year, month, day of the week, day, hour, minute, second and milliseconds, so
    // 1, 1, 5 means January, Monday, the 5th. The log pads a one-digit day with a blank.
    clock_->SetLocal({2026, 1, 1, 5, 9, 3, 7, 0});
    KovoOutput::BeginBlock(L"Install", L"detail");
    // With null for the detail, the END block has no detail line, as the expected bytes show.
    KovoOutput::EndBlock(L"Install", nullptr);
    EXPECT_EQ(FileBytes(log), DebugLogBytes(L"\r\n    [Install BEGIN]  Mon Jan  5 09:03:07 2026\r\n     detail\r\n\r\n"
                                             L"\r\n    [Install END]  Mon Jan  5 09:03:07 2026\r\n\r\n"));

    // Static, so that the callback can reach them without capturing anything.
    static std::wstring seen;
    static DWORD seenValues[2];
    KovoOutput::SetUserMessageCallback([](const wchar_t* text, DWORD v1, DWORD v2) {
        seen = text;
        seenValues[0] = v1;
        seenValues[1] = v2;
    });
    KovoOutput::SetUserMessage(40, 100, 0, L"file.cab");
    EXPECT_EQ(seen, L"file.cab");
    EXPECT_EQ(seenValues[0], 40u);
    EXPECT_EQ(seenValues[1], 100u);
    DWORD v1 = 0, v2 = 0;
    // The message is also kept for callers who ask later, not just passed to the callback.
    EXPECT_STREQ(KovoOutput::GetLastUserMessage(&v1, &v2), L"file.cab");
    EXPECT_EQ(v1, 40u);
}

namespace {

const int kLines = 300;

// The name must not contain a blank, because ExpectWholeLines takes the text up to the first one
// as the writer. The format has to match the one used there.
void WriteLines(const wchar_t* who)
{
    for (int i = 0; i < kLines; ++i)
        KovoOutput::DebugPrint(L"%s line %04d with a tail that makes the write longer than one word", who, i);
}

// Every line of the file is whole, and each writer's lines come in its own order.
void ExpectWholeLines(const std::string& bytes, size_t writers)
{
    ASSERT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
    const std::wstring text = win32::FromUtf16LeBytes(bytes.data() + 2, bytes.size() - 2);
    // The number expected next from each writer; a name seen for the first time starts at 0.
    std::map<std::wstring, int> next;
    size_t start = 0, lines = 0;
    for (size_t end = text.find(L"\r\n"); end != std::wstring::npos; end = text.find(L"\r\n", start)) {
        const std::wstring line = text.substr(start, end - start);
        const std::wstring who = line.substr(0, line.find(L' '));
        // Rebuilds the line that should come next from this writer. A torn, mixed, repeated or
        // out-of-order line differs from it.
        ASSERT_EQ(line, win32::FormatW(L"%s line %04d with a tail that makes the write longer than one word",
                                       who.c_str(), next[who]))
            << "line " << lines;
        ++next[who];
        ++lines;
        start = end + 2;
    }
    // Nothing may be left after the last line end, which would be a line cut short.
    EXPECT_EQ(start, text.size());
    // Catches lost lines at the end of a run: two writers must give 600.
    EXPECT_EQ(lines, writers * kLines);
}

}  // namespace

TEST_F(DebugLog, TwoThreadsNeverInterleaveWithinALine)
{
    const auto log = OpenFreshDebugLog();
    std::thread a(WriteLines, L"thread-a");
    std::thread b(WriteLines, L"thread-b");
    // Both threads must be done before the file is read, or lines would be missing from the count.
    a.join();
    b.join();
    ExpectWholeLines(FileBytes(log), 2);
}

TEST_F(DebugLog, TwoProcessesNeverInterleaveWithinALine)
{
    const auto log = OpenFreshDebugLog();
    const pid_t child = fork();
    if (child == 0) {
        // Another process opens the same log for appending, as a started child process does.
        ResetChannel();
        // Append mode is essential here: a fresh opening would empty the file and drop lines the
        // parent has already written.
        KovoOutput::SetDebugLogFile(win32::FromHostPath(log).c_str(), true);
        KovoOutput::OpenDebugLog(true);
        WriteLines(L"child");
        // Leaves at once, so the child neither runs the remaining tests nor flushes output buffers
        // copied from the parent.
        _exit(0);
    }
    WriteLines(L"parent");
    int status = 0;
    // Waits for the child so that its lines are all in the file before the check.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ExpectWholeLines(FileBytes(log), 2);
}
