// The summary log written on its own thread: while the XML library is still starting the caller goes on (up to
// its first change), and every change leaves the files as the same change made by the caller itself would, on disk
// when Post returns.
#include "xml_test_support.h"

#include "platform/win32/host_path.h"
#include "toolbox/InstallationSummaryLogWriter.h"
#include "toolbox/KovoInstallerSettings.h"
#include "toolbox/XmlInitialization.h"

#include <xercesc/util/PlatformUtils.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

using KovoToolbox::InstallationSummaryLog;
using KovoToolbox::InstallationSummaryLogFirstEntries;
using KovoToolbox::InstallationSummaryLogWriter;
using kovo_toolbox_testing::ChannelTest;

namespace {

constexpr auto kSlowStart = std::chrono::milliseconds(300);
std::atomic<int> startups = 0;

// The library's real start-up, late.
void SlowStartup()
{
    ++startups;
    std::this_thread::sleep_for(kSlowStart);
    xercesc::XMLPlatformUtils::Initialize();
}
void RealShutdown() { xercesc::XMLPlatformUtils::Terminate(); }

class SummaryLogWriter : public ChannelTest {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        win32::EnsureMachineLayout();
        SYSTEMTIME local{};
        local.wYear = 2026;
        local.wMonth = 2;
        local.wDay = 1;
        local.wHour = 14;
        local.wMinute = 5;
        local.wSecond = 9;
        clock_->SetLocal(local);
        entries_.eventType = L"install";
        entries_.distribution = L"My/Product";
        entries_.hasIdentification = true;
        entries_.guid = L"{G}";
        entries_.packageGuid = L"{P}";
        entries_.version = L"1.2";
        entries_.type = L"full";
        entries_.language = L"1033";
        entries_.volume = L"1";
        entries_.exePath = L"Z:\\dist\\setup.exe";
        entries_.start = L"Sun Feb 01 14:05:09 2026";
    }
    void TearDown() override
    {
        KovoToolbox::SetXmlLibraryCalls(nullptr);
        ChannelTest::TearDown();
    }

    std::filesystem::path LogsFolder() { return folder_ / "machine/drive_c/ProgramData/Quorvant/Installation Logs"; }

    // Both files' bytes, or "-" for a missing one.
    std::string Files()
    {
        const auto summary = LogsFolder() / "InstallationSummaryLog.xml";
        const auto details = LogsFolder() / "Details" / "126031140509 - My-Product.xml";
        std::string files;
        for (const auto& file : {summary, details})
            files += (std::filesystem::exists(file) ? FileBytes(file) : std::string("-")) + "\n====\n";
        return files;
    }

    InstallationSummaryLogFirstEntries entries_;
};

// A run's later changes, as the program makes them, with null texts among them.
const std::vector<InstallationSummaryLogWriter::Change> kChanges = {
    [](InstallationSummaryLog& log) { log.Save(L"path", L"C:\\Program Files\\X"); },
    [](InstallationSummaryLog& log) { log.AddTimeStamps(L"initializationEnd", L"Sun Feb 01 14:05:10 2026"); },
    [](InstallationSummaryLog& log) { log.AddDirectory(L"INSTALLDIR", L"C:\\X\\"); },
    [](InstallationSummaryLog& log) { log.AddFeatureStateChange(L"Main", L"F1", nullptr, L"local"); },
    [](InstallationSummaryLog& log) { log.AddMsi(L"a.msi", L"0"); },
    [](InstallationSummaryLog& log) { log.AddEvent(L"returnCode", L"0"); },
    [](InstallationSummaryLog& log) { log.Close(); },
    [](InstallationSummaryLog& log) { log.Create(); },
    [](InstallationSummaryLog& log) { log.AddTimeStamps(L"end", L"Sun Feb 01 14:06:00 2026"); },
};

}  // namespace

TEST_F(SummaryLogWriter, EachChangeIsOnDiskAsTheCallersOwnWouldBeWhileTheLibraryStartsLate)
{
    // The caller's own writes: the files after the first entries and after each change.
    std::vector<std::string> expected;
    {
        InstallationSummaryLog log;
        ASSERT_TRUE(InstallationSummaryLogWriter::WriteFirstEntries(log, entries_));
        expected.push_back(Files());
        for (const auto& change : kChanges) {
            change(log);
            expected.push_back(Files());
        }
    }
    EXPECT_NE(expected.front(), expected.back());
    std::filesystem::remove_all(LogsFolder());
    ASSERT_EQ(KovoToolbox::XmlInitializationCount(), 0);

    static const KovoToolbox::XmlLibraryCalls slow = {SlowStartup, RealShutdown};
    KovoToolbox::SetXmlLibraryCalls(&slow);
    std::vector<std::string> written;
    {
        const auto before = std::chrono::steady_clock::now();
        InstallationSummaryLogWriter writer(entries_);
        // The caller went on while the library started.
        EXPECT_LT(std::chrono::steady_clock::now() - before, kSlowStart);
        for (const auto& change : kChanges)
            writer.Post(change);
        written.push_back(Files());
        ASSERT_TRUE(writer.Wait());
    }
    EXPECT_EQ(written.back(), expected.back());
    EXPECT_EQ(KovoToolbox::XmlInitializationCount(), 0);

    // Change by change: what is on disk when Post returns is what the caller's own change left.
    std::filesystem::remove_all(LogsFolder());
    written.clear();
    {
        InstallationSummaryLogWriter writer(entries_);
        ASSERT_TRUE(writer.Wait());
        written.push_back(Files());
        for (const auto& change : kChanges) {
            writer.Post(change);
            written.push_back(Files());
        }
    }
    EXPECT_EQ(written, expected);
    EXPECT_TRUE(DrainUserLog().empty());
}

TEST_F(SummaryLogWriter, ALogThatCannotBeOpenedTakesNoChange)
{
    // A file where the logs' folder should be.
    std::filesystem::create_directories(LogsFolder().parent_path().parent_path());
    std::ofstream(LogsFolder().parent_path()) << "in the way";
    InstallationSummaryLogWriter writer(entries_);
    bool ran = false;
    writer.Post([&](InstallationSummaryLog&) { ran = true; });
    EXPECT_FALSE(writer.Wait());
    writer.Post([&](InstallationSummaryLog&) { ran = true; });
    EXPECT_FALSE(writer.Wait());
    EXPECT_FALSE(ran);
    EXPECT_EQ(FileBytes(LogsFolder().parent_path()), "in the way");
    DrainUserLog();
}

TEST_F(SummaryLogWriter, AnErrorOfAChangeIsPassedOnOnceAndEndsTheWrites)
{
    InstallationSummaryLogWriter writer(entries_);
    ASSERT_TRUE(writer.Wait());
    const std::string opened = Files();
    writer.Post([](InstallationSummaryLog&) { throw std::runtime_error("disk gone"); });
    writer.Post([](InstallationSummaryLog& log) { log.AddMsi(L"late.msi", L"0"); });
    EXPECT_THROW(writer.Wait(), std::runtime_error);
    writer.Post([](InstallationSummaryLog& log) { log.AddMsi(L"later.msi", L"0"); });
    EXPECT_TRUE(writer.Wait());
    EXPECT_EQ(Files(), opened);
}

// Changes that come together are saved together; those before a failing one still reach the disk.
TEST_F(SummaryLogWriter, ChangesPostedBeforeAFailingOneAreOnDisk)
{
    std::string expected;
    {
        InstallationSummaryLog log;
        ASSERT_TRUE(InstallationSummaryLogWriter::WriteFirstEntries(log, entries_));
        log.AddMsi(L"a.msi", L"0");
        log.AddTimeStamps(L"end", L"Sun Feb 01 14:06:00 2026");
        expected = Files();
    }
    std::filesystem::remove_all(LogsFolder());
    InstallationSummaryLogWriter writer(entries_);
    writer.Post([](InstallationSummaryLog& log) { log.AddMsi(L"a.msi", L"0"); });
    writer.Post([](InstallationSummaryLog& log) { log.AddTimeStamps(L"end", L"Sun Feb 01 14:06:00 2026"); });
    writer.Post([](InstallationSummaryLog&) { throw std::runtime_error("disk gone"); });
    EXPECT_THROW(writer.Wait(), std::runtime_error);
    EXPECT_EQ(Files(), expected);
}

// Posters on several threads at once: some find the worker idle and make their change themselves, others queue
// behind them. Each change is on disk when its Post returns, and nothing of the files stays open afterwards.
TEST_F(SummaryLogWriter, ChangesPostedFromSeveralThreadsAtOnceAreEachOnDiskWhenTheirPostReturns)
{
    const auto details = LogsFolder() / "Details" / "126031140509 - My-Product.xml";
    // Files of the logs' folders still open, replaced ones included.
    const auto openToLogs = [&] {
        int open = 0;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code unreadable;
            const auto target = std::filesystem::read_symlink(fd.path(), unreadable).string();
            // The folders themselves may stay open: the path mapping keeps them.
            open += target.find(LogsFolder().string()) == 0 && !std::filesystem::is_directory(fd.path(), unreadable);
        }
        return open;
    };
    constexpr int kThreads = 4;
    constexpr int kEach = 15;
    const auto name = [](int thread, int change) {
        return L"t" + std::to_wstring(thread) + L"-" + std::to_wstring(change) + L".msi";
    };
    std::atomic<int> notYetOnDisk = 0;
    {
        InstallationSummaryLogWriter writer(entries_);
        std::vector<std::thread> posters;
        for (int thread = 0; thread < kThreads; ++thread)
            posters.emplace_back([&, thread] {
                for (int change = 0; change < kEach; ++change) {
                    const std::wstring msi = name(thread, change);
                    writer.Post([msi](InstallationSummaryLog& log) { log.AddMsi(msi.c_str(), L"0"); });
                    notYetOnDisk += FileBytes(details).find(win32::ToUtf16LeBytes(msi)) == std::string::npos;
                }
            });
        for (auto& poster : posters)
            poster.join();
        ASSERT_TRUE(writer.Wait());
    }
    EXPECT_EQ(notYetOnDisk, 0);
    const std::string written = FileBytes(details);
    for (int thread = 0; thread < kThreads; ++thread)
        for (int change = 0; change < kEach; ++change)
            EXPECT_NE(written.find(win32::ToUtf16LeBytes(name(thread, change))), std::string::npos);
    EXPECT_EQ(openToLogs(), 0);
    EXPECT_TRUE(DrainUserLog().empty());
}

TEST_F(SummaryLogWriter, TheRunsSettingsFileIsReadWhileTheWriterStartsTheLibrary)
{
    const auto settingsFile = folder_ / "machine/drive_c/ProgramData/RVK/KovoInstaller/settings.xml";
    std::filesystem::create_directories(settingsFile.parent_path());
    std::ofstream(settingsFile, std::ios::binary)
        << "<KovoInstallerSettings><cacheProductsAtInstall>2</cacheProductsAtInstall></KovoInstallerSettings>";
    static const KovoToolbox::XmlLibraryCalls slow = {SlowStartup, RealShutdown};
    KovoToolbox::SetXmlLibraryCalls(&slow);
    startups = 0;
    {
        InstallationSummaryLogWriter writer(entries_);
        KovoInstallerSettings settings(L"C:\\ProgramData");
        EXPECT_EQ(settings.GetCacheProductsAtInstall(), 2u);
        EXPECT_TRUE(writer.Wait());
    }
    EXPECT_EQ(startups, 1);
    EXPECT_EQ(KovoToolbox::XmlInitializationCount(), 0);
    EXPECT_TRUE(std::filesystem::exists(LogsFolder() / "Details" / "126031140509 - My-Product.xml"));
    EXPECT_TRUE(DrainUserLog().empty());
}
