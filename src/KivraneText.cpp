// Text helpers. Numbers are formatted with the classic locale, so no grouping
// or local decimal sign creeps in; random values come straight from the
// system's random device, never from a seed that could be guessed.
#include "KivraneText.h"
#include "KivraneTime.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <locale>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <utf8.h>

namespace {

// Turns sizes, percentages, paths and times into text, and reshapes narrow and UTF-16 strings.
// Sizes and percentages end in fixedText: size texts first pick a unit with scaleBytes, percent
// texts first go through kivPercent. Trimming, quote stripping and splitting are written once as
// templates, to which the exported narrow and wide functions forward. The free functions keep no
// state between calls and return new strings; ids and time-stamped names read the process clock
// through kivTimeOfDay.
std::string fixedText(double value, int decimals) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

const uint64_t kKB = 1024;
const uint64_t kMB = kKB << 10;
const uint64_t kGB = kMB << 10;
const uint64_t kTB = kGB << 10;

// Scales a byte count to its unit; `unitIndex` 0..4 is TB, GB, MB, KB, bytes.
double scaleBytes(uint64_t n, int *unitIndex) {
    // A size equal to a unit's limit already takes that unit: 1024 becomes 1.0 with index 3, while
    // 1023 stays 1023.0 with index 4. The index must match the order of the unit tables in both
    // size-text functions.
    if (n >= kTB) {
        *unitIndex = 0;
        return double(n) / double(kTB);
    }
    if (n >= kGB) {
        *unitIndex = 1;
        return double(n) / double(kGB);
    }
    if (n >= kMB) {
        *unitIndex = 2;
        return double(n) / double(kMB);
    }
    if (n < kKB) {
        *unitIndex = 4;
        return double(n);
    }
    *unitIndex = 3;
    return double(n) / double(kKB);
}

bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An all-blank text moves begin up to end, so the result is empty and the second loop never reads
// before the start.
template <class S> S trimImpl(const S &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

template <class S> S stripQuotesImpl(const S &text) {
    S out;
    out.reserve(text.size());
    for (auto c : text)
        if (c != '\'' && c != '"') out.push_back(c);
    return out;
}

// Cuts at one separator character, not at the whole set: the first character of the text that
// occurs in `separators` is used throughout. "a;b,c" with separators ",;" gives "a" and "b,c".
template <class S> std::vector<S> splitImpl(const S &text, const S &separators) {
    std::vector<S> pieces;
    typename S::value_type sep = 0;
    for (auto c : text) {
        if (separators.find(c) != S::npos) {
            sep = c;
            break;
        }
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t pos = text.find(sep, start);
        if (pos == S::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        // Two separators in a row give an empty piece, but one at the very end gives none, because
        // the loop stops once start reaches the size: "a,,b," yields "a", "", "b".
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    return pieces;
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

std::string kivSizeText(uint64_t bytes) {
    // Zero gives an empty text here, whereas kivSizeTextLong gives "0.00 Bytes". Plain byte counts
    // carry no unit, so 512 gives "512" and 2048 gives "2KB".
    if (bytes == 0) return "";
    static const char *const units[] = {"TB", "GB", "MB", "KB", ""};
    int unit = 0;
    double value = scaleBytes(bytes, &unit);
    return fixedText(value, 0) + units[unit];
}

std::string kivSizeTextLong(uint64_t bytes) {
    static const char *const units[] = {"TBytes", "GBytes", "MBytes", "KBytes", "Bytes"};
    int unit = 0;
    double value = scaleBytes(bytes, &unit);
    return fixedText(value, 2) + " " + units[unit];
}

std::string kivThousandsText(uint64_t number) {
    std::string digits = std::to_string(number);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the number of digits still to come is a multiple of three. For
        // 1234567 that is before index 1 (six left) and index 4 (three left), giving "1,234,567";
        // the test on i keeps a comma off the front.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

double kivPercent(double a, double b) {
    // A zero whole counts as 0 percent, which keeps infinity and NaN from a division by zero out
    // of the texts.
    return b == 0 ? 0.0 : a / b * 100.0;
}

std::string kivPercentText(double a, double b, bool withSign) {
    std::string text = fixedText(kivPercent(a, b), 2);
    if (withSign) text += "%";
    return text;
}

// The type of the third argument picks the overload: a bool asks for a percent sign, an int sets
// the decimals, held to 0..20. Passing 1 therefore means one decimal, not a sign.
std::string kivPercentText(double part, double whole, int decimals) {
    return fixedText(kivPercent(part, whole), decimals < 0 ? 0 : decimals > 20 ? 20 : decimals);
}

std::string kivHexText(uint64_t number) {
    std::ostringstream out;
    out << std::hex << std::nouppercase << number;
    return out.str();
}

bool kivIsDigits(const std::string &text) {
    // An empty text is not a number here. Signs, blanks and points are refused too, and the size
    // of the number is not checked.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string kivStrToLower(const std::string &text) {
    std::string out(text);
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string kivStrToUpper(const std::string &text) {
    std::string out(text);
    for (char &c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string kivTrim(const std::string &text) {
    return trimImpl(text);
}
std::u16string kivTrimWide(const std::u16string &text) {
    return trimImpl(text);
}
// Drops single and double quotes wherever they stand, not just an enclosing pair: "it's" becomes
// "its".
std::string kivStripQuoteChars(const std::string &text) {
    return stripQuotesImpl(text);
}
std::u16string kivStripQuoteCharsWide(const std::u16string &text) {
    return stripQuotesImpl(text);
}

std::string kivReplaceChar(const std::string &text, char from, char to) {
    std::string out(text);
    for (char &c : out)
        if (c == from) c = to;
    return out;
}

std::string kivReplaceAll(const char *text, const char *searched, const char *replacement) {
    if (!text || !searched || !replacement) return "";
    std::string out(text);
    const std::string what(searched), with(replacement);
    if (out.empty() || what.empty()) return out;
    if (with.find(what) != std::string::npos) {
        // Restarting from the start would never end here: one pass, left to right.
        size_t pos = 0;
        while ((pos = out.find(what, pos)) != std::string::npos) {
            out.replace(pos, what.size(), with);
            // Stepping over the inserted text keeps it from being searched again: replacing "a" by
            // "aa" in "ba" gives "baa".
            pos += with.size();
        }
        return out;
    }
    size_t pos;
    // Each search begins at the front again, so a match formed by an earlier replacement is
    // replaced as well: removing "ab" from "aabb" first leaves "ab", then nothing.
    while ((pos = out.find(what)) != std::string::npos)
        out.replace(pos, what.size(), with);
    return out;
}

std::string kivQuotePath(const std::string &path) {
    const std::string text = kivStripQuoteChars(path);
    std::string out;
    size_t i = 0;
    // A leading pair of backslashes is copied before the loop, which would otherwise shrink it to
    // one. A leading pair of forward slashes gets no such treatment.
    if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
        out = "\\\\";
        i = 2;
    }
    // In a run of separators just the last one is written, as a backslash, so "a//b/" becomes
    // "a\b\" here and "a\b" after the trailing cut below.
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (!isSeparator(c)) {
            out.push_back(c);
        } else if (!(i + 1 < text.size() && isSeparator(text[i + 1]))) {
            out.push_back('\\');
        }
    }
    size_t end = out.size();
    while (end > 0 && isSeparator(out[end - 1]))
        --end;
    if (end > 0) out.resize(end); // a text of separators only stays as it is
    if (out.find(' ') != std::string::npos) out = "\"" + out + "\"";
    return out;
}

// Does less than kivQuotePath: it drops double quotes, turns slashes into backslashes and quotes a
// path with a space, but keeps single quotes, repeated separators and trailing ones.
std::u16string kivQuotePathWide(const std::u16string &path) {
    std::u16string out;
    out.reserve(path.size() + 2);
    for (char16_t c : path) {
        if (c == u'"') continue;
        out.push_back(c == u'/' ? u'\\' : c);
    }
    if (path.find(u' ') != std::u16string::npos) out = u"\"" + out + u"\"";
    return out;
}

std::vector<std::string> kivTextSplitter::split() const {
    return splitImpl(text_, separators_);
}

std::vector<std::u16string> kivTextSplitter::splitWide() const {
    return splitImpl(wideText_, wideSeparators_);
}

std::vector<std::u16string> kivSplitLines(const std::u16string &text, const std::u16string &delimiters) {
    return kivTextSplitter(text, delimiters).splitWide();
}

std::u16string kivUtf8ToWide(const std::string &text) {
    try {
        return utf8::utf8to16(text);
    } catch (const utf8::exception &e) {
        // The library's exception is turned into a std::runtime_error with the same message, so
        // callers can handle malformed text without knowing the UTF-8 library.
        throw std::runtime_error(e.what());
    }
}

std::string kivWideToUtf8(const std::u16string &text) {
    try {
        return utf8::utf16to8(text);
    } catch (const utf8::exception &e) {
        throw std::runtime_error(e.what());
    }
}

uint64_t kivHashFnv1a(const std::string &text) {
    uint64_t hash = 0xCBF29CE484222325ULL;
    // Bytes are taken as unsigned so that values above 0x7F do not sign-extend into the high bits
    // of the hash. The multiplication wraps modulo 2^64 by design, and an empty text returns the
    // starting value.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

uint32_t kivRandomNumber() {
    std::random_device device;
    // Both bounds are included, so the result lies in 0..2^30 and also fits a signed 32-bit
    // integer.
    std::uniform_int_distribution<uint32_t> pick(0, 0x40000000u);
    return pick(device);
}

std::string kivRandomName(int32_t length) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    if (length <= 0) return "";
    std::random_device device;
    // sizeof counts the terminator: 37 - 2 = 35 is the index of the last of the 36 usable
    // characters.
    std::uniform_int_distribution<int> pick(0, int(sizeof alphabet) - 2);
    std::string name(size_t(length), ' ');
    for (char &c : name)
        c = alphabet[pick(device)];
    return name;
}

std::string kivUniqueIdText() {
    char host[256];
    std::string hostName = "unknown-host";
    if (gethostname(host, sizeof host - 1) == 0) {
        // gethostname may leave a cut-off name unterminated, so the last byte is set by hand. A
        // failed call or an empty name keeps the fallback text.
        host[sizeof host - 1] = '\0';
        if (host[0]) hostName = host;
    }
    KIV_TIMEVAL tv{};
    kivTimeOfDay(&tv);
    // The seconds pass through uint32_t so that a 32-bit count that has turned negative is read as
    // a large positive one instead of sign-extending.
    uint64_t micros = uint64_t(uint32_t(tv.tv_sec)) * 1000000 + uint64_t(tv.tv_usec);
    std::random_device device;
    uint64_t random = (uint64_t(device()) << 32) | uint64_t(device());
    return hostName + ":" + std::to_string(micros) + ":" + std::to_string(random);
}

std::string kivTimestampNameAt(const std::string &prefix, int64_t msSince1970) {
    time_t secs = time_t(msSince1970 / 1000);
    int ms = int(msSince1970 % 1000);
    // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1 ms,
    // secs is 0 and ms is -1; the correction makes them -1 and 999.
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    tm local{};
    localtime_r(&secs, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    char millis[8];
    // Three fixed digits keep the millisecond part the same width: 7 becomes "007" after the
    // 14-digit local date and time.
    snprintf(millis, sizeof millis, "%03d", ms);
    return prefix + stamp + millis;
}

std::string kivTimestampName(const std::string &prefix) {
    KIV_TIMEVAL tv{};
    kivTimeOfDay(&tv);
    return kivTimestampNameAt(prefix, int64_t(uint32_t(tv.tv_sec)) * 1000 + tv.tv_usec / 1000);
}
