// Message tables: blocks of id ranges, each entry a length, a flag for UTF-16 or ANSI text, and the text.
#include "app/MessageTableReader.h"

#include "platform/win32/code_page.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/winerror.h"

#include <cstring>
#include <vector>

namespace {

// Looks up a message id in the raw bytes of a message table and hands the text out as a wide
// string. The constructor finds the table once, GetMessage handles the caller's buffer and size,
// and the static FindMessage does the search on plain bytes. Numbers are put together low byte
// first, so entries need no alignment, and offsets and lengths are checked against the table's
// size before the bytes they lead to are read.
uint32_t Read32(const unsigned char* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint16_t Read16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

}  // namespace

CMessageTableReader::CMessageTableReader(HMODULE module, WORD language)
{
    const HRSRC found = FindResourceExW(module, RT_MESSAGETABLE, MAKEINTRESOURCEW(1), language);
    if (!found)
        return;
    // The pointer leads into the loaded module and nothing is copied, so the module must stay
    // loaded while the reader is in use.
    table_ = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
    size_ = table_ ? SizeofResource(module, found) : 0;
}

DWORD CMessageTableReader::GetMessage(DWORD id, wchar_t* buffer, DWORD* size) const
{
    if (!table_)
        return ERROR_RESOURCE_TYPE_NOT_FOUND;
    std::wstring text;
    if (const DWORD error = FindMessage(table_, size_, id, text))
        return error;
    // The capacity is read before *size is overwritten with the need: for a text of 5 characters
    // and a capacity of 5, *size becomes 6 and the answer is 234. A null buffer thus serves to ask
    // for the size.
    const DWORD capacity = size ? *size : 0;
    if (size)
        *size = static_cast<DWORD>(text.size() + 1);
    if (!buffer || capacity < text.size() + 1)
        return ERROR_MORE_DATA;
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return ERROR_SUCCESS;
}

DWORD CMessageTableReader::FindMessage(const unsigned char* table, size_t tableSize, DWORD id, std::wstring& text)
{
    if (!table || tableSize < 4)
        return ERROR_RESOURCE_NAME_NOT_FOUND;
    const uint64_t blocks = Read32(table);
    // A block record takes 12 bytes after the 4-byte count, so a table of 40 bytes has room for 3
    // at most.
    if (blocks > (tableSize - 4) / 12)
        return ERROR_RESOURCE_NAME_NOT_FOUND;
    for (uint64_t b = 0; b < blocks; ++b) {
        const unsigned char* block = table + 4 + b * 12;
        const uint32_t low = Read32(block), high = Read32(block + 4), offset = Read32(block + 8);
        if (id < low || id > high)
            continue;
        // Entries follow one another: walk to the one of the id.
        uint64_t at = offset;
        // The loop needs no end condition: id lies within low..high, and a length of at least 4
        // moves each step forward.
        for (uint32_t current = low;; ++current) {
            if (at + 4 > tableSize)
                return ERROR_RESOURCE_NAME_NOT_FOUND;
            const uint16_t length = Read16(table + at), flags = Read16(table + at + 2);
            if (length < 4 || at + length > tableSize)
                return ERROR_RESOURCE_NAME_NOT_FOUND;
            if (current == id) {
                const unsigned char* bytes = table + at + 4;
                // The length includes the 4 bytes of length and flags, so an entry of 12 has 8
                // bytes of text, padding included.
                const size_t count = length - 4u;
                text.clear();
                if (flags & 1) {
                    for (size_t i = 0; i + 1 < count; i += 2) {
                        const wchar_t c = static_cast<wchar_t>(Read16(bytes + i));
                        if (c == 0)
                            break;
                        text += c;
                    }
                } else {
                    // The text may fill its entry without a terminator, so the search for one
                    // stops at count.
                    const std::string narrow(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), count));
                    const int wide = MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
                    text.resize(wide > 0 ? static_cast<size_t>(wide) : 0);
                    if (wide > 0)
                        MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), text.data(), wide);
                }
                return ERROR_SUCCESS;
            }
            at += length;
        }
    }
    return ERROR_RESOURCE_NAME_NOT_FOUND;
}
