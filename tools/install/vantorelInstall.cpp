// vantorel-install <folder>: installs the client. Copies the client's program
// and the tools it runs (found beside this program) into the folder, made when
// missing, and records the folder as the registry value InstallPath of the
// client's key. Each file is replaced whole, so a running client keeps its
// program and a failed copy leaves the old one in place.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneMemory.h"
#include "KivranePaths.h"
#include "KivraneRegistry.h"

namespace {

const char *const kPrograms[] = {"vantorel", "zrp", "vantorel-crashnotice"};

bool copyProgram(const std::string &from, const std::string &to) {
    char *bytes = kivFileReadAll(from.c_str());
    if (!bytes) return false;
    const int64_t size = kivFileGetSize(from.c_str());
    const bool copied = size > 0 && kivFileReplace(to.c_str(), bytes, uint64_t(size), 0755);
    KIV_FREE(bytes);
    return copied;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2 || !*argv[1]) {
        fprintf(stderr, "usage: vantorel-install <folder>\n");
        return 2;
    }
    std::string folder;
    try {
        std::filesystem::create_directories(argv[1]);
        folder = std::filesystem::canonical(argv[1]).string();
        const std::string source = kivModuleFolder();
        for (const char *program : kPrograms) {
            if (!copyProgram(source + "/" + program, folder + "/" + program)) {
                fprintf(stderr, "vantorel-install: cannot copy %s/%s to %s\n", source.c_str(), program,
                        folder.c_str());
                return 1;
            }
        }
    } catch (const std::exception &error) {
        fprintf(stderr, "vantorel-install: cannot use the folder %s (%s)\n", argv[1], error.what());
        return 1;
    }
    KIV_REGISTRY *registry = kivRegistryCreate("Tessmark\\Vantorel", 0);
    const bool recorded = registry && kivRegistrySetString(registry->keyPath, "InstallPath", folder.c_str());
    if (registry) KIV_FREE(registry);
    if (!recorded) {
        fprintf(stderr, "vantorel-install: cannot write the registry value InstallPath\n");
        return 1;
    }
    printf("Installed in %s\n", folder.c_str());
    return 0;
}
