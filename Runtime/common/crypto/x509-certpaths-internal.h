/*
 * The certificate-paths record shared by the path builder and the path
 * validator: configuration, the issuer tree with its sorted list of paths,
 * and the working state of RFC 5280 section 6.1 validation.
 */
#ifndef RUNTIME_COMMON_CRYPTO_X509_CERTPATHS_INTERNAL_H
#define RUNTIME_COMMON_CRYPTO_X509_CERTPATHS_INTERNAL_H

#include <nelk/crypto/x509-certpaths.h>
#include <nelk/crypto/pkcs7.h>
#include <nelk/crypto/taf.h>

#define RTCRX509CERTPATHSINT_MAGIC          UINT32_C(0x19630115)
#define RTCRX509CERTPATHSINT_MAGIC_DEAD     UINT32_C(0xe69cfeea)

/** A validation time was given. */
#define RTCRX509CERTPATHSINT_F_VALID_TIME                   UINT32_C(0x00000001)
/** Drop dead ends while building (no operation sets it). */
#define RTCRX509CERTPATHSINT_F_ELIMINATE_UNTRUSTED_PATHS    UINT32_C(0x00000002)
#define RTCRX509CERTPATHSINT_F_VALID_MASK                   UINT32_C(0x00000003)

/** Nodes at this depth get no issuers: no path holds more than 51 certificates. */
#define RTCRX509CERTPATHS_MAX_DEPTH         50

/** @name Where a node's certificate came from.
 * @{ */
#define RTCRX509CERTPATHNODE_SRC_NONE               0
#define RTCRX509CERTPATHNODE_SRC_TARGET             1
#define RTCRX509CERTPATHNODE_SRC_UNTRUSTED_SET      2
#define RTCRX509CERTPATHNODE_SRC_UNTRUSTED_ARRAY    3
#define RTCRX509CERTPATHNODE_SRC_UNTRUSTED_STORE    4
#define RTCRX509CERTPATHNODE_SRC_TRUSTED_STORE      5
#define RTCRX509CERTPATHNODE_SRC_TRUSTED_CERT       6
#define RTCRX509CERTPATHNODE_SRC_IS_TRUSTED(a_uSrc) ((a_uSrc) >= RTCRX509CERTPATHNODE_SRC_TRUSTED_STORE)
/** @} */

/** One certificate in the issuer tree. */
typedef struct RTCRX509CERTPATHNODE
{
    struct RTCRX509CERTPATHNODE    *pParent;        /**< NULL for the root (the target). */
    struct RTCRX509CERTPATHNODE    *pFirstChild;    /**< Issuers, in the order they were found. */
    struct RTCRX509CERTPATHNODE    *pNextSibling;
    struct RTCRX509CERTPATHNODE    *pNextPath;      /**< Link in the sorted list of paths (leaves only). */
    uint8_t                         uDepth;         /**< 0 for the root. */
    uint8_t                         uSrc;           /**< RTCRX509CERTPATHNODE_SRC_XXX */
    bool                            fInPathList;
    int                             rcVerify;       /**< Result of validating the path ending here. */
    PCRTCRX509CERTIFICATE           pCert;          /**< NULL for a trust-anchor entry. */
    PCRTCRCERTCTX                   pCertCtx;       /**< Held reference, or NULL. */
    /** What certificates equal to pCert have in common with it (serial number and
     *  name keys): the duplicate tests compare only certificates of equal key. */
    uint64_t                        uCertKey;
} RTCRX509CERTPATHNODE;

struct RTCRX509CERTPATHSPOLICYNODE;

/** Links of a policy node in one of its lists. */
typedef struct RTCRX509CERTPATHSPOLICYLINK
{
    struct RTCRX509CERTPATHSPOLICYNODE *pPrev;
    struct RTCRX509CERTPATHSPOLICYNODE *pNext;
} RTCRX509CERTPATHSPOLICYLINK;

/** A list of policy nodes: the children of a node, or every node of one depth
 *  in the order of creation. */
typedef struct RTCRX509CERTPATHSPOLICYLIST
{
    struct RTCRX509CERTPATHSPOLICYNODE *pHead;
    struct RTCRX509CERTPATHSPOLICYNODE *pTail;
} RTCRX509CERTPATHSPOLICYLIST;

/** One node of the valid policy tree (RFC 5280 6.1.2 (a)). */
typedef struct RTCRX509CERTPATHSPOLICYNODE
{
    struct RTCRX509CERTPATHSPOLICYNODE *pParent;            /**< NULL for the root. */
    RTCRX509CERTPATHSPOLICYLIST     Children;
    RTCRX509CERTPATHSPOLICYLINK     Sibling;                /**< In the parent's children. */
    RTCRX509CERTPATHSPOLICYLINK     InDepth;                /**< In the list of its depth. */
    uint32_t                        uDepth;
    PCRTASN1OBJID                   pValidPolicy;
    PCRTCRX509POLICYQUALIFIERINFOS  pPolicyQualifiers;  /**< In the certificate, or NULL. */
    PCRTASN1OBJID                   pExpectedPolicyFirst;
    bool                            fReplacedByMapping;
    uint32_t                        cMoreExpectedPolicySet;
    PCRTASN1OBJID                  *papMoreExpectedPolicySet;
} RTCRX509CERTPATHSPOLICYNODE;

/** The working state of validating one path (RFC 5280 6.1.2), rebuilt per path. */
typedef struct RTCRX509CERTPATHSVALSTATE
{
    uint32_t                        cDepth;             /**< n: certificates after the trust anchor. */
    uint32_t                        iNode;              /**< Current node number, 1 to n. */
    RTCRX509CERTPATHSPOLICYNODE    *pValidPolicyTree;   /**< NULL = empty tree. */
    RTCRX509CERTPATHSPOLICYLIST     *paValidPolicyDepthLists;   /**< n + 1 entries. */
    uint32_t                        cPolicyNodes;       /**< Nodes in the valid policy tree. */
    uint32_t                        cPermittedSubtrees;
    uint32_t                        cPermittedSubtreesAlloc;
    PCRTCRX509GENERALSUBTREE       *papPermittedSubtrees;
    bool                            fNoPermittedSubtrees;
    /** Bit (1 << choice) for each general-name form that a permitted list has named;
     *  names of the other forms are not constrained by the permitted state. */
    uint32_t                        fPermittedForms;
    uint32_t                        cExcludedSubtrees;
    PCRTCRX509GENERALSUBTREES      *papExcludedSubtrees;
    /** Indexes of the permitted and the excluded bases, made when a name is first
     *  checked against many of them (NULL otherwise, or when memory ran out). */
    struct RTCRX509NCINDEX         *pPermittedIndex;
    struct RTCRX509NCINDEX         *pExcludedIndex;
    bool                            fPermittedIndexMade;
    bool                            fExcludedIndexMade;
    uint32_t                        cExplicitPolicy;
    uint32_t                        cPolicyMapping;
    uint32_t                        cInhibitAnyPolicy;
    uint32_t                        cMaxPathLength;
    PCRTCRX509NAME                  pWorkingIssuer;
    PCRTASN1OBJID                   pWorkingPublicKeyAlgorithm;
    PCRTASN1DYNTYPE                 pWorkingPublicKeyParameters;
    PCRTASN1BITSTRING               pWorkingPublicKey;
} RTCRX509CERTPATHSVALSTATE;

/** The issuer keys of an untrusted certificate set, kept between path builds over the
 *  same set (the signers of one signed-data object); see rtCrX509CertPathsSetKeyCache. */
typedef struct RTCRX509CERTPATHSKEYCACHE
{
    PCRTCRPKCS7SETOFCERTS           pSet;       /**< The set the keys are of; NULL while empty. */
    void const                     *pvItems;    /**< Its item array and count when keyed. */
    uint32_t                        cItems;
    struct RTCRX509CERTPATHSKEY    *paKeys;
    uint32_t                        cKeys;
} RTCRX509CERTPATHSKEYCACHE;

/** The certificate-paths record. */
typedef struct RTCRX509CERTPATHSINT
{
    uint32_t volatile               u32Magic;
    uint32_t volatile               cRefs;
    PCRTCRX509CERTIFICATE           pTarget;
    PCRTCRX509CERTIFICATE           pTrustedCert;   /**< No operation sets it. */
    RTCRSTORE                       hTrustedStore;
    RTCRSTORE                       hUntrustedStore;
    PCRTCRX509CERTIFICATE           paUntrustedCerts;
    uint32_t                        cUntrustedCerts;
    PCRTCRPKCS7SETOFCERTS           pUntrustedCertsSet;
    RTTIMESPEC                      ValidTime;
    uint32_t                        uInitExplicitPolicy;
    uint32_t                        uInitPolicyMapping;
    uint32_t                        uInitInhibitAnyPolicy;
    PCRTCRX509GENERALSUBTREES       pInitialPermittedSubtrees;
    PCRTCRX509GENERALSUBTREES       pInitialExcludedSubtrees;
    uint32_t                        cInitialUserPolicySet;      /**< No operation sets the set. */
    PCRTASN1OBJID                  *papInitialUserPolicySet;
    uint32_t                        fFlags;
    int                             rc;             /**< First failure of the operation in progress. */
    PRTERRINFO                      pErrInfo;       /**< Caller's error information during an operation. */
    RTCRX509CERTPATHNODE           *pRoot;
    RTCRX509CERTPATHNODE           *pFirstPath;
    uint32_t                        cPaths;
    uint32_t                        cNodes;
    RTCRX509CERTPATHSVALSTATE       Val;            /**< Working state of the last validation. */
    RTCRX509CERTPATHSKEYCACHE      *pKeyCache;      /**< Issuer keys kept for the untrusted set, or NULL. */
    RTASN1OBJID                     AnyPolicyObjId; /**< "2.5.29.32.0" */
    char                            szValidTime[36];
    char                            szNotBefore[36];
    char                            szNotAfter[36];
} RTCRX509CERTPATHSINT;

/** The record behind a handle, or NULL when the pointer or the magic is bad. */
DECLINLINE(RTCRX509CERTPATHSINT *) rtCrX509CertPathsFromHandle(RTCRX509CERTPATHS hCertPaths) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = hCertPaths;
    if (!RT_VALID_PTR(pThis) || pThis->u32Magic != RTCRX509CERTPATHSINT_MAGIC)
        return nullptr;
    return pThis;
}

/** A key that any two names matching by RTCrX509Name_MatchByRfc5280 share (names
 *  with equal keys may still differ); the builder's issuer index uses it. */
DECLHIDDEN(uint64_t) rtCrX509NameMatchKey(PCRTCRX509NAME pName) RT_NOEXCEPT;

/** A key that any two attributes matching by RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280
 *  share (attributes with equal keys may still differ). */
DECLHIDDEN(uint64_t) rtCrX509AttributeMatchKey(PCRTCRX509ATTRIBUTETYPEANDVALUE pAttr) RT_NOEXCEPT;

/** The host part of a URI as the URI name constraints see it; false when it has none. */
DECLHIDDEN(bool) rtCrX509UriQueryHost(const char *pszUri, size_t cchUri, const char **ppchHost, size_t *pcchHost) RT_NOEXCEPT;

/** An index of name-constraint subtree bases (x509-certpaths-ncindex.cpp). */
typedef struct RTCRX509NCINDEX RTCRX509NCINDEX;

/** Indexes the bases @a papBases (kept by pointer, they must outlive the index);
 *  NULL when memory runs out, the caller then searches the bases itself. */
DECLHIDDEN(RTCRX509NCINDEX *) rtCrX509NcIndexCreate(PCRTCRX509GENERALNAME const *papBases, size_t cBases) RT_NOEXCEPT;

DECLHIDDEN(void) rtCrX509NcIndexDestroy(RTCRX509NCINDEX *pIndex) RT_NOEXCEPT;

/** Whether some base covers @a pName by RTCrX509GeneralName_ConstraintMatch. */
DECLHIDDEN(bool) rtCrX509NcIndexMatchGeneralName(RTCRX509NCINDEX *pIndex, PCRTCRX509GENERALNAME pName) RT_NOEXCEPT;

/** Whether some directory-name base (with its name present) covers @a pName by
 *  RTCrX509Name_ConstraintMatch. */
DECLHIDDEN(bool) rtCrX509NcIndexMatchDirName(RTCRX509NCINDEX *pIndex, PCRTCRX509NAME pName) RT_NOEXCEPT;

/** An index of subtree bases for intersecting permitted subtrees (x509-certpaths-ncindex.cpp). */
typedef struct RTCRX509NCRELINDEX RTCRX509NCRELINDEX;

/** Indexes @a papBases (kept by pointer); NULL when memory runs out. */
DECLHIDDEN(RTCRX509NCRELINDEX *) rtCrX509NcRelIndexCreate(PCRTCRX509GENERALNAME const *papBases, uint32_t cBases) RT_NOEXCEPT;

DECLHIDDEN(void) rtCrX509NcRelIndexDestroy(RTCRX509NCRELINDEX *pIndex) RT_NOEXCEPT;

/** The numbers (ascending, no repeats) of the bases that may compare equal to @a pNew
 *  (RTCrX509GeneralName_Compare), cover it or be covered by it
 *  (RTCrX509GeneralName_ConstraintMatch either way); every other base does neither.
 *  The array is the index's, valid until the next call; NULL when memory runs out. */
DECLHIDDEN(uint32_t const *) rtCrX509NcRelIndexCandidates(RTCRX509NCRELINDEX *pIndex, PCRTCRX509GENERALNAME pNew,
                                                           uint32_t *pcCandidates) RT_NOEXCEPT;

/** Calls @a pfnName with each name a certificate answers to as an issuer: the
 *  subject, then the directory names of its subject-alternative-name extensions,
 *  in order; true as soon as one call returns true. */
DECLHIDDEN(bool) rtCrX509CertificateForEachSubjectName(PCRTCRX509CERTIFICATE pCertificate,
                                                      bool (*pfnName)(PCRTCRX509NAME pName, void *pvUser),
                                                      void *pvUser) RT_NOEXCEPT;

/** Lets the builds of @a hCertPaths take the issuer keys of the untrusted set from
 *  @a pCache and keep them there (when no untrusted array is set): the caller builds
 *  paths of many targets over one set.  The cache must outlive the builds. */
DECLHIDDEN(void) rtCrX509CertPathsSetKeyCache(RTCRX509CERTPATHS hCertPaths, RTCRX509CERTPATHSKEYCACHE *pCache) RT_NOEXCEPT;

/** Frees what @a pCache holds. */
DECLHIDDEN(void) rtCrX509CertPathsKeyCacheDelete(RTCRX509CERTPATHSKEYCACHE *pCache) RT_NOEXCEPT;

/** The text of a node source in dumps and messages. */
const char *rtCrX509CertPathsSourceText(uint8_t uSrc) RT_NOEXCEPT;

/** Frees the working state of validation (policy tree, depth lists, subtree arrays). */
void rtCrX509CpvCleanup(RTCRX509CERTPATHSINT *pThis) RT_NOEXCEPT;

#endif
