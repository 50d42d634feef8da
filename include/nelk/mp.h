/*
 * Processor information (RTMp): which logical processors exist and are
 * online, how many processors and cores there are, and what the processor
 * calls itself.  This platform identifies at most 64 processors, ids 0 to
 * 63, and a processor's set index equals its id.
 */
#ifndef NELK_MP_H
#define NELK_MP_H

#include <nelk/types.h>
#include <nelk/cpuset.h>

RT_C_DECLS_BEGIN

RTDECL(uint32_t)    RTMpCpuIdToSetIndex(RTCPUID idCpu) RT_NOEXCEPT;
RTDECL(RTCPUID)     RTMpCpuIdFromSetIndex(uint32_t iCpu) RT_NOEXCEPT;
RTDECL(RTCPUID)     RTMpGetMaxCpuId(void) RT_NOEXCEPT;
RTDECL(RTCPUID)     RTMpGetCount(void) RT_NOEXCEPT;
RTDECL(RTCPUID)     RTMpGetPresentCount(void) RT_NOEXCEPT;
RTDECL(PRTCPUSET)   RTMpGetSet(PRTCPUSET pSet) RT_NOEXCEPT;
RTDECL(PRTCPUSET)   RTMpGetPresentSet(PRTCPUSET pSet) RT_NOEXCEPT;
RTDECL(bool)        RTMpIsCpuPossible(RTCPUID idCpu) RT_NOEXCEPT;
RTDECL(bool)        RTMpIsCpuPresent(RTCPUID idCpu) RT_NOEXCEPT;
RTDECL(PRTCPUSET)   RTMpGetOnlineSet(PRTCPUSET pSet) RT_NOEXCEPT;
RTDECL(RTCPUID)     RTMpGetOnlineCount(void) RT_NOEXCEPT;
RTDECL(bool)        RTMpIsCpuOnline(RTCPUID idCpu) RT_NOEXCEPT;
RTDECL(RTCPUID)     RTMpGetCoreCount(void) RT_NOEXCEPT;
RTDECL(RTCPUID)     RTMpGetOnlineCoreCount(void) RT_NOEXCEPT;
RTDECL(RTCPUID)     RTMpGetPresentCoreCount(void) RT_NOEXCEPT;
RTDECL(uint32_t)    RTMpGetCurFrequency(RTCPUID idCpu) RT_NOEXCEPT;
RTDECL(uint32_t)    RTMpGetMaxFrequency(RTCPUID idCpu) RT_NOEXCEPT;
RTDECL(int)         RTMpGetDescription(RTCPUID idCpu, char *pszBuf, size_t cbBuf) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_MP_H */
