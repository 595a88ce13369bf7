// The packet streams of the transfer engine (protocols 0 and 1): the bodies
// that the transfer threads run for a granted download or upload. Each body
// owns the record's data phase until it returns; it never frees the record.
#pragma once

struct KIV_CONTAINER;

// Moves the granted download's data; returns when the data phase is over.
void krvCloudUdmPacketDownload(KIV_CONTAINER *record);
// Moves the granted upload's working file; returns when the data phase is over.
void krvCloudUdmPacketUpload(KIV_CONTAINER *record);
