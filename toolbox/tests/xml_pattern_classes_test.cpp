// The XML library's regular expressions build their character classes when a pattern first names them: schema
// patterns that name every family of classes validate as before, in each life of the library, and so do expressions
// in the library's own syntax, whose first one also fetches the word class the library keeps.
#include "xml_test_support.h"

#include "platform/win32/host_path.h"
#include "toolbox/XmlFile.h"
#include "toolbox/XmlInitialization.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/regx/RegularExpression.hpp>

#include <string>
#include <vector>

using KovoToolbox::XmlFile;
using kovo_toolbox_testing::CountingCalls;
using kovo_toolbox_testing::ReportOf;

namespace {

// One element per family: a Unicode category, a block, the XML name classes, and the schema's \w and \d.
const char kSchema[] = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="values">
    <xs:complexType><xs:sequence>
      <xs:element name="upper"><xs:simpleType><xs:restriction base="xs:string">
        <xs:pattern value="\p{Lu}+"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="latin"><xs:simpleType><xs:restriction base="xs:string">
        <xs:pattern value="\p{IsBasicLatin}+"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="name"><xs:simpleType><xs:restriction base="xs:string">
        <xs:pattern value="\i\c*"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="word"><xs:simpleType><xs:restriction base="xs:string">
        <xs:pattern value="\w+\d"/></xs:restriction></xs:simpleType></xs:element>
    </xs:sequence></xs:complexType>
  </xs:element>
</xs:schema>
)";

struct Case {
    const char* what;
    const char* upper;
    const char* latin;
    const char* name;
    const char* word;
    bool valid;
};

const std::vector<Case> kCases = {
    {"all match", "ÄBC", "plain text", "_a-1.b", "Wörter7", true},
    {"a lower-case letter in a category", "ÄbC", "plain text", "_a-1.b", "Wörter7", false},
    {"a character outside the block", "ÄBC", "naïve", "_a-1.b", "Wörter7", false},
    {"a name that starts with a digit", "ÄBC", "plain text", "1ab", "Wörter7", false},
    {"punctuation among word characters", "ÄBC", "plain text", "_a-1.b", "Wö,rter7", false},
};

class XmlPatternClasses : public kovo_toolbox_testing::CountedXmlLibraryTest {
protected:
    void SetUp() override
    {
        CountedXmlLibraryTest::SetUp();
        kovo_toolbox_testing::WriteBytes(folder_ / "machine" / "drive_c" / "values.xsd", kSchema);
    }

    // Whether the document of the case loads against the schema.
    bool Loads(const Case& c)
    {
        const std::string document = std::string("<values><upper>") + c.upper + "</upper><latin>" + c.latin +
                                     "</latin><name>" + c.name + "</name><word>" + c.word + "</word></values>";
        kovo_toolbox_testing::WriteBytes(folder_ / "machine" / "drive_c" / "values.xml",
                                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + document);
        XmlFile file;
        const auto report = ReportOf([&] { file.Load(L"C:\\values.xml", L"C:\\values.xsd", false); });
        DrainUserLog();
        return report.code == 0;
    }
};

}  // namespace

TEST_F(XmlPatternClasses, SchemaPatternsNamingEachFamilyValidateInEveryLifeOfTheLibrary)
{
    for (int life = 1; life <= 2; ++life) {
        SCOPED_TRACE(life);
        XmlFile holder;  // keeps the library started through the life
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(Loads(c), c.valid);
        }
        EXPECT_EQ(CountingCalls::startups, life);
    }
    EXPECT_EQ(KovoToolbox::XmlInitializationCount(), 0);
    EXPECT_EQ(CountingCalls::shutdowns, 2);
}

TEST_F(XmlPatternClasses, ExpressionsInTheLibrarysOwnSyntaxMatchInEveryLifeOfTheLibrary)
{
    struct Search {
        const char16_t* pattern;
        const char16_t* options;
        const char16_t* text;
        bool found;
    };
    const std::vector<Search> searches = {
        {u"\\p{Lu}{2}", u"", u"abc \u00C4B", true},  {u"\\p{Lu}{2}", u"", u"abc \u00E4b", false},
        {u"\\P{Lu}", u"", u"A\u00C4", false}, {u"\\p{IsGreek}", u"", u"\u03B1", true},
        {u"\\p{IsGreek}", u"", u"a", false},           {u"^\\i\\c*$", u"m", u"x\n_a.b", true},
        {u"^\\d+$", u"", u"12a", false},
    };
    for (int life = 1; life <= 2; ++life) {
        SCOPED_TRACE(life);
        XmlFile holder;  // keeps the library started through the life
        for (const Search& search : searches) {
            const xercesc::RegularExpression expression(search.pattern, search.options);
            EXPECT_EQ(expression.matches(search.text), search.found) << std::u16string(search.pattern).size();
        }
    }
    EXPECT_EQ(CountingCalls::startups, 2);
}
