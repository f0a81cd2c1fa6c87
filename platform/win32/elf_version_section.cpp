#include "platform/win32/elf_version_section.h"

#include <cstring>
#include <elf.h>
#include <string_view>

namespace win32 {
namespace {

constexpr std::string_view kVersionSection = ".rsrc_version";

template <class Header, class Section>
std::vector<BYTE> FindSection(const std::vector<BYTE>& file)
{
    if (file.size() < sizeof(Header))
        return {};
    Header header;
    std::memcpy(&header, file.data(), sizeof header);
    const uint64_t count = header.e_shnum;
    if (header.e_shentsize != sizeof(Section) || count == 0 || header.e_shstrndx >= count ||
        header.e_shoff > file.size() || count * sizeof(Section) > file.size() - header.e_shoff)
        return {};
    auto sectionAt = [&](uint64_t index) {
        Section section;
        std::memcpy(&section, file.data() + header.e_shoff + index * sizeof(Section), sizeof section);
        return section;
    };
    const Section names = sectionAt(header.e_shstrndx);
    if (names.sh_offset > file.size() || names.sh_size > file.size() - names.sh_offset)
        return {};
    for (uint64_t i = 0; i < count; ++i) {
        const Section section = sectionAt(i);
        if (section.sh_name >= names.sh_size || section.sh_type == SHT_NOBITS)
            continue;
        const char* name = reinterpret_cast<const char*>(file.data() + names.sh_offset + section.sh_name);
        const size_t room = names.sh_size - section.sh_name;
        if (std::string_view(name, strnlen(name, room)) != kVersionSection)
            continue;
        if (section.sh_offset > file.size() || section.sh_size > file.size() - section.sh_offset)
            return {};
        return std::vector<BYTE>(file.begin() + static_cast<ptrdiff_t>(section.sh_offset),
                                 file.begin() + static_cast<ptrdiff_t>(section.sh_offset + section.sh_size));
    }
    return {};
}

}  // namespace

bool IsElfFile(const std::vector<BYTE>& file)
{
    return file.size() >= EI_NIDENT && std::memcmp(file.data(), ELFMAG, SELFMAG) == 0;
}

std::vector<BYTE> ElfVersionImage(const std::vector<BYTE>& file)
{
    if (!IsElfFile(file) || file[EI_DATA] != ELFDATA2LSB)
        return {};
    if (file[EI_CLASS] == ELFCLASS64)
        return FindSection<Elf64_Ehdr, Elf64_Shdr>(file);
    if (file[EI_CLASS] == ELFCLASS32)
        return FindSection<Elf32_Ehdr, Elf32_Shdr>(file);
    return {};
}

}  // namespace win32
