// Raising, collecting and flushing error reports; the handler list; Windows, runtime-library and
// structured-exception reports; the abort request.
#include "toolbox/ErrorReport.h"

#include "platform/win32/format_message.h"
#include "platform/win32/last_error.h"
#include "platform/win32/seh.h"
#include "toolbox/DebugLog.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/KovoOutput.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

namespace KovoToolbox {
namespace {

// Built on the first raise, freed at exit.
std::unique_ptr<std::map<int, UINT>> codeMessages;

// Gives FillMessage the va_list it needs when the arguments are written out at the call. The catch
// block exists so that va_end also runs when FillMessage throws; the exception then goes on to the
// caller.
std::wstring FillMessageArgs(KovoOutput* data, UINT id, ...)
{
    va_list args;
    va_start(args, id);
    std::wstring text;
    try {
        text = FillMessage(data, id, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return text;
}

// Queues a detail for the next report. While an exception propagates, new details go to the front,
// otherwise to the back. If A and then B are added during unwinding, Flush writes B before A, so
// the outer context stands above the inner one.
void QueueUserDetail(KovoOutput* data, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    if (ExceptionPropagating())
        data->PushFrontUserDetail(format, args);
    else
        data->PushBackUserDetail(format, args);
    va_end(args);
}

void QueueAdditionalError(KovoOutput* data)
{
    try {
        // The finished text is passed as an argument of "%s", so a percent sign in it is not read
        // as a format.
        QueueUserDetail(data, L"%s", FillMessageArgs(data, 9005).c_str());
    } catch (...) {
        // The detail itself could not be made; the report goes on without it.
    }
}

void WriteSeparator(KovoOutput* data)
{
    WriteUserLogLine(data, FillMessageArgs(data, 0, L" "));
}

void PurgeUnusedHandlers(KovoOutput* data)
{
    // Entries whose use count fell to zero during unwinding are still in the list and are dropped
    // here. The loop runs downwards so that a removal does not move the entries it has yet to
    // visit.
    for (int i = data->GetHandlerCount() - 1; i >= 0; --i)
        if (data->GetHandlerUseCount(i) == 0)
            data->RemoveHandler(i);
}

// Writes the queued details of the report under way, closes it and returns the code it had. With
// code 0 the queues are left untouched: details queued before a raise must survive the Flush that
// RaiseError makes first. The code is cleared only at the end, so an error raised while writing is
// queued as an additional one instead of starting a second report.
int Flush(KovoOutput* data)
{
    ChannelLock lock(data);
    const int code = data->GetErrorCodeField();
    if (code != 0) {
        // Details of an abort go to the debug log, those of other codes to the user log. The fixed
        // message lines below use the user log in both cases.
        auto emit = [&](const std::wstring& text) {
            if (code == ErrorAbortRequested)
                WriteDebugLine(data, text.c_str(), nullptr, true);
            else
                WriteUserLogLine(data, text);
        };
        while (!data->IsUserDetailEmpty()) {
            // The text is copied and popped before it is written, so a write that throws cannot
            // make the same detail appear again.
            const std::wstring text = data->FrontUserDetail();
            data->PopUserDetail();
            emit(text);
        }
        if (!data->IsDebugDetailEmpty()) {
            WriteUserLogLine(data, FillMessageArgs(data, 9011));
            WriteUserLogLine(data, FillMessageArgs(data, 9012));
            while (!data->IsDebugDetailEmpty()) {
                const std::wstring text = data->FrontDebugDetail();
                data->PopDebugDetail();
                emit(text);
            }
        }
        if (code != ErrorAbortRequested) {
            WriteUserLogLine(data, FillMessageArgs(data, 9002));
            WriteUserLogLine(data, FillMessageArgs(data, 9003));
            // Pairs with StartErrorReports in RaiseError, which is skipped for an abort as well.
            data->StopErrorReports();
        } else {
            WriteUserLogLine(data, FillMessageArgs(data, 9003));
        }
        WriteSeparator(data);
    }
    // Runs for code 0 too, so each Flush also tidies the handler list.
    PurgeUnusedHandlers(data);
    // The request has been answered by this report; left set, it would make the next CheckForAbort
    // raise the abort again.
    if (code == ErrorAbortRequested)
        data->SetAbortRequested(false);
    data->SetErrorCode(0);
    return code;
}

// Translates the exception being handled into a report (a PrivateException is raised and caught here).
int TranslateCurrentException(KovoOutput* data, bool keep)
{
    // Needs an exception in handling, because the bare rethrow below would otherwise terminate the
    // program. Each handler is expected to rethrow the exception itself, catch the types it knows
    // and raise a toolbox error for them; that raise arrives here as a PrivateException and ends
    // the loop.
    try {
        const int count = data->GetHandlerCount();
        bool raised = false;
        for (int i = 0; i < count && !raised; ++i) {
            ExceptionHandler handler = data->GetHandler(i);
            if (!handler)
                continue;
            try {
                handler();
            } catch (const KovoOutput::PrivateException&) {
                raised = true;
                throw;
            } catch (...) {
                // A handler that does not know the exception lets it leave through its rethrow.
            }
        }
        // No handler raised an error. The rethrow tells a PrivateException, which already stands
        // for a report, from a foreign exception, which is now raised as unknown. Both leave for
        // the outer catch.
        try {
            throw;
        } catch (const KovoOutput::PrivateException&) {
            throw;
        } catch (...) {
            KovoOutput::RaiseError(ErrorUnknownException);
        }
    } catch (const KovoOutput::PrivateException&) {
        if (!keep)
            return Flush(data);
        // Must be set before the caught exception is destroyed at the end of this block: the
        // destructor of the last PrivateException flushes the report unless it is marked as kept.
        data->SetErrorKept(true);
        PurgeUnusedHandlers(data);
        return data->GetErrorCodeField();
    }
    // A raise that returned: a report was already under way.
    return keep ? data->GetErrorCodeField() : Flush(data);
}

// Turns a structured exception into a toolbox error. Delay-load failures carry a DelayLoadInfo
// pointer as their first parameter and get a report with module and procedure; without that
// pointer they are treated like other codes.
void Translator(unsigned int code, EXCEPTION_POINTERS* info)
{
    KovoOutput* data = KovoOutput::GetData();
    if (code == DELAYLOAD_MODULE_NOT_FOUND || code == DELAYLOAD_PROC_NOT_FOUND) {
        const auto* load = info && info->ExceptionRecord->NumberParameters > 0
                               ? reinterpret_cast<const DelayLoadInfo*>(info->ExceptionRecord->ExceptionInformation[0])
                               : nullptr;
        if (load) {
            ErrorContextMessage first(L"Error %u occurred in delay-loaded module! Structured exception code %u",
                                      load->dwLastError, code);
            ErrorContextMessage second(L"Module: %hs Handle: %p", load->szDll, static_cast<void*>(load->hmodCur));
            // The procedure is a union of name and ordinal, and fImportByName tells which one is
            // valid. The name is read only when the flag is set, the ordinal only when it is not.
            ErrorContextMessage third(L"Proc name: %hs",
                                      load->dlp.fImportByName ? load->dlp.szProcName : "<not imported by name>");
            KovoOutput::ReportError(ErrorFatalRuntime, L"Proc ordinal: %u Proc Address: %u Actual proc: %u",
                                    load->dlp.fImportByName ? 0u : load->dlp.dwOrdinal,
                                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(load->ppfn)),
                                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(load->pfnCur)));
            return;
        }
    }
    // With a report already under way the exception only adds its text to the details, and the
    // translator returns without throwing a C++ exception.
    if (data->GetErrorCodeField() != 0) {
        ChannelLock lock(data);
        AddErrorMessageToDebugLog(StructuredExceptionText(code), code);
        QueueAdditionalError(data);
        return;
    }
    KovoOutput::ReportError(ErrorFatalRuntime, StructuredExceptionText(code), code);
}

// Owns the text that FormatMessageW allocates with LocalAlloc. The destructor is what frees it,
// since ReportErrorMessage normally leaves ReportWindowsError by throwing.
struct LocalBuffer {
    wchar_t* text = nullptr;
    ~LocalBuffer()
    {
        if (text)
            LocalFree(text);
    }
};

}  // namespace

UINT ErrorCodeMessageId(int code)
{
    // The table is built on first use without a lock of its own; RaiseError calls this while
    // holding the channel lock.
    if (!codeMessages) {
        codeMessages = std::make_unique<std::map<int, UINT>>(std::map<int, UINT>{
            {0, 9100}, {-1, 9101}, {-10, 9110}, {-11, 9111}, {-12, 9112}, {-13, 9113}, {-20, 9120}, {-21, 9121},
            {-30, 9130}, {-31, 9131}, {-32, 9132}, {-33, 9133}, {-40, 9140}, {-41, 9141}, {-99, 9199}, {-100, 9200}});
    }
    // Looked up with find, so an unknown code adds no entry: -13 gives 9113, while -50 is not in
    // the table and gives 9099.
    auto it = codeMessages->find(code);
    return it == codeMessages->end() ? 9099 : it->second;
}

const wchar_t* StructuredExceptionText(DWORD exceptionCode)
{
    // Translator uses the result as a printf format with the code as its only argument, so every
    // text, including that of a new case, must hold exactly one %u.
    switch (exceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION: return L"Access violation! Structured exception code %u";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return L"Array bounds exceeded! Structured exception code %u";
    case EXCEPTION_STACK_OVERFLOW: return L"Stack overflow! Structured exception code %u";
    case EXCEPTION_INVALID_HANDLE: return L"Invalid Win32 handle! Structured exception code %u";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return L"Illegal instruction! Structured exception code %u";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return L"Divide by zero error! Structured exception code %u";
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_INT_OVERFLOW: return L"Numeric overflow/underflow! Structured exception code %u";
    default: return L"Runtime error! Structured exception code %u";
    }
}

// Counts the live exception objects; the destructor uses the count to recognise the last one.
KovoOutput::PrivateException::PrivateException()
{
    KovoOutput* data = GetData();
    data->SetExceptionCount(data->GetExceptionCount() + 1);
}

// A copy counts as well. Otherwise destroying one copy would look like the end of the exception
// and flush the report while another still travels.
KovoOutput::PrivateException::PrivateException(const PrivateException&)
{
    KovoOutput* data = GetData();
    data->SetExceptionCount(data->GetExceptionCount() + 1);
}

KovoOutput::PrivateException::~PrivateException()
{
    KovoOutput* data = GetData();
    // The count still includes this object, so 1 means it is the last. An exception that is caught
    // and dropped thus writes its report without any call by the catcher, unless
    // KeepCurrentException has marked the error as kept.
    if (data->GetExceptionCount() == 1 && !data->IsErrorKept()) {
        try {
            Flush(data);
        } catch (...) {
            // Flushing never raises (a report is under way); nothing may leave a destructor.
        }
    }
    data->SetExceptionCount(data->GetExceptionCount() - 1);
}

// Raises nothing: the text waits in the debug details until a Flush finds an error code set. It
// follows the same front or back rule as QueueUserDetail.
void AddErrorMessageToDebugLog(const wchar_t* format, ...)
{
    KovoOutput* data = KovoOutput::GetData();
    ChannelLock lock(data);
    va_list args;
    va_start(args, format);
    if (ExceptionPropagating())
        data->PushFrontDebugDetail(format, args);
    else
        data->PushBackDebugDetail(format, args);
    va_end(args);
}

// Builds the text from the string table and queues it as a user detail without raising an error.
void AddErrorMessageToUserLog(unsigned int messageId, ...)
{
    KovoOutput* data = KovoOutput::GetData();
    ChannelLock lock(data);
    va_list args;
    va_start(args, messageId);
    std::wstring text;
    try {
        text = FillMessage(data, messageId, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    QueueUserDetail(data, L"%s", text.c_str());
}

// The one place where a report starts. Code 0 flushes what is under way and returns its code. Any
// other code writes the heading at once and throws a PrivateException, leaving the details to the
// later Flush. The method returns 0 instead of throwing when a report or an exception is already
// under way, so callers must cope with its return.
int KovoOutput::RaiseError(int code)
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    // A second exception that escaped a destructor during unwinding would terminate the program,
    // so the new error is only noted in the running report.
    if (code != 0 && (data->GetErrorCodeField() != 0 || ExceptionPropagating())) {
        QueueAdditionalError(data);
        return 0;
    }
    if (code == 0)
        return Flush(data);
    try {
        // The code is 0 at this point, so this keeps the details already queued and only clears
        // out unused handlers.
        Flush(data);
        // Set before any text is made, so that an error inside the message functions is added to
        // this report and does not recurse into a new one.
        data->SetErrorCode(code);
        const std::wstring heading = FillMessageArgs(data, ErrorCodeMessageId(code), code);
        WriteSeparator(data);
        if (code != ErrorAbortRequested) {
            data->StartErrorReports();
            WriteUserLogLine(data, FillMessageArgs(data, 9000));
            WriteUserLogLine(data, FillMessageArgs(data, 9001, heading.c_str()));
        } else {
            WriteUserLogLine(data, FillMessageArgs(data, 9000));
            WriteUserLogLine(data, heading);
        }
    } catch (...) {
        // A heading that could not be written must not stop the raise; the failure is noted and
        // the throw below still happens.
        QueueAdditionalError(data);
    }
    // Stands outside the try block, whose catch-all would otherwise swallow it.
    throw PrivateException();
}

// Queues the text as a debug detail before raising, because RaiseError normally does not return.
// RaiseError takes the channel lock again, so the lock has to be re-entrant. If a report is
// already under way, the text joins it and the call returns.
void KovoOutput::ReportError(int code, const wchar_t* format, ...)
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    va_list args;
    va_start(args, format);
    if (ExceptionPropagating())
        data->PushFrontDebugDetail(format, args);
    else
        data->PushBackDebugDetail(format, args);
    va_end(args);
    RaiseError(code);
}

// Like ReportError, but the text comes from the string table and goes to the user details. When
// the text cannot be made, that exception leaves and `code` is not raised.
void KovoOutput::ReportErrorMessage(int code, UINT messageId, ...)
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    va_list args;
    va_start(args, messageId);
    std::wstring text;
    try {
        text = FillMessage(data, messageId, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    QueueUserDetail(data, L"%s", text.c_str());
    RaiseError(code);
}

void KovoOutput::ReportWindowsError(const wchar_t* functionName)
{
    // The last error is read before anything else runs here, since later calls could overwrite it.
    ReportWindowsError(functionName, GetLastError());
}

void KovoOutput::ReportWindowsError(const wchar_t* functionName, DWORD systemError)
{
    ErrorContextMessage context(L"Windows function %s returned an error. Error code: %u", functionName, systemError);
    LocalBuffer buffer;
    const WORD language = GetFullLangIdForPrimaryLanguage(GetLanguage());
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, systemError, language, reinterpret_cast<LPWSTR>(&buffer.text), 0, nullptr);
    // A code without a system text is still raised, just without that detail.
    if (length && buffer.text)
        ReportErrorMessage(ErrorWindowsFunction, 0, buffer.text);
    else
        RaiseError(ErrorWindowsFunction);
}

void KovoOutput::ReportRuntimeError(const wchar_t* functionName)
{
    // As with the Windows errors, errno is fetched before another library call can change it.
    ReportRuntimeError(functionName, errno);
}

void KovoOutput::ReportRuntimeError(const wchar_t* functionName, int errorNumber)
{
    ErrorContextMessage context(L"C Runtime function %s returned an error. Error code: %d", functionName, errorNumber);
    const char* text = std::strerror(errorNumber);
    // strerror gives narrow text, hence %hs in the wide format. An empty text raises the bare
    // code.
    if (text && *text)
        ReportError(ErrorRuntimeLibrary, L"%hs", text);
    else
        RaiseError(ErrorRuntimeLibrary);
}

int KovoOutput::FlushErrorReport()
{
    return Flush(GetData());
}

int KovoOutput::GetErrorCode()
{
    return GetData()->GetErrorCodeField();
}

// Meant for a catch block. A report already under way is simply written; otherwise the exception
// is translated first and then written. Returns the code of the report.
int KovoOutput::HandleCurrentException()
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    if (data->GetErrorCodeField() != 0)
        return Flush(data);
    return TranslateCurrentException(data, false);
}

// Like HandleCurrentException, but leaves the report open, so that code outside the catch block
// can go on with it through RethrowKeptError.
int KovoOutput::KeepCurrentException()
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    if (data->GetErrorCodeField() != 0) {
        data->SetErrorKept(true);
        PurgeUnusedHandlers(data);
        return data->GetErrorCodeField();
    }
    return TranslateCurrentException(data, true);
}

void KovoOutput::RethrowKeptError()
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    if (!data->IsErrorKept())
        return;
    // Cleared before the throw, so that the new exception flushes the report again when it is
    // destroyed. If the report was written in the meantime, the code is 0 and the call returns.
    data->SetErrorKept(false);
    if (data->GetErrorCodeField() != 0)
        throw PrivateException();
}

bool KovoOutput::RegisterHandler(ExceptionHandler handler)
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    // A function has one entry, however often it is registered; repeats raise its use count. This
    // also revives an entry that was left with count 0 during unwinding.
    for (int i = 0; i < data->GetHandlerCount(); ++i) {
        if (data->GetHandler(i) == handler) {
            data->IncrementHandlerUse(i);
            return true;
        }
    }
    data->AddHandler(handler);
    return true;
}

void KovoOutput::UnregisterHandler(ExceptionHandler handler)
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    for (int i = 0; i < data->GetHandlerCount(); ++i) {
        if (data->GetHandler(i) != handler)
            continue;
        if (data->GetHandlerUseCount(i) != 0)
            data->DecrementHandlerUse(i);
        // During unwinding the entry stays with count 0, and PurgeUnusedHandlers removes it once
        // the exception has been dealt with.
        if (!ExceptionPropagating() && data->GetHandlerUseCount(i) == 0)
            data->RemoveHandler(i);
        return;
    }
}

void KovoOutput::RequestAbort()
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    // Only sets the flag; the error is raised when a later CheckForAbort sees it.
    data->SetAbortRequested(true);
}

void KovoOutput::ClearAbortRequest()
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    data->SetAbortRequested(false);
}

bool KovoOutput::IsAbortRequested()
{
    return GetData()->IsAbortRequestedField();
}

void KovoOutput::CheckForAbort()
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    // While an error is kept, no abort is raised over it; the request stays set for a later check.
    if (data->IsErrorKept())
        return;
    // The abort is already being reported, so RaiseError would only queue an additional error and
    // return. Throwing directly keeps the unwinding going: inside a catch block with the current
    // exception, elsewhere with a new one.
    if (data->GetErrorCodeField() == ErrorAbortRequested) {
        if (std::current_exception())
            throw;
        throw PrivateException();
    }
    if (data->IsAbortRequestedField())
        RaiseError(ErrorAbortRequested);
}

void KovoOutput::InstallStructuredExceptionTranslator(bool install)
{
    if (install)
        _set_se_translator(Translator);
}

}  // namespace KovoToolbox
