/*
 * What the kLdr module layer shares with its format interpreters: their
 * operation tables, the create wrap-up every interpreter's create slot ends
 * with, the file-name fields every module carries and the reload code the
 * interpreters have in common.  Callers outside libs/kldr use kLdr.h only.
 */
#ifndef KLDR_KLDRINTERNAL_H
#define KLDR_KLDRINTERNAL_H

#include "kLdr.h"

/** The PE interpreter ("PE", kLdrModPE.cpp). */
extern const KLDRMODOPS g_kLdrModPEOps;
/** The Mach-O interpreter ("Mach-O", kLdrModMachO.cpp). */
extern const KLDRMODOPS g_kLdrModMachOOps;
/** The LX interpreter ("LX", kLdrModLX.cpp). */
extern const KLDRMODOPS g_kLdrModLXOps;

/**
 * The create wrap-up of every interpreter: with an architecture requested
 * (not KCPUARCH_UNKNOWN) that differs from the module's, KLDR_ERR_CPU_ARCH_MISMATCH
 * is returned and the caller frees what it built; otherwise the table and
 * the magic are stored and *ppMod gets the module.
 */
int  kLdrModFinishCreate(PCKLDRMODOPS pOps, KCPUARCH enmCpuArch, PKLDRMOD pMod, PPKLDRMOD ppMod);

/**
 * Fills the module's file-name fields: the reader's name (cchFilename bytes)
 * is copied to pszCopy, which lies in the module's block and has room for
 * the terminator, and the module name is its last part.
 */
void kLdrModInitNames(PKLDRMOD pMod, char *pszCopy, const char *pszFilename, size_t cchFilename);

/** The reload slot shared by the interpreters: KLDR_ERR_NOT_MAPPED without a mapping, else the reader's refresh. */
int  kLdrModReloadMapping(PKLDRMOD pMod, void *pvMapping);

#endif /* KLDR_KLDRINTERNAL_H */
