// Resource updates: the file's resource tree is edited in memory and written back as a new resource
// section. When the resource section is the file's last section it is replaced in place; otherwise a new
// last section is added and the data directory pointed at it.
#include "platform/win32/resource_update.h"

#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

namespace win32 {
namespace {

// One open update, owned by the map in Updates(). The image keeps the file's bytes as read at the
// beginning, so the commit is built from those and not from what the path holds by then; the edits
// go to the tree.
struct PendingUpdate {
    std::string hostPath;
    PeImage image;
    ResourceTree tree;
};

// Guards the map and the trees of the updates still in it. An update taken out by
// EndUpdateResourceW belongs to that call alone and needs no lock.
std::mutex updatesMutex;
// The key is the address of the object its own entry owns, and the same address is the handle
// given to the caller.
std::map<PendingUpdate*, std::unique_ptr<PendingUpdate>>& Updates()
{
    static std::map<PendingUpdate*, std::unique_ptr<PendingUpdate>> updates;
    return updates;
}

// The caller holds updatesMutex, also while it uses the result. The handle is only compared as a
// key, so a value not in the map gives null without being dereferenced.
PendingUpdate* Find(HANDLE handle)
{
    auto it = Updates().find(static_cast<PendingUpdate*>(handle));
    return it == Updates().end() ? nullptr : it->second.get();
}

// Rounds up to a multiple: 0x1234 with alignment 0x200 gives 0x1400. A zero alignment returns the
// value unchanged instead of dividing by zero.
DWORD AlignUp(DWORD value, DWORD alignment)
{
    return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

// Little-endian whatever the host: 0x40000040 is stored as 40 00 00 40. The caller makes sure that
// four bytes exist at `at`.
void Store32(std::vector<BYTE>& out, size_t at, DWORD value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<BYTE>(value >> (8 * i));
}

void Store16(std::vector<BYTE>& out, size_t at, WORD value)
{
    out[at] = static_cast<BYTE>(value);
    out[at + 1] = static_cast<BYTE>(value >> 8);
}

// The new file image, or an empty vector (with `error`) when the file has no room for a new section.
std::vector<BYTE> Rebuild(const PendingUpdate& update, DWORD& error)
{
    const PeImage& image = update.image;
    std::vector<BYTE> file(image.Bytes().begin(), image.Bytes().end());
    const auto& sections = image.Sections();
    if (sections.empty()) {
        error = ERROR_BAD_EXE_FORMAT;
        return {};
    }
    // The section holding the old resources, when it is the last one in both memory and file.
    int last = 0;
    // Chosen by virtual address, not by table order, because a new section has to follow the
    // highest one in memory.
    for (int i = 0; i < static_cast<int>(sections.size()); ++i)
        if (sections[i].virtualAddress > sections[last].virtualAddress)
            last = i;
    bool lastInFile = true;
    for (const auto& s : sections)
        if (s.rawOffset > sections[last].rawOffset)
            lastInFile = false;
    // Replacing in place also needs the resource directory to start exactly at the section's
    // start. Otherwise other data in that section would be lost, or a larger tree would run into a
    // following section.
    const bool replaceLast = image.ResourceRva() && image.ResourceRva() == sections[last].virtualAddress && lastInFile &&
                             std::string(sections[last].name) == ".rsrc";

    int target = last;
    DWORD rva = 0;
    DWORD rawOffset = 0;
    if (replaceLast) {
        rva = sections[last].virtualAddress;
        rawOffset = sections[last].rawOffset;
    } else {
        // A section header takes 40 bytes, and the new one must end before the first raw data and
        // within the headers. A table at 0x178 with 5 entries puts it at 0x240 to 0x268, which
        // fits when both limits are 0x400.
        const DWORD headerAt = image.SectionTableOffset() + static_cast<DWORD>(sections.size()) * 40;
        DWORD firstRaw = UINT32_MAX;
        for (const auto& s : sections)
            if (s.rawSize)
                firstRaw = std::min(firstRaw, s.rawOffset);
        if (headerAt + 40 > std::min(firstRaw, image.SizeOfHeaders())) {
            error = ERROR_NOT_ENOUGH_MEMORY;
            return {};
        }
        target = static_cast<int>(sections.size());
        // Begins past the larger of the two sizes: a last section at 0x5000 of size 0x1234 ends at
        // 0x6234, so with alignment 0x1000 the new one starts at 0x7000.
        rva = AlignUp(sections[last].virtualAddress + std::max(sections[last].virtualSize, sections[last].rawSize),
                      image.SectionAlignment());
        DWORD fileEnd = 0;
        for (const auto& s : sections)
            fileEnd = std::max(fileEnd, s.rawOffset + s.rawSize);
        rawOffset = AlignUp(fileEnd, image.FileAlignment());
        std::memset(file.data() + headerAt, 0, 40);
        std::memcpy(file.data() + headerAt, ".rsrc\0\0\0", 8);
        Store32(file, headerAt + 36, 0x40000040u);  // initialised data, readable
        // The section count follows the 4-byte signature and the 2-byte machine field.
        Store16(file, image.PeHeaderOffset() + 6, static_cast<WORD>(sections.size() + 1));
    }
    // The address must be settled before this call, since resource data entries hold RVAs and not
    // offsets within the section.
    const std::vector<BYTE> data = SerializeResources(update.tree, rva);
    const DWORD rawSize = AlignUp(static_cast<DWORD>(data.size()), image.FileAlignment());
    // Ends the file exactly where the section starts: the old resource data goes when replacing,
    // and zeros fill any gap up to the aligned offset when adding.
    file.resize(rawOffset);
    file.insert(file.end(), data.begin(), data.end());
    file.resize(rawOffset + rawSize, 0);
    const DWORD header = image.SectionTableOffset() + static_cast<DWORD>(target) * 40;
    // The virtual size is the true length of the data, while the raw size written below is padded
    // to the file alignment.
    Store32(file, header + 8, static_cast<DWORD>(data.size()));
    Store32(file, header + 12, rva);
    Store32(file, header + 16, rawSize);
    Store32(file, header + 20, rawOffset);
    // Data directory 2 is the resource table. When a section was added, the old resource bytes
    // stay in the file but this entry no longer leads to them.
    Store32(file, image.DataDirectoryOffset(2), rva);
    Store32(file, image.DataDirectoryOffset(2) + 4, static_cast<DWORD>(data.size()));
    // SizeOfImage must cover the new section, rounded up to whole section alignment units.
    Store32(file, image.OptionalHeaderOffset() + 56, AlignUp(rva + static_cast<DWORD>(data.size()), image.SectionAlignment()));
    Store32(file, image.OptionalHeaderOffset() + 64, 0);  // checksum no longer valid
    return file;
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" {

// The update is registered only after the file has been read and parsed, so a failed call leaves
// nothing in the map.
HANDLE BeginUpdateResourceW(LPCWSTR fileName, BOOL deleteExistingResources)
{
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto update = std::make_unique<PendingUpdate>();
    const HostMapping mapping = MapToHost(fileName, LastLink::Follow, FolderUse::Reuse, Access::Change);
    // Only a denied mapping keeps its own error; when the mapping fails otherwise, the open below
    // reports ERROR_FILE_NOT_FOUND.
    if (mapping.host.empty() && mapping.error == ERROR_ACCESS_DENIED) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    update->hostPath = mapping.host;
    std::ifstream in(update->hostPath, std::ios::binary);
    if (!in) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD error = ERROR_SUCCESS;
    if (!update->image.Parse(std::move(bytes), error)) {
        SetLastError(error);
        return nullptr;
    }
    if (!deleteExistingResources)
        update->tree = update->image.Resources();
    std::lock_guard<std::mutex> guard(updatesMutex);
    // Taken before the move, which leaves `update` null.
    PendingUpdate* handle = update.get();
    Updates()[handle] = std::move(update);
    return handle;
}

// The lock is held for the whole edit, so a concurrent EndUpdateResourceW cannot take the tree
// away halfway.
BOOL UpdateResourceW(HANDLE handle, LPCWSTR type, LPCWSTR name, WORD language, LPVOID data, DWORD size)
{
    std::lock_guard<std::mutex> guard(updatesMutex);
    PendingUpdate* update = Find(handle);
    if (!update || !type || !name || (size && !data)) {
        SetLastError(update ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const ResourceKey typeKey = ResourceKey::FromParam(type);
    const ResourceKey nameKey = ResourceKey::FromParam(name);
    // Levels left empty are removed too, so no type or name without data is serialized. Deleting a
    // resource that does not exist also succeeds.
    if (!data && size == 0) {
        auto types = update->tree.find(typeKey);
        if (types != update->tree.end()) {
            auto names = types->second.find(nameKey);
            if (names != types->second.end()) {
                names->second.erase(language);
                if (names->second.empty())
                    types->second.erase(names);
            }
            if (types->second.empty())
                update->tree.erase(types);
        }
        return TRUE;
    }
    const auto* bytes = static_cast<const BYTE*>(data);
    // Replaces an entry with the same type, name and language. The bytes are copied, and a
    // non-null pointer with size 0 stores an empty resource.
    update->tree[typeKey][nameKey][language] = ResourceData(std::vector<BYTE>(bytes, bytes + size));
    return TRUE;
}

// The handle is used up whatever the outcome: the entry leaves the map first, so a failed commit
// cannot be retried with it. Rebuilding and writing happen outside the lock and do not hold up
// other updates.
BOOL EndUpdateResourceW(HANDLE handle, BOOL discard)
{
    std::unique_ptr<PendingUpdate> update;
    {
        std::lock_guard<std::mutex> guard(updatesMutex);
        auto it = Updates().find(static_cast<PendingUpdate*>(handle));
        if (it == Updates().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        update = std::move(it->second);
        Updates().erase(it);
    }
    if (discard)
        return TRUE;
    DWORD error = ERROR_SUCCESS;
    const std::vector<BYTE> file = Rebuild(*update, error);
    if (file.empty()) {
        SetLastError(error);
        return FALSE;
    }
    // Written beside the file and renamed over it, so a failure leaves the old file whole.
    const std::string temporary = update->hostPath + ".rsrc-update";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        if (!out) {
            std::remove(temporary.c_str());
            SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        }
    }
    // A failed rename is reported as ERROR_ACCESS_DENIED whatever its cause, and the temporary
    // file is removed.
    if (std::rename(temporary.c_str(), update->hostPath.c_str()) != 0) {
        std::remove(temporary.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
