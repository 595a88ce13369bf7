// The settings store behind the registry calls. A key's values live in one
// text file, ".values", inside the key's folder; ".lock" beside it serialises
// writers. Nothing here may write the values file in place: a reader or a
// crash mid-write must always find a whole file.
#include "PlatformRegistry.h"

#include "PlatformFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

// formatValues writes this as the first line, and parseValues skips a first line that equals it
// exactly. Any other first line is parsed like a value, so a file without the header still yields
// its first entry. If the text is changed, the old header falls through to splitTabs, gives one
// field instead of three and is dropped.
const char kHeader[] = "KIVREG 1";

using Values = std::vector<std::pair<std::string, RegistryValue>>;

// Works on single bytes and ignores the locale: "A" matches "a", but accented letters in UTF-8
// keep their case. encodeElement and sameName both go through here, so key names and value names
// follow one rule.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(const std::string &a, const std::string &b) {
    // Equal lengths are settled first, which also keeps b[i] in range below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// Writes exactly two digits: for 0x2F, byte >> 4 is 2 and byte & 15 is 15, giving "%2F".
// unescapeField relies on that fixed width, since nothing marks where an escape ends.
void appendHex(std::string &out, unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// A key element as a folder name: lower case, and nothing that could name
// another folder ("/", a leading "." as in ".." or our own dot files).
std::string encodeElement(const std::string &element) {
    std::string out;
    for (size_t i = 0; i < element.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(lowerAscii(element[i]));
        // A dot is escaped only in first place: ".." becomes "%2E." while "v1.2" stays as it is.
        // "%" is not in the list and becomes "%25", so decodeElement can tell an escape from the
        // name's own text. Bytes from 0x80 up pass unchanged, which keeps UTF-8 names whole.
        bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_' ||
                     (c == '.' && i > 0) || c >= 0x80;
        if (plain)
            out += static_cast<char>(c);
        else
            appendHex(out, c);
    }
    return out;
}

// Control characters and "%" escaped so that a value stays on its line.
std::string escapeField(const std::string &text) {
    std::string out;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Tab (0x09) and newline (0x0A) fall under the first test; they are the marks that
        // splitTabs and parseValues cut at. A tab inside a text is stored as "%09".
        if (c < 0x20 || c == '%')
            appendHex(out, c);
        else
            out += ch;
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes both escapeField and the escapes of encodeElement, though not the lower-casing. On false,
// out may hold what was decoded before the bad escape, so a caller has to discard it.
bool unescapeField(const std::string &text, std::string *out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        // Both digits must lie inside the text. "%4" has size 2, and 0 + 2 >= 2 refuses it; "%41"
        // has size 3, passes, and gives 4 * 16 + 1 = 65, the letter "A".
        if (i + 2 >= text.size()) return false;
        int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        *out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// Returns one field more than there are tabs, empty ones included. A value with an empty name is
// stored with two tabs in a row and must still come back as three fields.
std::vector<std::string> splitTabs(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Lines that do not parse are skipped: one damaged value must not hide the rest.
Values parseValues(const std::string &content) {
    Values values;
    size_t start = 0;
    bool first = true;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        // A last line without a newline is still read as a line.
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        start = end + 1;
        if (first) {
            first = false;
            if (line == kHeader) continue;
        }
        std::vector<std::string> fields = splitTabs(line);
        if (fields.size() != 3 || fields[0].size() != 1) continue;
        std::pair<std::string, RegistryValue> entry;
        if (!unescapeField(fields[1], &entry.first)) continue;
        if (fields[0][0] == 'N') {
            char *stop = nullptr;
            // strtoul sets errno on overflow but does not clear it on success, so an older error
            // would make a good number look bad.
            errno = 0;
            unsigned long number = strtoul(fields[2].c_str(), &stop, 10);
            // Each test catches what the others let through: an empty field leaves stop at the
            // terminator, "12x" stops at the x, errno tells of a number beyond unsigned long, and
            // the last test refuses 4294967296 where unsigned long has 64 bits.
            if (fields[2].empty() || *stop || errno || number > 0xFFFFFFFFul) continue;
            entry.second.kind = RegistryValue::Number;
            entry.second.number = static_cast<uint32_t>(number);
        } else if (fields[0][0] == 'T') {
            entry.second.kind = RegistryValue::Text;
            if (!unescapeField(fields[2], &entry.second.text)) continue;
        } else {
            continue;
        }
        // Duplicate names are not filtered here. The file's order is kept, and since
        // registryReadIn and registryWriteIn both stop at the first match, they agree on which
        // entry counts.
        values.push_back(std::move(entry));
    }
    return values;
}

// Builds the file anew from the list, so a line that parseValues skipped is gone after the next
// write. The number 5 under the name Port becomes "N", "Port" and "5" with tabs between.
std::string formatValues(const Values &values) {
    std::string out = std::string(kHeader) + "\n";
    for (const auto &entry : values) {
        const RegistryValue &value = entry.second;
        out += value.kind == RegistryValue::Number ? "N\t" : "T\t";
        out += escapeField(entry.first);
        out += '\t';
        out += value.kind == RegistryValue::Number ? std::to_string(value.number) : escapeField(value.text);
        out += '\n';
    }
    return out;
}

// The whole file; false only when it exists but cannot be read.
bool readWhole(const std::string &path, std::string *content) {
    content->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file counts as a key without values, so a first write can start from an empty
    // list. Other errors must stay failures: registryWriteIn would otherwise take the key for
    // empty and replace its file with the one new value.
    if (fd < 0) return errno == ENOENT;
    char buffer[8192];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        // A signal interrupted the call before it read anything, so it is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            close(fd);
            return false;
        }
        if (got == 0) break;
        content->append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

// A folder name back to the key element it stands for.
std::string decodeElement(const std::string &name) {
    std::string out;
    // A folder whose name holds a broken escape is listed under its raw name instead of being left
    // out.
    return unescapeField(name, &out) ? out : name;
}

// The four results must stay distinct, or two trees would share their keys, and stay as they are,
// or keys already stored would no longer be found.
const char *treeName(RegistryHive hive, RegistryView view) {
    if (hive == RegistryHive::Machine) return view == RegistryView::Bits64 ? "registry" : "registry-32";
    return view == RegistryView::Bits64 ? "registry-user" : "registry-user-32";
}

bool isFolder(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool makeFolders(const std::string &path) {
    // The search starts at 1 to pass over a leading slash. "/a/b/c" gives "/a", then "/a/b", then,
    // with no slash left, the whole path, so each parent exists before its child.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        // EEXIST is normal for parents and for a folder that another process made first. A plain
        // file of that name gives it too, which is why the full path is checked with stat after
        // the loop.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::string registryKeyFolder(const std::string &keyPath) {
    return registryKeyFolderIn(RegistryHive::Machine, RegistryView::Bits64, keyPath);
}

std::string registryKeyFolderIn(RegistryHive hive, RegistryView view, const std::string &keyPath) {
    std::string folder;
    size_t start = 0;
    while (start <= keyPath.size()) {
        size_t end = keyPath.find('\\', start);
        if (end == std::string::npos) end = keyPath.size();
        // Empty elements add nothing, so doubled, leading and trailing separators disappear. An
        // element ".." arrives on disk as the folder name "%2E.", not as a step upwards.
        if (end > start) folder += "/" + encodeElement(keyPath.substr(start, end - start));
        start = end + 1;
    }
    // A path of separators alone must not name the root of the tree. The functions below take the
    // empty result as failure or as a missing key.
    if (folder.empty()) return folder;
    return userConfigDir() + "/kivrane/" + treeName(hive, view) + folder;
}

bool registryKeyExistsIn(RegistryHive hive, RegistryView view, const std::string &keyPath) {
    std::string folder = registryKeyFolderIn(hive, view, keyPath);
    return !folder.empty() && isFolder(folder);
}

bool registryReadIn(RegistryHive hive, RegistryView view, const std::string &keyPath, const std::string &name,
                    RegistryValue *value) {
    const std::string folder = registryKeyFolderIn(hive, view, keyPath);
    std::string content;
    if (folder.empty() || !readWhole(folder + "/.values", &content)) return false;
    for (const auto &entry : parseValues(content)) {
        if (!sameName(entry.first, name)) continue;
        // A null value pointer turns the call into a test of whether the value exists.
        if (value) *value = entry.second;
        return true;
    }
    return false;
}

std::vector<std::string> registrySubKeysIn(RegistryHive hive, RegistryView view, const std::string &keyPath) {
    std::vector<std::string> names;
    std::string folder = registryKeyFolderIn(hive, view, keyPath);
    if (folder.empty()) return names;
    DIR *dir = opendir(folder.c_str());
    if (!dir) return names;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue; // ".", ".." and the store's own files
        // The raw name builds the path and the decoded one goes to the caller: a key element "a/b"
        // has the folder "a%2Fb" but is listed as "a/b".
        if (isFolder(folder + "/" + name)) names.push_back(decodeElement(name));
    }
    closedir(dir);
    // readdir promises no order. Sorting comes after decoding, so the order is that of the names
    // returned, not of the folders.
    std::sort(names.begin(), names.end());
    return names;
}

bool registryKeyOpen(const std::string &keyPath) {
    std::string folder = registryKeyFolder(keyPath);
    return !folder.empty() && makeFolders(folder);
}

bool registryRead(const std::string &keyPath, const std::string &name, RegistryValue *value) {
    // Reading opens the key, as it always has: a missing key is made.
    return registryKeyOpen(keyPath) &&
           registryReadIn(RegistryHive::Machine, RegistryView::Bits64, keyPath, name, value);
}

bool registryWrite(const std::string &keyPath, const std::string &name, const RegistryValue &value,
                   const ReplaceFile &replace) {
    return registryWriteIn(RegistryHive::Machine, RegistryView::Bits64, keyPath, name, value, replace);
}

// The order of the steps matters: the folder must exist before ".lock" can be made in it, and the
// lock must be held before the values are read. Otherwise a value that another writer adds between
// the read and the replace would be lost.
bool registryWriteIn(RegistryHive hive, RegistryView view, const std::string &keyPath,
                     const std::string &name, const RegistryValue &value, const ReplaceFile &replace) {
    std::string folder = registryKeyFolderIn(hive, view, keyPath);
    if (folder.empty() || !makeFolders(folder)) return false;
    // The lock sits on a file of its own because the values file is replaced: a lock on the old
    // file would not hold back a writer that opens the new one. Each call opens its own
    // descriptor, so flock also keeps two threads of one process apart.
    int lock = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return false;
    int locked;
    while ((locked = flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
    }
    bool ok = false;
    std::string content;
    // When the lock or the read fails, nothing is written and ok stays false.
    if (locked == 0 && readWhole(folder + "/.values", &content)) {
        Values values = parseValues(content);
        bool replaced = false;
        for (auto &entry : values) {
            if (!sameName(entry.first, name)) continue;
            entry.second = value; // the name keeps the letter case it was first written with
            replaced = true;
            break;
        }
        if (!replaced) values.emplace_back(name, value);
        ok = replace(folder + "/.values", formatValues(values));
    }
    close(lock); // releases the lock
    return ok;
}

} // namespace platform
