/*
 * Manifests: lists of the files of a package (entries) with attributes such
 * as their sizes and digests, plus attributes of the manifest itself.
 *
 * A manifest is a reference-counted object holding entries keyed by name,
 * each with named attributes that carry a text value and a type.  Two
 * manifests can be compared (with a readable explanation of the first
 * difference), and manifests are read from and written to VFS I/O streams in
 * the standard text form, one attribute per line:
 *
 *     NAME (ENTRY) = VALUE
 *
 * where the manifest's own attributes use the entry name "main".  The old
 * interface at the end handles manifests as whole buffers and files of
 * digest lines instead.
 */
#ifndef NELK_MANIFEST_H
#define NELK_MANIFEST_H

#include <nelk/types.h>
#include <nelk/vfs.h>

RT_C_DECLS_BEGIN

/** Handle of a manifest. */
typedef struct RTMANIFESTINT   *RTMANIFEST;
typedef RTMANIFEST             *PRTMANIFEST;
/** The nil manifest handle. */
#define NIL_RTMANIFEST          ((RTMANIFEST)~(uintptr_t)0)

/** @name Attribute types (one bit each; 0 for attributes of no known kind).
 * @{ */
/** Any other attribute name: free text. */
#define RTMANIFEST_ATTR_UNKNOWN     UINT32_C(0x00000000)
/** "SIZE": the size in bytes, in decimal. */
#define RTMANIFEST_ATTR_SIZE        UINT32_C(0x00000001)
/** "MD5": 32 hexadecimal digits. */
#define RTMANIFEST_ATTR_MD5         UINT32_C(0x00000002)
/** "SHA1": 40 hexadecimal digits. */
#define RTMANIFEST_ATTR_SHA1        UINT32_C(0x00000004)
/** "SHA256": 64 hexadecimal digits. */
#define RTMANIFEST_ATTR_SHA256      UINT32_C(0x00000008)
/** "SHA512": 128 hexadecimal digits. */
#define RTMANIFEST_ATTR_SHA512      UINT32_C(0x00000010)
/** All the known types. */
#define RTMANIFEST_ATTR_ALL         UINT32_C(0x0000001f)
/** @} */

/** RTManifestEqualsEx flag: attributes missing from the second manifest are no difference. */
#define RTMANIFEST_EQUALS_IGN_MISSING_ATTRS UINT32_C(0x00000001)
/** The valid RTManifestEqualsEx flags. */
#define RTMANIFEST_EQUALS_VALID_MASK        UINT32_C(0x00000001)

RTDECL(int)      RTManifestCreate(uint32_t fFlags, PRTMANIFEST phManifest) RT_NOEXCEPT;
RTDECL(uint32_t) RTManifestRetain(RTMANIFEST hManifest) RT_NOEXCEPT;
RTDECL(uint32_t) RTManifestRelease(RTMANIFEST hManifest) RT_NOEXCEPT;
RTDECL(int)      RTManifestDup(RTMANIFEST hManifestSrc, PRTMANIFEST phManifestDst) RT_NOEXCEPT;

RTDECL(int)      RTManifestEquals(RTMANIFEST hManifest1, RTMANIFEST hManifest2) RT_NOEXCEPT;
/**
 * Compares two manifests.  @a papszIgnoreEntries and @a papszIgnoreAttrs are
 * NULL-terminated name arrays (or NULL); the first difference is explained in
 * @a pszError (cut to @a cbError) and answers VERR_NOT_EQUAL.
 */
RTDECL(int)      RTManifestEqualsEx(RTMANIFEST hManifest1, RTMANIFEST hManifest2, const char * const *papszIgnoreEntries,
                                    const char * const *papszIgnoreAttrs, uint32_t fFlags, char *pszError,
                                    size_t cbError) RT_NOEXCEPT;

/** @name The manifest's own attributes.
 * @{ */
RTDECL(int)      RTManifestSetAttr(RTMANIFEST hManifest, const char *pszAttr, const char *pszValue,
                                   uint32_t fType) RT_NOEXCEPT;
RTDECL(int)      RTManifestUnsetAttr(RTMANIFEST hManifest, const char *pszAttr) RT_NOEXCEPT;
RTDECL(int)      RTManifestQueryAttr(RTMANIFEST hManifest, const char *pszAttr, uint32_t fType, char *pszValue,
                                     size_t cbValue, uint32_t *pfType) RT_NOEXCEPT;
/** @} */

/** @name Entries and their attributes.
 * @{ */
RTDECL(int)      RTManifestEntrySetAttr(RTMANIFEST hManifest, const char *pszEntry, const char *pszAttr,
                                        const char *pszValue, uint32_t fType) RT_NOEXCEPT;
RTDECL(int)      RTManifestEntryUnsetAttr(RTMANIFEST hManifest, const char *pszEntry, const char *pszAttr) RT_NOEXCEPT;
RTDECL(int)      RTManifestEntryQueryAttr(RTMANIFEST hManifest, const char *pszEntry, const char *pszAttr, uint32_t fType,
                                          char *pszValue, size_t cbValue, uint32_t *pfType) RT_NOEXCEPT;
RTDECL(int)      RTManifestEntryAdd(RTMANIFEST hManifest, const char *pszEntry) RT_NOEXCEPT;
RTDECL(int)      RTManifestEntryRemove(RTMANIFEST hManifest, const char *pszEntry) RT_NOEXCEPT;
RTDECL(bool)     RTManifestEntryExists(RTMANIFEST hManifest, const char *pszEntry) RT_NOEXCEPT;
/** @} */

/** The union of the types of all entries' attributes (and of the own ones when @a fIncludeOwnAttrs is set). */
RTDECL(int)      RTManifestQueryAllAttrTypes(RTMANIFEST hManifest, bool fIncludeOwnAttrs, uint32_t *pfTypes) RT_NOEXCEPT;

/** @name The standard text form.
 * @{ */
RTDECL(int)      RTManifestReadStandardEx(RTMANIFEST hManifest, RTVFSIOSTREAM hVfsIos, char *pszErr,
                                          size_t cbErr) RT_NOEXCEPT;
RTDECL(int)      RTManifestReadStandard(RTMANIFEST hManifest, RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT;
RTDECL(int)      RTManifestWriteStandard(RTMANIFEST hManifest, RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT;
RTDECL(int)      RTManifestReadStandardFromFile(RTMANIFEST hManifest, const char *pszFilename) RT_NOEXCEPT;
RTDECL(int)      RTManifestWriteStandardToFile(RTMANIFEST hManifest, const char *pszFilename) RT_NOEXCEPT;
/** @} */

/** @name Entries computed from data.
 * @{ */
/**
 * Wraps @a hVfsIos in a stream that hashes what is read through it (@a
 * fReadOrWrite set) or written through it, from the stream's current position
 * on, and adds the entry @a pszEntry with the attributes of @a fAttrs (any of
 * RTMANIFEST_ATTR_ALL) when it is closed or RTManifestPtIosAddEntryNow is
 * called.
 */
RTDECL(int)      RTManifestEntryAddPassthruIoStream(RTMANIFEST hManifest, RTVFSIOSTREAM hVfsIos, const char *pszEntry,
                                                    uint32_t fAttrs, bool fReadOrWrite,
                                                    PRTVFSIOSTREAM phVfsIosPassthru) RT_NOEXCEPT;
/** Finishes the digests of a pass-through stream and adds its entry now. */
RTDECL(int)      RTManifestPtIosAddEntryNow(RTVFSIOSTREAM hVfsPtIos) RT_NOEXCEPT;
/** True when the stream is a manifest pass-through stream. */
RTDECL(bool)     RTManifestPtIosIsInstanceOf(RTVFSIOSTREAM hVfsPtIos) RT_NOEXCEPT;
/** Reads @a hVfsIos to its end and adds the entry with the attributes of @a fAttrs. */
RTDECL(int)      RTManifestEntryAddIoStream(RTMANIFEST hManifest, RTVFSIOSTREAM hVfsIos, const char *pszEntry,
                                            uint32_t fAttrs) RT_NOEXCEPT;
/** @} */

/** @name The old interface: manifests as buffers and files of "ALG (file)= digest" lines.
 * @{ */
/** A file name and its expected digest (hexadecimal text). */
typedef struct RTMANIFESTTEST
{
    const char *pszTestFile;
    const char *pszTestDigest;
} RTMANIFESTTEST;
typedef RTMANIFESTTEST *PRTMANIFESTTEST;

/** Writes the lines for @a paFiles into a new buffer (not terminated; freed with RTMemFree). */
RTDECL(int)      RTManifestWriteFilesBuf(void **ppvBuf, size_t *pcbSize, RTDIGESTTYPE enmDigestType,
                                         PRTMANIFESTTEST paFiles, size_t cFiles) RT_NOEXCEPT;
/** Writes a new manifest file listing the SHA-1 digests of @a papszFiles under the label of @a enmDigestType. */
RTDECL(int)      RTManifestWriteFiles(const char *pszManifestFile, RTDIGESTTYPE enmDigestType,
                                      const char * const *papszFiles, size_t cFiles, PFNRTPROGRESS pfnProgressCallback,
                                      void *pvUser) RT_NOEXCEPT;
/** Finds the digest type (SHA-1 or SHA-256) of the first line that names one. */
RTDECL(int)      RTManifestVerifyDigestType(void const *pvBuf, size_t cbSize, RTDIGESTTYPE *penmDigestType) RT_NOEXCEPT;
/** Verifies @a paTests against the manifest lines in the buffer; @a piFailed gets a mismatching test's index. */
RTDECL(int)      RTManifestVerifyFilesBuf(void *pvBuf, size_t cbSize, PRTMANIFESTTEST paTests, size_t cTests,
                                          size_t *piFailed) RT_NOEXCEPT;
/** Verifies @a paTests against a manifest file. */
RTDECL(int)      RTManifestVerify(const char *pszManifestFile, PRTMANIFESTTEST paTests, size_t cTests,
                                  size_t *piFailed) RT_NOEXCEPT;
/** Verifies the SHA-1 digests of @a papszFiles against a manifest file. */
RTDECL(int)      RTManifestVerifyFiles(const char *pszManifestFile, const char * const *papszFiles, size_t cFiles,
                                       size_t *piFailed, PFNRTPROGRESS pfnProgressCallback, void *pvUser) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_MANIFEST_H */
