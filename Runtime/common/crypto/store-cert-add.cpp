/*
 * Filling certificate stores and writing them out: adding everything of
 * another store, of a PEM or DER file, of a Java key store (in memory or a
 * file) and of the files of a directory, or only the wanted certificates
 * (picked by subject and fingerprints) from these and from the places a
 * Windows machine keeps CA certificates; and exporting a store as a PEM
 * file.
 */
#include "store-internal.h"

#include <nelk/base64.h>
#include <nelk/crypto/pem.h>
#include <nelk/dir.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/sha.h>
#include <nelk/stream.h>
#include <nelk/strbase.h>

#include <string.h>

/** The add flags the fillers accept. */
#define RTCRCERTADD_F_VALID_MASK    (RTCRCERTCTX_F_ADD_IF_NOT_FOUND | RTCRCERTADD_F_CONTINUE_ON_ERROR)

/** The markers of certificate sections in PEM files. */
static RTCRPEMMARKERWORD const g_aWordCertificate[]        = { { "CERTIFICATE", 11 } };
static RTCRPEMMARKERWORD const g_aWordTrustedCertificate[] = { { "TRUSTED", 7 }, { "CERTIFICATE", 11 } };
static RTCRPEMMARKERWORD const g_aWordX509Certificate[]    = { { "X509", 4 }, { "CERTIFICATE", 11 } };
static RTCRPEMMARKER const g_aCertificateMarkers[] =
{
    { g_aWordCertificate,        RT_ELEMENTS(g_aWordCertificate) },
    { g_aWordTrustedCertificate, RT_ELEMENTS(g_aWordTrustedCertificate) },
    { g_aWordX509Certificate,    RT_ELEMENTS(g_aWordX509Certificate) },
};

/** The first bytes of a Java key store (magic, version 2). */
static uint8_t const g_abJksHeader[8] = { 0xfe, 0xed, 0xfe, 0xed, 0x00, 0x00, 0x00, 0x02 };


RTDECL(int) RTCrStoreCertAddFromStore(RTCRSTORE hStore, uint32_t fFlags, RTCRSTORE hStoreSrc) RT_NOEXCEPT
{
    if (fFlags & ~RTCRCERTADD_F_VALID_MASK)
        return VERR_INVALID_FLAGS;
    RTCRSTORECERTSEARCH Search;
    int rc = RTCrStoreCertFindAll(hStoreSrc, &Search);
    if (RT_FAILURE(rc))
        return rc;
    PCRTCRCERTCTX pCertCtx;
    while ((pCertCtx = RTCrStoreCertSearchNext(hStoreSrc, &Search)) != NULL)
    {
        int rc2 = RTCrStoreCertAddEncoded(hStore,
                                          (fFlags & RTCRCERTCTX_F_ADD_IF_NOT_FOUND) | (pCertCtx->fFlags & RTCRCERTCTX_F_ENC_MASK),
                                          pCertCtx->pabEncoded, pCertCtx->cbEncoded, NULL);
        RTCrCertCtxRelease(pCertCtx);
        if (RT_FAILURE(rc2))
        {
            rc = rc2;
            if (!(fFlags & RTCRCERTADD_F_CONTINUE_ON_ERROR))
                break;
        }
    }
    RTCrStoreCertSearchDestroy(hStoreSrc, &Search);
    return rc;
}


/*
 * Java key stores.
 */

/** Reading state of a Java key store. */
typedef struct RTCRJKSREADER
{
    uint8_t const  *pbJks;
    size_t          offEnd;     /**< End of the entries (size - 20). */
    size_t          off;
    const char     *pszName;
    PRTERRINFO      pErrInfo;
} RTCRJKSREADER;

/** Takes cb bytes at the reading position, or fails with the end-of-data message naming the field. */
static int rtCrJksTake(RTCRJKSREADER *pReader, size_t cb, const char *pszField, uint32_t iEntry, uint8_t const **ppb) RT_NOEXCEPT
{
    if (cb > pReader->offEnd - pReader->off)
        return RTErrInfoAddF(pReader->pErrInfo, VERR_EOF, "  Unexpected end of data at %#x need %u bytes for %s (entry #%u in %s)",
                             (unsigned)pReader->off, (unsigned)cb, pszField, iEntry, pReader->pszName);
    *ppb = pReader->pbJks + pReader->off;
    pReader->off += cb;
    return VINF_SUCCESS;
}

static uint32_t rtCrJksU32(uint8_t const *pb) RT_NOEXCEPT
{
    return ((uint32_t)pb[0] << 24) | ((uint32_t)pb[1] << 16) | ((uint32_t)pb[2] << 8) | pb[3];
}

RTDECL(int) RTCrStoreCertAddFromJavaKeyStoreInMem(RTCRSTORE hStore, uint32_t fFlags, void const *pvContent, size_t cbContent,
                                                  const char *pszErrorName, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (fFlags & ~RTCRCERTADD_F_VALID_MASK)
        return VERR_INVALID_FLAGS;
    uint8_t const *pbJks = (uint8_t const *)pvContent;
    if (cbContent < 32)
        return RTErrInfoAddF(pErrInfo, VERR_WRONG_TYPE, "  Too small (%zu bytes) for java key store (%s)", cbContent, pszErrorName);
    uint32_t const uMagic = rtCrJksU32(pbJks);
    if (uMagic != UINT32_C(0xfeedfeed))
        return RTErrInfoAddF(pErrInfo, VERR_WRONG_TYPE, "  Not java key store magic %#x (%s)", uMagic, pszErrorName);
    uint32_t const uVersion = rtCrJksU32(pbJks + 4);
    if (uVersion != 2)
        return RTErrInfoAddF(pErrInfo, VERR_WRONG_TYPE, "  Unsupported java key store version %#x (%s)", uVersion, pszErrorName);
    uint32_t const cEntries = rtCrJksU32(pbJks + 8);
    if (cEntries > cbContent / 24)
        return RTErrInfoAddF(pErrInfo, VERR_WRONG_TYPE, "  Entry count %u is to high for %zu byte JKS (%s)",
                             cEntries, cbContent, pszErrorName);

    RTCRJKSREADER Reader = { pbJks, cbContent - 20, 12, pszErrorName, pErrInfo };
    int rcRet = VINF_SUCCESS;
    for (uint32_t iEntry = 0; iEntry < cEntries; iEntry++)
    {
        uint8_t const *pb = NULL;
        int rc = rtCrJksTake(&Reader, 4, "uType", iEntry, &pb);
        if (RT_FAILURE(rc))
            return rc;
        uint32_t const uType = rtCrJksU32(pb);
        if (uType != 1 && uType != 2)
            return RTErrInfoAddF(pErrInfo, VERR_WRONG_TYPE, "  uType=%#x (entry #%u in %s)", uType, iEntry, pszErrorName);
        rc = rtCrJksTake(&Reader, 2, "cbAlias", iEntry, &pb);
        if (RT_FAILURE(rc))
            return rc;
        size_t const cbAlias = ((size_t)pb[0] << 8) | pb[1];
        rc = rtCrJksTake(&Reader, cbAlias, "szAlias", iEntry, &pb);
        if (RT_SUCCESS(rc))
            rc = rtCrJksTake(&Reader, 8, "tsCreated", iEntry, &pb);
        if (RT_FAILURE(rc))
            return rc;
        uint32_t cCerts = 1;
        if (uType == 1)
        {
            rc = rtCrJksTake(&Reader, 4, "cbKey", iEntry, &pb);
            if (RT_FAILURE(rc))
                return rc;
            rc = rtCrJksTake(&Reader, rtCrJksU32(pb), "key data", iEntry, &pb);
            if (RT_SUCCESS(rc))
                rc = rtCrJksTake(&Reader, 4, "cTrustCerts", iEntry, &pb);
            if (RT_FAILURE(rc))
                return rc;
            cCerts = rtCrJksU32(pb);
        }
        for (uint32_t iCert = 0; iCert < cCerts; iCert++)
        {
            rc = rtCrJksTake(&Reader, 7, "a_achCertType", iEntry, &pb);
            if (RT_FAILURE(rc))
                return rc;
            if (memcmp(pb, "\x00\x05X.509", 7) != 0)
                return RTErrInfoAddF(pErrInfo, VERR_WRONG_TYPE, "  Unsupported certificate type %.7Rhxs (entry #%u in %s)",
                                     pb, iEntry, pszErrorName);
            rc = rtCrJksTake(&Reader, 4, "cbEncoded", iEntry, &pb);
            if (RT_FAILURE(rc))
                return rc;
            uint32_t const cbEncoded = rtCrJksU32(pb);
            rc = rtCrJksTake(&Reader, cbEncoded, "certificate data", iEntry, &pb);
            if (RT_FAILURE(rc))
                return rc;

            char szMsg[3072];
            RTERRINFO StaticErrInfo;
            RTErrInfoInit(&StaticErrInfo, szMsg, sizeof(szMsg));
            rc = RTCrStoreCertAddEncoded(hStore, RTCRCERTCTX_F_ENC_X509_DER | (fFlags & RTCRCERTCTX_F_ADD_IF_NOT_FOUND),
                                         pb, cbEncoded, &StaticErrInfo);
            if (RT_FAILURE(rc))
            {
                if (StaticErrInfo.fFlags & RTERRINFO_FLAGS_SET)
                    RTErrInfoAddF(pErrInfo, rc, "  entry #%u: %s", iEntry, StaticErrInfo.pszMsg);
                else
                    RTErrInfoAddF(pErrInfo, rc, "  entry #%u: %Rrc adding cert", iEntry, rc);
                if (!(fFlags & RTCRCERTADD_F_CONTINUE_ON_ERROR))
                    return rc;
                rcRet = rc;
            }
        }
    }
    if (Reader.off != Reader.offEnd)
        return RTErrInfoAddF(pErrInfo, VERR_TOO_MUCH_DATA, "  %zu tailing bytes (%s)", Reader.offEnd - Reader.off, pszErrorName);
    return rcRet;
}

RTDECL(int) RTCrStoreCertAddFromJavaKeyStore(RTCRSTORE hStore, uint32_t fFlags, const char *pszFilename,
                                             PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (fFlags & ~RTCRCERTADD_F_VALID_MASK)
        return VERR_INVALID_FLAGS;
    void *pvContent;
    size_t cbContent;
    int rc = RTFileReadAllEx(pszFilename, 0, 0x2000000, RTFILE_OPEN_DENY_WRITE, &pvContent, &cbContent);
    if (RT_FAILURE(rc))
        return RTErrInfoSetF(pErrInfo, rc, "RTFileReadAllEx failed with %Rrc on '%s'", rc, pszFilename);
    rc = RTCrStoreCertAddFromJavaKeyStoreInMem(hStore, fFlags, pvContent, cbContent, pszFilename, pErrInfo);
    RTFileReadAllFree(pvContent, cbContent);
    return rc;
}


/*
 * Files and directories.
 */

RTDECL(int) RTCrStoreCertAddFromFile(RTCRSTORE hStore, uint32_t fFlags, const char *pszFilename, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (fFlags & ~RTCRCERTADD_F_VALID_MASK)
        return VERR_INVALID_FLAGS;
    void *pvContent;
    size_t cbContent;
    int rc = RTFileReadAllEx(pszFilename, 0, 0x4000000, RTFILE_OPEN_DENY_WRITE, &pvContent, &cbContent);
    if (RT_FAILURE(rc))
        return RTErrInfoSetF(pErrInfo, rc, "RTFileReadAllEx failed with %Rrc on '%s'", rc, pszFilename);

    if (cbContent > 32 && memcmp(pvContent, g_abJksHeader, sizeof(g_abJksHeader)) == 0)
        rc = RTCrStoreCertAddFromJavaKeyStoreInMem(hStore, fFlags, pvContent, cbContent, pszFilename, pErrInfo);
    else
    {
        PCRTCRPEMSECTION pSectionHead;
        rc = RTCrPemParseContent(pvContent, cbContent,
                                 fFlags & RTCRCERTADD_F_CONTINUE_ON_ERROR ? RTCRPEM_F_TOLERATE_BAD_BASE64 : 0,
                                 g_aCertificateMarkers, RT_ELEMENTS(g_aCertificateMarkers), &pSectionHead, pErrInfo);
        if (RT_SUCCESS(rc))
        {
            /* With an error already recorded, the store's add gets no record, so the first message stays. */
            PRTERRINFO pAddErrInfo = pErrInfo && (pErrInfo->fFlags & RTERRINFO_FLAGS_SET) ? NULL : pErrInfo;
            for (PCRTCRPEMSECTION pSection = pSectionHead; pSection; pSection = pSection->pNext)
            {
                int rc2 = RTCrStoreCertAddEncoded(hStore,
                                                  RTCRCERTCTX_F_ENC_X509_DER | (fFlags & RTCRCERTCTX_F_ADD_IF_NOT_FOUND),
                                                  pSection->pbData, pSection->cbData, pAddErrInfo);
                if (RT_FAILURE(rc2))
                {
                    if (RT_SUCCESS(rc))
                        rc = rc2;
                    if (!(fFlags & RTCRCERTADD_F_CONTINUE_ON_ERROR))
                        break;
                }
            }
            RTCrPemFreeSections(pSectionHead);
        }
    }
    RTFileReadAllFree(pvContent, cbContent);
    return rc;
}

/** Whether a directory entry's name passes the suffix filter (no suffixes: every name). */
static bool rtCrStoreIsSuffixMatch(RTDIRENTRY const *pDirEntry, PCRTSTRTUPLE paSuffixes, size_t cSuffixes) RT_NOEXCEPT
{
    if (cSuffixes == 0)
        return true;
    size_t const cchName = pDirEntry->cbName;
    size_t i = cSuffixes;
    while (i-- > 0)
        if (   cchName > paSuffixes[i].cch
            && memcmp(&pDirEntry->szName[cchName - paSuffixes[i].cch], paSuffixes[i].psz, paSuffixes[i].cch) == 0)
            return true;
    return false;
}

/*
 * Wanted certificates.
 */

/** Validates a wanted array: VERR_NOT_FOUND when empty, VERR_INVALID_PARAMETER for an unusable entry. */
static int rtCrStoreValidateWanted(PCRTCRCERTWANTED paWanted, size_t cWanted) RT_NOEXCEPT
{
    if (cWanted == 0)
        return VERR_NOT_FOUND;
    if (!RT_VALID_PTR(paWanted))
        return VERR_INVALID_POINTER;
    for (size_t i = 0; i < cWanted; i++)
    {
        if (paWanted[i].pszSubject)
        {
            if (!*paWanted[i].pszSubject)
                return VERR_INVALID_PARAMETER;
        }
        else if (!paWanted[i].fSha1Fingerprint && !paWanted[i].fSha512Fingerprint)
            return VERR_INVALID_PARAMETER;
    }
    return VINF_SUCCESS;
}

/** The fingerprints of one encoding. */
typedef struct RTCRSTOREFINGERPRINTS
{
    uint8_t abSha1[RTSHA1_HASH_SIZE];
    uint8_t abSha512[RTSHA512_HASH_SIZE];
} RTCRSTOREFINGERPRINTS;

static void rtCrStoreFingerprints(void const *pv, size_t cb, RTCRSTOREFINGERPRINTS *pPrints) RT_NOEXCEPT
{
    RTSha1(pv, cb, pPrints->abSha1);
    RTSha512(pv, cb, pPrints->abSha512);
}

/** Whether a not yet found entry matches by size and fingerprints. */
static bool rtCrStoreWantedMatchesPrints(PCRTCRCERTWANTED pWanted, bool fFound, size_t cb,
                                         RTCRSTOREFINGERPRINTS const *pPrints) RT_NOEXCEPT
{
    return !fFound
        && (pWanted->cbEncoded == 0 || pWanted->cbEncoded == cb)
        && (!pWanted->fSha1Fingerprint || memcmp(pWanted->abSha1, pPrints->abSha1, RTSHA1_HASH_SIZE) == 0)
        && (!pWanted->fSha512Fingerprint || memcmp(pWanted->abSha512, pPrints->abSha512, RTSHA512_HASH_SIZE) == 0);
}

/** Whether a decoded certificate's subject matches the entry's subject text (no subject: true). */
static bool rtCrStoreWantedMatchesSubject(PCRTCRCERTWANTED pWanted, void const *pvCert) RT_NOEXCEPT
{
    if (!pWanted->pszSubject)
        return true;
    PCRTCRSTOREENTRYKIND pKind = rtCrStoreEntryKind(RTCRCERTCTX_F_ENC_X509_DER);
    return pKind && pKind->pfnMatchSubjectString && pKind->pfnMatchSubjectString(pvCert, pWanted->pszSubject);
}

static bool rtCrStoreWantedMatches(PCRTCRCERTWANTED pWanted, bool fFound, size_t cb, RTCRSTOREFINGERPRINTS const *pPrints,
                                   void const *pvCert) RT_NOEXCEPT
{
    return rtCrStoreWantedMatchesPrints(pWanted, fFound, cb, pPrints) && rtCrStoreWantedMatchesSubject(pWanted, pvCert);
}

/** Marks every entry the certificate matches; true when all are found then. */
static bool rtCrStoreMarkWanted(PCRTCRCERTWANTED paWanted, size_t cWanted, bool *pafFound, size_t cb,
                                RTCRSTOREFINGERPRINTS const *pPrints, void const *pvCert) RT_NOEXCEPT
{
    bool fAll = true;
    for (size_t i = 0; i < cWanted; i++)
    {
        if (rtCrStoreWantedMatches(&paWanted[i], pafFound[i], cb, pPrints, pvCert))
            pafFound[i] = true;
        fAll &= pafFound[i];
    }
    return fAll;
}

/** Whether a store context is an X.509 certificate the wanted operations consider. */
static bool rtCrStoreIsConsidered(PCRTCRCERTCTX pCertCtx) RT_NOEXCEPT
{
    return (pCertCtx->fFlags & RTCRCERTCTX_F_ENC_MASK) == RTCRCERTCTX_F_ENC_X509_DER
        && pCertCtx->cbEncoded > 0
        && pCertCtx->pCert != NULL;
}

/** The caller's found array, or a temporary zeroed one (freed by rtCrStoreFreeFound). */
static int rtCrStoreGetFound(bool *pafFoundIn, size_t cWanted, bool **ppafFound) RT_NOEXCEPT
{
    if (pafFoundIn)
    {
        if (!RT_VALID_PTR(pafFoundIn))
            return VERR_INVALID_POINTER;
        *ppafFound = pafFoundIn;
        return VINF_SUCCESS;
    }
    *ppafFound = (bool *)RTMemTmpAllocZ(cWanted * sizeof(bool));
    return *ppafFound ? VINF_SUCCESS : VERR_NO_TMP_MEMORY;
}

/** The common start of the wanted operations: flags, entries, found array. */
static int rtCrStoreWantedPrologue(uint32_t fFlags, PCRTCRCERTWANTED paWanted, size_t cWanted, bool *pafFoundIn,
                                   bool **ppafFound) RT_NOEXCEPT
{
    if (fFlags & ~RTCRCERTADD_F_VALID_MASK)
        return VERR_INVALID_FLAGS;
    int rc = rtCrStoreValidateWanted(paWanted, cWanted);
    if (RT_FAILURE(rc))
        return rc;
    return rtCrStoreGetFound(pafFoundIn, cWanted, ppafFound);
}

static void rtCrStoreFreeFound(bool *pafFoundIn, bool *pafFound) RT_NOEXCEPT
{
    if (pafFound != pafFoundIn)
        RTMemTmpFree(pafFound);
}

RTDECL(int) RTCrStoreCertCheckWanted(RTCRSTORE hStore, PCRTCRCERTWANTED paWanted, size_t cWanted, bool *pafFound) RT_NOEXCEPT
{
    int rc = rtCrStoreValidateWanted(paWanted, cWanted);
    if (RT_FAILURE(rc))
        return rc;
    if (!RT_VALID_PTR(pafFound))
        return VERR_INVALID_POINTER;
    memset(pafFound, 0, cWanted * sizeof(bool));

    RTCRSTORECERTSEARCH Search;
    rc = RTCrStoreCertFindAll(hStore, &Search);
    if (RT_FAILURE(rc))
        return rc;
    rc = VWRN_NOT_FOUND;
    PCRTCRCERTCTX pCertCtx;
    while ((pCertCtx = RTCrStoreCertSearchNext(hStore, &Search)) != NULL)
    {
        bool fAll = false;
        if (rtCrStoreIsConsidered(pCertCtx))
        {
            RTCRSTOREFINGERPRINTS Prints;
            rtCrStoreFingerprints(pCertCtx->pabEncoded, pCertCtx->cbEncoded, &Prints);
            fAll = rtCrStoreMarkWanted(paWanted, cWanted, pafFound, pCertCtx->cbEncoded, &Prints, pCertCtx->pCert);
        }
        RTCrCertCtxRelease(pCertCtx);
        if (fAll)
        {
            rc = VINF_SUCCESS;
            break;
        }
    }
    RTCrStoreCertSearchDestroy(hStore, &Search);
    return rc;
}

RTDECL(int) RTCrStoreCertAddWantedFromStore(RTCRSTORE hStore, uint32_t fFlags, RTCRSTORE hSrcStore, PCRTCRCERTWANTED paWanted,
                                            size_t cWanted, bool *pafFoundIn) RT_NOEXCEPT
{
    bool *pafFound;
    int rc = rtCrStoreWantedPrologue(fFlags, paWanted, cWanted, pafFoundIn, &pafFound);
    if (RT_FAILURE(rc))
        return rc;

    RTCRSTORECERTSEARCH Search;
    rc = RTCrStoreCertFindAll(hSrcStore, &Search);
    if (RT_SUCCESS(rc))
    {
        rc = VWRN_NOT_FOUND;
        bool fFailed = false;
        PCRTCRCERTCTX pCertCtx;
        while ((pCertCtx = RTCrStoreCertSearchNext(hSrcStore, &Search)) != NULL)
        {
            bool fStop = false;
            if (rtCrStoreIsConsidered(pCertCtx))
            {
                RTCRSTOREFINGERPRINTS Prints;
                rtCrStoreFingerprints(pCertCtx->pabEncoded, pCertCtx->cbEncoded, &Prints);
                size_t i = 0;
                while (i < cWanted && !rtCrStoreWantedMatches(&paWanted[i], pafFound[i], pCertCtx->cbEncoded, &Prints, pCertCtx->pCert))
                    i++;
                if (i < cWanted)
                {
                    int rc2 = RTCrStoreCertAddEncoded(hStore, RTCRCERTCTX_F_ENC_X509_DER | (fFlags & RTCRCERTCTX_F_ADD_IF_NOT_FOUND),
                                                      pCertCtx->pabEncoded, pCertCtx->cbEncoded, NULL);
                    if (RT_FAILURE(rc2))
                    {
                        rc = rc2;
                        fFailed = true;
                        fStop = !(fFlags & RTCRCERTADD_F_CONTINUE_ON_ERROR);
                    }
                    else if (rtCrStoreMarkWanted(paWanted, cWanted, pafFound, pCertCtx->cbEncoded, &Prints, pCertCtx->pCert))
                    {
                        if (!fFailed)
                            rc = VINF_SUCCESS;
                        fStop = true;
                    }
                }
            }
            RTCrCertCtxRelease(pCertCtx);
            if (fStop)
                break;
        }
        RTCrStoreCertSearchDestroy(hSrcStore, &Search);
    }
    rtCrStoreFreeFound(pafFoundIn, pafFound);
    return rc;
}

/** Decodes and checks an X.509 certificate from DER bytes into a temporary record (free with rtCrStoreFreeTmpCert). */
static int rtCrStoreDecodeTmpCert(uint8_t const *pb, size_t cb, void **ppvCert, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    *ppvCert = NULL;
    PCRTCRSTOREENTRYKIND pKind = rtCrStoreEntryKind(RTCRCERTCTX_F_ENC_X509_DER);
    if (!pKind)
        return RTErrInfoSet(pErrInfo, VERR_NOT_SUPPORTED, "RTCrX509Certificate_DecodeAsn1 failed");
    void *pvCert = RTMemTmpAllocZ(pKind->cbRecord);
    if (!pvCert)
        return VERR_NO_TMP_MEMORY;
    RTASN1CURSORPRIMARY PrimaryCursor;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&PrimaryCursor, pb, (uint32_t)cb, pErrInfo, &g_RTAsn1DefaultAllocator,
                                                    RTASN1CURSOR_FLAGS_DER, "InMem");
    int rc = pKind->pfnDecode(pCursor, pvCert, pKind->pszName);
    if (RT_FAILURE(rc))
    {
        if (!pErrInfo || !(pErrInfo->fFlags & RTERRINFO_FLAGS_SET))
            RTErrInfoSet(pErrInfo, rc, "RTCrX509Certificate_DecodeAsn1 failed");
        RTMemTmpFree(pvCert);
        return rc;
    }
    rc = pKind->pfnCheckSanity(pvCert, pErrInfo, pKind->pszName);
    if (RT_FAILURE(rc))
    {
        RTAsn1VtDelete((PRTASN1CORE)pvCert);
        RTMemTmpFree(pvCert);
        return rc;
    }
    *ppvCert = pvCert;
    return VINF_SUCCESS;
}

static void rtCrStoreFreeTmpCert(void *pvCert) RT_NOEXCEPT
{
    if (pvCert)
    {
        RTAsn1VtDelete((PRTASN1CORE)pvCert);
        RTMemTmpFree(pvCert);
    }
}

RTDECL(int) RTCrStoreCertAddWantedFromFile(RTCRSTORE hStore, uint32_t fFlags, const char *pszFilename, PCRTCRCERTWANTED paWanted,
                                           size_t cWanted, bool *pafFoundIn, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    bool *pafFound;
    int rc = rtCrStoreWantedPrologue(fFlags, paWanted, cWanted, pafFoundIn, &pafFound);
    if (RT_FAILURE(rc))
        return rc;

    void *pvContent;
    size_t cbContent;
    rc = RTFileReadAllEx(pszFilename, 0, 0x4000000, RTFILE_OPEN_DENY_WRITE, &pvContent, &cbContent);
    if (RT_FAILURE(rc))
    {
        rtCrStoreFreeFound(pafFoundIn, pafFound);
        return RTErrInfoSetF(pErrInfo, rc, "RTFileReadAllEx failed with %Rrc on '%s'", rc, pszFilename);
    }

    if (cbContent > 32 && memcmp(pvContent, g_abJksHeader, sizeof(g_abJksHeader)) == 0)
    {
        RTCRSTORE hTmpStore;
        rc = RTCrStoreCreateInMem(&hTmpStore, 64);
        if (RT_FAILURE(rc))
            RTErrInfoSet(pErrInfo, rc, "Error creating temporary crypto store");
        else
        {
            rc = RTCrStoreCertAddFromJavaKeyStoreInMem(hTmpStore, fFlags | RTCRCERTCTX_F_ADD_IF_NOT_FOUND, pvContent, cbContent,
                                                       pszFilename, pErrInfo);
            if (RT_SUCCESS(rc))
                rc = RTCrStoreCertAddWantedFromStore(hStore, fFlags, hTmpStore, paWanted, cWanted, pafFound);
            RTCrStoreRelease(hTmpStore);
        }
    }
    else
    {
        PCRTCRPEMSECTION pSectionHead;
        rc = RTCrPemParseContent(pvContent, cbContent,
                                 fFlags & RTCRCERTADD_F_CONTINUE_ON_ERROR ? RTCRPEM_F_TOLERATE_BAD_BASE64 : 0,
                                 g_aCertificateMarkers, RT_ELEMENTS(g_aCertificateMarkers), &pSectionHead, pErrInfo);
        if (RT_SUCCESS(rc))
        {
            rc = VWRN_NOT_FOUND;
            for (PCRTCRPEMSECTION pSection = pSectionHead; pSection; pSection = pSection->pNext)
            {
                if (!pSection->pbData || !pSection->cbData)
                    continue;
                RTCRSTOREFINGERPRINTS Prints;
                rtCrStoreFingerprints(pSection->pbData, pSection->cbData, &Prints);
                size_t i = 0;
                while (i < cWanted && !rtCrStoreWantedMatchesPrints(&paWanted[i], pafFound[i], pSection->cbData, &Prints))
                    i++;
                if (i >= cWanted)
                    continue;

                void *pvCert;
                int rc2 = rtCrStoreDecodeTmpCert(pSection->pbData, pSection->cbData, &pvCert, pErrInfo);
                if (RT_SUCCESS(rc2))
                {
                    while (i < cWanted && !rtCrStoreWantedMatches(&paWanted[i], pafFound[i], pSection->cbData, &Prints, pvCert))
                        i++;
                    if (i < cWanted)
                    {
                        rc2 = RTCrStoreCertAddEncoded(hStore, RTCRCERTCTX_F_ENC_X509_DER | (fFlags & RTCRCERTCTX_F_ADD_IF_NOT_FOUND),
                                                      pSection->pbData, pSection->cbData,
                                                      pErrInfo && (pErrInfo->fFlags & RTERRINFO_FLAGS_SET) ? NULL : pErrInfo);
                        if (   RT_SUCCESS(rc2)
                            && rtCrStoreMarkWanted(paWanted, cWanted, pafFound, pSection->cbData, &Prints, pvCert))
                        {
                            rtCrStoreFreeTmpCert(pvCert);
                            rc = VINF_SUCCESS;
                            break;
                        }
                    }
                    rtCrStoreFreeTmpCert(pvCert);
                }
                if (RT_FAILURE(rc2) && !(fFlags & RTCRCERTADD_F_CONTINUE_ON_ERROR))
                {
                    rc = rc2;
                    break;
                }
            }
            RTCrPemFreeSections(pSectionHead);
        }
    }
    RTFileReadAllFree(pvContent, cbContent);
    rtCrStoreFreeFound(pafFoundIn, pafFound);
    return rc;
}


/**
 * Walks the regular files of a directory that pass the suffix filter and hands
 * each path to fnFile.  The fill walk (fWanted false) ends at a failure unless
 * 0x20000 is set and returns the last failure or 0; the wanted walk ends with
 * 0 when fnFile returns 0 (everything found), goes on for positive results,
 * ends at a failure unless 0x20000 is set, and returns VWRN_NOT_FOUND at the
 * end of the directory.
 */
template<typename T_FnFile>
static int rtCrStoreWalkDir(const char *pszDir, PCRTSTRTUPLE paSuffixes, size_t cSuffixes, uint32_t fFlags, bool fWanted,
                            PRTERRINFO pErrInfo, T_FnFile fnFile) RT_NOEXCEPT
{
    char szPath[4100];
    size_t const cchDir = strlen(pszDir);
    if (cchDir >= sizeof(szPath))
        return VERR_FILENAME_TOO_LONG;
    memcpy(szPath, pszDir, cchDir + 1);
    size_t const cchPath = RTPathEnsureTrailingSeparator(szPath, sizeof(szPath));
    if (!cchPath)
        return VERR_FILENAME_TOO_LONG;

    RTDIR hDir;
    int rc = RTDirOpen(&hDir, szPath);
    if (RT_FAILURE(rc))
        return fWanted ? rc : RTErrInfoAddF(pErrInfo, rc, "  RTDirOpen('%s'): %Rrc", pszDir, rc);

    union
    {
        RTDIRENTRY  DirEntry;
        uint8_t     abBuf[4374];
    } u;
    bool const fContinue = RT_BOOL(fFlags & RTCRCERTADD_F_CONTINUE_ON_ERROR);
    rc = fWanted ? VWRN_NOT_FOUND : VINF_SUCCESS;
    for (;;)
    {
        size_t cbEntry = sizeof(u);
        int rc2 = RTDirRead(hDir, &u.DirEntry, &cbEntry);
        if (RT_FAILURE(rc2))
        {
            if (rc2 != VERR_NO_MORE_FILES)
            {
                if (fWanted)
                {
                    RTErrInfoAddF(pErrInfo, rc2, "RTDirRead failed: %Rrc", rc2);
                    rc = fContinue ? VWRN_NOT_FOUND : rc2;
                }
                else
                {
                    RTErrInfoAddF(pErrInfo, rc2, "  RTDirRead failed: %Rrc", rc2);
                    rc = rc2;
                }
            }
            break;
        }
        if (RTDirEntryIsStdDotLink(&u.DirEntry))
            continue;
        if (   u.DirEntry.enmType != RTDIRENTRYTYPE_UNKNOWN
            && u.DirEntry.enmType != RTDIRENTRYTYPE_FILE
            && u.DirEntry.enmType != RTDIRENTRYTYPE_SYMLINK)
            continue;
        if (!rtCrStoreIsSuffixMatch(&u.DirEntry, paSuffixes, cSuffixes))
            continue;
        if (u.DirEntry.cbName >= sizeof(szPath) - cchPath)
            rc2 = RTErrInfoAddF(pErrInfo, VERR_FILENAME_TOO_LONG, "  Too long filename (%u bytes)", (unsigned)u.DirEntry.cbName);
        else
        {
            memcpy(&szPath[cchPath], u.DirEntry.szName, u.DirEntry.cbName + 1);
            RTDIRENTRYTYPE enmType = u.DirEntry.enmType;
            rc2 = RTDirQueryUnknownType(szPath, true /*fFollowSymlinks*/, &enmType);
            if (RT_SUCCESS(rc2))
            {
                if (enmType != RTDIRENTRYTYPE_FILE)
                    continue;
                rc2 = fnFile(szPath);
                if (fWanted && rc2 == VINF_SUCCESS)
                {
                    rc = VINF_SUCCESS;
                    break;
                }
            }
        }
        if (RT_FAILURE(rc2))
        {
            if (!fContinue)
            {
                rc = rc2;
                break;
            }
            if (!fWanted)
                rc = rc2;
        }
    }
    RTDirClose(hDir);
    return rc;
}

RTDECL(int) RTCrStoreCertAddFromDir(RTCRSTORE hStore, uint32_t fFlags, const char *pszDir, PCRTSTRTUPLE paSuffixes,
                                    size_t cSuffixes, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (fFlags & ~RTCRCERTADD_F_VALID_MASK)
        return VERR_INVALID_FLAGS;
    return rtCrStoreWalkDir(pszDir, paSuffixes, cSuffixes, fFlags, false /*fWanted*/, pErrInfo,
                            [=](const char *pszPath) { return RTCrStoreCertAddFromFile(hStore, fFlags, pszPath, pErrInfo); });
}

RTDECL(int) RTCrStoreCertAddWantedFromDir(RTCRSTORE hStore, uint32_t fFlags, const char *pszDir, PCRTSTRTUPLE paSuffixes,
                                          size_t cSuffixes, PCRTCRCERTWANTED paWanted, size_t cWanted, bool *pafFoundIn,
                                          PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszDir))
        return VERR_INVALID_POINTER;
    if (!*pszDir)
        return VERR_PATH_ZERO_LENGTH;
    bool *pafFound;
    int rc = rtCrStoreWantedPrologue(fFlags, paWanted, cWanted, pafFoundIn, &pafFound);
    if (RT_FAILURE(rc))
        return rc;
    rc = rtCrStoreWalkDir(pszDir, paSuffixes, cSuffixes, fFlags, true /*fWanted*/, pErrInfo,
                          [=](const char *pszPath)
                          {
                              return RTCrStoreCertAddWantedFromFile(hStore, fFlags | RTCRCERTCTX_F_ADD_IF_NOT_FOUND, pszPath,
                                                                    paWanted, cWanted, pafFound, pErrInfo);
                          });
    rtCrStoreFreeFound(pafFoundIn, pafFound);
    return rc;
}

/**
 * Expands each pattern (a pattern that cannot be expanded or matches nothing
 * is skipped) and hands every match to fnMatch; true as soon as one returns 0
 * (everything found).
 */
template<typename T_FnMatch>
static bool rtCrStoreFishPatterns(const char * const *papszPatterns, size_t cPatterns, uint32_t fGlobFlags,
                                  T_FnMatch fnMatch) RT_NOEXCEPT
{
    bool fDone = false;
    for (size_t i = 0; i < cPatterns && !fDone; i++)
    {
        PCRTPATHGLOBENTRY pHead = NULL;
        if (RT_SUCCESS(RTPathGlob(papszPatterns[i], fGlobFlags, &pHead, NULL)))
            for (PCRTPATHGLOBENTRY pEntry = pHead; pEntry && !fDone; pEntry = pEntry->pNext)
                fDone = fnMatch(pEntry->szPath) == VINF_SUCCESS;
        RTPathGlobFree(pHead);
    }
    return fDone;
}

RTDECL(int) RTCrStoreCertAddWantedFromFishingExpedition(RTCRSTORE hStore, uint32_t fFlags, PCRTCRCERTWANTED paWanted,
                                                        size_t cWanted, bool *pafFoundIn, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    bool *pafFound;
    int rc = rtCrStoreWantedPrologue(fFlags, paWanted, cWanted, pafFoundIn, &pafFound);
    if (RT_FAILURE(rc))
        return rc;
    fFlags |= RTCRCERTCTX_F_ADD_IF_NOT_FOUND | RTCRCERTADD_F_CONTINUE_ON_ERROR;

    /* The system stores of the user, then of the machine. */
    bool fDone = false;
    for (int iId = 1; iId <= 2 && !fDone; iId++)
    {
        RTCRSTORE hSnapshot = NIL_RTCRSTORE;
        if (RTCrStoreCreateSnapshotById(&hSnapshot, iId, NULL) >= 0)
            fDone = RTCrStoreCertAddWantedFromStore(hStore, fFlags, hSnapshot, paWanted, cWanted, pafFound) == VINF_SUCCESS;
        RTCrStoreRelease(hSnapshot);
    }

    /* Files where applications keep CA bundles on Windows machines. */
    static const char * const s_apszFiles[] =
    {
        "${SystemDrive}/cygwin/usr/share/ca-certificates/trust-source/mozilla.neutral-trust.crt",
        "${SystemDrive}/cygwin/usr/share/ca-certificates/trust-source/mozilla.trust.crt",
        "${SystemDrive}/cygwin/usr/share/doc/mutt/samples/ca-bundle.crt",
        "${SystemDrive}/cygwin/usr/jdk/latest/jre/lib/security/cacerts",
        "${SystemDrive}/cygwin/usr/share/curl/curl-ca-bundle.crt",
        "${AllProgramFiles}/Git/bin/curl-ca-bundle.crt",
        "${AllProgramFiles}/Mercurial/hgrc.d/cacert.pem",
        "${AllProgramFiles}/Java/jre*/lib/security/cacerts",
        "${AllProgramFiles}/Java/jdk*/jre/lib/security/cacerts",
        "${AllProgramFiles}/HexChat/cert.pem",
        "${SystemDrive}/BitNami/*/git/bin/curl-ca-bundle.crt",
        "${SystemDrive}/BitNami/*/heroku/data/cacert.pem",
        "${SystemDrive}/BitNami/*/heroku/vendor/gems/excon*/data/cacert.pem",
        "${SystemDrive}/BitNami/*/php/PEAR/AWSSDKforPHP/lib/requstcore/cacert.pem",
    };
    if (!fDone)
        fDone = rtCrStoreFishPatterns(s_apszFiles, RT_ELEMENTS(s_apszFiles), RTGLOB_F_NO_DIRS, [=](const char *pszPath)
        {
            return RTCrStoreCertAddWantedFromFile(hStore, fFlags, pszPath, paWanted, cWanted, pafFound, pErrInfo);
        });

    /* Directories of such applications. */
    static const char * const s_apszDirs[] =
    {
        "${SystemDrive}/cygwin/usr/share/ca-certificates/mozilla/",
        "${AllProgramFiles}/Git/ssl/certs/",
        "${AllProgramFiles}/Git/ssl/certs/expired/",
        "${AllProgramFiles}/Common Files/Apple/Internet Services/security.resources/roots/",
        "${AllProgramFiles}/Raptr/ca-certs/",
        "${SystemDrive}/Bitname/*/git/ssl/certs/",
        "${SystemDrive}/Bitnami/*/git/ssl/certs/expired/",
    };
    if (!fDone)
        fDone = rtCrStoreFishPatterns(s_apszDirs, RT_ELEMENTS(s_apszDirs), RTGLOB_F_DIRS_ONLY, [=](const char *pszPath)
        {
            return RTCrStoreCertAddWantedFromDir(hStore, fFlags, pszPath, NULL, 0, paWanted, cWanted, pafFound, pErrInfo);
        });

    size_t cFound = 0;
    for (size_t i = 0; i < cWanted; i++)
        cFound += pafFound[i];
    rtCrStoreFreeFound(pafFoundIn, pafFound);
    return cFound == cWanted ? VINF_SUCCESS : cFound > 0 ? VWRN_NOT_FOUND : VERR_NOT_FOUND;
}


/*
 * Export.
 */

RTDECL(int) RTCrStoreCertExportAsPem(RTCRSTORE hStore, uint32_t fFlags, const char *pszFilename) RT_NOEXCEPT
{
    if (fFlags)
        return VERR_INVALID_FLAGS;
    RTCRSTORECERTSEARCH Search;
    int rc = RTCrStoreCertFindAll(hStore, &Search);
    if (RT_FAILURE(rc))
        return rc;
    PRTSTREAM pStream;
    rc = RTStrmOpen(pszFilename, "w", &pStream);
    if (RT_SUCCESS(rc))
    {
        char   *pszBase64 = NULL;
        size_t  cbBase64 = 0;
        PCRTCRCERTCTX pCertCtx;
        while ((pCertCtx = RTCrStoreCertSearchNext(hStore, &Search)) != NULL)
        {
            const char *pszMarker;
            switch (pCertCtx->fFlags & RTCRCERTCTX_F_ENC_MASK)
            {
                case RTCRCERTCTX_F_ENC_X509_DER: pszMarker = "CERTIFICATE"; break;
                case RTCRCERTCTX_F_ENC_TAF_DER:  pszMarker = "TRUST ANCHOR"; break;
                default:                         pszMarker = NULL; break;
            }
            if (pszMarker && pCertCtx->cbEncoded > 0)
            {
                size_t const cchEncoded = RTBase64EncodedLength(pCertCtx->cbEncoded);
                if (cchEncoded >= cbBase64)
                {
                    size_t const cbNew = RT_ALIGN_Z(cchEncoded + 64, 128);
                    void *pvNew = RTMemRealloc(pszBase64, cbNew);
                    if (!pvNew)
                        rc = VERR_NO_MEMORY;
                    else
                    {
                        pszBase64 = (char *)pvNew;
                        cbBase64 = cbNew;
                    }
                }
                if (RT_SUCCESS(rc))
                    rc = RTBase64Encode(pCertCtx->pabEncoded, pCertCtx->cbEncoded, pszBase64, cbBase64, NULL);
                if (RT_SUCCESS(rc))
                {
                {
                    const char * const apszParts[] = { "-----BEGIN ", pszMarker, "-----\n", pszBase64,
                                                       "\n-----END ", pszMarker, "-----\n" };
                    for (size_t i = 0; i < RT_ELEMENTS(apszParts) && RT_SUCCESS(rc); i++)
                        rc = RTStrmPutStr(pStream, apszParts[i]);
                }
                }
            }
            RTCrCertCtxRelease(pCertCtx);
            if (RT_FAILURE(rc))
                break;
        }
        RTMemFree(pszBase64);
        int rc2 = RTStrmFlush(pStream);
        if (RT_SUCCESS(rc))
            rc = rc2;
        rc2 = RTStrmClose(pStream);
        if (RT_SUCCESS(rc))
            rc = rc2;
    }
    RTCrStoreCertSearchDestroy(hStore, &Search);
    return rc;
}
