// The text operations of IPylonString, written once over the copy-on-write storage.
#include "toolbox/PylonString.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <functional>
#include <string_view>

namespace {

// Reads and edits null-terminated wide text held in storage that several strings may share. An
// edit resolves its range, takes a buffer through Writable, writes the characters and a
// terminator, then calls ReleaseBuffer(-1) so that the storage measures the new length. Lengths
// are counted up to the first null each time, so a null written into the middle ends the text
// there. Whole-string assignment tries to share storage before it falls back to copying
// characters.
const wchar_t* OrEmpty(const wchar_t* text)
{
    return text != nullptr ? text : L"";
}

// Going through unsigned turns a negative value into a huge one, -1 into 4294967295, so a single
// upper-bound test rejects negatives too.
size_t AsUnsigned(int value)
{
    return static_cast<size_t>(static_cast<unsigned>(value));
}

// Resolves (position, count) against a text of `length` characters; never clamps.
void CheckedRange(size_t length, int position, int count, size_t& start, size_t& taken)
{
    start = AsUnsigned(position);
    // A start equal to the length is valid and leaves nothing to take. With length 5 and position
    // 2, count -1 takes 3, while count 4 throws because only 3 remain.
    if (start > length)
        throw PylonOutOfRange();
    taken = count == -1 ? length - start : AsUnsigned(count);
    if (taken > length - start)
        throw PylonOutOfRange();
}

// Resolves (position, count) against a text of `length` characters, cutting at its end.
void ClampedRange(size_t length, int position, int count, size_t& start, size_t& taken)
{
    // With length 5, position 3 and count 9 give start 3 and 2 taken; position -1 gives start 5
    // and nothing taken.
    start = std::min(AsUnsigned(position), length);
    taken = count == -1 ? length - start : std::min(AsUnsigned(count), length - start);
}

int BufferLength(size_t length)
{
    // Room for the terminator and the one spare character Assign asks for.
    if (length >= static_cast<size_t>(INT_MAX - 2))
        throw PylonBadAlloc();
    // The largest length let through is INT_MAX - 3, so the n + 1 computed by callers cannot
    // overflow.
    return static_cast<int>(length);
}

}  // namespace

IPylonString::IPylonString() = default;

// Takes over the format step and the locale only; no text is copied here.
IPylonString::IPylonString(const IPylonString& source) : formatStep_(source.formatStep_), locale_(source.locale_) {}

IPylonString::~IPylonString() = default;

// Storage is shared as a whole block, so the range must cover the entire text: position 0 with
// count -1, or a count at or past the length. Borrowed storage is refused, which makes the caller
// copy.
bool IPylonString::TakesWholeShareable(const IPylonString& source, int position, int count)
{
    const PylonCOWPtr::Storage* storage = source.GetCOW().Get();
    return position == 0 && (count == -1 || AsUnsigned(count) >= static_cast<size_t>(source.GetLength())) &&
           storage != nullptr && !storage->IsBorrowed();
}

// Buffer access passes through here, so missing storage throws on an edit, although GetString
// reads it as an empty text.
IPylonStringCOW<wchar_t>* IPylonString::Writable()
{
    IPylonStringCOW<wchar_t>* storage = GetCOWForWrite().GetForWrite();
    if (storage == nullptr)
        throw std::logic_error("IPylonString without storage");
    return storage;
}

bool IPylonString::PointsIntoText(const wchar_t* text) const
{
    const wchar_t* own = GetString();
    const wchar_t* end = own + std::wcslen(own);
    // std::less_equal orders pointers even into unrelated arrays, where the built-in operator
    // promises no result. The end is included, so a pointer to our own terminator counts as ours.
    return std::less_equal<const wchar_t*>()(own, text) && std::less_equal<const wchar_t*>()(text, end);
}

const wchar_t* IPylonString::GetString() const
{
    const PylonCOWPtr::Storage* storage = GetCOW().Get();
    return storage != nullptr ? storage->GetString() : L"";
}

int IPylonString::GetLength() const
{
    return static_cast<int>(std::wcslen(GetString()));
}

bool IPylonString::IsEmpty() const
{
    return GetString()[0] == L'\0';
}

// Callers rely on room for n characters plus a terminator: Empty asks for 0 and writes index 0.
// Appending, Replace and Mid also need the old text still present in the returned block.
// ReleaseBuffer must follow the writing.
wchar_t* IPylonString::GetBuffer(int n)
{
    return Writable()->GetBuffer(n);
}

void IPylonString::ReleaseBuffer(int length)
{
    // -1 is measured by the storage itself, within its own block.
    Writable()->ReleaseBuffer(length);
}

void IPylonString::Empty()
{
    GetBuffer(0)[0] = L'\0';
    ReleaseBuffer(-1);
}

void* IPylonString::GetStorage()
{
    return Writable()->GetStorage();
}

int IPylonString::AssignChars(const wchar_t* chars, size_t count)
{
    // Checked before Empty, so a length that is too large throws while the old text is still
    // whole.
    const int n = BufferLength(count);
    // This overwrites our first character, so chars must not point into our own text; Assign
    // copies such a source out beforehand.
    Empty();
    wchar_t* buffer = GetBuffer(n + 1);
    std::wmemcpy(buffer, chars, count);
    buffer[count] = L'\0';
    ReleaseBuffer(-1);
    return n;
}

int IPylonString::Assign(const wchar_t* text, int position, int count)
{
    text = OrEmpty(text);
    size_t start, taken;
    // Resolved before anything changes, so a bad range leaves the string as it was.
    // Assign(L"abcdef", 2, 3) stores "cde" and returns 3.
    CheckedRange(std::wcslen(text), position, count, start, taken);
    // Our own characters go away with Empty: copy them out first.
    if (PointsIntoText(text)) {
        const std::wstring copy(text + start, taken);
        return AssignChars(copy.data(), taken);
    }
    return AssignChars(text + start, taken);
}

int IPylonString::Assign(const IPylonString& other, int position, int count)
{
    if (TakesWholeShareable(other, position, count)) {
        try {
            // Assigning one storage handle to the other replaces the character copy; it throws
            // when the two strings keep different storage kinds.
            GetCOWForWrite() = other.GetCOW();
            return GetLength();
        } catch (const PylonMismatchedCOWs&) {
            // The other string keeps another storage kind: copy its text instead.
            return Assign(other.GetString(), 0, -1);
        }
    }
    // Also serves a part of this same string: the pointer then lies in our own text and the
    // overload copies the characters out first.
    return Assign(other.GetString(), position, count);
}

IPylonString& IPylonString::Assign(const IPylonString& other)
{
    Assign(other, 0, -1);
    return *this;
}

IPylonString& IPylonString::operator=(const wchar_t* text)
{
    Assign(text, 0, -1);
    return *this;
}

IPylonString& IPylonString::operator=(const IPylonString& other)
{
    Assign(other, 0, -1);
    return *this;
}

void IPylonString::AssignRepeated(wchar_t ch, int count)
{
    // Here -1 has no "to the end" meaning and is refused like other negative counts.
    if (count < 0)
        throw PylonOutOfRange();
    const int n = BufferLength(AsUnsigned(count));
    Empty();
    wchar_t* buffer = GetBuffer(n + 1);
    std::wmemset(buffer, ch, AsUnsigned(count));
    buffer[count] = L'\0';
    ReleaseBuffer(-1);
}

int IPylonString::AppendChars(const wchar_t* chars, size_t count)
{
    const size_t oldLength = static_cast<size_t>(GetLength());
    const int total = BufferLength(oldLength + count);
    wchar_t* buffer = GetBuffer(total + 1);
    // Starts on the old terminator. Appending "cde" to "ab" writes from index 2, ends the text at
    // index 5 and returns the total 5, not the 3 characters added.
    std::wmemcpy(buffer + oldLength, chars, count);
    buffer[oldLength + count] = L'\0';
    ReleaseBuffer(-1);
    return total;
}

int IPylonString::Append(const wchar_t* text, int position, int count)
{
    text = OrEmpty(text);
    size_t start, taken;
    CheckedRange(std::wcslen(text), position, count, start, taken);
    // Growing the buffer may move our own characters: copy them out first.
    if (PointsIntoText(text)) {
        const std::wstring copy(text + start, taken);
        return AppendChars(copy.data(), taken);
    }
    return AppendChars(text + start, taken);
}

int IPylonString::Append(const IPylonString& other, int position, int count)
{
    // Appending a string to itself works, since the overload sees a pointer into our own text and
    // copies it: "ab" becomes "abab".
    return Append(other.GetString(), position, count);
}

void IPylonString::AppendRepeated(wchar_t ch, int count)
{
    if (count < 0)
        throw PylonOutOfRange();
    const size_t oldLength = static_cast<size_t>(GetLength());
    const int total = BufferLength(oldLength + AsUnsigned(count));
    wchar_t* buffer = GetBuffer(total + 1);
    std::wmemset(buffer + oldLength, ch, AsUnsigned(count));
    buffer[total] = L'\0';
    ReleaseBuffer(-1);
}

int IPylonString::Find(const wchar_t* text, int start) const
{
    const std::wstring_view own(GetString());
    const size_t from = AsUnsigned(start);
    // A start equal to the length is still searched, so an empty pattern is found there; a
    // negative start is past any text and gives -1.
    if (from > own.size())
        return -1;
    const size_t at = own.find(std::wstring_view(OrEmpty(text)), from);
    return at == std::wstring_view::npos ? -1 : static_cast<int>(at);
}

int IPylonString::Find(wchar_t ch, int start) const
{
    // A null character makes an empty pattern, which matches at the start position itself.
    const wchar_t text[2] = {ch, L'\0'};
    return Find(text, start);
}

int IPylonString::ReverseFind(const wchar_t* text, int skip) const
{
    const std::wstring_view own(GetString());
    const std::wstring_view wanted(OrEmpty(text));
    if (wanted.size() > own.size())
        return -1;
    // The last index at which the wanted text still fits. The skip then limits where a match may
    // begin, not where it ends: in "abcabc", looking for "abc" with skip 4 lowers 3 to 2 and finds
    // index 0.
    size_t from = own.size() - wanted.size();
    // A skip beyond the text searches the whole text.
    if (AsUnsigned(skip) <= own.size())
        from = std::min(from, own.size() - AsUnsigned(skip));
    const size_t at = own.rfind(wanted, from);
    return at == std::wstring_view::npos ? -1 : static_cast<int>(at);
}

int IPylonString::ReverseFind(wchar_t ch, int skip) const
{
    const wchar_t text[2] = {ch, L'\0'};
    return ReverseFind(text, skip);
}

int IPylonString::Replace(const wchar_t* text, int position, int count)
{
    text = OrEmpty(text);
    const size_t oldLength = static_cast<size_t>(GetLength());
    size_t start, removed;
    // Clamped, not checked: a position past the end inserts at the end instead of throwing.
    ClampedRange(oldLength, position, count, start, removed);
    std::wstring copy;
    if (PointsIntoText(text)) {
        copy = text;
        text = copy.c_str();
    }
    const size_t inserted = std::wcslen(text);
    const size_t newLength = oldLength - removed + inserted;
    // Sized for the longer of the two texts, because the old tail must still be in the block when
    // it is moved.
    wchar_t* buffer = GetBuffer(BufferLength(std::max(oldLength, newLength)));
    // The tail moves before the insert would overwrite it, and the ranges may overlap. Replacing 2
    // characters at index 1 of "abcdef" with "XYZW" moves "def" from index 3 to 5, giving
    // "aXYZWdef" with its terminator at 8.
    std::wmemmove(buffer + start + inserted, buffer + start + removed, oldLength - start - removed);
    std::wmemcpy(buffer + start, text, inserted);
    buffer[newLength] = L'\0';
    ReleaseBuffer(-1);
    return static_cast<int>(newLength);
}

int IPylonString::ReplaceAll(const wchar_t* from, const wchar_t* to, int start, int count)
{
    // Copies: either text may point into our own characters, which the replacements move.
    const std::wstring wanted(OrEmpty(from));
    const std::wstring replacement(OrEmpty(to));
    // An empty pattern matches everywhere and would never finish.
    if (wanted.empty())
        return 0;
    const size_t end = count == -1 ? static_cast<size_t>(GetLength()) : AsUnsigned(start) + AsUnsigned(count);
    int replaced = 0;
    int at = Find(wanted.c_str(), start);
    while (at != -1 && AsUnsigned(at) < end) {
        Replace(replacement.c_str(), at, static_cast<int>(wanted.size()));
        ++replaced;
        // Resumes after the inserted text, so a replacement that contains the pattern is not
        // matched again: with "a" replaced by "aa", a match at 0 continues from 2.
        at = Find(wanted.c_str(), at + static_cast<int>(replacement.size()));
    }
    return replaced;
}

void IPylonString::Mid(int position, int count)
{
    const size_t length = static_cast<size_t>(GetLength());
    size_t start, kept;
    ClampedRange(length, position, count, start, kept);
    // Asks for the full old length, since the kept characters are still to be read from this
    // buffer. Mid(2, 3) on "abcdef" moves "cde" to the front and ends it at index 3.
    wchar_t* buffer = GetBuffer(static_cast<int>(length));
    std::wmemmove(buffer, buffer + start, kept);
    buffer[kept] = L'\0';
    ReleaseBuffer(-1);
}

void IPylonString::TrimLeft()
{
    // The string's own locale decides which characters count as space.
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale_);
    const wchar_t* text = GetString();
    int leading = 0;
    while (text[leading] != L'\0' && ctype.is(std::ctype_base::space, text[leading]))
        ++leading;
    // Without leading space no buffer is requested, so the storage is left untouched. A text of
    // spaces alone gives a start equal to its length, and Mid leaves it empty.
    if (leading > 0)
        Mid(leading, -1);
}

wchar_t IPylonString::GetAt(int index) const
{
    // Stricter than SetAt: both -1 and the index of the terminator throw.
    if (AsUnsigned(index) >= static_cast<size_t>(GetLength()))
        throw PylonOutOfRange();
    return GetString()[index];
}

void IPylonString::SetAt(int index, wchar_t ch)
{
    const int length = GetLength();
    // Both -1 and the index just past the last character append, so the text grows by one.
    if (index == -1 || index == length) {
        AppendRepeated(ch, 1);
    } else if (AsUnsigned(index) < static_cast<size_t>(length)) {
        // Writing a null character cuts the text at this index, because the release measures the
        // length again.
        GetBuffer(length)[index] = ch;
        ReleaseBuffer(-1);
    } else {
        throw PylonOutOfRange();
    }
}

int IPylonString::Compare(const wchar_t* text, int n) const
{
    const wchar_t* own = GetString();
    text = OrEmpty(text);
    // -1 compares through the longer text; both texts end in a terminator, so stopping at the
    // first common terminator gives the same answer without reading past either text.
    const size_t limit = n == -1 ? SIZE_MAX : AsUnsigned(n);
    // Compares unit by unit as unsigned numbers, without locale or case folding. "abc" against
    // "abd" gives 0 for n = 2 and -1 for n = 3.
    for (size_t i = 0; i < limit; ++i) {
        const auto a = static_cast<uint32_t>(own[i]);
        const auto b = static_cast<uint32_t>(text[i]);
        if (a != b)
            return a < b ? -1 : 1;
        // Both units are equal here, so a null means that both texts end together.
        if (a == 0)
            return 0;
    }
    return 0;
}

int IPylonString::Compare(const IPylonString& other, int n) const
{
    return Compare(other.GetString(), n);
}

bool IPylonString::IsEqual(const wchar_t* text) const
{
    return Compare(text, -1) == 0;
}

bool IPylonString::operator<(const IPylonString& other) const
{
    return Compare(other.GetString(), -1) < 0;
}

MfcPylonString::~MfcPylonString() = default;
