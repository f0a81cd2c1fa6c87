// File version information (version.dll): the RT_VERSION resource of a PE file or loaded module copied into
// a caller's block, and queries of its fixed record, translations and string values.
#pragma once

#include "platform/win32/windows_types.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDu

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

extern "C" {

// The block size GetFileVersionInfoW needs; 0 with the last error when the file is missing
// (ERROR_FILE_NOT_FOUND), not a PE image, or has no version resource (ERROR_RESOURCE_TYPE_NOT_FOUND).
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
// Fills the block; a block shorter than the resource and its 8-byte marker is refused with
// ERROR_INSUFFICIENT_BUFFER. Texts need the further room GetFileVersionInfoSizeW counts in.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
// "\" gives the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the language and code-page words,
// "\StringFileInfo\<lang><cp>\<name>" the text (length in characters). Names compare without case.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length);

}  // extern "C"
