// Crash reports: exception names and descriptions, delay-load failures, and real faults on worker threads of a
// child process (this test program started again), reported by the thread's frames.
#include "app/ExceptionStackTrace.h"
#include "app/OrlaWorkerThread.h"
#include "app/StructuredException.h"
#include "platform/win32/builtin_modules.h"
#include "platform/win32/host_path.h"
#include "platform/win32/message_box.h"
#include "platform/win32/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Checks crash reporting in two ways. Some tests hand made-up exception records straight to
// SEH_Exception and TranslateStructuredException and compare the resulting texts and types. Others
// start this same program again as a child, where a worker thread really faults; the child catches
// the report in a message box handler and writes it to a file after the thread's exit code, and
// the parent reads both back. Environment variables tell the child which fault to raise, where to
// write and whether to withhold the stack walker. PointersFor keeps the addresses of its
// arguments, so both must outlive its result.
EXCEPTION_POINTERS PointersFor(EXCEPTION_RECORD& record, CONTEXT& context) { return {&record, &context}; }

}  // namespace

TEST(CrashReports, ExceptionNamesFromTheTableElseFromNtdll)
{
    struct Case {
        DWORD code;
        const wchar_t* name;
    };
    // Names in the table come without an EXCEPTION_ prefix. A code missing there falls back to a
    // message text, as 0xC0000017 does, and one found in neither place gives an empty string.
    for (const Case& c : {Case{0xC0000094u, L"INT_DIVIDE_BY_ZERO"}, Case{0xC0000005u, L"ACCESS_VIOLATION"},
                          Case{0xC00000FDu, L"STACK_OVERFLOW"}, Case{0x80000001u, L"GUARD_PAGE"},
                          Case{0xC0000026u, L"INVALID_DISPOSITION"},
                          Case{0xC0000017u, L"There was not enough memory to go on."},
                          Case{0xE06D7363u, L""}})
        EXPECT_EQ(ExceptionStackTrace::GetExceptionName(c.code), c.name) << std::hex << c.code;
}

TEST(CrashReports, ModuleListByToolHelpElseByProcessStatus)
{
    // The process-status functions also list the system libraries; the tool-help snapshot only the loaded objects.
    struct Case {
        // Module and function pairs made unavailable before the call, to force GetModuleList off
        // its first way of listing.
        std::vector<std::pair<const wchar_t*, const char*>> withheld;
        bool listed;
        bool bySnapshot;
    };
    // The snapshot is tried first, so losing EnumProcessModules changes nothing. Losing any of the
    // snapshot functions, even just Module32Next, sends the work to the process-status functions.
    // The last case breaks both ways at once, and the call must then fail.
    const Case cases[] = {
        {{}, true, true},
        {{{L"psapi", "EnumProcessModules"}}, true, true},
        {{{L"kernel32", "CreateToolhelp32Snapshot"}}, true, false},
        {{{L"kernel32", "Module32Next"}}, true, false},
        {{{L"kernel32", "Module32First"}, {L"psapi", "GetModuleInformation"}}, false, false},
    };
    const auto program = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    for (const Case& c : cases) {
        for (const auto& [module, function] : c.withheld) win32::WithholdFunction(module, function);
        // The stale entry shows that GetModuleList clears what the caller passed in, on success as
        // well as on failure.
        ModuleList modules{ModuleEntry{"left over", "left over", 1, 1}};
        const bool listed = GetModuleList(modules);
        // Restore before the checks: a failing ASSERT leaves the test at once and would otherwise
        // keep the functions withheld for later tests.
        win32::RestoreAllFunctions();
        SCOPED_TRACE(c.withheld.empty() ? "nothing withheld" : c.withheld.front().second);
        EXPECT_EQ(listed, c.listed);
        if (!c.listed) {
            EXPECT_TRUE(modules.empty());
            continue;
        }
        ASSERT_FALSE(modules.empty());
        // The program itself must come first in the list, whichever way produced it.
        EXPECT_EQ(modules.front().baseAddress, program);
        EXPECT_EQ(modules.front().moduleName, "app_tests");
        EXPECT_TRUE(std::regex_match(modules.front().imageName, std::regex("Z:\\\\.*\\\\app_tests")))
            << modules.front().imageName;
        EXPECT_GT(modules.front().size, 4096u);
        // kernel32.dll serves as the marker for the source of the list: present from the
        // process-status functions, absent from the snapshot.
        const bool system = std::any_of(modules.begin(), modules.end(),
                                        [](const ModuleEntry& entry) { return entry.moduleName == "kernel32.dll"; });
        EXPECT_EQ(system, !c.bySnapshot);
        EXPECT_TRUE(std::none_of(modules.begin(), modules.end(),
                                 [](const ModuleEntry& entry) { return entry.imageName == "left over"; }));
    }
}

TEST(CrashReports, DescriptionsOfAccessViolationsAndOtherCodes)
{
    CONTEXT context{};
    struct Case {
        DWORD code;
        ULONG_PTR kind;
        const wchar_t* expected;
    };
    // For an access violation the first parameter picks the last word, "written" or "read". An
    // execute fault has no word, so the sentence ends in "be .". A code without any text must
    // leave the caller's buffer as it was.
    const Case cases[] = {
        {EXCEPTION_ACCESS_VIOLATION, EXCEPTION_WRITE_FAULT,
         L"An unknown error has occurred. Please contact your software vendor.\n\nThe instruction at 0000000000401234 "
         L"used the memory at 0000000000000010. That memory could not be written."},
        {EXCEPTION_ACCESS_VIOLATION, EXCEPTION_READ_FAULT,
         L"An unknown error has occurred. Please contact your software vendor.\n\nThe instruction at 0000000000401234 "
         L"used the memory at 0000000000000010. That memory could not be read."},
        {EXCEPTION_ACCESS_VIOLATION, EXCEPTION_EXECUTE_FAULT,
         L"An unknown error has occurred. Please contact your software vendor.\n\nThe instruction at 0000000000401234 "
         L"used the memory at 0000000000000010. That memory could not be ."},
        {EXCEPTION_INT_DIVIDE_BY_ZERO, 0, L"An integer was divided by zero."},
        {0xE0000001u, 0, L"left alone"},  // not in ntdll's table
    };
    for (const Case& c : cases) {
        EXCEPTION_RECORD record{};
        record.ExceptionCode = c.code;
        // Addresses are written with sixteen digits, so 0x401234 appears as 0000000000401234 and
        // the 0x10 below as 0000000000000010.
        record.ExceptionAddress = reinterpret_cast<PVOID>(0x401234);
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = c.kind;
        record.ExceptionInformation[1] = 0x10;
        EXCEPTION_POINTERS pointers = PointersFor(record, context);
        // The buffer starts with known text so that the last case can tell "not written" from
        // "written empty".
        wchar_t buffer[256] = L"left alone";
        SEH_Exception(c.code, &pointers).GetDescription(buffer, 256);
        EXPECT_EQ(std::wstring(buffer), c.expected);
    }
}

TEST(CrashReports, FailedDelayLoadsRaiseTheirOwnType)
{
    DelayLoadInfo info{};
    info.szDll = "kovohelp.dll";
    info.dlp.fImportByName = TRUE;
    info.dlp.szProcName = "KovoStart";
    EXCEPTION_RECORD record{};
    record.NumberParameters = 1;
    // A delay-load failure carries the address of its DelayLoadInfo as the first exception
    // parameter; the DLL and function names are read through it.
    record.ExceptionInformation[0] = reinterpret_cast<ULONG_PTR>(&info);
    CONTEXT context{};
    EXCEPTION_POINTERS pointers = PointersFor(record, context);
    // Both failure codes give the same type and the same description. The pointers refer to record
    // itself, so changing its code here is enough for each round.
    for (DWORD code : {DELAYLOAD_MODULE_NOT_FOUND, DELAYLOAD_PROC_NOT_FOUND}) {
        record.ExceptionCode = code;
        try {
            TranslateStructuredException(code, &pointers);
        } catch (const DelayLoadException& error) {
            EXPECT_EQ(error.GetExceptionCode(), code);
            EXPECT_STREQ(error.GetDllName(), "kovohelp.dll");
            EXPECT_STREQ(error.GetFunctionName(), "KovoStart");
            // For an import by name the ordinal reads as 0; the ordinal import further down has
            // the opposite rule, a null name.
            EXPECT_EQ(error.GetOrdinal(), 0u);
            wchar_t text[256] = {};
            error.GetDescription(text, 256);
            EXPECT_STREQ(text, L"The app_tests File Linked to Missing Export kovohelp.dll : KovoStart");
        } catch (...) {
            ADD_FAILURE() << "not a DelayLoadException";
        }
    }
    // Import by ordinal: the number takes the name's place in the description, so the text ends in
    // ": 17".
    info.dlp.fImportByName = FALSE;
    info.dlp.dwOrdinal = 17;
    try {
        TranslateStructuredException(DELAYLOAD_PROC_NOT_FOUND, &pointers);
    } catch (const DelayLoadException& error) {
        EXPECT_EQ(error.GetFunctionName(), nullptr);
        wchar_t text[256] = {};
        error.GetDescription(text, 256);
        EXPECT_STREQ(text, L"The app_tests File Linked to Missing Export kovohelp.dll : 17");
    }
    // Any other code must arrive as a plain SEH_Exception that holds the caller's own pointers,
    // not a copy of them.
    try {
        TranslateStructuredException(EXCEPTION_INT_DIVIDE_BY_ZERO, &pointers);
    } catch (const DelayLoadException&) {
        ADD_FAILURE() << "a plain structured exception";
    } catch (const SEH_Exception& error) {
        EXPECT_EQ(error.GetExceptionCode(), EXCEPTION_INT_DIVIDE_BY_ZERO);
        EXPECT_EQ(error.GetExceptionPointers(), &pointers);
    }
}

// ---- Real faults, in a child process -------------------------------------------------------------------------

namespace {

// The division must stay exactly four lines below this constant, because the report is expected to
// name its line; put nothing in between. noipa keeps the function as a real frame that the
// compiler neither inlines nor specializes, the volatile divisor stops it from working out the
// division by zero beforehand, and no_sanitize keeps the sanitizer's own check from stepping in
// before the processor faults.
constexpr int kDivisionLine = __LINE__ + 4;
__attribute__((noipa, no_sanitize("undefined"))) UINT DivideOnTheWorker(int divisor)
{
    volatile int by = divisor;
    return static_cast<UINT>(100 / by);
}

// Built like the division above: the volatile copy hides the null pointer from the compiler, and
// leaving out the address check lets the write itself raise the fault.
__attribute__((noipa, no_sanitize("address", "undefined"))) UINT WriteToNullOnTheWorker(int* target)
{
    int* volatile place = target;
    *place = 1;
    return 0;
}

// Adding 1 to the result keeps the calls from becoming tail calls, so this function's frame is
// still on the stack and can be listed as the caller. KOVO_CRASH_CASE must be set, since a string
// cannot be built from null; any value but "write" divides.
UINT FaultingCallback(CCmdTarget*)
{
    const std::string kind = std::getenv("KOVO_CRASH_CASE");
    if (kind == "write") return WriteToNullOnTheWorker(nullptr) + 1;
    return DivideOnTheWorker(0) + 1;
}

struct ChildResult {
    DWORD exitCode = 0;
    std::string box;  // what the fatal-error report showed, as UTF-8
};

ChildResult RunCrashChild(const std::string& kind)
{
    char self[4096] = {};
    // readlink adds no terminator; reading one byte less than the zeroed buffer holds leaves one
    // in place.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    // The process id and the case keep the files of test programs running side by side apart.
    const std::string out = testing::TempDir() + "crash_child_" + std::to_string(getpid()) + "_" + kind;
    std::remove(out.c_str());
    // The sanitizers keep their hands off the signals, as the crash handler takes them.
    const std::string command =
        "KOVO_CRASH_CASE=" + kind + " KOVO_CRASH_OUT='" + out +
        "' ASAN_OPTIONS=\"$ASAN_OPTIONS:handle_segv=0:handle_sigfpe=0:handle_sigill=0:handle_sigbus=0\" '" +
        std::string(self) + "' --gtest_also_run_disabled_tests --gtest_filter=CrashChild.DISABLED_Run >/dev/null 2>&1";
    // A zero status also means that the child's own assertions held, as gtest returns nonzero for
    // a failed test.
    EXPECT_EQ(std::system(command.c_str()), 0) << kind;
    std::ifstream in(out, std::ios::binary);
    // If the child wrote no file, the exit code stays 0 and the box empty, so the callers'
    // comparisons fail.
    ChildResult result;
    in >> result.exitCode;
    // Skips the newline that ends the exit code, so the box begins with the report's first
    // character. Binary mode keeps its \r\n pairs.
    in.get();
    result.box.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    return result;
}

// Splits at \n alone, so a line that ended in \r\n keeps its \r.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A frame line with its addresses put as <hex>.
std::string Masked(const std::string& text) { return std::regex_replace(text, std::regex("[0-9A-F]{16}"), "<hex>"); }

}  // namespace

// Run only as the child of the tests below: a worker thread faults, its frames report, the result goes to a file.
TEST(CrashChild, DISABLED_Run)
{
    // Withholding works inside one process, so the child has to do it for itself.
    if (std::getenv("KOVO_CRASH_WITHHOLD")) win32::WithholdFunction(L"imagehlp", "StackWalk");
    std::string box;
    // Stands in for the fatal-error box: keeps the text and answers OK, so nothing waits for a
    // user. The box is read only after the thread has ended.
    win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& request) {
        box = win32::ToUtf8(request.text);
        return IDOK;
    });
    // Started suspended so that automatic deletion can be switched off before the thread runs.
    // Otherwise the object could delete itself at the end of the thread and take the handle with
    // it, before the wait and the exit code below. The test owns it from then on and deletes it.
    COrlaWorkerThread* thread = StartWorkerThread(FaultingCallback, nullptr, THREAD_PRIORITY_NORMAL, 0,
                                                  CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    WaitForSingleObject(thread->m_hThread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread->m_hThread, &code);
    delete thread;
    std::ofstream(std::getenv("KOVO_CRASH_OUT"), std::ios::binary) << code << "\n" << box;
}

TEST(CrashReports, DivideByZeroOnAWorkerIsReportedWithTheFunctionAndItsLine)
{
    const ChildResult child = RunCrashChild("divide");
    // The exception code becomes the exit code of the faulting thread.
    EXPECT_EQ(child.exitCode, 0xC0000094u);
    // The whole report up to its second frame, with a pattern wherever a value changes from run to run.
    const std::string h4 = "[0-9A-F]{4}", h8 = "[0-9A-F]{8}", h16 = "[0-9A-F]{16}";
    const std::string module = "Z:\\\\[^\n]*\\\\app_tests";
    std::string pattern =
        "An integer was divided by zero\\.\r\n\r\nStructured Exception number 0xC0000094\r\n\r\n"
        "Exception Report:\r\n"
        "Exception code: C0000094 \\(INT_DIVIDE_BY_ZERO\\)\n"
        "Fault address:  " + h16 + " " + h4 + ":" + h8 + " " + module + "\n"
        "\nRegisters:\n";
    for (const char* name : {"RAX", "RBX", "RCX", "RDX", "RSI", "RDI", "R8", "R9", "R10", "R11", "R12", "R13", "R14",
                             "R15"})
        pattern += std::string(name) + ":" + h16 + "\n";
    pattern += "CS:RIP:" + h4 + h16 + "\nSS:RSP:" + h4 + h16 + " RBP:" + h16 + "\n" + "DS:" + h4 + " ES:" + h4 +
               " FS:" + h4 + " GS:" + h4 + "\nFlags:" + h8 + "\n\nStack Trace\n" +
               "Address  Frame    LogicalAddr    Module    SymbolName \\+ Offset\n" + h16 + " " + h16 + " " + h4 +
               ":" + h8 + " " + module +
               " \\(anonymous namespace\\)::DivideOnTheWorker\\(int\\) \\(crash_report_test\\.cpp:" +
               std::to_string(kDivisionLine) + "\\) \\+ [0-9]+\n" + h16 + " " + h16 + " " + h4 + ":" + h8 + " " +
               module + " \\(anonymous namespace\\)::FaultingCallback\\(CCmdTarget\\*\\) \\(crash_report_test\\.cpp:" +
               "[0-9]+\\) \\+ [0-9]+\n[\\s\\S]*";
    // regex_match covers the whole text; the open end of the pattern admits whatever frames follow
    // the callback.
    EXPECT_TRUE(std::regex_match(child.box, std::regex(pattern))) << child.box;
}

TEST(CrashReports, WriteToNullNamesTheWordWrittenAfterMessage19)
{
    const ChildResult child = RunCrashChild("write");
    EXPECT_EQ(child.exitCode, 0xC0000005u);
    const auto lines = Lines(child.box);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "An unknown error has occurred. Please contact your software vendor.");
    EXPECT_EQ(lines[1], "");
    // The \r belongs to the \r\n pairs that follow the description; the breaks inside the
    // description are plain \n, so the first two lines have none.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("The instruction at [0-9A-F]{16} used the memory at "
                                                      "0000000000000000\\. That memory could not be written\\.\r")))
        << lines[2];
    EXPECT_NE(child.box.find("Exception code: C0000005 (ACCESS_VIOLATION)\n"), std::string::npos);
}

TEST(CrashReports, WithoutImageHelpFramesAreListedWithoutSymbols)
{
    // The child inherits the variable. It is removed right after the run, before any assertion can
    // leave the test, so later children walk the stack normally.
    setenv("KOVO_CRASH_WITHHOLD", "1", 1);
    const ChildResult child = RunCrashChild("divide");
    unsetenv("KOVO_CRASH_WITHHOLD");
    EXPECT_EQ(child.exitCode, 0xC0000094u);
    const auto lines = Lines(child.box);
    const auto header = std::find(lines.begin(), lines.end(), "Address  Frame    LogicalAddr    Module    SymbolName + Offset");
    ASSERT_NE(header, lines.end()) << child.box;
    std::vector<std::string> frames(header + 1, lines.end());
    ASSERT_GE(frames.size(), 2u) << child.box;  // the faulting function and its caller, at least
    // Without symbols a frame line stops after the module's path and one space. Each line after
    // the header must have this form, up to the end of the report.
    for (const std::string& frame : frames)
        EXPECT_TRUE(std::regex_match(Masked(frame), std::regex("<hex> <hex> [0-9A-F]{4}:[0-9A-F]{8} Z:\\\\.*\\\\[^ ]+ ")))
            << frame;
}
