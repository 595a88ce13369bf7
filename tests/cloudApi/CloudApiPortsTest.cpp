// The fixed ports as process-wide settings: defaults, a setting, and back.
#include "cloudApiPorts.h"

#include <gtest/gtest.h>

// Overrides each listed port with 40000, reads it back, then sets 0 to bring its default back, so
// later tests find the defaults; KRV_CLOUD_PORT_COUNT reads as 0 even after a set, and so does -1.
TEST(CloudPorts, DefaultsSettingsAndReset) {
    const struct {
        KRV_CLOUD_PORT which;
        uint16_t port;
    } defaults[] = {
        {KRV_CLOUD_PORT_PACKET_STREAM, 17392},  {KRV_CLOUD_PORT_MANAGE, 17393},
        {KRV_CLOUD_PORT_NODE_DISCOVERY, 17395}, {KRV_CLOUD_PORT_TRAY, 17380},
        {KRV_CLOUD_PORT_TRAY_JSON, 17374},
    };
    for (const auto &d : defaults) {
        SCOPED_TRACE(d.port);
        krvCloudPortSet(d.which, 40000);
        EXPECT_EQ(krvCloudPort(d.which), 40000);
        krvCloudPortSet(d.which, 0);
        EXPECT_EQ(krvCloudPort(d.which), d.port);
    }
    krvCloudPortSet(KRV_CLOUD_PORT_COUNT, 1);
    EXPECT_EQ(krvCloudPort(KRV_CLOUD_PORT_COUNT), 0);
    EXPECT_EQ(krvCloudPort(KRV_CLOUD_PORT(-1)), 0);
}
