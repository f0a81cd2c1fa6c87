/*
 * Checks the text operations of PylonString over two storage kinds and the copy-on-write sharing
 * beneath them. The typed tests run each body once with MfcPylonString and once with BufferString,
 * so a difference between the two shows up as a failure in one of them. The sharing tests compare
 * storage addresses and reference counts instead of text, because a needless copy or a missed
 * detach can leave the text looking right. Expected failures are checked together with the
 * string's content afterwards, which fixes what a caller still holds after an exception or a -1.
 */
#include "toolbox/PylonString.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using BufferString = PylonString<wchar_t*>;

// The address identifies the storage: two strings share when their addresses are equal. The raw
// pointer adds nothing to the reference count, so it may be used only while some string still
// holds that storage.
const PylonCOWPtr::Storage* StorageOf(const IPylonString& s)
{
    return s.GetCOW().Get();
}

// Copies the characters out, so comparisons go by content, and the copy outlives later writes to
// the string.
std::wstring Text(const IPylonString& s)
{
    return s.GetString();
}

// The text operations must behave alike over both storage kinds.
template <class S>
class TextOps : public ::testing::Test {};
using StringKinds = ::testing::Types<MfcPylonString, BufferString>;
// Instantiates the suite for both kinds; inside each body TypeParam is the string class under
// test.
TYPED_TEST_SUITE(TextOps, StringKinds);

}  // namespace

// A count of -1 means the rest of the text. A position equal to the length is still valid and
// gives an empty result, so 3 works on "abc" and 4 throws. A count beyond the remaining characters
// is refused here, not cut: {1, 5} asks for five where two are left.
TYPED_TEST(TextOps, AssignTakesARangeOfText)
{
    struct Case {
        int position;
        int count;
        const wchar_t* result;  // null: PylonOutOfRange
    };
    const Case cases[] = {
        {0, -1, L"abc"}, {1, -1, L"bc"}, {3, -1, L""}, {1, 1, L"b"}, {0, 3, L"abc"},
        {4, -1, nullptr}, {1, 5, nullptr}, {0, 4, nullptr}, {-2, -1, nullptr}, {0, -2, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh string for each case gives the failing ones a known text that must survive.
        TypeParam s(L"before");
        if (c.result == nullptr) {
            EXPECT_THROW(s.Assign(L"abc", c.position, c.count), PylonOutOfRange) << c.position << "," << c.count;
            // The range has to be checked before the old text is dropped, or a refused call would
            // lose it.
            EXPECT_EQ(Text(s), L"before");
        } else {
            EXPECT_EQ(s.Assign(L"abc", c.position, c.count), static_cast<int>(std::wcslen(c.result)));
            EXPECT_EQ(Text(s), c.result) << c.position << "," << c.count;
        }
    }
    TypeParam s(L"x");
    // Assigning a null pointer is allowed and empties the string.
    s = nullptr;
    EXPECT_TRUE(s.IsEmpty());
}

// Position and count select part of the appended text, not a place in the target. The result is
// the new total length, unlike AppendFormat, which returns just the characters it added.
TYPED_TEST(TextOps, AppendChecksItsRangeBeforeWriting)
{
    TypeParam s(L"ab");
    // From position 1, "xyz" contributes "yz", so the length becomes 2 + 2 = 4.
    EXPECT_EQ(s.Append(L"xyz", 1), 4);
    EXPECT_EQ(Text(s), L"abyz");
    EXPECT_EQ(s.Append(TypeParam(L"123"), 0, 2), 6);
    EXPECT_EQ(Text(s), L"abyz12");
    EXPECT_THROW(s.Append(L"xyz", 4), PylonOutOfRange);
    // Position 1 is valid, but a count of 3 would read up to 4 in a text of three characters.
    EXPECT_THROW(s.Append(L"xyz", 1, 3), PylonOutOfRange);
    EXPECT_EQ(Text(s), L"abyz12");

    s.AppendRepeated(L'-', 3);
    EXPECT_EQ(Text(s), L"abyz12---");
    s.AssignRepeated(L'=', 4);
    EXPECT_EQ(Text(s), L"====");
    // For repeated characters a negative count has no "rest of the text" meaning, so even -1
    // throws.
    EXPECT_THROW(s.AssignRepeated(L'=', -1), PylonOutOfRange);
    EXPECT_THROW(s.AppendRepeated(L'=', -3), PylonOutOfRange);
    EXPECT_EQ(Text(s), L"====");
    EXPECT_EQ(Text(TypeParam(L'z', 3)), L"zzz");
}

// The arguments point into the very buffer that the call rewrites. An operation that moves or
// frees its characters before it has read the argument would produce garbage here.
TYPED_TEST(TextOps, OwnCharactersAsArguments)
{
    TypeParam s(L"abcdef");
    s.Assign(s.GetString(), 2);
    EXPECT_EQ(Text(s), L"cdef");
    s.Append(s);
    EXPECT_EQ(Text(s), L"cdefcdef");
    // Offset 6 in "cdefcdef" points at the last "ef", which is appended even if the buffer has to
    // be reallocated for it.
    s.Append(s.GetString() + 6);
    EXPECT_EQ(Text(s), L"cdefcdefef");
    // The first two characters make way for the whole old text of ten: 10 - 2 + 10 = 18
    // characters.
    s.Replace(s.GetString(), 0, 2);
    EXPECT_EQ(Text(s), L"cdefcdefefefcdefef");
    s = L"a-b";
    // Both the searched text and its replacement lie in the string, so both must stay readable
    // while it changes.
    EXPECT_EQ(s.ReplaceAll(s.GetString() + 1, s.GetString()), 1);  // "-b" -> "a-b"
    EXPECT_EQ(Text(s), L"aa-b");
    s.Format(L"<%s|%s>", s.GetString(), s.GetString() + 2);
    EXPECT_EQ(Text(s), L"<aa-b|-b>");
}

// Find counts its start from the front, ReverseFind from the end. Both return the index from the
// front, or -1 when nothing matches.
TYPED_TEST(TextOps, FindAndReverseFind)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* wanted;
        int start;
        int found;
    };
    // An empty text is found at the start position itself as long as that is not past the end: 2
    // works on "ab", 3 gives -1. A negative start finds nothing.
    const Case finds[] = {
        {L"a-b", L"-", 0, 1}, {L"ab", L"-", 0, -1}, {L"ab", L"", 2, 2}, {L"ab", L"", 3, -1},
        {L"abab", L"ab", 1, 2}, {L"abab", L"ab", 3, -1}, {L"ab", L"abc", 0, -1}, {L"ab", L"b", -1, -1},
    };
    for (const Case& c : finds)
        EXPECT_EQ(TypeParam(c.text).Find(c.wanted, c.start), c.found) << c.text << " " << c.wanted << " " << c.start;
    EXPECT_EQ(TypeParam(L"a-b").Find(L'-'), 1);

    // The start says how many characters at the end a match may not begin in. With 3 on "C:\a\b"
    // the backslash at 4 is skipped and the one at 2 found. A match may still run into that tail:
    // with 1 on "abcab" the "ab" at 3 counts. A start beyond the length, such as 99, searches
    // everything.
    const Case reverse[] = {
        {L"C:\\a\\b", L"\\", 0, 4}, {L"C:\\a\\b", L"\\", 3, 2}, {L"ab", L"\\", 0, -1}, {L"abcab", L"ab", 0, 3},
        {L"abcab", L"ab", 1, 3}, {L"abcab", L"ab", 3, 0}, {L"ab", L"abc", 0, -1}, {L"C:\\a\\b", L"\\", 99, 4},
    };
    for (const Case& c : reverse)
        EXPECT_EQ(TypeParam(c.text).ReverseFind(c.wanted, c.start), c.found) << c.text << " " << c.wanted << " " << c.start;
    EXPECT_EQ(TypeParam(L"C:\\a\\b").ReverseFind(L'\\'), 4);
}

// Replace swaps one range and returns the new length; ReplaceAll searches within a range and
// returns the number of replacements.
TYPED_TEST(TextOps, ReplaceAndReplaceAll)
{
    TypeParam s(L"abc");
    EXPECT_EQ(s.Replace(L"XY", 1, 1), 4);
    EXPECT_EQ(Text(s), L"aXYc");
    EXPECT_EQ(s.Replace(L"", 0, 3), 1);
    EXPECT_EQ(Text(s), L"c");
    EXPECT_EQ(s.Replace(L"tail", 5, 9), 5);  // a range past the end is cut at it
    EXPECT_EQ(Text(s), L"ctail");

    struct Case {
        const wchar_t* text;
        const wchar_t* from;
        const wchar_t* to;
        int start;
        int count;
        int replaced;
        const wchar_t* result;
    };
    // The search goes on behind the inserted text, so a replacement containing the searched text
    // is not replaced again. In "aaa" the first "aa" moves the search to 2, the second to 4, past
    // the fixed end of 3: two replacements and five characters. An empty search text matches
    // nothing, which also keeps the loop from standing still.
    const Case cases[] = {
        {L"a-b-c", L"-", L"_", 0, -1, 2, L"a_b_c"},
        {L"a-b-c", L"-", L"_", 2, -1, 1, L"a-b_c"},
        {L"a-b-c", L"-", L"_", 0, 2, 1, L"a_b-c"},
        // The end is fixed before the first replacement; longer text pushes matches past it.
        {L"aaa", L"a", L"aa", 0, -1, 2, L"aaaaa"},
        {L"-x-x", L"-", L"---", 0, 3, 1, L"---x-x"},
        {L"abcabc", L"abc", L"", 0, -1, 2, L""},
        {L"abc", L"", L"_", 0, -1, 0, L"abc"},
        {L"abc", L"z", L"_", 0, -1, 0, L"abc"},
    };
    for (const Case& c : cases) {
        TypeParam t(c.text);
        EXPECT_EQ(t.ReplaceAll(c.from, c.to, c.start, c.count), c.replaced) << c.text << " " << c.from;
        EXPECT_EQ(Text(t), c.result) << c.text << " " << c.from;
    }
}

// Mid cuts the string in place and, unlike Assign, trims a range that is too long: position 3 with
// count 9 keeps "d", and position 9 leaves nothing.
TYPED_TEST(TextOps, MidTrimLeftAndCharacters)
{
    struct MidCase {
        int position;
        int count;
        const wchar_t* result;
    };
    for (const MidCase& c : {MidCase{1, 2, L"bc"}, MidCase{2, -1, L"cd"}, MidCase{0, -1, L"abcd"},
                             MidCase{4, -1, L""}, MidCase{3, 9, L"d"}, MidCase{9, 1, L""}}) {
        TypeParam s(L"abcd");
        s.Mid(c.position, c.count);
        EXPECT_EQ(Text(s), c.result) << c.position << "," << c.count;
    }

    struct TrimCase {
        const wchar_t* text;
        const wchar_t* result;
    };
    // Tabs, line breaks and vertical tabs count as blanks too, while blanks at the end stay.
    for (const TrimCase& c : {TrimCase{L"  \tx y", L"x y"}, TrimCase{L"   ", L""}, TrimCase{L"x  ", L"x  "},
                              TrimCase{L"\r\n\vz", L"z"}, TrimCase{L"", L""}}) {
        TypeParam s(c.text);
        s.TrimLeft();
        EXPECT_EQ(Text(s), c.result);
    }

    TypeParam s(L"abc");
    EXPECT_EQ(s.GetAt(2), L'c');
    // Index 3 is the terminator's place and is not readable through GetAt.
    EXPECT_THROW(s.GetAt(3), PylonOutOfRange);
    EXPECT_THROW(s.GetAt(-1), PylonOutOfRange);
    // SetAt can grow the string by one: -1 and an index equal to the length both append. Anything
    // further out would leave a gap and throws, as 6 does on five characters.
    s.SetAt(-1, L'x');
    EXPECT_EQ(Text(s), L"abcx");
    s.SetAt(4, L'y');
    EXPECT_EQ(Text(s), L"abcxy");
    s.SetAt(1, L'Z');
    EXPECT_EQ(Text(s), L"aZcxy");
    EXPECT_THROW(s.SetAt(6, L'x'), PylonOutOfRange);
    EXPECT_EQ(Text(s), L"aZcxy");
}

// The result is exactly -1, 0 or 1 and follows character codes, with no regard to case or locale:
// 'a' (97) comes after 'A' (65), and U+00E9 after U+00C9. A count of 0 compares nothing and gives
// 0; one beyond both texts, as 4 for "abc", compares them whole.
TYPED_TEST(TextOps, CompareIsOrdinal)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* other;
        int n;
        int result;
    };
    const Case cases[] = {
        {L"abc", L"abd", -1, -1}, {L"abc", L"ab", -1, 1}, {L"ab", L"abc", -1, -1}, {L"abc", L"ABC", -1, 1},
        {L"abc", L"abx", 2, 0},   {L"abc", L"abc", -1, 0}, {L"abc", L"abc", 4, 0},  {L"", L"", -1, 0},
        {L"abc", L"abd", 0, 0},   {L"a\u00e9", L"a\u00c9", -1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TypeParam(c.text).Compare(c.other, c.n), c.result) << c.text << " " << c.other << " " << c.n;

    TypeParam s(L"abc");
    EXPECT_TRUE(s.IsEqual(L"abc"));
    EXPECT_FALSE(s.IsEqual(L"abc "));
    EXPECT_TRUE(s == L"abc");
    EXPECT_TRUE(TypeParam(L"ABC") < s);
    EXPECT_FALSE(s < TypeParam(L"abc"));
}

// GetBuffer hands out writable characters and ReleaseBuffer settles the length afterwards. With -1
// the length is measured up to the terminator; a number sets it directly, so 3 cuts "abcdef" to
// "abc".
TYPED_TEST(TextOps, BufferAccess)
{
    TypeParam s(L"old text");
    wchar_t* chars = s.GetBuffer(10);
    std::wcscpy(chars, L"ab");
    s.ReleaseBuffer(-1);
    EXPECT_EQ(s.GetLength(), 2);
    EXPECT_EQ(Text(s), L"ab");

    chars = s.GetBuffer(10);
    std::wcscpy(chars, L"abcdef");
    s.ReleaseBuffer(3);
    EXPECT_EQ(Text(s), L"abc");

    s.Empty();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetLength(), 0);
}

// In this dialect %s takes wide text, %S narrow text and %I64u an unsigned 64-bit number, whatever
// the host's own wprintf makes of them.
TYPED_TEST(TextOps, FormatInTheRuntimeDialect)
{
    TypeParam s(L"old");
    EXPECT_EQ(s.Format(L"%s=%d %S %I64u", L"key", -42, "narrow", 18446744073709551615ull), 35);
    EXPECT_EQ(Text(s), L"key=-42 narrow 18446744073709551615");
    // Just the added characters are counted: " [007]" has 6.
    EXPECT_EQ(s.AppendFormat(L" [%03d]", 7), 6);
    EXPECT_EQ(Text(s), L"key=-42 narrow 18446744073709551615 [007]");

    // 300 characters are far more than the first formatting step of 64 holds, so both calls must
    // format again into a larger buffer.
    const std::wstring wide(300, L'w');
    EXPECT_EQ(s.Format(L"%s!", wide.c_str()), 301);
    EXPECT_EQ(Text(s), wide + L"!");
    EXPECT_EQ(s.AppendFormat(L"%s", wide.c_str()), 300);
    EXPECT_EQ(Text(s), wide + L"!" + wide);
}

// The buffer grows while a text does not fit, so a format that can never succeed must end with -1
// instead of further growth. A failed AppendFormat keeps the old text; a failed Format leaves the
// string empty, also for a null format.
TYPED_TEST(TextOps, FormatThatCannotBeFormattedEnds)
{
    TypeParam s(L"kept");
    EXPECT_EQ(s.AppendFormat(L"%y"), -1);
    EXPECT_EQ(Text(s), L"kept");
    int count = 0;
    EXPECT_EQ(s.AppendFormat(L"abc%n", &count), -1);
    EXPECT_EQ(Text(s), L"kept");
    EXPECT_EQ(s.Format(L"abc%"), -1);
    EXPECT_EQ(Text(s), L"");
    s = L"again";
    EXPECT_EQ(s.Format(nullptr), -1);
    EXPECT_EQ(Text(s), L"");
}

TEST(PylonStringFormat, GrowsTheBufferInSteps)
{
    // The buffer a format ends in tells how far the step loop went: 64, 128, ...
    struct Case {
        int length;
        int allocLength;
    };
    // A length equal to the buffer is not enough: 63 characters end in 64, but 64 characters go on
    // to 128.
    for (const Case& c : {Case{63, 64}, Case{64, 128}, Case{127, 128}, Case{200, 256}}) {
        MfcPylonString s;
        const std::wstring text(static_cast<size_t>(c.length), L'f');
        EXPECT_EQ(s.Format(L"%s", text.c_str()), c.length);
        EXPECT_EQ(s.GetStorage().GetAllocLength(), c.allocLength) << c.length;
        EXPECT_EQ(Text(s), text);
    }

    // Appending starts at the old length plus one step.
    MfcPylonString s(std::wstring(10, L'a').c_str());
    // The text needs 10 + 70 = 80 characters. The first try offers 10 + 64 = 74, the second 10 +
    // 128.
    EXPECT_EQ(s.AppendFormat(L"%s", std::wstring(70, L'b').c_str()), 70);
    EXPECT_EQ(s.GetStorage().GetAllocLength(), 10 + 128);

    BufferString b;
    b.Format(L"%s", std::wstring(200, L'f').c_str());
    // This storage counts the terminator in its block, hence 256 + 1. The static_cast is unchecked
    // and relies on BufferString using exactly this storage class.
    EXPECT_EQ(static_cast<const BasicCharPtrPylonStringCOW<wchar_t>*>(StorageOf(b))->GetBlockCharacters(), 257u);
}

// Copies share one storage until one of them is written. The writer moves to a storage of its own,
// and the others keep the old text and address.
TEST(PylonStringSharing, WholeAssignmentSharesAndTheWriterDetaches)
{
    MfcPylonString a(L"text");
    MfcPylonString b;
    b = a;
    EXPECT_EQ(StorageOf(a), StorageOf(b));
    EXPECT_EQ(StorageOf(a)->GetRefCount(), 2);

    MfcPylonString c(a);
    EXPECT_EQ(StorageOf(c), StorageOf(a));
    EXPECT_EQ(StorageOf(a)->GetRefCount(), 3);

    // The raw pointer stays valid because a holds this storage to the end of the test.
    const PylonCOWPtr::Storage* shared = StorageOf(a);
    // b leaves the shared storage, so its count falls from 3 to 2 while b starts its own at 1.
    b.Append(L"!");
    EXPECT_NE(StorageOf(b), shared);
    EXPECT_EQ(StorageOf(b)->GetRefCount(), 1);
    EXPECT_EQ(shared->GetRefCount(), 2);
    EXPECT_EQ(Text(a), L"text");
    EXPECT_EQ(Text(c), L"text");
    EXPECT_EQ(Text(b), L"text!");

    // Native storage handed out for writing is detached first.
    c.GetStorage() = L"native";
    EXPECT_EQ(Text(a), L"text");
    EXPECT_EQ(Text(c), L"native");
    EXPECT_EQ(shared->GetRefCount(), 1);

    // Releasing the old storage before taking the new one would drop the last reference here,
    // since both are the same.
    a = a;
    EXPECT_EQ(StorageOf(a), shared);
    EXPECT_EQ(shared->GetRefCount(), 1);
}

// Storage of one kind cannot serve the other, so the text is copied: the target keeps its own
// storage object and the source's count stays at 1.
TEST(PylonStringSharing, OtherKindsAreCopied)
{
    const BufferString source(L"from a buffer");
    MfcPylonString target(L"x");
    const PylonCOWPtr::Storage* own = StorageOf(target);
    EXPECT_NO_THROW(target = source);
    EXPECT_EQ(Text(target), L"from a buffer");
    EXPECT_EQ(StorageOf(target), own);
    EXPECT_EQ(StorageOf(source)->GetRefCount(), 1);

    BufferString back(L"y");
    back = target;
    EXPECT_EQ(Text(back), L"from a buffer");
    EXPECT_NE(StorageOf(back), StorageOf(target));

    const MfcPylonString converted(source);
    EXPECT_EQ(Text(converted), L"from a buffer");
    EXPECT_EQ(StorageOf(source)->GetRefCount(), 1);
}

// Storage is shared only when the range covers the whole source. The copy constructor cuts a count
// of 100 to the six characters there are and can then share, but a start past the end still
// throws.
TEST(PylonStringSharing, PartialCopiesGetTheirOwnStorage)
{
    const MfcPylonString source(L"abcdef");
    const MfcPylonString tail(source, 1);
    EXPECT_EQ(Text(tail), L"bcdef");
    EXPECT_NE(StorageOf(tail), StorageOf(source));

    const MfcPylonString middle(source, 2, 2);
    EXPECT_EQ(Text(middle), L"cd");
    const MfcPylonString whole(source, 0, 100);
    EXPECT_EQ(StorageOf(whole), StorageOf(source));
    EXPECT_THROW(MfcPylonString(source, 7), PylonOutOfRange);

    MfcPylonString target;
    EXPECT_EQ(target.Assign(source, 1, 3), 3);
    EXPECT_EQ(Text(target), L"bcd");
    EXPECT_EQ(target.Assign(source, 0, -1), 6);
    EXPECT_EQ(StorageOf(target), StorageOf(source));
}

// The factories return the class of the object they are called on, whatever kind the source text
// has, and take nothing from the prototype's own text.
TEST(PylonStringSharing, FactoriesMakeTheirOwnClass)
{
    const BufferString prototype(L"proto");
    struct Made {
        std::unique_ptr<IPylonString, void (*)(IPylonString*)> string;
        const wchar_t* text;
    };
    // The caller owns the returned string and must release it through DeleteThis, so the
    // unique_ptr carries that call as its deleter.
    auto own = [](IPylonString* s) { return std::unique_ptr<IPylonString, void (*)(IPylonString*)>(s, [](IPylonString* p) { p->DeleteThis(); }); };
    Made made[] = {
        {own(prototype.NewEmpty()), L""},
        {own(prototype.NewRepeated(L'r', 3)), L"rrr"},
        {own(prototype.NewFromText(L"text", 1, 2)), L"ex"},
        {own(prototype.NewFromString(MfcPylonString(L"mfc"), 0, -1)), L"mfc"},
    };
    for (const Made& m : made) {
        EXPECT_NE(dynamic_cast<BufferString*>(m.string.get()), nullptr) << m.text;
        EXPECT_EQ(Text(*m.string), m.text);
    }
}

// With PylonStringLess as its order the map sorts by character code: "ABC" comes before the
// lower-case names, and U+00E9 (233) sorts after 'b' (98), so "aé" follows "abc".
TEST(PylonStringSharing, OrderedByPylonStringLess)
{
    std::map<MfcPylonString, int, PylonStringLess> byName;
    for (const wchar_t* name : {L"abc", L"ABC", L"ab", L"b", L"a\u00e9"})
        byName.emplace(MfcPylonString(name), 0);
    std::vector<std::wstring> order;
    for (const auto& entry : byName)
        order.push_back(entry.first.GetString());
    EXPECT_EQ(order, (std::vector<std::wstring>{L"ABC", L"ab", L"abc", L"a\u00e9", L"b"}));
    EXPECT_EQ(byName.count(MfcPylonString(L"ab")), 1u);
}

// No thread touches another's string, so what the threads have in common is the storage behind the
// copies and its reference count. A count that is not updated atomically could free the storage
// early or never.
TYPED_TEST(TextOps, CopiesWrittenOnSeveralThreads)
{
    const TypeParam original(L"shared by all threads");
    std::vector<TypeParam> copies(8, original);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < copies.size(); ++i) {
        // The index is captured by value because the loop variable moves on while the thread runs.
        threads.emplace_back([&copies, i] {
            copies[i].AppendFormat(L" #%u", static_cast<unsigned>(i));
            for (int round = 0; round < 100; ++round) {
                // Each round shares the storage once more and detaches again, which repeats the
                // counting many times.
                TypeParam scratch(copies[i]);
                scratch.Append(L"...");
                copies[i].SetAt(0, L'S');
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(Text(original), L"shared by all threads");
    // Each copy has been written and has left, so the original is the last holder.
    EXPECT_EQ(StorageOf(original)->GetRefCount(), 1);
    for (size_t i = 0; i < copies.size(); ++i)
        EXPECT_EQ(Text(copies[i]), L"Shared by all threads #" + std::to_wstring(i));
}
