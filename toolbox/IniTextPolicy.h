// The two builds of the procedural INI library: setup's wide-path build and dorvex's narrow-path build.
// One implementation is written against a policy; each library target compiles it for one of these.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/crt_format.h"
#include "platform/win32/host_path.h"
#include "toolbox/IniTextTypes.h"

namespace KovoToolbox::Ini {

// setup: Windows paths in wide text, doubles in exponent form, long values cut to the object's line width.
struct WidePolicy {
    using PathChar = wchar_t;
    using PathString = std::wstring;
    static constexpr bool kNarrow = false;
    static constexpr int kPutSucceeded = INI_FOUND;
    static constexpr int kNotWritable = INI_ERR_NOT_WRITABLE;
    static constexpr const char* kDoubleFormat = "%.14e";
    // A carriage return is escaped as \x0d; the decoder knows no \r.
    static constexpr bool kCarriageReturnLetter = false;
    // Zero: long values are cut to the line width less the tag; otherwise pieces of this many bytes.
    static constexpr int kFixedPieceLength = 0;

    static std::string HostPath(const wchar_t* path) { return win32::ToHostPath(path); }
    static std::string HostPathForChange(const wchar_t* path) { return win32::ToHostPathForChange(path); }
};

// dorvex: host paths in narrow text, doubles in shortest round-trip form, long values in 80-byte pieces.
struct NarrowPolicy {
    using PathChar = char;
    using PathString = std::string;
    static constexpr bool kNarrow = true;
    static constexpr int kPutSucceeded = INI_OK;
    static constexpr int kNotWritable = INI_ERR_NOT_WRITABLE_NARROW;
    static constexpr const char* kDoubleFormat = "%.16g";
    static constexpr bool kCarriageReturnLetter = true;
    static constexpr int kFixedPieceLength = 80;

    static std::string HostPath(const char* path) { return path; }
    static std::string HostPathForChange(const char* path) { return path; }
};

#ifdef KOVO_INI_NARROW
using BuildPolicy = NarrowPolicy;
#else
using BuildPolicy = WidePolicy;
#endif

}  // namespace KovoToolbox::Ini
