/*
 * One sorted scan of a directory (see dirscan.h).  Names that are not valid
 * UTF-8 cannot be given to a Windows caller and are left out.
 */
#include "dirscan.h"

#include "dospath.h"
#include "namematch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <new>

DWORD platDirScan(int fdDir, std::vector<PLATDIRNAME> &aNames)
{
    aNames.clear();
    int const fdDup = fcntl(fdDir, F_DUPFD_CLOEXEC, 0);
    if (fdDup < 0)
        return platErrnoToWin32(errno);
    DIR *pDir = fdopendir(fdDup);
    if (!pDir)
    {
        int const iErr = errno;
        close(fdDup);
        return platErrnoToWin32(iErr);
    }
    rewinddir(pDir);
    DWORD dwErr = ERROR_SUCCESS;
    try
    {
        for (;;)
        {
            errno = 0;
            struct dirent *pEnt = readdir(pDir);
            if (!pEnt)
            {
                if (errno)
                    dwErr = platErrnoToWin32(errno);
                break;
            }
            PLATDIRNAME Name;
            Name.strName = pEnt->d_name;
            if (!platUtf8ToUtf16(pEnt->d_name, Name.wstrName))
                continue;
            /* Upper-cased once here, so the sort compares keys only; 0 and 1 put "." and ".." first. */
            if (Name.wstrName == u".")
                Name.wstrKey.assign(1, (char16_t)0);
            else if (Name.wstrName == u"..")
                Name.wstrKey.assign(1, (char16_t)1);
            else
            {
                Name.wstrKey.resize(Name.wstrName.size());
                for (size_t i = 0; i < Name.wstrName.size(); i++)
                    Name.wstrKey[i] = platNameUpcase(Name.wstrName[i]);
            }
            aNames.push_back(std::move(Name));
        }
        std::sort(aNames.begin(), aNames.end(), [](const PLATDIRNAME &A, const PLATDIRNAME &B)
                  {
                      int const iDiff = A.wstrKey.compare(B.wstrKey);
                      return iDiff != 0 ? iDiff < 0 : A.wstrName < B.wstrName;
                  });
    }
    catch (const std::bad_alloc &)
    {
        dwErr = ERROR_NOT_ENOUGH_MEMORY;
    }
    closedir(pDir);
    return dwErr;
}
