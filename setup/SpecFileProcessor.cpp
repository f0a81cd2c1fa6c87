/*
 * Reads an answer file's sections, checks and applies them, and creates the answer file that a
 * generating run writes. LoadSpecFileInfo comes first: it sets the input path and reads the
 * sections that need no distribution. ApplySpecFile then checks the feature names against the
 * distribution and applies directories, user names and product notification. Bad entries do not
 * stop the reading: they are logged or gathered in `problems_`, which ThrowErrors raises together.
 * The queries answer from the fields filled so far, so their results depend on the steps already
 * done.
 */
#include "setup/SpecFileProcessor.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/PathUtilities.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/format_message.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_api.h"
#include "platform/win32/profile.h"
#include "platform/win32/utf16_file.h"
#include "platform/win32/winerror.h"
#include "toolbox/CompareWideStringsNoCase.h"
#include "toolbox/CreateDirectoryRecurse.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/IniFile.h"
#include "toolbox/ProfileSectionText.h"
#include "toolbox/SortedEntries.h"
#include "toolbox/StrictPath.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <vector>

namespace {

bool SpecKeyIs(const std::wstring& key, const wchar_t* name)
{
    return CompareWideStringsNoCase(key.c_str(), name) == 0;
}

// The leading decimal number of a value, 0 when it does not start with one.
long SpecValueNumber(const std::wstring& value)
{
    return std::wcstol(value.c_str(), nullptr, 10);
}

struct SpecPageName {
    const wchar_t* name;
    int page;
};

const SpecPageName kSpecPageNames[] = {
    {L"UserInfo", 2},      {L"FeatureInfo1", 4},    {L"SingleDirectory", 5}, {L"InstallationType", 6},
    {L"FeatureTree", 7},   {L"FeatureInfo", 8},     {L"License", 10},        {L"License2", 11},
    {L"QVCertificate", 13}, {L"WinFastStartup", 14}, {L"ConfirmStart", 15},   {L"End", 18},
};

const wchar_t kRootDirectoryKey[] = L"<RootDirectory";

// A full path's "." and ".." segments resolved as Windows resolves them, so that the restrictions judge the
// folder the answer names: "C:\Program Files\..\Windows" is the Windows folder. Other text stays as it is
// and is refused where it is set.
std::wstring ResolvedAnswerPath(const std::wstring& value)
{
    // Full means a drive with its slash, or two leading backslashes. "C:Temp" and "Temp" are
    // neither and come back unchanged.
    const bool full = (value.size() >= 3 && value[1] == L':' && (value[2] == L'\\' || value[2] == L'/')) ||
                      (value.size() >= 3 && value[0] == L'\\' && value[1] == L'\\');
    if (!full)
        return value;
    std::vector<wchar_t> buffer(MAX_PATH);
    // If the buffer is too small the result is the size needed, null included; otherwise it is the
    // length without the null. A result of 300 exceeds MAX_PATH, so the buffer grows to 300 and
    // the second call returns 299.
    DWORD length = GetFullPathNameW(value.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length >= buffer.size()) {
        buffer.resize(length);
        length = GetFullPathNameW(value.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    }
    return length > 0 && length < buffer.size() ? std::wstring(buffer.data(), length) : value;
}

}  // namespace

// Case does not matter but blanks do: "local" gives 3, "Local " gives -2. Unknown text is -2
// because -1 and -7 are real answers.
int CSpecFileProcessor::ParseFeatureState(std::wstring_view text)
{
    static const struct {
        std::wstring_view text;
        int state;
    } kStates[] = {{L"Absent", 2}, {L"Local", 3}, {L"Source", 4}, {L"Advertised", 1}, {L"Default", -1}, {L"NoChange", -7}};
    // Texts equal but for case are equally long: only a name of the value's length is worth a comparison.
    for (const auto& s : kStates)
        if (s.text.size() == text.size() && _wcsnicmp(text.data(), s.text.data(), text.size()) == 0)
            return s.state;
    return -2;
}

// The comparison is exact, case included: "License" gives 10, "license" gives 0. Zero means
// unknown, so no page in the table may have that number.
int CSpecFileProcessor::DialogStateFromName(const std::wstring& name)
{
    for (const SpecPageName& p : kSpecPageNames)
        if (name == p.name)
            return p.page;
    return 0;
}

// While `app_` is null the text goes to the application from GetOrlaApp; without that one too it
// is dropped.
void CSpecFileProcessor::Log(int level, const std::wstring& text)
{
    COrlaInstallerApp* app = app_ ? app_ : GetOrlaApp();
    if (app)
        app->GetLog(level, 0) << text << std::flush;
}

// An empty path returns before `inputPath_` is set, and ApplySpecFile does nothing while that is
// empty. The readers take the file from this field, so it is set before them. A second load adds
// its disabled pages and disallowed features to those of the first.
void CSpecFileProcessor::LoadSpecFileInfo(const std::wstring& path, SpecFilePages& pages)
{
    if (path.empty())
        return;
    Log(16, std::wstring(L"***Progress Info*** Entering CSpecFileProcessor::LoadSpecFileInfo. ") +
                KovoToolbox::GetTimeStampText());
    inputPath_ = path;
    ReadFeatures();
    ReadDisableDialogs();
    ReadFeatureDisallowAbsent();
    ReadSettings(pages);
    ReadInstallationType(pages);
    Log(16, std::wstring(L"***Progress Info*** Exiting CSpecFileProcessor::LoadSpecFileInfo. ") +
                KovoToolbox::GetTimeStampText());
}

// The entries of a section's list, comments left out, each with its key as `first`.
template <class Entry, class MakeEntry>
KovoToolbox::LargeVector<Entry> SpecSectionLines(const wchar_t* buffer, DWORD length, MakeEntry make)
{
    KovoToolbox::LargeVector<Entry> lines;
    lines.reserve(static_cast<size_t>(std::count(buffer, buffer + length, L'\0')));
    // The buffer holds null-terminated lines one after another, and an empty one stops the loop.
    // From "A=1", ";note" and "B", `make` gets "A=1" with position 1 and "B" with npos.
    for (const wchar_t* line = buffer; *line;) {
        const std::wstring_view text(line);
        line += text.size() + 1;
        if (text[0] != L';')
            lines.push_back(make(text, text.find(L'=')));
    }
    return lines;
}

// The entries are views into `buffer`, so the caller must keep it for as long as it uses them.
// Duplicate keys are added to the problems, and a line without '=' becomes a key with an empty
// value.
void CSpecFileProcessor::ReadSectionViews(const wchar_t* section, KovoToolbox::LargeTextBuffer& buffer, SectionViews& entries)
{
    DWORD length = 0;
    buffer = KovoToolbox::ReadWholeProfileSection(section, inputPath_.c_str(), length);
    auto inFileOrder = SpecSectionLines<SectionViews::value_type>(buffer.get(), length, [](std::wstring_view text, size_t equals) {
        return SectionViews::value_type(text.substr(0, equals),
                                        equals == std::wstring_view::npos ? std::wstring_view() : text.substr(equals + 1));
    });
    const auto sorted = KovoToolbox::SortedFirstEntries(std::move(inFileOrder), [&](const auto& duplicate) {
        IniFileErrors::Add(problems_, IniDuplicateKey, section, std::wstring(duplicate.first).c_str());
    });
    entries.assign(sorted.begin(), sorted.end());
}

// Copies the views into strings of their own, since the buffer ends with this call.
void CSpecFileProcessor::ReadSection(const wchar_t* section, SectionMap& entries)
{
    KovoToolbox::LargeTextBuffer buffer;
    SectionViews views;
    ReadSectionViews(section, buffer, views);
    entries.clear();
    entries.reserve(views.size());
    for (const auto& [key, value] : views)
        entries.emplace_back(std::wstring(key), std::wstring(value));
}

namespace {

// A [Features] line as its key alone: the value follows the key's '=' up to the line's null, so a million
// lines sort as half the views.
struct SpecFeatureLine {
    std::wstring_view first;
    std::wstring_view Value() const
    {
        // The character after the key is still inside the buffer: it is the '=' or the line's
        // null. "Tools=Local" has the value "Local", plain "Tools" an empty one.
        const wchar_t* end = first.data() + first.size();
        return *end == L'=' ? std::wstring_view(end + 1) : std::wstring_view();
    }
};

}  // namespace

// Merges the section into `featureStates_`, which must stay sorted by name because
// FindFeatureState does a binary search. An empty value counts as no answer and an unknown one as
// a problem; neither is stored.
void CSpecFileProcessor::ReadFeatures()
{
    DWORD length = 0;
    KovoToolbox::LargeTextBuffer buffer = KovoToolbox::ReadWholeProfileSection(L"Features", inputPath_.c_str(), length);
    auto inFileOrder = SpecSectionLines<SpecFeatureLine>(buffer.get(), length, [](std::wstring_view text, size_t equals) {
        return SpecFeatureLine{text.substr(0, equals)};
    });
    const auto entries = KovoToolbox::SortedFirstEntries(std::move(inFileOrder), [&](const SpecFeatureLine& duplicate) {
        IniFileErrors::Add(problems_, IniDuplicateKey, L"Features", std::wstring(duplicate.first).c_str());
    });
    const auto byName = [](const FeatureState& entry, std::wstring_view name) { return entry.name < name; };
    // Taken before the loop, since the list fills up during it. An empty list can take the sorted
    // keys by appending; otherwise each key is searched for, then updated or inserted at its
    // sorted place.
    const bool first = featureStates_.empty();
    if (first)
        featureStates_.reserve(entries.size());
    bool kept = false;
    for (const SpecFeatureLine& entry : entries) {
        const std::wstring_view key = entry.first, value = entry.Value();
        if (value.empty())
            continue;
        const int state = ParseFeatureState(value);
        if (state == -2) {
            IniFileErrors::Add(problems_, IniBadValue, L"Features", std::wstring(key).c_str(), std::wstring(value).c_str());
            continue;
        }
        kept = true;
        if (first) {  // the keys come in order and once each
            featureStates_.push_back({key, state});
        } else {  // a later read's answer wins
            const auto at = std::lower_bound(featureStates_.begin(), featureStates_.end(), key, byName);
            if (at != featureStates_.end() && at->name == key)
                at->state = state;
            else
                featureStates_.insert(at, {key, state});
        }
    }
    // The stored names are views into this buffer, so it has to live as long as the list.
    if (kept)
        featureText_.push_back(std::move(buffer));
}

// The comparison must match the order in which the entries are stored. lower_bound finds the first
// name not less than the one sought, hence the equality test: seeking "B" among "A" and "C" lands
// on "C" and gives null. A later ReadFeatures may move the entries, so the pointer should not be
// held across it.
const CSpecFileProcessor::FeatureState* CSpecFileProcessor::FindFeatureState(const std::wstring& name) const
{
    const auto found = std::lower_bound(featureStates_.begin(), featureStates_.end(), std::wstring_view(name),
                                        [](const FeatureState& entry, std::wstring_view key) { return entry.name < key; });
    return found != featureStates_.end() && found->name == name ? &*found : nullptr;
}

void CSpecFileProcessor::ReadDisableDialogs()
{
    SectionMap entries;
    ReadSection(L"DisableDialogs", entries);
    for (const auto& entry : entries) {
        // An unknown name is only logged, not added to the problems, so it does not make
        // ThrowErrors throw.
        const int page = DialogStateFromName(entry.first);
        if (page)
            disabledPages_.push_back(page);
        else
            Log(16, L"Unrecognized spec file entry - Unable to disable the following unrecognized dialog name found "
                    L"in the [Disable Dialogs] section of the spec file: " + entry.first);
    }
}

// Only the keys count: "Tools=0" lists Tools as well.
void CSpecFileProcessor::ReadFeatureDisallowAbsent()
{
    SectionMap entries;
    ReadSection(L"FeatureDisallowAbsent", entries);
    for (const auto& entry : entries)
        disallowAbsent_.push_back(entry.first);
}

// The first two switches need a number above zero, the checkbox any number but zero: -1 passes
// false to the first two and true to the checkbox. An empty value leaves the checkbox alone, but
// counts as 0 for the other two.
void CSpecFileProcessor::ReadSettings(SpecFilePages& pages)
{
    SectionMap entries;
    ReadSection(L"Settings", entries);
    for (const auto& [key, value] : entries) {
        const long number = SpecValueNumber(value);
        if (SpecKeyIs(key, L"WelcomeAutoAdvance"))
            pages.SetWelcomeAutoAdvance(number > 0);
        else if (SpecKeyIs(key, L"DisableLaunchWarnings"))
            pages.SetLaunchWarningsDisabled(number > 0);
        else if (SpecKeyIs(key, L"EndDialogCheckboxDefaultState")) {
            if (!value.empty())
                pages.SetEndCheckboxState(number != 0);
        } else
            IniFileErrors::Add(problems_, IniBadKey, L"Settings", key.c_str());
    }
}

// A type the pages do not accept is reported under its key, just as an unknown key is. HideDialog
// acts only on the exact text "1"; "01" is passed over without a problem.
void CSpecFileProcessor::ReadInstallationType(SpecFilePages& pages)
{
    SectionMap entries;
    ReadSection(L"InstallationType", entries);
    for (const auto& [key, value] : entries) {
        if (SpecKeyIs(key, L"DefaultRadioButton")) {
            if (!value.empty() && !pages.SelectInstallType(value))
                IniFileErrors::Add(problems_, IniBadKey, L"InstallationType", key.c_str());
        } else if (SpecKeyIs(key, L"HideDialog")) {
            if (value == L"1")
                pages.HideInstallTypePage();
        } else
            IniFileErrors::Add(problems_, IniBadKey, L"InstallationType", key.c_str());
    }
}

// `app_` is stored first because ApplyDirectories uses it without a test. ThrowErrors comes last,
// so that one exception carries the problems of the load and of these steps; answers applied
// before it are not taken back.
void CSpecFileProcessor::ApplySpecFile(COrlaInstallerApp* app, SpecFilePages& pages, SpecFileDistribution& distribution)
{
    if (inputPath_.empty() || !app)
        return;
    app_ = app;
    ValidateFeatures(distribution);
    ApplyDirectories(pages, distribution);
    ApplyUserInfo();
    ReadPhoneHome(distribution);
    ThrowErrors();
}

void CSpecFileProcessor::ValidateFeatures(SpecFileDistribution& distribution)
{
    for (const auto& entry : featureStates_) {
        const std::wstring name(entry.name);
        if (!distribution.HasFeature(name))
            IniFileErrors::Add(problems_, IniBadKey, L"Features", name.c_str());
    }
    for (const std::wstring& name : disallowAbsent_) {
        if (!distribution.HasFeature(name)) {
            IniFileErrors::Add(problems_, IniBadKey, L"FeatureDisallowAbsent", name.c_str());
            continue;
        }
        const auto* state = FindFeatureState(name);
        // State 2 is "Absent", which contradicts the feature's place in this list. A feature
        // without an answer passes.
        if (state && state->state == 2)
            IniFileErrors::Add(problems_, IniBadKey, L"Features", name.c_str());
    }
}

// A key starting with "<RootDirectory", case included, names one of the pages' directories by
// number; any other is taken as a feature's name. For a feature, an empty value is passed over
// before the name is checked.
void CSpecFileProcessor::ApplyDirectories(SpecFilePages& pages, SpecFileDistribution& distribution)
{
    // The folder an answer leads to becomes the directory's target when the restrictions allow it (the page's
    // directories and the features' alike); a refused answer is logged and dropped. Empty when refused.
    const auto retarget = [&](const std::wstring& directory, const std::wstring& value) {
        // The resolved path is both checked and returned, so the folder that passed the
        // restrictions is the one that gets set.
        const std::wstring path = ResolvedAnswerPath(value);
        std::wstring message;
        if (distribution.CheckDirectoryRestrictions(directory, path, message, true))
            return path;
        Log(2, L"Error in spec file [Directories] section. Ignoring the bad value. " + message);
        return std::wstring();
    };
    SectionMap entries;
    ReadSection(L"Directories", entries);
    const size_t prefixLength = std::wcslen(kRootDirectoryKey);
    for (const auto& [key, value] : entries) {
        if (key.compare(0, prefixLength, kRootDirectoryKey) != 0) {
            if (value.empty())
                continue;
            const std::wstring directory = distribution.GetFeatureDirectory(key);
            if (directory.empty()) {
                IniFileErrors::Add(problems_, IniBadKey, L"Directories", key.c_str());
                continue;
            }
            if (const std::wstring path = retarget(directory, value); !path.empty())
                distribution.SetFeatureDirectory(key, path);
            continue;
        }
        // Takes the digits between the prefix and ">": "<RootDirectory2>" gives 2 and
        // "<RootDirectory>" falls back to 1, while "<RootDirectoryA>" is a bad key.
        size_t end = prefixLength;
        while (end < key.size() && std::iswdigit(key[end]))
            ++end;
        const std::wstring digits = key.substr(prefixLength, end - prefixLength);
        // Nine digits at most, so that a huge number cannot wrap onto a real directory.
        if (key.compare(end, std::wstring::npos, L">") != 0 || digits.size() > 9) {
            IniFileErrors::Add(problems_, IniBadKey, L"Directories", key.c_str());
            continue;
        }
        // Nine digits stay below 4294967295, so neither the conversion nor the cast loses
        // anything. Number 0, or one without a property, is passed over without a problem.
        const unsigned long number = digits.empty() ? 1 : std::wcstoul(digits.c_str(), nullptr, 10);
        const std::wstring property = number ? pages.GetRootDirectoryProperty(static_cast<unsigned>(number)) : L"";
        if (property.empty() || value.empty())
            continue;
        if (const std::wstring path = retarget(property, value); !path.empty())
            app_->AddSystemWideLogDirectory(property.c_str(), path.c_str());
    }
}

void CSpecFileProcessor::ApplyUserInfo()
{
    SectionMap entries;
    ReadSection(L"UserInfo", entries);
    for (const auto& [key, value] : entries) {
        if (SpecKeyIs(key, L"Name"))
            userName_ = value;
        else if (SpecKeyIs(key, L"Company"))
            company_ = value;
        else
            IniFileErrors::Add(problems_, IniBadKey, L"UserInfo", key.c_str());
    }
}

// Both fields are cleared before the early returns, so nothing from an earlier read survives when
// the distribution has no product notification or the file has no such section.
void CSpecFileProcessor::ReadPhoneHome(SpecFileDistribution& distribution)
{
    phoneHomeVisible_.clear();
    phoneHomeDefaultState_.clear();
    if (!distribution.HasProductNotification())
        return;
    KovoToolbox::IniFile file(KovoToolbox::StrictPath(inputPath_.c_str(), 0));
    KovoToolbox::IniFile::Section section;
    if (!file.GetSection(L"PhoneHome", section))
        return;
    section.TryGetString(L"DefaultState", phoneHomeDefaultState_);
    section.TryGetString(L"Visible", phoneHomeVisible_);
}

// Page 12 has no name in the table and follows page 11: disabling "License2" disables both.
bool CSpecFileProcessor::IsDialogDisabled(int page) const
{
    auto named = [this](int p) { return std::find(disabledPages_.begin(), disabledPages_.end(), p) != disabledPages_.end(); };
    return named(page) || (page == 12 && named(11));
}

// A feature without an answer gets -1, the same as "Default". One that may not be absent gets 3,
// "Local", whatever its answer: "Advertised" (1) becomes 3 too.
void CSpecFileProcessor::GetFeatureSettings(const std::wstring& feature, int& state, bool& disallowAbsent) const
{
    const auto* found = FindFeatureState(feature);
    state = found ? found->state : -1;
    disallowAbsent = std::find(disallowAbsent_.begin(), disallowAbsent_.end(), feature) != disallowAbsent_.end();
    if (disallowAbsent)
        state = 3;
}

// Creates the file or empties an existing one. Failures are only added to the problems, so the
// caller learns of them through ThrowErrors; `outputPath_` stays set even then.
void CSpecFileProcessor::CreateOutputSpecFile(const wchar_t* path)
{
    outputPath_ = path;
    // A path of MAX_PATH or more is refused as Windows refuses it, before any folder of it is made.
    const bool tooLong = std::wcslen(path) >= MAX_PATH;
    const std::wstring folder = outputPath_.GetDirectory();
    if (!tooLong && !folder.empty() && !DirectoryExists(folder.c_str()))
        KovoToolbox::CreateDirectoryRecurse(folder.c_str(), nullptr, nullptr);
    HANDLE file = tooLong ? INVALID_HANDLE_VALUE
                          : CreateFileW(outputPath_, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The error is fetched before another call can replace it. A path that is too long never
        // reached CreateFileW, so its code is supplied here.
        const DWORD code = tooLong ? ERROR_FILENAME_EXCED_RANGE : GetLastError();
        SetLastError(code);
        // The problem's text alone would leave the user guessing: the Windows error says why.
        wchar_t reason[512] = {};
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, reason, 512, nullptr);
        std::wstring why = reason;
        while (!why.empty() && (why.back() == L'\n' || why.back() == L'\r'))
            why.pop_back();
        IniFileErrors::Add(problems_, IniFileNotFound, L"", outputPath_, why.c_str());
        return;
    }
    auto writeUtf16 = [file](const std::wstring& text) {
        const std::string bytes = win32::ToUtf16LeBytes(text);
        DWORD written = 0;
        return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    };
    // The mark goes first, as the bytes FF FE of UTF-16 little-endian text; the header comment
    // follows only if this write succeeds.
    if (!writeUtf16(std::wstring(1, wchar_t(0xFEFF)))) {
        IniFileErrors::Add(problems_, IniWriteError, L"", outputPath_);
    } else {
        std::wstring skeleton;
        KovoToolbox::IniFile::WriteHeaderComment(skeleton);
        if (!writeUtf16(skeleton))
            IniFileErrors::Add(problems_, IniWriteError, L"", outputPath_);
    }
    // The file was opened without sharing, so it is closed before WriteValue and ClearSection work
    // on it by path.
    CloseHandle(file);
}

void CSpecFileProcessor::WriteValue(const wchar_t* section, const wchar_t* key, const wchar_t* value)
{
    WritePrivateProfileStringW(section, key, value, outputPath_);
}

// An empty list replaces the lines the section had, so values written afterwards do not mix with
// old ones.
void CSpecFileProcessor::ClearSection(const wchar_t* section)
{
    WritePrivateProfileSectionW(section, L"\0", outputPath_);
}

// The list is not cleared, so another call throws the same problems again.
void CSpecFileProcessor::ThrowErrors() const
{
    if (!problems_.empty())
        throw SpecFileErrors(__FILE__, __LINE__, problems_);
}
