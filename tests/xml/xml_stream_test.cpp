/*
 * Tests of the XML layer's streams: opening files in each mode with the
 * failure texts and statuses, reading, writing, positioning and truncating,
 * streams over a caller's handle (start at offset 0, handle left open), and
 * the memory stream's reads and position limits.
 */
#include <gtest/gtest.h>

#include "xml-test-util.h"

#include <nelk/cpp/xml.h>
#include <nelk/err.h>
#include <nelk/file.h>

#include <cstring>
#include <string>

namespace {

/** The text a failing open carries. */
static std::string openFailureText(const std::string &strPath, const char *pszWord, int rc)
{
    // For a missing file opened for reading this gives "Runtime error opening '<path>' for
    // reading: -102(File not found.)". The short message is looked up from rc, so text and status
    // cannot disagree.
    return "Runtime error opening '" + strPath + "' for " + pszWord + ": " + std::to_string(rc) + "("
         + RTErrGet(rc)->pszMsgShort + ")";
}

TEST(XmlStream, OpenFailuresNameFileAndMode)
{
    ScratchDir dir;
    std::string strMissing = dir.path("missing.xml");
    std::string strExisting = dir.path("existing.xml");
    writeFile(strExisting, "old content");

    struct Case
    {
        xml::File::Mode enmMode;
        // Points at the strings of the enclosing test, which outlive the table.
        const std::string *pstrPath;
        const char *pszWord;
    };
    const Case aCases[] =
    {
        { xml::File::Mode_Read,        &strMissing,  "reading" },
        { xml::File::Mode_ReadWrite,   &strMissing,  "reading/writing" },
        { xml::File::Mode_WriteCreate, &strExisting, "writing" },
        { (xml::File::Mode)7,          &strExisting, "???" },
    };
    for (const Case &c : aCases)
    {
        try
        {
            xml::File file(c.enmMode, c.pstrPath->c_str());
            // ADD_FAILURE() records the error and goes on, so the remaining modes are still tried.
            ADD_FAILURE() << "opened in mode " << c.enmMode;
        }
        catch (const xml::ENELKFailure &e)
        {
            EXPECT_LT(e.rc(), 0);
            // The expected text is built from the status that was thrown. This lets the rows whose
            // exact status is not pinned below still check the whole message.
            EXPECT_EQ(e.what(), openFailureText(*c.pstrPath, c.pszWord, e.rc()));
            if (c.enmMode == xml::File::Mode_Read)
            {
                EXPECT_EQ(e.rc(), VERR_FILE_NOT_FOUND);
            }
            if (c.enmMode == xml::File::Mode_WriteCreate)
            {
                EXPECT_EQ(e.rc(), VERR_ALREADY_EXISTS);
            }
        }
    }
    // Neither the refused create nor the unknown mode may have touched the existing file.
    EXPECT_EQ(readFile(strExisting), "old content");
}

TEST(XmlStream, WriteReadPositionTruncate)
{
    ScratchDir dir;
    std::string strPath = dir.path("f.bin");
    {
        // Each stream lives in its own block, so it is destroyed before the file is read back or
        // opened again.
        xml::File file(xml::File::Mode_WriteCreate, strPath.c_str(), true /*flush*/);
        EXPECT_STREQ(file.uri(), strPath.c_str());
        EXPECT_EQ(file.write("0123456789abcdefghij", 20), 20);
        EXPECT_EQ(file.pos(), 20u);
        // truncate() cuts at the current position: after 20 bytes are written, moving back to 10
        // leaves "0123456789".
        file.setPos(10);
        EXPECT_EQ(file.pos(), 10u);
        file.truncate();
    }
    EXPECT_EQ(readFile(strPath), "0123456789");

    {
        /* Overwrite replaces an existing file. */
        xml::File file(xml::File::Mode_Overwrite, strPath.c_str());
        // Three bytes replace ten. Reading back "new" alone shows that the old tail went away too.
        EXPECT_EQ(file.write("new", 3), 3);
    }
    EXPECT_EQ(readFile(strPath), "new");

    {
        xml::File file(xml::File::Mode_ReadWrite, strPath.c_str());
        // Position 3 is the end of "new", so writing "er" extends the file to "newer".
        file.setPos(3);
        EXPECT_EQ(file.write("er", 2), 2);
        file.setPos(0);
        // Zero-filled, so the five bytes read are terminated for the string comparison. Asking for
        // 16 bytes returns the 5 available, the next read returns 0 at the end, and a negative
        // length also yields 0 and not an exception.
        char ach[16] = { 0 };
        EXPECT_EQ(file.read(ach, sizeof(ach)), 5);
        EXPECT_STREQ(ach, "newer");
        EXPECT_EQ(file.read(ach, sizeof(ach)), 0);
        EXPECT_EQ(file.read(ach, -1), 0);
    }

    {
        xml::File file(xml::File::Mode_Read, strPath.c_str(), true /*flush: not for reading*/);
        char ach[4];
        EXPECT_EQ(file.read(ach, 3), 3);
        EXPECT_EQ(memcmp(ach, "new", 3), 0);
        /* A read-only file cannot be written or cut. */
        EXPECT_THROW(file.write("x", 1), xml::ENELKFailure);
        try
        {
            file.truncate();
            ADD_FAILURE() << "truncated a read-only file";
        }
        catch (const xml::ENELKFailure &e)
        {
            // The 34 is the fixed text around the path: 31 characters up to and including the
            // opening quote, and 3 for "': ". The comparison thus ends just before the status,
            // which is left open.
            EXPECT_EQ(strncmp(e.what(), ("Runtime error truncating file '" + strPath + "': ").c_str(),
                              strPath.size() + 34), 0) << e.what();
        }
        /* Positions beyond the signed range cannot be reached. */
        EXPECT_THROW(file.setPos(UINT64_C(0x8000000000000010)), xml::ENELKFailure);
    }
    // The refused write and truncation have left the content as it was.
    EXPECT_EQ(readFile(strPath), "newer");
}

TEST(XmlStream, CallerHandle)
{
    // A nil handle is reported as a bad argument, which is a logic error, and not as a runtime
    // failure with a status.
    EXPECT_THROW(xml::File((RTFILE)NIL_RTFILE, "x"), xml::EInvalidArg);

    ScratchDir dir;
    std::string strPath = dir.path("h.bin");
    writeFile(strPath, "abcdef");
    RTFILE hFile = NIL_RTFILE;
    ASSERT_EQ(RTFileOpen(&hFile, strPath.c_str(), RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE),
              VINF_SUCCESS);
    // Moves the handle away from the start, so that position 0 and the read of "abc" below prove
    // that the stream rewinds it.
    ASSERT_EQ(RTFileSeek(hFile, 4, RTFILE_SEEK_FROM_START, NULL), VINF_SUCCESS);
    {
        // Without a name the stream answers an empty URI, not a null pointer.
        xml::File file(hFile, NULL, true /*flush*/);
        EXPECT_STREQ(file.uri(), "");
        EXPECT_EQ(file.pos(), 0u);
        char ach[3];
        EXPECT_EQ(file.read(ach, 3), 3);
        EXPECT_EQ(memcmp(ach, "abc", 3), 0);
    }
    {
        // A second stream on the same handle works only because destroying the first one left it
        // open.
        xml::File file(hFile, strPath.c_str());
        EXPECT_STREQ(file.uri(), strPath.c_str());
    }
    /* Still open: the streams did not own it. */
    char ach[2];
    EXPECT_EQ(RTFileReadAt(hFile, 4, ach, 2, NULL), VINF_SUCCESS);
    EXPECT_EQ(memcmp(ach, "ef", 2), 0);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
}

TEST(XmlStream, MemoryBuffer)
{
    // There is no terminating zero, so the size passed along is the only bound for the reads.
    static const char s_ach[5] = { 'h', 'e', 'l', 'l', 'o' };
    xml::MemoryBuf buf(s_ach, sizeof(s_ach), "mem:hello");
    EXPECT_STREQ(buf.uri(), "mem:hello");
    char ach[8];
    EXPECT_EQ(buf.read(ach, 3), 3);
    EXPECT_EQ(memcmp(ach, "hel", 3), 0);
    EXPECT_EQ(buf.pos(), 3u);
    // Two bytes remain after the first read, so a request for three is answered with a short
    // count, and the next one with 0.
    EXPECT_EQ(buf.read(ach, 3), 2);
    EXPECT_EQ(memcmp(ach, "lo", 2), 0);
    EXPECT_EQ(buf.read(ach, 3), 0);

    buf.setPos(1);
    EXPECT_EQ(buf.read(ach, 8), 4);
    // The position may equal the size, 5, where reads return 0. Position 6 is refused and leaves
    // the old position in place.
    buf.setPos(5);
    EXPECT_EQ(buf.read(ach, 1), 0);
    try
    {
        buf.setPos(6);
        ADD_FAILURE() << "position beyond the end accepted";
    }
    catch (const xml::EInvalidArg &e)
    {
        // This exception is thrown without a position message, unlike the one for a null buffer
        // below.
        EXPECT_STREQ(e.what(), "");
    }
    EXPECT_EQ(buf.pos(), 5u);

    /* The stream works through its interfaces too. */
    xml::Input &rIn = buf;
    rIn.setPos(0);
    // Zero and negative lengths read nothing and do not move the position, as the next read still
    // delivers the first byte.
    EXPECT_EQ(rIn.read(ach, 0), 0);
    EXPECT_EQ(rIn.read(ach, -5), 0);
    EXPECT_EQ(rIn.read(ach, 1), 1);
    EXPECT_EQ(ach[0], 'h');

    try
    {
        xml::MemoryBuf nullBuf(NULL, 4, "n");
        ADD_FAILURE() << "null buffer accepted";
    }
    catch (const xml::EInvalidArg &e)
    {
        EXPECT_EQ(strncmp(e.what(), "In '", 4), 0) << e.what();
    }
}

} /* namespace */
