/*
 * Tests of PE imports, base relocations and exports over DLLs the mingw-w64
 * linkers build (imports from a second DLL, exports by name, by ordinal
 * only and forwarders, relocations from --dynamicbase), checked against
 * objdump's reading of the same files and against hand-computed deltas;
 * hand-made relocation blocks of every type; forwarder texts patched into
 * the image; enumeration from bits and from the file, and over hand-made
 * export tables whose names are searched for each export (against a model
 * of that search, and in bounded time); damaged images give statuses.
 */
#include <gtest/gtest.h>

#include "pe-rich.h"
#include "test-toolchain.h"

#include <nelk/ldr.h>
#include <nelk/err.h>
#include <nelk/mem.h>

#include "common/ldr/ldrPE.h"

#include <chrono>
#include <map>
#include <sstream>
#include <string.h>
#include <string>
#include <vector>

using namespace peimg;
using perich::Env;
using perich::Opened;
using perich::RichImages;

namespace
{

/** What objdump -p says about an image's relocations, imports and exports. */
struct ObjdumpView
{
    // uRva is the address objdump prints in brackets, so it indexes the laid-out image directly;
    // strType is the type name, such as "DIR64", "HIGHLOW" or "ABSOLUTE".
    struct Reloc { uint32_t uRva; std::string strType; };
    // uOrdinal already includes the ordinal base; strForwarder stays empty for an export that is
    // code or data in the image.
    struct Export { uint32_t uOrdinal; uint32_t uRva; std::string strForwarder; };
    std::vector<Reloc> aRelocs;
    std::string strImportDll;
    // RVA of the import address table; 0 means that no descriptor line has been read, and tests
    // that need the value check for that.
    uint32_t uFirstThunk = 0;
    // Imported names in the order of their thunks, so element i belongs to the address table entry
    // i.
    std::vector<std::string> aImports;
    std::vector<Export> aExports;
    // The key is the ordinal less the base, so with base 1 the name of ordinal 4 is found under 3.
    std::map<uint32_t, std::string> mapNames;      /**< export index -> name */
};

// Reads the text line by line with a small state machine, as import, export and name lines mean
// something only below their own headings. Output without such lines leaves the vectors empty,
// which callers take as the sign that objdump is not there and skip.
ObjdumpView objdumpView(const RichImages &Imgs)
{
    ObjdumpView V;
    std::istringstream In(perich::runCommand(std::string(Imgs.pszObjdump) + " -p '" + Imgs.strRichPath + "'"));
    std::string strLine;
    // An empty line takes kImports back to kNone, so that later lines of the same shape (hex
    // number, decimal number, word) do not count as imports.
    enum { kNone, kImports, kExports, kNames } enmState = kNone;
    while (std::getline(In, strLine))
    {
        unsigned a, b, c, d, e;
        char szA[256], szB[256];
        // The first test that matches consumes the line, so the order of the tests matters. The
        // types need only one word, and the bracketed number c is the RVA that is kept.
        if (sscanf(strLine.c_str(), " reloc %u offset %x [%x] %255s", &a, &b, &c, szA) == 4)
            V.aRelocs.push_back({ c, szA });
        else if (sscanf(strLine.c_str(), " DLL Name: %255s", szA) == 1)
        {
            V.strImportDll = szA;
            enmState = kImports;
        }
        else if (V.uFirstThunk == 0 && sscanf(strLine.c_str(), " %x %x %x %x %x %x", &a, &b, &c, &d, &e, &e) == 6)
            V.uFirstThunk = e;
        else if (enmState == kImports && sscanf(strLine.c_str(), " %x %u %255s", &a, &b, szA) == 3)
            V.aImports.push_back(szA);
        else if (strLine.find("Export Address Table --") != std::string::npos)
            enmState = kExports;
        else if (strLine.find("[Ordinal/Name Pointer] Table") != std::string::npos)
            enmState = kNames;
        else if (enmState == kExports && sscanf(strLine.c_str(), " [ %u] +base[ %u] %x %255s", &a, &b, &c, szA) == 4)
        {
            // The %255s above stops at the first space and so yields just "Forwarder"; the target
            // text is cut from the line itself, behind the 17 characters of the marker.
            std::string strFwd;
            size_t const off = strLine.find("Forwarder RVA -- ");
            if (off != std::string::npos)
                strFwd = strLine.substr(off + 17);
            // b is the number in "+base[ ]", the ordinal a caller would use, and not the table
            // index a.
            V.aExports.push_back({ b, c, strFwd });
        }
        else if (enmState == kNames && sscanf(strLine.c_str(), " [ %u] %255s", &a, szB) == 2)
            V.mapNames[a] = szB;
        else if (strLine.empty() && enmState == kImports)
            enmState = kNone;
    }
    return V;
}

/** A resolver that records its calls and answers a value per call. */
struct Resolver
{
    // fSymbol keeps a NULL name apart from an empty one, since strSymbol is "" for both.
    struct Call { std::string strModule; std::string strSymbol; bool fSymbol; unsigned uOrdinal; };
    std::vector<Call> aCalls;
    // The n-th call since aCalls was last empty is answered with this plus n * 0x10, so the first
    // import gets 0x77000010 and the second 0x77000020. Distinct values show whether each one
    // landed in its own slot.
    RTLDRADDR uValueBase = UINT64_C(0x77000000);
    // Returned by each call, whatever was stored in the value; set it before the walk to test how
    // a status is passed on.
    int rcAnswer = VINF_SUCCESS;

    static DECLCALLBACK(int) cb(RTLDRMOD hMod, const char *pszModule, const char *pszSymbol, unsigned uSymbol,
                                PRTLDRADDR pValue, void *pvUser)
    {
        (void)hMod;
        // pvUser must be the Resolver itself; getBits and the direct RTLdrRelocate calls pass it
        // so.
        Resolver *pThis = (Resolver *)pvUser;
        // Recorded before the value is computed, so that the count used for the value includes
        // this call.
        pThis->aCalls.push_back({ pszModule, pszSymbol ? pszSymbol : "", pszSymbol != NULL, uSymbol });
        *pValue = pThis->uValueBase + pThis->aCalls.size() * 0x10;
        // The value has been written by now even if this is a failure.
        return pThis->rcAnswer;
    }
};

// One enumerated export, comparable as a whole so that a result vector can be checked against an
// expected one with ==, order included.
struct Sym
{
    std::string strName;
    // False when the callback got a NULL name, as it does for an export known only by ordinal.
    bool fName;
    unsigned uOrdinal;
    RTLDRADDR Value;
    bool operator==(const Sym &o) const
    { return strName == o.strName && fName == o.fName && uOrdinal == o.uOrdinal && Value == o.Value; }
};

// Appends to the vector behind pvUser and does not empty it first, so a caller that reuses a
// vector for a second comparison has to clear it.
DECLCALLBACK(int) collectSyms(RTLDRMOD hMod, const char *pszSymbol, unsigned uSymbol, RTLDRADDR Value, void *pvUser)
{
    (void)hMod;
    ((std::vector<Sym> *)pvUser)->push_back({ pszSymbol ? pszSymbol : "", pszSymbol != NULL, uSymbol, Value });
    // Any other status would end the enumeration early.
    return VINF_SUCCESS;
}

// Reads a pointer of the image's width, a 4-byte one being zero-extended. The short copy fills the
// low half of u, which relies on a little-endian host; at() checks only the first byte's offset,
// so the caller sees to it that the rest fits.
uint64_t getPtr(const Bytes &ab, size_t off, bool f64)
{
    uint64_t u = 0;
    memcpy(&u, &ab.at(off), f64 ? 8 : 4);
    return u;
}

/** The image laid out, with imports resolved and relocated to the base. */
Bytes getBits(RTLDRMOD hMod, RTLDRADDR uBase, Resolver *pResolver, int rcExpect = VINF_SUCCESS)
{
    // The fill is not zero, so bytes the loader leaves unwritten do not pass for zeroed image
    // memory.
    Bytes ab(RTLdrSize(hMod), 0xcc);
    // EXPECT rather than ASSERT lets a caller look at the buffer after an expected failure too, as
    // the test of the cut 32-bit value does. Without a resolver no callback is passed.
    EXPECT_EQ(RTLdrGetBits(hMod, ab.data(), uBase, pResolver ? Resolver::cb : NULL, pResolver), rcExpect);
    return ab;
}

/** The export table of an image (via its directory), for patching. */
struct ExportTables
{
    size_t offDir;      /**< file offset of the export directory */
    uint32_t uDirRva, cbDir;
};

// Goes through data directory entry 0, the export directory: its RVA comes first and its size 4
// bytes later. The RVA is turned into a file offset because tests patch the file bytes before
// opening them.
ExportTables exportTables(const Bytes &ab)
{
    Layout L(ab);
    ExportTables T;
    T.uDirRva = get32(ab, L.dir(0));
    T.cbDir   = get32(ab, L.dir(0) + 4);
    T.offDir  = perich::rvaToFileOffset(ab, T.uDirRva);
    return T;
}

const RichImages &images(bool f64) { return f64 ? Env::s_a64 : Env::s_a32; }

} /* namespace */


// Lays the image out at its link address as a baseline, applies objdump's relocations and the
// resolver's values to that by hand, and compares the result byte for byte with what the loader
// gives at another base.
TEST(LdrPeImports, GetBitsResolvesAndRelocates)
{
    PERICH_SKIP_IF_NO_IMAGES();
    for (bool f64 : { true, false })
    {
        RichImages const &Imgs = images(f64);
        ObjdumpView const V = objdumpView(Imgs);
        if (V.aRelocs.empty())
            GTEST_SKIP() << "objdump of binutils-mingw-w64 is needed";
        // A fresh module for each width; it stays open to the end of the loop body, as pPe points
        // into the same object.
        Opened Img(Imgs.abRich);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        PRTLDRMODPE pPe = (PRTLDRMODPE)Img.hMod;

        /* At the link address nothing moves; the import address table gets the resolver's values. */
        Bytes const abLinked = getBits(Img.hMod, pPe->uImageBase, NULL);
        Resolver R;
        // The 64-bit distance is above 4 GiB, so a delta cut to 32 bits would show up; the 32-bit
        // base has to stay below 4 GiB for its pointers to fit.
        RTLDRADDR const uNewBase = f64 ? pPe->uImageBase + UINT64_C(0x123450000) : UINT64_C(0x10000000);
        Bytes const abMoved = getBits(Img.hMod, uNewBase, &R);

        // Must hold before the loop, which indexes aImports by call number.
        ASSERT_EQ(R.aCalls.size(), V.aImports.size());
        for (size_t i = 0; i < R.aCalls.size(); i++)
        {
            EXPECT_EQ(R.aCalls[i].strModule, V.strImportDll);
            EXPECT_EQ(R.aCalls[i].strSymbol, V.aImports[i]);
            // An import by name is told to the callback by an ordinal of all ones.
            EXPECT_EQ(R.aCalls[i].uOrdinal, ~0U);
            // Entries are 8 or 4 bytes apart, and the (i + 1) mirrors the resolver counting its
            // calls from one: entry 0 holds 0x77000010.
            EXPECT_EQ(getPtr(abMoved, V.uFirstThunk + i * (f64 ? 8 : 4), f64), R.uValueBase + (i + 1) * 0x10) << i;
        }

        /* Every relocation target moved by the delta, checked by hand. */
        uint64_t const uDelta = uNewBase - pPe->uImageBase;
        // Targets are read from abLinked and written to abExpect, so the expectation is one
        // addition of the delta per target even if the list named a target twice.
        Bytes abExpect(abLinked);
        size_t cApplied = 0;
        for (auto const &Rel : V.aRelocs)
        {
            if (Rel.strType == "DIR64")
            {
                put64(abExpect, Rel.uRva, getPtr(abLinked, Rel.uRva, true) + uDelta);
                cApplied++;
            }
            else if (Rel.strType == "HIGHLOW")
            {
                put32(abExpect, Rel.uRva, get32(abLinked, Rel.uRva) + (uint32_t)uDelta);
                cApplied++;
            }
            else
                EXPECT_EQ(Rel.strType, "ABSOLUTE");
        }
        // Guards against a comparison that passes because no relocation was there to apply.
        EXPECT_GE(cApplied, 1u);
        // Written after the relocations, since the address table is to hold the resolver's values
        // and not link-time contents.
        for (size_t i = 0; i < R.aCalls.size(); i++)
        {
            if (f64)
                put64(abExpect, V.uFirstThunk + i * 8, R.uValueBase + (i + 1) * 0x10);
            else
                put32(abExpect, V.uFirstThunk + i * 4, (uint32_t)(R.uValueBase + (i + 1) * 0x10));
        }
        // Comparing whole images also catches bytes changed where neither a relocation nor an
        // import points.
        EXPECT_TRUE(abMoved == abExpect);

        /* The data pointer g_pData points at g_iData (42) at the new base. */
        bool fFound = false;
        for (auto const &Rel : V.aRelocs)
            if (Rel.strType == (f64 ? "DIR64" : "HIGHLOW"))
            {
                // Many targets hold pointers, so each is followed; the range check below comes
                // before the read because a value need not point into this buffer.
                uint64_t const uPtr = getPtr(abMoved, Rel.uRva, f64);
                if (uPtr >= uNewBase && uPtr - uNewBase + 4 <= abMoved.size() && get32(abMoved, uPtr - uNewBase) == 42)
                    fFound = true;
            }
        EXPECT_TRUE(fFound);

        /* Relocating the moved copy to another base gives what laying out there gives. */
        RTLDRADDR const uNewBase2 = f64 ? UINT64_C(0x7ff600000000) : UINT64_C(0x20000000);
        // Both resolvers start with no calls, so both hand out the same values in the same order;
        // reusing R here would continue its count and make the two images differ.
        Resolver R2, R3;
        Bytes abRelocated(abMoved);
        // The new base comes before the old one. The buffer already holds the address table filled
        // for the first base, and the imports are resolved again.
        ASSERT_EQ(RTLdrRelocate(Img.hMod, abRelocated.data(), uNewBase2, uNewBase, Resolver::cb, &R2), VINF_SUCCESS);
        Bytes const abDirect = getBits(Img.hMod, uNewBase2, &R3);
        EXPECT_TRUE(abRelocated == abDirect);
        EXPECT_EQ(R2.aCalls.size(), R.aCalls.size());
    }
}


// Checks what happens when the resolver's answer cannot be stored or is not plain success: the
// walk ends at the first import in each case.
TEST(LdrPeImports, ResolverStatusesAndValues)
{
    PERICH_SKIP_IF_NO_IMAGES();
    ObjdumpView const V = objdumpView(Env::s_a32);
    {
        /* A PE32 value above 4 GiB is stored cut to 32 bits and fails. */
        Opened Img(Env::s_a32.abRich);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        Resolver R;
        // The first answer is this plus 0x10, 0x123456790, whose low 32 bits are the 0x23456790
        // expected below.
        R.uValueBase = UINT64_C(0x123456780);
        // Laid out at the link address so that relocations have no part in the result.
        Bytes const ab = getBits(Img.hMod, ((PRTLDRMODPE)Img.hMod)->uImageBase, &R, VERR_ADDRESS_CONFLICT);
        EXPECT_EQ(R.aCalls.size(), 1u);
        // The address is known only from objdump; the status and the call count above are checked
        // without it.
        if (V.uFirstThunk)
        {
            EXPECT_EQ(get32(ab, V.uFirstThunk), UINT32_C(0x23456790));
        }
    }
    for (bool f64 : { true, false })
    {
        /* An informational status stops the walk and is returned. */
        Opened Img(images(f64).abRich);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        Resolver R;
        R.rcAnswer = VINF_EOF;
        getBits(Img.hMod, 0x10000000, &R, VINF_EOF);
        EXPECT_EQ(R.aCalls.size(), 1u);
        // Clearing makes the count below that of the second walk alone.
        R.aCalls.clear();
        R.rcAnswer = VERR_SYMBOL_NOT_FOUND;
        getBits(Img.hMod, 0x10000000, &R, VERR_SYMBOL_NOT_FOUND);
        EXPECT_EQ(R.aCalls.size(), 1u);
    }
}


// Patches one field of the first import descriptor or its first thunk per case and checks both the
// status and how many imports reached the resolver before the walk ended.
TEST(LdrPeImports, DescriptorAndThunkVariants)
{
    PERICH_SKIP_IF_NO_IMAGES();
    for (bool f64 : { true, false })
    {
        Bytes const &abBase = images(f64).abRich;
        Layout const L(abBase);
        uint32_t const uImpRva = get32(abBase, L.dir(1));
        // Fields used below, relative to this offset: the original first thunk at 0, the name RVA
        // at 12 and the first thunk at 16.
        size_t const offDesc = perich::rvaToFileOffset(abBase, uImpRva);
        // Offset 0 is the start of the file's own header, so it cannot be a descriptor, and
        // patching there would damage something else.
        ASSERT_NE(offDesc, 0u);
        uint32_t const uOft = get32(abBase, offDesc);
        size_t const offOft = perich::rvaToFileOffset(abBase, uOft);
        unsigned const cbThunk = f64 ? 8 : 4;
        // The first RVA outside the image, so cbImage itself is already out of range while cbImage
        // - 2 is inside but too near the end for a thunk of 4 or 8 bytes.
        uint32_t const cbImage = get32(abBase, L.optSizeOfImage());

        struct Case
        {
            const char *pszWhat;
            std::function<void(Bytes &)> fnPatch;
            int rc;
            // Resolver calls expected; 0 together with a failure means the bad field was noticed
            // before the first import was resolved.
            size_t cCalls;
        };
        // The patches capture the offsets by reference and so are used only within this loop pass.
        // A name thunk points at a 2-byte hint with the text behind it: at cbImage - 2 the hint
        // just fits and the text would begin outside the image.
        Case const aCases[] =
        {
            { "name 0 in the first descriptor ends the walk", [&](Bytes &ab) { put32(ab, offDesc + 12, 0); }, VINF_SUCCESS, 0 },
            { "first thunk 0 ends the walk", [&](Bytes &ab) { put32(ab, offDesc + 16, 0); }, VINF_SUCCESS, 0 },
            { "name beyond the image", [&](Bytes &ab) { put32(ab, offDesc + 12, cbImage); }, VERR_BAD_EXE_FORMAT, 0 },
            { "first thunk beyond the image", [&](Bytes &ab) { put32(ab, offDesc + 16, cbImage + 8); }, VERR_BAD_EXE_FORMAT, 0 },
            { "original first thunk beyond the image", [&](Bytes &ab) { put32(ab, offDesc, cbImage); }, VERR_BAD_EXE_FORMAT, 0 },
            { "first thunk in the last bytes of the image", [&](Bytes &ab) { put32(ab, offDesc + 16, cbImage - 2); }, VERR_BAD_EXE_FORMAT, 0 },
            { "import by ordinal", [&](Bytes &ab) {
                  // The top bit marks an import by ordinal, and only the low 16 bits are the
                  // ordinal: 0x1234567 must come out as 0x4567. The second import keeps its name,
                  // hence two calls.
                  if (f64) put64(ab, offOft, UINT64_C(0x8000000000000000) | 0x1234567);
                  else     put32(ab, offOft, UINT32_C(0x80000000) | 0x1234567); }, VINF_SUCCESS, 2 },
            { "name thunk beyond the image", [&](Bytes &ab) { put32(ab, offOft, cbImage + 0x10); }, VERR_BAD_EXE_FORMAT, 0 },
            { "name thunk whose text runs to the image end", [&](Bytes &ab) { put32(ab, offOft, cbImage - 2); }, VERR_BAD_EXE_FORMAT, 0 },
            { "no original first thunk: thunks read from the first thunk", [&](Bytes &ab) { put32(ab, offDesc, 0); }, VINF_SUCCESS, 2 },
        };
        for (Case const &C : aCases)
        {
            // Each case starts from an undamaged copy, so patches do not add up.
            Bytes ab(abBase);
            C.fnPatch(ab);
            Opened Img(ab);
            ASSERT_EQ(Img.rc, VINF_SUCCESS) << C.pszWhat;
            Resolver R;
            getBits(Img.hMod, 0x10000000, &R, C.rc);
            EXPECT_EQ(R.aCalls.size(), C.cCalls) << C.pszWhat << (f64 ? " 64" : " 32");
            if (std::string(C.pszWhat) == "import by ordinal" && R.aCalls.size() == 2)
            {
                EXPECT_FALSE(R.aCalls[0].fSymbol);
                EXPECT_EQ(R.aCalls[0].uOrdinal, 0x4567u);
                EXPECT_TRUE(R.aCalls[1].fSymbol);
            }
        }
        (void)cbThunk;
    }
}


namespace
{

/** One hand-made relocation case: entries of one block at page 0x1000, the target word before and after. */
struct RelocCase
{
    const char *pszWhat;
    // Each word has the type in its top 4 bits and the offset in the page in the low 12: 0xa008 is
    // type 10 at RVA 0x1008. Types 4 and 11 take the one or two words after them as data, not as
    // entries of their own.
    std::vector<uint16_t> aEntries;
    uint64_t uBefore;       /**< 8 bytes at 0x1000 before */
    uint64_t uAfter;        /**< and after */
    int rc;
};

// Runs the internal relocation routine on one block for page 0x1000, with the module's relocation
// directory pointed at it for the duration of the call. An override of 0 means the true size, so a
// size of 0 itself cannot be asked for.
int applyBlock(PRTLDRMODPE pPe, Bytes &abBits, const std::vector<uint16_t> &aEntries, uint64_t uNewBase,
               uint64_t uOldBase, uint32_t cbBlockOverride = 0, uint32_t cbDirOverride = 0)
{
    /* The block goes into a scratch read copy at the end of the image; the patches go to abBits. */
    Bytes abRead(abBits.size(), 0);
    // The last 0x200 bytes hold the block, which leaves room for its 8-byte header and 252
    // entries.
    uint32_t const offDir = (uint32_t)abBits.size() - 0x200;
    uint32_t const cbBlock = cbBlockOverride ? cbBlockOverride : (uint32_t)(8 + aEntries.size() * 2);
    put32(abRead, offDir, 0x1000);
    put32(abRead, offDir + 4, cbBlock);
    for (size_t i = 0; i < aEntries.size(); i++)
        put16(abRead, offDir + 8 + i * 2, aEntries[i]);
    // The module is shared by all cases, so its directory is put back before returning.
    IMAGE_DATA_DIRECTORY const Saved = pPe->RelocDir;
    pPe->RelocDir.VirtualAddress = offDir;
    pPe->RelocDir.Size = cbDirOverride ? cbDirOverride : (uint32_t)(8 + aEntries.size() * 2);
    // Block and targets are in different buffers, so a patch cannot change the entries being read,
    // whatever address it hits.
    int rc = rtldrPeApplyBaseRelocs(pPe, abRead.data(), abBits.data(), uNewBase, uOldBase);
    pPe->RelocDir = Saved;
    return rc;
}

} /* namespace */


TEST(LdrPeImports, DescriptorsSharingThunksAreRefused)
{
    /* 20000 descriptors all naming one import address table of 40000 entries (720 KB): every descriptor would
       resolve and write the same entries again.  In a sound image each descriptor has entries of its own, so
       the entries of all fit the image together. */
    struct Counter
    {
        // Counts over the object's whole life, so a second walk with the same object adds to it.
        uint32_t cCalls = 0;
        // Set on construction, so the object has to be made right before the walk it times.
        std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
        static DECLCALLBACK(int) cb(RTLDRMOD, const char *pszModule, const char *, unsigned uSymbol, PRTLDRADDR pValue,
                                    void *pvUser)
        {
            // The value is derived from the ordinal, which lets the test tell from an address
            // table entry which import was stored there.
            Counter *pThis = (Counter *)pvUser;
            *pValue = 0x70000000 + uSymbol;
            /* Gives up on a walk that takes far too long. */
            if (++pThis->cCalls % 4096 == 0 && std::chrono::steady_clock::now() - pThis->Start > std::chrono::seconds(5))
                return VERR_TIMEOUT;
            // Also checks on each call that the module name passed along is the right one.
            return strcmp(pszModule, "m.dll") == 0 ? VINF_SUCCESS : VERR_MODULE_NOT_FOUND;
        }
    };
    size_t offIat = 0;
    // Walking it in full would mean 20000 * 40000 = 800 million callbacks, which the callback
    // would break off with VERR_TIMEOUT, a status different from the one expected.
    Opened Img(makeSharedThunksImage(20000, 40000, &offIat));
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    Bytes ab(RTLdrSize(Img.hMod));
    // Declared after the image has been built and opened, so that this work is not part of the
    // measured time.
    Counter C;
    EXPECT_EQ(RTLdrGetBits(Img.hMod, ab.data(), 0x10000000, Counter::cb, &C), VERR_BAD_EXE_FORMAT);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - C.Start).count(),
              KIVORT_TEST_COST_MS_ALLOWED);

    /* One descriptor has its entries to itself; relocation from the cached copy resolves them too. */
    Opened One(makeSharedThunksImage(1, 40000, &offIat));
    ASSERT_EQ(One.rc, VINF_SUCCESS);
    Bytes abOne(RTLdrSize(One.hMod));
    Counter C1;
    EXPECT_EQ(RTLdrGetBits(One.hMod, abOne.data(), 0x10000000, Counter::cb, &C1), VINF_SUCCESS);
    EXPECT_EQ(C1.cCalls, 40000u);
    // Turns the file offset into an RVA: the section's data starts at 0x200 in the file and at
    // 0x1000 in memory.
    size_t const uIatRva = offIat - 0x200 + 0x1000;
    // Entry 0 imports ordinal 1 and entry 39999 ordinal 40000, so the first and the last value
    // show that the table was filled from end to end.
    EXPECT_EQ(getPtr(abOne, uIatRva, true), 0x70000001u);
    EXPECT_EQ(getPtr(abOne, uIatRva + 8 * 39999, true), 0x70000000u + 40000);
    EXPECT_EQ(RTLdrRelocate(One.hMod, abOne.data(), 0x20000000, 0x10000000, Counter::cb, &C1), VINF_SUCCESS);
    // C1 is used again, so these are the 40000 calls of the layout plus 40000 of the relocation.
    EXPECT_EQ(C1.cCalls, 80000u);
}


// Feeds single blocks to the relocation routine and compares the 8 bytes at RVA 0x1000. The old
// and new base are passed in directly, so they need not match the image's own.
TEST(LdrPeRelocs, EveryType)
{
    PERICH_SKIP_IF_NO_IMAGES();
    Opened Img(Env::s_a64.abRich);
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    PRTLDRMODPE pPe = (PRTLDRMODPE)Img.hMod;
    uint64_t const uOld = UINT64_C(0x140000000);
    // Both halves of the low 32 bits are non-zero, so HIGH adds 0x123a (0x7788 becomes 0x89c2) and
    // LOW adds 0x8000 (0x7788 becomes 0xf788).
    uint64_t const uNew = UINT64_C(0x1523a8000);   /* delta 0x123a8000 */
    uint64_t const uDelta = uNew - uOld;
    // All bytes differ, so a patch of the wrong width or at the wrong place changes the value
    // visibly; its low word is the 0x7788 used below.
    uint64_t const uStart = UINT64_C(0x1122334455667788);

    /* HIGHADJ: ((0x7788 << 16) + 0x9abc + delta + 0x8000) >> 16, 32-bit. */
    uint32_t const uAdj = (((uint32_t)0x7788 << 16) + 0x9abc + (uint32_t)uDelta + 0x8000) >> 16;
    /* Type 11: ((0x7788 << 32) + 0x56789abc + ((delta + 0x8000) << 16)) >> 32. */
    uint64_t const uAdj64 = (((uint64_t)0x7788 << 32) + UINT64_C(0x56789abc) + ((uDelta + 0x8000) << 16)) >> 32;

    // Expected values keep the bits above the patched width. Types 5 to 9 and 12 to 15 are skipped
    // with success, while an entry whose data words are missing fails and leaves its target alone.
    // The last case patches 0x1008, outside the word compared.
    RelocCase const aCases[] =
    {
        { "absolute",   { 0x0000 },                 uStart, uStart, VINF_SUCCESS },
        { "high",       { 0x1000 },                 uStart, (uStart & ~UINT64_C(0xffff)) | (uint16_t)(0x7788 + (uint16_t)(uDelta >> 16)), VINF_SUCCESS },
        { "low",        { 0x2000 },                 uStart, (uStart & ~UINT64_C(0xffff)) | (uint16_t)(0x7788 + (uint16_t)uDelta), VINF_SUCCESS },
        { "highlow",    { 0x3000 },                 uStart, (uStart & ~UINT64_C(0xffffffff)) | (uint32_t)(0x55667788 + (uint32_t)uDelta), VINF_SUCCESS },
        { "highadj",    { 0x4000, 0x9abc },         uStart, (uStart & ~UINT64_C(0xffff)) | (uint16_t)uAdj, VINF_SUCCESS },
        { "highadj last in block", { 0x3010, 0x4000 }, uStart, uStart, VERR_BAD_EXE_FORMAT },
        { "types 5 to 9", { 0x5000, 0x6000, 0x7000, 0x8000, 0x9000 }, uStart, uStart, VINF_SUCCESS },
        { "dir64",      { 0xa000 },                 uStart, uStart + uDelta, VINF_SUCCESS },
        { "type 11",    { 0xb000, 0x9abc, 0x5678 }, uStart, (uStart & ~UINT64_C(0xffff)) | (uint16_t)uAdj64, VINF_SUCCESS },
        { "type 11 one entry short", { 0xb000, 0x9abc }, uStart, uStart, VERR_BAD_EXE_FORMAT },
        { "types 12 to 15", { 0xc000, 0xd000, 0xe000, 0xf000 }, uStart, uStart, VINF_SUCCESS },
        { "offset in the page", { 0xa008 },         uStart, uStart, VINF_SUCCESS },
    };
    for (RelocCase const &C : aCases)
    {
        // Sized like the image, because targets are checked against cbImage; a new buffer per case
        // keeps patches from adding up.
        Bytes abBits(pPe->cbImage, 0);
        put64(abBits, 0x1000, C.uBefore);
        EXPECT_EQ(applyBlock(pPe, abBits, C.aEntries, uNew, uOld), C.rc) << C.pszWhat;
        EXPECT_EQ(getPtr(abBits, 0x1000, true), C.uAfter) << C.pszWhat << std::hex << " got " << getPtr(abBits, 0x1000, true);
    }

    /* The block's page + offset is checked against the image. */
    Bytes abBits(pPe->cbImage, 0);
    put64(abBits, 0x1008, uStart);
    EXPECT_EQ(applyBlock(pPe, abBits, { 0xa008 }, uNew, uOld), VINF_SUCCESS);
    EXPECT_EQ(getPtr(abBits, 0x1008, true), uStart + uDelta);
    // The block below sits on another page than applyBlock can make, so the directory is swapped
    // by hand here and has to be restored by hand.
    IMAGE_DATA_DIRECTORY const Saved = pPe->RelocDir;
    {
        Bytes abRead(pPe->cbImage, 0);
        uint32_t const offDir = pPe->cbImage - 0x200;
        put32(abRead, offDir, pPe->cbImage - 0x1000);
        // The 8-byte header and a single entry.
        put32(abRead, offDir + 4, 10);
        put16(abRead, offDir + 8, 0xaffc);              /* 8 bytes at cbImage - 4 */
        pPe->RelocDir.VirtualAddress = offDir;
        pPe->RelocDir.Size = 10;
        EXPECT_EQ(rtldrPeApplyBaseRelocs(pPe, abRead.data(), abBits.data(), uNew, uOld), VERR_BAD_EXE_FORMAT);
        put16(abRead, offDir + 8, 0x3ffc);              /* 4 bytes at cbImage - 4: fits */
        EXPECT_EQ(rtldrPeApplyBaseRelocs(pPe, abRead.data(), abBits.data(), uNew, uOld), VINF_SUCCESS);
        pPe->RelocDir = Saved;
    }

    /* SizeOfBlock below 8 ends the walk successfully; a directory of 8 bytes holds no block; the count is cut. */
    abBits.assign(pPe->cbImage, 0);
    put64(abBits, 0x1000, uStart);
    EXPECT_EQ(applyBlock(pPe, abBits, { 0xa000 }, uNew, uOld, 4), VINF_SUCCESS);
    EXPECT_EQ(getPtr(abBits, 0x1000, true), uStart);
    EXPECT_EQ(applyBlock(pPe, abBits, { 0xa000 }, uNew, uOld, 0, 8), VINF_SUCCESS);
    EXPECT_EQ(getPtr(abBits, 0x1000, true), uStart);
    // The block claims 0x100 bytes but the directory has 10, so only the one entry inside the
    // directory is applied, once.
    EXPECT_EQ(applyBlock(pPe, abBits, { 0xa000 }, uNew, uOld, 0x100), VINF_SUCCESS);   /* block larger than the directory */
    EXPECT_EQ(getPtr(abBits, 0x1000, true), uStart + uDelta);
}


// Looks up each export objdump lists by ordinal and, where it has a name, by name, and expects
// both ways to agree in status and value.
TEST(LdrPeExports, LookupsMatchObjdump)
{
    PERICH_SKIP_IF_NO_IMAGES();
    for (bool f64 : { true, false })
    {
        ObjdumpView const V = objdumpView(images(f64));
        if (V.aExports.empty())
            GTEST_SKIP() << "objdump of binutils-mingw-w64 is needed";
        Opened Img(images(f64).abRich);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        RTLDRADDR const uBase = UINT64_C(0x10000000);
        for (auto const &E : V.aExports)
        {
            RTLDRADDR Value = 0;
            // A NULL name asks by ordinal; the calls by name pass UINT32_MAX as the ordinal.
            int const rc = RTLdrGetSymbolEx(Img.hMod, NULL, uBase, E.uOrdinal, NULL, &Value);
            if (E.strForwarder.empty())
            {
                EXPECT_EQ(rc, VINF_SUCCESS) << E.uOrdinal;
                EXPECT_EQ(Value, uBase + E.uRva) << E.uOrdinal;
            }
            else
            {
                EXPECT_EQ(rc, VERR_LDR_FORWARDER) << E.uOrdinal;
                // For a forwarder the value is not an address but a buffer size that will do for
                // querying it: 13 + 24 = 37 for "base.basefunc", of which the query really needs
                // 30.
                EXPECT_EQ(Value, E.strForwarder.size() + 24) << E.uOrdinal;
            }
            /* And by name where it has one. */
            auto It = V.mapNames.find(E.uOrdinal - 1);
            if (It != V.mapNames.end())
            {
                RTLDRADDR Value2 = 0;
                EXPECT_EQ(RTLdrGetSymbolEx(Img.hMod, NULL, uBase, UINT32_MAX, It->second.c_str(), &Value2), rc);
                EXPECT_EQ(Value2, Value) << It->second;
            }
        }
        // These are alpha, beta, gamma, fwdsym and fwdord; the count also shows that the name
        // table was parsed in full.
        EXPECT_EQ(V.mapNames.size(), 5u);

        /* Not there. */
        RTLDRADDR Value = 0;
        // Near misses for a search in sorted names: a prefix, a longer text, another letter case,
        // and texts that sort before the first or behind the last name. The byte 0xff would change
        // sides if characters were compared as signed.
        for (const char *psz : { "", "a", "alph", "alphaa", "zzz", "Alpha", "fwd", "\xff" })
            EXPECT_EQ(RTLdrGetSymbolEx(Img.hMod, NULL, uBase, UINT32_MAX, psz, &Value), VERR_SYMBOL_NOT_FOUND) << psz;
        // 0 lies below the ordinal base of 1, and 8 is one past the last of the seven slots.
        EXPECT_EQ(RTLdrGetSymbolEx(Img.hMod, NULL, uBase, 0, NULL, &Value), VERR_SYMBOL_NOT_FOUND);
        EXPECT_EQ(RTLdrGetSymbolEx(Img.hMod, NULL, uBase, 8, NULL, &Value), VERR_SYMBOL_NOT_FOUND);
        /* The slot without an entry has RVA 0. */
        EXPECT_EQ(RTLdrGetSymbolEx(Img.hMod, NULL, uBase, 6, NULL, &Value), VINF_SUCCESS);
        EXPECT_EQ(Value, uBase);

        /* With caller bits. */
        Bytes const abBits = getBits(Img.hMod, uBase, NULL);
        EXPECT_EQ(RTLdrGetSymbolEx(Img.hMod, abBits.data(), uBase, UINT32_MAX, "beta", &Value), VINF_SUCCESS);
        EXPECT_EQ(Value, uBase + V.aExports[1].uRva);
    }
}


// Clears the RVA and the size of data directory entry 0 and expects lookup, enumeration and
// forwarder query all to answer that the symbol is not found.
TEST(LdrPeExports, NoExportDirectory)
{
    PERICH_SKIP_IF_NO_IMAGES();
    Opened Img(Env::s_a64.abBase);
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    Bytes ab(Env::s_a64.abRich);
    Layout L(ab);
    put32(ab, L.dir(0), 0);
    put32(ab, L.dir(0) + 4, 0);
    Opened Img2(ab);
    ASSERT_EQ(Img2.rc, VINF_SUCCESS);
    RTLDRADDR Value = 0;
    EXPECT_EQ(RTLdrGetSymbolEx(Img2.hMod, NULL, 0, UINT32_MAX, "alpha", &Value), VERR_SYMBOL_NOT_FOUND);
    std::vector<Sym> aSyms;
    EXPECT_EQ(RTLdrEnumSymbols(Img2.hMod, 0, NULL, 0, collectSyms, &aSyms), VERR_SYMBOL_NOT_FOUND);
    uint8_t abInfo[64];
    EXPECT_EQ(RTLdrQueryForwarderInfo(Img2.hMod, NULL, UINT32_MAX, "fwdsym", (PRTLDRFORWARDERINFO)abInfo, sizeof(abInfo)),
              VERR_SYMBOL_NOT_FOUND);
}


// Queries the linker's own forwarder, then patches other texts over a second one and checks how
// each is split into module and symbol or ordinal, and how large a buffer it takes.
TEST(LdrPeExports, Forwarders)
{
    PERICH_SKIP_IF_NO_IMAGES();
    for (bool f64 : { true, false })
    {
        Bytes const &abBase = images(f64).abRich;
        // The byte array reserves room for the text, which is stored behind the fixed part, while
        // the union gives it the structure's alignment.
        union { RTLDRFORWARDERINFO Info; uint8_t ab[128]; } u;

        {
            Opened Img(abBase);
            ASSERT_EQ(Img.rc, VINF_SUCCESS);
            ASSERT_EQ(RTLdrQueryForwarderInfo(Img.hMod, NULL, UINT32_MAX, "fwdsym", &u.Info, sizeof(u)), VINF_SUCCESS);
            // An index counted from zero, so ordinal 4 is 3 here.
            EXPECT_EQ(u.Info.iExport, 3u);
            EXPECT_EQ(u.Info.uImportOrdinal, UINT32_MAX);
            EXPECT_STREQ(u.Info.szModule, "base");
            ASSERT_NE(u.Info.pszImportSymbol, nullptr);
            EXPECT_STREQ(u.Info.pszImportSymbol, "basefunc");
            // The symbol is not a separate copy: it follows "base" and its NUL in the caller's
            // buffer, so it is valid only as long as that buffer.
            EXPECT_EQ(u.Info.pszImportSymbol, (const char *)u.Info.szModule + 5);
            /* "base.basefunc" and its NUL behind the 16-byte fixed part: 30 bytes. */
            EXPECT_EQ(RTLdrQueryForwarderInfo(Img.hMod, NULL, 4, "", &u.Info, 30), VINF_SUCCESS);
            EXPECT_EQ(RTLdrQueryForwarderInfo(Img.hMod, NULL, 4, "", &u.Info, 29), VERR_BUFFER_OVERFLOW);
            EXPECT_EQ(RTLdrQueryForwarderInfo(Img.hMod, NULL, UINT32_MAX, "alpha", &u.Info, sizeof(u)), VERR_LDR_NOT_FORWARDER);
            EXPECT_EQ(RTLdrQueryForwarderInfo(Img.hMod, NULL, UINT32_MAX, "nothere", &u.Info, sizeof(u)), VERR_SYMBOL_NOT_FOUND);
            // Calls the PE routine directly with one byte less than the 24 that are the least it
            // takes.
            EXPECT_EQ(rtldrPeQueryForwarderInfo(Img.hMod, NULL, UINT32_MAX, "fwdsym", &u.Info, 23), VERR_INVALID_PARAMETER);
        }

        /* Texts patched over "base.basefunc2" (fwdord, export index 4). */
        ExportTables const T = exportTables(abBase);
        // Offset 28 of the export directory is the RVA of the function table, whose 4-byte entry 4
        // leads to the text.
        uint32_t const uFuncs = get32(abBase, T.offDir + 28);
        uint32_t const uFwdRva = get32(abBase, perich::rvaToFileOffset(abBase, uFuncs) + 4 * 4);
        size_t const offFwd = perich::rvaToFileOffset(abBase, uFwdRva);
        // The 14 characters and their NUL. If the linker placed something else here, the patches
        // below would hit the wrong bytes.
        ASSERT_EQ(memcmp(&abBase[offFwd], "base.basefunc2", 15), 0);

        struct Case
        {
            const char *pszText;
            int rc;
            uint32_t uOrdinal;
            const char *pszModule;
            const char *pszSymbol;
            // The 16-byte fixed part plus what is stored of the text: "abc.#12" keeps only "abc"
            // and its NUL, so 20, while ".sym" keeps all 5 bytes, so 21.
            size_t cbNeeded;
        };
        // The first dot splits the text, so "k32.AB.C" is symbol "AB.C" of "k32". After '#' only
        // digits up to 65535 are accepted, and an empty module passes where an empty symbol does
        // not.
        Case const aCases[] =
        {
            { "abc.#12",        VINF_SUCCESS,           12,         "abc", NULL,    20 },
            { "abc.#65535",     VINF_SUCCESS,           65535,      "abc", NULL,    20 },
            { "abc.#65536",     VERR_LDR_BAD_FORWARDER, 0, NULL, NULL, 0 },
            { "abc.#",          VERR_LDR_BAD_FORWARDER, 0, NULL, NULL, 0 },
            { "abc.#1x",        VERR_LDR_BAD_FORWARDER, 0, NULL, NULL, 0 },
            { "abc.# 1",        VERR_LDR_BAD_FORWARDER, 0, NULL, NULL, 0 },
            { "abc.",           VERR_LDR_BAD_FORWARDER, 0, NULL, NULL, 0 },
            { "abcdef",         VERR_LDR_BAD_FORWARDER, 0, NULL, NULL, 0 },
            { "a\xe4" "c.sym",  VERR_LDR_BAD_FORWARDER, 0, NULL, NULL, 0 },
            { "abc.s\xe4m",     VERR_LDR_BAD_FORWARDER, 0, NULL, NULL, 0 },
            { ".sym",           VINF_SUCCESS,           UINT32_MAX, "",    "sym",   21 },
            { "k32.AB.C",       VINF_SUCCESS,           UINT32_MAX, "k32", "AB.C",  25 },
            /* 16 characters (running over the first byte of the next name, "fwdord", only looked up by ordinal here). */
            { "abcdefgh.ijklmno", VINF_SUCCESS,         UINT32_MAX, "abcdefgh", "ijklmno", 33 },
        };
        for (Case const &C : aCases)
        {
            Bytes ab(abBase);
            // Clears at least the old text with its NUL, so a shorter replacement leaves no tail
            // behind; a longer one gets its own NUL.
            memset(&ab[offFwd], 0, RT_MAX((size_t)15, strlen(C.pszText) + 1));
            memcpy(&ab[offFwd], C.pszText, strlen(C.pszText));
            Opened Img(ab);
            ASSERT_EQ(Img.rc, VINF_SUCCESS);
            // A pattern that is neither 0 nor all ones, so fields the query fails to set do not
            // look right by chance.
            memset(&u, 0xee, sizeof(u));
            EXPECT_EQ(RTLdrQueryForwarderInfo(Img.hMod, NULL, 5, "", &u.Info, sizeof(u)), C.rc) << C.pszText;
            RTLDRADDR Value = 0;
            EXPECT_EQ(RTLdrGetSymbolEx(Img.hMod, NULL, 0, 5, NULL, &Value), VERR_LDR_FORWARDER);
            // The symbol lookup only measures the text, so it gives a size even for texts that the
            // query above refuses.
            EXPECT_EQ(Value, strlen(C.pszText) + 24) << C.pszText;
            if (C.rc != VINF_SUCCESS)
                continue;
            EXPECT_EQ(u.Info.iExport, 4u);
            EXPECT_EQ(u.Info.uImportOrdinal, C.uOrdinal) << C.pszText;
            EXPECT_STREQ(u.Info.szModule, C.pszModule);
            if (C.pszSymbol)
            {
                EXPECT_STREQ(u.Info.pszImportSymbol, C.pszSymbol);
            }
            else
            {
                EXPECT_EQ(u.Info.pszImportSymbol, nullptr);
            }
            /* The record needs exactly the fixed part and the text (the generic check wants 24 at least). */
            if (C.cbNeeded > 24)
            {
                EXPECT_EQ(RTLdrQueryForwarderInfo(Img.hMod, NULL, 5, "", &u.Info, C.cbNeeded), VINF_SUCCESS);
                EXPECT_EQ(RTLdrQueryForwarderInfo(Img.hMod, NULL, 5, "", &u.Info, C.cbNeeded - 1), VERR_BUFFER_OVERFLOW);
            }
            else
                EXPECT_EQ(RTLdrQueryForwarderInfo(Img.hMod, NULL, 5, "", &u.Info, 24), VINF_SUCCESS);
        }

        /* A forwarder whose text has no NUL inside the export directory. */
        Bytes ab(abBase);
        Layout L(ab);
        // Ends the directory 5 bytes into the text, after "base.". The RVA is still inside the
        // directory, so the export still counts as a forwarder.
        uint32_t const cbCut = uFwdRva + 5 - T.uDirRva;
        put32(ab, L.dir(0) + 4, cbCut);
        Opened Img(ab);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        EXPECT_EQ(RTLdrQueryForwarderInfo(Img.hMod, NULL, 5, "", &u.Info, sizeof(u)), VERR_LDR_BAD_FORWARDER);
        RTLDRADDR Value = 0;
        EXPECT_EQ(RTLdrGetSymbolEx(Img.hMod, NULL, 0, 5, NULL, &Value), VERR_LDR_FORWARDER);
        // The measuring stops at the end of the directory, after 5 characters.
        EXPECT_EQ(Value, 5u + 24u);
    }
}


// Compares enumeration from a laid-out image, from caller-supplied bits and from the file alone
// with lists built from objdump's tables.
TEST(LdrPeExports, Enumeration)
{
    PERICH_SKIP_IF_NO_IMAGES();
    for (bool f64 : { true, false })
    {
        ObjdumpView const V = objdumpView(images(f64));
        if (V.aExports.empty())
            GTEST_SKIP() << "objdump of binutils-mingw-w64 is needed";
        RTLDRADDR const uBase = UINT64_C(0x30000000);

        /* What objdump's tables give: forwarders and empty slots left out, unnamed exports without a name. */
        std::vector<Sym> aExpect, aExpectFile;
        for (auto const &E : V.aExports)
        {
            if (!E.strForwarder.empty() || !E.uRva)
                continue;
            auto It = V.mapNames.find(E.uOrdinal - 1);
            bool const fName = It != V.mapNames.end();
            aExpect.push_back({ fName ? It->second : "", fName, E.uOrdinal, uBase + E.uRva });
            char szOrd[32];
            // The made-up name carries the index in hex and not the ordinal, so ordinal 7 is
            // called "Ordinal0x6".
            snprintf(szOrd, sizeof(szOrd), "Ordinal%#x", E.uOrdinal - 1);
            aExpectFile.push_back({ fName ? It->second : szOrd, true, E.uOrdinal, uBase + E.uRva });
        }
        // Ordinals 1, 2, 3 and 7: 4 and 5 are forwarders and 6 is the empty slot. The last has no
        // name, which the next check relies on.
        ASSERT_EQ(aExpect.size(), 4u);
        EXPECT_FALSE(aExpect[3].fName);

        Opened Img(images(f64).abRich);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        std::vector<Sym> aSyms;
        EXPECT_EQ(RTLdrEnumSymbols(Img.hMod, 0, NULL, uBase, collectSyms, &aSyms), VINF_SUCCESS);
        EXPECT_TRUE(aSyms == aExpect);
        Bytes const abBits = getBits(Img.hMod, uBase, NULL);
        aSyms.clear();
        EXPECT_EQ(RTLdrEnumSymbols(Img.hMod, 0, abBits.data(), uBase, collectSyms, &aSyms), VINF_SUCCESS);
        EXPECT_TRUE(aSyms == aExpect);

        /* A callback status ends the enumeration. */
        struct Stop
        {
            static DECLCALLBACK(int) cb(RTLDRMOD, const char *, unsigned, RTLDRADDR, void *pvUser)
            {
                // Fails at exactly the second call, so the counter has to be 0 at the start of
                // each walk.
                return ++*(unsigned *)pvUser == 2 ? VERR_CANCELLED : VINF_SUCCESS;
            }
        };
        unsigned cCalls = 0;
        EXPECT_EQ(RTLdrEnumSymbols(Img.hMod, 0, NULL, uBase, Stop::cb, &cCalls), VERR_CANCELLED);
        EXPECT_EQ(cCalls, 2u);

        /* When the image cannot be laid out (a read of .text fails) the tables come from the file. */
        Bytes const &ab = images(f64).abRich;
        Layout L(ab);
        RTLDRMOD hMod = NIL_RTLDRMOD;
        // Offset 20 of the section header is the file position of the section's data, so the
        // failing range is the first 16 bytes of the first section.
        ASSERT_EQ(perich::openFailing(ab, get32(ab, L.section(0) + 20), 16, &hMod), VINF_SUCCESS);
        aSyms.clear();
        EXPECT_EQ(RTLdrEnumSymbols(hMod, 0, NULL, uBase, collectSyms, &aSyms), VINF_SUCCESS);
        EXPECT_TRUE(aSyms == aExpectFile);
        // The comparison above says only whether the lists are equal; this names the entry that
        // differs.
        for (size_t i = 0; i < aSyms.size() && i < aExpectFile.size(); i++)
            EXPECT_EQ(aSyms[i].strName, aExpectFile[i].strName);
        cCalls = 0;
        EXPECT_EQ(RTLdrEnumSymbols(hMod, 0, NULL, uBase, Stop::cb, &cCalls), VERR_CANCELLED);
        RTLDRADDR Value = 0;
        // A lookup by name has no such way round through the file and returns the read error.
        EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, uBase, UINT32_MAX, "alpha", &Value), VERR_READ_ERROR);
        // These handles come from openFailing and are not owned by an Opened, so they are closed
        // here.
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);

        /* From the file again, with the export tables' reads failing. */
        uint32_t const uDirRva = get32(ab, L.dir(0));
        // Now the export directory itself cannot be read, so the walk over the file fails as well.
        ASSERT_EQ(perich::openFailing(ab, perich::rvaToFileOffset(ab, uDirRva), 4, &hMod), VINF_SUCCESS);
        EXPECT_EQ(RTLdrEnumSymbols(hMod, 0, NULL, uBase, collectSyms, &aSyms), VERR_READ_ERROR);
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }
}


// Patches counts and table RVAs in the export directory itself, whose fields start with the
// function count at 20 and the name count at 24.
TEST(LdrPeExports, CountsAndSorting)
{
    PERICH_SKIP_IF_NO_IMAGES();
    Bytes const &abBase = Env::s_a64.abRich;
    ExportTables const T = exportTables(abBase);
    {
        /* With fewer functions than names, ordinals up to Base + NumberOfNames - 1 are looked up. */
        Bytes ab(abBase);
        put32(ab, T.offDir + 20, 2);        /* NumberOfFunctions */
        Opened Img(ab);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        RTLDRADDR Value = 0;
        // Base 1 and 5 names make ordinal 5 the last one accepted although only 2 functions are
        // declared; it is fwdord, hence the forwarder status.
        EXPECT_EQ(RTLdrGetSymbolEx(Img.hMod, NULL, 0, 1 + 5 - 1, NULL, &Value), VERR_LDR_FORWARDER);
        EXPECT_EQ(RTLdrGetSymbolEx(Img.hMod, NULL, 0, 1 + 5, NULL, &Value), VERR_SYMBOL_NOT_FOUND);
        std::vector<Sym> aSyms;
        EXPECT_EQ(RTLdrEnumSymbols(Img.hMod, 0, NULL, 0, collectSyms, &aSyms), VINF_SUCCESS);
        EXPECT_EQ(aSyms.size(), 3u);       /* alpha, beta, gamma; fwdsym and fwdord are forwarders */
    }
    {
        /* Tables that leave the image fail instead of being read. */
        for (unsigned offField : { 20u, 24u, 28u, 32u, 36u })
        {
            Bytes ab(abBase);
            // The counts are so large that the size of a table of 4-byte entries no longer fits 32
            // bits. The RVAs are so high that the end of the 20-byte name table would wrap past 4
            // GiB to 4.
            put32(ab, T.offDir + offField, offField <= 24 ? UINT32_C(0x7fffffff) : UINT32_C(0xfffffff0));
            Opened Img(ab);
            ASSERT_EQ(Img.rc, VINF_SUCCESS);
            std::vector<Sym> aSyms;
            EXPECT_EQ(RTLdrEnumSymbols(Img.hMod, 0, NULL, 0, collectSyms, &aSyms), VERR_BAD_EXE_FORMAT) << offField;
            RTLDRADDR Value = 0;
            int rc = RTLdrGetSymbolEx(Img.hMod, NULL, 0, UINT32_MAX, "gamma", &Value);
            // A lookup by name may still succeed with the wrong function count, as it can do with
            // the one entry it needs.
            EXPECT_TRUE(rc == VERR_BAD_EXE_FORMAT || (offField == 20 && rc == VINF_SUCCESS)) << offField << " " << rc;
        }
    }
}


namespace
{

/**
 * A PE32+ DLL made here that holds nothing but an export directory (Base 1,
 * 40 bytes at RVA 0x1000) and its tables: one function-table entry per RVA
 * given and one name per ordinal-table entry given, the name at position p
 * being "n<p>".
 */
Bytes makeExportImage(const std::vector<uint32_t> &aFuncRvas, const std::vector<uint16_t> &aOrdinals)
{
    uint32_t const cFuncs = (uint32_t)aFuncRvas.size();
    uint32_t const cNames = (uint32_t)aOrdinals.size();
    // The directory takes the first 40 bytes; then come function RVAs and name RVAs at 4 bytes
    // each, ordinals at 2 bytes each, and the texts last.
    uint32_t const offFuncs = 0x40, offNames = offFuncs + 4 * cFuncs, offOrds = offNames + 4 * cNames;
    uint32_t const offStrs = RT_ALIGN_32(offOrds + 2 * cNames, 4);
    // Zero-filled up to the texts, so directory fields not set below stay 0; the loop appends the
    // texts.
    Bytes abSect(offStrs);
    for (uint32_t p = 0; p < cNames; p++)
    {
        // The current size is where the next text will begin, so the RVA has to be taken before
        // the text is appended.
        put32(abSect, offNames + 4 * p, 0x1000 + (uint32_t)abSect.size());
        put16(abSect, offOrds + 2 * p, aOrdinals[p]);
        std::string const strName = "n" + std::to_string(p);
        abSect.insert(abSect.end(), strName.begin(), strName.end() + 1);
    }
    for (uint32_t i = 0; i < cFuncs; i++)
        put32(abSect, offFuncs + 4 * i, aFuncRvas[i]);
    // Base 1 makes the ordinal of an export its function index plus one.
    put32(abSect, 16, 1);                           /* Base */
    put32(abSect, 20, cFuncs);
    put32(abSect, 24, cNames);
    put32(abSect, 28, 0x1000 + offFuncs);
    put32(abSect, 32, 0x1000 + offNames);
    put32(abSect, 36, 0x1000 + offOrds);

    // The directory size covers the 40 bytes alone, so an RVA such as 0x2000 lies outside it and
    // is not taken for a forwarder.
    return makeOneSectionDll(abSect, ".edata", 0 /* export directory */, 40);
}

} /* namespace */


TEST(LdrPeExports, EnumerationNameSearch)
{
    /*
     * Names found for each export: the name-table entry naming it, searched
     * from just after the previous hit to the end, then from the start (a
     * model of that search gives the expected names).  Duplicates, names in
     * descending export order, exports without a name and an empty slot.
     */
    std::vector<uint16_t> const aOrdinals = { 9, 3, 3, 0, 7, 9, 11, 2, 0, 6, 5, 4, 3, 2, 1, 0xffff, 12 };
    std::vector<uint32_t> aFuncRvas;
    for (uint32_t i = 0; i < aOrdinals.size(); i++)
        aFuncRvas.push_back(i == 6 || i >= 14 ? 0 : 0x2000 + 0x10 * i);
    std::vector<Sym> aExpect;
    uint32_t iNext = 0;
    uint32_t const cNames = (uint32_t)aOrdinals.size();
    for (uint32_t iExport = 0; iExport < cNames; iExport++)
    {
        uint32_t const uRva = aFuncRvas[iExport];
        if (!uRva)
            continue;
        // After a hit in the last entry, as with "n16" for export 12, the next search starts over
        // at 0.
        uint32_t const iStart = iNext < cNames ? iNext : 0;
        int64_t iHit = -1;
        // Visits each name entry at most once, wrapping at the end, and stops at the first hit.
        for (uint32_t k = 0; k < cNames && iHit < 0; k++)
            if (aOrdinals[(iStart + k) % cNames] == iExport)
                iHit = (iStart + k) % cNames;
        // An export without a name, such as 8, leaves the starting position where it was.
        if (iHit >= 0)
            iNext = (uint32_t)iHit + 1;
        aExpect.push_back({ iHit >= 0 ? "n" + std::to_string(iHit) : "", iHit >= 0, iExport + 1, 0x10000 + uRva });
    }
    Opened Img(makeExportImage(aFuncRvas, aOrdinals));
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    std::vector<Sym> aSyms;
    EXPECT_EQ(RTLdrEnumSymbols(Img.hMod, 0, NULL, 0x10000, collectSyms, &aSyms), VINF_SUCCESS);
    // Must hold before the loop, which indexes both lists.
    ASSERT_EQ(aSyms.size(), aExpect.size());
    for (size_t i = 0; i < aSyms.size(); i++)
        EXPECT_TRUE(aSyms[i] == aExpect[i]) << i << ": " << aSyms[i].strName << " " << aSyms[i].uOrdinal;

    /*
     * A table whose names name no export of it: finding that out must not cost
     * a walk of the whole name table per export (300000 x 300000 steps would
     * take minutes); the callback gives up after 10 seconds.
     */
    struct Counter
    {
        uint32_t cCalls = 0;
        uint32_t cNamed = 0;
        std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
        static DECLCALLBACK(int) cb(RTLDRMOD, const char *pszSymbol, unsigned, RTLDRADDR, void *pvUser)
        {
            Counter *pThis = (Counter *)pvUser;
            pThis->cCalls++;
            pThis->cNamed += pszSymbol != NULL;
            // The time is looked at only between exports, so the limit works because each of them
            // causes a call.
            return std::chrono::steady_clock::now() - pThis->Start > std::chrono::seconds(10) ? VERR_TIMEOUT : VINF_SUCCESS;
        }
    };
    // More than 65536, so that the index 0xffff held in each ordinal entry is an existing export
    // and exactly one name is found.
    uint32_t const cBig = 300000;
    Opened Big(makeExportImage(std::vector<uint32_t>(cBig, 0x2000), std::vector<uint16_t>(cBig, 0xffff)));
    ASSERT_EQ(Big.rc, VINF_SUCCESS);
    Counter C;
    // VERR_TIMEOUT here would mean that the callback gave up.
    EXPECT_EQ(RTLdrEnumSymbols(Big.hMod, 0, NULL, 0, Counter::cb, &C), VINF_SUCCESS);
    EXPECT_EQ(C.cCalls, cBig);
    EXPECT_EQ(C.cNamed, 1u);            /* export index 65535, named by every entry */
}


// Runs the whole interface over images with random changes and discards the statuses: the test
// passes when each call returns.
TEST(LdrPeImpExp, DamagedImagesGiveStatuses)
{
    PERICH_SKIP_IF_NO_IMAGES();
    for (bool f64 : { true, false })
    {
        Bytes const &abBase = images(f64).abRich;
        Layout L(abBase);
        /* Byte changes all over the import, export and relocation data. */
        std::vector<size_t> aOffsets;
        // Data directories 0, 1 and 5 are exports, imports and base relocations.
        for (unsigned iDir : { 0u, 1u, 5u })
        {
            size_t const off = perich::rvaToFileOffset(abBase, get32(abBase, L.dir(iDir)));
            for (size_t i = 0; i < get32(abBase, L.dir(iDir) + 4); i++)
                aOffsets.push_back(off + i);
        }
        // A fixed seed, so each run damages the same bytes in the same way.
        uint32_t uSeed = 12345;
        // Six damaged images per byte of the three directories, each with three changes.
        for (size_t i = 0; i < aOffsets.size() * 6; i++)
        {
            Bytes ab(abBase);
            for (unsigned k = 0; k < 3; k++)
            {
                // Unsigned arithmetic, so the wrap at 2^32 is intended and well defined.
                uSeed = uSeed * 1103515245 + 12345;
                // The lowest bits of such a generator repeat after few steps, so the choices are
                // made from higher ones.
                size_t const off = aOffsets[(uSeed >> 8) % aOffsets.size()];
                static const uint8_t s_abValues[] = { 0x00, 0xff, 0x80, 0x7f, 0x01, 0x10 };
                // Either puts in a value from the table, picked for its edges, or flips a single
                // bit of what is there.
                ab[off] = (uSeed >> 4) & 1 ? s_abValues[(uSeed >> 20) % 6] : (uint8_t)(ab[off] ^ (1u << ((uSeed >> 12) & 7)));
            }
            Opened Img(ab);
            // A change may make the open itself fail, which is an acceptable outcome.
            if (RT_FAILURE(Img.rc))
                continue;
            Resolver R;
            // The calls that follow go on with this buffer even if laying out stopped halfway, so
            // partly filled bits are covered too.
            Bytes abBits(RTLdrSize(Img.hMod));
            (void)RTLdrGetBits(Img.hMod, abBits.data(), 0x10000000, Resolver::cb, &R);
            (void)RTLdrRelocate(Img.hMod, abBits.data(), 0x20000000, 0x10000000, Resolver::cb, &R);
            std::vector<Sym> aSyms;
            (void)RTLdrEnumSymbols(Img.hMod, 0, NULL, 0, collectSyms, &aSyms);
            (void)RTLdrEnumSymbols(Img.hMod, 0, abBits.data(), 0, collectSyms, &aSyms);
            RTLDRADDR Value;
            union { RTLDRFORWARDERINFO Info; uint8_t ab[64]; } u;
            for (const char *psz : { "alpha", "fwdsym", "gamma", "zz" })
            {
                (void)RTLdrGetSymbolEx(Img.hMod, NULL, 0, UINT32_MAX, psz, &Value);
                (void)RTLdrQueryForwarderInfo(Img.hMod, NULL, UINT32_MAX, psz, &u.Info, sizeof(u));
            }
            // Undamaged tables answer 1 to 7, so 0 and 8 lie just outside; these lookups use the
            // caller's bits, whereas those by name use the module's own.
            for (uint32_t iOrd = 0; iOrd < 9; iOrd++)
            {
                (void)RTLdrGetSymbolEx(Img.hMod, abBits.data(), 0, iOrd, NULL, &Value);
                (void)RTLdrQueryForwarderInfo(Img.hMod, abBits.data(), iOrd, "", &u.Info, sizeof(u));
            }
        }
    }
}
