/*
 * The record of the read/write semaphore (semrw-generic.cpp).
 */
#ifndef RT_GENERIC_SEMRW_GENERIC_H
#define RT_GENERIC_SEMRW_GENERIC_H

#include <nelk/semaphore.h>
#include <nelk/critsect.h>

#define RTSEMRW_MAGIC           UINT32_C(0x19640707)
#define RTSEMRW_MAGIC_DEAD      UINT32_C(0xe69bf8f8)

struct RTSEMRWINTERNAL
{
    uint32_t volatile       u32Magic;
    /** 0xA5A55A5A. */
    uint32_t                u32Padding;
    /** Guards the fields below. */
    RTCRITSECT              CritSect;
    /** Threads holding read access while no writer holds the semaphore. */
    uint32_t volatile       cReaders;
    uint32_t volatile       cWriteRecursions;
    /** Read access taken by the writer. */
    uint32_t volatile       cWriterReads;
    uint32_t volatile       cWritesWaiting;
    /** The writer's native id, NIL_RTNATIVETHREAD when none. */
    RTNATIVETHREAD volatile hWriter;
    /** Readers wait here (manual reset). */
    RTSEMEVENTMULTI         hReadEvent;
    /** Writers wait here (auto reset). */
    RTSEMEVENT              hWriteEvent;
    /** The read event is signalled and must be reset when a writer next takes the semaphore. */
    bool volatile           fNeedResetReadEvent;
};

#endif /* RT_GENERIC_SEMRW_GENERIC_H */
