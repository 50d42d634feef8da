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
typedef RTNETADDRTYPE *PRTNETADDRTYPE;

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

/** @name Address texts
 * Numbers are decimal in IPv4 addresses and CIDR networks, hexadecimal in
 * IPv6 groups and MAC addresses.  The conversions answer
 * VERR_INVALID_PARAMETER for implausible pointers and leave their outputs
 * untouched on failure; the tests answer false for a null text.
 * @{ */

/**
 * Parses the dotted quad at the start of a text; whatever follows is left to
 * the caller.
 * @returns VINF_SUCCESS or VERR_INVALID_PARAMETER.
 * @param   ppszNext    Optional; receives the position after the fourth number.
 */
RTDECL(int)  RTNetStrToIPv4AddrEx(const char *pcszAddr, PRTNETADDRIPV4 pAddr, char **ppszNext) RT_NOEXCEPT;
/** Parses a text that is a dotted quad with white space around it; VERR_INVALID_PARAMETER otherwise. */
RTDECL(int)  RTNetStrToIPv4Addr(const char *pcszAddr, PRTNETADDRIPV4 pAddr) RT_NOEXCEPT;
/** Tells whether the text is exactly a dotted quad. */
RTDECL(bool) RTNetIsIPv4AddrStr(const char *pcszAddr) RT_NOEXCEPT;
/** Tells whether the text, white space around it allowed, is 0.0.0.0. */
RTDECL(bool) RTNetStrIsIPv4AddrAny(const char *pcszAddr) RT_NOEXCEPT;

/**
 * Parses the IPv6 address at the start of a text (no zone, no white space).
 * @returns VINF_SUCCESS, VERR_PARSE_ERROR, or VERR_INVALID_PARAMETER for bad pointers.
 * @param   ppszNext    Optional; receives the position after the address.
 */
RTDECL(int)  RTNetStrToIPv6AddrEx(const char *pcszAddr, PRTNETADDRIPV6 pAddr, char **ppszNext) RT_NOEXCEPT;
/**
 * Parses a text that is an IPv6 address with an optional zone ("%eth0") and
 * white space around it.
 * @returns VINF_SUCCESS; VERR_PARSE_ERROR for a malformed address or an empty
 *          zone; VERR_INVALID_PARAMETER when other text follows.
 * @param   ppszZone    Receives the zone's first character, or null without one.
 */
RTDECL(int)  RTNetStrToIPv6Addr(const char *pcszAddr, PRTNETADDRIPV6 pAddr, char **ppszZone) RT_NOEXCEPT;
/** Tells whether the text is exactly an IPv6 address with an optional zone. */
RTDECL(bool) RTNetIsIPv6AddrStr(const char *pcszAddr) RT_NOEXCEPT;
/** Tells whether the text, white space around it allowed, is the all-zero IPv6 address without a zone. */
RTDECL(bool) RTNetStrIsIPv6AddrAny(const char *pcszAddr) RT_NOEXCEPT;

/**
 * Parses a MAC address of six colon-separated hexadecimal octets, white space
 * around it allowed; an empty octet among the middle four is 0.
 * @returns VINF_SUCCESS; VERR_GETOPT_INVALID_ARGUMENT_FORMAT when the text does
 *          not start with an octet and ":"; the number parser's error for a
 *          missing octet; VERR_INVALID_PARAMETER for any other malformed text.
 */
RTDECL(int)  RTNetStrToMacAddr(const char *pszAddr, PRTMAC pMacAddr) RT_NOEXCEPT;

/**
 * Parses an IPv4 network in CIDR notation ("192.168.0.0/16").  Without a
 * prefix length the prefix is 32; an address may stop after as many octets
 * as its prefix covers ("10/8").  Address bits outside the prefix must be 0,
 * and an address in the 0 network must be 0.0.0.0 with a prefix.
 *
 * @returns VINF_SUCCESS; VERR_INVALID_PARAMETER for any error.
 * @param   pszAddress  The text.
 * @param   pNetwork    Receives the network, first octet in the most significant byte.
 * @param   pNetmask    Receives the mask in the same order.
 */
RTDECL(int)  RTCidrStrToIPv4(const char *pszAddress, uint32_t *pNetwork, uint32_t *pNetmask) RT_NOEXCEPT;

/** @} */

/** @name Packet headers, as the published formats lay them out
 * Multi-byte fields are in network byte order.
 * @{ */

/** The fixed 20 bytes of an IPv4 header (RFC 791); options follow. */
typedef struct RTNETIPV4
{
    /** Header length in 32-bit words (low nibble) and version (high nibble). */
    uint8_t         ip_hl_v;
    uint8_t         ip_tos;
    /** Total length of the packet in bytes. */
    uint16_t        ip_len;
    uint16_t        ip_id;
    uint16_t        ip_off;
    uint8_t         ip_ttl;
    /** The protocol of the payload (6 TCP, 17 UDP). */
    uint8_t         ip_p;
    uint16_t        ip_sum;
    RTNETADDRIPV4   ip_src;
    RTNETADDRIPV4   ip_dst;
} RTNETIPV4;
typedef RTNETIPV4 *PRTNETIPV4;
typedef const RTNETIPV4 *PCRTNETIPV4;

/** The header length of an IPv4 header in 32-bit words. */
#define RTNETIPV4_HDR_WORDS(pIpHdr)     ((pIpHdr)->ip_hl_v & 0xf)
/** The version of an IPv4 header. */
#define RTNETIPV4_VERSION(pIpHdr)       ((pIpHdr)->ip_hl_v >> 4)

/** A UDP header (RFC 768). */
typedef struct RTNETUDP
{
    uint16_t        uh_sport;
    uint16_t        uh_dport;
    /** Length of header and data in bytes. */
    uint16_t        uh_ulen;
    uint16_t        uh_sum;
} RTNETUDP;
typedef RTNETUDP *PRTNETUDP;
typedef const RTNETUDP *PCRTNETUDP;

/** The fixed 20 bytes of a TCP header (RFC 793); options follow. */
typedef struct RTNETTCP
{
    uint16_t        th_sport;
    uint16_t        th_dport;
    uint32_t        th_seq;
    uint32_t        th_ack;
    /** Data offset in 32-bit words in the high nibble. */
    uint8_t         th_x2_off;
    uint8_t         th_flags;
    uint16_t        th_win;
    uint16_t        th_sum;
    uint16_t        th_urp;
} RTNETTCP;
typedef RTNETTCP *PRTNETTCP;
typedef const RTNETTCP *PCRTNETTCP;

/** The data offset (header length) of a TCP header in 32-bit words. */
#define RTNETTCP_HDR_WORDS(pTcpHdr)     ((pTcpHdr)->th_x2_off >> 4)

/** An IPv6 header (RFC 2460). */
typedef struct RTNETIPV6
{
    /** Version, traffic class and flow label. */
    uint32_t        ip6_vfc;
    /** Payload length in bytes. */
    uint16_t        ip6_plen;
    /** Next header (the payload's protocol). */
    uint8_t         ip6_nxt;
    uint8_t         ip6_hlim;
    RTNETADDRIPV6   ip6_src;
    RTNETADDRIPV6   ip6_dst;
} RTNETIPV6;
typedef RTNETIPV6 *PRTNETIPV6;
typedef const RTNETIPV6 *PCRTNETIPV6;

/** A BOOTP/DHCP message (RFC 2131) up to its options. */
typedef struct RTNETBOOTP
{
    /** 1 request, 2 reply. */
    uint8_t         bp_op;
    /** Hardware type, 1 for Ethernet. */
    uint8_t         bp_htype;
    /** Hardware address length, 6 for Ethernet. */
    uint8_t         bp_hlen;
    uint8_t         bp_hops;
    uint32_t        bp_xid;
    uint16_t        bp_secs;
    /** Flags; only 0x8000 (broadcast) is defined. */
    uint16_t        bp_flags;
    RTNETADDRIPV4   bp_ciaddr;
    RTNETADDRIPV4   bp_yiaddr;
    RTNETADDRIPV4   bp_siaddr;
    RTNETADDRIPV4   bp_giaddr;
    uint8_t         bp_chaddr[16];
    uint8_t         bp_sname[64];
    uint8_t         bp_file[128];
    /** The magic cookie 99, 130, 83, 99; the options follow at byte 240. */
    uint8_t         bp_cookie[4];
} RTNETBOOTP;
typedef RTNETBOOTP *PRTNETBOOTP;
typedef const RTNETBOOTP *PCRTNETBOOTP;

#ifdef __cplusplus
static_assert(sizeof(RTNETIPV4) == 20, "IPv4 header");
static_assert(sizeof(RTNETUDP) == 8, "UDP header");
static_assert(sizeof(RTNETTCP) == 20, "TCP header");
static_assert(sizeof(RTNETIPV6) == 40, "IPv6 header");
static_assert(sizeof(RTNETBOOTP) == 240, "BOOTP message up to its options");
#endif
/** @} */

/** @name Internet checksums (RFC 1071)
 * A partial sum is the plain 32-bit sum of the 16-bit words as they lie in
 * memory; partial sums chain, and RTNetIPv4FinalizeChecksum folds one into
 * the checksum, which is stored into a header as it is.  Lengths given as
 * arguments are in host byte order.  "Bytes available" counts the readable
 * bytes from the start of the header concerned.
 * @{ */
RTDECL(uint16_t) RTNetIPv4HdrChecksum(PCRTNETIPV4 pIpHdr) RT_NOEXCEPT;
RTDECL(bool)     RTNetIPv4IsHdrValid(PCRTNETIPV4 pIpHdr, size_t cbHdrMax, size_t cbPktMax, bool fChecksum) RT_NOEXCEPT;
RTDECL(uint32_t) RTNetIPv4PseudoChecksum(PCRTNETIPV4 pIpHdr) RT_NOEXCEPT;
/** The pseudo header from separate values; the addresses with their first octet most significant. */
RTDECL(uint32_t) RTNetIPv4PseudoChecksumBits(uint32_t uSrcAddr, uint32_t uDstAddr, uint8_t bProtocol, uint16_t cbPkt) RT_NOEXCEPT;
RTDECL(uint32_t) RTNetIPv4AddUDPChecksum(PCRTNETUDP pUdpHdr, uint32_t u32Sum) RT_NOEXCEPT;
RTDECL(uint32_t) RTNetIPv4AddTCPChecksum(PCRTNETTCP pTcpHdr, uint32_t u32Sum) RT_NOEXCEPT;
/** Adds one chunk of data; *pfOdd carries an odd last byte between chunks (false before the first). */
RTDECL(uint32_t) RTNetIPv4AddDataChecksum(void const *pvData, size_t cbData, uint32_t u32Sum, bool *pfOdd) RT_NOEXCEPT;
RTDECL(uint16_t) RTNetIPv4FinalizeChecksum(uint32_t u32Sum) RT_NOEXCEPT;
/** The UDP checksum from a pseudo-header sum; the data follows the header. */
RTDECL(uint16_t) RTNetUDPChecksum(uint32_t u32Sum, PCRTNETUDP pUdpHdr) RT_NOEXCEPT;
RTDECL(uint16_t) RTNetIPv4UDPChecksum(PCRTNETIPV4 pIpHdr, PCRTNETUDP pUdpHdr, void const *pvData) RT_NOEXCEPT;
RTDECL(bool)     RTNetIPv4IsUDPSizeValid(PCRTNETIPV4 pIpHdr, PCRTNETUDP pUdpHdr, size_t cbPktMax) RT_NOEXCEPT;
RTDECL(bool)     RTNetIPv4IsUDPValid(PCRTNETIPV4 pIpHdr, PCRTNETUDP pUdpHdr, void const *pvData, size_t cbPktMax,
                                     bool fChecksum) RT_NOEXCEPT;
/** The TCP checksum; a null @a pvData means the data follows the TCP header. */
RTDECL(uint16_t) RTNetIPv4TCPChecksum(PCRTNETIPV4 pIpHdr, PCRTNETTCP pTcpHdr, void const *pvData) RT_NOEXCEPT;
RTDECL(uint16_t) RTNetTCPChecksum(uint32_t u32Sum, PCRTNETTCP pTcpHdr, void const *pvData, size_t cbData) RT_NOEXCEPT;
RTDECL(bool)     RTNetIPv4IsTCPSizeValid(PCRTNETIPV4 pIpHdr, PCRTNETTCP pTcpHdr, size_t cbHdrMax, size_t cbPktMax) RT_NOEXCEPT;
RTDECL(bool)     RTNetIPv4IsTCPValid(PCRTNETIPV4 pIpHdr, PCRTNETTCP pTcpHdr, size_t cbHdrMax, void const *pvData,
                                     size_t cbPktMax, bool fChecksum) RT_NOEXCEPT;
/** Checks a DHCP message of @a cbDhcp bytes; @a pbMsgType (optional) receives its type, 0 when not found. */
RTDECL(bool)     RTNetIPv4IsDHCPValid(PCRTNETUDP pUdpHdr, PCRTNETBOOTP pDhcp, size_t cbDhcp, uint8_t *pbMsgType) RT_NOEXCEPT;
RTDECL(uint32_t) RTNetIPv6PseudoChecksum(PCRTNETIPV6 pIpHdr) RT_NOEXCEPT;
RTDECL(uint32_t) RTNetIPv6PseudoChecksumEx(PCRTNETIPV6 pIpHdr, uint8_t bProtocol, uint16_t cbPkt) RT_NOEXCEPT;
RTDECL(uint32_t) RTNetIPv6PseudoChecksumBits(PCRTNETADDRIPV6 pSrcAddr, PCRTNETADDRIPV6 pDstAddr,
                                             uint8_t bProtocol, uint16_t cbPkt) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_NET_H */
