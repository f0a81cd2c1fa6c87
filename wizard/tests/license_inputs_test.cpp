// The licence text as no other input is: a FIFO, a link to /dev/zero or a folder is refused before it is opened
// and gets "Cannot open file", whose Retry and Cancel drive the page (and a run nobody answers ends); a huge
// file is read only as far as the text limit reaches.
#include "choice_pages_fixture.h"

#include "platform/ui/rich_edit_types.h"
#include "testing/fault_stride.h"
#include "testing/non_regular_inputs.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

using choice_pages::ChoicePages;
using namespace std::chrono_literals;

const char* const kOneLicence = "[Files]\nLicenseTextFile1033=Suite Licence;suite.rtf\n[LicenseTypes]\nLicenseType1=EULA\n"
                                "[LicenseType1]\nIsThirdParty=0\n";

std::chrono::nanoseconds ThreadTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

class LicenseInputs : public ChoicePages {
protected:
    void TearDown() override
    {
        win32::SetMessageBoxHandler(nullptr);
        ChoicePages::TearDown();
    }
    // The host path, taken while the file is there.
    const std::filesystem::path& Licence() { return licence_; }
    void Load()
    {
        std::ofstream(Host(L"C:\\dist\\suite.rtf")) << "{\\rtf1 Suite}";
        licence_ = Host(L"C:\\dist\\suite.rtf");
        LoadPages(std::string(choice_pages::kThreeTypes) + kOneLicence);
    }
    // Each box recorded by its text; answers given in turn, then the box's default.
    void Answer(std::vector<int> answers)
    {
        answers_ = std::move(answers);
        win32::SetMessageBoxHandler([this](const win32::MessageBoxRequest& request) {
            boxes_.push_back(request.text);
            types_.push_back(request.type);
            if (answers_.empty()) return win32::DefaultMessageBoxAnswer(request.type);
            const int answer = answers_.front();
            answers_.erase(answers_.begin());
            return answer;
        });
    }
    // Shows page 10 with a watchdog that lets a reader blocked on a FIFO go, so a regression fails, not hangs.
    CLicenseDialog* ShowWatched(std::chrono::milliseconds& took)
    {
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            const auto until = std::chrono::steady_clock::now() + 5s;
            while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
            while (!done) {
                kovo_testing::ReleaseFifoReaders(Licence());
                std::this_thread::sleep_for(10ms);
            }
        });
        // A frame closed before goes first: its text's blocks are not this page's work.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The window thread's own time: a loaded machine stretches the wall clock, not the work done.
        const auto start = ThreadTime();
        auto* page = ShowPage<CLicenseDialog>(10);
        took = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadTime() - start);
        done = true;
        watchdog.join();
        return page;
    }
    std::wstring LicenceText(CLicenseDialog& page) { return page.GetDlgItem(CLicenseDialog::kText)->GetWindowText(); }

    std::filesystem::path licence_;
    std::vector<int> answers_;
    std::vector<std::wstring> boxes_;
    std::vector<UINT> types_;
};

TEST_F(LicenseInputs, WhatIsNoRegularFileGetsItsBoxAndCancelEndsTheRun)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    const std::wstring cannot = L"Cannot open file: C:\\dist\\suite.rtf";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"FIFO", [&] { kovo_testing::MakeNonRegular(kovo_testing::NonRegularKind::Fifo, Licence()); }},
        {"link to /dev/zero", [&] { kovo_testing::MakeNonRegular(kovo_testing::NonRegularKind::Zero, Licence()); }},
        {"folder", [&] {
             std::filesystem::remove(Licence());
             std::filesystem::create_directory(Licence());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame_.reset();
        c.make();
        // Retry asks again; Cancel asks whether to cancel, No asks again; Cancel and Yes end the run with 1602.
        boxes_.clear();
        types_.clear();
        Answer({IDRETRY, IDCANCEL, IDNO, IDCANCEL, IDYES});
        std::chrono::milliseconds took{};
        ShowWatched(took);
        EXPECT_LT(took.count(), 2000);
        ASSERT_EQ(boxes_.size(), 5u);
        for (size_t i : {0, 1, 3}) {
            EXPECT_EQ(boxes_[i], cannot);
            EXPECT_EQ(types_[i], MB_RETRYCANCEL | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
        }
        EXPECT_EQ(boxes_[2], L"Are you sure you want to cancel?");
        EXPECT_EQ(Frame().GetExitCode(), 1602);
        std::error_code ignored;
        std::filesystem::remove_all(Licence(), ignored);
    }
}

TEST_F(LicenseInputs, BoxesNobodyAnswersEndTheRunInsteadOfAskingForEver)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    std::filesystem::remove(Licence());
    // The headless box answers its default, Retry, as a run without a window does.
    Answer({});
    std::chrono::milliseconds took{};
    ShowWatched(took);
    EXPECT_EQ(boxes_.size(), 10u);
    EXPECT_EQ(Frame().GetExitCode(), 1602);
    // A file back in place between two tries is shown.
    frame_.reset();
    boxes_.clear();
    win32::SetMessageBoxHandler([this](const win32::MessageBoxRequest& request) {
        boxes_.push_back(request.text);
        std::ofstream(Licence()) << "{\\rtf1 Suite back}";
        return IDRETRY;
    });
    auto* page = ShowPage<CLicenseDialog>(10);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(LicenceText(*page), L"Suite back");
    EXPECT_NE(Frame().GetExitCode(), 1602);
}

TEST_F(LicenseInputs, HugeLicencesAreReadOnlyUpToTheLimit)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    Answer({});
    // 20 MB of paragraphs in the distribution's folder, removed when done: many times what the limit reads (the
    // control's own test streams 200 MB).
    {
        std::ofstream out(Licence(), std::ios::binary);
        out << "{\\rtf1\\ansi Suite";
        std::string pars;
        for (int i = 0; i < (1 << 18); ++i) pars += "\\par";
        for (int i = 0; i < 20; ++i) out << pars;
        out << "}";
    }
    std::chrono::milliseconds took{};
    auto* page = ShowWatched(took);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(boxes_.empty());
    // The work ends at the limit (reading the whole file took minutes); the bound leaves room for the control's
    // 300,000 paragraphs on a loaded machine.
    EXPECT_LT(took.count(), testing_support::FaultStride(15000, 60000));
    GETTEXTLENGTHEX length{GTL_DEFAULT, 1200};
    EXPECT_EQ(page->GetDlgItem(CLicenseDialog::kText)->SendMessage(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length)),
              300000);
    EXPECT_EQ(LicenceText(*page).substr(0, 6), L"Suite\r");
    UiPng(*page, 96);

    // 300 MB of nothing (a sparse file) is no RTF: its text is read no further than the limit.
    frame_.reset();
    std::filesystem::resize_file(Licence(), 0);
    std::filesystem::resize_file(Licence(), 300u << 20);
    page = ShowWatched(took);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_LT(took.count(), testing_support::FaultStride(2000, 10000));
    EXPECT_EQ(LicenceText(*page), L"");
    std::filesystem::remove(Licence());
}

}  // namespace
