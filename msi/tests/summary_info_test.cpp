// Summary information of real packages: typed properties, templates with platforms and languages,
// package, transform and patch codes, bit flags, copies, and what msiinfo reads back.
#include "msi/MsiInstallerError.h"
#include "msi/MsiSummaryInfo.h"
#include "platform/win32/com.h"
#include "wrapper_fixture.h"

#include <sstream>

using kovo_testing::RunTool;
using kovo_testing::ShellQuote;
using wrapper_test::PackageTest;
using wrapper_test::Text;

namespace {

// One line of `msiinfo suminfo`, whole ("Template: ..."); empty when absent.
std::string SuminfoLine(const std::filesystem::path& package, const std::string& label)
{
    // The tool is given the host path, while the wrapper calls take the Windows form of it. Its
    // answer therefore comes from the file itself and not from anything the wrapper holds in
    // memory.
    std::istringstream out(RunTool("msiinfo suminfo " + ShellQuote(package.string())));
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test. The colon ends the label, which keeps a label from matching a longer one that
    // begins with the same words. The first matching line wins.
    for (std::string line; std::getline(out, line);)
        if (line.rfind(label + ":", 0) == 0)
            return line;
    return {};
}

// Tests that write copy the fixture's package under a name of their own and change the copy. Only
// the reading test opens packagePath directly.
class SummaryInfo : public PackageTest {};

// Reaches the same summary information in two ways, through an open database and by path, and
// expects both to report the same codes. The two differ in how they describe where they came from.
TEST_F(SummaryInfo, ReadsWhatWixlWroteAndDescribesItself)
{
    MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(packagePath.c_str());
    MsiSmartPtr<MsiDatabaseSummaryInfo> info = database->GetSummaryInfo();
    EXPECT_EQ(Text(info->GetComments()), L"fixture package");
    EXPECT_EQ(info->GetPlatforms(), MsiSummaryInfo::kIntel);
    EXPECT_EQ(info->GetLanguageCount(), 1u);
    EXPECT_EQ(info->GetLanguage(0), 1033);
    // Language indexes start at 0, so with one language index 1 is already past the end. That
    // gives 0xFFFF and no exception.
    EXPECT_EQ(info->GetLanguage(1), 0xFFFF);
    EXPECT_TRUE(info->IsCompressed());
    GUID code{};
    EXPECT_TRUE(info->GetPackageCode(code));
    // The old content shows that Describe replaces the text: with appending, the comparison below
    // would begin with "old".
    PylonString<wchar_t*> text(L"old");
    PylonString<wchar_t*> databaseText;
    // The description of the database is nested in that of its summary information, so both are
    // asked for. The handle is printed in decimal.
    EXPECT_EQ(Text(info->Describe(text)), L"MSI Database Summary Information Handle " + std::to_wstring(info.GetHandle()) +
                                              L" opened from " + Text(database->Describe(databaseText)));

    // No database object is involved here, so the bare path follows "opened from".
    MsiSmartPtr<MsiDatabaseSummaryInfo> byPath = OpenDatabaseSummaryInfo(packagePath.c_str());
    EXPECT_EQ(Text(byPath->Describe(text)),
              L"MSI Database Summary Information Handle " + std::to_wstring(byPath.GetHandle()) + L" opened from " + packagePath);
    EXPECT_EQ(Text(byPath->GetCodesText()), Text(info->GetCodesText()));
    // Opened for reading: a change is refused.
    EXPECT_THROW(byPath->SetTitle(L"x"), MsiInstallerError);
    // A missing file is reported by an exception at opening, so callers need not test the returned
    // pointer for it.
    EXPECT_THROW(OpenDatabaseSummaryInfo(folder.WindowsPath("missing.msi").c_str()), MsiInstallerError);
}

// Works on PID_TEMPLATE, whose text is a comma list of platforms, a semicolon and a comma list of
// languages. Each edit must leave the other half as it was.
TEST_F(SummaryInfo, LanguagesAndPlatformsOfTheTemplate)
{
    std::filesystem::copy_file(package, folder.Path() / "template.msi");
    // The second argument is the update count, the number of property changes the handle allows.
    // Without it the information is open for reading only and the setters below would throw.
    MsiSmartPtr<MsiDatabaseSummaryInfo> info = OpenDatabaseSummaryInfo(folder.WindowsPath("template.msi").c_str(), 20);
    info->SetStringProperty(PID_TEMPLATE, L"Intel;1033,1031");
    EXPECT_EQ(info->GetPlatforms(), MsiSummaryInfo::kIntel);
    EXPECT_EQ(info->GetLanguageCount(), 2u);
    EXPECT_EQ(info->GetLanguage(1), 1031);
    EXPECT_TRUE(info->HasLanguage(1033));
    // The result tells whether the language was in the list: 1033 was and is taken out, 1040 was
    // not and nothing changes. The comma goes with the removed entry, leaving "Intel;1031".
    EXPECT_TRUE(info->RemoveLanguage(1033));
    EXPECT_FALSE(info->RemoveLanguage(1040));
    EXPECT_EQ(Text(info->GetStringProperty(PID_TEMPLATE)), L"Intel;1031");
    // Flags carry no order, so the names come out in the order the wrapper writes them, Intel
    // before x64, although kX64 is named first here. The language 1031 stays.
    info->SetPlatforms(MsiSummaryInfo::kX64 | MsiSummaryInfo::kIntel);
    EXPECT_EQ(Text(info->GetStringProperty(PID_TEMPLATE)), L"Intel,x64;1031");

    struct Case {
        const wchar_t* before;
        const wchar_t* after;
        UINT count;
    };
    // The four starting points differ in their separators. Empty text and "Intel" lack the
    // semicolon and get one, "x64;" already has it, and "Intel;1031" has a language, so the new
    // one follows a comma.
    const Case adds[] = {{L"", L";1033", 1}, {L"x64;", L"x64;1033", 1}, {L"Intel", L"Intel;1033", 1}, {L"Intel;1031", L"Intel;1031,1033", 2}};
    for (const Case& c : adds) {
        info->SetStringProperty(PID_TEMPLATE, c.before);
        // AddLanguage returns the number of languages after the addition, so the last case gives
        // 2.
        EXPECT_EQ(info->AddLanguage(1033), c.count) << c.before;
        EXPECT_EQ(Text(info->GetStringProperty(PID_TEMPLATE)), c.after) << c.before;
    }
    // AMD64 counts as kX64, and the lower-case intel64 is recognised too. Arm adds no flag and
    // causes no error.
    info->SetStringProperty(PID_TEMPLATE, L"AMD64,intel64,Alpha,Arm;1");
    EXPECT_EQ(info->GetPlatforms(), MsiSummaryInfo::kX64 | MsiSummaryInfo::kIntel64 | MsiSummaryInfo::kAlpha);
    info->RemoveAllLanguages();
    // Only the languages are cut off. The platform names stay as they were spelled, including Arm,
    // which has no flag in the result above; rebuilding the text from the flags would lose it.
    EXPECT_EQ(Text(info->GetStringProperty(PID_TEMPLATE)), L"AMD64,intel64,Alpha,Arm;");
    info->SetStringProperty(PID_TEMPLATE, L"Intel");
    info->RemoveAllLanguages();
    // The semicolon is there afterwards even when the text had none, so the result has the same
    // shape in both cases.
    EXPECT_EQ(Text(info->GetStringProperty(PID_TEMPLATE)), L"Intel;");

    info->SetStringProperty(PID_TEMPLATE, L"Intel;1031");
    // The setters change the open summary information; Persist writes it out. The handle is then
    // released before another program reads the file.
    info->Persist();
    info.Reset();
    EXPECT_EQ(SuminfoLine(folder.Path() / "template.msi", "Template"), "Template: Intel;1031");
}

// Sets properties of several types through a database opened for transactions, writes them, and
// reads them back through a fresh handle and through msiinfo.
TEST_F(SummaryInfo, TypedPropertiesFlagsAndCodesPersist)
{
    std::filesystem::copy_file(package, folder.Path() / "typed.msi");
    MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(folder.WindowsPath("typed.msi").c_str(), MSIDBOPEN_TRANSACT);
    MsiSmartPtr<MsiDatabaseSummaryInfo> info = database->GetSummaryInfo(20);
    EXPECT_EQ(info->GetUpdateCount(), 20u);
    // A title of 400 characters must come back whole from the reread below, so no shorter fixed
    // length may be assumed when properties are read.
    const std::wstring longTitle(400, L'T');
    info->SetTitle(longTitle.c_str());
    info->SetAuthor(L"Kovo's author");
    info->SetCodepage(1252);
    info->SetPageCount(500);
    // File name length and compression are separate bits of the word count. The short-name call
    // undoes the long-name call before it and leaves the compression bit alone, so the final value
    // is 1: short names set, compressed clear.
    info->SetLongFileNames();
    info->SetUncompressed();
    info->SetShortFileNames();
    EXPECT_TRUE(info->IsShortFileNames());
    EXPECT_TRUE(info->IsUncompressed());
    EXPECT_EQ(info->GetWordCount(), 1);
    // Both sets of flags share PID_CHARCOUNT, validation in the upper 16 bits and error conditions
    // in the lower. Clearing 0x0001 from 0x0003 leaves 0x0002, and 0x0022 moved up 16 bits gives
    // 0x00220002 in total. A setter must not disturb the other half.
    info->SetErrorConditions(0x0003);
    info->SetValidationFlags(0x0022);
    info->ClearErrorConditions(0x0001);
    EXPECT_EQ(info->GetIntProperty(PID_CHARCOUNT), 0x00220002);
    EXPECT_TRUE(info->HasValidationFlags(0x0020));
    EXPECT_FALSE(info->HasErrorConditions(0x0001));
    // Takes one bit out of 0x0022 and leaves 0x0020.
    info->ClearValidationFlags(0x0002);
    EXPECT_EQ(info->GetValidationFlags(), 0x0020);
    info->SetSecurity(2);
    GUID code{};
    // Lower-case digits are accepted, but the code is stored in upper case, as the reread shows.
    ASSERT_TRUE(info->SetPackageCode(L"{12345678-9abc-def0-1234-56789abcdef0}"));
    // Text that is no GUID gives false instead of an exception, and the code set just before stays
    // in place.
    EXPECT_FALSE(info->SetPackageCode(L"{not a guid}"));
    info->ClearTemplate();
    FILETIME zero{};
    // With a zero save time stored, GetLastSaveTime is expected to give the creation time, so
    // callers do not get the zero date.
    info->SetFileTimeProperty(PID_LASTSAVE_DTM, zero);
    const FILETIME created = info->GetFileTimeProperty(PID_CREATE_DTM);
    const FILETIME saved = info->GetLastSaveTime();
    EXPECT_EQ(saved.dwLowDateTime, created.dwLowDateTime);
    EXPECT_EQ(saved.dwHighDateTime, created.dwHighDateTime);
    // The order matters: Persist hands the properties to the database, and Commit makes the
    // transaction's changes lasting in the file. Closing a transacted database without Commit
    // drops them. Both handles are released before the file is opened again.
    info->Persist();
    database->Commit();
    info.Reset();
    database.Reset();

    MsiSmartPtr<MsiDatabaseSummaryInfo> reread = OpenDatabaseSummaryInfo(folder.WindowsPath("typed.msi").c_str());
    EXPECT_EQ(Text(reread->GetTitle()), longTitle);
    EXPECT_EQ(Text(reread->GetAuthor()), L"Kovo's author");
    EXPECT_EQ(reread->GetCodepage(), 1252);
    EXPECT_EQ(reread->GetPageCount(), 500);
    EXPECT_EQ(reread->GetSecurity(), 2);
    EXPECT_EQ(Text(reread->GetCodesText()), L"{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
    // An assertion that ends the test, since the next line reads the GUID this call fills in.
    // Data1 holds its first eight hexadecimal digits.
    ASSERT_TRUE(reread->GetPackageCode(code));
    EXPECT_EQ(code.Data1, 0x12345678u);
    EXPECT_EQ(SuminfoLine(folder.Path() / "typed.msi", "Author"), "Author: Kovo's author");
    // The brackets are part of the label and are compared literally, as the search uses no
    // patterns.
    EXPECT_EQ(SuminfoLine(folder.Path() / "typed.msi", "Revision number (UUID)"),
              "Revision number (UUID): {12345678-9ABC-DEF0-1234-56789ABCDEF0}");
}

// Replaces the properties of one open file with those of another. The results are read from the
// open handle; nothing is persisted here.
TEST_F(SummaryInfo, CopyFromTakesTheOtherFilesProperties)
{
    kovo_testing::PackageSpec otherSpec;
    otherSpec.comments = "the other comments";
    // BuildPackage shows failure by an empty result, and without the second package the rest would
    // have nothing to compare with.
    ASSERT_FALSE(kovo_testing::BuildPackage(folder, "other.msi", otherSpec).empty());
    std::filesystem::copy_file(package, folder.Path() / "copy.msi");
    MsiSmartPtr<MsiDatabaseSummaryInfo> info = OpenDatabaseSummaryInfo(folder.WindowsPath("copy.msi").c_str(), 20);
    // Gives the copy a title of its own, so that a CopyFrom which skipped the title would be
    // noticed.
    info->SetTitle(L"will be replaced");
    info->CopyFrom(folder.WindowsPath("other.msi").c_str());
    MsiSmartPtr<MsiDatabaseSummaryInfo> other = OpenDatabaseSummaryInfo(folder.WindowsPath("other.msi").c_str());
    EXPECT_EQ(Text(info->GetComments()), L"the other comments");
    EXPECT_EQ(Text(info->GetTitle()), Text(other->GetTitle()));
    EXPECT_EQ(Text(info->GetCodesText()), Text(other->GetCodesText()));
    EXPECT_EQ(info->GetWordCount(), other->GetWordCount());
    EXPECT_THROW(info->CopyFrom(folder.WindowsPath("missing.msi").c_str()), MsiInstallerError);
}

// An ordinary package can stand in for a transform because the function that opens the file
// decides how the properties are read. The target side is kept in PID_TEMPLATE and the upgraded
// side in PID_LASTAUTHOR, both as platforms and language.
TEST_F(SummaryInfo, TransformFieldsOfTemplateAndCodes)
{
    std::filesystem::copy_file(package, folder.Path() / "transform.msi");
    MsiSmartPtr<MsiTransformSummaryInfo> info = OpenTransformSummaryInfo(folder.WindowsPath("transform.msi").c_str(), 20);
    info->SetStringProperty(PID_TEMPLATE, L"Intel;1033");
    info->SetStringProperty(PID_LASTAUTHOR, L"x64");
    EXPECT_EQ(info->GetTargetPlatforms(), MsiSummaryInfo::kIntel);
    EXPECT_EQ(info->GetTargetLanguage(), 1033);
    EXPECT_EQ(info->GetUpgradedPlatforms(), MsiSummaryInfo::kX64);
    // "x64" has no semicolon, so there is a platform but no language, and 0xFFFF says so. Setting
    // the language then adds the semicolon.
    EXPECT_EQ(info->GetUpgradedLanguage(), 0xFFFF);
    info->SetUpgradedLanguage(1031);
    EXPECT_EQ(Text(info->GetStringProperty(PID_LASTAUTHOR)), L"x64;1031");
    info->SetTargetPlatforms(MsiSummaryInfo::kIntel64);
    EXPECT_EQ(Text(info->GetStringProperty(PID_TEMPLATE)), L"Intel64;1033");

    // The field has three parts split by semicolons: target code and version, upgraded code and
    // version, upgrade code. A product code ends at its closing brace and the version is what
    // follows. These short codes are not GUIDs, so the getters must cut the text without
    // validating it.
    info->SetStringProperty(PID_REVNUMBER, L"{AAAA}1.0.0;{BBBB}2.0.0;{CCCC}");
    EXPECT_EQ(Text(info->GetTargetProductCode()), L"{AAAA}");
    EXPECT_EQ(Text(info->GetTargetVersion()), L"1.0.0");
    EXPECT_EQ(Text(info->GetUpgradedProductCode()), L"{BBBB}");
    EXPECT_EQ(Text(info->GetUpgradedVersion()), L"2.0.0");
    EXPECT_EQ(Text(info->GetUpgradeCode()), L"{CCCC}");
    info->SetUpgradedVersion(L"2.1.0");
    // Changing one version writes the whole field anew, with a space between code and version in
    // both parts. The getters must leave that space out, so the target version still reads
    // "1.0.0".
    EXPECT_EQ(Text(info->GetStringProperty(PID_REVNUMBER)), L"{AAAA} 1.0.0;{BBBB} 2.1.0;{CCCC}");
    EXPECT_EQ(Text(info->GetUpgradedVersion()), L"2.1.0");
    EXPECT_EQ(Text(info->GetTargetVersion()), L"1.0.0");
    PylonString<wchar_t*> text;
    EXPECT_EQ(Text(info->Describe(text)), L"MSI Transform Summary Information Handle " + std::to_wstring(info.GetHandle()) +
                                              L" opened from " + folder.WindowsPath("transform.msi"));
}

// A patch keeps its target product codes in PID_TEMPLATE, joined by semicolons, and in
// PID_REVNUMBER its own code followed directly by the codes it makes obsolete, with no separator.
TEST_F(SummaryInfo, PatchTargetsAndReplacedCodes)
{
    std::filesystem::copy_file(package, folder.Path() / "patch.msi");
    MsiSmartPtr<MsiPatchSummaryInfo> info = OpenPatchSummaryInfo(folder.WindowsPath("patch.msi").c_str(), 20);
    // The copied package brings its own template text, which has to go before targets can be
    // counted from 0.
    info->SetStringProperty(PID_TEMPLATE, L"");
    EXPECT_EQ(info->GetTargetCount(), 0u);
    EXPECT_EQ(info->AddTarget(L"{11111111-1111-1111-1111-111111111111}"), 1u);
    GUID guid{};
    // A result of 0 is S_OK. The GUID form of AddTarget formats the code itself, so the lower-case
    // letters given here appear in upper case below.
    ASSERT_EQ(CLSIDFromString(L"{22222222-aaaa-2222-2222-222222222222}", &guid), 0);
    EXPECT_EQ(info->AddTarget(guid), 2u);
    EXPECT_EQ(Text(info->GetStringProperty(PID_TEMPLATE)),
              L"{11111111-1111-1111-1111-111111111111};{22222222-AAAA-2222-2222-222222222222}");
    PylonString<wchar_t*> code(L"x");
    EXPECT_TRUE(info->GetTarget(1, code));
    EXPECT_EQ(Text(code), L"{22222222-AAAA-2222-2222-222222222222}");
    // Two targets have the indexes 0 and 1. An index past the end returns false and empties the
    // text, so the code of the earlier call cannot be taken for this one.
    EXPECT_FALSE(info->GetTarget(2, code));
    EXPECT_EQ(Text(code), L"");
    GUID read{};
    EXPECT_TRUE(info->GetTargetGuid(0, read));
    EXPECT_EQ(read.Data1, 0x11111111u);

    // The first code is the patch's own, so a single code means that nothing is obsoleted. Index 1
    // of the obsoleted codes is thus the third code in the text.
    info->SetStringProperty(PID_REVNUMBER, L"{33333333-3333-3333-3333-333333333333}");
    EXPECT_EQ(info->GetObsoletedCount(), 0u);
    EXPECT_EQ(info->AddObsoletedCode(guid), 1u);
    EXPECT_EQ(info->AddObsoletedCode(L"{44444444-4444-4444-4444-444444444444}"), 2u);
    EXPECT_TRUE(info->GetObsoletedCode(1, code));
    EXPECT_EQ(Text(code), L"{44444444-4444-4444-4444-444444444444}");
    EXPECT_FALSE(info->GetObsoletedCode(2, code));
    // Only the first code is exchanged and the rest of the text stays. The same GUID now appears
    // as patch code and as obsoleted code, and duplicates are not removed.
    info->SetPatchCode(guid);
    EXPECT_EQ(Text(info->GetStringProperty(PID_REVNUMBER)),
              L"{22222222-AAAA-2222-2222-222222222222}{22222222-AAAA-2222-2222-222222222222}{44444444-4444-4444-4444-444444444444}");
    // Cuts the text after the first code, so the patch keeps its identity.
    info->ClearObsoletedCodes();
    EXPECT_TRUE(info->GetPatchCode(code));
    EXPECT_EQ(Text(code), L"{22222222-AAAA-2222-2222-222222222222}");
    EXPECT_EQ(info->GetObsoletedCount(), 0u);
    info->NewPatchCode();
    EXPECT_TRUE(info->GetPatchCodeGuid(read));
    EXPECT_NE(read.Data1, guid.Data1);
    PylonString<wchar_t*> text;
    EXPECT_EQ(Text(info->Describe(text)), L"MSI Patch Summary Information Handle " + std::to_wstring(info.GetHandle()) +
                                              L" opened from " + folder.WindowsPath("patch.msi"));
}

} // namespace
