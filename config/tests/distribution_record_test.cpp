// The distribution record: reboot mode, media prompts and volume labels, the post-processor, the id file, the
// operating-system limits and their refusal text, merged properties and folders.
#include "app/InstallerErrors.h"
#include "config/DistributionInfo.h"
#include "config_fixture.h"

namespace {

// Problems come back as one string, numbered from 1 with a line end after each, so an empty string
// means the load raised none, and comparing the whole string also fixes their order.
class DistributionRecord : public ConfigFixture {
protected:
    // Phase 3 over kMinimalIni with more sections; answers the printed problems.
    std::wstring Load(const std::string& extra, bool withPostProcessor = true)
    {
        WriteCustomDll();
        // The load checks that the file named by UpgradeManagerPostProcessor exists, so leaving it
        // out adds a problem to the list.
        if (withPostProcessor)
            WriteFile(L"post.exe", "x");
        // The extra text follows the minimal ini and may open a section again: a second
        // [Distribution] adds its keys to the first.
        WriteIni(std::string(kMinimalIni) + extra);
        Phase1();
        return ProblemsOf([&] { config_->LoadLanguageResource(); });
    }
    // Dereferences without a check, so call it only after a load has created the record.
    const CConfigInfo::DistributionInfo& Record() { return *config_->GetDistributionInfo(); }
};

TEST_F(DistributionRecord, IdentityAndDefaults)
{
    EXPECT_EQ(Load(""), L"");
    EXPECT_EQ(Record().GetTitle(), L"Suite");
    EXPECT_EQ(Record().GetGuid(), L"{11111111-2222-3333-4444-555555555555}");
    // Four 16-bit fields with the first number on top: 1, 2, 3 and 4 give 0x0001000200030004, so
    // versions compare as plain integers.
    EXPECT_EQ(Record().GetVersion(), 0x0001000200030004ull);
    EXPECT_EQ(Record().GetIdFile(), L"qvdist.id");
    EXPECT_EQ(Record().GetInstallLevel(), 10);
    EXPECT_EQ(Record().GetRebootMode(), 0);
    EXPECT_EQ(Record().GetUpgradePostProcessor(), L"C:\\dist\\post.exe");
    // The stored minimum stays at zeros; GetOSVersionLimits is what raises it to 5,1,2600,0,0.
    EXPECT_EQ(Record().GetVersionNTMin(), L"0,0,0,0,0");
    EXPECT_EQ(Record().GetVersion9XMin(), L"0,0,0");
    EXPECT_EQ(Record().GetVersionNTMax(), L"");
    std::wstring prompt;
    Record().GetDiskPrompt(2, prompt);
    EXPECT_EQ(prompt, L"Please insert the media labeled Suite Media 2.");
    std::wstring path;
    Record().GetIdFileFullPath(path);
    EXPECT_EQ(path, L"C:\\dist\\qvdist.id");
}

TEST_F(DistributionRecord, AnUnreadableVersionIsNoProblem)
{
    WriteCustomDll();
    WriteFile(L"post.exe", "x");
    // A Version key that is present avoids the missing-key problem even when its text can't be
    // read; the version is then 0.
    WriteIni("[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n[Distribution]\nTitle=1000\nGUID=g\n"
             "Version=not a version\n[Utilities]\nUpgradeManagerPostProcessor=post.exe\n");
    Phase1();
    EXPECT_EQ(ProblemsOf([&] { config_->LoadLanguageResource(); }), L"");
    EXPECT_EQ(Record().GetVersion(), 0u);
}

TEST_F(DistributionRecord, RebootModes)
{
    struct Case {
        const char* value;
        int mode;
        const wchar_t* problems;
    };
    // An unknown word is reported and leaves mode 0, the same as Normal, so the mode alone doesn't
    // tell the two apart.
    const Case cases[] = {
        {"Normal", 0, L""},
        {"suppress", 1, L""},
        {"force", 2, L""},
        {"Never", 0, L"1. Bad Key: [Settings] Reboot = Never\r\n"},
    };
    for (const auto& c : cases) {
        StartApp(L"");
        EXPECT_EQ(Load(std::string("[Settings]\nReboot=") + c.value + "\nIsBeta=2\n"), c.problems) << c.value;
        EXPECT_EQ(Record().GetRebootMode(), c.mode) << c.value;
        EXPECT_TRUE(Record().IsBeta());
        EXPECT_FALSE(Record().IsOEM());
        config_->FreeResourceModules();
    }
}

TEST_F(DistributionRecord, DiskPromptsFillTheirLabelsTitleAndNumber)
{
    // Prompt and Default are keys of their own in [Disk Labels] and the rest must be positive
    // numbers, so 0 and Label are refused. [Volume Labels] has no Prompt, which makes the same key
    // a problem there. 02 is read as volume 2.
    EXPECT_EQ(Load("[Disk Labels]\n1=Disk One\n02=Disk Two\n3=1001\nPrompt=Insert [DiskLabel]\n0=zero\nLabel=x\n"
                   "Default=[Title] Media [DiskNumber]\n[Volume Labels]\n1=SUITE_CD1\nPrompt=no\n"),
              L"1. Bad Key: [Disk Labels] 0\r\n2. Bad Key: [Disk Labels] Label\r\n"
              L"3. Bad Key: [Volume Labels] Prompt\r\n");
    struct Case {
        int volume;
        const wchar_t* prompt;
    };
    // Volume 3 has the label 1001, a string of the custom DLL that reads "Disk One". Volume 4 has
    // no label, so Default is filled in first, giving "Suite Media 4", and that replaces
    // [DiskLabel] in Prompt.
    const Case cases[] = {
        {1, L"Insert Disk One"}, {2, L"Insert Disk Two"}, {3, L"Insert Disk One"}, {4, L"Insert Suite Media 4"},
    };
    for (const auto& c : cases) {
        std::wstring prompt;
        Record().GetDiskPrompt(c.volume, prompt);
        EXPECT_EQ(prompt, c.prompt) << c.volume;
    }
    std::wstring label;
    EXPECT_TRUE(Record().GetVolumeLabel(1, label));
    EXPECT_EQ(label, L"SUITE_CD1");
    EXPECT_FALSE(Record().GetVolumeLabel(2, label));
}

TEST_F(DistributionRecord, AMissingLabelStringEndsThePhase)
{
    WriteCustomDll();
    WriteFile(L"post.exe", "x");
    // A label made of digits is a string id. No string 1234 exists, and that is thrown at once
    // instead of joining the list of problems.
    WriteIni(std::string(kMinimalIni) + "[Disk Labels]\n1=1234\n");
    Phase1();
    EXPECT_THROW(config_->LoadLanguageResource(), ResourceNotFound);
}

TEST_F(DistributionRecord, PostProcessorProblems)
{
    EXPECT_EQ(Load("", false),
              L"1. Specified file not found: [Utilities] UpgradeManagerPostProcessor = post.exe\r\n");
    // The custom.dll written by the first Load still lies in the folder, so only the ini has to be
    // replaced.
    StartApp(L"");
    WriteIni("[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n[Distribution]\nTitle=1000\nGUID=g\nVersion=1\n");
    Phase1();
    EXPECT_EQ(ProblemsOf([&] { config_->LoadLanguageResource(); }),
              L"1. Missing Key: [Utilities] UpgradeManagerPostProcessor\r\n");
}

TEST_F(DistributionRecord, MergedPropertiesFoldersAndIdFileFolder)
{
    EXPECT_EQ(Load("[MergedProperties]\nALLUSERS=1\nARPNOREPAIR=yes\n[Deduping]\nCommonProductsDir=C:\\Common\n"
                   "[MSIEngineDetection]\nMSIEngine45RootPath=engine\n[Distribution]\nIDPath=sub\\disk.id\n"
                   "[InstallLevels]\nDefault=abc\n"),
              L"");
    EXPECT_EQ(Record().GetMergedProperties(),
              (std::map<std::wstring, std::wstring>{{L"ALLUSERS", L"1"}, {L"ARPNOREPAIR", L"yes"}}));
    // Searching backwards from position 0 is a prefix test, which leaves open whether the folder
    // ends in a backslash. The absolute path is kept, while the relative engine path goes under
    // C:\dist.
    EXPECT_EQ(std::wstring(Record().GetCommonProductsDir().GetString()).rfind(L"C:\\Common", 0), 0u);
    EXPECT_EQ(std::wstring(Record().GetEngineRootPath().GetString()).rfind(L"C:\\dist\\engine", 0), 0u);
    // A Default that is no number reads as 0 and doesn't fall back to the 10 seen with the minimal
    // ini alone.
    EXPECT_EQ(Record().GetInstallLevel(), 0);
    std::wstring folder;
    Record().GetIdFileFolder(folder);
    EXPECT_EQ(folder, L"C:\\dist\\sub\\");
    Record().GetIdFileFolder(folder, L"D:\\media");
    EXPECT_EQ(folder, L"D:\\media\\sub\\");
}

TEST_F(DistributionRecord, OperatingSystemLimits)
{
    struct Case {
        std::string os;
        const wchar_t* ntMinimum;
        const wchar_t* ntMaximum;
    };
    // The lower limit never drops below 5,1,2600 in these rows: 5,0,2195,4,0 is raised to it and
    // 6,1,7601,1,0 is kept. An [OS] section that names only Version9XMax gives service pack 3 as
    // well. The maximum is passed on as written.
    const Case cases[] = {
        {"", L"5,1,2600,0,0", L""},
        {"[OS]\nVersionNTMin=5,0,2195,4,0\n", L"5,1,2600,0,0", L""},
        {"[OS]\nVersionNTMin=6,1,7601,1,0\nVersionNTMax=6,3\n", L"6,1,7601,1,0", L"6,3"},
        {"[OS]\nVersionNTMin=5,1,2600,0,0\n", L"5,1,2600,0,0", L""},
        {"[OS]\nVersion9XMax=4,90\n", L"5,1,2600,3,0", L""},
    };
    for (const auto& c : cases) {
        StartApp(L"");
        EXPECT_EQ(Load(c.os), L"");
        std::wstring minimum, maximum;
        Record().GetOSVersionLimits(true, minimum, maximum);
        EXPECT_EQ(minimum, c.ntMinimum) << c.os;
        EXPECT_EQ(maximum, c.ntMaximum) << c.os;
        Record().GetOSVersionLimits(false, minimum, maximum);
        EXPECT_EQ(minimum, L"-1");
        config_->FreeResourceModules();
    }
}

TEST_F(DistributionRecord, TheRefusalTextComesFromTheCustomDllOrNamesTheMinimumSystem)
{
    EXPECT_EQ(Load("[OS]\nOSErrorMessage=1001\n"), L"");
    EXPECT_EQ(Record().GetOSErrorMessage(), L"Disk One");
    config_->FreeResourceModules();
    StartApp(L"");
    // The text is built from the limit: 6,1 gives Windows 7 and the fourth number, 1, gives
    // Service Pack 1.
    EXPECT_EQ(Load("[OS]\nVersionNTMin=6,1,7601,1,0\n"), L"");
    EXPECT_EQ(Record().GetOSErrorMessage(), L"This installation requires Windows 7 Service Pack 1 or later.");
    config_->FreeResourceModules();
    StartApp(L"");
    // With a maximum set, "or later" would be untrue, so the general text is used instead.
    EXPECT_EQ(Load("[OS]\nVersionNTMin=6,1,7601,1,0\nVersionNTMax=6,1\n"), L"");
    EXPECT_EQ(Record().GetOSErrorMessage(),
              L"This computer does not meet the minimum/maximum operating system requirements for this product.  "
              L"Consult the documentation for operating system requirements.");
}

}  // namespace
