// Registration of an install in the product store and the installer's registry keys: component clients
// and key paths (ProcessComponents), features (PublishFeatures/UnpublishFeatures), the product with its
// cached LocalPackage (RegisterProduct) and the SourceList with its Media key (PublishProduct).
#include "platform/installer/install_run.h"

#include "platform/installer/install_command_line.h"
#include "platform/installer/install_registry_batch.h"

#include "platform/installer/msi_text.h"
#include "platform/installer/product_store.h"
#include "platform/win32/clock.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/copy_move.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/path_api.h"
#include "platform/installer/install_sources.h"

#include <algorithm>
#include <cwctype>
#include <functional>

namespace msi_service {

// Records an install in the product store, the package cache and the installer's registry keys,
// and takes the records away when the product leaves the machine. The actions read what to do from
// the session and save prior state in its journal ahead of their changes. RegisterProductAction
// caches package, transforms and patches and leaves the resulting list in
// session.install->registeredTransforms; PublishProductAction writes that list to the registry, so
// it must run later to see the cached names. PerMachine decides both the registry hive and the
// context stored with the product, which keeps the two in agreement.
bool PerMachine(SessionObject& session)
{
    std::wstring allUsers = session.Property(L"ALLUSERS");
    // ALLUSERS "2" counts as per machine only while Privileged is not empty; an empty ALLUSERS or
    // any other value means per user.
    return allUsers == L"1" || (allUsers == L"2" && !session.Property(L"Privileged").empty());
}

namespace {

const wchar_t* const kPackageCache = L"C:\\Windows\\Installer";

// The installer's key of a product: per machine under HKCR, per user under HKCU.
void ProductKey(SessionObject& session, HKEY& hive, std::wstring& key)
{
    // The two key paths differ in depth: the HKCR one starts at Installer, the HKCU one at
    // Software. The cleanup loop in PublishProductAction relies on this to know where to stop.
    std::wstring packed = PackedGuid(session.Property(L"ProductCode"));
    if (PerMachine(session)) {
        hive = HKEY_CLASSES_ROOT;
        key = L"Installer\\Products\\" + packed;
    } else {
        hive = HKEY_CURRENT_USER;
        key = L"Software\\Microsoft\\Installer\\Products\\" + packed;
    }
}

// On a 64-bit system the keys are always taken from the 64-bit registry view, whatever the bitness
// of the process. Opening, journaling and deleting must all use this same view, or they would act
// on different keys.
REGSAM InstallerKeyView()
{
    return win32::MachineSettings::Current().is64BitOs ? KEY_WOW64_64KEY : 0;
}

// A component without a key path is represented by its folder. Otherwise the file index gives a
// pair, the place of the owning component and the place of the file in it, so the folder comes
// from the owner and not from the component passed in.
std::wstring KeyPathOf(SessionObject& session, const SessionComponent& component)
{
    if (component.keyPath.empty())
        return session.FolderPath(component.directory);
    auto found = session.fileIndex.find(component.keyPath);
    if (found == session.fileIndex.end())
        return std::wstring();  // a registry key path
    const SessionComponent& owner = session.components[found->second.first];
    return session.FolderPath(owner.directory) + owner.files[found->second.second].name;
}

std::wstring Today()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t text[16];
    // Month and day are padded to two digits, so month 3 is written 03 and the text has eight
    // digits for a four-digit year.
    swprintf_s(text, 16, L"%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
    return text;
}

// The key handle and the hive, view and path must name the same key: the value is written through
// the handle, but the journal saves the old one by path.
bool SetStringValue(InstallJournal& journal, HKEY key, HKEY hive, REGSAM view, const std::wstring& path,
                    const std::wstring& name, const std::wstring& value)
{
    journal.SaveRegistryValue(hive, view, path, name);
    // The size is in bytes and includes the terminating null: a value of two characters is written
    // as (2 + 1) * 2 = 6 bytes.
    return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * 2)) == ERROR_SUCCESS;
}

// A free name under the package cache for a new LocalPackage (.msi) or patch (.msp).
std::wstring NewCachedPackageName(const std::wstring& productCode, const wchar_t* extension = L"msi")
{
    // The case-folded code is hashed, so the same product starts from the same name however its
    // GUID is written; each later attempt shifts the number until no file has the name. The mask
    // leaves at most eight hex digits, which fit the buffer with the extension.
    uint32_t seed = 2166136261u;
    for (wchar_t c : win32::FoldName(productCode))
        seed = (seed ^ static_cast<uint32_t>(c)) * 16777619u;
    for (uint32_t attempt = 0;; ++attempt) {
        wchar_t name[32];
        swprintf_s(name, 32, L"%x.%s", (seed + attempt * 2654435761u) & 0x7FFFFFFFu, extension);
        std::wstring path = std::wstring(kPackageCache) + L"\\" + name;
        // The name is only found free, not reserved. A caller must create the file before asking
        // again with the same code and extension, or it gets the same name twice.
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            return path;
    }
}

// Only a file directly in the package cache is the installer's to overwrite or remove: a cached package that a
// damaged or edited store names anywhere else (another folder, a share, the host through Z:) is left alone.
bool IsInPackageCache(const std::wstring& path)
{
    const std::wstring folder = std::wstring(kPackageCache) + L"\\";
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return false;
    const std::wstring full = win32::FullWindowsPath(path);
    // The folder text ends in a backslash and no separator may follow it:
    // C:\Windows\Installer\1a.msi passes, while C:\Windows\Installer\sub\1a.msi and
    // C:\Windows\Installer2\1a.msi do not.
    return full.size() > folder.size() && win32::SameNameNoCase(full.substr(0, folder.size()), folder) &&
           full.find_first_of(L"\\/", folder.size()) == std::wstring::npos;
}

// The cached copies among a registered transforms list: files directly in the package cache.
std::vector<std::wstring> CachedTransformFiles(const std::wstring& registered)
{
    std::vector<std::wstring> files;
    for (const auto& name : SplitPropertyList(registered))
        if (!CarriedTransform(name) && IsInPackageCache(name))
            files.push_back(name);
    return files;
}

// The transforms list the product keeps for later runs: the run's TRANSFORMS with each transform file replaced by
// its copy in the package cache (made here; a run over the cached copies keeps them). False, with the failure set,
// when a copy cannot be made.
bool CacheRunTransforms(SessionObject& session, const std::wstring& productCode, std::wstring& registered)
{
    InstallJournal& journal = *session.install->journal;
    registered.clear();
    for (const auto& name : SplitPropertyList(session.Property(L"TRANSFORMS"))) {
        std::wstring kept = name;
        if (!CarriedTransform(name)) {
            const std::wstring path = TransformFilePath(session.packagePath, name);
            // A transform that already lies in the cache keeps its path, so repeated runs do not
            // pile up copies of copies.
            if (IsInPackageCache(path)) {
                kept = path;
            } else {
                kept = NewCachedPackageName(productCode, L"mst");
                // The order matters: the folder has to exist before the copy, and a file already
                // under the name is set aside before CopyFileW, which is told to overwrite.
                if (!journal.CreateFolderPath(kPackageCache) || !journal.SetFileAside(kept) ||
                    !CopyFileW(path.c_str(), kept.c_str(), FALSE)) {
                    session.install->failure = L"Cannot cache the transform " + path + L" as " + kept;
                    return false;
                }
            }
        }
        // Carried transforms stay in the list under their own names, and the order of TRANSFORMS
        // is kept.
        registered += (registered.empty() ? L"" : L";") + kept;
    }
    return true;
}

} // namespace

// Sorts the components with an ID into those to record and those to drop, then hands both to the
// store in a single call. A component that the run neither installs nor removes keeps its stored
// entry.
UINT ProcessComponentsAction(SessionObject& session)
{
    std::wstring productCode = session.Property(L"ProductCode");
    session.install->journal->SaveProduct(productCode);
    // The components put, by their place: their entries are made as the store takes them.
    std::vector<size_t> put;
    std::vector<std::wstring> removed;
    for (size_t place = 0; place < session.components.size(); ++place) {
        const SessionComponent& component = session.components[place];
        if (component.componentId.empty())
            continue;
        bool installing = ComponentInstalling(session, component);
        // Going from local to running from source also counts as leaving, because the store
        // records components here only as local.
        bool leaving = component.action == INSTALLSTATE_ABSENT ||
                       (component.action == INSTALLSTATE_SOURCE && component.installed == INSTALLSTATE_LOCAL);
        if (installing)
            put.push_back(place);
        else if (leaving)
            removed.push_back(component.componentId);
    }
    // The callback gets a position in put, not in session.components, and translates it; with put
    // = {0, 3}, position 1 yields component 3.
    ProductStore::UpdateComponents(productCode, put.size(), [&](size_t at) {
        const SessionComponent& component = session.components[put[at]];
        return ComponentEntry{component.componentId, KeyPathOf(session, component), INSTALLSTATE_LOCAL};
    }, removed);
    return ERROR_SUCCESS;
}

// Serves both directions: when the product leaves, every feature is removed whatever its own
// action; otherwise the feature's action decides, and one with no listed action is left as stored.
UINT PublishFeaturesAction(SessionObject& session)
{
    std::wstring productCode = session.Property(L"ProductCode");
    session.install->journal->SaveProduct(productCode);
    bool leaving = ProductLeavesMachine(session);
    // One transaction for the action's features, also when the user ends it: what was reported so far is kept.
    std::vector<FeatureEntry> put;
    std::vector<std::wstring> removed;
    for (auto& feature : session.features) {
        if (!leaving && (feature.action == INSTALLSTATE_LOCAL || feature.action == INSTALLSTATE_SOURCE ||
                         feature.action == INSTALLSTATE_ADVERTISED || feature.action == INSTALLSTATE_DEFAULT)) {
            if (!ReportActionData(session, L"Feature: " + feature.key, 0)) {
                // If the user cancels at the third of three features to publish, the two before it
                // are still written and the third is not.
                ProductStore::UpdateFeatures(productCode, put, removed);
                return ERROR_INSTALL_USEREXIT;
            }
            // INSTALLSTATE_DEFAULT is a request and not a resulting state, so it is stored as
            // local.
            int state = feature.action == INSTALLSTATE_DEFAULT ? INSTALLSTATE_LOCAL : feature.action;
            put.push_back({feature.key, feature.parent, state});
        } else if (leaving || feature.action == INSTALLSTATE_ABSENT) {
            removed.push_back(feature.key);
        }
    }
    ProductStore::UpdateFeatures(productCode, put, removed);
    return ERROR_SUCCESS;
}

// Either forgets the product and sets its cached files aside, or refreshes its cached package,
// store entry, transforms and patches. The stored entry is read first, since both paths need the
// old file names.
UINT RegisterProductAction(SessionObject& session)
{
    InstallJournal& journal = *session.install->journal;
    std::wstring productCode = session.Property(L"ProductCode");
    journal.SaveProduct(productCode);
    std::optional<ProductEntry> installed = ProductStore::FindProduct(productCode);
    if (ProductLeavesMachine(session)) {
        // The names are collected before RemoveProduct, while the store can still supply them.
        std::vector<std::wstring> cached;
        if (installed) {
            cached.push_back(installed->localPackage);
            for (const auto& file : CachedTransformFiles(RegisteredTransforms(*installed)))
                cached.push_back(file);
        }
        for (const auto& patch : ProductStore::Patches(productCode))
            cached.push_back(patch.localPackage);
        for (const auto& file : cached)
            if (IsInPackageCache(file) && GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES)
                journal.SetFileAside(file);
        journal.RemoveEmptyFolder(kPackageCache);
        ProductStore::RemoveProduct(productCode);
        return ERROR_SUCCESS;
    }
    // Starting from the stored entry preserves the fields that a repeated run must not reset: the
    // cached package name, the first install source and the install date.
    ProductEntry entry = installed.value_or(ProductEntry{});
    std::wstring mode = session.Property(L"REINSTALLMODE");
    // A repeated run copies the package again only if none is recorded or REINSTALLMODE contains
    // v: "vomus" does, "omus" does not.
    bool recache = !installed || entry.localPackage.empty() || mode.find(L'v') != std::wstring::npos;
    // When the run was started from the cached package itself, the copy is skipped; setting that
    // file aside would take away the source of the copy.
    if (recache && !win32::SameNameNoCase(entry.localPackage, session.packagePath)) {
        if (!IsInPackageCache(entry.localPackage))
            entry.localPackage = NewCachedPackageName(productCode);
        if (!journal.CreateFolderPath(kPackageCache) || !journal.SetFileAside(entry.localPackage) ||
            !CopyFileW(session.packagePath.c_str(), entry.localPackage.c_str(), FALSE)) {
            session.install->failure = L"Cannot cache the package as " + entry.localPackage;
            return ERROR_INSTALL_FAILURE;
        }
    }
    entry.productCode = productCode;
    entry.upgradeCode = session.Property(L"UpgradeCode");
    entry.version = session.Property(L"ProductVersion");
    entry.language = std::wcstol(session.Property(L"ProductLanguage").c_str(), nullptr, 10);
    entry.name = session.Property(L"ProductName");
    entry.publisher = session.Property(L"Manufacturer");
    entry.installLocation = session.Property(L"ARPINSTALLLOCATION");
    std::wstring source = session.Property(L"SourceDir");
    if (!installed || entry.installSource.empty())
        entry.installSource = source;
    if (!installed)
        entry.installDate = Today();
    entry.context = PerMachine(session) ? MSIINSTALLCONTEXT_MACHINE : MSIINSTALLCONTEXT_USERUNMANAGED;
    entry.state = INSTALLSTATE_DEFAULT;
    entry.packageCode = PackageCode(session);
    std::wstring transforms;
    // Done before the old copies are dropped and the product is stored, so a failed copy leaves
    // the stored transforms list as it was.
    if (!CacheRunTransforms(session, productCode, transforms))
        return ERROR_INSTALL_FAILURE;
    // Copies the product no longer names go: a run with other transforms replaces the list.
    if (installed) {
        const auto keptFiles = CachedTransformFiles(transforms);
        for (const auto& file : CachedTransformFiles(RegisteredTransforms(*installed))) {
            // Compared without case, because the same cached file may be spelled differently in
            // the old and the new list.
            const bool kept = std::any_of(keptFiles.begin(), keptFiles.end(),
                                          [&](const std::wstring& other) { return win32::SameNameNoCase(other, file); });
            if (!kept && GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES)
                journal.SetFileAside(file);
        }
    }
    // Set even when the list is empty; PackageTransforms tells an empty list from one that was
    // never set.
    session.install->registeredTransforms = transforms;
    ProductStore::PutProduct(entry);
    for (const auto& patch : session.install->patches) {
        std::wstring cached;
        // A patch the product already has goes back to its cached file name; only one without a
        // usable name in the cache gets a new one, derived from the patch code.
        for (const auto& known : ProductStore::Patches(productCode))
            if (win32::SameNameNoCase(known.patchCode, patch.code))
                cached = known.localPackage;
        if (!IsInPackageCache(cached))
            cached = NewCachedPackageName(patch.code, L"msp");
        // A patch applied again from its cached copy is cached already.
        bool cachedAlready = win32::SameNameNoCase(cached, patch.path);
        if (!cachedAlready && (!journal.SetFileAside(cached) || !CopyFileW(patch.path.c_str(), cached.c_str(), FALSE))) {
            session.install->failure = L"Cannot cache the patch as " + cached;
            return ERROR_INSTALL_FAILURE;
        }
        // Stored only after the copy is in place, so the entry does not name a file that failed to
        // be cached.
        ProductStore::PutPatch(productCode, {patch.code, patch.transforms, cached, 1});
    }
    return ERROR_SUCCESS;
}

// The transforms later runs over the product apply again: as RegisterProduct cached them, else those the package
// carries itself.
static std::wstring PackageTransforms(SessionObject& session)
{
    // Without a registered list, transform files are left out, since no cached copy of them is
    // known that a later run could use.
    if (session.install->registeredTransforms)
        return *session.install->registeredTransforms;
    std::wstring carried;
    for (const auto& name : SplitPropertyList(session.Property(L"TRANSFORMS")))
        if (CarriedTransform(name))
            carried += (carried.empty() ? L"" : L";") + name;
    return carried;
}

// The product key's Transforms value: the list, or no value when the list is empty.
static bool KeepTransformsValue(InstallJournal& journal, HKEY product, HKEY hive, REGSAM view, const std::wstring& productKey,
                                const std::wstring& transforms)
{
    if (!transforms.empty())
        return SetStringValue(journal, product, hive, view, productKey, L"Transforms", transforms);
    // Saved before deletion, so the journal has the old value. A value that was not there counts
    // as success, because the wanted result is already reached.
    journal.SaveRegistryValue(hive, view, productKey, L"Transforms");
    const LSTATUS status = RegDeleteValueW(product, L"Transforms");
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// On removal deletes the product's key and then its empty parents; otherwise writes the name,
// transforms, source list and media. The first failed write stops those after it and fails the
// action.
UINT PublishProductAction(SessionObject& session)
{
    InstallJournal& journal = *session.install->journal;
    HKEY hive = nullptr;
    std::wstring productKey;
    ProductKey(session, hive, productKey);
    REGSAM view = InstallerKeyView();
    if (ProductLeavesMachine(session)) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(hive, productKey.c_str(), 0, KEY_ALL_ACCESS | view, &opened) == ERROR_SUCCESS) {
            journal.SaveRegistryTree(hive, view, productKey);
            // With a null subkey, RegDeleteTreeW empties the opened key but leaves the key itself,
            // which is why it is closed and then deleted by name.
            RegDeleteTreeW(opened, nullptr);
            RegCloseKey(opened);
            RegDeleteKeyExW(hive, productKey.c_str(), view, 0);
        }
        // The installer keys above it go once no product is left in them (HKCU keeps its Software key).
        std::wstring parent = productKey.substr(0, productKey.find_last_of(L'\\'));
        // Climbs one level at a time and stops at the first key that cannot be deleted as empty.
        // Under HKCR it goes from Installer\Products to Installer, which has no backslash and is
        // still tried; under HKCU the level without a backslash is Software, and the loop ends
        // before touching it.
        for (;;) {
            size_t slash = parent.find_last_of(L'\\');
            if ((slash == std::wstring::npos && hive != HKEY_CLASSES_ROOT) || !journal.DeleteEmptyRegistryKey(hive, view, parent))
                break;
            if (slash == std::wstring::npos)
                break;
            parent.resize(slash);
        }
        return ERROR_SUCCESS;
    }
    std::wstring sourceList = productKey + L"\\SourceList";
    std::wstring mediaKey = sourceList + L"\\Media";
    RegistryActionBatch batch(journal);
    HKEY product = journal.CreateRegistryKey(hive, view, productKey);
    HKEY list = journal.CreateRegistryKey(hive, view, sourceList);
    HKEY media = journal.CreateRegistryKey(hive, view, mediaKey);
    bool ok = product && list && media;
    if (ok) {
        std::wstring packagePath = session.packagePath;
        // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole text
        // is taken as the name.
        std::wstring packageName = packagePath.substr(packagePath.find_last_of(L"\\/") + 1);
        // A run from the cached package leaves PackageName alone, as the cache file's generated
        // name would replace the name to look for at the source.
        ok = SetStringValue(journal, product, hive, view, productKey, L"ProductName", session.Property(L"ProductName")) &&
             (session.install->fromCachedPackage || SetStringValue(journal, list, hive, view, sourceList, L"PackageName", packageName)) &&
             KeepTransformsValue(journal, product, hive, view, productKey, PackageTransforms(session));
        // Each value is named by the disk number and holds label, then prompt: disk 1 with label
        // DISK1 and prompt "First disk" gives the value 1 = "DISK1;First disk".
        for (auto& row : session.Rows("Media", "SELECT `DiskId`, `DiskPrompt`, `VolumeLabel` FROM `Media` ORDER BY `DiskId`"))
            ok = ok && SetStringValue(journal, media, hive, view, mediaKey, row[1].AsText(), row[3].AsText() + L";" + row[2].AsText());
    }
    // Reached on failure too, so the keys that did open are closed even if another could not be
    // created.
    for (HKEY key : {product, list, media})
        if (key)
            RegCloseKey(key);
    // Finish stands on the left so that it runs even when a write has failed; the other way round,
    // && would skip it.
    ok = batch.Finish() && ok;
    if (!ok) {
        session.install->failure = L"Cannot write the source list of the product";
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

} // namespace msi_service
