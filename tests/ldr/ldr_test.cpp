/*
 * Tests of module handles and native loading: a shared object built by the
 * test with g++ is loaded through RTLdrLoad/RTLdrLoadEx (no flags, kept
 * loaded, safe search, no suffix), called, and checked with
 * dlopen(RTLD_NOLOAD) to be unloaded by RTLdrClose (and not when kept
 * loaded); system modules from the system directory and their placeholder
 * files; application-private modules next to the executable; the errors
 * with their statuses, error information and release-log
 * lines; the handle core over an interpreted image's record.
 */
#include <gtest/gtest.h>

#include "test-readfile.h"

#include <nelk/ldr.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/initterm.h>
#include <nelk/log.h>
#include <nelk/mem.h>

#include "internal/ldr.h"

#include <windows.h>

#include <atomic>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{


/** Whether the dynamic linker still has the object at strPath loaded. */
bool isMapped(const std::string &strPath)
{
    // RTLD_NOLOAD makes dlopen return a handle only for an object that is already resident, so
    // asking the question never maps the file itself.
    void *pv = dlopen(strPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!pv)
        return false;
    // A successful probe takes a reference of its own. Without this release the object would stay
    // mapped after RTLdrClose, and the later checks for unloading would fail.
    dlclose(pv);
    return true;
}

// Compiles one small shared object for the whole suite, since running g++ per test would be slow,
// and lets tests take copies of it. The members are static because SetUpTestSuite and
// TearDownTestSuite run once, outside any test instance.
class LdrNative : public ::testing::Test
{
protected:
    static std::string s_strDir;
    static std::string s_strObj;

    static void SetUpTestSuite()
    {
        ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char szTemplate[] = "/tmp/ldr-test-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        s_strDir = szTemplate;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the source before g++ reads it. extern "C" keeps the symbol name unmangled, so a lookup
        // of "plugin_add" finds it. The added 1000 tells a real call into the object from a plain
        // sum.
        std::ofstream(s_strDir + "/plugin.cpp") << "extern \"C\" int plugin_add(int a, int b) { return a + b + 1000; }\n";
        s_strObj = s_strDir + "/plugin.so";
        std::string const strCmd = "g++ -shared -fPIC -o '" + s_strObj + "' '" + s_strDir + "/plugin.cpp'";
        ASSERT_EQ(system(strCmd.c_str()), 0);
    }

    static void TearDownTestSuite()
    {
        std::string const strCmd = "rm -rf '" + s_strDir + "'";
        EXPECT_EQ(system(strCmd.c_str()), 0);
    }

    /** A fresh copy of the object under a name of its own (the linker tells objects by file). */
    static std::string copyOf(const std::string &strName)
    {
        std::string const strPath = s_strDir + "/" + strName;
        // A true copy gets its own inode. A hard or symbolic link would lead to the same file, and
        // the dynamic linker would take it for an object that is already loaded.
        std::string const strCmd = "cp '" + s_strObj + "' '" + strPath + "'";
        EXPECT_EQ(system(strCmd.c_str()), 0);
        return strPath;
    }
};
std::string LdrNative::s_strDir;
std::string LdrNative::s_strObj;

// A function type, not a pointer type, hence the star at each use. It has to match the signature
// of plugin_add in the source text written by SetUpTestSuite.
typedef int FNPLUGINADD(int, int);

/** Checks that the freshly loaded object at strPath is mapped and callable, then closes it and checks it is gone. */
void expectCallableUntilClosed(RTLDRMOD hLdrMod, const std::string &strPath)
{
    EXPECT_TRUE(isMapped(strPath));
    FNPLUGINADD *pfnAdd = (FNPLUGINADD *)RTLdrGetFunction(hLdrMod, "plugin_add");
    ASSERT_NE(pfnAdd, nullptr);
    // 20 + 22 + 1000 = 1042, so the code that ran is the object's own.
    EXPECT_EQ(pfnAdd(20, 22), 1042);
    // The close unmaps the code, so pfnAdd dangles from here on and must not be called again.
    EXPECT_EQ(RTLdrClose(hLdrMod), VINF_SUCCESS);
    EXPECT_FALSE(isMapped(strPath));
}

} /* anonymous namespace */


// Runs the same checks over both load functions and the flag combinations; the rows differ only in
// whether the object outlives its handle.
TEST_F(LdrNative, LoadCallAndUnloadByFlags)
{
    // fEx picks RTLdrLoadEx over RTLdrLoad. RTLdrLoad takes no flags, so fFlags is not used in the
    // "plain.so" row. fStaysMapped is the expected state after RTLdrClose, and it is true exactly
    // in the rows with RTLDRLOAD_KEEP_LOADED, with or without safe search.
    struct { const char *pszName; uint32_t fFlags; bool fEx; bool fStaysMapped; } const aCases[] =
    {
        { "plain.so",   0,                      false, false },
        { "zero.so",    0,                      true,  false },
        { "keep.so",    RTLDRLOAD_KEEP_LOADED,  true,  true  },
        { "safe.so",    RTLDRLOAD_SAFE_SEARCH,  true,  false },
        { "both.so",    RTLDRLOAD_SAFE_SEARCH | RTLDRLOAD_KEEP_LOADED, true, true },
    };
    for (auto const &Case : aCases)
    {
        SCOPED_TRACE(Case.pszName);
        // Each row loads a file of its own, so a mapping left by one row cannot satisfy the checks
        // of another.
        std::string const strPath = copyOf(Case.pszName);
        RTLDRMOD hLdrMod = NIL_RTLDRMOD;
        int const rc = Case.fEx ? RTLdrLoadEx(strPath.c_str(), &hLdrMod, Case.fFlags, NULL)
                                : RTLdrLoad(strPath.c_str(), &hLdrMod);
        ASSERT_EQ(rc, VINF_SUCCESS);
        ASSERT_NE(hLdrMod, NIL_RTLDRMOD);
        EXPECT_TRUE(isMapped(strPath));

        FNPLUGINADD *pfnAdd = (FNPLUGINADD *)RTLdrGetFunction(hLdrMod, "plugin_add");
        ASSERT_NE(pfnAdd, nullptr);
        EXPECT_EQ(pfnAdd(1, 2), 1003);
        void *pvSym = NULL;
        EXPECT_EQ(RTLdrGetSymbol(hLdrMod, "plugin_add", &pvSym), VINF_SUCCESS);
        EXPECT_EQ(pvSym, (void *)pfnAdd);
        // A non-null start value shows that a failed lookup in a native module clears the output.
        // An interpreted image behaves differently: there the output keeps its old value, as
        // InterpretedImageRecord checks.
        pvSym = (void *)1;
        EXPECT_EQ(RTLdrGetSymbol(hLdrMod, "no_such_symbol", &pvSym), VERR_SYMBOL_NOT_FOUND);
        EXPECT_EQ(pvSym, nullptr);
        EXPECT_EQ(RTLdrGetFunction(hLdrMod, "no_such_symbol"), nullptr);

        EXPECT_EQ(RTLdrGetFormat(hLdrMod), RTLDRFMT_NATIVE);
        EXPECT_EQ((int)RTLdrGetType(hLdrMod), 6);
        EXPECT_EQ(RTLdrGetEndian(hLdrMod), RTLDRENDIAN_LITTLE);
        EXPECT_EQ(RTLdrGetArch(hLdrMod), RTLDRARCH_AMD64);
        // Read before the close, because the module handle is dead afterwards, while the rows that
        // stay mapped still need the system's handle to free the library.
        uintptr_t const hNative = RTLdrGetNativeHandle(hLdrMod);
        EXPECT_NE(hNative, ~(uintptr_t)0);

        EXPECT_EQ(RTLdrClose(hLdrMod), VINF_SUCCESS);
        EXPECT_EQ(isMapped(strPath), Case.fStaysMapped);
        if (Case.fStaysMapped)
        {
            /* The DLL stayed loaded with its one load: free it now. */
            EXPECT_TRUE(FreeLibrary((HMODULE)hNative));
            // One FreeLibrary is enough to unmap the object, which shows that a kept load leaves
            // exactly one reference behind and not two.
            EXPECT_FALSE(isMapped(strPath));
        }
    }
}

// Covers the suffix added to a bare name, the DOS form of a path, and the loadability probe, with
// one file on disk serving all three.
TEST_F(LdrNative, NameWithoutSuffixGetsDll)
{
    /* x.DLL on disk loads as x. */
    std::string const strPath = copyOf("nosuffix.DLL");
    std::string const strName = s_strDir + "/nosuffix";
    RTLDRMOD hLdrMod = NIL_RTLDRMOD;
    ASSERT_EQ(RTLdrLoad(strName.c_str(), &hLdrMod), VINF_SUCCESS);
    expectCallableUntilClosed(hLdrMod, strPath);

    /* The DOS spelling of the same path, with backslashes. */
    std::string strDos = "C:" + strName;
    // Turns a path such as C:/tmp/ldr-test-ab/nosuffix into C:\tmp\ldr-test-ab\nosuffix. The
    // checks for mapping go on using strPath, since dlopen understands only the host's form.
    for (char &ch : strDos)
        if (ch == '/')
            ch = '\\';
    ASSERT_EQ(RTLdrLoad(strDos.c_str(), &hLdrMod), VINF_SUCCESS);
    EXPECT_TRUE(isMapped(strPath));
    EXPECT_EQ(RTLdrClose(hLdrMod), VINF_SUCCESS);
    EXPECT_FALSE(isMapped(strPath));

    EXPECT_TRUE(RTLdrIsLoadable(strName.c_str()));
    // The probe answers yes without leaving a reference behind; otherwise a mere question would
    // keep the module in memory.
    EXPECT_FALSE(isMapped(strPath));
    EXPECT_FALSE(RTLdrIsLoadable((s_strDir + "/missing").c_str()));
    EXPECT_STREQ(RTLdrGetSuff(), ".DLL");
}

TEST_F(LdrNative, LoadErrors)
{
    std::string const strPath = copyOf("errors.so");
    // An arbitrary non-null value, so that the comparison with NIL_RTLDRMOD proves the failing
    // call wrote the output and did not just leave it alone.
    RTLDRMOD hLdrMod = (RTLDRMOD)(uintptr_t)0x1234;
    EXPECT_EQ(RTLdrLoadEx(strPath.c_str(), &hLdrMod, 1, NULL), VERR_INVALID_FLAGS);
    EXPECT_EQ(hLdrMod, NIL_RTLDRMOD);
    // The refused flag values 1 and 8 give different statuses, so a caller cannot recognise bad
    // flags by VERR_INVALID_FLAGS alone.
    EXPECT_EQ(RTLdrLoadEx(strPath.c_str(), &hLdrMod, 8, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrLoadEx(NULL, &hLdrMod, 0, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTLdrLoadEx(strPath.c_str(), NULL, 0, NULL), VERR_INVALID_POINTER);
    // Address 16 is not null but cannot be a string. The status shows that the pointer check
    // covers more than null.
    EXPECT_EQ(RTLdrLoad((const char *)(uintptr_t)16, &hLdrMod), VERR_INVALID_POINTER);
    // None of the refused calls above may have mapped the object on its way to the error.
    EXPECT_FALSE(isMapped(strPath));

    /* A missing module: the converted status and the system's error number. */
    char szMsg[128];
    RTERRINFO ErrInfo;
    // Ties szMsg to ErrInfo as its message buffer, which is why the checks below read the text
    // straight from szMsg. The buffer has to live as long as ErrInfo is in use.
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    hLdrMod = (RTLDRMOD)(uintptr_t)0x1234;
    EXPECT_EQ(RTLdrLoadEx((s_strDir + "/missing.so").c_str(), &hLdrMod, 0, &ErrInfo), VERR_MODULE_NOT_FOUND);
    EXPECT_EQ(hLdrMod, NIL_RTLDRMOD);
    // 126 is ERROR_MOD_NOT_FOUND, the system error that is converted to VERR_MODULE_NOT_FOUND. The
    // message keeps the raw number beside the converted status.
    EXPECT_STREQ(szMsg, "GetLastError=126");
    EXPECT_EQ(ErrInfo.rc, VERR_MODULE_NOT_FOUND);
    EXPECT_TRUE(ErrInfo.fFlags & RTERRINFO_FLAGS_SET);

    /* The error information is cleared first: a later success leaves it empty. */
    EXPECT_EQ(RTLdrLoadEx(strPath.c_str(), &hLdrMod, 0, &ErrInfo), VINF_SUCCESS);
    EXPECT_STREQ(szMsg, "");
    EXPECT_FALSE(ErrInfo.fFlags & RTERRINFO_FLAGS_SET);
    EXPECT_EQ(RTLdrClose(hLdrMod), VINF_SUCCESS);

    /* Not a shared object. */
    std::ofstream(s_strDir + "/garbage.so") << "not an object";
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    // A file that exists but is no shared object gives the same status and the same number 126 as
    // a missing file, so callers cannot tell the two apart.
    EXPECT_EQ(RTLdrLoadEx((s_strDir + "/garbage.so").c_str(), &hLdrMod, 0, &ErrInfo), VERR_MODULE_NOT_FOUND);
    EXPECT_STREQ(szMsg, "GetLastError=126");

    /* A path that is not UTF-8 fails its conversion and says so. */
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    hLdrMod = (RTLDRMOD)(uintptr_t)0x1234;
    // The byte 0xff never occurs in valid UTF-8. The hex escape ends at the dot, which is not a
    // hex digit, so the name holds that single byte followed by ".so".
    EXPECT_EQ(RTLdrLoadEx((s_strDir + "/\xff.so").c_str(), &hLdrMod, 0, &ErrInfo), VERR_INVALID_UTF8_ENCODING);
    EXPECT_EQ(hLdrMod, NIL_RTLDRMOD);
    EXPECT_STREQ(szMsg, "Error converting UTF-8 to UTF-16 string.");
    EXPECT_EQ(ErrInfo.rc, VERR_INVALID_UTF8_ENCODING);
}

TEST_F(LdrNative, RelativePathIsAnInternalErrorWithTwoLogLines)
{
    std::string const strLog = s_strDir + "/rel.log";
    PRTLOGGER pRel = NULL;
    ASSERT_EQ(RTLogCreate(&pRel, 0, NULL, NULL, 0, NULL, RTLOGDEST_FILE, "%s", strLog.c_str()), VINF_SUCCESS);
    // Makes the file logger the default release logger for the one call under test and keeps the
    // previous one, so that it can be put back.
    PRTLOGGER pOld = RTLogRelSetDefaultInstance(pRel);
    // Left unset, as the check for NIL_RTLDRMOD below needs the failing call to store it.
    RTLDRMOD hLdrMod;
    int const rc = RTLdrLoadEx("relative/plugin.so", &hLdrMod, 0, NULL);
    // The old logger goes back before pRel is destroyed, so the default never points to a dead
    // logger. The file is read only after the logger is gone.
    RTLogRelSetDefaultInstance(pOld);
    RTLogDestroy(pRel);
    EXPECT_EQ(rc, VERR_INTERNAL_ERROR_2);
    EXPECT_EQ(hLdrMod, NIL_RTLDRMOD);
    std::string const strText = readFile(strLog);
    EXPECT_NE(strText.find("AssertLogRel "), std::string::npos) << strText;
    // The function name and the text of the asserted expression are part of what is checked, so
    // renaming rtldrNativeLoad or rewording its assertion breaks this test.
    EXPECT_NE(strText.find(" rtldrNativeLoad: RTPathStartsWithRoot(pszFilename)\n"), std::string::npos) << strText;
    EXPECT_NE(strText.find("pszFilename='relative/plugin.so'\n"), std::string::npos) << strText;
    unlink(strLog.c_str());
}

TEST_F(LdrNative, SystemModules)
{
    // Names match in either case. A name with a directory or a drive in it is refused as a bad
    // parameter, while a plain name that the system does not have gives VERR_MODULE_NOT_FOUND.
    // Closing has to succeed for the kept modules as well as the others.
    struct { const char *pszName; bool fKeep; int rcExpected; } const aCases[] =
    {
        { "kernel32.dll",   false, VINF_SUCCESS },
        { "KERNEL32.DLL",   true,  VINF_SUCCESS },
        { "kernel32",       false, VINF_SUCCESS },      /* ".DLL" appended */
        { "ntdll.dll",      false, VINF_SUCCESS },
        { "Shell32.dll",    true,  VINF_SUCCESS },
        { "sub\\x.dll",     false, VERR_INVALID_PARAMETER },
        { "C:x.dll",        false, VERR_INVALID_PARAMETER },
        { "nosuch.dll",     false, VERR_MODULE_NOT_FOUND },
        { "crypt32.dll",    false, VINF_SUCCESS },
        { "wintrust.dll",   false, VERR_MODULE_NOT_FOUND },
    };
    for (auto const &Case : aCases)
    {
        SCOPED_TRACE(Case.pszName);
        RTLDRMOD hLdrMod = (RTLDRMOD)(uintptr_t)0x1234;
        EXPECT_EQ(RTLdrLoadSystem(Case.pszName, Case.fKeep, &hLdrMod), Case.rcExpected);
        if (RT_SUCCESS(Case.rcExpected))
        {
            EXPECT_NE(RTLdrGetNativeHandle(hLdrMod), ~(uintptr_t)0);
            EXPECT_EQ(RTLdrClose(hLdrMod), VINF_SUCCESS);
        }
        else
            EXPECT_EQ(hLdrMod, NIL_RTLDRMOD);
    }
    // At 3075 characters the name is refused for its length: the status is VERR_INVALID_PARAMETER,
    // not the VERR_MODULE_NOT_FOUND that a short unknown name gets.
    std::string const strLong(3075, 'a');
    RTLDRMOD hLdrMod;
    EXPECT_EQ(RTLdrLoadSystem(strLong.c_str(), false, &hLdrMod), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrLoadSystem(NULL, false, &hLdrMod), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrLoadSystem("kernel32.dll", false, NULL), VERR_INVALID_PARAMETER);

    // The address found has to equal the one this program is linked against, so both ways of
    // reaching the function end in the same code.
    EXPECT_EQ(RTLdrGetSystemSymbol("kernel32.dll", "GetSystemDirectoryW"), (void *)&GetSystemDirectoryW);
    EXPECT_EQ(RTLdrGetSystemSymbol("kernel32", "CreateSymbolicLinkW"), (void *)&CreateSymbolicLinkW);
    EXPECT_EQ(RTLdrGetSystemSymbol("kernel32.dll", "GetProductInfo"), nullptr);
    EXPECT_EQ(RTLdrGetSystemSymbol("ntdll.dll", "RtlDosApplyFileIsolationRedirection_Ustr"), nullptr);
    EXPECT_NE(RTLdrGetSystemSymbol("shell32.dll", "SHGetFolderPathW"), nullptr);
    // A missing module, a missing symbol, a name with a path, an overlong name and a null argument
    // all come back as a null pointer. This function has no status to tell them apart.
    EXPECT_EQ(RTLdrGetSystemSymbol("nosuch.dll", "x"), nullptr);
    EXPECT_EQ(RTLdrGetSystemSymbol("sub/kernel32.dll", "GetSystemDirectoryW"), nullptr);
    EXPECT_EQ(RTLdrGetSystemSymbol(strLong.c_str(), "x"), nullptr);
    EXPECT_EQ(RTLdrGetSystemSymbol(NULL, "x"), nullptr);
    EXPECT_EQ(RTLdrGetSystemSymbol("kernel32.dll", NULL), nullptr);
}

/*
 * The first loads of a process look up, once, what the system offers (the
 * redirection functions of system loads, whether the restricted search
 * flags are taken); threads that start loading at the same moment all do so
 * and each must get its module.  Under the thread sanitizer the look-ups
 * must show no unordered accesses.
 */
TEST_F(LdrNative, FirstLoadsFromManyThreadsAtOnce)
{
    unsigned const cThreads = 8;
    std::vector<std::string> aPaths;
    // The copies are made before any thread starts, so the threads do nothing but load, call and
    // close.
    for (unsigned i = 0; i < cThreads; i++)
        aPaths.push_back(copyOf(("first" + std::to_string(i) + ".so").c_str()));

    std::atomic<unsigned> cReady{0};
    // The vectors get their full size here and each thread writes only the elements at its own
    // index, so no lock is needed. The start value shows up as a failure if a thread never stores
    // a result.
    std::vector<int> aRcSystem(cThreads, VERR_IPE_UNINITIALIZED_STATUS);
    std::vector<int> aRcSafe(cThreads, VERR_IPE_UNINITIALIZED_STATUS);
    std::vector<int> aSums(cThreads, 0);
    std::vector<std::thread> aThreads;
    for (unsigned i = 0; i < cThreads; i++)
        aThreads.emplace_back([&, i] {
            // The counter works as a starting gate: a thread adds itself and then yields until all
            // eight have arrived, so the first loads overlap as closely as possible.
            cReady.fetch_add(1);
            while (cReady.load() < cThreads)
                std::this_thread::yield();
            RTLDRMOD hSystem = NIL_RTLDRMOD;
            // Odd threads take kernel32.dll and even ones shell32.dll, so two different system
            // modules are loaded side by side.
            aRcSystem[i] = RTLdrLoadSystem(i & 1 ? "kernel32.dll" : "shell32.dll", false, &hSystem);
            if (RT_SUCCESS(aRcSystem[i]))
                RTLdrClose(hSystem);
            RTLDRMOD hSafe = NIL_RTLDRMOD;
            aRcSafe[i] = RTLdrLoadEx(aPaths[i].c_str(), &hSafe, RTLDRLOAD_SAFE_SEARCH, NULL);
            if (RT_SUCCESS(aRcSafe[i]))
            {
                FNPLUGINADD *pfnAdd = (FNPLUGINADD *)RTLdrGetFunction(hSafe, "plugin_add");
                // The value -1 marks a symbol that was not found. Otherwise thread 3 stores 3 + 1
                // + 1000 = 1004, which fits the expected i + 1001.
                aSums[i] = pfnAdd ? pfnAdd((int)i, 1) : -1;
                RTLdrClose(hSafe);
            }
        });
    for (auto &Thread : aThreads)
        Thread.join();
    // Results are checked on the main thread after the joins, which order the threads' plain
    // writes before these reads.
    for (unsigned i = 0; i < cThreads; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(aRcSystem[i], VINF_SUCCESS);
        EXPECT_EQ(aRcSafe[i], VINF_SUCCESS);
        EXPECT_EQ(aSums[i], (int)i + 1001);
        EXPECT_FALSE(isMapped(aPaths[i]));
    }
}

TEST_F(LdrNative, AppPrivateModuleMissing)
{
    std::string const strLog = s_strDir + "/apppriv.log";
    PRTLOGGER pRel = NULL;
    ASSERT_EQ(RTLogCreate(&pRel, 0, NULL, NULL, 0, NULL, RTLOGDEST_FILE, "%s", strLog.c_str()), VINF_SUCCESS);
    PRTLOGGER pOld = RTLogRelSetDefaultInstance(pRel);
    RTLDRMOD hLdrMod = (RTLDRMOD)(uintptr_t)0x1234;
    int const rc = RTLdrLoadAppPriv("no-such-private-module", &hLdrMod);
    RTLogRelSetDefaultInstance(pOld);
    RTLogDestroy(pRel);
    EXPECT_EQ(rc, VERR_FILE_NOT_FOUND);
    EXPECT_EQ(hLdrMod, NIL_RTLDRMOD);
    std::string const strText = readFile(strLog);
    EXPECT_NE(strText.find("RTLdrLoadAppPriv: \""), std::string::npos) << strText;
    // The log shows the full path in DOS form with the suffix already added, so the reader sees
    // the file that was really looked for.
    EXPECT_NE(strText.find("\\no-such-private-module.DLL\" not found\n"), std::string::npos) << strText;
    unlink(strLog.c_str());

    EXPECT_EQ(RTLdrLoadAppPriv("sub/x", &hLdrMod), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrLoadAppPriv("x", NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrLoadAppPriv(std::string(3075, 'b').c_str(), &hLdrMod), VERR_INVALID_PARAMETER);
}

TEST_F(LdrNative, AppPrivateModuleNextToTheExecutable)
{
    /* The executable's directory, where the application's private DLLs live. */
    char szExe[4096];
    // readlink does not terminate its result. One byte is held back so that the terminator below
    // fits even when the link fills the rest.
    ssize_t const cch = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    ASSERT_GT(cch, 0);
    szExe[cch] = '\0';
    std::string const strExe = szExe;
    // This directory is shared by concurrent runs of the same executable, unlike the suite's
    // temporary one, so the process id keeps their files apart.
    std::string const strDll = strExe.substr(0, strExe.rfind('/')) + "/ldr-apppriv-" + std::to_string(getpid()) + ".DLL";
    ASSERT_EQ(system(("cp '" + s_strObj + "' '" + strDll + "'").c_str()), 0);

    /* Found with and without the suffix in the name. */
    std::string const strName = "ldr-apppriv-" + std::to_string(getpid());
    for (std::string const &strArg : { strName, strName + ".DLL" })
    {
        SCOPED_TRACE(strArg);
        RTLDRMOD hLdrMod = NIL_RTLDRMOD;
        ASSERT_EQ(RTLdrLoadAppPriv(strArg.c_str(), &hLdrMod), VINF_SUCCESS);
        expectCallableUntilClosed(hLdrMod, strDll);
    }
    // The file lies outside s_strDir, so TearDownTestSuite would not remove it.
    unlink(strDll.c_str());
}

TEST(LdrCore, BadHandles)
{
    // Closing NIL_RTLDRMOD succeeds and does nothing, so clean-up code may close a handle that was
    // never opened. The other calls on it report an invalid value or VERR_INVALID_HANDLE.
    EXPECT_EQ(RTLdrClose(NIL_RTLDRMOD), VINF_SUCCESS);
    EXPECT_EQ(RTLdrGetArch(NIL_RTLDRMOD), RTLDRARCH_INVALID);
    EXPECT_EQ(RTLdrGetFormat(NIL_RTLDRMOD), RTLDRFMT_INVALID);
    EXPECT_EQ(RTLdrGetType(NIL_RTLDRMOD), RTLDRTYPE_INVALID);
    EXPECT_EQ(RTLdrGetEndian(NIL_RTLDRMOD), RTLDRENDIAN_INVALID);
    EXPECT_EQ(RTLdrGetNativeHandle(NIL_RTLDRMOD), ~(uintptr_t)0);
    void *pv;
    EXPECT_EQ(RTLdrGetSymbol(NIL_RTLDRMOD, "x", &pv), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTLdrGetFunction(NIL_RTLDRMOD, "x"), nullptr);

    /* A record whose magic is dead (closed) or wrong. */
    RTLDRMODINTERNAL Dead;
    memset(&Dead, 0, sizeof(Dead));
    Dead.u32Magic = RTLDRMOD_MAGIC + 1;
    // The operations table is a real one, so the wrong magic alone has to cause the refusal. The
    // record lives on the stack, so a close that went ahead would work on memory that was never
    // allocated for it.
    Dead.pOps = &g_rtldrNativeOps;
    EXPECT_FALSE(rtldrIsValid(&Dead));
    EXPECT_EQ(RTLdrClose(&Dead), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTLdrGetSymbol(&Dead, "x", &pv), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTLdrGetArch(&Dead), RTLDRARCH_INVALID);
    EXPECT_EQ(RTLdrGetNativeHandle(&Dead), ~(uintptr_t)0);
}

TEST(LdrCore, NativeTableLayout)
{
    EXPECT_STREQ(g_rtldrNativeOps.pszName, "native");
    EXPECT_NE(g_rtldrNativeOps.pfnClose, nullptr);
    EXPECT_NE(g_rtldrNativeOps.pfnGetSymbol, nullptr);
    ASSERT_NE(g_rtldrNativeOps.pfnDone, nullptr);
    ASSERT_NE(g_rtldrNativeOps.pfnEnumSymbols, nullptr);
    // These two entries are called with null arguments, so they must answer without looking at the
    // module.
    EXPECT_EQ(g_rtldrNativeOps.pfnDone(NULL), VINF_SUCCESS);
    EXPECT_EQ(g_rtldrNativeOps.pfnEnumSymbols(NULL, 0, NULL, 0, NULL, NULL), VERR_NOT_SUPPORTED);
    /* Slots GetImageSize ... HashImage are empty; the marker follows them. */
    void * const *papv = (void * const *)&g_rtldrNativeOps.pfnGetImageSize;
    // Reads the fifteen callback slots from pfnGetImageSize on as one array of pointers, which
    // works only while they stay adjacent and pointer-sized. Adding or removing a slot in this
    // range changes the count here and the position of the marker below.
    for (unsigned i = 0; i < 15; i++)
        EXPECT_EQ(papv[i], nullptr) << i;
    EXPECT_EQ((const void *)&papv[15], (const void *)&g_rtldrNativeOps.uEndMarker);
    EXPECT_EQ(g_rtldrNativeOps.uEndMarker, 42u);
    // With eight-byte pointers pfnClose sits at offset 8, and pfnGetSymbolEx seven slots later at
    // 8 + 56 = 64. Moving a member of the table breaks this.
    EXPECT_EQ(offsetof(RTLDROPS, pfnClose), 8u);
    EXPECT_EQ(offsetof(RTLDROPS, pfnGetSymbolEx), 8u + 7 * 8u);
}

namespace
{

// The callbacks get no context pointer for the test, so they count in globals.
// InterpretedImageRecord expects exactly one call of each and therefore relies on both starting at
// zero.
unsigned g_cReaderDestroys = 0;
unsigned g_cImageCloses = 0;

DECLCALLBACK(int) fakeReaderDestroy(PRTLDRREADER pReader)
{
    (void)pReader;
    g_cReaderDestroys++;
    return VINF_SUCCESS;
}

// Fails on purpose: RTLdrClose still has to return VINF_SUCCESS and destroy the reader.
DECLCALLBACK(int) fakeImageClose(PRTLDRMODINTERNAL pMod)
{
    (void)pMod;
    g_cImageCloses++;
    return VERR_GENERAL_FAILURE;    /* not looked at */
}

DECLCALLBACK(int) fakeGetSymbolEx(PRTLDRMODINTERNAL pMod, const void *pvBits, RTLDRADDR BaseAddress, uint32_t iOrdinal,
                                  const char *pszSymbol, PRTLDRADDR pValue)
{
    (void)pMod;
    // Pins down what the core passes for a lookup by name: no image bits, a zero base address and
    // UINT32_MAX as the ordinal. Anything else would surface as VERR_INVALID_PARAMETER in the
    // test.
    if (pvBits || BaseAddress != 0 || iOrdinal != UINT32_MAX)
        return VERR_INVALID_PARAMETER;
    // A null name does not get this far, since RTLdrGetSymbol is expected to refuse it first. On a
    // mismatch pValue is left untouched.
    if (strcmp(pszSymbol, "entry") != 0)
        return VERR_SYMBOL_NOT_FOUND;
    *pValue = 0x4000;
    return VINF_SUCCESS;
}

} /* anonymous namespace */

TEST(LdrCore, InterpretedImageRecord)
{
    static RTLDROPS s_Ops;
    memset(&s_Ops, 0, sizeof(s_Ops));
    s_Ops.pszName = "fake";
    s_Ops.pfnClose = fakeImageClose;
    // pfnGetSymbol stays null after the memset, so the core has to resolve names through this
    // extended entry instead.
    s_Ops.pfnGetSymbolEx = fakeGetSymbolEx;
    s_Ops.uEndMarker = RTLDROPS_END_MARKER;
    static RTLDRREADER s_Reader;
    memset(&s_Reader, 0, sizeof(s_Reader));
    s_Reader.pfnDestroy = fakeReaderDestroy;

    // The record comes from the runtime's heap and is handed over to RTLdrClose, so the test
    // neither frees it nor touches it after the close. The table and the reader are static and
    // outlive it.
    PRTLDRMODINTERNAL pMod = (PRTLDRMODINTERNAL)RTMemAllocZ(sizeof(*pMod));
    ASSERT_NE(pMod, nullptr);
    pMod->u32Magic  = RTLDRMOD_MAGIC;
    pMod->eState    = RTLDRSTATE_OPENED;
    pMod->pOps      = &s_Ops;
    pMod->pReader   = &s_Reader;
    pMod->enmFormat = RTLDRFMT_ELF;
    pMod->enmType   = (RTLDRTYPE)2;
    pMod->enmEndian = RTLDRENDIAN_LITTLE;
    pMod->enmArch   = RTLDRARCH_X86_32;

    EXPECT_EQ(RTLdrGetFormat(pMod), RTLDRFMT_ELF);
    EXPECT_EQ(RTLdrGetArch(pMod), RTLDRARCH_X86_32);
    EXPECT_EQ(RTLdrGetNativeHandle(pMod), ~(uintptr_t)0);
    void *pv = NULL;
    EXPECT_EQ(RTLdrGetSymbol(pMod, "entry", &pv), VINF_SUCCESS);
    EXPECT_EQ(pv, (void *)(uintptr_t)0x4000);
    pv = (void *)1;
    EXPECT_EQ(RTLdrGetSymbol(pMod, "other", &pv), VERR_SYMBOL_NOT_FOUND);
    // Unlike a native module, a failed lookup here keeps the caller's old value.
    EXPECT_EQ(pv, (void *)1);
    EXPECT_EQ(RTLdrGetFunction(pMod, "entry"), (void *)(uintptr_t)0x4000);
    EXPECT_EQ(RTLdrGetSymbol(pMod, NULL, &pv), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrGetSymbol(pMod, "entry", NULL), VERR_INVALID_PARAMETER);

    // Succeeds although fakeImageClose returned an error. The two counters then show that image
    // and reader were each released once.
    EXPECT_EQ(RTLdrClose(pMod), VINF_SUCCESS);
    EXPECT_EQ(g_cImageCloses, 1u);
    EXPECT_EQ(g_cReaderDestroys, 1u);
}
