/*
 * Tests of the disk volume manager and its MBR, GPT and BSD disklabel maps:
 * maps written by sfdisk on sparse image files (primary, extended and logical
 * MBR entries; GPT entries with names and types) cross-checked against
 * sfdisk's own dump, hand-built sectors for the probing order and the
 * format details, the block-status rules with and without per-volume
 * callbacks, reference counting between manager and volumes, and corrupted
 * or truncated maps, which must give statuses and never read out of bounds;
 * and a volume used as a VFS file (reads, writes and seeks kept inside it).
 */
#include <gtest/gtest.h>

#include "test-toolchain.h"

#include <nelk/dvm.h>
#include <nelk/err.h>
#include <nelk/string.h>
#include <nelk/file.h>
#include <nelk/vfs.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/** A disk in memory; the callbacks also check that nothing is read or written beyond it. */
struct MemDisk
{
    // The disk's contents, indexed by byte offset. Dvm passes the address of the MemDisk to
    // RTDvmCreate as the callbacks' user pointer, so the object must stay in place and outlive the
    // manager. The vector's size is also the disk size Dvm reports, so it should not be resized
    // once a manager exists.
    std::vector<uint8_t> ab;
    // Status for the read callback to give. A failure here is returned before the bounds check and
    // leaves the caller's buffer untouched, so a test can switch it on and off while a map is
    // open.
    int                  rcRead = VINF_SUCCESS;
    unsigned             cReads = 0;
    /** When set, what a 276-byte read of sector 1 sees (a label behind a GPT header). */
    std::vector<uint8_t> abAltLabel;

    // The bytes start as zeros, which the tests build on: a partition slot that was not written
    // counts as empty, and a disk without any signature is no known format. A size of 0 is allowed
    // and gives an empty disk.
    explicit MemDisk(size_t cb = 0) : ab(cb) {}

    // Matches the read callback RTDvmCreate takes, so it is static and finds its disk through
    // pvUser. A read is served whole or refused; there are no short reads.
    static DECLCALLBACK(int) read(void *pvUser, uint64_t off, void *pvBuf, size_t cb)
    {
        MemDisk *pThis = (MemDisk *)pvUser;
        pThis->cReads++;
        if (RT_FAILURE(pThis->rcRead))
            return pThis->rcRead;
        EXPECT_LE(off + cb, pThis->ab.size());
        // EXPECT_LE records the failure but carries on, so the copy below needs its own stop to
        // keep from running past the vector.
        if (off + cb > pThis->ab.size())
            return VERR_EOF;
        // Offset and size together pick out the label's read. The GPT header begins at the same
        // offset 512, so the length of 276 bytes (148 bytes of label plus 8 entries of 16) is what
        // separates the two. abAltLabel holds a whole disk image, hence the same index 512 into
        // it.
        if (!pThis->abAltLabel.empty() && off == 512 && cb == 276)
            memcpy(pvBuf, &pThis->abAltLabel[512], cb);
        else
            memcpy(pvBuf, &pThis->ab[off], cb);
        return VINF_SUCCESS;
    }

    // Writes go straight into ab, where tests look for them: findVolumeStart searches there for
    // its marker, and the initialisation test checks the sector that was written. Injected
    // statuses apply to reads alone.
    static DECLCALLBACK(int) write(void *pvUser, uint64_t off, const void *pvBuf, size_t cb)
    {
        MemDisk *pThis = (MemDisk *)pvUser;
        EXPECT_LE(off + cb, pThis->ab.size());
        if (off + cb > pThis->ab.size())
            return VERR_EOF;
        memcpy(&pThis->ab[off], pvBuf, cb);
        return VINF_SUCCESS;
    }

    // Stores the low byte first whatever the host's byte order, and needs no alignment: 0x1234
    // becomes 34 12. The 32-bit and 64-bit variants are built from this one. The offset is not
    // checked, so the disk must be large enough for the field.
    void putU16(size_t off, uint16_t u) { ab[off] = (uint8_t)u; ab[off + 1] = (uint8_t)(u >> 8); }
    void putU32(size_t off, uint32_t u) { putU16(off, (uint16_t)u); putU16(off + 2, (uint16_t)(u >> 16)); }
    void putU64(size_t off, uint64_t u) { putU32(off, (uint32_t)u); putU32(off + 4, (uint32_t)(u >> 32)); }

    // Puts the boot signature in the last two bytes of sector 0. The disk needs at least 512
    // bytes.
    void signMbr() { ab[510] = 0x55; ab[511] = 0xaa; }
    void mbrEntry(unsigned i, uint8_t bStatus, uint8_t bType, uint32_t uFirst, uint32_t cSectors)
    {
        // The table has four slots of 16 bytes from byte 446 on; slot 3 takes bytes 494 to 509,
        // right before the signature, so i must stay below 4. Start and length count in the
        // manager's sector size, so first sector 2 means byte 1024 with 512-byte sectors and byte
        // 8192 with 4096-byte ones. The cylinder/head/sector bytes are left as they are.
        size_t off = 446 + i * 16;
        ab[off] = bStatus;
        ab[off + 4] = bType;
        putU32(off + 8, uFirst);
        putU32(off + 12, cSectors);
    }

    /** A GPT header at LBA 1 with the array at LBA 2 (512-byte sectors). */
    void gptHeader(uint32_t cEntries, uint32_t cbEntry = 128, uint64_t uArrayLba = 2)
    {
        // Fills in the signature, revision, header size, array position, entry count and entry
        // size. No checksum is stored, so tests that open such a map depend on the reader
        // accepting a header without one. Other bytes of the sector stay as they were, which lets
        // a test call this again to change the array fields.
        memcpy(&ab[512], "EFI PART", 8);
        putU32(512 + 8, 0x00010000);
        putU32(512 + 12, 92);
        putU64(512 + 72, uArrayLba);
        putU32(512 + 80, cEntries);
        putU32(512 + 84, cbEntry);
    }
    // Writes entry i of an array fixed at byte 1024 with 128 bytes per entry, whatever array
    // position or entry size gptHeader was given. Both LBAs are inclusive: 2048 to 4095 is 2048
    // sectors, and a volume of one sector has uFirst equal to uLast.
    void gptEntry(unsigned i, const uint8_t (&abType)[16], uint64_t uFirst, uint64_t uLast, const char *pszName)
    {
        size_t off = 1024 + i * 128;
        memcpy(&ab[off], abType, 16);
        putU64(off + 32, uFirst);
        putU64(off + 40, uLast);
        // Widens ASCII characters to UTF-16 little-endian. No terminator is stored; the zero bytes
        // already on the disk end the name. The name field runs from byte 56 to the end of the
        // 128-byte entry, so it has room for 36 characters.
        for (size_t j = 0; pszName[j]; j++)
            putU16(off + 56 + j * 2, (uint8_t)pszName[j]);
    }

    /** A BSD label in sector 1 of 512-byte sectors, with a correct checksum. */
    void bsdLabel(uint16_t cPartitions, uint32_t cbLabelSector,
                  std::vector<std::pair<uint32_t, uint32_t>> const &aParts /* size, first */)
    {
        // The label carries its magic twice, at bytes 0 and 132. Partition sizes and starts count
        // in cbLabelSector units, which may differ from the sector size the manager is opened
        // with. The checksum covers 276 bytes, enough for 8 partition entries.
        size_t const off = 512;
        putU32(off, 0x82564557);
        putU32(off + 40, cbLabelSector);
        putU32(off + 132, 0x82564557);
        putU16(off + 138, cPartitions);
        for (size_t i = 0; i < aParts.size(); i++)
        {
            putU32(off + 148 + i * 16, aParts[i].first);
            putU32(off + 148 + i * 16 + 4, aParts[i].second);
        }
        // Must come last, because the checksum covers the fields written above.
        bsdFixChecksum();
    }
    void bsdFixChecksum()
    {
        // The checksum field lies inside the summed range, so it is cleared first to keep an old
        // value out of the new sum. The sum is the XOR of the 138 little-endian 16-bit words; once
        // it is stored, the XOR over the whole label comes to zero.
        putU16(512 + 136, 0);
        uint16_t uSum = 0;
        for (size_t i = 0; i < 276; i += 2)
            uSum ^= (uint16_t)(ab[512 + i] | (ab[512 + i + 1] << 8));
        putU16(512 + 136, uSum);
    }
};

/** A manager over a memory disk, released at the end of the scope. */
struct Dvm
{
    RTDVM h = NIL_RTDVM;
    // A constructor cannot use ASSERT, so a failed creation is recorded and the test goes on.
    // Declare the disk before the manager, so that it is destroyed after it. The destructor gives
    // up the handle, so pass a Dvm by reference and do not copy it.
    Dvm(MemDisk &Disk, uint64_t cbSector = 512, uint32_t fFlags = 0)
    {
        EXPECT_EQ(RTDvmCreate(&h, MemDisk::read, MemDisk::write, Disk.ab.size(), cbSector, fFlags, &Disk),
                  VINF_SUCCESS);
    }
    // Gives back one reference. A volume handle a test still holds would keep the manager, and
    // with it the pointer to the disk, in use beyond this scope, so tests release their volumes
    // first.
    ~Dvm() { RTDvmRelease(h); }
};

// A copy of what the manager says about one volume, so that a test can compare values after the
// volume handle has been released.
struct VolInfo
{
    uint64_t        off;        /* found through a marker byte written at the volume's start */
    uint64_t        cb;
    RTDVMVOLTYPE    enmType;
    uint64_t        fFlags;
    std::string     strName;
};

/** Every volume of an open map, in order. */
std::vector<VolInfo> listVolumes(RTDVM hDvm)
{
    // Walks the map with one reference held at a time and returns no handles, so it leaves the
    // reference counts as it found them. It may run before or between a test's own queries.
    std::vector<VolInfo> aVols;
    RTDVMVOLUME hVol = NIL_RTDVMVOLUME;
    int rc = RTDvmMapQueryFirstVolume(hDvm, &hVol);
    while (RT_SUCCESS(rc))
    {
        // The offset stays 0 here, since the walk does not write to the disk; tests that need a
        // volume's position call findVolumeStart with its handle.
        VolInfo Info{0, RTDvmVolumeGetSize(hVol), RTDvmVolumeGetType(hVol), RTDvmVolumeGetFlags(hVol), ""};
        char *pszName = nullptr;
        // Formats without names, such as MBR, refuse this query, which leaves strName empty. A
        // returned string belongs to the caller and is freed with RTStrFree.
        if (RT_SUCCESS(RTDvmVolumeQueryName(hVol, &pszName)))
        {
            Info.strName = pszName;
            RTStrFree(pszName);
        }
        aVols.push_back(Info);
        RTDVMVOLUME hNext = NIL_RTDVMVOLUME;
        // The current volume is the cursor for finding the next, so it may be released only after
        // this call. When the walk ends, hNext is still NIL and rc stops the loop.
        rc = RTDvmMapQueryNextVolume(hDvm, hVol, &hNext);
        RTDvmVolumeRelease(hVol);
        hVol = hNext;
    }
    // The two statuses that end a walk properly: no further volume after the last one, or an empty
    // map at the very first query. Any other status fails the test instead of passing for a short
    // list.
    EXPECT_TRUE(rc == VERR_DVM_MAP_NO_VOLUME || rc == VERR_DVM_MAP_EMPTY) << rc;
    return aVols;
}

/** Where a volume starts on the disk: write a marker through the volume and look for it. */
uint64_t findVolumeStart(MemDisk &Disk, RTDVMVOLUME hVol)
{
    // Needs a volume of at least four bytes that starts on a multiple of 512, because the search
    // goes in 512-byte steps. The first match wins, so the same four bytes earlier on the disk
    // would be reported instead. UINT64_MAX means the marker was not found.
    uint8_t const abMark[4] = { 0xde, 0xc0, 0xad, 0x0b };
    EXPECT_EQ(RTDvmVolumeWrite(hVol, 0, abMark, sizeof(abMark)), VINF_SUCCESS);
    for (size_t off = 0; off + 4 <= Disk.ab.size(); off += 512)
        if (!memcmp(&Disk.ab[off], abMark, 4))
        {
            // Wipes the marker so that the search for the next volume cannot stop at this one. The
            // four bytes end up as zeros, not as what was there before.
            memset(&Disk.ab[off], 0, 4);
            return off;
        }
    return UINT64_MAX;
}

/*
 * Maps made by sfdisk.
 */

std::string findSfdisk()
{
    // Looks in fixed places rather than in PATH, because the sbin directories are often absent
    // from an ordinary user's PATH. An empty result makes the fixture skip its tests.
    for (const char *psz : { "/usr/sbin/sfdisk", "/sbin/sfdisk", "/usr/bin/sfdisk" })
        if (access(psz, X_OK) == 0)
            return psz;
    return std::string();
}

/** A temporary directory with a sparse image file that sfdisk partitions. */
class SfdiskImage : public ::testing::Test
{
protected:
    // m_strDir stays empty until the directory exists; TearDown relies on that to tell whether
    // there is anything to remove.
    std::string m_strDir, m_strImg, m_strSfdisk;

    void SetUp() override
    {
        // The skip returns from SetUp at once, so the test body does not run and m_strDir stays
        // empty. GoogleTest calls TearDown even then.
        m_strSfdisk = findSfdisk();
        if (m_strSfdisk.empty())
            GTEST_SKIP() << "sfdisk (util-linux fdisk package) is not installed";
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char szDir[] = "/tmp/dvm-test-XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_strDir = szDir;
        m_strImg = m_strDir + "/disk.img";
    }
    void TearDown() override
    {
        // The image goes first, since rmdir removes empty directories only.
        if (!m_strDir.empty())
        {
            unlink(m_strImg.c_str());
            rmdir(m_strDir.c_str());
        }
    }

    /** Creates the image of @a cb bytes and runs sfdisk with @a strScript; the dump is returned. */
    std::string partition(uint64_t cb, std::string const &strScript)
    {
        // On a test's first call there is no image yet, so ENOENT is accepted. A later call in the
        // same test reuses the path and finds the previous image.
        EXPECT_EQ(truncate(m_strImg.c_str(), 0) == 0 || errno == ENOENT, true);
        int fd = open(m_strImg.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        // After O_TRUNC emptied the file, this extends it as a hole that reads as zeros. Nothing
        // of an earlier label survives, and the image takes hardly any space on disk.
        EXPECT_EQ(ftruncate(fd, (off_t)cb), 0);
        close(fd);
        std::string strCmd = m_strSfdisk + " -q '" + m_strImg + "' >/dev/null 2>&1";
        // sfdisk reads its script from standard input, which is this pipe. pclose below closes the
        // pipe, waits for sfdisk to finish and returns its exit status, so a refused script fails
        // the test with the script shown.
        FILE *pPipe = popen(strCmd.c_str(), "w");
        EXPECT_NE(pPipe, nullptr);
        fputs(strScript.c_str(), pPipe);
        EXPECT_EQ(pclose(pPipe), 0) << strScript;
        std::string strDump;
        // A second run reads the table back from the image. Tests compare the manager against this
        // text and not against the script, because it shows where sfdisk really placed each
        // partition, also for lines that give no start.
        pPipe = popen((m_strSfdisk + " --dump '" + m_strImg + "' 2>/dev/null").c_str(), "r");
        char szLine[1024];
        while (fgets(szLine, sizeof(szLine), pPipe))
            strDump += szLine;
        pclose(pPipe);
        return strDump;
    }

    /** The image's first @a cb bytes (the maps live at the start). */
    MemDisk load(uint64_t cb)
    {
        MemDisk Disk(cb);
        int fd = open(m_strImg.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        // Reads the whole amount in one call and expects to get it, so cb must not be larger than
        // the image.
        EXPECT_EQ(pread(fd, Disk.ab.data(), cb, 0), (ssize_t)cb);
        close(fd);
        return Disk;
    }

    // One partition as sfdisk reports it. Start and length are in 512-byte sectors, and the type
    // stays as text: a hex number for MBR, a GUID for GPT. Keys missing from the line give 0 or an
    // empty string.
    struct DumpEntry { unsigned idx; uint64_t uStart, cSectors; std::string strType, strName; bool fBoot; };

    /** Entries of sfdisk's dump by partition number. */
    std::map<unsigned, DumpEntry> parseDump(std::string const &strDump)
    {
        std::map<unsigned, DumpEntry> Map;
        std::string const strPrefix = m_strImg;
        size_t off = 0;
        while ((off = strDump.find(strPrefix, off)) != std::string::npos)
        {
            // Takes one line per round and resumes at its end. If the last line has no newline,
            // offEol is npos: substr then takes the rest of the text and the next find ends the
            // loop.
            size_t offEol = strDump.find('\n', off);
            std::string strLine = strDump.substr(off, offEol - off);
            off = offEol;
            DumpEntry E{};
            // The partition number follows the image path directly, as in "disk.img5". The dump's
            // heading also names the image but has no number behind it, so it parses as 0 and is
            // skipped.
            E.idx = (unsigned)strtoul(strLine.c_str() + strPrefix.size(), nullptr, 10);
            if (!E.idx)
                continue;
            // Returns the text behind a key up to the next comma, or up to the end of the line.
            // For "start=        2048, size=..." the padding is skipped and "2048" comes back.
            auto field = [&](const char *pszKey) {
                size_t o = strLine.find(pszKey);
                if (o == std::string::npos)
                    return std::string();
                o += strlen(pszKey);
                while (strLine[o] == ' ')
                    o++;
                size_t e = strLine.find_first_of(",\"", o);
                // For a quoted value the search above stops at the opening quote itself, so the
                // end is looked up again from the character behind it. Commas inside a quoted name
                // are kept this way.
                if (strLine[o] == '"')
                    e = strLine.find('"', ++o);
                return strLine.substr(o, e == std::string::npos ? std::string::npos : e - o);
            };
            E.uStart   = strtoull(field("start=").c_str(), nullptr, 10);
            E.cSectors = strtoull(field("size=").c_str(), nullptr, 10);
            E.strType  = field("type=");
            E.strName  = field("name=");
            E.fBoot    = strLine.find("bootable") != std::string::npos;
            Map[E.idx] = E;
        }
        return Map;
    }
};

// Compares the manager's volumes with sfdisk's dump, entry by entry. The script yields three
// primary entries (1 to 3, with 2 the extended one) and two logical ones numbered 5 and 6, of
// which the manager is expected to list the primary three.
TEST_F(SfdiskImage, MbrPrimaryExtendedAndLogical)
{
    std::string strDump = partition(64 << 20,
                                    "label: dos\n"
                                    "start=2048, size=20480, type=83, bootable\n"
                                    "start=22528, size=40960, type=5\n"
                                    "start=63488, size=8192, type=82\n"
                                    "start=24576, size=8192, type=8e\n"
                                    "start=34816, size=4096, type=7\n");
    auto Dump = parseDump(strDump);
    ASSERT_EQ(Dump.size(), 5u) << strDump;
    ASSERT_TRUE(Dump.count(5) && Dump.count(6)) << "logical partitions expected";

    MemDisk Disk = load(64 << 20);
    Dvm Mgr(Disk);
    ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
    EXPECT_STREQ(RTDvmMapGetFormat(Mgr.h), "MBR");
    EXPECT_EQ(RTDvmMapGetMaxVolumes(Mgr.h), 4u);
    EXPECT_EQ(RTDvmMapGetValidVolumes(Mgr.h), 3u);

    /* Only the primary entries are volumes; the extended one is a volume of its own. */
    std::map<std::string, RTDVMVOLTYPE> const TypeOf =
        { { "83", RTDVMVOLTYPE_LINUX_NATIVE }, { "5", RTDVMVOLTYPE_UNKNOWN }, { "82", RTDVMVOLTYPE_LINUX_SWAP } };
    std::vector<VolInfo> aVols = listVolumes(Mgr.h);
    ASSERT_EQ(aVols.size(), 3u);
    unsigned iVol = 0;
    RTDVMVOLUME hVol = NIL_RTDVMVOLUME;
    ASSERT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VINF_SUCCESS);
    // The map iterates by ascending partition number, which is also the order in which the manager
    // lists the entries, so iVol and hVol keep step with it. Numbers above 4 are logical
    // partitions and are passed over without advancing iVol.
    for (auto const &[idx, E] : Dump)
    {
        if (idx > 4)
            continue;
        SCOPED_TRACE(idx);
        ASSERT_LT(iVol, aVols.size());
        EXPECT_EQ(aVols[iVol].cb, E.cSectors * 512);
        EXPECT_EQ(aVols[iVol].enmType, TypeOf.at(E.strType));
        // A bootable entry is expected to report the flag value 3 and any other entry 0.
        EXPECT_EQ(aVols[iVol].fFlags, E.fBoot ? 3u : 0u);
        EXPECT_EQ(aVols[iVol].strName, "");
        EXPECT_EQ(findVolumeStart(Disk, hVol), E.uStart * 512);
        RTDVMVOLUME hNext = NIL_RTDVMVOLUME;
        int rc = RTDvmMapQueryNextVolume(Mgr.h, hVol, &hNext);
        RTDvmVolumeRelease(hVol);
        hVol = hNext;
        // While more volumes are due a failed step would leave hVol at NIL, so it must end the
        // test. Behind the last volume the end status is the expected result.
        if (++iVol < aVols.size())
            ASSERT_EQ(rc, VINF_SUCCESS);
        else
            EXPECT_EQ(rc, VERR_DVM_MAP_NO_VOLUME);
    }
    EXPECT_EQ(iVol, 3u);

    char *pszName = (char *)"x";
    ASSERT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VINF_SUCCESS);
    EXPECT_EQ(RTDvmVolumeQueryName(hVol, &pszName), VERR_NOT_SUPPORTED);
    RTDvmVolumeRelease(hVol);
}

// The four entries cover a plain name, a name with a space, an entry without a name and one with a
// dash. Positions come from the dump, since the script gives sizes only.
TEST_F(SfdiskImage, GptNamesTypesAndRanges)
{
    std::string strDump = partition(8 << 20,
                                    "label: gpt\n"
                                    "size=2048, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=\"data\"\n"
                                    "size=1024, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, name=\"EFI system\"\n"
                                    "size=512, type=0657FD6D-A4AB-43C4-84E5-0933C84B4F4F\n"
                                    "size=512, type=6A898CC3-1DD2-11B2-99A6-080020736631, name=\"zfs-x\"\n");
    auto Dump = parseDump(strDump);
    ASSERT_EQ(Dump.size(), 4u) << strDump;

    MemDisk Disk = load(8 << 20);
    Dvm Mgr(Disk);
    ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
    EXPECT_STREQ(RTDvmMapGetFormat(Mgr.h), "GPT");  /* over its protective MBR */
    EXPECT_EQ(RTDvmMapGetMaxVolumes(Mgr.h), 128u);
    EXPECT_EQ(RTDvmMapGetValidVolumes(Mgr.h), 4u);

    // In the order of the script's lines. The EFI system entry is reported as unknown; it still
    // counts as a volume and keeps its name.
    RTDVMVOLTYPE const aenmTypes[] =
        { RTDVMVOLTYPE_LINUX_NATIVE, RTDVMVOLTYPE_UNKNOWN, RTDVMVOLTYPE_LINUX_SWAP, RTDVMVOLTYPE_SOLARIS };
    std::vector<VolInfo> aVols = listVolumes(Mgr.h);
    ASSERT_EQ(aVols.size(), 4u);
    RTDVMVOLUME hVol = NIL_RTDVMVOLUME;
    ASSERT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VINF_SUCCESS);
    for (unsigned i = 0; i < 4; i++)
    {
        SCOPED_TRACE(i);
        DumpEntry const &E = Dump.at(i + 1);
        EXPECT_EQ(aVols[i].cb, E.cSectors * 512);
        EXPECT_EQ(aVols[i].strName, E.strName);
        EXPECT_EQ(aVols[i].enmType, aenmTypes[i]);
        EXPECT_EQ(aVols[i].fFlags, 0u);
        EXPECT_EQ(findVolumeStart(Disk, hVol), E.uStart * 512);
        RTDVMVOLUME hNext = NIL_RTDVMVOLUME;
        RTDvmMapQueryNextVolume(Mgr.h, hVol, &hNext);
        RTDvmVolumeRelease(hVol);
        hVol = hNext;
    }

    /* The map's metadata ends with sector 32. */
    bool fUsed = false;
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 32 * 512, 512, &fUsed), VINF_SUCCESS);
    EXPECT_TRUE(fUsed);
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 33 * 512, 512, &fUsed), VINF_SUCCESS);
    EXPECT_FALSE(fUsed);
}

/** Byte-changed and truncated copies of real maps give statuses and stay inside the disk. */
TEST_F(SfdiskImage, CorruptedAndTruncatedMaps)
{
    // One MBR and one GPT image serve as originals. Each round below works on a fresh copy, so
    // changes do not pile up and a failure depends on its own round alone.
    std::vector<MemDisk> aImages;
    partition(1 << 20, "label: dos\nstart=64, size=256, type=83\nstart=512, size=1024, type=5\nstart=640, size=64, type=7\n");
    aImages.push_back(load(1 << 20));
    partition(1 << 20, "label: gpt\nfirst-lba: 34\nstart=40, size=64, name=\"a\"\nstart=200, size=100\n");
    aImages.push_back(load(1 << 20));

    uint32_t uSeed = 12345;
    // A linear congruential generator with a fixed seed, so each run makes the same changes and a
    // failure can be repeated. The low bits of such a generator have short periods, hence the
    // shift by 8.
    auto rnd = [&]() { uSeed = uSeed * 1103515245 + 12345; return uSeed >> 8; };
    for (MemDisk const &Orig : aImages)
    {
        for (size_t cbTrunc : { (size_t)0, (size_t)100, (size_t)511, (size_t)512, (size_t)600, (size_t)1023,
                                (size_t)1100, (size_t)16 * 1024, (size_t)17 * 1024 + 3 })
        {
            // The sizes sit around the structures' edges: 511 lacks the last signature byte, 512
            // holds the MBR alone, 600 cuts the 92-byte GPT header (bytes 512 to 603), 1100 cuts
            // the first array entry, 16 KiB cuts the array, and 17 KiB + 3 ends just behind it.
            MemDisk Disk(cbTrunc);
            if (cbTrunc)
                memcpy(Disk.ab.data(), Orig.ab.data(), cbTrunc);
            Dvm Mgr(Disk);
            // Any status will do here. What is tested is that the read callback sees no access
            // beyond the shortened disk and that a map which does open can be walked to a proper
            // end.
            int rc = RTDvmMapOpen(Mgr.h);
            if (RT_SUCCESS(rc))
                listVolumes(Mgr.h);
        }
        for (unsigned iRound = 0; iRound < 400; iRound++)
        {
            MemDisk Disk(Orig.ab.size());
            Disk.ab = Orig.ab;
            unsigned cChanges = 1 + rnd() % 8;
            for (unsigned i = 0; i < cChanges; i++)
            {
                /* Mostly the header and entry bytes, sometimes anywhere in the first sectors. */
                size_t off = rnd() % 2 ? 446 + rnd() % 66 : rnd() % (3 * 512);
                // One time in three the change goes to bytes 584 to 599 instead, where a GPT
                // header keeps its array position, entry count and entry size. Those values steer
                // allocations and offsets, so they are hit far more often than chance would do it.
                if (rnd() % 3 == 0)
                    off = 512 + 72 + rnd() % 16;
                Disk.ab[off] = (uint8_t)rnd();
            }
            Dvm Mgr(Disk);
            if (RT_SUCCESS(RTDvmMapOpen(Mgr.h)))
            {
                RTDVMVOLUME hVol = NIL_RTDVMVOLUME;
                int rc = RTDvmMapQueryFirstVolume(Mgr.h, &hVol);
                while (RT_SUCCESS(rc))
                {
                    uint8_t ab[512];
                    // The status is ignored on purpose: a changed entry may describe a volume that
                    // is shorter than 512 bytes or lies beyond the disk. The bounds check in
                    // MemDisk::read decides whether the read was acceptable.
                    RTDvmVolumeRead(hVol, 0, ab, sizeof(ab));
                    RTDVMVOLUME hNext = NIL_RTDVMVOLUME;
                    rc = RTDvmMapQueryNextVolume(Mgr.h, hVol, &hNext);
                    RTDvmVolumeRelease(hVol);
                    hVol = hNext;
                }
                bool fUsed;
                // Runs the block-status code over the whole disk with the damaged entries. Again
                // the answer does not matter, just that the call returns and stays inside the
                // disk.
                RTDvmMapQueryBlockStatus(Mgr.h, 0, Disk.ab.size(), &fUsed);
            }
        }
    }
}

/*
 * Hand-built maps.
 */

TEST_F(SfdiskImage, VolumeAsVfsFile)
{
    /* Two 1 MiB partitions back to back, so a write past the first would land in the second. */
    std::string strDump = partition(8 << 20,
                                    "label: dos\n"
                                    "start=2048, size=2048, type=83\n"
                                    "start=4096, size=2048, type=83\n");
    auto Dump = parseDump(strDump);
    ASSERT_EQ(Dump.size(), 2u) << strDump;
    // Dump is keyed by partition number, so 1 is the first partition. It begins at sector 2048,
    // which makes offVol 1 MiB, and ends where the second one begins.
    uint64_t const offVol = Dump[1].uStart * 512;
    uint64_t const cbVol  = Dump[1].cSectors * 512;
    ASSERT_EQ(cbVol, 1u << 20);

    MemDisk Disk = load(8 << 20);
    // Starts at 1 MiB to leave the partition table alone. The sector number is added because 512 *
    // 7 is a multiple of 256: without it each sector would hold the same bytes, and a read from a
    // wrong sector would go unnoticed.
    for (size_t i = 1024 * 1024; i < Disk.ab.size(); i++)
        Disk.ab[i] = (uint8_t)(i * 7 + (i >> 9));
    // Created by hand and not through Dvm, because the test checks the reference counts and lets
    // the file drop the last reference.
    RTDVM hDvm = NIL_RTDVM;
    ASSERT_EQ(RTDvmCreate(&hDvm, MemDisk::read, MemDisk::write, Disk.ab.size(), 512, 0, &Disk), VINF_SUCCESS);
    ASSERT_EQ(RTDvmMapOpen(hDvm), VINF_SUCCESS);
    RTDVMVOLUME hVol = NIL_RTDVMVOLUME;
    ASSERT_EQ(RTDvmMapQueryFirstVolume(hDvm, &hVol), VINF_SUCCESS);

    RTVFSFILE hFile = NIL_RTVFSFILE;
    ASSERT_EQ(RTDvmVolumeCreateVfsFile(hVol, &hFile), VINF_SUCCESS);
    /* The file keeps the volume and through it the manager alive. */
    EXPECT_EQ(RTDvmVolumeRelease(hVol), 1u);
    EXPECT_EQ(RTDvmRelease(hDvm), 1u);

    uint64_t cbFile = 0;
    EXPECT_EQ(RTVfsFileGetSize(hFile, &cbFile), VINF_SUCCESS);
    EXPECT_EQ(cbFile, cbVol);
    EXPECT_EQ(RTVfsFileTell(hFile), 0);
    RTFSOBJINFO ObjInfo;
    EXPECT_EQ(RTVfsFileQueryInfo(hFile, &ObjInfo, RTFSOBJATTRADD_NOTHING), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTVfsFileFlush(hFile), VINF_SUCCESS);

    /* The whole volume from the current offset in 64 KiB steps, then the end. */
    std::vector<uint8_t> abBuf(64 * 1024);
    std::vector<uint8_t> abAll;
    for (;;)
    {
        // Preset to a value no read returns, so that the 0 at the end of the file is known to have
        // been stored by the call.
        size_t cbRead = ~(size_t)0;
        int rc = RTVfsFileRead(hFile, abBuf.data(), abBuf.size(), &cbRead);
        if (rc == VINF_EOF)
        {
            EXPECT_EQ(cbRead, 0u);
            break;
        }
        // The volume is 16 buffers long, so each read before the end must fill the buffer. The end
        // then shows as VINF_EOF with a count of 0, on a read of its own.
        ASSERT_EQ(rc, VINF_SUCCESS);
        ASSERT_EQ(cbRead, abBuf.size());
        abAll.insert(abAll.end(), abBuf.begin(), abBuf.end());
        // Keeps the loop from running on if the end is never reported.
        ASSERT_LE(abAll.size(), cbVol);
    }
    ASSERT_EQ(abAll.size(), cbVol);
    EXPECT_TRUE(!memcmp(abAll.data(), &Disk.ab[offVol], cbVol));
    EXPECT_EQ(RTVfsFileTell(hFile), (RTFOFF)cbVol);
    // At the end a caller that passes a count gets the success status VINF_EOF, while one that
    // passes none gets the error VERR_EOF, since it could not tell otherwise that nothing was
    // read.
    EXPECT_EQ(RTVfsFileRead(hFile, abBuf.data(), 1, nullptr), VERR_EOF);

    /* Reads cut at the end: short with a count, refused without. */
    size_t cb = 0;
    EXPECT_EQ(RTVfsFileReadAt(hFile, (RTFOFF)cbVol - 10, abBuf.data(), 100, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 10u);
    EXPECT_TRUE(!memcmp(abBuf.data(), &Disk.ab[offVol + cbVol - 10], 10));
    // Positioned reads move the file's offset too: it now stands behind the 10 bytes that were
    // delivered.
    EXPECT_EQ(RTVfsFileTell(hFile), (RTFOFF)cbVol);
    EXPECT_EQ(RTVfsFileReadAt(hFile, (RTFOFF)cbVol - 10, abBuf.data(), 100, nullptr), VERR_EOF);
    cb = 1;
    EXPECT_EQ(RTVfsFileReadAt(hFile, (RTFOFF)cbVol + 4096, abBuf.data(), 100, &cb), VINF_EOF);
    EXPECT_EQ(cb, 0u);
    // A read that starts beyond the end delivers nothing but still leaves the offset at the
    // position asked for.
    EXPECT_EQ(RTVfsFileTell(hFile), (RTFOFF)(cbVol + 4096));

    /* Writes land in the volume and never pass its end. */
    uint8_t const abNext = Disk.ab[offVol + cbVol];
    // The fill value differs from the pattern at the bytes examined below, so a changed byte can
    // be told from an untouched one. At 10 bytes before the volume's end, for instance, the
    // pattern holds 0xb9.
    std::vector<uint8_t> abData(100, 0x5a);
    EXPECT_EQ(RTVfsFileWriteAt(hFile, 512, abData.data(), 100, nullptr), VINF_SUCCESS);
    EXPECT_EQ(Disk.ab[offVol + 512], 0x5a);
    EXPECT_EQ(Disk.ab[offVol + 611], 0x5a);
    EXPECT_EQ(RTVfsFileTell(hFile), 612);
    // Without a count the caller could not learn of a short write, so a write crossing the end is
    // refused before any byte is stored. The same call with a count writes the 10 bytes that fit.
    EXPECT_EQ(RTVfsFileWriteAt(hFile, (RTFOFF)cbVol - 10, abData.data(), 100, nullptr), VERR_EOF);
    EXPECT_NE(Disk.ab[offVol + cbVol - 10], 0x5a);
    EXPECT_EQ(RTVfsFileWriteAt(hFile, (RTFOFF)cbVol - 10, abData.data(), 100, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 10u);
    EXPECT_EQ(Disk.ab[offVol + cbVol - 1], 0x5a);
    EXPECT_EQ(Disk.ab[offVol + cbVol], abNext);
    // Writing at or behind the end would mean growing the volume, which is refused with another
    // status than a write that merely crosses the end. As with reads, the offset moves to the
    // position asked for.
    EXPECT_EQ(RTVfsFileWriteAt(hFile, (RTFOFF)cbVol, abData.data(), 1, nullptr), VERR_NOT_SUPPORTED);
    cb = 1;
    EXPECT_EQ(RTVfsFileWriteAt(hFile, (RTFOFF)cbVol + 1, abData.data(), 1, &cb), VERR_NOT_SUPPORTED);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(RTVfsFileTell(hFile), (RTFOFF)cbVol + 1);
    EXPECT_EQ(Disk.ab[offVol + cbVol], abNext);
    cbFile = 0;
    EXPECT_EQ(RTVfsFileGetSize(hFile, &cbFile), VINF_SUCCESS);
    EXPECT_EQ(cbFile, cbVol);

    /* Seeks: clamped at 0 below and at the largest offset above. */
    struct { RTFOFF offStart; RTFOFF off; uint32_t uMethod; uint64_t offExpect; } const aSeeks[] =
    {
        { 0,    -5,          RTFILE_SEEK_FROM_START,   0 },
        { 0,    10,          RTFILE_SEEK_FROM_START,   10 },
        { 10,   -3,          RTFILE_SEEK_FROM_CURRENT, 7 },
        { 10,   -10,         RTFILE_SEEK_FROM_CURRENT, 0 },
        { 10,   INT64_MIN,   RTFILE_SEEK_FROM_CURRENT, 0 },
        { 0,    -100,        RTFILE_SEEK_FROM_END,     cbVol - 100 },
        { 0,    4096,        RTFILE_SEEK_FROM_END,     cbVol + 4096 },
        { 0,    INT64_MAX,   RTFILE_SEEK_FROM_END,     (uint64_t)INT64_MAX },
        { 0,    INT64_MAX,   RTFILE_SEEK_FROM_START,   (uint64_t)INT64_MAX },
        { INT64_MAX, 1,      RTFILE_SEEK_FROM_CURRENT, (uint64_t)INT64_MAX },
    };
    // Covers the limits on both sides. INT64_MIN from offset 10 must stop at 0, and INT64_MAX
    // counted from the end, or one step beyond INT64_MAX, must stop at INT64_MAX instead of
    // overflowing. Positions behind the volume's end are allowed.
    for (auto const &T : aSeeks)
    {
        SCOPED_TRACE(testing::Message() << T.off << " method " << T.uMethod);
        // Sets the starting offset anew for each case, so that no case depends on the one before
        // it.
        ASSERT_EQ(RTVfsFileSeek(hFile, T.offStart, RTFILE_SEEK_FROM_START, nullptr), VINF_SUCCESS);
        uint64_t offActual = 1;
        EXPECT_EQ(RTVfsFileSeek(hFile, T.off, T.uMethod, &offActual), VINF_SUCCESS);
        EXPECT_EQ(offActual, T.offExpect);
        EXPECT_EQ(RTVfsFileTell(hFile), (RTFOFF)T.offExpect);
    }
    /* Reading at a sought position goes on from there. */
    ASSERT_EQ(RTVfsFileSeek(hFile, 1000, RTFILE_SEEK_FROM_START, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTVfsFileRead(hFile, abBuf.data(), 24, nullptr), VINF_SUCCESS);
    EXPECT_TRUE(!memcmp(abBuf.data(), &Disk.ab[offVol + 1000], 24));
    EXPECT_EQ(RTVfsFileTell(hFile), 1024);

    /* A failing disk read is passed on and leaves the offset where it was. */
    Disk.rcRead = VERR_IO_GEN_FAILURE;
    EXPECT_EQ(RTVfsFileRead(hFile, abBuf.data(), 512, &cb), VERR_IO_GEN_FAILURE);
    EXPECT_EQ(RTVfsFileTell(hFile), 1024);
    Disk.rcRead = VINF_SUCCESS;

    /* Reads and writes are always ready; a wait for errors alone just waits and reports nothing. */
    uint32_t fEvents = 0;
    // The wait is indefinite, so this call would hang if read or write readiness were not reported
    // at once.
    EXPECT_EQ(RTVfsFilePoll(hFile, RTPOLL_EVT_READ | RTPOLL_EVT_WRITE | RTPOLL_EVT_ERROR, RT_INDEFINITE_WAIT, false,
                            &fEvents), VINF_SUCCESS);
    EXPECT_EQ(fEvents, RTPOLL_EVT_READ | RTPOLL_EVT_WRITE);
    fEvents = 1;
    auto const tsStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(RT_SUCCESS(RTVfsFilePoll(hFile, RTPOLL_EVT_ERROR, 20, true, &fEvents)));
    // The wait is 20 ms; 15 leaves room for coarse timers. There is no upper limit, so a busy
    // machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - tsStart, std::chrono::milliseconds(15));
    EXPECT_EQ(fEvents, 0u);

    // The file held the last reference to the volume, and the volume the last one to the manager,
    // so this releases the whole chain. Disk was declared earlier and is still there at this
    // point.
    EXPECT_EQ(RTVfsFileRelease(hFile), 0u);
}

/** Opens the map of a disk and hands out its first volume (NIL, with the test failed, when that does not work). */
static RTDVMVOLUME firstVolumeOf(Dvm &Mgr)
{
    // The caller owns the returned reference and must release it. Call this once per manager,
    // since it opens the map and a second open is refused.
    RTDVMVOLUME hVol = NIL_RTDVMVOLUME;
    EXPECT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
    EXPECT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VINF_SUCCESS);
    return hVol;
}

TEST(DvmVfsFile, BadHandles)
{
    MemDisk Disk(1 << 20);
    Disk.signMbr();
    Disk.mbrEntry(0, 0, 0x83, 1, 100);
    Dvm Mgr(Disk);
    RTDVMVOLUME const hVol = firstVolumeOf(Mgr);
    ASSERT_NE(hVol, NIL_RTDVMVOLUME);

    RTVFSFILE hFile = NIL_RTVFSFILE;
    EXPECT_EQ(RTDvmVolumeCreateVfsFile(NIL_RTDVMVOLUME, &hFile), VERR_INVALID_HANDLE);
    // Points at real memory that is no volume, so a comparison with NIL would not be enough to
    // refuse it; the check has to look at the contents.
    uint32_t au32NotAVolume[16] = { 0x12345678 };
    EXPECT_EQ(RTDvmVolumeCreateVfsFile((RTDVMVOLUME)(void *)au32NotAVolume, &hFile), VERR_INVALID_HANDLE);
    EXPECT_EQ(hFile, NIL_RTVFSFILE);
    /* A refused out pointer takes no reference. */
    EXPECT_EQ(RTDvmVolumeCreateVfsFile(hVol, nullptr), VERR_INVALID_POINTER);
    // The test's own reference plus this one. Had the refused call above kept a reference, the
    // count would be 3.
    EXPECT_EQ(RTDvmVolumeRetain(hVol), 2u);
    EXPECT_EQ(RTDvmVolumeRelease(hVol), 1u);

    /* Two files share the volume; each holds its own reference. */
    RTVFSFILE hFile2 = NIL_RTVFSFILE;
    ASSERT_EQ(RTDvmVolumeCreateVfsFile(hVol, &hFile), VINF_SUCCESS);
    ASSERT_EQ(RTDvmVolumeCreateVfsFile(hVol, &hFile2), VINF_SUCCESS);
    EXPECT_NE(hFile, hFile2);
    // One reference from the test, one from each of the two files and the one taken here make 4.
    // After the first file is released the same check gives 3.
    EXPECT_EQ(RTDvmVolumeRetain(hVol), 4u);
    EXPECT_EQ(RTDvmVolumeRelease(hVol), 3u);
    EXPECT_EQ(RTVfsFileWriteAt(hFile, 0, "ab", 2, nullptr), VINF_SUCCESS);
    char ach[2] = { 0, 0 };
    EXPECT_EQ(RTVfsFileReadAt(hFile2, 0, ach, 2, nullptr), VINF_SUCCESS);
    EXPECT_EQ(ach[0], 'a');
    // The files share the volume's data but not their position: each offset is 2 because each file
    // did one transfer of two bytes itself.
    EXPECT_EQ(RTVfsFileTell(hFile2), 2);
    EXPECT_EQ(RTVfsFileTell(hFile), 2);
    EXPECT_EQ(RTVfsFileRelease(hFile), 0u);
    EXPECT_EQ(RTDvmVolumeRetain(hVol), 3u);
    EXPECT_EQ(RTDvmVolumeRelease(hVol), 2u);
    EXPECT_EQ(RTVfsFileRelease(hFile2), 0u);
    // The test's last reference to the volume. The manager in Mgr stays alive and is released at
    // the end of the scope.
    EXPECT_EQ(RTDvmVolumeRelease(hVol), 0u);
}

TEST(DvmVfsFile, SkipAndZeroFillMoveThroughTheVolume)
{
    /* The file has no skip or zero-fill of its own: a skip seeks, a zero fill writes zeros into the volume. */
    MemDisk Disk(1 << 20);
    Disk.signMbr();
    Disk.mbrEntry(0, 0, 0x83, 1, 100);
    size_t const offVol = 512;
    // Fills exactly the volume, sectors 1 to 100, with a value other than zero, so the bytes that
    // get zeroed stand out from their neighbours.
    std::fill(Disk.ab.begin() + offVol, Disk.ab.begin() + offVol + 100 * 512, (uint8_t)0xaa);
    Dvm Mgr(Disk);
    RTDVMVOLUME const hVol = firstVolumeOf(Mgr);
    ASSERT_NE(hVol, NIL_RTDVMVOLUME);
    RTVFSFILE hFile = NIL_RTVFSFILE;
    ASSERT_EQ(RTDvmVolumeCreateVfsFile(hVol, &hFile), VINF_SUCCESS);
    // The I/O stream is a further reference to the same file and shares its offset, so moves made
    // through hIos show up in RTVfsFileTell(hFile). It is released separately below, which leaves
    // one reference for hFile.
    RTVFSIOSTREAM hIos = RTVfsFileToIoStream(hFile);
    ASSERT_NE(hIos, NIL_RTVFSIOSTREAM);

    // The skip leads from 0 to 100 and the zero fill from 100 to 150. Bytes 100 to 149 must then
    // be zero, while bytes 99 and 150 on either side keep 0xaa.
    EXPECT_EQ(RTVfsIoStrmSkip(hIos, 100), VINF_SUCCESS);
    EXPECT_EQ(RTVfsFileTell(hFile), 100);
    EXPECT_EQ(RTVfsIoStrmZeroFill(hIos, 50), VINF_SUCCESS);
    EXPECT_EQ(RTVfsFileTell(hFile), 150);
    EXPECT_EQ(Disk.ab[offVol + 99], 0xaa);
    EXPECT_EQ(std::vector<uint8_t>(Disk.ab.begin() + offVol + 100, Disk.ab.begin() + offVol + 150),
              std::vector<uint8_t>(50, 0));
    EXPECT_EQ(Disk.ab[offVol + 150], 0xaa);

    EXPECT_EQ(RTVfsIoStrmRelease(hIos), 1u);
    EXPECT_EQ(RTVfsFileRelease(hFile), 0u);
    EXPECT_EQ(RTDvmVolumeRelease(hVol), 0u);
}

TEST(DvmProbe, FormatOrderAndScores)
{
    uint8_t const abLinux[16] = { 0xa2, 0xa0, 0xd0, 0xeb, 0xe5, 0xb9, 0x33, 0x44,
                                  0x87, 0xc0, 0x68, 0xb6, 0xb7, 0x26, 0x99, 0xc7 };
    struct Case { const char *pszName; bool fMbr, fGpt, fBsd; const char *pszFmt; int rc; };
    Case const aCases[] =
    {
        { "zeros",          false, false, false, nullptr,    VERR_NOT_SUPPORTED },
        { "mbr",            true,  false, false, "MBR",      VINF_SUCCESS },
        { "protective+gpt", true,  true,  false, "GPT",      VINF_SUCCESS },
        { "gpt+bsd",        false, true,  true,  "GPT",      VINF_SUCCESS },
        { "mbr+bsd",        true,  false, true,  "BsdLabel", VINF_SUCCESS },
        { "bsd",            false, false, true,  "BsdLabel", VINF_SUCCESS },
    };
    // Each case puts the chosen signatures on a fresh disk. The expected results rank the formats:
    // GPT wins over both MBR and the BSD label, the BSD label wins over MBR, and MBR is left when
    // nothing else matches.
    for (Case const &C : aCases)
    {
        SCOPED_TRACE(C.pszName);
        MemDisk Disk(1 << 20);
        if (C.fMbr)
            Disk.signMbr();
        if (C.fGpt)
        {
            Disk.gptHeader(4);
            Disk.gptEntry(0, abLinux, 2048, 4095, "x");
        }
        if (C.fBsd)
        {
            /* Label and GPT header share sector 1, so with both the label is shown to the
               label's own read only. */
            MemDisk Tmp(Disk.ab.size());
            // Built on a disk of its own so that it cannot overwrite the GPT header. In the case
            // with GPT the whole image goes to abAltLabel; otherwise just the 276 label bytes are
            // copied across.
            Tmp.bsdLabel(8, 512, { { 100, 16 } });
            if (C.fGpt)
                Disk.abAltLabel = Tmp.ab;
            else
                memcpy(&Disk.ab[512], &Tmp.ab[512], 276);
        }
        Dvm Mgr(Disk);
        EXPECT_EQ(RTDvmMapOpen(Mgr.h), C.rc);
        if (C.pszFmt)
            EXPECT_STREQ(RTDvmMapGetFormat(Mgr.h), C.pszFmt);
        else
            EXPECT_EQ(RTDvmMapGetFormat(Mgr.h), nullptr);
    }
}

// A read error during probing must come back as it is and not turn into "no known format". The
// failed open leaves the manager without a map, so the same handle can be opened once the disk
// works again.
TEST(DvmProbe, FailingReadEndsOpen)
{
    MemDisk Disk(1 << 20);
    Disk.signMbr();
    Disk.rcRead = VERR_IO_GEN_FAILURE;
    Dvm Mgr(Disk);
    EXPECT_EQ(RTDvmMapOpen(Mgr.h), VERR_IO_GEN_FAILURE);
    EXPECT_EQ(RTDvmMapGetFormat(Mgr.h), nullptr);
    Disk.rcRead = VINF_SUCCESS;
    EXPECT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
    EXPECT_EQ(RTDvmMapOpen(Mgr.h), VERR_INVALID_HANDLE);   /* a second open is refused */
    EXPECT_EQ(RTDvmMapInitialize(Mgr.h, "MBR"), VERR_INVALID_HANDLE);
}

TEST(DvmMbr, EntriesFlagsAndSectorSize)
{
    MemDisk Disk(1 << 20);
    // The signature alone makes a valid map with no volumes. Asking for the first volume then
    // gives the status for an empty map, not the one for the end of a list.
    Disk.signMbr();
    {
        Dvm Mgr(Disk);
        ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
        EXPECT_STREQ(RTDvmMapGetFormat(Mgr.h), "MBR");
        EXPECT_EQ(RTDvmMapGetValidVolumes(Mgr.h), 0u);
        RTDVMVOLUME hVol;
        EXPECT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VERR_DVM_MAP_EMPTY);
    }

    // Slot 1 between the two stays empty, so the walk has to pass over a gap. The status byte 0x80
    // marks the first entry as bootable.
    Disk.mbrEntry(0, 0x80, 0x0c, 2, 4);
    Disk.mbrEntry(2, 0x00, 0xa6, 10, 6);
    {
        // The same table read with 4096-byte sectors: the first volume starts at 2 * 4096 = 8192
        // and is 4 * 4096 = 16384 bytes long.
        Dvm Mgr(Disk, 4096);
        ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
        std::vector<VolInfo> aVols = listVolumes(Mgr.h);
        ASSERT_EQ(aVols.size(), 2u);
        EXPECT_EQ(aVols[0].cb, 4u * 4096);
        EXPECT_EQ(aVols[0].enmType, RTDVMVOLTYPE_FAT32);
        EXPECT_EQ(aVols[0].fFlags, 3u);
        EXPECT_EQ(aVols[1].cb, 6u * 4096);
        EXPECT_EQ(aVols[1].enmType, RTDVMVOLTYPE_OPENBSD);
        EXPECT_EQ(aVols[1].fFlags, 0u);

        RTDVMVOLUME hVol;
        ASSERT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VINF_SUCCESS);
        EXPECT_EQ(findVolumeStart(Disk, hVol), 8192u);
        /* Reads stay inside the volume. */
        uint8_t ab[16];
        // The last 16 bytes of the volume can be read; one byte further on the same read crosses
        // the end and is refused.
        EXPECT_EQ(RTDvmVolumeRead(hVol, 4 * 4096 - 16, ab, sizeof(ab)), VINF_SUCCESS);
        EXPECT_EQ(RTDvmVolumeRead(hVol, 4 * 4096 - 15, ab, sizeof(ab)), VERR_INVALID_PARAMETER);
        // Offset plus size wraps round to 11 in 64 bits. A check on the plain sum would accept it.
        EXPECT_EQ(RTDvmVolumeRead(hVol, UINT64_MAX - 4, ab, sizeof(ab)), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTDvmVolumeRead(hVol, 0, ab, 0), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTDvmVolumeRead(hVol, 0, nullptr, 1), VERR_INVALID_POINTER);
        RTDvmVolumeRelease(hVol);
    }

    /* A volume beyond the disk's end cannot be read. */
    Disk.mbrEntry(3, 0x00, 0x83, 4000, 100);
    {
        // The disk has 2048 sectors and the new volume starts at sector 4000. Opening does not
        // compare volumes with the disk's size, so the map opens and the volume is listed.
        Dvm Mgr(Disk);
        ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
        RTDVMVOLUME hVol = NIL_RTDVMVOLUME, hNext = NIL_RTDVMVOLUME;
        ASSERT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VINF_SUCCESS);
        // Two steps lead from slot 0 over slot 2 to the new slot 3.
        for (int i = 0; i < 2; i++)
        {
            ASSERT_EQ(RTDvmMapQueryNextVolume(Mgr.h, hVol, &hNext), VINF_SUCCESS);
            RTDvmVolumeRelease(hVol);
            hVol = hNext;
        }
        EXPECT_EQ(RTDvmVolumeGetType(hVol), RTDVMVOLTYPE_LINUX_NATIVE);
        uint8_t ab[512];
        // Sector 90 lies inside the volume's 100 sectors, so the refusal here comes from the
        // disk's end and not from the volume's.
        EXPECT_EQ(RTDvmVolumeRead(hVol, 90 * 512, ab, sizeof(ab)), VERR_INVALID_PARAMETER);
        RTDvmVolumeRelease(hVol);
    }
}

TEST(DvmMbr, TypeTable)
{
    std::pair<uint8_t, RTDVMVOLTYPE> const aTypes[] =
    {
        { 0x06, RTDVMVOLTYPE_FAT16 }, { 0x07, RTDVMVOLTYPE_NTFS }, { 0x0b, RTDVMVOLTYPE_FAT32 },
        { 0x0c, RTDVMVOLTYPE_FAT32 }, { 0x82, RTDVMVOLTYPE_LINUX_SWAP }, { 0x83, RTDVMVOLTYPE_LINUX_NATIVE },
        { 0x8e, RTDVMVOLTYPE_LINUX_LVM }, { 0xa5, RTDVMVOLTYPE_FREEBSD }, { 0xa9, RTDVMVOLTYPE_NETBSD },
        { 0xa6, RTDVMVOLTYPE_OPENBSD }, { 0xaf, RTDVMVOLTYPE_MAC_OSX_HFS }, { 0xbf, RTDVMVOLTYPE_SOLARIS },
        { 0xfd, RTDVMVOLTYPE_LINUX_SOFTRAID }, { 0x05, RTDVMVOLTYPE_UNKNOWN }, { 0xee, RTDVMVOLTYPE_UNKNOWN },
    };
    for (auto const &[bType, enmType] : aTypes)
    {
        // One volume of a single sector in slot 1 per type byte, on a new disk each time. Types
        // 0x05 and 0xee have no type of their own but must still be listed as volumes.
        MemDisk Disk(64 * 1024);
        Disk.signMbr();
        Disk.mbrEntry(1, 0, bType, 1, 1);
        Dvm Mgr(Disk);
        ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
        std::vector<VolInfo> aVols = listVolumes(Mgr.h);
        ASSERT_EQ(aVols.size(), 1u);
        EXPECT_EQ(aVols[0].enmType, enmType) << (unsigned)bType;
    }
}

TEST(DvmMbr, Initialize)
{
    MemDisk Disk(1 << 20);
    // Fills two sectors, so the checks below can see that initialising clears the whole first
    // sector and does not touch the second.
    memset(Disk.ab.data(), 0xcc, 1024);
    Dvm Mgr(Disk);
    // Format names are case-sensitive. An unknown name gives "not supported", while a known format
    // that cannot be written gives "not implemented".
    EXPECT_EQ(RTDvmMapInitialize(Mgr.h, "mbr"), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTDvmMapInitialize(Mgr.h, "GPT"), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(RTDvmMapInitialize(Mgr.h, "BsdLabel"), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(RTDvmMapInitialize(Mgr.h, nullptr), VERR_INVALID_POINTER);
    ASSERT_EQ(RTDvmMapInitialize(Mgr.h, "MBR"), VINF_SUCCESS);
    for (size_t i = 0; i < 510; i++)
        ASSERT_EQ(Disk.ab[i], 0) << i;
    EXPECT_EQ(Disk.ab[510], 0x55);
    EXPECT_EQ(Disk.ab[511], 0xaa);
    EXPECT_EQ(Disk.ab[512], 0xcc);
    // Initialising also leaves the map open, so it can be queried without a call to RTDvmMapOpen.
    EXPECT_STREQ(RTDvmMapGetFormat(Mgr.h), "MBR");
    EXPECT_EQ(RTDvmMapGetValidVolumes(Mgr.h), 0u);
    RTDVMVOLUME hVol;
    EXPECT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VERR_DVM_MAP_EMPTY);

    // One byte short of the sector an MBR needs. Neither initialising nor probing may then find a
    // format.
    MemDisk Small(511);
    Dvm MgrSmall(Small);
    EXPECT_EQ(RTDvmMapInitialize(MgrSmall.h, "MBR"), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDvmMapGetFormat(MgrSmall.h), nullptr);
    EXPECT_EQ(RTDvmMapOpen(MgrSmall.h), VERR_NOT_SUPPORTED);
}

TEST(DvmGpt, HeaderChecksAndEntries)
{
    uint8_t const abSwap[16] = { 0x6d, 0xfd, 0x57, 0x06, 0xab, 0xa4, 0xc4, 0x43,
                                 0x84, 0xe5, 0x09, 0x33, 0xc8, 0x4b, 0x4f, 0x4f };
    MemDisk Disk(4 << 20);
    // An entry size other than 128 makes the header count as no GPT at all. There is no MBR
    // signature on this disk either, so no format is left. The next call puts the size right
    // again.
    Disk.gptHeader(128, 256);
    {
        Dvm Mgr(Disk);
        EXPECT_EQ(RTDvmMapOpen(Mgr.h), VERR_NOT_SUPPORTED);
    }
    Disk.gptHeader(128);
    Disk.gptEntry(0, abSwap, 2048, 4095, "swap space");
    // Entries 1 to 4 stay empty, so the second volume is found behind a gap. First and last LBA
    // are equal, which makes it one sector long.
    Disk.gptEntry(5, abSwap, 4096, 4096, "");
    {
        Dvm Mgr(Disk);
        ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
        EXPECT_EQ(RTDvmMapGetMaxVolumes(Mgr.h), 128u);
        std::vector<VolInfo> aVols = listVolumes(Mgr.h);
        ASSERT_EQ(aVols.size(), 2u);
        // 4095 - 2048 + 1 = 2048 sectors of 512 bytes.
        EXPECT_EQ(aVols[0].cb, 1048576u);
        EXPECT_EQ(aVols[0].strName, "swap space");
        EXPECT_EQ(aVols[0].enmType, RTDVMVOLTYPE_LINUX_SWAP);
        EXPECT_EQ(aVols[1].cb, 512u);
        RTDVMVOLUME hVol;
        ASSERT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VINF_SUCCESS);
        EXPECT_EQ(findVolumeStart(Disk, hVol), 1048576u);
        RTDvmVolumeRelease(hVol);
    }

    /* Entry arrays that do not fit the disk (or 64 bits) are refused before anything is allocated. */
    struct { uint32_t cEntries; uint64_t uLba; } const aBad[] =
        { { UINT32_MAX, 2 }, { 40000, 2 }, { 4, UINT64_MAX / 256 }, { 4, 8192 }, { 0, 2 } };
    for (auto const &B : aBad)
    {
        // On this 4 MiB disk, 40000 entries take 5120000 bytes, array LBA 8192 is exactly the
        // disk's end, and LBA UINT64_MAX / 256 times 512 no longer fits 64 bits. The header itself
        // is recognised, so the status is an invalid parameter and not an unknown format.
        Disk.gptHeader(B.cEntries, 128, B.uLba);
        Dvm Mgr(Disk);
        EXPECT_EQ(RTDvmMapOpen(Mgr.h), VERR_INVALID_PARAMETER) << B.cEntries << " " << B.uLba;
    }

    /*
     * A used entry whose last LBA lies before its first, or whose end in bytes does not fit 64 bits,
     * describes no volume: the map is refused instead of handing out a volume of wrapped size.
     */
    struct { uint64_t uFirst, uLast; } const aBadRange[] =
        { { 4096, 4095 }, { 4096, 100 }, { 2048, UINT64_MAX }, { UINT64_MAX / 256, UINT64_MAX / 256 },
          { UINT64_MAX / 512 + 1, UINT64_MAX / 512 + 1 } };
    for (auto const &R : aBadRange)
    {
        MemDisk Bad(4 << 20);
        Bad.gptHeader(128);
        // A good entry in front of the bad one shows that the whole map is refused, not merely the
        // entry at fault.
        Bad.gptEntry(0, abSwap, 2048, 4095, "good");
        Bad.gptEntry(3, abSwap, R.uFirst, R.uLast, "bad");
        Dvm Mgr(Bad);
        EXPECT_EQ(RTDvmMapOpen(Mgr.h), VERR_INVALID_PARAMETER) << R.uFirst << " " << R.uLast;
        EXPECT_EQ(RTDvmMapGetFormat(Mgr.h), nullptr);
    }
    /* The last sector that still ends inside 64 bits is a volume (of the sizes the map gives). */
    {
        MemDisk Edge(4 << 20);
        Edge.gptHeader(128);
        // UINT64_MAX / 512 is 2^55 - 1, so this sector is 2^55 - 2 and ends at byte 2^64 - 512,
        // which still fits. One of the refused cases above uses sector 2^55, whose start is
        // already 2^64. The volume lies far beyond the disk, so just its size is asked for.
        Edge.gptEntry(0, abSwap, UINT64_MAX / 512 - 1, UINT64_MAX / 512 - 1, "edge");
        Dvm Mgr(Edge);
        ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
        RTDVMVOLUME hVol;
        ASSERT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VINF_SUCCESS);
        EXPECT_EQ(RTDvmVolumeGetSize(hVol), 512u);
        RTDvmVolumeRelease(hVol);
    }
}

TEST(DvmBsdLabel, ChecksumPartitionsAndSectorSize)
{
    MemDisk Disk(1 << 20);
    // The label counts in 1024-byte sectors while the manager below works with 512-byte ones.
    // Sizes and starts must follow the label: 10 sectors are 10240 bytes, and start 100 is byte
    // 102400. The entry of size 0 is no volume.
    Disk.bsdLabel(8, 1024, { { 10, 4 }, { 0, 0 }, { 20, 100 } });
    {
        Dvm Mgr(Disk, 512);
        ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
        EXPECT_STREQ(RTDvmMapGetFormat(Mgr.h), "BsdLabel");
        EXPECT_EQ(RTDvmMapGetMaxVolumes(Mgr.h), 8u);
        std::vector<VolInfo> aVols = listVolumes(Mgr.h);
        ASSERT_EQ(aVols.size(), 2u);
        EXPECT_EQ(aVols[0].cb, 10u * 1024);
        EXPECT_EQ(aVols[1].cb, 20u * 1024);
        EXPECT_EQ(aVols[1].enmType, RTDVMVOLTYPE_UNKNOWN);
        RTDVMVOLUME hVol, hNext;
        ASSERT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VINF_SUCCESS);
        ASSERT_EQ(RTDvmMapQueryNextVolume(Mgr.h, hVol, &hNext), VINF_SUCCESS);
        EXPECT_EQ(findVolumeStart(Disk, hNext), 100u * 1024);
        RTDvmVolumeRelease(hVol);
        RTDvmVolumeRelease(hNext);

        bool fUsed = false;
        EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 512, 512, &fUsed), VINF_SUCCESS);
        EXPECT_TRUE(fUsed);
        EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 1024, 512, &fUsed), VINF_SUCCESS);
        EXPECT_FALSE(fUsed);
    }

    /* Any changed byte without a fixed checksum, or 16 partitions, is not a label. */
    for (size_t off : { (size_t)5, (size_t)60, (size_t)137, (size_t)200, (size_t)275 })
    {
        MemDisk Bad = Disk;
        // Flipping one bit changes the XOR sum, so it cannot match any more. The offsets reach the
        // header, the checksum field itself (137), the partition entries and the label's last byte
        // (275).
        Bad.ab[512 + off] ^= 0x10;
        Dvm Mgr(Bad);
        EXPECT_EQ(RTDvmMapOpen(Mgr.h), VERR_NOT_SUPPORTED) << off;
    }
    MemDisk Sixteen(1 << 20);
    // The checksum is computed over the count of 16 and is therefore correct, so it is the count
    // alone that gets this label refused.
    Sixteen.bsdLabel(16, 512, { { 10, 4 } });
    Dvm Mgr16(Sixteen);
    EXPECT_EQ(RTDvmMapOpen(Mgr16.h), VERR_NOT_SUPPORTED);

    /* Too small for a label: probed as nothing, and the MBR still opens. */
    MemDisk Tiny(600);
    // A label in sector 1 would need 512 + 276 = 788 bytes. Probing must skip it on this 600-byte
    // disk without reading past the end.
    Tiny.signMbr();
    Dvm MgrTiny(Tiny);
    EXPECT_EQ(RTDvmMapOpen(MgrTiny.h), VINF_SUCCESS);
    EXPECT_STREQ(RTDvmMapGetFormat(MgrTiny.h), "MBR");
}

/*
 * Block status.
 */

struct CallbackLog
{
    // What the callback gives back: the status in rc and, if that is a success, fAnswer as the
    // allocation state. Tests change both between queries on the same volume.
    int                     rc = VINF_SUCCESS;
    bool                    fAnswer = false;
    // Offset and size of each request in the order they came, counted from the volume's start and
    // not the disk's.
    std::vector<std::pair<uint64_t, uint64_t>> aCalls;

    static DECLCALLBACK(int) query(void *pvUser, uint64_t off, uint64_t cb, bool *pfAllocated)
    {
        CallbackLog *pThis = (CallbackLog *)pvUser;
        // The manager has to preset the answer to "allocated" before it asks, so that a callback
        // which does not store anything errs on the side of keeping data.
        EXPECT_TRUE(*pfAllocated);
        pThis->aCalls.emplace_back(off, cb);
        if (RT_SUCCESS(pThis->rc))
            *pfAllocated = pThis->fAnswer;
        return pThis->rc;
    }
};

TEST(DvmBlockStatus, FlagsCallbacksAndChecks)
{
    MemDisk Disk(1 << 20);
    Disk.signMbr();
    Disk.mbrEntry(0, 0, 0x83, 16, 16);   /* bytes 8192 .. 16383 */
    // Judging by the cases, flag bit 0 makes volumes without a callback count as unused, and bit 1
    // makes space outside the volumes count as used. The map's own sector is used under either
    // setting. A range counts as used as soon as a part of it is: 4096 to 12287 is half free space
    // and half volume.
    struct Case { uint32_t fFlags; uint64_t off, cb; bool fUsed; };
    Case const aCases[] =
    {
        { 0, 8192, 1024, true },   { 0, 32768, 4096, false },  { 0, 4096, 8192, true },
        { 3, 8192, 1024, false },  { 3, 32768, 512, true },    { 1, 8192, 8192, false },
        { 2, 16384, 512, true },   { 0, 0, 512, true },        { 3, 0, 512, true },
    };
    for (Case const &C : aCases)
    {
        Dvm Mgr(Disk, 512, C.fFlags);
        ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
        // Starts as the opposite of the expected answer, so a call that stores nothing fails the
        // check.
        bool fUsed = !C.fUsed;
        EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, C.off, C.cb, &fUsed), VINF_SUCCESS);
        EXPECT_EQ(fUsed, C.fUsed) << C.fFlags << " " << C.off << " " << C.cb;
    }

    Dvm Mgr(Disk);
    bool fUsed;
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 0, 512, &fUsed), VERR_INVALID_HANDLE);   /* no map yet */
    ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
    // The refused ranges in turn: one crossing the disk's end, one whose end wraps round to 512,
    // one whose size is no multiple of the sector size, and one whose start is not. The last call
    // shows that the disk's final sector is still accepted.
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, (1 << 20) - 512, 1024, &fUsed), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, UINT64_MAX - 511, 1024, &fUsed), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 8192, 100, &fUsed), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 8193, 512, &fUsed), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 8192, 512, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, (1 << 20) - 512, 512, &fUsed), VINF_SUCCESS);

    /* The callback sees offsets within the volume and the overlap; metadata never asks it. */
    RTDVMVOLUME hVol;
    ASSERT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VINF_SUCCESS);
    CallbackLog Log;
    RTDvmVolumeSetQueryBlockStatusCallback(hVol, CallbackLog::query, &Log);
    // The range 4096 to 20479 covers the whole volume, so one request for all 8192 bytes is
    // expected. The free space around it adds nothing under flags 0, which leaves the callback's
    // "unused" as the result.
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 4096, 16384, &fUsed), VINF_SUCCESS);
    EXPECT_FALSE(fUsed);
    ASSERT_EQ(Log.aCalls.size(), 1u);
    EXPECT_EQ(Log.aCalls[0], std::make_pair((uint64_t)0, (uint64_t)8192));
    Log.aCalls.clear();
    // The range starts with the map's own sector, which already decides the answer, so the
    // callback is not asked.
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 0, 16384, &fUsed), VINF_SUCCESS);
    EXPECT_TRUE(fUsed);
    EXPECT_TRUE(Log.aCalls.empty());
    Log.fAnswer = true;
    // Disk offset 9216 minus the volume's start at 8192 gives the offset 1024 that the callback
    // sees.
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 9216, 1024, &fUsed), VINF_SUCCESS);
    EXPECT_TRUE(fUsed);
    EXPECT_EQ(Log.aCalls.back(), std::make_pair((uint64_t)1024, (uint64_t)1024));
    Log.rc = VERR_IO_GEN_FAILURE;
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 8192, 512, &fUsed), VERR_IO_GEN_FAILURE);

    /* Releasing the last reference drops the callback. */
    RTDvmVolumeRelease(hVol);
    // The same volume is handed out again, now without a callback, so with flags 0 it counts as
    // used.
    ASSERT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VINF_SUCCESS);
    Log.aCalls.clear();
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 8192, 512, &fUsed), VINF_SUCCESS);
    EXPECT_TRUE(fUsed);
    EXPECT_TRUE(Log.aCalls.empty());
    RTDvmVolumeRelease(hVol);
}

TEST(DvmBlockStatus, SpaceOutsideVolumesIsCrossedInOneStep)
{
    /* A disk said to be 1 TiB (only its first MiB is ever read) with a volume at 1 MiB that has a
       callback and one in the last MiB: between them lie 2^31 sectors outside every volume, which
       must cost no more than a few steps. */
    uint64_t const cbDisk = UINT64_C(1) << 40;
    // The memory covers the first MiB alone, and MemDisk::read fails the test for anything beyond
    // it. The manager is created by hand below because Dvm would report the vector's size as the
    // disk size.
    MemDisk Disk(1 << 20);
    Disk.signMbr();
    Disk.mbrEntry(0, 0, 0x83, 2048, 2048);
    Disk.mbrEntry(1, 0, 0x83, (uint32_t)(cbDisk / 512 - 2048), 2048);
    RTDVM hDvm = NIL_RTDVM;
    ASSERT_EQ(RTDvmCreate(&hDvm, MemDisk::read, MemDisk::write, cbDisk, 512, 0, &Disk), VINF_SUCCESS);
    ASSERT_EQ(RTDvmMapOpen(hDvm), VINF_SUCCESS);
    RTDVMVOLUME hVol = NIL_RTDVMVOLUME;
    ASSERT_EQ(RTDvmMapQueryFirstVolume(hDvm, &hVol), VINF_SUCCESS);
    CallbackLog Log;
    RTDvmVolumeSetQueryBlockStatusCallback(hVol, CallbackLog::query, &Log);

    auto const tsStart = ThreadCpuClock::now();
    bool fUsed = false;
    // Runs from the second sector to the disk's end: free space, the volume with the callback
    // (which answers "unused"), the long gap and then the last volume, which makes the result
    // "used".
    EXPECT_EQ(RTDvmMapQueryBlockStatus(hDvm, 512, cbDisk - 512, &fUsed), VINF_SUCCESS);
    EXPECT_TRUE(fUsed);                                           /* the last volume has no callback */
    fUsed = true;
    // This range ends at cbDisk - 1 MiB, exactly where the last volume begins, so that volume is
    // not part of it.
    EXPECT_EQ(RTDvmMapQueryBlockStatus(hDvm, 512, cbDisk - 512 - (1 << 20), &fUsed), VINF_SUCCESS);
    EXPECT_FALSE(fUsed);                                          /* stops one sector short of it */
    auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - tsStart);
    EXPECT_LT(cMs.count(), 1000);
    ASSERT_EQ(Log.aCalls.size(), 2u);
    EXPECT_EQ(Log.aCalls[0], std::make_pair((uint64_t)0, (uint64_t)(1 << 20)));
    EXPECT_EQ(Log.aCalls[1], Log.aCalls[0]);
    RTDvmVolumeRelease(hVol);
    RTDvmRelease(hDvm);

    /* Volumes that do not start or end on a disk sector (label sectors of 100 bytes): the scan
       still meets them at the disk's sector steps only, so [9000, 9100) lies between two steps
       and is never asked, while [9100, 10100) is first met at 9216; after its end at 10100 the
       steps go on from there. */
    MemDisk Bsd(1 << 20);
    Bsd.bsdLabel(8, 100, { { 1, 90 }, { 10, 91 }, { 1, 107 } });
    Dvm Mgr(Bsd, 512, RTDVM_F_VOL_WITHOUT_CALLBACK_UNUSED);
    ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
    CallbackLog aLogs[3];
    RTDVMVOLUME ahVols[3];
    ASSERT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &ahVols[0]), VINF_SUCCESS);
    // Keeps a reference to each volume until the end of the test. Releasing a volume's last
    // reference would drop the callback set on it.
    for (unsigned i = 0; i < 3; i++)
    {
        if (i > 0)
        {
            ASSERT_EQ(RTDvmMapQueryNextVolume(Mgr.h, ahVols[i - 1], &ahVols[i]), VINF_SUCCESS);
        }
        RTDvmVolumeSetQueryBlockStatusCallback(ahVols[i], CallbackLog::query, &aLogs[i]);
    }
    fUsed = true;
    // The steps are 8192, 8704 and 9216. At 9216 the second volume is met 9216 - 9100 = 116 bytes
    // in, with 884 bytes left to its end.
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 8192, 4096, &fUsed), VINF_SUCCESS);
    EXPECT_FALSE(fUsed);
    EXPECT_TRUE(aLogs[0].aCalls.empty());
    ASSERT_EQ(aLogs[1].aCalls.size(), 1u);
    EXPECT_EQ(aLogs[1].aCalls[0], std::make_pair((uint64_t)116, (uint64_t)884));
    /* [10700, 10800): the steps after 10100 are 10612 and 11124, so it is never asked either. */
    EXPECT_TRUE(aLogs[2].aCalls.empty());
    fUsed = true;
    // The same disk, but a start at 10240 puts a step at 10752, which falls into [10700, 10800):
    // 52 bytes in, 48 left. Which volumes are asked thus depends on where the query starts.
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 10240, 1024, &fUsed), VINF_SUCCESS);
    EXPECT_FALSE(fUsed);
    ASSERT_EQ(aLogs[2].aCalls.size(), 1u);
    EXPECT_EQ(aLogs[2].aCalls[0], std::make_pair((uint64_t)52, (uint64_t)48));
    for (RTDVMVOLUME h : ahVols)
        RTDvmVolumeRelease(h);
}

TEST(DvmBlockStatus, ManyVolumesCostInProportionToTheirNumber)
{
    /* 32768 one-sector GPT volumes (a 4 MiB entry array) laid out in the reverse of their entry
       order: a query over all of them must not search the whole list once per volume. */
    uint32_t const cVols  = 32768;
    // The array takes 32768 * 128 / 512 = 8192 sectors from LBA 2 on, so the first volume can
    // start at sector 8194.
    uint64_t const uFirst = 2 + cVols * 128 / 512;
    MemDisk Disk((size_t)(uFirst + cVols + 8) * 512);
    Disk.gptHeader(cVols);
    // Any type that is not all zeros marks the entry as used; which one it is does not matter
    // here.
    uint8_t const abType[16] = { 1 };
    for (uint32_t i = 0; i < cVols; i++)
        Disk.gptEntry(i, abType, uFirst + cVols - 1 - i, uFirst + cVols - 1 - i, "");
    Dvm Mgr(Disk, 512, RTDVM_F_VOL_WITHOUT_CALLBACK_UNUSED);
    ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
    ASSERT_EQ(RTDvmMapGetValidVolumes(Mgr.h), cVols);
    RTDVMVOLUME hVol = NIL_RTDVMVOLUME;
    ASSERT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VINF_SUCCESS);  /* entry 0: the last sector used */
    CallbackLog Log;
    RTDvmVolumeSetQueryBlockStatusCallback(hVol, CallbackLog::query, &Log);

    auto const tsStart = ThreadCpuClock::now();
    bool fUsed = true;
    // Entry 0 holds the last sector in use, so the scan passes all other volumes first. They have
    // no callback and count as unused, so none of them ends the scan early, and entry 0's callback
    // decides the result in both queries.
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 33 * 512, Disk.ab.size() - 33 * 512, &fUsed), VINF_SUCCESS);
    EXPECT_FALSE(fUsed);
    Log.fAnswer = true;
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, 33 * 512, Disk.ab.size() - 33 * 512, &fUsed), VINF_SUCCESS);
    EXPECT_TRUE(fUsed);
    auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - tsStart);
    EXPECT_LT(cMs.count(), 1000);
    ASSERT_EQ(Log.aCalls.size(), 2u);
    EXPECT_EQ(Log.aCalls[1], std::make_pair((uint64_t)0, (uint64_t)512));
    RTDvmVolumeRelease(hVol);

    /* Overlapping volumes: the first listed one that holds an offset answers for it. */
    MemDisk Mbr(1 << 20);
    Mbr.signMbr();
    Mbr.mbrEntry(0, 0, 0x83, 16, 16);    /* [8192, 16384), no callback */
    Mbr.mbrEntry(1, 0, 0x83, 8, 56);     /* [4096, 32768) */
    Dvm Mgr2(Mbr, 512, RTDVM_F_VOL_WITHOUT_CALLBACK_UNUSED);
    ASSERT_EQ(RTDvmMapOpen(Mgr2.h), VINF_SUCCESS);
    RTDVMVOLUME ahVols[2];
    ASSERT_EQ(RTDvmMapQueryFirstVolume(Mgr2.h, &ahVols[0]), VINF_SUCCESS);
    ASSERT_EQ(RTDvmMapQueryNextVolume(Mgr2.h, ahVols[0], &ahVols[1]), VINF_SUCCESS);
    CallbackLog Log2;
    RTDvmVolumeSetQueryBlockStatusCallback(ahVols[1], CallbackLog::query, &Log2);
    // At 4096 just the second volume holds the offset. It is then asked for its whole remaining
    // stretch up to 32768, including the part where the first listed volume overlaps it.
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr2.h, 4096, 28672, &fUsed), VINF_SUCCESS);
    // At 8192 both volumes hold the offset and the first listed one answers up to its end at
    // 16384. The second is then asked from there: 16384 - 4096 = 12288 bytes in, for the remaining
    // 16384 bytes.
    EXPECT_EQ(RTDvmMapQueryBlockStatus(Mgr2.h, 8192, 24576, &fUsed), VINF_SUCCESS);
    EXPECT_FALSE(fUsed);
    ASSERT_EQ(Log2.aCalls.size(), 2u);
    EXPECT_EQ(Log2.aCalls[0], std::make_pair((uint64_t)0, (uint64_t)28672));
    EXPECT_EQ(Log2.aCalls[1], std::make_pair((uint64_t)12288, (uint64_t)16384));
    RTDvmVolumeRelease(ahVols[0]);
    RTDvmVolumeRelease(ahVols[1]);
}

TEST(DvmBlockStatus, QueriesCostTheStretchesTheyMeet)
{
    /* 8192 GPT volumes (a 1 MiB entry array) all holding the same 4 MiB behind the array, and a
       scan of that space one sector at a time, as an image compactor asks: each query must cost
       what its range meets, not a pass over every volume (volumes times queries took seconds). */
    uint32_t const cVols   = 8192;
    // 8192 entries of 128 bytes fill 2048 sectors, so the volumes start at sector 2050.
    uint64_t const uFirst  = 2 + cVols * 128 / 512;
    uint64_t const cSectors = 8192;
    MemDisk Disk((size_t)(uFirst + cSectors) * 512);
    Disk.gptHeader(cVols);
    uint8_t const abType[16] = { 1 };
    for (uint32_t i = 0; i < cVols; i++)
        Disk.gptEntry(i, abType, uFirst, uFirst + cSectors - 1, "");
    Dvm Mgr(Disk, 512, RTDVM_F_VOL_WITHOUT_CALLBACK_UNUSED);
    ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
    ASSERT_EQ(RTDvmMapGetValidVolumes(Mgr.h), cVols);
    RTDVMVOLUME hVol = NIL_RTDVMVOLUME;
    ASSERT_EQ(RTDvmMapQueryFirstVolume(Mgr.h, &hVol), VINF_SUCCESS);  /* entry 0 answers everywhere */
    CallbackLog Log;
    RTDvmVolumeSetQueryBlockStatusCallback(hVol, CallbackLog::query, &Log);

    auto const tsStart = ThreadCpuClock::now();
    unsigned cUsed = 0;
    for (uint64_t iSector = uFirst - 8; iSector < uFirst + cSectors; iSector++)
    {
        // The callback's answer changes with the sector, and fUsed starts as its opposite, so an
        // answer kept from an earlier query or never stored would upset the count.
        Log.fAnswer = iSector % 3 == 0;
        bool fUsed = !Log.fAnswer;
        ASSERT_EQ(RTDvmMapQueryBlockStatus(Mgr.h, iSector * 512, 512, &fUsed), VINF_SUCCESS);
        cUsed += fUsed;
    }
    auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - tsStart);
    EXPECT_LT(cMs.count(), 1000);
    /* The 8 sectors at the array's end lie outside every volume; after them every sector is
       asked of entry 0 alone. */
    ASSERT_EQ(Log.aCalls.size(), cSectors);
    EXPECT_EQ(Log.aCalls.front(), std::make_pair((uint64_t)0, (uint64_t)512));
    // Offsets are relative to the volume, so the last of its 8192 sectors is asked for at 8191 *
    // 512.
    EXPECT_EQ(Log.aCalls.back(), std::make_pair((cSectors - 1) * 512, (uint64_t)512));
    unsigned cExpected = 0;
    // Of the volumes' sectors 2050 to 10241, those divisible by 3 were answered as used, which is
    // 2730 of them. The 8 sectors in front of them contribute nothing.
    for (uint64_t iSector = uFirst - 8; iSector < uFirst + cSectors; iSector++)
        cExpected += iSector < 33 || (iSector >= uFirst && iSector % 3 == 0);
    EXPECT_EQ(cUsed, cExpected);
    RTDvmVolumeRelease(hVol);
}

TEST(DvmBlockStatus, FirstQueriesOnSeveralThreadsShareOneIndex)
{
    /* The index behind block-status queries is made by the first query of a map; queries on
       one map may come from several threads at once, so the first ones race to make it: each
       must get right answers and exactly one index may stay (a lost one is a leak, a mixed
       one a wrong answer). */
    uint64_t const uFirst = 2 + 128 * 128 / 512;
    // The array ends before sector 34. Four volumes of 8 sectors each follow at a distance of 16,
    // so a gap of 8 sectors lies behind each of them.
    MemDisk Disk((size_t)(uFirst + 64) * 512);
    Disk.gptHeader(128);
    uint8_t const abType[16] = { 1 };
    for (uint32_t i = 0; i < 4; i++)
        Disk.gptEntry(i, abType, uFirst + i * 16, uFirst + i * 16 + 7, "");
    for (unsigned iRound = 0; iRound < 50; iRound++)
    {
        // A new manager per round, because the first query on a map settles the index and the race
        // can happen just once per map.
        Dvm Mgr(Disk, 512, 0);
        ASSERT_EQ(RTDvmMapOpen(Mgr.h), VINF_SUCCESS);
        std::atomic<bool> fGo{false};
        std::atomic<unsigned> cWrong{0};
        std::vector<std::thread> aThreads;
        for (unsigned iThread = 0; iThread < 8; iThread++)
            aThreads.emplace_back([&, iThread] {
                // Holds the threads back until all of them have been created, so that their first
                // queries come as close together as possible.
                while (!fGo.load())
                    std::this_thread::yield();
                // Threads 0 to 3 ask for the fourth sector of volumes 0 to 3, which is used;
                // threads 4 to 7 ask for a sector in the gap behind the same volumes, which is
                // not. With mixed answers a wrong index shows.
                uint64_t const iSector = uFirst + (iThread % 4) * 16 + (iThread < 4 ? 3 : 11);
                bool fUsed = false;
                if (   RTDvmMapQueryBlockStatus(Mgr.h, iSector * 512, 512, &fUsed) != VINF_SUCCESS
                    || fUsed != (iThread < 4))
                    cWrong++;
            });
        fGo = true;
        // The threads use Mgr and the two atomics by reference, so they must have finished before
        // the round's scope ends.
        for (std::thread &Thread : aThreads)
            Thread.join();
        EXPECT_EQ(cWrong.load(), 0u) << "round " << iRound;
    }
}

/*
 * Handles and reference counts.
 */

TEST(DvmHandles, ReferencesAndBadHandles)
{
    MemDisk Disk(1 << 20);
    Disk.signMbr();
    Disk.mbrEntry(0, 0, 0x83, 16, 16);
    Disk.mbrEntry(1, 0, 0x82, 64, 16);

    RTDVM hDvm;
    // Flag value 4 and a sector size of 0 are refused. The accepted call below uses 3, the two
    // known flag bits together.
    EXPECT_EQ(RTDvmCreate(&hDvm, MemDisk::read, MemDisk::write, Disk.ab.size(), 512, 4, &Disk),
              VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDvmCreate(&hDvm, MemDisk::read, MemDisk::write, Disk.ab.size(), 0, 0, &Disk),
              VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTDvmCreate(&hDvm, MemDisk::read, MemDisk::write, Disk.ab.size(), 512, 3, &Disk), VINF_SUCCESS);
    // Before a map is open the counts come back as UINT32_MAX, which cannot be mistaken for an
    // open map without volumes, where the count of valid volumes is 0.
    EXPECT_EQ(RTDvmMapGetValidVolumes(hDvm), UINT32_MAX);
    EXPECT_EQ(RTDvmMapGetMaxVolumes(hDvm), UINT32_MAX);
    RTDVMVOLUME hVol;
    EXPECT_EQ(RTDvmMapQueryFirstVolume(hDvm, &hVol), VERR_INVALID_HANDLE);
    ASSERT_EQ(RTDvmMapOpen(hDvm), VINF_SUCCESS);
    EXPECT_EQ(RTDvmMapQueryFirstVolume(hDvm, nullptr), VERR_INVALID_POINTER);

    EXPECT_EQ(RTDvmRetain(hDvm), 2u);
    EXPECT_EQ(RTDvmRelease(hDvm), 1u);

    /* A volume reference keeps the manager alive. */
    ASSERT_EQ(RTDvmMapQueryFirstVolume(hDvm, &hVol), VINF_SUCCESS);
    RTDVMVOLUME hVol2;
    ASSERT_EQ(RTDvmMapQueryNextVolume(hDvm, hVol, &hVol2), VINF_SUCCESS);
    RTDVMVOLUME hNone = NIL_RTDVMVOLUME;
    EXPECT_EQ(RTDvmMapQueryNextVolume(hDvm, hVol2, &hNone), VERR_DVM_MAP_NO_VOLUME);
    EXPECT_EQ(RTDvmMapQueryNextVolume(hDvm, hVol2, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDvmVolumeRetain(hVol), 2u);
    EXPECT_EQ(RTDvmVolumeRelease(hVol), 1u);
    // Gives back the test's reference. The volume itself stays in the map's list, so the handle
    // still points at valid memory for the check that follows.
    EXPECT_EQ(RTDvmVolumeRelease(hVol2), 0u);
    EXPECT_EQ(RTDvmVolumeRelease(hVol2), UINT32_MAX);   /* only the list holds it now */
    EXPECT_EQ(RTDvmRelease(hDvm), 1u);                  /* the volume's reference remains */
    uint8_t ab[512];
    EXPECT_EQ(RTDvmVolumeRead(hVol, 0, ab, sizeof(ab)), VINF_SUCCESS);
    EXPECT_EQ(RTDvmVolumeGetSize(hVol), 8192u);
    EXPECT_EQ(RTDvmVolumeRelease(hVol), 0u);             /* frees the manager and the volumes */

    /* Bad and NIL handles. */
    alignas(8) uint8_t abJunk[256] = { 0 };
    // Zeroed memory, aligned and large enough to be looked at, that was never a manager or a
    // volume. Calls must recognise this and return their error value. NIL is treated differently:
    // releasing it is harmless and gives 0.
    RTDVM hBad = (RTDVM)(void *)abJunk;
    RTDVMVOLUME hVolBad = (RTDVMVOLUME)(void *)abJunk;
    EXPECT_EQ(RTDvmRelease(NIL_RTDVM), 0u);
    EXPECT_EQ(RTDvmRelease(hBad), UINT32_MAX);
    EXPECT_EQ(RTDvmRetain(hBad), UINT32_MAX);
    EXPECT_EQ(RTDvmMapOpen(hBad), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTDvmMapGetFormat(hBad), nullptr);
    EXPECT_EQ(RTDvmVolumeRelease(NIL_RTDVMVOLUME), 0u);
    EXPECT_EQ(RTDvmVolumeRelease(hVolBad), UINT32_MAX);
    EXPECT_EQ(RTDvmVolumeRetain(hVolBad), UINT32_MAX);
    EXPECT_EQ(RTDvmVolumeGetSize(hVolBad), 0u);
    EXPECT_EQ(RTDvmVolumeGetType(hVolBad), RTDVMVOLTYPE_INVALID);
    EXPECT_EQ(RTDvmVolumeGetFlags(hVolBad), UINT64_MAX);
    char *psz;
    EXPECT_EQ(RTDvmVolumeQueryName(hVolBad, &psz), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTDvmVolumeRead(hVolBad, 0, ab, 1), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTDvmVolumeWrite(hVolBad, 0, ab, 1), VERR_INVALID_HANDLE);
    // Returns no status; the call just has to come back without storing the callback in the junk
    // memory.
    RTDvmVolumeSetQueryBlockStatusCallback(hVolBad, CallbackLog::query, nullptr);
}

TEST(DvmHandles, TypeNames)
{
    // Listed in the order of the enumeration's values, since the loop uses the index as the type.
    // A new type needs its name here, and the first value out of range below moves up from 14.
    const char * const apsz[] =
    {
        "Invalid", "Unknown", "NTFS", "FAT16", "FAT32", "Linux swap", "Linux native", "Linux LVM",
        "Linux SoftRaid", "FreeBSD", "NetBSD", "OpenBSD", "Mac OS X HFS or HFS+", "Solaris"
    };
    for (unsigned i = 0; i < RT_ELEMENTS(apsz); i++)
        EXPECT_STREQ(RTDvmVolumeTypeGetDescr((RTDVMVOLTYPE)i), apsz[i]);
    EXPECT_EQ(RTDvmVolumeTypeGetDescr((RTDVMVOLTYPE)14), nullptr);
    EXPECT_EQ(RTDvmVolumeTypeGetDescr((RTDVMVOLTYPE)-1), nullptr);
}

} /* namespace */
