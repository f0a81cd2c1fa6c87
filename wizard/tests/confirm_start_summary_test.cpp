// The confirm-start page over the part-model distribution (wixl parts, an older part A installed on the machine):
// the summary's blocks, lines and indents read back from the control as RTF, the install cache's summary read
// with Xerces, and the page in the frame: its look, its keys, and Back and Next that change nothing.
#include "engine/tests/part_install_fixture.h"

#include "engine/BrokenDependency.h"
#include "engine/FeatureTree.h"
#include "engine/LinkedDistFakeFeature.h"
#include "engine/Patch.h"
#include "platform/ui/dialog.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/layout_check.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/rich_edit.h"
#include "platform/ui/rtf_reader.h"
#include "platform/ui/tab_control.h"
#include "platform/ui/tests/rich_edit_test_support.h"
#include "platform/ui/tests/ui_fixture.h"
#include "msi/QVPartInfo.h"
#include "msi/QVPartList.h"
#include "msi/QVProductList.h"
#include "platform/installer/product_store.h"
#include "platform/win32/machine_settings.h"
#include "toolbox/WindowsVersion.h"
#include "toolbox/XmlFile.h"
#include "wizard/ConfirmStartPage.h"
#include "wizard/InstallSummary.h"
#include "config/LicensePages.h"
#include "wizard/LicenseDialog.h"
#include "wizard/PageFactory.h"
#include "wizard/TopDialog.h"
#include "wizard/tests/fake_pages.h"
#include "wizard/tests/page_scopes.h"
#include "wizard/tests/template_rectangles.h"

#include <QApplication>
#include <QTest>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

namespace pm = kovo_testing::part_model;

// The application object the pages ask for their configuration and distribution. It only borrows
// both: the fixture owns them through its own config_ and distribution_, so the pointers here have
// to be cleared before the fixture lets those objects go.
class ConfirmApp : public part_install::InstallApp {
public:
    // Called with the loaded pair at the end of LoadSummaryDistribution and with two nulls in
    // TearDown. After a failed load it is not reached, so the pages are never handed a half-loaded
    // distribution.
    void Use(CConfigInfo* config, CDistribution* distribution)
    {
        config_ = config;
        distribution_ = distribution;
    }
};

// Goes through QString, which yields UTF-8, so letters outside ASCII survive and failure messages
// can print them, unlike a cast of each wide character to char.
std::string ConfirmNarrow(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

// Feature rows: key, parent, title, display; the part's product code follows.
struct ConfirmFeatureRow {
    const char* key;
    const char* parent;
    const char* title;
    // Windows Installer's Display value: 0 hides the feature, an odd number shows it expanded and
    // an even one shows it collapsed. The summary reads it too, so changing a number here changes
    // which lines the tests below expect.
    int display;
    const char* part;
};

// Tools, Editor and Macros form a chain three deep, which gives the summary's indents of 180, 540
// and 900 twips. Plugin and Codecs have display 0 and can be mentioned only through their parent
// Viewer, whose 14 is the one even number other than zero. Legacy.2 has a key that differs from
// its title, so a test can tell which of the two a line was made from. Parts A and C own all the
// features.
const ConfirmFeatureRow kConfirmFeatures[] = {
    {"Tools", "", "Tools", 1, pm::kCodeC},      {"Editor", "Tools", "Editor", 3, pm::kCodeC},
    {"Macros", "Editor", "Macros", 5, pm::kCodeC}, {"Docs", "", "Docs", 7, pm::kCodeC},
    {"Manual", "Docs", "Manual", 9, pm::kCodeC},  {"Samples", "", "Samples", 11, pm::kCodeC},
    {"Extras", "Samples", "Extras", 13, pm::kCodeC}, {"Viewer", "", "Viewer", 14, pm::kCodeA},
    {"Plugin", "Viewer", "Plugin", 0, pm::kCodeA}, {"Codecs", "Viewer", "Codecs", 0, pm::kCodeA},
    {"Legacy.2", "", "Legacy", 15, pm::kCodeA},
};

// Each test follows the same order: fill the extra members if it needs them, call
// LoadSummaryDistribution, set feature states with Plan or PlanWork, then either build an
// InstallSummary directly or show the page in the frame. The extra members are read during the
// load, so setting them later changes nothing.
class ConfirmStart : public part_install::PartInstallFixture {
protected:
    void SetUp() override
    {
        PartInstallFixture::SetUp();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Qt picks its platform plugin while the application object is constructed, so the
        // environment variable has to be in place before this call. Set afterwards, it would be
        // ignored and the run would need a display.
        ui::EnsureApplication();
        ui::TakeQuit();
    }
    void TearDown() override
    {
        // The window is destroyed while its C++ object still exists, and only then is the object
        // released. The handle is checked because a test may never have shown a frame, or may have
        // destroyed its window already.
        if (frame_ && frame_->GetSafeHwnd()) frame_->DestroyWindow();
        frame_.reset();
        // Messages and Qt events still queued by the closed window are handled here, while the
        // application, configuration and distribution are all alive. Once the base teardown has
        // run they could reach objects that are gone.
        ui::ServeMessages();
        QApplication::processEvents();
        ui::TakeQuit();
        // Null when the test stopped before any load. The object itself belongs to app_, so this
        // has to come before the base class's teardown.
        if (confirmApp_) confirmApp_->Use(nullptr, nullptr);
        PartInstallFixture::TearDown();
    }

    // The distribution with the features above, loaded under an application that hands it to the pages.
    // Framework-built, part A replaces another installed product code of 2.0 (an upgrade); otherwise it is a minor
    // upgrade of the installed 1.0 that reinstalls its features.
    // withUpdates: two updates of part C, "Part C's Fix" shown by name and one that is not.
    void LoadSummaryDistribution(const std::wstring& arguments = L"", const std::string& viewerTitle = "Viewer",
                                 bool frameworkBuilt = true, bool withUpdates = false)
    {
        // Releases what an earlier load in the same test left, the configuration before the
        // application, so that every load starts from nothing.
        config_.reset();
        app_.reset();
        // The new command line is set before the application is built and parsed, because
        // ParseCommandLine below works on what GetCmdLine returns. With "/reinstall" as arguments
        // the line reads "setup.exe /reinstall /log C:\install.log".
        win32::SetProcessCommandLine(L"setup.exe " + arguments + L" /log C:\\install.log");
        auto app = std::make_unique<ConfirmApp>();
        // Both plain pointers are taken before the move, since the local unique_ptr is empty
        // afterwards. All three names then refer to one object, owned by app_ and seen as
        // ConfirmApp, as InstallApp and as the base type.
        confirmApp_ = app.get();
        installApp_ = app.get();
        app_ = std::move(app);
        app_->ParseCommandLine(app_->GetCmdLine());
        config_ = std::make_unique<CConfigInfo>();
        // The log's path arrives through the /log argument, so the command line must have been
        // parsed by now.
        app_->OpenLog();
        win32::EnsureMachineLayout();
        Additions additions;
        additions.sections = extraSections_;
        additions.tables = extraTables_;
        additions.startupInfo = startupInfo_;
        if (withUpdates) {
            const std::string c = pm::kCodeC;
            std::string sections = "[Patches]\r\nFix=1\r\nQuiet=1\r\n";
            // One round writes a patch section and its target section. For Fix that is [Fix] with
            // a patch code ending in F1, the path Fix.msp and PatchTargets=FixTargets, followed by
            // [FixTargets] naming part C. The first letter alone selects the F1 or F2 ending, so
            // another name beginning with F would produce a duplicate patch code.
            for (const char* name : {"Fix", "Quiet"})
                sections += std::string("[") + name + "]\r\nProductId=" + name + "\r\nProductCode=" + c +
                            "\r\nPatchCode={0DDBA11C-0000-4000-8000-0000000000" + (name[0] == 'F' ? "F1" : "F2") +
                            "}\r\nPath=" + name + ".msp\r\nType=smallUpdate\r\nPatchTargets=" + name +
                            "Targets\r\n[" + name + "Targets]\r\n" + c + "=1\r\n";
            additions.sections += sections;
            // The rows share their columns with the ini sections above through ProductId and
            // ProductCode. The last column differs, 1 for Fix and 0 for Quiet, and that decides
            // whether the summary may print the product name or has to speak of system components.
            additions.tables.push_back(kovo_testing::TabTable(
                "QVSummaryPatch",
                "ProductId\tProductCode\tProductName\tCoreProductCode\tPatchVersion\tBaseProductVersion\tCondition\t"
                "VisibleInSummary",
                "s38\ts38\tL255\ts38\ts32\ts32\tS255\tS1", "ProductId\tProductCode",
                {"Fix\t" + c + "\tPart C's Fix\t" + c + "\t1.0.1.0\t1.0.0.0\t\t1",
                 "Quiet\t" + c + "\tPart C's Quiet Fix\t" + c + "\t1.0.2.0\t1.0.0.0\t\t0"}));
        }
        // Passed as a callback because it edits the merged package, which has to exist before its
        // tables can be replaced and has to be complete before the distribution reads it.
        additions.beforeLoad = [this, viewerTitle, frameworkBuilt] {
            if (frameworkBuilt) kovo_testing::AddProperties(built_.merged, {{"QVXKBBUILTDIST", "1"}});
            // The framework switches Legacy, Plugin and Codecs off; the installed Japanese product has Legacy, from
            // a build that gave it another suffix.
            const std::string off = "\t0\tNOT QVXKB_DISABLED_THIS_FEATURE";
            // Rows for Windows Installer's Condition table: when the condition is true, the
            // feature takes the level given in the row, and level 0 disables it. The condition is
            // a NOT on a property, so it holds as long as nobody defines that property, and the
            // three features are off.
            std::vector<std::string> conditions = {"Legacy.2" + off, "Plugin" + off, "Codecs" + off};
            msi_service::FeatureEntry legacy;
            legacy.feature = L"Legacy.1";
            msi_service::ProductStore::PutFeature(L"{A0000000-0000-4000-8000-0000000000A2}", legacy);
            std::vector<std::string> features, parts;
            for (const ConfirmFeatureRow& row : kConfirmFeatures) {
                // Only the Viewer row takes its title from the caller. A finished row has eight
                // tab-separated columns; Editor's holds the key Editor, the parent Tools, the
                // title Editor, no description, display 3, level 1, no directory and attributes 0.
                const std::string title = std::string(row.key) == "Viewer" ? viewerTitle : row.title;
                features.push_back(std::string(row.key) + "\t" + row.parent + "\t" + title + "\t\t" +
                                   std::to_string(row.display) + "\t1\t\t0");
                // Ties the feature to the part that installs it. Rows from extraFeatureRows_ get
                // no such entry, which is why they count as features without a part.
                parts.push_back(std::string(row.key) + "\t" + row.part);
            }
            features.insert(features.end(), extraFeatureRows_.begin(), extraFeatureRows_.end());
            kovo_testing::ImportTables(
                built_.merged,
                {kovo_testing::TabTable("Feature",
                                        "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                                        "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature", features),
                 kovo_testing::TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "Feature_", parts),
                 kovo_testing::TabTable("Condition", "Feature_\tLevel\tCondition", "s38\ti2\tS255",
                                        "Feature_\tLevel", conditions)});
        };
        // Everything in additions has to be filled by now, including the callback, which this call
        // runs.
        LoadForInstall(additions);
        // A fatal assertion in a helper returns from that helper alone, so the failure has to be
        // looked for here, and again in each test after it calls this method. Without the check
        // the next line would use a distribution that may not have loaded.
        if (HasFatalFailure()) return;
        confirmApp_->Use(config_.get(), distribution_.get());
    }

    // Every feature keeps its state, then the listed ones get theirs; the parts plan from them.
    void Plan(const std::vector<std::tuple<const wchar_t*, int, int>>& states)
    {
        // The numbers are Windows Installer's install states: 2 is absent and 3 is installed
        // locally. Equal values mean no change, so after this loop each feature is absent and
        // stays so. A listed pair of 2, 3 then adds a feature, 3, 2 removes it and 3, 3 keeps it.
        for (CFeature* f = Tree().GetNext(nullptr); f; f = Tree().GetNext(f)) f->installedState = f->actionState = 2;
        for (const auto& [key, installed, action] : states) SetStates(key, installed, action);
        // The parts are planned after all features have their states, since a part's action
        // follows from its features. The old action is cleared first because tests call Plan
        // several times on one distribution, and an earlier plan must not influence the next.
        for (size_t i = 0; i < distribution_->GetPartCount(); ++i) {
            distribution_->GetPart(i)->plannedAction = 0;
            distribution_->GetPart(i)->ComputePlannedAction();
        }
    }
    // Adding, changing, removing and upgrading, each with its nesting.
    void PlanWork()
    {
        // Tools, Editor and Macros are added. Docs goes with its child Manual, which reads as "All
        // of Docs", whereas Samples stays and loses only Extras, which reads as "Only the
        // following Samples features:". Viewer is installed through the upgrade, and Plugin,
        // Codecs and Legacy.2 remain absent, which makes them the features that the upgrade loses.
        Plan({{L"Tools", 2, 3}, {L"Editor", 2, 3}, {L"Macros", 2, 3}, {L"Docs", 3, 2}, {L"Manual", 3, 2},
              {L"Samples", 3, 3}, {L"Extras", 3, 2}, {L"Viewer", 2, 3}});
    }
    CFeatureTree& Tree() { return *distribution_->GetFeatureTree(); }

    // The summary's paragraphs and runs as the control saves them.
    static std::vector<std::string> Saved(ui::RichEditControl& control)
    {
        // Reads the control back through its own RTF output instead of trusting what was written
        // to it. The result holds one string per paragraph, each followed by one string per text
        // run, and a blank line is a paragraph with no run. Tests that pick an index count on
        // this: 0 is the first heading's paragraph, 1 its run, 2 the next paragraph.
        ui::RtfDocument document;
        std::string error;
        EXPECT_TRUE(ui::ParseRtf(rich_edit_tests::StreamOutOf(control, SF_RTF), 1252, document, error)) << error;
        document.Normalize();
        return rich_edit_tests::Describe(document);
    }
    static std::string PlainText(ui::RichEditControl& control) { return control.toPlainText().toStdString(); }

    CTopDialog& Frame()
    {
        // Built on first use and then shared by the rest of the test. A test that needs a fresh
        // frame, for instance at another resolution, resets frame_ and calls this again.
        if (!frame_) {
            CTopDialog::Environment environment = CTopDialog::ProgramEnvironment();
            // Answering true for every state keeps the wizard from skipping pages, so Next and
            // Back lead exactly where a test expects. The empty missingPage handler lets the frame
            // meet a state for which no page is registered without raising anything.
            environment.shouldShowDialog = [](eDialogState) { return true; };
            environment.missingPage = [](eDialogState) {};
            frame_ = std::make_unique<CTopDialog>(nullptr, environment);
            // An EXPECT and not an ASSERT, because a fatal assertion can only be used in a
            // function that returns void.
            EXPECT_TRUE(frame_->Create(CTopDialog::kTemplate, nullptr));
            frame_->Widget()->show();
            frame_->Widget()->activateWindow();
            // Qt gives keyboard focus only to widgets of the active window. With no window manager
            // to activate the frame, the key presses and the focus checks in the tests depend on
            // this call.
            QApplication::setActiveWindow(frame_->Widget());
        }
        return *frame_;
    }
    // Gives null both when the frame refuses the state and when the current page is of another
    // type, so callers assert on the result before using it. Calling it while the page is already
    // current shows it again, with a summary built from the present plan.
    CConfirmStartDialog* ShowConfirm()
    {
        if (!Frame().ShowDialogState(CConfirmStartDialog::kState)) return nullptr;
        QApplication::processEvents();
        return dynamic_cast<CConfirmStartDialog*>(Frame().GetCurrentPage());
    }
    // Uses frame_ directly instead of Frame(), so a frame must have been shown already.
    bool FrameEnabled(int id) { return IsWindowEnabled(GetDlgItem(frame_->GetSafeHwnd(), id)); }
    // Stored in the machine's settings and not applied to open windows. A test therefore closes
    // its frame first and lets Frame() build another.
    static void SetScreenDpi(int dpi)
    {
        auto settings = win32::MachineSettings::Current();
        settings.screenLogPixels = dpi;
        settings.Save();
    }
    // The picture is for a person to look at; no test reads it back. An existing picture of the
    // same name is replaced.
    static void SavePng(ui::Window& page, const std::string& name)
    {
        const std::filesystem::path folder = std::filesystem::path(KOVO_BINARY_DIR) / "screens";
        std::filesystem::create_directories(folder);
        page.Widget()->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    }

    // Declared before the frame and the registration, so it is destroyed after both and outlives
    // anything that uses the page state.
    page_tests::ScopedPageState pageState_;
    // Sections and merged tables a test adds to the distribution before it loads.
    std::string extraSections_;
    std::vector<kovo_testing::IdtTable> extraTables_;
    // Feature rows without a part (the Feature table's columns), and whether the start-up pages are read first.
    std::vector<std::string> extraFeatureRows_;
    bool startupInfo_ = false;
    ConfirmApp* confirmApp_ = nullptr;
    std::unique_ptr<CTopDialog> frame_;
    // Keeps the real page registered for as long as the fixture object lives. Members are
    // destroyed in reverse order, so this one goes before frame_, which does no harm because
    // TearDown has already released the frame.
    PageFactoryRegistration<CConfirmStartDialog::kState, CConfirmStartDialog> confirmPage_;
};

// What PlanWork gives with a framework-built package. Several tests use it as a fixed middle
// piece: the "Cannot install" block stands before it and the broken products after it. A blank
// line separates blocks and none follows the last, so text added after it has to begin with its
// own line break.
const char* kConfirmWorkText =
    "Upgrading\nViewer\nSystem components of Viewer will not be available\nWARNING: Legacy will no longer be available\n\n"
    "Adding or Changing\nTools\nEditor\nMacros\n\n"
    "Removing\nAll of Docs\nManual\nOnly the following Samples features:\nExtras\n";

TEST_F(ConfirmStart, BlocksFollowTheirOrderAndFeatureLinesStandByTheirNesting)
{
    LoadSummaryDistribution();
    ASSERT_FALSE(HasFatalFailure());
    PlanWork();
    // Checked first because the whole expected text depends on it. If part A did not replace
    // another product, Viewer would move to "Adding or Changing" and the upgrade block with its
    // two notices would vanish.
    ASSERT_TRUE(Part(pm::kCodeA).WillReplaceInstalledVersion()) << part_population::DescribePart(Part(pm::kCodeA));
    const InstallSummary summary = InstallSummary::ForPage(*distribution_, L"<< &Back");
    EXPECT_TRUE(summary.hasWork);
    ui::RichEditControl control(nullptr, 0);
    summary.Write(control);
    EXPECT_EQ(PlainText(control), kConfirmWorkText);
    // Each nesting level adds 360 twips to the starting 180, so Editor stands at 540 and Macros at
    // 900. Only lines at the outermost level have a bullet. The notice about Viewer's system
    // components is indented like a child of Viewer, and the empty last paragraph keeps the 540 of
    // the Extras line before it.
    const std::vector<std::string> expected = {
        "start 180 offset 0 right 180 before 0 after 0 align 1",
        "  \"Upgrading\" 160 b ul #000000 MS Sans Serif",
        "start 180 offset 0 right 180 before 0 after 0 align 1 bullet",
        "  \"Viewer\" 160 #000000 MS Sans Serif",
        "start 540 offset 0 right 180 before 0 after 0 align 1",
        "  \"System components of Viewer will not be available\" 160 #000000 MS Sans Serif",
        "start 180 offset 0 right 180 before 0 after 0 align 1 bullet",
        "  \"WARNING:\" 160 b #0000ff MS Sans Serif",
        "  \" Legacy will no longer be available\" 160 #000000 MS Sans Serif",
        "start 180 offset 0 right 180 before 0 after 0 align 1",
        "start 180 offset 0 right 180 before 0 after 0 align 1",
        "  \"Adding or Changing\" 160 b ul #000000 MS Sans Serif",
        "start 180 offset 0 right 180 before 0 after 0 align 1 bullet",
        "  \"Tools\" 160 #000000 MS Sans Serif",
        "start 540 offset 0 right 180 before 0 after 0 align 1",
        "  \"Editor\" 160 #000000 MS Sans Serif",
        "start 900 offset 0 right 180 before 0 after 0 align 1",
        "  \"Macros\" 160 #000000 MS Sans Serif",
        "start 180 offset 0 right 180 before 0 after 0 align 1",
        "start 180 offset 0 right 180 before 0 after 0 align 1",
        "  \"Removing\" 160 b ul #000000 MS Sans Serif",
        "start 180 offset 0 right 180 before 0 after 0 align 1 bullet",
        "  \"All of Docs\" 160 #000000 MS Sans Serif",
        "start 540 offset 0 right 180 before 0 after 0 align 1",
        "  \"Manual\" 160 #000000 MS Sans Serif",
        "start 180 offset 0 right 180 before 0 after 0 align 1 bullet",
        "  \"Only the following Samples features:\" 160 #000000 MS Sans Serif",
        "start 540 offset 0 right 180 before 0 after 0 align 1",
        "  \"Extras\" 160 #000000 MS Sans Serif",
        "start 540 offset 0 right 180 before 0 after 0 align 1 (last)",
    };
    EXPECT_EQ(Saved(control), expected);
}

// The lines a single kind of feature list must give, in tree order. "Tools:" with nothing after
// the colon means the entry has no text of its own, in which case the summary prints the feature's
// title.
struct ConfirmKindCase {
    int kind;
    std::vector<std::string> lines;  // feature key: prefix, shown text, collapse mark
};

// One way of starting the program, with the lists that differ because of it. Kinds left out of the
// vector are simply not checked for that run.
struct ConfirmRunCase {
    const char* name;
    const wchar_t* arguments;
    bool frameworkBuilt;
    std::vector<ConfirmKindCase> kinds;
};

class ConfirmStartKinds : public ConfirmStart, public ::testing::WithParamInterface<ConfirmRunCase> {};

TEST_P(ConfirmStartKinds, FeatureListsNameTheirLines)
{
    const ConfirmRunCase& c = GetParam();
    LoadSummaryDistribution(c.arguments, "Viewer", c.frameworkBuilt);
    ASSERT_FALSE(HasFatalFailure());
    PlanWork();
    for (const ConfirmKindCase& k : c.kinds) {
        // The block is built on its own to look at its entries before they are written. Plugin and
        // Codecs both give the same sentence about Viewer here, each marked for collapsing, while
        // the written summary has that sentence once.
        FeatureListBlock block(1, *distribution_, k.kind, nullptr);
        std::vector<std::string> lines;
        for (const FeatureListEntry& entry : block.Entries())
            lines.push_back(ConfirmNarrow(entry.feature->name) + ":" +
                            (entry.prefix ? ConfirmNarrow(entry.prefix->text) + " " : "") +
                            ConfirmNarrow(entry.text) + (entry.collapse ? " (collapse)" : ""));
        EXPECT_EQ(lines, k.lines) << k.kind;
    }
}

// The three runs share one plan, so differences come only from the command line and the package.
// Viewer is listed as upgraded in the first run and as changed in the second, and Samples, which
// stays installed, joins the changed features only in the third. The run names become part of the
// test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Runs, ConfirmStartKinds,
    ::testing::Values(
        ConfirmRunCase{"UpgradeOfAnotherProductCode", L"", true,
                       {{FeatureListBlock::kAddingOrChanging, {"Tools:", "Editor:", "Macros:"}},
                        {FeatureListBlock::kRemoving,
                         {"Docs:All of Docs", "Manual:", "Samples:Only the following Samples features:", "Extras:"}},
                        {FeatureListBlock::kUpgrading,
                         {"Viewer:", "Plugin:System components of Viewer will not be available (collapse)",
                          "Codecs:System components of Viewer will not be available (collapse)",
                          "Legacy.2:WARNING: Legacy will no longer be available (collapse)"}},
                        {FeatureListBlock::kCannotInstall, {}}}},
        // A minor upgrade of the installed 1.0 is no upgrade: it reinstalls what stays installed.
        ConfirmRunCase{"MinorUpgrade", L"", false,
                       {{FeatureListBlock::kAddingOrChanging, {"Tools:", "Editor:", "Macros:", "Viewer:"}},
                        {FeatureListBlock::kUpgrading, {}}}},
        // With /reinstall a feature that stays installed changes too.
        ConfirmRunCase{"Reinstall", L"/reinstall", true,
                       {{FeatureListBlock::kAddingOrChanging, {"Tools:", "Editor:", "Macros:", "Samples:"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A part left out on this kind of system lists its shown features that do not change as incompatible; a part
// that hides this from the summary, another kind of exclusion, or a system without WOW64 lists none.
TEST_F(ConfirmStart, APartExcludedOnThe64BitPlatformListsItsUnchangedFeatures)
{
    LoadSummaryDistribution();
    ASSERT_FALSE(HasFatalFailure());
    PlanWork();
    // The expected line follows from PlanWork. In part A, Viewer changes and Plugin and Codecs are
    // hidden, which leaves Legacy as the shown feature that does not change. In part C everything
    // is added or removed except Samples, which stays installed.
    const struct {
        const char* name;
        bool wow64;
        const char* part;
        int exclusionKind;
        bool hideFromSummary;
        std::vector<std::string> lines;
    } cases[] = {
        {"part A on WOW64", true, pm::kCodeA, 2, false, {"Legacy.2:Legacy (incompatible with 64-bit platform)"}},
        {"part C on WOW64", true, pm::kCodeC, 2, false, {"Samples:Samples (incompatible with 64-bit platform)"}},
        {"hidden from the summary", true, pm::kCodeA, 2, true, {}},
        {"excluded on 32-bit systems only", true, pm::kCodeA, 3, false, {}},
        {"a 64-bit process", false, pm::kCodeA, 2, false, {}},
    };
    auto settings = win32::MachineSettings::Current();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The operating system is 64-bit in every case; only the process varies. A 32-bit process
        // on it runs under WOW64, while the last case is a 64-bit process and lists nothing.
        settings.is64BitOs = true;
        settings.process32Bit = c.wow64;
        settings.Save();
        // The toolbox remembers what it found out about the system. Without this call a case could
        // still see the settings of the one before it, and the call after the loop keeps the last
        // case from reaching later tests.
        KovoToolbox::ForgetWindowsVersion();
        for (const char* code : {pm::kCodeA, pm::kCodeB, pm::kCodeC}) {
            // This compares addresses, not characters, which works because both sides are the same
            // named constants. A code spelled out as a literal in the table might never match.
            // Parts that do not match are set back to 1, so nothing remains from the previous
            // case.
            Part(code).osExclusionKind = code == c.part ? c.exclusionKind : 1;
            Part(code).hideFromSummary = code == c.part && c.hideFromSummary;
        }
        FeatureListBlock block(156, *distribution_, FeatureListBlock::kCannotInstall, nullptr);
        std::vector<std::string> lines;
        for (const FeatureListEntry& entry : block.Entries())
            lines.push_back(ConfirmNarrow(entry.feature->name) + ":" + ConfirmNarrow(entry.text));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(block.HasContent(), !c.lines.empty());
        const InstallSummary summary = InstallSummary::ForPage(*distribution_, L"<< &Back");
        ui::RichEditControl control(nullptr, 0);
        summary.Write(control);
        std::string cannot;
        // Cuts the feature key off the front, since the control shows only the text:
        // "Legacy.2:Legacy (incompatible with 64-bit platform)" becomes "Legacy (incompatible with
        // 64-bit platform)".
        for (const std::string& line : c.lines) cannot += line.substr(line.find(':') + 1) + "\n";
        // The exclusion adds a block at the top and leaves the others as they were, because the
        // part's planned changes are not computed again here.
        EXPECT_EQ(PlainText(control), (cannot.empty() ? "" : "Cannot install\n" + cannot + "\n") + kConfirmWorkText);
    }
    KovoToolbox::ForgetWindowsVersion();
}

TEST_F(ConfirmStart, ACollapsedFeatureStandsForItsChangedSubtree)
{
    LoadSummaryDistribution();
    ASSERT_FALSE(HasFatalFailure());
    PlanWork();
    // An even number collapses the feature. Tools, Editor and Macros would give three lines, and
    // now the one for Tools stands for them all.
    Tree().FindFeature(L"Tools")->display = 2;
    FeatureListBlock collapsed(1, *distribution_, FeatureListBlock::kAddingOrChanging, nullptr);
    ASSERT_EQ(collapsed.Entries().size(), 1u);
    EXPECT_EQ(collapsed.Entries()[0].feature->name, L"Tools");
    // Unchanged itself, it still stands for them.
    SetStates(L"Tools", 3, 3);
    FeatureListBlock kept(1, *distribution_, FeatureListBlock::kAddingOrChanging, nullptr);
    ASSERT_EQ(kept.Entries().size(), 1u);
    EXPECT_EQ(kept.Entries()[0].feature->name, L"Tools");
}

TEST_F(ConfirmStart, NothingToDoIsOneBlockAndTheOtherPartsLineStandsForUnlistedWork)
{
    LoadSummaryDistribution();
    ASSERT_FALSE(HasFatalFailure());
    Plan({});
    // Both the text and hasWork are checked, because the page takes its text from the one and the
    // state of its Next button from the other.
    const InstallSummary idle = InstallSummary::ForPage(*distribution_, L"<< &Back");
    EXPECT_FALSE(idle.hasWork);
    ui::RichEditControl control(nullptr, 0);
    idle.Write(control);
    EXPECT_EQ(PlainText(control), "Installation Summary\nNo software will be installed or removed.\n");

    // Work only in a hidden feature: no line names it, one bullet says system components.
    Plan({{L"Extras", 2, 3}});
    // Extras goes from absent to installed, so part C has something to do, but with display 0 no
    // line can name the feature. The summary must still admit to the work, or Next would start an
    // install that the page had denied.
    Tree().FindFeature(L"Extras")->display = 0;
    const InstallSummary hidden = InstallSummary::ForPage(*distribution_, L"<< &Back");
    EXPECT_TRUE(hidden.hasWork);
    ui::RichEditControl other(nullptr, 0);
    hidden.Write(other);
    EXPECT_EQ(PlainText(other), "Adding or Changing\nQuorvant system components\n");
    const std::vector<std::string> saved = Saved(other);
    // Three strings are the heading's paragraph, its run and the bullet's paragraph. The assertion
    // is fatal because the next line reads index 2.
    ASSERT_GE(saved.size(), 3u);
    EXPECT_EQ(saved[2], "start 180 offset 0 right 180 before 0 after 0 align 1 bullet");
}

TEST_F(ConfirmStart, UpdatesAreListedByNameOrAsSystemComponents)
{
    LoadSummaryDistribution(L"", "Viewer", true, true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(distribution_->GetPatchCount(), 2u);
    Plan({});
    const struct {
        int fix, quiet;  // whether each applies
        // With both updates applying, only the visible one is listed and the other is not
        // mentioned. The system components line appears when no applying update may be named, as
        // in the second case.
        std::string text;
        std::string line;  // the paragraph of the first update line
    } cases[] = {
        {1, 1,
         "Applying Updates\nThe following updates will be applied to products on your system:\nPart C's Fix\n",
         "start 540 offset 0 right 180 before 0 after 0 align 1 bullet"},
        {0, 1,
         "Applying Updates\nThe following updates will be applied to products on your system:\n"
         "Quorvant system components\n",
         "start 540 offset 0 right 180 before 0 after 0 align 1 bullet"},
        {0, 0, "Installation Summary\nNo software will be installed or removed.\n", ""},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < 2; ++i) {
            // The update is recognised by its id, so the test does not depend on the order in
            // which the distribution holds them. Its condition is forced to be met each time,
            // which leaves needed as the only thing that decides.
            CPatch& patch = *distribution_->GetPatch(i);
            patch.conditionMet = 1;
            patch.needed = (patch.productId == L"Fix" ? c.fix : c.quiet);
        }
        const InstallSummary summary = InstallSummary::ForPage(*distribution_, L"<< &Back");
        EXPECT_EQ(summary.hasWork, c.fix + c.quiet > 0);
        ui::RichEditControl control(nullptr, 0);
        summary.Write(control);
        EXPECT_EQ(PlainText(control), c.text);
        if (!c.line.empty()) {
            const std::vector<std::string> saved = Saved(control);
            // Index 4 is the third paragraph: heading, introduction and first update take two
            // strings each, at 0, 2 and 4.
            ASSERT_GE(saved.size(), 6u);
            EXPECT_EQ(saved[4], c.line);
        }
    }
}

// Installed parts that need part A, in products of the machine's catalogue: "Kovo Studio" 3.1 holds the first
// two, "analyzer" (no version) the third; a hidden product, later in the catalogue, the third too.
const wchar_t kConfirmStudio[] = L"{BD200000-0000-4000-8000-0000000000A1}";
const wchar_t kConfirmAnalyzer[] = L"{BD200000-0000-4000-8000-0000000000A2}";
const wchar_t kConfirmHidden[] = L"{BD200000-0000-4000-8000-0000000000A3}";
const wchar_t kConfirmPartOne[] = L"{BD200000-0000-4000-8000-0000000000D1}";
const wchar_t kConfirmPartTwo[] = L"{BD200000-0000-4000-8000-0000000000D2}";
const wchar_t kConfirmPartThree[] = L"{BD200000-0000-4000-8000-0000000000D3}";
const wchar_t kConfirmDependentUpgrade[] = L"{BD200000-0000-4000-8000-00000000D0D0}";
// Kovo Studio holds two of the dependent parts, so a block that listed one line per part would
// name it twice. The test expects it once.
const wchar_t* const kConfirmStudioParts[] = {kConfirmPartOne, kConfirmPartTwo, L""};
const wchar_t* const kConfirmAnalyzerParts[] = {kConfirmPartThree, L""};
const QVProductCatalogueRow kConfirmStudioRow{kConfirmStudio, L"", L"3.1", L"Kovo Studio", 1, L"1033", kConfirmStudioParts, 1};
const QVProductCatalogueRow kConfirmAnalyzerRow{kConfirmAnalyzer, L"", L"", L"analyzer", 1, L"1033", kConfirmAnalyzerParts, 1};
// Holds the same part as analyzer but has 0 where the other rows have 1. It stands after analyzer
// in the catalogue, so part three can be credited to either, and only analyzer may be shown.
const QVProductCatalogueRow kConfirmHiddenRow{kConfirmHidden, L"", L"1.0", L"Hidden", 0, L"1033", kConfirmAnalyzerParts, 1};
// The list carries no length, so the closing null pointer is what ends it and has to stay last.
const QVProductCatalogueRow* const kConfirmCatalogue[] = {&kConfirmStudioRow, &kConfirmAnalyzerRow, &kConfirmHiddenRow,
                                                          nullptr};

class ConfirmBrokenProducts : public ConfirmStart {
protected:
    void TearDown() override
    {
        // The base teardown runs first, while the product and part lists still exist. Both lists
        // are shared by the whole process and would carry this test's products into the next one,
        // so they are deleted, and the catalogue made of this file's rows is taken out.
        ConfirmStart::TearDown();
        delete QVPartList::Instance();
        delete QVProductList::Instance();
        QVProductList::SetCatalogue(nullptr);
    }
    QVPartInfo one_{kConfirmPartOne, L"", L"1033", L"One", L"1.0", kConfirmDependentUpgrade};
    QVPartInfo two_{kConfirmPartTwo, L"", L"1033", L"Two", L"1.0", kConfirmDependentUpgrade};
    QVPartInfo three_{kConfirmPartThree, L"", L"1033", L"Three", L"1.0", kConfirmDependentUpgrade};
    // Part two with the package code of an installed product; part four, of a product whose first part is gone.
    std::unique_ptr<QVPartInfo> packagedTwo_;
    std::unique_ptr<QVPartInfo> four_;
    // The distribution is given only a plain pointer to this object, and the fixture remains the
    // owner. It has to live as long as any summary is built from the distribution.
    std::unique_ptr<CBrokenDependency> broken_;
};

TEST_F(ConfirmBrokenProducts, EachProductOnceByNameWithTheBackButtonNamedInTheAdvice)
{
    LoadSummaryDistribution();
    ASSERT_FALSE(HasFatalFailure());
    // A catalogue row only describes a product. These entries make the three products installed
    // ones; state 5 is Windows Installer's value for a product installed for use.
    for (const wchar_t* code : {kConfirmStudio, kConfirmAnalyzer, kConfirmHidden}) {
        msi_service::ProductEntry product;
        product.productCode = code;
        product.name = L"Product";
        product.state = 5;
        msi_service::ProductStore::PutProduct(product);
    }
    // The list is deleted before the catalogue is changed, so that the next use of Instance builds
    // it from the new rows and not from what was read earlier.
    delete QVProductList::Instance();
    QVProductList::SetCatalogue(kConfirmCatalogue);
    // The machine's records of the installed parts, where a product finds its first part.
    for (const QVPartInfo* part : {&one_, &two_, &three_})
        QVPartList::Instance()->AddFromValues(part->GetProductCode(), L"", L"1033", part->GetProductName(), L"1.0",
                                              kConfirmDependentUpgrade);
    // The dependency is on part A, so what is planned for part A decides whether the three
    // dependents are at risk.
    broken_ = std::make_unique<CBrokenDependency>(&Part(pm::kCodeA));
    for (QVPartInfo* dependent : {&one_, &two_, &three_}) broken_->Populate(dependent, *distribution_);
    distribution_->AddBrokenDependency(broken_.get());
    // Part A stays as it is: nothing breaks.
    Plan({});
    // The dependency is already registered at this point, which shows that its mere existence
    // gives no block. It takes a change to part A.
    EXPECT_FALSE(BrokenProductsBlock(171, L"<< &Back", *distribution_).HasContent());

    PlanWork();
    const InstallSummary summary = InstallSummary::ForPage(*distribution_, L"<< &Back");
    ui::RichEditControl control(nullptr, 0);
    summary.Write(control);
    // The block comes last, after a blank line. The button text passed in as "<< &Back" appears in
    // the advice as 'Back', so the advice follows whatever the frame's button says.
    EXPECT_EQ(PlainText(control),
              std::string(kConfirmWorkText) +
                  "\nInstalled Products Whose Components may be Broken\n"
                  "By proceeding with this installation, components of the following products may be broken:\n"
                  "Kovo Studio (3.1)\nanalyzer\n"
                  "This may result in a loss of functionality.  Choosing a different configuration may avoid this "
                  "problem.  Select 'Back' to choose a different configuration.\n");

    // Clears the elements recorded so far, so that the ones counted below come from the single
    // WriteToLog call that follows.
    confirmApp_->RemoveInstallCacheElements(L"installSummary", L"", L"");
    InstallSummary::ForInstallCache(*distribution_).WriteToLog();
    std::vector<std::wstring> logged;
    // Other blocks record elements under the same name, so the title picks out the broken
    // products. Using at makes an element without a title fail the test with an exception instead
    // of being passed over.
    for (const auto& [name, attributes] : confirmApp_->GetInstallCacheElements())
        if (attributes.at(L"title") == L"Installed Products Whose Components may be Broken")
            logged.push_back(attributes.at(L""));
    EXPECT_EQ(logged, (std::vector<std::wstring>{L"Kovo Studio (3.1)", L"analyzer"}));
}

// A dependent part is left off when a part of this distribution with the upgrade code of its product's first
// part installs and removes the dependent's package; a product whose first part is not on the machine is left
// off too. Kovo Studio's first part has part C's upgrade code; "analyzer" belongs to another maker.
const wchar_t kConfirmOrphan[] = L"{BD200000-0000-4000-8000-0000000000A4}";
const wchar_t kConfirmPartFour[] = L"{BD200000-0000-4000-8000-0000000000D4}";
// The first part listed, ending in D9, is never added to the machine's part list below. The search
// for the product's first part therefore fails, and Orphan is absent from the expected lines of
// every case.
const wchar_t* const kConfirmOrphanParts[] = {L"{BD200000-0000-4000-8000-0000000000D9}", kConfirmPartFour, L""};
const QVProductCatalogueRow kConfirmOrphanRow{kConfirmOrphan, L"", L"2.0", L"Orphan", 1, L"1033", kConfirmOrphanParts, 1};
const QVProductCatalogueRow* const kConfirmDropCatalogue[] = {&kConfirmStudioRow, &kConfirmAnalyzerRow,
                                                              &kConfirmHiddenRow, &kConfirmOrphanRow, nullptr};

TEST_F(ConfirmBrokenProducts, ADependentThatAnInstallingPartOfOursRemovesIsLeftOff)
{
    LoadSummaryDistribution();
    ASSERT_FALSE(HasFatalFailure());
    for (const wchar_t* code : {kConfirmStudio, kConfirmAnalyzer, kConfirmHidden, kConfirmOrphan}) {
        msi_service::ProductEntry product;
        product.productCode = code;
        product.name = L"Product";
        product.state = 5;
        msi_service::ProductStore::PutProduct(product);
    }
    // The installed product whose package is part two's, under an upgrade code part C's rows may remove.
    static const wchar_t kRemovedUpgrade[] = L"{BD200000-0000-4000-8000-00000000E0E0}";
    static const wchar_t kTwoPackage[] = L"{BD200000-0000-4000-8000-0000000000F2}";
    // This product links the two sides: its package code is the one part two carries, and its
    // upgrade code is the one that part C's rows can name. If part C removes this product, it
    // removes part two with it.
    msi_service::ProductEntry removed;
    removed.productCode = L"{BD200000-0000-4000-8000-0000000000E2}";
    removed.upgradeCode = kRemovedUpgrade;
    removed.packageCode = kTwoPackage;
    removed.version = L"1.0";
    removed.name = L"Two";
    msi_service::ProductStore::PutProduct(removed);
    delete QVProductList::Instance();
    QVProductList::SetCatalogue(kConfirmDropCatalogue);
    const std::wstring upgradeC = part_population::Wide(pm::kUpgradeC);
    // Part one gets part C's own upgrade code, which makes Kovo Studio a product whose first part
    // this distribution replaces. Part three's product has no such link, so analyzer remains
    // listed in all cases.
    QVPartList::Instance()->AddFromValues(kConfirmPartOne, L"", L"1033", L"One", L"1.0", upgradeC.c_str());
    QVPartList::Instance()->AddFromValues(kConfirmPartTwo, kTwoPackage, L"1033", L"Two", L"1.0", kConfirmDependentUpgrade);
    QVPartList::Instance()->AddFromValues(kConfirmPartThree, L"", L"1033", L"Three", L"1.0", kConfirmDependentUpgrade);
    QVPartList::Instance()->AddFromValues(kConfirmPartFour, L"", L"1033", L"Four", L"1.0", kConfirmDependentUpgrade);
    packagedTwo_ = std::make_unique<QVPartInfo>(kConfirmPartTwo, kTwoPackage, L"1033", L"Two", L"1.0",
                                                kConfirmDependentUpgrade);
    four_ = std::make_unique<QVPartInfo>(kConfirmPartFour, L"", L"1033", L"Four", L"1.0", kConfirmDependentUpgrade);
    broken_ = std::make_unique<CBrokenDependency>(&Part(pm::kCodeA));
    // Part one is not among the dependents here. It matters only as the first part of Kovo Studio,
    // so that product's line rests entirely on part two.
    for (QVPartInfo* dependent : {packagedTwo_.get(), &three_, four_.get()}) broken_->Populate(dependent, *distribution_);
    distribution_->AddBrokenDependency(broken_.get());

    const struct {
        const char* name;
        bool partCInstalls;
        bool partCRemovesTwo;
        std::vector<std::string> lines;
    } cases[] = {
        {"our installing part removes it", true, true, {"analyzer"}},
        {"our installing part removes nothing", true, false, {"Kovo Studio (3.1)", "analyzer"}},
        {"our part that would remove it stays as it is", false, true, {"Kovo Studio (3.1)", "analyzer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Part A, which the dependents need, installs in every case.
        if (c.partCInstalls)
            PlanWork();
        else
            Plan({{L"Viewer", 2, 3}});
        // The two preconditions are checked for each case, since the expected lines mean nothing
        // if part A stays as it is or part C does not follow the plan.
        ASSERT_TRUE(Part(pm::kCodeA).WillInstall());
        ASSERT_EQ(Part(pm::kCodeC).WillInstall(), c.partCInstalls);
        std::vector<CPart::UpgradeTable::Row> rows;
        if (c.partCRemovesTwo) {
            CPart::UpgradeTable::Row row;
            row.upgradeCode = kRemovedUpgrade;
            row.versionRange = {0, uint64_t{2} << 48, true, true};
            row.languages = {1033};
            rows.push_back(row);
        }
        // Also called with no rows, to replace what the previous case read in. The second case
        // relies on this: it must see a part C that installs but removes nothing.
        Part(pm::kCodeC).ReadRemovingParts(CPart::UpgradeTable(Part(pm::kCodeC), rows));
        ASSERT_EQ(Part(pm::kCodeC).RemovesProduct(kTwoPackage), c.partCRemovesTwo);
        BrokenProductsBlock block(171, L"<< &Back", *distribution_);
        std::vector<std::string> lines;
        for (const std::wstring& line : block.Lines()) lines.push_back(ConfirmNarrow(line));
        EXPECT_EQ(lines, c.lines);
    }
}

// Linked distributions chosen in the loaded tree: each fake feature whose selected choice installs its linked
// distribution adds that distribution's title, in tree order, and the prompts alone are work for Next.
TEST_F(ConfirmStart, ChosenLinkedDistributionsPromptForTheirInstallers)
{
    // One linked distribution named Second, whose title comes from the string table. Both added
    // features lead to it, so the summary has one possible title, "Linked Title".
    extraSections_ = "[Linked Distributions]\r\nSecond\r\n[Second]\r\nTitle=1002\r\n"
                     "GUID={D0000000-0000-0000-0000-000000000010}\r\nPath=..\\second\r\n"
                     "[Installation Types]\r\nTypical\r\n[Typical]\r\nLevel=3\r\n";
    // One feature stands at the top level and the other beneath Tools, so the test covers the walk
    // into the tree and not only its roots.
    extraFeatureRows_ = {"AddOn\t\tAdd-on\t\t16\t1\t\t0", "Extra\tTools\tExtra\t\t2\t1\t\t0"};
    // The tables form a chain. AddOn refers to RA, RA names the distribution Second and the menu
    // M1, and M1 offers I1 and I2. The Order column puts Install first although its row comes
    // second, so choice 0 installs and choice 1 skips.
    extraTables_ = {
        kovo_testing::TabTable("QVFakeFeature", "Feature_\tType\tReference_", "s38\ti2\ts72", "Feature_",
                               {"AddOn\t2\tRA", "Extra\t2\tRE"}),
        kovo_testing::TabTable("QVFakeFeatureLinkDist", "Reference\tMenu_\tLinkedDistribution", "s72\ts72\ts72",
                               "Reference", {"RA\tM1\tSecond", "RE\tM1\tSecond"}),
        kovo_testing::TabTable("QVFakeFeatureMenu", "Menu\tDefaultMenuItem_", "s72\tS72", "Menu", {"M1\tI1"}),
        kovo_testing::TabTable("QVFakeFeatureMenuMenuItem", "Menu_\tMenuItem_", "s72\ts72", "Menu_\tMenuItem_",
                               {"M1\tI1", "M1\tI2"}),
        kovo_testing::TabTable("QVFakeFeatureMenuItem", "MenuItem\tTitle\tType\tLevel\tOrder", "s72\tL64\ti2\ti4\ti2",
                               "MenuItem", {"I2\tSkip\t0\t-1\t2", "I1\tInstall\t1\t100\t1"}),
    };
    startupInfo_ = true;
    // A load that throws is reported with the description of the error, where the test framework
    // alone would say little more than that an exception was thrown.
    try {
        LoadSummaryDistribution();
    } catch (const std::exception& error) {
        FAIL() << distribution_tests::Described(error);
    }
    ASSERT_FALSE(HasFatalFailure());
    Plan({});
    // Finds the choices behind a feature, or gives null after recording a failure. Only non-fatal
    // checks fit here because the lambda returns a value; the fatal one on both pointers follows
    // the two calls.
    auto choices = [this](const wchar_t* key) {
        CFeature* feature = Tree().FindFeature(key);
        EXPECT_NE(feature, nullptr);
        EXPECT_TRUE(feature && feature->IsFakeFeature(2));
        return feature ? dynamic_cast<LinkedDistFakeFeatureChoices*>(feature->fakeChoices) : nullptr;
    };
    LinkedDistFakeFeatureChoices* addOn = choices(L"AddOn");
    LinkedDistFakeFeatureChoices* extra = choices(L"Extra");
    ASSERT_TRUE(addOn && extra);
    const std::string prompts = "Installer Prompts\nYou will be prompted to provide the source for the following installers:\n";
    const struct {
        const char* name;
        // When both are chosen, the title is expected twice: the lines stand for features, and the
        // same distribution behind two of them is not merged into one.
        size_t addOnChoice, extraChoice;  // 0 installs, 1 skips
        std::string text;
    } cases[] = {
        {"both skipped", 1, 1, "Installation Summary\nNo software will be installed or removed.\n"},
        {"the top-level one", 0, 1, prompts + "Linked Title\n"},
        {"the nested one", 1, 0, prompts + "Linked Title\n"},
        {"both, in tree order", 0, 0, prompts + "Linked Title\nLinked Title\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        addOn->Select(c.addOnChoice);
        extra->Select(c.extraChoice);
        LinkedDistBlock block(176, *distribution_);
        EXPECT_EQ(block.HasContent(), c.addOnChoice == 0 || c.extraChoice == 0);
        const InstallSummary summary = InstallSummary::ForPage(*distribution_, L"<< &Back");
        EXPECT_EQ(summary.hasWork, block.HasContent());
        ui::RichEditControl control(nullptr, 0);
        summary.Write(control);
        EXPECT_EQ(PlainText(control), c.text);
        if (block.HasContent()) {
            const std::vector<std::string> saved = Saved(control);
            ASSERT_GE(saved.size(), 6u);
            EXPECT_EQ(saved[4], "start 540 offset 0 right 180 before 0 after 0 align 1 bullet") << "a bullet line at 540 twips";
        }
    }
    // On the page, the prompts alone let the install start.
    addOn->Select(0);
    extra->Select(1);
    // The frame is shown only now, after the last choices, because the page takes its summary from
    // the tree at the moment it is shown.
    CConfirmStartDialog* page = ShowConfirm();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(PlainText(*page->SummaryControl()), prompts + "Linked Title\n");
    EXPECT_TRUE(FrameEnabled(CTopDialog::kNextId));
    EXPECT_TRUE(page->GetDlgItem(1096)->Widget()->isVisible());
}

TEST_F(ConfirmStart, WhatCannotInstallIsListedButIsNoWork)
{
    LoadSummaryDistribution();
    ASSERT_FALSE(HasFatalFailure());
    // A newer part C is installed: its features cannot install, whatever the user asked.
    Part(pm::kCodeC).status.upgradeMode = 5;
    Plan({{L"Tools", 2, 3}});
    const InstallSummary summary = InstallSummary::ForPage(*distribution_, L"<< &Back");
    EXPECT_FALSE(summary.hasWork);
    ui::RichEditControl control(nullptr, 0);
    summary.Write(control);
    // All seven features of part C are listed although only Tools was chosen, because the obstacle
    // lies with the whole part. Part A has no planned change and adds nothing, which leaves
    // hasWork false.
    EXPECT_EQ(PlainText(control),
              "Cannot install\nTools (higher version already installed)\nEditor (higher version already installed)\n"
              "Macros (higher version already installed)\nDocs (higher version already installed)\n"
              "Manual (higher version already installed)\nSamples (higher version already installed)\n"
              "Extras (higher version already installed)\n");
}

// Runs without the fixture, since stripping the button's text needs no distribution. The arrows,
// the surrounding spaces and the ampersands all go, and a text made only of arrows becomes empty.
// "A&&B" gives "AB", so a doubled ampersand is not kept as one the way a button label would show
// it.
TEST(ConfirmStartText, TheBackButtonIsNamedWithoutItsMarks)
{
    const struct {
        const wchar_t* text;
        const wchar_t* plain;
    } cases[] = {{L"<< &Back", L"Back"}, {L"  &Zur\u00fcck  ", L"Zur\u00fcck"}, {L"<<", L""}, {L"A&&B", L"AB"}};
    for (const auto& c : cases) EXPECT_EQ(BrokenProductsBlock::PlainButtonText(c.text), c.plain) << ConfirmNarrow(c.text);
}

TEST_F(ConfirmStart, TheInstallCacheSummaryParsesWithXercesWhateverTheTitles)
{
    // The title holds characters that XML has to escape and one control character, 0x01, that XML
    // 1.0 cannot hold even escaped. The expected lines keep the first kind and lack the last.
    LoadSummaryDistribution(L"/cache:f C:\\cache.xml", "R&D <Viewer> \"1\"\x01");
    ASSERT_FALSE(HasFatalFailure());
    PlanWork();
    // An element from an earlier showing goes.
    confirmApp_->AddInstallCacheElement(L"installSummary", {{L"title", L"stale"}}, L"old");
    // The page is used without a frame or a window. PrepareToShow is the step that writes the
    // cache, so it is enough for this test.
    CConfirmStartDialog page(CConfirmStartDialog::kState, nullptr);
    page.PrepareToShow();

    KovoToolbox::XmlFile file;
    file.Load(L"C:\\cache.xml");
    std::vector<KovoToolbox::XmlFileItem> items;
    file.root.GetItems(L"installSummary", items, 0, 100);
    std::vector<std::string> lines;
    for (const auto& item : items) {
        std::wstring title, indentation, text;
        item.GetAttribute(L"title", title);
        item.HasAttribute(L"indentation", indentation);
        item.GetValue(text);
        lines.push_back(ConfirmNarrow(title) + "|" + ConfirmNarrow(indentation) + "|" + ConfirmNarrow(text));
    }
    // The cache has its own wording: "Upgraded" where the page says "Upgrading", and no "WARNING:"
    // before the Legacy line. Indentation is a level and not a distance, so 0, 1 and 2 stand where
    // the page has 180, 540 and 900 twips.
    const std::vector<std::string> expected = {
        "Upgraded|0|R&D <Viewer> \"1\"", "Upgraded|1|System components of R&D <Viewer> \"1\" will not be available",
        "Upgraded|0|Legacy will no longer be available", "Added or Changed|0|Tools", "Added or Changed|1|Editor",
        "Added or Changed|2|Macros",   "Removed|0|All of Docs",    "Removed|1|Manual",
        "Removed|0|Only the following Samples features:", "Removed|1|Extras"};
    EXPECT_EQ(lines, expected);

    // Nothing to do: one element says so.
    Plan({});
    // The second showing has to replace the ten elements of the first. If it only added to them,
    // the size check below would find eleven.
    page.PrepareToShow();
    KovoToolbox::XmlFile idle;
    idle.Load(L"C:\\cache.xml");
    idle.root.GetItems(L"installSummary", items, 0, 100);
    ASSERT_EQ(items.size(), 1u);
    std::wstring text;
    items[0].GetValue(text);
    EXPECT_EQ(text, L"No software installed or removed.");
}

TEST_F(ConfirmStart, ThePageSitsOnItsTemplateAndWorksFromTheKeyboard)
{
    LoadSummaryDistribution();
    ASSERT_FALSE(HasFatalFailure());
    PlanWork();
    for (int dpi : {96, 144}) {
        // The resolution is set first and the old frame thrown away next, so that ShowConfirm
        // builds a frame under the new value. Keeping the frame would check the 96 dpi layout
        // twice.
        SetScreenDpi(dpi);
        if (frame_) frame_->DestroyWindow();
        frame_.reset();
        CConfirmStartDialog* page = ShowConfirm();
        ASSERT_NE(page, nullptr);
        page_tests::ExpectTemplateRectangles(*page, CConfirmStartDialog::kTemplate);
        EXPECT_EQ(page->GetDlgItem(1096)->GetWindowText(),
                  L"Click the Next button to begin installation.  Click the Back button to change the installation "
                  L"settings.");
        EXPECT_TRUE(page->GetDlgItem(1096)->Widget()->isVisible());
        EXPECT_EQ(PlainText(*page->SummaryControl()), kConfirmWorkText);
        EXPECT_TRUE(page->SummaryControl()->isReadOnly());
        EXPECT_EQ(Frame().GetDlgItem(page->SaveButtonId())->GetWindowText(), L"&Save File...");
        EXPECT_EQ(ui::CheckLayout(Frame()), std::vector<std::string>{});
        EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
        SavePng(Frame(), "ConfirmStart_" + std::to_string(dpi));
    }
    // From the page before it, by the keyboard alone: Enter is Next, the summary takes the focus by Tab, Enter
    // again starts the install (the next page).
    fake_pages::ScopedPages around(std::map<eDialogState, fake_pages::Script>{{2, {}}, {16, {}}});
    // Starts again with a new frame once the fake pages are registered. States 2 and 16 stand on
    // either side of the confirm page and give the keyboard somewhere to come from and to go to.
    if (frame_) frame_->DestroyWindow();
    frame_.reset();
    ASSERT_TRUE(Frame().ShowDialogState(2));
    QTest::keyClick(Frame().Widget(), Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(Frame().GetCurrentState(), CConfirmStartDialog::kState);
    auto* page = dynamic_cast<CConfirmStartDialog*>(Frame().GetCurrentPage());
    ASSERT_NE(page, nullptr);
    // The summary is the only control of the page that Tab can reach; Next, Back and the save
    // button belong to the frame.
    EXPECT_EQ(page_tests::TabOrderIds(*page), (std::vector<int>{CConfirmStartDialog::kSummary}));
    EXPECT_TRUE(FrameEnabled(CTopDialog::kNextId));
    EXPECT_TRUE(FrameEnabled(CTopDialog::kBackId));
    QTest::keyClick(Frame().Widget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(Frame().GetCurrentState(), 16);
}

TEST_F(ConfirmStart, SaveFileWritesTheSummaryWhereTheUserChose)
{
    LoadSummaryDistribution();
    ASSERT_FALSE(HasFatalFailure());
    PlanWork();
    CConfirmStartDialog* page = ShowConfirm();
    ASSERT_NE(page, nullptr);
    int asked = 0;
    // Stands in for the system's file dialog, which would otherwise wait for a user. The counter
    // shows that a click asks exactly once.
    auto previous = ui::SetSaveFileHandler([&](const OPENFILENAMEW&) {
        ++asked;
        // The answer has a name without an extension and the second file type. The file is looked
        // for as summary.txt below, so the page has to supply the extension itself.
        return ui::SaveFileAnswer{true, L"C:\\summary", 2};
    });
    QWidget* save = Frame().GetDlgItem(page->SaveButtonId())->Widget();
    QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
    QApplication::processEvents();
    // Put back before any check can end the test, because the handler refers to the local counter
    // and must not be called after this function returns.
    ui::SetSaveFileHandler(previous);
    EXPECT_EQ(asked, 1);
    std::ifstream in(Host(L"C:\\summary.txt"), std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string expected;
    // The control's text separates lines with a bare line feed, while the saved file has a
    // carriage return before each. The expected text is converted the same way, and the file is
    // opened in binary mode so that both characters are compared.
    for (const char* c = kConfirmWorkText; *c; ++c) expected += *c == '\n' ? std::string("\r\n") : std::string(1, *c);
    EXPECT_EQ(saved, expected);
}

TEST_F(ConfirmStart, NothingToDoTurnsNextOffAndWorkBringsTheLineBack)
{
    LoadSummaryDistribution();
    ASSERT_FALSE(HasFatalFailure());
    Plan({});
    fake_pages::ScopedPages before(std::map<eDialogState, fake_pages::Script>{{2, {}}});
    ASSERT_TRUE(Frame().ShowDialogState(2));
    QWidget* next = Frame().GetDlgItem(CTopDialog::kNextId)->Widget();
    // Reaches the page with a real click, so the state of the buttons is the one the frame leaves
    // after a normal move between pages.
    QTest::mouseClick(next, Qt::LeftButton, {}, next->rect().center());
    QApplication::processEvents();
    auto* page = dynamic_cast<CConfirmStartDialog*>(Frame().GetCurrentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(PlainText(*page->SummaryControl()), "Installation Summary\nNo software will be installed or removed.\n");
    // An idle summary closes the way forward only: Back and Cancel stay usable, and the line that
    // tells the user to click Next is hidden because it would be wrong.
    EXPECT_FALSE(FrameEnabled(CTopDialog::kNextId));
    EXPECT_TRUE(FrameEnabled(CTopDialog::kBackId));
    EXPECT_TRUE(FrameEnabled(CTopDialog::kCancelId));
    EXPECT_FALSE(page->GetDlgItem(1096)->Widget()->isVisible());
    SavePng(Frame(), "ConfirmStart_nothing");

    // The user went back and chose features: the page shows again with Next and its line.
    PlanWork();
    page = ShowConfirm();
    ASSERT_NE(page, nullptr);
    // The page was already showing the idle text. Finding exactly the work text proves that the
    // control was emptied before it was filled again.
    EXPECT_EQ(PlainText(*page->SummaryControl()), kConfirmWorkText) << "the summary is built anew, not appended";
    EXPECT_TRUE(FrameEnabled(CTopDialog::kNextId));
    EXPECT_TRUE(page->GetDlgItem(1096)->Widget()->isVisible());
}

// What the engine decides from: every feature's states and every part's plan.
std::string ConfirmEngineState(CDistribution& distribution)
{
    // Writes the states as plain text, one line per feature and one per part, so a whole
    // distribution can be compared with a single string comparison. Tools after PlanWork begins
    // "Tools 2 3", followed by its requested state.
    std::ostringstream out;
    CFeatureTree& tree = *distribution.GetFeatureTree();
    for (CFeature* f = tree.GetNext(nullptr); f; f = tree.GetNext(f))
        out << ConfirmNarrow(f->name) << " " << f->installedState << " " << f->actionState << " " << f->requestedState << "\n";
    for (size_t i = 0; i < distribution.GetPartCount(); ++i)
        out << ConfirmNarrow(distribution.GetPart(i)->productCode) << " " << distribution.GetPart(i)->plannedAction << "\n";
    return out.str();
}

TEST_F(ConfirmStart, BackAndNextOverThePageChangeNothing)
{
    LoadSummaryDistribution(L"/cache:f C:\\cache.xml");
    ASSERT_FALSE(HasFatalFailure());
    PlanWork();
    // Taken before the page is first shown, so a change made by that first showing would be
    // noticed as well as one made by the later rounds.
    const std::string before = ConfirmEngineState(*distribution_);
    fake_pages::ScopedPages around(std::map<eDialogState, fake_pages::Script>{{2, {}}});
    ASSERT_TRUE(Frame().ShowDialogState(2));
    auto click = [this](int id) {
        QWidget* button = Frame().GetDlgItem(id)->Widget();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QApplication::processEvents();
    };
    click(CTopDialog::kNextId);
    ASSERT_EQ(Frame().GetCurrentState(), CConfirmStartDialog::kState);
    // The reference copy is taken after the first showing, which is what writes the summary into
    // the cache.
    const std::string cacheFirst = kovo_testing::Utf16FileAsLatin1(Host(L"C:\\cache.xml"));
    ASSERT_FALSE(cacheFirst.empty());
    // Two rounds, so the page is shown three times in all. Elements that were added again at each
    // showing would make the file grow and differ from the first copy.
    for (int round = 0; round < 2; ++round) {
        click(CTopDialog::kBackId);
        EXPECT_EQ(Frame().GetCurrentState(), 2);
        click(CTopDialog::kNextId);
        EXPECT_EQ(Frame().GetCurrentState(), CConfirmStartDialog::kState);
    }
    EXPECT_EQ(ConfirmEngineState(*distribution_), before);
    EXPECT_EQ(kovo_testing::Utf16FileAsLatin1(Host(L"C:\\cache.xml")), cacheFirst);
    auto* page = dynamic_cast<CConfirmStartDialog*>(Frame().GetCurrentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(PlainText(*page->SummaryControl()), kConfirmWorkText);
}

}  // namespace

namespace {

// The second licence page's licences, each required by one part: VIEWLIC by part A (the Viewer features),
// TOOLLIC by part C (Tools, Docs, Samples); SPARE by no part.
const char kPartLicences[] =
    "[Files]\r\nLicenseTextFile1033=Suite Licence;suite.rtf\r\nLicense2TextFile1033=Viewer Licence;viewer.rtf\r\n"
    "License3TextFile1033=Tools Licence;tools.rtf\r\nLicense4TextFile1033=Spare Licence;spare.rtf\r\n"
    "[LicenseTypes]\r\nLicenseType1=SUITE\r\nLicenseType2=VIEWLIC\r\nLicenseType3=TOOLLIC\r\nLicenseType4=SPARE\r\n"
    "[LicenseType1]\r\nIsThirdParty=0\r\n[Installation Types]\r\nTypical\r\n[Typical]\r\nLevel=3\r\n";

// Adds the licence page to the distribution of the confirm tests. Which licences it shows depends
// on the parts that the current plan installs, so a test changes the set by calling Plan between
// two visits to the page.
class LicencesPerPart : public ConfirmStart {
protected:
    void LoadWithLicences()
    {
        extraSections_ = kPartLicences;
        // The table that ties a licence to a part. SPARE has a file and a type in the sections but
        // no row here, so no plan can bring it onto the page.
        extraTables_ = {kovo_testing::TabTable("QVEULAProduct", "Eula\tProductCode", "s72\ts38", "Eula\tProductCode",
                                               {std::string("VIEWLIC\t") + pm::kCodeA,
                                                std::string("TOOLLIC\t") + pm::kCodeC})};
        for (const char* name : {"suite", "viewer", "tools", "spare"})
            WriteFile(part_population::Wide(name) + L".rtf",
                      std::string("{\\rtf1\\ansi The ") + name + " licence.\\par}");
        // The sections, tables and licence files are all in place by now, because the load reads
        // them. The licences are populated only after it, once the start-up information has been
        // read from the configuration.
        LoadSummaryDistribution();
        if (HasFatalFailure()) return;
        EXPECT_EQ(ProblemsOf([this] { config_->PopulateStartupInfo(); }), L"");
        try {
            distribution_->PopulateEulas();
        } catch (const std::exception& error) {
            FAIL() << distribution_tests::Described(error);
        }
    }
    void Click(int frameId)
    {
        QWidget* button = Frame().GetDlgItem(frameId)->Widget();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QApplication::processEvents();
    }
    // On the radio's box, where a user clicks it.
    static void ClickRadio(CLicenseDialog& page, int id)
    {
        QWidget* radio = page.GetDlgItem(id)->Widget();
        // Clicks six pixels from the left edge, at mid height, where the round mark is. The centre
        // of a wide control could lie beyond its text.
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
        QApplication::processEvents();
    }
    CLicenseDialog* LicencePage() { return dynamic_cast<CLicenseDialog*>(Frame().GetCurrentPage()); }
    // Returns the keys in the page's own order, which lets a test check the order of the licences
    // as well as which ones are there.
    static std::vector<std::wstring> Keys(const CLicenseDialog& page)
    {
        std::vector<std::wstring> keys;
        for (CConfigInfo::LicenseInfo* licence : page.Licenses()) keys.push_back(licence->GetName());
        return keys;
    }
    static bool Checked(CLicenseDialog& page, int id) { return page.GetDlgItem(id)->SendMessage(BM_GETCHECK) == BST_CHECKED; }

    PageFactoryRegistration<11, CLicenseDialog> licencePage_;
};

TEST_F(LicencesPerPart, AChangedSetOfPartsTakesTheAcceptanceBackAndTheSameSetKeepsIt)
{
    LoadWithLicences();
    ASSERT_FALSE(HasFatalFailure());
    // Only part C's features: its licence alone.
    Plan({{L"Tools", 2, 3}});
    fake_pages::ScopedPages before(std::map<eDialogState, fake_pages::Script>{{2, {}}});
    ASSERT_TRUE(Frame().ShowDialogState(2));
    Click(CTopDialog::kNextId);
    ASSERT_EQ(Frame().GetCurrentState(), 11);
    // The pointer is kept for the rest of the test. The frame goes back and forth but the page
    // object stays the same, and its earlier choice can only survive, or be taken back, because of
    // that.
    CLicenseDialog* page = LicencePage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Keys(*page), std::vector<std::wstring>{L"TOOLLIC"});
    // A single licence needs no tabs, so there is no tab control. It appears with the second
    // licence and goes again when the list shrinks to one.
    EXPECT_EQ(page->TabControl(), nullptr);
    EXPECT_FALSE(FrameEnabled(CTopDialog::kNextId));
    ClickRadio(*page, CLicenseDialog::kAccept);
    EXPECT_TRUE(FrameEnabled(CTopDialog::kNextId));

    // Back and Next with the same parts: the acceptance stays.
    Click(CTopDialog::kBackId);
    ASSERT_EQ(Frame().GetCurrentState(), 2);
    Click(CTopDialog::kNextId);
    ASSERT_EQ(Frame().GetCurrentState(), 11);
    // Choice 0 is acceptance and 1 is refusal. The value, the radio button and the Next button are
    // checked separately because they could disagree after the page is shown again.
    EXPECT_EQ(page->Choice(), 0);
    EXPECT_TRUE(Checked(*page, CLicenseDialog::kAccept));
    EXPECT_TRUE(FrameEnabled(CTopDialog::kNextId));

    // Back, the Viewer chosen as well: part A joins and brings its licence; the page is rebuilt and declined.
    Click(CTopDialog::kBackId);
    ASSERT_EQ(Frame().GetCurrentState(), 2);
    Plan({{L"Tools", 2, 3}, {L"Viewer", 2, 3}});
    ASSERT_TRUE(Part(pm::kCodeA).WillInstall());
    Click(CTopDialog::kNextId);
    ASSERT_EQ(Frame().GetCurrentState(), 11);
    // The plan names Tools first, yet part A's licence comes first, so the order does not follow
    // the order in which features were chosen.
    EXPECT_EQ(Keys(*page), (std::vector<std::wstring>{L"VIEWLIC", L"TOOLLIC"}));
    ASSERT_NE(page->TabControl(), nullptr);
    EXPECT_EQ(page->TabControl()->SendMessage(ui::TCM_GETITEMCOUNT), 2);
    EXPECT_EQ(page->GetDlgItem(CLicenseDialog::kAccept)->GetWindowText(), L"I accept the above 2 License Agreement(s).");
    // The user accepted one text and now faces two, so the earlier answer no longer covers what is
    // on the page. It falls back to refusal, and Next stays off until the user accepts again.
    EXPECT_EQ(page->Choice(), 1);
    EXPECT_FALSE(Checked(*page, CLicenseDialog::kAccept));
    EXPECT_TRUE(Checked(*page, CLicenseDialog::kDecline));
    EXPECT_FALSE(FrameEnabled(CTopDialog::kNextId));
    EXPECT_TRUE(page->GetDlgItem(CLicenseDialog::kDecline)->Widget()->hasFocus());
    EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
    SavePng(Frame(), "LicencesPerPart_changed");

    // Back, the Viewer dropped again: a shorter list declines as well.
    ClickRadio(*page, CLicenseDialog::kAccept);
    // Makes sure that the two licences were accepted before the set shrinks. Otherwise the refusal
    // found at the end might only be the one left over from the previous step.
    ASSERT_TRUE(FrameEnabled(CTopDialog::kNextId));
    Click(CTopDialog::kBackId);
    Plan({{L"Tools", 2, 3}});
    Click(CTopDialog::kNextId);
    ASSERT_EQ(Frame().GetCurrentState(), 11);
    // The list is again the one accepted at the start of the test, but that old acceptance does
    // not return: only the set shown at the last visit counts.
    EXPECT_EQ(Keys(*page), std::vector<std::wstring>{L"TOOLLIC"});
    EXPECT_EQ(page->TabControl(), nullptr);
    EXPECT_TRUE(Checked(*page, CLicenseDialog::kDecline));
    EXPECT_FALSE(FrameEnabled(CTopDialog::kNextId));
}

}  // namespace
