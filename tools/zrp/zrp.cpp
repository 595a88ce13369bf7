// zrp: the packing tool the transfer engine runs beside the client.
//   zrp --zip <folder> --outputFile <file>         a gzip tar archive of the folder
//   zrp --unZip <archive> --outputFolder <folder>  extracts a tar archive (plain or gzip)
//   zrp --unPack <pack> --outputFolder <folder> --username <id> --miscValue <2|3>
//                                                  extracts a farm pack: a packed file
//                                                  (KIV_PACKED_FILE) holding a tar archive
// Exit code 0 when done, 1 when it failed, 2 for a wrong command line.
//
// Archives come from the network: nothing is ever written outside the output
// folder (the base library's extraction refuses "..", absolute paths and paths
// through links), and nothing appears under a final name unless the whole
// archive was extracted: entries land in a private folder inside the output
// folder first and are moved into place only afterwards. Links in the output
// folder are replaced, never followed.
#include "KivraneChilkat.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivranePackedFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

int usage() {
    fprintf(stderr, "usage: zrp --zip <folder> --outputFile <file>\n"
                    "       zrp --unZip <archive> --outputFolder <folder>\n"
                    "       zrp --unPack <pack> --outputFolder <folder> --username <id> --miscValue <2|3>\n");
    return 2;
}

bool isRealFolder(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> entriesOf(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// Moves every entry of `from` into `to`: a folder onto a folder merges, anything
// else replaces what is there (a link itself, never what it points to).
bool moveInto(const std::string &from, const std::string &to) {
    for (const std::string &name : entriesOf(from)) {
        std::string source = from + "/" + name, target = to + "/" + name;
        if (isRealFolder(source) && isRealFolder(target)) {
            if (!moveInto(source, target)) return false;
        } else if (rename(source.c_str(), target.c_str()) != 0) {
            fprintf(stderr, "zrp: cannot move into '%s': %s\n", target.c_str(), strerror(errno));
            return false;
        }
    }
    return true;
}

// A private folder inside the output folder (made with its parents), or "".
std::string stagingFolder(const std::string &output) {
    struct stat status;
    if (stat(output.c_str(), &status) != 0 && !kivFolderCreate(output.c_str())) return "";
    if (!isRealFolder(output)) return "";
    std::string pattern = output + "/.zrp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    return mkdtemp(name.data()) ? std::string(name.data()) : "";
}

void removeTree(const std::string &folder) {
    kivFileTreeDelete(folder.c_str(), 1, 1, 0);
}

// Extracts the archive (its kind from its name) into `output`, all or nothing.
int extract(const std::string &archive, const std::string &output) {
    std::string staging = stagingFolder(output);
    if (staging.empty()) {
        fprintf(stderr, "zrp: cannot use the output folder '%s'\n", output.c_str());
        return 1;
    }
    bool ok = kivTarExtract(archive.c_str(), staging.c_str()) == 1;
    if (!ok) fprintf(stderr, "zrp: '%s' is not a whole, safe archive\n", archive.c_str());
    ok = ok && moveInto(staging, output);
    removeTree(staging);
    return ok ? 0 : 1;
}

int unpack(const std::string &pack, const std::string &output) {
    std::string staging = stagingFolder(output);
    if (staging.empty()) return 1;
    std::string tar = staging + ".tar";
    int result = 1;
    if (kivFileUnpack(pack.c_str(), tar.c_str()) == 1)
        result = extract(tar, output);
    else
        fprintf(stderr, "zrp: '%s' is not a farm pack\n", pack.c_str());
    remove(tar.c_str());
    removeTree(staging);
    return result;
}

} // namespace

int main(int argc, char **argv) {
    std::string mode, input, outputFile, outputFolder, username, misc;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        if (option == "--zip" || option == "--unZip" || option == "--unPack") {
            if (!mode.empty()) return usage();
            mode = option;
            input = value;
        } else if (option == "--outputFile") {
            outputFile = value;
        } else if (option == "--outputFolder") {
            outputFolder = value;
        } else if (option == "--username") {
            username = value;
        } else if (option == "--miscValue") {
            misc = value;
        } else {
            return usage();
        }
    }
    if (input.empty()) return usage();
    if (mode == "--zip") {
        if (outputFile.empty()) return usage();
        if (kivTarCreate(input.c_str(), outputFile.c_str(), 1) == 1) return 0;
        fprintf(stderr, "zrp: cannot archive '%s'\n", input.c_str());
        return 1;
    }
    if (outputFolder.empty()) return usage();
    if (mode == "--unZip") return extract(input, outputFolder);
    if (username.empty() || (misc != "2" && misc != "3")) return usage();
    return unpack(input, outputFolder);
}
