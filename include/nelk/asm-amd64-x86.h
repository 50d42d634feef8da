/*
 * Exported x86-64 system instructions: processor identification (CPUID),
 * serialising instructions, segment and flags registers, debug registers,
 * descriptor-table registers, segment access rights, model-specific
 * registers and the extended-state instructions.
 *
 * The debug-register writes and reads, LIDT/LGDT, RDMSR/WRMSR and XSETBV
 * need ring 0: they are exported for callers that run where they are allowed
 * and raise a processor exception in an ordinary user-mode process, which
 * these functions neither check nor catch.  The library itself never calls
 * them.
 */
#ifndef NELK_ASM_AMD64_X86_H
#define NELK_ASM_AMD64_X86_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** A segment selector (returned zero-extended). */
typedef uint16_t RTSEL;

/** The IDTR image as SIDT stores it: limit followed directly by the base. */
typedef struct __attribute__((packed)) RTIDTR
{
    /** Limit (size in bytes minus one). */
    uint16_t    cbIdt;
    /** Linear base address. */
    uint64_t    pIdt;
} RTIDTR;
typedef RTIDTR *PRTIDTR;
typedef const RTIDTR *PCRTIDTR;

/** The GDTR image as SGDT stores it: limit followed directly by the base. */
typedef struct __attribute__((packed)) RTGDTR
{
    /** Limit (size in bytes minus one). */
    uint16_t    cbGdt;
    /** Linear base address. */
    uint64_t    pGdt;
} RTGDTR;
typedef RTGDTR *PRTGDTR;
typedef const RTGDTR *PCRTGDTR;

/** @name Processor identification and serialisation.
 * @{ */
/** CPUID with @a uOperator in EAX and @a uIdxECX in ECX; all four outputs are written (none may be NULL). */
RTDECL(void)     ASMCpuId_Idx_ECX(uint32_t uOperator, uint32_t uIdxECX, void *pvEAX, void *pvEBX, void *pvECX, void *pvEDX) RT_NOEXCEPT;
/** CPUID with all four registers loaded; each output is written only when not NULL. */
RTDECL(void)     ASMCpuIdExSlow(uint32_t uOperator, uint32_t uInitEBX, uint32_t uInitECX, uint32_t uInitEDX,
                                void *pvEAX, void *pvEBX, void *pvECX, void *pvEDX) RT_NOEXCEPT;
/** Serialises through CPUID leaf 0 (result discarded). */
RTDECL(void)     ASMSerializeInstructionCpuId(void) RT_NOEXCEPT;
/** Serialises by returning to the caller through an interrupt return (IRETQ). */
RTDECL(void)     ASMSerializeInstructionIRet(void) RT_NOEXCEPT;
/** Serialises through RDTSCP (result discarded). */
RTDECL(void)     ASMSerializeInstructionRdTscp(void) RT_NOEXCEPT;
/** @} */

/** @name Segment and flags registers.
 * @{ */
RTDECL(RTSEL)    ASMGetCS(void) RT_NOEXCEPT;
RTDECL(RTSEL)    ASMGetDS(void) RT_NOEXCEPT;
RTDECL(RTSEL)    ASMGetES(void) RT_NOEXCEPT;
RTDECL(RTSEL)    ASMGetFS(void) RT_NOEXCEPT;
RTDECL(RTSEL)    ASMGetGS(void) RT_NOEXCEPT;
RTDECL(RTSEL)    ASMGetSS(void) RT_NOEXCEPT;
/** RFLAGS. */
RTDECL(RTCCUINTREG) ASMGetFlags(void) RT_NOEXCEPT;
/** Loads RFLAGS (POPFQ). */
RTDECL(void)     ASMSetFlags(RTCCUINTREG uFlags) RT_NOEXCEPT;
/** @} */

/** @name Debug registers (ring 0).
 * @{ */
RTDECL(RTCCUINTREG) ASMGetDR0(void) RT_NOEXCEPT;
RTDECL(RTCCUINTREG) ASMGetDR1(void) RT_NOEXCEPT;
RTDECL(RTCCUINTREG) ASMGetDR2(void) RT_NOEXCEPT;
RTDECL(RTCCUINTREG) ASMGetDR3(void) RT_NOEXCEPT;
RTDECL(RTCCUINTREG) ASMGetDR6(void) RT_NOEXCEPT;
RTDECL(RTCCUINTREG) ASMGetDR7(void) RT_NOEXCEPT;
RTDECL(void)     ASMSetDR0(RTCCUINTREG uDRVal) RT_NOEXCEPT;
RTDECL(void)     ASMSetDR1(RTCCUINTREG uDRVal) RT_NOEXCEPT;
RTDECL(void)     ASMSetDR2(RTCCUINTREG uDRVal) RT_NOEXCEPT;
RTDECL(void)     ASMSetDR3(RTCCUINTREG uDRVal) RT_NOEXCEPT;
RTDECL(void)     ASMSetDR6(RTCCUINTREG uDRVal) RT_NOEXCEPT;
RTDECL(void)     ASMSetDR7(RTCCUINTREG uDRVal) RT_NOEXCEPT;
/** @} */

/** @name Descriptor-table registers and segment attributes.
 * @{ */
/** SIDT into @a pIdtr. */
RTDECL(void)     ASMGetIDTR(PRTIDTR pIdtr) RT_NOEXCEPT;
/** LIDT from @a pIdtr (ring 0). */
RTDECL(void)     ASMSetIDTR(PCRTIDTR pIdtr) RT_NOEXCEPT;
/** SGDT into @a pGdtr. */
RTDECL(void)     ASMGetGDTR(PRTGDTR pGdtr) RT_NOEXCEPT;
/** LGDT from @a pGdtr (ring 0). */
RTDECL(void)     ASMSetGDTR(PCRTGDTR pGdtr) RT_NOEXCEPT;
/** The limit of the IDTR (SIDT into a local image). */
RTDECL(uint16_t) ASMGetIdtrLimit(void) RT_NOEXCEPT;
/** SLDT. */
RTDECL(RTSEL)    ASMGetLDTR(void) RT_NOEXCEPT;
/** STR. */
RTDECL(RTSEL)    ASMGetTR(void) RT_NOEXCEPT;
/** The access rights LAR reports for the low 16 bits of @a uSel, or UINT32_MAX when LAR refuses it. */
RTDECL(uint32_t) ASMGetSegAttr(uint32_t uSel) RT_NOEXCEPT;
/** @} */

/** @name Model-specific registers and extended state.
 * @{ */
/** RDMSR of @a uRegister with @a uXDI loaded into RDI (ring 0); EDX:EAX. */
RTDECL(uint64_t) ASMRdMsrEx(uint32_t uRegister, RTCCUINTREG uXDI) RT_NOEXCEPT;
/** WRMSR of @a u64Val to @a uRegister with @a uXDI loaded into RDI (ring 0). */
RTDECL(void)     ASMWrMsrEx(uint32_t uRegister, RTCCUINTREG uXDI, uint64_t u64Val) RT_NOEXCEPT;
/** XGETBV of XCR0. */
RTDECL(uint64_t) ASMGetXcr0(void) RT_NOEXCEPT;
/** XSETBV of XCR0 (ring 0). */
RTDECL(void)     ASMSetXcr0(uint64_t uXcr0) RT_NOEXCEPT;
/** XSAVE into the 64-byte aligned area with @a fComponents in EDX:EAX. */
RTDECL(void)     ASMXSave(void *pvXStateArea, uint64_t fComponents) RT_NOEXCEPT;
/** XRSTOR from the 64-byte aligned area with @a fComponents in EDX:EAX. */
RTDECL(void)     ASMXRstor(const void *pvXStateArea, uint64_t fComponents) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_ASM_AMD64_X86_H */
