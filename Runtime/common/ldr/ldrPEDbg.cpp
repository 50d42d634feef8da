/*
 * What a PE image says about itself beyond code and data: the entries of the
 * debug directory (COFF, CodeView with the PDB 2.0 and 7.0 records, the
 * miscellaneous entry naming a .DBG file) reported as debug-information
 * records with the external file name in UTF-8 and forward slashes, and the
 * image properties (link time stamp, signature presence, the raw signature,
 * enforced integrity, the imported modules).
 */
#include "ldrPE.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/string.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <string.h>


/** One debug-directory entry. */
typedef struct IMAGE_DEBUG_DIRECTORY
{
    uint32_t    Characteristics;
    uint32_t    TimeDateStamp;
    uint16_t    MajorVersion;
    uint16_t    MinorVersion;
    uint32_t    Type;
    uint32_t    SizeOfData;
    // An RVA, checked against the image size and the end of the headers before use. A value
    // outside that range means the data can only be read through PointerToRawData.
    uint32_t    AddressOfRawData;
    uint32_t    PointerToRawData;
} IMAGE_DEBUG_DIRECTORY;
// The directory is walked in steps of this size and its byte count divided by it, so padding or an
// added field would shift every entry after the first.
static_assert(sizeof(IMAGE_DEBUG_DIRECTORY) == 28, "debug directory entry");

#define IMAGE_DEBUG_TYPE_COFF           UINT32_C(1)
#define IMAGE_DEBUG_TYPE_CODEVIEW       UINT32_C(2)
#define IMAGE_DEBUG_TYPE_MISC           UINT32_C(4)
#define IMAGE_DEBUG_MISC_EXENAME        UINT32_C(1)

/** The size of the scratch buffer the external file names are converted into. */
#define RTLDRPE_DBG_SCRATCH_SIZE        4100

/** The import descriptor (the fields counted here). */
typedef struct RTLDRPEIMPDESC
{
    uint32_t    OriginalFirstThunk;
    uint32_t    TimeDateStamp;
    uint32_t    ForwarderChain;
    // RVA of the module name. Together with FirstThunk it decides whether a descriptor counts as
    // an import or ends the list.
    uint32_t    Name;
    uint32_t    FirstThunk;
} RTLDRPEIMPDESC;
static_assert(sizeof(RTLDRPEIMPDESC) == 20, "import descriptor");


/*
 * The debug directory.
 */

/** Reads an entry's data: by RVA when its link address and size lie inside the image, else from the file. */
static int rtldrPeReadDbgData(PRTLDRMODPE pModPe, const void *pvBits, IMAGE_DEBUG_DIRECTORY const *pEntry,
                              RTLDRDEBUGINFO const *pDbgInfo, const void **ppv) RT_NOEXCEPT
{
    uint64_t const cbImage = pModPe->cbImage;
    // Both values are held to the image size before they are added, so the sum cannot wrap. With
    // an image size of 0x5000, address 0x4ff0 and size 0x20 end at 0x5010, so that entry is read
    // from its file offset instead.
    if (   pDbgInfo->LinkAddress != NIL_RTLDRADDR
        && pDbgInfo->LinkAddress <= cbImage
        && pEntry->SizeOfData <= cbImage
        && pDbgInfo->LinkAddress + pEntry->SizeOfData <= cbImage)
        return rtldrPeReadByRva(pModPe, pvBits, pDbgInfo->LinkAddress, pEntry->SizeOfData, ppv);
    return rtldrPeReadAtFileOffset(pModPe, pEntry->PointerToRawData, pEntry->SizeOfData, ppv);
}


/** The kind data of COFF and plain CodeView records (the two have the same layout). */
static void rtldrPeSetDbgVersions(RTLDRDEBUGINFO *pDbgInfo, uint32_t cbImage, IMAGE_DEBUG_DIRECTORY const *pEntry) RT_NOEXCEPT
{
    // COFF entries are filled in through Cv too, so the two structures must keep the same field
    // order as well as the same size.
    static_assert(sizeof(pDbgInfo->u.Cv) == sizeof(pDbgInfo->u.Coff), "same layout");
    pDbgInfo->u.Cv.cbImage    = cbImage;
    pDbgInfo->u.Cv.uTimestamp = pEntry->TimeDateStamp;
    pDbgInfo->u.Cv.uMajorVer  = pEntry->MajorVersion;
    pDbgInfo->u.Cv.uMinorVer  = pEntry->MinorVersion;
}


/** Converts a Latin-1 name at offName of the entry's data into the scratch buffer; NULL and *prc on failure. */
static const char *rtldrPeDbgLatin1Name(const uint8_t *pbData, uint32_t cbData, uint32_t offName, char *pszScratch,
                                        int *prc) RT_NOEXCEPT
{
    char *pszDst = pszScratch;
    // The caller must have checked that cbData is larger than offName, or the subtraction wraps. A
    // 40-byte record with its name at 16 leaves 24 bytes to convert.
    int rc = RTLatin1ToUtf8Ex((const char *)pbData + offName, cbData - offName, &pszDst, RTLDRPE_DBG_SCRATCH_SIZE, NULL);
    if (RT_FAILURE(rc))
    {
        *prc = rc;
        return NULL;
    }
    return RTPathChangeToUnixSlashes(pszScratch, true);
}


// Calls back once for each usable entry. Failing to read or convert an entry's data does not stop
// the walk: the entry is still reported, without a file name, and the error is kept in rcRet for
// the return.
DECLHIDDEN(int) rtldrPeEnumDbgInfo(PRTLDRMODINTERNAL pMod, const void *pvBits, PFNRTLDRENUMDBG pfnCallback,
                                   void *pvUser)
{
    PRTLDRMODPE const pModPe = (PRTLDRMODPE)pMod;
    if (!pModPe->DebugDir.VirtualAddress || !pModPe->DebugDir.Size)
        return VINF_SUCCESS;
    // One buffer serves all entries, so pszExtFile is overwritten by the next name and is gone
    // after the return. A callback that wants to keep the name must copy it.
    char *pszScratch = (char *)RTMemTmpAlloc(RTLDRPE_DBG_SCRATCH_SIZE);
    if (!pszScratch)
        return VERR_NO_TMP_MEMORY;
    if (!pvBits)
        pvBits = pModPe->pvBits;
    const void *pvDir = NULL;
    int rc = rtldrPeReadByRva(pModPe, pvBits, pModPe->DebugDir.VirtualAddress, pModPe->DebugDir.Size, &pvDir);
    if (RT_FAILURE(rc))
    {
        RTMemTmpFree(pszScratch);
        return rc;
    }

    int rcRet = VINF_SUCCESS;
    // The division drops an incomplete entry at the end: a size of 60 gives 2 entries and leaves 4
    // bytes unread.
    uint32_t const cEntries = pModPe->DebugDir.Size / sizeof(IMAGE_DEBUG_DIRECTORY);
    for (uint32_t i = 0; i < cEntries; i++)
    {
        IMAGE_DEBUG_DIRECTORY Entry;
        // Copied out because the directory may start at any address within the bits and need not
        // be aligned.
        memcpy(&Entry, (const uint8_t *)pvDir + i * sizeof(Entry), sizeof(Entry));
        // Entries whose data would start inside the headers, or that hold less than a four-byte
        // signature, are passed over without a callback. As iDbgInfo is the directory index, the
        // reported numbers can have gaps.
        if (Entry.PointerToRawData < pModPe->offEndOfHdrs || Entry.SizeOfData < 4)
            continue;

        RTLDRDEBUGINFO DbgInfo;
        memset(&DbgInfo, 0, sizeof(DbgInfo));
        DbgInfo.iDbgInfo    = i;
        DbgInfo.offFile     = Entry.PointerToRawData;
        // Only an address between the end of the headers and the image size counts as mapped. With
        // headers ending at 0x400 and an image size of 0x8000, 0x3000 is kept while 0 becomes
        // NIL_RTLDRADDR.
        DbgInfo.LinkAddress = Entry.AddressOfRawData < pModPe->cbImage && Entry.AddressOfRawData >= pModPe->offEndOfHdrs
                            ? Entry.AddressOfRawData : NIL_RTLDRADDR;
        DbgInfo.cb          = Entry.SizeOfData;
        DbgInfo.pszExtFile  = NULL;

        // Must start as NULL for each entry: the free after the callback also runs for entries
        // that read nothing, and would otherwise release the previous entry's data again.
        const void *pvData = NULL;
        switch (Entry.Type)
        {
            case IMAGE_DEBUG_TYPE_COFF:
                DbgInfo.enmType = RTLDRDEBUGINFOTYPE_COFF;
                rtldrPeSetDbgVersions(&DbgInfo, pModPe->cbImage, &Entry);
                break;

            case IMAGE_DEBUG_TYPE_CODEVIEW:
                DbgInfo.enmType = RTLDRDEBUGINFOTYPE_CODEVIEW;
                // Set before the data is looked at, so a record that is too small, too large,
                // unreadable or of an unknown signature is still reported as plain CodeView with
                // these values.
                rtldrPeSetDbgVersions(&DbgInfo, pModPe->cbImage, &Entry);
                // More than 16 bytes guarantees the fixed NB10 fields and at least one byte of
                // name. The upper limit keeps a size claimed by the file from causing a large
                // allocation.
                if (Entry.SizeOfData > 16 && Entry.SizeOfData < RTLDRPE_DBG_SCRATCH_SIZE)
                {
                    rc = rtldrPeReadDbgData(pModPe, pvBits, &Entry, &DbgInfo, &pvData);
                    if (RT_FAILURE(rc))
                    {
                        rcRet = rc;
                        // Leaves the switch only, so the callback below still gets the entry.
                        break;
                    }
                    const uint8_t *pbData = (const uint8_t *)pvData;
                    uint32_t uOffset;
                    // Has this meaning for NB10 alone, where zero says that the debug information
                    // is in a separate file. In an RSDS record the same four bytes are the start
                    // of the UUID.
                    memcpy(&uOffset, pbData + 4, 4);
                    if (!memcmp(pbData, "NB10", 4) && uOffset == 0)
                    {
                        // The PDB records share the union with the version fields set above, which
                        // must be cleared so that none of them shows through.
                        memset(&DbgInfo.u, 0, sizeof(DbgInfo.u));
                        DbgInfo.enmType            = RTLDRDEBUGINFOTYPE_CODEVIEW_PDB20;
                        DbgInfo.u.Pdb20.cbImage    = pModPe->cbImage;
                        // NB10 layout: signature at 0, offset at 4, time stamp at 8, age at 12,
                        // name from 16.
                        memcpy(&DbgInfo.u.Pdb20.uTimestamp, pbData + 8, 4);
                        memcpy(&DbgInfo.u.Pdb20.uAge, pbData + 12, 4);
                        DbgInfo.pszExtFile = rtldrPeDbgLatin1Name(pbData, Entry.SizeOfData, 16, pszScratch, &rcRet);
                    }
                    else if (!memcmp(pbData, "RSDS", 4) && Entry.SizeOfData > 24)
                    {
                        memset(&DbgInfo.u, 0, sizeof(DbgInfo.u));
                        DbgInfo.enmType         = RTLDRDEBUGINFOTYPE_CODEVIEW_PDB70;
                        DbgInfo.u.Pdb70.cbImage = pModPe->cbImage;
                        // RSDS layout: signature at 0, UUID at 4 to 19, age at 20, name from 24.
                        // That is why this branch asks for more than 24 bytes, and a shorter
                        // record stays plain CodeView.
                        memcpy(&DbgInfo.u.Pdb70.uAge, pbData + 20, 4);
                        memcpy(&DbgInfo.u.Pdb70.Uuid, pbData + 4, 16);
                        DbgInfo.pszExtFile = rtldrPeDbgLatin1Name(pbData, Entry.SizeOfData, 24, pszScratch, &rcRet);
                    }
                }
                break;

            case IMAGE_DEBUG_TYPE_MISC:
                // The fixed part takes 12 bytes and the name follows. A record outside these
                // limits is reported as RTLDRDEBUGINFOTYPE_OTHER without being read.
                if (Entry.SizeOfData > 12 && Entry.SizeOfData < RTLDRPE_DBG_SCRATCH_SIZE)
                {
                    DbgInfo.enmType          = RTLDRDEBUGINFOTYPE_CODEVIEW_DBG;
                    DbgInfo.u.Dbg.cbImage    = pModPe->cbImage;
                    // The entry's own time stamp is used only when its data is mapped into the
                    // image, otherwise the one kept for the image.
                    DbgInfo.u.Dbg.uTimestamp = DbgInfo.LinkAddress != NIL_RTLDRADDR
                                             ? Entry.TimeDateStamp : pModPe->uTimestamp;
                    rc = rtldrPeReadDbgData(pModPe, pvBits, &Entry, &DbgInfo, &pvData);
                    if (RT_FAILURE(rc))
                    {
                        rcRet = rc;
                        break;
                    }
                    const uint8_t *pbData = (const uint8_t *)pvData;
                    uint32_t uDataType, cbLength;
                    memcpy(&uDataType, pbData, 4);
                    memcpy(&cbLength, pbData + 4, 4);
                    // The length must match the directory's size exactly. As that size is above
                    // 12, taking 12 off the length below cannot wrap.
                    if (uDataType == IMAGE_DEBUG_MISC_EXENAME && cbLength == Entry.SizeOfData)
                    {
                        if (pbData[8])
                        {
                            /* UTF-16 (copied first: the data need not be 2-byte aligned). */
                            size_t const cwc = (cbLength - 12) / 2;
                            // One unit more than the name needs, for the terminator added below. A
                            // length of 33 leaves 21 bytes, thus 10 units, and the odd byte is
                            // dropped.
                            PRTUTF16 pwszCopy = (PRTUTF16)RTMemTmpAlloc((cwc + 1) * sizeof(RTUTF16));
                            if (!pwszCopy)
                                rcRet = VERR_NO_TMP_MEMORY;
                            else
                            {
                                memcpy(pwszCopy, pbData + 12, cwc * sizeof(RTUTF16));
                                pwszCopy[cwc] = 0;
                                char *pszDst = pszScratch;
                                rc = RTUtf16ToUtf8ExTag(pwszCopy, cwc, &pszDst, RTLDRPE_DBG_SCRATCH_SIZE, NULL, RTSTR_TAG);
                                // Freed before the status is looked at, so success and failure
                                // both release the copy.
                                RTMemTmpFree(pwszCopy);
                                if (RT_SUCCESS(rc))
                                    DbgInfo.pszExtFile = RTPathChangeToUnixSlashes(pszScratch, true);
                                else
                                    rcRet = rc;
                            }
                        }
                        else
                            DbgInfo.pszExtFile = rtldrPeDbgLatin1Name(pbData, Entry.SizeOfData, 12, pszScratch, &rcRet);
                    }
                }
                else
                    DbgInfo.enmType = RTLDRDEBUGINFOTYPE_OTHER;
                break;

            default:
                DbgInfo.enmType = RTLDRDEBUGINFOTYPE_OTHER;
                break;
        }

        rc = pfnCallback(pMod, &DbgInfo, pvUser);
        // Does nothing for data served in place from the bits. It must come after the callback and
        // before the early exit, or stopping would leak the buffer.
        rtldrPeFreePart(pModPe, pvBits, pvData);
        // Any status but VINF_SUCCESS ends the walk, informational ones included, and replaces an
        // error kept from an earlier entry.
        if (rc != VINF_SUCCESS)
        {
            rcRet = rc;
            break;
        }
    }

    rtldrPeFreePart(pModPe, pvBits, pvDir);
    RTMemTmpFree(pszScratch);
    return rcRet;
}


/*
 * Imported modules.
 */

DECLHIDDEN(int) rtldrPeCountImports(PRTLDRMODPE pModPe, const void *pvBits) RT_NOEXCEPT
{
    const void *pvDir = NULL;
    int rc = rtldrPeReadByRva(pModPe, pvBits, pModPe->ImportDir.VirtualAddress, pModPe->ImportDir.Size, &pvDir);
    if (RT_FAILURE(rc))
        return rc;
    // Bounds the walk when no terminating descriptor is found. An empty directory reads as NULL
    // with success, gives zero here and is stored as no imports.
    uint32_t const cMax = pModPe->ImportDir.Size / sizeof(RTLDRPEIMPDESC);
    uint32_t cImports = 0;
    while (cImports < cMax)
    {
        RTLDRPEIMPDESC Desc;
        memcpy(&Desc, (const uint8_t *)pvDir + cImports * sizeof(Desc), sizeof(Desc));
        // The all-zero descriptor that ends the list fails the first test. A directory of 100
        // bytes has room for 5 descriptors; if the fifth is zero, the count is 4.
        if (   Desc.Name <= pModPe->offNtHdrs
            || Desc.Name >= pModPe->cbImage
            || Desc.FirstThunk <= pModPe->offNtHdrs
            || Desc.FirstThunk >= pModPe->cbImage)
            break;
        cImports++;
    }
    rtldrPeFreePart(pModPe, pvBits, pvDir);
    // Stored only after a successful read, so a failure leaves the count as it was and a later
    // query can try again.
    pModPe->cImports = cImports;
    return VINF_SUCCESS;
}


DECLHIDDEN(int) rtldrPeImportModuleName(PRTLDRMODPE pModPe, const void *pvBits, uint32_t iImport, char *pszBuf,
                                        size_t cbBuf, size_t *pcbRet) RT_NOEXCEPT
{
    *pcbRet = 0;
    // UINT32_MAX marks a count not yet made. The first query that needs it does the counting and
    // later ones reuse the result.
    if (pModPe->cImports == UINT32_MAX)
    {
        int rc = rtldrPeCountImports(pModPe, pvBits);
        if (RT_FAILURE(rc))
            return rc;
    }
    if (iImport >= pModPe->cImports)
        return VERR_NOT_FOUND;

    const void *pvDesc = NULL;
    // Widened to 64 bits so that the sum cannot wrap. The index is below the count and therefore
    // inside the directory: import 2 lies 40 bytes in.
    int rc = rtldrPeReadByRva(pModPe, pvBits, (uint64_t)pModPe->ImportDir.VirtualAddress + iImport * sizeof(RTLDRPEIMPDESC),
                              sizeof(RTLDRPEIMPDESC), &pvDesc);
    if (RT_FAILURE(rc))
        return rc;
    RTLDRPEIMPDESC Desc;
    memcpy(&Desc, pvDesc, sizeof(Desc));
    rtldrPeFreePart(pModPe, pvBits, pvDesc);
    // The lower limit is the header size, not the NT header offset used when counting, so a
    // counted import can still be refused here. The upper limit keeps the subtraction below above
    // zero.
    if (Desc.Name < pModPe->cbHeaders || Desc.Name >= pModPe->cbImage)
        return VERR_BAD_EXE_FORMAT;

    // The name and its terminator must fit in 1024 bytes or in what is left of the image. A name
    // starting 256 bytes before the end gets a 256-byte read.
    size_t const cbName = RT_MIN((size_t)1024, (size_t)(pModPe->cbImage - Desc.Name));
    const void *pvName = NULL;
    rc = rtldrPeReadByRva(pModPe, pvBits, Desc.Name, cbName, &pvName);
    if (RT_FAILURE(rc))
        return rc;
    const char *pszName = (const char *)pvName;
    const char *pszEnd = (const char *)memchr(pszName, 0, cbName);
    if (!pszEnd)
        rc = VERR_BAD_EXE_FORMAT;
    else
    {
        size_t const cchName = (size_t)(pszEnd - pszName);
        rc = RTStrValidateEncodingEx(pszName, cchName, 0);
        if (RT_SUCCESS(rc))
        {
            *pcbRet = cchName + 1;
            // The needed size is already in pcbRet, so the caller can retry with a larger buffer.
            // Nothing has been written to pszBuf at this point.
            if (cbBuf < cchName + 1)
                rc = VERR_BUFFER_OVERFLOW;
            else
            {
                memcpy(pszBuf, pszName, cchName + 1);
                rc = VINF_SUCCESS;
            }
        }
    }
    // Every outcome after the name was read comes through here, so the name buffer is released on
    // failure too.
    rtldrPeFreePart(pModPe, pvBits, pvName);
    return rc;
}


/*
 * Properties.
 */

DECLHIDDEN(int) rtldrPeQueryProp(PRTLDRMODINTERNAL pMod, RTLDRPROP enmProp, const void *pvBits, void *pvBuf,
                                 size_t cbBuf, size_t *pcbRet)
{
    PRTLDRMODPE const pModPe = (PRTLDRMODPE)pMod;
    switch ((int)enmProp)
    {
        case RTLDRPROPERTY_TIMESTAMP:
            // The size of the buffer selects the width, 4 or 8 bytes; any other size is an error.
            if (cbBuf == sizeof(uint32_t))
            {
                uint32_t const u32 = pModPe->uTimestamp;
                memcpy(pvBuf, &u32, sizeof(u32));
            }
            else if (cbBuf == sizeof(uint64_t))
            {
                uint64_t const u64 = pModPe->uTimestamp;
                memcpy(pvBuf, &u64, sizeof(u64));
            }
            else
                return VERR_INTERNAL_ERROR_3;
            return VINF_SUCCESS;

        case RTLDRPROPERTY_IS_SIGNED:
            *(uint8_t *)pvBuf = pModPe->offPkcs7SignedData != 0;
            return VINF_SUCCESS;

        case RTLDRPROPERTY_SIGNATURE:
        {
            if (!pModPe->offPkcs7SignedData)
                return VERR_NOT_FOUND;
            *pcbRet = pModPe->cbPkcs7SignedData;
            // The size has been handed out already, so a call with a buffer that is too small
            // tells the caller how much to provide.
            if (cbBuf < pModPe->cbPkcs7SignedData)
                return VERR_BUFFER_OVERFLOW;
            PRTLDRREADER const pReader = pModPe->Core.pReader;
            return pReader->pfnRead(pReader, pvBuf, pModPe->cbPkcs7SignedData, pModPe->offPkcs7SignedData);
        }

        // Needs both a signature and the flag bit; an image with the bit set but no signature
        // answers 0.
        case RTLDRPROPERTY_SIGNATURE_ENFORCED:
            *(uint8_t *)pvBuf = pModPe->offPkcs7SignedData != 0
                             && (pModPe->fDllCharacteristics & UINT16_C(0x0080)) != 0;
            return VINF_SUCCESS;

        case RTLDRPROPERTY_IMPORT_COUNT:
            if (pModPe->cImports == UINT32_MAX)
            {
                int rc = rtldrPeCountImports(pModPe, pvBits);
                if (RT_FAILURE(rc))
                    return rc;
            }
            memcpy(pvBuf, &pModPe->cImports, sizeof(uint32_t));
            return VINF_SUCCESS;

        case RTLDRPROPERTY_IMPORT_MODULE:
        {
            uint32_t iImport;
            // The buffer carries the import index in and the name out, so the index must be copied
            // before the name overwrites it.
            memcpy(&iImport, pvBuf, sizeof(iImport));
            return rtldrPeImportModuleName(pModPe, pvBits, iImport, (char *)pvBuf, cbBuf, pcbRet);
        }

        default:
            return VERR_NOT_FOUND;
    }
}
