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
    // Whether the pages' graphics cabinet was extracted in this process, and the folder it went to.
    bool IsGraphicsCabinetExtracted() const { return graphicsExtracted_; }
    void SetGraphicsCabinetExtracted(bool extracted) { graphicsExtracted_ = extracted; }
    const std::wstring& GetGraphicsFolder() const { return graphicsFolder_; }
    void SetGraphicsFolder(const std::wstring& folder) { graphicsFolder_ = folder; }
    // The QVPathsDefinition attributes of a directory property; none without the engine.
    virtual unsigned GetPathsDefinitionAttributes(const wchar_t* property) const;
    // Set when the distribution has no licence types (or its packages no licence table).
    bool GetLicenseFlag() const { return licenseFlag_; }
    void SetLicenseFlag(bool flag) { licenseFlag_ = flag; }

protected:
    CConfigInfo& config_;
    bool graphicsExtracted_ = false;
    std::wstring graphicsFolder_;
    bool licenseFlag_ = false;
};
