/*
 * Tests of the platform layer's DOS path mapping: drive C: as the POSIX root,
 * drives from the drive table, absent drives and UNC names, device names,
 * normalisation, the reverse mapping, and the file-not-found versus
 * path-not-found split.
 */
#include <gtest/gtest.h>

#include "../Platform/posix/dospath.h"
#include "file/file-testdir.h"

#include <errno.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

/** Sets PLATFORM_DRIVES for one test and restores it afterwards. */
class DriveTable
{
public:
    // A null table removes the variable, while an empty string sets it to empty; the step table
    // further down uses both forms.
    explicit DriveTable(const char *pszTable)
    {
        // The old text has to be copied before the setenv or unsetenv below, because either call
        // may invalidate the pointer getenv returned.
        const char *pszOld = getenv("PLATFORM_DRIVES");
        // Tells an unset variable from one set to an empty string, so that the destructor can
        // bring back either state.
        m_fHadOld = pszOld != nullptr;
        if (pszOld)
            m_strOld = pszOld;
        if (pszTable)
            setenv("PLATFORM_DRIVES", pszTable, 1);
        else
            unsetenv("PLATFORM_DRIVES");
    }
    // Objects whose lifetimes nest unwind in reverse order: the inner one saved the outer one's
    // text and puts it back first, then the outer one restores what the process started with.
    ~DriveTable()
    {
        if (m_fHadOld)
            setenv("PLATFORM_DRIVES", m_strOld.c_str(), 1);
        else
            unsetenv("PLATFORM_DRIVES");
    }
private:
    bool        m_fHadOld;
    // Holds the former text when m_fHadOld is true; otherwise it stays empty and the destructor
    // does not read it.
    std::string m_strOld;
};

struct MapCase
{
    const char16_t *pwszDos;
    DWORD           dwErr;
    // Compared for successful rows, so the value in a failing row is filler.
    PLATDOSPATHKIND enmKind;
    // Null in rows that expect an error, where the output string is not looked at.
    const char     *pszPosix;
};

// These results hold under the table that MappingTable sets. In "C:\tmp\..\..\etc\.\x\" the first
// ".." removes tmp, the second stops at the root, "." vanishes and the final separator stays,
// giving "/etc/x/". On D: the climb stops at the drive's own directory, so "d:\..\.." is "/srv/d/"
// and not "/srv" or "/".
const MapCase g_aMapCases[] =
{
    { u"C:\\tmp\\x",            ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/tmp/x" },
    { u"c:/tmp/x",              ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/tmp/x" },
    { u"\\tmp\\x",              ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/tmp/x" },
    { u"/tmp/x",                ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/tmp/x" },
    { u"C:\\",                  ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/" },
    { u"C:\\tmp\\..\\..\\etc\\.\\x\\", ERROR_SUCCESS,   PLATDOSPATHKIND_POSIX,          "/etc/x/" },
    { u"C:\\tmp\\\\x",          ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/tmp/x" },
    { u"C:\\a\\b\\",            ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/a/b/" },
    { u"C:\\a\\.",              ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/a" },
    { u"C:\\a\\..",             ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/" },
    { u"C:\\.a\\..b\\...",      ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/.a/..b/..." },
    { u"C:\\x\\\u00e4\\..\\y",   ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/x/y" },
    { u"C:\\\\",                ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/" },
    { u"rel\\a",                ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "rel/a" },
    { u"C:rel",                 ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "rel" },
    { u"D:\\a\\b",              ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/srv/d/a/b" },
    { u"d:\\..\\..",            ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/srv/d/" },
    { u"D:",                    ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/srv/d/" },
    { u"D:sub",                 ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/srv/d/sub" },
    { u"E:\\x",                 ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/x" },
    { u"F:\\x",                 ERROR_PATH_NOT_FOUND,   PLATDOSPATHKIND_POSIX,          nullptr },
    { u"\\\\server\\share\\x",  ERROR_BAD_NETPATH,      PLATDOSPATHKIND_POSIX,          nullptr },
    { u"//server/share",        ERROR_BAD_NETPATH,      PLATDOSPATHKIND_POSIX,          nullptr },
    { u"\\\\?\\UNC\\srv\\x",    ERROR_BAD_NETPATH,      PLATDOSPATHKIND_POSIX,          nullptr },
    { u"\\\\?\\C:\\tmp\\x",     ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/tmp/x" },
    { u"NUL",                   ERROR_SUCCESS,          PLATDOSPATHKIND_NULL_DEVICE,    "/dev/null" },
    { u"nul",                   ERROR_SUCCESS,          PLATDOSPATHKIND_NULL_DEVICE,    "/dev/null" },
    { u"\\\\.\\NUL",            ERROR_SUCCESS,          PLATDOSPATHKIND_NULL_DEVICE,    "/dev/null" },
    { u"\\\\.\\pipe\\name",     ERROR_SUCCESS,          PLATDOSPATHKIND_PIPE,           "name" },
    { u"\\\\.\\PhysicalDrive0", ERROR_FILE_NOT_FOUND,   PLATDOSPATHKIND_POSIX,          nullptr },
    { u"NULL",                  ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "NULL" },
    { u"",                      ERROR_PATH_NOT_FOUND,   PLATDOSPATHKIND_POSIX,          nullptr },
    { u"\xd800x",               ERROR_INVALID_NAME,     PLATDOSPATHKIND_POSIX,          nullptr },
    { u"C:\\\u00e4\U0001f600",  ERROR_SUCCESS,          PLATDOSPATHKIND_POSIX,          "/\xc3\xa4\xf0\x9f\x98\x80" },
};

} // namespace

TEST(PlatformDosPath, MappingTable)
{
    /* One malformed row and a trailing separator are tolerated; E maps to the root. */
    DriveTable Drives("D=/srv/d/;x;E=/;G=relative");
    for (const MapCase &Case : g_aMapCases)
    {
        // Declared inside the loop so that a result left by the previous row cannot satisfy this
        // one.
        std::string strPosix;
        PLATDOSPATHKIND enmKind = (PLATDOSPATHKIND)0;
        DWORD const dwErr = platDosPathToPosix((LPCWSTR)Case.pwszDos, strPosix, &enmKind);
        std::string strDos;
        // This conversion just labels failures. Its result goes unchecked because one row holds an
        // unpaired surrogate, which has no valid UTF-8 form.
        platUtf16ToUtf8((LPCWSTR)Case.pwszDos, strDos);
        EXPECT_EQ(dwErr, Case.dwErr) << strDos;
        // A wrong error code has already been reported by the non-fatal check above; the output is
        // compared only after a success.
        if (dwErr == ERROR_SUCCESS && Case.pszPosix)
        {
            EXPECT_EQ(strPosix, Case.pszPosix) << strDos;
            EXPECT_EQ(enmKind, Case.enmKind) << strDos;
        }
    }
    std::string strPosix;
    PLATDOSPATHKIND enmKind;
    // G has a row in the table, but its target is not an absolute path, so the drive counts as
    // absent, just like F, which has no row.
    EXPECT_EQ(platDosPathToPosixUtf8("G:\\x", strPosix, &enmKind), (DWORD)ERROR_PATH_NOT_FOUND);
    // A null name is a bad argument, unlike the empty name in the table, which gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(platDosPathToPosix(nullptr, strPosix, &enmKind), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(PlatformDosPath, DriveCanBeMovedAndIsRootWithoutTable)
{
    std::string strPosix;
    PLATDOSPATHKIND enmKind;
    {
        // With the variable unset, C: is still the POSIX root and D: does not exist.
        DriveTable Drives(nullptr);
        EXPECT_EQ(platDosPathToPosixUtf8("C:\\a", strPosix, &enmKind), (DWORD)ERROR_SUCCESS);
        EXPECT_EQ(strPosix, "/a");
        EXPECT_EQ(platDosPathToPosixUtf8("D:\\a", strPosix, &enmKind), (DWORD)ERROR_PATH_NOT_FOUND);
    }
    {
        // The drive letter in the table may be lower case. Once C: has moved, the drive-relative
        // "C:a" gets the new root in front, whereas "C:rel" in the mapping table above, with C: at
        // the root, stays the relative "rel".
        DriveTable Drives("c=/chroot");
        EXPECT_EQ(platDosPathToPosixUtf8("\\a", strPosix, &enmKind), (DWORD)ERROR_SUCCESS);
        EXPECT_EQ(strPosix, "/chroot/a");
        EXPECT_EQ(platDosPathToPosixUtf8("C:a", strPosix, &enmKind), (DWORD)ERROR_SUCCESS);
        EXPECT_EQ(strPosix, "/chroot/a");
    }
}

TEST(PlatformDosPath, MappingFollowsTheSettingAsItChanges)
{
    /* Each step sets the table (null: unset) and maps one name both ways; the
       texts of equal length and the return to an earlier text are where a
       stale table would show. */
    struct Step
    {
        // Handed to DriveTable as it is, so null and "" are two different settings.
        const char *pszTable;
        const char *pszDos;
        DWORD       dwErr;
        // Null when the step expects an error, which also skips the reverse mapping.
        const char *pszPosix;
        const char *pszReverse;     /* the DOS form of pszPosix, when mapped */
    };
    // The order of the rows matters, as each is judged against what the earlier ones may have left
    // cached. "D=/srv/aa" and "D=/srv/bb" differ in content but not in length, and "D=/srv/aa"
    // comes back near the end. In the last row D is listed twice and the later entry wins, giving
    // "/q/x".
    static const Step s_aSteps[] =
    {
        { "D=/srv/aa",      "D:\\x",   ERROR_SUCCESS,          "/srv/aa/x",    "D:\\x" },
        { "D=/srv/bb",      "D:\\x",   ERROR_SUCCESS,          "/srv/bb/x",    "D:\\x" },
        { "E=/srv/bb",      "D:\\x",   ERROR_PATH_NOT_FOUND,   nullptr,        nullptr },
        { "E=/srv/bb",      "E:\\x",   ERROR_SUCCESS,          "/srv/bb/x",    "E:\\x" },
        { nullptr,          "E:\\x",   ERROR_PATH_NOT_FOUND,   nullptr,        nullptr },
        { nullptr,          "\\x",     ERROR_SUCCESS,          "/x",           "C:\\x" },
        { "",               "\\x",     ERROR_SUCCESS,          "/x",           "C:\\x" },
        { "C=/srv/c",       "\\x",     ERROR_SUCCESS,          "/srv/c/x",     "C:\\x" },
        { "C=/srv/d",       "\\x",     ERROR_SUCCESS,          "/srv/d/x",     "C:\\x" },
        { "D=/srv/aa",      "D:\\x",   ERROR_SUCCESS,          "/srv/aa/x",    "D:\\x" },
        { "D=/srv/aa;D=/q", "D:\\x",   ERROR_SUCCESS,          "/q/x",         "D:\\x" },
    };
    for (const Step &Test : s_aSteps)
    {
        // Lives for one pass of the loop, so the variable also returns to its former state between
        // two steps.
        DriveTable Drives(Test.pszTable);
        std::string const strWhat = std::string(Test.pszTable ? Test.pszTable : "(unset)") + " " + Test.pszDos;
        std::string strPosix;
        PLATDOSPATHKIND enmKind;
        EXPECT_EQ(platDosPathToPosixUtf8(Test.pszDos, strPosix, &enmKind), Test.dwErr) << strWhat;
        if (Test.pszPosix)
        {
            EXPECT_EQ(strPosix, Test.pszPosix) << strWhat;
            std::string strDos;
            // Runs while the step's table is still set, so both directions have to agree on the
            // same drives.
            EXPECT_EQ(platDosPathFromPosix(Test.pszPosix, strDos), (DWORD)ERROR_SUCCESS) << strWhat;
            EXPECT_EQ(strDos, Test.pszReverse) << strWhat;
        }
    }

    /* Another thread that mapped under one table sees the table set after it. */
    DriveTable First("D=/srv/first");
    // Written by the worker while it holds Mtx, and read by the test after the join, so the final
    // checks need no lock.
    std::string strBefore, strAfter;
    // Both flags are guarded by Mtx and serve as wait predicates, so a notification sent before
    // the other side starts waiting is not lost.
    bool fMapped = false, fGo = false;
    std::mutex Mtx;
    std::condition_variable Cv;
    // One thread does both mappings, so anything it cached in the first is still there for the
    // second. It sleeps in the wait while the table changes, which keeps its reading of the
    // environment apart from the test's setenv.
    std::thread Other([&] {
        PLATDOSPATHKIND enmKind;
        std::string strMapped;
        platDosPathToPosixUtf8("D:\\x", strMapped, &enmKind);
        std::unique_lock<std::mutex> Lock(Mtx);
        strBefore = strMapped;
        fMapped = true;
        Cv.notify_all();
        // Waiting releases Mtx, which lets the test see fMapped and go on to set the second table.
        Cv.wait(Lock, [&] { return fGo; });
        platDosPathToPosixUtf8("D:\\x", strAfter, &enmKind);
    });
    {
        std::unique_lock<std::mutex> Lock(Mtx);
        Cv.wait(Lock, [&] { return fMapped; });
    }
    {
        // The new table must be in place before fGo is raised, or the worker could map under the
        // first one.
        DriveTable Second("D=/srv/second");
        {
            std::lock_guard<std::mutex> Lock(Mtx);
            fGo = true;
        }
        Cv.notify_all();
        // The join stays inside this scope: leaving it earlier would restore the first table,
        // possibly before the worker's second mapping, which would then give "/srv/first/x".
        Other.join();
    }
    EXPECT_EQ(strBefore, "/srv/first/x");
    EXPECT_EQ(strAfter, "/srv/second/x");
}

/** Maps names both ways when its thread ends, after the thread's other
    thread-local objects made later (as the layer's own) are gone. */
struct MapAtThreadEnd
{
    std::string strPosix;
    std::string strDos;
    DWORD       dwErrToPosix = ERROR_GEN_FAILURE;
    DWORD       dwErrFromPosix = ERROR_GEN_FAILURE;
    // These pointers lead to locals of the test that starts the thread. They must be set before
    // the thread ends, since the destructor uses them unchecked, and the locals must outlive the
    // thread.
    std::string *pstrPosixOut = nullptr;
    std::string *pstrDosOut = nullptr;
    DWORD       *pdwErrToPosixOut = nullptr;
    DWORD       *pdwErrFromPosixOut = nullptr;
    // Results go out through the pointers because this object is gone by the time the test can
    // look at them. Errors are stored rather than checked here.
    ~MapAtThreadEnd()
    {
        PLATDOSPATHKIND enmKind;
        *pdwErrToPosixOut   = platDosPathToPosixUtf8("D:\\late\\x", *pstrPosixOut, &enmKind);
        *pdwErrFromPosixOut = platDosPathFromPosix("/srv/drive-table-for-thread-end/late", *pstrDosOut);
    }
};

TEST(PlatformDosPath, MappingWorksInThreadEndCode)
{
    /* Code that runs as a thread ends (destructors of thread-local objects
       made before the thread's first mapping, key destructors, the
       library's thread detach) maps names after the thread's own cached
       drive table is gone. */
    DriveTable Drives("D=/srv/drive-table-for-thread-end");
    std::string strPosix, strDos;
    // Starting from an error makes the test fail if the destructor never runs.
    DWORD dwErrToPosix = ERROR_GEN_FAILURE, dwErrFromPosix = ERROR_GEN_FAILURE;
    std::thread Other([&] {
        // Thread-local objects are destroyed in reverse order of construction. This one is built
        // before the thread's first mapping, so its destructor runs after those of thread-local
        // objects which that mapping creates. Declared below the mapping, it would be destroyed
        // too early to test anything.
        static thread_local MapAtThreadEnd t_Late;
        t_Late.pstrPosixOut       = &strPosix;
        t_Late.pstrDosOut         = &strDos;
        t_Late.pdwErrToPosixOut   = &dwErrToPosix;
        t_Late.pdwErrFromPosixOut = &dwErrFromPosix;
        std::string strFirst;
        PLATDOSPATHKIND enmKind;
        // Makes the layer set up its per-thread state now, after t_Late exists.
        EXPECT_EQ(platDosPathToPosixUtf8("D:\\first", strFirst, &enmKind), (DWORD)ERROR_SUCCESS);
        EXPECT_EQ(strFirst, "/srv/drive-table-for-thread-end/first");
    });
    // The join returns after the thread's thread-local destructors have run, so the four results
    // are complete from here on.
    Other.join();
    EXPECT_EQ(dwErrToPosix, (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(strPosix, "/srv/drive-table-for-thread-end/late/x");
    EXPECT_EQ(dwErrFromPosix, (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(strDos, "D:\\late");
}

TEST(PlatformDosPath, ReverseMapping)
{
    // E: lies inside D:'s directory, and C: covers everything from the root, so "/srv/d/e/f" fits
    // three drives and must come out as "E:\f". "/srv/dx" merely starts with the same letters as
    // "/srv/d" and falls to C:.
    DriveTable Drives("D=/srv/d;E=/srv/d/e");
    struct Case
    {
        const char *pszPosix;
        DWORD       dwErr;
        const char *pszDos;
    };
    static const Case s_aCases[] =
    {
        { "/tmp/x",         ERROR_SUCCESS,              "C:\\tmp\\x" },
        { "/",              ERROR_SUCCESS,              "C:\\" },
        { "/srv/d",         ERROR_SUCCESS,              "D:\\" },
        { "/srv/d/a/b",     ERROR_SUCCESS,              "D:\\a\\b" },
        { "/srv/d/e/f",     ERROR_SUCCESS,              "E:\\f" },       /* the longest match wins */
        { "/srv/dx",        ERROR_SUCCESS,              "C:\\srv\\dx" }, /* whole components only */
        { "relative",       ERROR_INVALID_PARAMETER,    nullptr },
    };
    for (const Case &Test : s_aCases)
    {
        std::string strDos;
        EXPECT_EQ(platDosPathFromPosix(Test.pszPosix, strDos), Test.dwErr) << Test.pszPosix;
        if (Test.pszDos)
        {
            EXPECT_EQ(strDos, Test.pszDos) << Test.pszPosix;
        }
    }
    // Replaces the whole table, so D: and E: are gone as well and no drive reaches "/elsewhere".
    // It is destroyed before Drives, which keeps the restoring in order.
    DriveTable Moved("C=/chroot");
    std::string strDos;
    EXPECT_EQ(platDosPathFromPosix("/elsewhere", strDos), (DWORD)ERROR_PATH_NOT_FOUND);
}

// ENOENT does not say which part of a path is missing. The expected error depends on whether the
// parent directory exists.
TEST(PlatformDosPath, MissingFileOrMissingPath)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    EXPECT_EQ(platPathErrnoToWin32(ENOENT, Dir.file("missing").c_str()), (DWORD)ERROR_FILE_NOT_FOUND);
    // The trailing slash does not turn "missing" into the parent; the parent is still the existing
    // test directory.
    EXPECT_EQ(platPathErrnoToWin32(ENOENT, Dir.file("missing/").c_str()), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(platPathErrnoToWin32(ENOENT, Dir.file("nodir/missing").c_str()), (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(platPathErrnoToWin32(ENOENT, "/missing"), (DWORD)ERROR_FILE_NOT_FOUND);
    // A name without a slash has the current directory as its parent, and that exists.
    EXPECT_EQ(platPathErrnoToWin32(ENOENT, "missing"), (DWORD)ERROR_FILE_NOT_FOUND);
    // Other errno values are translated without regard to the path: the file is just as absent
    // here, yet the result is an access error.
    EXPECT_EQ(platPathErrnoToWin32(EACCES, "missing"), (DWORD)ERROR_ACCESS_DENIED);
}

TEST(PlatformDosPath, Utf8ToUtf16)
{
    std::u16string wstr;
    // Seven bytes become four units: one for "a", one for the two-byte U+00E4, and a surrogate
    // pair for the four-byte U+1F600.
    EXPECT_TRUE(platUtf8ToUtf16("a\xc3\xa4\xf0\x9f\x98\x80", wstr));
    EXPECT_EQ(wstr, u"a\u00e4\U0001f600");
    // A lead byte that announces a second byte, followed by the end of the string.
    EXPECT_FALSE(platUtf8ToUtf16("\xc3", wstr));
    // These two bytes would spell U+0000, which has a one-byte form; the next line's three would
    // spell U+D800.
    EXPECT_FALSE(platUtf8ToUtf16("\xc0\x80", wstr));        /* overlong */
    EXPECT_FALSE(platUtf8ToUtf16("\xed\xa0\x80", wstr));    /* surrogate */
}
