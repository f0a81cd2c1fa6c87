/*
 * Tests the loading and calling of two phone-home libraries, nudgel.dll for notifications and
 * nudgelupdates.dll for updates, with built fakes in their place. A test installs a copy of a fake
 * in a folder, may write a script of answers for it, loads it through the toolbox and compares
 * statuses, out values and the transcript of calls. Script paths, transcript path and allocator
 * address reach the fakes through environment variables. The loaded API objects and the narrow
 * code page belong to the process, so the fixture resets them after each test. RunCheck joins both
 * libraries into one sequence, in which the update library names the notification library's
 * folder.
 */
#include "channel_fixture.h"

#include "platform/win32/code_page.h"
#include "platform/win32/module.h"
#include "testing/host_code_fixture.h"
#include "toolbox/PhoneHomeApiSlot.h"
#include "toolbox/PhoneHomeNotificationsApi.h"
#include "toolbox/PhoneHomeUpdatesApi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace KovoToolbox;
using kovo_toolbox_testing::ChannelTest;

namespace {

// The build passes these paths in as macros. The second fake lacks the GetSuiteMessageCount
// export, which the missing-export test relies on.
const std::filesystem::path kFullNudgel = KOVO_FAKE_NUDGEL;
const std::filesystem::path kNudgelWithoutSuiteCount = KOVO_FAKE_NUDGEL_WITHOUT_SUITE_COUNT;
const std::filesystem::path kFullUpdates = KOVO_FAKE_NUDGELUPDATES;

class PhoneHome : public ChannelTest {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        transcript_ = folder_ / "transcript.txt";
        // Set before a test loads a library. Both fakes write to the one transcript, so it also
        // shows the order of calls between them, while each has a script of its own, named after
        // the library as in Script().
        setenv("FAKE_NUDGEL_TRANSCRIPT", transcript_.c_str(), 1);
        setenv("FAKE_NUDGEL_SCRIPT", (folder_ / "nudgel.script").c_str(), 1);
        setenv("FAKE_NUDGELUPDATES_SCRIPT", (folder_ / "nudgelupdates.script").c_str(), 1);
        // Real libraries share the system's BSTR allocator; the fakes are told where ours is.
        char address[32];
        // The fakes run in this process, so the address of our SysAllocString is valid for them
        // too. It travels as hex text because an environment variable holds only text; 32
        // characters are ample for the 16 digits of a 64-bit address.
        std::snprintf(address, sizeof address, "%llx",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&SysAllocString)));
        setenv("FAKE_BSTR_ALLOCATOR", address, 1);
        // Taken before a test loads a library, so that TearDown can find one that was never freed.
        modulesBefore_ = win32::LoadedModuleCount();
        // The fakes stand in for the maker's libraries: copies of them load as code wherever they are put.
        for (const auto& fake : {kFullNudgel, kNudgelWithoutSuiteCount, kFullUpdates})
            win32::DeclareOwnSharedObject(fake.string());
    }

    void TearDown() override
    {
        // Both APIs are unloaded before the count is compared, or a library that a test simply
        // left loaded would look like a leak. The calls do nothing when nothing is loaded.
        UnloadPhoneHomeNotificationsApi();
        UnloadPhoneHomeUpdatesApi();
        EXPECT_EQ(win32::LoadedModuleCount(), modulesBefore_);
        // An open sets this code page from its language, and a value such as 932 would otherwise
        // last into the next test.
        SetPhoneHomeCodePage(CP_THREAD_ACP);
        unsetenv("FAKE_NUDGEL_TRANSCRIPT");
        unsetenv("FAKE_NUDGEL_SCRIPT");
        unsetenv("FAKE_NUDGELUPDATES_SCRIPT");
        unsetenv("FAKE_BSTR_ALLOCATOR");
        ChannelTest::TearDown();
    }

    // Puts a built fake into a folder of the machine's C: drive under the library's own name; the folder's
    // Windows path.
    std::wstring Install(const std::filesystem::path& fake, const std::string& windowsFolder, const char* name)
    {
        const auto host = folder_ / "machine" / "drive_c" / windowsFolder;
        std::filesystem::create_directories(host);
        // The copy takes the library's real file name whatever the fake is called, because the
        // loader looks for that name in the folder. An earlier copy is overwritten.
        std::filesystem::copy_file(fake, host / name, std::filesystem::copy_options::overwrite_existing);
        return win32::FromHostPath(host);
    }

    // Each script line holds a function name, the status to return and, where there is one, a
    // value. Lines for the same function are used in order and the last one goes on answering; a
    // function without a line answers 0.
    void Script(const char* library, const std::string& text)
    {
        std::ofstream(folder_ / (std::string(library) + ".script")) << text;
    }

    PhoneHomeNotificationsApi* LoadNotifications(const std::wstring& folder)
    {
        bool loaded = false;
        PhoneHomeNotificationsApi* api = LoadPhoneHomeNotificationsApi(folder, loaded);
        // This only records a failure, so callers that use the pointer check it for null
        // themselves.
        EXPECT_TRUE(loaded);
        return api;
    }

    PhoneHomeUpdatesApi* LoadUpdates(const std::wstring& folder)
    {
        bool loaded = false;
        PhoneHomeUpdatesApi* api = LoadPhoneHomeUpdatesApi(folder, loaded);
        EXPECT_TRUE(loaded);
        return api;
    }

    // A transcript that was never created reads as an empty string.
    std::string Transcript() const
    {
        std::ifstream in(transcript_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The user log lines of one finished error report.
    static std::vector<std::wstring> Report(const std::wstring& heading, const std::wstring& detail)
    {
        // Nine lines in a fixed order, with the heading at index 2 and the detail at index 5.
        return {L" ", L"**************", heading, L"**************", L"*** Error Details:", detail,
                L"*** End Error Report", L"**************", L" "};
    }

    // Reports follow each other in the log with nothing in between, so two of them make 18 lines,
    // including two blank ones where they meet.
    static std::vector<std::wstring> Joined(std::initializer_list<std::vector<std::wstring>> reports)
    {
        std::vector<std::wstring> all;
        for (const auto& report : reports)
            all.insert(all.end(), report.begin(), report.end());
        return all;
    }

    std::filesystem::path transcript_;
    size_t modulesBefore_ = 0;
};

}  // namespace

TEST_F(PhoneHome, FolderPathsThatAreNotFull)
{
    struct Case {
        const wchar_t* folder;
        bool full;
    };
    // A full path needs a drive with a slash after it, or a server with a share; forward slashes
    // count as well. C:Notify depends on the drive's current directory and \Notify on the current
    // drive, so neither is full.
    const Case cases[] = {
        {L"C:\\Quorvant\\Notify", true}, {L"c:/Quorvant", true}, {L"\\\\server\\share", true},
        {L"\\\\server\\share\\sub", true}, {L"", false}, {L"Notify", false}, {L".\\Notify", false},
        {L"C:Notify", false}, {L"\\Notify", false}, {L"\\\\server", false}, {L"\\\\server\\", false},
    };
    // The failure message narrows the text one character at a time, which is enough for these
    // plain ASCII paths.
    for (const auto& c : cases)
        EXPECT_EQ(IsFullFolderPath(c.folder), c.full) << std::string(c.folder, c.folder + std::wcslen(c.folder));
}

TEST_F(PhoneHome, LibraryComesFromTheNamedFolderNeverFromASearchPath)
{
    // A library of the same name where a search would look: the program's System32 and the current directory.
    Install(kNudgelWithoutSuiteCount, "Windows/System32", "nudgel.dll");
    // The folder exists and holds a library, but not the one asked for.
    const std::wstring empty = Install(kFullUpdates, "Quorvant/Empty", "nudgelupdates.dll");
    const auto previous = std::filesystem::current_path();
    // From here even "." leads to a nudgel.dll, so a relative folder that was accepted would load
    // it. The current directory belongs to the process and is put back after the loop.
    std::filesystem::current_path(folder_ / "machine" / "drive_c" / "Windows" / "System32");

    // Nothing in the folder itself: not loaded, even though a search would have found one.
    for (const std::wstring& folder : {empty, std::wstring(L"."), std::wstring(L"")}) {
        // Starts as true so that the false below must have been written by the load.
        bool loaded = true;
        EXPECT_EQ(LoadPhoneHomeNotificationsApi(folder, loaded), nullptr);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(GetPhoneHomeNotificationsApi(loaded), nullptr);
        EXPECT_FALSE(loaded);
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(win32::LoadedModuleCount(), modulesBefore_);
    // The two kinds of refusal differ: a full folder without the library ends in error -40, while
    // "." and the empty text are turned down as arguments with -30.
    const std::wstring improper = L"*** Error: Improper function call or command line argument. (Error code -30)";
    EXPECT_EQ(DrainUserLog(),
              Joined({Report(L"*** Error: Internal error. (Error code -40)",
                             L"KovoToolbox: Dynamic library nudgel.dll was not loaded."),
                      Report(improper, L"KovoToolbox: nudgel.dll is only loaded from a full folder path, not from '.'."),
                      Report(improper, L"KovoToolbox: nudgel.dll is only loaded from a full folder path, not from ''.")}));

    // The folder's own copy (which has every export) is the one bound, not the System32 one (which lacks one).
    const std::wstring folder = Install(kFullNudgel, "Quorvant/Notify", "nudgel.dll");
    PhoneHomeNotificationsApi* api = LoadNotifications(folder);
    ASSERT_NE(api, nullptr);
    DWORD count = 7;
    // The System32 copy has no such export and would throw here, so success shows which copy was
    // bound.
    EXPECT_EQ(api->GetSuiteMessageCount(nullptr, L"s", L"1", L"1033", &count), PhoneHomeSucceeded);
    EXPECT_EQ(win32::LoadedModuleCount(), modulesBefore_ + 1);
}

// A library of the distribution's folder is a Windows library to the machine: a Linux shared object there is
// refused before its constructor runs, and the feature is reported off as for any library that does not load.
TEST_F(PhoneHome, ALinuxLibraryInTheNamedFolderNeverRuns)
{
    const auto mark = folder_ / "mark";
    const auto host = folder_ / "machine" / "drive_c" / "Quorvant" / "Foreign";
    // This object is not declared as one of our own, unlike the fakes in SetUp, so it is treated
    // as a foreign file. Had it been loaded, its constructor would have left the mark file.
    kovo_testing::BuildMarkingSharedObject(host / "nudgel.dll", mark, {"NbPhoneHomeOpen", "PingServer"});
    bool loaded = true;
    EXPECT_EQ(LoadPhoneHomeNotificationsApi(win32::FromHostPath(host), loaded), nullptr);
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(std::filesystem::exists(mark));
    EXPECT_EQ(DrainUserLog(), Report(L"*** Error: Internal error. (Error code -40)",
                                     L"KovoToolbox: Dynamic library nudgel.dll was not loaded."));
    EXPECT_EQ(win32::LoadedModuleCount(), modulesBefore_);
}

TEST_F(PhoneHome, LoadingKeepsOneObjectPerFolder)
{
    const std::wstring first = Install(kFullNudgel, "Quorvant/First", "nudgel.dll");
    const std::wstring second = Install(kFullNudgel, "Quorvant/Second", "nudgel.dll");
    bool loaded = false;
    EXPECT_EQ(GetPhoneHomeNotificationsApi(loaded), nullptr);
    EXPECT_FALSE(loaded);
    UnloadPhoneHomeNotificationsApi();  // nothing loaded: nothing happens

    PhoneHomeNotificationsApi* api = LoadPhoneHomeNotificationsApi(first, loaded);
    ASSERT_NE(api, nullptr);
    // The same folder in other letters must count as the same folder, so the second load hands
    // back the first object and does not load the library again.
    std::wstring upper = first;
    for (auto& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    // Reset, so that the second load has to set it.
    loaded = false;
    EXPECT_EQ(LoadPhoneHomeNotificationsApi(upper, loaded), api);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(GetPhoneHomeNotificationsApi(loaded), api);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(win32::LoadedModuleCount(), modulesBefore_ + 1);

    // Another folder: its own library, and the first one's is freed.
    PhoneHomeNotificationsApi* other = LoadPhoneHomeNotificationsApi(second, loaded);
    // The new pointer is not compared with the old one: the first object is gone by now, and its
    // address may have been used again.
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(loaded);
    // Still one more than at the start, not two, so the first folder's library was freed when the
    // second was loaded.
    EXPECT_EQ(win32::LoadedModuleCount(), modulesBefore_ + 1);

    // A failed load for a third folder leaves nothing loaded, not the second folder's objects.
    EXPECT_EQ(LoadPhoneHomeNotificationsApi(first + L"\\Missing", loaded), nullptr);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(GetPhoneHomeNotificationsApi(loaded), nullptr);
    EXPECT_EQ(win32::LoadedModuleCount(), modulesBefore_);
    KovoOutput::ClearUserLog();

    // A failed load does not block a later one: the second folder loads again, and the unload then
    // takes the module count back to its start.
    EXPECT_NE(LoadPhoneHomeNotificationsApi(second, loaded), nullptr);
    UnloadPhoneHomeNotificationsApi();
    EXPECT_EQ(GetPhoneHomeNotificationsApi(loaded), nullptr);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(win32::LoadedModuleCount(), modulesBefore_);
}

TEST_F(PhoneHome, NotificationMethodsForwardArgumentsAndResults)
{
    // The script mixes normal answers with odd ones: a ping that fails, a null text with status 6,
    // a number where text is expected, no value at all, and a text that comes with status 9.
    Script("nudgel",
           "NbPhoneHomeOpen2 0\n"
           "PingServer 3\n"
           "GetProductMessageCount 0 2\n"
           "GetProductMessageId 0 \"M-1\"\n"
           "GetProductMessageId 0 \"M-2\"\n"
           "GetDistributionMessageCount 0 1\n"
           "GetDistributionMessageId 6 null\n"
           "GetSuiteMessageCount 0 4\n"
           "GetSuiteMessageId 0 i4:17\n"
           "GetMessageTitle 0 empty\n"
           "GetMessageBody 0 \"Body text\"\n"
           "GetMessageUrl 9 \"http://example.invalid/m\"\n"
           "GetMessageSeverity 0 2\n");
    PhoneHomeNotificationsApi* api = LoadNotifications(Install(kFullNudgel, "Quorvant/Notify", "nudgel.dll"));
    ASSERT_NE(api, nullptr);

    PhoneHomeHandle handle = nullptr;
    EXPECT_EQ(api->NbPhoneHomeOpen2(L"RVK", L"5.1.0.49152", L"Distribution", 101, L"KOVOINSTALLER", L"5.1.0.49152",
                                    1041, 4, &handle),
              PhoneHomeSucceeded);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(GetPhoneHomeCodePage(), 932u);  // the open's language decides the narrow code page
    // The script's status 3 comes back under its name; a failing status is returned, not thrown.
    EXPECT_EQ(api->PingServer(handle, 30000), PhoneHomeServerUnreachable);
    EXPECT_EQ(api->SetInstallingProduct(handle, L"{PART}", L"2.0"), PhoneHomeSucceeded);
    EXPECT_EQ(api->SetInstallingDistribution(handle, L"Dist", L"1.0", L"1033,1031"), PhoneHomeSucceeded);
    EXPECT_EQ(api->SetInstallingSuite(handle, L"Suite", L"3", L"1033"), PhoneHomeSucceeded);
    EXPECT_EQ(api->StartGetNotifications(handle), PhoneHomeSucceeded);
    EXPECT_EQ(api->CheckGetNotifications(handle), PhoneHomeSucceeded);
    EXPECT_EQ(api->CancelGetNotifications(handle), PhoneHomeSucceeded);

    // Starts with a value the script never gives, so the 2 below must come from the library.
    DWORD count = 99;
    EXPECT_EQ(api->GetProductMessageCount(handle, L"{PART}", L"2.0", &count), PhoneHomeSucceeded);
    EXPECT_EQ(count, 2u);
    std::wstring id = L"stale";
    EXPECT_EQ(api->GetProductMessageId(handle, L"{PART}", L"2.0", 0, id), PhoneHomeSucceeded);
    EXPECT_EQ(id, L"M-1");
    // The second scripted line answers the second call. The variable still holds M-1 at this point
    // and is replaced, not added to.
    EXPECT_EQ(api->GetProductMessageId(handle, L"{PART}", L"2.0", 1, id), PhoneHomeSucceeded);
    EXPECT_EQ(id, L"M-2");
    EXPECT_EQ(api->GetDistributionMessageCount(handle, L"Dist", L"1.0", L"1033,1031", &count), PhoneHomeSucceeded);
    EXPECT_EQ(count, 1u);
    // The status passes through as 6, and the null text empties the variable, which held M-2.
    EXPECT_EQ(api->GetDistributionMessageId(handle, L"Dist", L"1.0", L"1033,1031", 0, id), 6);  // a null BSTR
    EXPECT_EQ(id, L"");
    EXPECT_EQ(api->GetSuiteMessageCount(handle, L"Suite", L"3", L"1033", &count), PhoneHomeSucceeded);
    EXPECT_EQ(count, 4u);
    // Filled again to show that a value of the wrong type also clears it: the scripted number 17
    // gives an empty text, not "17". Index 3 is the last of the 4 messages, as indexes start at 0.
    id = L"stale";
    EXPECT_EQ(api->GetSuiteMessageId(handle, L"Suite", L"3", L"1033", 3, id), PhoneHomeSucceeded);  // a number
    EXPECT_EQ(id, L"");
    std::wstring title = L"stale", body, url;
    EXPECT_EQ(api->GetMessageTitle(handle, L"M-1", title), PhoneHomeSucceeded);  // no value at all
    EXPECT_EQ(title, L"");
    EXPECT_EQ(api->GetMessageBody(handle, L"M-1", body), PhoneHomeSucceeded);
    EXPECT_EQ(body, L"Body text");
    EXPECT_EQ(api->GetMessageUrl(handle, L"M-1", url), 9);  // an error status still hands the text over
    EXPECT_EQ(url, L"http://example.invalid/m");
    DWORD severity = 0;
    EXPECT_EQ(api->GetMessageSeverity(handle, L"M-1", &severity), PhoneHomeSucceeded);
    EXPECT_EQ(severity, 2u);
    EXPECT_EQ(api->NbPhoneHomeClose(handle), PhoneHomeSucceeded);
    // Only the language matters to the code page: after Japanese (1041) gave 932, Russian (1049)
    // changes it to 1251.
    EXPECT_EQ(api->NbPhoneHomeOpen(L"RVK", L"5.1", L"KOVOINSTALLER", L"5.1", 1049, &handle), PhoneHomeSucceeded);
    EXPECT_EQ(GetPhoneHomeCodePage(), 1251u);

    // The transcript proves what crossed the library boundary: arguments in order and texts
    // unchanged. Each text result is passed in as empty even when the caller's string held "stale"
    // or M-1, so old text does not reach the library. The handle is recorded as H because its
    // value is of no interest.
    EXPECT_EQ(Transcript(),
              "nudgel NbPhoneHomeOpen2(\"RVK\", \"5.1.0.49152\", \"Distribution\", 101, \"KOVOINSTALLER\", "
              "\"5.1.0.49152\", 1041, 4, &) -> 0\n"
              "nudgel PingServer(H, 30000) -> 3\n"
              "nudgel SetInstallingProduct(H, \"{PART}\", \"2.0\") -> 0\n"
              "nudgel SetInstallingDistribution(H, \"Dist\", \"1.0\", \"1033,1031\") -> 0\n"
              "nudgel SetInstallingSuite(H, \"Suite\", \"3\", \"1033\") -> 0\n"
              "nudgel StartGetNotifications(H) -> 0\n"
              "nudgel CheckGetNotifications(H) -> 0\n"
              "nudgel CancelGetNotifications(H) -> 0\n"
              "nudgel GetProductMessageCount(H, \"{PART}\", \"2.0\", &) -> 0\n"
              "nudgel GetProductMessageId(H, \"{PART}\", \"2.0\", 0, &empty) -> 0\n"
              "nudgel GetProductMessageId(H, \"{PART}\", \"2.0\", 1, &empty) -> 0\n"
              "nudgel GetDistributionMessageCount(H, \"Dist\", \"1.0\", \"1033,1031\", &) -> 0\n"
              "nudgel GetDistributionMessageId(H, \"Dist\", \"1.0\", \"1033,1031\", 0, &empty) -> 6\n"
              "nudgel GetSuiteMessageCount(H, \"Suite\", \"3\", \"1033\", &) -> 0\n"
              "nudgel GetSuiteMessageId(H, \"Suite\", \"3\", \"1033\", 3, &empty) -> 0\n"
              "nudgel GetMessageTitle(H, \"M-1\", &empty) -> 0\n"
              "nudgel GetMessageBody(H, \"M-1\", &empty) -> 0\n"
              "nudgel GetMessageUrl(H, \"M-1\", &empty) -> 9\n"
              "nudgel GetMessageSeverity(H, \"M-1\", &) -> 0\n"
              "nudgel NbPhoneHomeClose(H) -> 0\n"
              "nudgel NbPhoneHomeOpen(\"RVK\", \"5.1\", \"KOVOINSTALLER\", \"5.1\", 1049, &) -> 0\n");
}

TEST_F(PhoneHome, UpdateMethodsForwardArgumentsAndResults)
{
    // Functions left out of the script, such as PingServer and NbClose, answer 0 on their own.
    Script("nudgelupdates",
           "NbOpen2 0\n"
           "NbGetPathToDll 0 \"C:\\Quorvant\\Client\"\n"
           "NbGetErrorMessage 4 \"Server failed\"\n"
           "NbCheckPhoneHomeUpdate 1\n");
    PhoneHomeUpdatesApi* api = LoadUpdates(Install(kFullUpdates, "Quorvant/Updates", "nudgelupdates.dll"));
    ASSERT_NE(api, nullptr);
    PhoneHomeHandle handle = nullptr;
    // German (1031) selects code page 1252, and the second open below, in Japanese, changes it to
    // 932.
    EXPECT_EQ(api->NbOpen2(L"RVK", L"5.1", L"KOVOINSTALLER", L"5.1", 1031, 0, &handle), PhoneHomeSucceeded);
    EXPECT_EQ(GetPhoneHomeCodePage(), 1252u);
    EXPECT_EQ(api->PingServer(handle, 30000), PhoneHomeSucceeded);
    std::wstring folder, message;
    EXPECT_EQ(api->NbGetPathToDll(handle, folder), PhoneHomeSucceeded);
    EXPECT_EQ(folder, L"C:\\Quorvant\\Client");
    // Status 4 and the text arrive together: an error status does not stop the message from being
    // handed over.
    EXPECT_EQ(api->NbGetErrorMessage(handle, 1031, message), PhoneHomeServerError);
    EXPECT_EQ(message, L"Server failed");
    EXPECT_EQ(api->NbStartPhoneHomeUpdate(handle), PhoneHomeSucceeded);
    // Status 1 means that the work is still going on, so it is neither success nor failure;
    // RunCheck below polls on it.
    EXPECT_EQ(api->NbCheckPhoneHomeUpdate(handle), PhoneHomeRunning);
    EXPECT_EQ(api->NbCancelPhoneHomeUpdate(handle), PhoneHomeSucceeded);
    EXPECT_EQ(api->NbClose(handle), PhoneHomeSucceeded);
    EXPECT_EQ(api->NbOpen(L"RVK", L"5.1", L"KOVOINSTALLER", L"5.1", 1041, &handle), PhoneHomeSucceeded);
    EXPECT_EQ(GetPhoneHomeCodePage(), 932u);
    EXPECT_EQ(Transcript(),
              "nudgelupdates NbOpen2(\"RVK\", \"5.1\", \"KOVOINSTALLER\", \"5.1\", 1031, 0, &) -> 0\n"
              "nudgelupdates PingServer(H, 30000) -> 0\n"
              "nudgelupdates NbGetPathToDll(H, &empty) -> 0\n"
              "nudgelupdates NbGetErrorMessage(H, 1031, &empty) -> 4\n"
              "nudgelupdates NbStartPhoneHomeUpdate(H) -> 0\n"
              "nudgelupdates NbCheckPhoneHomeUpdate(H) -> 1\n"
              "nudgelupdates NbCancelPhoneHomeUpdate(H) -> 0\n"
              "nudgelupdates NbClose(H) -> 0\n"
              "nudgelupdates NbOpen(\"RVK\", \"5.1\", \"KOVOINSTALLER\", \"5.1\", 1041, &) -> 0\n");
}

TEST_F(PhoneHome, MissingExportFailsOnlyItsOwnMethod)
{
    // The load succeeds although one export is missing, because a function is looked up when it is
    // called and not when the library is loaded.
    PhoneHomeNotificationsApi* api =
        LoadNotifications(Install(kNudgelWithoutSuiteCount, "Quorvant/Notify", "nudgel.dll"));
    ASSERT_NE(api, nullptr);
    DWORD count = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {  // looked up again, and reported again, on every call
        try {
            api->GetSuiteMessageCount(nullptr, L"Suite", L"3", L"1033", &count);
            // Reached only when the call returns, that is, when nothing was thrown for the missing
            // function.
            FAIL() << "a missing export was called";
        } catch (const KovoOutput::PrivateException&) {
            EXPECT_EQ(KovoOutput::GetErrorCode(), ErrorWindowsFunction);
        }
        // Completes the report that belongs to this exception, so each attempt leaves one whole
        // report in the log.
        KovoOutput::FlushErrorReport();
    }
    const auto missing = Report(L"*** Error: Windows SDK function returned an error. (Error code -12)",
                                L"KovoToolbox: Dynamic library function GetSuiteMessageCount was not loaded from "
                                L"library nudgel.dll.");
    EXPECT_EQ(DrainUserLog(), Joined({missing, missing}));

    std::wstring id;
    // The neighbouring functions still work after the two failures. The transcript then has no
    // line for GetSuiteMessageCount, as no call ever reached the library.
    EXPECT_EQ(api->GetSuiteMessageId(nullptr, L"Suite", L"3", L"1033", 0, id), PhoneHomeSucceeded);
    EXPECT_EQ(api->StartGetNotifications(nullptr), PhoneHomeSucceeded);
    EXPECT_EQ(Transcript(),
              "nudgel GetSuiteMessageId(null, \"Suite\", \"3\", \"1033\", 0, &empty) -> 0\n"
              "nudgel StartGetNotifications(null) -> 0\n");
}

namespace {

// The install engine's notification check, as far as the call order goes: what a scripted pair of libraries
// makes of it. `cancelAfterPolls` stands for the user cancelling (-1: never).
std::wstring RunCheck(const std::wstring& updatesFolder, int cancelAfterPolls)
{
    bool loaded = false;
    // When the folder's library is already loaded this returns the existing object, so the script
    // position is kept.
    PhoneHomeUpdatesApi* updates = LoadPhoneHomeUpdatesApi(updatesFolder, loaded);
    if (!updates)
        return L"switched off";
    PhoneHomeHandle handle = nullptr;
    updates->NbOpen2(L"RVK", L"5.1", L"KOVOINSTALLER", L"5.1", 1033, 4, &handle);
    // Success is 0, so a plain truth test catches each failing status, and its number becomes part
    // of the outcome, as in "update server 3".
    if (PhoneHomeStatus status = updates->PingServer(handle, 30000))
        return L"update server " + std::to_wstring(status);
    PhoneHomeStatus status = updates->NbStartPhoneHomeUpdate(handle);
    // A status other than running ends the loop, so success and failure are told apart after it.
    // An update that is finished at once is never polled.
    for (int polls = 0; status == PhoneHomeRunning; ++polls) {
        // Tested before the next poll: with 1, the first round polls once and the second cancels.
        // The counter starts at 0, so -1 never matches. A cancelled update is still closed.
        if (polls == cancelAfterPolls) {
            updates->NbCancelPhoneHomeUpdate(handle);
            updates->NbClose(handle);
            return L"cancelled";
        }
        status = updates->NbCheckPhoneHomeUpdate(handle);
    }
    if (status != PhoneHomeSucceeded)
        return L"update " + std::to_wstring(status);
    std::wstring folder;
    updates->NbGetPathToDll(handle, folder);
    // Success alone is not enough: without a folder there is no client to load, so the library is
    // asked for a message to show instead.
    if (folder.empty()) {
        std::wstring message;
        updates->NbGetErrorMessage(handle, 1033, message);
        return L"update error: " + message;
    }
    updates->NbClose(handle);

    // The folder comes from the update library's answer, so this second library is found only if
    // that text arrived whole.
    PhoneHomeNotificationsApi* client = LoadPhoneHomeNotificationsApi(folder, loaded);
    if (!client)
        return L"switched off";
    // The variable is used again for the client's handle; the update handle was closed above.
    client->NbPhoneHomeOpen2(L"RVK", L"5.1", L"Dist", 101, L"KOVOINSTALLER", L"5.1", 1033, 4, &handle);
    // The assignment inside the condition is intended, which the second pair of parentheses marks.
    if ((status = client->PingServer(handle, 30000)))
        return L"notification server " + std::to_wstring(status);
    client->SetInstallingProduct(handle, L"{PART}", L"2.0");
    client->SetInstallingDistribution(handle, L"Dist", L"1.0", L"1033");
    status = client->StartGetNotifications(handle);
    // Goes on without a limit while the answer is running, so a script must end with another
    // status.
    while (status == PhoneHomeRunning)
        status = client->CheckGetNotifications(handle);
    std::wstring outcome;
    if (status == PhoneHomeSucceeded) {
        // Product messages are collected before distribution messages, which decides the winner
        // when two have the same title.
        std::vector<std::wstring> ids;
        DWORD count = 0;
        client->GetProductMessageCount(handle, L"{PART}", L"2.0", &count);
        for (DWORD i = 0; i < count; ++i) {
            std::wstring id;
            client->GetProductMessageId(handle, L"{PART}", L"2.0", i, id);
            ids.push_back(id);
        }
        // The count variable is used again, after the product loop has finished with it.
        client->GetDistributionMessageCount(handle, L"Dist", L"1.0", L"1033", &count);
        for (DWORD i = 0; i < count; ++i) {
            std::wstring id;
            client->GetDistributionMessageId(handle, L"Dist", L"1.0", L"1033", i, id);
            ids.push_back(id);
        }
        std::vector<std::wstring> titles;
        for (const auto& id : ids) {
            std::wstring title, body, url;
            client->GetMessageTitle(handle, id.c_str(), title);
            // The title is the only thing compared. A repeated one is dropped before its body,
            // address and severity are asked for, so those calls do not show in the transcript.
            if (std::find(titles.begin(), titles.end(), title) != titles.end())
                continue;
            titles.push_back(title);
            client->GetMessageBody(handle, id.c_str(), body);
            client->GetMessageUrl(handle, id.c_str(), url);
            DWORD severity = 0;
            client->GetMessageSeverity(handle, id.c_str(), &severity);
            // One message becomes title/body/url/severity followed by a semicolon, so several
            // messages can stand in one outcome text.
            outcome += title + L"/" + body + L"/" + url + L"/" + std::to_wstring(severity) + L";";
        }
    } else {
        outcome = L"notifications " + std::to_wstring(status);
    }
    // The client is closed after failed notifications too, as the "notifications 4" case expects.
    client->NbPhoneHomeClose(handle);
    return outcome;
}

}  // namespace

// Runs RunCheck once for each scripted situation and compares both its outcome and the exact calls
// made on the two libraries. The transcript catches what the outcome alone would hide, such as an
// extra poll or a missing close.
TEST_F(PhoneHome, ScriptedLibrariesDriveEachStatusSequence)
{
    struct Case {
        const char* name;
        std::string updatesScript;
        std::string clientScript;
        // Number of update polls before the user cancels, or -1 for a user who never does.
        int cancelAfterPolls;
        std::wstring outcome;
        std::string transcript;
    };
    const std::string opened = "nudgelupdates NbOpen2(\"RVK\", \"5.1\", \"KOVOINSTALLER\", \"5.1\", 1033, 4, &) -> 0\n";
    // The calls shared by the cases that get as far as the client. NbStartPhoneHomeUpdate is not
    // scripted there and answers 0, so no poll appears between start and path.
    const std::string updated = opened +
                                "nudgelupdates PingServer(H, 30000) -> 0\n"
                                "nudgelupdates NbStartPhoneHomeUpdate(H) -> 0\n"
                                "nudgelupdates NbGetPathToDll(H, &empty) -> 0\n"
                                "nudgelupdates NbClose(H) -> 0\n"
                                "nudgel NbPhoneHomeOpen2(\"RVK\", \"5.1\", \"Dist\", 101, \"KOVOINSTALLER\", \"5.1\", "
                                "1033, 4, &) -> 0\n";
    // The folder named here has no number yet; the loop below adds the round's number to it.
    const std::string toClient = "NbGetPathToDll 0 \"C:\\Quorvant\\Client\"\n";
    const std::string started = "nudgel PingServer(H, 30000) -> 0\n"
                                "nudgel SetInstallingProduct(H, \"{PART}\", \"2.0\") -> 0\n"
                                "nudgel SetInstallingDistribution(H, \"Dist\", \"1.0\", \"1033\") -> 0\n";
    // In the polling case the start answers 1, the first check 1 and the second 12, which gives
    // "update 12" after two polls. In the last case both messages get the title "Low disk", since
    // the single title line answers twice; only P1 is listed, and D1 stops after its title.
    const Case cases[] = {
        {"update server unreachable", "PingServer 3\n", "", -1, L"update server 3",
         opened + "nudgelupdates PingServer(H, 30000) -> 3\n"},
        {"update polled until it fails", "NbStartPhoneHomeUpdate 1\nNbCheckPhoneHomeUpdate 1\nNbCheckPhoneHomeUpdate 12\n",
         "", -1, L"update 12",
         opened + "nudgelupdates PingServer(H, 30000) -> 0\n"
                  "nudgelupdates NbStartPhoneHomeUpdate(H) -> 1\n"
                  "nudgelupdates NbCheckPhoneHomeUpdate(H) -> 1\n"
                  "nudgelupdates NbCheckPhoneHomeUpdate(H) -> 12\n"},
        {"user cancels the update", "NbStartPhoneHomeUpdate 1\nNbCheckPhoneHomeUpdate 1\n", "", 1, L"cancelled",
         opened + "nudgelupdates PingServer(H, 30000) -> 0\n"
                  "nudgelupdates NbStartPhoneHomeUpdate(H) -> 1\n"
                  "nudgelupdates NbCheckPhoneHomeUpdate(H) -> 1\n"
                  "nudgelupdates NbCancelPhoneHomeUpdate(H) -> 0\n"
                  "nudgelupdates NbClose(H) -> 0\n"},
        {"no client folder", "NbGetPathToDll 0 \"\"\nNbGetErrorMessage 0 \"Update refused\"\n", "", -1,
         L"update error: Update refused",
         opened + "nudgelupdates PingServer(H, 30000) -> 0\n"
                  "nudgelupdates NbStartPhoneHomeUpdate(H) -> 0\n"
                  "nudgelupdates NbGetPathToDll(H, &empty) -> 0\n"
                  "nudgelupdates NbGetErrorMessage(H, 1033, &empty) -> 0\n"},
        {"notification server error", toClient, "StartGetNotifications 1\nCheckGetNotifications 4\n", -1,
         L"notifications 4",
         updated + started +
             "nudgel StartGetNotifications(H) -> 1\n"
             "nudgel CheckGetNotifications(H) -> 4\n"
             "nudgel NbPhoneHomeClose(H) -> 0\n"},
        {"messages, a repeated title skipped", toClient,
         "StartGetNotifications 1\nCheckGetNotifications 1\nCheckGetNotifications 0\n"
         "GetProductMessageCount 0 1\nGetProductMessageId 0 \"P1\"\n"
         "GetDistributionMessageCount 0 1\nGetDistributionMessageId 0 \"D1\"\n"
         "GetMessageTitle 0 \"Low disk\"\nGetMessageBody 0 \"Free space\"\nGetMessageUrl 0 \"http://q.invalid/1\"\n"
         "GetMessageSeverity 0 1\n",
         -1, L"Low disk/Free space/http://q.invalid/1/1;",
         updated + started +
             "nudgel StartGetNotifications(H) -> 1\n"
             "nudgel CheckGetNotifications(H) -> 1\n"
             "nudgel CheckGetNotifications(H) -> 0\n"
             "nudgel GetProductMessageCount(H, \"{PART}\", \"2.0\", &) -> 0\n"
             "nudgel GetProductMessageId(H, \"{PART}\", \"2.0\", 0, &empty) -> 0\n"
             "nudgel GetDistributionMessageCount(H, \"Dist\", \"1.0\", \"1033\", &) -> 0\n"
             "nudgel GetDistributionMessageId(H, \"Dist\", \"1.0\", \"1033\", 0, &empty) -> 0\n"
             "nudgel GetMessageTitle(H, \"P1\", &empty) -> 0\n"
             "nudgel GetMessageBody(H, \"P1\", &empty) -> 0\n"
             "nudgel GetMessageUrl(H, \"P1\", &empty) -> 0\n"
             "nudgel GetMessageSeverity(H, \"P1\", &) -> 0\n"
             "nudgel GetMessageTitle(H, \"D1\", &empty) -> 0\n"
             "nudgel NbPhoneHomeClose(H) -> 0\n"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for every case: a loaded library keeps its script position.
        const std::string suffix = std::to_string(round++);
        // RunCheck leaves the client loaded, so the previous round's library has to go before new
        // scripts are written. The last round's client is left to TearDown.
        UnloadPhoneHomeNotificationsApi();
        const std::wstring updatesFolder = Install(kFullUpdates, "Quorvant/Updates" + suffix, "nudgelupdates.dll");
        Install(kFullNudgel, "Quorvant/Client" + suffix, "nudgel.dll");
        // A copy, because the table of cases is constant.
        std::string updatesScript = c.updatesScript;
        // Client has 6 letters, so the number goes straight after it: in round 4 the scripted
        // folder becomes C:\Quorvant\Client4, the one just installed. Scripts that name no client
        // folder stay as they are.
        if (const size_t at = updatesScript.find("Client"); at != std::string::npos)
            updatesScript.insert(at + 6, suffix);
        Script("nudgelupdates", updatesScript);
        Script("nudgel", c.clientScript);
        // Leaves only this round's calls in the transcript. Removing a file that does not exist is
        // no error, which covers the first round.
        std::filesystem::remove(transcript_);
        // Reports a failed load as such before RunCheck could turn it into the outcome "switched
        // off". RunCheck then gets the same object for the same folder.
        LoadUpdates(updatesFolder);
        EXPECT_EQ(RunCheck(updatesFolder, c.cancelAfterPolls), c.outcome);
        EXPECT_EQ(Transcript(), c.transcript);
        // Frees the update library so that the next round's copy starts at the top of its own
        // script.
        UnloadPhoneHomeUpdatesApi();
    }
}
