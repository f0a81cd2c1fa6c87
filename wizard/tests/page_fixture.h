// A wizard page in the real frame over a configuration read from a setup.ini written by the test: the application
// knows the configuration (and a distribution when the test makes one), boxes get scripted answers, and the page's
// own factory is in the table for the test's duration.
#pragma once

#include "config/tests/config_fixture.h"
#include "engine/Distribution.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/tests/ui_fixture.h"
#include "platform/ui/user32.h"
#include "platform/win32/message_box.h"
#include "wizard/TopDialog.h"
#include "wizard/tests/fake_pages.h"
#include "wizard/tests/real_pages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace page_tests {

// Serves the window thread through Qt's loop, as the program does, until the condition holds (at most 10 s).
template <typename Condition>
bool ServeUntil(Condition condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 10000) return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The smallest distribution's configuration (phase 1 and its language resources) on the offscreen platform.
class MinimalConfigFixture : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ui::EnsureApplication();
        ui::TakeQuit();
        WriteCustomDll();
        WriteFile(L"post.exe", "x");
        WriteIni(kMinimalIni);
        Phase1();
        config_->LoadLanguageResource();
    }
    void TearDown() override
    {
        ui::ServeMessages();
        ui::TakeQuit();
        ConfigFixture::TearDown();
    }
};

// The application with the configuration and distribution of the test.
class WizardTestApp : public COrlaInstallerApp {
public:
    ~WizardTestApp() override
    {
        config_ = nullptr;
        distribution_ = nullptr;
    }
    void CancelInstallation() override { ++loadsCancelled; }
    int loadsCancelled = 0;
    void Use(CConfigInfo* config, CDistribution* distribution)
    {
        config_ = config;
        distribution_ = distribution;
    }
};

class PageFixture : public StartupPagesFixture {
protected:
    void SetUp() override
    {
        StartupPagesFixture::SetUp();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ui::EnsureApplication();
        ui::TakeQuit();
        win32::SetMessageBoxHandler([this](const win32::MessageBoxRequest& r) {
            asked_.push_back(r.text);
            const int answer = answers_.empty() ? win32::DefaultMessageBoxAnswer(r.type) : answers_.front();
            if (!answers_.empty()) answers_.erase(answers_.begin());
            return answer;
        });
    }
    void TearDown() override
    {
        CloseFrame();
        win32::SetMessageBoxHandler(nullptr);
        distribution_.reset();
        ui::ServeMessages();
        ui::TakeQuit();
        StartupPagesFixture::TearDown();
    }
    // The application of the given command line, the configuration of setup.ini with the sections, phases 1-5.
    void Load(const std::wstring& arguments, const std::string& sections)
    {
        config_.reset();
        app_.reset();
        SetEnvironmentVariableW(L"TMP", L"C:\\Temp");
        win32::SetProcessCommandLine(L"setup.exe " + arguments);
        auto app = std::make_unique<WizardTestApp>();
        app->ParseCommandLine(app->GetCmdLine());
        app_ = std::move(app);
        config_ = std::make_unique<CConfigInfo>();
        ASSERT_EQ(Startup(sections), L"");
        static_cast<WizardTestApp&>(*app_).Use(config_.get(), distribution_.get());
    }
    CTopDialog& OpenFrame()
    {
        frame_ = std::make_unique<CTopDialog>(nullptr, run_.Environment());
        EXPECT_TRUE(frame_->Create(CTopDialog::kTemplate, nullptr));
        ShowWindow(frame_->GetSafeHwnd(), SW_SHOW);
        QApplication::setActiveWindow(frame_->Widget());
        return *frame_;
    }
    void CloseFrame()
    {
        if (frame_ && frame_->GetSafeHwnd()) frame_->DestroyWindow();
        frame_.reset();
    }
    template <typename Condition>
    static bool ServeUntil(Condition condition)
    {
        return page_tests::ServeUntil(condition);
    }
    void ClickFrame(int id)
    {
        QWidget* w = frame_->GetDlgItem(id)->Widget();
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    bool FrameEnabled(int id) { return IsWindowEnabled(GetDlgItem(frame_->GetSafeHwnd(), id)); }
    std::wstring FrameText(int id) { return frame_->GetDlgItem(id)->GetWindowText(); }
    bool FrameVisible(int id) { return IsWindowVisible(GetDlgItem(frame_->GetSafeHwnd(), id)); }
    WizardTestApp& App() { return static_cast<WizardTestApp&>(*app_); }

    std::unique_ptr<CDistribution> distribution_;
    fake_pages::TestRun run_;
    std::unique_ptr<CTopDialog> frame_;
    std::vector<int> answers_;
    std::vector<std::wstring> asked_;
};

}  // namespace page_tests
