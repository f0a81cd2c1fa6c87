// The XML library started early on a worker thread: the first holder takes that start-up, a prestart nobody
// used is shut down at the end, a failed one is retried by the first holder, and holders starting together on
// several threads start the library once.
#include "xml_test_support.h"

#include "platform/win32/host_path.h"
#include "toolbox/XmlFile.h"
#include "toolbox/XmlInitialization.h"

#include <xercesc/util/PlatformUtils.hpp>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

using KovoToolbox::XmlFile;
using KovoToolbox::XmlFileItem;
using kovo_toolbox_testing::CountingCalls;
using kovo_toolbox_testing::ReportOf;

namespace {

class XmlPrestart : public kovo_toolbox_testing::CountedXmlLibraryTest {
protected:
    void SetUp() override
    {
        CountedXmlLibraryTest::SetUp();
        ASSERT_FALSE(KovoToolbox::IsXmlLibraryStarted());
        const auto drive = folder_ / "machine" / "drive_c";
        std::filesystem::create_directories(drive / "Schemas");
        std::filesystem::copy_file(std::filesystem::path(KOVO_TEST_SOURCE_DIR) / "data/xml/summary-ns.xsd",
                                   drive / "Schemas" / "summary.xsd");
    }
    void TearDown() override
    {
        KovoToolbox::FinishXmlPrestart();
        CountedXmlLibraryTest::TearDown();
    }

    // Loads a document against the real schema, whose integer facet is a regular expression, and reads its return
    // code back.
    static std::wstring ReadReturnCode(const std::string& returnCode)
    {
        const auto drive = std::filesystem::path(std::getenv("SETUP_MACHINE_ROOT")) / "drive_c";
        const std::wstring name = L"doc" + std::to_wstring(std::hash<std::thread::id>()(std::this_thread::get_id()));
        kovo_toolbox_testing::WriteBytes(drive / (win32::ToUtf8(name) + ".xml"),
                                         "<summary xmlns=\"ReZezuvadori\"><installEvent returnCode=\"" + returnCode +
                                             "\"><distribution>d</distribution></installEvent></summary>");
        XmlFile file;
        file.Load((L"C:\\" + name + L".xml").c_str(), L"C:\\Schemas\\summary.xsd", true);
        XmlFileItem event;
        file.root.GetItem(L"installEvent", event);
        std::wstring read;
        event.GetAttribute(L"returnCode", read);
        return read;
    }

    // The same on the test's thread: the return code, or the code of the error reported.
    static std::wstring LoadValidated(const std::string& returnCode)
    {
        std::wstring read;
        const auto report = ReportOf([&] { read = ReadReturnCode(returnCode); });
        return report.code == 0 ? read : L"error " + std::to_wstring(report.code);
    }
};

TEST_F(XmlPrestart, FirstHolderTakesThePrestartedLibraryAndTheLastShutsItDown)
{
    KovoToolbox::PrestartXml();
    KovoToolbox::PrestartXml();  // a second request while the first runs starts nothing more
    {
        XmlFile held;  // the run's long-lived holder, as the summary log is
        EXPECT_EQ(LoadValidated("1603"), L"1603");
        EXPECT_EQ(LoadValidated("zero"), L"error " + std::to_wstring(KovoToolbox::ErrorToolOrLibrary));
        EXPECT_EQ(CountingCalls::startups, 1);
        EXPECT_EQ(CountingCalls::shutdowns, 0);
    }
    EXPECT_EQ(CountingCalls::shutdowns, 1);  // the last holder's end, as without a prestart
    KovoToolbox::FinishXmlPrestart();
    EXPECT_EQ(CountingCalls::shutdowns, 1);
    EXPECT_FALSE(KovoToolbox::IsXmlLibraryStarted());
}

TEST_F(XmlPrestart, UnusedPrestartEndsAtTheFinishAndALaterHolderStartsAfresh)
{
    KovoToolbox::PrestartXml();
    KovoToolbox::FinishXmlPrestart();
    EXPECT_EQ(CountingCalls::startups, 1);
    EXPECT_EQ(CountingCalls::shutdowns, 1);
    EXPECT_FALSE(KovoToolbox::IsXmlLibraryStarted());
    KovoToolbox::FinishXmlPrestart();  // nothing left to finish
    EXPECT_EQ(CountingCalls::shutdowns, 1);

    EXPECT_EQ(LoadValidated("0"), L"0");
    EXPECT_EQ(CountingCalls::startups, 2);
    EXPECT_EQ(CountingCalls::shutdowns, 2);
}

TEST_F(XmlPrestart, FinishLeavesTheLibraryToAHolderStillHoldingIt)
{
    KovoToolbox::PrestartXml();
    {
        XmlFile held;
        KovoToolbox::FinishXmlPrestart();
        EXPECT_TRUE(KovoToolbox::IsXmlLibraryStarted());
        EXPECT_EQ(CountingCalls::shutdowns, 0);
        held.root.SetName(L"still");
        std::wstring name;
        held.root.GetName(name);
        EXPECT_EQ(name, L"still");
    }
    EXPECT_EQ(CountingCalls::startups, 1);
    EXPECT_EQ(CountingCalls::shutdowns, 1);
}

TEST_F(XmlPrestart, FailedPrestartIsSilentAndTheFirstHolderStartsTheLibrary)
{
    CountingCalls::failures = 1;
    KovoToolbox::PrestartXml();
    KovoToolbox::FinishXmlPrestart();  // waits for the worker's failure; nothing is left to shut down
    EXPECT_FALSE(KovoToolbox::IsXmlLibraryStarted());
    EXPECT_EQ(CountingCalls::shutdowns, 1);
    EXPECT_EQ(LoadValidated("3010"), L"3010");
    EXPECT_EQ(CountingCalls::startups, 2);
    EXPECT_EQ(CountingCalls::shutdowns, 2);  // the half-made start-up, then the holder's end
    const auto report = ReportOf([] {});
    EXPECT_TRUE(report.lines.empty());
}

TEST_F(XmlPrestart, HoldersStartingTogetherOnSeveralThreadsStartTheLibraryOnce)
{
    constexpr int kThreads = 8;
    for (const bool prestart : {false, true}) {
        SCOPED_TRACE(prestart ? "with a prestart racing them" : "first use on every thread at once");
        CountingCalls::startups = CountingCalls::shutdowns = 0;
        std::latch go(kThreads + 1);
        std::latch allHold(kThreads);
        std::vector<std::wstring> read(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                go.arrive_and_wait();
                XmlFile holder;  // holds the library while the others start, so that it is started once
                allHold.arrive_and_wait();
                try {
                    read[i] = ReadReturnCode(std::to_string(i));
                } catch (...) {
                    read[i] = L"threw";
                }
            });
        if (prestart)
            KovoToolbox::PrestartXml();
        go.arrive_and_wait();
        for (auto& thread : threads)
            thread.join();
        KovoToolbox::FinishXmlPrestart();
        for (int i = 0; i < kThreads; ++i)
            EXPECT_EQ(read[i], std::to_wstring(i));
        EXPECT_EQ(CountingCalls::startups, 1);
        EXPECT_EQ(CountingCalls::shutdowns, 1);
        EXPECT_EQ(KovoToolbox::XmlInitializationCount(), 0);
        EXPECT_FALSE(KovoToolbox::IsXmlLibraryStarted());
    }
}

}  // namespace
