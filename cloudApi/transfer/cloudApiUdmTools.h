// The outside-tool transfers: protocol 3 runs Aspera's ascp, protocol 5 curl
// against the server's FTP service, protocol 2 the FileCatalyst client on the
// Java runtime of the install folder. Each body announces the tool, runs it
// with a progress parser, then finishes, gives up or hands the record to its
// backup protocol.
//
// A tool is always run from an argument vector, never through a command
// interpreter, and no server text can add an option or split an argument.
// Secrets never reach a command line, a file or the kept tool output: the
// Aspera password goes only into the child's environment, the FTP user and
// password only into the curl configuration read from standard input. curl
// verifies the FTPS peer. Each protocol runs at most once per transfer, so a
// chain of backups cannot loop. Every wait runs on the process clock.
#pragma once

#include <cstdint>

struct KIV_CONTAINER;

// ---- Progress parsers (the whole output of the tool so far) ------------------

// ascp: every line holding "%" names a file in its first 45 columns and its
// amount in the 7 columns from column 51 ("12.5MB"; KB, MB, GB, TB; no unit
// counts 0). The latest line of each file (any letter case) wins; the sum of
// all files.
uint64_t krvCloudUdmAsperaBytes(const char *output);
// curl: the first word of the last line that holds ":", when it is a number
// from 0 to 100. 1 with *percent set, else 0.
int krvCloudUdmCurlPercent(const char *output, double *percent);
// FileCatalyst: the latest "<digits>.<digit>%" of the output, at most 100. 1
// with *percent set, else 0.
int krvCloudUdmFileCatalystPercent(const char *output, double *percent);

// Output callbacks for the process runner (userData: the record). Event 0
// keeps the tool's process id; event 1 turns the output into the record's done
// bytes (capped at the source size) and sends UDM_OP_PROGRESS; on every event a
// cancelled transfer has its tool's process tree ended.
int krvCloudUdmAsperaProgress(int event, uint32_t processId, void *data, void *record);
int krvCloudUdmCurlProgress(int event, uint32_t processId, void *data, void *record);
int krvCloudUdmFileCatalystProgress(int event, uint32_t processId, void *data, void *record);

// ---- Bodies ---------------------------------------------------------------------

// Aspera (protocol 3): ascp runs until it succeeds or the transfer is
// cancelled, 60 s apart. Without Aspera settings (0x60055) or the parameter
// record of the direction nothing happens; without the ascp program the
// record passes to its backup protocol.
void krvCloudUdmAsperaDownload(KIV_CONTAINER *record);
void krvCloudUdmAsperaUpload(KIV_CONTAINER *record);
// Once a calendar day (a marker in the per-user settings folder): ascp -w f
// and -w r to the Aspera server; with two "Measured bottleneck capacity:"
// lines, 0x7000A = "<first>|<second>". Never affects the transfer.
void krvCloudUdmAsperaBandwidthTest(const char *ascp, KIV_CONTAINER *record, KIV_CONTAINER *settings);

// curl FTP (protocol 5): up to 3 runs, then the backup protocol. FTPS with
// flag 0x2000; plain FTP otherwise, as the server asks.
void krvCloudUdmCurlDownload(KIV_CONTAINER *record);
void krvCloudUdmCurlUpload(KIV_CONTAINER *record);
// FileCatalyst (protocol 2): one run with the server's argument template
// (0x7003F). A failed upload falls back only with flag 0x10000.
void krvCloudUdmFileCatalystDownload(KIV_CONTAINER *record);
void krvCloudUdmFileCatalystUpload(KIV_CONTAINER *record);

// Runs the body of the backup protocol (0x10051) on the caller's thread. A
// protocol already run for this transfer on this thread, or one without a
// body, ends the transfer in state 19 with a reason instead.
void krvCloudUdmDownloadFallback(KIV_CONTAINER *record);
void krvCloudUdmUploadFallback(KIV_CONTAINER *record);
