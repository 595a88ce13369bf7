// Linux readers of the machine's resources. They keep no state.
#include "PlatformSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mntent.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

std::string processorReport() {
    std::ifstream in("/proc/cpuinfo");
    if (!in) return std::string();
    // Processors counted per physical package, like one line per socket.
    std::map<std::string, uint32_t> perPackage;
    // An entry without a "physical id" line counts towards package "0".
    std::string line, package = "0";
    uint32_t inEntry = 0;
    // Closes one processor's entry and resets for the next. Clearing inEntry makes a second call
    // harmless, so repeated blank lines add nothing to the count.
    auto finish = [&] {
        if (inEntry) perPackage[package] += 1;
        inEntry = 0;
        package = "0";
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            finish();
            continue;
        }
        if (line.compare(0, 9, "processor") == 0) inEntry = 1;
        if (line.compare(0, 11, "physical id") == 0) {
            size_t colon = line.find(':');
            // The blank after the colon stays in the text, which serves only as a map key. Lines
            // of the report therefore follow the text order of the ids, "10" before "2".
            if (colon != std::string::npos) package = line.substr(colon + 1);
        }
    }
    // Counts the last entry when the file does not end in a blank line.
    finish();
    if (perPackage.empty()) return std::string();
    std::string report = "NumberOfLogicalProcessors  \r\r\n";
    for (const auto &item : perPackage)
        report += std::to_string(item.second) + "  \r\r\n";
    report += "\r\r\n";
    return report;
}

uint32_t processorsOnline() {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

std::string hostName() {
    char name[256] = {0};
    // One byte is held back, so the zeroed buffer still ends in NUL if the name fills the rest.
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    std::string text(name);
    size_t dot = text.find('.');
    if (dot != std::string::npos) text.resize(dot);
    return text;
}

std::string userName() {
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    // The environment is asked only when the password database gives no name for the effective
    // user.
    const char *user = getenv("USER");
    return user ? user : "";
}

std::vector<std::string> fixedMountPoints() {
    std::vector<std::string> points;
    FILE *table = setmntent("/proc/self/mounts", "r");
    if (!table) return points;
    struct mntent entry;
    char buffer[4096];
    while (getmntent_r(table, &entry, buffer, sizeof buffer)) {
        // Sources outside "/dev/", such as tmpfs, proc and network shares, are left out, and so
        // are loop devices, which are files mounted as disks.
        if (strncmp(entry.mnt_fsname, "/dev/", 5) != 0 || strncmp(entry.mnt_fsname, "/dev/loop", 9) == 0)
            continue;
        std::string point = entry.mnt_dir;
        if (std::find(points.begin(), points.end(), point) == points.end()) points.push_back(point);
    }
    endmntent(table);
    // The comparison only moves "/" to the front; a stable sort leaves the others in mount table
    // order.
    std::stable_sort(points.begin(), points.end(),
                     [](const std::string &a, const std::string &b) { return a == "/" && b != "/"; });
    return points;
}

bool diskSpace(const char *path, uint64_t *totalBytes, uint64_t *freeBytes) {
    struct statvfs info;
    if (!path || statvfs(path, &info) != 0) return false;
    // statvfs counts its blocks in f_frsize units; f_bsize stands in when that is zero. 1000
    // blocks of 4096 bytes make 4096000.
    uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    if (totalBytes) *totalBytes = static_cast<uint64_t>(info.f_blocks) * unit;
    if (freeBytes) *freeBytes = static_cast<uint64_t>(info.f_bfree) * unit;
    return true;
}

} // namespace platform
