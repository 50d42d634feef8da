/*
 * One sorted scan of a directory (see dirscan.h).  Names that are not valid
 * UTF-8 cannot be given to a Windows caller and are left out.
 *
 * The entries are read with getdents64 in large batches straight into the
 * scan's flat arrays; ASCII names (the common case) are widened and
 * upper-cased byte by byte, others go through the layer's converter.  The
 * sort compares the keys made here four units at a time.
 */
#include "dirscan.h"

#include "dospath.h"
#include "namematch.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

namespace
{

/** The record getdents64 fills. */
struct PLATLINUXDIRENT64
{
    uint64_t        d_ino;
    int64_t         d_off;
    unsigned short  d_reclen;
    unsigned char   d_type;
    char            d_name[1];
};

/** The size of one getdents64 batch. */
constexpr size_t g_cbDirBatch = 256 * 1024;

/** Compares two runs of UTF-16 units as unsigned numbers, shorter first on a common prefix. */
int platDirCompareUnits(const WCHAR *pwcA, size_t cwcA, const WCHAR *pwcB, size_t cwcB)
{
    size_t const cwc = cwcA < cwcB ? cwcA : cwcB;
    size_t off = 0;
    for (; off + 4 <= cwc; off += 4)
    {
        uint64_t uA, uB;
        memcpy(&uA, pwcA + off, sizeof(uA));
        memcpy(&uB, pwcB + off, sizeof(uB));
        if (uA != uB)
            break;
    }
    for (; off < cwc; off++)
        if (pwcA[off] != pwcB[off])
            return pwcA[off] < pwcB[off] ? -1 : 1;
    return cwcA == cwcB ? 0 : cwcA < cwcB ? -1 : 1;
}

} /* anonymous namespace */


/** Adds one name (UTF-8, NUL-terminated) to a scan; a name that is not valid UTF-8 is left out. */
void platDirNamesAdd(PLATDIRNAMES &Names, const char *pszName, std::u16string &wstrWide)
{
    size_t const cchName = strlen(pszName);

    PLATDIRNAMES::Entry Ent;
    Ent.offUtf8  = Names.m_achUtf8.size();
    Ent.offUtf16 = Names.m_awcNames.size();
    Ent.uRank    = pszName[0] == '.' && (cchName == 1 || (cchName == 2 && pszName[1] == '.'))
                 ? (unsigned)cchName - 1 : 2;
    size_t ich = 0;
    while (ich < cchName && !((unsigned char)pszName[ich] & 0x80))
        ich++;
    if (ich == cchName)
    {
        /* ASCII: one unit per byte, upper-cased in place. */
        Names.m_awcNames.resize(Ent.offUtf16 + cchName);
        Names.m_awcKeys.resize(Ent.offUtf16 + cchName);
        WCHAR *pwcName = &Names.m_awcNames[Ent.offUtf16];
        WCHAR *pwcKey  = &Names.m_awcKeys[Ent.offUtf16];
        for (size_t i = 0; i < cchName; i++)
        {
            unsigned char const ch = (unsigned char)pszName[i];
            pwcName[i] = ch;
            pwcKey[i]  = ch >= 'a' && ch <= 'z' ? (WCHAR)(ch - ('a' - 'A')) : (WCHAR)ch;
        }
        Ent.cwc = (uint32_t)cchName;
    }
    else
    {
        if (!platUtf8ToUtf16(pszName, wstrWide))
            return;
        Names.m_awcNames.insert(Names.m_awcNames.end(), wstrWide.begin(), wstrWide.end());
        for (WCHAR wc : wstrWide)
            Names.m_awcKeys.push_back(platNameUpcase(wc));
        Ent.cwc = (uint32_t)wstrWide.size();
    }
    Ent.cbUtf8 = (uint32_t)cchName + 1;
    Names.m_achUtf8.insert(Names.m_achUtf8.end(), pszName, pszName + cchName + 1);
    Names.m_aEntries.push_back(Ent);
}


/** Sorts a scan and lays the names out in that order. */
void platDirNamesSort(PLATDIRNAMES &Names)
{
    /* The NTFS order of platNameLess: "." and ".." first, then the upper-cased units, then the units. */
    const WCHAR *pwcKeys  = Names.m_awcKeys.data();
    const WCHAR *pwcNames = Names.m_awcNames.data();

    /* Most compares end within the four units behind the prefix all names share (names in one
       directory often start alike); those units ride with the entry, so the keys are rarely read. */
    const PLATDIRNAMES::Entry *pFirst = nullptr;
    size_t cwcCommon = 0;
    for (const PLATDIRNAMES::Entry &Ent : Names.m_aEntries)
    {
        if (Ent.uRank != 2)
            continue;
        if (!pFirst)
        {
            pFirst = &Ent;
            cwcCommon = Ent.cwc;
            continue;
        }
        size_t off = 0;
        size_t const cwcMax = cwcCommon < Ent.cwc ? cwcCommon : Ent.cwc;
        while (off < cwcMax && pwcKeys[pFirst->offUtf16 + off] == pwcKeys[Ent.offUtf16 + off])
            off++;
        cwcCommon = off;
    }
    for (PLATDIRNAMES::Entry &Ent : Names.m_aEntries)
    {
        uint64_t uPrefix = 0;
        for (size_t i = 0; i < 4; i++)
        {
            size_t const off = cwcCommon + i;
            uPrefix = (uPrefix << 16) | (Ent.uRank == 2 && off < Ent.cwc ? pwcKeys[Ent.offUtf16 + off] : 0);
        }
        Ent.uPrefix = uPrefix;
    }

    std::sort(Names.m_aEntries.begin(), Names.m_aEntries.end(),
              [pwcKeys, pwcNames](const PLATDIRNAMES::Entry &A, const PLATDIRNAMES::Entry &B)
              {
                  if (A.uRank != B.uRank)
                      return A.uRank < B.uRank;
                  if (A.uPrefix != B.uPrefix)
                      return A.uPrefix < B.uPrefix;
                  int iDiff = platDirCompareUnits(pwcKeys + A.offUtf16, A.cwc, pwcKeys + B.offUtf16, B.cwc);
                  if (iDiff == 0)
                      iDiff = platDirCompareUnits(pwcNames + A.offUtf16, A.cwc, pwcNames + B.offUtf16, B.cwc);
                  return iDiff < 0;
              });

    /* Lay the names out in the sorted order, so the queries read them front to back. */
    std::vector<char>  achUtf8(Names.m_achUtf8.size());
    std::vector<WCHAR> awcNames(Names.m_awcNames.size());
    size_t offUtf8 = 0;
    size_t offUtf16 = 0;
    for (PLATDIRNAMES::Entry &Ent : Names.m_aEntries)
    {
        memcpy(&achUtf8[offUtf8], &Names.m_achUtf8[Ent.offUtf8], Ent.cbUtf8);
        memcpy(&awcNames[offUtf16], &Names.m_awcNames[Ent.offUtf16], Ent.cwc * sizeof(WCHAR));
        Ent.offUtf8  = offUtf8;
        Ent.offUtf16 = offUtf16;
        offUtf8  += Ent.cbUtf8;
        offUtf16 += Ent.cwc;
    }
    Names.m_achUtf8.swap(achUtf8);
    Names.m_awcNames.swap(awcNames);
    Names.m_awcKeys.clear();
}


void PLATDIRNAMES::clear()
{
    m_achUtf8.clear();
    m_awcNames.clear();
    m_awcKeys.clear();
    m_aEntries.clear();
}


DWORD platDirScan(int fdDir, PLATDIRNAMES &Names)
{
    Names.clear();
    if (lseek(fdDir, 0, SEEK_SET) != 0)
        return platErrnoToWin32(errno);
    try
    {
        std::unique_ptr<char[]> pabBatch(new char[g_cbDirBatch]);
        std::u16string wstrWide;
        for (;;)
        {
            long const cbRead = syscall(SYS_getdents64, fdDir, pabBatch.get(), g_cbDirBatch);
            if (cbRead < 0)
            {
                if (errno == EINTR)
                    continue;
                return platErrnoToWin32(errno);
            }
            if (cbRead == 0)
                break;
            for (long off = 0; off < cbRead;)
            {
                const PLATLINUXDIRENT64 *pEnt = (const PLATLINUXDIRENT64 *)(pabBatch.get() + off);
                off += pEnt->d_reclen;
                platDirNamesAdd(Names, pEnt->d_name, wstrWide);
            }
        }

        platDirNamesSort(Names);
    }
    catch (const std::bad_alloc &)
    {
        Names.clear();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}


DWORD platDirNamesFromList(const std::vector<std::string> &aNames, PLATDIRNAMES &Names)
{
    Names.clear();
    try
    {
        std::u16string wstrWide;
        platDirNamesAdd(Names, ".", wstrWide);
        platDirNamesAdd(Names, "..", wstrWide);
        for (const std::string &strName : aNames)
            platDirNamesAdd(Names, strName.c_str(), wstrWide);
        platDirNamesSort(Names);
    }
    catch (const std::bad_alloc &)
    {
        Names.clear();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}
