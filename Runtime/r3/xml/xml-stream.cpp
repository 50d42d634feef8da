/*
 * The XML layer's byte streams: a file stream over a runtime file handle
 * (opened by name or given by the caller) and a read-only stream over a
 * caller's memory buffer.  Every failure is thrown.
 */
#include "xml-internal.h"

#include <nelk/dir.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/strbase.h>

#include <string.h>

namespace xml
{

/* The interfaces' destructors are empty; defining them here gives the
   classes one home for their virtual tables. */
Stream::~Stream()
{
}

Input::~Input()
{
}

Output::~Output()
{
}

/*
 * File.
 */

struct File::Data
{
    Data() : hFile(NIL_RTFILE), fFlags(0) {}

    /** The name given at construction; empty when none. */
    RTCString   strFileName;
    /** The file, NIL_RTFILE until opened. */
    RTFILE      hFile;
    /** kfClose and kfFlush. */
    uint8_t     fFlags;

    /** This object opened the file and closes it. */
    static const uint8_t kfClose = 1;
    /** Flush the file and its directory on destruction. */
    static const uint8_t kfFlush = 2;
};

File::File(Mode aMode, const char *aFileName, bool aFlushIt)
    : m(new Data())
{
    static const uint64_t fDenyNone = RTFILE_OPEN_DENY_NONE;
    uint64_t fOpen;
    const char *pszWhat;
    switch (aMode)
    {
        case Mode_Read:
            fOpen = RTFILE_OPEN_EXISTING | fDenyNone | RTFILE_OPEN_READ;
            pszWhat = "reading";
            break;
        case Mode_WriteCreate:
            fOpen = RTFILE_OPEN_CREATE | fDenyNone | RTFILE_OPEN_WRITE;
            pszWhat = "writing";
            break;
        case Mode_Overwrite:
            fOpen = RTFILE_OPEN_CREATE_REPLACE | fDenyNone | RTFILE_OPEN_WRITE;
            pszWhat = "overwriting";
            break;
        case Mode_ReadWrite:
            fOpen = RTFILE_OPEN_EXISTING | fDenyNone | RTFILE_OPEN_READ_WRITE;
            pszWhat = "reading/writing";
            break;
        default:
            fOpen = 0; /* the open fails */
            pszWhat = "???";
            break;
    }

    try
    {
        m->strFileName = aFileName;
        int rc = RTFileOpen(&m->hFile, aFileName, fOpen);
        if (RT_FAILURE(rc))
            throw ENELKFailure(rc, "Runtime error opening '%s' for %s", m->strFileName.c_str(), pszWhat);
    }
    catch (...)
    {
        delete m;
        throw;
    }

    m->fFlags = Data::kfClose;
    if (aFlushIt && aMode != Mode_Read)
        m->fFlags |= Data::kfFlush;
}

File::File(RTFILE aHandle, const char *aFileName, bool aFlushIt)
    : m(new Data())
{
    try
    {
        if (aHandle == NIL_RTFILE)
            throw EInvalidArg(XML_SRC_POS);
        m->hFile = aHandle;
        if (aFileName)
            m->strFileName = aFileName;
        if (aFlushIt)
            m->fFlags |= Data::kfFlush;
        int rc = RTFileSeek(aHandle, 0, RTFILE_SEEK_FROM_START, NULL);
        if (RT_FAILURE(rc))
            throw ENELKFailure(rc, "Runtime error seeking in file '%s'", m->strFileName.c_str());
    }
    catch (...)
    {
        delete m;
        throw;
    }
}

File::~File()
{
    if (m->fFlags & Data::kfFlush)
    {
        RTFileFlush(m->hFile);
        if (m->strFileName.isNotEmpty())
            RTDirFlushParent(m->strFileName.c_str());
    }
    if (m->fFlags & Data::kfClose)
        RTFileClose(m->hFile);
    delete m;
}

const char *File::uri() const
{
    return m->strFileName.c_str();
}

uint64_t File::pos() const
{
    uint64_t off = 0;
    int rc = RTFileSeek(m->hFile, 0, RTFILE_SEEK_FROM_CURRENT, &off);
    if (RT_FAILURE(rc))
        throw ENELKFailure(rc, "Runtime error seeking in file '%s'", m->strFileName.c_str());
    return off;
}

void File::setPos(uint64_t aPos)
{
    int rc;
    if (aPos < UINT64_C(0x8000000000000000))
        rc = RTFileSeek(m->hFile, (int64_t)aPos, RTFILE_SEEK_FROM_START, NULL);
    else
    {
        /* The seek offset is signed: go to the largest one, then the rest from there. */
        rc = RTFileSeek(m->hFile, INT64_MAX, RTFILE_SEEK_FROM_START, NULL);
        if (RT_SUCCESS(rc))
            rc = RTFileSeek(m->hFile, (int64_t)(aPos - (uint64_t)INT64_MAX), RTFILE_SEEK_FROM_CURRENT, NULL);
    }
    if (RT_FAILURE(rc))
        throw ENELKFailure(rc, "Runtime error seeking in file '%s'", m->strFileName.c_str());
}

int File::read(char *aBuf, int aLen)
{
    /* A negative length asks for nothing (it must not turn into a huge size). */
    size_t cbRead = 0;
    int rc = RTFileRead(m->hFile, aBuf, aLen > 0 ? (size_t)aLen : 0, &cbRead);
    if (RT_FAILURE(rc))
        throw ENELKFailure(rc, "Runtime error reading from file '%s'", m->strFileName.c_str());
    return (int)cbRead;
}

int File::write(const char *aBuf, int aLen)
{
    size_t cbWritten = 0;
    int rc = RTFileWrite(m->hFile, aBuf, aLen > 0 ? (size_t)aLen : 0, &cbWritten);
    if (RT_FAILURE(rc))
        throw ENELKFailure(rc, "Runtime error writing to file '%s'", m->strFileName.c_str());
    return (int)cbWritten;
}

void File::truncate()
{
    int rc = RTFileSetSize(m->hFile, pos());
    if (RT_FAILURE(rc))
        throw ENELKFailure(rc, "Runtime error truncating file '%s'", m->strFileName.c_str());
}


/*
 * MemoryBuf.
 */

struct MemoryBuf::Data
{
    /** The caller's buffer (not owned). */
    const char *pbBuf;
    /** Its size in bytes. */
    uint64_t    cbBuf;
    /** Copy of the name (owned). */
    char       *pszUri;
    /** The read position. */
    uint64_t    off;
};

MemoryBuf::MemoryBuf(const char *aBuf, size_t aLen, const char *aURI)
    : m(new Data())
{
    if (!aBuf)
    {
        delete m;
        throw EInvalidArg(XML_SRC_POS);
    }
    m->pbBuf = aBuf;
    m->cbBuf = aLen;
    m->off = 0;
    m->pszUri = RTStrDup(aURI ? aURI : "");
    if (!m->pszUri)
    {
        delete m;
        throw std::bad_alloc();
    }
}

MemoryBuf::~MemoryBuf()
{
    RTStrFree(m->pszUri);
    delete m;
}

const char *MemoryBuf::uri() const
{
    return m->pszUri;
}

uint64_t MemoryBuf::pos() const
{
    return m->off;
}

void MemoryBuf::setPos(uint64_t aPos)
{
    if (aPos > m->cbBuf)
        throw EInvalidArg();
    m->off = aPos;
}

int MemoryBuf::read(char *aBuf, int aLen)
{
    if (aLen <= 0 || m->off >= m->cbBuf)
        return 0;
    uint64_t cbLeft = m->cbBuf - m->off;
    size_t cb = (uint64_t)aLen < cbLeft ? (size_t)aLen : (size_t)cbLeft;
    memcpy(aBuf, m->pbBuf + m->off, cb);
    m->off += cb;
    return (int)cb;
}

} /* namespace xml */
