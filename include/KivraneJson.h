// A thin layer over nlohmann json shared by the client library, the tray
// servers and the upload-check client: the variant map turned into a JSON
// object, serialisation with an indent, and a mutex-guarded dictionary read
// through typed getters. The dictionary never throws for bad input: it writes
// one "Error: " line to standard error and answers false, "" or 0.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

// A second signed 32-bit alternative of the variant (index 6), kept apart from
// int32_t so that a plain int selects index 3 without ambiguity.
struct kivLong32 {
    int32_t value;
};

// Exactly fifteen alternatives; the index decides the JSON kind produced.
using kivVariant = std::variant<char *,       // 0 string
                                const char *, // 1 string
                                bool,         // 2 boolean
                                int32_t,      // 3 signed
                                int8_t,       // 4 signed
                                int16_t,      // 5 signed
                                kivLong32,    // 6 signed
                                int64_t,      // 7 signed
                                uint8_t,      // 8 unsigned
                                uint16_t,     // 9 unsigned
                                uint32_t,     // 10 unsigned
                                uint64_t,     // 11 unsigned
                                float,        // 12 floating (widened)
                                double,       // 13 floating
                                std::string>; // 14 string

// Ordered by name in plain byte order.
using kivVariantMap = std::map<std::string, kivVariant>;

// The library's serialisation: blank indent, UTF-8 kept; -1 is the one-line
// form. Invalid UTF-8 in a string raises the library's type error.
std::string kivJsonDump(const nlohmann::json &value, int32_t indent);
// The same text on standard output, then a line end and a flush.
void kivJsonPrint(const nlohmann::json &value, int32_t indent);
// One member per entry; a value without an alternative raises std::bad_variant_access.
nlohmann::json kivVariantMapToJson(const kivVariantMap &map);
std::string kivVariantMapToJsonText(const kivVariantMap &map, int32_t indent);

class kivJsonDict {
  public:
    kivJsonDict();

    // Replaces the entries with the members of a JSON object text. "" returns
    // false and keeps the entries; null or [] give true and no entries; any
    // other non-object (or invalid text) gives false, no entries and an "Error: " line.
    bool fromText(const std::string &text);
    // All entries as one object, members sorted by name, indent 4.
    std::string toText();
    bool contains(const std::string &name);
    // Absent -> false / "" / 0; a value of another kind -> the same plus an "Error: " line.
    bool getBool(const std::string &name);
    std::string getString(const std::string &name);
    int32_t getInt(const std::string &name);
    // Binds the name to a JSON string (a null value to ""), replacing an earlier binding. Always true.
    bool setString(const std::string &name, const char *value);

  private:
    std::unordered_map<std::string, nlohmann::json> entries_;
    std::mutex lock_; // held by every operation for its whole run; guards entries_
};
