/*
 * Takes a real divide fault through the stack walker and the symbol lookup, then checks that
 * imagehlp, ole32, psapi and ntdll can be reached by library and export name. The fault path
 * starts in a translator that throws the captured context out as a C++ exception; the test walks
 * from that context and names each frame. Symbol calls sit between SymInitialize and SymCleanup.
 * The check that the symbol library is mapped late runs in a separate process, since the walk in
 * this one may already have mapped it.
 */
#include "platform/win32/builtin_modules.h"
#include "platform/win32/com.h"
#include "platform/win32/imagehlp.h"
#include "platform/win32/module.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/psapi.h"
#include "platform/win32/seh.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

// Carries the faulting context from the translator to the catch block.
struct WalkedFault {
    CONTEXT* context;
};

// Throwing from the translator turns the hardware fault into an exception that an ordinary catch
// can take.
void WalkingTranslator(unsigned, EXCEPTION_POINTERS* info) { throw WalkedFault{info->ContextRecord}; }

// The division must stay exactly four lines below this constant, because the expected symbol text
// is built from it; anything inserted in between breaks the match. In the function below, noipa
// keeps it a real frame, volatile keeps the division from being folded, and no_sanitize lets the
// fault happen instead of a sanitizer report.
constexpr int kDivisionLine = __LINE__ + 4;
__attribute__((noipa, no_sanitize("undefined"))) int DivideForTheWalk(int divisor)
{
    volatile int by = divisor;
    return 7 / by;
}

// The addition leaves work to do after the call, so it cannot become a tail call and this frame
// stays on the stack to be walked.
__attribute__((noipa)) int CallerOfTheDivision(int divisor) { return DivideForTheWalk(divisor) + 1; }

// The symbol structure ends in a name of variable length, so the buffer adds 512 characters behind
// it and is aligned for the structure. An address without a symbol gives "?", which keeps the walk
// going and shows up in the comparison.
std::string SymbolOf(DWORD64 address, DWORD64* displacement)
{
    alignas(IMAGEHLP_SYMBOL) char storage[sizeof(IMAGEHLP_SYMBOL) + 512] = {};
    auto* symbol = reinterpret_cast<IMAGEHLP_SYMBOL*>(storage);
    symbol->SizeOfStruct = sizeof(IMAGEHLP_SYMBOL);
    symbol->MaxNameLength = 512;
    if (!SymGetSymFromAddr(GetCurrentProcess(), address, displacement, symbol)) return "?";
    return symbol->Name;
}

}  // namespace

TEST(SystemLibraries, ImageHelpWalksTheCapturedFramesWithFileAndLine)
{
    auto previous = _set_se_translator(WalkingTranslator);
    CONTEXT* context = nullptr;
    try {
        CallerOfTheDivision(0);
    } catch (const WalkedFault& fault) {
        context = fault.context;
    }
    // The translator is put back before the first assertion, so a failure cannot leave it
    // installed for later tests.
    _set_se_translator(previous);
    ASSERT_NE(context, nullptr);

    ASSERT_TRUE(SymInitialize(GetCurrentProcess(), nullptr, FALSE));
    STACKFRAME frame{};
    // Only the program counter is seeded; the walker takes the other registers from the context.
    frame.AddrPC = ADDRESS{context->Rip, 0, AddrModeFlat};
    std::vector<std::string> names;
    std::vector<DWORD64> frames;
    // StackWalk runs before the size test, so at most three frames are recorded and a fourth step
    // may be taken and dropped.
    while (StackWalk(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), nullptr, &frame, context, nullptr,
                     SymFunctionTableAccess, SymGetModuleBase, nullptr) &&
           names.size() < 3) {
        DWORD64 displacement = 0;
        names.push_back(SymbolOf(frame.AddrPC.Offset, &displacement));
        frames.push_back(frame.AddrFrame.Offset);
        EXPECT_NE(SymGetModuleBase(GetCurrentProcess(), frame.AddrPC.Offset), 0u);
    }
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "(anonymous namespace)::DivideForTheWalk(int) (system_libraries_test.cpp:" +
                            std::to_string(kDivisionLine) + ")");
    // Only the start is compared, because the line reported for a return address is not fixed
    // here.
    EXPECT_EQ(names[1].rfind("(anonymous namespace)::CallerOfTheDivision(int) (system_libraries_test.cpp:", 0), 0u)
        << names[1];
    // The stack grows downwards, so the callee's frame lies below its caller's.
    EXPECT_LT(frames[0], frames[1]);
    EXPECT_TRUE(SymCleanup(GetCurrentProcess()));

    // Another machine type, or a context the handler did not fill, gives no frame.
    STACKFRAME other{};
    EXPECT_FALSE(StackWalk(IMAGE_FILE_MACHINE_I386, GetCurrentProcess(), nullptr, &other, context, nullptr, nullptr,
                           nullptr, nullptr));
    CONTEXT unrelated{};
    EXPECT_FALSE(StackWalk(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), nullptr, &other, &unrelated, nullptr, nullptr,
                           nullptr, nullptr));
    char plain[64];
    // The result is the length without the terminator: "kovo::" 6, "Probe" 5 and "(int)" 5 make
    // 16.
    EXPECT_EQ(UnDecorateSymbolName("_ZN4kovo5ProbeEi", plain, sizeof plain, UNDNAME_COMPLETE), 16u);
    EXPECT_STREQ(plain, "kovo::Probe(int)");
}

// A run that never takes a stack trace never maps the symbol library and its decompressors.
TEST(SystemLibraries, SymbolLibraryIsMappedByTheFirstSymInitializeOnly)
{
    FILE* probe = popen(KOVO_TRACE_LIBRARY_PROBE, "r");
    ASSERT_NE(probe, nullptr);
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, probe) != nullptr;
    // Closing comes before the check on the read, so the child is reaped even when it printed
    // nothing.
    EXPECT_EQ(pclose(probe), 0);
    ASSERT_TRUE(read);
    EXPECT_STREQ(line, "before 0, started 1, after 1, cleaned 1\n");
}

TEST(SystemLibraries, LibrariesAreBoundByNameAndCanBeWithheld)
{
    HMODULE imagehlp = LoadLibraryW(L"IMAGEHLP.DLL");
    ASSERT_NE(imagehlp, nullptr);
    for (const char* name : {"SymInitialize", "SymCleanup", "StackWalk", "SymFunctionTableAccess", "SymGetModuleBase",
                             "SymGetSymFromAddr", "SymLoadModule", "SymSetOptions", "SymGetOptions",
                             "UnDecorateSymbolName"})
        EXPECT_NE(GetProcAddress(imagehlp, name), nullptr) << name;
    // The name works without its extension and in another case than the one loaded above, and a
    // handle already held sees the export disappear.
    win32::WithholdFunction(L"imagehlp", "StackWalk");
    EXPECT_EQ(GetProcAddress(imagehlp, "StackWalk"), nullptr);
    win32::RestoreAllFunctions();

    HMODULE ole32 = LoadLibraryW(L"ole32.dll");
    auto coInitializeEx = reinterpret_cast<HRESULT (*)(LPVOID, DWORD)>(GetProcAddress(ole32, "CoInitializeEx"));
    ASSERT_NE(coInitializeEx, nullptr);
    // COM counts initializations per thread, so a new thread gives a known start: first S_OK, then
    // S_FALSE. Both succeed, so each needs its own CoUninitialize.
    std::thread([&] {
        EXPECT_EQ(coInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(coInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
    }).join();

    // The program's extent holds its own code.
    MODULEINFO info{};
    // A null module means the program itself, here and in the name query below.
    ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), nullptr, &info, sizeof info));
    const auto code = reinterpret_cast<uintptr_t>(&CallerOfTheDivision);
    EXPECT_GE(code, reinterpret_cast<uintptr_t>(info.lpBaseOfDll));
    EXPECT_LT(code, reinterpret_cast<uintptr_t>(info.lpBaseOfDll) + info.SizeOfImage);
    char name[260];
    EXPECT_GT(GetModuleBaseNameA(GetCurrentProcess(), nullptr, name, sizeof name), 0u);
    EXPECT_STREQ(name, "platform_win32_tests");

    // ntdll's message table holds the exception texts, in the neutral language.
    HMODULE ntdll = LoadLibraryW(L"ntdll.dll");
    // Resource 1 in language 0, the neutral one.
    HRSRC table = FindResourceExW(ntdll, RT_MESSAGETABLE, MAKEINTRESOURCEW(1), 0);
    ASSERT_NE(table, nullptr);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(ntdll, table)));
    DWORD blocks = 0;
    // A message table begins with its block count as a DWORD; copying it out assumes nothing about
    // the alignment of the bytes.
    std::memcpy(&blocks, bytes, 4);
    EXPECT_GE(blocks, 20u);
}
