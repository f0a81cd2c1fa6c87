/*
 * Builds, checks, compares and converts security identifiers in their binary form: a revision
 * byte, a count byte, six authority bytes with the highest first, then four bytes for each
 * sub-authority. IsValidSid guards the length, the comparison and the conversion to text.
 * SidFromText goes the other way and returns a vector that owns its bytes, whereas
 * AllocateAndInitializeSid and ConvertSidToStringSidW hand out memory the caller must free, each
 * with its own call.
 */
#include "platform/win32/sid.h"

#include "platform/win32/format_message.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

constexpr BYTE kSidRevision = 1;
constexpr BYTE kMostSubAuthorities = 15;

// A view of the fixed start of a SID. The array of one stands for SubAuthorityCount entries, which
// the code copies by byte offset instead of indexing past the first.
struct SidLayout {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1];
};

const SidLayout* AsSid(PSID sid) { return static_cast<const SidLayout*>(sid); }

// "S-1-5-32-544" has two sub-authorities and so takes 8 + 4 * 2 = 16 bytes.
DWORD SidBytes(BYTE subAuthorities) { return 8 + 4u * subAuthorities; }

}  // namespace

extern "C" {

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0, DWORD s1, DWORD s2, DWORD s3,
                              DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid)
{
    if (!authority || !sid || count == 0 || count > 8) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    auto* bytes = static_cast<BYTE*>(std::calloc(1, SidBytes(count)));
    bytes[0] = kSidRevision;
    bytes[1] = count;
    std::memcpy(bytes + 2, authority->Value, 6);
    const DWORD values[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    std::memcpy(bytes + 8, values, 4u * count);
    *sid = bytes;
    return TRUE;
}

PVOID FreeSid(PSID sid)
{
    std::free(sid);
    return nullptr;
}

BOOL IsValidSid(PSID sid)
{
    // Reads just the first two bytes, so it cannot tell whether the memory behind them is long
    // enough. A count of zero passes.
    return sid && AsSid(sid)->Revision == kSidRevision && AsSid(sid)->SubAuthorityCount <= kMostSubAuthorities;
}

DWORD GetLengthSid(PSID sid) { return IsValidSid(sid) ? SidBytes(AsSid(sid)->SubAuthorityCount) : 0; }

BOOL EqualSid(PSID sid1, PSID sid2)
{
    if (!IsValidSid(sid1) || !IsValidSid(sid2)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    SetLastError(0);
    // The lengths are compared first, so memcmp does not run past the shorter SID.
    return GetLengthSid(sid1) == GetLengthSid(sid2) && std::memcmp(sid1, sid2, GetLengthSid(sid1)) == 0;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text)
{
    if (!IsValidSid(sid) || !text) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    const SidLayout* s = AsSid(sid);
    unsigned long long authority = 0;
    // Folds the bytes from the highest down: {0, 0, 0, 0, 0, 5} gives 5.
    for (BYTE b : s->IdentifierAuthority.Value) authority = authority << 8 | b;
    std::wstring out = L"S-1-" + std::to_wstring(authority);
    DWORD sub[kMostSubAuthorities];
    std::memcpy(sub, static_cast<const BYTE*>(sid) + 8, 4u * s->SubAuthorityCount);
    for (BYTE i = 0; i < s->SubAuthorityCount; ++i) out += L"-" + std::to_wstring(sub[i]);
    auto* copy = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (out.size() + 1) * sizeof(WCHAR)));
    if (!copy) return FALSE;
    std::wmemcpy(copy, out.c_str(), out.size() + 1);
    *text = copy;
    return TRUE;
}

}  // extern "C"

namespace win32 {

// The first part is the authority and the others are sub-authorities: "S-1-5-32-544" gives {5, 32,
// 544}. An authority alone, as in "S-1-5", is refused.
std::vector<BYTE> SidFromText(const std::wstring& text)
{
    if (text.rfind(L"S-1-", 0) != 0) return {};
    std::vector<unsigned long long> parts;
    size_t at = 4;
    // `<=` lets a trailing dash reach the loop once more, where its empty part is refused.
    while (at <= text.size()) {
        const size_t dash = text.find(L'-', at);
        const std::wstring part = text.substr(at, dash == std::wstring::npos ? std::wstring::npos : dash - at);
        // The digit limit keeps stoull within range. Ten digits can still exceed 32 bits, as
        // 4294967296 does, so sub-authorities are checked again below.
        if (part.empty() || part.find_first_not_of(L"0123456789") != std::wstring::npos || part.size() > 10) return {};
        parts.push_back(std::stoull(part));
        if (dash == std::wstring::npos) break;
        at = dash + 1;
    }
    if (parts.size() < 2 || parts.size() > 1u + kMostSubAuthorities || parts[0] > 0xFFFFFFFFFFFFull) return {};
    std::vector<BYTE> bytes(SidBytes(static_cast<BYTE>(parts.size() - 1)));
    bytes[0] = kSidRevision;
    bytes[1] = static_cast<BYTE>(parts.size() - 1);
    for (int b = 0; b < 6; ++b) bytes[2 + b] = static_cast<BYTE>(parts[0] >> (8 * (5 - b)));
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] > 0xFFFFFFFFull) return {};
        const DWORD value = static_cast<DWORD>(parts[i]);
        std::memcpy(bytes.data() + 8 + 4 * (i - 1), &value, 4);
    }
    return bytes;
}

}  // namespace win32
