// The After Effects asset-list line reader (see aeAssetLine.h). Byte texts
// only: the separators, digits and brackets it looks for are ASCII, so UTF-8
// names pass through untouched.
#include "forms/aeAssetLine.h"

#include <algorithm>
#include <vector>

#include "KivraneCStore.h"
#include "KivraneUtils.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isSeparator(char c) {
    return c == '/' || c == '\\';
}
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The decimal number of a run of digits; false when it does not fit 64 bits.
bool readNumber(const std::string &digits, uint64_t *value) {
    if (digits.empty()) return false;
    uint64_t number = 0;
    for (char c : digits) {
        if (!isDigit(c)) return false;
        const uint64_t digit = uint64_t(c - '0');
        if (number > (UINT64_MAX - digit) / 10) return false;
        number = number * 10 + digit;
    }
    *value = number;
    return true;
}

std::string padded(uint64_t number, size_t width) {
    std::string text = std::to_string(number);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start <= line.size()) {
        size_t comma = line.find(',', start);
        if (comma == std::string::npos) comma = line.size();
        if (comma > start) found.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    return found;
}

std::string folderOf(const std::string &path) {
    size_t begin = 0, end = path.size();
    while (begin < end && isSpace(path[begin]))
        ++begin;
    while (end > begin && isSpace(path[end - 1]))
        --end;
    while (end - begin > 1 && isSeparator(path[end - 1]))
        --end;
    return path.substr(begin, end - begin);
}

// The leftmost frame range of the name, brackets of one kind tried after another.
std::string rangeOf(const std::string &name) {
    KivraneCStore store;
    for (const char *pattern : {"\\[[0-9]+-[0-9]+\\]", "\\{[0-9]+-[0-9]+\\}", "\\([0-9]+-[0-9]+\\)"})
        if (const char *range = kivRegexFirstMatch(name.c_str(), pattern, &store)) return range;
    return std::string();
}

} // namespace

AeAssetLine aeAssetLineRead(const std::string &line, uint32_t maxFrames) {
    AeAssetLine read;
    const std::vector<std::string> parts = fields(line);
    if (parts.empty()) return read;
    const std::string &name = parts[0];
    read.path = parts.size() > 1 ? parts[1] : std::string();

    // The pattern matcher reads up to the first NUL; a name holding one has no range past it.
    const std::string range = rangeOf(name.substr(0, name.find('\0')));
    if (!range.empty()) {
        const std::string numbers = range.substr(1, range.size() - 2);
        const size_t dash = numbers.find('-');
        const std::string firstText = numbers.substr(0, dash);
        uint64_t first = 0, last = 0;
        if (!readNumber(firstText, &first) || !readNumber(numbers.substr(dash + 1), &last) || last < first)
            return read;
        // At most the cap's frames, without passing the largest number.
        const uint64_t cap = std::max<uint32_t>(maxFrames, 1);
        if (last - first >= cap) last = first + (cap - 1);

        // The last whole run of digits in the file name that reads as the first frame.
        const std::string firstFrame = padded(first, firstText.size());
        size_t nameStart = read.path.size();
        while (nameStart > 0 && !isSeparator(read.path[nameStart - 1]))
            --nameStart;
        for (size_t end = read.path.size(); end > nameStart;) {
            size_t begin = end;
            while (begin > nameStart && isDigit(read.path[begin - 1]))
                --begin;
            if (begin < end && read.path.compare(begin, end - begin, firstFrame) == 0) {
                read.kind = AeAssetLine::kFrames;
                read.before = read.path.substr(0, begin);
                read.after = read.path.substr(end);
                read.first = first;
                read.last = last;
                read.width = firstText.size();
                return read;
            }
            end = begin < end ? begin : end - 1;
        }
        read.kind = AeAssetLine::kExistingFile;
        return read;
    }

    if (name.find('.') == std::string::npos) {
        read.kind = AeAssetLine::kFolder;
        read.folder = folderOf(read.path);
        return read;
    }
    read.kind = AeAssetLine::kFile;
    return read;
}

uint64_t aeAssetLineFrameCount(const AeAssetLine &line) {
    return line.kind == AeAssetLine::kFrames ? line.last - line.first + 1 : 0;
}

std::string aeAssetLineFramePath(const AeAssetLine &line, uint64_t index) {
    return line.before + padded(line.first + index, line.width) + line.after;
}
