// Sync pack files: after one check of a sync list's files with the farm, the
// small files it needs are gathered into pack files ("<prefix><index>.trvix"
// in the work folder) that travel like any other file, so that many small
// files cost one request instead of one each. A pack file is a container-list
// file of UDM_PACK_ENTRY records; each packing thread streams its entries into
// a run of up to 256 KiB that goes into the open file with one write: memory
// holds a run and one file per packing thread, never a whole pack.
//
// Packing never trusts a write: a pack file that could not be written whole
// is removed and its files are sent as themselves.
#pragma once

#include <cstdint>
#include <string>

struct KIV_LIST;
struct UDM_SYNC_CLIENT;
struct KRV_SYNC_PACKING;

// A pack file is closed before an entry would take its stored bytes past this.
constexpr uint64_t KRV_SYNC_PACK_MAX_BYTES = 4000000000ull;

// The size in bytes below which a file is packed (packing size in MiB from
// the farm), in 64 bits.
uint64_t krvCloudSyncPackLimit(uint32_t packingSizeMiB);
// True when an entry of `storedBytes` must go into a new pack file because the
// open one, already holding `currentBytes`, would pass the maximum.
bool krvCloudSyncPackClosesBefore(uint64_t currentBytes, uint64_t storedBytes,
                                  uint64_t maxBytes = KRV_SYNC_PACK_MAX_BYTES);
// "<folder>/<prefix><index, at least five digits>.trvix".
std::string krvCloudSyncPackFileName(const char *folder, const char *prefix, uint32_t index);
// Packing threads: the farm's thread percentage of the hardware threads, at least one.
uint32_t krvCloudSyncPackWorkerCount(uint32_t threadPercentage, uint32_t hardwareThreads);

// The one check before packing: asks the farm (UPLOAD_LIST) about every entry
// of `hashed` and leaves in it only the entries the farm wants; the others
// count as duplicates. Without a reply every entry stays.
void krvCloudSyncPackCheck(UDM_SYNC_CLIENT *client, KIV_LIST *hashed);

// Packs the entries of `hashed` (emptied) into pack files in `tempFolder`:
// each closed pack file is queued on the session's transfer queue as an
// entry of its own; files too large to pack, files that cannot be read and
// files of a pack that could not be written go to the transfer queue as
// themselves. Runs the packing threads and returns when all have ended.
// `maxBytes` is the most stored bytes of a pack file (smaller in tests).
void krvCloudSyncPackRun(UDM_SYNC_CLIENT *client, KIV_LIST *hashed, const char *tempFolder,
                         uint64_t maxBytes = KRV_SYNC_PACK_MAX_BYTES);

// The packing state of one pass; exposed for the packing threads.
void *krvCloudSyncPackWorker(void *packing);
// Writes out the open pack file and queues it (called under the pack mutex).
void krvCloudSyncPackFileClose(KRV_SYNC_PACKING *packing);
