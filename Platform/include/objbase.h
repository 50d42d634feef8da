/*
 * Stand-in for the Windows SDK's <objbase.h> (with the OLE automation
 * strings and variants of <oleauto.h>): the COM calls the back ends make.
 *
 * There is no COM here.  CoInitializeEx fails with E_NOTIMPL, so callers take
 * their "COM is not available" path; the other calls exist so that code
 * written for Windows builds, and fail (CoCreateInstance with
 * REGDB_E_CLASSNOTREG).  BSTRs are real: a length prefix before the
 * UTF-16 text, freed by SysFreeString.  Under fault injection a COM call
 * returns the injected error value as its HRESULT.
 */
#ifndef PLATFORM_OBJBASE_H
#define PLATFORM_OBJBASE_H

#include <windows.h>

PLATFORM_C_BEGIN

/** A COM class or interface identifier. */
typedef struct _GUID
{
    DWORD Data1;
    WORD  Data2;
    WORD  Data3;
    BYTE  Data4[8];
} GUID, IID, CLSID;
#ifdef __cplusplus
typedef const GUID &REFIID;
typedef const GUID &REFCLSID;
#else
typedef const GUID *REFIID;
typedef const GUID *REFCLSID;
#endif

#define STDMETHODCALLTYPE
#ifndef S_OK
# define S_OK               ((HRESULT)0)
#endif
#ifndef S_FALSE
# define S_FALSE            ((HRESULT)1)
#endif

/** CoInitializeEx concurrency models. */
#define COINIT_APARTMENTTHREADED    0x2
#define COINIT_MULTITHREADED        0x0

/** Class contexts. */
#define CLSCTX_INPROC_SERVER        0x1

/** Authentication and impersonation levels, services, capabilities. */
#define RPC_C_AUTHN_LEVEL_DEFAULT   0
#define RPC_C_AUTHN_LEVEL_CALL      3
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define RPC_C_AUTHN_WINNT           10
#define RPC_C_AUTHZ_NONE            0
#define EOAC_NONE                   0

typedef WCHAR  OLECHAR;
typedef OLECHAR *BSTR;
typedef const OLECHAR *LPCOLESTR;
typedef unsigned short VARTYPE;

/** Variant types. */
#define VT_EMPTY    0
#define VT_NULL     1
#define VT_BSTR     8

/** An automation value (the members the back ends read; 24 bytes). */
typedef struct tagVARIANT
{
    VARTYPE vt;
    WORD    wReserved1;
    WORD    wReserved2;
    WORD    wReserved3;
    union
    {
        LONGLONG llVal;
        LONG     lVal;
        BSTR     bstrVal;
        void    *byref;
        struct { void *pvRecord; void *pRecInfo; } s;
    };
} VARIANT;
#ifdef __cplusplus
static_assert(sizeof(VARIANT) == 24, "VARIANT layout");
#endif

#ifdef __cplusplus
/** The root COM interface. */
struct IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppvObject) = 0;
    virtual ULONG   STDMETHODCALLTYPE AddRef(void) = 0;
    virtual ULONG   STDMETHODCALLTYPE Release(void) = 0;
};
#else
typedef struct IUnknown IUnknown;
#endif

WINBASEAPI HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD fCoInit);
WINBASEAPI void    WINAPI CoUninitialize(void);
WINBASEAPI HRESULT WINAPI CoInitializeSecurity(void *pSecDesc, LONG cAuthSvc, void *paAuthSvc, void *pReserved1,
                                               DWORD dwAuthnLevel, DWORD dwImpLevel, void *pAuthList,
                                               DWORD dwCapabilities, void *pReserved3);
WINBASEAPI HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, IUnknown *pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID *ppv);
WINBASEAPI HRESULT WINAPI CoSetProxyBlanket(IUnknown *pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc, OLECHAR *pServerPrincName,
                                            DWORD dwAuthnLevel, DWORD dwImpLevel, void *pAuthInfo, DWORD dwCapabilities);

WINBASEAPI BSTR    WINAPI SysAllocString(const OLECHAR *pwsz);
WINBASEAPI void    WINAPI SysFreeString(BSTR bstr);
WINBASEAPI void    WINAPI VariantInit(VARIANT *pVar);
WINBASEAPI HRESULT WINAPI VariantClear(VARIANT *pVar);

PLATFORM_C_END

#endif /* PLATFORM_OBJBASE_H */
