// A realistic distribution built at test time goes through all six phases; a dump of every record is compared
// whole with its golden text.
#include "config/DebugInfo.h"
#include "config/DistributionBase.h"
#include "config/DistributionInfo.h"
#include "config/DotNetPreinstall.h"
#include "config/EndPage.h"
#include "config/LicensePages.h"
#include "config/LinkedDistributionInfo.h"
#include "config/PageSettings.h"
#include "config/PartInfo.h"
#include "config/PatchInfo.h"
#include "config/PhoneHomeInfo.h"
#include "config_fixture.h"
#include "platform/win32/machine_settings.h"
#include "testing/distribution_fixture.h"

#include <codecvt>
#include <locale>
#include <regex>

namespace {

// Prints the four edges, not a position and size: a control at 10,20 that is 100 wide and 30 high
// reads (10,20,110,50).
std::wstring Rect(const RECT& rect)
{
    return L"(" + std::to_wstring(rect.left) + L"," + std::to_wstring(rect.top) + L"," + std::to_wstring(rect.right) +
           L"," + std::to_wstring(rect.bottom) + L")";
}

// Pads to 16 digits, so 0x10000 prints as 0000000000010000 and values line up whatever their size.
// Sixteen digits and the terminator fit inside the buffer of 32.
std::wstring Hex(uint64_t value)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Each entry starts with its own space, so callers write the label with no space after it: "
// codes" and one entry for 1033 give " codes 1033={A}". An empty map adds nothing after the label.
// Entries come in the map's own order.
template <typename Map>
std::wstring LanguageKeys(const Map& map)
{
    std::wstring text;
    for (const auto& [language, value] : map)
        text += L" " + std::to_wstring(language) + L"=" + value;
    return text;
}

// Writes texts and graphics first, then tries a cast to each special dialog class. The casts are
// separate tests, not an else chain, so a dialog that derives from two of these classes prints the
// lines of both, and one that matches none ends after its graphics. The dialog must not be null.
void DumpPage(std::wostream& out, int page, CConfigInfo::DialogInfo* dialog)
{
    out << L"page " << page << L" [" << dialog->GetSectionName() << L"] enabled=" << dialog->IsEnabled() << L"\n";
    for (size_t i = 0; i < dialog->GetTextControlCount(); ++i) {
        const auto* item = dialog->GetTextItem(i);
        // The stream keeps its number base, so it is switched back to decimal right after the
        // format; otherwise later numbers, such as the next page's, would come out in hex. A
        // control without its own colour prints a dash, which keeps it apart from colour 0.
        out << L"  text " << Rect(item->rect) << L" weight=" << item->font.lfWeight << L" format=" << std::hex
            << item->format << std::dec << L" color=" << (item->hasColor ? std::to_wstring(item->color) : L"-") << L" "
            << item->text << L"\n";
    }
    for (size_t i = 0; i < dialog->GetGraphicCount(); ++i) {
        const auto* graphic = dialog->GetGraphicRecord(i);
        out << L"  graphic " << Rect(graphic->target) << L" anchors=" << graphic->anchors[0] << graphic->anchors[1]
            << graphic->anchors[2] << graphic->anchors[3];
        for (const auto& file : graphic->files)
            out << L" file=" << file;
        for (const auto& resource : graphic->resources)
            out << L" resource=" << (resource.IsName() ? resource.GetName() : std::to_wstring(resource.GetOrdinal()));
        out << L"\n";
    }
    if (auto* welcome = dynamic_cast<CConfigInfo::WelcomeDialogInfo*>(dialog))
        out << L"  progress " << Rect(welcome->progressRect) << L" color=" << welcome->progressColor
            << L" autoAdvance=" << welcome->autoAdvance << L"\n";
    if (auto* user = dynamic_cast<CConfigInfo::UserInfoDialogInfo*>(dialog))
        out << L"  user " << user->userProperty << L"/" << user->companyProperty << L" default=" << user->defaultUser
            << L"/" << user->defaultCompany << L"\n";
    if (auto* directories = dynamic_cast<CConfigInfo::SingleDirectoryDialogInfo*>(dialog))
        for (const auto& [property, label] : directories->directories)
            out << L"  directory " << property << L" \"" << label << L"\"\n";
    if (auto* fast = dynamic_cast<CConfigInfo::WinFastStartupDialogInfo*>(dialog))
        out << L"  checkbox=" << fast->checkboxDefault << L"\n";
    if (auto* types = dynamic_cast<CConfigInfo::InstallTypeDialogInfo*>(dialog))
        for (size_t i = 0; i < types->GetInstallTypeCount(); ++i) {
            const auto& type = types->GetInstallType(i);
            out << L"  type " << type.name << L" \"" << type.label << L"\" \"" << type.text << L"\" icon="
                << type.icon.GetOrdinal() << L" level=" << type.level << L" custom=" << type.custom;
            for (const auto& [linked, choice] : type.linkedChoices)
                out << L" " << linked << L"=" << choice;
            out << L"\n";
        }
    if (auto* license = dynamic_cast<CConfigInfo::LicenseDialogInfo*>(dialog)) {
        out << L"  first=" << license->IsFirstPage() << L" textRequiredDisabled=" << license->IsTextRequiredDisabled()
            << L"\n";
        // The shared list is printed before the separate one in the same line format, so a licence
        // that moves between the lists shows up by its place in the dump.
        for (const auto* list : {&license->GetSharedLicenses(), &license->GetSeparateLicenses()})
            for (const auto* info : *list)
                out << L"  licence " << info->GetName() << L" alone=" << info->IsDisplayedAlone() << L" thirdParty="
                    << info->IsThirdParty() << L" files" << LanguageKeys(info->GetTextFiles()) << L" titles"
                    << LanguageKeys(info->GetTitles()) << L" chosen=" << info->GetTextFile() << L"\n";
    }
    if (auto* end = dynamic_cast<CConfigInfo::EndDialogInfo*>(dialog)) {
        // The readme pointer is used without a null test; the valid flag is printed, not used as a
        // guard. The cast tells a rich text control from another kind.
        const auto* readme = end->GetReadme();
        out << L"  readme valid=" << readme->valid << L" rtf=" << (dynamic_cast<const RTFTextCtrlInfo*>(readme) != nullptr)
            << L" " << Rect(readme->rect) << L" style=" << readme->style << L" text=" << readme->text << L"\n";
        for (const auto& executable : end->GetEndExecutables())
            out << L"  end executable " << executable << L"\n";
        // GetButton is both fetch and end test: it fills the pointer, and its false result stops
        // the loop.
        ButtonInfo* button = nullptr;
        for (size_t i = 0; end->GetButton(i, button); ++i)
            out << L"  button \"" << button->text << L"\" " << Rect(button->rect) << L" action=" << button->actionKind
                << L" " << button->actionTarget << L"\n";
        for (const auto& [language, checkbox] : end->GetCheckboxes())
            out << L"  checkbox " << language << L" \"" << checkbox->text << L"\" state=" << checkbox->defaultState
                << L" property=" << checkbox->stateProperty << L" action=" << checkbox->actionKind << L" "
                << checkbox->actionTarget << L"\n";
        out << L"  failure=" << end->GetFailureText() << L"\n  cancel=" << end->GetCancelText() << L"\n";
    }
}

void DumpPart(std::wostream& out, const CConfigInfo::PartInfo& part)
{
    out << L"part [" << part.GetSectionName() << L"] path=" << part.GetPath() << L" full=" << part.GetFullPath()
        << L" volume=" << part.GetVolume() << L" code=" << part.GetProductCodeForLanguage() << L" id="
        << part.GetProductId() << L"\n";
    out << L"  transforms" << LanguageKeys(part.GetLanguageTransforms()) << L" codes"
        << LanguageKeys(part.GetLanguageProductCodes()) << L" databases" << LanguageKeys(part.GetLanguageDatabases())
        << L"\n";
    for (const auto& [name, value] : part.GetProperties())
        out << L"  property " << name << L"=" << value << L"\n";
}

// Turns the configuration into one text, line by line, so that a difference from the golden file
// points to a place. The record getters are dereferenced without a null test, so call this after
// all phases have run. A changed label, order or space here changes the dump and calls for a new
// golden file.
std::wstring DumpConfiguration(const CConfigInfo& config)
{
    std::wostringstream out;
    const auto& d = *config.GetDistributionInfo();
    out << L"root=" << config.GetRootPath().GetText() << L"\n";
    out << L"title=" << d.GetTitle() << L" guid=" << d.GetGuid() << L" package=" << d.GetPackageGuid() << L" version="
        << Hex(d.GetVersion()) << L" id=" << d.GetIdFile() << L" 64bit=" << d.HasSixtyFourBitPart() << L"\n";
    out << L"reboot=" << d.GetRebootMode() << L" beta=" << d.IsBeta() << L" oem=" << d.IsOEM() << L" level="
        << d.GetInstallLevel() << L"\n";
    out << L"languages=";
    for (LANGID language : d.GetLanguages())
        out << language << L";";
    out << L" ui=" << d.GetUILanguage() << L" forced=" << d.IsLanguageForced() << L" custom="
        << (d.GetCustomResourceModule() != nullptr) << L" transforms=" << d.GetLocalizedTransforms() << L"\n";
    // Both strings are declared inside the loop, so nothing is carried over from the volume
    // before. The calls' results are not checked: a label that GetVolumeLabel leaves alone stays a
    // dash, and an untouched prompt stays empty.
    for (int volume : {1, 2, 3}) {
        std::wstring prompt, label = L"-";
        d.GetDiskPrompt(volume, prompt);
        d.GetVolumeLabel(volume, label);
        out << L"volume " << volume << L": " << prompt << L" label=" << label << L"\n";
    }
    std::wstring minimum, maximum;
    d.GetOSVersionLimits(true, minimum, maximum);
    out << L"os " << minimum << L" to " << maximum << L" starter=" << d.IsWindowsStarterAllowed() << L" refusal="
        << d.GetOSErrorMessage() << L"\n";
    out << L"post=" << d.GetUpgradePostProcessor() << L" common=" << d.GetCommonProductsDir().GetString()
        << L" engine=" << d.GetEngineRootPath().GetString() << L"\n";
    for (const auto& [name, value] : d.GetMergedProperties())
        out << L"merged property " << name << L"=" << value << L"\n";
    const auto& debug = *config.GetDebugInfo();
    out << L"debug " << debug.GetLogMode() << L" " << debug.GetLogFilePath() << L" cost=" << debug.IsCostLogEnabled()
        << L"\n";
    const auto& dotNet = *config.GetDotNetPreinstall();
    out << L"dotnet 35=" << dotNet.IsDotNet35Preinstall() << L" 40=" << dotNet.IsDotNet40Preinstall() << L" "
        << dotNet.GetDotNet40Path().GetString() << L"\n";
    for (const auto& [section, linked] : config.GetLinkedDistributionInfo()->GetLinkedDistributions())
        out << L"linked [" << section << L"] " << linked.GetTitle() << L" " << linked.GetGuid() << L" prompt="
            << linked.GetMediaPrompt() << L" id=" << linked.GetIdFile() << L" versions=" << Hex(linked.GetVersionMin())
            << L"-" << Hex(linked.GetVersionMax()) << L" path=" << linked.GetPath() << L" explicit="
            << linked.HasExplicitPath() << L" spec=" << linked.GetSpecFileCopy() << L"\n";
    for (const auto& property : config.GetLinkedDistributionInfo()->GetProperties())
        out << L"linked property " << property << L"\n";
    const auto& phoneHome = *config.GetPhoneHomeInfo();
    out << L"notification visible=" << phoneHome.IsPageVisible() << L" default=" << phoneHome.GetDefaultState()
        << L" library=" << phoneHome.GetLibraryPath() << L"\n";
    // A page number without a dialog leaves no line. The pointer is reset to null on each turn and
    // tested along with the result, since DumpPage needs a real dialog.
    for (int page = 1; page <= 18; ++page) {
        CConfigInfo::DialogInfo* dialog = nullptr;
        if (config.GetDialogInfo(page, dialog) && dialog)
            DumpPage(out, page, dialog);
    }
    DumpPart(out, *config.GetMergedPartInfo());
    for (size_t i = 0; i < config.GetPartCount(); ++i)
        DumpPart(out, *config.GetPartInfo(i));
    out << L"core=" << config.GetCoreUpgradeCode() << L"\n";
    for (size_t i = 0; i < config.GetBaselineProviderCount(); ++i) {
        const auto& provider = *config.GetBaselineProvider(i);
        DumpPart(out, provider);
        out << L"  upgrade=" << provider.GetUpgradeCode() << L" driver=" << provider.GetDriverProperty() << L" min="
            << Hex(provider.GetVersionMin()) << L" product=" << Hex(provider.GetProductVersion()) << L" installed="
            << Hex(provider.GetInstalledVersion()) << L" newer=" << provider.IsInstalledVersionNewer() << L"\n";
    }
    for (size_t i = 0; i < config.GetPatchCount(); ++i) {
        const auto& patch = *config.GetPatchInfo(i);
        out << L"patch [" << patch.GetSectionName() << L"] " << patch.GetFullPath() << L" code=" << patch.GetProductCode()
            << L" patch=" << patch.GetPatchCode() << L" type=" << patch.GetType() << L" required=" << patch.IsRequired()
            << L" targets=";
        for (const auto& target : patch.GetTargets())
            out << target << L";";
        out << L"\n";
    }
    // The temporary folder's name can differ between runs, so it is masked with a fixed marker. In
    // C:\Temp\qviA1b2\x.msi the match ends before \x.msi, at the first character that is not a
    // letter or digit, which keeps the rest of the path in the comparison.
    return std::regex_replace(out.str(), std::wregex(L"C:\\\\Temp\\\\qvi[0-9A-Za-z]+"), L"<temp>");
}

// Binary mode brings line ends in as stored, so they can match the dump's plain \n. A file that
// cannot be opened gives an empty text, which fails the comparison because the dump starts with
// its root line.
std::wstring ReadGolden(const std::string& name)
{
    std::ifstream in(std::string(KOVO_TEST_SOURCE_DIR) + "/golden/" + name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring text;
    // UTF-8 to wide.
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The first byte tells how many bytes the character takes, and the mask below keeps its
        // payload bits. For é, stored as C3 A9, the length is 2 and the value starts as 3; the
        // loop shifts it by 6 and adds 0x29, giving 0xE9.
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        wchar_t value = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < length && i + k < bytes.size(); ++k)
            value = static_cast<wchar_t>((value << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F));
        text += value;
        i += length;
    }
    return text;
}

using RealisticDistribution = ConfigFixture;

TEST_F(RealisticDistribution, AllSixPhasesReadEveryRecordAsTheGoldenDumpShows)
{
    auto settings = win32::MachineSettings::Current();
    // Both languages are fixed to 1031, German, and saved before the phases run, so the dump does
    // not depend on what these settings held before.
    settings.userLocale = 1031;
    settings.uiLanguage = 1031;
    settings.Save();
    const auto built = kovo_testing::BuildRealisticDistribution(folder_, L"C:\\dist");
    // A failed assertion inside the build helper does not end this test by itself, so it is
    // checked here before the phases read what was built.
    ASSERT_FALSE(::testing::Test::HasFailure());
    try {
        // The order matters: Populate throws PriorOperationRequired when an earlier phase has
        // failed.
        Phase1();
        config_->PopulateDebugInfo();
        config_->LoadLanguageResource();
        config_->PopulateDotNetInfo();
        config_->PopulateStartupInfo();
        config_->Populate();
    } catch (const OrlaInstallerError& error) {
        // Reports message and details as UTF-8 and leaves the test, so a half-filled configuration
        // is not dumped.
        FAIL() << std::wstring_convert<std::codecvt_utf8<wchar_t>>().to_bytes(std::wstring(error.GetMessage()) + L" / " +
                                                                             error.GetDetails());
    }
    EXPECT_TRUE(config_->IsPopulated());
    const std::wstring dump = DumpConfiguration(*config_);
    // With this variable set, the dump is first written out as the new golden file, so the
    // comparison below reads back what was just written and proves nothing about the values. The
    // stream is a temporary that closes at the end of its statement, before ReadGolden opens the
    // file.
    if (std::getenv("KOVO_WRITE_GOLDEN")) {
        std::ofstream(std::string(KOVO_TEST_SOURCE_DIR) + "/golden/realistic_distribution.txt", std::ios::binary)
            << std::wstring_convert<std::codecvt_utf8<wchar_t>>().to_bytes(dump);
    }
    EXPECT_EQ(dump, ReadGolden("realistic_distribution.txt"));
    config_->FreeResourceModules();
}

}  // namespace
