/*
 * Trust anchor formats (RFC 5914): trust anchor information with its
 * certification path controls, the trust anchor choice and list.  The
 * records and their operations are generated (taf-gen.h).
 */
#ifndef NELK_CRYPTO_TAF_H
#define NELK_CRYPTO_TAF_H

#include <nelk/crypto/x509.h>
#include <nelk/crypto/taf-gen.h>

#endif
