/*
 * CD/DVD drives.  This platform has no CD-ROM access: there are no drives
 * to count or open, and the operations on a drive handle are not
 * implemented.
 */
#ifndef NELK_CDROM_H
#define NELK_CDROM_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

typedef struct RTCDROMINT *RTCDROM;
typedef RTCDROM *PRTCDROM;
#define NIL_RTCDROM ((RTCDROM)0)

RTDECL(int)      RTCdromOpen(const char *pszName, uint64_t fFlags, PRTCDROM phCdrom) RT_NOEXCEPT;
RTDECL(uint32_t) RTCdromRetain(RTCDROM hCdrom) RT_NOEXCEPT;
RTDECL(uint32_t) RTCdromRelease(RTCDROM hCdrom) RT_NOEXCEPT;
RTDECL(int)      RTCdromQueryMountPoint(RTCDROM hCdrom, char *pszMountPoint, size_t cbMountPoint) RT_NOEXCEPT;
RTDECL(int)      RTCdromUnmount(RTCDROM hCdrom) RT_NOEXCEPT;
RTDECL(int)      RTCdromEject(RTCDROM hCdrom, bool fForce) RT_NOEXCEPT;
RTDECL(int)      RTCdromLock(RTCDROM hCdrom) RT_NOEXCEPT;
RTDECL(int)      RTCdromUnlock(RTCDROM hCdrom) RT_NOEXCEPT;
RTDECL(unsigned) RTCdromCount(void) RT_NOEXCEPT;
/** Clears the first byte of a non-empty buffer; VERR_OUT_OF_RANGE. */
RTDECL(int)      RTCdromOrdinalToName(unsigned iCdrom, char *pszName, size_t cbName) RT_NOEXCEPT;
RTDECL(int)      RTCdromOpenByOrdinal(unsigned iCdrom, uint64_t fFlags, PRTCDROM phCdrom) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_CDROM_H */
