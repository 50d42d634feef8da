/*
 * Internal interface of the file layer: the open-flag check that the
 * virtual file system shares, the process-wide forced open flags it applies,
 * and the native standard handles for code that writes to them directly.
 */
#ifndef RT_R3_FILEIO_INTERNAL_H
#define RT_R3_FILEIO_INTERNAL_H

#include <nelk/file.h>

RT_C_DECLS_BEGIN

/**
 * Applies the forced flags, validates the open flags, fills in the defaults
 * (open existing, deny none) and stores the result (low 32 bits, zero
 * extended) back.  VERR_INVALID_PARAMETER for invalid flags.
 */
DECLHIDDEN(int)    rtFileOpenFlagsCheck(uint64_t *pfOpen) RT_NOEXCEPT;

/** The native handle of standard input (0), output (1) or error (2); -1 for others or when absent. */
DECLHIDDEN(RTFILE) rtFileNativeStdHandle(uint32_t uStdHandle) RT_NOEXCEPT;

/** The forced flags: per access kind (read, write, read-write), the bits added and the bits removed. */
extern DECLHIDDEN(uint32_t) g_fOpenReadSet;
extern DECLHIDDEN(uint32_t) g_fOpenReadMask;
extern DECLHIDDEN(uint32_t) g_fOpenWriteSet;
extern DECLHIDDEN(uint32_t) g_fOpenWriteMask;
extern DECLHIDDEN(uint32_t) g_fOpenReadWriteSet;
extern DECLHIDDEN(uint32_t) g_fOpenReadWriteMask;

RT_C_DECLS_END

#endif /* RT_R3_FILEIO_INTERNAL_H */
