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
#include <nelk/sup.h>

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

/** @name Requests on the information page and the TSC.
 * @{ */
/** TSC read: the header alone in, the TSC and the reading CPU's APIC ID out. */
typedef struct SUPTSCREAD
{
    SUPREQHDR   Hdr;
    struct
    {
        /** The TSC, corrected by the driver. */
        uint64_t    u64AdjustedTsc;
        /** APIC ID of the CPU that read it. */
        uint16_t    idApic;
        uint16_t    au16Padding[3];
    } Out;
} SUPTSCREAD;

/** TSC-delta measurement of one CPU. */
typedef struct SUPTSCDELTAMEASURE
{
    SUPREQHDR   Hdr;
    struct
    {
        /** The CPU to measure. */
        uint32_t    idCpu;
        /** Tries when a measurement fails. */
        uint8_t     cRetries;
        /** Milliseconds between tries. */
        uint8_t     cMsWaitRetry;
        /** Measure even when a delta is known. */
        uint8_t     fForce;
        /** Return before the measurement ends. */
        uint8_t     fAsync;
    } In;
} SUPTSCDELTAMEASURE;

/** Change of the information page's flags. */
typedef struct SUPGIPSETFLAGS
{
    SUPREQHDR   Hdr;
    struct
    {
        /** Flags to keep. */
        uint32_t    fAndMask;
        /** Flags to set. */
        uint32_t    fOrMask;
    } In;
} SUPGIPSETFLAGS;
/** @} */

/** @name Tracer requests.
 * @{ */
/** Opening the ring-0 tracer (SUP_IOCTL_TRACER_OPEN). */
typedef struct SUPTRACEROPEN
{
    SUPREQHDR   Hdr;
    struct
    {
        /** The tracer's cookie. */
        uint32_t    uCookie;
        uint32_t    u32Padding;
        /** The tracer's argument. */
        uint64_t    uArg;
    } In;
} SUPTRACEROPEN;

/** A command to the ring-0 tracer (SUP_IOCTL_TRACER_IOCTL). */
typedef struct SUPTRACERIOCTL
{
    SUPREQHDR   Hdr;
    union
    {
        struct
        {
            uint64_t    uCmd;
            uint64_t    uArg;
        } In;
        struct
        {
            /** What the tracer's command returned. */
            int32_t     iRetVal;
        } Out;
    } u;
} SUPTRACERIOCTL;

/** Registration of a user-mode module's tracepoint object (SUP_IOCTL_TRACER_UMOD_REG). */
typedef struct SUPTRACERUMODREG
{
    SUPREQHDR   Hdr;
    struct
    {
        /** Load address of the object's header. */
        uint64_t    uVtgHdrAddr;
        /** Address of the object's header in this process. */
        uint64_t    R3PtrVtgHdr;
        /** Address and size of the string table of the probe locations' function names. */
        uint64_t    R3PtrStrTab;
        uint32_t    cbStrTab;
        /** The module's kind: SUP_TRACER_UMOD_FLAGS_EXE or SUP_TRACER_UMOD_FLAGS_SHARED. */
        uint32_t    fFlags;
        /** The module's name. */
        char        szName[64];
    } In;
} SUPTRACERUMODREG;

/** Deregistration of a user-mode module's tracepoint object (SUP_IOCTL_TRACER_UMOD_DEREG). */
typedef struct SUPTRACERUMODDEREG
{
    SUPREQHDR   Hdr;
    struct
    {
        /** Address of the object's header in this process. */
        uint64_t    pVtgHdr;
    } In;
} SUPTRACERUMODDEREG;

/** The caller's state when a user-mode probe fires, in the order the request carries it. */
typedef struct SUPTRACERUMODCTX
{
    /** Where the call returns to. */
    uint64_t    uRetAddr;
    /** The flags register. */
    uint64_t    fFlags;
    /** RAX, RCX, RDX, RBX, RSP (after the call returns), RBP, RSI, RDI, R8 to R15. */
    uint64_t    aGRegs[16];
} SUPTRACERUMODCTX;

/** Firing a user-mode probe (SUP_IOCTL_TRACER_UMOD_FIRE_PROBE). */
typedef struct SUPTRACERUMODFIREPROBE
{
    SUPREQHDR   Hdr;
    struct
    {
        /** The probe's id, from its location. */
        uint32_t            idProbe;
        /** The caller's bitness. */
        uint32_t            cBits;
        /** Address of the probe location. */
        uint64_t            uVtgProbeLoc;
        /** The probe's arguments. */
        uint64_t            aArgs[10];
        /** The caller's state. */
        SUPTRACERUMODCTX    Ctx;
    } In;
} SUPTRACERUMODFIREPROBE;
/** @} */

/** @name Memory requests.
 * @{ */
/** The reply of the allocations that list their pages. */
typedef struct SUPALLOCPAGESOUT
{
    uint64_t    pvR3;
    uint64_t    pvR0;
    /** Physical address of each page. */
    uint64_t    aPages[1];
} SUPALLOCPAGESOUT;

/** Page allocation with optional kernel mapping; the output lists each page's physical address. */
typedef struct SUPPAGEALLOCEX
{
    SUPREQHDR   Hdr;
    union
    {
        struct
        {
            uint32_t    cPages;
            /** 1 when a ring-0 mapping is wanted. */
            uint8_t     fKernelMapping;
            /** Always 1. */
            uint8_t     fUserMapping;
            uint8_t     afReserved[2];
        } In;
        SUPALLOCPAGESOUT Out;
    } u;
} SUPPAGEALLOCEX;

/** Kernel mapping of part of an allocation. */
typedef struct SUPPAGEMAPKERNEL
{
    SUPREQHDR   Hdr;
    union
    {
        struct
        {
            uint64_t    pvR3;
            uint32_t    offSub;
            uint32_t    cbSub;
            uint32_t    fFlags;
            uint32_t    u32Padding;
        } In;
        struct
        {
            uint64_t    pvR0;
        } Out;
    } u;
} SUPPAGEMAPKERNEL;

/** Protection change of part of an allocation (both mappings). */
typedef struct SUPPAGEPROTECT
{
    SUPREQHDR   Hdr;
    struct
    {
        uint64_t    pvR3;
        uint64_t    pvR0;
        uint32_t    offSub;
        uint32_t    cbSub;
        uint32_t    fProt;
        uint32_t    u32Padding;
    } In;
} SUPPAGEPROTECT;

/** The requests that carry only a ring-3 address: page free, page unlock, contiguous free, low free. */
typedef struct SUPPAGEADDRREQ
{
    SUPREQHDR   Hdr;
    struct
    {
        uint64_t    pvR3;
    } In;
} SUPPAGEADDRREQ;

/** Locking of user pages; the output lists each page's physical address. */
typedef struct SUPPAGELOCK
{
    SUPREQHDR   Hdr;
    union
    {
        struct
        {
            uint64_t    pvR3;
            uint32_t    cPages;
            uint32_t    u32Padding;
        } In;
        struct
        {
            uint64_t    aPages[1];
        } Out;
    } u;
} SUPPAGELOCK;

/** Physically contiguous allocation. */
typedef struct SUPCONTALLOC
{
    SUPREQHDR   Hdr;
    union
    {
        struct
        {
            uint32_t    cPages;
        } In;
        struct
        {
            uint64_t    pvR0;
            uint64_t    pvR3;
            /** Physical address of the first page. */
            uint64_t    HCPhys;
        } Out;
    } u;
} SUPCONTALLOC;

/** Allocation below 4 GiB; the output lists each page's physical address. */
typedef struct SUPLOWALLOC
{
    SUPREQHDR   Hdr;
    union
    {
        struct
        {
            uint32_t    cPages;
        } In;
        SUPALLOCPAGESOUT Out;
    } u;
} SUPLOWALLOC;
/** @} */

/** @name Semaphore requests.
 * @{ */
/** Kinds of driver-kept semaphores. */
#define SUP_SEM_TYPE_EVENT                  UINT32_C(0)
#define SUP_SEM_TYPE_EVENT_MULTI            UINT32_C(1)

/** Operations of SUP_IOCTL_SEM_OP2. */
#define SUPSEMOP2_WAIT_MS_REL               UINT32_C(0)
#define SUPSEMOP2_WAIT_NS_ABS               UINT32_C(1)
#define SUPSEMOP2_WAIT_NS_REL               UINT32_C(2)
#define SUPSEMOP2_SIGNAL                    UINT32_C(3)
#define SUPSEMOP2_RESET                     UINT32_C(4)
#define SUPSEMOP2_CLOSE                     UINT32_C(5)

/** Operations of SUP_IOCTL_SEM_OP3. */
#define SUPSEMOP3_CREATE                    UINT32_C(0)
#define SUPSEMOP3_GET_RESOLUTION            UINT32_C(1)

/** An operation on a semaphore (OP2) or a creation / resolution query (OP3). */
typedef struct SUPSEMOP
{
    SUPREQHDR   Hdr;
    union
    {
        struct
        {
            /** SUP_SEM_TYPE_*. */
            uint32_t    uType;
            /** The driver's handle (0 for OP3). */
            uint32_t    hSem;
            /** SUPSEMOP2_* or SUPSEMOP3_*. */
            uint32_t    uOp;
            uint32_t    u32Reserved;
            /** Milliseconds or nanoseconds of a wait, else 0. */
            uint64_t    uArg;
        } In;
        struct
        {
            /** OP3: the new handle or the resolution. */
            uint32_t    u32Value;
            uint32_t    au32Unused[5];
        } Out;
    } u;
} SUPSEMOP;
/** @} */

/** @name Ring-0 calls and control requests.
 * @{ */
/** A VMM call: the header, the call's arguments, then the caller's block. */
typedef struct SUPCALLVMMR0
{
    SUPREQHDR   Hdr;
    struct
    {
        uint64_t    pVMR0;
        uint32_t    idCpu;
        uint32_t    uOperation;
        uint64_t    u64Arg;
    } In;
    /** The caller's block (size from its own header). */
    uint8_t     abReqPkt[1];
} SUPCALLVMMR0;
/** Bytes before the caller's block of a VMM call. */
#define SUP_CALL_VMMR0_BLOCK_OFFSET         48
/** Blocks from this size on travel as SUP_IOCTL_CALL_VMMR0_BIG in a heap request. */
#define SUP_CALL_VMMR0_BIG_MIN              4048
/** The largest block of a VMM call. */
#define SUP_CALL_VMMR0_BLOCK_MAX            UINT32_C(0x80000)

/** Length limit of a service name (the NUL included). */
#define SUP_CALL_SERVICE_NAME_SIZE          28
/** A service call: the header, the service's name and the call's arguments, then the caller's block. */
typedef struct SUPCALLSERVICE
{
    SUPREQHDR   Hdr;
    struct
    {
        char        szName[SUP_CALL_SERVICE_NAME_SIZE];
        uint32_t    uOperation;
        uint64_t    u64Arg;
    } In;
    uint8_t     abReqPkt[1];
} SUPCALLSERVICE;
/** Bytes before the caller's block of a service call. */
#define SUP_CALL_SERVICE_BLOCK_OFFSET       64
/** Blocks of a service call must be smaller than this. */
#define SUP_CALL_SERVICE_BLOCK_MAX          4032

/** The VM that fast calls act on. */
typedef struct SUPSETVMFORFAST
{
    SUPREQHDR   Hdr;
    struct
    {
        uint64_t    pVMR0;
    } In;
} SUPSETVMFORFAST;

/** Requests whose reply is one u32 after the header: paging mode, virtualization capabilities. */
typedef struct SUPU32REPLY
{
    SUPREQHDR   Hdr;
    struct
    {
        uint32_t    u32Value;
    } Out;
} SUPU32REPLY;

/** @name Logger request: which logger and what to do.
 * @{ */
#define SUPLOGGERSETTINGS_WHICH_DEBUG       UINT32_C(0)
#define SUPLOGGERSETTINGS_WHICH_RELEASE     UINT32_C(1)
#define SUPLOGGERSETTINGS_WHAT_SETTINGS     UINT32_C(0)
#define SUPLOGGERSETTINGS_WHAT_CREATE       UINT32_C(1)
#define SUPLOGGERSETTINGS_WHAT_DESTROY      UINT32_C(2)
/** @} */

/** The ring-0 logger's settings: three strings in a table after the fixed part. */
typedef struct SUPLOGGERSETTINGS
{
    SUPREQHDR   Hdr;
    struct
    {
        uint32_t    fWhich;
        uint32_t    fWhat;
        uint32_t    offFlags;
        uint32_t    offGroups;
        uint32_t    offDestination;
        /** The string table. */
        char        szStrings[1];
    } In;
} SUPLOGGERSETTINGS;
/** Bytes before the string table. */
#define SUP_LOGGER_SETTINGS_STRINGS_OFFSET  44

/** @name MSR prober operations.
 * @{ */
#define SUPMSRPROBEROP_READ                 UINT32_C(1)
#define SUPMSRPROBEROP_WRITE                UINT32_C(2)
#define SUPMSRPROBEROP_MODIFY               UINT32_C(3)
#define SUPMSRPROBEROP_MODIFY_FASTER        UINT32_C(4)
/** @} */

/** One MSR prober request. */
typedef struct SUPMSRPROBER
{
    SUPREQHDR   Hdr;
    union
    {
        struct
        {
            uint32_t    uOp;
            uint32_t    uMsr;
            uint32_t    idCpu;
            uint32_t    u32Padding;
            union
            {
                struct { uint64_t uToWrite; } Write;
                struct { uint64_t fAndMask; uint64_t fOrMask; } Modify;
                uint64_t au64[3];
            } uArgs;
        } In;
        union
        {
            struct { uint64_t uValue; uint8_t fGp; } Read;
            struct { uint8_t fGp; } Write;
            SUPMSRPROBERMODIFYRESULT Modify;
            uint64_t au64[5];
        } Out;
    } u;
} SUPMSRPROBER;
/** @} */

/** @name Ring-0 module loader requests
 * @{ */
/** Error-marker value of a load reply whose text the driver has written. */
#define SUPLDRLOAD_ERROR_MAGIC      UINT64_C(0xABCDEFEF0FEDDCB9)
/** Entry-point kinds of a load request. */
#define SUPLDRLOADEP_NOTHING        0
#define SUPLDRLOADEP_VMMR0          1
#define SUPLDRLOADEP_SERVICE        2

/** Reserves a kernel address for a module (or finds it loaded already). */
typedef struct SUPLDROPEN
{
    SUPREQHDR   Hdr;
    union
    {
        struct
        {
            uint32_t    cbImageWithEverything;
            uint32_t    cbImageBits;
            char        szName[32];
            char        szFilename[260];
            uint32_t    u32Padding;
        } In;
        struct
        {
            uint64_t    pvImageBase;
            uint8_t     fNeedsLoading;
            uint8_t     fNativeLoader;
        } Out;
    } u;
} SUPLDROPEN;

/** One symbol of a module's table: name offset in the string table, offset from the image base. */
typedef struct SUPLDRSYM
{
    uint32_t    offName;
    uint32_t    offSymbol;
} SUPLDRSYM;

/** Hands the relocated image bits, its symbol and string tables and entry points to the driver. */
typedef struct SUPLDRLOAD
{
    SUPREQHDR   Hdr;
    union
    {
        struct
        {
            uint64_t    pfnModuleInit;
            uint64_t    pfnModuleTerm;
            union
            {
                struct { uint64_t pvVMMR0; uint64_t pvVMMR0EntryFast; uint64_t pvVMMR0EntryEx; } VMMR0;
                struct { uint64_t pfnServiceReq; uint64_t apvReserved[3]; } Service;
                uint64_t au64[4];
            } EP;
            uint64_t    pvImageBase;
            uint32_t    eEPType;
            uint32_t    cbImageBits;
            uint32_t    offSymbols;
            uint32_t    cSymbols;
            uint32_t    offStrTab;
            uint32_t    cbStrTab;
            uint32_t    cbImageWithEverything;
            uint8_t     abImage[4];
        } In;
        struct
        {
            uint64_t    uErrorMagic;
            char        szError[2048];
        } Out;
    } u;
} SUPLDRLOAD;

/** Frees a module. */
typedef struct SUPLDRFREE
{
    SUPREQHDR   Hdr;
    struct { uint64_t pvImageBase; } In;
} SUPLDRFREE;

/** Looks a symbol of a loaded module up. */
typedef struct SUPLDRGETSYMBOL
{
    SUPREQHDR   Hdr;
    union
    {
        struct { uint64_t pvImageBase; char szSymbol[64]; } In;
        struct { uint64_t pvSymbol; } Out;
    } u;
} SUPLDRGETSYMBOL;
/** @} */

RT_C_DECLS_END

#ifdef __cplusplus
static_assert(sizeof(SUPLDROPEN) == SUP_IOCTL_LDR_OPEN_SIZE_IN, "SUPLDROPEN layout");
static_assert(__builtin_offsetof(SUPLDROPEN, u.In.szName) == 32, "SUPLDROPEN layout");
static_assert(__builtin_offsetof(SUPLDROPEN, u.In.szFilename) == 64, "SUPLDROPEN layout");
static_assert(__builtin_offsetof(SUPLDROPEN, u.Out.fNeedsLoading) == 32, "SUPLDROPEN layout");
static_assert(__builtin_offsetof(SUPLDROPEN, u.Out.fNativeLoader) == 33, "SUPLDROPEN layout");
static_assert(sizeof(SUPLDRSYM) == 8, "SUPLDRSYM layout");
static_assert(__builtin_offsetof(SUPLDRLOAD, u.In.EP) == 40, "SUPLDRLOAD layout");
static_assert(__builtin_offsetof(SUPLDRLOAD, u.In.pvImageBase) == 72, "SUPLDRLOAD layout");
static_assert(__builtin_offsetof(SUPLDRLOAD, u.In.eEPType) == 80, "SUPLDRLOAD layout");
static_assert(__builtin_offsetof(SUPLDRLOAD, u.In.cbImageWithEverything) == 104, "SUPLDRLOAD layout");
static_assert(__builtin_offsetof(SUPLDRLOAD, u.In.abImage) == SUP_IOCTL_LDR_LOAD_SIZE_IN(0), "SUPLDRLOAD layout");
static_assert(__builtin_offsetof(SUPLDRLOAD, u.Out.szError) == 32, "SUPLDRLOAD layout");
static_assert(sizeof(SUPLDRLOAD) == SUP_IOCTL_LDR_LOAD_SIZE_OUT, "SUPLDRLOAD layout");
static_assert(sizeof(SUPLDRFREE) == SUP_IOCTL_LDR_FREE_SIZE_IN, "SUPLDRFREE layout");
static_assert(sizeof(SUPLDRGETSYMBOL) == SUP_IOCTL_LDR_GET_SYMBOL_SIZE_IN, "SUPLDRGETSYMBOL layout");
static_assert(__builtin_offsetof(SUPLDRGETSYMBOL, u.In.szSymbol) == 32, "SUPLDRGETSYMBOL layout");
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
static_assert(sizeof(SUPTSCREAD) == SUP_IOCTL_TSC_READ_SIZE_OUT, "SUPTSCREAD layout");
static_assert(__builtin_offsetof(SUPTSCREAD, Out.idApic) == 32, "SUPTSCREAD layout");
static_assert(sizeof(SUPTSCDELTAMEASURE) == SUP_IOCTL_TSC_DELTA_MEASURE_SIZE_IN, "SUPTSCDELTAMEASURE layout");
static_assert(__builtin_offsetof(SUPTSCDELTAMEASURE, In.cRetries) == 28, "SUPTSCDELTAMEASURE layout");
static_assert(__builtin_offsetof(SUPTSCDELTAMEASURE, In.fAsync) == 31, "SUPTSCDELTAMEASURE layout");
static_assert(sizeof(SUPGIPSETFLAGS) == SUP_IOCTL_GIP_SET_FLAGS_SIZE_IN, "SUPGIPSETFLAGS layout");
static_assert(__builtin_offsetof(SUPGIPSETFLAGS, In.fOrMask) == 28, "SUPGIPSETFLAGS layout");
static_assert(__builtin_offsetof(SUPPAGEALLOCEX, u.In.fKernelMapping) == 28, "SUPPAGEALLOCEX layout");
static_assert(__builtin_offsetof(SUPPAGEALLOCEX, u.In.afReserved) + 2 == SUP_IOCTL_PAGE_ALLOC_EX_SIZE_IN,
              "SUPPAGEALLOCEX layout");
static_assert(__builtin_offsetof(SUPPAGEALLOCEX, u.Out.aPages) == SUP_IOCTL_PAGE_ALLOC_EX_SIZE_OUT(0),
              "SUPPAGEALLOCEX layout");
static_assert(sizeof(SUPPAGEMAPKERNEL) == SUP_IOCTL_PAGE_MAP_KERNEL_SIZE_IN, "SUPPAGEMAPKERNEL layout");
static_assert(__builtin_offsetof(SUPPAGEMAPKERNEL, u.In.fFlags) == 40, "SUPPAGEMAPKERNEL layout");
static_assert(sizeof(SUPPAGEPROTECT) == SUP_IOCTL_PAGE_PROTECT_SIZE_IN, "SUPPAGEPROTECT layout");
static_assert(__builtin_offsetof(SUPPAGEPROTECT, In.fProt) == 48, "SUPPAGEPROTECT layout");
static_assert(sizeof(SUPPAGEADDRREQ) == SUP_IOCTL_PAGE_FREE_SIZE_IN, "SUPPAGEADDRREQ layout");
static_assert(sizeof(SUPPAGEADDRREQ) == SUP_IOCTL_PAGE_UNLOCK_SIZE_IN, "SUPPAGEADDRREQ layout");
static_assert(sizeof(SUPPAGEADDRREQ) == SUP_IOCTL_CONT_FREE_SIZE_IN, "SUPPAGEADDRREQ layout");
static_assert(sizeof(SUPPAGEADDRREQ) == SUP_IOCTL_LOW_FREE_SIZE_IN, "SUPPAGEADDRREQ layout");
static_assert(sizeof(SUPPAGELOCK) == SUP_IOCTL_PAGE_LOCK_SIZE_IN, "SUPPAGELOCK layout");
static_assert(__builtin_offsetof(SUPPAGELOCK, u.In.cPages) == 32, "SUPPAGELOCK layout");
static_assert(__builtin_offsetof(SUPPAGELOCK, u.Out.aPages) == SUP_IOCTL_PAGE_LOCK_SIZE_OUT(0), "SUPPAGELOCK layout");
static_assert(sizeof(SUPCONTALLOC) == SUP_IOCTL_CONT_ALLOC_SIZE_OUT, "SUPCONTALLOC layout");
static_assert(__builtin_offsetof(SUPCONTALLOC, u.In.cPages) + 4 == SUP_IOCTL_CONT_ALLOC_SIZE_IN, "SUPCONTALLOC layout");
static_assert(__builtin_offsetof(SUPCONTALLOC, u.Out.HCPhys) == 40, "SUPCONTALLOC layout");
static_assert(__builtin_offsetof(SUPLOWALLOC, u.In.cPages) + 4 == SUP_IOCTL_LOW_ALLOC_SIZE_IN, "SUPLOWALLOC layout");
static_assert(__builtin_offsetof(SUPLOWALLOC, u.Out.aPages) == SUP_IOCTL_LOW_ALLOC_SIZE_OUT(0), "SUPLOWALLOC layout");
static_assert(sizeof(SUPSEMOP) == SUP_IOCTL_SEM_OP2_SIZE_IN, "SUPSEMOP layout");
static_assert(sizeof(SUPSEMOP) == SUP_IOCTL_SEM_OP3_SIZE_OUT, "SUPSEMOP layout");
static_assert(__builtin_offsetof(SUPSEMOP, u.In.uOp) == 32, "SUPSEMOP layout");
static_assert(__builtin_offsetof(SUPSEMOP, u.In.uArg) == 40, "SUPSEMOP layout");
static_assert(__builtin_offsetof(SUPCALLVMMR0, abReqPkt) == SUP_CALL_VMMR0_BLOCK_OFFSET, "SUPCALLVMMR0 layout");
static_assert(__builtin_offsetof(SUPCALLVMMR0, In.uOperation) == 36, "SUPCALLVMMR0 layout");
static_assert(__builtin_offsetof(SUPCALLSERVICE, In.uOperation) == 52, "SUPCALLSERVICE layout");
static_assert(__builtin_offsetof(SUPCALLSERVICE, abReqPkt) == SUP_CALL_SERVICE_BLOCK_OFFSET, "SUPCALLSERVICE layout");
static_assert(sizeof(SUPSETVMFORFAST) == SUP_IOCTL_SET_VM_FOR_FAST_SIZE_IN, "SUPSETVMFORFAST layout");
static_assert(__builtin_offsetof(SUPU32REPLY, Out.u32Value) + 4 == SUP_IOCTL_GET_PAGING_MODE_SIZE_OUT, "SUPU32REPLY layout");
static_assert(__builtin_offsetof(SUPU32REPLY, Out.u32Value) + 4 == SUP_IOCTL_VT_CAPS_SIZE_OUT, "SUPU32REPLY layout");
static_assert(__builtin_offsetof(SUPLOGGERSETTINGS, In.szStrings) == SUP_LOGGER_SETTINGS_STRINGS_OFFSET,
              "SUPLOGGERSETTINGS layout");
static_assert(sizeof(SUPMSRPROBER) == SUP_IOCTL_MSR_PROBER_SIZE_IN, "SUPMSRPROBER layout");
static_assert(__builtin_offsetof(SUPMSRPROBER, u.In.uArgs) == 40, "SUPMSRPROBER layout");
static_assert(__builtin_offsetof(SUPMSRPROBER, u.Out.Read.fGp) == 32, "SUPMSRPROBER layout");
static_assert(sizeof(SUPTRACEROPEN) == SUP_IOCTL_TRACER_OPEN_SIZE_IN, "SUPTRACEROPEN layout");
static_assert(__builtin_offsetof(SUPTRACEROPEN, In.uArg) == 32, "SUPTRACEROPEN layout");
static_assert(sizeof(SUPTRACERIOCTL) == SUP_IOCTL_TRACER_IOCTL_SIZE_IN, "SUPTRACERIOCTL layout");
static_assert(__builtin_offsetof(SUPTRACERIOCTL, u.Out.iRetVal) + 4 == SUP_IOCTL_TRACER_IOCTL_SIZE_OUT,
              "SUPTRACERIOCTL layout");
static_assert(sizeof(SUPTRACERUMODREG) == SUP_IOCTL_TRACER_UMOD_REG_SIZE_IN, "SUPTRACERUMODREG layout");
static_assert(__builtin_offsetof(SUPTRACERUMODREG, In.fFlags) == 52, "SUPTRACERUMODREG layout");
static_assert(__builtin_offsetof(SUPTRACERUMODREG, In.szName) == 56, "SUPTRACERUMODREG layout");
static_assert(sizeof(SUPTRACERUMODDEREG) == SUP_IOCTL_TRACER_UMOD_DEREG_SIZE_IN, "SUPTRACERUMODDEREG layout");
static_assert(sizeof(SUPTRACERUMODFIREPROBE) == SUP_IOCTL_TRACER_UMOD_FIRE_PROBE_SIZE_IN,
              "SUPTRACERUMODFIREPROBE layout");
static_assert(__builtin_offsetof(SUPTRACERUMODFIREPROBE, In.aArgs) == 40, "SUPTRACERUMODFIREPROBE layout");
static_assert(__builtin_offsetof(SUPTRACERUMODFIREPROBE, In.Ctx.uRetAddr) == 120, "SUPTRACERUMODFIREPROBE layout");
static_assert(__builtin_offsetof(SUPTRACERUMODFIREPROBE, In.Ctx.aGRegs) == 136, "SUPTRACERUMODFIREPROBE layout");
#endif

#endif /* SUPDRVIOC_H */
