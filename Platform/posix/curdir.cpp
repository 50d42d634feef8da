/*
 * The current directory and full path names of the platform layer:
 * GetCurrentDirectoryW and SetCurrentDirectoryW over the process's real
 * working directory (getcwd/chdir, reported in its DOS form), and
 * GetFullPathNameW as pure string work over it.
 *
 * Like Windows, the layer remembers a current directory per drive: the
 * directory of the drive the process leaves is kept when SetCurrentDirectoryW
 * moves to another drive, so "X:" and "X:rel" resolve against it; a drive
 * never visited resolves against its root ("X:\").  Full path names join
 * relative names to the current directory, root-relative names to the
 * current drive, turn '/' into '\', drop "." and empty components, let ".."
 * climb no higher than the root and keep a trailing separator.
 */
#include "dospath.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace
{

std::mutex  g_DriveDirLock;
/** Remembered current directories of drives other than the current one ("" when none). */
std::string g_astrDriveDirs[26];

char platCurUpper(char ch)
{
    return ch >= 'a' && ch <= 'z' ? (char)(ch - 'a' + 'A') : ch;
}

bool platCurIsAlpha(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

/** The current directory in DOS form (UTF-8); a Win32 error on failure. */
DWORD platCurDirDos(std::string &strDos)
{
    std::vector<char> abBuf(PATH_MAX + 1);
    if (!getcwd(abBuf.data(), abBuf.size()))
        return platErrnoToWin32(errno);
    return platDosPathFromPosix(abBuf.data(), strDos);
}

/** The current directory of a drive (upper-case letter): the real one, a remembered one, or its root. */
std::string platCurDirOfDrive(char chDrive)
{
    std::string strCur;
    if (platCurDirDos(strCur) == ERROR_SUCCESS && !strCur.empty() && platCurUpper(strCur[0]) == chDrive)
        return strCur;
    std::lock_guard<std::mutex> Guard(g_DriveDirLock);
    std::string const &strKept = g_astrDriveDirs[chDrive - 'A'];
    if (!strKept.empty())
        return strKept;
    return std::string(1, chDrive) + ":\\";
}

/** Appends the components of @a strRel to @a strOut (which ends at a root of length @a cchRoot). */
void platFullPathAppend(std::string &strOut, size_t cchRoot, const std::string &strRel)
{
    size_t off = 0;
    while (off <= strRel.size())
    {
        size_t offEnd = strRel.find('\\', off);
        if (offEnd == std::string::npos)
            offEnd = strRel.size();
        std::string const strComp = strRel.substr(off, offEnd - off);
        if (strComp == "..")
        {
            /* Drop the last component, never the root. */
            size_t cch = strOut.size();
            if (cch > cchRoot && strOut[cch - 1] == '\\')
                cch--;
            while (cch > cchRoot && strOut[cch - 1] != '\\')
                cch--;
            strOut.resize(cch);
        }
        else if (!strComp.empty() && strComp != ".")
        {
            if (!strOut.empty() && strOut.back() != '\\')
                strOut += '\\';
            strOut += strComp;
        }
        if (offEnd == strRel.size())
            break;
        off = offEnd + 1;
    }
    /* A trailing separator of the input stays (never doubled). */
    if (!strRel.empty() && strRel.back() == '\\' && strOut.back() != '\\')
        strOut += '\\';
}

/** The full path of a DOS name (UTF-8, '\' separators); a Win32 error on failure. */
DWORD platFullPath(std::string strIn, std::string &strOut)
{
    for (char &ch : strIn)
        if (ch == '/')
            ch = '\\';
    if (strIn.size() >= 4 && strIn[0] == '\\' && strIn[1] == '\\' && strIn[2] == '?' && strIn[3] == '\\')
    {
        strOut = strIn;     /* long-name prefix: taken as it is */
        return ERROR_SUCCESS;
    }
    if (strIn.size() >= 2 && strIn[0] == '\\' && strIn[1] == '\\')
    {
        /* UNC or device: the root is "\\server\share" ("\\.\device"). */
        size_t offServerEnd = strIn.find('\\', 2);
        if (offServerEnd == std::string::npos)
        {
            strOut = strIn;
            return ERROR_SUCCESS;
        }
        size_t offShareEnd = strIn.find('\\', offServerEnd + 1);
        if (offShareEnd == std::string::npos)
        {
            strOut = strIn;
            return ERROR_SUCCESS;
        }
        strOut = strIn.substr(0, offShareEnd);
        size_t const cchRoot = strOut.size();
        platFullPathAppend(strOut, cchRoot, strIn.substr(offShareEnd + 1));
        if (strOut.size() == cchRoot && strIn.size() > offShareEnd)
            strOut += '\\';
        return ERROR_SUCCESS;
    }

    std::string strBase;
    std::string strRel;
    if (strIn.size() >= 2 && strIn[1] == ':' && platCurIsAlpha(strIn[0]))
    {
        char const chDrive = platCurUpper(strIn[0]);
        if (strIn.size() >= 3 && strIn[2] == '\\')
        {
            strBase = std::string(1, chDrive) + ":\\";
            strRel = strIn.substr(3);
        }
        else
        {
            strBase = platCurDirOfDrive(chDrive);
            strRel = strIn.substr(2);
        }
    }
    else
    {
        std::string strCur;
        DWORD const dwErr = platCurDirDos(strCur);
        if (dwErr != ERROR_SUCCESS)
            return dwErr;
        if (!strIn.empty() && strIn[0] == '\\')
        {
            strBase = strCur.substr(0, 2) + "\\";
            strRel = strIn.substr(1);
        }
        else
        {
            strBase = strCur;
            strRel = strIn;
        }
    }
    /* The base is absolute ("X:\..."); its root is "X:\". */
    strOut = strBase.substr(0, 3);
    platFullPathAppend(strOut, 3, strBase.substr(3));
    if (!strOut.empty() && strOut.back() == '\\' && strOut.size() > 3)
        strOut.pop_back();
    platFullPathAppend(strOut, 3, strRel);
    return ERROR_SUCCESS;
}

/** Copies a UTF-8 result out as UTF-16 the GetCurrentDirectoryW way: the length, or the size needed. */
DWORD platCopyOut(const std::string &str, DWORD cwcBuffer, LPWSTR pwszBuffer, std::u16string &wstr)
{
    if (!platUtf8ToUtf16(str.c_str(), wstr))
    {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    if (cwcBuffer <= wstr.size() || !pwszBuffer)
        return (DWORD)wstr.size() + 1;
    memcpy(pwszBuffer, wstr.c_str(), (wstr.size() + 1) * sizeof(WCHAR));
    return (DWORD)wstr.size();
}

} /* anonymous namespace */


DWORD WINAPI GetFullPathNameW(LPCWSTR pwszName, DWORD cwcBuffer, LPWSTR pwszBuffer, LPWSTR *ppwszFilePart)
{
    if (platFaultCheck("GetFullPathNameW"))
        return 0;
    if (ppwszFilePart)
        *ppwszFilePart = nullptr;
    std::string strIn;
    if (!pwszName || !platUtf16ToUtf8(pwszName, strIn) || strIn.empty())
    {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    try
    {
        std::string strFull;
        DWORD const dwErr = platFullPath(strIn, strFull);
        if (dwErr != ERROR_SUCCESS)
        {
            SetLastError(dwErr);
            return 0;
        }
        std::u16string wstr;
        DWORD const cwc = platCopyOut(strFull, cwcBuffer, pwszBuffer, wstr);
        if (cwc && cwc < cwcBuffer && ppwszFilePart && !wstr.empty() && wstr.back() != u'\\')
        {
            size_t const offSlash = wstr.rfind(u'\\');
            *ppwszFilePart = pwszBuffer + (offSlash == std::u16string::npos ? 0 : offSlash + 1);
        }
        return cwc;
    }
    catch (const std::bad_alloc &)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}


DWORD WINAPI GetCurrentDirectoryW(DWORD cwcBuffer, LPWSTR pwszBuffer)
{
    if (platFaultCheck("GetCurrentDirectoryW"))
        return 0;
    try
    {
        std::string strCur;
        DWORD const dwErr = platCurDirDos(strCur);
        if (dwErr != ERROR_SUCCESS)
        {
            SetLastError(dwErr);
            return 0;
        }
        std::u16string wstr;
        return platCopyOut(strCur, cwcBuffer, pwszBuffer, wstr);
    }
    catch (const std::bad_alloc &)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}


BOOL WINAPI SetCurrentDirectoryW(LPCWSTR pwszPath)
{
    if (platFaultCheck("SetCurrentDirectoryW"))
        return FALSE;
    if (!pwszPath)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try
    {
        std::string     strPosix;
        PLATDOSPATHKIND enmKind;
        DWORD dwErr = platDosPathToPosix(pwszPath, strPosix, &enmKind);
        if (dwErr == ERROR_SUCCESS && enmKind != PLATDOSPATHKIND_POSIX)
            dwErr = ERROR_DIRECTORY;
        if (dwErr != ERROR_SUCCESS)
        {
            SetLastError(dwErr);
            return FALSE;
        }
        struct stat St;
        if (stat(strPosix.c_str(), &St) != 0)
        {
            SetLastError(platPathErrnoToWin32(errno, strPosix.c_str()));
            return FALSE;
        }
        if (!S_ISDIR(St.st_mode))
        {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        std::string strOld;
        bool const fHaveOld = platCurDirDos(strOld) == ERROR_SUCCESS && !strOld.empty();
        if (chdir(strPosix.c_str()) != 0)
        {
            SetLastError(platPathErrnoToWin32(errno, strPosix.c_str()));
            return FALSE;
        }
        /* Keep the directory of a drive being left. */
        std::string strNew;
        if (fHaveOld && platCurDirDos(strNew) == ERROR_SUCCESS && !strNew.empty()
            && platCurUpper(strNew[0]) != platCurUpper(strOld[0]) && platCurIsAlpha(strOld[0]))
        {
            std::lock_guard<std::mutex> Guard(g_DriveDirLock);
            g_astrDriveDirs[platCurUpper(strOld[0]) - 'A'] = strOld;
        }
        return TRUE;
    }
    catch (const std::bad_alloc &)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}
