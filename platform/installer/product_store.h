// The machine's store of installed products, their features, components and applied patches, in
// <root>/installer.db; several processes at once, every write one transaction. Also the test API.
#pragma once

#include "platform/win32/windows_types.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace win32 {
struct StoreImage;
}

namespace msi_service {

struct ProductEntry {
    std::wstring productCode;   // "{GUID}" as registered
    std::wstring upgradeCode;
    std::wstring packageCode;
    std::wstring version;       // "1.2.3"
    int language = 1033;
    std::wstring name;
    std::wstring localPackage;  // cached package under C:\Windows\Installer
    std::wstring publisher;
    std::wstring installLocation;
    std::wstring installSource;
    std::wstring installDate;   // YYYYMMDD
    int context = 4;            // MSIINSTALLCONTEXT_MACHINE
    int state = 5;              // INSTALLSTATE_DEFAULT: installed; 1 advertised
    // False for a product registered without "VersionString" (it answers "Version" only).
    bool versionStringRegistered = true;
};

struct FeatureEntry {
    std::wstring feature;
    std::wstring parent;
    int state = 3;              // INSTALLSTATE_LOCAL
};

struct ComponentEntry {
    std::wstring componentCode;
    std::wstring keyPath;       // Windows path of the key file or folder
    int state = 3;
};

struct PatchEntry {
    std::wstring patchCode;
    std::wstring transforms;
    std::wstring localPackage;
    int state = 1;              // MSIPATCHSTATE_APPLIED
};

// A qualified component a product published: a category (a GUID) and a qualifier within it lead to one of the
// product's components.
struct QualifiedComponentEntry {
    std::wstring category;
    std::wstring qualifier;
    std::wstring componentCode;
    std::wstring appData;
    std::wstring feature;
};

// Who a product was registered to.
struct UserInfoEntry {
    std::wstring userName;
    std::wstring company;
    std::wstring productId;
};

// A call of the store that failed; `error` says why as a Win32 code (112 for a full disk).
class StoreError : public std::runtime_error {
public:
    StoreError(const std::string& what, DWORD error) : std::runtime_error(what), error(error) {}
    DWORD error;
};

// The machine-wide lock of the store (a lock on <root>/installer.lock, released by the kernel when its holder dies):
// held while abandoned journals are put back and while a new journal is made, so that no process reads the store
// half put back, nor takes a journal being made for abandoned.
class StoreLock {
public:
    StoreLock();
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int fd_ = -1;
};

// Every call of the store first puts back, once per process and machine, the installs and removals that a killed
// process left unfinished: nothing plans from a store that a half-done install changed.
class ProductStore {
public:
    // Adds or replaces a product (its features, components and patches stay).
    static void PutProduct(const ProductEntry& product);
    static void PutFeature(const std::wstring& productCode, const FeatureEntry& feature);
    // Adds or replaces several features, in order, and removes others, in one transaction.
    static void UpdateFeatures(const std::wstring& productCode, const std::vector<FeatureEntry>& put,
                               const std::vector<std::wstring>& removed);
    static void PutComponent(const std::wstring& productCode, const ComponentEntry& component);
    // Adds or replaces several components, and drops the claims on others, in one transaction.
    static void UpdateComponents(const std::wstring& productCode, const std::vector<ComponentEntry>& put,
                                 const std::vector<std::wstring>& removed);
    // The same with the entries to put made one at a time, `put` entries by their place: a product of many
    // thousand components need not hold all of them at once.
    static void UpdateComponents(const std::wstring& productCode, size_t put,
                                 const std::function<ComponentEntry(size_t)>& entryAt,
                                 const std::vector<std::wstring>& removed);
    static void PutPatch(const std::wstring& productCode, const PatchEntry& patch);
    // Adds or replaces the product's entry for the entry's category and qualifier.
    static void PutQualifiedComponent(const std::wstring& productCode, const QualifiedComponentEntry& entry);
    static void RemoveQualifiedComponent(const std::wstring& productCode, const std::wstring& category, const std::wstring& qualifier);
    static void PutUserInfo(const std::wstring& productCode, const UserInfoEntry& info);
    // Removes a product with everything registered for it.
    static void RemoveProduct(const std::wstring& productCode);
    static void RemoveFeature(const std::wstring& productCode, const std::wstring& feature);
    // Drops one product's claim on a component; the component's other clients keep theirs.
    static void RemoveComponent(const std::wstring& productCode, const std::wstring& componentCode);
    static void SetProductState(const std::wstring& productCode, int state);
    static void SetFeatureStates(const std::wstring& productCode, int state);

    // Product codes compare without regard to case; answers in registration order.
    static std::optional<ProductEntry> FindProduct(const std::wstring& productCode);
    static std::vector<ProductEntry> Products();
    static std::vector<FeatureEntry> Features(const std::wstring& productCode);
    // (product code, component) pairs of one component code.
    static std::vector<std::pair<std::wstring, ComponentEntry>> ComponentClients(const std::wstring& componentCode);
    static std::vector<ComponentEntry> Components(const std::wstring& productCode);
    // The component codes that products other than this one have registered; a code two of them hold comes twice.
    static std::vector<std::wstring> ComponentsOfOtherProducts(const std::wstring& productCode);
    static std::vector<PatchEntry> Patches(const std::wstring& productCode);
    static std::optional<std::pair<std::wstring, PatchEntry>> FindPatch(const std::wstring& patchCode);
    static std::vector<QualifiedComponentEntry> QualifiedComponents(const std::wstring& productCode);
    // (product code, entry) pairs of one category, in publishing order.
    static std::vector<std::pair<std::wstring, QualifiedComponentEntry>> QualifiedComponentsOfCategory(const std::wstring& category);
    static std::optional<UserInfoEntry> UserInfo(const std::wstring& productCode);
    // The folders the product's installs made (Windows paths, no trailing backslash); none for a product absent or
    // registered before the store kept them.
    static std::optional<std::vector<std::wstring>> MadeFolders(const std::wstring& productCode);
    // Replaces that list, and marks the product as one whose list is kept.
    static void SetMadeFolders(const std::wstring& productCode, const std::vector<std::wstring>& folders);

    // Starts making the current machine's store on a thread of its own when it has none
    // (win32::MakeNewStoreFileAhead): the first write finds it made, and a run that writes nothing leaves none.
    static void MakeAhead();
};

// Fills a new store at the current version (win32::MakeNewStoreFile): what the first open of an empty file writes.
bool BuildProductStore(sqlite3* building);
// A new store's bytes as BuildProductStore makes them, taken from it when the program is built.
extern const win32::StoreImage kProductStoreImage;

// The transforms list registered in the product's installer key (the Transforms value): the transforms every
// later run over the product applies again. Empty when there is none.
std::wstring RegisteredTransforms(const ProductEntry& product);

} // namespace msi_service
