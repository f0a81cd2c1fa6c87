// The cabinet library's decompression half (FDI): a context made with the caller's memory and file callbacks, and a
// copy that reads one cabinet through those callbacks and reports each file to the caller, who decides where its
// data goes. MS-CAB cabinets with stored, MSZIP or LZX folders (the last two decompressed by libgcab).
#pragma once

#include "platform/win32/windows_types.h"

typedef void* HFDI;

// The error record the caller hands to FDICreate; filled on every failure of the context.
struct ERF {
    int erfOper;  // an FDIERROR code
    int erfType;  // the C library's errno where one applies, else 0
    BOOL fError;
};
typedef ERF* PERF;

enum FDIERROR {
    FDIERROR_NONE = 0,
    FDIERROR_CABINET_NOT_FOUND = 1,
    FDIERROR_NOT_A_CABINET = 2,
    FDIERROR_UNKNOWN_CABINET_VERSION = 3,
    FDIERROR_CORRUPT_CABINET = 4,
    FDIERROR_ALLOC_FAIL = 5,
    FDIERROR_BAD_COMPR_TYPE = 6,
    FDIERROR_MDI_FAIL = 7,
    FDIERROR_TARGET_FILE = 8,
    FDIERROR_RESERVE_MISMATCH = 9,
    FDIERROR_WRONG_CABINET = 10,
    FDIERROR_USER_ABORT = 11,
    FDIERROR_EOF = 12,
};

enum FDINOTIFICATIONTYPE {
    fdintCABINET_INFO = 0,
    fdintPARTIAL_FILE = 1,
    fdintCOPY_FILE = 2,
    fdintCLOSE_FILE_INFO = 3,
    fdintNEXT_CABINET = 4,
    fdintENUMERATE = 5,
};

// What a notification tells; which fields are set depends on its type (fdi.cpp says which).
struct FDINOTIFICATION {
    LONG cb;
    char* psz1;
    char* psz2;
    char* psz3;
    void* pv;  // the caller's value given to FDICopy
    INT_PTR hf;
    USHORT date;
    USHORT time;
    USHORT attribs;
    USHORT setID;
    USHORT iCabinet;
    USHORT iFolder;
    FDIERROR fdie;
};
typedef FDINOTIFICATION* PFDINOTIFICATION;

struct FDICABINETINFO {
    LONG cbCabinet;
    USHORT cFolders;
    USHORT cFiles;
    USHORT setID;
    USHORT iCabinet;
    BOOL fReserve;
    BOOL hasprev;
    BOOL hasnext;
};
typedef FDICABINETINFO* PFDICABINETINFO;

#define cpuUNKNOWN (-1)
#define cpu80286 0
#define cpu80386 1

// File attributes as a cabinet stores them.
#define _A_RDONLY 0x01
#define _A_HIDDEN 0x02
#define _A_SYSTEM 0x04
#define _A_ARCH 0x20
#define _A_EXEC 0x40
#define _A_NAME_IS_UTF 0x80

// C-style open flags the library passes to the open callback.
#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_RDWR 0x0002
#define _O_APPEND 0x0008
#define _O_CREAT 0x0100
#define _O_TRUNC 0x0200
#define _O_EXCL 0x0400
#define _O_BINARY 0x8000

extern "C" {

typedef void* (*PFNALLOC)(ULONG cb);
typedef void (*PFNFREE)(void* pv);
typedef INT_PTR (*PFNOPEN)(char* pszFile, int oflag, int pmode);
typedef UINT (*PFNREAD)(INT_PTR hf, void* pv, UINT cb);
typedef UINT (*PFNWRITE)(INT_PTR hf, void* pv, UINT cb);
typedef int (*PFNCLOSE)(INT_PTR hf);
typedef LONG (*PFNSEEK)(INT_PTR hf, LONG dist, int seektype);
typedef INT_PTR (*PFNFDINOTIFY)(FDINOTIFICATIONTYPE fdint, PFDINOTIFICATION pfdin);
typedef int (*PFNFDIDECRYPT)(void* pfdid);

// The context lives in memory from pfnalloc (FDIERROR_ALLOC_FAIL when it gives none). Null callbacks or a null
// error record give null (the record, when there is one, says FDIERROR_ALLOC_FAIL).
HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread, PFNWRITE pfnwrite,
               PFNCLOSE pfnclose, PFNSEEK pfnseek, int cpuType, PERF perf);
// Reads the cabinet pszCabPath + pszCabinet through the context's file callbacks and notifies, in cabinet order:
// fdintCABINET_INFO once, then per file fdintPARTIAL_FILE (a file begun in an earlier cabinet) or fdintCOPY_FILE
// (0 skips the file, -1 stops with FDIERROR_USER_ABORT, else the open handle its data is written to), and after
// its data fdintCLOSE_FILE_INFO (the callee closes the handle; TRUE goes on, -1 stops with FDIERROR_USER_ABORT,
// other values with FDIERROR_TARGET_FILE). A file that goes on in a next cabinet gets fdintNEXT_CABINET and then
// fails: sets of cabinets are not read. FALSE with the error record filled on failure; a destination handle still
// open then is closed through pfnclose.
BOOL FDICopy(HFDI hfdi, char* pszCabinet, char* pszCabPath, int flags, PFNFDINOTIFY pfnfdin, PFNFDIDECRYPT pfnfdid,
             void* pvUser);
// Whether the open file is a cabinet (read from its start), with its header's facts; FALSE otherwise, the error
// record saying why.
BOOL FDIIsCabinet(HFDI hfdi, INT_PTR hf, PFDICABINETINFO pfdici);
BOOL FDIDestroy(HFDI hfdi);

}  // extern "C"
