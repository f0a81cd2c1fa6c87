// Feature references in conditions: "&Key" and "!Key" replaced by the feature's states, unknown keys and
// quoted literals left as written.
#include "engine/FeatureConditionText.h"

#include "feature/Feature.h"

#include <gtest/gtest.h>

namespace {

// The finder searches from main alone, so help can be found only because it is linked in as a
// sibling.
TEST(FeatureConditionText, ReferencesBecomeStateNumbers)
{
    CFeature main;
    main.name = L"Main";
    main.actionState = 3;
    main.installedState = 2;
    CFeature help;
    help.name = L"Help.Files_2";
    help.actionState = 4;
    help.installedState = -1;
    main.InsertAfter(&help);
    const auto find = [&](const std::wstring& key) { return main.FindFeature(key); };

    struct Case { const wchar_t* condition; const wchar_t* rewritten; };
    // In "&&Main" the first ampersand has no key after it and stays, while the second becomes 3,
    // giving "&3". "&Main&Main" gives "33" because nothing is put between replacements. A hyphen
    // ends a key, a dot or underscore does not, and "&main" stays because keys match by exact
    // case.
    const Case cases[] = {
        {L"&Main=3 AND !Main=2", L"3=3 AND 2=2"},
        {L"&Help.Files_2>2", L"4>2"},
        {L"!Help.Files_2 < 0", L"-1 < 0"},
        {L"&Unknown=3 OR !Unknown=2", L"&Unknown=3 OR !Unknown=2"},
        {L"VersionNT AND &", L"VersionNT AND &"},
        {L"!", L"!"},
        {L"&&Main", L"&3"},
        {L"&Main&Main", L"33"},
        {L"PROP=\"&Main\" AND &Main=3", L"PROP=\"&Main\" AND 3=3"},
        {L"PROP=\"a!Main\" OR !Main", L"PROP=\"a!Main\" OR 2"},
        {L"&main=3", L"&main=3"},
        {L"&Main-1", L"3-1"},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.rewritten), ReplaceFeatureStateReferences(c.condition, find)) << c.condition;
    // Both features live on the stack and help is destroyed first, so the links are cut before
    // either one goes.
    main.nextSibling = nullptr;
    help.previousSibling = nullptr;
}

} // namespace
