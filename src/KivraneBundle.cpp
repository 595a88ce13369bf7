// File bundle import. Every entry's path is checked twice before anything is
// made for it: as text (relative, no ".." step, a file name at the end) and
// as the canonical target, which must lie below the canonical target folder
// so that a link inside the folder cannot lead out of it, and no folder step
// may be a link that leads nowhere. Files are replaced whole (kivFileReplace),
// so a failed write never leaves a cut-off file behind.
#include "KivraneBundle.h"

#include "KivraneFile.h"
#include "KivranePaths.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A relative path of names only (separators already "/"): no root, no drive,
// no ".." step, no NUL, and a file name at its end.
bool plainRelative(const std::string &rel) {
    if (rel.empty() || rel[0] == '/' || rel.find('\0') != std::string::npos) return false;
    if (rel.size() >= 2 && rel[1] == ':' && std::isalpha(static_cast<unsigned char>(rel[0]))) return false;
    size_t start = 0;
    std::string last;
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        last = rel.substr(start, end - start);
        if (last == "..") return false;
        start = end + 1;
    }
    return !last.empty() && last != ".";
}

// The declared "size": unsigned, or a floating value truncated toward zero.
// False for a value no file can have (negative, too large); a value of
// another kind raises the JSON library's type error.
bool declaredSize(const json &value, uint64_t &size) {
    if (value.is_number_unsigned()) {
        size = value.get<uint64_t>();
        return true;
    }
    if (value.is_number_integer()) {
        const int64_t signedSize = value.get<int64_t>();
        size = static_cast<uint64_t>(signedSize);
        return signedSize >= 0;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!(d > -1.0) || d >= 18446744073709551616.0) return false;
        size = d < 1.0 ? 0 : static_cast<uint64_t>(d);
        return true;
    }
    size = value.get<uint64_t>(); // raises "type must be number, but is ..."
    return true;
}

[[noreturn]] void fail(const std::string &text) {
    throw std::runtime_error("importFromMessage: " + text);
}

// True when a folder step of `rel` below `root` is a link that leads
// nowhere: no folder can be made there, and where it would lead is unknown.
bool throughDanglingLink(const fs::path &root, const std::string &rel) {
    fs::path step = root;
    for (const fs::path &name : fs::path(rel).parent_path()) {
        step /= name;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(step, ec);
        if (ec || !fs::exists(status)) return false; // from here on everything is made new
        if (fs::is_symlink(status) && !fs::exists(step, ec)) return true;
    }
    return false;
}

} // namespace

void importFromMessage(const KIV_FILE_BUNDLE &bundle, const std::u16string &rootText, int32_t mode) {
    if (!bundle.is_object() || !bundle.contains("files") || !bundle["files"].is_array())
        fail("message missing 'files' array");
    const fs::path root(kivPathNarrow(rootText));
    if (!fs::exists(root)) fs::create_directories(root);
    const fs::path rootCanonical = fs::weakly_canonical(fs::absolute(root));

    std::vector<std::string> refused;
    for (const json &file : bundle["files"]) {
        if (!file.is_object() || !file.contains("relpath") || !file.contains("size") ||
            !file.contains("content_format"))
            fail("file object missing required fields");
        const std::string relpath = file["relpath"].get<std::string>();
        std::string rel = relpath;
        for (char &c : rel)
            if (c == '\\') c = '/'; // the farm may send the other separator
        if (!plainRelative(rel)) {
            refused.push_back(relpath);
            continue;
        }
        const fs::path target = root / rel;
        const fs::path inside = fs::weakly_canonical(fs::absolute(target)).lexically_relative(rootCanonical);
        if (inside.empty() || *inside.begin() == ".." || inside == "." || throughDanglingLink(root, rel)) {
            refused.push_back(relpath); // a link inside the folder leads out of it, or nowhere
            continue;
        }
        if (!fs::exists(target.parent_path())) fs::create_directories(target.parent_path());

        const std::string format = file["content_format"].get<std::string>();
        std::string content;
        if (format == "utf8") {
            if (!file.contains("content") || !file["content"].is_string())
                fail("utf8 file missing 'content'");
            content = file["content"].get<std::string>();
        } else if (format == "base64") {
            if (!file.contains("content_base64") || !file["content_base64"].is_string())
                fail("base64 file missing 'content_base64'");
            const std::vector<uint8_t> bytes = base64Decode(file["content_base64"].get<std::string>());
            content.assign(bytes.begin(), bytes.end());
        } else {
            fail("unknown content_format: " + format);
        }

        uint64_t size = 0;
        if (!declaredSize(file["size"], size) || size != content.size()) fail("size mismatch for " + relpath);

        std::error_code ec;
        if (fs::exists(target, ec)) {
            if (mode == 0) continue;
            if (mode == 1 && fs::file_size(target, ec) == size && !ec) continue;
        }
        KIV_FILE_REPLACE *replace = kivFileReplaceOpen(target.c_str(), 0666);
        if (!replace) fail("failed to open output file " + target.native());
        kivFileReplaceWrite(replace, content.data(), content.size());
        if (!kivFileReplaceCommit(replace)) fail("failed to write output file " + target.native());
    }
    if (!refused.empty()) {
        std::string list;
        for (size_t i = 0; i < refused.size(); ++i)
            list += (i ? ", " : "") + refused[i];
        fail("refused paths outside the target folder: " + list);
    }
}
