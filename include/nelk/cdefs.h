/*
 * Basic compiler and linkage definitions shared by every public header.
 *
 * RTDECL marks a function of the library's flat C interface: it gets C linkage
 * and default visibility, so it is exported from libKivoRT.so while everything
 * else stays hidden.  The helper macros here (bits, alignment, pointer checks)
 * are the ones the whole library and its callers use.
 */
#ifndef NELK_CDEFS_H
#define NELK_CDEFS_H

#ifdef __cplusplus
# define RT_C_DECLS_BEGIN extern "C" {
# define RT_C_DECLS_END   }
#else
# define RT_C_DECLS_BEGIN
# define RT_C_DECLS_END
#endif

/** Default visibility: the symbol is part of the shared library's interface. */
#define RT_EXPORT_SYMBOL        __attribute__((visibility("default")))
/** An exported function returning @a type. */
#define RTDECL(type)            RT_EXPORT_SYMBOL type
/** An exported variable of type @a type. */
#define RTDATADECL(type)        RT_EXPORT_SYMBOL type
/** An exported callback-compatible function (same as RTDECL on this ABI). */
#define RTCALL
#define DECLCALLBACK(type)      type
#define DECLCALLBACKPTR(type, name) type (*name)
#define DECLINLINE(type)        static inline type
#define DECLHIDDEN(type)        __attribute__((visibility("hidden"))) type
#define DECL_NO_RETURN(type)    __attribute__((noreturn)) type

#ifdef __cplusplus
# define RT_NOEXCEPT            noexcept
#else
# define RT_NOEXCEPT
#endif

#define RT_IPRT_FORMAT_ATTR(a_iFmt, a_iArgs)    /* the library's own format checker accepts %R types */
#define RT_IPRT_FORMAT_ATTR_MAYBE_NULL(a_iFmt, a_iArgs)

/** Marks unused parameters. */
#define RT_NOREF(...)           ((void)sizeof((__VA_ARGS__, 0)))
#define RT_NOREF_PV(var)        ((void)(var))

#define RT_BIT(bit)             (1U << (bit))
#define RT_BIT_32(bit)          ((uint32_t)1 << (bit))
#define RT_BIT_64(bit)          ((uint64_t)1 << (bit))
#define RT_ELEMENTS(aArray)     (sizeof(aArray) / sizeof((aArray)[0]))
#define RT_MIN(a, b)            ((a) <= (b) ? (a) : (b))
#define RT_MAX(a, b)            ((a) >= (b) ? (a) : (b))
#define RT_ABS(a)               ((a) >= 0 ? (a) : -(a))
#define RT_BOOL(v)              (!!(v))
#define RT_ALIGN_Z(cb, uAlign)  (((size_t)(cb) + ((size_t)(uAlign) - 1)) & ~((size_t)(uAlign) - 1))
#define RT_ALIGN_32(u, uAlign)  (((uint32_t)(u) + ((uint32_t)(uAlign) - 1)) & ~((uint32_t)(uAlign) - 1))
#define RT_ALIGN_64(u, uAlign)  (((uint64_t)(u) + ((uint64_t)(uAlign) - 1)) & ~((uint64_t)(uAlign) - 1))
#define RT_ALIGN_P(pv, uAlign)  ((void *)RT_ALIGN_Z((uintptr_t)(pv), uAlign))
#define RT_IS_POWER_OF_TWO(u)   (((u) & ((u) - 1)) == 0)
#define RT_OFFSETOF(type, member) __builtin_offsetof(type, member)
#define RT_UOFFSETOF(type, member) __builtin_offsetof(type, member)
#define RT_FROM_MEMBER(pMem, Type, Member) ((Type *)((uint8_t *)(void *)(pMem) - RT_UOFFSETOF(Type, Member)))
#define RT_STR(str)             #str
#define RT_XSTR(str)            RT_STR(str)
#define RT_LIKELY(expr)         __builtin_expect(!!(expr), 1)
#define RT_UNLIKELY(expr)       __builtin_expect(!!(expr), 0)
#define RT_MAKE_U16(Lo, Hi)     ((uint16_t)((uint16_t)(uint8_t)(Lo) | ((uint16_t)(uint8_t)(Hi) << 8)))
#define RT_MAKE_U32(Lo, Hi)     ((uint32_t)((uint32_t)(uint16_t)(Lo) | ((uint32_t)(uint16_t)(Hi) << 16)))
#define RT_MAKE_U64(Lo, Hi)     ((uint64_t)((uint64_t)(uint32_t)(Lo) | ((uint64_t)(uint32_t)(Hi) << 32)))
#define RT_LO_U32(u64)          ((uint32_t)(u64))
#define RT_HI_U32(u64)          ((uint32_t)((uint64_t)(u64) >> 32))

/** Page size of the platform (4 KiB on x86-64). */
#define PAGE_SIZE_RT            4096
#define PAGE_OFFSET_MASK_RT     (PAGE_SIZE_RT - 1)

/**
 * The plausible-pointer test every exported function applies to its pointer
 * arguments: at or above 4096 and below 2^47 (the user-mode address range).
 */
#define RT_VALID_PTR(ptr)       ((uintptr_t)(ptr) >= 4096U && (uintptr_t)(ptr) < ((uintptr_t)1 << 47))
#define RT_VALID_ALIGNED_PTR(ptr, align) \
    (((uintptr_t)(ptr) & ((uintptr_t)(align) - 1)) == 0 && RT_VALID_PTR(ptr))

/** Source position: file, line and function, for assertions and tags. */
#define RT_SRC_POS              __FILE__, __LINE__, __func__
#define RT_SRC_POS_DECL         const char *pszFile, unsigned iLine, const char *pszFunction
#define RT_SRC_POS_ARGS         pszFile, iLine, pszFunction

/** Default allocation tag: the caller's source file. */
#ifndef RTMEM_TAG
# define RTMEM_TAG              (__FILE__)
#endif
#ifndef RTSTR_TAG
# define RTSTR_TAG              (__FILE__)
#endif

#endif /* NELK_CDEFS_H */
