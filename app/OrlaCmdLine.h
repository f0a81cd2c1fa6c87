// The command line of setup: every switch, its value and the end checks, parsed token by token as the
// class library hands them over; the usage text shown with a bad command line.
#pragma once

#include "platform/win32/command_line_info.h"
#include "platform/win32/windows_types.h"

#include <map>
#include <string>

// Orders names without regard to case.
struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

class COrlaCmdLine : public CCommandLineInfo {
public:
    // What a token without prefix is the value of.
    enum PendingValue {
        kNone, kLogFile, kUiLanguage, kEulaLanguage, kInstallLevel, kMasterWindow, kIniFile, kRootFolder, kCacheFile,
        kOutputSpecFile, kDiskPromptDir, kVolumePath, kProperties, kAcceptLicenses, kCacheProductInstallers,
        kDisabledEulas, kRegisterDistribution,
    };

    COrlaCmdLine() = default;

    void ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL bLast) override;
    // A language code ("deu", "Japanese", ...) or a decimal number; anything else sets the error.
    void ParseLanguage(const wchar_t* text, LANGID& language);
    // name=value entries separated by commas; "\," is a comma inside a value.
    void ParseProperties(const wchar_t* text);

    bool GetVolumePath(int volume, std::wstring& path) const;
    bool GetDisabledEulaEntry(const wchar_t* name, std::wstring& value) const;
    // Whether the property QVKOVOSUITELINKEDDIST has a value (command line first, then setup.ini); asked once.
    bool IsSuiteLinkedDistribution();

    // The option summary that follows "Command-line usage:\n" and the program's name.
    static const wchar_t* UsageOptions();

    int GetUIMode() const { return uiMode_; }
    bool IsHelpRequested() const { return help_; }
    bool HasError() const { return error_; }
    // The first switch the line got wrong as the command-line text writes it ("/quiet", "/level 0", or the
    // switch an end check found wanting, "/log"); empty without an error.
    const std::wstring& GetRejectedParameter() const { return rejected_; }
    bool IsLogRequested() const { return logRequested_; }
    bool OpenOnFeatureTree() const { return tree_; }
    bool IsReinstallRequested() const { return reinstall_; }
    const std::wstring& GetSpecFile() const { return specFile_; }
    const std::wstring& GetLogFile() const { return logFile_; }
    const std::wstring& GetMsiLogModes() const { return msiLogModes_; }
    bool IsCostLogRequested() const { return costLog_; }
    bool ValidatePathsTable() const { return validatePaths_; }
    int GetRestartOption() const { return restart_; }
    bool IsLinkingDisabled() const { return noLinking_; }
    LANGID GetUILanguage() const { return uiLanguage_; }
    LANGID GetEulaLanguage() const { return eulaLanguage_; }
    int GetInstallLevel() const { return installLevel_; }
    HWND GetMasterWindow() const { return masterWindow_; }
    bool DeleteProgramAtRestart() const { return deleteProgram_; }
    const std::wstring& GetIniFile() const { return iniFile_; }
    const std::wstring& GetRootFolder() const { return rootFolder_; }
    bool GetWizardDrawingSwitch() const { return gdb_; }
    const std::map<int, std::wstring>& GetVolumePaths() const { return volumePaths_; }
    bool CacheCustomExecutes() const { return cacheCustomExecutes_; }
    bool CacheExtraFeatureInfo() const { return cacheFeatureInfo_; }
    const std::wstring& GetCacheFile() const { return cacheFile_; }
    bool GenerateSpecFile() const { return generateSpecFile_; }
    const std::wstring& GetOutputSpecFile() const { return outputSpecFile_; }
    const std::wstring& GetDiskPromptDir() const { return diskPromptDir_; }
    int GetRegisterDistribution() const { return registerDistribution_; }
    int GetInstallCacheMode() const { return installCacheMode_; }
    int GetCacheProductInstallers() const { return cacheProductInstallers_; }
    const std::wstring& GetCommandLineText() const { return commandLineText_; }
    const std::map<std::wstring, std::wstring>& GetProperties() const { return properties_; }
    int GetAcceptLicenses() const { return acceptLicenses_; }
    bool IsEngineCostingRequested() const { return engineCosting_; }
    bool IsInstallerCostingRequested() const { return installerCosting_; }
    bool ConfirmCriticalWarnings() const { return confirmCriticalWarnings_; }
    bool IsNotificationCheckDisabled() const { return disableNotificationCheck_; }
    const std::map<std::wstring, std::wstring, NoCaseLess>& GetDisabledEulas() const { return disabledEulas_; }
    PendingValue GetPendingValue() const { return pending_; }

private:
    void ParseFlag(const std::wstring& token);
    void ParseValue(const std::wstring& value);
    void CheckEnd();
    void Reject(const std::wstring& parameter);

    int uiMode_ = 4;
    bool help_ = false;
    bool error_ = false;
    bool logRequested_ = false;
    bool tree_ = false;
    bool reinstall_ = false;
    std::wstring specFile_;
    std::wstring logFile_;
    std::wstring msiLogModes_;
    bool costLog_ = false;
    bool validatePaths_ = false;
    int restart_ = 0;
    bool noLinking_ = false;
    LANGID uiLanguage_ = 0;
    LANGID eulaLanguage_ = 0;
    int installLevel_ = 0;
    HWND masterWindow_ = nullptr;
    bool deleteProgram_ = false;
    std::wstring iniFile_;
    std::wstring rootFolder_;
    bool gdb_ = false;
    std::map<int, std::wstring> volumePaths_;
    bool cacheCustomExecutes_ = false;
    bool cacheFeatureInfo_ = false;
    std::wstring cacheFile_;
    bool generateSpecFile_ = false;
    std::wstring outputSpecFile_;
    std::wstring diskPromptDir_;
    int registerDistribution_ = 0;
    int installCacheMode_ = 0;
    int cacheProductInstallers_ = -1;
    std::wstring commandLineText_;
    PendingValue pending_ = kNone;
    int pendingVolume_ = 0;
    std::map<std::wstring, std::wstring> properties_;
    int acceptLicenses_ = -1;
    bool engineCosting_ = false;
    bool installerCosting_ = false;
    bool confirmCriticalWarnings_ = false;
    bool disableNotificationCheck_ = false;
    std::map<std::wstring, std::wstring, NoCaseLess> disabledEulas_;
    int suiteLinked_ = -1;
    std::wstring rejected_;
    // The switches as given that the end checks name: the one whose value is awaited, the log, quiet and cache
    // switches.
    std::wstring pendingSwitch_, logSwitch_, quietSwitch_, cacheSwitch_;
};
