// The bounds of XmlBoundedParser. Depth is counted as the library hands over elements, so a deep document is
// refused before its tree is built; the reference limit is tightened once the document type is read, before
// any reference in content or an attribute value is expanded.
#include "toolbox/XmlBoundedParser.h"

#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/XmlTreeWalk.h"

#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

#include <algorithm>

namespace KovoToolbox {

XmlBoundedParser::XmlBoundedParser()
    : xercesc::XercesDOMParser(nullptr, xercesc::XMLPlatformUtils::fgMemoryManager, nullptr)
{
}

void XmlBoundedParser::ParseBounded(const xercesc::InputSource& source)
{
    depth_ = 0;
    longestEntityBytes_ = 0;
    limits_.setEntityExpansionLimit(kXmlEntityReferenceLimit);
    setSecurityManager(&limits_);
    parse(source);
}

void XmlBoundedParser::startElement(const xercesc::XMLElementDecl& elemDecl, unsigned int urlId,
                                    const XMLCh* elemPrefix, const xercesc::RefVectorOf<xercesc::XMLAttr>& attrList,
                                    XMLSize_t attrCount, bool isEmpty, bool isRoot)
{
    if (++depth_ > kXmlMaxDepth) {
        const xercesc::Locator* where = getScanner()->getLocator();
        ErrorContextMessage line(L"%s: Error at line %u:", L"KovoToolbox::XmlBoundedParser::startElement",
                                 static_cast<unsigned>(where ? where->getLineNumber() : 0));
        ErrorContextMessage text(L"elements are nested deeper than %u levels", static_cast<unsigned>(kXmlMaxDepth));
        KovoOutput::RaiseError(ErrorToolOrLibrary);
        throw KovoOutput::PrivateException();
    }
    // The library ends an empty element from here, through endElement.
    xercesc::XercesDOMParser::startElement(elemDecl, urlId, elemPrefix, attrList, attrCount, isEmpty, isRoot);
}

void XmlBoundedParser::endElement(const xercesc::XMLElementDecl& elemDecl, unsigned int urlId, bool isRoot,
                                  const XMLCh* elemPrefix)
{
    --depth_;
    xercesc::XercesDOMParser::endElement(elemDecl, urlId, isRoot, elemPrefix);
}

void XmlBoundedParser::entityDecl(const xercesc::DTDEntityDecl& decl, bool isPEDecl, bool isIgnored)
{
    if (!isIgnored)
        longestEntityBytes_ = std::max(longestEntityBytes_, decl.getValueLen() * sizeof(XMLCh));
    xercesc::XercesDOMParser::entityDecl(decl, isPEDecl, isIgnored);
}

void XmlBoundedParser::endIntSubset()
{
    xercesc::XercesDOMParser::endIntSubset();
    LimitReferencesByLongestEntity();
}

void XmlBoundedParser::endExtSubset()
{
    xercesc::XercesDOMParser::endExtSubset();
    LimitReferencesByLongestEntity();
}

void XmlBoundedParser::LimitReferencesByLongestEntity()
{
    std::size_t references = kXmlEntityReferenceLimit;
    if (longestEntityBytes_ > 0)
        references = std::min(references, kXmlEntityExpansionBytes / longestEntityBytes_);
    limits_.setEntityExpansionLimit(references);
    // The scanner takes the limit, and starts its count afresh, when it is given the manager.
    getScanner()->setSecurityManager(&limits_);
}

}  // namespace KovoToolbox
