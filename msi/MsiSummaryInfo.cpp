// Summary information over the installer's summary handles, and the texts of templates and codes.
#include "msi/MsiSummaryInfo.h"

#include "msi/GuidText.h"
#include "msi/InstallerText.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiInstallerError.h"
#include "platform/installer/msi_api.h"

#include <cwchar>
#include <cwctype>

namespace {

// Returned in place of a language id when the template has none at the requested place.
constexpr WORD kNoLanguage = 0xFFFF;

// Keeps empty pieces, so n separators give n + 1 pieces: "a,,b" splits into "a", "" and "b". An
// empty text gives one empty piece, not none, which is why callers that count entries test for
// empty text first.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator)
{
    std::vector<std::wstring> pieces;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
        if (at == std::wstring::npos)
            return pieces;
        start = at + 1;
    }
}

bool SameNoCase(const std::wstring& a, const wchar_t* b)
{
    // Lengths are compared first, so the loop can index both texts by the same range and a mere
    // prefix does not match.
    size_t n = std::wcslen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

WORD ParseLanguage(const std::wstring& text)
{
    // Conversion stops at the first character that is not a digit, so "1033,1031" gives 1033, and
    // a text without digits gives 0. The cast keeps the low 16 bits: 65537 becomes 1.
    return static_cast<WORD>(std::wcstoul(text.c_str(), nullptr, 10));
}

std::wstring BracedUpper(const GUID& guid)
{
    PylonString<wchar_t*> text;
    BracedGuidText(guid, text);
    return text.GetString();
}

// A braced code text read as a GUID.
bool ReadBracedGuid(const std::wstring& braced, GUID& guid)
{
    // Without this test the length size() - 2 would wrap round for texts of zero or one character.
    // The outer two characters are stripped and ParseGuidText judges what is left.
    if (braced.size() < 2)
        return false;
    return ParseGuidText(braced.substr(1, braced.size() - 2).c_str(), guid);
}

// Shared by the three public open functions. Info needs a default constructor and OpenFile; when
// the open raises, the pointer frees the half-made object.
template <class Info>
MsiSmartPtr<Info> OpenByPath(const wchar_t* path, UINT updateCount)
{
    MsiSmartPtr<Info> info(new Info);
    info->OpenFile(path, updateCount);
    return info;
}

} // namespace

// ---- MsiSummaryInfo ----

MsiSummaryInfo::~MsiSummaryInfo()
{
    if (handle_ != 0)
        MsiCloseHandle(handle_);
}

IPylonString& MsiSummaryInfo::Describe(IPylonString& text)
{
    text.Format(L"MSI Summary Information Handle %d", static_cast<int>(handle_));
    return text;
}

// The members are set only after the installer has accepted the open, so a refused one leaves the
// object as it was. updateCount is the largest number of property changes the handle will take; 0
// is for reading only.
void MsiSummaryInfo::OpenFile(const wchar_t* path, UINT updateCount)
{
    MSIHANDLE handle = 0;
    CheckInstallerAnswer(MsiGetSummaryInformationW(0, path, updateCount, &handle));
    SetHandle(handle, updateCount);
    path_ = path;
}

// From here on the object owns the handle: its destructor closes it.
void MsiSummaryInfo::SetHandle(MSIHANDLE handle, UINT updateCount)
{
    handle_ = handle;
    updateCount_ = updateCount;
}

// One installer call fills type, number and time together, and only the member that fits the type
// has meaning. The text of a text property is not fetched here; GetStringProperty does that.
MsiSummaryInfo::Value MsiSummaryInfo::ReadValue(UINT property)
{
    Value value;
    DWORD length = 0;
    wchar_t probe[1] = {};
    // A text property answers more-data to the empty buffer: its number and time are still read.
    UINT answer = MsiSummaryInfoGetPropertyW(handle_, property, &value.type, &value.number, &value.time, probe, &length);
    // More-data is accepted because the one-character probe with length 0 cannot take a text. Any
    // other failure still raises.
    if (answer != ERROR_MORE_DATA)
        CheckInstallerAnswer(answer);
    return value;
}

int MsiSummaryInfo::GetIntProperty(UINT property)
{
    // The type is not checked, so the caller must ask for a property that holds a number. The same
    // goes for times in GetFileTimeProperty.
    return ReadValue(property).number;
}

FILETIME MsiSummaryInfo::GetFileTimeProperty(UINT property)
{
    return ReadValue(property).time;
}

IPylonString& MsiSummaryInfo::GetStringProperty(UINT property, IPylonString& out)
{
    CheckInstallerAnswer(ReadInstallerText(out, [this, property](wchar_t* buffer, DWORD* size) {
        // The installer function reports type, number and time along with the text. These locals
        // only receive them, and the buffer and size come from ReadInstallerText.
        UINT type = 0;
        INT value = 0;
        FILETIME time{};
        return MsiSummaryInfoGetPropertyW(handle_, property, &type, &value, &time, buffer, size);
    }));
    return out;
}

MfcPylonString MsiSummaryInfo::GetStringProperty(UINT property)
{
    MfcPylonString text;
    GetStringProperty(property, text);
    return text;
}

// Copies the text into a std::wstring, the form in which the template and code parsers below
// search and cut it.
std::wstring MsiSummaryInfo::ReadText(UINT property)
{
    PylonString<wchar_t*> text;
    GetStringProperty(property, text);
    return text.GetString();
}

void MsiSummaryInfo::SetStringProperty(UINT property, const wchar_t* value)
{
    // A null value is written as empty text, so passing null blanks the property.
    CheckInstallerAnswer(MsiSummaryInfoSetPropertyW(handle_, property, VT_LPSTR, 0, nullptr, value != nullptr ? value : L""));
}

void MsiSummaryInfo::SetInt16Property(UINT property, int value)
{
    // The variant type is part of what is stored, and the installer checks it against the
    // property. That is why 16-bit and 32-bit numbers have separate setters.
    CheckInstallerAnswer(MsiSummaryInfoSetPropertyW(handle_, property, VT_I2, value, nullptr, nullptr));
}

void MsiSummaryInfo::SetInt32Property(UINT property, int value)
{
    CheckInstallerAnswer(MsiSummaryInfoSetPropertyW(handle_, property, VT_I4, value, nullptr, nullptr));
}

void MsiSummaryInfo::SetFileTimeProperty(UINT property, const FILETIME& value)
{
    // The installer function takes a pointer to a non-const time, so it is given a local copy and
    // the caller's value stays const.
    FILETIME copy = value;
    CheckInstallerAnswer(MsiSummaryInfoSetPropertyW(handle_, property, VT_FILETIME, 0, &copy, nullptr));
}

void MsiSummaryInfo::Persist()
{
    // The setters change only the values held by the handle; this writes them to the summary
    // stream. Call it once, after the last setter, as the handle takes no further changes
    // afterwards.
    CheckInstallerAnswer(MsiSummaryInfoPersist(handle_));
}

// Copies property by property in the stored type. This object must already be open with an update
// count that covers the writes, up to 18 here: ids 1 to 19 without the thumbnail. The caller still
// has to call Persist.
void MsiSummaryInfo::CopyFrom(const wchar_t* path)
{
    MsiSmartPtr<MsiSummaryInfo> source(new MsiSummaryInfo);
    // The source is only read, so it is opened with update count 0. Its handle is closed when the
    // local pointer goes, also when a setter raises midway.
    source->OpenFile(path, 0);
    // Ids are visited in rising order, so the code page is written before any of the texts.
    for (UINT property = PID_CODEPAGE; property <= PID_SECURITY; ++property) {
        if (property == PID_THUMBNAIL)
            continue;
        const Value value = source->ReadValue(property);
        // What the source does not have is not invented here.
        switch (value.type) {
        // The target's own value, if it has one, stays in place for a property the source lacks.
        case VT_EMPTY:
            break;
        case VT_I2:
            SetInt16Property(property, value.number);
            break;
        case VT_I4:
            SetInt32Property(property, value.number);
            break;
        case VT_FILETIME:
            SetFileTimeProperty(property, value.time);
            break;
        default:
            // ReadValue brought no text, so it is fetched from the source in a second call. The
            // temporary string lives until the setter returns, which keeps the pointer valid.
            SetStringProperty(property, source->GetStringProperty(property).GetString());
            break;
        }
    }
}

int MsiSummaryInfo::GetCodepage() { return GetIntProperty(PID_CODEPAGE); }
// The code page is a 16-bit property: the installer refuses it in any other type.
void MsiSummaryInfo::SetCodepage(int codepage) { SetInt16Property(PID_CODEPAGE, codepage); }
MfcPylonString MsiSummaryInfo::GetTitle() { return GetStringProperty(PID_TITLE); }
void MsiSummaryInfo::SetTitle(const wchar_t* text) { SetStringProperty(PID_TITLE, text); }
MfcPylonString MsiSummaryInfo::GetSubject() { return GetStringProperty(PID_SUBJECT); }
void MsiSummaryInfo::SetSubject(const wchar_t* text) { SetStringProperty(PID_SUBJECT, text); }
MfcPylonString MsiSummaryInfo::GetAuthor() { return GetStringProperty(PID_AUTHOR); }
void MsiSummaryInfo::SetAuthor(const wchar_t* text) { SetStringProperty(PID_AUTHOR, text); }
MfcPylonString MsiSummaryInfo::GetKeywords() { return GetStringProperty(PID_KEYWORDS); }
void MsiSummaryInfo::SetKeywords(const wchar_t* text) { SetStringProperty(PID_KEYWORDS, text); }
MfcPylonString MsiSummaryInfo::GetComments() { return GetStringProperty(PID_COMMENTS); }
void MsiSummaryInfo::SetComments(const wchar_t* text) { SetStringProperty(PID_COMMENTS, text); }
MfcPylonString MsiSummaryInfo::GetAppName() { return GetStringProperty(PID_APPNAME); }
void MsiSummaryInfo::SetAppName(const wchar_t* text) { SetStringProperty(PID_APPNAME, text); }
// Writes an empty text instead of removing the property; the list readers below treat that as no
// entries.
void MsiSummaryInfo::ClearTemplate() { SetStringProperty(PID_TEMPLATE, L""); }
// Gives the revision number unparsed. The derived classes read it as a package code, as a
// transform's codes and versions, or as a run of patch codes.
MfcPylonString MsiSummaryInfo::GetCodesText() { return GetStringProperty(PID_REVNUMBER); }

FILETIME MsiSummaryInfo::GetLastSaveTime()
{
    FILETIME saved = GetFileTimeProperty(PID_LASTSAVE_DTM);
    // Both halves zero means no save time was recorded, and the creation time is returned in its
    // place.
    if (saved.dwLowDateTime == 0 && saved.dwHighDateTime == 0)
        return GetFileTimeProperty(PID_CREATE_DTM);
    return saved;
}

int MsiSummaryInfo::GetPageCount() { return GetIntProperty(PID_PAGECOUNT); }
void MsiSummaryInfo::SetPageCount(int count) { SetInt32Property(PID_PAGECOUNT, count); }
// The word count holds bit flags, not a count. The file name and compression methods below each
// test or change one flag in it, so writing a whole value here replaces them together.
int MsiSummaryInfo::GetWordCount() { return GetIntProperty(PID_WORDCOUNT); }
void MsiSummaryInfo::SetWordCount(int count) { SetInt32Property(PID_WORDCOUNT, count); }

// Reads the property, clears, then sets, so a bit named in both masks ends up set. With value 6,
// set 1 and clear 4 the result is 3. Other bits survive, and the property is written even when
// nothing changed.
void MsiSummaryInfo::ChangeBits(UINT property, int set, int clear)
{
    int value = GetIntProperty(property);
    SetInt32Property(property, (value & ~clear) | set);
}

bool MsiSummaryInfo::IsShortFileNames() { return (GetWordCount() & kShortNames) != 0; }
// Long names are simply the absence of the short-name flag, so exactly one of the two answers is
// true for a given word count. Compressed and uncompressed are paired in the same way.
bool MsiSummaryInfo::IsLongFileNames() { return !IsShortFileNames(); }
void MsiSummaryInfo::SetShortFileNames() { ChangeBits(PID_WORDCOUNT, kShortNames, 0); }
void MsiSummaryInfo::SetLongFileNames() { ChangeBits(PID_WORDCOUNT, 0, kShortNames); }
bool MsiSummaryInfo::IsCompressed() { return (GetWordCount() & kCompressed) != 0; }
bool MsiSummaryInfo::IsUncompressed() { return !IsCompressed(); }
void MsiSummaryInfo::SetCompressed() { ChangeBits(PID_WORDCOUNT, kCompressed, 0); }
void MsiSummaryInfo::SetUncompressed() { ChangeBits(PID_WORDCOUNT, 0, kCompressed); }

// The character count packs two 16-bit sets: validation flags in the high half, error conditions
// in the low half. The shift is done unsigned so that a set top bit does not spread: 0x80000001
// gives 0x8000.
int MsiSummaryInfo::GetValidationFlags() { return static_cast<int>(static_cast<UINT>(GetIntProperty(PID_CHARCOUNT)) >> 16); }
// True only when all the given bits are set; asking for 0 is therefore true.
bool MsiSummaryInfo::HasValidationFlags(int flags) { return (GetValidationFlags() & flags) == flags; }
// Adds flags to those already there instead of replacing them. The argument is masked to 16 bits
// and moved up, so 0x0003 sets 0x00030000 and the error conditions are not touched.
void MsiSummaryInfo::SetValidationFlags(int flags) { ChangeBits(PID_CHARCOUNT, static_cast<int>(static_cast<UINT>(flags & 0xFFFF) << 16), 0); }
void MsiSummaryInfo::ClearValidationFlags(int flags) { ChangeBits(PID_CHARCOUNT, 0, static_cast<int>(static_cast<UINT>(flags & 0xFFFF) << 16)); }
int MsiSummaryInfo::GetErrorConditions() { return GetIntProperty(PID_CHARCOUNT) & 0xFFFF; }
bool MsiSummaryInfo::HasErrorConditions(int conditions) { return (GetErrorConditions() & conditions) == conditions; }
// The mask keeps bits above the low half from reaching the validation flags. To replace the
// conditions outright, clear the old ones first.
void MsiSummaryInfo::SetErrorConditions(int conditions) { ChangeBits(PID_CHARCOUNT, conditions & 0xFFFF, 0); }
void MsiSummaryInfo::ClearErrorConditions(int conditions) { ChangeBits(PID_CHARCOUNT, 0, conditions & 0xFFFF); }
int MsiSummaryInfo::GetSecurity() { return GetIntProperty(PID_SECURITY); }
void MsiSummaryInfo::SetSecurity(int security) { SetInt32Property(PID_SECURITY, security); }

// Reads the names before the first semicolon, or the whole text when there is none:
// "Intel,x64;1033" gives kIntel and kX64. Unknown names add nothing, and blanks are not trimmed,
// so " x64" is not recognised.
UINT MsiSummaryInfo::ParsePlatforms(const std::wstring& text)
{
    UINT platforms = 0;
    for (const std::wstring& name : Split(text.substr(0, text.find(L';')), L',')) {
        if (SameNoCase(name, L"intel"))
            platforms |= kIntel;
        else if (SameNoCase(name, L"alpha"))
            platforms |= kAlpha;
        else if (SameNoCase(name, L"x64") || SameNoCase(name, L"AMD64"))
            platforms |= kX64;
        else if (SameNoCase(name, L"Intel64"))
            platforms |= kIntel64;
    }
    return platforms;
}

// The table fixes both the spelling and the order of the output, whatever the order in the text
// once parsed. "AMD64" is read as kX64 and so comes back as "x64". No bits give an empty text.
std::wstring MsiSummaryInfo::PlatformNames(UINT platforms)
{
    static const struct { UINT bit; const wchar_t* name; } names[] = {
        {kIntel, L"Intel"}, {kAlpha, L"Alpha"}, {kX64, L"x64"}, {kIntel64, L"Intel64"}};
    std::wstring text;
    for (const auto& entry : names) {
        if ((platforms & entry.bit) == 0)
            continue;
        if (!text.empty())
            text += L",";
        text += entry.name;
    }
    return text;
}

// ---- MsiDatabaseSummaryInfo ----

MsiDatabaseSummaryInfo::MsiDatabaseSummaryInfo() = default;
MsiDatabaseSummaryInfo::~MsiDatabaseSummaryInfo() = default;

IPylonString& MsiDatabaseSummaryInfo::Describe(IPylonString& text)
{
    text.Format(L"MSI Database Summary Information Handle %d opened from ", static_cast<int>(GetHandle()));
    // An object attached to a database has that database describe itself; one opened by path shows
    // the path.
    if (database_.IsValid()) {
        PylonString<wchar_t*> databaseText;
        text.Append(database_->Describe(databaseText));
    } else {
        text.Append(path_);
    }
    return text;
}

void MsiDatabaseSummaryInfo::AttachDatabase(MsiSmartPtr<MsiDatabase> database, MSIHANDLE handle, UINT updateCount)
{
    // The counted pointer keeps the database object alive as long as this one. The handle passes
    // to this object, which will close it.
    database_ = database;
    SetHandle(handle, updateCount);
}

UINT MsiDatabaseSummaryInfo::GetPlatforms()
{
    return ParsePlatforms(ReadText(PID_TEMPLATE));
}

// Reads the ids after the first semicolon of the template, in order: "x64;1033,1031" gives 1033
// and 1031. The template is parsed afresh on each call, so the result reflects earlier changes
// through this handle.
std::vector<WORD> MsiDatabaseSummaryInfo::Languages()
{
    const std::wstring text = ReadText(PID_TEMPLATE);
    std::vector<WORD> languages;
    size_t semicolon = text.find(L';');
    if (semicolon == std::wstring::npos)
        return languages;
    const std::wstring list = text.substr(semicolon + 1);
    // Splitting an empty list would give one empty piece, which would be read as language 0.
    if (list.empty())
        return languages;
    for (const std::wstring& id : Split(list, L','))
        languages.push_back(ParseLanguage(id));
    return languages;
}

void MsiDatabaseSummaryInfo::SetPlatforms(UINT platforms)
{
    std::wstring text = PlatformNames(platforms) + L";";
    // The languages are taken from the old template before it is overwritten. Setting kX64 on
    // "Intel;1033,1031" writes "x64;1033,1031".
    const std::vector<WORD> languages = Languages();
    for (size_t i = 0; i < languages.size(); ++i)
        text += (i > 0 ? L"," : L"") + std::to_wstring(languages[i]);
    SetStringProperty(PID_TEMPLATE, text.c_str());
}

UINT MsiDatabaseSummaryInfo::GetLanguageCount()
{
    return static_cast<UINT>(Languages().size());
}

WORD MsiDatabaseSummaryInfo::GetLanguage(UINT index)
{
    const std::vector<WORD> languages = Languages();
    // The index counts from 0, and one past the end gives kNoLanguage instead of raising.
    return index < languages.size() ? languages[index] : kNoLanguage;
}

bool MsiDatabaseSummaryInfo::HasLanguage(WORD language)
{
    for (WORD listed : Languages())
        if (listed == language)
            return true;
    return false;
}

// Appends to the template text as it stands and returns the new number of languages. It does not
// check whether the id is already listed; HasLanguage answers that.
UINT MsiDatabaseSummaryInfo::AddLanguage(WORD language)
{
    std::wstring text = ReadText(PID_TEMPLATE);
    // The comma is needed only after an existing id. Otherwise the semicolon that ends the
    // platform part must be there: "Intel" and "Intel;" both become "Intel;1033".
    if (!Languages().empty())
        text += L",";
    else if (text.empty() || text.back() != L';')
        text += L";";
    text += std::to_wstring(language);
    SetStringProperty(PID_TEMPLATE, text.c_str());
    return GetLanguageCount();
}

bool MsiDatabaseSummaryInfo::RemoveLanguage(WORD language)
{
    std::wstring text = ReadText(PID_TEMPLATE);
    size_t semicolon = text.find(L';');
    // Without a semicolon there is no language list, so nothing is written.
    if (semicolon == std::wstring::npos)
        return false;
    std::wstring kept;
    bool listed = false;
    // Rebuilds the list from the ids that stay, which drops each occurrence of the language:
    // "Intel;1033,1031" without 1033 becomes "Intel;1031". The template is written back even when
    // the id was not found, and that counts as an update.
    for (WORD id : Languages()) {
        if (id == language) {
            listed = true;
            continue;
        }
        kept += (kept.empty() ? L"" : L",") + std::to_wstring(id);
    }
    SetStringProperty(PID_TEMPLATE, (text.substr(0, semicolon + 1) + kept).c_str());
    return listed;
}

void MsiDatabaseSummaryInfo::RemoveAllLanguages()
{
    std::wstring text = ReadText(PID_TEMPLATE);
    size_t semicolon = text.find(L';');
    // The platform part and its semicolon remain: "Intel;1033" and "Intel" both become "Intel;".
    text = semicolon == std::wstring::npos ? text + L";" : text.substr(0, semicolon + 1);
    SetStringProperty(PID_TEMPLATE, text.c_str());
}

bool MsiDatabaseSummaryInfo::GetPackageCode(GUID& code)
{
    // Returns false when the revision number cannot be read as one braced GUID.
    return ReadBracedGuid(ReadText(PID_REVNUMBER), code);
}

void MsiDatabaseSummaryInfo::SetPackageCode(const GUID& code)
{
    SetStringProperty(PID_REVNUMBER, BracedUpper(code).c_str());
}

bool MsiDatabaseSummaryInfo::SetPackageCode(const wchar_t* code)
{
    GUID guid{};
    // Null is tested first because the call after it builds a std::wstring from the pointer. A
    // text that does not parse leaves the property unchanged.
    if (code == nullptr || !ReadBracedGuid(code, guid))
        return false;
    // The code is written from the parsed GUID, not from the caller's text, so its spelling is the
    // one BracedUpper produces.
    SetPackageCode(guid);
    return true;
}

void MsiDatabaseSummaryInfo::NewPackageCode()
{
    // The fresh code is set on the handle only; Persist is still needed to store it.
    SetPackageCode(NewGuid());
}

MsiSmartPtr<MsiDatabaseSummaryInfo> OpenDatabaseSummaryInfo(const wchar_t* path, UINT updateCount)
{
    return OpenByPath<MsiDatabaseSummaryInfo>(path, updateCount);
}

// ---- MsiTransformSummaryInfo ----

MsiTransformSummaryInfo::MsiTransformSummaryInfo() = default;
MsiTransformSummaryInfo::~MsiTransformSummaryInfo() = default;

IPylonString& MsiTransformSummaryInfo::Describe(IPylonString& text)
{
    text.Format(L"MSI Transform Summary Information Handle %d opened from %s", static_cast<int>(GetHandle()), path_.GetString());
    return text;
}

// A transform has one language per platform text, and the caller chooses which property to read.
// "Intel;1033" gives 1033.
WORD MsiTransformSummaryInfo::LanguageOf(UINT property)
{
    const std::wstring text = ReadText(property);
    size_t semicolon = text.find(L';');
    // A semicolon at the very end counts as no language; parsing the empty rest would report 0.
    if (semicolon == std::wstring::npos || semicolon + 1 == text.size())
        return kNoLanguage;
    return ParseLanguage(text.substr(semicolon + 1));
}

void MsiTransformSummaryInfo::SetPlatformsOf(UINT property, UINT platforms)
{
    // The language is read from the property before the write replaces it, so "Intel;1033" with
    // kX64 becomes "x64;1033".
    const std::wstring text = PlatformNames(platforms) + L";" + std::to_wstring(LanguageOf(property));
    SetStringProperty(property, text.c_str());
}

void MsiTransformSummaryInfo::SetLanguageOf(UINT property, WORD language)
{
    std::wstring text = ReadText(property);
    size_t semicolon = text.find(L';');
    // Cuts after the first semicolon, or adds one, so the new id takes the place of whatever
    // followed: "Intel" and "Intel;1033" with 1031 both give "Intel;1031".
    text = semicolon == std::wstring::npos ? text + L";" : text.substr(0, semicolon + 1);
    text += std::to_wstring(language);
    SetStringProperty(property, text.c_str());
}

namespace {

// The five fields of a transform's codes: braced target code, target version, braced upgraded code,
// upgraded version, braced upgrade code. A version may be parted from its code by blanks.
std::vector<std::wstring> TransformCodeFields(const std::wstring& text)
{
    // Five fields come back whatever the text holds, with missing ones empty, so indexes 0 to 4
    // are valid. "{A}1.0;{B} 2.0;{C}" gives "{A}", "1.0", "{B}", "2.0" and "{C}".
    std::vector<std::wstring> fields(5);
    std::vector<std::wstring> parts = Split(text, L';');
    // The first two parts each hold a code and a version and fill fields 0 and 1, then 2 and 3.
    for (size_t part = 0; part < 2 && part < parts.size(); ++part) {
        const std::wstring& piece = parts[part];
        size_t close = piece.find(L'}');
        // With no closing brace the code cannot be told from the version, so the whole part goes
        // into the code field.
        if (close == std::wstring::npos) {
            fields[part * 2] = piece;
            continue;
        }
        fields[part * 2] = piece.substr(0, close + 1);
        size_t version = piece.find_first_not_of(L' ', close + 1);
        if (version != std::wstring::npos)
            fields[part * 2 + 1] = piece.substr(version);
    }
    // The third part is the upgrade code alone and is taken unsplit. Later parts are ignored.
    if (parts.size() > 2)
        fields[4] = parts[2];
    return fields;
}

} // namespace

MfcPylonString MsiTransformSummaryInfo::CodeField(int index)
{
    // The index is not checked here and must be 0 to 4, in the order given at TransformCodeFields.
    return MfcPylonString(TransformCodeFields(ReadText(PID_REVNUMBER))[static_cast<size_t>(index)].c_str());
}

void MsiTransformSummaryInfo::SetCodeField(int index, const wchar_t* text)
{
    // The codes share one property, so changing one means reading all five, replacing the one and
    // writing the whole text again. A null text empties the field.
    std::vector<std::wstring> fields = TransformCodeFields(ReadText(PID_REVNUMBER));
    fields[static_cast<size_t>(index)] = text != nullptr ? text : L"";
    // A blank is put between code and version, which the reader skips. A field must not contain a
    // semicolon, as that would shift the fields after it on the next read.
    const std::wstring codes = fields[0] + L" " + fields[1] + L";" + fields[2] + L" " + fields[3] + L";" + fields[4];
    SetStringProperty(PID_REVNUMBER, codes.c_str());
}

MsiSmartPtr<MsiTransformSummaryInfo> OpenTransformSummaryInfo(const wchar_t* path, UINT updateCount)
{
    return OpenByPath<MsiTransformSummaryInfo>(path, updateCount);
}

// ---- MsiPatchSummaryInfo ----

MsiPatchSummaryInfo::MsiPatchSummaryInfo() = default;
MsiPatchSummaryInfo::~MsiPatchSummaryInfo() = default;

IPylonString& MsiPatchSummaryInfo::Describe(IPylonString& text)
{
    text.Format(L"MSI Patch Summary Information Handle %d opened from ", static_cast<int>(GetHandle()));
    text.Append(path_);
    return text;
}

// For a patch the template is a list of target codes parted by semicolons. An empty template must
// give no targets, whereas Split alone would give one empty entry.
std::vector<std::wstring> MsiPatchSummaryInfo::Targets()
{
    const std::wstring text = ReadText(PID_TEMPLATE);
    if (text.empty())
        return {};
    return Split(text, L';');
}

UINT MsiPatchSummaryInfo::GetTargetCount()
{
    return static_cast<UINT>(Targets().size());
}

bool MsiPatchSummaryInfo::GetTarget(UINT index, IPylonString& code)
{
    const std::vector<std::wstring> targets = Targets();
    if (index >= targets.size()) {
        // The output is emptied on failure, so a string the caller reuses does not keep an earlier
        // target.
        code.Empty();
        return false;
    }
    code = targets[index].c_str();
    return true;
}

bool MsiPatchSummaryInfo::GetTargetGuid(UINT index, GUID& code)
{
    const std::vector<std::wstring> targets = Targets();
    // The index is tested before the element is touched. An index past the end returns false and
    // leaves the GUID as it was.
    return index < targets.size() && ReadBracedGuid(targets[index], code);
}

UINT MsiPatchSummaryInfo::AddTarget(const wchar_t* code)
{
    std::wstring text = ReadText(PID_TEMPLATE);
    // The separator goes only between entries, so the first target is written without a leading
    // semicolon.
    if (!text.empty())
        text += L";";
    text += code != nullptr ? code : L"";
    SetStringProperty(PID_TEMPLATE, text.c_str());
    return GetTargetCount();
}

UINT MsiPatchSummaryInfo::AddTarget(const GUID& code)
{
    return AddTarget(BracedUpper(code).c_str());
}

// Collects each brace-to-brace run of the revision number, so "{A}{B}" gives two codes and
// anything between them is passed over. The first is the patch's own code and the rest are those
// it makes obsolete.
std::vector<std::wstring> MsiPatchSummaryInfo::BracedCodes()
{
    const std::wstring text = ReadText(PID_REVNUMBER);
    std::vector<std::wstring> codes;
    size_t open = text.find(L'{');
    while (open != std::wstring::npos) {
        size_t close = text.find(L'}', open);
        // An opening brace without a closing one ends the scan, and the codes found before it are
        // still returned.
        if (close == std::wstring::npos)
            break;
        codes.push_back(text.substr(open, close - open + 1));
        open = text.find(L'{', close);
    }
    return codes;
}

// Joins the codes without a separator, as the braces alone mark where each begins. Text outside
// braces was not collected, so a rewrite drops it.
void MsiPatchSummaryInfo::WriteCodes(const std::vector<std::wstring>& codes)
{
    std::wstring text;
    for (const std::wstring& code : codes)
        text += code;
    SetStringProperty(PID_REVNUMBER, text.c_str());
}

bool MsiPatchSummaryInfo::GetPatchCode(IPylonString& code)
{
    const std::vector<std::wstring> codes = BracedCodes();
    if (codes.empty()) {
        code.Empty();
        return false;
    }
    code = codes[0].c_str();
    return true;
}

bool MsiPatchSummaryInfo::GetPatchCodeGuid(GUID& code)
{
    const std::vector<std::wstring> codes = BracedCodes();
    // The emptiness test guards the access to the first code.
    return !codes.empty() && ReadBracedGuid(codes[0], code);
}

void MsiPatchSummaryInfo::SetPatchCode(const GUID& code)
{
    std::vector<std::wstring> codes = BracedCodes();
    // Only the first place is replaced, so the obsoleted codes behind it are kept. With no codes
    // yet, the new one becomes the first.
    if (codes.empty())
        codes.push_back(BracedUpper(code));
    else
        codes[0] = BracedUpper(code);
    WriteCodes(codes);
}

void MsiPatchSummaryInfo::NewPatchCode()
{
    SetPatchCode(NewGuid());
}

UINT MsiPatchSummaryInfo::GetObsoletedCount()
{
    const size_t count = BracedCodes().size();
    // The patch's own code is not counted. The test stops an empty list from wrapping below zero.
    return count > 0 ? static_cast<UINT>(count - 1) : 0;
}

bool MsiPatchSummaryInfo::GetObsoletedCode(UINT index, IPylonString& code)
{
    const std::vector<std::wstring> codes = BracedCodes();
    // Obsoleted codes start at the second place, so index 0 means codes[1]. With two codes in the
    // property only index 0 succeeds.
    if (static_cast<size_t>(index) + 1 >= codes.size()) {
        code.Empty();
        return false;
    }
    code = codes[index + 1].c_str();
    return true;
}

bool MsiPatchSummaryInfo::GetObsoletedCodeGuid(UINT index, GUID& code)
{
    const std::vector<std::wstring> codes = BracedCodes();
    return static_cast<size_t>(index) + 1 < codes.size() && ReadBracedGuid(codes[index + 1], code);
}

// Appends to the raw text and returns the new obsoleted count. The code must be braced to be found
// again. Set the patch code first: on an empty property the added code would stand first and be
// read as the patch's own.
UINT MsiPatchSummaryInfo::AddObsoletedCode(const wchar_t* code)
{
    std::wstring text = ReadText(PID_REVNUMBER);
    text += code != nullptr ? code : L"";
    SetStringProperty(PID_REVNUMBER, text.c_str());
    return GetObsoletedCount();
}

UINT MsiPatchSummaryInfo::AddObsoletedCode(const GUID& code)
{
    return AddObsoletedCode(BracedUpper(code).c_str());
}

void MsiPatchSummaryInfo::ClearObsoletedCodes()
{
    std::vector<std::wstring> codes = BracedCodes();
    // Shrinks to the patch's own code. The test matters because resizing an empty list to 1 would
    // add an empty entry.
    if (codes.size() > 1)
        codes.resize(1);
    WriteCodes(codes);
}

MsiSmartPtr<MsiPatchSummaryInfo> OpenPatchSummaryInfo(const wchar_t* path, UINT updateCount)
{
    return OpenByPath<MsiPatchSummaryInfo>(path, updateCount);
}
