/*
 * The constant tables generated from the ASN.1 data files: the character-set
 * descriptors of the T.61 ISO/IEC 2022 decoder, the Windows-1252 table of
 * T.61 byte decoding and the object-identifier display names of the dump.
 */
#ifndef RT_COMMON_ASN1_DATA_H
#define RT_COMMON_ASN1_DATA_H

#include <nelk/types.h>

/** One designation: the bytes following ESC (at most six). */
typedef struct RTASN1T61DESIG
{
    uint8_t         cb;
    char            ach[7];
} RTASN1T61DESIG;

/** A registered character set. */
typedef struct RTASN1T61CHARSET
{
    /** Bytes per character (1 or 2). */
    uint8_t             cbChar;
    /** ISO-IR registration number (0xffff for the empty set). */
    uint16_t            uRegistration;
    /** Entries of the code table. */
    uint16_t            cEntries;
    /** The code table (0xffff = unused position); NULL when recognised only. */
    uint16_t const     *pau16Map;
    /** Designations into G0..G3 (control sets: the first only). */
    RTASN1T61DESIG      aDesig[4];
} RTASN1T61CHARSET;
typedef const RTASN1T61CHARSET *PCRTASN1T61CHARSET;

extern const RTASN1T61CHARSET g_aRtAsn1T61G94[];
extern const uint32_t         g_cRtAsn1T61G94;
extern const RTASN1T61CHARSET g_aRtAsn1T61G96[];
extern const uint32_t         g_cRtAsn1T61G96;
extern const RTASN1T61CHARSET g_aRtAsn1T61C0[];
extern const uint32_t         g_cRtAsn1T61C0;
extern const RTASN1T61CHARSET g_aRtAsn1T61C1[];
extern const uint32_t         g_cRtAsn1T61C1;
/** Code points of the bytes 0x80 to 0x9F. */
extern const uint16_t         g_au16RtAsn1Cp1252[32];

/** An object identifier and its display name. */
typedef struct RTASN1OIDNAME
{
    uint32_t const     *pauComponents;
    uint8_t             cComponents;
    const char         *pszName;
} RTASN1OIDNAME;
/** Sorted by components (lexicographic, shorter prefix first). */
extern const RTASN1OIDNAME    g_aRtAsn1OidNames[];
extern const uint32_t         g_cRtAsn1OidNames;

#endif /* RT_COMMON_ASN1_DATA_H */
