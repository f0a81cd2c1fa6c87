// The application object: the log opened from the command line, the single-instance mutex and exit event,
// temporary copies and folders with their removal at exit, and install-cache elements.
#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "platform/win32/command_line.h"
#include "platform/win32/copy_move.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/message_box.h"
#include "platform/win32/registry.h"
#include "platform/win32/utf16_file.h"
#include "platform/win32/volume.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/winerror.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace {

// Binary mode keeps byte order marks and line ends as they are in the file. A file that cannot be
// opened reads as empty text.
std::string ReadHostFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds the bytes the log should hold for one line: the prefix, the text and CR LF, each
// character followed by a zero byte. That is UTF-16 little-endian for ASCII text only.
std::string Utf16Line(const std::string& text)
{
    std::string bytes;
    for (char c : "KovoInstaller: " + text + "\r\n") {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// An application object over a fresh machine whose temporary folder is C:\Temp, with this command line.
class AppObject : public ::testing::Test {
protected:
    // The temporary folder and the command line are in place before the object is built, so it
    // finds them whenever it first looks. A test that calls this twice resets app_ in between: the
    // assignment builds the new object before it destroys the old one, and two would be alive at
    // once.
    void Start(const std::wstring& arguments)
    {
        SetEnvironmentVariableW(L"TMP", L"C:\\Temp");
        CreateDirectoryW(L"C:\\Temp", nullptr);
        win32::SetProcessCommandLine(L"setup.exe " + arguments);
        app_ = std::make_unique<COrlaInstallerApp>();
        app_->ParseCommandLine(app_->GetCmdLine());
    }
    void TearDown() override
    {
        // The object goes first, while its temporary folder and the scratch machine still exist
        // for its clean-up. The command line and TMP belong to the process and would otherwise
        // reach the next test.
        app_.reset();
        win32::SetProcessCommandLine(L"setup.exe");
        SetEnvironmentVariableW(L"TMP", nullptr);
    }
    std::filesystem::path Host(const std::wstring& path) { return win32::ToHostPath(path); }

    // Declared before app_, so it is destroyed after it and the machine outlives the object.
    kovo_testing::ScratchFolder folder_{"app-object"};
    std::unique_ptr<COrlaInstallerApp> app_;
};

TEST_F(AppObject, LogOpensFromTheCommandLineAndWritesThroughGetLog)
{
    Start(L"/l*v+ C:\\setup.log");
    // The file already has a byte order mark and one line. The expected bytes keep both and show
    // no second mark, so the log was extended and not started anew.
    std::ofstream(Host(L"C:\\setup.log"), std::ios::binary) << std::string("\xFF\xFE", 2) << Utf16Line("before").substr(0);
    app_->OpenLog();
    app_->GetLog(16, 0) << L"Started KovoInstaller version " << 6 << std::flush;
    // The width of 30 takes in the 15 characters of the prefix: "a detail that " brings the first
    // line to 29 and "wraps" would pass the limit, while the second line comes to exactly 30.
    app_->GetLog(0x1010, 30) << L"a detail that wraps at twenty" << std::flush;
    // Destroying the object closes the log, so the file is complete when it is read.
    app_.reset();
    EXPECT_EQ(ReadHostFile(Host(L"C:\\setup.log")),
              std::string("\xFF\xFE", 2) + Utf16Line("before") + Utf16Line("Started KovoInstaller version 6") +
                  Utf16Line("a detail that ") + Utf16Line("wraps at twenty"));
}

TEST_F(AppObject, NoLogNamedWritesNothingAndABadLogPathIsAUserError)
{
    Start(L"");
    EXPECT_EQ(app_->GetExitCode(), -1);
    EXPECT_EQ(AfxGetApp(), app_.get());
    EXPECT_NO_THROW(app_->OpenLog());
    EXPECT_FALSE(app_->GetLogStream().IsOpen());
    // Writing to a log that was never opened has to pass without an effect or an exception.
    app_->GetLog(2, 0) << L"ERROR! nowhere" << std::flush;
    // The first object has to be gone before Start builds the next one.
    app_.reset();
    Start(L"/log C:\\missing\\setup.log");
    try {
        app_->OpenLog();
        FAIL() << "opened";
    } catch (const UserInstallerError& error) {
        // The error carries the positive number 12007; the negated form is what is compared.
        EXPECT_EQ(-error.GetErrorCode(), -12007);
    }
}

TEST_F(AppObject, SecondInstanceFindsTheMutexTakenAndExitSignalsTheEvent)
{
    Start(L"");
    HANDLE held = nullptr;
    std::promise<void> taken, done;
    // The mutex is held by another thread because a thread that owns a mutex can take it again:
    // held by this one, it would not look taken.
    std::thread holder([&] {
        held = CreateMutexW(nullptr, FALSE, L"_QVKovoInstallerMutex");
        WaitForSingleObject(held, 0);
        // The two promises fix the order: the attempt below starts only once the mutex is held,
        // and the holder lets go only after the attempt has failed.
        taken.set_value();
        done.get_future().wait();
        ReleaseMutex(held);
        CloseHandle(held);
    });
    taken.get_future().wait();
    try {
        app_->GrabInstallerMutex();
        FAIL() << "grabbed a held mutex";
    } catch (const MutexNotGrabbed& error) {
        EXPECT_EQ(-error.GetErrorCode(), -12003);
        // The raise site is named relative to the source tree, as on every machine.
        EXPECT_STREQ(error.GetFile(), "app/OrlaInstallerApp.cpp");
        EXPECT_EQ(std::wstring(error.GetFullText()).rfind(L"app/OrlaInstallerApp.cpp(", 0), 0u);
    }
    // A failed attempt leaves no handle behind, and the same object can try again once the holder
    // has finished.
    EXPECT_EQ(app_->GetInstallerMutex(), nullptr);
    done.set_value();
    holder.join();
    app_->GrabInstallerMutex();
    EXPECT_NE(app_->GetInstallerMutex(), nullptr);

    // The event is created here first, unsignalled, so the test has its own handle to see the
    // signal. The wait that times out shows that nothing had set it before the release.
    HANDLE exitEvent = CreateEventW(nullptr, FALSE, FALSE, L"_QVKovoInstallerExitEvent");
    EXPECT_EQ(WaitForSingleObject(exitEvent, 0), WAIT_TIMEOUT);
    // The second call shows that releasing twice does no harm.
    app_->ReleaseInstanceObjects();
    app_->ReleaseInstanceObjects();
    EXPECT_EQ(WaitForSingleObject(exitEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(app_->GetInstallerMutex(), nullptr);
    CloseHandle(exitEvent);
}

TEST_F(AppObject, TemporaryCopiesAndFoldersAreRemovedAtExit)
{
    Start(L"");
    EXPECT_EQ(app_->GetTempFolder(), L"C:\\Temp\\");
    std::wstring first, second;
    app_->CreateTempDirectory(first);
    app_->CreateTempDirectory(second);
    EXPECT_NE(first, second);
    for (const auto& made : {first, second}) {
        EXPECT_EQ(made.rfind(L"C:\\Temp\\qvi", 0), 0u) << made;
        EXPECT_EQ(made.back(), L'\\');
        EXPECT_TRUE(std::filesystem::is_directory(Host(made)));
    }

    std::ofstream(Host(L"C:\\source.txt")) << "payload";
    // Copying a file carries its attributes along. The copy must lose the read-only one, since
    // Windows refuses to delete a read-only file.
    SetFileAttributesW(L"C:\\source.txt", FILE_ATTRIBUTE_READONLY);
    std::wstring copy;
    app_->CopyToTempFile(L"C:\\source.txt", copy);
    EXPECT_EQ(ReadHostFile(Host(copy)), "payload");
    EXPECT_EQ(GetFileAttributesW(copy.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

    // A folder with a file in it cannot simply be removed, which makes this the folder that has to
    // be left over.
    std::ofstream(Host(second + L"inside.txt")) << "keeps the folder";
    std::wstring open;
    app_->CopyToTempFile(L"C:\\source.txt", open);
    // The handle does not share deletion, so the file cannot be deleted while it is open.
    HANDLE stillOpen = CreateFileW(open.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(stillOpen, INVALID_HANDLE_VALUE);

    app_->RemoveTemporaryFiles();
    EXPECT_FALSE(std::filesystem::exists(Host(copy)));
    EXPECT_FALSE(std::filesystem::exists(Host(first)));
    EXPECT_TRUE(std::filesystem::exists(Host(open)));
    auto scheduled = win32::PendingFileRenames();
    std::vector<std::wstring> deletions;
    for (const auto& [source, target] : scheduled) {
        EXPECT_EQ(target, L"");
        deletions.push_back(source);
    }
    EXPECT_EQ(deletions, (std::vector<std::wstring>{L"\\??\\" + open, L"\\??\\" + second}));
    CloseHandle(stillOpen);
}

TEST_F(AppObject, FilesOnRemovableDrivesAreCopiedLocally)
{
    Start(L"");
    std::ofstream(Host(L"C:\\fixed.txt")) << "fixed";
    std::wstring result;
    // For a fixed drive nothing is copied: the result is the path that was passed in and the
    // return value is false.
    EXPECT_FALSE(app_->MakeLocalCopyIfRemovable(L"C:\\fixed.txt", result));
    EXPECT_EQ(result, L"C:\\fixed.txt");
    EXPECT_FALSE(app_->IsRunningFromRemovableDrive());
    // The program and the distribution's files are on the host's drive, Z:; make it a CD-ROM.
    win32::MachineSettings settings = win32::MachineSettings::Current();
    // This one setting changes both answers below, since the medium's file and the running program
    // are both on Z:.
    settings.drives[L'Z'].type = DRIVE_CDROM;
    settings.Save();
    const std::wstring onMedium = folder_.WindowsPath("medium.txt");
    std::ofstream(folder_.Path() / "medium.txt") << "from the medium";
    EXPECT_TRUE(app_->MakeLocalCopyIfRemovable(onMedium.c_str(), result));
    EXPECT_EQ(result.rfind(L"C:\\Temp\\qvi", 0), 0u) << result;
    EXPECT_EQ(ReadHostFile(Host(result)), "from the medium");
    EXPECT_TRUE(app_->IsRunningFromRemovableDrive());
}

// The program's code mapped from its file: its pages, and those the process has written (its own copies, no longer
// the file's pages), from the page map's flags (bit 63 present, bit 61 a file's page).
struct CodePages {
    size_t pages = 0;
    size_t copied = 0;
};

// Finds the program's executable mappings in the process's memory map and reads the state of their
// pages from the page map. Comparing two results shows whether code pages were written in between.
CodePages ProgramCode()
{
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::ifstream maps("/proc/self/maps");
    std::ifstream pagemap("/proc/self/pagemap", std::ios::binary);
    CodePages code;
    for (std::string line; std::getline(maps, line);) {
        char perms[5] = {};
        unsigned long start = 0, end = 0;
        // A line counts when its range and permissions can be read, the third permission is x and
        // the line ends with the program's own path; this leaves out libraries and data.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 || perms[2] != 'x' ||
            line.size() < program.size() || line.compare(line.size() - program.size(), program.size(), program) != 0)
            continue;
        // The page map has one 8-byte entry for each page of 4096 bytes. Address 0x400000 is page
        // 1024, so its entry starts at byte 8192.
        std::vector<uint64_t> entries((end - start) / 4096);
        pagemap.seekg(static_cast<std::streamoff>(start / 4096 * 8));
        pagemap.read(reinterpret_cast<char*>(entries.data()), static_cast<std::streamsize>(entries.size() * 8));
        code.pages += entries.size();
        // A page counts as copied when it is present but no longer the file's. A page that is not
        // in memory lacks the present bit and is not counted.
        for (uint64_t entry : entries)
            code.copied += (entry >> 63 & 1) && !(entry >> 61 & 1);
    }
    return code;
}

TEST_F(AppObject, ImageIsPagedInOnlyOffTheNtFamilyFromARemovableDrive)
{
    Start(L"");
    const CodePages before = ProgramCode();
    ASSERT_GT(before.pages, 0u);
    // The counts below mean something only if no code page has been written yet.
    ASSERT_EQ(before.copied, 0u);
    // The program's own file is on the host's drive, Z:. The last row pages the image in for good, so it comes last.
    const struct {
        DWORD platformId;
        UINT driveType;
        bool pagedIn;
    } cases[] = {{2, DRIVE_CDROM, false}, {1, DRIVE_FIXED, false}, {1, DRIVE_REMOTE, true}};
    for (const auto& c : cases) {
        win32::MachineSettings settings = win32::MachineSettings::Current();
        settings.platformId = c.platformId;
        // The version follows the platform, so that the machine is a consistent one: 6.1 for the
        // NT family, 4.10 for the other.
        settings.majorVersion = c.platformId == 2 ? 6 : 4;
        settings.minorVersion = c.platformId == 2 ? 1 : 10;
        settings.drives[L'Z'].type = c.driveType;
        settings.Save();
        app_->PageInImageIfRemovable();
        const CodePages code = ProgramCode();
        // Writing to a page of a private file mapping gives the process its own copy, so a
        // complete paging-in shows as every code page copied, and none as zero.
        EXPECT_EQ(code.copied, c.pagedIn ? code.pages : 0u) << c.platformId << " " << c.driveType;
    }
}

TEST_F(AppObject, FailedTemporaryCopiesRaiseWithTheirDetails)
{
    Start(L"");
    // The preset text shows below that a failed copy leaves the caller's string alone.
    std::wstring copy = L"unchanged";
    try {
        app_->CopyToTempFile(L"C:\\no-such-file.txt", copy);
        FAIL() << "copied";
    } catch (const OrlaInstallerError& error) {
        EXPECT_EQ(error.GetErrorCode(), 10009);
        const std::wstring details = error.GetDetails();
        EXPECT_EQ(details.rfind(L"Unable to copy original C:\\no-such-file.txt to C:\\Temp\\qvi", 0), 0u) << details;
        // Windows error 2 is "file not found", the reason the copy failed; the details name the
        // source, the temporary target and this error.
        EXPECT_NE(details.find(L".TMP.\nWindows Error Windows Error 2: "), std::wstring::npos) << details;
    }
    EXPECT_EQ(copy, L"unchanged");
    // The empty temporary file the failed copy made is gone, and nothing is left for exit.
    EXPECT_TRUE(app_->GetTempFiles().empty());
    EXPECT_TRUE(std::filesystem::is_empty(Host(L"C:\\Temp")));

    // The folder can be removed because the check above found it empty. Without it no temporary
    // folder can be made, and the call has to throw.
    RemoveDirectoryW(L"C:\\Temp");
    std::wstring folder;
    EXPECT_THROW(app_->CreateTempDirectory(folder), TempCopyCreationFailed);
}

TEST_F(AppObject, DeleteDirectoryFilesRegistersEveryFileAndPassesOverFolders)
{
    Start(L"");
    CreateDirectoryW(L"C:\\drop", nullptr);
    // Folders sorting before, between and after the files.
    for (const wchar_t* folder : {L"C:\\drop\\0", L"C:\\drop\\a.txx", L"C:\\drop\\zz"})
        CreateDirectoryW(folder, nullptr);
    std::ofstream(Host(L"C:\\drop\\a.txt")) << "a";
    std::ofstream(Host(L"C:\\drop\\b.txt")) << "b";
    app_->DeleteDirectoryFiles(L"C:\\drop");
    // A folder that does not exist adds nothing and raises nothing.
    app_->DeleteDirectoryFiles(L"C:\\nowhere");
    std::vector<std::wstring> files(app_->GetTempFiles().begin(), app_->GetTempFiles().end());
    // Sorting makes the comparison independent of the order in which the files were registered.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::wstring>{L"C:\\drop\\a.txt", L"C:\\drop\\b.txt"}));
}

TEST_F(AppObject, InstallCacheElementsKeepOrderAndAreRemovedByAttribute)
{
    Start(L"");
    app_->AddInstallCacheElement(L"customExecute", {{L"name", L"one"}}, L"first");
    app_->AddInstallCacheElement(L"featureInfo", {{L"header", L"h"}}, L"");
    app_->AddInstallCacheElement(L"customExecute", {{L"name", L"two"}}, L"second");
    std::vector<std::wstring> texts;
    for (const auto& [name, attributes] : app_->GetInstallCacheElements())
        texts.push_back(name + L":" + attributes.at(L""));
    // The elements come back grouped by name in sorted order, and within a name in the order they
    // were added: "second" was added after featureInfo but stands before it.
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"customExecute:first", L"customExecute:second", L"featureInfo:"}));
    // Only the element whose name attribute is "one" goes; the other customExecute element stays
    // until the next call, and featureInfo is left untouched by both.
    app_->RemoveInstallCacheElements(L"customExecute", L"name", L"one");
    EXPECT_EQ(app_->GetInstallCacheElements().count(L"customExecute"), 1u);
    app_->RemoveInstallCacheElements(L"customExecute", L"name", L"");
    EXPECT_EQ(app_->GetInstallCacheElements().count(L"customExecute"), 0u);
    EXPECT_EQ(app_->GetInstallCacheElements().size(), 1u);
}

TEST_F(AppObject, InstallCacheFileIsWrittenWholeWithEscapesAndOneCommentPerName)
{
    Start(L"/cache C:\\out\\cache.xml");
    CreateDirectoryW(L"C:\\out", nullptr);
    // The special characters are in an attribute and in the text, so the escaping is checked in
    // both places.
    app_->AddInstallCacheElement(L"featureInfo", {{L"header", L"A <b> & 'c' \"d\""}, {L"isRtf", L"0"}}, L"x<y");
    // The attributes are given as name, checkState, but the file has checkState first: they are
    // written in sorted order.
    app_->AddInstallCacheElement(L"customExecute", {{L"name", L"one"}, {L"checkState", L"1"}}, L"run.exe");
    app_->AddInstallCacheElement(L"customExecute", {}, L"");
    app_->AddInstallCacheElement(L"customExecute", {}, L"only text");
    app_->WriteInstallCacheFile();
    const std::wstring expected = L"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<kovoInstallerCacheFile>\r\n"
                                  L"\r\n   <!-- customExecute -->\r\n"
                                  L"   <customExecute checkState=\"1\" name=\"one\">run.exe</customExecute>\r\n"
                                  L"   <customExecute></customExecute>\r\n"
                                  L"   <customExecute>only text</customExecute>\r\n"
                                  L"\r\n   <!-- featureInfo -->\r\n"
                                  L"   <featureInfo header=\"A &lt;b&gt; &amp; &apos;c&apos; &quot;d&quot;\" isRtf=\"0\">"
                                  L"x&lt;y</featureInfo>\r\n"
                                  L"\r\n</kovoInstallerCacheFile>\r\n";
    // The comparison covers every byte, including the byte order mark and the CR LF line ends.
    EXPECT_EQ(ReadHostFile(Host(L"C:\\out\\cache.xml")), win32::ToUtf16LeBytes(expected));
}

TEST_F(AppObject, InstallCacheFileNeedsCacheAndKeepsTheOldFileOnFailure)
{
    Start(L"");
    app_->AddInstallCacheElement(L"featureInfo", {}, L"t");
    // This run has no /cache, so the call has an element to write but nowhere to write it, and
    // must leave no file.
    app_->WriteInstallCacheFile();
    EXPECT_FALSE(std::filesystem::exists(Host(L"C:\\cache.xml")));
    app_.reset();
    // The folder of the cache file is missing: nothing is written, and the failure is logged.
    Start(L"/cache C:\\missing\\cache.xml /log C:\\cache.log");
    app_->OpenLog();
    app_->AddInstallCacheElement(L"featureInfo", {}, L"t");
    app_->WriteInstallCacheFile();
    app_.reset();
    EXPECT_FALSE(std::filesystem::exists(Host(L"C:\\missing")));
    // Windows error 3 is "path not found". The missing folder is not created, and the failure
    // reaches the log without an exception.
    EXPECT_EQ(ReadHostFile(Host(L"C:\\cache.log")),
              std::string("\xFF\xFE", 2) +
                  Utf16Line("Error: Unable to write the install cache file C:\\missing\\cache.xml. Windows Error 3"));
}

TEST_F(AppObject, InstalledVersionNamesOfEightCharactersAreRefused)
{
    Start(L"");
    // Adds an installed version as a registry key named after it; RegCreateKeyExW also creates the
    // missing keys above it.
    auto addVersion = [](const wchar_t* product, const wchar_t* version) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(product) + L"\\" + version).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
        RegCloseKey(key);
    };
    std::vector<win32::MessageBoxRequest> boxes;
    // The handler stands in for the real message box and records each request. It refers to the
    // local vector, so it has to be removed before the test ends.
    win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& box) {
        boxes.push_back(box);
        return IDOK;
    });
    // Seven characters, so it passes on its length; the last of these four keys has eight but
    // belongs to a product that is not checked.
    addVersion(L"SOFTWARE\\Quorvant\\Kovo", L"1.0.0.0");
    addVersion(L"SOFTWARE\\Quorvant\\Kovo", L"0.0.0000");   // eight characters, but version 0.0.0.0
    addVersion(L"SOFTWARE\\Quorvant\\Kovo", L"65536.0");    // every field 0 as 16 bits
    addVersion(L"SOFTWARE\\Quorvant\\Unlisted", L"10.0.0.0");
    EXPECT_TRUE(app_->ValidateInstalledProductVersions());
    addVersion(L"SOFTWARE\\Quorvant\\Kovo", L"10.0.0.0");
    addVersion(L"SOFTWARE\\Microsoft\\DirectX", L"4.09.0000.0904");  // 14 characters
    addVersion(L"SOFTWARE\\Microsoft\\DirectX", L"4.9.0.904");  // 9
    addVersion(L"SOFTWARE\\Microsoft\\DirectX", L"12.34.56");  // 8
    EXPECT_FALSE(app_->ValidateInstalledProductVersions());
    // Both offending keys are reported in a single box, and the versions of 14, 9 and 7 characters
    // are not in it.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"The installation has detected a version number(s) whose length is a multiple of 8 at the "
                             L"following registry keys. Please consult with the KovoInstaller group for more "
                             L"information.\n\n\tSOFTWARE\\Quorvant\\Kovo\\10.0.0.0\n\tSOFTWARE\\Microsoft\\DirectX\\12.34.56\n");
    EXPECT_EQ(boxes[0].caption, L"Fatal Error!");
    EXPECT_EQ(boxes[0].type, MB_ICONERROR);
    // "1" switches the check off; any other value does not.
    for (const auto& [value, passes] : {std::pair{L"1", true}, std::pair{L"yes", false}, std::pair{L"1 ", false}}) {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvant\\Common\\Installer", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr);
        const std::wstring text = value;
        // The size is in bytes and includes the terminator: "1" takes (1 + 1) × 2 = 4.
        RegSetValueExW(key, L"DisableValidationForQVPathsHighestVersionReader", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(text.c_str()), DWORD((text.size() + 1) * 2));
        RegCloseKey(key);
        EXPECT_EQ(app_->ValidateInstalledProductVersions(), passes) << testing::PrintToString(text);
    }
    win32::SetMessageBoxHandler(nullptr);
}

TEST_F(AppObject, QuietRunLogsTheVersionReportInsteadOfABox)
{
    Start(L"/qb /acceptlicenses yes /log C:\\versions.log");
    app_->OpenLog();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvant\\Orla\\1.2.3.45", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr), 0);
    RegCloseKey(key);
    int boxes = 0;
    // The handler only counts, which lets the test show that a quiet run opens no box.
    win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest&) { return ++boxes, IDOK; });
    EXPECT_FALSE(app_->ValidateInstalledProductVersions());
    win32::SetMessageBoxHandler(nullptr);
    app_.reset();
    EXPECT_EQ(boxes, 0);
    // The log gets the box's caption and text in front of each other on one line. Each line break
    // of the text starts a new log line with its own prefix, so the blank line appears as a prefix
    // alone, and the final break adds no further line.
    EXPECT_EQ(ReadHostFile(Host(L"C:\\versions.log")),
              std::string("\xFF\xFE", 2) +
                  Utf16Line("Fatal Error! The installation has detected a version number(s) whose length is a multiple of "
                            "8 at the following registry keys. Please consult with the KovoInstaller group for more "
                            "information.") +
                  Utf16Line("") + Utf16Line("\tSOFTWARE\\Quorvant\\Orla\\1.2.3.45"));
}

}  // namespace
