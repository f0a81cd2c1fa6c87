// Fuzzing harness for the version section of Linux programs: mutated ELF files (64- and 32-bit), their
// ".rsrc_version" section found and read as a PE image.
// Run by hand under the sanitizers: elf_version_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "platform/win32/elf_version_section.h"
#include "platform/win32/pe_resources.h"

#include <cstring>
#include <elf.h>

namespace {

// A small ELF file: a null section, the section names and a version section holding the payload.
template <class Header, class Section>
kovo_fuzz::Bytes TinyElf(unsigned char elfClass, const std::string& payload)
{
    const std::string names = std::string("\0.shstrtab\0.rsrc_version\0", 25);
    Header header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = elfClass;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_shentsize = sizeof(Section);
    header.e_shnum = 3;
    header.e_shstrndx = 1;
    header.e_ehsize = sizeof(Header);
    const size_t namesAt = sizeof(Header), payloadAt = namesAt + names.size();
    header.e_shoff = payloadAt + payload.size();
    Section sections[3] = {};
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_STRTAB;
    sections[1].sh_offset = namesAt;
    sections[1].sh_size = names.size();
    sections[2].sh_name = 11;
    sections[2].sh_type = SHT_PROGBITS;
    sections[2].sh_offset = payloadAt;
    sections[2].sh_size = payload.size();
    kovo_fuzz::Bytes file(header.e_shoff + sizeof sections);
    std::memcpy(file.data(), &header, sizeof header);
    std::memcpy(file.data() + namesAt, names.data(), names.size());
    std::memcpy(file.data() + payloadAt, payload.data(), payload.size());
    std::memcpy(file.data() + header.e_shoff, sections, sizeof sections);
    return file;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string pe = std::string("MZ") + std::string(58, '\0') + std::string("\x40\0\0\0", 4) + "PE\0\0";
    const std::vector<kovo_fuzz::Bytes> seeds = {
        TinyElf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, pe),
        TinyElf<Elf32_Ehdr, Elf32_Shdr>(ELFCLASS32, pe),
    };
    kovo_fuzz::RunMutationLoop("elf_version_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [](const kovo_fuzz::Bytes& input) {
                                   std::vector<BYTE> image = win32::ElfVersionImage(input);
                                   if (!image.empty()) {
                                       win32::PeImage parsed;
                                       DWORD error = 0;
                                       parsed.Parse(std::move(image), error);
                                   }
                               });
    return 0;
}
