/*
 * RTCError: the base of the exceptions thrown by the library's class layers.
 *
 * An RTCError carries one message in an RTCString; what() answers it, or ""
 * when it is empty.  The XML class layer (nelk/cpp/xml.h) derives its whole
 * exception tree from it.  C++ only.
 */
#ifndef NELK_CPP_EXCEPTION_H
#define NELK_CPP_EXCEPTION_H

#ifndef __cplusplus
# error "nelk/cpp/exception.h is a C++ header"
#endif

#include <nelk/cpp/ministring.h>

#include <exception>

class RT_EXPORT_SYMBOL RTCError : public std::exception
{
public:
    /** A null message gives an empty one. */
    RTCError(const char *pszMessage);
    RTCError(const RTCString &rstrMessage);
    RTCError(const RTCError &rThat);
    virtual ~RTCError() noexcept;

    /** Copies the other's what() text. */
    RTCError &operator=(const RTCError &rThat);

    /** The message; never null. */
    virtual const char *what() const noexcept;

    /** Replaces the message. */
    void setWhat(const char *pszMessage);

protected:
    /** The message text. */
    RTCString m_strMsg;
};

#endif /* NELK_CPP_EXCEPTION_H */
