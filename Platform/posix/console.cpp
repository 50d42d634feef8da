/*
 * Consoles of the platform layer over terminals, and the C run time's
 * descriptor calls the standard streams make (winconsole.h).
 *
 * _get_osfhandle keeps one file-kind handle per descriptor, made over a
 * duplicate of the descriptor (file.h) so that closing the run time's
 * descriptor and closing the handle stay independent.  The entry remembers
 * the file it was made for (device, inode, special device); when the
 * descriptor has since been closed and reused for another file, the stale
 * handle is closed and a new one made.  The handles are owned here and live
 * as long as their descriptor's file, as the run time's own table would.
 *
 * The console calls accept any handle whose descriptor is a tty and answer
 * for it from the terminal settings; on other handles they fail with
 * ERROR_INVALID_HANDLE, the answer Windows gives for a redirected handle.
 */
#include "file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

/** A descriptor's handle and the file it was made for. */
struct PLATCONFDHANDLE
{
    HANDLE  hHandle;
    dev_t   idDev;
    ino_t   idIno;
    dev_t   idRDev;
};

std::mutex                                  g_FdHandleLock;
std::unordered_map<int, PLATCONFDHANDLE>    g_FdHandles;

/** Fails with dwErr as the last error. */
BOOL platConFail(DWORD dwErr)
{
    SetLastError(dwErr);
    return FALSE;
}

/** The terminal descriptor behind a console handle, or -1 with the last error set. */
int platConFdOfHandle(HANDLE hConsole)
{
    int const fd = platFileFdOfHandle(hConsole);
    if (fd < 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (!isatty(fd))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return fd;
}

/** Appends the UTF-8 form of code point uCp. */
void platConPutUtf8(std::string &strOut, uint32_t uCp)
{
    if (uCp < 0x80)
        strOut += (char)uCp;
    else if (uCp < 0x800)
    {
        strOut += (char)(0xc0 | (uCp >> 6));
        strOut += (char)(0x80 | (uCp & 0x3f));
    }
    else if (uCp < 0x10000)
    {
        strOut += (char)(0xe0 | (uCp >> 12));
        strOut += (char)(0x80 | ((uCp >> 6) & 0x3f));
        strOut += (char)(0x80 | (uCp & 0x3f));
    }
    else
    {
        strOut += (char)(0xf0 | (uCp >> 18));
        strOut += (char)(0x80 | ((uCp >> 12) & 0x3f));
        strOut += (char)(0x80 | ((uCp >> 6) & 0x3f));
        strOut += (char)(0x80 | (uCp & 0x3f));
    }
}

} /* anonymous namespace */

BOOL WINAPI GetConsoleMode(HANDLE hConsole, LPDWORD pfMode)
{
    if (platFaultCheck("GetConsoleMode"))
        return FALSE;
    if (!pfMode)
        return platConFail(ERROR_INVALID_PARAMETER);
    int const fd = platConFdOfHandle(hConsole);
    if (fd < 0)
        return FALSE;
    struct termios Tio;
    if (tcgetattr(fd, &Tio) != 0)
    {
        platSetLastErrorFromErrno(errno);
        return FALSE;
    }
    DWORD fMode = 0;
    if (Tio.c_lflag & ISIG)
        fMode |= ENABLE_PROCESSED_INPUT;
    if (Tio.c_lflag & ICANON)
        fMode |= ENABLE_LINE_INPUT;
    if (Tio.c_lflag & ECHO)
        fMode |= ENABLE_ECHO_INPUT;
    *pfMode = fMode;
    return TRUE;
}

BOOL WINAPI SetConsoleMode(HANDLE hConsole, DWORD fMode)
{
    if (platFaultCheck("SetConsoleMode"))
        return FALSE;
    int const fd = platConFdOfHandle(hConsole);
    if (fd < 0)
        return FALSE;
    struct termios Tio;
    if (tcgetattr(fd, &Tio) != 0)
    {
        platSetLastErrorFromErrno(errno);
        return FALSE;
    }
    tcflag_t const fOld = Tio.c_lflag;
    Tio.c_lflag &= ~(tcflag_t)(ISIG | ICANON | ECHO);
    if (fMode & ENABLE_PROCESSED_INPUT)
        Tio.c_lflag |= ISIG;
    if (fMode & ENABLE_LINE_INPUT)
        Tio.c_lflag |= ICANON;
    if (fMode & ENABLE_ECHO_INPUT)
        Tio.c_lflag |= ECHO;
    if (Tio.c_lflag != fOld && tcsetattr(fd, TCSANOW, &Tio) != 0)
    {
        platSetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, const void *pvBuffer, DWORD cwcToWrite, LPDWORD pcwcWritten,
                          LPVOID pvReserved)
{
    (void)pvReserved;
    if (pcwcWritten)
        *pcwcWritten = 0;
    if (platFaultCheck("WriteConsoleW"))
        return FALSE;
    if (!pvBuffer && cwcToWrite)
        return platConFail(ERROR_INVALID_PARAMETER);
    int const fd = platConFdOfHandle(hConsoleOutput);
    if (fd < 0)
        return FALSE;

    /* Encode as UTF-8, remembering how many units each code point's bytes end at. */
    WCHAR const *pwc = static_cast<WCHAR const *>(pvBuffer);
    std::string strOut;
    std::vector<std::pair<size_t, DWORD>> aEnds;
    strOut.reserve(cwcToWrite);
    aEnds.reserve(cwcToWrite);
    DWORD iwc = 0;
    while (iwc < cwcToWrite)
    {
        uint32_t uCp = pwc[iwc++];
        if (uCp >= 0xd800 && uCp < 0xdc00 && iwc < cwcToWrite && pwc[iwc] >= 0xdc00 && pwc[iwc] < 0xe000)
            uCp = 0x10000 + ((uCp - 0xd800) << 10) + (pwc[iwc++] - 0xdc00);
        else if (uCp >= 0xd800 && uCp < 0xe000)
            uCp = 0xfffd; /* a lone surrogate shows as the replacement character */
        platConPutUtf8(strOut, uCp);
        aEnds.emplace_back(strOut.size(), iwc);
    }

    size_t offWritten = 0;
    while (offWritten < strOut.size())
    {
        ssize_t const cbDone = write(fd, strOut.data() + offWritten, strOut.size() - offWritten);
        if (cbDone < 0)
        {
            if (errno == EINTR)
                continue;
            int const iErrno = errno;
            if (pcwcWritten)
            {
                DWORD cwcDone = 0;
                for (auto const &End : aEnds)
                {
                    if (End.first > offWritten)
                        break;
                    cwcDone = End.second;
                }
                *pcwcWritten = cwcDone;
            }
            platSetLastErrorFromErrno(iErrno);
            return FALSE;
        }
        offWritten += (size_t)cbDone;
    }
    if (pcwcWritten)
        *pcwcWritten = cwcToWrite;
    return TRUE;
}

int WINAPI _fileno(FILE *pFile)
{
    if (!pFile)
    {
        errno = EINVAL;
        return -1;
    }
    return fileno(pFile);
}

int WINAPI _isatty(int fd)
{
    struct stat St;
    if (fstat(fd, &St) != 0)
        return 0;
    return S_ISCHR(St.st_mode) ? 1 : 0;
}

intptr_t WINAPI _get_osfhandle(int fd)
{
    struct stat St;
    if (fd < 0 || fstat(fd, &St) != 0)
    {
        errno = EBADF;
        return (intptr_t)-1;
    }

    std::lock_guard<std::mutex> Guard(g_FdHandleLock);
    auto It = g_FdHandles.find(fd);
    if (It != g_FdHandles.end())
    {
        PLATCONFDHANDLE const &Entry = It->second;
        if (Entry.idDev == St.st_dev && Entry.idIno == St.st_ino && Entry.idRDev == St.st_rdev)
            return (intptr_t)Entry.hHandle;
        /* The descriptor was closed and reused for another file. */
        CloseHandle(Entry.hHandle);
        g_FdHandles.erase(It);
    }

    int const fOpen = fcntl(fd, F_GETFL);
    if (fOpen < 0)
    {
        errno = EBADF;
        return (intptr_t)-1;
    }
    DWORD fAccess = SYNCHRONIZE | FILE_READ_ATTRIBUTES;
    if ((fOpen & O_ACCMODE) != O_WRONLY)
        fAccess |= FILE_GENERIC_READ;
    if ((fOpen & O_ACCMODE) != O_RDONLY)
        fAccess |= FILE_GENERIC_WRITE;
    int const fdDup = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fdDup < 0)
    {
        errno = EBADF;
        return (intptr_t)-1;
    }
    HANDLE const hHandle = platFileHandleFromFd(fdDup, fAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (!hHandle)
    {
        errno = EBADF;
        return (intptr_t)-1;
    }
    g_FdHandles[fd] = PLATCONFDHANDLE{hHandle, St.st_dev, St.st_ino, St.st_rdev};
    return (intptr_t)hHandle;
}

void WINAPI _lock_file(FILE *pFile)
{
    flockfile(pFile);
}

void WINAPI _unlock_file(FILE *pFile)
{
    funlockfile(pFile);
}

int WINAPI _setmode(int fd, int fMode)
{
    if (fcntl(fd, F_GETFD) < 0)
    {
        errno = EBADF;
        return -1;
    }
    if (fMode != _O_TEXT && fMode != _O_BINARY)
    {
        errno = EINVAL;
        return -1;
    }
    return _O_BINARY;
}
