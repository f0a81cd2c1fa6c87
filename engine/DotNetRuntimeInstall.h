// CDotNetRuntimeInstall: before the distribution loads, enables .NET 3.5 through DISM and runs the .NET 4.0
// installer the distribution carries, asking with plain message boxes and restarting Windows when needed.
#pragma once

#include "config/ConfigInfo.h"
#include "config/DotNetPreinstall.h"
#include "platform/win32/windows_types.h"

#include <string>

class CDotNetRuntimeInstall {
public:
    // Results of every step: 0 go on; 1602 declined or cancelled; the others end the installer with that code.
    static constexpr int kDotNet35Failed = -21603;
    static constexpr int kDotNet40Failed = -11603;
    static constexpr int kRestartStarted = -11641;
    static constexpr int kRestartNeeded = -13010;

    // The settings are the configuration's; the distribution's record (title, OEM build, language, reboot
    // setting) is read through them.
    explicit CDotNetRuntimeInstall(CConfigInfo::DotNetPreinstall* settings) : settings_(settings) {}
    virtual ~CDotNetRuntimeInstall() = default;

    int DoPreInstall();
    int DoDotNet35PreInstall();
    int DoDotNet40PreInstall();
    // Levels 0 (silent), 1 (basic) and 4 (full); any other raises ValueOutOfRange.
    int InstallDotNet35(int level);
    int InstallDotNet40(int level);
    bool RunDotNet40Exe(int level, DWORD& exitCode);
    bool CheckWindowsImagingComponent(bool showMessage);
    int HandleDotNet40Reboot(int level);
    int RestartAndExit();
    bool IsLinkedChild();

private:
    int InteractionLevel() const;
    const CConfigInfo::DistributionInfo* Distribution() const;
    std::wstring Title() const;
    // The string of the OEM's variant for an OEM-built distribution, else the maker's; %1 filled when given.
    std::wstring Text(UINT oemId, UINT makerId, const std::wstring& insert = {}) const;
    int Show(const std::wstring& text, UINT type) const;
    void CheckLevel(int level, const wchar_t* operation, int line) const;

    CConfigInfo::DotNetPreinstall* settings_;
};
