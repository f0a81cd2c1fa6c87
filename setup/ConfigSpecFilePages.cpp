/*
 * Writes answer-file settings into the configuration's own page records and reads directory
 * properties back from them. Each call looks its record up again through Page, so nothing is
 * cached, and a missing record makes setters do nothing and queries return false or an empty text.
 */
#include "setup/ConfigSpecFilePages.h"

#include "config/ConfigInfo.h"
#include "config/EndPage.h"
#include "config/PageSettings.h"

template <class Record>
Record* ConfigSpecFilePages::Page(int page) const
{
    CConfigInfo::DialogInfo* record = nullptr;
    // A record of another type gives null through dynamic_cast, so callers test a single pointer
    // for both failures.
    return config_.GetDialogInfo(page, record) ? dynamic_cast<Record*>(record) : nullptr;
}

void ConfigSpecFilePages::SetWelcomeAutoAdvance(bool on)
{
    if (auto* welcome = Page<CConfigInfo::WelcomeDialogInfo>(1))
        welcome->autoAdvance = on;
}

void ConfigSpecFilePages::SetLaunchWarningsDisabled(bool on)
{
    if (auto* welcome = Page<CConfigInfo::WelcomeDialogInfo>(1))
        welcome->launchWarningsDisabled = on;
}

void ConfigSpecFilePages::SetEndCheckboxState(bool checked)
{
    if (auto* end = Page<CConfigInfo::EndDialogInfo>(18))
        end->SetCheckboxState(checked);
}

bool ConfigSpecFilePages::SelectInstallType(const std::wstring& name)
{
    auto* types = Page<CConfigInfo::InstallTypeDialogInfo>(6);
    return types && types->SelectInstallType(name.c_str());
}

void ConfigSpecFilePages::HideInstallTypePage()
{
    if (auto* types = Page<CConfigInfo::InstallTypeDialogInfo>(6))
        types->hidden = true;
}

std::wstring ConfigSpecFilePages::GetRootDirectoryProperty(unsigned number)
{
    auto* single = Page<CConfigInfo::SingleDirectoryDialogInfo>(5);
    // Directories are numbered from 1: with two entries, 2 reads index 1, while 0 and 3 give an
    // empty text.
    if (!single || number == 0 || number > single->directories.size())
        return L"";
    return single->directories[number - 1].first;
}
