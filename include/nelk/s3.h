/*
 * S3 client: lists an object store's buckets and a bucket's keys, creates
 * and deletes buckets, and downloads, uploads and deletes keys (objects) to
 * and from local files, over the S3 REST interface with version 2 request
 * signatures (HMAC-SHA1).  Buckets are addressed virtual-hosted: the bucket
 * name is put in front of the service's host name.
 */
#ifndef NELK_S3_H
#define NELK_S3_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** Handle of an S3 client. */
typedef struct RTS3CLIENTINT   *RTS3CLIENT;
typedef RTS3CLIENT             *PRTS3CLIENT;
/** The nil client handle. */
#define NIL_RTS3CLIENT          ((RTS3CLIENT)0)

/**
 * Progress of a transfer: the percentage done (truncated) and the user
 * argument; a non-zero answer cancels the transfer.
 */
typedef int FNRTS3PROGRESS(unsigned uPercent, void *pvUser);
typedef FNRTS3PROGRESS *PFNRTS3PROGRESS;

/** One bucket of a listing; the list is linked in document order. */
typedef struct RTS3BUCKETREC
{
    struct RTS3BUCKETREC   *pPrev;
    struct RTS3BUCKETREC   *pNext;
    /** The bucket name, or NULL when the listing gave none. */
    char                   *pszName;
    /** The creation date as the service sent it, or NULL. */
    char                   *pszCreationDate;
} RTS3BUCKETREC;
typedef RTS3BUCKETREC *PRTS3BUCKETREC;

/** One key of a listing; the list is linked in document order. */
typedef struct RTS3KEYREC
{
    struct RTS3KEYREC      *pPrev;
    struct RTS3KEYREC      *pNext;
    /** The key name, or NULL when the listing gave none. */
    char                   *pszName;
    /** The last modification date as the service sent it, or NULL. */
    char                   *pszLastModified;
    /** The size in bytes. */
    uint64_t                cbFile;
} RTS3KEYREC;
typedef RTS3KEYREC *PRTS3KEYREC;

RTDECL(int)  RTS3Create(PRTS3CLIENT phS3, const char *pszAccessKey, const char *pszSecretKey, const char *pszBaseHost,
                        const char *pszUserAgent) RT_NOEXCEPT;
RTDECL(void) RTS3Destroy(RTS3CLIENT hS3) RT_NOEXCEPT;
RTDECL(void) RTS3SetProgressCallback(RTS3CLIENT hS3, PFNRTS3PROGRESS pfnProgressCallback, void *pvUser) RT_NOEXCEPT;

RTDECL(int)  RTS3GetBuckets(RTS3CLIENT hS3, PRTS3BUCKETREC *ppBuckets) RT_NOEXCEPT;
RTDECL(int)  RTS3BucketsDestroy(PRTS3BUCKETREC pBuckets) RT_NOEXCEPT;
RTDECL(int)  RTS3CreateBucket(RTS3CLIENT hS3, const char *pszBucketName) RT_NOEXCEPT;
RTDECL(int)  RTS3DeleteBucket(RTS3CLIENT hS3, const char *pszBucketName) RT_NOEXCEPT;

RTDECL(int)  RTS3GetBucketKeys(RTS3CLIENT hS3, const char *pszBucketName, PRTS3KEYREC *ppKeys) RT_NOEXCEPT;
RTDECL(int)  RTS3KeysDestroy(PRTS3KEYREC pKeys) RT_NOEXCEPT;
RTDECL(int)  RTS3DeleteKey(RTS3CLIENT hS3, const char *pszBucketName, const char *pszKeyName) RT_NOEXCEPT;
RTDECL(int)  RTS3GetKey(RTS3CLIENT hS3, const char *pszBucketName, const char *pszKeyName,
                        const char *pszFilename) RT_NOEXCEPT;
RTDECL(int)  RTS3PutKey(RTS3CLIENT hS3, const char *pszBucketName, const char *pszKeyName,
                        const char *pszFilename) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_S3_H */
