// Archives and downloads of the base library: GNU tar archives (plain or
// gzip) made from a folder, tar archives (plain, gzip, bzip2 or compress)
// extracted into a folder, and an HTTP(S) download to a file with a
// percent-done callback. Extraction never writes outside its target folder:
// entries with "..", absolute paths kept absolute, or paths through a
// symbolic link are refused. Downloads always verify the server's certificate
// and host name, and a download from an https address follows redirects to
// https only. Failures are answered with 0 or null; nothing is printed.
// Every call makes its own objects, so calls may run on several threads.
#pragma once

#include <cstdint>

class KivraneCStore;

// Called as the download goes on, with (URL, percent done 0..100, bytes done
// (percent of the expected total, truncated), expected total from the HEAD
// request or 0, user data); a non-zero return stops the download.
typedef int (*kivHttpProgressFn)(const char *url, int percent, uint64_t bytesDone, uint64_t totalBytes,
                                 void *userData);

// Writes `folder` (which must exist) as a GNU tar archive whose root entry is
// the folder itself, gzip-compressed when `gzip` is set; the output is
// replaced whole (kivFileReplace). 1 when written.
int kivTarCreate(const char *folder, const char *output, int gzip);
// kivTarCreate with gzip into "%s/%s.tar.gz" (output folder, name); the path
// in the store when written, else null. Both folders must exist.
char *kivTarGzCreate(const char *folder, const char *outputFolder, const char *name, KivraneCStore *store);
// Extracts the archive into `target` (created with its parents when missing).
// The kind comes from the name, letter case as given: ".tar.gz" or ".tgz"
// gzip, ".tar.bz2" bzip2, ".tar.Z" compress, anything else plain tar. A
// leading "/" of an entry is dropped. Only regular files, folders and links
// are made: an entry of another kind (device, FIFO, socket) is skipped, the
// rest extracted, and the call answers 0. 1 when extracted; a plain tar must
// hold at least one entry.
//
// Every compressed stream is read to its end and its check sums verified
// before the first entry is written. A symbolic link whose target, resolved
// from the link's own folder, leaves `target` (an absolute target included)
// is not made, and the call answers 0. An extraction writes no more than
// kivExtractCap bytes of file data: past that it stops and answers 0.
int kivTarExtract(const char *archivePath, const char *target);
int kivArchiveExtract(const char *archivePath, const char *target);
// An archive unpacks to at most this many times its own size (and at least
// to KIV_EXTRACT_MIN_CAP bytes, which a tar's own padding can reach): more is
// taken for a decompression bomb.
const uint64_t KIV_EXTRACT_MAX_RATIO = 200;
const uint64_t KIV_EXTRACT_MIN_CAP = 1ull << 20;
// Free space an extraction leaves on the target's file system.
const uint64_t KIV_EXTRACT_FREE_MARGIN = 256ull << 20;
// The bytes an extraction of the archive into `target` (an existing folder)
// may write: KIV_EXTRACT_MAX_RATIO times the archive's size (at least
// KIV_EXTRACT_MIN_CAP), and no more than the target's free space less
// KIV_EXTRACT_FREE_MARGIN. 0 when either is unknown.
uint64_t kivExtractCap(const char *archivePath, const char *target);
// Reads the whole archive (kind by name, as above) without writing anything:
// 1 when it reads to its end without error, holds at least one entry, and
// every entry is a folder or a regular file whose name is relative and has
// no ".." element; 0 for links, devices, FIFOs, absolute or climbing names,
// damaged or cut archives.
int kivTarCheckPlain(const char *archivePath);

// Downloads `url` into `localPath` (replaced whole, kivFileReplace, only when
// the download completes). 1 when complete; 0 on any failure, an HTTP error status or a
// stop asked by the progress function, and also when the answer announces
// no length or its body is not exactly that long.
int kivHttpDownload(const char *url, const char *localPath, kivHttpProgressFn progress, void *userData);

// Asked with the user data while a download runs, about once a second even
// when nothing arrives (the size request included); non-zero stops it.
typedef int (*kivHttpStopFn)(void *userData);
// kivHttpDownload that `stop` (optional) can end at any time, also while
// the server sends nothing; a stopped download answers 0 and writes nothing.
int kivHttpDownloadStoppable(const char *url, const char *localPath, kivHttpProgressFn progress,
                             kivHttpStopFn stop, void *userData);
