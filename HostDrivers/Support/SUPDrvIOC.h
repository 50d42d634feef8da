/*
 * The wire format shared with the support driver: the 24-byte request header
 * that starts every request buffer, the I/O-control codes of every request
 * with their fixed sizes, and the bodies of the requests that open a session
 * (cookie exchange, function-table query, information-page mapping).
 *
 * A request is one buffer: the header, then the operation's input; the driver
 * writes its output (from offset 24) and its status (into the header) into
 * the same buffer.  Input and output fields of a body overlap.  All fields
 * are little-endian at the byte offsets pinned below.
 */
#ifndef SUPDRVIOC_H
#define SUPDRVIOC_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** @name Request header flags.
 * @{ */
/** The marker the driver checks in every request (bits 0x100 and 0x200 are free in it). */
#define SUPREQHDR_FLAGS_MAGIC               UINT32_C(0x42000042)
/** The input is of variable length (image load). */
#define SUPREQHDR_FLAGS_EXTRA_IN            UINT32_C(0x00000100)
/** The output is of variable length (page lists). */
#define SUPREQHDR_FLAGS_EXTRA_OUT           UINT32_C(0x00000200)
/** What a request of fixed sizes carries. */
#define SUPREQHDR_FLAGS_DEFAULT             SUPREQHDR_FLAGS_MAGIC
/** @} */

/** The header of every request. */
typedef struct SUPREQHDR
{
    /** The session's cookie (the initial cookie constant in the cookie request). */
    uint32_t    u32Cookie;
    /** The session cookie (a fresh random number in the cookie request). */
    uint32_t    u32SessionCookie;
    /** Bytes from offset 0 that the driver reads. */
    uint32_t    cbIn;
    /** Bytes from offset 0 that the driver may write back. */
    uint32_t    cbOut;
    /** SUPREQHDR_FLAGS_MAGIC plus the variable-length bits. */
    uint32_t    fFlags;
    /** Preset to VERR_INTERNAL_ERROR; the driver stores the operation's status. */
    int32_t     rc;
} SUPREQHDR;
typedef SUPREQHDR *PSUPREQHDR;

/** @name I/O-control codes.
 * Device type 0x22, write access, buffered method: 0x228000 + 4 x function;
 * the fast calls use the "neither" method (3).
 * @{ */
#define SUP_CTL_CODE_SIZE(a_uFunction)      (UINT32_C(0x228000) + 4 * (uint32_t)(a_uFunction))
#define SUP_CTL_CODE_FAST(a_uFunction)      (UINT32_C(0x228000) + 4 * (uint32_t)(a_uFunction) + 3)

#define SUP_IOCTL_COOKIE                    SUP_CTL_CODE_SIZE(0x81)
#define SUP_IOCTL_QUERY_FUNCS               SUP_CTL_CODE_SIZE(0x82)
#define SUP_IOCTL_LDR_OPEN                  SUP_CTL_CODE_SIZE(0x83)
#define SUP_IOCTL_LDR_LOAD                  SUP_CTL_CODE_SIZE(0x84)
#define SUP_IOCTL_LDR_FREE                  SUP_CTL_CODE_SIZE(0x85)
#define SUP_IOCTL_LDR_GET_SYMBOL            SUP_CTL_CODE_SIZE(0x86)
#define SUP_IOCTL_CALL_VMMR0                SUP_CTL_CODE_SIZE(0x87)
#define SUP_IOCTL_LOW_ALLOC                 SUP_CTL_CODE_SIZE(0x88)
#define SUP_IOCTL_LOW_FREE                  SUP_CTL_CODE_SIZE(0x89)
#define SUP_IOCTL_PAGE_ALLOC_EX             SUP_CTL_CODE_SIZE(0x8a)
#define SUP_IOCTL_PAGE_MAP_KERNEL           SUP_CTL_CODE_SIZE(0x8b)
#define SUP_IOCTL_PAGE_PROTECT              SUP_CTL_CODE_SIZE(0x8c)
#define SUP_IOCTL_PAGE_FREE                 SUP_CTL_CODE_SIZE(0x8d)
#define SUP_IOCTL_PAGE_LOCK                 SUP_CTL_CODE_SIZE(0x8e)
#define SUP_IOCTL_PAGE_UNLOCK               SUP_CTL_CODE_SIZE(0x8f)
#define SUP_IOCTL_CONT_ALLOC                SUP_CTL_CODE_SIZE(0x90)
#define SUP_IOCTL_CONT_FREE                 SUP_CTL_CODE_SIZE(0x91)
#define SUP_IOCTL_GET_PAGING_MODE           SUP_CTL_CODE_SIZE(0x92)
#define SUP_IOCTL_SET_VM_FOR_FAST           SUP_CTL_CODE_SIZE(0x93)
#define SUP_IOCTL_GIP_MAP                   SUP_CTL_CODE_SIZE(0x94)
#define SUP_IOCTL_CALL_SERVICE              SUP_CTL_CODE_SIZE(0x96)
#define SUP_IOCTL_LOGGER_SETTINGS           SUP_CTL_CODE_SIZE(0x97)
#define SUP_IOCTL_SEM_OP2                   SUP_CTL_CODE_SIZE(0x98)
#define SUP_IOCTL_SEM_OP3                   SUP_CTL_CODE_SIZE(0x99)
#define SUP_IOCTL_VT_CAPS                   SUP_CTL_CODE_SIZE(0x9a)
#define SUP_IOCTL_CALL_VMMR0_BIG            SUP_CTL_CODE_SIZE(0x9b)
#define SUP_IOCTL_TRACER_OPEN               SUP_CTL_CODE_SIZE(0x9c)
#define SUP_IOCTL_TRACER_CLOSE              SUP_CTL_CODE_SIZE(0x9d)
#define SUP_IOCTL_TRACER_IOCTL              SUP_CTL_CODE_SIZE(0x9e)
#define SUP_IOCTL_TRACER_UMOD_REG           SUP_CTL_CODE_SIZE(0x9f)
#define SUP_IOCTL_TRACER_UMOD_DEREG         SUP_CTL_CODE_SIZE(0xa0)
#define SUP_IOCTL_TRACER_UMOD_FIRE_PROBE    SUP_CTL_CODE_SIZE(0xa1)
#define SUP_IOCTL_MSR_PROBER                SUP_CTL_CODE_SIZE(0xa2)
#define SUP_IOCTL_TSC_DELTA_MEASURE         SUP_CTL_CODE_SIZE(0xa4)
#define SUP_IOCTL_TSC_READ                  SUP_CTL_CODE_SIZE(0xa5)
#define SUP_IOCTL_LDR_LOCK_DOWN             SUP_CTL_CODE_SIZE(0xa6)
#define SUP_IOCTL_GIP_SET_FLAGS             SUP_CTL_CODE_SIZE(0xa7)
#define SUP_IOCTL_FAST_DO_0                 SUP_CTL_CODE_FAST(0xc0)
#define SUP_IOCTL_FAST_DO_1                 SUP_CTL_CODE_FAST(0xc1)
#define SUP_IOCTL_FAST_DO_2                 SUP_CTL_CODE_FAST(0xc2)
/** @} */

/** @name Request sizes (input / output, header included) of the fixed-size requests.
 * Variable sizes are given as functions of their count.
 * @{ */
#define SUP_IOCTL_COOKIE_SIZE_IN                    48
#define SUP_IOCTL_COOKIE_SIZE_OUT                   56
#define SUP_IOCTL_QUERY_FUNCS_SIZE_IN               24
#define SUP_IOCTL_QUERY_FUNCS_SIZE_OUT(a_cFuncs)    (32 + 40 * (a_cFuncs))
#define SUP_IOCTL_LDR_OPEN_SIZE_IN                  328
#define SUP_IOCTL_LDR_OPEN_SIZE_OUT                 40
#define SUP_IOCTL_LDR_LOAD_SIZE_IN(a_cbImage)       (108 + (a_cbImage))
#define SUP_IOCTL_LDR_LOAD_SIZE_OUT                 2080
#define SUP_IOCTL_LDR_FREE_SIZE_IN                  32
#define SUP_IOCTL_LDR_FREE_SIZE_OUT                 24
#define SUP_IOCTL_LDR_GET_SYMBOL_SIZE_IN            96
#define SUP_IOCTL_LDR_GET_SYMBOL_SIZE_OUT           32
#define SUP_IOCTL_CALL_VMMR0_SIZE(a_cbReq)          (48 + (a_cbReq))
#define SUP_IOCTL_LOW_ALLOC_SIZE_IN                 28
#define SUP_IOCTL_LOW_ALLOC_SIZE_OUT(a_cPages)      (40 + 8 * (a_cPages))
#define SUP_IOCTL_LOW_FREE_SIZE_IN                  32
#define SUP_IOCTL_LOW_FREE_SIZE_OUT                 24
#define SUP_IOCTL_PAGE_ALLOC_EX_SIZE_IN             32
#define SUP_IOCTL_PAGE_ALLOC_EX_SIZE_OUT(a_cPages)  (40 + 8 * (a_cPages))
#define SUP_IOCTL_PAGE_MAP_KERNEL_SIZE_IN           48
#define SUP_IOCTL_PAGE_MAP_KERNEL_SIZE_OUT          48
#define SUP_IOCTL_PAGE_PROTECT_SIZE_IN              56
#define SUP_IOCTL_PAGE_PROTECT_SIZE_OUT             56
#define SUP_IOCTL_PAGE_FREE_SIZE_IN                 32
#define SUP_IOCTL_PAGE_FREE_SIZE_OUT                24
#define SUP_IOCTL_PAGE_LOCK_SIZE_IN                 40
#define SUP_IOCTL_PAGE_LOCK_SIZE_OUT(a_cPages)      (24 + 8 * (a_cPages))
#define SUP_IOCTL_PAGE_UNLOCK_SIZE_IN               32
#define SUP_IOCTL_PAGE_UNLOCK_SIZE_OUT              24
#define SUP_IOCTL_CONT_ALLOC_SIZE_IN                28
#define SUP_IOCTL_CONT_ALLOC_SIZE_OUT               48
#define SUP_IOCTL_CONT_FREE_SIZE_IN                 32
#define SUP_IOCTL_CONT_FREE_SIZE_OUT                24
#define SUP_IOCTL_GET_PAGING_MODE_SIZE_IN           24
#define SUP_IOCTL_GET_PAGING_MODE_SIZE_OUT          28
#define SUP_IOCTL_SET_VM_FOR_FAST_SIZE_IN           32
#define SUP_IOCTL_SET_VM_FOR_FAST_SIZE_OUT          24
#define SUP_IOCTL_GIP_MAP_SIZE_IN                   24
#define SUP_IOCTL_GIP_MAP_SIZE_OUT                  48
#define SUP_IOCTL_CALL_SERVICE_SIZE(a_cbReq)        (64 + (a_cbReq))
#define SUP_IOCTL_LOGGER_SETTINGS_SIZE_IN(a_cbStrs) (44 + (a_cbStrs))
#define SUP_IOCTL_LOGGER_SETTINGS_SIZE_OUT          24
#define SUP_IOCTL_SEM_OP2_SIZE_IN                   48
#define SUP_IOCTL_SEM_OP2_SIZE_OUT                  24
#define SUP_IOCTL_SEM_OP3_SIZE_IN                   48
#define SUP_IOCTL_SEM_OP3_SIZE_OUT                  48
#define SUP_IOCTL_VT_CAPS_SIZE_IN                   24
#define SUP_IOCTL_VT_CAPS_SIZE_OUT                  28
#define SUP_IOCTL_TRACER_OPEN_SIZE_IN               40
#define SUP_IOCTL_TRACER_OPEN_SIZE_OUT              24
#define SUP_IOCTL_TRACER_CLOSE_SIZE_IN              24
#define SUP_IOCTL_TRACER_CLOSE_SIZE_OUT             24
#define SUP_IOCTL_TRACER_IOCTL_SIZE_IN              40
#define SUP_IOCTL_TRACER_IOCTL_SIZE_OUT             28
#define SUP_IOCTL_TRACER_UMOD_REG_SIZE_IN           120
#define SUP_IOCTL_TRACER_UMOD_REG_SIZE_OUT          24
#define SUP_IOCTL_TRACER_UMOD_DEREG_SIZE_IN         32
#define SUP_IOCTL_TRACER_UMOD_DEREG_SIZE_OUT        24
#define SUP_IOCTL_TRACER_UMOD_FIRE_PROBE_SIZE_IN    264
#define SUP_IOCTL_TRACER_UMOD_FIRE_PROBE_SIZE_OUT   24
#define SUP_IOCTL_MSR_PROBER_SIZE_IN                64
#define SUP_IOCTL_MSR_PROBER_SIZE_OUT               64
#define SUP_IOCTL_TSC_DELTA_MEASURE_SIZE_IN         32
#define SUP_IOCTL_TSC_DELTA_MEASURE_SIZE_OUT        24
#define SUP_IOCTL_TSC_READ_SIZE_IN                  24
#define SUP_IOCTL_TSC_READ_SIZE_OUT                 40
#define SUP_IOCTL_LDR_LOCK_DOWN_SIZE_IN             24
#define SUP_IOCTL_LDR_LOCK_DOWN_SIZE_OUT            24
#define SUP_IOCTL_GIP_SET_FLAGS_SIZE_IN             32
#define SUP_IOCTL_GIP_SET_FLAGS_SIZE_OUT            24
/** @} */

/** @name The cookie exchange.
 * @{ */
/** The cookie the first request of a session carries (shared with the driver). */
#define SUPCOOKIE_INITIAL_COOKIE            UINT32_C(0x6f76694b)
/** The magic text of the cookie request (16 bytes with the terminator, shared with the driver). */
#define SUPCOOKIE_MAGIC                     "KivoRT SupDrv!!"
/** The interface version this library asks for and the oldest it accepts. */
#define SUPDRV_IOC_VERSION                  UINT32_C(0x00260000)
/** @} */

/** The cookie request. */
typedef struct SUPCOOKIE
{
    SUPREQHDR   Hdr;
    union
    {
        struct
        {
            /** SUPCOOKIE_MAGIC. */
            char        szMagic[16];
            /** The interface version asked for. */
            uint32_t    u32ReqVersion;
            /** The oldest interface version the client accepts. */
            uint32_t    u32MinVersion;
        } In;
        struct
        {
            /** The cookie of later requests. */
            uint32_t    u32Cookie;
            /** The session cookie of later requests. */
            uint32_t    u32SessionCookie;
            /** The interface version of the session. */
            uint32_t    u32SessionVersion;
            /** The driver's own version. */
            uint32_t    u32DriverVersion;
            /** Number of functions the function-table query returns. */
            uint32_t    cFunctions;
            uint32_t    u32Unused;
            /** The driver's handle of the session. */
            uint64_t    pSession;
        } Out;
    } u;
} SUPCOOKIE;
typedef SUPCOOKIE *PSUPCOOKIE;

/** One entry of the driver's function table. */
typedef struct SUPFUNC
{
    /** Name, NUL-terminated. */
    char        szName[32];
    /** Ring-0 address. */
    uint64_t    pfn;
} SUPFUNC;
typedef SUPFUNC *PSUPFUNC;
typedef const SUPFUNC *PCSUPFUNC;

/** The function-table query; also the shape the session keeps its table in. */
typedef struct SUPQUERYFUNCS
{
    SUPREQHDR   Hdr;
    struct
    {
        /** Number of entries. */
        uint32_t    cFunctions;
        uint32_t    u32Unused;
        /** cFunctions entries. */
        SUPFUNC     aFunctions[1];
    } Out;
} SUPQUERYFUNCS;
typedef SUPQUERYFUNCS *PSUPQUERYFUNCS;

/** The information-page mapping request. */
typedef struct SUPGIPMAP
{
    SUPREQHDR   Hdr;
    struct
    {
        /** Physical address of the page (preset all ones). */
        uint64_t    HCPhysGip;
        /** Ring-3 address of the page (preset 0). */
        uint64_t    pGipR3;
        /** Ring-0 address of the page (preset 0). */
        uint64_t    pGipR0;
    } Out;
} SUPGIPMAP;
typedef SUPGIPMAP *PSUPGIPMAP;

RT_C_DECLS_END

#ifdef __cplusplus
static_assert(sizeof(SUPREQHDR) == 24, "SUPREQHDR layout");
static_assert(__builtin_offsetof(SUPREQHDR, cbIn) == 8, "SUPREQHDR layout");
static_assert(__builtin_offsetof(SUPREQHDR, fFlags) == 16, "SUPREQHDR layout");
static_assert(__builtin_offsetof(SUPREQHDR, rc) == 20, "SUPREQHDR layout");
static_assert(sizeof(SUPCOOKIE_MAGIC) == 16, "the magic text fills its field");
static_assert(sizeof(SUPCOOKIE) == SUP_IOCTL_COOKIE_SIZE_OUT, "SUPCOOKIE layout");
static_assert(__builtin_offsetof(SUPCOOKIE, u.In.szMagic) == 24, "SUPCOOKIE layout");
static_assert(__builtin_offsetof(SUPCOOKIE, u.In.u32ReqVersion) == 40, "SUPCOOKIE layout");
static_assert(__builtin_offsetof(SUPCOOKIE, u.In.u32MinVersion) + 4 == SUP_IOCTL_COOKIE_SIZE_IN, "SUPCOOKIE layout");
static_assert(__builtin_offsetof(SUPCOOKIE, u.Out.u32SessionCookie) == 28, "SUPCOOKIE layout");
static_assert(__builtin_offsetof(SUPCOOKIE, u.Out.u32SessionVersion) == 32, "SUPCOOKIE layout");
static_assert(__builtin_offsetof(SUPCOOKIE, u.Out.u32DriverVersion) == 36, "SUPCOOKIE layout");
static_assert(__builtin_offsetof(SUPCOOKIE, u.Out.cFunctions) == 40, "SUPCOOKIE layout");
static_assert(__builtin_offsetof(SUPCOOKIE, u.Out.pSession) == 48, "SUPCOOKIE layout");
static_assert(sizeof(SUPFUNC) == 40, "SUPFUNC layout");
static_assert(__builtin_offsetof(SUPQUERYFUNCS, Out.cFunctions) == 24, "SUPQUERYFUNCS layout");
static_assert(__builtin_offsetof(SUPQUERYFUNCS, Out.aFunctions) == SUP_IOCTL_QUERY_FUNCS_SIZE_OUT(0),
              "SUPQUERYFUNCS layout");
static_assert(sizeof(SUPQUERYFUNCS) == SUP_IOCTL_QUERY_FUNCS_SIZE_OUT(1), "SUPQUERYFUNCS layout");
static_assert(sizeof(SUPGIPMAP) == SUP_IOCTL_GIP_MAP_SIZE_OUT, "SUPGIPMAP layout");
static_assert(__builtin_offsetof(SUPGIPMAP, Out.pGipR3) == 32, "SUPGIPMAP layout");
#endif

#endif /* SUPDRVIOC_H */
