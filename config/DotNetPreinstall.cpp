/*
 * Reads the [DotNetPreinstall] section into the flags and installer path that the getters return.
 * The .NET 3.5 flag stands alone, while every later key matters only when .NET 4.0 is wanted, so
 * Read returns early without it. Bad or missing keys are added to problems and do not throw.
 */
#include "config/DotNetPreinstall.h"

#include "toolbox/VersionNumber.h"

void CConfigInfo::DotNetPreinstall::Read(IniFileErrors::List& problems)
{
    const wchar_t* section = L"DotNetPreinstall";
    std::wstring value;
    config_->ReadString(section, L"DotNet35Preinstall", value, L"", nullptr);
    // Only the exact text 1 turns a flag on; a missing key, or a word such as true, leaves it off.
    dotNet35_ = value == L"1";
    config_->ReadString(section, L"DotNet40Preinstall", value, L"", nullptr);
    dotNet40_ = value == L"1";
    if (!dotNet40_)
        return;
    config_->ReadString(section, L"DotNet40IgnoreReboot", value, L"", nullptr);
    ignoreReboot_ = value == L"1";
    // The version and product code are only checked here, not stored; a version whose value is 0
    // counts as bad.
    if (!config_->ReadString(section, L"DotNet40Version", value, L"", nullptr))
        IniFileErrors::Add(problems, IniMissingKey, section, L"DotNet40Version");
    else if (KovoToolbox::VersionNumber(value.c_str()).GetValue() == 0)
        IniFileErrors::Add(problems, IniBadValue, section, L"DotNet40Version", value.c_str());
    if (!config_->ReadString(section, L"DotNet40ProductCode", value, L"", nullptr))
        IniFileErrors::Add(problems, IniMissingKey, section, L"DotNet40ProductCode");
    if (!config_->ReadString(section, L"DotNet40Path", value, L"", nullptr)) {
        IniFileErrors::Add(problems, IniMissingKey, section, L"DotNet40Path");
        return;
    }
    try {
        installerPath_.Assign(value.c_str(), 0);
        // A relative value such as dotnet\setup.exe is rebuilt under the root path.
        if (!installerPath_.IsAbsolute()) {
            installerPath_.Assign(config_->GetRootPath().GetString(), 16);
            installerPath_.Append(value.c_str(), 0);
        }
    } catch (...) {
        // Whatever the path class throws becomes a reported problem, so a malformed path does not
        // stop the reading.
        IniFileErrors::Add(problems, IniFileNotFound, section, L"DotNet40Path", value.c_str());
    }
}
