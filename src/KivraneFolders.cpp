// Whole-folder operations over std::filesystem (the recursive listing into a
// work queue reads each folder's entries directly: it runs once per file of a
// project, beside the workers that consume it). The listings report names
// exactly as stored; the clean-up and the copy walk without following links
// to folders, and the clean-up removes only folders that are empty (a
// removal of a folder that is not empty fails in the system), so neither can
// reach outside the tree it was given.
#include "KivraneFolders.h"

#include "KivranePaths.h"
#include "KivraneUtf8String.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <system_error>

#include <utf8.h>

namespace fs = std::filesystem;

namespace {

fs::path toPath(const std::string &p) {
    return fs::path(p);
}
fs::path toPath(const std::u16string &p) {
    return fs::path(kivPathNarrow(p));
}

template <class S> S fromNative(const std::string &text);
template <> std::string fromNative<std::string>(const std::string &text) {
    return text;
}
template <> std::u16string fromNative<std::u16string>(const std::string &text) {
    return kivPathWide(text);
}

bool exists(const std::string &p) {
    return kivFsExists(p);
}
bool exists(const std::u16string &p) {
    return kivFsExistsWide(p);
}

size_t subfolders(const std::string &folder, std::vector<std::string> &list) {
    return kivSubfolderList(folder, list, true);
}
size_t subfolders(const std::u16string &folder, std::vector<std::u16string> &list) {
    return kivSubfolderListWide(folder, list, true);
}

// folder + "/" + name with runs of "/" made one and a trailing "/" dropped
// (the root "/" stays). Nothing else is changed.
template <class S> S joinName(const S &folder, const S &name) {
    using Char = typename S::value_type;
    const S joined = name.empty() ? folder : folder + Char('/') + name;
    S out;
    out.reserve(joined.size());
    for (Char c : joined)
        if (!(c == Char('/') && !out.empty() && out.back() == Char('/'))) out.push_back(c);
    if (out.size() > 1 && out.back() == Char('/')) out.pop_back();
    return out;
}

// Appends the names of the regular files (links followed) directly in `folder`.
template <class S> void fileNames(const S &folder, std::vector<S> &names) {
    for (const fs::directory_entry &entry : fs::directory_iterator(toPath(folder))) {
        std::error_code ec;
        if (entry.is_regular_file(ec)) names.push_back(fromNative<S>(entry.path().filename().native()));
    }
}

// A listing of one folder's files; an error is reported and ends it.
template <class S> void fileNamesReported(const S &folder, std::vector<S> &names) {
    try {
        fileNames(folder, names);
    } catch (const std::exception &e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
}

template <class S> size_t listFiles(const S &folder, std::vector<S> &list, bool recursive) {
    try {
        if (!exists(folder)) return list.size();
    } catch (const std::exception &e) {
        std::cerr << "Error: " << e.what() << std::endl;
        return list.size();
    }
    if (!recursive) {
        fileNamesReported(folder, list);
        return list.size();
    }
    std::vector<S> folders{folder};
    subfolders(folder, folders);
    for (const S &f : folders) {
        std::vector<S> names;
        fileNamesReported(f, names);
        for (const S &name : names)
            list.push_back(joinName(f, name));
    }
    return list.size();
}

// Identity of a folder (links followed), for the cycle test of the walk.
using FolderId = std::pair<dev_t, ino_t>;

// Shows a name that may not be UTF-8: each byte that is not becomes U+FFFD.
std::string shownName(const std::string &bytes) {
    std::string valid;
    utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(valid));
    return valid;
}

// The recursive walk of the wide listing. Each folder is read once: its
// regular files (links followed) are pushed as full paths in listing order,
// then its subfolders whose names do not begin with "." are walked, depth
// first (the order of kivSubfolderListWide). A folder that cannot be opened
// and a name that is not UTF-8 are left out, recorded, and the walk goes on.
struct WideWalk {
    kivSafeVector<std::u16string> &out;
    bool sizes;
    std::vector<kivFolderSkip> *skipped;
    std::vector<FolderId> inside;
    uint64_t pushed = 0;

    void skip(const std::string &path, const std::string &reason) {
        std::cerr << "Error: " << shownName(path) << ": " << reason << std::endl;
        if (skipped) skipped->push_back({shownName(path), reason});
    }

    void push(std::u16string &&full) {
        const int64_t size = sizes ? kivFsFileSizeWide(full) : 0;
        out.push(std::move(full), size > 0 ? uint64_t(size) : 0);
        ++pushed;
    }

    void walk(const std::string &narrow, const std::u16string &wide) {
        DIR *dir = opendir(narrow.c_str());
        if (!dir) {
            skip(narrow, std::string("cannot be opened: ") + std::strerror(errno));
            return;
        }
        struct Closer {
            DIR *dir;
            ~Closer() { closedir(dir); }
        } closer{dir};
        const std::string narrowPrefix = narrow.empty() || narrow.back() != '/' ? narrow + '/' : narrow;
        std::u16string widePrefix = wide;
        if (widePrefix.empty() || widePrefix.back() != u'/') widePrefix.push_back(u'/');
        std::vector<std::pair<std::string, std::u16string>> folders;
        while (const dirent *entry = readdir(dir)) {
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            bool regular = entry->d_type == DT_REG;
            bool folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat target;
                const bool known = fstatat(dirfd(dir), name, &target, 0) == 0;
                regular = known && S_ISREG(target.st_mode);
                folder = known && S_ISDIR(target.st_mode);
            }
            if (!regular && !(folder && name[0] != '.')) continue;
            const size_t length = strlen(name);
            std::u16string full;
            full.reserve(widePrefix.size() + length);
            full.append(widePrefix);
            if (!kivUtf8AppendUtf16(name, length, full)) {
                skip(narrowPrefix + name, "name is not UTF-8");
                continue;
            }
            if (regular)
                push(std::move(full));
            else
                folders.emplace_back(narrowPrefix + name, std::move(full));
        }
        for (const auto &folder : folders) {
            struct stat st;
            if (::stat(folder.first.c_str(), &st) != 0) {
                skip(folder.first, std::string("cannot be opened: ") + std::strerror(errno));
                continue;
            }
            const FolderId id{st.st_dev, st.st_ino};
            if (std::find(inside.begin(), inside.end(), id) != inside.end())
                continue; // a link back to a folder the walk is inside
            inside.push_back(id);
            walk(folder.first, folder.second);
            inside.pop_back();
        }
    }
};

std::string messageText(const std::u16string &text) {
    try {
        return kivPathNarrow(text);
    } catch (const std::exception &) {
        return "?";
    }
}

} // namespace

size_t kivFolderListFiles(const std::string &folder, std::vector<std::string> &list, bool recursive) {
    return listFiles(folder, list, recursive);
}

size_t kivFolderListFilesWideVector(const std::u16string &folder, std::vector<std::u16string> &list,
                                    bool recursive) {
    return listFiles(folder, list, recursive);
}

uint64_t kivFolderListFilesWide(const std::u16string &folder, kivSafeVector<std::u16string> &out,
                                bool recursive, bool sizes, std::vector<kivFolderSkip> *skipped) {
    // The consumers wait for the end mark: it is set on every way out.
    struct EndMark {
        kivSafeVector<std::u16string> &vector;
        ~EndMark() { vector.setDone(); }
    } endMark{out};
    WideWalk walk{out, sizes, skipped, {}, 0};
    try {
        if (!kivFsExistsWide(folder)) return 0;
        if (!recursive) {
            std::vector<std::u16string> names;
            fileNames(folder, names);
            for (const std::u16string &name : names) {
                const int64_t size = sizes ? kivFsFileSizeWide(joinName(folder, name)) : 0;
                out.push(name, size > 0 ? uint64_t(size) : 0);
                ++walk.pushed;
            }
            return walk.pushed;
        }
        const std::u16string root = joinName(folder, std::u16string());
        const std::string narrow = kivPathNarrow(root);
        struct stat st;
        if (::stat(narrow.c_str(), &st) == 0) walk.inside.push_back({st.st_dev, st.st_ino});
        walk.walk(narrow, root);
    } catch (const std::exception &e) {
        // Whatever was not reached is missing from the listing.
        walk.skip(messageText(folder), e.what());
    }
    return walk.pushed;
}

size_t kivFolderListAll(const std::string &folder, std::vector<std::string> &list, bool recursive) {
    return kivSubfolderList(folder, list, recursive);
}

uint64_t kivFolderCountExt(const std::string &folder, const std::string &extension) {
    uint64_t count = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(folder))) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().native();
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || name == "." || name == "..") continue;
        if (name.compare(dot, std::string::npos, extension) == 0) ++count;
    }
    return count;
}

uint64_t kivFolderPruneOldest(const std::string &folder, uint64_t keep) {
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(folder)))
        if (entry.is_regular_file()) files.emplace_back(entry.last_write_time(), entry.path());
    if (files.size() <= keep) return 0;
    std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &f : files)
        std::cout << f.second.native() << '\n';
    std::cout.flush();
    uint64_t removed = 0;
    for (size_t i = 0; i < files.size() - keep; ++i)
        if (fs::remove(files[i].second)) ++removed;
    return removed;
}

bool kivFolderCleanEmpty(const std::u16string &folderText, bool alsoRoot) {
    try {
        const std::string shown = messageText(folderText);
        const fs::path folder = toPath(folderText);
        std::error_code ec;
        const fs::file_status st = fs::status(folder, ec);
        if (!fs::exists(st)) {
            std::cerr << "Path does not exist: " << shown << std::endl;
            return false;
        }
        if (!fs::is_directory(st)) {
            std::cerr << "Path is not a directory: " << shown << std::endl;
            return false;
        }
        fs::recursive_directory_iterator it(folder, ec);
        if (ec) {
            std::cerr << "Warning: cannot iterate folder: " << shown << " (" << ec.message() << ")\n";
            return false;
        }
        std::vector<std::pair<int, fs::path>> found; // depth below the folder, path
        for (; it != fs::recursive_directory_iterator(); ++it) {
            const fs::file_status own = it->symlink_status();
            if (fs::is_symlink(own)) continue; // neither entered nor removed
            if (fs::is_directory(own)) found.emplace_back(it.depth(), it->path());
        }
        std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        bool removed = false;
        for (const auto &f : found) {
            std::error_code fec;
            if (fs::is_directory(fs::symlink_status(f.second, fec)) && fs::is_empty(f.second, fec) && !fec &&
                fs::remove(f.second, fec) && !fec) {
                std::cout << "Removed empty subfolder: " << f.second.native() << std::endl;
                removed = true;
            }
        }
        std::error_code rec;
        if (alsoRoot && fs::is_directory(fs::status(folder, rec)) && fs::is_empty(folder, rec) && !rec &&
            fs::remove(folder, rec) && !rec) {
            std::cout << "Removed root folder (was empty after cleanup): " << shown << std::endl;
            removed = true;
        }
        return removed;
    } catch (const fs::filesystem_error &e) {
        std::cerr << "Filesystem error: " << e.what() << std::endl;
    } catch (const std::exception &e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
    return false;
}

std::pair<uint64_t, uint64_t> kivFolderCopy(const std::u16string &sourceText,
                                            const std::u16string &targetText) {
    uint64_t copied = 0, failed = 0;
    try {
        const std::string source = kivPathNarrow(sourceText), target = kivPathNarrow(targetText);
        if (!kivFolderEnsure(target)) return {0, 0};
        for (fs::recursive_directory_iterator it(source), end; it != end; ++it) {
            const fs::directory_entry &entry = *it;
            const std::string relative = kivRelativePath(entry.path().native(), source);
            const fs::path to = joinName(target, relative);
            std::error_code ec;
            const bool link = entry.is_symlink(ec);
            if (entry.is_directory(ec)) {
                if (!link) kivFolderEnsure(to.native()); // a link to a folder is not followed
                continue;
            }
            if (!entry.is_regular_file(ec)) continue;
            std::error_code tec;
            const fs::file_status ts = fs::status(to, tec);
            if (fs::is_regular_file(ts)) {
                const uintmax_t targetSize = fs::file_size(to, tec);
                const uintmax_t sourceSize = entry.file_size(ec);
                if (!tec && !ec && targetSize == sourceSize) {
                    const fs::file_time_type targetTime = fs::last_write_time(to, tec);
                    const fs::file_time_type sourceTime = entry.last_write_time(ec);
                    if (!tec && !ec && targetTime >= sourceTime) continue; // up to date
                }
            }
            std::error_code cec;
            fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing, cec);
            if (cec) {
                std::cerr << "Error copying file " << relative << ": " << cec.message() << std::endl;
                ++failed;
            } else {
                ++copied;
            }
        }
    } catch (const std::exception &e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
    return {copied, failed};
}

bool kivFolderEnsure(const std::string &path) {
    if (path.empty()) return false;
    if (kivFsExists(path)) return true;
    std::error_code ec;
    return fs::create_directory(fs::path(path), ec) && !ec;
}
