/*
 * Command lines and argument vectors: the option parser (RTGetOpt and its
 * companions), and splitting a command line into an argument vector and
 * joining a vector back into one command line, in the quoting convention of
 * the Microsoft C run-time or of the Bourne shell (joining also without any
 * quoting).
 *
 * The parser walks an argument vector one option per call against a table of
 * definitions that the caller supplies, converting option values to typed
 * results in an RTGETOPTUNION.  A split vector is freed with RTGetOptArgvFree,
 * a joined string with RTStrFree (the UTF-16 form with RTUtf16Free).
 */
#ifndef NELK_GETOPT_H
#define NELK_GETOPT_H

#include <nelk/types.h>
#include <nelk/net.h>
#include <nelk/uuid.h>
#include <nelk/message.h>

RT_C_DECLS_BEGIN

/** @name Option value kinds: the low five bits of RTGETOPTDEF::fFlags.
 * @{ */
#define RTGETOPT_REQ_NOTHING                UINT32_C(0)
#define RTGETOPT_REQ_STRING                 UINT32_C(1)
#define RTGETOPT_REQ_INT8                   UINT32_C(2)
#define RTGETOPT_REQ_UINT8                  UINT32_C(3)
#define RTGETOPT_REQ_INT16                  UINT32_C(4)
#define RTGETOPT_REQ_UINT16                 UINT32_C(5)
#define RTGETOPT_REQ_INT32                  UINT32_C(6)
#define RTGETOPT_REQ_UINT32                 UINT32_C(7)
#define RTGETOPT_REQ_INT64                  UINT32_C(8)
#define RTGETOPT_REQ_UINT64                 UINT32_C(9)
/** An IPv4 address (RTGETOPTUNION::IPv4Addr). */
#define RTGETOPT_REQ_IPV4ADDR               UINT32_C(10)
/** An IPv4 network in CIDR notation (RTGETOPTUNION::CidrIPv4). */
#define RTGETOPT_REQ_IPV4CIDR               UINT32_C(11)
/** A MAC address (RTGETOPTUNION::MacAddr). */
#define RTGETOPT_REQ_MACADDR                UINT32_C(14)
/** A UUID (RTGETOPTUNION::Uuid). */
#define RTGETOPT_REQ_UUID                   UINT32_C(15)
/** A boolean written "on" or "off". */
#define RTGETOPT_REQ_BOOL_ONOFF             UINT32_C(16)
/** A boolean in many spellings (true/false, yes/no, on/off, 1/0, ...). */
#define RTGETOPT_REQ_BOOL                   UINT32_C(17)
/** The value-kind bits. */
#define RTGETOPT_REQ_MASK                   UINT32_C(0x1f)
/** @} */

/** @name Option definition flags.
 * @{ */
/** Integer values in hexadecimal only. */
#define RTGETOPT_FLAG_HEX                   UINT32_C(0x00010000)
/** Integer values in octal only. */
#define RTGETOPT_FLAG_OCT                   UINT32_C(0x00020000)
/** Integer values in decimal only. */
#define RTGETOPT_FLAG_DEC                   UINT32_C(0x00040000)
/** A decimal index follows the long name directly (--disk2). */
#define RTGETOPT_FLAG_INDEX                 UINT32_C(0x00080000)
/** The long name matches without regard to case. */
#define RTGETOPT_FLAG_ICASE                 UINT32_C(0x00100000)
/** The integer base bits. */
#define RTGETOPT_FLAG_BASE_MASK             UINT32_C(0x00070000)
/** @} */

/** @name RTGetOptInit flags.
 * @{ */
/** Options first: non-option arguments are moved behind all options. */
#define RTGETOPTINIT_FLAGS_OPTS_FIRST       UINT32_C(1)
/** No built-in help and version options. */
#define RTGETOPTINIT_FLAGS_NO_STD_OPTS      UINT32_C(2)
/** @} */

/** One option definition. */
typedef struct RTGETOPTDEF
{
    /** The long name with its dashes ("--verbose"), or NULL for a short-only option. */
    const char     *pszLong;
    /** The short option character, and the value RTGetOpt returns for this option. */
    int             iShort;
    /** The value kind (RTGETOPT_REQ_XXX) and RTGETOPT_FLAG_XXX bits. */
    uint32_t        fFlags;
} RTGETOPTDEF;
typedef RTGETOPTDEF *PRTGETOPTDEF;
typedef const RTGETOPTDEF *PCRTGETOPTDEF;

/** The parser state: allocated by the caller, filled by RTGetOptInit. */
typedef struct RTGETOPTSTATE
{
    /** Index of the next argument to look at. */
    int             iNext;
    /** The argument vector (reordered in place in options-first mode). */
    char          **argv;
    /** The argument count. */
    int             argc;
    /** The definition table. */
    PCRTGETOPTDEF   paOptions;
    /** The number of definitions. */
    size_t          cOptions;
    /** The next unparsed character of a short-option cluster, or NULL. */
    const char     *pszNextShort;
    /** The definition of the last option returned (NULL after errors and non-options). */
    PCRTGETOPTDEF   pDef;
    /** The index that followed an indexed long option; UINT32_MAX when none. */
    uint32_t        uIndex;
    /** RTGETOPTINIT_FLAGS_XXX. */
    uint32_t        fFlags;
    /** Non-option arguments set aside in options-first mode; INT32_MAX once
     * every remaining argument is a non-option. */
    int32_t         cNonOptions;
} RTGETOPTSTATE;
typedef RTGETOPTSTATE *PRTGETOPTSTATE;

/** The result of one RTGetOpt or RTGetOptFetchValue call. */
typedef union RTGETOPTUNION
{
    /** The definition found (options without value and most errors). */
    PCRTGETOPTDEF   pDef;
    /** A string value, or the argument text of a non-option or unknown option. */
    const char     *psz;
    int8_t          i8;
    uint8_t         u8;
    int16_t         i16;
    uint16_t        u16;
    int32_t         i32;
    uint32_t        u32;
    int64_t         i64;
    uint64_t        u64;
    /** An IPv4 address in network order. */
    RTNETADDRIPV4   IPv4Addr;
    /** An IPv4 network: address and mask, both in host order. */
    struct
    {
        uint32_t    IPv4Network;
        uint32_t    IPv4Netmask;
    } CidrIPv4;
    /** A MAC address. */
    RTMAC           MacAddr;
    /** A UUID. */
    RTUUID          Uuid;
    /** A boolean. */
    bool            f;
} RTGETOPTUNION;
typedef RTGETOPTUNION *PRTGETOPTUNION;
typedef const RTGETOPTUNION *PCRTGETOPTUNION;

/**
 * Prepares a parser state.
 *
 * @returns VINF_SUCCESS; VERR_INVALID_PARAMETER for flags above 3.  The table
 *          is not checked.
 * @param   pState      The state to fill.
 * @param   argc        The argument count.
 * @param   argv        The argument vector.
 * @param   paOptions   The definition table.
 * @param   cOptions    The number of definitions.
 * @param   iFirst      Index of the first argument to parse.
 * @param   fFlags      RTGETOPTINIT_FLAGS_XXX.
 */
RTDECL(int)  RTGetOptInit(PRTGETOPTSTATE pState, int argc, char **argv, PCRTGETOPTDEF paOptions, size_t cOptions,
                          int iFirst, uint32_t fFlags) RT_NOEXCEPT;

/**
 * Parses the next option.
 *
 * @returns The short id of the option found; 0 when no argument is left;
 *          VINF_GETOPT_NOT_OPTION for a non-option argument; a negative status
 *          (VERR_GETOPT_UNKNOWN_OPTION, VERR_GETOPT_REQUIRED_ARGUMENT_MISSING,
 *          VERR_GETOPT_INVALID_ARGUMENT_FORMAT, VERR_GETOPT_INDEX_MISSING,
 *          VERR_INTERNAL_ERROR) on errors.
 */
RTDECL(int)  RTGetOpt(PRTGETOPTSTATE pState, PRTGETOPTUNION pValueUnion) RT_NOEXCEPT;

/**
 * Takes the next argument as one more value of the last option.
 *
 * @returns Status of the conversion; VERR_INVALID_PARAMETER for bad flags;
 *          VERR_GETOPT_REQUIRED_ARGUMENT_MISSING when no argument is left.
 * @param   fFlags      The value kind and base bits of the wanted value.
 */
RTDECL(int)  RTGetOptFetchValue(PRTGETOPTSTATE pState, PRTGETOPTUNION pValueUnion, uint32_t fFlags) RT_NOEXCEPT;

/**
 * Prints a message for an RTGetOpt result the caller did not handle.
 *
 * @returns RTEXITCODE_SYNTAX (2).
 */
RTDECL(RTEXITCODE) RTGetOptPrintError(int ch, PCRTGETOPTUNION pValueUnion) RT_NOEXCEPT;

/** @name Quoting styles: the low two bits of the flags.
 * @{ */
/** The Microsoft C run-time convention (double quotes, backslash escapes before them). */
#define RTGETOPTARGV_CNV_QUOTE_MS_CRT       UINT32_C(0)
/** The Bourne shell convention (single and double quotes, backslash escapes). */
#define RTGETOPTARGV_CNV_QUOTE_BOURNE_SH    UINT32_C(1)
/** No quoting at all (joining only). */
#define RTGETOPTARGV_CNV_UNQUOTED           UINT32_C(2)
/** The style bits. */
#define RTGETOPTARGV_CNV_MASK               UINT32_C(3)
/** @} */

/**
 * Splits a command line into an argument vector.
 *
 * @returns VINF_SUCCESS; VERR_INVALID_FLAGS for flags other than 0 and 1;
 *          VERR_INVALID_PARAMETER for an empty separator string;
 *          VERR_INVALID_POINTER; VERR_NO_STR_MEMORY / VERR_NO_MEMORY; a UTF-8
 *          decoding status for a bad command line or separator string.
 * @param   ppapszArgv      Receives the null-terminated vector (free it with
 *                          RTGetOptArgvFree).
 * @param   pcArgs          Receives the argument count.
 * @param   pszCmdLine      The command line (UTF-8).
 * @param   fFlags          RTGETOPTARGV_CNV_QUOTE_MS_CRT or RTGETOPTARGV_CNV_QUOTE_BOURNE_SH.
 * @param   pszSeparators   The separator characters; NULL for blank, tab,
 *                          line feed and carriage return.
 */
RTDECL(int)  RTGetOptArgvFromString(char ***ppapszArgv, int *pcArgs, const char *pszCmdLine, uint32_t fFlags,
                                    const char *pszSeparators) RT_NOEXCEPT;

/** Frees a vector made by RTGetOptArgvFromString (NULL is ignored). */
RTDECL(void) RTGetOptArgvFree(char **papszArgv) RT_NOEXCEPT;

/**
 * Joins a null-terminated argument vector into one command line, quoting
 * each argument as the style requires (an empty argument becomes a pair of
 * double quotes in the two quoting styles, so that it survives splitting).
 *
 * @returns VINF_SUCCESS; VERR_INVALID_PARAMETER for flags above 2;
 *          VERR_INVALID_POINTER; VERR_NO_STR_MEMORY or the reallocation
 *          status when memory runs out.
 */
RTDECL(int)  RTGetOptArgvToString(char **ppszCmdLine, const char * const *papszArgv, uint32_t fFlags) RT_NOEXCEPT;

/** RTGetOptArgvToString with the result converted to UTF-16. */
RTDECL(int)  RTGetOptArgvToUtf16String(PRTUTF16 *ppwszCmdLine, const char * const *papszArgv, uint32_t fFlags) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_GETOPT_H */
