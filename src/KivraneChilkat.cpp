// Tar archives over libarchive and HTTP downloads over libcurl. Extraction
// must never leave its target folder and a download must never accept an
// unverified peer; both hold for every archive and every server.
#include "KivraneChilkat.h"

#include "KivraneCStore.h"
#include "KivraneFile.h"
#include "KivraneTlsPolicy.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <strings.h>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---- The two libraries, loaded at first use -------------------------------
//
// libcurl and libarchive bring about thirty more libraries with them (TLS
// stacks, Kerberos, LDAP, XML, ICU) whose loading and set-up cost every
// process start more than ten milliseconds, and most runs (a sync pass, a tool)
// never download or archive. Each is opened at its first use instead; a call
// that cannot open it fails as the library's own failure would.

// The sonames of the versions these headers describe.
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000, "libarchive.so.13");
static_assert(LIBCURL_VERSION_MAJOR == 7 || LIBCURL_VERSION_MAJOR == 8, "libcurl.so.4");
const char kArchiveLibrary[] = "libarchive.so.13";
const char kCurlLibrary[] = "libcurl.so.4";

// (member, symbol): the entry points this file calls.
#define KIV_ARCHIVE_CALLS(X)                                                                                 \
    X(archive_entry_clear, archive_entry_clear)                                                              \
    X(archive_entry_filetype, archive_entry_filetype)                                                        \
    X(archive_entry_free, archive_entry_free)                                                                \
    X(archive_entry_hardlink, archive_entry_hardlink)                                                        \
    X(archive_entry_new, archive_entry_new)                                                                  \
    X(archive_entry_pathname, archive_entry_pathname)                                                        \
    X(archive_entry_set_hardlink, archive_entry_set_hardlink)                                                \
    X(archive_entry_set_pathname, archive_entry_set_pathname)                                                \
    X(archive_entry_size, archive_entry_size)                                                                \
    X(archive_entry_stat, archive_entry_stat)                                                                \
    X(archive_entry_symlink, archive_entry_symlink)                                                          \
    X(archive_read_close, archive_read_close)                                                                \
    X(archive_read_data, archive_read_data)                                                                  \
    X(archive_read_data_block, archive_read_data_block)                                                      \
    X(archive_read_disk_descend, archive_read_disk_descend)                                                  \
    X(archive_read_disk_new, archive_read_disk_new)                                                          \
    X(archive_read_disk_open, archive_read_disk_open)                                                        \
    X(archive_read_disk_set_standard_lookup, archive_read_disk_set_standard_lookup)                          \
    X(archive_read_disk_set_symlink_physical, archive_read_disk_set_symlink_physical)                        \
    X(archive_read_free, archive_read_free)                                                                  \
    X(archive_read_new, archive_read_new)                                                                    \
    X(archive_read_next_header, archive_read_next_header)                                                    \
    X(archive_read_next_header2, archive_read_next_header2)                                                  \
    X(archive_read_open_filename, archive_read_open_filename)                                                \
    X(archive_read_support_filter_bzip2, archive_read_support_filter_bzip2)                                  \
    X(archive_read_support_filter_compress, archive_read_support_filter_compress)                            \
    X(archive_read_support_filter_gzip, archive_read_support_filter_gzip)                                    \
    X(archive_read_support_format_raw, archive_read_support_format_raw)                                      \
    X(archive_read_support_format_tar, archive_read_support_format_tar)                                      \
    X(archive_write_add_filter_gzip, archive_write_add_filter_gzip)                                          \
    X(archive_write_add_filter_none, archive_write_add_filter_none)                                          \
    X(archive_write_close, archive_write_close)                                                              \
    X(archive_write_data, archive_write_data)                                                                \
    X(archive_write_data_block, archive_write_data_block)                                                    \
    X(archive_write_disk_new, archive_write_disk_new)                                                        \
    X(archive_write_disk_set_options, archive_write_disk_set_options)                                        \
    X(archive_write_finish_entry, archive_write_finish_entry)                                                \
    X(archive_write_free, archive_write_free)                                                                \
    X(archive_write_header, archive_write_header)                                                            \
    X(archive_write_new, archive_write_new)                                                                  \
    X(archive_write_open_fd, archive_write_open_fd)                                                          \
    X(archive_write_set_format_gnutar, archive_write_set_format_gnutar)

#define KIV_CURL_CALLS(X)                                                                                    \
    X(init, curl_easy_init)                                                                                  \
    X(cleanup, curl_easy_cleanup)                                                                            \
    X(setopt, curl_easy_setopt)                                                                              \
    X(getinfo, curl_easy_getinfo)                                                                            \
    X(perform, curl_easy_perform)

#define KIV_CALL_MEMBER(member, symbol) decltype(&::symbol) member = nullptr;
#define KIV_CALL_RESOLVE(member, symbol)                                                                     \
    calls.member = reinterpret_cast<decltype(calls.member)>(dlsym(library, #symbol));                        \
    ready = ready && calls.member;

struct ArchiveCalls {
    KIV_ARCHIVE_CALLS(KIV_CALL_MEMBER)
};
struct CurlCalls {
    KIV_CURL_CALLS(KIV_CALL_MEMBER)
};

// Filled once, by archiveLoaded() and curlLoaded(); read only after one answered true.
ArchiveCalls archiveLib;
CurlCalls curlLib;

// True when the library is open and every entry point found; tried once per process.
bool archiveLoaded() {
    static const bool loaded = [] {
        void *library = dlopen(kArchiveLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        ArchiveCalls &calls = archiveLib;
        bool ready = true;
        KIV_ARCHIVE_CALLS(KIV_CALL_RESOLVE)
        return ready;
    }();
    return loaded;
}

bool curlLoaded() {
    static const bool loaded = [] {
        void *library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        CurlCalls &calls = curlLib;
        bool ready = true;
        KIV_CURL_CALLS(KIV_CALL_RESOLVE)
        return ready;
    }();
    return loaded;
}

#undef KIV_CALL_RESOLVE
#undef KIV_CALL_MEMBER

// ---- Files and folders ----------------------------------------------------

bool isFolder(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder with all missing parents.
bool makeFolders(const std::string &path) {
    if (path.empty()) return false;
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    return isFolder(path);
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// ---- Tar creation ---------------------------------------------------------

bool copyEntryData(archive *disk, archive *out) {
    char buffer[65536];
    for (;;) {
        la_ssize_t got = archiveLib.archive_read_data(disk, buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        if (archiveLib.archive_write_data(out, buffer, static_cast<size_t>(got)) != got) return false;
    }
}

// Walks the folder without following symbolic links; entry names start with
// the folder's own name. The archive being written (`self`) is left out when
// it lies inside the folder.
bool writeTree(const std::string &folder, archive *out, const struct stat &self) {
    size_t slash = folder.find_last_of('/');
    std::string parentPrefix = slash == std::string::npos ? "" : folder.substr(0, slash + 1);
    archive *disk = archiveLib.archive_read_disk_new();
    if (!disk) return false;
    archiveLib.archive_read_disk_set_symlink_physical(disk);
    archiveLib.archive_read_disk_set_standard_lookup(disk);
    bool ok = archiveLib.archive_read_disk_open(disk, folder.c_str()) == ARCHIVE_OK;
    archive_entry *entry = archiveLib.archive_entry_new();
    while (ok) {
        archiveLib.archive_entry_clear(entry);
        int rc = archiveLib.archive_read_next_header2(disk, entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            ok = false;
            break;
        }
        std::string name = archiveLib.archive_entry_pathname(entry);
        if (name.compare(0, parentPrefix.size(), parentPrefix) == 0) name = name.substr(parentPrefix.size());
        if (name.empty()) name = "."; // the folder "/" itself
        archiveLib.archive_entry_set_pathname(entry, name.c_str());
        const struct stat *status = archiveLib.archive_entry_stat(entry);
        if (status && status->st_dev == self.st_dev && status->st_ino == self.st_ino) continue;
        archiveLib.archive_read_disk_descend(disk);
        rc = archiveLib.archive_write_header(out, entry);
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            ok = false;
            break;
        }
        if (archiveLib.archive_entry_filetype(entry) == AE_IFREG && archiveLib.archive_entry_size(entry) > 0)
            ok = copyEntryData(disk, out);
    }
    archiveLib.archive_entry_free(entry);
    archiveLib.archive_read_close(disk);
    archiveLib.archive_read_free(disk);
    return ok;
}

// ---- Tar extraction -------------------------------------------------------

enum class Compression { None, Gzip, Bzip2, Compress };

Compression compressionByName(const std::string &path) {
    if (path.find(".tar.gz") != std::string::npos || path.find(".tgz") != std::string::npos)
        return Compression::Gzip;
    if (path.find(".tar.bz2") != std::string::npos) return Compression::Bzip2;
    if (path.find(".tar.Z") != std::string::npos) return Compression::Compress;
    return Compression::None;
}

// Leading "/" dropped: such an entry lands inside the target like any other.
void makeRelative(archive_entry *entry) {
    const char *name = archiveLib.archive_entry_pathname(entry);
    if (name && name[0] == '/') {
        std::string relative(name);
        relative.erase(0, relative.find_first_not_of('/'));
        archiveLib.archive_entry_set_pathname(entry, relative.c_str());
    }
    const char *link = archiveLib.archive_entry_hardlink(entry);
    if (link && link[0] == '/') {
        std::string relative(link);
        relative.erase(0, relative.find_first_not_of('/'));
        archiveLib.archive_entry_set_hardlink(entry, relative.c_str());
    }
}

// Whether a symbolic link's target, read from the link's own folder, stays
// inside the extraction root: not absolute, and no ".." climbs above the root.
bool linkStaysInside(const char *name, const char *target) {
    if (!name || !target || !*target || target[0] == '/') return false;
    std::string path(name);
    const size_t slash = path.find_last_of('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    path += target;
    long depth = 0;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

// Regular files, folders and links (symbolic or hard) are made; devices,
// FIFOs and sockets never are, whatever the archive says (run as root, the
// disk writer would make them). A symbolic link pointing out of the root is
// never made either: a program saving into the folder would write through it.
bool extractableKind(archive_entry *entry) {
    if (archiveLib.archive_entry_hardlink(entry)) return true;
    const mode_t kind = archiveLib.archive_entry_filetype(entry);
    if (kind == AE_IFLNK)
        return linkStaysInside(archiveLib.archive_entry_pathname(entry),
                               archiveLib.archive_entry_symlink(entry));
    return kind == AE_IFREG || kind == AE_IFDIR;
}

// Extracts with paths relative to the current folder. The secure flags refuse
// "..", absolute paths and any path that passes through a symbolic link.
// Entries of other kinds are skipped and counted in *skipped. Answers the
// number of entries written, or -1 on failure.
// A tar reader for the compression; null when none can be made.
archive *newTarReader(Compression compression) {
    archive *in = archiveLib.archive_read_new();
    if (!in) return nullptr;
    archiveLib.archive_read_support_format_tar(in);
    switch (compression) {
    case Compression::Gzip:
        archiveLib.archive_read_support_filter_gzip(in);
        break;
    case Compression::Bzip2:
        archiveLib.archive_read_support_filter_bzip2(in);
        break;
    case Compression::Compress:
        archiveLib.archive_read_support_filter_compress(in);
        break;
    case Compression::None:
        break;
    }
    return in;
}

// A name that stays below the folder it is extracted into: not empty, not
// absolute, no ".." element.
bool relativeInside(const char *name) {
    if (!name || !*name || name[0] == '/') return false;
    const std::string path(name);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// Reads the compressed stream to its end, so a damaged stream or a wrong
// check sum in its trailer (gzip CRC and length, bzip2 block and stream CRCs)
// shows before anything is written. The number of bytes it holds, or -1.
int64_t streamLength(const std::string &archivePath, Compression compression) {
    if (compression == Compression::Gzip) {
        // zlib checks every member's trailer; the archive library's gzip reader does not.
        gzFile file = gzopen(archivePath.c_str(), "rb");
        if (!file) return -1;
        std::vector<char> buffer(65536);
        int64_t total = 0;
        int got = 0;
        while ((got = gzread(file, buffer.data(), unsigned(buffer.size()))) > 0)
            total += got;
        int error = Z_OK;
        gzerror(file, &error);
        const bool whole = got == 0 && error == Z_OK;
        return gzclose(file) == Z_OK && whole ? total : -1;
    }
    archive *in = archiveLib.archive_read_new();
    if (!in) return -1;
    archiveLib.archive_read_support_format_raw(in);
    if (compression == Compression::Bzip2)
        archiveLib.archive_read_support_filter_bzip2(in);
    else
        archiveLib.archive_read_support_filter_compress(in);
    int64_t total = -1;
    archive_entry *entry = nullptr;
    if (archiveLib.archive_read_open_filename(in, archivePath.c_str(), 65536) == ARCHIVE_OK &&
        archiveLib.archive_read_next_header(in, &entry) == ARCHIVE_OK) {
        char buffer[65536];
        la_ssize_t got = 0;
        total = 0;
        while ((got = archiveLib.archive_read_data(in, buffer, sizeof buffer)) > 0)
            total += got;
        if (got < 0) total = -1;
    }
    archiveLib.archive_read_free(in);
    return total;
}

// Made symbolic links whose target, resolved on disk (links made meanwhile
// included), leaves the root (the current folder) are removed. True when there was none.
bool linksStayInside(const std::vector<std::string> &links) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path root = fs::canonical(".", error);
    if (error) return false;
    bool inside = true;
    for (const std::string &link : links) {
        // Resolved from the link's folder: a target that does not exist yet
        // is still followed through the links on its way.
        const fs::path path = root / link;
        if (!fs::is_symlink(fs::symlink_status(path, error))) continue; // replaced by a later entry
        const fs::path target = fs::read_symlink(path, error);
        const fs::path resolved =
            error ? fs::path() : fs::weakly_canonical(path.parent_path() / target, error);
        bool ok = !error;
        if (ok) {
            auto rootPart = root.begin();
            auto part = resolved.begin();
            for (; rootPart != root.end() && part != resolved.end(); ++rootPart, ++part)
                if (*rootPart != *part) break;
            ok = rootPart == root.end();
        }
        if (!ok) {
            unlink(link.c_str());
            inside = false;
        }
    }
    return inside;
}

long extractHere(const std::string &archivePath, Compression compression, uint64_t cap, long *skipped) {
    if (compression != Compression::None) {
        const int64_t length = streamLength(archivePath, compression);
        if (length < 0 || uint64_t(length) > cap) return -1;
    }
    archive *in = newTarReader(compression);
    archive *out = archiveLib.archive_write_disk_new();
    if (!in || !out) {
        archiveLib.archive_read_free(in);
        archiveLib.archive_write_free(out);
        return -1;
    }
    archiveLib.archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                       ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                       ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    long count = 0;
    uint64_t written = 0;
    std::vector<std::string> links;
    bool ok = archiveLib.archive_read_open_filename(in, archivePath.c_str(), 65536) == ARCHIVE_OK;
    while (ok) {
        archive_entry *entry = nullptr;
        int rc = archiveLib.archive_read_next_header(in, &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            ok = false;
            break;
        }
        if (!extractableKind(entry)) {
            ++*skipped;
            continue; // its data, if any, is passed over by the next header read
        }
        makeRelative(entry);
        rc = archiveLib.archive_write_header(out, entry);
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            ok = false;
            break;
        }
        if (archiveLib.archive_entry_size(entry) > 0) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while ((rc = archiveLib.archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK) {
                written += size;
                if (written > cap ||
                    archiveLib.archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
                    rc = ARCHIVE_FATAL;
                    break;
                }
            }
            if (rc != ARCHIVE_EOF) {
                ok = false;
                break;
            }
        }
        if (archiveLib.archive_write_finish_entry(out) < ARCHIVE_WARN) {
            ok = false;
            break;
        }
        if (archiveLib.archive_entry_filetype(entry) == AE_IFLNK && !archiveLib.archive_entry_hardlink(entry))
            links.emplace_back(archiveLib.archive_entry_pathname(entry));
        ++count;
    }
    if (archiveLib.archive_write_close(out) != ARCHIVE_OK) ok = false;
    archiveLib.archive_read_free(in);
    archiveLib.archive_write_free(out);
    // A link resolved through another link can still leave the root.
    if (!linksStayInside(links)) ok = false;
    return ok ? count : -1;
}

// The extraction runs on a thread of its own whose current folder is the
// target: the folder change stays private to that thread (unshared file
// system attributes), so other threads and other extractions are unaffected.
long extractInto(const std::string &archivePath, const std::string &target, Compression compression,
                 uint64_t cap, long *skipped) {
    char *absolute = realpath(archivePath.c_str(), nullptr);
    if (!absolute) return -1;
    std::string source(absolute);
    free(absolute);
    long result = -1;
    std::thread worker([&] {
        if (unshare(CLONE_FS) != 0 || chdir(target.c_str()) != 0) return;
        result = extractHere(source, compression, cap, skipped);
    });
    worker.join();
    return result;
}

// ---- HTTP -----------------------------------------------------------------

const char kUserAgent[] = "MyChilkatClient/1.0";

struct CurlHandle {
    CURL *curl = curlLib.init();
    ~CurlHandle() {
        if (curl) curlLib.cleanup(curl);
    }
};

std::string readWhole(const std::string &path) {
    std::string data;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return data;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        data.append(buffer, got);
    fclose(file);
    return data;
}

// Peer and host name verified, TLS 1.2 or later, web protocols only, and an
// https address never redirected to plain http. The extra CA file is trusted
// beside the system store: the library's own bundle and the extra file go in
// together as one blob (a CA file option alone would replace the system
// bundle). `caBlob` must outlive the transfer.
bool setCommonOptions(CURL *curl, const char *url, std::string *caBlob) {
    const bool secure = strncasecmp(url, "https:", 6) == 0;
    bool ok =
        curlLib.setopt(curl, CURLOPT_URL, url) == CURLE_OK &&
        curlLib.setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curlLib.setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") == CURLE_OK &&
        curlLib.setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curlLib.setopt(curl, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
        curlLib.setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curlLib.setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curlLib.setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
        curlLib.setopt(curl, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK &&
        curlLib.setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curlLib.setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L) == CURLE_OK &&
        // A server that stops sending for 30 s ends the transfer instead of holding it forever.
        curlLib.setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
        curlLib.setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L) == CURLE_OK;
    if (!ok) return false;
    std::string extra = kivTlsCaFile();
    if (extra.empty()) return true;
    char *systemBundle = nullptr;
    curlLib.getinfo(curl, CURLINFO_CAINFO, &systemBundle);
    *caBlob = systemBundle ? readWhole(systemBundle) : std::string();
    *caBlob += "\n" + readWhole(extra);
    curl_blob blob{&(*caBlob)[0], caBlob->size(), CURL_BLOB_NOCOPY};
    return curlLib.setopt(curl, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
}

// The percent-done reporter: the caller hears each new whole percent once,
// and is asked whether to stop at every call of the transfer.
struct HttpProgress {
    std::string url;
    uint64_t total = 0; // from the HEAD request
    kivHttpProgressFn function = nullptr;
    kivHttpStopFn stop = nullptr;
    void *userData = nullptr;
    int lastPercent = -1;
};

int onTransferInfo(void *data, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t) {
    auto *progress = static_cast<HttpProgress *>(data);
    if (progress->stop && progress->stop(progress->userData)) return 1;
    if (!progress->function || downloadTotal <= 0) return 0;
    int percent = static_cast<int>(downloadNow * 100 / downloadTotal);
    if (percent <= progress->lastPercent) return 0;
    progress->lastPercent = percent;
    auto done = static_cast<uint64_t>(percent / 100.0 * static_cast<double>(progress->total));
    return progress->function(progress->url.c_str(), percent, done, progress->total, progress->userData) != 0;
}

// Only the stop question, for the HEAD request.
int onHeadInfo(void *data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto *progress = static_cast<HttpProgress *>(data);
    return progress->stop && progress->stop(progress->userData) ? 1 : 0;
}

// The expected size from a HEAD request; 0 when it fails, is stopped or names none.
uint64_t headLength(const char *url, HttpProgress *progress) {
    CurlHandle head;
    std::string caBlob;
    if (!head.curl || !setCommonOptions(head.curl, url, &caBlob)) return 0;
    curlLib.setopt(head.curl, CURLOPT_NOBODY, 1L);
    curlLib.setopt(head.curl, CURLOPT_XFERINFOFUNCTION, onHeadInfo);
    curlLib.setopt(head.curl, CURLOPT_XFERINFODATA, progress);
    curlLib.setopt(head.curl, CURLOPT_NOPROGRESS, 0L);
    if (curlLib.perform(head.curl) != CURLE_OK) return 0;
    curl_off_t length = -1;
    if (curlLib.getinfo(head.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return 0;
    return static_cast<uint64_t>(length);
}

// A short count makes the transfer fail.
size_t onData(char *data, size_t size, size_t count, void *replace) {
    return kivFileReplaceWrite(static_cast<KIV_FILE_REPLACE *>(replace), data, uint64_t(size) * count)
               ? size * count
               : 0;
}

} // namespace

int kivTarCreate(const char *folder, const char *output, int gzip) {
    if (!folder || !output || !*output || !isFolder(folder) || !archiveLoaded()) return 0;
    std::string root = withoutTrailingSlashes(folder);
    KIV_FILE_REPLACE *replace = kivFileReplaceOpen(output, 0666);
    if (!replace) return 0;
    const int fd = kivFileReplaceFd(replace);
    struct stat self;
    archive *out = archiveLib.archive_write_new();
    bool ok = fstat(fd, &self) == 0 && out && archiveLib.archive_write_set_format_gnutar(out) == ARCHIVE_OK &&
              (gzip ? archiveLib.archive_write_add_filter_gzip(out)
                    : archiveLib.archive_write_add_filter_none(out)) == ARCHIVE_OK &&
              archiveLib.archive_write_open_fd(out, fd) == ARCHIVE_OK && writeTree(root, out, self);
    if (out && archiveLib.archive_write_close(out) != ARCHIVE_OK) ok = false;
    archiveLib.archive_write_free(out);
    if (!ok) {
        kivFileReplaceCancel(replace);
        return 0;
    }
    return kivFileReplaceCommit(replace);
}

char *kivTarGzCreate(const char *folder, const char *outputFolder, const char *name, KivraneCStore *store) {
    if (!folder || !outputFolder || !name || !*name || !store || !isFolder(folder) || !isFolder(outputFolder))
        return nullptr;
    char *path = store->format("%s/%s.tar.gz", withoutTrailingSlashes(outputFolder).c_str(), name);
    return path && kivTarCreate(folder, path, 1) ? path : nullptr;
}

uint64_t kivExtractCap(const char *archivePath, const char *target) {
    struct stat archiveInfo;
    struct statvfs space;
    if (!archivePath || !target || stat(archivePath, &archiveInfo) != 0 || statvfs(target, &space) != 0)
        return 0;
    const uint64_t available = uint64_t(space.f_bavail) * space.f_frsize;
    const uint64_t room = available > KIV_EXTRACT_FREE_MARGIN ? available - KIV_EXTRACT_FREE_MARGIN : 0;
    return std::min(std::max(uint64_t(archiveInfo.st_size) * KIV_EXTRACT_MAX_RATIO, KIV_EXTRACT_MIN_CAP),
                    room);
}

int kivTarExtract(const char *archivePath, const char *target) {
    if (!archivePath || !target || !isFile(archivePath) || !archiveLoaded() ||
        !makeFolders(withoutTrailingSlashes(target)))
        return 0;
    Compression compression = compressionByName(archivePath);
    long skipped = 0;
    long count = extractInto(archivePath, target, compression, kivExtractCap(archivePath, target), &skipped);
    if (count < 0 || skipped > 0) return 0;
    return compression != Compression::None || count > 0 ? 1 : 0;
}

int kivTarCheckPlain(const char *archivePath) {
    if (!archivePath || !isFile(archivePath) || !archiveLoaded()) return 0;
    archive *in = newTarReader(compressionByName(archivePath));
    if (!in) return 0;
    bool ok = archiveLib.archive_read_open_filename(in, archivePath, 65536) == ARCHIVE_OK;
    long count = 0;
    while (ok) {
        archive_entry *entry = nullptr;
        const int rc = archiveLib.archive_read_next_header(in, &entry);
        if (rc == ARCHIVE_EOF) break;
        const mode_t kind = rc == ARCHIVE_OK ? archiveLib.archive_entry_filetype(entry) : 0;
        ok = (kind == AE_IFREG || kind == AE_IFDIR) && !archiveLib.archive_entry_hardlink(entry) &&
             !archiveLib.archive_entry_symlink(entry) &&
             relativeInside(archiveLib.archive_entry_pathname(entry));
        // Every byte is read, so a damaged or cut archive shows here and not half-way through placing it.
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int data = ARCHIVE_OK;
        while (ok && (data = archiveLib.archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK) {
        }
        if (ok && data != ARCHIVE_EOF) ok = false;
        ++count;
    }
    archiveLib.archive_read_free(in);
    return ok && count > 0 ? 1 : 0;
}

int kivArchiveExtract(const char *archivePath, const char *target) {
    return kivTarExtract(archivePath, target);
}

int kivHttpDownload(const char *url, const char *localPath, kivHttpProgressFn progress, void *userData) {
    return kivHttpDownloadStoppable(url, localPath, progress, nullptr, userData);
}

int kivHttpDownloadStoppable(const char *url, const char *localPath, kivHttpProgressFn progress,
                             kivHttpStopFn stop, void *userData) {
    if (!url || !*url || !localPath || !*localPath || !curlLoaded()) return 0;
    HttpProgress reporter;
    reporter.url = url;
    reporter.function = progress;
    reporter.stop = stop;
    reporter.userData = userData;
    reporter.total = headLength(url, &reporter);
    if (stop && stop(userData)) return 0;

    CurlHandle get;
    std::string caBlob;
    if (!get.curl || !setCommonOptions(get.curl, url, &caBlob)) return 0;
    KIV_FILE_REPLACE *replace = kivFileReplaceOpen(localPath, 0666);
    if (!replace) return 0;
    curlLib.setopt(get.curl, CURLOPT_FAILONERROR, 1L);
    curlLib.setopt(get.curl, CURLOPT_WRITEFUNCTION, onData);
    curlLib.setopt(get.curl, CURLOPT_WRITEDATA, replace);
    curlLib.setopt(get.curl, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
    curlLib.setopt(get.curl, CURLOPT_XFERINFODATA, &reporter);
    curlLib.setopt(get.curl, CURLOPT_NOPROGRESS, 0L);
    // The GET must announce its length and deliver all of it: a body that
    // ends with the connection could be cut anywhere, an empty one included.
    curl_off_t announced = -1, received = -1;
    if (curlLib.perform(get.curl) != CURLE_OK ||
        curlLib.getinfo(get.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK ||
        curlLib.getinfo(get.curl, CURLINFO_SIZE_DOWNLOAD_T, &received) != CURLE_OK || announced < 0 ||
        received != announced) {
        kivFileReplaceCancel(replace);
        return 0;
    }
    return kivFileReplaceCommit(replace);
}
