/*
 * Compression and archives over VFS streams: the gzip decompressor and
 * compressor I/O streams, and the tar archive reader that hands out an
 * archive's members one after another as a VFS FS stream.
 */
#ifndef NELK_ZIP_H
#define NELK_ZIP_H

#include <nelk/vfs.h>

RT_C_DECLS_BEGIN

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

RT_C_DECLS_END

#endif /* NELK_ZIP_H */
