#include "config/DialogInfo.h"

CConfigInfo::DialogInfo::DialogInfo(CConfigInfo* config, const wchar_t* section)
    : InfoBase(config), section_(section ? section : L""), dialogSection_(section_ + L"Dialog")
{
}

void CConfigInfo::DialogInfo::Read(IniFileErrors::List&)
{
    if (section_ == L"Welcome") {
        enabled_ = true;
        return;
    }
    int enabled = 1;
    config_->ReadInt(L"Dialogs", section_.c_str(), enabled, 1, nullptr);
    enabled_ = enabled != 0;
}
