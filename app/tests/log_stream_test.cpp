// The installer log stream: the bytes of the file for a table of messages (prefix, CR LF, byte-order mark,
// wrapping, tabs, levels), open failures, and many threads writing at once.
#include "app/InstallerErrors.h"
#include "app/OrlaLogStream.h"
#include "platform/win32/machine_settings.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadLogFile(const std::filesystem::path& path)
{
    // Binary mode keeps each CR and zero byte as it lies on disk, which the byte comparisons below
    // depend on. A missing file gives an empty string instead of an error.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The UTF-16 LE bytes of an ASCII text, "\n" standing for CR LF.
std::string Utf16(const std::string& text)
{
    // Each character takes two bytes, low byte first with a zero high byte, so "a\n" becomes 61 00
    // 0D 00 0A 00. That holds only for ASCII input.
    std::string bytes;
    for (char c : text) {
        if (c == '\n') {
            // The explicit length of 4 is needed: without it the string would end at the first
            // zero byte and hold just the CR.
            bytes += std::string("\r\0\n\0", 4);
        } else {
            bytes += c;
            bytes += '\0';
        }
    }
    return bytes;
}

const std::string kBom("\xFF\xFE", 2);

// One row of the table: write runs on a newly opened log with the given wrap width, and the file
// must then hold the mark plus lines.
struct LogCase {
    const char* name;
    // Width in columns, with the 15 characters of the prefix "KovoInstaller: " counted in; 0 turns
    // wrapping off.
    unsigned wrap;
    std::function<void(std::wostream&)> write;
    std::string lines;  // without the byte-order mark
};

TEST(LogStream, FileBytesForATableOfMessages)
{
    // The rows fix how a line ends. A flush ends pending text with CR LF but adds nothing when no
    // text is pending, while a lone line feed still writes a prefixed empty line. With wrapping
    // on, a line breaks after its last blank. At width 20, "abcdefghij" already reaches column 25
    // with no blank to break at, so the line feed after it is swallowed and "kl" joins the same
    // line. With a tab, "ab\tcd ef gh" needs 15+2+8+8 = 33 columns and wraps at 30; with X in its
    // place it needs 26 and fits.
    const std::vector<LogCase> cases = {
        {"one letter with CR LF", 0, [](std::wostream& log) { log << L"a\r\n" << std::flush; }, "KovoInstaller: a\n"},
        {"flush without pending text", 0, [](std::wostream& log) { log << std::flush << std::flush; }, ""},
        {"text and numbers, flush ends the line", 0,
         [](std::wostream& log) { log << L"Returning " << -12003 << L" after " << 2u << L" tries" << std::flush; },
         "KovoInstaller: Returning -12003 after 2 tries\n"},
        {"two lines in one message", 0, [](std::wostream& log) { log << L"first\nsecond\n" << std::flush; },
         "KovoInstaller: first\nKovoInstaller: second\n"},
        {"empty line", 0, [](std::wostream& log) { log << L"\n" << std::flush; }, "KovoInstaller: \n"},
        {"wrap at 70 breaks at the last blank", 70,
         [](std::wostream& log) {
             // The prefix and the text up to "keeps" fill 68 columns. The blank makes 69, and
             // "running" would pass 70, so the break falls after that blank, which stays at the
             // end of the first line.
             log << L"The quick brown fox jumps over the lazy dog and keeps running far away to the hills" << std::flush;
         },
         "KovoInstaller: The quick brown fox jumps over the lazy dog and keeps \n"
         "KovoInstaller: running far away to the hills\n"},
        {"a run of blanks at the break is written as one", 40,
         [](std::wostream& log) { log << L"aaaa bbbb cccc dddd    eeeeeeeeeeeeee" << std::flush; },
         "KovoInstaller: aaaa bbbb cccc dddd \nKovoInstaller: eeeeeeeeeeeeee\n"},
        {"no blank: written whole at the flush", 20,
         [](std::wostream& log) { log << L"abcdefghijklmnopqrstuvwxyz" << std::flush; },
         "KovoInstaller: abcdefghijklmnopqrstuvwxyz\n"},
        {"a long unbroken word keeps growing past a line feed", 20,
         [](std::wostream& log) { log << L"abcdefghij\nkl" << std::flush; }, "KovoInstaller: abcdefghijkl\n"},
        {"a tab counts eight columns", 30,
         [](std::wostream& log) { log << L"ab\tcd ef gh" << std::flush; }, "KovoInstaller: ab\tcd ef \nKovoInstaller: gh\n"},
        {"one write that wraps twice and ends a line", 30,
         [](std::wostream& log) { log << L"aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii\r\njj\tkk" << std::flush; },
         "KovoInstaller: aaaa bbbb cccc \nKovoInstaller: dddd eeee ffff \nKovoInstaller: gggg hhhh iiii\n"
         "KovoInstaller: jj\tkk\n"},
        {"without the tab the same text fits", 30, [](std::wostream& log) { log << L"abXcd ef gh" << std::flush; },
         "KovoInstaller: abXcd ef gh\n"},
        {"level outside the mask is dropped", 0,
         [](std::wostream& log) {
             // The cast relies on the stream of ThreadStream having an OrlaLogStreamBuf as its
             // buffer.
             auto& buffer = static_cast<OrlaLogStreamBuf&>(*log.rdbuf());
             buffer.SetMask(0x10);
             // Level 0x1010 shares bit 0x10 with the mask and is still dropped, because its bit
             // 0x1000 lies outside. One common bit is not enough to let a message through.
             buffer.SetLevel(0x1010);
             log << L"hidden\n" << std::flush;
             buffer.SetLevel(16);
             log << L"shown\n" << std::flush;
             buffer.SetMask(0xFFFFFFFF);
         },
         "KovoInstaller: shown\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and a new log for each row keep the lines and settings of one row out of
        // the next.
        kovo_testing::ScratchFolder folder("log-stream");
        OrlaLogOStream log;
        log.Open(folder.WindowsPath("setup.log").c_str(), false);
        // The width belongs to the calling thread, so it is set on the same thread that runs
        // write.
        log.SetWrapWidth(c.wrap);
        c.write(log.ThreadStream());
        // Closing comes before reading, so that the file is complete when its bytes are compared.
        log.Close();
        EXPECT_EQ(ReadLogFile(folder.Path() / "setup.log"), kBom + Utf16(c.lines));
    }
}

// Text written in one piece goes in by runs; one character at a time it takes the per-character path.
TEST(LogStream, OneWriteAndCharacterByCharacterGiveTheSameBytes)
{
    // The texts aim at the places where the two paths could part: line ends inside a run, several
    // blanks and tabs in a row, and empty lines. The 36-character word needs 51 columns with its
    // prefix, so it fits only at width 70 or with wrapping off.
    const std::wstring texts[] = {
        L"aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii\r\njj\tkk ll\n",
        L"abcdefghijklmnopqrstuvwxyz0123456789 tail\t\t\tx y z\n\n\r\n",
        L"\t\t\t\t\t\t\t\t\t\t a b c d e f g h i j k l m n o p q r s t u v w x y z\n",
    };
    // Widths 16 and 17 leave one or two columns after the 15 of the prefix, so nearly every blank
    // becomes a break.
    for (const unsigned wrap : {0u, 16u, 17u, 24u, 31u, 40u, 70u}) {
        for (const std::wstring& text : texts) {
            SCOPED_TRACE(wrap);
            std::string bytes[2];
            for (int byCharacter = 0; byCharacter < 2; ++byCharacter) {
                kovo_testing::ScratchFolder folder("log-stream-runs");
                OrlaLogOStream log;
                log.Open(folder.WindowsPath("setup.log").c_str(), false);
                log.SetWrapWidth(wrap);
                std::wostream& out = log.ThreadStream();
                // put hands over one character per call, while the insertion of the whole string
                // gives the buffer a run to work on.
                if (byCharacter)
                    for (const wchar_t c : text)
                        out.put(c);
                else
                    out << text;
                out << std::flush;
                log.Close();
                bytes[byCharacter] = ReadLogFile(folder.Path() / "setup.log");
            }
            EXPECT_EQ(bytes[0], bytes[1]);
            // Equality alone would also hold for two empty files. This lower bound makes sure that
            // text was really written.
            EXPECT_GT(bytes[0].size(), kBom.size() + text.size());
        }
    }
}

TEST(LogStream, ByteOrderMarkOnlyOnCreate)
{
    kovo_testing::ScratchFolder folder("log-bom");
    const std::wstring path = folder.WindowsPath("setup.log");
    {
        OrlaLogOStream log;
        log.Open(path.c_str(), true);  // appending to a missing file creates it
        log.ThreadStream() << L"one\n" << std::flush;
    }
    {
        OrlaLogOStream log;
        // The file exists now, so appending must leave its start alone and put no second mark
        // between the lines.
        log.Open(path.c_str(), true);
        log.ThreadStream() << L"two" << std::flush;
    }
    EXPECT_EQ(ReadLogFile(folder.Path() / "setup.log"), kBom + Utf16("KovoInstaller: one\nKovoInstaller: two\n"));
    {
        OrlaLogOStream log;
        // Opening with false starts the file afresh: the lines "one" and "two" are gone and the
        // mark is written again.
        log.Open(path.c_str(), false);
        log.ThreadStream() << L"three";  // pending text is written when the stream goes
    }
    EXPECT_EQ(ReadLogFile(folder.Path() / "setup.log"), kBom + Utf16("KovoInstaller: three\n"));
    // Windows 9x wrote no byte-order mark.
    win32::MachineSettings settings;
    // The log stream is handed no settings object, so the platform must be saved before the next
    // Open. Only the mark goes away; the text is still expected as UTF-16.
    settings.platformId = 1;
    settings.Save();
    {
        OrlaLogOStream log;
        log.Open(path.c_str(), false);
        log.ThreadStream() << L"four" << std::flush;
    }
    EXPECT_EQ(ReadLogFile(folder.Path() / "setup.log"), Utf16("KovoInstaller: four\n"));
}

TEST(LogStream, WithoutAFileEverythingIsDropped)
{
    kovo_testing::ScratchFolder folder("log-none");
    OrlaLogOStream log;
    // Open is not called here, yet the stream takes text and stays good, so callers can log
    // without asking whether a file is there.
    std::wostream& stream = log.ThreadStream();
    stream << L"nowhere " << 42 << L"\n" << std::flush;
    EXPECT_TRUE(stream.good());
    EXPECT_FALSE(log.IsOpen());
    // Each setter answers the value it replaces. This shows the starting level 2 and the starting
    // width 0, and the 4 from this call comes back from the next one.
    EXPECT_EQ(log.SetLevel(4), 2);
    EXPECT_EQ(log.SetLevel(16), 4);
    EXPECT_EQ(log.SetWrapWidth(70), 0u);
}

TEST(LogStream, AFileThatCannotBeOpenedRaisesLogFileError)
{
    kovo_testing::ScratchFolder folder("log-fail");
    OrlaLogOStream log;
    // The folders are missing, not just the file, so even creating the file fails, and the system
    // text speaks of the path.
    const std::wstring path = folder.WindowsPath("missing\\sub\\setup.log");
    try {
        log.Open(path.c_str(), false);
        FAIL() << "opened";
    } catch (const LogFileError& error) {
        EXPECT_EQ(error.GetErrorCode(), 12007);
        // The message joins the log's own sentence and the system's text with a bare line feed.
        // The closing CR LF belongs to the system's text.
        EXPECT_EQ(std::wstring(error.GetMessage()),
                  L"Unable to open log file '" + path + L"'.\nThe system cannot find the path specified.\r\n");
    }
    EXPECT_FALSE(log.IsOpen());
}

TEST(LogStream, ThreadsKeepTheirOwnLevelWrapAndLine)
{
    kovo_testing::ScratchFolder folder("log-threads");
    OrlaLogOStream log;
    log.Open(folder.WindowsPath("setup.log").c_str(), false);
    // The mask is set on this thread but holds for the worker too, unlike level and width, which
    // each thread has for itself.
    log.SetMask(0x10);
    log.SetLevel(16);
    std::wostream& mine = log.ThreadStream();
    // This half line stays pending with its thread until the line feed after the join. The
    // worker's lines therefore come first in the file and do not cut into it.
    mine << L"main begins ";
    std::thread other([&] {
        // A fresh thread starts at level 2, which the mask drops; its own level 16 lets its line through.
        log.ThreadStream() << L"dropped\n" << std::flush;
        log.SetLevel(16);
        log.SetWrapWidth(25);
        log.ThreadStream() << L"worker words wrap here\n" << std::flush;
    });
    other.join();
    mine << L"and ends without wrapping at 25\n" << std::flush;
    log.Close();
    // At width 25, "words wrap" ends exactly on column 25 with its prefix. The blank at the break
    // may stand beyond the width, so "here" is what moves to the next line.
    EXPECT_EQ(ReadLogFile(folder.Path() / "setup.log"),
              kBom + Utf16("KovoInstaller: worker \nKovoInstaller: words wrap \nKovoInstaller: here\n"
                           "KovoInstaller: main begins and ends without wrapping at 25\n"));
}

TEST(LogStream, EightThreadsWritingTenThousandLinesEachLeaveEveryLineWhole)
{
    kovo_testing::ScratchFolder folder("log-many");
    OrlaLogOStream log;
    log.Open(folder.WindowsPath("setup.log").c_str(), false);
    constexpr int kThreads = 8, kLines = 10000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&log, t] {
            log.SetLevel(16);
            // Half of the threads run the wrapping code, but the longest line has 48 columns, so
            // no line may break at 200.
            log.SetWrapWidth(t % 2 ? 0 : 200);
            std::wostream& out = log.ThreadStream();
            for (int i = 0; i < kLines; ++i) {
                // A line is built from several insertions, which gives other threads many chances
                // to cut in. It stays whole only if each thread collects its own line before
                // writing.
                out << L"thread " << t << L" line " << i << L" payload";
                out << L" ending\n";
                // The flush comes right after a line feed, when no text is pending, so it must not
                // add an empty line.
                if (i % 1000 == 999)
                    out << std::flush;
            }
        });
    for (auto& writer : writers)
        writer.join();
    log.Close();
    const std::string bytes = ReadLogFile(folder.Path() / "setup.log");
    ASSERT_EQ(bytes.substr(0, 2), kBom);
    std::set<std::string> seen;
    std::vector<int> next(kThreads, 0);
    size_t at = 2;
    while (at < bytes.size()) {
        std::string line;
        // The file is read in two-byte units up to a CR. A unit with a high byte other than zero
        // would mean that writes had mixed or shifted by a byte.
        while (at + 1 < bytes.size() && !(bytes[at] == '\r' && bytes[at + 1] == 0)) {
            ASSERT_EQ(bytes[at + 1], 0);
            line += bytes[at];
            at += 2;
        }
        ASSERT_EQ(bytes.substr(at, 4), std::string("\r\0\n\0", 4));
        at += 4;
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "KovoInstaller: thread %d line %d payload ending", &t, &i), 2) << line;
        // sscanf answers 2 as soon as both numbers are read, whatever follows them. Building the
        // line again from the numbers also checks its end.
        ASSERT_EQ(line, "KovoInstaller: thread " + std::to_string(t) + " line " + std::to_string(i) + " payload ending");
        // Each thread's lines arrive in its own order.
        ASSERT_EQ(i, next[t]++) << line;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kLines);
}


// The installer engine appends its own lines to the same log through a handle of its own, as may a linked child
// setup: none of its lines may be overwritten by ours, and each writer's lines keep their order.
TEST(LogStream, AnotherWriterAppendingToTheSameFileLosesNoLine)
{
    kovo_testing::ScratchFolder folder("log-shared");
    OrlaLogOStream log;
    // The log opens first, so the mark is already in the file before the other writer appends.
    log.Open(folder.WindowsPath("setup.log").c_str(), false);
    constexpr int kLines = 20000;
    std::thread engine([&folder] {
        // Append mode puts each write at the current end of the file, and the flush after every
        // line hands it over as a whole.
        std::ofstream other(folder.Path() / "setup.log", std::ios::binary | std::ios::app);
        for (int i = 0; i < kLines; ++i)
            other << Utf16("Engine line " + std::to_string(i) + "\n") << std::flush;
    });
    log.SetLevel(16);
    std::wostream& out = log.ThreadStream();
    for (int i = 0; i < kLines; ++i)
        out << L"setup line " << i << L"\n";
    engine.join();
    log.Close();
    const std::string bytes = ReadBytes(folder.Path() / "setup.log");
    ASSERT_EQ(bytes.substr(0, 2), kBom);
    int ours = 0, theirs = 0;
    for (size_t at = 2; at < bytes.size();) {
        const size_t end = bytes.find(std::string("\r\0\n\0", 4), at);
        ASSERT_NE(end, std::string::npos) << "an unfinished line at byte " << at;
        // Characters take two bytes each, so an odd distance to the line end shows that half a
        // character was lost or overwritten.
        ASSERT_EQ((end - at) % 2, 0u) << "a line cut at byte " << at;
        std::string line;
        for (size_t i = at; i < end; i += 2)
            line += bytes[i];
        at = end + 4;
        // The prefix tells the writers apart. Anything else must be exactly the engine's next
        // line, so a mixed or torn line fails in either branch.
        if (line.rfind("KovoInstaller: ", 0) == 0)
            ASSERT_EQ(line, "KovoInstaller: setup line " + std::to_string(ours++));
        else
            ASSERT_EQ(line, "Engine line " + std::to_string(theirs++));
    }
    EXPECT_EQ(ours, kLines);
    EXPECT_EQ(theirs, kLines);
}

}  // namespace
