// The product-notification check against the scripted notification libraries: what it asks, in which order, what
// it makes of the answers, what the page hears on every way out, cancelling, and the report.
// The notification libraries' VARIANT types come before the installer's summary-information type numbers,
// which are macros of the same names.
#include "platform/win32/oleaut.h"
#include "toolbox/PhoneHomeNotificationsApi.h"
#include "toolbox/PhoneHomeUpdatesApi.h"

#include "distribution_test_fixture.h"

#include "engine/Part.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/module.h"
#include "platform/win32/window_table.h"
#include "toolbox/ModuleSearch.h"
#include "toolbox/ModuleVersionText.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace distribution_tests;

// Both paths come from macros set by the build. Prepare() copies the files under the names
// nudgel.dll and nudgelupdates.dll into the distribution's library folder, so the check loads the
// copies and not these originals.
const std::filesystem::path kNudgel = KOVO_FAKE_NUDGEL;
const std::filesystem::path kNudgelUpdates = KOVO_FAKE_NUDGELUPDATES;

// What the page heard, in order: "1054:3", "1055", "1056", "1057:text".
std::vector<std::string>* heardByPage = nullptr;
// While this is set, the page procedure cancels that distribution's check as soon as it hears
// message 1056. It is set by one test, after Prepare(), and cleared again in TearDown().
CDistribution* cancellingDistribution = nullptr;

// WM_USER is 1024, so WM_USER + 30 to WM_USER + 33 arrive as 1054 to 1057. Only 1054 (a status
// number) and 1057 (a text) have their value recorded; the others leave just their number.
LRESULT NotificationPageProcedure(HWND, UINT message, WPARAM, LPARAM value)
{
    std::string entry = std::to_string(message);
    if (message == WM_USER + 30)
        entry += ":" + std::to_string(value);
    if (message == WM_USER + 33) {
        // The receiver of message 1057 owns the text: the pointer is released here with free(), so
        // the sender has to allocate it with the malloc family. The text is copied into the entry
        // before that.
        auto* text = reinterpret_cast<wchar_t*>(value);
        entry += ":" + Narrow(text);
        std::free(text);
    }
    // The entry is recorded before any cancelling, so "1056" stands in the list ahead of whatever
    // the cancelled check sends next. heardByPage must be set by then; SetUp() does so before a
    // test can register a page.
    heardByPage->push_back(entry);
    if (message == WM_USER + 32 && cancellingDistribution != nullptr)
        cancellingDistribution->CancelNotificationCheck();
    return 0;
}

// Fixture for whole runs of the check. The fake libraries are steered and observed through files:
// a test writes the answers with Script(), runs CheckForNotifications(), then compares
// Transcript(), heard_ and the log. The files' locations reach the fakes through environment
// variables. A test calls Prepare() first, then Script(), then the check.
class NotificationCheck : public DistributionLoad {
protected:
    void SetUp() override
    {
        DistributionLoad::SetUp();
        scripts_ = folder_.Path() / "scripts";
        std::filesystem::create_directories(scripts_);
        setenv("FAKE_NUDGEL_TRANSCRIPT", (scripts_ / "transcript.txt").c_str(), 1);
        // The two script names must agree with what Script() builds: the library's name followed
        // by ".script".
        setenv("FAKE_NUDGEL_SCRIPT", (scripts_ / "nudgel.script").c_str(), 1);
        setenv("FAKE_NUDGELUPDATES_SCRIPT", (scripts_ / "nudgelupdates.script").c_str(), 1);
        char address[32];
        // An environment variable holds only text, so the address of SysAllocString is passed as
        // hexadecimal digits without a prefix. A 64-bit address needs 16 digits and the closing
        // null, which fits the 32 characters.
        std::snprintf(address, sizeof address, "%llx",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&SysAllocString)));
        setenv("FAKE_BSTR_ALLOCATOR", address, 1);
        // One test runs SetUp() several times on the same fixture object, so what an earlier case
        // heard has to be dropped here.
        heard_.clear();
        heardByPage = &heard_;
        // The time is fixed so that log lines, which end in a time stamp, can be compared whole
        // against kStamp.
        win32::SetClock(FixedClock());
        // The fakes stand in for the maker's libraries: copies of them load as code wherever they are put.
        for (const auto& fake : {kNudgel, kNudgelUpdates})
            win32::DeclareOwnSharedObject(fake.string());
    }

    void TearDown() override
    {
        // Some tests pass no page to the check, so there may be nothing to unregister. The handle
        // is cleared afterwards because TearDown() can run more than once on the same object.
        if (page_ != nullptr)
            win32::UnregisterWindow(page_);
        page_ = nullptr;
        // Both libraries are unloaded so that the next case starts with neither. The cancel test
        // depends on this: it expects to find the notification library not loaded.
        KovoToolbox::UnloadPhoneHomeNotificationsApi();
        KovoToolbox::UnloadPhoneHomeUpdatesApi();
        heardByPage = nullptr;
        cancellingDistribution = nullptr;
        for (const char* name : {"FAKE_NUDGEL_TRANSCRIPT", "FAKE_NUDGEL_SCRIPT", "FAKE_NUDGELUPDATES_SCRIPT",
                                 "FAKE_BSTR_ALLOCATOR"})
            unsetenv(name);
        DistributionLoad::TearDown();
    }

    // A distribution whose notification libraries lie in C:\dist\phone, with two parts that will be installed
    // (the first known to the service by its update code) and one that will not.
    void Prepare(const std::wstring& arguments, bool withUpdateLibrary = true)
    {
        // The log option is added to each command line because the tests read the log back. The
        // ASSERT below leaves only this helper and not the calling test, which is why each test
        // checks HasFailure() again after Prepare().
        StartApp(arguments + L" /log C:\\setup.log");
        const auto phone = Host(L"C:\\dist\\phone");
        std::filesystem::create_directories(phone);
        const auto replace = std::filesystem::copy_options::overwrite_existing;
        std::filesystem::copy_file(kNudgel, phone / "nudgel.dll", replace);
        std::filesystem::copy_file(kNudgelUpdates, phone / "nudgelupdates.dll", replace);
        // A transcript left by earlier calls would come before the ones under test, and the tests
        // compare from its first character. Removing a file that does not exist is no error here.
        std::filesystem::remove(scripts_ / "transcript.txt");
        std::ofstream(phone / "RVKSystemUtility.dll") << "x";
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n[PhoneHome]\nLibPath=phone\n");
        ASSERT_FALSE(HasFailure());
        if (!withUpdateLibrary)
            std::filesystem::remove(phone / "nudgelupdates.dll");
        app_->OpenLog();
        // The three parts cover the choice of code and version. The first has an update code but
        // no update version, so it is asked about as {UPDATE-A} 1.0. The second has only an update
        // version, so it becomes {UB} 2.5 and not 2.0. The third is not installing and does not
        // appear in the transcript at all.
        AddPart(L"{A}", L"{UA}", L"1.0", L"{UPDATE-A}", L"", true);
        AddPart(L"{B}", L"{UB}", L"2.0", L"", L"2.5", true);
        AddPart(L"{C}", L"{UC}", L"3.0", L"", L"", false);
        // The version is read from the running module and not written out, because the expected
        // Open calls contain it and it changes with the build.
        engineVersion_ = Narrow(KovoToolbox::GetModuleVersionText(KovoToolbox::GetThisModuleHandle()));
    }

    // The part is created with new and handed to the distribution through AdoptPart(); nothing
    // here deletes it. Without ForceInstall() a part is left out of the questions to the service.
    void AddPart(const wchar_t* code, const wchar_t* upgrade, const wchar_t* version, const wchar_t* updateCode,
                 const wchar_t* updateVersion, bool install)
    {
        auto* part = new CPart();
        part->productCode = code;
        part->upgradeCode = upgrade;
        part->productVersion = version;
        part->updateProductCode = updateCode;
        part->updateProductVersion = updateVersion;
        if (install)
            part->ForceInstall();
        distribution_->AdoptPart(part);
    }

    // Each line of a script is a function's name, its return value and, where it hands something
    // back, the value. Repeated lines for one function are used up in order, so
    // "GetProductMessageCount 0 2" then "0 1" gives the first product two messages and the second
    // one. Calls without a line, such as the Open and Close calls, return 0. Writing again
    // replaces the whole script.
    void Script(const char* library, const std::string& text)
    {
        std::ofstream(scripts_ / (std::string(library) + ".script")) << text;
    }

    std::string Transcript() const
    {
        // If the file does not exist yet, the result is an empty string. The test with a second
        // thread relies on this, since it reads the transcript before the libraries have written
        // anything.
        std::ifstream in(scripts_ / "transcript.txt");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Registers the page and remembers its handle for TearDown(). Only one handle is kept, so call
    // it once between SetUp() and TearDown().
    HWND Page()
    {
        page_ = win32::RegisterWindow(NotificationPageProcedure);
        return page_;
    }

    // The update library's calls when it hands over C:\dist\phone.
    std::string UpdateTranscript(int polls) const
    {
        // The 4 before the last argument is the silent flag of a run started with /q; a run with
        // /qb opens with 0 in its place.
        std::string text = "nudgelupdates NbOpen2(\"RVK\", \"" + engineVersion_ + "\", \"KOVOINSTALLER\", \"" +
                           engineVersion_ + "\", 1033, 4, &) -> 0\n"
                           "nudgelupdates PingServer(H, 30000) -> 0\n"
                           "nudgelupdates NbStartPhoneHomeUpdate(H) -> 1\n";
        // Each poll but the last answers 1, still working, and the last answers 0, finished. With
        // polls = 2 this gives one line ending in 1 and one ending in 0, just what
        // kUpdateHandsOver scripts.
        for (int poll = 1; poll <= polls; ++poll)
            text += "nudgelupdates NbCheckPhoneHomeUpdate(H) -> " + std::to_string(poll == polls ? 0 : 1) + "\n";
        return text + "nudgelupdates NbGetPathToDll(H, &empty) -> 0\nnudgelupdates NbClose(H) -> 0\n";
    }

    std::string OpenTranscript() const
    {
        return "nudgel NbPhoneHomeOpen2(\"RVK\", \"" + engineVersion_ +
               "\", \"{11111111-2222-3333-4444-555555555555}\", 101, \"KOVOINSTALLER\", \"" + engineVersion_ +
               "\", 1033, 4, &) -> 0\n";
    }

    // The shortest update that still polls more than once: the start answers 1, the first check 1,
    // the second 0, and then the folder is handed over. Tests that want to reach the notification
    // library use this script.
    static constexpr const char* kUpdateHandsOver =
        "PingServer 0\nNbStartPhoneHomeUpdate 1\nNbCheckPhoneHomeUpdate 1\nNbCheckPhoneHomeUpdate 0\n"
        "NbGetPathToDll 0 \"C:\\dist\\phone\"\n";
    static constexpr const char* kStamp = "Thu Mar 05 09:03:07 2026";

    std::filesystem::path scripts_;
    std::vector<std::string> heard_;
    HWND page_ = nullptr;
    std::string engineVersion_;
};

// Of the six ids handed out, three messages are kept. The second 7 is skipped before its title is
// asked for. 9 is dropped once its title matches 8's without regard to case. 10 is read in full,
// but severity 7 belongs to no list. The script therefore holds five titles but only four bodies,
// links and severities; one call more or less would shift the answers that follow.
TEST_F(NotificationCheck, AsksAboutTheInstallingPartsAndSortsWhatItTakesOnceBySeverity)
{
    Prepare(L"/q");
    ASSERT_FALSE(HasFailure());
    Script("nudgelupdates", kUpdateHandsOver);
    // Message 7 comes for both products; 9 has 8's title in other letters; 10's severity is unknown.
    Script("nudgel",
           "PingServer 0\nStartGetNotifications 1\nCheckGetNotifications 0\n"
           "GetProductMessageCount 0 2\nGetProductMessageCount 0 1\n"
           "GetProductMessageId 0 \"7\"\nGetProductMessageId 0 \"8\"\nGetProductMessageId 0 \"7\"\n"
           "GetDistributionMessageCount 0 3\n"
           "GetDistributionMessageId 0 \"9\"\nGetDistributionMessageId 0 \"10\"\nGetDistributionMessageId 0 \"11\"\n"
           "GetMessageTitle 0 \"Disk driver\"\nGetMessageTitle 0 \"Old runtime\"\nGetMessageTitle 0 \"OLD RUNTIME\"\n"
           "GetMessageTitle 0 \"Odd\"\nGetMessageTitle 0 \"Stop\"\n"
           "GetMessageBody 0 \"Replace the driver.\"\nGetMessageBody 0 \"Update it.\"\nGetMessageBody 0 \"?\"\n"
           "GetMessageBody 0 \"Do not install.\"\n"
           "GetMessageUrl 0 \"http://example.test/7\"\nGetMessageUrl 0 null\nGetMessageUrl 0 null\n"
           "GetMessageUrl 0 \"http://example.test/11\"\n"
           "GetMessageSeverity 0 2\nGetMessageSeverity 0 1\nGetMessageSeverity 0 7\nGetMessageSeverity 0 3\n");
    // The mark is set so that finding it cleared afterwards proves that a successful check clears
    // it.
    distribution_->SetSelectionChanged();

    const NotificationLists lists = distribution_->CheckForNotifications(Page());

    // The lists run from worst to mildest: severity 3 goes to index 0, 2 to index 1 and 1 to index
    // 2. A link the library returns as null becomes an empty string.
    const NotificationLists expected = {{
        {{L"Stop", L"Do not install.", L"http://example.test/11"}},
        {{L"Disk driver", L"Replace the driver.", L"http://example.test/7"}},
        {{L"Old runtime", L"Update it.", L""}},
        {},
    }};
    // The sizes are asserted before indexing, as a shorter result would otherwise be read past its
    // end.
    ASSERT_EQ(lists.size(), expected.size());
    for (size_t index = 0; index < lists.size(); ++index) {
        ASSERT_EQ(lists[index].size(), expected[index].size()) << index;
        for (size_t k = 0; k < lists[index].size(); ++k) {
            EXPECT_EQ(lists[index][k].title, expected[index][k].title);
            EXPECT_EQ(lists[index][k].body, expected[index][k].body);
            EXPECT_EQ(lists[index][k].link, expected[index][k].link);
        }
    }
    const auto& state = distribution_->GetNotificationState();
    EXPECT_EQ(state.status, 0);
    // Three messages were kept and the value is still 1, so this is a flag and not a count.
    EXPECT_EQ(state.messagesFound, 1);
    EXPECT_EQ(state.criticalWarningFound, 1);
    EXPECT_EQ(state.fatalConditionFound, 1);
    // Message 10 counts as seen although it was put in no list, while 9, dropped for its title,
    // does not.
    EXPECT_EQ(state.seenMessageIds, (std::vector<int>{7, 8, 10, 11}));
    EXPECT_FALSE(distribution_->IsSelectionChanged());
    EXPECT_EQ(heard_, (std::vector<std::string>{"1056", "1054:0", "1055"}));

    // The whole transcript is compared because the order matters: the update library is closed
    // before the notification library opens, products and distribution are all registered before
    // the request starts, and the close comes last.
    EXPECT_EQ(Transcript(),
              UpdateTranscript(2) + OpenTranscript() +
                  "nudgel PingServer(H, 30000) -> 0\n"
                  "nudgel SetInstallingProduct(H, \"{UPDATE-A}\", \"1.0\") -> 0\n"
                  "nudgel SetInstallingProduct(H, \"{UB}\", \"2.5\") -> 0\n"
                  "nudgel SetInstallingDistribution(H, \"{11111111-2222-3333-4444-555555555555}\", \"1.2.3.4\", "
                  "\"1033\") -> 0\n"
                  "nudgel StartGetNotifications(H) -> 1\n"
                  "nudgel CheckGetNotifications(H) -> 0\n"
                  "nudgel GetProductMessageCount(H, \"{UPDATE-A}\", \"1.0\", &) -> 0\n"
                  "nudgel GetProductMessageId(H, \"{UPDATE-A}\", \"1.0\", 0, &empty) -> 0\n"
                  "nudgel GetMessageTitle(H, \"7\", &empty) -> 0\n"
                  "nudgel GetMessageBody(H, \"7\", &empty) -> 0\n"
                  "nudgel GetMessageUrl(H, \"7\", &empty) -> 0\n"
                  "nudgel GetMessageSeverity(H, \"7\", &) -> 0\n"
                  "nudgel GetProductMessageId(H, \"{UPDATE-A}\", \"1.0\", 1, &empty) -> 0\n"
                  "nudgel GetMessageTitle(H, \"8\", &empty) -> 0\n"
                  "nudgel GetMessageBody(H, \"8\", &empty) -> 0\n"
                  "nudgel GetMessageUrl(H, \"8\", &empty) -> 0\n"
                  "nudgel GetMessageSeverity(H, \"8\", &) -> 0\n"
                  "nudgel GetProductMessageCount(H, \"{UB}\", \"2.5\", &) -> 0\n"
                  "nudgel GetProductMessageId(H, \"{UB}\", \"2.5\", 0, &empty) -> 0\n"
                  "nudgel GetDistributionMessageCount(H, \"{11111111-2222-3333-4444-555555555555}\", \"1.2.3.4\", "
                  "\"1033\", &) -> 0\n"
                  "nudgel GetDistributionMessageId(H, \"{11111111-2222-3333-4444-555555555555}\", \"1.2.3.4\", "
                  "\"1033\", 0, &empty) -> 0\n"
                  "nudgel GetMessageTitle(H, \"9\", &empty) -> 0\n"
                  "nudgel GetDistributionMessageId(H, \"{11111111-2222-3333-4444-555555555555}\", \"1.2.3.4\", "
                  "\"1033\", 1, &empty) -> 0\n"
                  "nudgel GetMessageTitle(H, \"10\", &empty) -> 0\n"
                  "nudgel GetMessageBody(H, \"10\", &empty) -> 0\n"
                  "nudgel GetMessageUrl(H, \"10\", &empty) -> 0\n"
                  "nudgel GetMessageSeverity(H, \"10\", &) -> 0\n"
                  "nudgel GetDistributionMessageId(H, \"{11111111-2222-3333-4444-555555555555}\", \"1.2.3.4\", "
                  "\"1033\", 2, &empty) -> 0\n"
                  "nudgel GetMessageTitle(H, \"11\", &empty) -> 0\n"
                  "nudgel GetMessageBody(H, \"11\", &empty) -> 0\n"
                  "nudgel GetMessageUrl(H, \"11\", &empty) -> 0\n"
                  "nudgel GetMessageSeverity(H, \"11\", &) -> 0\n"
                  "nudgel NbPhoneHomeClose(H) -> 0\n");

    distribution_->ReportNotifications(lists);
    const std::string log = LogText();
    // If the line is missing, find() returns npos, for which substr() would throw. Taking the
    // smaller of that and the log's size gives an empty string instead, so the comparison fails
    // with a readable message.
    EXPECT_EQ(log.substr(std::min(log.size(), log.find("KovoInstaller: Starting Check"))),
              std::string("KovoInstaller: Starting Check for updated Notifications (phoneHome).") + kStamp + "\r\n" +
                  "KovoInstaller: Finished checking for updated Notifications. Status: 0  " + kStamp + "\r\n" +
                  "KovoInstaller: Notification Update feature (PhoneHome) check completed successfully. 3 "
                  "notifications found. " + kStamp + "\r\n" +
                  "KovoInstaller: \r\n"
                  "KovoInstaller: FATAL CONDITION - INSTALLATION CANNOT CONTINUE: Stop\r\n"
                  "KovoInstaller: Do not install.\r\n"
                  "KovoInstaller: For more information, visit: http://example.test/11\r\n"
                  "KovoInstaller: \r\n"
                  "KovoInstaller: CRITICAL WARNING: Disk driver\r\n"
                  "KovoInstaller: Replace the driver.\r\n"
                  "KovoInstaller: For more information, visit: http://example.test/7\r\n"
                  "KovoInstaller: \r\n"
                  "KovoInstaller: Warning: Old runtime\r\n"
                  "KovoInstaller: Update it.\r\n"
                  "KovoInstaller: \r\n");
}

// Runs one case per way the check can end without a result. Each must return empty lists, send
// 1055 and leave the selection marked as changed.
TEST_F(NotificationCheck, EveryWayOutTellsThePageItsStatusAndLogsWhy)
{
    struct Case {
        const char* name;
        bool withUpdateLibrary;
        std::string updates;
        std::string notifications;
        std::vector<std::string> heard;
        std::string log;  // the check's own lines
    };
    const std::string stamp = kStamp;
    // The status in 1054 is normally the code the library returned, such as 3 from PingServer or
    // 17 from CheckGetNotifications, and it comes before 1055. When the update yields no folder,
    // the order differs: 1055 comes first, followed by 1057 if the library gives a reason or by
    // 1054:4 if it gives none. When no library can be loaded, the status is 5.
    const Case cases[] = {
        {"update server unreachable", true, "PingServer 3\n", "", {"1056", "1054:3", "1055"},
         "KovoInstaller: Notification Update feature (PhoneHome) BootStrapper error 3 on PingServer. Notification "
         "check cancelled." + stamp + "\r\n"},
        {"update fails", true, "PingServer 0\nNbStartPhoneHomeUpdate 1\nNbCheckPhoneHomeUpdate 4\n", "",
         {"1056", "1054:4", "1055"},
         "KovoInstaller: Notification Update feature (PhoneHome) BootStrapper error 4. Notification check "
         "cancelled." + stamp + "\r\n"},
        {"no library folder, with a reason", true,
         "PingServer 0\nNbStartPhoneHomeUpdate 0\nNbGetPathToDll 0 null\nNbGetErrorMessage 0 \"Disk full\"\n", "",
         {"1056", "1055", "1057:Disk full"},
         "KovoInstaller: Notification Update feature (PhoneHome) BootStrapper error message: Disk full\r\n"},
        {"no library folder, no reason", true, "PingServer 0\nNbStartPhoneHomeUpdate 0\nNbGetPathToDll 0 \"\"\n", "",
         {"1056", "1055", "1054:4"},
         "KovoInstaller: Notification Update feature (PhoneHome) BootStrapper error message: \r\n"},
        {"no update library: nothing names a folder", false, "", "", {"1056", "1054:5", "1055"},
         "KovoInstaller: Notification Update feature (PhoneHome) failed to load dll. Disabling feature and "
         "continuing with install." + stamp + "\r\n"},
        {"notification server unreachable", true, kUpdateHandsOver, "PingServer 3\n", {"1056", "1054:3", "1055"},
         "KovoInstaller: PhoneHome error 3 on PingServer. Notification check cancelled." + stamp + "\r\n"},
        {"notification service error", true, kUpdateHandsOver, "PingServer 0\nStartGetNotifications 4\n",
         {"1056", "1054:4", "1055"},
         "KovoInstaller: Starting Check for updated Notifications (phoneHome)." + stamp + "\r\n" +
             "KovoInstaller: Finished checking for updated Notifications. Status: 4  " + stamp + "\r\n" +
             "KovoInstaller: The notification server reported an error. Please try again later or contact Quorvant "
             "technical support. To check for notifications yourself, look up info code notifications on the "
             "Quorvant information web page.\r\n"},
        {"library error code", true, kUpdateHandsOver, "PingServer 0\nStartGetNotifications 1\nCheckGetNotifications 17\n",
         {"1056", "1054:17", "1055"},
         "KovoInstaller: Starting Check for updated Notifications (phoneHome)." + stamp + "\r\n" +
             // The stream writes no empty entry: a code without a text leaves no line.
             "KovoInstaller: Finished checking for updated Notifications. Status: 17  " + stamp + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp() and TearDown() once per test, so the loop renews the fixture
        // itself. Tearing down first keeps the calls paired: it undoes the framework's own SetUp()
        // in the first round, and the framework's last TearDown() undoes the final SetUp().
        TearDown();
        SetUp();
        Prepare(L"/q", c.withUpdateLibrary);
        ASSERT_FALSE(HasFailure());
        Script("nudgelupdates", c.updates);
        Script("nudgel", c.notifications);
        const NotificationLists lists = distribution_->CheckForNotifications(Page());
        for (const auto& list : lists)
            EXPECT_TRUE(list.empty());
        EXPECT_EQ(heard_, c.heard);
        EXPECT_TRUE(distribution_->IsSelectionChanged());
        const std::string log = LogText();
        // Only the end of the log is compared, since other entries come before the check's. The
        // min() keeps the unsigned subtraction from wrapping when the log is shorter than
        // expected; the whole log is then compared.
        EXPECT_EQ(log.substr(log.size() - std::min(log.size(), c.log.size())), c.log);
    }
}

// The page cancels on hearing 1056. The update has been started by the time the cancel takes
// effect, so it is cancelled and closed without a single poll. No 1054 is sent, so a cancelled
// check reports no status to the page, only 1055.
TEST_F(NotificationCheck, CancelDuringTheUpdateEndsTheCheckBeforeTheNotificationLibrary)
{
    Prepare(L"/q");
    ASSERT_FALSE(HasFailure());
    Script("nudgelupdates", "PingServer 0\nNbStartPhoneHomeUpdate 1\n");
    cancellingDistribution = distribution_.get();
    const NotificationLists lists = distribution_->CheckForNotifications(Page());
    for (const auto& list : lists)
        EXPECT_TRUE(list.empty());
    EXPECT_EQ(heard_, (std::vector<std::string>{"1056", "1055"}));
    EXPECT_EQ(Transcript(), "nudgelupdates NbOpen2(\"RVK\", \"" + engineVersion_ + "\", \"KOVOINSTALLER\", \"" +
                                engineVersion_ + "\", 1033, 4, &) -> 0\n"
                                "nudgelupdates PingServer(H, 30000) -> 0\n"
                                "nudgelupdates NbStartPhoneHomeUpdate(H) -> 1\n"
                                "nudgelupdates NbCancelPhoneHomeUpdate(H) -> 0\n"
                                "nudgelupdates NbClose(H) -> 0\n");
    // Starts as true so that finding it false shows the call really wrote to it.
    bool loaded = true;
    EXPECT_EQ(KovoToolbox::GetPhoneHomeNotificationsApi(loaded), nullptr);
    EXPECT_FALSE(loaded);
    const std::string log = LogText();
    EXPECT_EQ(log.substr(log.rfind("KovoInstaller: ")),
              std::string("KovoInstaller: Notification Update check cancelled. ") + kStamp + "\r\n");
}

// Here the cancel comes from outside while the check is polling on its own thread, as opposed to
// the page cancelling during the update.
TEST_F(NotificationCheck, CancelFromAnotherThreadStopsThePolling)
{
    Prepare(L"/qb");
    ASSERT_FALSE(HasFailure());
    // This test compares no time stamps, so it runs without the fixed clock.
    win32::SetClock(nullptr);
    Script("nudgelupdates", kUpdateHandsOver);
    Script("nudgel", "PingServer 0\nStartGetNotifications 1\nCheckGetNotifications 1\n");
    NotificationLists lists;
    // The lambda works on the test's own variables by reference, so the thread must be joined
    // before they go out of scope. No page is passed, so nothing is added to heard_ from the
    // second thread.
    std::thread check([&] { lists = distribution_->CheckForNotifications(nullptr); });
    // The service is being polled: the user cancels.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Transcript().find("nudgel CheckGetNotifications") == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The cancel is sent even if the wait above ran out, since join() returns only once the check
    // has ended. No assertion may stand between starting the thread and joining it: leaving the
    // function with a joinable thread ends the whole program.
    distribution_->CancelNotificationCheck();
    check.join();
    const std::string transcript = Transcript();
    // How many polls happen depends on timing, so only the start and the end of the exchange are
    // compared. With a single poll, both comparisons cover the same CheckGetNotifications line.
    const std::string polling = "nudgel StartGetNotifications(H) -> 1\nnudgel CheckGetNotifications(H) -> 1\n";
    EXPECT_EQ(transcript.substr(transcript.find("nudgel StartGetNotifications"), polling.size()), polling);
    const std::string ending = "nudgel CheckGetNotifications(H) -> 1\nnudgel CancelGetNotifications(H) -> 0\n"
                               "nudgel NbPhoneHomeClose(H) -> 0\n";
    // Guards the subtraction on the next line, which would wrap if the transcript were shorter
    // than the expected ending.
    ASSERT_GE(transcript.size(), ending.size());
    EXPECT_EQ(transcript.substr(transcript.size() - ending.size()), ending);
    EXPECT_NE(transcript.find("\"KOVOINSTALLER\", \"" + engineVersion_ + "\", 1033, 0, &)"), std::string::npos)
        << "a run with a user interface opens without the silent flag";
}

// With the property set, SetInstallingDistribution is not called, and the distribution's messages
// are asked for with three empty strings. Products are registered and asked about as usual.
TEST_F(NotificationCheck, InsideAForeignSuiteTheDistributionIsNotRegistered)
{
    Prepare(L"/q");
    ASSERT_FALSE(HasFailure());
    distribution_->SetProperty(L"QVRUNNINGINKOVOSUITE", L"1");
    Script("nudgelupdates", kUpdateHandsOver);
    // A start that answers 0 is finished at once, so no CheckGetNotifications follows. The counts
    // have no script lines and come back as none, so no message ids are asked for.
    Script("nudgel", "PingServer 0\nStartGetNotifications 0\n");
    distribution_->CheckForNotifications(nullptr);
    const std::string transcript = Transcript();
    // Comparing from the second product's line onwards shows that nothing stands between it and
    // the start of the request, where the distribution would otherwise be registered.
    EXPECT_EQ(transcript.substr(transcript.find("nudgel SetInstallingProduct(H, \"{UB}\"")),
              "nudgel SetInstallingProduct(H, \"{UB}\", \"2.5\") -> 0\n"
              "nudgel StartGetNotifications(H) -> 0\n"
              "nudgel GetProductMessageCount(H, \"{UPDATE-A}\", \"1.0\", &) -> 0\n"
              "nudgel GetProductMessageCount(H, \"{UB}\", \"2.5\", &) -> 0\n"
              "nudgel GetDistributionMessageCount(H, \"\", \"\", \"\", &) -> 0\n"
              "nudgel NbPhoneHomeClose(H) -> 0\n");
}

// Fixture for the report alone: the lists are built by hand, so neither the fake libraries nor a
// page are needed.
class NotificationReport : public DistributionLoad {
protected:
    void SetUp() override
    {
        DistributionLoad::SetUp();
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n");
    }
};

TEST_F(NotificationReport, OneMessageHasNoSummaryTwoOrMoreHaveOne)
{
    ASSERT_FALSE(HasFailure());
    NotificationLists one;
    // Index 2 is the list for warnings, in the same order as the lists the check returns.
    one[2].push_back({L"Old runtime", L"Update it.", L""});
    const std::vector<RichTextRun> oneReport = {
        {L"\n"}, {L"Warning", true, false, 12}, {L"\n"}, {L"Old runtime", true}, {L"\n"}, {L"Update it."}, {L"\n"},
        {L"\n"}, {L"\n"}};
    EXPECT_EQ(distribution_->BuildNotificationReport(one), oneReport);

    NotificationLists two;
    two[0].push_back({L"Stop", L"Do not install.", L"http://example.test/11"});
    two[3].push_back({L"FYI", L"", L""});
    // The summary names only the kinds that have messages, here the first and last of the four. An
    // empty body still takes a run of its own, but an empty link leaves out the "Link: " run along
    // with its text. Only the fatal heading has its third value set.
    const std::vector<RichTextRun> twoReport = {
        {L"\n"},
        {L"Notification Summary", true},
        {L"   Fatal Warnings: 1   Alerts: 1\n\n"},
        {L"Fatal Condition - Installation Cannot Continue", true, true, 12},
        {L"\n"},
        {L"Stop", true},
        {L"\n"},
        {L"Do not install."},
        {L"\n"},
        {L"Link: ", true},
        {L"http://example.test/11"},
        {L"\n"},
        {L"\n"},
        {L"\n"},
        {L"Alert", true, false, 12},
        {L"\n"},
        {L"FYI", true},
        {L"\n"},
        {L""},
        {L"\n"},
        {L"\n"},
        {L"\n"}};
    EXPECT_EQ(distribution_->BuildNotificationReport(two), twoReport);
}

TEST_F(NotificationReport, SummaryCountsAreWrittenWholeHoweverLarge)
{
    ASSERT_FALSE(HasFailure());
    std::vector<RichTextRun> runs;
    // The counts are passed from worst to mildest: fatal, critical, warning, alert. Both zeros are
    // left out of the line, and 12345 appears with all its digits and no separator.
    distribution_->WriteNotificationSummary(0, 12345, 1000, 0, runs);
    EXPECT_EQ(runs, (std::vector<RichTextRun>{{L"Notification Summary", true},
                                              {L"   Critical Warnings: 12345   Warnings: 1000\n\n"}}));
}

TEST_F(NotificationReport, NoMessagesIsOneLogEntry)
{
    ASSERT_FALSE(HasFailure());
    StartApp(L"/q /log C:\\setup.log");
    // The configuration is loaded again because the one from SetUp() came before this StartApp(),
    // whose command line is needed for the log.
    ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n");
    app_->OpenLog();
    // The fixed clock is set here because this fixture's SetUp() does not do it, and the expected
    // line ends in the time.
    win32::SetClock(FixedClock());
    distribution_->ReportNotifications({});
    const std::string log = LogText();
    // Searching from the end picks the last entry, so this also shows that nothing is written
    // after the summary line.
    EXPECT_EQ(log.substr(log.rfind("KovoInstaller: ")),
              "KovoInstaller: Notification Update feature (PhoneHome) check completed successfully. No new "
              "notifications found. Thu Mar 05 09:03:07 2026\r\n");
}

}  // namespace
