#include "channel_fixture.h"

#include "platform/win32/module.h"
#include "platform/win32/path_api.h"
#include "toolbox/FileChecksum.h"
#include "toolbox/KovoChecksum.h"
#include "toolbox/ModuleSearch.h"

#include <sys/stat.h>

using KovoToolbox::FileChecksum;
using KovoToolbox::KovoChecksum;
using KovoToolbox::KovoOutput;
using KovoToolbox::StrictPath;
using kovo_toolbox_testing::ChannelTest;

namespace {

StrictPath File(const std::wstring& text) { return StrictPath(text.c_str(), KovoToolbox::kStrictPathFile); }
StrictPath Directory(const std::wstring& text) { return StrictPath(text.c_str(), KovoToolbox::kStrictPathDirectory); }

class ChecksumFiles : public ChannelTest {
protected:
    std::filesystem::path DriveC() const { return folder_ / "machine" / "drive_c"; }

    // Creates the parent folders first, since ofstream does not, and writes in binary so that the
    // bytes a digest is taken from are exactly those given.
    void Write(const std::filesystem::path& host, const std::string& bytes)
    {
        std::filesystem::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary) << bytes;
    }

    struct Failure {
        // Stays 0 when the action throws nothing, so a comparison with 0 tells success from
        // failure.
        int code = 0;
        std::vector<std::wstring> details;  // debug lines of the report, outermost context first
    };

    // Runs the action and turns a PrivateException into a Failure; exceptions of other types pass
    // through to the test. Whatever the outcome, both detail lists are drained and the report is
    // flushed, so that a later Attempt does not pick up lines from this one.
    static Failure Attempt(const std::function<void()>& action)
    {
        Failure failure;
        try {
            action();
        } catch (const KovoOutput::PrivateException&) {
            // Read inside the handler, before the flush at the end of the function.
            failure.code = KovoOutput::GetErrorCode();
            // The details are collected after this handler has ended, hence the keeping;
            // SetErrorKept(false) below takes it back before the flush.
            KovoOutput::KeepCurrentException();
        }
        KovoOutput* data = KovoOutput::GetData();
        // The loop body copies the front line into a string of its own before PopDebugDetail
        // removes it.
        for (; !data->IsDebugDetailEmpty(); data->PopDebugDetail())
            failure.details.emplace_back(data->FrontDebugDetail());
        // User details are not compared by these tests; the empty body just discards them.
        for (; !data->IsUserDetailEmpty(); data->PopUserDetail()) {
        }
        data->SetErrorKept(false);
        KovoOutput::FlushErrorReport();
        return failure;
    }
};

}  // namespace

TEST_F(ChecksumFiles, FileChecksumsAreBase64OfTheMd5Digest)
{
    // Twelve rounds of the 256 byte values give 3,072 bytes, so the data includes zero bytes and
    // bytes above 127 and ends exactly on a block boundary.
    std::string block;
    for (int i = 0; i < 12; ++i)
        for (int b = 0; b < 256; ++b)
            block += static_cast<char>(b);
    // An MD5 digest has 16 bytes, which Base64 turns into 24 characters, the last two being "==".
    const std::pair<std::string, std::wstring> cases[] = {
        {"", L"1B2M2Y8AsgTpgAmY7PhCfg=="},
        {"abc", L"kAFQmDzST7DWlj99KOF/cg=="},
        {"The quick brown fox jumps over the lazy dog", L"nhB9nTcrtoJr2B01QqQZ1g=="},
        {block, L"pS3/g2axRz0uE+3SQV3vZw=="},  // three blocks of 1,024 bytes
    };
    int n = 0;
    for (const auto& [bytes, expected] : cases) {
        // The names run from f0.bin to f3.bin. The comparisons after the loop rely on f0.bin being
        // the empty file and f1.bin holding "abc".
        const std::string name = "f" + std::to_string(n++) + ".bin";
        Write(DriveC() / name, bytes);
        const FileChecksum checksum(File(L"C:\\" + win32::FromUtf8(name)));
        EXPECT_EQ(checksum.GetText(), expected) << name;
    }

    const FileChecksum empty(File(L"C:\\f0.bin")), same(File(L"C:\\f0.bin")), abc(File(L"C:\\f1.bin"));
    // A missing file does not make the constructor fail. It leaves an empty text, and comparisons
    // involving it give -1, even with itself, so two missing files do not count as equal.
    const FileChecksum missing(File(L"C:\\none.bin"));
    EXPECT_EQ(missing.GetText(), L"");
    EXPECT_EQ(empty.Compare(same), 0);
    EXPECT_NE(empty.Compare(abc), 0);
    EXPECT_EQ(missing.Compare(missing), -1);
    EXPECT_EQ(empty.Compare(missing), -1);
    // F1.BIN reaches the file written as f1.bin: the path is resolved without regard to case.
    EXPECT_EQ(abc.CompareWithFile(File(L"C:\\F1.BIN")), 0);
    EXPECT_EQ(abc.CompareWithFile(File(L"C:\\none.bin")), -1);
    EXPECT_EQ(missing.CompareWithFile(File(L"C:\\f1.bin")), -1);
}

TEST_F(ChecksumFiles, StoredChecksumsAreFoundByPathIgnoringCase)
{
    // The first entry has blanks, line breaks and a tab around its name and checksum; the lookups
    // below expect both to be trimmed. The entry without a name must not disturb its neighbours.
    Write(DriveC() / "dist" / "checksums.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<CHECKSUMS>\n"
          "  <FILE_ENTRY><name> Licenses\\EULA.rtf </name><MD5>\n  kAFQmDzST7DWlj99KOF/cg==\t</MD5></FILE_ENTRY>\n"
          "  <FILE_ENTRY><name>readme.txt</name></FILE_ENTRY>\n"
          "  <FILE_ENTRY><name>README.TXT</name><MD5>first==</MD5></FILE_ENTRY>\n"
          "  <FILE_ENTRY><name>readme.txt</name><MD5>second==</MD5></FILE_ENTRY>\n"
          "  <FILE_ENTRY><MD5>nameless==</MD5></FILE_ENTRY>\n"
          "  <OTHER/>\n"
          "  <FILE_ENTRY><name>late.txt</name><MD5>late==</MD5></FILE_ENTRY>\n"
          "</CHECKSUMS>\n");
    KovoChecksum checksums;
    checksums.LoadChecksumFile(File(L"C:\\dist\\checksums.xml"));

    struct Case {
        const wchar_t* file;
        bool found;
        const wchar_t* checksum;
    } cases[] = {
        {L"licenses\\eula.rtf", true, L"kAFQmDzST7DWlj99KOF/cg=="},
        {L"readme.txt", true, L"first=="},  // an entry without MD5 is passed over; the first with one wins
        {L"late.txt", false, L"untouched"},  // after another element: not in the run
        {L"eula.rtf", false, L"untouched"},
    };
    for (const auto& c : cases) {
        // Seeded so that a failed lookup can be seen to leave the caller's string as it was.
        std::wstring checksum = L"untouched";
        EXPECT_EQ(checksums.GetStoredChecksum(File(c.file), checksum), c.found) << c.file;
        EXPECT_EQ(checksum, c.checksum) << c.file;
    }

    const StrictPath eula = File(L"Licenses\\Eula.RTF");
    // CheckFile gives 0 for a match and -1 when there is nothing to compare: either the checksum
    // passed in is empty or the list has no entry for the file.
    EXPECT_EQ(checksums.CheckFile(eula, L"kAFQmDzST7DWlj99KOF/cg=="), 0);
    EXPECT_NE(checksums.CheckFile(eula, L"KAFQMDZST7DWLJ99KOF/CG=="), 0);  // checksums compare with case
    EXPECT_EQ(checksums.CheckFile(eula, L""), -1);
    EXPECT_EQ(checksums.CheckFile(File(L"other.txt"), L"kAFQmDzST7DWlj99KOF/cg=="), -1);

    // Without a checksum file nothing is stored.
    checksums.LoadChecksumFile(File(L"C:\\dist\\missing.xml"));
    std::wstring checksum;
    // The same entry was found before the second load, so loading replaces the earlier list even
    // when the new file is missing.
    EXPECT_FALSE(checksums.GetStoredChecksum(eula, checksum));
    EXPECT_EQ(checksums.CheckFile(eula, L"kAFQmDzST7DWlj99KOF/cg=="), -1);

    // A damaged file is an error, not an empty list.
    Write(DriveC() / "dist" / "broken.xml", "<CHECKSUMS><FILE_ENTRY>");
    // Both elements are left unclosed, so parsing must raise an error, which Attempt shows as a
    // code other than 0.
    EXPECT_NE(Attempt([&] { checksums.LoadChecksumFile(File(L"C:\\dist\\broken.xml")); }).code, 0);
}

namespace {

// The checksum tool's double: records its arguments and working folder beside itself, then behaves as the file
// "mode" beside it says: "fail N" exits with N, "silent" exits 0 without output, anything else writes the
// output file named after -xmlPath (a path of the machine's drive C).
const char* const kToolScript = R"SH(#!/bin/sh
here=$(dirname "$0")
for a in "$@"; do printf '%s\n' "$a"; done > "$here/arguments"
pwd > "$here/folder"
mode=$(cat "$here/mode" 2>/dev/null)
case "$mode" in
  fail*) exit ${mode#fail } ;;
  silent) exit 0 ;;
esac
out=""
while [ $# -gt 0 ]; do [ "$1" = "-xmlPath" ] && out="$2"; shift; done
host="$SETUP_MACHINE_ROOT/drive_c/$(printf '%s' "${out#C:\\}" | tr '\\' '/')"
printf '<CHECKSUMS><FILE_ENTRY><name>a.txt</name><MD5>new==</MD5></FILE_ENTRY></CHECKSUMS>' > "$host"
)SH";

// Prepares the scripted tool, a folder to be checked and an old checksum file. The tool and source
// paths contain blanks, so an argument passed without quotes would come out split.
class ChecksumTool : public ChecksumFiles {
protected:
    void SetUp() override
    {
        ChecksumFiles::SetUp();
        toolFolder_ = DriveC() / "Program Files" / "Kovo Tools";
        InstallScript(toolFolder_ / "ridize.exe", kToolScript);
        // Where an unquoted tool path would lead first.
        InstallScript(DriveC() / "Program.exe", "#!/bin/sh\ntouch \"$(dirname \"$0\")/decoy-ran\"\n");
        Write(DriveC() / "Dist" / "Disk 1" / "a.txt", "a");
        Write(DriveC() / "Dist" / "checks" / "sums.xml", "old checksums");
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        tempHost_ = win32::ToHostPath(temp);
        // WorkFoldersLeft iterates over this folder, and directory_iterator throws if it does not
        // exist.
        std::filesystem::create_directories(tempHost_);
        // By default the tool is looked for beside the running program, so the object has to be
        // pointed at the script.
        checksum_.SetToolPath(File(L"C:\\Program Files\\Kovo Tools\\ridize.exe"));
    }

    // Write alone leaves the file without execute permission, and the script could not be started.
    void InstallScript(const std::filesystem::path& host, const std::string& text)
    {
        Write(host, text);
        ::chmod(host.c_str(), 0755);
    }

    // The mode stays in force until it is written again. With no mode file the script takes its
    // last branch and writes the output file.
    void SetMode(const std::string& mode) { Write(toolFolder_ / "mode", mode); }

    // Gives the arguments of the latest run, one per line, because the script overwrites the file
    // each time. If it has never run there is no file and the result is empty, which serves as
    // proof that the tool was not started.
    std::vector<std::string> Arguments() const
    {
        std::vector<std::string> lines;
        std::ifstream in(toolFolder_ / "arguments");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The script records its folder with pwd, so this is a host path and must be compared with
    // host paths, not with Windows ones.
    std::string ToolFolder() const
    {
        std::string line;
        std::getline(std::ifstream(toolFolder_ / "folder"), line);
        return line;
    }

    // Counts the work folders still in the temporary folder.
    size_t WorkFoldersLeft() const
    {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tempHost_))
            count += entry.path().filename().string().rfind("QVKovoMD5_", 0) == 0;
        return count;
    }

    // The decoy creates this file when started, which happens if a command line is cut at the
    // blank in "Program Files".
    bool DecoyRan() const { return std::filesystem::exists(DriveC() / "decoy-ran"); }

    std::filesystem::path toolFolder_;
    std::filesystem::path tempHost_;
    KovoChecksum checksum_;
    const StrictPath directory_ = Directory(L"C:\\Dist\\Disk 1\\");
    const StrictPath target_ = File(L"C:\\Dist\\checks\\sums.xml");
};

}  // namespace

TEST_F(ChecksumTool, TheToolLivesBesideTheProgram)
{
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(KovoToolbox::GetThisModuleHandle(), program, MAX_PATH);
    StrictPath expected(program, 0);
    expected.GetParentDirectory();
    expected.Append(L"ridize.exe", 0);
    // Uses a fresh object, because SetUp has already replaced the tool path of checksum_.
    EXPECT_EQ(std::wstring(KovoChecksum().GetToolPath().GetString()), expected.GetString());
}

TEST_F(ChecksumTool, GenerationReplacesTheChecksumFileWithTheToolsOutput)
{
    const auto log = OpenFreshDebugLog();
    // C:\Dist\new does not exist at this point, so the call has to create the target's folder as
    // well.
    checksum_.GenerateChecksumFile(directory_, File(L"C:\\Dist\\new\\sums.xml"));
    KovoOutput::OpenDebugLog(false);

    const std::vector<std::string> arguments = Arguments();
    // Must stop the test on a mismatch, as the lines below index up to arguments[3].
    ASSERT_EQ(arguments.size(), 4u);
    EXPECT_EQ(arguments[0], "-startDir");
    // The trailing backslash of directory_ is gone. On a Windows command line a backslash before
    // the closing quote escapes that quote, and the following arguments would run into this one.
    EXPECT_EQ(arguments[1], "C:\\Dist\\Disk 1");
    EXPECT_EQ(arguments[2], "-xmlPath");
    const std::wstring output = win32::FromUtf8(arguments[3]);
    // The tool is told to write under the target's file name but in a work folder. Cutting off
    // "sums.xml" leaves that folder with its trailing backslash.
    const std::wstring workFolder = output.substr(0, output.size() - std::wstring(L"sums.xml").size());
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // 10 is the length of "QVKovoMD5_". What follows the prefix varies and is not checked.
    // GetTempPathW ends its result with a backslash, so the prefix can be appended directly.
    EXPECT_EQ(workFolder.substr(0, std::wcslen(temp) + 10), std::wstring(temp) + L"QVKovoMD5_");
    // The tool runs inside the work folder. The last character is dropped because pwd prints no
    // trailing separator.
    EXPECT_EQ(ToolFolder(), win32::ToHostPath(workFolder.substr(0, workFolder.size() - 1)));

    EXPECT_EQ(FileBytes(DriveC() / "Dist" / "new" / "sums.xml"),
              "<CHECKSUMS><FILE_ENTRY><name>a.txt</name><MD5>new==</MD5></FILE_ENTRY></CHECKSUMS>");
    EXPECT_EQ(WorkFoldersLeft(), 0u);
    EXPECT_FALSE(DecoyRan());
    const std::wstring toolPath = L"C:\\Program Files\\Kovo Tools\\ridize.exe";
    // The logged command line shows the quotes around the tool path and both path arguments, then
    // the copy from the work folder to the target.
    EXPECT_EQ(FileBytes(log),
              DebugLogBytes(L"Calling \"" + toolPath + L"\" -startDir \"C:\\Dist\\Disk 1\" -xmlPath \"" + output +
                            L"\"\r\nCopying checksum file from " + output + L" to C:\\Dist\\new\\sums.xml\r\n"));

    // Read back through the reader.
    KovoChecksum reader;
    reader.LoadChecksumFile(File(L"C:\\Dist\\new\\sums.xml"));
    std::wstring stored;
    EXPECT_TRUE(reader.GetStoredChecksum(File(L"A.TXT"), stored));
    EXPECT_EQ(stored, L"new==");
}

TEST_F(ChecksumTool, AFailedRunKeepsTheOldChecksumFile)
{
    struct Case {
        const char* mode;
        int code;
    } cases[] = {{"fail 7", KovoToolbox::ErrorInternalToolOrLibrary},
                 {"silent", KovoToolbox::ErrorWindowsFunction}};  // exit 0 without output: nothing to copy
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SetMode(c.mode);
        // One call fails on the tool's exit code, the other on copying an output that was never
        // written, which is why the two codes differ.
        const Failure failure = Attempt([&] { checksum_.GenerateChecksumFile(directory_, target_); });
        EXPECT_EQ(failure.code, c.code);
        ASSERT_FALSE(failure.details.empty());
        EXPECT_EQ(failure.details.front(), L"Error in KovoToolbox::KovoChecksum::GenerateChecksumFile");
        if (c.code == KovoToolbox::ErrorInternalToolOrLibrary) {
            EXPECT_EQ(failure.details.back(), L"Checksum tool returned an error : 7");
        }
        // The old list survives because the tool writes to the work folder and the target is
        // replaced only by the copy that follows a successful run.
        EXPECT_EQ(FileBytes(DriveC() / "Dist" / "checks" / "sums.xml"), "old checksums");
        // The work folder has to be removed on the failure paths too.
        EXPECT_EQ(WorkFoldersLeft(), 0u);
    }
}

TEST_F(ChecksumTool, MissingToolDirectoryOrChecksumFileIsReportedAsNotFound)
{
    const std::wstring paths =
        L"     Directory = \"C:\\Dist\\Disk 1\\\"; Checksum File = \"C:\\Dist\\checks\\sums.xml\"";
    // Disk 2 was never created. Verification raises an error for missing input; its false result
    // is kept for a tool that ran and reported a failure.
    Failure failure = Attempt([&] { checksum_.VerifyChecksum(Directory(L"C:\\Dist\\Disk 2\\"), target_); });
    EXPECT_EQ(failure.code, KovoToolbox::ErrorNotFound);
    EXPECT_EQ(failure.details.back(), L"Directory not found");

    failure = Attempt([&] { checksum_.VerifyChecksum(directory_, File(L"C:\\Dist\\none.xml")); });
    EXPECT_EQ(failure.code, KovoToolbox::ErrorNotFound);
    EXPECT_EQ(failure.details.back(), L"Checksum file not found");

    checksum_.SetToolPath(File(L"C:\\Tools\\ridize.exe"));
    failure = Attempt([&] { checksum_.GenerateChecksumFile(directory_, target_); });
    EXPECT_EQ(failure.code, KovoToolbox::ErrorNotFound);
    // The complete list of details, from the failing method through the paths it was given to the
    // actual cause.
    EXPECT_EQ(failure.details, (std::vector<std::wstring>{L"Error in KovoToolbox::KovoChecksum::GenerateChecksumFile",
                                                          paths,
                                                          L"Checksum tool not found at path: C:\\Tools\\ridize.exe"}));
    EXPECT_EQ(FileBytes(DriveC() / "Dist" / "checks" / "sums.xml"), "old checksums");
    // Covers the three calls above: had one of them started the script, its arguments file would
    // exist.
    EXPECT_TRUE(Arguments().empty());
}

TEST_F(ChecksumTool, VerificationAnswersByTheToolsExitCode)
{
    // With no mode set, the script ends normally with exit code 0, which counts as a match. It
    // also overwrites sums.xml, which this test does not read.
    EXPECT_TRUE(checksum_.VerifyChecksum(directory_, target_));
    EXPECT_EQ(Arguments(), (std::vector<std::string>{"-v", "-startDir", "C:\\Dist\\Disk 1", "-xmlPath",
                                                     "C:\\Dist\\checks\\sums.xml"}));
    // Unlike generation, verification runs the tool in the current folder of the process and needs
    // no work folder.
    EXPECT_EQ(ToolFolder(), std::filesystem::current_path().string());
    SetMode("fail 1");
    // Exit code 1 is an answer here and gives false, whereas a failing exit code during generation
    // raises an error.
    EXPECT_FALSE(checksum_.VerifyChecksum(directory_, target_));
    EXPECT_FALSE(DecoyRan());
}
