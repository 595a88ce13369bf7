// Compression and decompression of the transfer engine: before an upload
// moves, its source becomes one working file in the work folder (a folder is
// archived by the zrp tool, a single file packed, then encrypted with the
// server's passphrase); after a download arrived it is decrypted and unpacked
// into the record's target folder. UDM_CLIENT_COMP_DECOMP_THREAD schedules
// the work; each job runs on its own thread, which owns the record (flag 0x80)
// until it ends.
//
// The files named by a download come from the server: nothing is ever written
// outside the record's target folder, and a failed step fails the transfer
// (state 19, a reason) instead of leaving a partial file under a final name.
#pragma once

#include <cstdint>

struct KIV_CONTAINER;
struct KIV_LIST;

// One scheduling round (downloads first, then uploads): at most one thread
// started per list. 1 when either list still holds a record.
int krvCloudUdmCompDecompRound(void);
// The round's step for one queue and its list (compress or decompress).
void krvCloudUdmCompressSchedule(KIV_LIST *queue, KIV_LIST *list);
// The bodies of UDM_CLIENT_COMPRESS_THREAD and UDM_CLIENT_DECOMPRESS_THREAD,
// run in the caller's thread on a record whose flag 0x80 the caller set.
void krvCloudUdmCompressThread(KIV_CONTAINER *record);
void krvCloudUdmDecompressThread(KIV_CONTAINER *record);
// A received download waits for unpacking: flag 0x400, into the decompress list.
void krvCloudUdmDecompressQueue(KIV_CONTAINER *record);
// Compression and decompression threads running now.
uint32_t krvCloudUdmPackThreads(void);
