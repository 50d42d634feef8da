/*
 * Network address records: IPv4, IPv6 and MAC addresses and the typed
 * network-address record (address, type and port).
 *
 * The address bytes are kept in network order.  The format engine prints these
 * records with its "%RTnaipv4", "%RTnaipv6", "%RTmac" and "%RTnaddr" types;
 * the socket and address-string code fills them.  Usable from C and C++.
 */
#ifndef NELK_NET_H
#define NELK_NET_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** An IPv4 address, 4 bytes in network order. */
typedef union RTNETADDRIPV4
{
    uint8_t     au8[4];
    uint16_t    au16[2];
    uint32_t    au32[1];
    /** The four bytes as one 32-bit value (network order in memory). */
    uint32_t    u;
} RTNETADDRIPV4;
typedef RTNETADDRIPV4 *PRTNETADDRIPV4;
typedef const RTNETADDRIPV4 *PCRTNETADDRIPV4;

/** An IPv6 address, 16 bytes in network order. */
typedef union RTNETADDRIPV6
{
    uint8_t     au8[16];
    uint16_t    au16[8];
    uint32_t    au32[4];
    uint64_t    au64[2];
} RTNETADDRIPV6;
typedef RTNETADDRIPV6 *PRTNETADDRIPV6;
typedef const RTNETADDRIPV6 *PCRTNETADDRIPV6;

/** A MAC (Ethernet) address, 6 bytes. */
typedef union RTMAC
{
    uint8_t     au8[6];
    uint16_t    au16[3];
} RTMAC;
typedef RTMAC *PRTMAC;
typedef const RTMAC *PCRTMAC;

/** The kind of address a network-address record holds (32 bits). */
typedef enum RTNETADDRTYPE
{
    RTNETADDRTYPE_INVALID = 0,
    RTNETADDRTYPE_IPV4    = 1,
    RTNETADDRTYPE_IPV6    = 2,
    RTNETADDRTYPE_MAC     = 4,
    RTNETADDRTYPE_32BIT_HACK = 0x7fffffff
} RTNETADDRTYPE;

/** The port value of a network-address record that has no port. */
#define RTNETADDR_PORT_NA   UINT32_MAX

/** A typed network address: the address area, its type and an optional port. */
typedef struct RTNETADDR
{
    /** The address; which member is in use depends on enmType. */
    union
    {
        RTNETADDRIPV4   IPv4;
        RTNETADDRIPV6   IPv6;
        RTMAC           Mac;
        uint8_t         abAddr[16];
    } uAddr;
    /** The address type (RTNETADDRTYPE_XXX). */
    RTNETADDRTYPE   enmType;
    /** The port, RTNETADDR_PORT_NA when there is none. */
    uint32_t        uPort;
} RTNETADDR;
typedef RTNETADDR *PRTNETADDR;
typedef const RTNETADDR *PCRTNETADDR;

#ifdef __cplusplus
static_assert(sizeof(RTNETADDRIPV4) == 4, "IPv4 address is 4 bytes");
static_assert(sizeof(RTNETADDRIPV6) == 16, "IPv6 address is 16 bytes");
static_assert(sizeof(RTMAC) == 6, "MAC address is 6 bytes");
static_assert(sizeof(RTNETADDR) == 24, "address area, 32-bit type, 32-bit port");
#endif

/**
 * Parses a dotted-decimal IPv4 address ("10.0.0.1"), leading and trailing
 * blanks allowed.
 *
 * @returns VINF_SUCCESS; VERR_INVALID_PARAMETER for a malformed text.
 * @param   pcszAddr    The text.
 * @param   pAddr       Receives the address, bytes in the order written.
 */
RTDECL(int)  RTNetStrToIPv4Addr(const char *pcszAddr, PRTNETADDRIPV4 pAddr) RT_NOEXCEPT;

/**
 * Parses a MAC address of six colon-separated hexadecimal numbers, leading
 * and trailing blanks allowed; an empty field among the middle four is 0.
 *
 * @returns VINF_SUCCESS; VERR_INVALID_PARAMETER for a malformed text.
 */
RTDECL(int)  RTNetStrToMacAddr(const char *pszAddr, PRTMAC pMacAddr) RT_NOEXCEPT;

/**
 * Parses an IPv4 network in CIDR notation ("192.168.0.0/16").  Without a
 * prefix length the prefix is 32; with a prefix of at most 8, 16 or 24 bits
 * the address may stop after its first, second or third number.  Address bits
 * outside the prefix must be 0.
 *
 * @returns VINF_SUCCESS; VERR_INVALID_PARAMETER for any error.
 * @param   pszAddress  The text.
 * @param   pNetwork    Receives the network address in host byte order.
 * @param   pNetmask    Receives the mask in host byte order.
 */
RTDECL(int)  RTCidrStrToIPv4(const char *pszAddress, uint32_t *pNetwork, uint32_t *pNetmask) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_NET_H */
