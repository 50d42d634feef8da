/*
 * Making a PE image usable at another address and asking it about its
 * exports: laying out into caller memory with the import address tables
 * filled through the caller's resolver (32-bit and 64-bit thunks), applying
 * the base relocations for a new address, export lookup by name (binary
 * search of the sorted name table) and by ordinal, forwarders and their
 * parsed form, and the enumeration of exports from laid-out bits or, when
 * no laid-out copy can be made, straight from the file.
 *
 * Every table entry taken from the image is checked against the image size
 * before it is followed: an entry that leads outside the image fails the
 * operation with VERR_BAD_EXE_FORMAT.
 */
#include "ldrPE.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>
#include <nelk/string.h>

#include <string.h>


/** The export directory. */
typedef struct IMAGE_EXPORT_DIRECTORY
{
    uint32_t    Characteristics;
    uint32_t    TimeDateStamp;
    uint16_t    MajorVersion;
    uint16_t    MinorVersion;
    uint32_t    Name;
    uint32_t    Base;
    uint32_t    NumberOfFunctions;
    uint32_t    NumberOfNames;
    uint32_t    AddressOfFunctions;
    uint32_t    AddressOfNames;
    uint32_t    AddressOfNameOrdinals;
} IMAGE_EXPORT_DIRECTORY;
static_assert(sizeof(IMAGE_EXPORT_DIRECTORY) == 40, "export directory");

/** One import descriptor. */
typedef struct IMAGE_IMPORT_DESCRIPTOR
{
    uint32_t    OriginalFirstThunk;
    uint32_t    TimeDateStamp;
    uint32_t    ForwarderChain;
    uint32_t    Name;
    uint32_t    FirstThunk;
} IMAGE_IMPORT_DESCRIPTOR;
static_assert(sizeof(IMAGE_IMPORT_DESCRIPTOR) == 20, "import descriptor");

/** The fixed part of a forwarder record (the module name follows). */
#define RTLDRPE_FWD_FIXED_SIZE  RT_UOFFSETOF(RTLDRFORWARDERINFO, szModule)
static_assert(RT_UOFFSETOF(RTLDRFORWARDERINFO, szModule) == 16, "forwarder record");


/** Whether cb bytes at off lie inside the image. */
DECLINLINE(bool) rtldrPeIsInImage(PRTLDRMODPE pModPe, uint64_t off, uint64_t cb)
{
    return off <= pModPe->cbImage && cb <= pModPe->cbImage - off;
}

/** Whether the text at off in the bits ends with a NUL inside the image. */
static bool rtldrPeIsTextInImage(PRTLDRMODPE pModPe, const uint8_t *pbBits, uint64_t off) RT_NOEXCEPT
{
    return off < pModPe->cbImage && memchr(pbBits + off, 0, pModPe->cbImage - (size_t)off) != NULL;
}

template<typename T> DECLINLINE(T) rtldrPeGet(const uint8_t *pb)
{
    T u;
    memcpy(&u, pb, sizeof(u));
    return u;
}

template<typename T> DECLINLINE(void) rtldrPePut(uint8_t *pb, T u)
{
    memcpy(pb, &u, sizeof(u));
}


/*
 * Imports.
 */

/** Resolves the imports for thunks of the type T (uint32_t for PE32, uint64_t for PE32+). */
template<typename T>
static int rtldrPeResolveImportsWorker(PRTLDRMODPE pModPe, const void *pvBitsR, void *pvBitsW,
                                       PFNRTLDRIMPORT pfnGetImport, void *pvUser) RT_NOEXCEPT
{
    if (!pModPe->ImportDir.VirtualAddress || !pModPe->ImportDir.Size)
        return VINF_SUCCESS;
    const uint8_t * const pbR = (const uint8_t *)pvBitsR;
    uint8_t * const       pbW = (uint8_t *)pvBitsW;
    uint32_t const  cbImage   = pModPe->cbImage;
    T const         fOrdinal  = (T)1 << (sizeof(T) * 8 - 1);
    /* Each descriptor has address-table entries of its own in a sound image, so the entries of all of them
       fit the image together; more means that descriptors share entries, which would be resolved and
       written again for each. */
    uint64_t const  cMaxThunks = cbImage / sizeof(T);
    uint64_t        cThunks    = 0;

    for (uint64_t offDesc = pModPe->ImportDir.VirtualAddress; ; offDesc += sizeof(IMAGE_IMPORT_DESCRIPTOR))
    {
        if (!rtldrPeIsInImage(pModPe, offDesc, sizeof(IMAGE_IMPORT_DESCRIPTOR)))
            return VERR_BAD_EXE_FORMAT;
        IMAGE_IMPORT_DESCRIPTOR Desc;
        memcpy(&Desc, pbR + offDesc, sizeof(Desc));
        if (!Desc.Name || !Desc.FirstThunk)
            return VINF_SUCCESS;
        if (   Desc.Name >= cbImage
            || Desc.FirstThunk >= cbImage
            || Desc.OriginalFirstThunk >= cbImage
            || !rtldrPeIsTextInImage(pModPe, pbR, Desc.Name))
            return VERR_BAD_EXE_FORMAT;
        const char * const pszModule = (const char *)pbR + Desc.Name;

        uint64_t const offSrc = Desc.OriginalFirstThunk ? Desc.OriginalFirstThunk : Desc.FirstThunk;
        for (uint64_t iThunk = 0; ; iThunk++)
        {
            uint64_t const offThunk = offSrc + iThunk * sizeof(T);
            uint64_t const offSlot  = (uint64_t)Desc.FirstThunk + iThunk * sizeof(T);
            if (!rtldrPeIsInImage(pModPe, offThunk, sizeof(T)))
                return VERR_BAD_EXE_FORMAT;
            T const uThunk = rtldrPeGet<T>(pbR + offThunk);
            if (!uThunk)
                break;
            if (!rtldrPeIsInImage(pModPe, offSlot, sizeof(T)) || ++cThunks > cMaxThunks)
                return VERR_BAD_EXE_FORMAT;

            RTLDRADDR Value = 0;
            int rc;
            if (uThunk & fOrdinal)
                rc = pfnGetImport(&pModPe->Core, pszModule, NULL, (unsigned)(uThunk & 0xffff), &Value, pvUser);
            else if (uThunk < cbImage && rtldrPeIsTextInImage(pModPe, pbR, (uint64_t)uThunk + 2))
                rc = pfnGetImport(&pModPe->Core, pszModule, (const char *)pbR + uThunk + 2, ~0U, &Value, pvUser);
            else
                rc = VERR_BAD_EXE_FORMAT;

            if constexpr (sizeof(T) == sizeof(uint64_t))
                rtldrPePut<T>(pbW + offSlot, (T)Value);
            else
            {
                rtldrPePut<T>(pbW + offSlot, (T)(uint32_t)Value);
                if (Value > UINT32_MAX)
                    rc = VERR_ADDRESS_CONFLICT;
            }
            if (rc != VINF_SUCCESS)
                return rc;
        }
    }
}


DECLHIDDEN(int) rtldrPeResolveImports32(PRTLDRMODPE pModPe, const void *pvBitsR, void *pvBitsW,
                                        PFNRTLDRIMPORT pfnGetImport, void *pvUser)
{
    return rtldrPeResolveImportsWorker<uint32_t>(pModPe, pvBitsR, pvBitsW, pfnGetImport, pvUser);
}


DECLHIDDEN(int) rtldrPeResolveImports64(PRTLDRMODPE pModPe, const void *pvBitsR, void *pvBitsW,
                                        PFNRTLDRIMPORT pfnGetImport, void *pvUser)
{
    return rtldrPeResolveImportsWorker<uint64_t>(pModPe, pvBitsR, pvBitsW, pfnGetImport, pvUser);
}


/** The import resolver of the image's table. */
static int rtldrPeCallResolveImports(PRTLDRMODPE pModPe, const void *pvBitsR, void *pvBitsW,
                                     PFNRTLDRIMPORT pfnGetImport, void *pvUser) RT_NOEXCEPT
{
    PCRTLDROPSPE pOps = (PCRTLDROPSPE)pModPe->Core.pOps;
    return pOps->pfnResolveImports(pModPe, pvBitsR, pvBitsW, pfnGetImport, pvUser);
}


/*
 * Base relocations.
 */

DECLHIDDEN(int) rtldrPeApplyBaseRelocs(PRTLDRMODPE pModPe, const void *pvBitsR, void *pvBitsW, RTLDRADDR NewBase,
                                       RTLDRADDR OldBase) RT_NOEXCEPT
{
    if (!pModPe->RelocDir.VirtualAddress || !pModPe->RelocDir.Size)
        return VINF_SUCCESS;
    uint64_t const offDir = pModPe->RelocDir.VirtualAddress;
    if (!rtldrPeIsInImage(pModPe, offDir, pModPe->RelocDir.Size))
        return VERR_BAD_EXE_FORMAT;
    const uint8_t * const pbDir = (const uint8_t *)pvBitsR + offDir;
    uint8_t * const       pbW   = (uint8_t *)pvBitsW;
    uint32_t const        cbDir = pModPe->RelocDir.Size;
    uint64_t const        uDelta = NewBase - OldBase;

    uint64_t offBlock = 0;
    while (offBlock < cbDir && cbDir - offBlock > 8)
    {
        uint32_t const uPageRva    = rtldrPeGet<uint32_t>(pbDir + offBlock);
        uint32_t const cbBlock     = rtldrPeGet<uint32_t>(pbDir + offBlock + 4);
        if (cbBlock < 8)
            return VINF_SUCCESS;
        uint64_t const cMaxEntries = (cbDir - offBlock - 8) / 2;
        uint64_t const cEntries    = RT_MIN((uint64_t)(cbBlock - 8) / 2, cMaxEntries);
        const uint8_t * const pbEntries = pbDir + offBlock + 8;

        for (uint64_t i = 0; i < cEntries; i++)
        {
            uint16_t const uEntry  = rtldrPeGet<uint16_t>(pbEntries + i * 2);
            unsigned const uType   = uEntry >> 12;
            uint64_t const offFix  = (uint64_t)uPageRva + (uEntry & 0xfff);
            unsigned cbFix;
            switch (uType)
            {
                case 1: case 2: case 4: case 11: cbFix = 2; break;
                case 3:                          cbFix = 4; break;
                case 10:                         cbFix = 8; break;
                default:                         continue;
            }
            if (!rtldrPeIsInImage(pModPe, offFix, cbFix))
                return VERR_BAD_EXE_FORMAT;
            uint8_t * const pbFix = pbW + offFix;
            switch (uType)
            {
                case 1: /* HIGH */
                    rtldrPePut<uint16_t>(pbFix, (uint16_t)(rtldrPeGet<uint16_t>(pbFix) + (uint16_t)(uDelta >> 16)));
                    break;
                case 2: /* LOW */
                    rtldrPePut<uint16_t>(pbFix, (uint16_t)(rtldrPeGet<uint16_t>(pbFix) + (uint16_t)uDelta));
                    break;
                case 3: /* HIGHLOW */
                    rtldrPePut<uint32_t>(pbFix, rtldrPeGet<uint32_t>(pbFix) + (uint32_t)uDelta);
                    break;
                case 4: /* HIGHADJ: the low half comes in the next entry */
                {
                    if (i + 1 >= cEntries)
                        return VERR_BAD_EXE_FORMAT;
                    uint16_t const uLow = rtldrPeGet<uint16_t>(pbEntries + ++i * 2);
                    uint32_t const uValue = ((uint32_t)rtldrPeGet<uint16_t>(pbFix) << 16) + uLow
                                          + (uint32_t)uDelta + UINT32_C(0x8000);
                    rtldrPePut<uint16_t>(pbFix, (uint16_t)(uValue >> 16));
                    break;
                }
                case 10: /* DIR64 */
                    rtldrPePut<uint64_t>(pbFix, rtldrPeGet<uint64_t>(pbFix) + uDelta);
                    break;
                case 11: /* the low 32 bits come in the next two entries */
                {
                    if (i + 2 >= cEntries)
                        return VERR_BAD_EXE_FORMAT;
                    uint32_t const uLow = rtldrPeGet<uint32_t>(pbEntries + (i + 1) * 2);
                    i += 2;
                    uint64_t const uValue = ((uint64_t)rtldrPeGet<uint16_t>(pbFix) << 32) + uLow
                                          + ((uDelta + 0x8000) << 16);
                    rtldrPePut<uint16_t>(pbFix, (uint16_t)(uValue >> 32));
                    break;
                }
            }
        }
        offBlock += cbBlock;
    }
    return VINF_SUCCESS;
}


/*
 * Laying out and relocating.
 */

DECLHIDDEN(int) rtldrPeGetBits(PRTLDRMODINTERNAL pMod, void *pvBits, RTLDRADDR BaseAddress,
                               PFNRTLDRIMPORT pfnGetImport, void *pvUser)
{
    PRTLDRMODPE const pModPe = (PRTLDRMODPE)pMod;
    /* A resolver's informational status ends the work too and is returned as it is. */
    int rc = rtldrPeLoadBits(pModPe, pvBits);
    if (rc == VINF_SUCCESS && pfnGetImport)
        rc = rtldrPeCallResolveImports(pModPe, pvBits, pvBits, pfnGetImport, pvUser);
    if (rc == VINF_SUCCESS)
        rc = rtldrPeApplyBaseRelocs(pModPe, pvBits, pvBits, BaseAddress, pModPe->uImageBase);
    return rc;
}


DECLHIDDEN(int) rtldrPeRelocate(PRTLDRMODINTERNAL pMod, void *pvBits, RTLDRADDR NewBaseAddress,
                                RTLDRADDR OldBaseAddress, PFNRTLDRIMPORT pfnGetImport, void *pvUser)
{
    PRTLDRMODPE const pModPe = (PRTLDRMODPE)pMod;
    int rc = rtldrPeCacheBits(pModPe);
    if (rc == VINF_SUCCESS)
        rc = rtldrPeCallResolveImports(pModPe, pModPe->pvBits, pvBits, pfnGetImport, pvUser);
    if (rc == VINF_SUCCESS)
        rc = rtldrPeApplyBaseRelocs(pModPe, pModPe->pvBits, pvBits, NewBaseAddress, OldBaseAddress);
    return rc;
}


/*
 * Exports.
 */

/** The export directory out of laid-out bits. */
static int rtldrPeGetExportDir(PRTLDRMODPE pModPe, const uint8_t *pbBits, IMAGE_EXPORT_DIRECTORY *pDir) RT_NOEXCEPT
{
    if (!rtldrPeIsInImage(pModPe, pModPe->ExportDir.VirtualAddress, sizeof(*pDir)))
        return VERR_BAD_EXE_FORMAT;
    memcpy(pDir, pbBits + pModPe->ExportDir.VirtualAddress, sizeof(*pDir));
    return VINF_SUCCESS;
}


DECLHIDDEN(int) rtldrPeFindExport(PRTLDRMODPE pModPe, uint32_t iOrdinal, const char *pszSymbol, const void **ppvBits,
                                  uint32_t *puRvaExport, uint32_t *piExport) RT_NOEXCEPT
{
    if (!pModPe->ExportDir.VirtualAddress || !pModPe->ExportDir.Size)
        return VERR_SYMBOL_NOT_FOUND;
    if (!*ppvBits)
    {
        int rc = rtldrPeCacheBits(pModPe);
        if (RT_FAILURE(rc))
            return rc;
        *ppvBits = pModPe->pvBits;
    }
    const uint8_t * const pbBits = (const uint8_t *)*ppvBits;
    IMAGE_EXPORT_DIRECTORY Dir;
    int rc = rtldrPeGetExportDir(pModPe, pbBits, &Dir);
    if (RT_FAILURE(rc))
        return rc;

    uint64_t iExport;
    if (iOrdinal == UINT32_MAX)
    {
        /* Binary search of the name table, which is sorted by byte value. */
        if (   !rtldrPeIsInImage(pModPe, Dir.AddressOfNames, (uint64_t)Dir.NumberOfNames * 4)
            || !rtldrPeIsInImage(pModPe, Dir.AddressOfNameOrdinals, (uint64_t)Dir.NumberOfNames * 2))
            return VERR_BAD_EXE_FORMAT;
        const uint8_t * const pbWanted = (const uint8_t *)pszSymbol;
        int64_t iLow  = 1;
        int64_t iHigh = Dir.NumberOfNames;
        for (;;)
        {
            if (iLow > iHigh)
                return VERR_SYMBOL_NOT_FOUND;
            int64_t const iMiddle = iLow + (iHigh - iLow) / 2;
            uint32_t const uNameRva = rtldrPeGet<uint32_t>(pbBits + Dir.AddressOfNames + (iMiddle - 1) * 4);
            if (!rtldrPeIsTextInImage(pModPe, pbBits, uNameRva))
                return VERR_BAD_EXE_FORMAT;
            const uint8_t *pbName = pbBits + uNameRva;
            size_t off = 0;
            while (pbWanted[off] && pbWanted[off] == pbName[off])
                off++;
            int const iDiff = (int)pbName[off] - (int)pbWanted[off];
            if (iDiff == 0)
            {
                iExport = rtldrPeGet<uint16_t>(pbBits + Dir.AddressOfNameOrdinals + (iMiddle - 1) * 2);
                break;
            }
            if (iDiff < 0)
                iLow = iMiddle + 1;
            else
                iHigh = iMiddle - 1;
        }
    }
    else
    {
        uint64_t const cExports = RT_MAX(Dir.NumberOfFunctions, Dir.NumberOfNames);
        if (iOrdinal < Dir.Base || iOrdinal >= (uint64_t)Dir.Base + cExports)
            return VERR_SYMBOL_NOT_FOUND;
        iExport = iOrdinal - Dir.Base;
    }

    if (!rtldrPeIsInImage(pModPe, (uint64_t)Dir.AddressOfFunctions + iExport * 4, 4))
        return VERR_BAD_EXE_FORMAT;
    *puRvaExport = rtldrPeGet<uint32_t>(pbBits + Dir.AddressOfFunctions + iExport * 4);
    if (piExport)
        *piExport = (uint32_t)iExport;
    return VINF_SUCCESS;
}


/** Whether an export RVA lies inside the export directory (a forwarder). */
DECLINLINE(bool) rtldrPeIsForwarder(PRTLDRMODPE pModPe, uint32_t uRva)
{
    return uRva >= pModPe->ExportDir.VirtualAddress
        && uRva - pModPe->ExportDir.VirtualAddress < pModPe->ExportDir.Size;
}


/** Bytes of the export directory from a forwarder's RVA to its end (the directory lies inside the image). */
DECLINLINE(size_t) rtldrPeForwarderRoom(PRTLDRMODPE pModPe, uint32_t uRva)
{
    return pModPe->ExportDir.VirtualAddress + pModPe->ExportDir.Size - uRva;
}


DECLHIDDEN(int) rtldrPeGetSymbolEx(PRTLDRMODINTERNAL pMod, const void *pvBits, RTLDRADDR BaseAddress,
                                   uint32_t iOrdinal, const char *pszSymbol, PRTLDRADDR pValue)
{
    PRTLDRMODPE const pModPe = (PRTLDRMODPE)pMod;
    uint32_t uRva = 0;
    int rc = rtldrPeFindExport(pModPe, iOrdinal, pszSymbol, &pvBits, &uRva, NULL);
    if (RT_FAILURE(rc))
        return rc;
    if (rtldrPeIsForwarder(pModPe, uRva))
    {
        /* The size of the record RTLdrQueryForwarderInfo needs for it. */
        size_t const cch = RTStrNLen((const char *)pvBits + uRva, rtldrPeForwarderRoom(pModPe, uRva));
        *pValue = cch + sizeof(RTLDRFORWARDERINFO);
        return VERR_LDR_FORWARDER;
    }
    *pValue = BaseAddress + uRva;
    return VINF_SUCCESS;
}


DECLHIDDEN(int) rtldrPeQueryForwarderInfo(PRTLDRMODINTERNAL pMod, const void *pvBits, uint32_t iOrdinal,
                                          const char *pszSymbol, PRTLDRFORWARDERINFO pInfo, size_t cbInfo)
{
    PRTLDRMODPE const pModPe = (PRTLDRMODPE)pMod;
    if (cbInfo < sizeof(RTLDRFORWARDERINFO))
        return VERR_INVALID_PARAMETER;

    uint32_t uRva = 0;
    uint32_t iExport = 0;
    int rc = rtldrPeFindExport(pModPe, iOrdinal, pszSymbol, &pvBits, &uRva, &iExport);
    if (RT_FAILURE(rc))
        return rc;
    if (!rtldrPeIsForwarder(pModPe, uRva))
        return VERR_LDR_NOT_FORWARDER;
    const char * const pszFwd = (const char *)pvBits + uRva;
    size_t const cbRoom = rtldrPeForwarderRoom(pModPe, uRva);
    if (!memchr(pszFwd, 0, cbRoom))
        return VERR_LDR_BAD_FORWARDER;

    /* "module.symbol" or "module.#ordinal". */
    size_t cchModule = 0;
    for (;; cchModule++)
    {
        unsigned char const ch = (unsigned char)pszFwd[cchModule];
        if (ch == '.')
            break;
        if (ch == '\0' || ch >= 0x80)
            return VERR_LDR_BAD_FORWARDER;
    }
    uint32_t uImportOrdinal = UINT32_MAX;
    size_t cbText;
    if (pszFwd[cchModule + 1] == '#')
    {
        rc = RTStrToUInt32Full(&pszFwd[cchModule + 2], 10, &uImportOrdinal);
        if (rc != VINF_SUCCESS || uImportOrdinal > 0xffff)
            return VERR_LDR_BAD_FORWARDER;
        cbText = cchModule + 1;
    }
    else
    {
        size_t cchSymbol = 0;
        for (;; cchSymbol++)
        {
            unsigned char const ch = (unsigned char)pszFwd[cchModule + 1 + cchSymbol];
            if (ch == '\0')
                break;
            if (ch >= 0x80)
                return VERR_LDR_BAD_FORWARDER;
        }
        if (!cchSymbol)
            return VERR_LDR_BAD_FORWARDER;
        cbText = cchModule + 1 + cchSymbol + 1;
    }
    if (cbInfo < RTLDRPE_FWD_FIXED_SIZE + cbText)
        return VERR_BUFFER_OVERFLOW;

    /* The texts go behind the fixed part (addressed through a byte pointer: the module field is declared short). */
    char * const pszDst = (char *)pInfo + RTLDRPE_FWD_FIXED_SIZE;
    pInfo->iExport        = iExport;
    pInfo->uImportOrdinal = uImportOrdinal;
    if (uImportOrdinal == UINT32_MAX)
    {
        memcpy(pszDst, pszFwd, cbText);
        pszDst[cchModule] = '\0';
        pInfo->pszImportSymbol = &pszDst[cchModule + 1];
    }
    else
    {
        memcpy(pszDst, pszFwd, cchModule);
        pszDst[cchModule] = '\0';
        pInfo->pszImportSymbol = NULL;
    }
    return VINF_SUCCESS;
}


/*
 * Export enumeration.
 */

/** The export tables as the enumeration walks them (pointers into bits or parts read from the file). */
typedef struct RTLDRPEEXPTABLES
{
    IMAGE_EXPORT_DIRECTORY  Dir;
    /** max(NumberOfFunctions, NumberOfNames). */
    uint32_t                cExports;
    const uint8_t          *pbFunctions;
    const uint8_t          *pbNames;
    const uint8_t          *pbOrdinals;
} RTLDRPEEXPTABLES;


/**
 * The name-table positions grouped by the export index they name: those of
 * index i are paiPos[paiStart[i]] to paiPos[paiStart[i + 1] - 1], ascending,
 * for the indexes below cGroups (the largest in the ordinal table plus one;
 * no other index has a name).  With it each export's name is found in a few
 * steps; walking the name table for each export would cost exports x names
 * steps on a table whose entries name other exports (minutes for a file of a
 * few megabytes).
 */
typedef struct RTLDRPEEXPNAMEIDX
{
    uint32_t    cGroups;
    uint32_t   *paiStart;       /**< cGroups + 1 entries */
    uint32_t   *paiPos;         /**< NumberOfNames entries */
} RTLDRPEEXPNAMEIDX;

/** Builds the index; false when there are no names or no memory for it (the names are then searched in the table). */
static bool rtldrPeExpNameIdxInit(RTLDRPEEXPNAMEIDX *pIdx, RTLDRPEEXPTABLES const *pTabs) RT_NOEXCEPT
{
    uint32_t const cNames = pTabs->Dir.NumberOfNames;
    pIdx->cGroups  = 0;
    pIdx->paiStart = pIdx->paiPos = NULL;
    if (!cNames)
        return false;
    uint32_t cGroups = 0;
    for (uint32_t i = 0; i < cNames; i++)
        cGroups = RT_MAX(cGroups, (uint32_t)rtldrPeGet<uint16_t>(pTabs->pbOrdinals + (size_t)i * 2) + 1);
    uint32_t *paiStart = (uint32_t *)RTMemTmpAllocZ(sizeof(uint32_t) * (cGroups + 1));
    uint32_t *paiPos   = (uint32_t *)RTMemTmpAlloc(sizeof(uint32_t) * cNames);
    if (!paiStart || !paiPos)
    {
        RTMemTmpFree(paiStart);
        RTMemTmpFree(paiPos);
        return false;
    }
    /* Count per index, make the counts group starts, place the positions (advancing each start to the
       next group's), then move the starts back by one group. */
    for (uint32_t i = 0; i < cNames; i++)
        paiStart[rtldrPeGet<uint16_t>(pTabs->pbOrdinals + (size_t)i * 2) + 1]++;
    for (uint32_t iGrp = 1; iGrp <= cGroups; iGrp++)
        paiStart[iGrp] += paiStart[iGrp - 1];
    for (uint32_t i = 0; i < cNames; i++)
        paiPos[paiStart[rtldrPeGet<uint16_t>(pTabs->pbOrdinals + (size_t)i * 2)]++] = i;
    for (uint32_t iGrp = cGroups - 1; iGrp > 0; iGrp--)
        paiStart[iGrp] = paiStart[iGrp - 1];
    paiStart[0] = 0;
    pIdx->cGroups  = cGroups;
    pIdx->paiStart = paiStart;
    pIdx->paiPos   = paiPos;
    return true;
}

static void rtldrPeExpNameIdxDelete(RTLDRPEEXPNAMEIDX *pIdx) RT_NOEXCEPT
{
    RTMemTmpFree(pIdx->paiStart);
    RTMemTmpFree(pIdx->paiPos);
}

/**
 * Finds the name-table entry for an export index: the first naming it from
 * just after the last hit to the end of the table, else the first from the
 * start; -1 when it has none.
 */
static int64_t rtldrPeFindExportName(RTLDRPEEXPTABLES const *pTabs, RTLDRPEEXPNAMEIDX const *pIdx, uint32_t iExport,
                                     uint32_t *piNext) RT_NOEXCEPT
{
    uint32_t const cNames = pTabs->Dir.NumberOfNames;
    uint32_t const iStart = *piNext < cNames ? *piNext : 0;
    int64_t iHit = -1;
    if (pIdx->paiStart)
    {
        if (iExport < pIdx->cGroups)
        {
            uint32_t iLow = pIdx->paiStart[iExport];
            uint32_t iHigh = pIdx->paiStart[iExport + 1];
            if (iLow < iHigh)
            {
                iHit = pIdx->paiPos[iLow];
                while (iLow < iHigh)            /* the first position at or after iStart */
                {
                    uint32_t const iMid = iLow + (iHigh - iLow) / 2;
                    if (pIdx->paiPos[iMid] < iStart)
                        iLow = iMid + 1;
                    else
                        iHigh = iMid;
                }
                if (iLow < pIdx->paiStart[iExport + 1])
                    iHit = pIdx->paiPos[iLow];
            }
        }
    }
    else
    {
        for (uint32_t i = iStart; i < cNames && iHit < 0; i++)
            if (rtldrPeGet<uint16_t>(pTabs->pbOrdinals + (size_t)i * 2) == iExport)
                iHit = i;
        for (uint32_t i = 0; i < iStart && iHit < 0; i++)
            if (rtldrPeGet<uint16_t>(pTabs->pbOrdinals + (size_t)i * 2) == iExport)
                iHit = i;
    }
    if (iHit >= 0)
        *piNext = (uint32_t)iHit + 1;
    return iHit;
}


/** Checks that the tables of the directory lie inside the image; the export count (cut to 30 bits). */
static int rtldrPeCheckExportTables(PRTLDRMODPE pModPe, RTLDRPEEXPTABLES *pTabs) RT_NOEXCEPT
{
    pTabs->cExports = RT_MAX(pTabs->Dir.NumberOfFunctions, pTabs->Dir.NumberOfNames) & UINT32_C(0x3fffffff);
    if (   !rtldrPeIsInImage(pModPe, pTabs->Dir.AddressOfFunctions, (uint64_t)pTabs->cExports * 4)
        || !rtldrPeIsInImage(pModPe, pTabs->Dir.AddressOfNames, (uint64_t)pTabs->Dir.NumberOfNames * 4)
        || !rtldrPeIsInImage(pModPe, pTabs->Dir.AddressOfNameOrdinals, (uint64_t)pTabs->Dir.NumberOfNames * 2))
        return VERR_BAD_EXE_FORMAT;
    return VINF_SUCCESS;
}


/** Reads one export name from the file in growing pieces; NULL when it cannot be read or is too long. */
static const char *rtldrPeReadExportName(PRTLDRMODPE pModPe, uint32_t uNameRva) RT_NOEXCEPT
{
    size_t const cbToPageEnd = 4096 - (uNameRva & 0xfff);
    size_t cb = cbToPageEnd >= 10 && cbToPageEnd <= 512 ? cbToPageEnd : 128;
    for (;;)
    {
        const void *pv = NULL;
        if (RT_FAILURE(rtldrPeReadByRva(pModPe, NULL, uNameRva, cb, &pv)))
            return NULL;
        if (memchr(pv, 0, cb))
            return (const char *)pv;
        rtldrPeFreePart(pModPe, NULL, pv);
        if (cb >= 4096)
            return NULL;
        cb += 128;
    }
}


/**
 * Walks the export tables and reports every export that is not a forwarder.
 * With pbBits the names point into the bits and unnamed exports have none;
 * without, each name is read from the file and an unnamed export (or one
 * whose name cannot be read) is reported as "Ordinal<index>".
 */
static int rtldrPeWalkExports(PRTLDRMODPE pModPe, RTLDRPEEXPTABLES const *pTabs, const uint8_t *pbBits,
                              RTLDRADDR BaseAddress, PFNRTLDRENUMSYMS pfnCallback, void *pvUser) RT_NOEXCEPT
{
    RTLDRPEEXPNAMEIDX Idx;
    rtldrPeExpNameIdxInit(&Idx, pTabs);
    int rc = VINF_SUCCESS;
    uint32_t iNext = 0;
    for (uint32_t iExport = 0; iExport < pTabs->cExports && rc == VINF_SUCCESS; iExport++)
    {
        uint32_t const uRva = rtldrPeGet<uint32_t>(pTabs->pbFunctions + (size_t)iExport * 4);
        if (!uRva)
            continue;
        int64_t const iName = rtldrPeFindExportName(pTabs, &Idx, iExport, &iNext);
        if (rtldrPeIsForwarder(pModPe, uRva))
            continue;
        uint32_t const uNameRva = iName >= 0 ? rtldrPeGet<uint32_t>(pTabs->pbNames + (size_t)iName * 4) : 0;
        const char *pszName = NULL;
        const char *pszPart = NULL;
        char szOrdinal[32];
        if (pbBits)
        {
            if (iName >= 0)
            {
                if (!rtldrPeIsTextInImage(pModPe, pbBits, uNameRva))
                {
                    rc = VERR_BAD_EXE_FORMAT;
                    break;
                }
                pszName = (const char *)pbBits + uNameRva;
            }
        }
        else
        {
            if (iName >= 0)
                pszPart = rtldrPeReadExportName(pModPe, uNameRva);
            pszName = pszPart;
            if (!pszName)
            {
                RTStrPrintf(szOrdinal, sizeof(szOrdinal), "Ordinal%#x", iExport);
                pszName = szOrdinal;
            }
        }
        rc = pfnCallback(&pModPe->Core, pszName, iExport + pTabs->Dir.Base, BaseAddress + uRva, pvUser);
        rtldrPeFreePart(pModPe, NULL, pszPart);
    }
    rtldrPeExpNameIdxDelete(&Idx);
    return rc;
}


/** Enumerates from laid-out bits. */
static int rtldrPeEnumFromBits(PRTLDRMODPE pModPe, const uint8_t *pbBits, RTLDRADDR BaseAddress,
                               PFNRTLDRENUMSYMS pfnCallback, void *pvUser) RT_NOEXCEPT
{
    RTLDRPEEXPTABLES Tabs;
    int rc = rtldrPeGetExportDir(pModPe, pbBits, &Tabs.Dir);
    if (RT_SUCCESS(rc))
        rc = rtldrPeCheckExportTables(pModPe, &Tabs);
    if (RT_FAILURE(rc))
        return rc;
    Tabs.pbFunctions = pbBits + Tabs.Dir.AddressOfFunctions;
    Tabs.pbNames     = pbBits + Tabs.Dir.AddressOfNames;
    Tabs.pbOrdinals  = pbBits + Tabs.Dir.AddressOfNameOrdinals;
    return rtldrPeWalkExports(pModPe, &Tabs, pbBits, BaseAddress, pfnCallback, pvUser);
}


/** Enumerates straight from the file. */
static int rtldrPeEnumFromFile(PRTLDRMODPE pModPe, RTLDRADDR BaseAddress, PFNRTLDRENUMSYMS pfnCallback,
                               void *pvUser) RT_NOEXCEPT
{
    RTLDRPEEXPTABLES Tabs;
    const void *pvDir = NULL;
    int rc = rtldrPeReadByRva(pModPe, NULL, pModPe->ExportDir.VirtualAddress, sizeof(Tabs.Dir), &pvDir);
    if (RT_FAILURE(rc))
        return rc;
    memcpy(&Tabs.Dir, pvDir, sizeof(Tabs.Dir));
    rtldrPeFreePart(pModPe, NULL, pvDir);
    rc = rtldrPeCheckExportTables(pModPe, &Tabs);
    if (RT_FAILURE(rc))
        return rc;

    const void *pvFunctions = NULL, *pvNames = NULL, *pvOrdinals = NULL;
    rc = rtldrPeReadByRva(pModPe, NULL, Tabs.Dir.AddressOfFunctions, (size_t)Tabs.cExports * 4, &pvFunctions);
    if (RT_SUCCESS(rc))
        rc = rtldrPeReadByRva(pModPe, NULL, Tabs.Dir.AddressOfNames, (size_t)Tabs.Dir.NumberOfNames * 4, &pvNames);
    if (RT_SUCCESS(rc))
        rc = rtldrPeReadByRva(pModPe, NULL, Tabs.Dir.AddressOfNameOrdinals, (size_t)Tabs.Dir.NumberOfNames * 2,
                              &pvOrdinals);
    if (RT_SUCCESS(rc))
    {
        Tabs.pbFunctions = (const uint8_t *)pvFunctions;
        Tabs.pbNames     = (const uint8_t *)pvNames;
        Tabs.pbOrdinals  = (const uint8_t *)pvOrdinals;
        rc = rtldrPeWalkExports(pModPe, &Tabs, NULL, BaseAddress, pfnCallback, pvUser);
    }
    rtldrPeFreePart(pModPe, NULL, pvFunctions);
    rtldrPeFreePart(pModPe, NULL, pvNames);
    rtldrPeFreePart(pModPe, NULL, pvOrdinals);
    return rc;
}


DECLHIDDEN(int) rtldrPeEnumSymbols(PRTLDRMODINTERNAL pMod, unsigned fFlags, const void *pvBits,
                                   RTLDRADDR BaseAddress, PFNRTLDRENUMSYMS pfnCallback, void *pvUser)
{
    PRTLDRMODPE const pModPe = (PRTLDRMODPE)pMod;
    (void)fFlags;
    if (!pModPe->ExportDir.VirtualAddress || !pModPe->ExportDir.Size)
        return VERR_SYMBOL_NOT_FOUND;
    if (!pvBits && RT_SUCCESS(rtldrPeCacheBits(pModPe)))
        pvBits = pModPe->pvBits;
    if (pvBits)
        return rtldrPeEnumFromBits(pModPe, (const uint8_t *)pvBits, BaseAddress, pfnCallback, pvUser);
    return rtldrPeEnumFromFile(pModPe, BaseAddress, pfnCallback, pvUser);
}
