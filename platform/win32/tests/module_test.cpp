/*
 * Exercises the Windows module calls on a Linux process: built-in libraries, shared objects
 * already loaded, PE files built on the spot, and shared objects offered under a .dll name. A
 * module handle is compared with independent sources such as dladdr, dlsym and the program's own
 * function addresses. Many tests make a ScratchFolder, whose machine/drive_c subfolder serves as
 * drive C:, and save MachineSettings to change what the machine allows. Loads change the process's
 * module list, so the tests free what they load and measure counts as differences.
 */
#include "platform/win32/builtin_modules.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/module.h"
#include "platform/win32/version_info.h"
#include "platform/win32/winerror.h"
#include "testing/host_code_fixture.h"
#include "testing/msi_fixture.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <memory>
#include <sys/resource.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Starts with room for 4 handles. With 10 modules the first call reports 80 bytes on a 64-bit
// build, more than the 32 offered, so the vector grows to 10 and the call is repeated. The loop
// also covers a list that grows between two calls.
std::vector<HMODULE> ListModules()
{
    std::vector<HMODULE> modules(4);
    DWORD needed = 0;
    // Grow until the list fits, as callers of EnumProcessModules do.
    while (true) {
        EXPECT_TRUE(EnumProcessModules(GetCurrentProcess(), modules.data(),
                                       static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed));
        if (needed <= modules.size() * sizeof(HMODULE))
            break;
        modules.resize(needed / sizeof(HMODULE));
    }
    // Cuts the unused slots off when fewer than 4 modules came back, so no null handles reach the
    // caller.
    modules.resize(needed / sizeof(HMODULE));
    return modules;
}

}  // namespace

TEST(Modules, BuiltinLibrariesGiveTheStandInsByName)
{
    // The ending and the letter case are optional in a module name, and loading a built-in gives
    // the same handle as looking it up.
    HMODULE kernel = GetModuleHandleW(L"KERNEL32");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(GetModuleHandleW(L"kernel32.dll"), kernel);
    EXPECT_EQ(LoadLibraryW(L"kernel32.dll"), kernel);
    EXPECT_NE(GetModuleHandleW(L"psapi.dll"), kernel);
    // The address handed out is that of the function linked into this program, so calls made
    // directly and calls through GetProcAddress run the same code.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel, "GetModuleHandleExW")),
              reinterpret_cast<void*>(&GetModuleHandleExW));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"psapi.dll"), "EnumProcessModules")),
              reinterpret_cast<void*>(&EnumProcessModules));
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(kernel, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    wchar_t path[MAX_PATH];
    // The result counts characters without the terminator: 3 for the drive, 8 for Windows, 9 for
    // System32 and 12 for the file name, each folder with its backslash, make 32.
    EXPECT_EQ(GetModuleFileNameW(kernel, path, MAX_PATH), 32u);
    EXPECT_STREQ(path, L"C:\\Windows\\System32\\kernel32.dll");
    HMODULE fromAddress = nullptr;
    // With the FROM_ADDRESS flag the name argument is an address and no string. The other flag
    // leaves the reference count alone, so no FreeLibrary has to follow.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(kernel), &fromAddress));
    EXPECT_EQ(fromAddress, kernel);
    EXPECT_EQ(GetModuleHandleW(L"nosuch.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// An address in a shared object names the object dladdr names, whatever segment it lies in; one in none fails.
TEST(Modules, AnAddressNamesTheSharedObjectThatHoldsIt)
{
    // Static, so it lies in the program's data segment, while the next variable lies on the stack.
    static const int programData = 7;
    const int onStack = 0;
    const auto onHeap = std::make_unique<int>(0);
    struct Case {
        const char* what;
        const void* address;
        bool inObject;
    };
    const Case cases[] = {
        {"the program's code", reinterpret_cast<const void*>(&GetModuleHandleExW), true},
        {"the program's data", &programData, true},
        {"libc's code", reinterpret_cast<const void*>(&::malloc), true},
        {"libstdc++'s code", reinterpret_cast<const void*>(static_cast<void* (*)(size_t)>(&::operator new)), true},
        {"the stack", &onStack, false},
        {"the heap", onHeap.get(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dl_info info{};
        // dladdr is the reference here. Comparing it with the table first makes sure a case really
        // lies where its name says before the module call is judged.
        ASSERT_EQ(dladdr(c.address, &info) != 0 && info.dli_fbase != nullptr, c.inObject);
        HMODULE module = nullptr;
        SetLastError(0);
        const BOOL found = GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(c.address), &module);
        EXPECT_EQ(found != FALSE, c.inObject);
        // The handle is the load address of the object, and a failed lookup has to leave it null.
        EXPECT_EQ(reinterpret_cast<void*>(module), c.inObject ? info.dli_fbase : nullptr);
        if (!c.inObject) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        }
    }
}

TEST(Modules, WithheldFunctionsAreMissingUntilRestored)
{
    kovo_testing::ScratchFolder folder("withhold");
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // Withheld as KERNEL32 and restored as kernel32.dll: both spellings must lead to the same
    // module, or the function would stay missing.
    win32::WithholdFunction(L"KERNEL32", "GetModuleHandleExW");
    EXPECT_EQ(GetProcAddress(kernel, "GetModuleHandleExW"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    win32::RestoreFunction(L"kernel32.dll", "GetModuleHandleExW");
    EXPECT_NE(GetProcAddress(kernel, "GetModuleHandleExW"), nullptr);

    // The machine's settings withhold it for every process of that machine.
    win32::MachineSettings settings;
    // The entry uses the module name without its ending, an exclamation mark and the function. It
    // takes effect at the next GetProcAddress after Save and ends the same way, with no module
    // loaded again.
    settings.missingFunctions.insert("psapi!EnumProcessModules");
    settings.Save();
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(L"psapi"), "EnumProcessModules"), nullptr);
    settings.missingFunctions.clear();
    settings.Save();
    EXPECT_NE(GetProcAddress(GetModuleHandleW(L"psapi"), "EnumProcessModules"), nullptr);
}

TEST(Modules, OnlyADelayLoadedLibraryUnloadsAndItsFunctionsBindAgain)
{
    kovo_testing::ScratchFolder folder("delay-unload");
    const struct {
        const char* name;
        BOOL unloaded;
    } cases[] = {
        {"msi.dll", TRUE},
        {"MSI.DLL", FALSE},  // the import's spelling, case included
        {"msi", FALSE},
        {"kernel32.dll", FALSE},  // bound at start, not by delayed loading
        {"nosuch.dll", FALSE},
        {"", FALSE},
        {nullptr, FALSE},
    };
    for (const auto& c : cases) {
        // Counted anew for each row, so a refused name has to leave the count as it was and the
        // one accepted name adds exactly one.
        const size_t before = win32::DelayLoadUnloadCount(L"msi.dll");
        EXPECT_EQ(__FUnloadDelayLoadedDLL2(c.name), c.unloaded) << (c.name ? c.name : "(null)");
        EXPECT_EQ(win32::DelayLoadUnloadCount(L"msi.dll"), before + (c.unloaded ? 1 : 0)) << (c.name ? c.name : "(null)");
    }
    HMODULE msi = GetModuleHandleW(L"msi.dll");
    ASSERT_NE(msi, nullptr);
    EXPECT_NE(GetProcAddress(msi, "DllRegisterServer"), nullptr) << "the next call binds it again";
    EXPECT_EQ(__FUnloadDelayLoadedDLL2("msi.dll"), TRUE) << "and it can be let go again";
}

TEST(Modules, AMachineCanRefuseToUnloadADelayLoadedLibrary)
{
    kovo_testing::ScratchFolder folder("delay-unload-refused");
    win32::MachineSettings settings;
    // Listed without the ending, yet it has to apply to msi.dll.
    settings.unloadRefused = {"msi"};
    settings.Save();
    const size_t before = win32::DelayLoadUnloadCount(L"msi.dll");
    EXPECT_EQ(__FUnloadDelayLoadedDLL2("msi.dll"), FALSE);
    EXPECT_EQ(win32::DelayLoadUnloadCount(L"msi.dll"), before);
    settings.unloadRefused.clear();
    settings.Save();
    // The same call succeeds once the entry is gone, so the refusal came from the setting and left
    // the library ready to unload.
    EXPECT_EQ(__FUnloadDelayLoadedDLL2("msi.dll"), TRUE);
    EXPECT_EQ(win32::DelayLoadUnloadCount(L"msi.dll"), before + 1);
}

TEST(Modules, ProgramModuleHasAWindowsFileNameAndIsListedFirst)
{
    HMODULE program = GetModuleHandleW(nullptr);
    ASSERT_NE(program, nullptr);
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 3u);
    // The host's root folder shows up as drive Z:, so the program gets a Windows path although it
    // lies outside drive C:.
    EXPECT_EQ(std::wstring(path).substr(0, 3), L"Z:\\");
    // The program's name is 20 characters long and has no ending, so it is compared with the last
    // 20 characters of the path.
    EXPECT_EQ(std::wstring(path).substr(length - 20), L"platform_win32_tests");

    // A short buffer gets a terminated prefix, the size as result and ERROR_INSUFFICIENT_BUFFER.
    wchar_t small[6];
    // Six places hold five characters and the terminator, while the result is the full size, 6. A
    // result equal to the size therefore means the path was cut.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 6), 6u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(small), std::wstring(path).substr(0, 5));

    // A static variable lies inside the program's image, so its address has to lead back to the
    // program's handle.
    static int ownVariable = 0;
    HMODULE owner = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&ownVariable), &owner));
    EXPECT_EQ(owner, program);

    const auto modules = ListModules();
    ASSERT_FALSE(modules.empty());
    EXPECT_EQ(modules.front(), program);
    EXPECT_NE(std::find(modules.begin(), modules.end(), GetModuleHandleW(L"kernel32.dll")), modules.end());
}

TEST(Modules, VirtualQueryWalkFindsTheProgramAndTheBuiltinModules)
{
    MEMORY_BASIC_INFORMATION info{};
    HMODULE program = GetModuleHandleW(nullptr);
    // VirtualQuery returns the number of bytes it filled in, so anything but the full structure
    // size is a failure.
    ASSERT_EQ(VirtualQuery(program, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.AllocationBase, static_cast<void*>(program));
    EXPECT_EQ(info.BaseAddress, static_cast<void*>(program));
    EXPECT_EQ(info.State, MEM_COMMIT);

    static int ownVariable = 0;
    // Just the allocation base is compared: the variable may lie in a later region of the image,
    // whose own base differs from the module handle.
    ASSERT_EQ(VirtualQuery(&ownVariable, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.AllocationBase, static_cast<void*>(program));

    // Walking from the lowest address region by region meets every module whose region starts it.
    std::vector<HMODULE> walked;
    auto* address = static_cast<char*>(nullptr) + 0x10000;
    // The walk ends when a query no longer fills the structure, which is how running past the last
    // region shows.
    while (VirtualQuery(address, &info, sizeof info) == sizeof info) {
        wchar_t name[16];
        // A module starts where a committed region is also the base of its allocation. The last
        // condition sorts out memory that is no module; a 16-character buffer is enough, since a
        // cut name still gives a nonzero result.
        if (info.BaseAddress == info.AllocationBase && info.State == MEM_COMMIT &&
            GetModuleFileNameW(static_cast<HMODULE>(info.BaseAddress), name, 16))
            walked.push_back(static_cast<HMODULE>(info.BaseAddress));
        // Steps from the region's base and not from the queried address, which could lie in its
        // middle; adding the size lands exactly on the next region.
        address = static_cast<char*>(info.BaseAddress) + info.RegionSize;
    }
    EXPECT_NE(std::find(walked.begin(), walked.end(), program), walked.end());
    EXPECT_NE(std::find(walked.begin(), walked.end(), GetModuleHandleW(L"psapi.dll")), walked.end());
}

TEST(Modules, PeLibrariesLoadFromTheirFolderWithTheirExports)
{
    kovo_testing::ScratchFolder folder("pe-modules");
    std::filesystem::create_directories(folder.Path() / "a");
    std::filesystem::create_directories(folder.Path() / "b");
    // Same file name in two folders but different exports, so the functions found tell which file
    // was loaded and that the name alone doesn't identify a module.
    kovo_testing::BuildPeDll(folder.Path() / "a", "kvmod.dll", "", {"Alpha", "Beta"});
    kovo_testing::BuildPeDll(folder.Path() / "b", "kvmod.dll", "", {"Gamma"});

    const std::wstring pathA = folder.WindowsPath("a/kvmod.dll");
    HMODULE a = LoadLibraryExW(pathA.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(a, nullptr) << GetLastError();
    HMODULE b = LoadLibraryExW(folder.WindowsPath("b/kvmod").c_str(), nullptr, 0);  // ".dll" is implied
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(GetProcAddress(a, "Alpha"), nullptr);
    EXPECT_EQ(GetProcAddress(a, "Gamma"), nullptr);
    EXPECT_NE(GetProcAddress(b, "Gamma"), nullptr);
    EXPECT_NE(GetProcAddress(a, "Alpha"), GetProcAddress(a, "Beta"));

    // The same file loaded again is the same module, freed only by its last FreeLibrary.
    EXPECT_EQ(LoadLibraryW(pathA.c_str()), a);
    // Two loads of the same file are outstanding here. The first FreeLibrary leaves the module
    // count alone, the second lowers it by one, and a third finds the handle no longer valid.
    const size_t before = win32::LoadedModuleCount();
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(win32::LoadedModuleCount(), before);
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(win32::LoadedModuleCount(), before - 1);
    EXPECT_FALSE(FreeLibrary(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // As a data file it has no callable exports and is not listed among the process's modules.
    HMODULE data = LoadLibraryExW(folder.WindowsPath("b/kvmod.dll").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(data, nullptr);
    // The file is already loaded as code through b, and the data view must still get a handle of
    // its own, or the missing exports below would belong to b.
    EXPECT_NE(data, b);
    EXPECT_EQ(GetProcAddress(data, "Gamma"), nullptr);
    const auto modules = ListModules();
    EXPECT_EQ(std::find(modules.begin(), modules.end(), data), modules.end());
    EXPECT_NE(std::find(modules.begin(), modules.end(), b), modules.end());
    FreeLibrary(data);
    FreeLibrary(b);
}

TEST(Modules, LoadFailuresSayWhy)
{
    kovo_testing::ScratchFolder folder("pe-bad");
    // The file exists but is no image, which gives another error than a file that can't be found,
    // whether by full path or by a bare name.
    folder.Write("text.dll", "this is not a program");
    EXPECT_EQ(LoadLibraryW(folder.WindowsPath("text.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    EXPECT_EQ(LoadLibraryW(folder.WindowsPath("absent.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryW(L"nosuchlibrary.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Modules, BareNamesTakeTheFirstFileOfTheSearchFoldersBeforeABuiltin)
{
    kovo_testing::ScratchFolder folder("pe-search");
    const auto windows = folder.Path() / "machine" / "drive_c" / "Windows";
    std::filesystem::create_directories(windows / "System32");
    std::filesystem::create_directories(folder.Path() / "current");
    // The files are laid out so that the export found reveals the folder it came from: FromSystem,
    // FromWindows or FromCurrent.
    kovo_testing::BuildPeDll(windows / "System32", "version.dll", "", {"FromSystem"});  // a file beside a built-in
    kovo_testing::BuildPeDll(windows / "System32", "kvboth.dll", "", {"FromSystem"});
    kovo_testing::BuildPeDll(windows, "kvwin.dll", "", {"FromWindows"});
    kovo_testing::BuildPeDll(folder.Path() / "current", "kvboth.dll", "", {"FromCurrent"});
    // A known system library is never taken from the current folder, only from the system folder.
    kovo_testing::BuildPeDll(folder.Path() / "current", "psapi.dll", "", {"FromCurrent"});
    kovo_testing::BuildPeDll(folder.Path() / "current", "shlwapi.dll", "", {"FromCurrent"});
    kovo_testing::BuildPeDll(windows / "System32", "shlwapi.dll", "", {"FromSystem"});
    // The bare names below are searched from here, so the test can't go on if the move fails.
    ASSERT_EQ(chdir((folder.Path() / "current").c_str()), 0);

    struct Case {
        const wchar_t* name;
        const char* exported;  // null: the built-in module stands in
    };
    // Traced by row: version.dll is found in System32 ahead of the built-in, and VERSION gets the
    // ending added. kvwin exists just in the Windows folder. KVBOTH lies in two places and the
    // current folder wins. psapi.dll lies in the current folder alone, which is skipped for a
    // system library, so the built-in answers. shlwapi.dll lies in both and the system folder's
    // file is taken.
    const Case cases[] = {
        {L"version.dll", "FromSystem"}, {L"VERSION", "FromSystem"},   {L"kvwin", "FromWindows"},
        {L"KVBOTH.DLL", "FromCurrent"}, {L"psapi.dll", nullptr},      {L"PSAPI", nullptr},
        {L"shlwapi.dll", "FromSystem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        HMODULE module = LoadLibraryW(c.name);
        ASSERT_NE(module, nullptr) << GetLastError();
        if (c.exported) {
            EXPECT_NE(GetProcAddress(module, c.exported), nullptr);
        } else {
            EXPECT_EQ(module, GetModuleHandleW(L"psapi.dll"));
            EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "EnumProcessModules")),
                      reinterpret_cast<void*>(&EnumProcessModules));
        }
        // Released before the next row, so VERSION, for one, has to be searched for again and
        // isn't answered by a module still held from the row before.
        EXPECT_TRUE(FreeLibrary(module));
    }
    EXPECT_EQ(LoadLibraryW(L"kvnowhere"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// Every shared object of the process answers a name it defines, at the address dlsym gives, and only such a name,
// whether its own tables settle the question or the loader is asked (versioned and indirect definitions).
TEST(Modules, SharedObjectsAnswerExactlyTheNamesTheyDefine)
{
    // The base doubles as the module handle, and the path lets dlopen find the same object again.
    struct Object {
        uintptr_t base;
        std::string path;
    };
    std::vector<Object> objects;
    // The callback is a plain function pointer, so the lambda can't capture; the vector travels
    // through the data pointer instead.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            uintptr_t low = UINTPTR_MAX;
            // The lowest loadable segment marks where the object starts in memory. If there is
            // none, low keeps its initial value and the object is left out below.
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD)
                    low = std::min<uintptr_t>(low, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            // The main program is reported with an empty name and the vdso has no file, so neither
            // can be opened by path. The address is rounded down to a 4096-byte page: 0x5230
            // becomes 0x5000.
            if (low != UINTPTR_MAX && !name.empty() && name.find("linux-vdso") == std::string::npos)
                static_cast<std::vector<Object>*>(data)->push_back({low & ~uintptr_t(0xFFF), name});
            return 0;
        },
        &objects);
    ASSERT_GT(objects.size(), 3u);
    const char* const names[] = {"malloc", "memcpy", "dlopen", "pthread_create", "_ZdlPv", "gzopen",
                                 "g_malloc", "xmlReadFile", "gsf_input_read", "libmsi_database_new",
                                 "NoSuchFunctionAnywhere", "_init", "sqrt"};
    int defined = 0;
    for (const Object& object : objects) {
        // RTLD_NOLOAD gives a handle just for an object already in the process, so the test brings
        // in nothing new. It still adds a reference, which dlclose drops at the end of the round.
        void* dl = dlopen(object.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        ASSERT_NE(dl, nullptr) << object.path;
        for (const char* name : names) {
            void* symbol = dlsym(dl, name);
            Dl_info info{};
            // dlsym on a handle also searches the object's dependencies: asked for malloc,
            // libstdc++ answers with libc's. The symbol counts as defined here just when dladdr
            // places it in the object with this base; otherwise GetProcAddress has to give null.
            const bool defines = symbol && dladdr(symbol, &info) && reinterpret_cast<uintptr_t>(info.dli_fbase) == object.base;
            defined += defines;
            EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(object.base), name)),
                      defines ? symbol : nullptr)
                << object.path << " " << name;
        }
        dlclose(dl);
    }
    // Keeps the comparison from passing emptily: if every answer were null on both sides, nothing
    // would have been tested.
    EXPECT_GT(defined, 5);
}

namespace {

// Gives an empty string when the mark doesn't exist, so a comparison with the expected text fails
// without a separate check.
std::string ReadMark(const std::filesystem::path& mark)
{
    std::ifstream in(mark);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Resolves the link in /proc to the real program file, so the folder is right however the test was
// started.
std::filesystem::path ProgramFolder()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path();
}

// Linux reports this in kilobytes. It is a high-water mark that doesn't fall when memory is freed,
// so a difference shows growth beyond the earlier peak.
long PeakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

// A shared object anywhere but in the program's own folder is never handed to the loader, whatever way it is
// named or searched for: its constructor would run before anything could refuse it. As data it is only read.
TEST(Modules, SharedObjectsLoadAsCodeOnlyFromTheProgramsOwnFolder)
{
    kovo_testing::ScratchFolder folder("host-code");
    const auto mark = folder.Path() / "mark";
    const auto system32 = folder.Path() / "machine" / "drive_c" / "Windows" / "System32";
    // The library's constructor writes the mark file, so the file's existence proves that the
    // loader ran its code.
    kovo_testing::BuildMarkingSharedObject(folder.Path() / "custom.dll", mark, {"QVPaths"});
    std::filesystem::create_directories(system32);
    // The copies carry the same constructor and mark path, so a single file gives away a run of
    // any of them.
    std::filesystem::copy_file(folder.Path() / "custom.dll", system32 / "kvsys.dll");
    std::filesystem::copy_file(folder.Path() / "custom.dll", folder.Path() / "kvcurrent.dll");
    ASSERT_EQ(chdir(folder.Path().c_str()), 0);

    struct Case {
        std::wstring name;
        DWORD flags;
    };
    // The first four rows name the file by full path, with flags that must not open a way round
    // the rule. The last two are bare names that reach a file through the search folders.
    const Case refused[] = {
        {folder.WindowsPath("custom.dll"), 0},
        {folder.WindowsPath("custom.dll"), LOAD_WITH_ALTERED_SEARCH_PATH},
        {folder.WindowsPath("custom.dll"), DONT_RESOLVE_DLL_REFERENCES},
        {L"C:\\Windows\\System32\\kvsys.dll", 0},
        {L"kvsys", 0},      // the machine's system folder
        {L"kvcurrent", 0},  // the current folder
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(testing::PrintToString(c.name) + " " + std::to_string(c.flags));
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExW(c.name.c_str(), nullptr, c.flags), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
        // A null handle alone would not be enough: the loader could have run the constructor
        // before the load was refused.
        EXPECT_FALSE(std::filesystem::exists(mark)) << ReadMark(mark);
    }
    const size_t before = win32::LoadedModuleCount();
    // Read as data, the same file is accepted, but its export stays unreachable, no mark appears
    // and the module count ends where it began.
    HMODULE data = LoadLibraryExW(folder.WindowsPath("custom.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(GetProcAddress(data, "QVPaths"), nullptr);
    EXPECT_TRUE(FreeLibrary(data));
    EXPECT_FALSE(std::filesystem::exists(mark));
    EXPECT_EQ(win32::LoadedModuleCount(), before);

    // The program's own module loads, by its own path or through a link that leads to it.
    const auto own = ProgramFolder() / ("kvown-" + std::to_string(getpid()) + ".so");
    // Built beside the program, in a folder other runs may share; the process id in the name keeps
    // them apart.
    kovo_testing::BuildMarkingSharedObject(own, mark, {"QVPaths"});
    // The link lies in the scratch folder and its target beside the program, so it is the place
    // the link leads to that decides.
    std::filesystem::create_symlink(own, folder.Path() / "linked.dll");
    for (const std::wstring& name : {win32::FromHostPath(own.string()), folder.WindowsPath("linked.dll")}) {
        SCOPED_TRACE(testing::PrintToString(name));
        // Cleared each round, so the text found after the load was written by this load and not by
        // the one before.
        std::filesystem::remove(mark);
        HMODULE module = LoadLibraryW(name.c_str());
        EXPECT_NE(module, nullptr) << GetLastError();
        EXPECT_EQ(ReadMark(mark), "ran");
        EXPECT_NE(GetProcAddress(module, "QVPaths"), nullptr);
        // The second name leads to the same file, whose constructor runs again just if this
        // release really unloads it.
        EXPECT_TRUE(FreeLibrary(module));
    }
    // This file lies outside the scratch folder, so the test removes it itself.
    std::filesystem::remove(own);
}

// A module read is bounded: a file past the largest module is refused before a byte of it is held, however it is
// asked for, while a real DLL with data after its image loads.
TEST(Modules, AModuleLargerThanAnyResourceLibraryIsRefusedUnread)
{
    kovo_testing::ScratchFolder folder("huge-module");
    // Carries a version and string 7, so that a successful load can be proved by reading from it
    // and not just by a handle.
    const auto dll = kovo_testing::BuildPeDll(folder.Path(), "custom.dll",
                                              "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nBEGIN\nEND\n"
                                              "STRINGTABLE\nBEGIN\n  7 \"seven\"\nEND\n");
    const std::wstring name = folder.WindowsPath("custom.dll");
    struct Case {
        const char* name;
        uintmax_t size;  // the DLL's file grown (sparse) to this size
        bool loads;
    };
    const Case cases[] = {
        {"a megabyte of data after the image", uintmax_t(1) << 20, true},
        {"one byte past the bound", win32::kLargestModuleFile + 1, false},
        {"two gigabytes", uintmax_t(2) << 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The image at the front stays as it is and the rest reads as zeros without taking disk
        // space, so even the two-gigabyte case is quick to set up.
        std::filesystem::resize_file(dll, c.size);
        const long peakBefore = PeakResidentKilobytes();
        const auto start = std::chrono::steady_clock::now();
        // As code and as data: the bound has to hold for both ways of loading.
        for (DWORD flags : {DWORD(0), DWORD(LOAD_LIBRARY_AS_DATAFILE)}) {
            SetLastError(0);
            HMODULE module = LoadLibraryExW(name.c_str(), nullptr, flags);
            EXPECT_EQ(module != nullptr, c.loads) << flags;
            if (module) {
                wchar_t text[16] = {};
                // The result is the length of "seven", which shows that the resources are still
                // found with a megabyte of other data behind the image.
                EXPECT_EQ(LoadStringW(module, 7, text, 16), 5);
                EXPECT_TRUE(FreeLibrary(module));
            } else {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) << flags;
            }
        }
        DWORD handle = 0;
        // The version functions take a file name and no module handle, so the bound is checked on
        // this route as well.
        EXPECT_EQ(GetFileVersionInfoSizeW(name.c_str(), &handle) != 0, c.loads);
        if (!c.loads) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
            // The time covers both loads and the version query together. Reading two gigabytes
            // would also push the peak far beyond the 16 MB allowed below, so staying under it
            // shows that the contents were not held.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
            EXPECT_LT(PeakResidentKilobytes() - peakBefore, 16 * 1024) << "kilobytes";
        }
    }
}
