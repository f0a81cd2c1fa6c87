// Signals to structured exceptions. The handler runs on an alternate stack; with a translator it calls it
// (which normally throws through the signal frame); without one it restores the default action and re-raises.
#include "platform/win32/seh.h"

#include "platform/win32/winerror.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ucontext.h>
#include <unwind.h>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

extern "C" void* __libc_stack_end;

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

// What the handler keeps of one structured exception, made ready (off the signal path) when the thread installs
// its translator: the handler may not allocate.
struct FaultCapture {
    EXCEPTION_RECORD record;
    CONTEXT context;
    CapturedFrame frames[64];
    int frameCount;
    uintptr_t stackCopyBase;
    size_t stackCopyBytes;
    unsigned char stackCopy[64 * 1024];
};

thread_local FaultCapture* threadCapture = nullptr;
thread_local uintptr_t threadStackLow = 0;
thread_local uintptr_t threadStackHigh = 0;
// The process's first thread learns its stack's bounds only when a fault needs them: for that thread the C library
// reads the whole memory map, dear at every start-up and almost never used.
thread_local bool stackBoundsOnFault = false;

// One line of /proc/self/maps at a time, "from-to ...", fed a character at a time: the handler may not allocate.
struct MapLineScan {
    int field = 0;  // 0 the start, 1 the end, 2 the rest of the line
    uintptr_t from = 0;
    uintptr_t to = 0;
    bool valid = true;
};

int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

// The first thread's stack as the C library's pthread_getattr_np reckons it: its top is the page above the start-up
// stack end, its size the stack limit less what lies above that page, cut to whole pages and to the room left
// above the mapping below. False when the map cannot be read.
bool MainStackBoundsFromMap(uintptr_t& low, uintptr_t& high)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto stackEnd = reinterpret_cast<uintptr_t>(__libc_stack_end);
    const uintptr_t top = (stackEnd & -page) + page;
    rlimit limit {};
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return false;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    MapLineScan line;
    uintptr_t lastTo = 0;
    bool found = false;
    uintptr_t foundTo = 0;
    for (ssize_t n; !found && (n = read(fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t i = 0; i < n && !found; ++i) {
            const char ch = buffer[i];
            if (ch == '\n') {
                if (line.valid && line.field >= 1) {
                    if (line.from <= stackEnd && stackEnd < line.to) {
                        found = true;
                        foundTo = line.to;
                    } else {
                        lastTo = line.to;
                    }
                }
                line = MapLineScan();
            } else if (line.field < 2) {
                const int digit = HexDigit(ch);
                uintptr_t& value = line.field == 0 ? line.from : line.to;
                if (digit >= 0)
                    value = value * 16 + static_cast<uintptr_t>(digit);
                else if (line.field == 0 && ch == '-')
                    line.field = 1;
                else {
                    line.valid = line.valid && line.field == 1;
                    line.field = 2;
                }
            }
        }
    }
    close(fd);
    if (!found) return false;
    size_t size = static_cast<size_t>(limit.rlim_cur) - static_cast<size_t>(foundTo - top);
    size = size / page * page;
    if (size > top - lastTo) size = top - lastTo;
    low = top - size;
    high = top;
    return true;
}

// Whether the caller runs on the stack the process started on (a child forked by another thread has that
// thread's stack instead), which can be no deeper than the stack limit below the start-up stack end.
__attribute__((noinline)) bool OnFirstThreadsStack()
{
    if (gettid() != getpid()) return false;
    rlimit limit {};
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return false;
    volatile char here = 0;
    const auto at = reinterpret_cast<uintptr_t>(&here);
    const auto stackEnd = reinterpret_cast<uintptr_t>(__libc_stack_end);
    const uintptr_t depth = limit.rlim_cur == RLIM_INFINITY ? uintptr_t(1) << 30 : static_cast<uintptr_t>(limit.rlim_cur);
    return at < stackEnd && stackEnd - at < depth;
}

void PrepareCapture()
{
    if (threadCapture) return;
    static thread_local std::unique_ptr<FaultCapture> owned;
    // Left unfilled: the handler writes what it reads, and 64 KB of zeros would be touched by every thread.
    owned = std::make_unique_for_overwrite<FaultCapture>();
    threadCapture = owned.get();
    if (OnFirstThreadsStack()) {
        stackBoundsOnFault = true;
    } else {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* low = nullptr;
            size_t size = 0;
            pthread_attr_getstack(&attr, &low, &size);
            pthread_attr_destroy(&attr);
            threadStackLow = reinterpret_cast<uintptr_t>(low);
            threadStackHigh = threadStackLow + size;
        }
    }
    // The unwinder loads its library on first use: do that here, not in the handler.
    void* warm[2];
    backtrace(warm, 2);
}

void FillContext(CONTEXT& c, const ucontext_t& uc)
{
    const greg_t* r = uc.uc_mcontext.gregs;
    c = CONTEXT{};
    c.ContextFlags = CONTEXT_FULL;
    c.Rax = static_cast<DWORD64>(r[REG_RAX]);
    c.Rbx = static_cast<DWORD64>(r[REG_RBX]);
    c.Rcx = static_cast<DWORD64>(r[REG_RCX]);
    c.Rdx = static_cast<DWORD64>(r[REG_RDX]);
    c.Rsi = static_cast<DWORD64>(r[REG_RSI]);
    c.Rdi = static_cast<DWORD64>(r[REG_RDI]);
    c.Rbp = static_cast<DWORD64>(r[REG_RBP]);
    c.Rsp = static_cast<DWORD64>(r[REG_RSP]);
    c.R8 = static_cast<DWORD64>(r[REG_R8]);
    c.R9 = static_cast<DWORD64>(r[REG_R9]);
    c.R10 = static_cast<DWORD64>(r[REG_R10]);
    c.R11 = static_cast<DWORD64>(r[REG_R11]);
    c.R12 = static_cast<DWORD64>(r[REG_R12]);
    c.R13 = static_cast<DWORD64>(r[REG_R13]);
    c.R14 = static_cast<DWORD64>(r[REG_R14]);
    c.R15 = static_cast<DWORD64>(r[REG_R15]);
    c.Rip = static_cast<DWORD64>(r[REG_RIP]);
    c.EFlags = static_cast<DWORD>(r[REG_EFL]);
    // CS, GS and FS share one word; the top quarter holds SS on kernels that save it.
    const auto segments = static_cast<uint64_t>(r[REG_CSGSFS]);
    c.SegCs = static_cast<WORD>(segments);
    c.SegGs = static_cast<WORD>(segments >> 16);
    c.SegFs = static_cast<WORD>(segments >> 32);
    c.SegSs = static_cast<WORD>(segments >> 48);
    unsigned short ds = 0, es = 0;
    asm volatile("mov %%ds, %0" : "=r"(ds));
    asm volatile("mov %%es, %0" : "=r"(es));
    c.SegDs = ds;
    c.SegEs = es;
}

struct UnwindWalk {
    FaultCapture* capture;
    uintptr_t faultingIp;
    bool reached;
};

_Unwind_Reason_Code CollectFrame(struct _Unwind_Context* context, void* argument)
{
    auto* walk = static_cast<UnwindWalk*>(argument);
    const uintptr_t ip = _Unwind_GetIP(context);
    if (!walk->reached) {
        if (ip != walk->faultingIp) return _URC_NO_REASON;  // the handler's own frames and the signal trampoline
        walk->reached = true;
    }
    FaultCapture& c = *walk->capture;
    if (c.frameCount >= static_cast<int>(std::size(c.frames))) return _URC_END_OF_STACK;
    c.frames[c.frameCount++] = CapturedFrame{ip, static_cast<uintptr_t>(_Unwind_GetCFA(context))};
    return ip ? _URC_NO_REASON : _URC_END_OF_STACK;
}

// Copies live stack memory, which the address sanitizer fences with red zones of its own.
__attribute__((no_sanitize("address"))) void CopyStackBytes(unsigned char* to, uintptr_t from, size_t count)
{
    const volatile unsigned char* source = reinterpret_cast<const volatile unsigned char*>(from);
    for (size_t i = 0; i < count; ++i) to[i] = source[i];
}

void CaptureFault(FaultCapture& c, int signal, const siginfo_t& info, const ucontext_t& uc, DWORD code)
{
    FillContext(c.context, uc);
    c.record = EXCEPTION_RECORD{};
    c.record.ExceptionCode = code;
    c.record.ExceptionAddress = reinterpret_cast<PVOID>(c.context.Rip);
    if (signal == SIGSEGV || signal == SIGBUS) {
        // The page-fault error code: bit 1 a write, bit 4 an instruction fetch.
        const auto error = static_cast<uint64_t>(uc.uc_mcontext.gregs[REG_ERR]);
        c.record.NumberParameters = 2;
        c.record.ExceptionInformation[0] =
            (error & 0x10) ? EXCEPTION_EXECUTE_FAULT : (error & 0x2) ? EXCEPTION_WRITE_FAULT : EXCEPTION_READ_FAULT;
        c.record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info.si_addr);
    }
    c.frameCount = 0;
    UnwindWalk walk{&c, static_cast<uintptr_t>(c.context.Rip), false};
    _Unwind_Backtrace(CollectFrame, &walk);
    if (c.frameCount == 0) c.frames[c.frameCount++] = CapturedFrame{static_cast<uintptr_t>(c.context.Rip), 0};
    c.stackCopyBase = static_cast<uintptr_t>(c.context.Rsp);
    c.stackCopyBytes = 0;
    if (stackBoundsOnFault) {
        const int savedErrno = errno;  // the faulting code's, which the look at the map must leave alone
        if (MainStackBoundsFromMap(threadStackLow, threadStackHigh))
            stackBoundsOnFault = false;
        errno = savedErrno;
    }
    if (c.stackCopyBase >= threadStackLow && c.stackCopyBase < threadStackHigh) {
        c.stackCopyBytes = std::min<size_t>(sizeof c.stackCopy, threadStackHigh - c.stackCopyBase);
        CopyStackBytes(c.stackCopy, c.stackCopyBase, c.stackCopyBytes);
    }
}

void Handler(int signal, siginfo_t* info, void* rawContext)
{
    const bool guard = signal == SIGSEGV && AddressInStackGuard(info->si_addr);
    const DWORD code = ExceptionCodeForSignal(signal, info->si_code, guard);
    _se_translator_function translator = threadTranslator;
    if (translator && threadCapture) {
        FaultCapture& capture = *threadCapture;
        CaptureFault(capture, signal, *info, *static_cast<const ucontext_t*>(rawContext), code);
        EXCEPTION_POINTERS pointers{&capture.record, &capture.context};
        // Let the same signal be caught again by code the translator's exception unwinds to.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        static thread_local EXCEPTION_POINTERS lasting;  // the translator may keep the pointers
        lasting = pointers;
        translator(code, &lasting);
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
    win32::PrepareCapture();
    _se_translator_function previous = win32::threadTranslator;
    win32::threadTranslator = translator;
    return previous;
}

namespace win32 {

std::vector<CapturedFrame> CapturedFrames(const CONTEXT* context)
{
    if (!threadCapture || context != &threadCapture->context) return {};
    return std::vector<CapturedFrame>(threadCapture->frames, threadCapture->frames + threadCapture->frameCount);
}

bool ReadCapturedStack(const CONTEXT* context, uintptr_t address, void* buffer, size_t size)
{
    if (!threadCapture || context != &threadCapture->context) return false;
    const FaultCapture& c = *threadCapture;
    if (address < c.stackCopyBase || size > c.stackCopyBytes || address - c.stackCopyBase > c.stackCopyBytes - size)
        return false;
    std::memcpy(buffer, c.stackCopy + (address - c.stackCopyBase), size);
    return true;
}

}  // namespace win32
