/*
 * Fuzz target: the string space against a simple model (a map from text to
 * record).  Inserts, look-ups with and without a length limit, removals and
 * enumerations from the input must agree with the model at every step; the
 * space is destroyed at the end with every record handed back once.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/strspace.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace
{

// One record of the string space. Core.pszString points into the buffer pText holds, so that
// buffer must live for as long as the space can reach the record.
struct FuzzSpaceRec
{
    RTSTRSPACECORE Core;
    std::unique_ptr<FuzzCStr> pText;
};

DECLCALLBACK(int) fuzzSpaceCollect(PRTSTRSPACECORE pStr, void *pvUser)
{
    auto *pSeen = (std::set<PRTSTRSPACECORE> *)pvUser;
    // The insertion reports false for a record already in the set, so a record visited twice in
    // one walk trips the check.
    FUZZ_CHECK(pSeen->insert(pStr).second);
    return VINF_SUCCESS;
}

} /* anonymous namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    RTSTRSPACE StrSpace = nullptr;
    std::map<std::string, FuzzSpaceRec *> Model;
    std::vector<std::string> aNames;    /* texts seen so far, to come back to */
    // Owns each record that went in, until the function returns. Removal drops a record from Model
    // only, so its memory stays valid and its address is not reused by a later insert.
    std::vector<std::unique_ptr<FuzzSpaceRec>> aRecs;

    while (In.left())
    {
        uint8_t const bOp = In.byte();
        // The top bit of the operation byte picks the text's source while the remainder by 5 picks
        // the action: 0x80 is 128, remainder 3, a removal; 0x82 is 130, remainder 0, an insert.
        std::string const strName = In.strOrSeen(bOp & 0x80, aNames, 300);
        FuzzCStr Name(strName);

        switch (bOp % 5)
        {
            case 0:
            {
                auto pRec = std::make_unique<FuzzSpaceRec>();
                pRec->pText = std::make_unique<FuzzCStr>(strName);
                pRec->Core.pszString = pRec->pText->get();
                bool const fInserted = RTStrSpaceInsert(&StrSpace, &pRec->Core);
                // Compared before Model changes: a duplicate text must be refused, and the refused
                // record is then freed at the end of this case.
                FUZZ_CHECK(fInserted == (Model.count(strName) == 0));
                if (fInserted)
                {
                    FUZZ_CHECK(pRec->Core.cchString == strName.size());
                    // Must come before the move below, which leaves pRec null.
                    Model[strName] = pRec.get();
                    aRecs.push_back(std::move(pRec));
                }
                break;
            }
            case 1:
            {
                PRTSTRSPACECORE pFound = RTStrSpaceGet(&StrSpace, Name.get());
                auto It = Model.find(strName);
                FUZZ_CHECK(pFound == (It == Model.end() ? nullptr : &It->second->Core));
                break;
            }
            case 2:
            {
                size_t const cchMax = In.byte();
                PRTSTRSPACECORE pFound = RTStrSpaceGetN(&StrSpace, Name.get(), cchMax);
                // The model cuts the text itself: a limit of 3 turns "abcdef" into a look-up of
                // "abc", and 0 into one of the empty string.
                auto It = Model.find(strName.substr(0, RT_MIN(cchMax, strName.size())));
                FUZZ_CHECK(pFound == (It == Model.end() ? nullptr : &It->second->Core));
                break;
            }
            case 3:
            {
                PRTSTRSPACECORE pRemoved = RTStrSpaceRemove(&StrSpace, Name.get());
                auto It = Model.find(strName);
                FUZZ_CHECK(pRemoved == (It == Model.end() ? nullptr : &It->second->Core));
                if (It != Model.end())
                    Model.erase(It);
                break;
            }
            default:
            {
                std::set<PRTSTRSPACECORE> Seen;
                FUZZ_CHECK(RTStrSpaceEnumerate(&StrSpace, fuzzSpaceCollect, &Seen) == VINF_SUCCESS);
                // Equal counts plus each model record being seen prove that both sets are the
                // same.
                FUZZ_CHECK(Seen.size() == Model.size());
                for (auto const &Entry : Model)
                    FUZZ_CHECK(Seen.count(&Entry.second->Core) == 1);
                break;
            }
        }
    }

    std::set<PRTSTRSPACECORE> Seen;
    // Runs while aRecs still holds the records; the callback only notes them and frees nothing.
    RTStrSpaceDestroy(&StrSpace, fuzzSpaceCollect, &Seen);
    FUZZ_CHECK(Seen.size() == Model.size());
    FUZZ_CHECK(StrSpace == nullptr);
    return 0;
}
