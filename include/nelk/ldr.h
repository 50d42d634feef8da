/*
 * Native module loading (RTLdr): looking a symbol up in a system module.
 */
#ifndef NELK_LDR_H
#define NELK_LDR_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/**
 * Loads the system module pszFilename (a file name such as "kernel32.dll")
 * from the system directory and returns the address of pszSymbol in it; the
 * module stays loaded.  Null when the module or the symbol is missing.
 */
RTDECL(void *) RTLdrGetSystemSymbol(const char *pszFilename, const char *pszSymbol) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_LDR_H */
