// Status codes and callback types shared by the wide and the narrow build of the procedural INI library.
#pragma once

namespace KovoToolbox::Ini {
template <class Policy> class IniObject;
struct WidePolicy;
struct NarrowPolicy;
}  // namespace KovoToolbox::Ini

// Results of every Ini_ function: 1 found/done, 0 success of a read or write or not found, negative failures.
enum IniStatus : int {
    INI_FOUND = 1,
    INI_OK = 0,
    INI_ERR_STREAM_POSITION = -1,
    INI_ERR_NO_ROOM_TO_SPLIT = -2,
    INI_ERR_UNICODE_BOM = -3,
    INI_ERR_EMPTY_TIME_PATH = -4,
    INI_ERR_NO_PATH = -5,
    INI_ERR_EMPTY_NAME = -6,
    INI_ERR_OUT_OF_MEMORY = -12,
    INI_ERR_NOT_WRITABLE = -13,
    INI_ERR_FILE_NOT_FOUND = -22,
    INI_ERR_WRITE_FAILED = -28,
    INI_ERR_NULL_OBJECT = -65,
    INI_ERR_NOT_WRITABLE_NARROW = -95,
    INI_ERR_OPEN_FOR_READING = -5001,
    INI_ERR_READ_FAILED = -5002,
    INI_ERR_NO_TEMP_NAME = -5003,
    INI_ERR_CREATE_OUTPUT = -5004,
    INI_ERR_NOT_INT = -5021,
    INI_ERR_NOT_UINT = -5022,
    INI_ERR_NOT_NUMBER = -5023,
    INI_ERR_NOT_BOOLEAN = -5024,
};

// Read flags.
enum : int {
    INI_READ_EMPTY_VALUES = 0x01,
    INI_READ_UNQUOTE_DOUBLE = 0x02,
    INI_READ_UNQUOTE_SINGLE = 0x04,
    INI_READ_COLON_AND_NULL_SECTION = 0x08,
    INI_READ_KEEP_COMMENTS = 0x10,
    // A tag met again in its section starts another item instead of replacing the first one's value, so lookups
    // find the first and a write keeps every line (as the profile functions of Windows see such a file).
    INI_READ_KEEP_REPEATED_TAGS = 0x20,
};

// Write flags.
enum : int {
    INI_WRITE_UTF8_BOM = 0x01,
    INI_WRITE_THROUGH_TEMP = 0x02,
    INI_WRITE_NUMBERED_TEMP = 0x04,
    INI_WRITE_SPACED_SEPARATOR = 0x08,
    INI_WRITE_COMMENTS = 0x10,
};

// Delivers one line (or the next part of a long line) into buffer, at most capacity bytes plus a terminator.
typedef int (*IniLineSource)(void* context, char* buffer, int capacity, int* endOfInput, int* lineComplete,
                             int* lineNumber);
// Receives one line of text without its line end; a negative result stops the writing.
typedef int (*IniLineSink)(void* context, const char* line);
