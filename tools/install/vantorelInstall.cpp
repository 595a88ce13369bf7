// vantorel-install <folder>: installs the client. Copies the client's program
// and the tools it runs (found beside this program) into the folder, made when
// missing, and records the folder as the registry value InstallPath of the
// client's key. Each file is replaced whole, so a running client keeps its
// program and a failed copy leaves the old one in place. The media programs
// of Debian's ffmpeg package are linked into the folder under their own names
// where the package is installed; the job media window runs them from there.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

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

// Points <folder>/<name> at Debian's program, replacing what was there in one
// rename; false when the link cannot be made. A missing program is no error.
bool linkMediaProgram(const std::string &folder, const char *name) {
    const std::string program = std::string("/usr/bin/") + name;
    if (access(program.c_str(), X_OK) != 0) {
        printf("%s is not installed (Debian package ffmpeg): job media show no properties\n",
               program.c_str());
        return true;
    }
    const std::string link = folder + "/" + name, temporary = link + ".link-new";
    unlink(temporary.c_str());
    if (symlink(program.c_str(), temporary.c_str()) != 0) return false;
    if (rename(temporary.c_str(), link.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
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
        for (const char *program : {"ffmpeg", "ffprobe", "ffplay"}) {
            if (!linkMediaProgram(folder, program)) {
                fprintf(stderr, "vantorel-install: cannot link %s into %s\n", program, folder.c_str());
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
