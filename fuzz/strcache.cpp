/*
 * Fuzz target: the string cache against a simple model (a map from text to
 * the string handed out and its reference count).  Entering the same text
 * gives the same string with one more reference, the length and text are
 * those entered, retain and release count as the model does, and released
 * strings leave the cache; short texts and ones long enough for big entries
 * are both made.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/strcache.h>

#include <map>
#include <vector>

namespace
{

struct FuzzCacheEntry
{
    const char *psz;
    uint32_t    cRefs;
};

} /* anonymous namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    FuzzInput In(pbData, cbData);
    RTSTRCACHE hCache = nullptr;
    if (RT_FAILURE(RTStrCacheCreate(&hCache, "fuzz")))
        return 0;
    std::map<std::string, FuzzCacheEntry> Model;
    std::vector<std::string> aNames;

    while (In.left())
    {
        uint8_t const bOp = In.byte();
        std::string strName = In.strOrSeen(bOp & 0x80, aNames, 700);
        /* Now and then a long one: the text repeated up to the big-entry sizes. */
        if ((bOp & 0x40) && !strName.empty())
            while (strName.size() < 520)
                strName += strName;

        switch (bOp % 4)
        {
            case 0:
            case 1:
            {
                /* Enter, as a terminated string or with a length limit that cuts nothing. */
                FuzzCStr Name(strName);
                const char *psz = bOp & 1 ? RTStrCacheEnterN(hCache, Name.get(), strName.size())
                                          : RTStrCacheEnter(hCache, Name.get());
                if (!psz)
                    break;
                FUZZ_CHECK(RTStrCacheLength(psz) == strName.size() && strName == psz);
                auto It = Model.find(strName);
                if (It != Model.end())
                {
                    FUZZ_CHECK(It->second.psz == psz);
                    It->second.cRefs++;
                }
                else
                    Model[strName] = FuzzCacheEntry{ psz, 1 };
                break;
            }
            case 2:
            {
                auto It = Model.find(strName);
                if (It != Model.end())
                    FUZZ_CHECK(RTStrCacheRetain(It->second.psz) == ++It->second.cRefs);
                break;
            }
            default:
            {
                auto It = Model.find(strName);
                if (It != Model.end())
                {
                    uint32_t const cRefs = RTStrCacheRelease(hCache, It->second.psz);
                    FUZZ_CHECK(cRefs == --It->second.cRefs);
                    if (!cRefs)
                        Model.erase(It);
                }
                break;
            }
        }
        FUZZ_CHECK(RTStrCacheGetStats(hCache, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
                   == Model.size());
    }
    RTStrCacheDestroy(hCache);
    return 0;
}
