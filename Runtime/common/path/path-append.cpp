/*
 * Appending to and joining paths: RTPathAppendEx and the forms built on it
 * (RTPathAppend, RTPathJoin, RTPathJoinEx, RTPathJoinA).
 *
 * Appending puts exactly one separator at the seam: separators on both sides
 * are merged, a missing one is inserted as '\', and nothing is inserted after
 * a bare drive ("C:" + "foo" gives "C:foo").  The result is measured before
 * anything is written, so a buffer that is too small is left unchanged.
 */
#include <nelk/path.h>
#include <nelk/err.h>
#include <nelk/strbase.h>

#include "path-internal.h"

#include <cstring>

/**
 * The shortest the path may get while its trailing separators are cut back:
 * a UNC root ("\\server\share" and one separator), "X:\" or one character.
 */
static size_t rtPathAppendMinKeep(const char *pszPath, size_t cchPath)
{
    size_t cchMin = 1;
    if (rtPathIsSlash(pszPath[0]) && rtPathIsSlash(pszPath[1]) && pszPath[2] != '\0' && !rtPathIsSlash(pszPath[2]))
    {
        size_t off = 2;
        while (off < cchPath && !rtPathIsSlash(pszPath[off]))
            off++;
        if (off < cchPath)
            off++;
        while (off < cchPath && !rtPathIsSlash(pszPath[off]))
            off++;
        cchMin = off + 1;
    }
    else if (rtPathHasDrive(pszPath) && rtPathIsSlash(pszPath[2]))
        cchMin = 3;
    return RT_MIN(cchMin, cchPath);
}

RTDECL(int) RTPathAppendEx(char *pszPath, size_t cbPathDst, const char *pszAppend, size_t cchAppendMax) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPath) || (pszAppend && !RT_VALID_PTR(pszAppend)))
        return VERR_INVALID_POINTER;
    size_t cchPath = RTStrNLen(pszPath, cbPathDst);
    if (cchPath >= cbPathDst)
        return VERR_INVALID_PARAMETER;
    if (!pszAppend || cchAppendMax == 0 || *pszAppend == '\0')
        return VINF_SUCCESS;
    size_t cchAppend = RTStrNLen(pszAppend, cchAppendMax);

    /*
     * Work out the seam: how much of the path stays, whether a separator is
     * inserted and where the appended text starts.
     */
    bool fInsertSlash = false;
    if (cchPath == 0)
    { /* The text is copied as it is. */ }
    else if (rtPathIsSlash(pszPath[cchPath - 1]))
    {
        while (cchAppend > 0 && rtPathIsSlash(*pszAppend))
        {
            pszAppend++;
            cchAppend--;
        }
        size_t const cchMin = rtPathAppendMinKeep(pszPath, cchPath);
        while (cchPath > cchMin && cchPath >= 2 && rtPathIsSlash(pszPath[cchPath - 2]))
            cchPath--;
    }
    else if (rtPathIsSlash(*pszAppend))
    {
        while (cchAppend > 1 && rtPathIsSlash(pszAppend[1]))
        {
            pszAppend++;
            cchAppend--;
        }
    }
    else if (!(cchPath == 2 && rtPathHasDrive(pszPath)))
        fInsertSlash = true;

    if (cchPath + fInsertSlash + cchAppend >= cbPathDst)
        return VERR_BUFFER_OVERFLOW;

    if (fInsertSlash)
        pszPath[cchPath++] = '\\';
    std::memmove(&pszPath[cchPath], pszAppend, cchAppend);
    pszPath[cchPath + cchAppend] = '\0';
    return VINF_SUCCESS;
}

RTDECL(int) RTPathAppend(char *pszPath, size_t cbPathDst, const char *pszAppend) RT_NOEXCEPT
{
    return RTPathAppendEx(pszPath, cbPathDst, pszAppend, SIZE_MAX);
}

RTDECL(int) RTPathJoinEx(char *pszPathDst, size_t cbPathDst, const char *pszPathSrc, size_t cchPathSrcMax,
                         const char *pszAppend, size_t cchAppendMax) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPathDst) || !RT_VALID_PTR(pszPathSrc))
        return VERR_INVALID_POINTER;
    size_t const cchPathSrc = RTStrNLen(pszPathSrc, cchPathSrcMax);
    if (cchPathSrc >= cbPathDst)
        return VERR_BUFFER_OVERFLOW;
    std::memcpy(pszPathDst, pszPathSrc, cchPathSrc);
    pszPathDst[cchPathSrc] = '\0';
    return RTPathAppendEx(pszPathDst, cbPathDst, pszAppend, cchAppendMax);
}

RTDECL(int) RTPathJoin(char *pszPathDst, size_t cbPathDst, const char *pszPathSrc, const char *pszAppend) RT_NOEXCEPT
{
    return RTPathJoinEx(pszPathDst, cbPathDst, pszPathSrc, SIZE_MAX, pszAppend, SIZE_MAX);
}

RTDECL(char *) RTPathJoinA(const char *pszPathSrc, const char *pszAppend) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPathSrc) || !RT_VALID_PTR(pszAppend))
        return nullptr;
    size_t const cbPath = std::strlen(pszPathSrc) + std::strlen(pszAppend) + 4;
    char *pszPath = RTStrAllocTag(cbPath, RTSTR_TAG);
    if (!pszPath)
        return nullptr;
    int rc = RTStrCopy(pszPath, cbPath, pszPathSrc);
    if (RT_SUCCESS(rc))
        rc = RTPathAppend(pszPath, cbPath, pszAppend);
    if (RT_FAILURE(rc))
    {
        RTStrFree(pszPath);
        return nullptr;
    }
    return pszPath;
}
