/*
 * Module handles (RTLdr): DLLs loaded into the process by the system loader
 * and executable images opened for inspection share one handle type.  This
 * header holds the handle, its getters, symbol look-up and closing, and the
 * native loading of DLLs by path, from the system directory and from the
 * application's directory.
 */
#ifndef NELK_LDR_H
#define NELK_LDR_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** A module handle. */
typedef struct RTLDRMODINTERNAL *RTLDRMOD;
typedef RTLDRMOD *PRTLDRMOD;
#define NIL_RTLDRMOD    ((RTLDRMOD)0)

/** Image formats. */
typedef enum RTLDRFMT
{
    RTLDRFMT_INVALID = 0,
    /** Loaded by the system loader. */
    RTLDRFMT_NATIVE = 1,
    RTLDRFMT_ELF = 3,
    RTLDRFMT_PE = 6,
    RTLDRFMT_32BIT_HACK = 0x7fffffff
} RTLDRFMT;

/** Image types. */
typedef enum RTLDRTYPE
{
    RTLDRTYPE_INVALID = 0,
    /** A relocatable executable image, as the PE interpreter reports it; native modules report it too. */
    RTLDRTYPE_EXECUTABLE_RELOCATABLE = 6,
    RTLDRTYPE_32BIT_HACK = 0x7fffffff
} RTLDRTYPE;

/** Byte orders. */
typedef enum RTLDRENDIAN
{
    RTLDRENDIAN_INVALID = 0,
    RTLDRENDIAN_LITTLE = 1,
    RTLDRENDIAN_32BIT_HACK = 0x7fffffff
} RTLDRENDIAN;

/** Architectures. */
typedef enum RTLDRARCH
{
    RTLDRARCH_INVALID = 0,
    RTLDRARCH_WHATEVER = 1,
    RTLDRARCH_HOST = 2,
    RTLDRARCH_X86_32 = 3,
    RTLDRARCH_AMD64 = 4,
    RTLDRARCH_32BIT_HACK = 0x7fffffff
} RTLDRARCH;

/** @name RTLdrLoadEx flags
 * @{ */
/* 0x1 is refused on this platform (VERR_INVALID_FLAGS); values above 7 are invalid. */
/** Closing the handle leaves the DLL loaded. */
#define RTLDRLOAD_KEEP_LOADED           UINT32_C(0x00000002)
/** Dependent DLLs only from the system, the application's and the DLL's own directory. */
#define RTLDRLOAD_SAFE_SEARCH           UINT32_C(0x00000004)
/** @} */

/** Looks a symbol up (by name); *ppvValue gets its address. */
RTDECL(int)       RTLdrGetSymbol(RTLDRMOD hLdrMod, const char *pszSymbol, void **ppvValue) RT_NOEXCEPT;
/** The same look-up; the address, or NULL on any failure. */
RTDECL(void *)    RTLdrGetFunction(RTLDRMOD hLdrMod, const char *pszSymbol) RT_NOEXCEPT;
/** The header values; 0 for a bad handle. */
RTDECL(RTLDRFMT)    RTLdrGetFormat(RTLDRMOD hLdrMod) RT_NOEXCEPT;
RTDECL(RTLDRTYPE)   RTLdrGetType(RTLDRMOD hLdrMod) RT_NOEXCEPT;
RTDECL(RTLDRENDIAN) RTLdrGetEndian(RTLDRMOD hLdrMod) RT_NOEXCEPT;
RTDECL(RTLDRARCH)   RTLdrGetArch(RTLDRMOD hLdrMod) RT_NOEXCEPT;
/** Closes a handle (a native module is unloaded unless kept loaded); NIL succeeds. */
RTDECL(int)       RTLdrClose(RTLDRMOD hLdrMod) RT_NOEXCEPT;

/** Loads a DLL by absolute path (".DLL" is added when the name has no suffix). */
RTDECL(int)       RTLdrLoad(const char *pszFilename, PRTLDRMOD phLdrMod) RT_NOEXCEPT;
/** The same with RTLDRLOAD_* flags and optional error information. */
RTDECL(int)       RTLdrLoadEx(const char *pszFilename, PRTLDRMOD phLdrMod, uint32_t fFlags, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Loads a DLL (a file name without path) from the system directory. */
RTDECL(int)       RTLdrLoadSystem(const char *pszFilename, bool fNoUnload, PRTLDRMOD phLdrMod) RT_NOEXCEPT;
/**
 * Loads the system DLL pszFilename (kept loaded) and returns the address of
 * pszSymbol in it; NULL when the DLL or the symbol is missing.
 */
RTDECL(void *)    RTLdrGetSystemSymbol(const char *pszFilename, const char *pszSymbol) RT_NOEXCEPT;
/** Loads a DLL (a file name without path) from the application's directory. */
RTDECL(int)       RTLdrLoadAppPriv(const char *pszFilename, PRTLDRMOD phLdrMod) RT_NOEXCEPT;
/** Whether the DLL at the path can be loaded (it is loaded and closed again). */
RTDECL(bool)      RTLdrIsLoadable(const char *pszFilename) RT_NOEXCEPT;
/** The suffix of native modules: ".DLL". */
RTDECL(const char *) RTLdrGetSuff(void) RT_NOEXCEPT;
/** The system's module handle of a native module; ~(uintptr_t)0 for anything else. */
RTDECL(uintptr_t) RTLdrGetNativeHandle(RTLDRMOD hLdrMod) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_LDR_H */
