// The engine's low-level files, path splitting, directories and the file toolbox.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* TPX_OpenFile readWriteMode */
#define VAL_READ_WRITE 0
#define VAL_READ_ONLY 1
#define VAL_WRITE_ONLY 2
/* action */
#define VAL_TRUNCATE 0
#define VAL_APPEND 1
#define VAL_OPEN_AS_IS 2
/* fileType: ASCII writes LF as CR LF and reads CR LF as LF */
#define VAL_BINARY 0
#define VAL_ASCII 1

/* a handle >= 0 or -1 */
int TPX_OpenFile(const char* fileName, int readWriteMode, int action, int fileType);
int TPX_CloseFile(int fileHandle);                               /* 0 or -1 */
int TPX_ReadFile(int fileHandle, char* buffer, size_t count);   /* bytes read, 0 at end, -1 on error */
int TPX_WriteFile(int fileHandle, const char* buffer, size_t count); /* bytes written or -1 */
int TPX_GetFileSize(const char* fileName, long* fileSize);      /* 0 = exists, negative otherwise */

/* Splits "C:\dir\name.ext" or "/dir/name.ext"; any output may be NULL.
   drive gets "C:" or "", directory keeps its trailing separator. */
void SplitPath(const char* path, char* driveName, char* directoryName, char* fileName);
int MakePathname(const char* directoryName, const char* fileName, char* pathName);
int MakeDir(const char* directoryName);                         /* 0, or -9 when it exists, -1 */
/* removes the destination first when it exists, then renames; 0 or negative */
int DeleteAndRename(const char* sourceFile, const char* destinationFile);

#ifdef __cplusplus
}
#endif
