/*
 * shell32's SHGetFolderPathW (platform/winshell.h): the user's profile and
 * documents folders over the POSIX home directory.
 */
#include "platform-internal.h"
#include "dospath.h"

#include <platform/winshell.h>

#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

/** The POSIX home directory: HOME when set, else the password entry's (false when neither). */
bool platShellHome(std::string &strHome)
{
    const char *pszHome = getenv("HOME");
    if (pszHome)
    {
        strHome = pszHome;
        // A HOME that is set but empty fails here; the password entry is not tried.
        return !strHome.empty();
    }
    long cbBuf = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit, hence the fallback size.
    std::vector<char> abBuf(cbBuf > 0 ? (size_t)cbBuf : 16384);
    struct passwd Pwd;
    struct passwd *pPwd = nullptr;
    if (getpwuid_r(getuid(), &Pwd, abBuf.data(), abBuf.size(), &pPwd) != 0 || !pPwd || !pPwd->pw_dir)
        return false;
    // pw_dir points into abBuf, so the string is copied before the buffer goes away.
    strHome = pPwd->pw_dir;
    return !strHome.empty();
}

} /* anonymous namespace */


// Builds the folder as a POSIX path, converts it to a DOS path in UTF-16 and copies that out. The
// caller's buffer must have room for MAX_PATH units, since no size is passed.
HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pwszPath)
{
    (void)hwnd;
    if (platFaultCheck("SHGetFolderPathW"))
        return E_FAIL;
    if (!pwszPath || hToken || (dwFlags != SHGFP_TYPE_CURRENT && dwFlags != SHGFP_TYPE_DEFAULT))
        return E_INVALIDARG;
    int const iFolder = csidl & 0xff;   /* the high bits are CSIDL_FLAG_* modifiers */
    if (iFolder != CSIDL_PROFILE && iFolder != CSIDL_PERSONAL)
        return E_INVALIDARG;

    std::string strPosix;
    // A relative home is refused; indexing is valid because success means a non-empty string.
    if (!platShellHome(strPosix) || strPosix[0] != '/')
        return E_FAIL;
    if (iFolder == CSIDL_PERSONAL)
        strPosix += "/Documents";
    std::string strDos;
    std::u16string wstrDos;
    if (platDosPathFromPosix(strPosix.c_str(), strDos) != ERROR_SUCCESS || !platUtf8ToUtf16(strDos.c_str(), wstrDos))
        return E_FAIL;
    // The terminator needs a place too, so with MAX_PATH at 260 the longest accepted path is 259
    // units.
    if (wstrDos.size() >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
    memcpy(pwszPath, wstrDos.c_str(), (wstrDos.size() + 1) * sizeof(WCHAR));

    // A missing documents folder is not created: the path is already written, and S_FALSE reports
    // its absence.
    struct stat St;
    if (iFolder == CSIDL_PERSONAL && (stat(strPosix.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)))
        return S_FALSE;
    return S_OK;
}
