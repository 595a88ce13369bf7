// Parsed paths (KIV_PATH), folder listings, and trees of file nodes
// (KIV_FILE_NODE) built for a folder, with the walks, flattening, searches,
// sizes, copies and deletes that stand on them.
//
// Paths are UTF-8 with "/" as the only separator (wide forms take UTF-16).
// No tree function follows a symbolic link found inside a tree: a link is a
// leaf node, a copy recreates it as a link and a delete removes the link
// itself, so nothing outside the tree is ever read as part of it, written or
// removed. No function here runs a command or a shell.
#pragma once

#include <cstdint>

class KivraneCStore;
class kivStringSet;
struct KIV_LIST;

// ---- Parsed paths --------------------------------------------------------

// Caller-owned; filled by kivPathParse / kivPathParseAs, released with
// kivPathRelease. Texts are heap copies (KIV_STRDUP), null when not set.
struct KIV_PATH {
    char *full;        // the path without trailing "/", trimmed of white space
    char *folder;      // a folder: itself; a file: the folder that holds it
    char *folderName;  // folder only: its last component
    char *parent;      // folder: its parent; file (kivPathParseAs): name of the folder holding it
    char *fileName;    // file only: the last component
    char *fileFolder;  // file only: same text as `folder`
    char *extension;   // file only, when the name holds a dot: text after the last dot
    char *baseName;    // file only, when the name holds a dot: the name without it
    uint32_t isFolder; // set by kivPathParseAs only
};

// Zeroes the texts (without freeing them; release first when reusing), then
// fills `full`; when the path exists, the folder or the file fields follow.
KIV_PATH *kivPathParse(KIV_PATH *record, const char *path);
// Fills the folder (isFolder != 0) or file fields without asking the file system.
KIV_PATH *kivPathParseAs(KIV_PATH *record, const char *path, uint32_t isFolder);
int kivPathReleaseRecord(KIV_PATH *record);
inline int kivPathRelease(KIV_PATH *record) {
    return kivPathReleaseRecord(record);
}
inline int kivPathReleaseAs(KIV_PATH *record) {
    return kivPathReleaseRecord(record);
}
const char *kivPathGetFull(const KIV_PATH *record);
// The record's first member, the whole path (`full`); null for no record.
inline const char *kivFirstUint32(const KIV_PATH *record) {
    return record ? record->full : nullptr;
}
const char *kivPathGetFileName(const KIV_PATH *record);
const char *kivPathGetBaseName(const KIV_PATH *record);
// 1 when `full` exists / is an existing folder / is set and not an existing folder.
int kivPathRecordExists(const KIV_PATH *record);
int kivPathIsDirectory(const KIV_PATH *record);
int kivPathIsFile(const KIV_PATH *record);
// Pointer just after the last "/" ("" when the text ends in one); null when there is none.
const char *kivPathLastComponent(const char *path);
const char16_t *kivPathLastComponentWide(const char16_t *path);

// ---- Folder listings and single paths ------------------------------------

// One directory entry ("." and ".." included, in the order listed). Each
// entry and the array (ended by a null pointer) are freed with free().
struct KIV_FOLDER_ENTRY {
    uint64_t reserved;
    uint16_t length; // bytes
    char name[1];
};
struct KIV_FOLDER_ENTRY_WIDE {
    uint64_t reserved;
    uint64_t length; // UTF-16 units
    char16_t name[1];
};
// The number of entries; 0 and *entries null when the folder cannot be listed.
// An empty folder name or "." lists the current folder.
uint32_t kivFolderScan(const char *folder, KIV_FOLDER_ENTRY ***entries);
uint32_t kivFolderScanWide(const char16_t *folder, KIV_FOLDER_ENTRY_WIDE ***entries);
void kivFolderScanFree(void **entries);

// These follow a link given as the path itself.
int kivIsDirectory(const char *path);
int kivIsDirectoryWide(const char16_t *path);
// -1 for null, "", a missing path or a failed status call.
int64_t kivFileGetSize(const char *path);
int64_t kivFileGetSizeWide(const char16_t *path);
// Low 32 bits of the size; 0 when missing.
uint32_t kivFileGetSize32(const char *path);
// Modification time (Unix seconds, low 32 bits), 0 when missing.
uint32_t kivFileModifiedTimeWide(const char16_t *path);
// A file: its modification time. A folder: the newest modification time of
// any non-folder entry below it (dot entries included). 0 for none.
uint32_t kivPathModifiedTime(const char *path);
// Total bytes below a folder, dot entries left out. 0 with the counters
// untouched for a missing path; otherwise the counters are zeroed and filled.
uint64_t kivFolderSize(const char *path, uint32_t *folderCount, uint32_t *fileCount);
// A file's size, the total below a folder, or -1 for null, "" or a missing path.
int64_t kivPathSize(const char *path);

// ---- File trees ----------------------------------------------------------

enum {
    KIV_FILE_ERROR_NOT_FOUND = 1,    // the path does not exist
    KIV_FILE_ERROR_ACCESS = 2,       // access denied
    KIV_FILE_ERROR_STATUS = 3,       // the status call said the path does not exist
    KIV_FILE_ERROR_NOT_A_FOLDER = 4, // not a folder (also when missing)
};

// Deepest folder level kept below a tree's root; deeper folders are left out.
constexpr int KIV_FILE_TREE_MAX_DEPTH = 48;

// One node of a tree; the node and its texts are one block. The nodes of a
// built tree are carved from blocks the tree shares, given back when the last
// of its nodes is freed; any node may be freed on its own, before or after
// the rest. A folder owns its children list; freeing a node frees its subtree.
struct KIV_FILE_NODE {
    uint32_t kind; // 1 folder, 0 anything else (files, links)
    // Folders only: child nodes, released with the list. A node is in at most
    // one such list (it carries the link that holds it there).
    KIV_LIST *children;
    char *path;         // full path
    char *relativePath; // below the root ("a/b"); null for the root
    char *parentPath;   // the path without its last component
    char *parentName;   // last component of parentPath
    char *name;
    char *baseName;  // files: name without the last dot and what follows (the name without a dot)
    char *extension; // files: text after the last dot; null without a dot
    int64_t size;
    char creationText[32]; // ctime form without the newline, e.g. "Tue Mar  3 14:05:09 2026"
    char accessText[32];
    int64_t accessTime; // Unix seconds
    int64_t modificationTime;
    int64_t creationTime; // birth time where the file system keeps it, else status change
    uint32_t folderCount; // root counters, filled by the builders on the root
    uint32_t fileCount;
    uint64_t totalBytes;
    uint32_t link; // 1 when the entry is a symbolic link; never followed into
    // 1 for a file node of kivFileTreeWalkNames whose status is not read:
    // size, times, time texts and link unset (see kivFileEntryStatus).
    uint32_t statusUnread;
};

// The same node with UTF-16 texts (time texts of 64 units); no builder makes
// trees of these, so its children list stays empty and its counters zero.
struct KIV_FILE_NODE_WIDE {
    uint32_t kind;
    KIV_LIST *children;
    char16_t *path;
    char16_t *relativePath;
    char16_t *parentPath;
    char16_t *parentName;
    char16_t *name;
    char16_t *baseName;
    char16_t *extension;
    int64_t size;
    char16_t creationText[64];
    char16_t accessText[64];
    int64_t accessTime;
    int64_t modificationTime;
    int64_t creationTime;
    uint32_t folderCount;
    uint32_t fileCount;
    uint64_t totalBytes;
    uint32_t link;
};

typedef void (*KIV_FILE_NODE_FN)(KIV_FILE_NODE *node, void *user);
// A result of 0 skips the rest of the folder being listed.
typedef int (*KIV_FILE_WALK_FN)(KIV_FILE_NODE *node, void *user);

// The tree of a folder (one trailing "/" removed). Names beginning with a dot
// are left out; folders more than KIV_FILE_TREE_MAX_DEPTH levels below the
// root are left out. recursive 0 lists the first level only. Null and error 4
// when the path is not an existing folder; a subfolder or entry that cannot be
// read sets *error (1, 2 or 3) and the build goes on.
KIV_FILE_NODE *kivFileTreeBuild(const char *folder, int recursive, int *error);
// Builds the tree calling `callback` for every node added (children before
// their folder); returns the number of files and frees the tree. A file's
// node lives until its folder's callback returns, a folder's until the walk
// ends.
// 0 for no folder or no callback.
uint32_t kivFileTreeWalk(const char *folder, KIV_FILE_WALK_FN callback, void *user, int recursive);
// kivFileTreeWalk without the status read of each file: the same nodes in
// the same order under the same rules and callback contract, except that a
// node listed as a file (neither a folder, a link nor of unknown type) comes
// with statusUnread set. Folders, links and entries of unknown type are read
// as kivFileTreeWalk reads them.
uint32_t kivFileTreeWalkNames(const char *folder, KIV_FILE_WALK_FN callback, void *user, int recursive);

// An entry's status as a tree records it, with the owner and mode a
// readability test needs. Caller-owned.
struct KIV_FILE_STATUS {
    uint32_t kind; // as a node's: 1 folder (never a link), 0 anything else
    uint32_t link; // 1 for a symbolic link; mode and owner are then the link's own
    uint32_t mode; // st_mode bits
    uint32_t owner;
    int64_t size; // a link to a regular file: the target's size and times
    int64_t accessTime;
    int64_t modificationTime;
    int64_t creationTime;
};
// The status of the entry at `path` (a link is described, not followed, but
// for the size and times of a regular file it points to). 0 when it cannot be read.
int kivFileEntryStatus(const char *path, KIV_FILE_STATUS *status);
// The real user id that access() tests with, or -1 when the process runs
// with other effective ids (a status read with those settles nothing for
// access). Read it once for many kivFileEntryReadable calls.
int64_t kivFileReadingUser(void);
// 1 when access(path, R_OK) succeeds. The status answers alone where it is
// conclusive, without a second lookup of the path: the entry is not a link
// and `reader` (from kivFileReadingUser) is root, or owns it and has its
// owner-read bit. Otherwise, or without a status, access() is asked.
int kivFileEntryReadable(const char *path, const KIV_FILE_STATUS *status, int64_t reader);
// Status and readability of entries met folder by folder, each looked up by
// its name from an open handle of its folder: the folder's path is resolved
// once for a run of its entries, not once an entry. The answers are those of
// kivFileEntryStatus and kivFileEntryReadable for the same paths; a path
// without a folder part, or whose folder cannot be opened, is asked whole.
// The handle is kept until a path of another folder comes or the lookup is
// freed; one thread at a time.
typedef struct KIV_FOLDER_LOOKUP KIV_FOLDER_LOOKUP;
KIV_FOLDER_LOOKUP *kivFolderLookupCreate(void);
void kivFolderLookupFree(KIV_FOLDER_LOOKUP *lookup);
// As kivFileEntryStatus(path, status).
int kivFolderLookupStatus(KIV_FOLDER_LOOKUP *lookup, const char *path, KIV_FILE_STATUS *status);
// As kivFileEntryReadable(path, status, reader).
int kivFolderLookupReadable(KIV_FOLDER_LOOKUP *lookup, const char *path, const KIV_FILE_STATUS *status,
                            int64_t reader);
// Every node below the root in pre-order (each folder before its contents),
// files left out when foldersOnly. Null and *count 0 when there are none.
// The nodes stay owned by the tree; free the array before the tree.
KIV_FILE_NODE **kivFileTreeToArray(KIV_FILE_NODE *root, uint32_t *count, int foldersOnly);
void kivFileTreeArrayFree(KIV_FILE_NODE **array);
void kivFileTreeFree(KIV_FILE_NODE *root);
void kivFileNodeFree(KIV_FILE_NODE *node);
// A node for one path (a link at the path is described, not followed). Null
// and error 3 when the path does not exist.
KIV_FILE_NODE *kivFileNodeCreate(const char *path, const char *relativePath, const char *name, int *error);
KIV_FILE_NODE_WIDE *kivFileNodeCreateWide(const char16_t *path, const char16_t *relativePath,
                                          const char16_t *name, int *error);
void kivFileNodeFreeWide(KIV_FILE_NODE_WIDE *node);
// Full paths of the folders whose name holds a match of the regular
// expression (PCRE2, case-sensitive), joined with "," in the store, in the
// order found (a folder after the folders below it), duplicates dropped.
// wholeTree 0 looks at the first level only. Null when none matched.
char *kivFindFolders(const char *root, const char *pattern, KivraneCStore *store, int wholeTree);
// kivStringSet::add for the text; 0 for no text.
int kivStringSetAddText(kivStringSet *set, const char *text);

// ---- Copy and delete -----------------------------------------------------

// Copies the folder tree `source` into `destination`.
// fullCopy 1 (the fast mode of local transfers): every entry, dot names
// included, at any depth; files keep their permission bits and times, links
// are recreated as links, the destination is made when missing. Returns the
// number of files and links copied, and 0 when anything failed, so that a
// caller never takes a partial copy for a done one.
// fullCopy 0: the tree of kivFileTreeBuild (no dot names, depth limit) into
// an existing destination: folders made, files copied with kivFileCopy, an
// empty source file created empty, links recreated; the number of files and
// links copied.
// 0 when source or destination is missing or the source is not a folder.
uint32_t kivFileTreeCopy(const char *source, const char *ignored, const char *destination, int fullCopy);
// Removes everything below the folder `path` (dot entries included; links
// removed, never followed) and the folder itself when removeFolders is set;
// `recursive` is kept for callers, the whole tree goes either way. With
// minimumAgeSeconds, nothing is removed while the newest modification time
// below the folder is younger than that. A path that is not a folder (a link
// to one included) removes nothing. Returns the number of entries removed.
uint32_t kivFileTreeDelete(const char *path, int recursive, int removeFolders, uint32_t minimumAgeSeconds);
// 1 when the (empty) folder was removed; a failure is tried once more after
// giving the owner write permission on it.
int kivFolderRemove(const char *path);
