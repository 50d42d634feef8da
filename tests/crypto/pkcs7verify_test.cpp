/*
 * Signed-data verification: the material of tests/data/make-pkcs7-signatures.sh
 * (osslsigncode, openssl cms, openssl ts, hand-made variants) and what the
 * tools themselves say of it, checked before the library's verdicts are
 * compared with them.
 */
#include "crypto/crypto-material.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace
{

/** The material, made once per program. */
ScriptMaterial &material()
{
    static ScriptMaterial s_Instance("make-pkcs7-signatures.sh");
    return s_Instance;
}

std::map<std::string, std::string> toolVerdicts()
{
    std::map<std::string, std::string> map;
    std::ifstream in(material().path("verdicts.txt"));
    std::string strLine;
    while (std::getline(in, strLine))
    {
        std::istringstream line(strLine);
        std::string strName, strVerdict;
        line >> strName >> strVerdict;
        map[strName] = strVerdict;
    }
    return map;
}

} /* namespace */

/* The tools pass every intact input against the same root and reject the changed ones: the material is what it
 * claims to be. */
TEST(Pkcs7VerifyMaterial, ToolVerdicts)
{
    ASSERT_TRUE(material().ok());
    static const struct { const char *pszName; const char *pszVerdict; } s_aCases[] =
    {
        /* Authenticode, osslsigncode verify (at the signing time, or at the time-stamp's time). */
        { "ac",          "ok"   },
        { "ac2",         "ok"   },
        { "ac-ts",       "ok"   },
        { "ac2-ts",      "ok"   },
        { "ac-cs",       "ok"   },
        { "ac@2025",     "fail" },   /* after the signer's validity, no time-stamp */
        { "ac-content",  "fail" },
        { "ac-encdig",   "fail" },
        { "ac-cs-bad",   "fail" },
        { "ac-movedts",  "fail" },   /* the time-stamp's imprint is of another signature */
        /* Data signatures and tokens, openssl cms -verify. */
        { "cms",         "ok"   },
        { "cms-noattr",  "ok"   },
        { "cms-nocerts", "ok"   },
        { "cms-leaf",    "ok"   },
        { "cms-badku",   "ok"   },   /* "-purpose any": only our callbacks judge key usage */
        { "cms-badeku",  "ok"   },
        { "cms-noeku",   "ok"   },
        { "cms-3dig",    "ok"   },
        { "cms-ber",     "ok"   },
        { "cms-ctype",   "ok"   },   /* openssl does not hold the content-type attribute against the content */
        { "cms-content", "fail" },
        { "cms-encdig",  "fail" },
        { "tst",         "ok"   },
        { "tst-np",      "ok"   },
        /* openssl ts -verify demands the time-stamping purpose. */
        { "ts:tst",      "ok"   },
        { "ts:tst-np",   "fail" },
    };
    std::map<std::string, std::string> verdicts = toolVerdicts();
    for (auto const &c : s_aCases)
        EXPECT_EQ(verdicts[c.pszName], c.pszVerdict) << c.pszName;
    for (const char *pszFile : { "ac.sig", "ac-ts.sig", "ac-cs.der", "ac-movedts.der", "ac-inner.der", "cms.der",
                                 "cms-nocerts.der", "tst.der", "tst-np.der", "tst-inner.der", "root.cer", "inter.cer",
                                 "signer.cer", "tsa.cer", "twin.cer", "cms-ctype.der" })
        EXPECT_FALSE(material().bytes(pszFile).empty()) << pszFile;
}
