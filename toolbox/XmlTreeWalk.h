// Walks over a document's tree that never recurse, so that no document, however deep, exhausts the stack; and
// the deepest nesting a document may have, at load and at save.
#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class DOMNode;
XERCES_CPP_NAMESPACE_END

namespace KovoToolbox {

constexpr std::size_t kXmlMaxDepth = 1000;

// The levels of elements from node down to its deepest descendant: 1 for an element without child elements,
// 0 for a node that is no element and holds none.
std::size_t XmlElementDepth(const xercesc::DOMNode* node);

// The text of the node's text and CDATA descendants in document order, as the node's text content.
std::u16string XmlTextContent(const xercesc::DOMNode* node);

}  // namespace KovoToolbox
