// dorvex's line-file reader over the INI library's line splitter. Part of the narrow build only.
#ifdef KOVO_INI_NARROW

#include "toolbox/LineFile.h"

#include <cstdio>
#include <memory>
#include <new>

#include "platform/win32/regular_file.h"
#include "toolbox/IniTextLines.h"

struct LineFile {
    explicit LineFile(FILE* f) : file(f), source(f) {}
    ~LineFile() { std::fclose(file); }
    FILE* file;
    KovoToolbox::Ini::ChunkedLineSource source;
};

LineFile* LineFile_New(const char* path) {
    if (!path || !*path) return nullptr;
    // A FIFO or a device would block the open or never end: only regular files are read.
    FILE* file = win32::OpenRegularStream(path);
    if (!file) return nullptr;
    LineFile* lineFile = new (std::nothrow) LineFile(file);
    if (!lineFile) std::fclose(file);
    return lineFile;
}

int LineFile_ReadFromFile(void* lineFile, char* buffer, int capacity, int* endOfInput, int* lineComplete,
                          int* lineNumber) {
    if (!lineFile || !buffer) return -5002;
    return static_cast<LineFile*>(lineFile)->source.Deliver(buffer, capacity, endOfInput, lineComplete, lineNumber);
}

void LineFile_Dispose(LineFile* lineFile) { delete lineFile; }

#endif
