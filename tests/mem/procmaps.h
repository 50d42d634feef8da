/*
 * Test helper: the kernel's view of an address, read straight from
 * /proc/self/maps, so that the tests check page protections independently of
 * the platform layer's own bookkeeping.
 */
#ifndef TESTS_MEM_PROCMAPS_H
#define TESTS_MEM_PROCMAPS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

/** The permission letters ("rwxp") of the mapping holding uAddr; "" when unmapped. */
inline std::string testMapsPerms(uintptr_t uAddr)
{
    std::string strPerms;
    FILE *pFile = std::fopen("/proc/self/maps", "r");
    if (!pFile)
        return strPerms;
    char szLine[4096];
    while (std::fgets(szLine, sizeof(szLine), pFile))
    {
        unsigned long long uStart = 0, uEnd = 0;
        char szPerms[8] = "";
        if (std::sscanf(szLine, "%llx-%llx %7s", &uStart, &uEnd, szPerms) == 3 && uAddr >= uStart && uAddr < uEnd)
        {
            strPerms = szPerms;
            break;
        }
    }
    std::fclose(pFile);
    return strPerms;
}

inline bool testIsExecutable(const void *pv)
{
    std::string const strPerms = testMapsPerms(reinterpret_cast<uintptr_t>(pv));
    return strPerms.size() >= 3 && strPerms[2] == 'x';
}

#endif /* TESTS_MEM_PROCMAPS_H */
