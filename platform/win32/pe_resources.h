// Resources of modules: the PE reader (resource tree and exports of a Windows DLL or EXE file), the resource
// tree the programs' own module carries, and FindResourceExW / LoadResource / LoadStringW over both.
#pragma once

#include "platform/win32/windows_types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEW(11)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_MANIFEST MAKEINTRESOURCEW(24)

typedef BOOL (*ENUMRESLANGPROCW)(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR param);

extern "C" {

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL data);
BOOL EnumResourceLanguagesW(HMODULE module, LPCWSTR type, LPCWSTR name, ENUMRESLANGPROCW callback, LONG_PTR param);
// With bufferMax 0 the buffer receives a pointer to the read-only text (not terminated) and the result is its length.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

}  // extern "C"

namespace win32 {

// A resource type or name: an integer id or a name, compared without regard to case (kept upper-case).
struct ResourceKey {
    bool isName = false;
    WORD id = 0;
    std::wstring name;

    static ResourceKey FromParam(LPCWSTR param);
    static ResourceKey Id(WORD id) { ResourceKey k; k.id = id; return k; }
    static ResourceKey Name(std::wstring text);
    // Names sort before ids, as the PE directory stores them.
    bool operator<(const ResourceKey& other) const;
    bool operator==(const ResourceKey& other) const { return isName == other.isName && id == other.id && name == other.name; }
};

// A resource's bytes: either its own copy or a view of bytes that outlive it (the program's embedded image,
// which is read where it lies). A copy owns a copy of owned bytes and shares a view of lasting ones.
class ResourceData {
public:
    ResourceData() = default;
    explicit ResourceData(std::vector<BYTE> owned, DWORD codePage = 0)
        : owned_(std::move(owned)), bytes_(owned_), codePage_(codePage) {}
    static ResourceData Lasting(std::span<const BYTE> bytes, DWORD codePage);

    ResourceData(const ResourceData& other);
    ResourceData& operator=(const ResourceData& other);
    // Moving a vector keeps its buffer, so the view goes along with the bytes.
    ResourceData(ResourceData&& other) noexcept;
    ResourceData& operator=(ResourceData&& other) noexcept;

    std::span<const BYTE> Bytes() const { return bytes_; }
    DWORD CodePage() const { return codePage_; }

private:
    std::vector<BYTE> owned_;  // empty for a view of lasting bytes
    std::span<const BYTE> bytes_;
    DWORD codePage_ = 0;
};

using ResourceLanguages = std::map<WORD, ResourceData>;
using ResourceNames = std::map<ResourceKey, ResourceLanguages>;
using ResourceTree = std::map<ResourceKey, ResourceNames>;

// A Windows PE file held in memory: enough of its headers to find sections, resources and exports.
class PeImage {
public:
    PeImage() = default;
    // Its view of the file points into its own buffer; a copy would point into the original's.
    PeImage(const PeImage&) = delete;
    PeImage& operator=(const PeImage&) = delete;

    // Parses the file's bytes; false (with a Win32 error code) for a file that is not a valid PE image.
    // Each resource keeps a copy of its bytes, so that the tree may outlive the image.
    bool Parse(std::vector<BYTE> fileBytes, DWORD& error);
    // The same over bytes that outlive the image and every copy of its tree: resources view them in place.
    bool ParseLasting(std::span<const BYTE> fileBytes, DWORD& error);

    std::span<const BYTE> Bytes() const { return bytes_; }
    const ResourceTree& Resources() const { return resources_; }
    ResourceTree TakeResources() { return std::move(resources_); }
    // The file offset of an RVA, or -1 when no section holds it.
    int64_t OffsetOfRva(DWORD rva, DWORD length = 1) const;
    // The address in Bytes() of an exported name, or null.
    const BYTE* ExportAddress(const std::string& name) const;
    std::vector<std::string> ExportNames() const;

    struct Section {
        char name[9];
        DWORD virtualSize, virtualAddress, rawSize, rawOffset, characteristics;
    };
    const std::vector<Section>& Sections() const { return sections_; }
    DWORD PeHeaderOffset() const { return peOffset_; }
    DWORD OptionalHeaderOffset() const { return peOffset_ + 24; }
    DWORD SectionTableOffset() const { return sectionTable_; }
    bool Is64() const { return is64_; }
    DWORD FileAlignment() const { return fileAlignment_; }
    DWORD SectionAlignment() const { return sectionAlignment_; }
    DWORD SizeOfHeaders() const { return sizeOfHeaders_; }
    // Offset in the file of data directory entry i (address, size).
    DWORD DataDirectoryOffset(int index) const;
    DWORD ResourceRva() const { return resourceRva_; }
    DWORD ResourceSize() const { return resourceSize_; }

private:
    bool ParseHeaders(DWORD& error);
    bool ReadResourceDirectory(DWORD offset, int depth, ResourceKey* path, int guard);
    bool ReadKey(DWORD entryName, ResourceKey& key) const;
    template <typename T> bool Read(int64_t offset, T& value) const;

    std::vector<BYTE> owned_;  // the file's bytes unless they are lasting
    std::span<const BYTE> bytes_;
    bool lasting_ = false;
    std::vector<Section> sections_;
    ResourceTree resources_;
    std::map<std::string, DWORD> exports_;
    DWORD peOffset_ = 0, sectionTable_ = 0, fileAlignment_ = 0, sectionAlignment_ = 0, sizeOfHeaders_ = 0;
    DWORD dataDirectories_ = 0, dataDirectoryCount_ = 0;
    DWORD resourceRva_ = 0, resourceSize_ = 0, resourceOffset_ = 0;
    bool is64_ = false;
};

// The resource section bytes for a tree, to be placed at sectionRva.
std::vector<BYTE> SerializeResources(const ResourceTree& tree, DWORD sectionRva);

// Adds a resource to the program's own module (beside those of its resource block), e.g. a dialog template.
void AddProgramResource(const ResourceKey& type, const ResourceKey& name, WORD language, std::vector<BYTE> bytes);

// No resource module is larger: a file beyond this is refused before it is read (it would be held whole).
constexpr uint64_t kLargestModuleFile = uint64_t(128) << 20;

// The program's own resource tree: that of the resource-only DLL built from resources/, and added resources.
const ResourceTree& ProgramResources();

}  // namespace win32
