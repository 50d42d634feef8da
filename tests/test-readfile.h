/*
 * A test helper shared by several test programs: a whole file's bytes as a
 * string (empty when it cannot be read).
 */
#ifndef TESTS_TEST_READFILE_H
#define TESTS_TEST_READFILE_H

#include <fstream>
#include <sstream>
#include <string>

inline std::string readFile(const std::string &strPath)
{
    std::ifstream File(strPath, std::ios::binary);
    std::stringstream Stream;
    Stream << File.rdbuf();
    return Stream.str();
}

#endif /* TESTS_TEST_READFILE_H */
