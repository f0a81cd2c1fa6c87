// Joins of a reply line's arguments and the character search, over lines as the dispatcher
// splits them.
#include <gtest/gtest.h>

#include "dorvex_fixture.h"
#include "terminal/reply_arguments.h"

namespace dorvex_test {
namespace {

// Splits a line as a reply table would, matching nothing.
void Split(const std::string& text) {
    static const menu_entry none[] = {{MENU_END, nullptr, nullptr}};
    char line[RS232_LINE_SIZE + 2];
    std::snprintf(line, sizeof line, "%s", text.c_str());
    rs232_kdo(line, none);
}

TEST(ReplyArguments, JoinsFromTheGivenArgument) {
    const struct { const char* line; signed char first; const char* all; } cases[] = {
        {"CONNECT 9600 V42  bis", 0, "9600 V42 bis"},
        {"CONNECT 9600 V42", 1, "V42"},
        {"CONNECT 9600", 1, ""},
        {"CONNECT", 0, ""},
        {"CONNECT 9600", -3, "9600"},   // a negative index starts at the first
    };
    for (const auto& c : cases) {
        Split(c.line);
        EXPECT_STREQ(allargstr(c.first), c.all) << c.line;
        EXPECT_STREQ(getallarg(c.first), c.all) << c.line;
    }
}

TEST(ReplyArguments, GetallargStopsAtItsBuffer) {
    std::string line = "NAME";
    for (int i = 0; i < 19; ++i) line += " abcdefghij";   // 19 arguments of 10: 208 joined
    Split(line);
    EXPECT_EQ(std::string(allargstr(0)).size(), 19u * 11 - 1);
    EXPECT_EQ(std::string(getallarg(0)), std::string(allargstr(0)).substr(0, GETALLARG_SIZE - 1));
}

TEST(ReplyArguments, StrposFindsTheFirst) {
    EXPECT_EQ(strpos("a=b=c", '='), 1);
    EXPECT_EQ(strpos("abc", 'x'), -1);
    EXPECT_EQ(strpos("abc", '\0'), -1);
    EXPECT_EQ(strpos("", 'a'), -1);
}

}  // namespace
}  // namespace dorvex_test
