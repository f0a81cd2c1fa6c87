// Custom-execute entries: defaults for what is not stored, numbers of any type up to four bytes, texts only
// from string values.
#include "msi/QVCustomExecuteList.h"
#include "msi/tests/records_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using records_testing::kInstaller;
using records_testing::RecordsTest;

// Each subkey of this key becomes one entry of the list, so the tests write their keys before they
// ask for the list.
const std::wstring kEntries = kInstaller + L"KUCustomExecute";

class CustomExecutes : public RecordsTest {};

TEST_F(CustomExecutes, EntriesWithValuesAndDefaults)
{
    const std::wstring full = kEntries + L"\\Entry1";
    SetNumber(full, L"Attributes", 0x21);
    SetText(full, L"CmdLine", L"\"[INSTALLDIR]tool.exe\" /register");
    SetText(full, L"Condition", L"NOT Installed");
    // Stored as 0 because a missing value reads as 1: a reader that skipped it would be caught
    // below.
    SetNumber(full, L"ConditionEval", 0);
    SetNumber(full, L"CustomExecuteType", 3);
    SetText(full, L"Name", L"Register");
    SetText(full, L"ProductCode", L"{PC}");
    SetText(full, L"SpecialIdentifier", std::wstring(150, L's'));
    // A key without values still counts as an entry, and the getters checked on it answer their
    // defaults.
    CreateKey(kEntries + L"\\Entry2");
    const std::wstring odd = kEntries + L"\\Entry3";
    const unsigned char shortNumber[2] = {0x05, 0x00};
    SetRaw(odd, L"Attributes", REG_BINARY, shortNumber, 2);           // two bytes: the low bytes of the number
    const unsigned long long wide = 7;
    SetRaw(odd, L"CustomExecuteType", REG_QWORD, &wide, sizeof(wide));  // too long: default stays
    SetText(odd, L"ConditionEval", L"0");                              // four UTF-16 bytes "0\0"
    SetNumber(odd, L"CmdLine", 9);                                     // not a text
    // Eight bytes are the three characters and the terminator at two bytes each; the type is not
    // plain REG_SZ, so the name stays empty.
    SetRaw(odd, L"Name", REG_EXPAND_SZ, L"%X%", 8);

    QVCustomExecuteList* list = QVCustomExecuteList::Instance();
    // A damaged value costs only its own field: Entry3 is still listed, and the indexes follow the
    // order of the key names.
    ASSERT_EQ(list->GetCount(), 3);
    const QVCustomExecuteInfo& first = list->GetAt(0);
    EXPECT_EQ(first.GetAttributes(), 0x21u);
    EXPECT_STREQ(first.GetCmdLine(), L"\"[INSTALLDIR]tool.exe\" /register");
    EXPECT_STREQ(first.GetCondition(), L"NOT Installed");
    EXPECT_EQ(first.GetConditionEval(), 0u);
    EXPECT_EQ(first.GetCustomExecuteType(), 3u);
    EXPECT_STREQ(first.GetName(), L"Register");
    EXPECT_STREQ(first.GetProductCode(), L"{PC}");
    EXPECT_EQ(std::wstring(first.GetSpecialIdentifier()), std::wstring(150, L's'));

    const QVCustomExecuteInfo& empty = list->GetAt(1);
    EXPECT_EQ(empty.GetAttributes(), 0u);
    EXPECT_EQ(empty.GetConditionEval(), 1u);
    EXPECT_EQ(empty.GetCustomExecuteType(), 0u);
    EXPECT_STREQ(empty.GetCmdLine(), L"");
    EXPECT_STREQ(empty.GetSpecialIdentifier(), L"");

    const QVCustomExecuteInfo& damaged = list->GetAt(2);
    // The two stored bytes 05 00 fill the low half and the upper half stays zero, which gives 5.
    EXPECT_EQ(damaged.GetAttributes(), 5u);
    EXPECT_EQ(damaged.GetCustomExecuteType(), 0u);
    EXPECT_EQ(damaged.GetConditionEval(), 0x30u);  // the bytes of "0" and its terminator
    EXPECT_STREQ(damaged.GetCmdLine(), L"");
    EXPECT_STREQ(damaged.GetName(), L"");

    QVCustomExecuteInfo copy = first;
    // ConditionEval goes from 0 to 1 here, so the check proves that assignment replaces what the
    // copy held.
    copy = empty;
    EXPECT_EQ(copy.GetConditionEval(), 1u);
}

TEST_F(CustomExecutes, MissingKeyGivesAnEmptyList)
{
    QVCustomExecuteList* list = QVCustomExecuteList::Instance();
    // No key was created, and that is an empty list rather than an error; index 0 is then already
    // out of range.
    EXPECT_EQ(list->GetCount(), 0);
    try {
        list->GetAt(0);
        ADD_FAILURE();
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Invalid index");
    }
}

}  // namespace
