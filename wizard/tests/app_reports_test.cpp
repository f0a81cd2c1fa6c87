// What the wizard's reports leave in the installer's log: a fatal error in a silent run (logged, never shown),
// and a restart the system refused.
#include "platform/ui/tests/ui_fixture.h"

#include "app/FatalErrorReport.h"
#include "app/OrlaInstallerApp.h"
#include "platform/win32/command_line.h"
#include "platform/win32/file_api.h"
#include "wizard/FatalErrorDialog.h"
#include "wizard/RebootDialog.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <fstream>

namespace {

// Gives a test an application started from a chosen command line and reads back the log it wrote.
// The order is Start, the action, then LogLines, which destroys the application; nothing that
// needs it may follow.
class AppReports : public UiTest {
protected:
    void Start(const std::wstring& arguments)
    {
        win32::SetProcessCommandLine(L"setup.exe " + arguments);
        app_ = std::make_unique<COrlaInstallerApp>();
        // The log's path comes from the /l*v argument, so parsing precedes OpenLog.
        app_->ParseCommandLine(app_->GetCmdLine());
        app_->OpenLog();
    }
    void TearDown() override
    {
        app_.reset();
        win32::SetProcessCommandLine(L"setup.exe");
        RemoveFatalErrorPresenter();
        UiTest::TearDown();
    }
    // The log's lines without the program's prefix.
    std::vector<std::wstring> LogLines()
    {
        // Ending the application first finishes its log before the file is read.
        app_.reset();
        std::ifstream in(win32::ToHostPath(L"C:\\setup.log"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::wstring text;
        // Starts at 2 to pass the byte order mark and joins each pair low byte first: 45 00
        // becomes E. The unsigned casts keep bytes above 7F from turning negative.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
        std::vector<std::wstring> lines;
        size_t start = 0;
        // Only lines closed by CRLF are collected; a remainder after the last one is dropped.
        for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
            std::wstring line = text.substr(start, end - start);
            const std::wstring prefix = L"KovoInstaller: ";
            if (line.rfind(prefix, 0) == 0) line = line.substr(prefix.size());
            lines.push_back(line);
        }
        return lines;
    }

    std::unique_ptr<COrlaInstallerApp> app_;
};

TEST_F(AppReports, ASilentRunOnlyLogsAFatalError)
{
    Start(L"/q /l*v C:\\setup.log");
    InstallFatalErrorPresenter();
    int boxes = 0;
    QTimer watch;
    // The watcher closes a box that does appear, so a failure shows in the count instead of
    // blocking the test.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget()) {
            ++boxes;
            QApplication::activeModalWidget()->close();
        }
    });
    watch.start(5);
    ReportFatalError(L"The load failed.", L"the details", true, true);
    // About ten ticks of the 5 ms timer, so a box opened late is counted too.
    QTest::qWait(50);
    EXPECT_EQ(boxes, 0);
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::wstring>(lines.end() - 2, lines.end()),
              (std::vector<std::wstring>{L"ERROR! The load failed.", L"the details"}));
}

TEST_F(AppReports, ARefusedRestartIsLoggedAndLeaves3010)
{
    Start(L"/l*v C:\\setup.log");
    auto settings = win32::MachineSettings::Current();
    // Without this privilege the restart request is refused, which is the case under test.
    settings.privileges.erase(L"SeShutdownPrivilege");
    settings.Save();
    CRebootDialog dialog(nullptr);
    // Queued beforehand because DoModal blocks; the click arrives once its loop runs.
    QTimer::singleShot(0, [&] {
        QWidget* restart = dialog.GetDlgItem(3)->Widget();
        QTest::mouseClick(restart, Qt::LeftButton, {}, restart->rect().center());
    });
    const INT_PTR answer = dialog.DoModal();
    EXPECT_EQ(answer, 3);
    // 3010 is the Windows Installer code for success with a restart still needed.
    EXPECT_EQ(dialog.ExitCodeAfter(answer, 0), 3010);
    const auto lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), L"The restart could not be requested; restart the computer to complete the installation.");
}

}  // namespace
