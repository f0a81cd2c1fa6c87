// Editing and writing INI text: puts and their text forms, escapes, long items, removal and sorting,
// the layout rules, byte-for-byte round trips of real files and the safe replacement of the file on disk.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "toolbox/IniText.h"
#include "toolbox/IniTextFileOps.h"
#include "toolbox/tests/ini_test_support.h"

namespace {

using ini_test::MachineFixture;
using ini_test::ReadBytes;
using ini_test::WriteBytes;
using Lines = std::vector<std::string>;

// Owns one handle for the length of a scope: Ini_New makes it, with sorted = 1 for an object that
// keeps its order, and Ini_Dispose ends it even when an ASSERT leaves the test early. The
// conversion operator lets a test pass the object wherever an IniHandle* is wanted.
struct OwnedIni {
    explicit OwnedIni(int sorted = 0) : h(Ini_New(sorted)) {}
    ~OwnedIni() { Ini_Dispose(h); }
    operator IniHandle*() const { return h; }
    IniHandle* h;
};

// Collects the output one line per element, without line ends. Lines that reached the sink before
// a failure are still returned, so a caller that expects a failed write can check both the partial
// text and the status.
Lines Written(IniHandle* h, int* status = nullptr) {
    Lines lines;
    // The lambda captures nothing so that it converts to a plain function pointer; the vector
    // travels through the context argument instead. Returning 0 tells the writer to go on.
    const int s = Ini_WriteGeneric(h, [](void* ctx, const char* line) {
        static_cast<Lines*>(ctx)->push_back(line);
        return 0;
    }, &lines);
    if (status) *status = s;
    return lines;
}

// Feeds bytes to the parser through a temporary stream. tmpfile opens in binary update mode, so
// line ends and odd bytes arrive unchanged, and the rewind is needed both to read from the start
// and to switch the stream from writing to reading.
int ReadInto(IniHandle* h, const std::string& bytes) {
    FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    const int status = Ini_ReadFromStream(h, f);
    std::fclose(f);
    return status;
}

// Returns the exact bytes of the stream writer, line ends included, which Written cannot show. The
// position after writing gives the size, so it must be taken before the rewind. The checks are
// EXPECT because ASSERT needs a function that returns void.
std::string StreamBytes(IniHandle* h) {
    FILE* f = std::tmpfile();
    EXPECT_EQ(0, Ini_WriteToStream(h, f));
    std::string bytes(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(bytes.size(), std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    return bytes;
}

// Each put here returns 1, and the expected lines pin the stored text form, including which values
// are quoted: the numbers and booleans are not, the PutString and PutRawString values are.
TEST(IniPut, TextFormsOfValues) {
    OwnedIni h;
    EXPECT_EQ(1, Ini_PutInt(h, "S", "int", -5));
    // The largest 32-bit unsigned value; formatted as signed it would come out as -1.
    EXPECT_EQ(1, Ini_PutUInt(h, "S", "uint", 4294967295u));
    // Doubles are written with fourteen decimals and an exponent of at least three digits, so 0.5
    // becomes 5.00000000000000e-001 where printf on this platform would end in e-01.
    EXPECT_EQ(1, Ini_PutDouble(h, "S", "half", 0.5));
    EXPECT_EQ(1, Ini_PutDouble(h, "S", "big", -1.25e200));
    // A nonzero number such as 5 is stored as True; the number itself is not kept.
    EXPECT_EQ(1, Ini_PutBoolean(h, "S", "yes", 5));
    EXPECT_EQ(1, Ini_PutBoolean(h, "S", "no", 0));
    // Tab and newline get short escapes, while carriage return, \x01 and \x7f get two-digit hex
    // ones. Quote and backslash gain a backslash, and the byte \xE9 passes through unchanged.
    EXPECT_EQ(1, Ini_PutString(h, "S", "escaped", "a\tb\r\"c\\\n\x01\x7f\xE9"));
    // The raw put does not encode: the single backslash stays single, where PutString would have
    // doubled it.
    EXPECT_EQ(1, Ini_PutRawString(h, "S", "raw", "a\\tb"));
    // The last two arguments choose quoting and escaping separately: 0, 1 gives x\ty without
    // quotes, and 1, 0 gives quotes around a null value, which is stored as empty text.
    EXPECT_EQ(1, Ini_PutStringEx(h, "S", "plain", "x\ty", 0, 1));
    EXPECT_EQ(1, Ini_PutStringEx(h, "S", "null", nullptr, 1, 0));
    EXPECT_EQ((Lines{"[S]", "int = -5", "uint = 4294967295", "half = 5.00000000000000e-001",
                     "big = -1.25000000000000e+200", "yes = True", "no = False",
                     "escaped = \"a\\tb\\x0d\\\"c\\\\\\n\\x01\\x7f\xE9\"", "raw = \"a\\tb\"", "plain = x\\ty",
                     "null = \"\"", ""}),
              Written(h));
    // The decoding getter gives the put text back; the raw getter the encoded one.
    char* text = nullptr;
    ASSERT_EQ(1, Ini_GetPointerToString(h, "S", "escaped", &text));
    EXPECT_EQ("a\tb\r\"c\\\n\x01\x7f\xE9", std::string(text));
    ASSERT_EQ(1, Ini_GetPointerToRawString(h, "S", "plain", &text));
    EXPECT_STREQ("x\\ty", text);
    double d = 0;
    ASSERT_EQ(1, Ini_GetDouble(h, "S", "half", &d));
    EXPECT_EQ(0.5, d);
}

// Outer blanks are cut from section and item names but kept inside a quoted value. Matching
// ignores case, and the spelling from the first put is the one written: Main and key, not MAIN or
// KEY.
TEST(IniPut, NamesAreTrimmedAndMatchedByTheObjectRule) {
    OwnedIni h;
    EXPECT_EQ(1, Ini_PutString(h, "  Main ", " key\t", "   padded  "));
    EXPECT_EQ(1, Ini_PutInt(h, "MAIN", "other", 2));  // the same section
    EXPECT_EQ(1, Ini_PutInt(h, "main", "KEY", 3));    // replaces, and drops the quotes
    EXPECT_EQ((Lines{"[Main]", "key = 3", "other = 2", ""}), Written(h));
    // An empty, blank or null name is refused with -6.
    EXPECT_EQ(-6, Ini_PutInt(h, "", "k", 1));
    EXPECT_EQ(-6, Ini_PutInt(h, "  ", "k", 1));
    EXPECT_EQ(-6, Ini_PutInt(h, "S", " ", 1));
    EXPECT_EQ(-6, Ini_PutString(h, nullptr, "k", "v"));
    // Still only Main: the refused put into S, whose item name was blank, did not leave an empty
    // section behind.
    EXPECT_EQ(1, Ini_NumberOfSections(h));
}

TEST(IniPut, DuplicateCheckingOffAddsItems) {
    OwnedIni h;
    // The call returns the previous setting, so 1 here shows that checking is on in a new object,
    // and the later 0 shows that this call took effect.
    EXPECT_EQ(1, Ini_SetDuplicateChecking(h, 0));
    Ini_PutInt(h, "S", "k", 1);
    Ini_PutInt(h, "S", "k", 2);
    EXPECT_EQ(0, Ini_SetDuplicateChecking(h, 1));
    EXPECT_EQ((Lines{"[S]", "k = 1", "k = 2", ""}), Written(h));
    int v = 0;
    // With two items of one name the getter finds the first, 1 and not 2. Turning checking on
    // again does not remove duplicates that are already there.
    ASSERT_EQ(1, Ini_GetInt(h, "S", "k", &v));
    EXPECT_EQ(1, v);
}

// The order ignores case: a, b, C. Plain byte order would put C before a, and Y before x.
TEST(IniPut, SortedObjectInsertsInOrder) {
    OwnedIni h(1);
    for (const char* s : {"b", "C", "a"})
        for (const char* t : {"z", "Y", "x"}) Ini_PutInt(h, s, t, 1);
    EXPECT_EQ((Lines{"[a]", "x = 1", "Y = 1", "z = 1", "", "[b]", "x = 1", "Y = 1", "z = 1", "", "[C]", "x = 1",
                     "Y = 1", "z = 1", ""}),
              Written(h));
}

// By the arithmetic spelled out in the next test, a width of 80 leaves 80 - 11 - 12 = 57 bytes for
// each piece of an unquoted Description, so the 150 bytes split into 57, 57 and 36. Each piece is
// filled with its own letter so that a cut one byte off shows at once.
TEST(IniLongItems, CutToTheLineWidth) {
    OwnedIni h;
    const std::string value = std::string(57, 'a') + std::string(57, 'b') + std::string(36, 'c');
    Ini_PutStringEx(h, "S", "Description", value.c_str(), 0, 0);
    EXPECT_EQ((Lines{"[S]", "Description Line0001 = " + std::string(57, 'a'),
                     "Description Line0002 = " + std::string(57, 'b'),
                     "Description Line0003 = " + std::string(36, 'c'), ""}),
              Written(h));
    // Read back, the pieces join into the value again.
    OwnedIni back;
    // Reading must recognise the LineNNNN names and store one item under the plain name
    // Description.
    ASSERT_EQ(0, ReadInto(back, StreamBytes(h)));
    char* joined = nullptr;
    ASSERT_EQ(1, Ini_GetPointerToRawString(back, "S", "Description", &joined));
    EXPECT_EQ(value, std::string(joined));
}

TEST(IniLongItems, SplitCharacterQuotesAndLimits) {
    OwnedIni h;
    Ini_SetOutputOptions(h, 40, ';', 0x04);
    // The first piece is 24 bytes; adding "six;" would make 28, over the 25 allowed. The rest, 15
    // bytes, fits and needs no split character at its end.
    Ini_PutRawString(h, "S", "k", "one;two;three;four;five;six;seven;eight");
    int status = 0;
    // room = 40 - 1 - 12 - 2 = 25: the longest run within 25 bytes that ends with ';'.
    EXPECT_EQ((Lines{"[S]", "k Line0001=\"one;two;three;four;five;\"", "k Line0002=\"six;seven;eight\"", ""}),
              Written(h, &status));
    EXPECT_EQ(0, status);
    // A width of -1 turns splitting off. The same object now writes one line, which shows that the
    // pieces exist only in the output and the stored value stays whole.
    Ini_SetOutputOptions(h, -1, 0, 0x04);
    EXPECT_EQ((Lines{"[S]", "k=\"one;two;three;four;five;six;seven;eight\"", ""}), Written(h));
    // No room left for a piece: the item is not written and the write fails.
    OwnedIni tight;
    Ini_SetOutputOptions(tight, 20, 0, 14);
    Ini_PutInt(tight, "S", "short", 1);
    // A ten-byte name leaves 20 - 10 - 12 = -2 bytes. The writing ends there, so the item after it
    // and the closing blank line are missing as well, while the short item before it has already
    // reached the sink.
    Ini_PutStringEx(tight, "S", "0123456789", "a value that needs splitting", 0, 0);
    Ini_PutInt(tight, "S", "never", 1);
    EXPECT_EQ((Lines{"[S]", "short = 1"}), Written(tight, &status));
    EXPECT_EQ(-2, status);
}

// A comment belongs to the entry below it and must outlive that entry. Removing A.a leaves c2 in
// front of c3, and removing section A moves the comments of its header and both items down to [B].
// When the last entry goes, they join the text at the end.
TEST(IniEdit, RemovedEntriesHandTheirCommentsOn) {
    const std::string text =
        "; c1\n[A]\n; c2\na=1\n; c3\nb=2\n; c4\n[B]\n; c5\nx=1\n; end\n";
    struct Case {
        const char* what;
        Lines expected;
    };
    const Case cases[] = {
        {"item A.a", {"; c1", "[A]", "; c2", "; c3", "b=2", "; c4", "[B]", "; c5", "x=1", "; end"}},
        {"item A.b", {"; c1", "[A]", "; c2", "a=1", "; c3", "; c4", "[B]", "; c5", "x=1", "; end"}},
        {"item B.x", {"; c1", "[A]", "; c2", "a=1", "; c3", "b=2", "; c4", "[B]", "; c5", "; end"}},
        {"section A", {"; c1", "; c2", "; c3", "; c4", "[B]", "; c5", "x=1", "; end"}},
        {"section B", {"; c1", "[A]", "; c2", "a=1", "; c3", "b=2", "; c4", "; c5", "; end"}},
    };
    for (const Case& c : cases) {
        // A new handle for each case, so that every removal starts from the same text. The input
        // options are set before the read because they act on parsing.
        OwnedIni h;
        Ini_SetInputOptions(h, 0x12);
        Ini_SetOutputOptions(h, 80, 0, 0x10);
        ASSERT_EQ(0, ReadInto(h, text));
        const std::string what(c.what);
        // The case name doubles as the instruction: in "item A.b" the section is the one character
        // at 5 and the item starts at 7; in "section A" the name starts at 8. Section names in
        // this table must therefore stay one letter long in item cases.
        if (what.starts_with("item"))
            EXPECT_EQ(1, Ini_RemoveItem(h, what.substr(5, 1).c_str(), what.substr(7).c_str()));
        else
            EXPECT_EQ(1, Ini_RemoveSection(h, what.substr(8).c_str()));
        EXPECT_EQ(c.expected, Written(h)) << c.what;
    }
    OwnedIni h;
    ASSERT_EQ(0, ReadInto(h, text));
    // An unknown item or section is not an error code: the removals return 0.
    EXPECT_EQ(0, Ini_RemoveItem(h, "A", "zz"));
    EXPECT_EQ(0, Ini_RemoveItem(h, "Z", "a"));
    EXPECT_EQ(0, Ini_RemoveSection(h, "Z"));
}

TEST(IniEdit, RemovingTheCurrentSectionForgetsIt) {
    OwnedIni h;
    Ini_PutInt(h, "S", "a", 1);
    ASSERT_EQ(1, Ini_RemoveSection(h, "S"));
    Ini_PutInt(h, "S", "b", 2);  // must make the section again, not write into the removed one
    // Only b is written: the section made again starts empty, and the new item is not lost with
    // the removed one.
    EXPECT_EQ((Lines{"[S]", "b = 2", ""}), Written(h));
}

TEST(IniEdit, RenameAndSort) {
    OwnedIni h;
    ASSERT_EQ(0, ReadInto(h, "[c]\nz=1\ny=2\n[a]\nk=1\n[b]\nk=1\n"));
    // The section is found without regard to case, the new name is trimmed, and the section keeps
    // its place. A missing section gives 0, a blank new name -6, and b keeps its name after that
    // refusal.
    EXPECT_EQ(1, Ini_RenameSection(h, "A", " zeta "));
    EXPECT_EQ(0, Ini_RenameSection(h, "missing", "x"));
    EXPECT_EQ(-6, Ini_RenameSection(h, "b", " "));
    EXPECT_EQ(1, Ini_SectionExists(h, "ZETA"));
    // Sorts the items of this one section; the sections themselves stay in the order c, zeta, b
    // until SortSections runs.
    EXPECT_EQ(1, Ini_SortSection(h, "c"));
    EXPECT_EQ(0, Ini_SortSection(h, "none"));
    EXPECT_EQ((Lines{"[c]", "y = 2", "z = 1", "", "[zeta]", "k = 1", "", "[b]", "k = 1", ""}), Written(h));
    Ini_SortSections(h);
    EXPECT_EQ((Lines{"[b]", "k = 1", "", "[c]", "y = 2", "z = 1", "", "[zeta]", "k = 1", ""}), Written(h));
    Ini_PutInt(h, "a", "k", 1);  // the object is sorted now: a new section goes in order
    EXPECT_EQ("[a]", Written(h)[0]);
}

// Read sections keep their names and texts in the object's arena; removed sections' places are used again by
// sections made by puts, whose names live apart. Lookups through the hash tables must follow every change.
TEST(IniEdit, ReadSectionsRemovedAndMadeAgainStayFindable) {
    OwnedIni h;
    std::string text;
    for (int s = 0; s < 40; ++s) {
        text += "[Sec" + std::to_string(s) + "]\n";
        // Keys run downwards from key11, so the stored order differs from the sorted one. Each
        // value names its place: key3 of Sec7 is 7 * 100 + 3, v703.
        for (int k = 11; k >= 0; --k) text += "key" + std::to_string(k) + " = v" + std::to_string(s * 100 + k) + "\n";
    }
    ASSERT_EQ(0, ReadInto(h, text));
    char* tag = nullptr;
    // Items count from 1. The pointer is kept to see below that a shorter value leaves the name
    // where it was.
    ASSERT_EQ(1, Ini_NthItemName(h, "Sec5", 1, &tag));
    ASSERT_STREQ("key11", tag);
    EXPECT_EQ(1, Ini_PutRawString(h, "Sec5", "key11", "x"));  // shorter: changed in place
    EXPECT_STREQ("key11", tag);
    // The longer value does not fit in the old place. The kept name pointer is not used after
    // this, and the new value is looked up again at the end.
    EXPECT_EQ(1, Ini_PutRawString(h, "Sec5", "key11", "a much longer value than before"));
    // Twenty even-numbered sections go and twenty new ones come, so the count is 40 again.
    // Removing by lower-case names also sends these lookups through the case-blind match.
    for (int s = 0; s < 40; s += 2) ASSERT_EQ(1, Ini_RemoveSection(h, ("sec" + std::to_string(s)).c_str()));
    for (int s = 0; s < 20; ++s) ASSERT_EQ(1, Ini_PutInt(h, ("New" + std::to_string(s)).c_str(), "n", s));
    ASSERT_EQ(1, Ini_RenameSection(h, "Sec39", "Renamed"));
    Ini_SetDuplicateChecking(h, 0);
    ASSERT_EQ(1, Ini_PutInt(h, "Sec7", "KEY3", -1));  // a second item of that name, after the first

    EXPECT_EQ(40, Ini_NumberOfSections(h));
    // The buffer starts with a marker, so a lookup that leaves it untouched shows up as (missing)
    // in the failure text.
    auto raw = [&](const std::string& section, const char* key) {
        char buffer[64] = "(missing)";
        Ini_GetRawStringIntoBuffer(h, section.c_str(), key, buffer, sizeof buffer);
        return std::string(buffer);
    };
    // Checks the odd sections that survived, and with s - 1 the even ones that were removed. It
    // stops before Sec39, which was renamed. Sec7 has 13 items because of the added KEY3, yet its
    // key3 must still give the first one.
    for (int s = 1; s < 39; s += 2) {
        SCOPED_TRACE(s);
        EXPECT_EQ(12 + (s == 7 ? 1 : 0), Ini_NumberOfItems(h, ("SEC" + std::to_string(s)).c_str()));
        EXPECT_EQ("v" + std::to_string(s * 100 + 3), raw("Sec" + std::to_string(s), "key3"));
        EXPECT_EQ(0, Ini_SectionExists(h, ("Sec" + std::to_string(s - 1)).c_str()));
    }
    for (int s = 0; s < 20; ++s) EXPECT_EQ(std::to_string(s), raw("new" + std::to_string(s), "n"));
    EXPECT_EQ("a much longer value than before", raw("Sec5", "key11"));
    EXPECT_EQ("v3900", raw("renamed", "key0"));
    EXPECT_EQ(0, Ini_SectionExists(h, "Sec39"));

    const Lines written = Written(h);
    const auto sec7 = std::find(written.begin(), written.end(), "[Sec7]");
    ASSERT_NE(sec7, written.end());
    // Fifteen lines: the header, twelve items in file order, the added duplicate and the blank
    // line.
    EXPECT_EQ((Lines{"[Sec7]", "key11 = v711", "key10 = v710", "key9 = v709", "key8 = v708", "key7 = v707",
                     "key6 = v706", "key5 = v705", "key4 = v704", "key3 = v703", "key2 = v702", "key1 = v701",
                     "key0 = v700", "KEY3 = -1", ""}),
              Lines(sec7, sec7 + 15));
    // The object is not sorted, so the last section made must be written last even if it took over
    // a removed section's place.
    EXPECT_EQ((Lines{"[New19]", "n = 19", ""}), Lines(written.end() - 3, written.end()));
}

TEST(IniLayout, BlankLinesAroundSectionsMadeByPuts) {
    OwnedIni h;
    Ini_SetInputOptions(h, 0x12);
    Ini_SetOutputOptions(h, 80, 0, 0x1E);
    ASSERT_EQ(0, ReadInto(h, "[Read]\nk=1\n"));
    Ini_PutInt(h, "Added", "n", 2);
    Ini_PutInt(h, "Second", "n", 3);
    // The section that was read had no blank line after it, yet one is written before the section
    // made by a put. Two made sections in a row are parted by one blank line, not two.
    EXPECT_EQ((Lines{"[Read]", "k = 1", "", "[Added]", "n = 2", "", "[Second]", "n = 3", ""}), Written(h));
    // "(null)" holds the items before the first header and is written without a header.
    OwnedIni null;
    Ini_SetInputOptions(null, 0x1A);
    Ini_SetOutputOptions(null, 80, 0, 0x1E);
    // Both parts come from the file here, so no blank line is added, and the colon after top is
    // written as an equals sign.
    ASSERT_EQ(0, ReadInto(null, "top: 1\n[S]\nk=2\n"));
    EXPECT_EQ((Lines{"top = 1", "[S]", "k = 2"}), Written(null));
}

TEST(IniStream, BytesOnTheStream) {
    OwnedIni h;
    Ini_SetOutputOptions(h, -1, 0, 0x01);
    Ini_PutStringEx(h, "S", "k", "two\nlines", 0, 0);
    // The stream starts with the UTF-8 byte order mark and ends each line with CRLF. A newline
    // inside an unescaped value is turned into CRLF as well.
    EXPECT_EQ("\xEF\xBB\xBF[S]\r\nk=two\r\nlines\r\n\r\n", StreamBytes(h));
    // Writes to this device fail with a full disk. Such a short text can sit in the stdio buffer,
    // where nothing has failed yet, so the status has to reflect a flush and not just the buffered
    // writes.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(nullptr, full);
    EXPECT_EQ(-28, Ini_WriteToStream(h, full));
    std::fclose(full);
}

TEST(IniStream, SinkStatusStopsTheWriting) {
    OwnedIni h;
    Ini_PutInt(h, "A", "a", 1);
    Ini_PutInt(h, "B", "b", 1);
    int calls = 0;
    // The sink refuses the second line. Its -9 must come back unchanged, and the count of 2 shows
    // that the other four of the six lines were not offered.
    EXPECT_EQ(-9, Ini_WriteGeneric(h, [](void* ctx, const char*) { return ++*static_cast<int*>(ctx) == 2 ? -9 : 0; }, &calls));
    EXPECT_EQ(2, calls);
}

using IniRoundTrip = MachineFixture;

TEST_F(IniRoundTrip, CanonicalFileIsWrittenBackByteForByte) {
    const std::string original = ini_test::DataFile("ini_canonical.ini");
    WriteBytes(host("setup.ini"), original);
    OwnedIni h;
    Ini_SetInputOptions(h, 0x12);
    Ini_SetOutputOptions(h, 80, 0, 0x1E);
    ASSERT_EQ(0, Ini_ReadFromFile(h, win("setup.ini").c_str()));
    char* value = nullptr;
    ASSERT_EQ(1, Ini_GetPointerToString(h, "Setup", "LogPath", &value));
    EXPECT_STREQ("C:\\Temp\\kovo.log", value);
    ASSERT_EQ(1, Ini_GetPointerToString(h, "Setup", "Escaped", &value));
    EXPECT_STREQ("Tab\there\r and a \"quote\"", value);
    // The comma makes the getter run first and fill value, and strlen then measures it. The 150
    // bytes are the description joined from its pieces.
    EXPECT_EQ(150, static_cast<int>(std::strlen((Ini_GetPointerToRawString(h, "Setup", "Description", &value), value))));
    ASSERT_EQ(0, Ini_WriteToFile(h, win("copy.ini").c_str()));
    EXPECT_EQ(original, ReadBytes(host("copy.ini")));
}

TEST_F(IniRoundTrip, MessyFileIsNormalisedExactly) {
    WriteBytes(host("messy.ini"), ini_test::DataFile("ini_messy.ini"));
    OwnedIni h;
    Ini_SetInputOptions(h, 0x12);
    Ini_SetOutputOptions(h, 80, 0, 0x1E);
    ASSERT_EQ(0, Ini_ReadFromFile(h, win("messy.ini").c_str()));
    // These positions belong to the messy text just read, so they are checked before the object
    // writes or reads anything else.
    EXPECT_EQ(6, Ini_LineOfFirstUnparsed(h));
    EXPECT_EQ(12, Ini_LineOfSection(h, "paths"));
    EXPECT_EQ(13, Ini_LineOfItem(h, "paths", "Root"));
    // Writes over the very file it was read from.
    ASSERT_EQ(0, Ini_WriteToFile(h, win("messy.ini").c_str()));
    EXPECT_EQ(ini_test::DataFile("ini_messy_expected.ini"), ReadBytes(host("messy.ini")));
    // The normalised file is stable.
    ASSERT_EQ(0, Ini_ReadFromFile(h, win("messy.ini").c_str()));
    // The same handle has read a second time, so this also shows that the old content was replaced
    // and not kept beside the new.
    ASSERT_EQ(0, Ini_WriteToFile(h, win("again.ini").c_str()));
    EXPECT_EQ(ini_test::DataFile("ini_messy_expected.ini"), ReadBytes(host("again.ini")));
}

// File operations that fail at one chosen step and record what was done, over the real file system.
struct FaultyOps {
    // Names the one step that fails. The state is static because the operations are plain function
    // pointers with no context argument, so each test has to start from a reset.
    enum Step { None, FailCreateTemp, FailWrite, FailSync, FailClose, FailRename };
    static inline Step failAt = None;
    static inline std::vector<std::string> opened;
    // The descriptor of the .TMP file opened last. Write, Sync and Close compare with it, so their
    // faults hit the temporary file and leave other files alone.
    static inline int tempFd = -1;

    static bool IsTemp(const char* path) { return std::string(path).ends_with(".TMP"); }
    static int Open(const char* path, int flags, int mode) {
        // Recorded before the fault check, so that attempts that fail are listed too.
        opened.emplace_back(path);
        if (failAt == FailCreateTemp && IsTemp(path)) return errno = ENOSPC, -1;
        const int fd = ::open(path, flags, mode);
        if (IsTemp(path)) tempFd = fd;
        return fd;
    }
    static ssize_t Write(int fd, const void* data, size_t size) {
        // A short write is not an error, so the writer has to come back with the rest. Eight bytes
        // go out as 4, 2 and 1, and the last single byte then fails; a writer that took a short
        // count for success would leave a cut file.
        if (failAt == FailWrite && fd == tempFd) {
            // Half of the text reaches the disk, then the disk is full.
            if (size > 1) return ::write(fd, data, size / 2);
            return errno = ENOSPC, -1;
        }
        return ::write(fd, data, size);
    }
    static int Sync(int fd) { return failAt == FailSync && fd == tempFd ? (errno = EIO, -1) : ::fsync(fd); }
    static int Close(int fd) {
        // The descriptor is really closed before the failure is reported, so the simulated error
        // does not leak it.
        const int r = ::close(fd);
        return failAt == FailClose && fd == tempFd ? (errno = EIO, -1) : r;
    }
    static int Rename(const char* from, const char* to) { return failAt == FailRename ? (errno = EXDEV, -1) : ::rename(from, to); }
    static int Unlink(const char* path) { return ::unlink(path); }

    // The entries are matched by position, so their order must follow the members of FileOps.
    static constexpr KovoToolbox::Ini::FileOps table{Open, Write, Sync, Close, Rename, Unlink};
};

// Routes the library's file operations through FaultyOps for each test, with no fault chosen at
// the start.
class IniSafeWrite : public MachineFixture {
protected:
    void SetUp() override {
        // The base comes first because it makes the folder that the tests write into.
        MachineFixture::SetUp();
        FaultyOps::failAt = FaultyOps::None;
        FaultyOps::opened.clear();
        KovoToolbox::Ini::fileOpsOverride = &FaultyOps::table;
    }
    void TearDown() override {
        // Cleared so that the override does not reach tests of other fixtures in the same process.
        KovoToolbox::Ini::fileOpsOverride = nullptr;
        MachineFixture::TearDown();
    }
    // Lists everything directly in the test folder, so a leftover temporary file shows up as an
    // extra name.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(host())) names.insert(e.path().filename().string());
        return names;
    }
};

TEST_F(IniSafeWrite, AFailureAtAnyStepLeavesTheOldFile) {
    const std::string old = "[Old]\r\nkept = 1\r\n\r\n";
    OwnedIni h;
    // Roughly 30 kB of text, enough for the halving in FaultyOps::Write to have real data on disk
    // before it fails.
    for (int i = 0; i < 2000; ++i) Ini_PutInt(h, "New", ("key" + std::to_string(i)).c_str(), i);
    struct Case {
        FaultyOps::Step step;
        int status;
    };
    // The status tells the stage, not the errno: sync and close fail with EIO here and are still
    // reported as -28, the same as a full disk. A temporary file that cannot be made gives -5004
    // and a failed rename -22.
    for (const Case& c : {Case{FaultyOps::FailCreateTemp, -5004}, Case{FaultyOps::FailWrite, -28}, Case{FaultyOps::FailSync, -28},
                          Case{FaultyOps::FailClose, -28}, Case{FaultyOps::FailRename, -22}}) {
        SCOPED_TRACE(static_cast<int>(c.step));
        WriteBytes(host("target.ini"), old);
        FaultyOps::failAt = c.step;
        EXPECT_EQ(c.status, Ini_WriteToFile(h, win("target.ini").c_str()));
        EXPECT_EQ(old, ReadBytes(host("target.ini")));
        EXPECT_EQ((std::set<std::string>{"target.ini"}), Files());  // no temporary file left behind
        EXPECT_EQ(-4, Ini_FileChanged(h));  // nothing recorded as written
    }
    FaultyOps::failAt = FaultyOps::None;
    // The handle that failed five times still writes its full content, the same bytes as the
    // stream writer gives, and only now is the file recorded as unchanged.
    ASSERT_EQ(0, Ini_WriteToFile(h, win("target.ini").c_str()));
    EXPECT_EQ(StreamBytes(h), ReadBytes(host("target.ini")));
    EXPECT_EQ((std::set<std::string>{"target.ini"}), Files());
    EXPECT_EQ(0, Ini_FileChanged(h));
}

TEST_F(IniSafeWrite, TemporaryNames) {
    OwnedIni h;
    Ini_PutInt(h, "S", "k", 1);
    ::mkdir((host() / "sub").c_str(), 0777);
    // Takes the first numbered name, so the writer has to move on to number 1 and leave this file
    // as it is.
    WriteBytes(host("ini$$0.TMP"), "someone else's");
    ASSERT_EQ(0, Ini_WriteToFile(h, win("a.ini").c_str()));
    EXPECT_TRUE(FaultyOps::opened.back().ends_with("/ini/ini$$1.TMP")) << FaultyOps::opened.back();
    EXPECT_EQ("someone else's", ReadBytes(host("ini$$0.TMP")));
    Ini_SetOutputOptions(h, 80, 0, 0x0A);
    struct Case {
        const char* target;
        const char* temporary;
    };
    // With these options the name comes from the target. One dot or none gets .TMP added, as in
    // x.ini.TMP, while a.b.ini loses its last part first. The file stays in the target's own
    // folder, sub included, so that the rename does not cross file systems.
    for (const Case& c : {Case{"x.ini", "x.ini.TMP"}, Case{"a.b.ini", "a.b.TMP"}, Case{"plain", "plain.TMP"},
                          Case{"sub\\v.1", "sub/v.1.TMP"}}) {
        FaultyOps::opened.clear();
        ASSERT_EQ(0, Ini_WriteToFile(h, (L"C:\\ini\\" + std::wstring(c.target, c.target + std::strlen(c.target))).c_str()));
        EXPECT_EQ((host() / c.temporary).string(), FaultyOps::opened.back());
    }
}

TEST_F(IniSafeWrite, AllNumberedNamesTaken) {
    // Takes numbers 0 to 999. The search then gives up with -5003 before the target is touched.
    for (int n = 0; n < 1000; ++n) WriteBytes(host(("ini$$" + std::to_string(n) + ".TMP").c_str()), "");
    WriteBytes(host("t.ini"), "old");
    OwnedIni h;
    Ini_PutInt(h, "S", "k", 1);
    EXPECT_EQ(-5003, Ini_WriteToFile(h, win("t.ini").c_str()));
    EXPECT_EQ("old", ReadBytes(host("t.ini")));
}

TEST_F(IniSafeWrite, TargetsThatCannotBeWritten) {
    OwnedIni h;
    Ini_PutInt(h, "S", "k", 1);
    EXPECT_EQ(-22, Ini_WriteToFile(h, L""));
    EXPECT_EQ(-22, Ini_WriteToFile(h, nullptr));
    EXPECT_EQ(-13, Ini_WriteToFile(h, L"C:\\ini"));                  // a folder
    EXPECT_EQ(-13, Ini_WriteToFile(h, L"C:\\ini\\no\\such\\x.ini"));  // no such folder
    // With these options the target is opened directly, as in the direct write test below, and the
    // missing folder gives -5004 instead of -13.
    Ini_SetOutputOptions(h, 80, 0, 0x08);
    EXPECT_EQ(-5004, Ini_WriteToFile(h, L"C:\\ini\\no\\such\\x.ini"));
    // None of the refused writes left anything in the folder.
    EXPECT_EQ((std::set<std::string>{}), Files());
}

TEST_F(IniSafeWrite, KeepsTheModeOfTheReplacedFile) {
    WriteBytes(host("m.ini"), "old");
    ::chmod(host("m.ini").c_str(), 0640);
    OwnedIni h;
    Ini_PutInt(h, "S", "k", 1);
    // The rename puts a new file in the target's place, so the old mode has to be carried over.
    // 0640 differs from the 0600 or 0644 that a new file commonly gets, so a match is no accident.
    ASSERT_EQ(0, Ini_WriteToFile(h, win("m.ini").c_str()));
    struct stat st;
    ASSERT_EQ(0, ::stat(host("m.ini").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
}

TEST_F(IniSafeWrite, DirectWriteFailureRemovesTheHalfWrittenFile) {
    WriteBytes(host("d.ini"), "old");
    OwnedIni h;
    Ini_SetOutputOptions(h, 80, 0, 0x08);
    for (int i = 0; i < 5000; ++i) Ini_PutInt(h, "S", ("k" + std::to_string(i)).c_str(), i);
    // Without a temporary file the target itself is written; a failed write leaves no half file.
    FaultyOps::tempFd = -2;
    FaultyOps::failAt = FaultyOps::None;
    // FaultyOps::Write fails only for a .TMP file, and a direct write has none, so this test needs
    // a write that fails for every descriptor.
    struct WriteFails {
        static ssize_t Write(int, const void*, size_t) { return errno = ENOSPC, -1; }
    };
    // Static because the library keeps a pointer to the table until TearDown clears it, which is
    // after the test body has ended.
    static constexpr KovoToolbox::Ini::FileOps failing{FaultyOps::Open, WriteFails::Write, FaultyOps::Sync,
                                                       FaultyOps::Close, FaultyOps::Rename, FaultyOps::Unlink};
    KovoToolbox::Ini::fileOpsOverride = &failing;
    EXPECT_EQ(-28, Ini_WriteToFile(h, win("d.ini").c_str()));
    // The old d.ini is gone as well. Only the way through a temporary file keeps the old content
    // when a write fails.
    EXPECT_EQ((std::set<std::string>{}), Files());
}

}  // namespace
