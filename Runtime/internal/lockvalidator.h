/*
 * The lock validator's class record and its prior-class list, and the
 * teaching critical section, shared between the validator and its tests.
 */
#ifndef RT_INTERNAL_LOCKVALIDATOR_H
#define RT_INTERNAL_LOCKVALIDATOR_H

#include <nelk/lockvalidator.h>
#include <nelk/avl.h>
#include <nelk/critsect.h>

RT_C_DECLS_BEGIN

/** Reference count at which a class becomes immortal. */
#define RTLOCKVALCLASS_MAX_REFS         UINT32_C(0xffff0000)
/** Lookup count ceiling, and the value a count at the ceiling drops back to. */
#define RTLOCKVALCLASSREF_MAX_LOOKUPS       UINT32_C(0xffff0000)
#define RTLOCKVALCLASSREF_MAX_LOOKUPS_FIX   UINT32_C(0xfffe0000)
/** Slots of the prior-class cache. */
#define RTLOCKVALCLASS_HASH_SLOTS       17
/** Longest class name, with its terminator. */
#define RTLOCKVALCLASS_NAME_SIZE        32
/** Entries of the deadlock detection stack. */
#define RTLOCKVALDD_STACK_ENTRIES       32
/** Entries of a thread's owner pool. */
#define RTLOCKVAL_POOL_ENTRIES          32

typedef struct RTLOCKVALCLASSINT *PRTLOCKVALCLASSINT;

/** One entry of a class's prior list. */
typedef struct RTLOCKVALCLASSREF
{
    /** The prior class (the list holds a reference on it). */
    PRTLOCKVALCLASSINT volatile     hClass;
    /** How often the entry answered a question. */
    uint32_t volatile               cLookups;
    /** Learned by the validator (true) or declared by a caller (false). */
    bool volatile                   fAutodidacticism;
    uint8_t                         afReserved[3];
} RTLOCKVALCLASSREF;
typedef RTLOCKVALCLASSREF *PRTLOCKVALCLASSREF;

/** A chunk of the prior list. */
typedef struct RTLOCKVALCLASSREFCHUNK
{
    RTLOCKVALCLASSREF               aRefs[2];
    struct RTLOCKVALCLASSREFCHUNK * volatile pNext;
} RTLOCKVALCLASSREFCHUNK;
typedef RTLOCKVALCLASSREFCHUNK *PRTLOCKVALCLASSREFCHUNK;

/** A lock class. */
typedef struct RTLOCKVALCLASSINT
{
    /** Tree node keyed by the hash of the creation position. */
    AVLLU32NODECORE                 Core;
    uint32_t volatile               u32Magic;
    uint32_t volatile               cRefs;
    bool                            fAutodidact;
    bool                            fRecursionOk;
    bool volatile                   fStrictReleaseOrder;
    bool volatile                   fInTree;
    bool volatile                   fDonateRefToNextRetainer;
    bool                            afReserved[3];
    RTMSINTERVAL                    cMsMinDeadlock;
    RTMSINTERVAL                    cMsMinOrder;
    uint32_t                        au32Reserved[2];
    RTLOCKVALCLASSREFCHUNK          PriorLocks;
    PRTLOCKVALCLASSREF volatile     apPriorLocksHash[RTLOCKVALCLASS_HASH_SLOTS];
    const char                     *pszName;
    RTLOCKVALSRCPOS                 CreatePos;
} RTLOCKVALCLASSINT;


/** Serialises teaching (flags 2, sub-class any, "RTLockVal-Teach"). */
extern DECLHIDDEN(RTCRITSECT) g_LockValClassTeachCS;

RT_C_DECLS_END

#endif /* RT_INTERNAL_LOCKVALIDATOR_H */
