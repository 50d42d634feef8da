/*
 * The ASN.1 dump: prints what an object's enumeration reaches as indented
 * lines, one per object, through a caller-supplied printf-like callback, and
 * the object-identifier name lookup it uses.  Value fields (the INTEGER's
 * number, the BIT STRING's bit count, a string's UTF-8 form, a time's
 * calendar fields) are read only from objects whose table is their type's;
 * anything else with a universal tag prints in its not-decoded form.
 */
#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/string.h>

#include "asn1-internal.h"
#include "asn1-data.h"

/** What the dump steps share. */
typedef struct RTASN1DUMPDATA
{
    uint32_t            fFlags;
    // Gets one call per printed fragment, so a single output line may arrive in several pieces.
    PFNRTDUMPPRINTFV    pfnPrintfV;
    void               *pvUser;
} RTASN1DUMPDATA;
typedef RTASN1DUMPDATA *PRTASN1DUMPDATA;

// Packs variable arguments into the va_list the callback takes; all output of the dump passes
// through here.
static void rtAsn1DumpPrintf(PRTASN1DUMPDATA pData, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    pData->pfnPrintfV(pData->pvUser, pszFormat, va);
    va_end(va);
}

// Indents two columns per level by padding an empty string to the wanted width.
static void rtAsn1DumpIndent(PRTASN1DUMPDATA pData, uint32_t uDepth)
{
    uint32_t cchLeft = uDepth * 2;
    while (cchLeft > 0)
    {
        // Each call pads at most 40 columns, so depth 25 gives 50 columns as 40 and then 10.
        uint32_t const cch = RT_MIN(cchLeft, 40);
        rtAsn1DumpPrintf(pData, "%*s", (int)cch, "");
        cchLeft -= cch;
    }
}

/* ------------------------------------------------------------------------
 * Object-identifier names
 * ------------------------------------------------------------------------ */

static int rtAsn1CompareComponents(uint32_t const *pauLeft, uint8_t cLeft, uint32_t const *pauRight, uint8_t cRight)
{
    uint8_t const c = RT_MIN(cLeft, cRight);
    // The first differing component decides, compared as unsigned numbers: 1.2.9 sorts before
    // 1.2.10.
    for (uint8_t i = 0; i < c; i++)
        if (pauLeft[i] != pauRight[i])
            return pauLeft[i] < pauRight[i] ? -1 : 1;
    // When one identifier is a prefix of the other, the shorter sorts first, as 2.5.4 does before
    // 2.5.4.3. This has to agree with the order of the name table, or the binary search will miss
    // entries.
    return cLeft == cRight ? 0 : cLeft < cRight ? -1 : 1;
}

// A false result means either an unknown identifier or a name too long for the buffer. In both
// cases pszName is left unwritten and the caller falls back to the dotted form.
DECLHIDDEN(bool) rtAsn1QueryObjIdName(uint32_t const *pauComponents, uint8_t cComponents, char *pszName, size_t cbName)
{
    uint32_t iLo = 0;
    uint32_t iHi = g_cRtAsn1OidNames;
    // The candidates are the half-open range from iLo up to but not including iHi. Each miss drops
    // the probed entry as well, so the range shrinks until it is empty.
    while (iLo < iHi)
    {
        // Adding half the distance gives the midpoint without the sum iLo + iHi, which could
        // overflow.
        uint32_t const i = iLo + (iHi - iLo) / 2;
        int const iDiff = rtAsn1CompareComponents(pauComponents, cComponents, g_aRtAsn1OidNames[i].pauComponents,
                                                  g_aRtAsn1OidNames[i].cComponents);
        if (iDiff == 0)
        {
            size_t const cch = strlen(g_aRtAsn1OidNames[i].pszName);
            // The terminator needs room too, so a 64-byte buffer takes names of up to 63
            // characters.
            if (cch >= cbName)
                return false;
            memcpy(pszName, g_aRtAsn1OidNames[i].pszName, cch + 1);
            return true;
        }
        if (iDiff < 0)
            iHi = i;
        else
            iLo = i + 1;
    }
    return false;
}

/* ------------------------------------------------------------------------
 * The lines
 * ------------------------------------------------------------------------ */

/** Whether the object carries its type's value fields (decoded by that type). */
DECLINLINE(bool) rtAsn1DumpHasValue(PCRTASN1CORE pCore, PCRTASN1COREVTABLE pVtable)
{
    // The table comparison is what makes the callers' casts to the larger type valid, so it must
    // come before any of them. The decoded flag is needed as well, because an object can have its
    // table set before its fields are filled.
    return pCore->pOps == pVtable && (pCore->fFlags & RTASN1CORE_F_DECODED);
}

// Prints the content between single quotes, with unprintable bytes as \x escapes. Unbroken
// printable stretches go out in one call each.
static void rtAsn1DumpString(PRTASN1DUMPDATA pData, PCRTASN1CORE pCore, const char *pszLabel, uint32_t uDepth)
{
    rtAsn1DumpPrintf(pData, "%s", pszLabel);
    if (pCore->cb == 0 || !pCore->uData.pv)
    {
        rtAsn1DumpPrintf(pData, "-- cb=%u\n", pCore->cb);
        return;
    }
    // Content of 48 bytes or more starts on a line of its own, one level deeper than the object.
    if (pCore->cb >= 48)
    {
        rtAsn1DumpPrintf(pData, "\n");
        rtAsn1DumpIndent(pData, uDepth + 1);
    }
    rtAsn1DumpPrintf(pData, " '");

    bool fUtf8 = false;
    if (rtAsn1DumpHasValue(pCore, &g_RTAsn1String_Vtable))
    {
        PCRTASN1STRING pString = (PCRTASN1STRING)pCore;
        fUtf8 = pString->pszUtf8 && pString->cchUtf8 != 0;
    }
    uint8_t const *pb = pCore->uData.pu8;
    uint32_t const cb = pCore->cb;
    uint32_t off = 0;
    while (off < cb)
    {
        uint32_t offRun = off;
        while (offRun < cb)
        {
            uint8_t const b = pb[offRun];
            // The single quote, 0x27, is escaped because it delimits the text: it's prints as
            // it\x27s. Control bytes and 0x7f are escaped in both modes, and bytes from 0x80 up
            // only when fUtf8 is false.
            bool const fPrintable = fUtf8 ? b >= 0x20 && b != 0x27 && b != 0x7f : b >= 0x20 && b != 0x27 && b < 0x7f;
            if (!fPrintable)
                break;
            offRun++;
        }
        if (offRun > off)
        {
            // The precision limits the output to the run, as the content has no terminator of its
            // own.
            rtAsn1DumpPrintf(pData, "%.*s", (int)(offRun - off), (const char *)&pb[off]);
            off = offRun;
        }
        else
            rtAsn1DumpPrintf(pData, "\\x%02x", pb[off++]);
    }
    rtAsn1DumpPrintf(pData, fUtf8 ? "' -- utf-8\n" : "'\n");
}

static void rtAsn1DumpTime(PRTASN1DUMPDATA pData, PCRTASN1CORE pCore, const char *pszLabel)
{
    // Calendar fields are printed only for a decoded time. Otherwise content of 1 to 31 bytes is
    // shown as raw text, and anything else by its size alone.
    if (rtAsn1DumpHasValue(pCore, &g_RTAsn1Time_Vtable))
    {
        PCRTTIME pTime = &((PCRTASN1TIME)pCore)->Time;
        rtAsn1DumpPrintf(pData, "%s -- %04d-%02u-%02u %02u:%02u:%02u.%09uZ\n", pszLabel, pTime->i32Year, pTime->u8Month,
                         pTime->u8MonthDay, pTime->u8Hour, pTime->u8Minute, pTime->u8Second, pTime->u32Nanosecond);
    }
    else if (pCore->cb > 0 && pCore->cb < 32 && pCore->uData.pv)
        rtAsn1DumpPrintf(pData, "%s '%.*s'\n", pszLabel, (int)pCore->cb, pCore->uData.pch);
    else
        rtAsn1DumpPrintf(pData, "%s -- cb=%u\n", pszLabel, pCore->cb);
}

static void rtAsn1DumpUniversal(PRTASN1DUMPDATA pData, PCRTASN1CORE pCore, uint32_t uDepth)
{
    bool const  fDefault = (pCore->fFlags & RTASN1CORE_F_DEFAULT) != 0;
    // Types that print a value use pszLabel, which always has text; the others use pszPrefix,
    // which is empty unless the value is a default. A decoded BOOLEAN thus reads "BOOLEAN --
    // value: true" or "BOOLEAN DEFAULT true".
    const char *pszLabel = fDefault ? "DEFAULT" : "-- value:";
    const char *pszPrefix = fDefault ? "DEFAULT " : "";
    // The real tag selects the type, so an INTEGER implicitly tagged [0] still prints as an
    // INTEGER although its uTag is 0.
    switch (pCore->uRealTag)
    {
        case ASN1_TAG_BOOLEAN:
            if (rtAsn1DumpHasValue(pCore, &g_RTAsn1Boolean_Vtable))
                rtAsn1DumpPrintf(pData, "BOOLEAN %s %RTbool\n", pszLabel, ((PCRTASN1BOOLEAN)pCore)->fValue != 0);
            else if (pCore->cb == 1 && pCore->uData.pv)
                rtAsn1DumpPrintf(pData, "BOOLEAN %s %u\n", pszLabel, pCore->uData.pu8[0]);
            else
                rtAsn1DumpPrintf(pData, "BOOLEAN -- cb=%u\n", pCore->cb);
            break;

        case ASN1_TAG_INTEGER:
            // Up to eight content bytes fit the 64-bit value, which is printed in decimal and hex,
            // for example 256 / 0x100. Longer integers fall through to the raw bytes.
            if (rtAsn1DumpHasValue(pCore, &g_RTAsn1Integer_Vtable) && pCore->cb <= 8)
            {
                uint64_t const u64 = ((PCRTASN1INTEGER)pCore)->uValue.u;
                rtAsn1DumpPrintf(pData, "INTEGER %s %llu / %#llx\n", pszLabel, (unsigned long long)u64, (unsigned long long)u64);
            }
            else if (pCore->cb >= 1 && pCore->cb <= 511 && pCore->uData.pv)
            {
                // Up to 32 bytes stay on the line as a hex string, so a 20-byte serial number
                // does. From 33 to 511 bytes a hex dump follows on new lines, and beyond that only
                // the size is printed.
                if (pCore->cb <= 32)
                    rtAsn1DumpPrintf(pData, "INTEGER %s %.*Rhxs\n", pszLabel, (int)pCore->cb, pCore->uData.pv);
                else
                    rtAsn1DumpPrintf(pData, "INTEGER %s\n%.*Rhxd\n", pszLabel, (int)pCore->cb, pCore->uData.pv);
            }
            else
                rtAsn1DumpPrintf(pData, "INTEGER -- cb=%u\n", pCore->cb);
            break;

        case ASN1_TAG_BIT_STRING:
            if (rtAsn1DumpHasValue(pCore, &g_RTAsn1BitString_Vtable))
            {
                PCRTASN1BITSTRING pBitStr = (PCRTASN1BITSTRING)pCore;
                rtAsn1DumpPrintf(pData, "BIT STRING %s-- cb=%u cBits=%#x cMaxBits=%#x", pszPrefix, pCore->cb, pBitStr->cBits,
                                 pBitStr->cMaxBits);
                // Up to 64 bits can be shown as one number; longer strings end the line after the
                // counts.
                if (pBitStr->cBits <= 64)
                    rtAsn1DumpPrintf(pData, " value=%#llx\n", (unsigned long long)RTAsn1BitString_GetAsUInt64(pBitStr));
                else
                    rtAsn1DumpPrintf(pData, "\n");
            }
            else
                rtAsn1DumpPrintf(pData, "BIT STRING %s-- cb=%u\n", pszPrefix, pCore->cb);
            break;

        case ASN1_TAG_OCTET_STRING:
            rtAsn1DumpPrintf(pData, "OCTET STRING %s-- cb=%u\n", pszPrefix, pCore->cb);
            break;

        case ASN1_TAG_NULL:
            rtAsn1DumpPrintf(pData, "NULL\n");
            break;

        case ASN1_TAG_OID:
            if (rtAsn1DumpHasValue(pCore, &g_RTAsn1ObjId_Vtable))
            {
                PCRTASN1OBJID pObjId = (PCRTASN1OBJID)pCore;
                char szName[64];
                // The lookup fails for unknown identifiers and for names that do not fit szName;
                // the dotted form is then printed alone.
                if (rtAsn1QueryObjIdName(pObjId->pauComponents, pObjId->cComponents, szName, sizeof(szName)))
                    rtAsn1DumpPrintf(pData, "OBJECT IDENTIFIER %s%s ('%s')\n", pszPrefix, szName, pObjId->szObjId);
                else
                    rtAsn1DumpPrintf(pData, "OBJECT IDENTIFIER %s'%s'\n", pszPrefix, pObjId->szObjId);
            }
            else
                rtAsn1DumpPrintf(pData, "OBJECT IDENTIFIER %s -- cb=%u\n", pszPrefix, pCore->cb);
            break;

        case 7:  rtAsn1DumpPrintf(pData, "OBJECT DESCRIPTOR -- cb=%u TODO\n", pCore->cb); break;
        case 8:  rtAsn1DumpPrintf(pData, "EXTERNAL -- cb=%u TODO\n", pCore->cb); break;
        case 9:  rtAsn1DumpPrintf(pData, "REAL -- cb=%u TODO\n", pCore->cb); break;
        case 10: rtAsn1DumpPrintf(pData, "ENUMERATED -- cb=%u TODO\n", pCore->cb); break;
        case 11: rtAsn1DumpPrintf(pData, "EMBEDDED PDV -- cb=%u TODO\n", pCore->cb); break;
        case 13: rtAsn1DumpPrintf(pData, "RELATIVE OBJECT IDENTIFIER -- cb=%u TODO\n", pCore->cb); break;
        case ASN1_TAG_CHARACTER_STRING: rtAsn1DumpPrintf(pData, "CHARACTER STRING -- cb=%u TODO\n", pCore->cb); break;

        // The string types differ only in their label and share one printer, which needs uDepth to
        // indent long content.
        case ASN1_TAG_UTF8_STRING:      rtAsn1DumpString(pData, pCore, "UTF8 STRING", uDepth); break;
        case ASN1_TAG_NUMERIC_STRING:   rtAsn1DumpString(pData, pCore, "NUMERIC STRING", uDepth); break;
        case ASN1_TAG_PRINTABLE_STRING: rtAsn1DumpString(pData, pCore, "PRINTABLE STRING", uDepth); break;
        case ASN1_TAG_T61_STRING:       rtAsn1DumpString(pData, pCore, "T61 STRING", uDepth); break;
        case ASN1_TAG_VIDEOTEX_STRING:  rtAsn1DumpString(pData, pCore, "VIDEOTEX STRING", uDepth); break;
        case ASN1_TAG_IA5_STRING:       rtAsn1DumpString(pData, pCore, "IA5 STRING", uDepth); break;
        case ASN1_TAG_GRAPHIC_STRING:   rtAsn1DumpString(pData, pCore, "GRAPHIC STRING", uDepth); break;
        case ASN1_TAG_VISIBLE_STRING:   rtAsn1DumpString(pData, pCore, "VISIBLE STRING", uDepth); break;
        case ASN1_TAG_GENERAL_STRING:   rtAsn1DumpString(pData, pCore, "GENERAL STRING", uDepth); break;
        case ASN1_TAG_UNIVERSAL_STRING: rtAsn1DumpString(pData, pCore, "UNIVERSAL STRING", uDepth); break;
        case ASN1_TAG_BMP_STRING:       rtAsn1DumpString(pData, pCore, "BMP STRING", uDepth); break;

        // Only the container's own line is printed here; its members follow when rtAsn1DumpStep
        // enumerates the object.
        case ASN1_TAG_SEQUENCE: rtAsn1DumpPrintf(pData, "SEQUENCE -- cb=%u\n", pCore->cb); break;
        case ASN1_TAG_SET:      rtAsn1DumpPrintf(pData, "SET -- cb=%u\n", pCore->cb); break;

        case ASN1_TAG_UTC_TIME:         rtAsn1DumpTime(pData, pCore, "UTC TIME"); break;
        case ASN1_TAG_GENERALIZED_TIME: rtAsn1DumpTime(pData, pCore, "GENERALIZED TIME"); break;

        default:
            rtAsn1DumpPrintf(pData, "[UNIVERSAL %u]\n", pCore->uTag);
            break;
    }
}

/** The enumeration callback: one line for the object, then its members. */
static DECLCALLBACK(int) rtAsn1DumpStep(PRTASN1CORE pCore, const char *pszName, uint32_t uDepth, void *pvUser)
{
    PRTASN1DUMPDATA pData = (PRTASN1DUMPDATA)pvUser;
    // Absent members, such as omitted optional ones, print nothing and are not descended into.
    // Success is returned because absence is not an error.
    if (!RTASN1CORE_IS_PRESENT(pCore))
        return VINF_SUCCESS;

    rtAsn1DumpIndent(pData, uDepth);
    // The private class has both class bits set, so it serves as the mask and drops the
    // constructed bit: 0xa0 becomes 0x80, the context class.
    switch (pCore->fClass & ASN1_TAGCLASS_PRIVATE)
    {
        case ASN1_TAGCLASS_UNIVERSAL:
            rtAsn1DumpPrintf(pData, "%-16s ", pszName);
            rtAsn1DumpUniversal(pData, pCore, uDepth);
            break;
        case ASN1_TAGCLASS_APPLICATION:
            // Class bits in fRealClass mean the tag is the object's own, so only the tag is
            // printed. If they are clear, the tag was put implicitly on a universal type, and that
            // type's line follows on the same row.
            if (pCore->fRealClass & ASN1_TAGCLASS_PRIVATE)
                rtAsn1DumpPrintf(pData, "%-16s [APPLICATION %u]\n", pszName, pCore->uTag);
            else
            {
                rtAsn1DumpPrintf(pData, "%-16s [APPLICATION %u] ", pszName, pCore->uTag);
                rtAsn1DumpUniversal(pData, pCore, uDepth);
            }
            break;
        case ASN1_TAGCLASS_CONTEXT:
            // The same split as for application tags: an explicit [0] has fRealClass 0xa0 and
            // prints just "[0]", while an implicit [0] on an INTEGER has real class 0 and goes on
            // with the INTEGER text.
            if (pCore->fRealClass & ASN1_TAGCLASS_PRIVATE)
                rtAsn1DumpPrintf(pData, "%-16s [%u]\n", pszName, pCore->uTag);
            else
            {
                rtAsn1DumpPrintf(pData, "%-16s [%u] ", pszName, pCore->uTag);
                rtAsn1DumpUniversal(pData, pCore, uDepth);
            }
            break;
        default:
            // Dummy objects share this branch with private tags, so the flag is tested before a
            // tag number is printed.
            if (pCore->fFlags & RTASN1CORE_F_DUMMY)
                rtAsn1DumpPrintf(pData, "%-16s DUMMY\n", pszName);
            else
                rtAsn1DumpPrintf(pData, "%-16s [PRIVATE %u]\n", pszName, pCore->uTag);
            break;
    }

    // The members come after the object's own line, through this same callback, which makes the
    // dump recursive. Objects without an enumeration function are leaves.
    if (pCore->pOps && pCore->pOps->pfnEnum)
        pCore->pOps->pfnEnum(pCore, rtAsn1DumpStep, uDepth, pData);
    return VINF_SUCCESS;
}

// Starts with the members: the object passed in gets no line of its own. A missing object, or one
// that cannot be enumerated, prints nothing and still counts as success.
RTDECL(int) RTAsn1Dump(PCRTASN1CORE pAsn1Core, uint32_t fFlags, uint32_t uLevel, PFNRTDUMPPRINTFV pfnPrintfV, void *pvUser) RT_NOEXCEPT
{
    if (!pAsn1Core || !pAsn1Core->pOps || !pAsn1Core->pOps->pfnEnum)
        return VINF_SUCCESS;
    // The shared data lives on this stack frame, and the steps receive a pointer to it through
    // pvUser while the enumeration runs.
    RTASN1DUMPDATA Data;
    Data.fFlags     = fFlags;
    Data.pfnPrintfV = pfnPrintfV;
    Data.pvUser     = pvUser;
    // The cast is there because the enumeration takes a non-const object; the dump step itself
    // only reads from it.
    return pAsn1Core->pOps->pfnEnum((PRTASN1CORE)pAsn1Core, rtAsn1DumpStep, uLevel, &Data);
}
