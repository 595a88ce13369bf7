// JSON helpers over nlohmann json. Objects of that library keep their members
// sorted by name, so every text made here lists members in name order.
#include "KivraneJson.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

using nlohmann::json;

namespace {

void reportError(const std::exception &e) {
    std::cerr << "Error: " << e.what() << std::endl;
}

// Clearing alone may keep a grown bucket array, so rehash(0) first lets the map shrink; the last
// rehash then asks for at least 8 buckets.
void resetEntries(std::unordered_map<std::string, json> &entries) {
    entries.clear();
    entries.rehash(0);
    entries.max_load_factor(1.0f);
    entries.rehash(8);
}

// Visitor for kivVariantMapToJson. Signed integers widen to int64_t and unsigned ones to uint64_t,
// so the JSON value keeps its signedness, which getInt later branches on. Null text becomes an
// empty string, not a JSON null.
struct VariantToJson {
    json operator()(char *text) const { return text ? json(std::string(text)) : json(std::string()); }
    json operator()(const char *text) const { return text ? json(std::string(text)) : json(std::string()); }
    json operator()(bool value) const { return json(value); }
    json operator()(int32_t value) const { return json(int64_t(value)); }
    json operator()(int8_t value) const { return json(int64_t(value)); }
    json operator()(int16_t value) const { return json(int64_t(value)); }
    json operator()(kivLong32 value) const { return json(int64_t(value.value)); }
    json operator()(int64_t value) const { return json(value); }
    json operator()(uint8_t value) const { return json(uint64_t(value)); }
    json operator()(uint16_t value) const { return json(uint64_t(value)); }
    json operator()(uint32_t value) const { return json(uint64_t(value)); }
    json operator()(uint64_t value) const { return json(value); }
    // Widening is exact, so the float's rounding shows in the text: 0.1f prints as
    // 0.10000000149011612.
    json operator()(float value) const { return json(double(value)); }
    json operator()(double value) const { return json(value); }
    json operator()(const std::string &value) const { return json(value); }
};

// Floating values are cut toward zero through 64 bits; values outside that
// range saturate instead of being undefined, and NaN gives 0.
int64_t truncateToInt64(double value) {
    // Must come first: NaN fails both comparisons below and would reach the cast.
    if (std::isnan(value)) return 0;
    // 2^63 is exact as a double but INT64_MAX is not, hence >= here; -2^63 itself fits, hence <
    // below.
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(value);
}

} // namespace

// The strict handler throws on a string that is not valid UTF-8. A negative indent gives a single
// line.
std::string kivJsonDump(const json &value, int32_t indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::strict);
}

void kivJsonPrint(const json &value, int32_t indent) {
    // Built in full first, so a throwing dump prints nothing.
    std::string text = kivJsonDump(value, indent);
    std::cout << text << std::endl;
}

json kivVariantMapToJson(const kivVariantMap &map) {
    // Starting from an object makes an empty map give {} rather than null.
    json object = json::object();
    for (const auto &entry : map)
        object[entry.first] = std::visit(VariantToJson{}, entry.second);
    return object;
}

std::string kivVariantMapToJsonText(const kivVariantMap &map, int32_t indent) {
    return kivJsonDump(kivVariantMapToJson(map), indent);
}

kivJsonDict::kivJsonDict() {
    resetEntries(entries_);
}

// Replaces the entries rather than merging. Empty text returns false and leaves them untouched,
// while any later failure leaves the dictionary empty. The texts null and [] hold no items, so
// they succeed with no entries.
bool kivJsonDict::fromText(const std::string &text) {
    std::lock_guard<std::mutex> guard(lock_);
    if (text.empty()) return false;
    resetEntries(entries_);
    try {
        json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
        // A non-object (the discarded value of an invalid text included) fails
        // on its first item: it has no member names.
        for (auto it = parsed.begin(); it != parsed.end(); ++it)
            entries_[it.key()] = it.value();
    } catch (const std::exception &e) {
        resetEntries(entries_);
        reportError(e);
        return false;
    }
    return true;
}

// Nothing is caught here: a strict dump error reaches the caller, and the guard still releases the
// lock.
std::string kivJsonDict::toText() {
    std::lock_guard<std::mutex> guard(lock_);
    json object = json::object();
    for (const auto &entry : entries_)
        object[entry.first] = entry.second;
    return kivJsonDump(object, 4);
}

bool kivJsonDict::contains(const std::string &name) {
    // std::mutex is not recursive, so a method holding lock_ must not call another that takes it.
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.count(name) != 0;
}

// A missing name gives false silently; a value of another kind, even the number 1, gives false and
// reports the type error.
bool kivJsonDict::getBool(const std::string &name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(name);
    if (found == entries_.end()) return false;
    try {
        return found->second.get<bool>();
    } catch (const std::exception &e) {
        reportError(e);
        return false;
    }
}

std::string kivJsonDict::getString(const std::string &name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(name);
    if (found == entries_.end()) return "";
    try {
        // No conversion takes place: a stored 5 raises the type error and gives "".
        return found->second.get<std::string>();
    } catch (const std::exception &e) {
        reportError(e);
        return "";
    }
}

bool kivJsonDict::setString(const std::string &name, const char *value) {
    std::lock_guard<std::mutex> guard(lock_);
    // Overwrites an existing value of whatever kind.
    entries_[name] = std::string(value ? value : "");
    return true;
}

int32_t kivJsonDict::getInt(const std::string &name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(name);
    if (found == entries_.end()) return 0;
    const json &value = found->second;
    try {
        // Keeps the low 32 bits of the truncated value: -1.9 gives -1, 4294967297.0 gives 1, and
        // 1e30 saturates to INT64_MAX, whose low bits read as -1.
        if (value.is_number_float()) return int32_t(uint32_t(uint64_t(truncateToInt64(value.get<double>()))));
        // Tested before is_number_integer, which is true for unsigned values too. 3000000000 wraps
        // to -1294967296.
        if (value.is_number_unsigned()) return int32_t(uint32_t(value.get<uint64_t>()));
        if (value.is_number_integer()) return int32_t(uint32_t(uint64_t(value.get<int64_t>())));
        return value.get<int32_t>(); // a boolean gives 0 or 1; other kinds raise the type error
    } catch (const std::exception &e) {
        reportError(e);
        return 0;
    }
}
