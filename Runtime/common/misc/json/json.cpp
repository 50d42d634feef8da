/*
 * JSON reader: a tokenizer over a 512-byte window that a source callback
 * refills, a recursive-descent parser with two tokens of lookahead that builds
 * a tree of reference-counted values, and the queries and iterators over it.
 *
 * The whole input is never held in memory.  Each chunk is checked as UTF-8
 * when it enters the window; a character cut by the window's end is carried
 * over and checked together with the start of the next chunk, and a carriage
 * return at the window's end is paired with a line feed at the start of the
 * next one.  Containers grow their arrays by 10 entries at a time.  Nesting is
 * limited so that deep input cannot exhaust the stack.  An object of many
 * members gets a look-up table by name once it is parsed, so that finding a
 * member does not cost a search through all of them.
 */
#include <nelk/json.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/stream.h>
#include <nelk/strbase.h>
#include <nelk/strnum.h>
#include <nelk/utf8.h>

#include <cstring>


/*
 * Values and iterators.
 */

/** A value record. */
typedef struct RTJSONVALINT
{
    RTJSONKIND          enmKind;
    /** Changed only atomically. */
    uint32_t volatile   cRefs;
    union
    {
        /** Kind string: the owned text. */
        char           *pszStr;
        /** Kind integer. */
        int64_t         i64Num;
        /** Kind object: names and values in document order. */
        struct
        {
            uint32_t               cMembers;
            char                 **papszNames;
            struct RTJSONVALINT  **papValues;
            /** Look-up table by name of a big object, or NULL (see rtJsonObjectIndexBuild). */
            struct RTJSONNAMEINDEX *pIndex;
        } Obj;
        /** Kind array. */
        struct
        {
            uint32_t               cItems;
            struct RTJSONVALINT  **papItems;
        } Arr;
    } u;
} RTJSONVALINT;
typedef RTJSONVALINT *PRTJSONVALINT;

/** An iterator record. */
typedef struct RTJSONITINT
{
    /** The iterated object or array (one reference). */
    PRTJSONVALINT   pValue;
    uint32_t        idxCur;
} RTJSONITINT;
typedef RTJSONITINT *PRTJSONITINT;

/**
 * The look-up table by name of an object with many members: open addressing
 * over a power-of-two number of slots, each 0 (free) or 1 + the index of the
 * first member with a name of that hash.  Built once the object is parsed, it
 * never changes, so a finished tree stays safe to read from several threads.
 */
typedef struct RTJSONNAMEINDEX
{
    /** Number of slots - 1. */
    uint32_t            fMask;
    /** 32 - log2 of the number of slots: the string hash is spread over all its bits
     *  by a multiplication, and the top bits choose the first slot. */
    uint32_t            cShift;
    uint32_t            aiSlots[1];
} RTJSONNAMEINDEX;
typedef RTJSONNAMEINDEX *PRTJSONNAMEINDEX;

/** The first slot of a name's chain. */
static inline uint32_t rtJsonNameIndexFirstSlot(RTJSONNAMEINDEX const *pIndex, const char *pszName)
{
    return (RTStrHash1(pszName) * UINT32_C(0x9e3779b9)) >> pIndex->cShift;
}

/** Objects with at least this many members get a look-up table by name; smaller ones are searched in order. */
#define RTJSON_INDEX_MIN_MEMBERS    32
/** Slot visits per member that building an object's table by name may take on average
 *  (a table at most half full takes about two with names that hash apart). */
#define RTJSON_INDEX_MAX_PROBES_PER_MEMBER  16

/** How many entries a container's arrays grow by. */
#define RTJSON_GROW_BY          10
/** The deepest nesting of arrays and objects the parser takes. */
#define RTJSON_MAX_DEPTH        1024

/** A value handle the queries may look into (not nil, in the range of user pointers). */
static inline bool rtJsonValueIsUsable(RTJSONVALUE hJsonVal)
{
    return hJsonVal != NIL_RTJSONVALUE && RT_VALID_PTR(hJsonVal);
}

static void rtJsonValueDestroy(PRTJSONVALINT pValue)
{
    switch (pValue->enmKind)
    {
        case RTJSONKIND_OBJECT:
            for (uint32_t i = 0; i < pValue->u.Obj.cMembers; i++)
            {
                RTStrFree(pValue->u.Obj.papszNames[i]);
                RTJsonValueRelease(pValue->u.Obj.papValues[i]);
            }
            RTMemFree(pValue->u.Obj.papszNames);
            RTMemFree(pValue->u.Obj.papValues);
            RTMemFree(pValue->u.Obj.pIndex);
            break;
        case RTJSONKIND_ARRAY:
            for (uint32_t i = 0; i < pValue->u.Arr.cItems; i++)
                RTJsonValueRelease(pValue->u.Arr.papItems[i]);
            RTMemFree(pValue->u.Arr.papItems);
            break;
        case RTJSONKIND_STRING:
            RTStrFree(pValue->u.pszStr);
            break;
        default:
            break;
    }
    RTMemFree(pValue);
}

static PRTJSONVALINT rtJsonValueCreate(RTJSONKIND enmKind)
{
    PRTJSONVALINT pValue = (PRTJSONVALINT)RTMemAllocZ(sizeof(*pValue));
    if (pValue)
    {
        pValue->enmKind = enmKind;
        pValue->cRefs   = 1;
    }
    return pValue;
}

/** Makes room for one more entry in an array of pointers holding cEntries; full arrays grow by 10. */
static int rtJsonGrowArray(void ***ppapv, uint32_t cEntries)
{
    if (cEntries % RTJSON_GROW_BY)
        return VINF_SUCCESS;
    if (cEntries > UINT32_MAX - RTJSON_GROW_BY)
        return VERR_NO_MEMORY;
    void **papvNew = (void **)RTMemRealloc(*ppapv, (cEntries + RTJSON_GROW_BY) * sizeof(void *));
    if (!papvNew)
        return VERR_NO_MEMORY;
    *ppapv = papvNew;
    return VINF_SUCCESS;
}


/*
 * Input sources and the window.
 */

/** A source: fills pvBuf with up to cbBuf bytes of the input from offInput on and sets *pcbRead. */
typedef DECLCALLBACKPTR(int, PFNRTJSONREADERINPUT)(void *pvUser, size_t offInput, void *pvBuf, size_t cbBuf,
                                                  size_t *pcbRead);

/** The window size. */
#define RTJSON_WINDOW_SIZE      512
/** The longest string token in bytes. */
#define RTJSON_STRING_MAX       4095
/** The most digits of an integer token. */
#define RTJSON_DIGITS_MAX       127

/** Token kinds. */
typedef enum RTJSONTOKENKIND
{
    RTJSONTOKENKIND_INVALID = 0,
    RTJSONTOKENKIND_BEGIN_ARRAY,
    RTJSONTOKENKIND_BEGIN_OBJECT,
    RTJSONTOKENKIND_END_ARRAY,
    RTJSONTOKENKIND_END_OBJECT,
    RTJSONTOKENKIND_NAME_SEPARATOR,
    RTJSONTOKENKIND_VALUE_SEPARATOR,
    RTJSONTOKENKIND_STRING,
    RTJSONTOKENKIND_INTEGER,
    RTJSONTOKENKIND_NULL,
    RTJSONTOKENKIND_FALSE,
    RTJSONTOKENKIND_TRUE,
    RTJSONTOKENKIND_EOS
} RTJSONTOKENKIND;

/** A token record. */
typedef struct RTJSONTOKEN
{
    RTJSONTOKENKIND enmKind;
    union
    {
        /** Kind string: owned by the token until a value takes it. */
        char       *pszStr;
        /** Kind integer. */
        int64_t     i64Num;
    } u;
} RTJSONTOKEN;
typedef RTJSONTOKEN *PRTJSONTOKEN;

/** The reader state of one parse. */
typedef struct RTJSONREADER
{
    PFNRTJSONREADERINPUT    pfnInput;
    void                   *pvUser;
    /** Bytes the source delivered so far (the offset of the next read). */
    size_t                  cbRead;
    /** Bytes held in the window. */
    size_t                  cbWindow;
    /** Position of the next byte in the window. */
    size_t                  offWindow;
    /** Start of a UTF-8 character cut by the end of the previous chunk (the validator
     *  takes the five- and six-byte forms too, so up to five bytes). */
    uint8_t                 abCarry[6];
    size_t                  cbCarry;
    /** The window; the bytes after the fill are zero. */
    char                    achWindow[RTJSON_WINDOW_SIZE];
    RTJSONTOKEN             aTokens[2];
    PRTJSONTOKEN            pTokenCur;
    PRTJSONTOKEN            pTokenNext;
    /** Passed along, never read. */
    PRTERRINFO              pErrInfo;
    /** Current nesting of arrays and objects. */
    uint32_t                cDepth;
} RTJSONREADER;
typedef RTJSONREADER *PRTJSONREADER;

/** The length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot lead one. */
static size_t rtJsonUtf8SeqLen(uint8_t b)
{
    if (b < 0x80)
        return 1;
    if (b >= 0xc0 && b < 0xe0)
        return 2;
    if (b >= 0xe0 && b < 0xf0)
        return 3;
    if (b >= 0xf0 && b < 0xf8)
        return 4;
    if (b >= 0xf8 && b < 0xfc)
        return 5;
    if (b >= 0xfc && b < 0xfe)
        return 6;
    return 0;
}

/**
 * Checks a chunk that just entered the window as UTF-8.  A character begun in
 * the previous chunk is completed from the start of this one; when this chunk
 * fills the window (more input may follow), a character cut by its end is kept
 * back for the next chunk.  A short chunk is the last one, so nothing may be
 * left over.
 */
static int rtJsonReaderValidate(PRTJSONREADER pReader, const uint8_t *pb, size_t cb)
{
    size_t off = 0;
    if (pReader->cbCarry)
    {
        uint8_t abSeq[6];
        size_t  cbSeq  = rtJsonUtf8SeqLen(pReader->abCarry[0]);
        size_t  cbNeed = cbSeq - pReader->cbCarry;
        if (cbNeed > cb)
            return VERR_INVALID_UTF8_ENCODING;
        memcpy(abSeq, pReader->abCarry, pReader->cbCarry);
        memcpy(&abSeq[pReader->cbCarry], pb, cbNeed);
        pReader->cbCarry = 0;
        int rc = RTStrValidateEncodingEx((const char *)abSeq, cbSeq, 0);
        if (RT_FAILURE(rc))
            return rc;
        off = cbNeed;
    }

    size_t cbCheck = cb;
    if (cb == RTJSON_WINDOW_SIZE)
    {
        /* Look back over at most five bytes for the lead byte of a character cut short. */
        for (size_t cBack = 1; cBack <= 5 && cBack <= cb - off; cBack++)
        {
            uint8_t b = pb[cb - cBack];
            if ((b & 0xc0) == 0x80)
                continue;               /* a continuation byte */
            size_t cbSeq = rtJsonUtf8SeqLen(b);
            if (cbSeq > cBack)
            {
                memcpy(pReader->abCarry, &pb[cb - cBack], cBack);
                pReader->cbCarry = cBack;
                cbCheck = cb - cBack;
            }
            break;
        }
    }
    return RTStrValidateEncodingEx((const char *)pb + off, cbCheck - off, 0);
}

/** Reads the next chunk of the input into the window. */
static int rtJsonReaderFill(PRTJSONREADER pReader)
{
    size_t cbThis = 0;
    int rc = pReader->pfnInput(pReader->pvUser, pReader->cbRead, pReader->achWindow, RTJSON_WINDOW_SIZE, &cbThis);
    if (RT_FAILURE(rc))
        return rc;
    if (cbThis > RTJSON_WINDOW_SIZE)
        cbThis = RTJSON_WINDOW_SIZE;
    pReader->cbRead   += cbThis;
    pReader->cbWindow  = cbThis;
    pReader->offWindow = 0;
    memset(&pReader->achWindow[cbThis], 0, RTJSON_WINDOW_SIZE - cbThis);
    return rtJsonReaderValidate(pReader, (const uint8_t *)pReader->achWindow, cbThis);
}

/** The current byte; 0 at the end of the input. */
static inline char rtJsonReaderCur(PRTJSONREADER pReader)
{
    return pReader->achWindow[pReader->offWindow];
}

/** Moves past the current byte, refilling the window at the end of a full one; nothing happens at the end of input. */
static int rtJsonReaderAdvance(PRTJSONREADER pReader)
{
    if (rtJsonReaderCur(pReader) == '\0')
        return VINF_SUCCESS;
    pReader->offWindow++;
    if (pReader->offWindow >= RTJSON_WINDOW_SIZE)
        return rtJsonReaderFill(pReader);
    return VINF_SUCCESS;
}


/*
 * Tokenizer.
 */

static inline bool rtJsonIsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

static inline bool rtJsonIsLetter(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

/** Skips blanks, tabs, line feeds and carriage return + line feed pairs; a lone carriage return stays. */
static int rtJsonReaderSkipWhiteSpace(PRTJSONREADER pReader)
{
    for (;;)
    {
        char ch = rtJsonReaderCur(pReader);
        int rc;
        if (ch == ' ' || ch == '\t' || ch == '\n')
            rc = rtJsonReaderAdvance(pReader);
        else if (ch == '\r')
        {
            if (pReader->offWindow + 1 < RTJSON_WINDOW_SIZE)
            {
                if (pReader->achWindow[pReader->offWindow + 1] != '\n')
                    return VINF_SUCCESS;
                rc = rtJsonReaderAdvance(pReader);
            }
            else
            {
                /* The carriage return ends a full window: its partner is the first byte of the next chunk. */
                rc = rtJsonReaderAdvance(pReader);
                if (RT_SUCCESS(rc) && rtJsonReaderCur(pReader) != '\n')
                    return VERR_JSON_MALFORMED;
            }
            if (RT_SUCCESS(rc))
                rc = rtJsonReaderAdvance(pReader);
        }
        else
            return VINF_SUCCESS;
        if (RT_FAILURE(rc))
            return rc;
    }
}

static int rtJsonTokenizeInteger(PRTJSONREADER pReader, PRTJSONTOKEN pToken)
{
    char   szNum[RTJSON_DIGITS_MAX + 1];
    size_t cchNum = 0;
    while (rtJsonIsDigit(rtJsonReaderCur(pReader)))
    {
        if (cchNum >= RTJSON_DIGITS_MAX)
            return VERR_NUMBER_TOO_BIG;
        szNum[cchNum++] = rtJsonReaderCur(pReader);
        int rc = rtJsonReaderAdvance(pReader);
        if (RT_FAILURE(rc))
            return rc;
    }
    szNum[cchNum] = '\0';

    int64_t i64Num = 0;
    int rc = RTStrToInt64Ex(szNum, NULL, 0, &i64Num);
    if (rc == VWRN_NUMBER_TOO_BIG)
        return VERR_NUMBER_TOO_BIG;
    if (RT_FAILURE(rc))
        return rc;
    pToken->enmKind  = RTJSONTOKENKIND_INTEGER;
    pToken->u.i64Num = i64Num;
    return VINF_SUCCESS;
}

static int rtJsonTokenizeKeyword(PRTJSONREADER pReader, PRTJSONTOKEN pToken)
{
    char   szWord[6];
    size_t cchWord = 0;
    while (cchWord < 5 && rtJsonIsLetter(rtJsonReaderCur(pReader)))
    {
        szWord[cchWord++] = rtJsonReaderCur(pReader);
        int rc = rtJsonReaderAdvance(pReader);
        if (RT_FAILURE(rc))
            return rc;
    }
    szWord[cchWord] = '\0';

    if (!strcmp(szWord, "false"))
        pToken->enmKind = RTJSONTOKENKIND_FALSE;
    else if (!strcmp(szWord, "true"))
        pToken->enmKind = RTJSONTOKENKIND_TRUE;
    else if (!strcmp(szWord, "null"))
        pToken->enmKind = RTJSONTOKENKIND_NULL;
    else
        return VERR_JSON_MALFORMED;
    return VINF_SUCCESS;
}

static int rtJsonTokenizeString(PRTJSONREADER pReader, PRTJSONTOKEN pToken)
{
    int rc = rtJsonReaderAdvance(pReader); /* the opening quote */
    if (RT_FAILURE(rc))
        return rc;

    /* Only the cchStr bytes collected are ever read back (the copy takes exactly
       those), so the buffer is not cleared first: clearing 4 KiB per string
       token cost more than collecting a short string. */
    char   szStr[RTJSON_STRING_MAX + 1];
    size_t cchStr = 0;
    int    rcToken = VINF_SUCCESS;
    for (;;)
    {
        char ch = rtJsonReaderCur(pReader);
        if (ch == '"' || ch == '\0' || cchStr >= RTJSON_STRING_MAX)
            break;
        if (ch == '\\')
        {
            rc = rtJsonReaderAdvance(pReader);
            if (RT_FAILURE(rc))
                return rc;
            ch = rtJsonReaderCur(pReader);
            switch (ch)
            {
                case '"':
                case '\\':
                case '/':               break;
                case 'b': ch = '\b';    break;
                case 'f': ch = '\f';    break;
                case 'n': ch = '\n';    break;
                case 'r': ch = '\r';    break;
                case 't': ch = '\t';    break;
                case 'u':
                    rcToken = VERR_NOT_SUPPORTED;
                    ch = '\0';
                    break;
                default:
                    rcToken = VERR_JSON_MALFORMED;
                    ch = '\0';
                    break;
            }
        }
        szStr[cchStr++] = ch;
        rc = rtJsonReaderAdvance(pReader);
        if (RT_FAILURE(rc))
            return rc;
    }
    if (rtJsonReaderCur(pReader) == '"')
    {
        rc = rtJsonReaderAdvance(pReader);
        if (RT_FAILURE(rc))
            return rc;
    }
    if (RT_FAILURE(rcToken))
        return rcToken;

    pToken->u.pszStr = RTStrDupN(szStr, cchStr);
    if (!pToken->u.pszStr)
        return VERR_NO_STR_MEMORY;
    pToken->enmKind = RTJSONTOKENKIND_STRING;
    return VINF_SUCCESS;
}

/** Frees what a token still owns and makes it invalid. */
static void rtJsonTokenClear(PRTJSONTOKEN pToken)
{
    if (pToken->enmKind == RTJSONTOKENKIND_STRING)
        RTStrFree(pToken->u.pszStr);
    pToken->enmKind  = RTJSONTOKENKIND_INVALID;
    pToken->u.i64Num = 0;
}

/** Reads the next token into pToken; on failure the token is of kind invalid. */
static int rtJsonReaderReadToken(PRTJSONREADER pReader, PRTJSONTOKEN pToken)
{
    rtJsonTokenClear(pToken);
    int rc = rtJsonReaderSkipWhiteSpace(pReader);
    if (RT_FAILURE(rc))
        return rc;

    char ch = rtJsonReaderCur(pReader);
    RTJSONTOKENKIND enmPunct = RTJSONTOKENKIND_INVALID;
    switch (ch)
    {
        case '\0':
            pToken->enmKind = RTJSONTOKENKIND_EOS;
            return VINF_SUCCESS;
        case '[': enmPunct = RTJSONTOKENKIND_BEGIN_ARRAY;     break;
        case '{': enmPunct = RTJSONTOKENKIND_BEGIN_OBJECT;    break;
        case ']': enmPunct = RTJSONTOKENKIND_END_ARRAY;       break;
        case '}': enmPunct = RTJSONTOKENKIND_END_OBJECT;      break;
        case ':': enmPunct = RTJSONTOKENKIND_NAME_SEPARATOR;  break;
        case ',': enmPunct = RTJSONTOKENKIND_VALUE_SEPARATOR; break;
        case '"':
            rc = rtJsonTokenizeString(pReader, pToken);
            break;
        default:
            if (rtJsonIsDigit(ch))
                rc = rtJsonTokenizeInteger(pReader, pToken);
            else if (rtJsonIsLetter(ch))
                rc = rtJsonTokenizeKeyword(pReader, pToken);
            else
                rc = VERR_JSON_MALFORMED;
            break;
    }
    if (enmPunct != RTJSONTOKENKIND_INVALID)
    {
        rc = rtJsonReaderAdvance(pReader);
        if (RT_SUCCESS(rc))
            pToken->enmKind = enmPunct;
    }
    if (RT_FAILURE(rc))
        rtJsonTokenClear(pToken);
    return rc;
}


/*
 * Parser.
 */

/** Consumes the current token: the lookahead becomes current and the next token is read. */
static int rtJsonReaderConsume(PRTJSONREADER pReader)
{
    PRTJSONTOKEN pOld = pReader->pTokenCur;
    pReader->pTokenCur  = pReader->pTokenNext;
    pReader->pTokenNext = pOld;
    return rtJsonReaderReadToken(pReader, pOld);
}

static int rtJsonParseValue(PRTJSONREADER pReader, PRTJSONVALINT *ppValue);

/** After an entry of a container: a "," is consumed, the container's closing token is left for the loop. */
static int rtJsonParseAfterEntry(PRTJSONREADER pReader, RTJSONTOKENKIND enmEnd)
{
    RTJSONTOKENKIND enmKind = pReader->pTokenCur->enmKind;
    if (enmKind == RTJSONTOKENKIND_VALUE_SEPARATOR)
        return rtJsonReaderConsume(pReader);
    if (enmKind != enmEnd)
        return VERR_JSON_MALFORMED;
    return VINF_SUCCESS;
}

static int rtJsonParseArray(PRTJSONREADER pReader, PRTJSONVALINT pArray)
{
    for (;;)
    {
        RTJSONTOKENKIND enmKind = pReader->pTokenCur->enmKind;
        if (enmKind == RTJSONTOKENKIND_END_ARRAY)
            return rtJsonReaderConsume(pReader);
        if (enmKind == RTJSONTOKENKIND_EOS)
            return VERR_JSON_MALFORMED;

        PRTJSONVALINT pItem = NULL;
        int rc = rtJsonParseValue(pReader, &pItem);
        if (RT_FAILURE(rc))
            return rc;
        rc = rtJsonGrowArray((void ***)&pArray->u.Arr.papItems, pArray->u.Arr.cItems);
        if (RT_FAILURE(rc))
        {
            RTJsonValueRelease(pItem);
            return rc;
        }
        pArray->u.Arr.papItems[pArray->u.Arr.cItems++] = pItem;

        rc = rtJsonParseAfterEntry(pReader, RTJSONTOKENKIND_END_ARRAY);
        if (RT_FAILURE(rc))
            return rc;
    }
}

/**
 * Gives an object of many members its look-up table by name.  Each name's
 * slot chain holds the first member of that name only, so a look-up finds the
 * same member as a search in document order.  Without memory for the table
 * the object is simply searched in order.  So is an object whose names crowd
 * into few slots: the string hash is fixed and easily made to collide, and a
 * document of such names would otherwise make every insertion walk all the
 * names before it.  Past RTJSON_INDEX_MAX_PROBES_PER_MEMBER slot visits per
 * member the table is dropped, which keeps the parse linear and a look-up no
 * dearer than the search in order.
 */
static void rtJsonObjectIndexBuild(PRTJSONVALINT pObject)
{
    uint32_t const cMembers = pObject->u.Obj.cMembers;
    if (cMembers < RTJSON_INDEX_MIN_MEMBERS || cMembers > UINT32_C(0x10000000))
        return;
    uint32_t cSlots = 64;
    uint32_t cShift = 32 - 6;
    while (cSlots < cMembers * 2)
    {
        cSlots *= 2;
        cShift--;
    }
    PRTJSONNAMEINDEX pIndex = (PRTJSONNAMEINDEX)RTMemAllocZ(RT_UOFFSETOF(RTJSONNAMEINDEX, aiSlots)
                                                            + cSlots * sizeof(pIndex->aiSlots[0]));
    if (!pIndex)
        return;
    pIndex->fMask  = cSlots - 1;
    pIndex->cShift = cShift;
    char * const *papszNames = pObject->u.Obj.papszNames;
    uint64_t cProbesLeft = (uint64_t)cMembers * RTJSON_INDEX_MAX_PROBES_PER_MEMBER;
    for (uint32_t i = 0; i < cMembers; i++)
        for (uint32_t iSlot = rtJsonNameIndexFirstSlot(pIndex, papszNames[i]);; iSlot = (iSlot + 1) & pIndex->fMask)
        {
            if (!cProbesLeft--)
            {
                RTMemFree(pIndex);
                return;
            }
            uint32_t const iEntry = pIndex->aiSlots[iSlot];
            if (!iEntry)
            {
                pIndex->aiSlots[iSlot] = i + 1;
                break;
            }
            if (!strcmp(papszNames[iEntry - 1], papszNames[i]))
                break;                  /* a later duplicate: the first one stays */
        }
    pObject->u.Obj.pIndex = pIndex;
}

/** The index of the first member named @a pszName, or UINT32_MAX. */
static uint32_t rtJsonObjectFindMember(PRTJSONVALINT pObject, const char *pszName)
{
    char * const *papszNames = pObject->u.Obj.papszNames;
    PRTJSONNAMEINDEX const pIndex = pObject->u.Obj.pIndex;
    if (pIndex)
    {
        for (uint32_t iSlot = rtJsonNameIndexFirstSlot(pIndex, pszName);; iSlot = (iSlot + 1) & pIndex->fMask)
        {
            uint32_t const iEntry = pIndex->aiSlots[iSlot];
            if (!iEntry)
                return UINT32_MAX;
            if (!strcmp(papszNames[iEntry - 1], pszName))
                return iEntry - 1;
        }
    }
    for (uint32_t i = 0; i < pObject->u.Obj.cMembers; i++)
        if (!strcmp(papszNames[i], pszName))
            return i;
    return UINT32_MAX;
}

static int rtJsonParseObject(PRTJSONREADER pReader, PRTJSONVALINT pObject)
{
    for (;;)
    {
        PRTJSONTOKEN pToken = pReader->pTokenCur;
        if (pToken->enmKind == RTJSONTOKENKIND_END_OBJECT)
        {
            rtJsonObjectIndexBuild(pObject);
            return rtJsonReaderConsume(pReader);
        }
        if (pToken->enmKind != RTJSONTOKENKIND_STRING)
            return VERR_JSON_MALFORMED;

        char *pszName = pToken->u.pszStr;
        pToken->enmKind = RTJSONTOKENKIND_INVALID;
        pToken->u.pszStr = NULL;
        int rc = rtJsonReaderConsume(pReader);
        if (RT_SUCCESS(rc) && pReader->pTokenCur->enmKind != RTJSONTOKENKIND_NAME_SEPARATOR)
            rc = VERR_JSON_MALFORMED;
        if (RT_SUCCESS(rc))
            rc = rtJsonReaderConsume(pReader);
        PRTJSONVALINT pMember = NULL;
        if (RT_SUCCESS(rc))
            rc = rtJsonParseValue(pReader, &pMember);
        if (RT_SUCCESS(rc))
            rc = rtJsonGrowArray((void ***)&pObject->u.Obj.papszNames, pObject->u.Obj.cMembers);
        if (RT_SUCCESS(rc))
            rc = rtJsonGrowArray((void ***)&pObject->u.Obj.papValues, pObject->u.Obj.cMembers);
        if (RT_FAILURE(rc))
        {
            RTStrFree(pszName);
            if (pMember)
                RTJsonValueRelease(pMember);
            return rc;
        }
        pObject->u.Obj.papszNames[pObject->u.Obj.cMembers] = pszName;
        pObject->u.Obj.papValues[pObject->u.Obj.cMembers]  = pMember;
        pObject->u.Obj.cMembers++;

        rc = rtJsonParseAfterEntry(pReader, RTJSONTOKENKIND_END_OBJECT);
        if (RT_FAILURE(rc))
            return rc;
    }
}

/** Parses the value the current token starts; on failure everything built is released. */
static int rtJsonParseValue(PRTJSONREADER pReader, PRTJSONVALINT *ppValue)
{
    PRTJSONTOKEN  pToken = pReader->pTokenCur;
    PRTJSONVALINT pValue = NULL;
    int           rc;
    switch (pToken->enmKind)
    {
        case RTJSONTOKENKIND_BEGIN_ARRAY:
        case RTJSONTOKENKIND_BEGIN_OBJECT:
        {
            bool fArray = pToken->enmKind == RTJSONTOKENKIND_BEGIN_ARRAY;
            if (pReader->cDepth >= RTJSON_MAX_DEPTH)
                return VERR_TOO_MUCH_DATA;
            pValue = rtJsonValueCreate(fArray ? RTJSONKIND_ARRAY : RTJSONKIND_OBJECT);
            if (!pValue)
                return VERR_NO_MEMORY;
            rc = rtJsonReaderConsume(pReader);
            if (RT_SUCCESS(rc))
            {
                pReader->cDepth++;
                rc = fArray ? rtJsonParseArray(pReader, pValue) : rtJsonParseObject(pReader, pValue);
                pReader->cDepth--;
            }
            if (RT_FAILURE(rc))
            {
                rtJsonValueDestroy(pValue);
                return rc;
            }
            *ppValue = pValue;
            return VINF_SUCCESS;
        }

        case RTJSONTOKENKIND_STRING:
            pValue = rtJsonValueCreate(RTJSONKIND_STRING);
            if (!pValue)
                return VERR_NO_MEMORY;
            pValue->u.pszStr = pToken->u.pszStr;
            pToken->enmKind  = RTJSONTOKENKIND_INVALID;
            pToken->u.pszStr = NULL;
            break;
        case RTJSONTOKENKIND_INTEGER:
            pValue = rtJsonValueCreate(RTJSONKIND_INTEGER);
            if (!pValue)
                return VERR_NO_MEMORY;
            pValue->u.i64Num = pToken->u.i64Num;
            break;
        case RTJSONTOKENKIND_NULL:
        case RTJSONTOKENKIND_FALSE:
        case RTJSONTOKENKIND_TRUE:
            pValue = rtJsonValueCreate(  pToken->enmKind == RTJSONTOKENKIND_NULL  ? RTJSONKIND_NULL
                                       : pToken->enmKind == RTJSONTOKENKIND_FALSE ? RTJSONKIND_FALSE : RTJSONKIND_TRUE);
            if (!pValue)
                return VERR_NO_MEMORY;
            break;
        default:
            return VERR_JSON_MALFORMED;
    }

    rc = rtJsonReaderConsume(pReader);
    if (RT_FAILURE(rc))
    {
        rtJsonValueDestroy(pValue);
        return rc;
    }
    *ppValue = pValue;
    return VINF_SUCCESS;
}

/** Parses the input a source delivers. */
static int rtJsonParse(PRTJSONVALUE phJsonVal, PFNRTJSONREADERINPUT pfnInput, void *pvUser, PRTERRINFO pErrInfo)
{
    PRTJSONREADER pReader = (PRTJSONREADER)RTMemAllocZ(sizeof(*pReader));
    if (!pReader)
        return VERR_NO_MEMORY;
    pReader->pfnInput   = pfnInput;
    pReader->pvUser     = pvUser;
    pReader->pErrInfo   = pErrInfo;
    pReader->pTokenCur  = &pReader->aTokens[0];
    pReader->pTokenNext = &pReader->aTokens[1];

    int rc = rtJsonReaderFill(pReader);
    if (RT_SUCCESS(rc))
        rc = rtJsonReaderReadToken(pReader, pReader->pTokenCur);
    if (RT_SUCCESS(rc))
        rc = rtJsonReaderReadToken(pReader, pReader->pTokenNext);
    if (RT_SUCCESS(rc))
    {
        PRTJSONVALINT pValue = NULL;
        rc = rtJsonParseValue(pReader, &pValue);
        if (RT_SUCCESS(rc))
            *phJsonVal = pValue;
    }
    rtJsonTokenClear(&pReader->aTokens[0]);
    rtJsonTokenClear(&pReader->aTokens[1]);
    RTMemFree(pReader);
    return rc;
}

/** A byte range to read from. */
typedef struct RTJSONBUFSRC
{
    const uint8_t  *pb;
    size_t          cb;
} RTJSONBUFSRC;

static DECLCALLBACK(int) rtJsonInputBuf(void *pvUser, size_t offInput, void *pvBuf, size_t cbBuf, size_t *pcbRead)
{
    RTJSONBUFSRC *pSrc = (RTJSONBUFSRC *)pvUser;
    size_t cbLeft = offInput < pSrc->cb ? pSrc->cb - offInput : 0;
    size_t cbThis = cbBuf < cbLeft ? cbBuf : cbLeft;
    if (cbThis)
        memcpy(pvBuf, pSrc->pb + offInput, cbThis);
    *pcbRead = cbThis;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtJsonInputStream(void *pvUser, size_t offInput, void *pvBuf, size_t cbBuf, size_t *pcbRead)
{
    (void)offInput; /* the stream is read in order */
    return RTStrmReadEx((PRTSTREAM)pvUser, pvBuf, cbBuf, pcbRead);
}

RTDECL(int) RTJsonParseFromBuf(PRTJSONVALUE phJsonVal, const uint8_t *pbBuf, size_t cbBuf, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phJsonVal) || !RT_VALID_PTR(pbBuf))
        return VERR_INVALID_POINTER;
    if (!cbBuf)
        return VERR_INVALID_PARAMETER;
    RTJSONBUFSRC Src = { pbBuf, cbBuf };
    return rtJsonParse(phJsonVal, rtJsonInputBuf, &Src, pErrInfo);
}

RTDECL(int) RTJsonParseFromString(PRTJSONVALUE phJsonVal, const char *pszStr, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phJsonVal) || !RT_VALID_PTR(pszStr))
        return VERR_INVALID_POINTER;
    RTJSONBUFSRC Src = { (const uint8_t *)pszStr, strlen(pszStr) + 1 };
    return rtJsonParse(phJsonVal, rtJsonInputBuf, &Src, pErrInfo);
}

RTDECL(int) RTJsonParseFromFile(PRTJSONVALUE phJsonVal, const char *pszFilename, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phJsonVal) || !RT_VALID_PTR(pszFilename))
        return VERR_INVALID_POINTER;
    PRTSTREAM pStream = NULL;
    int rc = RTStrmOpen(pszFilename, "r", &pStream);
    if (RT_FAILURE(rc))
        return rc;
    rc = rtJsonParse(phJsonVal, rtJsonInputStream, pStream, pErrInfo);
    RTStrmClose(pStream);
    return rc;
}


/*
 * Value queries.
 */

RTDECL(uint32_t) RTJsonValueRetain(RTJSONVALUE hJsonVal) RT_NOEXCEPT
{
    if (!rtJsonValueIsUsable(hJsonVal))
        return UINT32_MAX;
    return __atomic_add_fetch(&hJsonVal->cRefs, 1, __ATOMIC_SEQ_CST);
}

RTDECL(uint32_t) RTJsonValueRelease(RTJSONVALUE hJsonVal) RT_NOEXCEPT
{
    if (hJsonVal == NIL_RTJSONVALUE)
        return 0;
    if (!RT_VALID_PTR(hJsonVal))
        return UINT32_MAX;
    uint32_t cRefs = __atomic_sub_fetch(&hJsonVal->cRefs, 1, __ATOMIC_SEQ_CST);
    if (cRefs == 0)
        rtJsonValueDestroy(hJsonVal);
    return cRefs;
}

RTDECL(RTJSONKIND) RTJsonValueGetType(RTJSONVALUE hJsonVal) RT_NOEXCEPT
{
    if (!rtJsonValueIsUsable(hJsonVal))
        return RTJSONKIND_INVALID;
    return hJsonVal->enmKind;
}

RTDECL(const char *) RTJsonValueGetString(RTJSONVALUE hJsonVal) RT_NOEXCEPT
{
    if (!rtJsonValueIsUsable(hJsonVal) || hJsonVal->enmKind != RTJSONKIND_STRING)
        return NULL;
    return hJsonVal->u.pszStr;
}

/** The common checks of a query: output pointer, handle, kind. */
static int rtJsonValueCheck(RTJSONVALUE hJsonVal, const void *pvOut, RTJSONKIND enmKind)
{
    if (!RT_VALID_PTR(pvOut))
        return VERR_INVALID_POINTER;
    if (!rtJsonValueIsUsable(hJsonVal))
        return VERR_INVALID_HANDLE;
    if (hJsonVal->enmKind != enmKind)
        return VERR_JSON_VALUE_INVALID_TYPE;
    return VINF_SUCCESS;
}

RTDECL(int) RTJsonValueQueryString(RTJSONVALUE hJsonVal, const char **ppszStr) RT_NOEXCEPT
{
    int rc = rtJsonValueCheck(hJsonVal, ppszStr, RTJSONKIND_STRING);
    if (RT_SUCCESS(rc))
        *ppszStr = hJsonVal->u.pszStr;
    return rc;
}

RTDECL(int) RTJsonValueQueryInteger(RTJSONVALUE hJsonVal, int64_t *pi64Num) RT_NOEXCEPT
{
    int rc = rtJsonValueCheck(hJsonVal, pi64Num, RTJSONKIND_INTEGER);
    if (RT_SUCCESS(rc))
        *pi64Num = hJsonVal->u.i64Num;
    return rc;
}

RTDECL(int) RTJsonValueQueryByName(RTJSONVALUE hJsonVal, const char *pszName, PRTJSONVALUE phJsonVal) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszName))
        return VERR_INVALID_POINTER;
    int rc = rtJsonValueCheck(hJsonVal, phJsonVal, RTJSONKIND_OBJECT);
    if (RT_FAILURE(rc))
        return rc;
    uint32_t const i = rtJsonObjectFindMember(hJsonVal, pszName);
    if (i == UINT32_MAX)
        return VERR_NOT_FOUND;
    PRTJSONVALINT pMember = hJsonVal->u.Obj.papValues[i];
    RTJsonValueRetain(pMember);
    *phJsonVal = pMember;
    return VINF_SUCCESS;
}

RTDECL(int) RTJsonValueQueryIntegerByName(RTJSONVALUE hJsonVal, const char *pszName, int64_t *pi64Num) RT_NOEXCEPT
{
    RTJSONVALUE hMember = NIL_RTJSONVALUE;
    int rc = RTJsonValueQueryByName(hJsonVal, pszName, &hMember);
    if (RT_FAILURE(rc))
        return rc;
    rc = RTJsonValueQueryInteger(hMember, pi64Num);
    RTJsonValueRelease(hMember);
    return rc;
}

RTDECL(int) RTJsonValueQueryStringByName(RTJSONVALUE hJsonVal, const char *pszName, char **ppszStr) RT_NOEXCEPT
{
    RTJSONVALUE hMember = NIL_RTJSONVALUE;
    int rc = RTJsonValueQueryByName(hJsonVal, pszName, &hMember);
    if (RT_FAILURE(rc))
        return rc;
    const char *pszStr = NULL;
    rc = RTJsonValueQueryString(hMember, &pszStr);
    if (RT_SUCCESS(rc) && !RT_VALID_PTR(ppszStr))
        rc = VERR_INVALID_POINTER;
    if (RT_SUCCESS(rc))
    {
        char *pszCopy = RTStrDup(pszStr);
        if (pszCopy)
            *ppszStr = pszCopy;
        else
            rc = VERR_NO_STR_MEMORY;
    }
    RTJsonValueRelease(hMember);
    return rc;
}

RTDECL(int) RTJsonValueQueryBooleanByName(RTJSONVALUE hJsonVal, const char *pszName, bool *pfBoolean) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pfBoolean))
        return VERR_INVALID_POINTER;
    RTJSONVALUE hMember = NIL_RTJSONVALUE;
    int rc = RTJsonValueQueryByName(hJsonVal, pszName, &hMember);
    if (RT_FAILURE(rc))
        return rc;
    if (hMember->enmKind == RTJSONKIND_TRUE)
        *pfBoolean = true;
    else if (hMember->enmKind == RTJSONKIND_FALSE)
        *pfBoolean = false;
    else
        rc = VERR_JSON_VALUE_INVALID_TYPE;
    RTJsonValueRelease(hMember);
    return rc;
}

RTDECL(uint32_t) RTJsonValueGetArraySize(RTJSONVALUE hJsonVal) RT_NOEXCEPT
{
    if (!rtJsonValueIsUsable(hJsonVal) || hJsonVal->enmKind != RTJSONKIND_ARRAY)
        return 0;
    return hJsonVal->u.Arr.cItems;
}

RTDECL(int) RTJsonValueQueryArraySize(RTJSONVALUE hJsonVal, uint32_t *pcItems) RT_NOEXCEPT
{
    int rc = rtJsonValueCheck(hJsonVal, pcItems, RTJSONKIND_ARRAY);
    if (RT_SUCCESS(rc))
        *pcItems = hJsonVal->u.Arr.cItems;
    return rc;
}

RTDECL(int) RTJsonValueQueryByIndex(RTJSONVALUE hJsonVal, uint32_t idx, PRTJSONVALUE phJsonVal) RT_NOEXCEPT
{
    int rc = rtJsonValueCheck(hJsonVal, phJsonVal, RTJSONKIND_ARRAY);
    if (RT_FAILURE(rc))
        return rc;
    if (idx >= hJsonVal->u.Arr.cItems)
        return VERR_OUT_OF_RANGE;
    PRTJSONVALINT pItem = hJsonVal->u.Arr.papItems[idx];
    RTJsonValueRetain(pItem);
    *phJsonVal = pItem;
    return VINF_SUCCESS;
}


/*
 * Iterators.
 */

/** The entry count of the iterated container. */
static uint32_t rtJsonIteratorCount(PRTJSONITINT pIt)
{
    return pIt->pValue->enmKind == RTJSONKIND_OBJECT ? pIt->pValue->u.Obj.cMembers : pIt->pValue->u.Arr.cItems;
}

RTDECL(int) RTJsonIteratorBegin(RTJSONVALUE hJsonVal, PRTJSONITERATOR phIt) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phIt))
        return VERR_INVALID_POINTER;
    if (!rtJsonValueIsUsable(hJsonVal))
        return VERR_INVALID_HANDLE;
    if (hJsonVal->enmKind != RTJSONKIND_OBJECT && hJsonVal->enmKind != RTJSONKIND_ARRAY)
        return VERR_JSON_VALUE_INVALID_TYPE;
    PRTJSONITINT pIt = (PRTJSONITINT)RTMemAllocZ(sizeof(*pIt));
    if (!pIt)
        return VERR_NO_MEMORY;
    RTJsonValueRetain(hJsonVal);
    pIt->pValue = hJsonVal;
    pIt->idxCur = 0;
    *phIt = pIt;
    return VINF_SUCCESS;
}

RTDECL(int) RTJsonIteratorQueryValue(RTJSONITERATOR hIt, PRTJSONVALUE phJsonVal, const char **ppszName) RT_NOEXCEPT
{
    if (hIt == NIL_RTJSONITERATOR || !RT_VALID_PTR(hIt))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(phJsonVal) || (ppszName && !RT_VALID_PTR(ppszName)))
        return VERR_INVALID_POINTER;
    if (hIt->idxCur >= rtJsonIteratorCount(hIt))
        return VERR_JSON_ITERATOR_END;

    PRTJSONVALINT pValue = hIt->pValue;
    PRTJSONVALINT pEntry;
    const char   *pszName = NULL;
    if (pValue->enmKind == RTJSONKIND_OBJECT)
    {
        pEntry  = pValue->u.Obj.papValues[hIt->idxCur];
        pszName = pValue->u.Obj.papszNames[hIt->idxCur];
    }
    else
        pEntry = pValue->u.Arr.papItems[hIt->idxCur];
    RTJsonValueRetain(pEntry);
    *phJsonVal = pEntry;
    if (ppszName)
        *ppszName = pszName;
    return VINF_SUCCESS;
}

RTDECL(int) RTJsonIteratorNext(RTJSONITERATOR hIt) RT_NOEXCEPT
{
    if (hIt == NIL_RTJSONITERATOR || !RT_VALID_PTR(hIt))
        return VERR_INVALID_HANDLE;
    uint32_t cEntries = rtJsonIteratorCount(hIt);
    if (hIt->idxCur < cEntries)
        hIt->idxCur++;
    return hIt->idxCur == cEntries ? VERR_JSON_ITERATOR_END : VINF_SUCCESS;
}

RTDECL(void) RTJsonIteratorFree(RTJSONITERATOR hIt) RT_NOEXCEPT
{
    if (hIt == NIL_RTJSONITERATOR || !RT_VALID_PTR(hIt))
        return;
    RTJsonValueRelease(hIt->pValue);
    RTMemFree(hIt);
}
