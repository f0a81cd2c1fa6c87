// The XML library's transcoder for the local code page opens its converter in ICU at its first use: text goes
// through it both ways in every life of the library, from several threads at once at its first use, and a life
// that never uses it closes it unopened.
#include "xml_test_support.h"

#include "toolbox/XmlFile.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>

#include <string>
#include <thread>
#include <vector>

using KovoToolbox::XmlFile;
using kovo_toolbox_testing::CountingCalls;

namespace {

// The text through the local code page and back.
std::string RoundTrip(const char* text)
{
    XMLCh* wide = xercesc::XMLString::transcode(text);
    if (!wide)
        return "(none)";
    EXPECT_EQ(xercesc::XMLString::stringLen(wide), std::char_traits<char>::length(text));
    char* back = xercesc::XMLString::transcode(wide);
    const std::string result = back ? back : "(none)";
    xercesc::XMLString::release(&back);
    xercesc::XMLString::release(&wide);
    return result;
}

// A transcoder of the local code page beside the library's own, made and deleted without a use.
void MakeAndDeleteUnused()
{
    delete xercesc::XMLPlatformUtils::fgTransService->makeNewLCPTranscoder(xercesc::XMLPlatformUtils::fgMemoryManager);
}

class XmlLocalCodePage : public kovo_toolbox_testing::CountedXmlLibraryTest {};

}  // namespace

TEST_F(XmlLocalCodePage, TextGoesThroughBothWaysInEveryLifeOfTheLibrary)
{
    const std::vector<std::string> texts = {"", "a", "C:\\Program Files (x86)\\Kovo Demo\\viewer.txt",
                                            std::string(5000, 'x')};
    for (int life = 1; life <= 2; ++life) {
        SCOPED_TRACE(life);
        XmlFile holder;  // keeps the library started through the life
        MakeAndDeleteUnused();
        for (const std::string& text : texts)
            EXPECT_EQ(RoundTrip(text.c_str()), text);
    }
    {
        XmlFile unused;  // a life that never transcodes
    }
    EXPECT_EQ(CountingCalls::startups, 3);
    EXPECT_EQ(CountingCalls::shutdowns, 3);
}

TEST_F(XmlLocalCodePage, FirstUsesOnSeveralThreadsAtOnceAllGetThrough)
{
    XmlFile holder;
    const std::string text = "install folder 42";
    std::vector<std::string> results(8);
    std::vector<std::thread> users;
    for (size_t i = 0; i < results.size(); ++i)
        users.emplace_back([&, i] { results[i] = RoundTrip(text.c_str()); });
    for (std::thread& user : users)
        user.join();
    for (const std::string& result : results)
        EXPECT_EQ(result, text);
}
