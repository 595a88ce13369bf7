// The library's logs. KIV_LOG: one diagnostic file per log, lines of time,
// module and level, filtered per module by level bits, limited in size and
// rotated into numbered files "%s/%s_%03u.log"; each line that passes can
// also go to a callback. ERROR, WARN and FATAL lines pass a switched-off
// module. KIV_TEXT_LOG: a plain report file of time-stamped lines that can be
// read back whole. Every call accepts a null log and then does nothing.
#pragma once

#include <cstdarg>
#include <cstdint>

struct KIV_LOG;
struct KIV_TEXT_LOG;

enum {
    KIV_LOG_DETAIL = 0x01,
    KIV_LOG_TRACE = 0x02,
    KIV_LOG_INFO = 0x04,
    KIV_LOG_ERROR = 0x08,
    KIV_LOG_WARN = 0x10,
    KIV_LOG_FATAL = 0x20,
};
const uint32_t KIV_LOG_ALWAYS = KIV_LOG_ERROR | KIV_LOG_WARN | KIV_LOG_FATAL; // pass a disabled module
const int KIV_LOG_MODULES = 128;

// Called outside the log's lock, possibly from several threads at once.
typedef void (*KIV_LOG_CALLBACK)(const char *logName, int module, uint32_t level, const char *timeText,
                                 const char *levelText, const char *message, void *userData);

// A log named `name` writing "%s/%s.log" in `directory` (no file for a null
// directory). `append`: nonzero keeps appending to one file (deleted and
// started again when it outgrows the limit); zero rotates at every open.
// Rotation 10, limit 1 MiB, module "SERVER" in slot 0 with all levels (and made
// the process-wide default module). Null for a null name or when the file
// cannot be opened.
KIV_LOG *kivLogCreate(const char *name, const char *directory, int append);
// Closes the file and frees the log. The program's own logs live to the end;
// this is for logs with a shorter life.
void kivLogFree(KIV_LOG *log);

// The slot of that name (letter case ignored), else a new enabled slot with
// no levels; -1 for null arguments or when all 128 are taken.
int kivLogModuleAdd(KIV_LOG *log, const char *name);
int kivLogModuleSetMask(KIV_LOG *log, int module, uint32_t mask);
int kivLogModuleEnable(KIV_LOG *log, int module, int enabled);
// The slot's name (null for a free slot); "????" for a null log or a bad index.
const char *kivLogModuleName(KIV_LOG *log, int module);
int kivLogSetCallback(KIV_LOG *log, KIV_LOG_CALLBACK callback, void *userData);
// 0 = no size limit.
int kivLogSetMaxSize(KIV_LOG *log, uint32_t bytes);
int kivLogSetRotation(KIV_LOG *log, uint32_t count);

// 1 when the line passed the module's filter. Messages are cut at 3071
// characters; the caller ends them with "\n".
int kivLogPrintModule(KIV_LOG *log, int module, uint32_t level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// The same for the process-wide default module.
int kivLogPrint(KIV_LOG *log, uint32_t level, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Each non-empty piece of the text between CR and LF as its own line, as plain text.
int kivLogPrintLines(KIV_LOG *log, int module, uint32_t level, const char *text);
// "DETAIL", "TRACE", "INFO", "ERROR", "WARN", "FATAL"; "?????" for anything else.
const char *kivLogLevelName(uint32_t level);

// A report file "%s/%p%zu.txt" in an existing folder; null otherwise.
KIV_TEXT_LOG *kivTextLogCreate(const char *folder);
// Each non-empty piece of the message between LF and CR as "time: piece\n". 1 when written.
int kivTextLogPrint(KIV_TEXT_LOG *log, const char *format, ...) __attribute__((format(printf, 2, 3)));
int kivTextLogPrintV(KIV_TEXT_LOG *log, const char *format, va_list args);
// The lines of a text made already, as kivTextLogPrint(log, "%s", text)
// writes them, without passing the text through the formatter. 1 when written.
int kivTextLogWrite(KIV_TEXT_LOG *log, const char *text);
// The whole file as a terminated text the caller frees (KIV_FREE); null when empty.
char *kivTextLogRead(KIV_TEXT_LOG *log);
// The same, and the text's length (its terminating zero left out) in `length` when given.
char *kivTextLogReadSized(KIV_TEXT_LOG *log, uint64_t *length);
// The text's length so far, everything printed before the call included; 0 when empty.
uint64_t kivTextLogSize(KIV_TEXT_LOG *log);
// Up to `capacity` bytes of the text from offset `at` into `buffer`: the count
// read, 0 at the end or on failure. Lets a long text be sent in pieces.
uint32_t kivTextLogReadAt(KIV_TEXT_LOG *log, uint64_t at, void *buffer, uint32_t capacity);
// Closes and deletes the file and frees the log.
void kivTextLogDelete(KIV_TEXT_LOG *log);
