/*
 * CD/DVD drive stubs for a platform without CD-ROM access: no drive exists
 * (count 0, ordinals out of range) and every drive operation answers
 * VERR_NOT_IMPLEMENTED; reference counts answer the invalid count.
 */
#include <nelk/cdrom.h>

#include <nelk/err.h>


// The handle behind phCdrom is never written, so after this failure the caller's variable still
// holds whatever it held before.
RTDECL(int) RTCdromOpen(const char *pszName, uint64_t fFlags, PRTCDROM phCdrom) RT_NOEXCEPT
{
    (void)pszName; (void)fFlags; (void)phCdrom;
    return VERR_NOT_IMPLEMENTED;
}

RTDECL(uint32_t) RTCdromRetain(RTCDROM hCdrom) RT_NOEXCEPT
{
    (void)hCdrom;
    return UINT32_MAX;
}

RTDECL(uint32_t) RTCdromRelease(RTCDROM hCdrom) RT_NOEXCEPT
{
    (void)hCdrom;
    return UINT32_MAX;
}

// Unlike RTCdromOrdinalToName, this leaves the buffer untouched, so its content must not be read
// as a string after the failure.
RTDECL(int) RTCdromQueryMountPoint(RTCDROM hCdrom, char *pszMountPoint, size_t cbMountPoint) RT_NOEXCEPT
{
    (void)hCdrom; (void)pszMountPoint; (void)cbMountPoint;
    return VERR_NOT_IMPLEMENTED;
}

RTDECL(int) RTCdromUnmount(RTCDROM hCdrom) RT_NOEXCEPT
{
    (void)hCdrom;
    return VERR_NOT_IMPLEMENTED;
}

RTDECL(int) RTCdromEject(RTCDROM hCdrom, bool fForce) RT_NOEXCEPT
{
    (void)hCdrom; (void)fForce;
    return VERR_NOT_IMPLEMENTED;
}

RTDECL(int) RTCdromLock(RTCDROM hCdrom) RT_NOEXCEPT
{
    (void)hCdrom;
    return VERR_NOT_IMPLEMENTED;
}

RTDECL(int) RTCdromUnlock(RTCDROM hCdrom) RT_NOEXCEPT
{
    (void)hCdrom;
    return VERR_NOT_IMPLEMENTED;
}

RTDECL(unsigned) RTCdromCount(void) RT_NOEXCEPT
{
    // Zero agrees with the two ordinal functions below: with no drives even ordinal 0 is out of
    // range, and a loop from 0 up to this count never runs.
    return 0;
}

RTDECL(int) RTCdromOrdinalToName(unsigned iCdrom, char *pszName, size_t cbName) RT_NOEXCEPT
{
    (void)iCdrom;
    // An empty string is stored despite the failure, so the buffer is terminated; a NULL buffer or
    // a zero size skips the write.
    if (cbName && pszName)
        *pszName = '\0';
    return VERR_OUT_OF_RANGE;
}

RTDECL(int) RTCdromOpenByOrdinal(unsigned iCdrom, uint64_t fFlags, PRTCDROM phCdrom) RT_NOEXCEPT
{
    (void)iCdrom; (void)fFlags; (void)phCdrom;
    return VERR_OUT_OF_RANGE;
}
