/*
 * The ASN.1 codec: the core record every object begins with, allocation
 * records and allocators, the operations table of a type, the decoding
 * cursor, the DER encoder and the primitive universal types (INTEGER,
 * BOOLEAN, NULL, BIT STRING, OCTET STRING, OBJECT IDENTIFIER), the character
 * strings, the two time kinds, the dynamic type and the dump.
 *
 * Callers embed these records in their own, so the field order and sizes are
 * fixed (pinned by static_asserts below).  An object is present exactly when
 * its core's flag word is non-zero; an all-zero record is an absent object.
 * Decoded objects point into the caller's input, which must outlive them.
 * The SEQUENCE OF / SET OF collections of the universal types are generated
 * (see asn1-universal-gen.h, included at the end).
 */
#ifndef NELK_ASN1_H
#define NELK_ASN1_H

#include <nelk/types.h>
#include <nelk/errinfo.h>
#include <nelk/time.h>
#include <stdarg.h>

/* C linkage begins here and ends at RT_C_DECLS_END, before the static_asserts, which are C++
   constructs. The two generated headers are pulled in after that end, so nothing here gives their
   declarations C linkage. */
RT_C_DECLS_BEGIN

typedef struct RTASN1CORE               RTASN1CORE;
/* Naming rule for the pointer typedefs below: PRT is a pointer to a writable record, PCRT a
   pointer to a const one. Writing const in front of the PRT form would freeze the pointer and
   leave the record writable. */
typedef RTASN1CORE                     *PRTASN1CORE;
typedef const RTASN1CORE               *PCRTASN1CORE;
typedef struct RTASN1ALLOCATION         RTASN1ALLOCATION;
typedef RTASN1ALLOCATION               *PRTASN1ALLOCATION;
typedef const RTASN1ALLOCATION         *PCRTASN1ALLOCATION;
typedef struct RTASN1ALLOCATORVTABLE    RTASN1ALLOCATORVTABLE;
typedef RTASN1ALLOCATORVTABLE          *PRTASN1ALLOCATORVTABLE;
typedef const RTASN1ALLOCATORVTABLE    *PCRTASN1ALLOCATORVTABLE;
typedef struct RTASN1COREVTABLE         RTASN1COREVTABLE;
typedef RTASN1COREVTABLE               *PRTASN1COREVTABLE;
typedef const RTASN1COREVTABLE         *PCRTASN1COREVTABLE;
typedef struct RTASN1CURSOR             RTASN1CURSOR;
typedef RTASN1CURSOR                   *PRTASN1CURSOR;
typedef const RTASN1CURSOR             *PCRTASN1CURSOR;

/* ------------------------------------------------------------------------
 * Allocation records and allocators
 * ------------------------------------------------------------------------ */

/** Who allocated the blocks an object owns, and how much they hold. */
struct RTASN1ALLOCATION
{
    /** Bytes the allocator really handed out (after rounding); 0 when none. */
    uint32_t                    cbAllocated;
    /** Number of grow / re-allocate calls this allocation has seen. */
    uint16_t                    cReallocs;
    /* Fills bytes 6 and 7, so that pAllocator lands on offset 8 and the record is 16 bytes, as the
       asserts at the end demand. */
    uint16_t                    uReserved0;
    /** The allocator; NULL means the record was never initialised. */
    PCRTASN1ALLOCATORVTABLE     pAllocator;
};

/** The three operations of an allocator; each takes the table and the record first. */
struct RTASN1ALLOCATORVTABLE
{
    /** Frees the block and sets cbAllocated to 0. */
    DECLCALLBACKPTR(void, pfnFree)(PCRTASN1ALLOCATORVTABLE pThis, PRTASN1ALLOCATION pAllocation, void *pv);
    /** Allocates a zero-filled block of at least cb bytes; VERR_NO_MEMORY leaves *ppv alone. */
    DECLCALLBACKPTR(int, pfnAlloc)(PCRTASN1ALLOCATORVTABLE pThis, PRTASN1ALLOCATION pAllocation, void **ppv, size_t cb);
    /** Resizes (growth not zeroed); VERR_NO_MEMORY keeps the old block valid. */
    DECLCALLBACKPTR(int, pfnRealloc)(PCRTASN1ALLOCATORVTABLE pThis, PRTASN1ALLOCATION pAllocation, void *pvOld,
                                     void **ppvNew, size_t cbNew);
};

/** The heap allocator (sizes rounded to 16/32/64). */
extern RTDATADECL(RTASN1ALLOCATORVTABLE const) g_RTAsn1DefaultAllocator;
/** The electric-fence allocator (exact sizes, guard page behind each block). */
extern RTDATADECL(RTASN1ALLOCATORVTABLE const) g_RTAsn1EFenceAllocator;

/* Ties a record to its allocator and has to come before the first allocation through that record.
   The calls below take no allocator argument, so pAllocator in the record is their one source for
   it. */
RTDECL(PRTASN1ALLOCATION) RTAsn1MemInitAllocation(PRTASN1ALLOCATION pAllocation, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
/* The block arrives through ppvMem and the status through the return value. Look at the status
   first: an allocator that fails with VERR_NO_MEMORY leaves the pointer as it was, so it may still
   hold an old value. */
RTDECL(int)  RTAsn1MemAllocZ(PRTASN1ALLOCATION pAllocation, void **ppvMem, size_t cbMem) RT_NOEXCEPT;
RTDECL(int)  RTAsn1MemDup(PRTASN1ALLOCATION pAllocation, void **ppvMem, void const *pvSrc, size_t cbMem) RT_NOEXCEPT;
/* Hand in the same record the block was allocated with. The record says which allocator has to
   take the block back, and its cbAllocated describes that one block. */
RTDECL(void) RTAsn1MemFree(PRTASN1ALLOCATION pAllocation, void *pv) RT_NOEXCEPT;
/* The array pointer goes in by address because resizing can move the block, so pointers to single
   entries must be fetched again afterwards. An allocator's pfnRealloc does not zero the added
   space, so entries from cCurrent up need clearing before they can count as absent objects. On
   VERR_NO_MEMORY the old block stays valid and still has to be freed. */
RTDECL(int)  RTAsn1MemGrowArray(PRTASN1ALLOCATION pAllocation, void **ppvArray, size_t cbEntry,
                                uint32_t cCurrent, uint32_t cNew) RT_NOEXCEPT;

/* ------------------------------------------------------------------------
 * The core record and the operations table
 * ------------------------------------------------------------------------ */

/** The header every ASN.1 object record begins with (32 bytes). */
struct RTASN1CORE
{
    /** Tag as encoded (UINT32_MAX marks a dummy core). */
    uint32_t                uTag;
    /** Class and constructed bits as encoded. */
    uint8_t                 fClass;
    /** The type's own tag (differs from uTag only when implicitly tagged). */
    uint8_t                 uRealTag;
    /** The type's own class and form bits. */
    uint8_t                 fRealClass;
    /** Size of the encoded header; 0 when not (yet) encoded. */
    uint8_t                 cbHdr;
    /** Content length in bytes. */
    uint32_t                cb;
    /** RTASN1CORE_F_XXX; non-zero means present. */
    uint32_t                fFlags;
    /** The content bytes (input, owned block, static constant or NULL). */
    union
    {
        /* These pointers are views of the same bytes. For a decoded object they lead into the
           input, so the address may be unaligned and multi-byte numbers are big-endian as encoded.
           Text reached through pch has no terminator of its own; its length is cb. */
        void const         *pv;
        uint8_t const      *pu8;
        char const         *pch;
        uint16_t const     *pu16;
        uint32_t const     *pu32;
        uint64_t const     *pu64;
    } uData;
    /** The type's operations table; NULL for cores without one. */
    PCRTASN1COREVTABLE      pOps;
};

/** @name RTASN1CORE::fFlags
 * @{ */
#define RTASN1CORE_F_PRESENT        UINT32_C(0x00000001)
/* Marks an object that stands for its DEFAULT value. RTASN1CORE_IS_PRESENT tests the whole flag
   word against zero, so it is true for such an object as well; test this bit to tell the two
   apart. DER leaves a component out of the encoding when it equals its default. */
#define RTASN1CORE_F_DEFAULT        UINT32_C(0x00000002)
/* The encoded tag replaces the type's own. For [1] IMPLICIT INTEGER the identifier byte is 0x81:
   uTag is 1 and fClass 0x80, while uRealTag stays 2 and fRealClass 0x00. Without the real pair the
   type could no longer be told from the core. */
#define RTASN1CORE_F_IMPLICIT       UINT32_C(0x00000004)
#define RTASN1CORE_F_DECODED        UINT32_C(0x00000008)
/* Goes with a uTag of UINT32_MAX. As the flag word is then non-zero, a dummy core passes
   RTASN1CORE_IS_PRESENT although its tag does not describe an encoded header. */
#define RTASN1CORE_F_DUMMY          UINT32_C(0x00000010)
/* The block behind uData belongs to this object. A plain structure copy would duplicate both
   pointer and flag and leave two records claiming one block, so copies have to go through the
   clone functions. */
#define RTASN1CORE_F_OWNS_CONTENT   UINT32_C(0x00000020)
/* The bytes behind uData belong to the caller's input. They are borrowed: freeing or reusing that
   input leaves the object with a dangling pointer. */
#define RTASN1CORE_F_INPUT_CONTENT  UINT32_C(0x00000040)
/** @} */

/** @name Tag classes and form
 * @{ */
#define ASN1_TAGCLASS_UNIVERSAL     UINT8_C(0x00)
/* The class sits in the top two bits of the identifier byte, so the four classes are the values
   0x00, 0x40, 0x80 and 0xc0. Mask with 0xc0 before comparing, because fClass carries the form bit
   too. */
#define ASN1_TAGCLASS_APPLICATION   UINT8_C(0x40)
#define ASN1_TAGCLASS_CONTEXT       UINT8_C(0x80)
#define ASN1_TAGCLASS_PRIVATE       UINT8_C(0xc0)
/* Set when the content is itself a run of encoded objects. A SEQUENCE is therefore seen on the
   wire as 0x30 (0x20 + 0x10), a SET as 0x31, and an explicit [0] as 0xa0 (0x80 + 0x20 + 0). */
#define ASN1_TAGFLAG_CONSTRUCTED    UINT8_C(0x20)
#define ASN1_TAGFLAG_PRIMITIVE      UINT8_C(0x00)
/** @} */

/** @name Universal tags
 * @{ */
#define ASN1_TAG_BOOLEAN            UINT8_C(0x01)
/* Tag numbers without class or form. They equal the whole identifier byte just for primitive
   universal types, as with INTEGER, 0x02. Numbers up to 30 fit in that byte; the five low bits all
   set announce a longer tag, which is why uTag is 32 bits wide. */
#define ASN1_TAG_INTEGER            UINT8_C(0x02)
#define ASN1_TAG_BIT_STRING         UINT8_C(0x03)
#define ASN1_TAG_OCTET_STRING       UINT8_C(0x04)
#define ASN1_TAG_NULL               UINT8_C(0x05)
#define ASN1_TAG_OID                UINT8_C(0x06)
#define ASN1_TAG_SEQUENCE           UINT8_C(0x10)
#define ASN1_TAG_SET                UINT8_C(0x11)
/** @} */

/** True when the object holds a value (or stands for its DEFAULT). */
#define RTASN1CORE_IS_PRESENT(a_pCore)  ((a_pCore) && (a_pCore)->fFlags != 0)
/** The core of any ASN.1 object record. */
#define RTASN1CORE_GET_CORE(a_pObj)     (&(a_pObj)->Asn1Core)

/** The enumeration callback: (member core, member name, depth, user) -> status. */
typedef DECLCALLBACKPTR(int, PFNRTASN1ENUMCALLBACK)(PRTASN1CORE pAsn1Core, const char *pszName, uint32_t uDepth, void *pvUser);
/** The encoder's output callback; a negative status stops the encoding. */
typedef DECLCALLBACKPTR(int, PFNRTASN1ENCODEWRITER)(const void *pvBuf, size_t cbToWrite, void *pvUser, PRTERRINFO pErrInfo);

/** One static, read-only operations table per type. */
struct RTASN1COREVTABLE
{
    /* Readable type name. Being a pointer in a static table, it must refer to a string that lives
       as long as the program. */
    const char             *pszName;
    /* Size of the complete record, not of the core: generic code holds a mere core pointer and
       cannot learn the size any other way. An RTASN1INTEGER, for instance, takes 40 bytes, 32 for
       the core and 8 for uValue. */
    uint32_t                cbStruct;
    /* The type's own tag and, in the next field, its class and form; these are the values that
       uRealTag and fRealClass of a core describe. */
    uint8_t                 uDefaultTag;
    uint8_t                 fDefaultClass;
    /* Pads the leading fields to 16 bytes (8 + 4 + 1 + 1 + 2), the offset at which pfnDtor is
       asserted to be. */
    uint8_t                 abReserved[2];
    /* The operations from here on receive a core pointer and have to treat it as a pointer to the
       complete record. That works because the core is the first member, so both share one address;
       a type that puts anything before its core cannot use such a table. */
    DECLCALLBACKPTR(void, pfnDtor)(PRTASN1CORE pThisCore);
    /* Hands member cores to the callback together with a depth. As a core carries its own pOps, a
       callback can carry on downwards without knowing the member's type. There is no decode entry
       in this table: decoding starts from bytes, before there is a core to dispatch on. */
    DECLCALLBACKPTR(int, pfnEnum)(PRTASN1CORE pThisCore, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser);
    /* pThisCore must lead to storage for the full record of the source's type, since the operation
       fills in more than the 32 core bytes. The allocator becomes the owner of whatever blocks the
       copy needs, independent of the one the source used. */
    DECLCALLBACKPTR(int, pfnClone)(PRTASN1CORE pThisCore, PCRTASN1CORE pSrcCore, PCRTASN1ALLOCATORVTABLE pAllocator);
    DECLCALLBACKPTR(int, pfnCompare)(PCRTASN1CORE pLeftCore, PCRTASN1CORE pRightCore);
    DECLCALLBACKPTR(int, pfnCheckSanity)(PCRTASN1CORE pThisCore, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag);
    /* The first of two encoding passes. It takes the core as writable because lengths and header
       sizes are stored in it, and pfnEncodeWrite relies on them. */
    DECLCALLBACKPTR(int, pfnEncodePrep)(PRTASN1CORE pThisCore, uint32_t fFlags, PRTERRINFO pErrInfo);
    DECLCALLBACKPTR(int, pfnEncodeWrite)(PRTASN1CORE pThisCore, uint32_t fFlags, PFNRTASN1ENCODEWRITER pfnWriter,
                                         void *pvUser, PRTERRINFO pErrInfo);
};

/* A core has no RTASN1ALLOCATION of its own, so the allocator is passed in here. Content that the
   object owns is handled by these four functions and not by the RTAsn1Mem calls, which need such a
   record. */
RTDECL(int)  RTAsn1ContentAllocZ(PRTASN1CORE pAsn1Core, size_t cb, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1ContentDup(PRTASN1CORE pAsn1Core, void const *pvSrc, size_t cbSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
/* Content may move when it is resized. Pointers derived from uData, such as uBits of a bit string,
   have to be worked out again afterwards. */
RTDECL(int)  RTAsn1ContentReallocZ(PRTASN1CORE pAsn1Core, size_t cb, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
/* Takes no allocator, and the core has no field for one, so the block must have come from the
   content functions above. Do not set RTASN1CORE_F_OWNS_CONTENT by hand on memory obtained
   elsewhere. */
RTDECL(void) RTAsn1ContentFree(PRTASN1CORE pAsn1Core) RT_NOEXCEPT;

/* fFlags decides whether the result counts as present: passing 0 yields a core that has a tag and
   a table and is still absent by RTASN1CORE_IS_PRESENT. */
RTDECL(int)  RTAsn1Core_InitEx(PRTASN1CORE pAsn1Core, uint32_t uTag, uint8_t fClass, PCRTASN1COREVTABLE pOps, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Core_InitDefault(PRTASN1CORE pAsn1Core, uint32_t uTag, uint8_t fClass) RT_NOEXCEPT;
/* Alters how the object is tagged and not what it is. The header may change in size with the tag,
   so an encoding prepared earlier no longer holds and RTAsn1EncodePrepare has to run again. */
RTDECL(int)  RTAsn1Core_SetTagAndFlags(PRTASN1CORE pAsn1Core, uint32_t uTag, uint8_t fClass) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Core_ChangeTag(PRTASN1CORE pAsn1Core, uint32_t uTag) RT_NOEXCEPT;
/* Going back to the type's own tag is possible because uRealTag and fRealClass are kept beside the
   encoded pair. For the [1] IMPLICIT INTEGER described at RTASN1CORE_F_IMPLICIT that means tag 2,
   class 0x00. */
RTDECL(void) RTAsn1Core_ResetImplict(PRTASN1CORE pThis) RT_NOEXCEPT;
/* Has no allocator parameter and so cannot duplicate content bytes. This suits structured types,
   whose value lives in member objects that are cloned one by one. */
RTDECL(int)  RTAsn1Core_CloneNoContent(PRTASN1CORE pThis, PCRTASN1CORE pSrc) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Core_CloneContent(PRTASN1CORE pThis, PCRTASN1CORE pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
/* Leaving tag and class out matters when the same value is implicitly tagged in one place and
   plain in the other: identifiers 0x81 and 0x02 can both introduce the same integer bytes. */
RTDECL(int)  RTAsn1Core_CompareEx(PCRTASN1CORE pLeft, PCRTASN1CORE pRight, bool fIgnoreTagAndClass) RT_NOEXCEPT;

/* The bare core type ("RTAsn1Core"). */
extern RTDATADECL(RTASN1COREVTABLE const) g_RTAsn1Core_Vtable;
RTDECL(int)  RTAsn1Core_Init(PRTASN1CORE pThis) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Core_Clone(PRTASN1CORE pThis, PCRTASN1CORE pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(void) RTAsn1Core_Delete(PRTASN1CORE pThis) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Core_Enum(PRTASN1CORE pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Core_Compare(PCRTASN1CORE pLeft, PCRTASN1CORE pRight) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Core_CheckSanity(PCRTASN1CORE pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Core_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1CORE pThis, const char *pszErrorTag) RT_NOEXCEPT;

/* Core initialisers of the structured types. */
RTDECL(int)  RTAsn1SequenceCore_Init(PRTASN1CORE pSeqCore, PCRTASN1COREVTABLE pVtable) RT_NOEXCEPT;
/* SEQUENCE and SEQUENCE OF share tag 0x10, just as SET and SET OF share 0x11. Nothing in the
   encoded header tells a fixed list of members from a repeated one; the caller's choice of
   function and table does. */
RTDECL(int)  RTAsn1SeqOfCore_Init(PRTASN1CORE pSeqCore, PCRTASN1COREVTABLE pVtable) RT_NOEXCEPT;
RTDECL(int)  RTAsn1SetCore_Init(PRTASN1CORE pSetCore, PCRTASN1COREVTABLE pVtable) RT_NOEXCEPT;
RTDECL(int)  RTAsn1SetOfCore_Init(PRTASN1CORE pSetCore, PCRTASN1COREVTABLE pVtable) RT_NOEXCEPT;
RTDECL(int)  RTAsn1SequenceCore_Clone(PRTASN1CORE pSeqCore, PCRTASN1COREVTABLE pVtable, PCRTASN1CORE pSrc) RT_NOEXCEPT;
RTDECL(int)  RTAsn1SeqOfCore_Clone(PRTASN1CORE pSeqCore, PCRTASN1COREVTABLE pVtable, PCRTASN1CORE pSrc) RT_NOEXCEPT;
RTDECL(int)  RTAsn1SetCore_Clone(PRTASN1CORE pSetCore, PCRTASN1COREVTABLE pVtable, PCRTASN1CORE pSrc) RT_NOEXCEPT;
RTDECL(int)  RTAsn1SetOfCore_Clone(PRTASN1CORE pSetCore, PCRTASN1COREVTABLE pVtable, PCRTASN1CORE pSrc) RT_NOEXCEPT;
/* An explicit context tag is an object in its own right that wraps another: [0] around INTEGER 5
   is a0 03 02 01 05, with an outer content length of 3 covering the whole inner object. */
RTDECL(int)  RTAsn1ContextTagN_Init(PRTASN1CORE pCtxTag, uint32_t uTag, PCRTASN1COREVTABLE pVtable) RT_NOEXCEPT;
RTDECL(int)  RTAsn1ContextTagN_Clone(PRTASN1CORE pCtxTag, PCRTASN1CORE pSrc, uint32_t uTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Dummy_InitEx(PRTASN1CORE pAsn1Core) RT_NOEXCEPT;

/* Generic dispatchers through the operations table. */
RTDECL(void) RTAsn1VtDelete(PRTASN1CORE pThisCore) RT_NOEXCEPT;
/* uDepth is the level to start counting from, which lets a caller that is already inside a walk
   pass on its own depth rather than begin again at 0. */
RTDECL(int)  RTAsn1VtDeepEnum(PRTASN1CORE pThisCore, bool fDepthFirst, uint32_t uDepth,
                              PFNRTASN1ENUMCALLBACK pfnCallback, void *pvUser) RT_NOEXCEPT;
/* The dispatchers find the type through pOps. A core whose pOps is NULL has no table to go
   through, so the operation a caller gets depends on that field having been set by the initialiser
   or decoder. */
RTDECL(int)  RTAsn1VtClone(PRTASN1CORE pThisCore, PRTASN1CORE pSrcCore, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1VtCompare(PCRTASN1CORE pLeftCore, PCRTASN1CORE pRightCore) RT_NOEXCEPT;
RTDECL(int)  RTAsn1VtCheckSanity(PCRTASN1CORE pThisCore, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT;

/* ------------------------------------------------------------------------
 * The decoding cursor
 * ------------------------------------------------------------------------ */

/** A window of input bytes read header by header. */
struct RTASN1CURSOR
{
    /* Next unread byte. It moves together with cbLeft: pbCur + cbLeft is the fixed end of the
       window, so consuming a 2-byte header with 12 bytes left must leave 10. Changing one without
       the other shifts the end into foreign bytes. */
    uint8_t const          *pbCur;
    /* Being 32 bits wide, it limits one input to 4 GiB minus 1 byte, the same bound that cb in a
       core puts on content. */
    uint32_t                cbLeft;
    /** RTASN1CURSOR_FLAGS_XXX (inherited by sub-cursors). */
    uint8_t                 fFlags;
    /* Nesting level, checked against RTASN1_MAX_NESTING. Depths up to 63 are accepted, which fits
       the 8 bits; without a bound, deeply nested input could use up the stack of recursive
       decoders. */
    uint8_t                 cDepth;
    uint8_t                 abReserved[2];
    /* Leads to the error record and allocator shared by the whole decode. The structure is named
       by its tag because it contains a cursor by value and so can be defined only after this one. */
    struct RTASN1CURSORPRIMARY *pPrimary;
    /* The enclosing cursor, linked by address. The parent, and the primary at the top, must stay
       alive and in place while a child is in use; following the links upwards gives the path of
       error tags for a message. */
    PRTASN1CURSOR           pUp;
    /* Just the pointer is held, so the string must outlast the cursor; literals are the natural
       choice. */
    const char             *pszErrorTag;
};

/** The primary cursor: a cursor plus what every decode from it shares. */
typedef struct RTASN1CURSORPRIMARY
{
    /* Decoders take a plain cursor pointer, so they work alike on this member and on a sub-cursor;
       pPrimary then leads from either to the two fields below. */
    RTASN1CURSOR            Cursor;
    PRTERRINFO              pErrInfo;
    /* Supplies the memory that decoded objects need besides the input, such as an OID's component
       array. One allocator serves the complete decode. */
    PCRTASN1ALLOCATORVTABLE pAllocator;
} RTASN1CURSORPRIMARY;
typedef RTASN1CURSORPRIMARY *PRTASN1CURSORPRIMARY;

/** @name RTASN1CURSOR::fFlags (encoding rules; neither bit means BER)
 * @{ */
#define RTASN1CURSOR_FLAGS_DER      UINT8_C(0x02)
/* These bits belong in the cursor. The fFlags argument of the decode functions is another set,
   where bit 0 is RTASN1CURSOR_GET_F_IMPLICIT, so the two must not be passed for one another. */
#define RTASN1CURSOR_FLAGS_CER      UINT8_C(0x04)
/** @} */

/** Decode flag: the header may carry any tag and class (implicit tagging). */
#define RTASN1CURSOR_GET_F_IMPLICIT RT_BIT_32(0)

/** The deepest a sub-cursor may be (depth 64 is refused). */
#define RTASN1_MAX_NESTING          64

/* Sets up the window, the shared fields and the rules before anything is read. The rule flags
   arrive as 32 bits but are kept in an 8-bit field, so new ones have to stay below 0x100. The
   structure behind pPrimaryCursor must live until the last sub-cursor is finished with. */
RTDECL(PRTASN1CURSOR) RTAsn1CursorInitPrimary(PRTASN1CURSORPRIMARY pPrimaryCursor, void const *pvFirst, uint32_t cb,
                                              PRTERRINFO pErrInfo, PCRTASN1ALLOCATORVTABLE pAllocator, uint32_t fFlags,
                                              const char *pszErrorTag) RT_NOEXCEPT;
/* Cuts a child window of cb bytes out of the parent. cb must not exceed the parent's cbLeft, or
   the child would read past the object that encloses it. */
RTDECL(int)  RTAsn1CursorInitSub(PRTASN1CURSOR pParent, uint32_t cb, PRTASN1CURSOR pChild, const char *pszErrorTag) RT_NOEXCEPT;
/* Takes its extent from the core instead of a byte count, which is what is needed to decode an
   object held inside another one's content, as with an OCTET STRING that wraps further DER. */
RTDECL(int)  RTAsn1CursorInitSubFromCore(PRTASN1CURSOR pParent, PRTASN1CORE pAsn1Core, PRTASN1CURSOR pChild,
                                         const char *pszErrorTag) RT_NOEXCEPT;
/* Connects a record to the allocator of the primary cursor, so a decoder need not know which one
   the caller picked. It precedes the first allocation through that record. */
RTDECL(PRTASN1ALLOCATION) RTAsn1CursorInitAllocation(PRTASN1CURSOR pCursor, PRTASN1ALLOCATION pAllocation) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorSetInfoV(PRTASN1CURSOR pCursor, int rc, const char *pszMsg, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorSetInfo(PRTASN1CURSOR pCursor, int rc, const char *pszMsg, ...) RT_NOEXCEPT;
/* Belongs after the last expected member. Reading members one by one does not reveal surplus bytes
   behind them, so without this step a SEQUENCE with extra data at its end would look complete. */
RTDECL(int)  RTAsn1CursorCheckEnd(PRTASN1CURSOR pCursor) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorReadHdr(PRTASN1CURSOR pCursor, PRTASN1CORE pAsn1Core, const char *pszErrorTag) RT_NOEXCEPT;
/* For looking at the next header before choosing a decoder. An OPTIONAL or CHOICE member must be
   recognised by its tag while the cursor still stands in front of it, because the decoder that
   follows reads the same header again. */
RTDECL(int)  RTAsn1CursorPeek(PRTASN1CURSOR pCursor, PRTASN1CORE pAsn1Core) RT_NOEXCEPT;
/* Tag and class have to be compared together: tag 1 is BOOLEAN in the universal class and [1] in
   the context class. fClass includes the form bit, so an explicit [0] is asked for as tag 0 with
   0xa0. */
RTDECL(bool) RTAsn1CursorIsNextEx(PRTASN1CURSOR pCursor, uint32_t uTag, uint8_t fClass) RT_NOEXCEPT;
/* Works on a header that has already been read into pAsn1Core. fString sets the string types
   apart, because BER and CER allow a string to be split into constructed pieces where DER insists
   on the primitive form. */
RTDECL(int)  RTAsn1CursorMatchTagClassFlagsEx(PRTASN1CURSOR pCursor, PRTASN1CORE pAsn1Core, uint32_t uTag, uint32_t fClass,
                                              bool fString, uint32_t fFlags, const char *pszErrorTag,
                                              const char *pszWhat) RT_NOEXCEPT;
/* Gives two results: the core describing the SEQUENCE itself and a cursor over its content.
   Members are read from pSeqCursor, and RTAsn1CursorCheckEnd on that cursor closes the job. */
RTDECL(int)  RTAsn1CursorGetSequenceCursor(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1CORE pSeqCore,
                                           PRTASN1CURSOR pSeqCursor, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorGetSetCursor(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1CORE pSetCore,
                                      PRTASN1CURSOR pSetCursor, const char *pszErrorTag) RT_NOEXCEPT;
/* Used for explicit tags, where the wrapped object follows with a complete header of its own. That
   differs from RTASN1CURSOR_GET_F_IMPLICIT, where the context tag takes the place of the inner
   header's tag. */
RTDECL(int)  RTAsn1CursorGetContextTagNCursor(PRTASN1CURSOR pCursor, uint32_t fFlags, uint32_t uExpectedTag,
                                              PCRTASN1COREVTABLE pVtable, PRTASN1CORE pCtxTag, PRTASN1CURSOR pCtxTagCursor,
                                              const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorGetCore(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1CORE pAsn1Core, const char *pszErrorTag) RT_NOEXCEPT;

/* ------------------------------------------------------------------------
 * The DER encoder
 * ------------------------------------------------------------------------ */

/** The only encoding produced. */
#define RTASN1ENCODE_F_DER          UINT32_C(0x00000001)
/* Cut out the rule with this mask before comparing it with RTASN1ENCODE_F_DER, so bits above it do
   not disturb the test. The numbers differ from the cursor's: DER is 0x01 here and 0x02 in
   RTASN1CURSOR_FLAGS_DER. */
#define RTASN1ENCODE_F_RULE_MASK    UINT32_C(0x00000007)

/* Must run before writing, and again after a change to the tree. DER puts the length in front of
   the content, so a parent's header cannot be written until the sizes of its members are known.
   The total it returns is what a buffer for RTAsn1EncodeToBuffer has to hold. */
RTDECL(int)  RTAsn1EncodePrepare(PRTASN1CORE pRoot, uint32_t fFlags, uint32_t *pcbEncoded, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/* Takes the tree as const and depends on the sizes stored by RTAsn1EncodePrepare. The output
   reaches the writer in pieces, so the callback must append and not assume one call per object. */
RTDECL(int)  RTAsn1EncodeWrite(PCRTASN1CORE pRoot, uint32_t fFlags, PFNRTASN1ENCODEWRITER pfnWriter, void *pvUser,
                               PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int)  RTAsn1EncodeToBuffer(PCRTASN1CORE pRoot, uint32_t fFlags, void *pvBuf, size_t cbBuf, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/* The header grows with cb. With a one-byte tag, 5 content bytes need a 2-byte header, while 300
   bytes (0x12c) need four: tag, 82, 01, 2c. The encoded object is then cbHdr + cb, or 304 bytes. */
RTDECL(int)  RTAsn1EncodeRecalcHdrSize(PRTASN1CORE pAsn1Core, uint32_t fFlags, PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int)  RTAsn1EncodeWriteHeader(PCRTASN1CORE pAsn1Core, uint32_t fFlags, PFNRTASN1ENCODEWRITER pfnWriter, void *pvUser,
                                     PRTERRINFO pErrInfo) RT_NOEXCEPT;

/* ------------------------------------------------------------------------
 * NULL, BOOLEAN, INTEGER
 * ------------------------------------------------------------------------ */

typedef struct RTASN1NULL
{
    /* The core is the complete value: NULL is encoded as 05 00, with no content, which is also why
       RTAsn1Null_Init needs no allocator. */
    RTASN1CORE              Asn1Core;
} RTASN1NULL;
typedef RTASN1NULL *PRTASN1NULL;
typedef const RTASN1NULL *PCRTASN1NULL;

extern RTDATADECL(RTASN1COREVTABLE const) g_RTAsn1Null_Vtable;
RTDECL(int)  RTAsn1Null_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1NULL pThis, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Null_Init(PRTASN1NULL pThis) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Null_Clone(PRTASN1NULL pThis, PCRTASN1NULL pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(void) RTAsn1Null_Delete(PRTASN1NULL pThis) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Null_Enum(PRTASN1NULL pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Null_Compare(PCRTASN1NULL pLeft, PCRTASN1NULL pRight) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Null_CheckSanity(PCRTASN1NULL pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorGetNull(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1NULL pThis, const char *pszErrorTag) RT_NOEXCEPT;

typedef struct RTASN1BOOLEAN
{
    /* Holds the encoded form, which is not the same number as fValue: DER writes TRUE as 01 01 ff,
       while fValue is then 1. */
    RTASN1CORE              Asn1Core;
    /** 0 or 1. */
    uint8_t                 fValue;
} RTASN1BOOLEAN;
typedef RTASN1BOOLEAN *PRTASN1BOOLEAN;
typedef const RTASN1BOOLEAN *PCRTASN1BOOLEAN;

extern RTDATADECL(RTASN1COREVTABLE const) g_RTAsn1Boolean_Vtable;
RTDECL(int)  RTAsn1Boolean_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1BOOLEAN pThis, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Boolean_Init(PRTASN1BOOLEAN pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
/* For a component declared with a DEFAULT. The object reads as having a value although nothing was
   in the input; RTASN1CORE_F_DEFAULT is the mark for that state. */
RTDECL(int)  RTAsn1Boolean_InitDefault(PRTASN1BOOLEAN pThis, bool fValue, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
/* Use this in place of assigning fValue. The content byte is separate, so a bare assignment would
   leave value and encoding in disagreement. */
RTDECL(int)  RTAsn1Boolean_Set(PRTASN1BOOLEAN pThis, bool fValue) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Boolean_Clone(PRTASN1BOOLEAN pThis, PCRTASN1BOOLEAN pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(void) RTAsn1Boolean_Delete(PRTASN1BOOLEAN pThis) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Boolean_Enum(PRTASN1BOOLEAN pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Boolean_Compare(PCRTASN1BOOLEAN pLeft, PCRTASN1BOOLEAN pRight) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Boolean_CheckSanity(PCRTASN1BOOLEAN pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorGetBoolean(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1BOOLEAN pThis, const char *pszErrorTag) RT_NOEXCEPT;

typedef struct RTASN1INTEGER
{
    /* The full number, as big-endian content with a sign bit on top. 127 takes one byte, 7f, but
       128 takes two, 00 80, because a lone 80 would be negative. The largest 64-bit value
       therefore has 9 content bytes, and cb <= 8 is not the test for fitting into uValue. */
    RTASN1CORE              Asn1Core;
    /** The least significant 64 bits of the (unsigned) value. */
    RTUINT64U               uValue;
} RTASN1INTEGER;
typedef RTASN1INTEGER *PRTASN1INTEGER;
typedef const RTASN1INTEGER *PCRTASN1INTEGER;

extern RTDATADECL(RTASN1COREVTABLE const) g_RTAsn1Integer_Vtable;
RTDECL(int)  RTAsn1Integer_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1INTEGER pThis, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Integer_Init(PRTASN1INTEGER pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Integer_InitU64(PRTASN1INTEGER pThis, uint64_t uValue, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Integer_InitDefault(PRTASN1INTEGER pThis, uint64_t uValue, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Integer_Clone(PRTASN1INTEGER pThis, PCRTASN1INTEGER pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(void) RTAsn1Integer_Delete(PRTASN1INTEGER pThis) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Integer_Enum(PRTASN1INTEGER pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Integer_Compare(PCRTASN1INTEGER pLeft, PCRTASN1INTEGER pRight) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Integer_CheckSanity(PCRTASN1INTEGER pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Integer_UnsignedLastBit(PCRTASN1INTEGER pThis) RT_NOEXCEPT;
/* The unsigned comparisons are the ones to use on numbers of unknown size. Comparing uValue
   directly would make 2^64 + 5 equal to 5, since that field keeps just the low 64 bits. */
RTDECL(int)  RTAsn1Integer_UnsignedCompare(PCRTASN1INTEGER pLeft, PCRTASN1INTEGER pRight) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Integer_UnsignedCompareWithU64(PCRTASN1INTEGER pThis, uint64_t u64Const) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Integer_UnsignedCompareWithU32(PCRTASN1INTEGER pThis, uint32_t u32Const) RT_NOEXCEPT;
/** The big-number type (nelk/bignum.h). */
struct RTBIGNUM;
/* A pointer to the forward-declared structure is enough here, which keeps nelk/bignum.h out of
   this header; code that calls these two has to include it. This is the way to calculate with
   integers wider than uValue. */
RTDECL(int)  RTAsn1Integer_ToBigNum(PCRTASN1INTEGER pThis, struct RTBIGNUM *pBigNum, uint32_t fBigNumInit) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Integer_FromBigNum(PRTASN1INTEGER pThis, struct RTBIGNUM const *pBigNum, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Integer_ToString(PCRTASN1INTEGER pThis, char *pszBuf, size_t cbBuf, uint32_t fFlags, size_t *pcbActual) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorGetInteger(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1INTEGER pThis, const char *pszErrorTag) RT_NOEXCEPT;

/* ------------------------------------------------------------------------
 * BIT STRING, OCTET STRING
 * ------------------------------------------------------------------------ */

typedef struct RTASN1BITSTRING
{
    /** Content: the unused-bits byte followed by the bit bytes. */
    RTASN1CORE              Asn1Core;
    /* Count of bits in use, not bytes. Content 06 6e 5d c0 has cb = 4 and 6 unused bits, so cBits
       is (4 - 1) * 8 - 6 = 18 and the bits start at 6e. */
    uint32_t                cBits;
    /** Largest bit count allowed (UINT32_MAX: no limit). */
    uint32_t                cMaxBits;
    /** The first bit byte (content + 1); NULL without bits. */
    union
    {
        void const         *pv;
        uint8_t const      *pu8;
        uint32_t const     *pu32;
    } uBits;
    /** An object encoded inside the bits, or NULL. */
    PRTASN1CORE             pEncapsulated;
    /** How pEncapsulated was allocated (cbAllocated 0 when not through it). */
    RTASN1ALLOCATION        EncapsulatedAllocation;
} RTASN1BITSTRING;
typedef RTASN1BITSTRING *PRTASN1BITSTRING;
typedef const RTASN1BITSTRING *PCRTASN1BITSTRING;

extern RTDATADECL(RTASN1COREVTABLE const) g_RTAsn1BitString_Vtable;
/* cMaxBits lets the caller state the largest size its structure allows. RTAsn1BitString_DecodeAsn1
   has no such parameter; UINT32_MAX is the value for no limit. */
RTDECL(int)  RTAsn1BitString_DecodeAsn1Ex(PRTASN1CURSOR pCursor, uint32_t fFlags, uint32_t cMaxBits, PRTASN1BITSTRING pThis,
                                          const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1BitString_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1BITSTRING pThis, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1BitString_Init(PRTASN1BITSTRING pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
/* uBits points into the object's own content, one byte in. A copy must have it set from the copied
   block; carried over unchanged it would still lead into the source. */
RTDECL(int)  RTAsn1BitString_Clone(PRTASN1BITSTRING pThis, PCRTASN1BITSTRING pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(void) RTAsn1BitString_Delete(PRTASN1BITSTRING pThis) RT_NOEXCEPT;
RTDECL(int)  RTAsn1BitString_Enum(PRTASN1BITSTRING pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTAsn1BitString_Compare(PCRTASN1BITSTRING pLeft, PCRTASN1BITSTRING pRight) RT_NOEXCEPT;
RTDECL(int)  RTAsn1BitString_CheckSanity(PCRTASN1BITSTRING pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT;
/* ASN.1 numbers bits from the top of the first byte, so named bit 0 is 0x80 of that byte and bit 8
   is 0x80 of the next. Keep this apart from integer bit numbers when choosing masks. */
RTDECL(uint64_t) RTAsn1BitString_GetAsUInt64(PCRTASN1BITSTRING pThis) RT_NOEXCEPT;
/* The value exists twice when pEncapsulated is set, as an object and as content bytes. After the
   object changes, the bytes are rebuilt from it by encoding, behind the leading unused-bits byte;
   that is why an allocator and error record are needed. */
RTDECL(int)  RTAsn1BitString_RefreshContent(PRTASN1BITSTRING pThis, uint32_t fFlags, PCRTASN1ALLOCATORVTABLE pAllocator,
                                            PRTERRINFO pErrInfo) RT_NOEXCEPT;
/* Answers whether the stored bits still agree with pEncapsulated, so that a rebuild can be decided
   on without altering the record. */
RTDECL(bool) RTAsn1BitString_AreContentBitsValid(PCRTASN1BITSTRING pThis, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorGetBitString(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1BITSTRING pThis, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorGetBitStringEx(PRTASN1CURSOR pCursor, uint32_t fFlags, uint32_t cMaxBits, PRTASN1BITSTRING pThis,
                                        const char *pszErrorTag) RT_NOEXCEPT;

typedef struct RTASN1OCTETSTRING
{
    RTASN1CORE              Asn1Core;
    /* An object encoded inside the bytes, or NULL. X.509 extensions are a common case: their value
       is an OCTET STRING holding further DER. The raw bytes stay reachable through the core. */
    PRTASN1CORE             pEncapsulated;
    /* Covers just the memory of the pEncapsulated record. With cbAllocated at 0 that record did
       not come from this allocation and must not be released through it. The content bytes are
       accounted for by the core's flags. */
    RTASN1ALLOCATION        EncapsulatedAllocation;
} RTASN1OCTETSTRING;
typedef RTASN1OCTETSTRING *PRTASN1OCTETSTRING;
typedef const RTASN1OCTETSTRING *PCRTASN1OCTETSTRING;

extern RTDATADECL(RTASN1COREVTABLE const) g_RTAsn1OctetString_Vtable;
RTDECL(int)  RTAsn1OctetString_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1OCTETSTRING pThis, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1OctetString_Init(PRTASN1OCTETSTRING pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1OctetString_Clone(PRTASN1OCTETSTRING pThis, PCRTASN1OCTETSTRING pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(void) RTAsn1OctetString_Delete(PRTASN1OCTETSTRING pThis) RT_NOEXCEPT;
RTDECL(int)  RTAsn1OctetString_Enum(PRTASN1OCTETSTRING pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTAsn1OctetString_Compare(PCRTASN1OCTETSTRING pLeft, PCRTASN1OCTETSTRING pRight) RT_NOEXCEPT;
RTDECL(int)  RTAsn1OctetString_CheckSanity(PCRTASN1OCTETSTRING pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT;
/* Does the work of its BIT STRING counterpart without an offset: an OCTET STRING has no
   unused-bits byte, so the inner encoding begins at the first content byte. */
RTDECL(int)  RTAsn1OctetString_RefreshContent(PRTASN1OCTETSTRING pThis, uint32_t fFlags, PCRTASN1ALLOCATORVTABLE pAllocator,
                                              PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(bool) RTAsn1OctetString_AreContentBytesValid(PCRTASN1OCTETSTRING pThis, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorGetOctetString(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1OCTETSTRING pThis, const char *pszErrorTag) RT_NOEXCEPT;

/* ------------------------------------------------------------------------
 * OBJECT IDENTIFIER
 * ------------------------------------------------------------------------ */

/** Size of the dotted-text field (86 characters and the terminator). */
#define RTASN1OBJID_SZ_SIZE         87

typedef struct RTASN1OBJID
{
    /* The identifier is held in three forms that must agree. For 1.2.840.113549 the content is 2a
       86 48 86 f7 0d: the first two components share one byte, 1 * 40 + 2 = 42, and the rest are
       base-128 with the high bit set on all but the last byte of a number. cComponents is 4 and
       the text has 14 characters. */
    RTASN1CORE              Asn1Core;
    /** Allocation of the component array (cbAllocated 0 for a static array). */
    RTASN1ALLOCATION        Allocation;
    /* The components as numbers, so each is limited to 32 bits. It may point to a static array,
       hence the const and the need to consult Allocation before freeing. */
    uint32_t const         *pauComponents;
    /* One byte, followed by the 87 of szObjId: together 88, so the record is 144 bytes without
       padding at its end. Changing either size moves that boundary for structures that embed it. */
    uint8_t                 cComponents;
    char                    szObjId[RTASN1OBJID_SZ_SIZE];
} RTASN1OBJID;
typedef RTASN1OBJID *PRTASN1OBJID;
typedef const RTASN1OBJID *PCRTASN1OBJID;

extern RTDATADECL(RTASN1COREVTABLE const) g_RTAsn1ObjId_Vtable;
RTDECL(int)  RTAsn1ObjId_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1OBJID pThis, const char *pszErrorTag) RT_NOEXCEPT;
/* Starts from the dotted text and has to produce the other two forms, which is where the allocator
   comes in. */
RTDECL(int)  RTAsn1ObjId_InitFromString(PRTASN1OBJID pThis, const char *pszObjId, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1ObjId_Init(PRTASN1OBJID pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1ObjId_Clone(PRTASN1OBJID pThis, PCRTASN1OBJID pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(void) RTAsn1ObjId_Delete(PRTASN1OBJID pThis) RT_NOEXCEPT;
RTDECL(int)  RTAsn1ObjId_Enum(PRTASN1OBJID pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTAsn1ObjId_Compare(PCRTASN1OBJID pLeft, PCRTASN1OBJID pRight) RT_NOEXCEPT;
RTDECL(int)  RTAsn1ObjId_CheckSanity(PCRTASN1OBJID pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT;
/* Accepts dotted text, so a comparison with a known identifier needs no second RTASN1OBJID to be
   built and deleted. */
RTDECL(int)  RTAsn1ObjId_CompareWithString(PCRTASN1OBJID pThis, const char *pszRight) RT_NOEXCEPT;
RTDECL(bool) RTAsn1ObjId_StartsWith(PCRTASN1OBJID pThis, const char *pszStartsWith) RT_NOEXCEPT;
RTDECL(uint8_t)  RTAsn1ObjIdCountComponents(PCRTASN1OBJID pThis) RT_NOEXCEPT;
/* The return type leaves no room for a status, because a component can take any 32-bit value.
   Check the index against RTAsn1ObjIdCountComponents before relying on the result. */
RTDECL(uint32_t) RTAsn1ObjIdGetComponentsAsUInt32(PCRTASN1OBJID pThis, uint8_t iComponent) RT_NOEXCEPT;
RTDECL(uint32_t) RTAsn1ObjIdGetLastComponentsAsUInt32(PCRTASN1OBJID pThis) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorGetObjId(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1OBJID pThis, const char *pszErrorTag) RT_NOEXCEPT;


/* ------------------------------------------------------------------------
 * Character strings
 * ------------------------------------------------------------------------ */

/** @name Universal tags of the character strings and times
 * @{ */
#define ASN1_TAG_UTF8_STRING        UINT8_C(0x0c)
#define ASN1_TAG_NUMERIC_STRING     UINT8_C(0x12)
#define ASN1_TAG_PRINTABLE_STRING   UINT8_C(0x13)
#define ASN1_TAG_T61_STRING         UINT8_C(0x14)
#define ASN1_TAG_VIDEOTEX_STRING    UINT8_C(0x15)
#define ASN1_TAG_IA5_STRING         UINT8_C(0x16)
/* The two time tags, 0x17 and 0x18, lie in the middle of the string tags. A range test from 0x12
   to 0x1e would take times for strings. */
#define ASN1_TAG_UTC_TIME           UINT8_C(0x17)
#define ASN1_TAG_GENERALIZED_TIME   UINT8_C(0x18)
#define ASN1_TAG_GRAPHIC_STRING     UINT8_C(0x19)
#define ASN1_TAG_VISIBLE_STRING     UINT8_C(0x1a)
#define ASN1_TAG_GENERAL_STRING     UINT8_C(0x1b)
#define ASN1_TAG_UNIVERSAL_STRING   UINT8_C(0x1c)
#define ASN1_TAG_CHARACTER_STRING   UINT8_C(0x1d)
#define ASN1_TAG_BMP_STRING         UINT8_C(0x1e)
/** @} */

/** Any character string kind; the kind is the type's own tag. */
typedef struct RTASN1STRING
{
    /* Content stays in the character set of its kind, for instance two big-endian bytes per
       character in a BMPString. The kind is read from uRealTag, because uTag gives a context
       number once the string is implicitly tagged. */
    RTASN1CORE              Asn1Core;
    /** Owns the cached UTF-8 form. */
    RTASN1ALLOCATION        Allocation;
    /** The cached, zero-terminated UTF-8 form; NULL until first asked for. */
    char const             *pszUtf8;
    /** Length of the cached UTF-8 form (without the terminator). */
    uint32_t                cchUtf8;
} RTASN1STRING;
typedef RTASN1STRING *PRTASN1STRING;
typedef const RTASN1STRING *PCRTASN1STRING;

extern RTDATADECL(RTASN1COREVTABLE const) g_RTAsn1String_Vtable;
/* pvValue is taken as bytes in the encoding that uTag calls for, with an explicit length, while
   RTAsn1String_InitWithValue below takes zero-terminated UTF-8. */
RTDECL(int)  RTAsn1String_InitEx(PRTASN1STRING pThis, uint32_t uTag, void const *pvValue, size_t cbValue,
                                 PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1String_InitWithValue(PRTASN1STRING pThis, const char *pszUtf8Value, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1String_Init(PRTASN1STRING pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1String_Clone(PRTASN1STRING pThis, PCRTASN1STRING pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(void) RTAsn1String_Delete(PRTASN1STRING pThis) RT_NOEXCEPT;
RTDECL(int)  RTAsn1String_Enum(PRTASN1STRING pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTAsn1String_Compare(PCRTASN1STRING pLeft, PCRTASN1STRING pRight) RT_NOEXCEPT;
/* fTypeToo decides whether the kind counts. The text US has content 55 53 both as PrintableString
   (tag 0x13) and as UTF8String (tag 0x0c): equal as text, different as types. */
RTDECL(int)  RTAsn1String_CompareEx(PCRTASN1STRING pLeft, PCRTASN1STRING pRight, bool fTypeToo) RT_NOEXCEPT;
RTDECL(int)  RTAsn1String_CompareValues(PCRTASN1STRING pLeft, PCRTASN1STRING pRight) RT_NOEXCEPT;
RTDECL(int)  RTAsn1String_CompareWithString(PCRTASN1STRING pThis, const char *pszString, size_t cchString) RT_NOEXCEPT;
/* The text returned is the cached form owned by the string, so callers do not free it and must not
   use it after the string is deleted. pThis is const, yet the first request fills the cache; count
   it as a write when threads share the object. */
RTDECL(int)  RTAsn1String_QueryUtf8(PCRTASN1STRING pThis, const char **ppsz, size_t *pcch) RT_NOEXCEPT;
/* The length is in UTF-8 bytes and may be above or below cb. The euro sign in a BMPString is 20
   ac, 2 bytes, but e2 82 ac, 3 bytes, in UTF-8; plain ASCII text shrinks to half. */
RTDECL(int)  RTAsn1String_QueryUtf8Len(PCRTASN1STRING pThis, size_t *pcch) RT_NOEXCEPT;
/* Changes the object itself, unlike the queries above. Tag and length may differ afterwards, so
   sizes from an earlier RTAsn1EncodePrepare are stale. */
RTDECL(int)  RTAsn1String_RecodeAsUtf8(PRTASN1STRING pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1String_CheckSanity(PCRTASN1STRING pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1String_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1STRING pThis, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorGetString(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1STRING pThis, const char *pszErrorTag) RT_NOEXCEPT;

/* The per-kind families (RTAsn1Utf8String_DecodeAsn1 and so on) are generated: asn1-strtime-gen.h. */
RTDECL(int)  RTAsn1CursorGetIa5String(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1STRING pThis, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorGetUtf8String(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1STRING pThis, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorGetBmpString(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1STRING pThis, const char *pszErrorTag) RT_NOEXCEPT;

/* ------------------------------------------------------------------------
 * UTCTime and GeneralizedTime
 * ------------------------------------------------------------------------ */

/** An encoded time and the same instant as calendar fields. */
typedef struct RTASN1TIME
{
    /* Holds the time as text. UTCTime has two year digits, as in YYMMDDHHMMSSZ, and
       GeneralizedTime four, so the kind must be known before the year can be worked out. */
    RTASN1CORE              Asn1Core;
    /* The decoded instant with its full year. It is separate from the text, so writing to these
       fields does not change what gets encoded. */
    RTTIME                  Time;
} RTASN1TIME;
typedef RTASN1TIME *PRTASN1TIME;
typedef const RTASN1TIME *PCRTASN1TIME;

extern RTDATADECL(RTASN1COREVTABLE const) g_RTAsn1Time_Vtable;
RTDECL(int)  RTAsn1Time_InitEx(PRTASN1TIME pThis, uint32_t uTag, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Time_Init(PRTASN1TIME pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Time_Clone(PRTASN1TIME pThis, PCRTASN1TIME pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(void) RTAsn1Time_Delete(PRTASN1TIME pThis) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Time_Enum(PRTASN1TIME pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT;
/* One instant has different bytes in the two kinds, 13 characters against 15 in the usual DER
   forms, so comparing content would not settle which time is earlier; Time holds both in a common
   form. */
RTDECL(int)  RTAsn1Time_Compare(PCRTASN1TIME pLeft, PCRTASN1TIME pRight) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Time_CompareWithTimeSpec(PCRTASN1TIME pLeft, PCRTTIMESPEC pTsRight) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Time_CheckSanity(PCRTASN1TIME pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1Time_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1TIME pThis, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorGetTime(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1TIME pThis, const char *pszErrorTag) RT_NOEXCEPT;

/* The per-kind families (RTAsn1UtcTime_DecodeAsn1 and so on) are generated: asn1-strtime-gen.h. */

/* ------------------------------------------------------------------------
 * The dynamic type and the dump
 * ------------------------------------------------------------------------ */

/** What a dynamic value holds. */
typedef enum RTASN1TYPE
{
    /* Zero on purpose: an all-zero record is an absent object, and this keeps the rule true for
       the dynamic type. */
    RTASN1TYPE_NOT_PRESENT = 0,
    /* These values select a union member and are not ASN.1 tags: RTASN1TYPE_BOOLEAN is 4, while
       the BOOLEAN tag is 1. CORE stands for a value kept as a bare header and content. */
    RTASN1TYPE_CORE,
    RTASN1TYPE_NULL,
    RTASN1TYPE_INTEGER,
    RTASN1TYPE_BOOLEAN,
    /* One value for all the character string kinds, and likewise RTASN1TYPE_TIME for both times;
       the exact kind is in the core's uRealTag. */
    RTASN1TYPE_STRING,
    RTASN1TYPE_OCTET_STRING,
    RTASN1TYPE_BIT_STRING,
    RTASN1TYPE_TIME,
    RTASN1TYPE_OBJID,
    /* Marks the end and is no type itself. Values from 1 up to END - 1 denote something held, so
       new types go in front of it. */
    RTASN1TYPE_END,
    /* Forces the enumeration to 32 bits, which keeps the layout of RTASN1DYNTYPE the same whatever
       size a compiler would otherwise choose. */
    RTASN1TYPE_32BIT_HACK = 0x7fffffff
} RTASN1TYPE;

/** Any value: decoded with the universal type its header names. */
typedef struct RTASN1DYNTYPE
{
    /* Says which union member may be used. It also pushes the union to offset 8, so a pointer to
       this record is not a core pointer; pass the address of u.Core to the generic functions. */
    RTASN1TYPE              enmType;
    union
    {
        /* Readable whichever member is in use, since the others all begin with a core too. It
           gives the tag, flags and pOps without a switch on enmType. */
        RTASN1CORE          Core;
        RTASN1NULL          Asn1Null;
        RTASN1INTEGER       Integer;
        RTASN1BOOLEAN       Boolean;
        RTASN1STRING        String;
        RTASN1OCTETSTRING   OctetString;
        RTASN1BITSTRING     BitString;
        RTASN1TIME          Time;
        RTASN1OBJID         ObjId;
    } u;
} RTASN1DYNTYPE;
typedef RTASN1DYNTYPE *PRTASN1DYNTYPE;
typedef const RTASN1DYNTYPE *PCRTASN1DYNTYPE;

/* The way to decode a value whose type is not known beforehand. With implicit tagging the header
   has a context tag instead of a universal one and so does not name the type to decode. */
RTDECL(int)  RTAsn1DynType_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1DYNTYPE pThis, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1DynType_Init(PRTASN1DYNTYPE pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTAsn1DynType_Clone(PRTASN1DYNTYPE pThis, PCRTASN1DYNTYPE pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
/* No operations table is declared for the dynamic type, so these functions are called by name. The
   held object does have its own core, and through it the table of its actual type. */
RTDECL(void) RTAsn1DynType_Delete(PRTASN1DYNTYPE pThis) RT_NOEXCEPT;
RTDECL(int)  RTAsn1DynType_Enum(PRTASN1DYNTYPE pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTAsn1DynType_Compare(PCRTASN1DYNTYPE pLeft, PCRTASN1DYNTYPE pRight) RT_NOEXCEPT;
RTDECL(int)  RTAsn1DynType_CheckSanity(PCRTASN1DYNTYPE pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(int)  RTAsn1CursorGetDynType(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1DYNTYPE pThis, const char *pszErrorTag) RT_NOEXCEPT;

#ifndef PFNRTDUMPPRINTFV_DEFINED
# define PFNRTDUMPPRINTFV_DEFINED
/** A printf-like output callback: (user value, format, arguments). */
typedef DECLCALLBACKPTR(void, PFNRTDUMPPRINTFV)(void *pvUser, const char *pszFormat, va_list va);
#endif

/** Prints what the object's enumeration reaches, one indented line per object. */
RTDECL(int)  RTAsn1Dump(PCRTASN1CORE pAsn1Core, uint32_t fFlags, uint32_t uLevel, PFNRTDUMPPRINTFV pfnPrintfV, void *pvUser) RT_NOEXCEPT;

/* Closes the block opened above the first typedef; a new prototype meant for C callers belongs
   before this line. */
RT_C_DECLS_END

#ifdef __cplusplus
static_assert(sizeof(RTASN1CORE) == 32, "RTASN1CORE layout");
/* With uTag in bytes 0 to 3 and four single bytes after it, cb falls on 8, fFlags on 12, uData on
   16 and pOps on 24. Together with the size of 32 this demands 8-byte pointers, so a 32-bit C++
   build stops here. */
static_assert(RT_UOFFSETOF(RTASN1CORE, cb) == 8 && RT_UOFFSETOF(RTASN1CORE, fFlags) == 12
              && RT_UOFFSETOF(RTASN1CORE, uData) == 16 && RT_UOFFSETOF(RTASN1CORE, pOps) == 24, "RTASN1CORE layout");
static_assert(sizeof(RTASN1ALLOCATION) == 16, "RTASN1ALLOCATION layout");
static_assert(RT_UOFFSETOF(RTASN1ALLOCATION, cReallocs) == 4 && RT_UOFFSETOF(RTASN1ALLOCATION, pAllocator) == 8,
              "RTASN1ALLOCATION layout");
/* cDepth at 13 and two reserved bytes bring pPrimary to 16. A new one-byte field should come out
   of abReserved so that these offsets hold. */
static_assert(RT_UOFFSETOF(RTASN1CURSOR, cbLeft) == 8 && RT_UOFFSETOF(RTASN1CURSOR, fFlags) == 12
              && RT_UOFFSETOF(RTASN1CURSOR, cDepth) == 13 && RT_UOFFSETOF(RTASN1CURSOR, pPrimary) == 16, "RTASN1CURSOR layout");
/* Checking the first operation is enough to fix the ones behind it, because they are all pointers
   of the same size. It does not detect a change in their order, which would redirect calls in
   tables initialised by position. */
static_assert(RT_UOFFSETOF(RTASN1COREVTABLE, pfnDtor) == 16, "RTASN1COREVTABLE layout");
#endif


/* The SEQUENCE OF / SET OF collections of the universal types, the strings and the times. */
#include <nelk/asn1-universal-gen.h>
#include <nelk/asn1-strtime-gen.h>

#endif /* NELK_ASN1_H */
