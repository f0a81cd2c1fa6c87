// A machine root with its screen settings, the application object and the window thread's queue, for tests of
// windows on Qt's offscreen platform; grabs go to the build tree.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/window.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"
#include "testing/working_directory.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

class UiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterized names hold '/': one folder, not a nest whose parent would stay behind.
        std::string name = "ui_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        root_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        win32::EnsureMachineLayout();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ui::EnsureApplication();
        ui::TakeQuit();
    }
    void TearDown() override
    {
        ui::ServeMessages();
        QApplication::processEvents();
        ui::TakeQuit();
        ::unsetenv("SETUP_MACHINE_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Once a modal dialog is up (the caller's next step opens it and waits in its loop): the step, given the dialog.
    static void WhileOpen(std::function<void(ui::Dialog&)> step)
    {
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
            auto* dialog = dynamic_cast<ui::Dialog*>(ui::Window::FromWidget(QApplication::activeModalWidget()));
            if (!dialog) return;
            timer->deleteLater();
            step(*dialog);
        });
        timer->start(5);
    }
    static void SetScreenDpi(int dpi)
    {
        auto settings = win32::MachineSettings::Current();
        settings.screenLogPixels = dpi;
        settings.Save();
    }
public:
    // Saves the window's picture as <build>/screens/<name>.png and gives the path.
    static std::string Grab(QWidget* widget, const std::string& name)
    {
        const std::filesystem::path folder = std::filesystem::path(KOVO_BINARY_DIR) / "screens";
        std::filesystem::create_directories(folder);
        const std::string path = (folder / (name + ".png")).string();
        widget->grab().save(QString::fromStdString(path));
        return path;
    }

    std::filesystem::path root_;

private:
    kovo_testing::WorkingDirectoryGuard workingDirectory_;
};
