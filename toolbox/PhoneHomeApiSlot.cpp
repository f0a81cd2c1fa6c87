// Loading a notification library by full path from the folder its caller names.
#include "toolbox/PhoneHomeApiSlot.h"

#include "toolbox/CompareWideStringsNoCase.h"
#include "toolbox/KovoOutput.h"

namespace KovoToolbox {

// Decides from which folders a library may be loaded and does the part of PhoneHomeApiSlot's
// loading that is independent of the API type. LoadLibraryFrom tests the folder before it creates
// a DynamicLib, so a relative folder never reaches the loader. The slot uses IsSameFolder to keep
// a library that is already loaded, and FinishLoadFailure when loading throws.
bool IsFullFolderPath(const std::wstring& folder)
{
    const auto isSeparator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    // Setting bit 0x20 turns an ASCII capital into its small letter, so C and c both pass. The
    // separator is required because "C:dir" depends on the drive's current directory.
    if (folder.size() >= 3 && ((folder[0] | 0x20) >= L'a' && (folder[0] | 0x20) <= L'z') && folder[1] == L':' &&
        isSeparator(folder[2]))
        return true;
    // \\server\share: both parts present.
    if (folder.size() >= 5 && isSeparator(folder[0]) && isSeparator(folder[1]) && !isSeparator(folder[2])) {
        // The search begins at the server name: in "\\server\share" it finds index 8. "\\server\"
        // is refused since nothing follows that separator.
        const size_t shareStart = folder.find_first_of(L"\\/", 2);
        return shareStart != std::wstring::npos && shareStart + 1 < folder.size() && !isSeparator(folder[shareStart + 1]);
    }
    return false;
}

namespace phone_home_detail {

std::unique_ptr<DynamicLib> LoadLibraryFrom(const wchar_t* libraryName, const std::wstring& folder)
{
    if (!IsFullFolderPath(folder)) {
        KovoOutput::ReportError(ErrorImproperCall, L"KovoToolbox: %s is only loaded from a full folder path, not from '%s'.",
                                libraryName, folder.c_str());
        return nullptr;
    }
    auto library = std::make_unique<DynamicLib>(libraryName);
    // On failure the unique_ptr destroys the DynamicLib, so the caller gets either a loaded
    // library or null.
    if (!library->Load(folder.c_str()))
        return nullptr;
    return library;
}

bool IsSameFolder(const std::wstring& folder, const std::wstring& remembered)
{
    // Only the case of letters is evened out here; the separators are compared as they are
    // written.
    return CompareWideStringsNoCase(folder, remembered) == 0;
}

void FinishLoadFailure()
{
    // Must run inside a catch block, as in the slot's Load, because it works on the exception
    // being handled.
    KovoOutput::HandleCurrentException();
}

}  // namespace phone_home_detail
}  // namespace KovoToolbox
