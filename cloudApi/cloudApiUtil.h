// Small calls of the client library that its parts share: the two version
// texts, the developer-build switch, the installation folder and the Java
// command built from it, the ordering of received transfer packets, the unique
// text ids, and the JSON getters and setters of the client library's requests.
//
// The JSON calls are standard-library helpers: they throw std::runtime_error
// with fixed texts or the JSON library's own errors, as each one says. The
// other calls are C-style: null inputs give null or do nothing.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

class KivraneCStore;
struct KIV_LIST;

// ---- Versions ----------------------------------------------------------------

// The version of the interface between client and farm: "5.02".
const char *krvCloudInterfaceVersion(void);
// The version of the client program: "2.14" (sent beside the build number 149).
const char *krvCloudClientVersion(void);
// 0: developer-only options and the library's own diagnostic log are not offered.
int krvCloudIsDeveloperBuild(void);

// ---- Installation ------------------------------------------------------------

// Keeps a copy of the installation folder (the previous copy is freed); a
// missing text changes nothing. Always 1.
int krvCloudInstallPathSet(const char *folder);
// A copy of the installation folder in the store; null when none is set or without a store.
char *krvCloudInstallPathGet(KivraneCStore *store);
// "\"<installation folder>/Java/bin//java\"" in the store; null without a store.
// Without an installation folder the folder part is empty.
char *krvCloudJavaCommand(KivraneCStore *store);

// ---- Packets -------------------------------------------------------------------

// Puts a list of KRV_CLOUD_PACKET in ascending order of packet number; an
// empty or null list is left alone.
void krvCloudListSort(KIV_LIST *list);

// ---- Unique ids ----------------------------------------------------------------

// kivJobIdText(prefix, store, withHost) in the store: "<prefix>:[<host>-]<10
// random hex digits>-<HHMMYYYY>-<seconds since midnight>"; null without prefix
// or store. Two calls in one process never give the same text.
char *krvCloudUniqueIdCreate(const char *prefix, KivraneCStore *store, int flag);

// ---- JSON ----------------------------------------------------------------------

// Null value for an empty or invalid text, or one nested deeper than the base
// library's limit (kKivJsonMaxNesting levels; checked before parsing, so nothing
// is written). A parse error after the text was found valid writes "JSON
// Parse Error: <what>" on standard error and is raised again.
nlohmann::json krvCloudJsonParse(const std::string &text);
// The same for a C text; null for a null text.
nlohmann::json krvCloudJsonParseText(const char *text);

// A null key raises std::runtime_error "Key is NULL"; a missing key (also in a
// null or non-object document) raises "Key not found: <key>". A value of the
// wrong kind raises the JSON library's type error 302 ("type must be number,
// but is <kind>" or "type must be boolean, but is <kind>").
// Integers give their low 32 bits; a real number is cut towards zero and held
// to the range (NaN gives 0).
int krvCloudJsonGetInt(const nlohmann::json &object, const char *key);
// As krvCloudJsonGetInt, and a boolean gives 0 or 1.
int krvCloudJsonGetFlag(const nlohmann::json &object, const char *key);
bool krvCloudJsonGetBool(const nlohmann::json &object, const char *key);
// Integers as they are (a negative one as its two's complement); a real number
// is cut towards zero and held to 0 .. 2^64-1 (NaN gives 0).
uint64_t krvCloudJsonGetUint64(const nlohmann::json &object, const char *key);
// A missing key or a null value gives ""; a null key raises "Key is NULL".
std::string krvCloudJsonGetString(const nlohmann::json &object, const char *key);

// Setters replace the member; a null key does nothing.
// A null text sets "".
void krvCloudJsonSetString(nlohmann::json &object, const char *key, const char *text);
void krvCloudJsonSetStdString(nlohmann::json &object, const char *key, const std::string &text);
void krvCloudJsonSetUint64(nlohmann::json &object, const char *key, uint64_t value);
// A null value pointer does nothing.
void krvCloudJsonSetBool(nlohmann::json &object, const char *key, const bool *value);
