// Fuzzing harness for setup.ini: mutated files read through all six configuration phases over a distribution
// folder with a custom resource DLL, a post-processor and a merged package, in a machine root of its own.
// Run by hand under the sanitizers: setup_ini_fuzz [--seconds N] [--seed N].
#include "app/OrlaInstallerApp.h"
#include "bench/fuzz/mutation_loop.h"
#include "config/ConfigInfo.h"
#include "platform/win32/command_line.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"
#include "platform/win32/host_path.h"
#include "platform/win32/path_api.h"
#include "testing/pe_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char* kSeedIni =
    "[Localization]\nLanguages=1033,1031\nForceLanguage=1033\nCustomRes1033=custom.dll\nCustomRes1031=custom.dll\n"
    "StandardRes1031=custom.dll\nStandardLangXfm1033=a.mst;b.mst\n"
    "[Distribution]\nTitle=1000\nGUID={G}\nVersion=1.2.3.4\nIDPath=sub\\qvdist.id\n"
    "[Settings]\nReboot=Force\nIsBeta=1\n[Disk Labels]\n1=Disk\n2=1001\nPrompt=Insert [DiskLabel] [Title]\n"
    "[Volume Labels]\n1=CD1\n[Utilities]\nUpgradeManagerPostProcessor=post.exe\n"
    "[OS]\nVersionNTMin=6,1,7601,1,0\n[MergedProperties]\nA=1\n[Deduping]\nCommonProductsDir=C:\\c\n"
    "[Debug]\nLogging=l*v %TEMP%\\x.log\nCostLog=1\n"
    "[DotNetPreinstall]\nDotNet40Preinstall=1\nDotNet40Version=4.0\nDotNet40ProductCode={N}\nDotNet40Path=fx.exe\n"
    "[Linked Distributions]\nL1\n[L1]\nTitle=1000\nGUID={L}\nVolumeLabel=\\CD2\\\nProperties=A=1,B\n"
    "[PhoneHome]\nLibPath=nudge\nVisible=1\n[Dialogs]\nLicense2=0\n"
    "[Merged]\nPath=merged.msi\nVolume=1\nLangXfm1033=m.mst\n"
    "[Parts]\nP1=1\n[P1]\nPath=p1.msi\nPath64=p1_64.msi\nProductCode1041={J}\nProperties=PP\n[PP]\nX=1\n"
    "[UpgradeCodes]\nZEBCORE={Z}\n[ZebBaseProviders]\nZ1=1\n[Z1]\nPath=z.msi\nUpgradeCode={U}\nProductVersion=1.0\n"
    "[Patches]\nQ1=1\n[Q1]\nProductCode={P}\nPath=q.msp\nType=QFE\nPatchTargets=T\nRequired=1\n[T]\n{P}=1\n";

}  // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    kovo_fuzz::LoopOptions options = kovo_fuzz::ParseLoopOptions(argc, argv);
    // The process id in the name keeps harnesses that run at the same time out of each other's
    // folders.
    const fs::path work = fs::temp_directory_path() / ("setup_ini_fuzz-" + std::to_string(::getpid()));
    // The machine root and its drive_c have to exist, and the variable has to be set, before the
    // first Windows-style call below, since paths such as C:\dist are resolved under that root.
    fs::create_directories(work / "machine" / "drive_c");
    ::setenv("SETUP_MACHINE_ROOT", (work / "machine").c_str(), 1);
    // Strings 1000 and 1001 are the ones the seed uses for its title and its second disk label.
    const fs::path dll = kovo_testing::BuildPeDll(work, "custom.dll",
                                                  "STRINGTABLE\nBEGIN\n 1000 \"Suite\"\n 1001 \"Disk\"\nEND\n");
    // TMP is the first variable Windows consults for the temporary folder. The folder is created
    // as well, because looking up that path does not create it.
    SetEnvironmentVariableW(L"TMP", L"C:\\Temp");
    CreateDirectoryW(L"C:\\Temp", nullptr);
    CreateDirectoryW(L"C:\\dist", nullptr);
    // The std::filesystem calls and streams below need the host's name for the folder, while the
    // configuration is handed C:\dist.
    const fs::path dist = win32::ToHostPath(L"C:\\dist");
    fs::copy_file(dll, dist / "custom.dll");
    // One byte is enough to make the file exist; none of these three is a real program or package.
    std::ofstream(dist / "post.exe") << "x";
    std::ofstream(dist / "merged.msi") << "x";
    std::ofstream(dist / "p1.msi") << "x";
    // A bare program name without options, so the harness's own arguments are not part of it.
    win32::SetProcessCommandLine(L"setup.exe");

    std::vector<kovo_fuzz::Bytes> seeds;
    const std::string seed = kSeedIni;
    seeds.emplace_back(seed.begin(), seed.end());
    const std::string utf16 = std::string("\xFF\xFE") + "[\0D\0e\0b\0u\0g\0]\0\n\0";
    seeds.emplace_back(utf16.begin(), utf16.end());

    const fs::path ini = dist / "setup.ini";
    kovo_fuzz::RunMutationLoop("setup_ini_fuzz", seeds, options,
                               [&](const kovo_fuzz::Bytes& input) {
                                   {
                                       // The surrounding block closes the stream, so the file is
                                       // complete on disk before a phase reads it. Truncating
                                       // matters because a short input would otherwise keep the
                                       // tail of a longer one before it.
                                       std::ofstream out(ini, std::ios::binary | std::ios::trunc);
                                       out.write(reinterpret_cast<const char*>(input.data()),
                                                 static_cast<std::streamsize>(input.size()));
                                   }
                                   // The app and the configuration are built anew for each input,
                                   // so their members carry nothing over from the last one.
                                   COrlaInstallerApp app;
                                   app.ParseCommandLine(app.GetCmdLine());
                                   CConfigInfo config;
                                   // Each call gets its own try block, so a phase that throws does
                                   // not end the input: if PopulateDebugInfo refuses,
                                   // LoadLanguageResource still runs, on a configuration that is
                                   // only partly filled.
                                   auto phase = [](auto call) {
                                       try {
                                           call();
                                       } catch (...) {
                                           // Refusals are the phases' answer to bad input; only crashes count.
                                       }
                                   };
                                   // This is the one phase that is told the folder and the file
                                   // name; the five after it take no arguments and work from what
                                   // config holds, so it has to come first.
                                   phase([&] { config.PrePopulateInfo(L"C:\\dist", L"setup.ini"); });
                                   phase([&] { config.PopulateDebugInfo(); });
                                   phase([&] { config.LoadLanguageResource(); });
                                   phase([&] { config.PopulateDotNetInfo(); });
                                   phase([&] { config.PopulateStartupInfo(); });
                                   phase([&] { config.Populate(); });
                                   // Since phase swallows exceptions, both cleanups are reached
                                   // after a refusal too. They stand outside it, so an exception
                                   // thrown by them is not swallowed.
                                   config.FreeResourceModules();
                                   app.RemoveTemporaryFiles();
                               });
    std::error_code ignored;
    // Steps out of the work folder first, in case the current directory lies inside the tree about
    // to be deleted. With the error code passed, neither call throws on failure.
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(work, ignored);
    return 0;
}
