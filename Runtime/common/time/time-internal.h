/*
 * Internal interface of the time area: the library's own nanosecond-clock
 * record with its current worker, the worker chooser, and the conversion
 * between RTTIMESPEC values and NT file times that the Windows back end shares with
 * its tests.  (The program start stamps are start-up's: internal/initterm.h.)
 */
#ifndef RT_COMMON_TIME_INTERNAL_H
#define RT_COMMON_TIME_INTERNAL_H

#include <nelk/time.h>
#include <nelk/sup.h>

RT_C_DECLS_BEGIN

/** The last timestamp RTTimeNanoTS handed out (0: none yet). */
extern DECLHIDDEN(uint64_t volatile) g_u64TimeNanoTSPrev;
/** The library's record for RTTimeNanoTS. */
extern DECLHIDDEN(RTTIMENANOTSDATA) g_TimeNanoTSData;
/** The worker RTTimeNanoTS calls; the chooser until the first reading. */
extern DECLHIDDEN(PFNTIMENANOTSINTERNAL volatile) g_pfnTimeNanoTSWorker;

/** Chooses the worker for the current page, installs it and reads through it. */
DECLHIDDEN(uint64_t) rtTimeNanoTSChooseWorker(PRTTIMENANOTSDATA pData);
/** The worker without a usable page: the system's interrupt time. */
DECLHIDDEN(uint64_t) rtTimeNanoTSNoGipWorker(PRTTIMENANOTSDATA pData);
/** The library's bad-step callback. */
DECLHIDDEN(void)     rtTimeNanoTSBadStep(PRTTIMENANOTSDATA pData, uint64_t u64NanoTS, int64_t i64DeltaPrev,
                                         uint64_t u64PrevNanoTS);
/** The library's bad-CPU callback: the system time. */
DECLHIDDEN(uint64_t) rtTimeNanoTSBadCpuFallback(PRTTIMENANOTSDATA pData, uint16_t idApic, uint16_t iCpuSet,
                                                uint16_t iGipCpu);
/**
 * The worker that fits @a pGip on a processor with (@a fSse2) or without
 * LFENCE; rtTimeNanoTSNoGipWorker when no page is usable or no worker would
 * accept it.
 */
DECLHIDDEN(PFNTIMENANOTSINTERNAL) rtTimeNanoTSPickWorker(PCSUPGLOBALINFOPAGE pGip, bool fSse2);

/** RTTIMESPEC to NT file time: nanoseconds / 100 (toward zero) + 1601-to-1970 offset. */
DECLINLINE(uint64_t) rtTimeSpecToNtTime(PCRTTIMESPEC pTime)
{
    return (uint64_t)(pTime->i64NanosecondsRelativeToUnixEpoch / 100 + INT64_C(116444736000000000));
}
/** NT file time to RTTIMESPEC: x 100 - nanoseconds from 1601 to 1970. */
DECLINLINE(PRTTIMESPEC) rtTimeSpecFromNtTime(PRTTIMESPEC pTime, uint64_t uNtTime)
{
    pTime->i64NanosecondsRelativeToUnixEpoch = (int64_t)(uNtTime * 100 - UINT64_C(11644473600000000000));
    return pTime;
}

RT_C_DECLS_END

#endif /* RT_COMMON_TIME_INTERNAL_H */
