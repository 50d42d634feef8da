/*
 * The PKCS #1 (RFC 8017 appendix A) RSA records: public and private keys
 * (with the multi-prime extension) and the DigestInfo that the signature
 * encoding wraps a hash in.  All are generated ASN.1 type families.
 */
#ifndef NELK_CRYPTO_RSA_H
#define NELK_CRYPTO_RSA_H

#include <nelk/crypto/x509.h>
#include <nelk/crypto/rsa-gen.h>

#endif /* NELK_CRYPTO_RSA_H */
