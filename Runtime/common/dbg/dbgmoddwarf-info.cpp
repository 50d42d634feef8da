/*
 * DWARF debugging-information entries for the "dwarf" debug reader: unit
 * headers, the abbreviation cache, attribute decoding into typed entry
 * records through a table of entry descriptors (attributes a descriptor does
 * not list are skipped by their form), and the finishing step that turns
 * subprograms and external labels into container symbols or, while segments
 * are being collected, into segment records.  Entry records come from the
 * reader's two object caches and are returned as the walk leaves them; only
 * the unit records stay until the reader closes.
 */
#include "dbgmoddwarf.h"

#include <nelk/err.h>
#include <nelk/mem.h>

#include <string.h>

#include <algorithm>


/*********************************************************************************************************************************
*   DWARF numbers used here                                                                                                      *
*********************************************************************************************************************************/

#define DW_TAG_label                0x0a
#define DW_TAG_compile_unit         0x11
#define DW_TAG_subprogram           0x2e
#define DW_TAG_partial_unit         0x3c

#define DW_AT_name                  0x03
#define DW_AT_stmt_list             0x10
#define DW_AT_low_pc                0x11
#define DW_AT_high_pc               0x12
#define DW_AT_language              0x13
#define DW_AT_comp_dir              0x1b
#define DW_AT_producer              0x25
#define DW_AT_base_types            0x35
#define DW_AT_external              0x3f
#define DW_AT_identifier_case       0x42
#define DW_AT_macro_info            0x43
#define DW_AT_segment               0x46
#define DW_AT_specification         0x47
#define DW_AT_entry_pc              0x52
#define DW_AT_use_UTF8              0x53
#define DW_AT_ranges                0x55
#define DW_AT_main_subprogram       0x6a
#define DW_AT_linkage_name          0x6e
#define DW_AT_MIPS_linkage_name     0x2007

#define DW_FORM_addr                0x01
#define DW_FORM_block2              0x03
#define DW_FORM_block4              0x04
#define DW_FORM_data2               0x05
#define DW_FORM_data4               0x06
#define DW_FORM_data8               0x07
#define DW_FORM_string              0x08
#define DW_FORM_block               0x09
#define DW_FORM_block1              0x0a
#define DW_FORM_data1               0x0b
#define DW_FORM_flag                0x0c
#define DW_FORM_sdata               0x0d
#define DW_FORM_strp                0x0e
#define DW_FORM_udata               0x0f
#define DW_FORM_ref_addr            0x10
#define DW_FORM_ref1                0x11
#define DW_FORM_ref2                0x12
#define DW_FORM_ref4                0x13
#define DW_FORM_ref8                0x14
#define DW_FORM_ref_udata           0x15
#define DW_FORM_indirect            0x16
#define DW_FORM_sec_offset          0x17
#define DW_FORM_exprloc             0x18
#define DW_FORM_flag_present        0x19
#define DW_FORM_ref_sig8            0x20


/*********************************************************************************************************************************
*   Descriptors                                                                                                                  *
*********************************************************************************************************************************/

struct RTDBGDWARFATTR;
/** Decodes one attribute value into a member of an entry record. */
typedef int FNRTDWARFATTRDECODER(PRTDBGDWARFENTRY pDie, uint8_t *pbMember, struct RTDBGDWARFATTR const *pDesc,
                                 uint32_t uForm, PRTDBGDWARFCUR pCursor);
typedef FNRTDWARFATTRDECODER *PFNRTDWARFATTRDECODER;

/** Member size in the low 6 bits; bit 7 asks for an all-ones preset. */
#define ATTR_SIZE_MASK      UINT8_C(0x3f)
#define ATTR_INIT_FFFS      UINT8_C(0x80)

/** An attribute descriptor. */
typedef struct RTDBGDWARFATTR
{
    uint16_t                uAttr;
    uint16_t                off;
    uint8_t                 cbInit;
    PFNRTDWARFATTRDECODER   pfnDecoder;
} RTDBGDWARFATTR;
typedef RTDBGDWARFATTR const *PCRTDBGDWARFATTR;

/** An entry descriptor. */
typedef struct RTDBGDWARFENTRYDESC
{
    uint32_t                cbRecord;
    uint32_t                cAttributes;
    PCRTDBGDWARFATTR        paAttributes;
} RTDBGDWARFENTRYDESC;
typedef RTDBGDWARFENTRYDESC const *PCRTDBGDWARFENTRYDESC;

static FNRTDWARFATTRDECODER rtDwarfDecode_Address;
static FNRTDWARFATTRDECODER rtDwarfDecode_Bool;
static FNRTDWARFATTRDECODER rtDwarfDecode_LowHighPc;
static FNRTDWARFATTRDECODER rtDwarfDecode_Ranges;
static FNRTDWARFATTRDECODER rtDwarfDecode_Reference;
static FNRTDWARFATTRDECODER rtDwarfDecode_SectOff;
static FNRTDWARFATTRDECODER rtDwarfDecode_String;
static FNRTDWARFATTRDECODER rtDwarfDecode_UnsignedInt;
static FNRTDWARFATTRDECODER rtDwarfDecode_SegmentLoc;

#define ATTR_ENTRY(a_uAttr, a_Type, a_Member, a_pfn) \
    { a_uAttr, (uint16_t)RT_UOFFSETOF(a_Type, a_Member), (uint8_t)sizeof(((a_Type *)0)->a_Member), a_pfn }

static const RTDBGDWARFATTR g_aLabelAttrs[] =
{
    ATTR_ENTRY(DW_AT_name,      RTDBGDWARFLABEL, pszName,       rtDwarfDecode_String),
    ATTR_ENTRY(DW_AT_low_pc,    RTDBGDWARFLABEL, uLowAddress,   rtDwarfDecode_Address),
    ATTR_ENTRY(DW_AT_segment,   RTDBGDWARFLABEL, uSegment,      rtDwarfDecode_SegmentLoc),
    ATTR_ENTRY(DW_AT_external,  RTDBGDWARFLABEL, fExternal,     rtDwarfDecode_Bool),
};

static const RTDBGDWARFATTR g_aSubprogramAttrs[] =
{
    ATTR_ENTRY(DW_AT_name,              RTDBGDWARFSUBPROGRAM, pszName,         rtDwarfDecode_String),
    ATTR_ENTRY(DW_AT_linkage_name,      RTDBGDWARFSUBPROGRAM, pszLinkageName,  rtDwarfDecode_String),
    ATTR_ENTRY(DW_AT_MIPS_linkage_name, RTDBGDWARFSUBPROGRAM, pszLinkageName,  rtDwarfDecode_String),
    ATTR_ENTRY(DW_AT_low_pc,            RTDBGDWARFSUBPROGRAM, PcRange,         rtDwarfDecode_LowHighPc),
    ATTR_ENTRY(DW_AT_high_pc,           RTDBGDWARFSUBPROGRAM, PcRange,         rtDwarfDecode_LowHighPc),
    ATTR_ENTRY(DW_AT_ranges,            RTDBGDWARFSUBPROGRAM, PcRange,         rtDwarfDecode_Ranges),
    ATTR_ENTRY(DW_AT_entry_pc,          RTDBGDWARFSUBPROGRAM, uEntryPc,        rtDwarfDecode_Address),
    ATTR_ENTRY(DW_AT_segment,           RTDBGDWARFSUBPROGRAM, uSegment,        rtDwarfDecode_SegmentLoc),
    ATTR_ENTRY(DW_AT_specification,     RTDBGDWARFSUBPROGRAM, SpecRef,         rtDwarfDecode_Reference),
};

static const RTDBGDWARFATTR g_aSpecNameAttrs[] =
{
    ATTR_ENTRY(DW_AT_name,              RTDBGDWARFSUBPROGRAM, pszName,         rtDwarfDecode_String),
    ATTR_ENTRY(DW_AT_linkage_name,      RTDBGDWARFSUBPROGRAM, pszLinkageName,  rtDwarfDecode_String),
    ATTR_ENTRY(DW_AT_MIPS_linkage_name, RTDBGDWARFSUBPROGRAM, pszLinkageName,  rtDwarfDecode_String),
};

static const RTDBGDWARFATTR g_aUnitAttrs[] =
{
    ATTR_ENTRY(DW_AT_name,              RTDBGDWARFUNIT, pszName,          rtDwarfDecode_String),
    ATTR_ENTRY(DW_AT_low_pc,            RTDBGDWARFUNIT, PcRange,          rtDwarfDecode_LowHighPc),
    ATTR_ENTRY(DW_AT_high_pc,           RTDBGDWARFUNIT, PcRange,          rtDwarfDecode_LowHighPc),
    ATTR_ENTRY(DW_AT_ranges,            RTDBGDWARFUNIT, PcRange,          rtDwarfDecode_Ranges),
    ATTR_ENTRY(DW_AT_language,          RTDBGDWARFUNIT, uLanguage,        rtDwarfDecode_UnsignedInt),
    ATTR_ENTRY(DW_AT_macro_info,        RTDBGDWARFUNIT, MacroInfoRef,     rtDwarfDecode_SectOff),
    ATTR_ENTRY(DW_AT_stmt_list,         RTDBGDWARFUNIT, StmtListRef,      rtDwarfDecode_SectOff),
    ATTR_ENTRY(DW_AT_comp_dir,          RTDBGDWARFUNIT, pszCurDir,        rtDwarfDecode_String),
    ATTR_ENTRY(DW_AT_producer,          RTDBGDWARFUNIT, pszProducer,      rtDwarfDecode_String),
    ATTR_ENTRY(DW_AT_identifier_case,   RTDBGDWARFUNIT, uIdentifierCase,  rtDwarfDecode_UnsignedInt),
    ATTR_ENTRY(DW_AT_base_types,        RTDBGDWARFUNIT, BaseTypesRef,     rtDwarfDecode_Reference),
    ATTR_ENTRY(DW_AT_use_UTF8,          RTDBGDWARFUNIT, fUseUtf8,         rtDwarfDecode_Bool),
    ATTR_ENTRY(DW_AT_main_subprogram,   RTDBGDWARFUNIT, fMainFunction,    rtDwarfDecode_Bool),
};

static const RTDBGDWARFENTRYDESC g_CoreDesc       = { sizeof(RTDBGDWARFENTRY), 0, NULL };
static const RTDBGDWARFENTRYDESC g_LabelDesc      = { sizeof(RTDBGDWARFLABEL), RT_ELEMENTS(g_aLabelAttrs), g_aLabelAttrs };
static const RTDBGDWARFENTRYDESC g_SubprogramDesc = { sizeof(RTDBGDWARFSUBPROGRAM), RT_ELEMENTS(g_aSubprogramAttrs),
                                                      g_aSubprogramAttrs };
static const RTDBGDWARFENTRYDESC g_SpecNameDesc   = { sizeof(RTDBGDWARFSUBPROGRAM), RT_ELEMENTS(g_aSpecNameAttrs),
                                                      g_aSpecNameAttrs };
static const RTDBGDWARFENTRYDESC g_UnitDesc       = { sizeof(RTDBGDWARFUNIT), RT_ELEMENTS(g_aUnitAttrs), g_aUnitAttrs };

/** One entry of the tag table. */
typedef struct RTDBGDWARFTAGDESC
{
    uint16_t                uTag;
    const char             *pszName;
    PCRTDBGDWARFENTRYDESC   pDesc;
} RTDBGDWARFTAGDESC;

#define TAG_NONE(a_uTag)                { a_uTag, NULL, NULL }
#define TAG_CORE(a_uTag, a_Name)        { a_uTag, "TAG_" #a_Name, &g_CoreDesc }
#define TAG_DESC(a_uTag, a_Name, a_Desc) { a_uTag, "TAG_" #a_Name, &a_Desc }

/** The tag table, indexed by tag number. */
static const RTDBGDWARFTAGDESC g_aTagDescs[68] =
{
    TAG_NONE(0),
    TAG_CORE(0x01, array_type),
    TAG_CORE(0x02, class_type),
    TAG_CORE(0x03, entry_point),
    TAG_CORE(0x04, enumeration_type),
    TAG_CORE(0x05, formal_parameter),
    TAG_NONE(0x06),
    TAG_NONE(0x07),
    TAG_CORE(0x08, imported_declaration),
    TAG_NONE(0x09),
    TAG_DESC(0x0a, label, g_LabelDesc),
    TAG_CORE(0x0b, lexical_block),
    TAG_NONE(0x0c),
    TAG_CORE(0x0d, member),
    TAG_NONE(0x0e),
    TAG_CORE(0x0f, pointer_type),
    TAG_CORE(0x10, reference_type),
    TAG_CORE(0x11, compile_unit),
    TAG_CORE(0x12, string_type),
    TAG_CORE(0x13, structure_type),
    TAG_NONE(0x14),
    TAG_CORE(0x15, subroutine_type),
    TAG_CORE(0x16, typedef),
    TAG_CORE(0x17, union_type),
    TAG_CORE(0x18, unspecified_parameters),
    TAG_CORE(0x19, variant),
    TAG_CORE(0x1a, common_block),
    TAG_CORE(0x1b, common_inclusion),
    TAG_CORE(0x1c, inheritance),
    TAG_CORE(0x1d, inlined_subroutine),
    TAG_CORE(0x1e, module),
    TAG_CORE(0x1f, ptr_to_member_type),
    TAG_CORE(0x20, set_type),
    TAG_CORE(0x21, subrange_type),
    TAG_CORE(0x22, with_stmt),
    TAG_CORE(0x23, access_declaration),
    TAG_CORE(0x24, base_type),
    TAG_CORE(0x25, catch_block),
    TAG_CORE(0x26, const_type),
    TAG_CORE(0x27, constant),
    TAG_CORE(0x28, enumerator),
    TAG_CORE(0x29, file_type),
    TAG_CORE(0x2a, friend),
    TAG_CORE(0x2b, namelist),
    TAG_CORE(0x2c, namelist_item),
    TAG_CORE(0x2d, packed_type),
    TAG_DESC(0x2e, subprogram, g_SubprogramDesc),
    TAG_CORE(0x2f, template_type_parameter),
    TAG_CORE(0x30, template_value_parameter),
    TAG_CORE(0x31, thrown_type),
    TAG_CORE(0x32, try_block),
    TAG_CORE(0x33, variant_part),
    TAG_CORE(0x34, variable),
    TAG_CORE(0x35, volatile_type),
    TAG_CORE(0x36, dwarf_procedure),
    TAG_CORE(0x37, restrict_type),
    TAG_CORE(0x38, interface_type),
    TAG_CORE(0x39, namespace),
    TAG_CORE(0x3a, imported_module),
    TAG_CORE(0x3b, unspecified_type),
    TAG_CORE(0x3c, partial_unit),
    TAG_CORE(0x3d, imported_unit),
    TAG_NONE(0x3e),
    TAG_CORE(0x3f, condition),
    TAG_CORE(0x40, shared_type),
    TAG_CORE(0x41, type_unit),
    TAG_CORE(0x42, rvalue_reference_type),
    TAG_CORE(0x43, template_alias),
};

/** The descriptor of a tag: its table entry's, else the core one. */
static PCRTDBGDWARFENTRYDESC rtDwarfInfo_DescOfTag(uint16_t uTag)
{
    if (uTag < RT_ELEMENTS(g_aTagDescs) && g_aTagDescs[uTag].pDesc)
        return g_aTagDescs[uTag].pDesc;
    return &g_CoreDesc;
}

DECLHIDDEN(uint32_t) rtDwarfInfo_MaxRecordSize(void)
{
    uint32_t cbMax = g_UnitDesc.cbRecord;
    for (unsigned i = 0; i < RT_ELEMENTS(g_aTagDescs); i++)
        if (g_aTagDescs[i].pDesc)
            cbMax = RT_MAX(cbMax, g_aTagDescs[i].pDesc->cbRecord);
    return cbMax;
}


/*********************************************************************************************************************************
*   Decoders                                                                                                                     *
*********************************************************************************************************************************/

/** The unit record an entry belongs to (the entry itself for a unit). */
static RTDBGDWARFUNIT *rtDwarfInfo_UnitOf(PRTDBGDWARFENTRY pDie)
{
    while (pDie->pParent)
        pDie = pDie->pParent;
    return (RTDBGDWARFUNIT *)pDie;
}

/** Reads an address-like value by form; false when the form is not one. */
static bool rtDwarfDecode_AddressValue(PRTDBGDWARFCUR pCursor, uint32_t uForm, uint64_t *puValue)
{
    switch (uForm)
    {
        case DW_FORM_addr:  *puValue = rtDwarfCursor_GetNativeUOff(pCursor, 0); return true;
        case DW_FORM_data2: *puValue = rtDwarfCursor_GetU16(pCursor, 0); return true;
        case DW_FORM_data4: *puValue = rtDwarfCursor_GetU32(pCursor, 0); return true;
        case DW_FORM_data8: *puValue = rtDwarfCursor_GetU64(pCursor, 0); return true;
        case DW_FORM_data1: *puValue = rtDwarfCursor_GetU8(pCursor, 0); return true;
        case DW_FORM_udata: *puValue = rtDwarfCursor_GetULeb128(pCursor, 0); return true;
        default:            return false;
    }
}

static int rtDwarfDecode_Address(PRTDBGDWARFENTRY pDie, uint8_t *pbMember, PCRTDBGDWARFATTR pDesc, uint32_t uForm,
                                 PRTDBGDWARFCUR pCursor)
{
    RT_NOREF(pDie);
    if ((pDesc->cbInit & ATTR_SIZE_MASK) != sizeof(uint64_t))
        return VERR_INTERNAL_ERROR_3;
    uint64_t uValue;
    if (!rtDwarfDecode_AddressValue(pCursor, uForm, &uValue))
        return VERR_DWARF_UNEXPECTED_FORM;
    memcpy(pbMember, &uValue, sizeof(uValue));
    return pCursor->rc;
}

static int rtDwarfDecode_Bool(PRTDBGDWARFENTRY pDie, uint8_t *pbMember, PCRTDBGDWARFATTR pDesc, uint32_t uForm,
                              PRTDBGDWARFCUR pCursor)
{
    RT_NOREF(pDie);
    if ((pDesc->cbInit & ATTR_SIZE_MASK) != sizeof(bool))
        return VERR_INTERNAL_ERROR_3;
    bool fValue;
    switch (uForm)
    {
        case DW_FORM_flag:
        {
            uint8_t const b = rtDwarfCursor_GetU8(pCursor, 0);
            if (b > 1)
                return VERR_DWARF_BAD_INFO;
            fValue = b != 0;
            break;
        }
        case DW_FORM_flag_present:
            fValue = true;
            break;
        default:
            return VERR_DWARF_UNEXPECTED_FORM;
    }
    memcpy(pbMember, &fValue, sizeof(fValue));
    return pCursor->rc;
}

static int rtDwarfDecode_LowHighPc(PRTDBGDWARFENTRY pDie, uint8_t *pbMember, PCRTDBGDWARFATTR pDesc, uint32_t uForm,
                                   PRTDBGDWARFCUR pCursor)
{
    RT_NOREF(pDie);
    if ((pDesc->cbInit & ATTR_SIZE_MASK) != sizeof(RTDBGDWARFPCRANGE))
        return VERR_INTERNAL_ERROR_3;
    if (pDesc->uAttr != DW_AT_low_pc && pDesc->uAttr != DW_AT_high_pc)
        return VERR_INTERNAL_ERROR_3;
    uint64_t uValue;
    if (!rtDwarfDecode_AddressValue(pCursor, uForm, &uValue))
        return VERR_DWARF_UNEXPECTED_FORM;

    RTDBGDWARFPCRANGE *pRange = (RTDBGDWARFPCRANGE *)pbMember;
    if (pDesc->uAttr == DW_AT_low_pc)
    {
        if (pRange->fFlags & RTDBGDWARFPCRANGE_F_LOW)
            return VERR_DWARF_BAD_INFO;
        pRange->uLowAddress = uValue;
        pRange->fFlags |= RTDBGDWARFPCRANGE_F_LOW;
    }
    else
    {
        if (pRange->fFlags & RTDBGDWARFPCRANGE_F_HIGH)
            return VERR_DWARF_BAD_INFO;
        if (uForm == DW_FORM_addr)
        {
            pRange->uHighAddress = uValue;
            pRange->fFlags |= RTDBGDWARFPCRANGE_F_HIGH | RTDBGDWARFPCRANGE_F_HIGH_ABS;
        }
        else if (pRange->fFlags & RTDBGDWARFPCRANGE_F_LOW)
        {
            pRange->uHighAddress = pRange->uLowAddress + uValue;
            pRange->fFlags |= RTDBGDWARFPCRANGE_F_HIGH | RTDBGDWARFPCRANGE_F_HIGH_ABS;
        }
        else
        {
            pRange->uHighAddress = uValue;
            pRange->fFlags |= RTDBGDWARFPCRANGE_F_HIGH;
        }
    }
    pRange->fFlags = (uint8_t)((pRange->fFlags & ~RTDBGDWARFPCRANGE_F_COUNT_MASK)
                               | ((pRange->fFlags + 1) & RTDBGDWARFPCRANGE_F_COUNT_MASK));
    return pCursor->rc;
}

static int rtDwarfDecode_Ranges(PRTDBGDWARFENTRY pDie, uint8_t *pbMember, PCRTDBGDWARFATTR pDesc, uint32_t uForm,
                                PRTDBGDWARFCUR pCursor)
{
    RT_NOREF(pDie);
    if ((pDesc->cbInit & ATTR_SIZE_MASK) != sizeof(RTDBGDWARFPCRANGE) || pDesc->uAttr != DW_AT_ranges)
        return VERR_INTERNAL_ERROR_3;
    uint64_t off;
    switch (uForm)
    {
        case DW_FORM_addr:          off = rtDwarfCursor_GetNativeUOff(pCursor, 0); break;
        case DW_FORM_data4:         off = rtDwarfCursor_GetU32(pCursor, 0); break;
        case DW_FORM_data8:         off = rtDwarfCursor_GetU64(pCursor, 0); break;
        case DW_FORM_sec_offset:    off = rtDwarfCursor_GetUOff(pCursor, 0); break;
        default:                    return VERR_DWARF_UNEXPECTED_FORM;
    }
    if (RT_FAILURE(pCursor->rc))
        return pCursor->rc;

    PRTDBGDWARFREADER const pThis = pCursor->pThis;
    RTDBGDWARFSECTION const *pSect = &pThis->aSections[RTDBGDWARFSECT_RANGES];
    if (off >= pSect->cb)
        return VERR_DWARF_BAD_POS;
    int rc = rtDbgModDwarfMapSection(pThis, RTDBGDWARFSECT_RANGES);
    if (RT_FAILURE(rc))
        return rc;
    RTDBGDWARFPCRANGE *pRange = (RTDBGDWARFPCRANGE *)pbMember;
    if (pRange->fFlags & RTDBGDWARFPCRANGE_F_RANGES)
        return VERR_DWARF_BAD_INFO;
    pRange->fFlags = (uint8_t)((pRange->fFlags & ~RTDBGDWARFPCRANGE_F_COUNT_MASK)
                               | ((pRange->fFlags + 1) & RTDBGDWARFPCRANGE_F_COUNT_MASK));
    pRange->fFlags  |= RTDBGDWARFPCRANGE_F_RANGES;
    pRange->pbRanges = (uint8_t const *)pSect->pv + off;
    return VINF_SUCCESS;
}

static int rtDwarfDecode_SectOff(PRTDBGDWARFENTRY pDie, uint8_t *pbMember, PCRTDBGDWARFATTR pDesc, uint32_t uForm,
                                 PRTDBGDWARFCUR pCursor)
{
    RT_NOREF(pDie);
    if ((pDesc->cbInit & ATTR_SIZE_MASK) != sizeof(RTDBGDWARFSECREF))
        return VERR_INTERNAL_ERROR_3;
    uint64_t off;
    switch (uForm)
    {
        case DW_FORM_data4:         off = rtDwarfCursor_GetU32(pCursor, 0); break;
        case DW_FORM_data8:         off = rtDwarfCursor_GetU64(pCursor, 0); break;
        case DW_FORM_sec_offset:    off = rtDwarfCursor_GetUOff(pCursor, 0); break;
        default:                    return VERR_DWARF_UNEXPECTED_FORM;
    }
    RTDBGDWARFSECT enmSect;
    uint8_t        enmKind;
    switch (pDesc->uAttr)
    {
        case DW_AT_stmt_list:   enmSect = RTDBGDWARFSECT_LINE;    enmKind = RTDBGDWARFSECREF_LINE; break;
        case DW_AT_macro_info:  enmSect = RTDBGDWARFSECT_MACINFO; enmKind = RTDBGDWARFSECREF_MACINFO; break;
        case DW_AT_ranges:      enmSect = RTDBGDWARFSECT_RANGES;  enmKind = RTDBGDWARFSECREF_RANGES; break;
        default:                return VERR_INTERNAL_ERROR_4;
    }
    RTDBGDWARFSECREF *pRef = (RTDBGDWARFSECREF *)pbMember;
    pRef->off     = RT_MIN(off, pCursor->pThis->aSections[enmSect].cb);
    pRef->enmSect = enmKind;
    return pCursor->rc;
}

static int rtDwarfDecode_String(PRTDBGDWARFENTRY pDie, uint8_t *pbMember, PCRTDBGDWARFATTR pDesc, uint32_t uForm,
                                PRTDBGDWARFCUR pCursor)
{
    RT_NOREF(pDie);
    if ((pDesc->cbInit & ATTR_SIZE_MASK) != sizeof(const char *))
        return VERR_INTERNAL_ERROR_3;
    const char *psz;
    switch (uForm)
    {
        case DW_FORM_string:
            psz = rtDwarfCursor_GetSZ(pCursor, NULL);
            break;
        case DW_FORM_strp:
        {
            uint64_t const off = rtDwarfCursor_GetUOff(pCursor, 0);
            if (RT_FAILURE(pCursor->rc))
                return pCursor->rc;
            PRTDBGDWARFREADER const pThis = pCursor->pThis;
            RTDBGDWARFSECTION const *pSect = &pThis->aSections[RTDBGDWARFSECT_STR];
            if (off >= pSect->cb)
                return VERR_DWARF_BAD_INFO;
            int rc = rtDbgModDwarfMapSection(pThis, RTDBGDWARFSECT_STR);
            if (RT_FAILURE(rc))
                return rc;
            psz = (const char *)pSect->pv + off;
            /* The text must end inside the section.  Where the section's last zero byte lies is
               found once: searching from every reference would cost the section's size for each
               one that names the unterminated tail. */
            if (!pThis->fStrEndKnown)
            {
                uint8_t const *pbSect = (uint8_t const *)pSect->pv;
                uint64_t offEnd = pSect->cb;
                while (offEnd > 0 && pbSect[offEnd - 1] != '\0')
                    offEnd--;
                pThis->offStrEnd    = offEnd;
                pThis->fStrEndKnown = true;
            }
            if (off >= pThis->offStrEnd)
                return VERR_DWARF_BAD_STRING;
            break;
        }
        default:
            return VERR_DWARF_UNEXPECTED_FORM;
    }
    memcpy(pbMember, &psz, sizeof(psz));
    return pCursor->rc;
}

static int rtDwarfDecode_UnsignedInt(PRTDBGDWARFENTRY pDie, uint8_t *pbMember, PCRTDBGDWARFATTR pDesc, uint32_t uForm,
                                     PRTDBGDWARFCUR pCursor)
{
    RT_NOREF(pDie);
    unsigned const cbMember = pDesc->cbInit & ATTR_SIZE_MASK;
    if (cbMember != 1 && cbMember != 2 && cbMember != 4 && cbMember != 8)
        return VERR_INTERNAL_ERROR_2;
    uint64_t uValue;
    switch (uForm)
    {
        case DW_FORM_data2: uValue = rtDwarfCursor_GetU16(pCursor, 0); break;
        case DW_FORM_data4: uValue = rtDwarfCursor_GetU32(pCursor, 0); break;
        case DW_FORM_data8: uValue = rtDwarfCursor_GetU64(pCursor, 0); break;
        case DW_FORM_data1: uValue = rtDwarfCursor_GetU8(pCursor, 0); break;
        case DW_FORM_udata: uValue = rtDwarfCursor_GetULeb128(pCursor, 0); break;
        default:            return VERR_DWARF_UNEXPECTED_FORM;
    }
    if (cbMember < 8 && uValue >= (UINT64_C(1) << (cbMember * 8)))
        return VERR_OUT_OF_RANGE;
    switch (cbMember)
    {
        case 1: { uint8_t  u = (uint8_t)uValue;  memcpy(pbMember, &u, 1); break; }
        case 2: { uint16_t u = (uint16_t)uValue; memcpy(pbMember, &u, 2); break; }
        case 4: { uint32_t u = (uint32_t)uValue; memcpy(pbMember, &u, 4); break; }
        default:                                 memcpy(pbMember, &uValue, 8); break;
    }
    return pCursor->rc;
}

static int rtDwarfDecode_Reference(PRTDBGDWARFENTRY pDie, uint8_t *pbMember, PCRTDBGDWARFATTR pDesc, uint32_t uForm,
                                   PRTDBGDWARFCUR pCursor)
{
    if ((pDesc->cbInit & ATTR_SIZE_MASK) != sizeof(RTDBGDWARFLINK))
        return VERR_INTERNAL_ERROR_3;
    uint64_t uValue;
    uint8_t  enmKind = RTDBGDWARFLINK_INFO;
    bool     fUnitRelative = true;
    switch (uForm)
    {
        case DW_FORM_ref_addr:
            uValue = rtDwarfCursor_GetUOff(pCursor, 0);
            fUnitRelative = false;
            break;
        case DW_FORM_ref1:      uValue = rtDwarfCursor_GetU8(pCursor, 0); break;
        case DW_FORM_ref2:      uValue = rtDwarfCursor_GetU16(pCursor, 0); break;
        case DW_FORM_ref4:      uValue = rtDwarfCursor_GetU32(pCursor, 0); break;
        case DW_FORM_ref8:      uValue = rtDwarfCursor_GetU64(pCursor, 0); break;
        case DW_FORM_ref_udata: uValue = rtDwarfCursor_GetULeb128(pCursor, 0); break;
        case DW_FORM_ref_sig8:
            uValue = rtDwarfCursor_GetU64(pCursor, 0);
            enmKind = RTDBGDWARFLINK_TYPE_SIG;
            fUnitRelative = false;
            break;
        default:
            return VERR_DWARF_UNEXPECTED_FORM;
    }
    if (RT_FAILURE(pCursor->rc))
        return pCursor->rc;

    if (uForm == DW_FORM_ref_addr)
    {
        if (uValue >= pCursor->pThis->aSections[RTDBGDWARFSECT_INFO].cb)
            return VERR_DWARF_BAD_POS;
    }
    else if (fUnitRelative)
    {
        RTDBGDWARFUNIT const *pUnit = rtDwarfInfo_UnitOf(pDie);
        if (uValue >= pUnit->cbUnit)
            return VERR_DWARF_BAD_POS;
        uValue += pUnit->offUnit;
    }
    RTDBGDWARFLINK *pLink = (RTDBGDWARFLINK *)pbMember;
    pLink->uValue  = uValue;
    pLink->enmKind = enmKind;
    return VINF_SUCCESS;
}

/** Location-expression opcodes the evaluator pushes constants for or refuses. */
#define DW_OP_addr          0x03
#define DW_OP_deref         0x06
#define DW_OP_const1u       0x08
#define DW_OP_const1s       0x09
#define DW_OP_const2u       0x0a
#define DW_OP_const2s       0x0b
#define DW_OP_const4u       0x0c
#define DW_OP_const4s       0x0d
#define DW_OP_const8u       0x0e
#define DW_OP_const8s       0x0f
#define DW_OP_constu        0x10
#define DW_OP_consts        0x11
#define DW_OP_pick          0x15
#define DW_OP_plus_uconst   0x23
#define DW_OP_bra           0x28
#define DW_OP_skip          0x2f
#define DW_OP_lit0          0x30
#define DW_OP_lit31         0x4f
#define DW_OP_reg0          0x50
#define DW_OP_reg31         0x6f
#define DW_OP_breg0         0x70
#define DW_OP_breg31        0x8f
#define DW_OP_regx          0x90
#define DW_OP_fbreg         0x91
#define DW_OP_bregx         0x92
#define DW_OP_piece         0x93
#define DW_OP_deref_size    0x94
#define DW_OP_xderef_size   0x95
#define DW_OP_nop           0x96

/** Reads the operands of an operation the evaluator does not carry out. */
static void rtDwarfLoc_SkipOperands(PRTDBGDWARFCUR pCursor, uint8_t bOp)
{
    if (bOp == DW_OP_pick || bOp == DW_OP_deref_size || bOp == DW_OP_xderef_size)
        rtDwarfCursor_GetU8(pCursor, 0);
    else if (bOp == DW_OP_bra || bOp == DW_OP_skip)
        rtDwarfCursor_GetU16(pCursor, 0);
    else if (bOp == DW_OP_plus_uconst || bOp == DW_OP_regx || bOp == DW_OP_piece)
        rtDwarfCursor_GetULeb128(pCursor, 0);
    else if ((bOp >= DW_OP_breg0 && bOp <= DW_OP_breg31) || bOp == DW_OP_fbreg)
        rtDwarfCursor_GetSLeb128(pCursor, 0);
    else if (bOp == DW_OP_bregx)
    {
        rtDwarfCursor_GetULeb128(pCursor, 0);
        rtDwarfCursor_GetSLeb128(pCursor, 0);
    }
}

/** Evaluates the location expression the cursor's unit window holds; the top of the stack is the value. */
static int rtDwarfLoc_Evaluate(PRTDBGDWARFCUR pCursor, uint64_t *puValue)
{
    uint64_t au64Stack[64];
    unsigned cStack = 0;
    int rc = VINF_SUCCESS;
    while (RT_SUCCESS(rc) && !rtDwarfCursor_IsAtEndOfUnit(pCursor))
    {
        uint8_t const bOp = rtDwarfCursor_GetU8(pCursor, 0);
        bool     fPush = true;
        uint64_t uValue = 0;
        switch (bOp)
        {
            case DW_OP_addr:    uValue = rtDwarfCursor_GetNativeUOff(pCursor, 0); break;
            case DW_OP_const1u: uValue = rtDwarfCursor_GetU8(pCursor, 0); break;
            case DW_OP_const1s: uValue = (uint64_t)(int64_t)(int8_t)rtDwarfCursor_GetU8(pCursor, 0); break;
            case DW_OP_const2u: uValue = rtDwarfCursor_GetU16(pCursor, 0); break;
            case DW_OP_const2s: uValue = (uint64_t)(int64_t)(int16_t)rtDwarfCursor_GetU16(pCursor, 0); break;
            case DW_OP_const4u: uValue = rtDwarfCursor_GetU32(pCursor, 0); break;
            case DW_OP_const4s: uValue = (uint64_t)(int64_t)(int32_t)rtDwarfCursor_GetU32(pCursor, 0); break;
            case DW_OP_const8u:
            case DW_OP_const8s: uValue = rtDwarfCursor_GetU64(pCursor, 0); break;
            case DW_OP_constu:  uValue = rtDwarfCursor_GetULeb128(pCursor, 0); break;
            case DW_OP_consts:  uValue = (uint64_t)rtDwarfCursor_GetSLeb128(pCursor, 0); break;
            case DW_OP_nop:     fPush = false; break;
            default:
                fPush = false;
                if (bOp >= DW_OP_lit0 && bOp <= DW_OP_lit31)
                {
                    uValue = bOp - DW_OP_lit0;
                    fPush = true;
                }
                else if (bOp == DW_OP_deref || (bOp >= 0x12 && bOp <= 0x2f) || (bOp >= 0x50 && bOp <= 0x95))
                {
                    rtDwarfLoc_SkipOperands(pCursor, bOp);
                    rc = VERR_DWARF_TODO;
                }
                else
                    rc = VERR_DWARF_UNKNOWN_LOC_OPCODE;
                break;
        }
        if (RT_SUCCESS(rc))
            rc = pCursor->rc;
        if (RT_SUCCESS(rc) && fPush && cStack < RT_ELEMENTS(au64Stack))
            au64Stack[cStack++] = uValue;
    }
    if (RT_SUCCESS(rc))
        rc = pCursor->rc;
    if (RT_SUCCESS(rc))
    {
        if (!cStack)
            return VERR_DWARF_STACK_UNDERFLOW;
        *puValue = au64Stack[cStack - 1];
    }
    return rc;
}

static int rtDwarfDecode_SegmentLoc(PRTDBGDWARFENTRY pDie, uint8_t *pbMember, PCRTDBGDWARFATTR pDesc, uint32_t uForm,
                                    PRTDBGDWARFCUR pCursor)
{
    RT_NOREF(pDie);
    if ((pDesc->cbInit & ATTR_SIZE_MASK) != sizeof(uint16_t))
        return VERR_DWARF_IPE;
    uint64_t cbBlock;
    switch (uForm)
    {
        case DW_FORM_block2: cbBlock = rtDwarfCursor_GetU16(pCursor, 0); break;
        case DW_FORM_block4: cbBlock = rtDwarfCursor_GetU32(pCursor, 0); break;
        case DW_FORM_block:  cbBlock = rtDwarfCursor_GetULeb128(pCursor, 0); break;
        case DW_FORM_block1: cbBlock = rtDwarfCursor_GetU8(pCursor, 0); break;
        default:             return VERR_DWARF_UNEXPECTED_FORM;
    }
    if (RT_FAILURE(pCursor->rc))
        return pCursor->rc;
    if (!cbBlock)
        return VERR_NOT_FOUND;
    if (cbBlock > pCursor->cbUnitLeft)
        return VERR_DWARF_BAD_POS;

    /* Evaluate over the block alone, then consume it. */
    RTDBGDWARFCUR ExprCursor = *pCursor;
    ExprCursor.cbUnitLeft = (size_t)cbBlock;
    uint64_t uValue = 0;
    int rc = rtDwarfLoc_Evaluate(&ExprCursor, &uValue);
    rtDwarfCursor_SkipBytes(pCursor, cbBlock);
    if (RT_FAILURE(rc))
        return rc;
    uint16_t const uSegment = (uint16_t)uValue;
    memcpy(pbMember, &uSegment, sizeof(uSegment));
    return pCursor->rc;
}


/*********************************************************************************************************************************
*   Abbreviations                                                                                                                *
*********************************************************************************************************************************/

/** One declaration read from the abbrev section. */
typedef struct RTDWARFABBRDECL
{
    uint32_t    uCode;
    uint16_t    uTag;
    uint8_t     fChildren;
    uint64_t    offSpec;
} RTDWARFABBRDECL;

/** The most attributes of form DW_FORM_flag_present a declaration may have.  They take no
 *  bytes of the entries using it, so without a bound a small abbreviation table could make
 *  every one-byte entry cost a walk over any number of them; a producer names each flag
 *  attribute once, and there are far fewer kinds of them. */
#define RTDWARF_MAX_PRESENT_FLAGS   64
/** The deepest entries may be nested below their unit.  Producers nest scopes far less deep;
 *  the records of the open entries are kept, so without a bound one-byte entries that each
 *  open a level would have hundreds of bytes kept for every byte of the input. */
#define RTDWARF_MAX_DIE_DEPTH       16384
/** The most attributes a declaration may have.  An entry named by many specification
 *  references is decoded again for each of them, so the walk over its attributes must stay
 *  small; a producer names each attribute once, and there are far fewer kinds of them. */
#define RTDWARF_MAX_ATTRIBUTES      256

/**
 * Reads the next declaration; false when it breaks the rules or the cursor
 * failed.  A code of 0 (the end of a table) is returned without more reads.
 */
static bool rtDwarfAbbrev_ReadDecl(PRTDBGDWARFCUR pCursor, RTDWARFABBRDECL *pDecl)
{
    pDecl->uCode = rtDwarfCursor_GetULeb128AsU32(pCursor, 0);
    if (RT_FAILURE(pCursor->rc))
        return false;
    if (!pDecl->uCode)
        return true;
    uint64_t const uTag = rtDwarfCursor_GetULeb128(pCursor, 0);
    uint8_t const fChildren = rtDwarfCursor_GetU8(pCursor, 0);
    if (RT_FAILURE(pCursor->rc) || uTag > UINT16_MAX || fChildren > 1)
        return false;
    pDecl->uTag      = (uint16_t)uTag;
    pDecl->fChildren = fChildren;
    pDecl->offSpec   = rtDwarfCursor_Offset(pCursor);
    unsigned cPresentFlags = 0;
    for (unsigned cAttrs = 0;; cAttrs++)
    {
        uint64_t const uAttr = rtDwarfCursor_GetULeb128(pCursor, 0);
        uint64_t const uForm = rtDwarfCursor_GetULeb128(pCursor, 0);
        if (RT_FAILURE(pCursor->rc))
            return false;
        if (!uAttr)
            return true;
        if (cAttrs >= RTDWARF_MAX_ATTRIBUTES)
            return false;
        if (uForm == DW_FORM_flag_present && ++cPresentFlags > RTDWARF_MAX_PRESENT_FLAGS)
            return false;
    }
}

/** Makes room for one more element at the front or the back of a deque; false when out of
 *  memory.  A full deque is moved into one twice its size with the free room split between
 *  the ends, so that taking elements at either end costs little on the whole. */
template<typename T>
static bool rtDwarfDeque_MakeRoom(RTDBGDWARFDEQUE<T> *pDeque, bool fFront)
{
    if (fFront ? pDeque->iFirst > 0 : pDeque->iFirst + pDeque->c < pDeque->cAlloc)
        return true;
    if (pDeque->cAlloc >= UINT32_C(0x40000000))
        return false;
    uint32_t const cNew = pDeque->cAlloc ? pDeque->cAlloc * 2 : 2;
    T *paNew = (T *)RTMemAlloc(cNew * sizeof(T));
    if (!paNew)
        return false;
    uint32_t const iFirstNew = (cNew - pDeque->c) / 2;
    if (pDeque->c)
        memcpy(&paNew[iFirstNew], &pDeque->pa[pDeque->iFirst], pDeque->c * sizeof(T));
    RTMemFree(pDeque->pa);
    pDeque->pa     = paNew;
    pDeque->iFirst = iFirstNew;
    pDeque->cAlloc = cNew;
    return true;
}

/** Puts an element at the front or the back of a deque that has room for it. */
template<typename T>
static void rtDwarfDeque_Put(RTDBGDWARFDEQUE<T> *pDeque, T const &Elem, bool fFront)
{
    if (fFront)
        pDeque->pa[--pDeque->iFirst] = Elem;
    else
        pDeque->pa[pDeque->iFirst + pDeque->c] = Elem;
    pDeque->c++;
}

/** Frees one kept table. */
static void rtDwarfAbbrev_FreeTab(RTDBGDWARFABBRTAB *pTab)
{
    for (uint32_t i = 0; i < pTab->cCodes; i++)
        RTMemFree(pTab->paCodes[i].Offs.pa);
    RTMemFree(pTab->paCodes);
    RTMemFree(pTab->paiCodeHash);
    RTMemFree(pTab->Decls.pa);
    memset(pTab, 0, sizeof(*pTab));
}

DECLHIDDEN(void) rtDwarfAbbrev_FreeAll(PRTDBGDWARFREADER pThis)
{
    for (unsigned i = 0; i < RT_ELEMENTS(pThis->aAbbrevTabs); i++)
        rtDwarfAbbrev_FreeTab(&pThis->aAbbrevTabs[i]);
    pThis->fAbbrevResolved = false;
}

/** The hash slot of a code. */
static uint32_t rtDwarfAbbrev_HashSlot(uint32_t uCode, uint32_t cHash)
{
    return (uint32_t)((uCode * UINT32_C(0x9e3779b1)) & (cHash - 1));
}

/** The declarations of code @a uCode read so far, or NULL for none. */
static RTDBGDWARFABBRCODE *rtDwarfAbbrev_FindCode(RTDBGDWARFABBRTAB const *pTab, uint32_t uCode)
{
    if (!pTab->cCodeHash)
        return NULL;
    for (uint32_t iSlot = rtDwarfAbbrev_HashSlot(uCode, pTab->cCodeHash);; iSlot = (iSlot + 1) & (pTab->cCodeHash - 1))
    {
        uint32_t const iCode = pTab->paiCodeHash[iSlot];
        if (!iCode)
            return NULL;
        if (pTab->paCodes[iCode - 1].uCode == uCode)
            return &pTab->paCodes[iCode - 1];
    }
}

/** Puts code entry @a iCode into the hash (which has a free slot). */
static void rtDwarfAbbrev_HashCode(RTDBGDWARFABBRTAB *pTab, uint32_t iCode)
{
    uint32_t iSlot = rtDwarfAbbrev_HashSlot(pTab->paCodes[iCode].uCode, pTab->cCodeHash);
    while (pTab->paiCodeHash[iSlot])
        iSlot = (iSlot + 1) & (pTab->cCodeHash - 1);
    pTab->paiCodeHash[iSlot] = iCode + 1;
}

/** Adds a declaration at the end of the table, or at its front; false when out of memory. */
static bool rtDwarfAbbrev_AddDecl(RTDBGDWARFABBRTAB *pTab, RTDBGDWARFABBRDECL const *pDecl, bool fFront)
{
    if (!rtDwarfDeque_MakeRoom(&pTab->Decls, fFront))
        return false;
    RTDBGDWARFABBRCODE *pCode = rtDwarfAbbrev_FindCode(pTab, pDecl->uCode);
    if (!pCode)
    {
        /* A new code; the hash is kept at most half full. */
        if (pTab->cCodes == pTab->cCodesAlloc)
        {
            uint32_t const cNew = pTab->cCodesAlloc ? pTab->cCodesAlloc * 2 : 16;
            void *pvNew = cNew > pTab->cCodesAlloc ? RTMemRealloc(pTab->paCodes, cNew * sizeof(pTab->paCodes[0])) : NULL;
            if (!pvNew)
                return false;
            pTab->paCodes     = (RTDBGDWARFABBRCODE *)pvNew;
            pTab->cCodesAlloc = cNew;
        }
        if ((pTab->cCodes + 1) * 2 > pTab->cCodeHash)
        {
            uint32_t const cNewHash = pTab->cCodeHash ? pTab->cCodeHash * 2 : 32;
            uint32_t *paiNew = (uint32_t *)RTMemAllocZ(cNewHash * sizeof(paiNew[0]));
            if (!paiNew)
                return false;
            RTMemFree(pTab->paiCodeHash);
            pTab->paiCodeHash = paiNew;
            pTab->cCodeHash   = cNewHash;
            for (uint32_t i = 0; i < pTab->cCodes; i++)
                rtDwarfAbbrev_HashCode(pTab, i);
        }
        pCode = &pTab->paCodes[pTab->cCodes];
        memset(pCode, 0, sizeof(*pCode));
        pCode->uCode = pDecl->uCode;
        rtDwarfAbbrev_HashCode(pTab, pTab->cCodes++);
    }
    if (!rtDwarfDeque_MakeRoom(&pCode->Offs, fFront))
        return false;
    rtDwarfDeque_Put(&pCode->Offs, pDecl->offDecl, fFront);
    rtDwarfDeque_Put(&pTab->Decls, *pDecl, fFront);
    return true;
}

/** The declaration of kept table @a pTab read so far that starts at @a off, or NULL. */
static RTDBGDWARFABBRDECL const *rtDwarfAbbrev_TabDeclAt(RTDBGDWARFABBRTAB const *pTab, uint32_t off)
{
    if (!pTab->fUsed || !pTab->Decls.c || off < pTab->offStart)
        return NULL;
    RTDBGDWARFABBRDECL const *pBegin = &pTab->Decls.pa[pTab->Decls.iFirst];
    RTDBGDWARFABBRDECL const *pEnd   = pBegin + pTab->Decls.c;
    RTDBGDWARFABBRDECL const *pFound = std::lower_bound(pBegin, pEnd, off,
                                                        [](RTDBGDWARFABBRDECL const &Decl, uint32_t offFind)
                                                        { return Decl.offDecl < offFind; });
    return pFound != pEnd && pFound->offDecl == off ? pFound : NULL;
}

/** Another kept table than @a iSkip holding a declaration at @a off, or RTDBGDWARF_ABBRTAB_NONE. */
static uint8_t rtDwarfAbbrev_FindDeclAt(PRTDBGDWARFREADER pThis, uint32_t off, uint8_t iSkip)
{
    for (uint8_t i = 0; i < RT_ELEMENTS(pThis->aAbbrevTabs); i++)
        if (i != iSkip && rtDwarfAbbrev_TabDeclAt(&pThis->aAbbrevTabs[i], off))
            return i;
    return RTDBGDWARF_ABBRTAB_NONE;
}

/** Drops kept table @a iTab and the tables that go on in it. */
static void rtDwarfAbbrev_DropTab(PRTDBGDWARFREADER pThis, uint8_t iTab)
{
    rtDwarfAbbrev_FreeTab(&pThis->aAbbrevTabs[iTab]);
    for (bool fDropped = true; fDropped;)
    {
        fDropped = false;
        for (unsigned i = 0; i < RT_ELEMENTS(pThis->aAbbrevTabs); i++)
        {
            RTDBGDWARFABBRTAB *pTab = &pThis->aAbbrevTabs[i];
            if (   pTab->fUsed
                && pTab->iLink != RTDBGDWARF_ABBRTAB_NONE
                && !pThis->aAbbrevTabs[pTab->iLink].fUsed)
            {
                rtDwarfAbbrev_FreeTab(pTab);
                fDropped = true;
            }
        }
    }
}

/**
 * Puts the declarations of kept table @a iFrom, which runs into the start of
 * kept table @a iInto, in front of those of the latter, and drops the former
 * when it has them all (its users are sent to the other).  Units using tables
 * that start at every declaration of one table from its end backwards then
 * have each declaration read once.
 */
static void rtDwarfAbbrev_PutInFront(PRTDBGDWARFREADER pThis, uint8_t iFrom, uint8_t iInto)
{
    RTDBGDWARFABBRTAB *pFrom = &pThis->aAbbrevTabs[iFrom];
    RTDBGDWARFABBRTAB *pInto = &pThis->aAbbrevTabs[iInto];
    for (uint32_t i = pFrom->Decls.c; i-- > 0;)
    {
        /* Out of memory: the declarations put in front so far are the start of the other
           table, and this one goes on in it from there. */
        RTDBGDWARFABBRDECL const Decl = pFrom->Decls.pa[pFrom->Decls.iFirst + i];
        if (!rtDwarfAbbrev_AddDecl(pInto, &Decl, true /*fFront*/))
            return;
        pInto->offStart = Decl.offDecl;
        pFrom->offLink  = Decl.offDecl;
    }
    pInto->uLastUse = RT_MAX(pInto->uLastUse, pFrom->uLastUse);
    if (pThis->fAbbrevResolved && pThis->iResolvedAbbrevTab == iFrom)
        pThis->iResolvedAbbrevTab = iInto;
    rtDwarfAbbrev_FreeTab(pFrom);
}

/**
 * Reads on in kept table @a *piTab until a declaration of @a uCode is read
 * (returned), or the table ends (NULL).  The table ends at a zero code, a
 * damaged declaration, the end of the section, or a declaration another kept
 * table holds, where it goes on in that table; when that is the other table's
 * start, the table is put in front of it and @a *piTab names the other one.
 */
static RTDBGDWARFABBRDECL const *rtDwarfAbbrev_ReadOn(PRTDBGDWARFREADER pThis, uint8_t *piTab, uint32_t uCode)
{
    uint8_t const iTab = *piTab;
    RTDBGDWARFABBRTAB *pTab = &pThis->aAbbrevTabs[iTab];
    RTDBGDWARFCUR Cursor;
    if (RT_FAILURE(rtDwarfCursor_InitWithOffset(&Cursor, pThis, RTDBGDWARFSECT_ABBREV, pTab->offNext)))
    {
        pTab->fEnded = true;
        return NULL;
    }
    while (!rtDwarfCursor_IsAtEnd(&Cursor))
    {
        uint64_t const offDecl = rtDwarfCursor_Offset(&Cursor);
        if (offDecl > UINT32_MAX)
            break;
        if (pTab->Decls.c)
        {
            /* Where another kept table has this declaration, the rest is that table's. */
            uint8_t const iLink = rtDwarfAbbrev_FindDeclAt(pThis, (uint32_t)offDecl, iTab);
            if (iLink != RTDBGDWARF_ABBRTAB_NONE)
            {
                pTab->iLink   = iLink;
                pTab->offLink = (uint32_t)offDecl;
                pTab->fEnded  = true;
                bool fLinkedTo = false;
                for (unsigned i = 0; i < RT_ELEMENTS(pThis->aAbbrevTabs); i++)
                    if (pThis->aAbbrevTabs[i].fUsed && pThis->aAbbrevTabs[i].iLink == iTab)
                        fLinkedTo = true;
                if (!fLinkedTo && pThis->aAbbrevTabs[iLink].offStart == (uint32_t)offDecl)
                {
                    rtDwarfAbbrev_PutInFront(pThis, iTab, iLink);
                    if (!pTab->fUsed)
                        *piTab = iLink;
                }
                return NULL;
            }
        }
        RTDWARFABBRDECL Decl;
        if (!rtDwarfAbbrev_ReadDecl(&Cursor, &Decl) || !Decl.uCode || Decl.offSpec > UINT32_MAX)
            break;
        RTDBGDWARFABBRDECL NewDecl;
        NewDecl.uCode     = Decl.uCode;
        NewDecl.offDecl   = (uint32_t)offDecl;
        NewDecl.offSpec   = (uint32_t)Decl.offSpec;
        NewDecl.uTag      = Decl.uTag;
        NewDecl.fChildren = Decl.fChildren;
        if (!rtDwarfAbbrev_AddDecl(pTab, &NewDecl, false /*fFront*/))
            break;
        pTab->offNext = rtDwarfCursor_Offset(&Cursor);
        if (Decl.uCode == uCode)
            return &pTab->Decls.pa[pTab->Decls.iFirst + pTab->Decls.c - 1];
    }
    pTab->fEnded = true;
    return NULL;
}

/**
 * Finds where the table of the current unit starts in the kept tables, taking
 * a free place for it (dropping the least recently used table when there is
 * none) when none holds it.  A table starting at a declaration of a kept table
 * is that table's rest, so tables sharing declarations are read once.
 */
static void rtDwarfAbbrev_Resolve(PRTDBGDWARFREADER pThis)
{
    uint32_t const offTable = pThis->offCachedAbbrev;
    uint8_t iTab = rtDwarfAbbrev_FindDeclAt(pThis, offTable, RTDBGDWARF_ABBRTAB_NONE);
    if (iTab == RTDBGDWARF_ABBRTAB_NONE)
    {
        /* A table seen before that has nothing read yet (or nothing at all). */
        for (uint8_t i = 0; i < RT_ELEMENTS(pThis->aAbbrevTabs) && iTab == RTDBGDWARF_ABBRTAB_NONE; i++)
            if (pThis->aAbbrevTabs[i].fUsed && pThis->aAbbrevTabs[i].offStart == offTable)
                iTab = i;
    }
    if (iTab == RTDBGDWARF_ABBRTAB_NONE)
    {
        iTab = 0;
        for (uint8_t i = 0; i < RT_ELEMENTS(pThis->aAbbrevTabs); i++)
        {
            if (!pThis->aAbbrevTabs[i].fUsed)
            {
                iTab = i;
                break;
            }
            if (pThis->aAbbrevTabs[i].uLastUse < pThis->aAbbrevTabs[iTab].uLastUse)
                iTab = i;
        }
        if (pThis->aAbbrevTabs[iTab].fUsed)
            rtDwarfAbbrev_DropTab(pThis, iTab);
        RTDBGDWARFABBRTAB *pTab = &pThis->aAbbrevTabs[iTab];
        pTab->offStart = offTable;
        pTab->offNext  = offTable;
        pTab->iLink    = RTDBGDWARF_ABBRTAB_NONE;
        pTab->fEnded   = offTable > pThis->aSections[RTDBGDWARFSECT_ABBREV].cb;
        pTab->fUsed    = true;
    }
    pThis->offResolvedAbbrev     = offTable;
    pThis->offResolvedAbbrevFrom = offTable;
    pThis->iResolvedAbbrevTab    = iTab;
    pThis->fAbbrevResolved       = true;

    /* The tables it goes on in count as used with it. */
    uint64_t const uUse = ++pThis->uAbbrevUse;
    for (unsigned cSteps = 0; iTab != RTDBGDWARF_ABBRTAB_NONE && cSteps < RT_ELEMENTS(pThis->aAbbrevTabs); cSteps++)
    {
        pThis->aAbbrevTabs[iTab].uLastUse = uUse;
        iTab = pThis->aAbbrevTabs[iTab].iLink;
    }
}

DECLHIDDEN(PCRTDBGDWARFABBR) rtDwarfAbbrev_Lookup(PRTDBGDWARFREADER pThis, uint32_t uCode)
{
    if (!uCode)
        return NULL;
    if (!pThis->fAbbrevResolved || pThis->offResolvedAbbrev != pThis->offCachedAbbrev)
        rtDwarfAbbrev_Resolve(pThis);

    /* The code's first declaration from where the table starts: among those read, else read
       on, else in the table it goes on in.  Each table goes on at an offset past all of its
       own declarations, so the walk visits a table at most once. */
    uint8_t  iTab = pThis->iResolvedAbbrevTab;
    uint32_t offFrom = pThis->offResolvedAbbrevFrom;
    for (unsigned cSteps = 0; iTab != RTDBGDWARF_ABBRTAB_NONE && cSteps <= RT_ELEMENTS(pThis->aAbbrevTabs); cSteps++)
    {
        RTDBGDWARFABBRTAB *pTab = &pThis->aAbbrevTabs[iTab];
        RTDBGDWARFABBRDECL const *pDecl = NULL;
        RTDBGDWARFABBRCODE const *pCode = rtDwarfAbbrev_FindCode(pTab, uCode);
        if (pCode)
        {
            uint32_t const *pBegin = &pCode->Offs.pa[pCode->Offs.iFirst];
            uint32_t const *pEnd   = pBegin + pCode->Offs.c;
            uint32_t const *pFound = std::lower_bound(pBegin, pEnd, offFrom);
            if (pFound != pEnd)
                pDecl = rtDwarfAbbrev_TabDeclAt(pTab, *pFound);
        }
        if (!pDecl && !pTab->fEnded)
        {
            uint8_t iTabRead = iTab;
            pDecl = rtDwarfAbbrev_ReadOn(pThis, &iTabRead, uCode);
            if (!pDecl && iTabRead != iTab)
            {
                /* Put in front of the table it ran into: look there from the same place. */
                iTab = iTabRead;
                continue;
            }
        }
        if (pDecl)
        {
            pThis->LookupAbbrev.fChildren = pDecl->fChildren;
            pThis->LookupAbbrev.uTag      = pDecl->uTag;
            pThis->LookupAbbrev.offSpec   = pDecl->offSpec;
            pThis->LookupAbbrev.offAbbrev = pThis->offCachedAbbrev;
            return &pThis->LookupAbbrev;
        }
        offFrom = pTab->offLink;
        iTab    = pTab->iLink;
    }
    return NULL;
}


/*********************************************************************************************************************************
*   Entries                                                                                                                      *
*********************************************************************************************************************************/

/** Takes an entry record from the cache its descriptor fits, zeroed and preset. */
static PRTDBGDWARFENTRY rtDwarfInfo_AllocDie(PRTDBGDWARFREADER pThis, PCRTDBGDWARFENTRYDESC pDesc,
                                             PCRTDBGDWARFABBR pAbbrev)
{
    uint8_t const iCache = pDesc->cbRecord <= pThis->aEntryCaches[0].cbMax ? 0 : 1;
    PRTDBGDWARFENTRY pDie = (PRTDBGDWARFENTRY)RTMemCacheAlloc(pThis->aEntryCaches[iCache].hMemCache);
    if (!pDie)
        return NULL;
    memset(pDie, 0, pThis->aEntryCaches[iCache].cbMax);
    pDie->iCache  = iCache;
    pDie->uTag    = pAbbrev->uTag;
    pDie->offSpec = pAbbrev->offSpec;
    return pDie;
}

/** Fills the members whose descriptors ask for an all-ones preset. */
static void rtDwarfInfo_InitDie(PRTDBGDWARFENTRY pDie, PCRTDBGDWARFENTRYDESC pDesc)
{
    for (uint32_t i = 0; i < pDesc->cAttributes; i++)
        if (pDesc->paAttributes[i].cbInit & ATTR_INIT_FFFS)
            memset((uint8_t *)pDie + pDesc->paAttributes[i].off, 0xff,
                   pDesc->paAttributes[i].cbInit & ATTR_SIZE_MASK);
}

/** Links an entry as the last child of its parent. */
static void rtDwarfInfo_LinkChild(PRTDBGDWARFENTRY pParent, PRTDBGDWARFENTRY pDie)
{
    pDie->pParent = pParent;
    pDie->pNext   = NULL;
    pDie->pPrev   = pParent->pLastChild;
    if (pParent->pLastChild)
        pParent->pLastChild->pNext = pDie;
    else
        pParent->pFirstChild = pDie;
    pParent->pLastChild = pDie;
}

/** Unlinks an entry from its parent and returns it to its cache. */
static void rtDwarfInfo_FreeDie(PRTDBGDWARFREADER pThis, PRTDBGDWARFENTRY pDie)
{
    PRTDBGDWARFENTRY const pParent = pDie->pParent;
    if (pDie->pPrev)
        pDie->pPrev->pNext = pDie->pNext;
    else
        pParent->pFirstChild = pDie->pNext;
    if (pDie->pNext)
        pDie->pNext->pPrev = pDie->pPrev;
    else
        pParent->pLastChild = pDie->pPrev;
    RTMemCacheFree(pThis->aEntryCaches[pDie->iCache].hMemCache, pDie);
}

/** Frees every entry below @a pParent, without recursion. */
static void rtDwarfInfo_FreeChildren(PRTDBGDWARFREADER pThis, PRTDBGDWARFENTRY pParent)
{
    PRTDBGDWARFENTRY pDie = pParent;
    for (;;)
    {
        if (pDie->pFirstChild)
            pDie = pDie->pFirstChild;
        else
        {
            if (pDie == pParent)
                break;
            PRTDBGDWARFENTRY const pUp = pDie->pParent;
            rtDwarfInfo_FreeDie(pThis, pDie);
            pDie = pUp;
        }
    }
}

/** Skips an attribute value by its form. */
static int rtDwarfInfo_SkipForm(PRTDBGDWARFCUR pCursor, uint32_t uForm)
{
    for (;;)
    {
        switch (uForm)
        {
            case DW_FORM_addr:          return rtDwarfCursor_SkipBytes(pCursor, pCursor->cbNativeAddr);
            case DW_FORM_block2:        return rtDwarfCursor_SkipBytes(pCursor, rtDwarfCursor_GetU16(pCursor, 0));
            case DW_FORM_block4:        return rtDwarfCursor_SkipBytes(pCursor, rtDwarfCursor_GetU32(pCursor, 0));
            case DW_FORM_data2:
            case DW_FORM_ref2:          return rtDwarfCursor_SkipBytes(pCursor, 2);
            case DW_FORM_data4:
            case DW_FORM_ref4:          return rtDwarfCursor_SkipBytes(pCursor, 4);
            case DW_FORM_data8:
            case DW_FORM_ref8:
            case DW_FORM_ref_sig8:      return rtDwarfCursor_SkipBytes(pCursor, 8);
            case DW_FORM_string:        rtDwarfCursor_GetSZ(pCursor, NULL); return pCursor->rc;
            case DW_FORM_block:
            case DW_FORM_exprloc:       return rtDwarfCursor_SkipBytes(pCursor, rtDwarfCursor_GetULeb128(pCursor, 0));
            case DW_FORM_block1:        return rtDwarfCursor_SkipBytes(pCursor, rtDwarfCursor_GetU8(pCursor, 0));
            case DW_FORM_data1:
            case DW_FORM_flag:
            case DW_FORM_ref1:          return rtDwarfCursor_SkipBytes(pCursor, 1);
            case DW_FORM_sdata:
            case DW_FORM_udata:
            case DW_FORM_ref_udata:     return rtDwarfCursor_SkipLeb128(pCursor);
            case DW_FORM_strp:
            case DW_FORM_ref_addr:
            case DW_FORM_sec_offset:    return rtDwarfCursor_SkipBytes(pCursor, pCursor->f64BitDwarf ? 8 : 4);
            case DW_FORM_indirect:
                uForm = rtDwarfCursor_GetULeb128AsU32(pCursor, 0);
                if (RT_FAILURE(pCursor->rc))
                    return pCursor->rc;
                continue;
            case DW_FORM_flag_present:  return pCursor->rc;
            default:                    return VERR_DWARF_UNKNOWN_FORM;
        }
    }
}

/** Picks the symbol name from the name and the linkage name. */
static const char *rtDwarfInfo_ChooseName(const char *pszName, const char *pszLinkageName)
{
    if (!pszName || !pszLinkageName)
        return pszName ? pszName : pszLinkageName;
    size_t const cchName    = strlen(pszName);
    size_t const cchLinkage = strlen(pszLinkageName);
    /* Only occurrences starting past the first four characters count; the search must not
       start beyond the end of a shorter linkage name. */
    if (cchName + 1 < cchLinkage && cchLinkage >= 4 && strstr(pszLinkageName + 4, pszName))
        return pszLinkageName;
    return pszName;
}

static int rtDwarfInfo_ParseDie(PRTDBGDWARFREADER pThis, PRTDBGDWARFENTRY pDie, PCRTDBGDWARFENTRYDESC pDesc,
                                PRTDBGDWARFCUR pCursor, uint32_t offSpec, bool fFinish);

/** Fetches a subprogram's name through its specification reference. */
static void rtDwarfInfo_NameFromSpecification(PRTDBGDWARFREADER pThis, RTDBGDWARFSUBPROGRAM *pSubProg,
                                              PRTDBGDWARFCUR pCursor)
{
    if (   pSubProg->SpecRef.enmKind != RTDBGDWARFLINK_INFO
        || pSubProg->SpecRef.uValue >= pThis->aSections[RTDBGDWARFSECT_INFO].cb)
        return;
    RTDBGDWARFCUR SpecCursor;
    if (RT_FAILURE(rtDwarfCursor_InitWithOffset(&SpecCursor, pThis, RTDBGDWARFSECT_INFO, pSubProg->SpecRef.uValue)))
        return;
    SpecCursor.f64BitDwarf  = pCursor->f64BitDwarf;
    SpecCursor.cbNativeAddr = pCursor->cbNativeAddr;
    uint32_t const uCode = rtDwarfCursor_GetULeb128AsU32(&SpecCursor, 0);
    if (!uCode)
        return;
    PCRTDBGDWARFABBR pAbbrev = rtDwarfAbbrev_Lookup(pThis, uCode);
    if (!pAbbrev || pAbbrev->uTag != DW_TAG_subprogram)
        return;
    rtDwarfInfo_ParseDie(pThis, &pSubProg->Core, &g_SpecNameDesc, &SpecCursor, pAbbrev->offSpec, false /*fFinish*/);
}

/** Turns an external label into a symbol. */
static int rtDwarfInfo_FinishLabel(PRTDBGDWARFREADER pThis, RTDBGDWARFLABEL const *pLabel)
{
    if (!pLabel->fExternal)
        return VINF_SUCCESS;
    if (pThis->enmSegMode == RTDBGDWARF_SEGMODE_COLLECT)
        return rtDbgModDwarfRecordSegOffset(pThis, pLabel->uSegment, pLabel->uLowAddress);
    uint32_t iSeg = 0;
    uint64_t offSeg = 0;
    int rc = rtDbgModDwarfLinkAddressToSegOffset(pThis, pLabel->uSegment, pLabel->uLowAddress, &iSeg, &offSeg);
    if (RT_FAILURE(rc))
        return pThis->fLinkedImage ? VINF_SUCCESS : rc;
    rc = RTDbgModSymbolAdd(pThis->hCnt, pLabel->pszName, iSeg, offSeg, 0 /*cb*/, 0 /*fFlags*/, NULL);
    return rtDbgModIsNameRefused(rc) ? VINF_SUCCESS : rc;
}

/** Turns a subprogram with a plain address range into a symbol. */
static int rtDwarfInfo_FinishSubprogram(PRTDBGDWARFREADER pThis, RTDBGDWARFSUBPROGRAM *pSubProg, PRTDBGDWARFCUR pCursor)
{
    if ((pSubProg->PcRange.fFlags & RTDBGDWARFPCRANGE_F_COUNT_MASK) && !pSubProg->pszName)
        rtDwarfInfo_NameFromSpecification(pThis, pSubProg, pCursor);

    if (   (pSubProg->PcRange.fFlags & RTDBGDWARFPCRANGE_F_COUNT_MASK) != 2
        || (pSubProg->PcRange.fFlags & RTDBGDWARFPCRANGE_F_RANGES)
        || (!pSubProg->pszName && !pSubProg->pszLinkageName))
        return VINF_SUCCESS;

    uint64_t const uLow  = pSubProg->PcRange.uLowAddress;
    uint64_t const uHigh = pSubProg->PcRange.uHighAddress;
    if (pThis->enmSegMode == RTDBGDWARF_SEGMODE_COLLECT)
        return rtDbgModDwarfRecordSegOffset(pThis, pSubProg->uSegment, uHigh);

    uint32_t iSeg = 0;
    uint64_t offSeg = 0;
    int rc = rtDbgModDwarfLinkAddressToSegOffset(pThis, pSubProg->uSegment, uLow, &iSeg, &offSeg);
    if (RT_FAILURE(rc))
    {
        /* In a linked image, code the linker dropped (a discarded duplicate of an inline or
           template function) keeps its DWARF entry with a low address in no section. */
        if (pThis->fLinkedImage)
            return VINF_SUCCESS;
        return uLow || uHigh ? rc : VINF_SUCCESS;
    }

    uint64_t const cb = uHigh >= uLow ? uHigh - uLow : 1;
    rc = RTDbgModSymbolAdd(pThis->hCnt, rtDwarfInfo_ChooseName(pSubProg->pszName, pSubProg->pszLinkageName),
                           iSeg, offSeg, cb, 0 /*fFlags*/, NULL);
    if (rc == VERR_DBG_DUPLICATE_SYMBOL || rc == VERR_DBG_ADDRESS_CONFLICT || rtDbgModIsNameRefused(rc))
        rc = VINF_SUCCESS;
    return rc;
}

/** The finishing step of an entry after its attributes. */
static int rtDwarfInfo_FinishDie(PRTDBGDWARFREADER pThis, PRTDBGDWARFENTRY pDie, PRTDBGDWARFCUR pCursor)
{
    switch (pDie->uTag)
    {
        case DW_TAG_label:
            return rtDwarfInfo_FinishLabel(pThis, (RTDBGDWARFLABEL const *)pDie);
        case DW_TAG_subprogram:
            return rtDwarfInfo_FinishSubprogram(pThis, (RTDBGDWARFSUBPROGRAM *)pDie, pCursor);
        default:
            return VINF_SUCCESS;
    }
}

/** Decodes the attributes of one entry (and finishes it when asked). */
static int rtDwarfInfo_ParseDie(PRTDBGDWARFREADER pThis, PRTDBGDWARFENTRY pDie, PCRTDBGDWARFENTRYDESC pDesc,
                                PRTDBGDWARFCUR pCursor, uint32_t offSpec, bool fFinish)
{
    if (offSpec > pThis->aSections[RTDBGDWARFSECT_ABBREV].cb)
        return VERR_DWARF_BAD_POS;
    RTDBGDWARFCUR AbbrevCursor;
    int rc = rtDwarfCursor_InitWithOffset(&AbbrevCursor, pThis, RTDBGDWARFSECT_ABBREV, offSpec);
    if (RT_FAILURE(rc))
        return rc;
    if (fFinish)
        rtDwarfInfo_InitDie(pDie, pDesc);

    for (;;)
    {
        uint32_t const uAttr = rtDwarfCursor_GetULeb128AsU32(&AbbrevCursor, 0);
        uint32_t       uForm = rtDwarfCursor_GetULeb128AsU32(&AbbrevCursor, 0);
        if (!uAttr)
            break;
        if (uForm == DW_FORM_indirect)
            uForm = rtDwarfCursor_GetULeb128AsU32(pCursor, 0);

        PCRTDBGDWARFATTR pAttr = NULL;
        for (uint32_t i = 0; i < pDesc->cAttributes; i++)
            if (pDesc->paAttributes[i].uAttr == uAttr)
            {
                pAttr = &pDesc->paAttributes[i];
                break;
            }
        if (pAttr)
        {
            rc = pAttr->pfnDecoder(pDie, (uint8_t *)pDie + pAttr->off, pAttr, uForm, pCursor);
            pDie->cDecodedAttrs++;
        }
        else
        {
            pDie->cSkippedAttrs++;
            rc = rtDwarfInfo_SkipForm(pCursor, uForm);
        }
        if (RT_FAILURE(rc))
            break;
    }

    if (RT_SUCCESS(rc))
        rc = AbbrevCursor.rc;
    if (RT_SUCCESS(rc))
        rc = pCursor->rc;
    if (fFinish && RT_SUCCESS(rc))
    {
        rc = rtDwarfInfo_FinishDie(pThis, pDie, pCursor);
        if (rc == VERR_DBG_DUPLICATE_SYMBOL)
            rc = VINF_SUCCESS;
    }
    return rc;
}

DECLHIDDEN(int) rtDwarfInfo_LoadUnit(PRTDBGDWARFREADER pThis, PRTDBGDWARFCUR pCursor, bool fKeepDies)
{
    /* Header. */
    uint64_t const offUnit = rtDwarfCursor_Offset(pCursor);
    uint64_t const cbUnit  = rtDwarfCursor_GetInitialLength(pCursor);
    uint64_t const cbUnitTotal = cbUnit + (pCursor->f64BitDwarf ? 12 : 4);
    uint16_t const uVer = rtDwarfCursor_GetU16(pCursor, 0);
    if (uVer < 2 || uVer > 4)
    {
        rtDwarfCursor_SkipUnit(pCursor);
        return pCursor->rc;
    }
    uint64_t const offAbbrev = rtDwarfCursor_GetUOff(pCursor, UINT64_MAX);
    uint8_t const  cbAddress = rtDwarfCursor_GetU8(pCursor, UINT8_MAX);
    if (RT_FAILURE(pCursor->rc))
        return pCursor->rc;
    if (offAbbrev > UINT32_MAX)
        return VERR_DWARF_BAD_INFO;
    pThis->offCachedAbbrev = (uint32_t)offAbbrev;
    pCursor->cbNativeAddr  = cbAddress;

    /* The entry that opens the unit. */
    uint32_t const uCode = rtDwarfCursor_GetULeb128AsU32(pCursor, 0);
    if (!uCode)
        return VERR_DWARF_BAD_INFO;
    PCRTDBGDWARFABBR pAbbrev = rtDwarfAbbrev_Lookup(pThis, uCode);
    if (!pAbbrev)
        return VERR_DWARF_ABBREV_NOT_FOUND;
    if (pAbbrev->uTag != DW_TAG_compile_unit && pAbbrev->uTag != DW_TAG_partial_unit)
        return VERR_DWARF_BAD_INFO;
    RTDBGDWARFABBR const UnitAbbrev = *pAbbrev;

    RTDBGDWARFUNIT *pUnit = (RTDBGDWARFUNIT *)RTMemCacheAlloc(pThis->aEntryCaches[1].hMemCache);
    if (!pUnit)
        return VERR_NO_MEMORY;
    memset(pUnit, 0, pThis->aEntryCaches[1].cbMax);
    pUnit->Core.iCache  = 1;
    pUnit->Core.uTag    = UnitAbbrev.uTag;
    pUnit->Core.offSpec = UnitAbbrev.offSpec;
    pUnit->offUnit      = offUnit;
    pUnit->cbUnit       = cbUnitTotal;
    pUnit->offAbbrev    = offAbbrev;
    pUnit->cbAddress    = cbAddress;
    pUnit->uDwarfVer    = (uint8_t)uVer;
    pUnit->Core.pPrev   = pThis->pLastUnit;
    if (pThis->pLastUnit)
        pThis->pLastUnit->pNext = &pUnit->Core;
    else
        pThis->pFirstUnit = &pUnit->Core;
    pThis->pLastUnit = &pUnit->Core;

    int rc = rtDwarfInfo_ParseDie(pThis, &pUnit->Core, &g_UnitDesc, pCursor, UnitAbbrev.offSpec, true /*fFinish*/);

    /* The entries below it.  The records of the open entries stay until their children end,
       and those of the entries that ended are freed as they end (also below the unit), so
       what is kept is the depth reached, which is limited. */
    PRTDBGDWARFENTRY pParent = &pUnit->Core;
    uint32_t cDepth = 0;
    while (RT_SUCCESS(rc) && !rtDwarfCursor_IsAtEndOfUnit(pCursor))
    {
        uint32_t const uDieCode = rtDwarfCursor_GetULeb128AsU32(pCursor, 0);
        if (RT_FAILURE(pCursor->rc))
            break;
        if (!uDieCode)
        {
            if (pParent->pParent)
            {
                pParent = pParent->pParent;
                cDepth--;
                if (!fKeepDies)
                    rtDwarfInfo_FreeChildren(pThis, pParent);
            }
            continue;
        }

        pAbbrev = rtDwarfAbbrev_Lookup(pThis, uDieCode);
        if (!pAbbrev)
        {
            rc = VERR_DWARF_ABBREV_NOT_FOUND;
            break;
        }
        RTDBGDWARFABBR const DieAbbrev = *pAbbrev;
        PCRTDBGDWARFENTRYDESC const pDesc = rtDwarfInfo_DescOfTag(DieAbbrev.uTag);
        PRTDBGDWARFENTRY pDie = rtDwarfInfo_AllocDie(pThis, pDesc, &DieAbbrev);
        if (!pDie)
        {
            rc = VERR_NO_MEMORY;
            break;
        }
        rtDwarfInfo_LinkChild(pParent, pDie);
        rc = rtDwarfInfo_ParseDie(pThis, pDie, pDesc, pCursor, DieAbbrev.offSpec, true /*fFinish*/);
        if (!DieAbbrev.fChildren)
        {
            if (!fKeepDies)
                rtDwarfInfo_FreeDie(pThis, pDie);
        }
        else if (RT_SUCCESS(rc) && ++cDepth > RTDWARF_MAX_DIE_DEPTH)
            rc = VERR_DWARF_BAD_INFO;
        else
            pParent = pDie;
    }

    if (!fKeepDies)
        rtDwarfInfo_FreeChildren(pThis, &pUnit->Core);
    return RT_FAILURE(rc) ? rc : pCursor->rc;
}

DECLHIDDEN(int) rtDwarfInfo_LoadAll(PRTDBGDWARFREADER pThis)
{
    RTDBGDWARFCUR Cursor;
    int rc = rtDwarfCursor_Init(&Cursor, pThis, RTDBGDWARFSECT_INFO);
    if (RT_FAILURE(rc))
        return rc;
    while (RT_SUCCESS(rc) && !rtDwarfCursor_IsAtEnd(&Cursor))
    {
        rc = rtDwarfInfo_LoadUnit(pThis, &Cursor, false /*fKeepDies*/);
        rtDwarfCursor_SkipUnit(&Cursor);
    }
    if (RT_SUCCESS(rc))
        rc = Cursor.rc;
    return rc;
}
