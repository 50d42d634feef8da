/*
 * Images opened for inspection: opening by path and through a reader with
 * the format sniffing that picks the interpreter, and the generic RTLdr
 * operations that check their arguments and hand over to the slot of the
 * image's operation table.  The handle check, the getters and closing are
 * shared with native modules in ldr.cpp; the readers are in ldrFile.cpp and
 * ldrMemory.cpp, the PE interpreter in ldrPE.cpp, the ELF interpreter in
 * ldrELFRelocatable.cpp.
 */
#include "internal/ldr.h"

#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/mem.h>


/** "MZ" in the first two bytes: a DOS stub with a new header behind it. */
#define RTLDR_SIG_MZ        UINT16_C(0x5a4d)
/** "PE" and two zero bytes. */
#define RTLDR_SIG_PE        UINT32_C(0x00004550)
/** 0x7f "ELF". */
#define RTLDR_SIG_ELF       UINT32_C(0x464c457f)
/** The 16-bit signatures of the OS/2 and Windows 3.x formats. */
#define RTLDR_SIG_LX        UINT16_C(0x584c)
#define RTLDR_SIG_LE        UINT16_C(0x454c)
#define RTLDR_SIG_NE        UINT16_C(0x454e)
/** Where an "MZ" stub keeps the offset of the new header. */
#define RTLDR_MZ_OFF_NEW_HDR    0x3c


// The names are string literals, so callers must not free them. The switch works on the plain
// integer, and a value outside the listed ones yields "UNKNOWN" rather than a null pointer.
DECLHIDDEN(const char *) rtLdrArchName(RTLDRARCH enmArch) RT_NOEXCEPT
{
    switch ((int32_t)enmArch)
    {
        case RTLDRARCH_INVALID:     return "INVALID";
        case RTLDRARCH_WHATEVER:    return "WHATEVER";
        case RTLDRARCH_HOST:        return "HOST";
        case RTLDRARCH_X86_32:      return "X86_32";
        case RTLDRARCH_AMD64:       return "AMD64";
        default:                    return "UNKNOWN";
    }
}


/** Whether a status says "not this format" rather than "this format, but broken". */
static bool rtldrIsNotSupportedStatus(int rc) RT_NOEXCEPT
{
    // The test relies on the numeric order of the status codes: both named codes belong to the
    // range, and whatever is numbered between them counts as "not this format".
    return rc >= VERR_AOUT_EXE_NOT_SUPPORTED && rc <= VERR_INVALID_EXE_SIGNATURE;
}


/**
 * Opens an image that no interpreter of its own took through kLdr.  The
 * first status names what the signature looked like; kLdr's status replaces
 * it when kLdr opened the image, when the signature was unknown and kLdr
 * recognised something, or when kLdr met a real error (outside the
 * not-supported range).
 */
static int rtldrOpenOtherFormat(PRTLDRREADER pReader, uint32_t fFlags, RTLDRARCH enmArch, PRTLDRMOD phLdrMod,
                                PRTERRINFO pErrInfo, uint32_t uSign, int rcFirst) RT_NOEXCEPT
{
    // VINF_SUCCESS here means that neither the PE nor the ELF interpreter was tried, so the status
    // has to be derived from the signature. Otherwise the refusal of the interpreter that was
    // tried is kept and uSign plays no part.
    if (rcFirst == VINF_SUCCESS)
    {
        // These signatures are two bytes long, so the upper half of uSign is already other header
        // data and must be cut off. For example, 0x0003454e is still recognised as NE.
        switch ((uint16_t)uSign)
        {
            case RTLDR_SIG_LX:  rcFirst = VERR_LX_EXE_NOT_SUPPORTED; break;
            case RTLDR_SIG_LE:  rcFirst = VERR_LE_EXE_NOT_SUPPORTED; break;
            case RTLDR_SIG_NE:  rcFirst = VERR_NE_EXE_NOT_SUPPORTED; break;
            default:            rcFirst = VERR_INVALID_EXE_SIGNATURE; break;
        }
    }
    // kLdr is asked even when the signature is unknown, since it may recognise a format that the
    // switch above has no name for.
    int rc = rtldrkLdrOpen(pReader, fFlags, enmArch, phLdrMod, pErrInfo);
    // Example: with rcFirst VERR_NE_EXE_NOT_SUPPORTED and VERR_INVALID_EXE_SIGNATURE from kLdr,
    // none of the three conditions holds, and the caller gets the more telling NE status. If kLdr
    // fails with a read error instead, the last condition passes that error on.
    if (   RT_SUCCESS(rc)
        || (rcFirst == VERR_INVALID_EXE_SIGNATURE && rc != VERR_MZ_EXE_NOT_SUPPORTED)
        || !rtldrIsNotSupportedStatus(rc))
        return rc;
    return rcFirst;
}


// Finds the signature, following an "MZ" stub to the header behind it, then tries the matching own
// interpreter and finally kLdr. On failure *phLdrMod is set to NIL_RTLDRMOD, but the reader is not
// destroyed here; that stays with the caller, as RTLdrOpen does it.
RTDECL(int) RTLdrOpenWithReader(PRTLDRREADER pReader, uint32_t fFlags, RTLDRARCH enmArch, PRTLDRMOD phLdrMod,
                                PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    // The host alias is resolved once here, so neither the interpreters nor kLdr get to see
    // RTLDRARCH_HOST. RTLDRARCH_WHATEVER is passed through unchanged.
    if (enmArch == RTLDRARCH_HOST)
        enmArch = RTLDRARCH_AMD64;

    // The four bytes are compared as a little-endian integer: a file starting with 4d 5a has
    // 0x5a4d in the low half.
    uint32_t uSign = 0;
    int rc = pReader->pfnRead(pReader, &uSign, sizeof(uSign), 0);
    if (RT_FAILURE(rc))
    {
        *phLdrMod = NIL_RTLDRMOD;
        return rc;
    }

    // The offset stays 0 for an image without a stub, which tells the PE interpreter that its
    // header is at the start of the file.
    uint32_t offHdr = 0;
    if ((uint16_t)uSign == RTLDR_SIG_MZ)
    {
        // From here on each step runs only if rc is still a success, so a failed read or a bad
        // offset falls through to the common exit below.
        rc = pReader->pfnRead(pReader, &offHdr, sizeof(offHdr), RTLDR_MZ_OFF_NEW_HDR);
        // The DOS header ends right after the offset field, at 0x3c + 4 = 64. An offset of 64 or
        // less, including 0, is refused; 0x80 would be accepted.
        if (RT_SUCCESS(rc) && offHdr <= 64)
            rc = VERR_INVALID_EXE_SIGNATURE;
        // This overwrites the stub's signature, so the tests below see the real format whether or
        // not there was a stub.
        if (RT_SUCCESS(rc))
            rc = pReader->pfnRead(pReader, &uSign, sizeof(uSign), offHdr);
        if (   RT_SUCCESS(rc)
            && uSign != RTLDR_SIG_PE
            && (uint16_t)uSign != RTLDR_SIG_LX
            && (uint16_t)uSign != RTLDR_SIG_LE
            && (uint16_t)uSign != RTLDR_SIG_NE)
            rc = VERR_INVALID_EXE_SIGNATURE;    /* an unknown new header: no other interpreter is asked */
        if (RT_FAILURE(rc))
        {
            *phLdrMod = NIL_RTLDRMOD;
            return rc;
        }
    }

    /* The runtime's own interpreters: PE (after a stub or at the start) and ELF. */
    int rcFirst = VINF_SUCCESS;
    // An ELF signature can only have come from offset 0, because one behind a stub was refused
    // above. That is why rtldrElfOpen needs no header offset.
    if (uSign == RTLDR_SIG_PE || uSign == RTLDR_SIG_ELF)
    {
        if (uSign == RTLDR_SIG_PE)
            rc = rtldrPeOpenImage(pReader, fFlags, enmArch, offHdr, phLdrMod, pErrInfo);
        else
            rc = rtldrElfOpen(pReader, fFlags, enmArch, phLdrMod, pErrInfo);
        if (RT_SUCCESS(rc))
            return rc;
        // A real error in a recognised image ends the search, so that kLdr's answer cannot hide
        // it. A "not this format" status goes on to kLdr and is remembered in rcFirst.
        if (!rtldrIsNotSupportedStatus(rc))
        {
            *phLdrMod = NIL_RTLDRMOD;
            return rc;
        }
        rcFirst = rc;
    }

    rc = rtldrOpenOtherFormat(pReader, fFlags, enmArch, phLdrMod, pErrInfo, uSign, rcFirst);
    if (RT_FAILURE(rc))
        *phLdrMod = NIL_RTLDRMOD;
    return rc;
}


// Creates the file reader and owns it until the open succeeds. The two argument checks come before
// the file is touched and leave *phLdrMod unwritten, unlike the later failures, which set it to
// NIL_RTLDRMOD.
RTDECL(int) RTLdrOpen(const char *pszFilename, uint32_t fFlags, RTLDRARCH enmArch, PRTLDRMOD phLdrMod) RT_NOEXCEPT
{
    if (fFlags & ~RTLDROPEN_F_VALID_MASK)
        return VERR_INVALID_PARAMETER;
    // The range check depends on the enum order, with RTLDRARCH_INVALID below the accepted values
    // and RTLDRARCH_AMD64 as the highest of them.
    if (enmArch <= RTLDRARCH_INVALID || enmArch > RTLDRARCH_AMD64)
        return VERR_INVALID_PARAMETER;

    PRTLDRREADER pReader = NULL;
    int rc = rtldrFileCreate(&pReader, pszFilename);
    if (RT_FAILURE(rc))
    {
        *phLdrMod = NIL_RTLDRMOD;
        return rc;
    }
    rc = RTLdrOpenWithReader(pReader, fFlags, enmArch, phLdrMod, NULL);
    // RTLdrOpenWithReader leaves the reader alone on failure, so it must be destroyed here. On
    // success it must stay, because the module goes on reading through it.
    if (RT_FAILURE(rc))
    {
        pReader->pfnDestroy(pReader);
        *phLdrMod = NIL_RTLDRMOD;
    }
    return rc;
}


/*
 * The generic operations.  Each checks the handle, then its arguments in a
 * fixed order, then calls the interpreter's slot; a slot the interpreter
 * leaves empty answers VERR_NOT_SUPPORTED.
 */

RTDECL(size_t) RTLdrSize(RTLDRMOD hLdrMod) RT_NOEXCEPT
{
    // The return type has no room for a status, so a bad handle, a wrong state and an empty slot
    // all give the same all-ones value. The handle must be tested first, since the other two tests
    // dereference it.
    if (!rtldrIsValid(hLdrMod) || hLdrMod->eState != RTLDRSTATE_OPENED || !hLdrMod->pOps->pfnGetImageSize)
        return ~(size_t)0;
    return hLdrMod->pOps->pfnGetImageSize(hLdrMod);
}


RTDECL(int) RTLdrGetBits(RTLDRMOD hLdrMod, void *pvBits, RTLDRADDR BaseAddress, PFNRTLDRIMPORT pfnGetImport,
                         void *pvUser) RT_NOEXCEPT
{
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    // The import callback is optional here: NULL passes, and only a non-null bad pointer is
    // refused. RTLdrRelocate insists on one.
    if (!RT_VALID_PTR(pvBits) || (pfnGetImport && !RT_VALID_PTR(pfnGetImport)))
        return VERR_INVALID_POINTER;
    if (hLdrMod->eState != RTLDRSTATE_OPENED)
        return VERR_WRONG_ORDER;
    if (!hLdrMod->pOps->pfnGetBits)
        return VERR_NOT_SUPPORTED;
    return hLdrMod->pOps->pfnGetBits(hLdrMod, pvBits, BaseAddress, pfnGetImport, pvUser);
}


RTDECL(int) RTLdrRelocate(RTLDRMOD hLdrMod, void *pvBits, RTLDRADDR NewBaseAddress, RTLDRADDR OldBaseAddress,
                          PFNRTLDRIMPORT pfnGetImport, void *pvUser) RT_NOEXCEPT
{
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    // Unlike in RTLdrGetBits, a NULL import callback is an error, and bad pointers are answered
    // with VERR_INVALID_PARAMETER.
    if (!RT_VALID_PTR(pvBits) || !RT_VALID_PTR(pfnGetImport))
        return VERR_INVALID_PARAMETER;
    if (hLdrMod->eState != RTLDRSTATE_OPENED)
        return VERR_WRONG_ORDER;
    if (!hLdrMod->pOps->pfnRelocate)
        return VERR_NOT_SUPPORTED;
    return hLdrMod->pOps->pfnRelocate(hLdrMod, pvBits, NewBaseAddress, OldBaseAddress, pfnGetImport, pvUser);
}


// Prefers the extended slot, which takes all the arguments. Without it, a request that gives only
// a name is passed to the simple slot, and its pointer result is turned into an address.
RTDECL(int) RTLdrGetSymbolEx(RTLDRMOD hLdrMod, const void *pvBits, RTLDRADDR BaseAddress, uint32_t iOrdinal,
                             const char *pszSymbol, PRTLDRADDR pValue) RT_NOEXCEPT
{
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    if ((pvBits && !RT_VALID_PTR(pvBits)) || (pszSymbol && !RT_VALID_PTR(pszSymbol)))
        return VERR_INVALID_POINTER;
    // UINT32_MAX stands for "no ordinal", so with no name either there is nothing to look up.
    // Ordinal 0 is a valid request.
    if (!pszSymbol && iOrdinal == UINT32_MAX)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pValue))
        return VERR_INVALID_POINTER;

    PCRTLDROPS pOps = hLdrMod->pOps;
    if (pOps->pfnGetSymbolEx)
        return pOps->pfnGetSymbolEx(hLdrMod, pvBits, BaseAddress, iOrdinal, pszSymbol, pValue);

    /* Only the plain look-up by name can be served by the other slot. */
    if (pvBits || BaseAddress != 0 || iOrdinal != UINT32_MAX)
        return VERR_INVALID_FUNCTION;
    if (!pOps->pfnGetSymbol)
        return VERR_NOT_SUPPORTED;
    // pszSymbol cannot be NULL here: the ordinal is UINT32_MAX at this point, and that pair was
    // refused above. *pValue is written only if the look-up succeeds.
    void *pvValue = NULL;
    int rc = pOps->pfnGetSymbol(hLdrMod, pszSymbol, &pvValue);
    if (RT_SUCCESS(rc))
        *pValue = (uintptr_t)pvValue;
    return rc;
}


RTDECL(int) RTLdrQueryForwarderInfo(RTLDRMOD hLdrMod, const void *pvBits, uint32_t iOrdinal, const char *pszSymbol,
                                    PRTLDRFORWARDERINFO pInfo, size_t cbInfo) RT_NOEXCEPT
{
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    if (pvBits && !RT_VALID_PTR(pvBits))
        return VERR_INVALID_POINTER;
    // The name is required even when an ordinal is given. cbInfo is a minimum, and a larger buffer
    // is passed on with its full size.
    if (!pszSymbol || !RT_VALID_PTR(pInfo) || cbInfo < sizeof(RTLDRFORWARDERINFO))
        return VERR_INVALID_PARAMETER;
    if (!hLdrMod->pOps->pfnQueryForwarderInfo)
        return VERR_NOT_SUPPORTED;
    return hLdrMod->pOps->pfnQueryForwarderInfo(hLdrMod, pvBits, iOrdinal, pszSymbol, pInfo, cbInfo);
}


RTDECL(int) RTLdrEnumSymbols(RTLDRMOD hLdrMod, unsigned fFlags, const void *pvBits, RTLDRADDR BaseAddress,
                             PFNRTLDRENUMSYMS pfnCallback, void *pvUser) RT_NOEXCEPT
{
    // The module state is not tested here, in contrast to RTLdrGetBits and RTLdrRelocate.
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    if ((pvBits && !RT_VALID_PTR(pvBits)) || !RT_VALID_PTR(pfnCallback))
        return VERR_INVALID_PARAMETER;
    if (!hLdrMod->pOps->pfnEnumSymbols)
        return VERR_NOT_SUPPORTED;
    return hLdrMod->pOps->pfnEnumSymbols(hLdrMod, fFlags, pvBits, BaseAddress, pfnCallback, pvUser);
}


RTDECL(int) RTLdrEnumDbgInfo(RTLDRMOD hLdrMod, const void *pvBits, PFNRTLDRENUMDBG pfnCallback, void *pvUser) RT_NOEXCEPT
{
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    if ((pvBits && !RT_VALID_PTR(pvBits)) || !RT_VALID_PTR(pfnCallback))
        return VERR_INVALID_PARAMETER;
    if (!hLdrMod->pOps->pfnEnumDbgInfo)
        return VERR_NOT_SUPPORTED;
    return hLdrMod->pOps->pfnEnumDbgInfo(hLdrMod, pvBits, pfnCallback, pvUser);
}


RTDECL(int) RTLdrEnumSegments(RTLDRMOD hLdrMod, PFNRTLDRENUMSEGS pfnCallback, void *pvUser) RT_NOEXCEPT
{
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pfnCallback))
        return VERR_INVALID_PARAMETER;
    if (!hLdrMod->pOps->pfnEnumSegments)
        return VERR_NOT_SUPPORTED;
    return hLdrMod->pOps->pfnEnumSegments(hLdrMod, pfnCallback, pvUser);
}


RTDECL(int) RTLdrLinkAddressToSegOffset(RTLDRMOD hLdrMod, RTLDRADDR LinkAddress, uint32_t *piSeg,
                                        PRTLDRADDR poffSeg) RT_NOEXCEPT
{
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(piSeg) || !RT_VALID_PTR(poffSeg))
        return VERR_INVALID_POINTER;
    *piSeg   = UINT32_MAX;
    *poffSeg = NIL_RTLDRADDR;
    // Both outputs are set to their nil values before this test, so a caller that gets
    // VERR_NOT_SUPPORTED does not see stale numbers.
    if (!hLdrMod->pOps->pfnLinkAddressToSegOffset)
        return VERR_NOT_SUPPORTED;
    return hLdrMod->pOps->pfnLinkAddressToSegOffset(hLdrMod, LinkAddress, piSeg, poffSeg);
}


RTDECL(int) RTLdrLinkAddressToRva(RTLDRMOD hLdrMod, RTLDRADDR LinkAddress, PRTLDRADDR pRva) RT_NOEXCEPT
{
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pRva))
        return VERR_INVALID_POINTER;
    *pRva = NIL_RTLDRADDR;
    if (!hLdrMod->pOps->pfnLinkAddressToRva)
        return VERR_NOT_SUPPORTED;
    return hLdrMod->pOps->pfnLinkAddressToRva(hLdrMod, LinkAddress, pRva);
}


RTDECL(int) RTLdrSegOffsetToRva(RTLDRMOD hLdrMod, uint32_t iSeg, RTLDRADDR offSeg, PRTLDRADDR pRva) RT_NOEXCEPT
{
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pRva))
        return VERR_INVALID_POINTER;
    *pRva = NIL_RTLDRADDR;
    // The result is already NIL_RTLDRADDR here, so an empty slot leaves a defined value behind.
    if (!hLdrMod->pOps->pfnSegOffsetToRva)
        return VERR_NOT_SUPPORTED;
    return hLdrMod->pOps->pfnSegOffsetToRva(hLdrMod, iSeg, offSeg, pRva);
}


RTDECL(int) RTLdrRvaToSegOffset(RTLDRMOD hLdrMod, RTLDRADDR Rva, uint32_t *piSeg, PRTLDRADDR poffSeg) RT_NOEXCEPT
{
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(piSeg) || !RT_VALID_PTR(poffSeg))
        return VERR_INVALID_POINTER;
    *piSeg   = UINT32_MAX;
    *poffSeg = NIL_RTLDRADDR;
    if (!hLdrMod->pOps->pfnRvaToSegOffset)
        return VERR_NOT_SUPPORTED;
    return hLdrMod->pOps->pfnRvaToSegOffset(hLdrMod, Rva, piSeg, poffSeg);
}


// Checks the buffer size against the property before the interpreter is called, so a slot can rely
// on the sizes in the table below. *pcbRet is filled in early and may then be changed by the slot.
RTDECL(int) RTLdrQueryPropEx(RTLDRMOD hLdrMod, RTLDRPROP enmProp, void *pvBits, void *pvBuf, size_t cbBuf,
                             size_t *pcbRet) RT_NOEXCEPT
{
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    if (pcbRet && !RT_VALID_PTR(pcbRet))
        return VERR_INVALID_POINTER;

    /* The size each property has, and whether the buffer fits it. */
    size_t cbProp;
    bool   fSizeOk;
    switch ((int32_t)enmProp)
    {
        case RTLDRPROPERTY_UUID:                cbProp = 16; fSizeOk = cbBuf == 16; break;
        // Both a 32-bit and a 64-bit buffer are accepted, but the size first reported is 8 in
        // either case.
        case RTLDRPROPERTY_TIMESTAMP:           cbProp = 8;  fSizeOk = cbBuf == 4 || cbBuf == 8; break;
        case RTLDRPROPERTY_IS_SIGNED:           cbProp = 1;  fSizeOk = cbBuf == 1; break;
        // The signature has no fixed size, so any buffer size passes and 0 is reported until the
        // slot says otherwise.
        case RTLDRPROPERTY_SIGNATURE:           cbProp = 0;  fSizeOk = true; break;
        case RTLDRPROPERTY_SIGNATURE_ENFORCED:  cbProp = 1;  fSizeOk = cbBuf == 1; break;
        case RTLDRPROPERTY_IMPORT_COUNT:        cbProp = 4;  fSizeOk = cbBuf == 4; break;
        case RTLDRPROPERTY_IMPORT_MODULE:       cbProp = 4;  fSizeOk = cbBuf >= 4; break;
        default:
            // An unknown property leaves *pcbRet untouched, because the size is stored only after
            // the switch.
            return VERR_INVALID_FUNCTION;
    }
    // With the dummy in place, the code below and the slot can write through pcbRet without
    // testing it for NULL.
    size_t cbRetDummy = 0;
    if (!pcbRet)
        pcbRet = &cbRetDummy;
    *pcbRet = cbProp;
    // This comes after the size is stored and before pvBuf is looked at, so a caller can ask for
    // the size: RTLDRPROPERTY_UUID with cbBuf 0 and a NULL buffer fails, but leaves 16 in *pcbRet.
    if (!fSizeOk)
        return VERR_INVALID_PARAMETER;
    // This also holds for RTLDRPROPERTY_SIGNATURE with cbBuf 0: the size passes, but the buffer
    // pointer must still be valid.
    if (!RT_VALID_PTR(pvBuf))
        return VERR_INVALID_POINTER;
    if (!hLdrMod->pOps->pfnQueryProp)
        return VERR_NOT_SUPPORTED;
    return hLdrMod->pOps->pfnQueryProp(hLdrMod, enmProp, pvBits, pvBuf, cbBuf, pcbRet);
}


RTDECL(int) RTLdrQueryProp(RTLDRMOD hLdrMod, RTLDRPROP enmProp, void *pvBuf, size_t cbBuf) RT_NOEXCEPT
{
    return RTLdrQueryPropEx(hLdrMod, enmProp, NULL, pvBuf, cbBuf, NULL);
}


RTDECL(int) RTLdrVerifySignature(RTLDRMOD hLdrMod, PFNRTLDRVALIDATESIGNEDDATA pfnCallback, void *pvUser,
                                 PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pfnCallback))
        return VERR_INVALID_POINTER;
    if (!hLdrMod->pOps->pfnVerifySignature)
        return VERR_NOT_SUPPORTED;
    return hLdrMod->pOps->pfnVerifySignature(hLdrMod, pfnCallback, pvUser, pErrInfo);
}


RTDECL(int) RTLdrHashImage(RTLDRMOD hLdrMod, RTDIGESTTYPE enmDigest, char *pszDigest, size_t cbDigest) RT_NOEXCEPT
{
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;

    /* Room for the hexadecimal digits and the terminator. */
    size_t cbNeeded;
    // Each digest byte takes two digits, so the sizes are 33, 41, 65 and 129 characters.
    switch ((int32_t)enmDigest)
    {
        case RTDIGESTTYPE_MD5:      cbNeeded = 16 * 2 + 1; break;
        case RTDIGESTTYPE_SHA1:     cbNeeded = 20 * 2 + 1; break;
        case RTDIGESTTYPE_SHA256:   cbNeeded = 32 * 2 + 1; break;
        case RTDIGESTTYPE_SHA512:   cbNeeded = 64 * 2 + 1; break;
        default:
            // Other digest types inside the enum's range are real but not offered here, which is
            // told apart from a value that is no digest type at all.
            if ((int32_t)enmDigest > RTDIGESTTYPE_INVALID && (int32_t)enmDigest < RTDIGESTTYPE_END)
                return VERR_NOT_SUPPORTED;
            return VERR_INVALID_PARAMETER;
    }
    // The size is tested before the pointer, so a NULL buffer of size 0 gives
    // VERR_BUFFER_OVERFLOW.
    if (cbDigest < cbNeeded)
        return VERR_BUFFER_OVERFLOW;
    if (!RT_VALID_PTR(pszDigest))
        return VERR_INVALID_POINTER;
    if (!hLdrMod->pOps->pfnHashImage)
        return VERR_NOT_SUPPORTED;
    return hLdrMod->pOps->pfnHashImage(hLdrMod, enmDigest, pszDigest, cbDigest);
}


// Reads either from the image file itself or from one debug info entry. The handle is not checked
// here, so callers must pass a valid one.
DECLHIDDEN(int) rtLdrReadAt(RTLDRMOD hLdrMod, void *pvBuf, uint32_t iDbgInfo, RTFOFF off, size_t cb) RT_NOEXCEPT
{
    // UINT32_MAX means no debug info entry: off is then a position in the image as the reader sees
    // it.
    if (iDbgInfo == UINT32_MAX)
    {
        PRTLDRREADER pReader = hLdrMod->pReader;
        if (!pReader)
            return VERR_NOT_SUPPORTED;
        return pReader->pfnRead(pReader, pvBuf, cb, off);
    }
    if (!hLdrMod->pOps->pfnReadDbgInfo)
        return VERR_NOT_SUPPORTED;
    // The slot takes its arguments in another order than pfnRead: offset, size, then the buffer
    // last.
    return hLdrMod->pOps->pfnReadDbgInfo(hLdrMod, iDbgInfo, off, cb, pvBuf);
}
