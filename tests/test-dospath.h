/*
 * A test helper shared by several test programs: the DOS spelling of an
 * absolute POSIX path as the platform layer maps drive C: (the POSIX root),
 * "C:" followed by the path with backslashes.
 */
#ifndef TESTS_TEST_DOSPATH_H
#define TESTS_TEST_DOSPATH_H

#include <string>

inline std::string dosOf(const std::string &strPosix)
{
    std::string str = "C:" + strPosix;
    for (char &ch : str)
        if (ch == '/')
            ch = '\\';
    return str;
}

#endif /* TESTS_TEST_DOSPATH_H */
