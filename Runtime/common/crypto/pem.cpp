/*
 * The PEM reader: marker-line search, the text test, section parsing with
 * Base64 bodies, the raw (DER) fall-back, reading files, and freeing lists.
 * Also the marker list of X.509 certificate files.
 *
 * Every search works on offsets checked against the content size before a
 * byte is read, so arbitrary content (binary, truncated lines) is safe.
 */
#include <nelk/crypto/pem.h>

#include <nelk/base64.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>

#include <cstring>

// Splits text with BEGIN and END marker lines into a linked list of sections, each with its
// Base64-decoded body and a pointer to the marker it matched. The parser finds a BEGIN line, looks
// for the END line of the same marker, decodes what lies between and repeats behind the END line.
// Other non-empty content becomes one section with a copy of the raw bytes, unless the flags
// demand PEM. Files go through the same parser, and RTCrPemFreeSections releases the lists.
// Sections point into the caller's marker table, which must outlive them.
static RTCRPEMMARKERWORD const g_aWordsCertificate[] = { { "CERTIFICATE", sizeof("CERTIFICATE") - 1 } };

RTCRPEMMARKER const g_aRTCrX509CertificateMarkers[] = { { g_aWordsCertificate, RT_ELEMENTS(g_aWordsCertificate) } };
uint32_t const g_cRTCrX509CertificateMarkers = RT_ELEMENTS(g_aRTCrX509CertificateMarkers);

/** The largest file RTCrPemReadFile reads (longer ones are read up to it). */
#define RTCRPEM_MAX_FILE_SIZE   UINT32_C(0x4000000)

static inline bool rtCrPemIsBlank(uint8_t ch)
{
    return ch == ' ' || ch == '\t';
}

static inline bool rtCrPemIsSpace(uint8_t ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

/**
 * Matches one marker at off (just after the lead word and its blanks).
 * Returns true with *poffAfter set behind the closing dashes and the white
 * space after them; false with *poffAfter where the attempt stopped.
 */
static bool rtCrPemMatchMarker(uint8_t const *pb, size_t cb, size_t off, PCRTCRPEMMARKER pMarker, size_t *poffAfter)
{
    for (uint32_t iWord = 0; iWord < pMarker->cWords; iWord++)
    {
        PCRTCRPEMMARKERWORD pWord = &pMarker->paWords[iWord];
        // One byte must remain after the word, hence <= and not <: pb[off] is read right behind it
        // when another word follows.
        if (   cb - off <= pWord->cchWord
            || memcmp(&pb[off], pWord->pszWord, pWord->cchWord) != 0)
        {
            *poffAfter = off;
            return false;
        }
        off += pWord->cchWord;
        if (iWord + 1 < pMarker->cWords)
        {
            /* Blanks separate the words. */
            if (!rtCrPemIsBlank(pb[off]))
            {
                *poffAfter = off;
                return false;
            }
            while (off < cb && rtCrPemIsBlank(pb[off]))
                off++;
        }
        else
            while (off < cb && rtCrPemIsBlank(pb[off]))
                off++;
    }

    /* The closing dashes: at least three, then any white space. */
    if (cb - off < 4 || pb[off] != '-' || pb[off + 1] != '-' || pb[off + 2] != '-')
    {
        *poffAfter = off;
        return false;
    }
    while (off < cb && pb[off] == '-')
        off++;
    // Swallowing the line ending here makes the returned offset the start of the Base64 body after
    // a BEGIN line.
    while (off < cb && rtCrPemIsSpace(pb[off]))
        off++;
    *poffAfter = off;
    return true;
}

/**
 * Finds the next "-----<lead word> <marker>-----" line from offStart.
 * Returns true with the marker, the offset of the line's first dash and the
 * offset just after the line.
 */
static bool rtCrPemFindMarker(uint8_t const *pb, size_t cb, size_t offStart, const char *pszLeadWord,
                              PCRTCRPEMMARKER paMarkers, size_t cMarkers,
                              PCRTCRPEMMARKER *ppMatch, size_t *poffBegin, size_t *poffAfter)
{
    size_t const cchLeadWord = strlen(pszLeadWord);
    if (offStart >= cb)
        return false;
    size_t off = offStart;
    // off never passes cb, so the subtraction cannot wrap, and each pass moves off past at least
    // one dash, so the loop ends.
    while (cb - off > 6)
    {
        uint8_t const *pbDash = (uint8_t const *)memchr(&pb[off], '-', cb - off);
        if (!pbDash)
            return false;
        off = (size_t)(pbDash - pb);
        if (cb - off < 6)
            return false;
        // Fewer than three dashes cannot open a marker line. Stepping over a single one is enough,
        // as the next memchr finds any that follow.
        if (pb[off + 1] != '-' || pb[off + 2] != '-')
        {
            off++;
            continue;
        }

        size_t const offLine = off;
        while (off < cb && pb[off] == '-')
            off++;

        /* The lead word, then at least one blank. */
        if (   cb - off <= cchLeadWord
            || memcmp(&pb[off], pszLeadWord, cchLeadWord) != 0
            || !rtCrPemIsBlank(pb[off + cchLeadWord]))
            continue;
        off += cchLeadWord;
        while (off < cb && rtCrPemIsBlank(pb[off]))
            off++;

        size_t offStop = off;
        // Each marker is tried at the same position, just behind the lead word and its blanks. If
        // none fits, the search goes on from where the last attempt stopped, which is never before
        // that position.
        for (size_t iMarker = 0; iMarker < cMarkers; iMarker++)
        {
            size_t offAfter;
            if (rtCrPemMatchMarker(pb, cb, off, &paMarkers[iMarker], &offAfter))
            {
                *ppMatch   = &paMarkers[iMarker];
                *poffBegin = offLine;
                *poffAfter = offAfter;
                return true;
            }
            offStop = offAfter;
        }
        off = offStop;
    }
    return false;
}

/** Whether the content is text (a NUL last, or a last EOT/SUB, ends the test as text). */
static bool rtCrPemIsText(uint8_t const *pb, size_t cb)
{
    for (size_t off = 0; off < cb; off++)
    {
        // Bytes from 0x20 up pass, including those with the top bit set, so no character encoding
        // is checked. DER is normally told apart by its control bytes, such as the INTEGER tag
        // 0x02.
        uint8_t const ch = pb[off];
        if (ch >= 0x20 || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r')
            continue;
        if (ch == 0 && off + 1 == cb)
            return true;
        if ((ch == 0x04 || ch == 0x1a) && (off + 1 == cb || (off + 2 == cb && pb[off + 1] == 0)))
            return true;
        return false;
    }
    return true;
}

// Frees the data, the extra bytes and the node of each section. pMarker is left alone because it
// points into a marker table that the list does not own. NULL is accepted, and the result is
// always VINF_SUCCESS.
RTDECL(int) RTCrPemFreeSections(PCRTCRPEMSECTION pSectionHead) RT_NOEXCEPT
{
    PRTCRPEMSECTION pSection = (PRTCRPEMSECTION)pSectionHead;
    while (pSection)
    {
        PRTCRPEMSECTION pNext = (PRTCRPEMSECTION)pSection->pNext;
        if (pSection->pbData)
        {
            RTMemFree(pSection->pbData);
            pSection->pbData = NULL;
            pSection->cbData = 0;
        }
        if (pSection->pbExtra)
        {
            RTMemFree(pSection->pbExtra);
            pSection->pbExtra = NULL;
            pSection->cbExtra = 0;
        }
        RTMemFree(pSection);
        pSection = pNext;
    }
    return VINF_SUCCESS;
}

/** Decodes a section body into pSection; the section's data stay empty on failure. */
static int rtCrPemDecodeBody(uint8_t const *pbBody, size_t cbBody, PRTCRPEMSECTION pSection)
{
    // This first pass only measures the output, so that the buffer can be allocated at its exact
    // size; a negative result rejects the body.
    ssize_t const cbDecoded = RTBase64DecodedSizeEx((const char *)pbBody, cbBody, NULL);
    if (cbDecoded < 0)
        return VERR_INVALID_BASE64_ENCODING;
    // A decoded size of 0 still asks for 1 byte, so that NULL can only mean a lack of memory.
    uint8_t *pbData = (uint8_t *)RTMemAllocTag((size_t)cbDecoded ? (size_t)cbDecoded : 1, RTMEM_TAG);
    if (!pbData)
        return VERR_NO_MEMORY;
    size_t cbActual = 0;
    int rc = RTBase64DecodeEx((const char *)pbBody, cbBody, pbData, (size_t)cbDecoded, &cbActual, NULL);
    if (RT_SUCCESS(rc) && cbActual != (size_t)cbDecoded)
        rc = VERR_INTERNAL_ERROR_3;
    if (RT_FAILURE(rc))
    {
        RTMemFree(pbData);
        return rc;
    }
    pSection->pbData = pbData;
    pSection->cbData = cbActual;
    return VINF_SUCCESS;
}

// Success does not imply a list: empty content gives VINF_EOF, and RTCRPEM_F_PEM_ONLY without a
// section gives VWRN_NOT_FOUND, both with *ppSectionHead NULL. It is NULL after a failure too.
// pErrInfo is not filled in here, so callers get just the status.
RTDECL(int) RTCrPemParseContent(void const *pvContent, size_t cbContent, uint32_t fFlags, PCRTCRPEMMARKER paMarkers,
                                size_t cMarkers, PCRTCRPEMSECTION *ppSectionHead, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    RT_NOREF(pErrInfo);
    *ppSectionHead = NULL;
    if (cbContent == 0)
        return VINF_EOF;
    if (fFlags & ~RTCRPEM_F_VALID_MASK)
        return VERR_INVALID_FLAGS;

    // Allocated up front because both outcomes use it, as the first PEM section or as the raw one.
    PRTCRPEMSECTION pSection = (PRTCRPEMSECTION)RTMemAllocZTag(sizeof(*pSection), RTMEM_TAG);
    if (!pSection)
        return VERR_NO_MEMORY;

    uint8_t const *pb = (uint8_t const *)pvContent;
    PCRTCRPEMMARKER pMatch;
    size_t offBegin, offBodyStart, offEnd, offAfterEnd;
    // The text test keeps marker-like bytes inside binary data from being taken for PEM;
    // RTCRPEM_F_PEM_ONLY skips it. The END search accepts only the marker that BEGIN matched, and
    // a BEGIN without its END falls through to the no-section path.
    if (   ((fFlags & RTCRPEM_F_PEM_ONLY) || rtCrPemIsText(pb, cbContent))
        && rtCrPemFindMarker(pb, cbContent, 0, "BEGIN", paMarkers, cMarkers, &pMatch, &offBegin, &offBodyStart)
        && rtCrPemFindMarker(pb, cbContent, offBodyStart, "END", pMatch, 1, &pMatch, &offEnd, &offAfterEnd))
    {
        int rcRet = VINF_SUCCESS;
        PRTCRPEMSECTION *ppLink = (PRTCRPEMSECTION *)ppSectionHead;
        for (;;)
        {
            *ppLink = pSection;
            pSection->pMarker = pMatch;
            // The node is already linked in, so the failure path frees it together with the
            // earlier ones.
            int rc = rtCrPemDecodeBody(&pb[offBodyStart], offEnd - offBodyStart, pSection);
            if (RT_FAILURE(rc))
            {
                pSection->pbData = NULL;
                pSection->cbData = 0;
                // Error codes are negative, so negating this one gives a positive status that
                // counts as success. The bad section stays in the list without data and parsing
                // goes on.
                if (rc == VERR_INVALID_BASE64_ENCODING && (fFlags & RTCRPEM_F_TOLERATE_BAD_BASE64))
                    rcRet = -VERR_INVALID_BASE64_ENCODING;
                else
                {
                    RTCrPemFreeSections(*ppSectionHead);
                    *ppSectionHead = NULL;
                    return rc;
                }
            }

            /* The next section, when there is room for one. */
            size_t offNextBodyStart, offNextEnd, offNextAfterEnd, offNextBegin;
            PCRTCRPEMMARKER pNextMatch;
            // Both lines are needed: a later BEGIN without its END finishes the list and is not
            // reported.
            if (   offAfterEnd + 12 < cbContent
                && rtCrPemFindMarker(pb, cbContent, offAfterEnd, "BEGIN", paMarkers, cMarkers,
                                     &pNextMatch, &offNextBegin, &offNextBodyStart)
                && rtCrPemFindMarker(pb, cbContent, offNextBodyStart, "END", pNextMatch, 1,
                                     &pNextMatch, &offNextEnd, &offNextAfterEnd))
            {
                PRTCRPEMSECTION pNext = (PRTCRPEMSECTION)RTMemAllocZTag(sizeof(*pNext), RTMEM_TAG);
                if (!pNext)
                {
                    RTCrPemFreeSections(*ppSectionHead);
                    *ppSectionHead = NULL;
                    return VERR_NO_MEMORY;
                }
                // The link must be taken from the current node before pSection moves on to the new
                // one.
                ppLink       = (PRTCRPEMSECTION *)&pSection->pNext;
                pSection     = pNext;
                pMatch       = pNextMatch;
                offBodyStart = offNextBodyStart;
                offEnd       = offNextEnd;
                offAfterEnd  = offNextAfterEnd;
                continue;
            }
            return rcRet;
        }
    }

    /* No PEM section. */
    if (fFlags & RTCRPEM_F_PEM_ONLY)
    {
        RTMemFree(pSection);
        return VWRN_NOT_FOUND;
    }
    // Sections own their data, hence the copy. The NULL pMarker set below is what distinguishes
    // raw content from a PEM section.
    pSection->pbData = (uint8_t *)RTMemDupTag(pvContent, cbContent, RTMEM_TAG);
    if (!pSection->pbData)
    {
        RTMemFree(pSection);
        return VERR_NO_MEMORY;
    }
    pSection->cbData  = cbContent;
    pSection->pMarker = NULL;
    *ppSectionHead = pSection;
    return VINF_SUCCESS;
}

RTDECL(int) RTCrPemReadFile(const char *pszFilename, uint32_t fFlags, PCRTCRPEMMARKER paMarkers, size_t cMarkers,
                            PCRTCRPEMSECTION *ppSectionHead, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    *ppSectionHead = NULL;
    if (fFlags & ~RTCRPEM_F_VALID_MASK)
        return VERR_INVALID_FLAGS;

    void  *pvContent = NULL;
    size_t cbContent = 0;
    // The limit of 0x4000000 bytes is 64 MiB.
    int rc = RTFileReadAllEx(pszFilename, 0, RTCRPEM_MAX_FILE_SIZE, (uint32_t)RTFILE_OPEN_DENY_WRITE, &pvContent, &cbContent);
    if (RT_FAILURE(rc))
        return RTErrInfoSetF(pErrInfo, rc, "RTFileReadAllEx failed with %Rrc on '%s'", rc, pszFilename);
    rc = RTCrPemParseContent(pvContent, cbContent, fFlags, paMarkers, cMarkers, ppSectionHead, pErrInfo);
    // The sections hold their own copies and no pointers into the content, so it can be freed at
    // once, whatever the parser returned.
    RTFileReadAllFree(pvContent, cbContent);
    return rc;
}

// Returns a pointer into pvContent at the first dash of the BEGIN line, or NULL. It looks for no
// END line and makes no text test, so a hit does not promise that RTCrPemParseContent will yield a
// PEM section.
RTDECL(const char *) RTCrPemFindFirstSectionInContent(void const *pvContent, size_t cbContent,
                                                      PCRTCRPEMMARKER paMarkers, size_t cMarkers) RT_NOEXCEPT
{
    PCRTCRPEMMARKER pMatch;
    size_t offBegin, offAfter;
    if (rtCrPemFindMarker((uint8_t const *)pvContent, cbContent, 0, "BEGIN", paMarkers, cMarkers, &pMatch, &offBegin, &offAfter))
        return (const char *)pvContent + offBegin;
    return NULL;
}
