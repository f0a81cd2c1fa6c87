// The cabinet library's compression half (FCI): a context made with the caller's memory and file callbacks that
// gathers files into folders and, at each flush, writes one cabinet (libgcab packs it) through those callbacks.
// Only stored (NONE) and MSZIP folders are written, one folder per cabinet; sets of cabinets are not split.
#pragma once

#include "platform/cabinet/fdi.h"
#include "platform/win32/windows_types.h"

typedef void* HFCI;

enum FCIERROR {
    FCIERR_NONE = 0,
    FCIERR_OPEN_SRC = 1,
    FCIERR_READ_SRC = 2,
    FCIERR_ALLOC_FAIL = 3,
    FCIERR_TEMP_FILE = 4,
    FCIERR_BAD_COMPR_TYPE = 5,
    FCIERR_CAB_FILE = 6,
    FCIERR_USER_ABORT = 7,
    FCIERR_MCI_FAIL = 8,
};

#define CB_MAX_DISK_NAME 256
#define CB_MAX_CABINET_NAME 256
#define CB_MAX_CAB_PATH 256

// The cabinet parameters: what the caller asks of the cabinet being written.
struct CCAB {
    ULONG cb;
    ULONG cbFolderThresh;
    UINT cbReserveCFHeader;
    UINT cbReserveCFFolder;
    UINT cbReserveCFData;
    int iCab;
    int iDisk;
    int fFailOnIncompressible;
    USHORT setID;
    char szDisk[CB_MAX_DISK_NAME];
    char szCab[CB_MAX_CABINET_NAME];
    char szCabPath[CB_MAX_CAB_PATH];
};
typedef CCAB* PCCAB;

typedef USHORT TCOMP;
#define tcompTYPE_NONE 0x0000
#define tcompTYPE_MSZIP 0x0001
#define tcompTYPE_QUANTUM 0x0002
#define tcompTYPE_LZX 0x0003
#define tcompMASK_TYPE 0x000F

#define statusFile 0
#define statusFolder 1
#define statusCabinet 2

extern "C" {

typedef void* (*PFNFCIALLOC)(ULONG cb);
typedef void (*PFNFCIFREE)(void* memory);
typedef INT_PTR (*PFNFCIOPEN)(char* pszFile, int oflag, int pmode, int* err, void* pv);
typedef UINT (*PFNFCIREAD)(INT_PTR hf, void* memory, UINT cb, int* err, void* pv);
typedef UINT (*PFNFCIWRITE)(INT_PTR hf, void* memory, UINT cb, int* err, void* pv);
typedef int (*PFNFCICLOSE)(INT_PTR hf, int* err, void* pv);
typedef LONG (*PFNFCISEEK)(INT_PTR hf, LONG dist, int seektype, int* err, void* pv);
typedef int (*PFNFCIDELETE)(char* pszFile, int* err, void* pv);
typedef BOOL (*PFNFCIGETTEMPFILE)(char* pszTempName, int cbTempName, void* pv);
typedef int (*PFNFCIFILEPLACED)(PCCAB pccab, char* pszFile, LONG cbFile, BOOL fContinuation, void* pv);
typedef BOOL (*PFNFCIGETNEXTCABINET)(PCCAB pccab, ULONG cbPrevCab, void* pv);
typedef LONG (*PFNFCISTATUS)(UINT typeStatus, ULONG cb1, ULONG cb2, void* pv);
typedef INT_PTR (*PFNFCIGETOPENINFO)(char* pszName, USHORT* pdate, USHORT* ptime, USHORT* pattribs, int* err,
                                     void* pv);

// Null callbacks, parameters or error record give null (the record, when there is one, says FCIERR_ALLOC_FAIL).
HFCI FCICreate(PERF perf, PFNFCIFILEPLACED pfnfiledest, PFNFCIALLOC pfnalloc, PFNFCIFREE pfnfree, PFNFCIOPEN pfnopen,
               PFNFCIREAD pfnread, PFNFCIWRITE pfnwrite, PFNFCICLOSE pfnclose, PFNFCISEEK pfnseek,
               PFNFCIDELETE pfndelete, PFNFCIGETTEMPFILE pfnfcigtf, PCCAB pccab, void* pv);
// Reads the source through get-open-info and the read callback and adds it to the current folder as pszFileName:
// text in the ANSI code page, or UTF-8 when get-open-info's attributes carry _A_NAME_IS_UTF (a name that is not
// UTF-8 then fails with FCIERR_OPEN_SRC). A name that is not plain ASCII is stored in UTF-8 and flagged so.
// A compression other than NONE or MSZIP, or other than that of the files already in the cabinet, fails with
// FCIERR_BAD_COMPR_TYPE and adds nothing.
BOOL FCIAddFile(HFCI hfci, char* pszSourceFile, char* pszFileName, BOOL fExecute, PFNFCIGETNEXTCABINET pfnfcignc,
                PFNFCISTATUS pfnfcis, PFNFCIGETOPENINFO pfnfcigoi, TCOMP typeCompress);
// Writes the cabinet named by the parameters' szCabPath + szCab: libgcab packs it into a temporary file from the
// get-temp-file callback, which is then copied into the cabinet. Each file is reported placed, the status callback
// hears of the cabinet's size, and with fGetNextCab the next cabinet's parameters are asked for.
BOOL FCIFlushCabinet(HFCI hfci, BOOL fGetNextCab, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis);
// Ends the current folder; as a cabinet holds one folder, files added after it stay in the same one.
BOOL FCIFlushFolder(HFCI hfci, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis);
BOOL FCIDestroy(HFCI hfci);

}  // extern "C"
