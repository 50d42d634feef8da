/*
 * Tests of the kLdr LX interpreter over images built by hand: an LX header
 * with its object table, page map, resident names, entry table (unused,
 * 32-bit, 16-bit and forwarder bundles), fixup page table and records,
 * import module and procedure names, and plain, iterated and compressed
 * data pages; the header and table checks, symbols and forwarders, page
 * unpacking, fixups across a page boundary, and mapping into page memory.
 */
#include "kldr-test.h"
#include "test-toolchain.h"

#include "kldr/kLdrInternal.h"

#include <nelk/ldr.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

using namespace kldrtest;


namespace
{

/** Offsets of the hand-made image (the LX header at hdrOff, the others relative to it). */
struct LxLayout
{
    size_t offObjTab = 196, offPageMap = 0, offResNames = 0, offEntries = 0, offLdrEnd = 0;
    size_t offFPageTab = 0, offFRecs = 0, offImpMods = 0, offImpProcs = 0, offFixupEnd = 0;
    // Unlike the other offsets this one counts from the start of the file. The two only differ
    // when the header does not sit at offset 0.
    size_t offDataPages = 0;
};

// Builds a valid image by default. A test either changes the fields before build(), which then
// computes sizes and offsets to match, or patches the finished bytes with the help of L. L is only
// filled in by build(), so it must not be read before that.
struct LxImage
{
    size_t   offHdr = 0;
    uint16_t uCpu = 3;
    uint32_t fModFlags = 0;
    uint32_t cbPage = 4096;
    uint8_t  bByteOrder = 0;
    // Object 1 takes two pages and object 2 one, which matches the three page map entries that
    // build() writes whatever these sizes say. Changing a size alone therefore makes the object
    // table disagree with the page map.
    uint32_t cbObj1 = 0x2000, cbObj2 = 0x1000;
    uint32_t uBase1 = 0x10000, uBase2 = 0x20000;
    // Object 1 is readable, executable and 32-bit (0x2000). Object 2 is readable and writable but
    // not shared (0x0020 is clear), which is why its segment shows up as write-copy.
    uint32_t fFlags1 = 0x2005, fFlags2 = 0x0003;
    std::string strModName = "MODULE";
    bool     fModName = true;
    /** Data of the compressed page (object 2's page). */
    Bytes    abCompressed = { 0x10, 'A', 'B', 'C', 'D', 0x42, 0x00, 0x81, 0x03, 0x03, 0x21, 0x00, 0x00, 0x00 };
    /** Iterated page (object 1's second page). */
    Bytes    abIterated = { 3, 0, 2, 0, 0x12, 0x34 };
    LxLayout L;

    Bytes build()
    {
        // Starts with a zeroed 196-byte header, so header fields that are not set below read as 0.
        // The tables are written behind the end of this buffer, so put16 and put32 have to extend
        // it.
        Bytes ab(offHdr + 196, 0);
        size_t const h = offHdr;
        auto at = [&](size_t off) { return h + off; };
        /* Loader section: objects, page map, resident names, entry table. */
        L.offPageMap = L.offObjTab + 2 * 24;
        // Three page map entries of 8 bytes each: two for object 1 and one for object 2. The names
        // follow directly.
        L.offResNames = L.offPageMap + 3 * 8;
        Bytes Names;
        auto name = [&](const std::string &str, uint16_t uOrd)
        { Names.push_back((uint8_t)str.size()); Names.insert(Names.end(), str.begin(), str.end());
          Names.push_back((uint8_t)uOrd); Names.push_back((uint8_t)(uOrd >> 8)); };
        if (fModName)
            name(strModName, 0);
        // Ordinal 3 has two names and ordinal 4 none, so that enumeration can be checked for both.
        // The ordinals must match the entry table below, where unused ordinals 1 and 2 come first.
        name("alpha", 3);
        name("alias", 3);
        name("fwdname", 5);
        name("fwdord", 6);
        name("small", 7);
        // A zero length byte ends the resident names.
        Names.push_back(0);
        // The position depends on the length of the names, so a changed or left out module name
        // moves everything behind it. Patches must go through L instead of fixed numbers.
        L.offEntries = L.offResNames + Names.size();
        // A bundle starts with its entry count and type, and ordinals are counted through the
        // bundles from 1. The bundles start at offsets 0, 2, 16, 27 and 38 of the table, and
        // several tests patch bytes at such offsets.
        Bytes Ent = {
            2, 0,                                          /* ordinals 1, 2 unused */
            2, 3, 1, 0, 1, 0x10, 0, 0, 0, 1, 0x20, 0, 0, 0, /* 3, 4: 32-bit in object 1 */
            1, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0,                /* 5: forwarder by name (procedure name at 0) */
            1, 4, 0, 0, 1, 1, 0, 16, 0, 0, 0,               /* 6: forwarder by ordinal 16 */
            1, 1, 2, 0, 1, 8, 0,                            /* 7: 16-bit in object 2 */
            0 };
        L.offLdrEnd = L.offEntries + Ent.size();

        /* Fixup section: page table (3 pages), records, import modules, procedure names. */
        L.offFPageTab = L.offLdrEnd;
        // Three pages need four table entries, because the records of page n end where those of
        // page n + 1 begin.
        L.offFRecs = L.offFPageTab + 4 * 4;
        // The records start at 0, 7, 14 and 20 and take 29 bytes together. The bad fixup cases
        // overwrite single records at these offsets, so inserting or resizing a record here means
        // adjusting them.
        Bytes Page1 = {
            0x07, 0x00, 0x00, 0x01, 0x02, 0x08, 0x00,              /* 32-bit offset at 0x100 -> object 2 + 8 */
            0x07, 0x00, 0xfe, 0x0f, 0x01, 0x20, 0x00,              /* at 4094: object 1 + 0x20, first half */
            0x08, 0x81, 0x00, 0x02, 0x01, 0x2a,                    /* self-relative at 0x200 -> import 1 ordinal 42 */
            0x07, 0x06, 0x00, 0x03, 0x01, 0x00, 0x00, 0x10, 0x00,  /* at 0x300: import 1 by name "fwdfn" + 0x10 */
        };
        // Sources are signed and relative to the page: 0xfffe is -2, so this record describes the
        // same 4 bytes as the one at 4094 of the page before. Each page only writes its own two
        // bytes of the value.
        Bytes Page2 = {
            0x07, 0x00, 0xfe, 0xff, 0x01, 0x20, 0x00,              /* at -2: the second half */
            0x27, 0x00, 0x02, 0x02, 0x00, 0x00, 0x10, 0x00, 0x20, 0x00, /* list: object 2 at 0x10 and 0x20 */
        };
        put32(ab, at(L.offFPageTab), 0);
        put32(ab, at(L.offFPageTab + 4), (uint32_t)Page1.size());
        put32(ab, at(L.offFPageTab + 8), (uint32_t)(Page1.size() + Page2.size()));
        // The third page starts and ends at 46 (29 + 17 bytes), so the compressed page has no
        // fixups.
        put32(ab, at(L.offFPageTab + 12), (uint32_t)(Page1.size() + Page2.size()));
        L.offImpMods = L.offFRecs + Page1.size() + Page2.size();
        // Length-prefixed names without an ending zero: the module count in the header (2) tells
        // where they stop.
        Bytes Mods = { 7, 'D', 'O', 'S', 'C', 'A', 'L', 'L', 3, 'L', 'I', 'B' };
        L.offImpProcs = L.offImpMods + Mods.size();
        // The names start at offsets 0, 6, 12, 16, 19 and 22, the last one being of zero length.
        // The forwarder cases refer to them by these offsets.
        Bytes Procs = { 5, 'f', 'w', 'd', 'f', 'n', 5, '#', '0', 'x', '1', '0', 3, '#', '1', '2', 2, '#', '0',
                        2, '#', 'g', 0 };
        L.offFixupEnd = L.offImpProcs + Procs.size();
        // Rounds up to a page boundary of the file, counting the header's own offset.
        L.offDataPages = (h + L.offFixupEnd + 0xfff) & ~(size_t)0xfff;

        /* Header. */
        ab[h] = 'L'; ab[h + 1] = 'X'; ab[h + 2] = bByteOrder;
        put16(ab, h + 8, uCpu);
        put32(ab, h + 16, fModFlags);
        // The entry point is given as an object number, counted from 1, and an offset in that
        // object. The stack pointer below is instead written with the object's base added,
        // 0x20800.
        put32(ab, h + 24, 1); put32(ab, h + 28, 0x40);          /* entry: object 1 + 0x40 */
        put32(ab, h + 32, 2); put32(ab, h + 36, uBase2 + 0x800); /* stack: object 2, esp */
        // The 12 is the shift for page data offsets: page map entry 1 with offset 1 finds its data
        // 1 << 12 = 4096 bytes into the data pages.
        put32(ab, h + 40, cbPage); put32(ab, h + 44, 12);
        put32(ab, h + 48, (uint32_t)(L.offFixupEnd - L.offLdrEnd));
        // The loader section is counted from the object table, not from the header, and ends where
        // the fixup section begins.
        put32(ab, h + 56, (uint32_t)(L.offLdrEnd - L.offObjTab));
        put32(ab, h + 64, (uint32_t)L.offObjTab); put32(ab, h + 68, 2);
        put32(ab, h + 72, (uint32_t)L.offPageMap);
        put32(ab, h + 88, (uint32_t)L.offResNames);
        put32(ab, h + 92, (uint32_t)L.offEntries);
        put32(ab, h + 104, (uint32_t)L.offFPageTab);
        put32(ab, h + 108, (uint32_t)L.offFRecs);
        put32(ab, h + 112, (uint32_t)L.offImpMods); put32(ab, h + 116, 2);
        put32(ab, h + 120, (uint32_t)L.offImpProcs);
        put32(ab, h + 128, (uint32_t)L.offDataPages);
        put32(ab, h + 172, 0x400);                               /* stack size */

        /* Objects and the page map: object 1 = plain page + iterated page, object 2 = compressed page. */
        auto obj = [&](size_t i, uint32_t cb, uint32_t uBase, uint32_t fFlags, uint32_t iMap, uint32_t cMap)
        { size_t const o = at(L.offObjTab + i * 24); put32(ab, o, cb); put32(ab, o + 4, uBase); put32(ab, o + 8, fFlags);
          put32(ab, o + 12, iMap); put32(ab, o + 16, cMap); put32(ab, o + 20, 0); };
        // Page map indices count from 1: object 1 owns entries 1 and 2, object 2 owns entry 3.
        obj(0, cbObj1, uBase1, fFlags1, 1, 2);
        obj(1, cbObj2, uBase2, fFlags2, 3, 1);
        auto page = [&](size_t i, uint32_t offData, uint16_t cb, uint16_t uType)
        { size_t const o = at(L.offPageMap + i * 8); put32(ab, o, offData); put16(ab, o + 4, cb); put16(ab, o + 6, uType); };
        // The types are 0 for plain, 1 for iterated and 5 for compressed data. The sizes of the
        // latter two follow the byte vectors, so a test can replace those without touching the
        // page map.
        page(0, 0, 4096, 0);
        page(1, 1, (uint16_t)abIterated.size(), 1);
        page(2, 2, (uint16_t)abCompressed.size(), 5);
        // Extends the image when a table reaches beyond its present end, so the tables need not be
        // written in file order.
        auto blob = [&](size_t off, const Bytes &B) { if (ab.size() < off + B.size()) ab.resize(off + B.size()); memcpy(&ab[off], B.data(), B.size()); };
        blob(at(L.offResNames), Names);
        blob(at(L.offEntries), Ent);
        blob(at(L.offFRecs), Page1);
        blob(at(L.offFRecs + Page1.size()), Page2);
        blob(at(L.offImpMods), Mods);
        blob(at(L.offImpProcs), Procs);
        ab.resize(L.offDataPages + 3 * 4096, 0);
        // A recognisable pattern: byte i holds the low byte of i * 7. The tests use it to tell
        // original page data from applied fixups.
        for (size_t i = 0; i < 4096; i++)
            ab[L.offDataPages + i] = (uint8_t)(i * 7);
        blob(L.offDataPages + 4096, abIterated);
        blob(L.offDataPages + 8192, abCompressed);
        return ab;
    }
};

// Opens an image from memory and closes it at the end of the scope. pMod stays NULL when opening
// fails, so the destructor has nothing to close then. Rdr is a member and hence outlives the
// destructor's body, which keeps it valid during the close. Tests must look at rc before they use
// pMod.
struct Mod
{
    MemRdr   Rdr;
    PKLDRMOD pMod = NULL;
    int      rc;
    explicit Mod(const Bytes &ab, KCPUARCH enmArch = KCPUARCH_UNKNOWN) : Rdr(ab, "/os2/dll/test.dll")
    {
        rc = kLdrModOpenFromRdr(Rdr.get(), 0, enmArch, &pMod);
    }
    ~Mod()
    {
        if (pMod)
        {
            EXPECT_EQ(kLdrModClose(pMod), 0);
        }
    }
};

/** Forwarder / import callback recording its arguments. */
struct Calls
{
    struct Call { uint32_t iImport, iSymbol; std::string strName; bool fName; };
    std::vector<Call> a;
    int rc = 0;
    static int cb(PKLDRMOD, uint32_t iImport, uint32_t iSymbol, const char *pch, size_t cch, const char *pszVersion,
                  PKLDRADDR puValue, uint32_t *pfKind, void *pvUser)
    {
        Calls *pThis = (Calls *)pvUser;
        // LX imports carry no version, so the interpreter has to pass NULL here.
        EXPECT_EQ(pszVersion, nullptr);
        // The value given back depends on the arguments, so a test can tell which import was
        // patched in: ordinal 42 gives 0x500002a, the name "fwdfn" with UINT32_MAX gives 0x5000000
        // + 0xfff + 5 * 0x100 = 0x50014ff.
        pThis->a.push_back({ iImport, iSymbol, pch ? std::string(pch, cch) : std::string(), pch != NULL });
        *puValue = 0x5000000 + iSymbol % 0x1000 + (pch ? 0x100 * cch : 0);
        *pfKind = KLDRSYMKIND_32BIT;
        // The value and kind are set even when rc is a failure, so a caller that went on
        // regardless would leave visible traces.
        return pThis->rc;
    }
};

} /* anonymous namespace */


TEST(KLdrLX, ModuleAndSegments)
{
    LxImage Img;
    Mod M(Img.build());
    ASSERT_EQ(M.rc, 0);
    PKLDRMOD pMod = M.pMod;
    EXPECT_STREQ(pMod->pOps->pszName, "LX");
    EXPECT_EQ(pMod->enmFmt, KLDRFMT_LX);
    EXPECT_EQ(pMod->enmArch, KCPUARCH_X86_32);
    EXPECT_EQ(pMod->enmCpu, KCPU_I486);
    EXPECT_EQ(pMod->enmType, KLDRTYPE_EXECUTABLE_RELOCATABLE);
    EXPECT_EQ(std::string(pMod->pszName, pMod->cchName), "MODULE");
    EXPECT_STREQ(pMod->pszFilename, "/os2/dll/test.dll");
    ASSERT_EQ(pMod->cSegments, 2u);
    PCKLDRSEG p0 = &pMod->aSegments[0], p1 = &pMod->aSegments[1];
    EXPECT_EQ(p0->cchName, 0u);
    EXPECT_EQ(p0->fFlags, 1u);             /* big default */
    EXPECT_EQ(p0->enmProt, KPROT_EXECUTE_READ);
    EXPECT_EQ(p0->cb, 0x2000u);
    EXPECT_EQ(p0->Alignment, 4096u);
    // The link address keeps the object's base, while the RVAs are packed for a relocatable
    // module: object 2 follows at 0x2000, although the bases are 0x10000 apart.
    EXPECT_EQ(p0->LinkAddress, 0x10000u);
    EXPECT_EQ(p0->offFile, -1);
    EXPECT_EQ(p0->cbFile, -1);
    EXPECT_EQ(p0->RVA, 0u);
    EXPECT_EQ(p0->cbMapped, 0x2000u);
    EXPECT_EQ(p1->enmProt, KPROT_WRITECOPY);
    EXPECT_EQ(p1->RVA, 0x2000u);
    EXPECT_EQ(kLdrModSize(pMod), 0x3000u);

    /* Imports, stack, entry, debug information. */
    EXPECT_EQ(pMod->pOps->pfnNumberOfImports(pMod, NULL), 2);
    char szName[16];
    EXPECT_EQ(kLdrModGetImport(pMod, NULL, 0, szName, sizeof(szName)), 0);
    EXPECT_STREQ(szName, "DOSCALL");
    EXPECT_EQ(kLdrModGetImport(pMod, NULL, 1, szName, sizeof(szName)), 0);
    EXPECT_STREQ(szName, "LIB");
    // "DOSCALL" needs 8 bytes with its terminator. With 7 the name is cut to six characters and
    // still terminated, and the status tells of it.
    EXPECT_EQ(kLdrModGetImport(pMod, NULL, 0, szName, 7), KERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szName, "DOSCAL");
    EXPECT_EQ(kLdrModGetImport(pMod, NULL, 2, szName, sizeof(szName)), KLDR_ERR_IMPORT_ORDINAL_OUT_OF_BOUNDS);
    KLDRSTACKINFO Stack;
    EXPECT_EQ(pMod->pOps->pfnGetStackInfo(pMod, NULL, 0x800000, &Stack), 0);
    // The stack grows down from the stack pointer: 0x20800 less the size 0x400 gives its lowest
    // address 0x20400. In a mapped image that is object 2's RVA 0x2000 plus 0x400.
    EXPECT_EQ(Stack.LinkAddress, 0x20400u);
    EXPECT_EQ(Stack.Address, 0x800000u + 0x2000 + 0x400);
    EXPECT_EQ(Stack.cbStack, 0x400u);
    EXPECT_EQ(Stack.cbStackThread, 0u);
    KLDRADDR uEntry = 0;
    EXPECT_EQ(pMod->pOps->pfnQueryMainEntrypoint(pMod, NULL, KLDRMOD_BASEADDRESS_LINK, &uEntry), 0);
    EXPECT_EQ(uEntry, 0x10040u);
    EXPECT_EQ(pMod->pOps->pfnHasDbgInfo(pMod, NULL), KLDR_ERR_NO_DEBUG_INFO);
    EXPECT_EQ(pMod->pOps->pfnCallInit(pMod, 0), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(pMod->pOps->pfnCallTerm(pMod, 0), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(pMod->pOps->pfnAllocTLS(pMod), KLDR_ERR_NOT_MAPPED);
    // Thread calls succeed without a mapping, unlike the init, term and TLS calls above.
    EXPECT_EQ(pMod->pOps->pfnCallThread(pMod, 0, 1), 0);
    EXPECT_EQ(pMod->pOps->pfnQueryImageUuid, nullptr);
    EXPECT_EQ(pMod->pOps->pfnUnmap(pMod), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(pMod->pOps->pfnReload(pMod), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(pMod->pOps->pfnFixupMapping(pMod, NULL, NULL), KLDR_ERR_NOT_MAPPED);
    unsigned cDbg = 0;
    EXPECT_EQ(kLdrModEnumDbgInfo(pMod, NULL, [](PKLDRMOD, uint32_t, KLDRDBGINFOTYPE, int16_t, int16_t, const char *, KFOFF,
                                                KLDRADDR, KLDRSIZE, const char *, void *pv) -> int
                                 { ++*(unsigned *)pv; return 0; }, &cDbg), 0);
    EXPECT_EQ(cDbg, 0u);

    /* Module types, CPUs and the spanning of mapped sizes. */
    struct TypeCase { uint32_t fModFlags; uint16_t uCpu; KLDRTYPE enmType; KCPUARCH enmArch; KCPU enmCpu; uint64_t cbMapped0; } const aTypes[] =
    {
        { 0x00000010, 2, KLDRTYPE_EXECUTABLE_FIXED,           KCPUARCH_X86_32, KCPU_I386,    0x10000 },
        { 0x00008000, 1, KLDRTYPE_SHARED_LIBRARY_RELOCATABLE, KCPUARCH_X86_16, KCPU_I80286,  0x2000 },
        { 0x00018008, 3, KLDRTYPE_SHARED_LIBRARY_FIXED,       KCPUARCH_X86_32, KCPU_I486,    0x10000 },
        { 0x00028000, 3, KLDRTYPE_SHARED_LIBRARY_RELOCATABLE, KCPUARCH_X86_32, KCPU_I486,    0x2000 },
        { 0x00030000, 3, KLDRTYPE_INVALID,                    KCPUARCH_X86_32, KCPU_I486,    0x2000 },
    };
    // Fixed modules keep the distance of their objects, so the first segment spans 0x20000 -
    // 0x10000 = 0x10000 bytes, while relocatable ones only take the object's own 0x2000. A type
    // the interpreter does not map to a known one still opens and is reported as KLDRTYPE_INVALID.
    for (const TypeCase &T : aTypes)
    {
        LxImage I;
        I.fModFlags = T.fModFlags;
        I.uCpu = T.uCpu;
        Mod X(I.build());
        ASSERT_EQ(X.rc, 0) << T.fModFlags;
        EXPECT_EQ(X.pMod->enmType, T.enmType) << T.fModFlags;
        EXPECT_EQ(X.pMod->enmArch, T.enmArch) << T.fModFlags;
        EXPECT_EQ(X.pMod->enmCpu, T.enmCpu) << T.fModFlags;
        EXPECT_EQ(X.pMod->aSegments[0].cbMapped, T.cbMapped0) << T.fModFlags;
    }

    /* Protections and segment flags by object flags. */
    struct ProtCase { uint32_t fFlags; KPROT enmProt; uint32_t fSegFlags; } const aProts[] =
    {
        { 0x0000, KPROT_NOACCESS, 0 }, { 0x0001, KPROT_READONLY, 0 }, { 0x0002, KPROT_WRITECOPY, 0 },
        { 0x0022, KPROT_READWRITE, 0 }, { 0x0004, KPROT_EXECUTE, 0 }, { 0x0005, KPROT_EXECUTE_READ, 0 },
        { 0x0006, KPROT_EXECUTE_WRITECOPY, 0 }, { 0x0027, KPROT_EXECUTE_READWRITE, 0 }, { 0x0021, KPROT_READONLY, 0 },
        { 0x0008, KPROT_READONLY, 0 }, { 0x1005, KPROT_EXECUTE_READ, 2 }, { 0x5005, KPROT_EXECUTE_READ, 4 },
        { 0xf005, KPROT_EXECUTE_READ, 8 },
    };
    // Write access is copy-on-write unless the shared bit 0x0020 is set too, and that bit changes
    // nothing for an object that is not writable (0x0021). The resource flag 0x0008 alone already
    // gives read access.
    for (const ProtCase &P : aProts)
    {
        LxImage I;
        I.fFlags2 = P.fFlags;
        Mod X(I.build());
        ASSERT_EQ(X.rc, 0) << P.fFlags;
        EXPECT_EQ(X.pMod->aSegments[1].enmProt, P.enmProt) << std::hex << P.fFlags;
        EXPECT_EQ(X.pMod->aSegments[1].fFlags, P.fSegFlags) << std::hex << P.fFlags;
    }
}

TEST(KLdrLX, HeaderAndTableChecks)
{
    // Edit runs before build() and keeps the image consistent around the change. Patch runs on the
    // finished bytes and breaks one field only. The plain numbers in the patches are header
    // offsets, which equal file offsets here because offHdr is 0.
    struct Case { const char *pszWhat; std::function<void(LxImage &)> Edit; std::function<void(Bytes &, const LxLayout &)> Patch; int rc; };
    auto none = [](Bytes &, const LxLayout &) {};
    Case const aCases[] =
    {
        { "valid",                  [](LxImage &) {}, none, 0 },
        { "byte order 1",           [](LxImage &I) { I.bByteOrder = 1; }, none, KLDR_ERR_LX_BAD_HEADER },
        { "page size 8192",         [](LxImage &I) { I.cbPage = 8192; }, none, KLDR_ERR_LX_BAD_HEADER },
        { "CPU 4",                  [](LxImage &I) { I.uCpu = 4; }, none, KLDR_ERR_LX_BAD_HEADER },
        { "CPU 0",                  [](LxImage &I) { I.uCpu = 0; }, none, KLDR_ERR_LX_BAD_HEADER },
        { "word order",             [](LxImage &) {}, [](Bytes &ab, const LxLayout &) { ab[3] = 1; }, KLDR_ERR_LX_BAD_HEADER },
        { "level",                  [](LxImage &) {}, [](Bytes &ab, const LxLayout &) { ab[4] = 1; }, KLDR_ERR_LX_BAD_HEADER },
        { "data pages beyond file", [](LxImage &) {}, [](Bytes &ab, const LxLayout &) { put32(ab, 128, 0x100000); }, KLDR_ERR_LX_BAD_HEADER },
        { "loader beyond file",     [](LxImage &) {}, [](Bytes &ab, const LxLayout &) { put32(ab, 56, 0x100000); }, KLDR_ERR_LX_BAD_HEADER },
        { "nonresident beyond",     [](LxImage &) {}, [](Bytes &ab, const LxLayout &) { put32(ab, 136, 0x10); put32(ab, 140, 0x100000); }, KLDR_ERR_LX_BAD_HEADER },
        { "object table in header", [](LxImage &) {}, [](Bytes &ab, const LxLayout &) { put32(ab, 64, 100); }, KLDR_ERR_LX_BAD_LOADER_SECTION },
        { "objects beyond section", [](LxImage &) {}, [](Bytes &ab, const LxLayout &) { put32(ab, 68, 200); }, KLDR_ERR_LX_BAD_LOADER_SECTION },
        { "resources beyond",       [](LxImage &) {}, [](Bytes &ab, const LxLayout &L) { put32(ab, 80, (uint32_t)L.offObjTab); put32(ab, 84, 100); }, KLDR_ERR_LX_BAD_LOADER_SECTION },
        { "entry table outside",    [](LxImage &) {}, [](Bytes &ab, const LxLayout &L) { put32(ab, 92, (uint32_t)L.offFixupEnd); }, KLDR_ERR_LX_BAD_LOADER_SECTION },
        { "records outside",        [](LxImage &) {}, [](Bytes &ab, const LxLayout &L) { put32(ab, 108, (uint32_t)L.offFixupEnd + 1); }, KLDR_ERR_LX_BAD_FIXUP_SECTION },
        { "import modules run out", [](LxImage &) {}, [](Bytes &ab, const LxLayout &L) { put32(ab, 112, (uint32_t)L.offFixupEnd - 1); }, KLDR_ERR_LX_BAD_FIXUP_SECTION },
        { "no module name",         [](LxImage &I) { I.fModName = false; }, none, KLDR_ERR_LX_NO_SONAME },
        { "no resident names",      [](LxImage &) {}, [](Bytes &ab, const LxLayout &) { put32(ab, 88, 0); }, KLDR_ERR_LX_NO_SONAME },
        { "module name with a NUL", [](LxImage &I) { I.strModName = std::string("MO\0DULE", 7); }, none, KLDR_ERR_LX_BAD_SONAME },
        { "object size 0",          [](LxImage &I) { I.cbObj2 = 0; }, none, KLDR_ERR_LX_BAD_OBJECT_TABLE },
        { "object base unaligned",  [](LxImage &I) { I.uBase2 = 0x20010; }, none, KLDR_ERR_LX_BAD_OBJECT_TABLE },
        { "object wraps",           [](LxImage &I) { I.uBase2 = 0xfffff000; I.cbObj2 = 0x2000; }, none, KLDR_ERR_LX_BAD_OBJECT_TABLE },
        { "more pages than size",   [](LxImage &I) { I.cbObj1 = 0x1000; }, none, KLDR_ERR_LX_BAD_OBJECT_TABLE },
        { "overlapping objects",    [](LxImage &I) { I.uBase2 = 0x11000; }, none, KLDR_ERR_LX_BAD_OBJECT_TABLE },
        { "overlapping resource",   [](LxImage &I) { I.uBase2 = 0x11000; I.fFlags2 = 0x8; }, none, 0 },
        { "page map entries out",   [](LxImage &) {}, [](Bytes &ab, const LxLayout &L) { put32(ab, L.offObjTab + 24 + 12, 60); }, KLDR_ERR_LX_BAD_OBJECT_TABLE },
        { "not LX",                 [](LxImage &) {}, [](Bytes &ab, const LxLayout &) { ab[1] = 'E'; }, KLDR_ERR_LE_NOT_SUPPORTED },
    };
    // The object cases differ in small ways: 0xfffff000 + 0x2000 leaves the 32-bit range, and
    // 0x11000 lies inside object 1 (0x10000 to 0x12000). That same overlap is accepted when the
    // object is a resource (0x0008).
    for (const Case &C : aCases)
    {
        // A new image for each case, so that changes do not add up. Img.L belongs to exactly this
        // build.
        LxImage Img;
        C.Edit(Img);
        Bytes ab = Img.build();
        C.Patch(ab, Img.L);
        EXPECT_EQ(openStatus(ab), C.rc) << C.pszWhat;
    }

    /* The interpreter itself refuses other signatures; the architecture request is checked. */
    LxImage Img;
    Bytes ab = Img.build();
    EXPECT_EQ(openStatus(ab, KCPUARCH_AMD64), KLDR_ERR_CPU_ARCH_MISMATCH);
    EXPECT_EQ(openStatus(ab, KCPUARCH_X86_32), 0);
    // Calls the interpreter's create function directly, since the general opener looks at the
    // signature first and might never hand a file of zeros to it.
    MemRdr Rdr(Bytes(256, 0));
    PKLDRMOD pMod = NULL;
    EXPECT_EQ(g_kLdrModLXOps.pfnCreate(&g_kLdrModLXOps, Rdr.get(), 0, KCPUARCH_UNKNOWN, 0, &pMod), KLDR_ERR_UNKNOWN_FORMAT);

    /* Behind an "MZ" stub: offsets from the header, data pages from the file start. */
    LxImage Stub;
    Stub.offHdr = 0x80;
    Bytes abStub = Stub.build();
    abStub[0] = 'M';
    abStub[1] = 'Z';
    // The MZ header holds the offset of the new header at 0x3c, which leads the opener to the LX
    // header at 0x80.
    put32(abStub, 0x3c, 0x80);
    Mod M(abStub);
    ASSERT_EQ(M.rc, 0);
    std::vector<uint8_t> abBits(0x3000);
    Calls C;
    EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), 0x10000, Calls::cb, &C), 0);
    // The compressed page can only come out right if its tables were found relative to the header
    // and its data relative to the file.
    EXPECT_EQ(abBits[0x2000], 'A');
}

TEST(KLdrLX, SymbolsAndForwarders)
{
    LxImage Img;
    Mod M(Img.build());
    ASSERT_EQ(M.rc, 0);
    PKLDRMOD pMod = M.pMod;
    // Looks a symbol up at base 0x400000. With a name the ordinal passed is UINT32_MAX, so that a
    // hit can only come from the name. The kind is cleared first, so no value of an earlier query
    // can satisfy a check.
    auto query = [&](uint32_t iOrd, const char *pszName, PFNKLDRMODGETIMPORT pfn, void *pv, KLDRADDR *pu, uint32_t *pf)
    {
        *pf = 0;
        return kLdrModQuerySymbol(pMod, NULL, 0x400000, pszName ? UINT32_MAX : iOrd, pszName,
                                  pszName ? strlen(pszName) : 0, NULL, pfn, pv, pu, pf);
    };
    KLDRADDR uValue = 0;
    uint32_t fKind = 0;
    /* After an unused bundle of 2, the first 32-bit entry is ordinal 3. */
    EXPECT_EQ(query(3, NULL, NULL, NULL, &uValue, &fKind), 0);
    // Base plus object 1's RVA 0 plus the entry's offset 0x10.
    EXPECT_EQ(uValue, 0x400010u);
    EXPECT_EQ(fKind, KLDRSYMKIND_32BIT);
    EXPECT_EQ(query(0, "alpha", NULL, NULL, &uValue, &fKind), 0);
    EXPECT_EQ(uValue, 0x400010u);
    EXPECT_EQ(query(4, NULL, NULL, NULL, &uValue, &fKind), 0);
    EXPECT_EQ(uValue, 0x400020u);
    EXPECT_EQ(query(7, NULL, NULL, NULL, &uValue, &fKind), 0);
    // Object 2 lies at RVA 0x2000, and the entry's offset is 8.
    EXPECT_EQ(uValue, 0x402008u);
    EXPECT_EQ(fKind, KLDRSYMKIND_16BIT);
    // 0 is no valid ordinal, 1 and 2 are in the unused bundle, and 8 is the first one behind the
    // table.
    for (uint32_t iOrd : { 0u, 1u, 2u, 8u, 1000u })
        EXPECT_EQ(query(iOrd, NULL, NULL, NULL, &uValue, &fKind), KLDR_ERR_SYMBOL_NOT_FOUND) << iOrd;
    // "MODULE" is in the resident names, but with ordinal 0 it names the module and no symbol.
    // "alph" and "alphas" make sure that lengths are compared as well as characters.
    for (const char *psz : { "MODULE", "alph", "alphas", "nothing" })
        EXPECT_EQ(query(0, psz, NULL, NULL, &uValue, &fKind), KLDR_ERR_SYMBOL_NOT_FOUND) << psz;
    // One character more than a length byte can hold, so no name in the table can match. Cutting
    // the length to 8 bits would turn it into 0.
    std::string const strLong(256, 'a');
    EXPECT_EQ(query(0, strLong.c_str(), NULL, NULL, &uValue, &fKind), KLDR_ERR_SYMBOL_NOT_FOUND);

    /* Forwarders: by procedure name, by ordinal; without a callback 42045. */
    EXPECT_EQ(query(5, NULL, NULL, NULL, &uValue, &fKind), KLDR_ERR_FORWARDER_SYMBOL);
    Calls C;
    EXPECT_EQ(query(0, "fwdname", Calls::cb, &C, &uValue, &fKind), 0);
    // The callback only sets the 32-bit kind. The forwarder flag is added to it by the query.
    EXPECT_EQ(fKind, KLDRSYMKIND_32BIT | KLDRSYMKIND_FORWARDER);
    ASSERT_EQ(C.a.size(), 1u);
    EXPECT_EQ(C.a[0].iImport, 0u);
    // UINT32_MAX stands for "no ordinal", so the callback has to go by the name. The import index
    // counts from 0, although the entry says module 1.
    EXPECT_EQ(C.a[0].iSymbol, UINT32_MAX);
    EXPECT_EQ(C.a[0].strName, "fwdfn");
    EXPECT_EQ(query(6, NULL, Calls::cb, &C, &uValue, &fKind), 0);
    ASSERT_EQ(C.a.size(), 2u);
    EXPECT_EQ(C.a[1].iSymbol, 16u);
    EXPECT_FALSE(C.a[1].fName);
    C.rc = VERR_SYMBOL_NOT_FOUND;
    EXPECT_EQ(query(6, NULL, Calls::cb, &C, &uValue, &fKind), VERR_SYMBOL_NOT_FOUND);

    /* "#" procedure names: the ordinal behind them. */
    struct Fwd { uint32_t offName; int rc; uint32_t iSymbol; } const aFwd[] =
    {
        { 6, 0, 16 }, { 12, 0, 12 }, { 16, KLDR_ERR_LX_BAD_FORWARDER, 0 }, { 19, KLDR_ERR_LX_BAD_FORWARDER, 0 },
        { 22, KLDR_ERR_LX_BAD_FORWARDER, 0 } /* zero length */, { 0x1000, KLDR_ERR_LX_BAD_FORWARDER, 0 },
    };
    // The offsets pick names of the image's procedure table: "#0x10" and "#12" are accepted as
    // hexadecimal and decimal ordinals, while "#0", "#g", the empty name and an offset outside the
    // table are refused. The refusal comes at the query, as opening succeeds in each case.
    for (const Fwd &F : aFwd)
    {
        LxImage I;
        Bytes ab = I.build();
        /* Ordinal 5's entry: bundle header at offEntries + 16, entry at + 20: flags, module, u32 name offset. */
        put32(ab, I.L.offEntries + 16 + 4 + 3, F.offName);
        Mod X(ab);
        ASSERT_EQ(X.rc, 0);
        Calls CF;
        uint32_t fK = 0;
        EXPECT_EQ(kLdrModQuerySymbol(X.pMod, NULL, 0, 5, NULL, 0, NULL, Calls::cb, &CF, &uValue, &fK), F.rc) << F.offName;
        if (!F.rc)
        {
            ASSERT_EQ(CF.a.size(), 1u);
            // A "#" name arrives at the callback as an ordinal without any name.
            EXPECT_EQ(CF.a[0].iSymbol, F.iSymbol);
            EXPECT_FALSE(CF.a[0].fName);
        }
    }
    /* Module ordinal out of range. */
    {
        LxImage I;
        Bytes ab = I.build();
        // The entry's module number follows its flags byte. It counts from 1 and the image has two
        // modules, so 3 is the first one out of range.
        put16(ab, I.L.offEntries + 16 + 4 + 1, 3);
        Mod X(ab);
        ASSERT_EQ(X.rc, 0);
        uint32_t fK = 0;
        EXPECT_EQ(kLdrModQuerySymbol(X.pMod, NULL, 0, 5, NULL, 0, NULL, Calls::cb, &C, &uValue, &fK), KLDR_ERR_LX_BAD_FORWARDER);
    }

    /* Enumeration: every name of an ordinal, or the entry once without one. */
    struct Sym { uint32_t iOrd; std::string strName; KLDRADDR uValue; uint32_t fKind; };
    std::vector<Sym> aSyms;
    auto pfn = [](PKLDRMOD, uint32_t iSym, const char *pch, size_t cch, const char *, KLDRADDR uValue, uint32_t fKind,
                  void *pv) -> int
    {
        ((std::vector<Sym> *)pv)->push_back({ iSym, pch ? std::string(pch, cch) : std::string("<none>"), uValue, fKind });
        return 0;
    };
    ASSERT_EQ(kLdrModEnumSymbols(pMod, NULL, 0x400000, 0, pfn, &aSyms), 0);
    // Ordinal 3 comes twice, for "alpha" and "alias", 4 once without a name, and 5, 6 and 7 once
    // each. The unused ordinals are left out.
    ASSERT_EQ(aSyms.size(), 6u);
    EXPECT_EQ(aSyms[0].iOrd, 3u);
    EXPECT_EQ(aSyms[0].strName, "alpha");
    EXPECT_EQ(aSyms[0].uValue, 0x400010u);
    EXPECT_EQ(aSyms[1].strName, "alias");
    EXPECT_EQ(aSyms[2].iOrd, 4u);
    EXPECT_EQ(aSyms[2].strName, "<none>");
    EXPECT_EQ(aSyms[3].strName, "fwdname");
    // Enumeration does not resolve forwarders: it reports them with value 0 and the forwarder flag
    // alone, as there is no import callback to ask.
    EXPECT_EQ(aSyms[3].uValue, 0u);
    EXPECT_EQ(aSyms[3].fKind, KLDRSYMKIND_FORWARDER);
    EXPECT_EQ(aSyms[5].iOrd, 7u);
    unsigned cCalls = 0;
    EXPECT_EQ(kLdrModEnumSymbols(pMod, NULL, 0, 0, [](PKLDRMOD, uint32_t, const char *, size_t, const char *, KLDRADDR,
                                                      uint32_t, void *pv) -> int { ++*(unsigned *)pv; return 9; }, &cCalls), 9);
    EXPECT_EQ(cCalls, 1u);

    /* A bad bundle type and a bad object number. */
    for (unsigned iCase = 0; iCase < 2; iCase++)
    {
        LxImage I;
        Bytes ab = I.build();
        if (iCase == 0)
            ab[I.L.offEntries + 3] = 9;        /* second bundle's type */
        else
            put16(ab, I.L.offEntries + 4, 3);  /* second bundle's object */
        Mod X(ab);
        // Opening does not look into the bundles, so the damage only shows once a lookup or an
        // enumeration reaches the second bundle.
        ASSERT_EQ(X.rc, 0);
        uint32_t fK = 0;
        EXPECT_EQ(kLdrModQuerySymbol(X.pMod, NULL, 0, 3, NULL, 0, NULL, NULL, NULL, &uValue, &fK), KLDR_ERR_LX_BAD_ENTRY_TABLE);
        std::vector<Sym> aX;
        EXPECT_EQ(kLdrModEnumSymbols(X.pMod, NULL, 0, 0, pfn, &aX), KLDR_ERR_LX_BAD_ENTRY_TABLE);
    }
}

TEST(KLdrLX, PagesAndFixups)
{
    LxImage Img;
    Bytes const ab = Img.build();
    Mod M(ab);
    ASSERT_EQ(M.rc, 0);
    // Filled with 0x55, so that the checks for zero bytes prove that the interpreter wrote them.
    std::vector<uint8_t> abBits(0x3000, 0x55);
    Calls C;
    KLDRADDR const uBase = 0x00800000;
    ASSERT_EQ(kLdrModGetBits(M.pMod, abBits.data(), uBase, Calls::cb, &C), 0);
    Bytes const Bits(abBits.begin(), abBits.end());

    /* Plain page with its fixups. */
    EXPECT_EQ(Bits[0], 0);
    EXPECT_EQ(Bits[1], 7);
    // Object 2's RVA 0x2000 plus offset 8, at the base the caller asked for: 0x802008.
    EXPECT_EQ(get32(Bits, 0x100), uBase + 0x2000 + 8);
    /* Self-relative to import 1 ordinal 42: target - (page address + offset + 4). */
    EXPECT_EQ(get32(Bits, 0x200), (uint32_t)(0x5000000 + 42 - (uBase + 0x200 + 4)));
    /* By name "fwdfn" (5 characters) plus 0x10. */
    EXPECT_EQ(get32(Bits, 0x300), 0x5000000u + 0xfff + 0x500 + 0x10);
    // Only the two import records reach the callback. Fixups to the module's own objects are
    // resolved without it.
    ASSERT_EQ(C.a.size(), 2u);
    EXPECT_EQ(C.a[0].iImport, 0u);
    EXPECT_EQ(C.a[0].iSymbol, 42u);
    EXPECT_EQ(C.a[1].strName, "fwdfn");
    /* The fixup across the page boundary: both halves written by the records of both pages. */
    EXPECT_EQ(get32(Bits, 4094), uBase + 0x20);

    /* Iterated page: 12 34 three times, then zeros (the second half of the straddling fixup at 0x1000). */
    const uint8_t abIter[] = { 0x12, 0x34, 0x12, 0x34, 0x12, 0x34 };
    // The comparison starts at the third byte, because the first two were overwritten by the fixup
    // that begins at 4094.
    EXPECT_EQ(memcmp(&Bits[0x1002], abIter + 2, 4), 0);
    EXPECT_EQ(Bits[0x1006], 0);
    // One record with a source list patches both places with the same target, object 2 + 0.
    EXPECT_EQ(get32(Bits, 0x1010), uBase + 0x2000);
    EXPECT_EQ(get32(Bits, 0x1020), uBase + 0x2000);
    EXPECT_EQ(Bits[0x1fff], 0);

    /* Compressed page. */
    const char szExpected[] = "ABCDABCABCBCBC";
    // The input holds only the four letters ABCD as they are. The other ten bytes are copies of
    // earlier output, the last of them overlapping what they are writing, so the unpacker must
    // copy forward byte by byte.
    EXPECT_EQ(memcmp(&Bits[0x2000], szExpected, 14), 0);
    EXPECT_EQ(Bits[0x200e], 0);
    EXPECT_EQ(Bits[0x2fff], 0);

    /* Relocation alone at another base moves the internal targets. */
    ASSERT_EQ(kLdrModRelocateBits(M.pMod, abBits.data(), uBase + 0x10000, uBase, Calls::cb, &C), 0);
    // Works on bits already fixed up for the old base: 0x802008 becomes 0x812008. The page data is
    // not read again.
    EXPECT_EQ(get32(Bytes(abBits.begin(), abBits.end()), 0x100), uBase + 0x10000 + 0x2000 + 8);
    /* A failing import ends the fixups with its status. */
    C.rc = VERR_SYMBOL_NOT_FOUND;
    EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), uBase, Calls::cb, &C), VERR_SYMBOL_NOT_FOUND);
    // Without a callback an import cannot be resolved, and the interpreter answers with its own
    // status instead of leaving the place unpatched.
    EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), uBase, NULL, NULL), KLDR_ERR_SYMBOL_NOT_FOUND);
}

TEST(KLdrLX, PageTypesAndUnpacking)
{
    struct Case { const char *pszWhat; Bytes abCompressed; Bytes abIterated; int rc; Bytes abExpect2; Bytes abExpect1; } const aCases[] =
    {
        { "run of 5",                 { 0x00, 0x05, 0x41, 0x00, 0x00 }, { 3, 0, 2, 0, 0x12, 0x34 }, 0, { 0x41, 0x41, 0x41, 0x41, 0x41, 0 }, { 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0 } },
        { "back-reference first",     { 0x42, 0x00 }, { 3, 0, 2, 0, 0x12, 0x34 }, KLDR_ERR_LX_BAD_ITERDATA2, {}, {} },
        { "literal past the input",   { 0x10, 'A', 'B' }, { 3, 0, 2, 0, 0x12, 0x34 }, KLDR_ERR_LX_BAD_ITERDATA2, {}, {} },
        { "byte fill",                { 0x00, 0x00 }, { 5, 0, 1, 0, 0x77 }, 0, { 0 }, { 0x77, 0x77, 0x77, 0x77, 0x77, 0 } },
        { "iterated output too big",  { 0x00, 0x00 }, { 0xff, 0x0f, 2, 0, 1, 2 }, KLDR_ERR_LX_BAD_ITERDATA, {}, {} },
        { "iterated data past input", { 0x00, 0x00 }, { 1, 0, 0x10, 0 }, KLDR_ERR_LX_BAD_ITERDATA, {}, {} },
        { "iterated count 0 stops",   { 0x00, 0x00 }, { 0, 0, 2, 0, 1, 2 }, 0, { 0 }, { 0, 0 } },
    };
    // An iterated record is a 16-bit count, a 16-bit length and the bytes to repeat. 0x0fff times
    // 2 bytes make 8190 and do not fit the page, and a length of 0x10 with no bytes behind it runs
    // out of input. Each case damages one page at most, so the status tells which unpacker refused
    // it.
    for (const Case &C : aCases)
    {
        LxImage I;
        I.abCompressed = C.abCompressed;
        I.abIterated = C.abIterated;
        Mod M(I.build());
        ASSERT_EQ(M.rc, 0);
        /* Relocation at the link address with imports: the import records still run. */
        std::vector<uint8_t> abBits(0x3000, 0x55);
        Calls Cb;
        EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), KLDRMOD_BASEADDRESS_LINK, Calls::cb, &Cb), C.rc) << C.pszWhat;
        if (C.rc)
            continue;
        EXPECT_EQ(memcmp(&abBits[0x2000], C.abExpect2.data(), C.abExpect2.size()), 0) << C.pszWhat;
        // Skips the two bytes that the fixup across the page boundary may write, in the output as
        // well as in the expected bytes.
        EXPECT_EQ(memcmp(&abBits[0x1002], C.abExpect1.data() + 2, C.abExpect1.size() - 2), 0) << C.pszWhat;
    }

    /* Page types: zero-filled and invalid pages are zeros, unknown types and oversized pages are refused. */
    struct TypeCase { uint16_t uType; uint16_t cb; int rc; } const aTypes[] =
    {
        { 2, 0, 0 }, { 3, 0, 0 }, { 4, 0, KLDR_ERR_LX_BAD_PAGE_MAP }, { 0, 4097, KLDR_ERR_LX_BAD_PAGE_MAP },
        { 0, 100, 0 }, { 5, 4349, KLDR_ERR_LX_BAD_PAGE_MAP }, { 1, 4094, KLDR_ERR_LX_BAD_ITERDATA },
    };
    for (const TypeCase &T : aTypes)
    {
        LxImage I;
        Bytes ab = I.build();
        // The third page map entry, that of object 2. Its data offset is left alone, so only size
        // and type vary.
        size_t const offMap = I.L.offPageMap + 2 * 8;
        put16(ab, offMap + 4, T.cb);
        put16(ab, offMap + 6, T.uType);
        Mod M(ab);
        ASSERT_EQ(M.rc, 0);
        std::vector<uint8_t> abBits(0x3000, 0x55);
        Calls Cb;
        EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), KLDRMOD_BASEADDRESS_LINK, Calls::cb, &Cb), T.rc) << T.uType << "/" << T.cb;
        if (!T.rc)
        {
            // A page with less data than its size, or with none at all, must have its rest zeroed.
            // The buffer was filled with 0x55, so an untouched last byte would show.
            EXPECT_EQ(abBits[0x2fff], 0) << T.uType;
        }
    }
}

TEST(KLdrLX, BadFixups)
{
    // Replaces the fixup record at offRec, counted from the start of the records. Offsets 0, 14
    // and 20 are the object, the import by ordinal and the import by name record of the first
    // page.
    struct Case { const char *pszWhat; size_t offRec; std::vector<uint8_t> abRec; int rc; } const aCases[] =
    {
        { "object 0",             0, { 0x07, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00 }, KLDR_ERR_BAD_FIXUP },
        { "object 3",             0, { 0x07, 0x00, 0x00, 0x01, 0x03, 0x08, 0x00 }, KLDR_ERR_BAD_FIXUP },
        { "unknown source type",  0, { 0x04, 0x00, 0x00, 0x01, 0x02, 0x08, 0x00 }, KLDR_ERR_LX_BAD_FIXUP_SECTION },
        { "import module 3",     14, { 0x08, 0x81, 0x00, 0x02, 0x03, 0x2a }, KLDR_ERR_BAD_FIXUP },
        { "import chained",      14, { 0x08, 0x89, 0x00, 0x02, 0x01, 0x2a }, KLDR_ERR_BAD_FIXUP },
        { "name outside",        20, { 0x07, 0x06, 0x00, 0x03, 0x01, 0x00, 0x40, 0x10, 0x00 }, KLDR_ERR_BAD_FIXUP },
        { "chained source list",  0, { 0x27, 0x08, 0x01, 0x02, 0x08, 0x00, 0x00, 0x01 }, KLDR_ERR_LX_NRICHAIN_NOT_SUPPORTED },
    };
    for (const Case &C : aCases)
    {
        LxImage I;
        Bytes ab = I.build();
        memcpy(&ab[I.L.offFRecs + C.offRec], C.abRec.data(), C.abRec.size());
        Mod M(ab);
        // Fixup records are not checked on opening. The errors come out when the bits are asked
        // for.
        ASSERT_EQ(M.rc, 0);
        std::vector<uint8_t> abBits(0x3000, 0);
        Calls Cb;
        EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), 0x100000, Calls::cb, &Cb), C.rc) << C.pszWhat;
    }

    /* Page-table ranges: an end before the start, a range past the section. */
    for (unsigned iCase = 0; iCase < 2; iCase++)
    {
        LxImage I;
        Bytes ab = I.build();
        if (iCase == 0)
            put32(ab, I.L.offFPageTab + 4, 20);
        // In the first case page 2's records would run from 20 to 2, in the second from 29 to
        // 0x1000, far beyond the 46 bytes of records.
        put32(ab, I.L.offFPageTab + 8, iCase == 0 ? 2 : 0x1000);
        Mod M(ab);
        ASSERT_EQ(M.rc, 0);
        std::vector<uint8_t> abBits(0x3000, 0);
        Calls Cb;
        EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), 0x100000, Calls::cb, &Cb), KLDR_ERR_BAD_FIXUP) << iCase;
    }
}

TEST(KLdrLX, MappedIntoPageMemory)
{
    LxImage Img;
    Mod M(Img.build());
    ASSERT_EQ(M.rc, 0);
    PKLDRMOD pMod = M.pMod;
    PCKLDRMODOPS pOps = pMod->pOps;
    ASSERT_EQ(pOps->pfnMap(pMod), 0);
    EXPECT_EQ(pOps->pfnMap(pMod), KLDR_ERR_ALREADY_MAPPED);
    uintptr_t const uMap = pMod->aSegments[0].MapAddress;
    ASSERT_NE(uMap, 0u);
    // The mapping is one block in which the segments lie at their RVAs.
    EXPECT_EQ(pMod->aSegments[1].MapAddress, uMap + 0x2000);
    EXPECT_EQ(pOps->pfnCallInit(pMod, 0), 0);
    EXPECT_EQ(pOps->pfnAllocTLS(pMod), 0);
    // Mapping already unpacks the pages, but the fixups wait for pfnFixupMapping, which needs the
    // import callback.
    EXPECT_EQ(memcmp((const void *)(uMap + 0x2000), "ABCDABC", 7), 0);

    Calls C;
    ASSERT_EQ(pOps->pfnFixupMapping(pMod, Calls::cb, &C), 0);
    uint32_t u32;
    memcpy(&u32, (const void *)(uMap + 0x100), 4);
    // The field has 32 bits, so on a 64-bit host only the low half of the real address is stored.
    EXPECT_EQ(u32, (uint32_t)(uMap + 0x2000 + 8));
    KLDRADDR uValue = 0;
    uint32_t fKind = 0;
    EXPECT_EQ(kLdrModQuerySymbol(pMod, NULL, KLDRMOD_BASEADDRESS_MAP, 3, NULL, 0, NULL, NULL, NULL, &uValue, &fKind), 0);
    EXPECT_EQ(uValue, uMap + 0x10);

    /* Reload reads the pages again (the fixup is gone). */
    ASSERT_EQ(pOps->pfnReload(pMod), 0);
    memcpy(&u32, (const void *)(uMap + 0x100), 4);
    // The page's own pattern is back: the bytes at 0x100 to 0x103 are 00, 07, 0e and 15, the low
    // bytes of i * 7, read as a little-endian number.
    EXPECT_EQ(u32, 0x150e0700u);
    ASSERT_EQ(pOps->pfnUnmap(pMod), 0);
    // Unmapping also clears the segments' addresses, so a stale address cannot be taken for a
    // mapping.
    EXPECT_EQ(pMod->aSegments[0].MapAddress, 0u);
    EXPECT_EQ(pOps->pfnCallTerm(pMod, 0), KLDR_ERR_NOT_MAPPED);

    /* Fixed images ask for their base, which the page allocator refuses. */
    LxImage Fixed;
    Fixed.fModFlags = 0x10;
    Mod F(Fixed.build());
    ASSERT_EQ(F.rc, 0);
    // Loading a fixed module elsewhere would be wrong, so the refusal is passed on instead of
    // falling back to another address.
    EXPECT_EQ(F.pMod->pOps->pfnMap(F.pMod), KERR_FIXED_ADDRESS_REFUSED);
    /* Mapped and left for destroy to release. */
    ASSERT_EQ(pOps->pfnMap(pMod), 0);
}

TEST(KLdrLX, ThroughTheRuntimeOpener)
{
    LxImage Img;
    std::string const strPath = ScratchDir::write("image.lx", Img.build());
    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(RTLdrOpen(strPath.c_str(), 0, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    EXPECT_EQ(RTLdrGetFormat(hMod), RTLDRFMT_LX);
    // The size in memory, 0x2000 + 0x1000 for the two objects, not the size of the file.
    EXPECT_EQ(RTLdrSize(hMod), 0x3000u);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}

TEST(KLdrLX, CutImages)
{
    LxImage Img;
    Bytes const abFull = Img.build();
    // Header and tables end at 464, so each length that cuts through them is tried. Beyond 0x400
    // there is only padding and page data, for which steps of 61 bytes do.
    for (size_t cb = 0; cb <= abFull.size(); cb += cb < 0x400 ? 1 : 61)
    {
        Bytes ab(abFull.begin(), abFull.begin() + (ptrdiff_t)cb);
        Mod M(ab);
        // A cut image may be refused or may still open, and both are fine. The statuses of the
        // calls below are dropped too: the point is that the interpreter stays within the data it
        // has.
        if (M.rc)
            continue;
        std::vector<uint8_t> abBits((size_t)kLdrModSize(M.pMod));
        Calls C;
        (void)kLdrModGetBits(M.pMod, abBits.data(), 0x10000, Calls::cb, &C);
        (void)kLdrModEnumSymbols(M.pMod, NULL, 0, 0, [](PKLDRMOD, uint32_t, const char *, size_t, const char *, KLDRADDR,
                                                         uint32_t, void *) -> int { return 0; }, NULL);
    }
}


/*
 * Large tables: the walks stay linear in them.
 */
namespace
{

/**
 * An LX image of one object with one zeroed page around the given resident
 * names (the module name with ordinal 0 first, the 0 ending them added),
 * entry table (its ending 0 added), the fixup records of that page and the
 * import-module names.  With cObjs more objects follow the first one, all
 * of one page and all taking the same page-map entry (of the given type and
 * data) and so the same fixup records.
 */
Bytes makeLxWithTables(const Bytes &ResNames, const Bytes &Entries, const Bytes &Recs, const Bytes &ImpMods, uint32_t cImpMods,
                       uint32_t cObjs = 1, uint16_t uPageType = 3, const Bytes &PageData = Bytes())
{
    Bytes ab(196, 0);
    // There is one page map entry of 8 bytes no matter how many objects there are, and the names
    // begin right behind it.
    size_t const offObjTab = 196, offPageMap = offObjTab + 24 * (size_t)cObjs, offResTab = offPageMap + 8;
    Bytes Names = { 1, 'M', 0, 0 };
    Names.insert(Names.end(), ResNames.begin(), ResNames.end());
    Names.push_back(0);
    size_t const offEntTab = offResTab + Names.size();
    // The extra byte is the 0 that ends the entry table. It is never written: the resize below
    // fills it in with zero.
    size_t const offLdrEnd = offEntTab + Entries.size() + 1;
    // Two fixup page table entries of 4 bytes for the one page. The first, its start, stays 0, and
    // the second gets the size of the records below.
    size_t const offFRecTab = offLdrEnd + 8, offImpMod = offFRecTab + Recs.size(), offImpProc = offImpMod + ImpMods.size();
    size_t const offFixupEnd = offImpProc + 1;
    ab[0] = 'L'; ab[1] = 'X';
    put16(ab, 8, 3);
    put32(ab, 40, 4096); put32(ab, 44, 12);
    put32(ab, 48, (uint32_t)(offFixupEnd - offLdrEnd));
    put32(ab, 56, (uint32_t)(offLdrEnd - offObjTab));
    put32(ab, 64, (uint32_t)offObjTab); put32(ab, 68, cObjs);
    put32(ab, 72, (uint32_t)offPageMap);
    put32(ab, 88, (uint32_t)offResTab);
    put32(ab, 92, (uint32_t)offEntTab);
    put32(ab, 104, (uint32_t)offLdrEnd);
    put32(ab, 108, (uint32_t)offFRecTab);
    put32(ab, 112, (uint32_t)offImpMod); put32(ab, 116, cImpMods);
    put32(ab, 120, (uint32_t)offImpProc);
    // The page data follows directly, without alignment. The page map entry's data offset stays 0,
    // so it points right here.
    put32(ab, 128, (uint32_t)offFixupEnd);
    /* The objects: 4 KiB each from 0x10000 on, code, their page zeroed (type 3) unless told otherwise; the
       page data follows the fixup section. */
    for (uint32_t i = 0; i < cObjs; i++)
    {
        size_t const offObj = offObjTab + 24 * (size_t)i;
        // The bases are 0x1000 apart, which makes the objects adjacent without overlapping, as the
        // object table checks demand.
        put32(ab, offObj, 0x1000); put32(ab, offObj + 4, 0x10000 + 0x1000 * i); put32(ab, offObj + 8, 0x2005);
        put32(ab, offObj + 12, 1); put32(ab, offObj + 16, 1);
    }
    put16(ab, offPageMap + 4, (uint16_t)PageData.size());
    put16(ab, offPageMap + 6, uPageType);
    ab.resize(offFixupEnd, 0);
    ab.insert(ab.end(), PageData.begin(), PageData.end());
    memcpy(&ab[offResTab], Names.data(), Names.size());
    // An empty vector may have a null data pointer, which must not go to memcpy even for 0 bytes.
    if (!Entries.empty())
        memcpy(&ab[offEntTab], Entries.data(), Entries.size());
    put32(ab, offLdrEnd + 4, (uint32_t)Recs.size());
    if (!Recs.empty())
        memcpy(&ab[offFRecTab], Recs.data(), Recs.size());
    if (!ImpMods.empty())
        memcpy(&ab[offImpMod], ImpMods.data(), ImpMods.size());
    return ab;
}

// Gives names of one length for numbers up to 99999: 's' and 7 make "s00007".
std::string numberedName(char chPrefix, uint32_t u)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "%c%05u", chPrefix, u);
    return sz;
}

// Appends the length byte and the characters only. A resident name needs its ordinal added by the
// caller, an import module name is complete as it is. The length byte limits names to 255
// characters.
void addName(Bytes &ab, const std::string &str)
{
    ab.push_back((uint8_t)str.size());
    ab.insert(ab.end(), str.begin(), str.end());
}

typedef ThreadCpuClock Clock;

long long msSince(Clock::time_point ts)
{
    return (long long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ts).count();
}

} /* anonymous namespace */

TEST(KLdrLX, EnumerationDoesNotSearchTheNamesPerEntry)
{
    /* 40000 16-bit entries, each named (the names in reverse order, ordinal 7 with two). */
    uint32_t const cEntries = 40000;
    Bytes Names, Entries;
    // The reverse order makes the match for the first ordinals the last in the table, the worst
    // case for a search that starts at the front for each entry.
    for (uint32_t uOrd = cEntries; uOrd >= 1; uOrd--)
    {
        addName(Names, numberedName('s', uOrd));
        put16(Names, Names.size(), (uint16_t)uOrd);
    }
    addName(Names, "seven");
    put16(Names, Names.size(), 7);
    // A bundle's count is one byte, so 40000 entries take 157 bundles: 156 of 255 and a last one
    // of 220.
    for (uint32_t i = 0; i < cEntries; i += 255)
    {
        uint32_t const c = std::min<uint32_t>(255, cEntries - i);
        Entries.insert(Entries.end(), { (uint8_t)c, 1, 1, 0 });
        // Each entry's offset is its ordinal less 1, so ordinal 7 gets offset 6. The callback
        // checks the values by this rule.
        for (uint32_t j = 0; j < c; j++)
            Entries.insert(Entries.end(), { 1, (uint8_t)(i + j), (uint8_t)((i + j) >> 8) });
    }
    Mod M(makeLxWithTables(Names, Entries, Bytes(), Bytes(), 0));
    ASSERT_EQ(M.rc, 0);

    struct State { Clock::time_point tsStart; uint32_t cCalls = 0; uint32_t uPrevOrd = 0; bool fOk = true; } St;
    // Set just before the call, so that building and opening the image do not count.
    St.tsStart = Clock::now();
    int rc = kLdrModEnumSymbols(M.pMod, NULL, 0x400000, 0,
                                [](PKLDRMOD, uint32_t iSym, const char *pch, size_t cch, const char *, KLDRADDR uValue,
                                   uint32_t, void *pv) -> int
                                {
                                    State *p = (State *)pv;
                                    std::string const strName(pch, cch);
                                    // Ordinal 7 comes twice in a row: first "s00007", then
                                    // "seven", in the order of the name table. Every other call
                                    // must go exactly one ordinal further, which rules out gaps
                                    // and repeats.
                                    if (iSym == 7 && p->uPrevOrd == 7)
                                        p->fOk &= strName == "seven";
                                    else
                                        p->fOk &= strName == numberedName('s', iSym) && iSym == p->uPrevOrd + 1;
                                    p->fOk &= uValue == 0x400000u + (iSym - 1) % 65536;
                                    p->uPrevOrd = iSym;
                                    p->cCalls++;
                                    /* Gives up on a walk that takes far too long. */
                                    return (p->cCalls & 1023) == 0 && msSince(p->tsStart) > 5000 ? KERR_NO_MEMORY : 0;
                                }, &St);
    long long const cMs = msSince(St.tsStart);
    EXPECT_EQ(rc, 0);
    // One call per entry and one more for the second name of ordinal 7.
    EXPECT_EQ(St.cCalls, cEntries + 1);
    EXPECT_TRUE(St.fOk);
    // Searching 40000 names for each of 40000 entries would mean up to 1.6 billion comparisons,
    // far more than this limit has room for.
    EXPECT_LT(cMs, 1000);
}

TEST(KLdrLX, EntryFixupsDoNotWalkTheEntryTablePerFixup)
{
    /* Ordinals 1 to 65534 unused, one bundle each; 65535 at object 1 + 0x10; 60000 fixups referring to it. */
    Bytes Entries;
    // Bundles of a single unused ordinal make the table as long as possible: 65534 bundles come
    // before the one that is wanted.
    for (uint32_t i = 1; i < 65535; i++)
        Entries.insert(Entries.end(), { 1, 0 });
    Entries.insert(Entries.end(), { 1, 1, 1, 0, 1, 0x10, 0 });
    Bytes Recs;
    uint32_t const cFixups = 60000;
    for (uint32_t i = 0; i < cFixups; i++)
    {
        // The sources run from 0 to 4088 and then start over, so later fixups write the same value
        // again. The last 4 bytes of the page are never a source, and the check at 4092 finds them
        // zero.
        uint16_t const offSrc = (uint16_t)(i % 1023 * 4);
        Recs.insert(Recs.end(), { 0x07, 0x43, (uint8_t)offSrc, (uint8_t)(offSrc >> 8), 0xff, 0xff });
    }
    Mod M(makeLxWithTables(Bytes(), Entries, Recs, Bytes(), 0));
    ASSERT_EQ(M.rc, 0);
    Bytes abBits(0x1000, 0x55);
    Clock::time_point const tsStart = Clock::now();
    // No callback is needed, as a fixup to an entry of the module itself is no import. Walking the
    // table for each one would take 60000 * 65534, almost 4 billion steps.
    ASSERT_EQ(kLdrModGetBits(M.pMod, abBits.data(), 0x800000, NULL, NULL), 0);
    long long const cMs = msSince(tsStart);
    EXPECT_EQ(get32(abBits, 0), 0x800010u);
    EXPECT_EQ(get32(abBits, 1022 * 4), 0x800010u);
    EXPECT_EQ(get32(abBits, 4092), 0u);
    EXPECT_LT(cMs, 1000);

    /* Looking ordinals up still tells the end of the table from a bad bundle behind the last good one. */
    KLDRADDR uValue = 0;
    auto query = [&](PKLDRMOD pMod, uint32_t uOrd)
    {
        uint32_t fKind = 0;
        return kLdrModQuerySymbol(pMod, NULL, 0, uOrd, NULL, 0, NULL, NULL, NULL, &uValue, &fKind);
    };
    EXPECT_EQ(query(M.pMod, 65535), 0);
    EXPECT_EQ(uValue, 0x10u);
    // 65536 and 0xffffffff must not be cut to 16 bits, which would make them the ordinals 0 and
    // 65535, and the latter exists.
    for (uint32_t uOrd : { 0u, 1u, 65534u, 65536u, 0xffffffffu })
        EXPECT_EQ(query(M.pMod, uOrd), KLDR_ERR_SYMBOL_NOT_FOUND) << uOrd;
    Entries.insert(Entries.end(), { 1, 9 });
    Mod B(makeLxWithTables(Bytes(), Entries, Bytes(), Bytes(), 0));
    ASSERT_EQ(B.rc, 0);
    // The bad bundle follows the good ones, so ordinals in front of it still resolve. Only an
    // ordinal that the walk would have to seek behind them, like 65536, reports the table as bad.
    EXPECT_EQ(query(B.pMod, 65535), 0);
    EXPECT_EQ(query(B.pMod, 65536), KLDR_ERR_LX_BAD_ENTRY_TABLE);
    EXPECT_EQ(query(B.pMod, 0), KLDR_ERR_SYMBOL_NOT_FOUND);
    Mod C(makeLxWithTables(Bytes(), Bytes{ 1, 9 }, Bytes(), Bytes(), 0));
    ASSERT_EQ(C.rc, 0);
    EXPECT_EQ(query(C.pMod, 1), KLDR_ERR_LX_BAD_ENTRY_TABLE);
    // Ordinal 0 is no valid ordinal, so it is not found whatever state the table is in.
    EXPECT_EQ(query(C.pMod, 0), KLDR_ERR_SYMBOL_NOT_FOUND);
}

TEST(KLdrLX, ImportModuleNamesAreNotWalkedPerQuery)
{
    /* 40000 import modules; 40000 fixups importing ordinal 1 of the last, whose name the callback asks for
       (as the runtime's import callback does). */
    uint32_t const cMods = 40000, cFixups = 40000;
    Bytes Mods;
    for (uint32_t i = 0; i < cMods; i++)
        addName(Mods, numberedName('m', i));
    Bytes Recs;
    for (uint32_t i = 0; i < cFixups; i++)
    {
        uint16_t const offSrc = (uint16_t)(i % 1023 * 4);
        // The record holds the module number in 16 bits, counted from 1, and imports its ordinal
        // 1. The callback sees index 39999 and has to get "m39999", the name with the longest way
        // from the front.
        Recs.insert(Recs.end(), { 0x07, 0x41, (uint8_t)offSrc, (uint8_t)(offSrc >> 8), (uint8_t)cMods, (uint8_t)(cMods >> 8), 1, 0 });
    }
    Mod M(makeLxWithTables(Bytes(), Bytes(), Recs, Mods, cMods));
    ASSERT_EQ(M.rc, 0);

    struct State { Clock::time_point tsStart; uint32_t cCalls = 0; bool fOk = true; } St;
    Bytes abBits(0x1000, 0x55);
    St.tsStart = Clock::now();
    int rc = kLdrModGetBits(M.pMod, abBits.data(), 0x800000,
                            [](PKLDRMOD pMod, uint32_t iImport, uint32_t iSymbol, const char *, size_t, const char *,
                               PKLDRADDR puValue, uint32_t *, void *pv) -> int
                            {
                                State *p = (State *)pv;
                                char szName[16];
                                int rcName = kLdrModGetImport(pMod, NULL, iImport, szName, sizeof(szName));
                                // The results are gathered in one flag, so that 40000 calls do not
                                // cost as many test assertions within the measured time.
                                p->fOk &= rcName == 0 && numberedName('m', iImport) == szName && iSymbol == 1;
                                *puValue = 0x7000000;
                                /* Gives up on a walk that takes far too long. */
                                return ++p->cCalls % 256 == 0 && msSince(p->tsStart) > 5000 ? KERR_NO_MEMORY : 0;
                            }, &St);
    long long const cMs = msSince(St.tsStart);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(St.cCalls, cFixups);
    EXPECT_TRUE(St.fOk);
    EXPECT_EQ(get32(abBits, 0), 0x7000000u);
    EXPECT_LT(cMs, 1000);

    /* A name that runs out of the fixup section ends the names that can be had. */
    char szName[16];
    EXPECT_EQ(kLdrModGetImport(M.pMod, NULL, 0, szName, sizeof(szName)), 0);
    EXPECT_STREQ(szName, "m00000");
    EXPECT_EQ(kLdrModGetImport(M.pMod, NULL, cMods, szName, sizeof(szName)), KLDR_ERR_IMPORT_ORDINAL_OUT_OF_BOUNDS);
    Mods = Bytes{ 1, 'A', 2, 'B', 'C' };
    Bytes ab = makeLxWithTables(Bytes(), Bytes(), Bytes(), Mods, 5);
    // The image ends with the names 1 'A' 2 'B' 'C' and the single byte of the procedure names, so
    // the byte 4 from the end is the second length.
    ab[ab.size() - 1 - 3] = 200;            /* the second name's length: past the section's end */
    Mod X(ab);
    // Opening succeeds in spite of the bad name. The error is kept for those who ask for that name
    // or a later one.
    ASSERT_EQ(X.rc, 0);
    EXPECT_EQ(kLdrModGetImport(X.pMod, NULL, 0, szName, sizeof(szName)), 0);
    EXPECT_STREQ(szName, "A");
    // Name 1 is the broken one. Name 4 is within the declared count of 5, but its start cannot be
    // found, because the way there leads through the broken length.
    for (uint32_t i : { 1u, 4u })
        EXPECT_EQ(kLdrModGetImport(X.pMod, NULL, i, szName, sizeof(szName)), KLDR_ERR_LX_BAD_FIXUP_SECTION) << i;
}

TEST(KLdrLX, IteratedRecordsOfNoBytesCostLittle)
{
    /* 32 objects sharing one iterated page of 1023 records, each repeating no bytes 65535 times. */
    Bytes Page;
    // 1023 records of 4 bytes fill 4092 bytes, so the data just stays within one page.
    for (unsigned i = 0; i < 1023; i++)
        Page.insert(Page.end(), { 0xff, 0xff, 0, 0 });
    uint32_t const cObjs = 32;
    Mod M(makeLxWithTables(Bytes(), Bytes(), Bytes(), Bytes(), 0, cObjs, 1, Page));
    ASSERT_EQ(M.rc, 0);
    Bytes abBits((size_t)cObjs * 0x1000, 0x55);
    Clock::time_point const tsStart = Clock::now();
    EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), 0x800000, NULL, NULL), 0);
    long long const cMs = msSince(tsStart);
    // The 0x55 filling must be gone in all 32 pages: records that give no bytes still leave a
    // complete, zeroed page. Running each repeat would mean 32 * 1023 * 65535 rounds, over 2
    // billion.
    EXPECT_EQ(std::count(abBits.begin(), abBits.end(), 0), (long)abBits.size());
    EXPECT_LT(cMs, KIVORT_TEST_COST_MS_ALLOWED);

    /* Records of no bytes between others leave the output where it is. */
    Mod R(makeLxWithTables(Bytes(), Bytes(), Bytes(), Bytes(), 0, 1, 1,
                           Bytes{ 2, 0, 1, 0, 0x11, 9, 0, 0, 0, 3, 0, 2, 0, 0x22, 0x33 }));
    ASSERT_EQ(R.rc, 0);
    Bytes abOne(0x1000, 0x55);
    EXPECT_EQ(kLdrModGetBits(R.pMod, abOne.data(), 0x800000, NULL, NULL), 0);
    // Two times 11, nothing from the record of 9 repeats of no bytes, then 22 33 three times. The
    // data after the empty record must be read from the right place, and the page's rest is zero.
    Bytes const abExpect = { 0x11, 0x11, 0x22, 0x33, 0x22, 0x33, 0x22, 0x33, 0 };
    EXPECT_TRUE(std::equal(abExpect.begin(), abExpect.end(), abOne.begin()));
    EXPECT_EQ(abOne[0xfff], 0);
}

TEST(KLdrLX, PagesSharingFixupRecordsAreRefused)
{
    /* 8000 one-page objects taking the same page-map entry, so the same fixup records: 200 records of
       255 sources each, which would be applied once per object. */
    Bytes Recs;
    for (unsigned iRec = 0; iRec < 200; iRec++)
    {
        // One record with a list of 255 sources, all getting the address of object 1 + 0x10. The
        // sources are 16 bytes apart and end at 4064, so each lies within the page.
        Recs.insert(Recs.end(), { 0x27, 0x00, 255, 1, 0x10, 0x00 });
        for (unsigned i = 0; i < 255; i++)
            Recs.insert(Recs.end(), { (uint8_t)(i * 16), (uint8_t)(i * 16 >> 8) });
    }
    uint32_t const cObjs = 8000;
    Mod M(makeLxWithTables(Bytes(), Bytes(), Recs, Bytes(), 0, cObjs));
    // Sharing a page map entry is accepted on opening. It is refused only when fixups are applied,
    // which would otherwise come to 8000 * 200 * 255, or 408 million writes.
    ASSERT_EQ(M.rc, 0);
    Bytes abBits((size_t)cObjs * 0x1000, 0x55);
    Clock::time_point const tsStart = Clock::now();
    EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), 0x800000, NULL, NULL), KLDR_ERR_BAD_FIXUP);
    EXPECT_LT(msSince(tsStart), KIVORT_TEST_COST_MS_ALLOWED);

    /* One object has the records to itself. */
    Mod One(makeLxWithTables(Bytes(), Bytes(), Recs, Bytes(), 0, 1));
    ASSERT_EQ(One.rc, 0);
    Bytes abOne(0x1000, 0x55);
    // The same records are valid for a single object, so the refusal above is about the sharing
    // and not about the records or their number.
    EXPECT_EQ(kLdrModGetBits(One.pMod, abOne.data(), 0x800000, NULL, NULL), 0);
    EXPECT_EQ(get32(abOne, 0), 0x800010u);
    EXPECT_EQ(get32(abOne, 254 * 16), 0x800010u);
    // The first source covers bytes 0 to 3 and the next starts at 16, so the bytes between must
    // keep the zeros of the page.
    EXPECT_EQ(abOne[4], 0);
}
