/*
 * Environment blocks and the process environment.
 *
 * An environment block (RTENV) is a private, editable set of "NAME=value"
 * variables held by the library: built empty, cloned from the process
 * environment or another block, or imported from a Windows UTF-16 block, and
 * exported as a UTF-16 or UTF-8 block or as an array for starting processes.
 * A change record is a block of pending sets and unsets ("NAME" alone records
 * an unset) that RTEnvApplyChanges applies to another block.  The reserved
 * handle RTENV_DEFAULT stands for the process environment itself.
 *
 * The process-environment functions come in two families: the UTF-8 family
 * (RTEnvGetUtf8 ...), which converts to and from UTF-16, and the code-page
 * family (RTEnvGet ...), which passes bytes through; the latter are also
 * exported under the names ending in "Bad".
 */
#ifndef NELK_ENV_H
#define NELK_ENV_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** Handle of an environment block. */
typedef struct RTENVINTERNAL *RTENV;
typedef RTENV *PRTENV;
/** The process environment itself. */
#define RTENV_DEFAULT   ((RTENV)~(uintptr_t)0)
/** No environment. */
#define NIL_RTENV       ((RTENV)0)

/*
 * Environment blocks: life cycle.
 */
RTDECL(int)     RTEnvCreate(PRTENV phEnv) RT_NOEXCEPT;
RTDECL(int)     RTEnvCreateChangeRecord(PRTENV phEnv) RT_NOEXCEPT;
RTDECL(int)     RTEnvClone(PRTENV phEnv, RTENV hEnvToClone) RT_NOEXCEPT;
RTDECL(int)     RTEnvCloneUtf16Block(PRTENV phEnv, PCRTUTF16 pwszzBlock, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)     RTEnvDestroy(RTENV hEnv) RT_NOEXCEPT;
RTDECL(int)     RTEnvReset(RTENV hEnv) RT_NOEXCEPT;
RTDECL(bool)    RTEnvIsChangeRecord(RTENV hEnv) RT_NOEXCEPT;

/*
 * Environment blocks: by name.
 */
RTDECL(int)     RTEnvSetEx(RTENV hEnv, const char *pszVar, const char *pszValue) RT_NOEXCEPT;
RTDECL(int)     RTEnvPutEx(RTENV hEnv, const char *pszVarEqualValue) RT_NOEXCEPT;
RTDECL(int)     RTEnvUnsetEx(RTENV hEnv, const char *pszVar) RT_NOEXCEPT;
RTDECL(int)     RTEnvGetEx(RTENV hEnv, const char *pszVar, char *pszValue, size_t cbValue, size_t *pcchActual) RT_NOEXCEPT;
RTDECL(bool)    RTEnvExistEx(RTENV hEnv, const char *pszVar) RT_NOEXCEPT;
RTDECL(char *)  RTEnvDupEx(RTENV hEnv, const char *pszVar) RT_NOEXCEPT;

/*
 * Environment blocks: by index.
 */
RTDECL(uint32_t)     RTEnvCountEx(RTENV hEnv) RT_NOEXCEPT;
RTDECL(int)          RTEnvGetByIndexEx(RTENV hEnv, uint32_t iVar, char *pszVar, size_t cbVar,
                                       char *pszValue, size_t cbValue) RT_NOEXCEPT;
RTDECL(const char *) RTEnvGetByIndexRawEx(RTENV hEnv, uint32_t iVar) RT_NOEXCEPT;

/*
 * Environment blocks: export and applying change records.
 */
RTDECL(int)     RTEnvQueryUtf16Block(RTENV hEnv, PRTUTF16 *ppwszzBlock) RT_NOEXCEPT;
RTDECL(void)    RTEnvFreeUtf16Block(PRTUTF16 pwszzBlock) RT_NOEXCEPT;
RTDECL(int)     RTEnvQueryUtf8Block(RTENV hEnv, bool fSorted, char **ppszzBlock, size_t *pcbBlock) RT_NOEXCEPT;
RTDECL(void)    RTEnvFreeUtf8Block(char *pszzBlock) RT_NOEXCEPT;
RTDECL(char const * const *) RTEnvGetExecEnvP(RTENV hEnv) RT_NOEXCEPT;
RTDECL(int)     RTEnvApplyChanges(RTENV hEnvDst, RTENV hEnvChanges) RT_NOEXCEPT;

/*
 * The process environment, UTF-8 family.
 */
RTDECL(int)     RTEnvGetUtf8(const char *pszVar, char *pszValue, size_t cbValue, size_t *pcchActual) RT_NOEXCEPT;
RTDECL(bool)    RTEnvExistsUtf8(const char *pszVar) RT_NOEXCEPT;
RTDECL(int)     RTEnvSetUtf8(const char *pszVar, const char *pszValue) RT_NOEXCEPT;
RTDECL(int)     RTEnvPutUtf8(const char *pszVarEqualValue) RT_NOEXCEPT;
RTDECL(int)     RTEnvUnsetUtf8(const char *pszVar) RT_NOEXCEPT;

/*
 * The process environment, code-page family (and its "Bad" names).
 */
RTDECL(const char *) RTEnvGet(const char *pszVar) RT_NOEXCEPT;
RTDECL(const char *) RTEnvGetBad(const char *pszVar) RT_NOEXCEPT;
RTDECL(bool)    RTEnvExist(const char *pszVar) RT_NOEXCEPT;
RTDECL(bool)    RTEnvExistsBad(const char *pszVar) RT_NOEXCEPT;
RTDECL(int)     RTEnvSet(const char *pszVar, const char *pszValue) RT_NOEXCEPT;
RTDECL(int)     RTEnvSetBad(const char *pszVar, const char *pszValue) RT_NOEXCEPT;
RTDECL(int)     RTEnvPut(const char *pszVarEqualValue) RT_NOEXCEPT;
RTDECL(int)     RTEnvPutBad(const char *pszVarEqualValue) RT_NOEXCEPT;
RTDECL(int)     RTEnvUnset(const char *pszVar) RT_NOEXCEPT;
RTDECL(int)     RTEnvUnsetBad(const char *pszVar) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_ENV_H */
