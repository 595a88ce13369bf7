// Small synchronisation and log classes of the standard-library part: a
// system-wide named mutex (a lock file under the runtime folder), a list of
// time-stamped lines, a text log with one stream per category, an idle timer,
// a stopwatch and the hardware thread count. Durations come from the process
// clock (KivraneTime.h), so tests may run them fast or by hand.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Excludes other processes, and other objects of the same name, while held.
// On Linux it is an exclusive flock on "<runtime folder>/kivrane-global-<name>.lock";
// the kernel drops it when the holder exits or crashes, so no dead holder can
// lock others out.
class kivGlobalMutex {
  public:
    explicit kivGlobalMutex(std::string name) : name_(std::move(name)) {}
    ~kivGlobalMutex() { release(); }
    kivGlobalMutex(const kivGlobalMutex &) = delete;
    kivGlobalMutex &operator=(const kivGlobalMutex &) = delete;

    // Waits without a time limit until the lock is held; true then (also when
    // this object already holds it). False with "CreateMutex failed: <errno>\n"
    // on standard error when the lock file cannot be opened or locked.
    bool acquire();
    // Takes the lock only when no one holds it, without waiting; true then
    // (also when this object already holds it). False when another holder
    // has it, and, with the same report as acquire, when it cannot be taken.
    bool tryAcquire();
    // Gives the lock up; harmless when not held.
    void release();
    bool held() const { return fd_ >= 0; }
    const std::string &name() const { return name_; }
    // The lock file that stands for the system-wide name.
    std::string path() const;

  private:
    bool take(bool wait);
    std::string name_;
    int fd_ = -1; // open lock file while held, else -1
};

// A list of "[time] [level] message" lines, oldest first.
class kivLineLog {
  public:
    kivLineLog() = default;
    // Makes the log empty.
    void init();
    // Level 0 "Info", 1 "Warning", 2 "Error", other "Unknown"; the message is
    // cut to 4095 bytes; no line end is added.
    void add(int32_t level, const char *format, ...) __attribute__((format(printf, 3, 4)));
    // All lines joined with "\n" (none after the last).
    std::string text();
    size_t lineCount();

  private:
    std::mutex lock_; // guards lines_
    std::vector<std::string> lines_;
};

// A report log: every line goes to the main stream and to the stream of its
// category ("Error", "Hash", ...), made on first use.
class kivStreamLogBuffer;

class kivZlibCompressor;

class kivStreamLog {
  public:
    kivStreamLog();
    ~kivStreamLog();
    // Moves every line of the buffer in, in the buffer's order, under one
    // taking of the lock; the buffer is left empty.
    void append(kivStreamLogBuffer &buffer);
    // Writes "<local time> : <name> : <message>" (never cut); nothing for a null or empty name.
    void print(const char *name, const char *format, ...) __attribute__((format(printf, 3, 4)));
    // Lines of that category's stream; 0 for null, empty or unknown names.
    int64_t lineCount(const char *name);
    std::string mainText();
    // The text of one category's stream; "" when it has none.
    std::string text(const char *name);

  private:
    // The main stream's text as pieces in order. A large hand-over becomes a
    // piece whole, its block taken from the giver (who gets an emptied block
    // back to write its next lines in): its text is not copied. Smaller text
    // is copied into the last piece while it has room, else into a new one
    // (larger, up to 1 MiB). A piece's text never moves once written; once
    // another piece follows it, it is kept compressed (a long transfer's
    // report holds a line per file) but for the last few megabytes, its text
    // made again when it is read, and its block is kept for the next piece or
    // giver.
    struct Piece {
        std::string text;            // empty once packed
        std::vector<uint8_t> packed; // the zlib stream of the text, when packed
        size_t size = 0;             // of the text, packed or not
        bool whole = false;          // a giver's block taken whole
    };
    struct Pieces {
        std::vector<std::unique_ptr<Piece>> pieces;
        // Emptied blocks of pieces packed, a few at most: new pieces and
        // givers get them instead of fresh pages.
        std::vector<std::string> spares;
        // The blocks of the closed pieces not yet handed out to pack, and
        // the first of them (every piece before it was).
        size_t unpacked = 0;
        size_t nextToPack = 0;
        // Where the text went: at this offset of the last piece. `text` is
        // left empty, in a block with room for as much again. `full` is set
        // to a closed piece to pack now, when there is one.
        size_t add(std::string &text, Piece *&full);
        std::string joined() const;
        // The text of a piece; a packed one is made again in `scratch`,
        // which is kept for the next call on the same piece.
        const std::string &textOf(size_t piece, std::string &scratch, size_t &inScratch) const;
        // An emptied block with room for `room` bytes: a spare one when one is large enough.
        std::string blockOf(size_t room);
    };
    // Packs a closed piece, the log unlocked while the stream is made: only
    // the last piece is ever written.
    void pack(Piece *full);
    // A category's lines, kept as the runs of the main text they are (each
    // line is in both streams): its text is not stored twice.
    struct Span {
        size_t piece;
        size_t start, end; // within that piece
    };
    struct Stream {
        std::vector<Span> spans;
        void add(size_t piece, size_t start, size_t end);
        std::string joined(const Pieces &main) const;
        int64_t lines(const Pieces &main) const;
    };
    std::mutex lock_; // held for every whole operation; guards the members below
    Pieces main_;
    std::unordered_map<std::string, Stream> streams_;
    // The packer of the last piece packed, kept for the next one; null while
    // a thread packs with it (another packing meanwhile makes its own).
    std::unique_ptr<kivZlibCompressor> packer_;
};

// Lines of a kivStreamLog gathered by one thread (no lock) and handed over
// with kivStreamLog::append: many threads reporting line by line would queue
// on the log's one lock. Each line reads as kivStreamLog::print writes it,
// stamped when it is printed here.
class kivStreamLogBuffer {
  public:
    void print(const char *name, const char *format, ...) __attribute__((format(printf, 3, 4)));
    // The line print(name, "%s", <the parts joined>) writes, made without
    // formatting: for a line per file.
    void write(const char *name, std::initializer_list<std::string_view> parts);
    bool empty() const { return main_.empty(); }

  private:
    friend class kivStreamLog;
    void printList(const char *name, const char *format, va_list args);
    // Stamps a line of the category and gives its runs; endLine records the
    // line that began at `start` once its message is in.
    std::vector<std::pair<size_t, size_t>> *startLine(const char *name);
    void endLine(std::vector<std::pair<size_t, size_t>> &stream, size_t start);
    std::string main_;
    // Each category's lines as [start, end) runs of main_; few categories,
    // kept (emptied) across hand-overs.
    std::vector<std::pair<std::string, std::vector<std::pair<size_t, size_t>>>> streams_;
    int64_t stampSecond_ = -1;
    std::string stamp_;       // the local time text of stampSecond_
    int64_t clockSecond_ = 0; // the process clock's second when last read
    std::chrono::steady_clock::time_point stampRead_{};
    uint32_t linesSinceStamp_ = 0;
    // The last line's start ("<stamp> : <name> : ") for the second headSecond_
    // and the category streams_[headStream_].
    std::string head_;
    int64_t headSecond_ = -1;
    size_t headStream_ = 0;
};

// When something last happened.
class kivIdleTimer {
  public:
    kivIdleTimer();
    void touch();
    // True when more than `ms` milliseconds passed since the last touch (or construction).
    bool olderThan(int64_t ms);

  private:
    std::mutex lock_; // guards lastNs_
    int64_t lastNs_;
};

// Measures a duration; belongs to one thread (no lock).
class kivStopwatch {
  public:
    void start();
    // Only when running.
    void stop();
    // Milliseconds since start while running, else between start and stop.
    int64_t elapsedMs() const;

  private:
    int64_t startNs_ = 0;
    int64_t stopNs_ = 0;
    bool running_ = false;
};

// The standard library's hardware thread count, else the system's processor count.
int32_t kivCpuCountStd();
// The processors this process may run on (its affinity mask, which a process
// started pinned to a few cores has narrowed), else kivCpuCountStd().
int32_t kivCpuCountAllowed();
