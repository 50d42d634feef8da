/*
 * The "%R" format types: one table of built-in conversions (named integers,
 * handles, far pointers, addresses, UUIDs, control registers, time, XML,
 * names, hex strings, statuses) and their malformed and invalid-pointer forms;
 * the hex dump layout; the output-call pattern of XML escaping; and the
 * registry of custom "%R[name]" types.
 */
#include <nelk/strformat.h>
#include <nelk/err.h>
#include <nelk/net.h>
#include <nelk/uuid.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Checks on each call that the returned length matches the text in the buffer. The buffer holds
// 1024 bytes, so expected texts have to stay shorter.
static std::string fmt(const char *pszFormat, ...)
{
    char szBuf[1024];
    va_list va;
    va_start(va, pszFormat);
    size_t cch = RTStrPrintfV(szBuf, sizeof(szBuf), pszFormat, va);
    va_end(va);
    EXPECT_EQ(cch, std::strlen(szBuf));
    return std::string(szBuf, cch);
}

namespace
{
struct FmtCase
{
    // The source text of the arguments, printed on a mismatch so that the failing row can be
    // found.
    const char *pszCall;
    // Filled while the table is being built, so all formatting is done before the first
    // comparison.
    std::string strGot;
    std::string strExpected;
};
}
// The arguments appear twice, but the # operator only turns them into text, so they are evaluated
// once. The variadic part also lets a row consist of a format string alone.
#define FC(a_strExpected, ...) FmtCase{ #__VA_ARGS__, fmt(__VA_ARGS__), a_strExpected }

// Groups are stored high byte first, the order used on the network: 0x2001 becomes the bytes 20
// 01. At most eight groups fit; those left out stay zero, so { 1 } is the address 1::.
static RTNETADDRIPV6 ipv6(std::initializer_list<uint16_t> Groups)
{
    RTNETADDRIPV6 Addr;
    std::memset(&Addr, 0, sizeof(Addr));
    unsigned i = 0;
    for (uint16_t u16 : Groups)
    {
        Addr.au8[i * 2]     = (uint8_t)(u16 >> 8);
        Addr.au8[i * 2 + 1] = (uint8_t)u16;
        i++;
    }
    return Addr;
}

// Cleared first, so address bytes beyond cbAddr are zero. cbAddr must not exceed the size of the
// address union.
static RTNETADDR netAddr(RTNETADDRTYPE enmType, const void *pvAddr, size_t cbAddr, uint32_t uPort)
{
    RTNETADDR Addr;
    std::memset(&Addr, 0, sizeof(Addr));
    std::memcpy(Addr.uAddr.abAddr, pvAddr, cbAddr);
    Addr.enmType = enmType;
    Addr.uPort   = uPort;
    return Addr;
}

// Not null but too low to be a real object, so a formatter that followed it would crash. Rows
// using it expect the same marker as for NULL.
static const char * const g_pszBadPtr = (const char *)(uintptr_t)0x10;

// Rows ending in "|%d" test how many arguments a malformed type consumes. "%RAx86[cr3]|%d" gets
// just the 7 and must print it, so the unknown register takes no value; "%Rhxq|%d" gets a pointer
// first, so there the value is taken although nothing is printed for it.
TEST(RFmt, BuiltInTypeTable)
{
    static const uint8_t s_abIPv4[4] = { 10, 0, 0, 1 };
    uint32_t u32IPv4;
    // Copying the bytes keeps them in network order in memory on any host, so the expected text
    // does not depend on byte order.
    std::memcpy(&u32IPv4, s_abIPv4, 4);

    RTNETADDRIPV6 const Zero     = ipv6({});
    RTNETADDRIPV6 const Loop     = ipv6({ 0, 0, 0, 0, 0, 0, 0, 1 });
    RTNETADDRIPV6 const OneFirst = ipv6({ 1 });
    // Two runs of zeros, of lengths two and two: the first becomes "::" and the second is written
    // out, giving 2001:db8::1:0:0:1.
    RTNETADDRIPV6 const Doc      = ipv6({ 0x2001, 0xdb8, 0, 0, 1, 0, 0, 1 });
    // This and the next two addresses have prefixes after which the last 32 bits print in dotted
    // form, so 0x0102 and 0x0304 become 1.2.3.4.
    RTNETADDRIPV6 const Mapped   = ipv6({ 0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304 });
    RTNETADDRIPV6 const Transl   = ipv6({ 0, 0, 0, 0, 0xffff, 0, 0x0102, 0x0304 });
    RTNETADDRIPV6 const Compat   = ipv6({ 0, 0, 0, 0, 0, 0, 0x0102, 0x0304 });
    RTNETADDRIPV6 const Full     = ipv6({ 1, 2, 3, 4, 5, 6, 7, 0xabcd });
    // A single zero group is not worth shortening, so it prints as 0 and no "::" appears.
    RTNETADDRIPV6 const OneZero  = ipv6({ 1, 0, 2, 3, 4, 5, 6, 7 });
    // Equal runs: the first one is shortened, giving 1::2:0:0:3:4.
    RTNETADDRIPV6 const EqualRun = ipv6({ 1, 0, 0, 2, 0, 0, 3, 4 });
    // A longer run wins even when it comes later: the three zeros near the end are shortened and
    // the two at the front stay.
    RTNETADDRIPV6 const LongLate = ipv6({ 1, 0, 0, 2, 0, 0, 0, 3 });
    RTNETADDRIPV6 const EndRun   = ipv6({ 0xfe80, 0, 0, 0, 0, 0, 0, 0 });
    RTMAC const         Mac      = { { 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e } };

    RTNETADDR const NaV4Port = netAddr(RTNETADDRTYPE_IPV4, s_abIPv4, 4, 80);
    // The special port value suppresses the port. For IPv6 it drops the brackets too, as they are
    // there to separate the address from the port.
    RTNETADDR const NaV4     = netAddr(RTNETADDRTYPE_IPV4, s_abIPv4, 4, RTNETADDR_PORT_NA);
    RTNETADDR const NaV6Port = netAddr(RTNETADDRTYPE_IPV6, Doc.au8, 16, 443);
    RTNETADDR const NaV6     = netAddr(RTNETADDRTYPE_IPV6, Loop.au8, 16, RTNETADDR_PORT_NA);
    // The port of 12 must not appear in the output: a MAC address has none to show.
    RTNETADDR const NaMac    = netAddr(RTNETADDRTYPE_MAC, Mac.au8, 6, 12);
    // A type number the formatter does not handle; it is printed in the message instead of the
    // address.
    RTNETADDR const NaOther  = netAddr((RTNETADDRTYPE)3, s_abIPv4, 4, 12);

    // Each field has distinct digits, so a swapped field or byte would show. The two clock bytes
    // 0x81 and 0x02 form the fourth group, 8102.
    RTUUID Uuid;
    Uuid.Gen.u32TimeLow = 0x12345678;
    Uuid.Gen.u16TimeMid = 0x9abc;
    Uuid.Gen.u16TimeHiAndVersion = 0x4def;
    Uuid.Gen.u8ClockSeqHiAndReserved = 0x81;
    Uuid.Gen.u8ClockSeqLow = 0x02;
    static const uint8_t s_abNode[6] = { 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5 };
    std::memcpy(Uuid.Gen.au8Node, s_abNode, 6);

    /* Far pointers read from memory: 32-bit or 64-bit offset, then the selector. */
    uint8_t abFp32[6], abFp64[10];
    uint32_t const off32 = 0x12345678;
    uint64_t const off64 = UINT64_C(0x0123456789abcdef);
    uint16_t const uSel  = 0x1b;
    // The offset takes 4 bytes and the selector the next 2, which fills abFp32; the 64-bit form
    // needs 8 + 2 = 10. The text puts the selector first. Copying avoids a misaligned store.
    std::memcpy(abFp32, &off32, 4);  std::memcpy(&abFp32[4], &uSel, 2);
    std::memcpy(abFp64, &off64, 8);  std::memcpy(&abFp64[8], &uSel, 2);

    RTTIMESPEC TimeSpec;    TimeSpec.i64NanosecondsRelativeToUnixEpoch = INT64_C(1500000000);
    // A negative time checks that the sign is kept and that short numbers get no group separators.
    RTTIMESPEC TimeNeg;     TimeNeg.i64NanosecondsRelativeToUnixEpoch  = -5;

    // The first 16 bytes are what a dump without a precision shows. The last four, at index 16,
    // are used with a precision taken from the argument list.
    static const uint8_t s_abHex[20] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xfe, 0xff, 0, 0x41 };

    // Each argument must have the type its conversion fetches, because varargs are not converted.
    // Narrow types behave differently: %RU8 cuts 0x1ff to 255, while %RI8 prints 511. %RTbool
    // looks at the low byte, so 0x100 is false and 2 prints as !2!. In 0x80000011, bits 0, 4 and
    // 31 give PE, ET and PG; bits without a name are collected under unkn. For XML, width and
    // precision count source characters: "%.2RMes" keeps "a<" of "a<bc" and prints a&lt;.
    const FmtCase aCases[] =
    {
        /* named integers */
        FC("deadbeef",                  "%RX32", 0xDEADBEEF),
        FC("-1",                        "%RI8", -1),
        FC("511",                       "%RI8", 0x1ff),
        FC("255",                       "%RU8", 0x1FF),
        FC("9029",                      "%RU16", 0x12345),
        FC("-2147483648",               "%RI32", INT32_MIN),
        FC("-9223372036854775808",      "%RI64", INT64_MIN),
        FC("18446744073709551615",      "%RU64", UINT64_MAX),
        FC("ffffffffffffffff",          "%RX64", UINT64_MAX),
        FC("0xff",                      "%#RX8", 0x1ff),
        FC("   42|",                    "%5RU32|", 42),
        FC("+7",                        "%+RTint", 7),
        FC("-3",                        "%RHi", -3),
        FC("-1",                        "%RTfoff", (int64_t)-1),
        FC("1 234 567",                 "%'RU32", 1234567),
        /* padded hexadecimal */
        FC("0000000000001000",          "%RTptr", (void *)0x1000),
        FC("0x0008",                    "%#RTsel", 8),
        FC("0008",                      "%RTsel", 0x10008),
        FC("       8",                  "%8RTsel", 8),
        FC("0041",                      "%RTutf16", 0x41),
        FC("0001f600",                  "%RTunicp", 0x1f600),
        FC("0000beef",                  "%RTproc", 0xbeef),
        FC("00000000000000ab",          "%RGp", (uint64_t)0xab),
        /* booleans */
        FC("true |",                    "%RTbool|", 1),
        FC("false",                     "%RTbool", 0),
        FC("!2!",                       "%RTbool", 2),
        FC("false",                     "%RTbool", 0x100),
        /* far pointers */
        FC("0010:0020",                 "%RTfp16", 0x00100020),
        FC("001b:12345678",             "%RTfp32", abFp32),
        FC("001b:0123456789abcdef",     "%RTfp64", abFp64),
        FC("<NULL>",                    "%RTfp32", (void *)NULL),
        FC("<NULL>",                    "%RTfp64", g_pszBadPtr),
        /* network addresses */
        FC("10.0.0.1",                  "%RTnaipv4", u32IPv4),
        FC("::",                        "%RTnaipv6", &Zero),
        FC("::1",                       "%RTnaipv6", &Loop),
        FC("1::",                       "%RTnaipv6", &OneFirst),
        FC("fe80::",                    "%RTnaipv6", &EndRun),
        FC("2001:db8::1:0:0:1",         "%RTnaipv6", &Doc),
        FC("::ffff:1.2.3.4",            "%RTnaipv6", &Mapped),
        FC("::ffff:0:1.2.3.4",          "%RTnaipv6", &Transl),
        FC("::1.2.3.4",                 "%RTnaipv6", &Compat),
        FC("1:2:3:4:5:6:7:abcd",        "%RTnaipv6", &Full),
        FC("1:0:2:3:4:5:6:7",           "%RTnaipv6", &OneZero),
        FC("1::2:0:0:3:4",              "%RTnaipv6", &EqualRun),
        FC("1:0:0:2::3",                "%RTnaipv6", &LongLate),
        FC("<NULL>",                    "%RTnaipv6", (void *)NULL),
        FC("00:1a:2b:3c:4d:5e",         "%RTmac", &Mac),
        FC("<NULL>",                    "%RTmac", g_pszBadPtr),
        FC("10.0.0.1:80",               "%RTnaddr", &NaV4Port),
        FC("10.0.0.1",                  "%RTnaddr", &NaV4),
        FC("[2001:db8::1:0:0:1]:443",   "%RTnaddr", &NaV6Port),
        FC("::1",                       "%RTnaddr", &NaV6),
        FC("00:1a:2b:3c:4d:5e",         "%RTnaddr", &NaMac),
        FC("unsupported-netaddr-type=3", "%RTnaddr", &NaOther),
        FC("<NULL>",                    "%RTnaddr", (void *)NULL),
        /* UUIDs */
        FC("12345678-9abc-4def-8102-a0b1c2d3e4f5", "%RTuuid", &Uuid),
        FC("<NULL>",                    "%RTuuid", (void *)NULL),
        /* names no row matches: only "R" and the letter are taken */
        FC("foo",                       "%RTfoo"),
        FC("o",                         "%Rfoo"),
        FC("bc",                        "%RQbc"),
        FC("",                          "%R"),
        /* control registers */
        FC("80000011{PE,ET,PG}",        "%RAx86[cr0]", UINT64_C(0x80000011)),
        FC("00000000",                  "%RAx86[cr0]", UINT64_C(0)),
        FC("80000040{PG,unkn=40}",      "%RAx86[cr0]", UINT64_C(0x80000040)),
        FC("00000100{unkn=100}",        "%RAx86[cr0]", UINT64_C(0x100)),
        FC("00302000{VMXE,SMEP,SMAP}",  "%RAx86[cr4]", UINT64_C(0x302000)),
        FC("100000000{unkn=100000000}", "%RAx86[cr4]", UINT64_C(0x100000000)),
        FC("|7",                        "%RAx86[cr3]|%d", 7),
        FC("|7",                        "%RAarm[cr0]|%d", 7),
        FC("|7",                        "%RAx86[cr00]|%d", 7),
        FC("x86",                       "%RAx86"),
        FC("x86[cr0",                   "%RAx86[cr0"),
        /* time */
        FC("1 500 000 000 ns",          "%RDtimespec", &TimeSpec),
        FC("-5 ns",                     "%RDtimespec", &TimeNeg),
        FC("<null>",                    "%RDtimespec", (void *)NULL),
        FC("time7",                     "%RDtime%d", 7),
        /* XML escaping */
        FC("a&lt;b",                    "%RMes", "a<b"),
        FC("\"x&quot;y\"",              "%RMas", "x\"y"),
        FC("&lt;&gt;&amp;&quot;&apos;\n\r", "%RMes", "<>&\"'\n\r"),
        FC("\"&lt;&gt;&amp;&quot;'&#xA;&#xD;\"", "%RMas", "<>&\"'\n\r"),
        FC("    ab|",                   "%6RMes|", "ab"),
        FC("ab    |",                   "%-6RMes|", "ab"),
        FC("\"    a&amp;\"",            "%6RMas", "a&"),
        FC("\"ab    \"",                "%-6RMas", "ab"),
        FC("a&lt;",                     "%.2RMes", "a<bc"),
        FC("&lt;NULL&gt;",              "%RMes", (void *)NULL),     /* the marker is escaped like any text */
        FC("\"\"",                      "%RMas", ""),
        FC("xs",                        "%RMxs"),
        FC("Q",                         "%RMazQ"),
        /* base names */
        FC("c.txt",                     "%Rbn", "/a/b/c.txt"),
        FC("b/",                        "%Rbn", "a/b/"),
        FC("b//",                       "%Rbn", "a\\b//"),
        FC("/",                         "%Rbn", "/"),
        FC("f",                         "%Rbn", "C:\\dir\\f"),
        FC("f",                         "%Rbn", "c:f"),
        FC("plain",                     "%Rbn", "plain"),
        FC("",                          "%Rbn", ""),
        FC("<null>",                    "%Rbn", (void *)NULL),
        FC("|7",                        "%Rbx|%d", 7),
        /* function names */
        FC("foo",                       "%Rfn", "int __cdecl foo(void)"),
        FC("a::b<c d>::e",              "%Rfn", "a::b<c d>::e(x)"),
        FC("main",                      "%Rfn", "main"),
        FC("f",                         "%Rfn", "void\t f(int a)"),
        FC("<null>",                    "%Rfn", g_pszBadPtr),
        /* hex strings */
        FC("01 02 03",                  "%.3Rhxs", s_abHex),
        FC("01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10", "%Rhxs", s_abHex),
        FC("fe ff 00 41",               "%.*Rhxs", 4, &s_abHex[16]),
        FC("|",                         "%.0Rhxs|", s_abHex),
        FC("<null>",                    "%Rhxs", (void *)NULL),
        FC("<null>",                    "%Rhxd", (void *)NULL),
        FC("|7",                        "%Rhxq|%d", s_abHex, 7),
        FC("",                          "%Rhx", s_abHex),
        FC("|",                         "%Rhy|"),
        /* status codes */
        FC("VERR_INVALID_PARAMETER",    "%Rrc", -2),
        FC("VINF_SUCCESS (0) - Success.", "%Rra", 0),
        FC(RTErrGet(-2)->pszMsgShort,   "%Rrs", -2),
        FC(RTErrGet(-2)->pszMsgFull,    "%Rrf", -2),
        FC("|7",                        "%Rrx|%d", -2, 7),
        FC("",                          "%Rr", -2),
        /* Windows errors and COM status codes */
        FC(RTErrWinGet(2)->pszDefine,   "%Rwc", 2),
        FC(RTErrWinGet(2)->pszMsgFull,  "%Rwf", 2),
        FC(std::string(RTErrWinGet(2)->pszDefine) + " (0x00000002) - " + RTErrWinGet(2)->pszMsgFull, "%Rwa", 2),
        FC("|7",                        "%Rws|%d", 2, 7),
        FC(RTErrCOMGet(0x80004005)->pszDefine, "%Rhrc", 0x80004005),
        FC(RTErrCOMGet(0x80004005)->pszMsgFull, "%Rhrf", 0x80004005),
        FC(std::string(RTErrCOMGet(0x80004005)->pszDefine) + " (0x80004005) - "
           + RTErrCOMGet(0x80004005)->pszMsgFull, "%Rhra", 0x80004005),
    };
    // Uses EXPECT so that one failing row does not hide the others.
    for (const FmtCase &Case : aCases)
        EXPECT_EQ(Case.strGot, Case.strExpected) << Case.pszCall;
}

/* The fixed names above are from the status table; make sure the define-name
   rows really are the lookups' texts and not only equal by accident. */
TEST(RFmt, StatusTextsComeFromTheLookups)
{
    EXPECT_STREQ(RTErrGet(-2)->pszDefine, "VERR_INVALID_PARAMETER");
    // Pins the layout of the %Rra form: name, number in parentheses, a dash, then the full
    // message.
    EXPECT_EQ(fmt("%Rra", -2), std::string("VERR_INVALID_PARAMETER (-2) - ") + RTErrGet(-2)->pszMsgFull);
}

static std::string hexDumpLine(const uint8_t *pb, size_t off, size_t cbThis, size_t cbLine)
{
    char szBuf[64];
    std::snprintf(szBuf, sizeof(szBuf), "%016llx %04x:", (unsigned long long)(uintptr_t)(pb + off), (unsigned)off);
    std::string str(szBuf);
    for (size_t i = 0; i < cbThis; i++)
    {
        // The dash replaces the blank in front of bytes 8, 16 and so on. Byte 0 is excluded, since
        // it follows the colon.
        std::snprintf(szBuf, sizeof(szBuf), "%c%02x", i > 0 && i % 8 == 0 ? '-' : ' ', pb[off + i]);
        str += szBuf;
    }
    // Fills the place of absent bytes so that the text column lines up: 4 bytes on a 16-byte line
    // leave 12 * 3 = 36 blanks.
    str.append((cbLine - cbThis) * 3, ' ');
    str += ' ';
    // Characters from 32 to 126 show as themselves and the rest as a dot, which covers both the
    // zero byte and 0x7f.
    for (size_t i = 0; i < cbThis; i++)
        str += pb[off + i] >= 32 && pb[off + i] <= 126 ? (char)pb[off + i] : '.';
    return str;
}

TEST(RFmt, HexDump)
{
    uint8_t ab[40];
    // Steps of 7 from 0x3c pass through printable and high values and wrap to 0 at index 28, so
    // both sides of the printable range occur.
    for (size_t i = 0; i < sizeof(ab); i++)
        ab[i] = (uint8_t)(0x3c + i * 7);
    // A zero must not end the dump early, and 0x7f, set below, is the first value past the
    // printable range.
    ab[3] = 0;
    ab[5] = 0x7f;

    /* Default: 16 bytes, 16 per line, no line feed after the last line. */
    EXPECT_EQ(fmt("%Rhxd", ab), hexDumpLine(ab, 0, 16, 16));

    /* 20 bytes: a full line and a short one padded with three blanks per missing byte. */
    EXPECT_EQ(fmt("%.20Rhxd", ab), hexDumpLine(ab, 0, 16, 16) + "\n" + hexDumpLine(ab, 16, 4, 16));

    /* Width sets the bytes per line; a dash marks the 9th and 17th byte of a line. */
    EXPECT_EQ(fmt("%20.40Rhxd", ab), hexDumpLine(ab, 0, 20, 20) + "\n" + hexDumpLine(ab, 20, 20, 20));
    // The width 3 is the line length and the precision 7, read from the arguments, is the byte
    // count. That makes lines of 3, 3 and 1 bytes at offsets 0, 3 and 6.
    EXPECT_EQ(fmt("%3.*Rhxd", 7, ab), hexDumpLine(ab, 0, 3, 3) + "\n" + hexDumpLine(ab, 3, 3, 3) + "\n"
                                      + hexDumpLine(ab, 6, 1, 3));
    // The 0 gives no line length, so the default of 16 applies and 3 bytes are padded to a full
    // line.
    EXPECT_EQ(fmt("%0.3Rhxd", ab), hexDumpLine(ab, 0, 3, 16));
    // An explicit precision of 0 prints nothing; it is not treated as the missing precision that
    // means 16.
    EXPECT_EQ(fmt("%.0Rhxd|", ab), "|");

    std::string strLine = fmt("%.17Rhxd", ab);
    // Compares with literal text rather than hexDumpLine, so an error shared by helper and
    // formatter could not pass. Indexes 3 and 5 show the replaced bytes, and the dash stands
    // before the ninth.
    EXPECT_NE(strLine.find(" 3c 43 4a 00 58 7f 66 6d-74"), std::string::npos) << strLine;
}

/*
 * Output-call pattern: escaping hands unescaped runs on whole.
 */
namespace
{
// Keeps one entry per output call, so the way the text was split up can be checked as well as the
// text.
struct OutputLog
{
    std::vector<std::string> aCalls;
};
}

// Calls without data are not logged, so the expected list holds just the real pieces. Returning cb
// reports everything as written, which feeds the total length.
static size_t logOutput(void *pvArg, const char *pach, size_t cb)
{
    if (pach && cb)
        ((OutputLog *)pvArg)->aCalls.emplace_back(pach, cb);
    return cb;
}

TEST(RFmt, XmlEscapeRuns)
{
    OutputLog Log;
    size_t cch = RTStrFormat(logOutput, &Log, NULL, NULL, "%RMas", "ab<cd&&e");
    // Two escapes in a row stay separate calls, while "ab" and "cd" arrive as whole runs.
    std::vector<std::string> aExpected = { "\"", "ab", "&lt;", "cd", "&amp;", "&amp;", "e", "\"" };
    EXPECT_EQ(Log.aCalls, aExpected);
    // Counts the escaped text with its quotes: 1 + 2 + 4 + 2 + 5 + 5 + 1 + 1 = 21.
    EXPECT_EQ(cch, 21u);
}

/*
 * Custom types.
 */
namespace
{
struct HandlerCall
{
    // A copy of the name, made during the call, so comparing it later does not depend on how long
    // the handler's argument stays valid.
    std::string strType;
    const char *pszType;
    const void *pvValue;
    int         cchWidth;
    int         cchPrecision;
    unsigned    fFlags;
    void       *pvUser;
};
// Overwritten by each handler call, so a test must check it before formatting another custom type.
HandlerCall g_LastCall;
}

// Prints the value as a number and does not follow it, which lets tests pass made-up pointers such
// as (void *)42.
static size_t recordingHandler(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char *pszType, void const *pvValue,
                               int cchWidth, int cchPrecision, unsigned fFlags, void *pvUser)
{
    g_LastCall = HandlerCall{ pszType, pszType, pvValue, cchWidth, cchPrecision, fFlags, pvUser };
    // Formats through the caller's own output function, so the text lands at the right place in
    // the outer string, and returns its length as the handler's result.
    return RTStrFormat(pfnOutput, pvArgOutput, NULL, NULL, "<%s:%zu>", pszType, (size_t)(uintptr_t)pvValue);
}

// Registration takes no handle, so the names are shared by the whole process. Names left behind
// would use up slots and clash with those of later tests.
class RFmtCustom : public ::testing::Test
{
protected:
    std::vector<std::string> m_aNames;

    // Remembers a name only when registration succeeded. A refused duplicate is therefore not
    // listed twice.
    int reg(const std::string &strName, void *pvUser = NULL)
    {
        int rc = RTStrFormatTypeRegister(strName.c_str(), recordingHandler, pvUser);
        if (RT_SUCCESS(rc))
            m_aNames.push_back(strName);
        return rc;
    }

    // Results are ignored because a test may already have removed some of its names, in which case
    // the call reports that it found nothing.
    void TearDown() override
    {
        for (const std::string &strName : m_aNames)
            RTStrFormatTypeDeregister(strName.c_str());
    }
};

TEST_F(RFmtCustom, FormatsThroughHandler)
{
    int iUser = 0, iUser2 = 0;
    ASSERT_EQ(reg("point", &iUser), VINF_SUCCESS);

    char szName[] = "point";
    // Width, precision and flags are passed to the handler and not applied for it. This handler
    // ignores them, so no padding shows between "a" and "b".
    EXPECT_EQ(fmt("a%-7.3R[point]b", (void *)42), "a<point:42>b");
    EXPECT_EQ(g_LastCall.strType, "point");
    EXPECT_NE(g_LastCall.pszType, szName);
    EXPECT_EQ(g_LastCall.pvValue, (void *)42);
    EXPECT_EQ(g_LastCall.cchWidth, 7);
    EXPECT_EQ(g_LastCall.cchPrecision, 3);
    EXPECT_TRUE(g_LastCall.fFlags & RTSTR_F_LEFT);
    EXPECT_EQ(g_LastCall.pvUser, &iUser);

    // Changes the user pointer of an existing entry in place; the next formatting call must hand
    // over the new one.
    EXPECT_EQ(RTStrFormatTypeSetUser("point", &iUser2), VINF_SUCCESS);
    EXPECT_EQ(fmt("%R[point]", (void *)1), "<point:1>");
    EXPECT_EQ(g_LastCall.pvUser, &iUser2);
    EXPECT_EQ(RTStrFormatTypeSetUser("nosuch", &iUser2), VERR_FILE_NOT_FOUND);

    EXPECT_EQ(RTStrFormatTypeDeregister("point"), VINF_SUCCESS);
    EXPECT_EQ(RTStrFormatTypeDeregister("point"), VERR_FILE_NOT_FOUND);
    // The value of an unknown type is still consumed. Otherwise %d would print the 1 meant for the
    // missing type instead of 5.
    EXPECT_EQ(fmt("%R[point]%d", (void *)1, 5), "<missing:%R[point]>5");
    // The one name was removed above, so there is nothing left for TearDown to do.
    m_aNames.clear();
}

TEST_F(RFmtCustom, MalformedNames)
{
    // Registered so that the rows below fail because of their syntax and not because the name is
    // unknown.
    ASSERT_EQ(reg("ab"), VINF_SUCCESS);
    /* The value is taken even when the name is malformed; the text after "R[" stays literal. */
    EXPECT_EQ(fmt("%R[ab%d", (void *)1, 7), "ab7");
    // A second opening bracket makes the name malformed, even though a closing one follows.
    EXPECT_EQ(fmt("%R[a[b]", (void *)1), "a[b]");
    EXPECT_EQ(fmt("%R[ab", (void *)1), "ab");
    // Well formed but not registered: this gives the marker instead of literal text, and the value
    // is taken, so %d prints 3.
    EXPECT_EQ(fmt("%R[nosuch]|%d", (void *)1, 3), "<missing:%R[nosuch]>|3");
    // An empty name counts as well formed, so it is looked up and reported as missing.
    EXPECT_EQ(fmt("%R[]", (void *)1), "<missing:%R[]>");
}

TEST_F(RFmtCustom, RegistrationRules)
{
    // 46 characters is the longest name accepted; 47 is one too many.
    std::string const str46(46, 'n');
    std::string const str47(47, 'n');
    EXPECT_EQ(reg(str47), VERR_INVALID_PARAMETER);
    EXPECT_EQ(reg(str46), VINF_SUCCESS);
    EXPECT_EQ(fmt(("%R[" + str46 + "]").c_str(), (void *)3), "<" + str46 + ":3>");
    // In a format string an overlong name is no syntax error. It cannot be registered, so it ends
    // as a missing type with its name printed in full.
    EXPECT_EQ(fmt(("%R[" + str47 + "]").c_str(), (void *)3), "<missing:%R[" + str47 + "]>");
    EXPECT_EQ(reg(str46), VERR_ALREADY_EXISTS);
    EXPECT_EQ(RTStrFormatTypeRegister(NULL, recordingHandler, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTStrFormatTypeRegister("x", NULL, NULL), VERR_INVALID_POINTER);
    // Removal does not check the length separately: such a name is simply not found, whereas
    // registering it is an invalid parameter.
    EXPECT_EQ(RTStrFormatTypeDeregister(str47.c_str()), VERR_FILE_NOT_FOUND);
}

TEST_F(RFmtCustom, SortedRegistryOf64)
{
    /* Prefix names in both orders: "ab" after "abc" must still be found. */
    ASSERT_EQ(reg("abc"), VINF_SUCCESS);
    ASSERT_EQ(reg("ab"), VINF_SUCCESS);
    ASSERT_EQ(reg("a"), VINF_SUCCESS);
    ASSERT_EQ(reg("abcd"), VINF_SUCCESS);
    // The four prefix names leave 60 slots. 37 and 60 share no factor, so (i * 37) % 60 yields 0
    // to 59 once each, starting 0, 37, 14, and no duplicate comes up.
    for (unsigned i = 0; m_aNames.size() < 64; i++)
    {
        char szName[16];
        std::snprintf(szName, sizeof(szName), "t%02u", (i * 37) % 60);    /* scrambled order */
        ASSERT_EQ(reg(szName), VINF_SUCCESS) << szName;
    }
    EXPECT_EQ(reg("overflow"), VERR_TOO_MANY_OPEN_FILES);
    // The name is already registered, yet the full table is reported, so the count is checked
    // before duplicates. RegistrationRules shows VERR_ALREADY_EXISTS while there is still room.
    EXPECT_EQ(reg("abc"), VERR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(reg(std::string(47, 'z')), VERR_INVALID_PARAMETER);     /* the name is checked before the count */

    // Looks up all 64 names, which would expose an entry put in the wrong place by the scrambled
    // insertions.
    for (const std::string &strName : m_aNames)
        EXPECT_EQ(fmt(("%R[" + strName + "]").c_str(), (void *)9), "<" + strName + ":9>") << strName;

    /* Removing entries in the middle keeps the rest findable and frees a slot. */
    EXPECT_EQ(RTStrFormatTypeDeregister("ab"), VINF_SUCCESS);
    EXPECT_EQ(RTStrFormatTypeDeregister("t30"), VINF_SUCCESS);
    EXPECT_EQ(fmt("%R[ab]", (void *)1), "<missing:%R[ab]>");
    // Checks the neighbours of both removed names: "a" and "abc" around "ab", and "t29" and "t31"
    // around "t30".
    EXPECT_EQ(fmt("%R[abc]%R[a]%R[t29]%R[t31]", (void *)1, (void *)2, (void *)3, (void *)4),
              "<abc:1><a:2><t29:3><t31:4>");
    // Registered directly and not through reg(), so TearDown does not know the name and the test
    // has to remove it itself.
    EXPECT_EQ(RTStrFormatTypeRegister("zz", recordingHandler, NULL), VINF_SUCCESS);
    EXPECT_EQ(fmt("%R[zz]", (void *)5), "<zz:5>");
    EXPECT_EQ(RTStrFormatTypeDeregister("zz"), VINF_SUCCESS);
}
