// Licence keys of the part-model package go to their parts, unless /disableEULAs names a key together with the
// checksum that the distribution's real MD5 file stores for the key's licence text.
#include "distribution_test_fixture.h"
#include "part_population_fixture.h"

#include <algorithm>

namespace {

using part_population::PartPopulation;
using kovo_testing::TabTable;
namespace pm = kovo_testing::part_model;

// The number at the end of a name joins the pages: LicenseTextFile1033 and LicenseType1 describe
// "Kovo's EULA" with eula.txt, License2TextFile1033 and LicenseType2 describe "Third" with
// third.txt. The table row "Other" has no page here, so there is no licence text whose checksum
// could be compared for it.
const char kLicensePages[] = "[Files]\nLicenseTextFile1033=eula.txt\nLicense2TextFile1033=third.txt\n"
                             "[LicenseTypes]\nLicenseType1=Kovo's EULA\nLicenseType2=Third\n"
                             "[LicenseType1]\nIsThirdParty=0\n[LicenseType2]\nIsThirdParty=1\n"
                             "[Installation Types]\nTypical\n[Typical]\nLevel=3\n";

class LicenseAgreements : public PartPopulation {
protected:
    // The texts are written before the checksum file because Md5Of reads them back from the disk.
    // checksums.xml is written each time; whether it counts depends on the identification file
    // naming it.
    void LoadWith(const std::wstring& arguments, bool withTable, const char* idFile)
    {
        // The tests call this once a loop turn, so the distribution of the turn before goes away
        // before its app is replaced.
        distribution_.reset();
        UseCountingApp(arguments);
        WriteFile(L"eula.txt", "The licence of Kovo's software.\r\n");
        WriteFile(L"third.txt", "Another maker's licence.\r\n");
        WriteFile(L"qvdist.id", idFile);
        // The first entry is spelled EULA.TXT while the page says eula.txt, so the matching case
        // below also needs file names to be compared without case.
        WriteFile(L"checksums.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CHECKSUMS>\n"
                                    "  <FILE_ENTRY><name>EULA.TXT</name><MD5>" +
                                        Md5Of(L"C:\\dist\\eula.txt") +
                                        "</MD5></FILE_ENTRY>\n"
                                        "  <FILE_ENTRY><name>third.txt</name><MD5>" +
                                        Md5Of(L"C:\\dist\\third.txt") + "</MD5></FILE_ENTRY>\n</CHECKSUMS>\n");
        std::vector<kovo_testing::IdtTable> tables;
        if (withTable)
            tables.push_back(TabTable("QVEULAProduct", "Eula\tProductCode", "s72\ts38", "Eula\tProductCode",
                                      {"Kovo's EULA\t" + std::string(pm::kCodeA), "Other\t" + std::string(pm::kCodeB),
                                       "Third\t" + std::string(pm::kCodeC)}));
        Load(false, kLicensePages, "", {}, tables);
        // The licence pages are read with the other start-up pages.
        EXPECT_EQ(ProblemsOf([this] { config_->PopulateStartupInfo(); }), L"");
    }

    // The base64 text of the file's MD5 digest, as the distribution's checksum tool stores it.
    std::string Md5Of(const std::wstring& path)
    {
        int status = 0;
        std::string digest = kovo_testing::RunTool(
            "openssl dgst -md5 -binary " + kovo_testing::ShellQuote(Host(path).string()) + " | base64", &status);
        EXPECT_EQ(status, 0) << digest;
        // base64 ends its output with a line break, which would otherwise become part of the XML
        // value and of the /disableEULAs argument.
        digest.erase(std::remove(digest.begin(), digest.end(), '\n'), digest.end());
        return digest;
    }

    // Walks the parts in the fixed order A, B, C, so the text doesn't depend on the order of the
    // table's rows. A failure comes back as text too, and the comparison in the test then shows
    // its message.
    std::wstring Attached()
    {
        try {
            distribution_->PopulateEulas();
        } catch (const std::exception& error) {
            return L"error: " + part_population::Wide(distribution_tests::Described(error).c_str());
        }
        std::wstring text;
        for (const char* code : {pm::kCodeA, pm::kCodeB, pm::kCodeC})
            for (const std::wstring& key : Part(code).eulas)
                text += Part(code).productName + L": " + key + L"\n";
        return text;
    }
};

TEST_F(LicenseAgreements, ADisabledKeyStaysAttachedUnlessItsChecksumMatches)
{
    const std::string idWithChecksums = "[Volume Id]\nVolume=1\nMD5ChecksumFile=checksums.xml\n";
    const std::wstring all = L"Part A: Kovo's EULA\nPart B: Other\nPart C: Third\n";
    // The right checksum of eula.txt (filled in below), a key no page knows, and a wrong checksum of third.txt.
    const std::wstring disable = L"/disableEULAs \"Kovo's EULA:%s;Other:x;Third:bm90IHRoZSBzdW0=\"";
    // Only the second case has everything a key needs to be dropped: the argument, a named
    // checksum file and an equal checksum. Without the argument, without MD5ChecksumFile, or with
    // a file that doesn't exist, all three keys stay.
    const struct {
        const char* idFile;
        bool withArguments;
        std::wstring attached;
    } cases[] = {
        {idWithChecksums.c_str(), false, all},
        {idWithChecksums.c_str(), true, L"Part B: Other\nPart C: Third\n"},
        {"[Volume Id]\nVolume=1\n", true, all},
        {"[Volume Id]\nVolume=1\nMD5ChecksumFile=nowhere.xml\n", true, all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idFile);
        SCOPED_TRACE(c.withArguments);
        std::wstring arguments;
        if (c.withArguments) {
            // The checksum goes into the command line before LoadWith runs, so the text must exist
            // already. LoadWith writes the same bytes again, which keeps this sum equal to the one
            // in checksums.xml.
            WriteFile(L"eula.txt", "The licence of Kovo's software.\r\n");
            arguments = disable;
            arguments.replace(arguments.find(L"%s"), 2, part_population::Wide(Md5Of(L"C:\\dist\\eula.txt").c_str()));
        }
        LoadWith(arguments, true, c.idFile);
        EXPECT_EQ(Attached(), c.attached);
        EXPECT_FALSE(distribution_->HasNoLicenseAgreementTable());
    }
}

TEST_F(LicenseAgreements, SilentAndBasicRunsAttachNothingAndAMissingTableIsNoted)
{
    for (const wchar_t* arguments : {L"/q", L"/qb", L"/qf"}) {
        SCOPED_TRACE(distribution_tests::Narrow(arguments));
        LoadWith(arguments, true, "[Volume Id]\nVolume=1\n");
        // LoadWith only records its failures. Without this stop, a load that went wrong could pass
        // below as a run that attached nothing.
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(Attached(), L"");
        EXPECT_FALSE(distribution_->HasNoLicenseAgreementTable());
    }
    // No quiet switch is given here, so the empty result comes from the missing table alone.
    LoadWith(L"", false, "[Volume Id]\nVolume=1\n");
    EXPECT_EQ(Attached(), L"");
    EXPECT_TRUE(distribution_->HasNoLicenseAgreementTable());
}

}  // namespace
