/*
 * rpcrt4's UuidCreate: a version 4 (random) UUID from getrandom, with the
 * version nibble and the RFC 4122 variant bits set.
 */
#include "platform-internal.h"
#include <rpc.h>

#include <errno.h>
#include <sys/random.h>

// Gathers all 16 random bytes before touching the caller's structure, so a failed read returns a
// Win32 code and leaves *pUuid unchanged.
RPC_STATUS WINAPI UuidCreate(UUID *pUuid)
{
    if (platFaultCheck("UuidCreate"))
        return RPC_STATUS(GetLastError());
    if (!pUuid)
        return ERROR_INVALID_PARAMETER;
    uint8_t abRandom[16];
    size_t cbGot = 0;
    while (cbGot < sizeof(abRandom))
    {
        // A call may deliver fewer bytes than asked, so each pass resumes at cbGot.
        ssize_t const cb = getrandom(&abRandom[cbGot], sizeof(abRandom) - cbGot, 0);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            return RPC_STATUS(platErrnoToWin32(cb < 0 ? errno : EIO));
        cbGot += size_t(cb);
    }
    pUuid->Data1 = DWORD(abRandom[0]) | DWORD(abRandom[1]) << 8 | DWORD(abRandom[2]) << 16 | DWORD(abRandom[3]) << 24;
    pUuid->Data2 = WORD(abRandom[4] | abRandom[5] << 8);
    // Bytes 6 and 7 of 0xAB, 0xCD combine to 0xCDAB, are masked to 0x0DAB and become 0x4DAB.
    pUuid->Data3 = WORD(((abRandom[6] | abRandom[7] << 8) & 0x0fff) | 0x4000);
    for (unsigned i = 0; i < 8; i++)
        pUuid->Data4[i] = abRandom[8 + i];
    pUuid->Data4[0] = BYTE((pUuid->Data4[0] & 0x3f) | 0x80);
    return RPC_S_OK;
}
