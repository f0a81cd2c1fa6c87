// The PE resource reader, the resource section writer and the resource calls over modules.
#include "platform/win32/pe_resources.h"
#include "platform/win32/program_resource_block.h"

#include "platform/win32/last_error.h"
#include "platform/win32/locale.h"
#include "platform/win32/module.h"
#include "platform/win32/string_tables.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <set>
#include <utility>

namespace win32 {

// Reads the resources and named exports of a PE file into memory, writes a resource tree back out
// as section bytes, and answers the Win32 resource calls from such trees. A tree is keyed by type,
// then name, then language, and its ordering of keys is what the writer relies on for the order of
// directory entries. The program's own tree is built under a lock at the first look and merged
// with resources added by hand. A find call walks a tree and yields a handle to one entry, which
// the load, size and string calls turn back into that entry's bytes.
ResourceKey ResourceKey::FromParam(LPCWSTR param)
{
    if (IS_INTRESOURCE(param))
        return Id(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(param)));
    // "#123" names the integer id 123.
    if (param[0] == L'#') {
        WORD value = 0;
        for (const wchar_t* p = param + 1; *p >= L'0' && *p <= L'9'; ++p)
            value = static_cast<WORD>(value * 10 + (*p - L'0'));
        return Id(value);
    }
    return Name(param);
}

// Upper-cases the text once here, so the plain comparison in operator< finds names without regard
// to case. Both keys parsed from a file and keys made from call parameters pass through this, so
// "Logo" asked for matches "LOGO" stored.
ResourceKey ResourceKey::Name(std::wstring text)
{
    ResourceKey key;
    key.isName = true;
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    key.name = std::move(text);
    return key;
}

// Sorts names ahead of integer ids, then each group ascending. A PE directory lists its named
// entries first and gives the two counts separately, so SerializeResources can write entries in
// map order only while this order holds.
bool ResourceKey::operator<(const ResourceKey& other) const
{
    if (isName != other.isName)
        return isName;
    return isName ? name < other.name : id < other.id;
}

// Makes a view without a copy. The caller must keep the bytes alive and in place for as long as
// this object or a copy of it is used.
ResourceData ResourceData::Lasting(std::span<const BYTE> bytes, DWORD codePage)
{
    ResourceData data;
    data.bytes_ = bytes;
    data.codePage_ = codePage;
    return data;
}

// A copy that owns its bytes must point its view at its own vector, not at the source's, or the
// view would dangle once the source goes. With an empty vector the view is either lasting or
// empty, and is taken over as it is.
ResourceData::ResourceData(const ResourceData& other)
    : owned_(other.owned_), bytes_(owned_.empty() ? other.bytes_ : std::span<const BYTE>(owned_)),
      codePage_(other.codePage_)
{
}

// Follows the copy constructor: the vector is copied first, since assigning it may move its
// buffer, and the view is taken afterwards.
ResourceData& ResourceData::operator=(const ResourceData& other)
{
    if (this != &other) {
        owned_ = other.owned_;
        bytes_ = owned_.empty() ? other.bytes_ : std::span<const BYTE>(owned_);
        codePage_ = other.codePage_;
    }
    return *this;
}

// Moving a vector hands over its buffer, so the moved view still points at the right bytes, owned
// or lasting. The source's view is emptied because it would otherwise refer to a buffer it no
// longer holds.
ResourceData::ResourceData(ResourceData&& other) noexcept
    : owned_(std::move(other.owned_)), bytes_(std::exchange(other.bytes_, {})), codePage_(other.codePage_)
{
}

ResourceData& ResourceData::operator=(ResourceData&& other) noexcept
{
    if (this != &other) {
        owned_ = std::move(other.owned_);
        bytes_ = std::exchange(other.bytes_, {});
        codePage_ = other.codePage_;
    }
    return *this;
}

// Reads a value at a file offset only if it lies wholly inside the bytes. A negative offset fails
// as well, so the -1 of OffsetOfRva can be passed straight in. The copy through memcpy avoids a
// misaligned access, since offsets in a file need not suit T.
template <typename T>
bool PeImage::Read(int64_t offset, T& value) const
{
    if (offset < 0 || static_cast<uint64_t>(offset) + sizeof(T) > bytes_.size())
        return false;
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return true;
}

// Turns an address in the loaded image into an offset in the file, or -1 unless all `length` bytes
// are backed by the file. With a section at address 0x2000, raw offset 0x600 and raw size 0x200,
// address 0x2010 gives 0x610.
int64_t PeImage::OffsetOfRva(DWORD rva, DWORD length) const
{
    for (const auto& s : sections_) {
        const DWORD extent = std::max(s.virtualSize, s.rawSize);
        if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) {
            const uint64_t inSection = rva - s.virtualAddress;
            // An address past the raw data but within the virtual size is memory the loader fills
            // with zeros; there are no file bytes to point at.
            if (inSection + length > s.rawSize)
                return -1;
            const uint64_t offset = s.rawOffset + inSection;
            if (offset + length > bytes_.size())
                return -1;
            return static_cast<int64_t>(offset);
        }
    }
    // The headers are mapped at the start of the image unchanged, so there address and file offset
    // are the same.
    if (rva < sizeOfHeaders_ && static_cast<uint64_t>(rva) + length <= bytes_.size())
        return rva;
    return -1;
}

// Each directory entry is 8 bytes, an address followed by a size. The index is not checked here;
// callers compare it with dataDirectoryCount_ first.
DWORD PeImage::DataDirectoryOffset(int index) const
{
    return dataDirectories_ + static_cast<DWORD>(index) * 8;
}

// Takes the file's bytes over. The view is set after the move so that it refers to this object's
// own buffer, and resources found are copied out of it.
bool PeImage::Parse(std::vector<BYTE> fileBytes, DWORD& error)
{
    owned_ = std::move(fileBytes);
    bytes_ = owned_;
    lasting_ = false;
    return ParseHeaders(error);
}

// Parses bytes that outlive the image, so resources become views into them instead of copies and
// stay valid after this object is gone.
bool PeImage::ParseLasting(std::span<const BYTE> fileBytes, DWORD& error)
{
    owned_.clear();
    bytes_ = fileBytes;
    lasting_ = true;
    return ParseHeaders(error);
}

bool PeImage::ParseHeaders(DWORD& error)
{
    // Set up front so that each early return reports a bad image; only a broken resource directory
    // gives another error, and success is set at the very end.
    error = ERROR_BAD_EXE_FORMAT;
    WORD mz = 0;
    if (!Read(0, mz) || mz != 0x5A4D || !Read(0x3C, peOffset_))
        return false;
    DWORD signature = 0;
    if (!Read(peOffset_, signature) || signature != 0x00004550)
        return false;
    WORD sectionCount = 0, optionalSize = 0, magic = 0;
    if (!Read(peOffset_ + 6, sectionCount) || !Read(peOffset_ + 20, optionalSize) ||
        !Read(OptionalHeaderOffset(), magic))
        return false;
    if (magic != 0x10B && magic != 0x20B)
        return false;
    // Both header forms keep the alignments and header size at the same offsets. The 64-bit form
    // then widens four stack and heap sizes from 4 to 8 bytes, which moves the directory count and
    // table 16 bytes on.
    is64_ = magic == 0x20B;
    const DWORD opt = OptionalHeaderOffset();
    if (!Read(opt + 32, sectionAlignment_) || !Read(opt + 36, fileAlignment_) || !Read(opt + 60, sizeOfHeaders_))
        return false;
    dataDirectories_ = opt + (is64_ ? 112 : 96);
    if (!Read(opt + (is64_ ? 108 : 92), dataDirectoryCount_))
        return false;
    // The section table starts after the optional header's stated size, which need not match the
    // size of the fields read above.
    sectionTable_ = opt + optionalSize;
    for (WORD i = 0; i < sectionCount; ++i) {
        const DWORD at = sectionTable_ + i * 40u;
        Section s{};
        // This one check covers the whole 40-byte entry, which is why the results of the reads
        // below are not tested.
        if (at + 40 > bytes_.size())
            return false;
        std::memcpy(s.name, bytes_.data() + at, 8);
        // A section name of a full 8 characters has no terminator in the file.
        s.name[8] = 0;
        Read(at + 8, s.virtualSize);
        Read(at + 12, s.virtualAddress);
        Read(at + 16, s.rawSize);
        Read(at + 20, s.rawOffset);
        Read(at + 36, s.characteristics);
        sections_.push_back(s);
    }
    if (dataDirectoryCount_ > 2) {
        Read(DataDirectoryOffset(2), resourceRva_);
        Read(DataDirectoryOffset(2) + 4, resourceSize_);
    }
    // The sections must be known before this point, since OffsetOfRva searches them. An image
    // without a resource directory still parses, with an empty tree.
    if (resourceRva_) {
        const int64_t offset = OffsetOfRva(resourceRva_, 16);
        if (offset < 0)
            return false;
        resourceOffset_ = static_cast<DWORD>(offset);
        ResourceKey path[3];
        if (!ReadResourceDirectory(0, 0, path, 0)) {
            error = ERROR_RESOURCE_DATA_NOT_FOUND;
            return false;
        }
    }
    DWORD exportRva = 0;
    if (dataDirectoryCount_ > 0 && Read(DataDirectoryOffset(0), exportRva) && exportRva) {
        const int64_t dir = OffsetOfRva(exportRva, 40);
        DWORD nameCount = 0, functions = 0, names = 0, ordinals = 0, functionCount = 0;
        if (dir >= 0 && Read(dir + 20, functionCount) && Read(dir + 24, nameCount) && Read(dir + 28, functions) &&
            Read(dir + 32, names) && Read(dir + 36, ordinals)) {
            // Names and ordinals are parallel arrays: name i belongs to the function at index
            // ordinals[i], not at index i. A bad entry ends the loop but not the parse, so the
            // names gathered before it stay. Ordinals are 16 bits wide, hence the cap.
            for (DWORD i = 0; i < nameCount && i < 65536; ++i) {
                DWORD nameRva = 0, functionRva = 0;
                WORD ordinal = 0;
                if (!Read(OffsetOfRva(names + i * 4, 4), nameRva) || !Read(OffsetOfRva(ordinals + i * 2, 2), ordinal) ||
                    ordinal >= functionCount || !Read(OffsetOfRva(functions + ordinal * 4u, 4), functionRva))
                    break;
                const int64_t nameAt = OffsetOfRva(nameRva);
                if (nameAt < 0)
                    break;
                const char* start = reinterpret_cast<const char*>(bytes_.data() + nameAt);
                // Bounds the search for the terminator by the end of the file, for a name that
                // runs up to it without a zero.
                const size_t maxLength = bytes_.size() - static_cast<size_t>(nameAt);
                exports_[std::string(start, strnlen(start, maxLength))] = functionRva;
            }
        }
    }
    error = ERROR_SUCCESS;
    return true;
}

// With the high bit clear the low 16 bits are an integer id; with it set the other bits are the
// offset, from the start of the resource directory, of a counted UTF-16 string. The length counts
// characters, so 4 takes 2 + 8 bytes.
bool PeImage::ReadKey(DWORD entryName, ResourceKey& key) const
{
    if (!(entryName & 0x80000000u)) {
        key = ResourceKey::Id(static_cast<WORD>(entryName));
        return true;
    }
    const int64_t at = resourceOffset_ + static_cast<int64_t>(entryName & 0x7FFFFFFFu);
    WORD length = 0;
    if (!Read(at, length) || static_cast<uint64_t>(at) + 2 + length * 2ull > bytes_.size())
        return false;
    std::wstring name;
    for (WORD i = 0; i < length; ++i) {
        WORD unit = 0;
        Read(at + 2 + i * 2, unit);
        name += static_cast<wchar_t>(unit);
    }
    key = ResourceKey::Name(name);
    return true;
}

// Walks the three levels, type at depth 0, name at 1 and language at 2, keeping the keys so far in
// `path`, which needs three slots. Any malformed entry fails the whole walk. A directory that
// points back to itself also ends in failure, because nothing may nest below depth 2.
bool PeImage::ReadResourceDirectory(DWORD offset, int depth, ResourceKey* path, int guard)
{
    if (guard > 8)
        return false;
    const int64_t at = resourceOffset_ + static_cast<int64_t>(offset);
    WORD named = 0, ids = 0;
    if (!Read(at + 12, named) || !Read(at + 14, ids))
        return false;
    for (int i = 0; i < named + ids; ++i) {
        DWORD entryName = 0, entryData = 0;
        if (!Read(at + 16 + i * 8, entryName) || !Read(at + 20 + i * 8, entryData))
            return false;
        if (!ReadKey(entryName, path[depth]))
            return false;
        if (entryData & 0x80000000u) {
            if (depth >= 2 || !ReadResourceDirectory(entryData & 0x7FFFFFFFu, depth + 1, path, guard + 1))
                return false;
            continue;
        }
        // Data directly under a type or a name has no complete key to be stored by.
        if (depth != 2)
            return false;
        DWORD dataRva = 0, size = 0, codePage = 0;
        const int64_t entry = resourceOffset_ + static_cast<int64_t>(entryData);
        if (!Read(entry, dataRva) || !Read(entry + 4, size) || !Read(entry + 8, codePage))
            return false;
        // Directory and entry offsets count from the resource directory, but the data itself is
        // given as an image address and has to go through the sections. An empty resource is
        // accepted even when its address leads nowhere.
        const int64_t dataAt = OffsetOfRva(dataRva, size ? size : 1);
        if (dataAt < 0 && size)
            return false;
        const auto bytes = size ? bytes_.subspan(static_cast<size_t>(dataAt), size) : std::span<const BYTE>();
        // Without lasting bytes the resource needs its own copy, since the file buffer goes with
        // this object. A repeated type, name and language replaces the earlier entry.
        resources_[path[0]][path[1]][path[2].id] = lasting_ ? ResourceData::Lasting(bytes, codePage)
                                                            : ResourceData(std::vector<BYTE>(bytes.begin(), bytes.end()), codePage);
    }
    return true;
}

// Points into the file's bytes as they lie in the file, not into a mapped image. Gives null for an
// unknown name or an address with no file bytes behind it.
const BYTE* PeImage::ExportAddress(const std::string& name) const
{
    auto it = exports_.find(name);
    if (it == exports_.end())
        return nullptr;
    const int64_t at = OffsetOfRva(it->second);
    return at < 0 ? nullptr : bytes_.data() + at;
}

std::vector<std::string> PeImage::ExportNames() const
{
    std::vector<std::string> names;
    for (const auto& [name, rva] : exports_)
        names.push_back(name);
    return names;
}

namespace {

// Writes the low byte first, as PE fields are stored whatever the host's byte order. `out` must
// already reach past the field.
void Put16(std::vector<BYTE>& out, size_t at, WORD value)
{
    out[at] = static_cast<BYTE>(value);
    out[at + 1] = static_cast<BYTE>(value >> 8);
}

void Put32(std::vector<BYTE>& out, size_t at, DWORD value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<BYTE>(value >> (8 * i));
}

// A directory is a 16-byte header followed by 8 bytes for each entry.
size_t DirectorySize(size_t entries) { return 16 + entries * 8; }

}  // namespace

// Sizes everything in a first pass, then fills the buffer in a second that walks the tree in the
// same order; a change to one pass must be made in the other. One resource of 5 bytes under
// integer ids takes three directories of 24 bytes, so its data entry is at 72, its blob at 88, and
// the total is 96.
std::vector<BYTE> SerializeResources(const ResourceTree& tree, DWORD sectionRva)
{
    // Layout: every directory (types, then names, then languages), then the data entries, then the
    // name strings, then the data blobs each aligned to 8 bytes.
    size_t directories = DirectorySize(tree.size());
    size_t leaves = 0;
    // A set, so that a name used in several places is stored once and its entries share the
    // offset.
    std::set<std::wstring> nameSet;
    for (const auto& [type, names] : tree) {
        if (type.isName)
            nameSet.insert(type.name);
        directories += DirectorySize(names.size());
        for (const auto& [name, langs] : names) {
            if (name.isName)
                nameSet.insert(name.name);
            directories += DirectorySize(langs.size());
            leaves += langs.size();
        }
    }
    const size_t dataEntries = directories;
    size_t strings = dataEntries + leaves * 16;
    std::map<std::wstring, size_t> nameOffsets;
    size_t cursor = strings;
    for (const auto& n : nameSet) {
        nameOffsets[n] = cursor;
        cursor += 2 + n.size() * 2;
    }
    // Rounds up to a multiple of 8: 90 becomes 96, while 88 stays.
    cursor = (cursor + 7) & ~size_t(7);
    size_t blobsSize = 0;
    for (const auto& [type, names] : tree)
        for (const auto& [name, langs] : names)
            for (const auto& [lang, data] : langs)
                blobsSize += (data.Bytes().size() + 7) & ~size_t(7);
    std::vector<BYTE> out(cursor + blobsSize, 0);
    for (const auto& [n, at] : nameOffsets) {
        Put16(out, at, static_cast<WORD>(n.size()));
        for (size_t i = 0; i < n.size(); ++i)
            Put16(out, at + 2 + i * 2, static_cast<WORD>(n[i]));
    }

    // Writes only the two entry counts; the other header fields keep the zeros the buffer was made
    // with.
    auto writeHeader = [&](size_t at, size_t named, size_t ids) {
        Put16(out, at + 12, static_cast<WORD>(named));
        Put16(out, at + 14, static_cast<WORD>(ids));
    };
    auto keyField = [&](const ResourceKey& key) -> DWORD {
        return key.isName ? (0x80000000u | static_cast<DWORD>(nameOffsets[key.name])) : key.id;
    };
    auto countNamed = [](const auto& map) {
        size_t n = 0;
        for (const auto& [key, value] : map)
            n += key.isName ? 1 : 0;
        return n;
    };

    // Space is handed out depth first: a type's name directory, then the language directories
    // under it, before the next type's. The root directory takes the first slot, so the others
    // begin right after it.
    size_t nextDirectory = DirectorySize(tree.size());
    size_t nextEntry = dataEntries;
    size_t nextBlob = cursor;
    writeHeader(0, countNamed(tree), tree.size() - countNamed(tree));
    size_t typeIndex = 0;
    for (const auto& [type, names] : tree) {
        const size_t nameDir = nextDirectory;
        nextDirectory += DirectorySize(names.size());
        Put32(out, 16 + typeIndex * 8, keyField(type));
        // The high bit marks an offset that leads to a further directory; the language entries
        // below leave it clear because they lead to data entries.
        Put32(out, 20 + typeIndex * 8, 0x80000000u | static_cast<DWORD>(nameDir));
        ++typeIndex;
        writeHeader(nameDir, countNamed(names), names.size() - countNamed(names));
        size_t nameIndex = 0;
        for (const auto& [name, langs] : names) {
            const size_t langDir = nextDirectory;
            nextDirectory += DirectorySize(langs.size());
            Put32(out, nameDir + 16 + nameIndex * 8, keyField(name));
            Put32(out, nameDir + 20 + nameIndex * 8, 0x80000000u | static_cast<DWORD>(langDir));
            ++nameIndex;
            writeHeader(langDir, 0, langs.size());
            size_t langIndex = 0;
            for (const auto& [lang, data] : langs) {
                const auto bytes = data.Bytes();
                Put32(out, langDir + 16 + langIndex * 8, lang);
                Put32(out, langDir + 20 + langIndex * 8, static_cast<DWORD>(nextEntry));
                ++langIndex;
                // The only address in the section that counts from the image base, so the result
                // is right only when placed at `sectionRva`. The other offsets count from the
                // section's start.
                Put32(out, nextEntry, sectionRva + static_cast<DWORD>(nextBlob));
                Put32(out, nextEntry + 4, static_cast<DWORD>(bytes.size()));
                Put32(out, nextEntry + 8, data.CodePage());
                nextEntry += 16;
                std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<ptrdiff_t>(nextBlob));
                nextBlob += (bytes.size() + 7) & ~size_t(7);
            }
        }
    }
    return out;
}

namespace {

// Guards the image, its flag and the tree in ProgramTree, which takes no lock itself and must be
// called with this one held.
std::mutex programMutex;

std::span<const unsigned char> programImage;
bool programImageRead = false;

// Read at the first look, not as the program starts: a run that looks up none pays nothing for it.
ResourceTree& ProgramTree()
{
    static ResourceTree tree;
    if (!programImageRead && !programImage.empty()) {
        // Set before parsing, so an image that fails to parse is not tried again at each lookup.
        programImageRead = true;
        // The image lives as long as the program, so its resources are read where they lie.
        PeImage module;
        DWORD error = 0;
        ResourceTree read = module.ParseLasting(programImage, error) ? module.TakeResources() : ResourceTree();
        // Entries already in the tree are laid over those of the image, so a resource added by
        // hand before the first look wins over the image's own with the same type, name and
        // language.
        for (auto& [type, names] : tree)
            for (auto& [name, languages] : names)
                for (auto& [language, data] : languages)
                    read[type][name].insert_or_assign(language, std::move(data));
        tree = std::move(read);
    }
    return tree;
}

}  // namespace

// Only notes the image; parsing waits for the next call that needs the tree. Clearing the flag
// makes a newly given image be read.
void SetProgramResourceImage(std::span<const unsigned char> image)
{
    std::lock_guard<std::mutex> guard(programMutex);
    programImage = image;
    programImageRead = false;
}

// Calling ProgramTree first brings the image in, so the added resource replaces one of the same
// key from there.
void AddProgramResource(const ResourceKey& type, const ResourceKey& name, WORD language, std::vector<BYTE> bytes)
{
    std::lock_guard<std::mutex> guard(programMutex);
    ProgramTree()[type][name][language] = ResourceData(std::move(bytes));
}

const ResourceTree& ProgramResources()
{
    std::lock_guard<std::mutex> guard(programMutex);
    return ProgramTree();
}

namespace {

// What an HRSRC points at: the resource's bytes, owned by its module's tree.
struct FoundResource {
    HMODULE module;
    const ResourceData* data;
};

std::mutex foundMutex;
std::map<const ResourceData*, std::unique_ptr<FoundResource>> foundResources;

// Gives the same handle each time the same resource is found, keyed by the address of its entry in
// the tree. Map nodes do not move as others are added, so that address can serve as the key.
HRSRC HandleFor(HMODULE module, const ResourceData* data)
{
    std::lock_guard<std::mutex> guard(foundMutex);
    auto& slot = foundResources[data];
    if (!slot)
        slot = std::make_unique<FoundResource>(FoundResource{module, data});
    return reinterpret_cast<HRSRC>(slot.get());
}

const ResourceData* DataOf(HRSRC resource)
{
    return resource ? reinterpret_cast<FoundResource*>(resource)->data : nullptr;
}

// Languages tried for a request: the language itself, its primary language with neutral sublanguage,
// and for a neutral request the user's UI language, English and then whatever the module has.
const ResourceData* PickLanguage(const ResourceLanguages& langs, WORD language)
{
    auto exact = langs.find(language);
    if (exact != langs.end())
        return &exact->second;
    auto neutralSub = langs.find(MAKELANGID(PRIMARYLANGID(language), 0));
    if (neutralSub != langs.end())
        return &neutralSub->second;
    if (PRIMARYLANGID(language) == 0) {
        for (WORD fallback : {GetUserDefaultUILanguage(), static_cast<WORD>(1033)}) {
            auto it = langs.find(fallback);
            if (it != langs.end())
                return &it->second;
        }
        if (!langs.empty())
            return &langs.begin()->second;
    }
    return nullptr;
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" {

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language)
{
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HMODULE resolved = module;
    const ResourceTree* tree = ModuleResourceTree(module, resolved);
    if (!tree)
        return nullptr;  // the module lookup set the error
    // A module with no resources at all is told apart from one that merely lacks the type.
    if (tree->empty()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    auto types = tree->find(ResourceKey::FromParam(type));
    if (types == tree->end()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    auto names = types->second.find(ResourceKey::FromParam(name));
    if (names == types->second.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const ResourceData* data = PickLanguage(names->second, language);
    if (!data) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return nullptr;
    }
    return HandleFor(resolved, data);
}

// Takes name before type, the reverse of FindResourceExW. Language 0 opens the whole chain of
// fallbacks in PickLanguage.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    return FindResourceExW(module, type, name, 0);
}

// The handle is the address of the bytes themselves, which is why LockResource can return it
// unchanged.
HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    const ResourceData* data = DataOf(resource);
    if (!data) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // An empty resource still gets a distinct, non-null handle.
    const auto bytes = data->Bytes();
    // For an empty resource the address of its entry stands in. It only serves as a non-null
    // value; SizeofResource gives 0, so there is nothing to read through it.
    return const_cast<BYTE*>(bytes.empty() ? reinterpret_cast<const BYTE*>(data) : bytes.data());
}

LPVOID LockResource(HGLOBAL data)
{
    return data;
}

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    const ResourceData* data = DataOf(resource);
    if (!data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(data->Bytes().size());
}

// Nothing is released, since the bytes belong to the module's tree. FALSE is what Win32 documents
// as success for this call.
BOOL FreeResource(HGLOBAL)
{
    return FALSE;
}

BOOL EnumResourceLanguagesW(HMODULE module, LPCWSTR type, LPCWSTR name, ENUMRESLANGPROCW callback, LONG_PTR param)
{
    HMODULE resolved = module;
    const ResourceTree* tree = ModuleResourceTree(module, resolved);
    if (!tree)
        return FALSE;
    auto types = tree->find(ResourceKey::FromParam(type));
    if (types == tree->end()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    auto names = types->second.find(ResourceKey::FromParam(name));
    if (names == types->second.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return FALSE;
    }
    // The languages are copied out before any callback runs, so the loop does not depend on the
    // map staying unchanged while the caller's code makes calls of its own.
    std::vector<WORD> languages;
    for (const auto& [lang, data] : names->second)
        languages.push_back(lang);
    for (WORD lang : languages) {
        // The callback gets the module, type and name as the caller passed them, not the resolved
        // module or the upper-cased key.
        if (!callback(module, type, name, lang, param)) {
            SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
            return FALSE;
        }
    }
    return TRUE;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax)
{
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Strings are stored in blocks of 16, with block ids starting at 1: string 100 is entry 4 of
    // block 7.
    HRSRC found = FindResourceExW(instance, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), 0);
    if (!found)
        return 0;
    const ResourceData* data = DataOf(found);
    std::wstring text;
    if (!ReadStringFromBlock(data->Bytes(), id % 16, text)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // An empty slot in a block counts as a missing string, but a buffer with room is still left
    // terminated.
    if (text.empty()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        if (bufferMax > 0)
            buffer[0] = 0;
        return 0;
    }
    // With a size of 0, `buffer` is really the address of a pointer to be filled in.
    if (bufferMax == 0) {
        // The caller gets a pointer to a text that lives as long as the process.
        static std::mutex pinnedMutex;
        static std::set<std::wstring> pinned;
        std::lock_guard<std::mutex> guard(pinnedMutex);
        // The set keeps one copy of each text and its nodes never move, so repeated calls get the
        // same pointer and later insertions leave it valid.
        const std::wstring& kept = *pinned.insert(text).first;
        *reinterpret_cast<const wchar_t**>(buffer) = kept.c_str();
        return static_cast<int>(kept.size());
    }
    // Keeps one place for the terminator and cuts the text if needed: "Printer" into a buffer of 5
    // gives "Prin" and returns 4.
    const size_t copy = std::min(text.size(), static_cast<size_t>(bufferMax - 1));
    std::wmemcpy(buffer, text.data(), copy);
    buffer[copy] = 0;
    return static_cast<int>(copy);
}

}  // extern "C"
