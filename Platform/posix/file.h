/*
 * The file kind of the platform layer's handle table, as other areas of the
 * layer (pipes, sockets, process creation) reach it: wrapping a descriptor
 * in a file handle, finding the descriptor behind one, and the one-time
 * SIGPIPE set-up that every writer relies on.
 */
#ifndef PLATFORM_POSIX_FILE_H
#define PLATFORM_POSIX_FILE_H

#include "platform-internal.h"

/**
 * Makes a file-kind handle over an open descriptor and takes the descriptor
 * over (it is closed with the last handle, and on failure).
 * @param fAccess   The granted rights (FILE_READ_DATA, FILE_WRITE_DATA, ...).
 * @param fShare    The share mode other opens of the same file are checked against.
 * @param fFlags    FILE_FLAG_* of the open (FILE_FLAG_OVERLAPPED is kept).
 * @returns the handle, or null with the last error set
 *          (ERROR_SHARING_VIOLATION, ERROR_NOT_ENOUGH_MEMORY, ...).
 */
HANDLE platFileHandleFromFd(int fd, DWORD fAccess, DWORD fShare, DWORD fFlags);

/** The descriptor behind a file-kind handle, or -1 (the last error then ERROR_INVALID_HANDLE). */
int    platFileFdOfHandle(HANDLE hFile);

/**
 * Binds a file-kind handle to a completion port with a key and takes a port
 * reference; a handle joins one port only (ERROR_INVALID_PARAMETER for a
 * second), other handles answer ERROR_INVALID_HANDLE.
 */
BOOL   platFileBindPort(HANDLE hFile, struct PLATOBJ *pPort, ULONG_PTR uKey);

/** Closes a descriptor; the standard descriptors are pointed at /dev/null so their numbers are never reused. */
void   platFileCloseDescriptor(int fd);

/** Sets or clears a descriptor's inheritance (FD_CLOEXEC); FALSE with the last error on failure. */
BOOL   platFdSetInherit(int fd, bool fInherit);

/**
 * The descriptor behind a file-kind handle and the slots of the data another
 * area keeps with the file object (freed by the destructor stored next to it
 * when the object goes); -1 with ERROR_INVALID_HANDLE for other handles.
 * The slots belong to the caller's area; one thread uses them at a time.
 */
int    platFileExtOfHandle(HANDLE hFile, void ***pppvExt, void (***pppfnExtFree)(void *));

/** Makes writes to a pipe without reader fail with EPIPE instead of killing the process (once). */
void   platIgnoreSigPipeOnce(void);

#endif /* PLATFORM_POSIX_FILE_H */
