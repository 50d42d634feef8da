/*
 * Filling certificate stores and writing them out: adding everything of
 * another store, of a PEM or DER file, of a Java key store (in memory or a
 * file) and of the files of a directory; and exporting a store as a PEM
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

RTDECL(int) RTCrStoreCertAddFromDir(RTCRSTORE hStore, uint32_t fFlags, const char *pszDir, PCRTSTRTUPLE paSuffixes,
                                    size_t cSuffixes, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (fFlags & ~RTCRCERTADD_F_VALID_MASK)
        return VERR_INVALID_FLAGS;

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
        return RTErrInfoAddF(pErrInfo, rc, "  RTDirOpen('%s'): %Rrc", pszDir, rc);

    union
    {
        RTDIRENTRY  DirEntry;
        uint8_t     abBuf[4374];
    } u;
    rc = VINF_SUCCESS;
    for (;;)
    {
        size_t cbEntry = sizeof(u);
        int rc2 = RTDirRead(hDir, &u.DirEntry, &cbEntry);
        if (RT_FAILURE(rc2))
        {
            if (rc2 != VERR_NO_MORE_FILES)
            {
                RTErrInfoAddF(pErrInfo, rc2, "  RTDirRead failed: %Rrc", rc2);
                rc = rc2;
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
        {
            rc2 = RTErrInfoAddF(pErrInfo, VERR_FILENAME_TOO_LONG, "  Too long filename (%u bytes)", (unsigned)u.DirEntry.cbName);
        }
        else
        {
            memcpy(&szPath[cchPath], u.DirEntry.szName, u.DirEntry.cbName + 1);
            RTDIRENTRYTYPE enmType = u.DirEntry.enmType;
            rc2 = RTDirQueryUnknownType(szPath, true /*fFollowSymlinks*/, &enmType);
            if (RT_SUCCESS(rc2))
            {
                if (enmType != RTDIRENTRYTYPE_FILE)
                    continue;
                rc2 = RTCrStoreCertAddFromFile(hStore, fFlags, szPath, pErrInfo);
            }
        }
        if (RT_FAILURE(rc2))
        {
            rc = rc2;
            if (!(fFlags & RTCRCERTADD_F_CONTINUE_ON_ERROR))
                break;
        }
    }
    RTDirClose(hDir);
    return rc;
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
