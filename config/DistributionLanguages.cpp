// The [Localization] half of the distribution record: the language of the run, the custom and localized standard
// resource modules (plain DLLs or packed in cabinets) and the localized transforms.
#include "config/DistributionInfo.h"

#include "app/CabDecompressor.h"
#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/PathUtilities.h"
#include "config/ConfigLog.h"
#include "config/ResourceModules.h"
#include "config/SplitList.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/win_app.h"
#include "toolbox/GeneralUtilities.h"

#include <cwchar>
#include <cwctype>

namespace {

// Ignores case. Callers that need the whole key to match, as for Languages, also test its length.
bool LocalizationKeyStarts(const std::wstring& key, const wchar_t* prefix)
{
    const size_t length = std::wcslen(prefix);
    if (key.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (std::towlower(key[i]) != std::towlower(prefix[i]))
            return false;
    return true;
}

// Decimal after any leading '0' characters: LANGIDs are written in decimal, so 0409 is 409.
LANGID ParseDecimalSkippingZeros(const wchar_t* text)
{
    while (*text == L'0')
        ++text;
    return static_cast<LANGID>(std::wcstoul(text, nullptr, 10));
}

// Pads to four digits, so 9 gives CustomRes0009, which ParseDecimalSkippingZeros reads back as 9.
std::wstring LanguageKey(const wchar_t* prefix, LANGID language)
{
    wchar_t key[64];
    _snwprintf_s(key, 64, 63, L"%s%04d", prefix, static_cast<int>(language));
    return key;
}

// The comparison is case-sensitive: only a lower-case "cab" after the last dot counts, and other
// names are loaded as plain DLLs. LoadResourceModule looks for the same lower-case ".cab".
bool IsCabinetName(const std::wstring& path)
{
    const size_t dot = path.rfind(L'.');
    return dot != std::wstring::npos && path.compare(dot + 1, std::wstring::npos, L"cab") == 0;
}

// Gives back the path itself when there is no application object or no copy was made, so the
// result can be used either way.
std::wstring LocalCopyOf(const std::wstring& path)
{
    if (COrlaInstallerApp* app = GetOrlaApp()) {
        std::wstring local;
        if (app->MakeLocalCopyIfRemovable(path.c_str(), local))
            return local;
    }
    return path;
}

bool IsAbsoluteConfigPath(const std::wstring& path)
{
    return path.size() >= 2 && (path[1] == L':' || path[1] == L'\\');
}

}  // namespace

// One pass in which a better rank replaces a weaker one and the earlier entry wins among equals.
// For wanted 2057 and the list 1036, 3081, the first is taken at rank 1 as a mere fallback, then
// 3081, another English form, replaces it at rank 2.
LANGID CConfigInfo::DistributionInfo::ChooseLanguage(const std::vector<LANGID>& languages, LANGID wanted, int& rank)
{
    LANGID chosen = 0;
    rank = 0;
    const int codePage = KovoToolbox::GetAnsiCodePageForLangId(wanted);
    for (size_t i = 0; i < languages.size() && rank < 4; ++i) {
        const LANGID language = languages[i];
        // The same primary language is not enough: 1028 and 2052 are both Chinese but use
        // different ANSI code pages, so neither stands in for the other.
        const bool sameFamily = IsSamePrimaryLanguage(language, wanted) &&
                                KovoToolbox::GetAnsiCodePageForLangId(language) == codePage;
        if (language == wanted) {
            chosen = language;
            rank = 4;
        } else if (rank < 3 && sameFamily && IsNeutralSublanguage(language)) {
            chosen = language;
            rank = 3;
        } else if (rank < 2 && sameFamily && !IsNeutralSublanguage(language)) {
            chosen = language;
            rank = 2;
        } else if (rank == 0) {
            chosen = language;
            rank = 1;
        }
    }
    return chosen;
}

std::wstring CConfigInfo::DistributionInfo::ResolveResourcePath(const std::wstring& file) const
{
    if (CPath::IsAbsolute(file.c_str()))
        return file;
    // A leading backslash is removed because the root's text is put directly in front.
    std::wstring relative = file;
    RemoveLeadingBackslash(relative);
    return config_->GetRootPath().GetText() + relative;
}

// Sorts the section's keys into maps by language, picks the language of the run, and then uses it
// to select the custom module, the standard module and the transforms. Configuration faults go to
// the problem list; a module that cannot be loaded throws.
void CConfigInfo::DistributionInfo::ReadLocalization(IniFileErrors::List& problems)
{
    LangIdMap<std::wstring> standardResources, transforms, customResources;
    // An empty name for 1033 means that no file is needed; when it is selected, the current
    // resource handle is kept.
    standardResources.Insert(1033, L"");
    SectionMap entries;
    config_->ReadSection(L"Localization", entries, false);
    // Stays 0 until a usable ForceLanguage is found. The choice waits until the loop ends, so it
    // does not depend on the order of the keys.
    LANGID wanted = 0;
    for (const auto& [key, value] : entries) {
        if (LocalizationKeyStarts(key, L"Languages") && key.size() == 9) {
            std::vector<std::wstring> pieces;
            SplitList(value, L',', pieces);
            for (const auto& piece : pieces)
                languages_.push_back(ParseDecimalSkippingZeros(piece.c_str()));
        } else if (LocalizationKeyStarts(key, L"ForceLanguage") && key.size() == 13) {
            forced_ = true;
            wanted = ParseDecimalSkippingZeros(value.c_str());
        } else if (LocalizationKeyStarts(key, L"StandardRes") && !LocalizationKeyStarts(key, L"StandardLangXfm")) {
            // The offset is the length of the prefix: StandardRes1031 leaves "1031". The same
            // holds for 15 and 9 below.
            standardResources.Insert(ParseDecimalSkippingZeros(key.c_str() + 11), value);
        } else if (LocalizationKeyStarts(key, L"StandardLangXfm")) {
            transforms.Insert(ParseDecimalSkippingZeros(key.c_str() + 15), value);
        } else if (LocalizationKeyStarts(key, L"CustomRes")) {
            customResources.Insert(ParseDecimalSkippingZeros(key.c_str() + 9), value);
        }
    }
    if (languages_.empty())
        IniFileErrors::Add(problems, IniMissingKey, L"Localization", L"Languages");

    COrlaInstallerApp* app = GetOrlaApp();
    // ForceLanguage comes before the command line, and that before the user's default. A
    // command-line language counts as forced too.
    if (wanted == 0) {
        const LANGID commandLine = app ? app->GetCmdLine().GetUILanguage() : 0;
        if (commandLine != 0) {
            wanted = commandLine;
            forced_ = true;
        } else {
            wanted = KovoToolbox::GetUserDefaultLangIdMapped();
        }
    }
    int rank = 0;
    uiLanguage_ = ChooseLanguage(languages_, wanted, rank);
    // A forced language must be in the list itself. If 2057 is forced and only 1033 is listed, the
    // related form is still chosen, but the mismatch is reported.
    if (forced_ && rank != 4)
        IniFileErrors::Add(problems, IniBadValue, L"Localization", L"ForceLanguage");
    if (app)
        app->SetUILanguage(KovoToolbox::GetUserDefaultLangIdMapped());

    // With no language listed there is no default to fall back on: the program's own resources stay.
    const LANGID first = languages_.empty() ? 0 : languages_.front();
    // Each gap is reported by its key name, but loading still goes ahead with the best entry there
    // is.
    for (LANGID language : languages_)
        if (!customResources.Contains(language))
            IniFileErrors::Add(problems, IniMissingKey, L"Localization", LanguageKey(L"CustomRes", language).c_str());
    if (!customResources.IsEmpty() && !languages_.empty()) {
        const std::wstring path = ResolveResourcePath(LangIdMap<std::wstring>::FindBest(uiLanguage_, customResources, first));
        const std::wstring local = LocalCopyOf(path);
        try {
            LoadResourceModule(local.c_str(), customModule_, IsCabinetName(local), path.c_str());
        } catch (const WindowsError& error) {
            // Wrapped so that the message names the resource file along with the system's reason.
            throw InvalidResourceModule(__FILE__, __LINE__, local.c_str(), error,
                                        L"Unable to load the custom resource file %1 because %2");
        }
    }

    for (LANGID language : languages_)
        if ((language & 0x3FF) != 9 && !standardResources.Contains(language))
            IniFileErrors::Add(problems, IniMissingKey, L"Localization", LanguageKey(L"StandardRes", language).c_str());
    const std::wstring standardFile =
        languages_.empty() ? std::wstring() : LangIdMap<std::wstring>::FindBest(uiLanguage_, standardResources, first);
    if (!standardFile.empty()) {
        const std::wstring path = ResolveResourcePath(standardFile);
        const std::wstring local = LocalCopyOf(path);
        try {
            LoadResourceModule(local.c_str(), standardModule_, IsCabinetName(local), path.c_str());
        } catch (const WindowsError& error) {
            throw InvalidResourceModule(__FILE__, __LINE__, local.c_str(), error,
                                        L"Unable to load the localized standard resource file %1 because %2");
        }
        // From here on strings loaded through the current handle are localized, including the
        // defaults that ReadDistributionKeys fetches later.
        AfxSetResourceHandle(standardModule_);
    } else {
        // This handle was not loaded here, which is why FreeModules compares it with the program's
        // own instance before freeing.
        standardModule_ = AfxGetResourceHandle();
    }
    if (app)
        app->SetDialogFont(uiLanguage_);

    if (!transforms.IsEmpty() && !languages_.empty()) {
        // The empty entry for neutral English stands for "no transforms": an empty list is not
        // resolved and localizedTransforms_ stays as it is.
        if (!transforms.Contains(9))
            transforms.Insert(9, L"");
        const std::wstring list = LangIdMap<std::wstring>::FindBest(uiLanguage_, transforms, first);
        if (!list.empty())
            ResolveFileList(list, localizedTransforms_, problems, L"Localization", L"StandardLangXfm");
    }
}

void CConfigInfo::DistributionInfo::ResolveFileList(const std::wstring& list, std::wstring& resolved,
                                                    IniFileErrors::List& problems, const wchar_t* section,
                                                    const wchar_t* key)
{
    resolved.clear();
    std::vector<std::wstring> pieces;
    SplitList(list, L';', pieces);
    for (const auto& piece : pieces) {
        // Empty pieces are skipped and separators are written only between paths, so
        // "a.mst;;b.mst" yields two paths with one ';'.
        if (piece.empty())
            continue;
        std::wstring path = IsAbsoluteConfigPath(piece) ? piece : config_->GetRootPath().GetText() + piece;
        // Checked before copying, so the problem names the configured place. A missing file is
        // still added to the result.
        if (!FileExists(path.c_str()))
            IniFileErrors::Add(problems, IniFileNotFound, section, key, path.c_str());
        path = LocalCopyOf(path);
        if (!resolved.empty())
            resolved += L';';
        resolved += path;
    }
}

void CConfigInfo::DistributionInfo::LoadResourceModule(const wchar_t* path, HMODULE& module, bool isCabinet,
                                                       const wchar_t* configuredPath)
{
    std::wstring loaded = path;
    if (isCabinet) {
        const wchar_t* stamp = KovoToolbox::GetTimeStampText();
        ConfigLog(16) << L"Decompressing " << path << (stamp ? stamp : L"") << std::flush;
        COrlaInstallerApp* app = GetOrlaApp();
        std::wstring folder;
        if (app)
            app->CreateTempDirectory(folder);
        // The application object supplies the temporary folder, so a cabinet cannot be unpacked
        // without it. Past this test app is not null.
        if (!app || !DecompressCabinet(path, folder.c_str()))
            throw OperationAborted(__FILE__, __LINE__, L"Decompressing a cab file failed", L"Initialization aborted.");
        // The DLL's name comes from the configured path, since a local copy may be named
        // differently. D:\res\german.cab leads to german.dll in the temporary folder, so the
        // cabinet must contain a file of that name.
        std::wstring name = configuredPath;
        const size_t cut = name.find_last_of(L"\\:");
        if (cut != std::wstring::npos)
            name.erase(0, cut + 1);
        for (size_t at = name.find(L".cab"); at != std::wstring::npos; at = name.find(L".cab", at + 4))
            name.replace(at, 4, L".dll");
        AddTrailingBackslash(folder);
        loaded = folder + name;
        // Registered before loading, so the file is on the list even when LoadLibraryW fails.
        app->AddTempFile(loaded.c_str());
    }
    module = LoadLibraryW(loaded.c_str());
    if (!module) {
        // Taken at once, before the formatting below can change the thread's last error.
        const DWORD error = GetLastError();
        wchar_t context[600];
        _snwprintf_s(context, 600, 599, L"while attempting to load the resource DLL %s", loaded.c_str());
        throw WindowsError(error, context);
    }
}

void CConfigInfo::DistributionInfo::FreeModules()
{
    if (customModule_)
        FreeLibrary(customModule_);
    customModule_ = nullptr;
    // The standard module may be the program's own instance, which must not be freed.
    if (standardModule_ && standardModule_ != AfxGetInstanceHandle()) {
        // The current handle is withdrawn before the library goes, so that no later string lookup
        // uses an unloaded module.
        if (AfxGetResourceHandle() == standardModule_)
            AfxSetResourceHandle(nullptr);
        FreeLibrary(standardModule_);
    }
    // With both members null, a second call does nothing.
    standardModule_ = nullptr;
}
