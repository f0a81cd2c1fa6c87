/*
 * Turns the exception record and registers of a crash into a text report that ends with a stack
 * trace. WriteReport puts down the exception, the fault address and the registers, then
 * WriteStackTrace chooses a walker: WalkStack when the image-help library can be bound and
 * initialized, else WalkFramePointers. Both walkers place a code address with GetLogicalAddress,
 * which finds the module in memory and the ELF section in its file, and pass the result to the
 * virtual ReportStackFrame, through which the derived class adds a line to its report. The
 * image-help pointers are shared by the whole process, and LoadImageHelp must have bound them
 * before symbols are loaded or the stack is walked.
 */
#include "app/ExceptionStackTrace.h"

#include "app/MessageTableReader.h"
#include "platform/win32/code_page.h"
#include "platform/win32/environment.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/imagehlp.h"
#include "platform/win32/module.h"
#include "platform/win32/path_api.h"
#include "platform/win32/psapi.h"
#include "platform/win32/sync.h"
#include "platform/win32/tool_help.h"

#include <cstring>
#include <fstream>
#include <iomanip>

namespace {

// The digits are a minimum width, not a limit: 5 with four digits gives "0005", while 0xC0000005
// with zero digits still gives all eight.
std::wstring Hex(DWORD64 value, int digits)
{
    // A stream of its own keeps the hexadecimal base and the zero fill from sticking to the
    // report's stream.
    std::wostringstream out;
    out << std::uppercase << std::hex << std::setfill(L'0') << std::setw(digits) << value;
    return out.str();
}

// The image-help functions, bound once for the process.
struct ImageHelp {
    // True only once every pointer below has been found; until then some of them may be null.
    bool bound = false;
    decltype(&SymInitialize) symInitialize = nullptr;
    decltype(&SymCleanup) symCleanup = nullptr;
    decltype(&StackWalk) stackWalk = nullptr;
    decltype(&SymFunctionTableAccess) symFunctionTableAccess = nullptr;
    decltype(&SymGetModuleBase) symGetModuleBase = nullptr;
    decltype(&SymGetSymFromAddr) symGetSymFromAddr = nullptr;
    decltype(&SymLoadModule) symLoadModule = nullptr;
    decltype(&SymSetOptions) symSetOptions = nullptr;
    decltype(&SymGetOptions) symGetOptions = nullptr;
    decltype(&UnDecorateSymbolName) unDecorateSymbolName = nullptr;
};

// The table is created on the first call and lives as long as the process, so later traces reuse
// the bound pointers.
ImageHelp& TheImageHelp()
{
    static ImageHelp help;
    return help;
}

// F follows from the pointer passed in, so the cast takes the signature declared for that pointer.
// Nothing checks that the name belongs to it: keep name and pointer paired. A missing export
// leaves the pointer null.
template <class F>
bool Bind(HMODULE module, const char* name, F& function)
{
    function = reinterpret_cast<F>(GetProcAddress(module, name));
    return function != nullptr;
}

// The section headers of a module's ELF file: the section holding an offset from the module's base.
bool FindElfSection(const std::string& hostFile, const unsigned char* image, DWORD64 rva, DWORD& section,
                    DWORD64& offset)
{
    // The field offsets used below hold for the 64-bit layout only, so a 32-bit file is turned
    // away here.
    if (std::memcmp(image, "\x7F" "ELF", 4) != 0 || image[4] != 2) return false;  // 64-bit ELF only
    uint16_t type = 0;
    std::memcpy(&type, image + 0x10, 2);
    // The loader normally leaves the section header table out of memory, so the table has to come
    // from the file on disk.
    std::ifstream file(hostFile, std::ios::binary);
    unsigned char header[64];
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return false;
    uint64_t tableOffset = 0;
    uint16_t entrySize = 0, count = 0;
    // From the ELF header: the table's file offset, the size of one entry and the number of
    // entries. memcpy avoids unaligned reads.
    std::memcpy(&tableOffset, header + 0x28, 8);
    std::memcpy(&entrySize, header + 0x3A, 2);
    std::memcpy(&count, header + 0x3C, 2);
    // The last field read from an entry ends at 0x28, so a smaller entry would be read past its
    // end. The limit on the count bounds the allocation below.
    if (entrySize < 0x28 || count == 0 || count > 4096) return false;
    std::vector<unsigned char> table(static_cast<size_t>(entrySize) * count);
    file.seekg(static_cast<std::streamoff>(tableOffset));
    if (!file.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(table.size()))) return false;
    const bool fixedAddresses = type == 2;  // an executable linked at fixed addresses: sections give them whole
    // Entry 0 is the reserved null section, so real sections count from 1, as in the report.
    for (uint16_t i = 1; i < count; ++i) {
        const unsigned char* entry = table.data() + static_cast<size_t>(entrySize) * i;
        uint64_t flags = 0, address = 0, size = 0;
        std::memcpy(&flags, entry + 0x08, 8);
        std::memcpy(&address, entry + 0x10, 8);
        std::memcpy(&size, entry + 0x20, 8);
        if (!(flags & 0x2) || address == 0) continue;  // not loaded
        // Brings both kinds of file to offsets from the module's base: in a fixed executable at
        // 0x400000, a section at 0x401000 starts at 0x1000. In other files the address is already
        // relative.
        const uint64_t start = fixedAddresses ? address - reinterpret_cast<uintptr_t>(image) : address;
        // The first match in table order wins. For a section starting at 0x1000, offset 0x1040
        // from the base gives 0x40 in that section.
        if (rva >= start && rva <= start + size) {
            section = i;
            offset = rva - start;
            return true;
        }
    }
    return false;
}

}  // namespace

namespace {

// Looks for the snapshot functions in kernel32.dll first, then in tlhelp32.dll. It only appends to
// the list, so the caller must pass it empty; false then means that nothing was added and another
// source can be tried.
bool GetModuleListToolHelp(ModuleList& modules)
{
    HMODULE library = LoadLibraryW(L"kernel32.dll");
    decltype(&CreateToolhelp32Snapshot) snapshot = nullptr;
    decltype(&Module32First) first = nullptr;
    decltype(&Module32Next) next = nullptr;
    if (!library || !Bind(library, "CreateToolhelp32Snapshot", snapshot) || !Bind(library, "Module32First", first) ||
        !Bind(library, "Module32Next", next)) {
        if (library) FreeLibrary(library);
        library = LoadLibraryW(L"tlhelp32.dll");
        if (!library) return false;
        if (!Bind(library, "CreateToolhelp32Snapshot", snapshot) || !Bind(library, "Module32First", first) ||
            !Bind(library, "Module32Next", next)) {
            FreeLibrary(library);
            return false;
        }
    }
    HANDLE handle = snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (handle != INVALID_HANDLE_VALUE) {
        MODULEENTRY32 entry{};
        // Module32First refuses an entry whose size field is not set beforehand.
        entry.dwSize = sizeof entry;
        for (BOOL more = first(handle, &entry); more; more = next(handle, &entry)) {
            ModuleEntry module;
            module.imageName = entry.szExePath;
            module.moduleName = entry.szModule;
            module.baseAddress = reinterpret_cast<uintptr_t>(entry.modBaseAddr);
            module.size = entry.modBaseSize;
            modules.push_back(module);
        }
        CloseHandle(handle);
    }
    // Released only now because the three function pointers lead into this library.
    FreeLibrary(library);
    return !modules.empty();
}

// The second source, asked when the snapshot functions give nothing. It collects module handles
// first, then queries base, size and names one handle at a time.
bool GetModuleListPsapi(ModuleList& modules)
{
    modules.clear();
    HMODULE psapi = LoadLibraryW(L"psapi.dll");
    if (!psapi) return false;
    decltype(&EnumProcessModules) enumerate = nullptr;
    decltype(&GetModuleFileNameExA) fileName = nullptr;
    decltype(&GetModuleBaseNameA) baseName = nullptr;
    decltype(&GetModuleInformation) information = nullptr;
    if (!Bind(psapi, "EnumProcessModules", enumerate) || !Bind(psapi, "GetModuleFileNameExA", fileName) ||
        !Bind(psapi, "GetModuleBaseNameA", baseName) || !Bind(psapi, "GetModuleInformation", information))
        return false;
    DWORD needed = 0;
    // The first call has no buffer and only asks for the size in bytes: 80 bytes mean ten 8-byte
    // handles. The second call fills the array.
    if (!enumerate(GetCurrentProcess(), nullptr, 0, &needed)) return false;
    std::vector<HMODULE> handles(needed / sizeof(HMODULE));
    if (!enumerate(GetCurrentProcess(), handles.data(), needed, &needed)) return false;
    for (HMODULE handle : handles) {
        ModuleEntry entry;
        char text[MAX_PATH] = {};
        MODULEINFO info{};
        // Without base and size an entry is of no use for loading symbols, so the module is left
        // out. A name that cannot be had merely stays empty.
        if (!information(GetCurrentProcess(), handle, &info, sizeof info)) continue;
        if (fileName(GetCurrentProcess(), handle, text, MAX_PATH)) entry.imageName = text;
        if (baseName(GetCurrentProcess(), handle, text, MAX_PATH)) entry.moduleName = text;
        entry.baseAddress = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
        entry.size = info.SizeOfImage;
        modules.push_back(entry);
    }
    return !modules.empty();
}

}  // namespace

bool GetModuleList(ModuleList& modules)
{
    modules.clear();
    if (GetModuleListToolHelp(modules)) return true;
    return GetModuleListPsapi(modules);
}

std::wstring ExceptionStackTrace::GetExceptionName(DWORD code)
{
    struct Name {
        DWORD code;
        const wchar_t* name;
    };
    static const Name names[] = {
        {0x80000001u, L"GUARD_PAGE"},           {0x80000002u, L"DATATYPE_MISALIGNMENT"},
        {0x80000003u, L"BREAKPOINT"},           {0x80000004u, L"SINGLE_STEP"},
        {0xC0000005u, L"ACCESS_VIOLATION"},     {0xC0000006u, L"IN_PAGE_ERROR"},
        {0xC0000008u, L"INVALID_HANDLE"},       {0xC000001Du, L"ILLEGAL_INSTRUCTION"},
        {0xC0000025u, L"NONCONTINUABLE_EXCEPTION"}, {0xC0000026u, L"INVALID_DISPOSITION"},
        {0xC000008Cu, L"ARRAY_BOUNDS_EXCEEDED"}, {0xC000008Du, L"FLT_DENORMAL_OPERAND"},
        {0xC000008Eu, L"FLT_DIVIDE_BY_ZERO"},   {0xC000008Fu, L"FLT_INEXACT_RESULT"},
        {0xC0000090u, L"FLT_INVALID_OPERATION"}, {0xC0000091u, L"FLT_OVERFLOW"},
        {0xC0000092u, L"FLT_STACK_CHECK"},      {0xC0000093u, L"FLT_UNDERFLOW"},
        {0xC0000094u, L"INT_DIVIDE_BY_ZERO"},   {0xC0000095u, L"INT_OVERFLOW"},
        {0xC0000096u, L"PRIV_INSTRUCTION"},     {0xC00000FDu, L"STACK_OVERFLOW"},
    };
    // The fixed names come first, so common codes read the same whatever the system's message
    // texts are: 0xC0000094 gives "INT_DIVIDE_BY_ZERO".
    for (const Name& n : names)
        if (n.code == code) return n.name;
    wchar_t text[512] = {};
    DWORD size = 512;
    const CMessageTableReader ntdll(LoadLibraryW(L"ntdll.dll"), 0);
    // Any result but zero counts as no text; the report then shows the code with empty
    // parentheses.
    if (ntdll.GetMessage(code, text, &size) != 0) return L"";
    return text;
}

bool ExceptionStackTrace::GetLogicalAddress(const void* address, char* moduleFile, DWORD size, DWORD& section,
                                            DWORD64& offset)
{
    MEMORY_BASIC_INFORMATION region{};
    // Only memory mapped from an image file passes. An address on the heap or the stack, such as
    // the target of a wild jump, belongs to no module.
    if (!VirtualQuery(address, &region, sizeof region) || !region.AllocationBase || region.Type != MEM_IMAGE)
        return false;
    // A module handle is the module's base address, so the base of the region's allocation can be
    // used as one.
    const auto module = static_cast<HMODULE>(region.AllocationBase);
    WCHAR path[MAX_PATH] = {};
    if (!GetModuleFileNameW(module, path, MAX_PATH)) return false;
    if (moduleFile && size) {
        // A path that does not fit makes the conversion fail, and the name becomes empty rather
        // than cut. GetLogicalAddressWide and WriteFrame convert back with code page 1252 too, so
        // change all three together.
        const int bytes = WideCharToMultiByte(1252, 0, path, -1, moduleFile, static_cast<int>(size), nullptr, nullptr);
        if (bytes <= 0) moduleFile[0] = '\0';
        moduleFile[size - 1] = '\0';
    }
    const auto* image = static_cast<const unsigned char*>(region.AllocationBase);
    const DWORD64 rva = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(image);
    // By now the module name is filled in, so on a false result it may be set while section and
    // offset are untouched.
    return FindElfSection(win32::ToHostPath(path), image, rva, section, offset);
}

// Takes the narrow result and widens it. When the address cannot be placed it returns before
// touching moduleFile, so the caller's buffer keeps what it held.
bool ExceptionStackTrace::GetLogicalAddressWide(const void* address, wchar_t* moduleFile, DWORD size, DWORD& section,
                                                DWORD64& offset)
{
    char narrow[MAX_PATH] = {};
    if (!GetLogicalAddress(address, narrow, MAX_PATH, section, offset)) return false;
    if (moduleFile && size) {
        if (MultiByteToWideChar(1252, 0, narrow, -1, moduleFile, static_cast<int>(size)) <= 0) moduleFile[0] = L'\0';
        moduleFile[size - 1] = L'\0';
    }
    return true;
}

bool ExceptionStackTrace::LoadImageHelp()
{
    ImageHelp& help = TheImageHelp();
    // A successful binding is kept for the process. After a failed one, the next trace tries
    // again.
    if (help.bound) return true;
    HMODULE module = LoadLibraryW(L"IMAGEHLP.DLL");
    if (!module) return false;
    // The chain stops at the first missing function and leaves bound false, so a partly filled
    // table is not taken for a usable one. On success the library must stay loaded, since the
    // pointers lead into it.
    help.bound = Bind(module, "SymInitialize", help.symInitialize) && Bind(module, "SymCleanup", help.symCleanup) &&
                 Bind(module, "StackWalk", help.stackWalk) &&
                 Bind(module, "SymFunctionTableAccess", help.symFunctionTableAccess) &&
                 Bind(module, "SymGetModuleBase", help.symGetModuleBase) &&
                 Bind(module, "SymGetSymFromAddr", help.symGetSymFromAddr) &&
                 Bind(module, "SymLoadModule", help.symLoadModule) && Bind(module, "SymSetOptions", help.symSetOptions) &&
                 Bind(module, "SymGetOptions", help.symGetOptions) &&
                 Bind(module, "UnDecorateSymbolName", help.unDecorateSymbolName);
    return help.bound;
}

// Needs a successful symInitialize. Results are not checked: a module whose symbols cannot be
// loaded costs its frames their names but does not stop the trace, and an empty module list loads
// nothing.
void ExceptionStackTrace::LoadModuleSymbols()
{
    ModuleList modules;
    GetModuleList(modules);
    for (const ModuleEntry& module : modules)
        TheImageHelp().symLoadModule(GetCurrentProcess(), nullptr, module.imageName.c_str(), module.moduleName.c_str(),
                                     module.baseAddress, module.size);
}

void ExceptionStackTrace::WriteStackTrace(EXCEPTION_POINTERS* pointers)
{
    try {
        const CONTEXT* context = pointers ? pointers->ContextRecord : nullptr;
        if (!context) return;
        // Without the library the frames still get module, section and offset, but no function
        // names.
        if (!LoadImageHelp()) {
            WalkFramePointers(context);
            return;
        }
        // The search path: the current folder, the program's folder and the symbol path variables.
        std::string path;
        char text[MAX_PATH] = {};
        WCHAR wide[MAX_PATH] = {};
        if (GetCurrentDirectoryW(MAX_PATH, wide) && WideCharToMultiByte(CP_ACP, 0, wide, -1, text, MAX_PATH, nullptr, nullptr))
            path += std::string(text) + ";";
        if (GetModuleFileNameW(nullptr, wide, MAX_PATH) &&
            WideCharToMultiByte(CP_ACP, 0, wide, -1, text, MAX_PATH, nullptr, nullptr)) {
            std::string folder = text;
            const size_t cut = folder.find_last_of("\\/:");
            // Drops the file name: "C:\app\setup.exe" becomes "C:\app". After a bare drive the
            // colon stays, so "C:setup.exe" becomes "C:".
            if (cut != std::string::npos) folder.erase(folder[cut] == ':' ? cut + 1 : cut);
            path += folder + ";";
        }
        // A variable that is not set returns zero and adds nothing to the path.
        for (const wchar_t* name : {L"_NT_SYMBOL_PATH", L"_NT_ALTERNATE_SYMBOL_PATH", L"SYSTEMROOT"}) {
            if (GetEnvironmentVariableW(name, wide, MAX_PATH) &&
                WideCharToMultiByte(CP_ACP, 0, wide, -1, text, MAX_PATH, nullptr, nullptr))
                path += std::string(text) + ";";
        }
        // Every piece was added with a semicolon behind it; this removes the last one.
        if (!path.empty()) path.pop_back();
        ImageHelp& help = TheImageHelp();
        // FALSE keeps the library from loading the process's modules on its own; LoadModuleSymbols
        // does that next. A null path leaves the search path to the library's default.
        if (!help.symInitialize(GetCurrentProcess(), path.empty() ? nullptr : path.c_str(), FALSE)) {
            WalkFramePointers(context);
            return;
        }
        // The order matters: the walk asks the library for module bases and function tables, which
        // it knows only for loaded modules, and the cleanup discards them again.
        LoadModuleSymbols();
        WalkStack(context);
        help.symCleanup(GetCurrentProcess());
    } catch (...) {
        // The trace ends quietly.
    }
}

void ExceptionStackTrace::WalkStack(const CONTEXT* context)
{
    ImageHelp& help = TheImageHelp();
    STACKFRAME frame{};
    // The walk starts at the faulting instruction with the stack and frame pointers of that
    // moment, all as flat addresses.
    frame.AddrPC = ADDRESS{context->Rip, 0, AddrModeFlat};
    frame.AddrStack = ADDRESS{context->Rsp, 0, AddrModeFlat};
    frame.AddrFrame = ADDRESS{context->Rbp, 0, AddrModeFlat};
    for (;;) {
        // StackWalk may change the context it is given, hence the const_cast. WriteReport has
        // printed the registers before this point, so the report shows their values at the fault.
        if (!help.stackWalk(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), nullptr, &frame,
                            const_cast<CONTEXT*>(context), nullptr, help.symFunctionTableAccess,
                            help.symGetModuleBase, nullptr))
            break;
        if (frame.AddrFrame.Offset == 0) break;
        char module[130] = {};
        DWORD section = 0;
        DWORD64 offset = 0;
        // An address outside every known section ends the walk, and that frame is not reported.
        if (!GetLogicalAddress(reinterpret_cast<const void*>(frame.AddrPC.Offset), module, sizeof module, section,
                               offset))
            break;
        // The symbol's name is stored behind the structure, so the buffer adds 512 bytes for it.
        // alignas makes the cast to the structure valid.
        alignas(IMAGEHLP_SYMBOL) char storage[sizeof(IMAGEHLP_SYMBOL) + 512] = {};
        auto* symbol = reinterpret_cast<IMAGEHLP_SYMBOL*>(storage);
        symbol->SizeOfStruct = sizeof(IMAGEHLP_SYMBOL);
        symbol->MaxNameLength = 512;
        DWORD64 displacement = 0;
        // The displacement is the distance from the start of the symbol to the address. Without a
        // symbol the frame is still reported, with a null name.
        const bool named = help.symGetSymFromAddr(GetCurrentProcess(), frame.AddrPC.Offset, &displacement, symbol);
        ReportStackFrame(frame.AddrPC.Offset, frame.AddrFrame.Offset, section, offset, module,
                         named ? symbol->Name : nullptr, named ? displacement : 0);
    }
}

void ExceptionStackTrace::WalkFramePointers(const CONTEXT* context)
{
    // The chain is read from the copy of the faulting stack the handler kept: that stack is gone by now.
    DWORD64 pc = context->Rip;
    DWORD64 framePointer = context->Rbp;
    // The count bounds the trace at 256 frames, however long the chain is, as after runaway
    // recursion.
    for (int guard = 0; guard < 256; ++guard) {
        char module[130] = {};
        DWORD section = 0;
        DWORD64 offset = 0;
        if (!GetLogicalAddress(reinterpret_cast<const void*>(pc), module, sizeof module, section, offset)) break;
        ReportStackFrame(pc, framePointer, section, offset, module, nullptr, 0);
        // At the frame pointer lie the caller's saved frame pointer and, eight bytes above it, the
        // return address. Code built without frame pointers does not keep this layout, and the
        // chain can end early there.
        DWORD64 words[2] = {};
        if (!win32::ReadCapturedStack(context, framePointer, words, sizeof words)) break;
        const DWORD64 next = words[0];
        // The stack grows downwards, so a caller's frame must lie higher: from 0x1000, a saved
        // 0x1040 is followed, while 0, 0x0FC0 or 0x1043 ends the trace. This also rules out loops.
        if (next % 8 != 0 || next <= framePointer) break;
        pc = words[1];
        framePointer = next;
    }
}

void OrlaExceptionStackTrace::WriteReport(EXCEPTION_POINTERS* pointers)
{
    if (!pointers || !pointers->ExceptionRecord || !pointers->ContextRecord) return;
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    const CONTEXT& c = *pointers->ContextRecord;
    report_ << L"Exception code: " << Hex(record.ExceptionCode, 0) << L" (" << GetExceptionName(record.ExceptionCode)
            << L")\n" << std::flush;
    wchar_t module[MAX_PATH] = {};
    DWORD section = 0;
    DWORD64 offset = 0;
    // The result is not checked: for an address that cannot be placed, the zeroed variables print
    // as 0000:00000000, and the module name may be empty.
    GetLogicalAddressWide(record.ExceptionAddress, module, MAX_PATH, section, offset);
    report_ << L"Fault address:  " << Hex(reinterpret_cast<uintptr_t>(record.ExceptionAddress), 16) << L" "
            << Hex(section, 4) << L":" << Hex(offset, 8) << L" " << module << L"\n" << std::flush;
    report_ << L"\nRegisters:\n" << std::flush;
    const std::pair<const wchar_t*, DWORD64> registers[] = {
        {L"RAX:", c.Rax}, {L"RBX:", c.Rbx}, {L"RCX:", c.Rcx}, {L"RDX:", c.Rdx}, {L"RSI:", c.Rsi}, {L"RDI:", c.Rdi},
        {L"R8:", c.R8},   {L"R9:", c.R9},   {L"R10:", c.R10}, {L"R11:", c.R11}, {L"R12:", c.R12}, {L"R13:", c.R13},
        {L"R14:", c.R14}, {L"R15:", c.R15},
    };
    for (const auto& [name, value] : registers) report_ << name << Hex(value, 16) << L"\n" << std::flush;
    report_ << L"CS:RIP:" << Hex(c.SegCs, 4) << Hex(c.Rip, 16) << L"\n" << std::flush;
    report_ << L"SS:RSP:" << Hex(c.SegSs, 4) << Hex(c.Rsp, 16) << L" RBP:" << Hex(c.Rbp, 16) << L"\n" << std::flush;
    report_ << L"DS:" << Hex(c.SegDs, 4) << L" ES:" << Hex(c.SegEs, 4) << L" FS:" << Hex(c.SegFs, 4) << L" GS:"
            << Hex(c.SegGs, 4) << L"\n" << std::flush;
    report_ << L"Flags:" << Hex(c.EFlags, 8) << L"\n" << std::flush;
    report_ << L"\nStack Trace\n" << std::flush;
    report_ << L"Address  Frame    LogicalAddr    Module    SymbolName + Offset\n" << std::flush;
    // Comes last because the trace may break off early; everything above is in the report by then.
    WriteStackTrace(pointers);
}

// Writes one line per frame under the column heading of WriteReport. A null module or symbol
// leaves its column empty.
void OrlaExceptionStackTrace::WriteFrame(DWORD64 codeAddress, DWORD64 framePointer, DWORD section, DWORD64 offset,
                                         const char* moduleFile, const char* symbol, DWORD64 displacement)
{
    wchar_t module[MAX_PATH] = {};
    if (moduleFile) MultiByteToWideChar(1252, 0, moduleFile, -1, module, MAX_PATH);
    report_ << Hex(codeAddress, 16) << L" " << Hex(framePointer, 16) << L" " << Hex(section, 4) << L":"
            << Hex(offset, 8) << L" " << module << L" ";
    if (symbol) {
        wchar_t name[1024] = {};
        // Room enough for the names WalkStack delivers, which it limits to 512 characters.
        MultiByteToWideChar(CP_ACP, 0, symbol, -1, name, 1024);
        // The displacement is decimal, unlike the other numbers of the line: 0x10 bytes into a
        // function reads "+ 16".
        report_ << name << L" + " << std::dec << displacement;
    }
    report_ << L"\n" << std::flush;
}
