/*
 * The hand-written parts of X.509 names: the table of short attribute names,
 * the one-line text form of a name (formatting and matching), recoding of a
 * name's strings to UTF-8 and the sanity rules every certificate name must
 * pass.
 */
#include <nelk/crypto/x509.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>

#include <string.h>

namespace
{
/** One row of the short attribute name table. */
struct X509SHORTRDN
{
    // Dotted decimal text, compared with an attribute's type by RTAsn1ObjId_CompareWithString.
    const char *pszObjId;
    const char *pszShortNm;
    // Must equal strlen(pszShortNm): formatting copies exactly this many bytes, and matching
    // expects the '=' at this index.
    size_t      cchShortNm;
    /** Long name: data only, no operation returns it. */
    const char *pszLongNm;
};

/* Searched from the last row to the first. */
const X509SHORTRDN g_aRdnMap[] =
{
    { "0.9.2342.19200300.100.1.3",  "Mail",  4, "Rfc822Mailbox" },
    { "0.9.2342.19200300.100.1.25", "DC",    2, "DomainComponent" },
    { "1.2.840.113549.1.9.1",       "Email", 5, "EmailAddress" },
    { "2.5.4.3",                    "CN",    2, "CommonName" },
    { "2.5.4.4",                    "S",     1, "Surname" },
    { "2.5.4.6",                    "C",     1, "CountryName" },
    { "2.5.4.7",                    "L",     1, "LocalityName" },
    { "2.5.4.8",                    "ST",    2, "StatOrProviceName" },
    { "2.5.4.10",                   "O",     1, "OrganizationName" },
    { "2.5.4.11",                   "OU",    2, "OrganizationUnitName" },
    { "2.5.4.42",                   "G",     1, "GivenName" },
    { "2.5.4.43",                   "I",     1, "Initials" },
    { "2.5.4.44",                   "GQ",    2, "GenerationQualifier" },
};

// Returns a row of the static table, which nobody may free, or NULL for a type that has no row.
// The identifiers in the table are distinct, so the search direction does not affect the result.
const X509SHORTRDN *rtCrX509NameLookupRdn(PCRTASN1OBJID pType)
{
    // The test comes before the decrement, so the unsigned index starts at the last row, still
    // visits row 0 and ends without being used after it wraps.
    for (size_t i = RT_ELEMENTS(g_aRdnMap); i-- > 0;)
        if (RTAsn1ObjId_CompareWithString(pType, g_aRdnMap[i].pszObjId) == 0)
            return &g_aRdnMap[i];
    return NULL;
}

/** Appends one piece when it fits strictly below the buffer size; the offset always advances. */
void rtCrX509NameAppend(char *pszBuf, size_t cbBuf, size_t *poff, size_t *poffFitted, const char *pch, size_t cch, int *prc)
{
    // The offset counts the text as if the buffer were unlimited. With cbBuf 8, "CN" and "=" end
    // at 3 and fit; a seven-byte value would end at 10, so it is left out whole, *poff becomes 10
    // and *poffFitted stays 3.
    size_t const offEnd = *poff + cch;
    if (offEnd < cbBuf)
    {
        // Once one piece fails, *poff is at or beyond cbBuf and every later piece fails too, so
        // the copied text has no gaps. With cbBuf 0 the buffer is never touched.
        memcpy(&pszBuf[*poff], pch, cch);
        *poffFitted = offEnd;
    }
    else
        *prc = VERR_BUFFER_OVERFLOW;
    *poff = offEnd;
}

/** The string kind (universal tag) of a string, also when it is implicitly tagged. */
uint32_t rtCrX509StringTag(PCRTASN1STRING pString)
{
    // Implicit tagging replaces the tag in the encoding, so uTag then no longer tells the string
    // type and uRealTag has to be asked.
    return pString->Asn1Core.fFlags & RTASN1CORE_F_IMPLICIT ? pString->Asn1Core.uRealTag : pString->Asn1Core.uTag;
}
} /* anonymous namespace */


RTDECL(const char *) RTCrX509Name_GetShortRdn(PCRTASN1OBJID pRdnId) RT_NOEXCEPT
{
    const X509SHORTRDN *pRow = rtCrX509NameLookupRdn(pRdnId);
    return pRow ? pRow->pszShortNm : NULL;
}


// Writes "<short>=<value>" pieces joined by ", ". Attributes of one RDN and separate RDNs get the
// same separator, so the text does not show where an RDN ends. Values are copied without escaping.
// On VERR_BUFFER_OVERFLOW *pcbActual holds the size needed, so a call with cbBuf 0 can query it;
// the early error returns leave *pcbActual unset.
RTDECL(int) RTCrX509Name_FormatAsString(PCRTCRX509NAME pThis, char *pszBuf, size_t cbBuf, size_t *pcbActual) RT_NOEXCEPT
{
    int    rc        = VINF_SUCCESS;
    size_t off       = 0;
    size_t offFitted = 0;
    for (uint32_t i = 0; i < pThis->cItems; i++)
    {
        PCRTCRX509ATTRIBUTETYPEANDVALUES pRdn = &pThis->paItems[i];
        for (uint32_t j = 0; j < pRdn->cItems; j++)
        {
            PCRTCRX509ATTRIBUTETYPEANDVALUE pAttr = &pRdn->paItems[j];
            // Value.u is a union; u.String may be read only after this check.
            if (pAttr->Value.enmType != RTASN1TYPE_STRING)
                return VERR_CR_X509_NAME_NOT_STRING;
            const X509SHORTRDN *pRow = rtCrX509NameLookupRdn(&pAttr->Type);
            if (!pRow)
                return VERR_CR_X509_NAME_MISSING_RDN_MAP_ENTRY;

            const char *pszValue = NULL;
            size_t      cchValue = 0;
            int rc2 = RTAsn1String_QueryUtf8(&pAttr->Value.u.String, &pszValue, &cchValue);
            if (RT_FAILURE(rc2))
                return rc2;

            // Every attribute adds at least its "=", so a nonzero offset means that another one
            // came before.
            if (off > 0)
                rtCrX509NameAppend(pszBuf, cbBuf, &off, &offFitted, ", ", 2, &rc);
            rtCrX509NameAppend(pszBuf, cbBuf, &off, &offFitted, pRow->pszShortNm, pRow->cchShortNm, &rc);
            rtCrX509NameAppend(pszBuf, cbBuf, &off, &offFitted, "=", 1, &rc);
            rtCrX509NameAppend(pszBuf, cbBuf, &off, &offFitted, pszValue, cchValue, &rc);
        }
    }
    if (pcbActual)
        *pcbActual = off + 1;
    /* A filled buffer is always terminated: after the whole text when it fits,
       else right after the last piece that did (every fitted piece ends strictly
       below the buffer size, so there is room). */
    if (off < cbBuf)
        pszBuf[off] = '\0';
    else if (cbBuf > 0)
        pszBuf[offFitted] = '\0';
    return rc;
}


// Walks the text in step with the name, attribute by attribute in stored order. Short names are
// compared case-sensitively.
RTDECL(bool) RTCrX509Name_MatchWithString(PCRTCRX509NAME pThis, const char *pszString) RT_NOEXCEPT
{
    size_t cchLeft = strlen(pszString);
    for (uint32_t i = 0; i < pThis->cItems; i++)
    {
        PCRTCRX509ATTRIBUTETYPEANDVALUES pRdn = &pThis->paItems[i];
        for (uint32_t j = 0; j < pRdn->cItems; j++)
        {
            PCRTCRX509ATTRIBUTETYPEANDVALUE pAttr = &pRdn->paItems[j];
            if (pAttr->Value.enmType != RTASN1TYPE_STRING)
                return false;
            const X509SHORTRDN *pRow = rtCrX509NameLookupRdn(&pAttr->Type);
            if (!pRow)
                return false;

            /* "<short>=" */
            if (   cchLeft < pRow->cchShortNm + 1
                || strncmp(pszString, pRow->pszShortNm, pRow->cchShortNm) != 0
                || pszString[pRow->cchShortNm] != '=')
                return false;
            // The length test above covers the name and its '=', so cchLeft cannot wrap here.
            pszString += pRow->cchShortNm + 1;
            cchLeft   -= pRow->cchShortNm + 1;

            /* The value. */
            size_t cchValue = 0;
            // Only the length in UTF-8 bytes is asked for. It decides where the value ends in the
            // text, so a value such as "Foo, Inc" is not split at its own comma.
            if (RT_FAILURE(RTAsn1String_QueryUtf8(&pAttr->Value.u.String, NULL, &cchValue)))
                return false;
            if (cchValue > cchLeft)
                return false;
            if (RTAsn1String_CompareWithString(&pAttr->Value.u.String, pszString, cchValue) != 0)
                return false;
            pszString += cchValue;
            cchLeft   -= cchValue;

            /* ", " (or a tab), further blanks and tabs skipped. */
            if (cchLeft > 0)
            {
                // With a single byte left, pszString[1] is the terminator and the test fails, so
                // taking 2 off cchLeft cannot wrap.
                if (pszString[0] != ',' || (pszString[1] != ' ' && pszString[1] != '\t'))
                    return false;
                pszString += 2;
                cchLeft   -= 2;
                while (*pszString == ' ' || *pszString == '\t')
                {
                    pszString++;
                    cchLeft--;
                }
            }
        }
    }
    // Text left over means it lists more than the name holds: "CN=a, O=b" against a name with only
    // CN=a stops at "O=b" and fails. A name without components matches only the empty string.
    return *pszString == '\0';
}


// Recodes in place and skips values that are not strings. A failure stops at once, and strings
// already recoded stay so; the name is not rolled back.
RTDECL(int) RTCrX509Name_RecodeAsUtf8(PRTCRX509NAME pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    for (uint32_t i = 0; i < pThis->cItems; i++)
    {
        PRTCRX509ATTRIBUTETYPEANDVALUES pRdn = &pThis->paItems[i];
        for (uint32_t j = 0; j < pRdn->cItems; j++)
        {
            PRTCRX509ATTRIBUTETYPEANDVALUE pAttr = &pRdn->paItems[j];
            if (pAttr->Value.enmType == RTASN1TYPE_STRING)
            {
                int rc = RTAsn1String_RecodeAsUtf8(&pAttr->Value.u.String, pAllocator);
                if (RT_FAILURE(rc))
                    return rc;
            }
        }
    }
    return VINF_SUCCESS;
}


/** The name rules after the template's item checks. */
DECLHIDDEN(int) rtCrX509Name_CheckExtra(PCRTCRX509NAME pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag)
{
    RT_NOREF(fFlags);
    // The loop below would accept a name without components, as it would have nothing to check.
    if (pThis->cItems == 0)
        return RTErrInfoSetF(pErrInfo, VERR_CR_X509_NAME_EMPTY_SET, "%s: Has no components.", pszErrorTag);

    // Stops at the first violation; the indexes in the messages count from zero.
    for (uint32_t i = 0; i < pThis->cItems; i++)
    {
        PCRTCRX509ATTRIBUTETYPEANDVALUES pRdn = &pThis->paItems[i];
        for (uint32_t j = 0; j < pRdn->cItems; j++)
        {
            PCRTCRX509ATTRIBUTETYPEANDVALUE pAttr = &pRdn->paItems[j];
            if (pAttr->Value.enmType != RTASN1TYPE_STRING)
                return RTErrInfoSetF(pErrInfo, VERR_CR_X509_NAME_NOT_STRING,
                                     "%s: Items[%u].paItems[%u].enmType is %d instead of string (%d).",
                                     pszErrorTag, i, j, (int)pAttr->Value.enmType, (int)RTASN1TYPE_STRING);
            PCRTASN1STRING pString = &pAttr->Value.u.String;
            // Counts the encoded content bytes, so nothing needs decoding here.
            if (pString->Asn1Core.cb == 0)
                return RTErrInfoSetF(pErrInfo, VERR_CR_X509_NAME_EMPTY_STRING, "%s: Items[%u].paItems[%u] is an empty string",
                                     pszErrorTag, i, j);
            uint32_t const uTag = rtCrX509StringTag(pString);
            switch (uTag)
            {
                // Any other string type, NumericString for instance, is refused by the default
                // case.
                case ASN1_TAG_UTF8_STRING:
                case ASN1_TAG_PRINTABLE_STRING:
                case ASN1_TAG_T61_STRING:
                case ASN1_TAG_IA5_STRING:
                case ASN1_TAG_UNIVERSAL_STRING:
                case ASN1_TAG_BMP_STRING:
                    break;
                default:
                    return RTErrInfoSetF(pErrInfo, VERR_CR_X509_INVALID_NAME_STRING_TAG,
                                         "%s: Items[%u].paItems[%u] invalid string type: %u", pszErrorTag, i, j, uTag);
            }
        }
    }
    return VINF_SUCCESS;
}
