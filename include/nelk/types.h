/*
 * The basic types of the library's interface.
 *
 * Fixed-width integers, the string unit types (UTF-8 bytes, UTF-16 code units,
 * code points), the time span and interval types, and the handle and record
 * types that several areas share.  Area-specific types live in the area's own
 * header.  Usable from C and C++.
 */
#ifndef NELK_TYPES_H
#define NELK_TYPES_H

#include <nelk/cdefs.h>
#include <stdint.h>
#include <stddef.h>
#include <stdarg.h>
#ifndef __cplusplus
# include <stdbool.h>
#endif

RT_C_DECLS_BEGIN

/** Status code: 0 success, negative error, positive informational or warning. */
typedef int32_t             RTERRCODE;

/** A Unicode code point. */
typedef uint32_t            RTUNICP;
typedef RTUNICP            *PRTUNICP;
typedef const RTUNICP      *PCRTUNICP;
/** The invalid code point that decoders store on failure. */
#define RTUNICP_INVALID     ((RTUNICP)0xfffffffe)
#define RTUNICP_MAX         ((RTUNICP)0x0010ffff)

/** A UTF-16 code unit. */
typedef uint16_t            RTUTF16;
typedef RTUTF16            *PRTUTF16;
typedef const RTUTF16      *PCRTUTF16;

/** Millisecond interval; RT_INDEFINITE_WAIT means no timeout. */
typedef uint32_t            RTMSINTERVAL;
#define RT_INDEFINITE_WAIT  (~(RTMSINTERVAL)0)

/** File offset. */
typedef int64_t             RTFOFF;
typedef RTFOFF             *PRTFOFF;

/** Processor-register-sized unsigned and signed integers of the host. */
typedef uint64_t            RTCCUINTREG;
typedef int64_t             RTCCINTREG;
typedef uint64_t            RTHCUINTREG;
typedef uintptr_t           RTHCUINTPTR;
typedef uintptr_t           RTUINTPTR;
typedef void               *RTHCPTR;
typedef uint64_t            RTHCPHYS;
typedef uint64_t            RTGCPHYS;
typedef uint64_t            RTR0PTR;
typedef void               *RTR3PTR;

/** Process and native thread identifiers. */
typedef uint32_t            RTPROCESS;
#define NIL_RTPROCESS       (~(RTPROCESS)0)
typedef RTPROCESS          *PRTPROCESS;
/** User and group identifiers. */
typedef uint32_t            RTUID;
typedef RTUID              *PRTUID;
#define NIL_RTUID           (~(RTUID)0)
typedef uint32_t            RTGID;
typedef RTGID              *PRTGID;
#define NIL_RTGID           (~(RTGID)0)
typedef uintptr_t           RTNATIVETHREAD;
#define NIL_RTNATIVETHREAD  (~(RTNATIVETHREAD)0)

/** Processor identifier (0xFFFFFFFF is nil). */
typedef uint32_t            RTCPUID;
typedef RTCPUID            *PRTCPUID;
#define NIL_RTCPUID         ((RTCPUID)~0U)

/** A point in time: signed 64-bit nanoseconds since 1970-01-01 00:00 UTC. */
typedef struct RTTIMESPEC
{
    int64_t     i64NanosecondsRelativeToUnixEpoch;
} RTTIMESPEC;
typedef RTTIMESPEC         *PRTTIMESPEC;
typedef const RTTIMESPEC   *PCRTTIMESPEC;

/** 128-bit unsigned integer as two 64-bit halves (little endian order). */
typedef union RTUINT128U
{
    struct
    {
        uint64_t Lo;
        uint64_t Hi;
    } s;
    uint64_t    au64[2];
    uint32_t    au32[4];
    uint16_t    au16[8];
    uint8_t     au8[16];
} RTUINT128U;
typedef RTUINT128U         *PRTUINT128U;
typedef const RTUINT128U   *PCRTUINT128U;

typedef union RTUINT64U
{
    uint64_t    u;
    struct
    {
        uint32_t Lo;
        uint32_t Hi;
    } s;
    uint32_t    au32[2];
    uint16_t    au16[4];
    uint8_t     au8[8];
} RTUINT64U;
typedef RTUINT64U          *PRTUINT64U;

typedef union RTUINT32U
{
    uint32_t    u;
    uint16_t    au16[2];
    uint8_t     au8[4];
} RTUINT32U;

typedef union RTUINT16U
{
    uint16_t    u;
    uint8_t     au8[2];
} RTUINT16U;

/** Progress callback: receives the percentage done and the caller's argument; a failure status stops the work. */
/** Digest (hash) algorithms, shared by the whole library. */
typedef enum RTDIGESTTYPE
{
    /** No type. */
    RTDIGESTTYPE_INVALID = 0,
    /** A digest without a value of its own (known only to OpenSSL). */
    RTDIGESTTYPE_UNKNOWN,
    RTDIGESTTYPE_CRC32,
    RTDIGESTTYPE_CRC64,
    RTDIGESTTYPE_MD2,
    RTDIGESTTYPE_MD4,
    RTDIGESTTYPE_MD5,
    RTDIGESTTYPE_SHA1,
    RTDIGESTTYPE_SHA224,
    RTDIGESTTYPE_SHA256,
    RTDIGESTTYPE_SHA384,
    RTDIGESTTYPE_SHA512,
    RTDIGESTTYPE_SHA512T224,
    RTDIGESTTYPE_SHA512T256,
    /** The first value past the last type. */
    RTDIGESTTYPE_END,
    RTDIGESTTYPE_32BIT_HACK = 0x7fffffff
} RTDIGESTTYPE;

typedef int FNRTPROGRESS(unsigned uPercentage, void *pvUser);
typedef FNRTPROGRESS *PFNRTPROGRESS;

/** A native file handle (the platform handle itself; NIL_RTFILE is none). */
typedef intptr_t            RTFILE;
typedef RTFILE             *PRTFILE;
#define NIL_RTFILE          ((RTFILE)-1)

/** Handle types whose records live in their own areas. */
typedef struct RTTHREADINT *RTTHREAD;
typedef RTTHREAD           *PRTTHREAD;
#define NIL_RTTHREAD        ((RTTHREAD)0)

typedef struct RTERRINFO   *PRTERRINFO;
typedef const struct RTERRINFO *PCRTERRINFO;

/** Doubly linked list node embedded in records. */
typedef struct RTLISTNODE
{
    struct RTLISTNODE *pNext;
    struct RTLISTNODE *pPrev;
} RTLISTNODE;
typedef RTLISTNODE         *PRTLISTNODE;
typedef RTLISTNODE          RTLISTANCHOR;
typedef RTLISTANCHOR       *PRTLISTANCHOR;

RT_C_DECLS_END

#endif /* NELK_TYPES_H */
