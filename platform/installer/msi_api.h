// The database half of the Windows Installer interface: handles, databases, views, records, record
// formatting, import and export, merge, transforms, summary information and the last error record.
#pragma once

#include "platform/installer/msi_defs.h"

extern "C" {

// Handles.
UINT MsiCloseHandle(MSIHANDLE handle);
UINT MsiCloseAllHandles();

// Databases.
UINT MsiOpenDatabaseW(LPCWSTR databasePath, LPCWSTR persist, MSIHANDLE* database);
UINT MsiDatabaseCommit(MSIHANDLE database);
MSIDBSTATE MsiGetDatabaseState(MSIHANDLE database);
UINT MsiDatabaseGetPrimaryKeysW(MSIHANDLE database, LPCWSTR tableName, MSIHANDLE* record);
MSICONDITION MsiDatabaseIsTablePersistentW(MSIHANDLE database, LPCWSTR tableName);

// Views.
UINT MsiDatabaseOpenViewW(MSIHANDLE database, LPCWSTR query, MSIHANDLE* view);
UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE parameters);
UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record);
UINT MsiViewClose(MSIHANDLE view);
UINT MsiViewModify(MSIHANDLE view, MSIMODIFY mode, MSIHANDLE record);
UINT MsiViewGetColumnInfo(MSIHANDLE view, MSICOLINFO kind, MSIHANDLE* record);
MSIDBERROR MsiViewGetErrorW(MSIHANDLE view, LPWSTR columnName, LPDWORD columnNameLength);

// Records.
MSIHANDLE MsiCreateRecord(UINT fieldCount);
UINT MsiRecordGetFieldCount(MSIHANDLE record);
BOOL MsiRecordIsNull(MSIHANDLE record, UINT field);
int MsiRecordGetInteger(MSIHANDLE record, UINT field);
UINT MsiRecordSetInteger(MSIHANDLE record, UINT field, int value);
UINT MsiRecordGetStringW(MSIHANDLE record, UINT field, LPWSTR value, LPDWORD valueLength);
UINT MsiRecordSetStringW(MSIHANDLE record, UINT field, LPCWSTR value);
UINT MsiRecordDataSize(MSIHANDLE record, UINT field);
UINT MsiRecordReadStream(MSIHANDLE record, UINT field, char* buffer, LPDWORD bufferLength);
UINT MsiRecordSetStreamW(MSIHANDLE record, UINT field, LPCWSTR filePath);
UINT MsiRecordClearData(MSIHANDLE record);

// Formatting: only field references, escapes and groups without a session (install handle 0).
UINT MsiFormatRecordW(MSIHANDLE install, MSIHANDLE record, LPWSTR result, LPDWORD resultLength);

// The calling thread's last error record (0 when there is none); reading it clears it.
MSIHANDLE MsiGetLastErrorRecord();

// Idt text archives and merging.
UINT MsiDatabaseImportW(MSIHANDLE database, LPCWSTR folderPath, LPCWSTR fileName);
UINT MsiDatabaseExportW(MSIHANDLE database, LPCWSTR tableName, LPCWSTR folderPath, LPCWSTR fileName);
UINT MsiDatabaseMergeW(MSIHANDLE database, MSIHANDLE merge, LPCWSTR errorTableName);

// Transforms.
UINT MsiDatabaseApplyTransformW(MSIHANDLE database, LPCWSTR transformFile, int errorConditions);
UINT MsiDatabaseGenerateTransformW(MSIHANDLE database, MSIHANDLE reference, LPCWSTR transformFile, int reserved1, int reserved2);
UINT MsiCreateTransformSummaryInfoW(MSIHANDLE database, MSIHANDLE reference, LPCWSTR transformFile, int errorConditions, int validation);

// Summary information.
UINT MsiGetSummaryInformationW(MSIHANDLE database, LPCWSTR databasePath, UINT updateCount, MSIHANDLE* summaryInfo);
UINT MsiSummaryInfoGetPropertyCount(MSIHANDLE summaryInfo, UINT* propertyCount);
UINT MsiSummaryInfoGetPropertyW(MSIHANDLE summaryInfo, UINT property, UINT* dataType, INT* intValue, FILETIME* fileTimeValue, LPWSTR textValue, LPDWORD textLength);
UINT MsiSummaryInfoSetPropertyW(MSIHANDLE summaryInfo, UINT property, UINT dataType, INT intValue, FILETIME* fileTimeValue, LPCWSTR textValue);
UINT MsiSummaryInfoPersist(MSIHANDLE summaryInfo);

}  // extern "C"
