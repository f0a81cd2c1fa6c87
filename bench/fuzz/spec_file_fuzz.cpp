// Fuzzing harness of the answer file: mutated files (ANSI and UTF-16) read, applied and raised as problems.
// Every refusal must be SpecFileErrors; a crash or a sanitizer report is a fault.
// Run by hand under the sanitizer build: spec_file_fuzz [--seconds N] [--seed N].
#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "bench/fuzz/mutation_loop.h"
#include "setup/SpecFileProcessor.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Stands in for the installer's pages: the setters drop what they are given, and the two queries
// give fixed answers, so an input's outcome does not depend on any user interface.
class FuzzPages : public SpecFilePages {
public:
    void SetWelcomeAutoAdvance(bool) override {}
    void SetLaunchWarningsDisabled(bool) override {}
    void SetEndCheckboxState(bool) override {}
    // Typical is the name the second seed gives as DefaultRadioButton; a mutated name gets false,
    // so both outcomes are reached.
    bool SelectInstallType(const std::wstring& name) override { return name == L"Typical"; }
    void HideInstallTypePage() override {}
    std::wstring GetRootDirectoryProperty(unsigned number) override { return number == 1 ? L"INSTALLDIR" : L""; }
};

// A distribution with the single feature Core, whose directory property is COREDIR. HasFeature and
// GetFeatureDirectory have to agree on that name, and the seeds use it too.
class FuzzDistribution : public SpecFileDistribution {
public:
    bool HasFeature(const std::wstring& name) override { return name == L"Core"; }
    std::wstring GetFeatureDirectory(const std::wstring& feature) override { return feature == L"Core" ? L"COREDIR" : L""; }
    void SetFeatureDirectory(const std::wstring&, const std::wstring&) override {}
    // The length of the path decides, so mutation reaches both answers easily: C:\a has four
    // characters and gives true, C:\ab has five and gives false. The message is filled in either
    // way.
    bool CheckDirectoryRestrictions(const std::wstring&, const std::wstring& path, std::wstring& message, bool) override
    {
        message = L"refused";
        return path.size() % 2 == 0;
    }
    bool HasProductNotification() override { return true; }
};

}  // namespace

int main(int argc, char** argv)
{
    // A writable array, because mkdtemp puts the generated name in place of the X characters.
    char pattern[] = "/tmp/spec-fuzz-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(pattern);
    ::setenv("SETUP_MACHINE_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root / "drive_c");
    const std::filesystem::path file = root / "drive_c" / "spec.ini";

    std::vector<kovo_fuzz::Bytes> seeds;
    // The last seed is UTF-16 and contains zero bytes, so its length is passed explicitly: a
    // two-byte mark and 15 characters of two bytes make 32. Change the number together with the
    // text.
    for (const std::string& seed :
         {std::string("[Features]\r\nCore=Local\r\nCore=absent\r\n[FeatureDisallowAbsent]\r\nCore\r\n[DisableDialogs]\r\n"
                      "License2\r\nuserinfo\r\n[Settings]\r\nWelcomeAutoAdvance=1\r\nX=2\r\n"),
          std::string("[Directories]\r\n<RootDirectory>=C:\\a\r\n<RootDirectory1=C:\\b\r\nCore=C:\\c\r\n[UserInfo]\r\n"
                      "Name=n\r\nCompany=c\r\n[PhoneHome]\r\nVisible=1\r\n[InstallationType]\r\nDefaultRadioButton=Typical\r\n"),
          std::string("\xFF\xFE[\0S\0e\0t\0t\0i\0n\0g\0s\0]\0\r\0\n\0a\0=\0\x31\0", 32)})
        seeds.emplace_back(seed.begin(), seed.end());
    // Created after SETUP_MACHINE_ROOT is set and shared by all inputs, unlike the pages,
    // distribution and processor, which are new for each one.
    COrlaInstallerApp app;
    kovo_fuzz::RunMutationLoop("spec_file_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [&](const kovo_fuzz::Bytes& input) {
                                   // The temporary stream is destroyed at the end of this
                                   // statement, which closes the file before LoadSpecFileInfo
                                   // opens it as C:\spec.ini.
                                   std::ofstream(file, std::ios::binary | std::ios::trunc)
                                       .write(reinterpret_cast<const char*>(input.data()), input.size());
                                   FuzzPages pages;
                                   FuzzDistribution distribution;
                                   CSpecFileProcessor spec;
                                   // Loading stands outside the try block, so an exception from it
                                   // is not taken for a refusal, whatever its type.
                                   spec.LoadSpecFileInfo(L"C:\\spec.ini", pages);
                                   try {
                                       spec.ApplySpecFile(&app, pages, distribution);
                                   } catch (const SpecFileErrors&) {
                                   }
                               });
    std::filesystem::remove_all(root);
    return 0;
}
