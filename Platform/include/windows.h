/*
 * Stand-in for the Windows SDK's <windows.h>: pulls in the platform layer's
 * declarations of the Windows types, constants and functions the back ends
 * call.  Each area of the layer has its own header under platform/.
 */
#ifndef PLATFORM_WINDOWS_H
#define PLATFORM_WINDOWS_H

#include <platform/wintypes.h>
#include <winerror.h>
#include <platform/winerrapi.h>
#include <platform/winsync.h>
#include <platform/winthread.h>
#include <platform/winrealtime.h>
#include <platform/winnls.h>
#include <platform/winmem.h>
#include <platform/winfile.h>
#include <platform/winfileinfo.h>
#include <platform/crtenv.h>
#include <platform/windebug.h>
#include <platform/winconsole.h>
#include <platform/wincmdline.h>
#include <platform/winmodulefile.h>
#include <platform/winversion.h>
#include <platform/crtmem.h>
#include <platform/winpipe.h>
#include <platform/winsecurity.h>
#include <platform/winiocp.h>
#include <platform/winprocess.h>
#include <platform/winstation.h>
#include <platform/wincrypt.h>
#include <platform/winsvc.h>

#endif /* PLATFORM_WINDOWS_H */
