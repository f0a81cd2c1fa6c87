/*
 * Extracts the bytes of one named section from a little-endian ELF file of either word size. Both
 * entry points, one for a file in memory and one for a host path, wrap their source in an
 * ElfReader and pass it to the same search. The search goes from the ELF header to the section
 * table, then to the name table, then to the matching section. Every offset and size from the file
 * is checked against the file's length before memory is allocated for it.
 */
#include "platform/win32/elf_version_section.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/regular_file.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <functional>
#include <string_view>
#include <unistd.h>

namespace win32 {
namespace {

constexpr std::string_view kVersionSection = ".rsrc_version";
// 1 MiB, applied to the section table and the name table alike; it allows 16384 entries of the
// 64-byte ELF64 kind.
constexpr uint64_t kLargestSectionTable = 1u << 20;

// Reads `count` bytes at `offset`; false when the file does not hold them all.
using ElfReader = std::function<bool(uint64_t offset, void* buffer, uint64_t count)>;

// The ELF32 and ELF64 structures use the same field names, so one body serves both.
template <class Header, class Section>
std::vector<BYTE> FindSection(const ElfReader& read, uint64_t fileSize)
{
    Header header;
    if (!read(0, &header, sizeof header))
        return {};
    const uint64_t count = header.e_shnum;
    // The offset is compared first and the size against what remains, because a sum of offset and
    // size could wrap around. count comes from a 16-bit field, so its product with the entry size
    // cannot overflow.
    if (header.e_shentsize != sizeof(Section) || count == 0 || header.e_shstrndx >= count ||
        header.e_shoff > fileSize || count * sizeof(Section) > fileSize - header.e_shoff ||
        count * sizeof(Section) > kLargestSectionTable)
        return {};
    std::vector<Section> sections(count);
    if (!read(header.e_shoff, sections.data(), count * sizeof(Section)))
        return {};
    const Section& names = sections[header.e_shstrndx];
    if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset || names.sh_size > kLargestSectionTable)
        return {};
    std::vector<char> nameTable(names.sh_size);
    if (!read(names.sh_offset, nameTable.data(), nameTable.size()))
        return {};
    for (const Section& section : sections) {
        // A NOBITS section takes up no bytes in the file, so its offset and size describe nothing
        // to read.
        if (section.sh_name >= nameTable.size() || section.sh_type == SHT_NOBITS)
            continue;
        const char* name = nameTable.data() + section.sh_name;
        // strnlen stops at the end of the table, as the last name may lack its terminator.
        if (std::string_view(name, strnlen(name, nameTable.size() - section.sh_name)) != kVersionSection)
            continue;
        // The first section of that name decides: if its bounds are bad the result is empty, and
        // no later section is tried.
        if (section.sh_offset > fileSize || section.sh_size > fileSize - section.sh_offset ||
            section.sh_size > kLargestModuleFile)
            return {};
        std::vector<BYTE> image(section.sh_size);
        if (!read(section.sh_offset, image.data(), image.size()))
            return {};
        return image;
    }
    return {};
}

std::vector<BYTE> VersionImageOf(const unsigned char* ident, const ElfReader& read, uint64_t fileSize)
{
    // Header fields are copied straight into host structures without swapping bytes, so big-endian
    // files are turned away.
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB)
        return {};
    if (ident[EI_CLASS] == ELFCLASS64)
        return FindSection<Elf64_Ehdr, Elf64_Shdr>(read, fileSize);
    if (ident[EI_CLASS] == ELFCLASS32)
        return FindSection<Elf32_Ehdr, Elf32_Shdr>(read, fileSize);
    return {};
}

}  // namespace

bool IsElfFile(const std::vector<BYTE>& file)
{
    // The length test also covers the class and data bytes that VersionImageOf reads from the same
    // array.
    return file.size() >= EI_NIDENT && std::memcmp(file.data(), ELFMAG, SELFMAG) == 0;
}

std::vector<BYTE> ElfVersionImage(const std::vector<BYTE>& file)
{
    if (!IsElfFile(file))
        return {};
    const ElfReader read = [&file](uint64_t offset, void* buffer, uint64_t count) {
        if (offset > file.size() || count > file.size() - offset)
            return false;
        if (count)  // an empty section has no buffer to copy into
            std::memcpy(buffer, file.data() + offset, count);
        return true;
    };
    return VersionImageOf(file.data(), read, file.size());
}

bool ReadElfVersionImage(const std::string& hostPath, std::vector<BYTE>& image)
{
    image.clear();
    const int fd = OpenRegularFile(hostPath).fd;
    if (fd < 0)
        return false;
    unsigned char ident[EI_NIDENT] = {};
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // A failed lseek gives -1 and fails the size test. pread takes its own offset, so the position
    // left at the end does not matter.
    const bool elf = size >= EI_NIDENT && ::pread(fd, ident, sizeof ident, 0) == EI_NIDENT &&
                     std::memcmp(ident, ELFMAG, SELFMAG) == 0;
    if (elf) {
        const ElfReader read = [fd](uint64_t offset, void* buffer, uint64_t count) {
            auto* bytes = static_cast<char*>(buffer);
            while (count) {
                // pread may return fewer bytes than asked, hence the loop. Reaching the end of the
                // file early counts as failure, like an error.
                const ssize_t n = ::pread(fd, bytes, count, static_cast<off_t>(offset));
                if (n <= 0)
                    return false;
                bytes += n;
                offset += static_cast<uint64_t>(n);
                count -= static_cast<uint64_t>(n);
            }
            return true;
        };
        image = VersionImageOf(ident, read, static_cast<uint64_t>(size));
    }
    ::close(fd);
    // True says only that the file begins as ELF; image is still empty when the section is absent
    // or malformed.
    return elf;
}

}  // namespace win32
