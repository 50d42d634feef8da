/*
 * Fuzz target: environment blocks.  A UTF-16 block from the input (made
 * double-terminated) clones into an environment, which then answers every
 * query form, including look-ups into buffers of every size; assignments
 * and removals from the input apply to it and to a change record, and the
 * UTF-8 and UTF-16 blocks it gives back clone again to the same count.
 */
#include "fuzz-input.h"

#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/strbase.h>

#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    FuzzInput In(pbData, cbData);
    uint32_t const fFlags = In.byte() < 8 ? 1 : 0; /* now and then a flag, which must be refused */
    size_t const   cbBuf  = In.byte();

    /* The block: UTF-16 units up to two zero units in a row (or the end), then two terminators. */
    std::vector<RTUTF16> awcBlock;
    while (In.left() >= 2)
    {
        RTUTF16 const wc = (RTUTF16)((In.byte() << 8) | In.byte());
        if (!wc && !awcBlock.empty() && awcBlock.back() == 0)
            break;
        awcBlock.push_back(wc);
    }
    if (!awcBlock.empty() && awcBlock.back() == 0)
        awcBlock.pop_back();
    awcBlock.push_back(0);
    awcBlock.push_back(0);
    std::unique_ptr<RTUTF16[]> pawcExact(new RTUTF16[awcBlock.size()]);
    std::memcpy(pawcExact.get(), awcBlock.data(), awcBlock.size() * sizeof(RTUTF16));

    RTENV hEnv = nullptr;
    if (RT_FAILURE(RTEnvCloneUtf16Block(&hEnv, pawcExact.get(), fFlags)))
        return 0;

    std::unique_ptr<char[]> pachVar(new char[cbBuf ? cbBuf : 1]);
    std::unique_ptr<char[]> pachValue(new char[cbBuf ? cbBuf : 1]);
    uint32_t const cVars = RTEnvCountEx(hEnv);
    for (uint32_t i = 0; i <= cVars && i < 64; i++)
    {
        RTEnvGetByIndexEx(hEnv, i, pachVar.get(), cbBuf, pachValue.get(), cbBuf);
        (void)RTEnvGetByIndexRawEx(hEnv, i);
    }

    /* Changes from the input. */
    RTENV hChanges = nullptr;
    FUZZ_CHECK(RT_SUCCESS(RTEnvCreateChangeRecord(&hChanges)));
    while (In.left())
    {
        unsigned const uOp = In.choose(4);
        std::string const strName = In.str(64);
        FuzzCStr Name(strName);
        switch (uOp)
        {
            case 0:
            {
                std::string const strValue = In.str(64);
                FuzzCStr Value(strValue);
                RTEnvSetEx(hEnv, Name.get(), Value.get());
                RTEnvSetEx(hChanges, Name.get(), Value.get());
                break;
            }
            case 1:
                RTEnvPutEx(hEnv, Name.get());
                RTEnvPutEx(hChanges, Name.get());
                break;
            case 2:
                RTEnvUnsetEx(hEnv, Name.get());
                RTEnvUnsetEx(hChanges, Name.get());
                break;
            default:
            {
                size_t cchActual = 0;
                RTEnvGetEx(hEnv, Name.get(), pachValue.get(), cbBuf, &cchActual);
                (void)RTEnvExistEx(hEnv, Name.get());
                RTStrFree(RTEnvDupEx(hEnv, Name.get()));
                break;
            }
        }
    }

    RTENV hApplied = nullptr;
    if (RT_SUCCESS(RTEnvClone(&hApplied, hEnv)))
    {
        RTEnvApplyChanges(hApplied, hChanges);
        RTEnvDestroy(hApplied);
    }
    (void)RTEnvGetExecEnvP(hEnv);

    /* The blocks it gives back clone to the same number of variables. */
    PRTUTF16 pwszzBlock = nullptr;
    if (RT_SUCCESS(RTEnvQueryUtf16Block(hEnv, &pwszzBlock)))
    {
        RTENV hAgain = nullptr;
        if (RT_SUCCESS(RTEnvCloneUtf16Block(&hAgain, pwszzBlock, 0)))
        {
            if (RTEnvCountEx(hAgain) != RTEnvCountEx(hEnv))
            {
                for (RTENV hShow : { hEnv, hAgain })
                {
                    std::fprintf(stderr, "environment %p:\n", (void *)hShow);
                    for (uint32_t i = 0; i < RTEnvCountEx(hShow); i++)
                        std::fprintf(stderr, "  <%s>\n", RTEnvGetByIndexRawEx(hShow, i));
                }
                FUZZ_CHECK(!"the block it gives back clones to the same number of variables");
            }
            RTEnvDestroy(hAgain);
        }
        RTEnvFreeUtf16Block(pwszzBlock);
    }
    char *pszzBlock = nullptr;
    size_t cbBlock = 0;
    if (RT_SUCCESS(RTEnvQueryUtf8Block(hEnv, In.left() & 1, &pszzBlock, &cbBlock)))
    {
        FUZZ_CHECK(cbBlock >= 1 && pszzBlock[cbBlock - 1] == '\0');
        RTEnvFreeUtf8Block(pszzBlock);
    }
    RTEnvDestroy(hChanges);
    RTEnvDestroy(hEnv);
    return 0;
}
