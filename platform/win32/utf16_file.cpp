// UTF-16LE and UTF-8 at the byte boundary, and UTF-16 text files.
#include "platform/win32/utf16_file.h"

#include "platform/win32/winerror.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The surrogate range D800 to DFFF is excluded because those values are halves of UTF-16 pairs and
// no characters of their own.
bool IsScalar(uint32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

void Flag(bool* invalid) {
    if (invalid)
        *invalid = true;
}

uint16_t Unit(const unsigned char* p, bool bigEndian) {
    return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

// Common decoder behind the UTF-16 readers; put receives one wchar_t per character, so the caller
// decides where the text goes. Each unit or pair leads to exactly one put, and an odd last byte to
// one more.
template <class Put>
void DecodeUtf16(const unsigned char* p, size_t bytes, bool bigEndian, bool* invalid, Put put) {
    if (invalid)
        *invalid = false;
    const size_t units = bytes / 2;
    for (size_t i = 0; i < units; ++i) {
        const uint16_t u = Unit(p + 2 * i, bigEndian);
        // A high surrogate counts as half of a pair only if a low one follows. Otherwise it alone
        // is replaced below, and the unit after it is decoded afresh.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint16_t low = Unit(p + 2 * (i + 1), bigEndian);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits of the value less 0x10000: D83D DE00 gives 0x10000 +
                // (0x3D << 10) + 0x200 = U+1F600.
                put(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            Flag(invalid);
            put(static_cast<wchar_t>(kReplacement));
        } else {
            put(static_cast<wchar_t>(u));
        }
    }
    if (bytes % 2 != 0) {
        Flag(invalid);
        put(static_cast<wchar_t>(kReplacement));
    }
}

std::wstring FromUtf16Bytes(const unsigned char* p, size_t bytes, bool bigEndian, bool* invalid) {
    std::wstring out;
    out.reserve(bytes / 2);
    DecodeUtf16(p, bytes, bigEndian, invalid, [&out](wchar_t c) { out.push_back(c); });
    return out;
}

// Also used for failed writes, closes and renames, so a code without a case, EIO for instance,
// comes out as ERROR_OPEN_FAILED there too.
DWORD WindowsErrorFromErrno(int error) {
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EFBIG: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    default: return ERROR_OPEN_FAILED;
    }
}

// A missing folder on the way is ERROR_PATH_NOT_FOUND, a missing file ERROR_FILE_NOT_FOUND.
DWORD OpenError(const std::string& path, int error) {
    if (error != ENOENT)
        return WindowsErrorFromErrno(error);
    const size_t slash = path.find_last_of('/');
    // Without a folder part, or directly under the root, no folder can be missing, so it must be
    // the file.
    if (slash == std::string::npos || slash == 0)
        return ERROR_FILE_NOT_FOUND;
    struct stat st;
    // For a/b/c.txt this looks at a/b: if that is a folder, only the file is missing.
    return stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                                  : ERROR_PATH_NOT_FOUND;
}

// write may take fewer bytes than asked, so the loop goes on behind those taken. On false, errno
// still holds the reason, which the caller translates.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string ToUtf16LeBytes(std::wstring_view text, bool* invalid) {
    if (invalid)
        *invalid = false;
    std::string out;
    out.reserve(text.size() * 2);
    // Low byte first, whatever the byte order of the host.
    auto put = [&out](uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (!IsScalar(c)) {
            Flag(invalid);
            c = kReplacement;
        }
        // Splits the value into two halves of ten bits: U+1F600 less 0x10000 is 0xF600, which
        // gives D800 + 3D = D83D and DC00 + 200 = DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

std::wstring FromUtf16LeBytes(const void* data, size_t bytes, bool* invalid) {
    return FromUtf16Bytes(static_cast<const unsigned char*>(data), bytes, false, invalid);
}

// Writes no terminator; the caller gets the count instead. Five bytes can give three characters:
// two units and U+FFFD for the odd byte.
size_t FromUtf16LeBytesInto(const void* data, size_t bytes, void* out) {
    auto* at = static_cast<unsigned char*>(out);
    size_t written = 0;
    DecodeUtf16(static_cast<const unsigned char*>(data), bytes, false, nullptr, [&](wchar_t c) {
        std::memcpy(at + written * sizeof c, &c, sizeof c);  // the caller's bytes need not be aligned for wchar_t
        ++written;
    });
    return written;
}

// Starts from one unit a character and adds one for each that needs a pair. A value that is no
// scalar stays at one, which matches the single U+FFFD that ToUtf16LeBytes writes for it.
size_t Utf16Length(std::wstring_view text) {
    size_t units = text.size();
    for (wchar_t wc : text)
        if (static_cast<uint32_t>(wc) >= 0x10000 && IsScalar(static_cast<uint32_t>(wc)))
            ++units;
    return units;
}

std::string ToUtf8(std::wstring_view text, bool* invalid) {
    if (invalid)
        *invalid = false;
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        // Runs of ASCII are copied as a block, since each such character is its own UTF-8 byte.
        if (c < 0x80) {
            size_t run = i + 1;
            while (run < n && static_cast<uint32_t>(text[run]) < 0x80)
                ++run;
            // Narrowed in place: a push_back a character checks the room every time.
            const size_t at = out.size();
            out.resize(at + (run - i));
            std::copy(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(run),
                      out.begin() + static_cast<std::ptrdiff_t>(at));
            // One short of the end of the run, because the loop's ++i adds the last step.
            i = run - 1;
            continue;
        }
        if (!IsScalar(c)) {
            Flag(invalid);
            c = kReplacement;
        }
        // The branches write the lead byte and any middle bytes; the last six bits follow below
        // for all lengths. U+20AC takes the middle branch: E2, then 82, then AC.
        if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

// Checks the lead byte first, then takes continuation bytes as long as they are in range. Since i
// moves past at least one byte in each round, damaged input cannot stall the loop.
std::wstring FromUtf8(std::string_view bytes, bool* invalid) {
    if (invalid)
        *invalid = false;
    std::wstring out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            size_t run = i + 1;
            while (run < n && p[run] < 0x80)
                ++run;
            // Widened in place: append(first, last) would build a temporary string first.
            const size_t at = out.size();
            out.resize(at + (run - i));
            std::copy(p + i, p + run, out.begin() + static_cast<std::ptrdiff_t>(at));
            i = run;
            continue;
        }
        int extra;
        uint32_t c;
        unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
        // C0 and C1 could only begin overlong forms and F5 upwards only values above U+10FFFF, so
        // they fall to the last branch, as does a continuation byte without a lead.
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            c = b & 0x0F;
            if (b == 0xE0) low = 0xA0;       // no overlong forms
            else if (b == 0xED) high = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            c = b & 0x07;
            if (b == 0xF0) low = 0x90;
            else if (b == 0xF4) high = 0x8F; // nothing above U+10FFFF
        } else {
            Flag(invalid);
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        // Take continuation bytes while they fit; a break ends one maximal ill-formed subsequence.
        int taken = 0;
        while (taken < extra && i + 1 + taken < n) {
            const unsigned char cont = p[i + 1 + taken];
            // The narrowed range applies to the first continuation byte only. E0 80 stops at once,
            // so E0 and 80 each become U+FFFD.
            const unsigned char lo = taken == 0 ? low : 0x80;
            const unsigned char hi = taken == 0 ? high : 0xBF;
            if (cont < lo || cont > hi)
                break;
            c = (c << 6) | (cont & 0x3F);
            ++taken;
        }
        if (taken == extra) {
            out.push_back(static_cast<wchar_t>(c));
        } else {
            Flag(invalid);
            out.push_back(static_cast<wchar_t>(kReplacement));
        }
        // Skips the lead and the bytes that fitted, but not the one that broke the sequence. In E2
        // 82 41 the first two become one U+FFFD, and 41 is then read as the letter A.
        i += 1 + static_cast<size_t>(taken);
    }
    return out;
}

std::optional<std::wstring> ReadUtf16File(const std::string& hostPath, DWORD* error, bool* invalid) {
    if (invalid)
        *invalid = false;
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // Opening a folder for reading succeeds on Linux, so it has to be recognised here; it is
    // reported as EISDIR, which becomes ERROR_ACCESS_DENIED.
    if (fd < 0 || fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // Saved first, because close may change errno.
        const int saved = fd < 0 ? errno : EISDIR;
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = OpenError(hostPath, saved);
        return std::nullopt;
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int saved = errno;
            ::close(fd);
            // Only a read error of the device gets its own code here, as the shared table has none
            // for EIO.
            if (error)
                *error = saved == EIO ? static_cast<DWORD>(ERROR_CANTREAD) : WindowsErrorFromErrno(saved);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    if (error)
        *error = ERROR_SUCCESS;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // The size is checked before the two bytes are looked at. A file of under two bytes has no
    // mark: an empty one gives an empty text, a single byte U+FFFD.
    const bool bigEndian = bytes.size() >= 2 && p[0] == 0xFE && p[1] == 0xFF;
    const bool mark = bigEndian || (bytes.size() >= 2 && p[0] == 0xFF && p[1] == 0xFE);
    const size_t skip = mark ? 2 : 0;
    return FromUtf16Bytes(p + skip, bytes.size() - skip, bigEndian, invalid);
}

// Works in a fixed order: resolve a link, convert the text, fill a temporary file, close it and
// rename it over the target. Until the rename the old file is untouched, and any failure after the
// temporary file was created removes that file again.
DWORD WriteUtf16File(const std::string& requestedPath, std::wstring_view text, bool withBom) {
    // Through a symbolic link the file it points to is replaced, not the link.
    std::string hostPath = requestedPath;
    struct stat link;
    if (::lstat(requestedPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // If the link cannot be resolved, for instance because its target does not exist, the path
        // stays as given and the rename replaces the link itself.
        if (char* resolved = ::realpath(requestedPath.c_str(), nullptr)) {
            hostPath = resolved;
            std::free(resolved);
        }
    }
    std::string bytes;
    if (withBom)
        bytes = "\xFF\xFE";
    bytes += ToUtf16LeBytes(text);

    struct stat old;
    // The old file's mode is read now, as it is copied to the temporary file further down.
    const bool replacing = ::stat(hostPath.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode))
        return ERROR_ACCESS_DENIED;
    // A fresh name next to the target, so that the rename stays on one file system.
    static std::atomic<unsigned> serial{0};
    std::string temporary;
    int fd = -1;
    // The process id and the serial keep names apart between processes and between calls. O_EXCL
    // refuses a name that is already there, such as a leftover, and only then is the next one
    // tried, up to 100 times.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = hostPath + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    // errno is still that of the last open. ENOENT from creating a file means its folder is
    // missing, which OpenError checks on the target path, since both share that folder.
    if (fd < 0)
        return OpenError(hostPath, errno);
    // The rename puts a new file in place of the old one, so the old permission bits are carried
    // over. Unlike the mode given to open, fchmod is not cut by the umask.
    if (replacing)
        ::fchmod(fd, old.st_mode & 07777);
    DWORD result = ERROR_SUCCESS;
    if (!WriteAll(fd, bytes.data(), bytes.size()))
        result = WindowsErrorFromErrno(errno);
    // close can report a write error that came late, so it counts as a failure as well, but an
    // earlier error is kept.
    if (::close(fd) != 0 && result == ERROR_SUCCESS)
        result = WindowsErrorFromErrno(errno);
    if (result == ERROR_SUCCESS && ::rename(temporary.c_str(), hostPath.c_str()) != 0)
        result = WindowsErrorFromErrno(errno);
    if (result != ERROR_SUCCESS)
        ::unlink(temporary.c_str());
    return result;
}

}  // namespace win32
