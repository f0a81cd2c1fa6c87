// A fresh machine with an application, the configuration of a distribution built at test time, and the
// distribution object over it; the helpers the distribution's tests share.
#pragma once

#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "config/tests/config_fixture.h"
#include "msi/InstallerError.h"
#include "msi/QVPartList.h"
#include "msi/QVProductList.h"
#include "platform/win32/clock.h"
#include "platform/win32/message_box.h"
#include "testing/distribution_fixture.h"
#include "toolbox/PylonString.h"

#include <codecvt>
#include <locale>

namespace distribution_tests {

inline std::string Narrow(const std::wstring& text)
{
    return std::wstring_convert<std::codecvt_utf8<wchar_t>>().to_bytes(text);
}

// What an escaping error says, for a failure message.
inline std::string Described(const std::exception& error)
{
    if (const auto* installer = dynamic_cast<const QVInstallerError::IInstallerError*>(&error))
        return Narrow(std::wstring(installer->GetMessage()) + L" / " + installer->GetDetails());
    if (const auto* wrapper = dynamic_cast<const InstallerError*>(&error)) {
        MfcPylonString text;
        wrapper->Describe(text);
        return Narrow(text.GetString());
    }
    return error.what();
}

inline void Replace(std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// Thursday, 5 March 2026, 09:03:07 local time.
inline std::shared_ptr<win32::ManualClock> FixedClock()
{
    auto clock = std::make_shared<win32::ManualClock>();
    SYSTEMTIME local{};
    local.wYear = 2026;
    local.wMonth = 3;
    local.wDay = 5;
    local.wHour = 9;
    local.wMinute = 3;
    local.wSecond = 7;
    clock->SetLocal(local);
    return clock;
}

class DistributionLoad : public ConfigFixture {
protected:
    void TearDown() override
    {
        distribution_.reset();
        if (config_ && config_->GetDistributionInfo())
            config_->FreeResourceModules();
        win32::SetMessageBoxHandler(nullptr);
        win32::SetClock(nullptr);
        // The parts read the machine's registered products once per process; the machine goes with the test.
        delete QVProductList::Instance();
        delete QVPartList::Instance();
        ConfigFixture::TearDown();
    }

    // Builds the realistic distribution, lets `edit` change its setup.ini, and runs the six configuration phases.
    // The common-products folder lies inside the distribution and the patch has a type the engine knows.
    template <typename Edit>
    void Configure(Edit edit)
    {
        built_ = kovo_testing::BuildRealisticDistribution(folder_, L"C:\\dist");
        ASSERT_FALSE(::testing::Test::HasFailure());
        std::string ini = built_.setupIni;
        Replace(ini, "CommonProductsDir=C:\\Program Files\\Common Files\\Kovo", "CommonProductsDir=common");
        Replace(ini, "Type=QFE", "Type=minor\nProductId=A");
        edit(ini);
        WriteIni(ini);
        CreateDirectoryW(L"C:\\dist\\common", nullptr);
        RunPhases();
    }
    void Configure() { Configure([](std::string&) {}); }

    // A small distribution: the minimal setup.ini, a merged package with the given tables (name, .idt text) and
    // the given sections.
    void ConfigureSmall(const std::string& sections, const std::vector<std::pair<std::string, std::string>>& tables = {})
    {
        WriteCustomDll();
        WriteFile(L"post.exe", "x");
        kovo_testing::PackageSpec merged;
        merged.properties = {{"OrlaBuilderVersion", "5.0"}};
        const auto package = kovo_testing::BuildPackage(folder_, "merged.msi", merged);
        ASSERT_FALSE(package.empty());
        // No part of these distributions is described: each is read and dropped. The package has component
        // costs, so that only the costing-source settings decide whether the installer costs.
        kovo_testing::ImportTable(package, "QVSummaryProduct",
                                  "ProductCode\tPackageCode\tProductLanguage\tProductVersion\tProductName\t"
                                  "UpgradeCode\tUniquifier\tMSISize\tRollBackCostIn4KB\tNumberFiles\n"
                                  "s38\ts38\tS255\ts32\tL255\tS38\tS32\tI4\tI4\tI4\nQVSummaryProduct\tProductCode\n");
        kovo_testing::ImportTable(package, "QVComponentCost", "Component_\ns72\nQVComponentCost\tComponent_\n");
        for (const auto& [table, text] : tables)
            kovo_testing::ImportTable(package, table, text);
        std::filesystem::copy_file(package, Host(L"C:\\dist\\merged.msi"),
                                   std::filesystem::copy_options::overwrite_existing);
        WriteIni(std::string(kMinimalIni) + "[Installation Types]\nTypical\n[Typical]\nLevel=3\n[Merged]\nPath=merged.msi\n" + sections);
        RunPhases();
    }

    void RunPhases()
    {
        try {
            Phase1();
            config_->PopulateDebugInfo();
            config_->LoadLanguageResource();
            config_->PopulateDotNetInfo();
            config_->PopulateStartupInfo();
            config_->Populate();
        } catch (const std::exception& error) {
            FAIL() << Described(error);
        }
        distribution_ = std::make_unique<CDistribution>(*config_);
    }

    // Loads and fails the test with the error's text when the load raises.
    void Load(CDistribution::ProgressFunction progress = nullptr, void* context = nullptr)
    {
        try {
            distribution_->PopulateFromIniInfo(*config_, progress, context);
        } catch (const std::exception& error) {
            FAIL() << Described(error);
        }
    }

    // The log file as text (its UTF-16 read as Latin-1), after the application closed it.
    std::string LogText()
    {
        distribution_.reset();
        config_->FreeResourceModules();
        config_.reset();
        app_.reset();
        return kovo_testing::Utf16FileAsLatin1(Host(L"C:\\setup.log"));
    }

    kovo_testing::BuiltDistribution built_;
    std::unique_ptr<CDistribution> distribution_;
};

}  // namespace distribution_tests
