#include "KivraneTlsPolicy.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex policyLock; // guards caFile
// Never destroyed: connections on other threads may still ask for it while
// the process exits and runs the destructors of its statics.
std::string &caFile = *new std::string;
bool loaded = false;

} // namespace

std::string kivTlsCaFile() {
    std::lock_guard<std::mutex> guard(policyLock);
    if (!loaded) {
        const char *fromEnv = getenv("VANTOREL_CA_FILE");
        if (fromEnv) caFile = fromEnv;
        loaded = true;
    }
    return caFile;
}

void kivTlsSetCaFile(const char *path) {
    std::lock_guard<std::mutex> guard(policyLock);
    caFile = path ? path : "";
    loaded = true;
}
