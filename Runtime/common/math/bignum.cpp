/*
 * Big numbers: signed arbitrary-precision integers kept as a magnitude of
 * 64-bit elements plus a sign flag.  This file holds the record management
 * (growth in steps of four elements, safer memory for sensitive numbers and
 * the scrambling of those between calls), conversion from and to bytes,
 * comparison, the four basic operations, shifts, Knuth's long division, and
 * the right-to-left binary powers, modular ones included.
 *
 * Every exported operation follows the same pattern: refuse a non-sensitive
 * result when an operand is sensitive, unscramble the results and then the
 * operands (each record once, in argument order), compute on the plain
 * magnitudes, and scramble everything again in reverse order.  The inner
 * loops work on raw element arrays with 128-bit products.
 */
#include <nelk/bignum.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/memsafer.h>

#include <cstring>
#include <initializer_list>

namespace
{

// The double-width type lets one expression hold an element product plus two further elements
// without overflow: (2^64-1)^2 + 2*(2^64-1) is exactly 2^128-1. The multiply and multiply-subtract
// loops depend on that bound.
typedef unsigned __int128 RTBIGNUMU128;

/** Rounds an element count up to the allocation step of four elements. */
constexpr uint32_t rtBigNumAlignElements(uint32_t cElements)
{
    // Adding 3 and clearing the two low bits gives 0 -> 0, 1 -> 4, 4 -> 4 and 5 -> 8.
    // rtBigNumSetUsed checks the count against RTBIGNUM_MAX_ELEMENTS before it calls this.
    return (cElements + 3U) & ~UINT32_C(3);
}

/** Number of significant bits in a 64-bit value (0 for zero). */
inline uint32_t rtBigNumElementBitCount(uint64_t uElement)
{
    // The zero test is required because __builtin_clzll is undefined for 0. For 5 there are 61
    // leading zeros, so the result is 3.
    return uElement ? 64U - (uint32_t)__builtin_clzll(uElement) : 0U;
}

/** Magnitude bit width (the sign plays no part). */
inline uint32_t rtBigNumMagnitudeBitWidth(PCRTBIGNUM pBigNum)
{
    if (!pBigNum->cUsed)
        return 0;
    // Only the top element is inspected, so the width is right only if that element is nonzero,
    // which rtBigNumTrim establishes. Three elements with 5 on top give 2 * 64 + 3 = 131 bits.
    return (pBigNum->cUsed - 1) * 64U + rtBigNumElementBitCount(pBigNum->pauElements[pBigNum->cUsed - 1]);
}

/*
 * 128-bit helpers.
 */

/** Divides the 128-bit value (uHi, uLo) by uDivisor, which must be above uHi. */
inline uint64_t rtBigNumDivU128ByU64(uint64_t uHi, uint64_t uLo, uint64_t uDivisor, uint64_t *puRemainder)
{
#if defined(__x86_64__)
    uint64_t uQuotient, uRemainder;
    // divq takes the dividend in rdx:rax and leaves the quotient in rax and the remainder in rdx.
    // It raises a divide error when the quotient needs more than 64 bits, which happens exactly
    // when uHi >= uDivisor. Callers therefore reduce the high word first or handle that case on
    // their own path.
    __asm__("divq %4" : "=a"(uQuotient), "=d"(uRemainder) : "a"(uLo), "d"(uHi), "rm"(uDivisor) : "cc");
    *puRemainder = uRemainder;
    return uQuotient;
#else
    RTBIGNUMU128 const uValue = ((RTBIGNUMU128)uHi << 64) | uLo;
    *puRemainder = (uint64_t)(uValue % uDivisor);
    return (uint64_t)(uValue / uDivisor);
#endif
}

/** 128-bit less-than test. */
inline bool rtBigNumU128IsLess(RTBIGNUMU128 uLeft, RTBIGNUMU128 uRight)
{
    return uLeft < uRight;
}

/** Index of the highest set bit plus one; 0 for zero. */
inline uint32_t rtBigNumU128BitCount(RTBIGNUMU128 uValue)
{
    uint64_t const uHi = (uint64_t)(uValue >> 64);
    return uHi ? 64U + rtBigNumElementBitCount(uHi) : rtBigNumElementBitCount((uint64_t)uValue);
}

/** 128-by-128-bit division: align the divisor's top bit with the dividend's, then subtract and shift. */
RTBIGNUMU128 rtBigNumU128DivRem(RTBIGNUMU128 uDividend, RTBIGNUMU128 uDivisor, RTBIGNUMU128 *puRemainder)
{
    RTBIGNUMU128 uQuotient = 0;
    if (!rtBigNumU128IsLess(uDividend, uDivisor))
    {
        // The divisor must be nonzero. Its top bit is moved level with the dividend's, so cShift +
        // 1 rounds produce the whole quotient. For 13 / 3 the widths are 4 and 2, so the divisor
        // starts at 12: 13 - 12 leaves 1 and sets a bit, then 6 and 3 do not fit, giving quotient
        // binary 100 = 4 and remainder 1.
        uint32_t const cShift = rtBigNumU128BitCount(uDividend) - rtBigNumU128BitCount(uDivisor);
        uDivisor <<= cShift;
        for (uint32_t i = 0; i <= cShift; i++)
        {
            uQuotient <<= 1;
            if (!rtBigNumU128IsLess(uDividend, uDivisor))
            {
                uDividend -= uDivisor;
                uQuotient |= 1;
            }
            uDivisor >>= 1;
        }
    }
    *puRemainder = uDividend;
    return uQuotient;
}

/*
 * Raw element-array workers.
 */

/** puDst[0..cElements) = puMinuend - puSubtrahend with borrow; returns the final borrow. */
uint64_t rtBigNumElementsSub(uint64_t *puDst, const uint64_t *puMinuend, const uint64_t *puSubtrahend,
                             uint32_t cElements)
{
    uint64_t uBorrow = 0;
    uint32_t i = 0;
// Both inputs are read into locals before the store, so puDst may be the same array as either
// operand. The borrow needs the equality term: 0 - 0 with an incoming borrow yields all ones and
// must borrow again, although uLeft < uRight is false.
#define RTBIGNUM_SUB_STEP(a_i) \
    do { \
        uint64_t const uLeft  = puMinuend[a_i]; \
        uint64_t const uRight = puSubtrahend[a_i]; \
        uint64_t const uDiff  = uLeft - uRight - uBorrow; \
        uBorrow = (uLeft < uRight) | ((uLeft == uRight) & uBorrow); \
        puDst[a_i] = uDiff; \
    } while (0)
    for (; i + 8 <= cElements; i += 8)
    {
        RTBIGNUM_SUB_STEP(i + 0);
        RTBIGNUM_SUB_STEP(i + 1);
        RTBIGNUM_SUB_STEP(i + 2);
        RTBIGNUM_SUB_STEP(i + 3);
        RTBIGNUM_SUB_STEP(i + 4);
        RTBIGNUM_SUB_STEP(i + 5);
        RTBIGNUM_SUB_STEP(i + 6);
        RTBIGNUM_SUB_STEP(i + 7);
    }
    // Handles the up to seven elements left after the groups of eight, and whole arrays shorter
    // than eight. The borrow runs on from the unrolled loop.
    for (; i < cElements; i++)
        RTBIGNUM_SUB_STEP(i);
#undef RTBIGNUM_SUB_STEP
    return uBorrow;
}

/** puDst[0..cElements) += puAdd[0..cElements); returns the final carry. */
uint64_t rtBigNumElementsAddInPlace(uint64_t *puDst, const uint64_t *puAdd, uint32_t cElements)
{
    uint64_t uCarry = 0;
    for (uint32_t i = 0; i < cElements; i++)
    {
        // The 128-bit sum keeps the carry in its upper half, which can be 0 or 1. The long
        // division uses the final carry to cancel the borrow of an estimate that was one too
        // large.
        RTBIGNUMU128 const uSum = (RTBIGNUMU128)puDst[i] + puAdd[i] + uCarry;
        puDst[i] = (uint64_t)uSum;
        uCarry   = (uint64_t)(uSum >> 64);
    }
    return uCarry;
}

/** Shifts puElements[0..cElements) left by one bit with uCarryIn entering at the bottom; returns the bit leaving the top. */
uint64_t rtBigNumElementsShiftLeftOne(uint64_t *puElements, uint32_t cElements, uint64_t uCarryIn)
{
    uint64_t uCarry = uCarryIn;
    uint32_t i = 0;
// The incoming bit is ORed into the emptied low position, so uCarryIn has to be 0 or 1. The old
// top bit is taken from the saved copy because the element has already been overwritten by then.
#define RTBIGNUM_SHL1_STEP(a_i) \
    do { \
        uint64_t const uElement = puElements[a_i]; \
        puElements[a_i] = (uElement << 1) | uCarry; \
        uCarry = uElement >> 63; \
    } while (0)
    for (; i + 8 <= cElements; i += 8)
    {
        RTBIGNUM_SHL1_STEP(i + 0);
        RTBIGNUM_SHL1_STEP(i + 1);
        RTBIGNUM_SHL1_STEP(i + 2);
        RTBIGNUM_SHL1_STEP(i + 3);
        RTBIGNUM_SHL1_STEP(i + 4);
        RTBIGNUM_SHL1_STEP(i + 5);
        RTBIGNUM_SHL1_STEP(i + 6);
        RTBIGNUM_SHL1_STEP(i + 7);
    }
    for (; i < cElements; i++)
        RTBIGNUM_SHL1_STEP(i);
#undef RTBIGNUM_SHL1_STEP
    return uCarry;
}

/** puDst[0..cA+cB) = puA * puB (schoolbook, 128-bit multiply-accumulate); puDst must not overlap. */
void rtBigNumElementsMultiply(uint64_t *puDst, const uint64_t *puA, uint32_t cA, const uint64_t *puB, uint32_t cB)
{
    // The rows below accumulate into the destination, so it has to start at zero. Clearing it also
    // covers the rows skipped for a zero factor, whose top slot is then never assigned.
    std::memset(puDst, 0, (size_t)(cA + cB) * sizeof(uint64_t));
    for (uint32_t i = 0; i < cA; i++)
    {
        uint64_t const uFactor = puA[i];
        if (!uFactor)
            continue;
        // Row i is offset by i elements, the weight of puA[i]. With cA = 2 and cB = 3, row 0
        // covers elements 0 to 3 and row 1 covers elements 1 to 4 of the five-element product.
        uint64_t *puRow  = &puDst[i];
        uint64_t  uCarry = 0;
        for (uint32_t j = 0; j < cB; j++)
        {
            RTBIGNUMU128 const uProduct = (RTBIGNUMU128)uFactor * puB[j] + puRow[j] + uCarry;
            puRow[j] = (uint64_t)uProduct;
            uCarry   = (uint64_t)(uProduct >> 64);
        }
        // A plain store is enough here: earlier rows reach at most element i + cB - 1, so this
        // slot is still zero when row i ends.
        puRow[cB] = uCarry;
    }
}

/** Subtracts uFactor * puV[0..cV) from puU[0..cV); returns what is left to subtract from puU[cV]. */
uint64_t rtBigNumElementsMulSub(uint64_t *puU, const uint64_t *puV, uint32_t cV, uint64_t uFactor)
{
    uint64_t uCarry = 0;
    for (uint32_t i = 0; i < cV; i++)
    {
        RTBIGNUMU128 const uProduct = (RTBIGNUMU128)uFactor * puV[i] + uCarry;
        uint64_t const     uLow     = (uint64_t)uProduct;
        uint64_t const     uElement = puU[i];
        // The high product half and the borrow travel together in one word. The sum cannot wrap:
        // the high half reaches 2^64-1 only when the low half is 0, and then there is no borrow to
        // add.
        uCarry  = (uint64_t)(uProduct >> 64) + (uElement < uLow);
        puU[i]  = uElement - uLow;
    }
    return uCarry;
}

/*
 * Record management.
 */

/** Unscrambles a sensitive number before an operation works on it. */
int rtBigNumUnscramble(PRTBIGNUM pBigNum)
{
    if (!pBigNum->fSensitive)
        return VINF_SUCCESS;
    // A sensitive record has to be scrambled between operations. Finding it plain here means that
    // it is already opened by another access or was not set up by the init functions, so the
    // operation stops. An exported operation can therefore not be called on a sensitive record
    // while an RTBigNumAccess still holds it.
    if (!pBigNum->fCurScrambled)
        return VERR_INTERNAL_ERROR_2;
    if (pBigNum->pauElements)
    {
        // The whole allocation is processed, not just the used part, and rtBigNumScramble uses the
        // same length. cAllocated must therefore agree with the buffer at both ends of an
        // operation.
        int rc = RTMemSaferUnscramble(pBigNum->pauElements, (size_t)pBigNum->cAllocated * sizeof(uint64_t));
        if (RT_FAILURE(rc))
            return rc;
    }
    // The flag changes only after success, so a failed unscramble leaves the record marked as
    // scrambled. A record without elements still has its flag switched, which keeps the state
    // check uniform for zero values.
    pBigNum->fCurScrambled = 0;
    return VINF_SUCCESS;
}

/** Scrambles a sensitive number again once an operation is done with it. */
void rtBigNumScramble(PRTBIGNUM pBigNum)
{
    // Testing the flag makes a second call harmless, so the elements are not scrambled twice.
    // Non-sensitive records pass through untouched.
    if (pBigNum->fSensitive && !pBigNum->fCurScrambled)
    {
        if (pBigNum->pauElements)
            RTMemSaferScramble(pBigNum->pauElements, (size_t)pBigNum->cAllocated * sizeof(uint64_t));
        pBigNum->fCurScrambled = 1;
    }
}

/**
 * Unscrambles the records an operation touches (each record once, in the
 * order given: results first, then operands) and scrambles them again in
 * reverse order when it goes out of scope.
 */
class RTBigNumAccess
{
public:
    RTBigNumAccess() = default;
    RTBigNumAccess(const RTBigNumAccess &) = delete;
    RTBigNumAccess &operator=(const RTBigNumAccess &) = delete;
    ~RTBigNumAccess()
    {
        // Only records that were opened successfully are on the list. When enter fails halfway,
        // this loop restores exactly the ones already unscrambled, so callers can return at once
        // on an error.
        while (m_cRecords > 0)
            rtBigNumScramble(m_apRecords[--m_cRecords]);
    }

    /**
     * The prologue of every operation with results: plausible records,
     * results distinct from the operands when the operation needs that,
     * sensitive results for sensitive operands, then the unscrambling.
     */
    int enter(std::initializer_list<PCRTBIGNUM> Results, std::initializer_list<PCRTBIGNUM> Operands,
              bool fDistinctResults)
    {
        for (PCRTBIGNUM pBigNum : Results)
            if (!RT_VALID_PTR(pBigNum))
                return VERR_INVALID_POINTER;
        for (PCRTBIGNUM pBigNum : Operands)
            if (!RT_VALID_PTR(pBigNum))
                return VERR_INVALID_POINTER;
        // Multiplication, shifts, division and the powers still read their operands after they
        // started writing the result, so they ask for distinct records. Addition, subtraction and
        // assignment cope with a shared record and pass false. Two operands may be the same record
        // in either case.
        if (fDistinctResults)
            for (PCRTBIGNUM const *ppResult = Results.begin(); ppResult != Results.end(); ppResult++)
            {
                for (PCRTBIGNUM const *ppOther = ppResult + 1; ppOther != Results.end(); ppOther++)
                    if (*ppOther == *ppResult)
                        return VERR_INVALID_PARAMETER;
                for (PCRTBIGNUM pOperand : Operands)
                    if (pOperand == *ppResult)
                        return VERR_INVALID_PARAMETER;
            }

        // These checks run before the first record is opened, so a refused call leaves the
        // scrambling state as it was. The rule works in one direction: a sensitive result may be
        // computed from non-sensitive operands, but not the other way round.
        bool fAnySensitive = false;
        for (PCRTBIGNUM pOperand : Operands)
            fAnySensitive |= pOperand->fSensitive;
        if (fAnySensitive)
            for (PCRTBIGNUM pResult : Results)
                if (!pResult->fSensitive)
                    return VERR_BIGNUM_SENSITIVE_INPUT;

        for (PCRTBIGNUM pBigNum : Results)
        {
            int rc = add(pBigNum);
            if (RT_FAILURE(rc))
                return rc;
        }
        for (PCRTBIGNUM pBigNum : Operands)
        {
            int rc = add(pBigNum);
            if (RT_FAILURE(rc))
                return rc;
        }
        return VINF_SUCCESS;
    }

    int add(PCRTBIGNUM pBigNum)
    {
        // Constness is dropped because even a read-only operand must have its elements unscrambled
        // in place for the duration of the operation. Its value is unchanged afterwards.
        PRTBIGNUM const pThis = const_cast<PRTBIGNUM>(pBigNum);
        // A record passed in several roles, as in adding x to itself and storing into x, is opened
        // once. Without this search the second attempt would find it plain and fail with
        // VERR_INTERNAL_ERROR_2.
        for (unsigned i = 0; i < m_cRecords; i++)
            if (m_apRecords[i] == pThis)
                return VINF_SUCCESS;
        int rc = rtBigNumUnscramble(pThis);
        if (RT_SUCCESS(rc))
            m_apRecords[m_cRecords++] = pThis;
        return rc;
    }

private:
    // Nothing checks this bound at run time. The largest users, division and the modular power,
    // register four records; an operation with more than five distinct ones needs a larger array.
    PRTBIGNUM m_apRecords[5] = {};
    unsigned  m_cRecords = 0;
};

/**
 * Makes cNewUsed elements the used part of the number, growing the
 * allocation in steps of four elements (new elements are zero) and zeroing
 * elements given up so that everything above the used part stays zero.
 */
int rtBigNumSetUsed(PRTBIGNUM pBigNum, uint32_t cNewUsed)
{
    // Growth up to cAllocated needs no clearing, because the elements above the used part are zero
    // already. Callers rely on that when they enlarge a number and treat the new top as
    // zero-extended.
    if (cNewUsed > pBigNum->cAllocated)
    {
        if (cNewUsed > RTBIGNUM_MAX_ELEMENTS)
            return VERR_OUT_OF_RANGE;
        // The record is not changed until the new buffer exists, so cAllocated, cUsed and the
        // pointer stay consistent when the limit check or the allocation fails. With 4 elements
        // allocated, a request for 5 allocates 8.
        uint32_t const cNewAllocated = rtBigNumAlignElements(cNewUsed);
        size_t const   cbOld         = (size_t)pBigNum->cAllocated * sizeof(uint64_t);
        size_t const   cbNew         = (size_t)cNewAllocated * sizeof(uint64_t);
        void *pvNew;
        if (pBigNum->fSensitive)
            pvNew = pBigNum->pauElements ? RTMemSaferReallocZTag(cbOld, pBigNum->pauElements, cbNew, RTMEM_TAG)
                                         : RTMemSaferAllocZTag(cbNew, RTMEM_TAG);
        else
        {
            // Plain reallocation does not clear the added tail, so the next step does it by hand
            // to keep the zero rule. The first allocation passes a null pointer with cbOld 0, and
            // then the whole buffer is cleared.
            pvNew = RTMemReallocTag(pBigNum->pauElements, cbNew, RTMEM_TAG);
            if (pvNew)
                std::memset(static_cast<uint8_t *>(pvNew) + cbOld, 0, cbNew - cbOld);
        }
        if (!pvNew)
            return VERR_NO_MEMORY;
        // The buffer may have moved. Element pointers fetched before a call to this function are
        // stale, which is why the workers read pauElements only after sizing their results.
        pBigNum->pauElements = static_cast<PRTBIGNUMELEMENT>(pvNew);
        pBigNum->cAllocated  = cNewAllocated;
    }
    else if (cNewUsed < pBigNum->cUsed)
        std::memset(&pBigNum->pauElements[cNewUsed], 0, (size_t)(pBigNum->cUsed - cNewUsed) * sizeof(uint64_t));
    pBigNum->cUsed = cNewUsed;
    return VINF_SUCCESS;
}

/** Frees the elements with the allocator that made them. */
void rtBigNumFreeElements(PRTBIGNUM pBigNum)
{
    if (pBigNum->pauElements)
    {
        // Both the flag and cAllocated are needed here, so a record must be freed before its
        // header is wiped. The pointer is left as it was; the caller has to clear it if the record
        // lives on.
        if (pBigNum->fSensitive)
            RTMemSaferFree(pBigNum->pauElements, (size_t)pBigNum->cAllocated * sizeof(uint64_t));
        else
            RTMemFree(pBigNum->pauElements);
    }
}

/** Drops zero elements from the top. */
inline void rtBigNumTrim(PRTBIGNUM pBigNum)
{
    // The magnitude routines expect a nonzero top element: the comparison decides by length first,
    // and the bit width reads the top element alone. Lowering cUsed over zeros also leaves
    // everything above the used part zero. A value that shrinks to nothing loses its sign, so
    // there is no negative zero.
    uint32_t cUsed = pBigNum->cUsed;
    while (cUsed > 0 && pBigNum->pauElements[cUsed - 1] == 0)
        cUsed--;
    pBigNum->cUsed = cUsed;
    if (!cUsed)
        pBigNum->fNegative = 0;
}

/** Makes the number a non-negative zero (the allocation stays). */
inline void rtBigNumSetZero(PRTBIGNUM pBigNum)
{
    // The status can be ignored, since a used count of 0 cannot exceed the allocation and so
    // cannot fail. The elements given up are zeroed on the way.
    rtBigNumSetUsed(pBigNum, 0);
    pBigNum->fNegative = 0;
}

/** Sets the magnitude to a single-element value (the sign stays). */
int rtBigNumSetU64(PRTBIGNUM pBigNum, uint64_t uValue)
{
    // Zero is stored as no elements at all rather than one zero element. Shrinking through
    // rtBigNumSetUsed also clears the higher elements of a previous, longer value.
    int rc = rtBigNumSetUsed(pBigNum, uValue ? 1 : 0);
    if (RT_SUCCESS(rc) && uValue)
        pBigNum->pauElements[0] = uValue;
    return rc;
}

/** Copies the magnitude of pSrc into pDst (distinct records; the sign stays). */
int rtBigNumMagnitudeCopy(PRTBIGNUM pDst, PCRTBIGNUM pSrc)
{
    // Sizing the destination first clears its surplus elements when it was longer than the source.
    // The pointers are read afterwards because the destination may have been reallocated.
    int rc = rtBigNumSetUsed(pDst, pSrc->cUsed);
    if (RT_SUCCESS(rc) && pSrc->cUsed)
        std::memcpy(pDst->pauElements, pSrc->pauElements, (size_t)pSrc->cUsed * sizeof(uint64_t));
    return rc;
}

/** A scratch record with the given sensitivity, freed on destruction. */
struct RTBigNumTemp
{
    RTBIGNUM Num;
    explicit RTBigNumTemp(bool fSensitive)
    {
        // The scratch record stays plain for its whole life: fCurScrambled is 0 and no
        // RTBigNumAccess handles it. The sensitivity flag selects the allocator used for growth
        // and for the destructor's free.
        std::memset(&Num, 0, sizeof(Num));
        Num.fSensitive = fSensitive;
    }
    ~RTBigNumTemp()
    {
        rtBigNumFreeElements(&Num);
    }
    RTBigNumTemp(const RTBigNumTemp &) = delete;
    RTBigNumTemp &operator=(const RTBigNumTemp &) = delete;
};

/*
 * Magnitude arithmetic.
 */

/** Compares magnitudes: -1, 0 or 1. */
int rtBigNumMagnitudeCompare(PCRTBIGNUM pLeft, PCRTBIGNUM pRight)
{
    // With trimmed operands the longer one is larger, so the element loop runs only for equal
    // lengths. It starts at the top and the first difference decides. Two zeros have no elements
    // and compare equal.
    if (pLeft->cUsed != pRight->cUsed)
        return pLeft->cUsed < pRight->cUsed ? -1 : 1;
    for (uint32_t i = pLeft->cUsed; i-- > 0;)
        if (pLeft->pauElements[i] != pRight->pauElements[i])
            return pLeft->pauElements[i] < pRight->pauElements[i] ? -1 : 1;
    return 0;
}

/** |pResult| = |pA| + |pB|; pResult may be pA or pB. */
int rtBigNumMagnitudeAdd(PRTBIGNUM pResult, PCRTBIGNUM pA, PCRTBIGNUM pB)
{
    // The lengths are saved before the result is resized, because that changes cUsed of an operand
    // which is also the result. The element pointers are fetched after the resize for the same
    // reason.
    uint32_t const cA   = pA->cUsed;
    uint32_t const cB   = pB->cUsed;
    uint32_t const cMax = RT_MAX(cA, cB);
    int rc = rtBigNumSetUsed(pResult, cMax);
    if (RT_FAILURE(rc))
        return rc;
    const uint64_t *puA = pA->pauElements;
    const uint64_t *puB = pB->pauElements;
    uint64_t       *puR = pResult->pauElements;
    uint64_t uCarry = 0;
    for (uint32_t i = 0; i < cMax; i++)
    {
        RTBIGNUMU128 const uSum = (RTBIGNUMU128)(i < cA ? puA[i] : 0) + (i < cB ? puB[i] : 0) + uCarry;
        puR[i] = (uint64_t)uSum;
        uCarry = (uint64_t)(uSum >> 64);
    }
    if (uCarry)
    {
        // This second growth may move the buffer, so the top element is written through the record
        // rather than through puR. Adding 1 to the single element 2^64-1 gives elements 0 and 1.
        rc = rtBigNumSetUsed(pResult, cMax + 1);
        if (RT_FAILURE(rc))
            return rc;
        pResult->pauElements[cMax] = 1;
    }
    return VINF_SUCCESS;
}

/** |pResult| = |pBig| - |pSmall| where |pBig| >= |pSmall|; pResult may be either operand. */
int rtBigNumMagnitudeSub(PRTBIGNUM pResult, PCRTBIGNUM pBig, PCRTBIGNUM pSmall)
{
    uint32_t const cBig   = pBig->cUsed;
    uint32_t const cSmall = pSmall->cUsed;
    // When the result is the larger operand it already has the right length, so this path cannot
    // fail. The bit-by-bit division depends on that when it ignores the status.
    if (pResult != pBig)
    {
        /* Zero-extend the subtrahend when it is the result record itself. */
        int rc = rtBigNumSetUsed(pResult, cBig);
        if (RT_FAILURE(rc))
            return rc;
    }
    uint64_t       *puR = pResult->pauElements;
    const uint64_t *puB = pBig->pauElements;
    const uint64_t *puS = pSmall->pauElements;
    if (cBig)
    {
        // If the smaller operand is the result, it was just extended with zeros to cBig and can be
        // subtracted at full length. Otherwise its array may end at cSmall and must not be read
        // beyond that.
        if (cSmall == cBig || pSmall == pResult)
            rtBigNumElementsSub(puR, puB, puS, cBig);
        else
        {
            /* The subtrahend is zero-extended to the minuend's length. */
            uint64_t uBorrow = rtBigNumElementsSub(puR, puB, puS, cSmall);
            for (uint32_t i = cSmall; i < cBig; i++)
            {
                uint64_t const uElement = puB[i];
                puR[i]  = uElement - uBorrow;
                // A borrow passes through an element only if that element is 0. Subtracting 1 from
                // elements 0, 1 gives 2^64-1, 0, and the trim then removes the top one.
                uBorrow = uElement < uBorrow;
            }
        }
    }
    rtBigNumTrim(pResult);
    return VINF_SUCCESS;
}

/** |pResult| = |pA| * |pB|; pResult distinct from both. */
int rtBigNumMagnitudeMultiply(PRTBIGNUM pResult, PCRTBIGNUM pA, PCRTBIGNUM pB)
{
    if (!pA->cUsed || !pB->cUsed)
    {
        rtBigNumSetZero(pResult);
        return VINF_SUCCESS;
    }
    // A product of cA and cB elements needs cA + cB elements or one less. The full size is
    // reserved and the trim removes the top element when it stayed zero: 3 * 5 reserves two
    // elements and keeps one.
    int rc = rtBigNumSetUsed(pResult, pA->cUsed + pB->cUsed);
    if (RT_FAILURE(rc))
        return rc;
    rtBigNumElementsMultiply(pResult->pauElements, pA->pauElements, pA->cUsed, pB->pauElements, pB->cUsed);
    rtBigNumTrim(pResult);
    return VINF_SUCCESS;
}

/** |pResult| = |pValue| << cBits; distinct records. */
int rtBigNumMagnitudeShiftLeft(PRTBIGNUM pResult, PCRTBIGNUM pValue, uint32_t cBits)
{
    uint32_t const cOldBits = rtBigNumMagnitudeBitWidth(pValue);
    if (!cOldBits)
    {
        rtBigNumSetZero(pResult);
        return VINF_SUCCESS;
    }
    // The new width is computed in 32 bits, so a sum that wraps shows up as smaller than the old
    // width and is refused. A 60-bit value shifted by 10 becomes 70 bits wide and gets two
    // elements.
    uint32_t const cNewBits = cOldBits + cBits;
    if (cNewBits < cOldBits)
        return VERR_OUT_OF_RANGE;
    uint32_t const cNewUsed = cNewBits / 64 + (cNewBits % 64 != 0);
    // Zeroing the result before sizing it leaves the elements below offElements at zero, which the
    // copy below does not write. It also supplies the zero for an untouched top element.
    rtBigNumSetZero(pResult);
    int rc = rtBigNumSetUsed(pResult, cNewUsed);
    if (RT_FAILURE(rc))
        return rc;
    uint32_t const  offElements = cBits / 64;
    uint32_t const  cShift      = cBits % 64;
    const uint64_t *puSrc       = pValue->pauElements;
    uint64_t       *puDst       = &pResult->pauElements[offElements];
    uint32_t const  cSrc        = pValue->cUsed;
    if (!cShift)
        std::memcpy(puDst, puSrc, (size_t)cSrc * sizeof(uint64_t));
    else
    {
        // The whole-element case is separate because shifting a 64-bit value by 64 - 0 bits is
        // undefined in C++. Here cShift is 1 to 63.
        uint64_t uCarry = 0;
        for (uint32_t i = 0; i < cSrc; i++)
        {
            uint64_t const uElement = puSrc[i];
            puDst[i] = (uElement << cShift) | uCarry;
            uCarry   = uElement >> (64 - cShift);
        }
        // The test keeps the write in range. If the shifted value needs no further element, the
        // carry is zero and puDst[cSrc] may lie outside the used part.
        if (uCarry)
            puDst[cSrc] = uCarry;
    }
    return VINF_SUCCESS;
}

/** |pResult| = |pValue| >> cBits; distinct records. */
int rtBigNumMagnitudeShiftRight(PRTBIGNUM pResult, PCRTBIGNUM pValue, uint32_t cBits)
{
    uint32_t const cOldBits = rtBigNumMagnitudeBitWidth(pValue);
    rtBigNumSetZero(pResult);
    // Shifting out all significant bits leaves the zero set just above. Past this point at least
    // one bit survives, so offElements is a valid index into the source.
    if (cBits >= cOldBits)
        return VINF_SUCCESS;
    uint32_t const cNewBits = cOldBits - cBits;
    uint32_t const cNewUsed = cNewBits / 64 + (cNewBits % 64 != 0);
    int rc = rtBigNumSetUsed(pResult, cNewUsed);
    if (RT_FAILURE(rc))
        return rc;
    uint32_t const  offElements = cBits / 64;
    uint32_t const  cShift      = cBits % 64;
    const uint64_t *puSrc       = &pValue->pauElements[offElements];
    uint32_t const  cSrc        = pValue->cUsed - offElements;
    uint64_t       *puDst       = pResult->pauElements;
    if (!cShift)
        std::memcpy(puDst, puSrc, (size_t)cNewUsed * sizeof(uint64_t));
    else
        for (uint32_t i = 0; i < cNewUsed; i++)
        {
            // Each result element joins the high bits of its source element with the low bits of
            // the one above. The top source element has no neighbour, so zero is used there.
            // Shifting elements 0, 1 right by 4 gives 2^60 in the low element.
            uint64_t const uAbove = i + 1 < cSrc ? puSrc[i + 1] : 0;
            puDst[i] = (puSrc[i] >> cShift) | (uAbove << (64 - cShift));
        }
    rtBigNumTrim(pResult);
    return VINF_SUCCESS;
}

/**
 * Bit-by-bit division of magnitudes: the remainder takes one dividend bit
 * at a time from the top and the divisor is subtracted whenever it fits.
 * pQuotient may be null.
 */
int rtBigNumMagnitudeDivideBits(PRTBIGNUM pQuotient, PRTBIGNUM pRemainder, PCRTBIGNUM pDividend, PCRTBIGNUM pDivisor)
{
    rtBigNumSetZero(pRemainder);
    int rc;
    if (pQuotient)
    {
        // The quotient is cleared and then sized like the dividend, since its bits are ORed in at
        // their own positions. Unused top elements go at the end.
        rtBigNumSetZero(pQuotient);
        rc = rtBigNumSetUsed(pQuotient, pDividend->cUsed);
        if (RT_FAILURE(rc))
            return rc;
    }
    for (uint32_t iBit = rtBigNumMagnitudeBitWidth(pDividend); iBit-- > 0;)
    {
        // For 7 / 2 the dividend bits 1, 1, 1 make the remainder 1, then 3, then 3. The divisor
        // fits in the last two rounds, which leaves 1 each time and sets quotient bits 1 and 0:
        // quotient 3, remainder 1.
        uint64_t const uBit = (pDividend->pauElements[iBit / 64] >> (iBit % 64)) & 1;
        if (pRemainder->cUsed)
        {
            uint64_t const uOut = rtBigNumElementsShiftLeftOne(pRemainder->pauElements, pRemainder->cUsed, uBit);
            if (uOut)
            {
                // The remainder has no spare element on top, so a bit shifted out needs a new one.
                // Its value is 1 because a one-bit shift can push out a single bit.
                rc = rtBigNumSetUsed(pRemainder, pRemainder->cUsed + 1);
                if (RT_FAILURE(rc))
                    return rc;
                pRemainder->pauElements[pRemainder->cUsed - 1] = 1;
            }
        }
        else if (uBit)
        {
            // An empty remainder has no element to shift into. Leading zero bits leave it empty,
            // and the first set bit creates the element.
            rc = rtBigNumSetU64(pRemainder, 1);
            if (RT_FAILURE(rc))
                return rc;
        }
        int const iDiff = rtBigNumMagnitudeCompare(pRemainder, pDivisor);
        if (iDiff >= 0)
        {
            // The remainder was below the divisor before the shift, so it is now below twice the
            // divisor and one subtraction is enough. Subtracting in place on the larger operand
            // needs no allocation and keeps the remainder trimmed for the next comparison.
            if (iDiff == 0)
                rtBigNumSetUsed(pRemainder, 0);
            else
                rtBigNumMagnitudeSub(pRemainder, pRemainder, pDivisor);
            if (pQuotient)
                pQuotient->pauElements[iBit / 64] |= RT_BIT_64(iBit % 64);
        }
    }
    if (pQuotient)
        rtBigNumTrim(pQuotient);
    return VINF_SUCCESS;
}

/**
 * Long division state: the divisor normalised so that its top bit is set,
 * and the working copy of the dividend.  Kept across calls when the same
 * divisor is used again (modular exponentiation).
 */
struct RTBigNumKnuth
{
    RTBigNumTemp    Divisor;    /**< The shifted divisor (unused when no shift is needed). */
    RTBigNumTemp    Work;       /**< The shifted dividend with one extra element on top. */
    PCRTBIGNUM      pDivisor;   /**< The normalised divisor to use. */
    uint32_t        cShift;     /**< Bits the divisor was shifted left by. */

    explicit RTBigNumKnuth(bool fSensitive)
        : Divisor(fSensitive), Work(fSensitive), pDivisor(NULL), cShift(0)
    { }

    /** Normalises the divisor (at least two elements). */
    int prepare(PCRTBIGNUM pOrgDivisor)
    {
        // Setting the divisor's top bit keeps the digit estimates in divide close to the true
        // digits. A top element of 1 gives a shift of 63, one of 2^63 or more gives 0. The element
        // must be nonzero, or the leading-zero count is undefined.
        cShift = (uint32_t)__builtin_clzll(pOrgDivisor->pauElements[pOrgDivisor->cUsed - 1]);
        if (!cShift)
        {
            // Without a shift the state just points at the caller's record. That record has to
            // stay alive, unchanged and unscrambled for as long as divide is called.
            pDivisor = pOrgDivisor;
            return VINF_SUCCESS;
        }
        pDivisor = &Divisor.Num;
        return rtBigNumMagnitudeShiftLeft(&Divisor.Num, pOrgDivisor, cShift);
    }

    /**
     * Divides the dividend (not below the divisor, at least as many elements)
     * by the prepared divisor; the quotient is optional.
     */
    int divide(PRTBIGNUM pQuotient, PRTBIGNUM pRemainder, PCRTBIGNUM pDividend)
    {
        // Dividend and divisor are scaled by the same power of two, which leaves the quotient
        // unchanged and scales the remainder. There are m + 1 quotient digits: a five-element
        // dividend and a three-element divisor give m = 2 and the digits j = 2, 1, 0.
        uint32_t const n  = pDivisor->cUsed;
        uint32_t const cU = pDividend->cUsed + 1;
        uint32_t const m  = pDividend->cUsed - n;

        /* The working dividend: shifted by the same amount, one more element on top. */
        PRTBIGNUM const pWork = &Work.Num;
        int rc = rtBigNumSetUsed(pWork, cU);
        if (RT_FAILURE(rc))
            return rc;
        uint64_t       *puU   = pWork->pauElements;
        const uint64_t *puSrc = pDividend->pauElements;
        if (!cShift)
        {
            std::memcpy(puU, puSrc, (size_t)(cU - 1) * sizeof(uint64_t));
            puU[cU - 1] = 0;
        }
        else
        {
            uint64_t uCarry = 0;
            for (uint32_t i = 0; i < cU - 1; i++)
            {
                uint64_t const uElement = puSrc[i];
                puU[i] = (uElement << cShift) | uCarry;
                uCarry = uElement >> (64 - cShift);
            }
            // The bits pushed out of the dividend's top land in the extra element. Without a shift
            // that element is 0, but the first digit still reads it as the top of its window.
            puU[cU - 1] = uCarry;
        }

        uint64_t *puQ = NULL;
        if (pQuotient)
        {
            rtBigNumSetZero(pQuotient);
            rc = rtBigNumSetUsed(pQuotient, m + 1);
            if (RT_FAILURE(rc))
                return rc;
            puQ = pQuotient->pauElements;
        }

        const uint64_t *puV   = pDivisor->pauElements;
        uint64_t const  uVTop = puV[n - 1];
        // This is the reason for the minimum of two divisor elements. Single-element divisors are
        // sent elsewhere by the callers.
        uint64_t const  uVNext = puV[n - 2];
        // Digits are produced from the most significant down. After each round the part of the
        // window that was handled is below the divisor, so the next window's top element cannot
        // exceed uVTop.
        for (uint32_t j = m + 1; j-- > 0;)
        {
            /* Estimate the quotient digit from the top of the window. */
            uint64_t const uUTop = puU[j + n];
            uint64_t const uUMid = puU[j + n - 1];
            uint64_t const uULow = puU[j + n - 2];
            uint64_t uEstimate, uRHat;
            bool     fOverflow;
            if (uUTop == uVTop)
            {
                // Equal top elements would make the hardware quotient exceed 64 bits, so the
                // largest digit is taken instead. Its remainder follows directly: uUTop * 2^64 +
                // uUMid - (2^64-1) * uVTop equals uUMid + uVTop when uUTop == uVTop.
                uEstimate = UINT64_MAX;
                uRHat     = uUMid + uVTop;
                fOverflow = uRHat < uUMid;
            }
            else
            {
                uEstimate = rtBigNumDivU128ByU64(uUTop, uUMid, uVTop, &uRHat);
                fOverflow = false;
            }
            while (!fOverflow)
            {
                // The estimate so far ignores the divisor's second element. It is too large if
                // uEstimate * uVNext exceeds uRHat * 2^64 + uULow, and is then lowered by one
                // while uVTop goes back into uRHat. Once uRHat passes 64 bits the right side is
                // larger than any possible product, so the loop ends.
                RTUINT128U Product, Value;
                Value.s.Lo = uEstimate;
                Value.s.Hi = 0;
                RTUInt128MulByU64(&Product, &Value, uVNext);
                if (   Product.s.Hi < uRHat
                    || (Product.s.Hi == uRHat && Product.s.Lo <= uULow))
                    break;
                uEstimate--;
                uRHat    += uVTop;
                fOverflow = uRHat < uVTop;
            }

            /* Multiply and subtract; add back when that went below zero. */
            uint64_t const uSub = rtBigNumElementsMulSub(&puU[j], puV, n, uEstimate);
            uint64_t const uTop = puU[j + n];
            // The top element takes what the multiply-subtract could not take from the lower n
            // elements. If it is smaller than that amount, the window went negative and the
            // estimate was still one too large.
            puU[j + n] = uTop - uSub;
            if (uTop < uSub)
            {
                // After normalisation and the two-element check, adding the divisor back once is
                // enough. The carry out of the addition cancels the wrapped top element, and the
                // digit is corrected to match.
                uint64_t const uCarry = rtBigNumElementsAddInPlace(&puU[j], puV, n);
                puU[j + n] += uCarry;
                uEstimate--;
            }
            if (puQ)
                puQ[j] = uEstimate;
        }

        // The working copy now holds the remainder, still scaled by 2^cShift. Shifting right by
        // the same amount restores it without losing set bits, because the scaled remainder is a
        // multiple of 2^cShift.
        rtBigNumTrim(pWork);
        if (!cShift)
            rc = rtBigNumMagnitudeCopy(pRemainder, pWork);
        else
            rc = rtBigNumMagnitudeShiftRight(pRemainder, pWork, cShift);
        if (pQuotient)
            rtBigNumTrim(pQuotient);
        return rc;
    }
};

/**
 * Remainder of magnitudes, also the reduction step of the modular power.
 * The divisor must not be zero.  pKnuth, when given, holds the long
 * division state prepared for this divisor.
 */
int rtBigNumMagnitudeRemainder(PRTBIGNUM pRemainder, PCRTBIGNUM pDividend, PCRTBIGNUM pDivisor, RTBigNumKnuth *pKnuth)
{
    pRemainder->fNegative = 0;
    // Anything modulo 1 is zero, as is a zero dividend. The comparison that follows settles
    // dividends not above the divisor, so the long division gets a dividend that is larger and has
    // at least as many elements.
    if (!pDividend->cUsed || (pDivisor->cUsed == 1 && pDivisor->pauElements[0] == 1))
    {
        rtBigNumSetZero(pRemainder);
        return VINF_SUCCESS;
    }
    int const iDiff = rtBigNumMagnitudeCompare(pDividend, pDivisor);
    if (iDiff < 0)
        return rtBigNumMagnitudeCopy(pRemainder, pDividend);
    if (iDiff == 0)
    {
        rtBigNumSetZero(pRemainder);
        return VINF_SUCCESS;
    }
    if (pDivisor->cUsed > 1)
    {
        // A caller reducing by the same divisor many times passes its prepared state, which saves
        // normalising the divisor and allocating the scratch records on each call. The state must
        // come from this same pDivisor, since its own copy is the one used.
        if (pKnuth)
            return pKnuth->divide(NULL, pRemainder, pDividend);
        RTBigNumKnuth Knuth(pDividend->fSensitive);
        int rc = Knuth.prepare(pDivisor);
        if (RT_SUCCESS(rc))
            rc = Knuth.divide(NULL, pRemainder, pDividend);
        return rc;
    }
    return rtBigNumMagnitudeDivideBits(NULL, pRemainder, pDividend, pDivisor);
}

/** Quotient and remainder of magnitudes by the division rules; both results start as zero. */
int rtBigNumMagnitudeDivide(PRTBIGNUM pQuotient, PRTBIGNUM pRemainder, PCRTBIGNUM pDividend, PCRTBIGNUM pDivisor,
                            bool fForceLong)
{
    rtBigNumSetZero(pQuotient);
    rtBigNumSetZero(pRemainder);
    // The simple cases come first: zero gives 0 and 0, a divisor of 1 copies the dividend, a
    // smaller dividend becomes the remainder, and equal magnitudes give quotient 1. The rest has a
    // dividend strictly above the divisor.
    if (!pDividend->cUsed)
        return VINF_SUCCESS;
    if (pDivisor->cUsed == 1 && pDivisor->pauElements[0] == 1)
        return rtBigNumMagnitudeCopy(pQuotient, pDividend);
    int const iDiff = rtBigNumMagnitudeCompare(pDividend, pDivisor);
    if (iDiff < 0)
        return rtBigNumMagnitudeCopy(pRemainder, pDividend);
    if (iDiff == 0)
        return rtBigNumSetU64(pQuotient, 1);

    // Dividends of three or more elements use Knuth's method, or the bit loop when the divisor has
    // one element. fForceLong sends even small operands through the bit loop, but only after the
    // simple cases above.
    if (pDividend->cUsed > 2 || fForceLong)
    {
        if (pDivisor->cUsed == 1 || fForceLong)
            return rtBigNumMagnitudeDivideBits(pQuotient, pRemainder, pDividend, pDivisor);
        RTBigNumKnuth Knuth(pDividend->fSensitive);
        int rc = Knuth.prepare(pDivisor);
        if (RT_SUCCESS(rc))
            rc = Knuth.divide(pQuotient, pRemainder, pDividend);
        return rc;
    }

    int rc;
    if (pDividend->cUsed == 2)
    {
        uint64_t const uHi = pDividend->pauElements[1];
        uint64_t const uLo = pDividend->pauElements[0];
        uint64_t uQHi = 0, uQLo, uRem;
        if (pDivisor->cUsed == 1)
        {
            /* 128-by-64-bit division: high quotient word first when needed. */
            uint64_t const uDivisor = pDivisor->pauElements[0];
            uint64_t       uHiRem   = uHi;
            // Reducing the high word first keeps the 128-by-64 division within its precondition.
            // With uHi = 7 and a divisor of 3, the high quotient word is 2 and the remaining high
            // word 1, which is below the divisor.
            if (uHi >= uDivisor)
            {
                uQHi   = uHi / uDivisor;
                uHiRem = uHi % uDivisor;
            }
            uQLo = rtBigNumDivU128ByU64(uHiRem, uLo, uDivisor, &uRem);
            rc = rtBigNumSetUsed(pRemainder, 1);
            if (RT_SUCCESS(rc))
                pRemainder->pauElements[0] = uRem;
        }
        else
        {
            // A two-element divisor has a nonzero top element, so this 128-bit divisor cannot be
            // zero. The quotient then fits in one element, and the trims at the end drop the zero
            // top words.
            RTBIGNUMU128 const uDivisor = ((RTBIGNUMU128)pDivisor->pauElements[1] << 64) | pDivisor->pauElements[0];
            RTBIGNUMU128       uRem128;
            RTBIGNUMU128 const uQ = rtBigNumU128DivRem(((RTBIGNUMU128)uHi << 64) | uLo, uDivisor, &uRem128);
            uQHi = (uint64_t)(uQ >> 64);
            uQLo = (uint64_t)uQ;
            rc = rtBigNumSetUsed(pRemainder, 2);
            if (RT_SUCCESS(rc))
            {
                pRemainder->pauElements[0] = (uint64_t)uRem128;
                pRemainder->pauElements[1] = (uint64_t)(uRem128 >> 64);
            }
        }
        if (RT_SUCCESS(rc))
            rc = rtBigNumSetUsed(pQuotient, 2);
        if (RT_SUCCESS(rc))
        {
            pQuotient->pauElements[0] = uQLo;
            pQuotient->pauElements[1] = uQHi;
        }
    }
    else
    {
        uint64_t const uDividend = pDividend->pauElements[0];
        // The divisor has one element here too, because a longer one would have compared as larger
        // than the dividend and returned earlier.
        uint64_t const uDivisor  = pDivisor->pauElements[0];
        rc = rtBigNumSetU64(pQuotient, uDividend / uDivisor);
        if (RT_SUCCESS(rc))
            rc = rtBigNumSetU64(pRemainder, uDividend % uDivisor);
    }
    rtBigNumTrim(pQuotient);
    rtBigNumTrim(pRemainder);
    return rc;
}

/** Signed addition (bSign flips the second operand's sign for subtraction). */
int rtBigNumAddSub(PRTBIGNUM pResult, PCRTBIGNUM pA, PCRTBIGNUM pB, bool fSubtract)
{
    // Both signs are copied before the calculation, since the result may be the same record as an
    // operand. For subtraction the second sign is flipped: 5 - (-3) sees two non-negative values
    // and adds the magnitudes to 8.
    bool const fNegA = pA->fNegative;
    bool const fNegB = (bool)pB->fNegative != fSubtract;
    int rc;
    if (fNegA == fNegB)
    {
        rc = rtBigNumMagnitudeAdd(pResult, pA, pB);
        pResult->fNegative = fNegA;
    }
    else
    {
        // With different signs the smaller magnitude is subtracted from the larger, and the larger
        // one's sign wins. 3 + (-5) computes 5 - 3 and comes out as -2.
        int const iDiff = rtBigNumMagnitudeCompare(pA, pB);
        if (iDiff >= 0)
        {
            rc = rtBigNumMagnitudeSub(pResult, pA, pB);
            pResult->fNegative = fNegA;
        }
        else
        {
            rc = rtBigNumMagnitudeSub(pResult, pB, pA);
            pResult->fNegative = fNegB;
        }
    }
    if (!pResult->cUsed)
        pResult->fNegative = 0;
    return rc;
}

/** True when the record pointer is plausible. */
inline bool rtBigNumIsValid(PCRTBIGNUM pBigNum)
{
    return RT_VALID_PTR(pBigNum);
}

} /* anonymous namespace */


/*
 * 128-bit product.
 */

RTDECL(PRTUINT128U) RTUInt128MulByU64(PRTUINT128U pResult, PCRTUINT128U pValue, uint64_t uFactor) RT_NOEXCEPT
{
    // The product is reduced modulo 2^128: bits of the high half's product above 64 are dropped.
    // The result is exact when the high half is 0, which is how the long division calls it. Both
    // input halves are used before the result is stored, so the two records may be the same.
    RTBIGNUMU128 const uLow  = (RTBIGNUMU128)pValue->s.Lo * uFactor;
    uint64_t const     uHigh = pValue->s.Hi * uFactor;
    pResult->s.Lo = (uint64_t)uLow;
    pResult->s.Hi = (uint64_t)(uLow >> 64) + uHigh;
    return pResult;
}


/*
 * Initialisation and destruction.
 */

RTDECL(int) RTBigNumInit(PRTBIGNUM pBigNum, uint32_t fFlags, void const *pvRaw, size_t cbRaw) RT_NOEXCEPT
{
    if (!rtBigNumIsValid(pBigNum))
        return VERR_INVALID_POINTER;
    if (cbRaw && !RT_VALID_PTR(pvRaw))
        return VERR_INVALID_POINTER;
    bool const fBig    = RT_BOOL(fFlags & RTBIGNUMINIT_F_ENDIAN_BIG);
    bool const fLittle = RT_BOOL(fFlags & RTBIGNUMINIT_F_ENDIAN_LITTLE);
    bool const fUnsigned = RT_BOOL(fFlags & RTBIGNUMINIT_F_UNSIGNED);
    bool const fSigned   = RT_BOOL(fFlags & RTBIGNUMINIT_F_SIGNED);
    // Exactly one byte order and exactly one signedness must be given. Neither or both of a pair
    // is refused before the record is touched.
    if (fBig == fLittle || fUnsigned == fSigned)
        return VERR_INVALID_PARAMETER;

    // Earlier contents are overwritten without being freed, so the record must not own elements
    // when it is initialised.
    std::memset(pBigNum, 0, sizeof(*pBigNum));
    pBigNum->fSensitive = RT_BOOL(fFlags & RTBIGNUMINIT_F_SENSITIVE);

    /* Byte iOff counted from the least significant end. */
    const uint8_t *pbRaw = static_cast<const uint8_t *>(pvRaw);
    auto byteAt = [&](size_t iOff) -> uint8_t { return fBig ? pbRaw[cbRaw - 1 - iOff] : pbRaw[iOff]; };

    /* Significant bytes. */
    size_t cbSig = cbRaw;
    // The top bit of the most significant byte marks a negative signed input. Redundant 0xff bytes
    // are stripped from it, but one byte is kept so that -1 still has something to convert. Other
    // input loses its leading zero bytes and may end up empty, which is zero.
    if (fSigned && cbSig && (byteAt(cbSig - 1) & 0x80))
    {
        pBigNum->fNegative = 1;
        while (cbSig > 1 && byteAt(cbSig - 1) == 0xff)
            cbSig--;
    }
    else
        while (cbSig > 0 && byteAt(cbSig - 1) == 0)
            cbSig--;

    size_t const cbAligned = RT_ALIGN_Z(cbSig, 8);
    // The bound is exclusive, so at most RTBIGNUM_MAX_ELEMENTS - 1 elements are filled. That
    // leaves room for the additional element a negative value may need below.
    if (cbAligned >= (size_t)RTBIGNUM_MAX_ELEMENTS * 8)
        return VERR_OUT_OF_RANGE;
    uint32_t const cUsed = (uint32_t)(cbAligned / 8);
    if (cUsed)
    {
        int rc = rtBigNumSetUsed(pBigNum, cUsed);
        if (RT_FAILURE(rc))
        {
            pBigNum->fNegative = 0;
            return rc;
        }

        /* Fill from the least significant end; sign-extend the last element. */
        uint64_t *puElements = pBigNum->pauElements;
        uint64_t const uFill = pBigNum->fNegative ? UINT64_MAX : 0;
        for (uint32_t i = 0; i < cUsed; i++)
        {
            size_t const offFirst = (size_t)i * 8;
            size_t const cbHere   = RT_MIN(cbSig - offFirst, (size_t)8);
            // A partly filled top element gets sign bits above its bytes. The signed big-endian
            // input ff 38 is cut to 38, the fill makes it 0xffffffffffffff38, and the negation
            // turns that into the magnitude 200. Full elements skip the fill, as a shift by 64
            // would be undefined.
            uint64_t uElement = cbHere < 8 ? uFill << (cbHere * 8) : 0;
            for (size_t iByte = 0; iByte < cbHere; iByte++)
                uElement |= (uint64_t)byteAt(offFirst + iByte) << (iByte * 8);
            puElements[i] = uElement;
        }

        /* A negative value becomes its magnitude: two's complement negation. */
        if (pBigNum->fNegative)
        {
            uint64_t uCarry = 1;
            for (uint32_t i = 0; i < cUsed; i++)
            {
                uint64_t const uElement = ~puElements[i] + uCarry;
                // The added 1 moves up only while the inverted elements wrap to zero, that is,
                // while the original elements were zero.
                uCarry        = uCarry && uElement == 0;
                puElements[i] = uElement;
            }
            if (uCarry)
            {
                /* All-zero low elements: the magnitude is a power of 2^64 one element higher. */
                rc = rtBigNumSetUsed(pBigNum, cUsed + 1);
                if (RT_FAILURE(rc))
                {
                    rtBigNumFreeElements(pBigNum);
                    std::memset(pBigNum, 0, sizeof(*pBigNum));
                    return rc;
                }
                pBigNum->pauElements[cUsed] = 1;
            }
        }
        rtBigNumTrim(pBigNum);
    }
    rtBigNumScramble(pBigNum);
    return VINF_SUCCESS;
}


// Only the sensitivity flag is accepted, since byte order and signedness have no meaning without
// input bytes. As with RTBigNumInit, a record that still owns elements must be destroyed first.
RTDECL(int) RTBigNumInitZero(PRTBIGNUM pBigNum, uint32_t fFlags) RT_NOEXCEPT
{
    if (fFlags & ~RTBIGNUMINIT_F_SENSITIVE)
        return VERR_INVALID_PARAMETER;
    if (!rtBigNumIsValid(pBigNum))
        return VERR_INVALID_POINTER;
    std::memset(pBigNum, 0, sizeof(*pBigNum));
    pBigNum->fSensitive = RT_BOOL(fFlags & RTBIGNUMINIT_F_SENSITIVE);
    // A sensitive zero has no elements, yet it must be marked as scrambled, because the next
    // operation refuses a sensitive record that is not.
    rtBigNumScramble(pBigNum);
    return VINF_SUCCESS;
}


// The copy takes over the source's sensitivity along with its value, so no separate check is
// needed as with an ordinary result. The target is treated as uninitialised, and its old contents
// are not freed.
RTDECL(int) RTBigNumClone(PRTBIGNUM pBigNum, PCRTBIGNUM pSrc) RT_NOEXCEPT
{
    if (!rtBigNumIsValid(pBigNum))
        return VERR_INVALID_POINTER;
    RTBigNumAccess Access;
    int rc = Access.enter({}, {pSrc}, false /*fDistinctResults*/);
    if (RT_FAILURE(rc))
        return rc;
    std::memset(pBigNum, 0, sizeof(*pBigNum));
    pBigNum->fSensitive = pSrc->fSensitive;
    rc = rtBigNumMagnitudeCopy(pBigNum, pSrc);
    if (RT_SUCCESS(rc))
        pBigNum->fNegative = pSrc->fNegative;
    // The new record is not registered with Access, which covers the source alone, so it has to be
    // scrambled explicitly. This also happens after a failed copy, which leaves the record in a
    // state that later operations accept.
    rtBigNumScramble(pBigNum);
    return rc;
}


// A null pointer and a record without elements both count as success, so destroying a number twice
// does no harm. Sensitive records are not unscrambled first, because freeing needs just the
// pointer and the size.
RTDECL(int) RTBigNumDestroy(PRTBIGNUM pBigNum) RT_NOEXCEPT
{
    if (!pBigNum)
        return VINF_SUCCESS;
    if (!rtBigNumIsValid(pBigNum))
        return VERR_INVALID_POINTER;
    if (!pBigNum->pauElements)
        return VINF_SUCCESS;
    // The elements are released before the header is cleared, because the release reads the
    // sensitivity flag and the allocated size from it.
    rtBigNumFreeElements(pBigNum);
    if (pBigNum->fSensitive)
        std::memset(pBigNum, 0, sizeof(*pBigNum));
    else
    {
        pBigNum->pauElements = NULL;
        pBigNum->cUsed       = 0;
        pBigNum->cAllocated  = 0;
    }
    return VINF_SUCCESS;
}


// The destination keeps its own sensitivity and its allocation if that is large enough; just
// magnitude and sign are copied. Assigning a number to itself is accepted and changes nothing.
RTDECL(int) RTBigNumAssign(PRTBIGNUM pDst, PCRTBIGNUM pSrc) RT_NOEXCEPT
{
    RTBigNumAccess Access;
    int rc = Access.enter({pDst}, {pSrc}, false /*fDistinctResults*/);
    if (RT_SUCCESS(rc) && pDst != pSrc)
    {
        rc = rtBigNumMagnitudeCopy(pDst, pSrc);
        if (RT_SUCCESS(rc))
            pDst->fNegative = pSrc->fNegative;
    }
    return rc;
}


/*
 * Widths and bytes.
 */

RTDECL(uint32_t) RTBigNumBitWidth(PCRTBIGNUM pBigNum) RT_NOEXCEPT
{
    if (!rtBigNumIsValid(pBigNum) || !pBigNum->cUsed)
        return 0;
    RTBigNumAccess Access;
    if (RT_FAILURE(Access.add(pBigNum)))
        return 0;
    // A negative number counts one extra bit for the sign. So 128 reports 8 bits and -128 reports
    // 9, which RTBigNumByteWidth rounds up to one and two bytes.
    return rtBigNumMagnitudeBitWidth(pBigNum) + (pBigNum->fNegative ? 1U : 0U);
}


RTDECL(uint32_t) RTBigNumByteWidth(PCRTBIGNUM pBigNum) RT_NOEXCEPT
{
    return (RTBigNumBitWidth(pBigNum) + 7) / 8;
}


// Writes the value right-aligned, in two's complement if it is negative, and fills the unused
// leading bytes. Elements are taken from the least significant up while the output pointer moves
// down from the end. On VERR_BUFFER_OVERFLOW the buffer already holds the low-order bytes.
RTDECL(int) RTBigNumToBytesBigEndian(PCRTBIGNUM pBigNum, void *pvBuf, size_t cbWanted) RT_NOEXCEPT
{
    if (!rtBigNumIsValid(pBigNum) || !RT_VALID_PTR(pvBuf))
        return VERR_INVALID_POINTER;
    if (!cbWanted)
        return VERR_INVALID_PARAMETER;
    RTBigNumAccess Access;
    int rc = Access.add(pBigNum);
    if (RT_FAILURE(rc))
        return rc;

    uint8_t *pbDst = static_cast<uint8_t *>(pvBuf) + cbWanted;  /* written backwards */
    size_t   cbLeft = cbWanted;
    bool const fNegative = pBigNum->fNegative && pBigNum->cUsed;
    // Negative magnitudes are negated on the fly with the carry kept between elements, so the
    // number itself is not modified. For -2^64 the elements 0, 1 come out as 0 and then all ones.
    uint64_t uCarry = 1;
    for (uint32_t i = 0; i < pBigNum->cUsed; i++)
    {
        uint64_t uElement = pBigNum->pauElements[i];
        if (fNegative)
        {
            uElement = ~uElement + uCarry;
            uCarry   = uCarry && uElement == 0;
        }
        if (cbLeft >= 8)
        {
            for (unsigned iByte = 0; iByte < 8; iByte++)
                *--pbDst = (uint8_t)(uElement >> (iByte * 8));
            cbLeft -= 8;
            continue;
        }

        /* A last, partial element: only its remaining bytes, and the rest must be sign bits. */
        for (unsigned iByte = 0; iByte < cbLeft; iByte++)
            *--pbDst = (uint8_t)(uElement >> (iByte * 8));
        // Reaching this point with further elements to come, or with no space left for this one,
        // means that the value is too long. Past the check cbLeft is 1 to 7, which keeps the
        // shifts below within range.
        if (i + 1 < pBigNum->cUsed || !cbLeft)
            return VERR_BUFFER_OVERFLOW;
        uint64_t const uHigh    = uElement >> (cbLeft * 8);
        uint64_t const uAllOnes = UINT64_MAX >> (cbLeft * 8);
        if (fNegative ? uHigh != uAllOnes : uHigh != 0)
            return VERR_BUFFER_OVERFLOW;
        cbLeft = 0;
        break;
    }
    // Bytes not covered by elements are the leading ones in big-endian order. The value 0x1234 in
    // a 10-byte buffer takes eight bytes from its element and two zero bytes here; a zero value
    // fills the whole buffer this way.
    if (cbLeft)
        std::memset(static_cast<uint8_t *>(pvBuf), fNegative ? 0xff : 0x00, cbLeft);
    return VINF_SUCCESS;
}


/*
 * Comparison.
 */

RTDECL(int) RTBigNumCompare(PRTBIGNUM pLeft, PRTBIGNUM pRight) RT_NOEXCEPT
{
    RTBigNumAccess Access;
    int rc = Access.enter({}, {pLeft, pRight}, false /*fDistinctResults*/);
    if (RT_FAILURE(rc))
        return rc;
    // Different signs settle the order without looking at the magnitudes. This relies on zero
    // being stored as non-negative. For two negatives the magnitude order is reversed: 5 is above
    // 3, so -5 compares as below -3.
    if (pLeft->fNegative != pRight->fNegative)
        return pLeft->fNegative ? -1 : 1;
    int const iDiff = rtBigNumMagnitudeCompare(pLeft, pRight);
    return pLeft->fNegative ? -iDiff : iDiff;
}


RTDECL(int) RTBigNumCompareWithU64(PRTBIGNUM pLeft, uint64_t uRight) RT_NOEXCEPT
{
    RTBigNumAccess Access;
    int rc = Access.enter({}, {pLeft}, false /*fDistinctResults*/);
    if (RT_FAILURE(rc))
        return rc;
    // A negative number is below any unsigned value, and one with two or more elements is above
    // any 64-bit value. Only the remaining case needs an element, with zero having none to read.
    if (pLeft->fNegative)
        return -1;
    if (pLeft->cUsed > 1)
        return 1;
    uint64_t const uLeft = pLeft->cUsed ? pLeft->pauElements[0] : 0;
    return uLeft < uRight ? -1 : uLeft > uRight ? 1 : 0;
}


RTDECL(int) RTBigNumCompareWithS64(PRTBIGNUM pLeft, int64_t iRight) RT_NOEXCEPT
{
    RTBigNumAccess Access;
    int rc = Access.enter({}, {pLeft}, false /*fDistinctResults*/);
    if (RT_FAILURE(rc))
        return rc;
    bool const fLeftNeg = pLeft->fNegative;
    // If the signs differ, or the left magnitude needs more than one element, the left sign alone
    // gives the answer: a negative left side is smaller, a non-negative one larger.
    if (fLeftNeg != (iRight < 0) || pLeft->cUsed > 1)
        return fLeftNeg ? -1 : 1;
    uint64_t const uLeft  = pLeft->cUsed ? pLeft->pauElements[0] : 0;
    // Negating in unsigned arithmetic is defined for the smallest int64_t too, whose magnitude
    // 2^63 does not fit the signed type.
    uint64_t const uRight = iRight < 0 ? (uint64_t)0 - (uint64_t)iRight : (uint64_t)iRight;
    int const iDiff = uLeft < uRight ? -1 : uLeft > uRight ? 1 : 0;
    return fLeftNeg ? -iDiff : iDiff;
}


/*
 * Arithmetic.
 */

RTDECL(int) RTBigNumAdd(PRTBIGNUM pResult, PCRTBIGNUM pAugend, PCRTBIGNUM pAddend) RT_NOEXCEPT
{
    RTBigNumAccess Access;
    int rc = Access.enter({pResult}, {pAugend, pAddend}, false /*fDistinctResults*/);
    if (RT_SUCCESS(rc))
        rc = rtBigNumAddSub(pResult, pAugend, pAddend, false /*fSubtract*/);
    return rc;
}


RTDECL(int) RTBigNumSubtract(PRTBIGNUM pResult, PCRTBIGNUM pMinuend, PCRTBIGNUM pSubtrahend) RT_NOEXCEPT
{
    RTBigNumAccess Access;
    int rc = Access.enter({pResult}, {pMinuend, pSubtrahend}, false /*fDistinctResults*/);
    if (RT_FAILURE(rc))
        return rc;
    // A number minus itself is set to zero directly, whatever its sign, without running the
    // magnitude code.
    if (pMinuend == pSubtrahend)
    {
        rtBigNumSetZero(pResult);
        return VINF_SUCCESS;
    }
    return rtBigNumAddSub(pResult, pMinuend, pSubtrahend, true /*fSubtract*/);
}


RTDECL(int) RTBigNumMultiply(PRTBIGNUM pResult, PCRTBIGNUM pMultiplicand, PCRTBIGNUM pMultiplier) RT_NOEXCEPT
{
    RTBigNumAccess Access;
    int rc = Access.enter({pResult}, {pMultiplicand, pMultiplier}, true /*fDistinctResults*/);
    if (RT_FAILURE(rc))
        return rc;
    rc = rtBigNumMagnitudeMultiply(pResult, pMultiplicand, pMultiplier);
    // Unequal signs give a negative product. The check on cUsed keeps 0 * -5 from becoming a
    // negative zero.
    pResult->fNegative = pResult->cUsed && RT_SUCCESS(rc) ? pMultiplicand->fNegative ^ pMultiplier->fNegative : 0;
    return rc;
}


RTDECL(int) RTBigNumNegateThis(PRTBIGNUM pThis) RT_NOEXCEPT
{
    // The sign is kept in the record header, outside the scrambled elements, so a sensitive number
    // can be negated without opening it.
    if (!rtBigNumIsValid(pThis))
        return VERR_INVALID_POINTER;
    /* Zero stays non-negative. */
    if (pThis->cUsed)
        pThis->fNegative ^= 1;
    return VINF_SUCCESS;
}


RTDECL(int) RTBigNumNegate(PRTBIGNUM pResult, PCRTBIGNUM pBigNum) RT_NOEXCEPT
{
    // The assignment performs the pointer and sensitivity checks and has closed its access again
    // before the sign is flipped. The result may be the operand itself, in which case just the
    // flip remains.
    int rc = RTBigNumAssign(pResult, pBigNum);
    if (RT_SUCCESS(rc))
        rc = RTBigNumNegateThis(pResult);
    return rc;
}


/** Both shifts: the result takes the value's sign unless it became zero. */
static int rtBigNumShiftCommon(PRTBIGNUM pResult, PCRTBIGNUM pValue, uint32_t cBits, bool fLeft)
{
    RTBigNumAccess Access;
    int rc = Access.enter({pResult}, {pValue}, true /*fDistinctResults*/);
    if (RT_FAILURE(rc))
        return rc;
    rc = fLeft ? rtBigNumMagnitudeShiftLeft(pResult, pValue, cBits) : rtBigNumMagnitudeShiftRight(pResult, pValue, cBits);
    // Shifting works on the magnitude, so a right shift of a negative number rounds toward zero:
    // -5 >> 1 gives -2, and -1 >> 1 gives a non-negative 0.
    pResult->fNegative = RT_SUCCESS(rc) && pResult->cUsed ? pValue->fNegative : 0;
    return rc;
}


RTDECL(int) RTBigNumShiftLeft(PRTBIGNUM pResult, PCRTBIGNUM pValue, uint32_t cBits) RT_NOEXCEPT
{
    return rtBigNumShiftCommon(pResult, pValue, cBits, true /*fLeft*/);
}


RTDECL(int) RTBigNumShiftRight(PRTBIGNUM pResult, PCRTBIGNUM pValue, uint32_t cBits) RT_NOEXCEPT
{
    return rtBigNumShiftCommon(pResult, pValue, cBits, false /*fLeft*/);
}


RTDECL(int) RTBigNumModulo(PRTBIGNUM pRemainder, PCRTBIGNUM pDividend, PCRTBIGNUM pDivisor) RT_NOEXCEPT
{
    RTBigNumAccess Access;
    int rc = Access.enter({pRemainder}, {pDividend, pDivisor}, true /*fDistinctResults*/);
    if (RT_FAILURE(rc))
        return rc;
    rtBigNumSetZero(pRemainder);
    if (!pDivisor->cUsed)
        return VERR_BIGNUM_DIV_BY_ZERO;
    rc = rtBigNumMagnitudeRemainder(pRemainder, pDividend, pDivisor, NULL);
    // The remainder follows the dividend's sign and ignores the divisor's: -7 modulo 3 is -1, and
    // 7 modulo -3 is 1.
    pRemainder->fNegative = RT_SUCCESS(rc) && pRemainder->cUsed ? pDividend->fNegative : 0;
    return rc;
}


/** The two division entry points. */
static int rtBigNumDivideCommon(PRTBIGNUM pQuotient, PRTBIGNUM pRemainder, PCRTBIGNUM pDividend, PCRTBIGNUM pDivisor,
                                bool fForceLong)
{
    RTBigNumAccess Access;
    int rc = Access.enter({pQuotient, pRemainder}, {pDividend, pDivisor}, true /*fDistinctResults*/);
    if (RT_FAILURE(rc))
        return rc;
    // Both results are cleared before the divisor is checked, so they read as zero after a
    // division by zero as well.
    rtBigNumSetZero(pQuotient);
    rtBigNumSetZero(pRemainder);
    if (!pDivisor->cUsed)
        return VERR_BIGNUM_DIV_BY_ZERO;
    rc = rtBigNumMagnitudeDivide(pQuotient, pRemainder, pDividend, pDivisor, fForceLong);
    if (RT_SUCCESS(rc))
    {
        // The quotient is truncated toward zero and the remainder takes the dividend's sign, so
        // quotient * divisor + remainder gives the dividend: -7 / 2 is -3 with remainder -1. Each
        // sign is set only on a nonzero result.
        pQuotient->fNegative  = pQuotient->cUsed ? pDividend->fNegative ^ pDivisor->fNegative : 0;
        pRemainder->fNegative = pRemainder->cUsed ? pDividend->fNegative : 0;
    }
    else
    {
        pQuotient->fNegative  = 0;
        pRemainder->fNegative = 0;
    }
    return rc;
}


RTDECL(int) RTBigNumDivide(PRTBIGNUM pQuotient, PRTBIGNUM pRemainder, PCRTBIGNUM pDividend,
                           PCRTBIGNUM pDivisor) RT_NOEXCEPT
{
    return rtBigNumDivideCommon(pQuotient, pRemainder, pDividend, pDivisor, false /*fForceLong*/);
}


// Returns the same results as RTBigNumDivide but goes through the bit-by-bit loop for operands
// that the simple cases do not settle, whatever their size.
RTDECL(int) RTBigNumDivideLong(PRTBIGNUM pQuotient, PRTBIGNUM pRemainder, PCRTBIGNUM pDividend,
                               PCRTBIGNUM pDivisor) RT_NOEXCEPT
{
    return rtBigNumDivideCommon(pQuotient, pRemainder, pDividend, pDivisor, true /*fForceLong*/);
}


/*
 * Powers.
 */

RTDECL(int) RTBigNumExponentiate(PRTBIGNUM pResult, PCRTBIGNUM pBase, PCRTBIGNUM pExponent) RT_NOEXCEPT
{
    RTBigNumAccess Access;
    int rc = Access.enter({pResult}, {pBase, pExponent}, true /*fDistinctResults*/);
    if (RT_FAILURE(rc))
        return rc;
    // This return comes before the result is cleared, so a negative exponent leaves the result's
    // old value in place.
    if (pExponent->fNegative)
        return VERR_BIGNUM_NEGATIVE_EXPONENT;

    rtBigNumSetZero(pResult);
    uint32_t const cExpBits = rtBigNumMagnitudeBitWidth(pExponent);
    // An exponent of 0 gives 1 for any base, including 0.
    if (cExpBits == 0)
        return rtBigNumSetU64(pResult, 1);
    /* A negative base gives a negative power only for odd exponents. */
    bool const fNegative = pBase->fNegative && (pExponent->pauElements[0] & 1);
    if (cExpBits == 1)
        rc = rtBigNumMagnitudeCopy(pResult, pBase);
    else
    {
        RTBigNumTemp Power(pResult->fSensitive);
        RTBigNumTemp Tmp(pResult->fSensitive);
        rc = rtBigNumMagnitudeCopy(&Power.Num, pBase);
        if (RT_SUCCESS(rc))
            rc = rtBigNumSetU64(pResult, 1);
        // The exponent is read from its lowest bit while Power runs through base, base^2, base^4
        // and so on. For exponent 5, binary 101, the result becomes base, the middle bit is
        // skipped, and the last bit multiplies by base^4 to give base^5.
        for (uint32_t iBit = 0; iBit < cExpBits && RT_SUCCESS(rc); iBit++)
        {
            if ((pExponent->pauElements[iBit / 64] >> (iBit % 64)) & 1)
            {
                rc = rtBigNumMagnitudeMultiply(&Tmp.Num, pResult, &Power.Num);
                if (RT_SUCCESS(rc))
                    rc = rtBigNumMagnitudeCopy(pResult, &Tmp.Num);
            }
            // The power is not squared after the last exponent bit. That square would go unused
            // and would be the largest number of the whole calculation.
            if (RT_SUCCESS(rc) && iBit + 1 < cExpBits)
            {
                rc = rtBigNumMagnitudeMultiply(&Tmp.Num, &Power.Num, &Power.Num);
                if (RT_SUCCESS(rc))
                {
                    /* The product becomes the new power; the old one is the next scratch record. */
                    RTBIGNUM const Swap = Power.Num;
                    // Swapping the record headers hands over the buffers without copying elements.
                    // Each buffer still has exactly one owner, so the two destructors free both
                    // once.
                    Power.Num = Tmp.Num;
                    Tmp.Num   = Swap;
                }
            }
        }
    }
    pResult->fNegative = RT_SUCCESS(rc) && pResult->cUsed ? fNegative : 0;
    return rc;
}


// Reduces after each multiplication, so the intermediate values stay near twice the modulus's
// length instead of growing with the exponent. The division state for the modulus is prepared once
// and shared by these reductions.
RTDECL(int) RTBigNumModExp(PRTBIGNUM pResult, PRTBIGNUM pBase, PRTBIGNUM pExponent, PRTBIGNUM pModulus) RT_NOEXCEPT
{
    RTBigNumAccess Access;
    int rc = Access.enter({pResult}, {pBase, pExponent, pModulus}, true /*fDistinctResults*/);
    if (RT_FAILURE(rc))
        return rc;
    if (pExponent->fNegative)
        return VERR_BIGNUM_NEGATIVE_EXPONENT;

    rtBigNumSetZero(pResult);
    if (!pModulus->cUsed)
        return VERR_BIGNUM_DIV_BY_ZERO;
    // Modulo 1 the result is the zero already stored. Leaving here also means that an exponent of
    // 0 can return 1 without a reduction, as the modulus magnitude is now at least 2.
    if (pModulus->cUsed == 1 && pModulus->pauElements[0] == 1)
        return VINF_SUCCESS;

    uint32_t const cExpBits = rtBigNumMagnitudeBitWidth(pExponent);
    if (cExpBits == 0)
        rc = rtBigNumSetU64(pResult, 1);
    else if (cExpBits == 1)
        rc = rtBigNumMagnitudeRemainder(pResult, pBase, pModulus, NULL);
    else
    {
        /* The result gets room for the modulus plus one element and starts at 1. */
        rc = rtBigNumSetUsed(pResult, pModulus->cUsed + 1);
        if (RT_SUCCESS(rc))
        {
            // Dropping back to zero used elements keeps the allocation. Later values of the result
            // are remainders below the modulus, so they fit without another reallocation.
            rtBigNumSetUsed(pResult, 0);
            rc = rtBigNumSetU64(pResult, 1);
        }

        bool const    fSensitive = pResult->fSensitive;
        RTBigNumTemp  Power(fSensitive);
        RTBigNumTemp  Product(fSensitive);
        RTBigNumKnuth Knuth(fSensitive);
        // The pointer stays null for a one-element modulus, which the long division cannot handle;
        // the remainder function then uses the bit-by-bit loop.
        RTBigNumKnuth *pKnuth = NULL;
        if (RT_SUCCESS(rc) && pModulus->cUsed > 1)
        {
            rc = Knuth.prepare(pModulus);
            pKnuth = &Knuth;
        }

        /* Reduce the base once up front when it is much larger than the modulus. */
        if (RT_SUCCESS(rc))
        {
            // The limit is one and a half times the modulus length: with four modulus elements, a
            // base of seven or more is reduced now. A shorter base is used as it is, since the
            // first product is reduced anyway.
            if (pBase->cUsed > pModulus->cUsed + pModulus->cUsed / 2)
                rc = rtBigNumMagnitudeRemainder(&Power.Num, pBase, pModulus, pKnuth);
            else
                rc = rtBigNumMagnitudeCopy(&Power.Num, pBase);
        }

        for (uint32_t iBit = 0; iBit < cExpBits && RT_SUCCESS(rc); iBit++)
        {
            if ((pExponent->pauElements[iBit / 64] >> (iBit % 64)) & 1)
            {
                rc = rtBigNumMagnitudeMultiply(&Product.Num, pResult, &Power.Num);
                // Product is a separate record because neither the multiplication nor the
                // reduction can write over its own input. Result and Power each receive their
                // reduced value back from it.
                if (RT_SUCCESS(rc))
                    rc = rtBigNumMagnitudeRemainder(pResult, &Product.Num, pModulus, pKnuth);
            }
            if (RT_SUCCESS(rc) && iBit + 1 < cExpBits)
            {
                rc = rtBigNumMagnitudeMultiply(&Product.Num, &Power.Num, &Power.Num);
                if (RT_SUCCESS(rc))
                    rc = rtBigNumMagnitudeRemainder(&Power.Num, &Product.Num, pModulus, pKnuth);
            }
        }
    }
    /* The magnitude rule: the result takes the modulus's sign. */
    pResult->fNegative = RT_SUCCESS(rc) && pResult->cUsed ? pModulus->fNegative : 0;
    return rc;
}
