/*
 * The exceptions of the class layers: RTCError and the XML layer's tree of
 * logic errors, runtime failures carrying a status, and libxml2 parse errors
 * with their formatted message.
 */
#include "xml-internal.h"

#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>

#include <libxml/xmlerror.h>

#include <stdarg.h>
#include <string.h>


/*
 * RTCError.
 */

RTCError::RTCError(const char *pszMessage)
    : m_strMsg(pszMessage)
{
}

RTCError::RTCError(const RTCString &rstrMessage)
    : m_strMsg(rstrMessage)
{
}

// Takes the text through what() of the source, so the copy owns its own string and does not depend
// on the life of rThat.
RTCError::RTCError(const RTCError &rThat)
    : std::exception(rThat), m_strMsg(rThat.what())
{
}

RTCError::~RTCError() noexcept
{
}

RTCError &RTCError::operator=(const RTCError &rThat)
{
    // The self test matters because what() points into the very string that the assignment would
    // overwrite.
    if (this != &rThat)
        m_strMsg = rThat.what();
    return *this;
}

const char *RTCError::what() const noexcept
{
    // The pointer belongs to m_strMsg and holds only until setWhat, an assignment or the
    // destruction of this object.
    return m_strMsg.c_str();
}

void RTCError::setWhat(const char *pszMessage)
{
    m_strMsg = pszMessage;
}


namespace xml
{

/*
 * Logic and runtime errors.
 */

LogicError::LogicError(const char *pszFile, unsigned uLine, const char *pszFunction)
    : RTCError((const char *)NULL)
{
    m_strMsg.printf("In '%s', '%s' at #%d", pszFunction, pszFile, (int)uLine);
}

LogicError &LogicError::operator=(const LogicError &rThat)
{
    RTCError::operator=(rThat);
    return *this;
}

RuntimeError &RuntimeError::operator=(const RuntimeError &rThat)
{
    RTCError::operator=(rThat);
    return *this;
}

LogicError::~LogicError() noexcept
{
}

RuntimeError::~RuntimeError() noexcept
{
}

#define XML_DEFINE_MEMBERS(a_Name) \
    a_Name::~a_Name() noexcept \
    { \
    } \
    a_Name &a_Name::operator=(const a_Name &rThat) \
    { \
        LogicError::operator=(rThat); \
        return *this; \
    }

XML_DEFINE_MEMBERS(EInvalidArg)
XML_DEFINE_MEMBERS(ENodeIsNotElement)
XML_DEFINE_MEMBERS(EDocumentNotEmpty)
XML_DEFINE_MEMBERS(ENotImplemented)

#undef XML_DEFINE_MEMBERS


ENELKFailure::ENELKFailure(int aRC, const char *pszContextFmt, ...)
    : RuntimeError(), mRC(aRC)
{
    va_list va;
    va_start(va, pszContextFmt);
    RTCString strContext(pszContextFmt, va);
    va_end(va);
    // The caller's context is formatted first and the status appended, so context "open x" with
    // status -5 reads "open x: -5(...)", with the short message of that status in the brackets.
    m_strMsg.printf("%s: %d(%s)", strContext.c_str(), aRC, RTErrGet(aRC)->pszMsgShort);
}

ENELKFailure::~ENELKFailure() noexcept
{
}

ENELKFailure &ENELKFailure::operator=(const ENELKFailure &rThat)
{
    RuntimeError::operator=(rThat);
    // The base assignment carries only the text, so the status has to be copied separately.
    mRC = rThat.mRC;
    return *this;
}


/*
 * libxml2 errors.
 */

XmlError::XmlError(xmlError *aErr)
    : RuntimeError()
{
    // Must come before Format, which dereferences its argument without a test.
    if (!aErr)
        throw EInvalidArg(XML_SRC_POS);
    char *pszMsg = Format(aErr);
    if (!pszMsg)
        throw std::bad_alloc();
    // The buffer from Format is owned here. setWhat copies it and may throw while doing so, hence
    // the release on both ways out.
    try
    {
        setWhat(pszMsg);
    }
    catch (...)
    {
        RTStrFree(pszMsg);
        throw;
    }
    RTStrFree(pszMsg);
}

XmlError::~XmlError() noexcept
{
}

XmlError &XmlError::operator=(const XmlError &rThat)
{
    RuntimeError::operator=(rThat);
    return *this;
}

// Returns a string the caller releases with RTStrFree, or null when the allocation failed.
char *XmlError::Format(xmlError *aErr)
{
    const char *pszMsg = aErr->message ? aErr->message : "<none>";
    size_t cchMsg = strlen(pszMsg);
    // Strips trailing blanks, newlines and end marks, because the format adds its own full stop:
    // "Bad tag!\n" becomes "Bad tag." A message made of nothing else shrinks to a lone full stop.
    while (cchMsg > 0 && strchr(" \n.?!", pszMsg[cchMsg - 1]))
        cchMsg--;

    char *pszRet = NULL;
    RTStrAPrintf(&pszRet, "%.*s.\nLocation: '%s', line %d (%d), column %d",
                 (int)cchMsg, pszMsg, aErr->file, aErr->line, aErr->int1, aErr->int2);
    return pszRet;
}

} /* namespace xml */
