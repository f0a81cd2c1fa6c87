// Fuzzing harness of the PE reader a distribution's DLLs go through: mutated DLLs (string tables in two languages,
// named and numbered resources, a version resource, exports, a relocation section) are loaded as images and as
// data; every resource is found, loaded and sized, every string of every string-table block is read at three
// buffer sizes, the version resource is queried and every export is looked up. The same bytes are parsed in place.
// Run by hand under the sanitizers: pe_module_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "platform/win32/file_api.h"
#include "platform/win32/host_path.h"
#include "platform/win32/module.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/string_tables.h"
#include "platform/win32/version_info.h"
#include "testing/pe_fixture.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

LPCWSTR KeyParam(const win32::ResourceKey& key)
{
    return key.isName ? key.name.c_str() : MAKEINTRESOURCEW(key.id);
}

BOOL CountLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count)
{
    ++*reinterpret_cast<size_t*>(count);
    return TRUE;
}

// Reads every byte handed out, so that the sanitizers see a view that runs past its buffer.
volatile unsigned g_sink = 0;
void Touch(const void* data, size_t size)
{
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += static_cast<const BYTE*>(data)[i];
    g_sink = g_sink + sum;
}

void ReadModule(HMODULE module)
{
    HMODULE resolved = nullptr;
    const win32::ResourceTree* tree = win32::ModuleResourceTree(module, resolved);
    if (!tree)
        return;
    for (const auto& [type, names] : *tree) {
        for (const auto& [name, languages] : names) {
            size_t counted = 0;
            EnumResourceLanguagesW(module, KeyParam(type), KeyParam(name), CountLanguage, reinterpret_cast<LONG_PTR>(&counted));
            for (const auto& [language, data] : languages) {
                HRSRC found = FindResourceExW(module, KeyParam(type), KeyParam(name), language);
                if (!found)
                    continue;
                HGLOBAL loaded = LoadResource(module, found);
                Touch(LockResource(loaded), SizeofResource(module, found));
                FreeResource(loaded);
            }
            if (type.isName || type.id != 6 || name.isName || name.id == 0)
                continue;
            for (UINT index = 0; index < 16; ++index) {
                const UINT id = (name.id - 1u) * 16 + index;
                wchar_t small[4], large[512];
                Touch(small, sizeof(WCHAR) * static_cast<size_t>(LoadStringW(module, id, small, 4)));
                Touch(large, sizeof(WCHAR) * static_cast<size_t>(LoadStringW(module, id, large, 512)));
                const wchar_t* view = nullptr;
                const int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&view), 0);
                if (view && length > 0)
                    Touch(view, sizeof(WCHAR) * static_cast<size_t>(length));
            }
        }
    }
}

void ReadVersion(const std::wstring& path)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0 || size > (1u << 24))
        return;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), handle, size, block.data()))
        return;
    for (const wchar_t* query : {L"\\", L"\\VarFileInfo\\Translation", L"\\StringFileInfo\\040904b0\\FileVersion",
                                 L"\\StringFileInfo\\040704e4\\ProductName"}) {
        LPVOID value = nullptr;
        UINT length = 0;
        // A text's length counts characters, any other value's bytes; a value typed binary may stand where a
        // text is asked for, so only as many bytes as the length are sure to be there.
        if (VerQueryValueW(block.data(), query, &value, &length) && value)
            Touch(value, length);
    }
}

void ReadInPlace(const kovo_fuzz::Bytes& input)
{
    win32::PeImage image;
    DWORD error = 0;
    if (!image.ParseLasting(std::span<const BYTE>(input.data(), input.size()), error))
        return;
    for (const std::string& name : image.ExportNames())
        if (const BYTE* address = image.ExportAddress(name))
            Touch(address, 1);
    for (const auto& [type, names] : image.Resources())
        for (const auto& [name, languages] : names)
            for (const auto& [language, data] : languages) {
                Touch(data.Bytes().data(), data.Bytes().size());
                std::wstring text;
                if (!type.isName && type.id == 6)
                    for (UINT index = 0; index < 16; ++index)
                        win32::ReadStringFromBlock(data.Bytes(), index, text);
            }
}

}  // namespace

int main(int argc, char** argv)
{
    const kovo_fuzz::LoopOptions options = kovo_fuzz::ParseLoopOptions(argc, argv);
    const fs::path work = fs::temp_directory_path() / ("pe_module_fuzz-" + std::to_string(::getpid()));
    fs::create_directories(work / "machine" / "drive_c" / "dist");
    ::setenv("SETUP_MACHINE_ROOT", (work / "machine").c_str(), 1);
    const std::string script =
        "LANGUAGE 9, 1\nSTRINGTABLE\nBEGIN\n 1 \"One\"\n 17 \"Seventeen \\x263a\"\n 1000 \"Suite\"\nEND\n"
        "LANGUAGE 7, 1\nSTRINGTABLE\nBEGIN\n 1 \"Eins\"\n 1000 \"Paket\"\nEND\n"
        "LANGUAGE 9, 1\nPAYLOAD RCDATA { \"abc\", 1, 2 }\n7 RCDATA { 65535 }\n"
        "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nPRODUCTVERSION 1,2,0,0\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n"
        "  BLOCK \"040904b0\"\n  BEGIN\n   VALUE \"FileVersion\", \"1.2.3.4\"\n   VALUE \"ProductName\", \"Fuzz\"\n"
        "  END\n END\n BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x409, 1200\n END\nEND\n";
    std::vector<kovo_fuzz::Bytes> seeds;
    seeds.push_back(kovo_fuzz::ReadBytes(kovo_testing::BuildPeDll(work, "strings.dll", script).string()));
    seeds.push_back(kovo_fuzz::ReadBytes(
        kovo_testing::BuildPeDll(work, "exports.dll", "STRINGTABLE\nBEGIN\n 5 \"Five\"\nEND\n", {"Start", "Stop"}, true)
            .string()));

    const fs::path dll = work / "machine" / "drive_c" / "dist" / "fuzz.dll";
    const std::wstring path = L"C:\\dist\\fuzz.dll";
    kovo_fuzz::RunMutationLoop("pe_module_fuzz", seeds, options, [&](const kovo_fuzz::Bytes& input) {
        // A Linux program is opened by the dynamic loader, which would run it: elf_version_fuzz reads those.
        if (input.size() >= 4 && std::memcmp(input.data(), "\x7F" "ELF", 4) == 0)
            return;
        kovo_fuzz::WriteBytes(dll.string(), input);
        for (DWORD flags : {DWORD{0}, DWORD{LOAD_LIBRARY_AS_DATAFILE}}) {
            HMODULE module = LoadLibraryExW(path.c_str(), nullptr, flags);
            if (!module)
                continue;
            ReadModule(module);
            for (const char* name : {"Start", "Stop", "DllMain", ""})
                GetProcAddress(module, name);
            FreeLibrary(module);
        }
        ReadVersion(path);
        ReadInPlace(input);
    });
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
