// What an answer file changes outside itself: the wizard pages' records while it is read, the distribution's
// features and directories when it is applied. The program backs them with the configuration and the
// distribution.
#pragma once

#include <string>

class SpecFilePages {
public:
    virtual ~SpecFilePages() = default;
    virtual void SetWelcomeAutoAdvance(bool on) = 0;
    virtual void SetLaunchWarningsDisabled(bool on) = 0;
    virtual void SetEndCheckboxState(bool checked) = 0;
    // False when the installation-type page has no type of that name.
    virtual bool SelectInstallType(const std::wstring& name) = 0;
    virtual void HideInstallTypePage() = 0;
    // The property of the single-directory page's directory, counted from 1; empty beyond its list.
    virtual std::wstring GetRootDirectoryProperty(unsigned number) = 0;
};

class SpecFileDistribution {
public:
    virtual ~SpecFileDistribution() = default;
    virtual bool HasFeature(const std::wstring& name) = 0;
    // The feature's configurable directory; empty when the feature is unknown or has none.
    virtual std::wstring GetFeatureDirectory(const std::wstring& feature) = 0;
    virtual void SetFeatureDirectory(const std::wstring& feature, const std::wstring& path) = 0;
    // False, with the restriction's message, when the path may not become the directory's; with setTarget an
    // acceptable path becomes the directory's target.
    virtual bool CheckDirectoryRestrictions(const std::wstring& directory, const std::wstring& path,
                                            std::wstring& message, bool setTarget) = 0;
    // Whether the configuration names a product-notification library.
    virtual bool HasProductNotification() = 0;
};
