/*
 * System information (RTSystem): whether the code runs inside a virtual
 * machine, what the operating system is, the computer's DMI strings, the
 * amount of memory, and shutting the system down.
 */
#ifndef NELK_SYSTEM_H
#define NELK_SYSTEM_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** True when CPUID says a virtual-machine monitor runs this guest (leaf 1, ECX bit 31). */
RTDECL(bool) RTSystemIsInsideVM(void) RT_NOEXCEPT;

/** Items of RTSystemQueryOSInfo. */
typedef enum RTSYSOSINFO
{
    RTSYSOSINFO_INVALID = 0,
    /** The product name ("Windows 10"). */
    RTSYSOSINFO_PRODUCT,
    /** The release: major.minor.build. */
    RTSYSOSINFO_RELEASE,
    /** The version text (not available on this platform). */
    RTSYSOSINFO_VERSION,
    /** The service pack. */
    RTSYSOSINFO_SERVICE_PACK,
    RTSYSOSINFO_END,
    RTSYSOSINFO_32BIT_HACK = 0x7fffffff
} RTSYSOSINFO;

/** Describes the running operating system; the buffer is always terminated. */
RTDECL(int) RTSystemQueryOSInfo(RTSYSOSINFO enmInfo, char *pszInfo, size_t cchInfo) RT_NOEXCEPT;

/** Items of RTSystemQueryDmiString. */
typedef enum RTSYSDMISTR
{
    RTSYSDMISTR_INVALID = 0,
    RTSYSDMISTR_PRODUCT_NAME,
    RTSYSDMISTR_PRODUCT_VERSION,
    RTSYSDMISTR_PRODUCT_UUID,
    RTSYSDMISTR_PRODUCT_SERIAL,
    RTSYSDMISTR_MANUFACTURER,
    RTSYSDMISTR_END,
    RTSYSDMISTR_32BIT_HACK = 0x7fffffff
} RTSYSDMISTR;

/** Reads one of the computer's identification strings from the firmware's DMI tables. */
RTDECL(int) RTSystemQueryDmiString(RTSYSDMISTR enmString, char *pszBuf, size_t cbBuf) RT_NOEXCEPT;

/** The amount of physical memory in bytes. */
RTDECL(int) RTSystemQueryTotalRam(uint64_t *pcb) RT_NOEXCEPT;
/** The amount of physical memory not in use, in bytes. */
RTDECL(int) RTSystemQueryAvailableRam(uint64_t *pcb) RT_NOEXCEPT;

/** @name RTSystemShutdown flags.
 * @{ */
/** Restart. */
#define RTSYSTEM_SHUTDOWN_REBOOT            UINT32_C(0)
/** Shut down and halt. */
#define RTSYSTEM_SHUTDOWN_HALT              UINT32_C(1)
/** Shut down and power off. */
#define RTSYSTEM_SHUTDOWN_POWER_OFF         UINT32_C(2)
/** Shut down and power off if possible, else halt. */
#define RTSYSTEM_SHUTDOWN_POWER_OFF_HALT    UINT32_C(3)
/** The action bits. */
#define RTSYSTEM_SHUTDOWN_ACTION_MASK       UINT32_C(3)
/** A planned shut-down (accepted without effect here). */
#define RTSYSTEM_SHUTDOWN_PLANNED           UINT32_C(4)
/** Close applications without asking them. */
#define RTSYSTEM_SHUTDOWN_FORCE             UINT32_C(8)
/** Every valid flag. */
#define RTSYSTEM_SHUTDOWN_VALID_MASK        UINT32_C(15)
/** @} */

/**
 * Asks the system to shut down or restart after cMsDelay milliseconds with a
 * message to its users; VINF_SYS_MAY_POWER_OFF when halting may power off.
 */
RTDECL(int) RTSystemShutdown(RTMSINTERVAL cMsDelay, uint32_t fFlags, const char *pszLogMsg) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_SYSTEM_H */
