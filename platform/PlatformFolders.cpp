#include "PlatformFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace platform {
namespace {

std::string envOr(const char *name, const std::string &fallback) {
    const char *value = getenv(name);
    return value && *value ? std::string(value) : fallback;
}

} // namespace

std::string userProfileDir() {
    std::string home = envOr("USERPROFILE", envOr("HOME", ""));
    if (!home.empty()) return home;
    const passwd *entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/";
}

std::string userConfigDir() {
    return envOr("XDG_CONFIG_HOME", userProfileDir() + "/.config");
}

std::string tempDir() {
    return envOr("TEMP", envOr("TMPDIR", "/tmp"));
}

std::string runtimeDir() {
    return envOr("XDG_RUNTIME_DIR", tempDir());
}

} // namespace platform
