/*
 * Path globbing (RTPathGlob): expands a DOS-style path pattern whose
 * components may hold '*', '?', bracket expressions with character classes
 * and ${Name} variables into the list of existing objects that match.
 *
 * Each component is compiled once into a short instruction program.  The
 * walk then goes component by component: a plain literal is looked up
 * directly, a component that is only a variable is looked up for each of the
 * variable's values, any other component enumerates its directory and
 * matches every name against the program.  Star matching remembers the
 * (instruction, position) pairs that already failed, so a pattern such as
 * "*a*a*a...*b" costs time proportional to the instructions times the
 * positions instead of growing exponentially.
 */
#include <nelk/path.h>

#include <nelk/dir.h>
#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/fs.h>
#include <nelk/mem.h>
#include <nelk/string.h>
#include <nelk/uni.h>
#include <nelk/utf8.h>

#include "internal/pathglob.h"

#include <string.h>


/*
 * Limits.
 */
/** Most entries one call reports. */
#define RTPATHGLOB_MAX_RESULTS          32768
/** Size of the directory entry buffer of an enumeration. */
#define RTPATHGLOB_DIR_ENTRY_SIZE       4376
/** Most items a variable's generic matcher and the walk ask for. */
#define RTPATHGLOB_MAX_VAR_ITEMS        4096


/*
 * The instruction program.
 */
typedef enum RTPATHMATCHOP
{
    RTPATHMATCHOP_INVALID = 0,
    /** End of the component: only when no input remains. */
    RTPATHMATCHOP_RETURN_MATCH_IF_AT_END = 1,
    /** A final star run: whatever remains. */
    RTPATHMATCHOP_RETURN_MATCH = 2,
    /** A final star run as the first instruction: anything but "." and "..". */
    RTPATHMATCHOP_RETURN_MATCH_EXCEPT_DOT_AND_DOTDOT = 3,
    RTPATHMATCHOP_STRCMP = 4,
    RTPATHMATCHOP_STRICMP = 5,
    RTPATHMATCHOP_SKIP_ONE_CODEPOINT = 6,
    RTPATHMATCHOP_SKIP_MULTIPLE_CODEPOINTS = 7,
    RTPATHMATCHOP_CODEPOINT_IN_SET_ASCII7 = 8,
    RTPATHMATCHOP_CODEPOINT_NOT_IN_SET_ASCII7 = 9,
    RTPATHMATCHOP_CODEPOINT_IN_SET_EXTENDED = 10,
    RTPATHMATCHOP_CODEPOINT_NOT_IN_SET_EXTENDED = 11,
    RTPATHMATCHOP_VARIABLE_VALUE_CMP = 12,
    RTPATHMATCHOP_VARIABLE_VALUE_ICMP = 13,
    /** A star run followed by more: zero or more code points. */
    RTPATHMATCHOP_ZERO_OR_MORE = 14,
    /** The same as the first instruction: not for "." and "..". */
    RTPATHMATCHOP_ZERO_OR_MORE_EXCEPT_DOT_AND_DOTDOT = 15
} RTPATHMATCHOP;

typedef struct RTPATHMATCHCORE
{
    RTPATHMATCHOP   enmOpCode;
    /** Length of the text (literals, sets) or the number of code points to skip. */
    uint16_t        cch;
    /** The variable's index in the table (variable instructions). */
    uint16_t        uOp2;
    /** The pattern text the instruction works with. */
    const char     *pchInput;
} RTPATHMATCHCORE;
typedef RTPATHMATCHCORE *PRTPATHMATCHCORE;
typedef const RTPATHMATCHCORE *PCRTPATHMATCHCORE;


/*
 * Variables.
 */
/** Writes one item of a variable: VINF_SUCCESS (more follow), VINF_EOF (the last), VERR_TRY_AGAIN, VERR_EOF, or an error. */
typedef int FNRTPATHGLOBVARQUERY(uint32_t iItem, char *pszBuf, size_t cbBuf, size_t *pcchValue);
typedef FNRTPATHGLOBVARQUERY *PFNRTPATHGLOBVARQUERY;
/** Matches the variable's value at the start of the text; *pcchMatched gets its length. */
typedef int FNRTPATHGLOBVARMATCH(const char *pchMatch, size_t cchMatch, bool fICase, size_t *pcchMatched);
typedef FNRTPATHGLOBVARMATCH *PFNRTPATHGLOBVARMATCH;

typedef struct RTPATHMATCHVAR
{
    const char             *pszName;
    uint8_t                 cchName;
    /** Must be the first thing in its component (and a whole component only the pattern's first). */
    bool                    fFirstOnly;
    PFNRTPATHGLOBVARQUERY   pfnQuery;
    /** Own matcher, or NULL for the generic one over the query's values. */
    PFNRTPATHGLOBVARMATCH   pfnMatch;
} RTPATHMATCHVAR;


/** Copies a fixed value (item 0 only). */
static int rtPathGlobFixedValue(const char *pszValue, size_t cchValue, uint32_t iItem, char *pszBuf, size_t cbBuf,
                                size_t *pcchValue)
{
    if (iItem != 0)
        return VERR_EOF;
    if (cbBuf <= cchValue)
        return VERR_BUFFER_OVERFLOW;
    memcpy(pszBuf, pszValue, cchValue + 1);
    *pcchValue = cchValue;
    return VINF_EOF;
}

/** Compares the start of the text with a value over the value's length. */
static int rtPathGlobMatchValue(const char *pchMatch, size_t cchMatch, bool fICase, const char *pchValue, size_t cchValue,
                                size_t *pcchMatched)
{
    if (   cchValue <= cchMatch
        && (fICase ? RTStrNICmp(pchMatch, pchValue, cchValue) == 0 : memcmp(pchMatch, pchValue, cchValue) == 0))
    {
        *pcchMatched = cchValue;
        return VINF_SUCCESS;
    }
    return VERR_MISMATCH;
}

static int rtPathGlobQueryArch(uint32_t iItem, char *pszBuf, size_t cbBuf, size_t *pcchValue)
{
    return rtPathGlobFixedValue("amd64", 5, iItem, pszBuf, cbBuf, pcchValue);
}

static int rtPathGlobMatchArch(const char *pchMatch, size_t cchMatch, bool fICase, size_t *pcchMatched)
{
    return rtPathGlobMatchValue(pchMatch, cchMatch, fICase, "amd64", 5, pcchMatched);
}

static int rtPathGlobQueryBits(uint32_t iItem, char *pszBuf, size_t cbBuf, size_t *pcchValue)
{
    return rtPathGlobFixedValue("64", 2, iItem, pszBuf, cbBuf, pcchValue);
}

static int rtPathGlobMatchBits(const char *pchMatch, size_t cchMatch, bool fICase, size_t *pcchMatched)
{
    return rtPathGlobMatchValue(pchMatch, cchMatch, fICase, "64", 2, pcchMatched);
}

/** Reads an environment variable of the process into the buffer. */
static int rtPathGlobGetEnv(const char *pszVar, char *pszBuf, size_t cbBuf, size_t *pcchValue)
{
    int rc = RTEnvGetEx(RTENV_DEFAULT, pszVar, pszBuf, cbBuf, pcchValue);
    if (rc == VERR_ENV_VAR_NOT_FOUND)
        return VERR_EOF;
    return rc;
}

/** One environment variable as the only item. */
static int rtPathGlobQueryEnvOne(const char *pszVar, uint32_t iItem, char *pszBuf, size_t cbBuf, size_t *pcchValue)
{
    if (iItem != 0)
        return VERR_EOF;
    int rc = rtPathGlobGetEnv(pszVar, pszBuf, cbBuf, pcchValue);
    return RT_SUCCESS(rc) ? VINF_EOF : rc;
}

/** Two environment variables as items 0 and 1; a missing one is skipped. */
static int rtPathGlobQueryEnvTwo(const char *pszVar0, const char *pszVar1, uint32_t iItem, char *pszBuf, size_t cbBuf,
                                 size_t *pcchValue)
{
    if (iItem > 1)
        return VERR_EOF;
    int rc = rtPathGlobGetEnv(iItem == 0 ? pszVar0 : pszVar1, pszBuf, cbBuf, pcchValue);
    if (rc == VERR_EOF)
        return VERR_TRY_AGAIN;
    if (RT_FAILURE(rc))
        return rc;
    return iItem == 0 ? VINF_SUCCESS : VINF_EOF;
}

/** Own matcher of the environment rows: the start of the text against each value in turn. */
static int rtPathGlobMatchEnvValues(PFNRTPATHGLOBVARQUERY pfnQuery, const char *pchMatch, size_t cchMatch, bool fICase,
                                    size_t *pcchMatched);

#define RTPATHGLOB_ENV_ONE(a_Name, a_szVar) \
    static int rtPathGlobQuery##a_Name(uint32_t iItem, char *pszBuf, size_t cbBuf, size_t *pcchValue) \
    { return rtPathGlobQueryEnvOne(a_szVar, iItem, pszBuf, cbBuf, pcchValue); } \
    static int rtPathGlobMatch##a_Name(const char *pchMatch, size_t cchMatch, bool fICase, size_t *pcchMatched) \
    { return rtPathGlobMatchEnvValues(rtPathGlobQuery##a_Name, pchMatch, cchMatch, fICase, pcchMatched); }
#define RTPATHGLOB_ENV_TWO(a_Name, a_szVar0, a_szVar1) \
    static int rtPathGlobQuery##a_Name(uint32_t iItem, char *pszBuf, size_t cbBuf, size_t *pcchValue) \
    { return rtPathGlobQueryEnvTwo(a_szVar0, a_szVar1, iItem, pszBuf, cbBuf, pcchValue); } \
    static int rtPathGlobMatch##a_Name(const char *pchMatch, size_t cchMatch, bool fICase, size_t *pcchMatched) \
    { return rtPathGlobMatchEnvValues(rtPathGlobQuery##a_Name, pchMatch, cchMatch, fICase, pcchMatched); }

RTPATHGLOB_ENV_ONE(AppData, "AppData")
RTPATHGLOB_ENV_ONE(ProgramData, "ProgramData")
RTPATHGLOB_ENV_ONE(ProgramFiles, "ProgramFiles")
RTPATHGLOB_ENV_ONE(OtherProgramFiles, "ProgramFiles(x86)")
RTPATHGLOB_ENV_TWO(AllProgramFiles, "ProgramFiles", "ProgramFiles(x86)")
RTPATHGLOB_ENV_ONE(CommonProgramFiles, "CommonProgramFiles")
RTPATHGLOB_ENV_ONE(OtherCommonProgramFiles, "CommonProgramFiles(x86)")
RTPATHGLOB_ENV_TWO(AllCommonProgramFiles, "CommonProgramFiles", "CommonProgramFiles(x86)")

static int rtPathGlobQuerySystemDriveVar(uint32_t iItem, char *pszBuf, size_t cbBuf, size_t *pcchValue)
{
    if (iItem != 0)
        return VERR_EOF;
    int rc = rtPathGlobQuerySystemDrive(pszBuf, cbBuf, pcchValue);
    return RT_SUCCESS(rc) ? VINF_EOF : rc;
}

static int rtPathGlobQuerySystemRootVar(uint32_t iItem, char *pszBuf, size_t cbBuf, size_t *pcchValue)
{
    if (iItem != 0)
        return VERR_EOF;
    int rc = rtPathGlobQuerySystemRoot(pszBuf, cbBuf, pcchValue);
    return RT_SUCCESS(rc) ? VINF_EOF : rc;
}

/**
 * The search path: item i is the i-th non-empty ';'-separated element of
 * PATH (or Path when PATH is unset).
 */
static int rtPathGlobQueryPath(uint32_t iItem, char *pszBuf, size_t cbBuf, size_t *pcchValue)
{
    const char *pszVar = "PATH";
    size_t cchNeeded = 0;
    int rc = RTEnvGetEx(RTENV_DEFAULT, pszVar, pszBuf, cbBuf, &cchNeeded);
    if (rc == VERR_ENV_VAR_NOT_FOUND)
    {
        pszVar = "Path";
        rc = RTEnvGetEx(RTENV_DEFAULT, pszVar, pszBuf, cbBuf, &cchNeeded);
    }
    if (rc == VERR_ENV_VAR_NOT_FOUND)
        return VERR_EOF;

    /* Too long for the caller's buffer: heap buffers, grown in 64-byte steps. */
    char  *pszValue = pszBuf;
    char  *pszHeap  = NULL;
    size_t cbTried  = cbBuf;
    for (unsigned iTry = 0; rc == VERR_BUFFER_OVERFLOW && iTry < 10; iTry++)
    {
        if (cchNeeded < cbTried && iTry > 0)
        {
            rc = VERR_INTERNAL_ERROR_3;
            break;
        }
        size_t const cbAlloc = (cchNeeded + 64 * (iTry + 1) + 64) & ~(size_t)63;
        RTMemTmpFree(pszHeap);
        pszHeap = (char *)RTMemTmpAlloc(cbAlloc);
        if (!pszHeap)
        {
            rc = VERR_NO_TMP_MEMORY;
            break;
        }
        cbTried = cbAlloc;
        rc = RTEnvGetEx(RTENV_DEFAULT, pszVar, pszHeap, cbAlloc, &cchNeeded);
        pszValue = pszHeap;
    }
    if (RT_FAILURE(rc))
    {
        RTMemTmpFree(pszHeap);
        return rc;
    }

    /* Find the element. */
    uint32_t iElement = 0;
    const char *pch = pszValue;
    for (;;)
    {
        while (*pch == ';')
            pch++;
        if (!*pch)
        {
            rc = VERR_EOF;
            break;
        }
        const char *pchEnd = strchr(pch, ';');
        size_t const cchElement = pchEnd ? (size_t)(pchEnd - pch) : strlen(pch);
        if (iElement == iItem)
        {
            if (cchElement >= cbBuf)
                rc = VERR_BUFFER_OVERFLOW;
            else
            {
                memmove(pszBuf, pch, cchElement);
                pszBuf[cchElement] = '\0';
                *pcchValue = cchElement;
                /* Another non-empty element after this one? */
                const char *pchNext = pch + cchElement;
                while (*pchNext == ';')
                    pchNext++;
                rc = *pchNext ? VINF_SUCCESS : VINF_EOF;
            }
            break;
        }
        iElement++;
        pch += cchElement;
    }
    RTMemTmpFree(pszHeap);
    return rc;
}

/** The variables, searched in this order. */
static const RTPATHMATCHVAR g_aVariables[] =
{
    { "Arch",                    4,  false, rtPathGlobQueryArch,                    rtPathGlobMatchArch },
    { "Bits",                    4,  false, rtPathGlobQueryBits,                    rtPathGlobMatchBits },
    { "Path",                    4,  true,  rtPathGlobQueryPath,                    NULL },
    { "SystemDrive",             11, true,  rtPathGlobQuerySystemDriveVar,          NULL },
    { "SystemRoot",              10, true,  rtPathGlobQuerySystemRootVar,           NULL },
    { "AppData",                 7,  true,  rtPathGlobQueryAppData,                 rtPathGlobMatchAppData },
    { "ProgramData",             11, true,  rtPathGlobQueryProgramData,             rtPathGlobMatchProgramData },
    { "ProgramFiles",            12, true,  rtPathGlobQueryProgramFiles,            rtPathGlobMatchProgramFiles },
    { "OtherProgramFiles",       17, true,  rtPathGlobQueryOtherProgramFiles,       rtPathGlobMatchOtherProgramFiles },
    { "AllProgramFiles",         15, true,  rtPathGlobQueryAllProgramFiles,         rtPathGlobMatchAllProgramFiles },
    { "CommonProgramFiles",      18, true,  rtPathGlobQueryCommonProgramFiles,      rtPathGlobMatchCommonProgramFiles },
    { "OtherCommonProgramFiles", 23, true,  rtPathGlobQueryOtherCommonProgramFiles, rtPathGlobMatchOtherCommonProgramFiles },
    { "AllCommonProgramFiles",   21, true,  rtPathGlobQueryAllCommonProgramFiles,   rtPathGlobMatchAllCommonProgramFiles },
};

/** The matcher over a query routine's values, items 0 to 4095; failing items are skipped. */
static int rtPathGlobMatchEnvValues(PFNRTPATHGLOBVARQUERY pfnQuery, const char *pchMatch, size_t cchMatch, bool fICase,
                                    size_t *pcchMatched)
{
    char szValue[RTPATH_MAX];
    for (uint32_t iItem = 0; iItem < RTPATHGLOB_MAX_VAR_ITEMS; iItem++)
    {
        size_t cchValue = 0;
        int rc = pfnQuery(iItem, szValue, sizeof(szValue), &cchValue);
        if (rc == VERR_EOF)
            break;
        if (RT_SUCCESS(rc) && rtPathGlobMatchValue(pchMatch, cchMatch, fICase, szValue, cchValue, pcchMatched) == VINF_SUCCESS)
            return VINF_SUCCESS;
        if (rc == VINF_EOF)
            break;
    }
    return VERR_MISMATCH;
}

/** A variable's matcher: its own, or the generic one. */
static int rtPathGlobMatchVariable(uint16_t iVar, const char *pchMatch, size_t cchMatch, bool fICase, size_t *pcchMatched)
{
    RTPATHMATCHVAR const *pVar = &g_aVariables[iVar];
    if (pVar->pfnMatch)
        return pVar->pfnMatch(pchMatch, cchMatch, fICase, pcchMatched);
    return rtPathGlobMatchEnvValues(pVar->pfnQuery, pchMatch, cchMatch, fICase, pcchMatched);
}


/*
 * The call's state.
 */
typedef struct RTPATHGLOBCOMP
{
    /** The component's first instruction. */
    uint16_t    iFirstInstr;
    /** The component needs a directory enumeration. */
    bool        fNormal;
    /** Plain literal (opcode 4 or 5 only). */
    bool        fPlain;
    /** The recursion marker "**". */
    bool        fStarStar;
    /** Only a variable (opcode 12 or 13). */
    bool        fExpVariable;
    /** A separator follows (more components, or directories only). */
    bool        fDir;
    /** The last component. */
    bool        fFinal;
} RTPATHGLOBCOMP;

typedef struct RTPATHGLOB
{
    /** The path built so far. */
    char                szPath[RTPATH_MAX];
    /** The pattern and its parse. */
    const char         *pszPattern;
    PRTPATHPARSED       pParsed;
    uint32_t            fFlags;
    /** The results, in the order found. */
    PRTPATHGLOBENTRY    pHead;
    PRTPATHGLOBENTRY   *ppNext;
    uint32_t            cResults;
    /** Candidates skipped because they did not fit. */
    uint32_t            cOverflows;
    /** The instructions of every component. */
    PRTPATHMATCHCORE    paInstructions;
    uint32_t            cInstructions;
    uint32_t            cInstructionsAllocated;
    /** Per component of the parse. */
    RTPATHGLOBCOMP     *paComps;
    /** The directory entry buffer. */
    PRTDIRENTRY         pDirEntry;
    /** Failed (instruction, position) pairs of the current match, one bit each. */
    uint8_t            *pbMemo;
    size_t              cbMemo;
    /** Set once the analysis is done and the walk begins. */
    bool                fWalking;
} RTPATHGLOB;
typedef RTPATHGLOB *PRTPATHGLOB;


/*
 * Matching.
 */

/** Whether the code point belongs to a POSIX character class named by the element text "[:name:]". */
static int rtPathGlobCharClass(const char *pchClass, size_t cchClass, RTUNICP uc, bool *pfMatch)
{
#define RTPATHGLOB_IS_CLASS(a_sz) (cchClass == sizeof(a_sz) - 1 && memcmp(pchClass, a_sz, sizeof(a_sz) - 1) == 0)
    uint8_t const fFlags = uc < 0x110000 ? rtUniCpFlags(uc) : 0;
    if (RTPATHGLOB_IS_CLASS("[:alpha:]"))
        *pfMatch = (fFlags & RTUNI_ALPHA) != 0;
    else if (RTPATHGLOB_IS_CLASS("[:alnum:]"))
        *pfMatch = (fFlags & (RTUNI_ALPHA | RTUNI_DDIGIT)) != 0;
    else if (RTPATHGLOB_IS_CLASS("[:blank:]"))
        *pfMatch = uc == ' ' || uc == '\t';
    else if (RTPATHGLOB_IS_CLASS("[:cntrl:]"))
        *pfMatch = uc < 32 || uc == 127;
    else if (RTPATHGLOB_IS_CLASS("[:digit:]"))
        *pfMatch = (fFlags & RTUNI_DDIGIT) != 0;
    else if (RTPATHGLOB_IS_CLASS("[:lower:]"))
        *pfMatch = (fFlags & RTUNI_LOWER) != 0;
    else if (RTPATHGLOB_IS_CLASS("[:print:]"))
        *pfMatch = (fFlags & RTUNI_ALPHA) || (uc >= 32 && uc <= 126);
    else if (RTPATHGLOB_IS_CLASS("[:punct:]"))
        /* The POSIX punctuation: printable ASCII other than space, letters and digits. */
        *pfMatch = (uc >= 33 && uc <= 47) || (uc >= 58 && uc <= 64) || (uc >= 91 && uc <= 96) || (uc >= 123 && uc <= 126);
    else if (RTPATHGLOB_IS_CLASS("[:space:]"))
        *pfMatch = (fFlags & RTUNI_SPACE) != 0;
    else if (RTPATHGLOB_IS_CLASS("[:upper:]"))
        *pfMatch = (fFlags & RTUNI_UPPER) != 0;
    else if (RTPATHGLOB_IS_CLASS("[:xdigit:]"))
        *pfMatch = (fFlags & RTUNI_XDIGIT) != 0;
    else
        return VERR_PATH_GLOB_UNKNOWN_CHAR_CLASS;
    return VINF_SUCCESS;
#undef RTPATHGLOB_IS_CLASS
}

/** Length of a class element starting at pch ("[:", "[." or "[=" up to the matching "X]"), 0 when it is not one. */
static size_t rtPathGlobClassElementLength(const char *pch, size_t cch)
{
    if (cch < 4 || pch[0] != '[' || (pch[1] != ':' && pch[1] != '.' && pch[1] != '='))
        return 0;
    char const chKind = pch[1];
    for (size_t off = 2; off + 1 < cch; off++)
        if (pch[off] == chKind && pch[off + 1] == ']')
            return off + 2;
    return 0;
}

/** The set matcher of the extended set instructions: whether the code point is in the members' text. */
static int rtPathGlobSetMatch(const char *pchSet, size_t cchSet, RTUNICP ucInput, bool *pfInSet)
{
    *pfInSet = false;
    while (cchSet > 0)
    {
        size_t const cchClass = rtPathGlobClassElementLength(pchSet, cchSet);
        if (cchClass)
        {
            if (pchSet[1] != ':')
                return VERR_PATH_MATCH_FEATURE_NOT_IMPLEMENTED;
            bool fMatch = false;
            int rc = rtPathGlobCharClass(pchSet, cchClass, ucInput, &fMatch);
            if (RT_FAILURE(rc))
                return rc;
            if (fMatch)
                *pfInSet = true;
            pchSet += cchClass;
            cchSet -= cchClass;
            continue;
        }
        RTUNICP ucFirst;
        int rc = RTStrGetCpNEx(&pchSet, &cchSet, &ucFirst);
        if (RT_FAILURE(rc))
            return rc;
        if (cchSet >= 2 && *pchSet == '-')
        {
            pchSet++;
            cchSet--;
            RTUNICP ucLast;
            rc = RTStrGetCpNEx(&pchSet, &cchSet, &ucLast);
            if (RT_FAILURE(rc))
                return rc;
            if (ucInput >= ucFirst && ucInput <= ucLast)
                *pfInSet = true;
        }
        else if (ucInput == ucFirst)
            *pfInSet = true;
    }
    return VINF_SUCCESS;
}

/** Whether the whole name is "." or "..". */
static bool rtPathGlobIsDotOrDotDot(const char *pchName, size_t cchName)
{
    return (cchName == 1 && pchName[0] == '.') || (cchName == 2 && pchName[0] == '.' && pchName[1] == '.');
}

/** The per-match context: the name, the program, and the memo of failed star continuations. */
typedef struct RTPATHGLOBMATCH
{
    const char         *pchName;
    size_t              cchName;
    PCRTPATHMATCHCORE   paInstr;
    uint32_t            cInstr;
    bool                fICase;
    /** One bit per (instruction, position); NULL when the program has no inner star. */
    uint8_t            *pbMemo;
} RTPATHGLOBMATCH;

/**
 * Applies the program from instruction iInstr to the name from byte offset
 * off.  VINF_SUCCESS on a match, VERR_MISMATCH, or an error (decoding,
 * an unknown class, a feature that is not implemented).
 */
static int rtPathGlobMatchAt(RTPATHGLOBMATCH *pMatch, uint32_t iInstr, size_t off)
{
    const char * const pchName = pMatch->pchName;
    size_t const cchName = pMatch->cchName;
    for (; iInstr < pMatch->cInstr; iInstr++)
    {
        PCRTPATHMATCHCORE pInstr = &pMatch->paInstr[iInstr];
        const char *pchInput = &pchName[off];
        size_t cchInput = cchName - off;
        switch (pInstr->enmOpCode)
        {
            case RTPATHMATCHOP_RETURN_MATCH_IF_AT_END:
                return cchInput == 0 ? VINF_SUCCESS : VERR_MISMATCH;

            case RTPATHMATCHOP_RETURN_MATCH:
                return VINF_SUCCESS;

            case RTPATHMATCHOP_RETURN_MATCH_EXCEPT_DOT_AND_DOTDOT:
                return rtPathGlobIsDotOrDotDot(pchName, cchName) ? VERR_MISMATCH : VINF_SUCCESS;

            case RTPATHMATCHOP_STRCMP:
                if (cchInput < pInstr->cch || memcmp(pchInput, pInstr->pchInput, pInstr->cch) != 0)
                    return VERR_MISMATCH;
                off += pInstr->cch;
                break;

            case RTPATHMATCHOP_STRICMP:
                if (cchInput < pInstr->cch || RTStrNICmp(pchInput, pInstr->pchInput, pInstr->cch) != 0)
                    return VERR_MISMATCH;
                off += pInstr->cch;
                break;

            case RTPATHMATCHOP_SKIP_ONE_CODEPOINT:
            case RTPATHMATCHOP_SKIP_MULTIPLE_CODEPOINTS:
            {
                unsigned const cCps = pInstr->enmOpCode == RTPATHMATCHOP_SKIP_ONE_CODEPOINT ? 1 : pInstr->cch;
                for (unsigned i = 0; i < cCps; i++)
                {
                    if (cchInput == 0)
                        return VERR_MISMATCH;
                    RTUNICP uc;
                    int rc = RTStrGetCpNEx(&pchInput, &cchInput, &uc);
                    if (RT_FAILURE(rc))
                        return rc;
                }
                off = (size_t)(pchInput - pchName);
                break;
            }

            case RTPATHMATCHOP_CODEPOINT_IN_SET_ASCII7:
            case RTPATHMATCHOP_CODEPOINT_NOT_IN_SET_ASCII7:
            case RTPATHMATCHOP_CODEPOINT_IN_SET_EXTENDED:
            case RTPATHMATCHOP_CODEPOINT_NOT_IN_SET_EXTENDED:
            {
                if (cchInput == 0)
                    return VERR_MISMATCH;
                RTUNICP uc;
                int rc = RTStrGetCpNEx(&pchInput, &cchInput, &uc);
                if (RT_FAILURE(rc))
                    return rc;
                bool fInSet;
                if (   pInstr->enmOpCode == RTPATHMATCHOP_CODEPOINT_IN_SET_ASCII7
                    || pInstr->enmOpCode == RTPATHMATCHOP_CODEPOINT_NOT_IN_SET_ASCII7)
                    fInSet = uc < 128 && memchr(pInstr->pchInput, (int)uc, pInstr->cch) != NULL;
                else
                {
                    rc = rtPathGlobSetMatch(pInstr->pchInput, pInstr->cch, uc, &fInSet);
                    if (RT_FAILURE(rc))
                        return rc;
                }
                bool const fWanted = pInstr->enmOpCode == RTPATHMATCHOP_CODEPOINT_IN_SET_ASCII7
                                  || pInstr->enmOpCode == RTPATHMATCHOP_CODEPOINT_IN_SET_EXTENDED;
                if (fInSet != fWanted)
                    return VERR_MISMATCH;
                off = (size_t)(pchInput - pchName);
                break;
            }

            case RTPATHMATCHOP_VARIABLE_VALUE_CMP:
            case RTPATHMATCHOP_VARIABLE_VALUE_ICMP:
            {
                size_t cchMatched = 0;
                int rc = rtPathGlobMatchVariable(pInstr->uOp2, pchInput, cchInput,
                                                 pInstr->enmOpCode == RTPATHMATCHOP_VARIABLE_VALUE_ICMP, &cchMatched);
                if (RT_FAILURE(rc))
                    return rc;
                off += cchMatched;
                break;
            }

            case RTPATHMATCHOP_ZERO_OR_MORE:
            case RTPATHMATCHOP_ZERO_OR_MORE_EXCEPT_DOT_AND_DOTDOT:
            {
                if (   pInstr->enmOpCode == RTPATHMATCHOP_ZERO_OR_MORE_EXCEPT_DOT_AND_DOTDOT
                    && rtPathGlobIsDotOrDotDot(pchName, cchName))
                    return VERR_MISMATCH;
                /* The code point boundaries of the rest, leaving at least one code point to what follows. */
                size_t aoffStack[64];
                size_t *paoff = aoffStack;
                size_t coff = 0;
                size_t coffAlloc = RT_ELEMENTS(aoffStack);
                int rc = VINF_SUCCESS;
                while (cchInput > 0)
                {
                    if (coff == coffAlloc)
                    {
                        size_t *paoffNew = (size_t *)RTMemTmpAlloc(coffAlloc * 2 * sizeof(size_t));
                        if (!paoffNew)
                        {
                            rc = VERR_NO_TMP_MEMORY;
                            break;
                        }
                        memcpy(paoffNew, paoff, coff * sizeof(size_t));
                        if (paoff != aoffStack)
                            RTMemTmpFree(paoff);
                        paoff = paoffNew;
                        coffAlloc *= 2;
                    }
                    paoff[coff++] = (size_t)(pchInput - pchName);
                    RTUNICP uc;
                    rc = RTStrGetCpNEx(&pchInput, &cchInput, &uc);
                    if (RT_FAILURE(rc))
                        break;
                }
                if (RT_SUCCESS(rc))
                {
                    /* All but one to the star first, then one fewer each time down to none. */
                    rc = VERR_MISMATCH;
                    for (size_t i = coff; i-- > 0;)
                    {
                        size_t const offTail = paoff[i];
                        size_t const iBit = (size_t)(iInstr + 1) * (cchName + 1) + offTail;
                        if (pMatch->pbMemo && (pMatch->pbMemo[iBit / 8] & (1U << (iBit % 8))))
                            continue;
                        rc = rtPathGlobMatchAt(pMatch, iInstr + 1, offTail);
                        if (rc != VERR_MISMATCH)
                            break;
                        if (pMatch->pbMemo)
                            pMatch->pbMemo[iBit / 8] |= (uint8_t)(1U << (iBit % 8));
                    }
                }
                if (paoff != aoffStack)
                    RTMemTmpFree(paoff);
                return rc;
            }

            default:
                return VERR_INTERNAL_ERROR_3;
        }
    }
    return VERR_MISMATCH;
}

/** Matches a name against the program of one component. */
static int rtPathGlobMatchName(PRTPATHGLOB pGlob, uint32_t iFirstInstr, const char *pchName, size_t cchName)
{
    RTPATHGLOBMATCH Match;
    Match.pchName = pchName;
    Match.cchName = cchName;
    Match.paInstr = &pGlob->paInstructions[iFirstInstr];
    Match.cInstr  = pGlob->cInstructions - iFirstInstr;
    Match.fICase  = (pGlob->fFlags & RTGLOB_F_ICASE) != 0;
    Match.pbMemo  = NULL;

    /* The memo is needed only where an inner star can retry the rest at several positions. */
    uint32_t cInstr = 0;
    bool fInnerStar = false;
    while (cInstr < Match.cInstr)
    {
        RTPATHMATCHOP const enmOp = Match.paInstr[cInstr++].enmOpCode;
        if (enmOp == RTPATHMATCHOP_ZERO_OR_MORE || enmOp == RTPATHMATCHOP_ZERO_OR_MORE_EXCEPT_DOT_AND_DOTDOT)
            fInnerStar = true;
        else if (enmOp <= RTPATHMATCHOP_RETURN_MATCH_EXCEPT_DOT_AND_DOTDOT)
            break;      /* the component's program ends here */
    }
    Match.cInstr = cInstr;
    if (fInnerStar)
    {
        size_t const cbMemo = ((size_t)(cInstr + 1) * (cchName + 1) + 7) / 8;
        if (cbMemo > pGlob->cbMemo)
        {
            uint8_t *pbNew = (uint8_t *)RTMemRealloc(pGlob->pbMemo, cbMemo);
            if (!pbNew)
                return VERR_NO_MEMORY;
            pGlob->pbMemo = pbNew;
            pGlob->cbMemo = cbMemo;
        }
        memset(pGlob->pbMemo, 0, cbMemo);
        Match.pbMemo = pGlob->pbMemo;
    }
    return rtPathGlobMatchAt(&Match, 0, 0);
}


/*
 * Compiling.
 */

/** Adds an instruction; VERR_NO_MEMORY when the array cannot grow. */
static int rtPathGlobAddInstr(PRTPATHGLOB pGlob, RTPATHMATCHOP enmOp, size_t cch, uint16_t uOp2, const char *pch)
{
    if (pGlob->cInstructions >= pGlob->cInstructionsAllocated)
    {
        uint32_t const cNew = pGlob->cInstructionsAllocated ? pGlob->cInstructionsAllocated * 2 : 2;
        if (cNew > UINT16_MAX)
            return VERR_TOO_MUCH_DATA;
        PRTPATHMATCHCORE paNew = (PRTPATHMATCHCORE)RTMemRealloc(pGlob->paInstructions, cNew * sizeof(paNew[0]));
        if (!paNew)
            return VERR_NO_MEMORY;
        pGlob->paInstructions = paNew;
        pGlob->cInstructionsAllocated = cNew;
    }
    PRTPATHMATCHCORE pInstr = &pGlob->paInstructions[pGlob->cInstructions++];
    pInstr->enmOpCode = enmOp;
    pInstr->cch       = (uint16_t)cch;
    pInstr->uOp2      = uOp2;
    pInstr->pchInput  = pch;
    return VINF_SUCCESS;
}

/** Whether a bracket expression may start at off: three characters remain and a ']' follows the first two. */
static bool rtPathGlobIsBracketStart(const char *pch, size_t cch, size_t off)
{
    return pch[off] == '['
        && cch - off >= 3
        && memchr(&pch[off + 2], ']', cch - off - 2) != NULL;
}

/** Whether a variable reference may start at off: "${", at least four characters, a '}' after a non-empty name. */
static bool rtPathGlobIsVariableStart(const char *pch, size_t cch, size_t off)
{
    return pch[off] == '$'
        && cch - off >= 4
        && pch[off + 1] == '{'
        && memchr(&pch[off + 3], '}', cch - off - 3) != NULL;
}

/** Compiles one component into instructions ending with the end instruction (or a final star). */
static int rtPathGlobCompile(PRTPATHGLOB pGlob, const char *pch, size_t cch)
{
    bool const fICase = (pGlob->fFlags & RTGLOB_F_ICASE) != 0;
    uint32_t const iFirst = pGlob->cInstructions;
    size_t off = 0;
    int rc = VINF_SUCCESS;
    while (off < cch && RT_SUCCESS(rc))
    {
        bool const fFirstInstr = pGlob->cInstructions == iFirst;
        char const ch = pch[off];
        if (ch == '*')
        {
            while (off < cch && pch[off] == '*')
                off++;
            if (off >= cch)
                return rtPathGlobAddInstr(pGlob, fFirstInstr ? RTPATHMATCHOP_RETURN_MATCH_EXCEPT_DOT_AND_DOTDOT
                                                             : RTPATHMATCHOP_RETURN_MATCH, 0, 0, NULL);
            rc = rtPathGlobAddInstr(pGlob, fFirstInstr ? RTPATHMATCHOP_ZERO_OR_MORE_EXCEPT_DOT_AND_DOTDOT
                                                       : RTPATHMATCHOP_ZERO_OR_MORE, 0, 0, NULL);
        }
        else if (ch == '?')
        {
            size_t cQuestion = 0;
            while (off < cch && pch[off] == '?')
                off++, cQuestion++;
            rc = rtPathGlobAddInstr(pGlob, cQuestion == 1 ? RTPATHMATCHOP_SKIP_ONE_CODEPOINT
                                                          : RTPATHMATCHOP_SKIP_MULTIPLE_CODEPOINTS,
                                    cQuestion, 0, NULL);
        }
        else if (rtPathGlobIsBracketStart(pch, cch, off))
        {
            size_t offSet = off + 1;
            bool const fNegated = pch[offSet] == '^';
            if (fNegated)
                offSet++;
            size_t const offMembers = offSet;
            bool fComplex = false;
            if (offSet < cch && pch[offSet] == ']')
                offSet++;           /* a ']' first is a member */
            while (offSet < cch && pch[offSet] != ']')
            {
                size_t const cchClass = rtPathGlobClassElementLength(&pch[offSet], cch - offSet);
                if (cchClass)
                {
                    fComplex = true;
                    offSet += cchClass;
                    continue;
                }
                if (   pch[offSet] == '-' && offSet != offMembers && offSet + 1 < cch && pch[offSet + 1] != ']')
                    fComplex = true;
                else if ((unsigned char)pch[offSet] >= 0x80)
                    fComplex = true;
                offSet++;
            }
            if (offSet >= cch)
            {
                /* No closing ']': literal text up to the next special character. */
                size_t const offStart = off++;
                while (   off < cch && pch[off] != '*' && pch[off] != '?'
                       && !rtPathGlobIsBracketStart(pch, cch, off) && !rtPathGlobIsVariableStart(pch, cch, off))
                    off++;
                rc = rtPathGlobAddInstr(pGlob, fICase ? RTPATHMATCHOP_STRICMP : RTPATHMATCHOP_STRCMP, off - offStart, 0,
                                        &pch[offStart]);
                continue;
            }
            RTPATHMATCHOP const enmOp = fComplex
                                      ? (fNegated ? RTPATHMATCHOP_CODEPOINT_NOT_IN_SET_EXTENDED : RTPATHMATCHOP_CODEPOINT_IN_SET_EXTENDED)
                                      : (fNegated ? RTPATHMATCHOP_CODEPOINT_NOT_IN_SET_ASCII7 : RTPATHMATCHOP_CODEPOINT_IN_SET_ASCII7);
            rc = rtPathGlobAddInstr(pGlob, enmOp, offSet - offMembers, 0, &pch[offMembers]);
            off = offSet + 1;
        }
        else if (rtPathGlobIsVariableStart(pch, cch, off))
        {
            const char *pchName = &pch[off + 2];
            size_t const cchName = (size_t)((const char *)memchr(pchName, '}', cch - off - 2) - pchName);
            uint16_t iVar = 0;
            while (   iVar < RT_ELEMENTS(g_aVariables)
                   && (g_aVariables[iVar].cchName != cchName || memcmp(g_aVariables[iVar].pszName, pchName, cchName) != 0))
                iVar++;
            if (iVar >= RT_ELEMENTS(g_aVariables))
                return VERR_PATH_MATCH_UNKNOWN_VARIABLE;
            if (g_aVariables[iVar].fFirstOnly && !fFirstInstr)
                return VERR_PATH_MATCH_VARIABLE_MUST_BE_FIRST;
            rc = rtPathGlobAddInstr(pGlob, fICase ? RTPATHMATCHOP_VARIABLE_VALUE_ICMP : RTPATHMATCHOP_VARIABLE_VALUE_CMP,
                                    0, iVar, NULL);
            off += 2 + cchName + 1;
        }
        else
        {
            size_t const offStart = off++;
            while (   off < cch && pch[off] != '*' && pch[off] != '?'
                   && !rtPathGlobIsBracketStart(pch, cch, off) && !rtPathGlobIsVariableStart(pch, cch, off))
                off++;
            rc = rtPathGlobAddInstr(pGlob, fICase ? RTPATHMATCHOP_STRICMP : RTPATHMATCHOP_STRCMP, off - offStart, 0,
                                    &pch[offStart]);
        }
    }
    if (RT_SUCCESS(rc))
        rc = rtPathGlobAddInstr(pGlob, RTPATHMATCHOP_RETURN_MATCH_IF_AT_END, 0, 0, NULL);
    return rc;
}


/*
 * Reporting.
 */

/** Whether an object type passes the directory filters. */
static bool rtPathGlobPassesFilters(PRTPATHGLOB pGlob, uint16_t uType)
{
    if (pGlob->fFlags & RTGLOB_F_DIRS_ONLY)
        return uType == RTDIRENTRYTYPE_DIRECTORY;
    if (pGlob->fFlags & RTGLOB_F_NO_DIRS)
        return uType != RTDIRENTRYTYPE_DIRECTORY;
    return true;
}

/** Appends a match (the path buffer up to cchPath, plus an optional name). */
static int rtPathGlobAddResult(PRTPATHGLOB pGlob, size_t cchPath, const char *pchName, size_t cchName, uint16_t uType)
{
    if (pGlob->cResults >= RTPATHGLOB_MAX_RESULTS)
        return VERR_TOO_MUCH_DATA;
    size_t const cchTotal = cchPath + cchName;
    PRTPATHGLOBENTRY pEntry = (PRTPATHGLOBENTRY)RTMemAlloc(RT_UOFFSETOF(RTPATHGLOBENTRY, szPath) + cchTotal + 1);
    if (!pEntry)
        return VERR_NO_MEMORY;
    pEntry->pNext   = NULL;
    pEntry->uType   = uType;
    pEntry->cchPath = (uint16_t)cchTotal;
    memcpy(pEntry->szPath, pGlob->szPath, cchPath);
    if (cchName)
        memcpy(&pEntry->szPath[cchPath], pchName, cchName);
    pEntry->szPath[cchTotal] = '\0';
    *pGlob->ppNext = pEntry;
    pGlob->ppNext = &pEntry->pNext;
    pGlob->cResults++;
    return pGlob->fFlags & RTGLOB_F_FIRST_MATCH ? VINF_CALLBACK_RETURN : VINF_SUCCESS;
}

/** The directory-entry type of a queried object. */
static uint16_t rtPathGlobTypeOfMode(RTFMODE fMode)
{
    return (uint16_t)((fMode & RTFS_TYPE_MASK) >> 12);
}


/*
 * The walk.
 */
static int rtPathGlobWalk(PRTPATHGLOB pGlob, uint32_t iComp, size_t offPath);

/** Appends a separator at offPath; false (counted as skipped) when there is no room. */
static bool rtPathGlobAppendSeparator(PRTPATHGLOB pGlob, size_t offPath)
{
    if (offPath + 1 >= sizeof(pGlob->szPath))
    {
        pGlob->cOverflows++;
        return false;
    }
    pGlob->szPath[offPath] = '\\';
    pGlob->szPath[offPath + 1] = '\0';
    return true;
}

/** A component that is only a variable: each value in turn. */
static int rtPathGlobWalkVariable(PRTPATHGLOB pGlob, uint32_t iComp, size_t offPath)
{
    RTPATHGLOBCOMP const *pComp = &pGlob->paComps[iComp];
    RTPATHMATCHVAR const *pVar = &g_aVariables[pGlob->paInstructions[pComp->iFirstInstr].uOp2];
    for (uint32_t iItem = 0; iItem < RTPATHGLOB_MAX_VAR_ITEMS; iItem++)
    {
        size_t cchValue = 0;
        int rc = pVar->pfnQuery(iItem, &pGlob->szPath[offPath], sizeof(pGlob->szPath) - offPath, &cchValue);
        if (rc == VERR_EOF)
            break;
        if (rc == VERR_TRY_AGAIN)
            continue;
        if (RT_FAILURE(rc))
        {
            pGlob->cOverflows++;
            continue;
        }
        bool const fLast = rc == VINF_EOF;
        RTFSOBJINFO ObjInfo;
        if (RT_SUCCESS(RTPathQueryInfoEx(pGlob->szPath, &ObjInfo, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_TARGET)))
        {
            uint16_t const uType = rtPathGlobTypeOfMode(ObjInfo.Attr.fMode);
            if (pComp->fFinal)
            {
                if (rtPathGlobPassesFilters(pGlob, uType))
                {
                    rc = rtPathGlobAddResult(pGlob, offPath + cchValue, NULL, 0, uType);
                    if (rc != VINF_SUCCESS)
                        return rc;
                }
            }
            else if (   RTFS_IS_DIRECTORY(ObjInfo.Attr.fMode)
                     && rtPathGlobAppendSeparator(pGlob, offPath + cchValue))
            {
                rc = rtPathGlobWalk(pGlob, iComp + 1, offPath + cchValue + 1);
                if (rc != VINF_SUCCESS)
                    return rc;
            }
        }
        if (fLast)
            break;
    }
    return VINF_SUCCESS;
}

/** Plain literal components, looked up directly for as long as they follow each other. */
static int rtPathGlobWalkPlain(PRTPATHGLOB pGlob, uint32_t iComp, size_t offPath)
{
    for (;;)
    {
        RTPATHGLOBCOMP const *pComp = &pGlob->paComps[iComp];
        uint16_t const cch = pGlob->pParsed->aComps[iComp].cch;
        if (offPath + cch + 1 >= sizeof(pGlob->szPath))
        {
            pGlob->cOverflows++;
            return VINF_SUCCESS;
        }
        memcpy(&pGlob->szPath[offPath], &pGlob->pszPattern[pGlob->pParsed->aComps[iComp].off], cch);
        offPath += cch;
        pGlob->szPath[offPath] = '\0';

        RTFSOBJINFO ObjInfo;
        if (RT_FAILURE(RTPathQueryInfoEx(pGlob->szPath, &ObjInfo, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_TARGET)))
            return VINF_SUCCESS;
        if (pComp->fFinal)
        {
            uint16_t const uType = rtPathGlobTypeOfMode(ObjInfo.Attr.fMode);
            if (rtPathGlobPassesFilters(pGlob, uType))
                return rtPathGlobAddResult(pGlob, offPath, NULL, 0, uType);
            return VINF_SUCCESS;
        }
        if (!RTFS_IS_DIRECTORY(ObjInfo.Attr.fMode))
            return VINF_SUCCESS;
        pGlob->szPath[offPath++] = '\\';
        pGlob->szPath[offPath] = '\0';
        iComp++;
        if (!pGlob->paComps[iComp].fPlain)
            return rtPathGlobWalk(pGlob, iComp, offPath);
    }
}

/** Any other component: enumerate the directory and match each name. */
static int rtPathGlobWalkDirectory(PRTPATHGLOB pGlob, uint32_t iComp, size_t offPath)
{
    RTPATHGLOBCOMP const *pComp = &pGlob->paComps[iComp];
    RTDIR hDir;
    int rc = RTDirOpen(&hDir, offPath ? pGlob->szPath : ".");
    if (RT_FAILURE(rc))
        return VINF_SUCCESS;        /* an unopenable directory ends this branch */

    bool const fFilters = (pGlob->fFlags & (RTGLOB_F_DIRS_ONLY | RTGLOB_F_NO_DIRS)) != 0;
    for (;;)
    {
        size_t cbDirEntry = RTPATHGLOB_DIR_ENTRY_SIZE;
        rc = RTDirRead(hDir, pGlob->pDirEntry, &cbDirEntry);
        if (rc == VERR_NO_MORE_FILES)
        {
            rc = VINF_SUCCESS;
            break;
        }
        if (rc == VERR_BUFFER_OVERFLOW)
        {
            /* Read the entry that did not fit into a buffer of its size, and drop it. */
            pGlob->cOverflows++;
            size_t cbBig = RT_ALIGN_Z(cbDirEntry, 16);
            PRTDIRENTRY pBig = (PRTDIRENTRY)RTMemTmpAlloc(cbBig);
            if (!pBig)
            {
                rc = VERR_NO_TMP_MEMORY;
                break;
            }
            rc = RTDirRead(hDir, pBig, &cbBig);
            RTMemTmpFree(pBig);
            if (RT_FAILURE(rc) && rc != VERR_NO_MORE_FILES)
                break;
            if (rc == VERR_NO_MORE_FILES)
            {
                rc = VINF_SUCCESS;
                break;
            }
            continue;
        }
        if (RT_FAILURE(rc))
            break;

        PRTDIRENTRY pEntry = pGlob->pDirEntry;
        uint16_t uType = (uint16_t)pEntry->enmType;
        if (pComp->fFinal)
        {
            if (uType != RTDIRENTRYTYPE_UNKNOWN && !rtPathGlobPassesFilters(pGlob, uType))
                continue;
            rc = rtPathGlobMatchName(pGlob, pComp->iFirstInstr, pEntry->szName, pEntry->cbName);
            if (rc == VERR_MISMATCH)
                continue;
            if (RT_FAILURE(rc))
                break;
            /* The entry has room for the whole path, so a match is reported
               however long the path gets; one of unknown type is reported
               provisionally and its type looked up through the entry's path. */
            PRTPATHGLOBENTRY *ppNewEntry = pGlob->ppNext;
            rc = rtPathGlobAddResult(pGlob, offPath, pEntry->szName, pEntry->cbName, uType);
            if (RT_SUCCESS(rc) && fFilters && uType == RTDIRENTRYTYPE_UNKNOWN)
            {
                PRTPATHGLOBENTRY pNewEntry = *ppNewEntry;
                RTDIRENTRYTYPE enmType = RTDIRENTRYTYPE_UNKNOWN;
                RTDirQueryUnknownType(pNewEntry->szPath, true /*fFollowSymlinks*/, &enmType);
                pNewEntry->uType = (uint16_t)enmType;
                if (!rtPathGlobPassesFilters(pGlob, pNewEntry->uType))
                {
                    *ppNewEntry = NULL;
                    pGlob->ppNext = ppNewEntry;
                    pGlob->cResults--;
                    RTMemFree(pNewEntry);
                    continue;
                }
            }
            if (rc != VINF_SUCCESS)
                break;
        }
        else
        {
            if (uType != RTDIRENTRYTYPE_DIRECTORY && uType != RTDIRENTRYTYPE_UNKNOWN)
                continue;
            rc = rtPathGlobMatchName(pGlob, pComp->iFirstInstr, pEntry->szName, pEntry->cbName);
            if (rc == VERR_MISMATCH)
                continue;
            if (RT_FAILURE(rc))
                break;
            if (offPath + pEntry->cbName + 1 >= sizeof(pGlob->szPath))
            {
                pGlob->cOverflows++;
                continue;
            }
            memcpy(&pGlob->szPath[offPath], pEntry->szName, pEntry->cbName);
            pGlob->szPath[offPath + pEntry->cbName] = '\\';
            pGlob->szPath[offPath + pEntry->cbName + 1] = '\0';
            rc = rtPathGlobWalk(pGlob, iComp + 1, offPath + pEntry->cbName + 1);
            pGlob->szPath[offPath] = '\0';
            if (rc != VINF_SUCCESS)
                break;
        }
    }
    RTDirClose(hDir);
    return rc;
}

static int rtPathGlobWalk(PRTPATHGLOB pGlob, uint32_t iComp, size_t offPath)
{
    RTPATHGLOBCOMP const *pComp = &pGlob->paComps[iComp];
    if (pComp->fStarStar)
        return VERR_PATH_MATCH_FEATURE_NOT_IMPLEMENTED;
    if (   (pComp->fPlain || pComp->fExpVariable)
        && (pGlob->fFlags & RTGLOB_F_ICASE)
        && RTFsIsCaseSensitive(offPath ? pGlob->szPath : "."))
        return rtPathGlobWalkDirectory(pGlob, iComp, offPath);
    if (pComp->fExpVariable)
        return rtPathGlobWalkVariable(pGlob, iComp, offPath);
    if (pComp->fPlain)
        return rtPathGlobWalkPlain(pGlob, iComp, offPath);
    return rtPathGlobWalkDirectory(pGlob, iComp, offPath);
}


/*
 * The interface.
 */

RTDECL(void) RTPathGlobFree(PCRTPATHGLOBENTRY pHead) RT_NOEXCEPT
{
    PRTPATHGLOBENTRY pEntry = (PRTPATHGLOBENTRY)pHead;
    while (pEntry)
    {
        PRTPATHGLOBENTRY pNext = pEntry->pNext;
        pEntry->pNext = NULL;
        RTMemFree(pEntry);
        pEntry = pNext;
    }
}


/** Whether a pattern error status: these are returned even when nothing matched. */
static bool rtPathGlobIsPatternError(int rc)
{
    return rc == VERR_PATH_MATCH_UNKNOWN_VARIABLE
        || rc == VERR_PATH_MATCH_VARIABLE_MUST_BE_FIRST
        || rc == VERR_PATH_MATCH_FEATURE_NOT_IMPLEMENTED
        || rc == VERR_PATH_GLOB_UNKNOWN_CHAR_CLASS;
}

/** Analyses the components and walks; the results stay in the state. */
static int rtPathGlobExecute(PRTPATHGLOB pGlob)
{
    PRTPATHPARSED pParsed = pGlob->pParsed;
    uint32_t const cComps = pParsed->cComps;
    if (cComps == 0)
        return VERR_INVALID_PARAMETER;

    uint32_t iComp = 0;
    size_t   offPath = 0;
    if (pParsed->fProps & RTPATHPROP_HAS_ROOT)
    {
        uint16_t const cchRoot = pParsed->aComps[0].cch;
        if (cchRoot > RTPATH_MAX - 2)
            return VERR_FILENAME_TOO_LONG;
        memcpy(pGlob->szPath, pGlob->pszPattern, cchRoot);
        pGlob->szPath[cchRoot] = '\0';
        offPath = cchRoot;
        iComp = 1;
    }
    else if (pGlob->pszPattern[pParsed->aComps[0].off] == '~' && !(pGlob->fFlags & RTGLOB_F_KEEP_TILDE))
    {
        if (pParsed->aComps[0].cch != 1)
            return VERR_PATH_MATCH_FEATURE_NOT_IMPLEMENTED;
        int rc = RTPathUserHome(pGlob->szPath, sizeof(pGlob->szPath) - 1);
        if (RT_FAILURE(rc))
            return rc;
        offPath = RTPathEnsureTrailingSeparator(pGlob->szPath, sizeof(pGlob->szPath));
        if (!offPath)
            return VERR_FILENAME_TOO_LONG;
        iComp = 1;
    }
    uint32_t const iFirstComp = iComp;

    bool fStarStarSeen = false;
    for (uint32_t i = iComp; i < cComps; i++)
    {
        RTPATHGLOBCOMP *pComp = &pGlob->paComps[i];
        pComp->fFinal = i + 1 == cComps;
        pComp->fDir = !pComp->fFinal || (pGlob->fFlags & RTGLOB_F_DIRS_ONLY);
        const char *pchComp = &pGlob->pszPattern[pParsed->aComps[i].off];
        size_t const cchComp = pParsed->aComps[i].cch;
        if (cchComp == 2 && pchComp[0] == '*' && pchComp[1] == '*' && !(pGlob->fFlags & RTGLOB_F_PLAIN_STARSTAR))
        {
            if (fStarStarSeen)
                return VERR_PATH_MATCH_FEATURE_NOT_IMPLEMENTED;
            fStarStarSeen = true;
            pComp->fStarStar = true;
            continue;
        }
        pComp->iFirstInstr = (uint16_t)pGlob->cInstructions;
        int rc = rtPathGlobCompile(pGlob, pchComp, cchComp);
        if (RT_FAILURE(rc))
            return rc;
        if (   pGlob->cInstructions - pComp->iFirstInstr == 2
            && pGlob->paInstructions[pComp->iFirstInstr + 1].enmOpCode == RTPATHMATCHOP_RETURN_MATCH_IF_AT_END
            && !fStarStarSeen)
        {
            RTPATHMATCHOP const enmOp = pGlob->paInstructions[pComp->iFirstInstr].enmOpCode;
            if (enmOp == RTPATHMATCHOP_STRCMP || enmOp == RTPATHMATCHOP_STRICMP)
                pComp->fPlain = true;
            else if (enmOp == RTPATHMATCHOP_VARIABLE_VALUE_CMP || enmOp == RTPATHMATCHOP_VARIABLE_VALUE_ICMP)
            {
                if (i != 0 && g_aVariables[pGlob->paInstructions[pComp->iFirstInstr].uOp2].fFirstOnly)
                    return VERR_PATH_MATCH_VARIABLE_MUST_BE_FIRST;
                pComp->fExpVariable = true;
            }
            else
                pComp->fNormal = true;
        }
        else
            pComp->fNormal = true;
    }

    pGlob->fWalking = true;
    if (iFirstComp < cComps)
        return rtPathGlobWalk(pGlob, iFirstComp, offPath);

    /* Only a root or "~": the object itself. */
    RTFSOBJINFO ObjInfo;
    if (RT_SUCCESS(RTPathQueryInfoEx(pGlob->szPath, &ObjInfo, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_TARGET)))
    {
        uint16_t const uType = rtPathGlobTypeOfMode(ObjInfo.Attr.fMode);
        if (rtPathGlobPassesFilters(pGlob, uType))
            return rtPathGlobAddResult(pGlob, offPath, NULL, 0, uType);
    }
    return VINF_SUCCESS;
}


RTDECL(int) RTPathGlob(const char *pszPattern, uint32_t fFlags, PCRTPATHGLOBENTRY *ppHead, uint32_t *pcResults) RT_NOEXCEPT
{
    if (RT_VALID_PTR(ppHead))
        *ppHead = NULL;
    if (pcResults && RT_VALID_PTR(pcResults))
        *pcResults = 0;
    if (!RT_VALID_PTR(ppHead) || (pcResults && !RT_VALID_PTR(pcResults)) || !RT_VALID_PTR(pszPattern))
        return VERR_INVALID_POINTER;
    if (fFlags & ~RTGLOB_F_MASK)
        return VERR_INVALID_FLAGS;
    if ((fFlags & (RTGLOB_F_DIRS_ONLY | RTGLOB_F_NO_DIRS)) == (RTGLOB_F_DIRS_ONLY | RTGLOB_F_NO_DIRS))
        return VERR_INVALID_FLAGS;

    /* Parse: room for one component first, then for all of them. */
    size_t cbParsed = RT_UOFFSETOF(RTPATHPARSED, aComps) + sizeof(((PRTPATHPARSED)0)->aComps[0]);
    PRTPATHPARSED pParsed = (PRTPATHPARSED)RTMemTmpAlloc(cbParsed);
    if (!pParsed)
        return VERR_NO_MEMORY;
    int rc = RTPathParse(pszPattern, pParsed, cbParsed, RTPATH_STYLE_HOST);
    if (rc == VERR_BUFFER_OVERFLOW)
    {
        cbParsed = RT_UOFFSETOF(RTPATHPARSED, aComps) + sizeof(pParsed->aComps[0]) * (pParsed->cComps + 1);
        RTMemTmpFree(pParsed);
        pParsed = (PRTPATHPARSED)RTMemTmpAlloc(cbParsed);
        if (!pParsed)
            return VERR_NO_MEMORY;
        rc = RTPathParse(pszPattern, pParsed, cbParsed, RTPATH_STYLE_HOST);
    }
    if (RT_FAILURE(rc))
    {
        RTMemTmpFree(pParsed);
        return rc;
    }

    /* Directory filters from the pattern's shape. */
    if (fFlags & RTGLOB_F_NO_DIRS)
    {
        if (   (pParsed->fProps & RTPATHPROP_DIR_SLASH)
            || ((pParsed->fProps & (RTPATHPROP_ROOT_SLASH | RTPATHPROP_UNC)) && pParsed->cComps < 2))
        {
            RTMemTmpFree(pParsed);
            return VERR_NOT_FOUND;
        }
    }
    if (pParsed->fProps & RTPATHPROP_DIR_SLASH)
        fFlags |= RTGLOB_F_DIRS_ONLY;

    PRTPATHGLOB pGlob = (PRTPATHGLOB)RTMemTmpAllocZ(sizeof(*pGlob));
    if (pGlob)
    {
        pGlob->paComps = (RTPATHGLOBCOMP *)RTMemTmpAllocZ(sizeof(pGlob->paComps[0]) * (pParsed->cComps + 1));
        pGlob->pDirEntry = (PRTDIRENTRY)RTMemTmpAlloc(RTPATHGLOB_DIR_ENTRY_SIZE);
    }
    if (!pGlob || !pGlob->paComps || !pGlob->pDirEntry)
    {
        if (pGlob)
        {
            RTMemTmpFree(pGlob->paComps);
            RTMemTmpFree(pGlob->pDirEntry);
            RTMemTmpFree(pGlob);
        }
        RTMemTmpFree(pParsed);
        return VERR_NO_MEMORY;
    }
    pGlob->pszPattern = pszPattern;
    pGlob->pParsed    = pParsed;
    pGlob->fFlags     = fFlags;
    pGlob->ppNext     = &pGlob->pHead;

    rc = rtPathGlobExecute(pGlob);

    if (!pGlob->pHead)
    {
        /* Nothing found: analysis failures and pattern errors met while walking are reported as such. */
        if (pGlob->fWalking && !rtPathGlobIsPatternError(rc))
            rc = VERR_FILE_NOT_FOUND;
    }
    else if (RT_FAILURE(rc))
    {
        RTPathGlobFree(pGlob->pHead);
        pGlob->pHead = NULL;
    }
    else
    {
        *ppHead = pGlob->pHead;
        if (pcResults)
            *pcResults = pGlob->cResults;
        rc = pGlob->cOverflows ? VINF_BUFFER_OVERFLOW : VINF_SUCCESS;
    }

    RTMemFree(pGlob->pbMemo);
    RTMemFree(pGlob->paInstructions);
    RTMemTmpFree(pGlob->pDirEntry);
    RTMemTmpFree(pGlob->paComps);
    RTMemTmpFree(pGlob);
    RTMemTmpFree(pParsed);
    return rc;
}
