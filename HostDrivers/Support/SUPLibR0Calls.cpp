/*
 * Calls into ring 0 through the support driver: the VMM entry (fast calls
 * without a buffer, and calls carrying an argument and a request block), the
 * VM the fast calls act on, named service modules; and the small queries and
 * control requests that travel the same way: the host paging mode, the
 * virtualization capabilities, the ring-0 loggers' settings and the
 * model-specific-register prober.
 *
 * Request blocks below 4048 bytes travel in a stack buffer (VMM calls sit on
 * the virtual CPUs' hot path); larger ones, up to 512 KiB, in a heap request.
 * The block is copied back into the caller's whatever the outcome.
 */
#include "SUPLibInternal.h"

#include <nelk/err.h>
#include <nelk/mem.h>

#include <cstring>


namespace
{

/** What a fake session reports as the paging mode. */
constexpr uint32_t g_uSupFakePagingMode = 10;

/** Whether the operation is one of the fast calls. */
bool supR3IsFastOperation(unsigned uOperation)
{
    // Operations that pass this test index the code table in SUPR3CallVMMR0Fast directly, so
    // raising the limit needs matching entries there. The other VMM entries use the same test to
    // refuse fast operations.
    return uOperation <= SUP_VMMR0_DO_FAST_LAST;
}

/** Fills the fixed part of a VMM call of cbReq bytes. */
void supR3VmmCallInit(SUPCALLVMMR0 *pReq, uint32_t cbReq, RTR0PTR pVMR0, RTCPUID idCpu, unsigned uOperation,
                      uint64_t u64Arg)
{
    // The same size is given for input and output, since a block that goes in with the call also
    // comes back with it. The packet area is left to the caller to fill.
    supR3ReqHdrInit(&pReq->Hdr, cbReq, cbReq, 0);
    pReq->In.pVMR0      = pVMR0;
    pReq->In.idCpu      = idCpu;
    pReq->In.uOperation = uOperation;
    pReq->In.u64Arg     = u64Arg;
}

/** The logger's number on the wire; UINT32_MAX for none. */
uint32_t supR3LoggerWhich(SUPLOGGER enmWhich)
{
    // The UINT32_MAX answer makes supR3LoggerRequest fail before it allocates or sends anything.
    switch (enmWhich)
    {
        case SUPLOGGER_DEBUG:   return SUPLOGGERSETTINGS_WHICH_DEBUG;
        case SUPLOGGER_RELEASE: return SUPLOGGERSETTINGS_WHICH_RELEASE;
        default:                return UINT32_MAX;
    }
}

/** Sends one MSR prober request; on a non-negative answer *pReq holds the reply. */
int supR3MsrProberRequest(SUPMSRPROBER *pReq, uint32_t uOp, uint32_t uMsr, RTCPUID idCpu, uint64_t uArg0,
                          uint64_t uArg1)
{
    // The whole request is cleared first, so nothing left on the caller's stack reaches the
    // driver. Both argument slots are filled for every operation; the ones an operation has no use
    // for are passed as 0.
    std::memset(pReq, 0, sizeof(*pReq));
    supR3ReqHdrInit(&pReq->Hdr, SUP_IOCTL_MSR_PROBER_SIZE_IN, SUP_IOCTL_MSR_PROBER_SIZE_OUT, 0);
    pReq->u.In.uOp      = uOp;
    pReq->u.In.uMsr     = uMsr;
    pReq->u.In.idCpu    = idCpu;
    pReq->u.In.uArgs.au64[0] = uArg0;
    pReq->u.In.uArgs.au64[1] = uArg1;
    return supR3DoIoCtl(SUP_IOCTL_MSR_PROBER, &pReq->Hdr);
}

} /* anonymous namespace */


RTDECL(int) SUPR3CallVMMR0Fast(RTR0PTR pVMR0, unsigned uOperation, RTCPUID idCpu) RT_NOEXCEPT
{
    // The VM is not passed along: a fast call acts on the one set earlier through
    // SUPR3SetVMForFastIOCtl, whatever pVMR0 says here.
    RT_NOREF(pVMR0);
    static const uint32_t s_auCodes[] = { SUP_IOCTL_FAST_DO_0, SUP_IOCTL_FAST_DO_1, SUP_IOCTL_FAST_DO_2 };
    if (!supR3IsFastOperation(uOperation))
        return VERR_INTERNAL_ERROR;
    // There is no request header here, so the operating system layer's return value is the only
    // status the caller gets.
    return supR3OsIoCtlFast(&g_supLibData, s_auCodes[uOperation], idCpu);
}


RTDECL(int) SUPR3CallVMMR0Ex(RTR0PTR pVMR0, RTCPUID idCpu, unsigned uOperation, uint64_t u64Arg,
                             PSUPVMMR0REQHDR pReqHdr) RT_NOEXCEPT
{
    // Tested ahead of fake mode, so a fast operation sent this way gives the same error in both
    // modes.
    if (supR3IsFastOperation(uOperation))
        return VERR_INTERNAL_ERROR;
    if (supR3IsFakeMode())
        return VERR_NOT_SUPPORTED;

    // Without a block the request ends where the block would begin, and u64Arg is the only
    // payload.
    if (!pReqHdr)
    {
        SUPCALLVMMR0 Req;
        std::memset(&Req, 0, sizeof(Req));
        supR3VmmCallInit(&Req, SUP_CALL_VMMR0_BLOCK_OFFSET, pVMR0, idCpu, uOperation, u64Arg);
        return supR3DoIoCtl(SUP_IOCTL_CALL_VMMR0, &Req.Hdr);
    }

    /* The block's own header says how big it is; it must be readable to say so. */
    if (!RT_VALID_PTR(pReqHdr))
        return VERR_INVALID_POINTER;
    // The size is read once and used for every later check, allocation and copy. The block's
    // header is overwritten by the reply, so reading cbReq again after the call could give another
    // length.
    uint32_t const cbBlock = pReqHdr->cbReq;
    if (cbBlock > SUP_CALL_VMMR0_BLOCK_MAX)
        return VERR_OUT_OF_RANGE;
    if (pReqHdr->u32Magic != SUPVMMR0REQHDR_MAGIC)
        return VERR_INVALID_MAGIC;
    uint32_t const cbReq = SUP_CALL_VMMR0_BLOCK_OFFSET + cbBlock;

    // The limit picks both the storage and the request code: a block of 4047 bytes goes through
    // the stack buffer, one of 4048 through the heap with the BIG code. The stack buffer is sized
    // by the same constant, so the two must change together.
    if (cbBlock < SUP_CALL_VMMR0_BIG_MIN)
    {
        // The byte array only gives the union its size, room for the fixed part and the largest
        // small block; the request is accessed through Req.
        union
        {
            SUPCALLVMMR0    Req;
            uint8_t         ab[SUP_CALL_VMMR0_BLOCK_OFFSET + SUP_CALL_VMMR0_BIG_MIN];
        } Buf;
        supR3VmmCallInit(&Buf.Req, cbReq, pVMR0, idCpu, uOperation, u64Arg);
        std::memcpy(Buf.Req.abReqPkt, pReqHdr, cbBlock);
        int const rc = supR3DoIoCtl(SUP_IOCTL_CALL_VMMR0, &Buf.Req.Hdr);
        // Done on failure too, so the caller finds the driver's reply in its block even when rc is
        // an error.
        std::memcpy(pReqHdr, Buf.Req.abReqPkt, cbBlock);
        return rc;
    }

    SUPCALLVMMR0 *pReq = static_cast<SUPCALLVMMR0 *>(RTMemTmpAlloc(cbReq));
    if (!pReq)
        return VERR_NO_TMP_MEMORY;
    supR3VmmCallInit(pReq, cbReq, pVMR0, idCpu, uOperation, u64Arg);
    std::memcpy(pReq->abReqPkt, pReqHdr, cbBlock);
    // Large blocks have a request code of their own; the copying in and back is otherwise the same
    // as for the stack buffer.
    int const rc = supR3DoIoCtl(SUP_IOCTL_CALL_VMMR0_BIG, &pReq->Hdr);
    std::memcpy(pReqHdr, pReq->abReqPkt, cbBlock);
    RTMemTmpFree(pReq);
    return rc;
}


RTDECL(int) SUPR3CallVMMR0(RTR0PTR pVMR0, RTCPUID idCpu, unsigned uOperation, void *pvArg) RT_NOEXCEPT
{
    if (supR3IsFastOperation(uOperation))
        return VERR_INTERNAL_ERROR;
    // The pointer travels as a plain number in u64Arg. Nothing it points to is copied in either
    // direction, unlike a request block.
    return SUPR3CallVMMR0Ex(pVMR0, idCpu, uOperation, (uintptr_t)pvArg, nullptr);
}


RTDECL(int) SUPR3SetVMForFastIOCtl(RTR0PTR pVMR0) RT_NOEXCEPT
{
    // Fake mode reports success without remembering the VM.
    if (supR3IsFakeMode())
        return VINF_SUCCESS;
    SUPSETVMFORFAST Req;
    std::memset(&Req, 0, sizeof(Req));
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_SET_VM_FOR_FAST_SIZE_IN, SUP_IOCTL_SET_VM_FOR_FAST_SIZE_OUT, 0);
    Req.In.pVMR0 = pVMR0;
    return supR3DoIoCtl(SUP_IOCTL_SET_VM_FOR_FAST, &Req.Hdr);
}


RTDECL(int) SUPR3CallR0Service(const char *pszService, size_t cchService, uint32_t uOperation, uint64_t u64Arg,
                               PSUPR0SERVICEREQHDR pReqHdr) RT_NOEXCEPT
{
    // A name of exactly SUP_CALL_SERVICE_NAME_SIZE characters is refused because the terminator
    // written below needs the last byte.
    if (cchService >= SUP_CALL_SERVICE_NAME_SIZE)
        return VERR_INVALID_PARAMETER;
    if (supR3IsFakeMode())
        return VERR_NOT_SUPPORTED;

    // Stays 0 without a block, which makes the request just the fixed part.
    uint32_t cbBlock = 0;
    if (pReqHdr)
    {
        if (!RT_VALID_PTR(pReqHdr))
            return VERR_INVALID_POINTER;
        cbBlock = pReqHdr->cbReq;
        // The limit itself is refused here, whereas SUPR3CallVMMR0Ex accepts a block of exactly
        // its maximum. The error code differs as well.
        if (cbBlock >= SUP_CALL_SERVICE_BLOCK_MAX)
            return VERR_INTERNAL_ERROR;
        if (pReqHdr->u32Magic != SUPR0SERVICEREQHDR_MAGIC)
            return VERR_INVALID_MAGIC;
    }

    union
    {
        SUPCALLSERVICE  Req;
        uint8_t         ab[SUP_CALL_SERVICE_BLOCK_OFFSET + SUP_CALL_SERVICE_BLOCK_MAX];
    } Buf;
    // Only the fixed part is cleared, which also zeroes the name field behind the copied
    // characters. The packet area holds indeterminate bytes until the block is copied in, and
    // cbReq ends the request at the block's end.
    std::memset(&Buf.Req, 0, SUP_CALL_SERVICE_BLOCK_OFFSET);
    uint32_t const cbReq = SUP_CALL_SERVICE_BLOCK_OFFSET + cbBlock;
    supR3ReqHdrInit(&Buf.Req.Hdr, cbReq, cbReq, 0);
    // Exactly cchService characters are read, so pszService need not be terminated; the terminator
    // is added here.
    std::memcpy(Buf.Req.In.szName, pszService, cchService);
    Buf.Req.In.szName[cchService] = '\0';
    Buf.Req.In.uOperation = uOperation;
    Buf.Req.In.u64Arg     = u64Arg;
    if (!pReqHdr)
        return supR3DoIoCtl(SUP_IOCTL_CALL_SERVICE, &Buf.Req.Hdr);

    std::memcpy(Buf.Req.abReqPkt, pReqHdr, cbBlock);
    int const rc = supR3DoIoCtl(SUP_IOCTL_CALL_SERVICE, &Buf.Req.Hdr);
    std::memcpy(pReqHdr, Buf.Req.abReqPkt, cbBlock);
    return rc;
}


RTDECL(uint32_t) SUPR3GetPagingMode(void) RT_NOEXCEPT
{
    if (supR3IsFakeMode())
        return g_uSupFakePagingMode;
    SUPU32REPLY Req;
    std::memset(&Req, 0, sizeof(Req));
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_GET_PAGING_MODE_SIZE_IN, SUP_IOCTL_GET_PAGING_MODE_SIZE_OUT, 0);
    // This goes to the operating system layer directly, so there are two statuses to check: rc for
    // the delivery of the request and Hdr.rc for the driver's answer. The value counts only when
    // both succeeded.
    int const rc = supR3OsIoCtl(&g_supLibData, SUP_IOCTL_GET_PAGING_MODE, &Req);
    if (RT_FAILURE(rc) || RT_FAILURE(Req.Hdr.rc))
    {
        // The return type has no room for a status, so the log is the only place where the reason
        // appears; the caller just sees 0.
        supR3LogRel("SUPR3GetPagingMode: %Rrc %Rrc\n", rc, Req.Hdr.rc);
        return 0;
    }
    return Req.Out.u32Value;
}


RTDECL(int) SUPR3QueryVTCaps(uint32_t *pfCaps) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pfCaps))
        return VERR_INVALID_POINTER;
    *pfCaps = 0;
    // Fake mode succeeds with the capabilities left at 0, so success alone does not mean that any
    // were found.
    if (supR3IsFakeMode())
        return VINF_SUCCESS;
    SUPU32REPLY Req;
    std::memset(&Req, 0, sizeof(Req));
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_VT_CAPS_SIZE_IN, SUP_IOCTL_VT_CAPS_SIZE_OUT, 0);
    int const rc = supR3DoIoCtl(SUP_IOCTL_VT_CAPS, &Req.Hdr);
    if (RT_SUCCESS(rc))
        *pfCaps = Req.Out.u32Value;
    return rc;
}


RTDECL(int) SUPR3QueryVTxSupported(const char **ppszWhy) RT_NOEXCEPT
{
    // No request is made and *ppszWhy is never written, so a caller must not read it after this
    // call.
    RT_NOREF(ppszWhy);
    return VINF_SUCCESS;
}


RTDECL(int) SUPR3ResumeSuspendedKeyboards(void) RT_NOEXCEPT
{
    return VERR_NOT_SUPPORTED;
}


DECLHIDDEN(int) supR3LoggerRequest(SUPLOGGER enmWhich, uint32_t fWhat, const char *pszFlags, const char *pszGroups,
                                   const char *pszDest)
{
    uint32_t const fWhich = supR3LoggerWhich(enmWhich);
    if (fWhich == UINT32_MAX)
        return VERR_INVALID_PARAMETER;

    /* The table: each non-empty string with its NUL, in this order; one NUL when all are empty. */
    const char * const apszStrings[3] = { pszFlags, pszGroups, pszDest };
    // Lengths are kept for the second pass, so both passes agree on which strings are empty. NULL
    // and "" both count as length 0.
    size_t acch[3];
    size_t cbStrings = 0;
    for (unsigned i = 0; i < 3; i++)
    {
        acch[i] = apszStrings[i] ? std::strlen(apszStrings[i]) : 0;
        if (acch[i])
            cbStrings += acch[i] + 1;
    }
    // This is the case of SUPR3LoggerDestroy, which passes three null strings: the table is a
    // single NUL and all three offsets are 0.
    if (!cbStrings)
        cbStrings = 1;
    // Checked in size_t before the cast below, so that the 32-bit request size cannot wrap.
    if (cbStrings > UINT32_MAX - SUP_LOGGER_SETTINGS_STRINGS_OFFSET)
        return VERR_OUT_OF_RANGE;
    uint32_t const cbIn = SUP_LOGGER_SETTINGS_STRINGS_OFFSET + (uint32_t)cbStrings;

    /* The table's length is the caller's: on the heap rather than the stack. */
    SUPLOGGERSETTINGS *pReq = static_cast<SUPLOGGERSETTINGS *>(RTMemTmpAllocZ(cbIn));
    if (!pReq)
        return VERR_NO_TMP_MEMORY;
    supR3ReqHdrInit(&pReq->Hdr, cbIn, SUP_IOCTL_LOGGER_SETTINGS_SIZE_OUT, 0);
    pReq->In.fWhich = fWhich;
    pReq->In.fWhat  = fWhat;
    // In the same order as apszStrings, so that one index serves string, length and offset field.
    uint32_t *const apoff[3] = { &pReq->In.offFlags, &pReq->In.offGroups, &pReq->In.offDestination };
    uint32_t off = 0;
    for (unsigned i = 0; i < 3; i++)
    {
        // An empty string points at the table's last byte, which is always a NUL. With flags
        // "all", no groups and destination "file", the table has 4 + 5 = 9 bytes: flags at 0,
        // destination at 4, and groups at 8, the terminator of "file".
        if (!acch[i])
        {
            *apoff[i] = (uint32_t)cbStrings - 1;
            continue;
        }
        *apoff[i] = off;
        std::memcpy(&pReq->In.szStrings[off], apszStrings[i], acch[i] + 1);
        off += (uint32_t)acch[i] + 1;
    }
    int const rc = supR3DoIoCtl(SUP_IOCTL_LOGGER_SETTINGS, &pReq->Hdr);
    RTMemTmpFree(pReq);
    return rc;
}


RTDECL(int) SUPR3LoggerSettings(SUPLOGGER enmWhich, const char *pszFlags, const char *pszGroups,
                                const char *pszDest) RT_NOEXCEPT
{
    return supR3LoggerRequest(enmWhich, SUPLOGGERSETTINGS_WHAT_SETTINGS, pszFlags, pszGroups, pszDest);
}


RTDECL(int) SUPR3LoggerCreate(SUPLOGGER enmWhich, const char *pszFlags, const char *pszGroups,
                              const char *pszDest) RT_NOEXCEPT
{
    return supR3LoggerRequest(enmWhich, SUPLOGGERSETTINGS_WHAT_CREATE, pszFlags, pszGroups, pszDest);
}


RTDECL(int) SUPR3LoggerDestroy(SUPLOGGER enmWhich) RT_NOEXCEPT
{
    return supR3LoggerRequest(enmWhich, SUPLOGGERSETTINGS_WHAT_DESTROY, nullptr, nullptr, nullptr);
}


RTDECL(int) SUPR3MsrProberRead(uint32_t uMsr, RTCPUID idCpu, uint64_t *puValue, bool *pfGp) RT_NOEXCEPT
{
    SUPMSRPROBER Req;
    int const rc = supR3MsrProberRequest(&Req, SUPMSRPROBEROP_READ, uMsr, idCpu, 0, 0);
    // The outputs are written only when the request succeeded. fGp is an answer separate from rc,
    // so a caller that passes no pfGp sees plain success even when the flag is set.
    if (RT_SUCCESS(rc))
    {
        if (puValue)
            *puValue = Req.u.Out.Read.uValue;
        if (pfGp)
            *pfGp = Req.u.Out.Read.fGp != 0;
    }
    return rc;
}


RTDECL(int) SUPR3MsrProberWrite(uint32_t uMsr, RTCPUID idCpu, uint64_t uValue, bool *pfGp) RT_NOEXCEPT
{
    SUPMSRPROBER Req;
    int const rc = supR3MsrProberRequest(&Req, SUPMSRPROBEROP_WRITE, uMsr, idCpu, uValue, 0);
    if (RT_SUCCESS(rc) && pfGp)
        *pfGp = Req.u.Out.Write.fGp != 0;
    return rc;
}


RTDECL(int) SUPR3MsrProberModifyEx(uint32_t uMsr, RTCPUID idCpu, uint64_t fAndMask, uint64_t fOrMask, bool fFaster,
                                   PSUPMSRPROBERMODIFYRESULT pResult) RT_NOEXCEPT
{
    SUPMSRPROBER Req;
    // The AND mask goes in the first argument slot and the OR mask in the second; fFaster changes
    // nothing but the operation code.
    int const rc = supR3MsrProberRequest(&Req, fFaster ? SUPMSRPROBEROP_MODIFY_FASTER : SUPMSRPROBEROP_MODIFY, uMsr,
                                         idCpu, fAndMask, fOrMask);
    // The reply is copied as raw bytes, so the caller's result type and the reply's Modify member
    // must keep the same layout.
    if (RT_SUCCESS(rc) && pResult)
        std::memcpy(pResult, &Req.u.Out.Modify, sizeof(*pResult));
    return rc;
}


RTDECL(int) SUPR3MsrProberModify(uint32_t uMsr, RTCPUID idCpu, uint64_t fAndMask, uint64_t fOrMask,
                                 PSUPMSRPROBERMODIFYRESULT pResult) RT_NOEXCEPT
{
    return SUPR3MsrProberModifyEx(uMsr, idCpu, fAndMask, fOrMask, false /*fFaster*/, pResult);
}
