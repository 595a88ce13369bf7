// Diagnostic and report logs. A line is written whole under its log's mutex,
// so lines of several threads never mix; opening and rotating any log file
// also takes the process-wide file mutex (always after the log's own). The
// callback runs outside every lock.
#include "KivraneLog.h"

#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneMemory.h"
#include "KivraneSync.h"
#include "KivraneThread.h"
#include "KivraneTime.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const size_t kMessageSize = 3072;
const uint32_t kLastRotationSwept = 24; // rotated files above this number are never touched

struct Module {
    int enabled;
    char *name; // null = free slot
    uint32_t mask;
};

pthread_mutex_t gFileMutex = PTHREAD_MUTEX_INITIALIZER; // serialises opening and rotation of every log file
std::atomic<int> gDefaultModule{0};
std::atomic<uint64_t> gTextLogCounter{0};

std::string format(const char *pattern, va_list args) {
    char buffer[kMessageSize];
    int length = vsnprintf(buffer, sizeof buffer, pattern, args);
    return length < 0 ? std::string() : std::string(buffer);
}

// The non-empty pieces between CR and LF.
std::vector<std::string> splitLines(const char *text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (const char *at = text;; ++at) {
        if (*at == '\r' || *at == '\n' || *at == '\0') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
            if (*at == '\0') break;
        } else {
            piece += *at;
        }
    }
    return pieces;
}

std::string timeText() {
    char buffer[128] = {};
    kivTimeTextMs(buffer, sizeof buffer);
    return buffer;
}

} // namespace

struct KIV_LOG {
    pthread_mutex_t mutex; // guards everything below
    char *name;
    char *directory; // null: no file
    char *path;
    uint32_t rotation;
    uint32_t maxSize;
    FILE *file;
    KIV_LOG_CALLBACK callback;
    void *userData;
    int append;
    Module modules[KIV_LOG_MODULES];
};

struct KIV_TEXT_LOG {
    char *path;
    pthread_mutex_t mutex; // guards the stream
    FILE *file;
    char *buffer; // the stream's: a report of many megabytes goes out in few writes
};

namespace {

std::string rotatedPath(const KIV_LOG *log, uint32_t number) {
    char buffer[4096];
    snprintf(buffer, sizeof buffer, "%s/%s_%03u.log", log->directory, log->name, number);
    return buffer;
}

bool exists(const std::string &path) {
    return kivFileExists(path.c_str(), 0) == 0;
}

// Opens the log's file (log mutex held); false when it cannot be opened.
bool openLog(KIV_LOG *log) {
    pthread_mutex_lock(&gFileMutex);
    if (log->append) {
        log->file = kivFileOpen(log->path, "a");
    } else {
        for (uint32_t n = log->rotation; n <= kLastRotationSwept; ++n)
            if (exists(rotatedPath(log, n))) kivFileDelete(rotatedPath(log, n).c_str());
        for (uint32_t n = log->rotation; n >= 1; --n)
            if (exists(rotatedPath(log, n)))
                rename(rotatedPath(log, n).c_str(), rotatedPath(log, n + 1).c_str());
        if (exists(log->path)) kivFileCopy(log->path, rotatedPath(log, 1).c_str());
        log->file = kivFileOpen(log->path, "w+");
        if (log->file) {
            fprintf(log->file, "Log started on %s...\n", timeText().c_str());
            fflush(log->file);
        }
    }
    pthread_mutex_unlock(&gFileMutex);
    return log->file != nullptr;
}

// Writes one line (log mutex held), then starts a new file past the size limit.
void writeLine(KIV_LOG *log, const std::string &time, const char *moduleName, const char *levelText,
               const std::string &message) {
    if (!log->file) return;
    fputs(time.c_str(), log->file);
    fputc(' ', log->file);
    fprintf(log->file, "%-10.10s ", moduleName);
    fprintf(log->file, "%-7.7s%s", levelText, "");
    fputs(": ", log->file);
    size_t written = fwrite(message.data(), 1, message.size(), log->file);
    if (written < message.size()) printf("ERROR writing to log (ret = %u)\n", static_cast<unsigned>(written));
    fflush(log->file);
    struct stat status;
    if (log->maxSize == 0 || stat(log->path, &status) != 0 ||
        static_cast<uint64_t>(status.st_size) <= log->maxSize)
        return;
    fprintf(log->file, "Maximum file size reached size:%u, max:%u. Closing log...\n",
            static_cast<unsigned>(status.st_size), log->maxSize);
    fflush(log->file);
    kivFileClose(log->file);
    log->file = nullptr;
    if (log->append) kivFileDelete(log->path);
    openLog(log); // on failure the log goes on without a file
}

int printLine(KIV_LOG *log, int module, uint32_t level, const std::string &message) {
    if (module < 0 || module >= KIV_LOG_MODULES) return 0;
    pthread_mutex_lock(&log->mutex);
    const Module &slot = log->modules[module];
    bool passes = (slot.enabled || (level & KIV_LOG_ALWAYS)) && (level & slot.mask);
    if (!passes) {
        pthread_mutex_unlock(&log->mutex);
        return 0;
    }
    const char *levelText = kivLogLevelName(level);
    std::string time = timeText();
    std::string moduleName = slot.name ? slot.name : "";
    writeLine(log, time, moduleName.c_str(), levelText, message);
    KIV_LOG_CALLBACK callback = log->callback;
    void *userData = log->userData;
    pthread_mutex_unlock(&log->mutex);
    if (callback) callback(log->name, module, level, time.c_str(), levelText, message.c_str(), userData);
    return 1;
}

void releaseLog(KIV_LOG *log) {
    if (log->file) kivFileClose(log->file);
    for (Module &slot : log->modules)
        if (slot.name) KIV_FREE(slot.name);
    if (log->name) KIV_FREE(log->name);
    if (log->directory) KIV_FREE(log->directory);
    if (log->path) KIV_FREE(log->path);
    pthread_mutex_destroy(&log->mutex);
    KIV_FREE(log);
}

} // namespace

const char *kivLogLevelName(uint32_t level) {
    switch (level) {
    case KIV_LOG_DETAIL:
        return "DETAIL";
    case KIV_LOG_TRACE:
        return "TRACE";
    case KIV_LOG_INFO:
        return "INFO";
    case KIV_LOG_ERROR:
        return "ERROR";
    case KIV_LOG_WARN:
        return "WARN";
    case KIV_LOG_FATAL:
        return "FATAL";
    default:
        return "?????";
    }
}

KIV_LOG *kivLogCreate(const char *name, const char *directory, int append) {
    if (!name) return nullptr;
    auto *log = static_cast<KIV_LOG *>(KIV_MALLOC(sizeof(KIV_LOG)));
    if (!log) return nullptr;
    memset(log, 0, sizeof *log);
    pthread_mutex_init(&log->mutex, nullptr);
    log->name = KIV_STRDUP(name);
    log->rotation = 10;
    log->maxSize = 0x100000;
    log->append = append;
    log->modules[0] = {1, KIV_STRDUP("SERVER"), 0x3f};
    gDefaultModule = 0;
    if (!log->name || !log->modules[0].name) {
        releaseLog(log);
        return nullptr;
    }
    if (!directory) return log;
    log->directory = KIV_STRDUP(directory);
    std::string path = std::string(directory) + "/" + name + ".log";
    log->path = KIV_STRDUP(path.c_str());
    pthread_mutex_lock(&log->mutex);
    bool opened = log->directory && log->path && openLog(log);
    pthread_mutex_unlock(&log->mutex);
    if (!opened) {
        releaseLog(log);
        return nullptr;
    }
    return log;
}

void kivLogFree(KIV_LOG *log) {
    if (log) releaseLog(log);
}

int kivLogModuleAdd(KIV_LOG *log, const char *name) {
    if (!log || !name) return -1;
    pthread_mutex_lock(&log->mutex);
    int found = -1, freeSlot = -1;
    for (int i = 0; i < KIV_LOG_MODULES && found < 0; ++i) {
        if (log->modules[i].name && strcasecmp(log->modules[i].name, name) == 0) found = i;
        if (!log->modules[i].name && freeSlot < 0) freeSlot = i;
    }
    if (found < 0 && freeSlot >= 0) {
        char *copy = KIV_STRDUP(name);
        if (copy) {
            log->modules[freeSlot] = {1, copy, 0};
            found = freeSlot;
        }
    }
    pthread_mutex_unlock(&log->mutex);
    return found;
}

int kivLogModuleSetMask(KIV_LOG *log, int module, uint32_t mask) {
    if (!log || module < 0 || module >= KIV_LOG_MODULES) return 0;
    pthread_mutex_lock(&log->mutex);
    log->modules[module].mask = mask;
    pthread_mutex_unlock(&log->mutex);
    return 1;
}

int kivLogModuleEnable(KIV_LOG *log, int module, int enabled) {
    if (!log || module < 0 || module >= KIV_LOG_MODULES) return 0;
    pthread_mutex_lock(&log->mutex);
    log->modules[module].enabled = enabled;
    pthread_mutex_unlock(&log->mutex);
    return 1;
}

const char *kivLogModuleName(KIV_LOG *log, int module) {
    if (!log || module < 0 || module >= KIV_LOG_MODULES) return "????";
    return log->modules[module].name;
}

int kivLogSetCallback(KIV_LOG *log, KIV_LOG_CALLBACK callback, void *userData) {
    if (!log) return 0;
    pthread_mutex_lock(&log->mutex);
    log->callback = callback;
    log->userData = userData;
    pthread_mutex_unlock(&log->mutex);
    return 1;
}

int kivLogSetMaxSize(KIV_LOG *log, uint32_t bytes) {
    if (!log) return 0;
    pthread_mutex_lock(&log->mutex);
    log->maxSize = bytes;
    pthread_mutex_unlock(&log->mutex);
    return 1;
}

int kivLogSetRotation(KIV_LOG *log, uint32_t count) {
    if (!log) return 0;
    pthread_mutex_lock(&log->mutex);
    log->rotation = count;
    pthread_mutex_unlock(&log->mutex);
    return 1;
}

int kivLogPrintModule(KIV_LOG *log, int module, uint32_t level, const char *format, ...) {
    if (!log || !format) return 0;
    va_list args;
    va_start(args, format);
    std::string message = ::format(format, args);
    va_end(args);
    return printLine(log, module, level, message);
}

int kivLogPrint(KIV_LOG *log, uint32_t level, const char *format, ...) {
    if (!log || !format) return 0;
    va_list args;
    va_start(args, format);
    std::string message = ::format(format, args);
    va_end(args);
    return printLine(log, gDefaultModule, level, message);
}

int kivLogPrintLines(KIV_LOG *log, int module, uint32_t level, const char *text) {
    if (!log || !text) return 1;
    for (const std::string &piece : splitLines(text))
        kivLogPrintModule(log, module, level, "%s\n", piece.c_str());
    return 1;
}

namespace {
const size_t kTextLogBuffer = 64 * 1024;
} // namespace

KIV_TEXT_LOG *kivTextLogCreate(const char *folder) {
    if (!folder || !kivIsDirectory(folder)) return nullptr;
    char path[4096];
    snprintf(path, sizeof path, "%s/%p%zu.txt", folder, static_cast<const void *>(folder),
             static_cast<size_t>(++gTextLogCounter));
    auto *log = static_cast<KIV_TEXT_LOG *>(KIV_MALLOC(sizeof(KIV_TEXT_LOG)));
    if (!log) return nullptr;
    log->path = KIV_STRDUP(path);
    pthread_mutex_init(&log->mutex, nullptr);
    log->buffer = nullptr;
    log->file = log->path ? kivFileOpen(log->path, "a+") : nullptr;
    if (!log->file) {
        kivTextLogDelete(log);
        return nullptr;
    }
    log->buffer = static_cast<char *>(KIV_MALLOC(kTextLogBuffer));
    if (log->buffer) setvbuf(log->file, log->buffer, _IOFBF, kTextLogBuffer);
    return log;
}

int kivTextLogPrint(KIV_TEXT_LOG *log, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int written = kivTextLogPrintV(log, format, args);
    va_end(args);
    return written;
}

int kivTextLogPrintV(KIV_TEXT_LOG *log, const char *format, va_list args) {
    if (!log || !format || !log->file) return 0;
    // Most lines fit the stack block; a longer one (a report line naming a
    // deep path) is made again in a block of its own size, never cut.
    char local[kMessageSize];
    std::string longer;
    const char *message = local;
    va_list again;
    va_copy(again, args);
    const int needed = vsnprintf(local, sizeof local, format, args);
    if (needed < 0) {
        local[0] = '\0';
    } else if (size_t(needed) >= sizeof local) {
        longer.resize(size_t(needed) + 1);
        vsnprintf(&longer[0], longer.size(), format, again);
        message = longer.c_str();
    }
    va_end(again);
    return kivTextLogWrite(log, message);
}

int kivTextLogWrite(KIV_TEXT_LOG *log, const char *message) {
    if (!log || !message || !log->file) return 0;
    char time[128] = {};
    kivTimeTextMs(time, sizeof time);
    const size_t timeLength = strlen(time);
    // Each non-empty piece between CR and LF as one line; a line that fits the
    // stack block is put together there and written at once.
    // The file's own lock is taken once for the message, not once a line: a
    // message of many lines (a group of a walk's) is written line by line.
    char line[kMessageSize];
    pthread_mutex_lock(&log->mutex);
    flockfile(log->file);
    for (const char *at = message; *at;) {
        const size_t length = strcspn(at, "\r\n");
        if (length && timeLength + 2 + length + 1 <= sizeof line) {
            memcpy(line, time, timeLength);
            memcpy(line + timeLength, ": ", 2);
            memcpy(line + timeLength + 2, at, length);
            line[timeLength + 2 + length] = '\n';
            fwrite_unlocked(line, 1, timeLength + 2 + length + 1, log->file);
        } else if (length) {
            fwrite_unlocked(time, 1, timeLength, log->file);
            fwrite_unlocked(": ", 1, 2, log->file);
            fwrite_unlocked(at, 1, length, log->file);
            fputc_unlocked('\n', log->file);
        }
        at += length;
        if (*at) ++at;
    }
    funlockfile(log->file);
    pthread_mutex_unlock(&log->mutex);
    return 1;
}

namespace {

// A report of many megabytes is read in pieces on several threads: the
// copy out of the file's pages is most of a read's time.
const uint64_t kPiecesFrom = 4u << 20;
const uint32_t kPieceReaders = 4;

struct PieceRead {
    int fd;
    char *text;
    uint64_t size, piece;
    uint32_t pieces;
    std::atomic<uint32_t> next{0};
    std::atomic<bool> failed{false};
};

void *pieceReader(void *argument) {
    auto *read = static_cast<PieceRead *>(argument);
    for (uint32_t index; (index = read->next++) < read->pieces && !read->failed.load();) {
        uint64_t at = uint64_t(index) * read->piece;
        const uint64_t end = std::min(read->size, at + read->piece);
        kivMemoryPrefault(read->text + at, end - at);
        while (at < end) {
            const ssize_t got = pread(read->fd, read->text + at, size_t(end - at), off_t(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                read->failed = true;
                break;
            }
            at += uint64_t(got);
        }
    }
    return nullptr;
}

// The file's first `size` bytes into the text; false when a piece fell short.
bool readInPieces(int fd, char *text, uint64_t size) {
    PieceRead read;
    read.fd = fd;
    read.text = text;
    read.size = size;
    const uint32_t readers = std::max<uint32_t>(
        1, std::min<uint32_t>(kPieceReaders, uint32_t(std::max<int32_t>(1, kivCpuCountStd()))));
    read.piece = (size + readers - 1) / readers;
    read.pieces = uint32_t((size + read.piece - 1) / read.piece);
    kivThreadRunWorkers("TEXT_LOG_READ", readers, pieceReader, &read);
    return !read.failed.load() && read.next.load() >= read.pieces;
}

} // namespace

char *kivTextLogRead(KIV_TEXT_LOG *log) {
    return kivTextLogReadSized(log, nullptr);
}

char *kivTextLogReadSized(KIV_TEXT_LOG *log, uint64_t *textLength) {
    if (textLength) *textLength = 0;
    if (!log || !log->file) return nullptr;
    pthread_mutex_lock(&log->mutex);
    fflush(log->file);
    // Read into one block of the file's size (a report can run to many
    // megabytes), grown only if the file is longer than its status said. Its
    // pages are made present before the read: a fault per page costs more
    // than the copy. A report read in pieces lies on large pages, each reader
    // making its piece's present, so that the thread sending it next does
    // not touch every small page for the first time.
    struct stat status;
    uint64_t capacity = fstat(fileno(log->file), &status) == 0 ? uint64_t(status.st_size) : 0;
    auto *text = static_cast<char *>(KIV_MALLOC(capacity + 1));
    const bool inPieces = text && capacity >= kPiecesFrom;
    if (inPieces)
        kivMemoryLargePages(text, capacity + 1);
    else if (text)
        kivMemoryPrefault(text, capacity + 1);
    uint64_t length = 0;
    // What the status counted in pieces, the rest (if the file is longer) as below.
    if (inPieces && readInPieces(fileno(log->file), text, capacity)) length = capacity;
    if (text && fseek(log->file, long(length), SEEK_SET) == 0) {
        for (;;) {
            if (length == capacity) {
                const int next = fgetc(log->file);
                if (next == EOF) break;
                auto *grown = static_cast<char *>(KIV_REALLOC(text, capacity * 2 + 65536 + 1));
                if (!grown) {
                    KIV_FREE(text);
                    text = nullptr;
                    break;
                }
                text = grown;
                capacity = capacity * 2 + 65536;
                text[length++] = char(next);
            }
            const size_t got = fread(text + length, 1, size_t(capacity - length), log->file);
            if (got == 0) break;
            length += got;
        }
    }
    clearerr(log->file);
    fseek(log->file, 0, SEEK_END);
    pthread_mutex_unlock(&log->mutex);
    if (text && length == 0) {
        KIV_FREE(text);
        text = nullptr;
    }
    if (text) text[length] = '\0';
    if (text && textLength) *textLength = length;
    return text;
}

uint64_t kivTextLogSize(KIV_TEXT_LOG *log) {
    if (!log || !log->file) return 0;
    pthread_mutex_lock(&log->mutex);
    fflush(log->file);
    struct stat status;
    const uint64_t size = fstat(fileno(log->file), &status) == 0 ? uint64_t(status.st_size) : 0;
    pthread_mutex_unlock(&log->mutex);
    return size;
}

uint32_t kivTextLogReadAt(KIV_TEXT_LOG *log, uint64_t at, void *buffer, uint32_t capacity) {
    if (!log || !log->file || !buffer || !capacity) return 0;
    pthread_mutex_lock(&log->mutex);
    fflush(log->file);
    ssize_t got;
    do {
        got = pread(fileno(log->file), buffer, capacity, off_t(at));
    } while (got < 0 && errno == EINTR);
    pthread_mutex_unlock(&log->mutex);
    return got > 0 ? uint32_t(got) : 0;
}

void kivTextLogDelete(KIV_TEXT_LOG *log) {
    if (!log) return;
    if (log->file) kivFileClose(log->file);
    if (log->buffer) KIV_FREE(log->buffer);
    if (log->path) {
        kivFileDelete(log->path);
        KIV_FREE(log->path);
    }
    pthread_mutex_destroy(&log->mutex);
    KIV_FREE(log);
}
