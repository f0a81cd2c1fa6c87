// The Save As dialog of a wizard run speaks the run's language, not the user's: the confirm page's "Save File..."
// opens it in German for a run of the demo in German (its standard module German), and in English for an
// English-only demo on a machine whose user works in German. Each run is driven as a user drives it and ends with
// Cancel.
#include "platform/ui/dialog.h"
#include "platform/ui/layout_check.h"
#include "platform/ui/window.h"
#include "platform/win32/locale.h"
#include "platform/win32/machine_settings.h"
#include "setup/tests/wizard_driver.h"
#include "setup/tests/wizard_program_fixture.h"
#include "testing/pe_fixture.h"
#include "wizard/LicenseDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace save_as_run_language {

namespace fs = std::filesystem;
using wizard_run::WizardDriver;

struct LanguageRow {
    const char* name;
    LANGID userLanguage;
    std::string localization;  // the demo's [Localization] keys before its CustomRes1033
    LANGID runLanguage;
    std::vector<std::wstring> texts;  // caption, "Save in:", "File name:", "Save as type:", Save, Cancel
};

class SaveAsRunLanguage : public wizard_run::WizardProgramFixture, public ::testing::WithParamInterface<LanguageRow> {
protected:
    void SetUp() override
    {
        WizardProgramFixture::SetUp();
        const LanguageRow& row = GetParam();
        auto settings = win32::MachineSettings::Current();
        settings.uiLanguage = row.userLanguage;
        settings.Save();
        const fs::path demo = root_ / "drive_c" / "demo";
        fs::create_directories(demo);
        fs::copy(KOVO_SETUP_DEMO_DIR, demo, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::string ini = wizard_run::ReadText(demo / "setup.ini");
        const std::string english = "[Localization]\nLanguages=1033\n";
        ASSERT_NE(ini.find(english), std::string::npos);
        ini.replace(ini.find(english), english.size(), "[Localization]\n" + row.localization);
        ini += "[Dialogs]\nFeatureTree=0\n[Files]\nLicenseTextFile1033=Demo Licence;licence.rtf\n"
               "[LicenseTypes]\nLicenseType1=EULA\n";
        std::ofstream(demo / "setup.ini", std::ios::binary | std::ios::trunc) << ini;
        std::ofstream(demo / "licence.rtf", std::ios::binary)
            << "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 You may install the demo on one computer.\\par}";
        kovo_testing::BuildPeDll(demo, "std1031.dll", "LANGUAGE 7, 1\nSTRINGTABLE\nBEGIN\n  124 \"Soll die Installation "
                                                      "wirklich abgebrochen werden?\"\nEND\n");
    }
    void TearDown() override
    {
        SetThreadUILanguage(0);
        WizardProgramFixture::TearDown();
    }
};

TEST_P(SaveAsRunLanguage, TheConfirmPagesSaveAsSpeaksTheRunsLanguage)
{
    const LanguageRow& row = GetParam();
    WizardDriver driver(&ProgramFrame, Screens());
    const std::string png = std::string("save_as_run_") + row.name;
    driver.NextOn(1, png + "_01.png");
    driver.NextOn(2, png + "_02.png");
    driver.NextOn(5, png + "_05.png");
    driver.Add({"Enter on page 6", [](WizardDriver& d) { return d.CurrentPage() == 6 && d.Usable(CTopDialog::kNextId); },
                [](WizardDriver& d) { d.Key(Qt::Key_Return); }});
    driver.Add({"licence radio", [](WizardDriver& d) { return d.CurrentPage() == 10 && d.Usable(CLicenseDialog::kAccept); },
                [](WizardDriver& d) { d.Click(CLicenseDialog::kAccept); }});
    driver.NextOn(10, png + "_10.png");
    driver.Add({"Save File...", [](WizardDriver& d) { return d.CurrentPage() == 15 && d.Usable(CTopDialog::kFirstExtraButton); },
                [png](WizardDriver& d) {
                    d.Grab(png + "_15.png");
                    // The click opens a modal dialog: from the main loop, so that the script's timer goes on
                    // serving inside the dialog's loop.
                    QTimer::singleShot(0, &d, [&d] { d.Click(CTopDialog::kFirstExtraButton); });
                }});
    std::vector<std::wstring> texts;
    std::vector<std::string> layout;
    driver.Add({"Save As",
                [](WizardDriver&) {
                    auto* dialog = dynamic_cast<ui::Dialog*>(ui::Window::FromWidget(QApplication::activeModalWidget()));
                    return dialog && dialog->GetDlgItem(1152) && dialog->Widget()->isVisible();
                },
                [&](WizardDriver&) {
                    auto* dialog = dynamic_cast<ui::Dialog*>(ui::Window::FromWidget(QApplication::activeModalWidget()));
                    for (int id : {0, 1091, 1090, 1089, IDOK, IDCANCEL}) {
                        ui::Window* item = id ? dialog->GetDlgItem(id) : dialog;
                        texts.push_back(item ? item->GetWindowText() : L"<none>");
                    }
                    layout = ui::CheckLayout(*dialog);
                    dialog->Widget()->grab().save(QString::fromStdString(
                        (Screens() / (png + "_save_as.png")).string()));
                    QTest::keyClick(dialog->GetDlgItem(1152)->Widget(), Qt::Key_Escape);
                }});
    driver.Add({"Cancel",
                [](WizardDriver& d) {
                    return !QApplication::activeModalWidget() && d.CurrentPage() == 15 && d.Usable(CTopDialog::kCancelId);
                },
                [](WizardDriver& d) { d.Click(CTopDialog::kCancelId); }});
    answers_ = {IDYES};
    EXPECT_EQ(RunSetup(L"", &driver), 1602);
    EXPECT_TRUE(driver.Finished()) << "stuck at " << driver.Stuck();
    EXPECT_EQ(texts, row.texts);
    EXPECT_EQ(layout, std::vector<std::string>{});
    EXPECT_EQ(GetThreadUILanguage(), row.runLanguage);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SaveAsRunLanguage,
    ::testing::Values(
        LanguageRow{"german", 0x409,
                    "Languages=1033,1031\nForceLanguage=1031\nCustomRes1031=custom.dll\nStandardRes1031=std1031.dll\n",
                    1031,
                    {L"Speichern unter", L"Speichern in:", L"Datei&name:", L"Datei&typ:", L"&Speichern", L"Abbrechen"}},
        // The user works in German, the demo has English only: the run, and its Save As, are English.
        LanguageRow{"english_for_a_german_user", 1031, "Languages=1033\n", 1033,
                    {L"Save As", L"Save in:", L"File &name:", L"Save as &type:", L"&Save", L"Cancel"}}),
    [](const ::testing::TestParamInfo<LanguageRow>& info) { return std::string(info.param.name); });

}  // namespace save_as_run_language
