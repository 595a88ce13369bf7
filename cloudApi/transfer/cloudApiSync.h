// Signature-file project sync: a project folder described by a signature
// (one SHA-1 key per file and one for the whole folder), the differences
// between two signatures, the pack list of what changed, and the size limits
// a sync profile must keep. A signature never reaches outside the project
// folder: a base sub-folder must lie inside it, and links are not followed.
// The relative paths ("prefix\relative" below a base sub-folder) and the key
// texts are what the farm stores and compares: their form never changes.
#pragma once

#include <cstdint>

#include "korvalinStatus.h"

struct KIV_CONTAINER;
typedef struct KIV_SSL KIV_SSL;
class KivraneCStore;

// Change flags of a CLOUD_SYNC_SIGNATURE_FILE.
enum : uint32_t {
    KRV_CLOUD_SYNC_FILE_NEW = 1,
    KRV_CLOUD_SYNC_FILE_MODIFIED = 2,
    KRV_CLOUD_SYNC_FILE_REMOVED = 4,
};

// The CLOUD_SYNC_SIGNATURE of a project folder (caller frees): every file
// below the base sub-folder (or the project folder when none is given),
// "Thumbs.db" files and links left out, flagged new, sorted by relative path.
// A file's key is the SHA-1 of "relative size mtime", so a change that keeps
// size and time is not seen. Null when the folder is missing, holds no file,
// or the base sub-folder is not the project folder or a folder inside it.
KIV_CONTAINER *krvCloudSyncSignature(const char *projectFolder, const char *baseSubFolder);

// The changes from the server's signature to the local one, as a signature
// with the local key, path and total (caller frees): local files the server
// lacks are new, files whose keys differ are modified, and server files the
// local signature lacks that are gone from the server path are removed
// (paths compared ignoring case). Null when nothing changed or an input is missing.
KIV_CONTAINER *krvCloudSyncDifferences(KIV_CONTAINER *local, KIV_CONTAINER *server);

// Writes the pack entries of the signature's new and modified files to a new
// container-list file "<temp folder>/<12 hex digits>.dat" and gives its path
// in the store. Null when there is no such file, no temp folder, or the file
// cannot be written.
char *krvCloudSyncPackListFile(KIV_CONTAINER *signature, KivraneCStore *store);

// Process-wide limits from the login reply; 0 is no limit. Both return 1.
int krvCloudSyncSetMaxProjectSize(uint32_t gigabytes);
int krvCloudSyncSetStorage(uint32_t usedGigabytes, uint32_t allowedTerabytes);

// Whether a project folder may become a sync profile: 1 for an empty or
// fitting folder; 63 when it is larger than the free space of the temp
// folder's volume (checked first); 99 when its whole gigabytes exceed the
// project limit; 100 when the used storage exceeds the allowed; 53 when the
// folder is missing.
KRV_CLOUD_STATUS krvCloudSyncSizeCheck(const char *projectFolder);

// 1 when the folder the farm named for a smart-sync upload is the requested
// project folder or lies inside it (compared in normal form, no ".." step).
int krvCloudSyncFolderInside(const char *requested, const char *named);

// Starts the detached CLOUD_SYNC_PROJECT_THREAD with a copy of the tray's
// request (host 0x70014, port 0x10015, CID 0x70001, LID 0x70002, ZRP 0x70003,
// folder 0x70020): a smart-sync request (459) for the folder, then its upload
// to the folder the farm names, when that lies inside the requested one; any
// other answer posts a "Sync Failure " notice. 1 once started, 0 without a request.
int krvCloudSyncProjectStart(KIV_CONTAINER *request);

// Makes the project folder a sync profile on the farm: the size limits
// (krvCloudSyncSizeCheck), the folder's signature (89 without one), an
// operation registered for it (3 without), message 277 (the farm's status
// when it refuses), the whole folder as one pack into the profile's server
// path by `threads` workers (0: 10) waiting for the transfer's outcome, the
// signature stored (290), and message 278 with the folder key and size. 1 only
// when every step succeeded; the "Sync Creation Succeeded" notice is posted
// only then. The operation is cancelled before returning.
KRV_CLOUD_STATUS krvCloudSyncCreate(const char *host, uint16_t port, const char *cid, const char *zrp,
                                    const char *lid, const char *qid, const char *projectFolder,
                                    uint32_t threads, const char *baseSubFolder, uint32_t flags);

// Brings the sync profile `syncName` up to date with the project folder on the
// connection's farm: the profile (285; 72 without), its state (59 while busy
// or never filled), its base sub-folder (93 missing here, 92 when the given
// one lies outside it), the local signature (83 without). Equal folder keys
// send only the sync time (241). Otherwise an operation (3 without; nothing is
// sent then), message 286, the farm's signature (279; 90 when it has none),
// the new and modified files uploaded one by one, the differences stored
// (290) without the files that failed, and message 287. A file that fails
// makes the result the first failure status (2 when the engine failed it);
// the "Sync Update Success" notice is posted only on 1. `unused` is ignored.
KRV_CLOUD_STATUS krvCloudSyncUpdate(KIV_SSL *ssl, const char *cid, const char *zrp, const char *lid,
                                    const char *qid, const char *syncName, const char *projectFolder,
                                    int unused, const char *baseSubFolder);
// The same on a new transfer connection to host:port; 3 when the host or an
// account value is missing or no connection opens.
KRV_CLOUD_STATUS krvCloudSyncUpdateByHost(const char *host, uint16_t port, const char *cid, const char *zrp,
                                          const char *lid, const char *qid, const char *syncName,
                                          const char *projectFolder, int unused, const char *baseSubFolder);
