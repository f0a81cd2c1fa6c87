// The installer service object over products seeded in the machine's product store: states, values
// longer than the first buffer, related products, patches with long transform lists, reconfiguration;
// and the GUID and short-name helpers.
#include "msi/MsiInstaller.h"
#include "msi/MsiInstallerError.h"
#include "msi/tests/wrapper_fixture.h"
#include "platform/installer/product_store.h"
#include "platform/win32/path_api.h"
#include "platform/win32/host_path.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>

namespace {

using msi_service::ProductEntry;
using msi_service::ProductStore;
using wrapper_test::RaisedCode;

// The first code is the one product put in the store and the second is never stored. The third is
// an upgrade code, used to look up related products and not a product itself.
const wchar_t* const kProduct = L"{AAAAAAAA-1111-2222-3333-444444444444}";
const wchar_t* const kUnknown = L"{CCCCCCCC-1111-2222-3333-444444444444}";
const wchar_t* const kRelatedUpgrade = L"{DDDDDDDD-1111-2222-3333-444444444444}";
const wchar_t* const kPatch = L"{FFFFFFFF-1111-2222-3333-444444444444}";

class InstallerTest : public ::testing::Test {
protected:
    // Seeds one product and one patch before each test. The entry's state is left at its default,
    // which the tests read back as INSTALLSTATE_DEFAULT.
    void SetUp() override
    {
        ProductEntry product;
        product.productCode = kProduct;
        product.upgradeCode = kRelatedUpgrade;
        product.version = L"2.5.300";
        product.name = std::wstring(300, L'N');  // past the first buffer of 260
        ProductStore::PutProduct(product);
        // A transform list far past the first scratch size of 256.
        ProductStore::PutPatch(kProduct, {kPatch, std::wstring(700, L':'), L"C:\\Windows\\Installer\\p.msp", 1});
    }

    // Declared before the installer, so the folder exists when the instance is fetched and goes
    // only after the reference is released.
    kovo_testing::ScratchFolder folder{"installer"};
    // Fetched while the fixture is constructed, before SetUp() fills the store, so its queries
    // must see products that were added afterwards.
    SmartPtr<MsiInstaller> installer = MsiInstaller::GetInstance();
};

TEST_F(InstallerTest, OneInstanceDescribedAsGlobal)
{
    SmartPtr<MsiInstaller> again = MsiInstaller::GetInstance();
    EXPECT_EQ(again.Get(), installer.Get());
    EXPECT_EQ(installer->GetHandle(), 0u);
    // Starts with old content to show that Describe() replaces the text and does not append to it.
    MfcPylonString text(L"old");
    EXPECT_STREQ(installer->Describe(text).GetString(), L"Global MsiInstaller Object");
}

TEST_F(InstallerTest, ProductStatesAndValues)
{
    // A well-formed code that is not in the store is an ordinary answer, INSTALLSTATE_UNKNOWN;
    // only a malformed one raises an error.
    EXPECT_EQ(installer->QueryProductState(kProduct), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(installer->QueryProductState(kUnknown), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(RaisedCode([&] { installer->QueryProductState(L"not a guid"); }), ERROR_INVALID_PARAMETER);

    MfcPylonString name(L"previous");
    // The value is 300 characters long, so it must come back whole after the first buffer proves
    // too small, and "previous" must be gone.
    EXPECT_EQ(std::wstring(installer->GetProductInfo(name, kProduct, INSTALLPROPERTY_PRODUCTNAME).GetString()), std::wstring(300, L'N'));
    EXPECT_STREQ(installer->GetProductInfoString(kProduct, INSTALLPROPERTY_VERSIONSTRING).GetString(), L"2.5.300");
    // Unlike the state query, asking for a value raises an error for an unknown product, with a
    // different code than for an unknown property of a known one.
    EXPECT_EQ(RaisedCode([&] { installer->GetProductInfoString(kUnknown, INSTALLPROPERTY_VERSIONSTRING); }), ERROR_UNKNOWN_PRODUCT);
    EXPECT_EQ(RaisedCode([&] { installer->GetProductInfoString(kProduct, L"NoSuchProperty"); }), ERROR_UNKNOWN_PROPERTY);
}

TEST_F(InstallerTest, RelatedProductsAndPatchesEndWithFalse)
{
    MfcPylonString code;
    ASSERT_TRUE(installer->EnumRelatedProducts(kRelatedUpgrade, 0, code));
    EXPECT_STREQ(code.GetString(), kProduct);
    // Callers count the index up until they get false. Running past the end and having no related
    // product at all both end that loop quietly; a malformed code raises.
    EXPECT_FALSE(installer->EnumRelatedProducts(kRelatedUpgrade, 1, code));
    EXPECT_FALSE(installer->EnumRelatedProducts(kUnknown, 0, code));
    EXPECT_EQ(RaisedCode([&] { installer->EnumRelatedProducts(L"bad", 0, code); }), ERROR_INVALID_PARAMETER);

    MfcPylonString patch(L"previous");
    // Only the patch code is handed back, yet the 700-character transform list stored with it must
    // not make the call fail.
    ASSERT_TRUE(installer->EnumPatches(kProduct, 0, patch));
    EXPECT_STREQ(patch.GetString(), kPatch);
    EXPECT_FALSE(installer->EnumPatches(kProduct, 1, patch));
    EXPECT_FALSE(installer->EnumPatches(kUnknown, 0, patch));
    EXPECT_EQ(RaisedCode([&] { installer->EnumPatches(L"bad", 0, patch); }), ERROR_INVALID_PARAMETER);
}

TEST_F(InstallerTest, ConfigureProductPassesResultsOn)
{
    // Here the installer's result is returned, not raised, so callers must check it. The unknown
    // product is tried without and with a command line, which must give the same answer.
    EXPECT_EQ(installer->ConfigureProduct(kUnknown, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, nullptr), ERROR_UNKNOWN_PRODUCT);
    EXPECT_EQ(installer->ConfigureProduct(kUnknown, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, L"REBOOT=ReallySuppress"),
              ERROR_UNKNOWN_PRODUCT);
    // The product is registered without a cached package, so nothing can run.
    EXPECT_EQ(installer->ConfigureProduct(kProduct, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, nullptr), ERROR_INSTALL_SOURCE_ABSENT);
    // The failed removal must leave the registration as it was.
    EXPECT_EQ(installer->QueryProductState(kProduct), INSTALLSTATE_DEFAULT);
}

TEST(GuidTexts, IdentifiersFromBracedTexts)
{
    struct Case { void (*convert)(IPylonString&); const wchar_t* in; const wchar_t* out; };
    // The first conversion drops the braces and turns hyphens into underscores, from 38 characters
    // to 36. The second adds the braces itself, so an empty text still becomes "{}".
    const Case cases[] = {
        {GuidStringToIdentifier, L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1001}", L"6F1C7C7E_1B7A_4E2B_9C1E_0C2B9D3A1001"},
        {GuidStringToBracedIdentifier, L"6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1001", L"{6F1C7C7E_1B7A_4E2B_9C1E_0C2B9D3A1001}"},
        {GuidStringToBracedIdentifier, L"", L"{}"},
    };
    for (const auto& c : cases) {
        MfcPylonString text(c.in);
        c.convert(text);
        EXPECT_STREQ(text.GetString(), c.out) << c.in;
    }
}

TEST(GuidTexts, NewGuidsHaveTheirForms)
{
    MfcPylonString braced, identifier, other;
    GenerateGuidString(braced);
    GenerateGuidIdentifier(identifier);
    GenerateGuidIdentifier(other);
    std::wstring b = braced.GetString(), id = identifier.GetString();
    // 32 hex digits, 4 hyphens and 2 braces make 38; the identifier has no braces and so has 36.
    ASSERT_EQ(b.size(), 38u);
    EXPECT_EQ(b.front(), L'{');
    EXPECT_EQ(b.back(), L'}');
    ASSERT_EQ(id.size(), 36u);
    // The groups are 8, 4, 4, 4 and 12 digits long, which puts the underscores at 8, 13, 18 and
    // 23. Lower-case digits are refused.
    for (size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(id[i], L'_') << i;
        else
            EXPECT_TRUE(std::iswxdigit(id[i]) && !std::iswlower(id[i])) << i;
    }
    EXPECT_NE(id, std::wstring(other.GetString()));
}

TEST(ShortFileNames, NamesStayAndNoScratchIsLeft)
{
    kovo_testing::ScratchFolder folder{"shortname"};
    wchar_t temporary[260] = {};
    ASSERT_GT(GetTempPathW(260, temporary), 0u);
    std::filesystem::path tempHost = win32::ToHostPath(temporary);
    // is_empty() throws for a folder that does not exist, so the temporary folder is made here and
    // does not depend on GetShortFileName() creating it.
    std::filesystem::create_directories(tempHost);
    // The dot names and the empty name cannot be created as files, so they must come back
    // untouched like the ordinary ones.
    for (const wchar_t* name : {L".", L"..", L"", L"readme.txt", L"A Long File Name.html"}) {
        MfcPylonString text(name);
        GetShortFileName(text);
        // No 8.3 names on this machine: the short name is the name.
        EXPECT_STREQ(text.GetString(), name);
    }
    EXPECT_TRUE(std::filesystem::is_empty(tempHost));
    // A name the file system refuses leaves the name and removes the scratch folder all the same.
    MfcPylonString bad(L"no/such\\sub\\file.txt");
    GetShortFileName(bad);
    EXPECT_STREQ(bad.GetString(), L"no/such\\sub\\file.txt");
    EXPECT_TRUE(std::filesystem::is_empty(tempHost));
}

} // namespace
