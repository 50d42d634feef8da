/*
 * The "nm" debug reader: loads a text symbol map, as printed by nm (address,
 * type letter, name) or in the kernel symbol-list form with an optional
 * module column in square brackets, into an in-memory container.  It serves
 * modules that have a debug file and no image: the map is read twice, once
 * to find the extent of the one segment "main" and once to add the symbols.
 */
#include "internal/dbgmod.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/stream.h>
#include <nelk/string.h>
#include <nelk/strnum.h>

#include <string.h>


/** The reader's private record: only the container, as the forwarders expect. */
typedef struct RTDBGMODNM
{
    RTDBGMOD    hCnt;
} RTDBGMODNM;
typedef RTDBGMODNM *PRTDBGMODNM;

/** What a type letter makes of a symbol. */
typedef enum RTDBGMODNMKIND
{
    RTDBGMODNMKIND_SKIP = 0,
    RTDBGMODNMKIND_ABS,
    RTDBGMODNMKIND_MAIN,
    RTDBGMODNMKIND_BAD
} RTDBGMODNMKIND;

/** The state one pass over the map keeps. */
typedef struct RTDBGMODNMPASS
{
    /** Address width in digits, 0 while unknown. */
    unsigned    cchWidth;
    /** 0 unknown, 2 or 3 columns. */
    unsigned    cColumns;
    uint64_t    uLow;
    uint64_t    uHigh;
    bool        fSeenMain;
    /** Module name of the previous line and the prefix made of it. */
    char        szModule[128];
    char        szPrefix[130];
} RTDBGMODNMPASS;


static bool rtDbgModNmIsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

/** Skips blanks (spaces and tabs only: other control characters are not white space in a map). */
static const char *rtDbgModNmSkipBlanks(const char *psz)
{
    while (rtDbgModNmIsBlank(*psz))
        psz++;
    return psz;
}

static bool rtDbgModNmIsHexDigit(char ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

static RTDBGMODNMKIND rtDbgModNmClassify(char chType)
{
    switch (chType)
    {
        case '-': case 'N': case 'U': case 'V': case 'n': case 'u': case 'v':
            return RTDBGMODNMKIND_SKIP;
        case '?': case 'A': case 'a':
            return RTDBGMODNMKIND_ABS;
        case 'B': case 'C': case 'D': case 'G': case 'I': case 'R': case 'S': case 'T': case 'W':
        case 'b': case 'c': case 'd': case 'g': case 'i': case 'r': case 's': case 't': case 'w':
            return RTDBGMODNMKIND_MAIN;
        default:
            return RTDBGMODNMKIND_BAD;
    }
}

/** Handles a line that does not start with a hexadecimal digit. */
static int rtDbgModNmOtherLine(RTDBGMODNMPASS *pPass, char *pszLine)
{
    size_t cchLine = strlen(pszLine);
    while (cchLine > 0 && rtDbgModNmIsBlank(pszLine[cchLine - 1]))
        pszLine[--cchLine] = '\0';
    if (!cchLine)
        return VINF_SUCCESS;
    if (!pPass->cchWidth)
        pPass->cchWidth = cchLine >= 19 && pszLine[9] == ' ' ? 16 : 8;
    unsigned const cchWidth = pPass->cchWidth;
    if (cchLine < cchWidth + 4)
        return VERR_DBG_NOT_NM_MAP_FILE;
    size_t off = 0;
    while (rtDbgModNmIsBlank(pszLine[off]))
        off++;
    if (   off != cchWidth + 1
        || (pszLine[off] != 'U' && pszLine[off] != 'w')
        || !rtDbgModNmIsBlank(pszLine[off + 1]))
        return VERR_DBG_NOT_NM_MAP_FILE;
    return VINF_SUCCESS;
}

/** Handles a symbol line; adds the symbol in the second pass. */
static int rtDbgModNmSymbolLine(PRTDBGMODNM pThis, RTDBGMODNMPASS *pPass, char *pszLine, bool fAdd, uint64_t uBase)
{
    size_t const cchLine = strlen(pszLine);
    char *pszNext = NULL;
    uint64_t uAddr = 0;
    int rc = RTStrToUInt64Ex(pszLine, &pszNext, 16, &uAddr);
    if (rc != VWRN_TRAILING_CHARS)
        return VERR_DBG_NOT_NM_MAP_FILE;
    /* The digits only: a "0x" the number parser passes over is not part of the address's width. */
    const char *pszDigits = pszLine;
    if (pszLine[0] == '0' && (pszLine[1] == 'x' || pszLine[1] == 'X') && rtDbgModNmIsHexDigit(pszLine[2]))
        pszDigits += 2;
    size_t const cchDigits = (size_t)(pszNext - pszDigits);
    if (!pPass->cchWidth)
        pPass->cchWidth = cchDigits == 8 ? 8 : 16;
    unsigned const cchWidth = pPass->cchWidth;
    if (cchDigits != cchWidth)
        return VERR_DBG_NOT_NM_MAP_FILE;

    /* Characters past the end read as the terminator. */
    auto chAt = [&](size_t off) { return off < cchLine ? pszLine[off] : '\0'; };
    if (!pPass->cColumns)
        pPass->cColumns = rtDbgModNmIsBlank(chAt(cchWidth + 2)) ? 3 : 2;

    char   chType;
    size_t offName;
    if (pPass->cColumns == 3)
    {
        chType = chAt(cchWidth + 1);
        if (   chType == '\0'
            || rtDbgModNmIsBlank(chType)
            || !rtDbgModNmIsBlank(chAt(cchWidth + 2))
            || rtDbgModNmIsBlank(chAt(cchWidth + 3)))
            return VERR_DBG_NOT_NM_MAP_FILE;
        offName = cchWidth + 3;
    }
    else
    {
        chType  = 'T';
        offName = cchWidth + 1;
    }
    if (offName > cchLine)
        offName = cchLine;

    /* The name runs to the end, a space or a control character from tab to carriage return. */
    size_t offNameEnd = offName;
    while (offNameEnd < cchLine && pszLine[offNameEnd] != ' '
           && !(pszLine[offNameEnd] >= '\t' && pszLine[offNameEnd] <= '\r'))
        offNameEnd++;
    size_t const cchName = offNameEnd - offName;

    /* Optional module column. */
    char szModule[128];
    szModule[0] = '\0';
    const char *pszRest = rtDbgModNmSkipBlanks(&pszLine[offNameEnd]);
    if (*pszRest)
    {
        if (*pszRest != '[')
            return VERR_DBG_NOT_LINUX_KALLSYMS;
        const char *pszClose = strchr(pszRest, ']');
        if (!pszClose)
            return VERR_DBG_NOT_LINUX_KALLSYMS;
        size_t const cchModule = (size_t)(pszClose - pszRest - 1);
        if (cchModule >= sizeof(szModule) || *rtDbgModNmSkipBlanks(pszClose + 1) != '\0')
            return VERR_DBG_NOT_LINUX_KALLSYMS;
        memcpy(szModule, pszRest + 1, cchModule);
        szModule[cchModule] = '\0';
    }
    if (strcmp(szModule, pPass->szModule))
    {
        strcpy(pPass->szModule, szModule);
        if (szModule[0])
        {
            strcpy(pPass->szPrefix, szModule);
            strcat(pPass->szPrefix, ".");
        }
        else
            pPass->szPrefix[0] = '\0';
    }

    RTDBGMODNMKIND const enmKind = rtDbgModNmClassify(chType);
    if (enmKind == RTDBGMODNMKIND_SKIP)
        return VINF_SUCCESS;
    if (enmKind == RTDBGMODNMKIND_BAD)
        return VERR_DBG_NOT_NM_MAP_FILE;

    if (fAdd)
    {
        char szSymbol[RTDBG_SYMBOL_NAME_LENGTH];
        size_t const cchPrefix = strlen(pPass->szPrefix);
        memcpy(szSymbol, pPass->szPrefix, cchPrefix);
        size_t const cchCopy = RT_MIN(cchName, sizeof(szSymbol) - 1 - cchPrefix);
        memcpy(&szSymbol[cchPrefix], &pszLine[offName], cchCopy);
        szSymbol[cchPrefix + cchCopy] = '\0';

        uint32_t const iSeg = enmKind == RTDBGMODNMKIND_ABS ? RTDBGSEGIDX_ABS : 0;
        uint64_t const off  = enmKind == RTDBGMODNMKIND_ABS ? uAddr : uAddr - uBase;
        rc = RTDbgModSymbolAdd(pThis->hCnt, szSymbol, iSeg, off, 0 /*cb*/, 0 /*fFlags*/, NULL);
        if (RT_FAILURE(rc) && rc != VERR_DBG_DUPLICATE_SYMBOL && rc != VERR_DBG_ADDRESS_CONFLICT)
            return rc;
    }

    if (enmKind == RTDBGMODNMKIND_MAIN)
    {
        if (!pPass->fSeenMain || uAddr < pPass->uLow)
            pPass->uLow = uAddr;
        if (!pPass->fSeenMain || uAddr > pPass->uHigh)
            pPass->uHigh = uAddr;
        pPass->fSeenMain = true;
    }
    return VINF_SUCCESS;
}

/** Handles one line of either pass. */
static int rtDbgModNmLine(PRTDBGMODNM pThis, RTDBGMODNMPASS *pPass, char *pszLine, bool fAdd, uint64_t uBase)
{
    if (rtDbgModNmIsHexDigit(pszLine[0]))
        return rtDbgModNmSymbolLine(pThis, pPass, pszLine, fAdd, uBase);
    return rtDbgModNmOtherLine(pPass, pszLine);
}

/** One pass over the map: the first finds and adds segment "main", the second adds the symbols. */
static int rtDbgModNmPass(PRTDBGMODNM pThis, PRTSTREAM pStrm, bool fAdd)
{
    RTDBGMODNMPASS Pass;
    memset(&Pass, 0, sizeof(Pass));
    uint64_t const uBase = fAdd ? RTDbgModSegmentRva(pThis->hCnt, 0) : 0;

    char szLine[512];
    for (;;)
    {
        int rc = RTStrmGetLine(pStrm, szLine, sizeof(szLine));
        /* A last line without a line feed comes with the end-of-file status; it is used too. */
        bool fEof = rc == VERR_EOF;
        if (RT_FAILURE(rc) && !fEof)
            return rc;
        if (rc == VINF_BUFFER_OVERFLOW)
        {
            /* A line longer than the buffer (a long C++ name): its start is taken as the line and
               the rest is passed over, rather than read as lines of its own. */
            char szRest[sizeof(szLine)];
            int rcRest;
            do
                rcRest = RTStrmGetLine(pStrm, szRest, sizeof(szRest));
            while (rcRest == VINF_BUFFER_OVERFLOW);
            if (rcRest == VERR_EOF)
                fEof = true;
            else if (RT_FAILURE(rcRest))
                return rcRest;
        }
        if (!fEof || szLine[0])
        {
            rc = rtDbgModNmLine(pThis, &Pass, szLine, fAdd, uBase);
            if (RT_FAILURE(rc))
                return rc;
        }
        if (fEof)
            break;
    }

    if (fAdd)
        return VINF_SUCCESS;
    if (!Pass.fSeenMain)
        return RTDbgModSegmentAdd(pThis->hCnt, 0, 0, "main", 0 /*fFlags*/, NULL);
    return RTDbgModSegmentAdd(pThis->hCnt, Pass.uLow, Pass.uHigh - Pass.uLow + 1, "main", 0 /*fFlags*/, NULL);
}

static DECLCALLBACK(int) rtDbgModNm_TryOpen(PRTDBGMODINT pMod, RTLDRARCH enmArch)
{
    RT_NOREF(enmArch);
    if (!pMod->pszDbgFile || pMod->pImgVt)
        return VERR_DBG_NO_MATCHING_INTERPRETER;

    PRTDBGMODNM pThis = (PRTDBGMODNM)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;

    PRTSTREAM pStrm = NULL;
    int rc = RTStrmOpen(pMod->pszDbgFile, "r", &pStrm);
    if (RT_SUCCESS(rc))
    {
        rc = RTDbgModCreate(&pThis->hCnt, pMod->pszName, 0 /*cbSeg*/, 0 /*fFlags*/);
        if (RT_SUCCESS(rc))
        {
            rc = rtDbgModNmPass(pThis, pStrm, false /*fAdd*/);
            if (RT_SUCCESS(rc))
                rc = RTStrmRewind(pStrm);
            if (RT_SUCCESS(rc))
                rc = rtDbgModNmPass(pThis, pStrm, true /*fAdd*/);
            if (RT_SUCCESS(rc))
            {
                RTStrmClose(pStrm);
                pMod->pvDbgPriv = pThis;
                return VINF_SUCCESS;
            }
            RTDbgModRelease(pThis->hCnt);
        }
        RTStrmClose(pStrm);
    }
    RTMemFree(pThis);
    return rc;
}

static DECLCALLBACK(int) rtDbgModNm_Close(PRTDBGMODINT pMod)
{
    PRTDBGMODNM pThis = (PRTDBGMODNM)pMod->pvDbgPriv;
    RTDbgModRelease(pThis->hCnt);
    pThis->hCnt = NIL_RTDBGMOD;
    RTMemFree(pThis);
    pMod->pvDbgPriv = NULL;
    return VINF_SUCCESS;
}

static DECLCALLBACK(uint64_t) rtDbgModNm_ImageSize(PRTDBGMODINT pMod)
{
    PRTDBGMODNM pThis = (PRTDBGMODNM)pMod->pvDbgPriv;
    return RTDbgModImageSize(pThis->hCnt);
}

const RTDBGMODDBGOPS g_rtDbgModVtDbgNm =
{
    /*.u32Magic = */            RTDBGMODDBGOPS_MAGIC,
    /*.fSupports = */           RT_DBGTYPE_SYM,
    /*.pszName = */             "nm",
    /*.pfnTryOpen = */          rtDbgModNm_TryOpen,
    /*.pfnClose = */            rtDbgModNm_Close,
    /*.pfnRvaToSegOff = */      rtDbgModFwd_RvaToSegOff,
    /*.pfnImageSize = */        rtDbgModNm_ImageSize,
    /*.pfnSegmentAdd = */       rtDbgModFwd_SegmentAdd,
    /*.pfnSegmentCount = */     rtDbgModFwd_SegmentCount,
    /*.pfnSegmentByIndex = */   rtDbgModFwd_SegmentByIndex,
    /*.pfnSymbolAdd = */        rtDbgModFwd_SymbolAdd,
    /*.pfnSymbolCount = */      rtDbgModFwd_SymbolCount,
    /*.pfnSymbolByOrdinal = */  rtDbgModFwd_SymbolByOrdinal,
    /*.pfnSymbolByName = */     rtDbgModFwd_SymbolByName,
    /*.pfnSymbolByAddr = */     rtDbgModFwd_SymbolByAddr,
    /*.pfnLineAdd = */          rtDbgModFwd_LineAdd,
    /*.pfnLineCount = */        rtDbgModFwd_LineCount,
    /*.pfnLineByOrdinal = */    rtDbgModFwd_LineByOrdinal,
    /*.pfnLineByAddr = */       rtDbgModFwd_LineByAddr,
    /*.u32EndMagic = */         RTDBGMODDBGOPS_MAGIC
};
