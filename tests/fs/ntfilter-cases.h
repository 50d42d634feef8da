/*
 * Filter/name pairs on which the NT wildcard rules fix the answer, shared by
 * the tests of the platform layer's matcher and of the runtime's compiled
 * directory filters, so that both matchers are held to the same table.
 */
#ifndef TESTS_FS_NTFILTER_CASES_H
#define TESTS_FS_NTFILTER_CASES_H

struct NtFilterCase
{
    const char *pszFilter;
    const char *pszName;
    bool        fMatch;
};

static const NtFilterCase g_aNtFilterCases[] =
{
    { "*",          "anything.txt", true  },
    { "*.txt",      "a.txt",        true  },
    { "**.txt",     "A.TxT",        true  },
    { "*.txt",      "a.txt1",       false },
    { "*.txt",      "atxt",         false },
    { "*.*",        "abc",          false },
    { "*.*",        "a.b",          true  },
    { "a?",         "a",            false },
    { "a?",         "ab",           true  },
    { "a??",        "ab",           false },
    { "a>",         "a",            true  },
    { "a>",         "ab",           true  },
    { "a>",         "abc",          false },
    { ">>>.txt",    "ab.txt",       true  },
    { ">>>.txt",    "abcd.txt",     false },
    { "a\"",        "a",            true  },
    { "a\"",        "a.",           true  },
    { "a\"b",       "a.b",          true  },
    { "a\"b",       "ab",           false },
    { "<.txt",      "a.b.txt",      true  },
    { "<.txt",      "a.txt",        true  },
    { "<.txt",      "a.txt.doc",    false },
    { "<",          "abc",          true  },
    { "abc",        "ABC",          true  },
    { "abc",        "abd",          false },
    { "a*b",        "axxb",         true  },
    { "a*b",        "axxbc",        false },
    { "*b*",        "abc",          true  },
    { "?",          "",             false },
    { "*",          "",             true  },
    { "read*.??",   "README.md",    true  },
    { "read*.??",   "README.txt",   false },
    /* Many stars over a long near-miss: answered without exponential work. */
    { "*a*a*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false },
    { "*a*a*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true  },
};

#endif /* TESTS_FS_NTFILTER_CASES_H */
