/*
 * RFC 3161 time-stamp token records: the message imprint, the accuracy with
 * its range rules and the token information.
 */
#ifndef NELK_CRYPTO_TSP_H
#define NELK_CRYPTO_TSP_H

#include <nelk/crypto/x509.h>
#include <nelk/crypto/tsp-gen.h>

/** The content type of the token information. */
#define RTCRTSPTSTINFO_OID "1.2.840.113549.1.9.16.1.4"

#endif /* NELK_CRYPTO_TSP_H */
