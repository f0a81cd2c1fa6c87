// CConfigInfo::PhoneHomeInfo: the product-notification check of [PhoneHome] and whether its page shows.
#pragma once

#include "config/DialogInfo.h"

class CConfigInfo::PhoneHomeInfo : public CConfigInfo::DialogInfo {
public:
    explicit PhoneHomeInfo(CConfigInfo* config) : DialogInfo(config, nullptr), owner_(config) {}
    void Read(IniFileErrors::List& problems) override;

    bool IsPageVisible() const { return visible_; }
    bool GetDefaultState() const { return defaultState_; }
    const std::wstring& GetLibraryFolder() const { return libraryFolder_; }
    // The library folder as a full path; an empty or absolute folder unchanged.
    std::wstring GetLibraryPath() const;

private:
    bool visible_ = false;
    bool defaultState_ = false;
    std::wstring libraryFolder_;
    CConfigInfo* owner_;
};
