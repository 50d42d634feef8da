/*
 * The C run time's process environment over the POSIX environment.
 *
 * The POSIX `environ` is the one master copy: the put functions change it
 * with setenv/unsetenv (so children and other libraries see every change),
 * after removing every variable whose name matches without regard to case,
 * so that one name has one entry as on Windows.  The narrow look-up reads it
 * directly.  The wide table is a mirror: an array of UTF-16 copies of the
 * narrow strings in the same order, built by the first wide call and rebuilt
 * whenever the narrow table no longer matches the snapshot it was built from
 * (whoever changed it).  A mutex serialises the layer's own changes and the
 * mirror; readers of the returned pointers rely on the environment not
 * changing under them, as with any C run time.
 *
 * Name comparison folds ASCII letters only; other bytes compare exactly.  An
 * injected fault makes a put function fail with ENOMEM (the run time reports
 * through errno, not the last error).
 */
#include "platform-internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

extern char **environ;

namespace
{

/** Serialises the put functions and the wide mirror. */
pthread_mutex_t g_EnvMtx = PTHREAD_MUTEX_INITIALIZER;
/** The wide mirror (NULL-terminated), or NULL until a wide call builds it. */
WCHAR **g_papwszWideEnv = nullptr;
/** Copies of the narrow strings the mirror was built from. */
char  **g_papszSnapshot = nullptr;
size_t  g_cSnapshot     = 0;

/** RAII holder of the environment mutex. */
class PlatEnvLock
{
public:
    PlatEnvLock()  { pthread_mutex_lock(&g_EnvMtx); }
    ~PlatEnvLock() { pthread_mutex_unlock(&g_EnvMtx); }
    PlatEnvLock(const PlatEnvLock &) = delete;
    PlatEnvLock &operator=(const PlatEnvLock &) = delete;
};

char platEnvFoldAscii(char ch)
{
    return ch >= 'a' && ch <= 'z' ? (char)(ch - 'a' + 'A') : ch;
}

/** Whether the entry "NAME=value" has the name pchName (cchName bytes), ignoring ASCII case. */
bool platEnvNameMatches(const char *pszEntry, const char *pchName, size_t cchName, bool *pfExact)
{
    for (size_t off = 0; off < cchName; off++)
    {
        char const chEntry = pszEntry[off];
        if (chEntry == '\0' || chEntry == '=' || platEnvFoldAscii(chEntry) != platEnvFoldAscii(pchName[off]))
            return false;
    }
    if (pszEntry[cchName] != '=')
        return false;
    if (pfExact)
        *pfExact = std::memcmp(pszEntry, pchName, cchName) == 0;
    return true;
}

/** Index of the narrow entry named pchName, preferring an exact match; -1 when none. */
ssize_t platEnvFind(const char *pchName, size_t cchName)
{
    /* An entry whose first byte is neither spelling of the name's first byte
       (of the "=" after an empty name) is passed over at one look. */
    char const chFirstUpper = platEnvFoldAscii(cchName ? pchName[0] : '=');
    char const chFirstLower = chFirstUpper >= 'A' && chFirstUpper <= 'Z' ? (char)(chFirstUpper - 'A' + 'a') : chFirstUpper;
    ssize_t iFound = -1;
    for (size_t i = 0; environ && environ[i]; i++)
    {
        char const chEntryFirst = environ[i][0];
        if (chEntryFirst != chFirstUpper && chEntryFirst != chFirstLower)
            continue;
        bool fExact = false;
        if (!platEnvNameMatches(environ[i], pchName, cchName, &fExact))
            continue;
        if (fExact)
            return (ssize_t)i;
        if (iFound < 0)
            iFound = (ssize_t)i;
    }
    return iFound;
}

void platEnvFreeArray(void **papv, size_t cEntries)
{
    if (!papv)
        return;
    for (size_t i = 0; i < cEntries; i++)
        free(papv[i]);
    free(papv);
}

size_t platEnvCount(void)
{
    size_t c = 0;
    while (environ && environ[c])
        c++;
    return c;
}

/** Whether the narrow table still matches the snapshot of the mirror. */
bool platEnvSnapshotCurrent(void)
{
    if (platEnvCount() != g_cSnapshot)
        return false;
    for (size_t i = 0; i < g_cSnapshot; i++)
        if (std::strcmp(environ[i], g_papszSnapshot[i]) != 0)
            return false;
    return true;
}

/** A UTF-16 copy of a narrow string (invalid bytes become U+FFFD), or NULL. */
WCHAR *platEnvToWide(const char *psz)
{
    int const cwc = MultiByteToWideChar(CP_UTF8, 0, psz, -1, nullptr, 0);
    if (cwc <= 0)
        return nullptr;
    WCHAR *pwsz = static_cast<WCHAR *>(malloc((size_t)cwc * sizeof(WCHAR)));
    if (pwsz && MultiByteToWideChar(CP_UTF8, 0, psz, -1, pwsz, cwc) != cwc)
    {
        free(pwsz);
        pwsz = nullptr;
    }
    return pwsz;
}

/** A UTF-8 copy of a wide string (invalid units become U+FFFD), or NULL. */
char *platEnvToNarrow(const WCHAR *pwsz)
{
    int const cb = WideCharToMultiByte(CP_UTF8, 0, pwsz, -1, nullptr, 0, nullptr, nullptr);
    if (cb <= 0)
        return nullptr;
    char *psz = static_cast<char *>(malloc((size_t)cb));
    if (psz && WideCharToMultiByte(CP_UTF8, 0, pwsz, -1, psz, cb, nullptr, nullptr) != cb)
    {
        free(psz);
        psz = nullptr;
    }
    return psz;
}

/**
 * Makes the mirror match the narrow table (building it when @a fBuild or when
 * it exists but is out of date).  Caller holds the mutex.  Returns false when
 * memory runs out; the old mirror then stays.
 */
bool platEnvSyncMirror(bool fBuild)
{
    if (!g_papwszWideEnv && !fBuild)
        return true;
    if (g_papwszWideEnv && platEnvSnapshotCurrent())
        return true;

    size_t const cEntries = platEnvCount();
    WCHAR **papwsz = static_cast<WCHAR **>(calloc(cEntries + 1, sizeof(WCHAR *)));
    char  **papsz  = static_cast<char **>(calloc(cEntries + 1, sizeof(char *)));
    bool fOk = papwsz && papsz;
    for (size_t i = 0; fOk && i < cEntries; i++)
    {
        papwsz[i] = platEnvToWide(environ[i]);
        papsz[i]  = strdup(environ[i]);
        fOk = papwsz[i] && papsz[i];
    }
    if (!fOk)
    {
        platEnvFreeArray(reinterpret_cast<void **>(papwsz), cEntries);
        platEnvFreeArray(reinterpret_cast<void **>(papsz), cEntries);
        return false;
    }

    platEnvFreeArray(reinterpret_cast<void **>(g_papwszWideEnv), g_cSnapshot);
    platEnvFreeArray(reinterpret_cast<void **>(g_papszSnapshot), g_cSnapshot);
    g_papwszWideEnv = papwsz;
    g_papszSnapshot = papsz;
    g_cSnapshot     = cEntries;
    return true;
}

/**
 * The put worker: "NAME=value" sets, "NAME=" removes.  Caller holds the
 * mutex.  Returns 0 or -1 with errno.
 */
int platEnvPut(const char *pszNameValue)
{
    const char *pszEquals = pszNameValue ? std::strchr(pszNameValue, '=') : nullptr;
    if (!pszEquals || pszEquals == pszNameValue)
    {
        errno = EINVAL;
        return -1;
    }
    size_t const cchName = (size_t)(pszEquals - pszNameValue);
    char *pszName = strndup(pszNameValue, cchName);
    if (!pszName)
    {
        errno = ENOMEM;
        return -1;
    }

    /* Remove every spelling of the name, then set the new one. */
    int rc = 0;
    for (ssize_t i; (i = platEnvFind(pszName, cchName)) >= 0;)
    {
        char *pszOld = strndup(environ[i], cchName);
        if (!pszOld || unsetenv(pszOld) != 0)
        {
            free(pszOld);
            errno = ENOMEM;
            rc = -1;
            break;
        }
        free(pszOld);
    }
    if (rc == 0 && pszEquals[1] != '\0' && setenv(pszName, &pszEquals[1], 1) != 0)
        rc = -1;
    free(pszName);
    return rc;
}

} /* anonymous namespace */

char ***WINAPI __p__environ(void)
{
    return &environ;
}

WCHAR ***WINAPI __p__wenviron(void)
{
    PlatEnvLock Lock;
    platEnvSyncMirror(false);
    return &g_papwszWideEnv;
}

char *WINAPI platCrtGetenv(const char *pszName)
{
    if (!pszName || std::strchr(pszName, '='))
        return nullptr;
    size_t const cchName = std::strlen(pszName);
    ssize_t const i = platEnvFind(pszName, cchName);
    return i >= 0 ? &environ[i][cchName + 1] : nullptr;
}

int WINAPI _putenv(const char *pszNameValue)
{
    if (platFaultCheck("_putenv"))
    {
        errno = ENOMEM;
        return -1;
    }
    PlatEnvLock Lock;
    return platEnvPut(pszNameValue);
}

int WINAPI _wputenv(const WCHAR *pwszNameValue)
{
    if (platFaultCheck("_wputenv"))
    {
        errno = ENOMEM;
        return -1;
    }
    if (!pwszNameValue)
    {
        errno = EINVAL;
        return -1;
    }
    char *pszNameValue = platEnvToNarrow(pwszNameValue);
    if (!pszNameValue)
    {
        errno = ENOMEM;
        return -1;
    }
    PlatEnvLock Lock;
    int rc = platEnvPut(pszNameValue);
    free(pszNameValue);
    if (rc == 0 && !platEnvSyncMirror(true))
    {
        errno = ENOMEM;
        rc = -1;
    }
    return rc;
}

WCHAR *WINAPI _wgetenv(const WCHAR *pwszName)
{
    if (!pwszName)
        return nullptr;
    char *pszName = platEnvToNarrow(pwszName);
    if (!pszName)
        return nullptr;
    WCHAR *pwszValue = nullptr;
    if (!std::strchr(pszName, '='))
    {
        PlatEnvLock Lock;
        if (platEnvSyncMirror(true))
        {
            /* The mirror holds the narrow entries in the same order. */
            size_t const  cchName = std::strlen(pszName);
            ssize_t const i       = platEnvFind(pszName, cchName);
            if (i >= 0)
            {
                WCHAR *pwszEntry = g_papwszWideEnv[i];
                while (*pwszEntry && *pwszEntry != u'=')
                    pwszEntry++;
                if (*pwszEntry)
                    pwszValue = pwszEntry + 1;
            }
        }
    }
    free(pszName);
    return pwszValue;
}
