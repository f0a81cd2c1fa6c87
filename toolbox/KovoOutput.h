// The toolbox's logging channel: one object per process, shared by all its modules through the export
// QV_KovoToolbox_KovoOutput_GetSharedGlobalData, reached through the static functions of KovoOutput.
#pragma once

#include "platform/win32/sync.h"
#include "platform/win32/windows_types.h"

#include <cstdarg>

namespace KovoToolbox {

enum LoggingMode {
    QueueUserLogMessages = 0,
    OutputUserLogMessages = 1,
    OutputDebugLogMessages = 2,
};

typedef void (*UserMessageCallback)(const wchar_t* text, DWORD value1, DWORD value2);
typedef void (*ExceptionHandler)();

// Error codes of the toolbox's reports.
enum ErrorCode {
    ErrorNone = 0,
    ErrorUnknownException = -1,
    ErrorFatalRuntime = -10,
    ErrorOutOfMemory = -11,
    ErrorWindowsFunction = -12,
    ErrorRuntimeLibrary = -13,
    ErrorToolOrLibrary = -20,
    ErrorInternalToolOrLibrary = -21,
    ErrorImproperCall = -30,
    ErrorCallOrder = -31,
    ErrorNotFound = -32,
    ErrorBadInputData = -33,
    ErrorInternal = -40,
    ErrorInternalUnknownCause = -41,
    ErrorHandlingEarlierErrors = -99,
    ErrorAbortRequested = -100,
};

// The object's operations are virtual so that a module can work with an object another module built.
// Where an operation shares its name with one of the static entry points below, the operation carries the
// suffix Field (its get/set of the object's field) or the prefix Take (slots 68 to 70).
class KovoOutput {
public:
    // Thrown by a raise; the report under way is finished when its last copy dies (unless it is kept).
    class PrivateException {
    public:
        PrivateException();
        PrivateException(const PrivateException& other);
        PrivateException& operator=(const PrivateException&) = default;
        ~PrivateException();
    };

    virtual CRITICAL_SECTION* GetLock() = 0;
    virtual const wchar_t* GetDebugLogFileNameField() = 0;
    virtual void SetDebugLogFileName(const wchar_t* name) = 0;
    virtual HANDLE GetDebugLogHandle() = 0;
    virtual void SetDebugLogHandle(HANDLE handle) = 0;
    virtual bool IsDebugLogPrepared() = 0;
    virtual void SetDebugLogPrepared(bool prepared) = 0;
    virtual bool GetAppendToDebugLog() = 0;
    virtual void SetAppendToDebugLog(bool append) = 0;
    virtual const wchar_t* GetUserMessage() = 0;
    virtual void SetUserMessageText(const wchar_t* format, va_list args) = 0;
    virtual DWORD GetUserMessageValue1() = 0;
    virtual void SetUserMessageValue1(DWORD value) = 0;
    virtual DWORD GetUserMessageValue2() = 0;
    virtual void SetUserMessageValue2(DWORD value) = 0;
    virtual WORD GetLanguageField() = 0;
    virtual void SetLanguageField(WORD language) = 0;
    virtual bool GetTimeStampNext() = 0;
    virtual void SetTimeStampNext(bool on) = 0;
    virtual bool GetTimeStampAll() = 0;
    virtual void SetTimeStampAll(bool on) = 0;
    virtual LONGLONG GetStartCounter() = 0;
    virtual LONGLONG GetCounterFrequency() = 0;
    virtual int GetLoggingMode() = 0;
    virtual void SetLoggingModeField(int mode) = 0;
    virtual UserMessageCallback GetUserMessageCallback() = 0;
    virtual void SetUserMessageCallbackField(UserMessageCallback callback) = 0;
    virtual int GetErrorCodeField() = 0;
    virtual void SetErrorCode(int code) = 0;
    virtual bool IsErrorKept() = 0;
    virtual void SetErrorKept(bool kept) = 0;
    virtual LONG GetExceptionCount() = 0;
    virtual void SetExceptionCount(LONG count) = 0;
    virtual bool GetLastLineWasUser() = 0;
    virtual void SetLastLineWasUser(bool user) = 0;
    virtual bool IsAbortRequestedField() = 0;
    virtual void SetAbortRequested(bool requested) = 0;
    virtual void AddUserLogMessage(const wchar_t* text) = 0;
    virtual const wchar_t* PeekUserLogMessage() = 0;
    virtual void AdvanceUserLogMessage() = 0;
    virtual void ClearUserLogMessages() = 0;
    virtual const wchar_t* PeekUserErrorReport() = 0;
    virtual void AdvanceUserErrorReport() = 0;
    virtual void AppendToUserErrorReport(const wchar_t* text) = 0;
    virtual const wchar_t* PeekDebugErrorReport() = 0;
    virtual void AdvanceDebugErrorReport() = 0;
    virtual void AppendToDebugErrorReport(const wchar_t* text) = 0;
    virtual void StartErrorReports() = 0;
    virtual void StopErrorReports() = 0;
    virtual void ClearErrorReportsField() = 0;
    virtual void PushFrontDebugDetail(const wchar_t* format, va_list args) = 0;
    virtual void PushBackDebugDetail(const wchar_t* format, va_list args) = 0;
    virtual bool IsDebugDetailEmpty() = 0;
    virtual const wchar_t* FrontDebugDetail() = 0;
    virtual void PopDebugDetail() = 0;
    virtual void PushFrontUserDetail(const wchar_t* format, va_list args) = 0;
    virtual void PushBackUserDetail(const wchar_t* format, va_list args) = 0;
    virtual bool IsUserDetailEmpty() = 0;
    virtual const wchar_t* FrontUserDetail() = 0;
    virtual void PopUserDetail() = 0;
    virtual int GetHandlerCount() = 0;
    virtual ExceptionHandler GetHandler(int index) = 0;
    virtual int GetHandlerUseCount(int index) = 0;
    virtual void IncrementHandlerUse(int index) = 0;
    virtual void DecrementHandlerUse(int index) = 0;
    virtual void AddHandler(ExceptionHandler handler) = 0;
    virtual void RemoveHandler(int index) = 0;
    virtual const wchar_t* TakeNextUserLogMessage();
    virtual const wchar_t* TakeNextUserErrorReport();
    virtual const wchar_t* TakeNextDebugErrorReport();
    virtual ~KovoOutput();

    // --- The channel (object, settings, debug log file) ---
    static KovoOutput* GetData();
    static void SetLanguage(WORD language);
    static WORD GetLanguage();
    static void SetLoggingMode(int mode);
    static void SetUserMessageCallback(UserMessageCallback callback);
    static void SetDebugLogFile(const wchar_t* path, bool append);
    static const wchar_t* GetDebugLogFileName();
    static bool IsDebugLogOpen();
    static bool WasDebugLogPrepared();
    static void OpenDebugLog(bool open);
    static void TimeStampNextLine();
    static void SetTimeStampAllLines(bool on);
    static const wchar_t* GetNextUserLogMessage();
    static const wchar_t* GetNextUserErrorReport();
    static const wchar_t* GetNextDebugErrorReport();
    static void ClearUserLog();
    static void ClearErrorReports();
    static const wchar_t* GetLastUserMessage(DWORD* value1, DWORD* value2);

    // --- Debug log and user log ---
    static void DebugPrint(const wchar_t* format, ...);
    static void DebugPrintV(const wchar_t* format, va_list args);
    static void DebugPrintMessage(UINT messageId, ...);
    static void BeginBlock(const wchar_t* name, const wchar_t* detail);
    static void EndBlock(const wchar_t* name, const wchar_t* detail);
    static void AddMessageToUserLog(UINT messageId, ...);
    static void SetUserMessage(DWORD value1, DWORD value2, UINT messageId, ...);
    static void SetUserMessageV(DWORD value1, DWORD value2, UINT messageId, va_list args);

    // --- Error reports ---
    static void ReportError(int code, const wchar_t* format, ...);
    static void ReportErrorMessage(int code, UINT messageId, ...);
    static int RaiseError(int code);
    static void ReportWindowsError(const wchar_t* functionName);
    static void ReportWindowsError(const wchar_t* functionName, DWORD systemError);
    static void ReportRuntimeError(const wchar_t* functionName);
    static void ReportRuntimeError(const wchar_t* functionName, int errorNumber);
    static int FlushErrorReport();
    static int GetErrorCode();
    static int HandleCurrentException();
    static int KeepCurrentException();
    static void RethrowKeptError();
    static bool RegisterHandler(ExceptionHandler handler);
    static void UnregisterHandler(ExceptionHandler handler);
    static void RequestAbort();
    static void ClearAbortRequest();
    static bool IsAbortRequested();
    static void CheckForAbort();
    static void InstallStructuredExceptionTranslator(bool install);
};

// Queue a detail of the report under way: at the front while an exception propagates, else at the back.
void AddErrorMessageToDebugLog(const wchar_t* format, ...);
void AddErrorMessageToUserLog(unsigned int messageId, ...);

}  // namespace KovoToolbox

// The program's export: stores this module's channel holder (null before the first use) and returns 0.
extern "C" int QV_KovoToolbox_KovoOutput_GetSharedGlobalData(void** holder);
