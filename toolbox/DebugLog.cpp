// Writing debug lines and user log messages, opening the debug log file, loading messages by number.
#include "toolbox/DebugLog.h"

#include "platform/win32/clock.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_box.h"
#include "platform/win32/utf16_file.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/ModuleSearch.h"
#include "toolbox/ResourceStrings.h"
#include "toolbox/TextUtilities.h"

#include <cstdio>
#include <exception>

namespace KovoToolbox {
namespace {

// Turns formats and numbered messages into text and sends it to the console, the debug log file,
// the user log or the user message callback. Numbered messages are loaded from resources and
// filled first, then travel on as plain text; printf formats are filled only when a line is
// written. Debug lines meet in one writer, which picks the destination from the logging mode and
// the open log handle. The entry points share one KovoOutput object, and most hold its channel
// lock while they work.
enum class ResourceState { Unchecked, Present, Missing };
ResourceState resourceState = ResourceState::Unchecked;

void PrintToStdout(const std::wstring& text)
{
    const std::string bytes = win32::ToUtf8(text, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// The printf step: false when the format cannot be applied.
bool FormatPrintf(const wchar_t* format, va_list args, std::wstring& out)
{
    // Measuring uses up a va_list, so the measuring and the filling pass each take their own copy
    // and the caller's list stays usable. For "%d" with 42 the length is 2, the buffer gets 3
    // characters to hold the terminator, and the final resize drops it again.
    va_list measure;
    va_copy(measure, args);
    const int length = _vscwprintf(format, measure);
    va_end(measure);
    if (length < 0)
        return false;
    out.assign(static_cast<size_t>(length) + 1, L'\0');
    va_list fill;
    va_copy(fill, args);
    const int written = _vsnwprintf_s(out.data(), out.size(), _TRUNCATE, format, fill);
    va_end(fill);
    if (written < 0)
        return false;
    out.resize(static_cast<size_t>(written));
    return true;
}

void ConsoleLine(KovoOutput* data, const wchar_t* text, va_list* args, bool userEcho)
{
    std::wstring line;
    if (data->GetTimeStampNext() || data->GetTimeStampAll()) {
        data->SetTimeStampNext(false);
        line += win32::FormatW(L"[%f] ", ElapsedSeconds(data));
    }
    if (userEcho)
        line += L"> ";
    std::wstring body;
    if (args) {
        if (!FormatPrintf(text, *args, body))
            body.clear();
    } else {
        body = text;
    }
    line += body;
    const std::wstring format = text ? text : L"";
    // An empty text with no time stamp or echo mark prints nothing at all, so the blank separator
    // lines of the log file do not appear on the console.
    if (!line.empty() && (format.empty() || (format.back() != L'\r' && format.back() != L'\n')))
        line += L"\n";
    PrintToStdout(line);
    std::fflush(stdout);
}

// Ends a log file line with a carriage return and line feed without doubling an end that is there:
// "a", "a\r" and "a\n" all become "a\r\n", and "a\r\n" stays. A lone "\n" is kept as it is, while
// an empty text becomes "\r\n". Line feeds inside the text are not touched.
std::wstring WithLineEnd(const std::wstring& text)
{
    const size_t n = text.size();
    if (n == 1 && text[0] == L'\n')
        return text;
    if (n >= 1 && text[n - 1] == L'\r')
        return text + L"\n";
    if (n >= 2 && text[n - 1] == L'\n' && text[n - 2] != L'\r')
        return text.substr(0, n - 1) + L"\r\n";
    if (n >= 1 && text[n - 1] == L'\n')
        return text;
    return text + L"\r\n";
}

}  // namespace

// True while an exception is unwinding the stack, when raising another from a destructor could end
// the process. An exception already caught by a handler no longer counts.
bool ExceptionPropagating()
{
    return std::uncaught_exceptions() > 0;
}

double ElapsedSeconds(KovoOutput* data)
{
    // A frequency of zero selects the millisecond tick count instead of the performance counter.
    // The stored start value must come from the same source, or the difference means nothing.
    const LONGLONG frequency = data->GetCounterFrequency();
    if (frequency) {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        return static_cast<double>(now.QuadPart - data->GetStartCounter()) / static_cast<double>(frequency);
    }
    return static_cast<double>(static_cast<LONGLONG>(GetTickCount()) - data->GetStartCounter()) / 1000.0;
}

// Writes one debug line to the console or the log file. A null args means the text is final and
// its percent signs are literal; otherwise it is a printf format. With neither console mode nor an
// open log, the text still reaches the debug error report.
void WriteDebugLine(KovoOutput* data, const wchar_t* text, va_list* args, bool userEcho)
{
    if (!text)
        text = L"";
    // A blank line sets off the first of a run of user lines. The nested call clears the flag, so
    // it must be set afterwards; otherwise every user line would get its own blank line.
    if (userEcho) {
        if (!data->GetLastLineWasUser())
            WriteDebugLine(data, L"", nullptr, false);
        data->SetLastLineWasUser(true);
    } else {
        data->SetLastLineWasUser(false);
    }
    if (data->GetLoggingMode() == OutputDebugLogMessages) {
        ConsoleLine(data, text, args, userEcho);
    } else if (HANDLE handle = data->GetDebugLogHandle()) {
        std::wstring body;
        bool formatted = true;
        if (args)
            formatted = FormatPrintf(text, *args, body);
        else
            body = text;
        // A format that cannot be applied is shown raw on stdout. An error is raised only when
        // none is stored yet, so an earlier error is not replaced by this one.
        if (!formatted) {
            PrintToStdout(std::wstring(L"PrintfV failed while trying to write message to debug log:") + text + L"\n");
            std::fflush(stdout);
            if (data->GetErrorCodeField() == 0)
                KovoOutput::RaiseError(ErrorFatalRuntime);
            data->AppendToDebugErrorReport(text);
            return;
        }
        std::wstring line;
        if (data->GetTimeStampNext() || data->GetTimeStampAll()) {
            data->SetTimeStampNext(false);
            line += win32::FormatW(L"[%f] ", ElapsedSeconds(data));
        }
        if (userEcho)
            line += L"> ";
        line += WithLineEnd(body);
        const std::string bytes = win32::ToUtf16LeBytes(line);
        DWORD written = 0;
        // A short write counts as a failure too. It is noted on stdout only, and the line still
        // goes to the debug error report below.
        if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size()) {
            PrintToStdout(L"WriteFile failed while trying to write message to debug log:" + line);
            std::fflush(stdout);
        }
    }
    data->AppendToDebugErrorReport(text);
}

// Echoes the text to the debug output first, then delivers it. In user log mode it goes to stdout
// and is stored as well only if an error code is set; in the other modes it is always stored.
void WriteUserLogLine(KovoOutput* data, const std::wstring& text)
{
    WriteDebugLine(data, text.c_str(), nullptr, true);
    if (data->GetLoggingMode() == OutputUserLogMessages) {
        PrintToStdout(text + L"\n");
        std::fflush(stdout);
        if (data->GetErrorCodeField() == 0)
            return;
    }
    data->AddUserLogMessage(text.c_str());
}

void EnsureToolboxResources()
{
    if (resourceState != ResourceState::Unchecked)
        return;
    // The state also makes this a one-time check: once it has left Unchecked, later calls return
    // at once, so the message box for missing resources is not shown again for every message.
    resourceState = ResourceState::Present;  // a nested load during the check must not check again
    HMODULE module = GetThisModuleHandle();
    bool found = false;
    std::wstring text;
    try {
        LoadStringFromResource(module, 9000, text, 9, true, &found);
    } catch (const KovoOutput::PrivateException&) {
        found = false;
    }
    if (found && !text.empty())
        return;
    resourceState = ResourceState::Missing;
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    const std::wstring message = win32::FormatW(
        L"Error: '%s' missing KovoToolbox resources! Project for DLL needs KovoToolbox.rc in its resource includes.\n",
        path);
    MessageBoxW(nullptr, message.c_str(), L"KovoToolbox", MB_OK | MB_ICONERROR);
    PrintToStdout(message);
    std::fflush(stdout);
    // The error is handled on the spot instead of passing through to the caller, which finds the
    // state Missing and falls back to a placeholder.
    try {
        KovoOutput::ReportError(ErrorInternal, L"%s", message.c_str());
    } catch (...) {
        KovoOutput::HandleCurrentException();
    }
}

// Fetches the template for a message number. Where none can be had, text is set to a placeholder
// such as "#9301" before any error leaves. The debug prints take the channel lock again while
// callers such as DebugPrintMessage hold it, so that lock must allow re-entry by the same thread.
void LoadMessage(KovoOutput* data, UINT id, std::wstring& text)
{
    EnsureToolboxResources();
    if (resourceState == ResourceState::Missing) {
        text = win32::FormatW(L"#%d", static_cast<int>(id));
        const wchar_t* format = L"Resource id could not be loaded because resources are not available: %u";
        // With an error already stored or an exception under way, the problem is only logged, so
        // that it does not cover the first error or throw during unwinding.
        if (data->GetErrorCodeField() != 0 || ExceptionPropagating())
            KovoOutput::DebugPrint(format, id);
        else
            KovoOutput::ReportError(ErrorInternal, format, id);
        return;
    }
    // Number 0 needs no resource: its template is just the first argument, which lets a caller
    // pass ready text through the message functions.
    if (id == 0) {
        text = L"%1";
        return;
    }
    bool loaded = false;
    try {
        LoadStringFromResource(GetThisModuleHandle(), id, text, data->GetLanguageField(), false, nullptr);
        loaded = !text.empty();
    } catch (const KovoOutput::PrivateException&) {
        text = win32::FormatW(L"#%d", static_cast<int>(id));
        KovoOutput::DebugPrint(L"Resource id not valid: %u", id);
        throw;
    }
    // A load that ends without an exception but leaves the text empty is treated as not found.
    if (!loaded) {
        text = win32::FormatW(L"#%d", static_cast<int>(id));
        KovoOutput::DebugPrint(L"Resource id not valid: %u", id);
        KovoOutput::RaiseError(ErrorNotFound);
    }
}

std::wstring FillMessage(KovoOutput* data, UINT id, va_list args)
{
    std::wstring templateText;
    LoadMessage(data, id, templateText);
    std::wstring filled;
    va_list copy;
    va_copy(copy, args);
    // A negative result means the template could not be filled; the caller then gets an empty text
    // rather than a partial one.
    if (FormatMessageText(filled, templateText.c_str(), &copy) < 0)
        filled.clear();
    va_end(copy);
    return filled;
}

void KovoOutput::OpenDebugLog(bool open)
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    if (!open) {
        if (HANDLE handle = data->GetDebugLogHandle()) {
            CloseHandle(handle);
            data->SetDebugLogHandle(nullptr);
        }
        return;
    }
    const std::wstring path = data->GetDebugLogFileNameField();
    // Preparation happens once and outlasts closing the log. A later reopen therefore appends to
    // the file instead of emptying it, even when appending to an older log was not asked for.
    if (!data->IsDebugLogPrepared()) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        const bool exists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
        if (data->GetAppendToDebugLog() && exists) {
            data->SetDebugLogPrepared(true);
        } else {
            ErrorContextMessage context(9301u, path.c_str());
            HANDLE created = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_ARCHIVE, nullptr);
            if (created == INVALID_HANDLE_VALUE) {
                ReportWindowsError(L"CreateFile");
                return;
            }
            // The byte order mark of UTF-16 little endian, matching the encoding WriteDebugLine
            // uses for its lines. A file kept for appending does not get a second one.
            static const BYTE mark[2] = {0xFF, 0xFE};
            DWORD written = 0;
            const BOOL ok = WriteFile(created, mark, 2, &written, nullptr);
            // Saved before CloseHandle, which may overwrite the last error.
            const DWORD error = GetLastError();
            CloseHandle(created);
            if (!ok || written != 2) {
                ReportWindowsError(L"WriteFile", error);
                return;
            }
            data->SetDebugLogPrepared(true);
        }
    }
    // Opening twice is harmless to the handle: one that is already open is kept, not replaced and
    // leaked.
    if (data->GetDebugLogHandle())
        return;
    ErrorContextMessage context(9302u, path.c_str());
    // Appending, with writers of other processes allowed: each line lands whole at the end of the file.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ReportWindowsError(L"CreateFile");
        return;
    }
    SetFilePointer(handle, 0, nullptr, FILE_END);
    data->SetDebugLogHandle(handle);
    RegisterDebugLogExitClose();
}

void KovoOutput::DebugPrint(const wchar_t* format, ...)
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    va_list args;
    va_start(args, format);
    WriteDebugLine(data, format, &args, false);
    va_end(args);
}

void KovoOutput::DebugPrintV(const wchar_t* format, va_list args)
{
    KovoOutput* data = GetData();
    va_list copy;
    va_copy(copy, args);
    WriteDebugLine(data, format, &copy, false);
    va_end(copy);
}

void KovoOutput::DebugPrintMessage(UINT messageId, ...)
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    va_list args;
    va_start(args, messageId);
    const std::wstring text = FillMessage(data, messageId, args);
    va_end(args);
    // The filled text goes on without arguments, so a percent sign that came from a message
    // argument is not read as a format.
    WriteDebugLine(data, text.c_str(), nullptr, false);
}

namespace {

// The runtime's ctime text of the current local time: "Mon Jan 05 09:03:07 2026\n" (day padded with a blank).
std::wstring CtimeText()
{
    static const wchar_t* const days[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    static const wchar_t* const months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                            L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // wMonth counts from 1, so adding 11 modulo 12 gives the table index: January 1 becomes 0 and
    // December 12 becomes 11. wDayOfWeek already starts at 0 for Sunday.
    return win32::FormatW(L"%s %s %2d %02d:%02d:%02d %d\n", days[now.wDayOfWeek % 7], months[(now.wMonth + 11) % 12],
                          now.wDay, now.wHour, now.wMinute, now.wSecond, now.wYear);
}

// The text is already filled: it goes through the object's formatter as a plain %s argument.
void StoreUserMessageText(KovoOutput* data, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    data->SetUserMessageText(format, args);
    va_end(args);
}

// Writes a heading with name and time between blank lines, plus an indented detail line if there
// is one. The marker must hold two %s, for the name and the time in that order. The lock is held
// across all the writes so that the lines of a block stay together.
void Block(const wchar_t* marker, const wchar_t* name, const wchar_t* detail)
{
    KovoOutput* data = KovoOutput::GetData();
    ChannelLock lock(data);
    WriteDebugLine(data, L"", nullptr, false);
    const std::wstring heading = win32::FormatW(marker, name, CtimeText().c_str());
    WriteDebugLine(data, heading.c_str(), nullptr, false);
    if (detail) {
        const std::wstring line = win32::FormatW(L"     %s", detail);
        WriteDebugLine(data, line.c_str(), nullptr, false);
    }
    WriteDebugLine(data, L"", nullptr, false);
}

}  // namespace

void KovoOutput::BeginBlock(const wchar_t* name, const wchar_t* detail)
{
    Block(L"    [%s BEGIN]  %s", name, detail);
}

void KovoOutput::EndBlock(const wchar_t* name, const wchar_t* detail)
{
    Block(L"    [%s END]  %s", name, detail);
}

void KovoOutput::AddMessageToUserLog(UINT messageId, ...)
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    va_list args;
    va_start(args, messageId);
    std::wstring text;
    // FillMessage raises an error for an unknown message number, so va_end has to run on that path
    // too before the exception goes on. Nothing is logged in that case.
    try {
        text = FillMessage(data, messageId, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    WriteUserLogLine(data, text);
}

void KovoOutput::SetUserMessage(DWORD value1, DWORD value2, UINT messageId, ...)
{
    va_list args;
    va_start(args, messageId);
    try {
        SetUserMessageV(value1, value2, messageId, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void KovoOutput::SetUserMessageV(DWORD value1, DWORD value2, UINT messageId, va_list args)
{
    KovoOutput* data = GetData();
    ChannelLock lock(data);
    // The text is filled before anything is stored, so a message that cannot be loaded leaves the
    // previous values and text in place.
    const std::wstring text = FillMessage(data, messageId, args);
    data->SetUserMessageValue1(value1);
    data->SetUserMessageValue2(value2);
    StoreUserMessageText(data, L"%s", text.c_str());
    // The callback runs last, when both values and the text are stored, and still under the
    // channel lock. It must not wait for another thread that needs the channel, or both would
    // block.
    if (UserMessageCallback callback = data->GetUserMessageCallback())
        callback(data->GetUserMessage(), value1, value2);
}

}  // namespace KovoToolbox
