/*
 * Fuzz target: the XAR reader.  The first byte picks the form: with bit 7
 * set the rest is a whole archive; otherwise the rest is a TOC text (up to a
 * NUL byte) and heap bytes, and the target packs the TOC with zlib, writes a
 * header for it (hash function from the low two bits, 3 being unsupported)
 * and puts the TOC digest at the start of the heap, so that the fuzzer works
 * on the XML rather than on packed bytes.  Bit 6 hands the archive over as
 * a plain stream (a zlib decompressor, which is no file) instead of a file.
 *
 * Every member is queried in each attribute kind and read in chunks the
 * option byte picks (files also after seeks).  Names must be non-empty,
 * without "..", backslash or colon components; a member never yields more
 * than it announced (a decompressing one at most one read more); a failed
 * or ended Next keeps giving the same answer.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/md5.h>
#include <nelk/sha.h>
#include <nelk/string.h>
#include <nelk/zip.h>

#include <zlib.h>

static std::vector<uint8_t> zlibPack(const void *pv, size_t cb)
{
    uLongf cbOut = compressBound((uLong)cb);
    std::vector<uint8_t> out(cbOut);
    FUZZ_CHECK(compress2(out.data(), &cbOut, (const Bytef *)pv, (uLong)cb, 6) == Z_OK);
    out.resize(cbOut);
    return out;
}

static void putBe(std::vector<uint8_t> &v, size_t off, uint64_t u, unsigned cb)
{
    for (unsigned i = 0; i < cb; i++)
        v[off + i] = (uint8_t)(u >> (8 * (cb - 1 - i)));
}

/** Builds an archive around the TOC text and heap bytes. */
static std::vector<uint8_t> buildArchive(unsigned uAlgo, const std::string &strToc, const std::string &strHeap)
{
    std::vector<uint8_t> packed = zlibPack(strToc.data(), strToc.size());
    std::vector<uint8_t> out(28, 0);
    memcpy(out.data(), "xar!", 4);
    putBe(out, 4, 28, 2);
    putBe(out, 6, 1, 2);
    putBe(out, 8, packed.size(), 8);
    putBe(out, 16, strToc.size(), 8);
    putBe(out, 24, uAlgo, 4);
    out.insert(out.end(), packed.begin(), packed.end());
    if (uAlgo == 1)
    {
        uint8_t ab[RTSHA1_HASH_SIZE];
        RTSha1(packed.data(), packed.size(), ab);
        out.insert(out.end(), ab, ab + sizeof(ab));
    }
    else if (uAlgo == 2)
    {
        uint8_t ab[RTMD5_HASH_SIZE];
        RTMd5(packed.data(), packed.size(), ab);
        out.insert(out.end(), ab, ab + sizeof(ab));
    }
    out.insert(out.end(), strHeap.begin(), strHeap.end());
    return out;
}

/** Checks the joined member name. */
static void checkName(const char *pszName)
{
    size_t const cch = strlen(pszName);
    FUZZ_CHECK(cch > 0);
    FUZZ_CHECK(strpbrk(pszName, "\\:") == NULL);
    FUZZ_CHECK(pszName[0] != '/' && pszName[cch - 1] != '/' && strstr(pszName, "//") == NULL);
    std::string const str = std::string("/") + pszName + "/";
    FUZZ_CHECK(str.find("/../") == std::string::npos);
}

/** Reads a member to its end in chunks; returns the bytes delivered. */
static uint64_t readMember(RTVFSIOSTREAM hIos, size_t cbChunk)
{
    std::vector<uint8_t> buf(cbChunk);
    uint64_t cbTotal = 0;
    for (unsigned i = 0; i < 100000; i++)
    {
        size_t cb = 0;
        int rc = RTVfsIoStrmRead(hIos, buf.data(), buf.size(), true, &cb);
        if (RT_FAILURE(rc))
            break;
        FUZZ_CHECK(cb <= buf.size());
        cbTotal += cb;
        if (rc == VINF_EOF)
            break;
    }
    return cbTotal;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    FuzzInput In(pbData, cbData);
    uint8_t const bOpts = In.byte();
    std::vector<uint8_t> archive;
    if (bOpts & 0x80)
    {
        std::string const str = In.rest();
        archive.assign(str.begin(), str.end());
    }
    else
    {
        std::string const strToc  = In.str();
        std::string const strHeap = In.rest();
        archive = buildArchive(bOpts & 3, strToc, strHeap);
    }

    /* The input: a file, or a plain stream. */
    std::vector<uint8_t> packed;
    RTVFSIOSTREAM hIosBuf;
    if (bOpts & 0x40)
        packed = zlibPack(archive.data(), archive.size());
    const std::vector<uint8_t> &src = bOpts & 0x40 ? packed : archive;
    FUZZ_CHECK(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, src.data(), src.size(), &hIosBuf) == VINF_SUCCESS);
    RTVFSIOSTREAM hIos = hIosBuf;
    if (bOpts & 0x40)
    {
        /* The decompressor wants at least 10 bytes up front; a tiny archive packs into fewer. */
        int rc = RTZipGzipDecompressIoStream(hIosBuf, RTZIPGZIPDECOMP_F_ALLOW_ZLIB_HDR, &hIos);
        RTVfsIoStrmRelease(hIosBuf);
        if (RT_FAILURE(rc))
        {
            FUZZ_CHECK(packed.size() < 10);
            return 0;
        }
    }

    RTVFSFSSTREAM hFss = NIL_RTVFSFSSTREAM;
    int rc = RTZipXarFsStreamFromIoStream(hIos, 0, &hFss);
    RTVfsIoStrmRelease(hIos);
    if (RT_FAILURE(rc))
    {
        FUZZ_CHECK(hFss == NIL_RTVFSFSSTREAM);
        return 0;
    }

    size_t const cbChunk = 1 + (size_t)((bOpts >> 2) & 0xf) * 97;
    for (unsigned iMember = 0; iMember < 10000; iMember++)
    {
        char        *pszName = NULL;
        RTVFSOBJTYPE enmType = RTVFSOBJTYPE_INVALID;
        RTVFSOBJ     hObj    = NIL_RTVFSOBJ;
        rc = RTVfsFsStrmNext(hFss, &pszName, &enmType, &hObj);
        if (RT_FAILURE(rc))
            break;
        checkName(pszName);
        RTStrFree(pszName);
        FUZZ_CHECK(   enmType == RTVFSOBJTYPE_BASE || enmType == RTVFSOBJTYPE_IO_STREAM
                   || enmType == RTVFSOBJTYPE_FILE || enmType == RTVFSOBJTYPE_SYMLINK);

        RTFSOBJINFO Info;
        int rcInfo = RTVfsObjQueryInfo(hObj, &Info, RTFSOBJATTRADD_UNIX);
        for (RTFSOBJATTRADD enmAdd : { RTFSOBJATTRADD_NOTHING, RTFSOBJATTRADD_UNIX_OWNER, RTFSOBJATTRADD_UNIX_GROUP,
                                       RTFSOBJATTRADD_EASIZE })
        {
            RTFSOBJINFO Info2;
            if (RT_SUCCESS(RTVfsObjQueryInfo(hObj, &Info2, enmAdd)) && enmAdd == RTFSOBJATTRADD_UNIX_OWNER)
                FUZZ_CHECK(strlen(Info2.Attr.u.UnixOwner.szName) < sizeof(Info2.Attr.u.UnixOwner.szName));
        }

        if (enmType == RTVFSOBJTYPE_IO_STREAM || enmType == RTVFSOBJTYPE_FILE)
        {
            RTVFSIOSTREAM hMember = RTVfsObjToIoStream(hObj);
            uint64_t const cb = readMember(hMember, cbChunk);
            /* A decompressing member notices a surplus over its size at the read after the one that made it. */
            if (RT_SUCCESS(rcInfo))
                FUZZ_CHECK(cb <= (uint64_t)Info.cbObject + cbChunk);
            if (enmType == RTVFSOBJTYPE_FILE)
            {
                RTVFSFILE hFile = RTVfsObjToFile(hObj);
                uint64_t cbFile = 0;
                FUZZ_CHECK(RTVfsFileGetSize(hFile, &cbFile) == VINF_SUCCESS);
                uint64_t off = 0;
                FUZZ_CHECK(RTVfsFileSeek(hFile, -(RTFOFF)(cbChunk * 3), RTFILE_SEEK_FROM_END, &off) == VINF_SUCCESS);
                FUZZ_CHECK(off <= cbFile);
                FUZZ_CHECK(readMember(hMember, cbChunk) <= cbFile - off);
                FUZZ_CHECK(RTVfsFileSeek(hFile, 0, RTFILE_SEEK_FROM_START, &off) == VINF_SUCCESS && off == 0);
                FUZZ_CHECK(readMember(hMember, cbChunk) <= cbFile);
                RTVfsFileRelease(hFile);
            }
            RTVfsIoStrmRelease(hMember);
        }
        else if (enmType == RTVFSOBJTYPE_SYMLINK)
        {
            RTVFSSYMLINK hSym = RTVfsObjToSymlink(hObj);
            char szTarget[64];
            FUZZ_CHECK(RTVfsSymlinkRead(hSym, szTarget, sizeof(szTarget)) == VERR_NOT_IMPLEMENTED);
            RTVfsSymlinkRelease(hSym);
        }
        RTVfsObjRelease(hObj);
    }
    int const rcAgain = RTVfsFsStrmNext(hFss, NULL, NULL, NULL);
    FUZZ_CHECK(rcAgain == rc || (rc == VERR_NO_STR_MEMORY));
    RTVfsFsStrmRelease(hFss);
    return 0;
}
