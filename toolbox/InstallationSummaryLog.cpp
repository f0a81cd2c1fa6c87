// The installation summary log. Every change of the shared summary file is a read-modify-write under a lock
// file, and takes in the events other installers wrote meanwhile, so that concurrent runs lose nothing.
#include "toolbox/InstallationSummaryLog.h"

#include "platform/win32/clock.h"
#include "platform/win32/copy_move.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/file_lock.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/sync.h"
#include "toolbox/CreateDirectoryRecurse.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"
#include "toolbox/XercesExceptionReporter.h"
#include "toolbox/XmlFile.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <exception>
#include <memory>
#include <utility>

namespace KovoToolbox {
namespace {

// Relative to the common application-data folder. Open makes the lock path by plain concatenation,
// so the directory text has to keep a separator at its end.
const wchar_t* const kLogsFolder = L"Quorvant\\Installation Logs\\";
const wchar_t* const kSummaryName = L"InstallationSummaryLog.xml";
const wchar_t* const kLockName = L"InstallationSummaryLog.lock";
// How long Open waits for a time stamp no other run of the summary uses: past the next second.
const int kStampTries = 15;
// 15 pauses of 100 ms are at least 1.5 s, so the waiting crosses a change of second wherever in
// the second it began.
const DWORD kStampPauseMs = 100;
// Given as both the low and the high half of the length, which covers the file from offset 0 to
// any size it can have. A range may lie past the end of the file, so an empty lock file serves.
const DWORD kWholeRange = 0xFFFFFFFFu;

// Finishes the report of the error being handled; an abort request is kept for later.
void HandleError()
{
    // Called only inside catch blocks. It returns instead of throwing on, so that Open,
    // LoadSummaryOrMoveAside and WriteDetails can turn an error into false.
    if (KovoOutput::HandleCurrentException() == ErrorAbortRequested)
        KovoOutput::RequestAbort();
}

void CloseDocument(XmlFile*& document)
{
    // Deleting null does nothing, so a document may be closed twice. The null left behind is what
    // the writers test to see that the log is closed.
    delete document;
    document = nullptr;
}

// The logs folder under the common application-data folder; false when that folder is unknown.
bool LogsFolder(StrictPath& path)
{
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return false;
    path.Assign(folder, kStrictPathDirectory);
    path.Append(kLogsFolder, kStrictPathDirectory);
    return true;
}

void EnsureDirectory(const StrictPath& path)
{
    if (!IsDirectory(path.GetString()))
        CreateDirectoryRecurse(path.GetString(), nullptr, nullptr);
}

bool IsLeapYear(unsigned year)
{
    // 2024 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// tm_year x 10^9 + tm_yday x 10^6 + hhmmss of the local time now.
ULONGLONG DetailsNumber()
{
    // Days before each month in a common year. For 5 March 2024, 14:07:09, the day of the year is
    // 59 + 5 - 1 = 63, and 64 with the leap day; the year counts as 124, so the result is
    // 124064140709. The day needs at most three digits and the time six, so the fields never run
    // into each other.
    static const unsigned daysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const unsigned month = now.wMonth >= 1 && now.wMonth <= 12 ? now.wMonth : 1;
    ULONGLONG yearDay = daysBefore[month - 1] + now.wDay - 1;
    // The leap day moves only the dates from March on.
    if (month > 2 && IsLeapYear(now.wYear))
        ++yearDay;
    // The ull constant makes the sum 64 bits wide; 124 x 10^9 would not fit in 32.
    const ULONGLONG years = now.wYear - 1900ull;
    return years * 1000000000ull + yearDay * 1000000ull + now.wHour * 10000ull + now.wMinute * 100ull + now.wSecond;
}

}  // namespace

// Holds the lock file's exclusive lock; nested holders of one log share it.
class InstallationSummaryLog::FileLock {
public:
    explicit FileLock(InstallationSummaryLog& log) : log_(log)
    {
        // Only the outermost holder takes the lock. WriteDetails holds it while AddInstallEvent
        // asks for it again, and a second exclusive lock through another handle would wait for the
        // first one forever. The depth is a plain int, so one log must not be used by two threads
        // at once.
        if (log_.lockDepth_++ > 0)
            return;
        try {
            // OPEN_ALWAYS makes the lock file on first use, and it is left in place afterwards.
            // Full sharing lets other processes open it too, so that they queue in LockFileEx
            // instead of failing here.
            HANDLE handle = CreateFileW(log_.lockPath_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE)
                KovoOutput::ReportWindowsError(L"CreateFileW");
            OVERLAPPED whole{};
            // Without LOCKFILE_FAIL_IMMEDIATELY this waits, with no time limit, until the other
            // holder lets go.
            if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, kWholeRange, kWholeRange, &whole)) {
                // Read before CloseHandle, which may change the last error.
                const DWORD error = GetLastError();
                CloseHandle(handle);
                KovoOutput::ReportWindowsError(L"LockFileEx", error);
            }
            log_.lockHandle_ = handle;
        } catch (...) {
            // The destructor does not run for an object whose constructor threw. Without this step
            // the next holder would see a depth above zero and go on without a lock.
            --log_.lockDepth_;
            throw;
        }
    }
    ~FileLock()
    {
        if (--log_.lockDepth_ > 0)
            return;
        OVERLAPPED whole{};
        // The range must be the one that was locked. Unlocking before the close frees waiting
        // processes at once, where a lock dropped by closing the handle may be released later.
        UnlockFileEx(log_.lockHandle_, 0, kWholeRange, kWholeRange, &whole);
        CloseHandle(log_.lockHandle_);
        log_.lockHandle_ = nullptr;
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    InstallationSummaryLog& log_;
};

InstallationSummaryLog::InstallationSummaryLog() = default;

InstallationSummaryLog::~InstallationSummaryLog()
{
    // A holder saves before it lets the log go; a save that failed was reported then.
    summaryUnsaved_ = false;
    // With both flags clear, SaveHeld inside Close writes nothing, so no save can throw out of the
    // destructor.
    detailsUnsaved_ = false;
    Close();
}

void InstallationSummaryLog::Close()
{
    // Held changes live only in the documents, so they are saved before these are deleted. If the
    // save throws, the documents stay loaded but the flags are already clear, and a second Close
    // just frees them.
    SaveHeld();
    CloseDocument(summary_);
    CloseDocument(details_);
}

bool InstallationSummaryLog::Open()
{
    try {
        CloseDocument(summary_);
        summary_ = new XmlFile;
        if (!LogsFolder(summaryPath_)) {
            CloseDocument(summary_);
            return false;
        }
        // The folder has to exist before the lock is taken, since CreateFileW makes the lock file
        // but no directories.
        EnsureDirectory(summaryPath_);
        // Taken while summaryPath_ still names the folder; the next line turns it into the path of
        // the file.
        lockPath_ = std::wstring(summaryPath_.GetString()) + kLockName;
        summaryPath_.Append(kSummaryName, kStrictPathFileName);

        FileLock lock(*this);
        bool started = true;
        if (IsFile(summaryPath_.GetString())) {
            // Loaded into a document of its own, so that a load that fails halfway leaves the
            // blank summary_ to start from.
            std::unique_ptr<XmlFile> loaded(new XmlFile);
            if (LoadSummaryOrMoveAside(*loaded)) {
                // A file that loads but has another root is not moved aside: the error ends Open,
                // and the file stays as it was.
                CheckSummaryRoot(*loaded);
                delete summary_;
                summary_ = loaded.release();
                started = false;
            }
        }
        if (started)
            summary_->root.SetName(L"summary");
        // Needs the loaded events in summary_. The lock is held from here through the save, so no
        // other run can take the same stamp in between.
        timeStamp_ = DistinctTimeStamp();
        XmlFileItem event;
        summary_->root.AddOrReplaceItem(L"installEvent", L"timeStamp", timeStamp_.c_str(), event);
        event.SetAttribute(L"version", L"1.0");
        // Saved directly, even when saves are held. Nothing has to be taken in first, because the
        // file was read under this same lock.
        SaveSummary();
        return true;
    } catch (...) {
        HandleError();
    }
    // Nothing of this run may reach the files after a failed start.
    CloseDocument(summary_);
    return false;
}

bool InstallationSummaryLog::LoadSummaryOrMoveAside(XmlFile& target)
{
    try {
        target.Load(summaryPath_.GetString());
        return true;
    } catch (...) {
        HandleError();
    }
    // Outside the try block, so a failed move reaches the caller as an exception. False therefore
    // means that the path is free for a new file.
    MoveSummaryAside();
    return false;
}

// The unreadable file is kept under its name, a dot and the time stamp; when it cannot be moved, the run does
// not go on to overwrite it.
void InstallationSummaryLog::MoveSummaryAside()
{
    const wchar_t* stamp = GetTimeStampText();
    if (!stamp)
        KovoOutput::ReportRuntimeError(L"GetTimeStampText", EINVAL);
    // GetFileName and GetParentDirectory cut down the path they are called on, hence the two
    // copies. The result is InstallationSummaryLog.xml, a dot and the stamp, in the same folder.
    StrictPath name(summaryPath_);
    name.GetFileName();
    const std::wstring movedName = std::wstring(name.GetString()) + L"." + stamp;
    StrictPath target(summaryPath_);
    target.GetParentDirectory();
    target.Append(movedName.c_str(), kStrictPathRepair);
    // MoveFileW fails when the target exists, so a file set aside earlier is not overwritten.
    if (!MoveFileW(summaryPath_.GetString(), target.GetString()))
        KovoOutput::ReportWindowsError(L"MoveFileW");
}

void InstallationSummaryLog::CheckSummaryRoot(XmlFile& loaded)
{
    std::wstring rootName;
    loaded.root.GetName(rootName);
    if (rootName == L"summary")
        return;
    ErrorContextMessage context(9311u, kSummaryName, summaryPath_.GetString());
    KovoOutput::ReportError(ErrorBadInputData, L"     Root item name '%s'; Expected name: '%s'.", rootName.c_str(),
                            L"summary");
}

// A time stamp that no event of the summary uses yet, waiting into the next second when a run started in this
// one; after the wait the earlier event with the same stamp is replaced.
std::wstring InstallationSummaryLog::DistinctTimeStamp()
{
    // Passes 0 to 14 look and pause, and pass 15 takes the stamp it gets without looking. The text
    // is fetched anew on each pass because the clock moves on. Other runs wait for the lock
    // meanwhile.
    for (int tries = 0;; ++tries) {
        const wchar_t* stamp = GetTimeStampText();
        if (!stamp)
            KovoOutput::ReportRuntimeError(L"GetTimeStampText", EINVAL);
        XmlFileItem existing;
        if (tries == kStampTries || !summary_->root.FindItemWithAttribute(L"installEvent", L"timeStamp", stamp, existing))
            return stamp;
        Sleep(kStampPauseMs);
    }
}

void InstallationSummaryLog::GetThisRunsEvent(XmlFileItem& event)
{
    // The item points into summary_'s document. Get it again after TakeInOthersEvents, which may
    // delete that document and put another in its place.
    summary_->root.GetItem(L"installEvent", L"timeStamp", timeStamp_.c_str(), event);
}

// The file as other runs left it, with this run's event as this run has it. A file that is gone or was moved
// aside leaves the document as it is.
void InstallationSummaryLog::TakeInOthersEvents()
{
    // The caller holds the lock. An unchanged file has nothing new in it, which spares the load on
    // most saves of a run that is alone.
    if (savedSummary_.StillThere())
        return;
    if (!IsFile(summaryPath_.GetString()))
        return;
    std::unique_ptr<XmlFile> disk(new XmlFile);
    if (!LoadSummaryOrMoveAside(*disk))
        return;
    CheckSummaryRoot(*disk);
    XmlFileItem ours;
    GetThisRunsEvent(ours);
    XmlFileItem copied;
    copied.SetFile(disk.get());
    {
        XercesExceptionReporter reporter;
        // A DOM node belongs to its document and cannot be inserted into another, so it is
        // imported. The true makes the copy deep; without it the event would lose its child
        // elements, such as products.
        copied.SetElement(static_cast<xercesc::DOMElement*>(disk->GetDocument()->importNode(ours.GetElement(), true)));
    }
    XmlFileItem theirs;
    // Replacing keeps the event's place among the others. It is added only when the file on disk
    // no longer has it.
    if (disk->root.FindItemWithAttribute(L"installEvent", L"timeStamp", timeStamp_.c_str(), theirs))
        disk->root.ReplaceItem(theirs, copied);
    else
        disk->root.AddItem(copied);
    // Comes last because ours points into the old document, and because a failure in an earlier
    // step then leaves summary_ whole.
    delete summary_;
    summary_ = disk.release();
}

// Under the summary's lock, as every save of it is.
void InstallationSummaryLog::SaveSummary()
{
    // Forgotten first, so that a save that fails partway does not leave the old identity standing
    // for a file that may have changed. The new one is remembered under the lock, before another
    // run can write.
    savedSummary_.Forget();
    summary_->Save(summaryPath_.GetString(), L"UTF-16");
    savedSummary_.Remember(win32::ToHostPath(summaryPath_.GetString()));
}

void InstallationSummaryLog::SaveDetails()
{
    // No lock is needed here: the details file belongs to this run, and WriteDetails picked a name
    // that was free.
    if (holdSaves_)
        detailsUnsaved_ = true;
    else
        WriteDetailsFile();
}

void InstallationSummaryLog::WriteDetailsFile()
{
    // Cleared before the write, so a failed write is reported once and not tried again by the next
    // SaveHeld.
    detailsUnsaved_ = false;
    details_->Save(detailsPath_.GetString(), L"UTF-16");
}

void InstallationSummaryLog::SaveHeld()
{
    // The exchange stands before the null test so that the flag is cleared in any case, even when
    // the document is gone.
    const bool summary = std::exchange(summaryUnsaved_, false) && summary_;
    const bool details = std::exchange(detailsUnsaved_, false) && details_;
    // The two files have nothing in common: a failure to write one does not keep the other from being written.
    std::exception_ptr detailsError;
    if (details) {
        try {
            WriteDetailsFile();
        } catch (...) {
            detailsError = std::current_exception();
        }
    }
    if (summary) {
        FileLock lock(*this);
        // The held changes are in this run's event, which is carried over into the newly read
        // document before it is saved.
        TakeInOthersEvents();
        SaveSummary();
    }
    // Reached only if the summary was written or had no changes; when both writes fail, the
    // summary's error is the one that gets out.
    if (detailsError)
        std::rethrow_exception(detailsError);
}

bool InstallationSummaryLog::ChangeThisRunsEvent(const std::function<void(XmlFileItem& event)>& change)
{
    if (!summary_)
        return false;
    if (holdSaves_) {
        // Changed in memory only, without the lock; SaveHeld takes the lock and the other runs'
        // events later.
        XmlFileItem event;
        GetThisRunsEvent(event);
        change(event);
        summaryUnsaved_ = true;
        return true;
    }
    FileLock lock(*this);
    TakeInOthersEvents();
    // Fetched after the events are taken in, since an item from before could point into a deleted
    // document.
    XmlFileItem event;
    GetThisRunsEvent(event);
    change(event);
    SaveSummary();
    return true;
}

void InstallationSummaryLog::AddEvent(const wchar_t* name, const wchar_t* value)
{
    // The change comes first, so a closed log remembers nothing. WriteDetails uses eventType_ for
    // the file name and the root name, so the event type has to be added before it is called.
    if (ChangeThisRunsEvent([&](XmlFileItem& event) { event.SetAttribute(name, value); }) && name &&
        std::wstring(name) == L"eventType")
        eventType_ = value ? value : L"";
}

void InstallationSummaryLog::AddInstallEvent(const wchar_t* name, const wchar_t* value)
{
    // Writes a child element where AddEvent writes an attribute. The distribution is also kept in
    // file name form, because WriteDetails builds the details file's name from it.
    if (ChangeThisRunsEvent([&](XmlFileItem& event) { event.SetItemValue(name, value); }) && name &&
        std::wstring(name) == L"distribution")
        distributionName_.Assign(value, kStrictPathFileName | kStrictPathRepair);
}

void InstallationSummaryLog::AddProduct(const wchar_t* text)
{
    ChangeThisRunsEvent([&](XmlFileItem& event) {
        XmlFileItem products;
        FindOrMakeChild(event, L"products", products);
        XmlFileItem product(products, L"product", 0);
        product.SetValue(text);
    });
}

bool InstallationSummaryLog::WriteDetails()
{
    try {
        CloseDocument(details_);
        details_ = new XmlFile;
        // Gives, for example, "124064140709 - " and the distribution's name, or the event type
        // when there is no distribution.
        const std::wstring base = win32::FormatW(L"%I64u - %s", DetailsNumber(),
                                                 distributionName_.IsEmpty() ? eventType_.c_str()
                                                                             : distributionName_.GetString());
        StrictPath folder;
        if (!LogsFolder(folder)) {
            CloseDocument(details_);
            return false;
        }
        folder.Append(L"Details\\", kStrictPathDirectory);
        EnsureDirectory(folder);

        // Two runs of one distribution made in the same second would share a name; the later one counts on.
        FileLock lock(*this);
        // The lock is held from the search until the file is written; otherwise two runs could
        // both find the same name free. A second file of the same base gets " (2).xml", a third "
        // (3).xml".
        std::wstring name = base + L".xml";
        for (int copy = 2;; ++copy) {
            // Set back to the folder on each pass, because Append changes the path itself.
            detailsPath_ = folder;
            detailsPath_.Append(name.c_str(), kStrictPathFileName);
            if (!IsFile(detailsPath_.GetString()))
                break;
            name = base + win32::FormatW(L" (%d).xml", copy);
        }
        // Links this run's event in the summary to its details file.
        AddInstallEvent(L"fileName", name.c_str());

        // A run without a distribution title is logged as an installation unless it repairs or removes.
        const wchar_t* rootName = L"installDetails";
        if (distributionName_.IsEmpty() && eventType_ == L"repair")
            rootName = L"repairDetails";
        else if (distributionName_.IsEmpty() && eventType_ == L"uninstall")
            rootName = L"uninstallDetails";
        details_->root.SetName(rootName);
        details_->root.SetAttribute(L"version", L"1.0");
        // Written at once even when saves are held: the name is claimed only when the file exists,
        // and the lock ends with this block.
        WriteDetailsFile();
        return true;
    } catch (...) {
        HandleError();
    }
    // With details_ null the details writers do nothing, while the summary can still be written.
    CloseDocument(details_);
    return false;
}

void InstallationSummaryLog::FindOrMakeChild(XmlFileItem& parent, const wchar_t* name, XmlFileItem& child)
{
    if (parent.FindItem(name, child))
        return;
    XmlFileItem made;
    parent.SetItem(name, made);
    child = made;
}

void InstallationSummaryLog::AddDistribution(const wchar_t* guid, const wchar_t* packageGuid, const wchar_t* version,
                                             const wchar_t* type, const wchar_t* language, const wchar_t* volume,
                                             const wchar_t* exePath, const wchar_t* updateInfoFile)
{
    if (!details_)
        return;
    XmlFileItem id;
    details_->root.SetItem(L"qvdist.id", id);
    XmlFileItem volumeId;
    id.SetItem(L"VolumeId", volumeId);
    // The two arrays are matched by position, and the loop's 8 has to change along with them.
    const wchar_t* const names[] = {L"DistributionGUID", L"DistPackageGUID", L"DistributionVersion",
                                    L"DistributionType", L"DistributionLanguage", L"Volume", L"ExePath",
                                    L"UpdateInfoFile"};
    const wchar_t* const values[] = {guid, packageGuid, version, type, language, volume, exePath, updateInfoFile};
    for (size_t i = 0; i < 8; ++i)
        volumeId.SetItemValue(names[i], values[i]);
    SaveDetails();
}

void InstallationSummaryLog::Save(const wchar_t* name, const wchar_t* value)
{
    if (!details_)
        return;
    details_->root.SetItemValue(name, value);
    SaveDetails();
}

bool InstallationSummaryLog::DetailsEntry(const wchar_t* list, const wchar_t* entryName, const wchar_t* keyName,
                                          const wchar_t* key, XmlFileItem& entry)
{
    if (!details_)
        return false;
    XmlFileItem entries;
    FindOrMakeChild(details_->root, list, entries);
    // A second AddMsi with the same name thus leaves one entry, holding the later return code.
    entries.AddOrReplaceItem(entryName, keyName, key, entry);
    return true;
}

void InstallationSummaryLog::AddDirectory(const wchar_t* name, const wchar_t* directory)
{
    XmlFileItem entry;
    if (!DetailsEntry(L"directories", L"directory", L"name", name, entry))
        return;
    entry.SetValue(directory);
    SaveDetails();
}

void InstallationSummaryLog::AddFeatureDirectory(const wchar_t* name, const wchar_t* directory, const wchar_t* text)
{
    XmlFileItem entry;
    // Shares the directories list with AddDirectory; the element name, feature or directory, tells
    // the entries apart.
    if (!DetailsEntry(L"directories", L"feature", L"name", name, entry))
        return;
    entry.SetAttribute(L"directory", directory);
    entry.SetValue(text);
    SaveDetails();
}

void InstallationSummaryLog::AddFeatureStateChange(const wchar_t* name, const wchar_t* key, const wchar_t* oldState,
                                                   const wchar_t* newState)
{
    XmlFileItem entry;
    // Found by key and not by name, so two features with the same name keep separate entries.
    if (!DetailsEntry(L"features", L"feature", L"key", key, entry))
        return;
    entry.SetAttribute(L"name", name);
    entry.SetItemValue(L"oldState", oldState);
    entry.SetItemValue(L"newState", newState);
    SaveDetails();
}

void InstallationSummaryLog::AddMsi(const wchar_t* name, const wchar_t* returnCode)
{
    XmlFileItem entry;
    if (!DetailsEntry(L"MSIs", L"MSI", L"name", name, entry))
        return;
    entry.SetItemValue(L"returnCode", returnCode);
    SaveDetails();
}

void InstallationSummaryLog::AddCustomExecute(const wchar_t* name, const wchar_t* commandLine,
                                              const wchar_t* returnCode)
{
    XmlFileItem entry;
    // The list and its entries have the same element name, one level apart.
    if (!DetailsEntry(L"customExecute", L"customExecute", L"name", name, entry))
        return;
    entry.SetItemValue(L"commandLine", commandLine);
    entry.SetItemValue(L"returnCode", returnCode);
    SaveDetails();
}

void InstallationSummaryLog::AddTimeStamps(const wchar_t* name, const wchar_t* value)
{
    if (!details_)
        return;
    XmlFileItem stamps;
    FindOrMakeChild(details_->root, L"timeStamps", stamps);
    // The name becomes the element itself, so the writer's "start" is stored as a start element
    // under timeStamps.
    stamps.SetItemValue(name, value);
    SaveDetails();
}

void InstallationSummaryLog::AddPart(const wchar_t* productCode, const wchar_t* productName,
                                     const wchar_t* productVersion, const wchar_t* returnCode)
{
    if (!details_)
        return;
    XmlFileItem parts;
    FindOrMakeChild(details_->root, L"parts", parts);
    // Made directly and not through DetailsEntry: no earlier part is looked up by its productCode.
    XmlFileItem part(parts, L"part", 0);
    part.SetAttribute(L"productCode", productCode);
    part.SetAttribute(L"productName", productName);
    part.SetItemValue(L"productVersion", productVersion);
    part.SetItemValue(L"returnCode", returnCode);
    SaveDetails();
}

void InstallationSummaryLog::Create()
{
    // Does nothing unless both documents are closed, so unsaved changes in memory are not thrown
    // away.
    if (summary_ || details_)
        return;
    std::unique_ptr<XmlFile> summary(new XmlFile);
    summary->Load(summaryPath_.GetString());
    std::unique_ptr<XmlFile> details;
    // An empty path means that WriteDetails never chose a file, and only the summary is loaded.
    if (!detailsPath_.IsEmpty()) {
        details.reset(new XmlFile);
        details->Load(detailsPath_.GetString());
    }
    // Handed over only after both loads succeeded; if either throws, the log stays closed.
    summary_ = summary.release();
    details_ = details.release();
}

}  // namespace KovoToolbox
