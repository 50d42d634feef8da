/*
 * Local IPC on Windows: a server is a duplex, overlapped named pipe with any
 * number of instances ("\\.\pipe\NELK-" and the caller's name, unless the
 * caller gives a native name); every accepted connection takes the waiting
 * instance into a session and a fresh instance waits for the next client.
 * Sessions read and write with overlapped I/O on one event per direction,
 * leaving their lock around every blocking wait so that cancel, close and
 * the other direction can go on; zero-byte reads tell when data arrives.
 *
 * Records count references: every call in progress holds one, so the record
 * outlives a close or destroy from another thread.  Before a record and its
 * OVERLAPPED records go, any operation still pending on them is cancelled
 * and collected.
 */
#include <nelk/localipc.h>

#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/ldr.h>
#include <nelk/mem.h>
#include <nelk/once.h>
#include <nelk/string.h>
#include <nelk/thread.h>
#include <nelk/time.h>
#include <nelk/utf16.h>

#include "internal/initterm-win.h"

#include <windows.h>

#include <atomic>
#include <new>
#include <string.h>

namespace
{

// The dead values are the bitwise complements of the live ones, so a dead record can never pass
// the comparison in the validators.
constexpr uint32_t g_uServerMagic       = 0x19600201;
constexpr uint32_t g_uServerMagicDead   = 0xe69ffdfe;
constexpr uint32_t g_uSessionMagic      = 0x19530414;
constexpr uint32_t g_uSessionMagicDead  = 0xe6acfbeb;
// Seeds OVERLAPPED.Internal in new records. GetOverlappedResult treats this status as an
// unfinished operation, so a record on which nothing was started yet reads as incomplete instead
// of as a success with zero bytes.
constexpr ULONG_PTR g_uStatusPending    = 259;

/** The security descriptor of a server's first pipe instance: only the owner may create further instances. */
const char16_t g_wszSddlFirst[] = u"D:(D;;GA;;;NU)(A;;FA;;;SY)(A;;0x0012019b;;;WD)(A;;0x0012019f;;;OW)";
/** The security descriptor of every later instance and of the client's open. */
const char16_t g_wszSddlLater[] = u"D:(D;;GA;;;NU)(A;;FA;;;SY)(A;;0x0012019b;;;WD)";
/** The SDDL revision the strings are written in. */
constexpr DWORD g_uSddlRevision1 = 1;
const char  g_szPrefix[]     = "\\\\.\\pipe\\NELK-";

typedef BOOL (WINAPI *PFNCONVERTSDDL)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR *, PULONG);
// Stays null when the export cannot be found; rtLocalIpcMakeSecurityDescriptor turns that into
// VERR_NOT_SUPPORTED, so neither servers nor client sessions can be created then.
PFNCONVERTSDDL  g_pfnConvertSddl = nullptr;
RTONCE          g_ResolveOnce = RTONCE_INITIALIZER;

// Reports success even when the symbol is missing. The null pointer carries the failure, so
// callers have to test the pointer and not the status of RTOnce.
DECLCALLBACK(int) rtLocalIpcResolveOnce(void *pvUser)
{
    (void)pvUser;
    g_pfnConvertSddl = (PFNCONVERTSDDL)RTLdrGetSystemSymbol("advapi32.dll",
                                                            "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    return VINF_SUCCESS;
}

} /* anonymous namespace */

// One server and the pipe instance that waits for its next client. The fields are guarded by
// CritSect, except the two atomics, which are also used before the lock is taken. The record is
// over-allocated to hold the pipe name at its end.
struct RTLOCALIPCSERVERINT
{
    // Stored last during creation and swapped to the dead value by destroy, so new calls are
    // refused while calls already inside can still finish.
    std::atomic<uint32_t>   u32Magic;
    RTCRITSECT              CritSect;
    // One reference belongs to the creator and one to each listen or cancel in progress. Whoever
    // drops the last one frees the record.
    std::atomic<uint32_t>   cRefs;
    // Set by cancel and destroy and not cleared again, so a cancelled server refuses later listens
    // too.
    bool                    fCancelled;
    /** A connect started on the overlapped record and not yet collected. */
    bool                    fConnectPending;
    // The instance waiting for the next client. Listen hands it over to the session and puts a
    // fresh one here.
    HANDLE                  hNmPipe;
    // Manual-reset event, signalled by a finished connect and also by cancel and destroy. A
    // wake-up therefore does not prove that a client came.
    HANDLE                  hEvent;
    // Must stay at its address while a connect is pending, because the system writes the outcome
    // into it.
    OVERLAPPED              OverlappedIO;
    // Runs past the end of the struct. The one declared element leaves room for the terminator, so
    // the allocation adds just the length of the name.
    WCHAR                   wszName[1];
};

// One end of a connection, used alike for accepted and for connecting sessions. Reading and
// writing have separate thread slots, events and OVERLAPPED records, so one reader and one writer
// can work at the same time.
struct RTLOCALIPCSESSIONINT
{
    std::atomic<uint32_t>   u32Magic;
    RTCRITSECT              CritSect;
    // One reference belongs to the owner, one to each retain, and one to each call that leaves the
    // lock or may drop the record.
    std::atomic<uint32_t>   cRefs;
    // A zero-byte read is pending on OverlappedRead. It can outlast the wait that started it, and
    // while it is set no other read may use that record or its event.
    bool                    fZeroByteRead;
    // Set by cancel and close and not cleared again; the read, write and wait loops test it at the
    // top of each round.
    bool                    fCancelled;
    bool                    fServerSide;
    HANDLE                  hNmPipe;
    // The slot for the one call that may use OverlappedRead and hReadEvent: read, non-blocking
    // read or wait for data. It stays taken while that call is outside the lock, which is what
    // keeps a second one out.
    RTTHREAD                hReadThread;
    HANDLE                  hReadEvent;
    OVERLAPPED              OverlappedRead;
    // The same kind of slot for the one writer; flush looks at it as well.
    RTTHREAD                hWriteThread;
    HANDLE                  hWriteEvent;
    OVERLAPPED              OverlappedWrite;
    // Gives the zero-byte read a valid address that lives as long as the record. The length passed
    // is 0, so nothing is stored here.
    uint8_t                 abBuf[8];
};

namespace
{

/** The calling thread for the reader and writer slots (never nil, so that the slot reads as taken). */
RTTHREAD rtLocalIpcSelf(void)
{
    RTTHREAD const hSelf = RTThreadSelfAutoAdopt();
    return hSelf != NIL_RTTHREAD ? hSelf : (RTTHREAD)(uintptr_t)1;
}

/** Checks a caller's name: non-empty printable ASCII without "\" and "/". */
int rtLocalIpcCheckName(const char *pszName, uint32_t fFlags)
{
    if (!RT_VALID_PTR(pszName))
        return VERR_INVALID_POINTER;
    if (!*pszName)
        return VERR_INVALID_NAME;
    // A native name is passed on as it stands and needs its backslashes, so the character test
    // below does not apply to it.
    if (fFlags & RTLOCALIPC_FLAGS_NATIVE_NAME)
        return VINF_SUCCESS;
    for (const char *psz = pszName; *psz; psz++)
    {
        // The unsigned cast makes bytes from 0x80 up compare as large values: 0xC3 is 195, which
        // is above 0x7e and is refused.
        unsigned char const ch = (unsigned char)*psz;
        if (ch < 0x20 || ch > 0x7e || ch == '\\' || ch == '/')
            return VERR_INVALID_NAME;
    }
    return VINF_SUCCESS;
}

/** The full UTF-16 pipe name (free with RTUtf16Free). */
int rtLocalIpcFullName(const char *pszName, uint32_t fFlags, PRTUTF16 *ppwszName)
{
    char *pszFull = nullptr;
    if (fFlags & RTLOCALIPC_FLAGS_NATIVE_NAME)
        return RTStrToUtf16(pszName, ppwszName) == VINF_SUCCESS ? VINF_SUCCESS : VERR_NO_UTF16_MEMORY;
    // sizeof counts the terminator, so the prefix is 14 characters. With the name "abc" the buffer
    // gets 14 + 3 + 1 = 18 bytes.
    size_t const cchPrefix = sizeof(g_szPrefix) - 1;
    size_t const cchName   = strlen(pszName);
    pszFull = (char *)RTMemAlloc(cchPrefix + cchName + 1);
    if (!pszFull)
        return VERR_NO_MEMORY;
    memcpy(pszFull, g_szPrefix, cchPrefix);
    // The extra byte copies the terminator of the name, which ends the joined string.
    memcpy(pszFull + cchPrefix, pszName, cchName + 1);
    int rc = RTStrToUtf16(pszFull, ppwszName);
    RTMemFree(pszFull);
    return RT_SUCCESS(rc) ? VINF_SUCCESS : VERR_NO_UTF16_MEMORY;
}

/** Makes one of the two security descriptors (free with LocalFree). */
int rtLocalIpcMakeSecurityDescriptor(bool fFirst, PSECURITY_DESCRIPTOR *ppSd)
{
    *ppSd = nullptr;
    // Runs the lookup once for the whole process; later calls find the pointer already settled.
    RTOnce(&g_ResolveOnce, rtLocalIpcResolveOnce, nullptr);
    if (!g_pfnConvertSddl)
        return VERR_NOT_SUPPORTED;
    if (!g_pfnConvertSddl((LPCWSTR)(fFirst ? g_wszSddlFirst : g_wszSddlLater), g_uSddlRevision1, ppSd, NULL))
        return RTErrConvertFromWin32(GetLastError());
    return VINF_SUCCESS;
}

// Relies on the Windows kinds being ordered by age: kinds above RTWINOSKIND_2K pass, and that kind
// itself passes from service pack 2 on.
bool rtLocalIpcFirstInstanceFlagSupported(void)
{
    return g_enmWinVer > RTWINOSKIND_2K
        || (g_enmWinVer == RTWINOSKIND_2K && g_WinOsInfoEx.wServicePackMajor >= 2);
}

/** Creates one server instance. */
int rtLocalIpcServerCreatePipeInstance(HANDLE *phNmPipe, PCRTUTF16 pwszName, bool fFirst)
{
    *phNmPipe = INVALID_HANDLE_VALUE;
    // The descriptor has to live until CreateNamedPipeW returns and is freed on both outcomes
    // below.
    PSECURITY_DESCRIPTOR pSd = nullptr;
    int rc = rtLocalIpcMakeSecurityDescriptor(fFirst, &pSd);
    if (RT_FAILURE(rc))
        return rc;
    SECURITY_ATTRIBUTES SecAttr;
    SecAttr.nLength              = sizeof(SecAttr);
    SecAttr.lpSecurityDescriptor = pSd;
    // Child processes do not inherit the handle; an inherited copy would keep the instance open
    // after this process closed its own.
    SecAttr.bInheritHandle       = FALSE;
    DWORD fOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    // With this flag creation fails if a pipe of that name already exists, so a new server cannot
    // join another one's instances. Later instances have to go without it, since by then the name
    // does exist.
    if (fFirst && rtLocalIpcFirstInstanceFlagSupported())
        fOpenMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    // Byte mode in both directions: message borders are not kept, and a read may return less than
    // was asked for. That is why the session calls loop.
    HANDLE hNmPipe = CreateNamedPipeW((LPCWSTR)pwszName, fOpenMode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                      PIPE_UNLIMITED_INSTANCES, 4096, 4096, 30000, &SecAttr);
    // Fetched before LocalFree, which may overwrite the thread's last error.
    DWORD const dwErr = GetLastError();
    LocalFree(pSd);
    if (hNmPipe == INVALID_HANDLE_VALUE)
        return RTErrConvertFromWin32(dwErr);
    *phNmPipe = hNmPipe;
    return VINF_SUCCESS;
}

/*
 * Server records.
 */

RTLOCALIPCSERVERINT *rtLocalIpcServerValid(RTLOCALIPCSERVER hServer)
{
    return RT_VALID_PTR(hServer) && hServer->u32Magic.load() == g_uServerMagic ? hServer : nullptr;
}

// Takes the lock held and ends it together with the record, so the caller must not touch pThis
// afterwards. The creator's and the calls' references must be gone by then.
void rtLocalIpcServerFree(RTLOCALIPCSERVERINT *pThis)
{
    /* A connect still pending on the overlapped record is cancelled and collected before the record goes. */
    if (pThis->hNmPipe != INVALID_HANDLE_VALUE)
    {
        if (pThis->fConnectPending)
        {
            DWORD cbIgn;
            CancelIo(pThis->hNmPipe);
            GetOverlappedResult(pThis->hNmPipe, &pThis->OverlappedIO, &cbIgn, TRUE);
        }
        CloseHandle(pThis->hNmPipe);
    }
    if (pThis->hEvent)
        CloseHandle(pThis->hEvent);
    // The lock must be left before it is deleted, and deleted before the memory that holds it is
    // freed.
    RTCritSectLeave(&pThis->CritSect);
    RTCritSectDelete(&pThis->CritSect);
    // The record was built by placement new in RTMemAllocZ memory, so the destructor is run by
    // hand and the memory goes back to RTMemFree.
    pThis->~RTLOCALIPCSERVERINT();
    RTMemFree(pThis);
}

/** Drops a reference with the lock held; frees at the last (then true) or leaves the lock. */
bool rtLocalIpcServerReleaseAndLeave(RTLOCALIPCSERVERINT *pThis)
{
    // fetch_sub returns the count before the decrement. With 2 it returns 2 and the record stays;
    // with 1 this was the last reference.
    if (pThis->cRefs.fetch_sub(1) == 1)
    {
        rtLocalIpcServerFree(pThis);
        return true;
    }
    RTCritSectLeave(&pThis->CritSect);
    return false;
}

/*
 * Session records.
 */

RTLOCALIPCSESSIONINT *rtLocalIpcSessionValid(RTLOCALIPCSESSION hSession)
{
    return RT_VALID_PTR(hSession) && hSession->u32Magic.load() == g_uSessionMagic ? hSession : nullptr;
}

// Builds a session with one reference. The session owns hNmPipe only on success; on failure the
// caller still has to close it. A connecting client passes INVALID_HANDLE_VALUE and fills the
// handle in later.
int rtLocalIpcSessionCreate(RTLOCALIPCSESSIONINT **ppSession, HANDLE hNmPipe, bool fServerSide)
{
    void *pv = RTMemAllocZ(sizeof(RTLOCALIPCSESSIONINT));
    if (!pv)
        return VERR_NO_MEMORY;
    RTLOCALIPCSESSIONINT *pThis = new (pv) RTLOCALIPCSESSIONINT();
    pThis->u32Magic.store(g_uSessionMagic);
    pThis->cRefs.store(1);
    pThis->fServerSide = fServerSide;
    pThis->hNmPipe     = hNmPipe;
    pThis->hReadThread = NIL_RTTHREAD;
    pThis->hWriteThread = NIL_RTTHREAD;
    int rc = RTCritSectInit(&pThis->CritSect);
    if (RT_SUCCESS(rc))
    {
        // Manual reset, because the event is looked at twice for one transfer: by the wait and
        // then by GetOverlappedResult. An auto-reset event would be consumed by the first.
        pThis->hReadEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
        if (pThis->hReadEvent)
        {
            pThis->OverlappedRead.Internal = g_uStatusPending;
            pThis->OverlappedRead.hEvent   = pThis->hReadEvent;
            pThis->hWriteEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
            if (pThis->hWriteEvent)
            {
                pThis->OverlappedWrite.Internal = g_uStatusPending;
                pThis->OverlappedWrite.hEvent   = pThis->hWriteEvent;
                *ppSession = pThis;
                return VINF_SUCCESS;
            }
            // The error is converted before CloseHandle can replace it.
            rc = RTErrConvertFromWin32(GetLastError());
            CloseHandle(pThis->hReadEvent);
        }
        else
            rc = RTErrConvertFromWin32(GetLastError());
        RTCritSectDelete(&pThis->CritSect);
    }
    // Shared by the failure paths; whatever was created has been undone by now, in reverse order.
    pThis->~RTLOCALIPCSESSIONINT();
    RTMemFree(pThis);
    return rc;
}

/** Cancels the session's I/O (cancel and close). Lock held. */
int rtLocalIpcSessionCancelIo(RTLOCALIPCSESSIONINT *pThis)
{
    // Set before the events are signalled, so a call woken by them finds the flag once it has the
    // lock.
    pThis->fCancelled = true;
    if (   pThis->fZeroByteRead
        || pThis->hReadThread != NIL_RTTHREAD
        || pThis->hWriteThread != NIL_RTTHREAD)
        CancelIo(pThis->hNmPipe);
    // Both events are set so that a waiting reader and a waiting writer wake up.
    if (!SetEvent(pThis->hReadEvent) || !SetEvent(pThis->hWriteEvent))
        return RTErrConvertFromWin32(GetLastError());
    return VINF_SUCCESS;
}

// Takes the lock held and ends it with the record. The session's magic goes dead here and not in
// close, so handles kept through retain stay valid until the last reference is dropped.
void rtLocalIpcSessionFree(RTLOCALIPCSESSIONINT *pThis)
{
    pThis->u32Magic.store(g_uSessionMagicDead);
    if (pThis->hNmPipe != INVALID_HANDLE_VALUE)
    {
        /* A zero-byte read left pending is cancelled and collected before its records go. */
        if (pThis->fZeroByteRead)
        {
            DWORD cbIgn;
            CancelIo(pThis->hNmPipe);
            GetOverlappedResult(pThis->hNmPipe, &pThis->OverlappedRead, &cbIgn, TRUE);
            pThis->fZeroByteRead = false;
        }
        CloseHandle(pThis->hNmPipe);
    }
    CloseHandle(pThis->hReadEvent);
    CloseHandle(pThis->hWriteEvent);
    RTCritSectLeave(&pThis->CritSect);
    RTCritSectDelete(&pThis->CritSect);
    pThis->~RTLOCALIPCSESSIONINT();
    RTMemFree(pThis);
}

// Drops a reference with the lock held. True means the record is freed and pThis must not be used;
// false means just the lock was left.
bool rtLocalIpcSessionReleaseAndLeave(RTLOCALIPCSESSIONINT *pThis)
{
    if (pThis->cRefs.fetch_sub(1) == 1)
    {
        rtLocalIpcSessionFree(pThis);
        return true;
    }
    RTCritSectLeave(&pThis->CritSect);
    return false;
}

/**
 * Called by a reader or writer whose transfer, started outside the lock, went
 * pending: queuing it reset the event, and a cancel made since the lock was
 * left found no transfer to cancel, so the transfer is cancelled here and the
 * wait that follows ends.  Lock not held.
 */
void rtLocalIpcSessionCancelLatePending(RTLOCALIPCSESSIONINT *pThis, HANDLE hNmPipe)
{
    // The lock puts this test in order with rtLocalIpcSessionCancelIo: either the flag is already
    // visible here, or the cancel comes after the transfer was queued. This has to run on the
    // thread that started the transfer, because CancelIo reaches just the calling thread's
    // requests.
    RTCritSectEnter(&pThis->CritSect);
    if (pThis->fCancelled)
        CancelIo(hNmPipe);
    RTCritSectLeave(&pThis->CritSect);
}

/** Collects a pending zero-byte read (with or without the result of a wait). Lock held. */
int rtLocalIpcSessionZeroReadResult(RTLOCALIPCSESSIONINT *pThis, bool fHaveWait, DWORD dwWait)
{
    DWORD cbIgn = 0;
    if (!fHaveWait)
    {
        if (GetOverlappedResult(pThis->hNmPipe, &pThis->OverlappedRead, &cbIgn, !pThis->fCancelled))
        {
            pThis->fZeroByteRead = false;
            return VINF_SUCCESS;
        }
        if (pThis->fCancelled)
            return VERR_CANCELLED;
        int rc = RTErrConvertFromWin32(GetLastError());
        if (GetLastError() != ERROR_IO_INCOMPLETE)
            pThis->fZeroByteRead = false;
        return rc;
    }
    DWORD const dwErrWait = GetLastError();
    // The operation itself is asked before the wait result is looked at, so a read that finishes
    // just as the wait times out counts as success.
    if (GetOverlappedResult(pThis->hNmPipe, &pThis->OverlappedRead, &cbIgn, FALSE))
    {
        pThis->fZeroByteRead = false;
        return VINF_SUCCESS;
    }
    DWORD const dwErr = GetLastError();
    // Incomplete means the read is still queued. fZeroByteRead then stays set and the next read or
    // wait picks the same operation up again.
    if (dwErr != ERROR_IO_INCOMPLETE)
    {
        /* The zero-byte read ended (end of stream, cancel): nothing is pending any more. */
        pThis->fZeroByteRead = false;
        // A closed far end counts as something to read: the waiter is woken with success, and the
        // peek or read that follows reports the broken pipe.
        if (dwErr == ERROR_BROKEN_PIPE)
            return VINF_SUCCESS;
        return pThis->fCancelled ? VERR_CANCELLED : RTErrConvertFromWin32(dwErr);
    }
    // The read is left pending here on purpose; callers take this status as "nothing yet".
    if (dwWait == WAIT_TIMEOUT)
        return VERR_TIMEOUT;
    if (dwWait == WAIT_ABANDONED)
        return VERR_INVALID_HANDLE;
    return RTErrConvertFromWin32(dwErrWait);
}

} /* anonymous namespace */

/*
 * Servers.
 */

RTDECL(int) RTLocalIpcServerCreate(PRTLOCALIPCSERVER phServer, const char *pszName, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phServer))
        return VERR_INVALID_POINTER;
    *phServer = NIL_RTLOCALIPCSERVER;
    if (fFlags & ~RTLOCALIPC_FLAGS_VALID_MASK)
        return VERR_INVALID_FLAGS;
    int rc = rtLocalIpcCheckName(pszName, fFlags);
    if (RT_FAILURE(rc))
        return rc;
    PRTUTF16 pwszFull = nullptr;
    rc = rtLocalIpcFullName(pszName, fFlags, &pwszFull);
    if (RT_FAILURE(rc))
        return rc;
    // Length in UTF-16 units without the terminator. The name "abc" makes 14 + 3 = 17 units and so
    // 34 extra bytes, while the terminator fits into wszName[1].
    size_t const cwcFull = RTUtf16Len(pwszFull);
    void *pv = RTMemAllocZ(sizeof(RTLOCALIPCSERVERINT) + cwcFull * sizeof(WCHAR));
    if (!pv)
    {
        RTUtf16Free(pwszFull);
        return VERR_NO_MEMORY;
    }
    RTLOCALIPCSERVERINT *pThis = new (pv) RTLOCALIPCSERVERINT();
    pThis->cRefs.store(1);
    // Zeroed memory would not mean "no pipe", because the free code compares with
    // INVALID_HANDLE_VALUE.
    pThis->hNmPipe = INVALID_HANDLE_VALUE;
    // The server keeps its own copy of the full name, since listen needs it for each further
    // instance.
    memcpy(pThis->wszName, pwszFull, (cwcFull + 1) * sizeof(WCHAR));
    RTUtf16Free(pwszFull);

    rc = RTCritSectInit(&pThis->CritSect);
    if (RT_SUCCESS(rc))
    {
        pThis->hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
        if (pThis->hEvent)
        {
            pThis->OverlappedIO.Internal = g_uStatusPending;
            pThis->OverlappedIO.hEvent   = pThis->hEvent;
            rc = rtLocalIpcServerCreatePipeInstance(&pThis->hNmPipe, (PCRTUTF16)pThis->wszName, true);
            if (RT_SUCCESS(rc))
            {
                // Stored after everything else is ready; until then the validator refuses the
                // record.
                pThis->u32Magic.store(g_uServerMagic);
                *phServer = pThis;
                return VINF_SUCCESS;
            }
            // The pipe instance is the last thing to be created, so a failure leaves no pipe
            // handle to close here.
            CloseHandle(pThis->hEvent);
        }
        else
            rc = RTErrConvertFromWin32(GetLastError());
        RTCritSectDelete(&pThis->CritSect);
    }
    pThis->~RTLOCALIPCSERVERINT();
    RTMemFree(pThis);
    return rc;
}

// Closes the server to new calls, wakes a listener and drops the creator's reference. With a
// listener inside, the count goes from 2 to 1, VINF_SUCCESS is returned and the listener frees the
// record; otherwise it is freed here and VINF_OBJECT_DESTROYED is returned.
RTDECL(int) RTLocalIpcServerDestroy(RTLOCALIPCSERVER hServer) RT_NOEXCEPT
{
    if (hServer == NIL_RTLOCALIPCSERVER)
        return VINF_SUCCESS;
    RTLOCALIPCSERVERINT *pThis = rtLocalIpcServerValid(hServer);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    uint32_t uExpected = g_uServerMagic;
    // Of two threads destroying at once, one wins the exchange and the other gets
    // VERR_WRONG_ORDER. Without it both would drop the one reference of the creator.
    if (!pThis->u32Magic.compare_exchange_strong(uExpected, g_uServerMagicDead))
        return VERR_WRONG_ORDER;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    pThis->fCancelled = true;
    if (pThis->cRefs.load() > 1)
        SetEvent(pThis->hEvent);
    return rtLocalIpcServerReleaseAndLeave(pThis) ? VINF_OBJECT_DESTROYED : VINF_SUCCESS;
}

// Waits for a client on the current instance with the lock left, then puts a new instance in its
// place and wraps the connected one in a session. phClientSession is written only on success.
RTDECL(int) RTLocalIpcServerListen(RTLOCALIPCSERVER hServer, PRTLOCALIPCSESSION phClientSession) RT_NOEXCEPT
{
    RTLOCALIPCSERVERINT *pThis = rtLocalIpcServerValid(hServer);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(phClientSession))
        return VERR_INVALID_POINTER;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    // Keeps the record alive while the lock is left below, even if the server is destroyed
    // meanwhile.
    pThis->cRefs.fetch_add(1);
    if (pThis->fCancelled)
    {
        rtLocalIpcServerReleaseAndLeave(pThis);
        return VERR_CANCELLED;
    }

    // Done under the lock and after the fCancelled test, so a signal from an earlier connect is
    // cleared but one from a cancel is not wiped out here.
    ResetEvent(pThis->hEvent);
    HANDLE const hNmPipe = pThis->hNmPipe;
    RTCritSectLeave(&pThis->CritSect);
    SetLastError(NO_ERROR);
    BOOL  fRc = ConnectNamedPipe(hNmPipe, &pThis->OverlappedIO);
    // Read before the lock is entered again, which could change the last error.
    DWORD dwErr = fRc ? NO_ERROR : GetLastError();
    RTCritSectEnter(&pThis->CritSect);
    if (!fRc && dwErr == ERROR_IO_PENDING)
    {
        pThis->fConnectPending = true;
        /* Queuing the connect reset the event: a cancel made since the lock was left has set it
           too early and is only seen here, so the wait is skipped and the connect cancelled below. */
        bool const fWait = !pThis->fCancelled;
        RTCritSectLeave(&pThis->CritSect);
        if (fWait)
            WaitForSingleObject(pThis->hEvent, INFINITE);
        DWORD cbIgn = 0;
        // Asked without waiting, because the event may have been set by a cancel while the connect
        // is still open; that shows as ERROR_IO_INCOMPLETE.
        fRc   = GetOverlappedResult(hNmPipe, &pThis->OverlappedIO, &cbIgn, FALSE);
        dwErr = fRc ? NO_ERROR : GetLastError();
        RTCritSectEnter(&pThis->CritSect);
        if (dwErr != ERROR_IO_INCOMPLETE)
            pThis->fConnectPending = false;
    }

    // ERROR_PIPE_CONNECTED means the client opened the instance before ConnectNamedPipe was
    // called. The connection is good although the call returned FALSE.
    bool const fConnected = fRc || dwErr == ERROR_PIPE_CONNECTED;
    // A cancel wins over a client that came at the same moment: that client is disconnected and no
    // session is returned.
    if (pThis->fCancelled || pThis->u32Magic.load() != g_uServerMagic)
    {
        if (fConnected)
            DisconnectNamedPipe(pThis->hNmPipe);
        else if (dwErr == ERROR_IO_INCOMPLETE || dwErr == ERROR_IO_PENDING)
        {
            /* Cancel the connect and collect it while the overlapped record still exists. */
            DWORD cbIgn = 0;
            CancelIo(pThis->hNmPipe);
            GetOverlappedResult(pThis->hNmPipe, &pThis->OverlappedIO, &cbIgn, TRUE);
            pThis->fConnectPending = false;
        }
        rtLocalIpcServerReleaseAndLeave(pThis);
        return VERR_CANCELLED;
    }
    if (fConnected)
    {
        HANDLE hNmPipeNew;
        // The replacement is made before the connected instance is given away. If it fails, the
        // client is disconnected and the server keeps its old instance for the next listen, so it
        // is not left without a pipe.
        rc = rtLocalIpcServerCreatePipeInstance(&hNmPipeNew, (PCRTUTF16)pThis->wszName, false);
        if (RT_SUCCESS(rc))
        {
            HANDLE const hNmSession = pThis->hNmPipe;
            // From here on the old handle belongs to the session being made. If that fails,
            // closing it drops the client while the server already has its new instance.
            pThis->hNmPipe = hNmPipeNew;
            RTLOCALIPCSESSIONINT *pSession = nullptr;
            rc = rtLocalIpcSessionCreate(&pSession, hNmSession, true);
            if (RT_SUCCESS(rc))
                *phClientSession = pSession;
            else
                CloseHandle(hNmSession);
        }
        else
            DisconnectNamedPipe(pThis->hNmPipe);
    }
    else
        rc = RTErrConvertFromWin32(dwErr);
    rtLocalIpcServerReleaseAndLeave(pThis);
    return rc;
}

// Marks the server as cancelled for good and wakes a waiting listen, which then returns
// VERR_CANCELLED. The server still has to be destroyed.
RTDECL(int) RTLocalIpcServerCancel(RTLOCALIPCSERVER hServer) RT_NOEXCEPT
{
    RTLOCALIPCSERVERINT *pThis = rtLocalIpcServerValid(hServer);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    // Taken before the lock, so the record stays while this thread waits to enter.
    pThis->cRefs.fetch_add(1);
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
    {
        if (pThis->cRefs.fetch_sub(1) == 1)
        {
            RTCritSectEnter(&pThis->CritSect);
            rtLocalIpcServerFree(pThis);
        }
        return rc;
    }
    pThis->fCancelled = true;
    if (!SetEvent(pThis->hEvent))
        rc = RTErrConvertFromWin32(GetLastError());
    // May be the last reference if the server was destroyed meanwhile, so pThis is not used after
    // this.
    rtLocalIpcServerReleaseAndLeave(pThis);
    return rc;
}

/*
 * Sessions.
 */

RTDECL(int) RTLocalIpcSessionConnect(PRTLOCALIPCSESSION phSession, const char *pszName, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phSession))
        return VERR_INVALID_POINTER;
    *phSession = NIL_RTLOCALIPCSESSION;
    if (fFlags & ~RTLOCALIPC_FLAGS_VALID_MASK)
        return VERR_INVALID_FLAGS;
    int rc = rtLocalIpcCheckName(pszName, fFlags);
    if (RT_FAILURE(rc))
        return rc;
    RTLOCALIPCSESSIONINT *pThis = nullptr;
    // Made before the pipe is opened, so that after a successful open nothing is left that could
    // fail and lose the handle.
    rc = rtLocalIpcSessionCreate(&pThis, INVALID_HANDLE_VALUE, false);
    if (RT_FAILURE(rc))
        return rc;
    PSECURITY_DESCRIPTOR pSd = nullptr;
    rc = rtLocalIpcMakeSecurityDescriptor(false, &pSd);
    if (RT_SUCCESS(rc))
    {
        PRTUTF16 pwszFull = nullptr;
        rc = rtLocalIpcFullName(pszName, fFlags, &pwszFull);
        if (RT_SUCCESS(rc))
        {
            SECURITY_ATTRIBUTES SecAttr;
            SecAttr.nLength              = sizeof(SecAttr);
            SecAttr.lpSecurityDescriptor = pSd;
            SecAttr.bInheritHandle       = FALSE;
            // Opens an instance that is already waiting. There is no retry: a missing server or
            // one with no free instance makes the call fail at once with the converted error.
            HANDLE hPipe = CreateFileW((LPCWSTR)pwszFull, GENERIC_READ | GENERIC_WRITE, 0, &SecAttr, OPEN_EXISTING,
                                       FILE_FLAG_OVERLAPPED, NULL);
            if (hPipe != INVALID_HANDLE_VALUE)
                pThis->hNmPipe = hPipe;
            else
                rc = RTErrConvertFromWin32(GetLastError());
            RTUtf16Free(pwszFull);
        }
        LocalFree(pSd);
    }
    if (RT_SUCCESS(rc))
    {
        *phSession = pThis;
        return VINF_SUCCESS;
    }
    // rtLocalIpcSessionFree leaves the lock, so it has to be entered first. Nobody else knows this
    // record yet.
    RTCritSectEnter(&pThis->CritSect);
    rtLocalIpcSessionFree(pThis);
    return rc;
}

// Returns the new count, or UINT32_MAX for an invalid handle. The reference is given back with
// release or close.
RTDECL(uint32_t) RTLocalIpcSessionRetain(RTLOCALIPCSESSION hSession) RT_NOEXCEPT
{
    RTLOCALIPCSESSIONINT *pThis = rtLocalIpcSessionValid(hSession);
    if (!pThis)
        return UINT32_MAX;
    return pThis->cRefs.fetch_add(1) + 1;
}

// Drops a reference without cancelling anything, unlike close. It returns the count that is left,
// 0 for a nil handle and UINT32_MAX for an invalid one.
RTDECL(uint32_t) RTLocalIpcSessionRelease(RTLOCALIPCSESSION hSession) RT_NOEXCEPT
{
    if (hSession == NIL_RTLOCALIPCSESSION)
        return 0;
    RTLOCALIPCSESSIONINT *pThis = rtLocalIpcSessionValid(hSession);
    if (!pThis)
        return UINT32_MAX;
    // fetch_sub yields the old count, so going from 2 to 1 returns 1.
    uint32_t const cRefs = pThis->cRefs.fetch_sub(1) - 1;
    if (cRefs == 0)
    {
        RTCritSectEnter(&pThis->CritSect);
        rtLocalIpcSessionFree(pThis);
    }
    return cRefs;
}

// Cancels the session for everyone who holds it and drops the caller's reference. If others
// remain, the handle stays valid for them, but their reads, writes and waits fail with
// VERR_CANCELLED.
RTDECL(int) RTLocalIpcSessionClose(RTLOCALIPCSESSION hSession) RT_NOEXCEPT
{
    if (hSession == NIL_RTLOCALIPCSESSION)
        return VINF_SUCCESS;
    RTLOCALIPCSESSIONINT *pThis = rtLocalIpcSessionValid(hSession);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    rtLocalIpcSessionCancelIo(pThis);
    return rtLocalIpcSessionReleaseAndLeave(pThis) ? VINF_OBJECT_DESTROYED : VINF_SUCCESS;
}

RTDECL(int) RTLocalIpcSessionCancel(RTLOCALIPCSESSION hSession) RT_NOEXCEPT
{
    RTLOCALIPCSESSIONINT *pThis = rtLocalIpcSessionValid(hSession);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    // Count and lock are held together, so the release below can drop the record only if its other
    // holders let go meanwhile.
    pThis->cRefs.fetch_add(1);
    rc = rtLocalIpcSessionCancelIo(pThis);
    rtLocalIpcSessionReleaseAndLeave(pThis);
    return rc;
}

// Blocks until cbToRead bytes have come, a failure occurs or the session is cancelled. Claims the
// reader slot for the whole call, as the lock is left around each transfer.
RTDECL(int) RTLocalIpcSessionRead(RTLOCALIPCSESSION hSession, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT
{
    RTLOCALIPCSESSIONINT *pThis = rtLocalIpcSessionValid(hSession);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pvBuf) || (pcbRead && !RT_VALID_PTR(pcbRead)))
        return VERR_INVALID_POINTER;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    pThis->cRefs.fetch_add(1);
    if (pThis->hReadThread != NIL_RTTHREAD)
    {
        rtLocalIpcSessionReleaseAndLeave(pThis);
        return VERR_WRONG_ORDER;
    }
    pThis->hReadThread = rtLocalIpcSelf();

    size_t cbTotal = 0;
    rc = VINF_SUCCESS;
    // One ReadFile may bring fewer bytes than asked for, so the rest is requested again. A request
    // for 0 bytes skips the loop and succeeds.
    while (cbToRead > 0)
    {
        if (pThis->fCancelled)
        {
            rc = VERR_CANCELLED;
            break;
        }
        // An earlier wait for data left its zero-byte read on the same OVERLAPPED record and
        // event, so it has to end before a real read can use them.
        if (pThis->fZeroByteRead)
        {
            RTCritSectLeave(&pThis->CritSect);
            // The limit just splits the wait into rounds: a timeout is turned into success below
            // and the loop starts over, testing for cancel first.
            DWORD const dwWait = WaitForSingleObject(pThis->hReadEvent, 60000);
            RTCritSectEnter(&pThis->CritSect);
            rc = rtLocalIpcSessionZeroReadResult(pThis, true, dwWait);
            if (RT_FAILURE(rc) && rc != VERR_TIMEOUT)
                break;
            rc = VINF_SUCCESS;
            continue;
        }
        ResetEvent(pThis->hReadEvent);
        HANDLE const hNmPipe = pThis->hNmPipe;
        RTCritSectLeave(&pThis->CritSect);
        // ReadFile takes a 32-bit length. A request of 5368709120 bytes asks for 4294967295 first
        // and gets the rest in later rounds.
        DWORD const cbThis = cbToRead > UINT32_MAX ? UINT32_MAX : (DWORD)cbToRead;
        DWORD       cbRead = 0;
        BOOL        fRc = ReadFile(hNmPipe, pvBuf, cbThis, &cbRead, &pThis->OverlappedRead);
        if (!fRc && GetLastError() == ERROR_IO_PENDING)
        {
            // Must come before the unlimited wait below, which would otherwise have nothing left
            // to end it if the cancel came too early.
            rtLocalIpcSessionCancelLatePending(pThis, hNmPipe);
            WaitForSingleObject(pThis->hReadEvent, INFINITE);
            RTCritSectEnter(&pThis->CritSect);
            fRc = GetOverlappedResult(hNmPipe, &pThis->OverlappedRead, &cbRead, TRUE);
            if (!fRc)
                rc = pThis->fCancelled ? VERR_CANCELLED : RTErrConvertFromWin32(GetLastError());
        }
        else
        {
            if (!fRc)
                rc = RTErrConvertFromWin32(GetLastError());
            RTCritSectEnter(&pThis->CritSect);
        }
        if (RT_FAILURE(rc))
            break;
        cbTotal  += cbRead;
        pvBuf     = (uint8_t *)pvBuf + cbRead;
        cbToRead -= cbRead;
    }
    /* The read goes on until every byte came or something failed; with a count, a
       failure after some bytes is success with those bytes. */
    if (pcbRead)
    {
        *pcbRead = cbTotal;
        // If 100 bytes were asked for and the pipe broke after 40, a caller with pcbRead gets
        // VINF_SUCCESS and 40. Without pcbRead the error is returned, since the caller could not
        // tell how much of the buffer is filled.
        if (RT_FAILURE(rc) && cbTotal > 0 && rc != VERR_INVALID_POINTER)
            rc = VINF_SUCCESS;
    }
    // Cleared under the lock and before the reference is dropped, as the record may be gone after
    // that.
    pThis->hReadThread = NIL_RTTHREAD;
    rtLocalIpcSessionReleaseAndLeave(pThis);
    return rc;
}

// Reads what is there now and returns VINF_TRY_AGAIN with a count of 0 when nothing is. It peeks
// first and asks for no more than was seen, so ReadFile has no reason to wait for the far end.
RTDECL(int) RTLocalIpcSessionReadNB(RTLOCALIPCSESSION hSession, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT
{
    RTLOCALIPCSESSIONINT *pThis = rtLocalIpcSessionValid(hSession);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pcbRead))
        return VERR_INVALID_POINTER;
    *pcbRead = 0;
    if (!RT_VALID_PTR(pvBuf))
        return VERR_INVALID_POINTER;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    pThis->cRefs.fetch_add(1);
    if (pThis->hReadThread != NIL_RTTHREAD)
    {
        rtLocalIpcSessionReleaseAndLeave(pThis);
        return VERR_WRONG_ORDER;
    }
    pThis->hReadThread = rtLocalIpcSelf();

    // The body runs once; the loop is there so that each outcome can break to the common exit,
    // which frees the reader slot.
    for (;;)
    {
        if (pThis->fCancelled)
        {
            rc = VERR_CANCELLED;
            break;
        }
        if (pThis->fZeroByteRead)
        {
            // A timeout of 0 makes this a poll of the zero-byte read left by an earlier wait for
            // data.
            DWORD const dwWait = WaitForSingleObject(pThis->hReadEvent, 0);
            rc = rtLocalIpcSessionZeroReadResult(pThis, true, dwWait);
            if (rc == VERR_TIMEOUT)
            {
                rc = VINF_TRY_AGAIN;
                break;
            }
            if (RT_FAILURE(rc))
                break;
        }
        DWORD cbAvail = 0;
        // Also finds a closed far end, whose error is returned instead of VINF_TRY_AGAIN.
        if (!PeekNamedPipe(pThis->hNmPipe, NULL, 0, NULL, &cbAvail, NULL))
        {
            rc = RTErrConvertFromWin32(GetLastError());
            break;
        }
        if (cbAvail == 0 || cbToRead == 0)
        {
            rc = VINF_TRY_AGAIN;
            break;
        }
        // With 100 bytes asked for and 30 available, 30 are read; with 10 asked for, 10.
        DWORD const cbThis = cbToRead < cbAvail ? (DWORD)cbToRead : cbAvail;
        DWORD       cbRead = 0;
        ResetEvent(pThis->hReadEvent);
        BOOL fRc = ReadFile(pThis->hNmPipe, pvBuf, cbThis, &cbRead, &pThis->OverlappedRead);
        if (!fRc && GetLastError() == ERROR_IO_PENDING)
        {
            // The data is already in the pipe, so the read has most likely finished; the lock is
            // left just when it has not. The reader slot stays taken meanwhile and keeps other
            // readers out.
            if (WaitForSingleObject(pThis->hReadEvent, 0) != WAIT_OBJECT_0)
            {
                RTCritSectLeave(&pThis->CritSect);
                WaitForSingleObject(pThis->hReadEvent, INFINITE);
                RTCritSectEnter(&pThis->CritSect);
            }
            fRc = GetOverlappedResult(pThis->hNmPipe, &pThis->OverlappedRead, &cbRead, TRUE);
            if (!fRc)
                rc = pThis->fCancelled ? VERR_CANCELLED : RTErrConvertFromWin32(GetLastError());
        }
        else if (!fRc)
            rc = RTErrConvertFromWin32(GetLastError());
        if (RT_SUCCESS(rc))
        {
            *pcbRead = cbRead;
            rc = VINF_SUCCESS;
        }
        break;
    }
    pThis->hReadThread = NIL_RTTHREAD;
    rtLocalIpcSessionReleaseAndLeave(pThis);
    return rc;
}

// Blocks until the whole buffer is written, a failure occurs or the session is cancelled. On
// failure the caller does not learn how many bytes went out before. An empty write is refused.
RTDECL(int) RTLocalIpcSessionWrite(RTLOCALIPCSESSION hSession, const void *pvBuf, size_t cbToWrite) RT_NOEXCEPT
{
    RTLOCALIPCSESSIONINT *pThis = rtLocalIpcSessionValid(hSession);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pvBuf))
        return VERR_INVALID_POINTER;
    if (cbToWrite == 0)
        return VERR_INVALID_PARAMETER;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    pThis->cRefs.fetch_add(1);
    // Writers are not queued: a second one is turned away at once, which also keeps two buffers
    // from mixing in the stream.
    if (pThis->hWriteThread != NIL_RTTHREAD)
    {
        rtLocalIpcSessionReleaseAndLeave(pThis);
        return VERR_WRONG_ORDER;
    }
    pThis->hWriteThread = rtLocalIpcSelf();

    rc = VINF_SUCCESS;
    while (cbToWrite > 0)
    {
        if (pThis->fCancelled)
        {
            rc = VERR_CANCELLED;
            break;
        }
        // The event is manual-reset and still signalled from the round before; without this the
        // wait could end before the new transfer does.
        ResetEvent(pThis->hWriteEvent);
        HANDLE const hNmPipe = pThis->hNmPipe;
        RTCritSectLeave(&pThis->CritSect);
        DWORD const cbThis = cbToWrite > UINT32_MAX ? UINT32_MAX : (DWORD)cbToWrite;
        DWORD       cbWritten = 0;
        BOOL        fRc = WriteFile(hNmPipe, pvBuf, cbThis, &cbWritten, &pThis->OverlappedWrite);
        if (!fRc && GetLastError() == ERROR_IO_PENDING)
        {
            rtLocalIpcSessionCancelLatePending(pThis, hNmPipe);
            DWORD const dwWait = WaitForSingleObject(pThis->hWriteEvent, INFINITE);
            if (dwWait == WAIT_OBJECT_0)
            {
                fRc = GetOverlappedResult(hNmPipe, &pThis->OverlappedWrite, &cbWritten, TRUE);
                if (!fRc)
                    rc = pThis->fCancelled ? VERR_CANCELLED : RTErrConvertFromWin32(GetLastError());
            }
            else if (dwWait == WAIT_TIMEOUT)
                rc = VERR_TIMEOUT;
            else if (dwWait == WAIT_ABANDONED)
                rc = VERR_INVALID_HANDLE;
            else
                rc = RTErrConvertFromWin32(GetLastError());
        }
        else if (!fRc)
        {
            DWORD const dwErr = GetLastError();
            // ERROR_NO_DATA means the far end is closing the pipe. Callers get the same status for
            // that as for a pipe already broken.
            rc = dwErr == ERROR_NO_DATA ? VERR_BROKEN_PIPE : RTErrConvertFromWin32(dwErr);
        }
        // Catches the same error when it came through GetOverlappedResult or the wait instead of
        // from WriteFile itself.
        if (rc == RTErrConvertFromWin32(ERROR_NO_DATA))
            rc = VERR_BROKEN_PIPE;
        RTCritSectEnter(&pThis->CritSect);
        if (RT_FAILURE(rc))
            break;
        // Moves on by what was really written, so a short write is continued where it stopped.
        pvBuf      = (const uint8_t *)pvBuf + cbWritten;
        cbToWrite -= cbWritten;
    }
    pThis->hWriteThread = NIL_RTTHREAD;
    rtLocalIpcSessionReleaseAndLeave(pThis);
    return rc;
}

// Sends nothing; it just tells whether a writer is still at work, with VERR_WRONG_ORDER if so. No
// reference is needed because the lock is held throughout.
RTDECL(int) RTLocalIpcSessionFlush(RTLOCALIPCSESSION hSession) RT_NOEXCEPT
{
    RTLOCALIPCSESSIONINT *pThis = rtLocalIpcSessionValid(hSession);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    /* Writes are complete when they return. */
    rc = pThis->hWriteThread != NIL_RTTHREAD ? VERR_WRONG_ORDER : VINF_SUCCESS;
    RTCritSectLeave(&pThis->CritSect);
    return rc;
}

// Waits until the pipe has data, the far end closes or cMillies pass, with UINT32_MAX for no
// limit. It peeks first and then queues a zero-byte read, which finishes when data arrives without
// taking it out of the pipe. On a timeout that read stays pending for the next call.
RTDECL(int) RTLocalIpcSessionWaitForData(RTLOCALIPCSESSION hSession, uint32_t cMillies) RT_NOEXCEPT
{
    // Taken before the lock, so time spent entering it counts towards the timeout.
    uint64_t const msStart = RTTimeMilliTS();
    RTLOCALIPCSESSIONINT *pThis = rtLocalIpcSessionValid(hSession);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    pThis->cRefs.fetch_add(1);
    // Waiting uses the read event and the read OVERLAPPED record, so it cannot run beside a
    // reader.
    if (pThis->hReadThread != NIL_RTTHREAD)
    {
        rtLocalIpcSessionReleaseAndLeave(pThis);
        return VERR_WRONG_ORDER;
    }
    pThis->hReadThread = rtLocalIpcSelf();

    // iLoop counts the rounds in which the zero-byte read finished at once and the pipe had to be
    // peeked again.
    for (unsigned iLoop = 0;; iLoop++)
    {
        if (pThis->fCancelled)
        {
            rc = VERR_CANCELLED;
            break;
        }
        HANDLE hWait = NULL;
        if (pThis->fZeroByteRead)
            hWait = pThis->hReadEvent;
        else
        {
            DWORD cbAvail = 0;
            // A failing peek is not reported here; the zero-byte read below meets the same
            // condition and gives the error.
            if (PeekNamedPipe(pThis->hNmPipe, NULL, 0, NULL, &cbAvail, NULL) && cbAvail > 0)
            {
                rc = VINF_SUCCESS;
                break;
            }
            // A pure poll ends here, before a read is queued that would have to be collected
            // later.
            if (cMillies == 0)
            {
                rc = VERR_TIMEOUT;
                break;
            }
            ResetEvent(pThis->hReadEvent);
            DWORD cbRead = 0;
            if (ReadFile(pThis->hNmPipe, pThis->abBuf, 0, &cbRead, &pThis->OverlappedRead))
            {
                // From the twelfth round on, the processor is given up between tries, so that
                // repeated immediate completions do not spin at full speed.
                if (iLoop > 10)
                    RTThreadYield();
            }
            else if (GetLastError() == ERROR_IO_PENDING)
            {
                pThis->fZeroByteRead = true;
                hWait = pThis->hReadEvent;
            }
            else
            {
                rc = RTErrConvertFromWin32(GetLastError());
                break;
            }
        }

        DWORD cMsWait;
        if (cMillies == UINT32_MAX)
            cMsWait = INFINITE;
        else
        {
            // In rounds 0 to 10 an immediate completion leads straight back to the peek without
            // looking at the clock.
            if (!hWait && iLoop <= 10)
                continue;
            uint64_t const cMsElapsed = RTTimeMilliTS() - msStart;
            // With a limit of 500 ms and 120 ms gone, 380 ms are left. The cast loses nothing
            // because the elapsed time is no larger than the 32-bit limit here.
            if (cMsElapsed <= cMillies)
                cMsWait = cMillies - (DWORD)cMsElapsed;
            else if (iLoop == 0)
                cMsWait = cMillies ? 1 : 0;
            else
            {
                rc = VERR_TIMEOUT;
                break;
            }
        }
        // Reached when the read finished at once: there is nothing to wait on, so the pipe is
        // peeked again.
        if (!hWait)
            continue;
        RTCritSectLeave(&pThis->CritSect);
        DWORD const dwWait = WaitForSingleObject(hWait, cMsWait);
        RTCritSectEnter(&pThis->CritSect);
        // Clears fZeroByteRead if the read has ended and keeps it set on a timeout.
        rc = rtLocalIpcSessionZeroReadResult(pThis, true, dwWait);
        break;
    }
    pThis->hReadThread = NIL_RTTHREAD;
    rtLocalIpcSessionReleaseAndLeave(pThis);
    return rc;
}

// The peer's process is not available here: the handle is not checked and pProcess is left
// unwritten.
RTDECL(int) RTLocalIpcSessionQueryProcess(RTLOCALIPCSESSION hSession, PRTPROCESS pProcess) RT_NOEXCEPT
{
    (void)hSession; (void)pProcess;
    return VERR_NOT_SUPPORTED;
}

// Likewise refuses without checking the handle or writing pUid.
RTDECL(int) RTLocalIpcSessionQueryUserId(RTLOCALIPCSESSION hSession, PRTUID pUid) RT_NOEXCEPT
{
    (void)hSession; (void)pUid;
    return VERR_NOT_SUPPORTED;
}

// Likewise refuses, and pGid keeps whatever value the caller gave it.
RTDECL(int) RTLocalIpcSessionQueryGroupId(RTLOCALIPCSESSION hSession, PRTGID pGid) RT_NOEXCEPT
{
    (void)hSession; (void)pGid;
    return VERR_NOT_SUPPORTED;
}
