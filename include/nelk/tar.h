/*
 * The old tar interface: a small writer that appends members to a tar
 * archive file one at a time.  The caller opens the archive, opens a member
 * by name, writes its data at offsets (and may fix a final size), and closes
 * the member, which writes its 512-byte header (GNU magic) in front of the
 * data and pads the data to a whole block.  No end-of-archive blocks are
 * written.  At most one member per archive is open at a time.
 */
#ifndef NELK_TAR_H
#define NELK_TAR_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** Archive handle. */
typedef struct RTTARINTERNAL       *RTTAR;
typedef RTTAR                      *PRTTAR;
#define NIL_RTTAR                   ((RTTAR)0)
/** Member handle. */
typedef struct RTTARFILEINTERNAL   *RTTARFILE;
typedef RTTARFILE                  *PRTTARFILE;
#define NIL_RTTARFILE               ((RTTARFILE)0)

/** Opens (or creates) the archive file with RTFileOpen; @a fMode must ask for write access. */
RTDECL(int) RTTarOpen(PRTTAR phTar, const char *pszTarname, uint32_t fMode) RT_NOEXCEPT;
/** Closes the archive file (an open member is not closed); NIL succeeds. */
RTDECL(int) RTTarClose(RTTAR hTar) RT_NOEXCEPT;
/**
 * Starts a member at the end of the archive: a zero header placeholder is
 * written there at once.  @a fOpen must ask for write access;
 * VERR_TOO_MANY_OPEN_FILES while another member is open.
 */
RTDECL(int) RTTarFileOpen(RTTAR hTar, PRTTARFILE phFile, const char *pszFilename, uint32_t fOpen) RT_NOEXCEPT;
/** Writes member data at @a off (from the member's first data byte). */
RTDECL(int) RTTarFileWriteAt(RTTARFILE hFile, uint64_t off, const void *pvBuf, size_t cbToWrite,
                             size_t *pcbWritten) RT_NOEXCEPT;
/** Reads member data; a member of this writer has no data source, so this fails (VERR_INVALID_HANDLE). */
RTDECL(int) RTTarFileReadAt(RTTARFILE hFile, uint64_t off, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT;
/** The larger of the size written and the size set. */
RTDECL(int) RTTarFileGetSize(RTTARFILE hFile, uint64_t *pcbSize) RT_NOEXCEPT;
/** Sets the final size: close pads the data with zeros up to it (a smaller size has no effect). */
RTDECL(int) RTTarFileSetSize(RTTARFILE hFile, uint64_t cbSize) RT_NOEXCEPT;
/** Finishes the member (padding, header) and frees the handle; NIL succeeds. */
RTDECL(int) RTTarFileClose(RTTARFILE hFile) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_TAR_H */
