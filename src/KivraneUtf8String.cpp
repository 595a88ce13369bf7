// The UTF-8 text object. UTF-16 conversion goes through utfcpp; the character
// count is a plain scan of lead bytes bounded by the text's length.
#include "KivraneUtf8String.h"

#include <string_view>

#include <cstring>
#include <utf8.h>

namespace {

// Characters by lead byte: 0xxxxxxx one byte, 110xxxxx/1110xxxx/11110xxx with
// 1/2/3 continuation bytes; any other byte with the top bit set ends the count.
size_t countChars(const std::string &text) {
    size_t count = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t step;
        if (c < 0x80)
            step = 1;
        else if ((c & 0xE0) == 0xC0)
            step = 2;
        else if ((c & 0xF0) == 0xE0)
            step = 3;
        else if ((c & 0xF8) == 0xF0)
            step = 4;
        else
            break;
        ++count;
        i += step; // a sequence cut short by the end of the text still counts once
    }
    return count;
}

} // namespace

bool kivUtf16ToUtf8(const char16_t *text, std::string &out) {
    return kivUtf16ToUtf8(text, text ? std::char_traits<char16_t>::length(text) : 0, out);
}

bool kivUtf16ToUtf8(const char16_t *text, size_t length, std::string &out) {
    out.clear();
    if (!text) return false;
    // The ASCII run that most texts are, one unit a byte, straight into room
    // made once (a sync list runs to megabytes), eight units at a time while
    // they last (a path per file comes through here); the rest through the
    // converter.
    out.resize(length);
    char *to = &out[0];
    size_t ascii = 0;
    for (; ascii + 8 <= length; ascii += 8) {
        char16_t any = 0;
        for (size_t i = 0; i < 8; ++i)
            any |= text[ascii + i];
        if (any >= 0x80) break;
        for (size_t i = 0; i < 8; ++i)
            to[ascii + i] = char(text[ascii + i]);
    }
    for (; ascii < length && text[ascii] < 0x80; ++ascii)
        to[ascii] = char(text[ascii]);
    out.resize(ascii);
    try {
        if (ascii < length) utf8::utf16to8(text + ascii, text + length, std::back_inserter(out));
    } catch (const utf8::exception &) {
        out.clear();
        return false;
    }
    return true;
}

bool kivUtf8AppendUtf16(const char *text, size_t length, std::u16string &out) {
    const size_t start = out.size();
    if (!text) return length == 0;
    // As above, the other way: ASCII one byte a unit, eight at a time.
    out.resize(start + length);
    char16_t *to = &out[start];
    size_t ascii = 0;
    for (; ascii + 8 <= length; ascii += 8) {
        unsigned char any = 0;
        for (size_t i = 0; i < 8; ++i)
            any |= static_cast<unsigned char>(text[ascii + i]);
        if (any >= 0x80) break;
        for (size_t i = 0; i < 8; ++i)
            to[ascii + i] = char16_t(static_cast<unsigned char>(text[ascii + i]));
    }
    for (; ascii < length && static_cast<unsigned char>(text[ascii]) < 0x80; ++ascii)
        to[ascii] = char16_t(static_cast<unsigned char>(text[ascii]));
    out.resize(start + ascii);
    try {
        if (ascii < length) utf8::utf8to16(text + ascii, text + length, std::back_inserter(out));
    } catch (const utf8::exception &) {
        out.resize(start);
        return false;
    }
    return true;
}

std::string kivUtf16ToUtf8(const std::u16string &text) {
    std::string out;
    try {
        utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
    } catch (const utf8::exception &) {
        out.clear();
    }
    return out;
}

kivUtf8String::kivUtf8String(const char16_t *text) {
    std::string utf8;
    if (kivUtf16ToUtf8(text, utf8)) assign(utf8.c_str()); // invalid text leaves the object empty
}

void kivUtf8String::assign(const char *text) {
    text_.clear();
    wide_.clear();
    chars_ = 0;
    empty_ = true;
    if (!text || !*text) return;
    text_.assign(text, strlen(text));
    chars_ = countChars(text_);
    empty_ = false;
}

const char16_t *kivUtf8String::wide() {
    wide_.clear();
    if (empty_) return nullptr;
    try {
        wide_ = utf8::utf8to16(text_);
    } catch (const utf8::exception &) {
        wide_.clear();
        return nullptr;
    }
    return wide_.c_str();
}
