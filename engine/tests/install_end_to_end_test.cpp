// The install distribution loaded and initialised as a silent run does, then installed: every part's package
// through the installer, part C from the second volume in its sibling folder, and the pre custom execute first.
#include "distribution_test_fixture.h"
#include "engine/Part.h"
#include "feature/Feature.h"
#include "part_population_fixture.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/host_path.h"

#include <fstream>
#include <sstream>

namespace {

namespace idist = kovo_testing::install_distribution;

// Run carries a silent installation from the written ini to its return code and hands back an
// error as text, and the test then looks at the machine the run left behind.
class InstallEndToEnd : public ConfigFixture {
protected:
    // The distribution was built on the configuration and attached to it, so it goes first. The
    // two lists are reached through static accessors, not owned by the fixture, and have to be
    // deleted by hand.
    void TearDown() override
    {
        distribution_.reset();
        if (config_ && config_->GetDistributionInfo())
            config_->FreeResourceModules();
        delete QVProductList::Instance();
        delete QVPartList::Instance();
        ConfigFixture::TearDown();
    }

    // Returns an empty text on success and the description of the exception otherwise, so that a
    // failing test prints the reason.
    std::string Run()
    {
        StartApp(L"/q /acceptlicenses yes /level 3");
        // The installer writes part C's patch transforms to the user's temporary folder, as on any machine.
        win32::EnsureMachineLayout();
        WriteCustomDll();
        WriteFile(L"post.exe", "x");
        const auto built = kovo_testing::BuildInstallDistribution(folder_, L"C:\\dist");
        std::string ini = kMinimalIni;
        // The header "[Distribution]\n" is 15 characters long, so IDPath becomes the first key of
        // that section.
        ini.insert(ini.find("[Distribution]\n") + 15, "IDPath=qvdist.id\n");
        WriteIni(ini + built.setupIni);
        WriteFile(L"qvdist.id", "[Volume Id]\r\nDistributionGUID={11111111-2222-3333-4444-555555555555}\r\n"
                                "DistributionVersion=1.2.3.4\r\nVolume=1\r\n");
        try {
            // The order matters: the configuration is populated before the distribution is built
            // on it, and the distribution is attached, filled and initialised before it installs.
            EarlyPhases();
            config_->Populate();
            distribution_ = std::make_unique<CDistribution>(*config_);
            config_->AttachDistribution(distribution_.get());
            distribution_->PopulateFromIniInfo(*config_, nullptr, nullptr);
            distribution_->Initialize(nullptr, nullptr);
            // The run starts on volume 1, so ending on volume 2 shows that it switched by itself.
            distribution_->SetCurrentVolume(1, L"C:\\dist");
            code_ = distribution_->InstallSilent();
        } catch (const std::exception& error) {
            return distribution_tests::Described(error);
        }
        return "";
    }

    std::unique_ptr<CDistribution> distribution_;
    // Stays -1 when Run throws before the installation returns, so it cannot pass for the success
    // code 0.
    int code_ = -1;
};

TEST_F(InstallEndToEnd, EveryPartIsInstalledAcrossBothVolumesAfterThePreExecute)
{
    // Has to be fatal: after an early exception distribution_ may still be null, and it is used
    // below.
    ASSERT_EQ("", Run());
    EXPECT_EQ(0, code_);
    for (const char* code : {idist::kCodeA, idist::kCodeB, idist::kCodeC})
        EXPECT_EQ(INSTALLSTATE_DEFAULT, MsiQueryProductStateW(part_population::Wide(code).c_str())) << code;
    for (const wchar_t* file : {L"FA.txt", L"FB.txt", L"FC.txt"})
        EXPECT_TRUE(std::filesystem::exists(Host(std::wstring(L"C:\\Program Files (x86)\\Fixture\\") + file)))
            << std::string(file, file + wcslen(file));
    EXPECT_EQ(2, distribution_->GetCurrentVolume()) << "part C came from the second volume";
    // If the file is missing, the text stays empty and the comparison fails.
    std::ifstream executes(Host(L"C:\\executes.txt"));
    std::stringstream text;
    text << executes.rdbuf();
    EXPECT_EQ("pre\n", text.str()) << "the end execute belongs to the end of the run";
}

}  // namespace
