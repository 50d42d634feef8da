/*
 * The process's command line (platform/wincmdline.h, <shellapi.h>): the C
 * run time's __argc/__argv, the wide command line, the shell's splitter and
 * the local heap the splitter allocates on.
 *
 * __argc/__argv are taken from the arguments glibc hands to the layer's
 * constructor (the same array main gets), or read from /proc/self/cmdline
 * where a loader passes none.  The wide command line is built once from
 * /proc/self/cmdline: the program name in plain quotes when it holds a blank,
 * every other argument quoted by the Windows rules (backslashes doubled
 * before a quote, quotes escaped) so that CommandLineToArgvW gives the
 * arguments back unchanged.
 *
 * CommandLineToArgvW splits as the shell does: the program name runs to the
 * next blank, or inside quotes to the next quote, without escapes; in the
 * other arguments 2n backslashes before a quote give n backslashes and the
 * quote opens or closes a quoted part, 2n+1 give n backslashes and a literal
 * quote, other backslashes are literal, and inside a quoted part two quotes
 * in a row give one literal quote.
 */
#include "platform-internal.h"
#include "dospath.h"

#include <platform/wincmdline.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{

int                 g_cCrtArgs = 0;
char              **g_papszCrtArgs = nullptr;
std::once_flag      g_CrtArgsOnce;
std::once_flag      g_CmdLineOnce;
WCHAR              *g_pwszCmdLine = nullptr;

/** The raw NUL-separated /proc/self/cmdline (empty when unreadable). */
std::string platCmdLineReadProc(void)
{
    std::string strRaw;
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return strRaw;
    char achBuf[4096];
    ssize_t cbRead;
    while ((cbRead = read(fd, achBuf, sizeof(achBuf))) > 0)
        strRaw.append(achBuf, (size_t)cbRead);
    close(fd);
    return strRaw;
}

std::vector<std::string> platCmdLineSplitProc(void)
{
    std::vector<std::string> vecArgs;
    std::string strRaw = platCmdLineReadProc();
    for (size_t off = 0; off < strRaw.size();)
    {
        size_t offEnd = strRaw.find('\0', off);
        if (offEnd == std::string::npos)
            offEnd = strRaw.size();
        vecArgs.emplace_back(strRaw, off, offEnd - off);
        off = offEnd + 1;
    }
    return vecArgs;
}

/** Fallback when no constructor arguments arrived: a heap vector from /proc/self/cmdline. */
void platCrtArgsFromProc(void)
{
    if (g_papszCrtArgs)
        return;
    try
    {
        std::vector<std::string> vecArgs = platCmdLineSplitProc();
        char **papsz = (char **)std::calloc(vecArgs.size() + 1, sizeof(char *));
        if (!papsz)
            return;
        for (size_t i = 0; i < vecArgs.size(); i++)
            papsz[i] = strdup(vecArgs[i].c_str());
        g_cCrtArgs = (int)vecArgs.size();
        g_papszCrtArgs = papsz;
    }
    catch (...)
    {
    }
}

/** UTF-8 to UTF-16, replacing invalid sequences. */
std::u16string platCmdLineToWide(const std::string &str)
{
    std::u16string wstr;
    if (str.empty())
        return wstr;
    int cwc = MultiByteToWideChar(CP_UTF8, 0, str.data(), (int)str.size(), nullptr, 0);
    if (cwc <= 0)
        return wstr;
    wstr.resize((size_t)cwc);
    MultiByteToWideChar(CP_UTF8, 0, str.data(), (int)str.size(), (LPWSTR)wstr.data(), cwc);
    return wstr;
}

bool platCmdLineIsBlank(WCHAR wc)
{
    return wc == ' ' || wc == '\t';
}

/** Appends one argument (not the program name), quoted as the splitter needs it. */
void platCmdLineAppendQuoted(std::u16string &wstrCmd, const std::u16string &wstrArg)
{
    bool fNeedQuotes = wstrArg.empty();
    for (WCHAR wc : wstrArg)
        if (platCmdLineIsBlank(wc) || wc == '"' || wc == '\n' || wc == '\v')
            fNeedQuotes = true;
    if (!fNeedQuotes)
    {
        wstrCmd += wstrArg;
        return;
    }

    wstrCmd += u'"';
    size_t cBackslashes = 0;
    for (WCHAR wc : wstrArg)
    {
        if (wc == '\\')
        {
            cBackslashes++;
            continue;
        }
        if (wc == '"')
            wstrCmd.append(cBackslashes * 2 + 1, u'\\');
        else
            wstrCmd.append(cBackslashes, u'\\');
        cBackslashes = 0;
        wstrCmd += wc;
    }
    wstrCmd.append(cBackslashes * 2, u'\\');
    wstrCmd += u'"';
}

void platCmdLineBuild(void)
{
    try
    {
        std::vector<std::string> vecArgs = platCmdLineSplitProc();
        std::u16string wstrCmd;
        for (size_t i = 0; i < vecArgs.size(); i++)
        {
            std::u16string wstrArg = platCmdLineToWide(vecArgs[i]);
            if (i == 0)
            {
                bool fBlank = false;
                for (WCHAR wc : wstrArg)
                    fBlank |= platCmdLineIsBlank(wc);
                if (fBlank)
                    wstrCmd += u'"' + wstrArg + u'"';
                else
                    wstrCmd += wstrArg;
                continue;
            }
            wstrCmd += u' ';
            platCmdLineAppendQuoted(wstrCmd, wstrArg);
        }
        WCHAR *pwsz = (WCHAR *)std::malloc((wstrCmd.size() + 1) * sizeof(WCHAR));
        if (!pwsz)
            return;
        std::memcpy(pwsz, wstrCmd.c_str(), (wstrCmd.size() + 1) * sizeof(WCHAR));
        g_pwszCmdLine = pwsz;
    }
    catch (...)
    {
    }
}

/** The executable's DOS path, for the splitter's empty-command-line case. */
std::u16string platCmdLineExePath(void)
{
    char szPath[4096];
    ssize_t cch = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    if (cch <= 0)
        return std::u16string();
    szPath[cch] = '\0';
    std::string strDos;
    if (platDosPathFromPosix(szPath, strDos) != ERROR_SUCCESS)
        strDos = szPath;
    return platCmdLineToWide(strDos);
}

/** Splits by the shell's rules (see the file header). */
std::vector<std::u16string> platCmdLineSplit(const WCHAR *pwsz)
{
    std::vector<std::u16string> vecArgs;
    if (!*pwsz)
    {
        vecArgs.push_back(platCmdLineExePath());
        return vecArgs;
    }

    /* The program name: no escapes. */
    std::u16string wstrArg;
    if (*pwsz == '"')
    {
        pwsz++;
        while (*pwsz && *pwsz != '"')
            wstrArg += *pwsz++;
        if (*pwsz == '"')
            pwsz++;
    }
    else
        while (*pwsz && !platCmdLineIsBlank(*pwsz))
            wstrArg += *pwsz++;
    vecArgs.push_back(wstrArg);

    for (;;)
    {
        while (platCmdLineIsBlank(*pwsz))
            pwsz++;
        if (!*pwsz)
            break;

        wstrArg.clear();
        bool fInQuotes = false;
        while (*pwsz && (fInQuotes || !platCmdLineIsBlank(*pwsz)))
        {
            if (*pwsz == '\\')
            {
                size_t cBackslashes = 0;
                while (*pwsz == '\\')
                {
                    cBackslashes++;
                    pwsz++;
                }
                if (*pwsz == '"')
                {
                    wstrArg.append(cBackslashes / 2, u'\\');
                    if (cBackslashes & 1)
                    {
                        wstrArg += u'"';
                        pwsz++;
                    }
                }
                else
                    wstrArg.append(cBackslashes, u'\\');
                continue;
            }
            if (*pwsz == '"')
            {
                if (fInQuotes && pwsz[1] == '"')
                {
                    wstrArg += u'"';
                    pwsz += 2;
                    continue;
                }
                fInQuotes = !fInQuotes;
                pwsz++;
                continue;
            }
            wstrArg += *pwsz++;
        }
        vecArgs.push_back(wstrArg);
    }
    return vecArgs;
}

} /* anonymous namespace */


/**
 * Records the arguments glibc passes to constructors of the executable and
 * of shared objects loaded with it.
 */
__attribute__((constructor)) static void platCmdLineCrtInit(int cArgs, char **papszArgs, char **papszEnv)
{
    (void)papszEnv;
    if (cArgs > 0 && papszArgs && !g_papszCrtArgs)
    {
        g_cCrtArgs = cArgs;
        g_papszCrtArgs = papszArgs;
    }
}

int *WINAPI __p___argc(void)
{
    std::call_once(g_CrtArgsOnce, platCrtArgsFromProc);
    return &g_cCrtArgs;
}

char ***WINAPI __p___argv(void)
{
    std::call_once(g_CrtArgsOnce, platCrtArgsFromProc);
    return &g_papszCrtArgs;
}

LPWSTR WINAPI GetCommandLineW(void)
{
    std::call_once(g_CmdLineOnce, platCmdLineBuild);
    static WCHAR s_wszEmpty[1] = { 0 };
    return g_pwszCmdLine ? g_pwszCmdLine : s_wszEmpty;
}

LPWSTR *WINAPI CommandLineToArgvW(LPCWSTR pwszCmdLine, int *pcArgs)
{
    if (platFaultCheck("CommandLineToArgvW"))
        return nullptr;
    if (!pwszCmdLine || !pcArgs)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    try
    {
        std::vector<std::u16string> vecArgs = platCmdLineSplit(pwszCmdLine);

        /* One block: the pointer array (NULL-terminated) followed by the strings. */
        size_t cbBlock = (vecArgs.size() + 1) * sizeof(LPWSTR);
        for (const std::u16string &wstrArg : vecArgs)
            cbBlock += (wstrArg.size() + 1) * sizeof(WCHAR);
        LPWSTR *papwsz = (LPWSTR *)LocalAlloc(LMEM_FIXED, cbBlock);
        if (!papwsz)
            return nullptr;
        WCHAR *pwszDst = (WCHAR *)&papwsz[vecArgs.size() + 1];
        for (size_t i = 0; i < vecArgs.size(); i++)
        {
            papwsz[i] = pwszDst;
            std::memcpy(pwszDst, vecArgs[i].c_str(), (vecArgs[i].size() + 1) * sizeof(WCHAR));
            pwszDst += vecArgs[i].size() + 1;
        }
        papwsz[vecArgs.size()] = nullptr;
        *pcArgs = (int)vecArgs.size();
        return papwsz;
    }
    catch (const std::bad_alloc &)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HLOCAL WINAPI LocalAlloc(UINT fFlags, SIZE_T cbBytes)
{
    if (platFaultCheck("LocalAlloc"))
        return nullptr;
    if (fFlags & ~(UINT)LMEM_ZEROINIT)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void *pv = (fFlags & LMEM_ZEROINIT) ? std::calloc(1, cbBytes ? cbBytes : 1) : std::malloc(cbBytes ? cbBytes : 1);
    if (!pv)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return pv;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
    std::free(hMem);
    return nullptr;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem)
{
    std::free(hMem);
    return nullptr;
}
