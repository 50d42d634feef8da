/*
 * The exported x86-64 system instructions: CPUID, the serialising
 * instructions, segment, flags, debug and descriptor-table registers, LAR,
 * the model-specific registers and the extended-state instructions.
 *
 * Each function executes its one instruction as inline assembly.  The ring-0
 * ones (debug registers, LIDT/LGDT, RDMSR/WRMSR, XSETBV) fault in user mode;
 * that is the caller's business, nothing here checks or catches it.  The
 * IRETQ serialiser must control its own stack frame exactly and is therefore
 * written as a stand-alone assembly routine at the end of the file.
 */
#include <nelk/asm-amd64-x86.h>

RTDECL(void) ASMCpuId_Idx_ECX(uint32_t uOperator, uint32_t uIdxECX, void *pvEAX, void *pvEBX, void *pvECX, void *pvEDX) RT_NOEXCEPT
{
    uint32_t uEAX, uEBX, uECX, uEDX;
    __asm__ __volatile__("cpuid"
                         : "=a" (uEAX), "=b" (uEBX), "=c" (uECX), "=d" (uEDX)
                         : "0" (uOperator), "1" (0), "2" (uIdxECX), "3" (0));
    *(uint32_t *)pvEAX = uEAX;
    *(uint32_t *)pvEBX = uEBX;
    *(uint32_t *)pvECX = uECX;
    *(uint32_t *)pvEDX = uEDX;
}

RTDECL(void) ASMCpuIdExSlow(uint32_t uOperator, uint32_t uInitEBX, uint32_t uInitECX, uint32_t uInitEDX,
                            void *pvEAX, void *pvEBX, void *pvECX, void *pvEDX) RT_NOEXCEPT
{
    uint32_t uEAX, uEBX, uECX, uEDX;
    __asm__ __volatile__("cpuid"
                         : "=a" (uEAX), "=b" (uEBX), "=c" (uECX), "=d" (uEDX)
                         : "0" (uOperator), "1" (uInitEBX), "2" (uInitECX), "3" (uInitEDX));
    if (pvEAX)
        *(uint32_t *)pvEAX = uEAX;
    if (pvEBX)
        *(uint32_t *)pvEBX = uEBX;
    if (pvECX)
        *(uint32_t *)pvECX = uECX;
    if (pvEDX)
        *(uint32_t *)pvEDX = uEDX;
}

RTDECL(void) ASMSerializeInstructionCpuId(void) RT_NOEXCEPT
{
    uint32_t uEAX, uEBX, uECX, uEDX;
    __asm__ __volatile__("cpuid"
                         : "=a" (uEAX), "=b" (uEBX), "=c" (uECX), "=d" (uEDX)
                         : "0" (0), "2" (0)
                         : "memory");
    RT_NOREF(uEAX, uEBX, uECX, uEDX);
}

RTDECL(void) ASMSerializeInstructionRdTscp(void) RT_NOEXCEPT
{
    __asm__ __volatile__("rdtscp" ::: "rax", "rdx", "rcx", "memory");
}

/*
 * Segment and flags registers.
 */

#define RT_ASM_GET_SREG(a_Name, a_Reg) \
    RTDECL(RTSEL) a_Name(void) RT_NOEXCEPT \
    { \
        uint32_t uSel; \
        __asm__ __volatile__("movl %%" a_Reg ", %0" : "=r" (uSel)); \
        return (RTSEL)uSel; \
    }
RT_ASM_GET_SREG(ASMGetCS, "cs")
RT_ASM_GET_SREG(ASMGetDS, "ds")
RT_ASM_GET_SREG(ASMGetES, "es")
RT_ASM_GET_SREG(ASMGetFS, "fs")
RT_ASM_GET_SREG(ASMGetGS, "gs")
RT_ASM_GET_SREG(ASMGetSS, "ss")
#undef RT_ASM_GET_SREG

RTDECL(RTCCUINTREG) ASMGetFlags(void) RT_NOEXCEPT
{
    RTCCUINTREG uFlags;
    __asm__ __volatile__("pushfq\n\t"
                         "popq %0"
                         : "=r" (uFlags));
    return uFlags;
}

RTDECL(void) ASMSetFlags(RTCCUINTREG uFlags) RT_NOEXCEPT
{
    __asm__ __volatile__("pushq %0\n\t"
                         "popfq"
                         :
                         : "g" (uFlags)
                         : "memory", "cc");
}

/*
 * Debug registers.
 */

#define RT_ASM_DREG(a_GetName, a_SetName, a_Reg) \
    RTDECL(RTCCUINTREG) a_GetName(void) RT_NOEXCEPT \
    { \
        RTCCUINTREG uDRVal; \
        __asm__ __volatile__("movq %%" a_Reg ", %0" : "=r" (uDRVal)); \
        return uDRVal; \
    } \
    RTDECL(void) a_SetName(RTCCUINTREG uDRVal) RT_NOEXCEPT \
    { \
        __asm__ __volatile__("movq %0, %%" a_Reg : : "r" (uDRVal)); \
    }
RT_ASM_DREG(ASMGetDR0, ASMSetDR0, "dr0")
RT_ASM_DREG(ASMGetDR1, ASMSetDR1, "dr1")
RT_ASM_DREG(ASMGetDR2, ASMSetDR2, "dr2")
RT_ASM_DREG(ASMGetDR3, ASMSetDR3, "dr3")
RT_ASM_DREG(ASMGetDR6, ASMSetDR6, "dr6")
RT_ASM_DREG(ASMGetDR7, ASMSetDR7, "dr7")
#undef RT_ASM_DREG

/*
 * Descriptor-table registers and segment attributes.
 */

RTDECL(void) ASMGetIDTR(PRTIDTR pIdtr) RT_NOEXCEPT
{
    __asm__ __volatile__("sidt %0" : "=m" (*pIdtr));
}

RTDECL(void) ASMSetIDTR(PCRTIDTR pIdtr) RT_NOEXCEPT
{
    __asm__ __volatile__("lidt %0" : : "m" (*pIdtr));
}

RTDECL(void) ASMGetGDTR(PRTGDTR pGdtr) RT_NOEXCEPT
{
    __asm__ __volatile__("sgdt %0" : "=m" (*pGdtr));
}

RTDECL(void) ASMSetGDTR(PCRTGDTR pGdtr) RT_NOEXCEPT
{
    __asm__ __volatile__("lgdt %0" : : "m" (*pGdtr));
}

RTDECL(uint16_t) ASMGetIdtrLimit(void) RT_NOEXCEPT
{
    RTIDTR Idtr;
    __asm__ __volatile__("sidt %0" : "=m" (Idtr));
    return Idtr.cbIdt;
}

RTDECL(RTSEL) ASMGetLDTR(void) RT_NOEXCEPT
{
    uint32_t uSel;
    __asm__ __volatile__("sldt %k0" : "=r" (uSel));
    return (RTSEL)uSel;
}

RTDECL(RTSEL) ASMGetTR(void) RT_NOEXCEPT
{
    uint32_t uSel;
    __asm__ __volatile__("str %k0" : "=r" (uSel));
    return (RTSEL)uSel;
}

RTDECL(uint32_t) ASMGetSegAttr(uint32_t uSel) RT_NOEXCEPT
{
    /* LAR sets ZF when the selector is accepted and leaves the destination alone otherwise. */
    uint32_t uAttr = UINT32_MAX;
    bool     fValid;
    __asm__ __volatile__("larl %2, %0"
                         : "+r" (uAttr), "=@ccz" (fValid)
                         : "r" (uSel & 0xffff));
    return fValid ? uAttr : UINT32_MAX;
}

/*
 * Model-specific registers and extended state.
 */

RTDECL(uint64_t) ASMRdMsrEx(uint32_t uRegister, RTCCUINTREG uXDI) RT_NOEXCEPT
{
    uint32_t uLow, uHigh;
    __asm__ __volatile__("rdmsr"
                         : "=a" (uLow), "=d" (uHigh)
                         : "c" (uRegister), "D" (uXDI));
    return RT_MAKE_U64(uLow, uHigh);
}

RTDECL(void) ASMWrMsrEx(uint32_t uRegister, RTCCUINTREG uXDI, uint64_t u64Val) RT_NOEXCEPT
{
    __asm__ __volatile__("wrmsr"
                         :
                         : "c" (uRegister), "D" (uXDI), "a" ((uint32_t)u64Val), "d" ((uint32_t)(u64Val >> 32))
                         : "memory");
}

RTDECL(uint64_t) ASMGetXcr0(void) RT_NOEXCEPT
{
    uint32_t uLow, uHigh;
    __asm__ __volatile__("xgetbv" : "=a" (uLow), "=d" (uHigh) : "c" (0));
    return RT_MAKE_U64(uLow, uHigh);
}

RTDECL(void) ASMSetXcr0(uint64_t uXcr0) RT_NOEXCEPT
{
    __asm__ __volatile__("xsetbv"
                         :
                         : "c" (0), "a" ((uint32_t)uXcr0), "d" ((uint32_t)(uXcr0 >> 32))
                         : "memory");
}

RTDECL(void) ASMXSave(void *pvXStateArea, uint64_t fComponents) RT_NOEXCEPT
{
    __asm__ __volatile__("xsave64 (%0)"
                         :
                         : "r" (pvXStateArea), "a" ((uint32_t)fComponents), "d" ((uint32_t)(fComponents >> 32))
                         : "memory");
}

RTDECL(void) ASMXRstor(const void *pvXStateArea, uint64_t fComponents) RT_NOEXCEPT
{
    __asm__ __volatile__("xrstor64 (%0)"
                         :
                         : "r" (pvXStateArea), "a" ((uint32_t)fComponents), "d" ((uint32_t)(fComponents >> 32))
                         : "memory");
}

/*
 * ASMSerializeInstructionIRet: takes its return address off the stack, builds
 * an IRETQ frame of the current SS, the stack pointer as it is after the
 * return, RFLAGS, the current CS and the return address, and executes IRETQ,
 * which lands back in the caller with the stack as a RET would leave it.
 */
__asm__(
    "    .text\n"
    "    .p2align 4\n"
    "    .globl  ASMSerializeInstructionIRet\n"
    "    .type   ASMSerializeInstructionIRet, @function\n"
    "ASMSerializeInstructionIRet:\n"
    "    .cfi_startproc\n"
    "    endbr64\n"
    "    popq    %rcx\n"                /* return address; RSP is now the caller's */
    "    .cfi_adjust_cfa_offset -8\n"
    "    .cfi_register rip, rcx\n"
    "    movq    %rsp, %rdx\n"
    "    movl    %ss, %eax\n"
    "    pushq   %rax\n"                /* SS */
    "    pushq   %rdx\n"                /* RSP after the return */
    "    pushfq\n"                      /* RFLAGS */
    "    movl    %cs, %eax\n"
    "    pushq   %rax\n"                /* CS */
    "    pushq   %rcx\n"                /* RIP */
    "    iretq\n"
    "    .cfi_endproc\n"
    "    .size   ASMSerializeInstructionIRet, . - ASMSerializeInstructionIRet\n"
);
