// The driver-certificate page: when it shows (Windows version, a certificate in the package, an earlier
// always-trust answer), what the box starts with, and the answer stored in the install-certificate property
// and in the machine's registry (SQLite) for later installers.
#include "choice_pages_fixture.h"

#include "platform/win32/registry.h"
#include "wizard/QVCertificateDialog.h"

namespace {

using choice_pages::ChoicePages;

constexpr const wchar_t* kInstallerKey = L"SOFTWARE\\Quorvant\\Common\\Installer";

// The always-trust value as the registry holds it; "(none)" when absent.
std::wstring StoredTrust(const wchar_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallerKey, 0, KEY_READ, &key) != 0) return L"(none)";
    wchar_t value[64] = {};
    // That is 126 bytes for 63 characters. The array starts zeroed, so a value stored without a
    // terminator still ends.
    DWORD size = (64 - 1) * 2;  // UTF-16 bytes, room for a terminator
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    // A value of another type counts as absent, just like a failed read.
    return status == 0 && type == REG_SZ ? std::wstring(value) : L"(none)";
}

void StoreTrust(const wchar_t* name, const wchar_t* value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInstallerKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    // The size is in bytes and includes the terminator: "1" takes 4.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((wcslen(value) + 1) * 2));
    RegCloseKey(key);
}

// One situation the page may meet: the properties set on the distribution, the trust an earlier
// installer left in the registry, and whether the page should come up.
struct ShowCase {
    const char* name;
    std::map<std::wstring, std::wstring> properties;
    const wchar_t* storedTrust;  // null: none stored
    bool shown;
};

class CertificateShown : public ChoicePages, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(CertificateShown, OnlyWithACertificateOnANewEnoughSystemNotAlreadyTrusted)
{
    const ShowCase& c = GetParam();
    if (c.storedTrust) StoreTrust(L"QVAlwaysTrust", c.storedTrust);
    LoadPages(choice_pages::kThreeTypes);
    // A fatal assertion inside LoadPages only leaves LoadPages itself, so the test has to stop
    // here before it uses distribution_.
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& [name, value] : c.properties) distribution_->SetProperty(name.c_str(), value.c_str());
    EXPECT_EQ(ShowPage<CQVCertificateDialog>(13) != nullptr, c.shown);
    // Only a case that presets the property, always with 0, may find a value afterwards; the rest
    // must read it as empty.
    EXPECT_EQ(Property(L"QVINSTALLCERTIFICATE"), c.properties.count(L"QVINSTALLCERTIFICATE") ? L"0" : L"")
        << "showing sets no property";
}

// VersionNT 501 is Windows XP, too old for the page. A stored 1 hides it unless
// QVDISPLAYQVCERTIFICATE asks for it, and a stored 0 does not count as trust.
INSTANTIATE_TEST_SUITE_P(
    Runs, CertificateShown,
    ::testing::Values(ShowCase{"MakersCertificate", {{L"QVCERTIFICATEINCLUDED", L"1"}}, nullptr, true},
                      ShowCase{"NoCertificate", {}, nullptr, false},
                      ShowCase{"WindowsXP", {{L"QVCERTIFICATEINCLUDED", L"1"}, {L"VersionNT", L"501"}}, nullptr, false},
                      ShowCase{"AlreadyTrusted", {{L"QVCERTIFICATEINCLUDED", L"1"}}, L"1", false},
                      ShowCase{"TrustedButAskedToShow",
                               {{L"QVCERTIFICATEINCLUDED", L"1"}, {L"QVDISPLAYQVCERTIFICATE", L"1"}}, L"1", true},
                      ShowCase{"OtherStoredValue", {{L"QVCERTIFICATEINCLUDED", L"1"}, {L"QVINSTALLCERTIFICATE", L"0"}},
                               L"0", true}),
    [](const auto& info) { return std::string(info.param.name); });

class CertificatePage : public ChoicePages {};
class OemCertificatePage : public ChoicePages, public ::testing::WithParamInterface<bool> {};

TEST_F(CertificatePage, TheAnswerGoesToThePropertyAndTheRegistryAndBack)
{
    LoadPages(choice_pages::kThreeTypes);
    ASSERT_FALSE(HasFatalFailure());
    // Set before ShowPage, because the page decides there whether it is needed.
    distribution_->SetProperty(L"QVCERTIFICATEINCLUDED", L"1");
    auto* page = ShowPage<CQVCertificateDialog>(13);
    ASSERT_NE(page, nullptr);
    ui::Window* box = page->GetDlgItem(1104);
    EXPECT_EQ(box->SendMessage(BM_GETCHECK), BST_CHECKED) << "no preset value starts with the box ticked";
    EXPECT_EQ(page->GetSubtitleId(), 198u);

    // Return on the frame acts as Next, so the ticked box is stored without touching the page
    // directly.
    QTest::keyClick(Frame().Widget(), Qt::Key_Return);
    EXPECT_EQ(Property(L"QVINSTALLCERTIFICATE"), L"1");
    EXPECT_EQ(StoredTrust(L"QVAlwaysTrust"), L"1");

    // Back on the page (it stays in the path once shown), the box cleared with the space bar, Next.
    ASSERT_TRUE(Frame().ShowDialogState(13));
    box->Widget()->setFocus();
    QTest::keyClick(box->Widget(), Qt::Key_Space);
    EXPECT_EQ(box->SendMessage(BM_GETCHECK), 0);
    EXPECT_TRUE(page->OnNext());
    EXPECT_EQ(Property(L"QVINSTALLCERTIFICATE"), L"0");
    // Clearing the box removes the registry value instead of writing 0, while the property does
    // become 0.
    EXPECT_EQ(StoredTrust(L"QVAlwaysTrust"), L"(none)") << "the next installer asks again";

    // Ticked again: stored again, and a later run of the page skips itself.
    ClickBox(box);
    EXPECT_TRUE(page->OnNext());
    EXPECT_EQ(StoredTrust(L"QVAlwaysTrust"), L"1");
    // A fresh page object stands for the next run: it knows nothing of the clicks above and can
    // learn of the trust only from what was stored.
    CQVCertificateDialog later(13, &Frame());
    EXPECT_FALSE(later.ShouldShow());
}

// Runs with and without OEMCOMPANYNAME. The certificate property's own value, ACME, takes the
// place of a missing company name in the texts, and in both runs it names the registry value,
// ACMEAlwaysTrust.
TEST_P(OemCertificatePage, NamesItsCompanyOrItsOwnValue)
{
    const bool withCompany = GetParam();
    {
        LoadPages(choice_pages::kThreeTypes);
        ASSERT_FALSE(HasFatalFailure());
        distribution_->SetProperty(L"OEMCERTIFICATEINCLUDED", L"ACME");
        if (withCompany) distribution_->SetProperty(L"OEMCOMPANYNAME", L"Acme Devices Ltd.");
        const std::wstring company = withCompany ? L"Acme Devices Ltd." : L"ACME";
        for (int dpi : {96, 144}) {
            SetScreenDpi(dpi);
            // The old frame goes so that the page is built anew at the new resolution.
            frame_.reset();
            std::wstring forget;
            // The round at 96 ends with the trust stored as 1, which would hide the page at 144,
            // so it is dropped first.
            distribution_->AccessAlwaysTrustSetting(false, forget);
            // Preset again in each round, since the one before left the property at 1 and the box
            // has to start cleared.
            distribution_->SetProperty(L"OEMINSTALLCERTIFICATE", L"0");
            auto* page = ShowPage<CQVCertificateDialog>(13);
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->GetSubtitleId(), 5014u);
            EXPECT_EQ(page->GetDlgItem(1104)->GetWindowText(), L"Always trust software from " + company + L".");
            EXPECT_EQ(page->GetDlgItem(1104)->SendMessage(BM_GETCHECK), 0) << "a preset 0 starts with the box cleared";
            EXPECT_EQ(page->GetDlgItem(1106)->GetWindowText(),
                      L"This installer includes driver software signed by " + company +
                          L". Leave the box below checked for an uninterrupted installation. If you uncheck the box, "
                          L"your installation may be interrupted by one or more Microsoft Windows security dialogs.");
            const struct {
                int id;
                // Left, top, right and bottom in dialog units, so one table serves both
                // resolutions: 1106 is 357 - 39 = 318 units wide, and MapDialogRectScaled turns
                // that into pixels for the current one.
                RECT units;
            } controls[] = {{1106, {39, 71, 357, 111}}, {1104, {37, 111, 368, 121}}};
            for (const auto& control : controls) {
                RECT expected = control.units;
                page->MapDialogRectScaled(expected);
                EXPECT_EQ(page->GetDlgItem(control.id)->Widget()->geometry(),
                          QRect(expected.left, expected.top, expected.right - expected.left, expected.bottom - expected.top))
                    << control.id << " at " << dpi;
            }
            EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
            if (withCompany) UiPng(*page, dpi);
            ClickBox(page->GetDlgItem(1104));
            EXPECT_TRUE(page->OnNext());
            EXPECT_EQ(Property(L"OEMINSTALLCERTIFICATE"), L"1");
            // The company name must not leak into the registry name: even for Acme Devices Ltd.
            // the value is found under ACME.
            EXPECT_EQ(StoredTrust(L"ACMEAlwaysTrust"), L"1");
        }
        frame_.reset();
    }
}

// Bool yields false and then true, so the run without a company name comes first.
INSTANTIATE_TEST_SUITE_P(Company, OemCertificatePage, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Named" : "ByItsValue"); });

}  // namespace
