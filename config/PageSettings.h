// The records of the pages with settings of their own: Welcome, user information, destination directories, fast
// startup and installation types.
#pragma once

#include "config/DialogInfo.h"
#include "config/LinkedDistribution.h"
#include "config/ResourceRef.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

class CConfigInfo::WelcomeDialogInfo : public CConfigInfo::DialogInfo {
public:
    using DialogInfo::DialogInfo;
    void Read(IniFileErrors::List& problems) override;

    RECT progressRect{0, 0, 0, 0};
    COLORREF progressColor = 0;
    bool autoAdvance = false;
    bool launchWarningsDisabled = false;
};

class CConfigInfo::UserInfoDialogInfo : public CConfigInfo::DialogInfo {
public:
    using DialogInfo::DialogInfo;
    void Read(IniFileErrors::List& problems) override;
    void GetExtraText(std::wstring& text, RECT& rect) const
    {
        text = extraText;
        rect = extraRect;
    }

    std::wstring userProperty;
    std::wstring companyProperty;
    std::wstring defaultUser;
    std::wstring defaultCompany;
    std::wstring extraText;
    RECT extraRect{0, 0, 0, 0};
};

class CConfigInfo::SingleDirectoryDialogInfo : public CConfigInfo::DialogInfo {
public:
    using DialogInfo::DialogInfo;
    void Read(IniFileErrors::List& problems) override;
    // The n-th (property, label) pair; with an index past the end, the number of directories.
    size_t GetDirectory(size_t index, std::wstring& property, std::wstring& label) const;
    void RemoveUnavailableDirectories();

    std::vector<std::pair<std::wstring, std::wstring>> directories;
    RECT directoryTextRect{0, 0, 0, 0};

private:
    std::wstring ReadLabel(int number, IniFileErrors::List& problems);
};

class CConfigInfo::WinFastStartupDialogInfo : public CConfigInfo::DialogInfo {
public:
    using DialogInfo::DialogInfo;
    void Read(IniFileErrors::List& problems) override;

    bool checkboxDefault = true;
};

class CConfigInfo::InstallType {
public:
    std::wstring name;
    std::wstring label;
    std::wstring text;
    CResourceRef icon;
    int level = 0;
    bool custom = false;
    // Keyed by the linked distribution's section.
    std::map<std::wstring, int> linkedChoices;
};

class CConfigInfo::InstallTypeDialogInfo : public CConfigInfo::DialogInfo {
public:
    using DialogInfo::DialogInfo;
    void Read(IniFileErrors::List& problems) override;
    size_t GetInstallTypeCount() const { return types_.size(); }
    // ObjectNotFound for an index past the end.
    const InstallType& GetInstallType(size_t index) const;
    // Selects the first type of exactly that name; false, and no change, when there is none.
    bool SelectInstallType(const wchar_t* name);
    int GetSelectedType() const { return selected_; }
    bool hidden = false;

private:
    std::vector<InstallType> types_;
    int selected_ = -1;
};
