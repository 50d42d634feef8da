/*
 * Tests of the manifest object: handles, entries and attributes with their
 * names and types, the comparison with its exact difference reports, and the
 * standard text form (exact written bytes in string-space order, the reader's
 * statuses and messages with line numbers and positions, line-length limits,
 * carriage returns, and the output of coreutils' --tag digests read back).
 */
#include "manifest-test.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/strbase.h>
#include <nelk/vfs.h>

#include "../file/file-testdir.h"
#include "../vfs/vfs-testobj.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

/** Reads @a strText into @a hManifest; the error text goes to @a pstrErr. */
int readText(RTMANIFEST hManifest, const std::string &strText, std::string *pstrErr = NULL)
{
    // The stream reads straight from the string's bytes with an explicit length, so a test can
    // pass text that lacks a final line feed or ends in a carriage return.
    RTVFSIOSTREAM hIos = NIL_RTVFSIOSTREAM;
    EXPECT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, strText.data(), strText.size(), &hIos), VINF_SUCCESS);
    char szErr[512];
    // The filler makes an untouched buffer visible. A test that expects an empty error text passes
    // only if the reader itself wrote the terminator.
    memset(szErr, 'X', sizeof(szErr));
    int rc = RTManifestReadStandardEx(hManifest, hIos, szErr, sizeof(szErr));
    RTVfsIoStrmRelease(hIos);
    if (pstrErr)
        *pstrErr = szErr;
    return rc;
}

/** Writes @a hManifest in the text form into a string; the status goes to @a prc. */
std::string writeText(RTMANIFEST hManifest, int *prc = NULL)
{
    RTVFSFILE hFile = NIL_RTVFSFILE;
    EXPECT_EQ(RTVfsMemFileCreate(NIL_RTVFSIOSTREAM, 0, &hFile), VINF_SUCCESS);
    // The stream is a second handle on the same memory file. The writer gets the stream, while
    // size and bytes are fetched through the file handle, and both handles are released at the
    // end.
    RTVFSIOSTREAM hIos = RTVfsFileToIoStream(hFile);
    int rc = RTManifestWriteStandard(hManifest, hIos);
    // A caller that passes prc expects a possible failure and judges the status itself. Without
    // it, anything but VINF_SUCCESS is reported here, and the text is returned in either case.
    if (prc)
        *prc = rc;
    else
        EXPECT_EQ(rc, VINF_SUCCESS);
    uint64_t cb = 0;
    EXPECT_EQ(RTVfsFileGetSize(hFile, &cb), VINF_SUCCESS);
    std::string str(cb, '\0');
    if (cb)
    {
        // Reading at offset 0 does not depend on the position the writer left behind in the
        // stream.
        EXPECT_EQ(RTVfsFileReadAt(hFile, 0, str.data(), cb, NULL), VINF_SUCCESS);
    }
    RTVfsIoStrmRelease(hIos);
    RTVfsFileRelease(hFile);
    return str;
}

/** Queries an entry attribute of any type but 0. */
std::string queryEntryAttr(RTMANIFEST hManifest, const char *pszEntry, const char *pszAttr, uint32_t *pfType = NULL,
                           int *prc = NULL)
{
    // Starting out empty means that a query that fails without writing yields "" rather than stack
    // contents.
    char szValue[1024] = "";
    // The mask UINT32_MAX shares a bit with every type except 0. An attribute of type 0 therefore
    // gives a type mismatch here, and tests for such attributes must not use this helper to get
    // the value.
    int rc = RTManifestEntryQueryAttr(hManifest, pszEntry, pszAttr, UINT32_MAX, szValue,
                                      sizeof(szValue), pfType);
    if (prc)
        *prc = rc;
    else
        EXPECT_EQ(rc, VINF_SUCCESS) << pszEntry << " " << (pszAttr ? pszAttr : "<null>");
    return szValue;
}

/** Compares two manifests, returning the status and the report in @a pstrErr. */
int equals(RTMANIFEST h1, RTMANIFEST h2, std::string *pstrErr, uint32_t fFlags = 0,
           const char * const *papszIgnoreEntries = NULL, const char * const *papszIgnoreAttrs = NULL)
{
    char szErr[512];
    // As in readText, the filler ensures that an empty report for equal manifests was really
    // written by the comparison.
    memset(szErr, 'X', sizeof(szErr));
    int rc = RTManifestEqualsEx(h1, h2, papszIgnoreEntries, papszIgnoreAttrs, fFlags, szErr, sizeof(szErr));
    *pstrErr = szErr;
    return rc;
}

// The SHA-1 and SHA-256 digests of the three bytes "abc", 40 and 64 hex digits long. The tests use
// them only as well-formed values and never compute them.
const char g_szSha1Abc[]   = "a9993e364706816aba3e25717850c26c9cd0d89d";
const char g_szSha256Abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

} /* namespace */


// Follows one reference count from creation to the last release and, in between, passes bad
// handles to the calls. The final count shows that none of the refused calls kept a reference.
TEST(ManifestObject, CreateRetainReleaseAndHandleChecks)
{
    RTMANIFEST h = NIL_RTMANIFEST;
    // No creation flags are defined, so any value but 0 is refused.
    EXPECT_EQ(RTManifestCreate(1, &h), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTManifestCreate(0, NULL), VERR_INVALID_POINTER);
    ASSERT_EQ(RTManifestCreate(0, &h), VINF_SUCCESS);
    // Both calls return the count after the change: creation gives 1, this retain makes 2, and the
    // release below goes back to 1.
    EXPECT_EQ(RTManifestRetain(h), 2U);
    EXPECT_EQ(RTManifestRelease(h), 1U);
    RTMANIFEST hDup = NIL_RTMANIFEST;
    // Duplicating a valid manifest is not supported and must leave the output handle untouched.
    // The loop below shows that a bad handle is noticed before this status is given.
    EXPECT_EQ(RTManifestDup(h, &hDup), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(hDup, NIL_RTMANIFEST);

    // The two calls treat the nil handle differently: releasing it is a harmless no-op that
    // returns 0, while retaining it is an error that returns UINT32_MAX.
    EXPECT_EQ(RTManifestRelease(NIL_RTMANIFEST), 0U);
    EXPECT_EQ(RTManifestRetain(NIL_RTMANIFEST), UINT32_MAX);

    /* A record with another magic and pointers outside the plausible range are refused everywhere. */
    uint32_t au32Fake[64] = { 0x12345678 };
    for (RTMANIFEST hBad : { (RTMANIFEST)au32Fake, (RTMANIFEST)(uintptr_t)0x10, NIL_RTMANIFEST })
    {
        uint32_t fTypes;
        char     szValue[16];
        // Nil is left out because releasing it returns 0, not UINT32_MAX as for the other bad
        // handles. Both nil results were checked above.
        if (hBad != NIL_RTMANIFEST)
        {
            EXPECT_EQ(RTManifestRetain(hBad), UINT32_MAX);
            EXPECT_EQ(RTManifestRelease(hBad), UINT32_MAX);
        }
        EXPECT_EQ(RTManifestDup(hBad, &hDup), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTManifestSetAttr(hBad, "A", "v", 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTManifestUnsetAttr(hBad, "A"), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTManifestQueryAttr(hBad, "A", 1, szValue, sizeof(szValue), NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTManifestEntrySetAttr(hBad, "e", "A", "v", 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTManifestEntryUnsetAttr(hBad, "e", "A"), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTManifestEntryQueryAttr(hBad, "e", "A", 1, szValue, sizeof(szValue), NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTManifestEntryAdd(hBad, "e"), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTManifestEntryRemove(hBad, "e"), VERR_INVALID_HANDLE);
        // This call returns a bool and cannot report a status, so a bad handle looks the same as
        // an absent entry.
        EXPECT_FALSE(RTManifestEntryExists(hBad, "e"));
        EXPECT_EQ(RTManifestQueryAllAttrTypes(hBad, true, &fTypes), VERR_INVALID_HANDLE);
        // The stream is nil as well, so this also requires that the error for the manifest handle
        // wins over any complaint about the stream.
        EXPECT_EQ(RTManifestWriteStandard(hBad, NIL_RTVFSIOSTREAM), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTManifestReadStandard(hBad, NIL_RTVFSIOSTREAM), VERR_INVALID_HANDLE);
    }
    // The bad handle is tried in both positions, since each argument needs its own check. The
    // other handle is still valid here.
    EXPECT_EQ(RTManifestEquals((RTMANIFEST)au32Fake, h), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTManifestEquals(h, (RTMANIFEST)au32Fake), VERR_INVALID_HANDLE);
    // The count was 1 before the loop, so a result of 0 proves that the refused comparisons gave
    // back any reference they took on this handle.
    EXPECT_EQ(RTManifestRelease(h), 0U);
}

// Works mostly on one entry, "a", whose attributes build up step by step, so the order of the
// calls matters: the replaced type of SIZE, for instance, decides which masks match later on.
TEST(ManifestObject, AttributesSetReplacedQueriedAndUnset)
{
    Manifest M;
    /* Without a name the type's name is used; type 0 and unnamed types need a name. */
    EXPECT_EQ(RTManifestEntrySetAttr(M, "a", NULL, "12", RTMANIFEST_ATTR_SIZE), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "a", NULL, g_szSha1Abc, RTMANIFEST_ATTR_SHA1), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "a", NULL, "x", RTMANIFEST_ATTR_UNKNOWN), VERR_INVALID_PARAMETER);
    // A single unnamed bit is refused only because no name is given and none can be derived from
    // the type.
    EXPECT_EQ(RTManifestEntrySetAttr(M, "a", NULL, "x", 0x20), VERR_INVALID_PARAMETER);
    // A type must be 0 or exactly one bit. The value 3 has two bits set and is refused even with a
    // name, while the unnamed single bit 0x80000000 below is accepted.
    EXPECT_EQ(RTManifestEntrySetAttr(M, "a", "X", "x", 3), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "a", "X", "x", 0x80000000U), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "a", "Free", "some text", 0), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "a", "Free", NULL, 0), VERR_INVALID_POINTER);

    uint32_t fType = 0;
    EXPECT_EQ(queryEntryAttr(M, "a", "SIZE", &fType), "12");
    EXPECT_EQ(fType, RTMANIFEST_ATTR_SIZE);
    EXPECT_EQ(queryEntryAttr(M, "a", "SHA1", &fType), g_szSha1Abc);
    EXPECT_EQ(fType, RTMANIFEST_ATTR_SHA1);

    /* Replacing keeps one attribute and changes value and type. */
    EXPECT_EQ(RTManifestEntrySetAttr(M, "a", "SIZE", "13", 0x40), VINF_SUCCESS);
    // Name and type are independent: the attribute is still called SIZE but now has type 0x40.
    // Later queries for it must therefore have 0x40 in their mask.
    EXPECT_EQ(queryEntryAttr(M, "a", "SIZE", &fType), "13");
    EXPECT_EQ(fType, 0x40U);

    /* Query by name: the type mask must share a bit; without a name: the first of the mask. */
    char szValue[RTSHA256_DIGEST_LEN + 1];
    // The attribute exists under this name, only with another type. That gets its own status, so a
    // caller can tell it from an absent attribute.
    EXPECT_EQ(RTManifestEntryQueryAttr(M, "a", "SHA1", RTMANIFEST_ATTR_MD5, szValue, sizeof(szValue), NULL),
              VERR_MANIFEST_ATTR_TYPE_MISMATCH);
    // Type 0 has no bit to share, so not even the mask of all types matches it.
    EXPECT_EQ(RTManifestEntryQueryAttr(M, "a", "Free", RTMANIFEST_ATTR_ALL, szValue, sizeof(szValue), NULL),
              VERR_MANIFEST_ATTR_TYPE_MISMATCH);
    EXPECT_EQ(RTManifestEntryQueryAttr(M, "a", "Nope", RTMANIFEST_ATTR_ALL, szValue, sizeof(szValue), NULL),
              VERR_MANIFEST_ATTR_NOT_FOUND);
    // Cleared so that a type left over from an earlier query cannot satisfy the check below.
    fType = 0;
    EXPECT_EQ(RTManifestEntryQueryAttr(M, "a", NULL, RTMANIFEST_ATTR_SHA1 | RTMANIFEST_ATTR_MD5, szValue,
                                       sizeof(szValue), &fType), VINF_SUCCESS);
    EXPECT_STREQ(szValue, g_szSha1Abc);
    EXPECT_EQ(fType, RTMANIFEST_ATTR_SHA1);
    // A search by type alone that finds nothing has its own status, different from that of a
    // search by name.
    EXPECT_EQ(RTManifestEntryQueryAttr(M, "a", NULL, RTMANIFEST_ATTR_SHA512, szValue, sizeof(szValue), NULL),
              VERR_MANIFEST_ATTR_TYPE_NOT_FOUND);
    // An unknown entry gives the general VERR_NOT_FOUND, so the caller can tell whether the entry
    // or only its attribute is absent.
    EXPECT_EQ(RTManifestEntryQueryAttr(M, "b", "SIZE", 0x40, szValue, sizeof(szValue), NULL), VERR_NOT_FOUND);

    /* The value and its terminator must fit; no buffer and no size only tests presence and type. */
    EXPECT_EQ(RTManifestEntryQueryAttr(M, "a", "SIZE", 0x40, szValue, 3, NULL), VINF_SUCCESS);
    // The value is "13", two characters and a terminator: 3 bytes are enough above, 2 are not.
    EXPECT_EQ(RTManifestEntryQueryAttr(M, "a", "SIZE", 0x40, szValue, 2, NULL), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTManifestEntryQueryAttr(M, "a", "SIZE", 0x40, NULL, 0, &fType), VINF_SUCCESS);

    /* Unsetting: missing entry, missing attribute, present attribute. */
    EXPECT_EQ(RTManifestEntryUnsetAttr(M, "b", "SIZE"), VERR_NOT_FOUND);
    // An absent attribute gives only a warning status, which counts as success, whereas the absent
    // entry above is an error.
    EXPECT_EQ(RTManifestEntryUnsetAttr(M, "a", "Nope"), VWRN_NOT_FOUND);
    EXPECT_EQ(RTManifestEntryUnsetAttr(M, "a", "SIZE"), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntryQueryAttr(M, "a", "SIZE", 0x40, NULL, 0, NULL), VERR_MANIFEST_ATTR_NOT_FOUND);
    EXPECT_EQ(RTManifestEntryUnsetAttr(M, "a", "SIZE"), VWRN_NOT_FOUND);

    /* Own attributes work alike and are not an entry. */
    EXPECT_EQ(RTManifestSetAttr(M, NULL, g_szSha256Abc, RTMANIFEST_ATTR_SHA256), VINF_SUCCESS);
    EXPECT_EQ(RTManifestSetAttr(M, NULL, "x", 0), VERR_INVALID_PARAMETER);
    // The attribute was stored without a name, so finding it as "SHA256" shows that own attributes
    // take the type's name too.
    EXPECT_EQ(RTManifestQueryAttr(M, "SHA256", RTMANIFEST_ATTR_ALL, szValue, sizeof(szValue), &fType),
              VINF_SUCCESS);
    EXPECT_STREQ(szValue, g_szSha256Abc);
    EXPECT_EQ(RTManifestQueryAttr(M, NULL, RTMANIFEST_ATTR_SHA1, szValue, sizeof(szValue), NULL),
              VERR_MANIFEST_ATTR_TYPE_NOT_FOUND);
    // The writer prints own attributes under the name "main", yet setting one must not create an
    // entry of that name.
    EXPECT_FALSE(RTManifestEntryExists(M, "main"));
    EXPECT_EQ(RTManifestUnsetAttr(M, "Nope"), VWRN_NOT_FOUND);
    EXPECT_EQ(RTManifestUnsetAttr(M, "SHA256"), VINF_SUCCESS);
    EXPECT_EQ(RTManifestQueryAttr(M, "SHA256", RTMANIFEST_ATTR_ALL, NULL, 0, NULL), VERR_MANIFEST_ATTR_NOT_FOUND);
}

// Backslashes become slashes both when an entry is stored and when it is looked up, so either
// spelling reaches the same entry. The test then checks the refused names and the removal.
TEST(ManifestObject, EntryNames)
{
    Manifest M;
    EXPECT_EQ(RTManifestEntryAdd(M, "dir\\file.txt"), VINF_SUCCESS);
    EXPECT_TRUE(RTManifestEntryExists(M, "dir/file.txt"));
    EXPECT_TRUE(RTManifestEntryExists(M, "dir\\file.txt"));
    // Adding the same entry again, here in the other spelling, is a warning and not an error, and
    // the entry stays usable.
    EXPECT_EQ(RTManifestEntryAdd(M, "dir/file.txt"), VWRN_ALREADY_EXISTS);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "dir/file.txt", "SIZE", "1", RTMANIFEST_ATTR_SIZE), VINF_SUCCESS);
    EXPECT_EQ(queryEntryAttr(M, "dir\\file.txt", "SIZE"), "1");
    /* Non-ASCII UTF-8 is fine. */
    EXPECT_EQ(RTManifestEntryAdd(M, "gr\xc3\xbc\xc3\x9f" "e"), VINF_SUCCESS);

    // Empty names, the characters ':', '(' and ')', and control characters are invalid names.
    // Parentheses would also clash with the "ATTR (entry) = value" form. Broken UTF-8 has its own
    // status: 0xc3 starts a two-byte sequence that never ends here, and 0xff cannot occur in UTF-8
    // at all.
    static const struct { const char *pszName; int rc; } s_aBad[] =
    {
        { "",          VERR_INVALID_NAME },
        { "a:b",       VERR_INVALID_NAME },
        { "a(b",       VERR_INVALID_NAME },
        { "a)b",       VERR_INVALID_NAME },
        { "tab\there", VERR_INVALID_NAME },
        { "\x1f",      VERR_INVALID_NAME },
        { "a\nb",      VERR_INVALID_NAME },
        { "bad\xc3",   VERR_INVALID_UTF8_ENCODING },
        { "\xff",      VERR_INVALID_UTF8_ENCODING },
    };
    for (const auto &Case : s_aBad)
    {
        EXPECT_EQ(RTManifestEntryAdd(M, Case.pszName), Case.rc) << Case.pszName;
        // Setting an attribute creates the entry when it is absent, so this path has to apply the
        // same name checks as the plain add.
        EXPECT_EQ(RTManifestEntrySetAttr(M, Case.pszName, "SIZE", "1", 1), Case.rc) << Case.pszName;
        // Shows both that neither refused call left an entry behind and that a lookup with an
        // invalid name simply answers false.
        EXPECT_FALSE(RTManifestEntryExists(M, Case.pszName));
    }
    EXPECT_EQ(RTManifestEntryAdd(M, NULL), VERR_INVALID_POINTER);

    /* Removal takes the attributes along. */
    EXPECT_EQ(RTManifestEntryRemove(M, "nope"), VERR_NOT_FOUND);
    EXPECT_EQ(RTManifestEntryRemove(M, "dir\\file.txt"), VINF_SUCCESS);
    EXPECT_FALSE(RTManifestEntryExists(M, "dir/file.txt"));
    // The entry is added again under the same name, so that an attribute surviving the removal
    // would show up in the query below.
    EXPECT_EQ(RTManifestEntryAdd(M, "dir/file.txt"), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntryQueryAttr(M, "dir/file.txt", "SIZE", 1, NULL, 0, NULL), VERR_MANIFEST_ATTR_NOT_FOUND);
}

// The result is the bitwise OR of the types in use. The flag decides whether the manifest's own
// attributes are counted along with those of the entries.
TEST(ManifestObject, QueryAllAttrTypes)
{
    Manifest M;
    // Starts with bits set, so the empty manifest gives 0 only if the call overwrites the variable
    // instead of adding bits to it.
    uint32_t fTypes = 0xff;
    EXPECT_EQ(RTManifestQueryAllAttrTypes(M, true, &fTypes), VINF_SUCCESS);
    EXPECT_EQ(fTypes, 0U);
    // "ab" is far too short for a SHA-512 digest but is accepted: setting an attribute does not
    // check the value against its type. The text reader does that check for the digests and sizes
    // it knows.
    EXPECT_EQ(RTManifestSetAttr(M, NULL, "ab", RTMANIFEST_ATTR_SHA512), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "a", NULL, "1", RTMANIFEST_ATTR_SIZE), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "b", NULL, "ab", RTMANIFEST_ATTR_MD5), VINF_SUCCESS);
    // An entry without attributes contributes no bits.
    EXPECT_EQ(RTManifestEntryAdd(M, "c"), VINF_SUCCESS);
    // Without own attributes the SHA-512 bit must be absent, as it was set only on the manifest
    // itself.
    EXPECT_EQ(RTManifestQueryAllAttrTypes(M, false, &fTypes), VINF_SUCCESS);
    EXPECT_EQ(fTypes, RTMANIFEST_ATTR_SIZE | RTMANIFEST_ATTR_MD5);
    EXPECT_EQ(RTManifestQueryAllAttrTypes(M, true, &fTypes), VINF_SUCCESS);
    EXPECT_EQ(fTypes, RTMANIFEST_ATTR_SIZE | RTMANIFEST_ATTR_MD5 | RTMANIFEST_ATTR_SHA512);
    EXPECT_EQ(RTManifestQueryAllAttrTypes(M, true, NULL), VERR_INVALID_POINTER);
}


/*
 * Comparison.
 */

TEST(ManifestEquals, HandlesFlagsAndBuffer)
{
    Manifest M1, M2;
    std::string strErr;
    EXPECT_EQ(equals(M1, M1, &strErr), VINF_SUCCESS);
    EXPECT_EQ(strErr, "");
    // Nil is a legal argument here, unlike a fake handle: two nil handles are equal, and nil
    // against a real manifest is a difference, not an invalid handle.
    EXPECT_EQ(equals(NIL_RTMANIFEST, NIL_RTMANIFEST, &strErr), VINF_SUCCESS);
    EXPECT_EQ(equals(M1, NIL_RTMANIFEST, &strErr), VERR_NOT_EQUAL);
    EXPECT_EQ(equals(NIL_RTMANIFEST, M2, &strErr), VERR_NOT_EQUAL);
    EXPECT_EQ(equals(M1, M2, &strErr), VINF_SUCCESS);
    // The value 2 is not a known flag. The manifests are equal, so the status can only come from
    // the flag check.
    EXPECT_EQ(equals(M1, M2, &strErr, 2), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTManifestEquals(M1, M2), VINF_SUCCESS);
    char szErr[4];
    // The address 16 is outside the plausible range and must be refused before anything is written
    // to it, even though equal manifests would have little to report.
    EXPECT_EQ(RTManifestEqualsEx(M1, M2, NULL, NULL, 0, (char *)(uintptr_t)16, sizeof(szErr)), VERR_INVALID_POINTER);

    /* The report is cut to the buffer. */
    EXPECT_EQ(RTManifestEntryAdd(M1, "abcdef"), VINF_SUCCESS);
    memset(szErr, 'X', sizeof(szErr));
    EXPECT_EQ(RTManifestEqualsEx(M1, M2, NULL, NULL, 0, szErr, sizeof(szErr)), VERR_NOT_EQUAL);
    // The four bytes hold the first three characters of the report, the opening quote and "ab",
    // plus the terminator.
    EXPECT_STREQ(szErr, "'ab");
    // Without a buffer the report is dropped, but the status must still tell the difference.
    EXPECT_EQ(RTManifestEqualsEx(M1, M2, NULL, NULL, 0, NULL, 0), VERR_NOT_EQUAL);
}

// Each case is read from text into two fresh manifests and compared once. Only one difference is
// reported, so a case with several also fixes which one is found.
TEST(ManifestEquals, DifferenceReports)
{
    /* Each case: lines of manifest 1 and 2, flags, ignore lists, status and report. */
    static const char * const s_apszIgnA[]    = { "a", NULL };
    // Ignore lists end with NULL. The backslash is deliberate: the entry is read as "dir/b", so
    // the name matches only if list items are normalised like entry names.
    static const char * const s_apszIgnDirB[] = { "dir\\b", NULL };
    static const char * const s_apszIgnSize[] = { "SIZE", NULL };
    // The wording is exact: an entry absent from the 2nd manifest reads "not found", one absent
    // from the 1st "was not found". With the flag and SIZE ignored, "SIZE (a) = 1" against "SIZE
    // (a) = 2" and "X (a) = y" still differs: no attribute of "a" in manifest 1 was really
    // compared, so the extra X counts.
    static const struct
    {
        const char         *pszText1;
        const char         *pszText2;
        uint32_t            fFlags;
        const char * const *papszIgnEntries;
        const char * const *papszIgnAttrs;
        int                 rc;
        // Empty when the manifests are equal, otherwise the complete text.
        const char         *pszReport;
    } s_aCases[] =
    {
        { "SIZE (a) = 1\n", "SIZE (a) = 1\n", 0, NULL, NULL, VINF_SUCCESS, "" },
        { "SIZE (a) = 1\n", "SIZE (a) = 1\nSIZE (b) = 2\n", 0, NULL, NULL, VERR_NOT_EQUAL,
          "'b' was not found in the 1st manifest" },
        { "SIZE (a) = 1\nSIZE (b) = 2\n", "SIZE (a) = 1\n", 0, NULL, NULL, VERR_NOT_EQUAL,
          "'b' not found in the 2nd manifest" },
        { "SIZE (a) = 1\n", "SIZE (a) = 2\n", 0, NULL, NULL, VERR_NOT_EQUAL,
          "Attribute 'SIZE' on 'a' does not match ('1' vs. '2')" },
        { "SIZE (a) = 1\nX (a) = y\n", "SIZE (a) = 1\n", 0, NULL, NULL, VERR_NOT_EQUAL,
          "Attribute 'X' on 'a' was not found in the 2nd manifest" },
        { "SIZE (a) = 1\n", "SIZE (a) = 1\nX (a) = y\n", 0, NULL, NULL, VERR_NOT_EQUAL,
          "Attribute 'X' on 'a' was not found in the 1st manifest" },
        /* Flag 1: attributes missing from the 2nd manifest are no difference; extra ones there are
           one only when every attribute of entry 1 was ignored. */
        { "SIZE (a) = 1\nX (a) = y\n", "SIZE (a) = 1\n", RTMANIFEST_EQUALS_IGN_MISSING_ATTRS, NULL, NULL,
          VINF_SUCCESS, "" },
        { "SIZE (a) = 1\n", "SIZE (a) = 1\nX (a) = y\n", RTMANIFEST_EQUALS_IGN_MISSING_ATTRS, NULL, NULL,
          VINF_SUCCESS, "" },
        { "SIZE (a) = 1\n", "SIZE (a) = 2\nX (a) = y\n", RTMANIFEST_EQUALS_IGN_MISSING_ATTRS, NULL, s_apszIgnSize,
          VERR_NOT_EQUAL, "Attribute 'X' on 'a' was not found in the 1st manifest" },
        { "SIZE (a) = 1\n", "SIZE (a) = 1\nSIZE (b) = 1\n", RTMANIFEST_EQUALS_IGN_MISSING_ATTRS, NULL, NULL,
          VERR_NOT_EQUAL, "'b' was not found in the 1st manifest" },
        /* Ignore lists, on either side; entry names compared normalised. */
        { "SIZE (a) = 1\nSIZE (b) = 1\n", "SIZE (b) = 1\n", 0, s_apszIgnA, NULL, VINF_SUCCESS, "" },
        { "SIZE (b) = 1\n", "SIZE (a) = 1\nSIZE (b) = 1\n", 0, s_apszIgnA, NULL, VINF_SUCCESS, "" },
        { "SIZE (a) = 1\nSIZE (b) = 1\n", "SIZE (a) = 2\nSIZE (b) = 1\n", 0, s_apszIgnA, NULL, VINF_SUCCESS, "" },
        { "SIZE (dir/b) = 1\n", "SIZE (a) = 1\n", 0, s_apszIgnDirB, NULL, VERR_NOT_EQUAL,
          "'a' was not found in the 1st manifest" },
        { "SIZE (a) = 1\nX (a) = 1\n", "SIZE (a) = 2\nX (a) = 1\n", 0, NULL, s_apszIgnSize, VINF_SUCCESS, "" },
        { "X (a) = 1\n", "SIZE (a) = 2\nX (a) = 1\n", 0, NULL, s_apszIgnSize, VINF_SUCCESS, "" },
        /* Values are compared byte for byte. */
        { "SHA1 (a) = a9993e364706816aba3e25717850c26c9cd0d89d\n",
          "SHA1 (a) = A9993E364706816ABA3E25717850C26C9CD0D89D\n", 0, NULL, NULL, VERR_NOT_EQUAL,
          "Attribute 'SHA1' on 'a' does not match ('a9993e364706816aba3e25717850c26c9cd0d89d' vs. "
          "'A9993E364706816ABA3E25717850C26C9CD0D89D')" },
    };
    for (const auto &Case : s_aCases)
    {
        Manifest M1, M2;
        // A text that cannot be read would make the comparison meaningless, so a failure here ends
        // the whole test.
        ASSERT_EQ(readText(M1, Case.pszText1), VINF_SUCCESS);
        ASSERT_EQ(readText(M2, Case.pszText2), VINF_SUCCESS);
        std::string strErr;
        EXPECT_EQ(equals(M1, M2, &strErr, Case.fFlags, Case.papszIgnEntries, Case.papszIgnAttrs), Case.rc)
            << Case.pszText1 << "--\n" << Case.pszText2;
        EXPECT_EQ(strErr, Case.pszReport) << Case.pszText1 << "--\n" << Case.pszText2;
    }
}

// Reports on the manifest's own attributes leave out the "on 'entry'" part. The attributes here
// have type 0, which shows that such ones are compared too.
TEST(ManifestEquals, OwnAttributesUseTheShortReports)
{
    Manifest M1, M2;
    std::string strErr;
    EXPECT_EQ(RTManifestSetAttr(M1, "Version", "1", 0), VINF_SUCCESS);
    EXPECT_EQ(equals(M1, M2, &strErr), VERR_NOT_EQUAL);
    EXPECT_EQ(strErr, "Attribute 'Version' was not found in the 2nd manifest");
    // Swapping the arguments changes only the ordinal, since it refers to the position in the
    // call.
    EXPECT_EQ(equals(M2, M1, &strErr), VERR_NOT_EQUAL);
    EXPECT_EQ(strErr, "Attribute 'Version' was not found in the 1st manifest");
    EXPECT_EQ(RTManifestSetAttr(M2, "Version", "2", 0), VINF_SUCCESS);
    EXPECT_EQ(equals(M1, M2, &strErr), VERR_NOT_EQUAL);
    EXPECT_EQ(strErr, "Attribute 'Version' does not match ('1' vs. '2')");

    /* Own attributes and an entry named "main" are different things. */
    Manifest M3;
    EXPECT_EQ(RTManifestEntrySetAttr(M3, "main", "Version", "1", 0), VINF_SUCCESS);
    // There are two differences here, the own attribute and the extra entry "main". The report
    // names the first, so own attributes are compared before the entries.
    EXPECT_EQ(equals(M1, M3, &strErr), VERR_NOT_EQUAL);
    EXPECT_EQ(strErr, "Attribute 'Version' was not found in the 2nd manifest");
}

// A comparison must leave nothing behind in either manifest that changes the next one. The test
// repeats it in both directions, then after adding an entry, and then after a comparison that
// failed.
TEST(ManifestEquals, RepeatedComparisonsClearTheirMarks)
{
    Manifest M1, M2;
    ASSERT_EQ(readText(M1, "SIZE (a) = 1\nSIZE (b) = 2\nMD5 (b) = 00000000000000000000000000000000\n"), VINF_SUCCESS);
    ASSERT_EQ(readText(M2, "SIZE (a) = 1\nSIZE (b) = 2\nMD5 (b) = 00000000000000000000000000000000\n"), VINF_SUCCESS);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(RTManifestEquals(M1, M2), VINF_SUCCESS);
        EXPECT_EQ(RTManifestEquals(M2, M1), VINF_SUCCESS);
    }
    // The new entry must be noticed although "a" and "b" were matched many times before. Marks
    // left from earlier rounds would confuse this step.
    EXPECT_EQ(RTManifestEntrySetAttr(M2, "c", "SIZE", "3", 1), VINF_SUCCESS);
    std::string strErr;
    EXPECT_EQ(equals(M1, M2, &strErr), VERR_NOT_EQUAL);
    EXPECT_EQ(strErr, "'c' was not found in the 1st manifest");
    EXPECT_EQ(RTManifestEntryRemove(M2, "c"), VINF_SUCCESS);
    // The previous comparison ended early with a difference, so this also shows that a failed run
    // does not disturb the next one.
    EXPECT_EQ(RTManifestEquals(M1, M2), VINF_SUCCESS);
}


/*
 * The text form.
 */

TEST(ManifestText, ReaderAcceptsTheStandardForms)
{
    // One text mixes the tolerated spellings. Its last line fails on purpose, and since lines are
    // stored as they are read, everything before it can still be queried.
    Manifest M;
    std::string strErr;
    std::string const strText = std::string()
        + "SHA1 (dir\\file.txt) = " + g_szSha1Abc + "\n"
        + "SIZE (a) = 12 \r\n"
        + "\n   \t \r\n"
        + "  SHA256(b)=" + g_szSha256Abc + "   \n"
        + "MD5\t (c d) \t= 900150983CD24FB0D6963F7D28E17F72\n"
        + "X (a) = anything at all\n"
        + "SIZE (main) = 0\n"
        + "SHA1 (x) y) = " + g_szSha1Abc + "0123\n";
    // The line itself parses, and it is the entry call that refuses the name "x) y" because of the
    // ')'. The reader passes that status on instead of VERR_PARSE_ERROR.
    EXPECT_EQ(readText(M, strText, &strErr), VERR_INVALID_NAME) << strErr;
    /* The entry name runs to the first ')' followed by '=': "x) y" holds a ')'. */
    EXPECT_EQ(strErr, std::string("RTManifestEntrySetAttr(,'x) y','SHA1', '") + g_szSha1Abc
                      + "0123', 0x4) failed on line 9: VERR_INVALID_NAME");

    uint32_t fType;
    EXPECT_TRUE(RTManifestEntryExists(M, "dir/file.txt"));
    EXPECT_EQ(queryEntryAttr(M, "dir/file.txt", "SHA1", &fType), g_szSha1Abc);
    EXPECT_EQ(fType, RTMANIFEST_ATTR_SHA1);
    EXPECT_EQ(queryEntryAttr(M, "a", "SIZE", &fType), "12");
    EXPECT_EQ(fType, RTMANIFEST_ATTR_SIZE);
    EXPECT_EQ(queryEntryAttr(M, "b", "SHA256", &fType), g_szSha256Abc);
    EXPECT_EQ(fType, RTMANIFEST_ATTR_SHA256);
    // The digits keep their upper case. That matters because the comparison works byte for byte.
    EXPECT_EQ(queryEntryAttr(M, "c d", "MD5", &fType), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(fType, RTMANIFEST_ATTR_MD5);
    /* Other names are type 0, which no mask matches. */
    char szValue[64];
    EXPECT_EQ(RTManifestEntryQueryAttr(M, "a", "X", UINT32_MAX, szValue, sizeof(szValue), NULL),
              VERR_MANIFEST_ATTR_TYPE_MISMATCH);
    EXPECT_EQ(RTManifestEntryQueryAttr(M, "a", "X", 0, szValue, sizeof(szValue), NULL), VERR_MANIFEST_ATTR_TYPE_MISMATCH);
    /* "main" lines go to an entry of that name. */
    EXPECT_TRUE(RTManifestEntryExists(M, "main"));
    // The line "SIZE (main) = 0" must not turn into an own attribute of the manifest, even though
    // the writer uses "main" for those.
    EXPECT_EQ(RTManifestQueryAttr(M, "SIZE", RTMANIFEST_ATTR_ALL, NULL, 0, NULL), VERR_MANIFEST_ATTR_NOT_FOUND);

    /* A digest longer than its digit count is kept whole. */
    Manifest M2;
    // The same 44-digit value as in the failing line above, now with a valid name. This shows that
    // the name, and not the length, was the reason for that failure.
    EXPECT_EQ(readText(M2, std::string("SHA1 (x) = ") + g_szSha1Abc + "0123\n"), VINF_SUCCESS);
    EXPECT_EQ(queryEntryAttr(M2, "x", "SHA1"), std::string(g_szSha1Abc) + "0123");
}

TEST(ManifestText, ReaderFailuresWithLineNumbers)
{
    // Positions count from 0 and lines from 1. In "SIZE (a) = 12x" the value starts at 11; the
    // indented line shifts that to 12. Digest errors give the bad digit: in "MD5(a)=ffff" the
    // value starts at 7 and digit 4 is absent, hence 11; in the SHA1 case 11 + 38 = 49. For an
    // absent ")=" the position is the start of the entry name, and for an absent value it is the
    // one just after the '='.
    static const struct { const char *pszText; int rc; const char *pszErr; } s_aCases[] =
    {
        { "SIZE (a) = 12x\n", VERR_PARSE_ERROR, "Malformed value ('12x') at 11 on line 1: VERR_TRAILING_CHARS" },
        { "SIZE (a) = 0x10\n", VERR_PARSE_ERROR, "Malformed value ('0x10') at 11 on line 1: VERR_TRAILING_CHARS" },
        { "\n SIZE (a) = 99999999999999999999\n", VERR_PARSE_ERROR,
          "Malformed value ('99999999999999999999') at 12 on line 2: VWRN_NUMBER_TOO_BIG" },
        { "MD5(a)=ffff\n", VERR_PARSE_ERROR, "Expected hex digit at 11 on line 1 (value 'ffff', pos 4)" },
        { "SHA1 (a) = a9993e364706816aba3e25717850c26c9cd0d8g\n", VERR_PARSE_ERROR,
          "Expected hex digit at 49 on line 1 (value 'a9993e364706816aba3e25717850c26c9cd0d8g', pos 38)" },
        { "SIZE\n", VERR_PARSE_ERROR, "Expected '(' after 4 on line 1" },
        { "SIZE   x (a) = 1\n", VERR_PARSE_ERROR, "Expected '(' after 7 on line 1" },
        { "X (a = 1\n", VERR_PARSE_ERROR, "Expected ')=' at 3 on line 1" },
        { "X (a) 1 = 2\n", VERR_PARSE_ERROR, "Expected ')=' at 3 on line 1" },
        { "X (a) =   \n", VERR_PARSE_ERROR, "Expected value at 7 on line 1" },
        { "X (a) =\n", VERR_PARSE_ERROR, "Expected value at 7 on line 1" },
        { "SIZE (a) = 1\n\nX (a:b) = 1\n", VERR_INVALID_NAME,
          "RTManifestEntrySetAttr(,'a:b','X', '1', 0x0) failed on line 3: VERR_INVALID_NAME" },
        { "SIZE () = 1\n", VERR_INVALID_NAME,
          "RTManifestEntrySetAttr(,'','SIZE', '1', 0x1) failed on line 1: VERR_INVALID_NAME" },
    };
    for (const auto &Case : s_aCases)
    {
        Manifest M;
        std::string strErr;
        EXPECT_EQ(readText(M, Case.pszText, &strErr), Case.rc) << Case.pszText;
        EXPECT_EQ(strErr, Case.pszErr) << Case.pszText;
    }

    /* Lines before the failing one are kept. */
    Manifest M;
    // Reading stops at the first bad line. The value of "b" is checked before anything is stored,
    // so not even an empty entry "b" appears, and "c" is never reached.
    EXPECT_EQ(readText(M, "SIZE (a) = 1\nSIZE (b) = 1x\nSIZE (c) = 1\n"), VERR_PARSE_ERROR);
    EXPECT_TRUE(RTManifestEntryExists(M, "a"));
    EXPECT_FALSE(RTManifestEntryExists(M, "b"));
    EXPECT_FALSE(RTManifestEntryExists(M, "c"));

    /* Without an error buffer: the status alone. */
    RTVFSIOSTREAM hIos;
    const char szBad[] = "SIZE (a) = z\n";
    // The size leaves out the string's terminator, so the stream ends right after the line feed.
    ASSERT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, szBad, sizeof(szBad) - 1, &hIos), VINF_SUCCESS);
    EXPECT_EQ(RTManifestReadStandard(M, hIos), VERR_PARSE_ERROR);
    RTVfsIoStrmRelease(hIos);
}

// Line ends and line length belong together here, because a carriage return takes up room in the
// line buffer until the next character shows whether it is part of a line end.
TEST(ManifestText, ReaderLineEnds)
{
    /* A last line without its line feed is not stored. */
    {
        Manifest M;
        // The text still reads successfully, so a caller gets no hint from the status that "b" was
        // left out.
        EXPECT_EQ(readText(M, "SIZE (a) = 1\nSIZE (b) = 2"), VINF_SUCCESS);
        EXPECT_TRUE(RTManifestEntryExists(M, "a"));
        EXPECT_FALSE(RTManifestEntryExists(M, "b"));
    }
    /* A carriage return without a line feed is dropped; as the last byte it is an over-long line. */
    {
        Manifest M;
        // The first carriage return is followed by '2' and vanishes, which joins the value to
        // "12". The second one is part of a normal line end.
        EXPECT_EQ(readText(M, "SIZE (a) = 1\r2\r\n"), VINF_SUCCESS);
        EXPECT_EQ(queryEntryAttr(M, "a", "SIZE"), "12");
        std::string strErr;
        EXPECT_EQ(readText(M, "SIZE (b) = 1\n\r", &strErr), VERR_OUT_OF_RANGE);
        EXPECT_EQ(strErr, "Line number 2 is too long");
        EXPECT_TRUE(RTManifestEntryExists(M, "b"));
    }
    /* The longest line is 4258 characters; with a carriage return before the line feed 4257. */
    static const struct { size_t cchLine; const char *pszEnd; int rc; } s_aLengths[] =
    {
        { 4258, "\n",   VINF_SUCCESS },
        { 4259, "\n",   VERR_OUT_OF_RANGE },
        { 4257, "\r\n", VINF_SUCCESS },
        { 4258, "\r\n", VERR_OUT_OF_RANGE },
        { 9000, "\n",   VERR_OUT_OF_RANGE },
    };
    for (const auto &Case : s_aLengths)
    {
        Manifest M;
        std::string strLine = "SHA1 (e) = ";
        // The letter 'a' is a valid hex digit, so a line of any length in the table passes the
        // digest check and only the length can make it fail.
        strLine.append(Case.cchLine - strLine.size(), 'a');
        std::string strErr;
        // The short line in front makes the tested line number 2 and shows that the count in the
        // message is right.
        EXPECT_EQ(readText(M, "SIZE (a) = 1\n" + strLine + Case.pszEnd, &strErr), Case.rc) << Case.cchLine;
        if (Case.rc == VINF_SUCCESS)
        {
            uint32_t fType = 1;
            // "SHA1 (e) = " is 11 characters, so the value has cchLine - 11 and needs one byte
            // more for its terminator. For 4258 that is 4247 characters and 4248 bytes. A size
            // without a buffer is still checked, so the stored length can be measured without
            // copying, and the next query is one byte short.
            EXPECT_EQ(RTManifestEntryQueryAttr(M, "e", "SHA1", UINT32_MAX, NULL, Case.cchLine - 10, &fType),
                      VINF_SUCCESS);
            EXPECT_EQ(RTManifestEntryQueryAttr(M, "e", "SHA1", UINT32_MAX, NULL, Case.cchLine - 11, &fType),
                      VERR_BUFFER_OVERFLOW);
        }
        else
            EXPECT_EQ(strErr, "Line number 2 is too long");
    }
}

// A failing stream must give its own status to the caller unchanged, with the line being read
// named in the message, and must not be taken for the end of the text.
TEST(ManifestText, ReaderPassesReadFailuresOn)
{
    TstVfsState State;
    const char szText[] = "SIZE (a) = 1\nSIZE (b) = 2\n";
    State.data.assign(szText, szText + sizeof(szText) - 1);
    State.iReadFail  = 15; /* one byte at a time: the 2nd byte of line 2 */
    State.rcReadFail = VERR_DEV_IO_ERROR;
    RTVFSIOSTREAMOPS const Ops = tstVfsIoStreamOps(RTVFSOBJTYPE_IO_STREAM, false, false, false);
    RTVFSIOSTREAM hIos;
    ASSERT_EQ(tstVfsNewIoStream(&Ops, &State, RTFILE_OPEN_READ, &hIos), VINF_SUCCESS);
    Manifest M;
    char szErr[128];
    EXPECT_EQ(RTManifestReadStandardEx(M, hIos, szErr, sizeof(szErr)), VERR_DEV_IO_ERROR);
    EXPECT_STREQ(szErr, "Error reading line #2: VERR_DEV_IO_ERROR");
    EXPECT_TRUE(RTManifestEntryExists(M, "a"));
    // The stream was created with a pointer to State, so it is released while State still exists.
    RTVfsIoStrmRelease(hIos);
}

// Builds the expected text independently, compares it byte for byte, and then reads it back to
// show what the text form cannot keep: the difference between own attributes and an entry "main".
TEST(ManifestText, WriterOrderAndExactBytes)
{
    Manifest M;
    EXPECT_EQ(writeText(M), "");

    EXPECT_EQ(RTManifestSetAttr(M, "Version", "1.0", 0), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "dir\\a.ovf", NULL, "42", RTMANIFEST_ATTR_SIZE), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "dir\\a.ovf", NULL, g_szSha1Abc, RTMANIFEST_ATTR_SHA1), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "dir\\a.ovf", NULL, g_szSha256Abc, RTMANIFEST_ATTR_SHA256), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "b.vmdk", NULL, "7", RTMANIFEST_ATTR_SIZE), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "c.iso", "Note", "n", 0), VINF_SUCCESS);

    /* Own attributes first, then the entries, each list in ascending name-hash order. */
    struct Line { const char *pszEntry; const char *pszAttr; const char *pszValue; };
    std::vector<Line> aEntry1 = { { "dir/a.ovf", "SIZE", "42" }, { "dir/a.ovf", "SHA1", g_szSha1Abc },
                                  { "dir/a.ovf", "SHA256", g_szSha256Abc } };
    // The expected order is computed with the hash function instead of being spelled out.
    // Attributes are sorted by name within their entry first, then the entries as whole groups.
    std::sort(aEntry1.begin(), aEntry1.end(),
              [](const Line &a, const Line &b) { return RTStrHash1(a.pszAttr) < RTStrHash1(b.pszAttr); });
    std::vector<std::vector<Line>> aEntries = { aEntry1, { { "b.vmdk", "SIZE", "7" } }, { { "c.iso", "Note", "n" } } };
    // Each group holds at least one line, and all lines of a group share the entry name, so the
    // first one stands for the group. The names are hashed with slashes, as they are stored.
    std::sort(aEntries.begin(), aEntries.end(), [](const std::vector<Line> &a, const std::vector<Line> &b)
              { return RTStrHash1(a[0].pszEntry) < RTStrHash1(b[0].pszEntry); });
    std::string strExpected = "Version (main) = 1.0\n";
    for (const auto &Entry : aEntries)
        for (const auto &L : Entry)
            strExpected += std::string(L.pszAttr) + " (" + L.pszEntry + ") = " + L.pszValue + "\n";
    std::string const strText = writeText(M);
    EXPECT_EQ(strText, strExpected);

    /* Read back: the own attribute comes back on an entry named "main". */
    Manifest M2;
    ASSERT_EQ(readText(M2, strText), VINF_SUCCESS);
    std::string strErr;
    // The manifest has "Version" as its own attribute and the copy has it on the entry "main", so
    // a round trip is not equal as long as own attributes exist.
    EXPECT_EQ(equals(M, M2, &strErr), VERR_NOT_EQUAL);
    EXPECT_EQ(strErr, "Attribute 'Version' was not found in the 2nd manifest");
    // Moving the attribute by hand to where the reader put it must remove the only difference.
    EXPECT_EQ(RTManifestUnsetAttr(M, "Version"), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "main", "Version", "1.0", 0), VINF_SUCCESS);
    EXPECT_EQ(equals(M, M2, &strErr), VINF_SUCCESS) << strErr;
    // The two manifests were filled in different orders, so equal bytes show that the output
    // depends on the contents alone.
    EXPECT_EQ(writeText(M2), writeText(M));
}

// The writer's limit of 4258 includes the line feed while the reader's does not, so any line the
// writer accepts is also short enough to be read back.
TEST(ManifestText, WriterLineLimitAndFailures)
{
    /* "X (e) = " is 8 characters, the line feed one more: a value of 4249 makes 4258. */
    for (size_t cchValue : { (size_t)4249, (size_t)4250 })
    {
        Manifest M;
        std::string strValue(cchValue, 'v');
        // A short attribute on another entry, written as "SIZE (a) = 1" and a line feed, which
        // makes the 13 bytes in the size check below.
        EXPECT_EQ(RTManifestEntrySetAttr(M, "a", "SIZE", "1", RTMANIFEST_ATTR_SIZE), VINF_SUCCESS);
        EXPECT_EQ(RTManifestEntrySetAttr(M, "e", "X", strValue.c_str(), 0), VINF_SUCCESS);
        int rc;
        // Passing rc keeps writeText from expecting success, which the longer value cannot give.
        std::string strText = writeText(M, &rc);
        if (cchValue == 4249)
        {
            EXPECT_EQ(rc, VINF_SUCCESS);
            EXPECT_EQ(strText.size(), 13U + 4258U);
            Manifest M2;
            EXPECT_EQ(readText(M2, strText), VINF_SUCCESS);
            EXPECT_EQ(RTManifestEquals(M, M2), VINF_SUCCESS);
        }
        else
            EXPECT_EQ(rc, VERR_BUFFER_OVERFLOW);
    }

    /* A stream that cannot be written: the first failure ends the writing. */
    Manifest M;
    // At least one attribute is needed, since an empty manifest writes nothing and could not fail.
    EXPECT_EQ(RTManifestEntrySetAttr(M, "a", "SIZE", "1", RTMANIFEST_ATTR_SIZE), VINF_SUCCESS);
    TstVfsState State;
    RTVFSIOSTREAMOPS const Ops = tstVfsIoStreamOps(RTVFSOBJTYPE_IO_STREAM, false, false, false);
    RTVFSIOSTREAM hIos;
    // The stream is opened for reading only, which is what makes writing to it fail.
    ASSERT_EQ(tstVfsNewIoStream(&Ops, &State, RTFILE_OPEN_READ, &hIos), VINF_SUCCESS);
    EXPECT_EQ(RTManifestWriteStandard(M, hIos), VERR_ACCESS_DENIED);
    // The count of 0 shows that the write was refused before it reached the stream's own write
    // function.
    EXPECT_EQ(State.cWrites, 0U);
    RTVfsIoStrmRelease(hIos);
}

// Checks the text form against real tools in both directions: their output is read and compared
// with digests computed here, and a line written here is compared with theirs. It needs a shell
// and the four coreutils programs.
TEST(ManifestText, CoreutilsTaggedDigestsReadBack)
{
    /* coreutils' "--tag" output is the standard form: "ALG (file) = hex". */
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::string const strData = "The quick brown fox jumps over the lazy dog";
    {
        // The inner block closes the file, which flushes it, before the tools read it. Binary mode
        // and no line feed keep the file identical to strData, whose digests are computed below.
        std::ofstream f(Dir.file("fox.txt"), std::ios::binary);
        f << strData;
    }
    // Changing the directory first keeps the path out of the output, so the entry is plain
    // "fox.txt". The first command creates the file "sums", the others append to it, and "&&"
    // turns the failure of any step into a nonzero result.
    std::string const strCmd = "cd '" + Dir.path() + "' && md5sum --tag fox.txt > sums && sha1sum --tag fox.txt >> sums"
                             + " && sha256sum --tag fox.txt >> sums && sha512sum --tag fox.txt >> sums";
    ASSERT_EQ(system(strCmd.c_str()), 0);
    std::ifstream f(Dir.file("sums"), std::ios::binary);
    std::string const strText((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());

    Manifest M;
    std::string strErr;
    // A failed read leaves nothing useful to query, so the test ends here and shows the reader's
    // message.
    ASSERT_EQ(readText(M, strText, &strErr), VINF_SUCCESS) << strErr;

    // Computed from the same bytes in memory, not taken from the tools, so that both sides of the
    // comparisons below are independent.
    std::string const strMd5    = digestHex(RTMANIFEST_ATTR_MD5, strData.data(), strData.size());
    std::string const strSha1   = digestHex(RTMANIFEST_ATTR_SHA1, strData.data(), strData.size());
    std::string const strSha256 = digestHex(RTMANIFEST_ATTR_SHA256, strData.data(), strData.size());
    std::string const strSha512 = digestHex(RTMANIFEST_ATTR_SHA512, strData.data(), strData.size());
    uint32_t fType;
    EXPECT_EQ(queryEntryAttr(M, "fox.txt", "MD5", &fType), strMd5);
    EXPECT_EQ(fType, RTMANIFEST_ATTR_MD5);
    EXPECT_EQ(queryEntryAttr(M, "fox.txt", "SHA1", &fType), strSha1);
    EXPECT_EQ(fType, RTMANIFEST_ATTR_SHA1);
    EXPECT_EQ(queryEntryAttr(M, "fox.txt", "SHA256", &fType), strSha256);
    EXPECT_EQ(fType, RTMANIFEST_ATTR_SHA256);
    EXPECT_EQ(queryEntryAttr(M, "fox.txt", "SHA512", &fType), strSha512);
    EXPECT_EQ(fType, RTMANIFEST_ATTR_SHA512);

    /* Our line for one attribute is byte for byte the tool's. */
    Manifest M1;
    EXPECT_EQ(RTManifestEntrySetAttr(M1, "fox.txt", NULL, strSha256.c_str(), RTMANIFEST_ATTR_SHA256), VINF_SUCCESS);
    // The search includes the blank and the parenthesis to find the start of the tagged line and
    // not some other occurrence of the letters.
    size_t const offSha256 = strText.find("SHA256 (");
    ASSERT_NE(offSha256, std::string::npos);
    // The length runs from the start of the line to its line feed, and the + 1 includes the line
    // feed itself, which our writer also puts out.
    EXPECT_EQ(writeText(M1), strText.substr(offSha256, strText.find('\n', offSha256) + 1 - offSha256));
}
