/*
 * Stand-in for the Windows SDK's <wbemidl.h>: the WMI interfaces the back
 * ends use, with just the methods they call.  No WMI service exists here:
 * CoCreateInstance never makes a locator, so no object of these interfaces
 * is ever handed out; the declarations let Windows code build.
 */
#ifndef PLATFORM_WBEMIDL_H
#define PLATFORM_WBEMIDL_H

#include <objbase.h>

#ifdef __cplusplus

typedef LONG CIMTYPE;

/** Enumeration flags and time-outs. */
#define WBEM_FLAG_RETURN_IMMEDIATELY    0x10
#define WBEM_FLAG_FORWARD_ONLY          0x20
#define WBEM_INFINITE                   0xffffffff

struct IWbemContext;

struct IWbemClassObject : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Get(LPCWSTR wszName, LONG lFlags, VARIANT *pVal, CIMTYPE *pType, LONG *plFlavor) = 0;
};

struct IEnumWbemClassObject : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Next(LONG lTimeout, ULONG uCount, IWbemClassObject **apObjects, ULONG *puReturned) = 0;
};

struct IWbemServices : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR strFilter, LONG lFlags, IWbemContext *pCtx,
                                                         IEnumWbemClassObject **ppEnum) = 0;
};

struct IWbemLocator : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR strNetworkResource, const BSTR strUser, const BSTR strPassword,
                                                    const BSTR strLocale, LONG lSecurityFlags, const BSTR strAuthority,
                                                    IWbemContext *pCtx, IWbemServices **ppNamespace) = 0;
};

PLATFORM_C_BEGIN
/** The WMI locator class and its interface. */
extern const CLSID CLSID_WbemLocator;
extern const IID   IID_IWbemLocator;
PLATFORM_C_END

#endif /* __cplusplus */

#endif /* PLATFORM_WBEMIDL_H */
