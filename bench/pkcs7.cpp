/*
 * Benchmark of decoding an Authenticode signature against OpenSSL, in one
 * run: RTCrPkcs7ContentInfo_DecodeAsn1 (the SignedData with its indirect data,
 * two certificates and the signer information, in place over the DER) and
 * then Delete, against d2i_PKCS7 + PKCS7_free on the same bytes.  The
 * signature is made at start-up in a temporary directory: a tiny PE image
 * (x86_64-w64-mingw32-gcc) signed by osslsigncode with SHA-256 under a leaf
 * issued by a root (openssl command line), taken out with
 * "osslsigncode extract-signature".
 */
#include <benchmark/benchmark.h>

#include <nelk/crypto/pkcs7.h>
#include <nelk/err.h>

#include <openssl/pkcs7.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

/** The signature's DER, made once; the directory goes at once. */
const std::vector<uint8_t> &signature()
{
    static const std::vector<uint8_t> s_v = []() {
        std::vector<uint8_t> v;
        char szDir[] = "/tmp/bench-pkcs7-XXXXXX";
        if (!mkdtemp(szDir))
            return v;
        std::string const strDir = szDir;
        std::string const strCmd =
            "cd '" + strDir + "' && "
            "echo 'int main(void) { return 42; }' > tiny.c && x86_64-w64-mingw32-gcc -O1 -s -o tiny.exe tiny.c && "
            "printf '[leaf]\\nbasicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\nextendedKeyUsage=codeSigning\\n'"
            "  > ext.cnf && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj '/CN=Bench Root/O=Kivo' -days 30 -out root.pem && "
            "openssl req -newkey rsa:2048 -nodes -keyout leaf.key -subj '/CN=Bench Signer/O=Kivo' -out leaf.csr && "
            "openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -set_serial 7 -days 30 -sha256 "
            "  -extfile ext.cnf -extensions leaf -out leaf.pem && cat leaf.pem root.pem > chain.pem && "
            "osslsigncode sign -certs chain.pem -key leaf.key -h sha256 -time 1700000000 -in tiny.exe -out signed.exe && "
            "osslsigncode extract-signature -in signed.exe -out signed.sig";
        if (system(("(" + strCmd + ") >/dev/null 2>&1").c_str()) == 0)
        {
            std::ifstream in(strDir + "/signed.sig", std::ios::binary);
            v.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        (void)!system(("rm -rf '" + strDir + "'").c_str());
        return v;
    }();
    return s_v;
}

void BM_ContentInfoDecode_Ours(benchmark::State &state)
{
    std::vector<uint8_t> const &der = signature();
    if (der.empty())
    {
        state.SkipWithError("no signature (mingw, openssl or osslsigncode missing)");
        return;
    }
    for (auto _ : state)
    {
        RTASN1CURSORPRIMARY  Primary;
        RTCRPKCS7CONTENTINFO Ci;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, der.data(), (uint32_t)der.size(), NULL,
                                                        &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "bench");
        int rc = RTCrPkcs7ContentInfo_DecodeAsn1(pCursor, 0, &Ci, "CI");
        if (RT_FAILURE(rc) || !Ci.u.pSignedData || Ci.u.pSignedData->Certificates.cItems != 2)
        {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(Ci.u.pSignedData);
        RTCrPkcs7ContentInfo_Delete(&Ci);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)der.size());
}
BENCHMARK(BM_ContentInfoDecode_Ours);

void BM_ContentInfoDecode_OpenSsl(benchmark::State &state)
{
    std::vector<uint8_t> const &der = signature();
    if (der.empty())
    {
        state.SkipWithError("no signature (mingw, openssl or osslsigncode missing)");
        return;
    }
    for (auto _ : state)
    {
        const unsigned char *pb = der.data();
        PKCS7 *p7 = d2i_PKCS7(NULL, &pb, (long)der.size());
        if (!p7)
        {
            state.SkipWithError("d2i_PKCS7 failed");
            return;
        }
        benchmark::DoNotOptimize(p7);
        PKCS7_free(p7);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)der.size());
}
BENCHMARK(BM_ContentInfoDecode_OpenSsl);

} /* namespace */

BENCHMARK_MAIN();
