/*
 * The PE interpreter's Authenticode work: verifying the signature embedded
 * in the certificate table (its place in the file, the single WIN_CERTIFICATE
 * entry, the PKCS #7 signed data with its indirect-data content, the image
 * hash and the page hashes) before the caller's callback judges the signer,
 * and computing the Authenticode image hash as text.  The image hash covers
 * the file up to the certificate table, less the optional header's CheckSum
 * and the certificate-table directory entry.
 */
#include "ldrPE.h"

#include <nelk/asm.h>
#include <nelk/asn1.h>
#include <nelk/crypto/pkcs7.h>
#include <nelk/crypto/spc.h>
#include <nelk/crypto/x509.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/md5.h>
#include <nelk/mem.h>
#include <nelk/sha.h>

#include <string.h>


/** The scratch buffer of signature verification, and the fallback when memory is short. */
#define RTLDRPE_VERIFY_SCRATCH_SIZE     UINT32_C(0x100000)
#define RTLDRPE_SCRATCH_FALLBACK_SIZE   UINT32_C(0x1000)
/** The scratch buffer of RTLdrHashImage. */
#define RTLDRPE_HASH_SCRATCH_SIZE       UINT32_C(0x4000)
/** The page size of page hashes. */
#define RTLDRPE_PAGE_SIZE               UINT32_C(0x1000)
/** The bytes the signature state block has on top of the certificate table. */
#define RTLDRPE_SIGNATURE_EXTRA         1128

/** The object identifiers of the page-hash tables (version 1: SHA-1, version 2: SHA-256). */
#define RTLDRPE_PAGE_HASHES_V1_OID      "1.3.6.1.4.1.311.2.3.1"
#define RTLDRPE_PAGE_HASHES_V2_OID      "1.3.6.1.4.1.311.2.3.2"


/** A running hash of one of the four digest types the image hash supports. */
typedef union RTLDRPEHASHCTXUNION
{
    RTMD5CTX        Md5;
    RTSHA1CTX       Sha1;
    RTSHA256CTX     Sha256;
    RTSHA512CTX     Sha512;
} RTLDRPEHASHCTXUNION;
typedef RTLDRPEHASHCTXUNION *PRTLDRPEHASHCTXUNION;

/** A finished hash. */
typedef union RTLDRPEHASHRESUNION
{
    uint8_t         abMd5Digest[RTMD5_HASH_SIZE];
    uint8_t         abSha1Digest[RTSHA1_HASH_SIZE];
    uint8_t         abSha256Digest[RTSHA256_HASH_SIZE];
    uint8_t         abSha512Digest[RTSHA512_HASH_SIZE];
} RTLDRPEHASHRESUNION;
typedef RTLDRPEHASHRESUNION *PRTLDRPEHASHRESUNION;

/** The places the image hash covers and leaves out (file offsets and sizes). */
typedef struct RTLDRPEHASHSPECIALS
{
    /** The hash covers the file up to here. */
    uint32_t        cbToHash;
    /** The optional header's CheckSum. */
    uint32_t        offCksum;
    uint32_t        cbCksum;
    /** Data directory 4, the certificate table's entry. */
    uint32_t        offSecDir;
    uint32_t        cbSecDir;
    /** offSecDir + cbSecDir. */
    uint32_t        offEndSpecial;
} RTLDRPEHASHSPECIALS;
typedef RTLDRPEHASHSPECIALS *PRTLDRPEHASHSPECIALS;

/**
 * The state of one signature verification: one zeroed block holding these
 * fields and, from the next 64-byte boundary on, the raw copy of the
 * certificate table that the decoded objects point into.
 */
typedef struct RTLDRPESIGNATURE
{
    /** The decoded ContentInfo; first, so that the state's address is the ContentInfo's. */
    RTCRPKCS7CONTENTINFO                ContentInfo;
    /** The SignedData inside it. */
    PCRTCRPKCS7SIGNEDDATA               pSignedData;
    /** The Authenticode indirect-data content inside that. */
    PCRTCRSPCINDIRECTDATACONTENT        pIndData;
    /** The digest type of the signed image hash; RTDIGESTTYPE_INVALID until decoded. */
    RTDIGESTTYPE                        enmDigest;
    /** The raw copy of the certificate table. */
    uint8_t const                      *pRawData;
    /** The hash context and the computed image hash. */
    RTLDRPEHASHCTXUNION                 HashCtx;
    RTLDRPEHASHRESUNION                 HashRes;
} RTLDRPESIGNATURE;
typedef RTLDRPESIGNATURE *PRTLDRPESIGNATURE;

/** Where the raw copy starts inside the state block. */
#define RTLDRPESIGNATURE_RAW_OFFSET     RT_ALIGN_Z(sizeof(RTLDRPESIGNATURE), 64)
static_assert(RTLDRPESIGNATURE_RAW_OFFSET <= RTLDRPE_SIGNATURE_EXTRA,
              "the signature state must fit in front of the raw copy");


/*
 * The hash primitives of the four supported types.  Every caller has
 * established the type before calling them.
 */

/** The digest size of a supported type; 0 for any other. */
static uint32_t rtLdrPE_HashGetHashSize(RTDIGESTTYPE enmDigest) RT_NOEXCEPT
{
    switch (enmDigest)
    {
        case RTDIGESTTYPE_MD5:      return RTMD5_HASH_SIZE;
        case RTDIGESTTYPE_SHA1:     return RTSHA1_HASH_SIZE;
        case RTDIGESTTYPE_SHA256:   return RTSHA256_HASH_SIZE;
        case RTDIGESTTYPE_SHA512:   return RTSHA512_HASH_SIZE;
        default:                    return 0;
    }
}

/** Starts a hash; false for a type the image hash does not support. */
static bool rtLdrPE_HashInit(PRTLDRPEHASHCTXUNION pHashCtx, RTDIGESTTYPE enmDigest) RT_NOEXCEPT
{
    switch (enmDigest)
    {
        case RTDIGESTTYPE_MD5:      RTMd5Init(&pHashCtx->Md5); return true;
        case RTDIGESTTYPE_SHA1:     RTSha1Init(&pHashCtx->Sha1); return true;
        case RTDIGESTTYPE_SHA256:   RTSha256Init(&pHashCtx->Sha256); return true;
        case RTDIGESTTYPE_SHA512:   RTSha512Init(&pHashCtx->Sha512); return true;
        default:                    return false;
    }
}

static void rtLdrPE_HashUpdate(PRTLDRPEHASHCTXUNION pHashCtx, RTDIGESTTYPE enmDigest, void const *pvBuf,
                               size_t cbBuf) RT_NOEXCEPT
{
    switch (enmDigest)
    {
        case RTDIGESTTYPE_MD5:      RTMd5Update(&pHashCtx->Md5, pvBuf, cbBuf); break;
        case RTDIGESTTYPE_SHA1:     RTSha1Update(&pHashCtx->Sha1, pvBuf, cbBuf); break;
        case RTDIGESTTYPE_SHA256:   RTSha256Update(&pHashCtx->Sha256, pvBuf, cbBuf); break;
        case RTDIGESTTYPE_SHA512:   RTSha512Update(&pHashCtx->Sha512, pvBuf, cbBuf); break;
        default:                    break;
    }
}

static void rtLdrPE_HashFinalize(PRTLDRPEHASHCTXUNION pHashCtx, RTDIGESTTYPE enmDigest,
                                 PRTLDRPEHASHRESUNION pHashRes) RT_NOEXCEPT
{
    switch (enmDigest)
    {
        case RTDIGESTTYPE_MD5:      RTMd5Final(pHashRes->abMd5Digest, &pHashCtx->Md5); break;
        case RTDIGESTTYPE_SHA1:     RTSha1Final(&pHashCtx->Sha1, pHashRes->abSha1Digest); break;
        case RTDIGESTTYPE_SHA256:   RTSha256Final(&pHashCtx->Sha256, pHashRes->abSha256Digest); break;
        case RTDIGESTTYPE_SHA512:   RTSha512Final(&pHashCtx->Sha512, pHashRes->abSha512Digest); break;
        default:                    break;
    }
}


/*
 * Hashing the file.
 */

/** Works out the places of the image hash. */
static int rtldrPeHashSpecials(PRTLDRMODPE pModPe, PRTLDRPEHASHSPECIALS pPlaces, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    uint32_t const offNtHdrs = (uint32_t)pModPe->offNtHdrs;
    pPlaces->offCksum  = offNtHdrs + 88;
    pPlaces->cbCksum   = 4;
    pPlaces->offSecDir = offNtHdrs + (pModPe->fPE32Plus ? 168 : 152);
    pPlaces->cbSecDir  = (uint32_t)sizeof(IMAGE_DATA_DIRECTORY);
    pPlaces->offEndSpecial = pPlaces->offSecDir + pPlaces->cbSecDir;

    if (pModPe->SecurityDir.Size)
        pPlaces->cbToHash = pModPe->SecurityDir.VirtualAddress;
    else
    {
        PRTLDRREADER const pReader = pModPe->Core.pReader;
        RTFOFF const cbFile = pReader->pfnSize(pReader);
        /* A reader that cannot tell its size has nothing sensible to hash either. */
        if (cbFile < 0 || cbFile > (RTFOFF)UINT32_MAX)
            return RTErrInfoSetF(pErrInfo, VERR_LDRVI_FILE_LENGTH_ERROR, "File is too large: %RTfoff", cbFile);
        pPlaces->cbToHash = (uint32_t)cbFile;
    }
    return VINF_SUCCESS;
}

/**
 * Hashes the bytes pb[0..cb) that lie at file offset off, leaving out the
 * CheckSum and the certificate-table entry wherever they fall in the range
 * (a range may start or end inside either).
 */
static void rtldrPeHashSkippingSpecials(PRTLDRPEHASHCTXUNION pHashCtx, RTDIGESTTYPE enmDigest, uint8_t const *pb,
                                        uint32_t off, uint32_t cb, RTLDRPEHASHSPECIALS const *pPlaces) RT_NOEXCEPT
{
    uint64_t const offEnd = (uint64_t)off + cb;
    uint64_t       offCur = off;
    struct { uint32_t off, cb; } const aSkip[2] =
    {
        { pPlaces->offCksum,  pPlaces->cbCksum },
        { pPlaces->offSecDir, pPlaces->cbSecDir },
    };
    for (unsigned i = 0; i < RT_ELEMENTS(aSkip); i++)
    {
        uint64_t const offSkip    = aSkip[i].off;
        uint64_t const offSkipEnd = offSkip + aSkip[i].cb;
        if (offSkipEnd <= offCur)
            continue;
        if (offSkip >= offEnd)
            break;
        if (offSkip > offCur)
            rtLdrPE_HashUpdate(pHashCtx, enmDigest, &pb[offCur - off], (size_t)(offSkip - offCur));
        offCur = RT_MIN(offEnd, offSkipEnd);
    }
    if (offCur < offEnd)
        rtLdrPE_HashUpdate(pHashCtx, enmDigest, &pb[offCur - off], (size_t)(offEnd - offCur));
}

/** A hashing scratch buffer of the wanted size, else of 4 KiB; NULL when neither can be had. */
static void *rtldrPeAllocScratch(uint32_t cbWanted, uint32_t *pcbScratch) RT_NOEXCEPT
{
    *pcbScratch = cbWanted;
    void *pvScratch = RTMemTmpAlloc(cbWanted);
    if (!pvScratch)
    {
        *pcbScratch = RTLDRPE_SCRATCH_FALLBACK_SIZE;
        pvScratch = RTMemTmpAlloc(RTLDRPE_SCRATCH_FALLBACK_SIZE);
    }
    return pvScratch;
}

/** Computes the Authenticode hash of the image file into pHashRes. */
static int rtldrPeHashImageFile(PRTLDRMODPE pModPe, void *pvScratch, uint32_t cbScratch, RTDIGESTTYPE enmDigest,
                                PRTLDRPEHASHCTXUNION pHashCtx, PRTLDRPEHASHRESUNION pHashRes,
                                PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (!rtLdrPE_HashInit(pHashCtx, enmDigest))
        return VERR_NOT_SUPPORTED;

    RTLDRPEHASHSPECIALS Places;
    int rc = rtldrPeHashSpecials(pModPe, &Places, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;

    PRTLDRREADER const pReader = pModPe->Core.pReader;
    uint8_t * const pbScratch = (uint8_t *)pvScratch;
    for (uint32_t off = 0; off < Places.cbToHash; )
    {
        uint32_t const cbRead = RT_MIN(Places.cbToHash - off, cbScratch);
        rc = pReader->pfnRead(pReader, pbScratch, cbRead, off);
        if (RT_FAILURE(rc))
            return RTErrInfoSetF(pErrInfo, VERR_LDRVI_READ_ERROR_HASH, "Hash read error at %#x: %Rrc (cbRead=%#zx)",
                                 off, rc, (size_t)cbRead);
        rtldrPeHashSkippingSpecials(pHashCtx, enmDigest, pbScratch, off, cbRead, &Places);
        off += cbRead;
    }

    /* Without a certificate table the file may end off the 8-byte grid: pad with zeros. */
    if (Places.cbToHash & 7)
    {
        static uint8_t const s_abZeros[8] = { 0 };
        rtLdrPE_HashUpdate(pHashCtx, enmDigest, s_abZeros, 8 - (Places.cbToHash & 7));
    }

    rtLdrPE_HashFinalize(pHashCtx, enmDigest, pHashRes);
    return VINF_SUCCESS;
}


/*
 * Signature verification.
 */

/** Checks where the certificate table lies before anything of it is read. */
static int rtldrPeCheckSecurityEntry(PRTLDRMODPE pModPe, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    uint64_t offEndOfSectionData = pModPe->cbHeaders;
    for (uint32_t i = 0; i < pModPe->cSections; i++)
    {
        IMAGE_SECTION_HEADER const *pSh = &pModPe->paSections[i];
        if (!pSh->SizeOfRawData)
            continue;
        uint64_t const offEnd = (uint64_t)pSh->PointerToRawData + pSh->SizeOfRawData;
        if (offEnd > offEndOfSectionData)
            offEndOfSectionData = offEnd;
        if (offEndOfSectionData >= UINT32_C(0x80000000))
            return RTErrInfoSetF(pErrInfo, VERR_LDRVI_SECTION_RAW_DATA_VALUES,
                                 "Section %#u specifies file data after 2GB: PointerToRawData=%#x SizeOfRawData=%#x",
                                 i, pSh->PointerToRawData, pSh->SizeOfRawData);
    }

    uint32_t const cbDir  = pModPe->SecurityDir.Size;
    uint32_t const offDir = pModPe->SecurityDir.VirtualAddress;
    if (!cbDir)
        return RTErrInfoSet(pErrInfo, VERR_LDRVI_NOT_SIGNED, "Not signed.");
    if (cbDir < 17 || cbDir > UINT32_C(0x3fffff) || offDir >= UINT32_C(0x80000000))
        return RTErrInfoSetF(pErrInfo, VERR_LDRVI_INVALID_SECURITY_DIR_ENTRY,
                             "Invalid security data dir entry: cb=%#x off=%#x", cbDir, offDir);
    if (offDir < offEndOfSectionData)
        return RTErrInfoSetF(pErrInfo, VERR_LDRVI_INVALID_SECURITY_DIR_ENTRY,
                             "Invalid security data dir entry offset: %#x offEndOfSectionData=%#x",
                             offDir, (uint32_t)offEndOfSectionData);
    if (offDir & 7)
        return RTErrInfoSetF(pErrInfo, VERR_LDRVI_INVALID_SECURITY_DIR_ENTRY,
                             "Misaligned security dir entry offset: %#x (alignment=%#x)", offDir, 8);
    return VINF_SUCCESS;
}

/** Reads the certificate table into a new signature state and checks its single entry. */
static int rtldrPeReadSignature(PRTLDRMODPE pModPe, PRTLDRPESIGNATURE *ppSignature, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    *ppSignature = NULL;
    uint32_t const cbTable = pModPe->SecurityDir.Size;
    if (cbTable >= UINT32_C(0x400000))
        return RTErrInfoSetF(pErrInfo, VERR_LDRVI_INVALID_SECURITY_DIR_ENTRY, "Signature directory is to large: %#x",
                             cbTable);

    size_t const cbState = (size_t)cbTable + RTLDRPE_SIGNATURE_EXTRA;
    PRTLDRPESIGNATURE pSignature = (PRTLDRPESIGNATURE)RTMemTmpAllocZ(cbState);
    if (!pSignature)
        return RTErrInfoSetF(pErrInfo, VERR_LDRVI_NO_MEMORY_SIGNATURE, "Failed to allocate %zu bytes", cbState);
    uint8_t * const pbRaw = (uint8_t *)pSignature + RTLDRPESIGNATURE_RAW_OFFSET;
    pSignature->pRawData = pbRaw;

    PRTLDRREADER const pReader = pModPe->Core.pReader;
    int rc = pReader->pfnRead(pReader, pbRaw, cbTable, pModPe->SecurityDir.VirtualAddress);
    if (RT_FAILURE(rc))
        rc = RTErrInfoSetF(pErrInfo, VERR_LDRVI_READ_ERROR_SIGNATURE, "Signature read error: %Rrc", rc);
    else
    {
        WIN_CERTIFICATE_HDR Hdr;
        memcpy(&Hdr, pbRaw, sizeof(Hdr));      /* the table holds at least 17 bytes */
        if (Hdr.dwLength < 16 || Hdr.dwLength > cbTable)
            rc = RTErrInfoSetF(pErrInfo, VERR_LDRVI_BAD_CERT_HDR_LENGTH,
                               "Bad WIN_CERTIFICATE length: %#x  (max %#x, signature=%u)", Hdr.dwLength, cbTable, 0);
        else if (Hdr.wRevision != WIN_CERT_REVISION_2_0)
            rc = RTErrInfoSetF(pErrInfo, VERR_LDRVI_BAD_CERT_HDR_REVISION,
                               "Unsupported WIN_CERTIFICATE revision value: %#x (signature=%u)", Hdr.wRevision, 0);
        else if (Hdr.wCertificateType != WIN_CERT_TYPE_PKCS_SIGNED_DATA)
            rc = RTErrInfoSetF(pErrInfo, VERR_LDRVI_BAD_CERT_HDR_TYPE,
                               "Unsupported WIN_CERTIFICATE certificate type: %#x (signature=%u)",
                               Hdr.wCertificateType, 0);
        else if (RT_ALIGN_32(Hdr.dwLength, 8) < cbTable)
            rc = RTErrInfoSet(pErrInfo, VERR_LDRVI_BAD_CERT_MULTIPLE, "Multiple WIN_CERTIFICATE entries are not supported.");
        else
        {
            *ppSignature = pSignature;
            return VINF_SUCCESS;
        }
    }
    RTMemTmpFree(pSignature);
    return rc;
}

/** Decodes the signed data and checks that it is a sane Authenticode signature. */
static int rtldrPeDecodeSignature(PRTLDRPESIGNATURE pSignature, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    WIN_CERTIFICATE_HDR Hdr;
    memcpy(&Hdr, pSignature->pRawData, sizeof(Hdr));

    RTASN1CURSORPRIMARY PrimaryCursor;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&PrimaryCursor, pSignature->pRawData + sizeof(Hdr),
                                                    Hdr.dwLength - (uint32_t)sizeof(Hdr), pErrInfo,
                                                    &g_RTAsn1DefaultAllocator, 0, "WinCert");
    int rc = RTCrPkcs7ContentInfo_DecodeAsn1(pCursor, 0, &pSignature->ContentInfo, "CI");
    if (RT_FAILURE(rc))
        return rc;

    /* Not signed data: decoded, but no digest type, so the image-hash step fails. */
    if (!RTCrPkcs7ContentInfo_IsSignedData(&pSignature->ContentInfo))
        return VINF_SUCCESS;

    PCRTCRPKCS7SIGNEDDATA const pSignedData = pSignature->ContentInfo.u.pSignedData;
    pSignature->pSignedData = pSignedData;
    if (   !pSignedData
        || strcmp(pSignedData->ContentInfo.ContentType.szObjId, RTCRSPCINDIRECTDATACONTENT_OID) != 0
        || !pSignedData->ContentInfo.u.pIndirectDataContent)
        return RTErrInfoSetF(pErrInfo, VERR_LDRVI_EXPECTED_INDIRECT_DATA_CONTENT_OID,
                             "Unknown pSignedData.ContentInfo.ContentType.szObjId value: %s (expected %s)",
                             pSignedData ? pSignedData->ContentInfo.ContentType.szObjId : "",
                             RTCRSPCINDIRECTDATACONTENT_OID);
    PCRTCRSPCINDIRECTDATACONTENT const pIndData = pSignedData->ContentInfo.u.pIndirectDataContent;
    pSignature->pIndData = pIndData;

    rc = RTCrPkcs7SignedData_CheckSanity(pSignedData,
                                         RTCRPKCS7SD_SANITY_F_AUTHENTICODE_RULES | RTCRPKCS7SD_SANITY_F_KNOWN_DIGESTS
                                         | RTCRPKCS7SD_SANITY_F_SIGNER_CERTS_SHIPPED,
                                         pErrInfo, "SD");
    if (RT_FAILURE(rc))
        return rc;
    rc = RTCrSpcIndirectDataContent_CheckSanityEx(pIndData, pSignedData,
                                                  RTCRSPCINDIRECTDATACONTENT_SANITY_F_ONLY_KNOWN_HASH, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;

    pSignature->enmDigest = RTCrX509AlgorithmIdentifier_QueryDigestType(&pIndData->DigestInfo.DigestAlgorithm);
    if (pSignature->enmDigest == RTDIGESTTYPE_INVALID)
        return VERR_INTERNAL_ERROR_4;
    return VINF_SUCCESS;
}

/** Checks a page-hash table (SHA-1 or SHA-256 entries) against the image file. */
static int rtldrPeCheckPageHashes(PRTLDRMODPE pModPe, PCRTCRSPCSERIALIZEDOBJECTATTRIBUTE pAttrib, RTDIGESTTYPE enmDigest,
                                  void *pvScratch, uint32_t cbScratch, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (cbScratch < RTLDRPE_PAGE_SIZE)
        return VERR_INTERNAL_ERROR_3;

    RTLDRPEHASHSPECIALS Places;
    int rc = rtldrPeHashSpecials(pModPe, &Places, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;

    PCRTASN1OCTETSTRING const pRaw = pAttrib->u.pPageHashes ? &pAttrib->u.pPageHashes->RawData : NULL;
    uint32_t const cbTable = pRaw ? pRaw->Asn1Core.cb : 0;
    uint8_t const *pbTable = pRaw ? pRaw->Asn1Core.uData.pu8 : NULL;
    uint32_t const cbHash  = rtLdrPE_HashGetHashSize(enmDigest);
    uint32_t const cbEntry = 4 + cbHash;
    /* An empty table has not even the terminating entry. */
    if (!cbTable || !pbTable || cbTable % cbEntry != 0)
        return RTErrInfoSetF(pErrInfo, VERR_LDRVI_PAGE_HASH_TAB_SIZE_OVERFLOW, "Page hashes size issue: cb=%#x cbHash=%#x",
                             cbTable, cbHash);
    uint32_t const cPages = cbTable / cbEntry - 1;

    PRTLDRREADER const pReader = pModPe->Core.pReader;
    uint8_t * const pbScratch = (uint8_t *)pvScratch;
    uint32_t const cbWindowMax = cbScratch & ~(RTLDRPE_PAGE_SIZE - 1);
    uint32_t offWindow = 0;
    uint32_t cbWindow  = 0;
    uint32_t offPrev   = 0;
    for (uint32_t iPage = 0; iPage < cPages; iPage++)
    {
        uint8_t const *pbEntry = &pbTable[iPage * cbEntry];
        uint32_t offPage;
        memcpy(&offPage, pbEntry, sizeof(offPage));
        if (offPage >= Places.cbToHash)
            return RTErrInfoSetF(pErrInfo, VERR_LDRVI_PAGE_HASH_TAB_TOO_LONG,
                                 "Page hash entry #%u is beyond the signature table start: %#x, %#x",
                                 iPage, offPage, Places.cbToHash);
        if (iPage > 0 && offPage < offPrev)
            return RTErrInfoSetF(pErrInfo, VERR_LDRVI_PAGE_HASH_TAB_NOT_STRICTLY_SORTED,
                                 "Page hash table is not strictly sorted: entry #%u @%#x, previous @%#x\n",
                                 iPage, offPage, offPrev);
        offPrev = offPage;

        /* The page ends at the next entry's offset when that comes first, and at the hashed length. */
        uint32_t offNext;
        memcpy(&offNext, pbEntry + cbEntry, sizeof(offNext));
        uint32_t cbPage = RTLDRPE_PAGE_SIZE;
        if (offNext - offPage < cbPage)
            cbPage = offNext - offPage;
        if (cbPage > Places.cbToHash - offPage)
            cbPage = Places.cbToHash - offPage;

        /* Bring the page into the window. */
        if (offPage < offWindow || (uint64_t)offPage + cbPage > (uint64_t)offWindow + cbWindow)
        {
            uint32_t const cbRead = RT_MIN(Places.cbToHash - offPage, cbWindowMax);
            rc = pReader->pfnRead(pReader, pbScratch, cbRead, offPage);
            if (RT_FAILURE(rc))
            {
                cbWindow = 0;
                return RTErrInfoSetF(pErrInfo, VERR_LDRVI_READ_ERROR_HASH,
                                     "Page hash read error at %#x: %Rrc (cbScratchRead=%#zx)", offPage, rc, (size_t)cbRead);
            }
            offWindow = offPage;
            cbWindow  = cbRead;
        }

        RTLDRPEHASHCTXUNION HashCtx;
        rtLdrPE_HashInit(&HashCtx, enmDigest);
        rtldrPeHashSkippingSpecials(&HashCtx, enmDigest, &pbScratch[offPage - offWindow], offPage, cbPage, &Places);
        if (cbPage < RTLDRPE_PAGE_SIZE)
        {
            static uint8_t const s_abZeroPage[RTLDRPE_PAGE_SIZE] = { 0 };
            rtLdrPE_HashUpdate(&HashCtx, enmDigest, s_abZeroPage, RTLDRPE_PAGE_SIZE - cbPage);
        }
        RTLDRPEHASHRESUNION HashRes;
        rtLdrPE_HashFinalize(&HashCtx, enmDigest, &HashRes);
        if (memcmp(&HashRes, pbEntry + 4, cbHash) != 0)
            return RTErrInfoSetF(pErrInfo, VERR_LDRVI_PAGE_HASH_MISMATCH,
                                 "Page hash failed for page #%u, @%#x, %#x bytes: %.*Rhxs != %.*Rhxs",
                                 iPage, offPage, cbPage, (int)cbHash, pbEntry + 4, (int)cbHash, &HashRes);
    }

    /* The terminating entry carries no hash. */
    uint8_t const *pbLast = &pbTable[cPages * cbEntry];
    if (ASMMemFirstNonZero(pbLast + 4, cbHash) != NULL)
    {
        uint32_t offLast;
        memcpy(&offLast, pbLast, sizeof(offLast));
        return RTErrInfoSetF(pErrInfo, VERR_LDRVI_PAGE_HASH_TAB_TOO_LONG, "Maltform final page hash table entry: #%u %#010x %.*Rhxs",
                             cPages, offLast, (int)cbHash, pbLast + 4);
    }
    return VINF_SUCCESS;
}

/** Hashes the image, compares the result with the signed digest and checks the page hashes. */
static int rtldrPeCheckImageHash(PRTLDRMODPE pModPe, PRTLDRPESIGNATURE pSignature, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    RTDIGESTTYPE const enmDigest = pSignature->enmDigest;
    if (enmDigest <= RTDIGESTTYPE_INVALID || enmDigest >= RTDIGESTTYPE_END)
        return VERR_INTERNAL_ERROR_4;
    PCRTASN1OCTETSTRING const pDigest = &pSignature->pIndData->DigestInfo.Digest;
    if (!pDigest->Asn1Core.cb || !RT_VALID_PTR(pDigest->Asn1Core.uData.pv))
        return VERR_INTERNAL_ERROR_5;
    uint32_t const cbHash = rtLdrPE_HashGetHashSize(enmDigest);
    if (!cbHash)
        return VERR_NOT_SUPPORTED;
    if (pDigest->Asn1Core.cb != cbHash)
        return VERR_INTERNAL_ERROR_5;

    uint32_t cbScratch;
    void *pvScratch = rtldrPeAllocScratch(RTLDRPE_VERIFY_SCRATCH_SIZE, &cbScratch);
    if (!pvScratch)
        return RTErrInfoSet(pErrInfo, VERR_NO_TMP_MEMORY, "Failed to allocate 4KB of scratch space for hashing image.");

    int rc = rtldrPeHashImageFile(pModPe, pvScratch, cbScratch, enmDigest, &pSignature->HashCtx, &pSignature->HashRes,
                                  pErrInfo);
    if (RT_SUCCESS(rc))
    {
        if (memcmp(&pSignature->HashRes, pDigest->Asn1Core.uData.pv, cbHash) != 0)
            rc = RTErrInfoSetF(pErrInfo, VERR_LDRVI_IMAGE_HASH_MISMATCH,
                               "Full image signature mismatch: %.*Rhxs, expected %.*Rhxs",
                               (int)cbHash, &pSignature->HashRes, (int)cbHash, pDigest->Asn1Core.uData.pv);
        else
        {
            /* Version 2 (SHA-256) page hashes win; version 1 (SHA-1) only when there are none of them. */
            PCRTCRSPCSERIALIZEDOBJECTATTRIBUTE pAttrib =
                RTCrSpcIndirectDataContent_GetPeImageObjAttrib(pSignature->pIndData,
                                                               RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V2);
            if (pAttrib)
                rc = rtldrPeCheckPageHashes(pModPe, pAttrib, RTDIGESTTYPE_SHA256, pvScratch, cbScratch, pErrInfo);
            else
            {
                pAttrib = RTCrSpcIndirectDataContent_GetPeImageObjAttrib(pSignature->pIndData,
                                                                         RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V1);
                if (pAttrib)
                    rc = rtldrPeCheckPageHashes(pModPe, pAttrib, RTDIGESTTYPE_SHA1, pvScratch, cbScratch, pErrInfo);
            }
        }
    }

    RTMemTmpFree(pvScratch);
    return rc;
}


/** Slot 18: checks the embedded signature and, when every check passed, hands it to the callback. */
DECLHIDDEN(DECLCALLBACK(int)) rtldrPeVerifySignature(PRTLDRMODINTERNAL pMod, PFNRTLDRVALIDATESIGNEDDATA pfnCallback,
                                                     void *pvUser, PRTERRINFO pErrInfo)
{
    PRTLDRMODPE const pModPe = (PRTLDRMODPE)pMod;
    int rc = rtldrPeCheckSecurityEntry(pModPe, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;

    PRTLDRPESIGNATURE pSignature = NULL;
    rc = rtldrPeReadSignature(pModPe, &pSignature, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;

    rc = rtldrPeDecodeSignature(pSignature, pErrInfo);
    if (RT_SUCCESS(rc))
        rc = rtldrPeCheckImageHash(pModPe, pSignature, pErrInfo);
    if (RT_SUCCESS(rc))
        rc = pfnCallback(&pModPe->Core, RTLDRSIGNATURETYPE_PKCS7_SIGNED_DATA, &pSignature->ContentInfo,
                         sizeof(pSignature->ContentInfo), pErrInfo, pvUser);

    RTCrPkcs7ContentInfo_Delete(&pSignature->ContentInfo);
    RTMemTmpFree(pSignature);
    return rc;
}


/** Slot 19: the Authenticode hash of the image as hexadecimal text. */
DECLHIDDEN(DECLCALLBACK(int)) rtldrPeHashImage(PRTLDRMODINTERNAL pMod, RTDIGESTTYPE enmDigest, char *pszDigest,
                                               size_t cbDigest)
{
    PRTLDRMODPE const pModPe = (PRTLDRMODPE)pMod;
    uint32_t cbScratch;
    void *pvScratch = rtldrPeAllocScratch(RTLDRPE_HASH_SCRATCH_SIZE, &cbScratch);
    if (!pvScratch)
        return VERR_NO_TMP_MEMORY;

    RTLDRPEHASHCTXUNION HashCtx;
    RTLDRPEHASHRESUNION HashRes;
    int rc = rtldrPeHashImageFile(pModPe, pvScratch, cbScratch, enmDigest, &HashCtx, &HashRes, NULL);
    if (RT_SUCCESS(rc))
    {
        switch (enmDigest)
        {
            case RTDIGESTTYPE_MD5:      rc = RTMd5ToString(HashRes.abMd5Digest, pszDigest, cbDigest); break;
            case RTDIGESTTYPE_SHA1:     rc = RTSha1ToString(HashRes.abSha1Digest, pszDigest, cbDigest); break;
            case RTDIGESTTYPE_SHA256:   rc = RTSha256ToString(HashRes.abSha256Digest, pszDigest, cbDigest); break;
            case RTDIGESTTYPE_SHA512:   rc = RTSha512ToString(HashRes.abSha512Digest, pszDigest, cbDigest); break;
            default:                    rc = VERR_INTERNAL_ERROR_3; break;
        }
    }

    RTMemTmpFree(pvScratch);
    return rc;
}
