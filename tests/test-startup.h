/*
 * A test helper shared by several test programs: including this header in
 * one source file of a program runs the library's start-up once before its
 * tests.  Code under test that looks optional system functions up through
 * the module loader needs the Windows loader state that start-up records.
 */
#ifndef TESTS_TEST_STARTUP_H
#define TESTS_TEST_STARTUP_H

#include <gtest/gtest.h>

#include <nelk/initterm.h>
#include <nelk/err.h>

class TestStartupEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    }
};

inline ::testing::Environment * const g_pTestStartupEnv = ::testing::AddGlobalTestEnvironment(new TestStartupEnvironment);

#endif /* TESTS_TEST_STARTUP_H */
