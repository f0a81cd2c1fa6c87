// String-table blocks: parsing, reading one string, writing a block back into a module file.
#include "toolbox/ResourceStrings.h"

#include "platform/win32/file_attributes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/resource_update.h"
#include "platform/win32/string_tables.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/KovoOutput.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

namespace KovoToolbox {
namespace {

// Reads and replaces single strings in the string tables of Windows modules, where a resource
// holds not one string but a block of sixteen consecutive ids. LoadStringBlock unpacks a block
// into separately allocated strings, GetString and SetString work on one of them, and
// UpdateStringBlock packs all sixteen again and writes them to the module file. The
// LoadStringFromResource overloads chain these steps for reading, and UpdateResourceString chains
// them for changing one string. Failures are reported through KovoOutput where they occur, so
// callers mostly just return.
constexpr UINT kStringsPerBlock = 16;

// unique_ptr calls its deleter only for a non-null pointer, so an empty BlockPointer does not
// trigger the null report in DeleteStringBlock.
struct BlockDeleter {
    void operator()(StringBlock* block) const { DeleteStringBlock(block); }
};
using BlockPointer = std::unique_ptr<StringBlock, BlockDeleter>;

struct ModuleFreer {
    void operator()(HINSTANCE__* module) const { FreeLibrary(module); }
};
using ModulePointer = std::unique_ptr<HINSTANCE__, ModuleFreer>;

// The copy comes from malloc and must be released with std::free, as DeleteStringBlock and
// SetString do. Null means out of memory, and reporting that is left to the caller.
wchar_t* CopyText(const std::wstring& text)
{
    auto* copy = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy)
        std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Cuts the handle to 32 bits to fit the %u of the error text; the result is for display and cannot
// be turned back into a handle.
unsigned HandleNumber(HMODULE module)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(module));
}

// Maps the module as data, so none of its code runs and its imports are not resolved. A failure is
// reported here and gives an empty pointer.
ModulePointer LoadAsData(const wchar_t* modulePath)
{
    HMODULE module = LoadLibraryExW(modulePath, nullptr, DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        KovoOutput::ReportWindowsError(L"LoadLibraryEx");
    return ModulePointer(module);
}

}  // namespace

// Returns a block the caller must pass to DeleteStringBlock, or null after a failure. The optional
// flag silences only the report for a resource that is not there; the later failures are reported
// regardless.
StringBlock* LoadStringBlock(HMODULE module, DWORD blockName, WORD language, bool optional)
{
    language = GetFullLangIdForPrimaryLanguage(language);
    HRSRC found = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(blockName), language);
    if (!found) {
        if (!optional)
            KovoOutput::ReportWindowsError(L"FindResourceEx");
        return nullptr;
    }
    HGLOBAL loaded = LoadResource(module, found);
    if (!loaded) {
        KovoOutput::ReportWindowsError(L"LoadResource");
        return nullptr;
    }
    const auto* bytes = static_cast<const BYTE*>(LockResource(loaded));
    if (!bytes) {
        KovoOutput::ReportWindowsError(L"LockResource");
        return nullptr;
    }
    const DWORD size = SizeofResource(module, found);
    // malloc leaves the string pointers unset, so the block may not go to DeleteStringBlock before
    // the loop has filled all sixteen.
    auto* block = static_cast<StringBlock*>(std::malloc(sizeof(StringBlock)));
    if (!block) {
        KovoOutput::ReportError(ErrorOutOfMemory, L"     malloc returned null - out of memory!");
        return nullptr;
    }
    block->blockName = blockName;
    // The converted language is stored, not the one passed in, so that UpdateStringBlock writes
    // the block back under the id it was found with.
    block->language = language;
    size_t at = 0;
    // Each entry is a 16-bit little-endian count of UTF-16 units followed by the units, without a
    // terminator. The bytes 02 00 48 00 69 00 give length 2 and the text "Hi", and move the
    // position on by 6. An unused id is a bare zero count.
    for (UINT i = 0; i < kStringsPerBlock; ++i) {
        size_t length = 0;
        if (at + 2 <= size) {
            length = bytes[at] | (bytes[at + 1] << 8);
            at += 2;
        }
        // A block cut short reads its missing strings as empty.
        length = std::min<size_t>(length, (size - std::min<size_t>(at, size)) / 2);
        // The length is now limited to what the resource still holds: with size 10 and position 2,
        // a stored length of 9 becomes 4, so the reads below stay inside.
        std::vector<char16_t> units(length);
        for (size_t k = 0; k < length; ++k)
            units[k] = static_cast<char16_t>(bytes[at + 2 * k] | (bytes[at + 2 * k + 1] << 8));
        at += length * 2;
        block->strings[i] = CopyText(win32::FromUtf16(units.data(), units.size()));
        if (!block->strings[i]) {
            // Only the strings before i are allocated and the later pointers are still unset, so
            // they are freed one by one here.
            for (UINT k = 0; k < i; ++k)
                std::free(block->strings[k]);
            std::free(block);
            KovoOutput::ReportError(ErrorOutOfMemory, L"     malloc returned null - out of memory!");
            return nullptr;
        }
    }
    return block;
}

void DeleteStringBlock(StringBlock* block)
{
    if (!block) {
        KovoOutput::ReportError(ErrorInternal, L"     Error in %s: pStrBlock should not be NULL",
                                L"KovoToolbox::DeleteStringBlock");
        return;
    }
    for (wchar_t* text : block->strings)
        std::free(text);
    std::free(block);
}

// On entry size is the room in characters, terminator included. If the text fits it is copied and
// size stays as it was; otherwise, or with a null buffer, nothing is copied and size becomes the
// room needed. For "Hi", a size of 3 is enough and a size of 2 turns into 3. The error paths leave
// size alone, which LoadIntoText relies on.
void GetString(StringBlock* block, UINT index, wchar_t* buffer, UINT* size)
{
    if (!block) {
        KovoOutput::ReportError(ErrorInternal, L"     Error in %s: pStrBlock should not be NULL", L"KovoToolbox::GetString");
        return;
    }
    if (index >= kStringsPerBlock) {
        KovoOutput::ReportError(ErrorImproperCall, L"     String index invalid. Index: %u; Strings per block: %u", index,
                                kStringsPerBlock);
        return;
    }
    if (!size) {
        KovoOutput::ReportError(ErrorImproperCall, L"     pszStrSize cannot be NULL");
        return;
    }
    const size_t length = std::wcslen(block->strings[index]);
    if (buffer && *size >= length + 1) {
        std::wmemcpy(buffer, block->strings[index], length + 1);
        return;
    }
    *size = static_cast<UINT>(length + 1);
}

void SetString(StringBlock* block, UINT index, const wchar_t* text)
{
    if (!block) {
        KovoOutput::ReportError(ErrorInternal, L"     Error in %s: pStrBlock should not be NULL", L"KovoToolbox::SetString");
        return;
    }
    if (index >= kStringsPerBlock) {
        KovoOutput::ReportError(ErrorImproperCall, L"     String index invalid. Index: %u; Strings per block: %u", index,
                                kStringsPerBlock);
        return;
    }
    // Copied before the old string is freed, so running out of memory keeps the old text, and text
    // may even point into the string being replaced. Null is stored as empty.
    wchar_t* copy = CopyText(text ? text : L"");
    if (!copy) {
        KovoOutput::ReportError(ErrorOutOfMemory, L"     malloc returned null - out of memory!");
        return;
    }
    std::free(block->strings[index]);
    block->strings[index] = copy;
}

BOOL UpdateStringBlock(const wchar_t* modulePath, StringBlock* block)
{
    if (!block) {
        KovoOutput::ReportError(ErrorInternal, L"     Error in %s: pStrBlock should not be NULL",
                                L"KovoToolbox::UpdateStringBlock");
        return FALSE;
    }
    // FALSE keeps the module's other resources.
    HANDLE update = BeginUpdateResourceW(modulePath, FALSE);
    if (!update) {
        KovoOutput::ReportWindowsError(L"BeginUpdateResource");
        return FALSE;
    }
    std::vector<BYTE> buffer;
    // The resource is replaced as a whole, so all sixteen strings are written, the empty ones as a
    // zero count; leaving one out would shift every later id.
    for (const wchar_t* text : block->strings) {
        // The stored count is in UTF-16 units, which can exceed the number of wchar_t where that
        // type is wider, so it is taken after the conversion.
        const std::u16string units = win32::ToUtf16(text);
        buffer.push_back(static_cast<BYTE>(units.size()));
        buffer.push_back(static_cast<BYTE>(units.size() >> 8));
        for (char16_t u : units) {
            buffer.push_back(static_cast<BYTE>(u));
            buffer.push_back(static_cast<BYTE>(u >> 8));
        }
    }
    const bool updated = UpdateResourceW(update, RT_STRING, MAKEINTRESOURCEW(block->blockName),
                                         static_cast<WORD>(block->language), buffer.data(),
                                         static_cast<DWORD>(buffer.size())) != FALSE;
    // Saved now because EndUpdateResourceW may overwrite the last error.
    const DWORD updateError = GetLastError();
    // The update is ended (and committed) also when the block could not be written.
    const BOOL result = EndUpdateResourceW(update, FALSE);
    if (!updated)
        KovoOutput::ReportWindowsError(L"UpdateResource", updateError);
    return result;
}

void LoadStringFromResource(HMODULE module, UINT stringId, wchar_t* buffer, UINT* size, WORD language, bool optional,
                            bool* found)
{
    ErrorContextMessage where(L"Error in %s. Module Handle: %u", L"KovoToolbox::LoadStringFromResource",
                              HandleNumber(module));
    ErrorContextMessage what(L"         strId: %u; LangId: %u", stringId, static_cast<unsigned>(language));
    if (!size) {
        KovoOutput::ReportError(ErrorImproperCall, L"     Parameter pszStrSize is NULL");
        return;
    }
    // Block names start at 1: id 100 lies in block 100 / 16 + 1 = 7 at index 100 % 16 = 4, and ids
    // 96 to 111 share that block.
    BlockPointer block(LoadStringBlock(module, stringId / kStringsPerBlock + 1, language, optional));
    if (!block && found) {
        *found = false;
        return;
    }
    GetString(block.get(), stringId % kStringsPerBlock, buffer, size);
    // Found refers to the block: an id whose entry in it is empty still counts as found.
    if (optional && found)
        *found = true;
}

void LoadStringFromResource(const wchar_t* modulePath, UINT stringId, wchar_t* buffer, UINT* size, WORD language,
                            bool optional, bool* found)
{
    ErrorContextMessage context(L"Error in %s: Module Path: %s", L"KovoToolbox::LoadStringFromResource", modulePath);
    // The module stays loaded only for this call, which is enough because the text is copied into
    // the caller's buffer.
    ModulePointer module = LoadAsData(modulePath);
    if (!module)
        return;
    LoadStringFromResource(module.get(), stringId, buffer, size, language, optional, found);
}

namespace {

// Reads in two passes, first with a null buffer to learn the size, then into a buffer of that size
// plus some slack. Source is a module handle or a path and selects the overload; a path loads the
// module once per pass.
template <typename Source>
void LoadIntoText(Source source, UINT stringId, std::wstring& text, WORD language, bool optional, bool* found)
{
    UINT size = 0;
    bool present = true;
    LoadStringFromResource(source, stringId, nullptr, &size, language, optional, found ? &present : nullptr);
    // Even an empty string needs a size of 1 for its terminator, so 0 means nothing was read. The
    // caller's text is then left unchanged.
    if (!present || size == 0) {
        if (found)
            *found = present;
        return;
    }
    std::wstring buffer(size + 10, L'\0');
    UINT room = size + 10;
    LoadStringFromResource(source, stringId, buffer.data(), &room, language, optional, found);
    // Assigning from c_str() stops at the terminator and drops the unused rest of the buffer.
    text.assign(buffer.c_str());
}

}  // namespace

void LoadStringFromResource(HMODULE module, UINT stringId, std::wstring& text, WORD language, bool optional, bool* found)
{
    LoadIntoText(module, stringId, text, language, optional, found);
}

void LoadStringFromResource(const wchar_t* modulePath, UINT stringId, std::wstring& text, WORD language, bool optional,
                            bool* found)
{
    LoadIntoText(modulePath, stringId, text, language, optional, found);
}

void UpdateResourceString(const wchar_t* modulePath, UINT stringId, const wchar_t* newText, WORD language)
{
    ErrorContextMessage user(9303u, modulePath);
    ErrorContextMessage where(L"Error in %s.", L"KovoToolbox::UpdateResourceString");
    ErrorContextMessage what(L"         strId: %u; New String: %s; LangId: %u", stringId, newText ? newText : L"(null)",
                             static_cast<unsigned>(language));
    if (!newText) {
        KovoOutput::ReportError(ErrorImproperCall, L"Parameter newString is NULL");
        return;
    }
    BlockPointer block;
    {
        // The inner scope unloads the module before the file is rewritten, since Windows may
        // refuse to replace a file that is still mapped. The block holds its own copies and
        // outlives it.
        ModulePointer module = LoadAsData(modulePath);
        if (!module)
            return;
        block.reset(LoadStringBlock(module.get(), stringId / kStringsPerBlock + 1, language, false));
    }
    if (!block)
        return;
    SetString(block.get(), stringId % kStringsPerBlock, newText);
    const DWORD attributes = GetFileAttributesW(modulePath);
    // Unreadable attributes do not stop the update here; BeginUpdateResourceW then decides whether
    // the file can be opened.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        KovoOutput::ReportError(ErrorBadInputData, L"Module is read-only.");
        return;
    }
    UpdateStringBlock(modulePath, block.get());
}

}  // namespace KovoToolbox
