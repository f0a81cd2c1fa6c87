// Parsing of setup's command line: the switch table, the values of pending switches and the end checks.
#include "app/OrlaCmdLine.h"

#include "app/PropertyLookup.h"
#include "platform/win32/case_compare.h"

#include <algorithm>
#include <cwctype>
#include <stdexcept>

namespace {

// Turns setup's command line into settings, one token at a time. ParseParam sends a switch to
// ParseFlag, which changes a setting or notes in pending_ which value it awaits; a plain token
// goes to ParseValue, which stores it where pending_ says. An error does not stop the parsing:
// error_ is set, Reject keeps the first offending text, and the last token starts CheckEnd for the
// rules that span several switches. The settings are complete only after the token with bLast.
bool SameText(const std::wstring& a, const wchar_t* b) { return win32::EqualsNoCase(a, b); }

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix)
{
    // The length is compared first, so a text shorter than the prefix is a plain mismatch.
    const std::wstring_view start(prefix);
    return text.size() >= start.size() && win32::EqualsNoCase(std::wstring_view(text).substr(0, start.size()), start);
}

// The character at `index`, or 0 past the end.
wchar_t At(const std::wstring& text, size_t index) { return index < text.size() ? text[index] : L'\0'; }

// Leading decimal digits; reading stops at the first other character. A huge number stays above 32 bits.
unsigned long LeadingDecimal(const std::wstring& text, size_t from, bool* any = nullptr)
{
    unsigned long value = 0;
    size_t i = from;
    // The cap is applied at every digit, so the product stays small however many digits follow.
    // Once 4294967296 is reached it stays there, and callers that compare with 0x7FFFFFFF see the
    // number as too large.
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        value = std::min(value * 10 + static_cast<unsigned long>(text[i] - L'0'), 0x100000000ul);
    if (any)
        *any = i > from;
    return value;
}

std::wstring TrimLeadingSpace(const std::wstring& text, size_t from = 0)
{
    // A start equal to the length is allowed and gives an empty result, as happens after a comma
    // that ends a property list.
    while (from < text.size() && std::iswspace(static_cast<wint_t>(text[from])))
        ++from;
    return text.substr(from);
}

// "yes" 1, "no" 0, anything else -1.
int YesNo(const std::wstring& value)
{
    if (SameText(value, L"yes"))
        return 1;
    if (SameText(value, L"no"))
        return 0;
    return -1;
}

}  // namespace

bool NoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const
{
    // Names that differ only in case compare as equal, so a map with this order holds them as one
    // key.
    return win32::CompareNoCase(a, b) < 0;
}

void COrlaCmdLine::ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL bLast)
{
    const std::wstring token = pszParam ? pszParam : L"";
    // A switch arrives without its prefix and is written back with a slash, and a blank follows
    // each token.
    commandLineText_ += bFlag ? L"/" + token + L" " : token + L" ";
    // The state before the token is kept so that an error can be pinned to the token that raised
    // it, and so that a newly awaited value can be told from one still open.
    const bool wrongBefore = error_;
    const PendingValue awaited = pending_;
    if (bFlag) {
        ParseFlag(token);
        // The switch is remembered only when it starts a new wait, because a later bad value is
        // reported together with it, as in "/level 0".
        if (pending_ != kNone && pending_ != awaited)
            pendingSwitch_ = L"/" + token;
    } else {
        ParseValue(token);
    }
    // Only the step from no error to error names this token. A plain token can fail only as the
    // value of a switch, so pendingSwitch_ is set by then.
    if (error_ && !wrongBefore)
        Reject(bFlag ? L"/" + token : pendingSwitch_ + L" " + token);
    if (bLast)
        CheckEnd();
}

void COrlaCmdLine::Reject(const std::wstring& parameter)
{
    error_ = true;
    // Later errors leave the first text in place, since that is the one shown to the user.
    if (rejected_.empty())
        rejected_ = parameter;
}

void COrlaCmdLine::ParseFlag(const std::wstring& t)
{
    // The order of the tests matters: whole names that begin with l must come before the general l
    // test, which takes whatever else starts with that letter. Many switches without a value leave
    // pending_ alone, so in "/cache /qb x" the x is still the cache file.
    const wchar_t first = At(t, 0), second = At(t, 1);
    if (SameText(t, L"reinstall")) {
        reinstall_ = true;
    } else if (first == L'q') {
        quietSwitch_ = L"/" + t;
        // The second character decides the mode: /q and /qn give 0, /qb 1, /qb- 2 and /qf 32,
        // while /quiet fails on its u. A later mode switch replaces the mode of an earlier one.
        if (second == 0 || second == L'n')
            uiMode_ = 0;
        else if (second == L'b')
            uiMode_ = At(t, 2) == L'-' ? 2 : 1;
        else if (second == L'f')
            uiMode_ = 32;
        else
            error_ = true;
    } else if (first == L'r' && (second == 0 || second == L':')) {
        // Both /r and /r:n give 1, which suppresses the restart, and /r:f gives 2, which forces
        // it.
        if (second == 0 || At(t, 2) == L'n')
            restart_ = 1;
        else if (At(t, 2) == L'f')
            restart_ = 2;
        else
            error_ = true;
    } else if ((first == L'k' || first == L'K') && (second == 0 || second == L':')) {
        if (second == 0 || At(t, 2) == L'n' || At(t, 2) == L'N')
            noLinking_ = true;
    } else if (StartsWithNoCase(t, L"cache") && (At(t, 5) == 0 || At(t, 5) == L':')) {
        cacheSwitch_ = L"/" + t;
        if (At(t, 5) == 0 || SameText(t.substr(6), L"fx")) {
            cacheCustomExecutes_ = cacheFeatureInfo_ = true;
        } else if (At(t, 6) == L'f' || At(t, 6) == L'F') {
            cacheFeatureInfo_ = true;
        } else if (At(t, 6) == L'x' || At(t, 6) == L'X') {
            cacheCustomExecutes_ = true;
        } else {
            error_ = true;
        }
        // The file is awaited even after a bad option, so that the next token is not mistaken for
        // the spec file.
        pending_ = kCacheFile;
    } else if (SameText(t, L"lang")) {
        pending_ = kUiLanguage;
    } else if (SameText(t, L"eulaLang")) {
        pending_ = kEulaLanguage;
    } else if (SameText(t, L"linked")) {
        uiMode_ = 8;
        // Clearing the wait drops a value that an earlier switch still expected; the next plain
        // token then counts as the spec file.
        pending_ = kNone;
    } else if (SameText(t, L"linkedcustom")) {
        uiMode_ = 16;
        pending_ = kNone;
    } else if (SameText(t, L"masterhWnd")) {
        pending_ = kMasterWindow;
    } else if (SameText(t, L"level")) {
        pending_ = kInstallLevel;
    } else if (first == L'l') {
        logRequested_ = true;
        logSwitch_ = L"/" + t;
        if (SameText(t, L"log")) {
            // The plain /log stands for full MSI logging plus the cost log. Other forms, such as
            // /l*v, keep their own letters as the modes, with the leading l included.
            msiLogModes_ = L"l*v";
            costLog_ = true;
        } else {
            msiLogModes_ = t;
            // The search starts at 1 to pass over the l itself, so a bare /l is accepted with no
            // mode letters.
            if (t.find_first_not_of(L"iIwWeEaArRuUcCmMoOpPvV*+!", 1) != std::wstring::npos)
                error_ = true;
        }
        pending_ = kLogFile;
    } else if (SameText(t, L"qvpathsValidateDirTable")) {
        validatePaths_ = true;
    } else if (first == L'?' || first == L'h' || first == L'H') {
        help_ = true;
        pending_ = kNone;
    } else if (SameText(t, L"costlog")) {
        costLog_ = true;
        pending_ = kNone;
    } else if (SameText(t, L"tree")) {
        tree_ = true;
        pending_ = kNone;
    } else if (SameText(t, L"delexe")) {
        deleteProgram_ = true;
    } else if (SameText(t, L"ini")) {
        pending_ = kIniFile;
    } else if (SameText(t, L"root")) {
        pending_ = kRootFolder;
    } else if (SameText(t, L"gdb")) {
        gdb_ = true;
    } else if (StartsWithNoCase(t, L"VolumePath") && At(t, 10) >= L'0' && At(t, 10) <= L'9') {
        // The digits start at index 10, right after the prefix: VolumePath2 gives volume 2. Volume
        // 0 or one above 2147483647 is an error, yet the path is still awaited so that it does not
        // become the spec file.
        const unsigned long volume = LeadingDecimal(t, 10);
        if (volume == 0 || volume > 0x7FFFFFFF)
            error_ = true;
        pendingVolume_ = static_cast<int>(volume > 0x7FFFFFFF ? 0 : volume);
        pending_ = kVolumePath;
    } else if (SameText(t, L"prop")) {
        pending_ = kProperties;
    } else if (SameText(t, L"acceptlicenses")) {
        pending_ = kAcceptLicenses;
    } else if (SameText(t, L"generatespecfile")) {
        generateSpecFile_ = true;
        pending_ = kOutputSpecFile;
    } else if (SameText(t, L"confirmCriticalWarnings")) {
        confirmCriticalWarnings_ = true;
    } else if (SameText(t, L"disableNotificationCheck")) {
        disableNotificationCheck_ = true;
    } else if (StartsWithNoCase(t, L"cost:")) {
        if (SameText(t.substr(5), L"msi"))
            installerCosting_ = true;
        else if (SameText(t.substr(5), L"kovo"))
            engineCosting_ = true;
        else
            error_ = true;
    } else if (SameText(t, L"disableEULAs")) {
        pending_ = kDisabledEulas;
    } else if (SameText(t, L"diskPromptDir")) {
        pending_ = kDiskPromptDir;
    } else if (SameText(t, L"regdist")) {
        // The first bit is set by the switch itself. The value then adds the second bit for d,
        // giving 3, or leaves 1 for y.
        registerDistribution_ |= 1;
        pending_ = kRegisterDistribution;
    } else if (StartsWithNoCase(t, L"installCache:")) {
        // The prefix has 13 characters, so "installCache:once" leaves "once" and gives mode 3.
        const std::wstring mode = t.substr(13);
        if (SameText(mode, L"enable"))
            installCacheMode_ = 1;
        else if (SameText(mode, L"disable"))
            installCacheMode_ = 2;
        else if (SameText(mode, L"once"))
            installCacheMode_ = 3;
        else
            error_ = true;
    } else if (SameText(t, L"cacheProductInstallers")) {
        pending_ = kCacheProductInstallers;
    } else {
        error_ = true;
    }
}

void COrlaCmdLine::ParseValue(const std::wstring& value)
{
    const PendingValue pending = pending_;
    // The wait ends before the value is looked at, so each switch takes one value and the next
    // plain token is a spec file again.
    pending_ = kNone;
    switch (pending) {
    case kNone: specFile_ = value; break;
    case kLogFile: logFile_ = value; break;
    case kUiLanguage: ParseLanguage(value.c_str(), uiLanguage_); break;
    case kEulaLanguage: ParseLanguage(value.c_str(), eulaLanguage_); break;
    case kInstallLevel: {
        // Digits are read up to the first other character, so "100x" gives 100. A text without
        // leading digits gives 0 and is refused like a real 0.
        const unsigned long level = LeadingDecimal(value, 0);
        if (level == 0 || level > 0x7FFFFFFF)
            error_ = true;
        else
            installLevel_ = static_cast<int>(level);
        break;
    }
    case kMasterWindow: {
        uintptr_t handle = 0;
        size_t digits = 0;
        // The window handle is read as hexadecimal without a prefix: "1F" gives 1, then 1 * 16 +
        // 15 = 31. Sixteen digits are the most a 64-bit handle can hold, and whatever follows them
        // is ignored.
        for (; digits < value.size() && digits < 16 && std::iswxdigit(static_cast<wint_t>(value[digits])); ++digits) {
            const wchar_t c = value[digits];
            // Setting bit 0x20 turns a capital letter into a small one, so one subtraction serves
            // both cases.
            handle = handle * 16 + static_cast<uintptr_t>(c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10);
        }
        if (digits == 0)
            error_ = true;
        else
            masterWindow_ = reinterpret_cast<HWND>(handle);
        break;
    }
    case kIniFile: iniFile_ = value; break;
    case kRootFolder: rootFolder_ = value; break;
    case kCacheFile: cacheFile_ = value; break;
    case kOutputSpecFile: outputSpecFile_ = value; break;
    case kDiskPromptDir: diskPromptDir_ = value; break;
    // A volume that already has a path keeps it, because emplace does not replace an existing key.
    case kVolumePath: volumePaths_.emplace(pendingVolume_, value); break;
    case kProperties: ParseProperties(value.c_str()); break;
    case kAcceptLicenses:
    case kCacheProductInstallers: {
        const int answer = YesNo(value);
        // A refused answer leaves the setting at its earlier value, which is -1 when none was
        // given.
        if (answer < 0)
            error_ = true;
        else
            (pending == kAcceptLicenses ? acceptLicenses_ : cacheProductInstallers_) = answer;
        break;
    }
    case kDisabledEulas: {
        size_t start = 0;
        // Entries are split at semicolons and each at its first colon: "a:b;c" stores b under a
        // and then c as a value without a name of its own. The bound includes the length, so a
        // text that ends in a semicolon yields one more, empty entry. The first entry of a name
        // wins, whatever the case of later ones.
        while (start <= value.size()) {
            const size_t end = std::min(value.find(L';', start), value.size());
            const std::wstring entry = value.substr(start, end - start);
            const size_t colon = entry.find(L':');
            if (colon == std::wstring::npos)
                disabledEulas_.emplace(L"", entry);
            else
                disabledEulas_.emplace(entry.substr(0, colon), entry.substr(colon + 1));
            start = end + 1;
        }
        break;
    }
    case kRegisterDistribution:
        if (SameText(value, L"d"))
            registerDistribution_ |= 2;
        else if (!SameText(value, L"y"))
            error_ = true;
        break;
    }
}

void COrlaCmdLine::CheckEnd()
{
    // These rules wait for the end because a file or an answer may come after the switch that
    // needs it. Each names the switch as it was typed. With a log file missing, the license rule
    // is not tested.
    if (logRequested_ && logFile_.empty())
        Reject(logSwitch_);
    else if ((uiMode_ == 0 || uiMode_ == 1 || uiMode_ == 32) && acceptLicenses_ == -1)
        Reject(quietSwitch_);
    // This is tested apart from the rules above, but Reject keeps only the first text when both
    // fail.
    if ((cacheCustomExecutes_ || cacheFeatureInfo_) && cacheFile_.empty())
        Reject(cacheSwitch_);
    if (generateSpecFile_) {
        if (outputSpecFile_.empty())
            Reject(L"/generatespecfile");
        else if (!specFile_.empty())
            Reject(L"/generatespecfile " + outputSpecFile_ + L" " + specFile_);
        // The mode is forced to 4 after the license rule was tested, so /q together with
        // /generatespecfile still requires /acceptlicenses.
        uiMode_ = 4;
    }
}

void COrlaCmdLine::ParseLanguage(const wchar_t* text, LANGID& language)
{
    static const struct {
        const wchar_t* code;
        const wchar_t* name;
        // Some entries are bare primary languages, such as 7 for German. Others add a sublanguage
        // times 1024: 2052 is 2 * 1024 + 4.
        LANGID language;
    } languages[] = {
        {L"jpn", L"Japanese", 17},   {L"kor", L"Korean", 18},      {L"chs", L"ChineseSimplified", 2052},
        {L"fra", L"French", 12},     {L"deu", L"German", 7},       {L"eng", L"English", 9},
        {L"ara", L"Arabic", 1025},   {L"nld", L"Dutch", 19},       {L"dan", L"Danish", 1030},
        {L"sve", L"Swedish", 1053},  {L"nor", L"Norwegian", 1044}, {L"esn", L"Spanish", 3082},
        {L"rus", L"Russian", 1049},  {L"brazil", L"Portuguese", 1046}, {L"italy", L"Italian", 1040},
    };
    const std::wstring value = text ? text : L"";
    for (const auto& entry : languages) {
        if (SameText(value, entry.code) || SameText(value, entry.name)) {
            language = entry.language;
            return;
        }
    }
    // The table is tried first; then a text that starts with a digit is taken as a language
    // number, so "1031" gives 1031. On an error the caller's language is left as it was.
    if (!value.empty() && value[0] >= L'0' && value[0] <= L'9')
        language = static_cast<LANGID>(LeadingDecimal(value, 0));
    else
        error_ = true;
}

void COrlaCmdLine::ParseProperties(const wchar_t* text)
{
    std::wstring rest = TrimLeadingSpace(text ? text : L"");
    try {
        while (!rest.empty()) {
            // Refusing a leading comma also guarantees that the first comma found below has a
            // character before it to look at. The error ends the parsing, but properties already
            // stored remain.
            if (rest[0] == L',')
                throw std::invalid_argument("a comma starts the property list");
            size_t comma = rest.find(L',');
            // For "A=1\,2, B=3" the comma after the backslash is passed over and the next one ends
            // the entry. This stores A as "1,2" and B as "3".
            while (comma != std::wstring::npos && rest[comma - 1] == L'\\')
                comma = rest.find(L',', comma + 1);
            const std::wstring entry = rest.substr(0, comma);
            const size_t equals = entry.find(L'=');
            if (equals == std::wstring::npos || equals == 0) {
                // An entry without a name or an equals sign marks the line as wrong, but the
                // entries after it are still read.
                error_ = true;
            } else {
                std::wstring value = entry.substr(equals + 1);
                // Only the backslash is removed, and the search goes on behind the comma that has
                // moved into its place.
                if (value.find(L',') != std::wstring::npos)
                    for (size_t at = value.find(L"\\,"); at != std::wstring::npos; at = value.find(L"\\,", at + 1))
                        value.erase(at, 1);
                // The first value of a name is kept, and names that differ in case are separate
                // properties here.
                properties_.emplace(entry.substr(0, equals), value);
            }
            // A comma at the very end leaves nothing to read and is accepted.
            rest = comma == std::wstring::npos ? std::wstring() : TrimLeadingSpace(rest, comma + 1);
        }
    } catch (const std::invalid_argument&) {
        error_ = true;
    }
}

bool COrlaCmdLine::GetVolumePath(int volume, std::wstring& path) const
{
    const auto found = volumePaths_.find(volume);
    // When the volume is unknown, the caller's path stays untouched, unlike GetDisabledEulaEntry,
    // which empties its result first.
    if (found == volumePaths_.end())
        return false;
    path = found->second;
    return true;
}

bool COrlaCmdLine::GetDisabledEulaEntry(const wchar_t* name, std::wstring& value) const
{
    value.clear();
    const auto found = disabledEulas_.find(name ? name : L"");
    if (found == disabledEulas_.end())
        return false;
    value = found->second;
    return true;
}

bool COrlaCmdLine::IsSuiteLinkedDistribution()
{
    // The member starts at -1 for not yet asked and then stays 0 or 1. A first call before the
    // command line is parsed would therefore fix the answer without its properties.
    if (suiteLinked_ < 0) {
        std::wstring value;
        suiteLinked_ = GetPropertyValue(L"QVKOVOSUITELINKEDDIST", value) && !value.empty() ? 1 : 0;
    }
    return suiteLinked_ == 1;
}

const wchar_t* COrlaCmdLine::UsageOptions()
{
    // The text starts with a blank because it is joined to the program's name, and the switches it
    // describes must be kept in step with ParseFlag by hand.
    return L" [Specfile] [/q[b|f]] [/acceptlicenses yes/no] [/r[:n|:f]] [/k:n] [/cache[:[f][x]] <cacheFile>] "
           L"[/cacheProductInstallers yes/no] [/log <logfile>] [/generatespecfile <specfile>] [/h] [/?]\n"
           L"\n"
           L"/?, /h - Display this help\n"
           L"/q - Run silently.  For a basic installation mode, use /qb. For a basic full mode, which shows full UIs "
           L"after the installation is complete, use /qf. When /q option is used, /AcceptLicenses must also be "
           L"supplied. \n"
           L"/AcceptLicenses - \"yes\" if you agree with the license agreements, \"no\" if you reject them. License "
           L"files can be found on the CD. This command line argument is valid only when /q option is used, otherwise "
           L"it is ignored. \n"
           L"/log - Generate log file.  Equivalent to using MSI /l*v and /costlog\n"
           L"/r, /r:n - Suppress final reboot\n"
           L"/r:f - Force final reboot to occur\n"
           L"/k:n    Disable distribution linking\n"
           L"/cache:fx    Skip extra feature info (:f) and/or custom executes (:x) and cache to a file instead.\n"
           L"/cacheProductInstallers - Change the default installer caching behavior:\n"
           L"    yes - Cache all products installed during this install session\n"
           L"    no - Do not cache any products installed during this install session\n"
           L"/disableNotificationCheck  - Disable check for updated product notifications.\n"
           L"/confirmCriticalWarnings  - Allow the installer to continue even if Critical Warnings are found in the "
           L"check for updated notifications. This option does not allow installation to continue if fatal conditions "
           L"are found. This command line argument is valid when used with the /q option.\n"
           L"/generatespecfile - Generates an output spec file based on the user input to the installer dialogs. When "
           L"the installer runs in this mode, no actual installation will be performed. Even if the /q flag is "
           L"present, the installer runs in full UI mode. An input spec file cannot be used in this mode.\n"
           L"\n"
           L"For automated software installation, see the Quorvant documentation on installing software without user "
           L"interaction.";
}
