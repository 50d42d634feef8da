/*
 * DWARF line-number programs for the "dwarf" debug reader: every program of
 * the line section is read in turn (header, include directories, file
 * names), its state machine is run, and each emitted row becomes a container
 * line, or, while segments are being collected, a segment record.  Rows
 * whose address the image cannot place are dropped, as are second lines at
 * an address that already has one.
 */
#include "dbgmoddwarf.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/string.h>
#include <nelk/utf8.h>

#include <string.h>


/* Standard and extended opcodes. */
#define DW_LNS_extended_op          0x00
#define DW_LNS_copy                 0x01
#define DW_LNS_advance_pc           0x02
#define DW_LNS_advance_line         0x03
#define DW_LNS_set_file             0x04
#define DW_LNS_set_column           0x05
#define DW_LNS_negate_stmt          0x06
#define DW_LNS_set_basic_block      0x07
#define DW_LNS_const_add_pc         0x08
#define DW_LNS_fixed_advance_pc     0x09
#define DW_LNS_set_prologue_end     0x0a
#define DW_LNS_set_epilogue_begin   0x0b
#define DW_LNS_set_isa              0x0c

#define DW_LNE_end_sequence         0x01
#define DW_LNE_set_address          0x02
#define DW_LNE_define_file          0x03
#define DW_LNE_set_segment          0x04    /* version 2; later versions: set discriminator */


/** The state of one line-number program. */
typedef struct RTDBGDWARFLINEPROG
{
    struct
    {
        uint64_t    uAddress;
        uint64_t    idxOp;
        uint32_t    iFile;
        uint32_t    uLine;
        uint32_t    uColumn;
        bool        fIsStatement;
        bool        fBasicBlock;
        bool        fEndSequence;
        bool        fPrologueEnd;
        bool        fEpilogueBegin;
        uint32_t    uIsa;
        uint32_t    uDiscriminator;
        uint16_t    uSegment;
    } Regs;
    struct
    {
        uint16_t        uVer;
        uint64_t        cbHeader;
        uint8_t         cbMinInstr;
        uint8_t         cMaxOpsPerInstr;
        uint8_t         u8DefIsStmt;
        int8_t          s8LineBase;
        uint8_t         u8LineRange;
        uint8_t         u8OpcodeBase;
        uint8_t const  *pabStdOpLengths;
    } Hdr;
    const char    **papszIncPaths;
    /** Each include directory's length and how much of it a name is joined to (see
     *  rtDwarfLine_AddIncPath). */
    struct RTDBGDWARFINCLEN
    {
        size_t      cchFull;
        size_t      cchJoin;
    }              *paIncLens;
    uint32_t        cIncPaths;
    char          **papszFileNames;
    uint32_t        cFileNames;
    PRTDBGDWARFREADER pThis;
} RTDBGDWARFLINEPROG;
typedef RTDBGDWARFLINEPROG *PRTDBGDWARFLINEPROG;


/**
 * Makes room for one more entry in an array of @a cEntries: it holds the
 * smallest power of two above its count (at least two), so it doubles when the
 * count reaches a power of two.  Growing by a fixed step would have the whole
 * array moved for every step where the heap cannot grow it in place.
 */
template<typename T>
static bool rtDwarfLine_GrowArray(T **ppaArray, uint32_t cEntries)
{
    if (cEntries & (cEntries - 1))
        return true;
    T *paNew = (T *)RTMemRealloc(*ppaArray, RT_MAX((uint64_t)cEntries * 2, UINT64_C(2)) * sizeof(T));
    if (!paNew)
        return false;
    *ppaArray = paNew;
    return true;
}

static bool rtDwarfLine_IsSlash(char ch)
{
    return ch == '/' || ch == '\\';
}

/**
 * Adds an include directory.  Its length is measured here, once.  A name is
 * joined to it with a run of more than three separators at its end cut to
 * three: joining merges such a run anyway, and three keep every root form
 * that joining leaves alone, so the joins come out the same while each costs
 * only what it produces.
 */
static int rtDwarfLine_AddIncPath(PRTDBGDWARFLINEPROG pLnState, const char *pszPath)
{
    if (   !rtDwarfLine_GrowArray(&pLnState->papszIncPaths, pLnState->cIncPaths)
        || !rtDwarfLine_GrowArray(&pLnState->paIncLens, pLnState->cIncPaths))
        return VERR_NO_MEMORY;
    size_t const cchFull = strlen(pszPath);
    size_t cchJoin = cchFull;
    while (   cchJoin > 3
           && rtDwarfLine_IsSlash(pszPath[cchJoin - 1]) && rtDwarfLine_IsSlash(pszPath[cchJoin - 2])
           && rtDwarfLine_IsSlash(pszPath[cchJoin - 3]) && rtDwarfLine_IsSlash(pszPath[cchJoin - 4]))
        cchJoin--;
    pLnState->papszIncPaths[pLnState->cIncPaths] = pszPath;
    pLnState->paIncLens[pLnState->cIncPaths].cchFull = cchFull;
    pLnState->paIncLens[pLnState->cIncPaths].cchJoin = cchJoin;
    pLnState->cIncPaths++;
    return VINF_SUCCESS;
}

/** Tells whether a file name stands alone: a slash, a backslash or a drive letter in front. */
static bool rtDwarfLine_IsAbsolute(const char *pszName)
{
    if (pszName[0] == '/' || pszName[0] == '\\')
        return true;
    char const ch = pszName[0];
    return ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) && pszName[1] == ':';
}

/**
 * Adds a file name, joined to its include directory unless it stands alone.
 * A joined name too long for the container is kept as a null entry, whose rows
 * are left out as the container would refuse them: a long directory is then
 * not copied once for every file named in it.
 */
static int rtDwarfLine_AddFileName(PRTDBGDWARFLINEPROG pLnState, const char *pszName, uint32_t idxInc)
{
    char *pszFile = NULL;
    bool fTooLong = false;
    if (rtDwarfLine_IsAbsolute(pszName))
        pszFile = RTStrDup(pszName);
    else
    {
        if (idxInc >= pLnState->cIncPaths)
            return VERR_DWARF_BAD_LINE_NUMBER_HEADER;
        /* Joining takes at most two of the directory's trailing separators away; an empty name
           leaves the directory as it is. */
        size_t const cchName = strlen(pszName);
        size_t const cchInc  = cchName ? pLnState->paIncLens[idxInc].cchJoin : pLnState->paIncLens[idxInc].cchFull;
        if (cchInc + cchName >= RTDBG_FILE_NAME_LENGTH + 2)
            fTooLong = true;
        else
        {
            size_t const cbFile = cchInc + cchName + 4;
            pszFile = RTStrAlloc(cbFile);
            if (pszFile && RT_FAILURE(RTPathJoinEx(pszFile, cbFile, pLnState->papszIncPaths[idxInc], cchInc,
                                                   pszName, RTSTR_MAX)))
            {
                RTStrFree(pszFile);
                pszFile = NULL;
            }
        }
    }
    if (!pszFile && !fTooLong)
        return VERR_NO_STR_MEMORY;
    if (pszFile)
        RTStrPurgeEncoding(pszFile);
    if (!rtDwarfLine_GrowArray(&pLnState->papszFileNames, pLnState->cFileNames))
    {
        RTStrFree(pszFile);
        return VERR_NO_STR_MEMORY;
    }
    pLnState->papszFileNames[pLnState->cFileNames++] = pszFile;
    return VINF_SUCCESS;
}

/** Entry 0 of the file table, which no valid program refers to. */
static int rtDwarfLine_AddBadZeroEntry(PRTDBGDWARFLINEPROG pLnState)
{
    char *pszFile = RTStrDup("/<bad-zero-file-name-entry>");
    if (!pszFile || !rtDwarfLine_GrowArray(&pLnState->papszFileNames, pLnState->cFileNames))
    {
        RTStrFree(pszFile);
        return VERR_NO_STR_MEMORY;
    }
    pLnState->papszFileNames[pLnState->cFileNames++] = pszFile;
    return VINF_SUCCESS;
}

static void rtDwarfLine_ResetState(PRTDBGDWARFLINEPROG pLnState)
{
    pLnState->Regs.uAddress       = 0;
    pLnState->Regs.idxOp          = 0;
    pLnState->Regs.iFile          = 1;
    pLnState->Regs.uLine          = 1;
    pLnState->Regs.uColumn        = 0;
    pLnState->Regs.fIsStatement   = pLnState->Hdr.u8DefIsStmt != 0;
    pLnState->Regs.fBasicBlock    = false;
    pLnState->Regs.fEndSequence   = false;
    pLnState->Regs.fPrologueEnd   = false;
    pLnState->Regs.fEpilogueBegin = false;
    pLnState->Regs.uIsa           = 0;
    pLnState->Regs.uDiscriminator = 0;
    pLnState->Regs.uSegment       = 0;
}

/** Advances the address and operation index by an operation advance. */
static void rtDwarfLine_Advance(PRTDBGDWARFLINEPROG pLnState, uint64_t uAdvance)
{
    uint64_t const idx = pLnState->Regs.idxOp + uAdvance;
    pLnState->Regs.uAddress += (uint64_t)pLnState->Hdr.cbMinInstr * (idx / pLnState->Hdr.cMaxOpsPerInstr);
    pLnState->Regs.idxOp     = idx % pLnState->Hdr.cMaxOpsPerInstr;
}

/** Emits one row as a container line or a segment record. */
static int rtDwarfLine_AddLine(PRTDBGDWARFLINEPROG pLnState)
{
    PRTDBGDWARFREADER const pThis = pLnState->pThis;
    const char *pszFile = pLnState->Regs.iFile < pLnState->cFileNames
                        ? pLnState->papszFileNames[pLnState->Regs.iFile] : "<bad file name index>";
    int rc = VINF_SUCCESS;
    if (pThis->enmSegMode == RTDBGDWARF_SEGMODE_COLLECT)
        rc = rtDbgModDwarfRecordSegOffset(pThis, pLnState->Regs.uSegment, pLnState->Regs.uAddress + 1);
    else
    {
        uint32_t iSeg = 0;
        uint64_t offSeg = 0;
        if (   pszFile /* null: a name too long for the container */
            && RT_SUCCESS(rtDbgModDwarfLinkAddressToSegOffset(pThis, pLnState->Regs.uSegment, pLnState->Regs.uAddress,
                                                              &iSeg, &offSeg)))
        {
            rc = RTDbgModLineAdd(pThis->hCnt, pszFile, pLnState->Regs.uLine, iSeg, offSeg, NULL);
            if (rc == VERR_DBG_ADDRESS_CONFLICT || rtDbgModIsNameRefused(rc))
                rc = VINF_SUCCESS;
        }
    }
    pLnState->Regs.fBasicBlock    = false;
    pLnState->Regs.fPrologueEnd   = false;
    pLnState->Regs.fEpilogueBegin = false;
    pLnState->Regs.uDiscriminator = 0;
    return rc;
}

/** Runs an extended opcode. */
static int rtDwarfLine_ExtendedOp(PRTDBGDWARFLINEPROG pLnState, PRTDBGDWARFCUR pCursor)
{
    uint64_t const cbInstr = rtDwarfCursor_GetULeb128(pCursor, 0);
    if (RT_FAILURE(pCursor->rc))
        return pCursor->rc;
    if (cbInstr > pCursor->cbUnitLeft)
        return VERR_DWARF_BAD_LNE;
    uint8_t const *pbEndOfInstr = pCursor->pb + cbInstr;

    int rc = VINF_SUCCESS;
    const char *pszDefName = NULL;
    uint32_t    idxDefInc  = 0;
    uint8_t const bSubOp = rtDwarfCursor_GetU8(pCursor, 0);
    switch (bSubOp)
    {
        case DW_LNE_end_sequence:
            rtDwarfLine_ResetState(pLnState);
            break;

        case DW_LNE_set_address:
            pLnState->Regs.uAddress = rtDwarfCursor_GetVarSizedU(pCursor, (size_t)(cbInstr - 1), 0);
            pLnState->Regs.idxOp    = 0;
            break;

        case DW_LNE_define_file:
            pszDefName = rtDwarfCursor_GetSZ(pCursor, NULL);
            idxDefInc  = rtDwarfCursor_GetULeb128AsU32(pCursor, 0);
            rtDwarfCursor_SkipLeb128(pCursor);
            rtDwarfCursor_SkipLeb128(pCursor);
            break;

        case DW_LNE_set_segment:
            if (pLnState->Hdr.uVer == 2)
            {
                uint64_t const uSeg = rtDwarfCursor_GetVarSizedU(pCursor, (size_t)(cbInstr - 1), 0);
                if (uSeg > UINT16_MAX)
                    rc = VERR_DWARF_BAD_INFO;
                else
                    pLnState->Regs.uSegment = (uint16_t)uSeg;
            }
            else
                pLnState->Regs.uDiscriminator = rtDwarfCursor_GetULeb128AsU32(pCursor, 0);
            break;

        default:
            break;
    }
    if (RT_FAILURE(rc))
        return rc;
    rc = rtDwarfCursor_AdvanceToPos(pCursor, pbEndOfInstr);
    if (RT_SUCCESS(rc) && pszDefName)
        rc = rtDwarfLine_AddFileName(pLnState, pszDefName, idxDefInc);
    return rc;
}

/** Runs the program's state machine. */
static int rtDwarfLine_RunProgram(PRTDBGDWARFLINEPROG pLnState, PRTDBGDWARFCUR pCursor)
{
    rtDwarfLine_ResetState(pLnState);
    int rc = VINF_SUCCESS;
    while (RT_SUCCESS(rc) && !rtDwarfCursor_IsAtEndOfUnit(pCursor))
    {
        uint8_t const bOpcode = rtDwarfCursor_GetU8(pCursor, 0);
        if (RT_FAILURE(pCursor->rc))
            break;
        if (bOpcode >= pLnState->Hdr.u8OpcodeBase)
        {
            unsigned const uAdj = bOpcode - pLnState->Hdr.u8OpcodeBase;
            pLnState->Regs.uLine += (uint32_t)((int32_t)pLnState->Hdr.s8LineBase
                                               + (int32_t)(uAdj % pLnState->Hdr.u8LineRange));
            rtDwarfLine_Advance(pLnState, uAdj / pLnState->Hdr.u8LineRange);
            if (pLnState->Regs.uLine)
                rc = rtDwarfLine_AddLine(pLnState);
            continue;
        }
        switch (bOpcode)
        {
            case DW_LNS_extended_op:
                rc = rtDwarfLine_ExtendedOp(pLnState, pCursor);
                break;
            case DW_LNS_copy:
                if (pLnState->Regs.uLine)
                    rc = rtDwarfLine_AddLine(pLnState);
                break;
            case DW_LNS_advance_pc:
                rtDwarfLine_Advance(pLnState, rtDwarfCursor_GetULeb128(pCursor, 0));
                break;
            case DW_LNS_advance_line:
            {
                int64_t const cLines = rtDwarfCursor_GetSLeb128(pCursor, 0);
                if (cLines < INT32_MIN || cLines > INT32_MAX)
                    rc = VERR_DWARF_LEB_OVERFLOW;
                else
                    pLnState->Regs.uLine += (uint32_t)(int32_t)cLines;
                break;
            }
            case DW_LNS_set_file:
                pLnState->Regs.iFile = rtDwarfCursor_GetULeb128AsU32(pCursor, 0);
                break;
            case DW_LNS_set_column:
                pLnState->Regs.uColumn = rtDwarfCursor_GetULeb128AsU32(pCursor, 0);
                break;
            case DW_LNS_negate_stmt:
                pLnState->Regs.fIsStatement = !pLnState->Regs.fIsStatement;
                break;
            case DW_LNS_set_basic_block:
                pLnState->Regs.fBasicBlock = true;
                break;
            case DW_LNS_const_add_pc:
                rtDwarfLine_Advance(pLnState, (255u - pLnState->Hdr.u8OpcodeBase) / pLnState->Hdr.u8LineRange);
                break;
            case DW_LNS_fixed_advance_pc:
                pLnState->Regs.uAddress += rtDwarfCursor_GetU16(pCursor, 0);
                pLnState->Regs.idxOp     = 0;
                break;
            case DW_LNS_set_prologue_end:
                pLnState->Regs.fPrologueEnd = true;
                break;
            case DW_LNS_set_epilogue_begin:
                pLnState->Regs.fEpilogueBegin = true;
                break;
            case DW_LNS_set_isa:
                pLnState->Regs.uIsa = rtDwarfCursor_GetULeb128AsU32(pCursor, 0);
                break;
            default:
            {
                /* An opcode this reader does not know: skip its LEB128 operands. */
                uint8_t const cOperands = pLnState->Hdr.pabStdOpLengths[bOpcode - 1];
                for (unsigned i = 0; i < cOperands && RT_SUCCESS(rc); i++)
                    rc = rtDwarfCursor_SkipLeb128(pCursor);
                break;
            }
        }
        if (RT_SUCCESS(rc))
            rc = pCursor->rc;
    }
    return RT_FAILURE(rc) ? rc : pCursor->rc;
}

/** Reads the header's fixed part; the header's end is returned in @a ppbHdrEnd. */
static int rtDwarfLine_ReadHeader(PRTDBGDWARFLINEPROG pLnState, PRTDBGDWARFCUR pCursor, uint8_t const **ppbHdrEnd)
{
    pLnState->Hdr.cbHeader = rtDwarfCursor_GetUOff(pCursor, 0);
    if (RT_FAILURE(pCursor->rc))
        return pCursor->rc;
    if (pLnState->Hdr.cbHeader > pCursor->cbUnitLeft)
        return VERR_DWARF_BAD_POS;
    *ppbHdrEnd = pCursor->pb + pLnState->Hdr.cbHeader;

    pLnState->Hdr.cbMinInstr      = rtDwarfCursor_GetU8(pCursor, 0);
    pLnState->Hdr.cMaxOpsPerInstr = pLnState->Hdr.uVer >= 4 ? rtDwarfCursor_GetU8(pCursor, 0) : 1;
    pLnState->Hdr.u8DefIsStmt     = rtDwarfCursor_GetU8(pCursor, 0);
    pLnState->Hdr.s8LineBase      = (int8_t)rtDwarfCursor_GetU8(pCursor, 0);
    pLnState->Hdr.u8LineRange     = rtDwarfCursor_GetU8(pCursor, 0);
    pLnState->Hdr.u8OpcodeBase    = rtDwarfCursor_GetU8(pCursor, 0);
    if (RT_FAILURE(pCursor->rc))
        return pCursor->rc;
    if (   !pLnState->Hdr.u8OpcodeBase
        || !pLnState->Hdr.cMaxOpsPerInstr
        || !pLnState->Hdr.u8LineRange
        || pLnState->Hdr.u8DefIsStmt >= 2)
        return VERR_DWARF_BAD_LINE_NUMBER_HEADER;

    pLnState->Hdr.pabStdOpLengths = pCursor->pb;
    return rtDwarfCursor_SkipBytes(pCursor, pLnState->Hdr.u8OpcodeBase - 1u);
}

/** Reads the include directories and file names of the header. */
static int rtDwarfLine_ReadTables(PRTDBGDWARFLINEPROG pLnState, PRTDBGDWARFCUR pCursor)
{
    int rc = rtDwarfLine_AddIncPath(pLnState, "");
    while (RT_SUCCESS(rc))
    {
        const char *psz = rtDwarfCursor_GetSZ(pCursor, NULL);
        if (!psz)
            return pCursor->rc;
        if (!*psz)
            break;
        rc = rtDwarfLine_AddIncPath(pLnState, psz);
    }

    if (RT_SUCCESS(rc))
        rc = rtDwarfLine_AddBadZeroEntry(pLnState);
    while (RT_SUCCESS(rc))
    {
        const char *psz = rtDwarfCursor_GetSZ(pCursor, NULL);
        if (!psz)
            return pCursor->rc;
        if (!*psz)
            break;
        uint32_t const idxInc = rtDwarfCursor_GetULeb128AsU32(pCursor, 0);
        rtDwarfCursor_SkipLeb128(pCursor);
        rtDwarfCursor_SkipLeb128(pCursor);
        if (RT_FAILURE(pCursor->rc))
            return pCursor->rc;
        rc = rtDwarfLine_AddFileName(pLnState, psz, idxInc);
    }
    return rc;
}

/** Reads and runs one program. */
static int rtDwarfLine_ExplodeUnit(PRTDBGDWARFREADER pThis, PRTDBGDWARFCUR pCursor)
{
    RTDBGDWARFLINEPROG LnState;
    memset(&LnState, 0, sizeof(LnState));
    LnState.pThis = pThis;

    rtDwarfCursor_GetInitialLength(pCursor);
    LnState.Hdr.uVer = rtDwarfCursor_GetU16(pCursor, 0);
    if (LnState.Hdr.uVer < 2 || LnState.Hdr.uVer > 4)
    {
        rtDwarfCursor_SkipUnit(pCursor);
        return pCursor->rc;
    }

    uint8_t const *pbHdrEnd = NULL;
    int rc = rtDwarfLine_ReadHeader(&LnState, pCursor, &pbHdrEnd);
    if (RT_SUCCESS(rc))
        rc = rtDwarfLine_ReadTables(&LnState, pCursor);
    if (RT_SUCCESS(rc))
        rc = rtDwarfCursor_AdvanceToPos(pCursor, pbHdrEnd);
    if (RT_SUCCESS(rc))
        rc = rtDwarfLine_RunProgram(&LnState, pCursor);

    for (uint32_t i = 0; i < LnState.cFileNames; i++)
        RTStrFree(LnState.papszFileNames[i]);
    RTMemFree(LnState.papszFileNames);
    RTMemFree(LnState.papszIncPaths);
    RTMemFree(LnState.paIncLens);
    return rc;
}

DECLHIDDEN(int) rtDwarfLine_ExplodeAll(PRTDBGDWARFREADER pThis)
{
    if (!pThis->aSections[RTDBGDWARFSECT_LINE].fPresent)
        return VINF_SUCCESS;
    RTDBGDWARFCUR Cursor;
    int rc = rtDwarfCursor_Init(&Cursor, pThis, RTDBGDWARFSECT_LINE);
    while (RT_SUCCESS(rc) && !rtDwarfCursor_IsAtEnd(&Cursor))
    {
        rc = rtDwarfLine_ExplodeUnit(pThis, &Cursor);
        rtDwarfCursor_SkipUnit(&Cursor);
    }
    if (RT_SUCCESS(rc))
        rc = Cursor.rc;
    return rc;
}
