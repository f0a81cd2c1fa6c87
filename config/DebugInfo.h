// CConfigInfo::DebugInfo: the text log and Windows Installer log that [Debug] asks for.
#pragma once

#include "config/ConfigInfo.h"

class CConfigInfo::DebugInfo : public CConfigInfo::InfoBase {
public:
    explicit DebugInfo(CConfigInfo* config) : InfoBase(config) {}
    void Read(IniFileErrors::List& problems) override;

    const std::wstring& GetLogFilePath() const { return logFilePath_; }
    const std::wstring& GetLogMode() const { return logMode_; }
    bool IsCostLogEnabled() const { return costLog_; }

private:
    std::wstring logFilePath_;
    std::wstring logMode_;
    bool costLog_ = false;
};
