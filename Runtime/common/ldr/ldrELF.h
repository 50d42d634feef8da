/*
 * The ELF structures the ELF interpreter reads (identification, file header,
 * section header, symbol and relocation entries of both classes), with
 * their sizes pinned, the per-class traits that let one implementation serve
 * ELF32 and ELF64, and the image record the interpreter builds at open and
 * its other operations work on.
 */
#ifndef RT_LDRELF_H
#define RT_LDRELF_H

#include "internal/ldr.h"

/* Identification bytes. */
#define RTLDRELF_EI_CLASS           4
#define RTLDRELF_EI_DATA            5
#define RTLDRELF_EI_NIDENT          16
#define RTLDRELF_CLASS32            1
#define RTLDRELF_CLASS64            2
#define RTLDRELF_DATA_LSB           1

/* File types. */
#define RTLDRELF_ET_REL             1
#define RTLDRELF_ET_EXEC            2
#define RTLDRELF_ET_DYN             3

/* Machines. */
#define RTLDRELF_EM_386             3
#define RTLDRELF_EM_486             6
#define RTLDRELF_EM_X86_64          62

/* Section types and flags. */
#define RTLDRELF_SHT_NULL           0
#define RTLDRELF_SHT_PROGBITS       1
#define RTLDRELF_SHT_SYMTAB         2
#define RTLDRELF_SHT_STRTAB         3
#define RTLDRELF_SHT_RELA           4
#define RTLDRELF_SHT_NOBITS         8
#define RTLDRELF_SHT_REL            9
#define RTLDRELF_SHF_WRITE          UINT64_C(0x1)
#define RTLDRELF_SHF_ALLOC          UINT64_C(0x2)
#define RTLDRELF_SHF_EXECINSTR      UINT64_C(0x4)

/* Special section indices of symbols. */
#define RTLDRELF_SHN_UNDEF          0
#define RTLDRELF_SHN_ABS            0xfff1

/* Symbol bindings. */
#define RTLDRELF_STB_GLOBAL         1
#define RTLDRELF_STB_WEAK           2

/* Relocation types. */
#define RTLDRELF_R_386_NONE         0
#define RTLDRELF_R_386_32           1
#define RTLDRELF_R_386_PC32         2
#define RTLDRELF_R_X86_64_NONE      0
#define RTLDRELF_R_X86_64_64        1
#define RTLDRELF_R_X86_64_PC32      2
#define RTLDRELF_R_X86_64_32        10
#define RTLDRELF_R_X86_64_32S       11

typedef struct RTLDRELF32EHDR
{
    uint8_t     e_ident[RTLDRELF_EI_NIDENT];
    uint16_t    e_type;
    uint16_t    e_machine;
    uint32_t    e_version;
    uint32_t    e_entry;
    uint32_t    e_phoff;
    uint32_t    e_shoff;
    uint32_t    e_flags;
    uint16_t    e_ehsize;
    uint16_t    e_phentsize;
    uint16_t    e_phnum;
    uint16_t    e_shentsize;
    uint16_t    e_shnum;
    uint16_t    e_shstrndx;
} RTLDRELF32EHDR;

typedef struct RTLDRELF64EHDR
{
    uint8_t     e_ident[RTLDRELF_EI_NIDENT];
    uint16_t    e_type;
    uint16_t    e_machine;
    uint32_t    e_version;
    uint64_t    e_entry;
    uint64_t    e_phoff;
    uint64_t    e_shoff;
    uint32_t    e_flags;
    uint16_t    e_ehsize;
    uint16_t    e_phentsize;
    uint16_t    e_phnum;
    uint16_t    e_shentsize;
    uint16_t    e_shnum;
    uint16_t    e_shstrndx;
} RTLDRELF64EHDR;

typedef struct RTLDRELF32SHDR
{
    uint32_t    sh_name;
    uint32_t    sh_type;
    uint32_t    sh_flags;
    uint32_t    sh_addr;
    uint32_t    sh_offset;
    uint32_t    sh_size;
    uint32_t    sh_link;
    uint32_t    sh_info;
    uint32_t    sh_addralign;
    uint32_t    sh_entsize;
} RTLDRELF32SHDR;

typedef struct RTLDRELF64SHDR
{
    uint32_t    sh_name;
    uint32_t    sh_type;
    uint64_t    sh_flags;
    uint64_t    sh_addr;
    uint64_t    sh_offset;
    uint64_t    sh_size;
    uint32_t    sh_link;
    uint32_t    sh_info;
    uint64_t    sh_addralign;
    uint64_t    sh_entsize;
} RTLDRELF64SHDR;

typedef struct RTLDRELF32SYM
{
    uint32_t    st_name;
    uint32_t    st_value;
    uint32_t    st_size;
    uint8_t     st_info;
    uint8_t     st_other;
    uint16_t    st_shndx;
} RTLDRELF32SYM;

typedef struct RTLDRELF64SYM
{
    uint32_t    st_name;
    uint8_t     st_info;
    uint8_t     st_other;
    uint16_t    st_shndx;
    uint64_t    st_value;
    uint64_t    st_size;
} RTLDRELF64SYM;

typedef struct RTLDRELF32REL
{
    uint32_t    r_offset;
    uint32_t    r_info;
} RTLDRELF32REL;

typedef struct RTLDRELF64RELA
{
    uint64_t    r_offset;
    uint64_t    r_info;
    int64_t     r_addend;
} RTLDRELF64RELA;

static_assert(sizeof(RTLDRELF32EHDR) == 52, "ELF32 header");
static_assert(sizeof(RTLDRELF64EHDR) == 64, "ELF64 header");
static_assert(sizeof(RTLDRELF32SHDR) == 40, "ELF32 section header");
static_assert(sizeof(RTLDRELF64SHDR) == 64, "ELF64 section header");
static_assert(sizeof(RTLDRELF32SYM) == 16, "ELF32 symbol");
static_assert(sizeof(RTLDRELF64SYM) == 24, "ELF64 symbol");
static_assert(sizeof(RTLDRELF32REL) == 8, "ELF32 REL entry");
static_assert(sizeof(RTLDRELF64RELA) == 24, "ELF64 RELA entry");

/** What differs between the classes: widths, sizes, machines, relocation format. */
struct RTLDRELFCLASS32
{
    typedef RTLDRELF32EHDR  Ehdr;
    typedef RTLDRELF32SHDR  Shdr;
    typedef RTLDRELF32SYM   Sym;
    typedef RTLDRELF32REL   Reloc;
    /** Width of addresses, offsets and sizes; header sums are computed in it. */
    typedef uint32_t        Word;
    static constexpr uint8_t    s_uClass     = RTLDRELF_CLASS32;
    static constexpr uint16_t   s_cbPhdr     = 32;
    static constexpr uint32_t   s_uRelocType = RTLDRELF_SHT_REL;
    static constexpr RTLDRARCH  s_enmArch    = RTLDRARCH_X86_32;
    static bool isMachine(uint16_t uMachine) { return uMachine == RTLDRELF_EM_386 || uMachine == RTLDRELF_EM_486; }
    static uint8_t  symBind(const Sym &S)         { return (uint8_t)(S.st_info >> 4); }
    static uint32_t relocType(const Reloc &R)     { return R.r_info & 0xff; }
    static uint32_t relocSym(const Reloc &R)      { return R.r_info >> 8; }
};

struct RTLDRELFCLASS64
{
    typedef RTLDRELF64EHDR  Ehdr;
    typedef RTLDRELF64SHDR  Shdr;
    typedef RTLDRELF64SYM   Sym;
    typedef RTLDRELF64RELA  Reloc;
    typedef uint64_t        Word;
    static constexpr uint8_t    s_uClass     = RTLDRELF_CLASS64;
    static constexpr uint16_t   s_cbPhdr     = 56;
    static constexpr uint32_t   s_uRelocType = RTLDRELF_SHT_RELA;
    static constexpr RTLDRARCH  s_enmArch    = RTLDRARCH_AMD64;
    static bool isMachine(uint16_t uMachine) { return uMachine == RTLDRELF_EM_X86_64; }
    static uint8_t  symBind(const Sym &S)         { return (uint8_t)(S.st_info >> 4); }
    static uint32_t relocType(const Reloc &R)     { return (uint32_t)(R.r_info & 0xff); }
    static uint64_t relocSym(const Reloc &R)      { return R.r_info >> 32; }
};

/** The ELF image record of one class. */
template<class Cls>
struct RTLDRELFIMAGE
{
    RTLDRMODINTERNAL        Core;
    /** The whole file (the reader's mapping), NULL until first needed. */
    const uint8_t          *pvBits;
    /** Copy of the file's header. */
    typename Cls::Ehdr      Ehdr;
    /** Working section headers: allocated sections have their laid-out address in sh_addr. */
    typename Cls::Shdr     *paShdrs;
    /** The section headers as read from the file (second half of the paShdrs block). */
    const typename Cls::Shdr *paOrgShdrs;
    /** Size of the laid-out image. */
    uint64_t                cbImage;
    /** The lowest allocated address of an executable or shared object; 0 for objects. */
    uint64_t                LinkAddress;
    /** The symbol table's section (UINT32_MAX when none), its entry count and entries (in the mapping). */
    uint32_t                iSymSh;
    uint32_t                cSyms;
    const uint8_t          *paSyms;
    /** The symbols' string table's section (UINT32_MAX when none), its size and bytes (in the mapping). */
    uint32_t                iStrSh;
    uint32_t                cbStr;
    const char             *pStr;
    /** The section-name table's size and bytes (in the mapping). */
    uint64_t                cbShStr;
    const char             *pShStr;
    /** How much of each name table its last terminator ends (set with the mapping): a name starting
     *  at or beyond it runs off the table, which is known without searching the table again. */
    uint32_t                cbStrTerminated;
    uint64_t                cbShStrTerminated;
    /** The address indexes of the conversions (made at the open): the allocated section holding a link
     *  address, the one ending at it, and the section whose span holds a laid-out address. */
    RTLDRSPANIDX            LinkIdx;
    RTLDRSPANIDX            LinkEndIdx;
    RTLDRSPANIDX            RvaIdx;
};
typedef RTLDRELFIMAGE<RTLDRELFCLASS32> RTLDRELF32IMAGE;
typedef RTLDRELFIMAGE<RTLDRELFCLASS64> RTLDRELF64IMAGE;

/** The opens of the two classes; rtldrElfOpen picks one by the identification. */
DECLHIDDEN(int) rtldrElf32Open(PRTLDRREADER pReader, RTLDRARCH enmArch, PRTLDRMOD phLdrMod) RT_NOEXCEPT;
DECLHIDDEN(int) rtldrElf64Open(PRTLDRREADER pReader, RTLDRARCH enmArch, PRTLDRMOD phLdrMod) RT_NOEXCEPT;

/** Makes the mapping (when there is none) and points the symbol, string and section-name tables into it. */
template<class Cls>
int rtldrElfMapBits(RTLDRELFIMAGE<Cls> *pImage) RT_NOEXCEPT;

/*
 * The symbol and relocation slots (ldrELFSymbols.cpp), instantiated there for both classes.
 */
template<class Cls>
DECLCALLBACK(int) rtldrElfEnumSymbols(PRTLDRMODINTERNAL pMod, unsigned fFlags, const void *pvBits, RTLDRADDR BaseAddress,
                                      PFNRTLDRENUMSYMS pfnCallback, void *pvUser) RT_NOEXCEPT;
template<class Cls>
DECLCALLBACK(int) rtldrElfGetSymbolEx(PRTLDRMODINTERNAL pMod, const void *pvBits, RTLDRADDR BaseAddress, uint32_t iOrdinal,
                                      const char *pszSymbol, PRTLDRADDR pValue) RT_NOEXCEPT;
template<class Cls>
DECLCALLBACK(int) rtldrElfGetBits(PRTLDRMODINTERNAL pMod, void *pvBits, RTLDRADDR BaseAddress, PFNRTLDRIMPORT pfnGetImport,
                                  void *pvUser) RT_NOEXCEPT;
template<class Cls>
DECLCALLBACK(int) rtldrElfRelocate(PRTLDRMODINTERNAL pMod, void *pvBits, RTLDRADDR NewBaseAddress,
                                   RTLDRADDR OldBaseAddress, PFNRTLDRIMPORT pfnGetImport, void *pvUser) RT_NOEXCEPT;
template<class Cls>
DECLCALLBACK(int) rtldrElfReadDbgInfo(PRTLDRMODINTERNAL pMod, uint32_t iDbgInfo, RTFOFF off, size_t cb,
                                      void *pvBuf) RT_NOEXCEPT;

/**
 * The relocation routines: one section's entries applied to its bytes at
 * pbSecWrite (section address SecAddr, cbSec bytes); i386 reads the stored
 * addends from pbSecRead.  Objects and linked images (debug sections only).
 */
DECLHIDDEN(int) rtldrElf32RelocateObject(RTLDRELF32IMAGE *pImage, RTLDRADDR BaseAddress, PFNRTLDRIMPORT pfnGetImport,
                                         void *pvUser, RTLDRADDR SecAddr, RTLDRADDR cbSec, const uint8_t *pbSecRead,
                                         uint8_t *pbSecWrite, const void *pvRelocs, RTLDRADDR cbRelocs) RT_NOEXCEPT;
DECLHIDDEN(int) rtldrElf64RelocateObject(RTLDRELF64IMAGE *pImage, RTLDRADDR BaseAddress, PFNRTLDRIMPORT pfnGetImport,
                                         void *pvUser, RTLDRADDR SecAddr, RTLDRADDR cbSec, const uint8_t *pbSecRead,
                                         uint8_t *pbSecWrite, const void *pvRelocs, RTLDRADDR cbRelocs) RT_NOEXCEPT;
DECLHIDDEN(int) rtldrElf32RelocateLinked(RTLDRELF32IMAGE *pImage, RTLDRADDR BaseAddress, PFNRTLDRIMPORT pfnGetImport,
                                         void *pvUser, RTLDRADDR SecAddr, RTLDRADDR cbSec, const uint8_t *pbSecRead,
                                         uint8_t *pbSecWrite, const void *pvRelocs, RTLDRADDR cbRelocs) RT_NOEXCEPT;
DECLHIDDEN(int) rtldrElf64RelocateLinked(RTLDRELF64IMAGE *pImage, RTLDRADDR BaseAddress, PFNRTLDRIMPORT pfnGetImport,
                                         void *pvUser, RTLDRADDR SecAddr, RTLDRADDR cbSec, const uint8_t *pbSecRead,
                                         uint8_t *pbSecWrite, const void *pvRelocs, RTLDRADDR cbRelocs) RT_NOEXCEPT;

#endif /* RT_LDRELF_H */
