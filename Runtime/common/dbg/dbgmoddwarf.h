/*
 * The DWARF debug reader's private records, shared by its three parts: the
 * interpreter with its section table, segment records and byte cursor
 * (dbgmoddwarf.cpp), the walk over the debugging-information entries that
 * makes symbols (dbgmoddwarf-info.cpp), and the line-number programs that
 * make source lines (dbgmoddwarf-line.cpp).
 */
#ifndef RT_DBGMODDWARF_H
#define RT_DBGMODDWARF_H

#include "internal/dbgmod.h"

#include <nelk/memcache.h>


/** The known DWARF sections, in table order. */
typedef enum RTDBGDWARFSECT
{
    RTDBGDWARFSECT_ABBREV = 0,
    RTDBGDWARFSECT_ARANGES,
    RTDBGDWARFSECT_FRAME,
    RTDBGDWARFSECT_INFO,
    RTDBGDWARFSECT_INLINED,
    RTDBGDWARFSECT_LINE,
    RTDBGDWARFSECT_LOC,
    RTDBGDWARFSECT_MACINFO,
    RTDBGDWARFSECT_PUBNAMES,
    RTDBGDWARFSECT_PUBTYPES,
    RTDBGDWARFSECT_RANGES,
    RTDBGDWARFSECT_STR,
    RTDBGDWARFSECT_TYPES,
    RTDBGDWARFSECT_END
} RTDBGDWARFSECT;

/** Segment modes of the reader. */
#define RTDBGDWARF_SEGMODE_UNDECIDED    UINT8_C(0)
#define RTDBGDWARF_SEGMODE_COLLECT      UINT8_C(1)
#define RTDBGDWARF_SEGMODE_CREATED      UINT8_C(2)
#define RTDBGDWARF_SEGMODE_IMAGE        UINT8_C(255)

/** One entry of the section table. */
typedef struct RTDBGDWARFSECTION
{
    /** File offset (as the image interpreter reports it). */
    int64_t         offFile;
    uint64_t        cb;
    /** The mapped bytes, null until mapped. */
    void const     *pv;
    bool            fPresent;
    /** Index of the debug-information record describing it. */
    uint32_t        iDbgInfo;
} RTDBGDWARFSECTION;

/** A segment record collected from the DWARF data. */
typedef struct RTDBGDWARFSEGREC
{
    /** Highest address seen plus one, or the highest high-pc. */
    uint64_t        uEnd;
    uint64_t        uBase;
    uint64_t        cb;
    uint16_t        uSegment;
} RTDBGDWARFSEGREC;
typedef RTDBGDWARFSEGREC *PRTDBGDWARFSEGREC;

/** An abbreviation as a lookup answers it. */
typedef struct RTDBGDWARFABBR
{
    uint8_t         fChildren;
    uint16_t        uTag;
    /** Offset of the attribute specifications in the abbrev section. */
    uint32_t        offSpec;
    /** Offset of the table the entry was looked up in. */
    uint32_t        offAbbrev;
} RTDBGDWARFABBR;
typedef RTDBGDWARFABBR *PRTDBGDWARFABBR;
typedef const RTDBGDWARFABBR *PCRTDBGDWARFABBR;

/** One declaration of a read abbreviation table. */
typedef struct RTDBGDWARFABBRDECL
{
    uint32_t        uCode;
    /** Offset of the declaration (its code) in the abbrev section. */
    uint32_t        offDecl;
    uint32_t        offSpec;
    uint16_t        uTag;
    uint8_t         fChildren;
} RTDBGDWARFABBRDECL;
typedef RTDBGDWARFABBRDECL *PRTDBGDWARFABBRDECL;

/** A growable array taking elements at both ends: pa[iFirst] to pa[iFirst + c - 1]. */
template<typename T>
struct RTDBGDWARFDEQUE
{
    T              *pa;
    uint32_t        iFirst;
    uint32_t        c;
    uint32_t        cAlloc;
};

/** The declarations of one code in a read abbreviation table. */
typedef struct RTDBGDWARFABBRCODE
{
    uint32_t        uCode;
    /** The offsets of its declarations, in table order. */
    RTDBGDWARFDEQUE<uint32_t> Offs;
} RTDBGDWARFABBRCODE;

/** No table: RTDBGDWARFABBRTAB::iLink of a table that does not go on in another. */
#define RTDBGDWARF_ABBRTAB_NONE     UINT8_MAX
/** The number of abbreviation tables kept. */
#define RTDBGDWARF_ABBRTAB_COUNT    4

/**
 * An abbreviation table, read once and only as far as lookups need: its
 * declarations from its start up to the end of the table (a zero code, a
 * damaged declaration, the end of the section) or up to a declaration another
 * kept table already holds, where the table goes on as that one does.  A
 * table that runs into the start of another is put in front of that one.
 */
typedef struct RTDBGDWARFABBRTAB
{
    /** The declarations read, in table order (rising offsets). */
    RTDBGDWARFDEQUE<RTDBGDWARFABBRDECL> Decls;
    /** The codes read, found through paiCodeHash (open addressing, index plus one, zero for
     *  a free slot; cCodeHash is a power of two). */
    RTDBGDWARFABBRCODE *paCodes;
    uint32_t            cCodes;
    uint32_t            cCodesAlloc;
    uint32_t           *paiCodeHash;
    uint32_t            cCodeHash;
    /** Where reading goes on while not fEnded. */
    uint64_t            offNext;
    uint32_t            offStart;
    /** Where the table goes on in table iLink (RTDBGDWARF_ABBRTAB_NONE if it does not). */
    uint32_t            offLink;
    uint8_t             iLink;
    bool                fEnded;
    bool                fUsed;
    /** Use stamp, for dropping the least recently used table. */
    uint64_t            uLastUse;
} RTDBGDWARFABBRTAB;

/** The part every entry record begins with. */
typedef struct RTDBGDWARFENTRY
{
    /** Parent entry, null for a unit. */
    struct RTDBGDWARFENTRY *pParent;
    /** Siblings in the parent's child list (or in the reader's unit list). */
    struct RTDBGDWARFENTRY *pNext;
    struct RTDBGDWARFENTRY *pPrev;
    /** Own child list. */
    struct RTDBGDWARFENTRY *pFirstChild;
    struct RTDBGDWARFENTRY *pLastChild;
    uint8_t         cDecodedAttrs;
    uint8_t         cSkippedAttrs;
    /** Which object cache the record came from. */
    uint8_t         iCache;
    uint16_t        uTag;
    /** Offset of the abbreviation's attribute specifications. */
    uint32_t        offSpec;
} RTDBGDWARFENTRY;
typedef RTDBGDWARFENTRY *PRTDBGDWARFENTRY;

/** @name RTDBGDWARFPCRANGE::fFlags
 * @{ */
#define RTDBGDWARFPCRANGE_F_COUNT_MASK  UINT8_C(0x03)
#define RTDBGDWARFPCRANGE_F_LOW         UINT8_C(0x04)
#define RTDBGDWARFPCRANGE_F_HIGH        UINT8_C(0x08)
#define RTDBGDWARFPCRANGE_F_HIGH_ABS    UINT8_C(0x10)
#define RTDBGDWARFPCRANGE_F_RANGES      UINT8_C(0x20)
/** @} */

/** The address range of a unit or subprogram. */
typedef struct RTDBGDWARFPCRANGE
{
    uint64_t        uLowAddress;
    uint64_t        uHighAddress;
    /** Into the mapped ranges section. */
    uint8_t const  *pbRanges;
    uint8_t         fFlags;
} RTDBGDWARFPCRANGE;

/** Reference kinds. */
#define RTDBGDWARFLINK_INFO         UINT8_C(4)
#define RTDBGDWARFLINK_TYPE_SIG     UINT8_C(6)

/** A reference to another entry. */
typedef struct RTDBGDWARFLINK
{
    uint64_t        uValue;
    uint8_t         enmKind;
} RTDBGDWARFLINK;

/** Section kinds of a section offset. */
#define RTDBGDWARFSECREF_LINE       UINT8_C(1)
#define RTDBGDWARFSECREF_MACINFO    UINT8_C(2)
#define RTDBGDWARFSECREF_RANGES     UINT8_C(3)

/** An offset into another section. */
typedef struct RTDBGDWARFSECREF
{
    uint64_t        off;
    uint8_t         enmSect;
} RTDBGDWARFSECREF;

/** A label entry. */
typedef struct RTDBGDWARFLABEL
{
    RTDBGDWARFENTRY Core;
    const char     *pszName;
    uint64_t        uLowAddress;
    uint16_t        uSegment;
    bool            fExternal;
} RTDBGDWARFLABEL;

/** A subprogram entry. */
typedef struct RTDBGDWARFSUBPROGRAM
{
    RTDBGDWARFENTRY     Core;
    const char         *pszName;
    const char         *pszLinkageName;
    RTDBGDWARFPCRANGE   PcRange;
    uint64_t            uEntryPc;
    uint16_t            uSegment;
    RTDBGDWARFLINK      SpecRef;
} RTDBGDWARFSUBPROGRAM;

/** The entry that opens a unit, with the unit's own fields. */
typedef struct RTDBGDWARFUNIT
{
    RTDBGDWARFENTRY     Core;
    const char         *pszName;
    RTDBGDWARFPCRANGE   PcRange;
    uint16_t            uLanguage;
    uint8_t             uIdentifierCase;
    bool                fUseUtf8;
    bool                fMainFunction;
    RTDBGDWARFSECREF    StmtListRef;
    RTDBGDWARFSECREF    MacroInfoRef;
    RTDBGDWARFLINK      BaseTypesRef;
    const char         *pszCurDir;
    const char         *pszProducer;
    /* The unit's own fields. */
    uint64_t            offUnit;
    uint64_t            cbUnit;
    uint64_t            offAbbrev;
    uint8_t             cbAddress;
    uint8_t             uDwarfVer;
} RTDBGDWARFUNIT;

typedef struct RTDBGDWARFREADER *PRTDBGDWARFREADER;

/** The byte cursor all DWARF parsing reads through. */
typedef struct RTDBGDWARFCUR
{
    uint8_t const      *pb;
    /** Bytes left in the section. */
    size_t              cbLeft;
    /** Bytes left in the current unit (the read limit). */
    size_t              cbUnitLeft;
    PRTDBGDWARFREADER   pThis;
    bool                f64BitDwarf;
    bool                fNativeEndian;
    uint8_t             cbNativeAddr;
    /** Sticky status: once negative, reads return their defaults. */
    int                 rc;
    uint8_t const      *pbStart;
    RTDBGDWARFSECT      enmSect;
} RTDBGDWARFCUR;
typedef RTDBGDWARFCUR *PRTDBGDWARFCUR;

/** The reader's private record, installed as the module's debug-interpreter data. */
typedef struct RTDBGDWARFREADER
{
    /** The container (first, for the shared forwarders). */
    RTDBGMOD            hCnt;
    /** The module whose segments, symbols and address translation are used. */
    PRTDBGMODINT        pImgMod;
    /** The module whose image interpreter provides the sections. */
    PRTDBGMODINT        pDbgInfoMod;
    /** Nested module of a separate debug file, owned here (null if none). */
    PRTDBGMODINT        pNestedMod;
    RTDBGDWARFSECTION   aSections[RTDBGDWARFSECT_END];
    /** One past the last zero byte of the string section: the strings that end inside it
     *  start below.  Valid when fStrEndKnown is set. */
    uint64_t            offStrEnd;
    bool                fStrEndKnown;

    /* Abbreviations. */
    /** The table of the current unit. */
    uint32_t            offCachedAbbrev;
    RTDBGDWARFABBR      LookupAbbrev;
    /** The tables read, a few at a time (units may take turns using them). */
    RTDBGDWARFABBRTAB   aAbbrevTabs[RTDBGDWARF_ABBRTAB_COUNT];
    uint64_t            uAbbrevUse;
    /** Where the table at offResolvedAbbrev starts in the kept tables: in table
     *  iResolvedAbbrevTab at offResolvedAbbrevFrom.  Valid when fAbbrevResolved is set. */
    uint32_t            offResolvedAbbrev;
    uint32_t            offResolvedAbbrevFrom;
    uint8_t             iResolvedAbbrevTab;
    bool                fAbbrevResolved;

    /* Parsed units, oldest first. */
    PRTDBGDWARFENTRY    pFirstUnit;
    PRTDBGDWARFENTRY    pLastUnit;

    /** Addresses in the DWARF data are link addresses. */
    bool                fUseLinkAddress;
    /** The image is linked at a fixed distance from its RVAs: DWARF addresses
     *  outside its sections belong to code the linker dropped. */
    bool                fLinkedImage;
    uint8_t             enmSegMode;
    uint32_t            cSegs;
    uint32_t            cSegsAlloc;
    PRTDBGDWARFSEGREC   paSegs;
    /** Index plus one of each segment number's record, zero for none (65536 entries, made
     *  with the first record). */
    uint32_t           *paiSegRecs;

    /** The two entry-record caches: [0] core-sized, [1] the largest record. */
    struct
    {
        RTMEMCACHE      hMemCache;
        uint32_t        cbMax;
    } aEntryCaches[2];
} RTDBGDWARFREADER;


/* Cursor (dbgmoddwarf.cpp). */
DECLHIDDEN(int)         rtDwarfCursor_Init(PRTDBGDWARFCUR pCursor, PRTDBGDWARFREADER pThis, RTDBGDWARFSECT enmSect);
DECLHIDDEN(int)         rtDwarfCursor_InitWithOffset(PRTDBGDWARFCUR pCursor, PRTDBGDWARFREADER pThis,
                                                     RTDBGDWARFSECT enmSect, uint64_t off);
DECLHIDDEN(uint8_t)     rtDwarfCursor_GetU8(PRTDBGDWARFCUR pCursor, uint8_t uDef);
DECLHIDDEN(uint16_t)    rtDwarfCursor_GetU16(PRTDBGDWARFCUR pCursor, uint16_t uDef);
DECLHIDDEN(uint32_t)    rtDwarfCursor_GetU32(PRTDBGDWARFCUR pCursor, uint32_t uDef);
DECLHIDDEN(uint64_t)    rtDwarfCursor_GetU64(PRTDBGDWARFCUR pCursor, uint64_t uDef);
DECLHIDDEN(uint64_t)    rtDwarfCursor_GetNativeUOff(PRTDBGDWARFCUR pCursor, uint64_t uDef);
DECLHIDDEN(uint64_t)    rtDwarfCursor_GetVarSizedU(PRTDBGDWARFCUR pCursor, size_t cbValue, uint64_t uDef);
DECLHIDDEN(uint64_t)    rtDwarfCursor_GetUOff(PRTDBGDWARFCUR pCursor, uint64_t uDef);
DECLHIDDEN(uint64_t)    rtDwarfCursor_GetULeb128(PRTDBGDWARFCUR pCursor, uint64_t uDef);
DECLHIDDEN(int64_t)     rtDwarfCursor_GetSLeb128(PRTDBGDWARFCUR pCursor, int64_t sDef);
DECLHIDDEN(uint32_t)    rtDwarfCursor_GetULeb128AsU32(PRTDBGDWARFCUR pCursor, uint32_t uDef);
DECLHIDDEN(uint64_t)    rtDwarfCursor_GetInitialLength(PRTDBGDWARFCUR pCursor);
DECLHIDDEN(int)         rtDwarfCursor_SkipLeb128(PRTDBGDWARFCUR pCursor);
DECLHIDDEN(int)         rtDwarfCursor_SkipBytes(PRTDBGDWARFCUR pCursor, uint64_t cbSkip);
DECLHIDDEN(const char *) rtDwarfCursor_GetSZ(PRTDBGDWARFCUR pCursor, const char *pszDef);
DECLHIDDEN(int)         rtDwarfCursor_AdvanceToPos(PRTDBGDWARFCUR pCursor, uint8_t const *pbNewPos);
DECLHIDDEN(void)        rtDwarfCursor_SkipUnit(PRTDBGDWARFCUR pCursor);
DECLHIDDEN(bool)        rtDwarfCursor_IsAtEndOfUnit(PRTDBGDWARFCUR pCursor);
DECLHIDDEN(bool)        rtDwarfCursor_IsAtEnd(PRTDBGDWARFCUR pCursor);
/** The unit's end: where the unit window ends. */
DECLHIDDEN(uint8_t const *) rtDwarfCursor_UnitEnd(PRTDBGDWARFCUR pCursor);
/** Offset of the next byte from the start of the section. */
DECLHIDDEN(uint64_t)    rtDwarfCursor_Offset(PRTDBGDWARFCUR pCursor);

/* Interpreter services (dbgmoddwarf.cpp). */
DECLHIDDEN(int)         rtDbgModDwarfMapSection(PRTDBGDWARFREADER pThis, RTDBGDWARFSECT enmSect);
DECLHIDDEN(int)         rtDbgModDwarfRecordSegOffset(PRTDBGDWARFREADER pThis, uint16_t uSegment, uint64_t uAddr);
DECLHIDDEN(int)         rtDbgModDwarfLinkAddressToSegOffset(PRTDBGDWARFREADER pThis, uint16_t uSegment, uint64_t uAddr,
                                                            uint32_t *piSeg, uint64_t *poffSeg);
/** Finds the segment record of a segment number; the index or UINT32_MAX. */
DECLHIDDEN(uint32_t)    rtDbgModDwarfFindSegRec(PRTDBGDWARFREADER pThis, uint16_t uSegment);

/* Entries (dbgmoddwarf-info.cpp). */
/** Size of the largest entry record. */
DECLHIDDEN(uint32_t)    rtDwarfInfo_MaxRecordSize(void);
DECLHIDDEN(int)         rtDwarfInfo_LoadUnit(PRTDBGDWARFREADER pThis, PRTDBGDWARFCUR pCursor, bool fKeepDies);
DECLHIDDEN(int)         rtDwarfInfo_LoadAll(PRTDBGDWARFREADER pThis);
DECLHIDDEN(PCRTDBGDWARFABBR) rtDwarfAbbrev_Lookup(PRTDBGDWARFREADER pThis, uint32_t uCode);
/** Frees the abbreviation tables read. */
DECLHIDDEN(void)        rtDwarfAbbrev_FreeAll(PRTDBGDWARFREADER pThis);

/* Line-number programs (dbgmoddwarf-line.cpp). */
DECLHIDDEN(int)         rtDwarfLine_ExplodeAll(PRTDBGDWARFREADER pThis);

#endif /* RT_DBGMODDWARF_H */
