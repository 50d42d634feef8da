/*
 * Tests of the address-text parsers: IPv4 (Ex, whole-text, "is" and "any"
 * forms), every IPv6 form with zones, MAC addresses with their statuses and
 * IPv4 CIDR networks, each as a table of texts and expected results.
 */
#include <gtest/gtest.h>

#include <nelk/net.h>
#include <nelk/err.h>

#include <cstdio>
#include <cstring>

namespace {

TEST(NetAddrStr, IPv4Forms)
{
    // offEnd is the number of characters the Ex form consumes. It and ab are compared only when
    // rcEx is VINF_SUCCESS, so failing rows can leave them zero.
    struct Case { const char *psz; int rcEx; size_t offEnd; int rcWhole; bool fIs; bool fAny; uint8_t ab[4]; };
    const Case aCases[] =
    {
        { "192.168.1.1",    VINF_SUCCESS, 11, VINF_SUCCESS, true,  false, { 192, 168, 1, 1 } },
        { "192.168.1.1 ",   VINF_SUCCESS, 11, VINF_SUCCESS, false, false, { 192, 168, 1, 1 } },
        { "1.2.3.4:80",     VINF_SUCCESS, 7,  VERR_INVALID_PARAMETER, false, false, { 1, 2, 3, 4 } },
        { "010.0.0.1",      VINF_SUCCESS, 9,  VINF_SUCCESS, true,  false, { 10, 0, 0, 1 } },   /* base 10 */
        { " 0.0.0.0\t",     VERR_INVALID_PARAMETER, 0, VINF_SUCCESS, false, true, { 0, 0, 0, 0 } },
        { "0.0.0.0",        VINF_SUCCESS, 7,  VINF_SUCCESS, true,  true,  { 0, 0, 0, 0 } },
        { "256.1.1.1",      VERR_INVALID_PARAMETER, 0, VERR_INVALID_PARAMETER, false, false, {} },
        { "1.2.3",          VERR_INVALID_PARAMETER, 0, VERR_INVALID_PARAMETER, false, false, {} },
        { "1.2.3.",         VERR_INVALID_PARAMETER, 0, VERR_INVALID_PARAMETER, false, false, {} },
        { "1 .2.3.4",       VERR_INVALID_PARAMETER, 0, VERR_INVALID_PARAMETER, false, false, {} },
        { "1.2.3.4x",       VINF_SUCCESS, 7,  VERR_INVALID_PARAMETER, false, false, { 1, 2, 3, 4 } },
        { "  255.0.10.99  ", VERR_INVALID_PARAMETER, 0, VINF_SUCCESS, false, false, { 255, 0, 10, 99 } },
        { "1.2.3.4.5",      VINF_SUCCESS, 7,  VERR_INVALID_PARAMETER, false, false, { 1, 2, 3, 4 } },
        { "1..3.4",         VERR_INVALID_PARAMETER, 0, VERR_INVALID_PARAMETER, false, false, {} },
        { "-1.2.3.4",       VERR_INVALID_PARAMETER, 0, VERR_INVALID_PARAMETER, false, false, {} },
        { "99999999999999999999.1.1.1", VERR_INVALID_PARAMETER, 0, VERR_INVALID_PARAMETER, false, false, {} },
        { "",               VERR_INVALID_PARAMETER, 0, VERR_INVALID_PARAMETER, false, false, {} },
    };
    for (const Case &C : aCases)
    {
        RTNETADDRIPV4 Addr;
        // A recognisable pattern, so that a failing parse which still writes to the address is
        // noticed below.
        Addr.u = 0xdeadbeef;
        char *pszNext = nullptr;
        EXPECT_EQ(RTNetStrToIPv4AddrEx(C.psz, &Addr, &pszNext), C.rcEx) << C.psz;
        if (C.rcEx == VINF_SUCCESS)
        {
            EXPECT_EQ((size_t)(pszNext - C.psz), C.offEnd) << C.psz;
            // The octets are compared in memory order, first octet first, so the check doesn't
            // depend on the byte order of the host.
            EXPECT_EQ(std::memcmp(Addr.au8, C.ab, 4), 0) << C.psz;
        }
        else
            EXPECT_EQ(Addr.u, 0xdeadbeefu) << C.psz;
        // This reuses Addr and may overwrite it, so it has to come after the checks of the Ex
        // result. Only its status is compared.
        EXPECT_EQ(RTNetStrToIPv4Addr(C.psz, &Addr), C.rcWhole) << C.psz;
        EXPECT_EQ(RTNetIsIPv4AddrStr(C.psz), C.fIs) << C.psz;
        EXPECT_EQ(RTNetStrIsIPv4AddrAny(C.psz), C.fAny) << C.psz;
    }
    RTNETADDRIPV4 Addr;
    // The end pointer is optional. The text and the address are not, and a null for either must
    // come back as a status.
    EXPECT_EQ(RTNetStrToIPv4AddrEx("1.2.3.4", &Addr, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTNetStrToIPv4AddrEx(nullptr, &Addr, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTNetStrToIPv4AddrEx("1.2.3.4", nullptr, nullptr), VERR_INVALID_PARAMETER);
    // The yes-or-no forms have no status to return, so a null text simply counts as no address.
    EXPECT_FALSE(RTNetIsIPv4AddrStr(nullptr));
    EXPECT_FALSE(RTNetStrIsIPv4AddrAny(nullptr));
}

/** An IPv6 address from eight host-order groups. */
RTNETADDRIPV6 ipv6(uint16_t g0, uint16_t g1, uint16_t g2, uint16_t g3, uint16_t g4, uint16_t g5, uint16_t g6, uint16_t g7)
{
    const uint16_t au16[8] = { g0, g1, g2, g3, g4, g5, g6, g7 };
    RTNETADDRIPV6 Addr;
    // Each group is stored high byte first, as on the network: 0xfe80 in group 0 becomes au8[0] =
    // 0xfe and au8[1] = 0x80. Shifting instead of copying the array keeps this the same on a
    // little-endian host.
    for (unsigned i = 0; i < 8; i++)
    {
        Addr.au8[i * 2]     = (uint8_t)(au16[i] >> 8);
        Addr.au8[i * 2 + 1] = (uint8_t)au16[i];
    }
    return Addr;
}

// The whole-text form has to account for the complete string: blanks around it are skipped, a zone
// after '%' is handed out through a pointer, and anything else left over is an error. The "is" and
// "any" forms are run on the same texts.
TEST(NetAddrStr, IPv6Whole)
{
    // A null pszZone in a successful row means that the parser must set the caller's zone pointer
    // to null, not leave it alone.
    struct Case { const char *psz; int rc; RTNETADDRIPV6 Addr; const char *pszZone; bool fIs; bool fAny; };
    // The two errors tell how far the parse came. VERR_PARSE_ERROR is for texts that don't begin
    // with an address, such as "1:2:3", and for an empty zone as in "fe80::1%".
    // VERR_INVALID_PARAMETER is for an address followed by something that doesn't belong, as in
    // "1::2::3". A "::" may stand for a single zero group, so "1:2:3:4:5:6:7::" is complete.
    const Case aCases[] =
    {
        { "::",                         VINF_SUCCESS, ipv6(0, 0, 0, 0, 0, 0, 0, 0), nullptr, true, true },
        { "  ::  ",                     VINF_SUCCESS, ipv6(0, 0, 0, 0, 0, 0, 0, 0), nullptr, false, true },
        { "::%eth0",                    VINF_SUCCESS, ipv6(0, 0, 0, 0, 0, 0, 0, 0), "eth0", true, false },
        { "::1",                        VINF_SUCCESS, ipv6(0, 0, 0, 0, 0, 0, 0, 1), nullptr, true, false },
        { "1::",                        VINF_SUCCESS, ipv6(1, 0, 0, 0, 0, 0, 0, 0), nullptr, true, false },
        { "::ffff:1.2.3.4",             VINF_SUCCESS, ipv6(0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304), nullptr, true, false },
        { "1:2:3:4:5:6:7::",            VINF_SUCCESS, ipv6(1, 2, 3, 4, 5, 6, 7, 0), nullptr, true, false },
        { "1::2:3",                     VINF_SUCCESS, ipv6(1, 0, 0, 0, 0, 0, 2, 3), nullptr, true, false },
        { "1:2:3:4:5:6:7:8",            VINF_SUCCESS, ipv6(1, 2, 3, 4, 5, 6, 7, 8), nullptr, true, false },
        { "2001:DB8:0:0:8:800:200C:417A", VINF_SUCCESS, ipv6(0x2001, 0xdb8, 0, 0, 8, 0x800, 0x200c, 0x417a), nullptr, true, false },
        { "1:2:3:4:5:6:10.0.0.1",       VINF_SUCCESS, ipv6(1, 2, 3, 4, 5, 6, 0x0a00, 0x0001), nullptr, true, false },
        { "::1:2:3:4:5:6:7",            VINF_SUCCESS, ipv6(0, 1, 2, 3, 4, 5, 6, 7), nullptr, true, false },
        { "fe80::1%eth0",               VINF_SUCCESS, ipv6(0xfe80, 0, 0, 0, 0, 0, 0, 1), "eth0", true, false },
        { "fe80::1%a-b.c_d~9 ",         VINF_SUCCESS, ipv6(0xfe80, 0, 0, 0, 0, 0, 0, 1), "a-b.c_d~9 ", false, false },
        { "fe80::1%",                   VERR_PARSE_ERROR, {}, nullptr, false, false },
        { "0x1::",                      VERR_PARSE_ERROR, {}, nullptr, false, false },
        { "1::0x1",                     VERR_INVALID_PARAMETER, {}, nullptr, false, false },
        { "12345::",                    VERR_PARSE_ERROR, {}, nullptr, false, false },
        { "1::12345",                   VERR_INVALID_PARAMETER, {}, nullptr, false, false },
        { "1:2:3",                      VERR_PARSE_ERROR, {}, nullptr, false, false },
        { ":1::",                       VERR_PARSE_ERROR, {}, nullptr, false, false },
        { "1::2::3",                    VERR_INVALID_PARAMETER, {}, nullptr, false, false },
        { "1::2:",                      VERR_INVALID_PARAMETER, {}, nullptr, false, false },
        { "1:2:3:4:5:6:7:8:9",          VERR_INVALID_PARAMETER, {}, nullptr, false, false },
        { "::1 x",                      VERR_INVALID_PARAMETER, {}, nullptr, false, false },
        { "",                           VERR_PARSE_ERROR, {}, nullptr, false, false },
        { "g::",                        VERR_PARSE_ERROR, {}, nullptr, false, false },
        /* Signs the number parser takes are no digits, and a "0x" behind them is no prefix either. */
        { "+1234::",                    VINF_SUCCESS, ipv6(0x1234, 0, 0, 0, 0, 0, 0, 0), nullptr, true, false },
        { "+0x1::",                     VERR_PARSE_ERROR, {}, nullptr, false, false },
        { "::+0x1",                     VERR_INVALID_PARAMETER, {}, nullptr, false, false },
        { "-0x1::",                     VERR_PARSE_ERROR, {}, nullptr, false, false },
    };
    for (const Case &C : aCases)
    {
        RTNETADDRIPV6 Addr;
        // A fill that differs from the all-zero address, so a successful "::" proves that zeros
        // were really written.
        std::memset(&Addr, 0x5a, sizeof(Addr));
        // Neither null nor a part of the input, so the three outcomes can be told apart: set to a
        // zone, set to null, or not touched. The cast drops const, which is fine here as the text
        // is only read.
        char *pszZone = (char *)"untouched";
        int rc = RTNetStrToIPv6Addr(C.psz, &Addr, &pszZone);
        EXPECT_EQ(rc, C.rc) << C.psz;
        if (rc == VINF_SUCCESS)
        {
            EXPECT_EQ(std::memcmp(&Addr, &C.Addr, sizeof(Addr)), 0) << C.psz;
            if (C.pszZone)
            {
                // ASSERT and not EXPECT, because the strcmp below would read through the null
                // pointer.
                ASSERT_NE(pszZone, nullptr) << C.psz;
                // The zone runs to the end of the input, trailing blank included, as the row
                // "fe80::1%a-b.c_d~9 " shows.
                EXPECT_EQ(std::strcmp(pszZone, C.pszZone), 0) << C.psz;
            }
            else
                EXPECT_EQ(pszZone, nullptr) << C.psz;
        }
        else
        {
            // On failure neither output may change; the first byte stands for the address and the
            // marker text for the zone pointer.
            EXPECT_EQ(Addr.au8[0], 0x5a) << C.psz;
            EXPECT_STREQ(pszZone, "untouched") << C.psz;
        }
        // A zone is accepted here but blanks are not: "::%eth0" passes and "  ::  " doesn't. The
        // "any" form below is the opposite for these two texts.
        EXPECT_EQ(RTNetIsIPv6AddrStr(C.psz), C.fIs) << C.psz;
        EXPECT_EQ(RTNetStrIsIPv6AddrAny(C.psz), C.fAny) << C.psz;
    }
    RTNETADDRIPV6 Addr;
    char *pszZone;
    // Unlike the end pointer of the Ex forms, the zone pointer is required: even "::", which has
    // no zone, is refused without it.
    EXPECT_EQ(RTNetStrToIPv6Addr("::", &Addr, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTNetStrToIPv6Addr(nullptr, &Addr, &pszZone), VERR_INVALID_PARAMETER);
    EXPECT_FALSE(RTNetIsIPv6AddrStr(nullptr));
    EXPECT_FALSE(RTNetStrIsIPv6AddrAny(nullptr));
}

// The Ex form takes the longest address it finds at the start and leaves the rest to the caller.
// That is how "[::1]:80" can be read: past the opening bracket, the parse ends on the closing one.
TEST(NetAddrStr, IPv6ExStopsAfterAddress)
{
    struct Case { const char *psz; int rc; size_t offEnd; RTNETADDRIPV6 Addr; };
    // A zone is not consumed, so "fe80::1%eth0" ends at 7 on the '%'. In "1::2:" the last colon
    // has no group behind it and stays unread, giving 4. In "::+0x1" the sign and the 0 form a
    // zero group, and the parse stops at 4 on the 'x'. A leading blank is not skipped.
    const Case aCases[] =
    {
        { "::1]:80",         VINF_SUCCESS, 3,  ipv6(0, 0, 0, 0, 0, 0, 0, 1) },
        { "fe80::1%eth0",    VINF_SUCCESS, 7,  ipv6(0xfe80, 0, 0, 0, 0, 0, 0, 1) },
        { "1::2:",           VINF_SUCCESS, 4,  ipv6(1, 0, 0, 0, 0, 0, 0, 2) },
        { "1::x",            VINF_SUCCESS, 3,  ipv6(1, 0, 0, 0, 0, 0, 0, 0) },
        { "1:2:3:4:5:6:7:8 ", VINF_SUCCESS, 15, ipv6(1, 2, 3, 4, 5, 6, 7, 8) },
        { "::+0x1",          VINF_SUCCESS, 4,  ipv6(0, 0, 0, 0, 0, 0, 0, 0) },
        { " ::",             VERR_PARSE_ERROR, 0, {} },
        { "1:2",             VERR_PARSE_ERROR, 0, {} },
    };
    for (const Case &C : aCases)
    {
        RTNETADDRIPV6 Addr;
        char *pszNext = nullptr;
        EXPECT_EQ(RTNetStrToIPv6AddrEx(C.psz, &Addr, &pszNext), C.rc) << C.psz;
        // Failing rows are compared by status alone; their offset and address are only fillers.
        if (C.rc == VINF_SUCCESS)
        {
            EXPECT_EQ((size_t)(pszNext - C.psz), C.offEnd) << C.psz;
            EXPECT_EQ(std::memcmp(&Addr, &C.Addr, sizeof(Addr)), 0) << C.psz;
        }
    }
}

/* Dotted quads where the grammar allows one (the last two groups), where it
   does not, and texts that only start like one: signs, short and long quads,
   octets out of range or followed by other characters; then groups with up
   to and over four digits, both cases, signs and "0x".  The Ex form's end
   and address show how far each parse went. */
TEST(NetAddrStr, IPv6GroupsAndQuads)
{
    // rc is the status of the whole-text form and rcEx that of the Ex form. pszHexEx holds the 16
    // address bytes as 32 lower-case hex digits, and is empty where the Ex form fails.
    struct Case { const char *psz; int rc; int rcEx; size_t offEnd; const char *pszHexEx; };
    const Case aCases[] =
    {
        { "::1.2.3.4",               VINF_SUCCESS,            VINF_SUCCESS,              9, "00000000000000000000000001020304" },
        { "::+1.2.3.4",              VINF_SUCCESS,            VINF_SUCCESS,             10, "00000000000000000000000001020304" },
        { "::-1.2.3.4",              VERR_INVALID_PARAMETER,  VINF_SUCCESS,              2, "00000000000000000000000000000000" },
        { "::+-1.2.3.4",             VERR_INVALID_PARAMETER,  VINF_SUCCESS,              2, "00000000000000000000000000000000" },
        { "::1.2.3",                 VERR_INVALID_PARAMETER,  VINF_SUCCESS,              3, "00000000000000000000000000000001" },
        { "::1.2.3.4.5",             VERR_INVALID_PARAMETER,  VINF_SUCCESS,              9, "00000000000000000000000001020304" },
        { "::1.2.3.4:5",             VERR_INVALID_PARAMETER,  VINF_SUCCESS,              9, "00000000000000000000000001020304" },
        { "1::1.2.3.4",              VINF_SUCCESS,            VINF_SUCCESS,             10, "00010000000000000000000001020304" },
        { "1:2:3:4:5:6:7:1.2.3.4",   VERR_INVALID_PARAMETER,  VINF_SUCCESS,             15, "00010002000300040005000600070001" },
        { "1:2:3:4:5::1.2.3.4",      VINF_SUCCESS,            VINF_SUCCESS,             18, "00010002000300040005000001020304" },
        { "1:2:3:4:5:6::1.2.3.4",    VERR_INVALID_PARAMETER,  VINF_SUCCESS,             14, "00010002000300040005000600000001" },
        { "::ffff:256.1.1.1",        VERR_INVALID_PARAMETER,  VINF_SUCCESS,             10, "000000000000000000000000ffff0256" },
        { "::ffff:1.2.3.4 ",         VINF_SUCCESS,            VINF_SUCCESS,             14, "00000000000000000000ffff01020304" },
        { "::ffff:1.2.3.4%eth0",     VINF_SUCCESS,            VINF_SUCCESS,             14, "00000000000000000000ffff01020304" },
        { "1:2:3:4:5:+6.7.8.9",      VERR_PARSE_ERROR,        VERR_PARSE_ERROR,          0, "" },
        { "1:2:3:4:5:6:+7.8.9.10",   VINF_SUCCESS,            VINF_SUCCESS,             21, "0001000200030004000500060708090a" },
        { "::12.",                   VERR_INVALID_PARAMETER,  VINF_SUCCESS,              4, "00000000000000000000000000000012" },
        { "::123a.1.1.1",            VERR_INVALID_PARAMETER,  VINF_SUCCESS,              6, "0000000000000000000000000000123a" },
        { "::1.2.3.4x",              VERR_INVALID_PARAMETER,  VINF_SUCCESS,              9, "00000000000000000000000001020304" },
        { "::1. 2.3.4",              VERR_INVALID_PARAMETER,  VINF_SUCCESS,              3, "00000000000000000000000000000001" },
        { "::1.2.3.-4",              VERR_INVALID_PARAMETER,  VINF_SUCCESS,              3, "00000000000000000000000000000001" },
        { "1:2:3:4:5:6:1.2.3",       VERR_PARSE_ERROR,        VERR_PARSE_ERROR,          0, "" },
        { "1:2:3:4:5:6:0x1.2.3.4",   VERR_PARSE_ERROR,        VERR_PARSE_ERROR,          0, "" },
        { "::0.0.0.0",               VINF_SUCCESS,            VINF_SUCCESS,              9, "00000000000000000000000000000000" },
        { "::1:2:3:4:5:1.2.3.4",     VINF_SUCCESS,            VINF_SUCCESS,             19, "00000001000200030004000501020304" },
        { "::1:2:3:4:5:6:1.2.3.4",   VERR_INVALID_PARAMETER,  VINF_SUCCESS,             15, "00000001000200030004000500060001" },
        { "1.2.3.4::",               VERR_PARSE_ERROR,        VERR_PARSE_ERROR,          0, "" },
        { "::-",                     VERR_INVALID_PARAMETER,  VINF_SUCCESS,              2, "00000000000000000000000000000000" },
        { "::+",                     VERR_INVALID_PARAMETER,  VINF_SUCCESS,              2, "00000000000000000000000000000000" },
        { "::1.",                    VERR_INVALID_PARAMETER,  VINF_SUCCESS,              3, "00000000000000000000000000000001" },
        { "1:2:3:4:5:6:7.",          VERR_PARSE_ERROR,        VERR_PARSE_ERROR,          0, "" },
        { "::1:-2.3.4.5",            VERR_INVALID_PARAMETER,  VINF_SUCCESS,              3, "00000000000000000000000000000001" },
        { "::0012.1.1.1",            VINF_SUCCESS,            VINF_SUCCESS,             12, "0000000000000000000000000c010101" },
        { "::1.2.3.4 x",             VERR_INVALID_PARAMETER,  VINF_SUCCESS,              9, "00000000000000000000000001020304" },
        /* Groups: digit counts, cases, signs and prefixes. */
        { "::1.2.3.4 x",             VERR_INVALID_PARAMETER,  VINF_SUCCESS,              9, "00000000000000000000000001020304" },
        { "00001::",                 VERR_PARSE_ERROR,        VERR_PARSE_ERROR,          0, "" },
        { "0ffff::",                 VERR_PARSE_ERROR,        VERR_PARSE_ERROR,          0, "" },
        { "fffff::",                 VERR_PARSE_ERROR,        VERR_PARSE_ERROR,          0, "" },
        { "1:0ffff::",               VERR_PARSE_ERROR,        VERR_PARSE_ERROR,          0, "" },
        { "::abcd",                  VINF_SUCCESS,            VINF_SUCCESS,              6, "0000000000000000000000000000abcd" },
        { "::ABCD",                  VINF_SUCCESS,            VINF_SUCCESS,              6, "0000000000000000000000000000abcd" },
        { "::12345",                 VERR_INVALID_PARAMETER,  VINF_SUCCESS,              2, "00000000000000000000000000000000" },
        { "::00000",                 VERR_INVALID_PARAMETER,  VINF_SUCCESS,              2, "00000000000000000000000000000000" },
        { "1:2:3:4:5:6:7:08",        VINF_SUCCESS,            VINF_SUCCESS,             16, "00010002000300040005000600070008" },
        { "1:2:3:4:5:6:7:0fffff",    VERR_PARSE_ERROR,        VERR_PARSE_ERROR,          0, "" },
        { "::0X1",                   VERR_INVALID_PARAMETER,  VINF_SUCCESS,              3, "00000000000000000000000000000000" },
        { "::0x",                    VERR_INVALID_PARAMETER,  VINF_SUCCESS,              3, "00000000000000000000000000000000" },
        { "0x",                      VERR_PARSE_ERROR,        VERR_PARSE_ERROR,          0, "" },
        { "::0",                     VINF_SUCCESS,            VINF_SUCCESS,              3, "00000000000000000000000000000000" },
        { "a:B:c:D:e:F:0:9",         VINF_SUCCESS,            VINF_SUCCESS,             15, "000a000b000c000d000e000f00000009" },
        { "::f%eth0",                VINF_SUCCESS,            VINF_SUCCESS,              3, "0000000000000000000000000000000f" },
        { "::1",                     VINF_SUCCESS,            VINF_SUCCESS,              3, "00000000000000000000000000000001" },
        { "1 ::",                    VERR_PARSE_ERROR,        VERR_PARSE_ERROR,          0, "" },
        { "::+ab",                   VINF_SUCCESS,            VINF_SUCCESS,              5, "000000000000000000000000000000ab" },
        { "::-0",                    VERR_INVALID_PARAMETER,  VINF_SUCCESS,              2, "00000000000000000000000000000000" },
        { "-0::",                    VERR_PARSE_ERROR,        VERR_PARSE_ERROR,          0, "" },
        { "::1:+2",                  VINF_SUCCESS,            VINF_SUCCESS,              6, "00000000000000000000000000010002" },
        { "Fe80::a%1",               VINF_SUCCESS,            VINF_SUCCESS,              7, "fe80000000000000000000000000000a" },
        { "::g",                     VERR_INVALID_PARAMETER,  VINF_SUCCESS,              2, "00000000000000000000000000000000" },
        { "::9z",                    VERR_INVALID_PARAMETER,  VINF_SUCCESS,              3, "00000000000000000000000000000009" },
        { "::ffff:0x1",              VERR_INVALID_PARAMETER,  VINF_SUCCESS,              8, "000000000000000000000000ffff0000" },
    };
    for (const Case &C : aCases)
    {
        RTNETADDRIPV6 Addr;
        char *pszZone = nullptr;
        EXPECT_EQ(RTNetStrToIPv6Addr(C.psz, &Addr, &pszZone), C.rc) << C.psz;
        EXPECT_EQ(RTNetIsIPv6AddrStr(C.psz), C.rc == VINF_SUCCESS && !std::strchr(C.psz, ' ')) << C.psz;

        char *pszNext = nullptr;
        // The address is written again here, so the bytes checked below come from the Ex form,
        // also for texts that the whole-text form refused.
        EXPECT_EQ(RTNetStrToIPv6AddrEx(C.psz, &Addr, &pszNext), C.rcEx) << C.psz;
        if (C.rcEx == VINF_SUCCESS)
        {
            EXPECT_EQ((size_t)(pszNext - C.psz), C.offEnd) << C.psz;
            // Two digits for each of the 16 bytes and one terminator.
            char szHex[33];
            // Each call writes two digits and a terminator, and the next call overwrites that
            // terminator. The last one starts at offset 30 and ends the string at 32.
            for (unsigned i = 0; i < 16; i++)
                std::snprintf(&szHex[i * 2], 3, "%02x", Addr.au8[i]);
            // Comparing text makes a failure show the groups side by side, four digits each.
            EXPECT_STREQ(szHex, C.pszHexEx) << C.psz;
        }
    }
}

// Which status a bad address gets depends on where it goes wrong, and callers may tell these
// apart, so each row names the exact one.
TEST(NetAddrStr, MacStatuses)
{
    struct Case { const char *psz; int rc; uint8_t ab[6]; };
    // An empty octet between two colons counts as 0, but there must still be six: "01:::::02" has
    // five colons and passes, "01::::02" has four and fails. A bad first octet gives
    // VERR_GETOPT_INVALID_ARGUMENT_FORMAT, so "100" there differs from "100" further on, which is
    // VERR_INVALID_PARAMETER. Unlike the first octet or one in the middle, an empty last octet is
    // VERR_NO_DIGITS. Blanks are accepted around the address, not inside it.
    const Case aCases[] =
    {
        { "aa:bb:cc:dd:ee:ff",        VINF_SUCCESS, { 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff } },
        { "  aa:bb:cc:dd:ee:ff \t",   VINF_SUCCESS, { 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff } },
        { "aa::cc:dd:ee:ff",          VINF_SUCCESS, { 0xaa, 0x00, 0xcc, 0xdd, 0xee, 0xff } },
        { "1:2:3:4:5:6",              VINF_SUCCESS, { 1, 2, 3, 4, 5, 6 } },
        { " a:B:c:D:e:F ",            VINF_SUCCESS, { 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f } },
        { "01:::::02",                VINF_SUCCESS, { 0x01, 0, 0, 0, 0, 0x02 } },
        { "01::::02",                 VERR_INVALID_PARAMETER, {} },
        { "0g:11:22:33:44:55",        VERR_GETOPT_INVALID_ARGUMENT_FORMAT, {} },
        /* Malformed text: never a warning status. */
        { "aa:bb:cc:dd:ee:ff xyz",    VERR_INVALID_PARAMETER, {} },
        { "aa:bb:cc:dd:ee:ff:00",     VERR_INVALID_PARAMETER, {} },
        { "aa:bb:cc:dd:ee:100",       VERR_INVALID_PARAMETER, {} },
        { "aa:bb:100:dd:ee:ff",       VERR_INVALID_PARAMETER, {} },
        { "aa:bb :cc:dd:ee:ff",       VERR_INVALID_PARAMETER, {} },
        { "aa:bb:cc:dd:ee",           VERR_INVALID_PARAMETER, {} },
        { "aa:bb:cc:dd:ee:",          VERR_NO_DIGITS, {} },
        { "aa:bb:cc:dd:xx:ff",        VERR_NO_DIGITS, {} },
        /* A bad first octet. */
        { "100:bb:cc:dd:ee:ff",       VERR_GETOPT_INVALID_ARGUMENT_FORMAT, {} },
        { ":bb:cc:dd:ee:ff",          VERR_GETOPT_INVALID_ARGUMENT_FORMAT, {} },
        { "aa-bb-cc-dd-ee-ff",        VERR_GETOPT_INVALID_ARGUMENT_FORMAT, {} },
        { "",                         VERR_GETOPT_INVALID_ARGUMENT_FORMAT, {} },
    };
    for (const Case &C : aCases)
    {
        RTMAC Mac;
        // Filled so that a failing parse can be seen to leave the caller's address alone. It is
        // set afresh for each row, since a successful one overwrites it.
        std::memset(&Mac, 0x5a, sizeof(Mac));
        EXPECT_EQ(RTNetStrToMacAddr(C.psz, &Mac), C.rc) << C.psz;
        if (C.rc == VINF_SUCCESS)
            EXPECT_EQ(std::memcmp(Mac.au8, C.ab, 6), 0) << C.psz;
        else
            EXPECT_EQ(Mac.au8[0], 0x5a) << C.psz;
    }
}

// A network is some or all of its octets and an optional prefix length. The result is a pair of
// integers, network and mask, with the first octet in the highest byte.
TEST(NetAddrStr, CidrRules)
{
    struct Case { const char *psz; int rc; uint32_t uNet; uint32_t uMask; };
    // Octets left out at the end are 0, but those written must cover the prefix: "172.16/12" needs
    // two and has two, while "10/9" has one. Bits behind the prefix must be clear, so "10.1/8"
    // fails and "10.1/16" gives 0x0a010000 with mask 0xffff0000. Without a length all four octets
    // are required and the mask is 0xffffffff. A first octet of 0 passes with /0 and /8, but not
    // with /16, /32 or no length.
    const Case aCases[] =
    {
        { "10.0.0.0/8",      VINF_SUCCESS, 0x0a000000, 0xff000000 },
        { "10/8",            VINF_SUCCESS, 0x0a000000, 0xff000000 },
        { "10.1/16",         VINF_SUCCESS, 0x0a010000, 0xffff0000 },
        { "1.2.3.4",         VINF_SUCCESS, 0x01020304, 0xffffffff },
        { "10.0.0.1",        VINF_SUCCESS, 0x0a000001, 0xffffffff },
        { "172.16/12",       VINF_SUCCESS, 0xac100000, 0xfff00000 },
        { "192.168.1/24",    VINF_SUCCESS, 0xc0a80100, 0xffffff00 },
        { "10.0.0",          VERR_INVALID_PARAMETER, 0, 0 },
        { "10.0.0.1/8",      VERR_INVALID_PARAMETER, 0, 0 },
        { "256.0.0.0/8",     VERR_INVALID_PARAMETER, 0, 0 },
        { "1.2.3.4/32",      VINF_SUCCESS, 0x01020304, 0xffffffff },
        { "0.0.0.0/0",       VINF_SUCCESS, 0, 0 },
        { "0/0",             VINF_SUCCESS, 0, 0 },
        { "0.0.0.0/8",       VINF_SUCCESS, 0, 0xff000000 },
        { "10.1/8",          VERR_INVALID_PARAMETER, 0, 0 },   /* host bits */
        { "10/9",            VERR_INVALID_PARAMETER, 0, 0 },   /* too few octets written */
        { "10.0.0.0/33",     VERR_INVALID_PARAMETER, 0, 0 },
        { "10.0.0.0/8x",     VERR_INVALID_PARAMETER, 0, 0 },
        { "10.0.0.0/8 ",     VERR_INVALID_PARAMETER, 0, 0 },
        { "10.0.0.0/",       VERR_INVALID_PARAMETER, 0, 0 },
        { "0.0.0.0",         VERR_INVALID_PARAMETER, 0, 0 },
        { "0.0.0.0/32",      VERR_INVALID_PARAMETER, 0, 0 },
        { "0.1.0.0/16",      VERR_INVALID_PARAMETER, 0, 0 },
        { "1.2.3.4.5",       VERR_INVALID_PARAMETER, 0, 0 },
        { "1.2.3.256",       VERR_INVALID_PARAMETER, 0, 0 },
        { "1.2.3",           VERR_INVALID_PARAMETER, 0, 0 },
        { "1.2.3.4 /32",     VERR_INVALID_PARAMETER, 0, 0 },
        { "",                VERR_INVALID_PARAMETER, 0, 0 },
    };
    for (const Case &C : aCases)
    {
        // Two different patterns, neither of them an expected result, so a value that was not
        // written can't pass for one that was.
        uint32_t uNet = 0x12345678, uMask = 0x9abcdef0;
        EXPECT_EQ(RTCidrStrToIPv4(C.psz, &uNet, &uMask), C.rc) << C.psz;
        if (C.rc == VINF_SUCCESS)
        {
            EXPECT_EQ(uNet, C.uNet) << C.psz;
            EXPECT_EQ(uMask, C.uMask) << C.psz;
        }
        else
        {
            EXPECT_EQ(uNet, 0x12345678u) << C.psz;
            EXPECT_EQ(uMask, 0x9abcdef0u) << C.psz;
        }
    }
    uint32_t uNet, uMask;
    // Each pointer is null in turn while the other two arguments are good, so the status can only
    // come from the null one.
    EXPECT_EQ(RTCidrStrToIPv4(nullptr, &uNet, &uMask), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTCidrStrToIPv4("1.2.3.4", nullptr, &uMask), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTCidrStrToIPv4("1.2.3.4", &uNet, nullptr), VERR_INVALID_PARAMETER);
}

} /* anonymous namespace */
