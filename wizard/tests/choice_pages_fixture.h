// A loaded distribution (a merged package made with wixl and msibuild, a custom resource DLL with the page texts,
// setup.ini with the pages' sections) under an application that hands it to the pages, a frame window from the
// frame's template for a page to live in, and Qt's offscreen platform.
#pragma once

#include "engine/tests/distribution_test_fixture.h"

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/layout_check.h"
#include "platform/ui/message_pump.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/profile.h"
#include "testing/pe_fixture.h"
#include "wizard/InstallationTypeDialog.h"
#include "wizard/LicenseDialog.h"
#include "wizard/PageAnswers.h"
#include "wizard/PageFactory.h"
#include "wizard/QVCertificateDialog.h"
#include "wizard/SingleDirectoryDialog.h"
#include "wizard/UserInfoDialog.h"
#include "wizard/WinFastStartupDialog.h"
#include "wizard/TopDialog.h"
#include "wizard/tests/page_scopes.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <fstream>
#include <sstream>

namespace choice_pages {

// Hands the test's configuration and distribution to the pages as the program would.
class PagesApp : public COrlaInstallerApp {
public:
    void Use(CConfigInfo* config, CDistribution* distribution)
    {
        config_ = config;
        distribution_ = distribution;
    }
    int GetInstallLevel() override { return commandLineLevel; }
    void AddSystemWideLogDirectory(const wchar_t* name, const wchar_t* directory) override
    {
        summaryDirectories.emplace_back(name, directory);
    }
    int commandLineLevel = 0;
    std::vector<std::pair<std::wstring, std::wstring>> summaryDirectories;
};

// The custom resource DLL's texts: the title and the installation types' labels and descriptions.
inline const char* kPageStrings =
    "STRINGTABLE\nBEGIN\n 1000 \"Suite\"\n"
    " 2001 \"&Typical\"\n 2002 \"The programs most users need.\"\n"
    " 2003 \"C&omplete\"\n 2004 \"Every feature of the suite, with its samples, documentation and tools.\"\n"
    " 2005 \"C&ustom\"\n 2006 \"Choose the features yourself.\"\n"
    " 2007 \"Your name appears in the About box of every program.\"\nEND\n";

class ChoicePages : public distribution_tests::DistributionLoad {
protected:
    void SetUp() override
    {
        DistributionLoad::SetUp();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ui::EnsureApplication();
        ui::TakeQuit();
        SetPageAnswers(&answers_);
    }
    void TearDown() override
    {
        ui::ServeMessages();
        QApplication::processEvents();
        ui::TakeQuit();
        if (app_ && pagesApp_) pagesApp_->Use(nullptr, nullptr);
        frame_.reset();
        DistributionLoad::TearDown();
    }

    static const std::filesystem::path& PagesDll()
    {
        struct Built {
            Built()
            {
                folder = std::filesystem::temp_directory_path() / "kovo-tests" / ("pages-dll-" + std::to_string(::getpid()));
                std::filesystem::create_directories(folder);
                path = kovo_testing::BuildPeDll(folder, "custom.dll", kPageStrings);
            }
            ~Built()
            {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
            std::filesystem::path folder, path;
        };
        static const Built built;
        return built.path;
    }

    // A distribution whose setup.ini is the minimal one with the given sections (which name the installation
    // types) and whose merged package has the given tables (name, .idt text), loaded; the application hands it
    // to the pages. `arguments` is the command line.
    void LoadPages(const std::string& sections, const std::wstring& arguments = L"",
                   const std::vector<std::pair<std::string, std::string>>& tables = {})
    {
        config_.reset();
        app_.reset();
        win32::SetProcessCommandLine(L"setup.exe " + arguments);
        auto app = std::make_unique<PagesApp>();
        pagesApp_ = app.get();
        app_ = std::move(app);
        app_->ParseCommandLine(app_->GetCmdLine());
        app_->OpenLog();
        config_ = std::make_unique<CConfigInfo>();

        std::filesystem::copy_file(PagesDll(), Host(L"C:\\dist\\custom.dll"),
                                   std::filesystem::copy_options::overwrite_existing);
        WriteFile(L"post.exe", "x");
        kovo_testing::PackageSpec merged;
        merged.properties = {{"OrlaBuilderVersion", "5.0"}, {"USERNAME", "Session User"},
                             {"COMPANYNAME", "Session Company"}};
        const auto package = kovo_testing::BuildPackage(folder_, "merged.msi", merged);
        ASSERT_FALSE(package.empty());
        kovo_testing::ImportTable(package, "QVSummaryProduct",
                                  "ProductCode\tPackageCode\tProductLanguage\tProductVersion\tProductName\t"
                                  "UpgradeCode\tUniquifier\tMSISize\tRollBackCostIn4KB\tNumberFiles\n"
                                  "s38\ts38\tS255\ts32\tL255\tS38\tS32\tI4\tI4\tI4\nQVSummaryProduct\tProductCode\n");
        kovo_testing::ImportTable(package, "QVComponentCost", "Component_\ns72\nQVComponentCost\tComponent_\n");
        for (const auto& [table, text] : tables) kovo_testing::ImportTable(package, table, text);
        std::filesystem::copy_file(package, Host(L"C:\\dist\\merged.msi"),
                                   std::filesystem::copy_options::overwrite_existing);
        WriteIni(std::string(kMinimalIni) + "[Merged]\nPath=merged.msi\n[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n" + sections);
        RunPhases();
        if (HasFatalFailure()) return;
        Load();
        if (HasFatalFailure()) return;
        // The directories' target paths, as the initialisation's costing leaves them.
        for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"})
            distribution_->GetSession()->DoAction(action);
        try {
            distribution_->PopulateEulas();
        } catch (const std::exception& error) {
            FAIL() << distribution_tests::Described(error);
        }
        pagesApp_->Use(config_.get(), distribution_.get());
    }

    // The wizard's frame, shown, without a modal loop; every page may show in this run.
    CTopDialog& Frame()
    {
        if (!frame_) {
            CTopDialog::Environment environment = CTopDialog::ProgramEnvironment();
            environment.shouldShowDialog = [](eDialogState) { return true; };
            environment.missingPage = [](eDialogState) {};
            frame_ = std::make_unique<CTopDialog>(nullptr, environment);
            EXPECT_TRUE(frame_->Create(CTopDialog::kTemplate, nullptr));
            frame_->Widget()->show();
            frame_->Widget()->activateWindow();
            QApplication::setActiveWindow(frame_->Widget());
        }
        return *frame_;
    }

    static void SetScreenDpi(int dpi)
    {
        auto settings = win32::MachineSettings::Current();
        settings.screenLogPixels = dpi;
        settings.Save();
    }

    static void ClickAt(QWidget* widget, QPoint point) { QTest::mouseClick(widget, Qt::LeftButton, {}, point); }
    static void Click(ui::Window* control)
    {
        QTest::mouseClick(control->Widget(), Qt::LeftButton, {}, control->Widget()->rect().center());
    }
    // On a check box's or radio button's box, where a user clicks it.
    static void ClickBox(ui::Window* control)
    {
        QTest::mouseClick(control->Widget(), Qt::LeftButton, {}, QPoint(6, control->Widget()->height() / 2));
    }

    // Saves the page's picture as <build>/screens/<name>_<dpi>.png.
    static void UiPng(ui::Window& page, int dpi)
    {
        const std::filesystem::path folder = std::filesystem::path(KOVO_BINARY_DIR) / "screens";
        std::filesystem::create_directories(folder);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = std::string(info->test_suite_name()) + "_" + std::to_string(dpi) + ".png";
        page.Widget()->grab().save(QString::fromStdString((folder / name).string()));
    }

    // The engine's log lines that begin with the prefix (after "KovoInstaller: "), whole; the wizard and the
    // application close first.
    std::vector<std::string> LogLinesStartingWith(const std::string& prefix)
    {
        frame_.reset();
        std::vector<std::string> lines;
        std::istringstream in(kovo_testing::EngineLogLines(LogText()));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            line = line.substr(15);
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        }
        return lines;
    }

    std::wstring Property(const wchar_t* name)
    {
        std::wstring value;
        distribution_->GetProperty(name, value);
        return value;
    }

    page_tests::ScopedPageState pageState_;
    CPageAnswers answers_;
    PagesApp* pagesApp_ = nullptr;
    // The real pages, for the life of the test (the frame's tests put fakes on some of these numbers).
    PageFactoryRegistration<CUserInfoDialog::kPage, CUserInfoDialog> userInfoPage_;
    PageFactoryRegistration<CSingleDirectoryDialog::kPage, CSingleDirectoryDialog> singleDirectoryPage_;
    PageFactoryRegistration<CInstallationTypeDialog::kPage, CInstallationTypeDialog> installationTypePage_;
    PageFactoryRegistration<CQVCertificateDialog::kPage, CQVCertificateDialog> certificatePage_;
    PageFactoryRegistration<CWinFastStartupDialog::kPage, CWinFastStartupDialog> fastStartupPage_;
    PageFactoryRegistration<10, CLicenseDialog> licensePage_;
    PageFactoryRegistration<11, CLicenseDialog> secondLicensePage_;
    // The frame shows the page as the wizard reaches it; null when the page declined.
    template <typename Page>
    Page* ShowPage(eDialogState state)
    {
        if (!Frame().ShowDialogState(state)) return nullptr;
        QApplication::processEvents();
        return dynamic_cast<Page*>(Frame().GetCurrentPage());
    }

    std::unique_ptr<CTopDialog> frame_;
};

inline const char* kThreeTypes =
    "[Installation Types]\nTypical\nComplete\nCustom\n"
    "[Typical]\nLabel=2001\nText=2002\nIcon=Typical\nLevel=3\n"
    "[Complete]\nLabel=2003\nText=2004\nIcon=Complete\nLevel=1000\n"
    "[Custom]\nLabel=2005\nText=2006\nIcon=Custom\nCustom=1\n";

}  // namespace choice_pages
