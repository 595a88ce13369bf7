// File and folder operations of the C-style layers: path normalisation,
// opening, reading, writing, copying and deleting files, folder creation and a
// writability test. Every layer reaches single files through these.
//
// Paths are UTF-8 texts with "/" as the only separator; the wide forms take
// UTF-16 and convert it. A write is a success only when every byte went out
// and the file closed cleanly: an open file is not a written file.
//
// Results follow the C conventions of the library: missing inputs tolerated,
// 1 or a pointer for success, 0, -1 or null for failure; nothing is logged or
// thrown. Texts returned in a KivraneCStore belong to the store; buffers from
// the memory wrappers belong to the caller (KIV_FREE).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

class KivraneCStore;

// Normal form: runs of two "/" become one (each non-overlapping pair, left to
// right), then one trailing "/" is dropped unless the path is the root "/".
// Backslashes are ordinary name characters here. Null or "" gives the same
// pointer; otherwise a copy in the store.
const char *kivPathNormalize(const char *path, KivraneCStore *store);
// The same normal form as a string of its own (null gives "").
std::string kivPathNormalForm(const char *path);
const char16_t *kivPathNormalizeWide(const char16_t *path, KivraneCStore *store);
// A path a peer sent in Windows form: every "\" becomes "/", then the normal
// form above. Null or "" gives the same pointer.
const char *kivPathFromWindows(const char *path, KivraneCStore *store);

// ---- Opening and status --------------------------------------------------

// fopen-style mode ("rb", "wb", "w+" ...). Opens and closes are serialised by
// one process-wide mutex, which also guards the count of open files.
FILE *kivFileOpen(const char *path, const char *mode);
// Flushes and closes; 1 when both succeeded, 0 for no file or a failure.
int kivFileClose(FILE *file);
// Files opened by kivFileOpen and not yet closed by kivFileClose.
uint32_t kivFileOpenCount(void);
// Seek from the start of the file: the C library's result (0 on success); 0 for no file.
int kivFileSeek(FILE *file, int64_t offset);
// open(2) with the flags and the permission used when the file is created; -1 on failure.
int kivFileOpenFd(const char *path, int flags, int permission);
// Writes all `length` bytes to a descriptor, going on after interrupted or
// partial writes; 1 on success, 0 on any failure.
int kivFileWriteAll(int fd, const void *data, uint64_t length);
// The C library's access test (mode 0 existence, 2 write, 4 read, 6 both):
// 0 when it passes, -1 when it fails or the path is null or "". 0 means "there".
int kivFileExists(const char *path, int mode);
int kivFileExistsWide(const char16_t *path, int mode);
// 0 with the status filled, -1 on failure.
int kivFileStat(const char *path, struct stat *status);

// ---- Reading -------------------------------------------------------------

// The whole file in a zeroed block of size + 1 bytes (so also a terminated
// text); null for an empty or missing file, a file of 4 GiB or more, or a
// short read. Caller frees.
char *kivFileReadAll(const char *path);
// The content up to its first zero byte as a text in the store; null as above.
char *kivFileReadAllStore(const char *path, KivraneCStore *store);
// 1 when the file opens and its bytes are valid UTF-8 from start to end (an empty file is).
int kivFileIsUtf8(const char16_t *widePath);
// The UTF-8 file as UTF-16 text (caller frees with KIV_FREE); null when the
// file is not valid UTF-8 or the text is empty.
char16_t *kivFileReadUtf8Wide(const char16_t *widePath);

// ---- Writing -------------------------------------------------------------

// Creates or truncates the file (owner read and write) and writes all `length`
// bytes; 1 only when every byte was written and the close succeeded, then
// waits for the size to show (kivFileWaitNonEmpty). A length of 0 makes an
// empty file and gives 1. No buffer or path, an open, write or close failure:
// 0, and a partly written file stays in place.
int kivFileWriteBuffer(const char *path, const void *buffer, uint64_t length);
// The text without its terminator; null or "" gives 0.
int kivFileWriteString(const char *path, const char *text);
// While the file's size is exactly 0, sleeps 1 s and looks again, at most 10
// times; a missing file ends the wait at once.
void kivFileWaitNonEmpty(const char *path);

// ---- Replacing a file whole ----------------------------------------------
//
// Every file that matters is saved through these: the new content goes to a
// temporary file in the target's folder, and only when every byte is written
// is it flushed to the disk, closed, renamed over the target and the folder
// flushed. The target is therefore the old file whole or the new file whole,
// also after a crash or a failed write; a failed replace removes its temporary
// file. A symbolic link at the target is replaced itself, never written
// through; a target that is a folder, device, FIFO or socket is refused.
//
// The temporary name is short and found from the target's file name:
// ".kivtmp-" + 16 hex digits of the name's hash + "." + one slot digit, so a
// name of any length the file system allows can be replaced. Each replace
// holds a lock on its temporary file; a replace killed half-way leaves its
// file unlocked, and the next replace of the same target removes it. At most
// 16 replaces of one target run at once; a 17th fails.

typedef struct KIV_FILE_REPLACE KIV_FILE_REPLACE;

// The streaming form. Starts a replace of `path`, creating the temporary file
// with `permission` (less the umask); null on failure. Finish it with exactly
// one kivFileReplaceCommit or kivFileReplaceCancel, which free the handle.
KIV_FILE_REPLACE *kivFileReplaceOpen(const char *path, int permission);
// The temporary file's descriptor, for writers that need one (-1 for null).
// Write through it, never close it; on a failure there, cancel.
int kivFileReplaceFd(KIV_FILE_REPLACE *replace);
// Appends the bytes; 1 when all were written. After a failed write the commit fails.
int kivFileReplaceWrite(KIV_FILE_REPLACE *replace, const void *data, uint64_t length);
// Flushes to the disk, closes and renames over the target, then flushes the
// folder; 1 when the target now holds what was written. On 0 the target is
// untouched and the temporary file removed. A null handle gives 0.
int kivFileReplaceCommit(KIV_FILE_REPLACE *replace);
// kivFileReplaceCommit without either flush to the disk, for a scratch file
// this program writes and then reads back itself: the target still appears
// only when written whole, but a crash of the system may leave it short or
// lose it. Not for a file that must outlive such a crash.
int kivFileReplaceCommitUnflushed(KIV_FILE_REPLACE *replace);
// Drops the temporary file; the target is untouched. Null tolerated.
void kivFileReplaceCancel(KIV_FILE_REPLACE *replace);
// Removes the temporary files that replaces of `path` killed half-way left
// (by another process too); live replaces keep theirs. For a caller that
// ended such a process and will not replace that target again.
void kivFileReplaceDropAbandoned(const char *path);
// The whole-buffer form: `length` bytes (null data only with length 0). 1 when replaced.
int kivFileReplace(const char *path, const void *data, uint64_t length, int permission);

// ---- Copying -------------------------------------------------------------

// Copies `source` to "<folder>/<name>" (the source's own file name when name
// is null) in blocks of up to 20 MiB. 1 when all bytes read were written, were
// more than 0, and no read, write or close failed. Source and folder must
// exist; nothing is created when they do not. An empty source gives 0.
int kivFileCopyToFolder(const char *source, const char *folder, const char *name);
// kivFileCopyToFolder with the folder and file name of `destinationPath`.
int kivFileCopy(const char *source, const char *destinationPath);

// ---- Deleting ------------------------------------------------------------

// Up to 3 attempts 1 s apart; 0 at once when the file is not there.
int kivFileDelete(const char *path);
// Retries kivFileDelete 1 s apart until `seconds` have passed; 1 when the file was deleted.
int kivFileDeleteWait(const char *path, uint32_t seconds);
// Removes one file (a link itself, never its target) at once; when that fails
// the file is made writable for its owner and the removal tried once more.
// 1 when removed; 0 for null, "", a missing path or a folder.
int kivFileRemove(const char *path);

// ---- Folders -------------------------------------------------------------

// 1 when the one folder was made (its parent must exist).
int kivFolderMake(const char *path, int ignored);
// Makes every missing folder of the path; 1 when the folder exists afterwards.
int kivFolderCreate(const char *path);
// For a path that may end in a file name: double quotes are removed and a last
// component holding a dot is taken for a file name and not made; every other
// folder of the path is made. 1 when that folder exists afterwards.
int kivFolderCreateTree(const char *path);
// 1 when the folder exists afterwards: made with kivFolderCreate where this
// user may write (kivFolderUserWritable), else made with administrator
// rights ("/bin/mkdir -p", kivRunElevatedArgs).
int kivFolderCreateElevated(const char *path);
// 1 when this user may write into the path's nearest existing folder without
// administrator rights: the system grants writing and entering, and for the
// superuser, whom no mode stops, the folder's mode has a write bit, so that
// a folder closed to writing is written elevated whoever runs the client.
int kivFolderUserWritable(const char *path);
// 1 when a test file "<folder>/<8 random hex digits>.txt" could be created
// (and was removed again) in an existing folder.
int kivFolderWritable(const char *folder);
