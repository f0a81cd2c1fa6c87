// Installer settings in their XML file.
#include "toolbox/KovoInstallerSettings.h"

#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "toolbox/CreateDirectoryRecurse.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/KovoRegistry.h"
#include "toolbox/PathTexts.h"

using KovoToolbox::KovoOutput;
using KovoToolbox::XmlFileItem;

namespace {

// Keeps two installer preferences as items below the root of one XML file. The path doubles as the
// usable flag: Absorb empties it after an error, and from then on the getters return their
// defaults and the setters do nothing. The document is made only when needed: getters just look at
// one that exists, while setters create it through Document and write the whole file after each
// change.
constexpr const wchar_t* kRootName = L"KovoInstallerSettings";
constexpr const wchar_t* kCacheProducts = L"cacheProductsAtInstall";
constexpr const wchar_t* kCachingDefaults = L"cachingDefaultsEnabled";

}  // namespace

KovoInstallerSettings::KovoInstallerSettings(const std::wstring& folder) { Initialize(folder); }

KovoInstallerSettings::KovoInstallerSettings()
{
    HKEY key = nullptr;
    std::wstring folder;
    const LONG opened =
        KovoToolbox::KovoRegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Quorvant\\Common\\Installer", KEY_READ, &key);
    // The value is queried only after a successful open, and the path stays empty, hence unusable,
    // when either step fails.
    const bool read = opened == ERROR_SUCCESS && KovoToolbox::KovoRegQueryString(key, L"QVPUBAPPDATADIR", folder) == 0;
    if (key)
        KovoToolbox::KovoRegCloseKey(&key);
    if (read)
        Initialize(folder);
}

// To be called only from within a catch block, since it works on the exception being handled.
void KovoInstallerSettings::Absorb()
{
    KovoOutput::HandleCurrentException();
    path_.Empty();
}

void KovoInstallerSettings::Initialize(const std::wstring& folder)
{
    if (folder.empty())
        return;
    try {
        path_.Assign(folder.c_str(), KovoToolbox::kStrictPathDirectory);
        path_.Append(L"RVK\\KovoInstaller\\settings.xml", KovoToolbox::kStrictPathFile);
        if (KovoToolbox::IsFile(path_.GetString())) {
            // Loaded into a local first, so a failed load does not leave a half-read document in
            // the member.
            auto loaded = std::make_unique<KovoToolbox::XmlFile>();
            loaded->Load(path_.GetString());
            document_ = std::move(loaded);
        }
    } catch (...) {
        Absorb();
    }
}

KovoToolbox::XmlFile& KovoInstallerSettings::Document()
{
    if (!document_) {
        document_ = std::make_unique<KovoToolbox::XmlFile>();
        document_->root.SetName(kRootName);
    }
    return *document_;
}

DWORD KovoInstallerSettings::GetCacheProductsAtInstall()
{
    // Document is not called here, because it would create a document merely to read from it.
    if (!IsUsable() || !document_)
        return kNotSet;
    try {
        XmlFileItem item;
        if (!document_->root.FindItem(kCacheProducts, item))
            return kNotSet;
        DWORD value = kNotSet;
        item.GetValue(value);
        return value;
    } catch (...) {
        Absorb();
        return kNotSet;
    }
}

bool KovoInstallerSettings::GetCachingDefaultsEnabled()
{
    if (!IsUsable() || !document_)
        return false;
    try {
        XmlFileItem item;
        if (!document_->root.FindItem(kCachingDefaults, item))
            return false;
        bool value = false;
        item.GetValue(value);
        return value;
    } catch (...) {
        Absorb();
        return false;
    }
}

void KovoInstallerSettings::SetCacheProductsAtInstall(DWORD value)
{
    if (!IsUsable())
        return;
    try {
        // An item of this name is reused, so setting the value again changes it instead of adding
        // a second one.
        XmlFileItem item(Document().root, kCacheProducts, XmlFileItem::ReuseExisting);
        item.SetValue(value);
        Save();
    } catch (...) {
        Absorb();
    }
}

void KovoInstallerSettings::SetCachingDefaultsEnabled(bool value)
{
    if (!IsUsable())
        return;
    try {
        XmlFileItem item(Document().root, kCachingDefaults, XmlFileItem::ReuseExisting);
        item.SetValue(value ? L"true" : L"false");
        Save();
    } catch (...) {
        Absorb();
    }
}

void KovoInstallerSettings::Save()
{
    if (!IsUsable())
        return;
    // An existing file proves that its folder exists, so folders are created only when the file is
    // missing.
    if (!KovoToolbox::IsFile(path_.GetString())) {
        KovoToolbox::StrictPath folder(path_);
        folder.GetParentDirectory();
        KovoToolbox::CreateDirectoryRecurse(folder.GetString(), nullptr, nullptr);
    }
    Document().Save(path_.GetString(), L"UTF-16");
}
