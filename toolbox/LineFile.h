// dorvex's line-file reader: a file opened for binary reading, handed out line by line in the
// line-source protocol of Ini_ReadGeneric (a long line comes in parts of at most `capacity` bytes).
#pragma once

struct LineFile;

// Opens the file (a host path); null when it cannot be opened.
LineFile* LineFile_New(const char* path);
// One line or the next part of one: 0, or -5002 on a read error. Usable as an IniLineSource with the
// LineFile as its context.
int LineFile_ReadFromFile(void* lineFile, char* buffer, int capacity, int* endOfInput, int* lineComplete,
                          int* lineNumber);
// Closes the file; a null LineFile is ignored.
void LineFile_Dispose(LineFile* lineFile);
