// A fresh machine with an application object and a distribution folder C:\dist whose setup.ini a test writes,
// and the phases of a configuration run over it.
#pragma once

#include "app/IniFileErrors.h"
#include "app/OrlaInstallerApp.h"
#include "config/ConfigInfo.h"
#include "platform/win32/command_line.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"
#include "platform/win32/host_path.h"
#include "platform/win32/module.h"
#include "platform/win32/path_api.h"
#include "testing/msi_fixture.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostDirectory_ = std::filesystem::current_path();
        StartApp(L"");
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::current_path(hostDirectory_, ignored);
        config_.reset();
        app_.reset();
        win32::SetProcessCommandLine(L"setup.exe");
        SetEnvironmentVariableW(L"TMP", nullptr);
    }

    void StartApp(const std::wstring& arguments)
    {
        config_.reset();
        app_.reset();
        SetEnvironmentVariableW(L"TMP", L"C:\\Temp");
        CreateDirectoryW(L"C:\\Temp", nullptr);
        CreateDirectoryW(L"C:\\dist", nullptr);
        win32::SetProcessCommandLine(L"setup.exe " + arguments);
        app_ = std::make_unique<COrlaInstallerApp>();
        app_->ParseCommandLine(app_->GetCmdLine());
        config_ = std::make_unique<CConfigInfo>();
    }

    static std::filesystem::path Host(const std::wstring& path) { return win32::ToHostPath(path); }

    // A file of the distribution folder, in bytes.
    void WriteFile(const std::wstring& name, const std::string& bytes)
    {
        const auto path = Host(L"C:\\dist\\" + name);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    void WriteIni(const std::string& text) { WriteFile(L"setup.ini", text); }
    // The custom resource DLL (strings 1000 "Suite", 1001 "Disk One", 1002 "Linked Title") as C:\dist\<name>.
    void WriteCustomDll(const std::wstring& name = L"custom.dll")
    {
        std::filesystem::copy_file(CustomDll(), Host(L"C:\\dist\\" + name),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Built once per test program, removed at its exit.
    static const std::filesystem::path& CustomDll()
    {
        struct BuiltDll {
            BuiltDll()
            {
                folder = std::filesystem::temp_directory_path() / "kovo-tests" /
                         ("config-dll-" + std::to_string(::getpid()));
                std::filesystem::create_directories(folder);
                path = kovo_testing::BuildPeDll(folder, "custom.dll",
                                                "STRINGTABLE\nBEGIN\n 1000 \"Suite\"\n 1001 \"Disk One\"\n"
                                                " 1002 \"Linked Title\"\nEND\n");
            }
            ~BuiltDll()
            {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
            std::filesystem::path folder, path;
        };
        static const BuiltDll built;
        return built.path;
    }

    void Phase1() { config_->PrePopulateInfo(L"C:\\dist", L"setup.ini"); }
    // Phases 1 to 4 (what runs before the start-up pages).
    void EarlyPhases()
    {
        Phase1();
        config_->PopulateDebugInfo();
        config_->LoadLanguageResource();
        config_->PopulateDotNetInfo();
    }

    // Runs the call and answers the printed problems it raised, or "" when it raised none.
    template <typename Call>
    static std::wstring ProblemsOf(Call call)
    {
        try {
            call();
        } catch (const IniFileErrors& error) {
            std::wostringstream out;
            IniFileErrors::Print(out, error.GetArgument<1>());
            return out.str();
        }
        return L"";
    }

    std::filesystem::path hostDirectory_;
    kovo_testing::ScratchFolder folder_{"config"};
    std::unique_ptr<COrlaInstallerApp> app_;
    std::unique_ptr<CConfigInfo> config_;
};

// The smallest setup.ini that the early phases accept.
// Its CustomRes1033 is custom.dll (WriteCustomDll).
inline const char* kMinimalIni =
    "[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n"
    "[Distribution]\nTitle=1000\nGUID={11111111-2222-3333-4444-555555555555}\nVersion=1.2.3.4\n"
    "[Utilities]\nUpgradeManagerPostProcessor=post.exe\n";

// Phases 1 to 5 over kMinimalIni and given sections, and the page records they make.
class StartupPagesFixture : public ConfigFixture {
protected:
    // Answers the problems of phase 5.
    std::wstring Startup(const std::string& sections)
    {
        WriteCustomDll();
        WriteFile(L"post.exe", "x");
        WriteIni(std::string(kMinimalIni) + sections);
        EarlyPhases();
        return ProblemsOf([&] { config_->PopulateStartupInfo(); });
    }
    template <typename Record>
    Record& PageRecord(int page)
    {
        CConfigInfo::DialogInfo* dialog = nullptr;
        config_->GetDialogInfo(page, dialog);
        return dynamic_cast<Record&>(*dialog);
    }
    void TearDown() override
    {
        if (config_ && config_->GetDistributionInfo())
            config_->FreeResourceModules();
        ConfigFixture::TearDown();
    }
};
