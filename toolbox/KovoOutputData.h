// The logging channel's object: queues, reports, handlers, the error state and the output settings.
#pragma once

#include "toolbox/KovoOutput.h"

#include <deque>
#include <string>
#include <vector>

namespace KovoToolbox {

// Implements the KovoOutput interface as plain state: most operations read or set one field, and
// the queues and reports are worked through small positions and flags. Decisions such as when to
// open the log or call a handler are left to the callers. Text is returned as pointers into
// strings the object owns, so a caller must finish with a pointer before changing or removing that
// text. The lock is stored here but entered by the code that obtains it from GetLock.
class KovoOutputData : public KovoOutput {
public:
    KovoOutputData();
    ~KovoOutputData() override;
    // A critical section can't be copied, and a copied report list would keep a current pointer
    // into the other object's entries.
    KovoOutputData(const KovoOutputData&) = delete;
    KovoOutputData& operator=(const KovoOutputData&) = delete;

    CRITICAL_SECTION* GetLock() override { return &lock_; }
    const wchar_t* GetDebugLogFileNameField() override { return debugLogFileName_.c_str(); }
    // A null name is stored as an empty one. Setting a name ends the life of pointers
    // GetDebugLogFileNameField gave out earlier.
    void SetDebugLogFileName(const wchar_t* name) override { debugLogFileName_ = name ? name : L""; }
    HANDLE GetDebugLogHandle() override { return debugLogHandle_; }
    // Stores the handle without closing the one it replaces, and the destructor doesn't close it
    // either; whoever sets it must also close it.
    void SetDebugLogHandle(HANDLE handle) override { debugLogHandle_ = handle; }
    bool IsDebugLogPrepared() override { return debugLogPrepared_; }
    void SetDebugLogPrepared(bool prepared) override { debugLogPrepared_ = prepared; }
    bool GetAppendToDebugLog() override { return appendToDebugLog_; }
    void SetAppendToDebugLog(bool append) override { appendToDebugLog_ = append; }
    const wchar_t* GetUserMessage() override;
    void SetUserMessageText(const wchar_t* format, va_list args) override;
    DWORD GetUserMessageValue1() override { return userMessageValue1_; }
    void SetUserMessageValue1(DWORD value) override { userMessageValue1_ = value; }
    DWORD GetUserMessageValue2() override { return userMessageValue2_; }
    void SetUserMessageValue2(DWORD value) override { userMessageValue2_ = value; }
    WORD GetLanguageField() override { return language_; }
    void SetLanguageField(WORD language) override { language_ = language; }
    bool GetTimeStampNext() override { return timeStampNext_; }
    void SetTimeStampNext(bool on) override { timeStampNext_ = on; }
    bool GetTimeStampAll() override { return timeStampAll_; }
    void SetTimeStampAll(bool on) override { timeStampAll_ = on; }
    LONGLONG GetStartCounter() override { return startCounter_; }
    LONGLONG GetCounterFrequency() override { return counterFrequency_; }
    int GetLoggingMode() override { return loggingMode_; }
    void SetLoggingModeField(int mode) override { loggingMode_ = mode; }
    UserMessageCallback GetUserMessageCallback() override { return userMessageCallback_; }
    void SetUserMessageCallbackField(UserMessageCallback callback) override { userMessageCallback_ = callback; }
    int GetErrorCodeField() override { return errorCode_; }
    void SetErrorCode(int code) override { errorCode_ = code; }
    bool IsErrorKept() override { return errorKept_; }
    void SetErrorKept(bool kept) override { errorKept_ = kept; }
    LONG GetExceptionCount() override { return exceptionCount_; }
    void SetExceptionCount(LONG count) override { exceptionCount_ = count; }
    bool GetLastLineWasUser() override { return lastLineWasUser_; }
    void SetLastLineWasUser(bool user) override { lastLineWasUser_ = user; }
    bool IsAbortRequestedField() override { return abortRequested_; }
    void SetAbortRequested(bool requested) override { abortRequested_ = requested; }
    void AddUserLogMessage(const wchar_t* text) override;
    const wchar_t* PeekUserLogMessage() override;
    void AdvanceUserLogMessage() override;
    void ClearUserLogMessages() override;
    const wchar_t* PeekUserErrorReport() override { return userReports_.Peek(); }
    void AdvanceUserErrorReport() override { userReports_.Advance(); }
    void AppendToUserErrorReport(const wchar_t* text) override { userReports_.Append(text); }
    const wchar_t* PeekDebugErrorReport() override { return debugReports_.Peek(); }
    void AdvanceDebugErrorReport() override { debugReports_.Advance(); }
    void AppendToDebugErrorReport(const wchar_t* text) override { debugReports_.Append(text); }
    void StartErrorReports() override;
    void StopErrorReports() override;
    void ClearErrorReportsField() override;
    void PushFrontDebugDetail(const wchar_t* format, va_list args) override;
    void PushBackDebugDetail(const wchar_t* format, va_list args) override;
    bool IsDebugDetailEmpty() override { return debugDetails_.empty(); }
    // The text belongs to the queue entry, so it must be used or copied before PopDebugDetail
    // removes that entry. Null means the queue is empty.
    const wchar_t* FrontDebugDetail() override { return debugDetails_.empty() ? nullptr : debugDetails_.front().c_str(); }
    // Popping an empty queue does nothing, so a drain loop may stop on either the empty test or a
    // null front.
    void PopDebugDetail() override { if (!debugDetails_.empty()) debugDetails_.pop_front(); }
    void PushFrontUserDetail(const wchar_t* format, va_list args) override;
    void PushBackUserDetail(const wchar_t* format, va_list args) override;
    bool IsUserDetailEmpty() override { return userDetails_.empty(); }
    const wchar_t* FrontUserDetail() override { return userDetails_.empty() ? nullptr : userDetails_.front().c_str(); }
    void PopUserDetail() override { if (!userDetails_.empty()) userDetails_.pop_front(); }
    int GetHandlerCount() override { return static_cast<int>(handlers_.size()); }
    ExceptionHandler GetHandler(int index) override;
    int GetHandlerUseCount(int index) override;
    void IncrementHandlerUse(int index) override;
    void DecrementHandlerUse(int index) override;
    void AddHandler(ExceptionHandler handler) override;
    void RemoveHandler(int index) override;

private:
    // One text per error report, with a reader position and the entry new lines extend.
    struct ReportEntries {
        // A deque, because current points at an element and must survive further entries being
        // added at the end.
        std::deque<std::wstring> entries;
        // Index of the entry Peek returns; it has meaning while readerValid is true. After the
        // last entry is read it equals the entry count, and the next Start moves it to the new
        // entry.
        size_t reader = 0;
        bool readerValid = false;
        // The open entry, or null between reports, when Append drops its text. It points into
        // entries and owns nothing.
        std::wstring* current = nullptr;
        const wchar_t* Peek();
        void Advance();
        void Append(const wchar_t* text);
        void Start();
        void Clear();
    };

    // Created in the constructor and deleted in the destructor, so no thread may still hold or
    // wait for it when the object goes.
    CRITICAL_SECTION lock_;
    std::wstring debugLogFileName_;
    HANDLE debugLogHandle_ = nullptr;
    bool debugLogPrepared_ = false;
    bool appendToDebugLog_ = false;
    std::wstring userMessageText_;
    // Backs the pointer GetUserMessage returns, apart from userMessageText_, so that setting a new
    // message doesn't disturb a reader.
    std::wstring userMessageCopy_;
    DWORD userMessageValue1_ = 0;
    DWORD userMessageValue2_ = 0;
    // Lines stay here after being read and are freed by ClearUserLogMessages or with the object.
    std::deque<std::wstring> userLog_;
    size_t nextUserLogMessage_ = 0;
    // False when there is nothing left to read; nextUserLogMessage_ must not be used as an index
    // then.
    bool userLogMessageWaiting_ = false;
    // Opened, closed and cleared together with debugReports_, but each has its own reader, so one
    // may be read ahead of the other.
    ReportEntries userReports_;
    ReportEntries debugReports_;
    int errorCode_ = 0;
    bool errorKept_ = false;
    std::deque<std::wstring> debugDetails_;
    std::deque<std::wstring> userDetails_;
    WORD language_ = 9;
    bool timeStampNext_ = false;
    bool timeStampAll_ = false;
    LONGLONG startCounter_ = 0;
    LONGLONG counterFrequency_ = 0;
    int loggingMode_ = QueueUserLogMessages;
    UserMessageCallback userMessageCallback_ = nullptr;
    std::vector<ExceptionHandler> handlers_;
    // Parallel to handlers_: the same index means the same handler, so both must grow and shrink
    // together. A count that falls to zero doesn't remove its handler; that takes RemoveHandler.
    std::vector<int> handlerUseCounts_;
    LONG exceptionCount_ = 0;
    bool lastLineWasUser_ = false;
    bool abortRequested_ = false;
};

}  // namespace KovoToolbox
