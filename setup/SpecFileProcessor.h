// CSpecFileProcessor: the answer file of an unattended run, read at start-up and applied after the load, and
// the answer file a generating run writes while the user walks through the wizard.
#pragma once

#include "app/IniFileErrors.h"
#include "app/Path.h"
#include "setup/SpecFileTargets.h"
#include "toolbox/LargeBuffer.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class COrlaInstallerApp;

class CSpecFileProcessor {
public:
    CSpecFileProcessor() = default;
    virtual ~CSpecFileProcessor() = default;

    // Reads the answers kept until they are applied; the page settings go to pages at once. Problems are
    // only collected. Nothing happens for an empty path.
    void LoadSpecFileInfo(const std::wstring& path, SpecFilePages& pages);
    // Checks the named features and applies directories, user information and notification answers; raises
    // SpecFileErrors with every problem collected since the file was read.
    void ApplySpecFile(COrlaInstallerApp* app, SpecFilePages& pages, SpecFileDistribution& distribution);

    bool IsDialogDisabled(int page) const;
    // The state of [Features] (-1 when the feature is not named); named in [FeatureDisallowAbsent], the state
    // becomes Local and disallowAbsent is set.
    void GetFeatureSettings(const std::wstring& feature, int& state, bool& disallowAbsent) const;
    const std::wstring& GetPhoneHomeVisible() const { return phoneHomeVisible_; }
    const std::wstring& GetPhoneHomeDefaultState() const { return phoneHomeDefaultState_; }
    const std::wstring& GetUserName() const { return userName_; }
    const std::wstring& GetCompanyName() const { return company_; }
    const IniFileErrors::List& GetProblems() const { return problems_; }

    // Generation: creates the output file with its byte-order mark and commented skeleton.
    void CreateOutputSpecFile(const wchar_t* path);
    void WriteValue(const wchar_t* section, const wchar_t* key, const wchar_t* value);
    void ClearSection(const wchar_t* section);
    const CPath& GetOutputPath() const { return outputPath_; }
    // SpecFileErrors when problems were collected.
    void ThrowErrors() const;

    // "Absent" 2, "Local" 3, "Source" 4, "Advertised" 1, "Default" -1, "NoChange" -7, any case; -2 otherwise.
    static int ParseFeatureState(std::wstring_view text);
    // The page a [DisableDialogs] name disables, 0 for a name outside the table.
    static int DialogStateFromName(const std::wstring& name);

private:
    // Ordered by key, the first entry of a key kept.
    using SectionMap = std::vector<std::pair<std::wstring, std::wstring>>;
    void ReadSection(const wchar_t* section, SectionMap& entries);
    // The same as views into `buffer`, which holds the section's text while they are used.
    using SectionViews = std::vector<std::pair<std::wstring_view, std::wstring_view>>;
    void ReadSectionViews(const wchar_t* section, KovoToolbox::LargeTextBuffer& buffer, SectionViews& entries);
    void ReadFeatures();
    void ReadDisableDialogs();
    void ReadFeatureDisallowAbsent();
    void ReadSettings(SpecFilePages& pages);
    void ReadInstallationType(SpecFilePages& pages);
    void ValidateFeatures(SpecFileDistribution& distribution);
    void ApplyDirectories(SpecFilePages& pages, SpecFileDistribution& distribution);
    void ApplyUserInfo();
    void ReadPhoneHome(SpecFileDistribution& distribution);
    void Log(int level, const std::wstring& text);

    // Ordered by key, the names viewing into the section texts kept in featureText_: a long [Features]
    // section then costs its text once, not a string and a tree node per feature.
    struct FeatureState {
        std::wstring_view name;
        int state;
    };
    KovoToolbox::LargeVector<FeatureState> featureStates_;
    std::vector<KovoToolbox::LargeTextBuffer> featureText_;
    const FeatureState* FindFeatureState(const std::wstring& name) const;
    std::wstring inputPath_;
    IniFileErrors::List problems_;
    COrlaInstallerApp* app_ = nullptr;
    std::vector<int> disabledPages_;
    std::vector<std::wstring> disallowAbsent_;
    std::wstring userName_;
    std::wstring company_;
    std::wstring phoneHomeVisible_;
    std::wstring phoneHomeDefaultState_;
    CPath outputPath_;
};
