// Where per-user things live on Linux, in place of the Windows profile,
// roaming application data, registry hive and Global\ object namespace.
#pragma once

#include <string>

namespace platform {

// The user's profile folder: USERPROFILE when set, else HOME, else the password entry's home.
std::string userProfileDir();
// The per-user configuration folder: XDG_CONFIG_HOME, else ~/.config.
std::string userConfigDir();
// Runtime folder for lock files: XDG_RUNTIME_DIR, else the temporary folder.
std::string runtimeDir();
// The temporary folder: TEMP, else TMPDIR, else /tmp.
std::string tempDir();

} // namespace platform
