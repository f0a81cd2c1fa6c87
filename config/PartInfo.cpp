// Reading a part section and opening its package: database, session, language transform and the merged
// session's properties.
#include "config/PartInfo.h"

#include "app/CabDecompressor.h"
#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/Path.h"
#include "app/PathUtilities.h"
#include "config/ConfigLog.h"
#include "config/DistributionBase.h"
#include "config/DistributionInfo.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/win32/case_compare.h"
#include "toolbox/PylonString.h"
#include "toolbox/StrictPath.h"
#include "toolbox/WindowsVersion.h"

#include <cwchar>

namespace {

// Ignores case; comparing lengths first settles most mismatches without a text comparison.
bool PartKeyIs(const std::wstring& key, const wchar_t* name)
{
    return key.size() == std::wcslen(name) && _wcsicmp(key.c_str(), name) == 0;
}

// The length test guards the cut: a key shorter than the prefix never matches. A key equal to the
// prefix matches too, so callers must test for the exact key first.
bool PartKeyStarts(const std::wstring& key, const wchar_t* prefix)
{
    const size_t length = std::wcslen(prefix);
    return key.size() >= length && PartKeyIs(key.substr(0, length), prefix);
}

// An absolute path is returned as it is. Otherwise exactly one backslash is put between the parts,
// so "D:\setup" and "b.msi" give "D:\setup\b.msi".
std::wstring JoinToRoot(const std::wstring& root, const std::wstring& path)
{
    if (CPath::IsAbsolute(path.c_str()))
        return path;
    std::wstring joined = root;
    AddTrailingBackslash(joined);
    std::wstring relative = path;
    RemoveLeadingBackslash(relative);
    return joined + relative;
}

void AppendMissing(std::wstring& missing, const std::wstring& path)
{
    if (!missing.empty())
        missing += L"\n";
    missing += path;
}

}  // namespace

// Exceptions from the path validation do not leave this function; the caller gets a usable text
// either way and can test it with FileExists.
std::wstring ValidatedPackagePath(const std::wstring& root, const std::wstring& path)
{
    std::wstring relative = path;
    RemoveLeadingBackslash(relative);
    try {
        KovoToolbox::StrictPath package(root.c_str(), 16);
        package.Append(relative.c_str(), 0);
        return package.GetString();
    } catch (...) {
        // A path the validation refuses is reported as missing, as written.
        std::wstring joined = root;
        AddTrailingBackslash(joined);
        return joined + relative;
    }
}

bool IsPackedCabinetPath(const std::wstring& path)
{
    const size_t dot = path.rfind(L'.');
    // The comparison respects case and looks only behind the last dot: "a.cab" is packed, "a.CAB",
    // "a.cab.msi" and a name without a dot are not.
    return dot != std::wstring::npos && path.compare(dot + 1, std::wstring::npos, L"cab") == 0;
}

// Parsing stops at the first character that is not a digit, so "2x" gives 2, and text without a
// leading number gives 0.
int ParseVolumeValue(const std::wstring& value)
{
    return static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
}

CConfigInfo::PartInfo::PartInfo(CConfigInfo* config, const wchar_t* section) : InfoBase(config), section_(section) {}

CConfigInfo::PartInfo::~PartInfo() = default;

// Problems are collected rather than thrown. A section that does not exist is therefore reported
// twice, once for itself and once for the Path it lacks.
void CConfigInfo::PartInfo::Read(IniFileErrors::List& problems)
{
    SectionMap entries;
    if (config_->ReadSection(section_.c_str(), entries, false) == 0)
        IniFileErrors::Add(problems, IniMissingSection, section_.c_str());
    // A missing or empty Volume keeps the default of 1. A value of 0 is reported but still stored,
    // and VerifyOnDisk then skips the part.
    if (auto volume = entries.find(L"Volume"); volume != entries.end() && !volume->second.empty()) {
        volume_ = ParseVolumeValue(volume->second);
        if (volume_ == 0)
            IniFileErrors::Add(problems, IniBadValue, section_.c_str(), L"Volume", volume->second.c_str());
    }
    // Makes the result independent of the order of the keys: under WOW64, Path64 replaces a Path
    // read earlier, and this flag stops a Path read later from replacing Path64.
    bool path64Taken = false;
    const bool wow64 = KovoToolbox::IsWow64();
    for (const auto& [key, value] : entries) {
        if (PartKeyIs(key, L"Path")) {
            if (!path64Taken)
                path_ = value;
        } else if (PartKeyIs(key, L"Path64")) {
            // Elsewhere Path64 is ignored, so a section with only Path64 is reported below as
            // lacking Path.
            if (wow64) {
                path_ = value;
                path64Taken = true;
            }
        } else if (PartKeyIs(key, L"Volume")) {
        } else if (PartKeyIs(key, L"ProductCode")) {
            if (!value.empty())
                productCode_ = value;
        } else if (PartKeyStarts(key, L"ProductCode")) {
            // Reached only after the exact ProductCode has been ruled out, since that key has the
            // same prefix. 11 is the length of "ProductCode"; what follows it is the language
            // suffix.
            languageProductCodes_.Insert(ParseLanguageSuffix(key.c_str() + 11), value);
        } else if (PartKeyIs(key, L"ProductId")) {
            productId_ = value;
        } else if (ReadLanguageKey(L"LangDb", key, value, languageDatabases_) ||
                   ReadLanguageKey(L"LangXfm", key, value, languageTransforms_)) {
        } else if (PartKeyIs(key, L"Properties")) {
            SectionMap properties;
            // The value names another section, whose entries replace any properties held so far.
            config_->ReadSection(value.c_str(), properties, false);
            properties_.clear();
            properties_.insert(properties.begin(), properties.end());
        }
    }
    if (path_.empty())
        IniFileErrors::Add(problems, IniMissingKey, section_.c_str(), L"Path");
}

// 0 when there is no distribution info; the language lookups then run with 0 and fall back to the
// general value if nothing is stored under it.
LANGID CConfigInfo::PartInfo::UILanguage() const
{
    const DistributionInfo* distribution = config_->GetDistributionInfo();
    return distribution ? distribution->GetUILanguage() : 0;
}

// A database for the UI language replaces the general path altogether. The reference points into
// this record, so it must not be kept across another Read.
const std::wstring& CConfigInfo::PartInfo::GetPathForLanguage() const
{
    const std::wstring* database = languageDatabases_.Find(UILanguage());
    return database ? *database : path_;
}

const std::wstring& CConfigInfo::PartInfo::GetProductCodeForLanguage() const
{
    const std::wstring* code = languageProductCodes_.Find(UILanguage());
    return code ? *code : productCode_;
}

bool CConfigInfo::PartInfo::FindLanguageTransform(LANGID language, std::wstring& transform) const
{
    return LangIdMap<std::wstring>::FindSameLanguage(languageTransforms_, language, transform);
}

std::wstring CConfigInfo::PartInfo::GetFullPath() const
{
    // Once a temporary copy or an unpacked package exists, it takes the place of the source file
    // for all later opening.
    if (!localPath_.empty())
        return localPath_;
    return JoinToRoot(config_->GetDistribution().GetCurrentRootPath(), GetPathForLanguage());
}

// Copies at most once. Without an application object the local path stays empty, and GetFullPath
// goes on giving the source path.
void CConfigInfo::PartInfo::MakeLocalCopy()
{
    if (!localPath_.empty())
        return;
    std::wstring copy;
    if (COrlaInstallerApp* app = GetOrlaApp())
        app->CopyToTempFile(GetFullPath().c_str(), copy);
    localPath_ = copy;
}

// Only volume 1 is looked at; parts on other volumes count as complete. The text is appended to,
// so one string can gather the missing files of several parts.
bool CConfigInfo::PartInfo::VerifyOnDisk(std::wstring& missing) const
{
    if (volume_ != 1)
        return true;
    bool complete = true;
    const std::wstring root = config_->GetRootPath().GetText();
    const std::wstring package = ValidatedPackagePath(root, GetPathForLanguage());
    if (!FileExists(package.c_str())) {
        AppendMissing(missing, package);
        complete = false;
    }
    // Files of all languages are checked, not just those of the current UI language.
    for (const auto* map : {&languageTransforms_, &languageDatabases_})
        for (const auto& [language, file] : *map) {
            const std::wstring path = JoinToRoot(root, file);
            if (!FileExists(path.c_str())) {
                AppendMissing(missing, path);
                complete = false;
            }
        }
    return complete;
}

void CConfigInfo::PartInfo::ApplyLanguageTransform(MsiDatabase& database)
{
    const std::wstring* transform = languageTransforms_.Find(UILanguage());
    if (!transform)
        return;
    std::wstring path = *transform;
    // Done before JoinToRoot tests for an absolute path, so that a transform written with a
    // leading backslash is still looked up below the root.
    RemoveLeadingBackslash(path);
    database.ApplyTransform(JoinToRoot(config_->GetRootPath().GetText(), path).c_str(), 0x3A);
}

// Opens the database on first use and returns the same handle afterwards.
MsiSmartPtr<MsiDatabase> CConfigInfo::PartInfo::GetDatabase()
{
    if (database_)
        return database_;
    const std::wstring full = GetFullPath();
    try {
        if (session_) {
            // GetSession has already applied the language transform to the session's database, so
            // it is not applied again here; a database opened directly below still needs it.
            database_ = session_->GetActiveDatabase();
        } else {
            database_ = MsiDatabase::Open(full.c_str(), MSIDBOPEN_READONLY);
            ApplyLanguageTransform(*database_);
        }
    } catch (const MsiInstallerError& error) {
        throw InstallSessionOpenError(__FILE__, __LINE__, error, full.c_str(), L"Failed to open database handle for %2.\r\n%1");
    }
    return database_;
}

bool CConfigInfo::PartInfo::ExtractPackedPackage(const std::wstring& cabinet)
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    // The time stamp can be null, and a null pointer must not be streamed.
    ConfigLog(16) << L"Decompressing " << cabinet << (stamp ? stamp : L"") << std::flush;
    COrlaInstallerApp* app = GetOrlaApp();
    if (!app)
        return false;
    std::wstring folder;
    app->CreateTempDirectory(folder);
    if (!DecompressCabinet(cabinet.c_str(), folder.c_str()))
        return false;
    AddTrailingBackslash(folder);
    // Set only after the cabinet has been unpacked, so a failure leaves the path as it was. The
    // cabinet has to contain a file of exactly this name, as the session is opened from it.
    localPath_ = folder + L"merged.bin";
    app->AddTempFile(localPath_.c_str());
    return true;
}

// Opens the package on first use, unpacking it if it is a cabinet, and passes its properties to
// the distribution. Later calls return the same session without passing them again.
MsiSmartPtr<MsiSession> CConfigInfo::PartInfo::GetSession()
{
    if (session_)
        return session_;
    std::wstring full = GetFullPath();
    if (IsPackedCabinetPath(full)) {
        if (!ExtractPackedPackage(full))
            throw OperationAborted(__FILE__, __LINE__, L"Decompressing a cab file failed", L"Initialization aborted.");
        full = localPath_;
    }
    MsiSmartPtr<MsiDatabase> database;
    try {
        session_ = MsiSession::OpenPackage(full.c_str());
        database = session_->GetActiveDatabase();
        // The transform comes before the query, so the properties passed on are those of the UI
        // language.
        ApplyLanguageTransform(*database);
        MsiSmartPtr<MsiView> view = database->ExecuteQuery(L"SELECT `Property`, `Value` FROM `Property`");
        for (MsiSmartPtr<MsiRecord> row = view->Fetch(); row; row = view->Fetch())
            config_->GetDistribution().SetProperty(row->GetString(1).GetString(), row->GetString(2).GetString());
    } catch (const MsiInstallerError& error) {
        std::wstring described = full;
        // database is still null when opening the package itself failed; the message then names
        // the file instead of the database's own description.
        if (database) {
            PylonString<wchar_t*> text;
            database->Describe(text);
            described = text.GetString();
        }
        // Drops the partly prepared session, which the next call would otherwise return as if it
        // were complete.
        session_.Reset();
        throw InstallSessionOpenError(__FILE__, __LINE__, error, described.c_str(),
                                      L"Failed to open install session for %2.\r\n%1");
    }
    return session_;
}

// The next GetSession opens the package again and passes its properties on again. The local path
// is kept, so a cabinet is not unpacked a second time.
void CConfigInfo::PartInfo::CloseSession()
{
    session_.Reset();
}
