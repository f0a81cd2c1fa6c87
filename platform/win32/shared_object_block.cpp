// Named blocks are files mapped shared. Each process holding a block keeps a shared flock on its file; opening
// takes the folder's guard lock and then tries an exclusive flock on the file: when that succeeds nobody holds
// the name any more (a process that died released its flocks too), and the block is made afresh.
#include "platform/win32/shared_object_block.h"

#include "platform/win32/host_path.h"
#include "platform/win32/winerror.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace win32 {
namespace {

constexpr size_t kSharedBlockBytes = 4096;
static_assert(sizeof(SharedObjectState) <= kSharedBlockBytes);

// A mutex a thread of this process still holds sits in that thread's robust list, which the C library and the
// kernel walk later: its memory must stay. Such blocks are kept here for the life of the process.
bool HeldHere(const SharedObjectState& state)
{
    if (state.kind != SharedObjectKind::Mutex) return false;
    const int owner = state.mutex.__data.__owner & FUTEX_TID_MASK;
    return owner != 0 && access(("/proc/self/task/" + std::to_string(owner)).c_str(), F_OK) == 0;
}

std::mutex keptBlocksLock;
void KeepForever(SharedObjectState* state)
{
    static auto* kept = new std::vector<SharedObjectState*>;
    std::lock_guard guard(keptBlocksLock);
    kept->push_back(state);
}

class PrivateBlock : public SharedObjectBlock {
public:
    PrivateBlock() { state_ = new SharedObjectState{}; }
    ~PrivateBlock() override
    {
        if (HeldHere(*state_))
            KeepForever(state_);
        else
            delete state_;
    }
};

class MappedBlock : public SharedObjectBlock {
public:
    MappedBlock(int descriptor, void* mapping) : descriptor_(descriptor)
    {
        state_ = static_cast<SharedObjectState*>(mapping);
    }
    ~MappedBlock() override
    {
        if (HeldHere(*state_)) {
            KeepForever(state_);  // the descriptor stays open too: the name is still held
            return;
        }
        munmap(state_, kSharedBlockBytes);
        close(descriptor_);  // drops this process's shared flock
    }

private:
    int descriptor_;
};

// The blocks this process has mapped, by file: a second open of a name in the same process shares the mapping.
std::mutex openBlocksLock;
std::map<std::string, std::weak_ptr<SharedObjectBlock>>& OpenBlocks()
{
    static auto* blocks = new std::map<std::string, std::weak_ptr<SharedObjectBlock>>;
    return *blocks;
}

std::string BlockFileName(std::wstring_view name)
{
    const std::string bytes = ToUtf8(name);
    // The direct digest, not the one-call SHA256(): that one starts OpenSSL's provider machinery, about 2 MB and
    // a good share of a short run's start-up, for one hash of a name.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, bytes.data(), bytes.size());
    SHA256_Final(digest, &context);
    static const char hex[] = "0123456789abcdef";
    std::string file;
    for (unsigned char b : digest) {
        file += hex[b >> 4];
        file += hex[b & 15];
    }
    return file;
}

std::wstring_view WithoutNamespacePrefix(std::wstring_view name)
{
    for (std::wstring_view prefix : {std::wstring_view(L"Global\\"), std::wstring_view(L"Local\\")})
        if (name.substr(0, prefix.size()) == prefix) return name.substr(prefix.size());
    return name;
}

SharedObjectOpening Refused(DWORD error) { return SharedObjectOpening{nullptr, false, error}; }

// Holds the guard lock of the objects folder while a block is opened or made.
class FolderGuard {
public:
    explicit FolderGuard(const std::filesystem::path& folder)
    {
        descriptor_ = open((folder / ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (descriptor_ >= 0) flock(descriptor_, LOCK_EX);
    }
    ~FolderGuard()
    {
        if (descriptor_ >= 0) close(descriptor_);
    }
    bool Held() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

}  // namespace

SharedObjectOpening OpenSharedObject(const wchar_t* name, SharedObjectKind kind, bool create,
                                     void (*fill)(SharedObjectState&, const void*), const void* fillArgument)
{
    if (!name) {
        if (!create) return Refused(ERROR_INVALID_PARAMETER);
        auto block = std::make_shared<PrivateBlock>();
        block->State().kind = kind;
        fill(block->State(), fillArgument);
        block->State().ready = 1;
        return SharedObjectOpening{block, true, 0};
    }
    const std::wstring_view text(name);
    if (text.size() > 260) return Refused(ERROR_FILENAME_EXCED_RANGE);
    const std::wstring_view bare = WithoutNamespacePrefix(text);
    if (bare.find(L'\\') != std::wstring_view::npos) return Refused(ERROR_BAD_PATHNAME);

    std::error_code ec;
    const std::filesystem::path folder = MachineRoot() / "kernel_objects";
    std::filesystem::create_directories(folder, ec);
    const std::string file = (folder / BlockFileName(bare)).string();

    std::lock_guard processGuard(openBlocksLock);
    if (auto known = OpenBlocks()[file].lock()) {
        if (known->State().kind != kind) return Refused(ERROR_INVALID_HANDLE);
        return SharedObjectOpening{known, false, 0};
    }
    FolderGuard guard(folder);
    if (!guard.Held()) return Refused(ERROR_ACCESS_DENIED);
    const int descriptor = open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (descriptor < 0) return Refused(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    const bool unheld = flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    if (unheld && !create) {
        close(descriptor);
        return Refused(ERROR_FILE_NOT_FOUND);
    }
    if (unheld && ftruncate(descriptor, 0) != 0) {
        close(descriptor);
        return Refused(ERROR_ACCESS_DENIED);
    }
    // The block's disk space is taken now: a sparse page that finds the disk full when first written through the
    // mapping ends the process with SIGBUS instead of an error.
    if (const int failed = posix_fallocate(descriptor, 0, kSharedBlockBytes); failed != 0) {
        if (unheld)
            ftruncate(descriptor, 0);  // no half-made block: the next opener makes it afresh
        close(descriptor);
        return Refused(failed == ENOSPC || failed == EDQUOT ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
    }
    void* mapping = mmap(nullptr, kSharedBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (mapping == MAP_FAILED) {
        close(descriptor);
        return Refused(ERROR_NOT_ENOUGH_MEMORY);
    }
    auto block = std::make_shared<MappedBlock>(descriptor, mapping);
    SharedObjectState& state = block->State();
    if (unheld) {
        state.kind = kind;
        fill(state, fillArgument);
        __atomic_store_n(&state.ready, 1u, __ATOMIC_RELEASE);
    }
    flock(descriptor, LOCK_SH);  // the guard keeps others out while the lock changes mode
    if (!unheld && (__atomic_load_n(&state.ready, __ATOMIC_ACQUIRE) != 1 || state.kind != kind))
        return Refused(state.ready == 1 ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
    OpenBlocks()[file] = block;
    return SharedObjectOpening{block, unheld, 0};
}

}  // namespace win32
