// The summary-information stream of a package, transform or patch: typed access to its numbered
// properties, and the readings whose meaning depends on the kind of file.
#pragma once

#include "msi/IMsiObject.h"
#include "msi/MsiSmartPtr.h"
#include "platform/installer/msi_defs.h"
#include "toolbox/PylonString.h"

#include <string>
#include <vector>

class MsiDatabase;

class MsiSummaryInfo : public IMsiObject {
public:
    // Platform bits of templates.
    static constexpr UINT kIntel = 1, kAlpha = 2, kX64 = 4, kIntel64 = 8;
    // Word-count bits of packages.
    static constexpr int kShortNames = 1, kCompressed = 2;

    MsiSummaryInfo() = default;
    ~MsiSummaryInfo() override;

    MSIHANDLE GetHandle() const override { return handle_; }
    IPylonString& Describe(IPylonString& text) override;
    UINT GetUpdateCount() const { return updateCount_; }
    // Opens the summary information of a file by path and keeps the path.
    void OpenFile(const wchar_t* path, UINT updateCount);

    int GetIntProperty(UINT property);
    FILETIME GetFileTimeProperty(UINT property);
    IPylonString& GetStringProperty(UINT property, IPylonString& out);
    MfcPylonString GetStringProperty(UINT property);
    void SetStringProperty(UINT property, const wchar_t* value);
    void SetInt16Property(UINT property, int value);
    void SetInt32Property(UINT property, int value);
    void SetFileTimeProperty(UINT property, const FILETIME& value);
    void Persist();
    // Copies the properties another file has (all but the thumbnail) into this one; does not persist.
    void CopyFrom(const wchar_t* path);

    int GetCodepage();
    void SetCodepage(int codepage);
    MfcPylonString GetTitle();
    void SetTitle(const wchar_t* text);
    MfcPylonString GetSubject();
    void SetSubject(const wchar_t* text);
    MfcPylonString GetAuthor();
    void SetAuthor(const wchar_t* text);
    MfcPylonString GetKeywords();
    void SetKeywords(const wchar_t* text);
    MfcPylonString GetComments();
    void SetComments(const wchar_t* text);
    MfcPylonString GetAppName();
    void SetAppName(const wchar_t* text);
    void ClearTemplate();
    MfcPylonString GetCodesText();
    // The last-saved time, or the creation time when nothing was saved since.
    FILETIME GetLastSaveTime();
    int GetPageCount();
    void SetPageCount(int count);
    int GetWordCount();
    void SetWordCount(int count);
    bool IsShortFileNames();
    bool IsLongFileNames();
    void SetShortFileNames();
    void SetLongFileNames();
    bool IsCompressed();
    bool IsUncompressed();
    void SetCompressed();
    void SetUncompressed();
    // The character count: validation flags in the high 16 bits, error conditions in the low 16.
    int GetValidationFlags();
    bool HasValidationFlags(int flags);
    void SetValidationFlags(int flags);
    void ClearValidationFlags(int flags);
    int GetErrorConditions();
    bool HasErrorConditions(int conditions);
    void SetErrorConditions(int conditions);
    void ClearErrorConditions(int conditions);
    int GetSecurity();
    void SetSecurity(int security);

protected:
    struct Value {
        UINT type = VT_EMPTY;
        INT number = 0;
        FILETIME time{};
    };
    Value ReadValue(UINT property);
    void SetHandle(MSIHANDLE handle, UINT updateCount);
    // Union of the platform bits named before the first semicolon.
    static UINT ParsePlatforms(const std::wstring& text);
    // The platform names of the bits, comma-separated.
    static std::wstring PlatformNames(UINT platforms);
    std::wstring ReadText(UINT property);
    void ChangeBits(UINT property, int set, int clear);

    PylonString<wchar_t*> path_;  // empty when opened on a database handle

private:
    MSIHANDLE handle_ = 0;
    UINT updateCount_ = 0;
};

// A package or database: template = platforms ";" languages; codes = the package code.
class MsiDatabaseSummaryInfo : public MsiSummaryInfo {
public:
    MsiDatabaseSummaryInfo();
    ~MsiDatabaseSummaryInfo() override;
    IPylonString& Describe(IPylonString& text) override;

    void AttachDatabase(MsiSmartPtr<MsiDatabase> database, MSIHANDLE handle, UINT updateCount);

    UINT GetPlatforms();
    void SetPlatforms(UINT platforms);
    UINT GetLanguageCount();
    // 0-based; 0xFFFF when there is no such language.
    WORD GetLanguage(UINT index);
    bool HasLanguage(WORD language);
    UINT AddLanguage(WORD language);
    bool RemoveLanguage(WORD language);
    void RemoveAllLanguages();
    bool GetPackageCode(GUID& code);
    void SetPackageCode(const GUID& code);
    // The text loses its first and last character (its braces) before it is read; false when no GUID.
    bool SetPackageCode(const wchar_t* code);
    void NewPackageCode();

private:
    std::vector<WORD> Languages();

    MsiSmartPtr<MsiDatabase> database_;
};

// A transform: template and last-saved-by = platform ";" language of target and upgraded product;
// codes = "{target}version;{upgraded}version;{upgrade code}".
class MsiTransformSummaryInfo : public MsiSummaryInfo {
public:
    MsiTransformSummaryInfo();
    ~MsiTransformSummaryInfo() override;
    IPylonString& Describe(IPylonString& text) override;

    UINT GetTargetPlatforms() { return ParsePlatforms(ReadText(PID_TEMPLATE)); }
    UINT GetUpgradedPlatforms() { return ParsePlatforms(ReadText(PID_LASTAUTHOR)); }
    void SetTargetPlatforms(UINT platforms) { SetPlatformsOf(PID_TEMPLATE, platforms); }
    void SetUpgradedPlatforms(UINT platforms) { SetPlatformsOf(PID_LASTAUTHOR, platforms); }
    WORD GetTargetLanguage() { return LanguageOf(PID_TEMPLATE); }
    WORD GetUpgradedLanguage() { return LanguageOf(PID_LASTAUTHOR); }
    void SetTargetLanguage(WORD language) { SetLanguageOf(PID_TEMPLATE, language); }
    void SetUpgradedLanguage(WORD language) { SetLanguageOf(PID_LASTAUTHOR, language); }

    MfcPylonString GetTargetProductCode() { return CodeField(0); }
    MfcPylonString GetTargetVersion() { return CodeField(1); }
    MfcPylonString GetUpgradedProductCode() { return CodeField(2); }
    MfcPylonString GetUpgradedVersion() { return CodeField(3); }
    MfcPylonString GetUpgradeCode() { return CodeField(4); }
    void SetTargetProductCode(const wchar_t* text) { SetCodeField(0, text); }
    void SetTargetVersion(const wchar_t* text) { SetCodeField(1, text); }
    void SetUpgradedProductCode(const wchar_t* text) { SetCodeField(2, text); }
    void SetUpgradedVersion(const wchar_t* text) { SetCodeField(3, text); }
    void SetUpgradeCode(const wchar_t* text) { SetCodeField(4, text); }

private:
    void SetPlatformsOf(UINT property, UINT platforms);
    WORD LanguageOf(UINT property);
    void SetLanguageOf(UINT property, WORD language);
    MfcPylonString CodeField(int index);
    void SetCodeField(int index, const wchar_t* text);
};

// A patch: template = target product codes separated by semicolons; codes = the patch code and the
// codes of the patches it replaces, each in braces.
class MsiPatchSummaryInfo : public MsiSummaryInfo {
public:
    MsiPatchSummaryInfo();
    ~MsiPatchSummaryInfo() override;
    IPylonString& Describe(IPylonString& text) override;

    UINT GetTargetCount();
    // False and an empty text when there is no such target.
    bool GetTarget(UINT index, IPylonString& code);
    bool GetTargetGuid(UINT index, GUID& code);
    UINT AddTarget(const wchar_t* code);
    UINT AddTarget(const GUID& code);

    bool GetPatchCode(IPylonString& code);
    bool GetPatchCodeGuid(GUID& code);
    void SetPatchCode(const GUID& code);
    void NewPatchCode();
    UINT GetObsoletedCount();
    bool GetObsoletedCode(UINT index, IPylonString& code);
    bool GetObsoletedCodeGuid(UINT index, GUID& code);
    UINT AddObsoletedCode(const wchar_t* code);
    UINT AddObsoletedCode(const GUID& code);
    void ClearObsoletedCodes();

private:
    std::vector<std::wstring> Targets();
    std::vector<std::wstring> BracedCodes();
    void WriteCodes(const std::vector<std::wstring>& codes);
};

// Opened by path; an update count of 0 opens for reading.
MsiSmartPtr<MsiDatabaseSummaryInfo> OpenDatabaseSummaryInfo(const wchar_t* path, UINT updateCount = 0);
MsiSmartPtr<MsiTransformSummaryInfo> OpenTransformSummaryInfo(const wchar_t* path, UINT updateCount = 0);
MsiSmartPtr<MsiPatchSummaryInfo> OpenPatchSummaryInfo(const wchar_t* path, UINT updateCount = 0);
