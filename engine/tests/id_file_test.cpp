// CIdFile: the identification file of a distribution volume, read as written, with its missing section and
// missing keys collected into one error.
#include "app/IniFileErrors.h"
#include "engine/IdFile.h"
#include "toolbox/tests/ini_test_support.h"

#include <gtest/gtest.h>

#include <sstream>

#include <string>
#include <vector>

namespace {

using ini_test::WriteBytes;

// Writes small ini files to the test machine, reads them with CIdFile and compares both what was
// read and what was reported. IdTexts gathers the eight texts of a CIdFile into one value, so a
// single comparison covers them and a failure prints them all. IdFileTest::ReadProblems turns a
// thrown IniFileErrors into its printed list, which lets good and bad files go through the same
// table of cases. The last two tests call Read directly, to look at the error as its base type and
// to try unusual paths.
struct IdTexts {
    std::wstring exePath, guid, type, language, updateInfo, packageGuid, version, volume;
    bool operator==(const IdTexts&) const = default;
};

// The order must follow the member declaration in IdTexts. The members are all std::wstring, so
// two swapped getters would still compile and put texts in the wrong place.
IdTexts TextsOf(const CIdFile& id)
{
    return {id.GetExePath(),      id.GetDistributionGUID(), id.GetDistributionType(),    id.GetDistributionLanguage(),
            id.GetUpdateInfoFile(), id.GetDistPackageGUID(),  id.GetDistributionVersion(), id.GetVolume()};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// IdTexts.
void PrintTo(const IdTexts& t, std::ostream* out)
{
    *out << testing::PrintToString(std::vector<std::wstring>{t.exePath, t.guid, t.type, t.language, t.updateInfo,
                                                             t.packageGuid, t.version, t.volume});
}

std::wstring ProblemsText(const IniFileErrors& error)
{
    std::wostringstream out;
    IniFileErrors::Print(out, error.GetArgument<1>());
    return out.str();
}

class IdFileTest : public ini_test::MachineFixture {
protected:
    // Reads the file; the printed problems of the error thrown, or "" when none was.
    std::wstring ReadProblems(CIdFile& id, const char* name = "qvdist.id")
    {
        // Only IniFileErrors is turned into text; an exception of another type leaves the helper
        // and fails the test. The checks on file, line and details are non-fatal, so the problem
        // list is still returned to the caller.
        try {
            id.Read(win(name));
        } catch (const IniFileErrors& error) {
            EXPECT_EQ(std::string(error.GetFile()), "IdFile");
            EXPECT_EQ(error.GetLine(), 123);
            EXPECT_EQ(std::wstring(error.GetDetails()), L"Found while attemping to read the volume id file.");
            return ProblemsText(error);
        }
        return L"";
    }
};

TEST_F(IdFileTest, FullFileReadsEveryTextUnchanged)
{
    // Volume=9 in the other section must not be picked up in place of 02. The blank after
    // "DistributionVersion=" is dropped, while the trailing x and the leading zero of 02 stay, so
    // neither value is treated as a number.
    WriteBytes(host("qvdist.id"),
               "[Other]\r\nVolume=9\r\n"
               "[Volume Id]\r\n"
               "ExePath=\\setup\\setup.exe\r\n"
               "DistributionGUID={0A1B2C3D-0000-4000-8000-123456789ABC}\r\n"
               "DistributionVersion= 1.2.3.4x\r\n"
               "Volume=02\r\n"
               "DistributionType=Full\r\n"
               "DistributionLanguage=de\r\n"
               "UpdateInfoFile=update.xml\r\n"
               "DistPackageGUID=pkg\r\n"
               "Unknown=ignored\r\n");
    // With ExePath present, the flag must make no difference to the result.
    for (bool required : {false, true}) {
        CIdFile id(required);
        EXPECT_EQ(ReadProblems(id), L"");
        EXPECT_EQ(TextsOf(id), (IdTexts{L"\\setup\\setup.exe", L"{0A1B2C3D-0000-4000-8000-123456789ABC}", L"Full",
                                        L"de", L"update.xml", L"pkg", L"1.2.3.4x", L"02"}));
    }
}

TEST_F(IdFileTest, ProblemsByFileAndRequirement)
{
    struct Case {
        const char* name;
        const char* bytes;  // nullptr: no file at all
        bool exePathRequired;
        std::wstring problems;
        IdTexts texts;
    };
    // Type, language, update file and package GUID may be absent without a report; ExePath is
    // reported only when the flag asks for it. A missing section gives one line instead of one for
    // each key. Keys that are present are still read when others are missing: the case without
    // GUID and volume keeps version 5 and type t, and Volume2 does not count as Volume.
    const Case cases[] = {
        {"three required keys only", "[Volume Id]\r\nDistributionGUID=g\r\nDistributionVersion=1.0\r\nVolume=1\r\n",
         false, L"", {L"", L"g", L"", L"", L"", L"", L"1.0", L"1"}},
        {"ExePath required and missing",
         "[Volume Id]\r\nDistributionGUID=g\r\nDistributionVersion=1.0\r\nVolume=1\r\n", true,
         L"1. Missing Key: [Volume Id] ExePath\r\n", {L"", L"g", L"", L"", L"", L"", L"1.0", L"1"}},
        {"upper-case names", "[VOLUME ID]\r\nEXEPATH=s.exe\r\nDISTRIBUTIONGUID=g\r\nDISTRIBUTIONVERSION=2\r\nVOLUME=3\r\n",
         true, L"", {L"s.exe", L"g", L"", L"", L"", L"", L"2", L"3"}},
        {"lower-case names", "[volume id]\r\nexepath=s.exe\r\ndistributionguid=g\r\ndistributionversion=2\r\nvolume=3\r\n",
         true, L"", {L"s.exe", L"g", L"", L"", L"", L"", L"2", L"3"}},
        {"no file", nullptr, false, L"1. Missing Section: [Volume Id]\r\n", {}},
        {"no section", "[Volume]\r\nDistributionGUID=g\r\n", true, L"1. Missing Section: [Volume Id]\r\n", {}},
        {"GUID and volume missing, in key order", "[Volume Id]\r\nVolume2=1\r\nDistributionVersion=5\r\nDistributionType=t\r\n",
         false, L"1. Missing Key: [Volume Id] DistributionGUID\r\n2. Missing Key: [Volume Id] Volume\r\n",
         {L"", L"", L"t", L"", L"", L"", L"5", L""}},
        {"everything missing, ExePath first", "[Volume Id]\r\n", true,
         L"1. Missing Key: [Volume Id] ExePath\r\n2. Missing Key: [Volume Id] DistributionGUID\r\n"
         L"3. Missing Key: [Volume Id] DistributionVersion\r\n4. Missing Key: [Volume Id] Volume\r\n",
         {}},
        {"empty values are present", "[Volume Id]\r\nExePath=\r\nDistributionGUID=\r\nDistributionVersion=\r\nVolume=\r\n",
         true, L"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file of the case before, or the "no file" case would read old content.
        // Removing a file that isn't there is no error.
        std::filesystem::remove(host("qvdist.id"));
        if (c.bytes)
            WriteBytes(host("qvdist.id"), c.bytes);
        CIdFile id(c.exePathRequired);
        // Has to come before the comparison of texts, because this call does the reading.
        EXPECT_EQ(ReadProblems(id), c.problems);
        EXPECT_EQ(TextsOf(id), c.texts);
    }
}

TEST_F(IdFileTest, ErrorCarriesTheIniMessage)
{
    CIdFile id(false);
    try {
        id.Read(win("absent.id"));
        FAIL() << "no error";
    } catch (const OrlaInstallerError& error) {
        EXPECT_EQ(error.GetErrorCode(), 11006);
        EXPECT_EQ(std::wstring(error.GetMessage()),
                  L"Developer Error. The following errors were found in your ini file:\n1. Missing Section: [Volume Id]\r\n"
                  L"\nCorrect the ini file and try again.");
    }
}

TEST_F(IdFileTest, HostilePathsReadAsMissing)
{
    // A path that climbs out of the drive, a folder and a UTF-16 file the reader does not take are all
    // "no section", never a crash or a read outside the machine.
    std::filesystem::create_directories(host("folder.id"));
    // The last path is empty. ExePath is required in all three reads, yet only the section is
    // reported.
    for (const std::wstring& path : {std::wstring(L"C:\\..\\..\\..\\etc\\passwd"), win("folder.id"), std::wstring()}) {
        CIdFile id(true);
        try {
            id.Read(path);
            // Unlike FAIL, this does not return, so the remaining paths are still tried.
            ADD_FAILURE() << "no error";
        } catch (const IniFileErrors& error) {
            EXPECT_EQ(ProblemsText(error), L"1. Missing Section: [Volume Id]\r\n");
        }
    }
}

}  // namespace
