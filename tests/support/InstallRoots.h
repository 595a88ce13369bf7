// Fixture computers for the installed-application finders and the plug-in
// folder discovery: empty executables in folders made on the way, and the
// install roots setting pointed at fixture folders. Header-only: it calls
// the client library, which the support libraries stand below.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "KivraneRegistry.h"
#include "TestSupport.h"
#include "api/cloudApiAppFinders.h"

namespace kivtest {

// An empty file (an executable stand-in) at the path, its folders made.
inline void installEmptyFile(const std::string &path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(path, "");
}

// The type's install roots are exactly these folders (none: no root at all,
// so no folder of the real computer is looked at). True when stored.
inline bool setInstallRoots(int templateId, const std::vector<std::string> &folders) {
    std::string lines;
    for (const std::string &folder : folders)
        lines += folder + "\n";
    return kivRegistrySetString(KRV_APP_ROOTS_KEY, krvAppInstallRootsValue(templateId), lines.c_str()) == 1;
}

} // namespace kivtest
