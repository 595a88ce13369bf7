// The machine settings hive on Linux: a small key-value store of our own in
// place of the Windows registry. Each key is a folder under the user's
// configuration folder holding one values file; every write is a read, change
// and atomic replace (given by the caller) under an exclusive file
// lock, so two processes writing the same key never lose each other's values.
// Readers take no lock: they see the file before or after a write, never half.
//
// Key paths use "\" between elements; empty elements count as one separator,
// as in the registry. Key and value names compare without ASCII letter case.
//
// Beside the machine hive (the calls without a hive) there is a user hive,
// and each hive has its 64-bit and 32-bit views, each a tree of its own.
// The calls that name a hive and view never create a key by reading it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct RegistryValue {
    enum Kind { Number, Text };
    Kind kind = Number;
    uint32_t number = 0; // a 4-byte number value
    std::string text;    // a text value, without terminator
};

// Where the store keeps key `keyPath` (a folder); empty for a path with no element.
std::string registryKeyFolder(const std::string &keyPath);
// Opens the key, creating it (and its parents) when missing; false when it
// cannot be created or is not usable.
bool registryKeyOpen(const std::string &keyPath);
// False when the key cannot be opened or holds no value of that name.
bool registryRead(const std::string &keyPath, const std::string &name, RegistryValue *value);
// Replaces the file at the path whole with the content (owner read and write
// only); true when replaced. The caller's layer owns the one atomic replace.
using ReplaceFile = std::function<bool(const std::string &path, const std::string &content)>;
// Adds or replaces one value, writing the values file through `replace`;
// false when the key cannot be opened or the write fails.
bool registryWrite(const std::string &keyPath, const std::string &name, const RegistryValue &value,
                   const ReplaceFile &replace);

enum class RegistryHive { Machine, User };
enum class RegistryView { Bits64, Bits32 };

// Where the store keeps the key in that hive and view; empty for a path with
// no element. The machine hive's 64-bit view is the tree of the calls above.
std::string registryKeyFolderIn(RegistryHive hive, RegistryView view, const std::string &keyPath);
// True when the key exists (reading never creates it).
bool registryKeyExistsIn(RegistryHive hive, RegistryView view, const std::string &keyPath);
// False when the key or the value is missing.
bool registryReadIn(RegistryHive hive, RegistryView view, const std::string &keyPath, const std::string &name,
                    RegistryValue *value);
// The names of the key's sub-keys (as the store keeps them: lower case), in
// name order; empty when the key is missing.
std::vector<std::string> registrySubKeysIn(RegistryHive hive, RegistryView view, const std::string &keyPath);
// registryWrite in that hive and view (the key is created).
bool registryWriteIn(RegistryHive hive, RegistryView view, const std::string &keyPath,
                     const std::string &name, const RegistryValue &value, const ReplaceFile &replace);

} // namespace platform
