// The UTF-8 text object: one UTF-8 text with its byte length, its character
// count and a UTF-16 copy made on demand. Paths and command lines that go to
// the operating system's wide calls are held in one of these. It never reads
// past the text it was given, and it owns both copies.
#pragma once

#include <cstddef>
#include <string>

// UTF-16 to UTF-8 without throwing: false for a null text or one that is not valid UTF-16.
bool kivUtf16ToUtf8(const char16_t *text, std::string &out);
// The same for the `length` units at `text`, NULs included: a line of a longer text.
bool kivUtf16ToUtf8(const char16_t *text, size_t length, std::string &out);
// The same for a whole text; empty when it is not valid UTF-16.
std::string kivUtf16ToUtf8(const std::u16string &text);
// Appends the UTF-16 form of the `length` bytes of UTF-8 at `text` to `out`;
// false, with `out` as it was, when they are not valid UTF-8 (or null with a length).
bool kivUtf8AppendUtf16(const char *text, size_t length, std::u16string &out);

class kivUtf8String {
  public:
    kivUtf8String() = default;
    explicit kivUtf8String(const char *text) { assign(text); }
    // Built from UTF-16 text through UTF-8; invalid UTF-16 leaves the object empty.
    explicit kivUtf8String(const char16_t *text);

    // Replaces the held text with a copy of `text`; null or "" leaves the object empty.
    void assign(const char *text);
    // The UTF-16 form of the held text, NUL-terminated and owned by the object
    // (valid until the next assign or wide call); null when empty or not valid UTF-8.
    const char16_t *wide();

    // The held UTF-8 text, or null when empty.
    const char *utf8() const { return empty_ ? nullptr : text_.c_str(); }
    bool empty() const { return empty_; }
    size_t byteLength() const { return text_.size(); }
    size_t charCount() const { return chars_; }

  private:
    std::string text_;
    size_t chars_ = 0;
    bool empty_ = true;
    std::u16string wide_;
};
