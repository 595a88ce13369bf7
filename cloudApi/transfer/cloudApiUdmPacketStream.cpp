// The packet streams of the transfer engine: placeholders that move nothing,
// so a granted transfer's thread ends at once.
#include "transfer/cloudApiUdmPacketStream.h"

void krvCloudUdmPacketDownload(KIV_CONTAINER *record) {
    (void)record;
}

void krvCloudUdmPacketUpload(KIV_CONTAINER *record) {
    (void)record;
}
