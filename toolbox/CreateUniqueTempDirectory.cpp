// Unique temporary directories, claimed atomically.
#include "toolbox/CreateUniqueTempDirectory.h"

#include "platform/win32/clock.h"
#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_api.h"
#include "platform/win32/winerror.h"
#include "toolbox/CreateDirectoryRecurse.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"

#include <random>

namespace KovoToolbox {

void CreateUniqueTempDirectory(const wchar_t* prefix, StrictPath& out)
{
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    if (length == 0)
        KovoOutput::ReportWindowsError(L"GetTempPath");
    if (length >= MAX_PATH)
        KovoOutput::ReportWindowsError(L"GetTempPath", ERROR_INSUFFICIENT_BUFFER);
    const StrictPath temporary(folder, kStrictPathDirectory);
    CreateDirectoryRecurse(temporary.GetString(), nullptr, nullptr);
    // Our own generator: seeding the C library's would change the numbers of everyone else in the process.
    std::minstd_rand numbers(GetTickCount());
    std::uniform_int_distribution<int> draw(0, 0x7FFF);
    const std::wstring start = prefix ? prefix : L"";
    // Far more draws than there are numbers: by then every name of the prefix is taken.
    for (int draws = 0; draws < 16 * 0x8000; ++draws) {
        StrictPath candidate(temporary, kStrictPathDirectory);
        candidate.Append((start + std::to_wstring(draw(numbers))).c_str(), kStrictPathDirectory);
        out = candidate;
        if (IsDirectory(candidate.GetString()) || IsFile(candidate.GetString()))
            continue;
        // Made here in one step, so that two processes drawing the same number cannot both take it.
        if (CreateDirectoryW(candidate.GetString(), nullptr))
            return;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS)
            KovoOutput::ReportWindowsError(L"CreateDirectory", error);
    }
    KovoOutput::ReportWindowsError(L"CreateDirectory", ERROR_ALREADY_EXISTS);
}

}  // namespace KovoToolbox
