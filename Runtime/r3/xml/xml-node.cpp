/*
 * The XML node tree: element, attribute and text nodes wrapping libxml2's
 * records in place, their finders and typed getters, the changes that grow
 * a tree (children, text, attributes), the building of a subtree after a
 * parse, and the loop over named child elements.
 */
#include "xml-internal.h"

#include <nelk/err.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>

#include <libxml/tree.h>

#include <stddef.h>
#include <string.h>

namespace xml
{

/*
 * Helpers.
 */

/** Equal names: the same pointer (both null included) or the same bytes; a null on one side never matches. */
static bool xmlStrEqual0(const char *psz1, const char *psz2)
{
    if (psz1 == psz2)
        return true;
    // At most one side is null from here on, and strcmp accepts no null.
    if (!psz1 || !psz2)
        return false;
    return strcmp(psz1, psz2) == 0;
}

/** A namespace argument against a node's prefix: null matches all, else only an equal prefix. */
static bool xmlNamespaceMatches(const char *pcszPrefix, const char *pcszNamespace)
{
    if (!pcszNamespace)
        return true;
    // An element in a default namespace has a href but no prefix, so it fails here for a non-null
    // argument. The href is not consulted.
    if (!pcszPrefix)
        return false;
    return strcmp(pcszPrefix, pcszNamespace) == 0;
}

/** The six words of a boolean value; false when the text is none of them. */
static bool xmlBoolFromText(const char *pcsz, bool *pf)
{
    // The comparisons below are exact: "True" or " yes" with a blank is refused, and *pf is then
    // left as it was.
    if (!pcsz)
        return false;
    if (!strcmp(pcsz, "true") || !strcmp(pcsz, "yes") || !strcmp(pcsz, "1"))
    {
        *pf = true;
        return true;
    }
    if (!strcmp(pcsz, "false") || !strcmp(pcsz, "no") || !strcmp(pcsz, "0"))
    {
        *pf = false;
        return true;
    }
    return false;
}

/* The conversions of values: true only when the whole text converted without warning. */
static bool xmlConvert(const char *pcsz, unsigned uBase, int32_t *p)  { return pcsz && RTStrToInt32Ex(pcsz, NULL, uBase, p) == VINF_SUCCESS; }
// The test is for VINF_SUCCESS itself because warnings are successes too: "12abc" converts to 12
// with a warning about the trailing characters and must count as a failure. A null text, as from a
// missing attribute, fails before the conversion is called.
static bool xmlConvert(const char *pcsz, unsigned uBase, uint32_t *p) { return pcsz && RTStrToUInt32Ex(pcsz, NULL, uBase, p) == VINF_SUCCESS; }
static bool xmlConvert(const char *pcsz, unsigned uBase, int64_t *p)  { return pcsz && RTStrToInt64Ex(pcsz, NULL, uBase, p) == VINF_SUCCESS; }
static bool xmlConvert(const char *pcsz, unsigned uBase, uint64_t *p) { return pcsz && RTStrToUInt64Ex(pcsz, NULL, uBase, p) == VINF_SUCCESS; }

/** The node whose sibling link is @a pEntry. */
static inline Node *xmlNodeFromEntry(PRTLISTNODE pEntry);

} /* namespace xml */

/* The sibling link sits at a fixed offset of the node base; the classes are
   polymorphic, hence not standard-layout, but single inheritance keeps the
   base at offset 0 of every node. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
class XmlNodeAccess : public xml::Node
{
public:
    static size_t offEntry() { return offsetof(XmlNodeAccess, m_listEntry); }
};
#pragma GCC diagnostic pop

namespace xml
{

static inline Node *xmlNodeFromEntry(PRTLISTNODE pEntry)
{
    // Steps back from the embedded link to the start of its node: with an offset of 64, an entry
    // at 0x1040 belongs to the node at 0x1000. The entry must be a real node's link. A list anchor
    // is not inside a node this way, so callers compare against the anchor first.
    return reinterpret_cast<Node *>(reinterpret_cast<char *>(pEntry) - XmlNodeAccess::offEntry());
}


/*
 * Node.
 */

Node::Node(EnumType type, Node *pParent, PRTLISTANCHOR pListAnchor, xmlNode *pLibNode, xmlAttr *pLibAttr)
    : m_Type(type)
    , m_pParent(pParent)
    , m_pLibNode(pLibNode)
    , m_pLibAttr(pLibAttr)
    , m_pcszNamespacePrefix(NULL)
    , m_pcszNamespaceHref(NULL)
    , m_pcszName(NULL)
    , m_pParentListAnchor(pListAnchor)
{
    // An unlisted node points to itself, the same state xmlListRemove leaves behind, so removing
    // it again changes no other list.
    m_listEntry.pNext = &m_listEntry;
    m_listEntry.pPrev = &m_listEntry;
}

Node::~Node()
{
}

Node &Node::operator=(const Node &rThat) = default;

bool Node::nameEqualsNS(const char *pcszNamespace, const char *pcsz) const
{
    // The name has to match exactly, while a null namespace accepts any prefix. Finders that pass
    // null therefore also find prefixed nodes.
    if (!xmlStrEqual0(m_pcszName, pcsz))
        return false;
    return xmlNamespaceMatches(m_pcszNamespacePrefix, pcszNamespace);
}

bool Node::nameEquals(const char *pcsz) const
{
    return xmlStrEqual0(m_pcszName, pcsz);
}

// Lets findChildElementP compare one step of a path without copying it. Name "disk" matches
// "disk/id" with cchMax 4, but not "disks/id" with cchMax 5, as the lengths differ. A length of
// zero matches nothing.
bool Node::nameEqualsN(const char *pcsz, size_t cchMax, const char *pcszNamespace) const
{
    if (!m_pcszName || !pcsz || cchMax == 0)
        return false;
    /* The node's whole name must be the first cchMax bytes of the given one. */
    if (strlen(m_pcszName) != cchMax || strncmp(m_pcszName, pcsz, cchMax) != 0)
        return false;
    return xmlNamespaceMatches(m_pcszNamespacePrefix, pcszNamespace);
}

const Node *Node::getPrevSibiling() const
{
    // The list is circular, so the first node's predecessor is the parent's anchor and not a node.
    // A node without a parent list, such as a root, has no siblings at all.
    if (!m_pParentListAnchor || m_listEntry.pPrev == m_pParentListAnchor)
        return NULL;
    return xmlNodeFromEntry(m_listEntry.pPrev);
}

const Node *Node::getNextSibiling() const
{
    // The last node's successor is the anchor, which ends the walk just as in getPrevSibiling.
    if (!m_pParentListAnchor || m_listEntry.pNext == m_pParentListAnchor)
        return NULL;
    return xmlNodeFromEntry(m_listEntry.pNext);
}

// Returns libxml2's own string, not a copy, so it lives no longer than the record it comes from.
// Only the first child record is read: <a>x<b/></a> gives "x", while <a><b/>x</a> gives null, as
// an element record has no content. An empty element gives null too.
const char *Node::getValue() const
{
    if (m_pLibAttr && m_pLibAttr->children)
        return (const char *)m_pLibAttr->children->content;
    if (m_pLibNode && m_pLibNode->children)
        return (const char *)m_pLibNode->children->content;
    return NULL;
}

// These read decimal only, unlike getElementValue and the attribute getters, which pass base 0:
// "0x10" is refused here but gives 16 there.
bool Node::copyValue(int32_t &i) const  { return xmlConvert(getValue(), 10, &i); }
bool Node::copyValue(uint32_t &i) const { return xmlConvert(getValue(), 10, &i); }
bool Node::copyValue(int64_t &i) const  { return xmlConvert(getValue(), 10, &i); }
bool Node::copyValue(uint64_t &i) const { return xmlConvert(getValue(), 10, &i); }

int Node::getLineNumber() const
{
    // An attribute record carries no line of its own, so the line of the element holding it is
    // reported, or 0 without one. libxml2 keeps the number of an element in 16 bits, hence the
    // cast and a largest answer of 65535.
    if (m_pLibAttr)
        return m_pLibAttr->parent ? (int)(uint16_t)m_pLibAttr->parent->line : 0;
    return m_pLibNode ? (int)(uint16_t)m_pLibNode->line : 0;
}


/*
 * Attribute and content nodes.
 */

AttributeNode::AttributeNode(const ElementNode *pElmRoot, Node *pParent, PRTLISTANCHOR pListAnchor, xmlAttr *pLibAttr)
    : Node(IsAttribute, pParent, pListAnchor, NULL, pLibAttr)
{
    RT_NOREF(pElmRoot);
    // The name and the namespace strings below are borrowed from libxml2's records. The wrappers
    // neither copy nor free them, so the libxml2 document must outlive the tree of nodes.
    m_pcszName = (const char *)pLibAttr->name;
    // An attribute whose namespace has no prefix records neither prefix nor href. The element
    // constructor differs: it records the href even when the prefix is null.
    if (pLibAttr->ns && pLibAttr->ns->prefix)
    {
        m_pcszNamespacePrefix = (const char *)pLibAttr->ns->prefix;
        m_pcszNamespaceHref   = (const char *)pLibAttr->ns->href;
    }
}

AttributeNode &AttributeNode::operator=(const AttributeNode &rThat) = default;

ContentNode::ContentNode(Node *pParent, PRTLISTANCHOR pListAnchor, xmlNode *pLibNode)
    : Node(IsContent, pParent, pListAnchor, pLibNode, NULL)
{
}

ContentNode &ContentNode::operator=(const ContentNode &rThat) = default;


/*
 * Element nodes: structure.
 */

ElementNode::ElementNode(const ElementNode *pElmRoot, Node *pParent, PRTLISTANCHOR pListAnchor, xmlNode *pLibNode)
    : Node(IsElement, pParent, pListAnchor, pLibNode, NULL)
    , m_pElmRoot(pElmRoot ? pElmRoot : this)
{
    // Both lists must be circular before the early return below, because the destructor and the
    // finders walk them even in an element without a libxml2 record.
    xmlListInit(&m_children);
    xmlListInit(&m_attributes);
    if (!pLibNode)
        return; /* not backed by libxml2: no name, and createChild refuses it */
    m_pcszName = (const char *)pLibNode->name;
    if (pLibNode->ns)
    {
        m_pcszNamespacePrefix = (const char *)pLibNode->ns->prefix;
        m_pcszNamespaceHref   = (const char *)pLibNode->ns->href;
    }
}

ElementNode::~ElementNode()
{
    /* A child element's own children are moved to the end of this list before
       the child goes, so its destructor finds nothing below it: the depth of a
       parsed document never becomes depth of the stack. */
    while (m_children.pNext != &m_children)
    {
        // The entry is unlinked before its node is deleted. Otherwise the anchor would still point
        // to freed memory and the loop would never reach its end.
        PRTLISTNODE pEntry = m_children.pNext;
        xmlListRemove(pEntry);
        Node *pNode = xmlNodeFromEntry(pEntry);
        if (pNode->isElement())
        {
            ElementNode *pElm = static_cast<ElementNode *>(pNode);
            // With children b and d, where b holds c, taking b moves c behind d, and the order of
            // deletion is b, d, c. The moved nodes keep their old parent and anchor pointers,
            // which nothing reads before they are deleted.
            while (pElm->m_children.pNext != &pElm->m_children)
            {
                PRTLISTNODE pGrandChild = pElm->m_children.pNext;
                xmlListRemove(pGrandChild);
                xmlListAppend(&m_children, pGrandChild);
            }
        }
        delete pNode;
    }
    // Attributes have nothing below them, so they are deleted one by one. Only wrappers go here,
    // and the libxml2 records stay with their document.
    while (m_attributes.pNext != &m_attributes)
    {
        PRTLISTNODE pEntry = m_attributes.pNext;
        xmlListRemove(pEntry);
        delete xmlNodeFromEntry(pEntry);
    }
}

ElementNode &ElementNode::operator=(const ElementNode &rThat) = default;

int ElementNode::buildChildren(ElementNode *pElmRoot)
{
    // Walks the tree in document order without recursion while it is being built. The children of
    // pCur are appended in the body, and the step expression then descends into the first of those
    // new elements. The lists are expected to be empty at the start, as a second call would append
    // every node again.
    for (ElementNode *pCur = pElmRoot; pCur; pCur = pCur->getNextTreeElement(pElmRoot))
    {
        if (!pCur->m_pLibNode)
            continue;
        // Attributes are wrapped in the order of the libxml2 list, so iteration follows the
        // document.
        for (xmlAttr *pLibAttr = pCur->m_pLibNode->properties; pLibAttr; pLibAttr = pLibAttr->next)
        {
            AttributeNode *pAttr = new AttributeNode(pElmRoot, pCur, &pCur->m_attributes, pLibAttr);
            xmlListAppend(&pCur->m_attributes, &pAttr->m_listEntry);
        }
        for (xmlNode *pLibChild = pCur->m_pLibNode->children; pLibChild; pLibChild = pLibChild->next)
        {
            Node *pNew;
            if (pLibChild->type == XML_ELEMENT_NODE)
                pNew = new ElementNode(pElmRoot, pCur, &pCur->m_children, pLibChild);
            else if (pLibChild->type == XML_TEXT_NODE)
                pNew = new ContentNode(pCur, &pCur->m_children, pLibChild);
            else
                continue; /* comments, CDATA, processing instructions, entity references */
            // Appending at the end keeps text and elements in document order. It is also what
            // makes the new element reachable for getNextTreeElement, so it must happen before the
            // loop moves on.
            xmlListAppend(&pCur->m_children, &pNew->m_listEntry);
        }
    }
    return VINF_SUCCESS;
}


/*
 * Element nodes: navigation.
 */

/** Walks one list of nodes from an entry in one direction, answering the first element that matches. */
static const ElementNode *xmlFindElementInList(PRTLISTNODE pStart, const RTLISTNODE *pAnchor, bool fForward,
                                               bool fAnyName, const char *pcszMatch, const char *pcszNamespace)
{
    // The anchor is tested before the entry is turned into a node. Callers looking for siblings
    // pass the neighbour of their own link, so the element itself is never answered, and an empty
    // list ends at once because its anchor points to itself.
    for (PRTLISTNODE pEntry = pStart; pEntry != pAnchor; pEntry = fForward ? pEntry->pNext : pEntry->pPrev)
    {
        const Node *pNode = xmlNodeFromEntry(pEntry);
        if (pNode->isElement() && (fAnyName || pNode->nameEqualsNS(pcszNamespace, pcszMatch)))
            return static_cast<const ElementNode *>(pNode);
    }
    return NULL;
}

const Node *ElementNode::getFirstChild() const
{
    return m_children.pNext != &m_children ? xmlNodeFromEntry(m_children.pNext) : NULL;
}

const Node *ElementNode::getLastChild() const
{
    return m_children.pPrev != &m_children ? xmlNodeFromEntry(m_children.pPrev) : NULL;
}

const ElementNode *ElementNode::getFirstChildElement() const
{
    // Text between the tags is skipped: in <a> <b/></a> getFirstChild gives the blank text, and
    // this gives b.
    return xmlFindElementInList(m_children.pNext, &m_children, true, true, NULL, NULL);
}

const ElementNode *ElementNode::getLastChildElement() const
{
    return xmlFindElementInList(m_children.pPrev, &m_children, false, true, NULL, NULL);
}

const ElementNode *ElementNode::getPrevSibilingElement() const
{
    // A root has neither parent nor list, and without this test the null anchor would never match
    // and the walk would circle forever on the root's own link.
    if (!m_pParent || !m_pParentListAnchor)
        return NULL;
    return xmlFindElementInList(m_listEntry.pPrev, m_pParentListAnchor, false, true, NULL, NULL);
}

const ElementNode *ElementNode::getNextSibilingElement() const
{
    if (!m_pParent || !m_pParentListAnchor)
        return NULL;
    return xmlFindElementInList(m_listEntry.pNext, m_pParentListAnchor, true, true, NULL, NULL);
}

const ElementNode *ElementNode::findPrevSibilingElement(const char *pcszMatch, const char *pcszNamespace) const
{
    if (!m_pParent || !m_pParentListAnchor)
        return NULL;
    // Searches backwards, so the nearest preceding match wins, not the first one in the document.
    return xmlFindElementInList(m_listEntry.pPrev, m_pParentListAnchor, false, false, pcszMatch, pcszNamespace);
}

const ElementNode *ElementNode::findNextSibilingElement(const char *pcszMatch, const char *pcszNamespace) const
{
    if (!m_pParent || !m_pParentListAnchor)
        return NULL;
    return xmlFindElementInList(m_listEntry.pNext, m_pParentListAnchor, true, false, pcszMatch, pcszNamespace);
}

const ElementNode *ElementNode::findChildElement(const char *pcszMatch) const
{
    return findChildElementNS(NULL, pcszMatch);
}

const ElementNode *ElementNode::findChildElementNS(const char *pcszNamespace, const char *pcszMatch) const
{
    return xmlFindElementInList(m_children.pNext, &m_children, true, false, pcszMatch, pcszNamespace);
}

// Resolves a path of child names parted by slashes, level by level, with the same namespace
// argument for each step. For "a/b/c" the step is "a" with length 1, and "b/c" goes to the next
// call. The recursion is as deep as the path has slashes, however deep the document is.
const ElementNode *ElementNode::findChildElementP(const char *pcszPath, const char *pcszNamespace) const
{
    const char *pszSlash = strchr(pcszPath, '/');
    if (!pszSlash)
        return findChildElementNS(pcszNamespace, pcszPath);

    size_t const cchStep = (size_t)(pszSlash - pcszPath);
    for (PRTLISTNODE pEntry = m_children.pNext; pEntry != &m_children; pEntry = pEntry->pNext)
    {
        const Node *pNode = xmlNodeFromEntry(pEntry);
        if (pNode->isElement() && pNode->nameEqualsN(pcszPath, cchStep, pcszNamespace))
        {
            const ElementNode *pFound = static_cast<const ElementNode *>(pNode)->findChildElementP(pszSlash + 1,
                                                                                                  pcszNamespace);
            // A dead end does not stop the search: if the first "a" has no "b" but the second one
            // has, "a/b" is still found through the second.
            if (pFound)
                return pFound;
        }
    }
    return NULL;
}

// Looks at direct children only and answers the first whose "id" equals the given one byte for
// byte. A null id finds nothing.
const ElementNode *ElementNode::findChildElementFromId(const char *pcszId) const
{
    for (PRTLISTNODE pEntry = m_children.pNext; pEntry != &m_children; pEntry = pEntry->pNext)
    {
        const Node *pNode = xmlNodeFromEntry(pEntry);
        if (!pNode->isElement())
            continue;
        const ElementNode *pElm = static_cast<const ElementNode *>(pNode);
        const AttributeNode *pAttr = pElm->findAttribute("id");
        if (!pAttr)
            continue;
        const char *pcszValue = pAttr->getValue();
        if (pcszValue && pcszId && !strcmp(pcszValue, pcszId))
            return pElm;
    }
    return NULL;
}

// Gives the next element in document order within the subtree of pElmRoot, or null after the last.
// For a root holding a and c, with b inside a, the sequence is root, a, b, c, null.
const ElementNode *ElementNode::getNextTreeElement(const ElementNode *pElmRoot) const
{
    const ElementNode *pChild = getFirstChildElement();
    if (pChild)
        return pChild;
    // Without children the way leads up until an ancestor has a following sibling: from b there is
    // none, so a is tried next and gives c. The test for pElmRoot comes before the sibling lookup,
    // which keeps the walk from leaving the subtree.
    for (const ElementNode *pCur = this; pCur != pElmRoot && pCur->m_pParent;
         pCur = static_cast<const ElementNode *>(pCur->m_pParent))
    {
        const ElementNode *pSibling = pCur->getNextSibilingElement();
        if (pSibling)
            return pSibling;
    }
    return NULL;
}

ElementNode *ElementNode::getNextTreeElement(const ElementNode *pElmRoot)
{
    // Shares the walk of the const form. The cast only gives back the write access the caller
    // already had on this element.
    return const_cast<ElementNode *>(static_cast<const ElementNode *>(this)->getNextTreeElement(pElmRoot));
}

// Appends to the caller's list without emptying it, and the returned count covers only what this
// call added. A null name takes every child element, and prefixes are not compared.
int ElementNode::getChildElements(ElementNodesList &children, const char *pcszMatch) const
{
    int cFound = 0;
    for (PRTLISTNODE pEntry = m_children.pNext; pEntry != &m_children; pEntry = pEntry->pNext)
    {
        const Node *pNode = xmlNodeFromEntry(pEntry);
        if (pNode->isElement() && (!pcszMatch || pNode->nameEquals(pcszMatch)))
        {
            children.push_back(static_cast<const ElementNode *>(pNode));
            cFound++;
        }
    }
    return cFound;
}


/*
 * Element nodes: values and attributes.
 */

bool ElementNode::getElementValue(int32_t *piValue) const  { return xmlConvert(getValue(), 0, piValue); }
// Base 0 lets a prefix in the text choose the radix, so values written by setAttributeHex style
// notation such as "0xff" are read as 255.
bool ElementNode::getElementValue(uint32_t *puValue) const { return xmlConvert(getValue(), 0, puValue); }
bool ElementNode::getElementValue(int64_t *piValue) const  { return xmlConvert(getValue(), 0, piValue); }
bool ElementNode::getElementValue(uint64_t *puValue) const { return xmlConvert(getValue(), 0, puValue); }
bool ElementNode::getElementValue(bool *pfValue) const     { return xmlBoolFromText(getValue(), pfValue); }

const char *ElementNode::findChildElementValueP(const char *pcszPath, const char *pcszNamespace) const
{
    // A null answer does not tell a missing element from one without text.
    const ElementNode *pElm = findChildElementP(pcszPath, pcszNamespace);
    return pElm ? pElm->getValue() : NULL;
}

/** The getChildElementValueP and getChildElementValueDefP overloads of one output type. */
#define XML_CHILD_VALUE_GETTERS(a_Type) \
    bool ElementNode::getChildElementValueP(const char *pcszPath, a_Type *pValue, const char *pcszNamespace) const \
    { \
        const ElementNode *pElm = findChildElementP(pcszPath, pcszNamespace); \
        return pElm && pElm->getElementValue(pValue); \
    } \
    bool ElementNode::getChildElementValueDefP(const char *pcszPath, a_Type Default, a_Type *pValue, \
                                               const char *pcszNamespace) const \
    { \
        const ElementNode *pElm = findChildElementP(pcszPath, pcszNamespace); \
        if (!pElm) \
        { \
            *pValue = Default; \
            return true; \
        } \
        return pElm->getElementValue(pValue); \
    }

// In the Def form the default stands in only for a missing element. If the element exists but
// holds text such as "abc", the result is false and the default is not used, so a malformed value
// is not hidden.
XML_CHILD_VALUE_GETTERS(int32_t)
XML_CHILD_VALUE_GETTERS(uint32_t)
XML_CHILD_VALUE_GETTERS(int64_t)
XML_CHILD_VALUE_GETTERS(uint64_t)
XML_CHILD_VALUE_GETTERS(bool)

#undef XML_CHILD_VALUE_GETTERS

const AttributeNode *ElementNode::findAttribute(const char *pcszMatch, const char *pcszNamespace) const
{
    // The first match in list order wins, so with a null namespace the order decides between
    // attributes that differ only in their prefix.
    for (PRTLISTNODE pEntry = m_attributes.pNext; pEntry != &m_attributes; pEntry = pEntry->pNext)
    {
        const Node *pNode = xmlNodeFromEntry(pEntry);
        if (pNode->nameEqualsNS(pcszNamespace, pcszMatch))
            return static_cast<const AttributeNode *>(pNode);
    }
    return NULL;
}

const char *ElementNode::findAttributeValue(const char *pcszMatch, const char *pcszNamespace) const
{
    const AttributeNode *pAttr = findAttribute(pcszMatch, pcszNamespace);
    return pAttr ? pAttr->getValue() : NULL;
}

bool ElementNode::getAttributeValue(const char *pcszMatch, const char *&pcsz, const char *pcszNamespace) const
{
    const AttributeNode *pAttr = findAttribute(pcszMatch, pcszNamespace);
    if (!pAttr)
        return false;
    // True says only that the attribute exists. The string may still be null when getValue finds
    // no content, so callers have to test it before use.
    pcsz = pAttr->getValue();
    return true;
}

bool ElementNode::getAttributeValue(const char *pcszMatch, const char **ppcsz, const char *pcszNamespace) const
{
    return getAttributeValue(pcszMatch, *ppcsz, pcszNamespace);
}

bool ElementNode::getAttributeValue(const char *pcszMatch, RTCString &str, const char *pcszNamespace) const
{
    const AttributeNode *pAttr = findAttribute(pcszMatch, pcszNamespace);
    if (!pAttr)
        return false;
    str = pAttr->getValue();
    return true;
}

bool ElementNode::getAttributeValue(const char *pcszMatch, RTCString *pStr, const char *pcszNamespace) const
{
    return getAttributeValue(pcszMatch, *pStr, pcszNamespace);
}

bool ElementNode::getAttributeValuePath(const char *pcszMatch, RTCString &str, const char *pcszNamespace) const
{
    return getAttributeValue(pcszMatch, str, pcszNamespace);
}

bool ElementNode::getAttributeValuePath(const char *pcszMatch, RTCString *pStr, const char *pcszNamespace) const
{
    if (!getAttributeValue(pcszMatch, *pStr, pcszNamespace))
        return false;
    // Runs only once the attribute was found and rewrites the caller's copy, not the document:
    // "a\b" is returned as "a/b".
    pStr->findReplace('\\', '/');
    return true;
}

/** The reference and pointer forms of getAttributeValue for one number type. */
#define XML_ATTR_NUMBER_GETTERS(a_Type) \
    bool ElementNode::getAttributeValue(const char *pcszMatch, a_Type &i, const char *pcszNamespace) const \
    { \
        return xmlConvert(findAttributeValue(pcszMatch, pcszNamespace), 0, &i); \
    } \
    bool ElementNode::getAttributeValue(const char *pcszMatch, a_Type *pi, const char *pcszNamespace) const \
    { \
        return getAttributeValue(pcszMatch, *pi, pcszNamespace); \
    }

// False covers both a missing attribute and a value that does not convert in full, since
// findAttributeValue hands null to xmlConvert in the first case. Callers that must tell the two
// apart have to use findAttribute.
XML_ATTR_NUMBER_GETTERS(int32_t)
XML_ATTR_NUMBER_GETTERS(uint32_t)
XML_ATTR_NUMBER_GETTERS(int64_t)
XML_ATTR_NUMBER_GETTERS(uint64_t)

#undef XML_ATTR_NUMBER_GETTERS

bool ElementNode::getAttributeValue(const char *pcszMatch, bool &f, const char *pcszNamespace) const
{
    return xmlBoolFromText(findAttributeValue(pcszMatch, pcszNamespace), &f);
}

bool ElementNode::getAttributeValue(const char *pcszMatch, bool *pf, const char *pcszNamespace) const
{
    return getAttributeValue(pcszMatch, *pf, pcszNamespace);
}

const char *ElementNode::findChildElementAttributeValueP(const char *pcszPath, const char *pcszAttribute,
                                                         const char *pcszPathNamespace,
                                                         const char *pcszAttributeNamespace) const
{
    const ElementNode *pElm = findChildElementP(pcszPath, pcszPathNamespace);
    // Null can mean no such element, no such attribute, or an attribute without content.
    return pElm ? pElm->findAttributeValue(pcszAttribute, pcszAttributeNamespace) : NULL;
}


/*
 * Element nodes: changes.
 */

ElementNode *ElementNode::createChild(const char *pcszElementName)
{
    if (!m_pLibNode)
        throw ENodeIsNotElement(XML_SRC_POS);

    xmlNode *pLibNode = xmlNewNode(NULL, (const xmlChar *)pcszElementName);
    if (!pLibNode)
        throw XmlBadAlloc();
    // The record is linked into libxml2's tree before its wrapper is made, so if the allocation of
    // the wrapper throws, the record already belongs to the document and is freed with it.
    xmlAddChild(m_pLibNode, pLibNode);

    // The new element inherits this element's root, and its list anchor must be the list it is
    // appended to next, as the sibling getters compare against it.
    ElementNode *pElm = new ElementNode(m_pElmRoot, this, &m_children, pLibNode);
    xmlListAppend(&m_children, &pElm->m_listEntry);
    return pElm;
}

ContentNode *ElementNode::addContent(const char *pcszContent)
{
    xmlNode *pLibNode = xmlNewText((const xmlChar *)pcszContent);
    if (!pLibNode)
        throw XmlBadAlloc();
    /* Appending text after text makes libxml2 merge the two and free the new
       node; the wrapper then refers to the node that remains. */
    xmlNode *pLibAdded = xmlAddChild(m_pLibNode, pLibNode);
    // On null the new record was not taken over by the tree and still belongs to this method,
    // which frees it before throwing.
    if (!pLibAdded)
    {
        xmlFreeNode(pLibNode);
        throw XmlBadAlloc();
    }

    // A wrapper is added even after a merge. Adding "ab" and then "cd" gives two content nodes in
    // the list that refer to one libxml2 record holding "abcd".
    ContentNode *pContent = new ContentNode(this, &m_children, pLibAdded);
    xmlListAppend(&m_children, &pContent->m_listEntry);
    return pContent;
}

ContentNode *ElementNode::addContent(const RTCString &strContent)
{
    return addContent(strContent.c_str());
}

AttributeNode *ElementNode::setAttribute(const char *pcszName, const char *pcszValue)
{
    // An existing attribute is updated through its present wrapper, so pointers handed out earlier
    // stay valid and the list gets no duplicate. Only the name is compared, without regard to a
    // prefix.
    for (PRTLISTNODE pEntry = m_attributes.pNext; pEntry != &m_attributes; pEntry = pEntry->pNext)
    {
        Node *pNode = xmlNodeFromEntry(pEntry);
        if (pNode->nameEquals(pcszName))
        {
            pNode->m_pLibAttr = xmlSetProp(m_pLibNode, (const xmlChar *)pcszName, (const xmlChar *)pcszValue);
            return static_cast<AttributeNode *>(pNode);
        }
    }

    // xmlNewProp adds a property without looking for one of the same name, so it may run only
    // after the search above found none.
    xmlAttr *pLibAttr = xmlNewProp(m_pLibNode, (const xmlChar *)pcszName, (const xmlChar *)pcszValue);
    if (!pLibAttr)
        throw XmlBadAlloc();
    AttributeNode *pAttr = new AttributeNode(m_pElmRoot, this, &m_attributes, pLibAttr);
    xmlListAppend(&m_attributes, &pAttr->m_listEntry);
    return pAttr;
}

AttributeNode *ElementNode::setAttribute(const char *pcszName, const RTCString &strValue)
{
    return setAttribute(pcszName, strValue.c_str());
}

AttributeNode *ElementNode::setAttribute(const char *pcszName, int32_t i)
{
    // The longest value, -2147483648, takes 11 characters and the terminator.
    char szValue[12];
    RTStrPrintf(szValue, sizeof(szValue), "%RI32", i);
    return setAttribute(pcszName, szValue);
}

AttributeNode *ElementNode::setAttribute(const char *pcszName, uint32_t u)
{
    // 4294967295 takes 10 characters and the terminator, one less than the signed form, as there
    // is no sign.
    char szValue[11];
    RTStrPrintf(szValue, sizeof(szValue), "%RU32", u);
    return setAttribute(pcszName, szValue);
}

AttributeNode *ElementNode::setAttribute(const char *pcszName, int64_t i)
{
    // -9223372036854775808 takes 20 characters and the terminator.
    char szValue[21];
    RTStrPrintf(szValue, sizeof(szValue), "%RI64", i);
    return setAttribute(pcszName, szValue);
}

AttributeNode *ElementNode::setAttribute(const char *pcszName, uint64_t u)
{
    // 18446744073709551615 also has 20 characters, so the size equals the signed one although no
    // sign is needed.
    char szValue[21];
    RTStrPrintf(szValue, sizeof(szValue), "%RU64", u);
    return setAttribute(pcszName, szValue);
}

AttributeNode *ElementNode::setAttributeHex(const char *pcszName, uint32_t u)
{
    // Two characters for the prefix, up to eight digits and the terminator. The prefix is what
    // lets the attribute getters, which use base 0, read the number back.
    char szValue[11];
    RTStrPrintf(szValue, sizeof(szValue), "0x%RX32", u);
    return setAttribute(pcszName, szValue);
}

AttributeNode *ElementNode::setAttribute(const char *pcszName, bool f)
{
    // Writes words that xmlBoolFromText accepts, so the bool getter reads the value back.
    return setAttribute(pcszName, f ? "true" : "false");
}

AttributeNode *ElementNode::setAttributePath(const char *pcszName, const RTCString &strValue)
{
    // The replacement works in place, so it needs a copy of the constant argument. The document
    // then holds forward slashes whatever the caller passed.
    RTCString strPath(strValue);
    strPath.findReplace('\\', '/');
    return setAttribute(pcszName, strPath.c_str());
}


/*
 * NodesLoop.
 */

struct NodesLoop::Data
{
    // A snapshot of pointers taken at construction: children added later are not visited, and the
    // elements must outlive the loop.
    ElementNodesList                    listElements;
    ElementNodesList::const_iterator    it;
};

NodesLoop::NodesLoop(const ElementNode &node, const char *pcszMatch)
    : m(new Data())
{
    node.getChildElements(m->listElements, pcszMatch);
    // Set only after the list is filled, because an iterator taken from the empty list would be
    // its end.
    m->it = m->listElements.begin();
}

NodesLoop::~NodesLoop()
{
    delete m;
}

NodesLoop &NodesLoop::operator=(const NodesLoop &rThat) = default;

const ElementNode *NodesLoop::forAllNodes() const
{
    // Each call hands out one element and moves on, so a loop object serves a single pass. After
    // the last element the iterator stays at the end and further calls keep returning null.
    if (m->it == m->listElements.end())
        return NULL;
    const ElementNode *pElm = *m->it;
    // The method can be const because the position lives in the separate Data record and not in
    // the object itself.
    ++m->it;
    return pElm;
}

} /* namespace xml */
