// Directory restrictions on a real merged package: the rule attributes, the exclusive-directory chain, the 32/64-bit
// folders, setting the target, and the load step that checks the system folders and requested paths.
#include "app/InstallerErrors.h"
#include "distribution_test_fixture.h"
#include "platform/win32/machine_settings.h"
#include "toolbox/WindowsVersion.h"

namespace {

using namespace distribution_tests;

// Asks whether a folder may become the target of a directory property, with the rules held in
// tables that the constants here put into a merged package. ConfigurePaths builds the package,
// runs costing so that directories have target paths, and then sets the properties the rules refer
// to. CheckDirectoryRestrictions can refuse because of a restriction row, an exclusive directory
// or a 32/64-bit mismatch, and Check folds its verdict and message into one string.
// SystemFolderStep uses the same package for the load step, which reports by a box and the abort
// flag instead of an exception.
const char* const kRestrictionTable =
    "Directory_\tAttributes\tParameter\tCondition\tText\n"
    "s72\ti2\tS255\tS255\tS255\n"
    "QVDirectoryRestriction\tDirectory_\tAttributes\tParameter\n"
    "DIR0\t0\t[ProgramFilesFolder]\t\tno0\n"
    "DIR1\t1\t[ProgramFilesFolder]\t\tno1\n"
    "DIR2\t2\t[ProgramFilesFolder]\t\tno2\n"
    "DIR3\t3\t[ProgramFilesFolder]\t\tno3\n"
    "DIR4\t4\t[ProgramFilesFolder]\t\tno4\n"
    "DIR5\t5\t[ProgramFilesFolder]\t\tno5\n"
    "DIR6\t6\t[ProgramFilesFolder]\t\tno6\n"
    "DIR7\t7\t[ProgramFilesFolder]\t\tno7\n"
    "GATED\t1\t[ProgramFilesFolder]\tGATE=\"on\"\tgated\n"
    "BROKEN\t1\t[ProgramFilesFolder]\t((\tbroken\n";

// The last column names the directory whose folder must not be chosen, and that directory's own
// row may name another. LOOPDIR and ProgramFilesFolder name each other, SELFDIR names itself, and
// LOSTDIR names a directory that does not exist.
const char* const kPathsDirTable =
    "Property_\tDirectory_\tDefaultDir\tAttributes\tDescription\tCondition\tValueExclusive\n"
    "s72\tS72\tS255\tI2\tS255\tS255\tS72\n"
    "QVPathsDir\tProperty_\n"
    "LINKDIR\t\t\t\t\t\tINSTALLDIR\n"
    "LOOPDIR\t\t\t\t\t\tProgramFilesFolder\n"
    "ProgramFilesFolder\t\t\t\t\t\tLOOPDIR\n"
    "SELFDIR\t\t\t\t\t\tSELFDIR\n"
    "LOSTDIR\t\t\t\t\t\tNOSUCHDIR\n"
    "REQUIRED\t\t\t\t\t\t\n";

// Attribute 2 marks a directory for 64-bit files and 1 for 32-bit files; 0 sets no bitness.
const char* const kPathsDefinitionTable =
    "Property\tAttributes\n"
    "s72\tI2\n"
    "QVPathsDefinition\tProperty\n"
    "DIR64\t2\n"
    "DIR32\t1\n"
    "REQUIRED\t0\n";

// Makes REQUIRED a path that must have a value when the load step runs.
const char* const kPathsRequestedTable = "Property_\ns72\nQVPathsRequested\tProperty_\nREQUIRED\n";

class DistributionPaths : public DistributionLoad {
protected:
    void ConfigurePaths()
    {
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n",
                       {{"QVDirectoryRestriction", kRestrictionTable},
                        {"QVPathsDir", kPathsDirTable},
                        {"QVPathsDefinition", kPathsDefinitionTable},
                        {"QVPathsRequested", kPathsRequestedTable}});
        // An ASSERT that fails inside ConfigureSmall returns from that helper alone, so this check
        // stops the setup before a missing session is used.
        ASSERT_FALSE(HasFailure());
        session_ = distribution_->GetSession();
        // Windows Installer needs these three actions in this order, and target paths cannot be
        // read or set before CostFinalize has run.
        for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"})
            session_->DoAction(action);
        // Set after costing, so the rules expand to this fixed folder whatever costing worked out.
        session_->SetProperty(L"ProgramFilesFolder", L"C:\\Program Files\\");
    }

    // "ok" or the message of the refusal.
    std::wstring Check(const wchar_t* directory, const wchar_t* candidate, bool setTarget = false)
    {
        std::wstring message;
        // The message is passed on for a refusal alone; an accepted candidate gives "ok" whatever
        // the string holds.
        return distribution_->CheckDirectoryRestrictions(directory, candidate, message, setTarget) ? L"ok" : message;
    }

    void SetWow64(bool wow64)
    {
        auto settings = win32::MachineSettings::Current();
        // Windows is 64-bit for both values of the argument, which chooses just whether the
        // process is a 32-bit one.
        settings.is64BitOs = true;
        settings.process32Bit = wow64;
        settings.Save();
        KovoToolbox::ForgetWindowsVersion();
    }

    void TearDown() override
    {
        // The session is let go before the base TearDown takes down the distribution and package
        // it came from.
        session_ = MsiSmartPtr<MsiSession>();
        // Keeps the version learned under this test's settings from reaching the next test.
        KovoToolbox::ForgetWindowsVersion();
        DistributionLoad::TearDown();
    }

    MsiSmartPtr<MsiSession> session_;
};

TEST_F(DistributionPaths, RuleAttributesDecideWhereTheCandidateMayLie)
{
    ConfigurePaths();
    // Candidates: the folder itself (in other case, without the backslash), below it, elsewhere, above it.
    const wchar_t* const candidates[] = {L"c:\\program files", L"C:\\Program Files\\Kovo", L"C:\\Other", L"C:\\"};
    struct Case {
        const wchar_t* directory;
        const wchar_t* answers[4];
    };
    const Case cases[] = {
        {L"DIR0", {L"no0", L"ok", L"ok", L"ok"}},    {L"DIR1", {L"no1", L"no1", L"ok", L"ok"}},
        {L"DIR2", {L"ok", L"no2", L"no2", L"no2"}},  {L"DIR3", {L"ok", L"ok", L"no3", L"no3"}},
        {L"DIR4", {L"no4", L"ok", L"ok", L"ok"}},    {L"DIR5", {L"no5", L"ok", L"ok", L"no5"}},
        {L"DIR6", {L"ok", L"no6", L"no6", L"no6"}},  {L"DIR7", {L"ok", L"no7", L"no7", L"ok"}},
        {L"NORULE", {L"ok", L"ok", L"ok", L"ok"}},
    };
    for (const Case& c : cases)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Check(c.directory, candidates[i]), c.answers[i])
                << Narrow(c.directory) << " " << Narrow(candidates[i]);
}

TEST_F(DistributionPaths, RuleConditionsGateTheRuleAndABrokenOneIsRaised)
{
    ConfigurePaths();
    // GATE has no value yet, so the condition is false and the row is passed over, although its
    // rule would refuse this folder.
    EXPECT_EQ(Check(L"GATED", L"C:\\Program Files\\Kovo"), L"ok");
    session_->SetProperty(L"GATE", L"on");
    EXPECT_EQ(Check(L"GATED", L"C:\\Program Files\\Kovo"), L"gated");
    std::wstring message;
    // The rule would accept C:\Other, so the error can come from the condition alone: a condition
    // that cannot be read is raised, not taken as false.
    EXPECT_THROW(distribution_->CheckDirectoryRestrictions(L"BROKEN", L"C:\\Other", message, false), BadCondition);
}

TEST_F(DistributionPaths, ExclusiveChainRefusesOnlyAFolderItNamesACycleOrAnUnreadableLinkEndsIt)
{
    ConfigurePaths();
    // The folders are read from the session, so the cases hold for whatever paths costing gave
    // these directories.
    std::wstring installDir, programFiles;
    ASSERT_TRUE(distribution_->GetTargetPath(L"INSTALLDIR", installDir));
    ASSERT_TRUE(distribution_->GetTargetPath(L"ProgramFilesFolder", programFiles));
    auto taken = [](const std::wstring& folder) {
        return L"An incompatible product is installed in directory \"" + folder + L"\".  Choose a different directory.";
    };
    // From LOOPDIR the chain goes to ProgramFilesFolder and back to LOOPDIR. It has to stop at a
    // directory it has already visited, or the check would not return, but the folders met on the
    // way still count.
    const struct {
        const wchar_t* directory;
        std::wstring candidate;
        std::wstring expected;
    } cases[] = {
        {L"LINKDIR", installDir, taken(installDir)},
        {L"LINKDIR", L"C:\\Elsewhere", L"ok"},
        {L"SELFDIR", L"C:\\Elsewhere", L"ok"},            // exclusive of itself
        {L"LOOPDIR", L"C:\\Elsewhere", L"ok"},            // the circle ends the chain
        {L"LOOPDIR", programFiles, taken(programFiles)},  // a folder inside the circle still refuses
        {L"LOSTDIR", L"C:\\Elsewhere", L"ok"},            // an unreadable link is passed over
    };
    for (const auto& c : cases)
        EXPECT_EQ(Check(c.directory, c.candidate.c_str()), c.expected) << c.directory << L" " << c.candidate;
}

TEST_F(DistributionPaths, BitnessOfTheDefinitionKeepsFilesOutOfTheOtherFoldersOnlyOn64BitWindows)
{
    ConfigurePaths();
    // Gives the three 32-bit folders and the three 64-bit folders different places, replacing the
    // ProgramFilesFolder value from ConfigurePaths.
    session_->SetProperty(L"CommonFilesFolder", L"C:\\Program Files (x86)\\Common Files\\");
    session_->SetProperty(L"ProgramFilesFolder", L"C:\\Program Files (x86)\\");
    session_->SetProperty(L"SystemFolder", L"C:\\Windows\\SysWOW64\\");
    session_->SetProperty(L"CommonFiles64Folder", L"C:\\Program Files\\Common Files\\");
    session_->SetProperty(L"ProgramFiles64Folder", L"C:\\Program Files\\");
    session_->SetProperty(L"System64Folder", L"C:\\Windows\\System32\\");

    SetWow64(false);
    // In a 64-bit process the bitness check does not apply, so the folder refused below is
    // accepted here.
    EXPECT_EQ(Check(L"DIR64", L"C:\\Program Files (x86)\\Kovo"), L"ok");
    SetWow64(true);
    // The folder is matched without regard to case, while the message quotes the candidate as it
    // was given.
    EXPECT_EQ(Check(L"DIR64", L"c:\\program files (x86)\\Kovo"),
              L"\"c:\\program files (x86)\\Kovo\" is a 32-bit directory. You cannot install 64-bit files there.");
    EXPECT_EQ(Check(L"DIR64", L"C:\\Program Files\\Kovo"), L"ok");
    EXPECT_EQ(Check(L"DIR32", L"C:\\Windows\\System32\\Kovo"),
              L"\"C:\\Windows\\System32\\Kovo\" is a 64-bit directory. You cannot install 32-bit files there.");
    EXPECT_EQ(Check(L"DIR32", L"C:\\Program Files (x86)\\Kovo"), L"ok");
    // A directory without a definition row has no bitness, so even System32 is accepted.
    EXPECT_EQ(Check(L"NODEF", L"C:\\Windows\\System32\\Kovo"), L"ok");
    EXPECT_EQ(distribution_->GetPathsDefinitionAttributes(L"DIR64"), 2u);
    EXPECT_EQ(distribution_->GetPathsDefinitionAttributes(L"DIR32"), 1u);
    // A name without a row gives 0, and the apostrophe in it must not break the query.
    EXPECT_EQ(distribution_->GetPathsDefinitionAttributes(L"It's"), 0u);
}

TEST_F(DistributionPaths, AnAcceptedCandidateBecomesTheTargetOnlyWhenAsked)
{
    ConfigurePaths();
    EXPECT_EQ(Check(L"INSTALLDIR", L"C:\\Chosen\\Place", false), L"ok");
    std::wstring target;
    ASSERT_TRUE(distribution_->GetTargetPath(L"INSTALLDIR", target));
    // Compared with a closing backslash, the form in which Windows Installer returns directory
    // paths, as the last check shows.
    EXPECT_NE(target, L"C:\\Chosen\\Place\\");
    EXPECT_EQ(Check(L"INSTALLDIR", L"C:\\Chosen\\Place", true), L"ok");
    ASSERT_TRUE(distribution_->GetTargetPath(L"INSTALLDIR", target));
    EXPECT_EQ(target, L"C:\\Chosen\\Place\\");
}

class SystemFolderStep : public DistributionPaths {
protected:
    // Runs the step; the one box it showed, or an empty text.
    std::wstring RunStep()
    {
        std::vector<win32::MessageBoxRequest> boxes;
        win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& request) {
            boxes.push_back(request);
            return win32::DefaultMessageBoxAnswer(request.type);
        });
        distribution_->ValidateQVPathDirAndSysFolderProps();
        // The handler refers to the local list of boxes, so it is removed before this method
        // returns and the list goes away.
        win32::SetMessageBoxHandler(nullptr);
        if (boxes.empty())
            return L"";
        // EXPECT is used because ASSERT returns without a value and cannot stand in a method that
        // returns a string.
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].owner, nullptr);
        EXPECT_EQ(boxes[0].caption, L"Error");
        EXPECT_EQ(boxes[0].type, MB_OK);
        return boxes[0].text;
    }
};

TEST_F(SystemFolderStep, PassesWithEveryFolderPresentAndEveryRequestedPathSet)
{
    ConfigurePaths();
    // Without this value the step would report REQUIRED as undefined.
    session_->SetProperty(L"REQUIRED", L"C:\\Data\\");
    EXPECT_EQ(RunStep(), L"");
    EXPECT_FALSE(distribution_->IsAborted());
}

TEST_F(SystemFolderStep, EachFailureShowsItsTextAndAbortsTheLoadWithoutRaising)
{
    struct Case {
        const wchar_t* property;
        const wchar_t* value;
        std::wstring text;
    };
    // An empty value tests an undefined property, and drive Q: a folder that is not available.
    // PersonalFolder is shown to the user as "My Documents", ProgramFilesFolder under its property
    // name.
    const Case cases[] = {
        {L"TARGETDIR", L"", L"TARGETDIR is undefined, the Directory table seems malformed. Aborting..."},
        {L"PersonalFolder", L"Q:\\Docs\\",
         L"Error: This installer needs access to \"My Documents\". However, this location \"Q:\\Docs\\\" is not "
         L"available. Ensure that this directory exists and is available and run the installer again.\r\n"},
        {L"ProgramFilesFolder", L"Q:\\Programs\\",
         L"Error: This installer needs access to \"ProgramFilesFolder\". However, this location \"Q:\\Programs\\\" is "
         L"not available. Ensure that this directory exists and is available and run the installer again.\r\n"},
        {L"REQUIRED", L"", L"Fatal Error!! Required QVPathsDir property REQUIRED is undefined.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.property));
        // The abort flag and the changed property would carry over, so each case rebuilds the
        // fixture. The framework's own TearDown then pairs with the last SetUp.
        TearDown();
        SetUp();
        ConfigurePaths();
        // Set first so that the case's own property is the single thing wrong; the REQUIRED case
        // empties it again on the next line.
        session_->SetProperty(L"REQUIRED", L"C:\\Data\\");
        session_->SetProperty(c.property, c.value);
        EXPECT_EQ(RunStep(), c.text);
        // RunStep returned normally, so the flag is how the rest of the load learns that it must
        // stop.
        EXPECT_TRUE(distribution_->IsAborted());
    }
}

}  // namespace
