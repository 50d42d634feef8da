/*
 * The Unicode 6.3 range tables: record layout and boundaries as other areas
 * read them, the look-ups through them, and the properties and mappings
 * that distinguish 6.3 from newer Unicode versions.
 */
#include <nelk/uni.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{

using RangeList = std::vector<std::pair<RTUNICP, RTUNICP>>;

RangeList rangesOf(PCRTUNICPMAPRANGE paRanges)
{
    RangeList ranges;
    for (PCRTUNICPMAPRANGE pRange = paRanges; pRange->BeginCP != UINT32_C(0xffffffff); pRange++)
    {
        EXPECT_NE(pRange->pauMap, nullptr);
        ranges.emplace_back(pRange->BeginCP, pRange->EndCP);
    }
    return ranges;
}

} /* namespace */

TEST(UniTables, RangeBoundaries)
{
    RangeList const flags = { {0x0, 0x3401}, {0x4DB5, 0x4E01}, {0x9FCC, 0xD7FC}, {0xF900, 0x1342F},
                              {0x16800, 0x16FA0}, {0x1B000, 0x1B002}, {0x1D400, 0x1D800}, {0x1EE00, 0x1EEBC},
                              {0x20000, 0x20001}, {0x2A6D6, 0x2A701}, {0x2B734, 0x2B81E}, {0x2F800, 0x2FA1E} };
    RangeList const lower = { {0x0, 0x557}, {0x10A0, 0x10CE}, {0x1E00, 0x24D0}, {0x2C00, 0x2CF3},
                              {0xA640, 0xA7AB}, {0xFF21, 0xFF3B}, {0x10400, 0x10428} };
    RangeList const upper = { {0x0, 0x587}, {0x1D79, 0x24EA}, {0x2C30, 0x2D2E}, {0xA641, 0xA7AA},
                              {0xFF41, 0xFF5B}, {0x10428, 0x10450} };
    EXPECT_EQ(rangesOf(g_aRTUniFlagsRanges), flags);
    EXPECT_EQ(rangesOf(g_aRTUniLowerRanges), lower);
    EXPECT_EQ(rangesOf(g_aRTUniUpperRanges), upper);

    /* The end record: both bounds all ones, no array. */
    PCRTUNICPMAPRANGE const pEnd = &g_aRTUniUpperRanges[upper.size()];
    EXPECT_EQ(pEnd->BeginCP, UINT32_C(0xffffffff));
    EXPECT_EQ(pEnd->EndCP, UINT32_C(0xffffffff));
    EXPECT_EQ(pEnd->pauMap, nullptr);
}

TEST(UniTables, CaseMappings)
{
    struct { RTUNICP uc, ucUpper, ucLower; } const s_aCases[] =
    {
        { 'a',     'A',     'a'     },
        { 'Z',     'Z',     'z'     },
        { 0x00B5,  0x039C,  0x00B5  },  /* micro sign */
        { 0x00DF,  0x00DF,  0x00DF  },  /* sharp s: no simple upper case */
        { 0x0130,  0x0130,  0x0069  },  /* dotted capital I */
        { 0x0131,  0x0049,  0x0131  },  /* dotless small i */
        { 0x01C5,  0x01C4,  0x01C6  },  /* title case DZ with caron */
        { 0x023A,  0x023A,  0x2C65  },
        { 0x212A,  0x212A,  0x006B  },  /* Kelvin sign */
        { 0x0556,  0x0556,  0x0586  },  /* last entry of the first lower range */
        { 0x0557,  0x0557,  0x0557  },  /* first code point behind it */
        { 0x0586,  0x0556,  0x0586  },  /* last entry of the first upper range */
        { 0x10CD,  0x10CD,  0x2D2D  },
        { 0x2D2D,  0x10CD,  0x2D2D  },
        { 0xA7AA,  0xA7AA,  0x0266  },
        { 0xFF21,  0xFF21,  0xFF41  },
        { 0xFF3A,  0xFF3A,  0xFF5A  },
        { 0xFF5A,  0xFF3A,  0xFF5A  },
        { 0x10400, 0x10400, 0x10428 },
        { 0x10427, 0x10427, 0x1044F },
        { 0x10428, 0x10400, 0x10428 },
        { 0x1044F, 0x10427, 0x1044F },
        { 0x10450, 0x10450, 0x10450 },
        /* Mappings that appeared after 6.3. */
        { 0x13A0,  0x13A0,  0x13A0  },  /* Cherokee (8.0) */
        { 0x10D0,  0x10D0,  0x10D0  },  /* Georgian Mkhedruli (11.0) */
        { 0x03F3,  0x03F3,  0x03F3  },  /* Greek yot (7.0) */
        { 0xA7AB,  0xA7AB,  0xA7AB  },
        /* Outside every range. */
        { 0x1F600,    0x1F600,    0x1F600    },
        { 0x10FFFF,   0x10FFFF,   0x10FFFF   },
        { 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF },
        { 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE },
        { 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF },
    };
    for (auto const &Case : s_aCases)
    {
        EXPECT_EQ(rtUniCpMapToUpper(Case.uc), Case.ucUpper) << std::hex << Case.uc;
        EXPECT_EQ(rtUniCpMapToLower(Case.uc), Case.ucLower) << std::hex << Case.uc;
    }
}

TEST(UniTables, Flags)
{
    uint8_t const U = RTUNI_UPPER, L = RTUNI_LOWER, A = RTUNI_ALPHA, X = RTUNI_XDIGIT, D = RTUNI_DDIGIT,
                  S = RTUNI_SPACE;
    struct { RTUNICP uc; uint8_t fFlags; } const s_aCases[] =
    {
        { 0x0009, S },      { 0x000D, S },      { 0x000E, 0 },      { ' ', S },
        { '0', X | D },     { 'A', U | A | X }, { 'G', U | A },     { 'f', L | A | X },
        { 0x0085, S },      { 0x00A0, S },      { 0x00AA, L | A },  { 0x0345, L | A },
        { 0x01C5, A },      { 0x0660, D },      { 0x00B2, 0 },      { 0x1680, S },
        { 0x180E, 0 },      { 0x2000, S },      { 0x200A, S },      { 0x200B, 0 },
        { 0x2028, S },      { 0x2029, S },      { 0x202F, S },      { 0x205F, S },
        { 0x2160, U | A },  { 0x24B6, U | A },  { 0x3000, S },      { 0xFF10, X | D },
        { 0xFF21, U | A | X }, { 0xFF27, U | A }, { 0xFF46, L | A | X },
        /* Ideograph blocks: only their end points carry the alphabetic flag. */
        { 0x3400, A },      { 0x3401, 0 },      { 0x4DB4, 0 },      { 0x4DB5, A },
        { 0x4E00, A },      { 0x4E01, 0 },      { 0x9FCC, A },      { 0x9FCD, 0 },
        { 0x20000, A },     { 0x20001, 0 },     { 0x2A6D6, A },     { 0x2A700, A },
        { 0x2A701, 0 },     { 0x2B734, A },     { 0x2B740, A },     { 0x2B81D, A },
        { 0xAC01, A },      { 0xD7FB, A },      { 0xD7FC, 0 },
        /* Properties as they were before later versions changed them. */
        { 0x13A0, A },      { 0x10D0, A },      { 0x1F130, 0 },
        { 0x1D400, U | A }, { 0x1D7FF, D },     { 0x2FA1D, A },
        { 0x2FA1E, 0 },     { 0xE0000, 0 },     { 0x10FFFF, 0 },    { 0xFFFFFFFF, 0 },
    };
    for (auto const &Case : s_aCases)
        EXPECT_EQ(rtUniCpFlags(Case.uc), Case.fFlags) << std::hex << Case.uc;
}
