// The XML library's start-up leaves XML Schema's built-in types unbuilt: a run that only writes files never builds
// them, and the first document read builds them, in each life of the library and from any thread, so that
// documents validate against schemas that lean on those types and schemas that misuse their own attributes are
// refused as before.
#include "xml_test_support.h"

#include "toolbox/XmlFile.h"
#include "toolbox/XmlInitialization.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/validators/common/Grammar.hpp>
#include <xercesc/validators/datatype/DatatypeValidatorFactory.hpp>

#include <string>
#include <thread>
#include <vector>

using KovoToolbox::XmlFile;
using kovo_toolbox_testing::CountingCalls;
using kovo_toolbox_testing::ReportOf;

namespace {

// Types the library builds in (an integer with bounds, a boolean, a date, a URI), and occurrence attributes that
// the schema's own attribute checks read through those types.
const char kTypesSchema[] = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="part">
    <xs:complexType><xs:sequence>
      <xs:element name="count"><xs:simpleType><xs:restriction base="xs:int">
        <xs:minInclusive value="1"/><xs:maxInclusive value="100"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="shared" type="xs:boolean"/>
      <xs:element name="built" type="xs:date"/>
      <xs:element name="home" type="xs:anyURI" minOccurs="0" maxOccurs="unbounded" nillable="true"/>
    </xs:sequence></xs:complexType>
  </xs:element>
</xs:schema>
)";

struct TypeCase {
    const char* what;
    const char* body;
    bool valid;
};

const std::vector<TypeCase> kTypeCases = {
    {"all in range", "<count>7</count><shared>true</shared><built>2026-12-18</built><home>http://x/</home>", true},
    {"no optional element", "<count>100</count><shared>0</shared><built>2026-02-28</built>", true},
    {"a count out of range", "<count>101</count><shared>true</shared><built>2026-12-18</built>", false},
    {"a count that is no number", "<count>seven</count><shared>true</shared><built>2026-12-18</built>", false},
    {"a boolean that is none", "<count>7</count><shared>yes</shared><built>2026-12-18</built>", false},
    {"a day no month has", "<count>7</count><shared>true</shared><built>2026-02-30</built>", false},
};

bool BuiltInTypesExist()
{
    return xercesc::DatatypeValidatorFactory::getBuiltInRegistry() != nullptr;
}

class XmlSchemaTypes : public kovo_toolbox_testing::CountedXmlLibraryTest {
protected:
    void SetUp() override
    {
        CountedXmlLibraryTest::SetUp();
        WriteDrive("part.xsd", kTypesSchema);
    }

    void WriteDrive(const std::string& name, const std::string& bytes)
    {
        kovo_toolbox_testing::WriteBytes(folder_ / "machine" / "drive_c" / name, bytes);
    }

    // The error code of loading the document against the schema (0: it loaded).
    int Load(const std::wstring& document, const std::wstring& schema = L"C:\\part.xsd")
    {
        XmlFile file;
        const auto report = ReportOf([&] { file.Load(document.c_str(), schema.c_str(), false); });
        return report.code;
    }

    int LoadCase(const TypeCase& c)
    {
        WriteDrive("part.xml", std::string("<?xml version=\"1.0\"?><part>") + c.body + "</part>");
        return Load(L"C:\\part.xml");
    }
};

}  // namespace

TEST_F(XmlSchemaTypes, AreBuiltByTheFirstDocumentReadInEveryLifeOfTheLibrary)
{
    for (int life = 1; life <= 2; ++life) {
        SCOPED_TRACE(life);
        XmlFile holder;  // keeps the library started through the life
        KovoToolbox::XmlFileItem written(holder.root, L"written", 0);
        holder.Save(L"C:\\written.xml", L"UTF-16");
        EXPECT_FALSE(BuiltInTypesExist()) << "a start-up and a save build no schema types";
        for (const TypeCase& c : kTypeCases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(LoadCase(c) == 0, c.valid);
            EXPECT_TRUE(BuiltInTypesExist());
        }
        DrainUserLog();
    }
    EXPECT_FALSE(BuiltInTypesExist()) << "the last shut-down deletes them";
    EXPECT_EQ(CountingCalls::startups, 2);
    EXPECT_EQ(CountingCalls::shutdowns, 2);
}

TEST_F(XmlSchemaTypes, ASchemaThatMisusesItsOwnAttributesIsRefused)
{
    const std::vector<std::pair<const char*, const char*>> attributes = {
        {"a negative minimum", R"(minOccurs="-1")"},
        {"a maximum that is no number", R"(maxOccurs="many")"},
        {"a nillable that is no boolean", R"(nillable="perhaps")"},
    };
    WriteDrive("part.xml", "<?xml version=\"1.0\"?><part>x</part>");
    XmlFile holder;
    for (const auto& [what, attribute] : attributes) {
        SCOPED_TRACE(what);
        WriteDrive("bad.xsd", std::string(R"(<?xml version="1.0"?><xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">)"
                                          R"(<xs:element name="part"><xs:complexType><xs:sequence><xs:element name="x" )") +
                                  attribute + R"( type="xs:string"/></xs:sequence></xs:complexType></xs:element></xs:schema>)");
        EXPECT_NE(Load(L"C:\\part.xml", L"C:\\bad.xsd"), 0);
    }
    DrainUserLog();
}

// Straight through the library, as any reader of its own would: each thread's parser loads the schema from memory
// and counts what validating its document reports.
int ErrorsValidating(const TypeCase& c)
{
    struct Counter : xercesc::HandlerBase {
        int errors = 0;
        void error(const xercesc::SAXParseException&) override { ++errors; }
        void fatalError(const xercesc::SAXParseException&) override { ++errors; }
    } counter;
    xercesc::XercesDOMParser parser;
    parser.setErrorHandler(&counter);
    parser.setDoNamespaces(true);
    parser.setDoSchema(true);
    parser.setValidationScheme(xercesc::XercesDOMParser::Val_Always);
    const xercesc::MemBufInputSource schema(reinterpret_cast<const XMLByte*>(kTypesSchema), sizeof kTypesSchema - 1,
                                            "part.xsd");
    if (!parser.loadGrammar(schema, xercesc::Grammar::SchemaGrammarType, true))
        return -1;
    parser.useCachedGrammarInParse(true);
    const std::string text = std::string("<?xml version=\"1.0\"?><part>") + c.body + "</part>";
    const xercesc::MemBufInputSource document(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "part.xml");
    parser.parse(document);
    return counter.errors;
}

TEST_F(XmlSchemaTypes, FirstDocumentsReadOnSeveralThreadsAtOnceValidateAlike)
{
    XmlFile holder;
    ASSERT_FALSE(BuiltInTypesExist());
    std::vector<int> errors(kTypeCases.size(), -1);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < kTypeCases.size(); ++i)
        readers.emplace_back([&, i] { errors[i] = ErrorsValidating(kTypeCases[i]); });
    for (std::thread& reader : readers)
        reader.join();
    for (size_t i = 0; i < kTypeCases.size(); ++i)
        EXPECT_EQ(errors[i] == 0, kTypeCases[i].valid) << kTypeCases[i].what << ": " << errors[i];
}
