// Every kind of dialog the program shows, on a real X display (Xvfb) under a window manager (openbox): each one
// offers only to be moved and closed, never to be minimised or maximised, and a dialog of fixed size is never
// resized. What the manager decided is read back from the window (_NET_WM_ALLOWED_ACTIONS), with the hints the
// program gave it (_MOTIF_WM_HINTS, _NET_WM_WINDOW_TYPE, WM_TRANSIENT_FOR). The dialogs are shown by this test
// program started anew on the display (Qt takes one display per process). Skipped where Xvfb, openbox or xprop
// is missing.
#include "platform/ui/dialog.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box_window.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/window.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"
#include "setup/tests/setup_process.h"
#include "testing/logged_child.h"
#include "testing/x_display.h"
#include "wizard/BrowseForFolderDlg.h"
#include "wizard/FatalErrorDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dialog_decorations {

namespace fs = std::filesystem;

using testing_support::OnPath;
using testing_support::SpawnLogged;

// The dialogs in turn: each one's name and how it is opened (modal; the call returns when it is closed).
struct DialogKind {
    const char* name;
    bool fixedSize;
    std::function<void(ui::Window* owner)> open;
};

// A dialog of the program's resources, as the wizard's dialogs of that template are made.
void OpenTemplate(UINT id, ui::Window* owner)
{
    ui::Dialog dialog(id, owner);
    dialog.DoModal();
}

std::vector<DialogKind> Kinds()
{
    return {
        {"message_box", true,
         [](ui::Window* owner) {
             ui::ShowMessageBoxWindow({owner ? owner->GetSafeHwnd() : nullptr, L"Are you sure you want to cancel?",
                                       L"Kovo Suite Setup", MB_YESNO | MB_ICONQUESTION},
                                      1033);
         }},
        {"fatal_error", true,
         [](ui::Window*) { ShowFatalErrorReport(L"Kovo Suite Setup", L"The installation failed.", L"Details", true); }},
        {"save_as", true,
         [](ui::Window* owner) {
             const std::wstring filter = ui::FilterListFromBars(L"Rich Text File (*.rtf)|*.rtf|Text File (*.txt)|*.txt||");
             wchar_t path[MAX_PATH] = {};
             OPENFILENAMEW request{};
             request.lStructSize = sizeof(request);
             request.hwndOwner = owner->GetSafeHwnd();
             request.lpstrFilter = filter.c_str();
             request.nFilterIndex = 1;
             request.lpstrFile = path;
             request.nMaxFile = MAX_PATH;
             request.lpstrDefExt = L"*.rtf";
             request.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
             GetSaveFileNameW(&request);
         }},
        {"browse_for_folder", true,
         [](ui::Window* owner) {
             CBrowseForFolderDlg browser(owner);
             std::wstring chosen;
             browser.Browse(L"C:\\", chosen);
         }},
        // The wizard's other pop-ups, each built from its template as its class builds it; the feature debug
        // view has a sizing border.
        {"media_prompt", true, [](ui::Window* owner) { OpenTemplate(238, owner); }},
        {"reboot", true, [](ui::Window* owner) { OpenTemplate(244, owner); }},
        {"disk_usage", true, [](ui::Window* owner) { OpenTemplate(178, owner); }},
        {"dependents", true, [](ui::Window* owner) { OpenTemplate(242, owner); }},
        {"broken_dependency", true, [](ui::Window* owner) { OpenTemplate(243, owner); }},
        {"feature_debug", false, [](ui::Window* owner) { OpenTemplate(233, owner); }},
    };
}

// The peer: run only inside the program the display test starts. It opens each dialog over a plain owner window,
// writes "<name> <window id>" once it shows, and closes it when the test has read it (a file "<list>.next").
TEST(DialogDecorationsPeer, ShowsEachDialogKindInTurn)
{
    const char* list = std::getenv("KOVO_DIALOG_DECORATIONS_LIST");
    if (!list) GTEST_SKIP() << "run by DialogDecorationsOnX11";
    win32::EnsureMachineLayout();
    ui::EnsureApplication();
    ui::PrepareMessageBoxWindow();
    ui::Window owner;
    owner.Attach(new QWidget, nullptr, 0, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, L"owner");
    owner.Widget()->setWindowTitle("Owner");
    owner.Widget()->setGeometry(100, 100, 600, 450);
    owner.Widget()->show();
    const fs::path next = std::string(list) + ".next";
    for (const DialogKind& kind : Kinds()) {
        QObject scope;
        auto* timer = new QTimer(&scope);
        bool written = false;
        QObject::connect(timer, &QTimer::timeout, &scope, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == owner.Widget() || !modal->isVisible()) return;
            if (!written) {
                std::ofstream(list, std::ios::app) << kind.name << ' ' << modal->winId() << std::endl;
                written = true;
                return;
            }
            if (!fs::exists(next)) return;
            fs::remove(next);
            if (auto* dialog = dynamic_cast<ui::Dialog*>(ui::Window::FromWidget(modal))) dialog->EndDialog(IDCANCEL);
            else modal->close();
        });
        timer->start(20);
        kind.open(&owner);
    }
    std::ofstream(list, std::ios::app) << "end 0" << std::endl;
    owner.DestroyWindow();
}

// _MOTIF_WM_HINTS: flags, functions, decorations, ...
constexpr unsigned long kFunctionAll = 0x1, kFunctionMinimize = 0x8, kFunctionMaximize = 0x10, kFunctionClose = 0x20;
constexpr unsigned long kDecorationAll = 0x1, kDecorationMinimize = 0x20, kDecorationMaximize = 0x40;

// The numbers of a property line ("NAME(TYPE) = 0x3, 0x26, ...").
std::vector<unsigned long> Numbers(const std::string& line)
{
    std::vector<unsigned long> numbers;
    const size_t equals = line.find(" = ");
    if (equals == std::string::npos) return numbers;
    std::istringstream in(line.substr(equals + 3));
    for (std::string item; std::getline(in, item, ',');) numbers.push_back(std::stoul(item, nullptr, 0));
    return numbers;
}

class DialogDecorationsOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnPath("Xvfb") || !OnPath("openbox") || !OnPath("xprop")) GTEST_SKIP() << "Xvfb, openbox or xprop is missing";
        char pattern[] = "/tmp/dialog-decorations-XXXXXX";
        box_ = ::mkdtemp(pattern);
        ASSERT_EQ(x_.Start(box_), "");
        ASSERT_EQ(x_.StartWindowManager(), "");
        display_ = x_.Name();
    }
    void TearDown() override
    {
        if (peer_ > 0) {
            kill(peer_, SIGTERM);
            int status = 0;
            waitpid(peer_, &status, 0);
            peer_ = -1;
        }
        x_.Stop();
        if (!box_.empty()) fs::remove_all(box_);
    }
    // One property of the window as xprop prints it ("NAME(TYPE) = value"), or "" when it has none.
    std::string Property(const std::string& window, const std::string& name)
    {
        const fs::path out = box_ / "property.txt";
        std::system(("DISPLAY=" + display_ + " xprop -id " + window + " " + name + " > " + out.string() + " 2>&1").c_str());
        std::string line;
        std::getline(std::ifstream(out), line);
        return line.find(" = ") == std::string::npos && line.find(": ") == std::string::npos ? "" : line;
    }
    void GrabScreen(const std::string& name)
    {
        if (!OnPath("import")) return;
        const fs::path folder = fs::path(KOVO_BINARY_DIR) / "screens";
        fs::create_directories(folder);
        std::system(("import -display " + display_ + " -window root " + (folder / (name + ".png")).string()).c_str());
    }

    fs::path box_;
    testing_support::XDisplay x_;
    std::string display_;
    pid_t peer_ = -1;
};

TEST_F(DialogDecorationsOnX11, EveryDialogOffersOnlyMoveAndCloseAndAFixedOneNoResize)
{
    const fs::path list = box_ / "dialogs.txt";
    const fs::path root = box_ / "machine";
    fs::create_directories(root);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    peer_ = SpawnLogged({self, "--gtest_filter=DialogDecorationsPeer.*"}, box_ / "peer.txt",
                        {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "SETUP_MACHINE_ROOT=" + root.string(),
                         "KOVO_DIALOG_DECORATIONS_LIST=" + list.string()});
    size_t seen = 0;
    const auto kinds = Kinds();
    for (size_t expected = 0; expected <= kinds.size(); ++expected) {
        std::string name, window;
        for (int i = 0; i < 500 && name.empty(); ++i) {
            std::ifstream in(list);
            std::string line;
            for (size_t n = 0; std::getline(in, line); ++n)
                if (n == seen) std::istringstream(line) >> name >> window;
            if (name.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(name.empty()) << "no dialog after " << seen << "\n" << std::ifstream(box_ / "peer.txt").rdbuf();
        ++seen;
        if (name == "end") break;
        ASSERT_EQ(name, kinds[expected].name);
        // The manager sets what it allows once it has taken the window.
        std::string allowed;
        for (int i = 0; i < 250 && allowed.empty(); ++i) {
            allowed = Property(window, "_NET_WM_ALLOWED_ACTIONS");
            if (allowed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        allowed = Property(window, "_NET_WM_ALLOWED_ACTIONS");
        const std::string motif = Property(window, "_MOTIF_WM_HINTS");
        const std::string type = Property(window, "_NET_WM_WINDOW_TYPE");
        const std::string transient = Property(window, "WM_TRANSIENT_FOR");
        if (name == "save_as" || name == "fatal_error" || name == "message_box") GrabScreen("dialog_decorations_" + name);
        // The program's hints: functions and decorations without minimise and maximise.
        const std::vector<unsigned long> hints = Numbers(motif);
        ASSERT_GE(hints.size(), 3u) << name << ": " << motif;
        EXPECT_EQ(hints[0] & 0x3, 0x3u) << name << ": functions and decorations both given: " << motif;
        EXPECT_EQ(hints[1] & (kFunctionMinimize | kFunctionMaximize | kFunctionAll), 0u) << name << ": " << motif;
        EXPECT_EQ(hints[2] & (kDecorationMinimize | kDecorationMaximize | kDecorationAll), 0u) << name << ": " << motif;
        EXPECT_NE(hints[1] & kFunctionClose, 0u) << name << ": " << motif;
        EXPECT_EQ(type.find("_NET_WM_WINDOW_TYPE_DIALOG"), type.find(" = ") + 3) << name << ": " << type;
        // Over its owner (one without, as the fatal box before any window, over the program's group).
        EXPECT_NE(transient.find("window id # 0x"), std::string::npos) << name << ": " << transient;
        // The manager's verdict: moved and closed; a fixed size neither resized nor maximised. It keeps minimise
        // (and full screen, which has no box) for every dialog whatever the hints say, and maximise for one the
        // user may resize.
        EXPECT_NE(allowed.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << name << ": " << allowed;
        EXPECT_NE(allowed.find("_NET_WM_ACTION_MOVE"), std::string::npos) << name << ": " << allowed;
        EXPECT_EQ(allowed.find("_NET_WM_ACTION_RESIZE") == std::string::npos, kinds[expected].fixedSize)
            << name << ": " << allowed;
        if (kinds[expected].fixedSize) {
            for (const char* refused : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"}) {
                EXPECT_EQ(allowed.find(refused), std::string::npos) << name << " allows " << refused << ": " << allowed;
            }
        }
        std::ofstream(list.string() + ".next") << "";
    }
    int status = 0;
    for (int i = 0; i < 250 && waitpid(peer_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peer_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::ifstream(box_ / "peer.txt").rdbuf();
}

}  // namespace dialog_decorations
