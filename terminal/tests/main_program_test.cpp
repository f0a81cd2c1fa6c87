// The dorvex program as a process: it starts on a machine without a display.
#include <gtest/gtest.h>

#include <csignal>

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QWidget>

#include "dorvex_fixture.h"

namespace dorvex_test {
namespace {

// Checks the program from outside and from inside. The first two tests spawn the real executable
// and judge it by its settings file, exit status and error output; the others start it within the
// test process and work its menus and panels directly. Spawned programs share the test's working
// directory, which is why relative names such as dorvex.ini find their files. What a child sees of
// the display is decided by its environment, so that has to be settled before the spawn.
class Program : public DorvexTest {};

TEST_F(Program, StartsOffscreenAndWritesItsSettings) {
    pid_t pid = -1;
    char* args[] = {const_cast<char*>(DORVEX_EXE), nullptr};
    // Has to come before posix_spawn, which hands the child the environment as it stands at that
    // moment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_EQ(posix_spawn(&pid, DORVEX_EXE, nullptr, nullptr, args, environ), 0);
    const std::string expected = ReadFile(KOVO_TEST_SOURCE_DIR "/golden/default_dorvex.ini");
    // The file may be seen while the program is still writing it: wait for the whole text.
    bool written = PumpUntil([&] { return std::filesystem::exists("dorvex.ini") && ReadFile("dorvex.ini") == expected; }, 20.0);
    int status = 0;
    // With WNOHANG, 0 means the child exists and has not ended; a program that had quit would give
    // its pid instead.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);   // still running its event loop
    // SIGKILL gives the program no chance to save on exit, so the file compared below is the one
    // written at startup. The second waitpid reaps the child.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(written);
    EXPECT_EQ(ReadFile("dorvex.ini"), expected);
}

// Without a display it can reach the program ends with -1 (255) before any window, and says why; Qt's own
// abort (134, in English) must never be what the user meets.
TEST_F(Program, WithoutAReachableDisplayEndsWith255AndSaysWhy) {
    ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X199")) << "a server on :199 would answer";
    const std::string unset = "dorvex: Keine grafische Anzeige gefunden (DISPLAY ist nicht gesetzt). "
                              "dorvex braucht eine grafische Oberfläche.\n";
    struct Case {
        const char* name;
        std::vector<std::string> variables;
        std::string said;
    };
    const Case cases[] = {
        {"unset", {}, unset},
        {"empty", {"DISPLAY="}, unset},
        {"no server", {"DISPLAY=:199"},
         "dorvex: Keine grafische Anzeige gefunden (unter DISPLAY=:199 antwortet kein X-Server). "
         "dorvex braucht eine grafische Oberfläche.\n"},
        {"no server, X11 asked for", {"DISPLAY=:199", "QT_QPA_PLATFORM=xcb"},
         "dorvex: Keine grafische Anzeige gefunden (unter DISPLAY=:199 antwortet kein X-Server). "
         "dorvex braucht eine grafische Oberfläche.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            // rfind(prefix, 0) gives 0 only when the entry starts with the prefix, so an entry is
            // kept when all three results are nonzero: "DISPLAY=:0" is dropped, "HOME=/x" stays.
            // Dropping QT_QPA_PLATFORM also undoes the offscreen setting another test may have
            // left in this process.
            if (entry.rfind("DISPLAY=", 0) && entry.rfind("WAYLAND_DISPLAY=", 0) && entry.rfind("QT_QPA_PLATFORM=", 0))
                env.push_back(entry);
        }
        env.insert(env.end(), c.variables.begin(), c.variables.end());
        std::vector<char*> envp;
        // The pointers refer into the strings of env, so env must not change from here until the
        // spawn; the list has to end with a null pointer.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opened in the child only. O_TRUNC matters because the cases share one file name, and an
        // older message would otherwise remain.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        char* args[] = {const_cast<char*>(DORVEX_EXE), nullptr};
        ASSERT_EQ(posix_spawn(&pid, DORVEX_EXE, &actions, nullptr, args, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // An abort would end the child by a signal, which fails here before the exit code is
        // looked at.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 255);
        EXPECT_EQ(ReadFile("stderr.txt"), c.said);
        // The program must give up before it writes its settings.
        EXPECT_FALSE(fs::exists("dorvex.ini"));
    }
}

// Only the items that carry a mark are drawn with a check box: the two display switches, the
// controller family and the two recordings; every other item is a plain command.
TEST_F(Program, OnlyTheMenuItemsWithAMarkHaveACheckBox) {
    // The device switches are set so that the menu entries depending on them are counted too.
    WriteFile("dorvex.ini",
              "[HARDWARE]\nDWN-5500 = 1\nBRQ-6670 = 1\nPGA308 = 1\nTWLB = 1\nRZT-2271 = 1\n"
              "DWN-5570 = 1\nRZT-2210 = 1\nHMQ-3320 = 1\nDWN-5550 = 1\n");
    ASSERT_EQ(Start(), 0);
    auto* window = qobject_cast<QMainWindow*>(tpx::PanelWidget(mainpanel)->window());
    ASSERT_TRUE(window && window->menuBar());
    std::vector<std::string> boxed, plain;
    for (QAction* menu : window->menuBar()->actions()) {
        ASSERT_TRUE(menu->menu());
        EXPECT_FALSE(menu->isCheckable());
        for (QAction* item : menu->menu()->actions()) {
            if (item->isSeparator()) continue;
            (item->isCheckable() ? boxed : plain).push_back(item->text().toStdString());
        }
    }
    // Compared in menu order, so moving a marked item fails as well as adding one.
    EXPECT_EQ(boxed, (std::vector<std::string>{"Zeige Steuerzeichen", "Beim Empfang Zeilenvorschub anhängen",
                                               "ATMEL 89C51RD2/ED2", "ATMEL ATMEGA", "TWLB Analyse",
                                               "Texdatei/CSV aufzeichnen"}));
    // Separators are left out of the count; a new plain command changes it.
    EXPECT_EQ(plain.size(), 17u);
}

// Grabs the main panel to a picture in the build tree, to look at its layout.
TEST_F(Program, MainPanelGrabsToAPicture) {
    WriteFile("dorvex.ini", "[HARDWARE]\nBRIXTA = 1\n[INTERFACE]\nport = 7\n");
    StartSim(3);
    StartSim(7);
    ASSERT_EQ(Start(), 0);
    QWidget* panel = tpx::PanelWidget(mainpanel);
    ASSERT_NE(panel, nullptr);
    // Grabs the whole window, not just the panel. No pixels are compared: the checks are that the
    // picture can be saved and is at least 900 wide.
    QPixmap picture = panel->window()->grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(KOVO_BINARY_DIR "/dorvex_main_panel.png"));
    EXPECT_GE(picture.width(), 900);
}

TEST_F(Program, InformationPanelShowsTheVersion) {
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_INFO_INFO));
    ASSERT_GT(infofen, 0);
    char text[80] = "";
    GetCtrlVal(infofen, INFO_VERSION, text);
    EXPECT_STREQ(text, "Version V1.3 Feb 26 2014 13:45:16");
    // A second click on the menu item must keep the open panel, so the handle stays the same until
    // OK sets it to 0.
    int first = infofen;
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_INFO_INFO));
    EXPECT_EQ(infofen, first);
    ASSERT_TRUE(tpx::Click(infofen, INFO_OKBUTTON));
    EXPECT_EQ(infofen, 0);
}

TEST_F(Program, ControllerFamilyRenamesTheLoaderButtons) {
    ASSERT_EQ(Start(), 0);
    char label[80];
    GetCtrlAttribute(mainpanel, DX_AVR, ATTR_LABEL_TEXT, label);
    EXPECT_STREQ(label, "__AVR-Loader [F1]");
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_KONFIGUR_P89C51));
    EXPECT_EQ(controller_family, 1);
    GetCtrlAttribute(mainpanel, DX_AVR, ATTR_LABEL_TEXT, label);
    EXPECT_STREQ(label, "__AT89C51-Loader [F1]");
    GetCtrlAttribute(mainpanel, DX_AVRUPDATE, ATTR_LABEL_TEXT, label);
    EXPECT_STREQ(label, "AT89C51-__Update [F2]");
    int checked = -1;
    // Both marks are read, since choosing one family has to clear the other's mark as well as set
    // its own.
    GetMenuBarAttribute(mbt_mbar, MBT_KONFIGUR_AVR, ATTR_CHECKED, &checked);
    EXPECT_EQ(checked, 0);
    GetMenuBarAttribute(mbt_mbar, MBT_KONFIGUR_P89C51, ATTR_CHECKED, &checked);
    EXPECT_EQ(checked, 1);
}

TEST_F(Program, ClosingTheMainWindowWritesTheSettings) {
    ASSERT_EQ(Start(), 0);
    // The program writes its settings at startup too, so that file is removed first; what is found
    // afterwards comes from the close.
    std::filesystem::remove("dorvex.ini");
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_KONFIGUR_STEUER));
    ASSERT_TRUE(tpx::CloseByUser(mainpanel));
    EXPECT_NE(ReadFile("dorvex.ini").find("STZ = 1\r\n"), std::string::npos);
}

}  // namespace
}  // namespace dorvex_test
