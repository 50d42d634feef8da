/*
 * System information (RTSystem): whether the code runs inside a virtual
 * machine.
 */
#ifndef NELK_SYSTEM_H
#define NELK_SYSTEM_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** True when CPUID says a virtual-machine monitor runs this guest (leaf 1, ECX bit 31). */
RTDECL(bool) RTSystemIsInsideVM(void) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_SYSTEM_H */
