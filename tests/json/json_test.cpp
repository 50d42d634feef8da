/*
 * Tests of the JSON reader: tables of accepted and refused texts (numbers at
 * their limits, escapes, keywords, white space, nesting, trailing data, empty
 * input), input cut at the reader's 512-byte window, the queries by name and
 * index with their type and handle failures, iterators, reference counts,
 * files, and a cross-check of generated documents against Python's json
 * module.
 */
#include <gtest/gtest.h>

#include "test-toolchain.h"

#include <nelk/json.h>
#include <nelk/err.h>
#include <nelk/strbase.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/** A string in the form Python's json.dumps(ensure_ascii=False, separators=(',', ':')) gives. */
std::string quote(const char *psz)
{
    // Works on bytes, not characters: those from 0x80 up go out unchanged, so UTF-8 text stays as
    // it was. A slash gets no backslash, which is why the input \/ comes back as a plain slash.
    std::string out = "\"";
    // The bytes are read as unsigned because a signed char of 0x80 or more would be negative, pass
    // the test for less than 0x20 and be escaped.
    for (const unsigned char *pb = (const unsigned char *)psz; *pb; pb++)
    {
        switch (*pb)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (*pb < 0x20)
                {
                    // The escape takes six characters and a terminator, seven of the eight bytes.
                    char sz[8];
                    snprintf(sz, sizeof(sz), "\\u%04x", *pb);
                    out += sz;
                }
                else
                    out += (char)*pb;
                break;
        }
    }
    return out + "\"";
}

/** The tree as compact text, walked with the iterators and the typed queries. */
std::string dump(RTJSONVALUE hVal)
{
    // Containers are dumped by recursion, one call per level, so the stack used follows the depth
    // of the tree. Failures come back as texts in angle brackets, which match no expected dump and
    // so show up in the caller's comparison.
    switch (RTJsonValueGetType(hVal))
    {
        case RTJSONKIND_OBJECT:
        case RTJSONKIND_ARRAY:
        {
            bool fObject = RTJsonValueGetType(hVal) == RTJSONKIND_OBJECT;
            std::string out = fObject ? "{" : "[";
            RTJSONITERATOR hIt = NIL_RTJSONITERATOR;
            if (RT_FAILURE(RTJsonIteratorBegin(hVal, &hIt)))
                return "<begin failed>";
            // The loop has two ways out at the end of the container: an empty one is left by the
            // first query, any other by the RTJsonIteratorNext that steps past its last entry.
            // fFirst only decides about the comma.
            for (bool fFirst = true;; fFirst = false)
            {
                RTJSONVALUE hEntry = NIL_RTJSONVALUE;
                // Preset to a text, so that a query that forgets to set the name is seen: an array
                // then prints the name marker, an object the wrong name.
                const char *pszName = "<unset>";
                int rc = RTJsonIteratorQueryValue(hIt, &hEntry, &pszName);
                if (rc == VERR_JSON_ITERATOR_END)
                    break;
                if (RT_FAILURE(rc))
                {
                    out += "<query failed>";
                    break;
                }
                if (!fFirst)
                    out += ",";
                // Members of an object must have a name and entries of an array must have none; a
                // breach of either puts a marker into the text.
                if (fObject)
                    out += (pszName ? quote(pszName) : std::string("<null name>")) + ":";
                else if (pszName)
                    out += "<name in array>";
                out += dump(hEntry);
                // The query handed out a reference of its own, which has to be given back once the
                // entry is dumped, or the entry is leaked.
                RTJsonValueRelease(hEntry);
                if (RTJsonIteratorNext(hIt) == VERR_JSON_ITERATOR_END)
                    break;
            }
            // The iterator holds a reference to the container. If it were not freed here, the
            // callers' check that their last release returns 0 would fail.
            RTJsonIteratorFree(hIt);
            return out + (fObject ? "}" : "]");
        }
        case RTJSONKIND_STRING:
        {
            const char *psz = NULL;
            // The text returned belongs to the value, so it is not freed here.
            if (RT_FAILURE(RTJsonValueQueryString(hVal, &psz)))
                return "<string failed>";
            return quote(psz);
        }
        case RTJSONKIND_INTEGER:
        {
            int64_t i64 = 0;
            if (RT_FAILURE(RTJsonValueQueryInteger(hVal, &i64)))
                return "<integer failed>";
            return std::to_string(i64);
        }
        case RTJSONKIND_NULL:  return "null";
        case RTJSONKIND_TRUE:  return "true";
        case RTJSONKIND_FALSE: return "false";
        default:               return "<invalid>";
    }
}

/** Parses a buffer of bytes; the dump on success, "rc=N" on failure. */
std::string parseBuf(const std::string &text)
{
    // Passes the length explicitly, so a text may hold a NUL byte in the middle, as one row of
    // ParseTable does.
    RTJSONVALUE hVal = NIL_RTJSONVALUE;
    int rc = RTJsonParseFromBuf(&hVal, (const uint8_t *)text.data(), text.size(), NULL);
    if (RT_FAILURE(rc))
    {
        // A failed parse must leave the handle nil. If it does not, the text returned differs from
        // every expected status.
        if (hVal != NIL_RTJSONVALUE)
            return "value handed out with rc=" + std::to_string(rc);
        return "rc=" + std::to_string(rc);
    }
    std::string out = dump(hVal);
    // A count of 0 shows that this was the last reference, so dump and its iterators gave back all
    // they took on the top value.
    EXPECT_EQ(RTJsonValueRelease(hVal), 0u) << text;
    return out;
}

/** Parses a string; as parseBuf. */
std::string parseStr(const char *psz)
{
    // The reader gets no length here and finds the end by the terminator. An empty text is
    // therefore VERR_JSON_MALFORMED, whereas parseBuf gives VERR_INVALID_PARAMETER for its length
    // of zero.
    RTJSONVALUE hVal = NIL_RTJSONVALUE;
    int rc = RTJsonParseFromString(&hVal, psz, NULL);
    if (RT_FAILURE(rc))
        return "rc=" + std::to_string(rc);
    std::string out = dump(hVal);
    EXPECT_EQ(RTJsonValueRelease(hVal), 0u) << psz;
    return out;
}

// Writes a status the way parseBuf, parseStr and parseFile do, so that one string column can
// expect either a dump or a failure.
std::string rcText(int rc)
{
    return "rc=" + std::to_string(rc);
}

/** Parses a string that must be valid. */
RTJSONVALUE mustParse(const char *psz)
{
    // The caller owns the one reference returned and must release it. A failure is only recorded,
    // not fatal, so the test then goes on with whatever handle the parser left.
    RTJSONVALUE hVal = NIL_RTJSONVALUE;
    int rc = RTJsonParseFromString(&hVal, psz, NULL);
    EXPECT_EQ(rc, VINF_SUCCESS) << psz;
    return hVal;
}

// Expected values are compact dumps, so white space and a trailing comma disappear from them. A
// leading zero makes a number octal if its digits allow it: 010 is 8 and 0777 is 7*64 + 7*8 + 7 =
// 511, but 09 stays 9. Signs, fractions and exponents are refused. The length of a number is
// limited apart from its value: 127 digits that amount to 7 are taken, 128 zeros are too big.
TEST(Json, ParseTable)
{
    const std::string malformed = rcText(VERR_JSON_MALFORMED);
    struct Case
    {
        // A std::string rather than a pointer, because some texts are built by repetition and one
        // has a NUL inside, which a C string would cut off.
        std::string text;
        std::string expect;
    } const aCases[] =
    {
        /* Containers, trailing commas and their limits. */
        { "[1,2,]",                      "[1,2]" },
        { "{\"a\":1,}",                  "{\"a\":1}" },
        { "[,1]",                        malformed },
        { "[1,,2]",                      malformed },
        { "[1 2]",                       malformed },
        { "[\"x\" \"y\"]",               malformed },
        { "[",                           malformed },
        { "]",                           malformed },
        { "[1",                          malformed },
        { "{",                           malformed },
        { "{\"a\":1",                    malformed },
        { "{\"a\" 1}",                   malformed },
        { "{\"a\":}",                    malformed },
        { "{1:2}",                       malformed },
        { "{,}",                         malformed },
        { "{\"a\":1 \"b\":2}",           malformed },
        { ":",                           malformed },
        { "[]",                          "[]" },
        { "{}",                          "{}" },
        { " [ [ [ ] ] , { } ] ",         "[[[]],{}]" },
        { "{\"a\":{\"b\":[true,false,null]}}", "{\"a\":{\"b\":[true,false,null]}}" },
        { "{\"a\":1,\"a\":2}",           "{\"a\":1,\"a\":2}" },
        { "{\"\":0}",                    "{\"\":0}" },
        /* Numbers. */
        { "0",                           "0" },
        { "-1",                          malformed },
        { "+1",                          malformed },
        { "1.5",                         malformed },
        { "1e3",                         malformed },
        { ".5",                          malformed },
        { "010",                         "8" },
        { "0777",                        "511" },
        { "09",                          "9" },
        { "[0x10]",                      malformed },
        { "9223372036854775807",         "9223372036854775807" },
        { "9223372036854775808",         rcText(VERR_NUMBER_TOO_BIG) },
        { "99999999999999999999999",     rcText(VERR_NUMBER_TOO_BIG) },
        { std::string(126, '0') + "7",   "7" },
        { std::string(128, '0'),         rcText(VERR_NUMBER_TOO_BIG) },
        /* Keywords. */
        { "true",                        "true" },
        { "false",                       "false" },
        { "null",                        "null" },
        { "True",                        malformed },
        { "nul",                         malformed },
        { "NULL",                        malformed },
        { "nullx",                       malformed },
        { "[truex]",                     malformed },
        { "[true1]",                     malformed },
        { "x",                           malformed },
        /* Strings and escapes. */
        { "\"\"",                        "\"\"" },
        { "\"a\\tb\"",                   "\"a\\tb\"" },
        { "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\"" },
        { "\"\\u0041\"",                 rcText(VERR_NOT_SUPPORTED) },
        { "\"\\ud83d\\ude00\"",          rcText(VERR_NOT_SUPPORTED) },
        { "[\"\\uD83D\\uDE00\"]",        rcText(VERR_NOT_SUPPORTED) },
        { "\"\\q\"",                     malformed },
        { "\"\\u0041\\q\"",              malformed },          /* the last failing escape decides */
        { "\"\\q\\u0041\"",              rcText(VERR_NOT_SUPPORTED) },
        { "\"\\",                        malformed },
        { "\"abc",                       "\"abc\"" },          /* the end of input closes a top-level string */
        { "[\"abc]",                     malformed },
        { "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"" },
        { "\"\xff\"",                    rcText(VERR_INVALID_UTF8_ENCODING) },
        { "\"\xc3\"",                    rcText(VERR_INVALID_UTF8_ENCODING) },
        { "\"\xed\xa0\x80\"",            rcText(VERR_CODE_POINT_SURROGATE) },  /* the check's own status */
        { "'a'",                         malformed },
        /* White space. */
        { "",                            rcText(VERR_INVALID_PARAMETER) },
        { " \t\n ",                      malformed },
        { "[1,\r\n2]",                   "[1,2]" },
        { "[1,\r2]",                     malformed },
        { "\r\n1",                       "1" },
        { "1\r",                         malformed },         /* the lookahead sees the lone carriage return */
        { "\f1",                         malformed },
        /* Data after the top-level value: only the token read ahead is looked at. */
        { "{} x",                        malformed },
        { "{} 1",                        "{}" },
        { "1 2",                         "1" },
        { "[1] x",                       malformed },
        { "[1] [x",                      malformed },
        { "[1] [",                       "[1]" },
        { std::string("1\0x", 3),        "1" },                /* a NUL ends the input */
    };
    // EXPECT_EQ lets the remaining rows run after a failure, and the message names the text that
    // failed.
    for (const Case &c : aCases)
        EXPECT_EQ(parseBuf(c.text), c.expect) << "text: " << c.text;
}

TEST(Json, StringInput)
{
    EXPECT_EQ(parseStr(""), rcText(VERR_JSON_MALFORMED));
    EXPECT_EQ(parseStr("   "), rcText(VERR_JSON_MALFORMED));
    EXPECT_EQ(parseStr("{\"k\":[1,\"v\"]}"), "{\"k\":[1,\"v\"]}");

    // The same handle goes through the failing calls below and is looked at once at the end, where
    // it must still be nil.
    RTJSONVALUE hVal = NIL_RTJSONVALUE;
    EXPECT_EQ(RTJsonParseFromString(&hVal, NULL, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTJsonParseFromString(NULL, "1", NULL), VERR_INVALID_POINTER);
    // A length of 1 is given so that the null buffer is the only thing to refuse; the valid buffer
    // of length 0 further down gets another status, VERR_INVALID_PARAMETER.
    EXPECT_EQ(RTJsonParseFromBuf(&hVal, NULL, 1, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTJsonParseFromBuf(NULL, (const uint8_t *)"1", 1, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTJsonParseFromBuf(&hVal, (const uint8_t *)"1", 0, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTJsonParseFromFile(&hVal, NULL, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(hVal, NIL_RTJSONVALUE);
}

// A string token that reaches its limit is not refused as too long. It ends there, and the bytes
// after it are read as new tokens, so whether the document is still valid depends on what those
// bytes are.
TEST(Json, LongStrings)
{
    /* 4095 bytes make a whole string; the 4096th byte starts the next token. */
    std::string s4095(4095, 'a');
    EXPECT_EQ(parseBuf("\"" + s4095 + "\""), "\"" + s4095 + "\"");
    // The b left over is read as a token of its own, and no JSON value starts with it, so the
    // array is malformed.
    EXPECT_EQ(parseBuf("[\"" + s4095 + "b\"]"), rcText(VERR_JSON_MALFORMED));
    // Two strings of full length in one document: the collected length has to start from zero
    // again for the second.
    EXPECT_EQ(parseBuf("[\"" + s4095 + "\",\"" + s4095 + "\"]"), "[\"" + s4095 + "\",\"" + s4095 + "\"]");
    /* Every string holds exactly its own bytes, whatever longer string was collected before it. */
    std::string shrinking = "[\"" + s4095 + "\",\"b\",\"\",\"" + std::string(300, 'c') + "\",\"d\"]";
    // The text is already in the compact form that dump writes, so it serves as its own expected
    // value.
    EXPECT_EQ(parseBuf(shrinking), shrinking);
    /* The string cut at 4095 bytes, then "," and "1" follow as tokens of the array. */
    EXPECT_EQ(parseBuf("[\"" + s4095 + ",1]"), "[\"" + s4095 + "\",1]");
    /* Escapes count as one collected byte each. */
    std::string sTabs;
    // Builds 8190 bytes of input that decode to 4095 tabs, exactly the limit. Counted as input
    // bytes, the string would be cut half way.
    for (int i = 0; i < 4095; i++)
        sTabs += "\\t";
    EXPECT_EQ(parseBuf("\"" + sTabs + "\""), quote(std::string(4095, '\t').c_str()));
}

// The deepest nesting taken is 1024 levels. One more gives VERR_TOO_MUCH_DATA, although the
// brackets are balanced and the document is otherwise valid.
TEST(Json, NestingIsBounded)
{
    std::string deep = std::string(1024, '[') + std::string(1024, ']');
    std::string expect = deep;
    EXPECT_EQ(parseBuf(deep), expect);
    EXPECT_EQ(parseBuf(std::string(1025, '[') + std::string(1025, ']')), rcText(VERR_TOO_MUCH_DATA));
    /* Far deeper input, never closed, must not exhaust the stack. */
    std::string objects;
    // Each round opens an object and an array, so the text asks for 400000 levels. As nothing is
    // closed, reading on to the end would give VERR_JSON_MALFORMED; the status expected instead
    // shows that the parser stopped at the limit.
    for (int i = 0; i < 200000; i++)
        objects += "{\"a\":[";
    EXPECT_EQ(parseBuf(objects), rcText(VERR_TOO_MUCH_DATA));
}

// The reader takes its input in pieces of 512 bytes, so a token or a character can begin in one
// piece and end in the next. The cases here put such cuts at chosen offsets and expect the same
// answer as without a cut.
TEST(Json, WindowBoundaries)
{
    /* Byte 600 is not valid UTF-8. */
    std::string doc = "[\"" + std::string(700, 'x') + "\"]";
    // Index 600 is in the second window, so the check of the encoding has to cover refilled
    // windows and not just the first.
    doc[600] = '\xff';
    EXPECT_EQ(parseBuf(doc), rcText(VERR_INVALID_UTF8_ENCODING));

    /* Tokens of every kind cut by the 512-byte boundary at each offset around it. */
    const char *const apszTails[] = { "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "12345", "true", "false", "null",
                                      "\"a\\nb\"", "\r\n7",
                                      /* five- and six-byte forms, which the UTF-8 rules take as valid */
                                      "\"\xf8\x88\x80\x80\x80\xfc\x84\x80\x80\x80\x80\"" };
    for (const char *pszTail : apszTails)
        for (size_t cPad = 500; cPad <= 512; cPad++)
        {
            // The first tail starts at index cPad + 1, so between 501 and 513, and is moved byte
            // by byte across the window's end at 512. The second one crosses 1024 in the same way:
            // 12345 starts there at index 1007 for 500 spaces and at 1031 for 512.
            std::string text = "[" + std::string(cPad, ' ') + pszTail + "," + std::string(cPad, ' ') + pszTail + "]";
            // The expected dump comes from the same tails without the spaces, short enough for one
            // window. The comparison thus shows that padding changes nothing; it does not say what
            // the value should be.
            std::string expect = parseBuf(std::string("[") + pszTail + "," + pszTail + "]");
            EXPECT_EQ(parseBuf(text), expect) << "pad " << cPad << " tail " << pszTail;
        }

    /* A lone carriage return as the last byte of a full window. */
    std::string cr = "[" + std::string(510, ' ') + "\r" + "1]";
    // The bracket and 510 spaces take up indexes 0 to 510. The character after the carriage
    // return, which decides whether it is part of a line end, is therefore in the next window.
    ASSERT_EQ(cr[511], '\r');
    EXPECT_EQ(parseBuf(cr), rcText(VERR_JSON_MALFORMED));

    /* A character cut by the end of the input, which is exactly one or two windows long. */
    for (size_t cb : { 512, 1024 })
    {
        // One quote, cb - 2 letters and one byte make cb bytes. The last byte starts a two-byte
        // character whose second byte never comes.
        std::string cut = "\"" + std::string(cb - 2, 'y') + "\xc3";
        ASSERT_EQ(cut.size(), cb);
        EXPECT_EQ(parseBuf(cut), rcText(VERR_INVALID_UTF8_ENCODING)) << cb;
        // The counterpart of the same length, with the closing quote as the last byte of the
        // window: a full window alone must not be an error.
        std::string whole = "\"" + std::string(cb - 2, 'y') + "\"";
        EXPECT_EQ(parseBuf(whole), whole) << cb;
    }
    /* The start of a character at the window's end followed by something that does not continue it. */
    std::string bad = "\"" + std::string(510, 'z') + "\xe2" + "\x82" + "zz\"";
    // The quote and 510 letters put the first byte of a three-byte character at index 511. Its
    // second byte follows in the next window, but a letter stands where the third should be.
    EXPECT_EQ(parseBuf(bad), rcText(VERR_INVALID_UTF8_ENCODING));
    // A NUL normally ends the input quietly. Here it falls inside a two-byte character, and the
    // broken character has to be what is reported.
    std::string badNul = "\"" + std::string(510, 'z') + "\xc3" + std::string(1, '\0');
    EXPECT_EQ(parseBuf(badNul), rcText(VERR_INVALID_UTF8_ENCODING));
}

// Builds objects and arrays of several sizes whose values can be worked out from their position,
// so that an entry lost, moved or paired with the wrong name is noticed at any size.
TEST(Json, ManyMembersStayPaired)
{
    for (int cMembers : { 9, 10, 11, 20, 21, 35 })
    {
        std::string text = "{";
        // The value is three times the index, m4 being 12 for example, so a member that got its
        // neighbour's value is off by 3.
        for (int i = 0; i < cMembers; i++)
            text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i * 3);
        text += "}";
        RTJSONVALUE hObj = mustParse(text.c_str());
        for (int i = 0; i < cMembers; i++)
        {
            // None of the members has the value -1, so a query that reports success without
            // writing is caught.
            int64_t i64 = -1;
            EXPECT_EQ(RTJsonValueQueryIntegerByName(hObj, ("m" + std::to_string(i)).c_str(), &i64), VINF_SUCCESS);
            EXPECT_EQ(i64, i * 3);
        }
        // The whole text is compared too, which checks the order of the members and that none was
        // added; the queries by name cannot show that.
        EXPECT_EQ(dump(hObj), text);
        RTJsonValueRelease(hObj);

        std::string arr = "[";
        for (int i = 0; i < cMembers; i++)
            arr += (i ? "," : "") + std::to_string(i);
        arr += "]";
        RTJSONVALUE hArr = mustParse(arr.c_str());
        EXPECT_EQ(RTJsonValueGetArraySize(hArr), (uint32_t)cMembers);
        for (int i = 0; i < cMembers; i++)
        {
            RTJSONVALUE hItem = NIL_RTJSONVALUE;
            ASSERT_EQ(RTJsonValueQueryByIndex(hArr, (uint32_t)i, &hItem), VINF_SUCCESS);
            int64_t i64 = -1;
            EXPECT_EQ(RTJsonValueQueryInteger(hItem, &i64), VINF_SUCCESS);
            EXPECT_EQ(i64, i);
            // RTJsonValueQueryByIndex hands out a reference, to be given back in each round.
            RTJsonValueRelease(hItem);
        }
        RTJsonValueRelease(hArr);
    }
}

TEST(Json, QueriesByName)
{
    // One member of every kind, a name that occurs twice and two names that differ only in case.
    // Most of this test runs on this one object.
    RTJSONVALUE hObj = mustParse("{\"i\":42,\"s\":\"text\",\"t\":true,\"f\":false,\"n\":null,"
                                 "\"a\":[1],\"o\":{},\"d\":1,\"d\":2,\"I\":7}");

    RTJSONVALUE hMember = NIL_RTJSONVALUE;
    ASSERT_EQ(RTJsonValueQueryByName(hObj, "d", &hMember), VINF_SUCCESS);
    EXPECT_EQ(dump(hMember), "1");                         /* the first of duplicates */
    EXPECT_EQ(RTJsonValueRelease(hMember), 1u);            /* the object keeps its own reference */

    int64_t i64 = -5;
    EXPECT_EQ(RTJsonValueQueryIntegerByName(hObj, "i", &i64), VINF_SUCCESS);
    EXPECT_EQ(i64, 42);
    EXPECT_EQ(RTJsonValueQueryIntegerByName(hObj, "I", &i64), VINF_SUCCESS);  /* names compare exactly */
    EXPECT_EQ(i64, 7);

    char *psz = NULL;
    // The string query by name differs from RTJsonValueQueryString in ownership: it returns a copy
    // that the caller must free, not a pointer into the value.
    EXPECT_EQ(RTJsonValueQueryStringByName(hObj, "s", &psz), VINF_SUCCESS);
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "text");
    RTJSONVALUE hStr = NIL_RTJSONVALUE;
    ASSERT_EQ(RTJsonValueQueryByName(hObj, "s", &hStr), VINF_SUCCESS);
    EXPECT_NE(psz, RTJsonValueGetString(hStr));            /* a copy */
    const char *pszOwn = NULL;
    EXPECT_EQ(RTJsonValueQueryString(hStr, &pszOwn), VINF_SUCCESS);
    EXPECT_EQ(pszOwn, RTJsonValueGetString(hStr));         /* the value's own text */
    RTJsonValueRelease(hStr);
    // Only the copy is freed. pszOwn points into the tree and must not be passed to RTStrFree.
    RTStrFree(psz);

    // Starts as the opposite of the first answer, and is true before the second query, so both
    // queries have to write it to pass.
    bool f = false;
    EXPECT_EQ(RTJsonValueQueryBooleanByName(hObj, "t", &f), VINF_SUCCESS);
    EXPECT_TRUE(f);
    EXPECT_EQ(RTJsonValueQueryBooleanByName(hObj, "f", &f), VINF_SUCCESS);
    EXPECT_FALSE(f);

    /* Type mismatches and missing members leave the outputs alone. */
    struct Mismatch
    {
        const char *pszName;
        // The statuses expected from the integer, the string and the boolean query, in this order,
        // for the same name.
        int         rcInt, rcStr, rcBool;
    } const aMismatches[] =
    {
        { "s",       VERR_JSON_VALUE_INVALID_TYPE, VINF_SUCCESS,                 VERR_JSON_VALUE_INVALID_TYPE },
        { "i",       VINF_SUCCESS,                 VERR_JSON_VALUE_INVALID_TYPE, VERR_JSON_VALUE_INVALID_TYPE },
        { "n",       VERR_JSON_VALUE_INVALID_TYPE, VERR_JSON_VALUE_INVALID_TYPE, VERR_JSON_VALUE_INVALID_TYPE },
        { "a",       VERR_JSON_VALUE_INVALID_TYPE, VERR_JSON_VALUE_INVALID_TYPE, VERR_JSON_VALUE_INVALID_TYPE },
        { "o",       VERR_JSON_VALUE_INVALID_TYPE, VERR_JSON_VALUE_INVALID_TYPE, VERR_JSON_VALUE_INVALID_TYPE },
        { "t",       VERR_JSON_VALUE_INVALID_TYPE, VERR_JSON_VALUE_INVALID_TYPE, VINF_SUCCESS },
        { "missing", VERR_NOT_FOUND,               VERR_NOT_FOUND,               VERR_NOT_FOUND },
        { "",        VERR_NOT_FOUND,               VERR_NOT_FOUND,               VERR_NOT_FOUND },
    };
    for (const Mismatch &m : aMismatches)
    {
        // A value that no member has, so any write by a failing query shows.
        int64_t i64Out = -77;
        int rc = RTJsonValueQueryIntegerByName(hObj, m.pszName, &i64Out);
        EXPECT_EQ(rc, m.rcInt) << m.pszName;
        if (RT_FAILURE(rc))
        {
            EXPECT_EQ(i64Out, -77) << m.pszName;
        }
        // Points to a literal, which must not be freed. That is why RTStrFree below is called only
        // when the query succeeded and put a copy here.
        char *pszOut = (char *)"untouched";
        rc = RTJsonValueQueryStringByName(hObj, m.pszName, &pszOut);
        EXPECT_EQ(rc, m.rcStr) << m.pszName;
        if (RT_FAILURE(rc))
        {
            EXPECT_STREQ(pszOut, "untouched") << m.pszName;
        }
        else
            RTStrFree(pszOut);
        // Starts as true, because a query that cleared its output before failing would leave
        // false.
        bool fOut = true;
        rc = RTJsonValueQueryBooleanByName(hObj, m.pszName, &fOut);
        EXPECT_EQ(rc, m.rcBool) << m.pszName;
        if (RT_FAILURE(rc))
        {
            EXPECT_TRUE(fOut) << m.pszName;
        }
    }

    /* Bad pointers and handles. */
    EXPECT_EQ(RTJsonValueQueryByName(hObj, NULL, &hMember), VERR_INVALID_POINTER);
    EXPECT_EQ(RTJsonValueQueryByName(hObj, "i", NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTJsonValueQueryByName(NIL_RTJSONVALUE, "i", &hMember), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTJsonValueQueryIntegerByName(hObj, "i", NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTJsonValueQueryIntegerByName(hObj, "missing", NULL), VERR_NOT_FOUND);  /* the lookup comes first */
    EXPECT_EQ(RTJsonValueQueryStringByName(hObj, "s", NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTJsonValueQueryBooleanByName(hObj, "missing", NULL), VERR_INVALID_POINTER);  /* the output comes first */
    EXPECT_EQ(RTJsonValueQueryBooleanByName(NIL_RTJSONVALUE, "t", &f), VERR_INVALID_HANDLE);

    RTJSONVALUE hArr = NIL_RTJSONVALUE;
    ASSERT_EQ(RTJsonValueQueryByName(hObj, "a", &hArr), VINF_SUCCESS);
    // The array is a valid handle of the wrong kind, which gets a type status and not
    // VERR_INVALID_HANDLE.
    EXPECT_EQ(RTJsonValueQueryByName(hArr, "i", &hMember), VERR_JSON_VALUE_INVALID_TYPE);
    RTJsonValueRelease(hArr);
    EXPECT_EQ(RTJsonValueRelease(hObj), 0u);
}

// The expected answers come from a plain search through aMembers, the list the document is written
// from, so they do not depend on how the parser finds its members.
TEST(Json, LookUpsByNameInBigObjects)
{
    /* Objects below, at and above the size from which members are found through a table by name:
       every look-up answers the first member of that name in document order, as a search in
       order does, duplicates, prefixes, the empty name and absent names included. */
    for (uint32_t cMembers : { 31u, 32u, 33u, 64u, 1000u, 5000u })
    {
        // Adds the member count to the message of any failure inside this round.
        SCOPED_TRACE(cMembers);
        std::vector<std::pair<std::string, int64_t>> aMembers;
        for (uint32_t i = 0; i < cMembers; i++)
        {
            // Three cases: the middle member gets the empty name, every seventh repeats an earlier
            // name, the others are numbered. Member 6, for example, takes the name of member 6 / 3
            // = 2, so a look-up of m2 must answer 2 and not 6.
            std::string strName;
            if (i == cMembers / 2)
                strName = "";
            else if (i % 7 == 6)
                strName = aMembers[i / 3].first;            /* a duplicate of an earlier name */
            else
                strName = "m" + std::to_string(i);          /* "m1" is a prefix of "m10" */
            // The value is the position in the document, so the answer tells which of several
            // members with one name was found.
            aMembers.push_back({ strName, (int64_t)i });
        }
        std::string strDoc = "{";
        for (size_t i = 0; i < aMembers.size(); i++)
            strDoc += (i ? "," : "") + quote(aMembers[i].first.c_str()) + ":" + std::to_string(aMembers[i].second);
        strDoc += "}";
        RTJSONVALUE hObj = mustParse(strDoc.c_str());

        std::vector<std::string> aNames;
        for (auto const &Member : aMembers)
            aNames.push_back(Member.first);
        // Near misses: a prefix of many names, another case, a name with something added at either
        // end, and a number beyond the largest object.
        for (const char *pszAbsent : { "m", "M1", "m1x", "zz", "m99999", " m1" })
            aNames.push_back(pszAbsent);
        for (std::string const &strName : aNames)
        {
            int rcExpect = VERR_NOT_FOUND;
            int64_t i64Expect = -1;
            // The break at the first match sets the rule that the look-up has to follow for
            // duplicates.
            for (auto const &Member : aMembers)
                if (Member.first == strName)
                {
                    rcExpect  = VINF_SUCCESS;
                    i64Expect = Member.second;
                    break;
                }
            // Both sides start at -1, so for an absent name the second comparison also checks that
            // the output was left alone.
            int64_t i64 = -1;
            EXPECT_EQ(RTJsonValueQueryIntegerByName(hObj, strName.c_str(), &i64), rcExpect) << strName;
            EXPECT_EQ(i64, i64Expect) << strName;
        }
        EXPECT_EQ(RTJsonValueRelease(hObj), 0u);
    }
}

// With 32768 names in one chain, comparing every new name with all those before it would take
// about half a billion string comparisons. The time limit on the parse is there to catch that.
TEST(Json, BigObjectsOfCollidingNames)
{
    /* Two six-character blocks of the same string hash: every name made of a row of them has one
       hash too, so an object of such names puts them all in one chain of the table by name.  Such
       an object parses in time proportional to its size and its look-ups still answer right. */
    ASSERT_EQ(RTStrHash1("4NoRUE"), RTStrHash1("f0LMBd"));
    // Fifteen blocks with two choices each give 2^15 = 32768 different names, each 90 characters
    // long.
    unsigned const cBlocks = 15;
    uint32_t const cMembers = UINT32_C(1) << cBlocks;
    // Bit iBlock of i chooses the block at that place, the lowest bit first: 0 is fifteen times
    // 4NoRUE, and 1 differs from it in the first block only. Different numbers therefore give
    // different names.
    auto const fnName = [&](uint32_t i)
    {
        std::string strName;
        for (unsigned iBlock = 0; iBlock < cBlocks; iBlock++)
            strName += (i >> iBlock) & 1 ? "f0LMBd" : "4NoRUE";
        return strName;
    };
    // Checks the premise on whole names too, with the first and the last, which have no block in
    // common. If the hash changed, the test would stop here rather than pass without any
    // collisions.
    ASSERT_EQ(RTStrHash1(fnName(0).c_str()), RTStrHash1(fnName(cMembers - 1).c_str()));
    std::string strDoc = "{";
    for (uint32_t i = 0; i < cMembers; i++)
        strDoc += (i ? ",\"" : "\"") + fnName(i) + "\":" + std::to_string(i);
    strDoc += "}";

    // Read after the document has been built, so that only the parse lies between the two
    // readings.
    double const msStart = threadCpuMs();
    RTJSONVALUE hObj = mustParse(strDoc.c_str());
    EXPECT_LT(threadCpuMs() - msStart, KIVORT_TEST_COST_MS_ALLOWED);
    // The first two members, one a third of the way in and the last, so that the place in the
    // chain makes no difference to the answer.
    for (uint32_t i : { 0u, 1u, cMembers / 3, cMembers - 1 })
    {
        int64_t i64 = -1;
        EXPECT_EQ(RTJsonValueQueryIntegerByName(hObj, fnName(i).c_str(), &i64), VINF_SUCCESS) << i;
        EXPECT_EQ(i64, (int64_t)i);
    }
    int64_t i64Absent = -1;
    // One block more makes a name that is not in the object but has the whole name of member 0 as
    // its beginning.
    EXPECT_EQ(RTJsonValueQueryIntegerByName(hObj, (fnName(0) + "4NoRUE").c_str(), &i64Absent), VERR_NOT_FOUND);
    EXPECT_EQ(RTJsonValueRelease(hObj), 0u);
}

// Compares the two styles of access. The Query functions return a status and leave their output
// alone on failure; the Get functions return the value itself, with 0, a null pointer or
// RTJSONKIND_INVALID when there is none.
TEST(Json, ValueQueriesAndArrays)
{
    RTJSONVALUE hArr = mustParse("[\"s\",5,null,[]]");
    uint32_t cItems = 99;
    EXPECT_EQ(RTJsonValueQueryArraySize(hArr, &cItems), VINF_SUCCESS);
    EXPECT_EQ(cItems, 4u);
    EXPECT_EQ(RTJsonValueGetArraySize(hArr), 4u);

    RTJSONVALUE hItem = NIL_RTJSONVALUE;
    // The valid indexes are 0 to 3. Four is the first beyond them, and UINT32_MAX would wrap to 0
    // if one were added to it before the comparison.
    EXPECT_EQ(RTJsonValueQueryByIndex(hArr, 4, &hItem), VERR_OUT_OF_RANGE);
    EXPECT_EQ(RTJsonValueQueryByIndex(hArr, UINT32_MAX, &hItem), VERR_OUT_OF_RANGE);
    EXPECT_EQ(hItem, NIL_RTJSONVALUE);
    EXPECT_EQ(RTJsonValueQueryByIndex(hArr, 0, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTJsonValueQueryByIndex(NIL_RTJSONVALUE, 0, &hItem), VERR_INVALID_HANDLE);

    // hItem is used again for each item, so every use ends with a release before the next query
    // overwrites it.
    ASSERT_EQ(RTJsonValueQueryByIndex(hArr, 0, &hItem), VINF_SUCCESS);
    EXPECT_EQ(RTJsonValueGetType(hItem), RTJSONKIND_STRING);
    EXPECT_STREQ(RTJsonValueGetString(hItem), "s");
    int64_t i64 = 3;
    EXPECT_EQ(RTJsonValueQueryInteger(hItem, &i64), VERR_JSON_VALUE_INVALID_TYPE);
    EXPECT_EQ(i64, 3);
    EXPECT_EQ(RTJsonValueGetArraySize(hItem), 0u);
    EXPECT_EQ(RTJsonValueQueryArraySize(hItem, &cItems), VERR_JSON_VALUE_INVALID_TYPE);
    // The same variable is input and output. Since the call fails, it must still hold the string
    // item, which is released next.
    EXPECT_EQ(RTJsonValueQueryByIndex(hItem, 0, &hItem), VERR_JSON_VALUE_INVALID_TYPE);
    RTJsonValueRelease(hItem);

    ASSERT_EQ(RTJsonValueQueryByIndex(hArr, 1, &hItem), VINF_SUCCESS);
    const char *psz = "untouched";
    EXPECT_EQ(RTJsonValueQueryString(hItem, &psz), VERR_JSON_VALUE_INVALID_TYPE);
    EXPECT_STREQ(psz, "untouched");
    EXPECT_EQ(RTJsonValueGetString(hItem), nullptr);
    EXPECT_EQ(RTJsonValueQueryInteger(hItem, &i64), VINF_SUCCESS);
    EXPECT_EQ(i64, 5);
    EXPECT_EQ(RTJsonValueQueryInteger(hItem, NULL), VERR_INVALID_POINTER);
    RTJsonValueRelease(hItem);

    ASSERT_EQ(RTJsonValueQueryByIndex(hArr, 2, &hItem), VINF_SUCCESS);
    EXPECT_EQ(RTJsonValueGetType(hItem), RTJSONKIND_NULL);
    RTJsonValueRelease(hItem);

    /* The nil handle everywhere. */
    EXPECT_EQ(RTJsonValueGetType(NIL_RTJSONVALUE), RTJSONKIND_INVALID);
    EXPECT_EQ(RTJsonValueGetString(NIL_RTJSONVALUE), nullptr);
    EXPECT_EQ(RTJsonValueGetArraySize(NIL_RTJSONVALUE), 0u);
    EXPECT_EQ(RTJsonValueQueryString(NIL_RTJSONVALUE, &psz), VERR_INVALID_HANDLE);
    // The array is no string either, so the status shows that the output pointer is checked before
    // the type.
    EXPECT_EQ(RTJsonValueQueryString(hArr, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTJsonValueQueryInteger(NIL_RTJSONVALUE, &i64), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTJsonValueQueryArraySize(NIL_RTJSONVALUE, &cItems), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTJsonValueQueryArraySize(hArr, NULL), VERR_INVALID_POINTER);
    RTJsonValueRelease(hArr);
}

// An iterator stands on the first entry from the start. A walk is therefore query, then next,
// until either one reports VERR_JSON_ITERATOR_END, which is also how dump uses it.
TEST(Json, Iterators)
{
    // The name a occurs twice. The iterator must show both members in document order, while a
    // query by name finds only the first.
    RTJSONVALUE hObj = mustParse("{\"a\":1,\"b\":[],\"a\":\"x\"}");
    RTJSONITERATOR hIt = NIL_RTJSONITERATOR;
    ASSERT_EQ(RTJsonIteratorBegin(hObj, &hIt), VINF_SUCCESS);
    const char *const apszNames[] = { "a", "b", "a" };
    for (unsigned i = 0; i < 3; i++)
    {
        RTJSONVALUE hVal = NIL_RTJSONVALUE;
        const char *pszName = NULL;
        ASSERT_EQ(RTJsonIteratorQueryValue(hIt, &hVal, &pszName), VINF_SUCCESS);
        EXPECT_STREQ(pszName, apszNames[i]);
        RTJsonValueRelease(hVal);
        // Asking twice before moving on also shows that a query does not advance the iterator;
        // each call hands out a reference of its own.
        ASSERT_EQ(RTJsonIteratorQueryValue(hIt, &hVal, NULL), VINF_SUCCESS);  /* the name is optional */
        RTJsonValueRelease(hVal);
        // The end is reported by the step that leaves the last entry, here for i = 2, and not by
        // the one after it.
        EXPECT_EQ(RTJsonIteratorNext(hIt), i < 2 ? VINF_SUCCESS : VERR_JSON_ITERATOR_END);
    }
    RTJSONVALUE hVal = NIL_RTJSONVALUE;
    EXPECT_EQ(RTJsonIteratorQueryValue(hIt, &hVal, NULL), VERR_JSON_ITERATOR_END);
    EXPECT_EQ(RTJsonIteratorNext(hIt), VERR_JSON_ITERATOR_END);    /* stays at the end */
    // The iterator is at its end here, yet the null output is what gets reported, so pointers are
    // checked first.
    EXPECT_EQ(RTJsonIteratorQueryValue(hIt, NULL, NULL), VERR_INVALID_POINTER);
    /* The iterator holds the object alive after the caller's release. */
    EXPECT_EQ(RTJsonValueRelease(hObj), 1u);
    // Frees the iterator and with it the last reference to the object, which the caller released
    // above.
    RTJsonIteratorFree(hIt);

    /* Array entries have no names; empty containers end at once. */
    RTJSONVALUE hArr = mustParse("[7,[]]");
    ASSERT_EQ(RTJsonIteratorBegin(hArr, &hIt), VINF_SUCCESS);
    const char *pszName = "unset";
    ASSERT_EQ(RTJsonIteratorQueryValue(hIt, &hVal, &pszName), VINF_SUCCESS);
    // The name was preset to a text, so a null pointer here means the query wrote it.
    EXPECT_EQ(pszName, nullptr);
    RTJsonValueRelease(hVal);
    EXPECT_EQ(RTJsonIteratorNext(hIt), VINF_SUCCESS);
    RTJSONVALUE hEmpty = NIL_RTJSONVALUE;
    // hEmpty holds its own reference and stays valid after this iterator is freed, which the next
    // walk relies on.
    ASSERT_EQ(RTJsonIteratorQueryValue(hIt, &hEmpty, NULL), VINF_SUCCESS);
    RTJsonIteratorFree(hIt);
    ASSERT_EQ(RTJsonIteratorBegin(hEmpty, &hIt), VINF_SUCCESS);
    EXPECT_EQ(RTJsonIteratorQueryValue(hIt, &hVal, NULL), VERR_JSON_ITERATOR_END);
    EXPECT_EQ(RTJsonIteratorNext(hIt), VERR_JSON_ITERATOR_END);
    RTJsonIteratorFree(hIt);
    RTJsonValueRelease(hEmpty);

    /* Failures. */
    RTJSONVALUE hNum = NIL_RTJSONVALUE;
    ASSERT_EQ(RTJsonValueQueryByIndex(hArr, 0, &hNum), VINF_SUCCESS);
    // Freeing does not change the caller's variable, as the handle is passed by value. It is set
    // to nil so that the check after the failed call means something.
    hIt = NIL_RTJSONITERATOR;
    EXPECT_EQ(RTJsonIteratorBegin(hNum, &hIt), VERR_JSON_VALUE_INVALID_TYPE);
    EXPECT_EQ(hIt, NIL_RTJSONITERATOR);
    EXPECT_EQ(RTJsonIteratorBegin(NIL_RTJSONVALUE, &hIt), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTJsonIteratorBegin(hArr, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTJsonIteratorQueryValue(NIL_RTJSONITERATOR, &hVal, NULL), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTJsonIteratorNext(NIL_RTJSONITERATOR), VERR_INVALID_HANDLE);
    RTJsonIteratorFree(NIL_RTJSONITERATOR);
    // A small number that is no iterator. RTJsonIteratorFree returns nothing to compare, so this
    // call and the one with the nil handle only have to come back.
    RTJsonIteratorFree((RTJSONITERATOR)(uintptr_t)0x10);
    RTJsonValueRelease(hNum);
    EXPECT_EQ(RTJsonValueRelease(hArr), 0u);
}

// RTJsonValueRetain returns the new count and RTJsonValueRelease the count that is left. Both use
// UINT32_MAX for a bad handle, but releasing the nil handle is allowed and gives 0.
TEST(Json, ReferenceCounts)
{
    EXPECT_EQ(RTJsonValueRetain(NIL_RTJSONVALUE), UINT32_MAX);
    EXPECT_EQ(RTJsonValueRelease(NIL_RTJSONVALUE), 0u);
    // Not nil, but an address where no value can be, so it has to be refused without being read.
    RTJSONVALUE hBad = (RTJSONVALUE)(uintptr_t)0x10;
    EXPECT_EQ(RTJsonValueRetain(hBad), UINT32_MAX);
    EXPECT_EQ(RTJsonValueRelease(hBad), UINT32_MAX);
    EXPECT_EQ(RTJsonValueGetType(hBad), RTJSONKIND_INVALID);

    /* A member retained by the caller outlives its container (the leak check sees the rest). */
    RTJSONVALUE hTop = mustParse("{\"inner\":{\"list\":[\"kept\",2]},\"other\":3}");
    // A parsed value starts with a count of 1, so this gives 2 and the release after it 1.
    EXPECT_EQ(RTJsonValueRetain(hTop), 2u);
    EXPECT_EQ(RTJsonValueRelease(hTop), 1u);
    RTJSONVALUE hInner = NIL_RTJSONVALUE;
    ASSERT_EQ(RTJsonValueQueryByName(hTop, "inner", &hInner), VINF_SUCCESS);
    // Returns 0 although hInner is still held: a reference to a member does not count as one to
    // its container.
    EXPECT_EQ(RTJsonValueRelease(hTop), 0u);
    // Walks down to the list and its items after the outer object is gone, which shows that the
    // inner object kept its own members.
    EXPECT_EQ(dump(hInner), "{\"list\":[\"kept\",2]}");
    EXPECT_EQ(RTJsonValueRelease(hInner), 0u);
}

TEST(Json, ReferenceCountsAcrossThreads)
{
    /* Several threads retain and release members of one tree while reading it; no count may be lost. */
    RTJSONVALUE hTop = mustParse("{\"a\":[1,2,3],\"b\":\"text\"}");
    RTJSONVALUE hArr = NIL_RTJSONVALUE;
    // The array now has two references, the one of the tree and this one. The caller's is what
    // keeps it alive after hTop is released.
    ASSERT_EQ(RTJsonValueQueryByName(hTop, "a", &hArr), VINF_SUCCESS);
    std::atomic<int> cReady{0};
    std::vector<std::thread> threads;
    // The handles are captured by value and the counter by reference, which works because all the
    // threads are joined before cReady goes out of scope.
    for (int t = 0; t < 4; t++)
        threads.emplace_back([hTop, hArr, &cReady]()
        {
            /* Start together so that the counts are really contended. */
            cReady++;
            while (cReady.load() < 4)
                std::this_thread::yield();
            // Each round takes as many references as it gives back, so after the join the counts
            // must be what they were before the threads started.
            for (int i = 0; i < 200000; i++)
            {
                RTJsonValueRetain(hArr);
                RTJsonValueRelease(hArr);
                // Every sixteenth round, 12500 times per thread, also looks up the string, so that
                // searching the object runs alongside the count changes.
                if (i % 16 == 0)
                {
                    RTJSONVALUE hStr = NIL_RTJSONVALUE;
                    if (RTJsonValueQueryByName(hTop, "b", &hStr) == VINF_SUCCESS)
                        RTJsonValueRelease(hStr);
                }
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    // Must come after the join, as the threads still look up members through hTop until then.
    EXPECT_EQ(RTJsonValueRelease(hTop), 0u);
    EXPECT_EQ(RTJsonValueGetArraySize(hArr), 3u);
    // Only the caller's reference is left at this point. One lost update among the threads'
    // retains and releases would make the result something other than 0.
    EXPECT_EQ(RTJsonValueRelease(hArr), 0u);
}

/** A temporary directory removed with its files at the end of a test. */
class JsonFile : public ::testing::Test
{
protected:
    // If the directory cannot be made, the fatal assertion keeps the test body from running;
    // TearDown is still called.
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so it needs a writable buffer and not a literal.
        // The template takes 22 of the 32 bytes.
        strcpy(m_szDir, "/tmp/json-test-XXXXXX");
        ASSERT_NE(mkdtemp(m_szDir), nullptr);
    }
    // The files go first, because rmdir removes only an empty directory. A file made by other
    // means than write would thus keep the directory from being removed.
    void TearDown() override
    {
        for (const std::string &path : m_files)
            unlink(path.c_str());
        rmdir(m_szDir);
    }
    // Returns the full path and records it in m_files for TearDown. The order of the calls is kept
    // there, and AgreesWithPython uses it to match files with documents.
    std::string write(const std::string &name, const std::string &data)
    {
        std::string path = std::string(m_szDir) + "/" + name;
        FILE *pFile = fopen(path.c_str(), "wb");
        EXPECT_NE(pFile, nullptr);
        if (pFile)
        {
            fwrite(data.data(), 1, data.size(), pFile);
            fclose(pFile);
        }
        m_files.push_back(path);
        return path;
    }
    // Gives a dump or a status in the same form as parseBuf, so that results from files and from
    // memory can be compared with the same expected text.
    std::string parseFile(const std::string &path)
    {
        RTJSONVALUE hVal = NIL_RTJSONVALUE;
        int rc = RTJsonParseFromFile(&hVal, path.c_str(), NULL);
        if (RT_FAILURE(rc))
            return rcText(rc);
        std::string out = dump(hVal);
        RTJsonValueRelease(hVal);
        return out;
    }

    char m_szDir[32];
    std::vector<std::string> m_files;
};

TEST_F(JsonFile, ParsesFiles)
{
    // More than 10000 bytes, so the file spans many windows, with line ends of two characters and
    // two-byte letters at changing offsets.
    std::string big = "[";
    for (int i = 0; i < 500; i++)
        big += (i ? ",\r\n" : "") + std::string("{\"n\":") + std::to_string(i) + ",\"s\":\"\xc3\xa9t\xc3\xa9\"}";
    big += "]";
    std::string out = parseFile(write("big.json", big));
    // The same entries without the line ends, which is how dump writes them.
    std::string expect = "[";
    for (int i = 0; i < 500; i++)
        expect += (i ? "," : "") + std::string("{\"n\":") + std::to_string(i) + ",\"s\":\"\xc3\xa9t\xc3\xa9\"}";
    EXPECT_EQ(out, expect + "]");

    // An empty file is reported like an empty string, not like an empty buffer.
    EXPECT_EQ(parseFile(write("empty.json", "")), rcText(VERR_JSON_MALFORMED));
    EXPECT_EQ(parseFile(write("bad.json", "[1,-2]")), rcText(VERR_JSON_MALFORMED));
    EXPECT_EQ(parseFile(std::string(m_szDir) + "/missing.json"), rcText(VERR_FILE_NOT_FOUND));
    EXPECT_NE(parseFile(m_szDir), "[]");   /* a directory is no document */
}

/** A random document of the accepted subset, with strings Python reads the same way. */
std::string randomDoc(std::mt19937 &rng, int cDepth)
{
    std::uniform_int_distribution<int> pick(0, 99);
    // One draw picks the kind: below 15 an object, below 30 an array, below 50 an integer, below
    // 85 a string, then true, false and null with five numbers each. From depth 5 on, the draws
    // for containers fall through to the integers, which ends the recursion.
    int n = pick(rng);
    if (cDepth < 5 && n < 30)
    {
        bool fObject = n < 15;
        // Gives 0 to 13 entries, so empty containers occur as well.
        int cEntries = pick(rng) % 14;
        std::string out = fObject ? "{" : "[";
        for (int i = 0; i < cEntries; i++)
        {
            if (i)
                out += pick(rng) < 20 ? " ,\n" : ",";
            // The names are numbered and so never repeat within an object. Python keeps only the
            // last of two members with one name, whereas this reader keeps both, and the dumps
            // would differ.
            if (fObject)
                out += "\"k" + std::to_string(i) + "\"" + (pick(rng) < 20 ? " :\t" : ":");
            out += randomDoc(rng, cDepth + 1);
        }
        return out + (fObject ? "}" : "]");
    }
    if (n < 50)
    {
        // Half of the numbers are widened from 32 bits to as many as 63, and the mask states the
        // range the reader takes, 0 to INT64_MAX. std::to_string writes no leading zero, which the
        // reader could take for octal and Python would refuse.
        uint64_t u = rng();
        if (pick(rng) < 50)
            u = (u << 31) ^ rng();
        u &= INT64_MAX;
        if (pick(rng) < 20)
            u %= 10;
        return std::to_string(u);
    }
    if (n < 85)
    {
        static const char *const s_apszPieces[] = { "a", "Z", " ", "\\n", "\\t", "\\\"", "\\\\", "\\/", "\\b", "\\f",
                                                    "\\r", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "{", "]",
                                                    ":", "," };
        int cPieces = pick(rng) % 12;
        std::string out = "\"";
        for (int i = 0; i < cPieces; i++)
            out += s_apszPieces[pick(rng) % (sizeof(s_apszPieces) / sizeof(s_apszPieces[0]))];
        return out + "\"";
    }
    return n < 90 ? "true" : n < 95 ? "false" : "null";
}

// Writes all the documents to files, has one Python process print each of them again in compact
// form on a line of its own, and compares these lines with the dumps from the file, buffer and
// string parsers.
TEST_F(JsonFile, AgreesWithPython)
{
    if (system("python3 -c 'import json' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 not available";

    // The seed is fixed, so a failing document comes up again in the next run with the same
    // standard library.
    std::mt19937 rng(20261227);
    std::vector<std::string> docs;
    for (int i = 0; i < 300; i++)
        docs.push_back(randomDoc(rng, 0));
    /* A few that span several windows. */
    for (int i = 0; i < 5; i++)
    {
        std::string big = "[";
        // Stops at 3000 bytes or more, which is over five windows of 512. A size above 1 means
        // that an element follows the bracket already, so a comma is due.
        while (big.size() < 3000)
            big += (big.size() > 1 ? "," : "") + randomDoc(rng, 1);
        docs.push_back(big + "]");
    }

    std::string list;
    // The documents are written in order before any other file, so m_files[i] is the file of
    // docs[i]; the list comes after them.
    for (size_t i = 0; i < docs.size(); i++)
        list += write("doc" + std::to_string(i) + ".json", docs[i]) + "\n";
    std::string listPath = write("list.txt", list);

    // PYTHONIOENCODING makes the output UTF-8 whatever the locale is. The script splits the list
    // at white space, which the paths made here do not contain, and line breaks inside strings are
    // printed as escapes, so each document gives exactly one line.
    std::string cmd = "PYTHONIOENCODING=utf-8 python3 -c \"import json,sys\n"
                      "for p in open(sys.argv[1]).read().split():\n"
                      "    print(json.dumps(json.load(open(p, encoding='utf-8')), ensure_ascii=False, separators=(',', ':')))\n"
                      "\" " + listPath;
    FILE *pPipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    std::string output;
    char achBuf[4096];
    size_t cb;
    while ((cb = fread(achBuf, 1, sizeof(achBuf), pPipe)) > 0)
        output.append(achBuf, cb);
    // Python exits with an error if it refuses any of the documents, so a generated text that is
    // not standard JSON stops the test here.
    ASSERT_EQ(pclose(pPipe), 0);

    size_t off = 0;
    for (size_t i = 0; i < docs.size(); i++)
    {
        // Takes the next line of the output; a missing one stops the test, since all later
        // documents would be compared with the wrong line.
        size_t offEnd = output.find('\n', off);
        ASSERT_NE(offEnd, std::string::npos) << i;
        std::string expect = output.substr(off, offEnd - off);
        off = offEnd + 1;
        EXPECT_EQ(parseFile(m_files[i]), expect) << docs[i];
        EXPECT_EQ(parseBuf(docs[i]), expect) << docs[i];
        EXPECT_EQ(parseStr(docs[i].c_str()), expect) << docs[i];
    }
}

} /* namespace */
