// The module table of the process: the program, built-in system libraries, dlopen'ed shared objects and
// PE files held in memory (as images for their exports, or as data for their resources).
#include "platform/win32/module.h"

#include "platform/win32/builtin_modules.h"
#include "platform/win32/elf_version_section.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/regular_file.h"
#include "platform/win32/virtual_memory.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwctype>
#include <dlfcn.h>
#include <fstream>
#include <link.h>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/sha.h>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

namespace win32 {
namespace {

// Answers the Win32 module calls from three sources: built-in libraries, the table of what
// LoadLibraryExW opened, and the loader's list of ELF objects in the process. A handle is an
// address that tells them apart: a page of a reserved region, the address of a PE file's bytes, or
// an ELF object's lowest page. Lookups by handle try built-ins, then the table, then the ELF list.
// LoadLibraryExW adds an entry or a reference, and FreeLibrary drops the entry with its last
// reference. tableMutex guards the table, the reference counts and the declared exports;
// VirtualQuery describes the same handles as memory.
constexpr size_t kPage = 4096;
// Page 0 of the region is left unassigned, so at most 63 built-in modules can have handles.
constexpr size_t kBuiltinSlots = 64;

// Elf was opened with dlopen, PeImage answers export lookups, and PeData serves resources alone.
// One PE file can be in the table twice, once as an image and once as data.
enum class Kind { Elf, PeImage, PeData };

// An entry is keyed by its handle. `dl` is set for Elf; the PE kinds have `pe`, or `anchor` when
// there is no image.
struct LoadedModule {
    Kind kind;
    // The resolved path, which LoadLibraryExW compares to recognise a file opened before.
    std::string hostPath;
    std::wstring windowsPath;
    // The load that creates the entry holds the first reference.
    int references = 1;
    void* dl = nullptr;
    // The handle is the address of the bytes in here, so they must stay put for the entry's life;
    // moving the LoadedModule moves just the pointer.
    std::unique_ptr<PeImage> pe;
    std::unique_ptr<char> anchor;  // gives a data module without a PE image its own handle
};

// Recursive because dlopen and dlclose run an object's constructors and destructors while it is
// held; one that calls DeclareExport would otherwise block its own thread.
std::recursive_mutex tableMutex;
// A std::map keeps its nodes in place, so pointers from FindLoaded survive other inserts and
// erases.
std::map<uintptr_t, LoadedModule>& Loaded()
{
    static std::map<uintptr_t, LoadedModule> loaded;
    return loaded;
}
// Keyed by module base, then by name. GetProcAddress asks here before it reads an ELF object's own
// symbols.
std::map<uintptr_t, std::map<std::string, void*>>& DeclaredExports()
{
    static std::map<uintptr_t, std::map<std::string, void*>> exports;
    return exports;
}

// Pages that nothing can map over: their addresses are the built-in modules' handles.
uintptr_t BuiltinRegion()
{
    static const uintptr_t region = [] {
        void* p = mmap(nullptr, kPage * kBuiltinSlots, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // A failed mapping is remembered as 0 for the rest of the run, and BuiltinOf then
        // recognises no handle.
        return p == MAP_FAILED ? uintptr_t(0) : reinterpret_cast<uintptr_t>(p);
    }();
    return region;
}

// `module` must be an element of BuiltinModules() itself, not a copy, since its index comes from
// its address. With the region at 0x10000000, index 2 gets 0x10003000.
HMODULE BuiltinHandle(const BuiltinModule& module)
{
    const size_t index = static_cast<size_t>(&module - BuiltinModules().data());
    return reinterpret_cast<HMODULE>(BuiltinRegion() + (index + 1) * kPage);
}

// The reverse of BuiltinHandle: 0x10003000 gives 3 - 1 = 2. The region's first page, an address
// inside a page and pages beyond the last module give null.
const BuiltinModule* BuiltinOf(uintptr_t handle)
{
    const uintptr_t region = BuiltinRegion();
    if (!region || handle <= region || handle >= region + kPage * kBuiltinSlots || handle % kPage)
        return nullptr;
    const size_t index = (handle - region) / kPage - 1;
    return index < BuiltinModules().size() ? &BuiltinModules()[index] : nullptr;
}

struct ElfObject {
    // The lowest mapped page, which is also the object's HMODULE.
    uintptr_t base;
    std::string path;
};

// The lowest page an object maps, and its path (the program's own from /proc); false for an object without
// either, such as the kernel's vDSO.
bool DescribeElf(const dl_phdr_info* info, bool first, uintptr_t wantedBase, ElfObject& object)
{
    uintptr_t low = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD)
            low = std::min<uintptr_t>(low, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    if (low == UINTPTR_MAX)
        return false;
    // A segment's address need not be page-aligned, but its mapping is: 0x555500000040 becomes
    // 0x555500000000.
    low &= ~(kPage - 1);
    // 0 accepts any object. Testing this before the name spares the /proc lookup for objects that
    // are not wanted.
    if (wantedBase && low != wantedBase)
        return false;
    std::string name = info->dlpi_name ? info->dlpi_name : "";
    // The loader lists the program first and with an empty name. A later nameless object gets no
    // path and is dropped below.
    if (first && name.empty()) {
        char exe[PATH_MAX];
        // readlink writes no terminator; its result is the length.
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        name = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    }
    if (name.empty() || name.find("linux-vdso") != std::string::npos)
        return false;
    object = {low, std::move(name)};
    return true;
}

// Keeps the loader's order, program first, which ProgramBase depends on. The callback returns 0 to
// keep the walk going.
std::vector<ElfObject> ElfObjects()
{
    std::vector<ElfObject> objects;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* list = static_cast<std::vector<ElfObject>*>(data);
            if (ElfObject object; DescribeElf(info, list->empty(), 0, object))
                list->push_back(std::move(object));
            return 0;
        },
        &objects);
    return objects;
}

// What an object's own dynamic symbol table says of a name: it defines it (at `address`), it does not, or the table
// cannot tell as the loader would (no GNU hash table, a versioned or indirect definition): then the loader is asked.
enum class ElfDefinition { Absent, Defined, AskLoader };

// A dynamic-section address: the loader relocates the entries in place where the section is writable; a read-only
// one keeps the offset.
uintptr_t DynamicAddress(const dl_phdr_info* info, uintptr_t value)
{
    // With the object at 0x7f0000000000, the offset 0x2f8 becomes 0x7f00000002f8, while a value
    // already at or above the base is left alone.
    return value < info->dlpi_addr ? value + info->dlpi_addr : value;
}

// The name looked up in the object's GNU hash table, as the loader's own lookup of one object walks it; the loader
// itself is not called, so a lookup never waits for another thread's load of a library.
ElfDefinition LookUpDefinition(const dl_phdr_info* info, const char* name, uintptr_t& address)
{
    const ElfW(Dyn)* dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    if (!dynamic)
        return ElfDefinition::AskLoader;
    uintptr_t hashTable = 0, symbols = 0, strings = 0, versions = 0;
    // The section carries no count; DT_NULL ends it.
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
        case DT_GNU_HASH: hashTable = DynamicAddress(info, entry->d_un.d_ptr); break;
        case DT_SYMTAB: symbols = DynamicAddress(info, entry->d_un.d_ptr); break;
        case DT_STRTAB: strings = DynamicAddress(info, entry->d_un.d_ptr); break;
        case DT_VERSYM: versions = DynamicAddress(info, entry->d_un.d_ptr); break;
        default: break;
        }
    }
    // A missing version table is no obstacle: it just means that no symbol is versioned.
    if (!hashTable || !symbols || !strings)
        return ElfDefinition::AskLoader;
    // Four header words, then the Bloom filter, the buckets and the hash chain, one after the
    // other; the pointers below follow that order.
    const auto* table = reinterpret_cast<const uint32_t*>(hashTable);
    const uint32_t bucketCount = table[0];
    const uint32_t firstHashed = table[1];
    const uint32_t bloomWords = table[2];
    const uint32_t bloomShift = table[3];
    if (bucketCount == 0 || bloomWords == 0)
        return ElfDefinition::AskLoader;
    // Meant to wrap at 32 bits, as the table was built that way. The name "a" gives 5381 * 33 + 97
    // = 177670.
    uint32_t hash = 5381;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c)
        hash = hash * 33 + *c;
    constexpr uint32_t kWordBits = sizeof(ElfW(Addr)) * 8;
    const auto* bloom = reinterpret_cast<const ElfW(Addr)*>(table + 4);
    // With 64-bit words, hash 177670 picks word 2776 % bloomWords, and its first bit is 177670 %
    // 64 = 6.
    const ElfW(Addr) word = bloom[(hash / kWordBits) % bloomWords];
    const ElfW(Addr) mask = (ElfW(Addr)(1) << (hash % kWordBits)) | (ElfW(Addr)(1) << ((hash >> bloomShift) % kWordBits));
    // One clear bit proves the name is not in the table, which settles most misses without
    // touching the symbols. Two set bits prove nothing, so the chain is still walked.
    if ((word & mask) != mask)
        return ElfDefinition::Absent;
    const auto* buckets = reinterpret_cast<const uint32_t*>(bloom + bloomWords);
    const uint32_t* chain = buckets + bucketCount;
    uint32_t index = buckets[hash % bucketCount];
    // An empty bucket holds 0; going on would also index the chain below its start.
    if (index < firstHashed)
        return ElfDefinition::Absent;
    const auto* symbol = reinterpret_cast<const ElfW(Sym)*>(symbols);
    const char* names = reinterpret_cast<const char*>(strings);
    const auto* versionIndex = reinterpret_cast<const ElfW(Half)*>(versions);
    for (;; ++index) {
        // The chain has entries for hashed symbols alone, so it starts at firstHashed while the
        // symbol table starts at 0.
        const uint32_t chained = chain[index - firstHashed];
        const ElfW(Sym)& candidate = symbol[index];
        // The low bit of a chain entry marks the end of the bucket and is left out of the
        // comparison: for hash 0x2B606, the entries 0x2B606 and 0x2B607 both match. The name still
        // has to be compared, as different names can share a hash. Undefined and zero-valued
        // symbols are references rather than definitions.
        if ((chained | 1) == (hash | 1) && std::strcmp(names + candidate.st_name, name) == 0 &&
            candidate.st_shndx != SHN_UNDEF && candidate.st_value != 0) {
            // An indirect function's value is its resolver, and a thread-local's is an offset;
            // neither is an address to hand out, so such types go to the loader.
            const unsigned type = ELF64_ST_TYPE(candidate.st_info);
            // An absolute value is not relative to the object's base: the loader says where it is.
            const bool plain = (type == STT_FUNC || type == STT_OBJECT || type == STT_NOTYPE) &&
                               candidate.st_shndx != SHN_ABS;
            // Index 1 is the object's unversioned global definition; any other asks the loader's version rules.
            if (!plain || (versionIndex && (versionIndex[index] & 0x7fff) != 1))
                return ElfDefinition::AskLoader;
            address = info->dlpi_addr + candidate.st_value;
            return ElfDefinition::Defined;
        }
        // The last entry of the bucket has been passed without a match.
        if (chained & 1)
            return ElfDefinition::Absent;
    }
}

// The definition of the name in the loaded object whose lowest page is `base` (see LookUpDefinition).
ElfDefinition ElfDefinitionOf(uintptr_t base, const char* name, uintptr_t& address)
{
    // Carries the query and the answer through the C callback. `found` starts as AskLoader, so an
    // object that is not in the list is not mistaken for a missing name.
    struct Search {
        uintptr_t base;
        const char* name;
        uintptr_t address = 0;
        bool first = true;
        ElfDefinition found = ElfDefinition::AskLoader;
    } search{base, name};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* search = static_cast<Search*>(data);
            const bool first = search->first;
            // Cleared for each object visited, including rejected ones, so that only the program
            // can take the path from /proc.
            search->first = false;
            ElfObject object;
            if (!DescribeElf(info, first, search->base, object))
                return 0;
            search->found = LookUpDefinition(info, search->name, search->address);
            // A non-zero return ends the walk.
            return 1;
        },
        &search);
    address = search.address;
    return search.found;
}

// The lowest page of the loaded object one of whose segments holds the address, as dladdr names it; 0 for none. The
// walk takes only the loader's short list lock, not the one another thread's load of a library holds throughout.
uintptr_t LoadedObjectContaining(uintptr_t address)
{
    struct Search {
        uintptr_t address;
        uintptr_t base = 0;
    } search{address};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* search = static_cast<Search*>(data);
            uintptr_t low = UINTPTR_MAX;
            bool holds = false;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD)
                    continue;
                const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                low = std::min(low, start);
                // Subtracting rather than adding the size to `start` avoids overflow at the top of
                // the address space. The loop goes on after a hit, because a later segment could
                // still lower `low`.
                holds = holds || (search->address >= start && search->address - start < segment.p_memsz);
            }
            if (!holds)
                return 0;
            search->base = low & ~(kPage - 1);
            return 1;
        },
        &search);
    return search.base;
}

// The loaded object whose lowest page is `base`; the walk stops there, and names no other object.
bool FindElfAt(uintptr_t base, ElfObject& found)
{
    // `base` must not be 0: DescribeElf takes that as any object and the walk would stop at the
    // first one it can describe.
    struct Search {
        uintptr_t base;
        ElfObject* found;
        bool first = true;
    } search{base, &found};
    const int hit = dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* search = static_cast<Search*>(data);
            const bool first = search->first;
            search->first = false;
            return DescribeElf(info, first, search->base, *search->found) ? 1 : 0;
        },
        &search);
    // dl_iterate_phdr returns what the last callback returned, so 1 means that a match stopped it.
    return hit == 1;
}

// The handle that a null HMODULE stands for in the calls below. Worked out once; 0 if no object
// could be described.
uintptr_t ProgramBase()
{
    static const uintptr_t base = [] {
        auto objects = ElfObjects();
        return objects.empty() ? uintptr_t(0) : objects.front().base;
    }();
    return base;
}

std::wstring Lower(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

std::wstring BaseName(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring WithDllExtension(const std::wstring& name)
{
    const std::wstring base = BaseName(name);
    if (base.find(L'.') != std::wstring::npos)
        return name;
    return name + L".dll";
}

// A colon counts too, so C:foo.dll is taken as a path and not searched for.
bool HasDirectory(const std::wstring& name)
{
    return name.find_first_of(L"\\/:") != std::wstring::npos;
}

// Existence is enough here, so a directory passes too; LoadLibraryExW rejects anything but a
// regular file later.
bool FileExists(const std::string& host)
{
    return !host.empty() && access(host.c_str(), F_OK) == 0;
}

// The mapping just looked for the file: one it found missing is not looked for again.
bool FileExists(const HostMapping& mapping)
{
    return !mapping.absent && FileExists(mapping.host);
}

// Falls back to the path as given when it cannot be resolved, so the result may still be relative
// or contain links.
std::string RealPath(const std::string& host)
{
    char resolved[PATH_MAX];
    return realpath(host.c_str(), resolved) ? std::string(resolved) : host;
}

// The file a library name stands for: a path as given, or a bare name searched in the program's folder,
// the current folder and the machine's system folders, before a built-in stands in; a known system library's
// (`systemOnly`) in the system folder alone, as Windows looks for it. Each folder is named in Windows terms once
// and each distinct candidate mapped once.
std::string ResolveLibrary(const std::wstring& name, bool systemOnly)
{
    const std::wstring withExtension = WithDllExtension(name);
    // foo is tried as foo and then as foo.dll; foo.dll is tried once.
    std::vector<std::wstring> candidates = {name};
    if (withExtension != name)
        candidates.push_back(withExtension);
    if (HasDirectory(name)) {
        for (const auto& candidate : candidates) {
            const HostMapping mapping = MapToHost(candidate);
            if (FileExists(mapping))
                return RealPath(mapping.host);
        }
        // A name with a directory means that one place; the folders below are not tried for it.
        return {};
    }
    std::vector<std::wstring> folders;
    char exe[PATH_MAX];
    const ssize_t n = systemOnly ? 0 : readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        const std::string path(exe, static_cast<size_t>(n));
        // A program directly under / leaves an empty folder name, which is skipped.
        if (const std::string folder = path.substr(0, path.find_last_of('/')); !folder.empty())
            folders.push_back(FromHostPath(folder));
    }
    if (!systemOnly)
        folders.push_back(FromHostPath("."));
    folders.push_back(L"C:\\Windows\\System32");
    if (!systemOnly)
        folders.push_back(L"C:\\Windows");
    // The folder outranks the spelling: both spellings are tried in one folder before the next
    // folder is looked at.
    for (const auto& folder : folders) {
        for (const auto& candidate : candidates) {
            const HostMapping mapping = MapToHost(folder + L"\\" + candidate);
            if (FileExists(mapping))
                return RealPath(mapping.host);
        }
    }
    // Empty tells LoadLibraryExW that there is no file, and it then turns to the built-in of that
    // name.
    return {};
}

// The folder the program was started from. Host code loads from there only: what lies anywhere else came with a
// distribution, a package or the machine, where a Windows program would find nothing it could run.
const std::string& ProgramFolder()
{
    static const std::string folder = [] {
        char exe[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        const std::string path = n > 0 ? RealPath(std::string(exe, static_cast<size_t>(n))) : std::string();
        const size_t slash = path.find_last_of('/');
        // Empty when the link cannot be read or the program lies directly under /; InProgramFolder
        // then accepts nothing.
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }();
    return folder;
}

// `host` is a resolved path: a link elsewhere to the program's own module is that module.
bool InProgramFolder(const std::string& host)
{
    // The folder itself counts, not those below it: for /opt/app, /opt/app/x.so passes and
    // /opt/app/lib/x.so does not.
    const size_t slash = host.find_last_of('/');
    return !ProgramFolder().empty() && slash != std::string::npos && host.compare(0, slash, ProgramFolder()) == 0 &&
           slash == ProgramFolder().size();
}

// The raw 32 bytes of the hash, not hex text; they serve as a set key.
std::string Digest(const std::vector<BYTE>& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, bytes.data(), bytes.size());
    SHA256_Final(digest, &context);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Holds contents rather than paths: a declared object is still recognised after it is copied
// elsewhere, but not after its bytes change.
std::set<std::string>& DeclaredOwnObjects()
{
    static std::set<std::string> digests;
    return digests;
}

// The file is hashed only when it lies outside the program's folder and something has been
// declared.
bool IsProgramsOwnObject(const std::string& host, const std::vector<BYTE>& bytes)
{
    return InProgramFolder(host) || (!DeclaredOwnObjects().empty() && DeclaredOwnObjects().count(Digest(bytes)));
}

// For the PE kinds; an ELF entry is keyed by its lowest page instead. Data modules carry a set low
// bit, so bytes at 0x7f1000 give the handle 0x7f1001. Since it reads `pe` and `anchor`, it must be
// called before the module is moved into the table.
HMODULE HandleOf(const LoadedModule& module)
{
    const auto base = reinterpret_cast<uintptr_t>(module.pe ? static_cast<const void*>(module.pe->Bytes().data())
                                                             : static_cast<const void*>(module.anchor.get()));
    return reinterpret_cast<HMODULE>(module.kind == Kind::PeData ? base | 1 : base);
}

// Call it with tableMutex held; the pointer is good until FreeLibrary erases the entry.
LoadedModule* FindLoaded(uintptr_t handle)
{
    auto it = Loaded().find(handle);
    return it == Loaded().end() ? nullptr : &it->second;
}

std::wstring ModulePath(uintptr_t handle, bool& found)
{
    found = true;
    // A built-in reports a System32 path although no file need exist there.
    if (const BuiltinModule* builtin = BuiltinOf(handle))
        return std::wstring(L"C:\\Windows\\System32\\") + builtin->fileName;
    if (LoadedModule* loaded = FindLoaded(handle))
        return loaded->windowsPath;
    // Covers the program and the libraries the loader brought in without LoadLibraryExW.
    if (ElfObject object; FindElfAt(handle, object))
        return FromHostPath(object.path);
    found = false;
    return {};
}

// Looks without loading and adds no reference. A bare name that belongs to a built-in gets the
// built-in at once, even if a file of that name is loaded.
HMODULE FindByName(const std::wstring& name)
{
    if (const BuiltinModule* builtin = FindBuiltinModule(name); builtin && !HasDirectory(name))
        return BuiltinHandle(*builtin);
    const std::wstring wanted = Lower(WithDllExtension(name));
    const bool byPath = HasDirectory(name);
    for (const auto& [handle, module] : Loaded()) {
        const std::wstring candidate = Lower(byPath ? module.windowsPath : BaseName(module.windowsPath));
        // Both spellings are accepted, so foo finds a module called foo.dll as well as one called
        // just foo.
        if (candidate == wanted || candidate == Lower(name))
            return reinterpret_cast<HMODULE>(handle);
    }
    for (const auto& object : ElfObjects()) {
        const std::wstring path = FromHostPath(object.path);
        const std::wstring candidate = Lower(byPath ? path : BaseName(path));
        if (candidate == wanted || candidate == Lower(name))
            return reinterpret_cast<HMODULE>(object.base);
    }
    // Reached with a built-in only when the name has a directory: a module really loaded from that
    // path comes first.
    if (const BuiltinModule* builtin = FindBuiltinModule(name))
        return BuiltinHandle(*builtin);
    return nullptr;
}

uintptr_t ModuleOfAddress(uintptr_t address)
{
    const uintptr_t region = BuiltinRegion();
    if (region && address >= region && address < region + kPage * kBuiltinSlots) {
        const uintptr_t page = address & ~(kPage - 1);
        // The page address is itself the handle; pages with no module behind them belong to
        // nothing.
        return BuiltinOf(page) ? page : 0;
    }
    for (const auto& [handle, module] : Loaded()) {
        // ELF entries have no byte range of their own here; the loader's list below finds them.
        if (!module.pe)
            continue;
        const auto start = reinterpret_cast<uintptr_t>(module.pe->Bytes().data());
        if (address >= start && address < start + module.pe->Bytes().size())
            return handle;
    }
    return LoadedObjectContaining(address);
}

}  // namespace

// The tree is not copied: one from a loaded PE file lives until FreeLibrary drops that module.
// `resolved` receives the real handle in place of null, even when the call fails.
const ResourceTree* ModuleResourceTree(HMODULE module, HMODULE& resolved)
{
    // Separates a known module without resources, which gets this empty tree, from an unknown
    // handle, which gets null and an error.
    static const ResourceTree empty;
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    auto handle = reinterpret_cast<uintptr_t>(module);
    if (!handle)
        handle = ProgramBase();
    resolved = reinterpret_cast<HMODULE>(handle);
    if (handle == ProgramBase())
        return &ProgramResources();
    if (const BuiltinModule* builtin = BuiltinOf(handle))
        return builtin->resources ? builtin->resources() : &empty;
    if (LoadedModule* loaded = FindLoaded(handle))
        return loaded->pe ? &loaded->pe->Resources() : &empty;
    if (ElfObject object; FindElfAt(handle, object))
        return &empty;
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
}

void DeclareExport(const char* name, void* function)
{
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    Dl_info info{};
    // The function's address decides the owner, so no entry in Loaded() is needed and a
    // constructor can declare exports while its dlopen is still running. An address that dladdr
    // cannot place is booked to the program.
    const uintptr_t base = dladdr(function, &info) && info.dli_fbase ? reinterpret_cast<uintptr_t>(info.dli_fbase)
                                                                      : ProgramBase();
    // Declaring a name again for the same module replaces the earlier address.
    DeclaredExports()[base][name] = function;
}

// Has to come before the LoadLibraryExW it is meant for. A file that cannot be read or is too
// large is passed over without an error.
void DeclareOwnSharedObject(const std::string& hostPath)
{
    std::vector<BYTE> bytes;
    bool tooLarge = false;
    if (!ReadRegularFile(RealPath(hostPath), bytes, kLargestModuleFile, &tooLarge))
        return;
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    DeclaredOwnObjects().insert(Digest(bytes));
}

// Counts entries, not references, and leaves out built-ins and objects the loader brought in by
// itself.
size_t LoadedModuleCount()
{
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    return Loaded().size();
}

namespace {

// The name a delay-load import records: the module's file name as it is spelled, in narrow text.
std::string DelayLoadImportName(const wchar_t* fileName)
{
    std::string name;
    for (const wchar_t* p = fileName; *p; ++p)
        name += static_cast<char>(*p);
    return name;
}

std::map<std::wstring, size_t>& DelayLoadUnloads()
{
    static std::map<std::wstring, size_t> unloads;
    return unloads;
}

}  // namespace

size_t DelayLoadUnloadCount(const std::wstring& fileName)
{
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    auto it = DelayLoadUnloads().find(Lower(fileName));
    return it == DelayLoadUnloads().end() ? 0 : it->second;
}

}  // namespace win32

using namespace win32;

extern "C" {

// Unmaps nothing: a built-in's handle stays valid, and success is merely counted.
BOOL __FUnloadDelayLoadedDLL2(LPCSTR dllName)
{
    if (!dllName)
        return FALSE;
    const std::string name = dllName;
    for (const auto& module : BuiltinModules()) {
        // The comparison is exact, case included, and modules not marked as delay-loaded do not
        // match.
        if (!module.delayLoaded || name != DelayLoadImportName(module.fileName))
            continue;
        // The settings list names without extension: abc.dll is looked up as abc.
        std::string settingsName = name.substr(0, name.find('.'));
        if (MachineSettings::Current().unloadRefused.count(settingsName))
            return FALSE;
        std::lock_guard<std::recursive_mutex> guard(tableMutex);
        ++DelayLoadUnloads()[module.fileName];
        return TRUE;
    }
    return FALSE;
}

// The constant pseudo-handle -1; EnumProcessModules accepts no other process.
HANDLE GetCurrentProcess()
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    // Needs no lock, as the program's base is worked out once and then stays fixed.
    if (!moduleName)
        return reinterpret_cast<HMODULE>(ProgramBase());
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    HMODULE found = FindByName(moduleName);
    if (!found)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return found;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module)
{
    if (!module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    uintptr_t handle = 0;
    // With this flag the name parameter is an address inside a module, not text, and must not be
    // read as a string.
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
        handle = ModuleOfAddress(reinterpret_cast<uintptr_t>(moduleName));
    else
        handle = reinterpret_cast<uintptr_t>(moduleName ? FindByName(moduleName)
                                                        : reinterpret_cast<HMODULE>(ProgramBase()));
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // Only entries of Loaded() have a count; for built-ins and for objects the loader brought in
    // there is nothing to raise.
    if (!(flags & (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_PIN)))
        if (LoadedModule* loaded = FindLoaded(handle))
            ++loaded->references;
    *module = reinterpret_cast<HMODULE>(handle);
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    auto handle = reinterpret_cast<uintptr_t>(module);
    if (!handle)
        handle = ProgramBase();
    bool found = false;
    const std::wstring path = ModulePath(handle, found);
    if (!found) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (size == 0 || !fileName) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Cuts the path and still terminates it: C:\a.dll in a buffer of 5 gives C:\a and returns 5. A
    // result equal to `size` therefore means truncated, since a path that fits returns less, here
    // 8 for a buffer of 9.
    if (path.size() + 1 > size) {
        std::wmemcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::wmemcpy(fileName, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

// Resolves the name to a host file, reuses an open entry for it, and otherwise opens it by
// content: an ELF file through dlopen, anything else parsed as PE. Each success on a table entry
// is worth one reference, to be given back by FreeLibrary.
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags)
{
    if (!fileName || !*fileName || reserved) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::wstring name = fileName;
    const bool asData = flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // The search maps a handful of folders: one look at the machine's settings and drive table serves them all.
    const MachineSettingsHold oneLook;
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    const BuiltinModule* builtin = FindBuiltinModule(name);
    std::string host = ResolveLibrary(name, builtin && !asData && IsKnownSystemLibrary(*builtin));
    // A file found on disk comes before the built-in of the same name, which stands in only when
    // the search finds none.
    if (host.empty()) {
        if (builtin)
            return BuiltinHandle(*builtin);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const Kind wantedPe = asData ? Kind::PeData : Kind::PeImage;
    for (auto& [handle, module] : Loaded()) {
        // An open ELF object serves requests for code and for data alike, while a PE entry serves
        // just the kind it was opened as.
        if (module.hostPath == host && (module.kind == Kind::Elf || module.kind == wantedPe)) {
            ++module.references;
            return reinterpret_cast<HMODULE>(handle);
        }
    }
    // A FIFO or a device in a library's place would block the read or never end it.
    if (!IsRegularHostFile(host)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    LoadedModule module;
    module.hostPath = host;
    module.windowsPath = FromHostPath(host);
    // A Linux program read for its resources: only its version section, if it has one, is a PE image.
    if (std::vector<BYTE> image; asData && ReadElfVersionImage(host, image)) {
        module.kind = Kind::PeData;
        DWORD error = ERROR_SUCCESS;
        // A Linux program without a usable version section still loads as data; it then has no
        // resources and uses `anchor` for a handle.
        if (!image.empty()) {
            module.pe = std::make_unique<PeImage>();
            if (!module.pe->Parse(std::move(image), error))
                module.pe.reset();
        }
        if (!module.pe)
            module.anchor = std::make_unique<char>();
        // Taken before the move below empties `module`.
        const HMODULE handle = HandleOf(module);
        Loaded().emplace(reinterpret_cast<uintptr_t>(handle), std::move(module));
        return handle;
    }
    std::vector<BYTE> bytes;
    bool tooLarge = false;
    if (!ReadRegularFile(host, bytes, kLargestModuleFile, &tooLarge)) {
        // An oversized file is reported as a bad format, other read failures as denied access.
        SetLastError(tooLarge ? ERROR_BAD_EXE_FORMAT : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (IsElfFile(bytes)) {
        // dlopen runs the object's constructors: nothing from outside the program's folder gets that far.
        if (!IsProgramsOwnObject(host, bytes)) {
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
        // RTLD_NOW makes unresolved functions fail here rather than at their first call;
        // RTLD_LOCAL keeps the symbols out of later libraries' lookups.
        void* dl = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!dl) {
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
        link_map* map = nullptr;
        uintptr_t base = 0;
        // The handle must be the lowest mapped page, as ElfObjects reports it, so the object is
        // found there by its resolved path.
        if (dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0 && map) {
            for (const auto& object : ElfObjects())
                if (RealPath(object.path) == RealPath(map->l_name))
                    base = object.base;
        }
        if (!base) {
            dlclose(dl);
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
        // The entry keeps a single dlopen reference however often it is loaded, which matches the
        // single dlclose in FreeLibrary.
        if (LoadedModule* existing = FindLoaded(base)) {
            // Loaded already under another spelling of its path: one module, one more reference.
            dlclose(dl);
            ++existing->references;
            return reinterpret_cast<HMODULE>(base);
        }
        module.kind = Kind::Elf;
        module.dl = dl;
        Loaded().emplace(base, std::move(module));
        return reinterpret_cast<HMODULE>(base);
    }
    // What is not ELF has to parse as PE; on failure the parser's own error goes to the caller and
    // nothing enters the table.
    auto image = std::make_unique<PeImage>();
    DWORD error = ERROR_SUCCESS;
    if (!image->Parse(std::move(bytes), error)) {
        SetLastError(error);
        return nullptr;
    }
    module.kind = wantedPe;
    module.pe = std::move(image);
    const HMODULE handle = HandleOf(module);
    Loaded().emplace(reinterpret_cast<uintptr_t>(handle), std::move(module));
    return handle;
}

HMODULE LoadLibraryW(LPCWSTR fileName)
{
    return LoadLibraryExW(fileName, nullptr, 0);
}

BOOL FreeLibrary(HMODULE module)
{
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    const auto handle = reinterpret_cast<uintptr_t>(module);
    // Built-ins and the program are not counted: freeing them succeeds any number of times and
    // changes nothing. The test for a non-zero handle keeps null from passing as the program when
    // its base is unknown.
    if (BuiltinOf(handle) || (handle && handle == ProgramBase()))
        return TRUE;
    auto it = Loaded().find(handle);
    if (it == Loaded().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--it->second.references == 0) {
        if (it->second.dl)
            dlclose(it->second.dl);
        // The declared addresses point into code that may now be unmapped, and another object
        // loaded at the same base would otherwise inherit them.
        DeclaredExports().erase(handle);
        Loaded().erase(it);
    }
    return TRUE;
}

// Built-ins answer from their own table and PE images from their exports. For ELF objects declared
// exports come first, then the object's symbol table, and the loader only when that table cannot
// decide.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    auto handle = reinterpret_cast<uintptr_t>(module);
    if (!handle)
        handle = ProgramBase();
    // A pointer below 0x10000 is a number in disguise, such as 10 for export 10, and must not be
    // read as text.
    if (!procName || (reinterpret_cast<uintptr_t>(procName) >> 16) == 0) {
        // Exports by number are not kept by any module of this system.
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const std::string name = procName;
    void* address = nullptr;
    if (const BuiltinModule* builtin = BuiltinOf(handle)) {
        address = BuiltinFunctionAddress(*builtin, procName);
    } else if (LoadedModule* loaded = FindLoaded(handle); loaded && loaded->pe) {
        // A module opened as data leaves `address` null and so has no procedures.
        if (loaded->kind == Kind::PeImage)
            address = const_cast<BYTE*>(loaded->pe->ExportAddress(name));
    } else {
        auto declared = DeclaredExports().find(handle);
        // Declared exports win over a symbol of the same name in the object.
        if (declared != DeclaredExports().end() && declared->second.count(name))
            return reinterpret_cast<FARPROC>(declared->second[name]);
        ElfObject object;
        if (!FindElfAt(handle, object)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // A search across the process's modules asks every one: they are answered from their own tables.
        uintptr_t defined = 0;
        switch (ElfDefinitionOf(handle, procName, defined)) {
        case ElfDefinition::Absent:
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        case ElfDefinition::Defined:
            return reinterpret_cast<FARPROC>(defined);
        case ElfDefinition::AskLoader:
            break;
        }
        // RTLD_NOLOAD hands back an object that is already in the process and loads nothing; the
        // dlclose below returns that extra reference.
        void* dl = handle == ProgramBase() ? dlopen(nullptr, RTLD_LAZY)
                                           : dlopen(object.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (dl) {
            void* symbol = dlsym(dl, procName);
            Dl_info info{};
            // dlsym also searches the object's dependencies; only the object's own definitions count.
            if (symbol && dladdr(symbol, &info) && reinterpret_cast<uintptr_t>(info.dli_fbase) == handle)
                address = symbol;
            dlclose(dl);
        }
    }
    if (!address) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, LPDWORD bytesNeeded)
{
    if (process != GetCurrentProcess() || !bytesNeeded || (bytes && !modules)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The program comes first, as the loader lists it. ELF entries of the table are already among
    // the loader's objects, so only PE images are added from it, and data modules are left out.
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    std::vector<HMODULE> list;
    for (const auto& object : ElfObjects())
        list.push_back(reinterpret_cast<HMODULE>(object.base));
    for (const auto& builtin : BuiltinModules())
        list.push_back(BuiltinHandle(builtin));
    for (const auto& [handle, module] : Loaded())
        if (module.kind == Kind::PeImage)
            list.push_back(reinterpret_cast<HMODULE>(handle));
    *bytesNeeded = static_cast<DWORD>(list.size() * sizeof(HMODULE));
    // A short buffer is no error: with three modules and 20 bytes of 8-byte handles, two are
    // copied and bytesNeeded says 24, so the caller can tell and ask again.
    const size_t fit = std::min<size_t>(list.size(), bytes / sizeof(HMODULE));
    std::copy(list.begin(), list.begin() + static_cast<ptrdiff_t>(fit), modules);
    return TRUE;
}

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length)
{
    if (!buffer || length < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    const auto addr = reinterpret_cast<uintptr_t>(address);
    const uintptr_t page = addr & ~(kPage - 1);
    // 2^47, the end of user space on 64-bit x86; addresses from there on are refused.
    constexpr uintptr_t kUserTop = uintptr_t(1) << 47;
    if (addr >= kUserTop) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::memset(buffer, 0, sizeof *buffer);
    buffer->BaseAddress = reinterpret_cast<PVOID>(page);
    const uintptr_t region = BuiltinRegion();
    // Answered without the process map, one page at a time: an assigned page looks like an image
    // whose allocation base is the module's handle, the rest like reserved memory.
    if (region && addr >= region && addr < region + kPage * kBuiltinSlots) {
        const bool assigned = BuiltinOf(page) != nullptr;
        buffer->AllocationBase = reinterpret_cast<PVOID>(assigned ? page : region);
        buffer->RegionSize = kPage;
        buffer->State = assigned ? MEM_COMMIT : MEM_RESERVE;
        buffer->Type = assigned ? MEM_IMAGE : MEM_PRIVATE;
        buffer->Protect = buffer->AllocationProtect = assigned ? PAGE_READONLY : PAGE_NOACCESS;
        return sizeof *buffer;
    }
    std::ifstream maps("/proc/self/maps");
    std::string line;
    // Where a free region ends if no mapping follows the address.
    uintptr_t nextStart = kUserTop;
    while (std::getline(maps, line)) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        // A line such as 7f0000001000-7f0000003000 r-xp gives start, end and the four permission
        // letters; `perms` has one more place for the terminator.
        if (sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3)
            continue;
        if (addr >= start && addr < end) {
            DWORD protect = PAGE_NOACCESS;
            if (perms[0] == 'r')
                protect = perms[2] == 'x' ? (perms[1] == 'w' ? PAGE_EXECUTE_READWRITE : PAGE_EXECUTE_READ)
                                          : (perms[1] == 'w' ? PAGE_READWRITE : PAGE_READONLY);
            else if (perms[2] == 'x')
                protect = PAGE_EXECUTE;
            if (win32::AllocationView view; win32::FindAllocation(addr, view)) {
                // Neighbouring mappings of the same protection share one line of the map.
                buffer->AllocationBase = reinterpret_cast<PVOID>(view.base);
                buffer->AllocationProtect = view.protect;
                // The map's line may run past the allocation's region or end before it, so the
                // nearer end counts: page 0x1000, end 0x5000 and regionEnd 0x3000 give 0x2000.
                buffer->RegionSize = std::min<uintptr_t>(end, view.regionEnd) - page;
                buffer->State = view.committed ? MEM_COMMIT : MEM_RESERVE;
                buffer->Protect = view.committed ? protect : 0;
                buffer->Type = MEM_PRIVATE;
                return sizeof *buffer;
            }
            // The address lies outside the known allocations, but one may begin further up in the
            // same line; the region has to stop there.
            if (const uintptr_t next = win32::NextAllocationAbove(addr); next && next < end)
                end = next;
            Dl_info info{};
            // For memory of a loaded object the allocation base is the object's base, as a caller
            // going from an address to its module expects.
            const bool inObject = dladdr(reinterpret_cast<void*>(addr), &info) && info.dli_fbase;
            buffer->AllocationBase = inObject ? info.dli_fbase : reinterpret_cast<PVOID>(start);
            buffer->RegionSize = end - page;
            buffer->State = MEM_COMMIT;
            buffer->Type = inObject ? MEM_IMAGE : MEM_PRIVATE;
            buffer->Protect = buffer->AllocationProtect = protect;
            return sizeof *buffer;
        }
        // The map is sorted by address, so the first line that starts above the address shows it
        // lies in a gap.
        if (start > addr) {
            // Kernel mappings above user space ([vsyscall]) do not end the free region.
            nextStart = std::min<uintptr_t>(start, kUserTop);
            break;
        }
    }
    // The gap is measured from the queried page up to the next mapping: page 0x5000 with the next
    // start at 0x9000 gives 0x4000.
    buffer->AllocationBase = nullptr;
    buffer->RegionSize = nextStart - page;
    buffer->State = MEM_FREE;
    buffer->Protect = PAGE_NOACCESS;
    return sizeof *buffer;
}

}  // extern "C"
