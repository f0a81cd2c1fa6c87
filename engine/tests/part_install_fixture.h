// The part-model distribution prepared for package runs: part C's package rebuilt with the features A, B and C
// (one file each), the merged feature, directory and property rows that tie them to part C, an application that
// writes its log to C:\install.log and keeps the installation summary entries, and the log read back.
#pragma once

#include "part_population_fixture.h"

#include "engine/FeatureTree.h"
#include "feature/Feature.h"
#include "platform/installer/msi_install_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/host_path.h"

#include <functional>
#include <regex>

namespace part_install {

namespace pm = kovo_testing::part_model;
using part_population::Wide;

// A product code with a quote, as a hostile package could list it.
inline constexpr const char* kQuotedCode = "{C'000000-0000-4000-8000-0000000000C1}";

class InstallApp : public COrlaInstallerApp {
public:
    void CancelInstallation() override { ++cancellations; }
    void AddSystemWideLogMsi(const wchar_t* name, const wchar_t* result) override
    {
        summary.push_back(std::wstring(name) + L"=" + result);
    }
    int cancellations = 0;
    std::vector<std::wstring> summary;
};

class PartInstallFixture : public part_population::PartPopulation {
protected:
    // A run with its log in C:\install.log; extra arguments such as /qn or /reinstall go before it.
    void StartInstallApp(const std::wstring& arguments = L"")
    {
        config_.reset();
        app_.reset();
        win32::SetProcessCommandLine(L"setup.exe " + arguments + L" /log C:\\install.log");
        auto app = std::make_unique<InstallApp>();
        installApp_ = app.get();
        app_ = std::move(app);
        app_->ParseCommandLine(app_->GetCmdLine());
        config_ = std::make_unique<CConfigInfo>();
        app_->OpenLog();
        // The installer's temporary folder, where patch transforms are written out.
        win32::EnsureMachineLayout();
    }

    // Loads the distribution with the install rows and its feature tree, then puts part C's package with the
    // features A, B and C (files a.txt, b.txt, c.txt) in place.
    // What a test adds to the distribution: sections, keys of part C's section and of [Localization], merged
    // tables, and work to do once part C's package is in place, before setup.ini is read.
    struct Additions {
        std::string sections;
        std::string partCKeys;
        std::string localization;
        std::vector<kovo_testing::IdtTable> tables;
        std::function<void()> beforeLoad;
        // Reads the start-up pages and the linked distributions before the feature tree, as the program does.
        bool startupInfo = false;
    };

    void LoadForInstall() { LoadForInstall(Additions()); }
    void LoadForInstall(const Additions& additions)
    {
        const std::string c = pm::kCodeC;
        WriteCustomDll();
        WriteFile(L"post.exe", "x");
        built_ = kovo_testing::BuildPartModelDistribution(folder_, Host(L"C:\\dist"), true);
        kovo_testing::AddProperties(built_.merged, {{"QUOTED", "say \"hi\""}, {"lowerProp", "x"}});
        kovo_testing::ImportTables(built_.merged, additions.tables);
        kovo_testing::ImportTables(
            built_.merged,
            {kovo_testing::TabTable("Feature",
                                    "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                                    "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature",
                                    {"A\t\tA\t\t2\t1\t\t0", "B\t\tB\t\t4\t1\t\t0", "C\t\tC\t\t6\t1\t\t0"}),
             kovo_testing::TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "Feature_",
                                    {"A\t" + c, "B\t" + c, "C\t" + c}),
             kovo_testing::TabTable("QVDirectoryProduct", "Directory_\tProductCode", "s72\ts38", "Directory_\tProductCode",
                                    {"INSTALLDIR\t" + c, "ProgramFilesFolder\t" + c, "NOSUCHDIR\t" + c,
                                     std::string("TARGETDIR\t") + kQuotedCode}),
             kovo_testing::TabTable("QVPropertyProduct", "Property_\tProductCode", "s72\ts38", "Property_\tProductCode",
                                    {"MERGEDPROP\t" + c, "QUOTED\t" + c, "lowerProp\t" + c,
                                     std::string("QUOTED\t") + kQuotedCode})});
        kovo_testing::SeedPartModelProducts();
        BuildPartCPackage("partc.msi", "1.0.0", "Part C");
        if (additions.beforeLoad)
            additions.beforeLoad();
        std::string sections = built_.setupIni;
        sections.insert(sections.find("[Part C]\r\n") + 10, additions.partCKeys);
        std::string ini = kMinimalIni;
        ini.insert(ini.find("[Distribution]"), additions.localization);
        WriteIni(ini + sections + additions.sections);
        EarlyPhases();
        if (additions.startupInfo)
            config_->PopulateStartupInfo();
        config_->Populate();
        distribution_ = std::make_unique<CDistribution>(*config_);
        config_->AttachDistribution(distribution_.get());
        distribution_->PopulateFromIniInfo(*config_, nullptr, nullptr);
        distribution_->FeatureTreePopulate();
        distribution_->SetInstallerVersionText(L"5.2");
    }

    // Part C's package with features A, B and C into C:\dist under the given name.
    std::filesystem::path BuildPartCPackage(const std::string& name, const std::string& version,
                                            const std::string& productName, const std::string& fileA = "a\n")
    {
        kovo_testing::PackageSpec spec;
        spec.productCode = pm::kCodeC;
        spec.upgradeCode = pm::kUpgradeC;
        spec.name = productName;
        spec.version = version;
        spec.files = {{"FA", "a.txt", fileA}, {"FB", "b.txt", "b\n"}, {"FC", "c.txt", "c\n"}};
        const auto built = kovo_testing::BuildPackage(folder_, "build-" + name, spec);
        kovo_testing::ImportTables(
            built, {kovo_testing::TabTable("Feature",
                                           "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                                           "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature",
                                           {"A\t\tA\t\t2\t1\t\t0", "B\t\tB\t\t4\t1\t\t0", "C\t\tC\t\t6\t1\t\t0"}),
                    kovo_testing::TabTable("FeatureComponents", "Feature_\tComponent_", "s38\ts72",
                                           "Feature_\tComponent_", {"A\tC_FA", "B\tC_FB", "C\tC_FC"})});
        const auto target = Host(L"C:\\dist\\" + std::wstring(name.begin(), name.end()));
        std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing);
        return target;
    }

    CFeature& Feature(const wchar_t* key) { return *distribution_->GetFeatureTree()->FindFeature(key); }
    void SetStates(const wchar_t* key, int installed, int action)
    {
        Feature(key).installedState = installed;
        Feature(key).actionState = action;
    }

    // The merged session's rows and the presets gathered for part C, as the install does before its runs.
    void CollectPartC(const std::map<std::wstring, std::wstring>& directories = {},
                      const std::map<std::wstring, std::wstring>& properties = {})
    {
        MsiSmartPtr<MsiSession> session = distribution_->GetSession();
        for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"})
            session->DoAction(action);
        const std::map<std::wstring, std::wstring> presets[2] = {directories, properties};
        Part(pm::kCodeC).CollectDirectoriesAndProperties(*session, presets);
    }

    // The log file's text from its first line that begins with the marker to the end; time stamps become <time>.
    std::string LogFrom(const std::string& marker)
    {
        distribution_.reset();
        config_.reset();
        app_.reset();
        std::string text = kovo_testing::Utf16FileAsLatin1(Host(L"C:\\install.log"));
        text = std::regex_replace(text, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}"), "<time>");
        const size_t start = text.find(marker);
        return kovo_testing::EngineLogLines(start == std::string::npos ? text : text.substr(text.rfind("\n", start) + 1));
    }

    // A feature state of part C's product as the installer's store holds it.
    static int StoredFeatureState(const wchar_t* feature)
    {
        return static_cast<int>(MsiQueryFeatureStateW(Wide(pm::kCodeC).c_str(), feature));
    }

    InstallApp* installApp_ = nullptr;
};

}  // namespace part_install
