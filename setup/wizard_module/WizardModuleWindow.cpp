// The wizard's window behind the program's CSetupWizardWindow: the one file of setup-wizard.so that the program
// reaches, by its entry KovoSetupWizardWindow. Everything below the wizard (engine, configuration, the platform's
// queues and registry) is the program's own, bound at load: the module carries no second copy of it.
#include "setup/SetupWizardWindow.h"

#include "platform/ui/message_box_window.h"
#include "platform/ui/message_pump.h"
#include "wizard/ChoicePages.h"
#include "wizard/FatalErrorDialog.h"
#include "wizard/InstallPages.h"
#include "wizard/LinkedWindowPlace.h"
#include "wizard/TopDialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

class WizardModuleWindow final : public CSetupWizardWindow {
public:
    ~WizardModuleWindow() override
    {
        placeReporter_.reset();
        controlMap_.reset();
        topWindow_.reset();
        if (presenterInstalled_)
            RemoveFatalErrorPresenter();
    }

    bool Open() override
    {
        // Every page exists before the frame opens; a page number taken already keeps its class.
        RegisterInstallPages();
        RegisterChoicePages();
        ui::EnsureApplication();
        ui::PrepareMessageBoxWindow();
        InstallFatalErrorPresenter();
        presenterInstalled_ = true;
        topWindow_ = std::make_unique<CTopDialog>(nullptr);
        if (!topWindow_->Create(CTopDialog::kTemplate, nullptr))
            return false;
        if (!master_)
            ShowWindow(topWindow_->GetSafeHwnd(), SW_SHOW);
        if (const char* map = std::getenv("SETUP_WIZARD_CONTROL_MAP"); map && *map)
            StartControlMap(map);
        return true;
    }

    CTopDialog* TopDialog() override { return topWindow_.get(); }

    HWND TopWindow() override { return topWindow_ ? topWindow_->GetSafeHwnd() : nullptr; }

    void LinkToMaster(HWND master) override { master_ = master; }

    HWND SharedTopWindow() override { return topWindow_ ? topWindow_->GetSharedWindow() : nullptr; }

    HWND CurrentPage(int* state) override
    {
        CNestedInstallerDialog* page = topWindow_ ? topWindow_->GetCurrentPage() : nullptr;
        if (state)
            *state = page ? topWindow_->GetCurrentState() : 0;
        return page ? page->GetSafeHwnd() : nullptr;
    }

    std::optional<int> ServeUntilLoaded(const std::function<bool()>& loaded, UINT cancelMessage) override
    {
        // The window's loop serves the load's messages; the thread's own cancel message comes through the hook.
        bool cancelled = false;
        ui::SetThreadMessageHook([&](const MSG& message) {
            if (message.message != cancelMessage)
                return false;
            cancelled = true;
            return true;
        });
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (cancelled || loaded())
                loop.exit(0);
        });
        poll.start();
        const bool quit = !ui::RunModalLoop(loop);
        poll.stop();
        ui::SetThreadMessageHook(nullptr);
        if (quit)
            return ui::TakeQuit().value_or(1602);
        if (cancelled)
            return 1602;
        return std::nullopt;
    }

    void ShowTarget(int targetState) override
    {
        // The load has read the distribution's title by now.
        topWindow_->ShowDistributionTitle();
        topWindow_->SetTargetState(targetState);
        topWindow_->GoToTargetState();
        if (master_ && topWindow_->GetCurrentPage() && topWindow_->Widget() && topWindow_->Widget()->isHidden())
            TakeMasterPlaceAndReport();
    }

    int Run() override { return topWindow_->RunModalLoop(); }

private:
    // A linked child's frame shows where its master was, and from then on tells the master where it is.
    void TakeMasterPlaceAndReport()
    {
        TakeMasterPlace(topWindow_->Widget(), master_);
        placeReporter_ = ReportPlaceToMaster(topWindow_->Widget(), master_);
    }

    // Under SETUP_WIZARD_CONTROL_MAP=<file> the wizard's visible controls and their places on the screen are
    // written there while the window is up, so that a test can press them with the display's own input.
    void StartControlMap(const char* path)
    {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(50);
        QObject::connect(timer.get(), &QTimer::timeout, [this, file = std::string(path)] { WriteControlMap(file); });
        timer->start();
        controlMap_ = std::move(timer);
    }

    // "page <n>", then one line per visible control of the page and the frame: id, left, top, width, height
    // (screen pixels) and 1 when it is enabled; while a message box shows, "box" and its rectangle, then its
    // controls the same way; last "text <id> <text>" for each edit box of the page and the box's message.
    // Replaced whole, so that a reader never sees half a map.
    void WriteControlMap(const std::string& path)
    {
        if (!topWindow_ || !topWindow_->Widget())
            return;
        std::string text = "page " + std::to_string(topWindow_->GetCurrentState()) + "\n";
        const auto place = [](const QWidget* widget) {
            const QPoint at = widget->mapToGlobal(QPoint(0, 0));
            return std::to_string(at.x()) + " " + std::to_string(at.y()) + " " + std::to_string(widget->width()) + " " +
                   std::to_string(widget->height());
        };
        std::string texts;
        const auto add = [&](const ui::Window* window) {
            if (!window)
                return;
            for (const ui::Window* control : window->Children()) {
                const QWidget* widget = control->Widget();
                if (!widget || !widget->isVisible() || control->GetDlgCtrlID() <= 0)
                    continue;
                if (QString::fromStdWString(control->ClassName()).compare("Edit", Qt::CaseInsensitive) == 0 ||
                    window->Widget() == ui::ActiveMessageBox())
                    texts += "text " + std::to_string(control->GetDlgCtrlID()) + " " +
                             QString::fromStdWString(control->GetWindowText()).replace('\n', ' ').replace('\r', ' ').toStdString() + "\n";
                text += std::to_string(control->GetDlgCtrlID()) + " " + place(widget) + " " +
                        (widget->isEnabled() ? "1" : "0") + "\n";
            }
        };
        add(topWindow_->GetCurrentPage());
        add(topWindow_.get());
        if (QWidget* box = ui::ActiveMessageBox()) {
            text += "box " + place(box) + "\n";
            add(ui::Window::FromWidget(box));
        }
        text += texts;
        const std::string partial = path + ".part";
        if (FILE* file = std::fopen(partial.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
            std::rename(partial.c_str(), path.c_str());
        }
    }

    std::unique_ptr<CTopDialog> topWindow_;
    std::unique_ptr<QObject> controlMap_;
    std::unique_ptr<QObject> placeReporter_;
    HWND master_ = nullptr;
    bool presenterInstalled_ = false;
};

}  // namespace

extern "C" CSetupWizardWindow* KovoSetupWizardWindow(unsigned interfaceVersion)
{
    if (interfaceVersion != CSetupWizardWindow::kInterfaceVersion)
        return nullptr;
    return new WizardModuleWindow();
}

// A box before the wizard's window exists makes the application on the main thread, which the window then keeps.
extern "C" int KovoMessageBoxWindow(const win32::MessageBoxRequest* request, LANGID language)
{
    if (!QApplication::instance()) {
        if (static_cast<pid_t>(syscall(SYS_gettid)) != getpid())
            return 0;
        ui::PrepareMessageBoxWindow();
    }
    return ui::ShowMessageBoxWindow(*request, language);
}

// A report before the wizard's window exists, on the main thread only, as the boxes above.
extern "C" int KovoFatalErrorWindow(const wchar_t* caption, const wchar_t* message, const wchar_t* details,
                                    int offerDetails)
{
    if (!QApplication::instance()) {
        if (static_cast<pid_t>(syscall(SYS_gettid)) != getpid())
            return 0;
        ui::PrepareMessageBoxWindow();
    }
    ShowFatalErrorReport(caption, message, details, offerDetails != 0);
    return 1;
}
