// A machine in which setup runs in the test's own process with its wizard offscreen: the message boxes it shows
// are recorded (and answered from a list, else by their default), and the run leaves no window or quit behind.
#pragma once

#include "app/OrlaInstallerApp.h"
#include "platform/ui/message_pump.h"
#include "platform/win32/command_line.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win_app.h"
#include "setup/SetupApp.h"
#include "setup/tests/wizard_driver.h"
#include "toolbox/tests/ini_test_support.h"
#include "wizard/TopDialog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wizard_run {

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WizardProgramFixture : public ini_test::MachineFixture {
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ui::EnsureApplication();
        ui::TakeQuit();
        win32::EnsureMachineLayout();
        win32::SetMessageBoxHandler([this](const win32::MessageBoxRequest& request) {
            boxes_.push_back(request.text);
            if (answers_.empty()) return win32::DefaultMessageBoxAnswer(request.type);
            const int answer = answers_.front();
            answers_.erase(answers_.begin());
            return answer;
        });
    }
    void TearDown() override
    {
        win32::SetMessageBoxHandler(nullptr);
        win32::SetProcessCommandLine(L"setup.exe");
        ui::ServeMessages();
        ui::TakeQuit();
        MachineFixture::TearDown();
    }

    static CTopDialog* ProgramFrame()
    {
        COrlaInstallerApp* app = GetOrlaApp();
        return app ? app->GetTopDialog() : nullptr;
    }
    static std::filesystem::path Screens() { return std::filesystem::path(KOVO_BINARY_DIR) / "screens"; }

    // setup with the arguments in this process, the driver serving its script inside the program's loops.
    int RunSetup(const std::wstring& arguments, WizardDriver* driver, const std::wstring& root = L"C:\\demo")
    {
        win32::SetProcessCommandLine(L"setup.exe /root " + root + L" /ini setup.ini " + arguments);
        CSetupApp app;
        if (driver) driver->Start();
        return AfxWinMain(nullptr, nullptr, nullptr, 1);
    }

    std::vector<std::wstring> boxes_;
    std::vector<int> answers_;
};

}  // namespace wizard_run
