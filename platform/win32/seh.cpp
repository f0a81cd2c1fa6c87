// Signals to structured exceptions. The handler runs on an alternate stack; with a translator it calls it
// (which normally throws through the signal frame); without one it restores the default action and re-raises.
#include "platform/win32/seh.h"

#include "platform/win32/winerror.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace win32 {

DWORD ExceptionCodeForSignal(int signal, int signalCode, bool stackGuardHit)
{
    switch (signal) {
    case SIGSEGV:
        return stackGuardHit ? EXCEPTION_STACK_OVERFLOW : EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return signalCode == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
        return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION
                                                                    : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTINV: return EXCEPTION_FLT_INVALID_OPERATION;
        case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        }
    default:
        return 0;
    }
}

std::wstring ExceptionCodeName(DWORD code)
{
    struct Row { DWORD code; const wchar_t* name; };
    static const Row rows[] = {
        {EXCEPTION_ACCESS_VIOLATION, L"EXCEPTION_ACCESS_VIOLATION"},
        {EXCEPTION_IN_PAGE_ERROR, L"EXCEPTION_IN_PAGE_ERROR"},
        {EXCEPTION_INVALID_HANDLE, L"EXCEPTION_INVALID_HANDLE"},
        {EXCEPTION_ILLEGAL_INSTRUCTION, L"EXCEPTION_ILLEGAL_INSTRUCTION"},
        {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, L"EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
        {EXCEPTION_FLT_DENORMAL_OPERAND, L"EXCEPTION_FLT_DENORMAL_OPERAND"},
        {EXCEPTION_FLT_DIVIDE_BY_ZERO, L"EXCEPTION_FLT_DIVIDE_BY_ZERO"},
        {EXCEPTION_FLT_INEXACT_RESULT, L"EXCEPTION_FLT_INEXACT_RESULT"},
        {EXCEPTION_FLT_INVALID_OPERATION, L"EXCEPTION_FLT_INVALID_OPERATION"},
        {EXCEPTION_FLT_OVERFLOW, L"EXCEPTION_FLT_OVERFLOW"},
        {EXCEPTION_FLT_STACK_CHECK, L"EXCEPTION_FLT_STACK_CHECK"},
        {EXCEPTION_FLT_UNDERFLOW, L"EXCEPTION_FLT_UNDERFLOW"},
        {EXCEPTION_INT_DIVIDE_BY_ZERO, L"EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {EXCEPTION_INT_OVERFLOW, L"EXCEPTION_INT_OVERFLOW"},
        {EXCEPTION_PRIV_INSTRUCTION, L"EXCEPTION_PRIV_INSTRUCTION"},
        {EXCEPTION_STACK_OVERFLOW, L"EXCEPTION_STACK_OVERFLOW"},
        {EXCEPTION_DATATYPE_MISALIGNMENT, L"EXCEPTION_DATATYPE_MISALIGNMENT"},
        {EXCEPTION_BREAKPOINT, L"EXCEPTION_BREAKPOINT"},
    };
    for (const auto& row : rows)
        if (row.code == code)
            return row.name;
    wchar_t text[16];
    swprintf(text, 16, L"0x%08X", code);
    return text;
}

namespace {

thread_local _se_translator_function threadTranslator = nullptr;
thread_local bool alternateStackReady = false;
std::once_flag handlersInstalled;
const int kSignals[] = {SIGSEGV, SIGFPE, SIGILL, SIGBUS};

bool AddressInStackGuard(void* address)
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return false;
    void* stackLow = nullptr;
    size_t stackSize = 0;
    size_t guardSize = 0;
    pthread_attr_getstack(&attr, &stackLow, &stackSize);
    pthread_attr_getguardsize(&attr, &guardSize);
    pthread_attr_destroy(&attr);
    auto addr = reinterpret_cast<uintptr_t>(address);
    auto low = reinterpret_cast<uintptr_t>(stackLow);
    const uintptr_t margin = guardSize ? guardSize : 4096;
    return addr < low + 4096 && addr + margin * 16 >= low;
}

void Handler(int signal, siginfo_t* info, void*)
{
    const bool guard = signal == SIGSEGV && AddressInStackGuard(info->si_addr);
    const DWORD code = ExceptionCodeForSignal(signal, info->si_code, guard);
    _se_translator_function translator = threadTranslator;
    if (translator) {
        EXCEPTION_RECORD record{};
        record.ExceptionCode = code;
        record.ExceptionAddress = info->si_addr;
        if (signal == SIGSEGV || signal == SIGBUS) {
            record.NumberParameters = 2;
            record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
        }
        EXCEPTION_POINTERS pointers{&record, nullptr};
        // Let the same signal be caught again by code the translator's exception unwinds to.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        translator(code, &pointers);
    }
    char line[96];
    int n = snprintf(line, sizeof line, "Unhandled structured exception 0x%08X (signal %d)\n", code, signal);
    if (n > 0)
        (void)!write(STDERR_FILENO, line, static_cast<size_t>(n));
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(signal, &dfl, nullptr);
    raise(signal);
}

void EnsureAlternateStack()
{
    if (alternateStackReady)
        return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        alternateStackReady = true;
        return;
    }
    // Kept for the thread's life: the handler may run on it at any time.
    static thread_local std::unique_ptr<char[]> stackMemory;
    const size_t size = 64 * 1024;
    stackMemory.reset(new char[size]);
    stack_t alt{};
    alt.ss_sp = stackMemory.get();
    alt.ss_size = size;
    if (sigaltstack(&alt, nullptr) == 0)
        alternateStackReady = true;
}

}  // namespace
}  // namespace win32

_se_translator_function _set_se_translator(_se_translator_function translator)
{
    std::call_once(win32::handlersInstalled, [] {
        struct sigaction action{};
        action.sa_sigaction = win32::Handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (int signal : win32::kSignals)
            sigaction(signal, &action, nullptr);
    });
    win32::EnsureAlternateStack();
    _se_translator_function previous = win32::threadTranslator;
    win32::threadTranslator = translator;
    return previous;
}
