/*
 * NT paths of the runtime: Win32-style UTF-8 or UTF-16 paths converted into
 * counted NT paths ("\??\C:\dir", "\??\UNC\server\share"), opening files
 * and directories by them through NtCreateFile, closing NT handles, and
 * expanding 8.3 short names inside an NT path.
 */
#ifndef NELK_NT_NTPATH_H
#define NELK_NT_NTPATH_H

#include <nelk/types.h>
#include <nelk/nt/ntfile.h>

RT_C_DECLS_BEGIN

/** NT paths longer than this many UTF-16 units are refused. */
#define RTNT_MAX_PATH_UNITS     32766

RTDECL(int)   RTNtPathFromWinUtf8(PUNICODE_STRING pNtName, PHANDLE phRootDir, const char *pszPath) RT_NOEXCEPT;
RTDECL(int)   RTNtPathFromWinUtf16Ex(PUNICODE_STRING pNtName, PHANDLE phRootDir, PCRTUTF16 pwszPath,
                                     size_t cwcPath) RT_NOEXCEPT;
RTDECL(int)   RTNtPathEnsureSpace(PUNICODE_STRING pNtName, size_t cwcMin) RT_NOEXCEPT;
RTDECL(void)  RTNtPathFree(PUNICODE_STRING pNtName, PHANDLE phRootDir) RT_NOEXCEPT;
RTDECL(int)   RTNtPathOpen(const char *pszPath, ACCESS_MASK fDesiredAccess, ULONG fFileAttribs, ULONG fShareAccess,
                           ULONG fCreateDisposition, ULONG fCreateOptions, ULONG fObjAttribs, PHANDLE phHandle,
                           PULONG_PTR puAction) RT_NOEXCEPT;
RTDECL(int)   RTNtPathOpenDir(const char *pszPath, ACCESS_MASK fDesiredAccess, ULONG fShareAccess, ULONG fCreateOptions,
                              ULONG fObjAttribs, PHANDLE phHandle, bool *pfObjDir) RT_NOEXCEPT;
RTDECL(int)   RTNtPathClose(HANDLE hHandle) RT_NOEXCEPT;
RTDECL(PRTUTF16) RTNtPathFindPossible8dot3Name(PCRTUTF16 pwszPath) RT_NOEXCEPT;
RTDECL(int)   RTNtPathExpand8dot3Path(PUNICODE_STRING pUniStr, bool fPathOnly) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_NT_NTPATH_H */
