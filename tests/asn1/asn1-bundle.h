/*
 * The character strings and times of a PEM certificate bundle, shared by the
 * tests and the benchmark: every certificate is read with OpenSSL's PEM
 * reader into DER, and every universally tagged string or time element is
 * located by a walk over the DER that also looks inside OCTET STRINGs whose
 * content is DER (extension values).
 */
#ifndef TESTS_ASN1_BUNDLE_H
#define TESTS_ASN1_BUNDLE_H

#include <nelk/asn1.h>
#include <nelk/err.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <vector>

/** One element: its certificate, the offset of its header and its whole length. */
struct Asn1BundleElem
{
    uint32_t    iCert;
    uint32_t    off;
    uint32_t    cb;
    uint8_t     uTag;
};

struct Asn1Bundle
{
    std::vector<std::vector<uint8_t>>   Certs;
    std::vector<Asn1BundleElem>         Strings;
    std::vector<Asn1BundleElem>         Times;

    static bool isStringTag(uint8_t uTag)
    {
        return uTag == 12 || (uTag >= 18 && uTag <= 22) || (uTag >= 25 && uTag <= 28) || uTag == 30;
    }

    /** Walks DER at pb[off..off+cb); false when it is not a sequence of whole elements. */
    bool walk(uint32_t iCert, const uint8_t *pbCert, uint32_t off, uint32_t cb, std::vector<Asn1BundleElem> &rStrings,
              std::vector<Asn1BundleElem> &rTimes, unsigned cDepth)
    {
        if (cDepth > 32)
            return false;
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, pbCert + off, cb, NULL, &g_RTAsn1DefaultAllocator,
                                                        RTASN1CURSOR_FLAGS_DER, NULL);
        while (pCursor->cbLeft > 0)
        {
            RTASN1CORE Core;
            uint32_t const offElem = (uint32_t)(pCursor->pbCur - pbCert);
            if (RT_FAILURE(RTAsn1CursorReadHdr(pCursor, &Core, "elem")) || Core.cb > pCursor->cbLeft)
                return false;
            uint32_t const offContent = offElem + Core.cbHdr;
            if (Core.fClass & ASN1_TAGFLAG_CONSTRUCTED)
            {
                if (!walk(iCert, pbCert, offContent, Core.cb, rStrings, rTimes, cDepth + 1))
                    return false;
            }
            else if (Core.fClass == 0 && isStringTag((uint8_t)Core.uTag))
                rStrings.push_back({ iCert, offElem, Core.cbHdr + Core.cb, (uint8_t)Core.uTag });
            else if (Core.fClass == 0 && (Core.uTag == 23 || Core.uTag == 24))
                rTimes.push_back({ iCert, offElem, Core.cbHdr + Core.cb, (uint8_t)Core.uTag });
            else if (Core.fClass == 0 && Core.uTag == 4 && Core.cb > 0)
            {
                std::vector<Asn1BundleElem> InnerStrings, InnerTimes;
                if (walk(iCert, pbCert, offContent, Core.cb, InnerStrings, InnerTimes, cDepth + 1))
                {
                    rStrings.insert(rStrings.end(), InnerStrings.begin(), InnerStrings.end());
                    rTimes.insert(rTimes.end(), InnerTimes.begin(), InnerTimes.end());
                }
            }
            pCursor->pbCur  += Core.cb;
            pCursor->cbLeft -= Core.cb;
        }
        return true;
    }

    bool load(const char *pszPath)
    {
        BIO *pBio = BIO_new_file(pszPath, "r");
        if (!pBio)
            return false;
        while (X509 *pX509 = PEM_read_bio_X509(pBio, NULL, NULL, NULL))
        {
            unsigned char *pbDer = NULL;
            int cbDer = i2d_X509(pX509, &pbDer);
            if (cbDer > 0)
            {
                Certs.emplace_back(pbDer, pbDer + cbDer);
                OPENSSL_free(pbDer);
            }
            X509_free(pX509);
        }
        BIO_free(pBio);
        for (uint32_t i = 0; i < Certs.size(); i++)
            if (!walk(i, Certs[i].data(), 0, (uint32_t)Certs[i].size(), Strings, Times, 0))
                return false;
        return !Certs.empty();
    }
};

#endif
