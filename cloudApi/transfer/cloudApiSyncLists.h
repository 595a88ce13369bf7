// Sync lists: the lines ("path,folder") that tell a sync upload which local
// files go where on the farm. Made from a folder, loaded from a JSON array of
// paths, sized and checked; and the order of received packets by number.
//
// Only the files a list names are read; nothing here writes anything but the
// list file it is asked to make (whole, through a temporary file).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "korvalinStatus.h"

class KivraneCStore;
class KivraneCStrList;
class kivStringSet;

// The sync list of every file below the folder: "path,relative folder\n" per
// file (the relative folder empty for a file directly in it), in the order
// the workers finish. Only one list is made at a time on the computer (the
// system-wide lock "ClientSyncFileCreate"). Allocated in the store; none
// without a folder, and none when part of the folder could not be listed (a
// subfolder that cannot be opened, a name that is not UTF-8).
char16_t *krvCloudClientSyncFileCreate(const char16_t *folder, KivraneCStore *store);

// Folder key -> the paths loaded under it.
typedef std::map<std::string, std::vector<std::string>> KRV_SYNC_FOLDER_MAP;

// Writes the sync list of a JSON array of file paths, relative to the
// project folder: "path, folder" where the folder is the path's place below
// the project, or the lower-case SHA-1 of its parent folder (separators
// removed) and "/" for a path outside it (also added to `folders` under the
// SHA-1). An empty array writes no file. With `messages`, returns the number
// of messages in it; without, 1 when the project folder or JSON file is
// missing, else 0.
int krvCloudSyncListLoad(const char *project, const char *jsonPath, const char *outputPath,
                         KRV_SYNC_FOLDER_MAP *folders, kivStringSet *messages);

// The bytes of the existing regular files a list file names (0 without the file).
uint64_t krvCloudSyncListTotalSize(const char *listPath);

// Checks every file of the list: a message (status prefix and path) per
// problem, and per good file in verbose mode ("OK: "); duplicates never.
// `totalBytes` gets the bytes of the good files. 134 when not verbose and a
// message was made, else 1.
KRV_CLOUD_STATUS krvCloudSyncListCheck(const char *listPath, KivraneCStrList *messages, uint64_t *totalBytes,
                                       int verbose);

// Orders two list slots each holding a KRV_CLOUD_PACKET pointer by packet
// number (unsigned): -1, 0 or 1. For qsort.
int krvCloudPacketCompare(const void *first, const void *second);
