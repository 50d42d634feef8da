/*
 * The computer's DMI strings on Windows, read through WMI: the properties of
 * the one "Win32_ComputerSystemProduct" instance in "ROOT\CIMV2".  COM is
 * initialised for the calling thread (multi-threaded) for the query and
 * balanced before returning; a thread already in another COM mode is used
 * as it is.
 */
#include <nelk/system.h>

#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/utf16.h>

#include <windows.h>
#include <objbase.h>
#include <wbemidl.h>

/** The property of Win32_ComputerSystemProduct behind each item. */
static LPCWSTR rtSystemWinDmiProperty(RTSYSDMISTR enmString)
{
    // Each item maps to one property name, for example RTSYSDMISTR_PRODUCT_SERIAL to
    // IdentifyingNumber. An item outside the table gives NULL, which RTSystemQueryDmiString turns
    // into VERR_INVALID_PARAMETER before COM is touched.
    switch (enmString)
    {
        case RTSYSDMISTR_PRODUCT_NAME:      return (LPCWSTR)u"Name";
        case RTSYSDMISTR_PRODUCT_VERSION:   return (LPCWSTR)u"Version";
        case RTSYSDMISTR_PRODUCT_UUID:      return (LPCWSTR)u"UUID";
        case RTSYSDMISTR_PRODUCT_SERIAL:    return (LPCWSTR)u"IdentifyingNumber";
        case RTSYSDMISTR_MANUFACTURER:      return (LPCWSTR)u"Vendor";
        default:                            return NULL;
    }
}

/** Reads the property from the instances of the class; VERR_NOT_SUPPORTED when none has it as text. */
static int rtSystemWinDmiQuery(LPCWSTR pwszProperty, char *pszBuf, size_t cbBuf)
{
    // Stays the answer unless a text value is found and converted, so a COM failure, an empty
    // enumeration and a failed conversion all look the same to the caller. Only the status of
    // RTStrCopy replaces it.
    int rc = VERR_NOT_SUPPORTED;
    IWbemLocator *pLocator = NULL;
    HRESULT hrc = CoCreateInstance(CLSID_WbemLocator, NULL, CLSCTX_INPROC_SERVER, IID_IWbemLocator, (void **)&pLocator);
    if (FAILED(hrc) || !pLocator)
        return rc;

    // The WMI calls take BSTRs, which carry a length prefix, so plain literals won't do. Both
    // allocations are checked together before connecting.
    BSTR bstrNamespace = SysAllocString((const OLECHAR *)u"ROOT\\CIMV2");
    BSTR bstrClass     = SysAllocString((const OLECHAR *)u"Win32_ComputerSystemProduct");
    IWbemServices *pServices = NULL;
    if (bstrNamespace && bstrClass)
        hrc = pLocator->ConnectServer(bstrNamespace, NULL, NULL, NULL, 0, NULL, NULL, &pServices);
    else
        hrc = E_OUTOFMEMORY;
    if (SUCCEEDED(hrc) && pServices)
    {
        // Calls through the services proxy need an impersonation level that lets WMI act as the
        // caller. If this fails, the enumeration is skipped but pServices is still released below.
        hrc = CoSetProxyBlanket(pServices, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, NULL, RPC_C_AUTHN_LEVEL_CALL,
                                RPC_C_IMP_LEVEL_IMPERSONATE, NULL, EOAC_NONE);
        IEnumWbemClassObject *pEnum = NULL;
        if (SUCCEEDED(hrc))
            hrc = pServices->CreateInstanceEnum(bstrClass, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, NULL, &pEnum);
        if (SUCCEEDED(hrc) && pEnum)
        {
            for (;;)
            {
                IWbemClassObject *pObject = NULL;
                ULONG cReturned = 0;
                // WBEM_FLAG_RETURN_IMMEDIATELY makes CreateInstanceEnum return early, so waiting
                // and late errors surface here. The end of the enumeration is a success code,
                // which is why cReturned is tested as well.
                hrc = pEnum->Next((LONG)WBEM_INFINITE, 1, &pObject, &cReturned);
                if (FAILED(hrc) || cReturned == 0 || !pObject)
                    break;
                VARIANT Value;
                // Makes the VariantClear below valid even when Get fails and leaves the value
                // unset.
                VariantInit(&Value);
                hrc = pObject->Get(pwszProperty, 0, &Value, NULL, NULL);
                bool fFound = false;
                // A property without a value comes back as VT_NULL, not as an error; the loop then
                // tries the next instance.
                if (SUCCEEDED(hrc) && Value.vt == VT_BSTR && Value.bstrVal)
                {
                    char *pszValue = NULL;
                    if (RT_SUCCESS(RTUtf16ToUtf8((PCRTUTF16)Value.bstrVal, &pszValue)))
                    {
                        rc = RTStrCopy(pszBuf, cbBuf, pszValue);
                        RTStrFree(pszValue);
                    }
                    // Set even when the conversion failed: the first text value ends the search
                    // either way.
                    fFound = true;
                }
                // Frees the BSTR, so the conversion has to be finished by now.
                VariantClear(&Value);
                pObject->Release();
                if (fFound)
                    break;
            }
            pEnum->Release();
        }
        pServices->Release();
    }
    // SysFreeString ignores NULL, which covers the case where just one of the two allocations
    // succeeded.
    SysFreeString(bstrClass);
    SysFreeString(bstrNamespace);
    pLocator->Release();
    return rc;
}

RTDECL(int) RTSystemQueryDmiString(RTSYSDMISTR enmString, char *pszBuf, size_t cbBuf) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszBuf))
        return VERR_INVALID_POINTER;
    LPCWSTR const pwszProperty = rtSystemWinDmiProperty(enmString);
    // The size is checked before the terminator is written, as an empty buffer has no room for it.
    // From then on a failing query leaves an empty string unless RTStrCopy wrote something.
    if (cbBuf == 0 || !pwszProperty)
        return VERR_INVALID_PARAMETER;
    *pszBuf = '\0';

    /* COM for this thread: multi-threaded, unless the thread already chose another mode. */
    bool fUninit = true;
    // S_FALSE, for a thread already initialised in this mode, is a success too and needs its own
    // CoUninitialize. RPC_E_CHANGED_MODE adds no initialisation, so balancing it would undo
    // somebody else's.
    HRESULT hrc = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    if (hrc == RPC_E_CHANGED_MODE)
        fUninit = false;
    else if (FAILED(hrc))
        return VERR_NOT_SUPPORTED;
    else
    {
        // Security is set once per process. RPC_E_TOO_LATE means it is already settled, and the
        // query goes on with those settings.
        hrc = CoInitializeSecurity(NULL, -1, NULL, NULL, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                                   NULL, EOAC_NONE, NULL);
        if (FAILED(hrc) && hrc != RPC_E_TOO_LATE)
        {
            CoUninitialize();
            return VERR_NOT_SUPPORTED;
        }
    }

    int rc = rtSystemWinDmiQuery(pwszProperty, pszBuf, cbBuf);
    if (fUninit)
        CoUninitialize();
    return rc;
}
