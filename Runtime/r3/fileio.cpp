/*
 * The platform-independent part of the file layer: the process-wide forced
 * open flags and the open-flag check (shared with the virtual file system),
 * the two mode-string parsers, the formatted opens, and the positioned and
 * scatter/gather transfers, position and maximum-size queries built on the
 * back end's seek, read and write (fileio-win.cpp).
 */
#include <nelk/file.h>

#include "r3/fileio-internal.h"

#include <nelk/err.h>
#include <nelk/strformat.h>

#include <string.h>

/* All six start at 0; start-up may force write-through for the writing kinds. */
DECLHIDDEN(uint32_t) g_fOpenReadSet       = 0;
// A mask holds the bits to take away. rtFileOpenFlagsCheck applies it after the matching set
// value, so a bit present in both ends up cleared.
DECLHIDDEN(uint32_t) g_fOpenReadMask      = 0;
DECLHIDDEN(uint32_t) g_fOpenWriteSet      = 0;
DECLHIDDEN(uint32_t) g_fOpenWriteMask     = 0;
DECLHIDDEN(uint32_t) g_fOpenReadWriteSet  = 0;
DECLHIDDEN(uint32_t) g_fOpenReadWriteMask = 0;

/** Bits no open may carry. */
static constexpr uint32_t g_fOpenInvalidBits = UINT32_C(0x00000008) | UINT32_C(0x00004000) | UINT32_C(0xc0000000);


// Each call replaces both values of one access kind instead of adding to them, so passing 0 for
// both lifts the forcing for that kind. The six variables are plain globals without a lock, so set
// them before other threads open files.
RTDECL(int) RTFileSetForceFlags(unsigned fOpenForAccess, unsigned fSet, unsigned fMask) RT_NOEXCEPT
{
    // Write-through is the one bit that may be forced on or off; any other bit in either argument
    // fails before a global is touched.
    if ((fSet | fMask) & ~(unsigned)RTFILE_OPEN_WRITE_THROUGH)
        return VERR_INVALID_PARAMETER;
    switch (fOpenForAccess)
    {
        case RTFILE_OPEN_READ:
            g_fOpenReadSet  = fSet;
            g_fOpenReadMask = fMask;
            return VINF_SUCCESS;
        case RTFILE_OPEN_WRITE:
            g_fOpenWriteSet  = fSet;
            g_fOpenWriteMask = fMask;
            return VINF_SUCCESS;
        case RTFILE_OPEN_READ_WRITE:
            g_fOpenReadWriteSet  = fSet;
            g_fOpenReadWriteMask = fMask;
            return VINF_SUCCESS;
        default:
            return VERR_INVALID_PARAMETER;
    }
}


// Works on a local copy and stores it only after the last test, so a refused value leaves the
// caller's flags as they were. The forced bits go in before validation, which means the
// combination that gets checked is the one handed back.
DECLHIDDEN(int) rtFileOpenFlagsCheck(uint64_t *pfOpen) RT_NOEXCEPT
{
    uint32_t fOpen = (uint32_t)*pfOpen;
    // An open without read or write access is still valid if it asks for attribute access.
    if (!(fOpen & RTFILE_OPEN_ACCESS_MASK) && !(fOpen & RTFILE_OPEN_ATTR_MASK))
        return VERR_INVALID_PARAMETER;

    // A read-write open uses its own pair only; what was forced for plain read or plain write does
    // not reach it. Attribute-only opens take the default branch and get nothing forced.
    switch (fOpen & RTFILE_OPEN_ACCESS_MASK)
    {
        case RTFILE_OPEN_READ:
            fOpen |= g_fOpenReadSet;
            fOpen &= ~g_fOpenReadMask;
            break;
        case RTFILE_OPEN_WRITE:
            fOpen |= g_fOpenWriteSet;
            fOpen &= ~g_fOpenWriteMask;
            break;
        case RTFILE_OPEN_READ_WRITE:
            fOpen |= g_fOpenReadWriteSet;
            fOpen &= ~g_fOpenReadWriteMask;
            break;
        default:
            break;
    }
    if (!(fOpen & RTFILE_OPEN_ACCESS_MASK) && !(fOpen & RTFILE_OPEN_ATTR_MASK))
        return VERR_INVALID_PARAMETER;

    if (fOpen & g_fOpenInvalidBits)
        return VERR_INVALID_PARAMETER;
    if ((fOpen & RTFILE_OPEN_TRUNCATE) && !(fOpen & RTFILE_OPEN_WRITE))
        return VERR_INVALID_PARAMETER;

    // The action is compared as a whole field, not bit by bit, so a value that mixes several
    // actions into something unlisted is refused.
    switch (fOpen & RTFILE_OPEN_ACTION_MASK)
    {
        case 0:
            fOpen |= RTFILE_OPEN_EXISTING;
            break;
        case RTFILE_OPEN_OPEN_CREATE:
        case RTFILE_OPEN_CREATE:
        case RTFILE_OPEN_CREATE_REPLACE:
            break;
        case RTFILE_OPEN_EXISTING:
            if (fOpen & RTFILE_OPEN_NOT_CONTENT_INDEXED)
                return VERR_INVALID_PARAMETER;
            break;
        default:
            return VERR_INVALID_PARAMETER;
    }

    switch (fOpen & RTFILE_OPEN_DENY_MASK)
    {
        case 0:
            fOpen |= RTFILE_OPEN_DENY_NONE;
            break;
        case 0x10: case 0x20: case 0x30: case 0x40: case 0x50: case 0x60: case 0x70: case 0x80:
            break;
        default:
            return VERR_INVALID_PARAMETER;
    }

    *pfOpen = fOpen;
    return VINF_SUCCESS;
}


// Exactly one of r, w, a, c and x must appear, with '+', 'b' and 't' as modifiers. For example
// "w+b" gives create-replace, truncate and write from 'w', then '+' adds read and 'b' changes
// nothing. *pfMode is written only on success.
RTDECL(int) RTFileModeToFlags(const char *pszMode, uint64_t *pfMode) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszMode) || !RT_VALID_PTR(pfMode))
        return VERR_INVALID_POINTER;
    if (!*pszMode)
        return VERR_INVALID_PARAMETER;

    uint64_t fMode  = 0;
    char     chPrev = '\0';
    for (const char *pch = pszMode; *pch; pch++)
    {
        uint64_t fAction = 0;
        switch (*pch)
        {
            case 'r': fAction = RTFILE_OPEN_EXISTING | RTFILE_OPEN_READ; break;
            case 'w': fAction = RTFILE_OPEN_CREATE_REPLACE | RTFILE_OPEN_TRUNCATE | RTFILE_OPEN_WRITE; break;
            case 'a': fAction = RTFILE_OPEN_OPEN_CREATE | RTFILE_OPEN_WRITE | RTFILE_OPEN_APPEND; break;
            case 'c': fAction = RTFILE_OPEN_OPEN_CREATE | RTFILE_OPEN_WRITE; break;
            case 'x': fAction = RTFILE_OPEN_CREATE | RTFILE_OPEN_WRITE; break;
            case '+':
                // The '+' adds whichever direction the letter before it lacks. With no such letter
                // before it, it adds nothing.
                if (chPrev == 'a' || chPrev == 'c' || chPrev == 'w' || chPrev == 'x')
                    fMode |= RTFILE_OPEN_READ;
                else if (chPrev == 'r')
                    fMode |= RTFILE_OPEN_WRITE;
                // The continue skips the update at the end of the loop, so the '+' is recorded
                // here; a second '+' in a row then has no effect.
                chPrev = '+';
                continue;
            case 'b':
            case 't':
                // Leaving chPrev alone makes "rb+" equal to "r+b".
                continue;   /* not the previous character for '+' */
            default:
                return VERR_INVALID_PARAMETER;
        }
        // An action already present means a second main letter, so "rw" fails here rather than
        // merging two actions.
        if (fMode & RTFILE_OPEN_ACTION_MASK)
            return VERR_INVALID_PARAMETER;
        fMode |= fAction;
        chPrev = *pch;
    }
    // Catches strings made only of modifiers, such as "b" or "+".
    if (!(fMode & RTFILE_OPEN_ACTION_MASK))
        return VERR_INVALID_PARAMETER;

    *pfMode = fMode | RTFILE_OPEN_DENY_NONE;
    return VINF_SUCCESS;
}


// Access and disposition are parsed separately and then combined without checking that they fit
// together. Access "r" with disposition "ot" parses, for instance, yet rtFileOpenFlagsCheck
// refuses truncation without write access.
RTDECL(int) RTFileModeToFlagsEx(const char *pszAccess, const char *pszDisposition, const char *pszSharing,
                                uint64_t *pfMode) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszAccess) || !RT_VALID_PTR(pszDisposition) || !RT_VALID_PTR(pfMode))
        return VERR_INVALID_POINTER;
    if (pszSharing && !RT_VALID_PTR(pszSharing))
        return VERR_INVALID_POINTER;
    if (!*pszAccess)
        return VERR_INVALID_PARAMETER;

    uint64_t fMode  = 0;
    char     chPrev = '\0';
    // Letters accumulate here, so "rw", "r+" and "w+" all give read and write access.
    for (const char *pch = pszAccess; *pch; pch++)
    {
        switch (*pch)
        {
            case 'r':
                fMode |= RTFILE_OPEN_READ;
                break;
            case 'w':
                fMode |= RTFILE_OPEN_WRITE;
                break;
            case '+':
                if (chPrev == 'r')
                    fMode |= RTFILE_OPEN_WRITE;
                else if (chPrev == 'w')
                    fMode |= RTFILE_OPEN_READ;
                break;
            case 'b':
            case 't':
                continue;   /* not the previous character for '+' */
            default:
                return VERR_INVALID_PARAMETER;
        }
        chPrev = *pch;
    }

    static const struct { const char *pszName; uint64_t fAction; } s_aDispositions[] =
    {
        { "ca", RTFILE_OPEN_CREATE_REPLACE },
        { "ce", RTFILE_OPEN_CREATE },
        { "oc", RTFILE_OPEN_OPEN_CREATE },
        { "oa", RTFILE_OPEN_OPEN_CREATE | RTFILE_OPEN_APPEND },
        { "oe", RTFILE_OPEN_EXISTING },
        { "ot", RTFILE_OPEN_EXISTING | RTFILE_OPEN_TRUNCATE },
    };
    // The whole string must match, including case; prefixes and combined names are refused.
    for (const auto &Disposition : s_aDispositions)
        if (strcmp(pszDisposition, Disposition.pszName) == 0)
        {
            *pfMode = fMode | Disposition.fAction | RTFILE_OPEN_DENY_NONE;
            return VINF_SUCCESS;
        }
    return VERR_INVALID_PARAMETER;
}


RTDECL(int) RTFileOpenV(PRTFILE pFile, uint64_t fOpen, const char *pszFilenameFmt, va_list va) RT_NOEXCEPT
{
    if (!pszFilenameFmt)
        return RTFileOpen(pFile, nullptr, fOpen);
    char szName[4100];
    size_t const cchName = RTStrPrintfV(szName, sizeof(szName), pszFilenameFmt, va);
    // A result that fills the buffer counts as cut off, so the longest accepted name is 4098
    // characters. This keeps a truncated name from opening some other file.
    if (cchName >= sizeof(szName) - 1)
        return VERR_FILENAME_TOO_LONG;
    return RTFileOpen(pFile, szName, fOpen);
}


RTDECL(int) RTFileOpenF(PRTFILE pFile, uint64_t fOpen, const char *pszFilenameFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFilenameFmt);
    int const rc = RTFileOpenV(pFile, fOpen, pszFilenameFmt, va);
    va_end(va);
    return rc;
}


// Seek and read are two steps on the handle's one file position. Callers sharing a handle must
// serialise them, and the old position is not restored. If the seek fails, *pcbRead is not
// written.
RTDECL(int) RTFileReadAt(RTFILE File, RTFOFF off, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT
{
    int const rc = RTFileSeek(File, off, RTFILE_SEEK_FROM_START, nullptr);
    if (RT_FAILURE(rc))
        return rc;
    return RTFileRead(File, pvBuf, cbToRead, pcbRead);
}


// Has the same shared-position rule as RTFileReadAt.
RTDECL(int) RTFileWriteAt(RTFILE File, RTFOFF off, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) RT_NOEXCEPT
{
    int const rc = RTFileSeek(File, off, RTFILE_SEEK_FROM_START, nullptr);
    if (RT_FAILURE(rc))
        return rc;
    return RTFileWrite(File, pvBuf, cbToWrite, pcbWritten);
}


/** The segment loop of the scatter/gather transfers: one positioned transfer per piece of the cursor. */
template<typename TransferAt>
static int rtFileSgTransferAt(RTFILE File, RTFOFF off, PRTSGBUF pSgBuf, size_t cbTotal, size_t *pcbDone,
                              TransferAt pfnTransferAt)
{
    // Returns before the cursor is used, since the loop relies on a total above zero.
    if (cbTotal == 0)
    {
        if (pcbDone)
            *pcbDone = 0;
        return VINF_SUCCESS;
    }

    int    rc = VINF_SUCCESS;
    size_t cbDone = 0;
    for (;;)
    {
        // Goes in as the most that is wanted and comes back as the size of the piece. With 100
        // bytes wanted and segments of 60 and 64, the pieces are 60 and 40.
        size_t cbSeg = cbTotal;
        void  *pvSeg = RTSgBufGetNextSegment(pSgBuf, &cbSeg);
        // This ends with success, so only the count in *pcbDone shows the shortfall.
        if (!pvSeg || !cbSeg)
            break;  /* the cursor ran dry before the total */
        // Preset to the full piece because the transfer gets no count pointer when the caller
        // passed none, and cbDone must still advance.
        size_t cbThis = cbSeg;
        rc = pfnTransferAt(File, off, pvSeg, cbSeg, pcbDone ? &cbThis : nullptr);
        // On failure *pcbDone is not updated, even if earlier pieces went through.
        if (RT_FAILURE(rc))
            return rc;
        cbDone += cbThis;
        // A short piece ends the transfer, as going on would leave a gap between the file data and
        // the buffers.
        if (pcbDone && cbThis != cbSeg)
        {
            *pcbDone = cbDone;
            return rc;
        }
        if (cbSeg == cbTotal)
            break;
        cbTotal -= cbSeg;
        off     += (RTFOFF)cbSeg;
    }
    if (pcbDone)
        *pcbDone = cbDone;
    return rc;
}


// Every piece goes through RTFileReadAt and so seeks anew, moving the handle's file position.
RTDECL(int) RTFileSgReadAt(RTFILE File, RTFOFF off, PRTSGBUF pSgBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT
{
    return rtFileSgTransferAt(File, off, pSgBuf, cbToRead, pcbRead,
                              [](RTFILE hFile, RTFOFF offAt, void *pvSeg, size_t cbSeg, size_t *pcbSeg)
                              { return RTFileReadAt(hFile, offAt, pvSeg, cbSeg, pcbSeg); });
}


RTDECL(int) RTFileSgWriteAt(RTFILE File, RTFOFF off, PRTSGBUF pSgBuf, size_t cbToWrite, size_t *pcbWritten) RT_NOEXCEPT
{
    return rtFileSgTransferAt(File, off, pSgBuf, cbToWrite, pcbWritten,
                              [](RTFILE hFile, RTFOFF offAt, void *pvSeg, size_t cbSeg, size_t *pcbSeg)
                              { return RTFileWriteAt(hFile, offAt, pvSeg, cbSeg, pcbSeg); });
}


// A seek by zero bytes reports the position without moving it. UINT64_MAX marks failure, and the
// status code is lost.
RTDECL(uint64_t) RTFileTell(RTFILE File) RT_NOEXCEPT
{
    uint64_t offCur = 0;
    int const rc = RTFileSeek(File, 0, RTFILE_SEEK_FROM_CURRENT, &offCur);
    return RT_SUCCESS(rc) ? offCur : UINT64_MAX;
}


// Returns -1 on failure; callers that need the reason must use RTFileGetMaxSizeEx.
RTDECL(RTFOFF) RTFileGetMaxSize(RTFILE File) RT_NOEXCEPT
{
    RTFOFF cbMax = 0;
    int const rc = RTFileGetMaxSizeEx(File, &cbMax);
    return RT_SUCCESS(rc) ? cbMax : -1;
}
