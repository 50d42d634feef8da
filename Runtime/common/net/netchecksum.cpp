/*
 * Internet checksums (RFC 1071) of IPv4 headers, of UDP and TCP over IPv4
 * with their pseudo headers and of IPv6 pseudo headers, and the validity
 * checks of IPv4, UDP, TCP and DHCP headers found in a frame.
 *
 * A partial sum is the plain 32-bit sum of the 16-bit words as they lie in
 * memory (a network-order field read as a little-endian word); since the
 * one's-complement sum does not depend on byte order, the finished value goes
 * into a header unchanged.  The data loop adds sixteen bytes at a time in
 * 32-bit lanes and folds the lanes often enough that none overflows, so it
 * yields exactly the partial sum that a word-by-word loop yields.  The
 * validators check every length against the bytes available before any sum
 * reads data, so no malformed header makes a sum read past the buffer.
 */
#include <nelk/net.h>

#include <cstring>
#if defined(__SSE2__)
# include <emmintrin.h>
#endif

/** Swaps the bytes of a 16-bit value. */
static inline uint16_t rtNetBSwap16(uint16_t u16)
{
    return (uint16_t)((u16 >> 8) | (u16 << 8));
}

/** Reads the memory-order word at byte offset off of a buffer. */
static inline uint32_t rtNetWordAt(const void *pv, size_t off)
{
    uint16_t u16;
    std::memcpy(&u16, (const uint8_t *)pv + off, sizeof(u16));
    return u16;
}

/** The host-order value of a network-order 16-bit field. */
static inline uint16_t rtNetN2H16(uint16_t u16)
{
    return rtNetBSwap16(u16);
}

/**
 * Adds cb bytes (an even count) as memory-order words to a partial sum.
 */
static uint32_t rtNetSumWords(const uint8_t *pb, size_t cb, uint32_t u32Sum)
{
#if defined(__SSE2__)
    /* Sixteen bytes a round: the eight words are widened to 32-bit lanes and
       added to two lane accumulators.  A lane takes at most 2^16 words before
       it could overflow; it is folded into the 64-bit total after 4096 rounds. */
    uint64_t u64Total = u32Sum;
    while (cb >= 16)
    {
        size_t cRounds = cb / 16;
        if (cRounds > 4096)
            cRounds = 4096;
        cb -= cRounds * 16;
        __m128i const Zero = _mm_setzero_si128();
        __m128i       AccLo = _mm_setzero_si128();
        __m128i       AccHi = _mm_setzero_si128();
        do
        {
            __m128i const Words = _mm_loadu_si128((const __m128i *)pb);
            AccLo = _mm_add_epi32(AccLo, _mm_unpacklo_epi16(Words, Zero));
            AccHi = _mm_add_epi32(AccHi, _mm_unpackhi_epi16(Words, Zero));
            pb += 16;
        } while (--cRounds);
        __m128i const Acc = _mm_add_epi32(AccLo, AccHi);    /* each lane below 2^30 */
        uint32_t au32Lanes[4];
        _mm_storeu_si128((__m128i *)au32Lanes, Acc);
        u64Total += (uint64_t)au32Lanes[0] + au32Lanes[1] + au32Lanes[2] + au32Lanes[3];
    }
    u32Sum = (uint32_t)u64Total;
#endif
    for (size_t off = 0; off + 1 < cb; off += 2)
        u32Sum += rtNetWordAt(pb, off);
    return u32Sum;
}

/** Adds data as words with an odd last byte as the low byte of a word. */
static uint32_t rtNetSumData(const void *pvData, size_t cbData, uint32_t u32Sum)
{
    const uint8_t *pb = (const uint8_t *)pvData;
    u32Sum = rtNetSumWords(pb, cbData & ~(size_t)1, u32Sum);
    if (cbData & 1)
        u32Sum += pb[cbData - 1];
    return u32Sum;
}

RTDECL(uint16_t) RTNetIPv4FinalizeChecksum(uint32_t u32Sum) RT_NOEXCEPT
{
    u32Sum = (u32Sum >> 16) + (u32Sum & 0xffff);
    u32Sum += u32Sum >> 16;
    return (uint16_t)~u32Sum;
}


/*
 * IPv4 headers.
 */

/**
 * Adds a header of the IPv4/TCP shape: the fixed 20 bytes without the
 * checksum word at offChecksum, and the option words up to cWords 32-bit
 * words when there are more than 5.
 */
static uint32_t rtNetSumHdr(const void *pvHdr, size_t offChecksum, unsigned cWords, uint32_t u32Sum)
{
    for (size_t off = 0; off < 20; off += 2)
        if (off != offChecksum)
            u32Sum += rtNetWordAt(pvHdr, off);
    if (cWords > 5)
        u32Sum = rtNetSumWords((const uint8_t *)pvHdr + 20, (size_t)cWords * 4 - 20, u32Sum);
    return u32Sum;
}

RTDECL(uint16_t) RTNetIPv4HdrChecksum(PCRTNETIPV4 pIpHdr) RT_NOEXCEPT
{
    return RTNetIPv4FinalizeChecksum(rtNetSumHdr(pIpHdr, 10, RTNETIPV4_HDR_WORDS(pIpHdr), 0));
}

RTDECL(bool) RTNetIPv4IsHdrValid(PCRTNETIPV4 pIpHdr, size_t cbHdrMax, size_t cbPktMax, bool fChecksum) RT_NOEXCEPT
{
    if (cbHdrMax < 20)
        return false;
    size_t const cbHdr = (size_t)RTNETIPV4_HDR_WORDS(pIpHdr) * 4;
    if (cbHdr < 20 || cbHdr > cbHdrMax)
        return false;
    if (RTNETIPV4_VERSION(pIpHdr) != 4)
        return false;
    size_t const cbTotal = rtNetN2H16(pIpHdr->ip_len);
    if (cbTotal > cbPktMax)
        return false;
    /* A total length below the header length would make every payload length negative. */
    if (cbTotal < cbHdr)
        return false;
    if (fChecksum && RTNetIPv4HdrChecksum(pIpHdr) != pIpHdr->ip_sum)
        return false;
    return true;
}

/** The payload length of an IPv4 packet, 0 when the total length does not even cover the header. */
static size_t rtNetIPv4PayloadLen(PCRTNETIPV4 pIpHdr)
{
    size_t const cbHdr   = (size_t)RTNETIPV4_HDR_WORDS(pIpHdr) * 4;
    size_t const cbTotal = rtNetN2H16(pIpHdr->ip_len);
    return cbTotal > cbHdr ? cbTotal - cbHdr : 0;
}

RTDECL(uint32_t) RTNetIPv4PseudoChecksum(PCRTNETIPV4 pIpHdr) RT_NOEXCEPT
{
    uint16_t const cbPayload = (uint16_t)(rtNetN2H16(pIpHdr->ip_len) - RTNETIPV4_HDR_WORDS(pIpHdr) * 4);
    return ((uint32_t)pIpHdr->ip_p << 8)
         + rtNetBSwap16(cbPayload)
         + rtNetWordAt(&pIpHdr->ip_src, 0) + rtNetWordAt(&pIpHdr->ip_src, 2)
         + rtNetWordAt(&pIpHdr->ip_dst, 0) + rtNetWordAt(&pIpHdr->ip_dst, 2);
}

RTDECL(uint32_t) RTNetIPv4PseudoChecksumBits(uint32_t uSrcAddr, uint32_t uDstAddr, uint8_t bProtocol, uint16_t cbPkt) RT_NOEXCEPT
{
    return (uint32_t)rtNetBSwap16((uint16_t)(uSrcAddr >> 16)) + rtNetBSwap16((uint16_t)uSrcAddr)
         + rtNetBSwap16((uint16_t)(uDstAddr >> 16)) + rtNetBSwap16((uint16_t)uDstAddr)
         + rtNetBSwap16(cbPkt)
         + ((uint32_t)bProtocol << 8);
}

RTDECL(uint32_t) RTNetIPv4AddDataChecksum(void const *pvData, size_t cbData, uint32_t u32Sum, bool *pfOdd) RT_NOEXCEPT
{
    const uint8_t *pb = (const uint8_t *)pvData;
    if (cbData == 0)
        return u32Sum;
    if (*pfOdd)
    {
        /* The previous chunk's last byte was the low half of a word; this is its high half. */
        u32Sum += (uint32_t)pb[0] << 8;
        pb++;
        cbData--;
        if (cbData == 0)
        {
            *pfOdd = false;
            return u32Sum;
        }
    }
    u32Sum = rtNetSumWords(pb, cbData & ~(size_t)1, u32Sum);
    if (cbData & 1)
    {
        u32Sum += pb[cbData - 1];
        *pfOdd = true;
    }
    else
        *pfOdd = false;
    return u32Sum;
}


/*
 * UDP.
 */

RTDECL(uint32_t) RTNetIPv4AddUDPChecksum(PCRTNETUDP pUdpHdr, uint32_t u32Sum) RT_NOEXCEPT
{
    return u32Sum + rtNetWordAt(pUdpHdr, 0) + rtNetWordAt(pUdpHdr, 2) + rtNetWordAt(pUdpHdr, 4);
}

/** The data length of a UDP datagram; a length below the header's own size means no data. */
static size_t rtNetUdpDataLen(PCRTNETUDP pUdpHdr)
{
    size_t const cbUdp = rtNetN2H16(pUdpHdr->uh_ulen);
    return cbUdp > sizeof(RTNETUDP) ? cbUdp - sizeof(RTNETUDP) : 0;
}

RTDECL(uint16_t) RTNetUDPChecksum(uint32_t u32Sum, PCRTNETUDP pUdpHdr) RT_NOEXCEPT
{
    u32Sum = RTNetIPv4AddUDPChecksum(pUdpHdr, u32Sum);
    u32Sum = rtNetSumData(pUdpHdr + 1, rtNetUdpDataLen(pUdpHdr), u32Sum);
    return RTNetIPv4FinalizeChecksum(u32Sum);
}

RTDECL(uint16_t) RTNetIPv4UDPChecksum(PCRTNETIPV4 pIpHdr, PCRTNETUDP pUdpHdr, void const *pvData) RT_NOEXCEPT
{
    uint32_t u32Sum = RTNetIPv4PseudoChecksum(pIpHdr);
    u32Sum = RTNetIPv4AddUDPChecksum(pUdpHdr, u32Sum);
    u32Sum = rtNetSumData(pvData, rtNetUdpDataLen(pUdpHdr), u32Sum);
    return RTNetIPv4FinalizeChecksum(u32Sum);
}

RTDECL(bool) RTNetIPv4IsUDPSizeValid(PCRTNETIPV4 pIpHdr, PCRTNETUDP pUdpHdr, size_t cbPktMax) RT_NOEXCEPT
{
    if (cbPktMax < sizeof(RTNETUDP))
        return false;
    size_t const cbUdp = rtNetN2H16(pUdpHdr->uh_ulen);
    if (cbUdp < sizeof(RTNETUDP) || cbUdp > cbPktMax)
        return false;
    size_t const cbHdr   = (size_t)RTNETIPV4_HDR_WORDS(pIpHdr) * 4;
    size_t const cbTotal = rtNetN2H16(pIpHdr->ip_len);
    return cbTotal >= cbHdr && cbUdp <= cbTotal - cbHdr;
}

RTDECL(bool) RTNetIPv4IsUDPValid(PCRTNETIPV4 pIpHdr, PCRTNETUDP pUdpHdr, void const *pvData, size_t cbPktMax,
                                 bool fChecksum) RT_NOEXCEPT
{
    if (!RTNetIPv4IsUDPSizeValid(pIpHdr, pUdpHdr, cbPktMax))
        return false;
    /* A zero checksum means the sender computed none. */
    if (fChecksum && pUdpHdr->uh_sum != 0 && RTNetIPv4UDPChecksum(pIpHdr, pUdpHdr, pvData) != pUdpHdr->uh_sum)
        return false;
    return true;
}


/*
 * TCP.
 */

RTDECL(uint32_t) RTNetIPv4AddTCPChecksum(PCRTNETTCP pTcpHdr, uint32_t u32Sum) RT_NOEXCEPT
{
    return rtNetSumHdr(pTcpHdr, 16, RTNETTCP_HDR_WORDS(pTcpHdr), u32Sum);
}

RTDECL(uint16_t) RTNetTCPChecksum(uint32_t u32Sum, PCRTNETTCP pTcpHdr, void const *pvData, size_t cbData) RT_NOEXCEPT
{
    u32Sum = RTNetIPv4AddTCPChecksum(pTcpHdr, u32Sum);
    u32Sum = rtNetSumData(pvData, cbData, u32Sum);
    return RTNetIPv4FinalizeChecksum(u32Sum);
}

RTDECL(uint16_t) RTNetIPv4TCPChecksum(PCRTNETIPV4 pIpHdr, PCRTNETTCP pTcpHdr, void const *pvData) RT_NOEXCEPT
{
    size_t const cbTcpHdr = (size_t)RTNETTCP_HDR_WORDS(pTcpHdr) * 4;
    size_t const cbSeg    = rtNetIPv4PayloadLen(pIpHdr);
    /* A total length that does not cover both headers leaves no data to sum. */
    size_t const cbData   = cbSeg > cbTcpHdr ? cbSeg - cbTcpHdr : 0;
    if (!pvData)
        pvData = (const uint8_t *)pTcpHdr + cbTcpHdr;
    return RTNetTCPChecksum(RTNetIPv4PseudoChecksum(pIpHdr), pTcpHdr, pvData, cbData);
}

RTDECL(bool) RTNetIPv4IsTCPSizeValid(PCRTNETIPV4 pIpHdr, PCRTNETTCP pTcpHdr, size_t cbHdrMax, size_t cbPktMax) RT_NOEXCEPT
{
    if (cbPktMax < 20)
        return false;
    size_t const cbTcpHdr = (size_t)RTNETTCP_HDR_WORDS(pTcpHdr) * 4;
    if (cbTcpHdr < 20 || cbHdrMax < cbTcpHdr)
        return false;
    size_t const cbIpHdr = (size_t)RTNETIPV4_HDR_WORDS(pIpHdr) * 4;
    size_t const cbTotal = rtNetN2H16(pIpHdr->ip_len);
    if (cbTotal < cbIpHdr + cbTcpHdr)
        return false;
    return cbPktMax >= cbTotal - cbIpHdr;
}

RTDECL(bool) RTNetIPv4IsTCPValid(PCRTNETIPV4 pIpHdr, PCRTNETTCP pTcpHdr, size_t cbHdrMax, void const *pvData,
                                 size_t cbPktMax, bool fChecksum) RT_NOEXCEPT
{
    if (!RTNetIPv4IsTCPSizeValid(pIpHdr, pTcpHdr, cbHdrMax, cbPktMax))
        return false;
    if (fChecksum && RTNetIPv4TCPChecksum(pIpHdr, pTcpHdr, pvData) != pTcpHdr->th_sum)
        return false;
    return true;
}


/*
 * DHCP.
 */

RTDECL(bool) RTNetIPv4IsDHCPValid(PCRTNETUDP pUdpHdr, PCRTNETBOOTP pDhcp, size_t cbDhcp, uint8_t *pbMsgType) RT_NOEXCEPT
{
    (void)pUdpHdr;
    const uint8_t *pb = (const uint8_t *)pDhcp;
    if (pbMsgType)
        *pbMsgType = 0;

    /* Each field is checked only when the message holds it; a message that
       ends before a field is valid as far as it goes. */
    if (cbDhcp < 1)
        return true;
    if (pb[0] != 1 && pb[0] != 2)
        return false;
    if (cbDhcp < 2)
        return true;
    if (pb[1] != 1)
        return false;
    if (cbDhcp < 3)
        return true;
    if (pb[2] != 6)
        return false;
    if (cbDhcp < 12)
        return true;
    if (rtNetN2H16((uint16_t)rtNetWordAt(pb, 10)) & ~0x8000u)
        return false;
    if (cbDhcp < 240)
        return true;
    if (pb[236] != 99 || pb[237] != 130 || pb[238] != 83 || pb[239] != 99)
        return false;

    size_t off = 240;
    while (off < cbDhcp)
    {
        uint8_t const bOpt = pb[off];
        if (bOpt == 0)          /* pad */
        {
            off++;
            continue;
        }
        if (bOpt == 255)        /* end before the message type */
            return false;
        if (bOpt == 53)         /* message type */
        {
            if (cbDhcp - off < 3)
                return true;
            uint8_t const bType = pb[off + 2];
            if (bType < 1 || bType > 8)
                return false;
            if (pbMsgType)
                *pbMsgType = bType;
            return true;
        }
        if (cbDhcp - off < 2)
            return true;
        off += (size_t)pb[off + 1] + 2;
    }
    return true;
}


/*
 * IPv6 pseudo headers.
 */

/** Adds the eight words of an IPv6 address. */
static uint32_t rtNetIPv6AddrSum(PCRTNETADDRIPV6 pAddr)
{
    uint32_t u32Sum = 0;
    for (size_t off = 0; off < 16; off += 2)
        u32Sum += rtNetWordAt(pAddr, off);
    return u32Sum;
}

RTDECL(uint32_t) RTNetIPv6PseudoChecksumBits(PCRTNETADDRIPV6 pSrcAddr, PCRTNETADDRIPV6 pDstAddr,
                                             uint8_t bProtocol, uint16_t cbPkt) RT_NOEXCEPT
{
    return rtNetIPv6AddrSum(pSrcAddr) + rtNetIPv6AddrSum(pDstAddr) + rtNetBSwap16(cbPkt) + ((uint32_t)bProtocol << 8);
}

RTDECL(uint32_t) RTNetIPv6PseudoChecksumEx(PCRTNETIPV6 pIpHdr, uint8_t bProtocol, uint16_t cbPkt) RT_NOEXCEPT
{
    return RTNetIPv6PseudoChecksumBits(&pIpHdr->ip6_src, &pIpHdr->ip6_dst, bProtocol, cbPkt);
}

RTDECL(uint32_t) RTNetIPv6PseudoChecksum(PCRTNETIPV6 pIpHdr) RT_NOEXCEPT
{
    return ((uint32_t)pIpHdr->ip6_nxt << 8) + rtNetWordAt(&pIpHdr->ip6_plen, 0)
         + rtNetIPv6AddrSum(&pIpHdr->ip6_src) + rtNetIPv6AddrSum(&pIpHdr->ip6_dst);
}
