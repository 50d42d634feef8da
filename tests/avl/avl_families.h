/*
 * Test-side description of the 22 AVL tree families: one traits struct per
 * family binding its node core, root type, key type and exported functions
 * (nullptr for the operations the family does not export), plus link
 * decoding helpers that read the node cores directly, so the typed tests can
 * check structure and balance for pointer and offset links alike.
 */
#ifndef TESTS_AVL_AVL_FAMILIES_H
#define TESTS_AVL_AVL_FAMILIES_H

#include <nelk/avl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

/** Follows a self-relative offset link. */
template<typename a_Node>
a_Node *tstAvlOff(const int32_t *poff)
{
    return *poff ? (a_Node *)((intptr_t)poff + *poff) : nullptr;
}

template<typename a_Node>
a_Node *tstAvlLeft(a_Node *pNode)
{
    if constexpr (requires { pNode->offLeft; })
        return tstAvlOff<a_Node>(&pNode->offLeft);
    else
        return pNode->pLeft;
}

template<typename a_Node>
a_Node *tstAvlRight(a_Node *pNode)
{
    if constexpr (requires { pNode->offRight; })
        return tstAvlOff<a_Node>(&pNode->offRight);
    else
        return pNode->pRight;
}

template<typename a_Node>
a_Node *tstAvlList(a_Node *pNode)
{
    if constexpr (requires { pNode->offList; })
        return tstAvlOff<a_Node>(&pNode->offList);
    else
        return pNode->pList;
}

/** What a node core has: offset links, a range, an equal-key list. */
template<typename a_Node> constexpr bool g_fTstAvlOffset = requires(a_Node *p) { p->offLeft; };
template<typename a_Node> constexpr bool g_fTstAvlRange  = requires(a_Node *p) { p->KeyLast; };
template<typename a_Node> constexpr bool g_fTstAvlList   = requires(a_Node *p) { p->pList; } || requires(a_Node *p) { p->offList; };

/** The root node of a tree given the root variable. */
template<typename a_Node, typename a_Tree>
a_Node *tstAvlRoot(a_Tree *pTree)
{
    if constexpr (g_fTstAvlOffset<a_Node>)
        return tstAvlOff<a_Node>(pTree);
    else
        return *pTree;
}

/** True when the family exports the operation (its traits member is not nullptr). */
#define TST_AVL_HAS(a_Traits, a_pfnMember) \
    (!std::is_same_v<std::remove_cv_t<decltype(a_Traits::a_pfnMember)>, std::nullptr_t>)

#define TST_AVL_Y(a_Fam, a_Op)  &RTAvl##a_Fam##a_Op
#define TST_AVL_N(a_Fam, a_Op)  nullptr

/**
 * One family: a_GBF GetBestFit, a_RBF RemoveBestFit, a_RNG RangeGet and
 * RangeRemove, a_LNK GetRoot/GetLeft/GetRight, a_RN RemoveNode, a_NE
 * GetNextEqual; each TST_AVL_Y or TST_AVL_N.
 */
#define TST_AVL_FAMILY(a_Fam, a_Stem, a_Key, a_uKeyMax, a_GBF, a_RBF, a_RNG, a_LNK, a_RN, a_NE) \
    struct TstAvl_##a_Fam \
    { \
        typedef AVL##a_Stem##NODECORE Node; \
        typedef AVL##a_Stem##TREE     Tree; \
        typedef a_Key                 Key; \
        typedef decltype(Node::Key)   NodeKey; \
        static constexpr const char  *s_pszName = #a_Fam; \
        static constexpr bool         s_fOffset = g_fTstAvlOffset<Node>; \
        static constexpr bool         s_fRange  = g_fTstAvlRange<Node>; \
        static constexpr bool         s_fList   = g_fTstAvlList<Node>; \
        static constexpr uint64_t     s_uKeyMax = a_uKeyMax; \
        static Key toKey(uint64_t u) { return (Key)u; } \
        static Node *root(Tree *pTree) { return tstAvlRoot<Node>(pTree); } \
        static constexpr auto pfnInsert        = &RTAvl##a_Fam##Insert; \
        static constexpr auto pfnRemove        = &RTAvl##a_Fam##Remove; \
        static constexpr auto pfnGet           = &RTAvl##a_Fam##Get; \
        static constexpr auto pfnDoWithAll     = &RTAvl##a_Fam##DoWithAll; \
        static constexpr auto pfnDestroy       = &RTAvl##a_Fam##Destroy; \
        static constexpr auto pfnGetBestFit    = a_GBF(a_Fam, GetBestFit); \
        static constexpr auto pfnRemoveBestFit = a_RBF(a_Fam, RemoveBestFit); \
        static constexpr auto pfnRangeGet      = a_RNG(a_Fam, RangeGet); \
        static constexpr auto pfnRangeRemove   = a_RNG(a_Fam, RangeRemove); \
        static constexpr auto pfnGetRoot       = a_LNK(a_Fam, GetRoot); \
        static constexpr auto pfnGetLeft       = a_LNK(a_Fam, GetLeft); \
        static constexpr auto pfnGetRight      = a_LNK(a_Fam, GetRight); \
        static constexpr auto pfnRemoveNode    = a_RN(a_Fam, RemoveNode); \
        static constexpr auto pfnGetNextEqual  = a_NE(a_Fam, GetNextEqual); \
    }

#define Y TST_AVL_Y
#define N TST_AVL_N
/*             family       core         key type   key max     GBF RBF RNG LNK RN NE */
TST_AVL_FAMILY(UIntPtr,     UINTPTR,     RTUINTPTR, UINT64_MAX, Y,  N,  N,  Y,  N, N);
TST_AVL_FAMILY(PV,          UINTPTR,     void *,    UINT64_MAX, Y,  Y,  N,  N,  N, N);
TST_AVL_FAMILY(GCPtr,       UINTPTR,     RTGCPTR,   UINT64_MAX, Y,  Y,  N,  N,  N, N);
TST_AVL_FAMILY(U32,         U32,         uint32_t,  UINT32_MAX, Y,  Y,  N,  N,  N, N);
TST_AVL_FAMILY(UL,          U32,         uint32_t,  UINT32_MAX, Y,  Y,  N,  N,  N, N);
TST_AVL_FAMILY(HCPhys,      HCPHYS,      RTHCPHYS,  UINT64_MAX, Y,  Y,  N,  N,  N, N);
TST_AVL_FAMILY(GCPhys,      HCPHYS,      RTGCPHYS,  UINT64_MAX, Y,  Y,  N,  N,  N, N);
TST_AVL_FAMILY(lU32,        LU32,        uint32_t,  UINT32_MAX, Y,  Y,  N,  N,  Y, N);
TST_AVL_FAMILY(oU32,        OU32,        uint32_t,  UINT32_MAX, Y,  Y,  N,  N,  N, N);
TST_AVL_FAMILY(oHCPhys,     OHCPHYS,     RTHCPHYS,  UINT64_MAX, Y,  Y,  N,  N,  N, N);
TST_AVL_FAMILY(oGCPhys,     OHCPHYS,     RTGCPHYS,  UINT64_MAX, Y,  Y,  N,  N,  N, N);
TST_AVL_FAMILY(oGCPtr,      OHCPHYS,     RTGCPTR,   UINT64_MAX, Y,  Y,  N,  N,  N, N);
TST_AVL_FAMILY(oIOPort,     OIOPORT,     RTIOPORT,  UINT16_MAX, Y,  Y,  N,  N,  N, N);
TST_AVL_FAMILY(rUIntPtr,    RUINTPTR,    RTUINTPTR, UINT64_MAX, Y,  N,  Y,  Y,  N, N);
TST_AVL_FAMILY(rPV,         RUINTPTR,    void *,    UINT64_MAX, Y,  Y,  Y,  N,  N, N);
TST_AVL_FAMILY(rGCPtr,      RUINTPTR,    RTGCPTR,   UINT64_MAX, Y,  N,  Y,  Y,  N, N);
TST_AVL_FAMILY(rU64,        RUINTPTR,    uint64_t,  UINT64_MAX, Y,  Y,  Y,  N,  N, N);
TST_AVL_FAMILY(rFileOffset, RFILEOFFSET, RTFOFF,    INT64_MAX,  Y,  N,  Y,  Y,  N, N);
TST_AVL_FAMILY(roGCPtr,     ROGCPTR,     RTGCPTR,   UINT64_MAX, Y,  N,  Y,  Y,  N, N);
TST_AVL_FAMILY(roGCPhys,    ROGCPTR,     RTGCPHYS,  UINT64_MAX, Y,  N,  Y,  Y,  N, N);
TST_AVL_FAMILY(roIOPort,    ROIOPORT,    RTIOPORT,  UINT16_MAX, N,  N,  Y,  N,  N, N);
TST_AVL_FAMILY(rooGCPtr,    ROOGCPTR,    RTGCPTR,   UINT64_MAX, Y,  N,  Y,  Y,  N, Y);
#undef Y
#undef N

typedef ::testing::Types<TstAvl_UIntPtr, TstAvl_PV, TstAvl_GCPtr, TstAvl_U32, TstAvl_UL, TstAvl_HCPhys,
                         TstAvl_GCPhys, TstAvl_lU32, TstAvl_oU32, TstAvl_oHCPhys, TstAvl_oGCPhys, TstAvl_oGCPtr,
                         TstAvl_oIOPort, TstAvl_rUIntPtr, TstAvl_rPV, TstAvl_rGCPtr, TstAvl_rU64, TstAvl_rFileOffset,
                         TstAvl_roGCPtr, TstAvl_roGCPhys, TstAvl_roIOPort, TstAvl_rooGCPtr> TstAvlFamilies;

/** The families with GetBestFit (all but roIOPort). */
typedef ::testing::Types<TstAvl_UIntPtr, TstAvl_PV, TstAvl_GCPtr, TstAvl_U32, TstAvl_UL, TstAvl_HCPhys,
                         TstAvl_GCPhys, TstAvl_lU32, TstAvl_oU32, TstAvl_oHCPhys, TstAvl_oGCPhys, TstAvl_oGCPtr,
                         TstAvl_oIOPort, TstAvl_rUIntPtr, TstAvl_rPV, TstAvl_rGCPtr, TstAvl_rU64, TstAvl_rFileOffset,
                         TstAvl_roGCPtr, TstAvl_roGCPhys, TstAvl_rooGCPtr> TstAvlBestFitFamilies;

/** The range families. */
typedef ::testing::Types<TstAvl_rUIntPtr, TstAvl_rPV, TstAvl_rGCPtr, TstAvl_rU64, TstAvl_rFileOffset,
                         TstAvl_roGCPtr, TstAvl_roGCPhys, TstAvl_roIOPort, TstAvl_rooGCPtr> TstAvlRangeFamilies;

/** The range families whose Insert refuses overlaps (all but rooGCPtr). */
typedef ::testing::Types<TstAvl_rUIntPtr, TstAvl_rPV, TstAvl_rGCPtr, TstAvl_rU64, TstAvl_rFileOffset,
                         TstAvl_roGCPtr, TstAvl_roGCPhys, TstAvl_roIOPort> TstAvlCheckedRangeFamilies;

/** The families with offset links. */
typedef ::testing::Types<TstAvl_oU32, TstAvl_oHCPhys, TstAvl_oGCPhys, TstAvl_oGCPtr, TstAvl_oIOPort,
                         TstAvl_roGCPtr, TstAvl_roGCPhys, TstAvl_roIOPort, TstAvl_rooGCPtr> TstAvlOffsetFamilies;

/** Prints the family name in test names. */
struct TstAvlFamilyNames
{
    template<typename a_Fam>
    static std::string GetName(int) { return a_Fam::s_pszName; }
};

#endif /* TESTS_AVL_AVL_FAMILIES_H */
