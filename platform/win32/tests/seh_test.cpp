#include "platform/win32/seh.h"

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <functional>
#include <pthread.h>
#include <thread>

namespace {

struct Translated {
    unsigned code;
};

void ThrowingTranslator(unsigned code, EXCEPTION_POINTERS* info)
{
    EXPECT_EQ(info->ExceptionRecord->ExceptionCode, code);
    throw Translated{code};
}

// Called through a pointer that may throw: the C library declares raise() as not throwing.
int (*volatile raiseSignal)(int) = raise;

}  // namespace

TEST(Seh, SignalsMapToWindowsExceptionCodes)
{
    struct Case { int signal; int code; bool guard; DWORD expected; };
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, false, EXCEPTION_ACCESS_VIOLATION},
        {SIGSEGV, SEGV_ACCERR, true, EXCEPTION_STACK_OVERFLOW},
        {SIGFPE, FPE_INTDIV, false, EXCEPTION_INT_DIVIDE_BY_ZERO},
        {SIGFPE, FPE_INTOVF, false, EXCEPTION_INT_OVERFLOW},
        {SIGFPE, FPE_FLTDIV, false, EXCEPTION_FLT_DIVIDE_BY_ZERO},
        {SIGFPE, FPE_FLTOVF, false, EXCEPTION_FLT_OVERFLOW},
        {SIGFPE, FPE_FLTUND, false, EXCEPTION_FLT_UNDERFLOW},
        {SIGFPE, FPE_FLTSUB, false, EXCEPTION_ARRAY_BOUNDS_EXCEEDED},
        {SIGILL, ILL_ILLOPC, false, EXCEPTION_ILLEGAL_INSTRUCTION},
        {SIGILL, ILL_PRVOPC, false, EXCEPTION_PRIV_INSTRUCTION},
        {SIGBUS, BUS_ADRALN, false, EXCEPTION_DATATYPE_MISALIGNMENT},
        {SIGBUS, BUS_ADRERR, false, EXCEPTION_IN_PAGE_ERROR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win32::ExceptionCodeForSignal(c.signal, c.code, c.guard), c.expected) << c.signal << "/" << c.code;
    EXPECT_EQ(win32::ExceptionCodeName(EXCEPTION_ACCESS_VIOLATION), L"EXCEPTION_ACCESS_VIOLATION");
    EXPECT_EQ(win32::ExceptionCodeName(0xE06D7363u), L"0xE06D7363");
}

TEST(Seh, TranslatorTurnsASignalIntoAnExceptionOfTheThread)
{
    auto previous = _set_se_translator(ThrowingTranslator);
    unsigned caught = 0;
    try {
        raiseSignal(SIGILL);
    } catch (const Translated& t) {
        caught = t.code;
    }
    EXPECT_EQ(caught, EXCEPTION_ILLEGAL_INSTRUCTION);
    // The same signal is delivered again after the first was turned into an exception.
    caught = 0;
    try {
        raiseSignal(SIGFPE);
    } catch (const Translated& t) {
        caught = t.code;
    }
    EXPECT_EQ(caught, EXCEPTION_INT_DIVIDE_BY_ZERO);
    _set_se_translator(previous);
}

TEST(SehDeathTest, WithoutATranslatorTheSignalStillEndsTheProcess)
{
    _set_se_translator(nullptr);
    EXPECT_DEATH(raise(SIGILL), "Unhandled structured exception 0xC000001D");
}

namespace {

struct CapturedFault {
    EXCEPTION_RECORD record;
    CONTEXT* context;
};

void CapturingTranslator(unsigned, EXCEPTION_POINTERS* info)
{
    throw CapturedFault{*info->ExceptionRecord, info->ContextRecord};
}

// Faulting functions of their own, so that the fault's address can be placed; the sanitizers are kept away from
// the faulting access itself.
__attribute__((noipa, no_sanitize("address", "undefined"))) void WriteThrough(int* target)
{
    int* volatile place = target;
    *place = 19;
}
__attribute__((noipa, no_sanitize("address", "undefined"))) int ReadThrough(const int* source)
{
    const int* volatile place = source;
    return *place + 1;
}
__attribute__((noipa, no_sanitize("undefined"))) int DivideBy(int divisor)
{
    volatile int by = divisor;
    return 1000 / by;
}

bool Inside(uintptr_t address, void* function) { return address - reinterpret_cast<uintptr_t>(function) < 512; }

}  // namespace

TEST(Seh, RealFaultsCarryAddressKindContextAndFrames)
{
    auto previous = _set_se_translator(CapturingTranslator);
    struct Case {
        const char* what;
        std::function<void()> fault;
        void* function;
        DWORD code;
        int parameters;
        ULONG_PTR kind;
        ULONG_PTR address;
    };
    int* const wild = reinterpret_cast<int*>(0x10);
    const Case cases[] = {
        {"write to null", [] { WriteThrough(nullptr); }, reinterpret_cast<void*>(&WriteThrough),
         EXCEPTION_ACCESS_VIOLATION, 2, EXCEPTION_WRITE_FAULT, 0},
        {"read of 0x10", [&] { ReadThrough(wild); }, reinterpret_cast<void*>(&ReadThrough),
         EXCEPTION_ACCESS_VIOLATION, 2, EXCEPTION_READ_FAULT, 0x10},
        {"divide by zero", [] { DivideBy(0); }, reinterpret_cast<void*>(&DivideBy), EXCEPTION_INT_DIVIDE_BY_ZERO, 0,
         0, 0},
    };
    for (const Case& c : cases) {
        bool caught = false;
        try {
            c.fault();
        } catch (const CapturedFault& fault) {
            caught = true;
            EXPECT_EQ(fault.record.ExceptionCode, c.code) << c.what;
            EXPECT_EQ(fault.record.NumberParameters, static_cast<DWORD>(c.parameters)) << c.what;
            if (c.parameters) {
                EXPECT_EQ(fault.record.ExceptionInformation[0], c.kind) << c.what;
                EXPECT_EQ(fault.record.ExceptionInformation[1], c.address) << c.what;
            }
            const CONTEXT* context = fault.context;
            ASSERT_NE(context, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(fault.record.ExceptionAddress), context->Rip) << c.what;
            EXPECT_TRUE(Inside(context->Rip, c.function)) << c.what;
            EXPECT_EQ(context->ContextFlags, CONTEXT_FULL);
            EXPECT_NE(context->SegCs, 0);
            // The frames were taken on the faulting stack: the faulting function first, then its callers.
            const auto frames = win32::CapturedFrames(context);
            ASSERT_GE(frames.size(), 3u) << c.what;
            EXPECT_EQ(frames[0].codeAddress, context->Rip) << c.what;
            EXPECT_GE(frames[1].frameAddress, frames[0].frameAddress) << c.what;
            // And the stack's memory as it was: the word at the stack pointer is still readable.
            uint64_t word = 0;
            EXPECT_TRUE(win32::ReadCapturedStack(context, context->Rsp, &word, sizeof word)) << c.what;
            EXPECT_FALSE(win32::ReadCapturedStack(context, context->Rsp - 8, &word, sizeof word)) << c.what;
            CONTEXT other{};
            EXPECT_TRUE(win32::CapturedFrames(&other).empty());
        }
        EXPECT_TRUE(caught) << c.what;
    }
    _set_se_translator(previous);
}

namespace {

// The top of the calling thread's stack as the C library reports it.
uintptr_t StackTop()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return 0;
    void* low = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    return reinterpret_cast<uintptr_t>(low) + size;
}

// Faults on the calling thread and checks that the stack copy runs from the stack pointer up to the stack's top,
// or 64 KB, whichever comes first: not a byte more, not a byte less.
void ExpectStackCopiedUpToTheTop(const char* where)
{
    auto previous = _set_se_translator(CapturingTranslator);
    bool caught = false;
    try {
        WriteThrough(nullptr);
    } catch (const CapturedFault& fault) {
        caught = true;
        const uintptr_t rsp = fault.context->Rsp;
        const uintptr_t top = StackTop();
        ASSERT_GT(top, rsp) << where;
        const size_t copied = std::min<uintptr_t>(64 * 1024, top - rsp);
        uint64_t word = 0;
        EXPECT_TRUE(win32::ReadCapturedStack(fault.context, rsp + copied - 8, &word, sizeof word)) << where;
        EXPECT_FALSE(win32::ReadCapturedStack(fault.context, rsp + copied - 7, &word, sizeof word)) << where;
    }
    EXPECT_TRUE(caught) << where;
    _set_se_translator(previous);
}

}  // namespace

TEST(Seh, TheStackCopyEndsAtTheTopOfTheFaultingThreadsStack)
{
    // The process's first thread and a thread of its own learn their stacks' bounds differently.
    const struct {
        const char* where;
        bool ownThread;
    } cases[] = {{"first thread", false}, {"own thread", true}};
    for (const auto& c : cases) {
        if (c.ownThread)
            std::thread([&] { ExpectStackCopiedUpToTheTop(c.where); }).join();
        else
            ExpectStackCopiedUpToTheTop(c.where);
    }
}
