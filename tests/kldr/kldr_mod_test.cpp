/*
 * Tests of the kLdr module layer: format sniffing (stubs, signatures, fat
 * Mach-O headers built by hand, whose chosen slice is told apart by the
 * signature placed in it), the dispatchers' checks over a fake interpreter
 * table, and the host query.
 */
#include "kldr-test.h"

#include "kldr/kLdrInternal.h"

using namespace kldrtest;


namespace
{

/** An "MZ" stub of cb bytes whose new-header offset is offNew, with the 32-bit word uSig there. */
Bytes makeStub(uint32_t offNew, uint32_t uSig, size_t cb = 512)
{
    // Every byte that is not set below stays 0. The table's LX case leans on this: only the
    // signature is in place, so the header behind it is all zeros and is refused as bad rather
    // than unknown.
    Bytes ab(cb, 0);
    ab[0] = 'M';
    ab[1] = 'Z';
    put32(ab, 0x3c, offNew);
    // The signature is written only where it fits: an offset below 0x40 would overwrite the stub's
    // own fields, and one past the end would write outside the vector. With cb at 512, offset
    // 0x1f0 ends at 0x1f4 and is written, while 0, 512, 0x1000 and 0x80000000 leave the body zero.
    if (offNew >= 0x40 && offNew + 4 <= cb)
        put32(ab, offNew, uSig);
    return ab;
}

// A file that starts with the given word in little-endian order and is zero behind it, so that a
// format accepted by its first word goes on to meet a header of zeros.
Bytes makeWord(uint32_t u, size_t cb = 256)
{
    Bytes ab(cb, 0);
    put32(ab, 0, u);
    return ab;
}

/** One fat entry. */
struct FatEntry
{
    // The order of the fields is the order of the braces in the tests and of the words in the
    // file. uAlign is the exponent of a power of two: 12 asks for an offset that is a multiple of
    // 4096.
    uint32_t uCpuType, uCpuSubtype, off, cb, uAlign;
    /** Signature word placed at the slice's offset. */
    uint32_t uSig;
};

/** A fat file with the entries (big-endian fields, or little-endian ones when fLittle). */
Bytes makeFat(const std::vector<FatEntry> &aEntries, bool fLittle = false, size_t cbFile = 0x10000)
{
    // The file has its full size whatever the entries say, so an offset of 0x10000 is the first
    // one outside it with the default cbFile.
    Bytes ab(cbFile, 0);
    // One writer for both byte orders. It covers the magic, the count and the entry fields, but
    // not the slice signatures, which are little-endian in either case.
    auto put = [&](size_t off, uint32_t u) { if (fLittle) put32(ab, off, u); else put32be(ab, off, u); };
    // In big-endian order this gives the bytes ca fe ba be, which read as a little-endian word are
    // 0xbebafeca. That is the value the tests use elsewhere to plant a fat signature in a slice or
    // behind a stub.
    put(0, 0xcafebabe);
    put(4, (uint32_t)aEntries.size());
    for (size_t i = 0; i < aEntries.size(); i++)
    {
        const FatEntry &E = aEntries[i];
        // The table follows the 8-byte header with 20 bytes for each entry. Entry 0 is at 8 and
        // entry 1 at 28, so with a single entry the table ends at 28, the lowest slice offset that
        // is accepted.
        size_t const off = 8 + i * 20;
        put(off, E.uCpuType);
        put(off + 4, E.uCpuSubtype);
        put(off + 8, E.off);
        put(off + 12, E.cb);
        put(off + 16, E.uAlign);
        // A uSig of 0 leaves the slice's bytes alone. A slice without room for its word before the
        // file's end is skipped, so entries with bad offsets can be described without writing
        // outside the vector.
        if (E.uSig && E.off + 4 <= cbFile)
            put32(ab, E.off, E.uSig);
    }
    return ab;
}

// Opening a NE, LE or ELF image fails with a status of its own. A slice marked with one of these
// therefore shows in the status of the open that it was the one chosen, and no complete image is
// needed behind it.
constexpr uint32_t kSigNE  = 0x454e;        /* 42025: marks a slice */
constexpr uint32_t kSigLE  = 0x454c;        /* 42027 */
constexpr uint32_t kSigELF = 0x464c457f;    /* 42029 */
constexpr uint32_t kX86    = 7;
// The x86 type 7 with the 64-bit flag 0x01000000 added, so the two types differ in the high byte
// alone.
constexpr uint32_t kAMD64  = 0x01000007;
constexpr uint32_t kPPC    = 18;

} /* anonymous namespace */


// Each case is a small file opened for any architecture, and the status tells how far the sniffing
// went: stub refused, format refused by the module layer, format handed to its interpreter, or a
// read past the end.
TEST(KLdrModSniff, Signatures)
{
    struct Case { const char *pszWhat; Bytes ab; int rc; } const aCases[] =
    {
        { "MZ, new header beyond the file",     makeStub(0x1000, 0),                    KLDR_ERR_MZ_NOT_SUPPORTED },
        { "MZ, new header at the file size",    makeStub(512, 0),                       KLDR_ERR_MZ_NOT_SUPPORTED },
        { "MZ, new header at 0",                makeStub(0, 0),                         KLDR_ERR_MZ_NOT_SUPPORTED },
        { "MZ, NE",                             makeStub(0x80, kSigNE),                 KLDR_ERR_NE_NOT_SUPPORTED },
        { "MZ, LE",                             makeStub(0x80, kSigLE),                 KLDR_ERR_LE_NOT_SUPPORTED },
        { "MZ, LX (a header of zeros)",        makeStub(0x80, 0x584c),                 KLDR_ERR_LX_BAD_HEADER },
        { "MZ, ELF",                            makeStub(0x80, kSigELF),                KLDR_ERR_ELF_NOT_SUPPORTED },
        { "MZ, unknown",                        makeStub(0x80, 0x12345678),             KLDR_ERR_UNKNOWN_FORMAT },
        { "MZ, PE with nothing behind",         makeStub(0x1f0, 0x00004550),            VERR_EOF },
        { "MZ, PE with the signature cut",      makeStub(0x80, 0x00014550),             KLDR_ERR_UNKNOWN_FORMAT },
        { "MZ, negative new-header offset",     makeStub(0x80000000, 0),                VERR_EOF },
        { "ELF",                                makeWord(kSigELF),                      KLDR_ERR_ELF_NOT_SUPPORTED },
        { "zeros",                              Bytes(256, 0),                          KLDR_ERR_UNKNOWN_FORMAT },
        { "NE at the start",                    makeWord(kSigNE),                       KLDR_ERR_NE_NOT_SUPPORTED },
        /* The Mach-O interpreter takes these; a header of zeros fails its CPU check. */
        { "Mach-O 32",                          makeWord(0xfeedface),                   KLDR_ERR_MACHO_UNSUPPORTED_MACHINE },
        { "Mach-O 64",                          makeWord(0xfeedfacf),                   KLDR_ERR_MACHO_UNSUPPORTED_MACHINE },
        { "Mach-O 32, swapped",                 makeWord(0xcefaedfe),                   KLDR_ERR_MACHO_OTHER_ENDIAN_NOT_SUPPORTED },
        { "Mach-O 64, swapped",                 makeWord(0xcffaedfe),                   KLDR_ERR_MACHO_OTHER_ENDIAN_NOT_SUPPORTED },
        { "MZ, Mach-O 64",                      makeStub(0x80, 0xfeedfacf),             KLDR_ERR_MACHO_UNSUPPORTED_MACHINE },
        { "three bytes",                        Bytes{ 1, 2, 3 },                       VERR_EOF },
    };
    // The text of the case goes into the failure message, since all cases share this one check.
    for (const Case &C : aCases)
        EXPECT_EQ(openStatus(C.ab), C.rc) << C.pszWhat;

    /* Flags other than bit 0 are refused before anything is read. */
    MemRdr Rdr(Bytes(256, 0));
    // A pointer that is neither null nor valid, so that the null check at the end proves that a
    // failed open clears the caller's variable.
    PKLDRMOD pMod = (PKLDRMOD)(uintptr_t)0x1234;
    EXPECT_EQ(kLdrModOpenFromRdr(Rdr.get(), 2, KCPUARCH_UNKNOWN, &pMod), KERR_INVALID_PARAMETER);
    // The reader counts its reads; a count of 0 proves the order, because a file of zeros would
    // otherwise fail as an unknown format.
    EXPECT_EQ(Rdr.cReads, 0u);
    // Bit 0 alone passes the flag check, so the word of zeros is read and judged, with the status
    // an open without flags gives.
    EXPECT_EQ(kLdrModOpenFromRdr(Rdr.get(), 1, KCPUARCH_UNKNOWN, &pMod), KLDR_ERR_UNKNOWN_FORMAT);
    EXPECT_EQ(pMod, nullptr);
}


// The two halves use the same stub, with its new header at 0x40, and differ only in the file's
// length: at 68 bytes the offset is followed, at 64 it is not.
TEST(KLdrModSniff, ShortStubIsNotFollowed)
{
    /* At most 64 bytes: byte 60 is not read at all. */
    Bytes ab = makeStub(0x40, kSigNE, 68);
    // The signature takes the bytes 64 to 67, so a file of 68 bytes is just long enough to reach
    // it.
    EXPECT_EQ(openStatus(ab), KLDR_ERR_NE_NOT_SUPPORTED);
    // Cutting to 64 bytes keeps the offset field at 60 to 63 complete. What stops the sniffing is
    // thus the length of the file and not a cut field.
    ab.resize(64);
    MemRdr Rdr(ab);
    PKLDRMOD pMod = NULL;
    EXPECT_EQ(kLdrModOpenFromRdr(Rdr.get(), 0, KCPUARCH_UNKNOWN, &pMod), KLDR_ERR_MZ_NOT_SUPPORTED);
    // The one read is that of the first word. Reading the offset field as well would make it two.
    EXPECT_EQ(Rdr.cReads, 1u);
}


// Every read made while sniffing is made to fail in turn, and the reader's own status has to come
// back unchanged instead of being turned into a format error.
TEST(KLdrModSniff, ReadFailures)
{
    MemRdr Rdr(makeStub(0x80, kSigNE));
    PKLDRMOD pMod = NULL;
    // A stub takes three reads in this order: the first word, the new-header offset at 0x3c, and
    // the signature at 0x80 that the offset leads to.
    for (KFOFF off : { (KFOFF)0, (KFOFF)0x3c, (KFOFF)0x80 })
    {
        Rdr.offFail = off;
        EXPECT_EQ(kLdrModOpenFromRdr(Rdr.get(), 0, KCPUARCH_UNKNOWN, &pMod), VERR_READ_ERROR) << off;
        EXPECT_EQ(pMod, nullptr);
    }
    // One good AMD64 slice, so that without a failing read the walk would get as far as the
    // slice's signature at 0x1000.
    MemRdr Fat(makeFat({ { kAMD64, 3, 0x1000, 0x100, 12, kSigNE } }));
    // Behind the magic the reads are the slice count at 4, the first entry at 8 and the chosen
    // slice's first word at 0x1000.
    for (KFOFF off : { (KFOFF)4, (KFOFF)8, (KFOFF)0x1000 })
    {
        Fat.offFail = off;
        EXPECT_EQ(kLdrModOpenFromRdr(Fat.get(), 0, KCPUARCH_UNKNOWN, &pMod), VERR_READ_ERROR) << off;
    }
}


// With no architecture asked for, an AMD64 slice wins wherever it stands, and without one the
// first slice is taken: ppc+i386 gives ppc, ppc+amd64 gives amd64. With an architecture asked for,
// only a slice of that architecture will do, and a file without one is a mismatch.
TEST(KLdrModSniff, FatSliceChoice)
{
    // The three common slices carry different signatures, so NE stands for the AMD64 slice, LE for
    // the x86 one and ELF for the PowerPC one in the expected statuses below.
    FatEntry const Amd64 = { kAMD64, 3, 0x1000, 0x100, 12, kSigNE };
    FatEntry const I386  = { kX86, 3, 0x2000, 0x100, 12, kSigLE };
    FatEntry const Ppc   = { kPPC, 0, 0x3000, 0x100, 12, kSigELF };
    // Entries are checked as the walk reaches them. A bad x86 subtype in front of the AMD64 slice
    // fails the open, while behind it the walk is already over. A PowerPC slice does not end the
    // walk, so a bad entry after it still counts. The capability bit 0x80000000 is accepted for
    // AMD64 and refused for x86.
    struct Case
    {
        const char             *pszWhat;
        std::vector<FatEntry>   aEntries;
        KCPUARCH                enmArch;
        // Stands for the chosen slice where it is one of the three format statuses; the other
        // values are failures of the walk itself.
        int                     rc;
        bool                    fLittle;
    } const aCases[] =
    {
        { "amd64+i386, any",            { Amd64, I386 },            KCPUARCH_UNKNOWN,   KLDR_ERR_NE_NOT_SUPPORTED, false },
        { "i386+amd64, any",            { I386, Amd64 },            KCPUARCH_UNKNOWN,   KLDR_ERR_NE_NOT_SUPPORTED, false },
        { "amd64+i386, x86",            { Amd64, I386 },            KCPUARCH_X86_32,    KLDR_ERR_LE_NOT_SUPPORTED, false },
        { "amd64+i386, amd64",          { I386, Amd64 },            KCPUARCH_AMD64,     KLDR_ERR_NE_NOT_SUPPORTED, false },
        { "i386 only, any",             { I386 },                   KCPUARCH_UNKNOWN,   KLDR_ERR_LE_NOT_SUPPORTED, false },
        { "i386 only, amd64",           { I386 },                   KCPUARCH_AMD64,     KLDR_ERR_CPU_ARCH_MISMATCH, false },
        { "ppc only, any",              { Ppc },                    KCPUARCH_UNKNOWN,   KLDR_ERR_ELF_NOT_SUPPORTED, false },
        { "ppc only, amd64",            { Ppc },                    KCPUARCH_AMD64,     KLDR_ERR_CPU_ARCH_MISMATCH, false },
        { "ppc+i386, any",              { Ppc, I386 },              KCPUARCH_UNKNOWN,   KLDR_ERR_ELF_NOT_SUPPORTED, false },
        { "ppc+amd64, any",             { Ppc, Amd64 },             KCPUARCH_UNKNOWN,   KLDR_ERR_NE_NOT_SUPPORTED, false },
        { "little-endian fields",       { I386, Amd64 },            KCPUARCH_UNKNOWN,   KLDR_ERR_NE_NOT_SUPPORTED, true },
        { "x86 subtype 11 first",       { { kX86, 11, 0x2000, 0, 12, 0 }, Amd64 },
                                                                    KCPUARCH_UNKNOWN,   KLDR_ERR_FAT_UNSUPPORTED_CPU_SUBTYPE, false },
        { "x86 subtype 11 after match", { Amd64, { kX86, 11, 0x2000, 0, 12, 0 } },
                                                                    KCPUARCH_UNKNOWN,   KLDR_ERR_NE_NOT_SUPPORTED, false },
        { "x86 subtype with caps bit",  { { kX86, 0x80000003, 0x2000, 0, 12, kSigLE } },
                                                                    KCPUARCH_X86_32,    KLDR_ERR_FAT_UNSUPPORTED_CPU_SUBTYPE, false },
        { "x86 subtype 132",            { { kX86, 132, 0x2000, 0, 12, kSigLE } },
                                                                    KCPUARCH_X86_32,    KLDR_ERR_LE_NOT_SUPPORTED, false },
        { "amd64 subtype with caps",    { { kAMD64, 0x80000003, 0x1000, 0, 12, kSigNE } },
                                                                    KCPUARCH_AMD64,     KLDR_ERR_NE_NOT_SUPPORTED, false },
        { "amd64 subtype 4",            { { kAMD64, 4, 0x1000, 0, 12, kSigNE } },
                                                                    KCPUARCH_AMD64,     KLDR_ERR_FAT_UNSUPPORTED_CPU_SUBTYPE, false },
        { "no slices",                  { },                        KCPUARCH_UNKNOWN,   KLDR_ERR_FAT_INVALID, false },
        { "slice inside the table",     { { kAMD64, 3, 20, 0, 0, 0 } },
                                                                    KCPUARCH_UNKNOWN,   KLDR_ERR_FAT_INVALID, false },
        { "slice at the table's end",   { { kAMD64, 3, 28, 0, 0, kSigNE } },
                                                                    KCPUARCH_UNKNOWN,   KLDR_ERR_NE_NOT_SUPPORTED, false },
        { "slice at the file size",     { { kAMD64, 3, 0x10000, 0, 0, 0 } },
                                                                    KCPUARCH_UNKNOWN,   KLDR_ERR_FAT_INVALID, false },
        { "alignment 32",               { { kAMD64, 3, 0x1000, 0, 32, 0 } },
                                                                    KCPUARCH_UNKNOWN,   KLDR_ERR_FAT_INVALID, false },
        { "misaligned",                 { { kAMD64, 3, 0x1800, 0, 12, 0 } },
                                                                    KCPUARCH_UNKNOWN,   KLDR_ERR_FAT_INVALID, false },
        { "bad entry after a ppc one",  { Ppc, { kPPC, 0, 0x3001, 0, 1, 0 } },
                                                                    KCPUARCH_UNKNOWN,   KLDR_ERR_FAT_INVALID, false },
        { "slice is a fat header",      { { kAMD64, 3, 0x1000, 0, 12, 0xbebafeca } },
                                                                    KCPUARCH_UNKNOWN,   KLDR_ERR_UNKNOWN_FORMAT, false },
    };
    // The file is built anew for each case, so a case can't see signatures left by the one before.
    for (const Case &C : aCases)
        EXPECT_EQ(openStatus(makeFat(C.aEntries, C.fLittle), C.enmArch), C.rc) << C.pszWhat;

    /* A huge slice count: the first entry's offset lies inside the (virtual) table. */
    Bytes ab = makeFat({ Amd64 });
    // The count would put the table's end at 8 + 4294967295 * 20 = 85899345908, far behind the
    // file and the slice at 0x1000. The open must fail on the first entry without walking on.
    put32be(ab, 4, 0xffffffff);
    EXPECT_EQ(openStatus(ab), KLDR_ERR_FAT_INVALID);

    /* An "MZ" slice takes its new-header offset from byte 60 of the file, that is of the fat header. */
    ab = makeFat({ { kAMD64, 3, 0x1000, 0x100, 12, 0 } });
    ab[0x1000] = 'M';
    ab[0x1001] = 'Z';
    // Byte 60 lies behind the table, which ends at 28 for one entry, so the write does not damage
    // the entry. Had the offset been taken relative to the slice, it would have been read at
    // 0x103c, which is 0.
    put32(ab, 0x3c, 0x2000);
    put32(ab, 0x2000, kSigLE);
    EXPECT_EQ(openStatus(ab), KLDR_ERR_LE_NOT_SUPPORTED);

    /* An "MZ" slice whose new-header offset (byte 60 of the file) is 0 leads back to the fat header,
       which is not followed a second time. */
    ab = makeFat({ { kAMD64, 3, 0x1000, 0x100, 12, 0 } });
    // Byte 60 keeps the 0 from makeFat here, unlike in the case above, so the next word looked at
    // is the fat magic at the start of the file.
    ab[0x1000] = 'M';
    ab[0x1001] = 'Z';
    EXPECT_EQ(openStatus(ab), KLDR_ERR_UNKNOWN_FORMAT);

    /* A fat header behind an "MZ" stub is not followed. */
    EXPECT_EQ(openStatus(makeStub(0x80, 0xbebafeca)), KLDR_ERR_UNKNOWN_FORMAT);
}


namespace
{

/** A fake interpreter that records what reached it. */
struct FakeCalls
{
    // Raised by most of the fake slots, so a count of 0 after a refused call shows that the
    // dispatcher stopped it. The size and UUID slots do not count.
    unsigned    cCalls = 0;
    // Starts at 1 because the test waits for a 0: the start value can't be mistaken for a cleared
    // out value.
    KLDRADDR    uValueSeen = 1;
    uint32_t    fFlagsSeen = 0;
};
// Shared by all fake slots, since a slot such as destroy gets nothing but the module. The tests
// set its fields back by hand before they look at them.
FakeCalls g_Fake;

// The fakes answer with different numbers, 7 here and 11 to 14 below, so the value handed back
// names the slot that ran. Nothing is freed, as the test keeps its module on the stack.
int fakeDestroy(PKLDRMOD) { g_Fake.cCalls++; return 7; }
int fakeQuerySymbol(PKLDRMOD, const void *, KLDRADDR, uint32_t, const char *, size_t, const char *, PFNKLDRMODGETIMPORT,
                    void *, PKLDRADDR puValue, uint32_t *)
{
    g_Fake.cCalls++;
    // Reads the out value instead of setting it, to see what the dispatcher left there before the
    // call.
    if (puValue)
        g_Fake.uValueSeen = *puValue;
    return 0;
}
int fakeEnumSymbols(PKLDRMOD, const void *, KLDRADDR, uint32_t fFlags, PFNKLDRMODENUMSYMS, void *)
{
    g_Fake.cCalls++;
    g_Fake.fFlagsSeen = fFlags;
    return 0;
}
int fakeGetImport(PKLDRMOD, const void *, uint32_t, char *, size_t) { g_Fake.cCalls++; return 11; }
int fakeEnumDbg(PKLDRMOD, const void *, PFNKLDRENUMDBG, void *) { g_Fake.cCalls++; return 12; }
KLDRADDR fakeSize(PKLDRMOD) { return 0x5000; }
int fakeGetBits(PKLDRMOD, void *, KLDRADDR, PFNKLDRMODGETIMPORT, void *) { g_Fake.cCalls++; return 13; }
int fakeRelocate(PKLDRMOD, void *, KLDRADDR, KLDRADDR, PFNKLDRMODGETIMPORT, void *) { g_Fake.cCalls++; return 14; }
// Fills 16 bytes without a look at the size; the dispatcher has to turn smaller buffers away
// before the slot runs.
int fakeUuid(PKLDRMOD, const void *, void *pv, size_t) { memset(pv, 0xab, 16); return 0; }

// Builds a table on which every dispatcher in the test can run. The table is returned by value,
// and the caller must keep it alive as long as a module points to it.
KLDRMODOPS makeFakeOps(bool fUuid)
{
    KLDRMODOPS Ops;
    // Slots that are not set below stay null, which the test uses for the mostly-done call: its
    // dispatcher has to cope with an empty slot.
    memset(&Ops, 0, sizeof(Ops));
    Ops.pszName          = "fake";
    Ops.pfnDestroy       = fakeDestroy;
    Ops.pfnQuerySymbol   = fakeQuerySymbol;
    Ops.pfnEnumSymbols   = fakeEnumSymbols;
    Ops.pfnGetImport     = fakeGetImport;
    Ops.pfnEnumDbgInfo   = fakeEnumDbg;
    Ops.pfnSize          = fakeSize;
    Ops.pfnGetBits       = fakeGetBits;
    Ops.pfnRelocateBits  = fakeRelocate;
    Ops.pfnQueryImageUuid = fUuid ? fakeUuid : NULL;
    Ops.u32EndMarker     = KLDR_OPS_END_MARKER;
    return Ops;
}

} /* anonymous namespace */


// First no call may pass the module check, then each dispatcher's own argument checks are tried,
// and at last the answers of the slots are compared. The fake module lives on the stack and has
// just its magic and table set.
TEST(KLdrMod, DispatcherChecks)
{
    KLDRMODOPS const Ops = makeFakeOps(false);
    KLDRMOD Mod;
    memset(&Mod, 0, sizeof(Mod));
    Mod.pOps = &Ops;

    /* Without the magic, or without a table, nothing reaches the interpreter. */
    for (int iCase = 0; iCase < 3; iCase++)
    {
        // Case 0 has a table but the wrong magic, case 1 the right magic but no table, and case 2
        // passes no module at all. Each thus breaks one condition that the others would not show.
        Mod.u32Magic = iCase == 1 ? KLDRMOD_MAGIC : 0x12345678;
        Mod.pOps     = iCase == 1 ? NULL : &Ops;
        PKLDRMOD pMod = iCase == 2 ? NULL : &Mod;
        KLDRADDR uValue = 0;
        uint8_t abUuid[16];
        // Set back for each case, so the check at the end of the loop counts this case's calls
        // alone.
        g_Fake.cCalls = 0;
        EXPECT_EQ(kLdrModClose(pMod), KERR_INVALID_PARAMETER);
        // An out value is supplied, so the refusal comes from the module and not from the rule
        // that one of the two outputs must be given.
        EXPECT_EQ(kLdrModQuerySymbol(pMod, NULL, 0, 1, NULL, 0, NULL, NULL, NULL, &uValue, NULL), KERR_INVALID_PARAMETER);
        EXPECT_EQ(kLdrModEnumSymbols(pMod, NULL, 0, 0, NULL, NULL), KERR_INVALID_PARAMETER);
        EXPECT_EQ(kLdrModGetImport(pMod, NULL, 0, NULL, 0), KERR_INVALID_PARAMETER);
        EXPECT_EQ(kLdrModQueryImageUuid(pMod, NULL, abUuid, 16), KERR_INVALID_PARAMETER);
        EXPECT_EQ(kLdrModEnumDbgInfo(pMod, NULL, NULL, NULL), KERR_INVALID_PARAMETER);
        // The size has no room for a status, so a bad module reads as size 0. The fake size slot
        // answers 0x5000, which would show if it were reached.
        EXPECT_EQ(kLdrModSize(pMod), 0u);
        EXPECT_EQ(kLdrModGetBits(pMod, NULL, 0, NULL, NULL), KERR_INVALID_PARAMETER);
        EXPECT_EQ(kLdrModRelocateBits(pMod, NULL, 0, 0, NULL, NULL), KERR_INVALID_PARAMETER);
        EXPECT_EQ(kLdrModMostlyDone(pMod), KERR_INVALID_PARAMETER);
        EXPECT_EQ(g_Fake.cCalls, 0u);
    }

    // The last case left the wrong magic in place, so both fields are set to good values before
    // the remaining checks.
    Mod.u32Magic = KLDRMOD_MAGIC;
    Mod.pOps     = &Ops;
    g_Fake.cCalls = 0;

    /* Symbol queries want an out value or an out kind, and a kind asking only for segmented values. */
    KLDRADDR uValue = 0x77;
    uint32_t fKind  = 0;
    EXPECT_EQ(kLdrModQuerySymbol(&Mod, NULL, 0, 1, NULL, 0, NULL, NULL, NULL, NULL, NULL), KERR_INVALID_PARAMETER);
    fKind = KLDRSYMKIND_CODE;
    EXPECT_EQ(kLdrModQuerySymbol(&Mod, NULL, 0, 1, NULL, 0, NULL, NULL, NULL, NULL, &fKind), KERR_INVALID_PARAMETER);
    EXPECT_EQ(g_Fake.cCalls, 0u);
    fKind = KLDRSYMKIND_REQ_SEGMENTED;
    EXPECT_EQ(kLdrModQuerySymbol(&Mod, NULL, 0, 1, NULL, 0, NULL, NULL, NULL, NULL, &fKind), 0);
    // Set to 1 again, so that the 0 expected below can come only from the query that follows.
    g_Fake.uValueSeen = 1;
    EXPECT_EQ(kLdrModQuerySymbol(&Mod, NULL, 0, 1, NULL, 0, NULL, NULL, NULL, &uValue, NULL), 0);
    EXPECT_EQ(g_Fake.uValueSeen, 0u);   /* the out value is cleared before the slot runs */

    // Flag bits outside the known mask are refused, while the full mask passes and reaches the
    // slot unchanged.
    EXPECT_EQ(kLdrModEnumSymbols(&Mod, NULL, 0, 2, NULL, NULL), KERR_INVALID_PARAMETER);
    EXPECT_EQ(kLdrModEnumSymbols(&Mod, NULL, 0, KLDRMOD_ENUM_SYMS_FLAGS_ALL, NULL, NULL), 0);
    EXPECT_EQ(g_Fake.fFlagsSeen, KLDRMOD_ENUM_SYMS_FLAGS_ALL);

    uint8_t abUuid[16];
    // The table has no UUID slot here, yet 15 bytes fail for their size: the buffer is judged
    // before the slot is looked for. With 16 bytes the empty slot is what counts.
    EXPECT_EQ(kLdrModQueryImageUuid(&Mod, NULL, abUuid, 15), KERR_UUID_BUFFER_TOO_SMALL);
    EXPECT_EQ(kLdrModQueryImageUuid(&Mod, NULL, abUuid, 16), KLDR_ERR_NO_IMAGE_UUID);
    // A second table rather than a change to the first, which is const. It stays in use until the
    // module is closed at the end of the test.
    KLDRMODOPS const OpsUuid = makeFakeOps(true);
    Mod.pOps = &OpsUuid;
    EXPECT_EQ(kLdrModQueryImageUuid(&Mod, NULL, abUuid, 16), 0);
    // Index 15 is the last of the 16 bytes, so the slot got the caller's buffer and filled it to
    // its end.
    EXPECT_EQ(abUuid[15], 0xab);

    /* The other dispatchers hand the slot's answer back. */
    EXPECT_EQ(kLdrModGetImport(&Mod, NULL, 0, NULL, 0), 11);
    EXPECT_EQ(kLdrModEnumDbgInfo(&Mod, NULL, NULL, NULL), 12);
    EXPECT_EQ(kLdrModSize(&Mod), 0x5000u);
    EXPECT_EQ(kLdrModGetBits(&Mod, NULL, 0, NULL, NULL), 13);
    EXPECT_EQ(kLdrModRelocateBits(&Mod, NULL, 0, 0, NULL, NULL), 14);
    EXPECT_EQ(kLdrModMostlyDone(&Mod), 0);      /* empty slot: nothing to give back */
    // Closing comes last, as a module is not to be used afterwards. The 7 is the answer of the
    // fake destroy slot, handed through.
    EXPECT_EQ(kLdrModClose(&Mod), 7);
}


TEST(KLdrMod, HostAndNames)
{
    KCPUARCH enmArch = KCPUARCH_UNKNOWN;
    KCPU     enmCpu  = KCPU_INVALID;
    // The expected answers are those of an AMD64 processor, so this test passes only where the
    // tests run on such a host.
    kCpuGetArchAndCpu(&enmArch, &enmCpu);
    EXPECT_EQ(enmArch, KCPUARCH_AMD64);
    EXPECT_EQ(enmCpu, KCPU_AMD64_BLEND);
    // The numbers of the two enumerators are pinned as well, so a changed order in the enumeration
    // does not go unnoticed.
    EXPECT_EQ((int)KCPUARCH_AMD64, 0x2803);
    EXPECT_EQ((int)KCPU_AMD64_BLEND, 26);

    // The name is what follows the last backslash, slash or colon. A path without any of them is
    // its own name, and one that ends in a slash has an empty name.
    struct { const char *pszFile, *pszName; } const aCases[] =
    {
        { "C:\\dir\\file.dll", "file.dll" }, { "file.dll", "file.dll" }, { "/a/b/", "" }, { "x:y", "y" },
    };
    for (auto const &C : aCases)
    {
        KLDRMOD Mod;
        memset(&Mod, 0, sizeof(Mod));
        // Storage handed over for the names. The longest path here has 15 characters, so 64 bytes
        // leave ample room for it and its terminator.
        char szCopy[64];
        kLdrModInitNames(&Mod, szCopy, C.pszFile, strlen(C.pszFile));
        EXPECT_STREQ(Mod.pszFilename, C.pszFile);
        EXPECT_EQ(Mod.cchFilename, strlen(C.pszFile));
        EXPECT_STREQ(Mod.pszName, C.pszName);
        EXPECT_EQ(Mod.cchName, strlen(C.pszName));
    }
}
