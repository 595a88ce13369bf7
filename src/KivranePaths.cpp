// Path and single-file helpers over std::filesystem. Nothing here keeps state
// except the Base64 table, made once. A recursive subfolder walk keeps the
// identities of the folders it is inside and never enters one of them again,
// so a link that points back up the tree cannot make it run without end.
#include "KivranePaths.h"

#include "KivraneFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utf8.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

std::string kivPathNarrow(const std::u16string &path) {
    std::string out;
    out.reserve(path.size());
    try {
        utf8::utf16to8(path.begin(), path.end(), std::back_inserter(out));
    } catch (const utf8::exception &) {
        throw std::runtime_error("invalid wchar_t filename argument");
    }
    return out;
}

std::u16string kivPathWide(const std::string &path) {
    std::u16string out;
    out.reserve(path.size());
    try {
        utf8::utf8to16(path.begin(), path.end(), std::back_inserter(out));
    } catch (const utf8::exception &) {
        throw std::runtime_error("invalid char filename argument");
    }
    return out;
}

namespace {

// Wide paths never go through the path library's own conversion, which
// follows the process locale; they are converted as UTF-8 here.
fs::path widePath(const std::u16string &path) {
    return fs::path(kivPathNarrow(path));
}

// Text of a wide path for a message on stderr, as UTF-8 (a lone surrogate
// becomes "?"). Messages of the wide forms go out narrow too: the wide and
// narrow standard streams share one C stream whose orientation is fixed by its
// first use.
std::string messageText(const std::u16string &text) {
    try {
        return kivPathNarrow(text);
    } catch (const std::exception &) {
        std::string out;
        for (char16_t c : text)
            out += c < 0x80 ? char(c) : '?';
        return out;
    }
}
std::string messageText(const std::string &text) {
    return text;
}

template <class S> S pathText(const fs::path &p);
template <> std::string pathText<std::string>(const fs::path &p) {
    return p.string();
}
template <> std::u16string pathText<std::u16string>(const fs::path &p) {
    return kivPathWide(p.native());
}

fs::path toPath(const std::string &p) {
    return fs::path(p);
}
fs::path toPath(const std::u16string &p) {
    return widePath(p);
}

template <class S> S relativePath(const S &pathIn, const S &baseIn) {
    using Char = typename S::value_type;
    const fs::path path = fs::absolute(toPath(pathIn));
    const fs::path base = fs::absolute(toPath(baseIn));
    if (path.root_name() != base.root_name()) {
        std::cerr << "Error: Paths have different roots. path: [" << messageText(pathText<S>(path))
                  << "]   Root: [" << messageText(pathText<S>(base)) << "]" << std::endl;
        return S();
    }
    // A doubled or trailing separator gives an empty element; it is no element of the path.
    auto elements = [](const fs::path &p) {
        std::vector<fs::path> out;
        for (const fs::path &e : p)
            if (!e.empty()) out.push_back(e);
        return out;
    };
    const std::vector<fs::path> pe = elements(path), be = elements(base);
    size_t common = 0;
    while (common < pe.size() && common < be.size() && pe[common].native() == be[common].native())
        ++common;

    S out;
    auto add = [&out](const S &element) {
        if (!out.empty()) out += Char('/');
        out += element;
    };
    for (size_t i = common; i < be.size(); ++i)
        add(S{Char('.'), Char('.')});
    for (size_t i = common; i < pe.size(); ++i)
        add(pathText<S>(pe[i]));
    return out;
}

// Identity of a folder (following links), for the cycle test of the walk.
using FolderId = std::pair<dev_t, ino_t>;
bool folderId(const fs::path &p, FolderId &id) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

template <class S>
void subfolders(const fs::path &folder, std::vector<S> &list, bool recursive, std::vector<FolderId> &inside) {
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        std::error_code ec;
        if (!entry.is_directory(ec)) continue; // files, and entries whose status cannot be read
        const fs::path name = entry.path().filename();
        if (name.native().empty() || name.native()[0] == '.') continue;
        const fs::path full = folder / name;
        list.push_back(pathText<S>(full));
        if (!recursive) continue;
        FolderId id;
        if (!folderId(full, id)) continue;
        bool enclosing = false;
        for (const FolderId &outer : inside)
            enclosing = enclosing || outer == id;
        if (enclosing) continue; // a link back to a folder the walk is inside
        inside.push_back(id);
        subfolders(full, list, true, inside);
        inside.pop_back();
    }
}

template <class S> size_t subfolderList(const S &folderText, std::vector<S> &list, bool recursive) {
    try {
        const fs::path folder = toPath(folderText);
        std::error_code ec;
        const fs::file_status st = fs::status(folder, ec);
        if (st.type() == fs::file_type::not_found || st.type() == fs::file_type::unknown ||
            !fs::is_directory(st))
            return list.size();
        std::vector<FolderId> inside;
        FolderId id;
        if (folderId(folder, id)) inside.push_back(id);
        subfolders(folder, list, recursive, inside);
    } catch (const std::exception &e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
    return list.size();
}

constexpr uint8_t kInvalid = 255;

const std::array<uint8_t, 256> &base64Table() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t;
        t.fill(kInvalid);
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (uint8_t i = 0; i < 64; ++i)
            t[static_cast<uint8_t>(alphabet[i])] = i;
        return t;
    }();
    return table;
}

// Status of a path following links; none when it cannot be read.
fs::file_status statusOf(const fs::path &p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return ec ? fs::file_status(fs::file_type::none) : st;
}

bool existsStatus(const fs::file_status &st) {
    return st.type() != fs::file_type::none && st.type() != fs::file_type::not_found &&
           st.type() != fs::file_type::unknown;
}

} // namespace

std::string kivRelativePath(const std::string &path, const std::string &base) {
    return relativePath(path, base);
}

std::u16string kivRelativePathWide(const std::u16string &path, const std::u16string &base) {
    return relativePath(path, base);
}

size_t kivSubfolderList(const std::string &folder, std::vector<std::string> &list, bool recursive) {
    return subfolderList(folder, list, recursive);
}

size_t kivSubfolderListWide(const std::u16string &folder, std::vector<std::u16string> &list, bool recursive) {
    return subfolderList(folder, list, recursive);
}

std::vector<uint8_t> base64Decode(const std::string &text) {
    const std::array<uint8_t, 256> &table = base64Table();
    std::vector<uint8_t> out;
    if (text.size() > 3) out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int pending = 0;
    for (char ch : text) {
        if (ch == '=') break;
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') continue;
        const uint8_t value = table[static_cast<uint8_t>(ch)];
        if (value == kInvalid) throw std::runtime_error("base64Decode: invalid character in input");
        bits = (bits << 6) | value;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<uint8_t>(bits >> pending));
            bits &= (1u << pending) - 1;
        }
    }
    return out;
}

bool kivFsExists(const std::string &path) {
    return existsStatus(statusOf(fs::path(path)));
}

bool kivFsExistsWide(const std::u16string &path) {
    return existsStatus(statusOf(widePath(path)));
}

int64_t kivFsFileSizeWide(const std::u16string &path) {
    try {
        // One status read gives both the kind and the size.
        struct stat info;
        if (::stat(widePath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
        return static_cast<int64_t>(info.st_size);
    } catch (...) {
        return -1;
    }
}

std::string kivPathFileName(const std::string &path) {
    return fs::path(path).filename().string();
}
std::u16string kivPathFileNameWide(const std::u16string &path) {
    return kivPathWide(widePath(path).filename().native());
}
std::string kivPathParent(const std::string &path) {
    return fs::path(path).parent_path().string();
}
std::u16string kivPathParentWide(const std::u16string &path) {
    return kivPathWide(widePath(path).parent_path().native());
}

std::u16string kivPathRelativeWide(const std::u16string &path, const std::u16string &base) {
    return kivRelativePathWide(path, base);
}

std::u16string kivPathRelativeInside(const std::u16string &folderText, const std::u16string &fileText) {
    std::u16string file = fileText;
    // A path handed over in its command-line form, enclosed in double quotes.
    if (file.size() >= 2 && file.front() == L'"' && file.back() == L'"')
        file = file.substr(1, file.size() - 2);
    if (folderText.empty() || file.empty()) return std::u16string();
    const fs::path folder = fs::absolute(widePath(folderText));
    const fs::path path = fs::absolute(widePath(file));
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    if (ec && st.type() != fs::file_type::not_found) throw fs::filesystem_error("status", folder, ec);
    if (!fs::is_directory(st)) return std::u16string();
    const fs::path relative = fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(folder));
    // Outside when the first element climbs out; a name that merely begins with ".." lies inside.
    if (relative.empty() || *relative.begin() == "..") return std::u16string();
    return kivPathWide(relative.native());
}

std::string kivModuleFolder() {
    std::string buffer(1024, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0) throw std::runtime_error("Failed to get path.");
        if (size_t(n) < buffer.size()) {
            buffer.resize(size_t(n));
            break;
        }
        if (buffer.size() >= (size_t(1) << 20)) throw std::runtime_error("Failed to get path.");
        buffer.resize(buffer.size() * 2);
    }
    return fs::path(buffer).parent_path().string();
}

bool kivPathFormExists(const std::string &text, int32_t form) {
    if (text.empty() || text[0] != '/') return false;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '"' || c == '<' || c == '>' || c == '|') return false;
        if (form == 1 && (c == '*' || c == '?')) return false;
    }
    return existsStatus(statusOf(fs::path(text)));
}

bool kivWinPathExists(const std::string &text) {
    return kivPathFormExists(text, 1);
}

std::string kivFileReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) out += raw[i];
    return out;
}

std::shared_ptr<kivBuffer> kivFileReadShared(const std::u16string &path, uint64_t &length) {
    std::ifstream in(widePath(path), std::ios::binary | std::ios::ate);
    if (!in) return nullptr;
    const std::streamoff end = in.tellg();
    if (end < 0) return nullptr;
    length = static_cast<uint64_t>(end);
    if (length == 0) return nullptr;
    auto buffer = std::make_shared<kivBuffer>(length);
    in.seekg(0);
    in.read(reinterpret_cast<char *>(buffer->data()), static_cast<std::streamsize>(length));
    // A file that shrank while being read would leave zeros where its bytes were.
    if (static_cast<uint64_t>(in.gcount()) != length) return nullptr;
    return buffer;
}

bool kivFileReadInto(const std::string &path, std::vector<uint8_t> &bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status;
    bool whole = fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
    if (whole) {
        // Only the part beyond the last file's size is zeroed by the resize.
        bytes.resize(size_t(status.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break; // a file that shrank while being read is not read whole
            done += size_t(got);
        }
        whole = done == bytes.size();
    }
    if (fd >= 0) close(fd);
    if (!whole) bytes.clear();
    return whole;
}

bool kivFileWriteText(const std::string &path, const std::string &text) {
    return kivFileReplace(path.c_str(), text.data(), text.size(), 0666) == 1;
}

bool kivFileRemoveIfOlder(const std::u16string &path, int64_t seconds) {
    const fs::path p = widePath(path);
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    const fs::file_time_type written = fs::last_write_time(p, ec);
    if (ec) return false;
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>; // 100 ns
    int64_t age = std::chrono::duration_cast<Ticks>(fs::file_time_type::clock::now() - written).count();
    if (age < 0) age = 0;
    if (static_cast<__int128>(seconds) * 10000000 >= age) return false;
    return fs::remove(p, ec) && !ec;
}
