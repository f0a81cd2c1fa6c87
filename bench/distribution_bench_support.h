// What the programs under bench/ that run over a whole distribution or its merged package share: the distribution
// folder's other files, the configuration read as setup reads it before the load, the report of an error that
// ends our side, and each side's round in a fresh process.
#pragma once

#include "app/InstallerErrors.h"
#include "config/ConfigInfo.h"
#include "msi/InstallerError.h"
#include "testing/pe_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>

namespace bench {

// setup.ini of `parts` parts and the merged package, installed typically at level 3; `partKeys(p)` gives the keys
// of the section "Part p", `volumeLabels` the lines of the volume labels' section (none when empty).
inline std::string DistributionIni(int parts, const std::string& volumeLabels,
                                   const std::function<std::string(int)>& partKeys)
{
    std::string ini =
        "[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n"
        "[Distribution]\nTitle=1000\nGUID={11111111-2222-3333-4444-555555555555}\nVersion=1.2.3.4\n"
        "[Utilities]\nUpgradeManagerPostProcessor=post.exe\n";
    if (!volumeLabels.empty())
        ini += "[Volume Labels]\n" + volumeLabels;
    ini += "[Installation Types]\nTypical\n[Typical]\nLevel=3\n[Merged]\nPath=merged.msi\n[Parts]\n";
    std::string sections;
    for (int p = 0; p < parts; ++p) {
        ini += "Part " + std::to_string(p) + "=1\n";
        sections += "[Part " + std::to_string(p) + "]\n" + partKeys(p);
    }
    return ini + sections;
}

// Beside the packages in `dist`: setup.ini, the custom resource library whose string 1000 is the title, and the
// upgrade post-processor. False, with the reason on stderr after `bench`, when the library cannot be built.
inline bool WriteDistributionFiles(const std::filesystem::path& dist, const char* bench, const std::string& title,
                                   const std::string& ini)
{
    try {
        kovo_testing::BuildPeDll(dist, "custom.dll", "STRINGTABLE\nBEGIN\n 1000 \"" + title + "\"\nEND\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", bench, error.what());
        return false;
    }
    std::ofstream(dist / "post.exe") << "x";
    std::ofstream(dist / "setup.ini") << ini;
    return true;
}

// The configuration of C:\dist\setup.ini through the phases setup runs before it loads the distribution.
inline void ReadConfiguration(CConfigInfo& config)
{
    config.PrePopulateInfo(L"C:\\dist", L"setup.ini");
    config.PopulateDebugInfo();
    config.LoadLanguageResource();
    config.PopulateDotNetInfo();
    config.PopulateStartupInfo();
    config.Populate();
}

// Inside a catch block: prints the error in flight after `what` ("<bench>: our load failed"). Other exceptions
// travel on.
inline void PrintCaughtError(const char* what)
{
    try {
        throw;
    } catch (const QVInstallerError::IInstallerError& error) {
        std::fwprintf(stderr, L"%s: %ls %ls\n", what, error.GetMessage(), error.GetDetails());
    } catch (const InstallerError& error) {
        MfcPylonString text;
        error.Describe(text);
        std::fwprintf(stderr, L"%s: %ls\n", what, text.GetString());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", what, error.what());
    }
}

// `run()` in a fresh child process, so that every round pays what a first run pays (the lazy binding, the first
// touch of the heap); the child sends its plain figures back through a pipe. Figures{} when the child reports none.
template <typename Figures, typename Run>
Figures InFreshProcess(Run run)
{
    static_assert(std::is_trivially_copyable_v<Figures>);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        const Figures figures = run();
        const bool sent = ::write(pipeEnds[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    Figures figures;
    if (child < 0 || ::read(pipeEnds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures))
        figures = {};
    ::close(pipeEnds[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return figures;
}

}  // namespace bench
