// Named values under one key of the machine settings hive: 32-bit numbers,
// flags and texts. Every call opens the key (creating it when missing) and
// closes it again, so nothing is shared between calls. Failures are never
// reported, only answered: -1, 0 or null as each call states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class KivraneCStore;

// The key path comes first so that the record itself can stand for it.
struct KIV_REGISTRY {
    char keyPath[2048]; // "SOFTWARE\\" "\\" name, at most 2047 characters
    uint32_t flag;      // given at creation, not used afterwards
};

// The record for key "SOFTWARE\\" + "\\" + name; null for a null name or no memory.
// It comes from the memory wrappers and is meant to live as long as the program.
KIV_REGISTRY *kivRegistryCreate(const char *name, uint32_t flag);

// The value as a signed 32-bit number; -1 when the key cannot be opened or
// the value is missing (or is no number).
int32_t kivRegistryGetValue(const char *keyPath, const char *valueName);
// 1 for a positive number, 0 for 0 or a missing value, a negative number unchanged.
int32_t kivRegistryGetBool(const char *keyPath, const char *valueName);
// `buffer` (2048 bytes) receives the text; null when the text is empty,
// missing, too long for the buffer or the key cannot be opened (the buffer
// then holds the empty text).
char *kivRegistryGetStringBuf(const char *keyPath, const char *valueName, char *buffer);
// A copy of the text held by the store; null when empty or missing.
char *kivRegistryGetString(const char *keyPath, const char *valueName, KivraneCStore *store);
char *kivRegistryGetStringQuiet(const char *keyPath, const char *valueName, KivraneCStore *store);
// 1 when the value exists (of any kind, the empty text included), else 0.
int kivRegistryIsPresent(const char *keyPath, const char *valueName);

// 1 after writing a 4-byte number; 0 when the key cannot be opened or the write fails.
int kivRegistrySetValue(const char *keyPath, const char *valueName, uint32_t number);
int kivRegistrySetBool(const char *keyPath, const char *valueName, uint32_t flag);
// 1 after writing the text (null is stored as the empty text); 0 on failure.
int kivRegistrySetString(const char *keyPath, const char *valueName, const char *text);

// ---- Hives and views -------------------------------------------------------
// The machine hive (the calls above) and the user hive, each in its 64-bit
// and 32-bit view. These reads never create a key; sub-key names come back as
// the store keeps them (lower case).

enum KIV_REGISTRY_HIVE { KIV_REGISTRY_MACHINE = 0, KIV_REGISTRY_USER = 1 };
enum KIV_REGISTRY_VIEW { KIV_REGISTRY_64 = 0, KIV_REGISTRY_32 = 1 };
enum KIV_REGISTRY_KIND { KIV_REGISTRY_NONE = 0, KIV_REGISTRY_TEXT = 1, KIV_REGISTRY_NUMBER = 2 };

// 1 when the key exists.
int kivRegistryKeyExists(int hive, int view, const char *keyPath);
// The value's kind (KIV_REGISTRY_NONE when the key or value is missing); a
// text goes to `text`, a number to `number` (each optional).
int kivRegistryRead(int hive, int view, const char *keyPath, const char *valueName, std::string *text,
                    uint32_t *number);
// The sub-keys' names in name order; empty when the key is missing.
std::vector<std::string> kivRegistrySubKeys(int hive, int view, const char *keyPath);
// 1 after writing (the key is created); 0 on failure.
int kivRegistryWriteString(int hive, int view, const char *keyPath, const char *valueName, const char *text);
int kivRegistryWriteNumber(int hive, int view, const char *keyPath, const char *valueName, uint32_t number);
