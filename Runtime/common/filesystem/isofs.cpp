/*
 * A minimal ISO 9660 reader working on a host file through the runtime's
 * file API: the primary volume descriptor is found among the volume
 * descriptors of sectors 16 to 511, its type-L path table is read into a
 * list of directories with their full paths (joined with the platform's
 * separator), and a file is found by scanning the directory records of the
 * directory its path names.  Nothing is cached between look-ups.
 *
 * Image damage is answered with statuses: reads never go past what was
 * read, records that would run past their sector are skipped, path-table
 * records whose parent is not an earlier entry, or whose full paths would
 * take far more memory than the table's size, make the image refused, and
 * an image that ends before a recorded length stops the operation.
 */
#include <nelk/isofs.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/string.h>

#include <string.h>

/** Volume descriptors are searched below this byte offset. */
#define RTISOFS_VOLDESC_END             (UINT64_C(0x100000))
/** Where the volume descriptors start (sector 16). */
#define RTISOFS_VOLDESC_START           UINT64_C(32768)
/** Chunk size of the file copy. */
#define RTISOFS_COPY_CHUNK              65536
/** The full paths of all directories together may take this many bytes per path-table byte... */
#define RTISOFS_PATHS_PER_TABLE_BYTE    UINT64_C(16)
/** ... or this many bytes, whichever is more. */
#define RTISOFS_PATHS_MIN               UINT64_C(0x1000000)
/** Volume descriptor types. */
#define RTISOFS_VOLDESC_PRIMARY         1
#define RTISOFS_VOLDESC_TERMINATOR      255

/** A path-table entry kept in the state record's list. */
typedef struct RTISOFSDIR
{
    /** The directory identifier (empty for the root). */
    char               *pszName;
    /** The directory's full path; NULL for the first entry (the root). */
    char               *pszFullPath;
    /** The fixed part of the path-table record. */
    RTISO9660PATHREC    Rec;
    RTLISTNODE          Node;
} RTISOFSDIR;
typedef RTISOFSDIR *PRTISOFSDIR;

#define RTISOFSDIR_FROM_NODE(a_pNode) \
    ((PRTISOFSDIR)((uint8_t *)(a_pNode) - RT_UOFFSETOF(RTISOFSDIR, Node)))


static void rtIsoFsListInit(PRTLISTANCHOR pList)
{
    pList->pNext = pList;
    pList->pPrev = pList;
}

static void rtIsoFsListAppend(PRTLISTANCHOR pList, PRTLISTNODE pNode)
{
    pNode->pNext = pList;
    pNode->pPrev = pList->pPrev;
    pList->pPrev->pNext = pNode;
    pList->pPrev = pNode;
}

/** Frees every path-table entry and empties the list. */
static void rtIsoFsFreeDirs(PRTISOFSFILE pFile)
{
    PRTLISTNODE pNode = pFile->listDirs.pNext;
    while (pNode != &pFile->listDirs)
    {
        PRTLISTNODE const pNext = pNode->pNext;
        PRTISOFSDIR const pDir  = RTISOFSDIR_FROM_NODE(pNode);
        RTStrFree(pDir->pszName);
        RTStrFree(pDir->pszFullPath);
        RTMemFree(pDir);
        pNode = pNext;
    }
    rtIsoFsListInit(&pFile->listDirs);
}

/**
 * Builds the full path of every entry but the first (the root), in table
 * order: each parent is an earlier entry, so its path is ready and the
 * child's is one join away.  An entry whose path would reach RTPATH_MAX
 * gets none (no path a caller can give names it), nor do its children; so
 * a table of long parent chains costs time and memory in proportion to its
 * size instead of its square or cube.
 *
 * Each path can still be some 400 times longer than its 10-byte record
 * (thousands of directories inside one nested 4 KiB deep), so all paths
 * together may take at most RTISOFS_PATHS_PER_TABLE_BYTE bytes per byte of
 * the table (at least RTISOFS_PATHS_MIN bytes); a table whose paths need
 * more is refused like one with bad parent numbers.  Images of the standard
 * (8 levels, paths of at most 255 characters) stay far below it.
 */
static int rtIsoFsBuildFullPaths(PRTISOFSFILE pFile)
{
    uint64_t const cbPathsMax = RT_MAX(RTISOFS_PATHS_MIN,
                                       (uint64_t)pFile->pvd.u32PathTableSizeLE * RTISOFS_PATHS_PER_TABLE_BYTE);
    uint64_t       cbPaths    = 0;
    uint32_t cDirs = 0;
    for (PRTLISTNODE pNode = pFile->listDirs.pNext; pNode != &pFile->listDirs; pNode = pNode->pNext)
        cDirs++;
    if (cDirs < 2)
        return VINF_SUCCESS;
    PRTISOFSDIR *papDirs = (PRTISOFSDIR *)RTMemTmpAlloc(cDirs * sizeof(papDirs[0]));
    if (!papDirs)
        return VERR_NO_TMP_MEMORY;

    /* Every parent must be an earlier entry (1-based numbers). */
    int      rc = VINF_SUCCESS;
    uint32_t i  = 0;
    for (PRTLISTNODE pNode = pFile->listDirs.pNext; pNode != &pFile->listDirs; pNode = pNode->pNext, i++)
    {
        papDirs[i] = RTISOFSDIR_FROM_NODE(pNode);
        if (i > 0 && papDirs[i]->Rec.idParent > i)
            rc = VERR_INVALID_PARAMETER;
    }

    for (i = 1; i < cDirs && RT_SUCCESS(rc); i++)
    {
        PRTISOFSDIR const pDir     = papDirs[i];
        uint16_t const    idParent = pDir->Rec.idParent;
        char *pszPath;
        if (idParent < 2)
            pszPath = RTStrDup(pDir->pszName);
        else
        {
            const char *pszParent = papDirs[idParent - 1]->pszFullPath;
            if (!pszParent || strlen(pszParent) + 1 + strlen(pDir->pszName) >= RTPATH_MAX)
                continue;
            pszPath = RTPathJoinA(pszParent, pDir->pszName);
        }
        if (!pszPath)
            rc = VERR_NO_STR_MEMORY;
        else
        {
            cbPaths += strlen(pszPath) + 1;
            if (cbPaths > cbPathsMax)
                rc = VERR_INVALID_PARAMETER;
        }
        pDir->pszFullPath = pszPath;
    }
    RTMemTmpFree(papDirs);
    return rc;
}

/** Reads the type-L path table into the list and builds the full paths. */
static int rtIsoFsReadPathTable(PRTISOFSFILE pFile)
{
    rtIsoFsFreeDirs(pFile);

    uint64_t const offTable = (uint64_t)pFile->pvd.u32PathTableLocL * RTISOFS_SECTOR_SIZE;
    int rc = VINF_SUCCESS;
    if (RTFileTell(pFile->file) != offTable)
        rc = RTFileSeek(pFile->file, (int64_t)offTable, RTFILE_SEEK_FROM_START, NULL);

    uint32_t cbLeft = pFile->pvd.u32PathTableSizeLE;
    while (cbLeft > 0 && RT_SUCCESS(rc))
    {
        RTISO9660PATHREC Rec;
        rc = RTFileRead(pFile->file, &Rec, sizeof(Rec), NULL);
        if (RT_FAILURE(rc))
            break;
        cbLeft -= RT_MIN(cbLeft, (uint32_t)sizeof(Rec));
        if (Rec.cbDirId == 0)
            continue;

        char achName[256];
        rc = RTFileRead(pFile->file, achName, Rec.cbDirId, NULL);
        if (RT_FAILURE(rc))
            break;
        cbLeft -= RT_MIN(cbLeft, (uint32_t)Rec.cbDirId);

        PRTISOFSDIR pDir = (PRTISOFSDIR)RTMemAllocZ(sizeof(*pDir));
        if (!pDir)
        {
            rc = VERR_NO_MEMORY;
            break;
        }
        pDir->pszName = RTStrDupN(achName, Rec.cbDirId);
        if (!pDir->pszName)
        {
            RTMemFree(pDir);
            rc = VERR_NO_STR_MEMORY;
            break;
        }
        pDir->Rec = Rec;
        rtIsoFsListAppend(&pFile->listDirs, &pDir->Node);

        if (Rec.cbDirId & 1)
        {
            rc = RTFileSeek(pFile->file, 1, RTFILE_SEEK_FROM_CURRENT, NULL);
            cbLeft -= RT_MIN(cbLeft, 1U);
        }
    }

    if (RT_SUCCESS(rc))
        rc = rtIsoFsBuildFullPaths(pFile);
    return rc;
}

/** Does the text "CD001" occur after byte 0 of the sector (up to its first NUL)? */
static bool rtIsoFsHasStdId(const uint8_t *pbSector)
{
    const char  *psz = (const char *)&pbSector[1];
    size_t const cch = RTStrNLen(psz, RTISOFS_SECTOR_SIZE - 1);
    for (size_t off = 0; off + 5 <= cch; off++)
        if (memcmp(&psz[off], "CD001", 5) == 0)
            return true;
    return false;
}

/** Finds the primary volume descriptor and reads the path table. */
static int rtIsoFsReadVolumeDescriptors(PRTISOFSFILE pFile)
{
    int rc = RTFileSeek(pFile->file, (int64_t)RTISOFS_VOLDESC_START, RTFILE_SEEK_FROM_START, NULL);
    if (RT_FAILURE(rc))
        return rc;

    bool fHavePrimary = false;
    for (uint64_t off = RTISOFS_VOLDESC_START; off < RTISOFS_VOLDESC_END; off += RTISOFS_SECTOR_SIZE)
    {
        union
        {
            RTISO9660PRIMARYVOLDESC Pvd;
            uint8_t                 ab[RTISOFS_SECTOR_SIZE];
        } Sector;
        size_t cbRead = 0;
        rc = RTFileRead(pFile->file, &Sector, sizeof(Sector), &cbRead);
        if (RT_FAILURE(rc) || cbRead < sizeof(Sector))
            return VERR_INVALID_PARAMETER;

        if (Sector.ab[0] == RTISOFS_VOLDESC_PRIMARY && rtIsoFsHasStdId(Sector.ab))
        {
            memcpy(&pFile->pvd, &Sector.Pvd, sizeof(pFile->pvd));
            fHavePrimary = true;
        }
        else if (Sector.ab[0] == RTISOFS_VOLDESC_TERMINATOR)
            return fHavePrimary ? rtIsoFsReadPathTable(pFile) : VERR_INVALID_PARAMETER;
    }
    return VERR_INVALID_PARAMETER;
}


RTDECL(int) RTIsoFsOpen(PRTISOFSFILE pFile, const char *pszFilename) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pFile) || !RT_VALID_PTR(pszFilename))
        return VERR_INVALID_PARAMETER;

    rtIsoFsListInit(&pFile->listDirs);
    int rc = RTFileOpen(&pFile->file, pszFilename,
                        RTFILE_OPEN_READ | RTFILE_OPEN_DENY_WRITE | RTFILE_OPEN_EXISTING);
    if (RT_FAILURE(rc))
        return rc;

    uint64_t cbImage = 0;
    rc = RTFileGetSize(pFile->file, &cbImage);
    if (RT_SUCCESS(rc) && cbImage <= RTISOFS_VOLDESC_START)
        rc = VERR_INVALID_PARAMETER;
    if (RT_SUCCESS(rc))
        rc = rtIsoFsReadVolumeDescriptors(pFile);
    if (RT_FAILURE(rc))
    {
        rtIsoFsFreeDirs(pFile);
        RTFileClose(pFile->file);
        pFile->file = NIL_RTFILE;
    }
    return rc;
}


RTDECL(void) RTIsoFsClose(PRTISOFSFILE pFile) RT_NOEXCEPT
{
    if (!pFile)
        return;
    rtIsoFsFreeDirs(pFile);
    RTFileClose(pFile->file);
    pFile->file = NIL_RTFILE;
}


/** Reads the current-directory record at the start of the directory at sector @a offExtent. */
static int rtIsoFsReadDirHead(PRTISOFSFILE pFile, uint32_t offExtent, RTISO9660DIRREC *pRec)
{
    int rc = RTFileSeek(pFile->file, (int64_t)offExtent * RTISOFS_SECTOR_SIZE, RTFILE_SEEK_FROM_START, NULL);
    if (RT_SUCCESS(rc))
        rc = RTFileRead(pFile->file, pRec, sizeof(*pRec), NULL);
    return rc;
}

/** Scans the directory described by @a pDirRec for the file @a pszName; its record goes to @a pFound. */
static int rtIsoFsFindInDir(PRTISOFSFILE pFile, RTISO9660DIRREC const *pDirRec, const char *pszName,
                            RTISO9660DIRREC *pFound)
{
    int rc = RTFileSeek(pFile->file, (int64_t)pDirRec->offExtentLE * RTISOFS_SECTOR_SIZE, RTFILE_SEEK_FROM_START,
                        NULL);
    if (RT_FAILURE(rc))
        return rc;

    uint8_t *pbSector = (uint8_t *)RTMemTmpAlloc(RTISOFS_SECTOR_SIZE);
    if (!pbSector)
        return VERR_NO_MEMORY;
    rc = VERR_FILE_NOT_FOUND;
    uint32_t cbDirLeft = pDirRec->cbDataLE;
    while (cbDirLeft > 0)
    {
        size_t cbRead = 0;
        int rc2 = RTFileRead(pFile->file, pbSector, RTISOFS_SECTOR_SIZE, &cbRead);
        if (RT_FAILURE(rc2))
        {
            rc = rc2;
            break;
        }
        if (cbRead == 0)
            break;                      /* the image ends inside the directory */
        cbDirLeft -= (uint32_t)RT_MIN((size_t)cbDirLeft, cbRead);

        size_t off = 0;
        while (off + sizeof(RTISO9660DIRREC) <= cbRead)
        {
            RTISO9660DIRREC Rec;
            memcpy(&Rec, &pbSector[off], sizeof(Rec));
            if (Rec.cbRecord == 0)
                break;
            /* A record must hold its fixed part and identifier and stay inside what was read. */
            if (   Rec.cbRecord < sizeof(Rec) + Rec.cbName
                || off + Rec.cbRecord > cbRead)
                break;
            const char *pachId = (const char *)&pbSector[off + sizeof(Rec)];
            off += Rec.cbRecord;

            if (Rec.cbName == 1 && (pachId[0] == 0 || pachId[0] == 1))
                continue;
            if (Rec.fFileFlags & RTISO9660_FILE_FLAGS_DIRECTORY)
                continue;

            char szId[256];
            memcpy(szId, pachId, Rec.cbName);
            szId[Rec.cbName] = '\0';
            char *pszSemicolon = strrchr(szId, ';');
            if (pszSemicolon)
                *pszSemicolon = '\0';
            if (RTStrICmp(szId, pszName) == 0)
            {
                *pFound = Rec;
                rc = VINF_SUCCESS;
                break;
            }
        }
        if (rc != VERR_FILE_NOT_FOUND)
            break;
    }
    RTMemTmpFree(pbSector);
    return rc;
}

/** Finds the file's directory record. */
static int rtIsoFsFindFile(PRTISOFSFILE pFile, const char *pszPath, RTISO9660DIRREC *pFound)
{
    char *pszDir = RTStrDup(pszPath);
    if (!pszDir)
        return VERR_NO_MEMORY;
    RTPathStripFilename(pszDir);

    uint32_t offExtent = 0;
    int rc = VERR_FILE_NOT_FOUND;
    if (strcmp(pszDir, ".") == 0)
    {
        if (pFile->listDirs.pNext != &pFile->listDirs)
        {
            offExtent = RTISOFSDIR_FROM_NODE(pFile->listDirs.pNext)->Rec.offExtent;
            rc = VINF_SUCCESS;
        }
    }
    else
        for (PRTLISTNODE pNode = pFile->listDirs.pNext; pNode != &pFile->listDirs; pNode = pNode->pNext)
        {
            PRTISOFSDIR const pDir = RTISOFSDIR_FROM_NODE(pNode);
            if (pDir->pszFullPath && RTStrICmp(pDir->pszFullPath, pszDir) == 0)
            {
                offExtent = pDir->Rec.offExtent;
                rc = VINF_SUCCESS;
                break;
            }
        }
    RTStrFree(pszDir);
    if (RT_FAILURE(rc))
        return rc;

    RTISO9660DIRREC DirRec;
    rc = rtIsoFsReadDirHead(pFile, offExtent, &DirRec);
    if (RT_FAILURE(rc))
        return rc;
    const char *pszName = RTPathFilename(pszPath);
    if (!pszName)
        return VERR_FILE_NOT_FOUND;
    return rtIsoFsFindInDir(pFile, &DirRec, pszName, pFound);
}


RTDECL(int) RTIsoFsGetFileInfo(PRTISOFSFILE pFile, const char *pszPath, uint32_t *pcbOffset, size_t *pcbLength) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pFile) || !RT_VALID_PTR(pszPath) || !RT_VALID_PTR(pcbOffset) || !RT_VALID_PTR(pcbLength))
        return VERR_INVALID_PARAMETER;

    RTISO9660DIRREC Rec;
    int rc = rtIsoFsFindFile(pFile, pszPath, &Rec);
    if (RT_FAILURE(rc))
        return rc;
    /* The offset is 32 bits wide: data beyond 4 GiB cannot be described. */
    if ((uint64_t)Rec.offExtentLE * RTISOFS_SECTOR_SIZE > UINT32_MAX)
        return VERR_OUT_OF_RANGE;
    *pcbOffset = Rec.offExtentLE * RTISOFS_SECTOR_SIZE;
    *pcbLength = Rec.cbDataLE;
    return VINF_SUCCESS;
}


RTDECL(int) RTIsoFsExtractFile(PRTISOFSFILE pFile, const char *pszPath, const char *pszDestPath) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pFile) || !RT_VALID_PTR(pszPath) || !RT_VALID_PTR(pszDestPath))
        return VERR_INVALID_PARAMETER;

    uint32_t offFile = 0;
    size_t   cbLeft  = 0;
    int rc = RTIsoFsGetFileInfo(pFile, pszPath, &offFile, &cbLeft);
    if (RT_FAILURE(rc))
        return rc;
    rc = RTFileSeek(pFile->file, offFile, RTFILE_SEEK_FROM_START, NULL);
    if (RT_FAILURE(rc))
        return rc;

    RTFILE hDst;
    rc = RTFileOpen(&hDst, pszDestPath, RTFILE_OPEN_WRITE | RTFILE_OPEN_DENY_WRITE | RTFILE_OPEN_CREATE);
    if (RT_FAILURE(rc))
        return rc;

    void *pvBuf = RTMemTmpAlloc(RTISOFS_COPY_CHUNK);
    if (!pvBuf)
        rc = VERR_NO_MEMORY;
    while (RT_SUCCESS(rc) && cbLeft > 0)
    {
        size_t cbRead = 0;
        rc = RTFileRead(pFile->file, pvBuf, RT_MIN(cbLeft, (size_t)RTISOFS_COPY_CHUNK), &cbRead);
        if (RT_FAILURE(rc))
            break;
        if (cbRead == 0)
        {
            rc = VERR_EOF;              /* the image ends before the file's recorded length */
            break;
        }
        rc = RTFileWrite(hDst, pvBuf, cbRead, NULL);
        cbLeft -= cbRead;
    }
    RTMemTmpFree(pvBuf);
    int rc2 = RTFileClose(hDst);
    if (RT_SUCCESS(rc))
        rc = rc2;
    return rc;
}
