// Version blocks: the raw resource as Windows lays it out (UTF-16 keys and texts), followed by a marker and
// room where VerQueryValueW widens a text to wchar_t on demand, so callers receive ordinary wide strings.
#include "platform/win32/version_info.h"

#include "platform/win32/case_compare.h"
#include "platform/win32/elf_version_section.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/regular_file.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWideMarker = 0x5857564Bu;  // "KVWX"
constexpr WORD kTextValue = 1;

size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

// The version resource of a loaded module, else of the file read as data.
bool ReadVersionResource(LPCWSTR fileName, std::vector<BYTE>& resource, DWORD& error)
{
    if (!fileName || !*fileName) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    const win32::ResourceTree* tree = nullptr;
    win32::PeImage image;
    if (HMODULE loaded = GetModuleHandleW(fileName)) {
        HMODULE resolved = nullptr;
        tree = win32::ModuleResourceTree(loaded, resolved);
        // A Linux program keeps its version in its file rather than in the resources it was linked with.
        if (tree && resolved == GetModuleHandleW(nullptr) && tree->find(win32::ResourceKey::Id(16)) == tree->end())
            tree = nullptr;
    }
    if (!tree) {
        // Only regular files are read: a FIFO or a device would block the read or never end it.
        const std::string host = win32::ToHostPath(fileName);
        if (!win32::IsRegularHostFile(host)) {
            error = ERROR_FILE_NOT_FOUND;
            return false;
        }
        std::vector<BYTE> bytes;
        if (win32::ReadElfVersionImage(host, bytes)) {
            if (bytes.empty()) {
                error = ERROR_RESOURCE_TYPE_NOT_FOUND;
                return false;
            }
        } else {
            bool tooLarge = false;
            if (!win32::ReadRegularFile(host, bytes, win32::kLargestModuleFile, &tooLarge)) {
                error = tooLarge ? ERROR_BAD_EXE_FORMAT : ERROR_FILE_NOT_FOUND;
                return false;
            }
        }
        if (!image.Parse(std::move(bytes), error))
            return false;
        tree = &image.Resources();
    }
    const auto type = tree->find(win32::ResourceKey::Id(16));
    if (type == tree->end() || type->second.empty()) {
        error = ERROR_RESOURCE_TYPE_NOT_FOUND;
        return false;
    }
    const win32::ResourceLanguages& languages = type->second.begin()->second;
    if (languages.empty()) {
        error = ERROR_RESOURCE_TYPE_NOT_FOUND;
        return false;
    }
    const auto neutral = languages.find(0);
    const auto bytes = (neutral != languages.end() ? neutral->second : languages.begin()->second).Bytes();
    resource.assign(bytes.begin(), bytes.end());
    // A block too short to hold its own root record is damaged, and so is a root record that says so of itself:
    // cut to a length under 6, the block's first bytes would be the marker behind it, read as the root's length.
    if (resource.size() < 6 || (resource[0] | (resource[1] << 8)) < 6) {
        error = ERROR_RESOURCE_DATA_NOT_FOUND;
        return false;
    }
    return true;
}

struct Node {
    size_t valueOffset = 0;
    size_t valueBytes = 0;
    WORD valueLength = 0;
    WORD type = 0;
    size_t childrenOffset = 0;
    size_t end = 0;
    std::wstring key;
};

WORD ReadWord(const BYTE* base, size_t offset)
{
    return static_cast<WORD>(base[offset] | (base[offset + 1] << 8));
}

bool ReadNode(const BYTE* base, size_t offset, size_t limit, Node& node)
{
    if (offset + 6 > limit)
        return false;
    const WORD length = ReadWord(base, offset);
    if (length < 6 || offset + length > limit)
        return false;
    node.end = offset + length;
    node.valueLength = ReadWord(base, offset + 2);
    node.type = ReadWord(base, offset + 4);
    node.key.clear();
    size_t at = offset + 6;
    for (;; at += 2) {
        if (at + 2 > node.end)
            return false;
        const WORD unit = ReadWord(base, at);
        if (!unit)
            break;
        node.key += static_cast<wchar_t>(unit);
    }
    node.valueOffset = Align4(at + 2);
    node.valueBytes = node.type == kTextValue ? size_t(node.valueLength) * 2 : node.valueLength;
    if (node.valueOffset + node.valueBytes > node.end) {
        // Some writers count text values in bytes; clip to the record.
        if (node.valueOffset > node.end)
            return false;
        node.valueBytes = node.end - node.valueOffset;
    }
    node.childrenOffset = Align4(node.valueOffset + node.valueBytes);
    return true;
}

bool FindChild(const BYTE* base, const Node& parent, const std::wstring& name, Node& child)
{
    for (size_t at = parent.childrenOffset; at < parent.end;) {
        if (!ReadNode(base, at, parent.end, child))
            return false;
        if (_wcsicmp(child.key.c_str(), name.c_str()) == 0)
            return true;
        at = Align4(child.end);
    }
    return false;
}

}  // namespace

extern "C" {

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle)
{
    if (handle)
        *handle = 0;
    std::vector<BYTE> resource;
    DWORD error = ERROR_SUCCESS;
    if (!ReadVersionResource(fileName, resource, error)) {
        SetLastError(error);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    const size_t raw = Align4(resource.size());
    return static_cast<DWORD>(raw + 8 + 2 * raw + 4);
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data)
{
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<BYTE> resource;
    DWORD error = ERROR_SUCCESS;
    if (!ReadVersionResource(fileName, resource, error)) {
        SetLastError(error);
        return FALSE;
    }
    // The root record's length must describe bytes the block really holds.
    const size_t root = std::min<size_t>(ReadWord(resource.data(), 0), resource.size());
    resource.resize(root);
    resource[0] = static_cast<BYTE>(root & 0xFF);
    resource[1] = static_cast<BYTE>(root >> 8);
    // The marker must fit too, so that queries never read past the caller's block.
    const size_t marker = Align4(root);
    if (length < marker + 8) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* block = static_cast<BYTE*>(data);
    std::memcpy(block, resource.data(), root);
    std::memset(block + root, 0, marker - root);
    const DWORD room = static_cast<DWORD>(length - marker - 8);
    std::memcpy(block + marker, &kWideMarker, 4);
    std::memcpy(block + marker + 4, &room, 4);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length)
{
    if (!block || !subBlock || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* base = static_cast<const BYTE*>(block);
    const size_t total = ReadWord(base, 0);
    Node node;
    if (!ReadNode(base, 0, total, node)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    std::wstring name;
    for (const wchar_t* p = subBlock;; ++p) {
        if (*p == L'\\' || !*p) {
            if (!name.empty()) {
                Node child;
                if (!FindChild(base, node, name, child)) {
                    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
                    return FALSE;
                }
                node = child;
                name.clear();
            }
            if (!*p)
                break;
        } else {
            name += *p;
        }
    }
    if (node.type != kTextValue || node.valueBytes == 0) {
        *buffer = const_cast<BYTE*>(base + node.valueOffset);
        if (length)
            *length = static_cast<UINT>(node.valueBytes);
        return TRUE;
    }
    // Texts are widened into the room behind the marker, each at twice its own offset, so they never overlap.
    const size_t marker = Align4(total);
    DWORD signature = 0, room = 0;
    std::memcpy(&signature, base + marker, 4);
    std::memcpy(&room, base + marker + 4, 4);
    const size_t units = node.valueBytes / 2;
    const size_t at = 2 * node.valueOffset;
    if (signature != kWideMarker || at + (units + 1) * sizeof(wchar_t) > room) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* text = reinterpret_cast<wchar_t*>(const_cast<BYTE*>(base + marker + 8 + at));
    size_t count = 0;
    for (size_t i = 0; i < units; ++i) {
        const WORD unit = ReadWord(base, node.valueOffset + 2 * i);
        if (!unit)
            break;
        const WORD next = i + 1 < units ? ReadWord(base, node.valueOffset + 2 * i + 2) : 0;
        if (unit >= 0xD800 && unit < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
            text[count++] = static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            ++i;
        } else {
            text[count++] = static_cast<wchar_t>(unit);
        }
    }
    text[count] = L'\0';
    *buffer = text;
    if (length)
        *length = static_cast<UINT>(count + 1);
    return TRUE;
}

}  // extern "C"
