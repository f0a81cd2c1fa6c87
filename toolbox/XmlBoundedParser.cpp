// The bounds of XmlBoundedParser. Depth is counted as the library hands over elements, so a deep document is
// refused before its tree is built. The reference limit is tightened once the document type is read, before
// any reference in content or in an attribute value is expanded; references in the document type itself
// (attribute defaults) are left uncounted by the library and are bounded by what the prolog may allocate.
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

// The memory of every bounded parser and of the documents it makes, which outlive it. While a parser of this
// thread reads a document's prolog, what it allocates is taken from its budget.
class XmlBudgetedMemory : public xercesc::MemoryManager {
public:
    static inline thread_local XmlBoundedParser::PrologBudget* activeBudget = nullptr;

    xercesc::MemoryManager* getExceptionMemoryManager() override { return xercesc::XMLPlatformUtils::fgMemoryManager; }
    void* allocate(XMLSize_t size) override
    {
        if (XmlBoundedParser::PrologBudget* budget = activeBudget) {
            if (size > budget->left) {
                // The library's clean-up on the way out allocates too.
                activeBudget = nullptr;
                budget->parser->RefuseDocumentType();
            }
            budget->left -= size;
        }
        return ::operator new(size);
    }
    void deallocate(void* block) override { ::operator delete(block); }
};

namespace {

xercesc::MemoryManager* BudgetedMemory()
{
    // Never destroyed: documents made by a parser may be released at any time.
    static XmlBudgetedMemory* memory = new XmlBudgetedMemory;
    return memory;
}

}  // namespace

XmlBoundedParser::XmlBoundedParser() : xercesc::XercesDOMParser(nullptr, BudgetedMemory(), nullptr) {}

void XmlBoundedParser::ParseBounded(const xercesc::InputSource& source)
{
    depth_ = 0;
    longestEntityBytes_ = 0;
    limits_.setEntityExpansionLimit(kXmlEntityReferenceLimit);
    setSecurityManager(&limits_);
    prologBudget_ = PrologBudget{kXmlDocumentTypeBytes, this};
    XmlBudgetedMemory::activeBudget = &prologBudget_;
    struct Disarm {
        ~Disarm() { XmlBudgetedMemory::activeBudget = nullptr; }
    } disarm;
    parse(source);
}

void XmlBoundedParser::RefuseDocumentType() const
{
    const xercesc::Locator* where = getScanner()->getLocator();
    ErrorContextMessage line(L"%s: Error at line %u:", L"KovoToolbox::XmlBoundedParser::ParseBounded",
                             static_cast<unsigned>(where ? where->getLineNumber() : 0));
    ErrorContextMessage text(L"the document type takes more than %u MB to read",
                             static_cast<unsigned>(kXmlDocumentTypeBytes >> 20));
    KovoOutput::RaiseError(ErrorToolOrLibrary);
    throw KovoOutput::PrivateException();
}

void XmlBoundedParser::startElement(const xercesc::XMLElementDecl& elemDecl, unsigned int urlId,
                                    const XMLCh* elemPrefix, const xercesc::RefVectorOf<xercesc::XMLAttr>& attrList,
                                    XMLSize_t attrCount, bool isEmpty, bool isRoot)
{
    // The prolog ends with the first element.
    if (XmlBudgetedMemory::activeBudget == &prologBudget_)
        XmlBudgetedMemory::activeBudget = nullptr;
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
