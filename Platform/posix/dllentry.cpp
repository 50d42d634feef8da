/*
 * The loader's calls of the library's entry point at load and unload.
 *
 * When the shared object that holds the layer is loaded, its constructor
 * calls DllMain with DLL_PROCESS_ATTACH and the object's HMODULE (its dlopen
 * handle, the object's link map), as a Windows loader does once the module's
 * static initialisers have run; this file is linked after the library's
 * other objects, so its constructor runs after theirs.  At unload the
 * destructor calls DllMain with DLL_PROCESS_DETACH.  The thread-detach call
 * comes from the thread-end path of the wait core (wait.cpp).
 *
 * Only a shared object gets these calls: in a program linked statically
 * against the layer this file is not linked in unless something refers to
 * it, and a module that lies in the executable itself is not notified.
 */
#include "platform-internal.h"

#include <dlfcn.h>
#include <link.h>

/* The library's entry point, when it has one. */
#pragma weak DllMain

namespace
{

/** This object's HMODULE, or NULL when it is part of the executable. */
HMODULE platDllSelf(void)
{
    static const char s_chAnchor = 0;
    Dl_info Info;
    struct link_map *pMap = nullptr;
    if (!dladdr1(&s_chAnchor, &Info, (void **)&pMap, RTLD_DL_LINKMAP) || !pMap)
        return nullptr;
    if (!pMap->l_name || !pMap->l_name[0])
        return nullptr;
    return (HMODULE)pMap;
}

} /* anonymous namespace */

__attribute__((constructor)) static void platDllProcessAttach(void)
{
    HMODULE hSelf = platDllSelf();
    if (hSelf && DllMain)
        DllMain(hSelf, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) static void platDllProcessDetach(void)
{
    HMODULE hSelf = platDllSelf();
    if (hSelf && DllMain)
        DllMain(hSelf, DLL_PROCESS_DETACH, nullptr);
}
