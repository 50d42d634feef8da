/*
 * Debug file search tests: cache subdirectories of every kind, the name as
 * given and the current directory, suffixes of a relative name's directory
 * part, case completion, the callback's stop statuses, path-list grammar
 * (cache*, srv*CACHE*SERVER, srv*SERVER, rec*, too long entries, native
 * lists and the flags that switch them off), symbol-server downloads from a
 * small HTTP server on 127.0.0.1 (plain and compressed, unpacked by a
 * stand-in "expand.exe" on the search path) and bundle searches with UUID
 * mappings.  Everything lives in a temporary directory.
 */
#include <gtest/gtest.h>

#include <nelk/dbg.h>
#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/path.h>
#include <nelk/uuid.h>

#include "internal/dbgcfg.h"

#include "http/loopback.h"
#include "test-startup.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

/** A symbol server on 127.0.0.1: serves the files it is given by path, 404 otherwise. */
class SymbolServer
{
public:
    // The lambda has an int as its first argument, so it picks the private serve() overload that
    // answers a connection. It captures this, and because m_Server is also constructed last, the
    // mutex and the containers already exist when the first request can arrive.
    SymbolServer() : m_Server([this](int fd, const std::string &strReq) { serve(fd, strReq); })
    {
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_Server.port()); }
    // Registers the body for a request path, replacing an earlier one. Tests also call this after
    // the server has started, so the map is changed under the same mutex that the request handler
    // takes.
    void serve(const std::string &strPath, const std::string &strBody)
    {
        std::lock_guard<std::mutex> Lock(m_Mtx);
        m_mapFiles[strPath] = strBody;
    }
    // Returns a copy made under the lock, in order of arrival. Paths answered with 404 are
    // included, which is what lets tests count failed download attempts and prove that none was
    // made.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> Lock(m_Mtx);
        return m_vecPaths;
    }
    // The whole text of the latest request, so that tests can check header lines as well as the
    // path.
    std::string lastRequest()
    {
        std::lock_guard<std::mutex> Lock(m_Mtx);
        return m_strLast;
    }

private:
    // Answers one request. The path is recorded before the lookup so that misses are counted too.
    // The response is built as a string of its own under the lock and sent after the lock is
    // released, so a slow client cannot block the test's calls to requests() or serve().
    void serve(int fd, const std::string &strReq)
    {
        std::string const strPath = LoopbackServer::requestPath(strReq);
        std::string strResp;
        {
            std::lock_guard<std::mutex> Lock(m_Mtx);
            m_vecPaths.push_back(strPath);
            m_strLast = strReq;
            auto It = m_mapFiles.find(strPath);
            if (It != m_mapFiles.end())
                strResp = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(It->second.size())
                        + "\r\nConnection: close\r\n\r\n" + It->second;
            else
                strResp = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        // MSG_NOSIGNAL turns a connection already closed by the client into an error return
        // instead of a SIGPIPE, which would end the whole test program.
        send(fd, strResp.data(), strResp.size(), MSG_NOSIGNAL);
    }

    std::mutex                          m_Mtx;
    std::map<std::string, std::string>  m_mapFiles;
    std::vector<std::string>            m_vecPaths;
    std::string                         m_strLast;
    LoopbackServer                      m_Server;   /* last: stops before the members above go */
};


/** What the open callback sees and answers. */
struct Probe
{
    // Candidates in the order in which the search offered them; the tests compare both order and
    // number.
    std::vector<std::string> vecTried;
    std::string              strAccept;         /* path (suffix) to accept; empty: none */
    // Answer for a candidate that does not match. VERR_NOT_FOUND and VERR_ACCESS_DENIED let the
    // search go on to the next candidate, while VERR_CALLBACK_RETURN ends it at once.
    int                      rcOther = VERR_NOT_FOUND;
    // Level and text of each log message, with its trailing newline.
    std::vector<std::pair<uint32_t, std::string>> vecLog;
};

// Records the candidate, then accepts it if it ends in strAccept. The length test must come first,
// because the subtraction in the compare would wrap around for a candidate shorter than the
// suffix. With "D/b/c.pdb" as the suffix, ".../D/b/c.pdb" is accepted but ".../D/a/b/c.pdb" is
// not.
DECLCALLBACK(int) probeOpen(RTDBGCFG hDbgCfg, const char *pszFilename, void *pvUser1, void *pvUser2)
{
    RT_NOREF(hDbgCfg, pvUser2);
    Probe *pProbe = (Probe *)pvUser1;
    pProbe->vecTried.push_back(pszFilename);
    std::string const str = pszFilename;
    if (   !pProbe->strAccept.empty()
        && str.size() >= pProbe->strAccept.size()
        && str.compare(str.size() - pProbe->strAccept.size(), std::string::npos, pProbe->strAccept) == 0)
        return VINF_CALLBACK_RETURN;
    return pProbe->rcOther;
}

// pvUser is the Probe given to RTDbgCfgSetLogCallback. The text is copied into a std::string, so
// the entry does not depend on the caller's buffer.
DECLCALLBACK(void) probeLog(RTDBGCFG hDbgCfg, uint32_t iLevel, const char *pszMsg, void *pvUser)
{
    RT_NOREF(hDbgCfg);
    ((Probe *)pvUser)->vecLog.emplace_back(iLevel, pszMsg);
}

// Matches level and text exactly, so an expected message must include its final newline.
bool hasLog(const Probe &P, uint32_t iLevel, const std::string &strMsg)
{
    for (auto const &L : P.vecLog)
        if (L.first == iLevel && L.second == strMsg)
            return true;
    return false;
}


// Gives each test its own temporary directory, a current directory inside it and a fresh
// configuration whose log goes to m_Probe. Tests reset m_Probe by assignment rather than by
// replacing the object, which keeps the pointer registered for the log callback valid.
class DbgCfgSearchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An empty variable counts as unset and falls back to /tmp.
        const char *pszTmp = getenv("KIVORT_TEST_TMP");
        std::string strBase = pszTmp && *pszTmp ? pszTmp : "/tmp";
        // The result is ignored because the base directory normally exists already; if it cannot
        // be used, mkdtemp below fails and reports it.
        mkdir(strBase.c_str(), 0755);
        std::string strTemplate = strBase + "/dbgsrch-XXXXXX";
        // mkdtemp writes the generated name over the X characters, so it needs a writable,
        // null-terminated buffer rather than the string's c_str().
        std::vector<char> vec(strTemplate.begin(), strTemplate.end());
        vec.push_back('\0');
        ASSERT_NE(mkdtemp(vec.data()), nullptr);
        m_strDir = vec.data();
        // Must be read before the chdir below, since TearDown uses it to go back.
        ASSERT_NE(getcwd(m_szOldCwd, sizeof(m_szOldCwd)), nullptr);
        // Searches also look in the current directory. A new empty one keeps files from wherever
        // the tests were started out of the list of candidates.
        mkdirs("cwd");
        ASSERT_EQ(chdir(path("cwd").c_str()), 0);
        // Symbol paths set on the developer's machine must not add candidates. The test for native
        // lists sets the variables it needs itself.
        for (const char *psz : { "_NT_SYMBOL_PATH", "_NT_ALT_SYMBOL_PATH", "_NT_EXECUTABLE_PATH" })
            unsetenv(psz);
        // The last argument is false, so the native path lists are not used here;
        // ListGrammarAndNativeLists creates a second configuration with true.
        ASSERT_EQ(RTDbgCfgCreate(&m_hCfg, NULL, false), VINF_SUCCESS);
        ASSERT_EQ(RTDbgCfgSetLogCallback(m_hCfg, probeLog, &m_Probe), VINF_SUCCESS);
    }

    // Goes back to the old current directory before deleting the tree, because the process would
    // otherwise be left in a directory that no longer exists.
    void TearDown() override
    {
        RTDbgCfgRelease(m_hCfg);
        EXPECT_EQ(chdir(m_szOldCwd), 0);
        std::system(("rm -rf '" + m_strDir + "'").c_str());
    }

    std::string path(const std::string &strRel) const { return m_strDir + "/" + strRel; }

    /** A file in the current directory as the searches spell it (the runtime's form, with '/'). */
    static std::string cwdPath(const std::string &strRel)
    {
        char szCwd[RTPATH_MAX];
        EXPECT_EQ(RTPathGetCurrent(szCwd, sizeof(szCwd)), VINF_SUCCESS);
        RTPathChangeToUnixSlashes(szCwd, true);
        return std::string(szCwd) + "/" + strRel;
    }

    /** A path as RTPathAbs gives it (the UUID mappings are tried in that form). */
    std::string absPath(const std::string &strRel) const
    {
        char szAbs[RTPATH_MAX];
        EXPECT_EQ(RTPathAbs(path(strRel).c_str(), szAbs, sizeof(szAbs)), VINF_SUCCESS);
        return szAbs;
    }

    // Creates missing parents as well and accepts a directory that exists. The path is put in
    // single quotes for the shell, so strRel must not contain one.
    void mkdirs(const std::string &strRel) const
    {
        std::system(("mkdir -p '" + path(strRel) + "'").c_str());
    }

    // Creates the parent directories first: for "D/Sub/Foo.PDB" it makes "D/Sub" and then the
    // file. An existing file is overwritten. The default content is one byte, enough for tests
    // that only care whether the file is there.
    void makeFile(const std::string &strRel, const std::string &strContent = "x") const
    {
        size_t off = strRel.rfind('/');
        if (off != std::string::npos)
            mkdirs(strRel.substr(0, off));
        // The stream is a temporary that is closed at the end of this statement, so the content is
        // on the file system before the helper returns.
        std::ofstream(path(strRel), std::ios::binary) << strContent;
    }

    // A file that cannot be opened gives an empty string, so comparing with non-empty content also
    // proves that the file exists.
    static std::string readFile(const std::string &strPath)
    {
        std::ifstream In(strPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }

    // Replaces the whole path list rather than adding to it. A failed ASSERT in here leaves just
    // this helper, not the calling test.
    void setPath(const std::string &strValue)
    {
        ASSERT_EQ(RTDbgCfgChangeString(m_hCfg, RTDBGCFGPROP_PATH, RTDBGCFGOP_SET, strValue.c_str()), VINF_SUCCESS);
    }

    // Searches with the fixture's UUID and age 0x1a. Tests that use a cache or server must set
    // m_Uuid first, so that the subdirectory searched is the one pdb70SubDir() returns.
    int openPdb70(const char *pszName)
    {
        return RTDbgCfgOpenPdb70(m_hCfg, pszName, &m_Uuid, 0x1a, probeOpen, &m_Probe, NULL);
    }

    // The UUID 00112233-4455-6677-abcd-ef0102030405 in upper case without dashes, followed by the
    // age 0x1a as unpadded hex "1A".
    std::string pdb70SubDir() const { return "0011223344556677ABCDEF0102030405" "1A"; }

    std::string m_strDir;
    char        m_szOldCwd[4096];
    RTDBGCFG    m_hCfg = NIL_RTDBGCFG;
    Probe       m_Probe;
    RTUUID      m_Uuid = {};
};


// No file of this name exists, so the callback is never reached and the subdirectory each kind
// builds is read from the log instead.
TEST_F(DbgCfgSearchTest, CacheSubDirectoryPerKind)
{
    ASSERT_EQ(RTUuidFromStr(&m_Uuid, "00112233-4455-6677-abcd-ef0102030405"), VINF_SUCCESS);
    RTUUID const Uuid = m_Uuid;
    static const char *s_pszName = "nothere.bin";
    // The second number comes first, padded to eight upper-case digits, then the first one
    // unpadded: 0x12ab and 0x5000 give "000012AB" and "5000".
    EXPECT_EQ(RTDbgCfgOpenPeImage(m_hCfg, s_pszName, 0x5000, 0x12ab, probeOpen, &m_Probe, NULL), VERR_NOT_FOUND);
    EXPECT_EQ(RTDbgCfgOpenPdb70(m_hCfg, s_pszName, &Uuid, 0x1a, probeOpen, &m_Probe, NULL), VERR_NOT_FOUND);
    // Without a UUID no subdirectory can be formed, so the log shows an empty one although the age
    // is given.
    EXPECT_EQ(RTDbgCfgOpenPdb70(m_hCfg, s_pszName, NULL, 0x1a, probeOpen, &m_Probe, NULL), VERR_NOT_FOUND);
    // Of the three numbers, 0xabc and 7 form "00000ABC7"; 0x9999 does not appear in the
    // subdirectory.
    EXPECT_EQ(RTDbgCfgOpenPdb20(m_hCfg, s_pszName, 0x9999, 0xabc, 7, probeOpen, &m_Probe, NULL), VERR_NOT_FOUND);
    // Same order as for PE images, but the unpadded part is in lower case: 0x1 gives "00000001"
    // and 0x1f000 gives "1f000".
    EXPECT_EQ(RTDbgCfgOpenDbg(m_hCfg, s_pszName, 0x1f000, 0x1, probeOpen, &m_Probe, NULL), VERR_NOT_FOUND);
    // A single number, padded to eight digits in lower case: 0xabc becomes "00000abc".
    EXPECT_EQ(RTDbgCfgOpenDwo(m_hCfg, s_pszName, 0xabc, probeOpen, &m_Probe, NULL), VERR_NOT_FOUND);
    static const char * const s_apszExpected[] =
    {
        "Looking for 'nothere.bin' w/ cache subdir '000012AB5000' and 0xe4000014 flags...\n",
        "Looking for 'nothere.bin' w/ cache subdir '0011223344556677ABCDEF01020304051A' and 0xd4000014 flags...\n",
        "Looking for 'nothere.bin' w/ cache subdir '' and 0xd4000014 flags...\n",
        "Looking for 'nothere.bin' w/ cache subdir '00000ABC7' and 0xd4000014 flags...\n",
        "Looking for 'nothere.bin' w/ cache subdir '000000011f000' and 0xd4000014 flags...\n",
        "Looking for 'nothere.bin' w/ cache subdir '00000abc' and 0x10000000 flags...\n",
    };
    for (const char *psz : s_apszExpected)
        EXPECT_TRUE(hasLog(m_Probe, 2, psz)) << psz;
    EXPECT_TRUE(m_Probe.vecTried.empty());

    /* The Apple kinds: flags 0x10000002, plus case-insensitivity for names with ':' or '\'. */
    EXPECT_EQ(RTDbgCfgOpenDsymBundle(m_hCfg, "x", NULL, probeOpen, &m_Probe, NULL), VERR_NOT_FOUND);
    // The backslash adds 0x40000000 to the 0x10000002 seen for the plain name, which gives the
    // 0x50000002 expected below.
    EXPECT_EQ(RTDbgCfgOpenMachOImage(m_hCfg, "a\\x", NULL, probeOpen, &m_Probe, NULL), VERR_NOT_FOUND);
    EXPECT_TRUE(hasLog(m_Probe, 2, "Looking for 'x' with 0x10000002 flags...\n"));
    EXPECT_TRUE(hasLog(m_Probe, 2, "Looking for 'a\\x' with 0x50000002 flags...\n"));
}


TEST_F(DbgCfgSearchTest, ArgumentChecks)
{
    // The user pointer is NULL in several of these calls. probeOpen would dereference it, so they
    // also rely on the arguments being rejected before the callback is used.
    EXPECT_EQ(RTDbgCfgOpenPeImage((RTDBGCFG)(uintptr_t)0x10, "x", 0, 0, probeOpen, NULL, NULL), VERR_INVALID_HANDLE);
    // Unlike the address above, this one points to readable memory that simply is not a
    // configuration, so the handle has to be rejected by its content.
    EXPECT_EQ(RTDbgCfgOpenDsymBundle((RTDBGCFG)&m_Probe, "x", NULL, probeOpen, NULL, NULL), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTDbgCfgOpenPeImage(m_hCfg, NULL, 0, 0, probeOpen, NULL, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDbgCfgOpenDwo(m_hCfg, "x", 0, NULL, NULL, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDbgCfgOpenMachOImage(m_hCfg, NULL, NULL, probeOpen, NULL, NULL), VERR_INVALID_POINTER);
    // A name ending in a separator has no file part to look for and is refused as a directory.
    EXPECT_EQ(RTDbgCfgOpenDwo(m_hCfg, "dir/", 0, probeOpen, &m_Probe, NULL), VERR_IS_A_DIRECTORY);
    EXPECT_EQ(RTDbgCfgOpenDsymBundle(m_hCfg, "dir/", NULL, probeOpen, &m_Probe, NULL), VERR_IS_A_DIRECTORY);
}


TEST_F(DbgCfgSearchTest, NameAsGivenAndCurrentDirectoryWithoutConfiguration)
{
    makeFile("abs/foo.pdb");
    makeFile("cwd/foo.pdb");
    Probe P;
    std::string const strAbs = path("abs/foo.pdb");
    // Without a configuration there are no path lists, which leaves two candidates: the absolute
    // name itself, then its file name part in the current directory. The probe turns both down, so
    // both are recorded.
    EXPECT_EQ(RTDbgCfgOpenPdb70(NIL_RTDBGCFG, strAbs.c_str(), NULL, 1, probeOpen, &P, NULL), VERR_NOT_FOUND);
    ASSERT_EQ(P.vecTried.size(), 2u);
    EXPECT_EQ(P.vecTried[0], strAbs);
    EXPECT_EQ(P.vecTried[1], cwdPath("foo.pdb"));

    /* The first candidate accepted ends the search. */
    P = Probe();
    // The longer suffix matters: "foo.pdb" alone would match the copy in the current directory too
    // and not show which candidate was accepted.
    P.strAccept = "abs/foo.pdb";
    EXPECT_EQ(RTDbgCfgOpenPdb70(NIL_RTDBGCFG, strAbs.c_str(), NULL, 1, probeOpen, &P, NULL), VINF_CALLBACK_RETURN);
    EXPECT_EQ(P.vecTried.size(), 1u);

    /* A relative name is not tried as given. */
    P = Probe();
    EXPECT_EQ(RTDbgCfgOpenDwo(NIL_RTDBGCFG, "foo.pdb", 0, probeOpen, &P, NULL), VERR_NOT_FOUND);
    ASSERT_EQ(P.vecTried.size(), 1u);
    EXPECT_EQ(P.vecTried[0], cwdPath("foo.pdb"));
}


TEST_F(DbgCfgSearchTest, DirectorySuffixesOfARelativeName)
{
    for (const char *psz : { "D/a/b/c.pdb", "D/b/c.pdb", "D/c.pdb" })
        makeFile(psz);
    // Leading directories of the name are dropped one at a time, longest form first: a/b/c.pdb,
    // b/c.pdb, c.pdb. All three exist under D, so the order of the attempts can be seen.
    setPath(path("D"));
    // This error does not stop the search, yet it is what the search finally returns. A plain
    // VERR_NOT_FOUND could not show that the callback's status is passed on.
    m_Probe.rcOther = VERR_ACCESS_DENIED;
    EXPECT_EQ(RTDbgCfgOpenDwo(m_hCfg, "a/b/c.pdb", 0, probeOpen, &m_Probe, NULL), VERR_ACCESS_DENIED);
    std::vector<std::string> const vecExpected = { path("D/a/b/c.pdb"), path("D/b/c.pdb"), path("D/c.pdb") };
    EXPECT_EQ(m_Probe.vecTried, vecExpected);
    EXPECT_TRUE(hasLog(m_Probe, 2, "Path list entry: '" + path("D") + "'\n"));
    EXPECT_TRUE(hasLog(m_Probe, 1, "Trying '" + path("D/b/c.pdb") + "'...\n"));
    EXPECT_TRUE(hasLog(m_Probe, 1, "Error VERR_ACCESS_DENIED opening '" + path("D/b/c.pdb") + "'.\n"))
        << (m_Probe.vecLog.empty() ? "" : m_Probe.vecLog.back().second);

    /* -88 from the first candidate stops the search although more would follow. */
    m_Probe = Probe();
    m_Probe.rcOther = VERR_CALLBACK_RETURN;
    EXPECT_EQ(RTDbgCfgOpenDwo(m_hCfg, "a/b/c.pdb", 0, probeOpen, &m_Probe, NULL), VERR_CALLBACK_RETURN);
    EXPECT_EQ(m_Probe.vecTried.size(), 1u);
    EXPECT_TRUE(hasLog(m_Probe, 1, "Error opening '" + path("D/a/b/c.pdb") + "'.\n"));

    /* Accepted: 88, and the found message. */
    m_Probe = Probe();
    // Matches the second candidate but not the first, so exactly two are tried and D/c.pdb is
    // never reached.
    m_Probe.strAccept = "D/b/c.pdb";
    EXPECT_EQ(RTDbgCfgOpenDwo(m_hCfg, "a/b/c.pdb", 0, probeOpen, &m_Probe, NULL), VINF_CALLBACK_RETURN);
    EXPECT_EQ(m_Probe.vecTried.size(), 2u);
    EXPECT_TRUE(hasLog(m_Probe, 1, "Found '" + path("D/b/c.pdb") + "'.\n"));

    /* Missing directories are logged and skipped; backslashes in entries become slashes. */
    m_Probe = Probe();
    // Only the separator in front of D is turned into a backslash, and the candidate is still
    // expected with slashes throughout. The missing first entry must not keep the second from
    // being used.
    setPath(path("nodir") + ";" + path("D").replace(path("D").rfind('/'), 1, "\\"));
    EXPECT_EQ(RTDbgCfgOpenDwo(m_hCfg, "c.pdb", 0, probeOpen, &m_Probe, NULL), VERR_NOT_FOUND);
    EXPECT_TRUE(hasLog(m_Probe, 2, "Dir does not exist: '" + path("nodir") + "'\n"));
    ASSERT_EQ(m_Probe.vecTried.size(), 1u);
    EXPECT_EQ(m_Probe.vecTried[0], path("D/c.pdb"));
}


TEST_F(DbgCfgSearchTest, CaseCompletion)
{
    makeFile("D/Sub/Foo.PDB");
    makeFile("D/lower/x");
    makeFile("D/UPPER/x");
    mkdirs("D/Dir.PDB");
    // The link target is relative to the directory holding the link, so this points to D/Sub.
    symlink("Sub", path("D/Link").c_str());

    /* The completion the searches use where the file system tells case apart. */
    static const struct { const char *pszComp; bool fDir; bool fFound; const char *pszResult; } s_aCases[] =
    {
        { "sub",     true,  true,  "Sub" },       /* directory entry spelling */
        { "SUB",     true,  true,  "Sub" },
        { "sub",     false, false, "sub" },       /* a directory is no file */
        { "foo.pdb", false, false, "foo.pdb" },   /* not in D */
        { "LOWER",   true,  true,  "lower" },     /* all lower case tried first */
        { "upper",   true,  true,  "UPPER" },     /* then all upper case */
        { "dir.pdb", false, false, "dir.pdb" },   /* wrong kind */
        { "dir.pdb", true,  true,  "Dir.PDB" },
        { "link",    true,  true,  "Link" },      /* a link to a directory counts as one */
        { "1234",    true,  false, "1234" },      /* nothing that changes case */
    };
    // The completion rewrites the last component in place, starting at the given offset. A success
    // leaves the spelling found on disk in the buffer; a failure must leave the original spelling,
    // so the buffer is checked in both cases.
    for (auto const &Case : s_aCases)
    {
        char szPath[RTPATH_MAX];
        std::string const strDir = path("D") + "/";
        snprintf(szPath, sizeof(szPath), "%s%s", strDir.c_str(), Case.pszComp);
        EXPECT_EQ(rtDbgCfgCompleteCase(szPath, strDir.size(), Case.fDir), Case.fFound) << Case.pszComp;
        EXPECT_EQ(std::string(szPath), strDir + Case.pszResult) << Case.pszComp;
    }
    char szPath[RTPATH_MAX];
    // The offset is the length of the directory plus one for the slash, so it points to the "f" of
    // foo.pdb.
    snprintf(szPath, sizeof(szPath), "%s/foo.pdb", path("D/Sub").c_str());
    EXPECT_TRUE(rtDbgCfgCompleteCase(szPath, path("D/Sub").size() + 1, false));
    EXPECT_EQ(std::string(szPath), path("D/Sub/Foo.PDB"));

    /* The file system here reports itself case-insensitive (as NTFS does), so the
       searches use the plain tests and find only the exact spelling. */
    setPath(path("D"));
    // The backslash in the name counts as a separator. The shorter form D/Foo.PDB does not exist,
    // which leaves one candidate.
    EXPECT_EQ(openPdb70("Sub\\Foo.PDB"), VERR_NOT_FOUND);
    EXPECT_EQ(m_Probe.vecTried, std::vector<std::string>{ path("D/Sub/Foo.PDB") });
}


TEST_F(DbgCfgSearchTest, SymbolCacheLookups)
{
    ASSERT_EQ(RTUuidFromStr(&m_Uuid, "00112233-4455-6677-abcd-ef0102030405"), VINF_SUCCESS);
    // The cache layout is NAME/SUBDIR/NAME, with the file name used both as the top directory and
    // as the file.
    std::string const strCached = "C/foo.pdb/" + pdb70SubDir() + "/foo.pdb";
    makeFile(strCached);
    setPath("cache*" + path("C"));
    // VERR_NOT_FOUND is the probe's own answer here. That the cached file was found is shown by
    // the recorded candidate, not by the status.
    EXPECT_EQ(openPdb70("foo.pdb"), VERR_NOT_FOUND);
    ASSERT_EQ(m_Probe.vecTried.size(), 1u);
    EXPECT_EQ(m_Probe.vecTried[0], path(strCached));

    /* Prefixes are case-insensitive; a missing cache is logged; "cache*" alone is skipped. */
    m_Probe = Probe();
    setPath("CACHE*" + path("nocache") + ";cache*;Cache*" + path("C"));
    EXPECT_EQ(openPdb70("foo.pdb"), VERR_NOT_FOUND);
    EXPECT_EQ(m_Probe.vecTried.size(), 1u);
    EXPECT_TRUE(hasLog(m_Probe, 2, "Cache does not exist: '" + path("nocache") + "'\n"));

    /* No UUID: no cache subdirectory, so caches are not looked in. */
    m_Probe = Probe();
    EXPECT_EQ(RTDbgCfgOpenPdb70(m_hCfg, "foo.pdb", NULL, 0x1a, probeOpen, &m_Probe, NULL), VERR_NOT_FOUND);
    EXPECT_TRUE(m_Probe.vecTried.empty());

    /* A compressed cached file without an unpacker is not found. */
    m_Probe = Probe();
    makeFile("C2/bar.pdb/" + pdb70SubDir() + "/bar.pd_");
    setPath("cache*" + path("C2"));
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    std::string const strOldPath = getenv("PATH") ? getenv("PATH") : "";
    // Points to a directory that does not exist, so an unpacker installed on the machine cannot be
    // picked up.
    setenv("PATH", path("nobin").c_str(), 1);
    EXPECT_EQ(openPdb70("bar.pdb"), VERR_NOT_FOUND);
    setenv("PATH", strOldPath.c_str(), 1);
    EXPECT_TRUE(m_Probe.vecTried.empty());
    EXPECT_TRUE(hasLog(m_Probe, 1, "Error starting unpack process 'expand.exe': VERR_FILE_NOT_FOUND\n"));
}


TEST_F(DbgCfgSearchTest, SymbolServerDownloadsIntoTheCache)
{
    ASSERT_EQ(RTUuidFromStr(&m_Uuid, "00112233-4455-6677-abcd-ef0102030405"), VINF_SUCCESS);
    SymbolServer Server;
    std::string const strSub = pdb70SubDir();
    // The URL path has the same NAME/SUBDIR/NAME layout as the cache.
    Server.serve("/foo.pdb/" + strSub + "/foo.pdb", "pdb-bytes");

    /* The cache written with backslashes. */
    std::string strCacheBs = path("cache");
    for (char &ch : strCacheBs)
        if (ch == '/')
            ch = '\\';
    // The cache directory does not exist yet; the download has to create it together with its
    // subdirectories.
    setPath("srv*" + strCacheBs + "*" + Server.url());
    m_Probe.strAccept = "/foo.pdb";
    EXPECT_EQ(openPdb70("foo.pdb"), VINF_CALLBACK_RETURN);
    ASSERT_EQ(Server.requests().size(), 1u);
    EXPECT_EQ(Server.requests()[0], "/foo.pdb/" + strSub + "/foo.pdb");
    std::string const strReq = Server.lastRequest();
    // The line breaks on both sides make this match the complete header line, not part of a longer
    // value.
    EXPECT_NE(strReq.find("\r\nUser-Agent: Microsoft-Symbol-Server/6.6.0999.9\r\n"), std::string::npos);
    EXPECT_NE(strReq.find("\r\nPragma: no-cache\r\n"), std::string::npos);
    std::string const strFile = path("cache/foo.pdb/" + strSub + "/foo.pdb");
    ASSERT_EQ(m_Probe.vecTried.size(), 1u);
    // The callback gets the path with slashes although the entry was written with backslashes.
    EXPECT_EQ(m_Probe.vecTried[0], strFile);
    EXPECT_EQ(readFile(strFile), "pdb-bytes");
    EXPECT_TRUE(hasLog(m_Probe, 2, "Downloading '" + Server.url() + "/foo.pdb/" + strSub + "/foo.pdb' to '"
                                   + strFile + "'...\n"));

    /* The second search finds it in the cache without downloading. */
    m_Probe.vecTried.clear();
    // Only vecTried was cleared, so strAccept still applies. The request count staying at 1 proves
    // that the file came from the cache.
    EXPECT_EQ(openPdb70("foo.pdb"), VINF_CALLBACK_RETURN);
    EXPECT_EQ(Server.requests().size(), 1u);
    EXPECT_EQ(m_Probe.vecTried.size(), 1u);

    /* Not on the server (nor compressed): both tried, nothing left behind. */
    m_Probe = Probe();
    // The failed download's status is returned instead of the plain VERR_NOT_FOUND of a search
    // without a server.
    EXPECT_EQ(openPdb70("gone.pdb"), VERR_HTTP_NOT_FOUND);
    auto vecReq = Server.requests();
    // One request from the first download plus two for this name. The compressed form replaces the
    // last letter of the name with an underscore: gone.pdb becomes gone.pd_.
    ASSERT_EQ(vecReq.size(), 3u);
    EXPECT_EQ(vecReq[1], "/gone.pdb/" + strSub + "/gone.pdb");
    EXPECT_EQ(vecReq[2], "/gone.pdb/" + strSub + "/gone.pd_");
    EXPECT_FALSE(RTFileExists(path("cache/gone.pdb/" + strSub + "/gone.pdb").c_str()));
    EXPECT_FALSE(RTFileExists(path("cache/gone.pdb/" + strSub + "/gone.pd_").c_str()));
    EXPECT_TRUE(hasLog(m_Probe, 1, "VERR_HTTP_NOT_FOUND on URL '" + Server.url() + "/gone.pdb/" + strSub
                                   + "/gone.pd_'\n"));

    /* "nosymsrv": no download at all. */
    m_Probe = Probe();
    ASSERT_EQ(RTDbgCfgChangeString(m_hCfg, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, "nosymsrv"), VINF_SUCCESS);
    EXPECT_EQ(openPdb70("other.pdb"), VERR_NOT_FOUND);
    // Still the three requests from before, so the flag stopped the download before any connection
    // was made.
    EXPECT_EQ(Server.requests().size(), 3u);
}


TEST_F(DbgCfgSearchTest, DotNamesStayInsideTheCache)
{
    /*
     * The sought name comes from the image (its debug record), so it can end
     * in "..": the cache path built from it would climb out of the cache, and
     * a download would land beside it.  Such names are neither looked up in
     * the cache nor downloaded.
     */
    ASSERT_EQ(RTUuidFromStr(&m_Uuid, "00112233-4455-6677-abcd-ef0102030405"), VINF_SUCCESS);
    SymbolServer Server;
    std::string const strSub = pdb70SubDir();
    // These paths are where a URL with a ".." segment would end up once that segment is resolved.
    // Serving something there means that an attempted download would succeed and leave a file,
    // instead of being hidden by a 404.
    Server.serve("/" + strSub + "/._", "evil");
    Server.serve("/" + strSub + "/.._", "evil");
    // The cache exists beforehand, so a missing directory cannot be the reason why these names are
    // not found.
    mkdirs("cache");
    setPath("srv*" + path("cache") + "*" + Server.url());
    // Covers both separators, a bare ".." and the single dot, which would leave out the directory
    // level named after the file.
    for (const char *pszName : { "sub/..", "sub\\..", "..", "sub/." })
    {
        m_Probe = Probe();
        EXPECT_EQ(openPdb70(pszName), VERR_NOT_FOUND) << pszName;
        EXPECT_TRUE(m_Probe.vecTried.empty()) << pszName;
    }
    EXPECT_TRUE(Server.requests().empty());
    // cache/../SUBDIR would land here, beside the cache, and cache/./SUBDIR directly inside it, as
    // checked next.
    EXPECT_FALSE(RTPathExists(path(strSub).c_str()));
    EXPECT_FALSE(RTPathExists(path("cache/" + strSub).c_str()));

    /* A name that merely contains dots is fetched as before. */
    Server.serve("/a..b.pdb/" + strSub + "/a..b.pdb", "pdb");
    m_Probe = Probe();
    m_Probe.strAccept = "/a..b.pdb";
    EXPECT_EQ(openPdb70("a..b.pdb"), VINF_CALLBACK_RETURN);
    EXPECT_EQ(readFile(path("cache/a..b.pdb/" + strSub + "/a..b.pdb")), "pdb");
}

TEST_F(DbgCfgSearchTest, ServerCredentialsAreMaskedInTheLog)
{
    ASSERT_EQ(RTUuidFromStr(&m_Uuid, "00112233-4455-6677-abcd-ef0102030405"), VINF_SUCCESS);
    SymbolServer Server;
    std::string const strSub = pdb70SubDir();
    Server.serve("/foo.pdb/" + strSub + "/foo.pdb", "pdb-bytes");
    // Leaves host and port, so that user information can be put between the scheme and the host.
    std::string const strHost = Server.url().substr(strlen("http://"));
    setPath("srv*" + path("cache") + "*http://alice:s3cret@" + strHost);
    m_Probe.strAccept = "/foo.pdb";

    /* The credentials still reach the server. */
    EXPECT_EQ(openPdb70("foo.pdb"), VINF_CALLBACK_RETURN);
    // HTTP Basic authentication sends user and password in base64, so the header is compared in
    // that form.
    EXPECT_NE(Server.lastRequest().find("\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\n"), std::string::npos);
    // A failing download is needed as well, because its error message contains the URL too.
    EXPECT_EQ(openPdb70("gone.pdb"), VERR_HTTP_NOT_FOUND);

    /* The log names the server without them. */
    ASSERT_FALSE(m_Probe.vecLog.empty());
    // Goes through every message of both searches, not just the ones with a known text. The check
    // above keeps an empty log from passing unnoticed.
    for (auto const &L : m_Probe.vecLog)
    {
        EXPECT_EQ(L.second.find("s3cret"), std::string::npos) << L.second;
        EXPECT_EQ(L.second.find("alice"), std::string::npos) << L.second;
    }
    EXPECT_TRUE(hasLog(m_Probe, 2, "Path list entry: 'srv*" + path("cache") + "*http://***@" + strHost + "'\n"));
    EXPECT_TRUE(hasLog(m_Probe, 2, "Downloading 'http://***@" + strHost + "/foo.pdb/" + strSub + "/foo.pdb' to '"
                                   + path("cache/foo.pdb/" + strSub + "/foo.pdb") + "'...\n"));
    EXPECT_TRUE(hasLog(m_Probe, 1, "VERR_HTTP_NOT_FOUND on URL 'http://***@" + strHost + "/gone.pdb/" + strSub
                                   + "/gone.pd_'\n"));

    /* A server without user information is logged as it is. */
    m_Probe = Probe();
    setPath("srv*" + path("cache") + "*" + Server.url());
    EXPECT_EQ(openPdb70("gone.pdb"), VERR_HTTP_NOT_FOUND);
    EXPECT_TRUE(hasLog(m_Probe, 2, "Path list entry: 'srv*" + path("cache") + "*" + Server.url() + "'\n"));
}

TEST_F(DbgCfgSearchTest, SymbolServerEntriesAndTheirCache)
{
    ASSERT_EQ(RTUuidFromStr(&m_Uuid, "00112233-4455-6677-abcd-ef0102030405"), VINF_SUCCESS);
    SymbolServer Server;
    std::string const strSub = pdb70SubDir();
    Server.serve("/foo.pdb/" + strSub + "/foo.pdb", "pdb");

    /* srv*SERVER before any cache entry is skipped; srv** too. */
    setPath("srv*" + Server.url() + ";srv**" + Server.url());
    // Neither entry names a cache to download into, so both are passed over without a request.
    EXPECT_EQ(openPdb70("foo.pdb"), VERR_NOT_FOUND);
    EXPECT_TRUE(Server.requests().empty());

    /* After a cache* entry it downloads into that cache. */
    setPath("cache*" + path("c1") + ";srv*" + Server.url());
    // A cache* entry is used only if its directory exists. Creating it after setPath is early
    // enough, since that is looked at during the search.
    mkdirs("c1");
    m_Probe.strAccept = "foo.pdb";
    EXPECT_EQ(openPdb70("foo.pdb"), VINF_CALLBACK_RETURN);
    EXPECT_EQ(Server.requests().size(), 1u);
    EXPECT_TRUE(RTFileExists(path("c1/foo.pdb/" + strSub + "/foo.pdb").c_str()));
}


TEST_F(DbgCfgSearchTest, CompressedDownloadUnpackedByExpand)
{
    ASSERT_EQ(RTUuidFromStr(&m_Uuid, "00112233-4455-6677-abcd-ef0102030405"), VINF_SUCCESS);
    SymbolServer Server;
    std::string const strSub = pdb70SubDir();
    // Only the compressed name is served, so the plain one gets a 404 first and the search then
    // falls back to this.
    Server.serve("/foo.pdb/" + strSub + "/foo.pd_", "packed");

    /* A stand-in unpacker on the search path: copies source to target (DOS separators turned back). */
    mkdirs("bin");
    {
        // The inner block closes the script before it is run; until then its text might still be
        // in the stream's buffer.
        std::ofstream Script(path("bin/expand.exe"));
        // The script turns backslashes in its two arguments into slashes before copying. It calls
        // tr and cp by full path because the search path holds nothing but the bin directory while
        // it runs.
        Script << "#!/bin/sh\n"
                  "src=$(printf '%s' \"$1\" | /usr/bin/tr '\\\\' '/')\n"
                  "dst=$(printf '%s' \"$2\" | /usr/bin/tr '\\\\' '/')\n"
                  "/bin/cp \"$src\" \"$dst\"\n";
    }
    chmod(path("bin/expand.exe").c_str(), 0755);
    std::string const strOldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", path("bin").c_str(), 1);

    setPath("srv*" + path("cache") + "*" + Server.url());
    m_Probe.strAccept = "/foo.pdb";
    // The status is kept in a variable so that PATH can be restored before anything is checked.
    int rc = openPdb70("foo.pdb");
    setenv("PATH", strOldPath.c_str(), 1);
    EXPECT_EQ(rc, VINF_CALLBACK_RETURN);
    std::string const strDir = path("cache/foo.pdb/" + strSub);
    ASSERT_EQ(m_Probe.vecTried.size(), 1u);
    EXPECT_EQ(m_Probe.vecTried[0], strDir + "/foo.pdb");
    EXPECT_EQ(readFile(strDir + "/foo.pdb"), "packed");
    EXPECT_TRUE(RTFileExists((strDir + "/foo.pd_").c_str()));     /* left beside the unpacked file */
    EXPECT_TRUE(hasLog(m_Probe, 2, "Unpacking '" + strDir + "/foo.pd_'...\n"));

    /* A failing unpacker: the download reports VERR_ZIP_CORRUPTED. */
    {
        // Opening the existing file truncates it but keeps its mode, so the execute permission set
        // earlier still holds.
        std::ofstream Script(path("bin/expand.exe"));
        Script << "#!/bin/sh\nexit 2\n";
    }
    Server.serve("/bar.pdb/" + strSub + "/bar.pd_", "packed");
    m_Probe = Probe();
    setenv("PATH", path("bin").c_str(), 1);
    rc = openPdb70("bar.pdb");
    setenv("PATH", strOldPath.c_str(), 1);
    EXPECT_EQ(rc, VERR_ZIP_CORRUPTED);
    // A file that could not be unpacked is never offered to the callback.
    EXPECT_TRUE(m_Probe.vecTried.empty());
}


TEST_F(DbgCfgSearchTest, ListGrammarAndNativeLists)
{
    makeFile("R/foo.dbg");
    makeFile("N/foo.dbg");
    makeFile("E/foo.dbg");
    // One byte more than the longest entry accepted; the 4091 bytes used further down are the
    // limit.
    std::string const strLong(4092, 'x');
    // The entry that is too long is skipped and its error kept, while the search carries on. Both
    // prefixed entries lead to R/foo.dbg, which gives the two attempts expected below.
    setPath(strLong + ";rec*" + path("R") + ";NoRec*" + path("R"));
    EXPECT_EQ(RTDbgCfgOpenDbg(m_hCfg, "foo.dbg", 1, 2, probeOpen, &m_Probe, NULL), VERR_FILENAME_TOO_LONG);
    EXPECT_EQ(m_Probe.vecTried.size(), 2u);

    /* An entry of 4091 bytes is used (here: a missing directory). */
    m_Probe = Probe();
    setPath(std::string(4091, 'x'));
    EXPECT_EQ(RTDbgCfgOpenDbg(m_hCfg, "foo.dbg", 1, 2, probeOpen, &m_Probe, NULL), VERR_NOT_FOUND);

    /* Native lists: the symbol path always, the executable path for images only. */
    setenv("_NT_SYMBOL_PATH", path("N").c_str(), 1);
    setenv("_NT_EXECUTABLE_PATH", path("E").c_str(), 1);
    RTDBGCFG hNative = NIL_RTDBGCFG;
    // The variables are read when the configuration is created. They are unset right afterwards,
    // and the searches below still use the lists.
    ASSERT_EQ(RTDbgCfgCreate(&hNative, NULL, true), VINF_SUCCESS);
    unsetenv("_NT_SYMBOL_PATH");
    unsetenv("_NT_EXECUTABLE_PATH");
    Probe P;
    EXPECT_EQ(RTDbgCfgOpenDbg(hNative, "foo.dbg", 1, 2, probeOpen, &P, NULL), VERR_NOT_FOUND);
    // A .dbg file is not an image, so E is left out although it holds a file of that name.
    EXPECT_EQ(P.vecTried, std::vector<std::string>{ path("N/foo.dbg") });
    P = Probe();
    EXPECT_EQ(RTDbgCfgOpenPeImage(hNative, "foo.dbg", 1, 2, probeOpen, &P, NULL), VERR_NOT_FOUND);
    // For images the executable path is searched before the symbol path.
    std::vector<std::string> const vecBoth = { path("E/foo.dbg"), path("N/foo.dbg") };
    EXPECT_EQ(P.vecTried, vecBoth);
    /* "nosyspaths" leaves both out. */
    ASSERT_EQ(RTDbgCfgChangeString(hNative, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, "nosyspaths"), VINF_SUCCESS);
    P = Probe();
    EXPECT_EQ(RTDbgCfgOpenPeImage(hNative, "foo.dbg", 1, 2, probeOpen, &P, NULL), VERR_NOT_FOUND);
    EXPECT_TRUE(P.vecTried.empty());
    // TearDown releases only m_hCfg, so this second configuration has to be released here.
    RTDbgCfgRelease(hNative);
}


TEST_F(DbgCfgSearchTest, BundleSearches)
{
    ASSERT_EQ(RTUuidFromStr(&m_Uuid, "a1b2c3d4-0001-0002-0003-0123456789ab"), VINF_SUCCESS);
    // The name sought is just "lib/foo". The search itself adds the ".app.dSYM" ending and goes
    // down to the file in Contents/Resources/DWARF named after the bundle without its endings.
    makeFile("B/lib/foo.app.dSYM/Contents/Resources/DWARF/foo");
    setPath(path("B"));
    EXPECT_EQ(RTDbgCfgOpenDsymBundle(m_hCfg, "lib/foo", NULL, probeOpen, &m_Probe, NULL), VERR_NOT_FOUND);
    EXPECT_EQ(m_Probe.vecTried, std::vector<std::string>{ path("B/lib/foo.app.dSYM/Contents/Resources/DWARF/foo") });

    /* The bundle named as given is tried itself. */
    m_Probe = Probe();
    std::string const strBundle = path("B/lib/foo.app.dSYM");
    // strBundle is a directory, and it is offered to the callback as it stands. Without a
    // configuration no path list can add it, so it can only come from the name given.
    EXPECT_EQ(RTDbgCfgOpenDsymBundle(NIL_RTDBGCFG, strBundle.c_str(), NULL, probeOpen, &m_Probe, NULL),
              VERR_NOT_FOUND);
    ASSERT_FALSE(m_Probe.vecTried.empty());
    EXPECT_EQ(m_Probe.vecTried[0], strBundle);

    /* Caches: the UUID mapping first, then CACHE/NAME/uuid/NAME.dwarf. */
    makeFile("C/dsym-uuids/A1B2/C3D4/0001/0002/0003/0123456789AB");
    // The mapping path splits the UUID into five groups of four upper-case digits and a last one
    // of twelve. The directory here uses the usual lower-case form with dashes.
    makeFile("C/foo/a1b2c3d4-0001-0002-0003-0123456789ab/foo.dwarf");
    m_Probe = Probe();
    setPath("cache*" + path("C"));
    EXPECT_EQ(RTDbgCfgOpenDsymBundle(m_hCfg, "foo", &m_Uuid, probeOpen, &m_Probe, NULL), VERR_NOT_FOUND);
    // The two candidates are spelled differently: the mapping is offered in absolute form, the
    // file in the cache as the path list entry spells it.
    std::vector<std::string> const vecCache =
    {
        absPath("C/dsym-uuids/A1B2/C3D4/0001/0002/0003/0123456789AB"),
        path("C/foo/a1b2c3d4-0001-0002-0003-0123456789ab/foo.dwarf"),
    };
    EXPECT_EQ(m_Probe.vecTried, vecCache);
    m_Probe = Probe();
    // Upper case, so it matches the end of the mapping path but not the second candidate, which
    // ends in foo.dwarf.
    m_Probe.strAccept = "0123456789AB";
    EXPECT_EQ(RTDbgCfgOpenDsymBundle(m_hCfg, "foo", &m_Uuid, probeOpen, &m_Probe, NULL), VINF_CALLBACK_RETURN);
    EXPECT_TRUE(hasLog(m_Probe, 1, "Found '" + vecCache[0] + "' via uuid mapping.\n"));

    /* Image bundles use their own mapping directory and no ".dwarf". */
    makeFile("C/image-uuids/A1B2/C3D4/0001/0002/0003/0123456789AB");
    m_Probe = Probe();
    EXPECT_EQ(RTDbgCfgOpenMachOImage(m_hCfg, "foo", &m_Uuid, probeOpen, &m_Probe, NULL), VERR_NOT_FOUND);
    // C/foo/.../foo.dwarf from above still exists but must not show up, since an image search
    // looks for the name without that ending.
    EXPECT_EQ(m_Probe.vecTried, std::vector<std::string>{ absPath("C/image-uuids/A1B2/C3D4/0001/0002/0003/0123456789AB") });
}

} /* namespace */
