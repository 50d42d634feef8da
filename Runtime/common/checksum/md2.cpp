/*
 * MD2 (RFC 1319, with the checksum bytes combined by exclusive or as the
 * corrected text of the algorithm has it), computed by the library itself.
 * The context keeps pending input directly in the block area of its
 * 48-byte state, so every input byte is copied at most once.
 */
#include <nelk/md2.h>

#include <cstring>

/** The MD2 substitution table: a permutation of 0..255 built from the digits of pi (RFC 1319). */
static const uint8_t g_abMd2S[256] =
{
     41,  46,  67, 201, 162, 216, 124,   1,  61,  54,  84, 161, 236, 240,   6,  19,
     98, 167,   5, 243, 192, 199, 115, 140, 152, 147,  43, 217, 188,  76, 130, 202,
     30, 155,  87,  60, 253, 212, 224,  22, 103,  66, 111,  24, 138,  23, 229,  18,
    190,  78, 196, 214, 218, 158, 222,  73, 160, 251, 245, 142, 187,  47, 238, 122,
    169, 104, 121, 145,  21, 178,   7,  63, 148, 194,  16, 137,  11,  34,  95,  33,
    128, 127,  93, 154,  90, 144,  50,  39,  53,  62, 204, 231, 191, 247, 151,   3,
    255,  25,  48, 179,  72, 165, 181, 209, 215,  94, 146,  42, 172,  86, 170, 198,
     79, 184,  56, 210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116,   4, 241,
     69, 157, 112,  89, 100, 113, 135,  32, 134,  91, 207, 101, 230,  45, 168,   2,
     27,  96,  37, 173, 174, 176, 185, 246,  28,  70,  97, 105,  52,  64, 126,  15,
     85,  71, 163,  35, 221,  81, 175,  58, 195,  92, 249, 206, 186, 197, 234,  38,
     44,  83,  13, 110, 133,  40, 132,   9, 211, 223, 205, 244,  65, 129,  77,  82,
    106, 220,  55, 200, 108, 193, 171, 250,  36, 225, 123,   8,  12, 189, 177,  74,
    120, 136, 149, 139, 227,  99, 232, 109, 233, 203, 213, 254,  59,   0,  29,  57,
    242, 239, 183,  14, 102,  88, 208, 228, 166, 119, 114, 248, 235, 117,  75,  10,
     49,  68,  80, 180, 143, 237,  31,  26, 219, 153, 141,  51, 159,  17, 131,  20,
};

/** Puts the block M into X[16..31] and M xor X[0..15] into X[32..47]; M may be X[16..31] itself. */
static void rtMd2Absorb(PRTMD2CTX pCtx, const uint8_t *pbBlock)
{
    for (unsigned j = 0; j < 16; j++)
    {
        uint8_t const b = pbBlock[j];
        pCtx->abX[16 + j] = b;
        pCtx->abX[32 + j] = b ^ pCtx->abX[j];
    }
}

/** The checksum step over a block. */
static void rtMd2Checksum(PRTMD2CTX pCtx, const uint8_t *pbBlock)
{
    uint8_t uL = pCtx->abC[15];
    for (unsigned j = 0; j < 16; j++)
    {
        pCtx->abC[j] ^= g_abMd2S[pbBlock[j] ^ uL];
        uL = pCtx->abC[j];
    }
}

/** The eighteen rounds over the 48-byte state. */
static void rtMd2Compress(PRTMD2CTX pCtx)
{
    unsigned t = 0;
    for (unsigned r = 0; r < 18; r++)
    {
        for (unsigned k = 0; k < 48; k++)
            t = pCtx->abX[k] ^= g_abMd2S[t];
        t = (t + r) & 0xff;
    }
}

/** Absorbs a block with its checksum step and compresses. */
static void rtMd2Block(PRTMD2CTX pCtx, const uint8_t *pbBlock)
{
    rtMd2Absorb(pCtx, pbBlock);
    rtMd2Checksum(pCtx, pbBlock);
    rtMd2Compress(pCtx);
}


RTDECL(void) RTMd2Init(PRTMD2CTX pCtx) RT_NOEXCEPT
{
    std::memset(pCtx->abX, 0, sizeof(pCtx->abX));
    std::memset(pCtx->abC, 0, sizeof(pCtx->abC));
    pCtx->cbBuffered = 0;
}


RTDECL(void) RTMd2Update(PRTMD2CTX pCtx, const void *pvBuf, size_t cbBuf) RT_NOEXCEPT
{
    const uint8_t *pb = static_cast<const uint8_t *>(pvBuf);
    if (pCtx->cbBuffered)
    {
        size_t const cbFill = RT_MIN(cbBuf, (size_t)(16 - pCtx->cbBuffered));
        std::memcpy(&pCtx->abX[16 + pCtx->cbBuffered], pb, cbFill);
        pb    += cbFill;
        cbBuf -= cbFill;
        if (pCtx->cbBuffered + cbFill < 16)
        {
            pCtx->cbBuffered = (uint8_t)(pCtx->cbBuffered + cbFill);
            return;
        }
        rtMd2Block(pCtx, &pCtx->abX[16]);
        pCtx->cbBuffered = 0;
    }
    while (cbBuf >= 16)
    {
        rtMd2Block(pCtx, pb);
        pb    += 16;
        cbBuf -= 16;
    }
    std::memcpy(&pCtx->abX[16], pb, cbBuf);
    pCtx->cbBuffered = (uint8_t)cbBuf;
}


RTDECL(void) RTMd2Final(PRTMD2CTX pCtx, uint8_t pabDigest[RTMD2_HASH_SIZE]) RT_NOEXCEPT
{
    /* Pad with p bytes of value p (1 to 16), then absorb the checksum as a last block without a checksum step. */
    unsigned const cbPad = 16 - pCtx->cbBuffered;
    std::memset(&pCtx->abX[16 + pCtx->cbBuffered], (int)cbPad, cbPad);
    rtMd2Block(pCtx, &pCtx->abX[16]);
    rtMd2Absorb(pCtx, pCtx->abC);
    rtMd2Compress(pCtx);
    std::memcpy(pabDigest, pCtx->abX, RTMD2_HASH_SIZE);

    /* Wipe the state; the barrier keeps the stores even when the context dies right after. */
    std::memset(pCtx->abX, 0, sizeof(pCtx->abX));
    std::memset(pCtx->abC, 0, sizeof(pCtx->abC));
    pCtx->cbBuffered = UINT8_MAX;
    __asm__ __volatile__("" : : "r"(pCtx) : "memory");
}


RTDECL(void) RTMd2(const void *pvBuf, size_t cbBuf, uint8_t pabDigest[RTMD2_HASH_SIZE]) RT_NOEXCEPT
{
    RTMD2CTX Ctx;
    RTMd2Init(&Ctx);
    RTMd2Update(&Ctx, pvBuf, cbBuf);
    RTMd2Final(&Ctx, pabDigest);
}

