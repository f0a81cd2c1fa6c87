// Published components and the registered user of an install: the PublishComponent table's qualifiers and the
// user's name, company and product ID in the product store, read back through the installer's calls; repair, a
// minor upgrade, rollback after a later failure, and removal.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/file_api.h"

#include <gtest/gtest.h>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

const wchar_t kProduct[] = L"{7B2D0002-0000-4000-8000-000000000001}";
// The same GUID is written out in the rows of PublishRows; the two must change together or the
// queries will look for a category that no package publishes.
const wchar_t kCategory[] = L"{3A9C0005-0000-4000-8000-0000000000C1}";
const wchar_t kUserLine[] = L"USERNAME=\"Ada Lovelace\" COMPANYNAME=Kovo PIDKEY=12345-678";

// Makes one -q option of the statement. The leading space lets options be joined with plus, and
// the shell quoting protects the backticks and single quotes of the SQL.
std::string PublishSql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

// Builds the table, two qualifiers of one category and the two actions that handle them. Qualifier
// 1033 belongs to component A and carries appData; 1031 belongs to B and leaves the column out, so
// its data is null. The table has to be created before the rows go in, and appData is pasted into
// the SQL as it is, so it must not contain a single quote.
std::string PublishRows(const std::string& appData = "reader 1")
{
    return PublishSql("CREATE TABLE `PublishComponent` (`ComponentId` CHAR(38) NOT NULL, `Qualifier` CHAR(255) NOT NULL, "
                      "`Component_` CHAR(72) NOT NULL, `AppData` CHAR(255) LOCALIZABLE, `Feature_` CHAR(38) NOT NULL "
                      "PRIMARY KEY `ComponentId`, `Qualifier`, `Component_`)") +
           PublishSql("INSERT INTO `PublishComponent` (`ComponentId`, `Qualifier`, `Component_`, `AppData`, `Feature_`) "
                      "VALUES ('{3A9C0005-0000-4000-8000-0000000000C1}', '1033', 'A', '" + appData + "', 'Main')") +
           PublishSql("INSERT INTO `PublishComponent` (`ComponentId`, `Qualifier`, `Component_`, `Feature_`) "
                      "VALUES ('{3A9C0005-0000-4000-8000-0000000000C1}', '1031', 'B', 'Main')") +
           PublishSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('UnpublishComponents', 1700)") +
           PublishSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('PublishComponents', 6500)");
}

// The lines of a difference that speak of what these actions keep.
std::string PublishedLines(const std::string& changes)
{
    std::string lines;
    for (size_t start = 0, end; start < changes.size(); start = end + 1) {
        end = changes.find('\n', start);
        const std::string line = changes.substr(start, end - start + 1);
        // A line starts with its sign and a space, so the comparison begins at character 2: "+
        // user {7B2D..." is kept and a file line is dropped.
        if (line.compare(2, 10, "qualified ") == 0 || line.compare(2, 5, "user ") == 0)
            lines += line;
    }
    return lines;
}

// Enumerates kCategory from index 0 and ends the text with the code that stopped the loop. Two
// entries give "1033=reader 1;1031=;" followed by the number of ERROR_NO_MORE_ITEMS, so a test
// sees order, content and the reason for the end in one string. Any error ends the loop, including
// a buffer that is too small.
std::string Qualifiers()
{
    std::string out;
    for (DWORD i = 0;; ++i) {
        wchar_t qualifier[64], data[64];
        // Set anew on each pass, because the call replaces the capacities with the lengths of what
        // it wrote.
        DWORD qualifierLength = 64, dataLength = 64;
        const UINT answer = MsiEnumComponentQualifiersW(kCategory, i, qualifier, &qualifierLength, data, &dataLength);
        if (answer != ERROR_SUCCESS)
            return out + std::to_string(answer);
        out += win32::ToUtf8(qualifier) + "=" + win32::ToUtf8(data) + ";";
    }
}

class InstallPublished : public install_test::InstallTest {
protected:
    UINT Install(const std::filesystem::path& package, const std::wstring& commandLine = L"")
    {
        return MsiInstallProductW(install_test::Wide(package).c_str(), commandLine.c_str());
    }

    kovo_testing::ScratchFolder folder_{"install-published"};
};

TEST_F(InstallPublished, ComponentsAndUserInstallRepairUpgradeAndGo)
{
    auto package = install_test::BuildTwoFilePackage(folder_, "v1", PublishRows());
    // The second package keeps the product code and raises only the version, which makes it a
    // minor upgrade of the first and not a second product.
    auto upgrade = install_test::BuildTwoFilePackage(folder_, "v2", PublishRows("reader 2") +
        PublishSql("UPDATE `Property` SET `Value`='1.0.1' WHERE `Property`='ProductVersion'"));
    const auto start = MachineSnapshot();
    // A category that nobody has published is answered as an unknown component; once it exists,
    // running past its last entry gives ERROR_NO_MORE_ITEMS instead.
    EXPECT_EQ(Qualifiers(), std::to_string(ERROR_UNKNOWN_COMPONENT));
    ASSERT_EQ(Install(package, kUserLine), 0u);
    const auto installed = MachineSnapshot();
    // The snapshot lists 1031 before 1033, while the enumeration below returns 1033 first.
    // Comparing snapshots therefore says nothing about publishing order; only Qualifiers() shows
    // it.
    EXPECT_EQ(PublishedLines(SnapshotChanges(start, installed)),
              "+ qualified {7B2D0002-0000-4000-8000-000000000001} {3A9C0005-0000-4000-8000-0000000000C1} [1031] "
              "{7B2D0002-0000-4000-8000-000000000011} appdata= feature=Main\n"
              "+ qualified {7B2D0002-0000-4000-8000-000000000001} {3A9C0005-0000-4000-8000-0000000000C1} [1033] "
              "{7B2D0002-0000-4000-8000-000000000010} appdata=reader 1 feature=Main\n"
              "+ user {7B2D0002-0000-4000-8000-000000000001} name=Ada Lovelace company=Kovo id=12345-678\n");
    EXPECT_EQ(Qualifiers(), "1033=reader 1;1031=;" + std::to_string(ERROR_NO_MORE_ITEMS));

    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    // Leads from category and qualifier to component B, and from there to the path of its key
    // file. The length goes in as a capacity and comes back as the number of characters without
    // the terminator.
    ASSERT_EQ(MsiProvideQualifiedComponentW(kCategory, L"1031", INSTALLMODE_DEFAULT, path, &length), 0u);
    EXPECT_EQ(std::wstring(path, length), L"C:\\Program Files (x86)\\Two\\b.txt");

    // The product ID is 9 characters long, so four places are too few while the name and company
    // fit.
    wchar_t user[64], company[64], id[4];
    DWORD userLength = 64, companyLength = 64, idLength = 4;
    // A short buffer: the others are filled all the same, and the short one says how long the text is.
    EXPECT_EQ(MsiGetUserInfoW(kProduct, user, &userLength, company, &companyLength, id, &idLength), USERINFOSTATE_MOREDATA);
    EXPECT_EQ(std::wstring(user), L"Ada Lovelace");
    EXPECT_EQ(std::wstring(company), L"Kovo");
    EXPECT_EQ(idLength, 9u);
    // Nine characters and the terminator. The null pairs in the next call leave out the values
    // that are not wanted.
    idLength = 10;
    wchar_t wholeId[10];
    EXPECT_EQ(MsiGetUserInfoW(kProduct, nullptr, nullptr, nullptr, nullptr, wholeId, &idLength), USERINFOSTATE_PRESENT);
    EXPECT_EQ(std::wstring(wholeId), L"12345-678");

    // The product's information says the same.
    for (auto [property, expected] : {std::pair{INSTALLPROPERTY_REGOWNER, L"Ada Lovelace"}, std::pair{INSTALLPROPERTY_REGCOMPANY, L"Kovo"},
                                      std::pair{INSTALLPROPERTY_PRODUCTID, L"12345-678"}}) {
        length = MAX_PATH;
        ASSERT_EQ(MsiGetProductInfoW(kProduct, property, path, &length), 0u);
        EXPECT_EQ(std::wstring(path), expected);
    }

    // A repair publishes again what was taken out of the store.
    msi_service::ProductStore::RemoveQualifiedComponent(kProduct, kCategory, L"1033");
    ASSERT_EQ(Install(package, L"REINSTALL=ALL REINSTALLMODE=omus"), 0u);
    EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");

    // The qualifiers come in publishing order: the repair published 1033 last.
    ASSERT_EQ(Install(upgrade, L"REINSTALL=ALL REINSTALLMODE=vomus"), 0u);
    // The new data appears while the order stays as the repair left it. Had the upgrade withdrawn
    // both qualifiers and published them afresh as on the first install, 1033 would come first
    // again.
    EXPECT_EQ(Qualifiers(), "1031=;1033=reader 2;" + std::to_string(ERROR_NO_MORE_ITEMS));

    ASSERT_EQ(Install(upgrade, L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    EXPECT_EQ(MsiGetUserInfoW(kProduct, user, &userLength, nullptr, nullptr, nullptr, nullptr), USERINFOSTATE_UNKNOWN);
}

TEST_F(InstallPublished, RollbackAfterALaterFailureLeavesNothingPublished)
{
    // The helper action is moved to 6550, just behind PublishComponents at 6500, so the failure
    // comes when the qualifiers have already been written and rollback has something to undo.
    auto package = install_test::BuildTwoFilePackage(folder_, "fails", PublishRows() + install_test::CustomActionRows(1) +
        PublishSql("UPDATE `InstallExecuteSequence` SET `Sequence`=6550 WHERE `Action`='RunHelper'"));
    const auto start = MachineSnapshot();
    EXPECT_EQ(Install(package, kUserLine), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    // The command line named a user as well, so an empty difference also covers the user's
    // registration.
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    EXPECT_EQ(Qualifiers(), std::to_string(ERROR_UNKNOWN_COMPONENT));
}

TEST_F(InstallPublished, QueriesAnswerWhatIsThereAndRefuseWhatIsNot)
{
    auto package = install_test::BuildTwoFilePackage(folder_, "queries", PublishRows());
    ASSERT_EQ(Install(package), 0u);  // no user named: nothing registered for one
    wchar_t text[64];
    DWORD length = 64;
    // The product is known but has no user, which is answered differently from a product that is
    // not installed; the test above gets USERINFOSTATE_UNKNOWN for that after the removal.
    EXPECT_EQ(MsiGetUserInfoW(kProduct, text, &length, nullptr, nullptr, nullptr, nullptr), USERINFOSTATE_ABSENT);
    EXPECT_EQ(MsiGetUserInfoW(L"not a guid", text, &length, nullptr, nullptr, nullptr, nullptr), USERINFOSTATE_INVALIDARG);
    // A buffer without a length is refused, although leaving out both together is allowed.
    EXPECT_EQ(MsiGetUserInfoW(kProduct, text, nullptr, nullptr, nullptr, nullptr, nullptr), USERINFOSTATE_INVALIDARG);

    struct Case {
        const char* name;
        const wchar_t* category;
        const wchar_t* qualifier;
        DWORD mode;
        UINT answer;
    };
    // The last case must stay last: it is the one that succeeds, and the check after the loop
    // reads the path it left in text. The casts are needed because these two install modes are
    // negative constants, which a braced initializer does not narrow to DWORD.
    const Case cases[] = {
        {"a category nobody published", L"{00000000-0000-4000-8000-000000000000}", L"1033", INSTALLMODE_DEFAULT, ERROR_UNKNOWN_COMPONENT},
        {"a qualifier nobody published", kCategory, L"1036", INSTALLMODE_DEFAULT, ERROR_INDEX_ABSENT},
        {"a category that is no GUID", L"{3A9C0005}", L"1033", INSTALLMODE_DEFAULT, ERROR_INVALID_PARAMETER},
        {"an install mode there is not", kCategory, L"1033", 7, ERROR_INVALID_PARAMETER},
        {"a key file that is gone", kCategory, L"1033", static_cast<DWORD>(INSTALLMODE_EXISTING), ERROR_FILE_NOT_FOUND},
        {"without detection the registered path", kCategory, L"1033", static_cast<DWORD>(INSTALLMODE_NODETECTION), ERROR_SUCCESS},
    };
    // Deletes the key file of component A, to which 1033 leads. INSTALLMODE_EXISTING looks for the
    // file and fails, whereas INSTALLMODE_NODETECTION returns the registered path without looking.
    ASSERT_TRUE(DeleteFileW(L"C:\\Program Files (x86)\\Two\\a.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        length = 64;
        EXPECT_EQ(MsiProvideQualifiedComponentW(c.category, c.qualifier, c.mode, text, &length), c.answer);
    }
    EXPECT_EQ(std::wstring(text, length), L"C:\\Program Files (x86)\\Two\\a.txt");
    EXPECT_EQ(MsiEnumComponentQualifiersW(kCategory, 0, nullptr, &length, nullptr, nullptr), static_cast<UINT>(ERROR_INVALID_PARAMETER));
    // The removal has to succeed although one of the product's files is already missing.
    EXPECT_EQ(Install(package, L"REMOVE=ALL"), 0u);
}

} // namespace
