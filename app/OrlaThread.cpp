/*
 * Runs a body of work inside exception frames that turn what escapes it into a fatal report and an
 * exit code. RunInnerFrame handles only UserInstallerError and lets the rest pass to its caller;
 * RunOuterFrame sorts exceptions by type, with a last branch for unknown ones; RunGuarded reports
 * nothing and answers -1 for whatever reaches it. The two reporting frames fill the caller's
 * FrameOutcome in the handler and report after the handler has ended. Its completed flag, not the
 * returned BOOL, tells a body that returned FALSE from one that threw.
 */
#include "app/OrlaThread.h"

#include "app/ExceptionStackTrace.h"
#include "app/FatalErrorReport.h"
#include "app/OrlaInstallerError.h"
#include "app/StructuredException.h"
#include "msi/KovoUnistErrors.h"
#include "msi/MsiInstallerError.h"
#include "msi/WindowsError.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/format_message.h"
#include "platform/win32/module.h"
#include "platform/win32/win_app.h"
#include "toolbox/PylonString.h"
#include "toolbox/ResourceStrings.h"

#include <new>

namespace orla_thread_frames {
namespace {

constexpr UINT kMissingDllTitle = 5007;
constexpr UINT kMissingProcedureTitle = 5008;
constexpr UINT kUnhandledMsiTitle = 5011;
constexpr UINT kUnhandledWindowsTitle = 5012;

// The run's language module first (the resource handle once it is loaded), else the program's own table.
std::wstring ProgramText(UINT id)
{
    std::wstring text;
    bool found = false;
    if (HINSTANCE module = AfxGetResourceHandle())
        KovoToolbox::LoadStringFromResource(module, id, text, 0, true, &found);
    // An empty text in the language module counts as missing, so the program's own table is asked
    // as well.
    if (!found || text.empty())
        KovoToolbox::LoadStringFromResource(GetModuleHandleW(nullptr), id, text, 0, true, &found);
    return text;
}

std::wstring Printed(const wchar_t* format, ...)
{
    wchar_t buffer[2048] = {};
    va_list args;
    va_start(args, format);
    // Text that does not fit is cut at 2047 characters instead of failing the call.
    _vsnwprintf_s(buffer, 2048, _TRUNCATE, format, args);
    va_end(args);
    return buffer;
}

std::wstring Described(const InstallerError& error)
{
    PylonString<wchar_t*> text;
    error.Describe(text);
    return text.GetString() ? text.GetString() : L"";
}

std::wstring Widened(const char* text)
{
    std::wstring out;
    // Each byte passes through unsigned char, so 0xE9 becomes U+00E9 and not a sign-extended
    // value. No code page is applied, and null gives an empty string.
    for (; text && *text; ++text) out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return out;
}

}  // namespace

BOOL RunInnerFrame(BOOL (*body)(void*), void* object, FrameOutcome& outcome)
{
    BOOL result = FALSE;
    try {
        result = body(object);
        outcome.completed = true;
    } catch (const UserInstallerError& error) {
        outcome.title = error.GetMessage();
        outcome.details = error.GetFullText();
        // Negated here and in the outer frame's OrlaInstallerError branch, so error code 12 ends
        // as -12, while Windows and MSI codes keep their sign.
        outcome.exitCode = -error.GetErrorCode();
    }
    if (!outcome.completed) ReportFatalError(outcome.title.c_str(), outcome.details.c_str(), false, false);
    return result;
}

BOOL RunOuterFrame(BOOL (*body)(void*), void* object, FrameOutcome& outcome)
{
    BOOL result = FALSE;
    try {
        result = body(object);
        outcome.completed = true;
    } catch (const WindowsError& error) {
        outcome.title = ProgramText(kUnhandledWindowsTitle);
        outcome.details = Printed(L"Windows Error %d: %s", static_cast<int>(error.GetCode()), Described(error).c_str());
        outcome.exitCode = static_cast<int>(error.GetCode());
    } catch (const MsiInstallerError& error) {
        outcome.title = ProgramText(kUnhandledMsiTitle);
        outcome.details = Printed(L"MsiError %d: %s", error.GetCode(), Described(error).c_str());
        outcome.exitCode = error.GetCode();
    } catch (const OrlaInstallerError& error) {
        // Also takes a UserInstallerError that no inner frame caught, since that class derives
        // from this one.
        outcome.title = error.GetMessage();
        outcome.details = error.GetFullText();
        outcome.exitCode = -error.GetErrorCode();
    } catch (const CKOVOUNIST_CANNOT_ACCESS_REGISTRY& error) {
        // A record the registry cannot keep (a full disk, say) ends the run as the Windows error it met.
        const DWORD code = static_cast<DWORD>(error.GetRegistryResult());
        wchar_t text[512] = {};
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 512, nullptr);
        outcome.title = ProgramText(kUnhandledWindowsTitle);
        outcome.details = Printed(L"Windows Error %d: %s", static_cast<int>(code), text);
        outcome.exitCode = static_cast<int>(code);
    } catch (const DelayLoadException& error) {
        const std::wstring dll = Widened(error.GetDllName());
        // Both texts serve as formats: 5007 must take one string and 5008 two, the procedure
        // before the DLL. For another exception code the title stays as it came in.
        if (error.GetExceptionCode() == DELAYLOAD_MODULE_NOT_FOUND)
            outcome.title = Printed(ProgramText(kMissingDllTitle).c_str(), dll.c_str());
        else if (error.GetExceptionCode() == DELAYLOAD_PROC_NOT_FOUND)
            outcome.title = Printed(ProgramText(kMissingProcedureTitle).c_str(), L"<Unknown>", dll.c_str());
        // Keeps the low 16 bits only: 0xC06D007E would end as 0x7E, which is 126.
        outcome.exitCode = static_cast<int>(error.GetExceptionCode() & 0xFFFF);
    } catch (const SEH_Exception& error) {
        wchar_t description[256] = {};
        error.GetDescription(description, 256);
        outcome.title = description;
        OrlaExceptionStackTrace trace;
        trace.WriteReport(error.GetExceptionPointers());
        // Only the first line goes through Printed; the report is joined on afterwards, so the
        // 2047-character limit does not cut the trace.
        outcome.details = Printed(L"Structured Exception number 0x%X", error.GetExceptionCode()) +
                          L"\r\n\r\nException Report:\r\n" + trace.GetReportText();
        outcome.exitCode = static_cast<int>(error.GetExceptionCode());
    } catch (const std::bad_alloc&) {
        // This handler must stay ahead of the one for std::exception, its base class. The fixed
        // local buffer spares FormatMessageW from allocating the text while memory is short.
        wchar_t text[256] = {};
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 8, 0, text, 256, nullptr);
        outcome.title = text;
        outcome.exitCode = 8;
    } catch (const std::exception& error) {
        outcome.title = Widened(error.what());
        outcome.exitCode = -1;
    } catch (...) {
        // Of no known type: reported; a thread ends with -1 so that it never reads as success.
        outcome.exitCode = outcome.unknownErrorCode;
    }
    if (!outcome.completed)
        ReportFatalError(outcome.title.c_str(), outcome.details.c_str(), true,
                         outcome.details != L"No details available");
    return result;
}

int RunGuarded(int (*body)(void*), void* object)
{
    try {
        return body(object);
    } catch (...) {
        return -1;
    }
}

}  // namespace orla_thread_frames
