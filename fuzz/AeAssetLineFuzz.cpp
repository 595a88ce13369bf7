// Feeds the After Effects asset-list line reader one line, its first byte
// choosing the frame cap. A range line must name its first..last frames
// within the cap, and every frame path must be the line's path with only the
// first frame's digit run of the file name replaced by the frame's number; a
// folder line's folder must be its path trimmed of spaces, then of trailing
// separators; nothing may read past the line or loop on a range that ends at
// the largest number.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "forms/aeAssetLine.h"

namespace {

const uint32_t kCaps[] = {0, 1, 2, 3, 12, 1000, 1000000, UINT32_MAX};

bool digits(const std::string &text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

void checkFrames(const AeAssetLine &read, uint32_t cap) {
    const uint64_t count = aeAssetLineFrameCount(read);
    if (read.first > read.last || count == 0 || count > std::max<uint32_t>(cap, 1)) abort();
    if (read.width == 0) abort();
    if (aeAssetLineFramePath(read, 0) != read.path) abort();
    // The run lies in the file name, with no digit on either side of it.
    if (read.before.size() + read.after.size() >= read.path.size()) abort();
    if (read.after.find_first_of("/\\") != std::string::npos) abort();
    if (!read.before.empty() && digits(read.before.substr(read.before.size() - 1))) abort();
    if (!read.after.empty() && digits(read.after.substr(0, 1))) abort();
    // The first frames and the last: each path holds its own number, padded.
    for (uint64_t index : {uint64_t(0), uint64_t(1), uint64_t(2), count - 2, count - 1}) {
        if (index >= count) continue;
        const std::string path = aeAssetLineFramePath(read, index);
        if (path.compare(0, read.before.size(), read.before) != 0 || path.size() < read.after.size() ||
            path.compare(path.size() - read.after.size(), read.after.size(), read.after) != 0)
            abort();
        const std::string run =
            path.substr(read.before.size(), path.size() - read.before.size() - read.after.size());
        if (!digits(run) || run.size() < read.width) abort();
        if (std::strtoull(run.c_str(), nullptr, 10) != read.first + index) abort();
    }
}

void checkFolder(const AeAssetLine &read) {
    if (read.path.find(read.folder) == std::string::npos) abort();
    const std::string &folder = read.folder;
    // Spaces go before the separators come off: "a /" is the folder "a ".
    if (!folder.empty() && folder.front() == ' ') abort();
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint32_t cap = kCaps[data[0] % (sizeof kCaps / sizeof kCaps[0])];
    const std::string line(reinterpret_cast<const char *>(data) + 1, size - 1);
    const AeAssetLine read = aeAssetLineRead(line, cap);
    switch (read.kind) {
    case AeAssetLine::kNothing:
    case AeAssetLine::kFile:
    case AeAssetLine::kExistingFile:
        if (aeAssetLineFrameCount(read) != 0) abort();
        break;
    case AeAssetLine::kFolder:
        checkFolder(read);
        break;
    case AeAssetLine::kFrames:
        checkFrames(read, cap);
        break;
    }
    // The path is the line's second non-empty field, as written.
    if (read.kind != AeAssetLine::kNothing && line.find(read.path) == std::string::npos) abort();
    if (read.path.find(',') != std::string::npos) abort();
    return 0;
}
