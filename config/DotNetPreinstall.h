// CConfigInfo::DotNetPreinstall: the .NET runtimes [DotNetPreinstall] asks to install before anything else.
#pragma once

#include "config/ConfigInfo.h"
#include "toolbox/StrictPath.h"

class CConfigInfo::DotNetPreinstall : public CConfigInfo::InfoBase {
public:
    explicit DotNetPreinstall(CConfigInfo* config) : InfoBase(config) {}
    void Read(IniFileErrors::List& problems) override;

    bool IsDotNet35Preinstall() const { return dotNet35_; }
    bool IsDotNet40Preinstall() const { return dotNet40_; }
    bool IsDotNet40RebootIgnored() const { return ignoreReboot_; }
    // Usable only after a Read that found DotNet40Preinstall on and reported nothing for
    // DotNet40Path.
    const KovoToolbox::StrictPath& GetDotNet40Path() const { return installerPath_; }

private:
    bool dotNet35_ = false;
    bool dotNet40_ = false;
    // Read sets this only when .NET 4.0 is wanted, so it says nothing about a reboot after .NET
    // 3.5.
    bool ignoreReboot_ = false;
    KovoToolbox::StrictPath installerPath_;
};
