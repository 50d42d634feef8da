/*
 * Shared by the XML class layer's sources: the position of a throw, the
 * circular list helpers of the node tree, and the global lock's record.
 */
#ifndef NELK_R3_XML_INTERNAL_H
#define NELK_R3_XML_INTERNAL_H

#include <nelk/cpp/xml.h>

/** File, line and full signature of the throwing function, for the position message. */
#define XML_SRC_POS     __FILE__, __LINE__, __PRETTY_FUNCTION__

#include <new>

/** What the layer throws when libxml2 cannot allocate: std::bad_alloc saying "bad allocation". */
class XmlBadAlloc : public std::bad_alloc
{
public:
    const char *what() const noexcept override { return "bad allocation"; }
};

/** Makes an empty circular list. */
inline void xmlListInit(PRTLISTANCHOR pAnchor) noexcept
{
    pAnchor->pNext = pAnchor;
    pAnchor->pPrev = pAnchor;
}

/** Appends a node at the end of a list. */
inline void xmlListAppend(PRTLISTANCHOR pAnchor, PRTLISTNODE pNode) noexcept
{
    pNode->pNext = pAnchor;
    pNode->pPrev = pAnchor->pPrev;
    pAnchor->pPrev->pNext = pNode;
    pAnchor->pPrev = pNode;
}

/** Takes a node out of its list and leaves it pointing to itself. */
inline void xmlListRemove(PRTLISTNODE pNode) noexcept
{
    pNode->pPrev->pNext = pNode->pNext;
    pNode->pNext->pPrev = pNode->pPrev;
    pNode->pNext = pNode;
    pNode->pPrev = pNode;
}

#endif /* NELK_R3_XML_INTERNAL_H */
