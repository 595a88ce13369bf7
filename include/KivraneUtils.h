// Small free-standing helpers of every layer: yes/no words, CRC-32, hex and
// rate texts, frame counts and frame-range splitting, a first-match pattern
// search, job identifiers, image and video extension lists, environment
// values, argument quoting, named locks that let one thread of many do a task,
// a running-program test, the elevated start and a socket send loop.
// Missing inputs give the failure result; texts go into a caller's buffer or
// store. Nothing here runs a command interpreter.
#pragma once

#include <cstddef>
#include <cstdint>

class KivraneCStore;

// ---- Words and numbers ----------------------------------------------------
// 1 for "yes", "true", "1", "turnon", "enabled", "enable"; 0 for "no",
// "false", "0", "turnoff", "disabled", "disable" (any case); else -1.
int kivTextToBool(const char *text);
// Two upper-case hex digits per byte; null (buffer untouched) unless size > 2 x count.
char *kivHexEncode(const void *bytes, size_t count, char *buffer, size_t size);
// "1,234,567".
char *kivNumberGroupText(uint64_t value, KivraneCStore *store);
// "%.2f gbits/sec" ... "bits/sec".
char *kivBitRateText(double bitsPerSecond, KivraneCStore *store);
// Bytes per second as "%.2f Gbps" ... "bps".
char *kivBandwidthText(double bytesPerSecond, KivraneCStore *store);
int kivCelsiusToFahrenheit(uint32_t celsius);

// ---- CRC-32 (reflected 0xEDB88320, preset and final complement) -----------
// Chains: pass 0 first, then each previous result.
uint32_t kivCrc32Update(uint32_t crc, const void *data, size_t length);
// "%X" of the CRC-32 of the text's bytes; "0" for an empty text, null for none.
char *kivCrc32Text(const char *text, KivraneCStore *store);

// ---- Frames ---------------------------------------------------------------
uint32_t kivFrameCount(int32_t first, int32_t last, uint32_t step);
uint32_t kivTaskCount(int32_t first, int32_t last, uint32_t step, uint32_t framesPerTask);
// Splits every range "a-b" longer than framesPerPiece into pieces "a-(a+n),".
char *kivFrameRangeSplit(const char *frameText, uint32_t framesPerPiece, KivraneCStore *store);

// ---- Patterns -------------------------------------------------------------
// The leftmost match of a (case-sensitive) regular expression; null for none.
char *kivRegexFirstMatch(const char *text, const char *pattern, KivraneCStore *store);

// ---- Identifiers and lists ------------------------------------------------
// "NAME:COMPUTER-RANDOM-HHMMYYYY-SSSSS" (or without the computer name).
char *kivJobIdText(const char *name, KivraneCStore *store, int withComputerName);
const char *kivImageExtensions(void);
const char *kivVideoExtensions(void);

// ---- Environment, texts and arguments -------------------------------------
char *kivEnvGet(const char *name, KivraneCStore *store);
char *kivStrLower(char *text);
char *kivStrUpper(char *text);
// A copy without any "\", "/" or ":".
char *kivPathSlashless(const char *text, KivraneCStore *store);
// Writes the text, quoted when needed, into a buffer of 2048 bytes; a
// wrapped text has the backslashes that end it doubled.
char *kivArgQuote(const char *text, char *buffer, int alwaysQuote);
char *kivArgQuoteStore(const char *text, KivraneCStore *store);

// ---- Processes and sockets ------------------------------------------------
// 1 when a running program's executable name matches one of the
// comma-separated names, in any letter case and without their last
// extension: "maya.exe" finds maya, maya.bin and MAYA.
int kivProcessIsRunning(const char *names);
// A Windows command line to run with administrator rights: no command
// interpreter runs here, so always 0. Elevation runs an argument vector
// (kivRunElevatedArgs).
int kivRunElevated(const char *commandLine);
// The program that runs a command with administrator rights once the
// system's own authentication prompt allowed it: "/usr/bin/pkexec" unless
// set (null: back to it). Tests set a stand-in.
void kivElevationProgramSet(const char *path);
// Runs the null-terminated argument vector (arguments[0] an absolute
// program path) through the elevation program, by argument vector, and
// waits for it, the prompt included, at most 10 minutes of clock time. 1
// when it ran and exited 0; 0 when the user declined the prompt, the
// authentication failed or the command failed.
int kivRunElevatedArgs(const char *const *arguments);
// Copies a file, or a folder with everything in it (links as links), to
// `destination` with administrator rights: "/bin/cp -R -P -T -- <source>
// <destination>" run elevated. A folder merges into an existing one. Give it
// only files the caller made and checked. 1 when the copy was made.
int kivCopyElevated(const char *source, const char *destination);
// Sends until everything went, a hard error or the 100th call; bytes sent.
int kivSocketSendAll(int socket, const void *data, int length);

// ---- Named locks ----------------------------------------------------------
struct KIV_NAMED_LOCK;
KIV_NAMED_LOCK *kivNamedLockGet(const char *name);
// The lock when it was free and is now taken (never waits); null when busy,
// also when the calling thread holds it.
KIV_NAMED_LOCK *kivNamedLockTry(const char *name, const char *ownerText);
int kivNamedLockRelease(KIV_NAMED_LOCK *lock);
// The owner text of a lock ("" when free).
const char *kivNamedLockOwner(const KIV_NAMED_LOCK *lock);
