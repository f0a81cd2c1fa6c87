// A part's package run through the installer stand-in: the command line from the feature states, directories,
// properties and transforms, the log block, the result in the part and the summary log, and the store afterwards.
#include "part_install_fixture.h"

#include "engine/PartInstallCommandLine.h"

#include <gtest/gtest.h>

namespace {

using namespace part_install;

class PartInstall : public PartInstallFixture {};

TEST_F(PartInstall, RunsAbsentToLocalLocalToAbsentAndAbsentToSource)
{
    StartInstallApp();
    LoadForInstall();
    ASSERT_EQ(0u, MsiInstallProductW(L"C:\\dist\\partc.msi", L"ADDLOCAL=B"));
    SetStates(L"A", 2, 3);
    SetStates(L"B", 3, 2);
    SetStates(L"C", 2, 4);
    CollectPartC({{L"PRESETDIR", L"C:\\Pre \"q\"\\"}, {L"INSTALLDIR", L"C:\\Preset wins\\"}},
                 {{L"REBOOT", L"ReallySuppress"}});
    CPart& part = Part(pm::kCodeC);
    EXPECT_EQ(0, part.InstallMsi(distribution_.get()));
    EXPECT_EQ(0, part.lastResult);
    EXPECT_EQ(3, StoredFeatureState(L"A"));
    EXPECT_EQ(-1, StoredFeatureState(L"B")) << "the store keeps no row for a removed feature";
    EXPECT_EQ(4, StoredFeatureState(L"C"));
    EXPECT_TRUE(std::filesystem::exists(Host(L"C:\\Preset wins\\a.txt"))) << "the preset directory went to the package";
    EXPECT_FALSE(std::filesystem::exists(Host(L"C:\\Program Files\\Fixture\\b.txt")));
    EXPECT_EQ(std::vector<std::wstring>{L"partc.msi=0"}, installApp_->summary);
    // The lists keep their blanks; the properties wrap at 100 columns in the log.
    EXPECT_EQ("KovoInstaller: --- Installing Part Part C ---\r\n"
              "KovoInstaller: <time>\r\n"
              "KovoInstaller: ADDLOCAL: ADDLOCAL=\"A\"\r\n"
              "KovoInstaller: ADDSOURCE: ADDSOURCE=\"C\"\r\n"
              "KovoInstaller: ADVERTISE: \r\n"
              "KovoInstaller: REMOVE: REMOVE=\"B\"\r\n"
              "KovoInstaller: REINSTALL: \r\n"
              "KovoInstaller: REINSTALLMODE: \r\n"
              "KovoInstaller: Directories: INSTALLDIR=\"C:\\Preset wins\\\" PRESETDIR=\"C:\\Pre \"\"q\"\"\\\" \r\n"
              "KovoInstaller: Properties: MERGEDPROP=\"1\" PROMPTROLLBACKCOST=\"D\" QUOTED=\"say \"\"hi\"\"\" \r\n"
              "KovoInstaller: QVKOVODISTROOT=\"C:\\dist\\\" QVKOVODISTTITLE=\"Suite\" QVKOVOINSTALLERVERSIONNUMERIC=\"5.2\" \r\n"
              "KovoInstaller: QVKOVOLANGID=\"1033\" QVKOVOLAUNCHED=\"1\" REBOOT=\"ReallySuppress\" REINSTALLMODE=\"vemus\" \r\n"
              "KovoInstaller: Attempting to update volume location cache for Part C\r\n"
              "KovoInstaller: VolumeCache: Did not find keys in "
              "HKEY_CLASSES_ROOT\\Installer\\Products\\0000000C00000004080000000000001C\\SourceList\\Media\r\n"
              "KovoInstaller: VolumeCache: Modified keys in "
              "HKEY_CURRENT_USER\\Software\\Microsoft\\Installer\\Products\\0000000C00000004080000000000001C\\SourceList\\Media\r\n"
              "KovoInstaller: Part returned 0\r\n"
              "KovoInstaller: --- Finished Running Part Part C ---\r\n"
              "KovoInstaller: <time>\r\n",
              LogFrom("--- Installing Part"));
}

}  // namespace
