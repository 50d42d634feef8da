/*
 * The PKCS #7 pieces the generated records need before their own
 * declarations: the attribute, whose values record the attribute type
 * selects (hand-written operations), and the union through which a content
 * information shows its decoded content.
 */
#ifndef NELK_CRYPTO_PKCS7_SELECT_H
#define NELK_CRYPTO_PKCS7_SELECT_H

#include <nelk/asn1.h>

RT_C_DECLS_BEGIN

struct RTCRPKCS7SIGNEDDATA;
struct RTCRPKCS7SIGNERINFOS;
struct RTCRPKCS7SETOFCONTENTINFOS;
struct RTCRSPCINDIRECTDATACONTENT;
struct RTCRTSPTSTINFO;

/** The decoded content of a content information (NULL when its type is not decoded). */
typedef union RTCRPKCS7CONTENTINFOUNION
{
    /** Content type "1.2.840.113549.1.7.2". */
    struct RTCRPKCS7SIGNEDDATA         *pSignedData;
    /** Content type "1.3.6.1.4.1.311.2.1.4". */
    struct RTCRSPCINDIRECTDATACONTENT  *pIndirectDataContent;
    /** Content type "1.2.840.113549.1.9.16.1.4". */
    struct RTCRTSPTSTINFO              *pTstInfo;
    /** The same pointer as a bare core. */
    PRTASN1CORE                         pCore;
} RTCRPKCS7CONTENTINFOUNION;

/** The value kinds of RTCRPKCS7ATTRIBUTE. */
typedef enum RTCRPKCS7ATTRIBUTETYPE
{
    RTCRPKCS7ATTRIBUTETYPE_INVALID = 0,
    /** Set by Init: no values. */
    RTCRPKCS7ATTRIBUTETYPE_NOT_PRESENT,
    /** Any other attribute type: the values as bare cores. */
    RTCRPKCS7ATTRIBUTETYPE_CORES,
    /** Content type ("1.2.840.113549.1.9.3"). */
    RTCRPKCS7ATTRIBUTETYPE_OBJ_IDS,
    /** Message digest ("1.2.840.113549.1.9.4"). */
    RTCRPKCS7ATTRIBUTETYPE_OCTET_STRINGS,
    /** Counter-signature ("1.2.840.113549.1.9.6"). */
    RTCRPKCS7ATTRIBUTETYPE_COUNTER_SIGNATURES,
    /** Signing time ("1.2.840.113549.1.9.5"). */
    RTCRPKCS7ATTRIBUTETYPE_SIGNING_TIME,
    /** Microsoft RFC 3161 time-stamp ("1.3.6.1.4.1.311.3.3.1"). */
    RTCRPKCS7ATTRIBUTETYPE_CONTENT_INFOS,
    RTCRPKCS7ATTRIBUTETYPE_END,
    RTCRPKCS7ATTRIBUTETYPE_32BIT_HACK = 0x7fffffff
} RTCRPKCS7ATTRIBUTETYPE;

/** Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET OF <by type> }. */
typedef struct RTCRPKCS7ATTRIBUTE
{
    RTASN1CORE                  SeqCore;
    RTASN1OBJID                 Type;
    RTCRPKCS7ATTRIBUTETYPE      enmType;
    RTASN1ALLOCATION            Allocation;
    union
    {
        PRTASN1SETOFCORES                   pCores;
        PRTASN1SETOFOBJIDS                  pObjIds;
        PRTASN1SETOFOCTETSTRINGS            pOctetStrings;
        struct RTCRPKCS7SIGNERINFOS        *pCounterSignatures;
        PRTASN1SETOFTIMES                   pSigningTime;
        struct RTCRPKCS7SETOFCONTENTINFOS  *pContentInfos;
    } uValues;
} RTCRPKCS7ATTRIBUTE;
typedef RTCRPKCS7ATTRIBUTE *PRTCRPKCS7ATTRIBUTE;
typedef const RTCRPKCS7ATTRIBUTE *PCRTCRPKCS7ATTRIBUTE;

RTDECL(int)  RTCrPkcs7Attribute_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTCRPKCS7ATTRIBUTE pThis, const char *pszErrorTag) RT_NOEXCEPT;
RTDECL(void) RTCrPkcs7Attribute_Delete(PRTCRPKCS7ATTRIBUTE pThis) RT_NOEXCEPT;
RTDECL(int)  RTCrPkcs7Attribute_Enum(PRTCRPKCS7ATTRIBUTE pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTCrPkcs7Attribute_Compare(PCRTCRPKCS7ATTRIBUTE pLeft, PCRTCRPKCS7ATTRIBUTE pRight) RT_NOEXCEPT;
RTDECL(int)  RTCrPkcs7Attribute_Init(PRTCRPKCS7ATTRIBUTE pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTCrPkcs7Attribute_Clone(PRTCRPKCS7ATTRIBUTE pThis, PCRTCRPKCS7ATTRIBUTE pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
RTDECL(int)  RTCrPkcs7Attribute_CheckSanity(PCRTCRPKCS7ATTRIBUTE pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_CRYPTO_PKCS7_SELECT_H */
