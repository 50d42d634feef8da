/*
 * Fuzz target: network address strings (IPv4 addresses, MAC addresses and
 * IPv4 networks in CIDR notation).  A parsed IPv4 address written back in
 * dotted form parses to the same address; a parsed network has a mask of
 * contiguous leading ones and no host bits.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/net.h>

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
