/*
 * Fuzz target: VFS chain specifications.  A text (mostly behind the
 * ":nelkvfs:" prefix) parsed with flags and leading and trailing actions
 * from the input.  A failure must leave no specification and stop inside the
 * text; an accepted specification must be well formed (valid kinds and
 * actions, each element's input kind the previous element's kind, non-empty
 * provider names, argument arrays ending in NULL, at most one driving
 * element at the recorded index, the first element's action as asked), and
 * writing it back as text with escapes must parse to the same elements.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/vfs.h>

namespace {

const char * const g_apszKinds[] = { NULL, "base", "vfs", "fss", "ios", "dir", "file", "sym" };

/** A name or argument with its delimiters escaped. */
std::string fuzzChainEscape(const char *psz)
{
    std::string s;
    for (; *psz; psz++)
    {
        if (*psz == '(' || *psz == ')' || *psz == ',' || *psz == '\\')
            s += '\\';
        s += *psz;
    }
    return s;
}

/** The parsed chain written back as text in the form the parser reads. */
std::string fuzzChainToText(PCRTVFSCHAINSPEC pSpec)
{
    std::string s = RTVFSCHAIN_SPEC_PREFIX;
    for (uint32_t i = 0; i < pSpec->cElements; i++)
    {
        PCRTVFSCHAINELEMSPEC p = &pSpec->paElements[i];
        if (p->enmAction == RTVFSCHAINACTION_PIPE)
            s += '|';
        else if (p->enmAction == RTVFSCHAINACTION_DRIVING)
            s += '>';
        s += g_apszKinds[p->enmType];
        s += '(';
        s += fuzzChainEscape(p->pszProvider);
        for (uint32_t iArg = 0; iArg < p->cArgs; iArg++)
            s += "," + fuzzChainEscape(p->papszArgs[iArg]);
        s += ')';
    }
    return s;
}

void fuzzChainCheckShape(PCRTVFSCHAINSPEC pSpec, uint32_t fFlags, RTVFSCHAINACTION enmLeading)
{
    FUZZ_CHECK(pSpec->cElements == 0 || pSpec->paElements != NULL);
    uint32_t cDriving = 0;
    for (uint32_t i = 0; i < pSpec->cElements; i++)
    {
        PCRTVFSCHAINELEMSPEC p = &pSpec->paElements[i];
        FUZZ_CHECK(p->enmType >= RTVFSOBJTYPE_BASE && p->enmType <= RTVFSOBJTYPE_SYMLINK);
        FUZZ_CHECK(p->enmTypeIn == (i == 0 ? RTVFSOBJTYPE_INVALID : pSpec->paElements[i - 1].enmType));
        FUZZ_CHECK(p->enmAction >= RTVFSCHAINACTION_NONE && p->enmAction <= RTVFSCHAINACTION_DRIVING);
        FUZZ_CHECK((p->enmAction == RTVFSCHAINACTION_NONE) == (i == 0 && p->enmAction == RTVFSCHAINACTION_NONE));
        if (i == 0 && !(fFlags & RTVFSCHAIN_PF_LEADING_ACTION_OPTIONAL))
            FUZZ_CHECK(p->enmAction == enmLeading);
        if (p->enmAction == RTVFSCHAINACTION_DRIVING)
        {
            cDriving++;
            FUZZ_CHECK(pSpec->iActionElement == (int32_t)i);
        }
        FUZZ_CHECK(p->pszProvider && *p->pszProvider);
        FUZZ_CHECK(p->cArgs == 0 || (p->papszArgs && p->papszArgs[p->cArgs] == NULL));
        for (uint32_t iArg = 0; iArg < p->cArgs; iArg++)
            FUZZ_CHECK(p->papszArgs[iArg] != NULL);
    }
    FUZZ_CHECK(cDriving <= 1);
    if (!cDriving)
        FUZZ_CHECK(pSpec->iActionElement == -1);
}

bool fuzzChainSame(PCRTVFSCHAINSPEC pA, PCRTVFSCHAINSPEC pB)
{
    if (pA->cElements != pB->cElements || pA->iActionElement != pB->iActionElement)
        return false;
    for (uint32_t i = 0; i < pA->cElements; i++)
    {
        PCRTVFSCHAINELEMSPEC a = &pA->paElements[i], b = &pB->paElements[i];
        if (   a->enmType != b->enmType || a->enmTypeIn != b->enmTypeIn || a->enmAction != b->enmAction
            || a->cArgs != b->cArgs || strcmp(a->pszProvider, b->pszProvider) != 0)
            return false;
        for (uint32_t iArg = 0; iArg < a->cArgs; iArg++)
            if (strcmp(a->papszArgs[iArg], b->papszArgs[iArg]) != 0)
                return false;
    }
    return true;
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    uint32_t const         fFlags      = In.byte() % 9;     /* 8 is refused */
    RTVFSCHAINACTION const enmLeading  = (RTVFSCHAINACTION)(In.byte() % 5);
    RTVFSCHAINACTION const enmTrailing = (RTVFSCHAINACTION)(In.byte() % 5);
    bool const             fPrefix     = In.byte() & 1;
    std::string const      strSpec     = (fPrefix ? RTVFSCHAIN_SPEC_PREFIX : "") + In.rest();
    FuzzCStr Spec(strSpec);
    size_t const cchSpec = strlen(Spec.get());

    PRTVFSCHAINSPEC pSpec    = (PRTVFSCHAINSPEC)1;
    const char     *pszError = (const char *)1;
    int rc = RTVfsChainSpecParse(Spec.get(), fFlags, enmLeading, enmTrailing, &pSpec, &pszError);
    if (fFlags > 7 || enmLeading < RTVFSCHAINACTION_NONE || enmLeading > RTVFSCHAINACTION_DRIVING)
    {
        FUZZ_CHECK(rc == VERR_INVALID_PARAMETER && pSpec == NULL && pszError == NULL);
        return 0;
    }
    FUZZ_CHECK(RTVfsChainIsSpec(Spec.get()) == (rc != VERR_VFS_CHAIN_NO_PREFIX));
    if (RT_FAILURE(rc))
    {
        FUZZ_CHECK(pSpec == NULL);
        FUZZ_CHECK(pszError >= Spec.get() && pszError <= Spec.get() + cchSpec);
        return 0;
    }
    FUZZ_CHECK(rc == VINF_SUCCESS && pszError == NULL && pSpec != NULL);
    fuzzChainCheckShape(pSpec, fFlags, enmLeading);

    /* Written back, the elements parse the same (a trailing operator is not kept). */
    if (pSpec->cElements > 0)
    {
        std::string const strAgain = fuzzChainToText(pSpec);
        PRTVFSCHAINSPEC pAgain = NULL;
        rc = RTVfsChainSpecParse(strAgain.c_str(), fFlags, enmLeading, enmTrailing, &pAgain, NULL);
        FUZZ_CHECK(rc == VINF_SUCCESS);
        FUZZ_CHECK(fuzzChainSame(pSpec, pAgain));
        RTVfsChainSpecFree(pAgain);
    }
    RTVfsChainSpecFree(pSpec);
    return 0;
}
