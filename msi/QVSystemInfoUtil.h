// Utilities of the installed-software records: growing installer reads, table probes, folder and registry-tree
// deletion, and registry writes that raise the record errors. Records live under HKLM\Software\Quorvant\Common\Installer.
#pragma once

#include "msi/KovoUnistErrors.h"
#include "platform/win32/registry.h"
#include "platform/win32/windows_types.h"

#include <cstddef>
#include <string>

// The base of every record key below HKEY_LOCAL_MACHINE, and the key text of messages about it.
inline constexpr const wchar_t* kQVInstallerKeyPath = L"Software\\Quorvant\\Common\\Installer\\";
inline constexpr const wchar_t* kQVMachineKeyText = L"HKEY_LOCAL_MACHINE\\";

// Fill a runtime-heap buffer (the caller's, grown as needed; the caller frees it) with a product property or a
// record field. Raise CKOVOUNIST_MSIERROR with the installer result, std::bad_alloc when the buffer cannot grow.
void QVGetProductInfo(const wchar_t* productCode, const wchar_t* property, wchar_t** buffer);
void QVRecordGetString(MSIHANDLE record, UINT field, wchar_t** buffer);
// The same reads into a text of their own.
std::wstring QVProductInfoText(const wchar_t* productCode, const wchar_t* property);
std::wstring QVRecordText(MSIHANDLE record, UINT field);

// True when the installer has the product in any state but absent: broken, advertised, local, source or default.
bool QVIsKnownToTheInstaller(const wchar_t* productCode);

// True when the database holds the table; false on every failure.
bool QVTableExists(MSIHANDLE database, const wchar_t* tableName);

// Deletes the folder with everything in it. Refuses (with a log line, answering false) an empty or relative
// path, a drive or share root, and any folder that holds the machine itself; false too when nothing was there.
bool QVDeleteFolder(const wchar_t* folderPath);

// RegCreateKeyExW and RegSetValueExW that raise CKOVOUNIST_CANNOT_ACCESS_REGISTRY naming keyText followed by the
// subkey or value name.
void QVRegCreateKey(const wchar_t* keyText, HKEY parent, const wchar_t* subKey, DWORD reserved, LPWSTR keyClass,
                    DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                    LPDWORD disposition);
void QVRegSetValue(const wchar_t* keyText, HKEY key, const wchar_t* valueName, DWORD reserved, DWORD type,
                   const BYTE* data, DWORD dataSize);

// Deletes subKey of parent with all its subkeys. True only when the key is gone.
bool QVRegDeleteTree(HKEY parent, const wchar_t* subKey);
// Deletes the record key keyPath + name below HKEY_LOCAL_MACHINE with its subkeys. True when no such key is left:
// deleted now, not there, or a name that cannot be one key and so was never stored.
bool QVDeleteRecordKey(const std::wstring& keyPath, const std::wstring& name);

// The data size of a REG_SZ value: two bytes a character with the terminator; 0 for null.
DWORD QVRegStringSize(const wchar_t* text);

// Replaces *target (freed) by a runtime-heap copy of source; length 0 measures the source.
void QVCopyText(wchar_t** target, const wchar_t* source, size_t length = 0);

// Copies every value and subkey of source into target (created as needed). Raises
// CKOVOUNIST_CANNOT_ACCESS_REGISTRY naming targetText (the text of target, ending in a backslash).
void QVRegCopyTree(HKEY source, HKEY target, const wchar_t* targetText);
