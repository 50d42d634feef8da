/*
 * The kLdr module layer: opening a module from a reader by sniffing the
 * image's first bytes (following an "MZ" stub to its new header and a fat
 * Mach-O header to the slice of the wanted architecture), handing it to the
 * format interpreter's create slot, and the dispatchers of the generic
 * module operations.  The interpreters live in kLdrMod<Format>.cpp and share
 * the helpers at the end of this file (kLdrInternal.h).
 */
#include "kLdrInternal.h"


/** Signatures as the first bytes read in little-endian order. */
#define KLDR_SIG_MZ             UINT16_C(0x5a4d)
#define KLDR_SIG_NE             UINT16_C(0x454e)
#define KLDR_SIG_LX             UINT16_C(0x584c)
#define KLDR_SIG_LE             UINT16_C(0x454c)
#define KLDR_SIG_PE             UINT32_C(0x00004550)
#define KLDR_SIG_ELF            UINT32_C(0x464c457f)
#define KLDR_SIG_MACHO_32       UINT32_C(0xfeedface)
#define KLDR_SIG_MACHO_32_OE    UINT32_C(0xcefaedfe)
#define KLDR_SIG_MACHO_64       UINT32_C(0xfeedfacf)
#define KLDR_SIG_MACHO_64_OE    UINT32_C(0xcffaedfe)
/** A fat header read in host (little-endian) order: little-endian fields. */
#define KLDR_SIG_FAT            UINT32_C(0xcafebabe)
/** A fat header read in host order with big-endian fields (the usual one). */
#define KLDR_SIG_FAT_OE         UINT32_C(0xbebafeca)

/** Where an "MZ" stub keeps the new-header offset. */
#define KLDR_MZ_OFF_NEW_HDR     0x3c

/** Mach-O CPU types of fat entries. */
#define KLDR_FAT_CPU_X86        UINT32_C(0x00000007)
#define KLDR_FAT_CPU_AMD64      UINT32_C(0x01000007)
/** Size of one fat entry: CPU type, CPU subtype, offset, size, alignment. */
#define KLDR_FAT_ENTRY_SIZE     20


static inline uint32_t kldrBswap32(uint32_t u)
{
    return (u >> 24) | ((u >> 8) & UINT32_C(0xff00)) | ((u << 8) & UINT32_C(0xff0000)) | (u << 24);
}

/** Whether an x86 fat entry's subtype (as stored) is one kLdr knows. */
static bool kldrFatIsKnownX86Subtype(uint32_t uSubtype)
{
    static const uint32_t s_auSubtypes[] = { 3, 4, 5, 8, 9, 10, 12, 22, 24, 26, 28, 40, 54, 86, 103, 119, 132 };
    for (uint32_t uKnown : s_auSubtypes)
        if (uKnown == uSubtype)
            return true;
    return false;
}

/**
 * Picks the slice of a fat header at offset 0 and gives its file offset.
 * fOtherEndian: the fields are big-endian.
 */
static int kldrModPickFatSlice(PKRDR pRdr, bool fOtherEndian, KCPUARCH enmCpuArch, KFOFF *poffSlice)
{
    uint32_t cSlices = 0;
    int rc = kRdrRead(pRdr, &cSlices, sizeof(cSlices), 4);
    if (rc)
        return rc;
    if (fOtherEndian)
        cSlices = kldrBswap32(cSlices);
    if (!cSlices)
        return KLDR_ERR_FAT_INVALID;

    KCPUARCH const enmWanted = enmCpuArch != KCPUARCH_UNKNOWN ? enmCpuArch : KCPUARCH_AMD64;
    KFOFF const    cbFile    = kRdrSize(pRdr);
    uint64_t const offEndOfTable = 8 + (uint64_t)KLDR_FAT_ENTRY_SIZE * cSlices;
    KFOFF          offFirstValid = -1;

    for (uint32_t i = 0; i < cSlices; i++)
    {
        uint32_t au32Entry[5];
        rc = kRdrRead(pRdr, au32Entry, sizeof(au32Entry), 8 + (KFOFF)i * KLDR_FAT_ENTRY_SIZE);
        if (rc)
            return rc;
        if (fOtherEndian)
            for (uint32_t &u : au32Entry)
                u = kldrBswap32(u);
        uint32_t const uCpuType    = au32Entry[0];
        uint32_t const uCpuSubtype = au32Entry[1];
        uint32_t const offSlice    = au32Entry[2];
        uint32_t const uAlign      = au32Entry[4];
        if (   offSlice < offEndOfTable
            || (KFOFF)offSlice >= cbFile
            || uAlign >= 32
            || (offSlice & ((UINT32_C(1) << uAlign) - 1)))
            return KLDR_ERR_FAT_INVALID;

        KCPUARCH enmArch = KCPUARCH_UNKNOWN;
        if (uCpuType == KLDR_FAT_CPU_X86)
        {
            if (!kldrFatIsKnownX86Subtype(uCpuSubtype))
                return KLDR_ERR_FAT_UNSUPPORTED_CPU_SUBTYPE;
            enmArch = KCPUARCH_X86_32;
        }
        else if (uCpuType == KLDR_FAT_CPU_AMD64)
        {
            if ((uCpuSubtype & UINT32_C(0x00ffffff)) != 3)
                return KLDR_ERR_FAT_UNSUPPORTED_CPU_SUBTYPE;
            enmArch = KCPUARCH_AMD64;
        }

        if (enmArch != KCPUARCH_UNKNOWN && enmArch == enmWanted)
        {
            *poffSlice = offSlice;
            return 0;
        }
        if (enmCpuArch == KCPUARCH_UNKNOWN && offFirstValid < 0)
            offFirstValid = offSlice;
    }

    if (offFirstValid >= 0)
    {
        *poffSlice = offFirstValid;
        return 0;
    }
    return KLDR_ERR_CPU_ARCH_MISMATCH;
}

/** Finds the interpreter for the image at offHdr (fat headers and "MZ" stubs followed). */
static int kldrModSniff(PKRDR pRdr, KCPUARCH enmCpuArch, PCKLDRMODOPS *ppOps, KFOFF *poffHdr)
{
    KFOFF offHdr = 0;
    bool  fFatFollowed = false;
    for (;;)
    {
        uint32_t u32 = 0;
        int rc = kRdrRead(pRdr, &u32, sizeof(u32), offHdr);
        if (rc)
            return rc;

        if ((uint16_t)u32 == KLDR_SIG_MZ && kRdrSize(pRdr) > 64)
        {
            int32_t offNewHdr = 0;
            rc = kRdrRead(pRdr, &offNewHdr, sizeof(offNewHdr), KLDR_MZ_OFF_NEW_HDR);
            if (rc)
                return rc;
            if ((KFOFF)offNewHdr < kRdrSize(pRdr))
            {
                offHdr = offNewHdr;
                rc = kRdrRead(pRdr, &u32, sizeof(u32), offHdr);
                if (rc)
                    return rc;
            }
        }

        /* A fat header is followed once: an "MZ" slice takes its new-header offset from byte 60 of
           the file, and an offset of 0 there would lead back to the fat header for ever. */
        if ((u32 == KLDR_SIG_FAT || u32 == KLDR_SIG_FAT_OE) && offHdr == 0 && !fFatFollowed)
        {
            rc = kldrModPickFatSlice(pRdr, u32 == KLDR_SIG_FAT_OE, enmCpuArch, &offHdr);
            if (rc)
                return rc;
            fFatFollowed = true;
            continue;
        }

        *poffHdr = offHdr;
        switch ((uint16_t)u32)
        {
            case KLDR_SIG_MZ:   return KLDR_ERR_MZ_NOT_SUPPORTED;
            case KLDR_SIG_NE:   return KLDR_ERR_NE_NOT_SUPPORTED;
            case KLDR_SIG_LX:
                *ppOps = &g_kLdrModLXOps;
                return 0;
            case KLDR_SIG_LE:   return KLDR_ERR_LE_NOT_SUPPORTED;
            default:            break;
        }
        if (u32 == KLDR_SIG_PE)
        {
            *ppOps = &g_kLdrModPEOps;
            return 0;
        }
        if (   u32 == KLDR_SIG_MACHO_32 || u32 == KLDR_SIG_MACHO_32_OE
            || u32 == KLDR_SIG_MACHO_64 || u32 == KLDR_SIG_MACHO_64_OE)
        {
            *ppOps = &g_kLdrModMachOOps;
            return 0;
        }
        if (u32 == KLDR_SIG_ELF)
            return KLDR_ERR_ELF_NOT_SUPPORTED;
        return KLDR_ERR_UNKNOWN_FORMAT;
    }
}

int kLdrModOpenFromRdr(PKRDR pRdr, uint32_t fFlags, KCPUARCH enmCpuArch, PPKLDRMOD ppMod)
{
    if (fFlags & ~KLDRMOD_OPEN_FLAGS_VALID_MASK)
        return KERR_INVALID_PARAMETER;

    PCKLDRMODOPS pOps = NULL;
    KFOFF offHdr = 0;
    int rc = kldrModSniff(pRdr, enmCpuArch, &pOps, &offHdr);
    if (!rc)
        rc = pOps->pfnCreate(pOps, pRdr, fFlags, enmCpuArch, offHdr, ppMod);
    if (rc)
        *ppMod = NULL;
    return rc;
}


/*
 * Dispatchers.
 */

static inline bool kldrModIsValid(PKLDRMOD pMod)
{
    return pMod && pMod->u32Magic == KLDRMOD_MAGIC && pMod->pOps;
}

int kLdrModClose(PKLDRMOD pMod)
{
    if (!kldrModIsValid(pMod))
        return KERR_INVALID_PARAMETER;
    return pMod->pOps->pfnDestroy(pMod);
}

int kLdrModQuerySymbol(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, uint32_t iSymbol,
                       const char *pchSymbol, size_t cchSymbol, const char *pszVersion,
                       PFNKLDRMODGETIMPORT pfnGetForwarder, void *pvUser, PKLDRADDR puValue, uint32_t *pfKind)
{
    if (!kldrModIsValid(pMod))
        return KERR_INVALID_PARAMETER;
    if (!puValue && !pfKind)
        return KERR_INVALID_PARAMETER;
    if (pfKind && (*pfKind & ~KLDRSYMKIND_REQ_SEGMENTED))
        return KERR_INVALID_PARAMETER;
    if (puValue)
        *puValue = 0;
    return pMod->pOps->pfnQuerySymbol(pMod, pvBits, BaseAddress, iSymbol, pchSymbol, cchSymbol, pszVersion,
                                      pfnGetForwarder, pvUser, puValue, pfKind);
}

int kLdrModEnumSymbols(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, uint32_t fFlags,
                       PFNKLDRMODENUMSYMS pfnCallback, void *pvUser)
{
    if (!kldrModIsValid(pMod))
        return KERR_INVALID_PARAMETER;
    if (fFlags & ~KLDRMOD_ENUM_SYMS_FLAGS_ALL)
        return KERR_INVALID_PARAMETER;
    return pMod->pOps->pfnEnumSymbols(pMod, pvBits, BaseAddress, fFlags, pfnCallback, pvUser);
}

int kLdrModGetImport(PKLDRMOD pMod, const void *pvBits, uint32_t iImport, char *pszName, size_t cchName)
{
    if (!kldrModIsValid(pMod))
        return KERR_INVALID_PARAMETER;
    return pMod->pOps->pfnGetImport(pMod, pvBits, iImport, pszName, cchName);
}

int kLdrModQueryImageUuid(PKLDRMOD pMod, const void *pvBits, void *pvUuid, size_t cbUuid)
{
    if (!kldrModIsValid(pMod))
        return KERR_INVALID_PARAMETER;
    if (cbUuid < 16)
        return KERR_UUID_BUFFER_TOO_SMALL;
    if (!pMod->pOps->pfnQueryImageUuid)
        return KLDR_ERR_NO_IMAGE_UUID;
    return pMod->pOps->pfnQueryImageUuid(pMod, pvBits, pvUuid, cbUuid);
}

int kLdrModEnumDbgInfo(PKLDRMOD pMod, const void *pvBits, PFNKLDRENUMDBG pfnCallback, void *pvUser)
{
    if (!kldrModIsValid(pMod))
        return KERR_INVALID_PARAMETER;
    return pMod->pOps->pfnEnumDbgInfo(pMod, pvBits, pfnCallback, pvUser);
}

KLDRADDR kLdrModSize(PKLDRMOD pMod)
{
    if (!kldrModIsValid(pMod))
        return 0;
    return pMod->pOps->pfnSize(pMod);
}

int kLdrModGetBits(PKLDRMOD pMod, void *pvBits, KLDRADDR BaseAddress, PFNKLDRMODGETIMPORT pfnGetImport,
                   void *pvUser)
{
    if (!kldrModIsValid(pMod))
        return KERR_INVALID_PARAMETER;
    return pMod->pOps->pfnGetBits(pMod, pvBits, BaseAddress, pfnGetImport, pvUser);
}

int kLdrModRelocateBits(PKLDRMOD pMod, void *pvBits, KLDRADDR NewBaseAddress, KLDRADDR OldBaseAddress,
                        PFNKLDRMODGETIMPORT pfnGetImport, void *pvUser)
{
    if (!kldrModIsValid(pMod))
        return KERR_INVALID_PARAMETER;
    return pMod->pOps->pfnRelocateBits(pMod, pvBits, NewBaseAddress, OldBaseAddress, pfnGetImport, pvUser);
}

int kLdrModMostlyDone(PKLDRMOD pMod)
{
    if (!kldrModIsValid(pMod))
        return KERR_INVALID_PARAMETER;
    /* No interpreter needs to give anything back here. */
    if (!pMod->pOps->pfnMostlyDone)
        return 0;
    return pMod->pOps->pfnMostlyDone(pMod);
}

void kCpuGetArchAndCpu(KCPUARCH *penmArch, KCPU *penmCpu)
{
    *penmArch = KCPUARCH_AMD64;
    *penmCpu  = KCPU_AMD64_BLEND;
}


/*
 * Helpers of the interpreters.
 */

int kLdrModFinishCreate(PCKLDRMODOPS pOps, KCPUARCH enmCpuArch, PKLDRMOD pMod, PPKLDRMOD ppMod)
{
    if (enmCpuArch != KCPUARCH_UNKNOWN && pMod->enmArch != enmCpuArch)
        return KLDR_ERR_CPU_ARCH_MISMATCH;
    pMod->pOps     = pOps;
    pMod->u32Magic = KLDRMOD_MAGIC;
    *ppMod = pMod;
    return 0;
}

void kLdrModInitNames(PKLDRMOD pMod, char *pszCopy, const char *pszFilename, size_t cchFilename)
{
    kHlpMemCopy(pszCopy, pszFilename, cchFilename);
    pszCopy[cchFilename] = '\0';
    pMod->pszFilename = pszCopy;
    pMod->cchFilename = (uint32_t)cchFilename;
    pMod->pszName     = kHlpGetFilename(pszCopy);
    pMod->cchName     = (uint32_t)(cchFilename - (size_t)(pMod->pszName - pszCopy));
}

int kLdrModReloadMapping(PKLDRMOD pMod, void *pvMapping)
{
    if (!pvMapping)
        return KLDR_ERR_NOT_MAPPED;
    return kRdrRefresh(pMod->pRdr, pvMapping, pMod->cSegments, pMod->aSegments);
}
