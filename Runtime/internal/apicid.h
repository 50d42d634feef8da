/*
 * The initial APIC id of the processor the caller runs on, as the trace
 * buffer records it, answered from a per-processor table so that CPUID
 * (which traps to the hypervisor inside a virtual machine) runs once per
 * processor rather than once per call.
 */
#ifndef RT_INTERNAL_APICID_H
#define RT_INTERNAL_APICID_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** Bits 31 to 24 of EBX of CPUID leaf 1 on the current processor. */
DECLHIDDEN(uint32_t) rtMpCurrentInitialApicId(void) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_INTERNAL_APICID_H */
