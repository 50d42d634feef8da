/*
 * Big numbers: arbitrary-precision signed integers for public-key work.  The
 * magnitude is kept in 64-bit elements, least significant first, with the
 * sign in a flag of its own.  A number can be marked sensitive: its elements
 * then live in safer memory and stay scrambled whenever no operation is
 * working on them.  Records belong to their caller and to one thread at a
 * time.
 */
#ifndef NELK_BIGNUM_H
#define NELK_BIGNUM_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** One element of a big number's magnitude. */
typedef uint64_t RTBIGNUMELEMENT;
typedef RTBIGNUMELEMENT *PRTBIGNUMELEMENT;
typedef const RTBIGNUMELEMENT *PCRTBIGNUMELEMENT;

/** Size of one element in bytes and bits. */
#define RTBIGNUM_ELEMENT_SIZE       8
#define RTBIGNUM_ELEMENT_BITS       64
/** The largest magnitude: 4 MiB of elements. */
#define RTBIGNUM_MAX_ELEMENTS       UINT32_C(524288)

/** A big number, owned by the caller and initialised in place. */
typedef struct RTBIGNUM
{
    /** The magnitude, least significant element first; null until needed. */
    PRTBIGNUMELEMENT    pauElements;
    /** Elements in use; the top one is non-zero, 0 means the value zero. */
    uint32_t            cUsed;
    /** Elements allocated (a multiple of 4); those above cUsed are zero. */
    uint32_t            cAllocated;
    /** The value is below zero. */
    uint32_t            fNegative : 1;
    /** The elements live in safer memory and are scrambled at rest. */
    uint32_t            fSensitive : 1;
    /** The elements are scrambled right now. */
    uint32_t            fCurScrambled : 1;
    uint32_t            fReserved : 29;
} RTBIGNUM;
typedef RTBIGNUM *PRTBIGNUM;
typedef const RTBIGNUM *PCRTBIGNUM;

/** @name RTBigNumInit flags
 * @{ */
#define RTBIGNUMINIT_F_SENSITIVE        UINT32_C(0x00000001)
#define RTBIGNUMINIT_F_ENDIAN_BIG       UINT32_C(0x00000002)
#define RTBIGNUMINIT_F_ENDIAN_LITTLE    UINT32_C(0x00000004)
#define RTBIGNUMINIT_F_UNSIGNED         UINT32_C(0x00000008)
#define RTBIGNUMINIT_F_SIGNED           UINT32_C(0x00000010)
/** @} */

RTDECL(int)      RTBigNumInit(PRTBIGNUM pBigNum, uint32_t fFlags, void const *pvRaw, size_t cbRaw) RT_NOEXCEPT;
RTDECL(int)      RTBigNumInitZero(PRTBIGNUM pBigNum, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)      RTBigNumClone(PRTBIGNUM pBigNum, PCRTBIGNUM pSrc) RT_NOEXCEPT;
RTDECL(int)      RTBigNumDestroy(PRTBIGNUM pBigNum) RT_NOEXCEPT;
RTDECL(int)      RTBigNumAssign(PRTBIGNUM pDst, PCRTBIGNUM pSrc) RT_NOEXCEPT;

RTDECL(uint32_t) RTBigNumBitWidth(PCRTBIGNUM pBigNum) RT_NOEXCEPT;
RTDECL(uint32_t) RTBigNumByteWidth(PCRTBIGNUM pBigNum) RT_NOEXCEPT;
RTDECL(int)      RTBigNumToBytesBigEndian(PCRTBIGNUM pBigNum, void *pvBuf, size_t cbWanted) RT_NOEXCEPT;

RTDECL(int)      RTBigNumCompare(PRTBIGNUM pLeft, PRTBIGNUM pRight) RT_NOEXCEPT;
RTDECL(int)      RTBigNumCompareWithU64(PRTBIGNUM pLeft, uint64_t uRight) RT_NOEXCEPT;
RTDECL(int)      RTBigNumCompareWithS64(PRTBIGNUM pLeft, int64_t iRight) RT_NOEXCEPT;

RTDECL(int)      RTBigNumAdd(PRTBIGNUM pResult, PCRTBIGNUM pAugend, PCRTBIGNUM pAddend) RT_NOEXCEPT;
RTDECL(int)      RTBigNumSubtract(PRTBIGNUM pResult, PCRTBIGNUM pMinuend, PCRTBIGNUM pSubtrahend) RT_NOEXCEPT;
RTDECL(int)      RTBigNumMultiply(PRTBIGNUM pResult, PCRTBIGNUM pMultiplicand, PCRTBIGNUM pMultiplier) RT_NOEXCEPT;
RTDECL(int)      RTBigNumNegateThis(PRTBIGNUM pThis) RT_NOEXCEPT;
RTDECL(int)      RTBigNumNegate(PRTBIGNUM pResult, PCRTBIGNUM pBigNum) RT_NOEXCEPT;
RTDECL(int)      RTBigNumShiftLeft(PRTBIGNUM pResult, PCRTBIGNUM pValue, uint32_t cBits) RT_NOEXCEPT;
RTDECL(int)      RTBigNumShiftRight(PRTBIGNUM pResult, PCRTBIGNUM pValue, uint32_t cBits) RT_NOEXCEPT;
RTDECL(int)      RTBigNumModulo(PRTBIGNUM pRemainder, PCRTBIGNUM pDividend, PCRTBIGNUM pDivisor) RT_NOEXCEPT;
RTDECL(int)      RTBigNumDivide(PRTBIGNUM pQuotient, PRTBIGNUM pRemainder, PCRTBIGNUM pDividend,
                                PCRTBIGNUM pDivisor) RT_NOEXCEPT;
RTDECL(int)      RTBigNumDivideLong(PRTBIGNUM pQuotient, PRTBIGNUM pRemainder, PCRTBIGNUM pDividend,
                                    PCRTBIGNUM pDivisor) RT_NOEXCEPT;
RTDECL(int)      RTBigNumExponentiate(PRTBIGNUM pResult, PCRTBIGNUM pBase, PCRTBIGNUM pExponent) RT_NOEXCEPT;
RTDECL(int)      RTBigNumModExp(PRTBIGNUM pResult, PRTBIGNUM pBase, PRTBIGNUM pExponent, PRTBIGNUM pModulus) RT_NOEXCEPT;

/** Low 128 bits of an unsigned 128-bit value times an unsigned 64-bit factor. */
RTDECL(PRTUINT128U) RTUInt128MulByU64(PRTUINT128U pResult, PCRTUINT128U pValue, uint64_t uFactor) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_BIGNUM_H */
