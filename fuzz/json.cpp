/*
 * Fuzz target: the JSON reader.  The bytes are parsed as a buffer (from an
 * exact-size heap copy, so over-reads show); a parsed tree is walked with the
 * iterators and the typed queries, written back as text, and that text must
 * parse again to the same text.  The same bytes read from a scratch file
 * (through the stream source, which refills its window) give the same status
 * and tree.  Every reference taken is released, so the leak check sees any
 * value the parser loses.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/json.h>

#include <memory>

/** The tree as text the reader takes back: strings escape only quotes and backslashes. */
static std::string jsonWrite(RTJSONVALUE hVal)
{
    switch (RTJsonValueGetType(hVal))
    {
        case RTJSONKIND_OBJECT:
        case RTJSONKIND_ARRAY:
        {
            bool const fObject = RTJsonValueGetType(hVal) == RTJSONKIND_OBJECT;
            std::string out = fObject ? "{" : "[";
            RTJSONITERATOR hIt = NIL_RTJSONITERATOR;
            FUZZ_CHECK(RTJsonIteratorBegin(hVal, &hIt) == VINF_SUCCESS);
            uint32_t cEntries = 0;
            for (;;)
            {
                RTJSONVALUE hEntry = NIL_RTJSONVALUE;
                const char *pszName = NULL;
                int rc = RTJsonIteratorQueryValue(hIt, &hEntry, &pszName);
                if (rc == VERR_JSON_ITERATOR_END)
                    break;
                FUZZ_CHECK(rc == VINF_SUCCESS);
                FUZZ_CHECK((pszName != NULL) == fObject);
                if (cEntries++)
                    out += ",";
                if (fObject)
                {
                    /* The lookup by name finds a member of that name. */
                    RTJSONVALUE hByName = NIL_RTJSONVALUE;
                    FUZZ_CHECK(RTJsonValueQueryByName(hVal, pszName, &hByName) == VINF_SUCCESS);
                    RTJsonValueRelease(hByName);
                    out += "\"";
                    for (const char *pch = pszName; *pch; pch++)
                        out += *pch == '"' || *pch == '\\' ? std::string("\\") + *pch : std::string(1, *pch);
                    out += "\":";
                }
                else
                {
                    RTJSONVALUE hByIndex = NIL_RTJSONVALUE;
                    FUZZ_CHECK(RTJsonValueQueryByIndex(hVal, cEntries - 1, &hByIndex) == VINF_SUCCESS);
                    FUZZ_CHECK(hByIndex == hEntry);
                    RTJsonValueRelease(hByIndex);
                }
                out += jsonWrite(hEntry);
                RTJsonValueRelease(hEntry);
                if (RTJsonIteratorNext(hIt) == VERR_JSON_ITERATOR_END)
                    break;
            }
            RTJsonIteratorFree(hIt);
            if (!fObject)
                FUZZ_CHECK(RTJsonValueGetArraySize(hVal) == cEntries);
            return out + (fObject ? "}" : "]");
        }
        case RTJSONKIND_STRING:
        {
            const char *psz = RTJsonValueGetString(hVal);
            FUZZ_CHECK(psz != NULL);
            std::string out = "\"";
            for (const char *pch = psz; *pch; pch++)
                out += *pch == '"' || *pch == '\\' ? std::string("\\") + *pch : std::string(1, *pch);
            return out + "\"";
        }
        case RTJSONKIND_INTEGER:
        {
            int64_t i64 = -1;
            FUZZ_CHECK(RTJsonValueQueryInteger(hVal, &i64) == VINF_SUCCESS);
            FUZZ_CHECK(i64 >= 0);
            return std::to_string(i64);
        }
        case RTJSONKIND_NULL:  return "null";
        case RTJSONKIND_TRUE:  return "true";
        case RTJSONKIND_FALSE: return "false";
        default:
            FUZZ_CHECK(!"a value of no kind");
            return "";
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    std::unique_ptr<uint8_t[]> pbCopy(new uint8_t[cbData ? cbData : 1]);
    if (cbData)
        memcpy(pbCopy.get(), pbData, cbData);

    RTJSONVALUE hVal = NIL_RTJSONVALUE;
    int rc = RTJsonParseFromBuf(&hVal, pbCopy.get(), cbData, NULL);

    /* The file source. */
    const char *pszScratch = fuzzRewriteScratch("fuzz-json", pbData, cbData);
    RTJSONVALUE hFromFile = NIL_RTJSONVALUE;
    int const rcFile = RTJsonParseFromFile(&hFromFile, pszScratch, NULL);
    FUZZ_CHECK(RT_SUCCESS(rcFile) == RT_SUCCESS(rc));

    if (RT_FAILURE(rc))
    {
        FUZZ_CHECK(hVal == NIL_RTJSONVALUE && hFromFile == NIL_RTJSONVALUE);
        return 0;
    }
    std::string const strText = jsonWrite(hVal);
    FUZZ_CHECK(RTJsonValueRelease(hVal) == 0);
    FUZZ_CHECK(jsonWrite(hFromFile) == strText);
    FUZZ_CHECK(RTJsonValueRelease(hFromFile) == 0);

    FuzzCStr Text(strText);
    RTJSONVALUE hAgain = NIL_RTJSONVALUE;
    FUZZ_CHECK(RTJsonParseFromString(&hAgain, Text.get(), NULL) == VINF_SUCCESS);
    FUZZ_CHECK(jsonWrite(hAgain) == strText);
    FUZZ_CHECK(RTJsonValueRelease(hAgain) == 0);
    return 0;
}
