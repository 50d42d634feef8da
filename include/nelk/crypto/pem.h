/*
 * PEM reader (RTCrPem): splits a file or buffer into sections, each block
 * between a "-----BEGIN <marker>-----" and the matching END line becoming
 * its Base64-decoded body when the caller accepts the marker; content that
 * is not PEM text can be taken whole as one raw (DER) section.
 */
#ifndef NELK_CRYPTO_PEM_H
#define NELK_CRYPTO_PEM_H

#include <nelk/types.h>
#include <nelk/errinfo.h>

RT_C_DECLS_BEGIN

/** One word of a marker. */
typedef struct RTCRPEMMARKERWORD
{
    const char     *pszWord;
    uint32_t        cchWord;
} RTCRPEMMARKERWORD;
typedef const RTCRPEMMARKERWORD *PCRTCRPEMMARKERWORD;

/** A marker: its words in the order they appear on the line. */
typedef struct RTCRPEMMARKER
{
    PCRTCRPEMMARKERWORD paWords;
    uint32_t            cWords;
} RTCRPEMMARKER;
typedef const RTCRPEMMARKER *PCRTCRPEMMARKER;

/** One section of a parsed file; the list owns every section and its data. */
typedef struct RTCRPEMSECTION
{
    struct RTCRPEMSECTION const *pNext;
    /** The marker that matched (an element of the caller's list); NULL for a raw section. */
    PCRTCRPEMMARKER     pMarker;
    /** The decoded body, or a copy of the whole content for a raw section; NULL when undecodable. */
    uint8_t            *pbData;
    size_t              cbData;
    /** A second owned buffer (left empty by the reader, freed when set). */
    uint8_t            *pbExtra;
    size_t              cbExtra;
} RTCRPEMSECTION;
typedef RTCRPEMSECTION *PRTCRPEMSECTION;
typedef const RTCRPEMSECTION *PCRTCRPEMSECTION;

/** @name Parse and read flags.
 * @{ */
/** A section whose body is not valid Base64 stays in the list without data. */
#define RTCRPEM_F_TOLERATE_BAD_BASE64   RT_BIT_32(0)
/** No text test and no raw fall-back: content without a matching section gives no sections. */
#define RTCRPEM_F_PEM_ONLY              RT_BIT_32(1)
#define RTCRPEM_F_VALID_MASK            UINT32_C(0x00000003)
/** @} */

RTDECL(int) RTCrPemParseContent(void const *pvContent, size_t cbContent, uint32_t fFlags, PCRTCRPEMMARKER paMarkers,
                                size_t cMarkers, PCRTCRPEMSECTION *ppSectionHead, PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int) RTCrPemReadFile(const char *pszFilename, uint32_t fFlags, PCRTCRPEMMARKER paMarkers, size_t cMarkers,
                            PCRTCRPEMSECTION *ppSectionHead, PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int) RTCrPemFreeSections(PCRTCRPEMSECTION pSectionHead) RT_NOEXCEPT;
RTDECL(const char *) RTCrPemFindFirstSectionInContent(void const *pvContent, size_t cbContent,
                                                      PCRTCRPEMMARKER paMarkers, size_t cMarkers) RT_NOEXCEPT;

/** The markers of X.509 certificate files: one marker, "CERTIFICATE". */
extern RTDATADECL(RTCRPEMMARKER const) g_aRTCrX509CertificateMarkers[];
/** The number of entries in g_aRTCrX509CertificateMarkers. */
extern RTDATADECL(uint32_t const) g_cRTCrX509CertificateMarkers;

RT_C_DECLS_END

#endif /* NELK_CRYPTO_PEM_H */
