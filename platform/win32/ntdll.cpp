/*
 * Turns one table of exception codes and texts into the bytes of a Win32 message-table resource
 * and hands them out as a resource tree. The first NtdllResources call has MessageTableBytes lay
 * the table out through PutLittle, then files the result under two languages; later calls return
 * the same tree. A new text needs only a new row in kStatusTexts, since the count, the offsets and
 * the lengths are all derived from it.
 */
#include "platform/win32/ntdll.h"

#include <cstring>

namespace win32 {
namespace {

struct StatusText {
    DWORD code;
    const wchar_t* text;
};

// The rows rise by code, and blocks and entries both follow this order, which is how offsets[i]
// finds the text of row i.
const StatusText kStatusTexts[] = {
    {0x40010005u, L"Ctrl+C was pressed in the program's console."},
    {0x80000001u, L"The program touched a guard page of its memory."},
    {0x80000002u, L"The program used data that was not aligned as the instruction needs."},
    {0x80000003u, L"The program reached a breakpoint."},
    {0x80000004u, L"The program completed a single step."},
    {0xC0000005u, L"The instruction at %p used the memory at %p. That memory could not be %s."},
    {0xC0000006u, L"A page of memory could not be brought in from its file."},
    {0xC0000008u, L"The program used a handle that is not valid."},
    {0xC0000017u, L"There was not enough memory to go on."},
    {0xC000001Du, L"The processor met an instruction it does not know."},
    {0xC0000025u, L"The program went on after an exception that does not allow it."},
    {0xC0000026u, L"An exception handler gave an answer that is not valid."},
    {0xC000008Cu, L"An array index was outside the array's bounds."},
    {0xC000008Du, L"A floating-point operand was too small to be represented normally."},
    {0xC000008Eu, L"A floating-point value was divided by zero."},
    {0xC000008Fu, L"A floating-point result could not be represented exactly."},
    {0xC0000090u, L"A floating-point operation was not valid."},
    {0xC0000091u, L"A floating-point result was too large."},
    {0xC0000092u, L"The floating-point stack overflowed or underflowed."},
    {0xC0000093u, L"A floating-point result was too small."},
    {0xC0000094u, L"An integer was divided by zero."},
    {0xC0000095u, L"An integer result was too large."},
    {0xC0000096u, L"The processor met an instruction this program may not run."},
    {0xC00000FDu, L"The thread used up its stack."},
    {0xC0000135u, L"A library the program needs was not found."},
    {0xC0000409u, L"The program found a buffer on its stack overrun."},
};

// Writes the low `bytes` bytes, lowest first whatever the host's own order; higher bits are
// dropped, so 0x1234 in two bytes gives 34 12.
void PutLittle(std::vector<BYTE>& out, DWORD value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// The message-table resource: one block per id, then the entries, each its length, the Unicode flag and its
// UTF-16 text with a terminator, padded to four bytes.
std::vector<BYTE> MessageTableBytes()
{
    constexpr size_t count = std::size(kStatusTexts);
    std::vector<BYTE> entries;
    std::vector<DWORD> offsets;
    // Offsets count from the start of the table, so the entries begin after the 4-byte block count
    // and 12 bytes per block: 4 + 12 * 26 = 316 for 26 rows.
    const DWORD head = static_cast<DWORD>(4 + 12 * count);
    for (const StatusText& status : kStatusTexts) {
        offsets.push_back(head + static_cast<DWORD>(entries.size()));
        const size_t chars = std::wcslen(status.text) + 1;
        size_t length = 4 + 2 * chars;
        // The stored length covers header and padding: 32 characters and a terminator give 4 + 2 *
        // 33 = 70, rounded to 72, and the loop below adds the two zero bytes.
        length = (length + 3) & ~size_t{3};
        PutLittle(entries, static_cast<DWORD>(length), 2);
        PutLittle(entries, 1, 2);
        for (size_t i = 0; i < chars; ++i) PutLittle(entries, static_cast<DWORD>(status.text[i]), 2);
        while (entries.size() % 4) entries.push_back(0);
    }
    std::vector<BYTE> table;
    PutLittle(table, static_cast<DWORD>(count), 4);
    for (size_t i = 0; i < count; ++i) {
        // First and last id of the block's range: the same code twice, as the codes have gaps
        // between them.
        PutLittle(table, kStatusTexts[i].code, 4);
        PutLittle(table, kStatusTexts[i].code, 4);
        PutLittle(table, offsets[i], 4);
    }
    table.insert(table.end(), entries.begin(), entries.end());
    return table;
}

}  // namespace

const ResourceTree& NtdllResources()
{
    static const ResourceTree tree = [] {
        ResourceTree t;
        const ResourceData data(MessageTableBytes());
        auto& languages = t[ResourceKey::Id(11)][ResourceKey::Id(1)];
        languages[0x0000] = data;
        languages[0x0409] = data;
        return t;
    }();
    return tree;
}

}  // namespace win32
