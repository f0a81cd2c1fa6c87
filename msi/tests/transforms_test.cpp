// Transforms through the database wrapper: generated between two wixl packages, summarised, read back
// through the transform summary information and applied to reproduce the changed package.
#include "msi/MsiInstallerError.h"
#include "msi/MsiSummaryInfo.h"
#include "wrapper_fixture.h"

#include <algorithm>

using wrapper_test::Rows;
using wrapper_test::Text;

namespace {

// A query without ORDER BY promises no row order, so both sides are sorted before they are
// compared. The parameter is a copy, and the caller's rows stay as they were.
std::vector<std::wstring> Sorted(std::vector<std::wstring> rows)
{
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Builds two packages that differ in known ways: version, one changed property, one added property
// and one more file. The transform between them thus has both changed and added rows to carry.
class Transforms : public ::testing::Test {
protected:
    void SetUp() override
    {
        kovo_testing::PackageSpec base;
        base.properties = {{"ALPHA", "one"}, {"BETA", "two"}};
        // Copied before anything is altered, so that whatever is not set below is the same in both
        // packages.
        kovo_testing::PackageSpec changed = base;
        changed.version = "1.1.0";
        changed.properties = {{"ALPHA", "one"}, {"BETA", "it's two"}, {"GAMMA", "new"}};
        changed.files.push_back({"F2", "two.txt", "two\n"});
        // A fatal failure in SetUp keeps the test body from running, so the test never works with
        // a package that was not built.
        ASSERT_FALSE(kovo_testing::BuildPackage(folder, "base.msi", base).empty());
        ASSERT_FALSE(kovo_testing::BuildPackage(folder, "changed.msi", changed).empty());
    }

    kovo_testing::ScratchFolder folder{"transforms"};
};

TEST_F(Transforms, GeneratedSummarisedAndAppliedThroughTheWrapper)
{
    MsiSmartPtr<MsiDatabase> base = MsiDatabase::Open(folder.WindowsPath("base.msi").c_str());
    MsiSmartPtr<MsiDatabase> changed = MsiDatabase::Open(folder.WindowsPath("changed.msi").c_str());
    const std::wstring transform = folder.WindowsPath("change.mst");
    // The direction matters: the method is called on the changed database and takes the base as
    // its reference, so the transform leads from base to changed.
    changed->GenerateTransform(base, transform.c_str());
    // Comes after the transform has been generated, since it adds summary information to that
    // existing file. Error conditions and validation flags are separate arguments and are read
    // back separately below.
    changed->CreateTransformSummaryInfo(base, transform.c_str(), MSITRANSFORM_ERROR_ADDEXISTINGROW,
                                        MSITRANSFORM_VALIDATE_PRODUCT | MSITRANSFORM_VALIDATE_UPGRADECODE);

    MsiSmartPtr<MsiTransformSummaryInfo> summary = OpenTransformSummaryInfo(transform.c_str());
    EXPECT_EQ(summary->GetErrorConditions(), MSITRANSFORM_ERROR_ADDEXISTINGROW);
    EXPECT_EQ(summary->GetValidationFlags(), MSITRANSFORM_VALIDATE_PRODUCT | MSITRANSFORM_VALIDATE_UPGRADECODE);
    EXPECT_EQ(Text(summary->GetTargetProductCode()), L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1001}");
    // Target means the package the transform is applied to, upgraded the one it produces. The
    // version 1.1.0 set for the changed package must therefore turn up on the upgraded side.
    EXPECT_EQ(Text(summary->GetTargetVersion()), L"1.0.0");
    EXPECT_EQ(Text(summary->GetUpgradedVersion()), L"1.1.0");
    EXPECT_EQ(Text(summary->GetUpgradeCode()), L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1002}");
    EXPECT_EQ(summary->GetTargetLanguage(), 1033);

    // Applies the transform to a copy, so base.msi stays as built for the check at the end.
    // Nothing is committed; the queries read the changes through the same open database.
    std::filesystem::copy_file(folder.Path() / "base.msi", folder.Path() / "target.msi");
    MsiSmartPtr<MsiDatabase> target = MsiDatabase::Open(folder.WindowsPath("target.msi").c_str(), MSIDBOPEN_TRANSACT);
    // With 0 no error condition is suppressed, so a row that does not fit the target makes the
    // call fail.
    target->ApplyTransform(transform.c_str(), 0);
    // The transformed copy must hold the same rows as the package built directly. File and
    // Component are included because the added file has to arrive there too, not only the property
    // changes.
    for (const wchar_t* query : {L"SELECT * FROM `Property`", L"SELECT * FROM `File`", L"SELECT * FROM `Component`"})
        EXPECT_EQ(Sorted(Rows(target, query)), Sorted(Rows(changed, query))) << query;
    EXPECT_EQ(Text(target->GetPropertyString(L"BETA")), L"it's two");

    // The same databases give no transform: the installer's "no data".
    try {
        // A database compared with itself has no differences. Callers have to expect this
        // exception when nothing changed, and must not count on a transform file.
        base->GenerateTransform(base, folder.WindowsPath("none.mst").c_str());
        FAIL() << "a transform between identical databases";
    } catch (const MsiInstallerError& error) {
        EXPECT_EQ(error.GetCode(), ERROR_NO_DATA);
    }
}

} // namespace
