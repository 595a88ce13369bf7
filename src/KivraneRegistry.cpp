// Registry calls of the base library over the settings store of the platform
// layer. A null value name stands for the key's default (unnamed) value.
#include "KivraneRegistry.h"

#include "KivraneCStore.h"
#include "KivraneFile.h"
#include "KivraneMemory.h"
#include "PlatformRegistry.h"

#include <cstdio>
#include <cstring>

namespace {

// The longest text readText returns is therefore 2047 bytes. kivRegistryRead doesn't go through
// readText, so this limit doesn't apply to it.
const size_t kTextBuffer = 2048; // texts are read into this many bytes, terminator included

// A std::string must not be built from a null pointer, so null is turned into the empty name
// before it reaches the platform calls.
std::string nameOf(const char *valueName) {
    return valueName ? valueName : "";
}

// The text value when it fits the read buffer with its terminator.
bool readText(const char *keyPath, const char *valueName, std::string *text) {
    if (!keyPath) return false;
    platform::RegistryValue value;
    if (!platform::registryRead(keyPath, nameOf(valueName), &value)) return false;
    // The size is checked before the text is cut at its first terminator, so a stored text of 2048
    // bytes is refused even if a terminator comes early in it. Numbers are refused too, not
    // converted to text.
    if (value.kind != platform::RegistryValue::Text || value.text.size() >= kTextBuffer) return false;
    // A text value ends at its first terminator, as a C text read from the hive would.
    *text = value.text.c_str();
    return true;
}

// Passed as a callback to the platform write calls, which use it to store the new content. The
// file is readable and writable by its owner alone, and any result of kivFileReplace other than 1
// counts as failure.
bool replaceValues(const std::string &path, const std::string &content) {
    return kivFileReplace(path.c_str(), content.data(), content.size(), S_IRUSR | S_IWUSR) == 1;
}

int writeValue(const char *keyPath, const char *valueName, const platform::RegistryValue &value) {
    if (!keyPath) return 0;
    return platform::registryWrite(keyPath, nameOf(valueName), value, replaceValues) ? 1 : 0;
}

// Any number other than KIV_REGISTRY_USER selects the machine hive; an unknown value is not
// reported as an error.
platform::RegistryHive hiveOf(int hive) {
    return hive == KIV_REGISTRY_USER ? platform::RegistryHive::User : platform::RegistryHive::Machine;
}

// Works like hiveOf: whatever is not KIV_REGISTRY_32 means the 64-bit view.
platform::RegistryView viewOf(int view) {
    return view == KIV_REGISTRY_32 ? platform::RegistryView::Bits32 : platform::RegistryView::Bits64;
}

// The counterpart of writeValue for callers that choose the hive and view themselves. Gives 1 on
// success, 0 on a null key path or a failed write.
int writeIn(int hive, int view, const char *keyPath, const char *valueName,
            const platform::RegistryValue &value) {
    if (!keyPath) return 0;
    return platform::registryWriteIn(hiveOf(hive), viewOf(view), keyPath, nameOf(valueName), value,
                                     replaceValues)
               ? 1
               : 0;
}

} // namespace

// Only builds the record in memory; the settings store is not touched. The block comes from
// KIV_MALLOC and passes to the caller. Null means a null name or a failed allocation.
KIV_REGISTRY *kivRegistryCreate(const char *name, uint32_t flag) {
    if (!name) return nullptr;
    auto *registry = static_cast<KIV_REGISTRY *>(KIV_MALLOC(sizeof(KIV_REGISTRY)));
    if (!registry) return nullptr;
    snprintf(registry->keyPath, sizeof registry->keyPath, "%s\\%s", "SOFTWARE\\", name);
    registry->flag = flag;
    return registry;
}

// A result of -1 stands for a null key path, a missing value or a text value, but a stored
// 0xFFFFFFFF reads as -1 as well. Use kivRegistryRead where the two must be told apart.
int32_t kivRegistryGetValue(const char *keyPath, const char *valueName) {
    if (!keyPath) return -1;
    platform::RegistryValue value;
    if (!platform::registryRead(keyPath, nameOf(valueName), &value)) return -1;
    if (value.kind != platform::RegistryValue::Number) return -1;
    return static_cast<int32_t>(value.number);
}

int32_t kivRegistryGetBool(const char *keyPath, const char *valueName) {
    if (!keyPath) return 0;
    platform::RegistryValue value;
    if (!platform::registryRead(keyPath, nameOf(valueName), &value)) return 0;
    if (value.kind != platform::RegistryValue::Number) return 0;
    // The cast comes before the comparison because the unsigned number could never be negative. A
    // stored 5 gives 1, 0 stays 0, and 0xFFFFFFFF comes back as -1.
    int32_t number = static_cast<int32_t>(value.number);
    return number > 0 ? 1 : number;
}

// The buffer's size is not passed in, so the caller must provide at least kTextBuffer bytes:
// readText lets through up to 2047 characters plus the terminator.
char *kivRegistryGetStringBuf(const char *keyPath, const char *valueName, char *buffer) {
    if (!buffer) return nullptr;
    // Set before the read, so that after a failure the caller's buffer holds an empty string and
    // not old content.
    buffer[0] = '\0';
    std::string text;
    if (!readText(keyPath, valueName, &text) || text.empty()) return nullptr;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

// An empty text gives null just like a missing one. The result is a copy made by the given store,
// since the local string ends with this call.
char *kivRegistryGetString(const char *keyPath, const char *valueName, KivraneCStore *store) {
    std::string text;
    if (!store || !readText(keyPath, valueName, &text) || text.empty()) return nullptr;
    return store->strDup(text.c_str());
}

char *kivRegistryGetStringQuiet(const char *keyPath, const char *valueName, KivraneCStore *store) {
    return kivRegistryGetString(keyPath, valueName, store);
}

// No value is asked for, only whether the read succeeds, so numbers count as present as well as
// texts that readText would refuse.
int kivRegistryIsPresent(const char *keyPath, const char *valueName) {
    return keyPath && platform::registryRead(keyPath, nameOf(valueName), nullptr) ? 1 : 0;
}

int kivRegistrySetValue(const char *keyPath, const char *valueName, uint32_t number) {
    platform::RegistryValue value;
    value.kind = platform::RegistryValue::Number;
    value.number = number;
    return writeValue(keyPath, valueName, value);
}

// The flag is stored as it is, not reduced to 0 or 1; kivRegistryGetBool does the folding when it
// reads.
int kivRegistrySetBool(const char *keyPath, const char *valueName, uint32_t flag) {
    return kivRegistrySetValue(keyPath, valueName, flag);
}

int kivRegistrySetString(const char *keyPath, const char *valueName, const char *text) {
    platform::RegistryValue value;
    value.kind = platform::RegistryValue::Text;
    // Null is stored as an empty text. kivRegistryGetString later returns null for it, while
    // kivRegistryIsPresent can still find it.
    value.text = text ? text : "";
    return writeValue(keyPath, valueName, value);
}

int kivRegistryKeyExists(int hive, int view, const char *keyPath) {
    return keyPath && platform::registryKeyExistsIn(hiveOf(hive), viewOf(view), keyPath) ? 1 : 0;
}

// The return value tells which output was filled: text or number, never both, and neither on
// KIV_REGISTRY_NONE. Either pointer may be null when the caller needs only the kind.
int kivRegistryRead(int hive, int view, const char *keyPath, const char *valueName, std::string *text,
                    uint32_t *number) {
    platform::RegistryValue value;
    if (!keyPath || !platform::registryReadIn(hiveOf(hive), viewOf(view), keyPath, nameOf(valueName), &value))
        return KIV_REGISTRY_NONE;
    if (value.kind == platform::RegistryValue::Number) {
        if (number) *number = value.number;
        return KIV_REGISTRY_NUMBER;
    }
    // The whole stored text is handed over, including anything after an embedded terminator,
    // unlike in readText.
    if (text) *text = value.text;
    return KIV_REGISTRY_TEXT;
}

// A null key path gives an empty list, the same as a key without subkeys.
std::vector<std::string> kivRegistrySubKeys(int hive, int view, const char *keyPath) {
    if (!keyPath) return {};
    return platform::registrySubKeysIn(hiveOf(hive), viewOf(view), keyPath);
}

int kivRegistryWriteString(int hive, int view, const char *keyPath, const char *valueName, const char *text) {
    platform::RegistryValue value;
    value.kind = platform::RegistryValue::Text;
    value.text = text ? text : "";
    return writeIn(hive, view, keyPath, valueName, value);
}

int kivRegistryWriteNumber(int hive, int view, const char *keyPath, const char *valueName, uint32_t number) {
    platform::RegistryValue value;
    value.kind = platform::RegistryValue::Number;
    value.number = number;
    return writeIn(hive, view, keyPath, valueName, value);
}
