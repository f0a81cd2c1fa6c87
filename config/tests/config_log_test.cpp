// What the configuration writes to the installer log: the phase's progress lines, the 64-bit conversion's steps
// and a text file that does not open.
#include "config/CtrlInfo.h"
#include "config/DialogInfo.h"
#include "config/PartInfo.h"
#include "config_fixture.h"

#include <regex>

namespace {

class ConfigLogLines : public ConfigFixture {
protected:
    // The log file's lines as text, the time stamps replaced by "<time>".
    std::string LogLines()
    {
        app_.reset();
        std::ifstream in(Host(L"C:\\setup.log"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += bytes[i + 1] == 0 ? bytes[i] : '?';
        return std::regex_replace(text, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}"), "<time>");
    }
};

TEST_F(ConfigLogLines, PopulateConversionAndAMissingTextFileAreLogged)
{
    StartApp(L"/log C:\\setup.log");
    app_->OpenLog();
    WriteCustomDll();
    WriteFile(L"post.exe", "x");
    const auto package = kovo_testing::BuildPackage(folder_, "merged.msi");
    ASSERT_FALSE(package.empty());
    std::filesystem::copy_file(package, Host(L"C:\\dist\\merged.msi"));
    WriteIni(std::string(kMinimalIni) + "[Merged]\nPath=merged.msi\n[Parts]\nA=1\n[A]\nPath=merged.msi\n");
    EarlyPhases();
    config_->Populate();
    // The package's schema is already 200: only the template changes.
    ASSERT_TRUE(config_->GetMergedPartInfo()->ConvertTo64bitMSI());
    const std::wstring copy = config_->GetMergedPartInfo()->GetLocalPath();
    CConfigInfo::DialogInfo page(config_.get(), L"End");
    CtrlInfo control;
    std::wstring rest;
    page.ParseTextSpec(L"absent.txt", nullptr, control, rest);
    config_->FreeResourceModules();
    config_.reset();
    std::string copyText(copy.begin(), copy.end());
    EXPECT_EQ(LogLines(),
              "KovoInstaller: ***Progress Info*** Start: CConfigInfo::Populate. <time>\r\n"
              "KovoInstaller: ***Progress Info*** End: CConfigInfo::Populate. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Entering CConfigInfo::PartInfo::ConvertTo64bitMSI. <time>\r\n"
              "KovoInstaller: Resetted summary info stream of \"Platform\" value of " + copyText + "\" to x64;1033\r\n"
              "KovoInstaller: Error: Cannot open the text file C:\\dist\\absent.txt (2)\r\n");
}

}  // namespace
