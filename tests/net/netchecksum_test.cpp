/*
 * Tests of the Internet checksums and header validators: the RFC 1071
 * example, hand-made IPv4, UDP, TCP-with-options and IPv6 packets whose sums
 * are cross-checked against an independent big-endian computation over the
 * pseudo header written out byte by byte, chained data sums, the fast data
 * loop against a word-by-word partial sum, the DHCP rules, and malformed
 * headers in exact-size heap buffers (so that the address sanitizer sees any
 * read past them).
 */
#include <gtest/gtest.h>

#include <nelk/net.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

/** RFC 1071 done the textbook way: big-endian 16-bit words, end-around carry. */
uint16_t refChecksum(const std::vector<uint8_t> &vb)
{
    uint64_t uSum = 0;
    for (size_t i = 0; i < vb.size(); i += 2)
        uSum += ((uint32_t)vb[i] << 8) | (i + 1 < vb.size() ? vb[i + 1] : 0);
    while (uSum >> 16)
        uSum = (uSum & 0xffff) + (uSum >> 16);
    return (uint16_t)~uSum;
}

/** The two bytes a checksum of ours occupies in a header, as a big-endian value. */
uint16_t storedBE(uint16_t uChecksum)
{
    uint8_t ab[2];
    std::memcpy(ab, &uChecksum, 2);
    return (uint16_t)((ab[0] << 8) | ab[1]);
}

void putBE16(uint8_t *pb, uint16_t u16)
{
    pb[0] = (uint8_t)(u16 >> 8);
    pb[1] = (uint8_t)u16;
}

/** Builds an IPv4 header (with hl words, options filled with a pattern) into pb. */
void makeIPv4(uint8_t *pb, unsigned cWords, uint16_t cbTotal, uint8_t bProto)
{
    std::memset(pb, 0, cWords * 4);
    pb[0] = (uint8_t)(0x40 | cWords);
    putBE16(pb + 2, cbTotal);
    putBE16(pb + 4, 0x1c46);
    pb[8] = 64;
    pb[9] = bProto;
    const uint8_t abSrc[4] = { 192, 168, 0, 1 }, abDst[4] = { 10, 1, 2, 254 };
    std::memcpy(pb + 12, abSrc, 4);
    std::memcpy(pb + 16, abDst, 4);
    for (unsigned i = 20; i < cWords * 4; i++)
        pb[i] = (uint8_t)(i * 7 + 1);
}

/** The IPv4 pseudo header written out: source, destination, zero, protocol, length. */
std::vector<uint8_t> pseudoIPv4(const uint8_t *pbIp, uint16_t cbSeg)
{
    std::vector<uint8_t> vb(pbIp + 12, pbIp + 20);
    vb.push_back(0);
    vb.push_back(pbIp[9]);
    vb.push_back((uint8_t)(cbSeg >> 8));
    vb.push_back((uint8_t)cbSeg);
    return vb;
}

TEST(NetChecksum, Rfc1071Example)
{
    const uint8_t ab[8] = { 0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7 };
    bool fOdd = false;
    uint16_t uSum = RTNetIPv4FinalizeChecksum(RTNetIPv4AddDataChecksum(ab, sizeof(ab), 0, &fOdd));
    EXPECT_FALSE(fOdd);
    EXPECT_EQ(storedBE(uSum), 0x220d);
    EXPECT_EQ(storedBE(uSum), refChecksum(std::vector<uint8_t>(ab, ab + 8)));

    /* Chained over chunks of 3, 1 and 4 bytes: the same finished checksum. */
    uint32_t u32 = 0;
    fOdd = false;
    u32 = RTNetIPv4AddDataChecksum(ab, 3, u32, &fOdd);
    EXPECT_TRUE(fOdd);
    u32 = RTNetIPv4AddDataChecksum(ab + 3, 1, u32, &fOdd);
    EXPECT_FALSE(fOdd);
    u32 = RTNetIPv4AddDataChecksum(ab + 4, 4, u32, &fOdd);
    EXPECT_EQ(RTNetIPv4FinalizeChecksum(u32), uSum);
    /* Odd chunks throughout: 1, 3, 1, 3. */
    u32 = 0;
    fOdd = false;
    for (size_t off : { 0, 1, 4, 5 })
        u32 = RTNetIPv4AddDataChecksum(ab + off, off == 0 || off == 4 ? 1 : 3, u32, &fOdd);
    EXPECT_EQ(RTNetIPv4FinalizeChecksum(u32), uSum);
}

TEST(NetChecksum, FastLoopGivesThePlainPartialSum)
{
    /* Sizes and alignments around the 16-byte rounds and the lane folding. */
    std::mt19937 Rng(1071);
    std::vector<uint8_t> vb(300 * 1024 + 64);
    for (uint8_t &b : vb)
        b = (uint8_t)Rng();
    std::fill(vb.begin() + 1024, vb.begin() + 140 * 1024, 0xff);   /* worst case for the lanes */
    for (size_t cb : { 0, 1, 2, 15, 16, 17, 31, 32, 33, 1500, 65535, 65536, 65537, 140 * 1024, 300 * 1024 })
        for (size_t offAlign : { 0, 1, 3 })
        {
            const uint8_t *pb = vb.data() + offAlign;
            uint32_t uPlain = 0x12345678;
            for (size_t i = 0; i + 1 < cb; i += 2)
            {
                uint16_t u16;
                std::memcpy(&u16, pb + i, 2);
                uPlain += u16;
            }
            if (cb & 1)
                uPlain += pb[cb - 1];
            bool fOdd = false;
            EXPECT_EQ(RTNetIPv4AddDataChecksum(pb, cb, 0x12345678, &fOdd), uPlain) << cb << " at +" << offAlign;
            EXPECT_EQ(fOdd, (cb & 1) != 0);
        }
}

TEST(NetChecksum, IPv4Header)
{
    for (unsigned cWords : { 5u, 6u, 15u })
    {
        std::vector<uint8_t> vb(cWords * 4);
        makeIPv4(vb.data(), cWords, (uint16_t)(cWords * 4 + 8), 17);
        PCRTNETIPV4 pIp = (PCRTNETIPV4)vb.data();
        uint16_t const uSum = RTNetIPv4HdrChecksum(pIp);
        EXPECT_EQ(storedBE(uSum), refChecksum(vb)) << cWords;
        std::memcpy(&vb[10], &uSum, 2);
        EXPECT_TRUE(RTNetIPv4IsHdrValid(pIp, vb.size(), cWords * 4 + 8, true));
        EXPECT_EQ(refChecksum(vb), 0);    /* a header with its checksum sums to zero */
        /* Any changed byte is caught. */
        for (size_t i = 0; i < vb.size(); i++)
        {
            if (i == 0 || i == 2 || i == 3)
                continue;   /* these change lengths and are refused anyway */
            vb[i] ^= 0x20;
            EXPECT_FALSE(RTNetIPv4IsHdrValid(pIp, vb.size(), cWords * 4 + 8, true)) << i;
            EXPECT_TRUE(RTNetIPv4IsHdrValid(pIp, vb.size(), cWords * 4 + 8, false)) << i;
            vb[i] ^= 0x20;
        }
    }
}

TEST(NetChecksum, IPv4HeaderValidity)
{
    uint8_t ab[24];
    makeIPv4(ab, 5, 40, 6);
    PCRTNETIPV4 pIp = (PCRTNETIPV4)ab;
    EXPECT_TRUE(RTNetIPv4IsHdrValid(pIp, 20, 40, false));
    EXPECT_FALSE(RTNetIPv4IsHdrValid(pIp, 19, 40, false));      /* header bytes */
    EXPECT_FALSE(RTNetIPv4IsHdrValid(pIp, 20, 39, false));      /* total above the packet */
    ab[0] = 0x46;
    EXPECT_FALSE(RTNetIPv4IsHdrValid(pIp, 20, 40, false));      /* options beyond the bytes */
    EXPECT_TRUE(RTNetIPv4IsHdrValid(pIp, 24, 40, false));
    ab[0] = 0x44;
    EXPECT_FALSE(RTNetIPv4IsHdrValid(pIp, 24, 40, false));      /* below 5 words */
    ab[0] = 0x65;
    EXPECT_FALSE(RTNetIPv4IsHdrValid(pIp, 24, 40, false));      /* version 6 */
    ab[0] = 0x46;
    putBE16(ab + 2, 22);
    EXPECT_FALSE(RTNetIPv4IsHdrValid(pIp, 24, 40, false));      /* total below the header */
}

TEST(NetChecksum, UdpOverIPv4)
{
    static const char s_szData[] = "odd-sized payload";  /* 17 bytes */
    uint16_t const cbUdp = 8 + 17;
    std::vector<uint8_t> vb(20 + cbUdp);
    makeIPv4(vb.data(), 5, (uint16_t)vb.size(), 17);
    uint8_t *pbUdp = vb.data() + 20;
    putBE16(pbUdp, 5353);
    putBE16(pbUdp + 2, 53);
    putBE16(pbUdp + 4, cbUdp);
    std::memcpy(pbUdp + 8, s_szData, 17);
    PCRTNETIPV4 pIp  = (PCRTNETIPV4)vb.data();
    PCRTNETUDP  pUdp = (PCRTNETUDP)pbUdp;

    std::vector<uint8_t> vbRef = pseudoIPv4(vb.data(), cbUdp);
    vbRef.insert(vbRef.end(), pbUdp, pbUdp + cbUdp);
    uint16_t const uSum = RTNetIPv4UDPChecksum(pIp, pUdp, pbUdp + 8);
    EXPECT_EQ(storedBE(uSum), refChecksum(vbRef));
    EXPECT_EQ(RTNetUDPChecksum(RTNetIPv4PseudoChecksum(pIp), pUdp), uSum);
    const uint32_t uSrc = 0xc0a80001, uDst = 0x0a0102fe;
    EXPECT_EQ(RTNetIPv4FinalizeChecksum(RTNetIPv4PseudoChecksumBits(uSrc, uDst, 17, cbUdp)),
              RTNetIPv4FinalizeChecksum(RTNetIPv4PseudoChecksum(pIp)));

    /* Validity: a zero checksum means none; a wrong one fails when checked. */
    EXPECT_TRUE(RTNetIPv4IsUDPValid(pIp, pUdp, pbUdp + 8, cbUdp, true));
    std::memcpy(pbUdp + 6, &uSum, 2);
    EXPECT_TRUE(RTNetIPv4IsUDPValid(pIp, pUdp, pbUdp + 8, cbUdp, true));
    pbUdp[8] ^= 1;
    EXPECT_FALSE(RTNetIPv4IsUDPValid(pIp, pUdp, pbUdp + 8, cbUdp, true));
    EXPECT_TRUE(RTNetIPv4IsUDPValid(pIp, pUdp, pbUdp + 8, cbUdp, false));
    pbUdp[8] ^= 1;

    EXPECT_TRUE(RTNetIPv4IsUDPSizeValid(pIp, pUdp, cbUdp));
    EXPECT_FALSE(RTNetIPv4IsUDPSizeValid(pIp, pUdp, cbUdp - 1));   /* datagram beyond the bytes */
    EXPECT_FALSE(RTNetIPv4IsUDPSizeValid(pIp, pUdp, 7));
    putBE16(vb.data() + 2, (uint16_t)(vb.size() - 1));
    EXPECT_FALSE(RTNetIPv4IsUDPSizeValid(pIp, pUdp, cbUdp));       /* beyond the IPv4 payload */
}

TEST(NetChecksum, TcpWithOptionsOverIPv4)
{
    static const char s_szData[] = "GET / HTTP/1.0\r\n\r";   /* 17 bytes */
    size_t const cbTcpHdr = 32;                               /* data offset 8: 12 option bytes */
    size_t const cbSeg    = cbTcpHdr + 17;
    std::vector<uint8_t> vb(20 + cbSeg);
    makeIPv4(vb.data(), 5, (uint16_t)vb.size(), 6);
    uint8_t *pbTcp = vb.data() + 20;
    putBE16(pbTcp, 49152);
    putBE16(pbTcp + 2, 80);
    pbTcp[4] = 0x12; pbTcp[7] = 0x34; pbTcp[11] = 0x56;
    pbTcp[12] = 8 << 4;
    pbTcp[13] = 0x18;
    putBE16(pbTcp + 14, 65535);
    const uint8_t abOpts[12] = { 1, 1, 8, 10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88 };
    std::memcpy(pbTcp + 20, abOpts, 12);
    std::memcpy(pbTcp + cbTcpHdr, s_szData, 17);
    PCRTNETIPV4 pIp  = (PCRTNETIPV4)vb.data();
    PCRTNETTCP  pTcp = (PCRTNETTCP)pbTcp;

    std::vector<uint8_t> vbRef = pseudoIPv4(vb.data(), (uint16_t)cbSeg);
    vbRef.insert(vbRef.end(), pbTcp, pbTcp + cbSeg);
    uint16_t const uSum = RTNetIPv4TCPChecksum(pIp, pTcp, nullptr);
    EXPECT_EQ(storedBE(uSum), refChecksum(vbRef));
    EXPECT_EQ(RTNetIPv4TCPChecksum(pIp, pTcp, pbTcp + cbTcpHdr), uSum);
    EXPECT_EQ(RTNetTCPChecksum(RTNetIPv4PseudoChecksum(pIp), pTcp, pbTcp + cbTcpHdr, 17), uSum);
    /* The options are part of the sum. */
    pbTcp[25] ^= 0x40;
    EXPECT_NE(RTNetIPv4TCPChecksum(pIp, pTcp, nullptr), uSum);
    pbTcp[25] ^= 0x40;

    std::memcpy(pbTcp + 16, &uSum, 2);
    EXPECT_TRUE(RTNetIPv4IsTCPValid(pIp, pTcp, cbTcpHdr, nullptr, cbSeg, true));
    pbTcp[cbTcpHdr] ^= 1;
    EXPECT_FALSE(RTNetIPv4IsTCPValid(pIp, pTcp, cbTcpHdr, nullptr, cbSeg, true));
    EXPECT_TRUE(RTNetIPv4IsTCPValid(pIp, pTcp, cbTcpHdr, nullptr, cbSeg, false));
    EXPECT_FALSE(RTNetIPv4IsTCPSizeValid(pIp, pTcp, cbTcpHdr - 1, cbSeg));   /* options beyond the header bytes */
    EXPECT_FALSE(RTNetIPv4IsTCPSizeValid(pIp, pTcp, cbTcpHdr, cbSeg - 1));   /* payload beyond the packet */
    EXPECT_FALSE(RTNetIPv4IsTCPSizeValid(pIp, pTcp, cbTcpHdr, 19));
}

TEST(NetChecksum, IPv6PseudoHeader)
{
    uint8_t ab[40 + 8 + 5];
    std::memset(ab, 0, sizeof(ab));
    ab[0] = 0x60;
    putBE16(ab + 4, 13);
    ab[6] = 17;
    ab[7] = 64;
    for (unsigned i = 0; i < 16; i++)
    {
        ab[8 + i]  = (uint8_t)(0x20 + i * 3);
        ab[24 + i] = (uint8_t)(0xfe - i * 5);
    }
    uint8_t *pbUdp = ab + 40;
    putBE16(pbUdp, 546);
    putBE16(pbUdp + 2, 547);
    putBE16(pbUdp + 4, 13);
    std::memcpy(pbUdp + 8, "\x01\x02\x03\x04\x05", 5);
    PCRTNETIPV6 pIp6 = (PCRTNETIPV6)ab;
    PCRTNETUDP  pUdp = (PCRTNETUDP)pbUdp;

    /* RFC 2460 pseudo header: source, destination, 32-bit length, 3 zero bytes, next header. */
    std::vector<uint8_t> vbRef(ab + 8, ab + 40);
    const uint8_t abTail[8] = { 0, 0, 0, 13, 0, 0, 0, 17 };
    vbRef.insert(vbRef.end(), abTail, abTail + 8);
    vbRef.insert(vbRef.end(), pbUdp, pbUdp + 13);
    uint16_t const uRef = refChecksum(vbRef);

    EXPECT_EQ(storedBE(RTNetUDPChecksum(RTNetIPv6PseudoChecksum(pIp6), pUdp)), uRef);
    EXPECT_EQ(storedBE(RTNetUDPChecksum(RTNetIPv6PseudoChecksumEx(pIp6, 17, 13), pUdp)), uRef);
    EXPECT_EQ(storedBE(RTNetUDPChecksum(RTNetIPv6PseudoChecksumBits(&pIp6->ip6_src, &pIp6->ip6_dst, 17, 13), pUdp)), uRef);
}

/** An exact-size heap copy, so that a read past the end is seen by the address sanitizer. */
struct ExactBuf
{
    explicit ExactBuf(const std::vector<uint8_t> &vb) : pb((uint8_t *)std::malloc(vb.size() ? vb.size() : 1)), cb(vb.size())
    {
        if (cb)
            std::memcpy(pb, vb.data(), cb);
    }
    ~ExactBuf() { std::free(pb); }
    uint8_t *pb;
    size_t   cb;
};

TEST(NetChecksum, MalformedHeadersStayInBounds)
{
    /* UDP length below 8: refused, and the sums take no data. */
    {
        std::vector<uint8_t> vbIp(20);
        makeIPv4(vbIp.data(), 5, 28, 17);
        std::vector<uint8_t> vbUdp(8, 0);
        putBE16(&vbUdp[4], 3);
        ExactBuf Udp(vbUdp);
        PCRTNETIPV4 pIp = (PCRTNETIPV4)vbIp.data();
        EXPECT_FALSE(RTNetIPv4IsUDPSizeValid(pIp, (PCRTNETUDP)Udp.pb, Udp.cb));
        EXPECT_FALSE(RTNetIPv4IsUDPValid(pIp, (PCRTNETUDP)Udp.pb, Udp.pb + 8, Udp.cb, true));
        (void)RTNetIPv4UDPChecksum(pIp, (PCRTNETUDP)Udp.pb, Udp.pb + 8);
        (void)RTNetUDPChecksum(0, (PCRTNETUDP)Udp.pb);
        putBE16(Udp.pb + 4, 0);
        EXPECT_FALSE(RTNetIPv4IsUDPSizeValid(pIp, (PCRTNETUDP)Udp.pb, Udp.cb));
        (void)RTNetIPv4UDPChecksum(pIp, (PCRTNETUDP)Udp.pb, Udp.pb + 8);
    }
    /* TCP data offset below 5, and total lengths below both headers. */
    {
        std::vector<uint8_t> vbIp(20);
        makeIPv4(vbIp.data(), 5, 40, 6);
        std::vector<uint8_t> vbTcp(20, 0);
        vbTcp[12] = 3 << 4;
        ExactBuf Tcp(vbTcp);
        PCRTNETIPV4 pIp = (PCRTNETIPV4)vbIp.data();
        EXPECT_FALSE(RTNetIPv4IsTCPSizeValid(pIp, (PCRTNETTCP)Tcp.pb, Tcp.cb, Tcp.cb));
        EXPECT_FALSE(RTNetIPv4IsTCPValid(pIp, (PCRTNETTCP)Tcp.pb, Tcp.cb, nullptr, Tcp.cb, true));
        Tcp.pb[12] = 5 << 4;
        EXPECT_TRUE(RTNetIPv4IsTCPSizeValid(pIp, (PCRTNETTCP)Tcp.pb, Tcp.cb, Tcp.cb));
        for (uint16_t cbTotal : { 0, 10, 20, 39 })
        {
            putBE16(vbIp.data() + 2, cbTotal);
            EXPECT_FALSE(RTNetIPv4IsTCPSizeValid(pIp, (PCRTNETTCP)Tcp.pb, Tcp.cb, Tcp.cb)) << cbTotal;
            (void)RTNetIPv4TCPChecksum(pIp, (PCRTNETTCP)Tcp.pb, nullptr);     /* sums no data */
        }
        Tcp.pb[12] = 15 << 4;
        EXPECT_FALSE(RTNetIPv4IsTCPSizeValid(pIp, (PCRTNETTCP)Tcp.pb, Tcp.cb, Tcp.cb));
    }
    /* IPv4 headers that claim more than there is. */
    {
        std::vector<uint8_t> vbIp(20);
        makeIPv4(vbIp.data(), 5, 20, 6);
        vbIp[0] = 0x4f;
        ExactBuf Ip(vbIp);
        EXPECT_FALSE(RTNetIPv4IsHdrValid((PCRTNETIPV4)Ip.pb, Ip.cb, 100, true));
        ExactBuf Short(std::vector<uint8_t>(vbIp.begin(), vbIp.begin() + 12));
        EXPECT_FALSE(RTNetIPv4IsHdrValid((PCRTNETIPV4)Short.pb, Short.cb, 100, true));
    }
}

/** A DHCP message: op, hardware type and length, flags, cookie and options. */
std::vector<uint8_t> dhcpMessage(size_t cb, std::initializer_list<uint8_t> Opts)
{
    std::vector<uint8_t> vb(cb, 0);
    if (cb > 0) vb[0] = 1;
    if (cb > 1) vb[1] = 1;
    if (cb > 2) vb[2] = 6;
    if (cb >= 240)
    {
        const uint8_t abCookie[4] = { 99, 130, 83, 99 };
        std::memcpy(&vb[236], abCookie, 4);
        std::copy(Opts.begin(), Opts.end(), vb.begin() + 240);
    }
    return vb;
}

TEST(NetChecksum, DhcpRules)
{
    struct Case { const char *pszWhat; std::vector<uint8_t> vb; bool fValid; uint8_t bType; };
    std::vector<Case> aCases =
    {
        { "empty",                  {}, true, 0 },
        { "100 bytes, no cookie",   dhcpMessage(100, {}), true, 0 },
        { "request type 3",         dhcpMessage(248, { 0, 12, 2, 'h', 'i', 53, 1, 3 }), true, 3 },
        { "type 9",                 dhcpMessage(243, { 53, 1, 9 }), false, 0 },
        { "type 0",                 dhcpMessage(243, { 53, 1, 0 }), false, 0 },
        { "end first",              dhcpMessage(244, { 255, 53, 1, 1 }), false, 0 },
        { "end before type",        dhcpMessage(247, { 12, 1, 'x', 255, 53, 1, 1 }), false, 0 },
        { "type cut short",         dhcpMessage(242, { 53, 1 }), true, 0 },
        { "option length cut",      dhcpMessage(241, { 12 }), true, 0 },
        { "option past the end",    dhcpMessage(244, { 12, 200, 'a', 'b' }), true, 0 },
        { "no options",             dhcpMessage(240, {}), true, 0 },
    };
    Case Bad;
    Bad = { "op 3", dhcpMessage(100, {}), false, 0 };                 Bad.vb[0] = 3;      aCases.push_back(Bad);
    Bad = { "htype 6", dhcpMessage(100, {}), false, 0 };              Bad.vb[1] = 6;      aCases.push_back(Bad);
    Bad = { "hlen 16", dhcpMessage(100, {}), false, 0 };              Bad.vb[2] = 16;     aCases.push_back(Bad);
    Bad = { "broadcast flag", dhcpMessage(100, {}), true, 0 };        Bad.vb[10] = 0x80;  aCases.push_back(Bad);
    Bad = { "other flag", dhcpMessage(100, {}), false, 0 };           Bad.vb[11] = 0x01;  aCases.push_back(Bad);
    Bad = { "bad cookie", dhcpMessage(243, { 53, 1, 1 }), false, 0 }; Bad.vb[239] = 98;   aCases.push_back(Bad);
    Bad = { "op only", dhcpMessage(1, {}), true, 0 };                 aCases.push_back(Bad);
    Bad = { "op only, bad", dhcpMessage(1, {}), false, 0 };           Bad.vb[0] = 0;      aCases.push_back(Bad);
    for (const Case &C : aCases)
    {
        ExactBuf Msg(C.vb);
        uint8_t bType = 0xaa;
        EXPECT_EQ(RTNetIPv4IsDHCPValid(nullptr, (PCRTNETBOOTP)Msg.pb, Msg.cb, &bType), C.fValid) << C.pszWhat;
        EXPECT_EQ(bType, C.bType) << C.pszWhat;
        EXPECT_EQ(RTNetIPv4IsDHCPValid(nullptr, (PCRTNETBOOTP)Msg.pb, Msg.cb, nullptr), C.fValid) << C.pszWhat;
    }
}

} /* anonymous namespace */
