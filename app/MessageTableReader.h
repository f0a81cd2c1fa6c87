// A module's message table (resource 1 of type RT_MESSAGETABLE) in one language, read by message id.
#pragma once

#include "platform/win32/windows_types.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CMessageTableReader {
public:
    // A null module is the program's own module.
    CMessageTableReader(HMODULE module, WORD language);
    ~CMessageTableReader() = default;

    // Copies the text of the id, terminated, and answers 0; *size gets the characters needed with the terminator.
    // 1813 when the module has no table, 1814 when the id is not in it, 234 when the buffer is too small.
    DWORD GetMessage(DWORD id, wchar_t* buffer, DWORD* size) const;

    // The text of an id in the table's bytes; 1814 for an id it lacks or a table that is cut short or damaged.
    static DWORD FindMessage(const unsigned char* table, size_t tableSize, DWORD id, std::wstring& text);

private:
    const unsigned char* table_ = nullptr;
    size_t size_ = 0;
};
