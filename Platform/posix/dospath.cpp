/*
 * DOS path mapping: DOS names (drive letters, rooted and relative names, UNC
 * and device names) to POSIX paths and back, the drive table from
 * PLATFORM_DRIVES, the ENOENT split into file-not-found and path-not-found,
 * and the UTF-16/UTF-8 conversions the path functions share.  See dospath.h.
 *
 * The mapping works on UTF-8 (separators are ASCII, so byte-wise work is
 * safe) and allocates through std::string; allocation failure answers
 * ERROR_NOT_ENOUGH_MEMORY and never leaves the layer as an exception.
 */
#include "dospath.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <vector>

namespace
{

/** One row of the drive table. */
struct PlatDrive
{
    char        chLetter;   /* upper case */
    std::string strDir;     /* "" for the POSIX root, else an absolute directory without trailing '/' */
};

char platUpper(char ch)
{
    return ch >= 'a' && ch <= 'z' ? (char)(ch - 'a' + 'A') : ch;
}

bool platIsAlpha(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

bool platEqualsNoCase(const std::string &str, size_t off, const char *pszAscii)
{
    size_t const cch = strlen(pszAscii);
    if (off > str.size() || str.size() - off < cch)
        return false;
    for (size_t i = 0; i < cch; i++)
        if (platUpper(str[off + i]) != platUpper(pszAscii[i]))
            return false;
    return true;
}

/** Parses a drive table text: C: is the root unless a row replaces it; malformed rows are skipped. */
std::vector<PlatDrive> platDriveTableParse(const char *pszTable)
{
    std::vector<PlatDrive> aDrives;
    aDrives.push_back(PlatDrive{ 'C', std::string() });
    if (!pszTable)
        return aDrives;
    std::string const strTable(pszTable);
    size_t off = 0;
    while (off <= strTable.size())
    {
        size_t offEnd = strTable.find(';', off);
        if (offEnd == std::string::npos)
            offEnd = strTable.size();
        std::string const strRow = strTable.substr(off, offEnd - off);
        off = offEnd + 1;
        if (strRow.size() < 3 || !platIsAlpha(strRow[0]) || strRow[1] != '=' || strRow[2] != '/')
            continue;
        std::string strDir = strRow.substr(2);
        while (strDir.size() > 1 && strDir.back() == '/')
            strDir.pop_back();
        if (strDir == "/")
            strDir.clear();
        char const chLetter = platUpper(strRow[0]);
        bool fReplaced = false;
        for (PlatDrive &Drive : aDrives)
            if (Drive.chLetter == chLetter)
            {
                Drive.strDir = strDir;
                fReplaced = true;
            }
        if (!fReplaced)
            aDrives.push_back(PlatDrive{ chLetter, strDir });
    }
    return aDrives;
}

/** Set when this thread's drive table cache has been destroyed: code that runs
    later as the thread ends (destructors of thread-local objects made before
    the cache, key destructors, the thread detach) still maps names. */
thread_local bool t_fDriveTableCacheGone = false;

/**
 * The drive table of this thread's last mapping, with the setting's text it
 * was parsed from, so that a mapping parses the table again only when the
 * setting changed (or appeared or went away) since.
 */
struct PlatDriveTableCache
{
    bool                    fValid = false;
    bool                    fSet = false;       /* PLATFORM_DRIVES was set */
    std::string             strText;            /* its text when set */
    std::vector<PlatDrive>  aDrives;

    ~PlatDriveTableCache() { t_fDriveTableCacheGone = true; }
};

/**
 * The drive table as PLATFORM_DRIVES says now.  The reference stays good
 * until this thread's next call, or is to @a aUncached (parsed into it) once
 * the thread's cache is gone; a failed allocation throws with the cache left
 * invalid.
 */
const std::vector<PlatDrive> &platDriveTable(std::vector<PlatDrive> &aUncached)
{
    const char *pszTable = getenv("PLATFORM_DRIVES");
    if (t_fDriveTableCacheGone)
    {
        aUncached = platDriveTableParse(pszTable);
        return aUncached;
    }
    static thread_local PlatDriveTableCache t_Cache;
    if (   t_Cache.fValid
        && t_Cache.fSet == (pszTable != nullptr)
        && (!pszTable || t_Cache.strText == pszTable))
        return t_Cache.aDrives;

    t_Cache.fValid = false;
    std::vector<PlatDrive> aDrives = platDriveTableParse(pszTable);
    if (pszTable)
        t_Cache.strText.assign(pszTable);
    else
        t_Cache.strText.clear();
    t_Cache.fSet    = pszTable != nullptr;
    t_Cache.aDrives = std::move(aDrives);
    t_Cache.fValid  = true;
    return t_Cache.aDrives;
}

/** Whether a rooted name is already in normal form: no empty, "." or ".." component (a trailing '/' aside). */
bool platIsNormalRooted(const std::string &strRooted)
{
    if (strRooted.empty() || strRooted[0] != '/')
        return false;
    size_t const cch = strRooted.size();
    for (size_t off = 1; off < cch;)
    {
        size_t offEnd = strRooted.find('/', off);
        if (offEnd == std::string::npos)
            offEnd = cch;
        size_t const cchComp = offEnd - off;
        if (   (cchComp == 0 && offEnd < cch)
            || (cchComp == 1 && strRooted[off] == '.')
            || (cchComp == 2 && strRooted[off] == '.' && strRooted[off + 1] == '.'))
            return false;
        off = offEnd + 1;
    }
    return true;
}

/** Appends a rooted name ('/'-separated) to a drive directory, normalising "." and "..". */
void platAppendNormalised(std::string &strOut, const std::string &strRooted)
{
    if (platIsNormalRooted(strRooted))
    {
        /* Joining the components again would give the same text. */
        strOut += strRooted;
        return;
    }
    std::vector<std::string> aComps;
    size_t off = 0;
    while (off < strRooted.size())
    {
        size_t offEnd = strRooted.find('/', off);
        if (offEnd == std::string::npos)
            offEnd = strRooted.size();
        std::string strComp = strRooted.substr(off, offEnd - off);
        off = offEnd + 1;
        if (strComp.empty() || strComp == ".")
            continue;
        if (strComp == "..")
        {
            if (!aComps.empty())
                aComps.pop_back();
            continue;
        }
        aComps.push_back(std::move(strComp));
    }
    for (const std::string &strComp : aComps)
    {
        strOut += '/';
        strOut += strComp;
    }
    bool const fTrailingSlash = !strRooted.empty() && strRooted.back() == '/';
    if (aComps.empty() || fTrailingSlash)
        strOut += '/';
}

DWORD platDosPathMap(std::string strPath, std::string &strPosix, PLATDOSPATHKIND *penmKind)
{
    *penmKind = PLATDOSPATHKIND_POSIX;
    if (strPath.empty())
        return ERROR_PATH_NOT_FOUND;
    for (char &ch : strPath)
        if (ch == '\\')
            ch = '/';

    /* Device, long-name and UNC prefixes. */
    if (strPath.size() >= 2 && strPath[0] == '/' && strPath[1] == '/')
    {
        if (strPath.size() >= 4 && (strPath[2] == '.' || strPath[2] == '?') && strPath[3] == '/')
        {
            if (strPath[2] == '?')
            {
                if (platEqualsNoCase(strPath, 4, "UNC/"))
                    return ERROR_BAD_NETPATH;
                strPath.erase(0, 4);
                return platDosPathMap(std::move(strPath), strPosix, penmKind);
            }
            if (strPath.size() == 7 && platEqualsNoCase(strPath, 4, "NUL"))
            {
                *penmKind = PLATDOSPATHKIND_NULL_DEVICE;
                strPosix = "/dev/null";
                return ERROR_SUCCESS;
            }
            if (platEqualsNoCase(strPath, 4, "pipe/") && strPath.size() > 9)
            {
                *penmKind = PLATDOSPATHKIND_PIPE;
                strPosix = strPath.substr(9);
                return ERROR_SUCCESS;
            }
            return ERROR_FILE_NOT_FOUND;
        }
        return ERROR_BAD_NETPATH;
    }

    /* The null device by its bare name. */
    if (   (strPath.size() == 3 && platEqualsNoCase(strPath, 0, "NUL"))
        || (strPath.size() == 4 && platEqualsNoCase(strPath, 0, "NUL:")))
    {
        *penmKind = PLATDOSPATHKIND_NULL_DEVICE;
        strPosix = "/dev/null";
        return ERROR_SUCCESS;
    }

    /* Drive letters. */
    if (strPath.size() >= 2 && strPath[1] == ':' && platIsAlpha(strPath[0]))
    {
        char const chLetter = platUpper(strPath[0]);
        std::vector<PlatDrive> aUncached;
        const std::vector<PlatDrive> &aDrives = platDriveTable(aUncached);
        const PlatDrive *pDrive = nullptr;
        for (const PlatDrive &Drive : aDrives)
            if (Drive.chLetter == chLetter)
                pDrive = &Drive;
        if (!pDrive)
            return ERROR_PATH_NOT_FOUND;
        std::string const strRest = strPath.substr(2);
        if (!strRest.empty() && strRest[0] == '/')
        {
            strPosix = pDrive->strDir;
            platAppendNormalised(strPosix, strRest);
            return ERROR_SUCCESS;
        }
        /* Drive-relative: the current directory is always on C:, other drives start at their root. */
        if (chLetter == 'C' && pDrive->strDir.empty())
            strPosix = strRest.empty() ? std::string(".") : strRest;
        else
        {
            strPosix = pDrive->strDir;
            platAppendNormalised(strPosix, "/" + strRest);
        }
        return ERROR_SUCCESS;
    }

    /* Rooted on the current drive (C:). */
    if (strPath[0] == '/')
    {
        std::vector<PlatDrive> aUncached;
        const std::vector<PlatDrive> &aDrives = platDriveTable(aUncached);
        strPosix = aDrives[0].strDir;
        platAppendNormalised(strPosix, strPath);
        return ERROR_SUCCESS;
    }

    /* Relative to the current directory. */
    strPosix = std::move(strPath);
    return ERROR_SUCCESS;
}

} /* anonymous namespace */

bool platUtf16ToUtf8(LPCWSTR pwsz, std::string &str)
{
    /* The ASCII run at the front (usually all of a path) in one go, the rest unit by unit. */
    size_t cwcAscii = 0;
    while (pwsz[cwcAscii] && pwsz[cwcAscii] < 0x80)
        cwcAscii++;
    str.resize(cwcAscii);
    for (size_t i = 0; i < cwcAscii; i++)
        str[i] = (char)pwsz[i];
    for (size_t i = cwcAscii; pwsz[i]; i++)
    {
        uint32_t uCp = pwsz[i];
        if (uCp >= 0xd800 && uCp <= 0xdbff)
        {
            uint32_t const uLow = pwsz[i + 1];
            if (uLow < 0xdc00 || uLow > 0xdfff)
                return false;
            uCp = 0x10000 + ((uCp - 0xd800) << 10) + (uLow - 0xdc00);
            i++;
        }
        else if (uCp >= 0xdc00 && uCp <= 0xdfff)
            return false;
        if (uCp < 0x80)
            str += (char)uCp;
        else if (uCp < 0x800)
        {
            str += (char)(0xc0 | (uCp >> 6));
            str += (char)(0x80 | (uCp & 0x3f));
        }
        else if (uCp < 0x10000)
        {
            str += (char)(0xe0 | (uCp >> 12));
            str += (char)(0x80 | ((uCp >> 6) & 0x3f));
            str += (char)(0x80 | (uCp & 0x3f));
        }
        else
        {
            str += (char)(0xf0 | (uCp >> 18));
            str += (char)(0x80 | ((uCp >> 12) & 0x3f));
            str += (char)(0x80 | ((uCp >> 6) & 0x3f));
            str += (char)(0x80 | (uCp & 0x3f));
        }
    }
    return true;
}

bool platUtf8ToUtf16(const char *psz, std::u16string &wstr)
{
    wstr.clear();
    const unsigned char *pb = (const unsigned char *)psz;
    while (*pb)
    {
        uint32_t uCp;
        unsigned cTrail;
        if (*pb < 0x80)
        {
            uCp = *pb;
            cTrail = 0;
        }
        else if ((*pb & 0xe0) == 0xc0)
        {
            uCp = *pb & 0x1f;
            cTrail = 1;
        }
        else if ((*pb & 0xf0) == 0xe0)
        {
            uCp = *pb & 0x0f;
            cTrail = 2;
        }
        else if ((*pb & 0xf8) == 0xf0)
        {
            uCp = *pb & 0x07;
            cTrail = 3;
        }
        else
            return false;
        pb++;
        for (unsigned i = 0; i < cTrail; i++, pb++)
        {
            if ((*pb & 0xc0) != 0x80)
                return false;
            uCp = (uCp << 6) | (*pb & 0x3f);
        }
        static const uint32_t s_auMin[4] = { 0, 0x80, 0x800, 0x10000 };
        if (uCp < s_auMin[cTrail] || uCp > 0x10ffff || (uCp >= 0xd800 && uCp <= 0xdfff))
            return false;
        if (uCp >= 0x10000)
        {
            wstr += (char16_t)(0xd800 + ((uCp - 0x10000) >> 10));
            wstr += (char16_t)(0xdc00 + ((uCp - 0x10000) & 0x3ff));
        }
        else
            wstr += (char16_t)uCp;
    }
    return true;
}

DWORD platDosPathToPosixUtf8(const char *pszDosPath, std::string &strPosix, PLATDOSPATHKIND *penmKind)
{
    if (!pszDosPath || !penmKind)
        return ERROR_INVALID_PARAMETER;
    try
    {
        return platDosPathMap(std::string(pszDosPath), strPosix, penmKind);
    }
    catch (const std::bad_alloc &)
    {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

DWORD platDosPathToPosix(LPCWSTR pwszDosPath, std::string &strPosix, PLATDOSPATHKIND *penmKind)
{
    if (!pwszDosPath || !penmKind)
        return ERROR_INVALID_PARAMETER;
    try
    {
        std::string strPath;
        if (!platUtf16ToUtf8(pwszDosPath, strPath))
            return ERROR_INVALID_NAME;
        return platDosPathMap(std::move(strPath), strPosix, penmKind);
    }
    catch (const std::bad_alloc &)
    {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

DWORD platDosPathFromPosix(const char *pszPosixPath, std::string &strDos)
{
    if (!pszPosixPath || pszPosixPath[0] != '/')
        return ERROR_INVALID_PARAMETER;
    try
    {
        std::string const strPath(pszPosixPath);
        std::vector<PlatDrive> aUncached;
        const std::vector<PlatDrive> &aDrives = platDriveTable(aUncached);
        const PlatDrive *pBest = nullptr;
        for (const PlatDrive &Drive : aDrives)
        {
            size_t const cchDir = Drive.strDir.size();
            bool const fHolds = strPath.compare(0, cchDir, Drive.strDir) == 0
                             && (strPath.size() == cchDir || strPath[cchDir] == '/');
            if (fHolds && (!pBest || cchDir > pBest->strDir.size()))
                pBest = &Drive;
        }
        if (!pBest)
            return ERROR_PATH_NOT_FOUND;
        strDos.assign(1, pBest->chLetter);
        strDos += ':';
        std::string strRest = strPath.substr(pBest->strDir.size());
        if (strRest.empty())
            strRest.assign(1, '/');
        for (char &ch : strRest)
            if (ch == '/')
                ch = '\\';
        strDos += strRest;
        return ERROR_SUCCESS;
    }
    catch (const std::bad_alloc &)
    {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

DWORD platPathErrnoToWin32(int iErrno, const char *pszPosixPath)
{
    if (iErrno != ENOENT || !pszPosixPath)
        return platErrnoToWin32(iErrno);
    /* Which component is missing: the last one, or a directory on the way? */
    const char *pszSlash = strrchr(pszPosixPath, '/');
    if (!pszSlash)
        return ERROR_FILE_NOT_FOUND;
    /* Skip trailing separators ("dir/missing/" still names 'missing'). */
    size_t cchDir = (size_t)(pszSlash - pszPosixPath);
    if (pszSlash[1] == '\0')
    {
        while (cchDir > 0 && pszPosixPath[cchDir - 1] != '/')
            cchDir--;
        if (cchDir == 0)
            return ERROR_FILE_NOT_FOUND;
        cchDir--;
    }
    if (cchDir == 0)
        return ERROR_FILE_NOT_FOUND;    /* parent is the root */
    char szDir[4096];
    if (cchDir >= sizeof(szDir))
        return ERROR_PATH_NOT_FOUND;
    memcpy(szDir, pszPosixPath, cchDir);
    szDir[cchDir] = '\0';
    struct stat St;
    if (stat(szDir, &St) == 0 && S_ISDIR(St.st_mode))
        return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}
