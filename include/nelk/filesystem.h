/*
 * File systems recognised inside a VFS file (a disk image or a volume) and
 * opened as a VFS.  ext2/3/4 is known; its VFS answers whether a byte range
 * of the file system is in use, from the block bitmaps.
 */
#ifndef NELK_FILESYSTEM_H
#define NELK_FILESYSTEM_H

#include <nelk/cdefs.h>
#include <nelk/types.h>
#include <nelk/vfs.h>

RT_C_DECLS_BEGIN

/**
 * Recognises the file system stored in @a hVfsFile and opens it as a VFS.
 * The file is not retained: the caller keeps it open while the VFS lives.
 * Returns VERR_NOT_SUPPORTED when no known file system is found.
 */
RTDECL(int) RTFilesystemVfsFromFile(RTVFSFILE hVfsFile, PRTVFS phVfs) RT_NOEXCEPT;

RT_C_DECLS_END

#endif
