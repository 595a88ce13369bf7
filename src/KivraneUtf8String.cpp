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
    const std::u16string_view wide(text, length);
    // The ASCII run that most texts are, one unit a byte, straight into room
    // made once (a sync list runs to megabytes); the rest through the converter.
    out.resize(wide.size());
    size_t ascii = 0;
    for (; ascii < wide.size() && wide[ascii] < 0x80; ++ascii)
        out[ascii] = char(wide[ascii]);
    out.resize(ascii);
    try {
        if (ascii < wide.size()) utf8::utf16to8(wide.begin() + ascii, wide.end(), std::back_inserter(out));
    } catch (const utf8::exception &) {
        out.clear();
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
