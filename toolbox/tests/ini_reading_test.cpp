// Reading INI text: line ends, byte-order marks, the line grammar and read flags, merging, multi-line items,
// lookups, line numbers, the typed getters and the read status codes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "toolbox/IniText.h"
#include "toolbox/tests/ini_test_support.h"

namespace {

using ini_test::MachineFixture;

// Owns one object for the length of a test and passes as an IniHandle*. It must not be copied,
// because both copies would dispose the same handle.
struct Handle {
    explicit Handle(int sorted = 0) : h(Ini_New(sorted)) {}
    ~Handle() { Ini_Dispose(h); }
    operator IniHandle*() const { return h; }
    IniHandle* h;
};

// Reads bytes through a real stream.
int Read(IniHandle* h, const std::string& bytes, int flags = -1) {
    // The default of -1 leaves the options alone, so those set earlier on the same handle stay in
    // force.
    if (flags >= 0) Ini_SetInputOptions(h, flags);
    FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Going back to the start is needed both to read the bytes just written and to switch the
    // stream from writing to reading.
    std::rewind(f);
    const int status = Ini_ReadFromStream(h, f);
    std::fclose(f);
    return status;
}

// Gives nullopt for each status but 1, so a missing item differs from an empty value. The text is
// copied because the returned pointer is not lasting.
std::optional<std::string> Raw(IniHandle* h, const char* section, const char* tag) {
    char* value = nullptr;
    if (Ini_GetPointerToRawString(h, section, tag, &value) != 1) return std::nullopt;
    return std::string(value);
}

// Positions count from 1 up to and including the number of sections; the result keeps the object's
// order.
std::vector<std::string> SectionNames(IniHandle* h) {
    std::vector<std::string> names;
    for (int n = 1; n <= Ini_NumberOfSections(h); ++n) {
        char* name = nullptr;
        Ini_NthSectionName(h, n, &name);
        names.emplace_back(name);
    }
    return names;
}

// Counts from 1 like SectionNames. An unknown section has 0 items and gives an empty list.
std::vector<std::string> ItemNames(IniHandle* h, const char* section) {
    std::vector<std::string> names;
    for (int n = 1; n <= Ini_NumberOfItems(h, section); ++n) {
        char* tag = nullptr;
        Ini_NthItemName(h, section, n, &tag);
        names.emplace_back(tag);
    }
    return names;
}

TEST(IniReadLines, EveryLineEndGivesTheSameLinesAndNumbers) {
    for (const char* end : {"\r\n", "\n", "\r", "\n\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(end)));
        Handle h;
        const std::string e(end);
        // A line end as the very first byte is skipped without counting a line; the last line has no end.
        ASSERT_EQ(0, Read(h, e.substr(0, 1) + "[S]" + e + "a=1" + e + "b=2"));
        // The two-byte ends, \n\r included, count as one line end each, so the numbers are 1, 2
        // and 3 in all four runs.
        EXPECT_EQ(1, Ini_LineOfSection(h, "S"));
        EXPECT_EQ(2, Ini_LineOfItem(h, "S", "a"));
        EXPECT_EQ(3, Ini_LineOfItem(h, "S", "b"));
        EXPECT_EQ(-1, Ini_LineOfFirstUnparsed(h));
    }
}

TEST(IniReadLines, RepeatedLineEndsGiveEmptyUnparsedLines) {
    for (const char* text : {"[S]\n\nk=1", "[S]\r\n\r\nk=1", "[S]\r\rk=1"}) {
        Handle h;
        ASSERT_EQ(0, Read(h, text));
        EXPECT_EQ(3, Ini_LineOfItem(h, "S", "k")) << text;
        EXPECT_EQ(2, Ini_LineOfFirstUnparsed(h)) << text;
    }
}

TEST(IniReadLines, ByteOrderMarks) {
    struct Case {
        std::string bytes;
        int status;
        int sections;
    };
    // Only the UTF-8 mark is accepted. The UTF-16 and UTF-32 marks give -3 and the count stays 1
    // from [Before], while an empty but accepted input replaces the content and leaves 0. Entries
    // with zero bytes carry an explicit length.
    const Case cases[] = {
        {"", 0, 0},
        {"\xEF\xBB\xBF", 0, 0},
        {"\xEF\xBB\xBF[S]\r\nk=v", 0, 1},
        {std::string("\xFF\xFE[\0S\0]\0", 8), -3, 1},
        {std::string("\xFE\xFF\0[\0S\0]", 8), -3, 1},
        {std::string("\xFF\xFE\0\0", 4), -3, 1},
        {std::string("\0\0\xFE\xFF", 4), -3, 1},
        {"\xFF\xFE", -3, 1},
    };
    for (const Case& c : cases) {
        Handle h;
        ASSERT_EQ(0, Read(h, "[Before]\nx=1"));
        EXPECT_EQ(c.status, Read(h, c.bytes)) << testing::PrintToString(c.bytes);
        // A refused mark leaves the previous content in place.
        EXPECT_EQ(c.sections, Ini_NumberOfSections(h)) << testing::PrintToString(c.bytes);
    }
}

TEST(IniReadGrammar, LinesAndReadFlags) {
    struct Case {
        int flags;
        std::string text;
        const char* section;
        const char* tag;
        std::optional<std::string> value;
    };
    // The flags are bits: 1 keeps empty values, 2 strips double quotes, 4 strips single quotes,
    // and 8 takes a colon as separator and collects items before the first header under (null). So
    // 3 is 1 + 2, 6 is 2 + 4 and 10 is 2 + 8. A lone quote is not a pair and stays. An empty or
    // unclosed header changes nothing, so the items after it still go to S.
    const Case cases[] = {
        {2, "[S]\n  k \t=  v w \t", "S", "k", "v w"},
        {2, "[S]\nk=", "S", "k", std::nullopt},
        {3, "[S]\nk=  ", "S", "k", ""},
        {2, "[S]\nk=\"C:\\Temp\"", "S", "k", "C:\\Temp"},
        {2, "[S]\nk=\"", "S", "k", "\""},
        {2, "[S]\nk=\"\"", "S", "k", ""},
        {2, "[S]\nk='x'", "S", "k", "'x'"},
        {6, "[S]\nk='x'", "S", "k", "x"},
        {0, "[S]\nk=\"x\"", "S", "k", "\"x\""},
        {2, "[S]\nk:v", "S", "k:v", std::nullopt},
        {10, "[S]\nk:v=w", "S", "k", "v=w"},
        {10, "[S]\nk:=v", "S", "k", "v"},
        {10, "[S]\nk=v:w", "S", "k", "v:w"},
        {2, "[S]\na=1=2", "S", "a", "1=2"},
        {2, "[ S x ] trailing\nk=v", "S x", "k", "v"},
        {2, "[S]\n=v", "S", "", std::nullopt},
        {2, "[S]\n;k=v", "S", ";k", std::nullopt},
        {2, "[S]\n[]\nk=v", "S", "k", "v"},
        {2, "[S]\n[T\nk=v", "S", "k", "v"},
        {2, "k=v\n[S]", "(null)", "k", std::nullopt},
        {10, "k=v\n[S]", "(null)", "k", "v"},
        {2, "[S]\nback\\slash=a\\tb", "S", "back\\slash", "a\\tb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Handle h;
        ASSERT_EQ(0, Read(h, c.text, c.flags));
        // nullopt in the table means that no item was stored at all, which is different from one
        // stored with an empty value.
        EXPECT_EQ(c.value, Raw(h, c.section, c.tag));
    }
}

TEST(IniReadGrammar, UnparsedLinesAreCountedAndKeptWithFlag) {
    Handle h;
    // 0x12 is strip quotes (2) plus keep unparsed lines (0x10). Comment lines are kept too but do
    // not count as unparsed, so the first unparsed line is 4 and not 1.
    ASSERT_EQ(0, Read(h, "; head\n[S]\nk=v\nnot an item\n  ; indented\n\n", 0x12));
    EXPECT_EQ(4, Ini_LineOfFirstUnparsed(h));
    std::vector<std::string> lines;
    Ini_SetOutputOptions(h, 80, 0, 0x18);
    // A lambda without captures converts to the plain function pointer needed here, so the list
    // travels through the context pointer.
    Ini_WriteGeneric(h, [](void* ctx, const char* line) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(line);
        return 0;
    }, &lines);
    // Kept lines come back unchanged, with their leading blanks, while the item is written anew as
    // k = v.
    EXPECT_EQ((std::vector<std::string>{"; head", "[S]", "k = v", "not an item", "  ; indented", ""}), lines);
}

TEST(IniReadModel, RepeatedHeadersAndTagsMerge) {
    Handle h;
    ASSERT_EQ(0, Read(h, "[ Paths ]\na=1\nb=2\n[other]\nx=1\n[paths]\na=\"3\"\nc=4\n"));
    EXPECT_EQ((std::vector<std::string>{"Paths", "other"}), SectionNames(h));
    // The merged section keeps the name and place of its first header but takes the line of its
    // last one, 6. Item a does the same: first place, with the value and line of its second
    // mention, 3 and 7.
    EXPECT_EQ(6, Ini_LineOfSection(h, "PATHS"));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), ItemNames(h, "paths"));
    EXPECT_EQ("3", Raw(h, "Paths", "a"));
    EXPECT_EQ(7, Ini_LineOfItem(h, "Paths", "a"));
}

TEST(IniReadModel, ReadingAgainReplacesTheContentButKeepsSettings) {
    Handle h;
    Ini_SetInputOptions(h, 3);
    ASSERT_EQ(0, Read(h, "[A]\nk=1\nbad\n"));
    ASSERT_EQ(1, Ini_ItemExists(h, "A", "k"));
    ASSERT_EQ(0, Read(h, "[B]\nk=\n"));
    EXPECT_EQ((std::vector<std::string>{"B"}), SectionNames(h));
    EXPECT_EQ("", Raw(h, "B", "k"));  // read flag 1 still in force
    EXPECT_EQ(-1, Ini_LineOfFirstUnparsed(h));
    EXPECT_EQ(2, Ini_LineOfLastAccess(h));  // survives the read
}

TEST(IniReadModel, MultiLineItemsAreJoined) {
    Handle h;
    // Neighbouring items whose tags end in Line and a number are joined under the name before it.
    // Y Line3 joins X Line1, so neither the follower's name nor a gapless count matters. Lone
    // Line0002 and Big Line99999999999 come after no first part and keep their full tags.
    ASSERT_EQ(0, Read(h,
                      "[S]\n"
                      "Path Line0001=C:\\a\nPath Line0002=b\\c\nPath Line0003=d\n"
                      "X Line1=1\nY Line3=2\nX Line1=3\n"
                      "mid=0\n"
                      "Lone Line0002=z\n"
                      "Big Line99999999999=w\n"
                      "after=1\n"));
    EXPECT_EQ((std::vector<std::string>{"Path", "X", "mid", "Lone Line0002", "Big Line99999999999", "after"}),
              ItemNames(h, "S"));
    // The parts are put together with nothing between them: C:\a, then b\c, then d.
    EXPECT_EQ("C:\\ab\\cd", Raw(h, "S", "Path"));
    // "X Line1" twice is one item (the second replaced the first) that then joins with "Y Line3".
    EXPECT_EQ("32", Raw(h, "S", "X"));
    // The joined item has the line of its first part.
    EXPECT_EQ(2, Ini_LineOfItem(h, "S", "Path"));
}

TEST(IniReadModel, SortedObjectSortsByTheSignedUpperCaseRule) {
    Handle h(1);
    ASSERT_EQ(0, Read(h, "[b]\nz=1\ny=2\n[\xE9t\xE9]\nk=1\n[A]\nk=1\n[ab]\n"));
    // As a signed char 0xE9 is -23, which sorts before A at 65. The others compare in upper case:
    // A, AB, B.
    EXPECT_EQ((std::vector<std::string>{"\xE9t\xE9", "A", "ab", "b"}), SectionNames(h));
    EXPECT_EQ((std::vector<std::string>{"y", "z"}), ItemNames(h, "B"));
}

TEST(IniReadModel, ComparisonRules) {
    Handle h;
    ASSERT_EQ(0, Read(h, "[My Section]\nKey=1\n"));
    EXPECT_EQ(1, Ini_SectionExists(h, "  my section\t"));
    // Blanks around the name are ignored, but those inside must match exactly.
    EXPECT_EQ(0, Ini_SectionExists(h, "my  section"));
    EXPECT_EQ(1, Ini_ItemExists(h, "MY SECTION", " key "));
    Ini_SetCaseSensitivity(h, 1);
    EXPECT_EQ(0, Ini_SectionExists(h, "my section"));
    // Case sensitivity also ends the trimming: the closing blank alone makes this lookup fail.
    EXPECT_EQ(0, Ini_SectionExists(h, "My Section "));
    EXPECT_EQ(1, Ini_ItemExists(h, "My Section", "Key"));
}

TEST(IniReadModel, ManySectionsAndItemsAreFoundFromTheFront) {
    std::string text;
    // i % 250 names each section twice, so s7 receives k7 and k257, and k499 falls into s249.
    for (int i = 0; i < 500; ++i) text += "[s" + std::to_string(i % 250) + "]\nk" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    Handle h;
    ASSERT_EQ(0, Read(h, text));
    EXPECT_EQ(250, Ini_NumberOfSections(h));
    EXPECT_EQ("499", Raw(h, "S249", "K499"));
    EXPECT_EQ((std::vector<std::string>{"k7", "k257"}), ItemNames(h, "s7"));
    ASSERT_EQ(1, Ini_RemoveSection(h, "s3"));
    EXPECT_EQ(0, Ini_SectionExists(h, "s3"));
    // Removing s3 moves the sections behind it, and they must still be found.
    EXPECT_EQ("4", Raw(h, "s4", "k4"));
}

// A line source that hands out its lines within the capacity it is given, recording each capacity.
struct ScriptedSource {
    std::vector<std::string> lines;
    // line is the index of the line being delivered and offset the number of its bytes already
    // handed out.
    size_t line = 0, offset = 0;
    std::vector<int> capacities;
    // Counted from 0, with -1 for a source that does not fail.
    int failAtLine = -1;

    static int Deliver(void* ctx, char* buffer, int capacity, int* endOfInput, int* lineComplete, int* lineNumber) {
        auto& s = *static_cast<ScriptedSource*>(ctx);
        // Recorded before the checks below, so the calls that fail or meet the end are in the list
        // too.
        s.capacities.push_back(capacity);
        if (static_cast<int>(s.line) == s.failAtLine) return -77;
        // The end is told in a call of its own after the last line, so a full read takes one more
        // call than there are pieces.
        if (s.line == s.lines.size()) {
            *endOfInput = 1;
            buffer[0] = 0;
            return 0;
        }
        const std::string& text = s.lines[s.line];
        const size_t take = std::min<size_t>(static_cast<size_t>(capacity), text.size() - s.offset);
        text.copy(buffer, take, s.offset);
        // The terminator goes behind the bytes taken, so the caller's buffer must hold one byte
        // more than the capacity it states.
        buffer[take] = 0;
        s.offset += take;
        *lineNumber = static_cast<int>(s.line) + 1;
        // True at once for an empty line, which is thus delivered as complete. A longer line stays
        // current and goes on from offset in the next call.
        if (s.offset == text.size()) {
            *lineComplete = 1;
            ++s.line;
            s.offset = 0;
        }
        return 0;
    }
};

TEST(IniReadGeneric, LongLinesGrowTheBuffersByDoubling) {
    ScriptedSource source;
    const std::string value(1000, 'v');
    // The second line is 1002 bytes long and arrives as 255, 256 and 491. The buffer grows from
    // 256 to 512 and 1024 bytes on the way, so the next line and the end are asked for with a
    // capacity of 1023.
    source.lines = {"[S]", "k=" + value, "j=1"};
    Handle h;
    ASSERT_EQ(0, Ini_ReadGeneric(h, ScriptedSource::Deliver, &source));
    EXPECT_EQ(value, Raw(h, "S", "k"));
    EXPECT_EQ(3, Ini_LineOfItem(h, "S", "j"));
    // 255 at first; then the new half of each doubled buffer (256, 512); grown buffers stay grown.
    EXPECT_EQ((std::vector<int>{255, 255, 256, 512, 1023, 1023}), source.capacities);
}

TEST(IniReadGeneric, SourceStatusStopsTheReadAndKeepsWhatWasRead) {
    ScriptedSource source;
    source.lines = {"[S]", "a Line0001=x", "a Line0002=y", "b=2"};
    // Index 3 is b=2, so the source fails after both parts of a were delivered.
    source.failAtLine = 3;
    Handle h;
    EXPECT_EQ(-77, Ini_ReadGeneric(h, ScriptedSource::Deliver, &source));
    // Read so far, without the multi-line join.
    EXPECT_EQ((std::vector<std::string>{"a Line0001", "a Line0002"}), ItemNames(h, "S"));
}

TEST(IniGetters, TypedValues) {
    struct Case {
        const char* value;
        char kind;  // i int, u unsigned, d double, b boolean
        int status;
        double expected;
    };
    // The limits are tried from both sides: 2147483647 fits an int and 2147483648 does not. An
    // unsigned value refuses a minus sign even for -0. Hexadecimal, nan and infinity are refused
    // although strtod takes them, and 1e999 is refused as out of range. Booleans accept only the
    // words, so 1 fails.
    const Case cases[] = {
        {"-12", 'i', 1, -12},        {"  -12  ", 'i', 1, -12},   {"+7", 'i', 1, 7},
        {"- 12", 'i', -5021, 0},     {"12a", 'i', -5021, 0},     {"2147483648", 'i', -5021, 0},
        {"2147483647", 'i', 1, 2147483647.0}, {"-2147483648", 'i', 1, -2147483648.0},
        {"-2147483649", 'i', -5021, 0}, {"99999999999", 'i', -5021, 0}, {"+-1", 'i', -5021, 0},
        {"1 2", 'i', -5021, 0},      {"0x10", 'i', -5021, 0},
        {"4294967295", 'u', 1, 4294967295.0}, {"4294967296", 'u', -5022, 0}, {"-0", 'u', -5022, 0},
        {"+3", 'u', 1, 3},
        {"1.5", 'd', 1, 1.5},        {" -2.5e3 ", 'd', 1, -2500}, {"5.00000000000000e-001", 'd', 1, 0.5},
        {"inf", 'd', 1, HUGE_VAL},   {" +INF ", 'd', 1, HUGE_VAL}, {"-Inf", 'd', 1, -HUGE_VAL},
        {"1e999", 'd', -5023, 0},    {"12a", 'd', -5023, 0},     {"0x10", 'd', -5023, 0},
        {"nan", 'd', -5023, 0},      {"infinity", 'd', -5023, 0}, {".5", 'd', 1, 0.5}, {"1e", 'd', -5023, 0},
        {"True", 'b', 1, 1},         {" TRUE ", 'b', 1, 1},       {"false", 'b', 1, 0},
        {"1", 'b', -5024, 0},        {"yes", 'b', -5024, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.kind) + " [" + c.value + "]");
        Handle h;
        // The quotes protect the outer blanks from the line parser, so the getter itself has to
        // deal with them.
        ASSERT_EQ(0, Read(h, std::string("[S]\nk=\"") + c.value + "\""));
        int i = -99;
        unsigned u = 99;
        double d = -99;
        int status = 0;
        switch (c.kind) {
            // The results are widened to double, which holds each 32-bit value exactly, so one
            // comparison serves the four kinds.
            case 'i': status = Ini_GetInt(h, "S", "k", &i); d = i; break;
            case 'u': status = Ini_GetUInt(h, "S", "k", &u); d = u; break;
            case 'd': status = Ini_GetDouble(h, "S", "k", &d); break;
            case 'b': status = Ini_GetBoolean(h, "S", "k", &i); d = i; break;
        }
        EXPECT_EQ(c.status, status);
        if (status == 1) {
            EXPECT_EQ(c.expected, d);
        }
        // Doubles are left out because their getter may store a value even when it refuses the
        // text.
        if (status < 0 && c.kind != 'd') {
            EXPECT_EQ(c.kind == 'u' ? 99.0 : -99.0, d);  // untouched
        }
    }
}

TEST(IniGetters, BlankValuesCountAsMissingForTypedGetters) {
    Handle h;
    // Flag 1 is part of 3, so the blank item is stored, and the getters still answer 0 as for a
    // missing one. The three variables keep 42.
    ASSERT_EQ(0, Read(h, "[S]\nk=\"   \"\n", 3));
    int i = 42;
    unsigned u = 42;
    double d = 42;
    EXPECT_EQ(0, Ini_GetInt(h, "S", "k", &i));
    EXPECT_EQ(0, Ini_GetUInt(h, "S", "k", &u));
    EXPECT_EQ(0, Ini_GetDouble(h, "S", "k", &d));
    EXPECT_EQ(0, Ini_GetBoolean(h, "S", "k", &i));
    EXPECT_EQ(0, Ini_GetInt(h, "S", "missing", &i));
    EXPECT_EQ(42, i);
    EXPECT_EQ(42u, u);
    EXPECT_EQ(42.0, d);
}

TEST(IniGetters, DoubleIsWrittenEvenWhenRefused) {
    Handle h;
    ASSERT_EQ(0, Read(h, "[S]\nk=12abc\n"));
    double d = 0;
    EXPECT_EQ(-5023, Ini_GetDouble(h, "S", "k", &d));
    // The leading 12 is converted and stored before the rest is refused, so callers must check the
    // status and not rely on their default.
    EXPECT_EQ(12.0, d);
}

TEST(IniGetters, EscapeDecoding) {
    struct Case {
        const char* raw;
        std::string decoded;
    };
    // \x takes up to two hexadecimal digits, so \x4g is the byte 4 followed by g. Before another
    // unknown letter only the backslash is dropped; \r is such a case here, and a carriage return
    // needs \x0d. A single backslash at the end vanishes.
    const Case cases[] = {
        {"a\\\\b", "a\\b"},     {"\\n\\t", "\n\t"},   {"\\x41\\x7e", "A~"}, {"\\x4g", "\x04g"},
        {"\\q", "q"},           {"\\\"x\\\"", "\"x\""}, {"say \"hi\"", "say \"hi\""}, {"end\\", "end"},
        {"\\xZ", "xZ"},         {"\\r", "r"},          {"\\x0d", "\r"},
    };
    for (const Case& c : cases) {
        Handle h;
        ASSERT_EQ(0, Read(h, std::string("[S]\nk=") + c.raw));
        char* decoded = nullptr;
        ASSERT_EQ(1, Ini_GetPointerToString(h, "S", "k", &decoded));
        EXPECT_EQ(c.decoded, std::string(decoded)) << c.raw;
        char* copy = nullptr;
        ASSERT_EQ(1, Ini_GetStringCopy(h, "S", "k", &copy));
        EXPECT_EQ(c.decoded, std::string(copy));
        // Both copying getters hand over memory that the caller frees, which allows copy to be
        // used again for the raw text.
        std::free(copy);
        ASSERT_EQ(1, Ini_GetRawStringCopy(h, "S", "k", &copy));
        EXPECT_EQ(c.raw, std::string(copy));
        std::free(copy);
    }
}

TEST(IniGetters, BuffersAndMissingItems) {
    Handle h;
    ASSERT_EQ(0, Read(h, "[S]\nk=abc\\tdef\n"));
    char buffer[5] = "zzzz";
    EXPECT_EQ(1, Ini_GetRawStringIntoBuffer(h, "S", "k", buffer, 5));
    // Five bytes hold four characters and the terminator. The raw text is cut inside its \t pair,
    // while the decoded call below fits the whole tab, so decoding comes before cutting.
    EXPECT_STREQ("abc\\", buffer);
    EXPECT_EQ(1, Ini_GetStringIntoBuffer(h, "S", "k", buffer, 5));
    EXPECT_STREQ("abc\t", buffer);
    EXPECT_EQ(1, Ini_GetStringIntoBuffer(h, "S", "k", buffer, 1));
    EXPECT_STREQ("", buffer);
    // The buffer is filled again so that the empty result for the missing item must come from the
    // getter.
    std::strcpy(buffer, "zzzz");
    EXPECT_EQ(0, Ini_GetStringIntoBuffer(h, "S", "nope", buffer, 5));
    EXPECT_STREQ("", buffer);
    // A pointer that is neither null nor usable shows that the miss stores null.
    char* copy = reinterpret_cast<char*>(1);
    EXPECT_EQ(0, Ini_GetStringCopy(h, "S", "nope", &copy));
    EXPECT_EQ(nullptr, copy);
    char* name = nullptr;
    // Positions start at 1, so 0 is as much a miss as 2 in a file with one section.
    EXPECT_EQ(0, Ini_NthSectionName(h, 0, &name));
    EXPECT_EQ(0, Ini_NthSectionName(h, 2, &name));
    EXPECT_EQ(0, Ini_NthItemValue(h, "S", 2, &name));
    EXPECT_EQ(1, Ini_NthItemValue(h, "S", 1, &name));
    EXPECT_STREQ("abc\\tdef", name);
    EXPECT_EQ(-1, Ini_LineOfItem(h, "S", "nope"));
    EXPECT_EQ(-1, Ini_LineOfSection(h, "T"));
    EXPECT_EQ(0, Ini_NumberOfItems(h, "T"));
}

TEST(IniGetters, PointerGettersShareTheValueBuffer) {
    Handle h;
    const std::string longValue(5000, 'x');
    ASSERT_EQ(0, Read(h, "[S]\na=first\nb=" + longValue + "\n"));
    char* first = nullptr;
    char* second = nullptr;
    ASSERT_EQ(1, Ini_GetPointerToRawString(h, "S", "a", &first));
    // A returned pointer may be used only until the next pointer getter runs, so first is compared
    // before b is read and fetched again afterwards. The 5000 bytes of b also ask far more of the
    // buffer than the five of first.
    EXPECT_STREQ("first", first);
    ASSERT_EQ(1, Ini_GetPointerToRawString(h, "S", "b", &second));
    EXPECT_EQ(longValue, std::string(second));
    ASSERT_EQ(1, Ini_GetPointerToString(h, "S", "a", &first));
    EXPECT_STREQ("first", first);
}

TEST(IniGetters, LineOfLastAccess) {
    Handle h;
    EXPECT_EQ(-1, Ini_LineOfLastAccess(h));
    ASSERT_EQ(0, Read(h, "[S]\n\n\n\n\n\nk=1\n"));
    ASSERT_EQ(1, Ini_ItemExists(h, "S", "k"));
    EXPECT_EQ(7, Ini_LineOfLastAccess(h));
    // This build's setter returns 1 for success. The new item comes from no file, so its line is
    // -1.
    ASSERT_EQ(1, Ini_PutInt(h, "S", "new", 5));
    int v = 0;
    ASSERT_EQ(1, Ini_GetInt(h, "S", "new", &v));
    EXPECT_EQ(-1, Ini_LineOfLastAccess(h));
    EXPECT_EQ(0, Ini_ItemExists(h, "S", "gone"));
    EXPECT_EQ(-1, Ini_LineOfLastAccess(h));
}

using IniReadFile = MachineFixture;

TEST_F(IniReadFile, ReadsAFileAndWatchesItsTime) {
    Handle h;
    // -4 says that no file has been read yet, so there is no time to compare with.
    EXPECT_EQ(-4, Ini_FileChanged(h));
    ini_test::WriteBytes(host("a.ini"), "[S]\r\nk=v\r\n");
    // The file was created as a.ini, so the path is resolved without regard to case.
    ASSERT_EQ(0, Ini_ReadFromFile(h, win("A.INI").c_str()));
    EXPECT_EQ("v", Raw(h, "S", "k"));
    EXPECT_EQ(0, Ini_FileChanged(h));
    // Both times become 1000 seconds after the epoch, far earlier than the file's own. A different
    // time counts as a change, not only a later one.
    struct timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, host("a.ini").c_str(), times, 0));
    EXPECT_EQ(1, Ini_FileChanged(h));
    std::filesystem::remove(host("a.ini"));
    // A file that has gone gives an error code and not 1 for changed.
    EXPECT_EQ(-22, Ini_FileChanged(h));
}

TEST_F(IniReadFile, FailuresKeepThePreviousContent) {
    Handle h;
    ASSERT_EQ(0, Read(h, "[Kept]\n"));
    EXPECT_EQ(-5001, Ini_ReadFromFile(h, win("missing.ini").c_str()));
    EXPECT_EQ(-5001, Ini_ReadFromFile(h, L""));
    EXPECT_EQ(-5001, Ini_ReadFromFile(h, L"C:\\ini"));  // a folder
    ini_test::WriteBytes(host("u16.ini"), std::string("\xFF\xFE[\0S\0]\0", 8));
    EXPECT_EQ(-3, Ini_ReadFromFile(h, win("u16.ini").c_str()));
    EXPECT_EQ((std::vector<std::string>{"Kept"}), SectionNames(h));
    // [Kept] came from a stream and each file read failed, so there is still no file to watch.
    EXPECT_EQ(-4, Ini_FileChanged(h));  // no successful file read yet
}

TEST(IniReadStatus, StreamFailures) {
    Handle h;
    // A stream that cannot be positioned after the mark check.
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    // Six bytes fit the pipe's buffer, so the write does not block although nobody reads yet.
    ASSERT_EQ(6, ::write(fds[1], "[S]\nk=", 6));
    ::close(fds[1]);
    FILE* pipe = ::fdopen(fds[0], "rb");
    // A pipe cannot seek, and that gives -1, a different code from the read error below.
    EXPECT_EQ(-1, Ini_ReadFromStream(h, pipe));
    std::fclose(pipe);
    // A stream open for writing only fails to read.
    FILE* writeOnly = std::fopen("/dev/null", "wb");
    EXPECT_EQ(-5002, Ini_ReadFromStream(h, writeOnly));
    std::fclose(writeOnly);
}

TEST(IniReadStatus, NullObject) {
    EXPECT_EQ(-65, Ini_ReadFromFile(nullptr, L"C:\\x.ini"));
    // The output pointer is null too, so the handle must be checked before anything is stored.
    EXPECT_EQ(-65, Ini_GetInt(nullptr, "S", "k", nullptr));
    EXPECT_EQ(-65, Ini_NumberOfSections(nullptr));
    EXPECT_EQ(-65, Ini_WriteToFile(nullptr, L"C:\\x.ini"));
    EXPECT_EQ(-65, Ini_PutInt(nullptr, "S", "k", 1));
    // These two return no status; with a null handle they only have to come back.
    Ini_Dispose(nullptr);
    Ini_Sort(nullptr);
}

}  // namespace
