// Finding or building the process's one channel object, the export that shares it, and the channel's
// setting functions.
#include "toolbox/KovoOutput.h"

#include "platform/win32/file_api.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/module.h"
#include "toolbox/DebugLog.h"
#include "toolbox/DynamicLib.h"
#include "toolbox/KovoOutputData.h"
#include "toolbox/ModuleSearch.h"
#include "toolbox/ResourceStrings.h"

#include <cstdlib>
#include <new>

namespace KovoToolbox {
namespace {

// Finds or builds the one object that output goes through and sends the static setting functions
// to it. GetData returns the remembered object, or else asks the modules that carry the export for
// theirs, and builds one only when none answers. The export at the end hands out this module's
// object, which is how other modules come to share it. The holder notes whether the object was
// built here, as only its builder may delete it. Functions that fetch or clear messages take the
// channel lock first.
struct Holder {
    bool owns = false;
    KovoOutput* object = nullptr;

    ~Holder()
    {
        if (!owns || !object)
            return;
        owns = false;
        // The debug log was closed by the exit handler that its opening registered (the file handles'
        // table may be gone by now).
        object->SetDebugLogHandle(nullptr);
        delete object;
        object = nullptr;
    }
};

Holder holder;

void CloseDebugLogAtExit()
{
    // The holder is read when the exit handler runs, not when it is registered, so an object
    // borrowed from another module is left to its owner.
    if (holder.owns && holder.object)
        if (HANDLE handle = holder.object->GetDebugLogHandle()) {
            CloseHandle(handle);
            holder.object->SetDebugLogHandle(nullptr);
        }
}
// Set while the search runs, so a GetData call made from inside it builds an object instead of
// starting another search without end.
bool searching = false;

const char kExportName[] = "QV_KovoToolbox_KovoOutput_GetSharedGlobalData";

// Must match the signature of the exported function at the end: 0 for success, with the object
// passed back through the pointer.
typedef int (*SharedDataExport)(void**);

// Makes the export visible to GetProcAddress on this module, as a DLL's export table would.
const bool exportDeclared = [] {
    win32::DeclareExport(kExportName, reinterpret_cast<void*>(&QV_KovoToolbox_KovoOutput_GetSharedGlobalData));
    return true;
}();

// A module can carry the export and still have no object yet; it then hands back null and the
// search goes on to the next one.
KovoOutput* FindSharedObject()
{
    ModuleSearch search;
    DynamicFunc<int> exported(search, kExportName);
    while (search.FindProcedure(kExportName)) {
        // A module found by the search exports the name, so this binding cannot fail.
        auto function = reinterpret_cast<SharedDataExport>(GetProcAddress(search.GetHandle(), kExportName));
        void* object = nullptr;
        if (function && function(&object) == 0 && object)
            return static_cast<KovoOutput*>(object);
    }
    return nullptr;
}

}  // namespace

void RegisterDebugLogExitClose()
{
    // Registered after the first file handle exists, so it runs before the handle table is destroyed.
    static const bool registered = std::atexit(CloseDebugLogAtExit) == 0;
    (void)registered;
}

KovoOutput::~KovoOutput() = default;

KovoOutput* KovoOutput::GetData()
{
    if (holder.object)
        return holder.object;
    if (searching) {
        // A message written while the search itself runs: this module's own object takes it.
        holder.object = new (std::nothrow) KovoOutputData();
        holder.owns = holder.object != nullptr;
        if (holder.object)
            return holder.object;
    }
    searching = true;
    KovoOutput* shared = FindSharedObject();
    searching = false;
    // A message written during the search may have built an object here already. Another module's
    // object replaces it, but if the search came back with that same object it must be kept:
    // deleting it would leave the holder pointing at freed memory.
    if (shared && shared != holder.object) {
        if (holder.owns)
            delete holder.object;
        holder.object = shared;
        holder.owns = false;
    } else if (!holder.object) {
        holder.object = new (std::nothrow) KovoOutputData();
        holder.owns = holder.object != nullptr;
        if (!holder.object) {
            // Without an object there is no channel to report through.
            throw std::bad_alloc();
        }
    }
    // Done once the object is in place, so a GetData call from in here returns at its first test.
    EnsureToolboxResources();
    return holder.object;
}

const wchar_t* KovoOutput::TakeNextUserLogMessage()
{
    if (GetLoggingMode() == OutputUserLogMessages) {
        ReportError(ErrorImproperCall,
                    L"Call to GetNextUserLogMessage not allowed when LoggingMode is set to OutputUserLogMessages.");
        return nullptr;
    }
    // The text is fetched before the position moves on, so the object has to keep it valid after
    // the advance. With nothing waiting, the position stays and null is returned.
    const wchar_t* message = PeekUserLogMessage();
    if (message)
        AdvanceUserLogMessage();
    return message;
}

const wchar_t* KovoOutput::TakeNextUserErrorReport()
{
    const wchar_t* report = PeekUserErrorReport();
    if (report)
        AdvanceUserErrorReport();
    return report;
}

const wchar_t* KovoOutput::TakeNextDebugErrorReport()
{
    const wchar_t* report = PeekDebugErrorReport();
    if (report)
        AdvanceDebugErrorReport();
    return report;
}


void KovoOutput::SetLanguage(WORD language) { GetData()->SetLanguageField(language); }
WORD KovoOutput::GetLanguage() { return GetData()->GetLanguageField(); }
void KovoOutput::SetLoggingMode(int mode) { GetData()->SetLoggingModeField(mode); }
void KovoOutput::SetUserMessageCallback(UserMessageCallback callback) { GetData()->SetUserMessageCallbackField(callback); }
const wchar_t* KovoOutput::GetDebugLogFileName() { return GetData()->GetDebugLogFileNameField(); }
bool KovoOutput::IsDebugLogOpen() { return GetData()->GetDebugLogHandle() != nullptr; }
bool KovoOutput::WasDebugLogPrepared() { return GetData()->IsDebugLogPrepared(); }
void KovoOutput::TimeStampNextLine() { GetData()->SetTimeStampNext(true); }
void KovoOutput::SetTimeStampAllLines(bool on) { GetData()->SetTimeStampAll(on); }

void KovoOutput::SetDebugLogFile(const wchar_t* path, bool append)
{
    KovoOutput* data = GetData();
    // File name and append mode can change only while no log is open.
    if (data->GetDebugLogHandle()) {
        ReportError(ErrorImproperCall, L"Cannot change the debug log file while it is open!");
        return;
    }
    data->SetDebugLogFileName(path);
    data->SetAppendToDebugLog(append);
}

const wchar_t* KovoOutput::GetNextUserLogMessage()
{
    KovoOutput* data = GetData();
    // The lock covers both the look and the advance, so two threads cannot take the same message.
    ChannelLock lock(data);
    return data->TakeNextUserLogMessage();
}

const wchar_t* KovoOutput::GetNextUserErrorReport()
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    return data->TakeNextUserErrorReport();
}

const wchar_t* KovoOutput::GetNextDebugErrorReport()
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    return data->TakeNextDebugErrorReport();
}

void KovoOutput::ClearUserLog()
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    data->ClearUserLogMessages();
    // Clearing the user log drops the error reports as well; ClearErrorReports leaves the log
    // messages alone.
    data->ClearErrorReportsField();
}

void KovoOutput::ClearErrorReports()
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    data->ClearErrorReportsField();
}

// Both values and the text are read under one lock, so another thread taking that lock cannot
// change them in between. Either pointer may be null.
const wchar_t* KovoOutput::GetLastUserMessage(DWORD* value1, DWORD* value2)
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    if (value1)
        *value1 = data->GetUserMessageValue1();
    if (value2)
        *value2 = data->GetUserMessageValue2();
    return data->GetUserMessage();
}

}  // namespace KovoToolbox

// C linkage keeps the name unmangled, as the lookup by kExportName needs. It reads the holder
// directly, because GetData would start a search of its own in the middle of the caller's. The
// result is 0 even when no object exists, so callers must test the pointer too.
extern "C" int QV_KovoToolbox_KovoOutput_GetSharedGlobalData(void** object)
{
    if (object)
        *object = KovoToolbox::holder.object;
    return 0;
}
