/*
 * Tests of the XML layer's exceptions: empty and replaced messages, the
 * position message of logic errors, runtime failures with their status and
 * its short message (kept by copies and assignment), the formatting of
 * libxml2 errors, and which base classes catch which exceptions.
 */
#include <gtest/gtest.h>

#include <nelk/cpp/xml.h>
#include <nelk/err.h>
#include <nelk/strbase.h>

#include <libxml/xmlerror.h>

#include <cstring>
#include <string>

namespace {

TEST(XmlErrors, RTCErrorMessages)
{
    // A null message is stored as an empty one, so what() still returns a readable string and not
    // a null pointer.
    RTCError nullMsg((const char *)NULL);
    EXPECT_STREQ(nullMsg.what(), "");
    RTCError err(RTCString("first"));
    EXPECT_STREQ(err.what(), "first");
    err.setWhat("second");
    EXPECT_STREQ(err.what(), "second");
    // The copy is made after setWhat(), so it has to carry the replaced text. Assigning nullMsg to
    // it then empties the copy only: err still answers "second" below, even when read through a
    // std::exception reference.
    RTCError copy(err);
    EXPECT_STREQ(copy.what(), "second");
    copy = nullMsg;
    EXPECT_STREQ(copy.what(), "");
    const std::exception &rStd = err;
    EXPECT_STREQ(rStd.what(), "second");
}

TEST(XmlErrors, PositionMessage)
{
    // The arguments come as file, line, function, but the message puts the function first: 'void
    // f(int)', then 'dir/layer.cpp', then #7.
    xml::LogicError err("dir/layer.cpp", 7, "void f(int)");
    EXPECT_STREQ(err.what(), "In 'void f(int)', 'dir/layer.cpp' at #7");
    xml::EDocumentNotEmpty notEmpty("x.cpp", 12, "g");
    EXPECT_STREQ(notEmpty.what(), "In 'g', 'x.cpp' at #12");
    xml::EInvalidArg noMsg;
    EXPECT_STREQ(noMsg.what(), "");
    xml::ENotImplemented withMsg("later");
    EXPECT_STREQ(withMsg.what(), "later");
    noMsg = xml::EInvalidArg("copied");
    EXPECT_STREQ(noMsg.what(), "copied");
}

TEST(XmlErrors, RuntimeFailureCarriesStatus)
{
    // The arguments after the status fill the format string; the constructor then appends ": ",
    // the status and its short message in parentheses. The literal -102 pins the number behind
    // VERR_FILE_NOT_FOUND, which is also part of the text.
    xml::ENELKFailure err(VERR_FILE_NOT_FOUND, "Runtime error opening '%s' for %s", "a.xml", "reading");
    EXPECT_EQ(err.rc(), -102);
    EXPECT_STREQ(err.what(), "Runtime error opening 'a.xml' for reading: -102(File not found.)");

    xml::ENELKFailure copy(err);
    EXPECT_EQ(copy.rc(), -102);
    EXPECT_STREQ(copy.what(), err.what());

    // Starts with another status and text, so the assignment must replace both.
    xml::ENELKFailure other(VERR_NO_MEMORY, "x");
    other = err;
    EXPECT_EQ(other.rc(), -102);
    EXPECT_STREQ(other.what(), err.what());
}

TEST(XmlErrors, FormatLibxml2Error)
{
    struct Case
    {
        const char *pszMessage;
        const char *pszFile;
        // iInt1 is printed in parentheses after the line, iInt2 as the column.
        int         iLine, iInt1, iInt2;
        const char *pszExpected;
    };
    // Trailing punctuation and white space are cut before one full stop is added: "what? no. \n"
    // becomes "what? no.", "!!" shrinks to a lone ".", while the inner dot of "a.b" stays. A null
    // message or file gets a placeholder text.
    static const Case s_aCases[] =
    {
        { "Premature end of data\n", "f.xml", 3, 4, 17, "Premature end of data.\nLocation: 'f.xml', line 3 (4), column 17" },
        { "!!", "f.xml", 1, 0, 2, ".\nLocation: 'f.xml', line 1 (0), column 2" },
        { "what? no. \n", "g", 0, 0, 0, "what? no.\nLocation: 'g', line 0 (0), column 0" },
        { "a.b", "h", 9, 1, 1, "a.b.\nLocation: 'h', line 9 (1), column 1" },
        { NULL, "h", 2, 0, 0, "<none>.\nLocation: 'h', line 2 (0), column 0" },
        { "m", NULL, 2, 0, 0, "m.\nLocation: '<NULL>', line 2 (0), column 0" },
    };
    for (const Case &c : s_aCases)
    {
        xmlError err;
        // Only five fields are set below; without the zeroing the others would hold indeterminate
        // values.
        memset(&err, 0, sizeof(err));
        err.message = (char *)c.pszMessage;
        err.file = (char *)c.pszFile;
        err.line = c.iLine;
        err.int1 = c.iInt1;
        err.int2 = c.iInt2;
        // The caller gets a string of its own and must release it with RTStrFree(). The strings
        // inside err are literals, so err itself must not go through xmlResetError(), which frees
        // them.
        char *psz = xml::XmlError::Format(&err);
        ASSERT_NE(psz, nullptr);
        EXPECT_STREQ(psz, c.pszExpected) << (c.pszMessage ? c.pszMessage : "(null)");
        RTStrFree(psz);

        xml::XmlError xerr(&err);
        EXPECT_STREQ(xerr.what(), c.pszExpected);
        xml::XmlError xcopy(xerr);
        EXPECT_STREQ(xcopy.what(), c.pszExpected);
    }
}

TEST(XmlErrors, NullLibxml2ErrorIsInvalidArgument)
{
    try
    {
        xml::XmlError err(NULL);
        FAIL() << "no exception";
    }
    catch (const xml::EInvalidArg &e)
    {
        // Only the start of the position message and the function name are compared, because the
        // path, line and signature text depend on where and how the library was built.
        EXPECT_EQ(strncmp(e.what(), "In '", 4), 0) << e.what();
        EXPECT_NE(strstr(e.what(), "XmlError"), nullptr) << e.what();
    }
}

// Throws a default-constructed TThrown and reports whether a handler for TCatch takes it. The
// catch-all turns a mismatch into false, so the exception does not escape into the test.
template<typename TThrown, typename TCatch>
static bool caughtAs()
{
    try
    {
        throw TThrown();
    }
    catch (const TCatch &)
    {
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// caughtAs() throws TThrown(), so this supplies a default constructor that passes a fixed status
// and text to the base.
struct ThrowableFailure : xml::ENELKFailure
{
    ThrowableFailure() : xml::ENELKFailure(VERR_GENERAL_FAILURE, "f") {}
};

TEST(XmlErrors, CatchHierarchy)
{
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // between the template arguments.
    EXPECT_TRUE((caughtAs<xml::EInvalidArg, xml::LogicError>()));
    EXPECT_TRUE((caughtAs<xml::ENodeIsNotElement, RTCError>()));
    EXPECT_TRUE((caughtAs<xml::EDocumentNotEmpty, std::exception>()));
    EXPECT_FALSE((caughtAs<xml::ENotImplemented, xml::RuntimeError>()));
    EXPECT_TRUE((caughtAs<ThrowableFailure, xml::RuntimeError>()));
    EXPECT_FALSE((caughtAs<ThrowableFailure, xml::LogicError>()));
    EXPECT_TRUE((caughtAs<xml::RuntimeError, RTCError>()));
}

} /* namespace */
