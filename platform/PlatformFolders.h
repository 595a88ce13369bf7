// Where per-user things live on Linux, in place of the Windows profile,
// roaming application data, registry hive and Global\ object namespace.
#pragma once

#include <string>

namespace platform {

// The user's profile folder: USERPROFILE when set, else HOME, else the password entry's home.
std::string userProfileDir();
// The per-user configuration folder: XDG_CONFIG_HOME, else ~/.config.
std::string userConfigDir();
// The user's own folder for lock files: XDG_RUNTIME_DIR; else, made on the
// way, "<temporary folder>/kivrane-<uid>", or where another user holds that
// name "<configuration folder>/kivrane-run-<uid>". Each is used only when it
// is a folder (no link) owned by the user and closed to others (0700; the
// user's own folder with wider rights is narrowed). "" when none is.
std::string runtimeDir();
// The temporary folder: TEMP, else TMPDIR, else /tmp.
std::string tempDir();

} // namespace platform
