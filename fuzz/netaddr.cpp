/*
 * Fuzz target: network address strings (IPv4 and IPv6 addresses, MAC
 * addresses and IPv4 networks in CIDR notation).  A parsed IPv4 or IPv6
 * address written back (dotted form, the C library's IPv6 form) parses to
 * the same address; the end and zone pointers stay inside the text; a text
 * the exact-form tests accept also parses; a parsed network has a mask of
 * contiguous leading ones and no host bits.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/net.h>

#include <arpa/inet.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    std::string const strText = In.str();
    FuzzCStr Text(strText);

    RTNETADDRIPV4 Addr;
    if (RT_SUCCESS(RTNetStrToIPv4Addr(Text.get(), &Addr)))
    {
        char szBack[32];
        std::snprintf(szBack, sizeof(szBack), "%u.%u.%u.%u", Addr.au8[0], Addr.au8[1], Addr.au8[2], Addr.au8[3]);
        RTNETADDRIPV4 Again;
        FUZZ_CHECK(RT_SUCCESS(RTNetStrToIPv4Addr(szBack, &Again)) && Again.u == Addr.u);
    }
    const char *pszText = Text.get();
    const char *pszEnd  = pszText + strText.size();
    FUZZ_CHECK(!RTNetIsIPv4AddrStr(pszText) || RT_SUCCESS(RTNetStrToIPv4Addr(pszText, &Addr)));
    char *pszNext = nullptr;
    if (RT_SUCCESS(RTNetStrToIPv4AddrEx(pszText, &Addr, &pszNext)))
        FUZZ_CHECK(pszNext > pszText && pszNext <= pszEnd);
    RTNetStrIsIPv4AddrAny(pszText);

    /* IPv6. */
    RTNETADDRIPV6 Addr6;
    pszNext = nullptr;
    if (RT_SUCCESS(RTNetStrToIPv6AddrEx(pszText, &Addr6, &pszNext)))
    {
        FUZZ_CHECK(pszNext > pszText && pszNext <= pszEnd);
        char szBack[INET6_ADDRSTRLEN];
        FUZZ_CHECK(inet_ntop(AF_INET6, Addr6.au8, szBack, sizeof(szBack)));
        RTNETADDRIPV6 Again;
        char *pszZone = nullptr;
        FUZZ_CHECK(RT_SUCCESS(RTNetStrToIPv6Addr(szBack, &Again, &pszZone)));
        FUZZ_CHECK(!pszZone && std::memcmp(Again.au8, Addr6.au8, sizeof(Again.au8)) == 0);
    }
    char *pszZone = nullptr;
    if (RT_SUCCESS(RTNetStrToIPv6Addr(pszText, &Addr6, &pszZone)))
        FUZZ_CHECK(!pszZone || (pszZone > pszText && pszZone < pszEnd));
    FUZZ_CHECK(!RTNetIsIPv6AddrStr(pszText) || RT_SUCCESS(RTNetStrToIPv6Addr(pszText, &Addr6, &pszZone)));
    RTNetStrIsIPv6AddrAny(pszText);

    RTMAC Mac;
    RTNetStrToMacAddr(Text.get(), &Mac);
    uint32_t uNetwork = 0, uNetmask = 0;
    if (RT_SUCCESS(RTCidrStrToIPv4(Text.get(), &uNetwork, &uNetmask)))
    {
        uint32_t const uInverse = ~uNetmask;
        FUZZ_CHECK((uInverse & (uInverse + 1)) == 0);
        FUZZ_CHECK((uNetwork & uInverse) == 0);
    }
    return 0;
}
