// The load of a distribution built at test time: the distribution record, volumes, progress, abort from another
// thread, the missing common-products folder, the costing source, the user interface and the cost log.
#include "config/DistributionInfo.h"
#include "config/PartInfo.h"
#include "config/PatchInfo.h"
#include "distribution_test_fixture.h"
#include "engine/Part.h"
#include "engine/Patch.h"
#include "msi/QVDistributionInfo.h"
#include "platform/installer/msi_service_api.h"
#include "platform/installer/session_object.h"

#include <thread>

namespace {

using namespace distribution_tests;

// Looks at one load from three sides: the record, the engine's own patch object and the volume
// list. The ASSERT checks stand before pointers that are dereferenced and counts that later lines
// index by, so a failed load ends the test instead of crashing it.
TEST_F(DistributionLoad, FillsTheDistributionRecordAndAnEntryForEveryPartAndPatch)
{
    Configure();
    Load();
    const QVDistributionInfo* record = distribution_->GetDistributionRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->GetDistributionGUID(), L"{D0000000-0000-0000-0000-000000000001}");
    EXPECT_STREQ(record->GetDistPackageGUID(), L"{D0000000-0000-0000-0000-000000000002}");
    EXPECT_STREQ(record->GetDistributionLanguage(), L"1033,1031");
    EXPECT_STREQ(record->GetDistributionVersion(), L"2.5.0.17");
    EXPECT_STREQ(record->GetTitle(), L"Kovo Suite");
    // Volumes are addressed by their number, which starts at 1, while parts and patches are
    // indexed from 0.
    ASSERT_NE(record->GetVolumeRoot(1), nullptr);
    EXPECT_STREQ(record->GetVolumeRoot(1), L"C:\\dist\\");
    EXPECT_EQ(distribution_->GetCurrentRootPath(), L"C:\\dist\\");

    // Every part record has its entry, whether or not the part could be read.
    ASSERT_EQ(record->GetPartCount(), 3);
    // The volumes run 1, 2, 1, so the entries are expected in this order and not grouped by
    // volume.
    const std::pair<const wchar_t*, int> parts[] = {{L"parta.cab", 1}, {L"partb.msi", 2}, {L"partc.msi", 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(record->GetPart(i)->GetPartRelativePath(), parts[i].first);
        EXPECT_EQ(record->GetPart(i)->GetVolume(), parts[i].second);
        EXPECT_EQ(record->GetPart(i)->GetPartOfVisibleProduct(), 0);
    }
    ASSERT_EQ(record->GetPatchCount(), 1);
    const QVPatchInfo* patch = record->GetPatch(0);
    EXPECT_STREQ(patch->GetKey(), L"Fix1");
    EXPECT_STREQ(patch->GetProductId(), L"A");
    EXPECT_STREQ(patch->GetProductCode(), L"{D0000000-0000-0000-0000-0000000000A1}");
    EXPECT_STREQ(patch->GetPatchVersion(), L"1.0.1.0");
    EXPECT_STREQ(patch->GetPatchCode(), L"{D0000000-0000-0000-0000-0000000000E1}");
    EXPECT_STREQ(patch->GetType(), L"minor");
    EXPECT_STREQ(patch->GetPatchRelativePath(), L"patches\\fix1.msp");
    EXPECT_EQ(patch->GetTargets(), std::vector<std::wstring>{L"{D0000000-0000-0000-0000-0000000000A1}"});
    EXPECT_EQ(patch->GetVolume(), 1);

    ASSERT_EQ(distribution_->GetPatchCount(), 1u);
    const CPatch* read = distribution_->GetPatch(0);
    EXPECT_EQ(read->productName, L"Part A Fix 1");
    // The record keeps the patch type as the text "minor"; the engine's patch object holds it as
    // the number 1.
    EXPECT_EQ(read->type, 1);
    EXPECT_TRUE(read->isPatchPackage);
    ASSERT_TRUE(read->memberProductCodes);
    EXPECT_EQ(*read->memberProductCodes, std::vector<std::wstring>{L"{D0000000-0000-0000-0000-0000000000A1}"});
    // Compares addresses: the lookup by product id and product code must hand back the very object
    // that GetPatch(0) returned.
    EXPECT_EQ(distribution_->FindPatch(L"A", L"{D0000000-0000-0000-0000-0000000000A1}"), read);

    // Parts on volumes 1 and 2: two volumes, labelled from [Volume Labels].
    ASSERT_EQ(distribution_->GetVolumes().size(), 2u);
    EXPECT_EQ(distribution_->GetVolumes()[0].number, 1u);
    EXPECT_EQ(distribution_->GetVolumes()[0].label, L"SUITE_CD1");
    EXPECT_EQ(distribution_->GetVolumes()[1].number, 2u);
    EXPECT_EQ(distribution_->GetVolumes()[1].label, L"SUITE_CD2");
}

TEST_F(DistributionLoad, DistributionLanguageIsTheChosenLanguageOrTheWholeList)
{
    // Without /lang the record carries the whole list; with /lang 1031 it carries just that one
    // language.
    const struct {
        const wchar_t* arguments;
        const wchar_t* expected;
    } cases[] = {
        {L"", L"1033,1031"},
        {L"/lang 1031", L"1031"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.arguments));
        StartApp(c.arguments);
        Configure();
        Load();
        EXPECT_STREQ(distribution_->GetDistributionRecord()->GetDistributionLanguage(), c.expected);
        // Each round releases its distribution before freeing the resource modules of the
        // configuration it was loaded from. The next round then starts again from StartApp,
        // because the command line has to be in place before the load reads it.
        distribution_.reset();
        config_->FreeResourceModules();
    }
}

TEST_F(DistributionLoad, ExePathIsRelativeToTheVolumeRootWhenTheProgramLiesBelowIt)
{
    // One zeroed element more than the length passed below, so the text stays terminated even if
    // the path fills the whole length.
    wchar_t program[MAX_PATH + 1] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    const std::wstring programPath = program;
    const std::wstring folder = programPath.substr(0, programPath.rfind(L'\\') + 1);
    const std::wstring name = programPath.substr(folder.size());
    std::wstring upper = folder;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    // The folder of the ID path decides the volume root. A bare qvdist.id leaves the root away
    // from the test program, so the full path is expected. The other two rows move the root to the
    // program's own folder, so just the file name remains.
    const struct {
        std::wstring idPath;
        std::wstring expected;
    } cases[] = {
        {L"qvdist.id", programPath},         // the program lies outside the distribution
        {folder + L"qvdist.id", name},       // below the volume root
        {upper + L"qvdist.id", name},        // the root compared without regard to case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.idPath));
        StartApp(L"");
        // The edit is made on the ini text, so the changed ID path is already there when the load
        // works out the volume root.
        Configure([&](std::string& ini) { Replace(ini, "IDPath=qvdist.id", "IDPath=" + Narrow(c.idPath)); });
        Load();
        EXPECT_EQ(distribution_->GetDistributionRecord()->GetExePath(), c.expected);
        distribution_.reset();
        config_->FreeResourceModules();
    }
}

// The highest volume number in use decides how many volumes there are, not the number of volumes
// that hold a part. Here the single part says Volume=3, so volumes 1 and 2 are made as well, and
// each of them needs a label even though no part lies on it.
TEST_F(DistributionLoad, OnePartOnVolumeThreeMakesThreeVolumesThatEachNeedALabel)
{
    ConfigureSmall("[Volume Labels]\n1=ONE\n2=TWO\n3=THREE\n[Parts]\nA=1\n[A]\nPath=merged.msi\nVolume=3\n");
    Load();
    ASSERT_EQ(distribution_->GetVolumes().size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(distribution_->GetVolumes()[i].number, i + 1);
        // The volumes share the configuration's one distribution info; the check compares the
        // pointers.
        EXPECT_EQ(distribution_->GetVolumes()[i].info, config_->GetDistributionInfo());
    }
    EXPECT_EQ(distribution_->GetVolumes()[2].label, L"THREE");

    // Without a label for volume 2 anywhere, the load ends there.
    config_->FreeResourceModules();
    StartApp(L"");
    ConfigureSmall("[Volume Labels]\n1=ONE\n3=THREE\n[Parts]\nA=1\n[A]\nPath=merged.msi\nVolume=3\n");
    try {
        // FAIL is reached only if the call returns normally. The error's arguments count from 1:
        // first the name of the value, then the value that was refused.
        distribution_->PopulateFromIniInfo(*config_, nullptr, nullptr);
        FAIL() << "no error for volume 2";
    } catch (const ValueOutOfRange& error) {
        EXPECT_EQ(error.GetArgument<1>().value, L"Volume Number");
        EXPECT_EQ(error.GetArgument<2>().value, 2);
    }
    // Volumes are added in rising order. Volume 1 had its label and stays in the list, volume 2
    // raised the error, and volume 3 was not reached although its label exists.
    EXPECT_EQ(distribution_->GetVolumes().size(), 1u);
}

TEST_F(DistributionLoad, TwelvePartsReportProgressAtTheStartAndForPartsZeroAndTen)
{
    // The ini text needs the complete [Parts] list before the first part section begins, hence two
    // loops. All twelve parts name the same package, since only their number matters here.
    std::string sections = "[Volume Labels]\n1=ONE\n[Parts]\n";
    for (int i = 0; i < 12; ++i)
        sections += "P" + std::to_string(i) + "=1\n";
    for (int i = 0; i < 12; ++i)
        sections += "[P" + std::to_string(i) + "]\nPath=merged.msi\n";
    ConfigureSmall(sections);
    // The callback captures nothing and gets its state through the context pointer. The
    // distribution is part of that state so that each call can look at how far the record has
    // grown.
    struct Progress {
        std::vector<int> kinds;
        std::vector<int> recordEntries;  // part entries of the record when the call came
        CDistribution* distribution;
    } progress{{}, {}, distribution_.get()};
    Load(
        [](void* context, int kind) {
            auto* seen = static_cast<Progress*>(context);
            seen->kinds.push_back(kind);
            const QVDistributionInfo* record = seen->distribution->GetDistributionRecord();
            // A count of -1 marks a call that came before the record existed, which a count of 0
            // could not tell apart from an empty record.
            seen->recordEntries.push_back(record ? record->GetPartCount() : -1);
        },
        &progress);
    EXPECT_EQ(progress.kinds, (std::vector<int>{1, 1, 1}));
    // The start call finds no record. A part's entry is added before its progress call, so part 0
    // reports with 1 entry and part 10 with 11. Part 11 makes no call, yet its entry is in the
    // final count of 12.
    EXPECT_EQ(progress.recordEntries, (std::vector<int>{-1, 1, 11}));
    EXPECT_EQ(distribution_->GetDistributionRecord()->GetPartCount(), 12);
}

TEST_F(DistributionLoad, AbortFromAnotherThreadEndsPartCreationAndKeepsWhatWasAdded)
{
    // Three parts are enough: the cancel comes at the first one, which leaves two that must not be
    // started.
    std::string sections = "[Volume Labels]\n1=ONE\n[Parts]\nA=1\nB=1\nC=1\n[A]\nPath=merged.msi\n[B]\nPath=merged.msi\n[C]\nPath=merged.msi\n";
    ConfigureSmall(sections);
    // The first part's progress call has the window thread cancel, and waits until it has.
    auto cancelFromWindowThread = [](void* context, int) {
        auto* distribution = static_cast<CDistribution*>(context);
        // The start call is skipped because there is no record yet; the call for the first part
        // finds exactly one entry. Joining the thread inside the callback means the abort is
        // signalled before the load goes on, so the result does not depend on thread timing.
        if (distribution->GetDistributionRecord() && distribution->GetDistributionRecord()->GetPartCount() == 1)
            std::thread([distribution] { distribution->SignalAbort(); }).join();
    };
    try {
        distribution_->PopulateFromIniInfo(*config_, cancelFromWindowThread, distribution_.get());
        FAIL() << "the load ran to its end";
    } catch (const OperationAborted& error) {
        EXPECT_EQ(error.GetArgument<1>().value, L"CDistribution::PopulateFromIniInfo");
        EXPECT_STREQ(error.GetDetails(), L"Initialization aborted.");
    }
    // The first part stays added; the others were never started.
    EXPECT_EQ(distribution_->GetDistributionRecord()->GetPartCount(), 1);
    // The record counts entries, the distribution counts the parts it created. The entry is
    // certain at this point, while the bound accepts either 0 or 1 created parts.
    EXPECT_LE(distribution_->GetPartCount(), 1u);
    EXPECT_TRUE(distribution_->IsAborted());
    // Asked a second time because a signal that resets itself would have been used up by the first
    // question.
    EXPECT_TRUE(distribution_->IsAborted()) << "the abort event stays set";
}

// The missing common-products folder: with a user interface a box says so; a silent run logs the box's text and
// goes on to the abort at once.
TEST_F(DistributionLoad, MissingCommonProductsFolderShowsItsBoxAndAbortsWithoutBlocking)
{
    const std::wstring text =
        L"The installer seems to be copied from a larger installer, and is missing the \"C:\\dist\\shared\\kovo\\\" "
        L"directory. For more information, look up info code deduping on the Quorvant information web page.";
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        StartApp(silent ? L"/q /log C:\\setup.log" : L"");
        if (silent)
            app_->OpenLog();
        std::vector<win32::MessageBoxRequest> boxes;
        // Records each request and answers with the default for its type, so the test never waits
        // for a user.
        win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& request) {
            boxes.push_back(request);
            return win32::DefaultMessageBoxAnswer(request.type);
        });
        // Points the setting at a folder that does not exist below the volume root, which is what
        // triggers the abort.
        Configure([](std::string& ini) { Replace(ini, "CommonProductsDir=common", "CommonProductsDir=shared\\kovo"); });
        try {
            distribution_->PopulateFromIniInfo(*config_, nullptr, nullptr);
            FAIL() << "no abort";
        } catch (const OperationAborted& error) {
            EXPECT_STREQ(error.GetDetails(), L"Initialization aborted.");
        }
        EXPECT_TRUE(distribution_->IsAborted());
        // The check for the folder comes before the record is made, so an abort here leaves none
        // behind.
        EXPECT_EQ(distribution_->GetDistributionRecord(), nullptr);
        // The handler refers to boxes, which lives only for this round, so it has to be removed
        // before the round ends.
        win32::SetMessageBoxHandler(nullptr);
        if (silent) {
            EXPECT_TRUE(boxes.empty());
            const std::string log = LogText();
            // Finds where the last line starts. The search begins three characters before the end
            // to step over the closing line break: in "a\r\nb\r\n", six characters long, it starts
            // at 3, finds the break at 1, and the last line begins at 3. With no earlier break the
            // whole log is the last line.
            const size_t last = log.rfind("\r\n", log.size() - 3);
            EXPECT_EQ(log.substr(last == std::string::npos ? 0 : last + 2),
                      "KovoInstaller: Error: Initialization aborted.: " + Narrow(text) + "\r\n")
                << "the box's text is the log's last line";
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].owner, nullptr);
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_EQ(boxes[0].caption, L"Initialization aborted.");
        EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONERROR);
    }
}

TEST_F(DistributionLoad, CostingSourceFollowsDoInstallValidateAndTheCostOption)
{
    // An explicit /cost option wins in both directions: kovo turns installer costing off even when
    // the property is 1, and msi turns it on even when the property is empty. Without the option
    // the property decides.
    const struct {
        const wchar_t* validate;
        const wchar_t* arguments;
        bool installerCosting;
    } cases[] = {
        {L"1", L"", true},   {L"1", L"/cost:kovo", false}, {L"1", L"/cost:msi", true},
        {L"", L"", false},   {L"", L"/cost:kovo", false},  {L"", L"/cost:msi", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(std::wstring(c.validate) + L" " + c.arguments));
        StartApp(c.arguments);
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n");
        // Has to be set before the load, which settles the costing source.
        distribution_->SetProperty(L"DOINSTALLVALIDATE", c.validate);
        Load();
        EXPECT_EQ(distribution_->IsUsingInstallerCosting(), c.installerCosting);
        distribution_.reset();
        config_->FreeResourceModules();
    }
}

TEST_F(DistributionLoad, TheInstallerShowsNothingAndLogsCostsOnlyWhenTheCostLogHasAFile)
{
    const struct {
        const wchar_t* arguments;
        bool installerLog;
    } cases[] = {
        {L"", false},
        {L"/costlog", false},  // no file to log to
        {L"/log C:\\setup.log", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.arguments));
        // Puts the installer into the opposite state first: no log file and the full user
        // interface. A level of NONE or an enabled log afterwards can then only come from this
        // round's load, not from the round before.
        MsiEnableLogW(0, nullptr, 0);
        MsiSetInternalUI(INSTALLUILEVEL_FULL, nullptr);
        StartApp(c.arguments);
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n");
        Load();
        EXPECT_EQ(msi_service::CurrentInternalUILevel(), INSTALLUILEVEL_NONE);
        EXPECT_EQ(msi_service::InstallerLogEnabled(), c.installerLog);
        distribution_.reset();
        config_->FreeResourceModules();
    }
    // The last row leaves installer logging on, and that setting belongs to the process, so it is
    // switched off for the tests that follow.
    MsiEnableLogW(0, nullptr, 0);
}

}  // namespace
