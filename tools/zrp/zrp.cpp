// zrp: the packing tool the transfer engine runs beside the client.
//   zrp --zip <folder> --outputFile <file>         a gzip tar archive of the folder
//   zrp --unZip <archive> --outputFolder <folder>  extracts a tar archive (plain or gzip)
//   zrp --unPack <pack> --outputFolder <folder> --username <id> --miscValue <2|3>
//                                                  extracts a farm pack: a packed file
//                                                  (KIV_PACKED_FILE) holding a tar archive
// Exit code 0 when done, 1 when it failed, 2 for a wrong command line.
//
// Archives come from the network: nothing is ever written outside the output
// folder (the base library's extraction refuses "..", absolute paths, paths
// through links and links pointing out), nothing appears under a final name
// unless the whole archive was extracted and every entry can take its place:
// entries land in a private folder inside the output folder first and are
// moved into place only afterwards, all or nothing. Links in the output
// folder are replaced, never followed. An archive or pack unpacks to at most
// KIV_EXTRACT_MAX_RATIO times its size, keeping KIV_EXTRACT_FREE_MARGIN of
// the output folder's file system free.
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
#include <utility>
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

// Whether every entry of `from` can take its place in `to`: a folder merges
// into a folder, anything else replaces what is there (a link itself, never
// what it points to). A folder never replaces a non-folder, nor the reverse.
bool placeable(const std::string &from, const std::string &to) {
    for (const std::string &name : entriesOf(from)) {
        const std::string source = from + "/" + name, target = to + "/" + name;
        struct stat status;
        if (lstat(target.c_str(), &status) != 0) continue;
        const bool sourceFolder = isRealFolder(source), targetFolder = S_ISDIR(status.st_mode);
        if (sourceFolder && targetFolder) {
            if (!placeable(source, target)) return false;
        } else if (sourceFolder != targetFolder) {
            fprintf(stderr, "zrp: cannot put '%s' in place: a %s is there\n", target.c_str(),
                    targetFolder ? "folder" : "file");
            return false;
        }
    }
    return true;
}

// The renames of one placing, in order, so that a failure half-way can undo them.
class Placing {
  public:
    explicit Placing(std::string aside) : aside_(std::move(aside)) {}

    // Moves every entry of `from` into `to` as placeable() describes; what it
    // replaces goes into the aside folder first.
    bool moveInto(const std::string &from, const std::string &to) {
        for (const std::string &name : entriesOf(from)) {
            const std::string source = from + "/" + name, target = to + "/" + name;
            struct stat status;
            const bool taken = lstat(target.c_str(), &status) == 0;
            if (taken && isRealFolder(source) && S_ISDIR(status.st_mode)) {
                if (!moveInto(source, target)) return false;
                continue;
            }
            if (taken && !rename(target, aside_ + "/" + std::to_string(done_.size()))) return false;
            if (!rename(source, target)) return false;
        }
        return true;
    }

    // Puts everything back as it was, last rename first.
    void undo() {
        for (auto move = done_.rbegin(); move != done_.rend(); ++move)
            if (::rename(move->second.c_str(), move->first.c_str()) != 0)
                fprintf(stderr, "zrp: cannot put back '%s': %s\n", move->first.c_str(), strerror(errno));
        done_.clear();
    }

  private:
    bool rename(const std::string &from, const std::string &to) {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            fprintf(stderr, "zrp: cannot move into '%s': %s\n", to.c_str(), strerror(errno));
            return false;
        }
        done_.emplace_back(from, to);
        return true;
    }

    std::string aside_;
    std::vector<std::pair<std::string, std::string>> done_;
};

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

// Extracts the archive (its kind from its name) into `output`, all or nothing:
// every entry is checked before the first is moved into place, and a move
// that still fails puts back what was moved before it. The extraction is
// capped (kivExtractCap); past the cap it fails and what it wrote goes.
int extract(const std::string &archive, const std::string &output) {
    std::string staging = stagingFolder(output), aside = stagingFolder(output);
    if (staging.empty() || aside.empty()) {
        fprintf(stderr, "zrp: cannot use the output folder '%s'\n", output.c_str());
        if (!staging.empty()) removeTree(staging);
        return 1;
    }
    bool ok = kivTarExtract(archive.c_str(), staging.c_str()) == 1;
    if (!ok)
        fprintf(stderr, "zrp: '%s' is not a whole, safe archive of a size it may unpack to\n",
                archive.c_str());
    ok = ok && placeable(staging, output);
    if (ok) {
        Placing placing(aside);
        ok = placing.moveInto(staging, output);
        if (!ok) placing.undo();
    }
    removeTree(staging);
    removeTree(aside);
    return ok ? 0 : 1;
}

int unpack(const std::string &pack, const std::string &output) {
    std::string staging = stagingFolder(output);
    if (staging.empty()) return 1;
    std::string tar = staging + ".tar";
    int result = 1;
    // The pack unpacks under the same cap as the archive inside it.
    if (kivFileUnpackAtMost(pack.c_str(), tar.c_str(), kivExtractCap(pack.c_str(), output.c_str())) == 1)
        result = extract(tar, output);
    else
        fprintf(stderr, "zrp: '%s' is not a farm pack of a size it may unpack to\n", pack.c_str());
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
