// CConfigInfo::DialogInfo: the settings of one wizard page that every page shares (its section, whether it is
// enabled); the page-specific records derive from it.
#pragma once

#include "config/ConfigInfo.h"

class CConfigInfo::DialogInfo : public CConfigInfo::InfoBase {
public:
    // A null section makes a record without a name (the notification-check record).
    DialogInfo(CConfigInfo* config, const wchar_t* section);
    void Read(IniFileErrors::List& problems) override;

    const std::wstring& GetSectionName() const { return section_; }
    const std::wstring& GetDialogSectionName() const { return dialogSection_; }
    bool IsEnabled() const { return enabled_; }

protected:
    std::wstring section_;
    std::wstring dialogSection_;
    bool enabled_ = false;
};
