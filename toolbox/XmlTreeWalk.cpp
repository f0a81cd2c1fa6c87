// Depth-first walks in document order by the tree's own links: down to the first child, else on to the next
// sibling of the node or of its nearest ancestor that has one.
#include "toolbox/XmlTreeWalk.h"

#include <xercesc/dom/DOMNode.hpp>

#include <algorithm>
#include <vector>

namespace KovoToolbox {
namespace {

// The node after current in document order below top, or null; depth follows the moves.
const xercesc::DOMNode* NextBelow(const xercesc::DOMNode* top, const xercesc::DOMNode* current, std::size_t& depth)
{
    if (const xercesc::DOMNode* child = current->getFirstChild()) {
        ++depth;
        return child;
    }
    for (const xercesc::DOMNode* node = current; node && node != top; node = node->getParentNode(), --depth)
        if (const xercesc::DOMNode* sibling = node->getNextSibling())
            return sibling;
    return nullptr;
}

bool IsElement(const xercesc::DOMNode* node)
{
    return node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE;
}

}  // namespace

std::size_t XmlElementDepth(const xercesc::DOMNode* node)
{
    if (!node)
        return 0;
    // The tree depths at which the elements above the current node opened.
    std::vector<std::size_t> openElements;
    std::size_t deepest = 0;
    std::size_t treeDepth = 0;
    for (const xercesc::DOMNode* current = node; current; current = NextBelow(node, current, treeDepth)) {
        while (!openElements.empty() && openElements.back() >= treeDepth)
            openElements.pop_back();
        if (IsElement(current)) {
            openElements.push_back(treeDepth);
            deepest = std::max(deepest, openElements.size());
        }
    }
    return deepest;
}

std::u16string XmlTextContent(const xercesc::DOMNode* node)
{
    std::u16string text;
    if (!node)
        return text;
    std::size_t treeDepth = 0;
    for (const xercesc::DOMNode* current = node; current; current = NextBelow(node, current, treeDepth)) {
        const auto type = current->getNodeType();
        if (type == xercesc::DOMNode::TEXT_NODE || type == xercesc::DOMNode::CDATA_SECTION_NODE) {
            if (const XMLCh* value = current->getNodeValue())
                text += value;
        }
    }
    return text;
}

}  // namespace KovoToolbox
