// Points the client library at a farm test server on loopback for the life of
// the object: the test CA, a 1 s connect time-out, the transfer layer set up
// and the manage port; all undone at the end. For the cloudApi tests only
// (header-only: the support libraries stand below the client library).
#pragma once

#include <cstdint>

#include "KivraneTlsPolicy.h"
#include "TestTls.h"
#include "cloudApiNet.h"
#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"

namespace kivtest {

class FarmClientScope {
  public:
    explicit FarmClientScope(uint16_t managePort) {
        kivTlsSetCaFile(testPki().ca.caFile().c_str());
        krvCloudSetConnectTimeout(1);
        krvCloudTransferInit();
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, managePort);
    }
    ~FarmClientScope() {
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, 0);
        krvCloudSetConnectTimeout(0);
        kivTlsSetCaFile("");
    }
    FarmClientScope(const FarmClientScope &) = delete;
    FarmClientScope &operator=(const FarmClientScope &) = delete;
};

} // namespace kivtest
