// What the install loop calls for each package: the distribution's own services install through the part and
// patch objects and the custom-execute list; a test gives scripted ones.
#pragma once

#include "engine/InstallUiScope.h"

#include <string>

class CDistribution;
class CPart;
class CPatch;

class InstallLoopServices {
public:
    virtual ~InstallLoopServices() = default;
    // The part's exit code; ownReturnCode: a failure code is another maker's installer's own.
    virtual int InstallPart(CPart& part, int mode, const InstallUiContext& context, bool& ownReturnCode) = 0;
    // After a part installed (0, 3010, 1641).
    virtual void CachePartInstaller(CPart& part, const std::wstring& cacheRoot) = 0;
    // After a part failed or was not installed: its custom executes do not run.
    virtual void RemovePartCustomExecutes(const std::wstring& productCode) = 0;
    // The user stopped the run: the end custom executes do not run.
    virtual void ClearEndCustomExecutes() = 0;
    virtual bool ShouldApplyPatch(CPatch& patch) = 0;
    virtual int InstallPatch(CPatch& patch, int mode, const InstallUiContext& context) = 0;
};

// The distribution's own: the part's package or its maker's installer, the product installer cache, the
// custom-execute list, the patch's own questions and install.
class DistributionInstallServices : public InstallLoopServices {
public:
    explicit DistributionInstallServices(CDistribution& distribution) : distribution_(distribution) {}
    int InstallPart(CPart& part, int mode, const InstallUiContext& context, bool& ownReturnCode) override;
    void CachePartInstaller(CPart& part, const std::wstring& cacheRoot) override;
    void RemovePartCustomExecutes(const std::wstring& productCode) override;
    void ClearEndCustomExecutes() override;
    bool ShouldApplyPatch(CPatch& patch) override;
    int InstallPatch(CPatch& patch, int mode, const InstallUiContext& context) override;

private:
    CDistribution& distribution_;
};
