/*
 * Processor sets (RTCPUSET): a bitmap of 256 processors in four 64-bit
 * words, bit n for the processor whose set index is n.  The inline helpers
 * below build and read sets by set index.
 */
#ifndef NELK_CPUSET_H
#define NELK_CPUSET_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

#define RTCPUSET_MAX_CPUS   256

typedef struct RTCPUSET
{
    uint64_t    bmSet[RTCPUSET_MAX_CPUS / 64];
} RTCPUSET;
typedef RTCPUSET *PRTCPUSET;
typedef const RTCPUSET *PCRTCPUSET;

/** Clears the set; returns it. */
DECLINLINE(PRTCPUSET) RTCpuSetEmpty(PRTCPUSET pSet)
{
    for (unsigned i = 0; i < RTCPUSET_MAX_CPUS / 64; i++)
        pSet->bmSet[i] = 0;
    return pSet;
}

/** Adds the processor with set index iCpu; -1 when the index is out of range. */
DECLINLINE(int) RTCpuSetAddByIndex(PRTCPUSET pSet, int iCpu)
{
    if ((unsigned)iCpu >= RTCPUSET_MAX_CPUS)
        return -1;
    pSet->bmSet[(unsigned)iCpu / 64] |= (uint64_t)1 << ((unsigned)iCpu % 64);
    return 0;
}

/** True when the processor with set index iCpu is in the set. */
DECLINLINE(bool) RTCpuSetIsMemberByIndex(PCRTCPUSET pSet, int iCpu)
{
    if ((unsigned)iCpu >= RTCPUSET_MAX_CPUS)
        return false;
    return (pSet->bmSet[(unsigned)iCpu / 64] >> ((unsigned)iCpu % 64)) & 1;
}

/** The number of processors in the set. */
DECLINLINE(int) RTCpuSetCount(PCRTCPUSET pSet)
{
    int cCpus = 0;
    for (unsigned i = 0; i < RTCPUSET_MAX_CPUS / 64; i++)
        cCpus += __builtin_popcountll(pSet->bmSet[i]);
    return cCpus;
}

RT_C_DECLS_END

#endif /* NELK_CPUSET_H */
