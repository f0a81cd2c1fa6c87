// Part, baseline-provider and patch records: their readers, and the packages they open (sessions that hand
// their properties to the merged session, packed packages, language transforms, the 64-bit conversion).
#include "app/InstallerErrors.h"
#include "config/DistributionInfo.h"
#include "config/PartInfo.h"
#include "config/PatchInfo.h"
#include "config_fixture.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_defs.h"
#include "platform/installer/msi_service_api.h"
#include "platform/installer/product_store.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/machine_settings.h"

namespace {

class PartRecords : public ConfigFixture {
protected:
    // Phases 1 to 4 over kMinimalIni with these sections, then phase 6; answers the printed problems.
    std::wstring Populate(const std::string& sections)
    {
        WriteCustomDll();
        WriteFile(L"post.exe", "x");
        // A package that a test has already put there with PutPackage is kept. Other tests need
        // only a file of that name, so a single byte will do.
        if (!std::filesystem::exists(Host(L"C:\\dist\\merged.msi")))
            WriteFile(L"merged.msi", "x");
        WriteIni(std::string(kMinimalIni) + sections);
        EarlyPhases();
        // EarlyPhases has to come first because Populate works on the configuration it leaves in
        // config_. The answer is the printed list, empty when nothing was wrong.
        return ProblemsOf([&] { config_->Populate(); });
    }

    // A wixl package with these properties, built once per program and copied into the distribution.
    void PutPackage(const std::wstring& name, const std::map<std::string, std::string>& properties,
                    const std::string& productCode = "{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1001}")
    {
        // The key holds the product code and the properties. The map is sorted, so the same set of
        // properties gives the same key in whatever order a test writes it.
        std::string key = productCode;
        for (const auto& [property, value] : properties)
            key += property + "=" + value + ";";
        // Both are static, so a package is built once and shared by the tests of one process. The
        // folder must live as long as the paths that point into it.
        static std::map<std::string, std::filesystem::path> built;
        static std::unique_ptr<kovo_testing::ScratchFolder> cache;
        if (!built.count(key)) {
            // The machine root is saved before the cache folder is created and set again
            // afterwards, so that the running test keeps its own root. The value is copied into a
            // string because the pointer from getenv may not survive a change to the environment.
            const char* root = std::getenv("SETUP_MACHINE_ROOT");
            const std::string saved = root ? root : "";
            if (!cache)
                cache = std::make_unique<kovo_testing::ScratchFolder>("config-packages");
            ::setenv("SETUP_MACHINE_ROOT", saved.c_str(), 1);
            kovo_testing::PackageSpec spec;
            spec.productCode = productCode;
            spec.properties = properties;
            // Entries are never removed from the map, so its size gives each new package a file
            // name of its own.
            built[key] = kovo_testing::BuildPackage(*cache, "p" + std::to_string(built.size()) + ".msi", spec);
        }
        // Tests receive a copy, so they can change its summary, pack it or delete it without
        // spoiling the cached package for later tests.
        std::filesystem::copy_file(built[key], Host(L"C:\\dist\\" + name), std::filesystem::copy_options::overwrite_existing);
    }

    std::wstring SessionProperty(MSIHANDLE session, const wchar_t* name)
    {
        // The length goes in as the buffer's size in characters, terminator included. The buffer
        // starts zeroed and the result is not checked, so a failed call reads as an empty string.
        wchar_t value[256] = {};
        DWORD length = 256;
        MsiGetPropertyW(session, name, value, &length);
        return value;
    }
};

TEST_F(PartRecords, PartReaderTable)
{
    struct Case {
        std::string section;
        const wchar_t* problems;
        const wchar_t* path;
        int volume;
        const wchar_t* productCode;
        const wchar_t* productId;
    };
    // Path wins over Path64 in either order of the keys. A volume of 0 or "abc" is reported and
    // stored as 0, whereas an absent one is 1. Lowercase "volume" is not recognized and is not
    // reported, so the default stays. An empty ProductCode is accepted; a missing Path is the only
    // missing key reported.
    const Case cases[] = {
        {"Path=a.msi\nPath64=a64.msi\nProductCode={A}\nProductId=ID\n", L"", L"a.msi", 1, L"{A}", L"ID"},
        {"Path64=a64.msi\nPath=a.msi\n", L"", L"a.msi", 1, L"", L""},
        {"Path=a.msi\nVolume=0\n", L"1. Bad Value: [A] Volume = 0\r\n", L"a.msi", 0, L"", L""},
        {"Path=a.msi\nVolume=abc\n", L"1. Bad Value: [A] Volume = abc\r\n", L"a.msi", 0, L"", L""},
        {"Path=a.msi\nvolume=3\n", L"", L"a.msi", 1, L"", L""},
        {"Path=a.msi\nVolume=2\nProductCode=\n", L"", L"a.msi", 2, L"", L""},
        {"ProductCode={A}\n", L"1. Missing Key: [A] Path\r\n", L"", 1, L"{A}", L""},
    };
    for (const auto& c : cases) {
        StartApp(L"");
        EXPECT_EQ(Populate("[Merged]\nPath=merged.msi\n[Parts]\nA=1\n[A]\n" + c.section), c.problems) << c.section;
        const auto* part = config_->GetPartInfo(0);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->GetPath(), c.path) << c.section;
        EXPECT_EQ(part->GetVolume(), c.volume) << c.section;
        EXPECT_EQ(part->GetProductCode(), c.productCode) << c.section;
        EXPECT_EQ(part->GetProductId(), c.productId) << c.section;
        EXPECT_FALSE(part->IsBaselineProvider());
    }
}

TEST_F(PartRecords, LanguageKeysAndPropertiesOfAPart)
{
    EXPECT_EQ(Populate("[Merged]\nPath=merged.msi\n[Parts]\nA=1\n[A]\nPath=a.msi\nProductCode={A}\n"
                       "ProductCode1041={A-JA}\nLangDb1041=a_ja.msi\nLangXfm1031=a_de.mst\nLangXfm0007=a_neutral.mst\n"
                       "Properties=AProps\n[AProps]\nONE=1\nTWO=2\n"),
              L"");
    auto* part = config_->GetPartInfo(0);
    EXPECT_EQ(part->GetProperties(), (std::map<std::wstring, std::wstring>{{L"ONE", L"1"}, {L"TWO", L"2"}}));
    // The UI language is 1033: no language database or code applies.
    EXPECT_EQ(part->GetProductCodeForLanguage(), L"{A}");
    EXPECT_EQ(part->GetPathForLanguage(), L"a.msi");
    EXPECT_EQ(part->GetFullPath(), L"C:\\dist\\a.msi");
    std::wstring transform;
    // Language 3079 is 0x0C07, whose primary language is 7. It has no key of its own, and the
    // neutral LangXfm0007 is chosen over LangXfm1031, which shares the same primary language.
    // Language 1036 has primary language 12, which no key covers.
    EXPECT_TRUE(part->FindLanguageTransform(3079, transform));
    EXPECT_EQ(transform, L"a_neutral.mst");
    EXPECT_FALSE(part->FindLanguageTransform(1036, transform));
}

TEST_F(PartRecords, TheJapaneseRunTakesTheJapaneseCodeAndDatabase)
{
    WriteCustomDll();
    WriteFile(L"post.exe", "x");
    WriteFile(L"merged.msi", "x");
    // This ini is written out in full because the languages are part of it: ForceLanguage=1041
    // makes the run Japanese, which is what brings the keys ending in 1041 into play.
    WriteIni("[Localization]\nLanguages=1041,1031\nCustomRes1041=custom.dll\nCustomRes1031=custom.dll\n"
             "StandardRes1041=custom.dll\nStandardRes1031=custom.dll\nForceLanguage=1041\n"
             "[Distribution]\nTitle=1000\nGUID=g\nVersion=1\n[Utilities]\nUpgradeManagerPostProcessor=post.exe\n"
             "[Merged]\nPath=merged.msi\n[Parts]\nA=1\n[A]\nPath=a.msi\nProductCode={A}\nProductCode1041={A-JA}\n"
             "LangDb1041=\\ja\\a.msi\n");
    EarlyPhases();
    EXPECT_EQ(ProblemsOf([&] { config_->Populate(); }), L"");
    const auto* part = config_->GetPartInfo(0);
    EXPECT_EQ(part->GetProductCodeForLanguage(), L"{A-JA}");
    // The leading backslash in LangDb1041 does not make the path absolute. It is joined to the
    // distribution folder with a single separator.
    EXPECT_EQ(part->GetFullPath(), L"C:\\dist\\ja\\a.msi");
    config_->FreeResourceModules();
}

TEST_F(PartRecords, PathSixtyFourIsTakenOnlyByAThirtyTwoBitProcessOnSixtyFourBitWindows)
{
    // The process's WOW64 answer is kept once asked, so each machine runs in a program of its own.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The child process ends with std::exit, so the fixture's TearDown does not run there. It
    // therefore drops config_ and app_ itself, leaves the scratch folder and deletes it. Its exit
    // code carries the comparison back to the parent.
    for (bool wow64 : {false, true}) {
        EXPECT_EXIT(
            {
                auto settings = win32::MachineSettings::Current();
                settings.is64BitOs = true;
                settings.process32Bit = wow64;
                settings.Save();
                std::wstring paths;
                for (const char* section : {"Path=a.msi\nPath64=a64.msi\n", "PATH64=a64.msi\nPath=a.msi\n"}) {
                    // Each order of the two keys gets a fresh application, and the chosen paths
                    // are gathered in one string. The second section spells the key PATH64, so the
                    // run also shows that its case does not matter.
                    StartApp(L"");
                    Populate(std::string("[Merged]\nPath=merged.msi\n[Parts]\nA=1\n[A]\n") + section);
                    paths += config_->GetPartInfo(0)->GetPath() + L";";
                }
                const bool expected = paths == (wow64 ? L"a64.msi;a64.msi;" : L"a.msi;a.msi;");
                config_.reset();
                app_.reset();
                std::filesystem::current_path(hostDirectory_);
                std::filesystem::remove_all(folder_.Path());
                std::exit(expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << "WOW64 " << wow64;
    }
}

TEST_F(PartRecords, BaselineProvidersReadTheirLimitsAndTheHighestInstalledVersion)
{
    // Two installed products share one upgrade code, which is what the provider searches by. The
    // higher version must be found whatever else is installed under that code.
    for (const auto& [code, version] : {std::pair<const wchar_t*, const wchar_t*>{L"{11111111-0000-0000-0000-000000000001}", L"8.0.0.0"},
                                        {L"{11111111-0000-0000-0000-000000000002}", L"9.1.2.3"}}) {
        msi_service::ProductEntry product;
        product.productCode = code;
        product.upgradeCode = L"{22222222-0000-0000-0000-000000000000}";
        product.version = version;
        msi_service::ProductStore::PutProduct(product);
    }
    // Z is complete apart from its secondary maximum version. Y has only a path, and the two keys
    // that a provider must have are reported for it.
    EXPECT_EQ(Populate("[Merged]\nPath=merged.msi\n[Parts]\nA=1\n[A]\nPath=a.msi\n[ZebBaseProviders]\nZ=1\nY=1\n"
                       "[Z]\nPath=z.msi\nVersions=8;9\nDriverProperty=ZDRV\nVersionMin=8.0\nVersionMax=9.5\n"
                       "SecondaryDriverProperty=ZDRV2\nSecondaryVersionMin=1.0\n"
                       "UpgradeCode={22222222-0000-0000-0000-000000000000}\nProductVersion=9.0\n"
                       "[Y]\nPath=y.msi\n"),
              L"1. Missing Key: [Y] UpgradeCode\r\n2. Missing Key: [Y] ProductVersion\r\n");
    ASSERT_EQ(config_->GetBaselineProviderCount(), 2u);
    // The index does not follow the ini: Z is listed first but sits at 1, and Y is at 0.
    const auto* z = config_->GetBaselineProvider(1);
    EXPECT_EQ(z->GetSectionName(), L"Z");
    EXPECT_EQ(z->GetVersions(), L"8;9");
    EXPECT_EQ(z->GetDriverProperty(), L"ZDRV");
    // A version is packed into 64 bits with 16 bits per field, the first field highest, so plain
    // integer comparison orders versions correctly. "8.0" gives 8 in the top field, and "9.5"
    // gives 9 and then 5. An absent limit reads as 0.
    EXPECT_EQ(z->GetVersionMin(), 0x0008000000000000ull);
    EXPECT_EQ(z->GetVersionMax(), 0x0009000500000000ull);
    EXPECT_EQ(z->GetSecondaryDriverProperty(), L"ZDRV2");
    EXPECT_EQ(z->GetSecondaryVersionMin(), 0x0001000000000000ull);
    EXPECT_EQ(z->GetSecondaryVersionMax(), 0u);
    EXPECT_EQ(z->GetInstalledVersion(), 0x0009000100020003ull);
    EXPECT_TRUE(z->IsInstalledVersionNewer());
    // Without an upgrade code there is nothing to search by, and the version stays 0.
    EXPECT_EQ(config_->GetBaselineProvider(0)->GetInstalledVersion(), 0u);
}

TEST_F(PartRecords, PatchReaderTable)
{
    struct Case {
        std::string section;
        const wchar_t* problems;
        bool required;
        size_t targets;
    };
    // Required is true for 1 only: "yes" is taken as false without a problem, while 2 is false and
    // reported. The targets are the keys of the section that PatchTargets names, two in [T], and a
    // section that does not exist is a problem with no targets. The last row shows the fixed order
    // in which missing keys are listed.
    const Case cases[] = {
        {"ProductCode={P}\nPath=p.msp\nType=QFE\nPatchTargets=T\nRequired=1\n", L"", true, 2},
        {"ProductCode={P}\nPath=p.msp\nType=QFE\nPatchTargets=T\nRequired=yes\n", L"", false, 2},
        {"ProductCode={P}\nPath=p.msp\nType=QFE\nPatchTargets=T\nRequired=2\n", L"1. Bad Value: [P] Required = 2\r\n",
         false, 2},
        {"ProductCode={P}\nPath=p.msp\nType=QFE\nPatchTargets=Empty\nVolume=0\n",
         L"1. Bad Value: [P] Volume = 0\r\n2. Missing Section: [Empty]\r\n", false, 0},
        {"Volume=2\n",
         L"1. Missing Key: [P] ProductCode\r\n2. Missing Key: [P] Path\r\n3. Missing Key: [P] PatchTargets\r\n"
         L"4. Missing Key: [P] Type\r\n",
         false, 0},
    };
    for (const auto& c : cases) {
        StartApp(L"");
        EXPECT_EQ(Populate("[Merged]\nPath=merged.msi\n[Parts]\nA=1\n[A]\nPath=a.msi\n[Patches]\nP=1\n"
                           "[T]\n{T1}=1\n{T2}=1\n[P]\n" +
                           c.section),
                  c.problems)
            << c.section;
        ASSERT_EQ(config_->GetPatchCount(), 1u);
        EXPECT_EQ(config_->GetPatchInfo(0)->IsRequired(), c.required) << c.section;
        EXPECT_EQ(config_->GetPatchInfo(0)->GetTargets().size(), c.targets) << c.section;
    }
    // config_ still holds the last row, the patch with a volume and nothing else. It names no
    // file, so the check on disk has nothing to miss and answers true.
    const auto* patch = config_->GetPatchInfo(0);
    EXPECT_EQ(patch->GetVolume(), 2);
    std::wstring missing;
    EXPECT_TRUE(patch->VerifyOnDisk(missing));
}

TEST_F(PartRecords, PatchFilesAndLanguageTransforms)
{
    EXPECT_EQ(Populate("[Merged]\nPath=merged.msi\n[Parts]\nA=1\n[A]\nPath=a.msi\n[Patches]\nP=1\n[T]\n{T1}=1\n"
                       "[P]\nProductCode={P}\nPatchCode={PC}\nProductId=PID\nPath=\\sub\\p.msp\nType=QFE\nPatchTargets=T\n"
                       "LangXfm1031=p_de.mst\n"),
              L"");
    const auto* patch = config_->GetPatchInfo(0);
    EXPECT_EQ(patch->GetFullPath(), L"C:\\dist\\sub\\p.msp");
    EXPECT_EQ(patch->GetPatchCode(), L"{PC}");
    EXPECT_EQ(patch->GetTargets(), (std::vector<std::wstring>{L"{T1}"}));
    std::wstring missing;
    EXPECT_FALSE(patch->VerifyOnDisk(missing));
    // The patch itself comes first and its language transforms follow, one full path to a line.
    // Both are looked for below the distribution folder, and neither has been written in this
    // test.
    EXPECT_EQ(missing, L"C:\\dist\\sub\\p.msp\nC:\\dist\\p_de.mst");
    std::wstring value;
    // A patch has only LangXfm1031 here, and 3079 (0x0C07) shares primary language 7 with it, so
    // the German transform is used in place of an exact match.
    EXPECT_TRUE(patch->GetValueForLanguage(3079, value));
    EXPECT_EQ(value, L"p_de.mst");
}

// Packs the distribution's file into a cabinet as "merged.bin".
void PackAsMergedBin(const std::filesystem::path& package, const std::filesystem::path& cabinet)
{
    // The package is copied under its new name because the cabinet stores the name the file has in
    // the work folder, and the tool is started inside that folder to keep the path out of it.
    const auto work = cabinet.parent_path() / "pack-work";
    std::filesystem::create_directories(work);
    std::filesystem::copy_file(package, work / "merged.bin", std::filesystem::copy_options::overwrite_existing);
    int status = 0;
    kovo_testing::RunTool("cd " + kovo_testing::ShellQuote(work.string()) + " && gcab -c " +
                              kovo_testing::ShellQuote(cabinet.string()) + " merged.bin",
                          &status);
    // A failed ASSERT leaves this function only. The calling test goes on and then fails at its
    // own checks.
    ASSERT_EQ(status, 0);
    std::filesystem::remove_all(work);
}

TEST_F(PartRecords, APackedPartHandsItsPropertiesToTheTransformedMergedSession)
{
    // The two merged packages differ in LANGPROP alone, so the transform made from them changes
    // just that property. The part has a product code of its own, and its property exists nowhere
    // else.
    PutPackage(L"merged.msi", {{"MERGEDPROP", "m"}, {"LANGPROP", "base"}});
    PutPackage(L"merged_de.msi", {{"MERGEDPROP", "m"}, {"LANGPROP", "german"}});
    PutPackage(L"a.msi", {{"PARTPROP", "fromcab"}}, "{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A2001}");
    PackAsMergedBin(Host(L"C:\\dist\\a.msi"), Host(L"C:\\dist\\a.cab"));
    // With the plain package gone, the part's property can only come out of the cabinet.
    std::filesystem::remove(Host(L"C:\\dist\\a.msi"));
    {
        MSIHANDLE changed = 0, reference = 0;
        ASSERT_EQ(MsiOpenDatabaseW(L"C:\\dist\\merged_de.msi", MSIDBOPEN_READONLY, &changed), 0u);
        ASSERT_EQ(MsiOpenDatabaseW(L"C:\\dist\\merged.msi", MSIDBOPEN_READONLY, &reference), 0u);
        // The transform turns the reference database into the changed one, so it carries LANGPROP
        // from "base" to "german". Its summary information is written by the separate call that
        // follows.
        ASSERT_EQ(MsiDatabaseGenerateTransformW(changed, reference, L"C:\\dist\\de.mst", 0, 0), 0u);
        ASSERT_EQ(MsiCreateTransformSummaryInfoW(changed, reference, L"C:\\dist\\de.mst", 0, 0), 0u);
        MsiCloseHandle(changed);
        MsiCloseHandle(reference);
    }
    // The run's language is 1033, so the transform is registered under that number to be applied,
    // even though its text is called german.
    EXPECT_EQ(Populate("[Merged]\nPath=merged.msi\nLangXfm1033=de.mst\n[Parts]\nA=1\n[A]\nPath=a.cab\n"), L"");
    auto* merged = config_->GetMergedPartInfo();
    auto* part = config_->GetPartInfo(0);
    const MSIHANDLE session = merged->GetSession()->GetHandle();
    EXPECT_EQ(SessionProperty(session, L"LANGPROP"), L"german");
    // Opening the merged session does not open the parts. The property arrives only when the
    // part's own session is opened on the next line.
    EXPECT_EQ(SessionProperty(session, L"PARTPROP"), L"");
    part->GetSession();
    EXPECT_EQ(SessionProperty(session, L"PARTPROP"), L"fromcab");
    const std::wstring local = part->GetLocalPath();
    // The tail compared is 11 characters long, the length of "\merged.bin". After extraction the
    // full path of the part is the extracted file and no longer the cabinet.
    EXPECT_EQ(local.substr(local.size() - 11), L"\\merged.bin");
    EXPECT_EQ(part->GetFullPath(), local);
    const auto extracted = Host(local).parent_path();
    EXPECT_TRUE(std::filesystem::exists(extracted));
    // The database of an open session is the session's.
    EXPECT_EQ(SessionProperty(session, L"MERGEDPROP"), L"m");
    EXPECT_TRUE(part->GetDatabase());
    // The part's session is closed before the temporary files are removed, because it was opened
    // on the extracted package in that folder.
    part->CloseSession();
    config_->FreeResourceModules();
    app_->RemoveTemporaryFiles();
    EXPECT_FALSE(std::filesystem::exists(extracted));
}

TEST_F(PartRecords, PackagesThatDoNotOpenRaiseTheirErrors)
{
    WriteFile(L"bad.cab", "not a cabinet");
    WriteFile(L"bad.msi", "not a package");
    EXPECT_EQ(Populate("[Merged]\nPath=merged.msi\n[Parts]\nA=1\nB=1\n[A]\nPath=bad.cab\n[B]\nPath=bad.msi\n"), L"");
    // The two failures differ: a cabinet that cannot be unpacked raises OperationAborted before
    // any package is opened, while a file that is no package raises InstallSessionOpenError.
    EXPECT_THROW(config_->GetPartInfo(0)->GetSession(), OperationAborted);
    // The exception is caught by hand since its argument is checked too: it must carry the full
    // path of the package. FAIL covers the case in which nothing is thrown.
    try {
        config_->GetPartInfo(1)->GetDatabase();
        FAIL() << "opened";
    } catch (const InstallSessionOpenError& error) {
        EXPECT_EQ(error.GetArgument<2>().value, L"C:\\dist\\bad.msi");
    }
    EXPECT_THROW(config_->GetPartInfo(1)->GetSession(), InstallSessionOpenError);
}

std::string SummaryOf(const std::filesystem::path& package)
{
    return kovo_testing::RunTool("msiinfo suminfo " + kovo_testing::ShellQuote(package.string()) + " 2>&1");
}

std::string SummaryLine(const std::string& summary, const std::string& label)
{
    const size_t at = summary.find(label);
    if (at == std::string::npos)
        return {};
    // If the label is on the last line and no line break follows, find answers npos and substr
    // stops at the end of the string, so the line is still returned whole.
    return summary.substr(at, summary.find('\n', at) - at);
}

TEST_F(PartRecords, TheSixtyFourBitConversionChangesACopyAndLeavesTheReadOnlyOriginal)
{
    struct Case {
        const wchar_t* before;
        const char* after;
    };
    // The part before the semicolon is the platform and the part after it the language. Each
    // platform in a list is replaced, an empty one is filled in, and a value without a semicolon
    // is taken as a language alone, so "1033" becomes "x64;1033".
    const Case cases[] = {
        {L"Intel;1033", "Template: x64;1033"},
        {L";1033", "Template: x64;1033"},
        {L"1033", "Template: x64;1033"},
        {L"Intel,Intel;1031", "Template: x64,x64;1031"},
    };
    for (const auto& c : cases) {
        StartApp(L"");
        PutPackage(L"merged.msi", {{"MERGEDPROP", "m"}});
        {
            MSIHANDLE summary = 0;
            // The third argument is the number of properties that may be changed through this
            // handle; template and page count make two. The changes reach the file only with
            // MsiSummaryInfoPersist.
            ASSERT_EQ(MsiGetSummaryInformationW(0, L"C:\\dist\\merged.msi", 2, &summary), 0u);
            MsiSummaryInfoSetPropertyW(summary, PID_TEMPLATE, VT_LPSTR, 0, nullptr, c.before);
            MsiSummaryInfoSetPropertyW(summary, PID_PAGECOUNT, VT_I4, 100, nullptr, nullptr);
            ASSERT_EQ(MsiSummaryInfoPersist(summary), 0u);
            MsiCloseHandle(summary);
        }
        // The original is made read-only before the conversion, and its summary is recorded on the
        // next lines, so any attempt to convert it in place would show.
        SetFileAttributesW(L"C:\\dist\\merged.msi", FILE_ATTRIBUTE_READONLY);
        const auto original = Host(L"C:\\dist\\merged.msi");
        const std::string originalSummary = SummaryOf(original);
        EXPECT_EQ(Populate("[Merged]\nPath=merged.msi\n[Parts]\nA=1\n[A]\nPath=merged.msi\n"), L"");
        auto* merged = config_->GetMergedPartInfo();
        EXPECT_TRUE(merged->ConvertTo64bitMSI());
        const std::string converted = SummaryOf(Host(merged->GetLocalPath()));
        EXPECT_EQ(SummaryLine(converted, "Template:"), c.after);
        // For a package the page count property holds the schema it needs. It was set to 100 above
        // and the conversion raises it to 200, which the tool also prints in hex as c8.
        EXPECT_EQ(SummaryLine(converted, "Version:"), "Version: 200 (c8)");
        EXPECT_EQ(SummaryOf(original), originalSummary);
        EXPECT_EQ(GetFileAttributesW(L"C:\\dist\\merged.msi") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
        // The attribute is taken off again so that the file is an ordinary one when it is replaced
        // or deleted later.
        SetFileAttributesW(L"C:\\dist\\merged.msi", FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_F(PartRecords, ASchemaAboveTwoHundredStaysAndAFailedExtractionTouchesNothing)
{
    PutPackage(L"merged.msi", {{"MERGEDPROP", "m"}});
    {
        MSIHANDLE summary = 0;
        ASSERT_EQ(MsiGetSummaryInformationW(0, L"C:\\dist\\merged.msi", 2, &summary), 0u);
        // A schema of 300 is already above the 200 that a 64-bit package needs, so the conversion
        // must keep it. It raises the value and does not lower it.
        MsiSummaryInfoSetPropertyW(summary, PID_PAGECOUNT, VT_I4, 300, nullptr, nullptr);
        ASSERT_EQ(MsiSummaryInfoPersist(summary), 0u);
        MsiCloseHandle(summary);
    }
    WriteFile(L"broken.cab", "not a cabinet");
    SetFileAttributesW(L"C:\\dist\\broken.cab", FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Populate("[Merged]\nPath=merged.msi\n[Parts]\nA=1\n[A]\nPath=broken.cab\n"), L"");
    auto* merged = config_->GetMergedPartInfo();
    EXPECT_TRUE(merged->ConvertTo64bitMSI());
    EXPECT_EQ(SummaryLine(SummaryOf(Host(merged->GetLocalPath())), "Version:"), "Version: 300 (12c)");
    auto* broken = config_->GetPartInfo(0);
    // A cabinet that cannot be unpacked makes the conversion answer false without an exception. No
    // local path is recorded, and the cabinet's read-only attribute is still set afterwards.
    EXPECT_FALSE(broken->ConvertTo64bitMSI());
    EXPECT_EQ(broken->GetLocalPath(), L"");
    EXPECT_EQ(GetFileAttributesW(L"C:\\dist\\broken.cab") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(L"C:\\dist\\broken.cab", FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
