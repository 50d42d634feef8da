/*
 * Benchmarks of the ASN.1 character strings and times against OpenSSL, in
 * one run, over every universally tagged string and time of the system's CA
 * bundle (/etc/ssl/certs/ca-certificates.crt):
 *  - RTAsn1String_QueryUtf8 of each string (decoded once; each pass builds
 *    the UTF-8 form anew and frees it) against ASN1_STRING_to_UTF8 on the
 *    same values (parsed once) with OPENSSL_free;
 *  - RTAsn1Time_DecodeAsn1 of each time's DER against ASN1_TIME_to_tm on the
 *    same times (parsed once).
 * Benchmark names pair up as Ours/... and Theirs/....
 */
#include <benchmark/benchmark.h>

#include "../tests/asn1/asn1-bundle.h"

#include <nelk/asn1.h>
#include <nelk/err.h>

#include <openssl/asn1.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The bundle is loaded on the first call and then stays in place until exit. The decoded strings
// point into its certificate bytes, so it must not be reloaded or changed. Without a bundle there
// is nothing to measure, and the process ends with status 1.
const Asn1Bundle &bundle()
{
    static Asn1Bundle s_Bundle;
    static bool s_fLoaded = false;
    if (!s_fLoaded)
    {
        s_fLoaded = true;
        if (!s_Bundle.load("/etc/ssl/certs/ca-certificates.crt"))
        {
            fprintf(stderr, "cannot read the CA bundle\n");
            exit(1);
        }
    }
    return s_Bundle;
}

/** Our strings, decoded once (only the kinds with a UTF-8 form). */
const std::vector<RTASN1STRING> &ourStrings()
{
    // The initialiser runs once, on the first call. The benchmarks make that call before their
    // timed loops, so decoding is not measured.
    static std::vector<RTASN1STRING> s_aStrings = []() {
        std::vector<RTASN1STRING> v;
        for (Asn1BundleElem const &E : bundle().Strings)
        {
            RTASN1CURSORPRIMARY Primary;
            PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, &bundle().Certs[E.iCert][E.off], E.cb, NULL,
                                                            &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, NULL);
            RTASN1STRING Str;
            size_t cch;
            // Both calls must succeed; a string that decodes but has no UTF-8 length is dropped,
            // and theirStrings, built from this list, never sees it.
            if (   RT_SUCCESS(RTAsn1String_DecodeAsn1(pCursor, 0, &Str, "Str"))
                && RT_SUCCESS(RTAsn1String_QueryUtf8Len(&Str, &cch)))
                v.push_back(Str);
        }
        return v;
    }();
    return s_aStrings;
}

/** The same values as OpenSSL strings. */
const std::vector<ASN1_STRING *> &theirStrings()
{
    static std::vector<ASN1_STRING *> s_apStrings = []() {
        std::vector<ASN1_STRING *> v;
        for (RTASN1STRING const &Str : ourStrings())
        {
            // Steps back from the content to the tag, since d2i_ASN1_TYPE needs the whole element.
            // A two-character string with a 2-byte header is passed as 4 bytes starting at the
            // header.
            const unsigned char *pb = Str.Asn1Core.uData.pu8 - Str.Asn1Core.cbHdr;
            ASN1_TYPE *pType = d2i_ASN1_TYPE(NULL, &pb, Str.Asn1Core.cbHdr + Str.Asn1Core.cb);
            if (pType)
            {
                // ASN1_TYPE_free also frees the string it holds, so a copy is kept. The copies
                // live until the process ends.
                v.push_back(ASN1_STRING_dup(pType->value.asn1_string));
                ASN1_TYPE_free(pType);
            }
        }
        return v;
    }();
    return s_apStrings;
}

void Ours_QueryUtf8(benchmark::State &state)
{
    std::vector<RTASN1STRING> const &aStrings = ourStrings();
    size_t cchTotal = 0;
    for (auto _ : state)
        for (RTASN1STRING const &Src : aStrings)
        {
            // A working copy leaves the decoded original untouched. The UTF-8 form is attached to
            // the copy and freed with it, so the next pass has to convert again instead of finding
            // a finished result.
            RTASN1STRING Str = Src;
            const char *psz = NULL;
            size_t cch = 0;
            RTAsn1String_QueryUtf8(&Str, &psz, &cch);
            benchmark::DoNotOptimize(psz);
            cchTotal += cch;
            RTAsn1String_Delete(&Str);
        }
    // Items are single strings, so the rate is per string: 10 passes over 400 strings would count
    // as 4000.
    state.SetItemsProcessed((int64_t)(state.iterations() * aStrings.size()));
    benchmark::DoNotOptimize(cchTotal);
}

void Theirs_QueryUtf8(benchmark::State &state)
{
    std::vector<ASN1_STRING *> const &apStrings = theirStrings();
    size_t cchTotal = 0;
    for (auto _ : state)
        for (ASN1_STRING *pStr : apStrings)
        {
            // OpenSSL allocates the result and the caller frees it, so allocation and release are
            // timed on this side too.
            unsigned char *psz = NULL;
            int cch = ASN1_STRING_to_UTF8(&psz, pStr);
            benchmark::DoNotOptimize(psz);
            cchTotal += (size_t)cch;
            OPENSSL_free(psz);
        }
    state.SetItemsProcessed((int64_t)(state.iterations() * apStrings.size()));
    benchmark::DoNotOptimize(cchTotal);
}

const std::vector<ASN1_TIME *> &theirTimes()
{
    static std::vector<ASN1_TIME *> s_apTimes = []() {
        std::vector<ASN1_TIME *> v;
        for (Asn1BundleElem const &E : bundle().Times)
        {
            const unsigned char *pb = &bundle().Certs[E.iCert][E.off];
            ASN1_TYPE *pType = d2i_ASN1_TYPE(NULL, &pb, E.cb);
            if (pType)
            {
                // ASN1_TIME is the same structure as ASN1_STRING, so the string copy works for
                // times. It keeps the type, which ASN1_TIME_to_tm needs to tell UTCTime from
                // GeneralizedTime.
                v.push_back(ASN1_STRING_dup(pType->value.asn1_string));
                ASN1_TYPE_free(pType);
            }
        }
        return v;
    }();
    return s_apTimes;
}

void Ours_TimeDecode(benchmark::State &state)
{
    std::vector<Asn1BundleElem> const &aTimes = bundle().Times;
    uint64_t uSum = 0;
    for (auto _ : state)
        for (Asn1BundleElem const &E : aTimes)
        {
            // The cursor setup is inside the timed loop, because decoding starts from the raw DER
            // bytes on every pass.
            RTASN1CURSORPRIMARY Primary;
            PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, &bundle().Certs[E.iCert][E.off], E.cb, NULL,
                                                            &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, NULL);
            RTASN1TIME Time;
            RTAsn1Time_DecodeAsn1(pCursor, 0, &Time, "Time");
            // Reading one decoded field and summing it gives the loop a result that is used. The
            // sum is not compared with the one in Theirs_TimeDecode.
            uSum += Time.Time.u16YearDay;
        }
    state.SetItemsProcessed((int64_t)(state.iterations() * aTimes.size()));
    benchmark::DoNotOptimize(uSum);
}

void Theirs_TimeDecode(benchmark::State &state)
{
    std::vector<ASN1_TIME *> const &apTimes = theirTimes();
    uint64_t uSum = 0;
    for (auto _ : state)
        for (ASN1_TIME *pTime : apTimes)
        {
            struct tm Tm;
            // Works from the already parsed ASN1_TIME, so this side converts the time text but
            // does not read the DER header again.
            ASN1_TIME_to_tm(pTime, &Tm);
            uSum += (uint64_t)Tm.tm_yday;
        }
    state.SetItemsProcessed((int64_t)(state.iterations() * apTimes.size()));
    benchmark::DoNotOptimize(uSum);
}

} /* namespace */

// The order does not matter to the data: a benchmark run alone through a filter still builds the
// lists it needs on first use.
BENCHMARK(Ours_QueryUtf8);
BENCHMARK(Theirs_QueryUtf8);
BENCHMARK(Ours_TimeDecode);
BENCHMARK(Theirs_TimeDecode);

BENCHMARK_MAIN();
