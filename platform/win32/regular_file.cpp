// Input files opened only when regular, without waiting on FIFOs or devices.
#include "platform/win32/regular_file.h"

#include "platform/win32/host_path.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace win32 {

namespace {

// A folder keeps the error folders have always given; anything else that is not a regular file is refused.
bool RefusedType(const struct stat& info, RegularFileOpen& result)
{
    if (S_ISREG(info.st_mode))
        return false;
    result.error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    result.notRegular = !S_ISDIR(info.st_mode);
    return true;
}

}  // namespace

RegularFileOpen OpenRegularFile(const std::string& hostPath)
{
    RegularFileOpen result;
    if (hostPath.empty()) {
        result.error = ENOENT;
        return result;
    }
    struct stat before {};
    // Checking the type before opening keeps a FIFO or device from being opened at all in the
    // usual case. stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(hostPath.c_str(), &before) != 0) {
        result.error = errno;
        return result;
    }
    if (RefusedType(before, result))
        return result;
    // Swapped for a FIFO or a device since the check: the open returns at once and the type is seen below.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    // fstat describes the descriptor itself, so this answer holds whatever the path names by now.
    if (::fstat(fd, &result.info) != 0 || RefusedType(result.info, result)) {
        // RefusedType has set its own error; zero means fstat failed. errno is taken before close,
        // which could change it.
        if (result.error == 0)
            result.error = errno;
        ::close(fd);
        return result;
    }
    // O_NONBLOCK was wanted for the open alone, so callers get a descriptor with ordinary blocking
    // reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    result.fd = fd;
    return result;
}

std::FILE* OpenRegularStream(const std::string& hostPath, RegularFileOpen* result)
{
    RegularFileOpen opened = OpenRegularFile(hostPath);
    std::FILE* stream = nullptr;
    if (opened.fd >= 0) {
        // On success the stream owns the descriptor and fclose closes it; the fd copied to result
        // must not be closed separately.
        stream = ::fdopen(opened.fd, "rb");
        if (!stream) {
            opened.error = errno;
            ::close(opened.fd);
            opened.fd = -1;
        }
    }
    if (result)
        *result = opened;
    return stream;
}

namespace {

// Returns true only once read reports the end of the file. After a failed read, bytes may hold the
// part read so far, so its contents count only on true.
template <class Bytes>
bool ReadWhole(const std::string& hostPath, Bytes& bytes, uint64_t limit, bool* tooLarge)
{
    bytes.clear();
    if (tooLarge)
        *tooLarge = false;
    const RegularFileOpen opened = OpenRegularFile(hostPath);
    if (opened.fd < 0)
        return false;
    const auto refuse = [&] {
        ::close(opened.fd);
        bytes.clear();
        bytes.shrink_to_fit();
        if (tooLarge)
            *tooLarge = true;
        return false;
    };
    // Refuses early on the reported size, but that is only a hint: a file may grow, or report 0
    // and still have data, so the loop checks again.
    if (opened.info.st_size > 0 && static_cast<uint64_t>(opened.info.st_size) > limit)
        return refuse();
    if (opened.info.st_size > 0)
        bytes.reserve(static_cast<size_t>(opened.info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(opened.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(opened.fd);
            return n == 0;
        }
        // bytes.size() never exceeds limit, so the subtraction cannot wrap, while a sum could with
        // UINT64_MAX. With a limit of 100000, a first chunk of 65536 leaves 34464, and a next one
        // of 40000 is refused.
        if (static_cast<uint64_t>(n) > limit - bytes.size())
            return refuse();
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

}  // namespace

bool ReadRegularFile(const std::string& hostPath, std::string& bytes)
{
    return ReadWhole(hostPath, bytes, UINT64_MAX, nullptr);
}

bool ReadRegularFile(const std::string& hostPath, std::vector<unsigned char>& bytes, uint64_t limit, bool* tooLarge)
{
    return ReadWhole(hostPath, bytes, limit, tooLarge);
}

// Tells only what the path names at this moment; OpenRegularFile makes its own checks when the
// file is opened.
bool IsRegularHostFile(const std::string& hostPath)
{
    struct stat info {};
    return !hostPath.empty() && ::stat(hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsRegularFile(const wchar_t* windowsPath)
{
    return windowsPath && IsRegularHostFile(ToHostPath(windowsPath));
}

}  // namespace win32
