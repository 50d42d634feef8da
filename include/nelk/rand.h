/*
 * Random numbers (not for cryptographic use).
 *
 * RTRandAdv functions work on an RTRAND generator handle that carries its own
 * operations; the one generator kind here is Park-Miller's minimal standard
 * (x * 16807 mod 2^31 - 1), whose state can be saved as text and restored.
 * The plain RTRand functions use a process-wide generator made on first use
 * and seeded from the processor's time-stamp counter.  Range draws include
 * both bounds; a first bound above the last draws from the wrapped span.
 */
#ifndef NELK_RAND_H
#define NELK_RAND_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** A random-number generator handle. */
typedef struct RTRANDINT *RTRAND;
typedef RTRAND *PRTRAND;
#define NIL_RTRAND  ((RTRAND)0)

RTDECL(int)      RTRandAdvCreateParkMiller(PRTRAND phRand) RT_NOEXCEPT;
RTDECL(int)      RTRandAdvCreateSystemFaster(PRTRAND phRand) RT_NOEXCEPT;
RTDECL(int)      RTRandAdvCreateSystemTruer(PRTRAND phRand) RT_NOEXCEPT;
RTDECL(int)      RTRandAdvDestroy(RTRAND hRand) RT_NOEXCEPT;
RTDECL(int)      RTRandAdvSeed(RTRAND hRand, uint64_t u64Seed) RT_NOEXCEPT;
/** Writes the state text ("PM:%08X,%08X,%02x;", 24 characters); *pcbState
 *  below 25 gives VERR_BUFFER_OVERFLOW with *pcbState set to 25. */
RTDECL(int)      RTRandAdvSaveState(RTRAND hRand, char *pszState, size_t *pcbState) RT_NOEXCEPT;
RTDECL(int)      RTRandAdvRestoreState(RTRAND hRand, const char *pszState) RT_NOEXCEPT;
RTDECL(void)     RTRandAdvBytes(RTRAND hRand, void *pv, size_t cb) RT_NOEXCEPT;
RTDECL(uint32_t) RTRandAdvU32Ex(RTRAND hRand, uint32_t u32First, uint32_t u32Last) RT_NOEXCEPT;
RTDECL(uint32_t) RTRandAdvU32(RTRAND hRand) RT_NOEXCEPT;
RTDECL(int32_t)  RTRandAdvS32Ex(RTRAND hRand, int32_t i32First, int32_t i32Last) RT_NOEXCEPT;
RTDECL(int32_t)  RTRandAdvS32(RTRAND hRand) RT_NOEXCEPT;
RTDECL(uint64_t) RTRandAdvU64Ex(RTRAND hRand, uint64_t u64First, uint64_t u64Last) RT_NOEXCEPT;
RTDECL(uint64_t) RTRandAdvU64(RTRAND hRand) RT_NOEXCEPT;
RTDECL(int64_t)  RTRandAdvS64Ex(RTRAND hRand, int64_t i64First, int64_t i64Last) RT_NOEXCEPT;
RTDECL(int64_t)  RTRandAdvS64(RTRAND hRand) RT_NOEXCEPT;

RTDECL(void)     RTRandBytes(void *pv, size_t cb) RT_NOEXCEPT;
RTDECL(uint32_t) RTRandU32Ex(uint32_t u32First, uint32_t u32Last) RT_NOEXCEPT;
RTDECL(uint32_t) RTRandU32(void) RT_NOEXCEPT;
RTDECL(int32_t)  RTRandS32Ex(int32_t i32First, int32_t i32Last) RT_NOEXCEPT;
RTDECL(int32_t)  RTRandS32(void) RT_NOEXCEPT;
RTDECL(uint64_t) RTRandU64Ex(uint64_t u64First, uint64_t u64Last) RT_NOEXCEPT;
RTDECL(uint64_t) RTRandU64(void) RT_NOEXCEPT;
RTDECL(int64_t)  RTRandS64Ex(int64_t i64First, int64_t i64Last) RT_NOEXCEPT;
RTDECL(int64_t)  RTRandS64(void) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_RAND_H */
