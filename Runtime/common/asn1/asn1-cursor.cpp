/*
 * The ASN.1 decoding cursor: a window of BER/CER/DER input read header by
 * header.  The primary cursor carries the error info and the allocator;
 * sub-cursors cover exactly the content of one constructed value and take it
 * from their parent when opened.  Error messages get the path of cursor
 * names in front, outermost first.
 */
#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/string.h>

#include <string.h>

#include "asn1-internal.h"

// Turns a byte window into a chain of nested cursors and checks each header before its content is
// handed on. The openers read a header, settle the tag, then give the content to a child through
// RTAsn1CursorInitSub, which also moves the parent past it. Children keep pointers to their parent
// and to the primary, so both must outlive them. Failures found while reading go through
// RTAsn1CursorSetInfoV, which follows pUp to build the path. Bytes left unread go unnoticed until
// RTAsn1CursorCheckEnd is called.
RTDECL(PRTASN1CURSOR) RTAsn1CursorInitPrimary(PRTASN1CURSORPRIMARY pPrimaryCursor, void const *pvFirst, uint32_t cb,
                                              PRTERRINFO pErrInfo, PCRTASN1ALLOCATORVTABLE pAllocator, uint32_t fFlags,
                                              const char *pszErrorTag) RT_NOEXCEPT
{
    pPrimaryCursor->Cursor.pbCur         = (uint8_t const *)pvFirst;
    pPrimaryCursor->Cursor.cbLeft        = cb;
    // Only the low eight bits are kept. Sub-cursors copy them, so the chosen encoding rules hold
    // for the whole tree.
    pPrimaryCursor->Cursor.fFlags        = (uint8_t)fFlags;
    pPrimaryCursor->Cursor.cDepth        = 0;
    pPrimaryCursor->Cursor.abReserved[0] = 0;
    pPrimaryCursor->Cursor.abReserved[1] = 0;
    // The primary points at itself, so code holding any cursor of the tree reaches the error info
    // and allocator the same way.
    pPrimaryCursor->Cursor.pPrimary      = pPrimaryCursor;
    // The NULL ends the walk over pUp when an error path is built.
    pPrimaryCursor->Cursor.pUp           = NULL;
    pPrimaryCursor->Cursor.pszErrorTag   = pszErrorTag;
    pPrimaryCursor->pErrInfo             = pErrInfo;
    pPrimaryCursor->pAllocator           = pAllocator;
    return &pPrimaryCursor->Cursor;
}

/** Checks shared by both sub-cursor initialisers; fills the child on success. */
static int rtAsn1CursorInitSubWorker(PRTASN1CURSOR pParent, uint8_t const *pbFirst, uint32_t cb, uint32_t cbAvail,
                                     PRTASN1CURSOR pChild, const char *pszErrorTag)
{
    if (!pParent->pPrimary)
        return VERR_ASN1_INTERNAL_ERROR_1;
    /* The parent must stand on input; a window of bytes must have a start. */
    if (!pParent->pbCur || (!pbFirst && cb))
        return VERR_ASN1_INTERNAL_ERROR_2;
    // The primary has depth 0 and each child one more, so the deepest cursor allowed has depth
    // RTASN1_MAX_NESTING - 1. The test comes before the narrowing to uint8_t below, and it bounds
    // recursion driven by nested input.
    if ((unsigned)pParent->cDepth + 1 >= RTASN1_MAX_NESTING)
        return VERR_ASN1_TOO_DEEPLY_NESTED;
    if (cb > cbAvail)
        return VERR_ASN1_INTERNAL_ERROR_3;
    // The child is written only after all checks have passed, so a failed call leaves it
    // untouched.
    pChild->pbCur         = pbFirst;
    pChild->cbLeft        = cb;
    pChild->fFlags        = pParent->fFlags;
    pChild->cDepth        = (uint8_t)(pParent->cDepth + 1);
    pChild->abReserved[0] = 0;
    pChild->abReserved[1] = 0;
    pChild->pPrimary      = pParent->pPrimary;
    pChild->pUp           = pParent;
    pChild->pszErrorTag   = pszErrorTag;
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1CursorInitSub(PRTASN1CURSOR pParent, uint32_t cb, PRTASN1CURSOR pChild, const char *pszErrorTag) RT_NOEXCEPT
{
    int rc = rtAsn1CursorInitSubWorker(pParent, pParent->pbCur, cb, pParent->cbLeft, pChild, pszErrorTag);
    // The parent skips the content at once and then stands on the next sibling, whatever the child
    // goes on to read. With 10 bytes left and cb=4, the child gets 4 bytes and the parent keeps 6.
    // On failure the parent does not move.
    if (RT_SUCCESS(rc))
    {
        pParent->pbCur  += cb;
        pParent->cbLeft -= cb;
    }
    return rc;
}

RTDECL(int) RTAsn1CursorInitSubFromCore(PRTASN1CURSOR pParent, PRTASN1CORE pAsn1Core, PRTASN1CURSOR pChild,
                                        const char *pszErrorTag) RT_NOEXCEPT
{
    // The window comes from the core and not from the parent's position, so the parent is not
    // advanced. There is no remaining count to compare with, hence UINT32_MAX; pu8 and cb of the
    // core must already describe readable memory.
    return rtAsn1CursorInitSubWorker(pParent, pAsn1Core->uData.pu8, pAsn1Core->cb, UINT32_MAX, pChild, pszErrorTag);
}

RTDECL(PRTASN1ALLOCATION) RTAsn1CursorInitAllocation(PRTASN1CURSOR pCursor, PRTASN1ALLOCATION pAllocation) RT_NOEXCEPT
{
    return RTAsn1MemInitAllocation(pAllocation, pCursor->pPrimary ? pCursor->pPrimary->pAllocator : NULL);
}

// Returns rc unchanged on every path, so callers can return the result directly. The message is
// formatted at the start of the buffer, then names are inserted in front of it from the innermost
// cursor outwards. With cursors Outer and Inner, "Ver: Too little data" becomes "Inner.Ver: Too
// little data" and then "Outer.Inner.Ver: Too little data".
RTDECL(int) RTAsn1CursorSetInfoV(PRTASN1CURSOR pCursor, int rc, const char *pszMsg, va_list va) RT_NOEXCEPT
{
    PRTERRINFO pErrInfo = pCursor->pPrimary ? pCursor->pPrimary->pErrInfo : NULL;
    if (!pErrInfo)
        return rc;
    RTErrInfoSetV(pErrInfo, rc, pszMsg, va);

    char  *pszBuf = pErrInfo->pszMsg;
    size_t cbBuf  = pErrInfo->cbMsg;
    // With a missing or very small buffer the message stays as formatted, without a path.
    if (!pszBuf || cbBuf <= 32)
        return rc;

    // The count includes the terminator, so each move below carries it along.
    size_t cbUsed  = strlen(pszBuf) + 1;
    bool   fNoDot  = false;
    // The test looks at the format, not the finished text. A format starting with "%s:" already
    // begins with a name and needs only a dot before it. Others get ": " first, so "3 (0x3) bytes
    // left over" turns into "Inner: 3 (0x3) bytes left over".
    if (strncmp(pszMsg, "%s:", 3) != 0 && cbUsed + 2 < cbBuf)
    {
        memmove(pszBuf + 2, pszBuf, cbUsed);
        pszBuf[0] = ':';
        pszBuf[1] = ' ';
        cbUsed += 2;
        fNoDot  = true;
    }

    for (PRTASN1CURSOR pCur = pCursor; pCur; pCur = pCur->pUp)
    {
        // Unnamed cursors add nothing to the path, not even a dot.
        if (!pCur->pszErrorTag)
            continue;
        size_t const cchName = strlen(pCur->pszErrorTag);
        size_t const cchSep  = fNoDot ? 0 : 1;
        size_t const cbNeeded = cchName + cchSep + cbUsed;
        // This bounds both copies below. When a name does not fit the walk stops, which keeps the
        // inner names and the message whole: a 5-byte name, a dot and 60 used bytes need 66, too
        // many for a 64-byte buffer.
        if (cbNeeded > cbBuf)
            break;
        memmove(pszBuf + cchName + cchSep, pszBuf, cbUsed);
        memcpy(pszBuf, pCur->pszErrorTag, cchName);
        if (cchSep)
            pszBuf[cchName] = '.';
        cbUsed = cbNeeded;
        // Only the first name may sit directly before the ": " prefix; later ones are joined with
        // a dot.
        fNoDot = false;
    }
    return rc;
}

RTDECL(int) RTAsn1CursorSetInfo(PRTASN1CURSOR pCursor, int rc, const char *pszMsg, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszMsg);
    rc = RTAsn1CursorSetInfoV(pCursor, rc, pszMsg, va);
    va_end(va);
    return rc;
}

// Call this once the last expected member has been read; it is what turns trailing bytes inside a
// value into an error.
RTDECL(int) RTAsn1CursorCheckEnd(PRTASN1CURSOR pCursor) RT_NOEXCEPT
{
    if (pCursor->cbLeft == 0)
        return VINF_SUCCESS;
    return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_NOT_AT_END, "%u (%#x) bytes left over",
                               pCursor->cbLeft, pCursor->cbLeft);
}

// Leaves the cursor on the first content byte, not behind the content; the caller has to consume
// the cb bytes, as RTAsn1CursorInitSub does. On failure the core is all zero, but the cursor may
// already have moved past the header bytes it read.
RTDECL(int) RTAsn1CursorReadHdr(PRTASN1CURSOR pCursor, PRTASN1CORE pAsn1Core, const char *pszErrorTag) RT_NOEXCEPT
{
    // Clearing first also resets the fields this function never sets, such as pOps.
    RT_ZERO(*pAsn1Core);

    uint32_t cbLeft = pCursor->cbLeft;
    if (cbLeft < 2)
    {
        if (cbLeft == 0)
            return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_NO_MORE_DATA, "%s: No more data reading BER header",
                                       pszErrorTag);
        return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_TOO_LITTLE_DATA_LEFT,
                                   "%s: Too little data left to form a valid BER header", pszErrorTag);
    }

    uint8_t const *pbCur = pCursor->pbCur;
    uint8_t const  bId   = pbCur[0];
    uint32_t       cb    = pbCur[1];
    pbCur  += 2;
    cbLeft -= 2;
    pCursor->pbCur  = pbCur;
    pCursor->cbLeft = cbLeft;

    // The low five bits are the tag, the upper three the class and the constructed flag: 0x30
    // gives tag 0x10 and class 0x20. The real tag and class start out equal and change only when
    // the value is accepted as implicitly tagged.
    pAsn1Core->uTag       = bId & 0x1f;
    pAsn1Core->uRealTag   = bId & 0x1f;
    pAsn1Core->fClass     = bId & 0xe0;
    pAsn1Core->fRealClass = bId & 0xe0;
    pAsn1Core->cbHdr      = 2;
    // All five tag bits set means the tag number continues in further bytes. The second byte is
    // then not a length, so nothing after this point could be trusted to parse.
    if ((bId & 0x1f) == 0x1f)
    {
        uint32_t const bLen = cb;
        RT_ZERO(*pAsn1Core);
        return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_LONG_TAG, "%s: Implement parsing of tags > 30: %#x (length=%#x)",
                                   pszErrorTag, bId, bLen);
    }

    // 0x80 announces content that runs to an end marker. Each value here needs a known length, so
    // the form is refused in every mode; only the status differs for DER.
    if (cb == 0x80)
    {
        RT_ZERO(*pAsn1Core);
        if (pCursor->fFlags & RTASN1CURSOR_FLAGS_DER)
            return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_ILLEGAL_IDEFINITE_LENGTH,
                                       "%s: Indefinite length form not allowed in DER mode (uTag=%#x).", pszErrorTag, bId);
        return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_IDEFINITE_LENGTH_NOT_SUP,
                                   "%s: Indefinite BER/CER length not supported (uTag=%#x)", pszErrorTag, bId);
    }
    // Above 0x80 the low seven bits count the length bytes that follow. They must be checked
    // against cbLeft before the loop reads them.
    if (cb > 0x80)
    {
        uint32_t const cbEnc = cb & 0x7f;
        if (cbEnc > cbLeft)
        {
            RT_ZERO(*pAsn1Core);
            return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_BAD_LENGTH_ENCODING,
                                       "%s: Extended BER length field longer than available data: %#x vs %#x (uTag=%#x)",
                                       pszErrorTag, cbEnc, cbLeft, bId);
        }
        // Four bytes fill the 32-bit cb, and a fifth would push the top bits out. Longer fields
        // are refused even if their leading bytes are zero.
        if (cbEnc >= 5)
        {
            RT_ZERO(*pAsn1Core);
            return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_BAD_LENGTH_ENCODING,
                                       "%s: Too long/short extended BER length field: %#x (uTag=%#x)", pszErrorTag, cbEnc, bId);
        }
        // The bytes are big-endian: 82 01 00 gives cbEnc=2 and cb=0x100, and cbHdr ends up as 4.
        cb = 0;
        for (uint32_t i = 0; i < cbEnc; i++)
            cb = (cb << 8) | pbCur[i];
        pbCur  += cbEnc;
        cbLeft -= cbEnc;
        pCursor->pbCur    = pbCur;
        pCursor->cbLeft   = cbLeft;
        pAsn1Core->cbHdr += (uint8_t)cbEnc;

        // DER and CER demand the shortest length form, while plain BER accepts padded ones.
        if (pCursor->fFlags & (RTASN1CURSOR_FLAGS_DER | RTASN1CURSOR_FLAGS_CER))
        {
            // Lengths below 0x80 fit the single-byte form, so 81 05 is refused.
            if (cb < 0x80)
            {
                RT_ZERO(*pAsn1Core);
                return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_BAD_LENGTH_ENCODING,
                                           "%s: Invalid DER/CER length encoding: cbEnc=%u cb=%#x uTag=%#x",
                                           pszErrorTag, cbEnc, cb, bId);
            }
            // For 82 00 90 cb is 0x90, which needs one byte where two were used, so it is refused.
            uint32_t const cbNeeded = cb <= 0xff ? 1 : cb <= 0xffff ? 2 : cb <= 0xffffff ? 3 : 4;
            if (cbNeeded != cbEnc)
            {
                RT_ZERO(*pAsn1Core);
                return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_BAD_LENGTH_ENCODING,
                                           "%s: Invalid DER/CER length encoding: cb=%#x uTag=%#x cbEnc=%u cbNeeded=%u",
                                           pszErrorTag, cb, bId, cbEnc, cbNeeded);
            }
        }
    }

    // cbLeft no longer counts the header here, so the comparison covers content alone. Later code
    // relies on cb lying within the cursor's window.
    if (cb > cbLeft)
    {
        RT_ZERO(*pAsn1Core);
        return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_BAD_LENGTH, "%s: BER value length out of bounds: %#x (max=%#x uTag=%#x)",
                                   pszErrorTag, cb, cbLeft, bId);
    }

    pAsn1Core->cb        = cb;
    // The core points into the input buffer and copies nothing, so the input must stay valid as
    // long as the content is used.
    pAsn1Core->uData.pv  = pbCur;
    pAsn1Core->fFlags   |= RTASN1CORE_F_PRESENT | RTASN1CORE_F_INPUT_CONTENT;
    return VINF_SUCCESS;
}

// Runs the normal header reader and then undoes its effect on the cursor. The core keeps the
// result, including a pointer to the content.
RTDECL(int) RTAsn1CursorPeek(PRTASN1CURSOR pCursor, PRTASN1CORE pAsn1Core) RT_NOEXCEPT
{
    uint8_t const *pbSaved  = pCursor->pbCur;
    uint32_t const cbSaved  = pCursor->cbLeft;
    PRTASN1CURSORPRIMARY pPrimary = pCursor->pPrimary;
    PRTERRINFO pErrInfoSaved = NULL;
    if (pPrimary)
    {
        pErrInfoSaved = pPrimary->pErrInfo;
        // Detaching the error info makes RTAsn1CursorSetInfoV return early, so a failed peek
        // leaves an earlier message intact.
        pPrimary->pErrInfo = NULL;
    }
    int rc = RTAsn1CursorReadHdr(pCursor, pAsn1Core, "peek");
    if (pPrimary)
        pPrimary->pErrInfo = pErrInfoSaved;
    // The position is restored on failure too, since the reader can fail after it has moved.
    pCursor->pbCur  = pbSaved;
    pCursor->cbLeft = cbSaved;
    return rc;
}

// fClass must include the constructed bit where the encoding has it, as the whole upper three bits
// are compared. At the end of the input the peek fails and the answer is false.
RTDECL(bool) RTAsn1CursorIsNextEx(PRTASN1CURSOR pCursor, uint32_t uTag, uint8_t fClass) RT_NOEXCEPT
{
    RTASN1CORE Core;
    int rc = RTAsn1CursorPeek(pCursor, &Core);
    return RT_SUCCESS(rc) && Core.uTag == uTag && Core.fClass == fClass;
}

/** Makes the core implicit or reports the tag/class mismatch. */
static int rtAsn1CursorTagMismatch(PRTASN1CURSOR pCursor, PRTASN1CORE pAsn1Core, uint32_t uTag, uint32_t fClass,
                                   uint32_t fFlags, const char *pszErrorTag, const char *pszWhat)
{
    // An implicit tag replaces the type's own tag in the encoding. uTag and fClass keep what was
    // read, while the real fields take the expected type: 0xA0 read for a SEQUENCE keeps tag 0 and
    // class 0xa0, with real tag 0x10 and real class 0x20. Whatever tag was read is accepted here,
    // so the caller must have checked it.
    if (fFlags & RTASN1CURSOR_GET_F_IMPLICIT)
    {
        pAsn1Core->fFlags    |= RTASN1CORE_F_IMPLICIT;
        pAsn1Core->uRealTag   = (uint8_t)uTag;
        pAsn1Core->fRealClass = (uint8_t)fClass;
        return VINF_SUCCESS;
    }
    // A wrong tag number takes precedence; the class status is used only when the number agrees.
    return RTAsn1CursorSetInfo(pCursor, pAsn1Core->uTag != uTag ? VERR_ASN1_CURSOR_TAG_MISMATCH : VERR_ASN1_CURSOR_TAG_FLAG_CLASS_MISMATCH,
                               "%s: Unexpected %s type/flags: %#x/%#x (expected %#x/%#x)",
                               pszErrorTag, pszWhat, pAsn1Core->uTag, pAsn1Core->fClass, uTag, fClass);
}

RTDECL(int) RTAsn1CursorMatchTagClassFlagsEx(PRTASN1CURSOR pCursor, PRTASN1CORE pAsn1Core, uint32_t uTag, uint32_t fClass,
                                             bool fString, uint32_t fFlags, const char *pszErrorTag,
                                             const char *pszWhat) RT_NOEXCEPT
{
    if (pAsn1Core->uTag == uTag && pAsn1Core->fClass == (uint8_t)fClass)
        return VINF_SUCCESS;
    // Strings may be split into segments under a constructed header. Only the constructed bit may
    // differ here, and the encoding rules then decide.
    if (   pAsn1Core->uTag == uTag
        && fString
        && pAsn1Core->fClass == (uint8_t)(fClass | ASN1_TAGFLAG_CONSTRUCTED))
    {
        if (pCursor->fFlags & RTASN1CURSOR_FLAGS_CER)
        {
            // CER splits only strings longer than 1000 bytes, so cb=1001 passes and cb=1000 is
            // refused.
            if (pAsn1Core->cb > 1000)
                return VINF_SUCCESS;
            return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_ILLEGAL_CONSTRUCTED_STRING,
                                       "%s: Constructed %s only allowed for >1000 byte in CER encoding: cb=%#x uTag=%#x fClass=%#x",
                                       pszErrorTag, pszWhat, pAsn1Core->cb, pAsn1Core->uTag, pAsn1Core->fClass);
        }
        if (pCursor->fFlags & RTASN1CURSOR_FLAGS_DER)
            return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_ILLEGAL_CONSTRUCTED_STRING,
                                       "%s: DER encoding does not allow constructed %s (cb=%#x uTag=%#x fClass=%#x)",
                                       pszErrorTag, pszWhat, pAsn1Core->cb, pAsn1Core->uTag, pAsn1Core->fClass);
        return VINF_SUCCESS;
    }
    // Reached for real mismatches and also for implicit tags, which the helper accepts when the
    // flag is set.
    return rtAsn1CursorTagMismatch(pCursor, pAsn1Core, uTag, fClass, fFlags, pszErrorTag, pszWhat);
}

/** The common worker of the three sub-cursor openers. */
static int rtAsn1CursorGetXxxxCursor(PRTASN1CURSOR pCursor, uint32_t fFlags, uint32_t uTag, uint8_t fClass,
                                     PRTASN1CORE pAsn1Core, PRTASN1CURSOR pRetCursor, const char *pszErrorTag,
                                     const char *pszWhat)
{
    int rc = RTAsn1CursorReadHdr(pCursor, pAsn1Core, pszErrorTag);
    if (RT_FAILURE(rc))
        return rc;
    if (pAsn1Core->uTag != uTag || pAsn1Core->fClass != fClass)
    {
        rc = rtAsn1CursorTagMismatch(pCursor, pAsn1Core, uTag, fClass, fFlags, pszErrorTag, pszWhat);
        if (RT_FAILURE(rc))
            return rc;
    }
    // The child covers exactly the content, and the parent steps over it in the same call.
    rc = RTAsn1CursorInitSub(pCursor, pAsn1Core->cb, pRetCursor, pszErrorTag);
    if (RT_FAILURE(rc))
        return rc;
    // The flag means the header was accepted and the child is ready; the members have yet to be
    // read through it.
    pAsn1Core->fFlags |= RTASN1CORE_F_DECODED;
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1CursorGetSequenceCursor(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1CORE pSeqCore,
                                          PRTASN1CURSOR pSeqCursor, const char *pszErrorTag) RT_NOEXCEPT
{
    return rtAsn1CursorGetXxxxCursor(pCursor, fFlags, ASN1_TAG_SEQUENCE, ASN1_TAGCLASS_UNIVERSAL | ASN1_TAGFLAG_CONSTRUCTED,
                                     pSeqCore, pSeqCursor, pszErrorTag, "sequence");
}

RTDECL(int) RTAsn1CursorGetSetCursor(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1CORE pSetCore,
                                     PRTASN1CURSOR pSetCursor, const char *pszErrorTag) RT_NOEXCEPT
{
    return rtAsn1CursorGetXxxxCursor(pCursor, fFlags, ASN1_TAG_SET, ASN1_TAGCLASS_UNIVERSAL | ASN1_TAGFLAG_CONSTRUCTED,
                                     pSetCore, pSetCursor, pszErrorTag, "set");
}

RTDECL(int) RTAsn1CursorGetContextTagNCursor(PRTASN1CURSOR pCursor, uint32_t fFlags, uint32_t uExpectedTag,
                                             PCRTASN1COREVTABLE pVtable, PRTASN1CORE pCtxTag, PRTASN1CURSOR pCtxTagCursor,
                                             const char *pszErrorTag) RT_NOEXCEPT
{
    int rc = rtAsn1CursorGetXxxxCursor(pCursor, fFlags, uExpectedTag, ASN1_TAGCLASS_CONTEXT | ASN1_TAGFLAG_CONSTRUCTED,
                                       pCtxTag, pCtxTagCursor, pszErrorTag, "ctx tag");
    // This has to follow the worker, because the header reader zeroes the core and would wipe an
    // earlier value.
    pCtxTag->pOps = pVtable;
    return rc;
}
