// MsiInstallProductW: the command line, the package with its transforms, the execute sequence with its
// messages to the external UI, and the end of the run (commit, or rollback after a cancel or a failure).
#include "platform/installer/msi_install_api.h"

#include "platform/installer/database_object.h"
#include "platform/installer/install_command_line.h"
#include "platform/installer/install_run.h"
#include "platform/installer/install_sources.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/patch_package.h"
#include "platform/installer/product_store.h"
#include "platform/win32/error_text.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/registry.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/write_faults.h"

#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

namespace msi_service {
namespace {

// The transform files a run writes out (a package's own transforms, a patch's), deleted when the run ends.
struct TransformFiles {
    std::vector<std::wstring> files;
    std::wstring NewFile(const std::wstring& stem)
    {
        std::wstring file = win32::KnownFolderPath(win32::KnownFolder::UserTemp) + L"\\" + stem + L"-" + std::to_wstring(files.size()) + L".mst";
        files.push_back(file);
        return file;
    }
    ~TransformFiles()
    {
        for (const auto& file : files)
            DeleteFileW(file.c_str());
    }
};

// The package's database as the package file holds it; an install error code otherwise.
UINT OpenPackageDatabase(const std::wstring& packagePath, MSIHANDLE& database)
{
    if (GetFileAttributesW(packagePath.c_str()) == INVALID_FILE_ATTRIBUTES)
        return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    if (MsiOpenDatabaseW(packagePath.c_str(), MSIDBOPEN_READONLY, &database) != ERROR_SUCCESS)
        return ERROR_INSTALL_PACKAGE_INVALID;
    return ERROR_SUCCESS;
}

// The ProductCode property of an open database, before any transform; empty when it has none.
std::wstring DatabaseProductCode(MSIHANDLE database)
{
    MSIHANDLE view = 0, record = 0;
    std::wstring code;
    if (MsiDatabaseOpenViewW(database, L"SELECT `Value` FROM `Property` WHERE `Property` = 'ProductCode'", &view) == ERROR_SUCCESS &&
        MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS) {
        wchar_t text[64] = {};
        DWORD length = 64;
        if (MsiRecordGetStringW(record, 1, text, &length) == ERROR_SUCCESS)
            code = text;
    }
    for (MSIHANDLE handle : {record, view})
        if (handle)
            MsiCloseHandle(handle);
    return code;
}

// Applies the transforms of TRANSFORMS to the package's open database; an install error code otherwise, with the
// database closed. ":name" is a transform the package carries in a substorage of its own.
UINT ApplyPackageTransforms(const std::wstring& packagePath, const std::wstring& transforms, TransformFiles& written, MSIHANDLE& database)
{
    for (const auto& name : SplitPropertyList(transforms)) {
        std::wstring path = TransformFilePath(packagePath, name);
        bool ready = true;
        if (CarriedTransform(name)) {
            path = written.NewFile(L"package-transform");
            ready = ExtractPatchTransform(packagePath, name.substr(1), path);
        }
        if (!ready || MsiDatabaseApplyTransformW(database, path.c_str(), 0) != ERROR_SUCCESS) {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"Transform " + (ready ? path : name) + L" cannot be applied.");
            MsiCloseHandle(database);
            database = 0;
            return ERROR_INSTALL_TRANSFORM_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

void SendCommonData(SessionObject& session)
{
    std::wstring language = session.Property(L"ProductLanguage");
    SendInstallMessage(session, INSTALLMESSAGE_COMMONDATA, L"1: 0 2: " + (language.empty() ? std::wstring(L"0") : language) + L" 3: 1252");
    SendInstallMessage(session, INSTALLMESSAGE_COMMONDATA, L"1: 1 2: " + session.Property(L"ProductName"));
    SendInstallMessage(session, INSTALLMESSAGE_COMMONDATA, L"1: 2 2: 1");
}

// A product's entry in the store, looked up once for the looks a run takes before its actions, which alone change it.
class RegisteredProduct {
public:
    const std::optional<ProductEntry>& Of(const std::wstring& productCode)
    {
        if (!looked_ || productCode != code_) {
            entry_ = ProductStore::FindProduct(productCode);
            code_ = productCode;
            looked_ = true;
        }
        return entry_;
    }

private:
    bool looked_ = false;
    std::wstring code_;
    std::optional<ProductEntry> entry_;
};

UINT RunExecuteSequence(MSIHANDLE handle, SessionObject& session)
{
    auto rows = session.Rows("InstallExecuteSequence",
                             "SELECT `Action`, `Condition`, `Sequence` FROM `InstallExecuteSequence` ORDER BY `Sequence`");
    for (auto& row : rows) {
        int sequence = row[3].AsInteger();
        if (sequence == MSI_NULL_INTEGER || sequence <= 0)
            continue;
        std::wstring action = row[1].AsText();
        MSICONDITION condition = EvaluateSessionCondition(session, row[2].AsText());
        if (condition == MSICONDITION_ERROR) {
            session.install->failure = L"The condition of " + action + L" is not valid";
            return ERROR_INSTALL_FAILURE;
        }
        if (condition == MSICONDITION_FALSE) {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"Skipping action: " + action + L" (condition is false)");
            continue;
        }
        if (!ReportActionStart(session, action))
            return ERROR_INSTALL_USEREXIT;
        UINT answer = RunSessionAction(handle, session, action);
        if (session.install->cancelled)
            return ERROR_INSTALL_USEREXIT;
        if (answer == ERROR_FUNCTION_NOT_CALLED) {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"Action " + action + L" is not known here and is skipped.");
            continue;
        }
        if (answer != ERROR_SUCCESS) {
            if (session.install->failure.empty())
                session.install->failure = L"Action " + action + L" failed with " + std::to_wstring(answer);
            return answer == ERROR_INSTALL_USEREXIT ? ERROR_INSTALL_USEREXIT : ERROR_INSTALL_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

// The product is installed from another package of the same product code: that needs a reinstall that
// recaches the package ('v').
bool OtherVersionInstalled(SessionObject& session, RegisteredProduct& registered)
{
    std::wstring productCode = session.Property(L"ProductCode");
    if (productCode.empty())
        return false;
    const auto& installed = registered.Of(productCode);
    if (!installed || installed->packageCode.empty())
        return false;
    if (win32::SameNameNoCase(installed->packageCode, PackageCode(session)))
        return false;
    return session.Property(L"REINSTALLMODE").find(L'v') == std::wstring::npos;
}

// Reads each patch, checks that it targets the package's product and writes its transforms out. A patch whose
// code is already among `applications` is passed over.
UINT PreparePatches(const std::wstring& productCode, const std::vector<std::wstring>& paths, std::vector<PatchApplication>& applications,
                    TransformFiles& written)
{
    for (const auto& path : paths) {
        PatchPackage package;
        UINT answer = ReadPatchPackage(path, package);
        if (answer != ERROR_SUCCESS)
            return answer;
        bool targeted = false;
        for (const auto& target : package.targets)
            targeted = targeted || win32::SameNameNoCase(target, productCode);
        if (!targeted) {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"The patch " + path + L" does not target this product.");
            return ERROR_PATCH_TARGET_NOT_FOUND;
        }
        bool known = false;
        for (const auto& application : applications)
            known = known || win32::SameNameNoCase(application.code, package.patchCode);
        if (known)
            continue;
        for (const auto& name : package.transforms) {
            if (!ExtractPatchTransform(path, name, written.NewFile(package.patchCode.substr(1, 36)))) {
                WriteInstallerLog(INSTALLMESSAGE_INFO, L"The transform " + name + L" of the patch " + path + L" cannot be read.");
                return ERROR_PATCH_PACKAGE_INVALID;
            }
        }
        applications.push_back({path, package.patchCode, package.transformList});
    }
    return ERROR_SUCCESS;
}

// The package code of a package file; empty when its summary cannot be read.
std::wstring PackageRevision(const std::wstring& packagePath)
{
    MSIHANDLE database = 0;
    if (OpenCheckedDatabase(packagePath.c_str(), MSIDBOPEN_READONLY, true, &database) != ERROR_SUCCESS)
        return std::wstring();
    constexpr UINT kRevision = 9;
    constexpr DWORD kBuffer = 64;
    std::wstring revision;
    // The checked file answers a plain text itself: libmsi would read the whole package for this one property.
    auto object = LookupMsiHandleAs<DatabaseObject>(database);
    std::optional<std::string> stored;
    if (object && !object->LibmsiOpened() && object->storedTables)
        stored = object->storedTables->SummaryText(kRevision);
    if (stored) {
        if (stored->size() < kBuffer)  // a longer one does not fit the buffer below
            revision = FromUtf8(*stored).substr(0, 38);
    } else {
        MSIHANDLE summary = 0;
        if (MsiGetSummaryInformationW(database, nullptr, 0, &summary) == ERROR_SUCCESS) {
            wchar_t text[kBuffer] = {};
            DWORD length = kBuffer;
            UINT type = 0;
            INT number = 0;
            FILETIME time{};
            if (MsiSummaryInfoGetPropertyW(summary, kRevision, &type, &number, &time, text, &length) == ERROR_SUCCESS)
                revision = std::wstring(text).substr(0, 38);
            MsiCloseHandle(summary);
        }
    }
    MsiCloseHandle(database);
    return revision;
}

// What a run over an installed product with that product's own package applies again: the transforms the package
// carries that the install named, and the cached patches; else a repair or removal would act on the product as
// it was before them.
struct RegisteredChanges {
    std::wstring transforms;
    std::vector<std::wstring> patches;
};

RegisteredChanges RegisteredProductChanges(const std::wstring& packagePath, const std::wstring& productCode,
                                           RegisteredProduct& registered)
{
    RegisteredChanges changes;
    if (productCode.empty())
        return changes;
    const auto& installed = registered.Of(productCode);
    if (!installed || (!win32::SameNameNoCase(installed->localPackage, packagePath) &&
                       !win32::SameNameNoCase(installed->packageCode, PackageRevision(packagePath))))
        return changes;
    for (const auto& patch : ProductStore::Patches(productCode))
        changes.patches.push_back(patch.localPackage);
    changes.transforms = RegisteredTransforms(*installed);
    return changes;
}

// The machine-wide lock of running installs: one install at a time, across processes.
// A mutex is its owner's again and again, so the thread that runs an install (its UI handler included) is
// kept out by a flag of its own.
thread_local bool t_installRunning = false;

// The lock's handle, kept for the process's later runs: opening the named object again resets its shared file
// and maps a new page every time. One per machine root; a child made by fork opens its own and leaves the
// parent's alone.
HANDLE ExecuteMutex()
{
    static std::mutex guard;
    static HANDLE kept = nullptr;
    static pid_t owner = 0;
    static std::string keptRoot;
    const std::string root = win32::MachineRoot().string();
    std::lock_guard lock(guard);
    const pid_t self = ::getpid();
    if (kept == nullptr || owner != self || keptRoot != root) {
        HANDLE made = CreateMutexW(nullptr, FALSE, L"Global\\_MSIExecute");
        if (made == nullptr)
            return nullptr;
        if (kept != nullptr && owner == self)
            CloseHandle(kept);
        kept = made;
        owner = self;
        keptRoot = root;
    }
    return kept;
}

class ExecuteLock {
public:
    ExecuteLock() : mutex_(t_installRunning ? nullptr : ExecuteMutex())
    {
        if (mutex_ == nullptr)
            return;
        DWORD wait = WaitForSingleObject(mutex_, 0);
        held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
        t_installRunning = held_;
    }
    ~ExecuteLock()
    {
        if (held_) {
            t_installRunning = false;
            ReleaseMutex(mutex_);
        }
    }
    ExecuteLock(const ExecuteLock&) = delete;
    ExecuteLock& operator=(const ExecuteLock&) = delete;
    bool Held() const { return held_; }

private:
    HANDLE mutex_;
    bool held_ = false;
};

} // namespace

std::wstring DiskErrorWords(DWORD error)
{
    std::wstring text = win32::SystemErrorText(error) ? win32::SystemErrorText(error) : L"Error";
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r'))
        text.pop_back();
    return text + L" (" + std::to_wstring(error) + L")";
}

UINT RunPackageInstall(const std::wstring& packagePath, const std::vector<std::pair<std::wstring, std::wstring>>& properties,
                       InstallRun* parent)
{
    std::optional<ExecuteLock> lock;
    if (parent == nullptr) {
        lock.emplace();
        if (!lock->Held()) {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"Another install is running on this machine.");
            return ERROR_INSTALL_ALREADY_RUNNING;
        }
        // A journal that cannot be put back leaves the machine in a state no plan may start from.
        if (!InstallJournal::RecoverAbandoned()) {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"An earlier install left unfinished cannot be rolled back; nothing is installed.");
            return ERROR_INSTALL_FAILURE;
        }
    }
    std::wstring transforms, patchList;
    for (const auto& [name, value] : properties) {
        if (name == L"TRANSFORMS")
            transforms = value;
        else if (name == L"PATCH")
            patchList = value;
    }
    // The package is read once: its product code, which says what is registered for it, comes from the same open
    // database that then takes the transforms.
    MSIHANDLE database = 0;
    UINT opened = OpenPackageDatabase(packagePath, database);
    if (opened != ERROR_SUCCESS)
        return opened;
    const std::wstring productCode = DatabaseProductCode(database);
    RegisteredProduct product;
    RegisteredChanges registered = RegisteredProductChanges(packagePath, productCode, product);
    if (!registered.transforms.empty())
        transforms = registered.transforms;
    TransformFiles written;
    std::vector<PatchApplication> patches;
    for (const auto& paths : {SplitPropertyList(patchList), registered.patches}) {
        UINT read = paths.empty() ? ERROR_SUCCESS : PreparePatches(productCode, paths, patches, written);
        if (read != ERROR_SUCCESS) {
            MsiCloseHandle(database);
            return read;
        }
    }
    for (const auto& file : written.files)
        transforms += (transforms.empty() ? L"" : L";") + file;
    opened = ApplyPackageTransforms(packagePath, transforms, written, database);
    if (opened != ERROR_SUCCESS)
        return opened;
    MSIHANDLE handle = 0;
    std::wstring reference = L"#" + std::to_wstring(database);
    UINT answer = MsiOpenPackageW(reference.c_str(), &handle);
    MsiCloseHandle(database);
    if (answer != ERROR_SUCCESS)
        return ERROR_INSTALL_PACKAGE_INVALID;
    auto session = LookupSession(handle);
    std::unique_lock sessionLock(session->mutex);
    session->packagePath = packagePath;
    session->SetProperty(L"OriginalDatabase", packagePath);
    session->SetProperty(L"DATABASE", packagePath);
    // A run from the cached package takes its uncompressed files from where the product was installed from.
    bool fromCache = false;
    if (const auto& installed = product.Of(session->Property(L"ProductCode"));
        installed && win32::SameNameNoCase(installed->localPackage, packagePath)) {
        fromCache = true;
        if (!installed->installSource.empty()) {
            session->SetProperty(L"SourceDir", installed->installSource);
            session->SetProperty(L"SOURCEDIR", installed->installSource);
        }
    }
    for (const auto& [name, value] : properties)
        session->SetProperty(name, value);
    if (!registered.transforms.empty())
        session->SetProperty(L"TRANSFORMS", registered.transforms);
    // An installed product keeps the context it was installed in, whatever the command line says.
    if (const auto& installed = product.Of(session->Property(L"ProductCode")))
        session->SetProperty(L"ALLUSERS", installed->context == MSIINSTALLCONTEXT_MACHINE ? L"1" : L"");

    auto run = std::make_shared<InstallRun>();
    run->handle = handle;
    run->fromCachedPackage = fromCache;
    run->patches = patches;
    const long diskFullBefore = win32::DiskFullCount();
    std::unique_ptr<InstallJournal> journal;
    if (parent) {
        run->journal = parent->journal;
    } else {
        journal = InstallJournal::Begin();
        run->journal = journal.get();
    }
    session->install = run;
    if (run->journal == nullptr) {
        session->install.reset();
        sessionLock.unlock();
        MsiCloseHandle(handle);
        return ERROR_INSTALL_FAILURE;
    }

    std::wstring productName = session->Property(L"ProductName");
    if (OtherVersionInstalled(*session, product)) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Another version of " + productName + L" is installed.");
        answer = ERROR_PRODUCT_VERSION;
    } else {
        if (!parent) {
            SendInstallMessage(*session, INSTALLMESSAGE_INITIALIZE, L"");
            SendCommonData(*session);
        }
        answer = RunExecuteSequence(handle, *session);
        if (parent && run->cancelled)
            parent->cancelled = true;
        if (parent)
            parent->rebootRequired = parent->rebootRequired || run->rebootRequired;
    }
    if (!parent) {
        // A change whose record could not be written must not last: the run fails and rolls back what is recorded.
        if (answer == ERROR_SUCCESS && journal->Failed()) {
            run->failure = L"The rollback journal cannot be written: " + DiskErrorWords(journal->FailureError());
            answer = ERROR_INSTALL_FAILURE;
        }
        // A run that met a full disk says so, whatever step met it.
        const std::wstring diskFull = DiskErrorWords(ERROR_DISK_FULL);
        if (answer != ERROR_SUCCESS && win32::DiskFullCount() != diskFullBefore && run->failure.find(diskFull) == std::wstring::npos)
            run->failure += L": " + diskFull;
        if (answer == ERROR_SUCCESS) {
            journal->Commit();
        } else {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"Rolling back: " + (run->cancelled ? std::wstring(L"the user cancelled") : run->failure));
            if (!journal->Rollback())
                answer = ERROR_INSTALL_FAILURE;
        }
        if (answer == ERROR_SUCCESS && run->rebootRequired) {
            win32::LogMachineEvent("installer: restart required by " + ToUtf8(productName) + ", suppressed");
            answer = ERROR_SUCCESS_REBOOT_REQUIRED;
        }
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Product: " + productName + L" -- " +
                                                   (answer == ERROR_SUCCESS || answer == ERROR_SUCCESS_REBOOT_REQUIRED
                                                        ? L"Installation operation completed successfully."
                                                        : L"Installation operation failed."));
        SendInstallMessage(*session, INSTALLMESSAGE_TERMINATE, L"");
    }
    session->install.reset();
    sessionLock.unlock();
    MsiCloseHandle(handle);
    return answer;
}

} // namespace msi_service

using namespace msi_service;

extern "C" UINT MsiInstallProductW(LPCWSTR packagePath, LPCWSTR commandLine)
{
    if (packagePath == nullptr || *packagePath == L'\0')
        return ERROR_INVALID_PARAMETER;
    std::wstring line = commandLine ? commandLine : L"";
    WriteInstallerLog(INSTALLMESSAGE_INFO, L"Installing " + std::wstring(packagePath) + L" with the command line: " + line);
    auto properties = ParseInstallCommandLine(line);
    if (!properties) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"The command line is not valid.");
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Install result: " + std::to_wstring(ERROR_INVALID_COMMAND_LINE));
        return ERROR_INVALID_COMMAND_LINE;
    }
    UINT answer = RunPackageInstall(packagePath, *properties);
    WriteInstallerLog(INSTALLMESSAGE_INFO, L"Install result: " + std::to_wstring(answer));
    return answer;
}
