// The machine's resources on Linux, in place of wmic, GetComputerName,
// GetUserName, drive letters and GetDiskFreeSpaceEx: sysconf, /proc,
// gethostname, the password database, the mount table and statvfs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The logical processors per physical package, one number a line after a
// header line, as the Windows management tool prints them; empty when
// /proc/cpuinfo cannot be read.
std::string processorReport();
// The processors online (sysconf); 0 when unknown.
uint32_t processorsOnline();
// The host name up to its first dot; empty on failure.
std::string hostName();
// The name of the effective user; empty when unknown.
std::string userName();
// Mount points of file systems on local block devices ("/" first), each once.
std::vector<std::string> fixedMountPoints();
// Total and free bytes (free to the administrator, not only to this user) of
// the file system holding path; false when statvfs fails.
bool diskSpace(const char *path, uint64_t *totalBytes, uint64_t *freeBytes);

} // namespace platform
