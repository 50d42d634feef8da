/*
 * Tests of the library entry point and what it relies on in the platform:
 * the shared library pins itself when loaded, GetModuleFileNameW names the
 * executable and loaded objects, an adopted thread's detach ends its record,
 * and the command line splits back into the arguments.
 */
#include <gtest/gtest.h>

#include "child.h"

#include <nelk/initterm.h>
#include <nelk/err.h>
#include <nelk/thread.h>

#include <windows.h>
#include <platform/faultinject.h>
#include <platform/wincmdline.h>
#include <platform/winmodulefile.h>
#include <shellapi.h>

#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{

std::string toUtf8(const WCHAR *pwsz)
{
    std::string str;
    for (; *pwsz; pwsz++)
        str += (char)*pwsz;     /* ASCII only in these tests */
    return str;
}

std::u16string toWide(const char *psz)
{
    std::u16string wstr;
    for (; *psz; psz++)
        wstr += (char16_t)(unsigned char)*psz;
    return wstr;
}

std::string dosPath(const char *pszPosix)
{
    std::string str = std::string("C:") + pszPosix;
    for (char &ch : str)
        if (ch == '/')
            ch = '\\';
    return str;
}

} /* anonymous namespace */


/** Loading the shared library pins it: it stays after its only user unloads it. */
TEST(InitChild, DISABLED_SharedLibraryPinsItself)
{
    void *hLib = dlopen(KIVORT_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hLib, nullptr) << dlerror();
    EXPECT_EQ(dlclose(hLib), 0);
    void *hStill = dlopen(KIVORT_SHARED_LIB, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(hStill, nullptr);
    if (hStill)
        dlclose(hStill);
}

/** The thread-detach call ends the record of a thread the runtime adopted, and only of such a thread. */
TEST(InitChild, DISABLED_ThreadDetachEndsAdoptedRecord)
{
    ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    RTTHREAD const hMain = RTThreadSelf();
    EXPECT_NE(hMain, NIL_RTTHREAD);
    std::thread Alien([]()
    {
        RTTHREAD hThread = NIL_RTTHREAD;
        ASSERT_EQ(RTThreadAdopt(RTTHREADTYPE_DEFAULT, 0, "adoptee", &hThread), VINF_SUCCESS);
        EXPECT_EQ(RTThreadSelf(), hThread);
        EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_DETACH, nullptr));
        EXPECT_EQ(RTThreadSelf(), NIL_RTTHREAD);
    });
    Alien.join();
    /* The main thread was adopted by start-up, not as an alien: other entry reasons leave it alone. */
    EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr));
    EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(RTThreadSelf(), hMain);
}

TEST(Entry, SharedLibraryPinsItself)
{
    EXPECT_CHILD_PASSES("SharedLibraryPinsItself");
}

TEST(Entry, ThreadDetachEndsAdoptedRecord)
{
    EXPECT_CHILD_PASSES("ThreadDetachEndsAdoptedRecord");
}

TEST(Entry, ModuleFileNames)
{
    char szExe[4096];
    ssize_t cch = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    ASSERT_GT(cch, 0);
    szExe[cch] = '\0';
    std::string const strExe = dosPath(szExe);

    WCHAR wszName[4100];
    DWORD cwc = GetModuleFileNameW(nullptr, wszName, 4100);
    EXPECT_EQ(cwc, strExe.size());
    EXPECT_EQ(toUtf8(wszName), strExe);

    /* Too small: cut, terminated, the buffer size returned. */
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, wszName, 4), 4u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(toUtf8(wszName), strExe.substr(0, 3));

    HMODULE hLib = LoadLibraryW((const WCHAR *)toWide(dosPath(KIVORT_SHARED_LIB).c_str()).c_str());
    ASSERT_NE(hLib, nullptr);
    cwc = GetModuleFileNameW(hLib, wszName, 4100);
    EXPECT_EQ(toUtf8(wszName), dosPath(KIVORT_SHARED_LIB));

    /* Emulated system modules and unknown handles have no file here. */
    static char s_chNotAModule;
    for (HMODULE hBad : { GetModuleHandleW(u"kernel32.dll"), (HMODULE)&s_chNotAModule })
    {
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameW(hBad, wszName, 4100), 0u);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    }
}

TEST(Entry, CommandLineSplitting)
{
    static const struct { const char16_t *pwszCmdLine; std::vector<std::string> vecArgs; } s_aCases[] =
    {
        { u"prog",                              { "prog" } },
        { u"\"C:\\Program Files\\p.exe\" a",    { "C:\\Program Files\\p.exe", "a" } },
        { u"C:\\dir\\p.exe  a\tb   ",           { "C:\\dir\\p.exe", "a", "b" } },
        { u"p \"a b\" c",                       { "p", "a b", "c" } },
        { u"p a\\\\b \\\\\\\"",                 { "p", "a\\\\b", "\\\"" } },   /* lone backslashes stay; 2n+1 before a quote */
        { u"p a\\\\\"b c\"",                    { "p", "a\\b c" } },           /* 2n before a quote: n, and the quote toggles */
        { u"p \"\"",                            { "p", "" } },
        { u"p \"a\"\"b\"",                      { "p", "a\"b" } },             /* two quotes inside quotes */
        { u"p ab\"c d\"e",                      { "p", "abc de" } },
        { u"\"p q\"r s",                        { "p q", "r", "s" } },         /* the program name ends at its quote */
    };
    for (const auto &Case : s_aCases)
    {
        int cArgs = -1;
        LPWSTR *papwszArgs = CommandLineToArgvW((LPCWSTR)Case.pwszCmdLine, &cArgs);
        ASSERT_NE(papwszArgs, nullptr);
        std::vector<std::string> vecGot;
        for (int i = 0; i < cArgs; i++)
            vecGot.push_back(toUtf8(papwszArgs[i]));
        EXPECT_EQ(vecGot, Case.vecArgs);
        EXPECT_EQ(papwszArgs[cArgs], nullptr);
        EXPECT_EQ(LocalFree(papwszArgs), nullptr);
    }

    /* An empty command line names the executable. */
    int cArgs = 0;
    LPWSTR *papwszArgs = CommandLineToArgvW(u"", &cArgs);
    ASSERT_NE(papwszArgs, nullptr);
    EXPECT_EQ(cArgs, 1);
    WCHAR wszExe[4100];
    GetModuleFileNameW(nullptr, wszExe, 4100);
    EXPECT_EQ(toUtf8(papwszArgs[0]), toUtf8(wszExe));
    LocalFree(papwszArgs);

    EXPECT_EQ(CommandLineToArgvW(nullptr, &cArgs), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    platFaultInject("CommandLineToArgvW", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(CommandLineToArgvW(u"p", &cArgs), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);

    /* The run time's vector is the one the process was started with. */
    ASSERT_GT(__argc, 0);
    EXPECT_EQ(__argv[__argc], nullptr);
}
