// The DOM parser of the toolbox's XML files, with bounds on what a document may cost to load: how deeply its
// elements nest, how much text its entity references may expand to, and what its document type may allocate.
#pragma once

#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include <cstddef>

namespace KovoToolbox {

// Entity references a document may expand, all together: enough for any real file, not for an expansion bomb.
constexpr std::size_t kXmlEntityReferenceLimit = 10000;
// What those expansions may read, all together, in bytes of UTF-16 text.
constexpr std::size_t kXmlEntityExpansionBytes = 4u << 20;
// What reading the document type may allocate, all together: far more than any real document type takes, and a
// bound on the references in attribute defaults, which the library expands without counting them.
constexpr std::size_t kXmlDocumentTypeBytes = 64u << 20;

class XmlBoundedParser : public xercesc::XercesDOMParser {
public:
    XmlBoundedParser();

    // Parses the source; a document beyond a bound is reported as error -20 like any other bad document.
    void ParseBounded(const xercesc::InputSource& source);

protected:
    void startElement(const xercesc::XMLElementDecl& elemDecl, unsigned int urlId, const XMLCh* elemPrefix,
                      const xercesc::RefVectorOf<xercesc::XMLAttr>& attrList, XMLSize_t attrCount, bool isEmpty,
                      bool isRoot) override;
    void endElement(const xercesc::XMLElementDecl& elemDecl, unsigned int urlId, bool isRoot,
                    const XMLCh* elemPrefix) override;
    void entityDecl(const xercesc::DTDEntityDecl& decl, bool isPEDecl, bool isIgnored) override;
    void endIntSubset() override;
    void endExtSubset() override;

private:
    // Every expansion in content reads at most the longest entity's text, so the number of references the
    // document may expand there follows from the byte bound once all entities are declared.
    void LimitReferencesByLongestEntity();

    struct PrologBudget {
        std::size_t left = 0;
        const XmlBoundedParser* parser = nullptr;
    };
    friend class XmlBudgetedMemory;
    [[noreturn]] void RefuseDocumentType() const;

    xercesc::SecurityManager limits_;
    PrologBudget prologBudget_;
    std::size_t depth_ = 0;
    std::size_t longestEntityBytes_ = 0;
};

}  // namespace KovoToolbox
