/*
 * Compression and archives: the typed compression streams (a type byte
 * naming the codec, then store, zlib, raw deflate or LZF block data) fed and
 * drained through the caller's callbacks, one-shot block compression, the
 * gzip decompressor and compressor I/O streams, the tar, XAR and PKZIP
 * archive readers that hand out an archive's members one after another as a
 * VFS FS stream, and the bodies of tar-like and unzip-like commands over them.
 */
#ifndef NELK_ZIP_H
#define NELK_ZIP_H

#include <nelk/vfs.h>
#include <nelk/message.h>

RT_C_DECLS_BEGIN

/** @name Typed compression streams and blocks.
 * @{ */
/** Codecs; the value is the first byte of a compressed stream. */
typedef enum RTZIPTYPE
{
    RTZIPTYPE_INVALID = 0,
    /** The compressor picks store for level 0 and zlib otherwise. */
    RTZIPTYPE_AUTO,
    RTZIPTYPE_STORE,
    RTZIPTYPE_ZLIB,
    /** Reserved, not implemented. */
    RTZIPTYPE_BZLIB,
    /** LZF data in blocks of at most 32 KiB. */
    RTZIPTYPE_LZF,
    /** Reserved, not implemented. */
    RTZIPTYPE_LZJB,
    /** Reserved, not implemented. */
    RTZIPTYPE_LZO,
    /** Deflate without the zlib header. */
    RTZIPTYPE_ZLIB_NO_HEADER,
    RTZIPTYPE_END
} RTZIPTYPE;

/** Compression levels. */
typedef enum RTZIPLEVEL
{
    RTZIPLEVEL_STORE = 0,
    RTZIPLEVEL_FAST,
    RTZIPLEVEL_DEFAULT,
    RTZIPLEVEL_MAX
} RTZIPLEVEL;

typedef struct RTZIPCOMP   *PRTZIPCOMP;
typedef struct RTZIPDECOMP *PRTZIPDECOMP;

/** Receives compressed bytes; a failure stops the compressor's call and is returned. */
typedef int FNRTZIPOUT(void *pvUser, const void *pvBuf, size_t cbBuf);
typedef FNRTZIPOUT *PFNRTZIPOUT;
/**
 * Supplies compressed bytes: without @a pcbBuf exactly @a cbBuf or a
 * failure; with it up to @a cbBuf, 0 meaning the end of the input.
 */
typedef int FNRTZIPIN(void *pvUser, void *pvBuf, size_t cbBuf, size_t *pcbBuf);
typedef FNRTZIPIN *PFNRTZIPIN;

RTDECL(int) RTZipCompCreate(PRTZIPCOMP *ppZip, void *pvUser, PFNRTZIPOUT pfnOut, RTZIPTYPE enmType,
                            RTZIPLEVEL enmLevel) RT_NOEXCEPT;
RTDECL(int) RTZipCompress(PRTZIPCOMP pZip, const void *pvBuf, size_t cbBuf) RT_NOEXCEPT;
/** Ends the compressed stream and hands out everything still buffered; call it before destroying. */
RTDECL(int) RTZipCompFinish(PRTZIPCOMP pZip) RT_NOEXCEPT;
RTDECL(int) RTZipCompDestroy(PRTZIPCOMP pZip) RT_NOEXCEPT;
/** A decompressor; the codec is read from the stream's first byte at the first RTZipDecompress. */
RTDECL(int) RTZipDecompCreate(PRTZIPDECOMP *ppZip, void *pvUser, PFNRTZIPIN pfnIn) RT_NOEXCEPT;
/** Without @a pcbWritten the buffer must be filled, or the call fails. */
RTDECL(int) RTZipDecompress(PRTZIPDECOMP pZip, void *pvBuf, size_t cbBuf, size_t *pcbWritten) RT_NOEXCEPT;
RTDECL(int) RTZipDecompDestroy(PRTZIPDECOMP pZip) RT_NOEXCEPT;
/** Compresses one buffer without the type byte (store and LZF). */
RTDECL(int) RTZipBlockCompress(RTZIPTYPE enmType, RTZIPLEVEL enmLevel, uint32_t fFlags, void const *pvSrc, size_t cbSrc,
                               void *pvDst, size_t cbDst, size_t *pcbDstActual) RT_NOEXCEPT;
/** Decompresses one buffer without the type byte (store, zlib and LZF); both counts are optional. */
RTDECL(int) RTZipBlockDecompress(RTZIPTYPE enmType, uint32_t fFlags, void const *pvSrc, size_t cbSrc, size_t *pcbSrcActual,
                                 void *pvDst, size_t cbDst, size_t *pcbDstActual) RT_NOEXCEPT;
/** @} */

/** @name gzip streams.
 * @{ */
/** RTZipGzipDecompressIoStream: also accept a stream that begins with a zlib header. */
#define RTZIPGZIPDECOMP_F_ALLOW_ZLIB_HDR    UINT32_C(0x00000001)
/**
 * A read-only stream delivering the uncompressed bytes of the gzip (or,
 * with RTZIPGZIPDECOMP_F_ALLOW_ZLIB_HDR, zlib) data read from @a hVfsIosIn.
 * The header is checked here: VERR_ZIP_BAD_HEADER, VERR_ZIP_UNSUPPORTED_METHOD,
 * or the input's status when it holds fewer than 10 bytes.
 */
RTDECL(int) RTZipGzipDecompressIoStream(RTVFSIOSTREAM hVfsIosIn, uint32_t fFlags, PRTVFSIOSTREAM phVfsIosOut) RT_NOEXCEPT;
/**
 * A write-only stream that compresses what is written to it as gzip data
 * into @a hVfsIosDst at level @a uLevel (1 to 9); Flush makes a sync point,
 * the trailer is written when the stream goes (its last release).
 */
RTDECL(int) RTZipGzipCompressIoStream(RTVFSIOSTREAM hVfsIosDst, uint32_t fFlags, uint8_t uLevel,
                                      PRTVFSIOSTREAM phVfsIosZip) RT_NOEXCEPT;
/** @} */

/** @name Tar archives.
 * @{ */
/**
 * An FS stream over the tar archive read from @a hVfsIosIn (flags must be
 * 0).  Next hands out each member: directories, devices and FIFOs as base
 * objects, symbolic and hard links as symbolic links (the hard link's
 * target is the linked name), regular files as I/O streams reading the
 * member's data from the input while the member is current.  Failures are
 * sticky; the end of the archive is VERR_EOF.
 */
RTDECL(int) RTZipTarFsStreamFromIoStream(RTVFSIOSTREAM hVfsIosIn, uint32_t fFlags, PRTVFSFSSTREAM phVfsFss) RT_NOEXCEPT;
/** @} */

/** @name XAR archives.
 * @{ */
/**
 * An FS stream over the XAR archive read from @a hVfsIosIn (flags must be
 * 0).  The header, the table of contents and its digest are checked here.
 * Next walks the table's file entries depth-first (parents first, names
 * joined by '/'): directories as base objects, symbolic links (whose target
 * cannot be read), stored data as a seekable file when the input is a file
 * and as an I/O stream otherwise, gzip-encoded data as a decompressing I/O
 * stream.  A member's digests are checked when its data has been read to
 * the end; a mismatch fails that read.  Members refer to the FS stream's
 * table of contents and must not be used after the FS stream has gone.
 * Failures of Next are sticky; the end is VERR_EOF.
 */
RTDECL(int) RTZipXarFsStreamFromIoStream(RTVFSIOSTREAM hVfsIosIn, uint32_t fFlags, PRTVFSFSSTREAM phVfsFss) RT_NOEXCEPT;
/** @} */

/** @name PKZIP archives.
 * @{ */
/**
 * An FS stream over the zip archive in @a hVfsIosIn (flags must be 0), which
 * must answer a size query and reads at offsets.  The archive is walked by
 * its central directory, found on the first Next: names ending in '/' come
 * as directory base objects, everything else as I/O streams that inflate the
 * member's stored or deflated data while the member is current.  Failures,
 * and the end (VERR_EOF), are sticky.
 */
RTDECL(int) RTZipPkzipFsStreamFromIoStream(RTVFSIOSTREAM hVfsIosIn, uint32_t fFlags, PRTVFSFSSTREAM phVfsFss) RT_NOEXCEPT;
/**
 * Extracts the member named exactly @a pszObject from the zip archive of
 * @a cbSrc bytes at @a pvSrc into a heap block (free it with RTMemFree).
 * VERR_EOF when no member has that name.
 */
RTDECL(int) RTZipPkzipMemDecompress(void **ppvDst, size_t *pcbDst, const void *pvSrc, size_t cbSrc,
                                    const char *pszObject) RT_NOEXCEPT;
/** @} */

/** @name Archive commands.
 * @{ */
/**
 * The body of a tar-like tool: lists (-t, the default) or extracts (-x) a
 * tar or XAR archive read from a file, a chain specification or standard
 * input, optionally gzip-compressed.  Messages go to standard error, the
 * listing to standard output.  Returns the exit code: 0 success, 1 failure,
 * 2 syntax error.
 */
RTDECL(RTEXITCODE) RTZipTarCmd(unsigned cArgs, char **papszArgs) RT_NOEXCEPT;
/**
 * The body of an unzip-like tool: lists (-l) or extracts (no operation or
 * -t) the members of a zip archive named by path or chain specification,
 * only the members named after the archive when any are, under the -d
 * directory (default "."); -D once leaves directory times alone, twice file
 * times too.  Messages go to standard error, the listing to standard
 * output.  Returns the exit code: 0 success, 1 failure, 2 syntax error.
 */
RTDECL(RTEXITCODE) RTZipUnzipCmd(unsigned cArgs, char **papszArgs) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_ZIP_H */
