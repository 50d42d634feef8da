/*
 * Helpers shared by the ASN.1 sources: record zeroing, the pointer
 * plausibility test of the dispatchers and encoder, and cursor skipping.
 */
#ifndef RT_COMMON_ASN1_INTERNAL_H
#define RT_COMMON_ASN1_INTERNAL_H

#include <nelk/asn1.h>
#include <string.h>

#ifndef RT_ZERO
/** Zeroes a whole record. */
# define RT_ZERO(a_Obj) memset(&(a_Obj), 0, sizeof(a_Obj))
#endif

/** Not within 4 KiB of zero and none of bits 47-63 set. */
DECLHIDDEN(bool) rtAsn1IsPlausiblePtr(const void *pv);

/** Skips up to @a cb bytes of the cursor (empties it when fewer are left). */
DECLINLINE(void) rtAsn1CursorSkip(PRTASN1CURSOR pCursor, uint32_t cb)
{
    if (cb > pCursor->cbLeft)
        cb = pCursor->cbLeft;
    pCursor->pbCur  += cb;
    pCursor->cbLeft -= cb;
}

#endif /* RT_COMMON_ASN1_INTERNAL_H */
