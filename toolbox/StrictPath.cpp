// Strict paths: validation, normalisation, combination and the structure of a path value.
#include "toolbox/StrictPath.h"

#include "platform/win32/case_compare.h"
#include "platform/win32/path_api.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"
#include "toolbox/SystemLibraries.h"

#include <cwchar>
#include <cwctype>
#include <string>

// Report lines of this file stand indented under their report's heading.
#define KOVO_PATH_MESSAGE(text) L"             " text

namespace KovoToolbox {

namespace {

// Keeps a file-system path as fixed-size text plus flags, and checks, joins, compares and takes
// apart such paths. Text from a caller passes CheckInput, then CopyIn, then Validate, which may
// repair characters and ends a directory with a backslash, and last Normalise, which resolves dot
// segments and doubled backslashes. Append and the plus operators go through AppendStep, which
// relies on that closing backslash. Several Windows path functions are reached through bound
// pointers, with a hand-written fallback beside them. Paths flagged kStrictPathP4 pass Validate
// and Normalise untouched and cannot take part in an append.
constexpr unsigned kLowFlags = 0xFFFF;
// One of the MAX_PATH elements is kept for the terminator, which leaves 259 for text.
constexpr size_t kMaxText = MAX_PATH - 1;
constexpr const wchar_t* kInFunction = L"KovoToolbox: Error in %s function";
constexpr const wchar_t* kTooLong = KOVO_PATH_MESSAGE(L"Path too long: current length is %d; append length is %d; MAX_PATH is %d");

// The values equal the GCT_ bits that PathGetCharType returns, so Validate can treat the system's
// answer and the fallback's alike.
enum CharClass : unsigned { kInvalid = 0, kLongName = 1, kShortName = 2, kWild = 4, kSeparator = 8 };

// Stands in when PathGetCharType is not available. A letter gives kLongName | kShortName, which is
// 3, and a space gives 1; Validate lets both through, since it compares for exactly 0, 4 or 8.
unsigned FallbackCharType(wchar_t c)
{
    if (c < 0x20 || c == L'"' || c == L'<' || c == L'>' || c == L'|')
        return kInvalid;
    if (c == L' ' || c == L',' || c == L';')
        return kLongName;
    if (c == L'*' || c == L'?')
        return kWild;
    if (c == L':' || c == L'\\' || c == L'/')
        return kSeparator;
    return kLongName | kShortName;
}

unsigned CharType(wchar_t c)
{
    auto& bound = PathGetCharTypeFunc();
    if (bound.IsAvailable())
        return bound.As<UINT (*)(WCHAR)>()(c);
    return FallbackCharType(c);
}

bool StartsWithClimb(const wchar_t* text) { return text[0] == L'.' && text[1] == L'.' && text[2] == L'\\'; }

// Closes the gap by moving the tail, terminator included, hence the + 1. The ranges can overlap,
// so this has to be wmemmove, and at + count must not lie beyond the terminator.
void Erase(wchar_t* text, size_t at, size_t count)
{
    std::wmemmove(text + at, text + at + count, std::wcslen(text + at + count) + 1);
}

// Where the root of a text ends: after "X:\" (or "X:"), after "\\server\share\", else 0 for a relative text.
size_t RootLength(const wchar_t* text)
{
    // "C:\a" gives 3, "C:a" gives 2, and "\\srv\share\x" gives 12 in the branch below.
    if (text[0] && text[1] == L':')
        return text[2] == L'\\' ? 3 : 2;
    if (text[0] == L'\\' && text[1] == L'\\') {
        const wchar_t* server = std::wcschr(text + 2, L'\\');
        if (!server)
            return std::wcslen(text);
        const wchar_t* share = std::wcschr(server + 1, L'\\');
        // Without a backslash after the share name, the text counts as root from end to end.
        return share ? static_cast<size_t>(share - text) + 1 : std::wcslen(text);
    }
    return 0;
}

// The index just after the last separator of the text (where its last name starts).
size_t LastNameStart(const wchar_t* text)
{
    size_t start = 0;
    for (size_t i = 0; text[i]; ++i)
        if (text[i] == L'\\' || text[i] == L'/' || text[i] == L':')
            start = i + 1;
    return start;
}

// Lets callers give an extension as "txt" or ".txt"; null counts as an empty one. At most one dot
// goes, so "..x" becomes ".x".
const wchar_t* SkipOneDot(const wchar_t* ext)
{
    if (!ext)
        return L"";
    return ext[0] == L'.' ? ext + 1 : ext;
}

}  // namespace

// An empty path passes Validate whatever the flags, because its tests need at least one character.
StrictPath::StrictPath(unsigned flags) : flags_(flags), text_{}
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::StrictPath");
    Validate();
}

// If CheckInput refuses the text, the object stays empty but keeps the flags. Normalise has to
// follow Validate: a directory given as "C:\a\.." first becomes "C:\a\..\" and then resolves to
// "C:\", while a ".." without its backslash would be left as it is.
StrictPath::StrictPath(const wchar_t* text, unsigned flags) : flags_(flags), text_{}
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::StrictPath");
    if (!CheckInput(text, L"strPath"))
        return;
    CopyIn(text);
    if (Validate())
        Normalise();
}

// Takes over the text and tests it against the new flags. CheckInput is not needed because the
// source already fits the buffer. With directory kind, "C:\a" becomes "C:\a\".
StrictPath::StrictPath(const StrictPath& other, unsigned flags) : flags_(flags), text_{}
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::StrictPath");
    std::wmemcpy(text_, other.text_, MAX_PATH);
    Validate();
}

StrictPath::StrictPath(const StrictPath& other) : flags_(other.flags_)
{
    std::wmemcpy(text_, other.text_, MAX_PATH);
}

// The kind comes from other, while the policy bits of both sides are joined: a target with 0x410
// that is assigned a path with 0x110 ends up with 0x510.
StrictPath& StrictPath::operator=(const StrictPath& other)
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::operator =");
    // Copying a buffer onto itself with wmemcpy is undefined, hence the early way out.
    if (this == &other)
        return *this;
    std::wmemcpy(text_, other.text_, MAX_PATH);
    ChangeAttributes(other.flags_ & kLowFlags, ~unsigned(kStrictPathPolicyMask));
    return *this;
}

// Runs before anything is copied, so a refused text does not overwrite the current one. The label
// names the argument in the report.
bool StrictPath::CheckInput(const wchar_t* text, const wchar_t* label) const
{
    if (!text) {
        KovoOutput::ReportError(ErrorInternal, KOVO_PATH_MESSAGE(L"Input path %s is NULL"), label);
        return false;
    }
    // With kStrictPathTruncate a longer text gets through here, and CopyIn cuts it to 259
    // characters.
    if (std::wcslen(text) > kMaxText && !(flags_ & kStrictPathTruncate)) {
        KovoOutput::ReportError(ErrorInternalUnknownCause,
                                KOVO_PATH_MESSAGE(L"Input path %s is longer than MAX_PATH: %s"), label, text);
        return false;
    }
    // "\dir" is refused, while "\\srv\share" passes because its second character is a backslash
    // too.
    if (!(flags_ & kStrictPathP4) && text[0] == L'\\' && text[1] != L'\\') {
        KovoOutput::ReportError(
            ErrorInternalUnknownCause,
            KOVO_PATH_MESSAGE(L"Input path %s has a leading backslash; leading backslashes are not supported: %s"), label,
            text);
        return false;
    }
    return true;
}

void StrictPath::CopyIn(const wchar_t* text)
{
    std::wcsncpy(text_, text, kMaxText);
    // wcsncpy writes no terminator when the source has 259 characters or more, so the last element
    // is set by hand.
    text_[kMaxText] = L'\0';
}

// The flags bring the new kind, while the object's own policy bits stay: a path with 0x410 that is
// assigned with 0x20 ends up with 0x420.
void StrictPath::Assign(const wchar_t* text, unsigned flags)
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::Assign");
    if (!CheckInput(text, L"strPath"))
        return;
    // A caller may pass the object's own GetString result; the text is then in place already, and
    // wcsncpy must not copy between overlapping buffers.
    if (text != text_)
        CopyIn(text);
    flags_ = flags | (flags_ & kStrictPathPolicyMask);
    if (Validate())
        Normalise();
}

// Replaces the bits under mask and checks the text again under the new flags. If the bits already
// match, it returns without a check. A change to directory kind can lengthen the text by the
// closing backslash that Validate adds.
void StrictPath::ChangeAttributes(unsigned bits, unsigned mask)
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::ChangeAttributes");
    if (bits == (mask & flags_))
        return;
    flags_ = bits | (flags_ & ~mask);
    Validate();
}

// Completes a write made through GetBuffer. The terminator is forced into the last element before
// anything measures the text, then the same steps follow as in Assign, without CheckInput.
void StrictPath::ReleaseBuffer(unsigned flags)
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::ReleaseBuffer");
    text_[kMaxText] = L'\0';
    flags_ = flags | (flags_ & kStrictPathPolicyMask);
    if (Validate())
        Normalise();
}

void StrictPath::Empty() { text_[0] = L'\0'; }

bool StrictPath::IsEmpty() const { return text_[0] == L'\0'; }

// Tests the text against flags_ and edits it where they ask for it. With kStrictPathRepair, bad
// characters are replaced instead of reported, but a wrong absolute or relative form and a bad
// drive letter are reported even then. Repairs made before a failure stay in the text.
bool StrictPath::Validate()
{
    if (flags_ & kStrictPathP4)
        return true;
    // Repairs swap one character for one, so this length holds until the closing backslash is
    // added at the end.
    const size_t length = std::wcslen(text_);
    if (length > 0 && (flags_ & kStrictPathMustBeAbsolute) && !IsAbsolute()) {
        KovoOutput::ReportError(ErrorInternalUnknownCause, KOVO_PATH_MESSAGE(L"Invalid path - must be absolute: %s"), text_);
        return false;
    }
    // When both policy bits are set, must-be-absolute wins and this test does not apply.
    if (length > 0 && !(flags_ & kStrictPathMustBeAbsolute) && (flags_ & kStrictPathMustBeRelative) && IsAbsolute()) {
        KovoOutput::ReportError(ErrorInternalUnknownCause, KOVO_PATH_MESSAGE(L"Invalid path - must be relative: %s"), text_);
        return false;
    }
    const bool repair = (flags_ & kStrictPathRepair) != 0;
    const unsigned kind = flags_ & kStrictPathKindMask;
    bool endsInSeparator = false;
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = text_[i];
        const unsigned type = CharType(c);
        // Reset for each character, so after the loop it tells about the last one alone.
        endsInSeparator = false;
        if (type == kInvalid) {
            if (!repair) {
                KovoOutput::ReportError(ErrorInternalUnknownCause,
                                        KOVO_PATH_MESSAGE(L"Path has invalid character at index %d: %s"), int(i), text_);
                return false;
            }
            text_[i] = L'_';
        } else if (type == kWild) {
            if (flags_ & kStrictPathWildcards)
                continue;
            if (!repair) {
                KovoOutput::ReportError(ErrorInternalUnknownCause,
                                        KOVO_PATH_MESSAGE(L"Invalid path - wild character at index %d not allowed: %s"),
                                        int(i), text_);
                return false;
            }
            text_[i] = L'_';
        } else if (type == kSeparator) {
            // A bare file name may hold no separator. In the other kinds a colon is accepted at
            // index 1 alone, after the drive letter; under repair "C:\x:y" becomes "C:\x-y".
            if (kind == kStrictPathFileName || (c == L':' && i != 1)) {
                if (!repair) {
                    KovoOutput::ReportError(ErrorInternalUnknownCause,
                                            KOVO_PATH_MESSAGE(L"Path has invalid character at index %d: %s"), int(i), text_);
                    return false;
                }
                text_[i] = L'-';
            } else {
                endsInSeparator = true;
            }
        }
    }
    // "C:\dir\" without the directory flag is refused here, or becomes "C:\dir-" under repair.
    if (endsInSeparator && !(flags_ & kStrictPathDirectory)) {
        if (!repair) {
            KovoOutput::ReportError(ErrorInternalUnknownCause,
                                    KOVO_PATH_MESSAGE(L"Path has a trailing backslash but is not a directory: %s"), text_);
            return false;
        }
        text_[length - 1] = L'-';
    }
    if (length >= 2 && text_[1] == L':' && IsAbsolute()) {
        if (!std::iswalpha(text_[0])) {
            KovoOutput::ReportError(ErrorInternalUnknownCause, KOVO_PATH_MESSAGE(L"Path has an invalid drive letter: %s"),
                                    text_);
            return false;
        }
        // "C:" and "C:\x" pass this test, "C:x" does not.
        if (text_[2] != L'\\' && text_[2] != L'\0') {
            KovoOutput::ReportError(ErrorInternalUnknownCause,
                                    KOVO_PATH_MESSAGE(L"Path is missing a backslash after the drive letter: %s"), text_);
            return false;
        }
    }
    // AppendStep joins texts without adding a separator, so a non-empty directory has to end in
    // one. A text of 258 characters still has room for it, one of 259 does not.
    if (kind == kStrictPathDirectory && length > 0 && text_[length - 1] != L'\\') {
        if (length >= kMaxText) {
            KovoOutput::ReportError(ErrorInternalUnknownCause, kTooLong, int(length), 1, MAX_PATH);
            return false;
        }
        auto& bound = PathAddBackslashFunc();
        if (bound.IsAvailable())
            bound.As<LPWSTR (*)(LPWSTR)>()(text_);
        else
            AppendLastSlash(text_);
    }
    return true;
}

// One left-to-right scan. Dot segments count only where a name starts, so "abc..\" and "a.\" are names;
// a climb never removes the root of an absolute path: "..\" right after the root is dropped.
void StrictPath::Normalise()
{
    if (flags_ & kStrictPathP4)
        return;
    const size_t length = std::wcslen(text_);
    size_t i = 0;
    // Starts behind the two backslashes of a UNC path, which the loop would otherwise collapse.
    // Three in a row do not count as UNC, so "\\\srv" shrinks to "srv".
    if (length > 3 && text_[0] == L'\\' && text_[1] == L'\\' && text_[2] != L'\\')
        i = 2;
    while (text_[i]) {
        if (text_[i] == L'\\') {
            if (text_[i + 1] == L'\\') {
                // The index stays put after an erase, because the next character has moved into
                // its place and needs the same tests.
                Erase(text_, i, 1);
                continue;
            }
            if (i == 0) {
                Erase(text_, 0, 1);
                continue;
            }
            ++i;
            continue;
        }
        // A name starts at the beginning, after a backslash, or straight after a drive's colon as
        // in "C:..\a".
        const bool nameStart = i == 0 || text_[i - 1] == L'\\' || (i == 2 && text_[1] == L':');
        if (nameStart && text_[i] == L'.' && text_[i + 1] == L'\\') {
            Erase(text_, i, 2);
            continue;
        }
        if (nameStart && StartsWithClimb(text_ + i)) {
            // The text before i is already normalised, so its root is where it will stay.
            const size_t root = RootLength(text_);
            // There is no known folder to remove in front of these dots, so the climb is kept and
            // stepped over.
            if (i == 0 || (root == 2 && i == 2)) {
                i += 3;
                continue;
            }
            // "C:\..\a" becomes "C:\a".
            if (root > 0 && i <= root) {
                Erase(text_, i, 3);
                continue;
            }
            // Walks back to the start of the name before the dots. In "C:\a\b\..\c" the dots are
            // at 7 and segment stops at 5, so five characters, "b\..\", go and "C:\a\c" is left.
            size_t segment = i - 1;  // the backslash before the dots
            while (segment > root && text_[segment - 1] != L'\\')
                --segment;
            // The name before is itself a kept climb, as in "..\..\a"; removing the pair would
            // lose two levels.
            if (StartsWithClimb(text_ + segment)) {
                i += 3;
                continue;
            }
            Erase(text_, segment, i + 3 - segment);
            i = segment;
            continue;
        }
        ++i;
    }
}

// Normalise runs over the joined text because the appended part may hold dot segments further in,
// beyond the leading ones that AppendStep resolves.
void StrictPath::Append(const wchar_t* text, unsigned flags)
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::Append");
    if (!CheckInput(text, L"pathToAppend"))
        return;
    AppendStep(text, flags);
    Normalise();
}

StrictPath& StrictPath::operator+=(const StrictPath& other)
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::operator +=");
    if (this == &other) {
        // AppendStep changes text_ while it still reads from its argument, so appending a path to
        // itself needs a separate copy.
        const StrictPath copy(other);
        AppendStep(copy.text_, copy.flags_ & kLowFlags);
    } else {
        AppendStep(other.text_, other.flags_ & kLowFlags);
    }
    return *this;
}

StrictPath StrictPath::operator+(const StrictPath& other) const
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::operator +");
    StrictPath result(*this);
    result += other;
    return result;
}

void StrictPath::AppendStep(const wchar_t* text, unsigned appendedFlags)
{
    // Both texts are copied because the climbing below changes them, while the context should name
    // the originals. They are declared before the context and so outlive it.
    const std::wstring before(text_);
    const std::wstring appended(text);
    ErrorContextMessage context(L"Cannot append '%s' with '%s'", before.c_str(), appended.c_str());
    if ((flags_ | appendedFlags) & kStrictPathP4) {
        KovoOutput::ReportError(ErrorInternal,
                                KOVO_PATH_MESSAGE(L"StrictPath does not support appending with/to P4 paths."));
        return;
    }
    // Anything but a directory has no closing backslash, and the join would run two names
    // together.
    if (!(flags_ & kStrictPathDirectory)) {
        KovoOutput::ReportError(ErrorInternal, KOVO_PATH_MESSAGE(L"First path does not have directory attribute"));
        return;
    }
    // Appending nothing also leaves the flags alone, so the path stays a directory.
    if (!*text)
        return;
    // Climbing stops at the root of an absolute path, as the file system does.
    while (!StartsWithClimb(text_) && StartsWithClimb(text)) {
        // Each leading "..\" of the appended text takes one level off: "C:\a\b\" with "..\c" gives
        // "C:\a\c". At "C:\" the length equals the root's, so the dots are skipped without a
        // climb.
        const size_t root = RootLength(text_);
        if (root == 0 || std::wcslen(text_) > root)
            GetParentDirectory();
        text += 3;
    }
    const size_t length = std::wcslen(text_);
    size_t appendLength = std::wcslen(text);
    const bool appendsDirectory = (appendedFlags & kStrictPathDirectory) != 0;
    // Reserves one character for the backslash that Validate will add to an appended directory.
    const size_t backslash = appendsDirectory && appendLength > 0 && text[appendLength - 1] != L'\\' ? 1 : 0;
    if (length + appendLength + backslash > kMaxText) {
        if (!(flags_ & kStrictPathTruncate) || length + backslash >= kMaxText) {
            KovoOutput::ReportError(ErrorInternalUnknownCause, kTooLong, int(length), int(appendLength), MAX_PATH);
            return;
        }
        // With 250 characters present and a 20 character directory lacking its backslash, 259 -
        // 250 - 1 leaves 8 to copy, and the closing backslash then fills the buffer to 259.
        appendLength = kMaxText - length - backslash;
    }
    std::wmemcpy(text_ + length, text, appendLength);
    text_[length + appendLength] = L'\0';
    // The joined path contains separators, which Validate refuses for a bare file name, so the
    // kind falls back to plain file.
    if ((appendedFlags & kStrictPathKindMask) == kStrictPathFileName)
        appendedFlags &= ~unsigned(kStrictPathKindMask);
    // The kind comes from the appended part and the policies of both sides are joined: 0x110 with
    // a file name of 0x20 gives 0x100.
    flags_ = (flags_ & ~unsigned(kStrictPathKindMask)) | appendedFlags;
    Validate();
}

// Orders by the low flag byte first and by text without regard to case second. A directory and a
// file are therefore unequal even with the same text, while policy bits play no part.
int StrictPath::Compare(const StrictPath& other) const
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::Compare");
    const int kinds = int(flags_ & 0xFF) - int(other.flags_ & 0xFF);
    if (kinds != 0)
        return kinds;
    return _wcsicmp(text_, other.text_);
}

bool StrictPath::operator==(const StrictPath& other) const { return Compare(other) == 0; }
bool StrictPath::operator!=(const StrictPath& other) const { return Compare(other) != 0; }
bool StrictPath::operator<(const StrictPath& other) const { return Compare(other) < 0; }
bool StrictPath::operator>(const StrictPath& other) const { return Compare(other) > 0; }
bool StrictPath::operator<=(const StrictPath& other) const { return Compare(other) < 1; }
bool StrictPath::operator>=(const StrictPath& other) const { return Compare(other) >= 0; }

// Replaces the text by its parent and marks it as a directory. When the path was a directory
// already, ChangeAttributes finds nothing to change and does not validate again.
void StrictPath::GetParentDirectory()
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::GetParentDirectory");
    if (flags_ & kStrictPathP4) {
        KovoOutput::ReportError(ErrorInternal,
                                KOVO_PATH_MESSAGE(L"StrictPath does not support getting parent directory of P4 paths %s"),
                                text_);
        return;
    }
    GetParentDirectoryText(text_, MAX_PATH);
    ChangeAttributes(kStrictPathDirectory, kStrictPathKindMask);
}

// Strips base from the front, or else climbs one level from base, solves that case by recursion
// and puts "..\" before it: "C:\a\x.txt" seen from "C:\b\" gives "..\a\x.txt". The base should end
// in a backslash, or "C:\a" would match the start of "C:\ab". As out is emptied first, it must be
// neither this path nor base.
void StrictPath::GetRelativePath(const StrictPath& base, StrictPath& out) const
{
    out.Empty();
    const size_t baseLength = std::wcslen(base.text_);
    if (_wcsnicmp(text_, base.text_, baseLength) == 0) {
        out.Assign(text_ + baseLength, flags_ & kLowFlags);
        return;
    }
    StrictPath parent(base);
    parent.GetParentDirectory();
    // Ends the recursion for an absolute base. An empty relative base goes on instead, since
    // comparing zero characters matches and yields the whole path.
    if (parent.IsEmpty() && base.IsAbsolute()) {
        // Another volume: no relative path leads there.
        KovoOutput::ReportError(ErrorInternalUnknownCause,
                                KOVO_PATH_MESSAGE(L"Path %s is not on the volume of %s"), text_, base.text_);
        return;
    }
    StrictPath below(out.flags_ & kLowFlags);
    GetRelativePath(parent, below);
    out.Assign(L"..\\", kStrictPathDirectory);
    out += below;
}

bool StrictPath::IsAbsolute() const
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::IsAbsolute");
    auto& bound = PathIsRelativeFunc();
    if (bound.IsAvailable())
        return !bound.As<BOOL (*)(LPCWSTR)>()(text_);
    if (!text_[0])
        return false;
    return (text_[0] == L'\\' && text_[1] == L'\\') || text_[1] == L':';
}

// Looks at the start alone, so "C:\dir" qualifies as well as "C:".
bool StrictPath::IsDriveLetter() const
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::IsDriveLetter");
    return text_[0] && std::iswalpha(text_[0]) && text_[1] == L':';
}

// Gives "C:" for "C:\dir"; when the result is false, out is left as it was.
bool StrictPath::GetLocalDeviceName(std::wstring& out) const
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::GetLocalDeviceName");
    if (!IsDriveLetter())
        return false;
    out.assign(text_, 2);
    return true;
}

// Cuts the path down to its volume. GetVolumePathNameW also knows volumes mounted in folders,
// while the fallback goes by the text: a drive root, or "\\srv\share\" including its closing
// backslash.
void StrictPath::GetVolume(bool useVolumePathName)
{
    static constexpr const wchar_t* kName = L"KovoToolbox::StrictPath::GetVolume";
    if (!IsAbsolute()) {
        KovoOutput::ReportError(ErrorInternal, L"KovoToolbox: Non-absolute path '%s' passed to %s", text_, kName);
        return;
    }
    auto& bound = GetVolumePathNameFunc();
    if (useVolumePathName && bound.IsAvailable()) {
        wchar_t volume[MAX_PATH] = {};
        if (!bound.As<BOOL (*)(LPCWSTR, LPWSTR, DWORD)>()(text_, volume, MAX_PATH)) {
            KovoOutput::ReportWindowsError(L"GetVolumePathNameW");
            return;
        }
        Assign(volume, kStrictPathDirectory);
        return;
    }
    if (text_[0] && text_[1] == L':') {
        // "C:\dir" is cut after index 2 to "C:\"; a bare "C:" stays.
        if (text_[2])
            text_[3] = L'\0';
        return;
    }
    const size_t root = RootLength(text_);
    if (text_[0] == L'\\' && text_[1] == L'\\' && root > 0 && text_[root - 1] == L'\\') {
        text_[root] = L'\0';
        return;
    }
    KovoOutput::ReportError(ErrorInternal, L"KovoToolbox: Invalid path '%s' passed to %s", text_, kName);
}

void StrictPath::MakeAbsolute(unsigned flags)
{
    if (IsAbsolute())
        return;
    wchar_t directory[MAX_PATH] = {};
    if (!_wgetcwd(directory, MAX_PATH)) {
        KovoOutput::ReportRuntimeError(L"_wgetcwd");
        return;
    }
    // Saved first because Assign overwrites the text. The current directory is assigned as a
    // directory so that the append accepts it, and leading climbs resolve there: "..\x" in
    // "C:\a\b" gives "C:\a\x".
    const StrictPath relative(*this);
    Assign(directory, flags | kStrictPathDirectory);
    *this += relative;
}

// Compares one segment at a time, each including its backslash, and adds the equal ones to out.
// "C:\ab\x" and "C:\abc\y" therefore share "C:\" and not "C:\ab". As out is emptied first, it must
// be a third object.
void StrictPath::GetCommonDirectory(const StrictPath& other, StrictPath& out) const
{
    out.Empty();
    const bool unc = text_[0] == L'\\' && text_[1] == L'\\';
    if (unc && !(other.text_[0] == L'\\' && other.text_[1] == L'\\'))
        return;
    size_t at = 0;
    while (true) {
        // For UNC paths the search skips the two leading backslashes, which makes "\\srv\" the
        // first segment.
        const size_t from = (at == 0 && unc) ? 2 : at;
        const wchar_t* mine = std::wcschr(text_ + from, L'\\');
        const wchar_t* theirs = std::wcschr(other.text_ + from, L'\\');
        if (!mine || !theirs)
            return;
        const size_t length = static_cast<size_t>(mine - text_) + 1 - at;
        if (static_cast<size_t>(theirs - other.text_) + 1 - at != length ||
            _wcsnicmp(text_ + at, other.text_ + at, length) != 0)
            return;
        std::wcsncat(out.GetBuffer(), text_ + at, length);
        out.ReleaseBuffer(kStrictPathDirectory);
        at += length;
    }
}

// "C:\a\b.txt" and "C:b.txt" both give "b.txt", and a path ending in a backslash gives an empty
// name. The kind changes last, because Validate would refuse the separators under it.
void StrictPath::GetFileName()
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::GetFileName");
    const wchar_t* cut = std::wcsrchr(text_, L'\\');
    if (!cut)
        cut = std::wcsrchr(text_, L':');
    if (cut)
        Erase(text_, 0, static_cast<size_t>(cut - text_) + 1);
    ChangeAttributes(kStrictPathFileName, kStrictPathKindMask);
}

// The extension belongs to the last name only: a dot in a folder name is no extension.
int StrictPath::ExtensionDot() const
{
    const wchar_t* dot = std::wcsrchr(text_ + LastNameStart(text_), L'.');
    return dot ? int(dot - text_) : -1;
}

// Returns the part after the dot; a name without a dot and one that ends in a dot both give an
// empty string.
void StrictPath::GetFileExtension(std::wstring& out) const
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::GetFileExtension");
    if (IsDirectory()) {
        KovoOutput::ReportError(ErrorInternal, KOVO_PATH_MESSAGE(L"Cannot get file extension of a directory: %s"), text_);
        return;
    }
    const int dot = ExtensionDot();
    out = dot < 0 ? std::wstring() : std::wstring(text_ + dot + 1);
}

// The comparison ignores case. A null or empty ext matches a name that has no extension.
bool StrictPath::HasFileExtension(const wchar_t* ext) const
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::HasFileExtension");
    if (IsDirectory()) {
        KovoOutput::ReportError(ErrorInternal, KOVO_PATH_MESSAGE(L"Cannot change extension of directory: %s"), text_);
        return false;
    }
    const int dot = ExtensionDot();
    return _wcsicmp(dot < 0 ? L"" : text_ + dot + 1, SkipOneDot(ext)) == 0;
}

// "a.txt" with "log" has its stem end at 1 and becomes "a.log"; a name without a dot gets the
// extension added. An empty ext leaves the dot in place. A result that is too long is reported,
// even when kStrictPathTruncate is set.
void StrictPath::ChangeFileExtension(const wchar_t* ext)
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::ChangeFileExtension");
    if (IsDirectory()) {
        KovoOutput::ReportError(ErrorInternal, KOVO_PATH_MESSAGE(L"Cannot change extension of directory: %s"), text_);
        return;
    }
    ext = SkipOneDot(ext);
    const int dot = ExtensionDot();
    const size_t stem = dot < 0 ? std::wcslen(text_) : size_t(dot);
    const size_t extLength = std::wcslen(ext);
    if (stem + 1 + extLength > kMaxText) {
        KovoOutput::ReportError(ErrorInternalUnknownCause, kTooLong, int(stem), int(extLength + 1), MAX_PATH);
        return;
    }
    text_[stem] = L'.';
    std::wmemcpy(text_ + stem + 1, ext, extLength + 1);
}

void StrictPath::RemoveFileExtension()
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::RemoveFileExtension");
    if (IsDirectory()) {
        KovoOutput::ReportError(ErrorInternal, KOVO_PATH_MESSAGE(L"Cannot remove file extension of a directory: %s"),
                                text_);
        return;
    }
    const int dot = ExtensionDot();
    if (dot >= 0)
        text_[dot] = L'\0';
}

// Works on a copy, so the object keeps its closing backslash. For an empty path out is not
// touched.
void StrictPath::RemoveTrailingBackslash(std::wstring& out) const
{
    ErrorContextMessage context(kInFunction, L"KovoToolbox::StrictPath::RemoveTrailingBackslash");
    if (IsEmpty())
        return;
    wchar_t copy[MAX_PATH];
    std::wmemcpy(copy, text_, MAX_PATH);
    auto& bound = PathRemoveBackslashFunc();
    if (bound.IsAvailable()) {
        bound.As<LPWSTR (*)(LPWSTR)>()(copy);
    } else {
        const size_t length = std::wcslen(copy);
        // Index 2 is where the root backslash of "C:\" stands, and without it the text would no
        // longer name the root.
        if (copy[length - 1] == L'\\' && length - 1 != 2)
            copy[length - 1] = L'\0';
    }
    out = copy;
}

}  // namespace KovoToolbox
