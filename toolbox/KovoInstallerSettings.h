// The installer's machine-wide preferences, kept in RVK\KovoInstaller\settings.xml below the public
// application-data folder. Reading never fails for the caller: at the first error the object becomes unusable
// and answers "not set" from then on, so a broken settings file never stops an installation. Without a file
// (the common case) nothing of the XML library is used until a setting is written.
#pragma once

#include "toolbox/StrictPath.h"
#include "toolbox/XmlFile.h"

#include <memory>
#include <string>

class KovoInstallerSettings {
public:
    // The not-set answer of GetCacheProductsAtInstall.
    static constexpr DWORD kNotSet = 3;

    explicit KovoInstallerSettings(const std::wstring& folder);
    // The folder from the registry value QVPUBAPPDATADIR; unusable without it.
    KovoInstallerSettings();
    KovoInstallerSettings(const KovoInstallerSettings&) = delete;
    KovoInstallerSettings& operator=(const KovoInstallerSettings&) = delete;

    void Initialize(const std::wstring& folder);
    DWORD GetCacheProductsAtInstall();
    bool GetCachingDefaultsEnabled();
    void SetCacheProductsAtInstall(DWORD value);
    void SetCachingDefaultsEnabled(bool value);
    // Writes the whole file, creating its folder first; errors go to the caller.
    void Save();

    bool IsUsable() const { return !path_.IsEmpty(); }
    const KovoToolbox::StrictPath& GetPath() const { return path_; }

private:
    // Reports the error under way to the logs and makes the object unusable.
    void Absorb();
    // The document, made with an empty root when there was no file to load.
    KovoToolbox::XmlFile& Document();

    KovoToolbox::StrictPath path_;
    // Null while no file was loaded and nothing written.
    std::unique_ptr<KovoToolbox::XmlFile> document_;
};
