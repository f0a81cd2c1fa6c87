/*
 * Turns structured exceptions into C++ exceptions and puts them into words. Once installed on a
 * thread, TranslateStructuredException is called by the C runtime when a fault occurs there and
 * throws the class that fits the code. Whoever catches it calls GetDescription, which takes its
 * text from ntdll's message table or, for a failed delay load, from a string resource.
 */
#include "app/StructuredException.h"

#include "app/MessageTableReader.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/format_message.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/win_app.h"
#include "platform/win32/winerror.h"
#include "toolbox/ResourceStrings.h"

#include <cwchar>
#include <vector>

namespace {

constexpr UINT kUnknownErrorMessage = 19;
constexpr UINT kWrittenWord = 200;
constexpr UINT kReadWord = 284;
constexpr UINT kMissingExportMessage = 5001;

std::wstring ProgramString(UINT id)
{
    std::wstring text;
    bool found = false;
    KovoToolbox::LoadStringFromResource(GetModuleHandleW(nullptr), id, text, 0, true, &found);
    return found ? text : std::wstring();
}

// Each byte becomes one wide character, which is exact for ASCII names.
std::wstring Widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Cuts the text to fit and always terminates it. The result excludes the terminator: ten
// characters into a buffer of five copy four and return 4.
int CopyInto(const std::wstring& text, wchar_t* buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
    std::wmemcpy(buffer, text.data(), n);
    buffer[n] = L'\0';
    return static_cast<int>(n);
}

}  // namespace

int SEH_Exception::GetDescription(wchar_t* buffer, int size) const
{
    if (!buffer || size <= 0) return 0;
    std::vector<wchar_t> text(static_cast<size_t>(size), L'\0');
    DWORD length = static_cast<DWORD>(size);
    const CMessageTableReader ntdll(LoadLibraryW(L"ntdll.dll"), 0);
    if (ntdll.GetMessage(code_, text.data(), &length) != 0) return 0;  // the buffer stays as it was
    // Only the access-violation text has places to fill in; other messages are copied as they are.
    if (code_ != EXCEPTION_ACCESS_VIOLATION || !pointers_ || !pointers_->ExceptionRecord)
        return CopyInto(text.data(), buffer, size);
    const EXCEPTION_RECORD& record = *pointers_->ExceptionRecord;
    // For an access violation the first parameter is the kind of access and the second the address
    // touched. All bits set stands for a missing parameter and matches neither kind, so the word
    // stays empty, as it does for an execute fault.
    const ULONG_PTR kind = record.NumberParameters > 0 ? record.ExceptionInformation[0] : ~ULONG_PTR{0};
    const std::wstring word = kind == EXCEPTION_READ_FAULT    ? ProgramString(kReadWord)
                              : kind == EXCEPTION_WRITE_FAULT ? ProgramString(kWrittenWord)
                                                              : std::wstring();
    wchar_t filled[261] = {};
    // The message from ntdll is itself the format, so the arguments must keep its order:
    // instruction address, address touched, word. _TRUNCATE cuts a long result to 260 characters.
    _snwprintf_s(filled, 261, _TRUNCATE, text.data(), record.ExceptionAddress,
                 reinterpret_cast<void*>(record.NumberParameters > 1 ? record.ExceptionInformation[1] : 0),
                 word.c_str());
    return CopyInto(ProgramString(kUnknownErrorMessage) + filled, buffer, size);
}

DelayLoadException::DelayLoadException(unsigned int code, EXCEPTION_POINTERS* pointers) : SEH_Exception(code, pointers)
{
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    // The delay-load helper passes the address of its DelayLoadInfo as the first exception
    // parameter. Without it the members keep their initial values.
    const auto* info = record && record->NumberParameters > 0
                           ? reinterpret_cast<const DelayLoadInfo*>(record->ExceptionInformation[0])
                           : nullptr;
    if (!info) return;
    if (info->szDll) dllName_ = info->szDll;
    // The name and the ordinal share a union, so this flag must decide which one is read.
    importByName_ = info->dlp.fImportByName != FALSE;
    if (importByName_ && info->dlp.szProcName)
        functionName_ = info->dlp.szProcName;
    else if (!importByName_)
        ordinal_ = info->dlp.dwOrdinal;
}

int DelayLoadException::GetDescription(wchar_t* buffer, int size) const
{
    std::wstring message;
    bool found = false;
    KovoToolbox::LoadStringFromResource(AfxGetResourceHandle(), kMissingExportMessage, message, 0, true, &found);
    if (!found) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    WCHAR program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    const wchar_t* slash = std::wcsrchr(program, L'\\');
    const std::wstring file = slash ? slash + 1 : program;
    const std::wstring dll = Widened(dllName_);
    const std::wstring function = importByName_ ? Widened(functionName_) : std::to_wstring(ordinal_);
    // The message's %1, %2 and %3 are the program's file name, the DLL and the function, or its
    // ordinal as digits. The array holds bare pointers, so the three strings must live until the
    // call returns.
    const DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(file.c_str()), reinterpret_cast<DWORD_PTR>(dll.c_str()),
                                 reinterpret_cast<DWORD_PTR>(function.c_str())};
    return static_cast<int>(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, message.c_str(),
                                           0, 0, buffer, static_cast<DWORD>(size),
                                           reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(inserts))));
}

void TranslateStructuredException(unsigned int code, EXCEPTION_POINTERS* pointers)
{
    // The code is tested first because only these two carry a DelayLoadInfo for the constructor to
    // read.
    if (code == DELAYLOAD_MODULE_NOT_FOUND || code == DELAYLOAD_PROC_NOT_FOUND) throw DelayLoadException(code, pointers);
    throw SEH_Exception(code, pointers);
}
