/*
 * Reads a text file into a control record and turns its bytes into wide characters. LoadTextFile
 * looks at the file's attributes first, asks the application for a temporary copy, reads up to the
 * limit and passes the bytes to DecodeTextFile. The decoder lets a byte-order mark outrank the
 * code page it is given. A refused or unopenable file is logged and leaves the text as it was.
 */
#include "config/CtrlInfo.h"

#include "app/OrlaInstallerApp.h"
#include "config/ConfigLog.h"
#include "platform/win32/code_page.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/locale.h"
#include "platform/win32/regular_file.h"
#include "toolbox/GeneralUtilities.h"

#include <algorithm>
#include <vector>

std::wstring DecodeTextFile(const std::string& bytes, UINT codePage)
{
    std::wstring text;
    // Where char is signed, 0xFF would read as -1: the mark comparisons would fail and the shifts
    // below would carry sign bits.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
        const bool little = byte(0) == 0xFF;
        // An odd last byte has no partner and is dropped.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<wchar_t>(little ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1));
        // Pairs of surrogates become one character.
        std::wstring joined;
        for (size_t i = 0; i < text.size(); ++i) {
            const wchar_t c = text[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
                // 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
                // needs a wchar_t wider than 16 bits.
                joined += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
                ++i;
            } else {
                // A surrogate without its partner passes through unchanged.
                joined += c;
            }
        }
        text = joined;
    } else {
        size_t start = 0;
        UINT page = codePage;
        if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
            start = 3;
            page = 65001;
        }
        const int length = static_cast<int>(bytes.size() - start);
        if (length > 0) {
            // The first call only counts the characters, the second fills the buffer. With an
            // explicit length no terminator is added; a count of 0 leaves the text empty.
            const int needed = MultiByteToWideChar(page, 0, bytes.data() + start, length, nullptr, 0);
            if (needed > 0) {
                std::vector<wchar_t> buffer(static_cast<size_t>(needed));
                MultiByteToWideChar(page, 0, bytes.data() + start, length, buffer.data(), needed);
                text.assign(buffer.data(), buffer.size());
            }
        }
    }
    const size_t zero = text.find(L'\0');
    if (zero != std::wstring::npos)
        text.erase(zero);
    return text;
}

void CtrlInfo::LoadTextFile(const std::wstring& path)
{
    // A FIFO or a device would block the copy and the read, or never end them; a text larger than any page can
    // show would take its size in memory twice over. Neither is copied nor read.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Stays empty when all checks pass; otherwise the first failed check gives the reason for the
    // log.
    std::wstring refusal;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        refusal = std::to_wstring(GetLastError());
    else if (!win32::IsRegularFile(path.c_str()))
        refusal = L"not a regular file";
    else if (((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) > kTextFileLimit)
        refusal = L"larger than " + std::to_wstring(kTextFileLimit) + L" bytes";
    if (!refusal.empty()) {
        ConfigLog(2) << L"Error: Cannot open the text file " << path << L" (" << refusal << L")" << std::flush;
        return;
    }
    if (COrlaInstallerApp* app = GetOrlaApp()) {
        try {
            std::wstring copy;
            app->CopyToTempFile(path.c_str(), copy);
            // Set only after the copy returned, so a throwing copy keeps the former path.
            textFilePath = copy;
        } catch (...) {
            // The copy only serves the rich-text control; the text itself is still read.
        }
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ConfigLog(2) << L"Error: Cannot open the text file " << path << L" (" << GetLastError() << L")" << std::flush;
        return;
    }
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    // A file that grew since it was looked at is cut at the limit.
    while (bytes.size() < kTextFileLimit && ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, std::min<size_t>(read, kTextFileLimit - bytes.size()));
    CloseHandle(file);
    // The code page of the thread's locale counts only for a file without a byte-order mark.
    text = DecodeTextFile(bytes, static_cast<UINT>(KovoToolbox::GetAnsiCodePageForLocale(GetThreadLocale())));
}
