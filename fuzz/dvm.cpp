/*
 * Fuzz target: the volume manager's map probing.  The first byte picks the
 * sector size and the manager flags; the rest is the disk.  Whatever map the
 * bytes make, every read must stay inside the disk, the volumes handed out
 * must be as many as the map counts, reading at a volume's end must give a
 * status, and the block-status query over the whole disk must succeed.
 */
#include "fuzz-input.h"

#include <nelk/dvm.h>
#include <nelk/err.h>

namespace {

struct Disk
{
    const uint8_t *pb;
    size_t         cb;
};

DECLCALLBACK(int) diskRead(void *pvUser, uint64_t off, void *pvBuf, size_t cb)
{
    Disk *pDisk = (Disk *)pvUser;
    FUZZ_CHECK(off <= pDisk->cb && cb <= pDisk->cb - off);
    std::memcpy(pvBuf, pDisk->pb + off, cb);
    return VINF_SUCCESS;
}

DECLCALLBACK(int) diskWrite(void *, uint64_t, const void *, size_t)
{
    return VERR_WRITE_PROTECT;
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    uint8_t const bOpts = In.byte();
    uint64_t const cbSector = UINT64_C(512) << (bOpts & 3);
    std::string const strDisk = In.rest();
    std::vector<uint8_t> abDisk(strDisk.begin(), strDisk.end());   /* exact size, so over-reads show */
    Disk TheDisk = { abDisk.data(), abDisk.size() };

    RTDVM hDvm = NIL_RTDVM;
    FUZZ_CHECK(RTDvmCreate(&hDvm, diskRead, diskWrite, TheDisk.cb, cbSector, (bOpts >> 2) & 3, &TheDisk)
               == VINF_SUCCESS);
    if (RT_SUCCESS(RTDvmMapOpen(hDvm)))
    {
        FUZZ_CHECK(RTDvmMapGetFormat(hDvm) != nullptr);
        uint32_t const cValid = RTDvmMapGetValidVolumes(hDvm);
        uint32_t cSeen = 0;
        RTDVMVOLUME hVol = NIL_RTDVMVOLUME;
        int rc = RTDvmMapQueryFirstVolume(hDvm, &hVol);
        while (RT_SUCCESS(rc))
        {
            cSeen++;
            uint64_t const cbVol = RTDvmVolumeGetSize(hVol);
            FUZZ_CHECK(RTDvmVolumeTypeGetDescr(RTDvmVolumeGetType(hVol)) != nullptr);
            char *pszName = nullptr;
            if (RT_SUCCESS(RTDvmVolumeQueryName(hVol, &pszName)))
                RTStrFree(pszName);
            uint8_t ab[64];
            if (cbVol >= sizeof(ab))
            {
                int rcRead = RTDvmVolumeRead(hVol, cbVol - sizeof(ab), ab, sizeof(ab));
                (void)rcRead;
            }
            RTDVMVOLUME hNext = NIL_RTDVMVOLUME;
            rc = RTDvmMapQueryNextVolume(hDvm, hVol, &hNext);
            RTDvmVolumeRelease(hVol);
            hVol = hNext;
        }
        /* An open map lists every volume it counts. */
        FUZZ_CHECK(cSeen == cValid);
        bool fUsed = false;
        uint64_t const cbWhole = TheDisk.cb / cbSector * cbSector;
        rc = RTDvmMapQueryBlockStatus(hDvm, 0, cbWhole, &fUsed);
        FUZZ_CHECK(RT_SUCCESS(rc));
    }
    RTDvmRelease(hDvm);
    return 0;
}
