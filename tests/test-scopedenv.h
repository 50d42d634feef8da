/*
 * A test helper shared by several test programs: an environment variable
 * set (or unset) for one scope and put back as it was when the scope ends.
 */
#ifndef TESTS_TEST_SCOPEDENV_H
#define TESTS_TEST_SCOPEDENV_H

#include <stdlib.h>
#include <string>

class ScopedEnv
{
public:
    /** Sets pszName to pszValue, or unsets it when pszValue is NULL. */
    ScopedEnv(const char *pszName, const char *pszValue) : m_strName(pszName)
    {
        const char *pszOld = ::getenv(pszName);
        m_fHadOld = pszOld != nullptr;
        if (pszOld)
            m_strOld = pszOld;
        if (pszValue)
            ::setenv(pszName, pszValue, 1);
        else
            ::unsetenv(pszName);
    }
    ~ScopedEnv()
    {
        if (m_fHadOld)
            ::setenv(m_strName.c_str(), m_strOld.c_str(), 1);
        else
            ::unsetenv(m_strName.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
private:
    std::string m_strName, m_strOld;
    bool m_fHadOld;
};

#endif /* TESTS_TEST_SCOPEDENV_H */
