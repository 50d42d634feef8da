/*
 * What the compression streams share: the conversion of zlib results to
 * statuses.  Success and Z_BUF_ERROR are left to the caller, whose meaning
 * for a buffer error differs; Z_DATA_ERROR is corrupted input when
 * inflating and a plain zlib error when deflating.  Z_NEED_DICT, positive
 * but no success, is a zlib stream made with a preset dictionary, which no
 * caller has to give: corrupted input as well.
 */
#ifndef RT_COMMON_ZIP_ZIP_INTERNAL_H
#define RT_COMMON_ZIP_ZIP_INTERNAL_H

#include <nelk/err.h>

#include <zlib.h>

/** The status for the zlib failure @a zrc (negative and not Z_BUF_ERROR, or Z_NEED_DICT) of an inflate
 *  (@a fInflate) or deflate call. */
static inline int rtZipZlibFailureToStatus(int zrc, bool fInflate)
{
    switch (zrc)
    {
        case Z_NEED_DICT:       return VERR_ZIP_CORRUPTED;
        case Z_VERSION_ERROR:   return VERR_ZIP_UNSUPPORTED_VERSION;
        case Z_MEM_ERROR:       return VERR_ZIP_NO_MEMORY;
        case Z_STREAM_ERROR:    return VERR_ZIP_CORRUPTED;
        case Z_DATA_ERROR:      return fInflate ? VERR_ZIP_CORRUPTED : VERR_ZIP_ERROR;
        default:                return VERR_ZIP_ERROR;
    }
}

#endif /* RT_COMMON_ZIP_ZIP_INTERNAL_H */
