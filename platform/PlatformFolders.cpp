#include "PlatformFolders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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

namespace {

// True when the folder is this user's own: a real folder (not a link), owned
// by the user, that no one else may enter. A folder of the user's with wider
// rights is narrowed; one of another user is never used.
bool ownPrivateFolder(const std::string &folder) {
    struct stat status;
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
        return false;
    if ((status.st_mode & 077) == 0) return true;
    // Narrowed through a descriptor of that very folder, so that nothing swapped in meanwhile is changed.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool narrowed = fstat(fd, &status) == 0 && status.st_uid == geteuid() && fchmod(fd, 0700) == 0;
    close(fd);
    return narrowed;
}

// The folder made (0700) where it is missing, then checked as above.
bool makePrivateFolder(const std::string &folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return ownPrivateFolder(folder);
}

} // namespace

std::string runtimeDir() {
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && ownPrivateFolder(runtime)) return runtime;
    // A name in the shared temporary folder may have been taken first by
    // another user: then the user's own configuration folder holds it.
    const std::string uid = std::to_string(geteuid());
    const std::string shared = tempDir() + "/kivrane-" + uid;
    if (makePrivateFolder(shared)) return shared;
    const std::string config = userConfigDir();
    mkdir(config.c_str(), 0700);
    const std::string own = config + "/kivrane-run-" + uid;
    return makePrivateFolder(own) ? own : std::string();
}

} // namespace platform
