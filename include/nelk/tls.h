/*
 * Thread-local storage indexes (RTTls): a value per thread under an index
 * that any thread may use; -1 (NIL_RTTLS) is no index.
 */
#ifndef NELK_TLS_H
#define NELK_TLS_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

typedef intptr_t RTTLS;
typedef RTTLS *PRTTLS;
#define NIL_RTTLS   ((RTTLS)-1)

/** A destructor for a thread's value; not supported on this platform. */
typedef DECLCALLBACKPTR(void, PFNRTTLSDTOR)(void *pvValue);

RTDECL(RTTLS)   RTTlsAlloc(void) RT_NOEXCEPT;
RTDECL(int)     RTTlsAllocEx(PRTTLS piTls, PFNRTTLSDTOR pfnDestructor) RT_NOEXCEPT;
RTDECL(int)     RTTlsFree(RTTLS iTls) RT_NOEXCEPT;
RTDECL(void *)  RTTlsGet(RTTLS iTls) RT_NOEXCEPT;
RTDECL(int)     RTTlsGetEx(RTTLS iTls, void **ppvValue) RT_NOEXCEPT;
RTDECL(int)     RTTlsSet(RTTLS iTls, void *pvValue) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_TLS_H */
