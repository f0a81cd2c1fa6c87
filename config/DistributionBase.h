// What the configuration asks of the distribution object: its current root and the merged session's properties.
// The engine's CDistribution derives from it; until one is attached, the configuration's own root and the merged
// package's session serve.
#pragma once

#include <string>

class CConfigInfo;

class CDistributionBase {
public:
    explicit CDistributionBase(CConfigInfo& config) : config_(config) {}
    virtual ~CDistributionBase() = default;

    // The root the distribution's files are read from now, with a trailing backslash.
    virtual std::wstring GetCurrentRootPath() const;
    // Sets a property in the merged package's session.
    virtual void SetProperty(const wchar_t* name, const wchar_t* value);
    virtual bool HasGraphicsCabinet() const { return false; }
    virtual std::wstring GetGraphicsFolder() const { return {}; }
    virtual unsigned GetPathsDefinitionAttributes() const { return 0; }
    virtual bool HasLicenseAgreements() const { return false; }

protected:
    CConfigInfo& config_;
};
