/*
 * Benchmarks of certificate paths and stores against OpenSSL, in one run:
 *  - building and validating the paths of a leaf issued by an intermediate
 *    under a root (trusted store with the root, untrusted store with the
 *    intermediate, both filled beforehand) against X509_verify_cert on the
 *    same chain (X509_STORE with the root, the intermediate as untrusted);
 *  - filling a store from the system CA bundle (RTCrStoreCertAddFromFile)
 *    against X509_STORE_load_file;
 *  - finding the issuer of every bundle certificate in a store of the bundle
 *    against X509_STORE_CTX_get1_issuer.
 * The chain (RSA 2048, SHA-256) is made by the openssl command line in a
 * temporary directory at start-up.
 */
#include <benchmark/benchmark.h>

#include <nelk/crypto/store.h>
#include <nelk/crypto/x509-certpaths.h>
#include <nelk/crypto/x509.h>
#include <nelk/err.h>
#include <nelk/time.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// Read by both store loading benchmarks, both issuer searches and the Bundle constructor. Where it
// cannot be read, those benchmarks report an error instead of a time.
const char g_szBundle[] = "/etc/ssl/certs/ca-certificates.crt";

/** The three certificates, made once; the directory goes at exit. */
struct Chain
{
    // Stays empty if no directory could be made, which tells the destructor that there is nothing
    // to delete.
    std::string strDir;
    // Turns true only when the whole command sequence succeeded. Both chain benchmarks check it
    // before touching the files.
    bool        fOk = false;
    Chain()
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char szDir[] = "/tmp/bench-certpaths-XXXXXX";
        if (!mkdtemp(szDir))
            return;
        strDir = szDir;
        // The steps are joined by && and depend on their order: the extension file, the
        // self-signed root, the intermediate signed with the root key, then the leaf signed with
        // the intermediate key. The ca section lets the intermediate sign certificates, while the
        // leaf section marks its certificate as not a CA.
        std::string const strCmd =
            "cd '" + strDir + "' && "
            "printf '[ca]\\nbasicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n"
            "[leaf]\\nbasicConstraints=critical,CA:FALSE\\nkeyUsage=critical,digitalSignature\\n' > ext.cnf && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj '/CN=Bench Root/O=Kivo' -days 30 "
            "  -sha256 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign -out root.pem && "
            "openssl req -newkey rsa:2048 -nodes -keyout int.key -subj '/CN=Bench Intermediate/O=Kivo' -out int.csr && "
            "openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 -sha256 "
            "  -extfile ext.cnf -extensions ca -out int.pem && "
            "openssl req -newkey rsa:2048 -nodes -keyout leaf.key -subj '/CN=Bench Leaf/O=Kivo' -out leaf.csr && "
            "openssl x509 -req -in leaf.csr -CA int.pem -CAkey int.key -set_serial 3 -days 30 -sha256 "
            "  -extfile ext.cnf -extensions leaf -out leaf.pem";
        // The parentheses make a subshell, so the redirection silences every command and not just
        // the last one.
        fOk = system(("(" + strCmd + ") >/dev/null 2>&1").c_str()) == 0;
    }
    ~Chain()
    {
        // The negation uses the result of system, since a plain cast to void does not silence
        // GCC's unused-result warning.
        if (!strDir.empty())
            (void)!system(("rm -rf '" + strDir + "'").c_str());
    }
    // The names match the -out files of the command above: path("int") is int.pem in the temporary
    // directory.
    std::string path(const char *pszName) const { return strDir + "/" + pszName + ".pem"; }
};

// The openssl commands run on the first call. Both chain benchmarks then read the same files, and
// the static object's destructor removes them at exit.
Chain &chain()
{
    static Chain s_Chain;
    return s_Chain;
}

// Reads the first certificate of a PEM file. The caller owns the result; nullptr means the file
// did not open or held no readable certificate.
X509 *readX509(const std::string &strPath)
{
    FILE *pFile = fopen(strPath.c_str(), "r");
    if (!pFile)
        return nullptr;
    X509 *pX509 = PEM_read_X509(pFile, nullptr, nullptr, nullptr);
    fclose(pFile);
    return pX509;
}

// The caller releases the returned store. NIL_RTCRSTORE means that creating or filling it failed.
RTCRSTORE storeOf(const std::string &strPath)
{
    RTCRSTORE hStore = NIL_RTCRSTORE;
    if (RT_FAILURE(RTCrStoreCreateInMem(&hStore, 4)) || RT_FAILURE(RTCrStoreCertAddFromFile(hStore, 0, strPath.c_str(), nullptr)))
        return NIL_RTCRSTORE;
    return hStore;
}

// Decoding the leaf and filling the stores happen before the loop, so the time covers creating,
// building, validating and releasing one path object per iteration.
void ourBuildValidate(benchmark::State &state)
{
    if (!chain().fOk)
        return state.SkipWithError("openssl could not make the chain");
    RTCRX509CERTIFICATE Leaf;
    if (RT_FAILURE(RTCrX509Certificate_ReadFromFile(&Leaf, chain().path("leaf").c_str(), 0, &g_RTAsn1DefaultAllocator,
                                                    nullptr)))
        return state.SkipWithError("leaf");
    RTCRSTORE hTrusted   = storeOf(chain().path("root"));
    RTCRSTORE hUntrusted = storeOf(chain().path("int"));
    RTTIMESPEC Now;
    // Taken once, so all iterations validate against the same moment.
    RTTimeNow(&Now);
    for (auto _ : state)
    {
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        uint32_t cValid = 0;
        // The order matters, as each step works on the result of the one before, and || stops at
        // the first failure. The status must be exactly VINF_SUCCESS, so other success codes fail
        // too, and exactly one path, leaf to intermediate to root, must be valid.
        if (   RT_FAILURE(RTCrX509CertPathsCreateEx(&hPaths, &Leaf, hTrusted, hUntrusted, nullptr, 0, &Now))
            || RT_FAILURE(RTCrX509CertPathsBuild(hPaths, nullptr))
            || RTCrX509CertPathsValidateAll(hPaths, &cValid, nullptr) != VINF_SUCCESS
            || cValid != 1)
            state.SkipWithError("not valid");
        RTCrX509CertPathsRelease(hPaths);
    }
    RTCrStoreRelease(hUntrusted);
    RTCrStoreRelease(hTrusted);
    RTCrX509Certificate_Delete(&Leaf);
}

void theirVerify(benchmark::State &state)
{
    if (!chain().fOk)
        return state.SkipWithError("openssl could not make the chain");
    X509 *pRoot = readX509(chain().path("root"));
    X509 *pInt  = readX509(chain().path("int"));
    X509 *pLeaf = readX509(chain().path("leaf"));
    X509_STORE *pStore = X509_STORE_new();
    // The store takes its own reference, so pRoot still has to be freed at the end.
    X509_STORE_add_cert(pStore, pRoot);
    STACK_OF(X509) *pUntrusted = sk_X509_new_null();
    // Pushing takes no reference. The stack is therefore freed with sk_X509_free, which leaves its
    // elements alone, and pInt is freed separately.
    sk_X509_push(pUntrusted, pInt);
    for (auto _ : state)
    {
        // Made anew for each verification, the counterpart of the path object created per
        // iteration on the other side.
        X509_STORE_CTX *pCtx = X509_STORE_CTX_new();
        // X509_verify_cert returns 1 for a valid chain and 0 or a negative value otherwise, so a
        // plain truth test would accept errors.
        if (!X509_STORE_CTX_init(pCtx, pStore, pLeaf, pUntrusted) || X509_verify_cert(pCtx) != 1)
            state.SkipWithError("not valid");
        X509_STORE_CTX_free(pCtx);
    }
    sk_X509_free(pUntrusted);
    X509_STORE_free(pStore);
    X509_free(pLeaf);
    X509_free(pInt);
    X509_free(pRoot);
}

// An iteration creates a store, loads the bundle into it, counts the certificates and releases it
// again.
void ourAddFromFile(benchmark::State &state)
{
    uint32_t cCerts = 0;
    for (auto _ : state)
    {
        RTCRSTORE hStore = storeOf(g_szBundle);
        if (hStore == NIL_RTCRSTORE)
            return state.SkipWithError("RTCrStoreCertAddFromFile");
        cCerts = RTCrStoreCertCount(hStore);
        RTCrStoreRelease(hStore);
    }
    // Shows how many certificates the last iteration loaded, which puts the time in relation to
    // the size of the bundle.
    state.counters["certs"] = cCerts;
}

void theirLoadFile(benchmark::State &state)
{
    for (auto _ : state)
    {
        X509_STORE *pStore = X509_STORE_new();
        if (X509_STORE_load_file(pStore, g_szBundle) != 1)
            state.SkipWithError("X509_STORE_load_file");
        X509_STORE_free(pStore);
    }
}

/** The bundle's certificates, decoded both ways. */
struct Bundle
{
    // Parallel to vTheirs: the same index holds the same certificate in both.
    std::vector<RTCRX509CERTIFICATE *> vOurs;
    std::vector<X509 *>                vTheirs;
    Bundle()
    {
        FILE *pFile = fopen(g_szBundle, "r");
        if (!pFile)
            return;
        // Ends when PEM_read_X509 returns null, which happens at the end of the file but also at a
        // certificate it cannot decode.
        for (X509 *pX509; (pX509 = PEM_read_X509(pFile, nullptr, nullptr, nullptr)) != nullptr;)
        {
            // Has to start as null: i2d_X509 then allocates the buffer itself, and OPENSSL_free
            // releases it below.
            unsigned char *pbDer = nullptr;
            int const cbDer = i2d_X509(pX509, &pbDer);
            RTCRX509CERTIFICATE *pCert = new RTCRX509CERTIFICATE;
            // A certificate is kept only if both libraries can handle it, so the two searches
            // cover the same set. The length is checked before the cast because i2d_X509 returns a
            // negative value on error.
            if (   cbDer > 0
                && RT_SUCCESS(RTCrX509Certificate_ReadFromBuffer(pCert, pbDer, (size_t)cbDer, 0, &g_RTAsn1DefaultAllocator,
                                                                 nullptr, "Cert")))
            {
                vOurs.push_back(pCert);
                vTheirs.push_back(pX509);
            }
            else
            {
                delete pCert;
                X509_free(pX509);
            }
            OPENSSL_free(pbDer);
        }
        fclose(pFile);
    }
};

Bundle &bundle()
{
    static Bundle s_Bundle;
    return s_Bundle;
}

void ourIssuerSearch(benchmark::State &state)
{
    Bundle &B = bundle();
    RTCRSTORE hStore = storeOf(g_szBundle);
    if (hStore == NIL_RTCRSTORE || B.vOurs.empty())
        return state.SkipWithError("bundle");
    for (auto _ : state)
        for (RTCRX509CERTIFICATE *pCert : B.vOurs)
        {
            RTCRSTORECERTSEARCH Search;
            // Looks for a certificate whose subject is this one's issuer. For a self-signed root
            // the two names are equal, so the root itself matches.
            if (RT_FAILURE(RTCrStoreCertFindBySubjectOrAltSubjectByRfc5280(hStore, &pCert->TbsCertificate.Issuer, &Search)))
                return state.SkipWithError("search");
            // Only the first match is fetched, as the other side also asks for a single issuer.
            PCRTCRCERTCTX pCtx = RTCrStoreCertSearchNext(hStore, &Search);
            if (!pCtx)
                state.SkipWithError("issuer not found");
            else
                RTCrCertCtxRelease(pCtx);
            RTCrStoreCertSearchDestroy(hStore, &Search);
        }
    // One item is one issuer search: 10 iterations over 140 certificates count as 1400.
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)B.vOurs.size());
    RTCrStoreRelease(hStore);
}

void theirIssuerSearch(benchmark::State &state)
{
    Bundle &B = bundle();
    X509_STORE *pStore = X509_STORE_new();
    if (B.vTheirs.empty() || X509_STORE_load_file(pStore, g_szBundle) != 1)
        return state.SkipWithError("bundle");
    X509_STORE_CTX *pCtx = X509_STORE_CTX_new();
    // No leaf and no untrusted certificates are given, since the context only serves as the way
    // into the store. One context is enough for all searches.
    X509_STORE_CTX_init(pCtx, pStore, nullptr, nullptr);
    for (auto _ : state)
        for (X509 *pX509 : B.vTheirs)
        {
            X509 *pIssuer = nullptr;
            if (X509_STORE_CTX_get1_issuer(&pIssuer, pCtx, pX509) != 1)
                state.SkipWithError("issuer not found");
            // The get1 call hands over a reference that must be dropped here. After a failed
            // search the pointer is still null, which X509_free accepts.
            X509_free(pIssuer);
        }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)B.vTheirs.size());
    X509_STORE_CTX_free(pCtx);
    X509_STORE_free(pStore);
}

BENCHMARK(ourBuildValidate)->Name("Ours/RTCrX509CertPathsBuild+ValidateAll/root-int-leaf");
BENCHMARK(theirVerify)->Name("Theirs/X509_verify_cert/root-int-leaf");
// Loading a whole bundle is reported in milliseconds; the other pairs keep the default
// nanoseconds.
BENCHMARK(ourAddFromFile)->Name("Ours/RTCrStoreCertAddFromFile/system-bundle")->Unit(benchmark::kMillisecond);
BENCHMARK(theirLoadFile)->Name("Theirs/X509_STORE_load_file/system-bundle")->Unit(benchmark::kMillisecond);
BENCHMARK(ourIssuerSearch)->Name("Ours/RTCrStoreCertFindBySubjectOrAltSubjectByRfc5280/bundle-issuers");
BENCHMARK(theirIssuerSearch)->Name("Theirs/X509_STORE_CTX_get1_issuer/bundle-issuers");

} // namespace

BENCHMARK_MAIN();
