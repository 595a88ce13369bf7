// The directory service on Linux, in place of the Windows directory
// interfaces: an LDAP client that binds with the user's own name and password
// over TLS only (LDAPS, or StartTLS that must succeed before the bind), with
// the server's certificate and host name verified against the system CA
// store plus the process's extra CA file. A plain-text bind is never sent,
// and referrals are not chased (they would carry the credentials elsewhere).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

struct DirectoryConnection;

// `server` is "host", "host:port" (StartTLS on plain LDAP) or an "ldaps://" or
// "ldap://" URL (the latter with StartTLS). Null when the server text is not
// usable, the user or password is empty, TLS or the bind fails.
// `caFile` (may be empty) is trusted beside the system store.
DirectoryConnection *directoryBind(const std::string &server, const std::string &user,
                                   const std::string &password, const std::string &caFile,
                                   int timeoutSeconds);
void directoryClose(DirectoryConnection *connection);

// The root entry's "defaultNamingContext"; empty when it cannot be read.
std::string directoryDefaultNamingContext(DirectoryConnection *connection);

// One entry found: (attribute as requested, its first value) for each
// requested attribute the entry has.
using DirectoryEntry = std::vector<std::pair<std::string, std::string>>;

// Subtree search below `base`, paged (`pageSize` entries per page, each page
// limited to `timeLimitSeconds`). False when the search fails.
bool directorySearch(DirectoryConnection *connection, const std::string &base, const std::string &filter,
                     const std::vector<std::string> &attributes, int pageSize, int timeLimitSeconds,
                     std::vector<DirectoryEntry> *entries);

} // namespace platform
