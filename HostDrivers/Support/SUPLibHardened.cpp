/*
 * Hardened verification and loading, and the pre-init hand-over: the
 * verification entry points (which accept the installation's files and
 * directories), the check that an internal application runs from the
 * application directory under its own name, the three loaders of user-mode
 * libraries (by path, by name from the application directory, plug-ins by
 * absolute path), and the hand-over of a launcher's open device and
 * verification results, checked against the built-in installation table.
 *
 * The verification results are kept for the life of the process without
 * being read; a hand-over can be made once, before the first session.
 */
#include "SUPLibInternal.h"

#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/pathexec.h>
#include <nelk/process.h>

#include <cstring>


/** The suite's installation, in the order launcher and library share. */
const SUPINSTFILE g_aSupInstallFiles[SUPLIB_INSTALL_FILES] =
{
    { SUPINSTFILE_KIND_SYS, SUPINSTDIR_DRIVERS, false, "KivoDrv.sys" },
    { SUPINSTFILE_KIND_SYS, SUPINSTDIR_DRIVERS, true, "KivoNetBridge.sys" },
    { SUPINSTFILE_KIND_SYS, SUPINSTDIR_DRIVERS, true, "KivoNetHostOnly.sys" },
    { SUPINSTFILE_KIND_SYS, SUPINSTDIR_DRIVERS, true, "KivoUsbFilter.sys" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, false, "KivoRT.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, false, "KivoVMM.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, false, "KivoDevices.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, false, "KivoDevices2.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, false, "KivoDriverConfig.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, false, "KivoComponents.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, false, "KivoApi.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, false, "KivoAudio.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, false, "KivoStorage.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, false, "KivoNetwork.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoClipboard.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoFolderShare.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoGuestProps.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoGuestExec.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoDragDrop.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoChannels.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoAuthBasic.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoAuthExternal.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoRemoteDisplay.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoNat.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoDebugger.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoDisassembler.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoRecorder.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoProxy.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH, true, "KivoUsb.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH_COMPONENTS, true, "KivoComponentsIpc.dll" },
    { SUPINSTFILE_KIND_DLL, SUPINSTDIR_APP_PRIVATE_ARCH_COMPONENTS, true, "KivoApiComponents.dll" },
    { SUPINSTFILE_KIND_EXE, SUPINSTDIR_BIN, false, "KivoHost.exe" },
    { SUPINSTFILE_KIND_EXE, SUPINSTDIR_BIN, false, "KivoService.exe" },
    { SUPINSTFILE_KIND_EXE, SUPINSTDIR_BIN, false, "KivoCtl.exe" },
    { SUPINSTFILE_KIND_EXE, SUPINSTDIR_BIN, true, "KivoDisplay.exe" },
    { SUPINSTFILE_KIND_EXE, SUPINSTDIR_BIN, true, "KivoUi.exe" },
    { SUPINSTFILE_KIND_EXE, SUPINSTDIR_BIN, true, "KivoDhcp.exe" },
    { SUPINSTFILE_KIND_EXE, SUPINSTDIR_BIN, true, "KivoNatService.exe" },
    { SUPINSTFILE_KIND_EXE, SUPINSTDIR_BIN, true, "KivoPackHelper.exe" },
    { SUPINSTFILE_KIND_EXE, SUPINSTDIR_TESTCASE, true, "KivoSupTest.exe" },
    { SUPINSTFILE_KIND_EXE, SUPINSTDIR_TESTCASE, true, "KivoClockTest.exe" },
    { SUPINSTFILE_KIND_DATA, SUPINSTDIR_APP_PRIVATE_NO_ARCH, true, "KivoGuestTools.iso" },
    { SUPINSTFILE_KIND_DATA, SUPINSTDIR_DOCS, true, "Manual.pdf" },
    { SUPINSTFILE_KIND_DATA, SUPINSTDIR_DOCS, true, "License.txt" },
};


/** The launcher's verification results, zero until a hand-over. */
SUPVERIFIEDSTATE g_aSupVerifiedFiles[SUPLIB_INSTALL_FILES];
// Both tables also serve as the marker that results were handed over: supR3CheckPreInitData
// refuses to copy into them once any word is non-zero, so code that writes them early blocks the
// hand-over.
SUPVERIFIEDSTATE g_aSupVerifiedDirs[SUPLIB_INSTALL_DIRS];


namespace
{

/** The longest bare name SUPR3HardenedLdrLoadAppPriv takes. */
constexpr size_t g_cchSupAppPrivNameMax = 3074;

/** Empties the error information, when there is any. */
void supR3ErrInfoClear(PRTERRINFO pErrInfo)
{
    // Error information is optional for the callers, so a null pointer is simply ignored.
    if (!pErrInfo)
        return;
    // Only the set flag is dropped; the other flags and the message buffer stay as the caller
    // prepared them, so the same record can be filled again by a later failure.
    pErrInfo->fFlags &= ~RTERRINFO_FLAGS_SET;
    pErrInfo->rc = VINF_SUCCESS;
    // A record may come without a buffer or with one of size zero; writing the terminator is
    // allowed only when there is at least one byte.
    if (pErrInfo->pszMsg && pErrInfo->cbMsg)
        pErrInfo->pszMsg[0] = '\0';
}

/** Whether every byte of the states is zero. */
bool supR3StatesAreZero(const SUPVERIFIEDSTATE *paStates, size_t cStates)
{
    for (size_t i = 0; i < cStates; i++)
        if (paStates[i].au64[0] || paStates[i].au64[1])
            return false;
    return true;
}

/** Whether a launcher's row is the built-in one. */
bool supR3InstallRowMatches(SUPINSTFILE const &rTheirs, SUPINSTFILE const &rOurs)
{
    // The order matters: the launcher's name pointer is tested before strcmp reads through it.
    // Names are compared by content, since the launcher has its own copy of the strings, and case
    // counts.
    return rTheirs.enmKind == rOurs.enmKind
        && rTheirs.enmDir == rOurs.enmDir
        && rTheirs.fOptional == rOurs.fOptional
        && RT_VALID_PTR(rTheirs.pszFile)
        && std::strcmp(rTheirs.pszFile, rOurs.pszFile) == 0;
}

} /* anonymous namespace */


// Compares the launcher's tables with the built-in ones and, when all agree, takes over its
// verification results. The copying comes last, so a refused hand-over leaves the process state
// untouched. The pointer itself is not checked here; supR3PreInit does that before calling.
RTDECL(int) supR3CheckPreInitData(PSUPPREINITDATA pPreInitData) RT_NOEXCEPT
{
    // The counts come first because the loop and the copies below run over the built-in sizes, not
    // the launcher's; a shorter array on its side would otherwise be read past its end.
    if (   pPreInitData->cInstallFiles != SUPLIB_INSTALL_FILES
        || pPreInitData->cVerifiedDirs != SUPLIB_INSTALL_DIRS)
        return VERR_VERSION_MISMATCH;
    /* The arrays are the launcher's; they must at least be there. */
    if (   !RT_VALID_PTR(pPreInitData->paInstallFiles)
        || !RT_VALID_PTR(pPreInitData->paVerifiedFiles)
        || !RT_VALID_PTR(pPreInitData->paVerifiedDirs))
        return VERR_INVALID_POINTER;
    // Rows are compared position by position, so the same files listed in another order are a
    // version mismatch too. A new or moved row must therefore change in launcher and library
    // together.
    for (size_t iFile = 0; iFile < SUPLIB_INSTALL_FILES; iFile++)
        if (!supR3InstallRowMatches(pPreInitData->paInstallFiles[iFile], g_aSupInstallFiles[iFile]))
            return VERR_VERSION_MISMATCH;

    if (   !supR3StatesAreZero(g_aSupVerifiedFiles, SUPLIB_INSTALL_FILES)
        || !supR3StatesAreZero(g_aSupVerifiedDirs, SUPLIB_INSTALL_DIRS))
        return VERR_WRONG_ORDER;
    // The sizes are those of the destination arrays; they fit the launcher's arrays because its
    // counts were found equal above.
    std::memcpy(g_aSupVerifiedFiles, pPreInitData->paVerifiedFiles, sizeof(g_aSupVerifiedFiles));
    std::memcpy(g_aSupVerifiedDirs, pPreInitData->paVerifiedDirs, sizeof(g_aSupVerifiedDirs));
    return VINF_SUCCESS;
}


// Takes over what a launcher prepared, before any session is opened. Everything that can fail is
// done before g_supLibData is touched, so an error leaves the device fields as they were and
// SUPR3InitEx can still open the device itself.
RTDECL(int) supR3PreInit(PSUPPREINITDATA pPreInitData, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pPreInitData))
        return VERR_INVALID_POINTER;
    // Replacing the device handle under an open session, or replacing one already handed over,
    // would lose the handle in use.
    if (g_supLibData.fPreInited || g_cSupLibInits > 0)
        return VERR_WRONG_ORDER;
    // The magic stands at both ends of the record, so a launcher built with a different layout or
    // length is noticed before the fields between are used.
    if (   pPreInitData->u32Magic != SUPPREINITDATA_MAGIC
        || pPreInitData->u32EndMagic != SUPPREINITDATA_MAGIC)
        return VERR_INVALID_MAGIC;
    // Flag and handle must agree. Without the flag a handle of 0 is refused; with it any handle
    // other than 0 is refused, rather than being silently dropped and left open.
    bool const fNoDevice = (fFlags & SUPPREINIT_F_DONT_OPEN_DEV) != 0;
    if (!fNoDevice && pPreInitData->hDevice == 0)
        return VERR_INVALID_HANDLE;
    if (fNoDevice && pPreInitData->hDevice != 0)
        return VERR_INVALID_PARAMETER;

    // This call stores the verification results, so it stands after the checks of magic, flags and
    // handle; nothing after it can fail.
    int rc = supR3CheckPreInitData(pPreInitData);
    if (RT_FAILURE(rc))
        return rc;

    // With a handed-over device, SUPR3InitEx passes fPreInited on to supR3OsOpenDevice, and
    // fUnrestricted decides whether it queries the function table and maps the information page.
    // Without one the fields keep their values and the first session opens the device in the
    // ordinary way.
    if (!fNoDevice)
    {
        g_supLibData.fPreInited    = true;
        g_supLibData.hDevice       = pPreInitData->hDevice;
        g_supLibData.fUnrestricted = pPreInitData->fUnrestricted;
    }
    return VINF_SUCCESS;
}


RTDECL(int) SUPR3HardenedVerifyInit(void) RT_NOEXCEPT
{
    return VINF_SUCCESS;
}


RTDECL(int) SUPR3HardenedVerifyTerm(void) RT_NOEXCEPT
{
    return VINF_SUCCESS;
}


RTDECL(int) SUPR3HardenedVerifyFile(const char *pszFilename, const char *pszMsg, PRTFILE phFile) RT_NOEXCEPT
{
    RT_NOREF(pszFilename, pszMsg);
    // No file is opened here, so a caller that wants a handle back gets an error and its variable
    // is not written.
    return phFile ? VERR_NOT_IMPLEMENTED : VINF_SUCCESS;
}


RTDECL(int) SUPR3HardenedVerifyDir(const char *pszDirPath, bool fRecursive, bool fCheckFiles,
                                   PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    RT_NOREF(pszDirPath, fRecursive, fCheckFiles);
    supR3ErrInfoClear(pErrInfo);
    return VINF_SUCCESS;
}


RTDECL(int) SUPR3HardenedVerifyPlugIn(const char *pszFilename, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    RT_NOREF(pszFilename);
    supR3ErrInfoClear(pErrInfo);
    return VINF_SUCCESS;
}


// Tells whether the executable's path begins with the application directory, followed by a
// separator. With "C:\Kivo" (7 characters), "C:\Kivo\KivoHost.exe" has a backslash at index 7 and
// its first 7 characters compare equal, so it passes; "C:\KivoX\a.exe" has an X there and fails.
// Deeper directories pass as well. The directory must come without a trailing separator, or the
// index lands on the first letter after it.
DECLHIDDEN(bool) supR3HardenedIsInAppDir(const char *pszExePath, const char *pszAppDir)
{
    size_t const cchAppDir = std::strlen(pszAppDir);
    size_t const cchExePath = std::strlen(pszExePath);
    // A strictly longer path guarantees that the index used next lies before the terminator.
    if (cchExePath <= cchAppDir)
        return false;
    if (pszExePath[cchAppDir] != '\\' && pszExePath[cchAppDir] != '/')
        return false;
    char szCut[RTPATH_MAX];
    // One byte must remain for the terminator of the cut copy.
    if (cchAppDir >= sizeof(szCut))
        return false;
    std::memcpy(szCut, pszExePath, cchAppDir);
    szCut[cchAppDir] = '\0';
    // The cut makes the prefix a path of its own, so that RTPathCompare can decide equality
    // instead of a plain byte comparison.
    return RTPathCompare(szCut, pszAppDir) == 0;
}


RTDECL(int) SUPR3HardenedVerifySelf(const char *pszArgv0, bool fInternal, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    supR3ErrInfoClear(pErrInfo);
    char szExePath[RTPATH_MAX];
    if (!RTProcGetExecutablePath(szExePath, sizeof(szExePath)))
        return RTErrInfoSet(pErrInfo, VERR_INTERNAL_ERROR_2, "RTProcGetExecutablePath failed");
    // Other applications are done once their own path could be read; the argv[0] and directory
    // rules bind internal ones only.
    if (!fInternal)
        return VINF_SUCCESS;

    // An internal application must be started with its full image path as argv[0]; a bare program
    // name differs from szExePath and is refused. A missing argv[0] is refused likewise and shown
    // as an empty string.
    if (!pszArgv0 || RTPathCompare(pszArgv0, szExePath) != 0)
        return RTErrInfoSetF(pErrInfo, VERR_SUPLIB_INVALID_ARGV0_INTERNAL,
                             "argv[0] does not match the executable image path: '%s' != '%s'",
                             pszArgv0 ? pszArgv0 : "", szExePath);

    char szAppDir[RTPATH_MAX];
    int rc = RTPathAppPrivateArch(szAppDir, sizeof(szAppDir));
    if (RT_FAILURE(rc))
        return RTErrInfoSetF(pErrInfo, VERR_SUPLIB_INVALID_ARGV0_INTERNAL, "RTPathAppPrivateArch failed with rc=%Rrc",
                             rc);
    if (supR3HardenedIsInAppDir(szExePath, szAppDir))
        return VINF_SUCCESS;
    if (pErrInfo)
        pErrInfo->rc = VERR_SUPLIB_INVALID_INTERNAL_APP_DIR;
    return VERR_SUPLIB_INVALID_INTERNAL_APP_DIR;
}


RTDECL(int) SUPR3HardenedLdrLoad(const char *pszFilename, PRTLDRMOD phLdrMod, uint32_t fFlags,
                                 PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    supR3ErrInfoClear(pErrInfo);
    if (!RT_VALID_PTR(pszFilename) || !RT_VALID_PTR(phLdrMod))
        return VERR_INVALID_POINTER;
    *phLdrMod = NIL_RTLDRMOD;
    // A bare name says nothing about the directory; such names belong to
    // SUPR3HardenedLdrLoadAppPriv, which supplies it.
    if (!RTPathHasPath(pszFilename))
        return VERR_INVALID_PARAMETER;
    if (RTPathHasSuffix(pszFilename))
        return RTLdrLoadEx(pszFilename, phLdrMod, fFlags, pErrInfo);

    /* A name without a suffix gets the system's. */
    size_t const cchFilename = std::strlen(pszFilename);
    const char *pszSuff = RTLdrGetSuff();
    size_t const cchSuff = std::strlen(pszSuff);
    // The extra byte is the terminator: "C:\Kivo\KivoVMM" with ".dll" needs 15 + 4 + 1 = 20 bytes.
    // The last copy brings the terminator along with the suffix.
    char *pszWithSuff = static_cast<char *>(RTMemTmpAlloc(cchFilename + cchSuff + 1));
    if (!pszWithSuff)
        return VERR_NO_TMP_MEMORY;
    std::memcpy(pszWithSuff, pszFilename, cchFilename);
    std::memcpy(pszWithSuff + cchFilename, pszSuff, cchSuff + 1);
    int const rc = RTLdrLoadEx(pszWithSuff, phLdrMod, fFlags, pErrInfo);
    // The name is needed only during the load, so it is released whether that succeeded or not.
    RTMemTmpFree(pszWithSuff);
    return rc;
}


RTDECL(int) SUPR3HardenedLdrLoadAppPriv(const char *pszFilename, PRTLDRMOD phLdrMod, uint32_t fFlags,
                                        PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    supR3ErrInfoClear(pErrInfo);
    if (!RT_VALID_PTR(phLdrMod))
        return VERR_INVALID_PARAMETER;
    *phLdrMod = NIL_RTLDRMOD;
    // A name with a path part is refused because the directory is put in front of it below.
    if (   !RT_VALID_PTR(pszFilename)
        || RTPathHasPath(pszFilename))
        return VERR_INVALID_PARAMETER;
    size_t const cchFilename = std::strlen(pszFilename);
    if (cchFilename > g_cchSupAppPrivNameMax)
        return VERR_INVALID_PARAMETER;

    char szPath[RTPATH_MAX];
    int rc = RTPathAppPrivateArch(szPath, sizeof(szPath));
    if (RT_FAILURE(rc))
        return rc;
    // An empty suffix lets the length check and the copying below serve both cases without a
    // branch.
    const char *pszSuff = RTPathHasSuffix(pszFilename) ? "" : RTLdrGetSuff();
    size_t const cchDir = std::strlen(szPath);
    size_t const cchSuff = std::strlen(pszSuff);
    // Counts the separator but not the terminator, hence >=. A directory of 7, a name of 7 and a
    // suffix of 4 characters give 19, which needs a buffer of at least 20 bytes.
    if (cchDir + 1 + cchFilename + cchSuff >= sizeof(szPath))
        return VERR_FILENAME_TOO_LONG;
    // The separator overwrites the directory's terminator; the suffix copy, even of an empty
    // suffix, sets the new one.
    szPath[cchDir] = '\\';
    std::memcpy(&szPath[cchDir + 1], pszFilename, cchFilename);
    std::memcpy(&szPath[cchDir + 1 + cchFilename], pszSuff, cchSuff + 1);

    // Looking first gives a missing library its own status and a release log line with the full
    // path that was tried.
    if (!RTPathExists(szPath))
    {
        supR3LogRel("SUPR3HardenedLdrLoadAppPriv: \"%s\" not found\n", szPath);
        return VERR_FILE_NOT_FOUND;
    }
    return SUPR3HardenedLdrLoad(szPath, phLdrMod, fFlags, pErrInfo);
}


RTDECL(int) SUPR3HardenedLdrLoadPlugIn(const char *pszFilename, PRTLDRMOD phLdrMod, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    supR3ErrInfoClear(pErrInfo);
    if (!RT_VALID_PTR(phLdrMod))
        return VERR_INVALID_PARAMETER;
    *phLdrMod = NIL_RTLDRMOD;
    // A plug-in must be named from the root, so the current directory plays no part. Unlike
    // SUPR3HardenedLdrLoad, this loader appends no suffix and passes no flags, so the caller gives
    // the complete file name.
    if (!RT_VALID_PTR(pszFilename) || !RTPathStartsWithRoot(pszFilename))
        return VERR_INVALID_PARAMETER;
    return RTLdrLoadEx(pszFilename, phLdrMod, 0, pErrInfo);
}
