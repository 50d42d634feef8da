/*
 * URI parsing benchmark: RTUriParse against uriparser's uriParseSingleUriA
 * (with the matching uriFreeUriMembersA) over one table of typical URIs.
 */
#include <benchmark/benchmark.h>

#include <nelk/uri.h>

#include <uriparser/Uri.h>

namespace {

const char * const g_apszUris[] =
{
    "http://www.example.com/",
    "https://user:secret@download.example.org:8443/pub/releases/7.0/image.iso?mirror=eu&lang=en#checksums",
    "file:///C:/Program%20Files/Kivo/kivo.exe",
    "ftp://ftp.example.net/pub/README",
    "mailto:someone@example.com",
    "s3://bucket-name.s3.amazonaws.com/folder/object-key.bin?versionId=abc123",
    "http://192.168.56.1:8080/api/v1/machines/3f2a/state?format=json",
    "urn:oasis:names:specification:docbook:dtd:xml:4.1.2",
};

void BM_RTUriParse(benchmark::State &State)
{
    for (auto _ : State)
        for (const char *pszUri : g_apszUris)
        {
            RTURIPARSED Parsed;
            benchmark::DoNotOptimize(RTUriParse(pszUri, &Parsed));
            benchmark::DoNotOptimize(Parsed);
        }
    State.SetItemsProcessed((int64_t)State.iterations() * (int64_t)(sizeof(g_apszUris) / sizeof(g_apszUris[0])));
}
BENCHMARK(BM_RTUriParse);

void BM_UriParserParse(benchmark::State &State)
{
    for (auto _ : State)
        for (const char *pszUri : g_apszUris)
        {
            UriUriA     Uri;
            const char *pszError = nullptr;
            benchmark::DoNotOptimize(uriParseSingleUriA(&Uri, pszUri, &pszError));
            benchmark::DoNotOptimize(Uri);
            uriFreeUriMembersA(&Uri);
        }
    State.SetItemsProcessed((int64_t)State.iterations() * (int64_t)(sizeof(g_apszUris) / sizeof(g_apszUris[0])));
}
BENCHMARK(BM_UriParserParse);

} /* anonymous namespace */

BENCHMARK_MAIN();
