/*
 * Reads the [PhoneHome] section and checks that the libraries it relies on are present. A disabled
 * notification check, a missing owner or a section without entries ends the read early, and the
 * page then keeps its initial hidden state. Otherwise the folder and the two flags are stored, and
 * GetLibraryPath later builds the full folder from them and the root path.
 */
#include "config/PhoneHomeInfo.h"

#include "app/OrlaInstallerApp.h"
#include "app/Path.h"
#include "app/PathUtilities.h"

std::wstring CConfigInfo::PhoneHomeInfo::GetLibraryPath() const
{
    if (libraryFolder_.empty() || CPath::IsAbsolute(libraryFolder_.c_str()))
        return libraryFolder_;
    std::wstring root = owner_->GetRootPath().GetText();
    AddTrailingBackslash(root);
    std::wstring folder = libraryFolder_;
    RemoveLeadingBackslash(folder);
    return root + folder;
}

void CConfigInfo::PhoneHomeInfo::Read(IniFileErrors::List& problems)
{
    COrlaInstallerApp* app = GetOrlaApp();
    if ((app && app->GetCmdLine().IsNotificationCheckDisabled()) || !owner_)
        return;
    SectionMap entries;
    if (owner_->ReadSection(L"PhoneHome", entries, false) == 0)
        return;
    if (!owner_->ReadString(L"PhoneHome", L"LibPath", libraryFolder_, nullptr, nullptr))
        IniFileErrors::Add(problems, IniMissingKey, L"PhoneHome", L"LibPath");
    // Once the section exists, a missing key counts as 1, so the page shows and its state is on. A
    // value without a number reads as 0, which means off.
    int flag = 1;
    owner_->ReadInt(L"PhoneHome", L"Visible", flag, 1, nullptr);
    visible_ = flag != 0;
    owner_->ReadInt(L"PhoneHome", L"DefaultState", flag, 1, nullptr);
    defaultState_ = flag != 0;
    std::wstring folder = owner_->GetRootPath().GetText() + libraryFolder_;
    AddTrailingBackslash(folder);
    for (const wchar_t* library : {L"nudgel.dll", L"nudgelupdates.dll", L"RVKSystemUtility.dll"}) {
        const std::wstring path = folder + library;
        if (!FileExists(path.c_str()))
            IniFileErrors::Add(problems, IniFileNotFound, L"PhoneHome",
                               L"A dll in the directory keyed by LibPath cannot be found ", path.c_str());
    }
}
