/*
 * The library's entry point, called by the loader for process and thread
 * attach and detach.
 *
 * At process attach the library loads its own file 32 more times and never
 * releases these references, so it stays in the process until the process
 * ends whatever its users unload; nothing else is initialised here (that is
 * what RTR3Init* is for).  At thread detach an adopted thread's record is
 * ended through the thread layer.
 */
#include "internal/thread.h"

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE hInstDll, DWORD fdwReason, LPVOID pvReserved)
{
    RT_NOREF(pvReserved);
    switch (fdwReason)
    {
        case DLL_PROCESS_ATTACH:
        {
            WCHAR wszOwnName[4100];
            SetLastError(ERROR_SUCCESS);
            DWORD const cwcName = GetModuleFileNameW(hInstDll, wszOwnName, RT_ELEMENTS(wszOwnName));
            /* A cut name would load something else (or nothing). */
            if (cwcName > 0 && GetLastError() == ERROR_SUCCESS)
                for (unsigned i = 0; i < 32; i++)
                    LoadLibraryW(wszOwnName);
            break;
        }

        case DLL_THREAD_DETACH:
            rtThreadNativeOnDetach();
            break;

        case DLL_PROCESS_DETACH:
        case DLL_THREAD_ATTACH:
        default:
            break;
    }
    return TRUE;
}
