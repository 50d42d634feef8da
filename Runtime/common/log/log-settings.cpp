/*
 * Logger settings strings: the parsers of group settings, flags and
 * destinations, and the three printers that give the current settings back
 * in the same vocabulary.  The strings come from callers and from the
 * environment, so every parser stays inside the terminated string and
 * ignores or rejects what it does not understand.  The keyword tables here
 * are the single definition of the three vocabularies.
 */
#include "log-internal.h"

#include <nelk/err.h>
#include <nelk/path.h>
#include <nelk/string.h>
#include <nelk/strnum.h>

#include <string.h>

/** One row of the flag keyword table. */
typedef struct RTLOGFLAGKEYWORD
{
    const char *pszKeyword;
    // Holds the length without the terminator, because it is the strncmp length: a keyword matches
    // as soon as the text begins with it, whatever follows.
    uint8_t     cchKeyword;
    // True for a word that clears its bit when given plainly. "enabled" is the inverted word of
    // RTLOGFLAGS_DISABLED, so "enabled" clears that bit and "noenabled" sets it.
    bool        fInverted;
    uint32_t    fFlag;
} RTLOGFLAGKEYWORD;

// Fills the text and length columns of a row together. It works only on string literals, since
// sizeof of a pointer would give the pointer's size, and the length has to fit in a uint8_t.
#define RTLOG_KW(a_sz) a_sz, sizeof(a_sz) - 1

/** The flag keywords, matched as prefixes in this order. */
static const RTLOGFLAGKEYWORD g_aLogFlags[] =
{
    { RTLOG_KW("disabled"),     false, RTLOGFLAGS_DISABLED },
    { RTLOG_KW("enabled"),      true,  RTLOGFLAGS_DISABLED },
    { RTLOG_KW("buffered"),     false, RTLOGFLAGS_BUFFERED },
    { RTLOG_KW("unbuffered"),   true,  RTLOGFLAGS_BUFFERED },
    { RTLOG_KW("usecrlf"),      false, RTLOGFLAGS_USECRLF },
    { RTLOG_KW("uself"),        true,  RTLOGFLAGS_USECRLF },
    { RTLOG_KW("append"),       false, RTLOGFLAGS_APPEND },
    { RTLOG_KW("overwrite"),    true,  RTLOGFLAGS_APPEND },
    { RTLOG_KW("rel"),          false, RTLOGFLAGS_REL_TS },
    { RTLOG_KW("abs"),          true,  RTLOGFLAGS_REL_TS },
    { RTLOG_KW("dec"),          false, RTLOGFLAGS_DECIMAL_TS },
    { RTLOG_KW("hex"),          true,  RTLOGFLAGS_DECIMAL_TS },
    { RTLOG_KW("writethru"),    false, RTLOGFLAGS_WRITE_THROUGH },
    { RTLOG_KW("writethrough"), false, RTLOGFLAGS_WRITE_THROUGH },
    { RTLOG_KW("flush"),        false, RTLOGFLAGS_FLUSH },
    { RTLOG_KW("lockcnts"),     false, RTLOGFLAGS_PREFIX_LOCK_COUNTS },
    { RTLOG_KW("cpuid"),        false, RTLOGFLAGS_PREFIX_CPUID },
    { RTLOG_KW("pid"),          false, RTLOGFLAGS_PREFIX_PID },
    { RTLOG_KW("flagno"),       false, RTLOGFLAGS_PREFIX_FLAG_NO },
    { RTLOG_KW("flag"),         false, RTLOGFLAGS_PREFIX_FLAG },
    { RTLOG_KW("groupno"),      false, RTLOGFLAGS_PREFIX_GROUP_NO },
    { RTLOG_KW("group"),        false, RTLOGFLAGS_PREFIX_GROUP },
    { RTLOG_KW("tid"),          false, RTLOGFLAGS_PREFIX_TID },
    { RTLOG_KW("thread"),       false, RTLOGFLAGS_PREFIX_THREAD },
    { RTLOG_KW("custom"),       false, RTLOGFLAGS_PREFIX_CUSTOM },
    { RTLOG_KW("timeprog"),     false, RTLOGFLAGS_PREFIX_TIME_PROG },
    { RTLOG_KW("time"),         false, RTLOGFLAGS_PREFIX_TIME },
    { RTLOG_KW("msprog"),       false, RTLOGFLAGS_PREFIX_MS_PROG },
    { RTLOG_KW("tsc"),          false, RTLOGFLAGS_PREFIX_TSC },
    { RTLOG_KW("ts"),           false, RTLOGFLAGS_PREFIX_TS },
};

/** Destination keywords in table order. */
typedef enum RTLOGDESTKW
{
    // The enumerators number the rows of g_aLogDst: rtLogDestLookup returns a row index, and
    // RTLogDestinations casts it to this type for its switch. Both lists must stay in the same
    // order.
    kDestFile = 0, kDestDir, kDestHistory, kDestHistSize, kDestHistTime, kDestRingBuf,
    kDestStdOut, kDestStdErr, kDestDebugger, kDestCom, kDestUser
} RTLOGDESTKW;

/** One row of the destination keyword table. */
typedef struct RTLOGDESTKEYWORD
{
    const char *pszKeyword;
    uint8_t     cchKeyword;
    // Destination bit that the keyword switches, or 0 for the history words, which only set values
    // in the internal part. "dir" shares the bit of "file", so giving a directory also turns file
    // output on.
    uint32_t    fDest;
} RTLOGDESTKEYWORD;

static const RTLOGDESTKEYWORD g_aLogDst[] =
{
    { RTLOG_KW("file"),     RTLOGDEST_FILE },
    { RTLOG_KW("dir"),      RTLOGDEST_FILE },
    { RTLOG_KW("history"),  0 },
    { RTLOG_KW("histsize"), 0 },
    { RTLOG_KW("histtime"), 0 },
    { RTLOG_KW("ringbuf"),  RTLOGDEST_RINGBUF },
    { RTLOG_KW("stdout"),   RTLOGDEST_STDOUT },
    { RTLOG_KW("stderr"),   RTLOGDEST_STDERR },
    { RTLOG_KW("debugger"), RTLOGDEST_DEBUGGER },
    { RTLOG_KW("com"),      RTLOGDEST_COM },
    { RTLOG_KW("user"),     RTLOGDEST_USER },
};

/** One row of the level-word table. */
typedef struct RTLOGLEVELWORD
{
    const char *pszWord;
    uint8_t     cchWord;
    uint32_t    fBits;
} RTLOGLEVELWORD;

// Several spellings share a value. "e" is a combination: 0x15 is the "eo" bit 0x1, the "w" bit 0x4
// and the "l1" bit 0x10. A bare "l" means the second level, 0x20, and from "l1" to "l12" each
// level is one bit higher, ending at 0x8000.
static const RTLOGLEVELWORD g_aLogLevelWords[] =
{
    { RTLOG_KW("eo"),          0x1 },     { RTLOG_KW("enabledonly"), 0x1 },
    { RTLOG_KW("e"),           0x15 },    { RTLOG_KW("enabled"),     0x15 },
    { RTLOG_KW("l1"),          0x10 },    { RTLOG_KW("level1"),      0x10 },
    { RTLOG_KW("l"),           0x20 },    { RTLOG_KW("l2"),          0x20 },
    { RTLOG_KW("level2"),      0x20 },
    { RTLOG_KW("l3"),          0x40 },    { RTLOG_KW("level3"),      0x40 },
    { RTLOG_KW("l4"),          0x80 },    { RTLOG_KW("level4"),      0x80 },
    { RTLOG_KW("l5"),          0x100 },   { RTLOG_KW("level5"),      0x100 },
    { RTLOG_KW("l6"),          0x200 },   { RTLOG_KW("level6"),      0x200 },
    { RTLOG_KW("l7"),          0x400 },   { RTLOG_KW("level7"),      0x400 },
    { RTLOG_KW("l8"),          0x800 },   { RTLOG_KW("level8"),      0x800 },
    { RTLOG_KW("l9"),          0x1000 },  { RTLOG_KW("level9"),      0x1000 },
    { RTLOG_KW("l10"),         0x2000 },  { RTLOG_KW("level10"),     0x2000 },
    { RTLOG_KW("l11"),         0x4000 },  { RTLOG_KW("level11"),     0x4000 },
    { RTLOG_KW("l12"),         0x8000 },  { RTLOG_KW("level12"),     0x8000 },
    { RTLOG_KW("f"),           0x2 },     { RTLOG_KW("flow"),        0x2 },
    { RTLOG_KW("w"),           0x4 },     { RTLOG_KW("warn"),        0x4 },
    { RTLOG_KW("warning"),     0x4 },
    { RTLOG_KW("restrict"),    0x40000000 },
};
static_assert(RT_ELEMENTS(g_aLogFlags) == 30, "flag keywords");
// A new row also needs an enumerator at the same place in RTLOGDESTKW. The count catches a missing
// row here, but not two rows that have changed places.
static_assert(RT_ELEMENTS(g_aLogDst) == 11, "destination keywords");
static_assert(RT_ELEMENTS(g_aLogLevelWords) == 35, "level words");

/** Value a group gets when named without a level. */
#define RTLOG_GROUP_DEFAULT_VALUE   UINT32_C(0x11)


// Handles ASCII letters alone, so matching does not depend on the process locale.
static char rtLogToLower(char ch)
{
    return ch >= 'A' && ch <= 'Z' ? (char)(ch + ('a' - 'A')) : ch;
}

static char rtLogToUpper(char ch)
{
    return ch >= 'a' && ch <= 'z' ? (char)(ch - ('a' - 'A')) : ch;
}

static bool rtLogIsAlNum(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// The terminator does not count as blank, which lets the skipping loops run without a separate end
// test.
static bool rtLogIsBlank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}


/*
 * Group settings.
 */

/** Parses the value of a group instruction starting at a "." or "=". */
static uint32_t rtLogGroupParseValue(const char *psz)
{
    // Words are collected by OR, so ".e.f" gives 0x15 | 0x2 = 0x17. A "." with no known word after
    // it ends the scan and keeps what was gathered so far; with nothing gathered the value is 0,
    // and applying that changes no group.
    uint32_t fValue = 0;
    while (*psz == '.')
    {
        psz++;
        const RTLOGLEVELWORD *pMatch = nullptr;
        for (unsigned i = 0; i < RT_ELEMENTS(g_aLogLevelWords) && !pMatch; i++)
        {
            const RTLOGLEVELWORD *pWord = &g_aLogLevelWords[i];
            unsigned off = 0;
            // The test for the terminator keeps the comparison inside the string when the text is
            // shorter than the table word.
            while (off < pWord->cchWord && psz[off] && rtLogToLower(psz[off]) == pWord->pszWord[off])
                off++;
            // The word must end here, otherwise "l1" would match the start of ".l12". With this
            // test "l", "l1" and "l12" are told apart whatever their order in the table: for
            // ".l12" the first two are followed by a digit and rejected, and the last gives
            // 0x8000.
            if (off == pWord->cchWord && !rtLogIsAlNum(psz[off]))
                pMatch = pWord;
        }
        if (!pMatch)
            break;
        fValue |= pMatch->fBits;
        psz += pMatch->cchWord;
    }
    if (*psz == '=')
    {
        // A number replaces the bits collected from words before it. "=~" takes the complement, so
        // a number that converts to 1 yields 0xfffffffe, which is handy for naming all bits except
        // a few.
        if (psz[1] == '~')
            return ~(uint32_t)RTStrToInt32(&psz[2]);
        return (uint32_t)RTStrToInt32(&psz[1]);
    }
    return fValue;
}

/** Matches a group name against the mask [pchMask, pchEnd); on a match
    *ppszStop receives where the match stopped (item end, "." or "="). */
static bool rtLogGroupMatch(const char *pszName, const char *pchMask, const char *pchEnd, const char **ppszStop)
{
    // Groups without a name cannot be selected by a mask; "all" still reaches them, because it
    // does not go through this match.
    if (!pszName || !*pszName)
        return false;
    for (;;)
    {
        // The name is used up, so the mask must be too, apart from trailing stars and a value
        // part. Mask "d*v.e" on the name "dev" arrives here with "." as the stop, and the caller
        // then parses ".e".
        if (!*pszName)
        {
            while (pchMask < pchEnd && *pchMask == '*')
                pchMask++;
            if (pchMask == pchEnd || *pchMask == '.' || *pchMask == '=')
            {
                *ppszStop = pchMask;
                return true;
            }
            return false;
        }
        // Name characters remain but the mask is finished. A mask is therefore not a prefix: "dev"
        // does not select "dev_vga", while "dev*" does.
        if (pchMask == pchEnd)
            return false;
        if (*pchMask == '*')
        {
            while (pchMask < pchEnd && *pchMask == '*')
                pchMask++;
            if (pchMask == pchEnd || *pchMask == '.' || *pchMask == '=')
            {
                *ppszStop = pchMask;
                return true;
            }
            // After a star, the name is moved forward to the first place where the next mask
            // character occurs, lower case before upper case. That character cannot be 0, since
            // the item ends before the terminator, so strchr cannot hit the end of the name.
            const char *pszHit = strchr(pszName, rtLogToLower(*pchMask));
            if (!pszHit)
                pszHit = strchr(pszName, rtLogToUpper(*pchMask));
            if (!pszHit)
                return false;
            pszName = pszHit;
            // Neither side is consumed here; the next round compares the character just found with
            // the mask character and steps over both.
            continue;
        }
        if (rtLogToLower(*pszName) != rtLogToLower(*pchMask))
            return false;
        pszName++;
        pchMask++;
    }
}

/** ORs the value into a group word or clears its bits. */
static void rtLogGroupApply(uint32_t *pfGroup, uint32_t fValue, bool fEnable)
{
    // The update is one atomic read-modify-write, so two threads changing different bits of a word
    // do not lose each other's change. Enabling only adds bits: a value of 0x1 applied to a word
    // holding 0x2 leaves 0x3. Bits go away only through an item with a minus.
    if (fEnable)
        __atomic_or_fetch(pfGroup, fValue, __ATOMIC_RELAXED);
    else
        __atomic_and_fetch(pfGroup, ~fValue, __ATOMIC_RELAXED);
}

// Items are applied one after another, each to the result of the one before. "all -net" first adds
// 0x11 to every group and then clears 0x11 in the group "net". Masks that select nothing are
// ignored, and the function reports success for whatever text it gets.
RTDECL(int) RTLogGroupSettings(PRTLOGGER pLogger, const char *pszValue) RT_NOEXCEPT
{
    if (!pLogger)
        pLogger = rtLogDefaultOrCreate();
    if (!pLogger || !pszValue)
        return VINF_SUCCESS;

    const char *psz = pszValue;
    for (;;)
    {
        bool fEnable = true;
        // The end test has to come first, because strchr also finds the terminating 0 of its set.
        // Among several signs the last one wins, and blanks between a sign and its item keep the
        // sign, so "- net" still disables.
        while (*psz && strchr("+-; \t\n", *psz))
        {
            if (*psz == '-')
                fEnable = false;
            else if (*psz == '+' || *psz == ';')
                fEnable = true;
            psz++;
        }
        if (!*psz)
            break;

        const char *pchItem = psz;
        // A sign ends an item as a blank does, so "dev-net" enables "dev" and disables "net".
        while (*psz && !strchr(" \t+-", *psz))
            psz++;
        const char *pchEnd = psz;
        size_t const cchItem = (size_t)(pchEnd - pchItem);

        // "all" counts as the keyword only when it is the whole item or is followed by a value. A
        // longer name such as "allot" goes on to the mask match. The length test comes first so
        // that the three reads stay within the item.
        if (   cchItem >= 3
            && rtLogToLower(pchItem[0]) == 'a' && rtLogToLower(pchItem[1]) == 'l' && rtLogToLower(pchItem[2]) == 'l'
            && (cchItem == 3 || pchItem[3] == '.' || pchItem[3] == '='))
        {
            uint32_t const fValue = cchItem == 3 ? RTLOG_GROUP_DEFAULT_VALUE : rtLogGroupParseValue(&pchItem[3]);
            for (uint32_t iGroup = 0; iGroup < pLogger->cGroups; iGroup++)
                rtLogGroupApply(&pLogger->afGroups[iGroup], fValue, fEnable);
            continue;
        }

        // Without a name table there is nothing to match, so the item is dropped and parsing
        // carries on with the next one.
        const char * const *papszGroups = pLogger->pInt->papszGroups;
        if (!papszGroups)
            continue;
        for (uint32_t iGroup = 0; iGroup < pLogger->cGroups; iGroup++)
        {
            const char *pszStop = nullptr;
            if (!rtLogGroupMatch(papszGroups[iGroup], pchItem, pchEnd, &pszStop))
                continue;
            uint32_t const fValue = pszStop == pchEnd ? RTLOG_GROUP_DEFAULT_VALUE : rtLogGroupParseValue(pszStop);
            rtLogGroupApply(&pLogger->afGroups[iGroup], fValue, fEnable);
        }
    }
    return VINF_SUCCESS;
}

/** Appends the suffix of a group word; false when it does not fit. */
static bool rtLogGroupSuffix(char *pszBuf, size_t cchBuf, size_t *poff, uint32_t fGroup)
{
    // The space left includes the byte for the terminator, which the callers write after this
    // returns. They have already made sure that at least that one byte is free.
    size_t const cbLeft = cchBuf - *poff;
    // The default value gets no suffix, because a bare name parses back to the same 0x11.
    if (fGroup == RTLOG_GROUP_DEFAULT_VALUE)
        return true;
    if (fGroup == 0x33 || fGroup == 0x13)
    {
        const char  *pszSuffix = fGroup == 0x33 ? ".e.l.f" : ".e.f";
        size_t const cch       = strlen(pszSuffix);
        if (cbLeft < cch + 1)
            return false;
        memcpy(&pszBuf[*poff], pszSuffix, cch);
        *poff += cch;
        return true;
    }
    // Room for the longest number is asked for up front: "=", "0x", eight hexadecimal digits and
    // the terminator make 12 bytes. A shorter number is refused too when fewer bytes are left.
    if (cbLeft < 12)
        return false;
    pszBuf[(*poff)++] = '=';
    *poff += (size_t)RTStrFormatNumber(&pszBuf[*poff], fGroup, 16, 0, 0, RTSTR_F_SPECIAL | RTSTR_F_32BIT);
    return true;
}

RTDECL(int) RTLogGetGroupSettings(PRTLOGGER pLogger, char *pszBuf, size_t cchBuf) RT_NOEXCEPT
{
    // A buffer of size 0 cannot even take the terminator, so this is checked before the first
    // write.
    if (!cchBuf)
        return VERR_BUFFER_OVERFLOW;
    *pszBuf = '\0';
    if (!pLogger)
        pLogger = rtLogDefaultOrCreate();
    if (!pLogger || !pLogger->cGroups)
        return VINF_SUCCESS;

    size_t off = 0;
    // Equal words in all groups are printed as a single "all" item, which also works when the
    // logger has no group names. Only when they differ are the groups listed one by one.
    uint32_t const fFirst = rtLogLoadWord(pLogger->afGroups[0]);
    bool fAllSame = true;
    for (uint32_t iGroup = 1; iGroup < pLogger->cGroups && fAllSame; iGroup++)
        fAllSame = rtLogLoadWord(pLogger->afGroups[iGroup]) == fFirst;
    if (fAllSame)
    {
        if (cchBuf < 4)
            return VERR_BUFFER_OVERFLOW;
        memcpy(pszBuf, "all", 3);
        off = 3;
        bool const fFits = rtLogGroupSuffix(pszBuf, cchBuf, &off, fFirst);
        pszBuf[off] = '\0';
        return fFits ? VINF_SUCCESS : VERR_BUFFER_OVERFLOW;
    }

    const char * const *papszGroups = pLogger->pInt->papszGroups;
    for (uint32_t iGroup = 0; iGroup < pLogger->cGroups; iGroup++)
    {
        uint32_t const fGroup = rtLogLoadWord(pLogger->afGroups[iGroup]);
        const char *pszName = papszGroups ? papszGroups[iGroup] : nullptr;
        // Groups at 0 are left out. As the parser only adds bits for such items, applying the
        // printed text to another logger does not switch these groups off there.
        if (!fGroup || !pszName)
            continue;
        size_t const cchName = strlen(pszName);
        size_t const cchSep  = off ? 1 : 0;
        // Separator, name and terminator must fit together, so a name is never cut in half. With 3
        // characters written, a 4-character name needs 3 + 1 + 4 + 1 = 9 bytes.
        if (off + cchSep + cchName + 1 > cchBuf)
        {
            pszBuf[off] = '\0';
            return VERR_BUFFER_OVERFLOW;
        }
        if (cchSep)
            pszBuf[off++] = ' ';
        memcpy(&pszBuf[off], pszName, cchName);
        off += cchName;
        // The name is already in the buffer at this point. When its value does not fit, the text
        // ends in a bare name, which would read as the default value, so callers have to go by the
        // return code.
        if (!rtLogGroupSuffix(pszBuf, cchBuf, &off, fGroup))
        {
            pszBuf[off] = '\0';
            return VERR_BUFFER_OVERFLOW;
        }
    }
    pszBuf[off] = '\0';
    return VINF_SUCCESS;
}


/*
 * Flags.
 */

RTDECL(int) RTLogFlags(PRTLOGGER pLogger, const char *pszValue) RT_NOEXCEPT
{
    if (!pLogger)
        pLogger = rtLogDefaultOrCreate();
    if (!pLogger || !pszValue)
        return VINF_SUCCESS;

    const char *psz = pszValue;
    for (;;)
    {
        while (rtLogIsBlank(*psz))
            psz++;
        if (!*psz)
            break;

        // The prefix state belongs to one instruction. Negations toggle it, so "nono" cancels out,
        // and a "+" resets it to plain.
        bool fNo = false;
        for (;;)
        {
            if (psz[0] == 'n' && psz[1] == 'o')
            {
                fNo = !fNo;
                psz += 2;
            }
            else if (*psz == '-' || *psz == '!' || *psz == '~')
            {
                fNo = !fNo;
                psz++;
            }
            else if (*psz == '+')
            {
                fNo = false;
                psz++;
            }
            else
                break;
        }

        const RTLOGFLAGKEYWORD *pMatch = nullptr;
        // The first row that matches wins, so a longer keyword must stand before its own
        // beginning: "flagno" before "flag", "timeprog" before "time", "tsc" before "ts". With
        // "flag" first, the "no" of "flagno" would be left over and read as a negation. Unlike
        // group names, these words are case-sensitive.
        for (unsigned i = 0; i < RT_ELEMENTS(g_aLogFlags) && !pMatch; i++)
            if (!strncmp(psz, g_aLogFlags[i].pszKeyword, g_aLogFlags[i].cchKeyword))
                pMatch = &g_aLogFlags[i];
        if (pMatch)
        {
            // Sets the bit when the negation and the inversion agree. "disabled" (no, no) and
            // "noenabled" (yes, yes) set RTLOGFLAGS_DISABLED; "nodisabled" and "enabled" clear it.
            if (fNo == pMatch->fInverted)
                __atomic_or_fetch(&pLogger->fFlags, pMatch->fFlag, __ATOMIC_RELAXED);
            else
                __atomic_and_fetch(&pLogger->fFlags, ~pMatch->fFlag, __ATOMIC_RELAXED);
            psz += pMatch->cchKeyword;
        }
        else if (*psz)
            psz++;

        while (rtLogIsBlank(*psz) || *psz == ';')
            psz++;
    }
    return VINF_SUCCESS;
}

// Gives one word for each table row that describes the current state, in table order, so
// RTLogFlags can read the text back. A failed call leaves the whole words that did fit,
// terminated.
RTDECL(int) RTLogGetFlags(PRTLOGGER pLogger, char *pszBuf, size_t cchBuf) RT_NOEXCEPT
{
    if (!cchBuf)
        return VERR_BUFFER_OVERFLOW;
    *pszBuf = '\0';
    if (!pLogger)
        pLogger = rtLogDefaultOrCreate();
    if (!pLogger)
        return VINF_SUCCESS;

    // Working from one snapshot keeps paired words consistent; reading the live word for each row
    // could print both "disabled" and "enabled" if another thread changed it in between.
    uint32_t const fFlags = rtLogLoadWord(pLogger->fFlags);
    size_t off = 0;
    for (unsigned i = 0; i < RT_ELEMENTS(g_aLogFlags); i++)
    {
        bool const fSet = (fFlags & g_aLogFlags[i].fFlag) != 0;
        // A plain word is printed when its bit is set, an inverted one when it is clear, so a pair
        // such as "buffered" and "unbuffered" yields exactly one word. Write-through has two plain
        // rows and prints both spellings, which is harmless when read back.
        if (fSet == g_aLogFlags[i].fInverted)
            continue;
        size_t const cchSep = off ? 1 : 0;
        if (off + cchSep + g_aLogFlags[i].cchKeyword + 1 > cchBuf)
        {
            pszBuf[off] = '\0';
            return VERR_BUFFER_OVERFLOW;
        }
        if (cchSep)
            pszBuf[off++] = ' ';
        memcpy(&pszBuf[off], g_aLogFlags[i].pszKeyword, g_aLogFlags[i].cchKeyword);
        off += g_aLogFlags[i].cchKeyword;
    }
    pszBuf[off] = '\0';
    return VINF_SUCCESS;
}


/*
 * Destinations.
 */

/** The destination keyword the text begins with, or -1. */
static int rtLogDestLookup(const char *psz)
{
    for (unsigned i = 0; i < RT_ELEMENTS(g_aLogDst); i++)
        if (!strncmp(psz, g_aLogDst[i].pszKeyword, g_aLogDst[i].cchKeyword))
            return (int)i;
    return -1;
}

/** Length of a destination value: up to ";" or the end, or up to a run of
    blanks followed by ";" or by another destination instruction. */
static size_t rtLogDestValueLength(const char *pszValue)
{
    size_t cch = 0;
    for (;;)
    {
        // Blanks may be part of a value, as in a file name, and end it only when something
        // recognisable follows. In "file=my log.txt stdout" the first blank precedes no keyword
        // and stays, the second precedes "stdout", and the length is 10.
        char const ch = pszValue[cch];
        if (!ch || ch == ';')
            return cch;
        if (!rtLogIsBlank(ch))
        {
            cch++;
            continue;
        }
        size_t cchBlanks = 0;
        while (rtLogIsBlank(pszValue[cch + cchBlanks]))
            cchBlanks++;
        const char *pszAfter = &pszValue[cch + cchBlanks];
        if (*pszAfter == ';')
            return cch;
        if (!*pszAfter)
            return cch + cchBlanks;
        // A negated instruction such as "nostdout" ends the value as well, so the keyword is
        // looked up behind the "no" first.
        const char *pszKw = pszAfter[0] == 'n' && pszAfter[1] == 'o' ? pszAfter + 2 : pszAfter;
        int iKw = rtLogDestLookup(pszKw);
        if (iKw < 0 && pszKw != pszAfter)
        {
            pszKw = pszAfter;
            iKw   = rtLogDestLookup(pszKw);
        }
        if (iKw >= 0)
        {
            // The keyword has to stand as a complete word here. "my common.log" stays one value
            // although "common" begins with "com", but in "my user guide" the word "user" ends the
            // value after "my".
            char const chNext = pszKw[g_aLogDst[iKw].cchKeyword];
            if (!chNext || rtLogIsBlank(chNext) || chNext == ':' || chNext == ';' || chNext == '=')
                return cch;
        }
        cch += cchBlanks;
    }
}

/** Copies a value into a terminated buffer and converts it (32 or 64 bits). */
static int rtLogDestNumber(const char *pszValue, size_t cchValue, uint64_t *pu64, bool f64Bit)
{
    // The value is a slice of the settings string with more text possibly behind it, while the
    // conversion functions need a terminated string.
    char szNum[RTLOG_FILENAME_SIZE];
    int rc = RTStrCopyEx(szNum, sizeof(szNum), pszValue, cchValue);
    if (RT_FAILURE(rc))
        return rc;
    if (f64Bit)
        return RTStrToUInt64Full(szNum, 0, pu64);
    // Converting through a 32-bit variable makes an excessive number a matter for the 32-bit
    // conversion and leaves the upper half of the result 0, so callers may cast it back.
    uint32_t u32 = 0;
    rc = RTStrToUInt32Full(szNum, 0, &u32);
    *pu64 = u32;
    return rc;
}

/** Applies "dir=": the value, a slash and the current file-name part. */
static int rtLogDestSetDir(PRTLOGGERINTERNAL pInt, const char *pszValue, size_t cchValue)
{
    const char *pszName = RTPathFilename(pInt->szFilename);
    if (!pszName)
        pszName = "";
    size_t const cchName = strlen(pszName);
    // Directory, slash and name may fill 4099 bytes, leaving one for the terminator. With the name
    // "log.txt" the directory can be up to 4091 characters long.
    if (cchName + cchValue + 1 > RTLOG_FILENAME_SIZE - 1)
        return VERR_OUT_OF_RANGE;
    // The new path is built aside because pszName points into szFilename; writing the directory
    // there directly could overwrite the name before it is copied.
    char szNew[RTLOG_FILENAME_SIZE];
    memcpy(szNew, pszValue, cchValue);
    szNew[cchValue] = '\0';
    // Stripping first avoids a doubled slash: "/tmp/" and "/tmp" both give "/tmp/log.txt". It can
    // only shorten the text, so the length check above still holds.
    RTPathStripTrailingSlash(szNew);
    size_t off = strlen(szNew);
    szNew[off++] = '/';
    memcpy(&szNew[off], pszName, cchName + 1);
    memcpy(pInt->szFilename, szNew, off + cchName + 1);
    return VINF_SUCCESS;
}

// Instructions take effect from left to right, and the first one that is not understood stops the
// call. What was applied before it stays: "stdout bogus" turns standard output on and then returns
// VERR_INVALID_PARAMETER.
RTDECL(int) RTLogDestinations(PRTLOGGER pLogger, const char *pszValue) RT_NOEXCEPT
{
    if (!pLogger)
        pLogger = rtLogDefaultOrCreate();
    if (!pLogger || !pszValue)
        return VINF_SUCCESS;
    PRTLOGGERINTERNAL pInt = pLogger->pInt;

    const char *psz = pszValue;
    for (;;)
    {
        while (rtLogIsBlank(*psz))
            psz++;
        if (!*psz)
            return VINF_SUCCESS;

        bool fNo = false;
        if (psz[0] == 'n' && psz[1] == 'o')
        {
            fNo = true;
            psz += 2;
        }
        int const iKw = rtLogDestLookup(psz);
        if (iKw < 0)
            return VERR_INVALID_PARAMETER;
        // The bit is switched before any value is examined, so it stays changed even when the
        // value is then rejected.
        if (g_aLogDst[iKw].fDest)
        {
            if (fNo)
                __atomic_and_fetch(&pLogger->fDestFlags, ~g_aLogDst[iKw].fDest, __ATOMIC_RELAXED);
            else
                __atomic_or_fetch(&pLogger->fDestFlags, g_aLogDst[iKw].fDest, __ATOMIC_RELAXED);
        }
        psz += g_aLogDst[iKw].cchKeyword;
        while (rtLogIsBlank(*psz))
            psz++;

        if (*psz == '=' || *psz == ':')
        {
            // Blanks before "=" were skipped, but the value starts right behind the sign, so a
            // blank there belongs to it.
            const char  *pszVal   = psz + 1;
            size_t const cchValue = rtLogDestValueLength(pszVal);
            uint64_t     u64      = 0;
            int          rc       = VINF_SUCCESS;
            switch ((RTLOGDESTKW)iKw)
            {
                case kDestFile:
                    if (fNo)
                        return VERR_INVALID_PARAMETER;
                    if (cchValue > RTLOG_FILENAME_SIZE - 1)
                        return VERR_OUT_OF_RANGE;
                    // Replaces the stored name and nothing else; no file is opened or closed at
                    // this point.
                    memcpy(pInt->szFilename, pszVal, cchValue);
                    pInt->szFilename[cchValue] = '\0';
                    break;

                case kDestDir:
                    if (fNo)
                        return VERR_INVALID_PARAMETER;
                    rc = rtLogDestSetDir(pInt, pszVal, cchValue);
                    if (RT_FAILURE(rc))
                        return rc;
                    break;

                case kDestHistory:
                    if (fNo)
                    {
                        pInt->cHistory = 0;
                        break;
                    }
                    rc = rtLogDestNumber(pszVal, cchValue, &u64, false);
                    if (RT_FAILURE(rc))
                        return rc;
                    if (u64 >= RTLOG_HISTORY_LIMIT)
                        return rc;
                    pInt->cHistory = (uint32_t)u64;
                    break;

                case kDestHistSize:
                    if (fNo)
                    {
                        pInt->cbHistoryFileMax = UINT64_MAX;
                        break;
                    }
                    rc = rtLogDestNumber(pszVal, cchValue, &u64, true);
                    if (RT_FAILURE(rc))
                        return rc;
                    // A size of 0 stands for no limit and is stored as UINT64_MAX, the same as
                    // "nohistsize=". RTLogGetDestinations recognises that value and leaves the
                    // setting out.
                    pInt->cbHistoryFileMax = u64 ? u64 : UINT64_MAX;
                    break;

                case kDestHistTime:
                    if (fNo)
                    {
                        pInt->cSecsHistoryTimeSlot = UINT32_MAX;
                        break;
                    }
                    rc = rtLogDestNumber(pszVal, cchValue, &u64, false);
                    if (RT_FAILURE(rc))
                        return rc;
                    pInt->cSecsHistoryTimeSlot = u64 ? (uint32_t)u64 : UINT32_MAX;
                    break;

                case kDestRingBuf:
                {
                    if (fNo)
                        return VERR_INVALID_PARAMETER;
                    rc = rtLogDestNumber(pszVal, cchValue, &u64, false);
                    if (RT_FAILURE(rc))
                        return rc;
                    // The size is brought into range and rounded up to a multiple of 64, so 5000
                    // becomes 5056. The upper limit is tested before the rounding, which keeps the
                    // addition of 63 from overflowing, and the default and both limits are already
                    // multiples of 64.
                    uint32_t cbRingBuf = (uint32_t)u64;
                    if (!cbRingBuf)
                        cbRingBuf = RTLOG_RINGBUF_DEFAULT;
                    else if (cbRingBuf < RTLOG_RINGBUF_MIN)
                        cbRingBuf = RTLOG_RINGBUF_MIN;
                    else if (cbRingBuf > RTLOG_RINGBUF_MAX)
                        cbRingBuf = RTLOG_RINGBUF_MAX;
                    else
                        cbRingBuf = (cbRingBuf + 63) & ~UINT32_C(63);
                    /* A created logger resizes at once (which records the size);
                       before that the size is only kept for creation. */
                    if (!pInt->fCreated)
                        pInt->cbRingBuf = cbRingBuf;
                    else
                    {
                        rc = rtLogRingBufAdjust(pLogger, cbRingBuf, false /*fForce*/);
                        if (RT_FAILURE(rc))
                            return rc;
                    }
                    break;
                }

                // The remaining keywords, such as "stdout" or "com", take no value.
                default:
                    return VERR_INVALID_PARAMETER;
            }
            psz = pszVal + cchValue;
            // Steps over the ";" or the one blank that ended the value, but never past the
            // terminator.
            if (*psz)
                psz++;
        }
        else if (iKw == kDestRingBuf && !fNo && pInt->fCreated && !pInt->pszRingBuf)
        {
            // Naming the ring buffer without a size on a logger that is already running sets it up
            // right away with the stored size. Before creation only the destination bit is
            // recorded.
            int rc = rtLogRingBufAdjust(pLogger, pInt->cbRingBuf, false /*fForce*/);
            if (RT_FAILURE(rc))
                return rc;
        }

        while (rtLogIsBlank(*psz) || *psz == ';')
            psz++;
    }
}

/** Appends a formatted piece with RTStrCopyP. */
static int rtLogDestAppendF(char **ppszBuf, size_t *pcbBuf, const char *pszFormat, uint64_t uValue)
{
    // The longest piece, " histsize=" with a 20-digit number, takes 30 characters. The 64-bit
    // parameter also widens the smaller fields, as the "ll" formats need a 64-bit argument.
    char szPiece[64];
    RTStrPrintf(szPiece, sizeof(szPiece), pszFormat, uValue);
    return RTStrCopyP(ppszBuf, pcbBuf, szPiece);
}

RTDECL(int) RTLogGetDestinations(PRTLOGGER pLogger, char *pszBuf, size_t cchBuf) RT_NOEXCEPT
{
    // An empty buffer is reported here as VERR_INVALID_PARAMETER, whereas the group and flag
    // printers return VERR_BUFFER_OVERFLOW for it.
    if (!cchBuf)
        return VERR_INVALID_PARAMETER;
    *pszBuf = '\0';
    if (!pLogger)
        pLogger = rtLogDefaultOrCreate();
    if (!pLogger)
        return VINF_SUCCESS;
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    uint32_t const fDest = rtLogLoadWord(pLogger->fDestFlags);

    static const struct { uint32_t fDest; const char *pszKeyword; } s_aSimple[] =
    {
        { RTLOGDEST_STDOUT, "stdout" }, { RTLOGDEST_STDERR, "stderr" }, { RTLOGDEST_DEBUGGER, "debugger" },
        { RTLOGDEST_COM, "com" },       { RTLOGDEST_USER, "user" },
    };
    char  *psz   = pszBuf;
    size_t cbBuf = cchBuf;
    int    rc    = VINF_SUCCESS;
    for (unsigned i = 0; i < RT_ELEMENTS(s_aSimple); i++)
    {
        if (!(fDest & s_aSimple[i].fDest))
            continue;
        // The write position tells whether anything has been printed yet, so the separator goes
        // between items and never in front of the first.
        if (psz != pszBuf && RT_FAILURE(rc = RTStrCopyP(&psz, &cbBuf, " ")))
            return rc;
        if (RT_FAILURE(rc = RTStrCopyP(&psz, &cbBuf, s_aSimple[i].pszKeyword)))
            return rc;
    }

    // The history settings appear only while file output is on. A file name with blanks in it can
    // still be read back, because the keyword after it, such as "history=", marks its end for
    // rtLogDestValueLength.
    if (fDest & RTLOGDEST_FILE)
    {
        if (RT_FAILURE(rc = RTStrCopyP(&psz, &cbBuf, psz != pszBuf ? " file=" : "file=")))
            return rc;
        if (RT_FAILURE(rc = RTStrCopyP(&psz, &cbBuf, pInt->szFilename)))
            return rc;
        if (pInt->cHistory && RT_FAILURE(rc = rtLogDestAppendF(&psz, &cbBuf, " history=%llu", pInt->cHistory)))
            return rc;
        if (   pInt->cbHistoryFileMax != UINT64_MAX
            && RT_FAILURE(rc = rtLogDestAppendF(&psz, &cbBuf, " histsize=%llu", pInt->cbHistoryFileMax)))
            return rc;
        if (   pInt->cSecsHistoryTimeSlot != UINT32_MAX
            && RT_FAILURE(rc = rtLogDestAppendF(&psz, &cbBuf, " histtime=%llu", pInt->cSecsHistoryTimeSlot)))
            return rc;
    }

    if (fDest & RTLOGDEST_RINGBUF)
    {
        bool const fFirst = psz == pszBuf;
        /* A size of 0 has not been chosen yet and stands for the default. */
        if (pInt->cbRingBuf == RTLOG_RINGBUF_DEFAULT || pInt->cbRingBuf == 0)
            rc = RTStrCopyP(&psz, &cbBuf, fFirst ? "ringbuf" : " ringbuf");
        else
            rc = rtLogDestAppendF(&psz, &cbBuf, fFirst ? "ringbuf=%#llx" : " ringbuf=%#llx", pInt->cbRingBuf);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}
