/*
 * Keeps libxml2 from printing on the calling thread while the library
 * parses or saves a document.
 *
 * Without a handler of its own, libxml2 prints every error and warning it
 * meets to standard error, with the offending line, so a damaged or crafted
 * document writes output in proportion to its size into the host program's
 * standard error.  The library hands parse failures to its callers itself
 * (from the parser context's last error, which libxml2 records before it
 * calls any handler), so for the duration of a scope the thread's structured
 * and generic handlers are swapped for silent ones, and the caller's own are
 * put back at its end.  libxml2 keeps both handlers per thread.
 */
#ifndef RT_INTERNAL_XMLQUIET_H
#define RT_INTERNAL_XMLQUIET_H

#include <libxml/globals.h>
#include <libxml/xmlerror.h>

/** Silences libxml2's error output on this thread while it lives. */
class RTXmlQuietScope
{
public:
    RTXmlQuietScope() noexcept
        : m_pfnStructured(xmlStructuredError)
        , m_pvStructured(xmlStructuredErrorContext)
        , m_pfnGeneric(xmlGenericError)
        , m_pvGeneric(xmlGenericErrorContext)
    {
        xmlSetStructuredErrorFunc(NULL, ignoreStructured);
        xmlSetGenericErrorFunc(NULL, ignoreGeneric);
    }

    ~RTXmlQuietScope()
    {
        xmlSetStructuredErrorFunc(m_pvStructured, m_pfnStructured);
        xmlSetGenericErrorFunc(m_pvGeneric, m_pfnGeneric);
    }

    RTXmlQuietScope(const RTXmlQuietScope &) = delete;
    RTXmlQuietScope &operator=(const RTXmlQuietScope &) = delete;

private:
    static void ignoreStructured(void *, xmlErrorPtr) {}
    static void ignoreGeneric(void *, const char *, ...) {}

    xmlStructuredErrorFunc m_pfnStructured;
    void                  *m_pvStructured;
    xmlGenericErrorFunc    m_pfnGeneric;
    void                  *m_pvGeneric;
};

#endif /* RT_INTERNAL_XMLQUIET_H */
