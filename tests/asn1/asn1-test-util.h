/*
 * Helpers of the ASN.1 tests: input buffers that end right at an inaccessible
 * page (a read past the end faults at once), hex parsing, an error-info
 * record with its own buffer, and a counting allocator that can be told to
 * fail.
 */
#ifndef TESTS_ASN1_TEST_UTIL_H
#define TESTS_ASN1_TEST_UTIL_H

#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

/** Input bytes placed so that the byte after the last one is on a PROT_NONE page. */
class GuardedBuf
{
public:
    explicit GuardedBuf(const std::vector<uint8_t> &bytes) { init(bytes.data(), bytes.size()); }
    GuardedBuf(const void *pv, size_t cb) { init(pv, cb); }
    ~GuardedBuf()
    {
        if (m_pbMap)
            munmap(m_pbMap, m_cbMap);
    }
    GuardedBuf(const GuardedBuf &) = delete;
    GuardedBuf &operator=(const GuardedBuf &) = delete;
    const uint8_t *data() const { return m_pb; }
    uint32_t size() const { return (uint32_t)m_cb; }

private:
    void init(const void *pv, size_t cb)
    {
        size_t const cbPage = (size_t)sysconf(_SC_PAGESIZE);
        size_t const cbData = (cb + cbPage - 1) / cbPage * cbPage;
        m_cbMap = cbData + cbPage;
        m_pbMap = (uint8_t *)mmap(NULL, m_cbMap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_pbMap == MAP_FAILED)
            abort();
        mprotect(m_pbMap + cbData, cbPage, PROT_NONE);
        m_pb = m_pbMap + cbData - cb;
        m_cb = cb;
        if (cb)
            memcpy(m_pb, pv, cb);
    }
    uint8_t *m_pbMap = nullptr;
    size_t   m_cbMap = 0;
    uint8_t *m_pb    = nullptr;
    size_t   m_cb    = 0;
};

/** "30 03 02 01 05" -> bytes (blanks ignored). */
inline std::vector<uint8_t> hexBytes(const char *psz)
{
    std::vector<uint8_t> v;
    while (*psz)
    {
        if (*psz == ' ')
        {
            psz++;
            continue;
        }
        char sz[3] = { psz[0], psz[1], 0 };
        v.push_back((uint8_t)strtoul(sz, NULL, 16));
        psz += 2;
    }
    return v;
}

/** An error-info record over its own buffer. */
struct TestErrInfo
{
    explicit TestErrInfo(size_t cb = 512) : buf(cb, 'X') { RTErrInfoInit(&Core, buf.data(), cb); }
    PRTERRINFO operator&() { return &Core; }
    PRTERRINFO get() { return &Core; }
    std::string msg() const { return std::string(buf.data()); }
    RTERRINFO         Core;
    std::vector<char> buf;
};

/** Counts the calls of the default allocator and can fail the n-th alloc/realloc. */
struct CountingAllocator
{
    RTASN1ALLOCATORVTABLE   Vt;         /* first, so the table pointer is the record */
    unsigned                cAllocs = 0, cReallocs = 0, cFrees = 0;
    std::vector<size_t>     requests;   /* sizes asked for, allocs and reallocs */
    int                     iFailAt = -1; /* fail the request with this index */
    bool                    fExact = true; /* grant exactly what is asked */

    CountingAllocator() : Vt{ freeIt, allocIt, reallocIt } {}
    PCRTASN1ALLOCATORVTABLE vt() const { return &Vt; }

    static CountingAllocator *self(PCRTASN1ALLOCATORVTABLE p) { return (CountingAllocator *)(uintptr_t)p; }
    static void freeIt(PCRTASN1ALLOCATORVTABLE p, PRTASN1ALLOCATION pA, void *pv)
    {
        self(p)->cFrees++;
        free(pv);
        pA->cbAllocated = 0;
    }
    static int allocIt(PCRTASN1ALLOCATORVTABLE p, PRTASN1ALLOCATION pA, void **ppv, size_t cb)
    {
        CountingAllocator *pThis = self(p);
        pThis->cAllocs++;
        pThis->requests.push_back(cb);
        if ((int)pThis->requests.size() - 1 == pThis->iFailAt || cb > UINT32_MAX)
            return VERR_NO_MEMORY;
        void *pv = calloc(1, cb ? cb : 1);
        if (!pv)
            return VERR_NO_MEMORY;
        *ppv = pv;
        pA->cbAllocated = (uint32_t)cb;
        return VINF_SUCCESS;
    }
    static int reallocIt(PCRTASN1ALLOCATORVTABLE p, PRTASN1ALLOCATION pA, void *pvOld, void **ppvNew, size_t cb)
    {
        CountingAllocator *pThis = self(p);
        pThis->cReallocs++;
        pThis->requests.push_back(cb);
        if ((int)pThis->requests.size() - 1 == pThis->iFailAt || cb > UINT32_MAX)
            return VERR_NO_MEMORY;
        void *pv = realloc(pvOld, cb ? cb : 1);
        if (!pv)
            return VERR_NO_MEMORY;
        *ppvNew = pv;
        pA->cbAllocated = (uint32_t)cb;
        return VINF_SUCCESS;
    }
};

/** Encoder writer appending to a std::vector<uint8_t>. */
inline int vecWriter(const void *pv, size_t cb, void *pvUser, PRTERRINFO)
{
    std::vector<uint8_t> *pVec = (std::vector<uint8_t> *)pvUser;
    pVec->insert(pVec->end(), (const uint8_t *)pv, (const uint8_t *)pv + cb);
    return VINF_SUCCESS;
}

/** Prepares and writes DER; the prepared size must match what was written. */
inline std::vector<uint8_t> encodeDer(PRTASN1CORE pCore, int *prc = NULL, PRTERRINFO pErrInfo = NULL)
{
    std::vector<uint8_t> out;
    uint32_t cb = 0;
    int rc = RTAsn1EncodePrepare(pCore, RTASN1ENCODE_F_DER, &cb, pErrInfo);
    if (RT_SUCCESS(rc))
        rc = RTAsn1EncodeWrite(pCore, RTASN1ENCODE_F_DER, vecWriter, &out, pErrInfo);
    if (RT_SUCCESS(rc) && cb != out.size())
        rc = VERR_INTERNAL_ERROR;
    if (prc)
        *prc = rc;
    return out;
}

/** True when every byte of the record is zero. */
template<typename T>
inline bool isAllZero(const T &obj)
{
    const uint8_t *pb = (const uint8_t *)&obj;
    for (size_t i = 0; i < sizeof(obj); i++)
        if (pb[i])
            return false;
    return true;
}

#endif
