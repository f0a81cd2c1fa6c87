/*
 * Drives the error reporting of KovoOutput and compares what it writes, line by line, with
 * expected transcripts. Each fixture test raises an error, lets the exception reach a catch, then
 * drains the user log and often reads the error code. When the reading happens matters: a report
 * stays open while its exception object lives, so code and closing lines differ inside and after a
 * catch. Draining consumes the log, so each drain shows just what was written since the previous
 * one.
 */
#include "channel_fixture.h"

#include "toolbox/ErrorContextMessage.h"
#include "toolbox/ErrorReport.h"
#include "toolbox/KovoOutput.h"

#include "platform/win32/crt_format.h"
#include "platform/win32/seh.h"

#include <stdexcept>

using KovoToolbox::ErrorContextMessage;
using KovoToolbox::KovoOutput;
using kovo_toolbox_testing::ChannelTest;

namespace {

// Innermost of three nested calls. Its context is still on the stack when ReportError raises, so
// the step text lands in the details, just before the message given to ReportError itself.
void Inner()
{
    ErrorContextMessage context(L"     Inner step %d of %s", 3, L"reading");
    KovoOutput::ReportError(KovoToolbox::ErrorNotFound, L"     Missing: %s", L"x.dat");
}

// Uses a numbered message instead of a format text. Its line appears directly under the error
// line, ahead of the details header, although this context was opened between the other two.
void Middle()
{
    ErrorContextMessage context(9305u, L"C:\\data\\file.txt");
    Inner();
}

// The contexts must be named locals: an unnamed temporary would be destroyed at the end of its
// statement and be gone before Inner raises.
void Outer()
{
    ErrorContextMessage context(L"KovoToolbox: Error in %s function", L"KovoToolbox::Outer");
    Middle();
}

// The order here is part of the contract: the file message first, then the details from the
// outermost context to the innermost. The first and last entries are the blank lines that the
// report entry leaves out.
const std::vector<std::wstring> kNestedReport = {
    L" ",
    L"**************",
    L"*** Error: A file, directory, or other piece of data could not be found. (Error code -32)",
    L"Error accessing file \"C:\\data\\file.txt\".",
    L"**************",
    L"*** Error Details:",
    L"KovoToolbox: Error in KovoToolbox::Outer function",
    L"     Inner step 3 of reading",
    L"     Missing: x.dat",
    L"*** End Error Report",
    L"**************",
    L" ",
};

class ErrorReports : public ChannelTest {};

}  // namespace

TEST_F(ErrorReports, NestedFailureGivesTheWholeTranscriptInBothLogs)
{
    // The log has to be opened before the first print, because the file comparison below expects
    // that print ahead of the report.
    const auto log = OpenFreshDebugLog();
    KovoOutput::DebugPrint(L"Starting %s", L"copy");
    try {
        Outer();
        FAIL() << "the raise did not throw";
    } catch (const KovoOutput::PrivateException&) {
        EXPECT_EQ(KovoOutput::GetErrorCode(), KovoToolbox::ErrorNotFound);  // still open inside the catch
    }
    // Leaving the handler destroyed the thrown exception, which closed the report and reset the
    // code.
    EXPECT_EQ(KovoOutput::GetErrorCode(), 0);
    // The DebugPrint text is absent here, so it goes to the debug log but not to the user log.
    EXPECT_EQ(DrainUserLog(), kNestedReport);

    // In the file the print is followed by an empty line, and each report line carries a "> "
    // prefix, so the blank line " " becomes ">  ".
    std::wstring expected = L"Starting copy\r\n\r\n";
    for (const auto& line : kNestedReport)
        expected += L"> " + line + L"\r\n";
    EXPECT_EQ(FileBytes(log), DebugLogBytes(expected));

    // The report entries hold the lines from the header to the end line.
    std::wstring report;
    // With twelve lines, i runs from 1 to 10, which drops the blank line at each end and keeps the
    // star rows. The line break goes between lines, so none trails.
    for (size_t i = 1; i + 1 < kNestedReport.size(); ++i)
        report += (report.empty() ? L"" : L"\r\n") + kNestedReport[i];
    // Each call hands out the next report, and null means there are no more. The assertion has to
    // stop the test on null, since building a wstring from it is undefined.
    const wchar_t* entry = KovoOutput::GetNextUserErrorReport();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::wstring(entry), report);
    EXPECT_EQ(KovoOutput::GetNextUserErrorReport(), nullptr);
}

TEST_F(ErrorReports, ReportFinishesExactlyOnceAtTheLastCopy)
{
    // Counts the end lines written since the previous call, because draining empties the log. A
    // second call with nothing new gives 0, not the old total.
    auto endLines = [] {
        size_t count = 0;
        for (const auto& line : DrainUserLog())
            count += line == L"*** End Error Report";
        return count;
    };
    // Caught by value: the copy dies first, the thrown object last; one report.
    try {
        KovoOutput::RaiseError(KovoToolbox::ErrorBadInputData);
    } catch (KovoOutput::PrivateException copy) {
        KovoOutput::PrivateException another = copy;
        // The three are the thrown object, the by-value catch parameter and the extra copy. The
        // report may close when this count falls to zero, not when the first of them dies.
        EXPECT_EQ(KovoOutput::GetData()->GetExceptionCount(), 3);
        EXPECT_EQ(endLines(), 0u);
    }
    EXPECT_EQ(KovoOutput::GetData()->GetExceptionCount(), 0);
    EXPECT_EQ(endLines(), 1u);

    // Rethrown: the report stays open until the outermost catch ends.
    try {
        try {
            KovoOutput::RaiseError(KovoToolbox::ErrorBadInputData);
        } catch (const KovoOutput::PrivateException&) {
            // A bare throw passes on the same exception object, so the count does not reach zero
            // between the inner and the outer handler.
            throw;
        }
    } catch (const KovoOutput::PrivateException&) {
        EXPECT_EQ(KovoOutput::GetErrorCode(), KovoToolbox::ErrorBadInputData);
        EXPECT_EQ(endLines(), 0u);
    }
    EXPECT_EQ(endLines(), 1u);

    // Kept: the catch ends without finishing; the rethrow's last copy finishes it.
    try {
        KovoOutput::RaiseError(KovoToolbox::ErrorInternal);
    } catch (...) {
        // Keeping returns the code of the open report and detaches the report from the life of
        // this exception, so the code is still set after the handler.
        EXPECT_EQ(KovoOutput::KeepCurrentException(), KovoToolbox::ErrorInternal);
    }
    EXPECT_EQ(KovoOutput::GetErrorCode(), KovoToolbox::ErrorInternal);
    EXPECT_EQ(endLines(), 0u);
    try {
        // Throws again for the kept report. From here the usual rule holds, and the end of the
        // catch below writes the closing lines.
        KovoOutput::RethrowKeptError();
        FAIL() << "a kept report was not rethrown";
    } catch (const KovoOutput::PrivateException&) {
    }
    EXPECT_EQ(KovoOutput::GetErrorCode(), 0);
    EXPECT_EQ(endLines(), 1u);

    // A raise while a report is under way neither throws nor starts a second report: it adds the 9005 detail.
    std::vector<std::wstring> lines;
    try {
        KovoOutput::RaiseError(KovoToolbox::ErrorNotFound);
    } catch (const KovoOutput::PrivateException&) {
        // With a report open, the call returns 0 instead of throwing. The report keeps its first
        // code, -32, and the second code does not show in the text.
        EXPECT_EQ(KovoOutput::RaiseError(KovoToolbox::ErrorInternal), 0);
    }
    // Drained after the handler, since the closing lines are written only when the exception is
    // destroyed.
    lines = DrainUserLog();
    const std::vector<std::wstring> expected = {
        L" ", L"**************",
        L"*** Error: A file, directory, or other piece of data could not be found. (Error code -32)",
        L"*** Error: Additional error occurred while reporting an error!", L"*** End Error Report",
        L"**************", L" "};
    EXPECT_EQ(lines, expected);
}

TEST_F(ErrorReports, RaisingZeroFlushesAndUnknownCodesUseTheFallbackMessage)
{
    // With no report open, zero has nothing to close: it returns 0 and writes no lines.
    EXPECT_EQ(KovoOutput::RaiseError(0), 0);
    EXPECT_TRUE(DrainUserLog().empty());
    try {
        KovoOutput::RaiseError(-5);
    } catch (const KovoOutput::PrivateException&) {
        // Keeping the report holds back its closing lines, so the drain below finds just the blank
        // line, the stars and the error line.
        KovoOutput::KeepCurrentException();
    }
    const auto lines = DrainUserLog();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], L"*** Error: See details below. (Error code -5)  --> WARNING - Missing resource for this error code!!!");
    // With the kept mark cleared, raising zero closes the open report: it returns that report's
    // code, -5, and writes the three closing lines.
    KovoOutput::GetData()->SetErrorKept(false);
    EXPECT_EQ(KovoOutput::RaiseError(0), -5);
    EXPECT_EQ(DrainUserLog(), (std::vector<std::wstring>{L"*** End Error Report", L"**************", L" "}));
}

namespace {

// Rethrows the exception being handled so that the catch clauses can sort it by type. It must run
// inside a handler, as a bare throw with no current exception ends the program. An exception that
// is not a runtime_error leaves this function again.
void StandardHandler()
{
    try {
        throw;
    } catch (const std::runtime_error& error) {
        KovoOutput::ReportError(KovoToolbox::ErrorToolOrLibrary, L"Runtime error: %hs", error.what());
    }
}

}  // namespace

TEST_F(ErrorReports, ForeignExceptionsBecomeReportsThroughHandlers)
{
    // No handler: an unknown exception is error -1.
    int code = 0;
    try {
        throw std::logic_error("unknown kind");
    } catch (...) {
        code = KovoOutput::HandleCurrentException();
    }
    EXPECT_EQ(code, KovoToolbox::ErrorUnknownException);
    // Index 2 is the error line, after the blank line and the stars. Draining here also keeps this
    // report out of the indexes checked for the next one.
    EXPECT_EQ(DrainUserLog()[2], L"*** Error: Caught an exception of an unknown type. (Error code -1)");

    ASSERT_TRUE(KovoOutput::RegisterHandler(StandardHandler));
    // A repeated registration succeeds and raises the use count of the one entry instead of adding
    // a second.
    ASSERT_TRUE(KovoOutput::RegisterHandler(StandardHandler));
    try {
        throw std::runtime_error("disk on fire");
    } catch (...) {
        code = KovoOutput::HandleCurrentException();
    }
    EXPECT_EQ(code, KovoToolbox::ErrorToolOrLibrary);
    const auto lines = DrainUserLog();
    EXPECT_EQ(lines[2], L"*** Error: A tool or library returned an error. (Error code -20)");
    EXPECT_EQ(lines[5], L"Runtime error: disk on fire");

    // Registered twice: two unregistrations remove it; during unwinding it stays until the next flush.
    KovoOutput::UnregisterHandler(StandardHandler);
    EXPECT_EQ(KovoOutput::GetData()->GetHandlerCount(), 1);
    try {
        // The destructor runs while the raised exception unwinds the try block, before the catch
        // body. The use count falls from 1 to 0 there, but the entry stays in the table until the
        // report closes.
        struct UnregisterWhileUnwinding {
            ~UnregisterWhileUnwinding() { KovoOutput::UnregisterHandler(StandardHandler); }
        } guard;
        KovoOutput::RaiseError(KovoToolbox::ErrorInternal);
    } catch (const KovoOutput::PrivateException&) {
        EXPECT_EQ(KovoOutput::GetData()->GetHandlerCount(), 1);
        EXPECT_EQ(KovoOutput::GetData()->GetHandlerUseCount(0), 0);
    }
    EXPECT_EQ(KovoOutput::GetData()->GetHandlerCount(), 0);
}

TEST_F(ErrorReports, AbortIsReportedWithoutErrorLinesAndClearsItself)
{
    KovoOutput::CheckForAbort();  // nothing requested: no effect
    KovoOutput::RequestAbort();
    EXPECT_TRUE(KovoOutput::IsAbortRequested());
    try {
        KovoOutput::CheckForAbort();
        FAIL() << "abort was not raised";
    } catch (const KovoOutput::PrivateException&) {
    }
    EXPECT_FALSE(KovoOutput::IsAbortRequested());
    // An abort has its own short form: no error code, no details and no end line.
    EXPECT_EQ(DrainUserLog(), (std::vector<std::wstring>{L" ", L"**************", L"*** Abort requested.", L"**************", L" "}));
}

TEST_F(ErrorReports, WindowsErrorCarriesTheSystemTextAndTheFunction)
{
    try {
        KovoOutput::ReportWindowsError(L"CreateFile", 5);
    } catch (const KovoOutput::PrivateException&) {
    }
    // The system's text keeps its own line break and stands above the details, while the function
    // name and the Windows code 5 go below. The -12 in the error line is the toolbox's code for
    // this kind of failure.
    const std::vector<std::wstring> expected = {
        L" ", L"**************", L"*** Error: Windows SDK function returned an error. (Error code -12)",
        L"Access is denied.\r\n", L"**************", L"*** Error Details:",
        L"Windows function CreateFile returned an error. Error code: 5", L"*** End Error Report",
        L"**************", L" "};
    EXPECT_EQ(DrainUserLog(), expected);
}

TEST_F(ErrorReports, RuntimeLibraryErrorNamesTheFunction)
{
    try {
        KovoOutput::ReportRuntimeError(L"_wfopen", 2);
    } catch (const KovoOutput::PrivateException&) {
    }
    const auto lines = DrainUserLog();
    // Ten lines, because both the function line and the C library's text for error 2 are details
    // here, unlike the Windows case, where the system text comes first.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[2], L"*** Error: Runtime library error. (Error code -13)");
    EXPECT_EQ(lines[5], L"C Runtime function _wfopen returned an error. Error code: 2");
    EXPECT_EQ(lines[6], L"No such file or directory");
}

// Needs no fixture, since it only compares returned texts. The %u stays in them because they are
// format strings, filled in later with the code.
TEST(StructuredExceptions, CodesMapToTheirTexts)
{
    struct Case { DWORD code; const wchar_t* text; };
    const Case cases[] = {
        {EXCEPTION_ACCESS_VIOLATION, L"Access violation! Structured exception code %u"},
        {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, L"Array bounds exceeded! Structured exception code %u"},
        {EXCEPTION_STACK_OVERFLOW, L"Stack overflow! Structured exception code %u"},
        {EXCEPTION_INVALID_HANDLE, L"Invalid Win32 handle! Structured exception code %u"},
        {EXCEPTION_ILLEGAL_INSTRUCTION, L"Illegal instruction! Structured exception code %u"},
        {EXCEPTION_FLT_DIVIDE_BY_ZERO, L"Divide by zero error! Structured exception code %u"},
        {EXCEPTION_INT_DIVIDE_BY_ZERO, L"Divide by zero error! Structured exception code %u"},
        {EXCEPTION_FLT_OVERFLOW, L"Numeric overflow/underflow! Structured exception code %u"},
        {EXCEPTION_FLT_UNDERFLOW, L"Numeric overflow/underflow! Structured exception code %u"},
        {EXCEPTION_INT_OVERFLOW, L"Numeric overflow/underflow! Structured exception code %u"},
        {EXCEPTION_PRIV_INSTRUCTION, L"Runtime error! Structured exception code %u"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(KovoToolbox::StructuredExceptionText(c.code), c.text) << std::hex << c.code;
}

namespace {
// The volatile pointer makes the compiler load the target at run time, so it cannot use what it
// knows of raise, such as that it does not throw, to drop the handler around the call.
int (*volatile raiseSignal)(int) = raise;
}

TEST_F(ErrorReports, SignalOnTheThreadBecomesAFatalRuntimeReport)
{
    KovoOutput::InstallStructuredExceptionTranslator(true);
    int code = 0;
    try {
        raiseSignal(SIGFPE);
    } catch (const KovoOutput::PrivateException&) {
        // Read inside the handler, as the code is back to 0 once the report closes.
        code = KovoOutput::GetErrorCode();
    }
    // The translator belongs to the thread and would otherwise stay active for later tests.
    _set_se_translator(nullptr);
    EXPECT_EQ(code, KovoToolbox::ErrorFatalRuntime);
    const auto lines = DrainUserLog();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[2], L"*** Error: Fatal runtime error. (Error code -10)");
    // 3221225620 is 0xC0000094, the integer division code, so SIGFPE is reported as a division by
    // zero.
    EXPECT_EQ(lines[5], L"Divide by zero error! Structured exception code 3221225620");
}

TEST_F(ErrorReports, DelayLoadFailureNamesTheModuleAndProcedure)
{
    KovoOutput::InstallStructuredExceptionTranslator(true);
    // Setting a null translator returns the one just installed, which gives the test its address
    // and uninstalls it in one step.
    _se_translator_function translator = _set_se_translator(nullptr);
    ASSERT_NE(translator, nullptr);
    DelayLoadInfo load{};
    load.szDll = "kvhelper.dll";
    // Name and ordinal share storage in the Windows type, and this flag tells which is valid. For
    // an import by name the report shows ordinal 0.
    load.dlp.fImportByName = TRUE;
    load.dlp.szProcName = "HelperEntry";
    load.dwLastError = 127;
    EXCEPTION_RECORD record{};
    record.ExceptionCode = DELAYLOAD_PROC_NOT_FOUND;
    record.NumberParameters = 1;
    // The delay-load helper passes the address of its info block as the first exception parameter,
    // so load has to outlive the translator call.
    record.ExceptionInformation[0] = reinterpret_cast<ULONG_PTR>(&load);
    EXCEPTION_POINTERS pointers{&record, nullptr};
    EXPECT_THROW(translator(DELAYLOAD_PROC_NOT_FOUND, &pointers), KovoOutput::PrivateException);
    const auto lines = DrainUserLog();
    ASSERT_EQ(lines.size(), 12u);
    // 3228369023 is 0xC06D007F, whose low part, 0x7F, is the same 127 as in dwLastError.
    EXPECT_EQ(lines[5], L"Error 127 occurred in delay-loaded module! Structured exception code 3228369023");
    // How %p prints a null pointer depends on the formatter, so the expected line is built with
    // FormatW instead of written out.
    EXPECT_EQ(lines[6], win32::FormatW(L"Module: %hs Handle: %p", "kvhelper.dll", static_cast<void*>(nullptr)));
    EXPECT_EQ(lines[7], L"Proc name: HelperEntry");
    EXPECT_EQ(lines[8], L"Proc ordinal: 0 Proc Address: 0 Actual proc: 0");
}
