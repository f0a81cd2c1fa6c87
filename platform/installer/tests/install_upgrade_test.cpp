// Changes of installed products: MsiConfigureProductW/ExW over the cached package, and major upgrades that
// remove the older product inside the same install (so that a cancel keeps it).
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"

#include <gtest/gtest.h>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

// The first code is the one a round trip package built without options installs under; the second
// is written into the options of version two. The tests look the products up by these codes, so
// they must match what the packages carry.
const wchar_t* const kVersionOne = L"{5A1C0001-0000-4000-8000-000000000001}";
const wchar_t* const kVersionTwo = L"{5A1C0001-0000-4000-8000-000000000002}";

// Handed to the handler through its context pointer, a new one for each install so that the count
// starts at zero. actionData counts from one; left at 0 it matches no message, because seen is
// raised before it is compared.
struct CancelAt {
    int actionData = 0;
    int seen = 0;
};

// Cancels an install at a chosen ACTIONDATA message. With actionData at 2, the first such message
// raises seen to 1 and is answered with 1 (IDOK); the next raises it to 2 and is answered with 2
// (IDCANCEL). Later ones count past the mark and get 1 again.
int CancellingHandler(LPVOID context, UINT type, LPCWSTR)
{
    auto& cancel = *static_cast<CancelAt*>(context);
    // The kind of message is in the top byte, so the shift drops the button and icon flags below
    // it. The order of the two conditions matters: messages of another kind must not raise the
    // count.
    if ((type >> 24) == (INSTALLMESSAGE_ACTIONDATA >> 24) && ++cancel.seen == cancel.actionData)
        return 2;
    return 1;
}

class ProductChanges : public install_test::InstallTest {
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        // Taken before the test installs anything, so that the last removal can be held to leaving
        // no trace.
        start_ = MachineSnapshot();
        versionOne_ = install_test::BuildRoundTripPackage(folder_, "v1");
    }

    // FindRelatedProducts (650) has to come before RemoveExistingProducts (1450): the first puts
    // the codes matched by the Upgrade row into OLDERFOUND, and the second removes the products
    // listed there. The doubled backslashes leave \` in the text, which a shell reads inside
    // double quotes as a plain backtick and not as a command substitution.
    std::filesystem::path BuildVersionTwo()
    {
        install_test::RoundTripOptions options;
        options.productCode = win32::ToUtf8(kVersionTwo);
        options.version = "2.0.0";
        options.readme = "version two\n";
        options.extraRows =
            " -q \"INSERT INTO \\`Upgrade\\` (\\`UpgradeCode\\`, \\`VersionMin\\`, \\`VersionMax\\`, \\`Attributes\\`, \\`ActionProperty\\`)"
            " VALUES ('{5A1C0001-0000-4000-8000-0000000000FF}', '1.0.0', '2.0.0', 256, 'OLDERFOUND')\""
            " -q \"INSERT INTO \\`InstallExecuteSequence\\` (\\`Action\\`, \\`Sequence\\`) VALUES ('FindRelatedProducts', 650)\""
            " -q \"INSERT INTO \\`InstallExecuteSequence\\` (\\`Action\\`, \\`Sequence\\`) VALUES ('RemoveExistingProducts', 1450)\"";
        return install_test::BuildRoundTripPackage(folder_, "v2", options);
    }

    kovo_testing::ScratchFolder folder_{"product-changes"};
    std::shared_ptr<win32::Clock> previousClock_;
    INSTALLUILEVEL previousLevel_ = INSTALLUILEVEL_BASIC;
    std::vector<std::string> start_;
    std::filesystem::path versionOne_;
};

TEST_F(ProductChanges, ConfigureRunsTheCachedPackage)
{
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(versionOne_).c_str(), L""), 0u);
    auto installed = MachineSnapshot();
    // The original package may go: a change runs from the cached copy.
    std::filesystem::remove(versionOne_);
    // With the state left at DEFAULT, it is the REMOVE property that decides what changes: Addon
    // goes and Complete stays local.
    ASSERT_EQ(MsiConfigureProductExW(kVersionOne, INSTALLLEVEL_DEFAULT, INSTALLSTATE_DEFAULT, L"REMOVE=Addon"), 0u);
    EXPECT_EQ(MsiQueryFeatureStateW(kVersionOne, L"Addon"), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiQueryFeatureStateW(kVersionOne, L"Complete"), INSTALLSTATE_LOCAL);
    // Asking for LOCAL brings Addon back, so the machine must match the snapshot of the full first
    // install.
    ASSERT_EQ(MsiConfigureProductW(kVersionOne, INSTALLLEVEL_DEFAULT, INSTALLSTATE_LOCAL), 0u);
    EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");
    // A refused state must not spoil the product: the removal right after it still has to succeed.
    EXPECT_EQ(MsiConfigureProductW(kVersionOne, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ADVERTISED), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    ASSERT_EQ(MsiConfigureProductW(kVersionOne, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT), 0u);
    EXPECT_EQ(SnapshotChanges(start_, MachineSnapshot()), "");
    // The removal also took the registration, so the same request now fails on the product code
    // itself.
    EXPECT_EQ(MsiConfigureProductW(kVersionOne, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT), static_cast<UINT>(ERROR_UNKNOWN_PRODUCT));
}

TEST_F(ProductChanges, ConfigureWithoutTheCachedPackageIsRefused)
{
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(versionOne_).c_str(), L""), 0u);
    // The name of the cached copy is fixed here. Asserting the deletion stops the test if an
    // install caches under another name; otherwise the refusal below would be tested with the
    // package still in place.
    ASSERT_TRUE(DeleteFileW(L"C:\\Windows\\Installer\\259257e3.msi"));
    // Taken after the deletion, so that the lost cached file does not count as a change made by
    // the refused call.
    auto installed = MachineSnapshot();
    EXPECT_EQ(MsiConfigureProductW(kVersionOne, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT), static_cast<UINT>(ERROR_INSTALL_SOURCE_ABSENT));
    EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");
}

TEST_F(ProductChanges, AMajorUpgradeRemovesTheOlderProductAndACancelKeepsIt)
{
    auto versionTwo = BuildVersionTwo();
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(versionOne_).c_str(), L""), 0u);
    // The state that every cancelled upgrade has to restore, whichever message it stopped at.
    auto withVersionOne = MachineSnapshot();
    // Cancels before, inside and after the removal of the older product.
    for (int k : {1, 2, 8, 20}) {
        CancelAt cancel{k};
        // The filter must let action data through: its kind is 9, so its bit is 1 << 9 = 0x200,
        // which lies within 0x7FFF. The handler keeps a pointer to a local of this loop round.
        MsiSetExternalUIW(CancellingHandler, 0x7FFF, &cancel);
        EXPECT_EQ(MsiInstallProductW(install_test::Wide(versionTwo).c_str(), L""), static_cast<UINT>(ERROR_INSTALL_USEREXIT)) << k;
        // Unset before cancel goes out of scope, and so that the upgrade after the loop runs
        // without a handler.
        MsiSetExternalUIW(nullptr, 0, nullptr);
        EXPECT_EQ(SnapshotChanges(withVersionOne, MachineSnapshot()), "") << "cancel at " << k;
    }
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(versionTwo).c_str(), L""), 0u);
    EXPECT_EQ(MsiQueryProductStateW(kVersionOne), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiQueryProductStateW(kVersionTwo), INSTALLSTATE_DEFAULT);
    // Compared with version one's state, an upgraded file shows as a removed and an added line.
    // The lines are searched for one by one, so further changes do not fail the test.
    std::string changes = SnapshotChanges(withVersionOne, MachineSnapshot());
    for (const char* expected : {"- file C:/Program Files (x86)/Round Trip/readme.txt \"read me\\n\"",
                                 "+ file C:/Program Files (x86)/Round Trip/readme.txt \"version two\\n\"",
                                 "- product {5A1C0001-0000-4000-8000-000000000001}",
                                 "+ product {5A1C0001-0000-4000-8000-000000000002} name=Round Trip version=2.0.0"})
        EXPECT_NE(changes.find(expected), std::string::npos) << expected << "\n" << changes;
    // Compared with start_, this also shows that the upgrade left nothing of version one behind.
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(versionTwo).c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start_, MachineSnapshot()), "");
}

} // namespace

namespace {

// Two products that install the same components: removing one leaves the files and registration the other
// still uses; removing the second takes them.
TEST_F(ProductChanges, SharedComponentsStayForTheirOtherClients)
{
    auto first = install_test::BuildTwoFilePackage(folder_, "first");
    auto second = install_test::BuildTwoFilePackage(folder_, "second",
        " -q \"UPDATE \\`Property\\` SET \\`Value\\`='{7B2D0002-0000-4000-8000-000000000002}' WHERE \\`Property\\`='ProductCode'\"");
    auto before = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(first).c_str(), L""), 0u);
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(second).c_str(), L""), 0u);
    const wchar_t* component = L"{7B2D0002-0000-4000-8000-000000000010}";
    wchar_t client[39];
    // The index counts from zero, so an answer at 1 proves two clients. The buffer holds the 38
    // characters of a braced code and the terminator.
    ASSERT_EQ(MsiEnumClientsW(component, 1, client), 0u);

    ASSERT_EQ(MsiInstallProductW(install_test::Wide(first).c_str(), L"REMOVE=ALL"), 0u);
    ASSERT_EQ(MsiEnumClientsW(component, 0, client), 0u);
    EXPECT_STREQ(client, L"{7B2D0002-0000-4000-8000-000000000002}");
    EXPECT_EQ(MsiEnumClientsW(component, 1, client), static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    EXPECT_NE(GetFileAttributesW(L"C:\\Program Files (x86)\\Two\\a.txt"), INVALID_FILE_ATTRIBUTES);
    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    EXPECT_EQ(MsiGetComponentPathW(L"{7B2D0002-0000-4000-8000-000000000002}", component, path, &length), INSTALLSTATE_LOCAL);

    ASSERT_EQ(MsiInstallProductW(install_test::Wide(second).c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "");
}

// Three products hold one component, one of them under its code in lower case: the files stay until the last
// of them goes, whichever case each registered.
TEST_F(ProductChanges, SharedComponentsMatchWhateverTheCaseOfTheirCode)
{
    // Builds a package that differs from its siblings in its product code and in the spelling of
    // component A's code.
    auto product = [&](const char* name, const char* code, const char* componentCode) {
        return install_test::BuildTwoFilePackage(folder_, name,
            std::string(" -q \"UPDATE \\`Property\\` SET \\`Value\\`='") + code + "' WHERE \\`Property\\`='ProductCode'\"" +
            " -q \"UPDATE \\`Component\\` SET \\`ComponentId\\`='" + componentCode + "' WHERE \\`Component\\`='A'\"");
    };
    auto first = product("first", "{7B2D0002-0000-4000-8000-000000000001}", "{7B2D0002-0000-4000-8000-00000000A0A0}");
    auto second = product("second", "{7B2D0002-0000-4000-8000-000000000002}", "{7b2d0002-0000-4000-8000-00000000a0a0}");
    auto third = product("third", "{7B2D0002-0000-4000-8000-000000000003}", "{7B2D0002-0000-4000-8000-00000000A0A0}");
    auto before = MachineSnapshot();
    for (const auto& package : {first, second, third})
        ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), 0u);
    // The order leaves the lower-case holder for last. When first goes, only second still holds
    // the component, so a comparison that minds case would find no other client and take the file.
    for (const auto& package : {third, first}) {
        ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL"), 0u);
        EXPECT_NE(GetFileAttributesW(L"C:\\Program Files (x86)\\Two\\a.txt"), INVALID_FILE_ATTRIBUTES);
    }
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(second).c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "");
}

} // namespace
