// Small shared calls of the client library: versions, the installation folder
// and Java command, the packet order, unique ids and the JSON helpers. The
// JSON helpers throw; everything else answers null or does nothing on bad input.
#include "cloudApiUtil.h"

#include "cloudApiPacket.h"

#include "KivraneCStore.h"
#include "KivraneJsonNesting.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace {

std::mutex installLock;        // guards installFolder
char *installFolder = nullptr; // heap copy, replaced by krvCloudInstallPathSet

// Ids of the current time stamp: a new id is checked against them, so that two
// ids made within the same second never agree.
// The ids made in the current second. Never destroyed: the transfer engine's
// threads may still make ids while the process exits and runs the destructors
// of its statics.
struct IdsOfStamp {
    std::mutex lock;   // guards the rest
    std::string stamp; // the time part of the last id made
    std::unordered_set<std::string> ids;
};
IdsOfStamp &idsOfStamp = *new IdsOfStamp;

[[noreturn]] void notA(const char *kind, const nlohmann::json &value) {
    throw nlohmann::json::type_error::create(
        302, std::string("type must be ") + kind + ", but is " + value.type_name(), &value);
}

// A real number cut towards zero and held to [low, high]; NaN gives 0.
template <typename T> T heldReal(double value) {
    if (std::isnan(value)) return 0;
    double cut = std::trunc(value);
    // 2^31 and 2^64 are exact doubles; the highest value of T is not always one.
    const double above = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (cut >= above) return std::numeric_limits<T>::max();
    if (cut < double(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
    return static_cast<T>(cut);
}

// Low 32 bits of an integer member, or the held real number.
int32_t numberToInt(const nlohmann::json &value) {
    if (value.is_number_unsigned()) return int32_t(uint32_t(value.get<uint64_t>()));
    if (value.is_number_integer()) return int32_t(uint32_t(uint64_t(value.get<int64_t>())));
    if (value.is_number_float()) return heldReal<int32_t>(value.get<double>());
    notA("number", value);
}

const nlohmann::json &member(const nlohmann::json &object, const char *key) {
    if (!key) throw std::runtime_error("Key is NULL");
    if (!object.is_object() || !object.contains(key))
        throw std::runtime_error(std::string("Key not found: ") + key);
    return object.at(key);
}

} // namespace

const char *krvCloudInterfaceVersion(void) {
    return "5.02";
}
const char *krvCloudClientVersion(void) {
    return "2.14";
}
int krvCloudIsDeveloperBuild(void) {
    return 0;
}

int krvCloudInstallPathSet(const char *folder) {
    if (!folder) return 1;
    char *copy = KIV_STRDUP(folder);
    if (!copy) return 1;
    std::lock_guard<std::mutex> guard(installLock);
    if (installFolder) KIV_FREE(installFolder);
    installFolder = copy;
    return 1;
}

char *krvCloudInstallPathGet(KivraneCStore *store) {
    if (!store) return nullptr;
    std::lock_guard<std::mutex> guard(installLock);
    return installFolder ? store->strDup(installFolder) : nullptr;
}

char *krvCloudJavaCommand(KivraneCStore *store) {
    if (!store) return nullptr;
    std::lock_guard<std::mutex> guard(installLock);
    return store->format("\"%s/Java/bin//java\"", installFolder ? installFolder : "");
}

void krvCloudListSort(KIV_LIST *list) {
    uint32_t count = kivListCountNoLock(list);
    if (count == 0) return;
    auto **items = static_cast<KRV_CLOUD_PACKET **>(KIV_MALLOC(uint64_t(count) * sizeof(KRV_CLOUD_PACKET *)));
    if (!items) return;
    if (kivListLock(list)) {
        uint32_t taken = 0;
        while (taken < count) {
            KIV_NODE *cursor = nullptr;
            void *item = kivListNext(list, &cursor);
            if (!item) break;
            items[taken++] = static_cast<KRV_CLOUD_PACKET *>(kivListRemoveAtCursor(list, &cursor));
        }
        std::sort(items, items + taken, [](KRV_CLOUD_PACKET *a, KRV_CLOUD_PACKET *b) {
            return krvCloudPacketNumber(a) < krvCloudPacketNumber(b);
        });
        for (uint32_t i = 0; i < taken; ++i)
            kivListAppendNoLock(list, items[i]);
        kivListUnlock(list);
    }
    KIV_FREE(items);
}

char *krvCloudUniqueIdCreate(const char *prefix, KivraneCStore *store, int flag) {
    if (!prefix || !store) return nullptr;
    std::lock_guard<std::mutex> guard(idsOfStamp.lock);
    for (;;) {
        char *id = kivJobIdText(prefix, store, flag);
        if (!id) return nullptr;
        // The id ends with its time stamp: "-HHMMYYYY-SSSSS".
        size_t length = strlen(id);
        std::string stamp(id + (length > 15 ? length - 15 : 0));
        if (stamp != idsOfStamp.stamp) {
            idsOfStamp.stamp = stamp;
            idsOfStamp.ids.clear();
        }
        if (idsOfStamp.ids.insert(id).second) return id;
    }
}

nlohmann::json krvCloudJsonParseText(const char *text) {
    if (!text || !*text || !kivJsonNestingWithin(text, strlen(text)) || !nlohmann::json::accept(text))
        return nullptr;
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error &error) {
        std::cerr << "JSON Parse Error: " << error.what() << std::endl;
        throw;
    }
}

nlohmann::json krvCloudJsonParse(const std::string &text) {
    return krvCloudJsonParseText(text.c_str());
}

int krvCloudJsonGetInt(const nlohmann::json &object, const char *key) {
    return numberToInt(member(object, key));
}

int krvCloudJsonGetFlag(const nlohmann::json &object, const char *key) {
    const nlohmann::json &value = member(object, key);
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    return numberToInt(value);
}

bool krvCloudJsonGetBool(const nlohmann::json &object, const char *key) {
    const nlohmann::json &value = member(object, key);
    if (!value.is_boolean()) notA("boolean", value);
    return value.get<bool>();
}

uint64_t krvCloudJsonGetUint64(const nlohmann::json &object, const char *key) {
    const nlohmann::json &value = member(object, key);
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) return uint64_t(value.get<int64_t>());
    if (value.is_number_float()) return heldReal<uint64_t>(value.get<double>());
    notA("number", value);
}

std::string krvCloudJsonGetString(const nlohmann::json &object, const char *key) {
    if (!key) throw std::runtime_error("Key is NULL");
    if (!object.is_object() || !object.contains(key)) return std::string();
    const nlohmann::json &value = object.at(key);
    if (value.is_null()) return std::string();
    return value.get<std::string>();
}

void krvCloudJsonSetString(nlohmann::json &object, const char *key, const char *text) {
    if (!key) return;
    object[key] = std::string(text ? text : "");
}

void krvCloudJsonSetStdString(nlohmann::json &object, const char *key, const std::string &text) {
    if (!key) return;
    object[key] = text;
}

void krvCloudJsonSetUint64(nlohmann::json &object, const char *key, uint64_t value) {
    if (!key) return;
    object[key] = value;
}

void krvCloudJsonSetBool(nlohmann::json &object, const char *key, const bool *value) {
    if (!key || !value) return;
    object[key] = *value;
}
