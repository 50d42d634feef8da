/*
 * One scan of a directory in the order NTFS lists it, shared by the find
 * calls and the NT directory query: every name read once with getdents64
 * and sorted once ("." and ".." first, then by upper-cased UTF-16 name),
 * each kept in UTF-8 for the stat calls and in UTF-16 for the records.
 *
 * The names of a scan live in a few flat arrays (no allocation per name);
 * the upper-cased sort keys are made once per name, not once per compare.
 */
#ifndef PLATFORM_POSIX_DIRSCAN_H
#define PLATFORM_POSIX_DIRSCAN_H

#include "platform-internal.h"

#include <string>
#include <string_view>
#include <vector>

/** One name of a scan: views into the scan's storage (valid until the next scan or clear). */
struct PLATDIRNAME
{
    /** The name in UTF-8, NUL-terminated. */
    const char     *pszName;
    /** The name in UTF-16 (not terminated). */
    const WCHAR    *pwcName;
    size_t          cwcName;

    std::u16string_view wstrName() const { return std::u16string_view(pwcName, cwcName); }
};

/** The sorted names of one directory scan. */
class PLATDIRNAMES
{
public:
    size_t size() const { return m_aEntries.size(); }
    bool empty() const { return m_aEntries.empty(); }
    PLATDIRNAME operator[](size_t i) const
    {
        const Entry &Ent = m_aEntries[i];
        return PLATDIRNAME{ &m_achUtf8[Ent.offUtf8], &m_awcNames[Ent.offUtf16], Ent.cwc };
    }
    void clear();
    /** Keeps the names for which @a fnKeep is true, in their order. */
    template<typename Fn> void keepIf(Fn fnKeep)
    {
        size_t iDst = 0;
        for (size_t i = 0; i < m_aEntries.size(); i++)
            if (fnKeep((*this)[i]))
                m_aEntries[iDst++] = m_aEntries[i];
        m_aEntries.resize(iDst);
    }

private:
    struct Entry
    {
        size_t      offUtf8;
        /** The offset of the UTF-16 name (and, while sorting, of its key). */
        size_t      offUtf16;
        uint32_t    cwc;
        /** The size of the UTF-8 name with its terminator. */
        uint32_t    cbUtf8;
        /** 0 for ".", 1 for "..", 2 for every other name. */
        uint32_t    uRank;
        /** While sorting: the four key units behind the prefix every name shares (0 past the end), packed. */
        uint64_t    uPrefix;
    };
    std::vector<char>       m_achUtf8;
    std::vector<WCHAR>      m_awcNames;
    std::vector<WCHAR>      m_awcKeys;
    std::vector<Entry>      m_aEntries;

    friend void platDirNamesAdd(PLATDIRNAMES &Names, const char *pszName, std::u16string &wstrWide);
    friend void platDirNamesSort(PLATDIRNAMES &Names);
};

/**
 * Reads every name of the open directory @a fdDir (the descriptor stays
 * open; its position is rewound first and left at the end) and sorts them.
 * Names that are not valid UTF-8 are left out.
 * @returns ERROR_SUCCESS or the Win32 error.
 */
DWORD platDirScan(int fdDir, PLATDIRNAMES &Names);
/**
 * The same for a directory the layer shows without one on the disk: ".",
 * ".." and the UTF-8 names @a aNames, sorted.
 * @returns ERROR_SUCCESS or ERROR_NOT_ENOUGH_MEMORY.
 */
DWORD platDirNamesFromList(const std::vector<std::string> &aNames, PLATDIRNAMES &Names);

#endif /* PLATFORM_POSIX_DIRSCAN_H */
