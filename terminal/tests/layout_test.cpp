// Every panel of dorvex's resource as a user sees it at the program's fonts: each text shown
// whole within its control, no control on top of another, nothing outside its panel. With
// DORVEX_PNG_DIR set, each panel is also grabbed to <dir>/<PANEL>.png for a look.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPixmap>
#include <QWidget>
#include <regex>

#include "dorvex_fixture.h"
#include "terminal/modem.h"

namespace dorvex_test {
namespace {

struct UirPanelEntry {
    std::string name;
    int number;
    bool tabPage;
};

// The panels the resource declares, read from the embedded resource text.
std::vector<UirPanelEntry> LayoutPanels() {
    std::istringstream in{std::string(reinterpret_cast<const char*>(tpx_uir_text_dorvex_uir),
                                      sizeof tpx_uir_text_dorvex_uir)};
    std::vector<UirPanelEntry> panels;
    static const std::regex header(R"(^panel\s+(\w+)\s+(\d+)\s*$)");
    static const std::regex block(R"(^(panel|control|menubar|menu|item|separator)\b.*)");
    std::string line;
    bool inPanel = false;
    while (std::getline(in, line)) {
        std::smatch m;
        std::string trimmed = std::regex_replace(line, std::regex(R"(^\s+)"), "");
        if (std::regex_match(trimmed, m, header)) {
            panels.push_back({m[1], std::stoi(m[2]), false});
            inPanel = true;
        } else if (std::regex_match(trimmed, block)) {
            inPanel = false;
        } else if (inPanel && trimmed.rfind("tab =", 0) == 0) {
            panels.back().tabPage = true;
        }
    }
    return panels;
}

// What the panels are measured at must be what the user sees, so the program makes its
// application itself, as its main does: a process where nothing made one yet. Run in a process
// whose earlier tests made one, the test runs again alone in a fresh one.
class Layout : public DorvexTest {
protected:
    void SetUp() override {
        if (QCoreApplication::instance()) {
            RunAlone();
            return;
        }
        PrepareDirectory();
        // Every device and the customer edition: the main panel with all it can show.
        WriteFile("dorvex.ini",
                  "[HARDWARE]\nBRIXTA = 1\nDWN-5500 = 1\nBRQ-6670 = 1\nPGA308 = 1\nTWLB = 1\nRZT-2271 = 1\n"
                  "DWN-5570 = 1\nRZT-2210 = 1\nHMQ-3320 = 1\nDWN-5550 = 1\n[INTERFACE]\nport = 7\n");
        sim_ = &StartSim(7);
        ASSERT_EQ(QCoreApplication::instance(), nullptr);
        ASSERT_EQ(Start(), 0);
    }
    void TearDown() override {
        if (!ranAlone_) DorvexTest::TearDown();
    }

    // This test in a fresh process of the same test program, its outcome this test's.
    void RunAlone() {
        ranAlone_ = true;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
        const fs::path log = fs::temp_directory_path() / ("dorvex_layout_" + std::to_string(getpid()) + ".txt");
        const pid_t child = fork();
        if (child == 0) {
            FILE* out = std::fopen(log.c_str(), "w");
            if (out) {
                dup2(fileno(out), 1);
                dup2(fileno(out), 2);
            }
            execl("/proc/self/exe", "terminal_tests", filter.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = -1;
        waitpid(child, &status, 0);
        const std::string output = ReadFile(log);
        fs::remove(log);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos)
            << output;
    }

    bool ranAlone_ = false;

    // The problems of a displayed panel, with its picture kept where asked.
    static std::vector<std::string> Look(int panel, const std::string& name) {
        DisplayPanel(panel);
        QWidget* top = tpx::PanelWidget(panel);
        std::vector<std::string> problems = tpx::LayoutProblems(panel);
        if (const char* dir = std::getenv("DORVEX_PNG_DIR")) {
            fs::create_directories(dir);
            top->grab().save(QString::fromStdString((fs::path(dir) / (name + ".png")).string()));
        }
        return problems;
    }

    DeviceSim* sim_ = nullptr;
};

std::string JoinedProblems(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += "  " + l + "\n";
    return all;
}

TEST_F(Layout, EveryPanelShowsEveryTextWholeAndNoControlLiesOnAnother) {
    if (ranAlone_) return;
    std::vector<UirPanelEntry> panels = LayoutPanels();
    ASSERT_GE(panels.size(), 23u);
    int looked = 0;
    for (const UirPanelEntry& entry : panels) {
        if (entry.tabPage) continue;   // looked at with the panel that holds them
        std::vector<std::string> problems;
        if (entry.number == DX) {
            problems = Look(mainpanel, entry.name);
        } else if (entry.number == MODEM) {
            // The question as the program asks it, while its popup waits for the answer.
            tpx::Later([&] {
                int open = modem_dlg;
                if (open) problems = Look(open, entry.name);
                else problems = {"the modem question did not open"};
                tpx::Later([open] { tpx::Click(open, MODEM_ABBRUCH); });
            });
            ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_UEBERTRAGUNG_MODEM));
        } else if (entry.number == INFO) {
            ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_INFO_INFO));
            problems = Look(infofen, entry.name);
        } else if (entry.number == MACRO) {
            ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_KONFIGUR_MACRO));
            problems = Look(macrofen, entry.name);
        } else if (entry.number == CONFIG) {
            ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_CONFIG));
            problems = Look(p_config, entry.name);
        } else {
            int panel = LoadPanel(0, "dorvex.uir", entry.number);
            ASSERT_GT(panel, 0) << entry.name;
            problems = Look(panel, entry.name);
            DiscardPanel(panel);
        }
        EXPECT_TRUE(problems.empty()) << entry.name << ":\n" << JoinedProblems(problems);
        ++looked;
    }
    EXPECT_GE(looked, 21);
}

// A panel of the resource loaded into the main panel is a child panel: framed and titled inside it, its texts whole.
TEST_F(Layout, AChildPanelOfTheMainPanelShowsItsFrameTitleAndTextsWhole) {
    if (ranAlone_) return;
    for (int number : {INFO, PIN}) {
        int child = LoadPanel(mainpanel, "dorvex.uir", number);
        ASSERT_GT(child, 0);
        DisplayPanel(mainpanel);
        DisplayPanel(child);
        const std::vector<std::string> problems = tpx::LayoutProblems(child);
        EXPECT_TRUE(problems.empty()) << number << ":\n" << JoinedProblems(problems);
        // The main panel's own controls stay as they were, the child over them.
        const std::vector<std::string> mainProblems = Look(mainpanel, number == INFO ? "DX_child_INFO" : "DX_child_PIN");
        EXPECT_TRUE(mainProblems.empty()) << JoinedProblems(mainProblems);
        DiscardPanel(child);
    }
}

}  // namespace
}  // namespace dorvex_test
