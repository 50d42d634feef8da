/*
 * Tests of the XAR reader.  There is no XAR tool on this system, so the
 * archives are made here by a small writer: the big-endian header, the TOC
 * text packed with zlib's compress2, and a heap holding the TOC digest
 * (SHA-1 or MD5 of the packed TOC, computed with OpenSSL) and the member
 * data, stored, zlib- or gzip-packed.  The writer can break every part on
 * purpose: header fields, TOC lengths and text, checksum elements, member
 * elements and member digests.
 */
#include <gtest/gtest.h>

#include "test-toolchain.h"

#include <nelk/zip.h>
#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/string.h>
#include <nelk/time.h>

#include "../vfs/vfs-testobj.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// Makes test data that is the same on every run and differs by seed. The i >> 9 term changes every
// 512 bytes, so blocks do not simply repeat: with seed 1, byte 0 is 1, while byte 512 is (3585 ^
// 1) cut to 8 bits, which is 0. A reader that returned data from the wrong offset would show up in
// a comparison.
Bytes pattern(size_t cb, unsigned uSeed)
{
    Bytes v(cb);
    for (size_t i = 0; i < cb; i++)
        v[i] = (uint8_t)((i * 7 + uSeed) ^ (i >> 9));
    return v;
}

// Gives two lower-case digits per byte, high half first, so a SHA-1 digest becomes 40 characters
// and an empty vector an empty string. FileElementChecksAreSticky counts on those 40 characters
// when it replaces digest text.
std::string hex(const Bytes &v)
{
    static const char s_szHex[] = "0123456789abcdef";
    std::string str;
    for (uint8_t b : v)
    {
        str += s_szHex[b >> 4];
        str += s_szHex[b & 15];
    }
    return str;
}

/** SHA-1 or MD5 ("sha1" / "md5") of the bytes, by OpenSSL. */
Bytes digest(const std::string &strStyle, const Bytes &v)
{
    // The buffer has room for the largest digest OpenSSL makes; EVP_Digest stores the real length
    // in cb (20 for SHA-1, 16 for MD5), and just that many bytes are returned. A style other than
    // "md5" gets SHA-1, so callers sort out "none" and the empty style first.
    unsigned char ab[EVP_MAX_MD_SIZE];
    unsigned int  cb = 0;
    EVP_Digest(v.data(), v.size(), ab, &cb, strStyle == "md5" ? EVP_md5() : EVP_sha1(), NULL);
    return Bytes(ab, ab + cb);
}

Bytes zlibPack(const Bytes &v)
{
    // compressBound gives the worst-case packed size, so compress2 cannot run out of room. On
    // return cb holds the size really used, and the resize cuts the vector to it; without that,
    // the length in the TOC or header would count unused bytes.
    uLongf cb = compressBound((uLong)v.size());
    Bytes out(cb);
    EXPECT_EQ(compress2(out.data(), &cb, v.data(), (uLong)v.size(), 6), Z_OK);
    out.resize(cb);
    return out;
}

Bytes gzipPack(const Bytes &v)
{
    // Zero-filled, so that zlib sees null allocator pointers and uses its own allocation
    // functions.
    z_stream Z = {};
    // The window bits of 31 are 15 (a 32 KB window) plus 16, which makes zlib write a gzip header
    // and trailer instead of the zlib ones. That is the one difference in format from zlibPack.
    EXPECT_EQ(deflateInit2(&Z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The output is sized for the worst case with a little to spare, because the whole input has
    // to be packed by the single Z_FINISH call below.
    Bytes out(deflateBound(&Z, (uLong)v.size()) + 32);
    Z.next_in   = (Bytef *)v.data();
    Z.avail_in  = (uInt)v.size();
    Z.next_out  = out.data();
    Z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&Z, Z_FINISH), Z_STREAM_END);
    // The packed length has to be taken from the stream before deflateEnd releases its state.
    out.resize(Z.total_out);
    deflateEnd(&Z);
    return out;
}

// Stores the low cb bytes of u at off, highest byte first. putBe(v, 4, 27, 2) writes 0x00 to v[4]
// and 0x1b to v[5]. The vector is not grown, so the range must already exist.
void putBe(Bytes &v, size_t off, uint64_t u, unsigned cb)
{
    for (unsigned i = 0; i < cb; i++)
        v[off + i] = (uint8_t)(u >> (8 * (cb - 1 - i)));
}

/** How a member's data is put into the heap. */
struct DataSpec
{
    /** "store", "zlib" or "gzip" (both packed ones say application/x-gzip), or another encoding style. */
    std::string strEncoding = "store";
    // The two styles work alike: an empty string leaves the checksum element out, "none" writes
    // the element with that style and no digest text, and "sha1" or "md5" writes a computed
    // digest. The archived one covers the bytes as they lie in the heap, the extracted one the
    // content before packing.
    std::string strArchivedStyle = "sha1";
    std::string strExtractedStyle = "sha1";
    // Each flag flips one bit of its digest while the data stays intact. They need a style that
    // yields a digest, as "none" leaves no bytes to flip.
    bool fBadArchived = false;
    bool fBadExtracted = false;
    /** Added to the extracted size in the TOC. */
    int64_t cbSizeDelta = 0;
};

/** The writer. */
struct XarWriter
{
    /** Header fields. */
    uint16_t    cbHeader = 28;
    // Written into the header as it is. HeaderChecks shows that the reader takes 0 as well as 1
    // and refuses 2.
    uint16_t    uVersion = 1;
    // 1 means SHA-1, 2 means MD5, and other values give a digest of no bytes. Set this before the
    // first call of data(), which reserves heap space of the digest's size and so fixes the
    // offsets of the members.
    uint32_t    uHashAlgo = 1;
    /** TOC checksum element: style (empty: no element), placed at the heap end instead of 0. */
    std::string strTocStyle = "sha1";
    // Has to be set before the first data() call too, since it decides whether the heap begins
    // with a digest slot.
    bool        fTocChecksumAtEnd = false;
    // Flips a bit in the stored TOC digest; the TOC itself remains readable.
    bool        fBadTocDigest = false;
    int64_t     cbTocChecksumSize = -1;     /**< -1: the digest length */
    /** TOC text details. */
    unsigned    cTrailingNuls = 0;
    // Added to the uncompressed TOC size in the header but not to the TOC, so the header and the
    // unpacked text disagree by this many bytes.
    int64_t     cbUncompDelta = 0;
    // If not empty, this is the entire TOC text. The file elements given to build() and the
    // checksum element are then left out, so the text must carry whatever the case needs.
    std::string strXmlOverride;
    // The heap as it grows. Member offsets in the TOC count from its first byte, not from the
    // start of the archive.
    Bytes       heap;

    // Other algorithm values, such as 0 for no digest, give 0. The slot in the heap and the digest
    // copied by build() then are both empty.
    unsigned digestSize() const { return uHashAlgo == 1 ? 20 : uHashAlgo == 2 ? 16 : 0; }

    /** Puts the data into the heap (after the reserved TOC digest slot) and returns its "data" element. */
    std::string data(const Bytes &content, const DataSpec &spec = DataSpec())
    {
        // The slot must exist before the offset is taken. Inserting it at the front later would
        // move the member's data away from the offset already written into the text.
        reserveTocSlot();
        Bytes archived = content;
        std::string strStyle = spec.strEncoding;
        if (spec.strEncoding == "store")
            strStyle = "application/octet-stream";
        else if (spec.strEncoding == "zlib")
        {
            archived = zlibPack(content);
            strStyle = "application/x-gzip";
        }
        else if (spec.strEncoding == "gzip")
        {
            archived = gzipPack(content);
            strStyle = "application/x-gzip";
        }
        // With a SHA-1 slot the first member starts at 20; if it has 5000 stored bytes, the next
        // one starts at 5020.
        size_t const off = heap.size();
        heap.insert(heap.end(), archived.begin(), archived.end());

        std::string str = "<data>";
        // length is what the member takes up in the heap, size what it has after unpacking. For
        // stored data the two are equal unless cbSizeDelta shifts size.
        str += "<length>" + std::to_string(archived.size()) + "</length>";
        str += "<offset>" + std::to_string(off) + "</offset>";
        str += "<size>" + std::to_string((int64_t)content.size() + spec.cbSizeDelta) + "</size>";
        str += "<encoding style=\"" + strStyle + "\"/>";
        if (!spec.strArchivedStyle.empty())
        {
            // The digest is over the bytes put into the heap, so for a packed member it differs
            // from the extracted digest even with the same function.
            Bytes d = spec.strArchivedStyle == "none" ? Bytes() : digest(spec.strArchivedStyle, archived);
            if (spec.fBadArchived)
                d[3] ^= 0x40;
            str += "<archived-checksum style=\"" + spec.strArchivedStyle + "\">" + hex(d) + "</archived-checksum>";
        }
        if (!spec.strExtractedStyle.empty())
        {
            // Computed over the content before packing, whatever the encoding.
            Bytes d = spec.strExtractedStyle == "none" ? Bytes() : digest(spec.strExtractedStyle, content);
            if (spec.fBadExtracted)
                d[5] ^= 0x01;
            str += "<extracted-checksum style=\"" + spec.strExtractedStyle + "\">" + hex(d) + "</extracted-checksum>";
        }
        return str + "</data>";
    }

    /** Makes the archive around the given "file" elements. */
    Bytes build(const std::string &strFiles)
    {
        // An archive whose members have no data never called data(), so the slot is made here. The
        // digest is copied over the start of the heap at the end and needs those bytes to be
        // there.
        reserveTocSlot();
        size_t const cbSlot = tocSlot();
        size_t offChecksum = 0;
        // The digest is to be appended after all member data, so its offset is the heap's present
        // size: 3000 for one stored member of 3000 bytes.
        if (fTocChecksumAtEnd)
            offChecksum = heap.size();
        std::string strChecksum;
        if (!strTocStyle.empty())
            strChecksum = "<checksum style=\"" + strTocStyle + "\"><offset>" + std::to_string(offChecksum)
                        + "</offset><size>" + std::to_string(cbTocChecksumSize >= 0 ? cbTocChecksumSize : cbSlot)
                        + "</size></checksum>";
        // The override replaces the whole document. The normal text is indented and has line
        // breaks between elements, so the reader also meets whitespace text inside toc.
        std::string strXml = strXmlOverride.empty()
                           ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xar>\n <toc>\n  " + strChecksum + "\n"
                             + strFiles + " </toc>\n</xar>\n"
                           : strXmlOverride;
        Bytes toc(strXml.begin(), strXml.end());
        // The NULs become part of the packed TOC and count in the uncompressed size, so the header
        // stays right and just the length of the text differs from the announced size.
        toc.insert(toc.end(), cTrailingNuls, 0);
        Bytes packed = zlibPack(toc);

        // All fixed fields up to byte 28 are written, even for a shorter header, which is cut
        // afterwards. For a longer one the extra bytes stay zero: with cbHeader 32 the TOC starts
        // at 32, after 4 bytes of filling.
        Bytes out(cbHeader >= 28 ? cbHeader : 28, 0);
        memcpy(out.data(), "xar!", 4);
        putBe(out, 4, cbHeader, 2);
        putBe(out, 6, uVersion, 2);
        putBe(out, 8, packed.size(), 8);
        // Added as signed numbers so that a negative delta lowers the size; -1 on a TOC of 500
        // bytes announces 499.
        putBe(out, 16, (uint64_t)((int64_t)toc.size() + cbUncompDelta), 8);
        putBe(out, 24, uHashAlgo, 4);
        if (cbHeader < 28)
            out.resize(cbHeader);
        out.insert(out.end(), packed.begin(), packed.end());

        // The digest covers the packed TOC, not its text. It therefore has to wait until packing
        // is done, and it cannot be part of the TOC, which holds just its place in the heap.
        Bytes tocDigest = uHashAlgo == 1 ? digest("sha1", packed) : uHashAlgo == 2 ? digest("md5", packed) : Bytes();
        if (fBadTocDigest && !tocDigest.empty())
            tocDigest[0] ^= 1;
        // Works on a copy, so the writer's heap keeps its zeroed slot and build() leaves the
        // member data as data() made it.
        Bytes h = heap;
        if (fTocChecksumAtEnd)
            h.insert(h.end(), tocDigest.begin(), tocDigest.end());
        else
            std::copy(tocDigest.begin(), tocDigest.end(), h.begin());
        out.insert(out.end(), h.begin(), h.end());
        return out;
    }

    // The digest's length even when the digest goes to the heap's end and no slot is reserved,
    // because build() also uses it as the default size in the checksum element.
    size_t tocSlot() const { return digestSize(); }
    /** The TOC digest goes first in the heap unless it is to follow the data. */
    void reserveTocSlot()
    {
        // Done once per writer. data() and build() both call this, and a second insertion would
        // shift the data of members whose offsets are already in their elements.
        if (!fSlotReserved)
        {
            if (!fTocChecksumAtEnd)
                heap.insert(heap.begin(), tocSlot(), 0);
            fSlotReserved = true;
        }
    }
    bool fSlotReserved = false;
};

// strInner goes in unescaped after name and type, so it may hold attributes such as mode, a data
// element, or further file elements, which become the directory's children. Names are not escaped
// either and must be valid XML text.
std::string fileElem(const std::string &strName, const std::string &strType, const std::string &strInner = "")
{
    return "<file><name>" + strName + "</name><type>" + strType + "</type>" + strInner + "</file>\n";
}

/** The archive bytes as a file (memory) or as a plain stream that is no file. */
RTVFSIOSTREAM openInput(const Bytes &v, bool fFile, TstVfsState *pStreamState)
{
    // Stays NIL if opening fails, since the EXPECT checks here record the failure and go on.
    RTVFSIOSTREAM hIos = NIL_RTVFSIOSTREAM;
    if (fFile)
        EXPECT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, v.data(), v.size(), &hIos), VINF_SUCCESS);
    else
    {
        // The operations table is shared by all these streams and lives as long as the program;
        // what belongs to one stream is in pStreamState. That state gets its own copy of the
        // archive and must outlive the stream.
        static const RTVFSIOSTREAMOPS s_Ops = tstVfsIoStreamOps(RTVFSOBJTYPE_IO_STREAM, false, false, false);
        pStreamState->data = v;
        EXPECT_EQ(tstVfsNewIoStream(&s_Ops, pStreamState, RTFILE_OPEN_READ, &hIos), VINF_SUCCESS);
    }
    return hIos;
}

/** States of plain test streams that FS streams may still read after openXar returned. */
std::deque<TstVfsState> g_StreamStates;

int openXar(const Bytes &v, RTVFSFSSTREAM *phFss, bool fFile = true)
{
    // Adding to the end of a deque leaves references to earlier elements valid, so streams that
    // are still open keep their state. A vector could move its elements here.
    g_StreamStates.emplace_back();
    RTVFSIOSTREAM hIos = openInput(v, fFile, &g_StreamStates.back());
    int rc = RTZipXarFsStreamFromIoStream(hIos, 0, phFss);
    // Gives up this function's reference at once, on success and on failure. The FS stream is
    // still used by callers after this, so it has to hold a reference of its own.
    RTVfsIoStrmRelease(hIos);
    return rc;
}

/** Reads a member stream to its end; returns the final status. */
int readAll(RTVFSIOSTREAM hIos, Bytes *pData, size_t cbChunk = 1000)
{
    Bytes buf(cbChunk);
    for (;;)
    {
        // Bytes are appended before the check for VINF_EOF, so a last read that brings data
        // together with the end status loses nothing. A failing read returns first and its bytes
        // are dropped, which the tests with wrong digests take into account.
        size_t cb = 0;
        int rc = RTVfsIoStrmRead(hIos, buf.data(), buf.size(), true, &cb);
        if (RT_FAILURE(rc))
            return rc;
        pData->insert(pData->end(), buf.begin(), buf.begin() + (ptrdiff_t)cb);
        if (rc == VINF_EOF)
            return rc;
    }
}

// What readArchive learned about one member. For directories and links data stays empty and rcRead
// keeps VINF_SUCCESS, as nothing is read from them; a member read to a good end has VINF_EOF
// instead.
struct Member
{
    RTVFSOBJTYPE enmType = RTVFSOBJTYPE_INVALID;
    RTFSOBJINFO  Info;
    Bytes        data;
    int          rcRead = VINF_SUCCESS;
};

/** Reads every member; returns the status that ended the walk. */
int readArchive(const Bytes &v, std::vector<std::pair<std::string, Member>> *pMembers, bool fFile = true)
{
    // Declared first and local, so that it outlives the FS stream, which reads through it until it
    // is released at the end.
    TstVfsState State;
    RTVFSIOSTREAM hIos = openInput(v, fFile, &State);
    RTVFSFSSTREAM hFss;
    int rc = RTZipXarFsStreamFromIoStream(hIos, 0, &hFss);
    RTVfsIoStrmRelease(hIos);
    // If the archive does not open, its status is returned and pMembers is left as it was.
    if (RT_FAILURE(rc))
        return rc;
    for (;;)
    {
        char        *pszName = NULL;
        RTVFSOBJ     hObj    = NIL_RTVFSOBJ;
        Member       M;
        // A walk ends with a failure status in every case: VERR_EOF after the last member,
        // something else for a broken one. Callers therefore compare with VERR_EOF to see that the
        // archive was read completely.
        rc = RTVfsFsStrmNext(hFss, &pszName, &M.enmType, &hObj);
        if (RT_FAILURE(rc))
            break;
        EXPECT_EQ(RTVfsObjQueryInfo(hObj, &M.Info, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
        // The data is read before the next call of RTVfsFsStrmNext, which matters for a plain
        // stream, where the input cannot go back to a member passed over.
        if (M.enmType == RTVFSOBJTYPE_IO_STREAM || M.enmType == RTVFSOBJTYPE_FILE)
        {
            RTVFSIOSTREAM hMember = RTVfsObjToIoStream(hObj);
            // A read failure is kept with the member and does not stop the loop, so a test can
            // check that the walk goes on after a member with a wrong digest.
            M.rcRead = readAll(hMember, &M.data);
            RTVfsIoStrmRelease(hMember);
        }
        RTVfsObjRelease(hObj);
        pMembers->push_back(std::make_pair(std::string(pszName), M));
        // The name was handed over by RTVfsFsStrmNext and is freed here once std::string has
        // copied it.
        RTStrFree(pszName);
    }
    // The status that ended the walk must be sticky: a further call has to return the same one
    // instead of going on with a later member. Each test that uses this function checks that as
    // well.
    int const rcAgain = RTVfsFsStrmNext(hFss, NULL, NULL, NULL);
    EXPECT_EQ(rcAgain, rc);
    RTVfsFsStrmRelease(hFss);
    return rc;
}

/** A tree with nested directories, stored, zlib- and gzip-packed files, an empty file and a link. */
struct SampleArchive
{
    // The sizes differ on purpose: 3 bytes make a tiny packed member, 70000 and 100000 take many
    // reads of readAll's 1000-byte buffer. Different seeds make mixed-up members visible.
    Bytes f1 = pattern(5000, 1), f2 = pattern(70000, 2), f3 = pattern(3, 3), f4 = pattern(100000, 4);
    // Each W.data call appends bytes to the heap and returns text that holds their offset. The
    // hash algorithm of W must therefore be set before this is called. The three times of "d" lie
    // one day apart, so that a swapped pair would be noticed.
    Bytes build(XarWriter &W)
    {
        DataSpec Md5;
        Md5.strEncoding = "gzip";
        Md5.strArchivedStyle = Md5.strExtractedStyle = "md5";
        DataSpec Zlib;
        Zlib.strEncoding = "zlib";
        std::string str =
              "<file id=\"1\"><name>d</name><type>directory</type><mode>0750</mode>"
              "<uid>501</uid><gid>20</gid><user>alice</user><group>staff</group>"
              "<mtime>2021-03-04T05:06:07Z</mtime><atime>2021-03-05T05:06:07Z</atime>"
              "<ctime>2021-03-03T05:06:07Z</ctime><inode>123456789012</inode><deviceno>77</deviceno>\n"
            + fileElem("sub", "directory", fileElem("f.txt", "file", "<mode>0644</mode>" + W.data(f1)))
            + fileElem("z.bin", "file", W.data(f2, Zlib))
            + "</file>\n"
            + fileElem("empty", "file", W.data(Bytes()))
            + fileElem("lnk", "symlink", "<link type=\"file\">d/z.bin</link>")
            + fileElem("top", "file", W.data(f3, Md5))
            + fileElem("big", "file", W.data(f4));
        return W.build(str);
    }
};

} /* namespace */


// Runs the sample through each header algorithm: 1 with a matching style, 2 with its style in
// capitals, which must be accepted, and 0 with no checksum element at all.
TEST(XarVfs, ReadsNestedTreeFromFile)
{
    for (uint32_t uAlgo : { 1u, 2u, 0u })
    {
        SCOPED_TRACE(uAlgo);
        XarWriter W;
        W.uHashAlgo = uAlgo;
        W.strTocStyle = uAlgo == 1 ? "sha1" : uAlgo == 2 ? "MD5" : "";
        SampleArchive S;
        Bytes v = S.build(W);

        std::vector<std::pair<std::string, Member>> members;
        // VERR_EOF is the good result here; the count of 8 is checked before the loops and indexes
        // below rely on it.
        ASSERT_EQ(readArchive(v, &members), VERR_EOF);
        ASSERT_EQ(members.size(), 8u);
        static const char * const s_apszNames[] = { "d", "d/sub", "d/sub/f.txt", "d/z.bin", "empty", "lnk", "top", "big" };
        // From a file, stored members come out as files that can seek, the empty one included.
        // Packed members are plain I/O streams, since their data has to be unpacked in order.
        // Directories are base objects without data.
        static const RTVFSOBJTYPE s_aenmTypes[] =
        {
            RTVFSOBJTYPE_BASE, RTVFSOBJTYPE_BASE, RTVFSOBJTYPE_FILE, RTVFSOBJTYPE_IO_STREAM, RTVFSOBJTYPE_FILE,
            RTVFSOBJTYPE_SYMLINK, RTVFSOBJTYPE_IO_STREAM, RTVFSOBJTYPE_FILE
        };
        for (size_t i = 0; i < members.size(); i++)
        {
            EXPECT_EQ(members[i].first, s_apszNames[i]);
            EXPECT_EQ(members[i].second.enmType, s_aenmTypes[i]) << i;
            // The condition picks the types that readArchive reads, files and I/O streams, which
            // must end with VINF_EOF. It relies on the base type having a lower enum value than
            // RTVFSOBJTYPE_IO_STREAM. Directories and the link keep the initial VINF_SUCCESS.
            EXPECT_EQ(members[i].second.rcRead, members[i].second.enmType >= RTVFSOBJTYPE_IO_STREAM
                                                && members[i].second.enmType != RTVFSOBJTYPE_SYMLINK
                                                ? VINF_EOF : VINF_SUCCESS) << i;
        }
        EXPECT_EQ(members[2].second.data, S.f1);
        EXPECT_EQ(members[3].second.data, S.f2);
        EXPECT_TRUE(members[4].second.data.empty());
        EXPECT_EQ(members[6].second.data, S.f3);
        EXPECT_EQ(members[7].second.data, S.f4);

        /* Object information from the TOC. */
        RTFSOBJINFO const &Dir = members[0].second.Info;
        // The TOC gives permission bits alone; the reader has to add the type bits from the type
        // element.
        EXPECT_EQ(Dir.Attr.fMode, RTFS_TYPE_DIRECTORY | 0750);
        EXPECT_EQ(Dir.Attr.enmAdditional, RTFSOBJATTRADD_UNIX);
        EXPECT_EQ(Dir.Attr.u.Unix.uid, 501u);
        EXPECT_EQ(Dir.Attr.u.Unix.gid, 20u);
        EXPECT_EQ(Dir.Attr.u.Unix.INodeId, UINT64_C(123456789012));
        EXPECT_EQ(Dir.Attr.u.Unix.INodeIdDevice, 77u);
        // The sample has no link count, so this is the reader's default.
        EXPECT_EQ(Dir.Attr.u.Unix.cHardlinks, 1u);
        EXPECT_EQ(Dir.cbObject, 0);
        // 1614834367 is 2021-03-04T05:06:07Z. The atime is one day (86400 seconds) later and the
        // ctime one day earlier; the birth time is expected to equal the ctime.
        EXPECT_EQ(RTTimeSpecGetSeconds(&Dir.ModificationTime), 1614834367);
        EXPECT_EQ(RTTimeSpecGetSeconds(&Dir.AccessTime), 1614834367 + 86400);
        EXPECT_EQ(RTTimeSpecGetSeconds(&Dir.ChangeTime), 1614834367 - 86400);
        EXPECT_EQ(RTTimeSpecGetSeconds(&Dir.BirthTime), 1614834367 - 86400);
        // "sub" has no mode element, so this is the default of 0755. The link further down gets
        // the same default, while f.txt keeps the 0644 it states.
        EXPECT_EQ(members[1].second.Info.Attr.fMode, RTFS_TYPE_DIRECTORY | 0755);
        EXPECT_EQ(members[2].second.Info.Attr.fMode, RTFS_TYPE_FILE | 0644);
        EXPECT_EQ(members[2].second.Info.cbObject, 5000);
        EXPECT_EQ(members[5].second.Info.Attr.fMode, RTFS_TYPE_SYMLINK | 0755);
        /* A packed member reports the extracted size, allocation the archived length. */
        EXPECT_EQ(members[3].second.Info.cbObject, 70000);
        // Holds because the pattern is regular enough to pack to less than its 70000 bytes; random
        // content would not do here.
        EXPECT_LT(members[3].second.Info.cbAllocated, 70000);
        EXPECT_GT(members[3].second.Info.cbAllocated, 0);
    }
}

// Each query asks the same object for another kind of additional information. The reader has to
// fill the matching union member and set enmAdditional to the kind asked for.
TEST(XarVfs, OwnerGroupAndSymlink)
{
    XarWriter W;
    SampleArchive S;
    Bytes v = S.build(W);
    RTVFSFSSTREAM hFss;
    ASSERT_EQ(openXar(v, &hFss), VINF_SUCCESS);
    RTVFSOBJ hObj;
    char *pszName;
    ASSERT_EQ(RTVfsFsStrmNext(hFss, &pszName, NULL, &hObj), VINF_SUCCESS);
    EXPECT_STREQ(pszName, "d");
    RTStrFree(pszName);
    RTFSOBJINFO Info;
    ASSERT_EQ(RTVfsObjQueryInfo(hObj, &Info, RTFSOBJATTRADD_UNIX_OWNER), VINF_SUCCESS);
    EXPECT_EQ(Info.Attr.enmAdditional, RTFSOBJATTRADD_UNIX_OWNER);
    EXPECT_EQ(Info.Attr.u.UnixOwner.uid, 501u);
    EXPECT_STREQ(Info.Attr.u.UnixOwner.szName, "alice");
    ASSERT_EQ(RTVfsObjQueryInfo(hObj, &Info, RTFSOBJATTRADD_UNIX_GROUP), VINF_SUCCESS);
    EXPECT_EQ(Info.Attr.u.UnixGroup.gid, 20u);
    EXPECT_STREQ(Info.Attr.u.UnixGroup.szName, "staff");
    ASSERT_EQ(RTVfsObjQueryInfo(hObj, &Info, RTFSOBJATTRADD_EASIZE), VINF_SUCCESS);
    EXPECT_EQ(Info.Attr.enmAdditional, RTFSOBJATTRADD_EASIZE);
    EXPECT_EQ(Info.Attr.u.EASize.cb, 0u);
    RTVfsObjRelease(hObj);

    /* Skip to the link: members need not be read. */
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, NULL), VINF_SUCCESS);
    // The loop passed over d/sub, d/sub/f.txt, d/z.bin and empty with all outputs NULL, so this
    // call reaches the sixth member, the link. A change to the sample's order needs a new count
    // here.
    RTVFSOBJTYPE enmType;
    ASSERT_EQ(RTVfsFsStrmNext(hFss, NULL, &enmType, &hObj), VINF_SUCCESS);
    ASSERT_EQ(enmType, RTVFSOBJTYPE_SYMLINK);
    ASSERT_EQ(RTVfsObjQueryInfo(hObj, &Info, RTFSOBJATTRADD_UNIX_OWNER), VINF_SUCCESS);
    // The link has no user element; the query succeeds with an empty name instead of failing.
    EXPECT_STREQ(Info.Attr.u.UnixOwner.szName, "");
    RTVFSSYMLINK hSym = RTVfsObjToSymlink(hObj);
    char szTarget[64];
    // The TOC does hold a target for this link, but the reader is expected to report that reading
    // it is not implemented.
    EXPECT_EQ(RTVfsSymlinkRead(hSym, szTarget, sizeof(szTarget)), VERR_NOT_IMPLEMENTED);
    RTVfsSymlinkRelease(hSym);
    RTVfsObjRelease(hObj);
    RTVfsFsStrmRelease(hFss);
}

TEST(XarVfs, PlainStreamGivesStreamsThatCannotRestart)
{
    XarWriter W;
    SampleArchive S;
    Bytes v = S.build(W);

    std::vector<std::pair<std::string, Member>> members;
    ASSERT_EQ(readArchive(v, &members, false /*fFile*/), VERR_EOF);
    ASSERT_EQ(members.size(), 8u);
    // The same stored member that is a file in ReadsNestedTreeFromFile is just an I/O stream here,
    // because the input below it cannot seek.
    EXPECT_EQ(members[2].second.enmType, RTVFSOBJTYPE_IO_STREAM);
    EXPECT_EQ(members[2].second.data, S.f1);
    EXPECT_EQ(members[3].second.data, S.f2);
    EXPECT_EQ(members[7].second.enmType, RTVFSOBJTYPE_IO_STREAM);
    EXPECT_EQ(members[7].second.data, S.f4);

    /* After its end a stored member of a plain stream refuses to read from the start again. */
    RTVFSFSSTREAM hFss;
    ASSERT_EQ(openXar(v, &hFss, false), VINF_SUCCESS);
    RTVFSOBJ hObj = NIL_RTVFSOBJ;
    // After three rounds hObj is the third member, d/sub/f.txt, which is stored. The object of the
    // round before is released before the handle is overwritten; in the first round that handle is
    // NIL.
    for (int i = 0; i < 3; i++)
    {
        RTVfsObjRelease(hObj);
        ASSERT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, &hObj), VINF_SUCCESS);
    }
    RTVFSIOSTREAM hIos = RTVfsObjToIoStream(hObj);
    Bytes data;
    EXPECT_EQ(readAll(hIos, &data), VINF_EOF);
    uint8_t ab[16];
    // A value other than 0, so that the check below proves the read at the end stored a count.
    size_t cb = 99;
    EXPECT_EQ(RTVfsIoStrmRead(hIos, ab, sizeof(ab), true, &cb), VINF_EOF);
    EXPECT_EQ(cb, 0u);
    // Offset 0 lies behind the stream's position of 5000. The refusal must be an error and not
    // silently wrong data or another end status.
    EXPECT_EQ(RTVfsIoStrmReadAt(hIos, 0, ab, sizeof(ab), true, &cb), VERR_SEEK_ON_DEVICE);
    RTVfsIoStrmRelease(hIos);
    RTVfsObjRelease(hObj);
    RTVfsFsStrmRelease(hFss);
}

TEST(XarVfs, StoredFileSeeksAndHashesInOrderOnly)
{
    Bytes content = pattern(30000, 9);
    // The same sequence of calls with a right and a wrong archived digest. The wrong one must not
    // be reported before all bytes have passed in order, and must stay reported afterwards.
    for (bool fBad : { false, true })
    {
        SCOPED_TRACE(fBad);
        XarWriter W;
        DataSpec Spec;
        Spec.fBadArchived = fBad;
        // The sole member, stored, so the file's offsets 0 to 30000 map directly onto the heap.
        Bytes v = W.build(fileElem("f", "file", W.data(content, Spec)));
        RTVFSFSSTREAM hFss;
        ASSERT_EQ(openXar(v, &hFss), VINF_SUCCESS);
        RTVFSOBJ hObj;
        RTVFSOBJTYPE enmType;
        ASSERT_EQ(RTVfsFsStrmNext(hFss, NULL, &enmType, &hObj), VINF_SUCCESS);
        ASSERT_EQ(enmType, RTVFSOBJTYPE_FILE);
        RTVFSFILE hFile = RTVfsObjToFile(hObj);
        ASSERT_NE(hFile, NIL_RTVFSFILE);
        uint64_t cbFile = 0;
        EXPECT_EQ(RTVfsFileGetSize(hFile, &cbFile), VINF_SUCCESS);
        EXPECT_EQ(cbFile, content.size());

        Bytes buf(30000);
        /* First 10000 bytes, then the tail out of order: not hashed, so no verdict yet. */
        EXPECT_EQ(RTVfsFileRead(hFile, buf.data(), 10000, NULL), VINF_SUCCESS);
        /* A read of no bytes inside the data is not the member's end. */
        size_t cbNone = 1;
        EXPECT_EQ(RTVfsFileRead(hFile, buf.data(), 0, &cbNone), VINF_SUCCESS);
        EXPECT_EQ(cbNone, 0u);
        uint64_t offNew = 0;
        EXPECT_EQ(RTVfsFileSeek(hFile, 20000, RTFILE_SEEK_FROM_START, &offNew), VINF_SUCCESS);
        EXPECT_EQ(offNew, 20000u);
        // Reads 20000 to 30000 while just the first 10000 bytes are hashed. Reaching the member's
        // end this way gives no mismatch even with the wrong digest.
        EXPECT_EQ(RTVfsFileRead(hFile, buf.data(), 10000, NULL), VINF_SUCCESS);
        EXPECT_EQ(0, memcmp(buf.data(), &content[20000], 10000));
        /* The gap, then the tail again: now everything passed in order and the digest is decided. */
        EXPECT_EQ(RTVfsFileSeek(hFile, -20000, RTFILE_SEEK_FROM_CURRENT, &offNew), VINF_SUCCESS);
        EXPECT_EQ(offNew, 10000u);
        EXPECT_EQ(RTVfsFileRead(hFile, buf.data(), 10000, NULL), VINF_SUCCESS);
        // This read takes in the last 10000 bytes in order and decides the digest. A mismatch
        // fails the very read that completes it; with a right digest the status is VINF_SUCCESS,
        // as the full amount asked for was there.
        EXPECT_EQ(RTVfsFileRead(hFile, buf.data(), 10000, NULL),
                  fBad ? VERR_XAR_ARCHIVED_HASH_MISMATCH : VINF_SUCCESS);
        size_t cb = 1;
        EXPECT_EQ(RTVfsFileRead(hFile, buf.data(), 10, &cb), fBad ? VERR_XAR_ARCHIVED_HASH_MISMATCH : VINF_EOF);

        /* Seeks are clamped to the member. */
        EXPECT_EQ(RTVfsFileSeek(hFile, -5, RTFILE_SEEK_FROM_END, &offNew), VINF_SUCCESS);
        EXPECT_EQ(offNew, 29995u);
        EXPECT_EQ(RTVfsFileRead(hFile, buf.data(), 100, &cb), fBad ? VERR_XAR_ARCHIVED_HASH_MISMATCH : VINF_SUCCESS);
        EXPECT_EQ(cb, 5u);
        EXPECT_EQ(RTVfsFileSeek(hFile, 1000000, RTFILE_SEEK_FROM_CURRENT, &offNew), VINF_SUCCESS);
        EXPECT_EQ(offNew, 30000u);
        EXPECT_EQ(RTVfsFileSeek(hFile, -1000000, RTFILE_SEEK_FROM_CURRENT, &offNew), VINF_SUCCESS);
        EXPECT_EQ(offNew, 0u);
        // The most negative offset: a plain addition to a base is fine, but negating it would
        // overflow. The result has to be clamped to 0 like the case before.
        EXPECT_EQ(RTVfsFileSeek(hFile, INT64_MIN, RTFILE_SEEK_FROM_END, &offNew), VINF_SUCCESS);
        EXPECT_EQ(offNew, 0u);
        // 3 is not one of the three seek methods used above, and must be refused.
        EXPECT_EQ(RTVfsFileSeek(hFile, 0, 3, &offNew), VERR_INVALID_PARAMETER);
        /* A read at an explicit offset past the member's end. */
        EXPECT_EQ(RTVfsFileReadAt(hFile, 30001, buf.data(), 1, &cb), VERR_EOF);
        EXPECT_EQ(RTVfsFileWrite(hFile, buf.data(), 1, NULL), VERR_ACCESS_DENIED);

        RTVfsFileRelease(hFile);
        RTVfsObjRelease(hObj);
        RTVfsFsStrmRelease(hFss);
    }
}

TEST(XarVfs, MemberDigestsAndSizes)
{
    // 40000 bytes, so a member takes many reads and a digest is decided well after the first one.
    Bytes content = pattern(40000, 5);
    struct Case
    {
        const char *pszName;
        DataSpec    Spec;
        int         rcExpect;
    };
    // Builds a DataSpec in one line for the table. The order is encoding, archived style,
    // extracted style, then the two flags for wrong digests and the size difference.
    auto spec = [](const char *pszEnc, const char *pszArch, const char *pszExtr, bool fBadArch, bool fBadExtr,
                   int64_t cbDelta = 0)
    {
        DataSpec S;
        S.strEncoding = pszEnc;
        S.strArchivedStyle = pszArch;
        S.strExtractedStyle = pszExtr;
        S.fBadArchived = fBadArch;
        S.fBadExtracted = fBadExtr;
        S.cbSizeDelta = cbDelta;
        return S;
    };
    // Each case is run from a file and from a plain stream with the same expected status. In the
    // last two, the TOC says 40001 and 39999 for 40000 real bytes, and both directions give the
    // same status. The md5 and sha1 mixes make the reader keep two different hashes for one
    // member.
    std::vector<Case> cases =
    {
        { "stored sha1 ok",                  spec("store", "sha1", "sha1", false, false), VINF_EOF },
        { "stored md5 ok",                   spec("store", "md5", "md5", false, false), VINF_EOF },
        { "stored no checksums",             spec("store", "", "", false, false), VINF_EOF },
        { "stored none styles",              spec("store", "none", "none", false, false), VINF_EOF },
        { "stored bad archived",             spec("store", "sha1", "sha1", true, false), VERR_XAR_ARCHIVED_HASH_MISMATCH },
        { "stored bad archived md5",         spec("store", "md5", "", true, false), VERR_XAR_ARCHIVED_HASH_MISMATCH },
        { "stored bad extracted, other fn",  spec("store", "sha1", "md5", false, true), VERR_XAR_EXTRACTED_HASH_MISMATCH },
        /* The same function for both digests: the extracted one is not checked for stored data. */
        { "stored bad extracted, same fn",   spec("store", "sha1", "sha1", false, true), VINF_EOF },
        { "zlib ok",                         spec("zlib", "sha1", "sha1", false, false), VINF_EOF },
        { "gzip ok md5",                     spec("gzip", "md5", "md5", false, false), VINF_EOF },
        { "zlib bad extracted",              spec("zlib", "sha1", "sha1", false, true), VERR_XAR_EXTRACTED_HASH_MISMATCH },
        { "gzip bad extracted",              spec("gzip", "sha1", "md5", false, true), VERR_XAR_EXTRACTED_HASH_MISMATCH },
        { "zlib bad archived",               spec("zlib", "sha1", "sha1", true, false), VERR_XAR_ARCHIVED_HASH_MISMATCH },
        { "zlib data shorter than size",     spec("zlib", "sha1", "", false, false, 1), VERR_XAR_EXTRACTED_SIZE_EXCEEDED },
        { "zlib data longer than size",      spec("zlib", "sha1", "", false, false, -1), VERR_XAR_EXTRACTED_SIZE_EXCEEDED },
    };
    for (const Case &c : cases)
    {
        for (bool fFile : { true, false })
        {
            SCOPED_TRACE(std::string(c.pszName) + (fFile ? " (file)" : " (stream)"));
            XarWriter W;
            // The directory after the member shows that a failed read does not end the walk: Next
            // must still find it and then report VERR_EOF.
            Bytes v = W.build(fileElem("m", "file", W.data(content, c.Spec)) + fileElem("after", "directory"));
            std::vector<std::pair<std::string, Member>> members;
            ASSERT_EQ(readArchive(v, &members, fFile), VERR_EOF);
            ASSERT_EQ(members.size(), 2u);
            EXPECT_EQ(members[0].second.rcRead, c.rcExpect);
            // Data is compared for good members alone, because readAll drops the bytes of a
            // failing read and the content is then incomplete.
            if (c.rcExpect == VINF_EOF)
            {
                EXPECT_EQ(members[0].second.data, content);
            }
        }
    }
}

TEST(XarVfs, MismatchRepeatsAtTheEnd)
{
    // 20000 bytes in reads of 4096 are four full reads and one of 3616. The packed member with a
    // wrong extracted digest has to fail at the end, and fail again when read once more.
    XarWriter W;
    DataSpec Spec;
    Spec.strEncoding = "zlib";
    Spec.fBadExtracted = true;
    Bytes content = pattern(20000, 7);
    Bytes v = W.build(fileElem("m", "file", W.data(content, Spec)));
    RTVFSFSSTREAM hFss;
    ASSERT_EQ(openXar(v, &hFss), VINF_SUCCESS);
    RTVFSOBJ hObj;
    ASSERT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, &hObj), VINF_SUCCESS);
    RTVFSIOSTREAM hIos = RTVfsObjToIoStream(hObj);
    Bytes data;
    EXPECT_EQ(readAll(hIos, &data, 4096), VERR_XAR_EXTRACTED_HASH_MISMATCH);
    ASSERT_LE(data.size(), content.size());     /* the failing read's bytes are not counted */
    EXPECT_TRUE(std::equal(data.begin(), data.end(), content.begin()));
    // Reading on after the failure must repeat the mismatch and not turn into VINF_EOF, which a
    // caller could take for a good end.
    EXPECT_EQ(readAll(hIos, &data, 4096), VERR_XAR_EXTRACTED_HASH_MISMATCH);
    RTFOFF off = RTVfsIoStrmTell(hIos);
    // The position includes the bytes of the failing read, although readAll did not add them to
    // data.
    EXPECT_EQ(off, 20000);
    RTVfsIoStrmRelease(hIos);
    RTVfsObjRelease(hObj);
    RTVfsFsStrmRelease(hFss);
}

TEST(XarVfs, UnsupportedEncodingGivesRawBytes)
{
    XarWriter W;
    DataSpec Spec;
    // The writer passes a style it does not know straight into the TOC and stores the bytes
    // unchanged, so no real bzip2 data is needed.
    Spec.strEncoding = "application/x-bzip2";
    Spec.strExtractedStyle = "";
    Bytes raw = pattern(999, 1);
    Spec.cbSizeDelta = 5000;   /* a packed size differs; it is not checked here */
    Bytes v = W.build(fileElem("b", "file", W.data(raw, Spec)));
    std::vector<std::pair<std::string, Member>> members;
    ASSERT_EQ(readArchive(v, &members), VERR_EOF);
    ASSERT_EQ(members.size(), 1u);
    // An I/O stream and not a file, even though the input is a file and the bytes are not
    // unpacked.
    EXPECT_EQ(members[0].second.enmType, RTVFSOBJTYPE_IO_STREAM);
    EXPECT_EQ(members[0].second.rcRead, VINF_EOF);
    EXPECT_EQ(members[0].second.data, raw);
}

TEST(XarVfs, InputCutShortInsideMemberData)
{
    /* The member's data is the last thing in the heap; the input ends before it does. */
    Bytes const content = pattern(40000, 9);
    // cbCut is the number of bytes taken off the archive's end; 0 stands for the whole archived
    // length, which for packed data is known just after the member was written.
    struct Case
    {
        const char *pszName;
        const char *pszEncoding;
        size_t      cbCut;
        int         rcNext;     /**< of the member's Next */
    };
    static const Case s_aCases[] =
    {
        { "stored, last byte missing",      "store", 1,     VINF_SUCCESS },
        { "stored, half missing",           "store", 20000, VINF_SUCCESS },
        { "stored, all data missing",       "store", 40000, VINF_SUCCESS },
        { "gzip, last byte missing",        "gzip",  1,     VINF_SUCCESS },
        /* Too short for the gzip header: a broken member, not the end of the archive. */
        { "gzip, all data missing",         "gzip",  0,     VERR_ZIP_BAD_HEADER },
    };
    for (const Case &c : s_aCases)
    {
        for (bool fFile : { true, false })
        {
            SCOPED_TRACE(std::string(c.pszName) + (fFile ? " (file)" : " (stream)"));
            XarWriter W;
            DataSpec Spec;
            Spec.strEncoding = c.pszEncoding;
            std::string const strData = W.data(content, Spec);
            // With a single member, the heap without the digest slot is that member's archived
            // data. This has to be computed after W.data has filled the heap.
            size_t const cbArchived = W.heap.size() - W.tocSlot();
            Bytes v = W.build(fileElem("m", "file", strData));
            // The heap is the last part of the archive, so shortening it hits the member first.
            // Even with all data gone, the header, TOC and TOC digest are complete, and opening
            // must still succeed.
            v.resize(v.size() - (c.cbCut ? c.cbCut : cbArchived));

            RTVFSFSSTREAM hFss;
            ASSERT_EQ(openXar(v, &hFss, fFile), VINF_SUCCESS);
            RTVFSOBJ hObj = NIL_RTVFSOBJ;
            int rc = RTVfsFsStrmNext(hFss, NULL, NULL, &hObj);
            // A stored member is handed out without touching its data, so its loss shows when
            // reading. The gzip member needs its header at once and can fail here already.
            EXPECT_EQ(rc, c.rcNext);
            if (RT_SUCCESS(rc))
            {
                RTVFSIOSTREAM hIos = RTVfsObjToIoStream(hObj);
                Bytes data;
                rc = readAll(hIos, &data, 4096);
                // The exact status is left open, as it may depend on the encoding and the input;
                // what counts is that the cut member does not end with a success status.
                EXPECT_TRUE(RT_FAILURE(rc)) << rc << " after " << data.size() << " bytes";
                // With gzip, one missing byte belongs to the trailer and not to the packed data.
                // The count still stays below 40000, because readAll does not add the bytes of the
                // read that fails.
                EXPECT_LT(data.size(), content.size());
                RTVfsIoStrmRelease(hIos);
                RTVfsObjRelease(hObj);
            }
            else
            {
                // The failure is sticky and is not followed by VERR_EOF, so a broken member cannot
                // look like the archive's end.
                EXPECT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, NULL), c.rcNext);
            }
            RTVfsFsStrmRelease(hFss);
        }
    }
}

TEST(XarVfs, HeaderChecks)
{
    // pfnTweak changes the writer before building, which gives an archive that agrees with its
    // header. pfnPatch changes finished bytes, so the header disagrees with what follows it.
    struct Case
    {
        const char *pszName;
        std::function<void(XarWriter &)> pfnTweak;
        std::function<void(Bytes &)> pfnPatch;
        int rcExpect;
    };
    // The patches use the header's offsets: header size at 4, version at 6, packed TOC size at 8,
    // unpacked size at 16, algorithm at 24. Cases with two wrong fields fix the order of the
    // checks, for instance version before header size. 0x400001 is one more than 4 MiB; 0x100000
    // is within the limit, but the input has fewer bytes, hence VERR_EOF.
    std::vector<Case> cases =
    {
        { "ok", [](XarWriter &) {}, [](Bytes &) {}, VINF_SUCCESS },
        { "magic", [](XarWriter &) {}, [](Bytes &v) { v[3] = '?'; }, VERR_XAR_WRONG_MAGIC },
        { "version 2", [](XarWriter &W) { W.uVersion = 2; }, [](Bytes &) {}, VERR_XAR_UNSUPPORTED_VERSION },
        { "version 0", [](XarWriter &W) { W.uVersion = 0; }, [](Bytes &) {}, VINF_SUCCESS },
        { "header size 27", [](XarWriter &) {}, [](Bytes &v) { putBe(v, 4, 27, 2); }, VERR_XAR_BAD_HDR_SIZE },
        { "version before header size", [](XarWriter &W) { W.uVersion = 2; }, [](Bytes &v) { putBe(v, 4, 27, 2); },
          VERR_XAR_UNSUPPORTED_VERSION },
        { "header size 32 skips 4", [](XarWriter &W) { W.cbHeader = 32; }, [](Bytes &) {}, VINF_SUCCESS },
        { "algorithm 3", [](XarWriter &) {}, [](Bytes &v) { putBe(v, 24, 3, 4); }, VERR_XAR_UNSUPPORTED_HASH_FUNCTION },
        { "header size before algorithm", [](XarWriter &) {}, [](Bytes &v) { putBe(v, 24, 3, 4); putBe(v, 4, 20, 2); },
          VERR_XAR_BAD_HDR_SIZE },
        { "uncompressed 15", [](XarWriter &) {}, [](Bytes &v) { putBe(v, 16, 15, 8); }, VERR_XAR_TOC_TOO_SMALL },
        { "uncompressed 4 MiB + 1", [](XarWriter &) {}, [](Bytes &v) { putBe(v, 16, 0x400001, 8); }, VERR_XAR_TOC_TOO_BIG },
        { "compressed 4 MiB + 1", [](XarWriter &) {}, [](Bytes &v) { putBe(v, 8, 0x400001, 8); },
          VERR_XAR_TOC_TOO_BIG_COMPRESSED },
        { "uncompressed checks first", [](XarWriter &) {}, [](Bytes &v) { putBe(v, 8, 0x400001, 8); putBe(v, 16, 1, 8); },
          VERR_XAR_TOC_TOO_SMALL },
        { "compressed longer than the input", [](XarWriter &) {}, [](Bytes &v) { putBe(v, 8, 0x100000, 8); }, VERR_EOF },
        { "truncated header", [](XarWriter &) {}, [](Bytes &v) { v.resize(20); }, VERR_EOF },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.pszName);
        XarWriter W;
        c.pfnTweak(W);
        Bytes v = W.build(fileElem("x", "file", W.data(pattern(10, 1))));
        c.pfnPatch(v);
        // Starts as NIL, so that the check for failing cases also holds if the call leaves the
        // handle alone, and the release at the end has a defined value.
        RTVFSFSSTREAM hFss = NIL_RTVFSFSSTREAM;
        EXPECT_EQ(openXar(v, &hFss), c.rcExpect);
        if (c.rcExpect == VINF_SUCCESS)
        {
            // Opens the archive a second time to show that the member data is found, which for the
            // 32-byte header proves that the heap's start was computed from the header size field.
            std::vector<std::pair<std::string, Member>> members;
            EXPECT_EQ(readArchive(v, &members), VERR_EOF);
            ASSERT_EQ(members.size(), 1u);
            EXPECT_EQ(members[0].second.data, pattern(10, 1));
        }
        else
            EXPECT_EQ(hFss, NIL_RTVFSFSSTREAM);
        RTVfsFsStrmRelease(hFss);
    }
}

TEST(XarVfs, TocChecks)
{
    // Two expected statuses, because a plain stream cannot do all that a file can. They differ in
    // the cases where the TOC digest lies after the member data: a stream would have to pass the
    // members to reach it.
    struct Case
    {
        const char *pszName;
        std::function<void(XarWriter &)> pfnTweak;
        int rcFile;
        int rcStream;
    };
    static const char s_szHead[] = "<?xml version=\"1.0\"?>";
    // One NUL at the end of the text is accepted, two are not. In the cases with a size one off,
    // the TOC text is intact and just the header's number is wrong. The style must agree with the
    // header's algorithm, regardless of case, and with algorithm 0 the element may be missing or
    // say "none".
    std::vector<Case> cases =
    {
        { "one trailing NUL", [](XarWriter &W) { W.cTrailingNuls = 1; }, VINF_SUCCESS, VINF_SUCCESS },
        { "two trailing NULs", [](XarWriter &W) { W.cTrailingNuls = 2; }, VERR_XAR_TOC_STRLEN_MISMATCH,
          VERR_XAR_TOC_STRLEN_MISMATCH },
        { "announced one short", [](XarWriter &W) { W.cbUncompDelta = -1; }, VERR_XAR_TOC_UNCOMP_SIZE_MISMATCH,
          VERR_XAR_TOC_UNCOMP_SIZE_MISMATCH },
        { "announced one long", [](XarWriter &W) { W.cbUncompDelta = 1; }, VERR_XAR_TOC_UNCOMP_SIZE_MISMATCH,
          VERR_XAR_TOC_UNCOMP_SIZE_MISMATCH },
        { "invalid UTF-8", [](XarWriter &W) { W.strXmlOverride = "<xar><toc><file><name>\xc3\x28</name></file></toc></xar>"; },
          VERR_XAR_TOC_UTF8_ENCODING, VERR_XAR_TOC_UTF8_ENCODING },
        { "broken XML", [](XarWriter &W) { W.strXmlOverride = "<xar><toc><file></toc></xar>"; },
          VERR_XAR_TOC_XML_PARSE_ERROR, VERR_XAR_TOC_XML_PARSE_ERROR },
        { "root not xar", [](XarWriter &W) { W.strXmlOverride = std::string(s_szHead) + "<rax><toc/></rax>"; },
          VERR_XML_TOC_ELEMENT_MISSING, VERR_XML_TOC_ELEMENT_MISSING },
        { "no toc", [](XarWriter &W) { W.strXmlOverride = std::string(s_szHead) + "<xar><cot/></xar>"; },
          VERR_XML_TOC_ELEMENT_MISSING, VERR_XML_TOC_ELEMENT_MISSING },
        { "toc with sibling", [](XarWriter &W) { W.strXmlOverride = std::string(s_szHead) + "<xar><toc/><x/></xar>"; },
          VERR_XML_TOC_ELEMENT_HAS_SIBLINGS, VERR_XML_TOC_ELEMENT_HAS_SIBLINGS },
        { "toc after text", [](XarWriter &W) { W.strXmlOverride = std::string(s_szHead) + "<xar>t<toc/></xar>"; },
          VERR_XML_TOC_ELEMENT_HAS_SIBLINGS, VERR_XML_TOC_ELEMENT_HAS_SIBLINGS },
        { "wrong TOC digest", [](XarWriter &W) { W.fBadTocDigest = true; }, VERR_XAR_TOC_DIGEST_MISMATCH,
          VERR_XAR_TOC_DIGEST_MISMATCH },
        { "md5 style, sha1 header", [](XarWriter &W) { W.strTocStyle = "md5"; }, VERR_XAR_HASH_FUNCTION_MISMATCH,
          VERR_XAR_HASH_FUNCTION_MISMATCH },
        { "style in capitals", [](XarWriter &W) { W.strTocStyle = "ShA1"; }, VINF_SUCCESS, VINF_SUCCESS },
        { "unknown style", [](XarWriter &W) { W.strTocStyle = "sha256"; }, VERR_XAR_BAD_CHECKSUM_ELEMENT,
          VERR_XAR_BAD_CHECKSUM_ELEMENT },
        { "no checksum element", [](XarWriter &W) { W.strTocStyle = ""; }, VERR_XAR_BAD_CHECKSUM_ELEMENT,
          VERR_XAR_BAD_CHECKSUM_ELEMENT },
        { "none header, no checksum", [](XarWriter &W) { W.uHashAlgo = 0; W.strTocStyle = ""; }, VINF_SUCCESS,
          VINF_SUCCESS },
        { "none header, none style", [](XarWriter &W) { W.uHashAlgo = 0; W.strTocStyle = "none"; }, VINF_SUCCESS,
          VINF_SUCCESS },
        { "none header, sha1 style", [](XarWriter &W) { W.uHashAlgo = 0; W.strTocStyle = "sha1"; },
          VERR_XAR_HASH_FUNCTION_MISMATCH, VERR_XAR_HASH_FUNCTION_MISMATCH },
        { "digest size 16 for sha1", [](XarWriter &W) { W.cbTocChecksumSize = 16; }, VERR_XAR_BAD_DIGEST_LENGTH,
          VERR_XAR_BAD_DIGEST_LENGTH },
        { "checksum after the data", [](XarWriter &W) { W.fTocChecksumAtEnd = true; }, VINF_SUCCESS,
          VERR_XAR_NOT_STREAMBLE_ELEMENT_ORDER },
        { "md5 checksum after the data", [](XarWriter &W) { W.uHashAlgo = 2; W.strTocStyle = "md5"; W.fTocChecksumAtEnd = true; },
          VINF_SUCCESS, VERR_XAR_NOT_STREAMBLE_ELEMENT_ORDER },
    };
    for (const Case &c : cases)
    {
        for (bool fFile : { true, false })
        {
            SCOPED_TRACE(std::string(c.pszName) + (fFile ? " (file)" : " (stream)"));
            XarWriter W;
            // Must come before W.data, which reserves the digest slot according to the algorithm
            // and the digest's place.
            c.pfnTweak(W);
            Bytes content = pattern(3000, 3);
            Bytes v = W.build(fileElem("x", "file", W.data(content)));
            int const rcExpect = fFile ? c.rcFile : c.rcStream;
            RTVFSFSSTREAM hFss = NIL_RTVFSFSSTREAM;
            EXPECT_EQ(openXar(v, &hFss, fFile), rcExpect);
            RTVfsFsStrmRelease(hFss);
            // A TOC given as an override has no member built from this content, so there is
            // nothing to compare; for the others the archive is opened anew and read through.
            if (rcExpect == VINF_SUCCESS && W.strXmlOverride.empty())
            {
                std::vector<std::pair<std::string, Member>> members;
                EXPECT_EQ(readArchive(v, &members, fFile), VERR_EOF);
                ASSERT_EQ(members.size(), 1u);
                EXPECT_EQ(members[0].second.rcRead, VINF_EOF);
                EXPECT_EQ(members[0].second.data, content);
            }
        }
    }
}

TEST(XarVfs, FileElementChecksAreSticky)
{
    // rcExpect is the status of the second call of Next. Opening and the first member have to
    // succeed whatever strBad holds.
    struct Case
    {
        const char *pszName;
        std::string strBad;         /**< the second file element */
        int rcExpect;
    };
    XarWriter W0;
    std::string const strData = W0.data(pattern(10, 1));
    auto data = [&](const std::string &strInner) { return "<data>" + strInner + "</data>"; };
    std::string const strEnc = "<encoding style=\"application/octet-stream\"/>";
    // Each data case leaves out or spoils one element. Numbers must be complete ("12x" fails), not
    // negative, and fit: 99999999999999999999 is beyond 64 bits, while 0x4000000000000000 does
    // parse but is refused as too large for an offset. Stored data must have equal size and
    // length.
    std::vector<Case> cases =
    {
        { "dot-dot",          fileElem("..", "directory"), VERR_XAR_INVALID_FILE_NAME },
        { "slash",            fileElem("a/b", "directory"), VERR_XAR_INVALID_FILE_NAME },
        { "backslash",        fileElem("a\\b", "directory"), VERR_XAR_INVALID_FILE_NAME },
        { "colon",            fileElem("c:x", "directory"), VERR_XAR_INVALID_FILE_NAME },
        { "empty name",       "<file><name></name><type>directory</type></file>", VERR_XAR_BAD_FILE_ELEMENT },
        { "no name",          "<file><type>directory</type></file>", VERR_XAR_BAD_FILE_ELEMENT },
        { "no type",          "<file><name>n</name></file>", VERR_XAR_BAD_FILE_ELEMENT },
        { "unknown type",     fileElem("p", "fifo"), VERR_XAR_UNKNOWN_FILE_TYPE },
        { "no data",          fileElem("f", "file"), VERR_XAR_MISSING_DATA_ELEMENT },
        { "no encoding",      fileElem("f", "file", data("<offset>0</offset><size>1</size><length>1</length>")),
          VERR_XAR_NO_ENCODING },
        { "encoding no style", fileElem("f", "file", data("<encoding/><offset>0</offset><size>1</size><length>1</length>")),
          VERR_XAR_NO_ENCODING },
        { "no offset",        fileElem("f", "file", data(strEnc + "<size>1</size><length>1</length>")),
          VERR_XAR_MISSING_OFFSET_ELEMENT },
        { "negative offset",  fileElem("f", "file", data(strEnc + "<offset>-1</offset><size>1</size><length>1</length>")),
          VERR_XAR_BAD_OFFSET_ELEMENT },
        { "offset too large", fileElem("f", "file", data(strEnc + "<offset>0x4000000000000000</offset><size>1</size>"
                                                     "<length>1</length>")), VERR_XAR_BAD_OFFSET_ELEMENT },
        { "offset overflow",  fileElem("f", "file", data(strEnc + "<offset>99999999999999999999</offset><size>1</size>"
                                                     "<length>1</length>")), VERR_XAR_BAD_OFFSET_ELEMENT },
        { "offset text",      fileElem("f", "file", data(strEnc + "<offset>12x</offset><size>1</size><length>1</length>")),
          VERR_XAR_BAD_OFFSET_ELEMENT },
        { "no size",          fileElem("f", "file", data(strEnc + "<offset>0</offset><length>1</length>")),
          VERR_XAR_MISSING_SIZE_ELEMENT },
        { "size too large",   fileElem("f", "file", data(strEnc + "<offset>0</offset><size>0x7fffffffffefffff</size>"
                                                     "<length>1</length>")), VERR_XAR_BAD_SIZE_ELEMENT },
        { "no length",        fileElem("f", "file", data(strEnc + "<offset>0</offset><size>1</size>")),
          VERR_XAR_MISSING_LENGTH_ELEMENT },
        { "bad length",       fileElem("f", "file", data(strEnc + "<offset>0</offset><size>1</size><length>-2</length>")),
          VERR_XAR_BAD_LENGTH_ELEMENT },
        { "stored sizes differ", fileElem("f", "file", data(strEnc + "<offset>0</offset><size>2</size><length>1</length>")),
          VERR_XAR_ARCHIVED_AND_EXTRACTED_SIZES_MISMATCH },
        { "checksum without style", fileElem("f", "file", data(strEnc + "<offset>0</offset><size>1</size><length>1</length>"
                                                           "<archived-checksum>00</archived-checksum>")),
          VERR_XAR_BAD_CHECKSUM_ELEMENT },
        { "checksum unknown style", fileElem("f", "file", data(strEnc + "<offset>0</offset><size>1</size><length>1</length>"
                                                           "<extracted-checksum style=\"crc\">00</extracted-checksum>")),
          VERR_XAR_BAD_CHECKSUM_ELEMENT },
        { "checksum without text", fileElem("f", "file", data(strEnc + "<offset>0</offset><size>1</size><length>1</length>"
                                                          "<extracted-checksum style=\"md5\"/>")),
          VERR_XAR_BAD_CHECKSUM_ELEMENT },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.pszName);
        XarWriter W;
        std::string strGood = fileElem("ok", "file", W.data(pattern(10, 1)));
        // A good member, the bad one, then another good one. The last is there to show that the
        // walk does not get past the bad element.
        Bytes v = W.build(strGood + c.strBad + fileElem("never", "directory"));
        RTVFSFSSTREAM hFss;
        ASSERT_EQ(openXar(v, &hFss), VINF_SUCCESS);
        char *pszName = NULL;
        // File elements are checked as the walk reaches them and not on opening, so the bad one
        // does not affect this call.
        ASSERT_EQ(RTVfsFsStrmNext(hFss, &pszName, NULL, NULL), VINF_SUCCESS);
        EXPECT_STREQ(pszName, "ok");
        RTStrFree(pszName);
        RTVFSOBJ hObj = NIL_RTVFSOBJ;
        EXPECT_EQ(RTVfsFsStrmNext(hFss, &pszName, NULL, &hObj), c.rcExpect);
        // A failing Next must not hand out an object.
        EXPECT_EQ(hObj, NIL_RTVFSOBJ);
        EXPECT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, NULL), c.rcExpect);
        RTVfsFsStrmRelease(hFss);
    }

    /* Digest text: the digest parser's failures are returned (and sticky); its warnings are not failures. */
    struct DigestCase
    {
        const char *pszText;
        int rcNext;
        int rcRead;
    };
    // A SHA-1 digest needs 20 bytes: "abc" has an odd number of digits, "00" is one byte, and the
    // row of zeros is longer than 40 digits. "xyz" holds no hex digits, which counts as a warning:
    // the member is handed out, and its read then fails on the digest. rcRead is not used where
    // Next fails.
    static const DigestCase s_aDigests[] =
    {
        { "abc", VERR_UNEVEN_INPUT, 0 },
        { "00", VERR_BUFFER_UNDERFLOW, 0 },
        { "000000000000000000000000000000000000000000", VERR_BUFFER_OVERFLOW, 0 },
        { "xyz", VINF_SUCCESS, VERR_XAR_ARCHIVED_HASH_MISMATCH },
    };
    for (const DigestCase &c : s_aDigests)
    {
        SCOPED_TRACE(c.pszText);
        XarWriter W;
        std::string strData = W.data(pattern(10, 1));
        // Adding the length of the opening tag, without the literal's final NUL, gives the place
        // of the first digit. The next 40 characters are the SHA-1 digest in hex and are replaced
        // by the case's text, which may be shorter or longer.
        size_t off = strData.find("<archived-checksum style=\"sha1\">") + sizeof("<archived-checksum style=\"sha1\">") - 1;
        strData.replace(off, 40, c.pszText);
        Bytes v = W.build(fileElem("f", "file", strData));
        std::vector<std::pair<std::string, Member>> members;
        int rc = readArchive(v, &members);
        // The bad digest belongs to the first member, so a failing walk has none.
        if (RT_FAILURE(c.rcNext))
        {
            EXPECT_EQ(rc, c.rcNext);
            EXPECT_TRUE(members.empty());
        }
        else
        {
            EXPECT_EQ(rc, VERR_EOF);
            ASSERT_EQ(members.size(), 1u);
            EXPECT_EQ(members[0].second.rcRead, c.rcRead);
        }
    }
}

TEST(XarVfs, NamesAndWalk)
{
    XarWriter W;
    /* A single dot is a valid name; siblings after a deep subtree come after it. */
    std::string str = fileElem("a", "directory",
                               fileElem("b", "directory", fileElem("c", "directory", fileElem(".", "directory")))
                               + fileElem("b2", "directory"))
                    + fileElem("z", "directory");
    Bytes v = W.build(str);
    std::vector<std::pair<std::string, Member>> members;
    ASSERT_EQ(readArchive(v, &members), VERR_EOF);
    // The expected order is depth first with each directory before its children: after "a/b/c/."
    // the walk has to climb two levels to find "b2", and one more for "z".
    std::vector<std::string> names;
    for (auto &m : members)
        names.push_back(m.first);
    EXPECT_EQ(names, (std::vector<std::string>{ "a", "a/b", "a/b/c", "a/b/c/.", "a/b2", "z" }));

    /* No file elements at all. */
    XarWriter W2;
    // readArchive appends to the vector, so the members of the first archive have to go first.
    members.clear();
    EXPECT_EQ(readArchive(W2.build(""), &members), VERR_EOF);
    EXPECT_TRUE(members.empty());
}

// Bad attributes do not stop the walk; they are reported when the object is queried, and just by
// the queries that need them. A bad gid fails the plain Unix and the group query but not the owner
// query, and a bad inode does not matter for the EA size.
TEST(XarVfs, ObjectInformationChecks)
{
    struct Case
    {
        const char *pszInner;
        RTFSOBJATTRADD enmAdd;
        int rcExpect;
    };
    // The mode may be octal or, as 0x1ff (0777) shows, hexadecimal, but 0100644 is refused for
    // having more than permission bits. 4294967296 is 2^32, the first value that does not fit 32
    // bits. The last case asks for an information level that does not exist.
    static const Case s_aCases[] =
    {
        { "<mode>abc</mode>", RTFSOBJATTRADD_UNIX, VERR_XAR_BAD_FILE_MODE },
        { "<mode>0100644</mode>", RTFSOBJATTRADD_UNIX, VERR_XAR_BAD_FILE_MODE },
        { "<mode>0x1ff</mode>", RTFSOBJATTRADD_UNIX, VINF_SUCCESS },
        { "<mtime>yesterday</mtime>", RTFSOBJATTRADD_UNIX, VERR_XAR_BAD_FILE_TIMESTAMP },
        { "<atime></atime>", RTFSOBJATTRADD_UNIX, VERR_XAR_BAD_FILE_TIMESTAMP },
        { "<uid>-1</uid>", RTFSOBJATTRADD_UNIX, VERR_XAR_BAD_FILE_UID },
        { "<uid>x</uid>", RTFSOBJATTRADD_UNIX_OWNER, VERR_XAR_BAD_FILE_UID },
        { "<gid>4294967296</gid>", RTFSOBJATTRADD_UNIX, VERR_XAR_BAD_FILE_GID },
        { "<gid>g</gid>", RTFSOBJATTRADD_UNIX_GROUP, VERR_XAR_BAD_FILE_GID },
        { "<gid>g</gid>", RTFSOBJATTRADD_UNIX_OWNER, VINF_SUCCESS },
        { "<deviceno>d</deviceno>", RTFSOBJATTRADD_UNIX, VERR_XAR_BAD_FILE_DEVICE_NO },
        { "<inode>i</inode>", RTFSOBJATTRADD_UNIX, VERR_XAR_BAD_FILE_INODE },
        { "<inode>i</inode>", RTFSOBJATTRADD_EASIZE, VINF_SUCCESS },
        { "", (RTFSOBJATTRADD)99, VERR_NOT_SUPPORTED },
    };
    for (const Case &c : s_aCases)
    {
        SCOPED_TRACE(c.pszInner);
        XarWriter W;
        Bytes v = W.build(fileElem("d", "directory", c.pszInner));
        RTVFSFSSTREAM hFss;
        ASSERT_EQ(openXar(v, &hFss), VINF_SUCCESS);
        RTVFSOBJ hObj;
        // Has to succeed in every case, including those whose query fails below.
        ASSERT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, &hObj), VINF_SUCCESS);
        RTFSOBJINFO Info;
        EXPECT_EQ(RTVfsObjQueryInfo(hObj, &Info, c.enmAdd), c.rcExpect);
        RTVfsObjRelease(hObj);
        RTVfsFsStrmRelease(hFss);
    }
}

TEST(XarVfs, ArgumentChecks)
{
    XarWriter W;
    Bytes v = W.build("");
    RTVFSIOSTREAM hIos;
    ASSERT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, v.data(), v.size(), &hIos), VINF_SUCCESS);
    // Neither NIL nor a real handle, so the check after the failing call proves that the function
    // itself set the output to NIL.
    RTVFSFSSTREAM hFss = (RTVFSFSSTREAM)(uintptr_t)0x1234;
    EXPECT_EQ(RTZipXarFsStreamFromIoStream(hIos, 1, &hFss), VERR_INVALID_PARAMETER);
    EXPECT_EQ(hFss, NIL_RTVFSFSSTREAM);
    EXPECT_EQ(RTZipXarFsStreamFromIoStream(NIL_RTVFSIOSTREAM, 0, &hFss), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTZipXarFsStreamFromIoStream(hIos, 0, NULL), VERR_INVALID_HANDLE);

    /* The archive may start in the middle of the input: its position is the start. */
    Bytes v2(100, 0xee);
    v2.insert(v2.end(), v.begin(), v.end());
    RTVFSIOSTREAM hIos2;
    ASSERT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, v2.data(), v2.size(), &hIos2), VINF_SUCCESS);
    ASSERT_EQ(RTVfsIoStrmSkip(hIos2, 100), VINF_SUCCESS);
    ASSERT_EQ(RTZipXarFsStreamFromIoStream(hIos2, 0, &hFss), VINF_SUCCESS);
    EXPECT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, NULL), VERR_EOF);
    RTFSOBJINFO Info;
    RTVFSOBJ hObjFss = RTVfsObjFromFsStream(hFss);
    EXPECT_EQ(RTVfsObjQueryInfo(hObjFss, &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    // The size is that of the whole input, with the 100 bytes in front of the archive included.
    EXPECT_EQ(Info.cbObject, (int64_t)v2.size());
    RTVfsObjRelease(hObjFss);
    RTVfsFsStrmRelease(hFss);
    RTVfsIoStrmRelease(hIos2);
    RTVfsIoStrmRelease(hIos);
}

TEST(XarVfs, DamagedArchivesGiveStatuses)
{
    XarWriter W;
    SampleArchive S;
    Bytes const v = S.build(W);
    // A fixed seed makes the same damage in every run, so a failing round can be repeated.
    std::mt19937 Rng(1234);
    for (unsigned iRound = 0; iRound < 400; iRound++)
    {
        Bytes damaged = v;
        // The first 100 rounds cut the archive to a random shorter length, which may be 0. The
        // other 300 keep the length and flip up to five random bits: round 103 makes 1 + 103 % 5 =
        // 4 flips.
        if (iRound < 100)
            damaged.resize(Rng() % v.size());
        else
            for (unsigned i = 0; i < 1 + iRound % 5; i++)
                damaged[Rng() % damaged.size()] ^= (uint8_t)(1u << (Rng() % 8));
        for (bool fFile : { true, false })
        {
            std::vector<std::pair<std::string, Member>> members;
            int rc = readArchive(damaged, &members, fFile);
            // Holds for a walk that reaches the end too, as that gives VERR_EOF. The test asks
            // that each damaged input leads to some final status, not to a particular one.
            EXPECT_TRUE(RT_FAILURE(rc));
            // 100000 is the size of the largest member, so damaged sizes or packed data must not
            // yield more than the intact archive could.
            for (auto &m : members)
                EXPECT_LE(m.second.data.size(), 100000u);
        }
    }
}

/**
 * Opens the archive and walks it handing out names only; returns the status
 * that ended the walk, counts the members and measures the time taken.
 */
int walkNames(const Bytes &v, size_t *pcMembers, size_t *pcchLongest, int64_t *pcMs)
{
    *pcMembers = 0;
    *pcchLongest = 0;
    // Started before opening, so the time covers unpacking and parsing the TOC as well as the
    // walk. The cost tests depend on that, since their TOCs are refused while opening.
    auto const tsStart = ThreadCpuClock::now();
    RTVFSFSSTREAM hFss;
    int rc = openXar(v, &hFss);
    if (RT_SUCCESS(rc))
    {
        for (;;)
        {
            char *pszName = NULL;
            // No object is asked for, so nothing but the name has to be released for each member.
            rc = RTVfsFsStrmNext(hFss, &pszName, NULL, NULL);
            if (RT_FAILURE(rc))
                break;
            *pcMembers += 1;
            *pcchLongest = std::max(*pcchLongest, strlen(pszName));
            RTStrFree(pszName);
        }
        RTVfsFsStrmRelease(hFss);
    }
    *pcMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - tsStart).count();
    return rc;
}

TEST(XarVfs, PathsOfWideAndDeepTreesCostLittle)
{
    /*
     * A directory whose own name element follows its 30,000 children: each
     * child's path needs the directory's name, which must not be searched
     * for among all the children again for every child.
     */
    std::string strWide = "<file>";
    // The children are named "0" to "29999" and come before the name of their parent, which is
    // added after the loop.
    for (size_t i = 0; i < 30000; i++)
        strWide += "<file><name>" + std::to_string(i) + "</name><type>directory</type></file>";
    strWide += "<name>dir</name><type>directory</type></file>\n";

    /*
     * 80,000 nested directories "a" pack into a few KB, but their paths
     * would add up to gigabytes of names.  Paths are handed out up to 4099
     * characters ("a/a/.../a" of 2050 names); the member whose path would
     * be longer is refused as an invalid name, and so is everything after it.
     */
    std::string strDeep;
    // The elements are opened in one loop and closed in a second one, which nests each directory
    // in the one before.
    for (size_t i = 0; i < 80000; i++)
        strDeep += "<file><name>a</name><type>directory</type>";
    for (size_t i = 0; i < 80000; i++)
        strDeep += "</file>";

    // The wide tree has 30000 children and "dir" itself. In the deep one a path of n names has n
    // letters and n - 1 slashes: 2050 names give 4099 characters, the longest allowed, and 2051
    // would give 4101.
    struct Case { const std::string *pstrFiles; int rc; size_t cMembers; size_t cchLongest; } const aCases[] =
    {
        { &strWide, VERR_EOF,                   30001, sizeof("dir/29999") - 1 },
        { &strDeep, VERR_XAR_INVALID_FILE_NAME,  2050, 4099 },
    };
    for (auto const &c : aCases)
    {
        XarWriter W;
        Bytes const v = W.build(*c.pstrFiles);
        size_t  cMembers = 0, cchLongest = 0;
        int64_t cMs = 0;
        EXPECT_EQ(walkNames(v, &cMembers, &cchLongest, &cMs), c.rc);
        EXPECT_EQ(cMembers, c.cMembers);
        EXPECT_EQ(cchLongest, c.cchLongest);
        // A generous bound for work that grows with the size of the TOC; searching all children
        // again for each child would make it grow with the square.
        EXPECT_LT(cMs, 2000);
    }
}

TEST(XarVfs, TocsCostlyToParseAreRefused)
{
    /*
     * The XML parser compares each attribute of a start tag with all before
     * it, looks namespaces up among all declarations in scope and walks an
     * element's default attributes at each of its start tags, so these TOCs
     * would cost seconds to minutes to parse.  They are refused at once as
     * unparsable (a document type declaration whatever it holds); the same
     * shapes within the limits still open.
     */
    auto tocOf = [](const std::string &strProlog, const std::string &strFiles)
    {
        // Makes a complete document, with strProlog between the XML declaration and the root,
        // where a document type may stand.
        return "<?xml version=\"1.0\"?>\n" + strProlog + "<xar><toc>" + strFiles + "</toc></xar>\n";
    };
    // Names are numbered, so they are unique. The values alternate between an apostrophe and "=>":
    // a check that counted equals signs, or ended a tag at the first '>', without regard to quotes
    // would get these tags wrong. attrs(2, "a") gives a0 with the apostrophe and a1 with "=>".
    auto attrs = [](size_t cAttrs, const char *pszPrefix)
    {
        std::string str;
        for (size_t i = 0; i < cAttrs; i++)
            str += std::string(" ") + pszPrefix + std::to_string(i) + "=\"" + (i % 2 ? "=>" : "'") + "\"";
        return str;
    };
    std::string const strMember = fileElem("m", "directory");

    // Each element is opened inside the one before, so all 60000 declarations are in scope at the
    // innermost one.
    std::string strNested;
    for (size_t i = 0; i < 60000; i++)
        strNested += "<x xmlns:p" + std::to_string(i) + "=\"u\">";
    for (size_t i = 0; i < 60000; i++)
        strNested += "</x>";
    // The 1000 attributes with default values apply to each "file" start tag, so together with the
    // 4000 empty elements below the parser would face 4 million steps from a small TOC.
    std::string const strDefaultsDecl = "<!ATTLIST file" + [] {
        std::string str;
        for (size_t i = 0; i < 1000; i++)
            str += " a" + std::to_string(i) + " CDATA \"\"";
        return str; }() + ">";
    std::string strManyFiles;
    for (size_t i = 0; i < 4000; i++)
        strManyFiles += "<file/>";
    // 64 declarations on elements that stand side by side. None is in scope of another, so the
    // cases that use this show that the limit counts declarations in the whole document and not by
    // nesting.
    std::string strNsWithin;
    for (size_t i = 0; i < 64; i++)
        strNsWithin += "<x xmlns:p" + std::to_string(i) + "=\"u\"/>";

    /* In EBCDIC the markup characters are bytes the check does not look for, and letter pairs such as "Ba"
       (0xc2 0x81) are valid UTF-8. */
    std::string strEbcdic = "<?xml version=\"1.0\" encoding=\"IBM037\"\x6f\x6e\x4c\xc2\x81";
    for (size_t i = 0; i < 40000; i++)
    {
        static const char s_achUpper[] = "\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xd1\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9";
        static const char s_achLower[] = "\x81\x82\x83\x84\x85\x86\x87\x88\x89\x91\x92\x93\x94\x95\x96\x97\x98\x99"
                                         "\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9";
        // 17 upper-case and 26 lower-case bytes make 442 pairs, and two pairs per name make 195364
        // names, enough for 40000 different ones. Repeated names would be an error in themselves
        // and end the parsing early. For i = 442 the low pair starts over at 0 and the high pair
        // moves on to 1.
        size_t const iLow = i % 442, iHigh = i / 442;
        strEbcdic += '\x40';
        strEbcdic += s_achUpper[iLow % 17];
        strEbcdic += s_achLower[iLow / 17];
        strEbcdic += s_achUpper[iHigh % 17];
        strEbcdic += s_achLower[iHigh / 17];
        strEbcdic += "\x7e\x7f\x7f";
    }
    strEbcdic += "\x61\x6e";

    // rc is VERR_EOF where the TOC must open and be walked to its end. The pairs of 64 and 65 mark
    // the exact limits for attributes in one tag and for namespace declarations; the 65th
    // declaration has spaces around its equals sign and must still count, while the names "xmlnsx"
    // and "axmlns" must not.
    struct Case { const char *pszName; std::string strToc; int rc; } const aCases[] =
    {
        { "one element with 40,000 attributes",
          tocOf("", "<file><name>m</name><type>directory</type><mode" + attrs(40000, "a") + ">0755</mode></file>"),
          VERR_XAR_TOC_XML_PARSE_ERROR },
        { "60,000 nested namespace declarations", tocOf("", strNested + strMember), VERR_XAR_TOC_XML_PARSE_ERROR },
        { "1000 default attributes for 4000 start tags", tocOf("<!DOCTYPE xar [" + strDefaultsDecl + "]>\n", strManyFiles),
          VERR_XAR_TOC_XML_PARSE_ERROR },
        { "a document type", tocOf("<!DOCTYPE xar>\n", strMember), VERR_XAR_TOC_XML_PARSE_ERROR },
        /* The parser takes a '[' after a stray quote for an internal subset; after a damaged XML declaration
           it goes on at the first '>'. */
        { "an internal subset after a quote", tocOf("<!DOCTYPE xar \"[" + strDefaultsDecl + "]>\n", strManyFiles),
          VERR_XAR_TOC_XML_PARSE_ERROR },
        { "attributes after a damaged XML declaration",
          "<?xml version=\"1.0\" > <xar><toc><file" + attrs(80000, "a") + "><name>m</name><type>directory</type></file>"
          "</toc></xar> ?>", VERR_XAR_TOC_XML_PARSE_ERROR },
        { "40,000 attributes in EBCDIC", strEbcdic, VERR_XAR_TOC_XML_PARSE_ERROR },
        { "another encoding named", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><xar><toc>" + strMember + "</toc></xar>",
          VERR_XAR_TOC_XML_PARSE_ERROR },
        { "another encoding named after a damaged one",
          "<?xml version=\"1.0\" encoding=\"UTF-8 encoding='US-ASCII'?><xar><toc>" + strMember + "</toc></xar>",
          VERR_XAR_TOC_XML_PARSE_ERROR },
        { "65 attributes", tocOf("", "<file" + attrs(65, "a") + "><name>m</name><type>directory</type></file>"),
          VERR_XAR_TOC_XML_PARSE_ERROR },
        { "65 namespace declarations", tocOf("", strNsWithin + "<x xmlns = \"u\"/>" + strMember), VERR_XAR_TOC_XML_PARSE_ERROR },
        /* Within the limits, and the same characters where they are no attributes. */
        { "64 attributes", tocOf("", "<file" + attrs(64, "a") + "><name>m</name><type>directory</type></file>"), VERR_EOF },
        { "64 namespace declarations", tocOf("", strNsWithin + "<x xmlnsx=\"u\" axmlns=\"v\"/>" + strMember), VERR_EOF },
        { "UTF-8 named", "\xef\xbb\xbf<?xml version='1.0' encoding = 'utf-8' ?><xar><toc>" + strMember + "</toc></xar>",
          VERR_EOF },
        { "UTF8 named", "<?xml version=\"1.0\" encoding=\"Utf8\"?><xar><toc>" + strMember + "</toc></xar>", VERR_EOF },
        { "comments, CDATA and instructions",
          tocOf("<!-- <!DOCTYPE xar [ ]> -->\n",
                "<!-- <a" + std::string(100, '=') + "> --><?pi " + std::string(100, '=') + " ?>"
                + "<file><name>m</name><type>directory</type><x><![CDATA[<a" + attrs(100, "c") + ">]]></x>"
                + "<y>" + std::string(100, '=') + " xmlns=</y></file>"),
          VERR_EOF },
    };
    for (auto const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        XarWriter W;
        // The texts hold no checksum element, which is accepted just with algorithm 0; with SHA-1
        // in the header, the cases that should open would be refused for the missing element.
        W.uHashAlgo = 0;
        W.strTocStyle = "";
        W.strXmlOverride = c.strToc;
        // The argument is empty because the override supplies the whole TOC, members included.
        Bytes const v = W.build("");
        size_t  cMembers = 0, cchLongest = 0;
        int64_t cMs = 0;
        EXPECT_EQ(walkNames(v, &cMembers, &cchLongest, &cMs), c.rc);
        // The TOCs that open hold the one directory "m". For the refused ones opening fails, so no
        // member may be counted.
        EXPECT_EQ(cMembers, c.rc == VERR_EOF ? 1u : 0u);
        // Applies to the refused TOCs above all: the refusal has to come before the costly
        // parsing, not after it.
        EXPECT_LT(cMs, 1000);
    }
}
