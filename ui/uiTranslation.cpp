/*
 * Keeps the translation table and its locale as process-wide state that a load replaces together
 * and the lookups only read. A load parses the JSON text twice, once for the entries and once for
 * the locale. The system's language is cached separately and does not depend on the loaded table.
 */
#include "uiTranslation.h"

#include <QLocale>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "cloudApiUtil.h"

namespace {

std::unordered_map<std::string, std::string> table;
std::string locale;
std::string cultureName;

void reportJsonException(const nlohmann::json::exception &error) {
    std::printf("JSON exception: what: %s Id: %u\n", error.what(), static_cast<unsigned>(error.id));
}

// Entries in text order, a later "string" replacing an earlier one; stops at
// the first member of the wrong type and keeps what it read before.
std::unordered_map<std::string, std::string> translationMapFromJson(const std::string &json) {
    std::unordered_map<std::string, std::string> map;
    const nlohmann::json root = krvCloudJsonParse(json);
    // A root that is not an object gives an empty map, which the loader reports as false.
    if (!root.is_object()) {
        return map;
    }
    const auto entries = root.find("utf8");
    if (entries == root.end() || !entries->is_array()) {
        return map;
    }
    try {
        for (const nlohmann::json &entry : *entries) {
            if (!entry.is_object() || !entry.contains("string")) {
                continue;
            }
            // The key is entered before "i18n" is read, so an entry without a translation still
            // counts as known and is shown as its key.
            std::string &translation = map[entry["string"].get<std::string>()];
            // Drops the translation of an earlier entry with the same key, even when this one
            // brings none.
            translation.clear();
            if (entry.contains("i18n")) {
                translation = entry["i18n"].get<std::string>();
            }
        }
    } catch (const nlohmann::json::exception &error) {
        reportJsonException(error);
    }
    return map;
}

std::string translationLocaleFromJson(const std::string &json) {
    const nlohmann::json root = krvCloudJsonParse(json);
    if (!root.is_object() || !root.contains("locale")) {
        return {};
    }
    std::string code;
    try {
        code = root["locale"].get<std::string>();
    } catch (const nlohmann::json::exception &error) {
        reportJsonException(error);
        // A locale of the wrong type counts as none, while the entries already loaded stay in the
        // table.
        return {};
    }
    const size_t encoding = code.find(".UTF-8");
    if (encoding != std::string::npos) {
        code.erase(encoding, 6);
    }
    // Only the first dash changes: "zh-Hant-TW.UTF-8" gives "zh_Hant-TW".
    const size_t dash = code.find('-');
    if (dash != std::string::npos) {
        code[dash] = '_';
    }
    return code;
}

// The first interface language the system names, "C" and "POSIX" counting as none.
std::string systemUiLanguage() {
    const QStringList languages = QLocale::system().uiLanguages();
    if (languages.isEmpty()) {
        return {};
    }
    const QString first = languages.first().trimmed();
    if (first == QLatin1String("C") || first == QLatin1String("POSIX")) {
        return {};
    }
    return first.toStdString();
}

} // namespace

bool loadTranslationTable(const std::string &json) {
    locale.clear();
    table.clear();
    if (json.empty()) {
        return false;
    }
    for (auto &entry : translationMapFromJson(json)) {
        // Duplicates were settled while the map was built, so each key arrives here once.
        table[entry.first] = std::move(entry.second);
    }
    locale = translationLocaleFromJson(json);
    // The entries alone decide the result; a table without a locale still counts as loaded.
    return !table.empty();
}

bool translationLoaded() {
    return !table.empty();
}

std::string translationLocale() {
    return locale;
}

bool hasTranslation(const std::string &key) {
    return table.count(key) != 0;
}

std::string translateText(const std::string &key) {
    const auto found = table.find(key);
    if (found == table.end() || found->second.empty()) {
        return key;
    }
    return found->second;
}

std::string uiCultureName() {
    if (cultureName.empty()) {
        cultureName = systemUiLanguage();
    }
    // Runs on each call, but once the cached name has no dash left it changes nothing.
    std::replace(cultureName.begin(), cultureName.end(), '-', '_');
    return cultureName;
}
