/*
 * The ELF interpreter's symbol and relocation side, for both classes:
 * symbol values, enumeration and look-up by name or index, laying a
 * relocatable object out into caller memory with its undefined symbols
 * resolved through the caller, the relocation routines (i386 REL and
 * x86-64 RELA, for objects and for linked images) and reading a debug
 * section with that section's own relocations applied.
 */
#include "ldrELF.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/string.h>

#include <string.h>


/*
 * Symbols.
 */

/** Copies symbol iSym out of the mapping (its offset need not be aligned). */
template<class Cls>
static void rtldrElfGetSym(RTLDRELFIMAGE<Cls> const *pImage, uint32_t iSym, typename Cls::Sym *pSym) RT_NOEXCEPT
{
    memcpy(pSym, pImage->paSyms + (size_t)iSym * sizeof(*pSym), sizeof(*pSym));
}


/**
 * The name of a symbol in the string table; a name offset outside the table,
 * or a name the table does not terminate, is refused.
 */
template<class Cls>
static int rtldrElfSymName(RTLDRELFIMAGE<Cls> const *pImage, uint32_t offName, const char **ppszName) RT_NOEXCEPT
{
    /* Below the table's last terminator a name is terminated inside the table. */
    if (offName >= pImage->cbStr || offName >= pImage->cbStrTerminated)
        return VERR_LDRELF_INVALID_SYMBOL_NAME_OFFSET;
    *ppszName = pImage->pStr + offName;
    return VINF_SUCCESS;
}


/** The value of a defined symbol for a base address. */
template<class Cls>
static int rtldrElfSymbolValue(RTLDRELFIMAGE<Cls> const *pImage, typename Cls::Sym const *pSym, RTLDRADDR BaseAddress,
                               PRTLDRADDR pValue) RT_NOEXCEPT
{
    if (pSym->st_shndx == RTLDRELF_SHN_ABS)
        *pValue = pSym->st_value;
    else if (pSym->st_shndx >= pImage->Ehdr.e_shnum)
        return VERR_BAD_EXE_FORMAT;
    else if (pImage->Ehdr.e_type == RTLDRELF_ET_REL)
        *pValue = pImage->paShdrs[pSym->st_shndx].sh_addr + (RTLDRADDR)pSym->st_value + BaseAddress;
    else
        *pValue = (RTLDRADDR)pSym->st_value - pImage->LinkAddress + BaseAddress;
    return VINF_SUCCESS;
}


template<class Cls>
DECLCALLBACK(int) rtldrElfEnumSymbols(PRTLDRMODINTERNAL pMod, unsigned fFlags, const void *pvBits, RTLDRADDR BaseAddress,
                                      PFNRTLDRENUMSYMS pfnCallback, void *pvUser) RT_NOEXCEPT
{
    RT_NOREF(pvBits);
    RTLDRELFIMAGE<Cls> *pImage = (RTLDRELFIMAGE<Cls> *)pMod;
    int rc = rtldrElfMapBits(pImage);
    if (RT_FAILURE(rc))
        return rc;

    for (uint32_t iSym = 1; iSym < pImage->cSyms; iSym++)
    {
        typename Cls::Sym Sym;
        rtldrElfGetSym(pImage, iSym, &Sym);
        if (Sym.st_shndx == RTLDRELF_SHN_UNDEF)
            continue;
        RTLDRADDR Value;
        if (Sym.st_shndx == RTLDRELF_SHN_ABS)
            Value = Sym.st_value;
        else if (Sym.st_shndx >= pImage->Ehdr.e_shnum)
            return VERR_BAD_EXE_FORMAT;
        else
        {
            rc = rtldrElfSymbolValue(pImage, &Sym, BaseAddress, &Value);
            if (RT_FAILURE(rc))
                return rc;
        }

        /* Symbols whose name cannot be read are passed over like nameless ones. */
        const char *pszName = NULL;
        if (RT_FAILURE(rtldrElfSymName(pImage, Sym.st_name, &pszName)) || !*pszName)
            continue;
        if (!(fFlags & RTLDR_ENUM_SYMBOL_FLAGS_ALL) && Cls::symBind(Sym) != RTLDRELF_STB_GLOBAL)
            continue;

        rc = pfnCallback(pMod, pszName, UINT32_MAX, Value, pvUser);
        if (rc != VINF_SUCCESS)
            return rc;
    }
    return VINF_SUCCESS;
}


template<class Cls>
DECLCALLBACK(int) rtldrElfGetSymbolEx(PRTLDRMODINTERNAL pMod, const void *pvBits, RTLDRADDR BaseAddress, uint32_t iOrdinal,
                                      const char *pszSymbol, PRTLDRADDR pValue) RT_NOEXCEPT
{
    RT_NOREF(pvBits);
    RTLDRELFIMAGE<Cls> *pImage = (RTLDRELFIMAGE<Cls> *)pMod;
    int rc = rtldrElfMapBits(pImage);
    if (RT_FAILURE(rc))
        return rc;

    typename Cls::Sym Sym;
    if (iOrdinal == UINT32_MAX)
    {
        size_t const cchSymbol = strlen(pszSymbol);
        uint32_t iSym;
        for (iSym = 1; iSym < pImage->cSyms; iSym++)
        {
            rtldrElfGetSym(pImage, iSym, &Sym);
            uint8_t const uBind = Cls::symBind(Sym);
            if (   Sym.st_shndx == RTLDRELF_SHN_UNDEF
                || (uBind != RTLDRELF_STB_GLOBAL && uBind != RTLDRELF_STB_WEAK))
                continue;
            if (Sym.st_name >= pImage->cbStr)
                return VERR_LDRELF_INVALID_SYMBOL_NAME_OFFSET;
            /* The name and its terminator must lie in the table. */
            if (   cchSymbol < pImage->cbStr - Sym.st_name
                && !memcmp(pImage->pStr + Sym.st_name, pszSymbol, cchSymbol + 1))
                break;
        }
        if (iSym >= pImage->cSyms)
            return VERR_SYMBOL_NOT_FOUND;
    }
    else
    {
        if (iOrdinal >= pImage->cSyms)
            return VERR_SYMBOL_NOT_FOUND;
        rtldrElfGetSym(pImage, iOrdinal, &Sym);
        uint8_t const uBind = Cls::symBind(Sym);
        if (   Sym.st_shndx == RTLDRELF_SHN_UNDEF
            || (uBind != RTLDRELF_STB_GLOBAL && uBind != RTLDRELF_STB_WEAK))
            return VERR_SYMBOL_NOT_FOUND;
    }
    return rtldrElfSymbolValue(pImage, &Sym, BaseAddress, pValue);
}


/*
 * Relocation.
 */

/** The resolver of debug-section relocations: no symbol is imported. */
static DECLCALLBACK(int) rtldrElfNoImports(RTLDRMOD hLdrMod, const char *pszModule, const char *pszSymbol, unsigned uSymbol,
                                    PRTLDRADDR pValue, void *pvUser) RT_NOEXCEPT
{
    RT_NOREF(hLdrMod, pszModule, pszSymbol, uSymbol, pValue, pvUser);
    return VERR_SYMBOL_NOT_FOUND;
}


/**
 * Steps shared by every relocation routine for one entry: the symbol (index
 * and name offset checked) and, for an undefined one, its value from the
 * resolver.  *pfUndefined tells whether the resolver gave the value.
 */
template<class Cls>
static int rtldrElfRelocSymbol(RTLDRELFIMAGE<Cls> *pImage, uint64_t iSym, PFNRTLDRIMPORT pfnGetImport, void *pvUser,
                               typename Cls::Sym *pSym, RTLDRADDR *pUndefValue, bool *pfUndefined) RT_NOEXCEPT
{
    if (iSym >= pImage->cSyms)
        return VERR_LDRELF_INVALID_SYMBOL_INDEX;
    rtldrElfGetSym(pImage, (uint32_t)iSym, pSym);
    if (pSym->st_name >= pImage->cbStr)
        return VERR_LDRELF_INVALID_SYMBOL_NAME_OFFSET;
    *pfUndefined = pSym->st_shndx == RTLDRELF_SHN_UNDEF;
    if (!*pfUndefined)
        return VINF_SUCCESS;
    const char *pszName = NULL;
    int rc = rtldrElfSymName(pImage, pSym->st_name, &pszName);
    if (RT_FAILURE(rc))
        return rc;
    RTLDRADDR Value = 0;
    rc = pfnGetImport(&pImage->Core, "", pszName, UINT32_MAX, &Value, pvUser);
    if (RT_FAILURE(rc))
        return rc;
    *pUndefValue = Value;
    return VINF_SUCCESS;
}


/** Whether a field of cbField bytes at offReloc lies inside a section of cbSec bytes. */
static bool rtldrElfFieldFits(uint64_t offReloc, uint64_t cbField, uint64_t cbSec) RT_NOEXCEPT
{
    return offReloc < cbSec && cbField <= cbSec - offReloc;
}


/**
 * Applies the i386 REL entries of one section; the addends are the words
 * stored at the places, read from pbSecRead.  Objects add the symbol values;
 * linked images move section-relative words by the distance between the
 * base address and the link address and add only imported values.
 */
static int rtldrElf32ApplyRelocs(RTLDRELF32IMAGE *pImage, RTLDRADDR BaseAddress, PFNRTLDRIMPORT pfnGetImport,
                                 void *pvUser, RTLDRADDR SecAddr, RTLDRADDR cbSec, const uint8_t *pbSecRead,
                                 uint8_t *pbSecWrite, const void *pvRelocs, RTLDRADDR cbRelocs, bool fLinked) RT_NOEXCEPT
{
    uint32_t const uBase  = (uint32_t)BaseAddress;
    uint32_t const uDelta = uBase - (uint32_t)pImage->LinkAddress;
    size_t const cRelocs = (size_t)(cbRelocs / sizeof(RTLDRELF32REL));
    for (size_t iRel = 0; iRel < cRelocs; iRel++)
    {
        RTLDRELF32REL Rel;
        memcpy(&Rel, (const uint8_t *)pvRelocs + iRel * sizeof(Rel), sizeof(Rel));
        uint32_t const uType = RTLDRELFCLASS32::relocType(Rel);
        if (uType == RTLDRELF_R_386_NONE)
            continue;

        RTLDRELF32SYM Sym;
        RTLDRADDR     UndefValue = 0;
        bool          fUndefined = false;
        int rc = rtldrElfRelocSymbol(pImage, RTLDRELFCLASS32::relocSym(Rel), pfnGetImport, pvUser, &Sym, &UndefValue,
                                     &fUndefined);
        if (RT_FAILURE(rc))
            return rc;
        bool const fAbs = !fUndefined && Sym.st_shndx == RTLDRELF_SHN_ABS;
        uint32_t S;
        if (fUndefined)
        {
            if (UndefValue > UINT32_MAX)
                return VERR_SYMBOL_VALUE_TOO_BIG;
            S = (uint32_t)UndefValue;
        }
        else if (fAbs)
            S = Sym.st_value;
        else if (Sym.st_shndx >= pImage->Ehdr.e_shnum)
            return fLinked ? VERR_LDRELF_INVALID_RELOCATION_OFFSET : VERR_BAD_EXE_FORMAT;
        else
            S = pImage->paShdrs[Sym.st_shndx].sh_addr + Sym.st_value + uBase;

        /* The place must lie in the section, then the type must be known, then its field must fit. */
        if (Rel.r_offset >= cbSec)
            return VERR_LDRELF_INVALID_RELOCATION_OFFSET;
        if (uType != RTLDRELF_R_386_32 && uType != RTLDRELF_R_386_PC32)
            return VERR_LDRELF_RELOCATION_NOT_SUPPORTED;
        if (!rtldrElfFieldFits(Rel.r_offset, sizeof(uint32_t), cbSec))
            return VERR_LDRELF_INVALID_RELOCATION_OFFSET;
        uint32_t const P = uBase + (uint32_t)SecAddr + Rel.r_offset;
        uint32_t uWord;
        memcpy(&uWord, pbSecRead + Rel.r_offset, sizeof(uWord));
        switch (uType)
        {
            case RTLDRELF_R_386_32:
                if (!fLinked || fUndefined)
                    uWord += S;
                else if (!fAbs)
                    uWord += uDelta;
                break;
            case RTLDRELF_R_386_PC32:
                if (!fLinked || fUndefined)
                    uWord += S - P;
                break;
            default:
                return VERR_LDRELF_RELOCATION_NOT_SUPPORTED;
        }
        memcpy(pbSecWrite + Rel.r_offset, &uWord, sizeof(uWord));
    }
    return VINF_SUCCESS;
}


/** Relocates one section of an i386 object (REL entries). */
DECLHIDDEN(int) rtldrElf32RelocateObject(RTLDRELF32IMAGE *pImage, RTLDRADDR BaseAddress, PFNRTLDRIMPORT pfnGetImport,
                                         void *pvUser, RTLDRADDR SecAddr, RTLDRADDR cbSec, const uint8_t *pbSecRead,
                                         uint8_t *pbSecWrite, const void *pvRelocs, RTLDRADDR cbRelocs) RT_NOEXCEPT
{
    return rtldrElf32ApplyRelocs(pImage, BaseAddress, pfnGetImport, pvUser, SecAddr, cbSec, pbSecRead, pbSecWrite,
                                 pvRelocs, cbRelocs, false /*fLinked*/);
}


/**
 * Relocates one section of an i386 executable or shared object by the
 * distance between the base address and the link address (debug sections).
 */
DECLHIDDEN(int) rtldrElf32RelocateLinked(RTLDRELF32IMAGE *pImage, RTLDRADDR BaseAddress, PFNRTLDRIMPORT pfnGetImport,
                                         void *pvUser, RTLDRADDR SecAddr, RTLDRADDR cbSec, const uint8_t *pbSecRead,
                                         uint8_t *pbSecWrite, const void *pvRelocs, RTLDRADDR cbRelocs) RT_NOEXCEPT
{
    return rtldrElf32ApplyRelocs(pImage, BaseAddress, pfnGetImport, pvUser, SecAddr, cbSec, pbSecRead, pbSecWrite,
                                 pvRelocs, cbRelocs, true /*fLinked*/);
}


/**
 * Applies the x86-64 RELA entries with the symbol values given; shared by
 * objects and linked images, which differ only in how a defined symbol's
 * value is found.
 */
static int rtldrElf64ApplyRelocs(RTLDRELF64IMAGE *pImage, RTLDRADDR BaseAddress, PFNRTLDRIMPORT pfnGetImport,
                                 void *pvUser, RTLDRADDR SecAddr, RTLDRADDR cbSec, uint8_t *pbSecWrite,
                                 const void *pvRelocs, RTLDRADDR cbRelocs, bool fLinked) RT_NOEXCEPT
{
    uint64_t const cRelocs = cbRelocs / sizeof(RTLDRELF64RELA);
    if (cRelocs > UINT32_MAX)
        return VERR_IMAGE_TOO_BIG;
    for (uint32_t iRel = 0; iRel < cRelocs; iRel++)
    {
        RTLDRELF64RELA Rela;
        memcpy(&Rela, (const uint8_t *)pvRelocs + (size_t)iRel * sizeof(Rela), sizeof(Rela));
        uint32_t const uType = RTLDRELFCLASS64::relocType(Rela);
        if (uType == RTLDRELF_R_X86_64_NONE)
            continue;

        RTLDRELF64SYM Sym;
        RTLDRADDR     S = 0;
        bool          fUndefined = false;
        int rc = rtldrElfRelocSymbol(pImage, RTLDRELFCLASS64::relocSym(Rela), pfnGetImport, pvUser, &Sym, &S,
                                     &fUndefined);
        if (RT_FAILURE(rc))
            return rc;
        if (fUndefined)
        { /* S is the resolver's value */ }
        else if (Sym.st_shndx == RTLDRELF_SHN_ABS)
            S = Sym.st_value;
        else if (Sym.st_shndx >= pImage->Ehdr.e_shnum)
            return fLinked ? VERR_LDRELF_INVALID_RELOCATION_OFFSET : VERR_BAD_EXE_FORMAT;
        else if (!fLinked)
            S = pImage->paShdrs[Sym.st_shndx].sh_addr + Sym.st_value + BaseAddress;
        else
            S = Sym.st_value - pImage->LinkAddress + BaseAddress;

        /* The place must lie in the section, then the type must be known, then its field must fit. */
        if (Rela.r_offset >= cbSec)
            return VERR_LDRELF_INVALID_RELOCATION_OFFSET;
        uint64_t cbField;
        switch (uType)
        {
            case RTLDRELF_R_X86_64_64:
                cbField = sizeof(uint64_t);
                break;
            case RTLDRELF_R_X86_64_PC32:
            case RTLDRELF_R_X86_64_32:
            case RTLDRELF_R_X86_64_32S:
                cbField = sizeof(uint32_t);
                break;
            default:
                return VERR_LDRELF_RELOCATION_NOT_SUPPORTED;
        }
        if (!rtldrElfFieldFits(Rela.r_offset, cbField, cbSec))
            return VERR_LDRELF_INVALID_RELOCATION_OFFSET;
        uint64_t const P = BaseAddress + SecAddr + Rela.r_offset;
        uint64_t const uValue = S + (uint64_t)Rela.r_addend;
        uint8_t *pbField = pbSecWrite + Rela.r_offset;
        bool fFits = true;
        switch (uType)
        {
            case RTLDRELF_R_X86_64_64:
                memcpy(pbField, &uValue, sizeof(uint64_t));
                break;
            case RTLDRELF_R_X86_64_PC32:
            {
                int64_t const iValue = (int64_t)(uValue - P);
                uint32_t const u32 = (uint32_t)iValue;
                memcpy(pbField, &u32, sizeof(u32));
                fFits = iValue == (int32_t)iValue;
                break;
            }
            case RTLDRELF_R_X86_64_32:
            {
                uint32_t const u32 = (uint32_t)uValue;
                memcpy(pbField, &u32, sizeof(u32));
                fFits = uValue <= UINT32_MAX;
                break;
            }
            case RTLDRELF_R_X86_64_32S:
            {
                uint32_t const u32 = (uint32_t)uValue;
                memcpy(pbField, &u32, sizeof(u32));
                fFits = (int64_t)uValue == (int32_t)(int64_t)uValue;
                break;
            }
            default:
                return VERR_LDRELF_RELOCATION_NOT_SUPPORTED;
        }
        if (!fFits)
            return VERR_SYMBOL_VALUE_TOO_BIG;
    }
    return VINF_SUCCESS;
}


/** Relocates one section of an x86-64 object (RELA entries). */
DECLHIDDEN(int) rtldrElf64RelocateObject(RTLDRELF64IMAGE *pImage, RTLDRADDR BaseAddress, PFNRTLDRIMPORT pfnGetImport,
                                         void *pvUser, RTLDRADDR SecAddr, RTLDRADDR cbSec, const uint8_t *pbSecRead,
                                         uint8_t *pbSecWrite, const void *pvRelocs, RTLDRADDR cbRelocs) RT_NOEXCEPT
{
    RT_NOREF(pbSecRead);
    return rtldrElf64ApplyRelocs(pImage, BaseAddress, pfnGetImport, pvUser, SecAddr, cbSec, pbSecWrite, pvRelocs,
                                 cbRelocs, false /*fLinked*/);
}


/**
 * Relocates one section of an x86-64 executable or shared object (debug
 * sections): a symbol defined in a section has its linked value moved to
 * the base address, S + A is written as for objects.
 */
DECLHIDDEN(int) rtldrElf64RelocateLinked(RTLDRELF64IMAGE *pImage, RTLDRADDR BaseAddress, PFNRTLDRIMPORT pfnGetImport,
                                         void *pvUser, RTLDRADDR SecAddr, RTLDRADDR cbSec, const uint8_t *pbSecRead,
                                         uint8_t *pbSecWrite, const void *pvRelocs, RTLDRADDR cbRelocs) RT_NOEXCEPT
{
    RT_NOREF(pbSecRead);
    return rtldrElf64ApplyRelocs(pImage, BaseAddress, pfnGetImport, pvUser, SecAddr, cbSec, pbSecWrite, pvRelocs,
                                 cbRelocs, true /*fLinked*/);
}


/** The routines of each class. */
template<class Cls> struct RTLDRELFRELOCATORS;
template<> struct RTLDRELFRELOCATORS<RTLDRELFCLASS32>
{
    static int object(RTLDRELF32IMAGE *p, RTLDRADDR B, PFNRTLDRIMPORT f, void *u, RTLDRADDR A, RTLDRADDR c,
                      const uint8_t *r, uint8_t *w, const void *pv, RTLDRADDR cb) RT_NOEXCEPT
    { return rtldrElf32RelocateObject(p, B, f, u, A, c, r, w, pv, cb); }
    static int linked(RTLDRELF32IMAGE *p, RTLDRADDR B, PFNRTLDRIMPORT f, void *u, RTLDRADDR A, RTLDRADDR c,
                      const uint8_t *r, uint8_t *w, const void *pv, RTLDRADDR cb) RT_NOEXCEPT
    { return rtldrElf32RelocateLinked(p, B, f, u, A, c, r, w, pv, cb); }
};
template<> struct RTLDRELFRELOCATORS<RTLDRELFCLASS64>
{
    static int object(RTLDRELF64IMAGE *p, RTLDRADDR B, PFNRTLDRIMPORT f, void *u, RTLDRADDR A, RTLDRADDR c,
                      const uint8_t *r, uint8_t *w, const void *pv, RTLDRADDR cb) RT_NOEXCEPT
    { return rtldrElf64RelocateObject(p, B, f, u, A, c, r, w, pv, cb); }
    static int linked(RTLDRELF64IMAGE *p, RTLDRADDR B, PFNRTLDRIMPORT f, void *u, RTLDRADDR A, RTLDRADDR c,
                      const uint8_t *r, uint8_t *w, const void *pv, RTLDRADDR cb) RT_NOEXCEPT
    { return rtldrElf64RelocateLinked(p, B, f, u, A, c, r, w, pv, cb); }
};


/** Only relocatable objects are laid out and relocated. */
template<class Cls>
static int rtldrElfCheckRelocatable(RTLDRELFIMAGE<Cls> const *pImage) RT_NOEXCEPT
{
    switch (pImage->Ehdr.e_type)
    {
        case RTLDRELF_ET_REL:   return VINF_SUCCESS;
        case RTLDRELF_ET_EXEC:  return VERR_LDRELF_EXEC;
        case RTLDRELF_ET_DYN:   return VERR_LDRELF_DYN;
        default:                return VERR_BAD_EXE_FORMAT;
    }
}


template<class Cls>
DECLCALLBACK(int) rtldrElfRelocate(PRTLDRMODINTERNAL pMod, void *pvBits, RTLDRADDR NewBaseAddress,
                                   RTLDRADDR OldBaseAddress, PFNRTLDRIMPORT pfnGetImport, void *pvUser) RT_NOEXCEPT
{
    RT_NOREF(OldBaseAddress);
    RTLDRELFIMAGE<Cls> *pImage = (RTLDRELFIMAGE<Cls> *)pMod;
    int rc = rtldrElfCheckRelocatable(pImage);
    if (RT_FAILURE(rc))
        return rc;
    if (Cls::s_uClass == RTLDRELF_CLASS32 && NewBaseAddress > UINT32_MAX)
        return VERR_IMAGE_BASE_TOO_HIGH;
    rc = rtldrElfMapBits(pImage);
    if (RT_FAILURE(rc))
        return rc;
    /* Without a resolver (RTLdrGetBits allows none) no undefined symbol can be resolved. */
    if (!pfnGetImport)
        pfnGetImport = rtldrElfNoImports;

    /* The relocation sections applied: those of the class's type for an allocated section. */
    unsigned const cShdrs = pImage->Ehdr.e_shnum;
    auto const isApplied = [&](typename Cls::Shdr const *pRelShdr)
    {
        return pRelShdr->sh_type == Cls::s_uRelocType
            && pRelShdr->sh_info < cShdrs
            && (pImage->paShdrs[pRelShdr->sh_info].sh_flags & RTLDRELF_SHF_ALLOC);
    };

    /* Sections with bytes in the file lie apart in a sound file, so the relocation sections applied fit
       in it together; more than the file means they overlap and would apply entries over and over. */
    RTFOFF const cbFile = pImage->Core.pReader->pfnSize(pImage->Core.pReader);
    uint64_t     cbAllRelocs = 0;
    for (unsigned iSh = 0; iSh < cShdrs; iSh++)
    {
        typename Cls::Shdr const *pRelShdr = &pImage->paShdrs[iSh];
        if (!isApplied(pRelShdr))
            continue;
        if ((uint64_t)pRelShdr->sh_size > (uint64_t)cbFile - cbAllRelocs)
            return VERR_BAD_EXE_FORMAT;
        cbAllRelocs += pRelShdr->sh_size;
    }

    uint8_t *pbBits = (uint8_t *)pvBits;
    for (unsigned iSh = 0; iSh < cShdrs; iSh++)
    {
        typename Cls::Shdr const *pRelShdr = &pImage->paShdrs[iSh];
        if (!isApplied(pRelShdr))
            continue;
        typename Cls::Shdr const *pTgt    = &pImage->paShdrs[pRelShdr->sh_info];
        typename Cls::Shdr const *pOrgTgt = &pImage->paOrgShdrs[pRelShdr->sh_info];
        /* The stored addends of i386 are read from the file; a section without bytes there has none. */
        if (Cls::s_uClass == RTLDRELF_CLASS32 && pTgt->sh_type == RTLDRELF_SHT_NOBITS && pTgt->sh_size)
            return VERR_BAD_EXE_FORMAT;
        if (!pRelShdr->sh_size)
            continue;
        const uint8_t *pbRead = pTgt->sh_type != RTLDRELF_SHT_NOBITS && pTgt->sh_size
                              ? pImage->pvBits + pOrgTgt->sh_offset : NULL;
        rc = RTLDRELFRELOCATORS<Cls>::object(pImage, NewBaseAddress, pfnGetImport, pvUser, pTgt->sh_addr, pTgt->sh_size,
                                             pbRead, pbBits + pTgt->sh_addr,
                                             pImage->pvBits + pRelShdr->sh_offset, pRelShdr->sh_size);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}


template<class Cls>
DECLCALLBACK(int) rtldrElfGetBits(PRTLDRMODINTERNAL pMod, void *pvBits, RTLDRADDR BaseAddress, PFNRTLDRIMPORT pfnGetImport,
                                  void *pvUser) RT_NOEXCEPT
{
    RTLDRELFIMAGE<Cls> *pImage = (RTLDRELFIMAGE<Cls> *)pMod;
    int rc = rtldrElfCheckRelocatable(pImage);
    if (RT_FAILURE(rc))
        return rc;

    uint8_t *pbBits = (uint8_t *)pvBits;
    PRTLDRREADER pReader = pImage->Core.pReader;
    for (unsigned iSh = 0; iSh < pImage->Ehdr.e_shnum; iSh++)
    {
        typename Cls::Shdr const *pShdr = &pImage->paShdrs[iSh];
        if (!(pShdr->sh_flags & RTLDRELF_SHF_ALLOC))
            continue;
        if (pShdr->sh_type == RTLDRELF_SHT_NOBITS)
            memset(pbBits + pShdr->sh_addr, 0, (size_t)pShdr->sh_size);
        else if (pShdr->sh_size)
        {
            rc = pReader->pfnRead(pReader, pbBits + pShdr->sh_addr, (size_t)pShdr->sh_size, (RTFOFF)pShdr->sh_offset);
            if (RT_FAILURE(rc))
                return rc;
        }
    }
    return pImage->Core.pOps->pfnRelocate(pMod, pvBits, BaseAddress, ~(RTLDRADDR)0, pfnGetImport, pvUser);
}


/*
 * Debug sections.
 */

template<class Cls>
DECLCALLBACK(int) rtldrElfReadDbgInfo(PRTLDRMODINTERNAL pMod, uint32_t iDbgInfo, RTFOFF off, size_t cb, void *pvBuf) RT_NOEXCEPT
{
    RTLDRELFIMAGE<Cls> *pImage = (RTLDRELFIMAGE<Cls> *)pMod;
    unsigned const cShdrs = pImage->Ehdr.e_shnum;
    if (iDbgInfo >= cShdrs || iDbgInfo + 1 >= cShdrs)
        return VERR_INVALID_PARAMETER;
    unsigned const iSh = iDbgInfo + 1;
    typename Cls::Shdr const *pShdr = &pImage->paShdrs[iSh];
    if (   pShdr->sh_type != RTLDRELF_SHT_PROGBITS
        || (pShdr->sh_flags & RTLDRELF_SHF_ALLOC)
        || (RTFOFF)pShdr->sh_offset != off
        || pShdr->sh_size != cb)
        return VERR_INVALID_PARAMETER;
    PRTLDRREADER pReader = pImage->Core.pReader;
    RTFOFF const cbFile = pReader->pfnSize(pReader);
    if (off < 0 || off > cbFile || (uint64_t)cb > (uint64_t)(cbFile - off))
        return VERR_INVALID_PARAMETER;

    int rc;
    if (pImage->pvBits)
        memcpy(pvBuf, pImage->pvBits + off, cb);
    else
    {
        rc = pReader->pfnRead(pReader, pvBuf, cb, off);
        if (RT_FAILURE(rc))
            return rc;
    }

    /* The section's relocations: usually the next section, else any that names it. */
    typename Cls::Shdr const *pRelShdr = NULL;
    auto const isRelocsOf = [&](typename Cls::Shdr const *p)
    {
        return p->sh_info == iSh && (p->sh_type == RTLDRELF_SHT_REL || p->sh_type == RTLDRELF_SHT_RELA);
    };
    if (iSh + 1 < cShdrs && isRelocsOf(&pImage->paShdrs[iSh + 1]))
        pRelShdr = &pImage->paShdrs[iSh + 1];
    else
        for (unsigned i = 0; i < cShdrs && !pRelShdr; i++)
            if (isRelocsOf(&pImage->paShdrs[i]))
                pRelShdr = &pImage->paShdrs[i];
    if (!pRelShdr || !pRelShdr->sh_size)
        return VINF_SUCCESS;

    /* The relocations refer to the symbol table, which is read from the mapping. */
    rc = rtldrElfMapBits(pImage);
    if (RT_FAILURE(rc))
        return rc;
    const uint8_t *pbRelocs = pImage->pvBits + pRelShdr->sh_offset;
    uint8_t *pbBuf = (uint8_t *)pvBuf;
    if (pImage->Ehdr.e_type == RTLDRELF_ET_REL)
        return RTLDRELFRELOCATORS<Cls>::object(pImage, pImage->LinkAddress, rtldrElfNoImports, NULL, pShdr->sh_addr,
                                               pShdr->sh_size, pbBuf, pbBuf, pbRelocs, pRelShdr->sh_size);
    return RTLDRELFRELOCATORS<Cls>::linked(pImage, pImage->LinkAddress, rtldrElfNoImports, NULL, pShdr->sh_addr,
                                           pShdr->sh_size, pbBuf, pbBuf, pbRelocs, pRelShdr->sh_size);
}


/*
 * The slots' instances for both classes (the operation tables are in
 * ldrELFRelocatable.cpp).
 */
#define RTLDRELF_INSTANTIATE(a_Cls) \
    template DECLCALLBACK(int) rtldrElfEnumSymbols<a_Cls>(PRTLDRMODINTERNAL, unsigned, const void *, RTLDRADDR, \
                                                          PFNRTLDRENUMSYMS, void *) RT_NOEXCEPT; \
    template DECLCALLBACK(int) rtldrElfGetSymbolEx<a_Cls>(PRTLDRMODINTERNAL, const void *, RTLDRADDR, uint32_t, \
                                                          const char *, PRTLDRADDR) RT_NOEXCEPT; \
    template DECLCALLBACK(int) rtldrElfGetBits<a_Cls>(PRTLDRMODINTERNAL, void *, RTLDRADDR, PFNRTLDRIMPORT, \
                                                      void *) RT_NOEXCEPT; \
    template DECLCALLBACK(int) rtldrElfRelocate<a_Cls>(PRTLDRMODINTERNAL, void *, RTLDRADDR, RTLDRADDR, \
                                                       PFNRTLDRIMPORT, void *) RT_NOEXCEPT; \
    template DECLCALLBACK(int) rtldrElfReadDbgInfo<a_Cls>(PRTLDRMODINTERNAL, uint32_t, RTFOFF, size_t, \
                                                          void *) RT_NOEXCEPT
RTLDRELF_INSTANTIATE(RTLDRELFCLASS32);
RTLDRELF_INSTANTIATE(RTLDRELFCLASS64);
