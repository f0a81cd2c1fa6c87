// The functions of the procedural INI library, declared once for both builds. Not included directly:
// IniText.h (wide paths) or IniTextNarrow.h (narrow paths) names IniHandle and IniPathChar first.
// Every function takes the handle first and returns a status (IniTextTypes.h); none throws.

#include <cstdio>

#include "toolbox/IniTextTypes.h"

// Life and settings. Ini_New is declared by the build's header.
void Ini_Dispose(IniHandle* handle);
int Ini_SetDuplicateChecking(IniHandle* handle, int value);
int Ini_SetCaseSensitivity(IniHandle* handle, int value);
int Ini_SetInputOptions(IniHandle* handle, int readFlags);
int Ini_SetOutputOptions(IniHandle* handle, int lineWidth, char splitChar, int writeFlags);

// Reading; every read first empties the object.
int Ini_ReadFromFile(IniHandle* handle, const IniPathChar* path);
int Ini_ReadFromStream(IniHandle* handle, FILE* stream);
int Ini_ReadGeneric(IniHandle* handle, IniLineSource lineSource, void* context);

// Lookups.
int Ini_NumberOfSections(IniHandle* handle);
int Ini_NthSectionName(IniHandle* handle, int n, char** name);
int Ini_SectionExists(IniHandle* handle, const char* section);
int Ini_NumberOfItems(IniHandle* handle, const char* section);
int Ini_NthItemName(IniHandle* handle, const char* section, int n, char** tag);
int Ini_NthItemValue(IniHandle* handle, const char* section, int n, char** value);
int Ini_ItemExists(IniHandle* handle, const char* section, const char* tag);
int Ini_LineOfLastAccess(IniHandle* handle);
int Ini_LineOfSection(IniHandle* handle, const char* section);
int Ini_LineOfItem(IniHandle* handle, const char* section, const char* tag);
int Ini_LineOfFirstUnparsed(IniHandle* handle);
int Ini_FileChanged(IniHandle* handle);

// Getters: 1 found, 0 missing, negative on failure. Pointers point into the object's value buffer;
// copies belong to the caller (free()).
int Ini_GetPointerToRawString(IniHandle* handle, const char* section, const char* tag, char** value);
int Ini_GetPointerToString(IniHandle* handle, const char* section, const char* tag, char** value);
int Ini_GetRawStringCopy(IniHandle* handle, const char* section, const char* tag, char** copy);
int Ini_GetStringCopy(IniHandle* handle, const char* section, const char* tag, char** copy);
int Ini_GetRawStringIntoBuffer(IniHandle* handle, const char* section, const char* tag, char* buffer, int size);
int Ini_GetStringIntoBuffer(IniHandle* handle, const char* section, const char* tag, char* buffer, int size);
int Ini_GetInt(IniHandle* handle, const char* section, const char* tag, int* value);
int Ini_GetUInt(IniHandle* handle, const char* section, const char* tag, unsigned int* value);
int Ini_GetDouble(IniHandle* handle, const char* section, const char* tag, double* value);
int Ini_GetBoolean(IniHandle* handle, const char* section, const char* tag, int* value);

// Puts: store trimmed section, tag and value; make the section when needed.
int Ini_PutInt(IniHandle* handle, const char* section, const char* tag, int value);
int Ini_PutUInt(IniHandle* handle, const char* section, const char* tag, unsigned int value);
int Ini_PutDouble(IniHandle* handle, const char* section, const char* tag, double value);
int Ini_PutBoolean(IniHandle* handle, const char* section, const char* tag, int value);
int Ini_PutString(IniHandle* handle, const char* section, const char* tag, const char* text);
int Ini_PutRawString(IniHandle* handle, const char* section, const char* tag, const char* text);
int Ini_PutStringEx(IniHandle* handle, const char* section, const char* tag, const char* text, int quoted,
                    int escaped);

// Editing.
int Ini_RemoveItem(IniHandle* handle, const char* section, const char* tag);
int Ini_RemoveSection(IniHandle* handle, const char* section);
int Ini_RenameSection(IniHandle* handle, const char* section, const char* newName);
void Ini_Sort(IniHandle* handle);
void Ini_SortSections(IniHandle* handle);
int Ini_SortSection(IniHandle* handle, const char* section);

// Writing.
int Ini_WriteGeneric(IniHandle* handle, IniLineSink lineSink, void* context);
int Ini_WriteToStream(IniHandle* handle, FILE* stream);
int Ini_WriteToFile(IniHandle* handle, const IniPathChar* path);
