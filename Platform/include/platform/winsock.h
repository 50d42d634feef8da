/*
 * Winsock 2 of the platform layer: the types, constants and functions of
 * <winsock2.h> and <ws2tcpip.h> that the socket back ends call, with the
 * Windows values and layouts (a SOCKET is a handle of the one handle table;
 * fd_set is a count plus an array; timeval has 32-bit fields; the option
 * levels and names are Winsock's).
 *
 * Winsock reuses the BSD names (socket, bind, select, fd_set, timeval, ...)
 * with other types.  So that neither the C library's declarations nor its
 * symbols clash with them, the conflicting names are macros for names of
 * the layer's own; the C library's <sys/select.h> and <sys/time.h> come
 * first so that their own definitions are settled before the renaming.
 * Code that includes this header uses the Winsock meanings only (and must
 * not name std::bind and the like after it).
 */
#ifndef PLATFORM_WINSOCK_H
#define PLATFORM_WINSOCK_H

#include <platform/wintypes.h>
#include <winerror.h>
#include <sys/select.h>
#include <sys/time.h>

#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef FD_ZERO

/* These are object-like macros, so the preprocessor replaces each later token with the same
   spelling, including struct tags, members and local variables: a member called send becomes
   plat_ws_send. A definition and its callers therefore both have to be compiled with this header
   in effect, or they end up with different symbol names. */
#define u_long          plat_ws_u_long
#define fd_set          plat_ws_fd_set
#define timeval         plat_ws_timeval
#define sockaddr        plat_ws_sockaddr
#define sockaddr_in     plat_ws_sockaddr_in
#define in_addr         plat_ws_in_addr
#define hostent         plat_ws_hostent
#define select          plat_ws_select
#define socket          plat_ws_socket
#define bind            plat_ws_bind
#define listen          plat_ws_listen
#define accept          plat_ws_accept
#define connect         plat_ws_connect
#define recv            plat_ws_recv
#define send            plat_ws_send
#define recvfrom        plat_ws_recvfrom
#define sendto          plat_ws_sendto
#define shutdown        plat_ws_shutdown
#define getsockname     plat_ws_getsockname
#define getpeername     plat_ws_getpeername
#define setsockopt      plat_ws_setsockopt
#define getsockopt      plat_ws_getsockopt
#define gethostbyname   plat_ws_gethostbyname
#define htons           plat_ws_htons
#define ntohs           plat_ws_ntohs
#define htonl           plat_ws_htonl
#define ntohl           plat_ws_ntohl

PLATFORM_C_BEGIN

typedef UINT_PTR        SOCKET;
/* These three keep their plain names because glibc's <sys/types.h> gives them the same underlying
   types, and repeating an identical typedef is allowed. u_long is renamed because glibc's is
   unsigned long, 64 bits wide on 64-bit Linux, while Winsock's has 32. */
typedef unsigned char   u_char;
typedef unsigned short  u_short;
typedef unsigned int    u_int;
typedef ULONG           u_long;
typedef USHORT          ADDRESS_FAMILY;
typedef HANDLE          WSAEVENT;

/* SOCKET is unsigned, so a test such as s < 0 is never true. Compare with this all-ones value
   instead; SOCKET_ERROR is for the calls that return int. */
#define INVALID_SOCKET          (~(SOCKET)0)
#define SOCKET_ERROR            (-1)

/* Address families, socket types, protocols. */
#define AF_UNSPEC               0
#define AF_INET                 2
#define PF_INET                 AF_INET
#define SOCK_STREAM             1
#define SOCK_DGRAM              2
#define IPPROTO_IP              0
#define IPPROTO_TCP             6
#define IPPROTO_UDP             17
#define INADDR_ANY              ((ULONG)0x00000000)
#define INADDR_LOOPBACK         ((ULONG)0x7f000001)

/* Option levels and names. */
#define SOL_SOCKET              0xffff
/* Option numbers must be translated before they reach the kernel: on x86-64 Linux SOL_SOCKET is 1
   and SO_REUSEADDR is 2, not the values here. */
#define SO_REUSEADDR            0x0004
/* The complement of 4 is 0xfffffffb, which is -5 as an int, so this option is a negative number
   and not a flag to be combined with others. */
#define SO_EXCLUSIVEADDRUSE     ((int)(~SO_REUSEADDR))
#define SO_ERROR                0x1007
#define TCP_NODELAY             0x0001

/* Message flags, shutdown directions, ioctl commands. */
#define MSG_OOB                 0x1
#define MSG_PEEK                0x2
#define SD_RECEIVE              0
#define SD_SEND                 1
#define SD_BOTH                 2
/* The cast gives the command the type of ioctlsocket's cmd parameter. With its top bit set this
   value is negative as a 32-bit LONG, and would be sign-extended if widened to 64 bits. */
#define FIONBIO                 ((LONG)0x8004667eU)
#define FIONREAD                ((LONG)0x4004667fU)

/* Network events of WSAEventSelect and their bit numbers. */
#define FD_READ_BIT             0
#define FD_READ                 (1 << FD_READ_BIT)
#define FD_WRITE_BIT            1
#define FD_WRITE                (1 << FD_WRITE_BIT)
#define FD_OOB_BIT              2
#define FD_OOB                  (1 << FD_OOB_BIT)
#define FD_ACCEPT_BIT           3
#define FD_ACCEPT               (1 << FD_ACCEPT_BIT)
#define FD_CONNECT_BIT          4
#define FD_CONNECT              (1 << FD_CONNECT_BIT)
#define FD_CLOSE_BIT            5
#define FD_CLOSE                (1 << FD_CLOSE_BIT)
#define FD_MAX_EVENTS           10
/* (1 << 10) - 1 = 0x3ff, which also covers bits 6 to 9, for which no event is named here. */
#define FD_ALL_EVENTS           ((1 << FD_MAX_EVENTS) - 1)
/* An invalid event is null, whereas an invalid socket is all ones, so the two failure checks are
   not interchangeable. */
#define WSA_INVALID_EVENT       ((WSAEVENT)0)

/* Winsock's names for Win32 errors. */
#define WSA_INVALID_HANDLE      ERROR_INVALID_HANDLE
#define WSA_NOT_ENOUGH_MEMORY   ERROR_NOT_ENOUGH_MEMORY
#define WSA_INVALID_PARAMETER   ERROR_INVALID_PARAMETER

#define WSADESCRIPTION_LEN      256
#define WSASYS_STATUS_LEN       128

/* The member order is that of Win64, where the counters and the vendor pointer precede the two
   strings; 32-bit Windows puts them after. The string lengths leave out the terminator, hence the
   + 1. */
typedef struct WSAData
{
    WORD            wVersion;
    WORD            wHighVersion;
    USHORT          iMaxSockets;
    USHORT          iMaxUdpDg;
    char           *lpVendorInfo;
    char            szDescription[WSADESCRIPTION_LEN + 1];
    char            szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

struct in_addr
{
    union
    {
        struct { UCHAR s_b1, s_b2, s_b3, s_b4; } S_un_b;
        struct { USHORT s_w1, s_w2; } S_un_w;
        ULONG S_addr;
    } S_un;
};
#define s_addr  S_un.S_addr
typedef struct in_addr IN_ADDR;

struct sockaddr
{
    ADDRESS_FAMILY  sa_family;
    CHAR            sa_data[14];
};
typedef struct sockaddr SOCKADDR;

/* Has the size of the generic sockaddr (2 + 2 + 4 + 8 = 16 bytes, against 2 + 14) and the family
   at the same offset, so a pointer to it can be cast for bind or connect. sin_port is in network
   order. */
struct sockaddr_in
{
    ADDRESS_FAMILY  sin_family;
    USHORT          sin_port;
    struct in_addr  sin_addr;
    CHAR            sin_zero[8];
};
typedef struct sockaddr_in SOCKADDR_IN;

/* The two shorts are followed by 4 bytes of padding: 8 + 8 + 2 + 2 + 4 + 8 = 32. glibc's record
   has ints there and is 32 bytes long on 64-bit Linux too, so equal size does not make the two
   interchangeable. */
struct hostent
{
    char           *h_name;
    char          **h_aliases;
    short           h_addrtype;
    short           h_length;
    char          **h_addr_list;
};
#define h_addr  h_addr_list[0]

/* Takes 8 bytes where the C library's takes 16 on 64-bit Linux, so a timeout has to be converted
   field by field and never cast. */
struct timeval
{
    LONG            tv_sec;
    LONG            tv_usec;
};

/* Limits the number of sockets in a set, not their values as in the POSIX bitmap; a large handle
   value fits as well as a small one. */
#define FD_SETSIZE              64
typedef struct fd_set
{
    u_int           fd_count;
    SOCKET          fd_array[FD_SETSIZE];
} fd_set;

/* Resets only the count. Old handles stay in the array, so entries at or beyond fd_count must not
   be read. */
#define FD_ZERO(pSet)           ((pSet)->fd_count = 0)
#define FD_ISSET(s, pSet)       plat_ws_FDIsSet((SOCKET)(s), (fd_set *)(pSet))
/* The loop leaves i_ equal to fd_count only if s is not yet in the set. With {5, 7}, adding 7
   stops at index 1 and changes nothing; adding 9 ends at 2 and stores it there, making the count
   3. A new socket is silently left out when the set already holds 64. Both arguments are evaluated
   repeatedly, so they must have no side effects. */
#define FD_SET(s, pSet) \
    do { \
        u_int i_; \
        for (i_ = 0; i_ < (pSet)->fd_count; i_++) \
            if ((pSet)->fd_array[i_] == (SOCKET)(s)) \
                break; \
        if (i_ == (pSet)->fd_count && (pSet)->fd_count < FD_SETSIZE) \
            (pSet)->fd_array[(pSet)->fd_count++] = (SOCKET)(s); \
    } while (0)
/* Fills the gap with the last entry, so order is not kept: clearing 5 from {5, 7, 9} gives {9, 7}.
   A loop that clears while walking forward by index must look at the same index again. */
#define FD_CLR(s, pSet) \
    do { \
        for (u_int i_ = 0; i_ < (pSet)->fd_count; i_++) \
            if ((pSet)->fd_array[i_] == (SOCKET)(s)) \
            { \
                (pSet)->fd_array[i_] = (pSet)->fd_array[--(pSet)->fd_count]; \
                break; \
            } \
    } while (0)

/* Length first, then pointer, the reverse of POSIX iovec, so an array of these cannot be passed to
   writev by a cast. */
typedef struct _WSABUF
{
    ULONG           len;
    CHAR           *buf;
} WSABUF, *LPWSABUF;

/* An iErrorCode entry has meaning only if the matching bit is set in lNetworkEvents, so test the
   mask first. */
typedef struct _WSANETWORKEVENTS
{
    LONG            lNetworkEvents;
    int             iErrorCode[FD_MAX_EVENTS];
} WSANETWORKEVENTS, *LPWSANETWORKEVENTS;

typedef struct _OVERLAPPED *LPWSAOVERLAPPED;
typedef void (CALLBACK *LPWSAOVERLAPPED_COMPLETION_ROUTINE)(DWORD dwError, DWORD cbTransferred,
                                                             LPWSAOVERLAPPED pOverlapped, DWORD fFlags);

#ifdef __cplusplus
static_assert(sizeof(struct sockaddr_in) == 16, "Winsock sockaddr_in");
static_assert(sizeof(struct hostent) == 32, "Win64 hostent");
static_assert(sizeof(struct timeval) == 8, "Winsock timeval (32-bit fields)");
/* The 4-byte count is padded to 8 so that the handles are aligned: 8 + 512 = 520 bytes. The
   literal 64 makes a changed FD_SETSIZE fail here. */
static_assert(sizeof(fd_set) == 8 + 64 * 8, "Win64 fd_set");
static_assert(sizeof(WSABUF) == 16, "Win64 WSABUF");
static_assert(sizeof(WSANETWORKEVENTS) == 44, "WSANETWORKEVENTS");
#endif

WINBASEAPI int      WSAAPI WSAStartup(WORD wVersionRequested, LPWSADATA pWsaData);
WINBASEAPI int      WSAAPI WSACleanup(void);
WINBASEAPI SOCKET   WSAAPI socket(int af, int type, int protocol);
WINBASEAPI int      WSAAPI closesocket(SOCKET s);
WINBASEAPI int      WSAAPI bind(SOCKET s, const struct sockaddr *pName, int cbName);
WINBASEAPI int      WSAAPI listen(SOCKET s, int cBacklog);
WINBASEAPI SOCKET   WSAAPI accept(SOCKET s, struct sockaddr *pAddr, int *pcbAddr);
WINBASEAPI int      WSAAPI connect(SOCKET s, const struct sockaddr *pName, int cbName);
WINBASEAPI int      WSAAPI recv(SOCKET s, char *pchBuf, int cbBuf, int fFlags);
WINBASEAPI int      WSAAPI send(SOCKET s, const char *pchBuf, int cbBuf, int fFlags);
WINBASEAPI int      WSAAPI recvfrom(SOCKET s, char *pchBuf, int cbBuf, int fFlags, struct sockaddr *pFrom, int *pcbFrom);
WINBASEAPI int      WSAAPI sendto(SOCKET s, const char *pchBuf, int cbBuf, int fFlags, const struct sockaddr *pTo, int cbTo);
WINBASEAPI int      WSAAPI WSASend(SOCKET s, LPWSABUF paBuffers, DWORD cBuffers, LPDWORD pcbSent, DWORD fFlags,
                                   LPWSAOVERLAPPED pOverlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE pfnCompletion);
/* By Winsock's contract the sets are rewritten to hold just the ready sockets, so callers refill
   them before the next call. A null timeout waits without limit; a zero one polls. */
WINBASEAPI int      WSAAPI select(int nfds, fd_set *pReadFds, fd_set *pWriteFds, fd_set *pExceptFds,
                                  const struct timeval *pTimeout);
WINBASEAPI int      WSAAPI plat_ws_FDIsSet(SOCKET s, fd_set *pSet);
WINBASEAPI int      WSAAPI shutdown(SOCKET s, int how);
WINBASEAPI int      WSAAPI getsockname(SOCKET s, struct sockaddr *pName, int *pcbName);
WINBASEAPI int      WSAAPI getpeername(SOCKET s, struct sockaddr *pName, int *pcbName);
WINBASEAPI int      WSAAPI setsockopt(SOCKET s, int level, int optname, const char *pvOptVal, int cbOptVal);
WINBASEAPI int      WSAAPI getsockopt(SOCKET s, int level, int optname, char *pvOptVal, int *pcbOptVal);
/* pArg points to the 32-bit u_long of this header; FIONBIO reads its argument from there and
   FIONREAD stores its result there. */
WINBASEAPI int      WSAAPI ioctlsocket(SOCKET s, LONG cmd, u_long *pArg);
/* As in Winsock, the result belongs to the library: copy what is needed before the next lookup and
   do not free it. */
WINBASEAPI struct hostent * WSAAPI gethostbyname(const char *pszName);
WINBASEAPI WSAEVENT WSAAPI WSACreateEvent(void);
WINBASEAPI BOOL     WSAAPI WSACloseEvent(WSAEVENT hEvent);
WINBASEAPI BOOL     WSAAPI WSASetEvent(WSAEVENT hEvent);
WINBASEAPI BOOL     WSAAPI WSAResetEvent(WSAEVENT hEvent);
WINBASEAPI int      WSAAPI WSAEventSelect(SOCKET s, WSAEVENT hEventObject, LONG lNetworkEvents);
WINBASEAPI int      WSAAPI WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, LPWSANETWORKEVENTS pNetworkEvents);
/* On a little-endian machine port 80 (0x0050) becomes 0x5000, which lies in memory as the bytes 00
   50. */
WINBASEAPI u_short  WSAAPI htons(u_short u16);
WINBASEAPI u_short  WSAAPI ntohs(u_short u16);
WINBASEAPI u_long   WSAAPI htonl(u_long u32);
WINBASEAPI u_long   WSAAPI ntohl(u_long u32);

PLATFORM_C_END

#endif /* PLATFORM_WINSOCK_H */
