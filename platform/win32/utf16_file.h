// Byte-boundary converters for wide text (UTF-16LE, UTF-8) and whole UTF-16 text files with a byte-order mark.
// Inside the program a wchar_t holds one code point; UTF-16 surrogate pairs exist only in bytes.
#pragma once

#include "platform/win32/windows_types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace win32 {

// UTF-16LE bytes of the text, without a byte-order mark. A character beyond U+FFFF becomes a
// surrogate pair; a value that is no Unicode scalar (a lone surrogate, above U+10FFFF) becomes
// U+FFFD and sets *invalid when given (cleared first).
std::string ToUtf16LeBytes(std::wstring_view text, bool* invalid = nullptr);

// The text of UTF-16LE bytes. Surrogate pairs become one character; a lone surrogate or an odd
// trailing byte becomes U+FFFD and sets *invalid when given (otherwise *invalid is set false).
std::wstring FromUtf16LeBytes(const void* data, size_t bytes, bool* invalid = nullptr);
// The same text written into `out`, which has room for (bytes + 1) / 2 wchar_t; returns how many it wrote.
size_t FromUtf16LeBytesInto(const void* data, size_t bytes, void* out);

// The number of UTF-16 units the text takes in bytes: what Windows reports as its length.
size_t Utf16Length(std::wstring_view text);

// UTF-8 with invalid input reported: on the wide side a value that is no Unicode scalar, on the
// byte side each maximal ill-formed subsequence, becomes U+FFFD and sets *invalid (which may be null; it is cleared first).
// The one-argument forms for host names are in host_path.h.
std::string ToUtf8(std::wstring_view text, bool* invalid);
std::wstring FromUtf8(std::string_view bytes, bool* invalid);

// Reads a whole UTF-16 text file. A leading FF FE is dropped; a leading FE FF means big-endian
// bytes; without a mark the bytes are read as UTF-16LE. nullopt when the file cannot be read,
// with the Windows error in *error; *invalid as for FromUtf16LeBytes.
std::optional<std::wstring> ReadUtf16File(const std::string& hostPath, DWORD* error = nullptr,
                                          bool* invalid = nullptr);

// Replaces the file with the text as UTF-16LE, preceded by FF FE when withBom. The new content
// goes to a temporary file first and is renamed over the old one, so a failure leaves the old
// file whole. Returns ERROR_SUCCESS or the Windows error.
DWORD WriteUtf16File(const std::string& hostPath, std::wstring_view text, bool withBom);

}  // namespace win32
