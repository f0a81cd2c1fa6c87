// Conditions evaluated in a session on a wixl-built package: every operator and prefix of the
// grammar, properties as integers and texts, states of components and features, malformed text.
#include "platform/installer/tests/msi_test_support.h"
#include "platform/installer/tests/session_test_support.h"

#include "platform/win32/environment.h"

namespace {

using msi_test::Handle;

class Conditions : public ::testing::Test {
protected:
    void SetUp() override
    {
        package_ = session_test::BuildCostingPackage(folder_);
        ASSERT_EQ(MsiOpenPackageW(folder_.WindowsPath("costing.msi").c_str(), session_.out()), ERROR_SUCCESS);
        MsiSetPropertyW(session_, L"Mixed", L"AbCdEf");
        MsiSetPropertyW(session_, L"Bits", L"327686");  // 0x00050006
        SetEnvironmentVariableW(L"KOVO_COND", L"env-value");
    }
    kovo_testing::ScratchFolder folder_{"conditions"};
    std::filesystem::path package_;
    Handle session_;
};

struct Case {
    const wchar_t* condition;
    MSICONDITION expected;
};

TEST_F(Conditions, GrammarTable)
{
    const Case cases[] = {
        // Lone values.
        {L"", MSICONDITION_NONE},
        {L"   ", MSICONDITION_NONE},
        {L"MYPROP", MSICONDITION_TRUE},
        {L"UNSET", MSICONDITION_FALSE},
        {L"NOT UNSET", MSICONDITION_TRUE},
        {L"1", MSICONDITION_TRUE},
        {L"0", MSICONDITION_FALSE},
        {L"\"text\"", MSICONDITION_TRUE},
        {L"\"\"", MSICONDITION_FALSE},
        // Integer comparisons: property values that are whole numbers compare as numbers.
        {L"NUM = 42", MSICONDITION_TRUE},
        {L"NUM <> 42", MSICONDITION_FALSE},
        {L"NUM > 9", MSICONDITION_TRUE},
        {L"NUM >= 42", MSICONDITION_TRUE},
        {L"NUM < 100", MSICONDITION_TRUE},
        {L"NUM <= 41", MSICONDITION_FALSE},
        {L"NEG < 0", MSICONDITION_TRUE},
        {L"NEG = -7", MSICONDITION_TRUE},
        {L"VersionNT >= 601", MSICONDITION_TRUE},
        {L"VersionNT64", MSICONDITION_TRUE},
        // Integer forms of the substring operators: bitwise and, high word, low word.
        {L"Bits >< 2", MSICONDITION_TRUE},
        {L"Bits >< 8", MSICONDITION_FALSE},
        {L"Bits << 5", MSICONDITION_TRUE},
        {L"Bits >> 6", MSICONDITION_TRUE},
        {L"Bits >> 5", MSICONDITION_FALSE},
        // Text against integer: only "not equal" holds; an unset property is an empty text.
        {L"MYPROP = 1", MSICONDITION_FALSE},
        {L"MYPROP <> 1", MSICONDITION_TRUE},
        {L"UNSET < 5", MSICONDITION_FALSE},
        {L"UNSET = \"\"", MSICONDITION_TRUE},
        {L"NUM = \"42\"", MSICONDITION_TRUE},    // a numeric property against a quoted text compares as text
        {L"NUM < \"5\"", MSICONDITION_TRUE},
        // Texts: case-sensitive unless ~.
        {L"Mixed = \"AbCdEf\"", MSICONDITION_TRUE},
        {L"Mixed = \"abcdef\"", MSICONDITION_FALSE},
        {L"Mixed ~= \"abcdef\"", MSICONDITION_TRUE},
        {L"Mixed ~<> \"ABCDEF\"", MSICONDITION_FALSE},
        {L"Mixed < \"B\"", MSICONDITION_TRUE},
        {L"Mixed > \"B\"", MSICONDITION_FALSE},
        {L"Mixed >< \"Cd\"", MSICONDITION_TRUE},
        {L"Mixed >< \"cd\"", MSICONDITION_FALSE},
        {L"Mixed ~>< \"cd\"", MSICONDITION_TRUE},
        {L"Mixed << \"AbC\"", MSICONDITION_TRUE},
        {L"Mixed ~<< \"abc\"", MSICONDITION_TRUE},
        {L"Mixed >> \"Ef\"", MSICONDITION_TRUE},
        {L"Mixed >> \"AbCdEfG\"", MSICONDITION_FALSE},
        {L"Mixed ~>> \"EF\"", MSICONDITION_TRUE},
        {L"MYPROP = \"Hello World\"", MSICONDITION_TRUE},
        // Environment.
        {L"%KOVO_COND = \"env-value\"", MSICONDITION_TRUE},
        {L"%KOVO_UNSET_VARIABLE", MSICONDITION_FALSE},
        // Logical operators, their precedence and keywords in any case.
        {L"NUM = 42 AND MYPROP", MSICONDITION_TRUE},
        {L"NUM = 1 OR MYPROP", MSICONDITION_TRUE},
        {L"NUM = 1 or UNSET", MSICONDITION_FALSE},
        {L"1 XOR 1", MSICONDITION_FALSE},
        {L"1 XOR 0", MSICONDITION_TRUE},
        {L"0 EQV 0", MSICONDITION_TRUE},
        {L"1 EQV 0", MSICONDITION_FALSE},
        {L"1 IMP 0", MSICONDITION_FALSE},
        {L"0 IMP 0", MSICONDITION_TRUE},
        {L"1 OR 0 AND 0", MSICONDITION_TRUE},
        {L"(1 OR 0) AND 0", MSICONDITION_FALSE},
        {L"NOT 1 OR 1", MSICONDITION_TRUE},
        {L"NOT (1 OR 1)", MSICONDITION_FALSE},
        {L"1 OR 1 IMP 0", MSICONDITION_FALSE},
        // A property whose name starts like a keyword is a property.
        {L"NOTE", MSICONDITION_FALSE},
        {L"ORDER OR MYPROP", MSICONDITION_TRUE},
        // Malformed.
        {L"NUM =", MSICONDITION_ERROR},
        {L"= 3", MSICONDITION_ERROR},
        {L"(NUM = 42", MSICONDITION_ERROR},
        {L"NUM = 42)", MSICONDITION_ERROR},
        {L"\"open", MSICONDITION_ERROR},
        {L"NUM == 42", MSICONDITION_ERROR},
        {L"NUM ~ 42", MSICONDITION_ERROR},
        {L"AND", MSICONDITION_ERROR},
        {L"1 AND", MSICONDITION_ERROR},
        {L"12abc", MSICONDITION_ERROR},
        {L"$", MSICONDITION_ERROR},
        {L"NUM 42", MSICONDITION_ERROR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MsiEvaluateConditionW(session_, c.condition), c.expected) << testing::PrintToString(std::wstring(c.condition));
}

TEST_F(Conditions, ComponentAndFeatureStatePrefixes)
{
    // Before costing no component or feature is known: the prefixes read as empty.
    EXPECT_EQ(MsiEvaluateConditionW(session_, L"$CompA = 3"), MSICONDITION_FALSE);
    EXPECT_EQ(MsiEvaluateConditionW(session_, L"$CompA <> 3"), MSICONDITION_TRUE);
    session_test::RunCosting(session_);
    const Case cases[] = {
        {L"$CompA = 3", MSICONDITION_TRUE},     // action: local
        {L"?CompA = 2", MSICONDITION_TRUE},     // installed: absent
        {L"$CompC = -1", MSICONDITION_TRUE},    // Extras is above the install level
        {L"&Main = 3", MSICONDITION_TRUE},
        {L"!Main = 2", MSICONDITION_TRUE},
        {L"&Extras = -1", MSICONDITION_TRUE},
        {L"&Hidden = 3", MSICONDITION_TRUE},    // raised from level 0 by its Condition row
        {L"&Never = 3", MSICONDITION_FALSE},
        {L"&NoSuchFeature", MSICONDITION_FALSE},
        {L"$NoSuchComponent = 3", MSICONDITION_FALSE},
        {L"&Main = 3 AND NOT ?CompB = 3", MSICONDITION_TRUE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MsiEvaluateConditionW(session_, c.condition), c.expected) << testing::PrintToString(std::wstring(c.condition));
}

// Nesting is bounded: too deep is a syntax error, never a stack overflow.
TEST_F(Conditions, DeepNestingIsASyntaxError)
{
    auto nested = [](int depth, const wchar_t* open, const wchar_t* close) {
        std::wstring text;
        for (int i = 0; i < depth; ++i)
            text += open;
        text += L"MYPROP";
        for (int i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    const std::pair<std::wstring, MSICONDITION> cases[] = {
        {nested(150, L"(", L")"), MSICONDITION_TRUE},
        {nested(150, L"NOT ", L""), MSICONDITION_TRUE},
        {nested(20000, L"(", L")"), MSICONDITION_ERROR},
        {nested(20000, L"(", L""), MSICONDITION_ERROR},
        {nested(30000, L"NOT ", L""), MSICONDITION_ERROR},
        {nested(20000, L"(NOT ", L")"), MSICONDITION_ERROR},
    };
    for (const auto& [condition, expected] : cases)
        EXPECT_EQ(MsiEvaluateConditionW(session_, condition.c_str()), expected) << condition.substr(0, 20) << " x" << condition.size();
}

TEST_F(Conditions, BadHandleAndNullText)
{
    EXPECT_EQ(MsiEvaluateConditionW(0, L"1"), MSICONDITION_ERROR);
    EXPECT_EQ(MsiEvaluateConditionW(session_, nullptr), MSICONDITION_NONE);
}

} // namespace
