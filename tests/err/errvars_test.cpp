/*
 * Saving and restoring the thread's error variables (last error, Winsock
 * error, errno).
 */
#include <nelk/err.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <errno.h>

// Checks a record that carries a thread's last error, Winsock error and errno across code that may
// overwrite them. The fixture sets and compares the three live variables, and the tests run save,
// change, compare and restore, with the magic field deciding whether a record counts as saved.
// Last error and Winsock error must be stored apart, since the tests hold different values in them
// at the same time.
class ErrVars : public ::testing::Test
{
protected:
    static void setAll(DWORD dwLastError, int iWsaError, int iErrno)
    {
        SetLastError(dwLastError);
        WSASetLastError(iWsaError);
        errno = iErrno;
    }
    static void expectAll(DWORD dwLastError, int iWsaError, int iErrno)
    {
        EXPECT_EQ(GetLastError(), dwLastError);
        EXPECT_EQ(WSAGetLastError(), iWsaError);
        EXPECT_EQ(errno, iErrno);
    }
};

TEST_F(ErrVars, SaveAndRestore)
{
    setAll(ERROR_FILE_NOT_FOUND, WSAECONNRESET, ENOENT);
    RTERRVARS Vars;
    EXPECT_EQ(RTErrVarsSave(&Vars), &Vars);
    EXPECT_EQ(Vars.u32Magic, RTERRVARS_MAGIC);
    EXPECT_EQ(Vars.iLastError, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Vars.iWsaLastError, WSAECONNRESET);
    EXPECT_EQ(Vars.iErrno, ENOENT);
    EXPECT_FALSE(RTErrVarsHaveChanged(&Vars));

    setAll(ERROR_ACCESS_DENIED, WSAEINVAL, EINVAL);
    EXPECT_TRUE(RTErrVarsHaveChanged(&Vars));
    RTErrVarsRestore(&Vars);
    expectAll(ERROR_FILE_NOT_FOUND, WSAECONNRESET, ENOENT);
    EXPECT_FALSE(RTErrVarsHaveChanged(&Vars));
}

TEST_F(ErrVars, HaveChangedSeesEachVariable)
{
    RTERRVARS Vars;
    setAll(1, 2, 3);
    RTErrVarsSave(&Vars);
    SetLastError(4);
    EXPECT_TRUE(RTErrVarsHaveChanged(&Vars));
    // Putting the other two back to their saved values leaves the Winsock error, 5 against 2, as
    // the only difference.
    setAll(1, 5, 3);
    EXPECT_TRUE(RTErrVarsHaveChanged(&Vars));
    setAll(1, 2, 6);
    EXPECT_TRUE(RTErrVarsHaveChanged(&Vars));
    // Writing the saved values again counts as unchanged: values are compared, not whether a write
    // took place.
    setAll(1, 2, 3);
    EXPECT_FALSE(RTErrVarsHaveChanged(&Vars));
}

TEST_F(ErrVars, NotSavedRecord)
{
    // The first field is not RTERRVARS_MAGIC, so a restore must leave the live variables alone; 7,
    // 8 or 9 would show up in expectAll otherwise.
    RTERRVARS Vars = { 0x12345678, 7, 8, 9 };
    setAll(ERROR_BROKEN_PIPE, WSAENOTSOCK, EPIPE);
    RTErrVarsRestore(&Vars);
    expectAll(ERROR_BROKEN_PIPE, WSAENOTSOCK, EPIPE);
    EXPECT_TRUE(RTErrVarsHaveChanged(&Vars));
    RTErrVarsRestore(nullptr);
    EXPECT_TRUE(RTErrVarsHaveChanged(nullptr));
}

TEST_F(ErrVars, WinsockNotInitialisedIsNotRestored)
{
    setAll(ERROR_SUCCESS, WSANOTINITIALISED, 0);
    RTERRVARS Vars;
    RTErrVarsSave(&Vars);
    setAll(ERROR_INVALID_HANDLE, WSAEBADF, EBADF);
    RTErrVarsRestore(&Vars);
    // Last error and errno return to 0, but a saved WSANOTINITIALISED is not written back, so the
    // later WSAEBADF stays.
    expectAll(ERROR_SUCCESS, WSAEBADF, 0);
}

TEST_F(ErrVars, AreEqualComparesAllFields)
{
    RTERRVARS Vars1 = { RTERRVARS_MAGIC, 1, 2, 3 };
    RTERRVARS Vars2 = Vars1;
    EXPECT_TRUE(RTErrVarsAreEqual(&Vars1, &Vars2));
    Vars2.u32Magic = ~RTERRVARS_MAGIC;
    EXPECT_FALSE(RTErrVarsAreEqual(&Vars1, &Vars2));
    // The fresh copy repairs the magic, so iErrno alone decides the next comparison.
    Vars2 = Vars1;
    Vars2.iErrno = 4;
    EXPECT_FALSE(RTErrVarsAreEqual(&Vars1, &Vars2));
    EXPECT_FALSE(RTErrVarsAreEqual(&Vars1, nullptr));
}
