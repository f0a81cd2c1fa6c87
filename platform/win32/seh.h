// Structured exceptions on Linux: SIGSEGV, SIGFPE, SIGILL and SIGBUS become Windows exception codes
// and reach the thread's translator (_set_se_translator), which may throw a C++ exception. The handler fills an
// exception record (the instruction's address; for an access violation the access kind and the address) and an
// x86-64 CONTEXT, and keeps the faulting stack's frames and a copy of its memory, because a C++ catch frame runs
// only after the stack has been unwound.
#pragma once

#include "platform/win32/windows_types.h"
#include "platform/win32/winerror.h"

#include <cstdint>
#include <string>
#include <vector>

#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_INVALID_HANDLE 0xC0000008u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define EXCEPTION_FLT_DENORMAL_OPERAND 0xC000008Du
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_STACK_CHECK 0xC0000092u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDu
#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define EXCEPTION_BREAKPOINT 0x80000003u
// Raised by the delay-load helper when a module or a procedure is missing.
#define VcppException(sev, err) ((sev) | (0x6D << 16) | (err))
#define ERROR_SEVERITY_ERROR 0xC0000000u
#define DELAYLOAD_MODULE_NOT_FOUND VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND)
#define DELAYLOAD_PROC_NOT_FOUND VcppException(ERROR_SEVERITY_ERROR, ERROR_PROC_NOT_FOUND)

#define EXCEPTION_MAXIMUM_PARAMETERS 15

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
typedef EXCEPTION_RECORD* PEXCEPTION_RECORD;

// The processor's registers when the exception happened (x86-64).
struct CONTEXT {
    DWORD ContextFlags;
    DWORD EFlags;
    WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
    DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
    DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
    DWORD64 Rip;
};
typedef CONTEXT* PCONTEXT;
#define CONTEXT_AMD64 0x00100000u
#define CONTEXT_CONTROL (CONTEXT_AMD64 | 0x1u)
#define CONTEXT_INTEGER (CONTEXT_AMD64 | 0x2u)
#define CONTEXT_SEGMENTS (CONTEXT_AMD64 | 0x4u)
#define CONTEXT_FULL (CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS)

// The first parameter of an access violation's record: how the memory was used.
#define EXCEPTION_READ_FAULT 0
#define EXCEPTION_WRITE_FAULT 1
#define EXCEPTION_EXECUTE_FAULT 8

struct EXCEPTION_POINTERS {
    PEXCEPTION_RECORD ExceptionRecord;
    CONTEXT* ContextRecord;
};
typedef EXCEPTION_POINTERS* PEXCEPTION_POINTERS;

// The delay-load helper's record, carried in ExceptionInformation[0] of its two exception codes.
struct DelayLoadProc {
    BOOL fImportByName;
    union {
        LPCSTR szProcName;
        DWORD dwOrdinal;
    };
};
struct DelayLoadInfo {
    DWORD cb;
    const void* pidd;
    void** ppfn;
    LPCSTR szDll;
    DelayLoadProc dlp;
    HMODULE hmodCur;
    void* pfnCur;
    DWORD dwLastError;
};

typedef void (*_se_translator_function)(unsigned int code, EXCEPTION_POINTERS* info);

// Installs the calling thread's translator and returns the previous one. The first call in the process
// installs the signal handlers (on an alternate stack, so a stack overflow is still reported); each thread's first
// call prepares the room the handler fills. The pointers the translator gets stay valid on that thread until its
// next structured exception.
_se_translator_function _set_se_translator(_se_translator_function translator);

namespace win32 {

// The Windows exception code for a signal and its si_code (and whether the fault hit the stack guard).
DWORD ExceptionCodeForSignal(int signal, int signalCode, bool stackGuardHit);

// The name of an exception code ("EXCEPTION_ACCESS_VIOLATION"), or a hexadecimal text for others.
std::wstring ExceptionCodeName(DWORD code);

// A frame of the faulting stack as the handler found it, innermost first: the code address (the faulting
// instruction, then return addresses) and the frame's address (its canonical frame address).
struct CapturedFrame {
    uintptr_t codeAddress;
    uintptr_t frameAddress;
};

// The frames captured with a context the handler filled; empty for any other context.
std::vector<CapturedFrame> CapturedFrames(const CONTEXT* context);

// Reads the faulting stack's memory as it was when the handler ran (from the stack pointer up, 64 KiB at most);
// false for a range outside that copy or a context the handler did not fill.
bool ReadCapturedStack(const CONTEXT* context, uintptr_t address, void* buffer, size_t size);

}  // namespace win32
