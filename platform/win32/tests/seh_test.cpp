#include "platform/win32/seh.h"

#include <gtest/gtest.h>

#include <csignal>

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
