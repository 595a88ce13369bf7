// The one verification policy of every TLS peer of the process: the system's
// CA store plus an optional extra CA file named by a setting. Every TLS client
// (the base library's connections and the asio channel) verifies its peer's
// certificate chain and host name against this policy; none may switch it off.
#pragma once

#include <string>

// The extra CA file (PEM) trusted beside the system store; empty when none.
// Starts from the environment variable VANTOREL_CA_FILE.
std::string kivTlsCaFile();
void kivTlsSetCaFile(const char *path);
