// File and folder operations of the C-style layers. A write or a copy counts
// only when every byte went out and the descriptor closed without an error;
// no function here runs a command or a shell.
#include "KivraneFile.h"
#include "KivraneUtf8String.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include <utf8.h>

#include "KivraneCStore.h"
#include "KivraneEncrypt.h"
#include "KivraneFileList.h"
#include "KivraneMemory.h"
#include "KivraneText.h"
#include "KivraneTime.h"
#include "KivraneToken.h"
#include "KivraneUtils.h"

namespace {

constexpr uint64_t kCopyBlock = 20971520; // 20 MiB, one buffer per copy

std::mutex gFileLock; // serialises kivFileOpen / kivFileClose and guards gOpenFiles
uint32_t gOpenFiles = 0;

// A template, because strlen has no char16_t form; normalForm uses it for both char and char16_t
// paths.
template <typename Char> size_t textLength(const Char *text) {
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Pairs of "/" collapse left to right, then one trailing "/" drops unless the path is "/".
template <typename Char> std::basic_string<Char> normalForm(const Char *path) {
    // "a//b/" becomes "a/b". A pair is consumed as a unit, so of three slashes the third is kept:
    // "a///b" becomes "a//b". A path of only "/" survives because the final drop needs more than
    // one character.
    std::basic_string<Char> out;
    size_t length = textLength(path);
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(path[i]);
        if (path[i] == Char('/') && i + 1 < length && path[i + 1] == Char('/')) ++i;
    }
    if (out.size() > 1 && out.back() == Char('/')) out.pop_back();
    return out;
}

// Loops because write may take fewer bytes than asked. Each call asks for at most 0x40000000 bytes
// (1 GiB), so a 3 GiB buffer takes at least three calls.
bool writeAll(int fd, const void *data, uint64_t length) {
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        ssize_t n = write(fd, p, length > 0x40000000 ? 0x40000000 : length);
        if (n < 0) {
            // A signal before any byte went out is not an error: the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // Zero bytes taken without an error counts as failure, otherwise the loop could spin
        // without progress.
        if (n == 0) return false;
        p += n;
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

bool pathGiven(const char *path) {
    return path && *path;
}

// lstat looks at the link itself, so a symbolic link with a missing target still counts as present
// and can be deleted.
bool lexists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

} // namespace

// Null data is accepted only with a length of 0, which writes nothing and answers 1. The
// descriptor stays open and belongs to the caller.
int kivFileWriteAll(int fd, const void *data, uint64_t length) {
    return fd >= 0 && (data || length == 0) && writeAll(fd, data, length) ? 1 : 0;
}

// Without a path or a store the argument itself comes back, not a copy, so the result may be the
// caller's own pointer and must not be freed or changed as if it were new.
const char *kivPathNormalize(const char *path, KivraneCStore *store) {
    if (!pathGiven(path) || !store) return path;
    return store->strDup(normalForm(path).c_str());
}

std::string kivPathNormalForm(const char *path) {
    return path ? normalForm(path) : std::string();
}

const char16_t *kivPathNormalizeWide(const char16_t *path, KivraneCStore *store) {
    if (!path || !*path || !store) return path;
    return store->wcsDup(normalForm(path).c_str());
}

// Backslashes are turned first, so that doubled ones collapse too: "a\\b" with two backslashes
// becomes "a//b" and then "a/b". A drive letter is left in place.
const char *kivPathFromWindows(const char *path, KivraneCStore *store) {
    if (!pathGiven(path) || !store) return path;
    std::string text(path);
    for (char &c : text)
        if (c == '\\') c = '/';
    return store->strDup(normalForm(text.c_str()).c_str());
}

// ---- Opening and status ----------------------------------------------------

FILE *kivFileOpen(const char *path, const char *mode) {
    if (!pathGiven(path) || !mode) return nullptr;
    std::lock_guard<std::mutex> guard(gFileLock);
    FILE *file = fopen(path, mode);
    // Only a successful open is counted, so each stream from here should end in kivFileClose to
    // keep kivFileOpenCount right.
    if (file) ++gOpenFiles;
    return file;
}

// The stream is gone after this call even when the answer is 0; it must not be closed again. A 0
// for a stream that was written means that its data may not have reached the file.
int kivFileClose(FILE *file) {
    if (!file) return 0;
    std::lock_guard<std::mutex> guard(gFileLock);
    // The test keeps the unsigned counter from wrapping below 0 when a stream opened elsewhere is
    // closed here.
    if (gOpenFiles) --gOpenFiles;
    // The flush result is taken separately, since a failed flush need not make the following
    // fclose fail as well.
    bool flushed = fflush(file) == 0;
    bool closed = fclose(file) == 0;
    return flushed && closed ? 1 : 0;
}

uint32_t kivFileOpenCount(void) {
    std::lock_guard<std::mutex> guard(gFileLock);
    return gOpenFiles;
}

int kivFileSeek(FILE *file, int64_t offset) {
    if (!file) return 0;
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
}

// O_CLOEXEC is added to whatever flags are passed, so a program started later does not inherit the
// descriptor. `permission` matters only when the flags can create a file, and the umask still
// applies. These descriptors are not part of kivFileOpenCount.
int kivFileOpenFd(const char *path, int flags, int permission) {
    if (!pathGiven(path)) return -1;
    return open(path, flags | O_CLOEXEC, permission);
}

// Answers 0 for yes and -1 for no, unlike the 1 and 0 of most functions here. Mode 0 is F_OK,
// plain existence. Links are followed, so a link with a missing target is reported as absent.
int kivFileExists(const char *path, int mode) {
    if (!pathGiven(path)) return -1;
    return access(path, mode) == 0 ? 0 : -1;
}

int kivFileExistsWide(const char16_t *path, int mode) {
    std::string narrow;
    if (!path || !*path || !kivUtf16ToUtf8(path, narrow)) return -1;
    return kivFileExists(narrow.c_str(), mode);
}

int kivFileStat(const char *path, struct stat *status) {
    if (!pathGiven(path) || !status) return -1;
    return stat(path, status) == 0 ? 0 : -1;
}

// ---- Reading -----------------------------------------------------------------

char *kivFileReadAll(const char *path) {
    // The size is first taken cut to 32 bits: a file of 4 GiB plus 5 bytes gives 5 here, which is
    // why the full size is compared too. A missing file and an empty one both end as null.
    uint32_t size = kivFileGetSize32(path);
    // A file of 4 GiB or more would be read cut to the low 32 bits of its size.
    if (size == 0 || kivFileGetSize(path) >= static_cast<int64_t>(UINT32_MAX)) return nullptr;
    FILE *file = kivFileOpen(path, "rb");
    if (!file) return nullptr;
    // One byte more than the file, zeroed below, ends the content as a C string. The caller owns
    // the buffer and frees it with KIV_FREE.
    char *buffer = static_cast<char *>(KIV_MALLOC(static_cast<uint64_t>(size) + 1));
    if (!buffer) {
        kivFileClose(file);
        return nullptr;
    }
    memset(buffer, 0, static_cast<size_t>(size) + 1);
    size_t got = fread(buffer, 1, size, file);
    kivFileClose(file);
    // A file that shrank after its size was read gives a short count; no partial content is handed
    // out.
    if (got != size) {
        KIV_FREE(buffer);
        return nullptr;
    }
    return buffer;
}

// The content goes through a C string copy, so text after a zero byte in the file is lost. The
// temporary buffer is freed here whether or not the copy worked.
char *kivFileReadAllStore(const char *path, KivraneCStore *store) {
    if (!store) return nullptr;
    char *content = kivFileReadAll(path);
    if (!content) return nullptr;
    char *text = store->strDup(content);
    KIV_FREE(content);
    return text;
}

namespace {

// The whole content of a file; false when it cannot be opened or read.
bool readWhole(const char16_t *widePath, std::string &content) {
    std::string path;
    if (!kivUtf16ToUtf8(widePath, path) || path.empty()) return false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Reads to end of file instead of trusting a size, so a file that grows or reports no size is
    // still read to its end.
    content.clear();
    char block[65536];
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        content.append(block, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

} // namespace

// An empty file is valid UTF-8 and answers 1, while an unreadable one answers 0 just like invalid
// content.
int kivFileIsUtf8(const char16_t *widePath) {
    std::string content;
    if (!readWhole(widePath, content)) return 0;
    return utf8::is_valid(content.begin(), content.end()) ? 1 : 0;
}

// Null stands for an unreadable file, invalid UTF-8 and an empty file alike. Validity is checked
// first because utf8to16 throws on bad input.
char16_t *kivFileReadUtf8Wide(const char16_t *widePath) {
    std::string content;
    if (!readWhole(widePath, content) || !utf8::is_valid(content.begin(), content.end())) return nullptr;
    std::u16string wide;
    utf8::utf8to16(content.begin(), content.end(), std::back_inserter(wide));
    if (wide.empty()) return nullptr;
    return kivMemoryWcsdup(wide.c_str());
}

// ---- Writing -----------------------------------------------------------------

int kivFileWriteBuffer(const char *path, const void *buffer, uint64_t length) {
    if (!pathGiven(path) || !buffer) return 0;
    // The target is truncated in place, so a failure after this point leaves it empty or partly
    // written. kivFileReplace keeps the old content until the new one is complete. The owner-only
    // mode applies only to a newly created file.
    int fd = kivFileOpenFd(path, O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR);
    if (fd < 0) return 0;
    bool written = writeAll(fd, buffer, length);
    // Closed before the results are judged, so the descriptor is released on the failure path too.
    bool closed = close(fd) == 0;
    if (!written || !closed) return 0;
    if (length > 0) kivFileWaitNonEmpty(path);
    return 1;
}

int kivFileWriteString(const char *path, const char *text) {
    // Empty text is refused before the file is opened, so it can't be used to empty an existing
    // file.
    if (!text || !*text) return 0;
    return kivFileWriteBuffer(path, text, strlen(text));
}

void kivFileWaitNonEmpty(const char *path) {
    for (int i = 0; i < 10; ++i) {
        // Only a size of exactly 0 is waited on. A failed status gives -1 and returns at once. An
        // empty file is polled ten times, about 10 seconds in all.
        if (kivFileGetSize(path) != 0) return;
        kivSleepMs(1000);
    }
}

// ---- Replacing a file whole ----------------------------------------------------

struct KIV_FILE_REPLACE {
    std::string path;
    // Lies in the folder of `path`, because rename can't move a file across file systems.
    std::string temp;
    // Carries the flock that tells other replaces that the temporary file is in use.
    int fd = -1;
    bool failed = false; // a write went wrong: the commit must not rename
};

namespace {

constexpr int kReplaceSlots = 16; // replaces of one target that may run at once

// "<folder>/.kivtmp-<hash of the file name>.<slot>"; empty when the path names no file.
std::string replaceTemp(const std::string &path, int slot) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return "";
    char tail[48];
    snprintf(tail, sizeof tail, ".kivtmp-%016llx.%x", static_cast<unsigned long long>(kivHashFnv1a(name)),
             slot);
    // For "/a/b.txt" and slot 10 this gives "/a/.kivtmp-" followed by 16 hash digits and ".a". A
    // bare file name gives a temporary file in the current folder.
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + tail;
}

// Removes a temporary file whose replace died: one no live replace holds
// locked. The lock is taken before the name is checked again, so a replace
// that has just made a file of that name never loses it.
void removeAbandoned(const std::string &temp) {
    // O_NONBLOCK keeps the open from hanging if a pipe has the name, and O_NOFOLLOW refuses a
    // link.
    int fd = open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat held, named;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && lstat(temp.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        unlink(temp.c_str());
    close(fd);
}

// Flushes the folder holding `path`, so the rename itself lasts. Best effort:
// the rename has happened whatever this answers.
void syncFolderOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The object was built with placement new in a KIV_MALLOC block, so its destructor is called by
// hand before the block is freed; delete would not match.
void replaceFree(KIV_FILE_REPLACE *replace) {
    replace->~KIV_FILE_REPLACE();
    KIV_FREE(replace);
}

} // namespace

KIV_FILE_REPLACE *kivFileReplaceOpen(const char *path, int permission) {
    if (!pathGiven(path) || replaceTemp(path, 0).empty()) return nullptr;
    struct stat st;
    // Folders, devices and pipes are refused. A symbolic link is allowed, and the later rename
    // replaces the link itself, not the file it points to.
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return nullptr;
    for (int slot = 0; slot < kReplaceSlots; ++slot)
        removeAbandoned(replaceTemp(path, slot));
    for (int slot = 0; slot < kReplaceSlots; ++slot) {
        std::string temp = replaceTemp(path, slot);
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permission);
        if (fd < 0) {
            if (errno == EEXIST) continue; // another live replace of this target
            return nullptr;
        }
        // Locked and still named, else a clean-up took it before the lock: take the next slot.
        bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        // An error other than EWOULDBLOCK means that locking is not available, and the slot is
        // used unlocked. A link count of 0 means that removeAbandoned unlinked the file between
        // its creation and the lock.
        if (!locked || fstat(fd, &st) != 0 || st.st_nlink == 0) {
            close(fd);
            continue;
        }
        void *memory = KIV_MALLOC(sizeof(KIV_FILE_REPLACE));
        if (!memory) {
            unlink(temp.c_str());
            close(fd);
            return nullptr;
        }
        auto *replace = new (memory) KIV_FILE_REPLACE();
        replace->path = path;
        replace->temp = temp;
        replace->fd = fd;
        return replace;
    }
    return nullptr;
}

int kivFileReplaceFd(KIV_FILE_REPLACE *replace) {
    return replace ? replace->fd : -1;
}

int kivFileReplaceWrite(KIV_FILE_REPLACE *replace, const void *data, uint64_t length) {
    if (!replace || (!data && length > 0)) return 0;
    // One failed write is remembered, so later writes are skipped and the commit can't put a file
    // with a gap in place.
    if (!replace->failed && !writeAll(replace->fd, data, length)) replace->failed = true;
    return replace->failed ? 0 : 1;
}

namespace {

int replaceCommit(KIV_FILE_REPLACE *replace, bool flush) {
    if (!replace) return 0;
    // The lock lives on in a duplicate until the rename is done, so the
    // written file is closed (and its close checked) before it takes the target's name.
    int lock = fcntl(replace->fd, F_DUPFD_CLOEXEC, 0);
    // The duplicate shares the open file description, and flock belongs to that description, so
    // closing the original below does not drop the lock. The flush has to come first, while the
    // descriptor is open.
    bool ok = lock >= 0 && !replace->failed && (!flush || fsync(replace->fd) == 0);
    // close stands on the left of && so that it runs even when an earlier step failed.
    ok = close(replace->fd) == 0 && ok;
    replace->fd = -1;
    ok = ok && rename(replace->temp.c_str(), replace->path.c_str()) == 0;
    if (!ok)
        unlink(replace->temp.c_str());
    else if (flush)
        syncFolderOf(replace->path);
    // The lock goes last, after the rename or unlink, so no clean-up can take the temporary file
    // in between.
    if (lock >= 0) close(lock);
    replaceFree(replace);
    return ok ? 1 : 0;
}

} // namespace

// Flushes the content before the rename and the folder after it. The handle is freed on success
// and on failure, so it must not be used or cancelled afterwards.
int kivFileReplaceCommit(KIV_FILE_REPLACE *replace) {
    return replaceCommit(replace, true);
}

// Other processes still see either the old file or the new one, but after a system crash the new
// content may not have reached the disk.
int kivFileReplaceCommitUnflushed(KIV_FILE_REPLACE *replace) {
    return replaceCommit(replace, false);
}

void kivFileReplaceCancel(KIV_FILE_REPLACE *replace) {
    if (!replace) return;
    unlink(replace->temp.c_str()); // while the lock still holds
    close(replace->fd);
    replaceFree(replace);
}

void kivFileReplaceDropAbandoned(const char *path) {
    if (!pathGiven(path) || replaceTemp(path, 0).empty()) return;
    for (int slot = 0; slot < kReplaceSlots; ++slot)
        removeAbandoned(replaceTemp(path, slot));
}

// A length of 0 replaces the target with an empty file. On any failure the temporary file is
// removed and the target keeps its old content.
int kivFileReplace(const char *path, const void *data, uint64_t length, int permission) {
    KIV_FILE_REPLACE *replace = kivFileReplaceOpen(path, permission);
    if (!replace) return 0;
    if (!kivFileReplaceWrite(replace, data, length)) {
        kivFileReplaceCancel(replace);
        return 0;
    }
    return kivFileReplaceCommit(replace);
}

// ---- Copying -----------------------------------------------------------------

int kivFileCopyToFolder(const char *source, const char *folder, const char *name) {
    if (!pathGiven(source) || !pathGiven(folder)) return 0;
    if (kivFileExists(source, 0) != 0 || kivFileExists(folder, 0) != 0) return 0;
    int in = kivFileOpenFd(source, O_RDONLY, 0);
    if (in < 0) return 0;
    // Without a name the copy takes the source's last component, or the whole source when it holds
    // no slash.
    if (!name) {
        const char *last = kivPathLastComponent(source);
        name = last ? last : source;
    }
    std::string destination = std::string(folder) + "/" + name;
    int out = kivFileOpenFd(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR);
    if (out < 0) {
        close(in);
        return 0;
    }
    // One buffer per copy, no larger than the file needs.
    struct stat st;
    // A source of 100 bytes gets a 65536-byte buffer, one of 70000 bytes gets 70001, and one of 20
    // MiB or more gets the full 20 MiB block.
    uint64_t blockSize = kCopyBlock;
    if (fstat(in, &st) == 0 && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) < blockSize)
        blockSize = static_cast<uint64_t>(st.st_size) < 65536 ? 65536 : static_cast<uint64_t>(st.st_size) + 1;
    char *block = static_cast<char *>(KIV_MALLOC(blockSize));
    uint64_t bytesRead = 0, bytesWritten = 0;
    bool failed = !block;
    while (!failed) {
        ssize_t n = read(in, block, blockSize);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true; // a read failure is not an end of file
        if (n <= 0) break;
        bytesRead += static_cast<uint64_t>(n);
        if (writeAll(out, block, static_cast<uint64_t>(n)))
            bytesWritten += static_cast<uint64_t>(n);
        else
            failed = true;
    }
    if (block) KIV_FREE(block);
    close(in);
    if (close(out) != 0) failed = true;
    // An empty source answers 0 although the empty destination was created; copyBuiltTree handles
    // that case itself.
    return !failed && bytesRead > 0 && bytesWritten == bytesRead ? 1 : 0;
}

int kivFileCopy(const char *source, const char *destinationPath) {
    if (!pathGiven(source) || !pathGiven(destinationPath)) return 0;
    KIV_PATH parsed{};
    // Parsed as a file path by its text alone, since the destination need not exist yet. Its
    // folder must exist, because kivFileCopyToFolder checks that and does not create it.
    kivPathParseAs(&parsed, destinationPath, 0);
    int result = kivFileCopyToFolder(source, parsed.fileFolder, parsed.fileName);
    kivPathRelease(&parsed);
    return result;
}

// ---- Deleting ----------------------------------------------------------------

int kivFileDelete(const char *path) {
    if (!pathGiven(path)) return 0;
    // Each failed try is followed by a second's sleep, so a path that can't be removed costs about
    // 3 seconds. A path that is absent answers 0, not 1.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!lexists(path)) return 0;
        if (unlink(path) == 0) return 1;
        kivSleepMs(1000);
    }
    return 0;
}

int kivFileDeleteWait(const char *path, uint32_t seconds) {
    if (!pathGiven(path) || !lexists(path)) return 0;
    // The deadline is checked only between rounds, and a failing round takes about 4 seconds: with
    // 5 seconds given, the answer comes after about 8. Even 0 seconds gets one full round.
    int64_t deadline = static_cast<int64_t>(kivTimeNowSecs()) + seconds;
    for (;;) {
        if (kivFileDelete(path)) return 1;
        kivSleepMs(1000);
        if (kivTimeNowSecs() > deadline) return 0;
    }
}

int kivFileRemove(const char *path) {
    if (!pathGiven(path)) return 0;
    struct stat status;
    if (lstat(path, &status) != 0 || S_ISDIR(status.st_mode)) return 0;
    if (unlink(path) == 0) return 1;
    // chmod follows links, so only a regular file gets its write bit back.
    if (S_ISREG(status.st_mode)) chmod(path, (status.st_mode & 07777) | S_IWUSR);
    return unlink(path) == 0 ? 1 : 0;
}

// ---- Folders -----------------------------------------------------------------

int kivFolderMake(const char *path, int) {
    // Only the last folder is made, so its parent must exist, and a folder that is already there
    // answers 0. The second argument is ignored.
    if (!pathGiven(path)) return 0;
    return mkdir(path, 0777) == 0 ? 1 : 0;
}

namespace {

// Makes each folder of `parts` below `start` in turn, errors ignored.
std::string makeEach(std::string result, const std::string &rest) {
    size_t i = 0;
    while (i < rest.size()) {
        size_t end = rest.find('/', i);
        if (end == std::string::npos) end = rest.size();
        // Empty components are skipped: start "/" with rest "a//b" makes "/a", then "/a/b", and
        // returns "/a/b/".
        if (end > i) {
            result.append(rest, i, end - i);
            if (!lexists(result.c_str())) mkdir(result.c_str(), 0777);
            result.push_back('/');
        }
        i = end + 1;
    }
    return result;
}

} // namespace

int kivFolderCreate(const char *path) {
    if (!path) return 0;
    if (kivFileExists(path, 0) == 0) return 1;
    std::string text(path);
    kivStrTrim(&text[0]);
    // kivStrTrim shortens the text inside the buffer, so the string's own length has to be brought
    // back in line.
    text.resize(strlen(text.c_str()));
    if (text.empty()) return 0;
    std::string start = text[0] == '/' ? "/" : "";
    std::string made = makeEach(start, text.substr(start.size()));
    // makeEach ignores mkdir errors, so this check of the finished path decides the result.
    return kivIsDirectory(made.c_str()) ? 1 : 0;
}

int kivFolderCreateTree(const char *path) {
    if (!path) return 0;
    std::string text;
    for (const char *p = path; *p; ++p)
        if (*p != '"') text.push_back(*p);
    if (text.empty()) return 0;
    if (kivFileExists(text.c_str(), 0) == 0) return 1;
    // A last component with a dot names a file: it is not made.
    size_t slash = text.find_last_of('/');
    size_t lastStart = slash == std::string::npos ? 0 : slash + 1;
    // "/a/b/c.txt" is cut to "/a/b/", and "/a/v1.2" to "/a/", because any dot in the last
    // component counts.
    if (text.find('.', lastStart) != std::string::npos) text.resize(lastStart);
    if (text.empty()) return 1; // a bare file name: its folder is the current one
    std::string start = text[0] == '/' ? "/" : "";
    std::string made = makeEach(start, text.substr(start.size()));
    return kivIsDirectory(made.c_str()) ? 1 : 0;
}

int kivFolderCreateElevated(const char *path) {
    if (!path || !*path) return 0;
    if (kivIsDirectory(path)) return 1;
    // Elevation is asked for only when the user's own rights do not reach.
    if (kivFolderUserWritable(path)) return kivFolderCreate(path);
    // The path is passed as one argument of its own, so spaces and quotes need no escaping, and
    // "--" keeps a path starting with "-" from being read as an option.
    const char *const command[] = {"/bin/mkdir", "-p", "--", path, nullptr};
    return kivRunElevatedArgs(command) == 1 && kivIsDirectory(path) ? 1 : 0;
}

int kivFolderUserWritable(const char *path) {
    if (!path || !*path) return 0;
    std::string folder = path;
    struct stat status;
    // The nearest folder that exists.
    while (stat(folder.c_str(), &status) != 0) {
        if (folder == "." || folder == "/") return 0;
        const size_t slash = folder.find_last_of('/');
        // Climbs one level: "/a/b" goes to "/a" and then to "/", while "x/y" goes to "x" and then
        // to ".". Both ends stop the loop.
        folder = slash == std::string::npos ? "." : folder.substr(0, slash == 0 ? 1 : slash);
    }
    if (!S_ISDIR(status.st_mode) || access(folder.c_str(), W_OK | X_OK) != 0) return 0;
    // access() lets root write whatever the mode says, so for root at least one write bit must be
    // set: 0755 passes and 0555 does not.
    return geteuid() != 0 || (status.st_mode & 0222) != 0 ? 1 : 0;
}

// Tests by really creating a file, then removes it. A folder that can't take the file, or a failed
// close, answers 0.
int kivFolderWritable(const char *folder) {
    if (!folder || !kivIsDirectory(folder)) return 0;
    KivraneCStore store;
    const char *hex = kivEncryptRandomHex(4, &store);
    if (!hex) return 0;
    const char *name = kivPathNormalize(store.format("%s/%s.txt", folder, hex), &store);
    // "x": never truncates a file that happens to have the test name.
    FILE *file = kivFileOpen(name, "wbx");
    if (!file) return 0;
    int closed = kivFileClose(file);
    unlink(name);
    return closed;
}
