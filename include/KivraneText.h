// Stateless text helpers of the standard-library part: size, number and
// percentage texts, case and trimming, path quoting for command lines, the
// separator splitter, UTF-8/UTF-16 conversion, a 64-bit hash, random and
// unique names. Texts are bytes unless wide (UTF-16); case and digit tests use
// the C locale. Nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- Size, number and percentage texts ---------------------------------

// "2MB", "1KB", "100"; "" for 0.
std::string kivSizeText(uint64_t bytes);
// "1.50 KBytes", "0.00 Bytes".
std::string kivSizeTextLong(uint64_t bytes);
// 1234567 -> "1,234,567".
std::string kivThousandsText(uint64_t number);
// a / b * 100; 0 when b is 0.
double kivPercent(double a, double b);
// kivPercent with 2 decimals, "%" appended when withSign.
std::string kivPercentText(double a, double b, bool withSign);
// kivPercent of part and whole with `decimals` decimals (0 to 20), no sign: "25" for 1, 4, 0.
std::string kivPercentText(double part, double whole, int decimals);
// Lower-case hex digits without prefix or leading zeros.
std::string kivHexText(uint64_t number);
// True for a non-empty text of decimal digits only.
bool kivIsDigits(const std::string &text);

// ---- Case, trimming, quoting and replacing ------------------------------

std::string kivStrToLower(const std::string &text);
std::string kivStrToUpper(const std::string &text);
// Without leading and trailing blanks, tabs, LF and CR.
std::string kivTrim(const std::string &text);
std::u16string kivTrimWide(const std::u16string &text);
// Without any ' or " character.
std::string kivStripQuoteChars(const std::string &text);
std::u16string kivStripQuoteCharsWide(const std::u16string &text);
std::string kivReplaceChar(const std::string &text, char from, char to);
// Replaces the first occurrence of `searched` again and again from the start
// until none is left (so occurrences formed by a replacement go too). "" when
// any argument is null.
std::string kivReplaceAll(const char *text, const char *searched, const char *replacement);
// A path normalised for a command line: quotes removed, separator runs made
// one backslash (a leading "\\" kept), trailing separators dropped, and the
// whole enclosed in double quotes when it holds a blank.
std::string kivQuotePath(const std::string &path);
// Lighter wide form: double quotes removed, enclosed in double quotes when it
// holds a blank, "/" made "\".
std::u16string kivQuotePathWide(const std::u16string &path);

// ---- Splitting ----------------------------------------------------------

// Splits a text at one separator: the first character of the text that is in
// the separator set (NUL when none is). Line-reading rules: "" gives no
// piece, adjacent separators an empty piece, a final separator no empty last piece.
class kivTextSplitter {
  public:
    kivTextSplitter(std::string text, std::string separators)
        : text_(std::move(text)), separators_(std::move(separators)) {}
    kivTextSplitter(std::u16string text, std::u16string separators)
        : wideText_(std::move(text)), wideSeparators_(std::move(separators)) {}

    std::vector<std::string> split() const;
    std::vector<std::u16string> splitWide() const;

  private:
    std::string text_, separators_;
    std::u16string wideText_, wideSeparators_;
};

// The wide splitter under the name the GUI layers use.
std::vector<std::u16string> kivSplitLines(const std::u16string &text, const std::u16string &delimiters);

// ---- Conversion and hashing ---------------------------------------------

// Throws std::runtime_error "Not enough space" (cut sequence), "Invalid UTF-8"
// or "Invalid code point".
std::u16string kivUtf8ToWide(const std::string &text);
// Throws std::runtime_error "Invalid UTF-16" for an unpaired surrogate.
std::string kivWideToUtf8(const std::u16string &text);
// 64-bit FNV-1a of the text's bytes.
uint64_t kivHashFnv1a(const std::string &text);

// ---- Random and unique texts --------------------------------------------

// Uniform in 0..1,073,741,824 inclusive, from the system's random device.
uint32_t kivRandomNumber();
// `length` characters of "abcdefghijklmnopqrstuvwxyz0123456789"; "" for length <= 0.
std::string kivRandomName(int32_t length);
// host ":" microseconds since 1970 ":" random 64-bit number.
std::string kivUniqueIdText();
// prefix + local "%Y%m%d%H%M%S" + three-digit milliseconds, at the current time.
std::string kivTimestampName(const std::string &prefix);
// The same at a given time (milliseconds since 1970).
std::string kivTimestampNameAt(const std::string &prefix, int64_t msSince1970);
