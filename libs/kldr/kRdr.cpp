/*
 * The kRdr reader interface: the dispatchers through which the module layer
 * and the interpreters call a reader's table (each first checks the record's
 * magic and table), and the provider list, whose single entry is the file
 * provider of nelk/kRdrFile-nelk.cpp.
 */
#include "kLdr.h"


const KRDROPS * const g_pKrdrProviderHead = &g_kRdrFileOps;


static inline bool kRdrIsValid(PKRDR pRdr)
{
    return pRdr && pRdr->u32Magic == KRDR_MAGIC && pRdr->pOps;
}

int kRdrDestroy(PKRDR pRdr)
{
    if (!kRdrIsValid(pRdr))
        return KERR_INVALID_PARAMETER;
    return pRdr->pOps->pfnDestroy(pRdr);
}

int kRdrRead(PKRDR pRdr, void *pvBuf, size_t cb, KFOFF off)
{
    if (!kRdrIsValid(pRdr))
        return KERR_INVALID_PARAMETER;
    return pRdr->pOps->pfnRead(pRdr, pvBuf, cb, off);
}

int kRdrAllMap(PKRDR pRdr, const void **ppvBits)
{
    if (!kRdrIsValid(pRdr))
        return KERR_INVALID_PARAMETER;
    return pRdr->pOps->pfnAllMap(pRdr, ppvBits);
}

int kRdrAllUnmap(PKRDR pRdr, const void *pvBits)
{
    if (!kRdrIsValid(pRdr))
        return KERR_INVALID_PARAMETER;
    return pRdr->pOps->pfnAllUnmap(pRdr, pvBits);
}

KFOFF kRdrSize(PKRDR pRdr)
{
    if (!kRdrIsValid(pRdr))
        return KERR_INVALID_PARAMETER;
    return pRdr->pOps->pfnSize(pRdr);
}

const char *kRdrName(PKRDR pRdr)
{
    if (!kRdrIsValid(pRdr))
        return NULL;
    return pRdr->pOps->pfnName(pRdr);
}

int kRdrMap(PKRDR pRdr, void **ppvBase, uint32_t cSegments, PCKLDRSEG paSegments, bool fFixed)
{
    if (!kRdrIsValid(pRdr))
        return KERR_INVALID_PARAMETER;
    return pRdr->pOps->pfnMap(pRdr, ppvBase, cSegments, paSegments, fFixed);
}

int kRdrRefresh(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments)
{
    if (!kRdrIsValid(pRdr))
        return KERR_INVALID_PARAMETER;
    return pRdr->pOps->pfnRefresh(pRdr, pvBase, cSegments, paSegments);
}

int kRdrProtect(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments, bool fUnprotect)
{
    if (!kRdrIsValid(pRdr))
        return KERR_INVALID_PARAMETER;
    return pRdr->pOps->pfnProtect(pRdr, pvBase, cSegments, paSegments, fUnprotect);
}

int kRdrUnmap(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments)
{
    if (!kRdrIsValid(pRdr))
        return KERR_INVALID_PARAMETER;
    return pRdr->pOps->pfnUnmap(pRdr, pvBase, cSegments, paSegments);
}
