/*
 * Checks the limits on how deep elements may nest and how much text entities may expand to, both
 * when a document is loaded and when a tree built in memory is saved. The loading tests run tables
 * of cases: each writes its text into the test's folder, loads it with a fresh XmlFile and
 * compares the complete report with one that LoadFailure assembles. The tests of trees in memory
 * start from BuildDeepTree, whose returned string is the text the tree should read as.
 */
#include "xml_test_support.h"

#include "platform/win32/host_path.h"
#include "toolbox/XmlFile.h"

#include <xercesc/dom/DOMComment.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMText.hpp>

using KovoToolbox::XmlFile;
using kovo_toolbox_testing::ChannelTest;
using kovo_toolbox_testing::ReportLines;
using kovo_toolbox_testing::ReportOf;

namespace {

const std::wstring kBadDocument = L"A tool or library returned an error. (Error code -20)";

class XmlBounds : public ChannelTest {
protected:
    std::wstring MachinePath(const std::filesystem::path& host) { return win32::FromHostPath(host); }

    // Wraps the details of one case in the lines that these failed loads have in common: the
    // warning naming the file and the Load context. SchemaPath is empty because the loads here
    // name no schema.
    std::vector<std::wstring> LoadFailure(const std::filesystem::path& path, const std::vector<std::wstring>& details)
    {
        std::vector<std::wstring> lines = {L"KovoToolbox::XmlReader::Load failed. SchemaPath=''"};
        lines.insert(lines.end(), details.begin(), details.end());
        return ReportLines(kBadDocument, {L"Warning: loading the XML file \"" + MachinePath(path) + L"\" failed."},
                           lines);
    }

    static std::string Repeated(const std::string& text, size_t times)
    {
        std::string out;
        out.reserve(text.size() * times);
        for (size_t i = 0; i < times; ++i)
            out += text;
        return out;
    }

    // Levels nested elements, one opening tag a line; withEmptySibling puts an empty element before each child.
    static std::string Nested(size_t levels, bool withEmptySibling)
    {
        return Repeated(withEmptySibling ? "<a><e/>\n" : "<a>\n", levels) + Repeated("</a>", levels);
    }

    // Builds levels elements below the root from the bottom up (the library checks ancestors on every insert,
    // so top-down would take quadratic time); level i holds the letter i mod 26, then its child, then a comment.
    static std::wstring BuildDeepTree(XmlFile& file, size_t levels)
    {
        xercesc::DOMDocument* document = file.GetDocument();
        xercesc::DOMElement* below = nullptr;
        std::wstring text;
        for (size_t level = levels; level > 0; --level) {
            // The second element is the terminating zero that createTextNode needs to find the end
            // of the string.
            const char16_t letter[2] = {static_cast<char16_t>(u'a' + level % 26), 0};
            xercesc::DOMElement* element = document->createElement(u"d");
            element->appendChild(document->createTextNode(letter));
            // Nothing is below the deepest element, which is the first one made, so it gets a
            // letter and a comment but no child.
            if (below)
                element->appendChild(below);
            // The comment's words are left out of the returned text, so a read that took comments
            // for text would fail the comparison.
            element->appendChild(document->createComment(u"not text"));
            below = element;
            // Levels are made from the deepest up, so each letter goes in front to give document
            // order: for three levels d, c and b are made in turn and the text is "bcd".
            text.insert(text.begin(), static_cast<wchar_t>(letter[0]));
        }
        // The root counts as a level too, so the tree is levels + 1 deep. levels must be at least
        // 1, as otherwise no element is made and below is still null here.
        file.root.GetElement()->appendChild(below);
        return text;
    }
};

TEST_F(XmlBounds, DocumentsNestedBeyondTheBoundAreRefusedAtLoad)
{
    struct Case {
        const char* what;
        std::string document;
        std::vector<std::wstring> details;  // empty: the document loads
    };
    const std::vector<Case> cases = {
        {"at the bound", Nested(1000, false), {}},
        {"at the bound, with an empty element on every level", Nested(999, true), {}},
        {"one level beyond",
         Nested(1001, false),
         {L"KovoToolbox::XmlBoundedParser::startElement: Error at line 1001:",
          L"elements are nested deeper than 1000 levels"}},
        {"empty elements beyond the bound",
         Repeated("<a>", 1000) + "<e/>" + Repeated("</a>", 1000),
         {L"KovoToolbox::XmlBoundedParser::startElement: Error at line 1:",
          L"elements are nested deeper than 1000 levels"}},
        {"a hundred thousand levels",
         Nested(100000, false),
         {L"KovoToolbox::XmlBoundedParser::startElement: Error at line 1001:",
          L"elements are nested deeper than 1000 levels"}},
    };
    const auto path = folder_ / "deep.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kovo_toolbox_testing::WriteBytes(path, c.document);
        XmlFile file;
        // The name tells afterwards which document the file holds: "a" from a load that worked,
        // "kept" when a refused load left the earlier document in place.
        file.root.SetName(L"kept");
        const auto report = ReportOf([&] { file.Load(MachinePath(path).c_str()); });
        std::wstring name;
        file.root.GetName(name);
        if (c.details.empty()) {
            EXPECT_EQ(report.code, 0);
            EXPECT_EQ(name, L"a");
            continue;
        }
        EXPECT_EQ(report.code, KovoToolbox::ErrorToolOrLibrary);
        EXPECT_EQ(report.lines, LoadFailure(path, c.details));
        EXPECT_EQ(name, L"kept");
    }
}

TEST_F(XmlBounds, EntityExpansionIsBoundedInBytesAsWellAsReferences)
{
    const std::string bigEntity = "<!DOCTYPE r [<!ENTITY big \"" + std::string(100000, 'x') + "\">]>\n";
    // 9,000 references stay below the plain limit of 10,000 expansions, so it takes a bound on
    // bytes to refuse them.
    const std::string nineThousand = Repeated("&big;", 9000);
    const std::string smallEntity = "<!DOCTYPE r [<!ENTITY small \"twenty characters...\">]>\n";
    // The limit in the message depends on the entity's size at two bytes a character: 4,194,304 /
    // 200,000 gives 20 for the 100,000 characters, and 2,200,000 characters take 4,400,000 bytes,
    // more than the whole allowance, which gives 0.
    auto tooMany = [](unsigned limit) {
        return std::vector<std::wstring>{
            L"KovoToolbox::SchemaValidationErrorHandler::fatalError: Error at line 2:",
            L"parser has encountered more than '" + std::to_wstring(limit) +
                L"' entity expansions in the document; this is the limit imposed by the application"};
    };
    // Defaults of attributes are expanded while the document type is still being read, before any
    // element, and are stopped by a separate bound with a message of its own.
    const std::vector<std::wstring> prologTooCostly = {L"KovoToolbox::XmlBoundedParser::ParseBounded: Error at line 2:",
                                                       L"the document type takes more than 64 MB to read"};
    // Each entity refers ten times to the one before, so e9 stands for 10^9 copies of "lol". The
    // document type is left open, letting a case add an attribute list before closing it.
    std::string lolBomb = "<!DOCTYPE r [<!ENTITY e0 \"lol\">";
    for (int level = 1; level <= 9; ++level)
        lolBomb += "<!ENTITY e" + std::to_string(level) + " \"" + Repeated("&e" + std::to_string(level - 1) + ";", 10) +
                   "\">";
    struct Case {
        const char* what;
        std::string document;
        std::vector<std::wstring> details;  // empty: the document loads
        // Characters expected in the root's text, such as 20 * 100,000 = 2,000,000. It is compared
        // just for documents that load.
        size_t textLength;
    };
    // Declaring a costly entity is allowed and only referring to it counts, hence the pairs that
    // differ in nothing but the reference. The 5,000 short references come to 200,000 bytes and
    // stay within both limits.
    const std::vector<Case> cases = {
        // 4 MiB over the 200,000 bytes of the entity's text allow 20 references.
        {"9,000 references to a 100 KB entity in text", bigEntity + "<r>" + nineThousand + "</r>", tooMany(20), 0},
        {"9,000 references to a 100 KB entity in an attribute", bigEntity + "<r a=\"" + nineThousand + "\"/>",
         tooMany(20), 0},
        {"9,000 references to a 100 KB entity in an attribute's default",
         "<!DOCTYPE r [<!ENTITY big \"" + std::string(100000, 'x') + "\">\n<!ATTLIST r a CDATA \"" + nineThousand +
             "\">]>\n<r/>",
         prologTooCostly, 0},
        {"a billion-fold expansion in an attribute's default", lolBomb + "\n<!ATTLIST r a CDATA \"&e9;\">]>\n<r/>",
         prologTooCostly, 0},
        {"the same bomb declared and never referenced", lolBomb + "]>\n<r>kept</r>", {}, 4},
        {"20 references to a 100 KB entity", bigEntity + "<r>" + Repeated("&big;", 20) + "</r>", {}, 2000000},
        {"an entity longer than the bound, referenced once",
         "<!DOCTYPE r [<!ENTITY huge \"" + std::string(2200000, 'x') + "\">]>\n<r>&huge;</r>", tooMany(0), 0},
        {"an entity longer than the bound, never referenced",
         "<!DOCTYPE r [<!ENTITY huge \"" + std::string(2200000, 'x') + "\">]>\n<r>kept</r>", {}, 4},
        {"5,000 references to a short entity", smallEntity + "<r>" + Repeated("&small;", 5000) + "</r>", {},
         100000},
    };
    const auto path = folder_ / "entities.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kovo_toolbox_testing::WriteBytes(path, c.document);
        XmlFile file;
        const auto report = ReportOf([&] { file.Load(MachinePath(path).c_str()); });
        if (c.details.empty()) {
            EXPECT_EQ(report.code, 0);
            EXPECT_EQ(file.root.GetRawValue().size(), c.textLength);
            continue;
        }
        EXPECT_EQ(report.code, KovoToolbox::ErrorToolOrLibrary);
        EXPECT_EQ(report.lines, LoadFailure(path, c.details));
    }
}

TEST_F(XmlBounds, DeepTreesBuiltInMemoryAreReadWithoutRecursionAndNotSaved)
{
    XmlFile file;
    // At this depth a reader that took a stack frame for each level could run out of stack. The
    // tree never passes through the parser, so the bound on loading does not stop it from being
    // made.
    const std::wstring text = BuildDeepTree(file, 100000);
    EXPECT_EQ(file.root.GetRawValue(), text);

    const auto path = folder_ / "deep.xml";
    const auto report = ReportOf([&] { file.Save(MachinePath(path).c_str()); });
    EXPECT_EQ(report.code, KovoToolbox::ErrorToolOrLibrary);
    // Saving applies the same bound of 1000 levels, but the message has no line number, since
    // there is no source text to point into.
    EXPECT_EQ(report.lines, ReportLines(kBadDocument, {L"Error saving the XML file \"" + MachinePath(path) + L"\"."},
                                        {L"KovoToolbox::XmlFile::Save failed.",
                                         L"             elements are nested deeper than 1000 levels"}));
    // Neither the file nor a scratch file beside it: only the machine folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

TEST_F(XmlBounds, TreeAtTheBoundIsSavedAndLoadedBack)
{
    XmlFile file;
    // 999 levels below the root make 1000 with the root, the deepest tree that may still be saved
    // and loaded.
    const std::wstring text = BuildDeepTree(file, 999);
    const auto path = folder_ / "deep.xml";
    file.Save(MachinePath(path).c_str());
    XmlFile again;
    again.Load(MachinePath(path).c_str());
    // The writer lays the mixed content out on lines of its own.
    std::wstring loaded = again.root.GetRawValue();
    // The tree's own text is made of the letters a to z alone, so dropping blanks and line breaks
    // removes just what the writer added.
    std::erase_if(loaded, [](wchar_t c) { return c == L' ' || c == L'\r' || c == L'\n'; });
    EXPECT_EQ(loaded, text);
}

}  // namespace
