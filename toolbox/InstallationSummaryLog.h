// The machine-wide history of installations: the shared summary file with one installEvent per run, and this
// run's details file, both kept in memory and rewritten whole after every change.
#pragma once

#include "platform/win32/windows_types.h"
#include "toolbox/SavedFileIdentity.h"
#include "toolbox/StrictPath.h"

#include <functional>
#include <string>

namespace KovoToolbox {

class XmlFile;
class XmlFileItem;

class InstallationSummaryLog {
public:
    InstallationSummaryLog();
    ~InstallationSummaryLog();
    InstallationSummaryLog(const InstallationSummaryLog&) = delete;
    InstallationSummaryLog& operator=(const InstallationSummaryLog&) = delete;

    // Loads or starts the summary file and adds this run's event; false when the log cannot be used for this run.
    bool Open();
    void AddEvent(const wchar_t* name, const wchar_t* value);
    void AddInstallEvent(const wchar_t* name, const wchar_t* value);
    // Starts this run's details file; false when it cannot be written.
    bool WriteDetails();
    void AddDistribution(const wchar_t* guid, const wchar_t* packageGuid, const wchar_t* version, const wchar_t* type,
                         const wchar_t* language, const wchar_t* volume, const wchar_t* exePath,
                         const wchar_t* updateInfoFile);
    void Save(const wchar_t* name, const wchar_t* value);
    void AddDirectory(const wchar_t* name, const wchar_t* directory);
    void AddFeatureDirectory(const wchar_t* name, const wchar_t* directory, const wchar_t* text);
    void AddFeatureStateChange(const wchar_t* name, const wchar_t* key, const wchar_t* oldState,
                               const wchar_t* newState);
    void AddMsi(const wchar_t* name, const wchar_t* returnCode);
    void AddCustomExecute(const wchar_t* name, const wchar_t* commandLine, const wchar_t* returnCode);
    void AddTimeStamps(const wchar_t* name, const wchar_t* value);
    void AddPart(const wchar_t* productCode, const wchar_t* productName, const wchar_t* productVersion,
                 const wchar_t* returnCode);
    void AddProduct(const wchar_t* text);
    // Lets another process write the files: both documents go; writers do nothing until Create.
    void Close();
    // Loads both documents again after Close.
    void Create();

    // While held, a change is saved only by SaveHeld (or Close): a writer that makes several changes at once saves
    // each file once. A held change of this run's event waits for that save to take in other runs' events, under
    // the summary's lock. The first saves of both files, which make this run's event and the details file's
    // name, are never held.
    void HoldSaves() { holdSaves_ = true; }
    bool HasUnsavedChanges() const { return summaryUnsaved_ || detailsUnsaved_; }
    void SaveHeld();

    const std::wstring& GetTimeStamp() const { return timeStamp_; }
    const StrictPath& GetSummaryPath() const { return summaryPath_; }
    const StrictPath& GetDetailsPath() const { return detailsPath_; }

private:
    class FileLock;
    friend class FileLock;

    bool LoadSummaryOrMoveAside(XmlFile& target);
    void MoveSummaryAside();
    void CheckSummaryRoot(XmlFile& loaded);
    void TakeInOthersEvents();
    std::wstring DistinctTimeStamp();
    void GetThisRunsEvent(XmlFileItem& event);
    // Under the summary's lock, with other runs' events taken in: changes this run's event and saves the summary.
    // False while closed.
    bool ChangeThisRunsEvent(const std::function<void(XmlFileItem& event)>& change);
    void SaveSummary();
    void SaveDetails();
    void WriteDetailsFile();
    void FindOrMakeChild(XmlFileItem& parent, const wchar_t* name, XmlFileItem& child);
    // The entry of a details list with this key (replaced in place, else appended); false while closed.
    bool DetailsEntry(const wchar_t* list, const wchar_t* entryName, const wchar_t* keyName, const wchar_t* key,
                      XmlFileItem& entry);

    XmlFile* summary_ = nullptr;
    std::wstring timeStamp_;
    std::wstring unused1_;
    std::wstring unused2_;
    std::wstring eventType_;
    XmlFile* details_ = nullptr;
    StrictPath summaryPath_;
    StrictPath detailsPath_;
    StrictPath distributionName_;
    // The lock file that serialises the read-modify-write of the summary between processes.
    std::wstring lockPath_;
    // The summary as this run last saved it: while it is still there, no other run's events are to be taken in.
    SavedFileIdentity savedSummary_;
    HANDLE lockHandle_ = nullptr;
    int lockDepth_ = 0;
    bool holdSaves_ = false;
    bool summaryUnsaved_ = false;
    bool detailsUnsaved_ = false;
};

}  // namespace KovoToolbox
