/*
 * The S3 client's listing readers: a bucket or key listing body (an XML
 * document) made into the linked records the public listing calls hand out.
 * They serve the client's requests and tests that feed bodies directly.
 */
#ifndef RT_INTERNAL_S3_H
#define RT_INTERNAL_S3_H

#include <nelk/s3.h>

RT_C_DECLS_BEGIN

/** The buckets of a "ListAllMyBucketsResult" body (free with RTS3BucketsDestroy); VERR_PARSE_ERROR for another body. */
int rtS3ParseBucketListing(const char *pchXml, size_t cbXml, PRTS3BUCKETREC *ppBuckets) RT_NOEXCEPT;
/** The keys of a "ListBucketResult" body (free with RTS3KeysDestroy); VERR_PARSE_ERROR for another body. */
int rtS3ParseKeyListing(const char *pchXml, size_t cbXml, PRTS3KEYREC *ppKeys) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_INTERNAL_S3_H */
