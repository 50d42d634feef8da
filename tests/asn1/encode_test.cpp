/*
 * The DER encoder: header bytes for long tags and lengths, DEFAULT and dummy
 * objects, constructed leaves, bare cores written from their content, the
 * buffer writer and the flag checks.
 */
#include <gtest/gtest.h>

#include "asn1-test-util.h"

#include <nelk/asn1.h>
#include <nelk/err.h>

namespace
{
/** Members reported by a hand-made constructed type. */
struct Node
{
    RTASN1CORE  Core;
    PRTASN1CORE apMembers[4];
};

// The cast works because Core is the first member of Node. Slots are visited in index order, which
// becomes the order of the encoded bytes, and NULL slots are skipped. A status other than
// VINF_SUCCESS ends the walk and goes back to the caller unchanged.
int nodeEnum(PRTASN1CORE pCore, PFNRTASN1ENUMCALLBACK pfn, uint32_t uDepth, void *pvUser)
{
    for (PRTASN1CORE pMember : ((Node *)pCore)->apMembers)
        if (pMember)
        {
            int rc = pfn(pMember, "m", uDepth + 1, pvUser);
            if (rc != VINF_SUCCESS)
                return rc;
        }
    return VINF_SUCCESS;
}

// The enumeration entry is what sets a Node apart from a leaf: the encoder reaches members through
// it, while an object without it is written from uData.
const RTASN1COREVTABLE g_NodeVt = { "Node", sizeof(Node), 0x10, 0x20, {0, 0}, NULL, nodeEnum, NULL, NULL, NULL, NULL, NULL };
/** A leaf type without members or encode operations (like INTEGER). */
const RTASN1COREVTABLE g_LeafVt = { "Leaf", sizeof(RTASN1CORE), 2, 0, {0, 0}, NULL, NULL, NULL, NULL, NULL, NULL, NULL };

// The core borrows psz without copying it, so the string must outlive the core. The length comes
// from strlen, so the content cannot hold a zero byte; "\xff" gives cb = 1.
void initLeaf(RTASN1CORE *pCore, uint32_t uTag, const char *psz)
{
    RTAsn1Core_InitEx(pCore, uTag, 0, &g_LeafVt, RTASN1CORE_F_PRESENT);
    pCore->uData.pv = psz;
    pCore->cb = (uint32_t)strlen(psz);
}

}

TEST(Asn1Encode, HeaderBytes)
{
    // Tags up to 30 fit in the first byte; from 31 on its low five bits are all set and the tag
    // follows in base 128. Tag 200 is 1 * 128 + 72, hence 81 48 after 9f. Lengths up to 0x7f take
    // one byte; 0x80 becomes 81 80, where 81 announces one length byte.
    static const struct
    {
        uint32_t    uTag;
        uint8_t     fClass;
        uint32_t    cb;
        const char *pszHdr;
    } s_aCases[] = {
        { 2,     0x00, 1,          "02 01" },
        { 30,    0x80, 0,          "9e 00" },
        { 31,    0x80, 0,          "9f 1f 00" },
        { 31,    0xa0, 5,          "bf 1f 05" },
        { 200,   0x80, 0,          "9f 81 48 00" },
        { 16383, 0x40, 0,          "5f ff 7f 00" },
        { 16384, 0x80, 0,          "9f 81 80 00 00" },
        { 0x10,  0x20, 0x7f,       "30 7f" },
        { 0x10,  0x20, 0x80,       "30 81 80" },
        { 4,     0x00, 0xff,       "04 81 ff" },
        { 4,     0x00, 0x100,      "04 82 01 00" },
        { 4,     0x00, 0xffff,     "04 82 ff ff" },
        { 4,     0x00, 0x10000,    "04 83 01 00 00" },
        { 4,     0x00, 0xffffff,   "04 83 ff ff ff" },
        { 4,     0x00, 0x1000000,  "04 84 01 00 00 00" },
        { 4,     0x00, 0x3fffffff, "04 84 3f ff ff ff" },
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(c.pszHdr);
        RTASN1CORE Core;
        RTAsn1Core_InitEx(&Core, c.uTag, c.fClass, NULL, RTASN1CORE_F_PRESENT);
        // The length is set without any content behind it, which works because the header
        // functions need only the tag, the class and cb.
        Core.cb = c.cb;
        ASSERT_EQ(RTAsn1EncodeRecalcHdrSize(&Core, RTASN1ENCODE_F_DER, NULL), VINF_SUCCESS);
        std::vector<uint8_t> out;
        ASSERT_EQ(RTAsn1EncodeWriteHeader(&Core, RTASN1ENCODE_F_DER, vecWriter, &out, NULL), VINF_SUCCESS);
        EXPECT_EQ(out, hexBytes(c.pszHdr));
        // The stored size must match the bytes written, because a parent's length includes its
        // members' headers and precedes them in the output.
        EXPECT_EQ(Core.cbHdr, out.size());
    }

    TestErrInfo ErrInfo;
    RTASN1CORE Core;
    RTAsn1Core_InitEx(&Core, 4, 0, NULL, RTASN1CORE_F_PRESENT);
    // One above 0x3fffffff, the largest length in the table, so this is the first value refused.
    Core.cb = 0x40000000;
    std::vector<uint8_t> out;
    EXPECT_EQ(RTAsn1EncodeRecalcHdrSize(&Core, RTASN1ENCODE_F_DER, &ErrInfo), VERR_ASN1_TOO_LONG);
    EXPECT_EQ(ErrInfo.msg(), "cb=1073741824 (0x40000000)");
    EXPECT_EQ(RTAsn1EncodeWriteHeader(&Core, RTASN1ENCODE_F_DER, vecWriter, &out, NULL), VERR_ASN1_TOO_LONG);
    // The length goes back to zero so that the tag is the sole reason for the next failure.
    Core.cb = 0;
    Core.uTag = UINT32_MAX;
    EXPECT_EQ(RTAsn1EncodeRecalcHdrSize(&Core, RTASN1ENCODE_F_DER, &ErrInfo), VERR_ASN1_DUMMY_OBJECT);
    EXPECT_EQ(ErrInfo.msg(), "uTag=UINT32_MAX");
    EXPECT_EQ(RTAsn1EncodeWriteHeader(&Core, RTASN1ENCODE_F_DER, vecWriter, &out, NULL), VERR_ASN1_DUMMY_OBJECT);
    EXPECT_TRUE(out.empty());

    /* DEFAULT, dummy and absent objects get no header. */
    RTAsn1Core_InitDefault(&Core, 1, 0);
    // A stale size, so that the zero expected below shows that the recalculation clears it.
    Core.cbHdr = 9;
    EXPECT_EQ(RTAsn1EncodeRecalcHdrSize(&Core, RTASN1ENCODE_F_DER, NULL), VINF_ASN1_NOT_ENCODED);
    EXPECT_EQ(Core.cbHdr, 0);
    EXPECT_EQ(RTAsn1EncodeWriteHeader(&Core, RTASN1ENCODE_F_DER, vecWriter, &out, NULL), VINF_ASN1_NOT_ENCODED);
    Core.fFlags |= RTASN1CORE_F_PRESENT;        /* present + DEFAULT is still a default */
    EXPECT_EQ(RTAsn1EncodeWriteHeader(&Core, RTASN1ENCODE_F_DER, vecWriter, &out, NULL), VINF_ASN1_NOT_ENCODED);
    // A dummy reports plain VINF_SUCCESS where a DEFAULT object reports VINF_ASN1_NOT_ENCODED,
    // although neither yields a byte.
    RTAsn1Dummy_InitEx(&Core);
    EXPECT_EQ(RTAsn1EncodeRecalcHdrSize(&Core, RTASN1ENCODE_F_DER, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1EncodeWriteHeader(&Core, RTASN1ENCODE_F_DER, vecWriter, &out, NULL), VINF_SUCCESS);
    // A zeroed core lacks RTASN1CORE_F_PRESENT and therefore counts as absent, which is a success
    // without output.
    memset(&Core, 0, sizeof(Core));
    EXPECT_EQ(RTAsn1EncodeWriteHeader(&Core, RTASN1ENCODE_F_DER, vecWriter, &out, NULL), VINF_SUCCESS);
    EXPECT_TRUE(out.empty());
}

TEST(Asn1Encode, FlagsChecked)
{
    RTASN1CORE Core;
    RTAsn1Core_Init(&Core);
    uint8_t ab[8];
    // 0x100 fails alone because no low bit picks an encoding rule, but it passes below when
    // combined with RTASN1ENCODE_F_DER.
    for (uint32_t fFlags : { 0u, 2u, 3u, 7u, 0x100u })
    {
        EXPECT_EQ(RTAsn1EncodePrepare(&Core, fFlags, NULL, NULL), VERR_INVALID_FLAGS);
        EXPECT_EQ(RTAsn1EncodeWrite(&Core, fFlags, vecWriter, NULL, NULL), VERR_INVALID_FLAGS);
        EXPECT_EQ(RTAsn1EncodeToBuffer(&Core, fFlags, ab, sizeof(ab), NULL), VERR_INVALID_FLAGS);
        EXPECT_EQ(RTAsn1EncodeRecalcHdrSize(&Core, fFlags, NULL), VERR_INVALID_FLAGS);
        EXPECT_EQ(RTAsn1EncodeWriteHeader(&Core, fFlags, vecWriter, NULL, NULL), VERR_INVALID_FLAGS);
    }
    /* Higher bits pass. */
    EXPECT_EQ(RTAsn1EncodePrepare(&Core, RTASN1ENCODE_F_DER | 0x100, NULL, NULL), VINF_SUCCESS);
}

TEST(Asn1Encode, TreeDefaultDummyAndBuffer)
{
    /* SEQUENCE { INTEGER "a", <DEFAULT leaf>, dummy { leaf "bc" }, <absent>, SEQUENCE {} } */
    RTASN1CORE Leaf1, Default, Leaf2, Absent;
    initLeaf(&Leaf1, 2, "a");
    initLeaf(&Default, 1, "\xff");
    // Plain assignment drops the RTASN1CORE_F_PRESENT that initLeaf set, leaving a pure default.
    Default.fFlags = RTASN1CORE_F_DEFAULT;
    initLeaf(&Leaf2, 4, "bc");
    memset(&Absent, 0, sizeof(Absent));
    // The empty braces zero the member slots, so nodeEnum skips those that are not filled in.
    Node Dummy{}, Empty{}, Root{};
    RTAsn1Dummy_InitEx(&Dummy.Core);
    // The dummy is initialised without a table, so it is stored afterwards; without it the encoder
    // could not reach Leaf2.
    Dummy.Core.pOps = &g_NodeVt;
    Dummy.apMembers[0] = &Leaf2;
    RTAsn1SequenceCore_Init(&Empty.Core, &g_NodeVt);
    RTAsn1SequenceCore_Init(&Root.Core, &g_NodeVt);
    Root.apMembers[0] = &Leaf1;
    Root.apMembers[1] = &Default;
    Root.apMembers[2] = &Dummy.Core;
    Root.apMembers[3] = &Empty.Core;
    (void)Absent;

    std::vector<uint8_t> out = encodeDer(&Root.Core);
    // The content adds up to 9: 3 bytes for Leaf1, 0 for the default, 4 for Leaf2 through the
    // dummy, which adds no header, and 2 for the empty sequence.
    EXPECT_EQ(out, hexBytes("30 09 02 01 61 04 02 62 63 30 00"));
    EXPECT_EQ(Dummy.Core.cbHdr, 0);
    EXPECT_EQ(Dummy.Core.cb, 4u);       /* exactly its alternative's bytes */
    EXPECT_EQ(Default.cbHdr, 0);

    /* A DEFAULT constructed object vanishes with its members. */
    Node DefSeq{};
    RTAsn1SequenceCore_Init(&DefSeq.Core, &g_NodeVt);
    DefSeq.Core.fFlags = RTASN1CORE_F_DEFAULT;
    DefSeq.apMembers[0] = &Leaf1;
    // Leaf1 now hangs below two parents but is encoded only through Root's first slot. The content
    // drops from 9 to 7 because the two bytes of the empty sequence are gone.
    Root.apMembers[3] = &DefSeq.Core;
    out = encodeDer(&Root.Core);
    EXPECT_EQ(out, hexBytes("30 07 02 01 61 04 02 62 63"));

    /* Buffer writer: exact size fits, one byte short fills and overflows. */
    uint8_t ab[9];
    // 0xee marks bytes the writer has not touched; the ninth must keep it when the stated size is
    // 8.
    memset(ab, 0xee, sizeof(ab));
    EXPECT_EQ(RTAsn1EncodeToBuffer(&Root.Core, RTASN1ENCODE_F_DER, ab, 9, NULL), VINF_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(ab, ab + 9), out);
    memset(ab, 0xee, sizeof(ab));
    EXPECT_EQ(RTAsn1EncodeToBuffer(&Root.Core, RTASN1ENCODE_F_DER, ab, 8, NULL), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(std::vector<uint8_t>(ab, ab + 8), std::vector<uint8_t>(out.begin(), out.begin() + 8));
    EXPECT_EQ(ab[8], 0xee);
}

TEST(Asn1Encode, ConstructedLeafAndBadPointer)
{
    TestErrInfo ErrInfo;
    RTASN1CORE Leaf;
    initLeaf(&Leaf, 2, "x");
    // 0x20 is the constructed bit. The leaf table has no enumeration function that could supply
    // members, so Prepare refuses the object.
    Leaf.fClass = 0x20;
    uint32_t cb = 77;
    EXPECT_EQ(RTAsn1EncodePrepare(&Leaf, RTASN1ENCODE_F_DER, &cb, &ErrInfo), VERR_ASN1_EXPECTED_PRIMITIVE);
    EXPECT_EQ(ErrInfo.msg(), "Expected primitive ASN.1 object: uTag=0x2 fClass=0x20 cb=1");
    // After the retagging the message still names the earlier tag 0x2, but next to the new class
    // 0xa0.
    RTAsn1Core_SetTagAndFlags(&Leaf, 3, 0xa0);
    EXPECT_EQ(RTAsn1EncodePrepare(&Leaf, RTASN1ENCODE_F_DER, &cb, &ErrInfo), VERR_ASN1_EXPECTED_PRIMITIVE);
    EXPECT_EQ(ErrInfo.msg(), "Expected primitive ASN.1 object: uTag=0x2 fClass=0xa0 cb=1");

    initLeaf(&Leaf, 2, "x");
    // Prepare succeeds first, so the lengths are valid (tag, length and one content byte make 3)
    // and the failure below can come only from the pointer.
    ASSERT_EQ(RTAsn1EncodePrepare(&Leaf, RTASN1ENCODE_F_DER, &cb, NULL), VINF_SUCCESS);
    EXPECT_EQ(cb, 3u);
    // Not NULL, but far too low for real data; the writer has to refuse it before reading through
    // it.
    Leaf.uData.pv = (void *)(uintptr_t)0x100;
    std::vector<uint8_t> out;
    EXPECT_EQ(RTAsn1EncodeWrite(&Leaf, RTASN1ENCODE_F_DER, vecWriter, &out, &ErrInfo), VERR_ASN1_INVALID_DATA_POINTER);
    EXPECT_EQ(ErrInfo.msg(), "Invalid uData pointer 0000000000000100 for no pfnEnum object with 0x1 bytes of content");
}

TEST(Asn1Encode, BareCoresReencodeFromContent)
{
    /* A constructed value read as one bare core is written back byte for byte. */
    std::vector<uint8_t> in = hexBytes("a1 06 30 04 02 02 01 00");
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, in.data(), (uint32_t)in.size(), NULL,
                                                    &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, NULL);
    RTASN1CORE Core;
    ASSERT_EQ(RTAsn1CursorGetCore(pCursor, 0, &Core, "any"), VINF_SUCCESS);
    EXPECT_EQ(encodeDer(&Core), in);

    /* Bare core with no content: header only. */
    RTAsn1Core_Init(&Core);
    // The fresh core has the context class and tag 0, which gives the byte 80.
    EXPECT_EQ(encodeDer(&Core), hexBytes("80 00"));
}
