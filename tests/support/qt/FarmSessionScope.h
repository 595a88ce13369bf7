// Points the application's session at a farm test server for a test's scope:
// the client library connects without blocking and its transfer threads run,
// and the session snapshot names the server (with the caller's other values).
// At the end the session is logged out again. For the app tests.
#pragma once

#include <cstdint>

#include "session/appSessionState.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"

namespace kivtest {

class FarmSessionScope {
  public:
    FarmSessionScope(uint16_t port, SessionValues values) {
        krvCloudSetConnectTimeout(1);
        krvCloudTransferInit();
        values.farmHost = QStringLiteral("127.0.0.1");
        values.farmPort = port;
        setSessionState(values);
    }
    ~FarmSessionScope() {
        setSessionState(SessionValues());
        krvCloudSetConnectTimeout(0);
    }
    FarmSessionScope(const FarmSessionScope &) = delete;
    FarmSessionScope &operator=(const FarmSessionScope &) = delete;
};

} // namespace kivtest
