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

/**
 * The protection walk: applies each mapped segment's protection to its
 * range, or (fUnprotect) makes it writable.  Empty ranges are skipped: the
 * runtime's protection call refuses a size of 0.  Shared by the file
 * provider's mappings and the page memory an interpreter maps itself.
 */
int kRdrProtectSegments(void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments, bool fUnprotect)
{
    for (uint32_t i = 0; i < cSegments; i++)
    {
        PCKLDRSEG pSeg = &paSegments[i];
        if (pSeg->RVA == NIL_KLDRADDR)
            continue;
        KPROT enmProt = pSeg->enmProt;
        if (fUnprotect)
        {
            if (enmProt >= KPROT_NOACCESS && enmProt <= KPROT_WRITECOPY)
                enmProt = KPROT_READWRITE;
            else if (enmProt >= KPROT_EXECUTE && enmProt <= KPROT_EXECUTE_WRITECOPY)
                enmProt = KPROT_EXECUTE_READWRITE;
            else
                return -1;
        }
        else if (enmProt == KPROT_EXECUTE_WRITECOPY)
            enmProt = KPROT_EXECUTE_READWRITE;
        else if (enmProt == KPROT_WRITECOPY)
            enmProt = KPROT_READWRITE;
        if (!pSeg->cbMapped)
            continue;
        int rc = kHlpPageProtect((uint8_t *)pvBase + pSeg->RVA, (size_t)pSeg->cbMapped, enmProt);
        if (rc)
            return rc;
    }
    return 0;
}
