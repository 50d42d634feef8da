/*
 * Symbolic links of the platform layer: CreateSymbolicLinkW and the reparse
 * data DeviceIoControl(FSCTL_GET_REPARSE_POINT) reads back.
 *
 * A link is a POSIX symbolic link.  An absolute target (one with a root:
 * a drive, a leading separator) is stored as its POSIX path, so Linux
 * programs follow it; a relative one keeps its text with '/' separators.
 * Reading back turns a POSIX path into \??\ plus its DOS path (flags 0) and
 * a relative target into '\' separators (SYMLINK_FLAG_RELATIVE).  No
 * privilege is needed to make a link.
 */
#include "platform-internal.h"
#include "dospath.h"
#include "symlink.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

/** The fixed part of the symbolic-link reparse buffer. */
struct PLATSYMLINKREPARSE
{
    uint32_t    uReparseTag;
    uint16_t    cbReparseData;
    uint16_t    uReserved;
    uint16_t    offSubstituteName;
    uint16_t    cbSubstituteName;
    uint16_t    offPrintName;
    uint16_t    cbPrintName;
    uint32_t    fFlags;
    /* the path buffer follows */
};
static_assert(sizeof(PLATSYMLINKREPARSE) == 20, "symbolic-link reparse buffer layout");

BOOL platSymlinkFail(DWORD dwErr)
{
    SetLastError(dwErr);
    return FALSE;
}

} /* anonymous namespace */


BOOLEAN WINAPI CreateSymbolicLinkW(LPCWSTR pwszSymlinkFileName, LPCWSTR pwszTargetFileName, DWORD fFlags)
{
    if (platFaultCheck("CreateSymbolicLinkW"))
        return FALSE;
    /* 0x2 is SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE, which changes nothing here. */
    if (!pwszSymlinkFileName || !pwszTargetFileName || !*pwszTargetFileName || (fFlags & ~(DWORD)3))
        return platSymlinkFail(ERROR_INVALID_PARAMETER);

    std::string strLink;
    PLATDOSPATHKIND enmKind;
    DWORD dwErr = platDosPathToPosix(pwszSymlinkFileName, strLink, &enmKind);
    if (dwErr != ERROR_SUCCESS)
        return platSymlinkFail(dwErr);
    if (enmKind != PLATDOSPATHKIND_POSIX)
        return platSymlinkFail(ERROR_ACCESS_DENIED);

    std::string strTarget;
    if (!platUtf16ToUtf8(pwszTargetFileName, strTarget))
        return platSymlinkFail(ERROR_INVALID_NAME);
    bool const fRooted = strTarget[0] == '\\' || strTarget[0] == '/'
                      || (strTarget.size() >= 2 && strTarget[1] == ':');
    if (fRooted)
    {
        std::string strPosixTarget;
        dwErr = platDosPathToPosixUtf8(strTarget.c_str(), strPosixTarget, &enmKind);
        if (dwErr != ERROR_SUCCESS)
            return platSymlinkFail(dwErr);
        if (enmKind != PLATDOSPATHKIND_POSIX)
            return platSymlinkFail(ERROR_INVALID_PARAMETER);
        strTarget = strPosixTarget;
    }
    else
        for (char &ch : strTarget)
            if (ch == '\\')
                ch = '/';

    if (symlink(strTarget.c_str(), strLink.c_str()) != 0)
    {
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : platPathErrnoToWin32(errno, strLink.c_str()));
        return FALSE;
    }
    return TRUE;
}


BOOL platSymlinkReparseQuery(int fd, void *pvOut, DWORD cbOut, LPDWORD pcbReturned)
{
    struct stat St;
    if (fstat(fd, &St) != 0)
        return platSymlinkFail(platErrnoToWin32(errno));
    if (!S_ISLNK(St.st_mode))
        return platSymlinkFail(ERROR_NOT_A_REPARSE_POINT);

    std::vector<char> abTarget(St.st_size > 0 ? (size_t)St.st_size + 2 : 4098);
    ssize_t cch = readlinkat(fd, "", abTarget.data(), abTarget.size() - 1);
    if (cch < 0)
        return platSymlinkFail(platErrnoToWin32(errno));
    std::string strTarget(abTarget.data(), (size_t)cch);

    std::string strSubstitute, strPrint;
    uint32_t fFlags = 0;
    if (!strTarget.empty() && strTarget[0] == '/')
    {
        DWORD const dwErr = platDosPathFromPosix(strTarget.c_str(), strPrint);
        if (dwErr != ERROR_SUCCESS)
            return platSymlinkFail(dwErr);
        strSubstitute = "\\??\\" + strPrint;
    }
    else
    {
        for (char &ch : strTarget)
            if (ch == '/')
                ch = '\\';
        strPrint = strSubstitute = strTarget;
        fFlags = SYMLINK_FLAG_RELATIVE;
    }
    std::u16string wstrSubstitute, wstrPrint;
    if (!platUtf8ToUtf16(strSubstitute.c_str(), wstrSubstitute) || !platUtf8ToUtf16(strPrint.c_str(), wstrPrint))
        return platSymlinkFail(ERROR_INVALID_NAME);

    size_t const cbSubstitute = wstrSubstitute.size() * sizeof(WCHAR);
    size_t const cbPrint = wstrPrint.size() * sizeof(WCHAR);
    size_t const cbPaths = cbSubstitute + cbPrint;
    size_t const cbTotal = sizeof(PLATSYMLINKREPARSE) + cbPaths;
    if (cbTotal > MAXIMUM_REPARSE_DATA_BUFFER_SIZE)
        return platSymlinkFail(ERROR_FILENAME_EXCED_RANGE);
    if (!pvOut || cbOut < cbTotal)
        return platSymlinkFail(ERROR_INSUFFICIENT_BUFFER);

    PLATSYMLINKREPARSE Hdr;
    Hdr.uReparseTag       = IO_REPARSE_TAG_SYMLINK;
    Hdr.cbReparseData     = (uint16_t)(cbTotal - 8);
    Hdr.uReserved         = 0;
    Hdr.offSubstituteName = 0;
    Hdr.cbSubstituteName  = (uint16_t)cbSubstitute;
    Hdr.offPrintName      = (uint16_t)cbSubstitute;
    Hdr.cbPrintName       = (uint16_t)cbPrint;
    Hdr.fFlags            = fFlags;
    uint8_t *pbOut = (uint8_t *)pvOut;
    memcpy(pbOut, &Hdr, sizeof(Hdr));
    memcpy(pbOut + sizeof(Hdr), wstrSubstitute.data(), cbSubstitute);
    memcpy(pbOut + sizeof(Hdr) + cbSubstitute, wstrPrint.data(), cbPrint);
    if (pcbReturned)
        *pcbReturned = (DWORD)cbTotal;
    return TRUE;
}
