/*
 * The exported functions of the 22 AVL tree families.
 *
 * Every function forwards to RTAvlTree<Node> from avl-template.h, one
 * instantiation per node-core type; families that share a node core (U32 and
 * UL, for instance) share the instantiation and differ only in the key type
 * their exported functions take.  The macros below stamp out one group of
 * operations for one family; the family list at the end says which groups
 * each family exports.
 */
#include "avl-template.h"

/* Every family offers these: Insert, Remove, Get, DoWithAll and Destroy. */
#define RTAVL_DEF_BASE(a_Fam, a_Stem, a_Key) \
    RTDECL(bool) RTAvl##a_Fam##Insert(PAVL##a_Stem##TREE pTree, PAVL##a_Stem##NODECORE pNode) RT_NOEXCEPT \
    { \
        return RTAvlTree<AVL##a_Stem##NODECORE>::insert(pTree, pNode); \
    } \
    RTDECL(PAVL##a_Stem##NODECORE) RTAvl##a_Fam##Remove(PAVL##a_Stem##TREE pTree, a_Key Key) RT_NOEXCEPT \
    { \
        typedef RTAvlTree<AVL##a_Stem##NODECORE> Tree; \
        return Tree::remove(pTree, (Tree::Key)Key); \
    } \
    RTDECL(PAVL##a_Stem##NODECORE) RTAvl##a_Fam##Get(PAVL##a_Stem##TREE pTree, a_Key Key) RT_NOEXCEPT \
    { \
        typedef RTAvlTree<AVL##a_Stem##NODECORE> Tree; \
        return Tree::get(pTree, (Tree::Key)Key); \
    } \
    RTDECL(int) RTAvl##a_Fam##DoWithAll(PAVL##a_Stem##TREE pTree, int fFromLeft, \
                                        PFNAVL##a_Stem##CALLBACK pfnCallBack, void *pvUser) RT_NOEXCEPT \
    { \
        return RTAvlTree<AVL##a_Stem##NODECORE>::doWithAll(pTree, fFromLeft, pfnCallBack, pvUser); \
    } \
    RTDECL(int) RTAvl##a_Fam##Destroy(PAVL##a_Stem##TREE pTree, PFNAVL##a_Stem##CALLBACK pfnCallBack, void *pvUser) RT_NOEXCEPT \
    { \
        return RTAvlTree<AVL##a_Stem##NODECORE>::destroy(pTree, pfnCallBack, pvUser); \
    }

// a_Fam only goes into the function name, while a_Stem picks the tree and node types, so GCPhys
// with stem HCPHYS gives RTAvlGCPhysGetBestFit working on a PAVLHCPHYSTREE. The local typedef
// exists to reach Tree::Key. The cast to it turns the family's key type, a void * for PV and rPV,
// into the one the shared node core is ordered by, so both sides of a comparison have the same
// type. fAbove passes through untouched and picks the side searched. The body is a complete
// function, so an invocation takes no semicolon. roIOPort is the one family without this group.
#define RTAVL_DEF_GETBESTFIT(a_Fam, a_Stem, a_Key) \
    RTDECL(PAVL##a_Stem##NODECORE) RTAvl##a_Fam##GetBestFit(PAVL##a_Stem##TREE pTree, a_Key Key, bool fAbove) RT_NOEXCEPT \
    { \
        typedef RTAvlTree<AVL##a_Stem##NODECORE> Tree; \
        return Tree::getBestFit(pTree, (Tree::Key)Key, fAbove); \
    }

// Takes the same key and direction as GetBestFit but goes to removeBestFit, so the caller need not
// look up a node and then remove it by key in a second call. The result is the node pointer, not a
// status code, which hands the caller the structure its node core is embedded in. Families that
// export the link accessors below don't export this group, and roIOPort has neither; keep that in
// mind before assuming that a family offers it.
#define RTAVL_DEF_REMOVEBESTFIT(a_Fam, a_Stem, a_Key) \
    RTDECL(PAVL##a_Stem##NODECORE) RTAvl##a_Fam##RemoveBestFit(PAVL##a_Stem##TREE pTree, a_Key Key, bool fAbove) RT_NOEXCEPT \
    { \
        typedef RTAvlTree<AVL##a_Stem##NODECORE> Tree; \
        return Tree::removeBestFit(pTree, (Tree::Key)Key, fAbove); \
    }

// Key is one value, not a first and last pair: the caller asks about a point, and the template's
// range lookup matches it against the stored ranges. Get and Remove from the base group stay
// available on the same families but go to different template functions, so the two kinds of
// lookup are not interchangeable. Only stems starting with R use this group.
#define RTAVL_DEF_RANGE(a_Fam, a_Stem, a_Key) \
    RTDECL(PAVL##a_Stem##NODECORE) RTAvl##a_Fam##RangeGet(PAVL##a_Stem##TREE pTree, a_Key Key) RT_NOEXCEPT \
    { \
        typedef RTAvlTree<AVL##a_Stem##NODECORE> Tree; \
        return Tree::rangeGet(pTree, (Tree::Key)Key); \
    } \
    RTDECL(PAVL##a_Stem##NODECORE) RTAvl##a_Fam##RangeRemove(PAVL##a_Stem##TREE pTree, a_Key Key) RT_NOEXCEPT \
    { \
        typedef RTAvlTree<AVL##a_Stem##NODECORE> Tree; \
        return Tree::rangeRemove(pTree, (Tree::Key)Key); \
    }

// No key is involved, so there is no a_Key parameter and no cast. A caller walks the tree by hand
// from GetRoot, the only one of the three that needs the tree, and then descends with GetLeft and
// GetRight from the node alone. All three return plain node pointers for offset-link families such
// as roGCPtr too, so the same walking code serves both link forms.
#define RTAVL_DEF_LINKS(a_Fam, a_Stem) \
    RTDECL(PAVL##a_Stem##NODECORE) RTAvl##a_Fam##GetRoot(PAVL##a_Stem##TREE pTree) RT_NOEXCEPT \
    { \
        return RTAvlTree<AVL##a_Stem##NODECORE>::getRoot(pTree); \
    } \
    RTDECL(PAVL##a_Stem##NODECORE) RTAvl##a_Fam##GetLeft(PAVL##a_Stem##NODECORE pNode) RT_NOEXCEPT \
    { \
        return RTAvlTree<AVL##a_Stem##NODECORE>::getLeft(pNode); \
    } \
    RTDECL(PAVL##a_Stem##NODECORE) RTAvl##a_Fam##GetRight(PAVL##a_Stem##NODECORE pNode) RT_NOEXCEPT \
    { \
        return RTAvlTree<AVL##a_Stem##NODECORE>::getRight(pNode); \
    }

/*
 * The families.
 */

/* Single keys, pointer links. */
RTAVL_DEF_BASE(UIntPtr, UINTPTR, RTUINTPTR)
RTAVL_DEF_GETBESTFIT(UIntPtr, UINTPTR, RTUINTPTR)
RTAVL_DEF_LINKS(UIntPtr, UINTPTR)

RTAVL_DEF_BASE(PV, UINTPTR, void *)
RTAVL_DEF_GETBESTFIT(PV, UINTPTR, void *)
RTAVL_DEF_REMOVEBESTFIT(PV, UINTPTR, void *)

RTAVL_DEF_BASE(GCPtr, UINTPTR, RTGCPTR)
RTAVL_DEF_GETBESTFIT(GCPtr, UINTPTR, RTGCPTR)
RTAVL_DEF_REMOVEBESTFIT(GCPtr, UINTPTR, RTGCPTR)

RTAVL_DEF_BASE(U32, U32, uint32_t)
RTAVL_DEF_GETBESTFIT(U32, U32, uint32_t)
RTAVL_DEF_REMOVEBESTFIT(U32, U32, uint32_t)

RTAVL_DEF_BASE(UL, U32, uint32_t)
RTAVL_DEF_GETBESTFIT(UL, U32, uint32_t)
RTAVL_DEF_REMOVEBESTFIT(UL, U32, uint32_t)

RTAVL_DEF_BASE(HCPhys, HCPHYS, RTHCPHYS)
RTAVL_DEF_GETBESTFIT(HCPhys, HCPHYS, RTHCPHYS)
RTAVL_DEF_REMOVEBESTFIT(HCPhys, HCPHYS, RTHCPHYS)

RTAVL_DEF_BASE(GCPhys, HCPHYS, RTGCPHYS)
RTAVL_DEF_GETBESTFIT(GCPhys, HCPHYS, RTGCPHYS)
RTAVL_DEF_REMOVEBESTFIT(GCPhys, HCPHYS, RTGCPHYS)

/* Single keys with equal-key lists, pointer links. */
RTAVL_DEF_BASE(lU32, LU32, uint32_t)
RTAVL_DEF_GETBESTFIT(lU32, LU32, uint32_t)
RTAVL_DEF_REMOVEBESTFIT(lU32, LU32, uint32_t)
RTDECL(PAVLLU32NODECORE) RTAvllU32RemoveNode(PAVLLU32TREE pTree, PAVLLU32NODECORE pNode) RT_NOEXCEPT
{
    // Takes the node itself because a key cannot single one out here: with two nodes of key 7 in
    // the tree, RTAvllU32Remove(pTree, 7) has no way to say which is meant. The tree is still
    // needed, as unlinking a node can change the root. No other family exports this, so it is
    // written out instead of having a macro.
    return RTAvlTree<AVLLU32NODECORE>::removeNode(pTree, pNode);
}

/* Single keys, offset links. */
RTAVL_DEF_BASE(oU32, OU32, uint32_t)
RTAVL_DEF_GETBESTFIT(oU32, OU32, uint32_t)
RTAVL_DEF_REMOVEBESTFIT(oU32, OU32, uint32_t)

RTAVL_DEF_BASE(oHCPhys, OHCPHYS, RTHCPHYS)
RTAVL_DEF_GETBESTFIT(oHCPhys, OHCPHYS, RTHCPHYS)
RTAVL_DEF_REMOVEBESTFIT(oHCPhys, OHCPHYS, RTHCPHYS)

RTAVL_DEF_BASE(oGCPhys, OHCPHYS, RTGCPHYS)
RTAVL_DEF_GETBESTFIT(oGCPhys, OHCPHYS, RTGCPHYS)
RTAVL_DEF_REMOVEBESTFIT(oGCPhys, OHCPHYS, RTGCPHYS)

RTAVL_DEF_BASE(oGCPtr, OHCPHYS, RTGCPTR)
RTAVL_DEF_GETBESTFIT(oGCPtr, OHCPHYS, RTGCPTR)
RTAVL_DEF_REMOVEBESTFIT(oGCPtr, OHCPHYS, RTGCPTR)

RTAVL_DEF_BASE(oIOPort, OIOPORT, RTIOPORT)
RTAVL_DEF_GETBESTFIT(oIOPort, OIOPORT, RTIOPORT)
RTAVL_DEF_REMOVEBESTFIT(oIOPort, OIOPORT, RTIOPORT)

/* Ranges, pointer links. */
RTAVL_DEF_BASE(rUIntPtr, RUINTPTR, RTUINTPTR)
RTAVL_DEF_GETBESTFIT(rUIntPtr, RUINTPTR, RTUINTPTR)
RTAVL_DEF_RANGE(rUIntPtr, RUINTPTR, RTUINTPTR)
RTAVL_DEF_LINKS(rUIntPtr, RUINTPTR)

RTAVL_DEF_BASE(rPV, RUINTPTR, void *)
RTAVL_DEF_GETBESTFIT(rPV, RUINTPTR, void *)
RTAVL_DEF_REMOVEBESTFIT(rPV, RUINTPTR, void *)
RTAVL_DEF_RANGE(rPV, RUINTPTR, void *)

RTAVL_DEF_BASE(rGCPtr, RUINTPTR, RTGCPTR)
RTAVL_DEF_GETBESTFIT(rGCPtr, RUINTPTR, RTGCPTR)
RTAVL_DEF_RANGE(rGCPtr, RUINTPTR, RTGCPTR)
RTAVL_DEF_LINKS(rGCPtr, RUINTPTR)

RTAVL_DEF_BASE(rU64, RUINTPTR, uint64_t)
RTAVL_DEF_GETBESTFIT(rU64, RUINTPTR, uint64_t)
RTAVL_DEF_REMOVEBESTFIT(rU64, RUINTPTR, uint64_t)
RTAVL_DEF_RANGE(rU64, RUINTPTR, uint64_t)

RTAVL_DEF_BASE(rFileOffset, RFILEOFFSET, RTFOFF)
RTAVL_DEF_GETBESTFIT(rFileOffset, RFILEOFFSET, RTFOFF)
RTAVL_DEF_RANGE(rFileOffset, RFILEOFFSET, RTFOFF)
RTAVL_DEF_LINKS(rFileOffset, RFILEOFFSET)

/* Ranges, offset links. */
RTAVL_DEF_BASE(roGCPtr, ROGCPTR, RTGCPTR)
RTAVL_DEF_GETBESTFIT(roGCPtr, ROGCPTR, RTGCPTR)
RTAVL_DEF_RANGE(roGCPtr, ROGCPTR, RTGCPTR)
RTAVL_DEF_LINKS(roGCPtr, ROGCPTR)

RTAVL_DEF_BASE(roGCPhys, ROGCPTR, RTGCPHYS)
RTAVL_DEF_GETBESTFIT(roGCPhys, ROGCPTR, RTGCPHYS)
RTAVL_DEF_RANGE(roGCPhys, ROGCPTR, RTGCPHYS)
RTAVL_DEF_LINKS(roGCPhys, ROGCPTR)

RTAVL_DEF_BASE(roIOPort, ROIOPORT, RTIOPORT)
RTAVL_DEF_RANGE(roIOPort, ROIOPORT, RTIOPORT)

/* Overlapping ranges with equal-key lists, offset links. */
RTAVL_DEF_BASE(rooGCPtr, ROOGCPTR, RTGCPTR)
RTAVL_DEF_GETBESTFIT(rooGCPtr, ROOGCPTR, RTGCPTR)
RTAVL_DEF_RANGE(rooGCPtr, ROOGCPTR, RTGCPTR)
RTAVL_DEF_LINKS(rooGCPtr, ROOGCPTR)
RTDECL(PAVLROOGCPTRNODECORE) RTAvlrooGCPtrGetNextEqual(PAVLROOGCPTRNODECORE pNode) RT_NOEXCEPT
{
    // Steps from a node to the next one on its equal-key list. Get and RangeGet return a single
    // node pointer, so this is how a caller reaches further nodes with the same key. It needs only
    // the node, not the tree. lU32 keeps equal-key lists as well but exports no such step.
    return RTAvlTree<AVLROOGCPTRNODECORE>::getNextEqual(pNode);
}
