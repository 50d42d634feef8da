/*
 * Helpers of the big-number tests: numbers from and to signed hexadecimal
 * text ("-1f", "0"), an owning wrapper that destroys its record, and a
 * runner that lets Python compute the expected values of random cases.
 */
#ifndef TESTS_BIGNUM_HELPERS_H
#define TESTS_BIGNUM_HELPERS_H

#include <gtest/gtest.h>

#include <nelk/bignum.h>
#include <nelk/err.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

/** A big number that is destroyed with its scope. */
struct BigNum
{
    RTBIGNUM Num;
    BigNum() { std::memset(&Num, 0, sizeof(Num)); }
    ~BigNum() { RTBigNumDestroy(&Num); }
    BigNum(const BigNum &) = delete;
    BigNum &operator=(const BigNum &) = delete;
    PRTBIGNUM operator&() { return &Num; }
    RTBIGNUM *operator->() { return &Num; }
};

/** Builds a number from signed hexadecimal text; fSensitive adds the sensitive flag. */
inline int bigNumFromHex(PRTBIGNUM pNum, const std::string &strHex, bool fSensitive = false)
{
    bool const  fNegative = !strHex.empty() && strHex[0] == '-';
    std::string strDigits = strHex.substr(fNegative ? 1 : 0);
    if (strDigits.size() % 2)
        strDigits.insert(0, "0");
    std::vector<uint8_t> abBytes(strDigits.size() / 2);
    for (size_t i = 0; i < abBytes.size(); i++)
        abBytes[i] = (uint8_t)std::strtoul(strDigits.substr(i * 2, 2).c_str(), NULL, 16);
    uint32_t const fFlags = RTBIGNUMINIT_F_ENDIAN_BIG | RTBIGNUMINIT_F_UNSIGNED
                          | (fSensitive ? RTBIGNUMINIT_F_SENSITIVE : 0);
    int rc = RTBigNumInit(pNum, fFlags, abBytes.data(), abBytes.size());
    if (RT_SUCCESS(rc) && fNegative)
        rc = RTBigNumNegateThis(pNum);
    return rc;
}

/** Signed hexadecimal text of a non-sensitive number, read straight from its elements. */
inline std::string bigNumToHex(PCRTBIGNUM pNum)
{
    if (!pNum->cUsed)
        return pNum->fNegative ? "-0" : "0";
    std::string str = pNum->fNegative ? "-" : "";
    char szElement[32];
    std::snprintf(szElement, sizeof(szElement), "%llx", (unsigned long long)pNum->pauElements[pNum->cUsed - 1]);
    str += szElement;
    for (uint32_t i = pNum->cUsed - 1; i-- > 0;)
    {
        std::snprintf(szElement, sizeof(szElement), "%016llx", (unsigned long long)pNum->pauElements[i]);
        str += szElement;
    }
    return str;
}

/** Checks the record invariants: a non-zero top element and zero elements above the used part. */
inline ::testing::AssertionResult bigNumIsWellFormed(PCRTBIGNUM pNum)
{
    if (pNum->cAllocated % 4)
        return ::testing::AssertionFailure() << "allocation of " << pNum->cAllocated << " elements";
    if (pNum->cUsed > pNum->cAllocated)
        return ::testing::AssertionFailure() << "more used than allocated";
    if (pNum->cUsed && pNum->pauElements[pNum->cUsed - 1] == 0)
        return ::testing::AssertionFailure() << "zero top element";
    for (uint32_t i = pNum->cUsed; i < pNum->cAllocated; i++)
        if (pNum->pauElements[i])
            return ::testing::AssertionFailure() << "element " << i << " above the used part is not zero";
    if (!pNum->cUsed && pNum->fNegative)
        return ::testing::AssertionFailure() << "negative zero";
    return ::testing::AssertionSuccess();
}

/**
 * Runs a Python program (given as text) with the arguments and returns its
 * output split into lines of space-separated words.
 */
inline std::vector<std::vector<std::string>> runPython(const std::string &strProgram, const std::string &strArgs)
{
    std::vector<std::vector<std::string>> lines;
    char szDir[] = "/tmp/kivort-bignum-XXXXXX";
    if (!mkdtemp(szDir))
        return lines;
    std::string const strScript = std::string(szDir) + "/cases.py";
    if (FILE *pFile = std::fopen(strScript.c_str(), "w"))
    {
        std::fputs(strProgram.c_str(), pFile);
        std::fclose(pFile);
        std::string const strCmd = "python3 " + strScript + " " + strArgs;
        if (FILE *pPipe = popen(strCmd.c_str(), "r"))
        {
            std::string strLine;
            std::vector<std::string> words;
            std::string strWord;
            int ch;
            while ((ch = std::fgetc(pPipe)) != EOF)
            {
                if (ch == ' ' || ch == '\n')
                {
                    if (!strWord.empty())
                        words.push_back(strWord);
                    strWord.clear();
                    if (ch == '\n')
                    {
                        if (!words.empty())
                            lines.push_back(words);
                        words.clear();
                    }
                }
                else
                    strWord += (char)ch;
            }
            pclose(pPipe);
        }
    }
    unlink(strScript.c_str());
    rmdir(szDir);
    return lines;
}

#endif /* TESTS_BIGNUM_HELPERS_H */
