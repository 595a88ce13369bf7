// Uploads the farm asks for outside a sync session: one file to a server path,
// every file of a sync list into a server folder (message 581, each file on a
// connection of its own, in chunks of at most 20 MiB), or, content-addressed,
// every file of a sync list only when the farm's store lacks its SHA-1
// (message 590, "hydrate" then "ingest"). The calls run in the caller's thread
// with one worker per hardware thread and return how many files reached the
// farm.
//
// Which local files go is the request's to say (a scene's assets may lie
// outside its project folder); the peer is the session's verified farm. Only
// regular files are ever read: a device or a FIFO named by a request is passed
// over, never read until an end that does not come.
#pragma once

#include <cstdint>

class kivLineLog;

// The largest chunk of one 581 message.
constexpr uint32_t KRV_DIRECT_UPLOAD_CHUNK = 20u << 20;

// Progress of an upload: bytes sent so far, the total known so far, the caller's value.
typedef void (*KRV_UPLOAD_PROGRESS_FN)(uint64_t sent, uint64_t total, void *userData);

// Sends one regular file to the server path: the request (581 with the file's
// size and the server path), then, when the farm's reply carries result 1,
// the file in chunks (the last flagged 0x2; a 0-byte file is one empty last
// chunk), reading one reply per chunk. 1 when every byte of the file went,
// else 0 (missing or not a regular file, no server path, no connection,
// refused, a chunk answered with a result other than 1, a short read or
// write). The callback gets (sent, size, userData)
// after each chunk.
int krvCloudUdmSyncUploadFiles(const char *host, int port, const char *localPath, const char *serverPath,
                               KRV_UPLOAD_PROGRESS_FN progress, void *userData);

// Sends every file of the sync list text ("path[,server folder]" per line;
// empty lines and lines beginning with "#" skipped; a folder stands for every
// file below it) to "<server root>/<server folder>/<file name>". Missing,
// empty and non-regular files are passed over. Of files that map to one
// server path only one is sent (the others would overwrite it): each other is
// named in the log (optional) as a "Warning" line "Not sent: ...". The number
// of files sent; the callback gets (bytes sent, bytes of the files found so
// far, userData) after each file, on the worker thread that sent it.
uint32_t krvCloudUdmSyncUpload(const char *host, int port, const char *syncList, const char *serverRoot,
                               KRV_UPLOAD_PROGRESS_FN progress, void *userData, kivLineLog *log = nullptr);

// The content-addressed form: for each file the SHA-1 from the sync client's
// hash cache goes to the farm as a "hydrate" of content store `cid`; "status"
// true counts the file without sending it, false sends it and then asks for
// an "ingest". A reply without "status" does nothing. The number of files the
// store holds afterwards; one "Info" line per such file in the log (optional),
// and one "Warning" line per file not sent because another took its server path.
uint32_t krvCloudUdmSyncUploadCas(const char *host, int port, const char *cid, const char *syncList,
                                  const char *serverRoot, kivLineLog *log);

// The worker bodies of the two list uploads; the argument is the call's own
// work record (KRV_DIRECT_UPLOAD, private to the calls above).
void *krvCloudUdmSyncUploadWorker(void *upload);
void *krvCloudUdmSyncUploadCasWorker(void *upload);
