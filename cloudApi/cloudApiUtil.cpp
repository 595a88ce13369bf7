// Small shared calls of the client library: versions, the installation folder
// and Java command, the packet order, unique ids and the JSON helpers. The
// JSON helpers throw; everything else answers null or does nothing on bad input.
#include "cloudApiUtil.h"

#include "cloudApiPacket.h"

#include "KivraneCStore.h"
#include "KivraneEncrypt.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneSystem.h"
#include "KivraneTime.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace {

std::mutex installLock;             // guards installFolder
char *installFolder = nullptr;      // heap copy, replaced by krvCloudInstallPathSet
std::atomic<uint32_t> idCounter{0}; // running part of the unique ids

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
    (void)flag;
    if (!prefix || !store) return nullptr;
    unsigned char random[5];
    if (!kivEncryptRandomBytes(random, sizeof random)) return nullptr;
    char letters[6];
    for (size_t i = 0; i < sizeof random; ++i)
        letters[i] = char('A' + random[i] % 26);
    letters[5] = '\0';
    const char *host = kivComputerName();
    uint32_t count = ++idCounter;
    return store->format("%s:%s-%s-%llu-%u", prefix, host && *host ? host : "HOST", letters,
                         static_cast<unsigned long long>(kivTimeNowMs64()), count);
}

nlohmann::json krvCloudJsonParse(const char *text) {
    if (!text || !*text || !nlohmann::json::accept(text)) return nullptr;
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error &error) {
        std::cerr << "JSON Parse Error: " << error.what() << std::endl;
        throw;
    }
}

nlohmann::json krvCloudJsonParse(const std::string &text) {
    return krvCloudJsonParse(text.c_str());
}

int krvCloudJsonGetInt(const nlohmann::json &object, const char *key) {
    const nlohmann::json &value = member(object, key);
    if (!value.is_number())
        throw nlohmann::json::type_error::create(
            302, std::string("type must be number, but is ") + value.type_name(), &value);
    return value.get<int>();
}

bool krvCloudJsonGetBool(const nlohmann::json &object, const char *key) {
    return member(object, key).get<bool>();
}

uint64_t krvCloudJsonGetUint64(const nlohmann::json &object, const char *key) {
    const nlohmann::json &value = member(object, key);
    if (!value.is_number())
        throw nlohmann::json::type_error::create(
            302, std::string("type must be number, but is ") + value.type_name(), &value);
    return value.get<uint64_t>();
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
