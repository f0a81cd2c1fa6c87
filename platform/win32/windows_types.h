// The Windows base types and handle kinds that the ported code names, mapped onto Linux.
// Wide text is wchar_t (32-bit here); sizes that Windows reports in bytes of UTF-16 are converted at the byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
// Fixed at 32 bits, because unsigned long is 64 bits wide on 64-bit Linux and would change
// structure layouts and wraparound.
typedef uint32_t DWORD;
typedef uint64_t DWORDLONG;
typedef uint64_t DWORD64;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
// 32 bits for the same reason as DWORD; use LONG_PTR where a pointer has to fit.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int INT;
typedef unsigned int UINT;
typedef short SHORT;
typedef unsigned short USHORT;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* PVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef BOOL* LPBOOL;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
// Signed, so that the top bit of a failure code makes it negative; SUCCEEDED and FAILED test just
// that.
typedef LONG HRESULT;
typedef WORD LANGID;
typedef DWORD LCID;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef LONG LSTATUS;
typedef wchar_t OLECHAR;
// The same type as LPWSTR to the compiler, so overloads cannot tell the two apart.
typedef OLECHAR* BSTR;

// Takes any object pointer without a cast, unlike the distinct kinds below.
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
// Distinct handle kinds, so that overloads and mistakes show at compile time.
struct HKEY__;      typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
struct HWND__;      typedef HWND__* HWND;
struct HINSTANCE__; typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HRSRC__;     typedef HRSRC__* HRSRC;
typedef HANDLE HGLOBAL;
// A number, not a pointer: 0 is its empty value, and it does not convert to HANDLE without a cast.
typedef DWORD MSIHANDLE;

// GLib (under libmsi and libgsf) defines them too, with the same values.
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define MAX_PATH 260
// All bits set, so it is not null: a plain null test does not catch it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INFINITE 0xFFFFFFFFu

// The low byte comes first: MAKEWORD(0x34, 0x12) is 0x1234. Higher bits of either argument are
// dropped.
#define MAKEWORD(a, b) (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
// MAKELONG(0x5678, 0x1234) is 0x12345678. The high word is shifted as an unsigned DWORD, so a set
// top bit does not overflow a signed type.
#define MAKELONG(a, b) (static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
// For 0x12345678 this is 0x1234 and LOWORD is 0x5678; bits above the low 32 of a WPARAM or LPARAM
// are ignored.
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xff))

// The primary language takes the low 10 bits and the sublanguage the 6 above: MAKELANGID(9, 1) is
// 0x0409, which the next two macros split into 9 and 1 again.
#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(lgid) (static_cast<WORD>(lgid) & 0x3ff)
#define SUBLANGID(lgid) (static_cast<WORD>(lgid) >> 10)

// Two 32-bit halves need only 4-byte alignment, so join them by shifting rather than through a
// 64-bit pointer.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;

struct SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

// LowPart overlays the low half of QuadPart only on a little-endian machine; HighPart is signed
// because it carries the sign.
union LARGE_INTEGER {
    struct { DWORD LowPart; LONG HighPart; } u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct { DWORD LowPart; DWORD HighPart; } u;
    ULONGLONG QuadPart;
};

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;

// Tests the sign alone, so S_FALSE counts as success as well as S_OK.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define S_OK static_cast<HRESULT>(0)
#define S_FALSE static_cast<HRESULT>(1)
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFFu)
#define E_NOTIMPL static_cast<HRESULT>(0x80004001u)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057u)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002u)
#define E_POINTER static_cast<HRESULT>(0x80004003u)
#define E_FAIL static_cast<HRESULT>(0x80004005u)
#define E_ACCESSDENIED static_cast<HRESULT>(0x80070005u)
// Error 5 becomes 0x80070005, which is E_ACCESSDENIED. 0 stays S_OK, and a value that is already a
// failing HRESULT passes unchanged. The argument is evaluated more than once, so it must have no
// side effects.
#define HRESULT_FROM_WIN32(x) (static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x) : static_cast<HRESULT>((static_cast<DWORD>(x) & 0x0000FFFFu) | (7u << 16) | 0x80000000u))

// Security attributes and the standard and generic access rights (files, keys, processes, tokens).
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
typedef DWORD ACCESS_MASK;
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
// The four rights DELETE, READ_CONTROL, WRITE_DAC and WRITE_OWNER together; SYNCHRONIZE is not
// among them.
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define MAXIMUM_ALLOWED 0x02000000u
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
typedef UINT* PUINT;
