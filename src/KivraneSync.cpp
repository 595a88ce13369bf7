// Small synchronisation and log classes. The named mutex is a lock file taken
// with flock: the lock belongs to the open file, is never inherited by child
// processes (close-on-exec) and dies with the process that holds it.
#include "KivraneSync.h"
#include "KivraneCompress.h"
#include "KivraneTime.h"
#include "PlatformFolders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sched.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

int64_t nowNs() {
    return int64_t(kivClockMonoUs()) * 1000;
}

// Local time of the process clock, whole seconds and the millisecond part.
void localTime(tm *out, int *ms) {
    KIV_TIMEVAL tv{};
    kivTimeOfDay(&tv);
    time_t secs = time_t(tv.tv_sec);
    if (!localtime_r(&secs, out)) *out = tm{};
    if (ms) *ms = tv.tv_usec / 1000;
}

const char *levelName(int32_t level) {
    switch (level) {
    case 0:
        return "Info";
    case 1:
        return "Warning";
    case 2:
        return "Error";
    default:
        return "Unknown";
    }
}

void reportLockFailure(int code) {
    std::cerr << "CreateMutex failed: " << code << "\n";
    std::cerr.flush();
}

} // namespace

// ---- kivGlobalMutex --------------------------------------------------------

std::string kivGlobalMutex::path() const {
    const std::string folder = platform::runtimeDir();
    return folder.empty() ? std::string() : folder + "/kivrane-global-" + name_ + ".lock";
}

bool kivGlobalMutex::acquire() {
    return take(true);
}

bool kivGlobalMutex::tryAcquire() {
    return take(false);
}

bool kivGlobalMutex::take(bool wait) {
    if (fd_ >= 0) return true;
    // The name becomes part of a file name: it must not reach another folder.
    if (name_.empty() || name_.find('/') != std::string::npos) {
        reportLockFailure(EINVAL);
        return false;
    }
    const std::string file = path();
    int fd = file.empty() ? -1 : open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file.empty()) errno = EACCES; // no folder of the user's own could be had
    if (fd < 0) {
        reportLockFailure(errno);
        return false;
    }
    int rc;
    do {
        rc = flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int code = errno;
        close(fd);
        if (code != EWOULDBLOCK) reportLockFailure(code);
        return false;
    }
    fd_ = fd;
    return true;
}

void kivGlobalMutex::release() {
    if (fd_ < 0) return;
    // The file stays: removing it would let a waiter lock an unlinked file
    // while a newcomer locks a fresh one.
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
}

// ---- kivLineLog ------------------------------------------------------------

void kivLineLog::init() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
}

void kivLineLog::add(int32_t level, const char *format, ...) {
    if (!format) return;
    char message[4096];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0) message[0] = '\0';

    tm local{};
    int ms = 0;
    localTime(&local, &ms);
    char stamp[64];
    size_t len = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(stamp + len, sizeof stamp - len, ".%03d", ms);

    std::string line;
    line.reserve(strlen(stamp) + strlen(message) + 20);
    line.append("[").append(stamp).append("] [").append(levelName(level)).append("] ").append(message);

    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(std::move(line));
}

std::string kivLineLog::text() {
    std::lock_guard<std::mutex> guard(lock_);
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i) out.push_back('\n');
        out += lines_[i];
    }
    return out;
}

size_t kivLineLog::lineCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_.size();
}

// ---- kivStreamLog ----------------------------------------------------------

kivStreamLog::kivStreamLog() {
    streams_.max_load_factor(1.0f);
    streams_.rehash(8);
}

kivStreamLog::~kivStreamLog() = default;

void kivStreamLog::print(const char *name, const char *format, ...) {
    if (!name || !*name || !format) return;
    kivStreamLogBuffer line;
    va_list args;
    va_start(args, format);
    line.printList(name, format, args);
    va_end(args);
    append(line);
}

namespace {
// Pieces made for copied text start this large and double up to
// kLargestPiece. Taking over every giver's text instead would leave it a
// fresh block to fill for every hand-over, and the log one block per
// hand-over to free: large blocks come from and go back to the system one by
// one, each costing page faults and an unmapping. So only a hand-over of at
// least kTakeWhole is taken whole, and its giver gets an emptied block back.
const size_t kFirstPiece = 4096;
const size_t kLargestPiece = size_t(1) << 20;
const size_t kTakeWhole = 16 * 1024;
// Closed pieces are packed, oldest first, once the blocks of those not yet
// packed pass kUnpackedMost. Packing is most of what a report costs, so a
// short report's text is never packed, as a long one's last megabytes are not.
const size_t kUnpackedMost = size_t(2) << 20;
// Emptied blocks kept for reuse: about one per thread handing over at once.
const size_t kSparesMost = 4;
} // namespace

std::string kivStreamLog::Pieces::blockOf(size_t room) {
    // The smallest spare that fits, unless it is far larger than asked for.
    size_t best = spares.size();
    for (size_t i = 0; i < spares.size(); ++i)
        if (spares[i].capacity() >= room && spares[i].capacity() <= 4 * room &&
            (best == spares.size() || spares[i].capacity() < spares[best].capacity()))
            best = i;
    std::string block;
    if (best < spares.size()) {
        block.swap(spares[best]);
        spares.erase(spares.begin() + std::ptrdiff_t(best));
    }
    block.reserve(room);
    return block;
}

size_t kivStreamLog::Pieces::add(std::string &text, Piece *&full) {
    full = nullptr;
    const bool whole = text.size() >= kTakeWhole;
    Piece *last = pieces.empty() ? nullptr : pieces.back().get();
    if (!whole && last && last->text.capacity() - last->text.size() >= text.size()) {
        const size_t at = last->text.size();
        last->text += text;
        last->size = last->text.size();
        text.clear(); // the giver keeps its room for its next lines
        return at;
    }
    // A new piece closes the last one.
    if (last) unpacked += last->text.capacity();
    if (unpacked > kUnpackedMost) {
        full = pieces[nextToPack++].get();
        unpacked -= full->text.capacity();
    }
    pieces.push_back(std::make_unique<Piece>());
    Piece &piece = *pieces.back();
    if (whole) {
        const size_t room = text.capacity();
        piece.text.swap(text);
        piece.whole = true;
        text = blockOf(room);
    } else {
        // Doubling while pieces are copied into; a piece taken whole starts the sizes again.
        const size_t room =
            last && !last->whole ? std::min(kLargestPiece, 2 * last->text.capacity()) : kFirstPiece;
        piece.text = blockOf(std::max(room, text.size()));
        piece.text += text;
        text.clear();
    }
    piece.size = piece.text.size();
    return 0;
}

const std::string &kivStreamLog::Pieces::textOf(size_t piece, std::string &scratch, size_t &inScratch) const {
    const Piece &from = *pieces[piece];
    if (from.packed.empty()) return from.text;
    if (inScratch != piece) {
        std::vector<uint8_t> bytes;
        kivDecompressCapped(KIV_COMPRESS_ZLIB, from.packed.data(), uint32_t(from.packed.size()),
                            uint32_t(from.size), bytes);
        scratch.assign(bytes.begin(), bytes.end());
        scratch.resize(from.size); // the spans stay within it whatever came out
        inScratch = piece;
    }
    return scratch;
}

std::string kivStreamLog::Pieces::joined() const {
    size_t size = 0;
    for (const auto &piece : pieces)
        size += piece->size;
    std::string out, scratch;
    size_t inScratch = SIZE_MAX;
    out.reserve(size);
    for (size_t piece = 0; piece < pieces.size(); ++piece)
        out += textOf(piece, scratch, inScratch);
    return out;
}

void kivStreamLog::pack(Piece *full) {
    // Only the last piece is written, and a closed piece is packed by the
    // one thread it was handed out to: its text stands still while it is
    // read here.
    // The fastest level: a report of a line per file packs a piece for every
    // few hundred files, and at the default level packing cost as much as
    // reading every file's status; its text packs only about a tenth larger.
    // Only the packed bytes are kept, not the block made for the most the
    // text could take. One packer serves piece after piece: making its state
    // and block for each would map fresh pages every time.
    std::unique_ptr<kivZlibCompressor> packer;
    {
        std::lock_guard<std::mutex> guard(lock_);
        packer.swap(packer_);
    }
    if (!packer) packer = std::make_unique<kivZlibCompressor>(kivZlibCompressor::kFastestLevel);
    std::vector<uint8_t> packed;
    const bool made = packer->compressToFit(full->text.data(), uint32_t(full->text.size()), packed);
    std::string text;
    std::lock_guard<std::mutex> guard(lock_);
    if (!packer_) packer_.swap(packer); // one not kept is freed when the lock is let go
    if (!made) return;
    full->packed = std::move(packed);
    full->text.swap(text);
    // Its block is kept for a later piece or giver in place of the smallest
    // kept; a block not kept is freed when the lock is let go.
    text.clear();
    std::vector<std::string> &spares = main_.spares;
    if (spares.size() < kSparesMost) {
        spares.push_back(std::move(text));
        return;
    }
    auto smallest =
        std::min_element(spares.begin(), spares.end(), [](const std::string &a, const std::string &b) {
            return a.capacity() < b.capacity();
        });
    if (smallest->capacity() < text.capacity()) smallest->swap(text);
}

void kivStreamLog::Stream::add(size_t piece, size_t start, size_t end) {
    if (start == end) return;
    if (!spans.empty() && spans.back().piece == piece && spans.back().end == start)
        spans.back().end = end; // lines of one category one after the other: one run
    else
        spans.push_back(Span{piece, start, end});
}

std::string kivStreamLog::Stream::joined(const Pieces &main) const {
    size_t size = 0;
    for (const Span &span : spans)
        size += span.end - span.start;
    std::string out, scratch;
    size_t inScratch = SIZE_MAX;
    out.reserve(size);
    for (const Span &span : spans)
        out.append(main.textOf(span.piece, scratch, inScratch), span.start, span.end - span.start);
    return out;
}

int64_t kivStreamLog::Stream::lines(const Pieces &main) const {
    int64_t count = 0;
    std::string scratch;
    size_t inScratch = SIZE_MAX;
    for (const Span &span : spans) {
        const char *text = main.textOf(span.piece, scratch, inScratch).data();
        count += std::count(text + span.start, text + span.end, '\n');
    }
    // A last line without a line end counts too.
    if (!spans.empty() && main.textOf(spans.back().piece, scratch, inScratch)[spans.back().end - 1] != '\n')
        ++count;
    return count;
}

void kivStreamLog::append(kivStreamLogBuffer &buffer) {
    if (buffer.empty()) return;
    Piece *full = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const size_t at = main_.add(buffer.main_, full);
        const size_t piece = main_.pieces.size() - 1;
        for (auto &stream : buffer.streams_) {
            if (stream.second.empty()) continue;
            Stream &into = streams_[stream.first];
            for (const std::pair<size_t, size_t> &run : stream.second)
                into.add(piece, at + run.first, at + run.second);
            stream.second.clear();
        }
    }
    if (full) pack(full);
}

void kivStreamLogBuffer::print(const char *name, const char *format, ...) {
    if (!name || !*name || !format) return;
    va_list args;
    va_start(args, format);
    printList(name, format, args);
    va_end(args);
}

std::vector<std::pair<size_t, size_t>> *kivStreamLogBuffer::startLine(const char *name) {
    // The process clock is read (under its lock) once per 10 ms of real time
    // or 64 lines, and the local time converted once per second of it: not per line.
    const auto real = std::chrono::steady_clock::now();
    if (stampSecond_ < 0 || ++linesSinceStamp_ >= 64 || real - stampRead_ >= std::chrono::milliseconds(10)) {
        KIV_TIMEVAL now{};
        kivTimeOfDay(&now);
        stampRead_ = real;
        linesSinceStamp_ = 0;
        clockSecond_ = int64_t(now.tv_sec);
    }
    if (clockSecond_ != stampSecond_) {
        time_t secs = time_t(clockSecond_);
        tm local{};
        if (!localtime_r(&secs, &local)) local = tm{};
        char stamp[64];
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        stamp_ = stamp;
        stampSecond_ = clockSecond_;
    }
    // A line begins as the line before did while the second and the category
    // are the same (most lines are a file's, one after another).
    if (headSecond_ != stampSecond_ || headStream_ >= streams_.size() ||
        streams_[headStream_].first != name) {
        headStream_ = streams_.size();
        for (size_t i = 0; i < streams_.size(); ++i)
            if (streams_[i].first == name) headStream_ = i;
        if (headStream_ == streams_.size())
            streams_.emplace_back(name, std::vector<std::pair<size_t, size_t>>());
        head_ = stamp_ + " : " + name + " : ";
        headSecond_ = stampSecond_;
    }
    main_ += head_;
    return &streams_[headStream_].second;
}

void kivStreamLogBuffer::endLine(std::vector<std::pair<size_t, size_t>> &stream, size_t start) {
    if (!stream.empty() && stream.back().second == start)
        stream.back().second = main_.size();
    else
        stream.emplace_back(start, main_.size());
}

void kivStreamLogBuffer::write(const char *name, std::initializer_list<std::string_view> parts) {
    if (!name || !*name) return;
    const size_t start = main_.size();
    std::vector<std::pair<size_t, size_t>> *stream = startLine(name);
    for (std::string_view part : parts)
        main_ += part;
    endLine(*stream, start);
}

void kivStreamLogBuffer::printList(const char *name, const char *format, va_list args) {
    const size_t start = main_.size();
    std::vector<std::pair<size_t, size_t>> *stream = startLine(name);
    // The message is formatted in place at the end of the text.
    const size_t at = main_.size();
    const size_t guess = 256;
    main_.resize(at + guess);
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(&main_[at], guess + 1, format, args);
    if (n > int(guess)) {
        main_.resize(at + size_t(n));
        vsnprintf(&main_[at], size_t(n) + 1, format, again);
    }
    va_end(again);
    main_.resize(at + size_t(std::max(n, 0)));
    endLine(*stream, start);
}

int64_t kivStreamLog::lineCount(const char *name) {
    if (!name || !*name) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    auto found = streams_.find(name);
    return found == streams_.end() ? 0 : found->second.lines(main_);
}

std::string kivStreamLog::mainText() {
    std::lock_guard<std::mutex> guard(lock_);
    return main_.joined();
}

std::string kivStreamLog::text(const char *name) {
    if (!name) return "";
    std::lock_guard<std::mutex> guard(lock_);
    auto found = streams_.find(name);
    return found == streams_.end() ? std::string() : found->second.joined(main_);
}

// ---- kivIdleTimer and kivStopwatch -----------------------------------------

kivIdleTimer::kivIdleTimer() : lastNs_(nowNs()) {}

void kivIdleTimer::touch() {
    std::lock_guard<std::mutex> guard(lock_);
    lastNs_ = nowNs();
}

bool kivIdleTimer::olderThan(int64_t ms) {
    std::lock_guard<std::mutex> guard(lock_);
    int64_t elapsedMs = (nowNs() - lastNs_) / 1000000;
    return ms < elapsedMs;
}

void kivStopwatch::start() {
    startNs_ = nowNs();
    running_ = true;
}

void kivStopwatch::stop() {
    if (!running_) return;
    running_ = false;
    stopNs_ = nowNs();
}

int64_t kivStopwatch::elapsedMs() const {
    int64_t end = running_ ? nowNs() : stopNs_;
    return (end - startNs_) / 1000000;
}

int32_t kivCpuCountStd() {
    unsigned n = std::thread::hardware_concurrency();
    if (n) return int32_t(n);
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    return cpus > 0 ? int32_t(cpus) : 1;
}

int32_t kivCpuCountAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return int32_t(CPU_COUNT(&set));
    return kivCpuCountStd();
}
