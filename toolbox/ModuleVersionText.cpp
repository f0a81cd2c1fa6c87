// Reads the module file's fixed version record through the version.dll bindings; never raises.
#include "toolbox/ModuleVersionText.h"

#include "platform/win32/crt_format.h"
#include "platform/win32/module.h"
#include "platform/win32/version_info.h"
#include "toolbox/SystemLibraries.h"

#include <vector>

namespace KovoToolbox {
namespace {

// Turns the version record of a module's file into four dotted numbers. GetModuleVersionText first
// checks that all three version functions are bound, because ReadFileVersion calls them unchecked,
// and then splits the two words it gets back into halves. A failure in reading the name, the block
// or the record ends in the same text of four zeros.
typedef DWORD (*GetFileVersionInfoSizeFn)(LPCWSTR, LPDWORD);
typedef BOOL (*GetFileVersionInfoFn)(LPCWSTR, DWORD, DWORD, LPVOID);
typedef BOOL (*VerQueryValueFn)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

// The fixed record's version words, or false.
bool ReadFileVersion(HMODULE module, DWORD& high, DWORD& low)
{
    wchar_t name[MAX_PATH] = {};
    if (!GetModuleFileNameW(module, name, MAX_PATH))
        return false;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeFunc().As<GetFileVersionInfoSizeFn>()(name, &handle);
    if (!size)
        return false;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoFunc().As<GetFileVersionInfoFn>()(name, handle, size, block.data()))
        return false;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The single backslash asks for the fixed record at the root of the block. The pointer it
    // yields leads into block, so the two words are copied out before block is destroyed.
    if (!VerQueryValueFunc().As<VerQueryValueFn>()(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length) ||
        !fixed || length < sizeof(VS_FIXEDFILEINFO))
        return false;
    high = fixed->dwFileVersionMS;
    low = fixed->dwFileVersionLS;
    return true;
}

}  // namespace

std::wstring GetModuleVersionText(HMODULE module)
{
    if (!GetFileVersionInfoSizeFunc().IsAvailable() || !GetFileVersionInfoFunc().IsAvailable() ||
        !VerQueryValueFunc().IsAvailable())
        return {};
    DWORD high = 0, low = 0;
    if (!ReadFileVersion(module, high, low))
        return L"0.0.0.0";
    // Each word holds two 16-bit numbers: high 0x00090001 and low 0x00000106 give 9.1.0.262.
    return win32::FormatW(L"%u.%u.%u.%u", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
}

}  // namespace KovoToolbox
