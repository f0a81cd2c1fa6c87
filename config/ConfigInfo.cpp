// The six load phases of CConfigInfo, its construction, destruction and accessors.
#include "config/ConfigInfo.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/Path.h"
#include "app/PathUtilities.h"
#include "app/SystemUtilities.h"
#include "app/TextUtilities.h"
#include "config/ConfigLog.h"
#include "config/DebugInfo.h"
#include "config/DialogInfo.h"
#include "config/DistributionBase.h"
#include "config/DistributionInfo.h"
#include "config/DotNetPreinstall.h"
#include "config/LinkedDistributionInfo.h"
#include "config/PageRegistry.h"
#include "config/PartInfo.h"
#include "config/PatchInfo.h"
#include "config/PhoneHomeInfo.h"
#include "platform/win32/locale.h"
#include "platform/win32/module.h"
#include "platform/win32/path_api.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"
#include "toolbox/GeneralUtilities.h"

#include <cwctype>

namespace {

// Lengths are compared first, so the loop can index both strings with one counter; a mere prefix
// never counts as equal.
bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b)
{
    const std::wstring other(b);
    if (a.size() != other.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(other[i]))
            return false;
    return true;
}

// The message of a string-table id in the current resource module, empty when it is missing.
std::wstring ConfigProgramString(UINT id)
{
    // LoadStringW cuts a text longer than 511 characters to fit this buffer, without reporting it.
    wchar_t buffer[512];
    const int length = LoadStringW(AfxGetResourceHandle(), id, buffer, 512);
    return length > 0 ? std::wstring(buffer, length) : std::wstring();
}

// %1 and %2 filled in one pass, so that an insert's own "%2" stays as it is.
std::wstring FillTwoInserts(const std::wstring& format, const std::wstring& first, const std::wstring& second)
{
    std::wstring text;
    for (size_t i = 0; i < format.size(); ++i) {
        // Only %1 and %2 are inserts. A '%' at the very end, or one before another character such
        // as "%3", is copied as it stands.
        if (format[i] == L'%' && i + 1 < format.size() && (format[i + 1] == L'1' || format[i + 1] == L'2')) {
            text += format[i + 1] == L'1' ? first : second;
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

void WriteProgress(const wchar_t* what)
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    // A null stamp is written as empty text, because a null character pointer must not be passed
    // to a stream.
    ConfigLog(16) << L"***Progress Info*** " << what << L". " << (stamp ? stamp : L"") << std::flush;
}

}  // namespace

CConfigInfo::CConfigInfo() = default;

// The records are owned through plain pointers and freed here. Phases that never ran leave null
// pointers and empty lists, and deleting null does nothing, so a partly loaded configuration can
// be destroyed too. attached_ is only borrowed and stays with its owner.
CConfigInfo::~CConfigInfo()
{
    delete distribution_;
    delete linked_;
    delete dotNet_;
    delete merged_;
    delete debug_;
    delete phoneHome_;
    for (PartInfo* part : parts_)
        delete part;
    for (ZebBaselinePartInfo* provider : baselineProviders_)
        delete provider;
    for (DialogInfo* dialog : dialogs_)
        delete dialog;
    for (PatchInfo* patch : patches_)
        delete patch;
}

HMODULE CConfigInfo::InfoBase::GetCustomResourceModule() const
{
    DistributionInfo* distribution = config_ ? config_->GetDistributionInfo() : nullptr;
    return distribution ? distribution->GetCustomResourceModule() : nullptr;
}

// An attached distribution wins. Otherwise the plain one is built at the first call and kept, so a
// reference handed out earlier stays valid even after another one is attached.
CDistributionBase& CConfigInfo::GetDistribution() const
{
    if (attached_)
        return *attached_;
    if (!ownDistribution_)
        const_cast<CConfigInfo*>(this)->ownDistribution_ =
            std::make_unique<CDistributionBase>(*const_cast<CConfigInfo*>(this));
    return *ownDistribution_;
}

// Searches only the parts listed in [Parts]; the merged package is held in merged_ and is not
// found here.
CConfigInfo::PartInfo* CConfigInfo::FindPartInfo(const wchar_t* section) const
{
    for (PartInfo* part : parts_)
        if (part->GetSectionName() == section)
            return part;
    return nullptr;
}

// Pages count from 1 and the list from 0, so page 3 is dialogs_[2]. Before PopulateStartupInfo the
// list is empty and every page gives false. A true result may still come with a null dialog, for a
// page that has no record, so callers must test both, as IsDialogEnabled does.
bool CConfigInfo::GetDialogInfo(int page, DialogInfo*& dialog) const
{
    if (page < 1 || static_cast<size_t>(page) > dialogs_.size())
        return false;
    dialog = dialogs_[page - 1];
    return true;
}

bool CConfigInfo::IsDialogEnabled(int page) const
{
    DialogInfo* dialog = nullptr;
    return GetDialogInfo(page, dialog) && dialog && dialog->IsEnabled();
}

void CConfigInfo::SplitProgramPath(const std::wstring& programPath, std::wstring& folder, std::wstring& iniName)
{
    const size_t slash = programPath.rfind(L'\\');
    const std::wstring file = slash == std::wstring::npos ? programPath : programPath.substr(slash + 1);
    folder = slash == std::wstring::npos ? std::wstring() : programPath.substr(0, slash + 1);
    // The dot is sought in the file name alone, so a dotted folder does no harm: "C:\my.dir\setup"
    // gives "setup.ini".
    const size_t dot = file.rfind(L'.');
    iniName = (dot == std::wstring::npos ? file : file.substr(0, dot)) + L".ini";
}

void CConfigInfo::PrePopulateInfo(const wchar_t* root, const wchar_t* iniName)
{
    wchar_t program[260] = {};
    GetModuleFileNameW(nullptr, program, 260);
    std::wstring folder, defaultIni;
    SplitProgramPath(program, folder, defaultIni);
    if (folder.empty()) {
        wchar_t current[260] = {};
        GetCurrentDirectoryW(260, current);
        folder = current;
    }
    std::wstring rootText = root ? root : folder;
    const std::wstring ini = iniName ? iniName : defaultIni;

    const UINT codePage = static_cast<UINT>(KovoToolbox::GetAnsiCodePageForLocale(GetSystemDefaultLCID()));
    // A root with characters that the system's ANSI code page cannot express is refused before
    // anything is opened.
    if (HasUnmappableCharacters(rootText.c_str(), codePage)) {
        int language = static_cast<int>(GetUserDefaultLCID() & 0xFFFF);
        // The language is cut to its low byte, so 1033 (0x409) becomes 9; 2052 alone keeps its
        // full value for the name lookup.
        if (language != 2052)
            language &= 0xFF;
        const std::wstring languageName = ConfigProgramString(GetLanguageNameResourceId(language));
        const std::wstring text =
            FillTwoInserts(ConfigProgramString(11013), rootText, languageName) + L" " + ConfigProgramString(3);
        // The details are a template of their own: the root's '%' stays a '%'.
        std::wstring details;
        for (const wchar_t c : text)
            details += c == L'%' ? std::wstring(L"%%") : std::wstring(1, c);
        throw NoIniFile(__FILE__, __LINE__, rootText.c_str(), details.c_str());
    }

    // A relative root is the started folder's: kept relative, it would be taken again from inside itself by
    // every path setup.ini names.
    if (!CPath::IsAbsolute(rootText.c_str())) {
        wchar_t full[260] = {};
        // A result of 260 or more means that the buffer was too small; the root then stays as it
        // was given.
        const DWORD length = GetFullPathNameW(rootText.c_str(), 260, full, nullptr);
        if (length > 0 && length < 260)
            rootText.assign(full, length);
    }
    RemoveTrailingBackslash(rootText);
    // "C:" alone would mean the current folder of that drive, so a drive root gets its backslash
    // back before it is entered.
    if (rootText.size() == 2 && rootText[1] == L':')
        rootText += L'\\';
    // This must come before _wfullpath below, which resolves a relative INI name against the
    // working folder. It changes that folder for the whole process.
    const bool entered = SetCurrentDirectoryW(rootText.c_str());
    AddTrailingBackslash(rootText);
    rootPath_ = rootText.c_str();

    // A root that cannot be entered still names the file looked for: the working folder has nothing to do with it.
    const std::wstring wanted = entered || CPath::IsAbsolute(ini.c_str()) ? ini : rootText + ini;
    wchar_t full[260] = {};
    // _wfullpath returns null when the full path does not fit; the name is then loaded as it was
    // given. Whether the document loaded is not checked here: later phases do that through
    // RequireLoadedDocument.
    const wchar_t* made = _wfullpath(full, wanted.c_str(), 260);
    // The readers of setup.ini see the first of a key written twice, as the profile functions do.
    document_.Load(made ? full : ini.c_str(), true);
}

void CConfigInfo::RequireLoadedDocument() const
{
    if (!document_.IsLoaded())
        throw NoIniFile(__FILE__, __LINE__, document_.GetPath().c_str(), L"File %1 not found.");
}

void CConfigInfo::PopulateDebugInfo()
{
    RequireLoadedDocument();
    // The record is stored in its member before it is read, so the destructor frees it even if
    // Read throws. The other phases keep to the same order.
    debug_ = new DebugInfo(this);
    IniFileErrors::List problems;
    debug_->Read(problems);
    if (!problems.empty())
        throw IniFileErrors(__FILE__, __LINE__, problems);
    // Reached only without problems: after an IniFileErrors from this phase, Populate refuses to
    // run.
    debugRead_ = true;
}

void CConfigInfo::LoadLanguageResource()
{
    RequireLoadedDocument();
    distribution_ = new DistributionInfo(this);
    IniFileErrors::List problems;
    distribution_->Read(problems);
    // Set before the problems are thrown, unlike debugRead_, so a caller that catches
    // IniFileErrors can still go on to Populate.
    languageLoaded_ = true;
    if (!problems.empty())
        throw IniFileErrors(__FILE__, __LINE__, problems);
}

void CConfigInfo::PopulateDotNetInfo()
{
    RequireLoadedDocument();
    // Populate takes a non-null dotNet_ as proof that this phase ran, even if it ended in
    // IniFileErrors.
    dotNet_ = new DotNetPreinstall(this);
    IniFileErrors::List problems;
    dotNet_->Read(problems);
    if (!problems.empty())
        throw IniFileErrors(__FILE__, __LINE__, problems);
}

void CConfigInfo::PopulateStartupInfo()
{
    // One list collects the problems of the linked distribution, the pages and the phone home
    // record, so the user gets them in one exception instead of one at a time.
    IniFileErrors::List problems;
    linked_ = new LinkedDistributionInfo(this);
    linked_->Read(problems);
    // One slot for each page number from 1 to 18; slots of pages the registry does not name stay
    // null. The loop starts from state 0 and ends when the registry returns 0. It indexes without
    // a check, so a registered page must lie within that range.
    dialogs_.assign(18, nullptr);
    for (int page = PageRegistry::GetNextDialogState(0); page != 0;
         page = PageRegistry::GetNextDialogState(page)) {
        DialogInfo* dialog = PageRegistry::CreateDialogInfo(page, this);
        dialogs_[page - 1] = dialog;
        dialog->Read(problems);
    }
    phoneHome_ = new PhoneHomeInfo(this);
    phoneHome_->Read(problems);
    if (!problems.empty())
        throw IniFileErrors(__FILE__, __LINE__, problems);
}

void CConfigInfo::Populate()
{
    WriteProgress(L"Start: CConfigInfo::Populate");
    // The tests run in this order and only the first unmet one is reported.
    const wchar_t* missing = !debugRead_   ? L"CConfigInfo::PrePopulateInfo"
                             : !dotNet_    ? L"CConfigInfo::PopulateDotNetInfo"
                             : !languageLoaded_ ? L"CConfigInfo::LoadLanguageResource"
                                                : nullptr;
    if (missing)
        throw PriorOperationRequired(__FILE__, __LINE__, missing, L"CConfigInfo::Populate",
                                     L"%1 must be called before calling %2");
    RequireLoadedDocument();

    IniFileErrors::List problems;
    merged_ = new PartInfo(this, L"Merged");
    merged_->Read(problems);
    std::wstring missingFiles;
    // Missing files end the phase at once, ahead of any INI problems already collected from the
    // merged record.
    if (!merged_->VerifyOnDisk(missingFiles))
        throw MissingFileError(__FILE__, __LINE__, missingFiles.c_str());
    ReadParts(problems);
    ReadBaselineProviders(problems);
    ReadPatches(problems);
    if (!problems.empty())
        throw IniFileErrors(__FILE__, __LINE__, problems);
    // Set only when every section was read without a problem; after an exception the records read
    // so far remain, but IsPopulated stays false.
    populated_ = true;
    WriteProgress(L"End: CConfigInfo::Populate");
}

void CConfigInfo::ReadParts(IniFileErrors::List& problems)
{
    SectionMap entries;
    // A missing or empty [Parts] is recorded as a problem, yet reading goes on so that the later
    // sections can add theirs.
    if (ReadSection(L"Parts", entries, false) == 0)
        IniFileErrors::Add(problems, IniMissingSection, L"Parts");
    for (const auto& [key, value] : entries) {
        // This name, in any case, belongs to the record that Populate has already read into
        // merged_, so it is reported and skipped.
        if (EqualsIgnoringCase(key, L"Merged")) {
            IniFileErrors::Add(problems, IniBadKey, L"Parts", key.c_str(), L"Merged");
            continue;
        }
        auto* part = new PartInfo(this, key.c_str());
        // Parts are added in the key order of the map, not in file order: keys "b" then "a" put
        // "a" at index 0 of GetPartInfo.
        parts_.push_back(part);
        part->Read(problems);
    }
}

void CConfigInfo::ReadBaselineProviders(IniFileErrors::List& problems)
{
    // A missing code is no problem: the value just becomes empty.
    ReadString(L"UpgradeCodes", L"ZEBCORE", coreUpgradeCode_, nullptr, nullptr);
    SectionMap entries;
    // The fallback is asked for because this section may list bare names without '='. An absent
    // section simply gives no providers.
    ReadSection(L"ZebBaseProviders", entries, true);
    for (const auto& [key, value] : entries) {
        auto* provider = new ZebBaselinePartInfo(this, key.c_str());
        baselineProviders_.push_back(provider);
        provider->Read(problems);
    }
}

void CConfigInfo::ReadPatches(IniFileErrors::List& problems)
{
    SectionMap entries;
    // The count is ignored, since a distribution without patches is valid.
    ReadSection(L"Patches", entries, false);
    for (const auto& [key, value] : entries) {
        auto* patch = new PatchInfo(this, key.c_str());
        patches_.push_back(patch);
        patch->Read(problems);
    }
}

// The records themselves stay until the destructor. The null checks allow a call after an early
// failure, before these two exist.
void CConfigInfo::FreeResourceModules()
{
    if (distribution_)
        distribution_->FreeModules();
    if (merged_)
        merged_->CloseSession();
}
