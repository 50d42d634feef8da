/*
 * Sockets over Winsock: the reference-counted RTSOCKET record (from the
 * default memory pool), its blocking and non-blocking transfers, datagrams,
 * gather writes, select, shutdown, address queries and inheritance; the
 * internal create/bind/listen/accept/connect/option operations of the TCP
 * and UDP layers; and the hooks through which a socket joins a poll set.
 *
 * A data-transfer operation takes the socket by moving its user count from 0
 * to 1 (a second one fails with VERR_CONCURRENT_ACCESS) and gives it back on
 * every exit.  Operations that do not take it require the caller to hold a
 * reference.  Winsock failures are converted from WSAGetLastError.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "internal/mempool.h"
#include "internal/socket.h"

#include <nelk/asm.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/mempool.h>
#include <nelk/string.h>
#include <nelk/strnum.h>

#include <cstring>

/** Live and dead magic of a socket record. */
#define RTSOCKET_MAGIC          UINT32_C(0x19210912)
// Stored by the destroying paths before the native socket and the record go, so that a handle used
// late fails rtSocketIsValid instead of passing as live.
#define RTSOCKET_MAGIC_DEAD     UINT32_C(0x20060326)
/** The most one send or receive moves. */
#define RTSOCKET_MAX_XFER       UINT32_C(0x3fffffff)
/** Poll events as the poll sets number them. */
#define RTSOCKET_POLL_READ      UINT32_C(1)
#define RTSOCKET_POLL_WRITE     UINT32_C(2)
#define RTSOCKET_POLL_ERROR     UINT32_C(4)

/** The socket record. */
struct RTSOCKETINT
{
    // Stored last when a record is set up and replaced first when it is destroyed. The public
    // operations compare it through rtSocketIsValid before they touch anything else in the record.
    uint32_t volatile   u32Magic;
    /** 0 idle; 1 in a transfer; while armed in a poll set, that set's arms. */
    uint32_t volatile   cUsers;
    // INVALID_SOCKET once the native socket is closed, although other references may still keep
    // the record itself alive. It is loaded and exchanged atomically because a close does not take
    // the user count and may therefore run beside a transfer.
    SOCKET volatile     hNative;
    // Goes from 0 to 1 once, by the compare-and-exchange in rtSocketCloseNative. The thread that
    // makes the change is the one that closes the native socket and the event.
    uint8_t volatile    fClosed;
    /** The mode the native socket is in (1 = blocking). */
    uint8_t             fBlocking;
    // Set by the first arm and cleared when the last arm is given back. A plain transfer leaves it
    // null, which is how rtSocketPollArm tells a busy socket from one already armed in its own
    // set.
    RTPOLLSET           hPollSet;
    // Created by the first rtSocketPollGetWaitHandle and kept until the native socket is closed.
    // WSA_INVALID_EVENT is a null handle in Winsock, so a zero-filled record starts out with no
    // event.
    WSAEVENT            hEvent;
    /** Poll events collected from the arms of the current wait. */
    uint32_t            fPollEvts;
    /** Poll events registered with WSAEventSelect (0 = none). */
    uint32_t            fSubscribedEvts;
    /** Ready events a disarm saw but did not harvest. */
    uint32_t            fEventsSaved;
};

/** The converted Winsock error of the last call. */
static int rtSocketError(void)
{
    // Winsock keeps this code per thread and a later call may overwrite it, so it has to be
    // fetched straight after the failing call and before any cleanup that calls Winsock again.
    return RTErrConvertFromWin32((uint32_t)WSAGetLastError());
}

// Clears the thread's error code ahead of a call, so that a stale code is not taken for the result
// of the new one. RTSocketRead depends on this when recv returns 0 and it asks whether the code is
// still 0.
static inline void rtSocketErrorReset(void)
{
    WSASetLastError(0);
}

/** Validates a handle: plausible pointer and live magic. */
static inline bool rtSocketIsValid(RTSOCKETINT *pThis)
{
    // The acquire load pairs with the release store at the end of rtSocketWrapNative: whoever sees
    // the live magic also sees the fields filled in before it.
    return RT_VALID_PTR(pThis) && __atomic_load_n(&pThis->u32Magic, __ATOMIC_ACQUIRE) == RTSOCKET_MAGIC;
}

/** Takes the socket for a transfer. */
static inline bool rtSocketTryLock(RTSOCKETINT *pThis)
{
    // The exchange works from 0 only. A running transfer and a socket armed in a poll set both
    // hold the count above 0, so either one turns a new transfer away. Acquire here pairs with
    // release in rtSocketUnlock, which lets the next owner see the blocking mode the previous one
    // left.
    uint32_t uExpected = 0;
    return __atomic_compare_exchange_n(&pThis->cUsers, &uExpected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static inline void rtSocketUnlock(RTSOCKETINT *pThis)
{
    // A compare-and-exchange instead of a plain store: the count goes back to 0 only if it is
    // exactly 1, and any other value is left as it is.
    uint32_t uExpected = 1;
    __atomic_compare_exchange_n(&pThis->cUsers, &uExpected, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

/** Checks that a caller not taking the socket holds a reference of its own. */
static int rtSocketCheckReference(RTSOCKETINT *pThis)
{
    // UINT32_MAX is handled as a failed count query, not as a number of references.
    uint32_t const cRefs = RTMemPoolRefCount(pThis);
    if (cRefs == UINT32_MAX || cRefs < 1)
        return VERR_CALLER_NO_REFERENCE;
    // With one reference and a busy socket, that single reference is attributed to the operation
    // in progress, so the caller cannot be holding one of its own. One reference on an idle socket
    // passes, and so do two or more in either state.
    if (cRefs < 2 && __atomic_load_n(&pThis->cUsers, __ATOMIC_ACQUIRE) != 0)
        return VERR_CALLER_NO_REFERENCE;
    return VINF_SUCCESS;
}

// Fetches the handle anew for a call. After a close it yields INVALID_SOCKET, so that Winsock
// rejects the call instead of acting on an old handle value that may since have been given to
// something else.
static inline SOCKET rtSocketNative(RTSOCKETINT *pThis)
{
    return __atomic_load_n(&pThis->hNative, __ATOMIC_ACQUIRE);
}

/** Starts Winsock 1.1. */
static int rtSocketInitWinsock(void)
{
    WSADATA WsaData;
    std::memset(&WsaData, 0, sizeof(WsaData));
    int rcWsa = WSAStartup(0x0101, &WsaData);
    // WSAStartup returns its error code directly. WSAGetLastError cannot be relied on here,
    // because Winsock is not yet started when this call fails.
    if (rcWsa != 0)
        return RTErrConvertFromWin32((uint32_t)rcWsa);
    if (WsaData.wVersion != 0x0101)
        return VERR_NOT_SUPPORTED;
    return VINF_SUCCESS;
}

/** Fills a sockaddr_in from an address record (type 1 only). */
static int rtSocketAddrToNative(PCRTNETADDR pAddr, struct sockaddr_in *pSockAddr)
{
    if (pAddr->enmType != RTNETADDRTYPE_IPV4)
        return VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED;
    // Clears the padding at the end of sockaddr_in as well, which the assignments below do not
    // reach.
    std::memset(pSockAddr, 0, sizeof(*pSockAddr));
    pSockAddr->sin_family = AF_INET;
    // The record holds the port in host order and Winsock wants network order: 8080 is 0x1f90 and
    // must lie in memory as the bytes 1f 90.
    pSockAddr->sin_port   = htons((u_short)pAddr->uPort);
    // The four address bytes are copied unswapped, since the record already keeps them in the
    // order in which they are written, first number first.
    std::memcpy(&pSockAddr->sin_addr, &pAddr->uAddr.IPv4, 4);
    return VINF_SUCCESS;
}

/** Fills an address record from a native address (family 2, length 16 only). */
static int rtSocketAddrFromNative(const struct sockaddr_in *pSockAddr, int cbAddr, PRTNETADDR pAddr)
{
    // Both the length and the family must match before the fields are read. On a mismatch the
    // caller's record is left untouched.
    if (cbAddr != (int)sizeof(struct sockaddr_in) || pSockAddr->sin_family != AF_INET)
        return VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED;
    std::memset(pAddr, 0, sizeof(*pAddr));
    pAddr->enmType = RTNETADDRTYPE_IPV4;
    pAddr->uPort   = ntohs(pSockAddr->sin_port);
    std::memcpy(&pAddr->uAddr.IPv4, &pSockAddr->sin_addr, 4);
    return VINF_SUCCESS;
}


/*
 * Creation and the life of the record.
 */

int rtSocketWrapNative(PRTSOCKET phSocket, RTSOCKETNATIVE hNative)
{
    RTSOCKETINT *pThis = (RTSOCKETINT *)RTMemPoolAlloc(RTMEMPOOL_DEFAULT, sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    // The zero fill also sets up the poll fields: no poll set, no event, nothing registered and
    // nothing saved.
    std::memset(pThis, 0, sizeof(*pThis));
    pThis->cUsers    = 0;
    pThis->hNative   = (SOCKET)hNative;
    pThis->fClosed   = 0;
    // The mode is not queried from the native socket. The record starts as blocking, the mode in
    // which Winsock creates sockets, and rtSocketSwitchBlockingMode later decides from this field
    // alone whether a switch is needed.
    pThis->fBlocking = 1;
    // Has to stay the last store into the record, because from here on the handle counts as valid.
    __atomic_store_n(&pThis->u32Magic, RTSOCKET_MAGIC, __ATOMIC_RELEASE);
    *phSocket = pThis;
    return VINF_SUCCESS;
}

// Gives up a record without closing the native socket in it, so the caller remains responsible for
// that socket. This is what sets it apart from RTSocketRelease and RTSocketClose.
void rtSocketFreeWrapper(RTSOCKET hSocket)
{
    RTSOCKETINT *pThis = hSocket;
    if (!rtSocketIsValid(pThis))
        return;
    __atomic_store_n(&pThis->u32Magic, RTSOCKET_MAGIC_DEAD, __ATOMIC_RELEASE);
    RTMemPoolRelease(RTMEMPOOL_DEFAULT, pThis);
}

int rtSocketOpen(PRTSOCKET phSocket, int iAddressFamily, int iSocketType, int iProtocol)
{
    rtSocketErrorReset();
    SOCKET hNative = socket(iAddressFamily, iSocketType, iProtocol);
    if (hNative == INVALID_SOCKET)
        return rtSocketError();
    int rc = rtSocketWrapNative(phSocket, (RTSOCKETNATIVE)hNative);
    // Without a record nobody would own the new native socket, so it is closed here before the
    // failure is passed on.
    if (RT_FAILURE(rc))
        closesocket(hNative);
    return rc;
}

RTDECL(int) RTSocketFromNative(PRTSOCKET phSocket, intptr_t uNative) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phSocket))
        return VERR_INVALID_POINTER;
    // The value -1 is INVALID_SOCKET when seen as an intptr_t. For other values success hands the
    // socket to the record, whose last release closes it; on failure it stays with the caller.
    if (uNative == -1)
        return VERR_INVALID_PARAMETER;
    return rtSocketWrapNative(phSocket, (RTSOCKETNATIVE)uNative);
}

RTDECL(intptr_t) RTSocketToNative(RTSOCKET hSocket) RT_NOEXCEPT
{
    RTSOCKETINT *pThis = hSocket;
    if (!rtSocketIsValid(pThis))
        return -1;
    // A valid record whose native socket has been closed also yields -1 here, the same value as
    // for a bad handle.
    return (intptr_t)rtSocketNative(pThis);
}

RTDECL(uint32_t) RTSocketRetain(RTSOCKET hSocket) RT_NOEXCEPT
{
    RTSOCKETINT *pThis = hSocket;
    if (!rtSocketIsValid(pThis))
        return UINT32_MAX;
    return RTMemPoolRetain(pThis);
}

/**
 * Closes the native socket once (whoever gets the closed flag first), and
 * with fDestroy marks the record dead first.
 */
static int rtSocketCloseNative(RTSOCKETINT *pThis, bool fDestroy)
{
    // The magic goes first, so that other threads start to fail validation before the native
    // handle disappears.
    if (fDestroy)
        __atomic_exchange_n(&pThis->u32Magic, RTSOCKET_MAGIC_DEAD, __ATOMIC_ACQ_REL);
    int rc = VINF_SUCCESS;
    // Close and the final release can both arrive here for the same record. The loser of this
    // exchange skips the block and returns success, which prevents a second closesocket on the
    // same handle.
    if (ASMAtomicCmpXchgU8(&pThis->fClosed, 1, 0))
    {
        // The field is swapped to INVALID_SOCKET before closesocket runs, so that a thread loading
        // it from now on does not get a handle that is about to become free for reuse.
        SOCKET hNative = __atomic_exchange_n(&pThis->hNative, INVALID_SOCKET, __ATOMIC_ACQ_REL);
        if (hNative != INVALID_SOCKET)
        {
            rtSocketErrorReset();
            if (closesocket(hNative) != 0)
                rc = rtSocketError();
        }
        if (pThis->hEvent != WSA_INVALID_EVENT)
        {
            WSACloseEvent(pThis->hEvent);
            pThis->hEvent = WSA_INVALID_EVENT;
        }
    }
    return rc;
}

RTDECL(uint32_t) RTSocketRelease(RTSOCKET hSocket) RT_NOEXCEPT
{
    RTSOCKETINT *pThis = hSocket;
    if (pThis == NIL_RTSOCKET)
        return 0;
    if (!rtSocketIsValid(pThis))
        return UINT32_MAX;
    /* Looking at the count and dropping a reference are one step: two holders releasing at
       once would otherwise each see the other's reference, and nobody would close the socket. */
    uint32_t const cRefs = rtMemPoolReleaseUnlessLast(pThis);
    // A nonzero result means that a reference was dropped and others remain, or that the call
    // failed; in both cases there is nothing to close. Zero means the caller still holds the last
    // reference, which the code below gives up itself.
    if (cRefs != 0)
        return cRefs;
    // The record's memory is still held by the last reference while the native socket is closed.
    // Only the release that follows may free it, so these two calls cannot change places.
    rtSocketCloseNative(pThis, true);
    return RTMemPoolRelease(RTMEMPOOL_DEFAULT, pThis);
}

RTDECL(int) RTSocketClose(RTSOCKET hSocket) RT_NOEXCEPT
{
    RTSOCKETINT *pThis = hSocket;
    if (pThis == NIL_RTSOCKET)
        return VINF_SUCCESS;
    if (!rtSocketIsValid(pThis))
        return VERR_INVALID_HANDLE;
    // Decides whether the record dies with this call. With a count of 1 the magic is marked dead.
    // With a count of 3 the native socket is closed at once, yet the record stays valid for the
    // two remaining holders, whose later releases find the closed flag set.
    uint32_t const cRefs = RTMemPoolRefCount(pThis);
    if (cRefs == UINT32_MAX)
        return VERR_GENERAL_FAILURE;
    int rc = rtSocketCloseNative(pThis, cRefs == 1);
    // The caller's reference is consumed even when closing the native socket failed, so the handle
    // must not be used through that reference again, whatever status comes back.
    if (RTMemPoolRelease(RTMEMPOOL_DEFAULT, pThis) == UINT32_MAX)
        return VERR_GENERAL_FAILURE;
    return rc;
}

RTDECL(int) RTSocketSetInheritance(RTSOCKET hSocket, bool fInheritable) RT_NOEXCEPT
{
    RTSOCKETINT *pThis = hSocket;
    if (!rtSocketIsValid(pThis))
        return VERR_INVALID_HANDLE;
    int rc = rtSocketCheckReference(pThis);
    if (RT_FAILURE(rc))
        return rc;
    // A Winsock socket is also a Win32 handle, hence the cast. The call belongs to Win32 and not
    // to Winsock, so its error is read with GetLastError.
    if (!SetHandleInformation((HANDLE)rtSocketNative(pThis), HANDLE_FLAG_INHERIT, fInheritable ? HANDLE_FLAG_INHERIT : 0))
        return RTErrConvertFromWin32(GetLastError());
    return VINF_SUCCESS;
}


/*
 * Addresses.
 */

RTDECL(int) RTSocketParseInetAddress(const char *pszAddress, unsigned uPort, PRTNETADDR pAddr) RT_NOEXCEPT
{
    if (uPort == 0)
        return VERR_INVALID_PARAMETER;
    if (pszAddress && !RT_VALID_PTR(pszAddress))
        return VERR_INVALID_POINTER;
    if (!RT_VALID_PTR(pAddr))
        return VERR_INVALID_POINTER;
    int rc = rtSocketInitWinsock();
    if (RT_FAILURE(rc))
        return rc;

    uint8_t abAddr[4] = { 0, 0, 0, 0 };
    if (pszAddress && *pszAddress)
    {
        /* A dotted quad, numbers in any base; else a name for the name service. */
        bool        fQuad = true;
        const char *psz   = pszAddress;
        for (unsigned i = 0; i < 4 && fQuad; i++)
        {
            char *pszNext = nullptr;
            int rc2 = RTStrToUInt8Ex(psz, &pszNext, 0, &abAddr[i]);
            if (rc2 != VINF_SUCCESS && rc2 != VWRN_TRAILING_CHARS)
                fQuad = false;
            else if (i < 3)
            {
                if (*pszNext != '.')
                    fQuad = false;
                // For text like "1.2" this steps past the terminator, but fQuad is already false
                // by then, so the loop ends before the pointer is read.
                psz = pszNext + 1;
            }
            else if (*pszNext != '\0')
                fQuad = false;
        }
        if (!fQuad)
        {
            rtSocketErrorReset();
            // Looks up the whole text, not the part left after a failed parse. The result lives in
            // storage owned by Winsock that the next lookup on this thread reuses, so it is copied
            // out at once.
            struct hostent *pHost = gethostbyname(pszAddress);
            if (!pHost)
                return rtSocketError();
            if (pHost->h_addrtype != AF_INET)
                return VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED;
            // Takes the first address of the list and overwrites all four bytes, including numbers
            // left there by an attempt at a dotted quad that broke off.
            std::memcpy(abAddr, pHost->h_addr_list[0], 4);
        }
    }

    // The output is first touched here, after the last step that can fail, so a failed call leaves
    // the caller's record as it was.
    std::memset(pAddr, 0, sizeof(*pAddr));
    pAddr->enmType = RTNETADDRTYPE_IPV4;
    pAddr->uPort   = uPort;
    std::memcpy(pAddr->uAddr.IPv4.au8, abAddr, 4);
    return VINF_SUCCESS;
}

RTDECL(int) RTSocketQueryAddressStr(const char *pszHost, char *pszResult, size_t *pcbResult,
                                    PRTNETADDRTYPE penmAddrType) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszHost) || !RT_VALID_PTR(pcbResult))
        return VERR_INVALID_POINTER;
    if ((pszResult && !RT_VALID_PTR(pszResult)) || (penmAddrType && !RT_VALID_PTR(penmAddrType)))
        return VERR_INVALID_POINTER;
    return VERR_NOT_SUPPORTED;
}

/** getsockname or getpeername into an address record. */
static int rtSocketGetAddress(RTSOCKET hSocket, PRTNETADDR pAddr, bool fPeer)
{
    RTSOCKETINT *pThis = hSocket;
    if (!rtSocketIsValid(pThis))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pAddr))
        return VERR_INVALID_POINTER;
    int rc = rtSocketCheckReference(pThis);
    if (RT_FAILURE(rc))
        return rc;
    struct sockaddr_in SockAddr;
    std::memset(&SockAddr, 0, sizeof(SockAddr));
    // Goes in as the size of the buffer and comes back as the length of the address, which
    // rtSocketAddrFromNative then checks.
    int cbAddr = (int)sizeof(SockAddr);
    rtSocketErrorReset();
    int rcWsa = fPeer ? getpeername(rtSocketNative(pThis), (struct sockaddr *)&SockAddr, &cbAddr)
                      : getsockname(rtSocketNative(pThis), (struct sockaddr *)&SockAddr, &cbAddr);
    if (rcWsa != 0)
        return rtSocketError();
    return rtSocketAddrFromNative(&SockAddr, cbAddr, pAddr);
}

RTDECL(int) RTSocketGetLocalAddress(RTSOCKET hSocket, PRTNETADDR pAddr) RT_NOEXCEPT
{
    return rtSocketGetAddress(hSocket, pAddr, false);
}

RTDECL(int) RTSocketGetPeerAddress(RTSOCKET hSocket, PRTNETADDR pAddr) RT_NOEXCEPT
{
    return rtSocketGetAddress(hSocket, pAddr, true);
}


/*
 * Modes and options.
 */

/** Switches the native socket's mode when it differs from the recorded one. */
static int rtSocketSwitchBlockingMode(RTSOCKETINT *pThis, bool fBlocking)
{
    // Decides from the recorded mode without asking Winsock, so repeated transfers of one kind
    // cost no extra system call. It is right only as long as mode changes go through this function
    // or are undone, as rtSocketPollRestore does.
    if ((pThis->fBlocking != 0) == fBlocking)
        return VINF_SUCCESS;
    // FIONBIO takes the opposite sense of the parameter: nonzero turns non-blocking mode on.
    u_long uNonBlocking = fBlocking ? 0 : 1;
    rtSocketErrorReset();
    if (ioctlsocket(rtSocketNative(pThis), FIONBIO, &uNonBlocking) != 0)
        return rtSocketError();
    // Recorded only after the switch succeeded. After a failure the field still names the old mode
    // and the next operation tries again.
    pThis->fBlocking = fBlocking ? 1 : 0;
    return VINF_SUCCESS;
}

/** Runs an operation with the socket taken (VERR_CONCURRENT_ACCESS when busy). */
template<typename Fn>
static int rtSocketLocked(RTSOCKET hSocket, Fn &&fnOp)
{
    RTSOCKETINT *pThis = hSocket;
    if (!rtSocketIsValid(pThis))
        return VERR_INVALID_HANDLE;
    if (!rtSocketTryLock(pThis))
        return VERR_CONCURRENT_ACCESS;
    // The operation is a callable so that a return anywhere inside it still comes back here and
    // releases the socket. It must not call another operation that takes the same socket, as that
    // one would fail with VERR_CONCURRENT_ACCESS.
    int rc = fnOp(pThis);
    rtSocketUnlock(pThis);
    return rc;
}

int rtSocketSetBlocking(RTSOCKET hSocket, bool fBlocking)
{
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) { return rtSocketSwitchBlockingMode(pThis, fBlocking); });
}

int rtSocketSetOption(RTSOCKET hSocket, int iLevel, int iOption, const void *pvValue, int cbValue)
{
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) {
        rtSocketErrorReset();
        if (setsockopt(rtSocketNative(pThis), iLevel, iOption, (const char *)pvValue, cbValue) != 0)
            return rtSocketError();
        return VINF_SUCCESS;
    });
}

int rtSocketBindRaw(RTSOCKET hSocket, const void *pvAddr, size_t cbAddr)
{
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) {
        rtSocketErrorReset();
        if (bind(rtSocketNative(pThis), (const struct sockaddr *)pvAddr, (int)cbAddr) != 0)
            return rtSocketError();
        return VINF_SUCCESS;
    });
}

int rtSocketBindAddress(RTSOCKET hSocket, PCRTNETADDR pAddr)
{
    struct sockaddr_in SockAddr;
    int rc = rtSocketAddrToNative(pAddr, &SockAddr);
    if (RT_FAILURE(rc))
        return rc;
    return rtSocketBindRaw(hSocket, &SockAddr, sizeof(SockAddr));
}

int rtSocketStartListening(RTSOCKET hSocket, int cMaxPending)
{
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) {
        rtSocketErrorReset();
        if (listen(rtSocketNative(pThis), cMaxPending) != 0)
            return rtSocketError();
        return VINF_SUCCESS;
    });
}

int rtSocketAcceptClient(RTSOCKET hSocket, PRTSOCKET phClient, void *pvAddr, size_t *pcbAddr)
{
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) {
        // Winsock wants an int for the length, so the caller's size_t is copied in here and
        // written back once accept has succeeded. After a failed accept it keeps its old value.
        int cbAddr = (int)*pcbAddr;
        rtSocketErrorReset();
        SOCKET hClient = accept(rtSocketNative(pThis), (struct sockaddr *)pvAddr, &cbAddr);
        if (hClient == INVALID_SOCKET)
            return rtSocketError();
        *pcbAddr = (size_t)cbAddr;
        int rc = rtSocketWrapNative(phClient, (RTSOCKETNATIVE)hClient);
        // The client is already accepted at this point. If no record can be allocated for it the
        // connection is closed, because the caller would have no handle through which to do that.
        if (RT_FAILURE(rc))
            closesocket(hClient);
        return rc;
    });
}

/** select on one socket for the given sets; returns the Winsock result, sets cleared of what is not ready. */
static int rtSocketSelectNative(SOCKET hNative, fd_set *pRead, fd_set *pWrite, fd_set *pExcept, RTMSINTERVAL cMillies,
                                bool fForeverFromLimit)
{
    struct timeval Timeout;
    struct timeval *pTimeout = nullptr;
    // RT_INDEFINITE_WAIT waits without limit for all callers. The flag, set by rtSocketConnectTo,
    // extends that to waits from 0x7fffffff milliseconds up; without it such a wait is turned into
    // an ordinary timeout.
    bool const fForever = cMillies == RT_INDEFINITE_WAIT || (fForeverFromLimit && cMillies >= 0x7fffffff);
    if (!fForever)
    {
        // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us. A
        // wait of 0 gives a zero timeout, which makes select poll and return at once, whereas a
        // null pointer would wait forever.
        Timeout.tv_sec  = (LONG)(cMillies / 1000);
        Timeout.tv_usec = (LONG)((cMillies % 1000) * 1000);
        pTimeout = &Timeout;
    }
    // Winsock ignores the first argument, which exists for compatibility with Berkeley sockets, so
    // narrowing the handle to an int does no harm.
    return select((int)hNative + 1, pRead, pWrite, pExcept, pTimeout);
}

int rtSocketConnectTo(RTSOCKET hSocket, PCRTNETADDR pAddr, RTMSINTERVAL cMillies)
{
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) {
        struct sockaddr_in SockAddr;
        int rc = rtSocketAddrToNative(pAddr, &SockAddr);
        if (RT_FAILURE(rc))
            return rc;
        SOCKET const hNative = rtSocketNative(pThis);
        // The default wait leaves the duration to the system: a plain connect in whatever mode the
        // socket is in, with no select behind it.
        if (cMillies == RTSOCKET_CONNECT_DEFAULT_WAIT)
        {
            rtSocketErrorReset();
            if (connect(hNative, (const struct sockaddr *)&SockAddr, (int)sizeof(SockAddr)) != 0)
                return rtSocketError();
            return VINF_SUCCESS;
        }

        // A blocking connect accepts no timeout, so the socket is made non-blocking for the
        // attempt and the waiting is left to select.
        rc = rtSocketSwitchBlockingMode(pThis, false);
        if (RT_SUCCESS(rc))
        {
            rtSocketErrorReset();
            if (connect(hNative, (const struct sockaddr *)&SockAddr, (int)sizeof(SockAddr)) != 0)
                rc = rtSocketError();
            // These two codes mean that the attempt has started and is still running. Any other
            // failure is final and skips the wait, as does a connect that succeeded at once.
            if (rc == VERR_TRY_AGAIN || rc == VERR_NET_IN_PROGRESS)
            {
                do
                {
                    fd_set WriteSet;
                    FD_ZERO(&WriteSet);
                    FD_SET(hNative, &WriteSet);
                    rtSocketErrorReset();
                    int cReady = rtSocketSelectNative(hNative, nullptr, &WriteSet, nullptr, cMillies, true);
                    if (cReady == 0)
                        rc = VERR_TIMEOUT;
                    else if (cReady < 0)
                        rc = rtSocketError();
                    else
                    {
                        int iPending = 0;
                        int cbPending = (int)sizeof(iPending);
                        rtSocketErrorReset();
                        if (getsockopt(hNative, SOL_SOCKET, SO_ERROR, (char *)&iPending, &cbPending) != 0)
                            rc = rtSocketError();
                        else
                            rc = iPending == 0 ? VINF_SUCCESS : RTErrConvertFromWin32((uint32_t)iPending);
                    }
                } while (rc == VERR_INTERRUPTED);
            }
        }
        // Puts the socket back into blocking mode after success, failure and timeout alike. The
        // outcome of this switch is ignored so that it does not hide the result of the connect.
        if (!pThis->fBlocking)
            rtSocketSwitchBlockingMode(pThis, true);
        return rc;
    });
}


/*
 * Blocking transfers.
 */

RTDECL(int) RTSocketRead(RTSOCKET hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead) RT_NOEXCEPT
{
    if (!rtSocketIsValid(hSocket))
        return VERR_INVALID_HANDLE;
    if (cbBuffer == 0)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pvBuffer) || (pcbRead && !RT_VALID_PTR(pcbRead)))
        return VERR_INVALID_POINTER;
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) {
        // A preceding non-blocking call may have left the socket in the other mode, so each
        // transfer sets the mode it needs while it holds the socket.
        int rc = rtSocketSwitchBlockingMode(pThis, true);
        if (RT_FAILURE(rc))
            return rc;
        size_t cbDone = 0;
        for (;;)
        {
            // The limit keeps the length within the int that Winsock takes and returns: 0x3fffffff
            // is below INT_MAX, so neither the cast nor the result can turn negative through size.
            // A larger buffer is filled over several passes.
            size_t const cbNow = cbBuffer - cbDone < RTSOCKET_MAX_XFER ? cbBuffer - cbDone : RTSOCKET_MAX_XFER;
            rtSocketErrorReset();
            int cb = recv(rtSocketNative(pThis), (char *)pvBuffer + cbDone, (int)cbNow, 0);
            if (cb < 0)
                return rtSocketError();
            // With pcbRead one receive is enough, and a count of 0 reports that the peer has
            // closed its side. Without it the caller has no means of learning of a short read, so
            // the loop goes on until the buffer is full.
            if (pcbRead)
            {
                *pcbRead = (size_t)cb;
                return VINF_SUCCESS;
            }
            // The stream ended before the buffer was full. The error code was cleared before recv,
            // so a 0 here is an orderly close by the peer and becomes VERR_NET_SHUTDOWN. Bytes
            // received earlier stay in the buffer, but their number is not reported.
            if (cb == 0)
                return WSAGetLastError() == 0 ? VERR_NET_SHUTDOWN : rtSocketError();
            cbDone += (size_t)cb;
            if (cbDone == cbBuffer)
                return VINF_SUCCESS;
        }
    });
}

RTDECL(int) RTSocketWrite(RTSOCKET hSocket, const void *pvBuffer, size_t cbBuffer) RT_NOEXCEPT
{
    if (!rtSocketIsValid(hSocket))
        return VERR_INVALID_HANDLE;
    if (cbBuffer && !RT_VALID_PTR(pvBuffer))
        return VERR_INVALID_POINTER;
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) {
        int rc = rtSocketSwitchBlockingMode(pThis, true);
        if (RT_FAILURE(rc))
            return rc;
        size_t cbDone = 0;
        // The test stands at the end so that a zero-length write still makes one send call and
        // reports its status. For larger buffers the loop resumes after whatever part the last
        // send accepted.
        do
        {
            size_t const cbNow = cbBuffer - cbDone < RTSOCKET_MAX_XFER ? cbBuffer - cbDone : RTSOCKET_MAX_XFER;
            rtSocketErrorReset();
            int cb = send(rtSocketNative(pThis), (const char *)pvBuffer + cbDone, (int)cbNow, 0);
            if (cb < 0)
                return rtSocketError();
            cbDone += (size_t)cb;
        } while (cbDone < cbBuffer);
        return VINF_SUCCESS;
    });
}

RTDECL(int) RTSocketReadFrom(RTSOCKET hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead,
                             PRTNETADDR pSrcAddr) RT_NOEXCEPT
{
    if (!rtSocketIsValid(hSocket))
        return VERR_INVALID_HANDLE;
    if (cbBuffer == 0)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pvBuffer) || !RT_VALID_PTR(pcbRead) || (pSrcAddr && !RT_VALID_PTR(pSrcAddr)))
        return VERR_INVALID_POINTER;
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) {
        int rc = rtSocketSwitchBlockingMode(pThis, true);
        if (RT_FAILURE(rc))
            return rc;
        struct sockaddr_in SockAddr;
        std::memset(&SockAddr, 0, sizeof(SockAddr));
        int cbAddr = (int)sizeof(SockAddr);
        // One datagram is received per call and there is no loop: a second recvfrom would take the
        // next datagram instead of the rest of this one.
        size_t const cbNow = cbBuffer < RTSOCKET_MAX_XFER ? cbBuffer : RTSOCKET_MAX_XFER;
        rtSocketErrorReset();
        int cb = recvfrom(rtSocketNative(pThis), (char *)pvBuffer, (int)cbNow, 0, (struct sockaddr *)&SockAddr, &cbAddr);
        if (cb > 0)
        {
            *pcbRead = (size_t)cb;
            // The count is already stored by now, so a source address that cannot be converted
            // makes the call fail although the data has arrived in the buffer.
            if (pSrcAddr)
                return rtSocketAddrFromNative(&SockAddr, cbAddr, pSrcAddr);
            return VINF_SUCCESS;
        }
        // Zero bytes is a valid empty datagram and not an end of stream, so it counts as success.
        rc = cb == 0 ? VINF_SUCCESS : rtSocketError();
        if (RT_SUCCESS(rc))
        {
            *pcbRead = 0;
            return VINF_SUCCESS;
        }
        return rc;
    });
}

/** The datagram send of RTSocketWriteTo and RTSocketWriteToNB. */
static int rtSocketWriteToWorker(RTSOCKET hSocket, const void *pvBuffer, size_t cbBuffer, PCRTNETADDR pDstAddr,
                                 bool fBlocking)
{
    if (!rtSocketIsValid(hSocket))
        return VERR_INVALID_HANDLE;
    if ((cbBuffer && !RT_VALID_PTR(pvBuffer)) || (pDstAddr && !RT_VALID_PTR(pDstAddr)))
        return VERR_INVALID_POINTER;
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) {
        int rc = rtSocketSwitchBlockingMode(pThis, fBlocking);
        if (RT_FAILURE(rc))
            return rc;
        struct sockaddr_in SockAddr;
        struct sockaddr   *pSockAddr = nullptr;
        int                cbSockAddr = 0;
        // Without a destination the null address is passed on, and sendto then behaves like send
        // on a connected socket. With one, only IPv4 can be converted.
        if (pDstAddr)
        {
            rc = rtSocketAddrToNative(pDstAddr, &SockAddr);
            if (RT_FAILURE(rc))
                return rc;
            pSockAddr  = (struct sockaddr *)&SockAddr;
            cbSockAddr = (int)sizeof(SockAddr);
        }
        size_t const cbNow = cbBuffer < RTSOCKET_MAX_XFER ? cbBuffer : RTSOCKET_MAX_XFER;
        rtSocketErrorReset();
        int cb = sendto(rtSocketNative(pThis), (const char *)pvBuffer, (int)cbNow, 0, pSockAddr, cbSockAddr);
        if (cb < 0)
            return rtSocketError();
        // A datagram cannot be continued by a second call, so anything less than the whole buffer
        // is a failure. That covers buffers above the transfer limit too: the part that fits is
        // sent, the counts differ and VERR_TOO_MUCH_DATA is returned.
        return (size_t)cb == cbBuffer ? VINF_SUCCESS : VERR_TOO_MUCH_DATA;
    });
}

RTDECL(int) RTSocketWriteTo(RTSOCKET hSocket, const void *pvBuffer, size_t cbBuffer, PCRTNETADDR pDstAddr) RT_NOEXCEPT
{
    return rtSocketWriteToWorker(hSocket, pvBuffer, cbBuffer, pDstAddr, true);
}

RTDECL(int) RTSocketWriteToNB(RTSOCKET hSocket, const void *pvBuffer, size_t cbBuffer, PCRTNETADDR pDstAddr) RT_NOEXCEPT
{
    return rtSocketWriteToWorker(hSocket, pvBuffer, cbBuffer, pDstAddr, false);
}


/*
 * Gather writes.
 */

/**
 * Fills Winsock buffers from a cursor's position: the rest of the current
 * segment, then the following segments.  A piece above the transfer limit
 * is cut and ends the array, so that the bytes always go out in order.
 *
 * @returns the number of buffers (at least 1) and the bytes they cover.
 */
static ULONG rtSocketSgToWsaBufs(PCRTSGBUF pSgBuf, WSABUF *paBufs, size_t *pcbTotal)
{
    ULONG  cBufs = 0;
    size_t cbTotal = 0;
    // The cursor stands behind the last segment. One empty buffer is returned instead of none, so
    // the caller still has a valid array to pass on, and the total of 0 tells it that nothing is
    // left.
    if (pSgBuf->idxSeg >= pSgBuf->cSegs)
    {
        paBufs[0].buf = nullptr;
        paBufs[0].len = 0;
        *pcbTotal = 0;
        return 1;
    }
    for (uint32_t iSeg = pSgBuf->idxSeg; iSeg < pSgBuf->cSegs; iSeg++)
    {
        // The current segment may be partly used, so its position and remainder come from the
        // cursor; later segments are taken whole from the array.
        const void *pv = iSeg == pSgBuf->idxSeg ? pSgBuf->pvSegCur : pSgBuf->paSegs[iSeg].pvSeg;
        size_t      cb = iSeg == pSgBuf->idxSeg ? pSgBuf->cbSegLeft : pSgBuf->paSegs[iSeg].cbSeg;
        // With segments of 0x50000000 and 100 bytes, the first is cut to 0x3fffffff and the array
        // ends there. Adding the 100 bytes would send them ahead of the 0x10000001 still missing
        // from the first.
        bool const  fCut = cb > RTSOCKET_MAX_XFER;
        if (fCut)
            cb = RTSOCKET_MAX_XFER;
        paBufs[cBufs].buf = (CHAR *)pv;
        paBufs[cBufs].len = (ULONG)cb;
        cBufs++;
        cbTotal += cb;
        if (fCut)
            break;
    }
    *pcbTotal = cbTotal;
    return cBufs;
}

/** The number of Winsock buffers rtSocketSgToWsaBufs may fill. */
static size_t rtSocketSgBufCount(PCRTSGBUF pSgBuf)
{
    return pSgBuf->idxSeg < pSgBuf->cSegs ? pSgBuf->cSegs - pSgBuf->idxSeg : 1;
}

RTDECL(int) RTSocketSgWrite(RTSOCKET hSocket, PCRTSGBUF pSgBuf) RT_NOEXCEPT
{
    if (!rtSocketIsValid(hSocket))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pSgBuf) || pSgBuf->cSegs < 1)
        return VERR_INVALID_PARAMETER;
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) {
        int rc = rtSocketSwitchBlockingMode(pThis, true);
        if (RT_FAILURE(rc))
            return rc;
        // Sized once, for the segments from the starting cursor on. The local cursor only moves
        // forward, so no later pass of the loop needs more entries than this.
        WSABUF *paBufs = (WSABUF *)RTMemTmpAlloc(rtSocketSgBufCount(pSgBuf) * sizeof(WSABUF));
        if (!paBufs)
            return VERR_NO_TMP_MEMORY;
        /* Send from the cursor on until everything went: a blocking send may
           still come back short, and long pieces are sent in parts. */
        RTSGBUF SgBuf = *pSgBuf;
        for (;;)
        {
            size_t cbTotal = 0;
            ULONG const cBufs = rtSocketSgToWsaBufs(&SgBuf, paBufs, &cbTotal);
            // The normal way out once everything has been sent. A buffer with no bytes at all ends
            // here on the first pass and succeeds without a call to WSASend.
            if (cbTotal == 0)
                break;
            DWORD cbSent = 0;
            rtSocketErrorReset();
            if (WSASend(rtSocketNative(pThis), paBufs, cBufs, &cbSent, 0, nullptr, nullptr) != 0)
            {
                rc = rtSocketError();
                break;
            }
            /* Advance the local cursor past what went. */
            size_t cbLeft = cbSent;
            // With segments of 10, 0 and 20 bytes and 15 sent, the first step uses up 10, the
            // second moves over the empty segment with a step of 0, and the third takes 5, leaving
            // 15 bytes in the last segment.
            while (cbLeft > 0 && SgBuf.idxSeg < SgBuf.cSegs)
            {
                size_t const cbStep = cbLeft < SgBuf.cbSegLeft ? cbLeft : SgBuf.cbSegLeft;
                SgBuf.pvSegCur   = (uint8_t *)SgBuf.pvSegCur + cbStep;
                SgBuf.cbSegLeft -= cbStep;
                cbLeft          -= cbStep;
                // The index moves on even past the last segment, and that end position is what
                // rtSocketSgToWsaBufs recognises. The pointer and remainder are reloaded only
                // while a segment exists at the new index.
                if (SgBuf.cbSegLeft == 0 && ++SgBuf.idxSeg < SgBuf.cSegs)
                {
                    SgBuf.pvSegCur  = SgBuf.paSegs[SgBuf.idxSeg].pvSeg;
                    SgBuf.cbSegLeft = SgBuf.paSegs[SgBuf.idxSeg].cbSeg;
                }
            }
            /* Skip empty segments. */
            while (SgBuf.idxSeg < SgBuf.cSegs && SgBuf.cbSegLeft == 0)
                if (++SgBuf.idxSeg < SgBuf.cSegs)
                {
                    SgBuf.pvSegCur  = SgBuf.paSegs[SgBuf.idxSeg].pvSeg;
                    SgBuf.cbSegLeft = SgBuf.paSegs[SgBuf.idxSeg].cbSeg;
                }
            // There were bytes to send and WSASend accepted none without reporting an error. Going
            // round again could repeat that forever.
            if (cbSent == 0 && cbTotal != 0)
            {
                rc = VERR_NET_IO_ERROR;     /* no progress at all */
                break;
            }
        }
        RTMemTmpFree(paBufs);
        return rc;
    });
}

RTDECL(int) RTSocketSgWriteNB(RTSOCKET hSocket, PCRTSGBUF pSgBuf, size_t *pcbWritten) RT_NOEXCEPT
{
    if (!rtSocketIsValid(hSocket))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pSgBuf) || pSgBuf->cSegs < 1 || !RT_VALID_PTR(pcbWritten))
        return VERR_INVALID_PARAMETER;
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) {
        int rc = rtSocketSwitchBlockingMode(pThis, false);
        if (RT_FAILURE(rc))
            return rc;
        WSABUF *paBufs = (WSABUF *)RTMemTmpAlloc(rtSocketSgBufCount(pSgBuf) * sizeof(WSABUF));
        if (!paBufs)
            return VERR_NO_TMP_MEMORY;
        size_t cbTotal = 0;
        // Makes a single attempt from the caller's cursor, which is const and is not moved. To
        // continue after a short write the caller must advance its buffer by *pcbWritten first.
        ULONG const cBufs = rtSocketSgToWsaBufs(pSgBuf, paBufs, &cbTotal);
        DWORD cbSent = 0;
        rtSocketErrorReset();
        if (WSASend(rtSocketNative(pThis), paBufs, cBufs, &cbSent, 0, nullptr, nullptr) == 0)
            *pcbWritten = cbSent;
        else
        {
            *pcbWritten = 0;
            rc = rtSocketError();
        }
        RTMemTmpFree(paBufs);
        return rc;
    });
}

/** Copies cSegs (pointer, size) pairs of an argument list into a segment array. */
static void rtSocketSegsFromVa(RTSGSEG *paSegs, size_t cSegs, va_list va)
{
    // The list must hold exactly this many pairs, each a pointer followed by a real size_t. A
    // plain int constant as a length has the wrong type for va_arg, so callers need a cast there.
    for (size_t i = 0; i < cSegs; i++)
    {
        paSegs[i].pvSeg = va_arg(va, void *);
        paSegs[i].cbSeg = va_arg(va, size_t);
    }
}

RTDECL(int) RTSocketSgWriteLV(RTSOCKET hSocket, size_t cSegs, va_list va) RT_NOEXCEPT
{
    if (!rtSocketIsValid(hSocket))
        return VERR_INVALID_HANDLE;
    // The count sizes a stack allocation, so it is limited to 1024 segments, and a larger one is
    // reported like a failed temporary allocation. Zero is a caller error and gets its own status.
    if (cSegs == 0 || cSegs > 1024)
        return cSegs == 0 ? VERR_INVALID_PARAMETER : VERR_NO_TMP_MEMORY;
    // The array lives in this function's stack frame. That is long enough because RTSocketSgWrite
    // finishes with the segments before it returns.
    RTSGSEG *paSegs = (RTSGSEG *)__builtin_alloca(cSegs * sizeof(RTSGSEG));
    rtSocketSegsFromVa(paSegs, cSegs, va);
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, paSegs, cSegs);
    return RTSocketSgWrite(hSocket, &SgBuf);
}

RTDECL(int) RTSocketSgWriteL(RTSOCKET hSocket, size_t cSegs, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, cSegs);
    int rc = RTSocketSgWriteLV(hSocket, cSegs, va);
    va_end(va);
    return rc;
}

RTDECL(int) RTSocketSgWriteLVNB(RTSOCKET hSocket, size_t cSegs, size_t *pcbWritten, va_list va) RT_NOEXCEPT
{
    if (!rtSocketIsValid(hSocket))
        return VERR_INVALID_HANDLE;
    if (cSegs == 0 || cSegs > 1024)
        return cSegs == 0 ? VERR_INVALID_PARAMETER : VERR_NO_TMP_MEMORY;
    // Gone when this function returns, even if only part was written. To send the rest the caller
    // has to build a new list that starts after *pcbWritten bytes.
    RTSGSEG *paSegs = (RTSGSEG *)__builtin_alloca(cSegs * sizeof(RTSGSEG));
    rtSocketSegsFromVa(paSegs, cSegs, va);
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, paSegs, cSegs);
    return RTSocketSgWriteNB(hSocket, &SgBuf, pcbWritten);
}

RTDECL(int) RTSocketSgWriteLNB(RTSOCKET hSocket, size_t cSegs, size_t *pcbWritten, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pcbWritten);
    int rc = RTSocketSgWriteLVNB(hSocket, cSegs, pcbWritten, va);
    va_end(va);
    return rc;
}


/*
 * Non-blocking transfers.
 */

RTDECL(int) RTSocketReadNB(RTSOCKET hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead) RT_NOEXCEPT
{
    if (!rtSocketIsValid(hSocket))
        return VERR_INVALID_HANDLE;
    if (cbBuffer == 0 || !RT_VALID_PTR(pcbRead) || !RT_VALID_PTR(pvBuffer))
        return VERR_INVALID_PARAMETER;
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) {
        int rc = rtSocketSwitchBlockingMode(pThis, false);
        if (RT_FAILURE(rc))
            return rc;
        size_t const cbNow = cbBuffer < RTSOCKET_MAX_XFER ? cbBuffer : RTSOCKET_MAX_XFER;
        rtSocketErrorReset();
        int cb = recv(rtSocketNative(pThis), (char *)pvBuffer, (int)cbNow, 0);
        // Zero belongs to the success branch: it comes with VINF_SUCCESS and means that the peer
        // has closed its side. Having no data yet is told apart by VINF_TRY_AGAIN below, although
        // the count is 0 in both cases.
        if (cb >= 0)
        {
            *pcbRead = (size_t)cb;
            return VINF_SUCCESS;
        }
        rc = rtSocketError();
        *pcbRead = 0;
        // VINF_TRY_AGAIN is a success status, so a caller that tests only for failure must look at
        // the count as well.
        return rc == VERR_TRY_AGAIN ? VINF_TRY_AGAIN : rc;
    });
}

RTDECL(int) RTSocketWriteNB(RTSOCKET hSocket, const void *pvBuffer, size_t cbBuffer, size_t *pcbWritten) RT_NOEXCEPT
{
    if (!rtSocketIsValid(hSocket))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pcbWritten) || (cbBuffer && !RT_VALID_PTR(pvBuffer)))
        return VERR_INVALID_PARAMETER;
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) {
        int rc = rtSocketSwitchBlockingMode(pThis, false);
        if (RT_FAILURE(rc))
            return rc;
        // The limit only shortens this one attempt. The caller learns the accepted number of bytes
        // from *pcbWritten and sends the rest itself.
        size_t const cbNow = cbBuffer < RTSOCKET_MAX_XFER ? cbBuffer : RTSOCKET_MAX_XFER;
        rtSocketErrorReset();
        int cb = send(rtSocketNative(pThis), (const char *)pvBuffer, (int)cbNow, 0);
        if (cb >= 0)
        {
            *pcbWritten = (size_t)cb;
            return VINF_SUCCESS;
        }
        rc = rtSocketError();
        *pcbWritten = 0;
        // A full send buffer is an ordinary condition for a non-blocking write, so it becomes a
        // success status with a count of 0, just as in RTSocketReadNB.
        return rc == VERR_TRY_AGAIN ? VINF_TRY_AGAIN : rc;
    });
}


/*
 * Select and shutdown.
 */

RTDECL(int) RTSocketSelectOne(RTSOCKET hSocket, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    RTSOCKETINT *pThis = hSocket;
    if (!rtSocketIsValid(pThis))
        return VERR_INVALID_HANDLE;
    // Waiting does not take the socket, so a select can run beside a transfer on another thread.
    // The caller's own reference is what keeps the record alive in the meantime.
    int rc = rtSocketCheckReference(pThis);
    if (RT_FAILURE(rc))
        return rc;
    SOCKET const hNative = rtSocketNative(pThis);
    // INVALID_SOCKET has all bits set and is above this bound, so a record whose native socket is
    // already closed stops here and does not reach select.
    if (hNative > UINT32_MAX - 1)
        return VERR_INTERNAL_ERROR_5;
    fd_set ReadSet, ExceptSet;
    FD_ZERO(&ReadSet);
    FD_SET(hNative, &ReadSet);
    FD_ZERO(&ExceptSet);
    FD_SET(hNative, &ExceptSet);
    rtSocketErrorReset();
    int cReady = rtSocketSelectNative(hNative, &ReadSet, nullptr, &ExceptSet, cMillies, false);
    // Readiness in either set counts as success, so the caller cannot tell readable data from an
    // exceptional condition; RTSocketSelectOneEx reports them separately.
    if (cReady > 0)
        return VINF_SUCCESS;
    if (cReady == 0)
        return VERR_TIMEOUT;
    return rtSocketError();
}

RTDECL(int) RTSocketSelectOneEx(RTSOCKET hSocket, uint32_t fEvents, uint32_t *pfEvents, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    RTSOCKETINT *pThis = hSocket;
    if (!rtSocketIsValid(pThis))
        return VERR_INVALID_HANDLE;
    if ((fEvents & ~RTSOCKET_EVT_VALID_MASK) || !RT_VALID_PTR(pfEvents))
        return VERR_INVALID_PARAMETER;
    int rc = rtSocketCheckReference(pThis);
    if (RT_FAILURE(rc))
        return rc;
    *pfEvents = 0;
    SOCKET const hNative = rtSocketNative(pThis);
    if (hNative > UINT32_MAX - 1)
        return VERR_INTERNAL_ERROR_5;
    fd_set ReadSet, WriteSet, ExceptSet;
    FD_ZERO(&ReadSet);
    FD_ZERO(&WriteSet);
    FD_ZERO(&ExceptSet);
    // The sets are filled only for the events asked for. With fEvents of 0 all three stay empty,
    // and Winsock's select refuses that as an invalid argument instead of sleeping for the
    // timeout.
    if (fEvents & RTSOCKET_EVT_READ)
        FD_SET(hNative, &ReadSet);
    if (fEvents & RTSOCKET_EVT_WRITE)
        FD_SET(hNative, &WriteSet);
    if (fEvents & RTSOCKET_EVT_ERROR)
        FD_SET(hNative, &ExceptSet);
    rtSocketErrorReset();
    int cReady = rtSocketSelectNative(hNative, &ReadSet, &WriteSet, &ExceptSet, cMillies, false);
    if (cReady == 0)
        return VERR_TIMEOUT;
    if (cReady < 0)
        return rtSocketError();
    // On return select has removed the sockets that are not ready, so what is still in a set is an
    // event that occurred. Several can be reported together.
    if (FD_ISSET(hNative, &ReadSet))
        *pfEvents |= RTSOCKET_EVT_READ;
    if (FD_ISSET(hNative, &WriteSet))
        *pfEvents |= RTSOCKET_EVT_WRITE;
    if (FD_ISSET(hNative, &ExceptSet))
        *pfEvents |= RTSOCKET_EVT_ERROR;
    return VINF_SUCCESS;
}

RTDECL(int) RTSocketShutdown(RTSOCKET hSocket, bool fRead, bool fWrite) RT_NOEXCEPT
{
    RTSOCKETINT *pThis = hSocket;
    if (!rtSocketIsValid(pThis))
        return VERR_INVALID_HANDLE;
    if (!fRead && !fWrite)
        return VERR_INVALID_PARAMETER;
    int rc = rtSocketCheckReference(pThis);
    if (RT_FAILURE(rc))
        return rc;
    // Asking for neither direction was refused above, so when fRead is false the last choice can
    // only mean the sending side.
    int const iHow = fRead && fWrite ? SD_BOTH : fRead ? SD_RECEIVE : SD_SEND;
    rtSocketErrorReset();
    if (shutdown(rtSocketNative(pThis), iHow) != 0)
        return rtSocketError();
    return VINF_SUCCESS;
}


/*
 * Poll-set hooks.
 */

int rtSocketPollGetWaitHandle(RTSOCKET hSocket, uint32_t fEvents, void **phNative)
{
    (void)fEvents;
    return rtSocketLocked(hSocket, [&](RTSOCKETINT *pThis) {
        // The event is made on first use, and later calls return the same one, so poll sets can go
        // on waiting on the handle. The record owns it, and callers must not close it.
        if (pThis->hEvent == WSA_INVALID_EVENT)
        {
            rtSocketErrorReset();
            pThis->hEvent = WSACreateEvent();
            if (pThis->hEvent == WSA_INVALID_EVENT)
                return rtSocketError();
        }
        *phNative = (void *)pThis->hEvent;
        return VINF_SUCCESS;
    });
}

/** Registers poll events with WSAEventSelect and records them. */
static int rtSocketPollSelectEvents(RTSOCKETINT *pThis, uint32_t fEvents)
{
    // Translates poll bits into Winsock's: read (1) and write (2) equal FD_READ and FD_WRITE,
    // while error (4) moves from bit 2 to bit 5 and becomes FD_CLOSE. Read plus error is 5, which
    // gives (1 << 5) | 1 = 0x21.
    LONG const fNetworkEvents = (LONG)((((fEvents >> 2) << 5) | (fEvents & 3)) & 0x3f);
    rtSocketErrorReset();
    // Each call replaces the socket's earlier registration, so fEvents must name everything wanted
    // and not just the additions. Winsock also makes the socket non-blocking here, which fBlocking
    // deliberately does not record; rtSocketPollRestore needs the old mode.
    if (WSAEventSelect(rtSocketNative(pThis), pThis->hEvent, fNetworkEvents) != 0)
        return rtSocketError();
    pThis->fSubscribedEvts = fEvents;
    return VINF_SUCCESS;
}

/** Ends an event selection and puts the native socket back into blocking mode when it was recorded so. */
static void rtSocketPollRestore(RTSOCKETINT *pThis)
{
    if (pThis->fSubscribedEvts)
    {
        // The selection has to end first, because Winsock refuses to return a socket to blocking
        // mode while events are still selected for it.
        WSAEventSelect(rtSocketNative(pThis), WSA_INVALID_EVENT, 0);
        pThis->fSubscribedEvts = 0;
        // The field still holds the mode from before the selection. A socket recorded as
        // non-blocking needs no call, since it is in that mode already.
        if (pThis->fBlocking)
        {
            u_long uNonBlocking = 0;
            ioctlsocket(rtSocketNative(pThis), FIONBIO, &uNonBlocking);
        }
    }
}

uint32_t rtSocketPollEvents(RTSOCKET hSocket, uint32_t fEvents)
{
    RTSOCKETINT *pThis = hSocket;
    // Widens the registration instead of replacing it, since other arms of the same poll set may
    // be waiting for other events. With 1 registered and 4 asked for, 5 is registered.
    if ((pThis->fSubscribedEvts & fEvents) != fEvents)
        rtSocketPollSelectEvents(pThis, pThis->fSubscribedEvts | fEvents);

    WSANETWORKEVENTS NetEvts;
    std::memset(&NetEvts, 0, sizeof(NetEvts));
    // Fetches the events recorded since the last call, clears that record and resets the event
    // object in one step. What is returned here will not be returned again, so callers must report
    // it or save it.
    if (WSAEnumNetworkEvents(rtSocketNative(pThis), pThis->hEvent, &NetEvts) != 0)
        return 0;
    uint32_t fRetEvents = 0;
    // An event that carries an error code is not reported as readable or writable. It shows up
    // through the error branch below, provided the caller asked for that.
    if ((NetEvts.lNetworkEvents & FD_READ) && (fEvents & RTSOCKET_POLL_READ) && NetEvts.iErrorCode[FD_READ_BIT] == 0)
        fRetEvents |= RTSOCKET_POLL_READ;
    if ((NetEvts.lNetworkEvents & FD_WRITE) && (fEvents & RTSOCKET_POLL_WRITE) && NetEvts.iErrorCode[FD_WRITE_BIT] == 0)
        fRetEvents |= RTSOCKET_POLL_WRITE;
    if (fEvents & RTSOCKET_POLL_ERROR)
    {
        // FD_CLOSE is reported whether or not it carries an error code, so an orderly close by the
        // peer wakes a waiter for errors too. Otherwise any recorded event with a nonzero code
        // counts.
        if (NetEvts.lNetworkEvents & FD_CLOSE)
            fRetEvents |= RTSOCKET_POLL_ERROR;
        else
            for (unsigned i = 0; i < FD_MAX_EVENTS; i++)
                if ((NetEvts.lNetworkEvents & (1 << i)) && NetEvts.iErrorCode[i] != 0)
                    fRetEvents |= RTSOCKET_POLL_ERROR;
    }
    return fRetEvents;
}

/** Gives an arm's reference back: the last one ends the selection and leaves the poll set. */
static void rtSocketPollGiveBack(RTSOCKETINT *pThis)
{
    // For the last arm the count stays at 1 until the selection is gone and the mode is restored.
    // Dropping it sooner would let a transfer take the socket while it is still non-blocking
    // behind the record's back.
    if (__atomic_load_n(&pThis->cUsers, __ATOMIC_ACQUIRE) == 1)
    {
        rtSocketPollRestore(pThis);
        pThis->hPollSet = nullptr;
    }
    __atomic_sub_fetch(&pThis->cUsers, 1, __ATOMIC_ACQ_REL);
}

uint32_t rtSocketPollArm(RTSOCKET hSocket, RTPOLLSET hPollSet, uint32_t fEvents, bool fFinalEntry, bool fNoWait)
{
    RTSOCKETINT *pThis = hSocket;
    if (!rtSocketIsValid(pThis))
        return UINT32_MAX;
    // The first arm takes the socket just as a transfer does, which also keeps transfers out for
    // as long as it stays armed.
    if (rtSocketTryLock(pThis))
        pThis->hPollSet = hPollSet;
    else
    {
        // The socket is in use by a transfer, where the field is null, or by another poll set.
        // Neither can be shared, so the arm is refused without touching the count.
        if (pThis->hPollSet != hPollSet)
            return UINT32_MAX;
        // The same poll set may hold several entries for one socket. Each entry counts as one user
        // and needs its own give-back.
        __atomic_add_fetch(&pThis->cUsers, 1, __ATOMIC_ACQ_REL);
    }

    // Events that an earlier disarm had to take from Winsock without reporting are handed over now
    // and forgotten.
    uint32_t fRetEvents = pThis->fEventsSaved;
    pThis->fEventsSaved = 0;
    fRetEvents |= rtSocketPollEvents(pThis, fEvents);
    // Nothing is ready and the caller means to wait. The returns of 0 in this block keep the
    // reference taken above, and rtSocketPollDisarm gives it back later.
    if (!fRetEvents && !fNoWait)
    {
        pThis->fPollEvts |= fEvents;
        if (!fFinalEntry)
            return 0;
        // Usually true, because rtSocketPollEvents has widened the registration arm by arm: one
        // arm for read (1) and one for error (4) leave 5 on both sides. If they differ, the exact
        // sum is registered before the wait begins.
        if (pThis->fSubscribedEvts == pThis->fPollEvts)
            return 0;
        if (RT_SUCCESS(rtSocketPollSelectEvents(pThis, pThis->fPollEvts)))
            return 0;
        pThis->fPollEvts = 0;
        fRetEvents = UINT32_MAX;
    }
    // Reached when events are ready, when the caller does not want to wait, or when the
    // registration failed. The socket does not stay armed for this entry, so no disarm may follow
    // it.
    rtSocketPollGiveBack(pThis);
    return fRetEvents;
}

uint32_t rtSocketPollDisarm(RTSOCKET hSocket, uint32_t fEvents, bool fFinalEntry, bool fHarvestEvents)
{
    (void)fFinalEntry;
    RTSOCKETINT *pThis = hSocket;
    if (!rtSocketIsValid(pThis))
        return 0;
    // Checks for events once more before letting go, because this may be the call that ends the
    // selection.
    uint32_t fRetEvents = rtSocketPollEvents(pThis, fEvents);
    pThis->fPollEvts = 0;
    if (!fHarvestEvents && fRetEvents)
    {
        /* Seen but not harvested: the next arm reports it. */
        pThis->fEventsSaved = fRetEvents;
        fRetEvents = 0;
    }
    // Comes last because it may end the selection and reopen the socket to transfers, after which
    // the poll fields must not be touched here.
    rtSocketPollGiveBack(pThis);
    return fRetEvents;
}
