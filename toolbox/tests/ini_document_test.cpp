// KovoToolbox::IniDocument: the wide copy of setup.ini and qvdist.id as the configuration readers see it.
#include "toolbox/CompareWideStringsNoCase.h"
#include "toolbox/IniDocument.h"
#include "toolbox/tests/ini_test_support.h"

namespace {

using KovoToolbox::IniDocument;
using KovoToolbox::IniException2;
using ini_test::WriteBytes;

// Gives these tests the machine fixture, whose host() names a file for writing its bytes directly
// and win() names the same file for IniDocument.
class IniDocumentTest : public ini_test::MachineFixture {};

TEST_F(IniDocumentTest, WhatTheReadersFind) {
    // Orphan stands before the first header, so it lands in no section. [Setup] and [setup] differ
    // only in case and become one, which leaves two sections.
    WriteBytes(host("setup.ini"),
               "Orphan=not part of the document\r\n"
               "[Setup]\r\n"
               "Title=First\r\n"
               "Empty=\r\n"
               "; comment\r\n"
               "Temp=\"C:\\Temp\"\r\n"
               "Escaped=a\\tb\r\n"
               "[Gr\xF6\xDF" "e]\r\n"
               "Wert=\xE4\r\n"
               "[setup]\r\n"
               "Title=Second\r\n"
               "Extra=1\r\n");
    IniDocument doc(win("setup.ini").c_str());
    ASSERT_TRUE(doc.IsLoaded());
    EXPECT_EQ(win("setup.ini"), doc.GetPath());
    ASSERT_EQ(2u, doc.GetSections().size());
    const IniDocument::Section& setup = doc.FindSection(L"SETUP");
    EXPECT_EQ(L"Setup", setup.name);
    // A repeated Title keeps its first place but takes the later value. The quotes around Temp are
    // dropped, while \t in Escaped stays two characters.
    EXPECT_EQ((std::vector<IniDocument::Item>{{L"Title", L"Second"}, {L"Empty", L""}, {L"Temp", L"C:\\Temp"},
                                              {L"Escaped", L"a\\tb"}, {L"Extra", L"1"}}),
              setup.items);
    EXPECT_EQ(L"Second", doc.FindSection(L"setup").FindItem(L"title"));
    // Equal addresses show that a lookup returns a reference into the document, however the name
    // is spelled.
    EXPECT_EQ(&setup, &doc.FindSection(L"Setup"));
    // Code page 1252 text arrives as wide text and is matched ignoring case beyond ASCII.
    EXPECT_EQ(L"\u00E4", doc.FindSection(L"GR\u00D6\u00DFE").FindItem(L"WERT"));
}

TEST_F(IniDocumentTest, MissesThrowMinusOne) {
    WriteBytes(host("qvdist.id"), "[Volume Id]\r\nName=Disk 1\r\n");
    IniDocument doc(win("qvdist.id").c_str());
    EXPECT_TRUE(doc.HasSection(L"volume id"));
    EXPECT_FALSE(doc.HasSection(L" Volume Id"));
    struct Lookup {
        const wchar_t* section;
        const wchar_t* key;
    };
    // Each pair breaks one name: a leading blank or a mere prefix, first in the section and then
    // in the key.
    for (const Lookup& l : {Lookup{L" Volume Id", L"Name"}, Lookup{L"Volume", L"Name"}, Lookup{L"Volume Id", L"Nam"},
                            Lookup{L"Volume Id", L" Name"}}) {
        try {
            doc.FindSection(l.section).FindItem(l.key);
            ADD_FAILURE() << "found " << testing::PrintToString(std::wstring(l.section));
        } catch (const IniException2& e) {
            EXPECT_EQ(-1, e.GetCode());
        }
    }
}

TEST_F(IniDocumentTest, UnreadableFilesGiveAnEmptyDocument) {
    WriteBytes(host("ok.ini"), "[A]\r\nk=v\r\n");
    // The length is given because the text holds zero bytes, which would otherwise end it early.
    WriteBytes(host("utf16.ini"), std::string("\xFF\xFE[\0A\0]\0", 8));
    IniDocument doc;
    // A good load comes first, so the failing load of utf16.ini has content to drop; the later
    // paths meet an already empty document.
    ASSERT_TRUE(doc.Load(win("ok.ini").c_str()));
    for (const std::wstring& path : {win("utf16.ini"), win("missing.ini"), std::wstring()}) {
        EXPECT_FALSE(doc.Load(path.c_str()));
        EXPECT_FALSE(doc.IsLoaded());
        EXPECT_TRUE(doc.GetSections().empty());
        EXPECT_THROW(doc.FindSection(L"A"), IniException2);
    }
    EXPECT_FALSE(doc.Load(nullptr));
    EXPECT_EQ(L"", doc.GetPath());
}

TEST(CompareWideStringsNoCase, OrdersLikeTheRuntime) {
    EXPECT_EQ(0, CompareWideStringsNoCase(L"C:\\Program Files\\Kovo", L"c:\\PROGRAM FILES\\kovo"));
    EXPECT_LT(CompareWideStringsNoCase(L"abc", L"ABD"), 0);
    EXPECT_GT(CompareWideStringsNoCase(L"abcd", L"ABC"), 0);
    // The underscore is 0x5F, below a at 0x61 but above A at 0x41, so folding to upper case would
    // turn this order round.
    EXPECT_LT(CompareWideStringsNoCase(L"_", L"a"), 0);  // compared as lower case
    EXPECT_EQ(0, CompareWideStringsNoCase(L"\u00C4rger", L"\u00E4RGER"));
}

}  // namespace
