// Whole-folder operations of the standard-library part: file listings (as
// texts, or fed to consumer threads through a kivSafeVector), counting by
// extension, pruning the oldest files, removing empty subfolders, an
// up-to-date folder copy and making one folder.
//
// Names are kept exactly as the file system holds them: a listing never
// quotes or strips anything (quoting belongs where a command line is built).
// Full paths use "/" with doubled and trailing separators dropped. Subfolders
// whose names begin with "." are not entered by the recursive listings. The
// walks of the clean-up and the copy never follow a link to a folder, so they
// cannot remove or copy anything outside the tree.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "KivraneSafe.h"

// Appends the regular files of `folder`: bare names when not recursive; full
// paths of the folder's files and of every subfolder's files when recursive.
// Returns the list's size; a missing folder leaves it untouched. An error of
// the walk writes one "Error: " line to stderr and ends the listing.
size_t kivFolderListFiles(const std::string &folder, std::vector<std::string> &list, bool recursive);
size_t kivFolderListFilesWideVector(const std::u16string &folder, std::vector<std::u16string> &list,
                                    bool recursive);

// An entry a listing had to leave out: its path as UTF-8 text (a byte that
// is not UTF-8 shown as U+FFFD) and why, e.g. "cannot be opened: Permission
// denied" or "name is not UTF-8".
struct kivFolderSkip {
    std::string path;
    std::string reason;
};

// The same, pushed into `out` with each file's size (bare names when not
// recursive); the end of `out` is always marked, also for a missing folder or
// after an error. Returns the number of files pushed. Without `sizes` every
// file is pushed with 0 bytes and no file's status is read: for a consumer
// that reads each file's status itself. The recursive listing goes on past a
// folder it cannot open and a name that is not UTF-8: each is written as one
// "Error: " line to stderr and appended to `skipped`; the listing is complete
// only when nothing was skipped.
uint64_t kivFolderListFilesWide(const std::u16string &folder, kivSafeVector<std::u16string> &out,
                                bool recursive, bool sizes = true,
                                std::vector<kivFolderSkip> *skipped = nullptr);

// The subfolders of `folder` (kivSubfolderList).
size_t kivFolderListAll(const std::string &folder, std::vector<std::string> &list, bool recursive);

// Regular files directly in `folder` whose extension (from the last "." of
// the name) is exactly `extension`. Throws the path library's errors.
uint64_t kivFolderCountExt(const std::string &folder, const std::string &extension);

// Keeps the `keep` newest regular files directly in `folder` and removes the
// others, oldest first. When anything is to be removed, every file's path is
// first written to stdout, one per line. Returns the number removed; throws
// the path library's errors (a failed removal ends the operation).
uint64_t kivFolderPruneOldest(const std::string &folder, uint64_t keep);

// Removes every empty subfolder below `folder`, deepest first (and `folder`
// itself when `alsoRoot` and it is empty at the end), reporting each removal
// on stdout. Links are neither followed nor removed. True when anything was removed.
bool kivFolderCleanEmpty(const std::u16string &folder, bool alsoRoot);

// Copies the tree `source` into `target` (which is made when missing, its
// parent must exist). A file whose copy has the same size and is not older is
// skipped. Returns {copied, failed}; each failure is one "Error copying file "
// line on stderr.
std::pair<uint64_t, uint64_t> kivFolderCopy(const std::u16string &source, const std::u16string &target);

// True when `path` exists or the one folder could be made (no parents are made).
bool kivFolderEnsure(const std::string &path);
