/*
 * NT paths: converting Win32-style UTF-8 and UTF-16 paths into counted NT
 * paths (made absolute by the DOS rules first, except the "\\?\" form, which
 * is taken as it is), growing and freeing them, opening files and
 * directories by them with NtCreateFile, closing NT handles, and expanding
 * 8.3 short names component by component through directory queries.
 *
 * The expansion never fails: trouble with one component is reported as a
 * positive status (the absolute value of the failure, VINF_BUFFER_OVERFLOW
 * when the long name does not fit, +98 when the query returned more than
 * one entry) and the component stays as it was.
 */
#include <nelk/nt/ntpath.h>

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/strbase.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <windows.h>

#include <string.h>


// Both slashes count as separators here, although NT itself splits paths at the backslash.
static inline bool rtNtPathIsSep(RTUTF16 wc)
{
    return wc == '\\' || wc == '/';
}


// Converts a finished UTF-8 path into a newly allocated counted string. On success the caller owns
// the buffer and releases it with RTNtPathFree; on failure nothing is left allocated and the
// outputs are not set.
static int rtNtPathUtf8ToNt(PUNICODE_STRING pNtName, PHANDLE phRootDir, const char *pszAbs)
{
    PRTUTF16 pwsz;
    int const rc = RTStrToUtf16Tag(pszAbs, &pwsz, RTSTR_TAG);
    if (RT_FAILURE(rc))
        return rc;
    size_t const cwc = RTUtf16Len(pwsz);
    // The limit is in UTF-16 units, so it can be tested only after the conversion. It has to come
    // before the byte counts are narrowed to 16 bits below.
    if (cwc > RTNT_MAX_PATH_UNITS)
    {
        RTUtf16Free(pwsz);
        return VERR_FILENAME_TOO_LONG;
    }
    pNtName->Buffer        = (PWSTR)pwsz;
    pNtName->Length        = (USHORT)(cwc * sizeof(RTUTF16));
    // Length leaves out the terminator and MaximumLength includes it: a path of 10 units gives 20
    // and 22.
    pNtName->MaximumLength = (USHORT)(pNtName->Length + sizeof(RTUTF16));
    *phRootDir = NULL;
    return VINF_SUCCESS;
}


// Picks the NT prefix from the first characters, makes the path absolute and puts the prefix in
// front. The caller must free the name after success.
RTDECL(int) RTNtPathFromWinUtf8(PUNICODE_STRING pNtName, PHANDLE phRootDir, const char *pszPath) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pNtName) || !RT_VALID_PTR(phRootDir) || !RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    static const char s_szPrefix[]    = "\\??\\";
    static const char s_szUncPrefix[] = "\\??\\UNC\\";
    const char *pszPrefix = s_szPrefix;
    size_t      cchSkip   = 0;
    // The tests run left to right and stop at a mismatch, so a short or empty string is not read
    // past its terminator.
    bool const fTwoSeps = (pszPath[0] == '\\' || pszPath[0] == '/') && (pszPath[1] == '\\' || pszPath[1] == '/');
    if (fTwoSeps && pszPath[2] == '?' && (pszPath[3] == '\\' || pszPath[3] == '/'))
    {
        /* "\\?\": taken as it is, with the NT prefix over the first four characters. */
        int rc = rtNtPathUtf8ToNt(pNtName, phRootDir, pszPath);
        // The four characters replaced are ASCII and so take one unit each, as does the new
        // prefix; the length set by the conversion stays right.
        if (RT_SUCCESS(rc))
            memcpy(pNtName->Buffer, u"\\??\\", 4 * sizeof(RTUTF16));
        return rc;
    }
    // Two separators followed by the end or a third separator name no server, so such a path gets
    // the plain prefix instead of the UNC one.
    if (fTwoSeps && (pszPath[2] == '\0' || pszPath[2] == '\\' || pszPath[2] == '/'))
        cchSkip = 0;
    else if (fTwoSeps && pszPath[2] == '.' && (pszPath[3] == '\\' || pszPath[3] == '/'))
        cchSkip = 4;
    else if (fTwoSeps)
    {
        // The UNC prefix already ends in a separator, so the two leading ones of the path must be
        // overwritten.
        pszPrefix = s_szUncPrefix;
        cchSkip = 2;
    }
    size_t const cchPrefix = strlen(pszPrefix);
    size_t const offAbs = cchPrefix - cchSkip;
    char szAbs[RTPATH_MAX];
    int rc = RTPathAbs(pszPath, &szAbs[offAbs], sizeof(szAbs) - offAbs);
    if (RT_FAILURE(rc))
        return rc;
    memcpy(szAbs, pszPrefix, cchPrefix);
    return rtNtPathUtf8ToNt(pNtName, phRootDir, szAbs);
}


// Takes a path that need not be terminated: cwcPath is an upper bound, and an earlier zero unit
// ends the path. Empty input is refused as an invalid name.
RTDECL(int) RTNtPathFromWinUtf16Ex(PUNICODE_STRING pNtName, PHANDLE phRootDir, PCRTUTF16 pwszPath,
                                   size_t cwcPath) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pNtName) || !RT_VALID_PTR(phRootDir) || !RT_VALID_PTR(pwszPath))
        return VERR_INVALID_POINTER;
    if (!cwcPath || !*pwszPath)
        return VERR_INVALID_NAME;
    size_t cwc = 0;
    while (cwc < cwcPath && pwszPath[cwc])
        cwc++;
    // Checked up front because the "\\?\" branch copies the units without converting them, so bad
    // surrogates would otherwise get through there.
    int rc = RTUtf16ValidateEncodingEx(pwszPath, cwc, 0);
    if (RT_FAILURE(rc))
        return rc;

    if (   cwc >= 4 && rtNtPathIsSep(pwszPath[0]) && rtNtPathIsSep(pwszPath[1]) && pwszPath[2] == '?'
        && rtNtPathIsSep(pwszPath[3]))
    {
        if (cwc > RTNT_MAX_PATH_UNITS)
            return VERR_FILENAME_TOO_LONG;
        PRTUTF16 pwszNew = (PRTUTF16)RTMemAllocTag((cwc + 1) * sizeof(RTUTF16), RTSTR_TAG);
        if (!pwszNew)
            return VERR_NO_UTF16_MEMORY;
        memcpy(pwszNew, u"\\??\\", 4 * sizeof(RTUTF16));
        // The prefix has replaced 4 units by 4, so the rest keeps its offset and the total stays
        // cwc. For a bare "\\?\" this copies nothing.
        memcpy(&pwszNew[4], &pwszPath[4], (cwc - 4) * sizeof(RTUTF16));
        pwszNew[cwc] = 0;
        pNtName->Buffer        = (PWSTR)pwszNew;
        pNtName->Length        = (USHORT)(cwc * sizeof(RTUTF16));
        pNtName->MaximumLength = (USHORT)(pNtName->Length + sizeof(RTUTF16));
        *phRootDir = NULL;
        return VINF_SUCCESS;
    }

    /* Every other form goes through UTF-8 and the absolute-path rules. */
    char szPath[RTPATH_MAX];
    char *pszPath = szPath;
    rc = RTUtf16ToUtf8Ex(pwszPath, cwc, &pszPath, sizeof(szPath), NULL);
    // Overflow of the local buffer means that the path is too long, and is reported with the same
    // status as the unit limit.
    if (RT_FAILURE(rc))
        return rc == VERR_BUFFER_OVERFLOW ? VERR_FILENAME_TOO_LONG : rc;
    return RTNtPathFromWinUtf8(pNtName, phRootDir, szPath);
}


// Makes room for cwcMin units plus a terminator where the 16-bit size allows it. The buffer may
// move, so pointers into the old one must be fetched again; Length is not changed.
RTDECL(int) RTNtPathEnsureSpace(PUNICODE_STRING pNtName, size_t cwcMin) RT_NOEXCEPT
{
    // The strict comparison reserves the terminator: with a MaximumLength of 20 bytes, 9 units
    // fit, while 10 make the buffer grow to 22.
    if (cwcMin < pNtName->MaximumLength / sizeof(RTUTF16))
        return VINF_SUCCESS;
    if (cwcMin > 0x7fff)
        return VERR_OUT_OF_RANGE;
    /* (0x7fff + 1) * 2 does not fit the 16-bit maximum length: keep the largest even value that does. */
    size_t cbNew = (cwcMin + 1) * sizeof(RTUTF16);
    if (cbNew > 0xfffe)
        cbNew = 0xfffe;
    void *pvNew = RTMemReallocTag(pNtName->Buffer, cbNew, RTSTR_TAG);
    // The string fields are still unchanged here, so the caller keeps its old buffer pointer and
    // remains responsible for it.
    if (!pvNew)
        return VERR_NO_MEMORY;
    pNtName->Buffer        = (PWSTR)pvNew;
    pNtName->MaximumLength = (USHORT)cbNew;
    return VINF_SUCCESS;
}


// The root directory needs no closing, since the conversions above set it to NULL. Clearing the
// fields keeps a stale pointer from being used after the free.
RTDECL(void) RTNtPathFree(PUNICODE_STRING pNtName, PHANDLE phRootDir) RT_NOEXCEPT
{
    (void)phRootDir;
    if (!pNtName)
        return;
    RTUtf16Free((PRTUTF16)pNtName->Buffer);
    pNtName->Buffer        = NULL;
    pNtName->Length        = 0;
    pNtName->MaximumLength = 0;
}


// Converts the path, opens or creates the object and frees the converted name on both outcomes.
// The handle is preset to INVALID_HANDLE_VALUE, so after a later failure the caller sees that
// value; after success it closes the handle with RTNtPathClose.
RTDECL(int) RTNtPathOpen(const char *pszPath, ACCESS_MASK fDesiredAccess, ULONG fFileAttribs, ULONG fShareAccess,
                         ULONG fCreateDisposition, ULONG fCreateOptions, ULONG fObjAttribs, PHANDLE phHandle,
                         PULONG_PTR puAction) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phHandle))
        return VERR_INVALID_POINTER;
    *phHandle = INVALID_HANDLE_VALUE;
    UNICODE_STRING NtName;
    HANDLE hRootDir;
    int rc = RTNtPathFromWinUtf8(&NtName, &hRootDir, pszPath);
    if (RT_FAILURE(rc))
        return rc;
    OBJECT_ATTRIBUTES ObjAttr;
    memset(&ObjAttr, 0, sizeof(ObjAttr));
    ObjAttr.Length        = sizeof(ObjAttr);
    ObjAttr.RootDirectory = hRootDir;
    ObjAttr.ObjectName    = &NtName;
    ObjAttr.Attributes    = fObjAttribs;
    IO_STATUS_BLOCK Ios;
    memset(&Ios, 0, sizeof(Ios));
    HANDLE hFile = INVALID_HANDLE_VALUE;
    // A null path has already been refused by the conversion. NtName must stay allocated until
    // this call returns, because ObjAttr points to it.
    NTSTATUS const rcNt = NtCreateFile(&hFile, fDesiredAccess, &ObjAttr, &Ios, NULL, fFileAttribs, fShareAccess,
                                       fCreateDisposition, fCreateOptions, NULL, 0);
    if (rcNt >= 0)
    {
        *phHandle = hFile;
        if (puAction)
            *puAction = Ios.Information;
    }
    else
        rc = RTErrConvertFromNtStatus(rcNt);
    RTNtPathFree(&NtName, &hRootDir);
    return rc;
}


// The create options go through as given, so it is up to the caller's flags whether the object
// must be a directory. The object-directory flag comes back false because the open goes through
// NtCreateFile.
RTDECL(int) RTNtPathOpenDir(const char *pszPath, ACCESS_MASK fDesiredAccess, ULONG fShareAccess, ULONG fCreateOptions,
                            ULONG fObjAttribs, PHANDLE phHandle, bool *pfObjDir) RT_NOEXCEPT
{
    if (pfObjDir)
        *pfObjDir = false;
    return RTNtPathOpen(pszPath, fDesiredAccess, FILE_ATTRIBUTE_NORMAL, fShareAccess, FILE_OPEN, fCreateOptions,
                        fObjAttribs, phHandle, NULL);
}


RTDECL(int) RTNtPathClose(HANDLE hHandle) RT_NOEXCEPT
{
    NTSTATUS const rcNt = NtClose(hHandle);
    return rcNt >= 0 ? VINF_SUCCESS : RTErrConvertFromNtStatus(rcNt);
}


// Returns the start of the first component with a '~' among its first 12 characters, or NULL. The
// text must be zero-terminated, and the result points into the caller's own buffer.
RTDECL(PRTUTF16) RTNtPathFindPossible8dot3Name(PCRTUTF16 pwszPath) RT_NOEXCEPT
{
    PCRTUTF16 pwszComp = pwszPath;
    size_t    offInComp = 0;
    for (PCRTUTF16 pwc = pwszPath; *pwc; pwc++)
    {
        RTUTF16 const wc = *pwc;
        if (wc == '\\' || wc == '/' || wc == ':')
        {
            pwszComp = pwc + 1;
            offInComp = 0;
            continue;
        }
        // An 8.3 name has at most 8 + 1 + 3 = 12 characters, so a '~' at offset 12 or later cannot
        // belong to one.
        if (wc == '~' && offInComp < 12)
            return (PRTUTF16)pwszComp;
        offInComp++;
    }
    return NULL;
}


/** The scratch buffer of one expansion and the query size given to the system. */
#define RTNTPATH_EXPAND_BUF     4192
// Two bytes less than the buffer, so the last unit keeps the zero it is cleared to before each
// query.
#define RTNTPATH_EXPAND_QUERY   4190

// Works from left to right within the existing buffer, which is not enlarged, so callers wanting
// room for longer names must provide it beforehand. The buffer must be zero-terminated because the
// search ignores Length. With fPathOnly the last component is left alone.
RTDECL(int) RTNtPathExpand8dot3Path(PUNICODE_STRING pUniStr, bool fPathOnly) RT_NOEXCEPT
{
    int      rcRet = VINF_SUCCESS;
    uint8_t *pbScratch = NULL;
    PRTUTF16 pwszFix = RTNtPathFindPossible8dot3Name((PCRTUTF16)pUniStr->Buffer);
    while (pwszFix)
    {
        PRTUTF16 const pwszBuf = (PRTUTF16)pUniStr->Buffer;
        size_t const cwcTotal  = pUniStr->Length / sizeof(RTUTF16);
        size_t const offComp   = (size_t)(pwszFix - pwszBuf);
        // The search runs to the terminator, so it may find a match beyond the counted length.
        if (offComp >= cwcTotal)
            break;
        size_t offEnd = offComp;
        while (offEnd < cwcTotal && !rtNtPathIsSep(pwszBuf[offEnd]))
            offEnd++;
        bool const fLast = offEnd >= cwcTotal;
        if (fLast && fPathOnly)
            break;
        if (!pbScratch)
        {
            // Allocated when the first candidate turns up and reused for later ones, so a path
            // without a '~' costs no allocation.
            pbScratch = (uint8_t *)RTMemTmpAllocTag(RTNTPATH_EXPAND_BUF, RTSTR_TAG);
            if (!pbScratch)
                break;
        }

        /* Open the parent: the string up to the component. */
        UNICODE_STRING ParentName;
        ParentName.Buffer        = pUniStr->Buffer;
        ParentName.Length        = (USHORT)(offComp * sizeof(RTUTF16));
        ParentName.MaximumLength = ParentName.Length;
        OBJECT_ATTRIBUTES ObjAttr;
        memset(&ObjAttr, 0, sizeof(ObjAttr));
        ObjAttr.Length     = sizeof(ObjAttr);
        ObjAttr.ObjectName = &ParentName;
        ObjAttr.Attributes = OBJ_CASE_INSENSITIVE;
        IO_STATUS_BLOCK Ios;
        memset(&Ios, 0, sizeof(Ios));
        HANDLE hDir = INVALID_HANDLE_VALUE;
        // Synchronous mode, which needs SYNCHRONIZE access, means that the query below has
        // finished and filled the scratch buffer when it returns.
        NTSTATUS rcNt = NtCreateFile(&hDir, SYNCHRONIZE | FILE_LIST_DIRECTORY, &ObjAttr, &Ios, NULL,
                                     FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     FILE_OPEN, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT
                                     | FILE_OPEN_FOR_BACKUP_INTENT, NULL, 0);
        // Unless the length changes, the search goes on behind the component as it stands, so one
        // that cannot be expanded does not stop the rest.
        size_t offNext = offEnd;
        if (rcNt >= 0)
        {
            UNICODE_STRING CompName;
            CompName.Buffer        = (PWSTR)pwszFix;
            CompName.Length        = (USHORT)((offEnd - offComp) * sizeof(RTUTF16));
            CompName.MaximumLength = CompName.Length;
            memset(pbScratch, 0, RTNTPATH_EXPAND_BUF);
            memset(&Ios, 0, sizeof(Ios));
            // The component serves as the search pattern. Asking for more than a single entry is
            // what makes an ambiguous match visible through NextEntryOffset.
            rcNt = NtQueryDirectoryFile(hDir, NULL, NULL, NULL, &Ios, pbScratch, RTNTPATH_EXPAND_QUERY,
                                        FileBothDirectoryInformation, FALSE, &CompName, FALSE);
            PFILE_BOTH_DIR_INFORMATION pInfo = (PFILE_BOTH_DIR_INFORMATION)pbScratch;
            if (rcNt < 0)
            {
                int const rcConv = RTErrConvertFromNtStatus(rcNt);
                // Negated to a positive value, so it does not read as a failure. A later problem
                // replaces this status, but a later success does not clear it.
                rcRet = rcConv < 0 ? -rcConv : rcConv;
            }
            else if (pInfo->NextEntryOffset != 0)
                rcRet = -VERR_DUPLICATE;
            else
            {
                /* The long name after its last separator, if any. */
                size_t cwcLong = pInfo->FileNameLength / sizeof(RTUTF16);
                PCRTUTF16 pwszLong = (PCRTUTF16)pInfo->FileName;
                for (size_t i = cwcLong; i > 0; i--)
                    if (rtNtPathIsSep(pwszLong[i - 1]))
                    {
                        pwszLong += i;
                        cwcLong  -= i;
                        break;
                    }
                // Equal lengths need no move. Otherwise the new total plus 2 bytes for the
                // terminator must fit: 17 units with 8 replaced by 13 make 22, so MaximumLength
                // must be at least 46.
                size_t const cwcComp = offEnd - offComp;
                if (cwcLong == cwcComp)
                    memcpy(pwszFix, pwszLong, cwcLong * sizeof(RTUTF16));
                else if ((cwcTotal - cwcComp + cwcLong) * sizeof(RTUTF16) + 2 > pUniStr->MaximumLength)
                    rcRet = VINF_BUFFER_OVERFLOW;
                else
                {
                    // The tail has to move before the name is copied, or a longer name would
                    // overwrite it. The extra unit carries the terminator along; in the example, 3
                    // units move from index 15 to 20.
                    memmove(&pwszFix[cwcLong], &pwszBuf[offEnd], (cwcTotal - offEnd + 1) * sizeof(RTUTF16));
                    memcpy(pwszFix, pwszLong, cwcLong * sizeof(RTUTF16));
                    pUniStr->Length = (USHORT)((cwcTotal - cwcComp + cwcLong) * sizeof(RTUTF16));
                    offNext = offComp + cwcLong;
                }
            }
            NtClose(hDir);
        }
        if (offNext >= pUniStr->Length / sizeof(RTUTF16))
            break;
        // Resuming behind the handled component guarantees progress, even when the long name
        // itself contains a '~'.
        pwszFix = RTNtPathFindPossible8dot3Name((PCRTUTF16)pUniStr->Buffer + offNext);
    }
    if (pbScratch)
        RTMemTmpFree(pbScratch);
    // Restores the terminator when there is room behind the counted text.
    if (pUniStr->Length < pUniStr->MaximumLength)
        pUniStr->Buffer[pUniStr->Length / sizeof(RTUTF16)] = 0;
    return rcRet;
}
