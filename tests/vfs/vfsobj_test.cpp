/*
 * Tests of the VFS object model: the constructors' table checks and the
 * instance block, shared reference counts of an object's views and the one
 * Close, the conversions between kinds, locks made for and shared between
 * objects, an owning file system kept alive by its objects, the object-level
 * operations (information, FS stream Next, symbolic links, range queries)
 * and the PollOne helper.
 */
#include <gtest/gtest.h>

#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/string.h>
#include <nelk/time.h>

#include "common/vfs/vfs-internal.h"
#include "vfs-testobj.h"

#include <string>

namespace {

/* ---- A file system whose Destroy the tests count. ---- */

unsigned g_cVfsDestroy = 0;
// The offset most recently passed to the range slot, so a test can tell that the caller's argument
// reached the slot unchanged. SetUp does not reset it, so a check must follow a query made in the
// same test.
uint64_t g_offRangeAsked = 0;

// Counts in a global and not in the instance block, because the tests read the count after the
// file system is gone.
void tstFsDestroy(void *) { g_cVfsDestroy++; }
int tstFsOpenRoot(void *, PRTVFSDIR) { return VERR_NOT_SUPPORTED; }
// Only the start of the range and a non-zero length decide: offset 4095 with length 1 is in use,
// offset 4096 is free, and any range of length 0 is free.
int tstFsIsRangeInUse(void *, uint64_t off, uint64_t cb, bool *pfUsed)
{
    g_offRangeAsked = off;
    *pfUsed = off < 4096 && cb > 0;
    return VINF_SUCCESS;
}

// Filled by position, so the order must follow RTVFSOPS. The version word stands at both ends, and
// the constructor test damages copies of this table at either end.
const RTVFSOPS g_TstFsOps =
{
    RTVFSOPS_VERSION, 0, "testfs", tstFsDestroy, tstFsOpenRoot, tstFsIsRangeInUse, RTVFSOPS_VERSION
};

/* ---- An FS stream handing out two base objects, then VERR_EOF. ---- */

struct TstFss
{
    // Entries handed out so far. It starts at 0 because the instance block arrives zeroed, and 2
    // means the end is reached.
    unsigned iNext;
    unsigned cClose;
};

// Ignores its instance pointer, so it also fits objects whose instance block is empty or too small
// for real state. The base, symbolic link and small-instance file tables rely on that.
int tstBaseClose(void *) { return VINF_SUCCESS; }
// Clears the whole record first, so the caller never sees stale fields, and ignores which
// additional attributes were asked for. The size 42 is the mark by which the FS stream test knows
// that this slot answered.
int tstBaseQueryInfo(void *, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD)
{
    std::memset(pObjInfo, 0, sizeof(*pObjInfo));
    pObjInfo->cbObject = 42;
    return VINF_SUCCESS;
}

const RTVFSOBJOPS g_TstBaseOps =
{
    RTVFSOBJOPS_VERSION, RTVFSOBJTYPE_BASE, "testbase", tstBaseClose, tstBaseQueryInfo, RTVFSOBJOPS_VERSION
};

int tstFssClose(void *pvThis) { ((TstFss *)pvThis)->cClose++; return VINF_SUCCESS; }
// Hands out one entry per call. Each output may be NULL, and an entry counts as consumed whether
// or not the caller took its name or object. The name is a fresh copy that the caller frees with
// RTStrFree.
int tstFssNext(void *pvThis, char **ppszName, RTVFSOBJTYPE *penmType, PRTVFSOBJ phVfsObj)
{
    TstFss *pThis = (TstFss *)pvThis;
    // Returns without writing any output, so the cleared name, type and object that the test sees
    // with VERR_EOF are set by RTVfsFsStrmNext and not here.
    if (pThis->iNext >= 2)
        return VERR_EOF;
    // Advanced before the name is picked, so the first call sees 1 and yields "first", the next
    // sees 2 and yields "second".
    pThis->iNext++;
    if (ppszName)
        *ppszName = RTStrDup(pThis->iNext == 1 ? "first" : "second");
    if (penmType)
        *penmType = RTVFSOBJTYPE_BASE;
    if (phVfsObj)
    {
        void *pvInst;
        // No instance bytes are needed, since both slots of the base table ignore theirs. The new
        // object's only reference goes to the caller, whose single release must bring the count to
        // 0.
        int rc = RTVfsNewBaseObj(&g_TstBaseOps, 0, NIL_RTVFS, NIL_RTVFSLOCK, phVfsObj, &pvInst);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}

// The object part is nested at the front with its own pair of version words; the outer pair
// belongs to the stream table itself, and that is the pair the constructor test damages.
const RTVFSFSSTREAMOPS g_TstFssOps =
{
    { RTVFSOBJOPS_VERSION, RTVFSOBJTYPE_FS_STREAM, "testfss", tstFssClose, tstBaseQueryInfo, RTVFSOBJOPS_VERSION },
    RTVFSFSSTREAMOPS_VERSION, 0, tstFssNext, RTVFSFSSTREAMOPS_VERSION
};

/* ---- A symbolic link with a fixed target that records what it was given. ---- */

struct TstSym
{
    RTFMODE fMode, fMask;
    RTUID uid;
    RTGID gid;
    // Nanoseconds of the last modification time received, or -1 when the slot was given NULL for
    // it.
    int64_t nsModification;
};

int tstSymSetMode(void *pvThis, RTFMODE fMode, RTFMODE fMask)
{
    ((TstSym *)pvThis)->fMode = fMode;
    ((TstSym *)pvThis)->fMask = fMask;
    return VINF_SUCCESS;
}
// Records the modification time alone; the other three times are accepted and dropped.
int tstSymSetTimes(void *pvThis, PCRTTIMESPEC, PCRTTIMESPEC pModificationTime, PCRTTIMESPEC, PCRTTIMESPEC)
{
    ((TstSym *)pvThis)->nsModification = pModificationTime ? pModificationTime->i64NanosecondsRelativeToUnixEpoch : -1;
    return VINF_SUCCESS;
}
int tstSymSetOwner(void *pvThis, RTUID uid, RTGID gid)
{
    ((TstSym *)pvThis)->uid = uid;
    ((TstSym *)pvThis)->gid = gid;
    return VINF_SUCCESS;
}
// Returns the status of the copy, so a buffer too small for the nine characters and the terminator
// is reported as RTStrCopy reports it.
int tstSymRead(void *, char *pszTarget, size_t cbTarget) { return RTStrCopy(pszTarget, cbTarget, "../target"); }

// The second word of the nested setter table is the negated offset of ObjSet in this structure,
// which is the distance from the setters back to the start of the whole table. It has to be
// computed from the same structure type that holds the setters.
const RTVFSSYMLINKOPS g_TstSymOps =
{
    { RTVFSOBJOPS_VERSION, RTVFSOBJTYPE_SYMLINK, "testsym", tstBaseClose, tstBaseQueryInfo, RTVFSOBJOPS_VERSION },
    RTVFSSYMLINKOPS_VERSION, 0,
    { RTVFSOBJSETOPS_VERSION, -(int32_t)RT_UOFFSETOF(RTVFSSYMLINKOPS, ObjSet), tstSymSetMode, tstSymSetTimes,
      tstSymSetOwner, RTVFSOBJSETOPS_VERSION },
    tstSymRead, RTVFSSYMLINKOPS_VERSION
};


// Gives every test its own operation tables and state record, which a test may alter freely. An
// object keeps a pointer to its table and not a copy, so handles made from these members must be
// released before the test body ends.
class VfsObj : public ::testing::Test
{
protected:
    // The counter is a global and would otherwise carry over from an earlier test, while the file
    // system test expects exactly 1 and then 2.
    void SetUp() override { g_cVfsDestroy = 0; }
    RTVFSFILEOPS m_FileOps = tstVfsFileOps();
    RTVFSIOSTREAMOPS m_IosOps = tstVfsIoStreamOps(RTVFSOBJTYPE_IO_STREAM, false, false, false);
    TstVfsState m_State;
};

} /* namespace */


// Feeds each of the six constructors a table damaged in one place and expects
// VERR_VERSION_MISMATCH. Every table is a local copy, so the shared constants stay intact for the
// other tests.
TEST_F(VfsObj, ConstructorsRefuseBadVersionWordsAndEndMarkers)
{
    /* Each row damages the own part of one table kind: the version word, the
       end marker, or only the upper half of the end marker. */
    enum Damage { kVersion, kEndMarker, kEndMarkerHigh };
    for (Damage enmDamage : { kVersion, kEndMarker, kEndMarkerHigh })
    {
        // Adds the damage kind to failure messages, since the same expectations run three times.
        SCOPED_TRACE(enmDamage);
        auto damage = [enmDamage](uint32_t &uVersion, uintptr_t &uEndMarker)
        {
            // The third kind sets bit 40 and leaves the low 32 bits correct, so a check that
            // compared the end marker as a 32-bit value would wrongly accept the table. It needs a
            // 64-bit uintptr_t.
            if (enmDamage == kVersion)
                uVersion++;
            else if (enmDamage == kEndMarker)
                uEndMarker++;
            else
                uEndMarker |= (uintptr_t)1 << 40;
        };
        // A recognisable value shared by all the calls below. It must still be there after the
        // last one, which proves that no refusing constructor stored an instance pointer.
        void *pvInst = (void *)1;

        RTVFSFILEOPS FileOps = tstVfsFileOps();
        damage(FileOps.uVersion, FileOps.uEndMarker);
        RTVFSFILE hVfsFile = NIL_RTVFSFILE;
        EXPECT_EQ(VERR_VERSION_MISMATCH, RTVfsNewFile(&FileOps, 16, RTFILE_OPEN_READ, NIL_RTVFS, NIL_RTVFSLOCK,
                                                      &hVfsFile, &pvInst));
        EXPECT_EQ(NIL_RTVFSFILE, hVfsFile);

        RTVFSIOSTREAMOPS IosOps = tstVfsIoStreamOps(RTVFSOBJTYPE_IO_STREAM, false, false, false);
        damage(IosOps.uVersion, IosOps.uEndMarker);
        RTVFSIOSTREAM hVfsIos;
        EXPECT_EQ(VERR_VERSION_MISMATCH, RTVfsNewIoStream(&IosOps, 16, RTFILE_OPEN_READ, NIL_RTVFS, NIL_RTVFSLOCK,
                                                          &hVfsIos, &pvInst));

        RTVFSOBJOPS ObjOps = g_TstBaseOps;
        damage(ObjOps.uVersion, ObjOps.uEndMarker);
        RTVFSOBJ hVfsObj;
        EXPECT_EQ(VERR_VERSION_MISMATCH, RTVfsNewBaseObj(&ObjOps, 16, NIL_RTVFS, NIL_RTVFSLOCK, &hVfsObj, &pvInst));

        RTVFSOPS VfsOps = g_TstFsOps;
        damage(VfsOps.uVersion, VfsOps.uEndMarker);
        RTVFS hVfs;
        EXPECT_EQ(VERR_VERSION_MISMATCH, RTVfsNew(&VfsOps, 16, NIL_RTVFS, NIL_RTVFSLOCK, &hVfs, &pvInst));

        RTVFSFSSTREAMOPS FssOps = g_TstFssOps;
        damage(FssOps.uVersion, FssOps.uEndMarker);
        RTVFSFSSTREAM hVfsFss;
        EXPECT_EQ(VERR_VERSION_MISMATCH, RTVfsNewFsStream(&FssOps, 16, NIL_RTVFS, NIL_RTVFSLOCK, &hVfsFss, &pvInst));

        RTVFSSYMLINKOPS SymOps = g_TstSymOps;
        damage(SymOps.uVersion, SymOps.uEndMarker);
        RTVFSSYMLINK hVfsSym;
        EXPECT_EQ(VERR_VERSION_MISMATCH, RTVfsNewSymlink(&SymOps, 16, NIL_RTVFS, NIL_RTVFSLOCK, &hVfsSym, &pvInst));
        EXPECT_EQ((void *)1, pvInst);
    }

    /* Only the table's own part is checked: a damaged object part inside a file table passes. */
    RTVFSFILEOPS FileOps = tstVfsFileOps();
    // The nested parts lose one word each while the file table's own two words stay correct.
    // Creation must still succeed, so the nested words cannot be relied on to catch a bad table.
    FileOps.Stream.uEndMarker = 0;
    FileOps.Stream.Obj.uVersion = 0;
    RTVFSFILE hVfsFile;
    ASSERT_EQ(VINF_SUCCESS, tstVfsNewFile(&FileOps, &m_State, RTFILE_OPEN_READ, &hVfsFile));
    EXPECT_EQ(0U, RTVfsFileRelease(hVfsFile));
}

TEST_F(VfsObj, InstanceBlockIsZeroedAlignedAndFollowsTheHandle)
{
    /* Close must not look at an instance block this small. */
    RTVFSFILEOPS FileOps = m_FileOps;
    FileOps.Stream.Obj.pfnClose = tstBaseClose;
    // The sizes cover an empty block, a rounded-up block and an already aligned one. The zero
    // check below runs over the rounded size: 0 checks nothing, 1 checks 16 bytes, 17 checks 32
    // and 4096 checks 4096.
    for (size_t cbInstance : { size_t(0), size_t(1), size_t(17), size_t(4096) })
    {
        RTVFSFILE hVfsFile;
        void *pvInst = NULL;
        ASSERT_EQ(VINF_SUCCESS, RTVfsNewFile(&FileOps, cbInstance, RTFILE_OPEN_READ, NIL_RTVFS, NIL_RTVFSLOCK,
                                             &hVfsFile, &pvInst));
        EXPECT_EQ(0U, (uintptr_t)pvInst % 16);
        // Handle and instance block share one allocation: the block starts at the size of the
        // handle record rounded up to 16, so either address can be computed from the other.
        EXPECT_EQ((uint8_t *)hVfsFile + RT_ALIGN_Z(sizeof(RTVFSFILEINTERNAL), 16), (uint8_t *)pvInst);
        for (size_t i = 0; i < RT_ALIGN_Z(cbInstance, 16); i++)
            ASSERT_EQ(0, ((uint8_t *)pvInst)[i]);
        EXPECT_EQ(RTVFSFILE_MAGIC, hVfsFile->uMagic);
        EXPECT_EQ(RTVFSIOSTREAM_MAGIC, hVfsFile->Stream.uMagic);
        EXPECT_EQ((uint32_t)RTFILE_OPEN_READ, hVfsFile->Stream.fFlags);
        // The object refers to the caller's table by address. The table must therefore outlive the
        // object, which is why FileOps is declared outside the loop.
        EXPECT_EQ(&FileOps.Stream, hVfsFile->Stream.pOps);
        EXPECT_EQ(NIL_RTVFSLOCK, hVfsFile->Stream.Base.hLock);
        EXPECT_EQ(0U, RTVfsFileRelease(hVfsFile));
    }

    void *pvInst;
    RTVFSFSSTREAM hVfsFss;
    ASSERT_EQ(VINF_SUCCESS, RTVfsNewFsStream(&g_TstFssOps, sizeof(TstFss), NIL_RTVFS, NIL_RTVFSLOCK, &hVfsFss, &pvInst));
    // This constructor takes no open flags from its caller, so the value is one it stores itself.
    EXPECT_EQ(UINT32_C(0x781), hVfsFss->fFlags);
    EXPECT_EQ(0U, RTVfsFsStrmRelease(hVfsFss));
}

// Follows one count through three handles to the same object. Creation gives 1, the stream view 2,
// the base view 3 and the extra retain 4. The releases then step down to 0, and only the last may
// call Close.
TEST_F(VfsObj, FileAndItsViewsShareOneCountAndCloseOnce)
{
    RTVFSFILE hVfsFile;
    ASSERT_EQ(VINF_SUCCESS, tstVfsNewFile(&m_FileOps, &m_State, RTFILE_OPEN_READ, &hVfsFile));

    RTVFSIOSTREAM hVfsIos = RTVfsFileToIoStream(hVfsFile);
    ASSERT_NE(NIL_RTVFSIOSTREAM, hVfsIos);
    // The view is the address of the stream part embedded in the file record and not a new object,
    // which is why all handles share one count.
    EXPECT_EQ(&hVfsFile->Stream, hVfsIos);
    RTVFSOBJ hVfsObj = RTVfsObjFromFile(hVfsFile);
    ASSERT_NE(NIL_RTVFSOBJ, hVfsObj);
    EXPECT_EQ(4U, RTVfsObjRetain(hVfsObj));
    EXPECT_EQ(3U, RTVfsObjRelease(hVfsObj));

    EXPECT_EQ(2U, RTVfsFileRelease(hVfsFile));
    EXPECT_EQ(1U, RTVfsObjRelease(hVfsObj));
    EXPECT_EQ(0U, m_State.cClose);
    /* The stream view alone still works. */
    RTFSOBJINFO ObjInfo;
    // The file handle has already been given up, yet the record stays valid because the stream
    // view holds the last reference.
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmQueryInfo(hVfsIos, &ObjInfo, RTFSOBJATTRADD_NOTHING));
    EXPECT_EQ(0U, RTVfsIoStrmRelease(hVfsIos));
    EXPECT_EQ(1U, m_State.cClose);
}

// Each successful conversion adds a reference and each refused one adds none, so the exact counts
// checked between the conversions prove both.
TEST_F(VfsObj, ConversionsFollowTheObjectKind)
{
    RTVFSFILE hVfsFile;
    ASSERT_EQ(VINF_SUCCESS, tstVfsNewFile(&m_FileOps, &m_State, RTFILE_OPEN_READ, &hVfsFile));
    RTVFSIOSTREAM hVfsIos;
    TstVfsState IosState;
    ASSERT_EQ(VINF_SUCCESS, tstVfsNewIoStream(&m_IosOps, &IosState, RTFILE_OPEN_READ, &hVfsIos));

    /* A file's base-object view converts to the file, its stream view, and nothing else. */
    RTVFSOBJ hObjFile = RTVfsObjFromFile(hVfsFile);
    RTVFSIOSTREAM hViewIos = RTVfsObjToIoStream(hObjFile);
    EXPECT_EQ(&hVfsFile->Stream, hViewIos);
    RTVFSFILE hFile2 = RTVfsObjToFile(hObjFile);
    EXPECT_EQ(hVfsFile, hFile2);
    // The object is a file, so the other four kinds must refuse. Had one of them taken a
    // reference, the count of 6 below would be higher.
    EXPECT_EQ(NIL_RTVFS, RTVfsObjToVfs(hObjFile));
    EXPECT_EQ(NIL_RTVFSFSSTREAM, RTVfsObjToFsStream(hObjFile));
    EXPECT_EQ(NIL_RTVFSDIR, RTVfsObjToDir(hObjFile));
    EXPECT_EQ(NIL_RTVFSSYMLINK, RTVfsObjToSymlink(hObjFile));
    EXPECT_EQ(hVfsFile, RTVfsIoStrmToFile(hViewIos));    /* +1 */
    // Creation, the base view, the stream view, hFile2 and the unsaved result of the line above
    // make 5, and this retain makes 6. The releases that follow leave only the reference from
    // creation.
    EXPECT_EQ(6U, RTVfsFileRetain(hVfsFile));
    EXPECT_EQ(5U, RTVfsFileRelease(hVfsFile));
    RTVfsFileRelease(hVfsFile);
    RTVfsFileRelease(hFile2);
    RTVfsIoStrmRelease(hViewIos);
    EXPECT_EQ(1U, RTVfsObjRelease(hObjFile));

    /* A plain stream is no file. */
    RTVFSOBJ hObjIos = RTVfsObjFromIoStream(hVfsIos);
    EXPECT_EQ(NIL_RTVFSFILE, RTVfsObjToFile(hObjIos));
    EXPECT_EQ(NIL_RTVFSFILE, RTVfsIoStrmToFile(hVfsIos));
    RTVFSIOSTREAM hIos2 = RTVfsObjToIoStream(hObjIos);
    EXPECT_EQ(hVfsIos, hIos2);
    // Creation, the base view and hIos2 make 3, so this release leaves 2 and the next leaves 1.
    EXPECT_EQ(2U, RTVfsIoStrmRelease(hIos2));
    EXPECT_EQ(1U, RTVfsObjRelease(hObjIos));

    /* NIL and garbage give NIL and take nothing. */
    EXPECT_EQ(NIL_RTVFSIOSTREAM, RTVfsObjToIoStream(NIL_RTVFSOBJ));
    EXPECT_EQ(NIL_RTVFSFILE, RTVfsObjToFile(NIL_RTVFSOBJ));
    EXPECT_EQ(NIL_RTVFSOBJ, RTVfsObjFromFile(NIL_RTVFSFILE));
    EXPECT_EQ(NIL_RTVFSIOSTREAM, RTVfsFileToIoStream(NIL_RTVFSFILE));
    EXPECT_EQ(NIL_RTVFSFILE, RTVfsIoStrmToFile(NIL_RTVFSIOSTREAM));
    // A live stream passed off as a file is refused, and the release below still reaches 0, so no
    // reference was taken.
    EXPECT_EQ(NIL_RTVFSIOSTREAM, RTVfsFileToIoStream((RTVFSFILE)hVfsIos));

    EXPECT_EQ(0U, RTVfsIoStrmRelease(hVfsIos));
    EXPECT_EQ(0U, RTVfsFileRelease(hVfsFile));
    EXPECT_EQ(1U, m_State.cClose);
    EXPECT_EQ(1U, IosState.cClose);
}

// Releasing NIL returns 0 and so can be done without a check, while retaining NIL, or using a
// handle that fails validation, returns UINT32_MAX.
TEST_F(VfsObj, RetainAndReleaseOfNilInvalidAndDeadHandles)
{
    EXPECT_EQ(0U, RTVfsObjRelease(NIL_RTVFSOBJ));
    EXPECT_EQ(0U, RTVfsRelease(NIL_RTVFS));
    EXPECT_EQ(0U, RTVfsFsStrmRelease(NIL_RTVFSFSSTREAM));
    EXPECT_EQ(0U, RTVfsDirRelease(NIL_RTVFSDIR));
    EXPECT_EQ(0U, RTVfsSymlinkRelease(NIL_RTVFSSYMLINK));
    EXPECT_EQ(0U, RTVfsIoStrmRelease(NIL_RTVFSIOSTREAM));
    EXPECT_EQ(0U, RTVfsFileRelease(NIL_RTVFSFILE));
    EXPECT_EQ(0U, RTVfsLockRelease(NIL_RTVFSLOCK));
    EXPECT_EQ(UINT32_MAX, RTVfsObjRetain(NIL_RTVFSOBJ));
    EXPECT_EQ(UINT32_MAX, RTVfsFileRetain(NIL_RTVFSFILE));
    EXPECT_EQ(UINT32_MAX, RTVfsLockRetain(NIL_RTVFSLOCK));
    EXPECT_EQ(UINT32_MAX, RTVfsFileRetain((RTVFSFILE)(uintptr_t)0x10));

    /* Records carrying dead magics, or the magic of another kind. */
    RTVFSFILEINTERNAL Dead;
    std::memset(&Dead, 0, sizeof(Dead));
    Dead.uMagic = RTVFSFILE_MAGIC_DEAD;
    Dead.Stream.uMagic = RTVFSIOSTREAM_MAGIC_DEAD;
    Dead.Stream.Base.uMagic = RTVFSOBJ_MAGIC_DEAD;
    // With a count of 1, a release that ignored the dead magics would change the count and try to
    // destroy a record that lives on the stack. The check for 1 at the end shows that nothing
    // touched it.
    Dead.Stream.Base.cRefs = 1;
    EXPECT_EQ(UINT32_MAX, RTVfsFileRetain(&Dead));
    EXPECT_EQ(UINT32_MAX, RTVfsFileRelease(&Dead));
    EXPECT_EQ(UINT32_MAX, RTVfsIoStrmRelease(&Dead.Stream));
    EXPECT_EQ(UINT32_MAX, RTVfsObjRelease(&Dead.Stream.Base));
    EXPECT_EQ(UINT32_MAX, RTVfsSymlinkRetain((RTVFSSYMLINK)&Dead));
    // Now the outer magic is a live one, but of a stream, so a file retain has to compare against
    // its own kind and not just rule out the dead value.
    Dead.uMagic = RTVFSIOSTREAM_MAGIC;
    EXPECT_EQ(UINT32_MAX, RTVfsFileRetain(&Dead));
    EXPECT_EQ(1U, Dead.Stream.Base.cRefs);

    RTVFSLOCKINTERNAL BadLock;
    std::memset(&BadLock, 0, sizeof(BadLock));
    BadLock.cRefs = 1;
    // The count is valid here, so the refusal comes from the type alone: first the zero left by
    // memset, then the end value of the enumeration.
    EXPECT_EQ(UINT32_MAX, RTVfsLockRetain(&BadLock));
    EXPECT_EQ(UINT32_MAX, RTVfsLockRelease(&BadLock));
    BadLock.enmType = RTVFSLOCKTYPE_END;
    EXPECT_EQ(UINT32_MAX, RTVfsLockRetain(&BadLock));
}

// Covers both meanings of the lock argument: a create value asks for a new lock, and a real handle
// is shared by taking a reference on it.
TEST_F(VfsObj, LocksMadeForAnObjectAndSharedBetweenObjects)
{
    for (RTVFSLOCK hCreate : { RTVFSLOCK_CREATE_RW, RTVFSLOCK_CREATE_FASTMUTEX, RTVFSLOCK_CREATE_MUTEX })
    {
        RTVFSFILE hFileA;
        ASSERT_EQ(VINF_SUCCESS, tstVfsNewFile(&m_FileOps, &m_State, RTFILE_OPEN_READ_WRITE, &hFileA, NIL_RTVFS, hCreate));
        RTVFSLOCK hLock = hFileA->Stream.Base.hLock;
        // The create value must have been replaced by a pointer to a real lock before its fields
        // are read below.
        ASSERT_TRUE(RT_VALID_PTR(hLock));
        EXPECT_EQ(hCreate == RTVFSLOCK_CREATE_RW ? RTVFSLOCKTYPE_RW
                  : hCreate == RTVFSLOCK_CREATE_FASTMUTEX ? RTVFSLOCKTYPE_FASTMUTEX : RTVFSLOCKTYPE_MUTEX,
                  hLock->enmType);

        /* A second object shares it: one more reference. */
        TstVfsState StateB;
        RTVFSFILE hFileB;
        ASSERT_EQ(VINF_SUCCESS, tstVfsNewFile(&m_FileOps, &StateB, RTFILE_OPEN_READ_WRITE, &hFileB, NIL_RTVFS, hLock));
        EXPECT_EQ(hLock, hFileB->Stream.Base.hLock);
        // The two files hold one reference each, so a retain gives 3 and its release goes back to
        // 2.
        EXPECT_EQ(3U, RTVfsLockRetain(hLock));
        EXPECT_EQ(2U, RTVfsLockRelease(hLock));

        /* Queries run under the lock. */
        RTFSOBJINFO ObjInfo;
        // m_State serves all three rounds, so its counter is compared with the value before the
        // query. StateB is new in each round and can be compared with 1.
        unsigned const cBefore = m_State.cQueryInfo;
        EXPECT_EQ(VINF_SUCCESS, RTVfsFileQueryInfo(hFileA, &ObjInfo, RTFSOBJATTRADD_NOTHING));
        EXPECT_EQ(VINF_SUCCESS, RTVfsFileQueryInfo(hFileB, &ObjInfo, RTFSOBJATTRADD_NOTHING));
        EXPECT_EQ(cBefore + 1, m_State.cQueryInfo);
        EXPECT_EQ(1U, StateB.cQueryInfo);

        /* The lock outlives the first holder and goes with the last. */
        EXPECT_EQ(0U, RTVfsFileRelease(hFileA));
        // File A has dropped its share, so only file B's reference is left: the retain gives 2 and
        // the release 1. Once file B goes, hLock must not be used again.
        EXPECT_EQ(2U, RTVfsLockRetain(hLock));
        EXPECT_EQ(1U, RTVfsLockRelease(hLock));
        EXPECT_EQ(0U, RTVfsFileRelease(hFileB));
    }

    /* Locks that may not be shared. */
    RTVFSLOCKINTERNAL Lock;
    std::memset(&Lock, 0, sizeof(Lock));
    Lock.enmType = RTVFSLOCKTYPE_RW;    /* count 0 */
    RTVFSFILE hVfsFile = NIL_RTVFSFILE;
    // The type is valid here but the count is 0, as for a lock already on its way out, so it may
    // not gain a new holder. The next attempt reverses this, with a valid count and an invalid
    // type.
    EXPECT_EQ(VERR_INVALID_HANDLE, tstVfsNewFile(&m_FileOps, &m_State, RTFILE_OPEN_READ, &hVfsFile, NIL_RTVFS, &Lock));
    Lock.cRefs = 1;
    Lock.enmType = RTVFSLOCKTYPE_INVALID;
    EXPECT_EQ(VERR_INVALID_HANDLE, tstVfsNewFile(&m_FileOps, &m_State, RTFILE_OPEN_READ, &hVfsFile, NIL_RTVFS, &Lock));
    EXPECT_EQ(VERR_INVALID_HANDLE, tstVfsNewFile(&m_FileOps, &m_State, RTFILE_OPEN_READ, &hVfsFile, NIL_RTVFS,
                                                 (RTVFSLOCK)(uintptr_t)0x20));
    // A refused creation must not keep a reference on the lock it was offered.
    EXPECT_EQ(1U, Lock.cRefs);
    EXPECT_EQ(NIL_RTVFSFILE, hVfsFile);
}

// Checks that a file made inside a file system holds a reference to it and, when given no lock of
// its own, uses the file system's lock.
TEST_F(VfsObj, ObjectsKeepTheirFileSystemAliveAndTakeItsLock)
{
    RTVFS hVfs;
    void *pvInst;
    ASSERT_EQ(VINF_SUCCESS, RTVfsNew(&g_TstFsOps, 8, NIL_RTVFS, RTVFSLOCK_CREATE_MUTEX, &hVfs, &pvInst));
    RTVFSLOCK hVfsLock = hVfs->Base.hLock;

    RTVFSFILE hVfsFile;
    ASSERT_EQ(VINF_SUCCESS, tstVfsNewFile(&m_FileOps, &m_State, RTFILE_OPEN_READ, &hVfsFile, hVfs));
    EXPECT_EQ(hVfs, hVfsFile->Stream.Base.hVfs);
    EXPECT_EQ(hVfsLock, hVfsFile->Stream.Base.hLock);
    // The file system and the file hold one reference each, so this retain makes 3.
    EXPECT_EQ(3U, RTVfsLockRetain(hVfsLock));
    RTVfsLockRelease(hVfsLock);

    // The caller's reference goes but the file's remains, so Destroy has not run and hVfs can
    // still be queried below.
    EXPECT_EQ(1U, RTVfsRelease(hVfs));
    EXPECT_EQ(0U, g_cVfsDestroy);
    bool fUsed = false;
    // Offset 512 is below 4096 and the length is not 0, so the slot answers true, overwriting the
    // false set before the call.
    EXPECT_EQ(VINF_SUCCESS, RTVfsIsRangeInUse(hVfs, 512, 16, &fUsed));
    EXPECT_TRUE(fUsed);
    EXPECT_EQ(512U, g_offRangeAsked);
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsIsRangeInUse(hVfs, 0, 1, NULL));

    /* The file's last release takes the file system with it: Destroy once. */
    EXPECT_EQ(0U, RTVfsFileRelease(hVfsFile));
    EXPECT_EQ(1U, g_cVfsDestroy);

    /* A VFS argument that is not a live file system. */
    RTVFSFILE hFile2 = NIL_RTVFSFILE;
    // The address is readable memory, but the record there is no file system, so the handle must
    // be rejected by its content.
    EXPECT_EQ(VERR_INVALID_HANDLE, tstVfsNewFile(&m_FileOps, &m_State, RTFILE_OPEN_READ, &hFile2,
                                                 (RTVFS)&m_State));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsIsRangeInUse(NIL_RTVFS, 0, 1, &fUsed));

    /* A file system's base-object view converts back to it. */
    ASSERT_EQ(VINF_SUCCESS, RTVfsNew(&g_TstFsOps, 0, NIL_RTVFS, NIL_RTVFSLOCK, &hVfs, &pvInst));
    RTVFSOBJ hObj = RTVfsObjFromVfs(hVfs);
    RTFSOBJINFO ObjInfo;
    // The file system's table has no query-info slot, so its base view cannot answer.
    EXPECT_EQ(VERR_NOT_SUPPORTED, RTVfsObjQueryInfo(hObj, &ObjInfo, RTFSOBJATTRADD_NOTHING));
    RTVFS hVfs2 = RTVfsObjToVfs(hObj);
    EXPECT_EQ(hVfs, hVfs2);
    RTVfsRelease(hVfs2);
    RTVfsObjRelease(hObj);
    EXPECT_EQ(0U, RTVfsRelease(hVfs));
    // One Destroy for each of the two file systems made in this test.
    EXPECT_EQ(2U, g_cVfsDestroy);
}

TEST_F(VfsObj, IoStreamToPrivateRecognisesOnlyItsOwnTable)
{
    RTVFSIOSTREAM hVfsIos;
    void *pvInst;
    ASSERT_EQ(VINF_SUCCESS, RTVfsNewIoStream(&m_IosOps, sizeof(TstVfsInstance), RTFILE_OPEN_READ, NIL_RTVFS,
                                             NIL_RTVFSLOCK, &hVfsIos, &pvInst));
    // The copy has the same content at another address. Since it is not recognised below, the
    // match is on the table's address, and a module must pass the very table it created the stream
    // with.
    RTVFSIOSTREAMOPS OtherOps = m_IosOps;
    EXPECT_EQ(pvInst, RTVfsIoStreamToPrivate(hVfsIos, &m_IosOps));
    EXPECT_EQ(nullptr, RTVfsIoStreamToPrivate(hVfsIos, &OtherOps));
    EXPECT_EQ(nullptr, RTVfsIoStreamToPrivate(NIL_RTVFSIOSTREAM, &m_IosOps));
    EXPECT_EQ(0U, RTVfsIoStrmRelease(hVfsIos));
}

TEST_F(VfsObj, FsStreamNextHandsOutNamedObjectsThenEof)
{
    RTVFSFSSTREAM hVfsFss;
    void *pvInst;
    ASSERT_EQ(VINF_SUCCESS, RTVfsNewFsStream(&g_TstFssOps, sizeof(TstFss), NIL_RTVFS, NIL_RTVFSLOCK, &hVfsFss, &pvInst));
    TstFss *pFss = (TstFss *)pvInst;

    // The outputs start with junk, so that values left over from before the call cannot pass for
    // results.
    char *pszName = (char *)"junk";
    RTVFSOBJTYPE enmType = RTVFSOBJTYPE_FILE;
    RTVFSOBJ hVfsObj = (RTVFSOBJ)(uintptr_t)0x1234;
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsFsStrmNext(hVfsFss, (char **)(uintptr_t)0x10, &enmType, &hVfsObj));
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsFsStrmNext(hVfsFss, &pszName, (RTVFSOBJTYPE *)(uintptr_t)0x10, &hVfsObj));
    // The bad pointers were refused before the slot ran, so no entry was lost and the next call
    // still returns "first".
    EXPECT_EQ(0U, pFss->iNext);

    ASSERT_EQ(VINF_SUCCESS, RTVfsFsStrmNext(hVfsFss, &pszName, &enmType, &hVfsObj));
    EXPECT_STREQ("first", pszName);
    EXPECT_EQ(RTVFSOBJTYPE_BASE, enmType);
    RTFSOBJINFO ObjInfo;
    EXPECT_EQ(VINF_SUCCESS, RTVfsObjQueryInfo(hVfsObj, &ObjInfo, RTFSOBJATTRADD_NOTHING));
    EXPECT_EQ(42, ObjInfo.cbObject);
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsObjQueryInfo(hVfsObj, NULL, RTFSOBJATTRADD_NOTHING));
    // The stream kept no reference to the object it handed out, so the caller's release is the
    // last.
    EXPECT_EQ(0U, RTVfsObjRelease(hVfsObj));
    RTStrFree(pszName);

    /* Every output is optional. */
    EXPECT_EQ(VINF_SUCCESS, RTVfsFsStrmNext(hVfsFss, NULL, NULL, NULL));

    // The call with all outputs NULL consumed the second entry, so this one is past the end. The
    // junk is put back to show that the outputs are cleared on failure too.
    pszName = (char *)"junk";
    EXPECT_EQ(VERR_EOF, RTVfsFsStrmNext(hVfsFss, &pszName, &enmType, &hVfsObj));
    EXPECT_EQ(nullptr, pszName);
    EXPECT_EQ(RTVFSOBJTYPE_INVALID, enmType);
    EXPECT_EQ(NIL_RTVFSOBJ, hVfsObj);

    EXPECT_EQ(VINF_SUCCESS, RTVfsFsStrmQueryInfo(hVfsFss, &ObjInfo, RTFSOBJATTRADD_NOTHING));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsFsStrmNext(NIL_RTVFSFSSTREAM, NULL, NULL, NULL));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsFsStrmQueryInfo(NIL_RTVFSFSSTREAM, &ObjInfo, RTFSOBJATTRADD_NOTHING));
    RTVFSOBJ hObj = RTVfsObjFromFsStream(hVfsFss);
    RTVFSFSSTREAM hFss2 = RTVfsObjToFsStream(hObj);
    EXPECT_EQ(hVfsFss, hFss2);
    RTVfsFsStrmRelease(hFss2);
    RTVfsObjRelease(hObj);
    EXPECT_EQ(0U, RTVfsFsStrmRelease(hVfsFss));
}

TEST_F(VfsObj, SymlinkOperationsCheckTheirArgumentsAndPassThrough)
{
    RTVFSSYMLINK hVfsSym;
    void *pvInst;
    ASSERT_EQ(VINF_SUCCESS, RTVfsNewSymlink(&g_TstSymOps, sizeof(TstSym), NIL_RTVFS, RTVFSLOCK_CREATE_RW, &hVfsSym,
                                            &pvInst));
    TstSym *pSym = (TstSym *)pvInst;

    char szTarget[64];
    EXPECT_EQ(VINF_SUCCESS, RTVfsSymlinkRead(hVfsSym, szTarget, sizeof(szTarget)));
    EXPECT_STREQ("../target", szTarget);

    /* The mode is completed before the slot sees it; a mode without any type fails. */
    EXPECT_EQ(VINF_SUCCESS, RTVfsSymlinkSetMode(hVfsSym, RTFS_TYPE_SYMLINK | 0777, RTFS_UNIX_MASK));
    // The Unix half arrives as given, while the DOS half, which the caller left empty, has been
    // filled in. The mask is passed on unchanged.
    EXPECT_EQ(RTFS_TYPE_SYMLINK | 0777U, pSym->fMode & RTFS_UNIX_MASK);
    EXPECT_NE(0U, pSym->fMode & RTFS_DOS_MASK);
    EXPECT_EQ((RTFMODE)RTFS_UNIX_MASK, pSym->fMask);
    pSym->fMode = 1;
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsSymlinkSetMode(hVfsSym, 0, 0));
    // The two halves contradict each other, a file by the Unix type and a directory by the DOS
    // bit, so the mode is refused.
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsSymlinkSetMode(hVfsSym, RTFS_TYPE_FILE | RTFS_DOS_DIRECTORY, 0));

    RTTIMESPEC Time;
    Time.i64NanosecondsRelativeToUnixEpoch = 123456789;
    EXPECT_EQ(VINF_SUCCESS, RTVfsSymlinkSetTimes(hVfsSym, NULL, &Time, NULL, NULL));
    EXPECT_EQ(123456789, pSym->nsModification);
    // The value 8 is not NULL, so it does not count as an omitted time and must fail pointer
    // validation. The first and the last time argument are tried.
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsSymlinkSetTimes(hVfsSym, (PCRTTIMESPEC)(uintptr_t)8, NULL, NULL, NULL));
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsSymlinkSetTimes(hVfsSym, NULL, NULL, NULL, (PCRTTIMESPEC)(uintptr_t)8));

    EXPECT_EQ(VINF_SUCCESS, RTVfsSymlinkSetOwner(hVfsSym, 1000, 100));
    EXPECT_EQ(1000U, pSym->uid);
    EXPECT_EQ(100U, pSym->gid);

    RTFSOBJINFO ObjInfo;
    EXPECT_EQ(VINF_SUCCESS, RTVfsSymlinkQueryInfo(hVfsSym, &ObjInfo, RTFSOBJATTRADD_NOTHING));
    // A NIL handle and a non-NULL value that is no valid pointer must be refused alike by every
    // operation.
    for (RTVFSSYMLINK hBad : { NIL_RTVFSSYMLINK, (RTVFSSYMLINK)(uintptr_t)0x100 })
    {
        EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsSymlinkRead(hBad, szTarget, sizeof(szTarget)));
        EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsSymlinkSetMode(hBad, RTFS_TYPE_SYMLINK, 0));
        EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsSymlinkSetTimes(hBad, NULL, NULL, NULL, NULL));
        EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsSymlinkSetOwner(hBad, 0, 0));
        EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsSymlinkQueryInfo(hBad, &ObjInfo, RTFSOBJATTRADD_NOTHING));
    }

    RTVFSOBJ hObj = RTVfsObjFromSymlink(hVfsSym);
    RTVFSSYMLINK hSym2 = RTVfsObjToSymlink(hObj);
    EXPECT_EQ(hVfsSym, hSym2);
    RTVfsSymlinkRelease(hSym2);
    RTVfsObjRelease(hObj);
    EXPECT_EQ(0U, RTVfsSymlinkRelease(hVfsSym));
}

TEST_F(VfsObj, DummyPollOneSleepsAndReportsNoEvents)
{
    // All bits are set beforehand, so reading 0 afterwards proves that the helper wrote the
    // result.
    uint32_t fEvents = UINT32_MAX;
    uint64_t msStart = RTTimeMilliTS();
    EXPECT_EQ(VINF_SUCCESS, RTVfsUtilDummyPollOne(RTPOLL_EVT_READ, 20, true, &fEvents));
    // Allows one millisecond of slack: with readings cut to whole milliseconds, a wait from 5.0 to
    // 24.9 shows as 24 - 5 = 19. There is no upper limit, so a busy machine cannot fail the test.
    EXPECT_GE(RTTimeMilliTS() - msStart, 19U);
    EXPECT_EQ(0U, fEvents);

    fEvents = UINT32_MAX;
    msStart = RTTimeMilliTS();
    // Only the third argument differs from the first call, and the full wait and the empty event
    // set must stay the same.
    EXPECT_EQ(VINF_SUCCESS, RTVfsUtilDummyPollOne(RTPOLL_EVT_READ, 20, false, &fEvents));
    EXPECT_GE(RTTimeMilliTS() - msStart, 19U);
    EXPECT_EQ(0U, fEvents);
}
