// A farm test server whose upload store keeps content store "CID-CAS", which
// already holds the first of two local files ("held.png" and "new.png" in a
// temporary folder), with the client pointed at the server and the hash cache
// able to open (a tool folder is set for the process). For the cloudApi tests
// that run in a child process only (header-only: the support libraries stand
// below the client library).
#pragma once

#include <string>

#include "FarmClientScope.h"
#include "FarmTestServer.h"
#include "FarmUploadStore.h"
#include "TestSupport.h"
#include "cloudApiUtil.h"

namespace kivtest {

struct ContentStoreFarm {
    static constexpr const char *cid = "CID-CAS";

    ContentStoreFarm() {
        krvCloudInstallPathSet(tools.path().c_str());
        writeFile(held(), "HELD");
        writeFile(fresh(), "NEW");
        store.putContent(cid, contentSha1("HELD"));
    }
    std::string held() const { return dir.file("held.png"); }
    std::string fresh() const { return dir.file("new.png"); }

    TempDir tools, dir;
    FarmTestServer server;
    FarmUploadStore store{server};
    FarmClientScope client{server.port()};
};

} // namespace kivtest
