/*
 * Tests of parsed VFS paths: the parser's normalisation (slash runs, "." and
 * "..", trailing slashes, relative paths behind a current directory), the
 * component offsets, the length limit, appending with a restart component,
 * the allocating form, and the rewriting at a symbolic link with absolute,
 * relative and climbing targets.
 */
#include <gtest/gtest.h>

#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/string.h>

#include "common/vfs/vfs-internal.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

/** The components of a parsed path, read back through the offsets. */
std::vector<std::string> components(PCRTVFSPARSEDPATH pPath)
{
    std::vector<std::string> v;
    // The component array holds one entry more than there are components, so entry i + 1 exists
    // even for the last name. Subtracting 1 takes off the separator: in "/usr/lib/x" the offsets
    // are 1, 5, 9 and 11, so "lib" has 9 - 1 - 5 = 3 characters and "x" has 11 - 1 - 9 = 1.
    for (unsigned i = 0; i < pPath->cComponents; i++)
        v.emplace_back(&pPath->szPath[pPath->aoffComponents[i]],
                       pPath->aoffComponents[i + 1] - 1 - pPath->aoffComponents[i]);
    return v;
}

/** Checks the invariants every parsed path keeps. */
void checkShape(PCRTVFSPARSEDPATH pPath)
{
    // A failed ASSERT in this helper returns from the helper only; the calling test is marked as
    // failed but goes on.
    ASSERT_EQ('/', pPath->szPath[0]);
    ASSERT_EQ(std::strlen(pPath->szPath), pPath->cch);
    // The length check has already found the terminator at cch, so this asks for a second zero
    // byte behind it. The buffer therefore needs cch + 2 bytes.
    ASSERT_EQ('\0', pPath->szPath[pPath->cch + 1]);
    if (pPath->cComponents == 0)
    {
        // The root is its own case: cch is 1 and the entry at index cComponents is 1, not cch + 1.
        // The value cch + 1 = 2 sits one entry further on.
        EXPECT_EQ(1U, pPath->aoffComponents[0]);
        EXPECT_EQ(2U, pPath->aoffComponents[1]);
    }
    else
    {
        // The end entry is placed as if one more separator followed the text, which lets the last
        // name be measured like the others.
        EXPECT_EQ(pPath->cch + 1, pPath->aoffComponents[pPath->cComponents]);
        for (unsigned i = 0; i < pPath->cComponents; i++)
            EXPECT_EQ('/', pPath->szPath[pPath->aoffComponents[i] - 1]);
    }
}

/* A symbolic link whose target the test sets. */
struct TstLink
{
    // Borrowed, and read only when the link is followed, so the string has to live until then.
    const char *pszTarget;
};

// Nothing to free, as the instance data is just a borrowed pointer.
int tstLinkClose(void *) { return VINF_SUCCESS; }
// The rewriting tests expect success although this query fails, so following a link must not
// depend on its object info.
int tstLinkQueryInfo(void *, PRTFSOBJINFO, RTFSOBJATTRADD) { return VERR_NOT_SUPPORTED; }
int tstLinkSetMode(void *, RTFMODE, RTFMODE) { return VERR_NOT_SUPPORTED; }
int tstLinkSetTimes(void *, PCRTTIMESPEC, PCRTTIMESPEC, PCRTTIMESPEC, PCRTTIMESPEC) { return VERR_NOT_SUPPORTED; }
int tstLinkSetOwner(void *, RTUID, RTGID) { return VERR_NOT_SUPPORTED; }
int tstLinkRead(void *pvThis, char *pszTarget, size_t cbTarget)
{
    // A target that does not fit cbTarget makes the copy fail with a buffer overflow status, which
    // the overlong-target case below relies on.
    return RTStrCopy(pszTarget, cbTarget, ((TstLink *)pvThis)->pszTarget);
}

// The initialisers are positional and must keep the order of the structure's members. The negative
// offset leads from the embedded ObjSet back to the start of this table.
const RTVFSSYMLINKOPS g_TstLinkOps =
{
    { RTVFSOBJOPS_VERSION, RTVFSOBJTYPE_SYMLINK, "testlink", tstLinkClose, tstLinkQueryInfo, RTVFSOBJOPS_VERSION },
    RTVFSSYMLINKOPS_VERSION, 0,
    { RTVFSOBJSETOPS_VERSION, -(int32_t)RT_UOFFSETOF(RTVFSSYMLINKOPS, ObjSet), tstLinkSetMode, tstLinkSetTimes,
      tstLinkSetOwner, RTVFSOBJSETOPS_VERSION },
    tstLinkRead, RTVFSSYMLINKOPS_VERSION
};

// The memory comes from RTMemAllocZ, so it has to go back through RTMemFree; the default deleter
// would not match.
struct PathDeleter { void operator()(RTVFSPARSEDPATH *p) const { RTMemFree(p); } };
using PathPtr = std::unique_ptr<RTVFSPARSEDPATH, PathDeleter>;
PathPtr newPath() { return PathPtr((RTVFSPARSEDPATH *)RTMemAllocZ(sizeof(RTVFSPARSEDPATH))); }

} /* namespace */


TEST(VfsParsePath, NormalisesSlashesDotsAndTrailingSlashes)
{
    static const struct
    {
        const char *pszPath, *pszCwd, *pszExpect;
        unsigned cComponents;
        // Set only when the given path itself ends in a slash behind a remaining component:
        // "/a/./" sets it, while "/a/.", the root and an empty path in "/a/b/" do not.
        bool fDirSlash;
    } s_aCases[] =
    {
        { "/",                  NULL,       "/",            0, false },
        { "///",                NULL,       "/",            0, false },
        { "/a//b/./c/../d",     NULL,       "/a/b/d",       3, false },
        { "/..",                NULL,       "/",            0, false },
        { "/../../a",           NULL,       "/a",           1, false },
        { "/a/b/",              NULL,       "/a/b",         2, true  },
        { "/a/b//",             NULL,       "/a/b",         2, true  },
        { "/a/.",               NULL,       "/a",           1, false },
        { "/a/./",              NULL,       "/a",           1, true  },
        { "/a/..",              NULL,       "/",            0, false },
        { "/a/b/..",            NULL,       "/a",           1, false },
        { "/a/b/../..",         NULL,       "/",            0, false },
        { "/.a/..b/...",        NULL,       "/.a/..b/...",  3, false },
        { "//a",                NULL,       "/a",           1, false },
        { "b/c",                "/a",       "/a/b/c",       3, false },
        { "../x",               "/a/b",     "/a/x",         2, false },
        { "../../../x",         "/a",       "/x",           1, false },
        { "",                   "/a/b",     "/a/b",         2, false },
        { "",                   "/a/b/",    "/a/b",         2, false },
        { ".",                  "/a/b/",    "/a/b",         2, false },
        { "c/",                 "/",        "/c",           1, true  },
    };
    // One structure serves all cases, so each parse must also reset what the last one left:
    // "/a/b//" sets fDirSlash and the next case, "/a/.", expects it cleared.
    PathPtr pPath = newPath();
    for (auto const &Case : s_aCases)
    {
        // A NULL directory is shown as "-", because a std::string cannot be built from a null
        // pointer.
        SCOPED_TRACE(std::string(Case.pszPath) + " in " + (Case.pszCwd ? Case.pszCwd : "-"));
        ASSERT_EQ(VINF_SUCCESS, RTVfsParsePath(pPath.get(), Case.pszPath, Case.pszCwd));
        EXPECT_STREQ(Case.pszExpect, pPath->szPath);
        EXPECT_EQ(Case.cComponents, pPath->cComponents);
        EXPECT_EQ(Case.fDirSlash, pPath->fDirSlash);
        checkShape(pPath.get());
    }

    // Matching text does not prove the offsets right, so the names are cut out through them, here
    // behind a collapsed slash run.
    ASSERT_EQ(VINF_SUCCESS, RTVfsParsePath(pPath.get(), "/usr//lib/x", NULL));
    EXPECT_EQ((std::vector<std::string>{ "usr", "lib", "x" }), components(pPath.get()));
}

TEST(VfsParsePath, TextLimitIs4095Characters)
{
    PathPtr pPath = newPath();
    // The slash and 4094 letters make exactly 4095 characters, the longest text accepted.
    std::string str = "/" + std::string(4094, 'a');
    EXPECT_EQ(VINF_SUCCESS, RTVfsParsePath(pPath.get(), str.c_str(), NULL));
    EXPECT_EQ(4095U, pPath->cch);
    checkShape(pPath.get());
    str += "b";
    EXPECT_EQ(VERR_FILENAME_TOO_LONG, RTVfsParsePath(pPath.get(), str.c_str(), NULL));

    /* Many short components: the separators count too. */
    std::string strMany;
    // 2047 pairs give 4094 characters, one below the limit, so another "/y" makes 4096 and fails.
    for (unsigned i = 0; i < 2047; i++)
        strMany += "/x";
    EXPECT_EQ(VINF_SUCCESS, RTVfsParsePath(pPath.get(), strMany.c_str(), NULL));
    EXPECT_EQ(2047U, pPath->cComponents);
    checkShape(pPath.get());
    EXPECT_EQ(VERR_FILENAME_TOO_LONG, RTVfsParsePath(pPath.get(), (strMany + "/y").c_str(), NULL));
    /* A ".." is written before it is folded, so it has to fit as well. */
    EXPECT_EQ(VERR_FILENAME_TOO_LONG, RTVfsParsePath(pPath.get(), (strMany + "/..").c_str(), NULL));
    // Dropping one "/x" leaves 4092 characters; with "/.." that is 4095 and just fits. The ".."
    // then folds one of the 2046 components away, leaving 2045.
    strMany.resize(strMany.size() - 2);
    EXPECT_EQ(VINF_SUCCESS, RTVfsParsePath(pPath.get(), (strMany + "/..").c_str(), NULL));
    EXPECT_EQ(2045U, pPath->cComponents);
    checkShape(pPath.get());

    /* A long relative part behind a current directory. */
    EXPECT_EQ(VERR_FILENAME_TOO_LONG, RTVfsParsePath(pPath.get(), std::string(4094, 'c').c_str(), "/ab"));
}

TEST(VfsParsePath, AppendRefusesAbsoluteTextAndKeepsTheRestartComponentInRange)
{
    PathPtr pPath = newPath();
    ASSERT_EQ(VINF_SUCCESS, RTVfsParsePath(pPath.get(), "/a/b", NULL));
    // Appended text must be relative. A leading slash is refused, neither joined on nor taken as a
    // new start at the root.
    EXPECT_EQ(VERR_INTERNAL_ERROR_4, RTVfsParsePathAppend(pPath.get(), "/c", NULL));

    /* A restart component at or past the last one becomes the last one (before appending, and
       again whenever ".." takes components away); one below it stays. */
    static const struct
    {
        const char *pszPath, *pszAppend;
        // For "/a/b/c/d" plus "../../.." the index 3 falls as d, c and b go, ending at 0. It does
        // not rise again: "/a" plus "x/../y" first lowers 1 to 0, and 0 stays although "/a/y" has
        // two components.
        uint16_t    iRestart;
        const char *pszExpect;
        uint16_t    iExpect;
    } s_aCases[] =
    {
        { "/a/b",       "c/d",          7, "/a/b/c/d",  1 },
        { "/a/b",       "c/d",          1, "/a/b/c/d",  1 },
        { "/a/b/c/d",   "../../..",     3, "/a",        0 },
        { "/a/b/c/d",   "..",           3, "/a/b/c",    2 },
        { "/a/b/c/d",   "..",           1, "/a/b/c",    1 },
        { "/a",         "x/../y",       1, "/a/y",      0 },
        { "/a/y/z",     "q",            1, "/a/y/z/q",  1 },
        { "/",          "a",            5, "/a",        0 },
    };
    for (auto const &Case : s_aCases)
    {
        SCOPED_TRACE(std::string(Case.pszPath) + " + " + Case.pszAppend);
        ASSERT_EQ(VINF_SUCCESS, RTVfsParsePath(pPath.get(), Case.pszPath, NULL));
        // The index is read and written by the call, so it works on a copy of the constant table's
        // value.
        uint16_t iRestart = Case.iRestart;
        ASSERT_EQ(VINF_SUCCESS, RTVfsParsePathAppend(pPath.get(), Case.pszAppend, &iRestart));
        EXPECT_STREQ(Case.pszExpect, pPath->szPath);
        EXPECT_EQ(Case.iExpect, iRestart);
        checkShape(pPath.get());
    }
}

TEST(VfsParsePath, AllocatingFormAndFree)
{
    // A non-null dummy value shows that the call really sets the output.
    PRTVFSPARSEDPATH pPath = (PRTVFSPARSEDPATH)(uintptr_t)0x1000;
    ASSERT_EQ(VINF_SUCCESS, RTVfsParsePathA("x/./y", "/cwd", &pPath));
    ASSERT_NE(nullptr, pPath);
    EXPECT_STREQ("/cwd/x/y", pPath->szPath);
    RTVfsParsePathFree(pPath);
    RTVfsParsePathFree(NULL);

    // The dummy is put back so that the null pointer expected after the failure can only come from
    // the failing call.
    pPath = (PRTVFSPARSEDPATH)(uintptr_t)0x1000;
    EXPECT_EQ(VERR_FILENAME_TOO_LONG, RTVfsParsePathA(("/" + std::string(5000, 'z')).c_str(), "/", &pPath));
    EXPECT_EQ(nullptr, pPath);
}

TEST(VfsParsePath, RewritingAtASymbolicLink)
{
    static const struct
    {
        const char *pszPath;
        // Zero-based index of the component that is the link.
        uint16_t    iComponent;
        const char *pszTarget;
        const char *pszExpect;
        // Index at which the walk resumes. For "/a/b/L/c" with "../../x", the link's directory is
        // "/a/b"; the two ".." remove b and a, so the new text starts at 0, and "c" is added back
        // to give "/x/c".
        uint16_t    iExpect;
    } s_aCases[] =
    {
        /* Relative targets keep what came before the link and go on at it. */
        { "/a/L/c",     1, "x",             "/a/x/c",       1 },
        { "/a/L/c/d",   1, "x/y",           "/a/x/y/c/d",   1 },
        { "/a/L/c",     1, "x/",            "/a/x/c",       1 },
        { "/a/L",       1, "x",             "/a/x",         1 },
        { "/L/c",       0, "x",             "/x/c",         0 },
        { "/a/L/c",     1, "x/../y",        "/a/y/c",       1 },
        { "/a/L/c",     1, "./x",           "/a/x/c",       1 },
        /* Climbing out of the link's directory lowers the restart point. */
        { "/a/b/L/c",   2, "../x",          "/a/x/c",       1 },
        { "/a/b/L/c",   2, "../../x",       "/x/c",         0 },
        { "/a/L/c",     1, "../../../x",    "/x/c",         0 },
        { "/a/L",       1, "..",            "/",            0 },
        /* A last component that turns into nothing: the walk goes on at a component that exists. */
        { "/a/L",       1, ".",             "/a",           0 },
        { "/a/b/L",     2, "./",            "/a/b",         1 },
        { "/a/L",       1, "",              "/a",           0 },
        /* Absolute targets start again at the root. */
        { "/a/b/L/c",   2, "/p/q",          "/p/q/c",       0 },
        { "/a/L",       1, "//p//q/",       "/p/q",         0 },
        { "/a/L/c",     1, "/",             "/c",           0 },
        /* A backslash is an ordinary character of a VFS name, on either side of the seam. */
        { "/a/L/\\c",     1, "x",               "/a/x/\\c",          1 },
        { "/a/L/c",       1, "x\\",             "/a/x\\/c",          1 },
        { "/a/L/b\\c",    1, "x\\y",            "/a/x\\y/b\\c",      1 },
        { "/L/\\c",       0, "/p",              "/p/\\c",            0 },
        { "/L/c",         0, "\\",              "/\\/c",             0 },
    };
    PathPtr pPath = newPath();
    for (auto const &Case : s_aCases)
    {
        SCOPED_TRACE(std::string(Case.pszPath) + " -> " + Case.pszTarget);
        RTVFSSYMLINK hLink;
        void *pvInst;
        // Each case gets its own link, and pvInst points to its TstLink data, which must be filled
        // before the link is followed.
        ASSERT_EQ(VINF_SUCCESS, RTVfsNewSymlink(&g_TstLinkOps, sizeof(TstLink), NIL_RTVFS, NIL_RTVFSLOCK, &hLink, &pvInst));
        ((TstLink *)pvInst)->pszTarget = Case.pszTarget;

        ASSERT_EQ(VINF_SUCCESS, RTVfsParsePath(pPath.get(), Case.pszPath, NULL));
        // Goes in as the link's index and comes back as the restart point.
        uint16_t iComponent = Case.iComponent;
        EXPECT_EQ(VINF_SUCCESS, rtVfsParsedPathFollowSymlink(pPath.get(), &iComponent, hLink));
        EXPECT_STREQ(Case.pszExpect, pPath->szPath);
        EXPECT_EQ(Case.iExpect, iComponent);
        checkShape(pPath.get());
        // Zero means this was the last reference, so following the link kept none of its own.
        EXPECT_EQ(0U, RTVfsSymlinkRelease(hLink));
    }
}

TEST(VfsParsePath, RewritingReportsOverlongResultsAndReadFailures)
{
    PathPtr pPath = newPath();
    RTVFSSYMLINK hLink;
    void *pvInst;
    ASSERT_EQ(VINF_SUCCESS, RTVfsNewSymlink(&g_TstLinkOps, sizeof(TstLink), NIL_RTVFS, NIL_RTVFSLOCK, &hLink, &pvInst));

    /* Target plus the rest no longer fits the 4100-byte buffer. */
    std::string strRest(3000, 'r');
    // Target, separator and rest need 2000 + 1 + 3000 = 5001 characters. The target strings are
    // named variables because the link only borrows their text.
    std::string strTarget(2000, 't');
    ((TstLink *)pvInst)->pszTarget = strTarget.c_str();
    ASSERT_EQ(VINF_SUCCESS, RTVfsParsePath(pPath.get(), ("/L/" + strRest).c_str(), NULL));
    uint16_t iComponent = 0;
    EXPECT_EQ(VERR_FILENAME_TOO_LONG, rtVfsParsedPathFollowSymlink(pPath.get(), &iComponent, hLink));

    /* It fits the buffer but not the parsed path. */
    std::string strTarget2(1500, 't');
    ((TstLink *)pvInst)->pszTarget = strTarget2.c_str();
    // Target and rest take 1500 + 1 + 1000 = 2501 characters, but with the 3002 characters kept
    // before the link the result would be 5503, above 4095.
    ASSERT_EQ(VINF_SUCCESS, RTVfsParsePath(pPath.get(), ("/" + strRest + "/L/" + std::string(1000, 's')).c_str(), NULL));
    iComponent = 1;
    EXPECT_EQ(VERR_FILENAME_TOO_LONG, rtVfsParsedPathFollowSymlink(pPath.get(), &iComponent, hLink));

    /* A target longer than the buffer: the link's buffer overflow reads as a name too long. */
    std::string strHuge(5000, 'h');
    ((TstLink *)pvInst)->pszTarget = strHuge.c_str();
    // The path is parsed anew before each rewriting, so nothing here relies on its contents after
    // a failure. With no rest behind the link, the target's length alone causes this one.
    ASSERT_EQ(VINF_SUCCESS, RTVfsParsePath(pPath.get(), "/L", NULL));
    iComponent = 0;
    EXPECT_EQ(VERR_FILENAME_TOO_LONG, rtVfsParsedPathFollowSymlink(pPath.get(), &iComponent, hLink));
    // The three failed rewritings must not have kept a reference either.
    EXPECT_EQ(0U, RTVfsSymlinkRelease(hLink));

    /* A dead link handle. */
    iComponent = 0;
    EXPECT_EQ(VERR_INVALID_HANDLE, rtVfsParsedPathFollowSymlink(pPath.get(), &iComponent, NIL_RTVFSSYMLINK));
}
