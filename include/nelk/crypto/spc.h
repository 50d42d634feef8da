/*
 * Microsoft Authenticode ("SPC") records: the indirect-data content with the
 * image digest, the PE image data with its link to a serialized object, and
 * the serialized page-hash tables, plus the look-up of a page-hash table.
 */
#ifndef NELK_CRYPTO_SPC_H
#define NELK_CRYPTO_SPC_H

#include <nelk/crypto/x509.h>
#include <nelk/crypto/pkcs7-core-gen.h>
#include <nelk/crypto/pkcs7-gen.h>
#include <nelk/crypto/spc-select.h>
#include <nelk/crypto/spc-gen.h>

RT_C_DECLS_BEGIN

/** The identifier of the indirect-data content type. */
#define RTCRSPCINDIRECTDATACONTENT_OID "1.3.6.1.4.1.311.2.1.4"

RTDECL(int) RTCrSpcSerializedPageHashes_UpdateDerivedData(PRTCRSPCSERIALIZEDPAGEHASHES pThis) RT_NOEXCEPT;
RTDECL(PCRTCRSPCSERIALIZEDOBJECTATTRIBUTE)
RTCrSpcIndirectDataContent_GetPeImageObjAttrib(PCRTCRSPCINDIRECTDATACONTENT pThis,
                                               RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE enmType) RT_NOEXCEPT;

/** RTCrSpcIndirectDataContent_CheckSanityEx: the digest algorithm must be known. */
#define RTCRSPCINDIRECTDATACONTENT_SANITY_F_ONLY_KNOWN_HASH     UINT32_C(0x00000001)
/** RTCrSpcIndirectDataContent_CheckSanityEx: Data must be PE image data. */
#define RTCRSPCINDIRECTDATACONTENT_SANITY_F_PE_IMAGE            UINT32_C(0x00000002)

/** The checks of an indirect-data content against the SignedData that carries it. */
RTDECL(int) RTCrSpcIndirectDataContent_CheckSanityEx(PCRTCRSPCINDIRECTDATACONTENT pIndData, PCRTCRPKCS7SIGNEDDATA pSignedData,
                                                     uint32_t fFlags, PRTERRINFO pErrInfo) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_CRYPTO_SPC_H */
