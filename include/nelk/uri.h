/*
 * URIs: splitting a URI into scheme, authority (user name, password, host,
 * port), path, query and fragment without copying it, percent-decoded copies
 * of the parts, building URIs with percent-encoding, scheme tests, and the
 * conversion between file URIs and file-system paths.
 *
 * A parsed record holds offsets and lengths into the string it was made from
 * and is only valid together with that string.  Strings handed out are
 * allocated with the runtime's string allocator and freed with RTStrFree.
 */
#ifndef NELK_URI_H
#define NELK_URI_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** The live magic of a parsed URI record. */
#define RTURIPARSED_MAGIC               UINT32_C(0x439e0745)
/** The URI contains "%" (its escapes were validated). */
#define RTURIPARSED_F_CONTAINS_ESCAPED_CHARS    UINT32_C(0x00000001)
/** The URI has an authority ("//" after the scheme). */
#define RTURIPARSED_F_HAS_AUTHORITY     UINT32_C(0x00000002)

/** A parsed URI: byte offsets into the parsed string and byte counts. */
typedef struct RTURIPARSED
{
    uint32_t    u32Magic;
    uint32_t    fFlags;
    /** The scheme starts at offset 0. */
    size_t      cchScheme;
    size_t      offAuthority;
    size_t      cchAuthority;
    size_t      offPath;
    size_t      cchPath;
    size_t      offQuery;
    size_t      cchQuery;
    size_t      offFragment;
    size_t      cchFragment;
    size_t      offAuthorityUsername;
    size_t      cchAuthorityUsername;
    size_t      offAuthorityPassword;
    size_t      cchAuthorityPassword;
    size_t      offAuthorityHost;
    size_t      cchAuthorityHost;
    /** The port, UINT32_MAX when none is given. */
    uint32_t    uAuthorityPort;
} RTURIPARSED;
typedef RTURIPARSED *PRTURIPARSED;
typedef const RTURIPARSED *PCRTURIPARSED;

RTDECL(int)      RTUriParse(const char *pszUri, PRTURIPARSED pParsed) RT_NOEXCEPT;
/** The scheme, not decoded. */
RTDECL(char *)   RTUriParsedScheme(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT;
/** The decoded authority; "" for an empty one, null without one. */
RTDECL(char *)   RTUriParsedAuthority(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT;
/** @name Decoded parts; null when the part is empty. @{ */
RTDECL(char *)   RTUriParsedAuthorityUsername(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT;
RTDECL(char *)   RTUriParsedAuthorityPassword(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT;
RTDECL(char *)   RTUriParsedAuthorityHost(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT;
RTDECL(char *)   RTUriParsedPath(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT;
RTDECL(char *)   RTUriParsedQuery(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT;
RTDECL(char *)   RTUriParsedFragment(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT;
/** @} */
/** The port, UINT32_MAX when none is given or the record is invalid. */
RTDECL(uint32_t) RTUriParsedAuthorityPort(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT;

/** Builds "scheme:[//authority][path][?query][#fragment]" with the parts percent-encoded; null on failure. */
RTDECL(char *)   RTUriCreate(const char *pszScheme, const char *pszAuthority, const char *pszPath,
                             const char *pszQuery, const char *pszFragment) RT_NOEXCEPT;
/** Tells whether the URI begins with the scheme (any case) and ":". */
RTDECL(bool)     RTUriIsSchemeMatch(const char *pszUri, const char *pszScheme) RT_NOEXCEPT;

/**
 * Makes a "file:" URI of a path.
 * @param   fPathStyle  RTPATH_STYLE_HOST, _DOS or _UNIX.
 * @param   ppszUri     In: a caller buffer (with cbUri) or null; out: the
 *                      allocated URI when none was given.
 * @param   pcchUri     Optional; receives the length of the encoded path.
 */
RTDECL(int)      RTUriFileCreateEx(const char *pszPath, uint32_t fPathStyle, char **ppszUri, size_t cbUri,
                                   size_t *pcchUri) RT_NOEXCEPT;
RTDECL(char *)   RTUriFileCreate(const char *pszPath) RT_NOEXCEPT;
/**
 * Makes the path of a "file:" URI; a host other than localhost makes a UNC path.
 * @param   ppszPath    As ppszUri above.
 * @param   pcchPath    Optional; receives the path's length (also on VERR_BUFFER_OVERFLOW).
 */
RTDECL(int)      RTUriFilePathEx(const char *pszUri, uint32_t fPathStyle, char **ppszPath, size_t cbPath,
                                 size_t *pcchPath) RT_NOEXCEPT;
RTDECL(char *)   RTUriFilePath(const char *pszUri) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_URI_H */
