// Versions of Linux programs: the section objcopy stamps is read through LoadLibraryExW as data and
// GetFileVersionInfoW, like a Windows program's version resource; a program without one, a script and a
// damaged file have none.
#include "platform/win32/elf_version_section.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/version_info.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

class ElfVersionTest : public MachineRootTest {
protected:
    // The peer programs lie in a host folder, so their path is turned into a Windows one before a
    // Windows call can take it.
    static std::wstring Peer(const std::string& name) { return win32::FromHostPath(std::string(KOVO_LINK_PEER_DIR) + "/" + name); }

    // The fixed record's file version as text, through the module table as the program's own version is read.
    static std::string VersionThroughModule(const std::wstring& path, DWORD& error)
    {
        // Cleared on entry, so one variable can serve several calls. It stays 0 unless the load or
        // the size query fails, and then holds that step's last error.
        error = 0;
        HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!module) {
            error = GetLastError();
            return "not loaded";
        }
        // The name is asked back from the module instead of reusing path, so the version is looked
        // up under the name the module table gives.
        wchar_t name[MAX_PATH] = {};
        EXPECT_GT(GetModuleFileNameW(module, name, MAX_PATH), 0u);
        std::string text = "none";
        DWORD handle = 0;
        // A size of 0 means there is no version to read. The else branch fetches the last error at
        // once, before FreeLibrary can change it.
        if (const DWORD size = GetFileVersionInfoSizeW(name, &handle)) {
            std::vector<BYTE> block(size);
            VS_FIXEDFILEINFO* fixed = nullptr;
            UINT length = 0;
            if (GetFileVersionInfoW(name, handle, size, block.data()) &&
                VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length))
                text = std::to_string(fixed->dwFileVersionMS >> 16) + "." + std::to_string(fixed->dwFileVersionMS & 0xFFFF) +
                       "." + std::to_string(fixed->dwFileVersionLS >> 16) + "." + std::to_string(fixed->dwFileVersionLS & 0xFFFF);
        } else {
            error = GetLastError();
        }
        EXPECT_TRUE(FreeLibrary(module));
        return text;
    }
};

TEST_F(ElfVersionTest, StampedProgramsReadAsDataGiveTheirVersion)
{
    DWORD error = 0;
    EXPECT_EQ(VersionThroughModule(Peer("link_peer-2.6.1.0.exe"), error), "2.6.1.0");
    EXPECT_EQ(VersionThroughModule(Peer("link_peer-2.6.0.9.exe"), error), "2.6.0.9");
    // Read straight from the file as well, without loading it.
    DWORD handle = 0;
    EXPECT_GT(GetFileVersionInfoSizeW(Peer("link_peer-2.6.1.0.exe").c_str(), &handle), 0u);

    // A program without the stamp still loads, so the answer is "none" and not "not loaded"; only
    // the version query fails.
    EXPECT_EQ(VersionThroughModule(Peer("link_peer.exe"), error), "none");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));

    // The script has a program's name but not its format, so here the load itself must fail,
    // before any version is asked for.
    const auto script = Host(L"C:\\media\\setup.exe");
    std::filesystem::create_directories(script.parent_path());
    std::ofstream(script) << "#!/bin/sh\nexit 0\n";
    EXPECT_EQ(VersionThroughModule(L"C:\\media\\setup.exe", error), "not loaded");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

TEST_F(ElfVersionTest, AProgramReadsItsOwnStampedVersion)
{
    struct Case { const char* program; DWORD version; } cases[] = {
        {"link_peer-2.6.1.0.exe", 2610}, {"link_peer-2.6.0.9.exe", 2609}, {"link_peer.exe", 0}};
    for (const auto& c : cases) {
        // CreateProcessW may write into the command line, so it gets a mutable string. With no
        // application name given, the quoted first part names the program, and the quotes keep a
        // path with blanks in one piece.
        std::wstring line = L"\"" + Peer(c.program) + L"\" ownversion";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
        // Starts at 1, which no case expects, so an exit code that was never filled in cannot pass
        // for a version.
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, c.version) << c.program;
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}

TEST_F(ElfVersionTest, DamagedSectionTablesGiveNoVersion)
{
    const std::string path = std::string(KOVO_LINK_PEER_DIR) + "/link_peer-2.6.1.0.exe";
    std::vector<BYTE> program(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(program.data()), static_cast<std::streamsize>(program.size()));
    // The undamaged program must give a version image, or the empty results below would prove
    // nothing about the damage.
    ASSERT_FALSE(win32::ElfVersionImage(program).empty());
    // Each entry overwrites bytes at a fixed offset of the 64-bit ELF header, low byte first:
    // {0xFF, 0x7F} makes the names index 32767, and {0x10, 0x00} makes the entry size 16 instead
    // of 64.
    struct Damage { const char* what; size_t offset; std::vector<BYTE> bytes; } damages[] = {
        {"section table past the end", 0x28, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"names section out of range", 0x3E, {0xFF, 0x7F}},
        {"entry size not a section header's", 0x3A, {0x10, 0x00}},
        {"big-endian", 5, {2}},
    };
    // The sizes of the names section and of the version section itself set to 0 (found by fuzzing).
    uint64_t sectionTable = 0;
    uint16_t namesIndex = 0, sectionCount = 0;
    // memcpy reads the fields from the byte buffer without needing them aligned.
    std::memcpy(&sectionTable, program.data() + 0x28, 8);
    std::memcpy(&sectionCount, program.data() + 0x3C, 2);
    std::memcpy(&namesIndex, program.data() + 0x3E, 2);
    // A section header takes 64 bytes and holds its 8-byte size at offset 32. With a names index
    // of 30 the field lies 30 * 64 + 32 = 1952 bytes into the section table.
    const size_t namesSize = sectionTable + namesIndex * 64u + 32;
    const size_t versionSize = sectionTable + (sectionCount - 1u) * 64u + 32;  // objcopy appends it last
    std::vector<Damage> all(std::begin(damages), std::end(damages));
    all.push_back({"names section empty", namesSize, std::vector<BYTE>(8, 0)});
    all.push_back({"version section empty", versionSize, std::vector<BYTE>(8, 0)});
    for (const auto& damage : all) {
        // Every damage goes into a fresh copy, so an empty result comes from that one change
        // alone.
        std::vector<BYTE> copy = program;
        std::copy(damage.bytes.begin(), damage.bytes.end(), copy.begin() + static_cast<ptrdiff_t>(damage.offset));
        EXPECT_TRUE(win32::ElfVersionImage(copy).empty()) << damage.what;
    }
    // The cuts leave nothing, the 16 identification bytes, one byte less than the 64-byte ELF
    // header, half the program, and all but its last byte.
    for (const size_t cut : {size_t(0), size_t(16), size_t(63), program.size() / 2, program.size() - 1}) {
        const std::vector<BYTE> truncated(program.begin(), program.begin() + static_cast<ptrdiff_t>(cut));
        EXPECT_TRUE(win32::ElfVersionImage(truncated).empty()) << cut;
    }
}

}  // namespace
