/*
 * Internal interface of the test framework: the instance record behind an
 * RTTEST handle (shared by the console half in test.cpp and the XML result
 * stream in testxml.cpp) and the XML stream's operations, which the console
 * half calls while it holds the instance's main lock.
 */
#ifndef RT_R3_TEST_INTERNAL_H
#define RT_R3_TEST_INTERNAL_H

#include <nelk/test.h>

#include <nelk/critsect.h>
#include <nelk/file.h>
#include <nelk/pipe.h>
#include <nelk/stream.h>

#include <stdarg.h>

/** Magic of a live instance; of a destroyed one. */
#define RTTESTINT_MAGIC         UINT32_C(0x19750113)
#define RTTESTINT_MAGIC_DEAD    UINT32_C(0xe68afeec)

/** Deepest nesting of XML elements. */
#define RTTEST_XML_MAX_DEPTH    10

/** One guarded allocation. */
typedef struct RTTESTGUARDEDMEM
{
    struct RTTESTGUARDEDMEM *pNext;
    /** The block handed to the caller. */
    void                    *pvUser;
    /** The whole page allocation. */
    void                    *pvAlloc;
    size_t                   cbAlloc;
    /** Head and tail guard. */
    struct
    {
        void                *pv;
        size_t               cb;
    }                        aGuards[2];
} RTTESTGUARDEDMEM;

/** Where the XML stream stands on the current line. */
typedef enum RTTESTXMLSTATE
{
    RTTESTXMLSTATE_LINE_START = 0,
    RTTESTXMLSTATE_START_TAG_OPEN
} RTTESTXMLSTATE;

/** A test instance. */
typedef struct RTTESTINT
{
    uint32_t volatile       u32Magic;
    uint32_t volatile       cErrors;
    char                   *pszTest;
    size_t                  cchTest;
    /** Bytes of each guard of a guarded allocation. */
    uint32_t                cbGuard;
    RTTESTLVL               enmMaxLevel;
    uint32_t                fFlags;

    /** Held while console text is produced. */
    RTCRITSECT              OutputLock;
    PRTSTREAM               pOutStrm;
    /** The console is at the start of a line: the next text gets the name prefix. */
    bool                    fNewLine;

    /** Held for sub-test changes, the guarded-memory list and the XML they write. */
    RTCRITSECT              Lock;
    RTTESTGUARDEDMEM       *pGuardedMem;

    char                   *pszSubTest;
    size_t                  cchSubTest;
    bool                    fSubTestSkipped;
    bool                    fSubTestReported;
    uint32_t                cSubTestAtErrors;
    uint32_t                cSubTests;
    uint32_t                cSubTestsFailed;

    /** The XML stream. */
    bool                    fXmlEnabled;
    bool                    fXmlOmitTopTest;
    bool                    fXmlTopTestDone;
    RTTESTXMLSTATE          enmXmlState;
    RTPIPE                  hXmlPipe;
    RTFILE                  hXmlFile;
    size_t                  cXmlElements;
    const char             *apszXmlElements[RTTEST_XML_MAX_DEPTH];

    /** Assertion silencing. */
    uint32_t volatile       cAssertionsDisabledAndQuieted;
    bool                    fAssertSavedQuiet;
    bool                    fAssertSavedMayPanic;
} RTTESTINT;

RT_C_DECLS_BEGIN

/**
 * Reads a test variable of the process environment into a buffer; false when
 * it is unset or cannot be read (then "%s: test <what> error: RTEnvGetEx(<var>)
 * -> <status>" goes to standard error).
 */
DECLHIDDEN(bool) rtTestReadEnv(RTTESTINT *pTest, const char *pszVar, const char *pszWhat, char *pszBuf,
                               size_t cbBuf) RT_NOEXCEPT;

/** Sets up the pipe and file channels and the omit flag (messages to standard error). */
DECLHIDDEN(void) rtTestXmlOutputOpen(RTTESTINT *pTest, uint32_t fFlags, intptr_t hNativeTestPipe,
                                     const char *pszXmlFile) RT_NOEXCEPT;
/** Writes the declaration and, when due, the top element. */
DECLHIDDEN(void) rtTestXmlStart(RTTESTINT *pTest, const char *pszTest) RT_NOEXCEPT;
/** Starts an element (pszName must outlive it: a literal); pszAttrFmt may be null. */
DECLHIDDEN(void) rtTestXmlElemStart(RTTESTINT *pTest, const char *pszName, const char *pszAttrFmt, ...) RT_NOEXCEPT;
/** Ends the innermost element when it has this name. */
DECLHIDDEN(void) rtTestXmlElemEnd(RTTESTINT *pTest, const char *pszName) RT_NOEXCEPT;
/** Writes a self-closing element; pszAttrFmt may be null. */
DECLHIDDEN(void) rtTestXmlElem(RTTESTINT *pTest, const char *pszName, const char *pszAttrFmt, ...) RT_NOEXCEPT;
/** Closes what is open, writes the End element and closes the channels. */
DECLHIDDEN(void) rtTestXmlEnd(RTTESTINT *pTest) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_R3_TEST_INTERNAL_H */
