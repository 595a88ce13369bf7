// Packet streams: the download and upload bodies of protocols 0 and 1, which
// move a transfer's file as numbered packets of 1 MiB over the client
// library's TLS transfer connections (protocol 1 on the packet-stream port),
// each body with one stream thread that talks to the file server.
//
// A download is written under a temporary name in the record's target folder
// and takes its final name only when every byte has arrived; every failure
// removes it. A reply is taken only when its number is the one asked for, its
// payload is exactly the bytes that number holds and its file size is the
// granted size. Nothing here trusts the server's file name beyond its last
// part, and no wait is unbounded: every pause runs on the process clock, and
// failed connection rounds are counted and end in a failed transfer.
#pragma once

#include <cstddef>
#include <cstdint>

struct KIV_CONTAINER;

// Runs a granted download (state 14, its size in 0xA000C and the server's file
// in 0x7001E) to its end: state 17 with the local file in 0x7001E, handed to
// decompression, or state 19 with a reason and a failure code in 0x10026 (20
// for a local write failure). Returns once its stream thread has ended.
void krvCloudUdmPacketDownload(KIV_CONTAINER *record);
// Runs a granted upload (state 5, its working file in 0x7001E) to its end:
// state 20 when every byte was acknowledged; cancelled, state 19 ("Upload
// error") when every byte had gone, else 4; state 19 with a reason when the
// file server cannot be reached or the working file cannot be read. Returns
// once its stream thread has ended.
void krvCloudUdmPacketUpload(KIV_CONTAINER *record);

// Stream threads of each direction running in the process.
uint32_t krvCloudUdmDownloadStreams(void);
uint32_t krvCloudUdmUploadStreams(void);

// The local name of a downloaded file: the last part of the server's path
// (either separator). 0 for an empty name, "." or "..", or a name that does
// not fit `size`; else 1 with the name in `out`.
int krvCloudUdmDownloadName(const char *serverPath, char *out, size_t size);
