// Small free-standing helpers of every layer. No function here keeps state
// except the named-lock map, which lives for the whole process and is only
// looked up and extended under its one mutex. No command interpreter is ever
// run from here.
#include "KivraneUtils.h"

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneEncrypt.h"
#include "KivraneMemory.h"
#include "KivraneProcess.h"
#include "KivraneSystem.h"
#include "KivraneTime.h"

#include "PlatformProcess.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <map>
#include <new>
#include <mutex>
#include <pthread.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <vector>

namespace {

const char kImageExtensions[] =
    ".exr,.png,.jpeg,.jpg,.tif,.tiff,.hdr,.psd,.ai,.eps,.ps,.psf,.bmp,.rle,.dib,.cin,"
    ".dpx,.gif,.iff,.tdi,.rgbe,.xyze,.sgi,.bw,.rgb,.tga,.vda,.icb,.vst";
const char kVideoExtensions[] =
    ".mov,.mpg,.mpeg,.avi,.mp4,.m4v,.wmv,.webm,.mp2,.mpe,.mpv,.ogg,.m4p,m4v,.qt,.glv,"
    ".swt,.avchd,.vob,.ogv,.ogg,.mts,.m2ts,.ts,.flv,.f4v,.f4p,.f4a,.f4b";

constexpr size_t kArgQuoteSize = 2048;

// The rate texts: the value in the largest unit it strictly exceeds.
char *rateText(double value, const char *const labels[4], KivraneCStore *store) {
    if (!store) return nullptr;
    const char *label = labels[3];
    if (value > 1073741824.0) {
        value /= 1073741824.0;
        label = labels[0];
    } else if (value > 1048576.0) {
        value /= 1048576.0;
        label = labels[1];
    } else if (value > 1024.0) {
        value /= 1024.0;
        label = labels[2];
    }
    return store->format("%.2f %s", value, label);
}

// Comma-separated items by the string list's default rules: trimmed, empty
// items skipped, an item equal to an earlier one (any case) left out.
std::vector<std::string> splitItems(const char *text) {
    KivraneCStrList list;
    list.add(text);
    std::vector<std::string> items;
    for (uint32_t i = 0; i < list.count(); ++i)
        items.push_back(list.item(i));
    return items;
}

// Replaces every occurrence of `find` that is not part of a longer number:
// a range "1-10" must not be found inside "11-100".
void replaceRange(std::string &text, const std::string &find, const std::string &replacement) {
    size_t at = 0;
    while ((at = text.find(find, at)) != std::string::npos) {
        bool digitBefore = at > 0 && isdigit(static_cast<unsigned char>(text[at - 1]));
        size_t after = at + find.size();
        bool digitAfter = after < text.size() && isdigit(static_cast<unsigned char>(text[after]));
        if (digitBefore || digitAfter) {
            ++at;
            continue;
        }
        text.replace(at, find.size(), replacement);
        at += replacement.size();
    }
}

void replaceAll(std::string &text, const std::string &find, const std::string &replacement) {
    size_t at = 0;
    while ((at = text.find(find, at)) != std::string::npos) {
        text.replace(at, find.size(), replacement);
        at += replacement.size();
    }
}

// Leftmost match of a pattern; false when it does not compile or nothing matches.
bool firstMatch(const char *text, const char *pattern, std::string &match) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0,
                                     &errorCode, &errorOffset, nullptr);
    if (!code) return false;
    pcre2_match_data *data = pcre2_match_data_create_from_pattern(code, nullptr);
    bool found = false;
    if (data &&
        pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text), strlen(text), 0, 0, data, nullptr) >= 0) {
        PCRE2_SIZE *offsets = pcre2_get_ovector_pointer(data);
        if (offsets[1] >= offsets[0]) {
            match.assign(text + offsets[0], offsets[1] - offsets[0]);
            found = true;
        }
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    return found;
}

// The text in double quotes; backslashes that end it are doubled, so that by
// the argument rules of the side that reads it they stay backslashes and the
// closing quote still closes.
std::string argWrapped(const char *text) {
    std::string wrapped = "\"";
    wrapped += text;
    const size_t length = strlen(text);
    size_t trailing = 0;
    while (trailing < length && text[length - 1 - trailing] == '\\')
        ++trailing;
    wrapped.append(trailing, '\\');
    return wrapped + '"';
}

size_t argQuoteInto(const char *text, char *buffer, size_t size, int alwaysQuote) {
    if (alwaysQuote)
        return static_cast<size_t>(snprintf(buffer, size, "%s", argWrapped(text ? text : "").c_str()));
    if (!text) return 0;
    size_t length = strlen(text);
    bool quoted = length > 0 && (text[0] == '"' || text[length - 1] == '"');
    if ((strchr(text, ' ') && !quoted) || strchr(text, '+'))
        return static_cast<size_t>(snprintf(buffer, size, "%s", argWrapped(text).c_str()));
    return static_cast<size_t>(snprintf(buffer, size, "%s", text));
}

} // namespace

// ---- Words and numbers ----------------------------------------------------

int kivTextToBool(const char *text) {
    if (!text) return -1;
    static const char *const yes[] = {"yes", "true", "1", "turnon", "enabled", "enable"};
    static const char *const no[] = {"no", "false", "0", "turnoff", "disabled", "disable"};
    for (const char *word : yes)
        if (strcasecmp(text, word) == 0) return 1;
    for (const char *word : no)
        if (strcasecmp(text, word) == 0) return 0;
    return -1;
}

char *kivHexEncode(const void *bytes, size_t count, char *buffer, size_t size) {
    if (!buffer || (!bytes && count > 0) || count > (SIZE_MAX - 1) / 2 || size <= 2 * count) return nullptr;
    // Both digits of a byte at once: a key and a hash are encoded per file.
    struct Pairs {
        char digits[256][2];
        constexpr Pairs() : digits() {
            const char *hex = "0123456789ABCDEF";
            for (int byte = 0; byte < 256; ++byte) {
                digits[byte][0] = hex[byte >> 4];
                digits[byte][1] = hex[byte & 0x0F];
            }
        }
    };
    static constexpr Pairs pairs;
    const auto *in = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < count; ++i)
        memcpy(buffer + 2 * i, pairs.digits[in[i]], 2);
    memset(buffer + 2 * count, 0, size - 2 * count); // the rest of the buffer cleared
    return buffer;
}

char *kivNumberGroupText(uint64_t value, KivraneCStore *store) {
    if (!store) return nullptr;
    char digits[32];
    int length = snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    std::string grouped;
    for (int i = 0; i < length; ++i) {
        if (i > 0 && (length - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return store->strDup(grouped.c_str());
}

char *kivBitRateText(double bitsPerSecond, KivraneCStore *store) {
    static const char *const labels[4] = {"gbits/sec", "mbits/sec", "kbits/sec", "bits/sec"};
    return rateText(bitsPerSecond, labels, store);
}

char *kivBandwidthText(double bytesPerSecond, KivraneCStore *store) {
    static const char *const labels[4] = {"Gbps", "Mbps", "Kbps", "bps"};
    return rateText(bytesPerSecond * 8.0, labels, store);
}

int kivCelsiusToFahrenheit(uint32_t celsius) {
    return static_cast<int>(static_cast<double>(celsius) * 1.8 + 32.0);
}

// ---- CRC-32 ---------------------------------------------------------------

uint32_t kivCrc32Update(uint32_t crc, const void *data, size_t length) {
    if (!data || length == 0) return crc;
    // zlib's crc32 is this very CRC (preset and final complement, chaining on its result).
    const auto *bytes = static_cast<const Bytef *>(data);
    uLong value = crc;
    while (length > 0) {
        uInt piece = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        value = crc32(value, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return static_cast<uint32_t>(value);
}

char *kivCrc32Text(const char *text, KivraneCStore *store) {
    if (!text || !store) return nullptr;
    return store->format("%X", kivCrc32Update(0, text, strlen(text)));
}

// ---- Frames ---------------------------------------------------------------

uint32_t kivFrameCount(int32_t first, int32_t last, uint32_t step) {
    if (step == 0) step = 1;
    int32_t top = last > first ? last : first;
    uint32_t span = static_cast<uint32_t>(static_cast<int64_t>(top) - first);
    return span / step + 1;
}

uint32_t kivTaskCount(int32_t first, int32_t last, uint32_t step, uint32_t framesPerTask) {
    if (framesPerTask == 0) framesPerTask = 1;
    return kivFrameCount(first, last, step) / framesPerTask;
}

char *kivFrameRangeSplit(const char *frameText, uint32_t framesPerPiece, KivraneCStore *store) {
    if (!frameText || !store) return nullptr;
    std::string result(frameText);
    // A piece length of 0 would never reach the end of a range.
    if (framesPerPiece == 0) return store->strDup(result.c_str());
    for (const std::string &item : splitItems(frameText)) {
        std::string range;
        if (!firstMatch(item.c_str(), "[0-9]+-[0-9]+", range)) continue;
        size_t dash = range.find('-');
        uint32_t a = static_cast<uint32_t>(strtoul(range.c_str(), nullptr, 10));
        uint32_t b = static_cast<uint32_t>(strtoul(range.c_str() + dash + 1, nullptr, 10));
        if (!(a < b && b - a >= framesPerPiece)) continue;
        std::string pieces;
        uint64_t start = a;
        uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(a) + framesPerPiece, b);
        for (;;) {
            pieces += std::to_string(start) + "-" + std::to_string(end) + ",";
            if (end >= b) break;
            start = end + 1;
            end = std::min<uint64_t>(end + framesPerPiece, b);
        }
        replaceRange(result, range, pieces);
        replaceAll(result, ",,", ",");
    }
    return store->strDup(result.c_str());
}

// ---- Patterns -------------------------------------------------------------

char *kivRegexFirstMatch(const char *text, const char *pattern, KivraneCStore *store) {
    if (!text || !pattern || !store) return nullptr;
    std::string match;
    if (!firstMatch(text, pattern, match)) return nullptr;
    if (match.empty()) return static_cast<char *>(store->alloc(1));
    return store->strDup(match.c_str());
}

// ---- Identifiers and lists ------------------------------------------------

char *kivJobIdText(const char *name, KivraneCStore *store, int withComputerName) {
    if (!name || !store) return nullptr;
    char *random = kivEncryptRandomHex(5, store);
    if (!random) return nullptr;
    kivStrUpper(random);
    char clock[128] = {0}; // the clock facility wants room for 100 characters
    kivTimeFormatNow("%H%M%Y", clock, sizeof clock);
    unsigned seconds = static_cast<unsigned>(kivSecondsSinceMidnight());
    char *id;
    if (withComputerName) {
        const char *computer = kivComputerName();
        for (const char *p = computer; *p; ++p)
            if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) > 0x7F) {
                computer = "KORVALIN";
                break;
            }
        id = store->format("%s:%s-%s-%s-%05X", name, computer, random, clock, seconds);
    } else {
        id = store->format("%s:%s-%s-%05X", name, random, clock, seconds);
    }
    if (id)
        for (char *p = id; *p; ++p)
            if (*p == '\'') *p = '-';
    return id;
}

const char *kivImageExtensions(void) {
    return kImageExtensions;
}
const char *kivVideoExtensions(void) {
    return kVideoExtensions;
}

// ---- Environment, texts and arguments -------------------------------------

char *kivEnvGet(const char *name, KivraneCStore *store) {
    if (!name || !store) return nullptr;
    const char *value = getenv(name);
    if (!value || !*value) return nullptr;
    // A value of 10240 bytes or more comes back whole rather than cut.
    return store->strDup(value);
}

char *kivStrLower(char *text) {
    if (text)
        for (char *p = text; *p; ++p)
            if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return text;
}

char *kivStrUpper(char *text) {
    if (text)
        for (char *p = text; *p; ++p)
            if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return text;
}

char *kivPathSlashless(const char *text, KivraneCStore *store) {
    if (!text || !store) return nullptr;
    std::string out;
    for (const char *p = text; *p; ++p)
        if (*p != '\\' && *p != '/' && *p != ':') out += *p;
    return store->strDup(out.c_str());
}

char *kivArgQuote(const char *text, char *buffer, int alwaysQuote) {
    if (!buffer) return nullptr;
    argQuoteInto(text, buffer, kArgQuoteSize, alwaysQuote);
    return buffer;
}

char *kivArgQuoteStore(const char *text, KivraneCStore *store) {
    if (!store) return nullptr;
    size_t size = 2 * (text ? strlen(text) : 0) + 3; // room for doubled closing backslashes
    auto *buffer = static_cast<char *>(store->alloc(size));
    if (buffer) argQuoteInto(text, buffer, size, 0);
    return buffer;
}

// ---- Processes and sockets ------------------------------------------------

// The name without its last extension: "maya.exe" and "maya.bin" are "maya";
// a name that is only a dotted word (".maya") keeps it.
static std::string withoutExtension(const std::string &name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

int kivProcessIsRunning(const char *names) {
    if (!names) return 0;
    std::vector<platform::ProcessEntry> snapshot;
    if (!platform::processSnapshot(snapshot)) return 0;
    std::vector<std::string> running;
    for (const platform::ProcessEntry &entry : snapshot)
        running.push_back(withoutExtension(platform::processExecutableName(entry.pid)));
    for (const std::string &name : splitItems(names)) {
        const std::string wanted = withoutExtension(name);
        for (const std::string &program : running)
            if (!wanted.empty() && strcasecmp(program.c_str(), wanted.c_str()) == 0) return 1;
    }
    return 0;
}

int kivRunElevated(const char *commandLine) {
    // A command line would need a command interpreter: report failure, never a start that did not happen.
    (void)commandLine;
    return 0;
}

namespace {

std::mutex elevationLock; // guards elevationProgram
std::string elevationProgram = "/usr/bin/pkexec";

} // namespace

void kivElevationProgramSet(const char *path) {
    std::lock_guard<std::mutex> hold(elevationLock);
    elevationProgram = path && *path ? path : "/usr/bin/pkexec";
}

int kivRunElevatedArgs(const char *const *arguments) {
    if (!arguments || !arguments[0] || arguments[0][0] != '/') return 0;
    std::vector<std::string> command;
    {
        std::lock_guard<std::mutex> hold(elevationLock);
        command.push_back(elevationProgram);
    }
    for (const char *const *argument = arguments; *argument; ++argument)
        command.emplace_back(*argument);
    // The user may take a while over the prompt; a prompt left open is ended.
    const uint64_t kPromptLimitMs = 10 * 60 * 1000;
    return kivProcessRunArgsWithin(command, kPromptLimitMs, nullptr, nullptr, nullptr) == 0 ? 1 : 0;
}

int kivCopyElevated(const char *source, const char *destination) {
    if (!source || !*source || !destination || !*destination) return 0;
    const char *const command[] = {"/bin/cp", "-R", "-P", "-T", "--", source, destination, nullptr};
    return kivRunElevatedArgs(command);
}

int kivSocketSendAll(int socket, const void *data, int length) {
    if (socket < 0 || !data || length <= 0) return 0;
    const auto *bytes = static_cast<const char *>(data);
    int total = 0;
    for (int call = 1;; ++call) {
        errno = 0;
        ssize_t sent = send(socket, bytes + total, static_cast<size_t>(length - total), MSG_NOSIGNAL);
        int error = errno;
        if (sent >= 0) total += static_cast<int>(sent);
        if (total >= length || call >= 100) break;
        if (sent < 0 && error == EINTR) continue;
        if (sent >= 0) continue;
        break;
    }
    return total;
}

// ---- Named locks ----------------------------------------------------------

struct KIV_NAMED_LOCK {
    char *name;
    char owner[256]; // empty when free; written only by the holder
    pthread_mutex_t mutex;
    std::atomic<int> held{0};        // 1 while taken
    std::atomic<pthread_t> holder{}; // the taking thread, valid while held
};

namespace {

std::mutex namedLockMapMutex; // guards the map; records are never removed
std::map<std::string, KIV_NAMED_LOCK *> &namedLockMap() {
    static auto *map = new std::map<std::string, KIV_NAMED_LOCK *>();
    return *map;
}

} // namespace

KIV_NAMED_LOCK *kivNamedLockGet(const char *name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> guard(namedLockMapMutex);
    auto found = namedLockMap().find(name);
    if (found != namedLockMap().end()) return found->second;
    void *memory = KIV_MALLOC(sizeof(KIV_NAMED_LOCK));
    if (!memory) return nullptr;
    auto *lock = new (memory) KIV_NAMED_LOCK();
    lock->name = KIV_STRDUP(name);
    if (!lock->name) {
        lock->~KIV_NAMED_LOCK();
        KIV_FREE(memory);
        return nullptr;
    }
    pthread_mutex_init(&lock->mutex, nullptr);
    namedLockMap()[name] = lock;
    return lock;
}

KIV_NAMED_LOCK *kivNamedLockTry(const char *name, const char *ownerText) {
    KIV_NAMED_LOCK *lock = kivNamedLockGet(name);
    // A default mutex answers a second try by its holder with EBUSY too, so it is never waited on.
    if (!lock || pthread_mutex_trylock(&lock->mutex) != 0) return nullptr;
    lock->holder = pthread_self();
    lock->held = 1;
    if (ownerText && strlen(ownerText) < 127) snprintf(lock->owner, sizeof lock->owner, "%s", ownerText);
    return lock;
}

int kivNamedLockRelease(KIV_NAMED_LOCK *lock) {
    if (!lock) return 0;
    // Unlocking a mutex that this thread does not hold fails rather than freeing another's lock.
    if (!lock->held || !pthread_equal(lock->holder, pthread_self())) return 0;
    lock->owner[0] = 0;
    lock->held = 0;
    if (pthread_mutex_unlock(&lock->mutex) != 0) {
        lock->held = 1;
        return 0;
    }
    return 1;
}

const char *kivNamedLockOwner(const KIV_NAMED_LOCK *lock) {
    return lock ? lock->owner : "";
}
